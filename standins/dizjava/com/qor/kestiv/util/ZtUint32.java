package com.qor.kestiv.util;

public class ZtUint32 extends ZtDataType {
    private final int data;

    public ZtUint32(int data) {
        super(3);
        this.data = data;
    }

    public int getJniData() {
        return data;
    }

    /** The unsigned value. */
    public long getData() {
        return data & 0xffffffffL;
    }
}
