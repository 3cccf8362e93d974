package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** The control log of a resource. */
public class McControlLogRsp {
    public final McErrNum error;
    public final ZtRsrcHandle handle;
    public final McControlLogEntry[] entries;

    public McControlLogRsp(McErrNum error, ZtRsrcHandle handle, McControlLogEntry[] entries) {
        this.error = error;
        this.handle = handle;
        this.entries = entries;
    }
}
