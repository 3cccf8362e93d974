package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtDataType;

/** An attribute value: its name, identifier and typed value. */
public class McAttribute {
    private final String name;
    private final int id;
    private final ZtDataType value;

    public McAttribute(String name, int id, ZtDataType value) {
        this.name = name;
        this.id = id;
        this.value = value;
    }

    public McAttribute(String name, ZtDataType value) {
        this(name, 0, value);
    }

    public String getName() {
        return name;
    }

    public int getId() {
        return id;
    }

    /** The value's data type; ZT_UNKNOWN (0) without a value. */
    public int getType() {
        return value == null ? 0 : value.getType();
    }

    public ZtDataType getValue() {
        return value;
    }
}
