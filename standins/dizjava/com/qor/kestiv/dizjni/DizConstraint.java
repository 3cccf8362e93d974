package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtRsrcHandle;

/** A constraint between resources. */
public class DizConstraint {
    public final int id;
    public final ZtRsrcHandle handle;
    public final int type;
    public final ZtRsrcHandle current;
    public final int policy;
    public final int modifiers;
    public final ZtRsrcHandle[] supporting;

    public DizConstraint(int id, ZtRsrcHandle handle, int type, ZtRsrcHandle current, int policy, int modifiers, ZtRsrcHandle[] supporting) {
        this.id = id;
        this.handle = handle;
        this.type = type;
        this.current = current;
        this.policy = policy;
        this.modifiers = modifiers;
        this.supporting = supporting;
    }
}
