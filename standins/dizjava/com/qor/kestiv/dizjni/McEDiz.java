package com.qor.kestiv.dizjni;

/** A failed call of the DIZ client library: its return code and the address of its error
 * object, whose details UtilApi.JNIgetErrorData gives and which UtilApi.JNIfreeErrorData
 * releases. */
public class McEDiz extends Exception {
    private final int returnCode;
    private final long errorPointer;

    public McEDiz(int returnCode, long errorPointer) {
        super("DIZ client library error " + returnCode);
        this.returnCode = returnCode;
        this.errorPointer = errorPointer;
    }

    public int getReturnCode() {
        return returnCode;
    }

    public long getErrorPointer() {
        return errorPointer;
    }
}
