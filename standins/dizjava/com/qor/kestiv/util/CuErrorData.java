package com.qor.kestiv.util;

/** The details of an error object. */
public class CuErrorData {
    public final int errorId;
    public final String ffdcId;
    public final String message;

    public CuErrorData(int errorId, String ffdcId, String message) {
        this.errorId = errorId;
        this.ffdcId = ffdcId;
        this.message = message;
    }
}
