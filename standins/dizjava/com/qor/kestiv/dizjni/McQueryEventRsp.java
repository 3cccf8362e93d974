package com.qor.kestiv.dizjni;

/** The answer to a query of a registration's events. */
public class McQueryEventRsp {
    public final McErrNum error;
    public final long registrationId;
    public final int eventCount;

    public McQueryEventRsp(McErrNum error, long registrationId, int eventCount) {
        this.error = error;
        this.registrationId = registrationId;
        this.eventCount = eventCount;
    }
}
