package com.qor.kestiv.util;

public class ZtFloat64Array extends ZtDataType {
    private final double[] data;

    public ZtFloat64Array(double[] data) {
        super(18);
        this.data = data;
    }

    public double[] getJniData() {
        return data;
    }
}
