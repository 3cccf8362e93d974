package com.qor.kestiv.util;

/** One argument of an error message: its type and value. */
public class CuErrorArg {
    public final int type;
    public final Object value;

    public CuErrorArg(int type, Object value) {
        this.type = type;
        this.value = value;
    }
}
