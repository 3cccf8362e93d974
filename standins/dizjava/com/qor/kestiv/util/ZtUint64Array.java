package com.qor.kestiv.util;

public class ZtUint64Array extends ZtDataType {
    private final long[] data;

    public ZtUint64Array(long[] data) {
        super(16);
        this.data = data;
    }

    public long[] getJniData() {
        return data;
    }
}
