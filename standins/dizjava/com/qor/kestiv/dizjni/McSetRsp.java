package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** The outcome of a set on one resource: the attributes not set. */
public class McSetRsp {
    public final McErrNum error;
    public final ZtRsrcHandle handle;
    public final McErrorAttr[] errors;

    public McSetRsp(McErrNum error, ZtRsrcHandle handle, McErrorAttr[] errors) {
        this.error = error;
        this.handle = handle;
        this.errors = errors;
    }
}
