package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtDataType;

/** The definition of a dynamic attribute. */
public class McQdefDAttrRsp {
    public final McErrNum error;
    public final int properties;
    public final String programName;
    public final String displayName;
    public final String groupName;
    public final String description;
    public final int attributeId;
    public final int groupId;
    public final int dataType;
    public final int variableType;
    public final int[] varieties;
    public final ZtDataType initialValue;
    public final ZtDataType minimum;
    public final ZtDataType maximum;
    public final String expression;
    public final String expressionDescription;
    public final String rearmExpression;
    public final String rearmDescription;
    public final String tkvName;

    public McQdefDAttrRsp(McErrNum error, int properties, String programName, String displayName, String groupName, String description, int attributeId, int groupId, int dataType, int variableType, int[] varieties, ZtDataType initialValue, ZtDataType minimum, ZtDataType maximum, String expression, String expressionDescription, String rearmExpression, String rearmDescription, String tkvName) {
        this.error = error;
        this.properties = properties;
        this.programName = programName;
        this.displayName = displayName;
        this.groupName = groupName;
        this.description = description;
        this.attributeId = attributeId;
        this.groupId = groupId;
        this.dataType = dataType;
        this.variableType = variableType;
        this.varieties = varieties;
        this.initialValue = initialValue;
        this.minimum = minimum;
        this.maximum = maximum;
        this.expression = expression;
        this.expressionDescription = expressionDescription;
        this.rearmExpression = rearmExpression;
        this.rearmDescription = rearmDescription;
        this.tkvName = tkvName;
    }
}
