package com.qor.kestiv.util;

public class ZtInt64Array extends ZtDataType {
    private final long[] data;

    public ZtInt64Array(long[] data) {
        super(15);
        this.data = data;
    }

    public long[] getJniData() {
        return data;
    }
}
