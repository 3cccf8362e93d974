package com.qor.kestiv.dizjni;

/** The outcome of a set on a class. */
public class McClassSetRsp {
    public final McErrNum error;
    public final String className;
    public final McErrorAttr[] errors;

    public McClassSetRsp(McErrNum error, String className, McErrorAttr[] errors) {
        this.error = error;
        this.className = className;
        this.errors = errors;
    }
}
