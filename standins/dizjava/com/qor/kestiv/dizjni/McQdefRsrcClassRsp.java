package com.qor.kestiv.dizjni;

/** The definition of a resource class. */
public class McQdefRsrcClassRsp {
    public final McErrNum error;
    public final int properties;
    public final String className;
    public final short classId;
    public final String displayName;
    public final String description;
    public final String locator;
    public final int classPAttrCount;
    public final int classDAttrCount;
    public final int pAttrCount;
    public final int dAttrCount;
    public final int actionCount;
    public final int classActionCount;
    public final int errorCount;
    public final McRsrcMgr[] managers;

    public McQdefRsrcClassRsp(McErrNum error, int properties, String className, short classId, String displayName, String description, String locator, int classPAttrCount, int classDAttrCount, int pAttrCount, int dAttrCount, int actionCount, int classActionCount, int errorCount, McRsrcMgr[] managers) {
        this.error = error;
        this.properties = properties;
        this.className = className;
        this.classId = classId;
        this.displayName = displayName;
        this.description = description;
        this.locator = locator;
        this.classPAttrCount = classPAttrCount;
        this.classDAttrCount = classDAttrCount;
        this.pAttrCount = pAttrCount;
        this.dAttrCount = dAttrCount;
        this.actionCount = actionCount;
        this.classActionCount = classActionCount;
        this.errorCount = errorCount;
        this.managers = managers;
    }
}
