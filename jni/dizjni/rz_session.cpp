// McApi's natives for sessions, command groups, dispatching, the holder arrays and
// housekeeping. Handles go back to Java as their 32-bit values, response addresses
// whole.
#include <stdlib.h>
#include <string.h>

#include <cu_locale.h>

#include "rz_natives.h"

namespace rz {

jobject holder(JNIEnv *env, const char *function, int rc, void *array, zt_uint32_t count, ArrayKind kind)
{
    if (rc != 0) {
        checkReturnCode(env, rc);
        return nullptr;
    }
    const jvalue args[] = {jv_j(whole(array)), jv_i(static_cast<jint>(count))};
    jobject h = construct(env, function, RZ_DIZ "McCArrayHolder", "(JI)V", args);
    if (h == nullptr) { // nobody could free it
        if (array != nullptr)
            mc_free_response_1(array);
        return nullptr;
    }
    keep_array(array, count, kind);
    return h;
}

namespace {

// Element `index` of a live holder array of records R; null for an address that holds
// none, IndexOutOfBoundsException beyond its count.
template <class R>
jobject element(JNIEnv *env, jlong array, jint index, ArrayKind kind, jobject (*build)(JNIEnv *, const R *))
{
    zt_uint32_t count = 0;
    if (array == 0 || !live_array(array, kind, &count))
        return nullptr;
    if (index < 0 || static_cast<zt_uint32_t>(index) >= count) {
        if (jclass c = env->FindClass("java/lang/IndexOutOfBoundsException")) {
            char text[64];
            snprintf(text, sizeof text, "index %d of %u responses", static_cast<int>(index), count);
            env->ThrowNew(c, text);
        }
        return nullptr;
    }
    return build(env, pointer<const R>(array) + index);
}

// The contacts of JNIstartSession: one zt_contact_t per element, a null element left
// zero. False with CuException (or the JVM's exception) pending.
bool contacts_of(JNIEnv *env, jobjectArray in, zt_contact_t **out, zt_uint32_t *count, Scratch &scratch)
{
    *out = nullptr;
    *count = 0;
    if (in == nullptr)
        return true;
    auto cu = [&](const char *text) {
        if (jclass c = env->FindClass(RZ_UTIL "CuException"))
            env->ThrowNew(c, text);
        return false;
    };
    Local<jclass> point(env, env->FindClass(RZ_UTIL "ZtContactPoint"));
    if (point == nullptr) {
        env->ExceptionClear();
        return cu("Improper contact point class");
    }
    jmethodID get_type = env->GetMethodID(point, "getType", "()I");
    if (get_type == nullptr) {
        env->ExceptionClear();
        return cu("Improper contact point method");
    }
    const jsize n = env->GetArrayLength(in);
    auto *c = static_cast<zt_contact_t *>(scratch.alloc(env, sizeof(zt_contact_t) * static_cast<size_t>(n)));
    if (c == nullptr)
        return false;
    for (jsize i = 0; i < n; ++i) {
        Local<jobject> e(env, env->GetObjectArrayElement(in, i));
        if (e == nullptr)
            continue;
        const jint type = env->CallIntMethod(e, get_type);
        if (env->ExceptionCheck())
            return false;
        c[i].type = static_cast<zt_contact_type_t>(type);
        if (type == ZT_CONTACT_IP) {
            Local<jclass> ip(env, env->FindClass(RZ_UTIL "ZtIPContactPoint"));
            if (ip == nullptr) {
                env->ExceptionClear();
                return cu("Improper contact point class");
            }
            jmethodID get_port = env->GetMethodID(ip, "getPort", "()I");
            jmethodID get_name = get_port ? env->GetMethodID(ip, "getName", "()Ljava/lang/String;") : nullptr;
            if (get_name == nullptr) {
                env->ExceptionClear();
                return cu("Improper contact point method");
            }
            if (!env->IsInstanceOf(e, ip))
                return cu("Improper contact point class");
            c[i].point.IP_point.port = env->CallIntMethod(e, get_port);
            if (env->ExceptionCheck())
                return false;
            Local<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(e, get_name)));
            if (env->ExceptionCheck() || !scratch.str(env, name, &c[i].point.IP_point.name))
                return false;
        } else if (type != ZT_CONTACT_ENV_VAR && type != ZT_CONTACT_LOCAL) {
            return cu("Improper contact point type");
        }
    }
    *out = c;
    *count = static_cast<zt_uint32_t>(n);
    return true;
}

} // namespace
} // namespace rz

