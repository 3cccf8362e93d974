package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.CuErrorArg;

/** The error at the head of every response and event: 0 for success, else the error
 * number, failure identifier, message and its arguments (null when it has none). */
public class McErrNum {
    public final int errorNumber;
    public final String ffdcId;
    public final String message;
    public final CuErrorArg[] arguments;

    public McErrNum(int errorNumber, String ffdcId, String message, CuErrorArg[] arguments) {
        this.errorNumber = errorNumber;
        this.ffdcId = ffdcId;
        this.message = message;
        this.arguments = arguments;
    }
}
