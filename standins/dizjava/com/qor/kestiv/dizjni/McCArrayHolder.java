package com.qor.kestiv.dizjni;

/** The address of a C response array and its count; read with the getters, freed with McApi.JNIfreeResponse. */
public class McCArrayHolder {
    public final long array;
    public final int count;

    public McCArrayHolder(long array, int count) {
        this.array = array;
        this.count = count;
    }

    public long getArray() { return array; }

    public int getCount() { return count; }
}
