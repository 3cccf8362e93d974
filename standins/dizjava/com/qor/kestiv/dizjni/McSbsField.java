package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtDataType;

/** A field definition of a structured byte string. */
public class McSbsField {
    public final String name;
    public final String displayName;
    public final String description;
    public final int dataType;
    public final ZtDataType minimum;
    public final ZtDataType maximum;
    public final byte serialNumber;

    public McSbsField(String name, String displayName, String description, int dataType, ZtDataType minimum, ZtDataType maximum, byte serialNumber) {
        this.name = name;
        this.displayName = displayName;
        this.description = description;
        this.dataType = dataType;
        this.minimum = minimum;
        this.maximum = maximum;
        this.serialNumber = serialNumber;
    }
}
