package com.qor.kestiv.util;

public class ZtInt32Array extends ZtDataType {
    private final int[] data;

    public ZtInt32Array(int[] data) {
        super(13);
        this.data = data;
    }

    public int[] getJniData() {
        return data;
    }
}
