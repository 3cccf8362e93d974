package com.qor.kestiv.util;

public class ZtUint32Array extends ZtDataType {
    private final int[] data;

    public ZtUint32Array(int[] data) {
        super(14);
        this.data = data;
    }

    public int[] getJniData() {
        return data;
    }
}
