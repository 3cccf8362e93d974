package com.qor.kestiv.util;

public class ZtStructuredData extends ZtDataType {
    private final ZtDataType[] data;

    public ZtStructuredData(ZtDataType[] data) {
        super(11);
        this.data = data;
    }

    public ZtDataType[] getData() {
        return data;
    }
}
