package com.qor.kestiv.util;

/** A C pointer argument of an error message. */
public class ZtPointer {
    public final long pointer;

    public ZtPointer(long pointer) {
        this.pointer = pointer;
    }
}
