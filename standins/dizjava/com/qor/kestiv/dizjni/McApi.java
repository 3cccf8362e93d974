package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.ZtContactPoint;
import com.qor.kestiv.util.ZtDataType;

/** The DIZ client library for Java, through librezazid. Handles, response addresses and
 * tokens are longs. Each command ends with a token: 0 runs it on the session h and
 * returns its response; any other value appends it to the command group h and returns
 * null, the response reaching the McCallback method of the command with that token.
 * A resource handle is an int[5] (header, id1 to id4). A failed library call throws
 * McEDiz. */
public class McApi {
    static {
        System.loadLibrary("rezazid");
    }

    // Sessions, command groups, housekeeping.
    public static native long JNIstartSession(ZtContactPoint[] contacts, int unused, int options);
    public static native void JNIendSession(long session);
    public static native int JNIsessionStatus(long session);
    public static native int JNIgetDescriptor(long session);
    public static native void JNIfreeDescriptor(long session, int fd);
    public static native void JNIdispatch(long session, int options);
    public static native long JNIstartCommandGroup(long session, int options);
    public static native void JNIcancelCommandGroup(long group);
    public static native void JNIsendCommandGroup(long group, long token);
    public static native void JNIsendCommandGroupWait(long group);
    public static native void JNIfreeResponse(long response);
    public static native void JNIcleanup(long session);
    public static native void JNIsetDebug();
    public static native void JNIresetDebug();
    public static native String JNIformatMessage(String format, ZtDataType[] inserts);

    // The elements of a McCArrayHolder's array.
    public static native McEnumResourcesRsp JNIgetEnumResourcesRsp(long array, int index);
    public static native McQueryRsp JNIgetQueryRsp(long array, int index);
    public static native McSetRsp JNIgetSetRsp(long array, int index);
    public static native McActionRsp JNIgetActionRsp(long array, int index);
    public static native McClassActionRsp JNIgetClassActionRsp(long array, int index);

    // Event registrations.
    public static native McRegRsp JNIregEventSelect(long h, int options, String className, String selectStr,
            String[] attrNames, String expr, String rearmExpr, long eventToken, long token);
    public static native McRegRsp JNIregEventHandle(long h, int options, int[] rsrcHandle, String[] attrNames,
            String expr, String rearmExpr, long eventToken, long token);
    public static native McRegRsp JNIregClassEvent(long h, int options, String className, String[] attrNames,
            String expr, String rearmExpr, long eventToken, long token);
    public static native McQueryEventRsp JNIqueryEvent(long h, long registrationId, long token);
    public static native McUnregRsp JNIunregEvent(long h, long registrationId, long token);

    // Enumeration and queries.
    public static native McCArrayHolder JNIenumResources(long h, String className, String selectStr, long token);
    public static native McCArrayHolder JNIqueryPSelect(long h, String className, String selectStr,
            String[] attrNames, long token);
    public static native McCArrayHolder JNIqueryDSelect(long h, String className, String selectStr,
            String[] attrNames, long token);
    public static native McQueryRsp JNIqueryPHandle(long h, int[] rsrcHandle, String[] attrNames, long token);
    public static native McQueryRsp JNIqueryDHandle(long h, int[] rsrcHandle, String[] attrNames, long token);
    public static native McClassQueryRsp JNIclassQueryP(long h, String className, String[] attrNames, long token);
    public static native McClassQueryRsp JNIclassQueryD(long h, String className, String[] attrNames, long token);

    // Definition queries.
    public static native McQdefRsrcClassRsp[] JNIqueryDefResourceClass(long h, int options, String className,
            long token);
    public static native McQdefPAttrRsp[] JNIqueryDefPAttribute(long h, int options, String className,
            int qryClassAttrs, String[] attrNames, long token);
    public static native McQdefDAttrRsp[] JNIqueryDefDAttribute(long h, int options, String className,
            int qryClassAttrs, String[] attrNames, long token);
    public static native McQdefSbsRsp[] JNIqueryDefSbs(long h, int options, String className, int selector,
            String[] attrNames, long token);
    public static native McQdefSdRsp[] JNIqueryDefSd(long h, int options, String className, int sdUse,
            String[] names, long token);
    public static native McQdefValidValsRsp[] JNIqueryDefValidValues(long h, int options, String className,
            int vvUse, String[] names, long token);
    public static native McQdefActionsRsp[] JNIqueryDefActions(long h, int options, String className,
            int qryClassActions, String[] actionNames, long token);
    public static native McQdefErrInjectRsp[] JNIqueryDefErrInject(long h, int options, String className,
            long token);
    public static native McQdefRsrcDepsRsp[] JNIqueryDefDependencies(long h, String className, long token);

    // Handles, define, undefine, refresh, integrity.
    public static native McRsrcHndlRsp[] JNIvalidateRsrcHandle(long h, int[] rsrcHandles, long token);
    public static native McDefRsrcRsp JNIdefineResource(long h, String className, McAttribute[] attrs,
            ZtDataType[] data, long token);
    public static native McUndefRsrcRsp JNIundefineResource(long h, int[] rsrcHandle, ZtDataType[] data,
            long token);
    public static native McClassNameRsp[] JNIrefreshConfig(long h, String className, long token);
    public static native McIntegrityChkRsp[] JNIdoIntegrityCheck(long h, int options, int checkType,
            String className, long token);

    // Setting attributes.
    public static native McCArrayHolder JNIsetSelect(long h, String className, String selectStr,
            McAttribute[] attrs, long token);
    public static native McSetRsp JNIsetHandle(long h, int[] rsrcHandle, McAttribute[] attrs, long token);
    public static native McClassSetRsp JNIclassSet(long h, String className, McAttribute[] attrs, long token);

    // Actions.
    public static native McCArrayHolder JNIinvokeAction(long h, int[] rsrcHandle, String actionName,
            ZtDataType[] data, long token);
    public static native McCArrayHolder JNIinvokeClassAction(long h, String className, String actionName,
            String[] nodeNames, ZtDataType[] data, long token);

    // Constraints, control, control log, error injection.
    public static native McConstraintRsp JNIenumConstraints(long h, int[] rsrcHandle, long token);
    public static native McRsrcHndlRsp JNIdefineConstraint(long h, int[] rsrcHandle, int[] constraint, long token);
    public static native McRsrcHndlRsp JNIundefineConstraint(long h, int[] rsrcHandle, int constraintId,
            long token);
    public static native McRsrcHndlRsp JNIonline(long h, int[] rsrcHandle, String[] nodeNames, ZtDataType[] data,
            long token);
    public static native McRsrcHndlRsp JNIoffline(long h, int options, int[] rsrcHandle, ZtDataType[] data,
            long token);
    public static native McRsrcHndlRsp JNIreset(long h, int[] rsrcHandle, ZtDataType[] data, long token);
    public static native McRsrcHndlRsp JNIconstraintAdvisory(long h, int[] rsrcHandle, String[] names,
            long token);
    public static native McControlLogRsp JNIgetControlLog(long h, int[] rsrcHandle, long token);
    public static native McRsrcHndlRsp JNIinjectError(long h, int[] rsrcHandle, String errorName,
            ZtDataType[] data, long token);
}
