package com.qor.kestiv.dizjni;

/** An entry of a resource's control log. */
public class McControlLogEntry {
    public final McErrNum error;
    public final int type;
    public final long timestamp;

    public McControlLogEntry(McErrNum error, int type, long timestamp) {
        this.error = error;
        this.type = type;
        this.timestamp = timestamp;
    }
}
