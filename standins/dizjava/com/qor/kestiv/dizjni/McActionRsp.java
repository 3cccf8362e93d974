package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;
import com.qor.kestiv.util.ZtStructuredData;

/** The results of an action on one resource. */
public class McActionRsp {
    public final McErrNum error;
    public final ZtRsrcHandle handle;
    public final ZtStructuredData[] data;

    public McActionRsp(McErrNum error, ZtRsrcHandle handle, ZtStructuredData[] data) {
        this.error = error;
        this.handle = handle;
        this.data = data;
    }
}
