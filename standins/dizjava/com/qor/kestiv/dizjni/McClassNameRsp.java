package com.qor.kestiv.dizjni;

/** The outcome of a command on a class. */
public class McClassNameRsp {
    public final McErrNum error;
    public final String className;

    public McClassNameRsp(McErrNum error, String className) {
        this.error = error;
        this.className = className;
    }
}
