package com.qor.kestiv.util;

/** One field of a structured byte string: its length, data type, serial number and bytes. */
public class ZtSbsField {
    public final int length;
    public final int dataType;
    public final int serialNumber;
    public final byte[] data;

    public ZtSbsField(int length, int dataType, int serialNumber, byte[] data) {
        this.length = length;
        this.dataType = dataType;
        this.serialNumber = serialNumber;
        this.data = data;
    }
}
