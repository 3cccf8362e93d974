package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** The answer to the removal of a resource. */
public class McUndefRsrcRsp extends McRsrcHndlRsp {
    public final String className;

    public McUndefRsrcRsp(McErrNum error, String className, ZtRsrcHandle handle) {
        super(error, handle);
        this.className = className;
    }
}
