package com.qor.kestiv.dizjni;

/** The error injections of a class. */
public class McQdefErrInjectRsp {
    public final McErrNum error;
    public final McErrorInjection[] injections;
    public final short classId;

    public McQdefErrInjectRsp(McErrNum error, McErrorInjection[] injections, short classId) {
        this.error = error;
        this.injections = injections;
        this.classId = classId;
    }
}
