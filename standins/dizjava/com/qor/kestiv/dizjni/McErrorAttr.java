package com.qor.kestiv.dizjni;

/** An attribute that could not be set, with the reason. */
public class McErrorAttr {
    public final McErrNum error;
    public final String name;

    public McErrorAttr(McErrNum error, String name) {
        this.error = error;
        this.name = name;
    }
}
