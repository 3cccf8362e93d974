package com.qor.kestiv.util;

/** An array of strings, binaries, handles or structured data (types 19 to 22). */
public class ZtArray extends ZtDataType {
    private final ZtDataType[] data;

    public ZtArray(int type, ZtDataType[] data) {
        super(type);
        this.data = data;
    }

    public ZtDataType[] getData() {
        return data;
    }
}
