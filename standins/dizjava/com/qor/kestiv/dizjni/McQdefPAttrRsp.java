package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtDataType;

/** The definition of a persistent attribute. */
public class McQdefPAttrRsp {
    public final McErrNum error;
    public final int properties;
    public final String programName;
    public final String displayName;
    public final String groupName;
    public final String description;
    public final int groupId;
    public final int attributeId;
    public final int dataType;
    public final ZtDataType defaultValue;
    public final int[] varieties;

    public McQdefPAttrRsp(McErrNum error, int properties, String programName, String displayName, String groupName, String description, int groupId, int attributeId, int dataType, ZtDataType defaultValue, int[] varieties) {
        this.error = error;
        this.properties = properties;
        this.programName = programName;
        this.displayName = displayName;
        this.groupName = groupName;
        this.description = description;
        this.groupId = groupId;
        this.attributeId = attributeId;
        this.dataType = dataType;
        this.defaultValue = defaultValue;
        this.varieties = varieties;
    }
}
