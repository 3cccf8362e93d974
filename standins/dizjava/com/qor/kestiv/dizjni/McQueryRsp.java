package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** The attribute values of one resource. */
public class McQueryRsp {
    public final McErrNum error;
    public final ZtRsrcHandle handle;
    public final McAttribute[] attributes;

    public McQueryRsp(McErrNum error, ZtRsrcHandle handle, McAttribute[] attributes) {
        this.error = error;
        this.handle = handle;
        this.attributes = attributes;
    }
}
