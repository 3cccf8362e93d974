package com.qor.kestiv.util;

public class ZtInt64 extends ZtDataType {
    private final long data;

    public ZtInt64(long data) {
        super(4);
        this.data = data;
    }

    public long getData() {
        return data;
    }
}
