package com.qor.kestiv.util;

public class ZtFloat32Array extends ZtDataType {
    private final float[] data;

    public ZtFloat32Array(float[] data) {
        super(17);
        this.data = data;
    }

    public float[] getJniData() {
        return data;
    }
}
