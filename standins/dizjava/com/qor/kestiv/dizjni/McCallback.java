package com.qor.kestiv.dizjni;

import com.qor.kestiv.util.CuException;

/** Where librezazid delivers what arrives while a thread is in McApi.JNIdispatch: each
 * response of a command sent with a token to the method of its command, each event to
 * notifyConsumer (kind 0 a resource event, 33 a class event; the event's address is
 * converted and freed by JNIcreateMcEvent or JNIcreateMcClassEvent), each completed
 * command group to JNICompleteCB. All of it goes on to the one Listener set. */
public class McCallback {
    static {
        System.loadLibrary("rezazid");
    }

    /** What a program does with the deliveries. */
    public interface Listener {
        /** A response: the name of the McCallback method it reached, its session and token. */
        void response(String method, long session, long token, Object response);

        /** An event: its session, the address of the C event, the registration's token, the kind. */
        void event(long session, long event, long token, int kind);

        /** A completed command group: null, or the exception of a group that did not complete. */
        void complete(long session, CuException exception, long token);
    }

    private static volatile Listener listener;

    public static void setListener(Listener l) {
        listener = l;
    }

    private static void deliver(String method, long session, long token, Object response) {
        Listener l = listener;
        if (l != null)
            l.response(method, session, token, response);
    }

    public static native McEvent JNIcreateMcEvent(long event);

    public static native McClassEvent JNIcreateMcClassEvent(long event);

    public static void notifyConsumer(long session, long event, long token, int kind) {
        Listener l = listener;
        if (l != null)
            l.event(session, event, token, kind);
    }

    public static void JNICompleteCB(long session, CuException exception, long token) {
        Listener l = listener;
        if (l != null)
            l.complete(session, exception, token);
    }

    public static void JNIRegCB(long session, long token, McRegRsp response) {
        deliver("JNIRegCB", session, token, response);
    }

    public static void JNIQueryEventCB(long session, long token, McQueryEventRsp response) {
        deliver("JNIQueryEventCB", session, token, response);
    }

    public static void JNIUnregCB(long session, long token, McUnregRsp response) {
        deliver("JNIUnregCB", session, token, response);
    }

    public static void JNIEnumResourcesCB(long session, long token, McEnumResourcesRsp response) {
        deliver("JNIEnumResourcesCB", session, token, response);
    }

    public static void JNIQueryCB(long session, long token, McQueryRsp response) {
        deliver("JNIQueryCB", session, token, response);
    }

    public static void JNIClassQueryCB(long session, long token, McClassQueryRsp response) {
        deliver("JNIClassQueryCB", session, token, response);
    }

    public static void JNIQdefRsrcClassCB(long session, long token, McQdefRsrcClassRsp response) {
        deliver("JNIQdefRsrcClassCB", session, token, response);
    }

    public static void JNIQdefPAttrCB(long session, long token, McQdefPAttrRsp response) {
        deliver("JNIQdefPAttrCB", session, token, response);
    }

    public static void JNIQdefDAttrCB(long session, long token, McQdefDAttrRsp response) {
        deliver("JNIQdefDAttrCB", session, token, response);
    }

    public static void JNIQdefSbsCB(long session, long token, McQdefSbsRsp response) {
        deliver("JNIQdefSbsCB", session, token, response);
    }

    public static void JNIQdefSdCB(long session, long token, McQdefSdRsp response) {
        deliver("JNIQdefSdCB", session, token, response);
    }

    public static void JNIQdefValidValsCB(long session, long token, McQdefValidValsRsp response) {
        deliver("JNIQdefValidValsCB", session, token, response);
    }

    public static void JNIQdefActionsCB(long session, long token, McQdefActionsRsp response) {
        deliver("JNIQdefActionsCB", session, token, response);
    }

    public static void JNIQdefErrInjectCB(long session, long token, McQdefErrInjectRsp response) {
        deliver("JNIQdefErrInjectCB", session, token, response);
    }

    public static void JNIQdefRsrcDepsCB(long session, long token, McQdefRsrcDepsRsp response) {
        deliver("JNIQdefRsrcDepsCB", session, token, response);
    }

    public static void JNIValRsrcHndlCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIValRsrcHndlCB", session, token, response);
    }

    public static void JNIDefineRsrcCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIDefineRsrcCB", session, token, response);
    }

    public static void JNIUndefineRsrcCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIUndefineRsrcCB", session, token, response);
    }

    public static void JNIRefreshCfgCB(long session, long token, McClassNameRsp response) {
        deliver("JNIRefreshCfgCB", session, token, response);
    }

    public static void JNIIntegrityChkCB(long session, long token, McIntegrityChkRsp response) {
        deliver("JNIIntegrityChkCB", session, token, response);
    }

    public static void JNISetCB(long session, long token, McSetRsp response) {
        deliver("JNISetCB", session, token, response);
    }

    public static void JNIClassSetCB(long session, long token, McClassSetRsp response) {
        deliver("JNIClassSetCB", session, token, response);
    }

    public static void JNIActionCB(long session, long token, McActionRsp response) {
        deliver("JNIActionCB", session, token, response);
    }

    public static void JNIClassActionCB(long session, long token, McClassActionRsp response) {
        deliver("JNIClassActionCB", session, token, response);
    }

    public static void JNIEnumConstraintsCB(long session, long token, McConstraintRsp response) {
        deliver("JNIEnumConstraintsCB", session, token, response);
    }

    public static void JNIDefineConstraintCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIDefineConstraintCB", session, token, response);
    }

    public static void JNIUndefineConstraintCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIUndefineConstraintCB", session, token, response);
    }

    public static void JNIOnlineCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIOnlineCB", session, token, response);
    }

    public static void JNIOfflineCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIOfflineCB", session, token, response);
    }

    public static void JNIResetCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIResetCB", session, token, response);
    }

    public static void JNIAdvisoryCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIAdvisoryCB", session, token, response);
    }

    public static void JNIGetControlLogCB(long session, long token, McControlLogRsp response) {
        deliver("JNIGetControlLogCB", session, token, response);
    }

    public static void JNIInjectErrorCB(long session, long token, McRsrcHndlRsp response) {
        deliver("JNIInjectErrorCB", session, token, response);
    }
}
