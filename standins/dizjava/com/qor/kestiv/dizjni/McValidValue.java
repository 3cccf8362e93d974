package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtDataType;

/** A valid value or range of an attribute or argument. */
public class McValidValue {
    public final ZtDataType low;
    public final ZtDataType high;
    public final String label;
    public final int elementIndex;
    public final int elementDataType;

    public McValidValue(ZtDataType low, ZtDataType high, String label, int elementIndex, int elementDataType) {
        this.low = low;
        this.high = high;
        this.label = label;
        this.elementIndex = elementIndex;
        this.elementDataType = elementDataType;
    }
}
