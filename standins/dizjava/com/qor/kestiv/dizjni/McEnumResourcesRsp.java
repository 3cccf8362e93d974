package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** The resource handles of a class that an enumerate found. */
public class McEnumResourcesRsp {
    public final McErrNum error;
    public final String className;
    public final ZtRsrcHandle[] handles;

    public McEnumResourcesRsp(McErrNum error, String className, ZtRsrcHandle[] handles) {
        this.error = error;
        this.className = className;
        this.handles = handles;
    }
}
