// Responses, events and completions from the DIZ client library into the static methods
// of McCallback. A callback runs on the thread inside JNIdispatch (or
// JNIsendCommandGroupWait), which has registered its JNIEnv in a list of at most 100
// threads; the list is shared by all threads and kept under a mutex. A callback whose
// thread has no registration drops what it was given, freeing it. An exception that a
// Java method throws stays pending until the native returns; the callbacks after it on
// the same call are still delivered (the first exception is put back after each).
#include "rz_callbacks.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "rz_jni.h"

namespace rz {
namespace {

// One thread registration: a thread attached to the virtual machine and its environment.
struct EnvItem {
    JNIEnv *env;
    mc_sess_hndl_t session;
    jclass callback; // a global reference to McCallback
    jmethodID notify;
    pthread_t thread;
};

constexpr int kSlots = 100;
std::mutex env_mu;
EnvItem *env_items[kSlots];
int env_count = 0;

bool saveEnvItem(EnvItem *item)
{
    std::lock_guard<std::mutex> g(env_mu);
    if (env_count >= kSlots) {
        say("Environment is full\n");
        return false;
    }
    env_items[env_count++] = item;
    return true;
}

// The slot of the calling thread's first registration, or -1; under env_mu.
int find_slot()
{
    const pthread_t self = pthread_self();
    say("In findEnv with current thread = %lu\n", static_cast<unsigned long>(self));
    for (int i = 0; i < env_count; ++i)
        if (pthread_equal(env_items[i]->thread, self)) {
            say("Found the thread\n");
            return i;
        }
    say("Unable to find thread ID in environment arrray\n");
    return -1;
}

void remove_slot(int i)
{
    for (int k = i; k + 1 < env_count; ++k)
        env_items[k] = env_items[k + 1];
    env_items[--env_count] = nullptr;
}

JNIEnv *findEnv()
{
    std::lock_guard<std::mutex> g(env_mu);
    const int i = find_slot();
    return i < 0 ? nullptr : env_items[i]->env;
}

// The calling thread's JNIEnv with a local reference to McCallback and notifyConsumer's
// id, taken under the lock (a JNIcleanup on another thread may free the entry).
bool findEnvItem(JNIEnv **env, jclass *cls, jmethodID *notify)
{
    std::lock_guard<std::mutex> g(env_mu);
    const int i = find_slot();
    if (i < 0)
        return false;
    *env = env_items[i]->env;
    *cls = static_cast<jclass>((*env)->NewLocalRef(env_items[i]->callback));
    *notify = env_items[i]->notify;
    return *cls != nullptr;
}

void clearEnvItem(JNIEnv *env, EnvItem *item)
{
    {
        std::lock_guard<std::mutex> g(env_mu);
        int i = 0;
        while (i < env_count && env_items[i] != item)
            ++i;
        if (i == env_count) {
            say("Cannot find the thread\n");
            return; // not in the list: left alone (JNIcleanup may have taken it)
        }
        say("Fount it in %d\n", i);
        remove_slot(i);
    }
    env->DeleteGlobalRef(item->callback);
    delete item;
}

void no_registration()
{
    printf("Cannot find the java environment variable\n");
    fflush(stdout);
}

// The exception pending when a callback starts (thrown by the Java method of an earlier
// one) is put aside and put back when it ends, so that this one can call Java.
class Stash {
public:
    explicit Stash(JNIEnv *env) : env_(env)
    {
        if (env->ExceptionCheck()) {
            saved_ = env->ExceptionOccurred();
            env->ExceptionClear();
        }
    }
    ~Stash()
    {
        if (saved_ == nullptr)
            return;
        env_->ExceptionClear(); // the first exception wins
        env_->Throw(saved_);
        env_->DeleteLocalRef(saved_);
    }
    Stash(const Stash &) = delete;
    Stash &operator=(const Stash &) = delete;

private:
    JNIEnv *env_;
    jthrowable saved_ = nullptr;
};

template <class Rsp>
void deliver(const char *callback, const char *method, const char *signature, mc_sess_hndl_t s, Rsp *r, void *arg,
             jobject (*build)(JNIEnv *, const Rsp *))
{
    say("Token is %lld\n", static_cast<long long>(whole(arg)));
    JNIEnv *env = findEnv();
    if (env == nullptr) {
        no_registration();
        if (r != nullptr)
            mc_free_response_1(r);
        return;
    }
    Stash stash(env);
    Frame frame(env, 8);
    if (!frame.ok()) {
        mc_free_response_1(r);
        return;
    }
    jobject o = build(env, r);
    if (r != nullptr)
        mc_free_response_1(r);
    if (env->ExceptionCheck())
        return; // the builder's failure is reported and pending; no Java call
    jclass c = find_class(env, callback, RZ_DIZ "McCallback");
    if (c == nullptr)
        return;
    jmethodID m = find_static(env, callback, c, RZ_DIZ "McCallback", method, signature);
    if (m == nullptr)
        return;
    env->CallStaticVoidMethod(c, m, static_cast<jlong>(s), whole(arg), o);
}

template <class Event> void event(const char *name, mc_sess_hndl_t s, Event *e, void *arg, jint kind)
{
    say("in %s with token = %lld\n", name, static_cast<long long>(whole(arg)));
    JNIEnv *env = nullptr;
    jclass cls = nullptr;
    jmethodID notify = nullptr;
    if (!findEnvItem(&env, &cls, &notify)) {
        no_registration();
        if (e != nullptr)
            mc_free_response_1(e);
        return;
    }
    Stash stash(env);
    keep_event(e, kind == 33); // until JNIcreateMcEvent or JNIcreateMcClassEvent converts it
    env->CallStaticVoidMethod(cls, notify, static_cast<jlong>(s), whole(e), whole(arg), kind);
    env->DeleteLocalRef(cls);
}

#define RZ_SIG(cls) "(JJL" RZ_DIZ cls ";)V"

} // namespace

// ---- Thread registrations -----------------------------------------------------------

bool register_thread(JNIEnv *env, const char *function, mc_sess_hndl_t session, void **out)
{
    *out = nullptr;
    jclass c = find_class(env, function, RZ_DIZ "McCallback");
    if (c == nullptr)
        return false;
    jmethodID m = find_static(env, function, c, RZ_DIZ "McCallback", "notifyConsumer", "(JJJI)V");
    if (m == nullptr)
        return false;
    auto *item = new (std::nothrow) EnvItem{env, session, static_cast<jclass>(env->NewGlobalRef(c)), m, pthread_self()};
    if (item == nullptr || item->callback == nullptr) {
        if (item != nullptr)
            delete item;
        if (jclass x = env->FindClass("java/lang/OutOfMemoryError"))
            env->ThrowNew(x, "native memory for a thread registration");
        return false;
    }
    if (!saveEnvItem(item)) { // the call still runs; its callbacks find no registration
        env->DeleteGlobalRef(item->callback);
        delete item;
        return true;
    }
    *out = item;
    return true;
}

void unregister_thread(JNIEnv *env, void *item)
{
    if (item != nullptr)
        clearEnvItem(env, static_cast<EnvItem *>(item));
}

int cleanup_session(JNIEnv *env, jlong session)
{
    say("In JNIclenup\n");
    int removed = 0;
    for (;;) {
        EnvItem *item = nullptr;
        {
            std::lock_guard<std::mutex> g(env_mu);
            for (int i = 0; i < env_count; ++i)
                if (static_cast<jlong>(env_items[i]->session) == session) {
                    say("Fount it in  %d\n", i);
                    item = env_items[i];
                    remove_slot(i);
                    break;
                }
        }
        if (item == nullptr) {
            say("Cannot find the session\n");
            return removed;
        }
        env->DeleteGlobalRef(item->callback); // a global reference goes through any thread's env
        delete item;
        ++removed;
    }
}

int registrations()
{
    std::lock_guard<std::mutex> g(env_mu);
    return env_count;
}

// ---- The callbacks ------------------------------------------------------------------

#define RZ_RESPONSE_CB(cb, Rsp, builder, method, cls)                                                                  \
    void cb(mc_sess_hndl_t s, Rsp *r, void *arg) { deliver<Rsp>(#cb, #method, RZ_SIG(cls), s, r, arg, builder); }

RZ_RESPONSE_CB(McRegCB, mc_reg_rsp_t, createMcRegRsp, JNIRegCB, "McRegRsp")
RZ_RESPONSE_CB(McQueryEventCB, mc_query_event_rsp_t, createMcQueryEventRsp, JNIQueryEventCB, "McQueryEventRsp")
RZ_RESPONSE_CB(McUnregCB, mc_unreg_rsp_t, createMcUnregRsp, JNIUnregCB, "McUnregRsp")
RZ_RESPONSE_CB(McQueryCB, mc_query_rsp_t, createMcQueryRsp, JNIQueryCB, "McQueryRsp")
RZ_RESPONSE_CB(McClassQueryCB, mc_class_query_rsp_t, createMcClassQueryRsp, JNIClassQueryCB, "McClassQueryRsp")
RZ_RESPONSE_CB(McQdefRsrcClassCB, mc_qdef_rsrc_class_rsp_t, createMcQdefRsrcClassRsp, JNIQdefRsrcClassCB,
               "McQdefRsrcClassRsp")
RZ_RESPONSE_CB(McQdefPAttrCB, mc_qdef_pattr_rsp_t, createMcQdefPAttrRsp, JNIQdefPAttrCB, "McQdefPAttrRsp")
RZ_RESPONSE_CB(McQdefDAttrCB, mc_qdef_dattr_rsp_t, createMcQdefDAttrRsp, JNIQdefDAttrCB, "McQdefDAttrRsp")
RZ_RESPONSE_CB(McQdefSbsCB, mc_qdef_sbs_rsp_t, createMcQdefSbsRsp, JNIQdefSbsCB, "McQdefSbsRsp")
RZ_RESPONSE_CB(McQdefSdCB, mc_qdef_sd_rsp_t, createMcQdefSdRsp, JNIQdefSdCB, "McQdefSdRsp")
RZ_RESPONSE_CB(McQdefValidValsCB, mc_qdef_valid_vals_rsp_t, createMcQdefValidValsRsp, JNIQdefValidValsCB,
               "McQdefValidValsRsp")
RZ_RESPONSE_CB(McQdefActionsCB, mc_qdef_actions_rsp_t, createMcQdefActionsRsp, JNIQdefActionsCB, "McQdefActionsRsp")
RZ_RESPONSE_CB(McQdefErrInjectCB, mc_qdef_err_inject_rsp_t, createMcQdefErrInjectRsp, JNIQdefErrInjectCB,
               "McQdefErrInjectRsp")
RZ_RESPONSE_CB(McQdefRsrcDepsCB, mc_qdef_rsrc_deps_rsp_t, createMcQdefRsrcDepsRsp, JNIQdefRsrcDepsCB,
               "McQdefRsrcDepsRsp")
RZ_RESPONSE_CB(McValRsrcHndlCB, mc_rsrc_hndl_rsp_t, createMcRsrcHndlRsp, JNIValRsrcHndlCB, "McRsrcHndlRsp")
RZ_RESPONSE_CB(McDefineRsrcCB, mc_define_rsrc_rsp_t, createMcDefRsrcRsp, JNIDefineRsrcCB, "McRsrcHndlRsp")
RZ_RESPONSE_CB(McUndefineRsrcCB, mc_undefine_rsrc_rsp_t, createMcUndefRsrcRsp, JNIUndefineRsrcCB, "McRsrcHndlRsp")
RZ_RESPONSE_CB(McRefreshCfgCB, mc_class_name_rsp_t, createMcClassNameRsp, JNIRefreshCfgCB, "McClassNameRsp")
RZ_RESPONSE_CB(McIntegrityChkCB, mc_integrity_chk_rsp_t, createMcIntegrityChkRsp, JNIIntegrityChkCB,
               "McIntegrityChkRsp")
RZ_RESPONSE_CB(McSetCB, mc_set_rsp_t, createMcSetRsp, JNISetCB, "McSetRsp")
RZ_RESPONSE_CB(McClassSetCB, mc_class_set_rsp_t, createMcClassSetRsp, JNIClassSetCB, "McClassSetRsp")
RZ_RESPONSE_CB(McActionCB, mc_action_rsp_t, createMcActionRsp, JNIActionCB, "McActionRsp")
RZ_RESPONSE_CB(McClassActionCB, mc_class_action_rsp_2_t, createMcClassActionRsp, JNIClassActionCB, "McClassActionRsp")
RZ_RESPONSE_CB(McEnumConstraintsCB, mc_constraint_rsp_t, createMcConstraintRsp, JNIEnumConstraintsCB, "McConstraintRsp")
RZ_RESPONSE_CB(McDefineConstraintCB, mc_rsrc_hndl_rsp_t, createMcRsrcHndlRsp, JNIDefineConstraintCB, "McRsrcHndlRsp")
RZ_RESPONSE_CB(McUndefineConstraintCB, mc_rsrc_hndl_rsp_t, createMcRsrcHndlRsp, JNIUndefineConstraintCB,
               "McRsrcHndlRsp")
RZ_RESPONSE_CB(McOnlineCB, mc_rsrc_hndl_rsp_t, createMcRsrcHndlRsp, JNIOnlineCB, "McRsrcHndlRsp")
RZ_RESPONSE_CB(McOfflineCB, mc_rsrc_hndl_rsp_t, createMcRsrcHndlRsp, JNIOfflineCB, "McRsrcHndlRsp")
RZ_RESPONSE_CB(McResetCB, mc_rsrc_hndl_rsp_t, createMcRsrcHndlRsp, JNIResetCB, "McRsrcHndlRsp")
RZ_RESPONSE_CB(McAdvisoryCB, mc_rsrc_hndl_rsp_t, createMcRsrcHndlRsp, JNIAdvisoryCB, "McRsrcHndlRsp")
RZ_RESPONSE_CB(McGetCntlLogCB, mc_control_log_rsp_t, createMcControlLogRsp, JNIGetControlLogCB, "McControlLogRsp")
RZ_RESPONSE_CB(McInjectErrorCB, mc_rsrc_hndl_rsp_t, createMcRsrcHndlRsp, JNIInjectErrorCB, "McRsrcHndlRsp")

void McEnumResourcesCB(mc_sess_hndl_t s, mc_enumerate_rsp_t *r, void *arg)
{
    say("In enum resources rsp\n");
    deliver<mc_enumerate_rsp_t>("McEnumResourcesCB", "JNIEnumResourcesCB", RZ_SIG("McEnumResourcesRsp"), s, r, arg,
                                createMcEnumResourcesRsp);
    say("Done with enum resources rsp\n");
}

void McEventCB(mc_sess_hndl_t s, mc_event_2_t *e, void *arg) { event("McEventCB", s, e, arg, 0); }

void McClassEventCB(mc_sess_hndl_t s, mc_class_event_t *e, void *arg) { event("McClassEventCB", s, e, arg, 33); }

void McCompleteCB(mc_sess_hndl_t s, int rc, void *arg)
{
    const char *fn = "McCompleteCB";
    JNIEnv *env = findEnv();
    if (env == nullptr) {
        no_registration();
        return;
    }
    Stash stash(env);
    Frame frame(env, 8);
    if (!frame.ok())
        return;
    jobject ex = nullptr;
    if (rc != 0) { // 10: the session ended, 11: it was interrupted, before every response came
        if (debugging()) {
            cu_error_t *err = nullptr;
            char *msg = nullptr;
            cu_get_error_1(&err);
            cu_get_errmsg_1(err, &msg);
            say("Return Code Error %d\n%s\n", rc, msg != nullptr ? msg : "");
            cu_rel_errmsg_1(msg);
            cu_rel_error_1(err);
        }
        jstring text = env->NewStringUTF("CuException in McCompleteCB callback function");
        if (text == nullptr)
            return;
        const jvalue args[] = {jv_l(text)};
        ex = construct(env, fn, RZ_UTIL "CuException", "(Ljava/lang/String;)V", args);
        if (ex == nullptr)
            return;
    }
    jclass c = find_class(env, fn, RZ_DIZ "McCallback");
    if (c == nullptr)
        return;
    jmethodID m = find_static(env, fn, c, RZ_DIZ "McCallback", "JNICompleteCB", "(JL" RZ_UTIL "CuException;J)V");
    if (m == nullptr)
        return;
    env->CallStaticVoidMethod(c, m, static_cast<jlong>(s), ex, whole(arg));
}

} // namespace rz
