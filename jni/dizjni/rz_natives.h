// What the natives of McApi share: handles and tokens out of Java longs, and the three
// ways a synchronous command's answer goes back (one response, an array of responses,
// a holder of the live C array).
#ifndef RZ_NATIVES_H
#define RZ_NATIVES_H

#include "rz_callbacks.h"
#include "rz_jni.h"

namespace rz {

// A session or command-group handle from a Java long: the value itself, or, outside the
// 32 bits of a handle, one that names no object (so the library refuses it).
inline zt_uint32_t handle_of(jlong h)
{
    return h >= 0 && h <= 0xFFFFFFFFLL ? static_cast<zt_uint32_t>(h) : 0xFFFFFF00u;
}
// A registration id likewise (0xFFFFFFFF is none the daemon gives).
inline mc_registration_id_t reg_id_of(jlong id)
{
    return id >= 0 && id <= 0xFFFFFFFFLL ? static_cast<mc_registration_id_t>(id) : 0xFFFFFFFFu;
}
inline void *token_of(jlong t) { return reinterpret_cast<void *>(static_cast<intptr_t>(t)); }

// A one-record answer: the response built, the C response freed.
template <class Rsp> jobject single(JNIEnv *env, int rc, Rsp *r, jobject (*build)(JNIEnv *, const Rsp *))
{
    if (rc != 0) {
        checkReturnCode(env, rc);
        return nullptr;
    }
    jobject o = build(env, r);
    if (r != nullptr)
        mc_free_response_1(r);
    return o;
}

// An array answer: a Java array of the class with one element per C record (an empty
// one for none), the C array freed.
template <class Rsp>
jobjectArray many(JNIEnv *env, const char *function, const char *cls, int rc, Rsp *r, zt_uint32_t n,
                  jobject (*build)(JNIEnv *, const Rsp *))
{
    if (rc != 0) {
        checkReturnCode(env, rc);
        return nullptr;
    }
    jobjectArray a = object_array(env, function, cls, r == nullptr ? 0 : n, [&](zt_uint32_t i) {
        say("building element %u of %u\n", i, n);
        return build(env, &r[i]);
    });
    if (r != nullptr)
        mc_free_response_1(r);
    return a;
}

// A holder answer: McCArrayHolder(address, count), the array kept live for the getters
// until JNIfreeResponse.
jobject holder(JNIEnv *env, const char *function, int rc, void *array, zt_uint32_t count, ArrayKind kind);

// The answer of the command's asynchronous form: null, the failure thrown.
inline jobject appended(JNIEnv *env, int rc)
{
    checkReturnCode(env, rc);
    return nullptr;
}

} // namespace rz

#endif // RZ_NATIVES_H
