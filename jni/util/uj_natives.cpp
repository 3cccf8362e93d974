// libutiljava: the natives of com/qor/kestiv/util/UtilApi over the cluster utility
// library and the C library. No state: every native may run on any thread. A handle
// int[] of another length than five gives the words it has, the rest 0; an identifier
// int[] likewise with four.
#include <jni.h>
#include <locale.h>
#include <regex.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cu_error.h>
#include <cu_rsrc_hndl.h>
#include <cu_rsrc_ids.h>

#include "rz_text.h"

namespace {

void words(JNIEnv *env, jintArray a, jint *out, jsize want)
{
    memset(out, 0, sizeof(jint) * static_cast<size_t>(want));
    if (a == nullptr)
        return;
    const jsize n = env->GetArrayLength(a);
    env->GetIntArrayRegion(a, 0, n < want ? n : want, out);
}

zt_resource_handle_t handle(JNIEnv *env, jintArray a)
{
    jint w[5];
    words(env, a, w, 5);
    zt_resource_handle_t h;
    h.header = static_cast<zt_uint32_t>(w[0]);
    h.id = {static_cast<zt_uint32_t>(w[1]), static_cast<zt_uint32_t>(w[2]), static_cast<zt_uint32_t>(w[3]),
            static_cast<zt_uint32_t>(w[4])};
    return h;
}

jintArray id_array(JNIEnv *env, const zt_resource_id_t &id)
{
    const jint w[4] = {static_cast<jint>(id.id1), static_cast<jint>(id.id2), static_cast<jint>(id.id3),
                       static_cast<jint>(id.id4)};
    jintArray a = env->NewIntArray(4);
    if (a != nullptr)
        env->SetIntArrayRegion(a, 0, 4, w);
    return a;
}

// A malloc'd UTF-8 copy freed at the end of its scope.
struct Text {
    char *p = nullptr;
    ~Text() { free(p); }
};

void throw_exception(JNIEnv *env, const char *text)
{
    if (jclass c = env->FindClass("java/lang/Exception"))
        env->ThrowNew(c, text);
}

} // namespace

