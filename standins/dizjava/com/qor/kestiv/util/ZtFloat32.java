package com.qor.kestiv.util;

public class ZtFloat32 extends ZtDataType {
    private final float data;

    public ZtFloat32(float data) {
        super(6);
        this.data = data;
    }

    public float getData() {
        return data;
    }
}
