package com.qor.kestiv.dizjni;

/** A resource manager of a class and its key range. */
public class McRsrcMgr {
    public final String name;
    public final int firstKey;
    public final int lastKey;

    public McRsrcMgr(String name, int firstKey, int lastKey) {
        this.name = name;
        this.firstKey = firstKey;
        this.lastKey = lastKey;
    }
}
