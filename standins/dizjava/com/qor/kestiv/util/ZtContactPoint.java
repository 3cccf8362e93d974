package com.qor.kestiv.util;

/** Where a session finds its daemon: 0 an IP contact (ZtIPContactPoint), 1 the host the
 * environment names, 2 the local daemon. */
public class ZtContactPoint {
    private final int type;

    public ZtContactPoint(int type) {
        this.type = type;
    }

    public int getType() {
        return type;
    }
}
