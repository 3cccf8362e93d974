package com.qor.kestiv.dizjni;

/** The fields of a structured byte string attribute. */
public class McQdefSbsRsp {
    public final McErrNum error;
    public final McSbsField[] fields;
    public final int attributeId;

    public McQdefSbsRsp(McErrNum error, McSbsField[] fields, int attributeId) {
        this.error = error;
        this.fields = fields;
        this.attributeId = attributeId;
    }
}
