package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** An event notification about a resource. */
public class McEvent {
    public final McErrNum error;
    public final int flags;
    public final int seconds;
    public final long microseconds;
    public final ZtRsrcHandle handle;
    public final McAttribute[] attributes;
    public final int attributeCount;
    public final String nodeName;

    public McEvent(McErrNum error, int flags, int seconds, long microseconds, ZtRsrcHandle handle, McAttribute[] attributes, int attributeCount, String nodeName) {
        this.error = error;
        this.flags = flags;
        this.seconds = seconds;
        this.microseconds = microseconds;
        this.handle = handle;
        this.attributes = attributes;
        this.attributeCount = attributeCount;
        this.nodeName = nodeName;
    }
}
