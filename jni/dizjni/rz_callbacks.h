// The C callbacks that librezazid hands the DIZ client library, one per command, and the
// thread registrations they find their JNIEnv by: a callback runs on a thread that is
// inside McApi.JNIdispatch (or JNIsendCommandGroupWait), which registered itself for the
// time of the call.
#ifndef RZ_CALLBACKS_H
#define RZ_CALLBACKS_H

#include <jni.h>

#include <mc_api.h>

namespace rz {

// Runs `call` with the calling thread registered for `session` (its JNIEnv, McCallback
// and notifyConsumer found first, else reported under `function` and not run; returns
// -1 then). The registration goes when the call returns.
bool register_thread(JNIEnv *env, const char *function, mc_sess_hndl_t session, void **item);
void unregister_thread(JNIEnv *env, void *item);

template <class Call> int registered(JNIEnv *env, const char *function, mc_sess_hndl_t session, Call call)
{
    void *item = nullptr;
    if (!register_thread(env, function, session, &item))
        return -1;
    const int rc = call();
    unregister_thread(env, item);
    return rc;
}
// Removes every registration of the session (left behind by a dispatch that never came
// back to the native); the count removed.
int cleanup_session(JNIEnv *env, jlong session);
// The registrations in the list now.
int registrations();

void McRegCB(mc_sess_hndl_t, mc_reg_rsp_t *, void *);
void McQueryEventCB(mc_sess_hndl_t, mc_query_event_rsp_t *, void *);
void McUnregCB(mc_sess_hndl_t, mc_unreg_rsp_t *, void *);
void McEnumResourcesCB(mc_sess_hndl_t, mc_enumerate_rsp_t *, void *);
void McQueryCB(mc_sess_hndl_t, mc_query_rsp_t *, void *);
void McClassQueryCB(mc_sess_hndl_t, mc_class_query_rsp_t *, void *);
void McQdefRsrcClassCB(mc_sess_hndl_t, mc_qdef_rsrc_class_rsp_t *, void *);
void McQdefPAttrCB(mc_sess_hndl_t, mc_qdef_pattr_rsp_t *, void *);
void McQdefDAttrCB(mc_sess_hndl_t, mc_qdef_dattr_rsp_t *, void *);
void McQdefSbsCB(mc_sess_hndl_t, mc_qdef_sbs_rsp_t *, void *);
void McQdefSdCB(mc_sess_hndl_t, mc_qdef_sd_rsp_t *, void *);
void McQdefValidValsCB(mc_sess_hndl_t, mc_qdef_valid_vals_rsp_t *, void *);
void McQdefActionsCB(mc_sess_hndl_t, mc_qdef_actions_rsp_t *, void *);
void McQdefErrInjectCB(mc_sess_hndl_t, mc_qdef_err_inject_rsp_t *, void *);
void McQdefRsrcDepsCB(mc_sess_hndl_t, mc_qdef_rsrc_deps_rsp_t *, void *);
void McValRsrcHndlCB(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *);
void McDefineRsrcCB(mc_sess_hndl_t, mc_define_rsrc_rsp_t *, void *);
void McUndefineRsrcCB(mc_sess_hndl_t, mc_undefine_rsrc_rsp_t *, void *);
void McRefreshCfgCB(mc_sess_hndl_t, mc_class_name_rsp_t *, void *);
void McIntegrityChkCB(mc_sess_hndl_t, mc_integrity_chk_rsp_t *, void *);
void McSetCB(mc_sess_hndl_t, mc_set_rsp_t *, void *);
void McClassSetCB(mc_sess_hndl_t, mc_class_set_rsp_t *, void *);
void McActionCB(mc_sess_hndl_t, mc_action_rsp_t *, void *);
void McClassActionCB(mc_sess_hndl_t, mc_class_action_rsp_2_t *, void *);
void McEnumConstraintsCB(mc_sess_hndl_t, mc_constraint_rsp_t *, void *);
void McDefineConstraintCB(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *);
void McUndefineConstraintCB(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *);
void McOnlineCB(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *);
void McOfflineCB(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *);
void McResetCB(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *);
void McAdvisoryCB(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *);
void McGetCntlLogCB(mc_sess_hndl_t, mc_control_log_rsp_t *, void *);
void McInjectErrorCB(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *);

void McEventCB(mc_sess_hndl_t, mc_event_2_t *, void *);
void McClassEventCB(mc_sess_hndl_t, mc_class_event_t *, void *);
void McCompleteCB(mc_sess_hndl_t, int, void *);

} // namespace rz

#endif // RZ_CALLBACKS_H
