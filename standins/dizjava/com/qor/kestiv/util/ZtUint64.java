package com.qor.kestiv.util;

public class ZtUint64 extends ZtDataType {
    private final long data;

    public ZtUint64(long data) {
        super(5);
        this.data = data;
    }

    public long getJniData() {
        return data;
    }

    /** The unsigned value. */
    public java.math.BigInteger getData() {
        java.math.BigInteger v = java.math.BigInteger.valueOf(data);
        return data >= 0 ? v : v.add(java.math.BigInteger.ONE.shiftLeft(64));
    }
}
