package com.qor.kestiv.util;

public class ZtFloat64 extends ZtDataType {
    private final double data;

    public ZtFloat64(double data) {
        super(7);
        this.data = data;
    }

    public double getData() {
        return data;
    }
}
