package com.qor.kestiv.util;

public class ZtString extends ZtDataType {
    private final String data;

    public ZtString(String data) {
        super(8);
        this.data = data;
    }

    public String getData() {
        return data;
    }
}
