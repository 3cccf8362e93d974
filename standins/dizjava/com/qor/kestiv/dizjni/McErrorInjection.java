package com.qor.kestiv.dizjni;

/** An error injection definition. */
public class McErrorInjection {
    public final int properties;
    public final String name;
    public final String displayName;
    public final String description;
    public final int id;
    public final int[] varieties;
    public final int varietyCount;

    public McErrorInjection(int properties, String name, String displayName, String description, int id, int[] varieties, int varietyCount) {
        this.properties = properties;
        this.name = name;
        this.displayName = displayName;
        this.description = description;
        this.id = id;
        this.varieties = varieties;
        this.varietyCount = varietyCount;
    }
}
