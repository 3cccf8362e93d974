package com.qor.kestiv.util;

/** A typed value of the cluster: every value class names its data type code. */
public abstract class ZtDataType {
    private final int type;

    protected ZtDataType(int type) {
        this.type = type;
    }

    /** The data type code (ZT_NONE 1 to ZT_SD_PTR_ARRAY 22). */
    public int getType() {
        return type;
    }
}
