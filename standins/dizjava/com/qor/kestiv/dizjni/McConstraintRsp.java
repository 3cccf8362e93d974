package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** The constraints of a resource. */
public class McConstraintRsp {
    public final McErrNum error;
    public final ZtRsrcHandle handle;
    public final DizConstraint[] constraints;

    public McConstraintRsp(McErrNum error, ZtRsrcHandle handle, DizConstraint[] constraints) {
        this.error = error;
        this.handle = handle;
        this.constraints = constraints;
    }
}
