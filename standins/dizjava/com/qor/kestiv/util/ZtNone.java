package com.qor.kestiv.util;

/** The value of type ZT_NONE: no value. */
public class ZtNone extends ZtDataType {
    public ZtNone() {
        super(1);
    }
}
