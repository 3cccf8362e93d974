package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtStructuredData;

/** The results of a class action on one node. */
public class McClassActionRsp {
    public final McErrNum error;
    public final String className;
    public final ZtStructuredData[] data;
    public final String nodeName;

    public McClassActionRsp(McErrNum error, String className, ZtStructuredData[] data, String nodeName) {
        this.error = error;
        this.className = className;
        this.data = data;
        this.nodeName = nodeName;
    }
}
