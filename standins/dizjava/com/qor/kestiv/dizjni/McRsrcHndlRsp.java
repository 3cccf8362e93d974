package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** The outcome of a command on one resource. */
public class McRsrcHndlRsp {
    public final McErrNum error;
    public final ZtRsrcHandle handle;

    public McRsrcHndlRsp(McErrNum error, ZtRsrcHandle handle) {
        this.error = error;
        this.handle = handle;
    }
}
