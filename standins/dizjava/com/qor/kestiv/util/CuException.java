package com.qor.kestiv.util;

/** A failure of the cluster utilities or of a Java binding's conversion. */
public class CuException extends Exception {
    private final int errorId;
    private final long errorPointer;

    public CuException(String message) {
        this(0, 0, message);
    }

    public CuException(int errorId, long errorPointer) {
        this(errorId, errorPointer, null);
    }

    public CuException(int errorId, long errorPointer, String message) {
        super(message);
        this.errorId = errorId;
        this.errorPointer = errorPointer;
    }

    public int getErrorId() {
        return errorId;
    }

    public long getErrorPointer() {
        return errorPointer;
    }
}
