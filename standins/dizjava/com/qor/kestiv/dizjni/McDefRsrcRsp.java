package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** The answer to a resource definition: the new resource's handle. */
public class McDefRsrcRsp extends McRsrcHndlRsp {
    public final String className;

    public McDefRsrcRsp(McErrNum error, String className, ZtRsrcHandle handle) {
        super(error, handle);
        this.className = className;
    }
}
