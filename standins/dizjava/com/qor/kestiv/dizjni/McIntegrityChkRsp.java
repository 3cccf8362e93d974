package com.qor.kestiv.dizjni;

/** The outcome of an integrity check of a class. */
public class McIntegrityChkRsp {
    public final McErrNum error;
    public final String className;
    public final int checkFlags;
    public final int severity;

    public McIntegrityChkRsp(McErrNum error, String className, int checkFlags, int severity) {
        this.error = error;
        this.className = className;
        this.checkFlags = checkFlags;
        this.severity = severity;
    }
}
