package com.qor.kestiv.dizjni;

/** The classes a class depends on. */
public class McQdefRsrcDepsRsp {
    public final McErrNum error;
    public final short[] classIds;
    public final short classId;

    public McQdefRsrcDepsRsp(McErrNum error, short[] classIds, short classId) {
        this.error = error;
        this.classIds = classIds;
        this.classId = classId;
    }
}
