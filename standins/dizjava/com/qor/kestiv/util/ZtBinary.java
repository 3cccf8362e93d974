package com.qor.kestiv.util;

public class ZtBinary extends ZtDataType {
    private final byte[] data;

    public ZtBinary(byte[] data) {
        super(9);
        this.data = data;
    }

    public byte[] getData() {
        return data;
    }
}
