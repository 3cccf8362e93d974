package com.qor.kestiv.dizjni;

/** An event notification about a resource class. */
public class McClassEvent {
    public final McErrNum error;
    public final int flags;
    public final int seconds;
    public final long microseconds;
    public final String className;
    public final McAttribute[] attributes;
    public final int attributeCount;

    public McClassEvent(McErrNum error, int flags, int seconds, long microseconds, String className, McAttribute[] attributes, int attributeCount) {
        this.error = error;
        this.flags = flags;
        this.seconds = seconds;
        this.microseconds = microseconds;
        this.className = className;
        this.attributes = attributes;
        this.attributeCount = attributeCount;
    }
}