using namespace rz;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIstartSession(JNIEnv *env, jclass, jobjectArray contacts,
                                                                         jint, jint options)
{
    say("In JNI startSession function\n");
    cu_assume_utf8_1();
    Scratch scratch;
    zt_contact_t *c = nullptr;
    zt_uint32_t n = 0;
    if (!contacts_of(env, contacts, &c, &n, scratch))
        return 0;
    mc_sess_hndl_t s = 0;
    const int rc = mc_start_session_2(c, n, static_cast<mc_session_opts_t>(options), &s);
    say("Back in JNI startSession with rc = %d\n", rc);
    if (rc != 0) {
        checkReturnCode(env, rc);
        return 0;
    }
    say("In startSession - session handle = %lld\n", static_cast<long long>(s));
    return static_cast<jlong>(s);
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIendSession(JNIEnv *env, jclass, jlong session)
{
    say("In JNI endSession function\n");
    checkReturnCode(env, mc_end_session_1(handle_of(session)));
}

JNIEXPORT jint JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIsessionStatus(JNIEnv *env, jclass, jlong session)
{
    mc_sess_status_t st = 0;
    const int rc = mc_session_status_2(handle_of(session), &st);
    if (rc != 0) {
        checkReturnCode(env, rc);
        return 0;
    }
    return static_cast<jint>(st);
}

JNIEXPORT jint JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIgetDescriptor(JNIEnv *env, jclass, jlong session)
{
    int fd = 0;
    const int rc = mc_get_descriptor_1(handle_of(session), &fd);
    if (rc != 0) {
        checkReturnCode(env, rc);
        return 0;
    }
    return fd;
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIfreeDescriptor(JNIEnv *env, jclass, jlong session, jint fd)
{
    checkReturnCode(env, mc_free_descriptor_1(handle_of(session), fd));
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIdispatch(JNIEnv *env, jclass, jlong session, jint options)
{
    say("In dispatch function\n");
    const mc_sess_hndl_t s = handle_of(session);
    const int rc =
        registered(env, "McEventCB", s, [&] { return mc_dispatch_1(s, static_cast<mc_dispatch_opts_t>(options)); });
    say("Back in dispatch function with rc = %d\n", rc);
    if (rc != 0 && rc != 4 && rc != -1) // 4: the session has ended (2610-604)
        checkReturnCode(env, rc);
}

JNIEXPORT jlong JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIstartCommandGroup(JNIEnv *env, jclass, jlong session,
                                                                              jint options)
{
    mc_cmdgrp_hndl_t g = 0;
    const int rc = mc_start_cmd_grp_1(handle_of(session), static_cast<mc_cmd_grp_opts_t>(options), &g);
    if (rc != 0) {
        checkReturnCode(env, rc);
        return 0;
    }
    say("command group handle = %lld\n", static_cast<long long>(g));
    return static_cast<jlong>(g);
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIcancelCommandGroup(JNIEnv *env, jclass, jlong group)
{
    checkReturnCode(env, mc_cancel_cmd_grp_1(handle_of(group)));
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIsendCommandGroup(JNIEnv *env, jclass, jlong group,
                                                                            jlong token)
{
    say("Token is %lld\n", static_cast<long long>(token));
    checkReturnCode(env, mc_send_cmd_grp_1(handle_of(group), McCompleteCB, token_of(token)));
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIsendCommandGroupWait(JNIEnv *env, jclass, jlong group)
{
    // The group's callbacks run on this thread while it waits: it is registered as a
    // dispatching thread is, so that they reach Java.
    const mc_cmdgrp_hndl_t g = handle_of(group);
    const int rc = registered(env, "JNIsendCommandGroupWait", 0xFFFFFF00u, [&] { return mc_send_cmd_grp_wait_1(g); });
    if (rc != -1)
        checkReturnCode(env, rc);
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIfreeResponse(JNIEnv *, jclass, jlong response)
{
    forget(response);
    mc_free_response_1(pointer<void>(response));
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIcleanup(JNIEnv *env, jclass, jlong session)
{
    cleanup_session(env, session);
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIsetDebug(JNIEnv *, jclass)
{
    __atomic_store_n(&debug, 1, __ATOMIC_RELAXED);
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIresetDebug(JNIEnv *, jclass)
{
    __atomic_store_n(&debug, 0, __ATOMIC_RELAXED);
}

JNIEXPORT jstring JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIformatMessage(JNIEnv *env, jclass, jstring format,
                                                                            jobjectArray inserts)
{
    Scratch scratch;
    char *f = nullptr;
    zt_structured_data_t *sd = nullptr;
    if (!scratch.str(env, format, &f) || !createCZtStructuredData(env, inserts, scratch, &sd))
        return nullptr;
    char *text = nullptr;
    cu_fmt_msg_1(f, sd != nullptr ? sd->elements : nullptr, sd != nullptr ? sd->element_count : 0, &text);
    jstring out = createJString(env, text);
    cu_rel_errmsg_1(text);
    return out;
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIgetEnumResourcesRsp(JNIEnv *env, jclass, jlong array,
                                                                                  jint index)
{
    return element<mc_enumerate_rsp_t>(env, array, index, ArrayKind::Enumerate, createMcEnumResourcesRsp);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIgetQueryRsp(JNIEnv *env, jclass, jlong array, jint index)
{
    return element<mc_query_rsp_t>(env, array, index, ArrayKind::Query, createMcQueryRsp);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIgetSetRsp(JNIEnv *env, jclass, jlong array, jint index)
{
    return element<mc_set_rsp_t>(env, array, index, ArrayKind::Set, createMcSetRsp);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIgetActionRsp(JNIEnv *env, jclass, jlong array, jint index)
{
    return element<mc_action_rsp_t>(env, array, index, ArrayKind::Action, createMcActionRsp);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIgetClassActionRsp(JNIEnv *env, jclass, jlong array,
                                                                                jint index)
{
    return element<mc_class_action_rsp_2_t>(env, array, index, ArrayKind::ClassAction, createMcClassActionRsp);
}

// ---- McCallback's natives ----------------------------------------------------------

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McCallback_JNIcreateMcEvent(JNIEnv *env, jclass, jlong event)
{
    void *e = rz::take_event(event, false);
    if (e == nullptr) // no event handed out at that address, or one converted already
        return nullptr;
    jobject o = rz::createMcEvent(env, static_cast<mc_event_2_t *>(e));
    mc_free_response_1(e);
    return o;
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McCallback_JNIcreateMcClassEvent(JNIEnv *env, jclass, jlong event)
{
    void *e = rz::take_event(event, true);
    if (e == nullptr)
        return nullptr;
    jobject o = rz::createMcClassEvent(env, static_cast<mc_class_event_t *>(e));
    mc_free_response_1(e);
    return o;
}

} // extern "C"
