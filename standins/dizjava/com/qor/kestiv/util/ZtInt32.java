package com.qor.kestiv.util;

public class ZtInt32 extends ZtDataType {
    private final int data;

    public ZtInt32(int data) {
        super(2);
        this.data = data;
    }

    public int getData() {
        return data;
    }
}