extern "C" {

// 0 when the extended regular expression matches the text anywhere, REG_NOMATCH (1)
// when it does not, regcomp's own code when the pattern does not compile; a null text or
// pattern matches nothing (1).
JNIEXPORT jint JNICALL Java_com_qor_kestiv_util_UtilApi_JNImatch(JNIEnv *env, jclass, jstring text, jstring pattern)
{
    Text t, p;
    if (!rz::utf8_dup(env, text, &t.p) || !rz::utf8_dup(env, pattern, &p.p))
        return REG_NOMATCH;
    if (t.p == nullptr || p.p == nullptr)
        return REG_NOMATCH;
    regex_t re;
    const int rc = regcomp(&re, p.p, REG_EXTENDED);
    if (rc != 0)
        return rc;
    const int m = regexec(&re, t.p, 0, nullptr, 0);
    regfree(&re);
    return m & 0xFF;
}

JNIEXPORT jstring JNICALL Java_com_qor_kestiv_util_UtilApi_JNIsetLocale(JNIEnv *env, jclass, jstring locale)
{
    Text l;
    if (!rz::utf8_dup(env, locale, &l.p))
        return nullptr;
    const char *now = setlocale(LC_ALL, l.p);
    return now == nullptr ? nullptr : rz::java_string(env, now);
}

// The details of the error object McEDiz carries (its address, referenced until
// JNIfreeErrorData): its id, failure identifier and message, whichever thread asks
// and whatever failed since.
JNIEXPORT jobject JNICALL Java_com_qor_kestiv_util_UtilApi_JNIgetErrorData(JNIEnv *env, jclass, jlong error)
{
    auto *err = reinterpret_cast<cu_error_t *>(static_cast<intptr_t>(error));
    if (err == nullptr)
        return nullptr;
    jclass c = env->FindClass("com/qor/kestiv/util/CuErrorData");
    if (c == nullptr) {
        env->ExceptionClear();
        throw_exception(env, "Null class error");
        return nullptr;
    }
    jmethodID m = env->GetMethodID(c, "<init>", "(ILjava/lang/String;Ljava/lang/String;)V");
    if (m == nullptr) {
        env->ExceptionClear();
        throw_exception(env, "Null method ID error");
        return nullptr;
    }
    char *msg = nullptr;
    cu_get_errmsg_1(err, &msg);
    jstring id = rz::java_string(env, err->cu_ffdc_id);
    jstring text = env->ExceptionCheck() ? nullptr : rz::java_string(env, msg);
    cu_rel_errmsg_1(msg);
    if (env->ExceptionCheck())
        return nullptr;
    return env->NewObject(c, m, static_cast<jint>(err->cu_error_id), id, text);
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_util_UtilApi_JNIfreeErrorData(JNIEnv *, jclass, jlong error)
{
    cu_rel_error_1(reinterpret_cast<cu_error_t *>(static_cast<intptr_t>(error)));
}

JNIEXPORT jboolean JNICALL Java_com_qor_kestiv_util_UtilApi_JNIcuRsrcsAreSame(JNIEnv *env, jclass, jintArray a,
                                                                              jintArray b)
{
    const zt_resource_handle_t x = handle(env, a), y = handle(env, b);
    return cu_rsrcs_are_same_1(&x, &y) == 1 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_com_qor_kestiv_util_UtilApi_JNIcuGetRsrcId(JNIEnv *env, jclass, jintArray a)
{
    const zt_resource_handle_t h = handle(env, a);
    return static_cast<jlong>(cu_get_resource_id_1(&h));
}

JNIEXPORT jintArray JNICALL Java_com_qor_kestiv_util_UtilApi_JNIcuGetRsrcIdExt(JNIEnv *env, jclass, jintArray a)
{
    const zt_resource_handle_t h = handle(env, a);
    return id_array(env, cu_get_resource_id_ext_1(&h));
}

JNIEXPORT jint JNICALL Java_com_qor_kestiv_util_UtilApi_JNIGetRsrcClassId(JNIEnv *env, jclass, jintArray a)
{
    const zt_resource_handle_t h = handle(env, a);
    return static_cast<jint>(static_cast<zt_int16_t>(cu_get_resource_class_id_1(&h)));
}

JNIEXPORT jstring JNICALL Java_com_qor_kestiv_util_UtilApi_JNIRsrcIdToString(JNIEnv *env, jclass, jintArray a)
{
    jint w[4];
    words(env, a, w, 4);
    const zt_resource_id_t id = {static_cast<zt_uint32_t>(w[0]), static_cast<zt_uint32_t>(w[1]),
                                 static_cast<zt_uint32_t>(w[2]), static_cast<zt_uint32_t>(w[3])};
    char text[24];
    cu_rsrc_id_to_string_1(id, text);
    return env->NewStringUTF(text); // the 64 digits are ASCII
}

// A null text reads as the empty one (every digit 0).
JNIEXPORT jintArray JNICALL Java_com_qor_kestiv_util_UtilApi_JNIRsrcIdFromString(JNIEnv *env, jclass, jstring text)
{
    Text t;
    if (!rz::utf8_dup(env, text, &t.p))
        return nullptr;
    zt_resource_id_t id;
    cu_rsrc_id_from_string_1(&id, t.p != nullptr ? t.p : "");
    return id_array(env, id);
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_util_UtilApi_JNIFreeCPointer(JNIEnv *, jclass, jlong p)
{
    free(reinterpret_cast<void *>(static_cast<intptr_t>(p)));
}

JNIEXPORT void JNICALL Java_com_qor_kestiv_util_UtilApi_JNIcleanup(JNIEnv *, jclass) {}

} // extern "C"
