// The debug switch, the reports of missing Java classes and methods, the scratch of one
// call, the exception of a failed library call, and the arrays and events that live in
// Java's hands between calls.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <unordered_map>

#include "rz_jni.h"

extern "C" {
ZT_EXPORT int debug = 0;
}

namespace rz {

void say(const char *format, ...)
{
    if (!debugging())
        return;
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    fflush(stdout);
}

namespace {

// CuException of (0, 0, text), or the fallbacks the error handler names.
void throw_cu(JNIEnv *env, const char *text)
{
    jclass c = env->FindClass(RZ_UTIL "CuException");
    if (c == nullptr) {
        env->ExceptionClear();
        if (jclass e = env->FindClass("java/lang/Exception"))
            env->ThrowNew(e, "NULL CuException class error in Error Handler");
        return;
    }
    jmethodID m = env->GetMethodID(c, "<init>", "(IJLjava/lang/String;)V");
    if (m == nullptr) {
        env->ExceptionClear();
        if (jclass e = env->FindClass("java/lang/Exception"))
            env->ThrowNew(e, "NULL constructor method id error in Error Handler");
        return;
    }
    jstring s = text != nullptr ? env->NewStringUTF(text) : nullptr;
    if (text != nullptr && s == nullptr)
        return; // OutOfMemoryError pending
    if (auto *x = static_cast<jthrowable>(env->NewObject(c, m, jint(0), jlong(0), s)))
        env->Throw(x);
}

} // namespace

void throw_cu_exception(JNIEnv *env, const char *text) { throw_cu(env, text); }

void printClassErr(JNIEnv *env, const char *function, const char *class_name)
{
    printf("JNI NULL class error occured in function %s\n", function);
    printf("The class name was   %s\n", class_name);
    printf("JNIEnv variable = %p\n", static_cast<void *>(env));
    printf("thread = %lu\n", static_cast<unsigned long>(pthread_self()));
    fflush(stdout);
    if (env->ExceptionCheck())
        env->ExceptionDescribe(); // and clears it
    throw_cu(env, "JNI null class error occurred");
}

void printMethodErr(JNIEnv *env, const char *function, const char *class_name, const char *method,
                    const char *signature)
{
    printf("JNI NULL method id error in function %s\n", function);
    printf("The class name, method name and signature was:\n");
    printf(" %s  %s  %s\n", class_name, method, signature);
    printf("JNIEnv variable = %p\n", static_cast<void *>(env));
    printf("thread = %lu\n", static_cast<unsigned long>(pthread_self()));
    fflush(stdout);
    env->ExceptionClear(); // the NoSuchMethodError: the CuException takes its place
    throw_cu(env, nullptr);
}

// The classes and method ids found so far. librezazid is bound to the class loader that
// loaded it (a native library loads into one loader), and every native and callback finds
// classes through that loader: a name gives one class for the life of the process, so
// each is looked up by name once and kept (a lookup that failed is tried again the next
// time). Keyed by the addresses of the names, which are the converters' literals.
namespace {

struct MethodKey {
    jclass cls;
    const char *name, *signature;
    bool operator==(const MethodKey &o) const { return cls == o.cls && name == o.name && signature == o.signature; }
};
struct MethodHash {
    size_t operator()(const MethodKey &k) const
    {
        return std::hash<const void *>()(k.cls) * 31 + std::hash<const void *>()(k.name) * 7 +
               std::hash<const void *>()(k.signature);
    }
};

std::mutex lookup_mu;
std::unordered_map<const char *, jclass> &classes()
{
    static auto *m = new std::unordered_map<const char *, jclass>; // global references, kept for good
    return *m;
}
std::unordered_map<MethodKey, jmethodID, MethodHash> &methods()
{
    static auto *m = new std::unordered_map<MethodKey, jmethodID, MethodHash>;
    return *m;
}

jmethodID method(JNIEnv *env, const char *function, jclass cls, const char *class_name, const char *name,
                 const char *signature, bool is_static)
{
    const MethodKey key{cls, name, signature};
    {
        std::lock_guard<std::mutex> g(lookup_mu);
        auto it = methods().find(key);
        if (it != methods().end())
            return it->second;
    }
    jmethodID m = is_static ? env->GetStaticMethodID(cls, name, signature) : env->GetMethodID(cls, name, signature);
    if (m == nullptr) {
        printMethodErr(env, function, class_name, name, signature);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(lookup_mu);
    methods().emplace(key, m);
    return m;
}

} // namespace

jclass find_class(JNIEnv *env, const char *function, const char *class_name)
{
    {
        std::lock_guard<std::mutex> g(lookup_mu);
        auto it = classes().find(class_name);
        if (it != classes().end())
            return it->second;
    }
    jclass local = env->FindClass(class_name);
    if (local == nullptr) {
        printClassErr(env, function, class_name);
        return nullptr;
    }
    auto *global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (global == nullptr)
        return nullptr; // OutOfMemoryError pending
    std::lock_guard<std::mutex> g(lookup_mu);
    auto [it, added] = classes().emplace(class_name, global);
    if (!added) // another thread was first
        env->DeleteGlobalRef(global);
    return it->second;
}

jmethodID find_method(JNIEnv *env, const char *function, jclass cls, const char *class_name, const char *name,
                      const char *signature)
{
    return method(env, function, cls, class_name, name, signature, false);
}

jmethodID find_static(JNIEnv *env, const char *function, jclass cls, const char *class_name, const char *name,
                      const char *signature)
{
    return method(env, function, cls, class_name, name, signature, true);
}

jobject construct(JNIEnv *env, const char *function, const char *class_name, const char *signature, const jvalue *args)
{
    jclass c = find_class(env, function, class_name);
    if (c == nullptr)
        return nullptr;
    jmethodID m = find_method(env, function, c, class_name, "<init>", signature);
    if (m == nullptr)
        return nullptr;
    jobject o = env->NewObjectA(c, m, args);
    return env->ExceptionCheck() ? nullptr : o;
}

// ---- Scratch ------------------------------------------------------------------

Scratch::~Scratch()
{
    for (void *p : blocks_)
        free(p);
}

void *Scratch::alloc(JNIEnv *env, size_t n)
{
    void *p = calloc(1, n == 0 ? 1 : n);
    if (p != nullptr) {
        try {
            blocks_.push_back(p);
            return p;
        } catch (const std::bad_alloc &) {
            free(p);
        }
    }
    if (jclass c = env->FindClass("java/lang/OutOfMemoryError"))
        env->ThrowNew(c, "native memory for a converted value");
    return nullptr;
}

bool Scratch::str(JNIEnv *env, jstring s, char **out)
{
    if (!utf8_dup(env, s, out))
        return false;
    if (*out == nullptr)
        return true;
    try {
        blocks_.push_back(*out);
        return true;
    } catch (const std::bad_alloc &) {
        free(*out);
        *out = nullptr;
        if (jclass c = env->FindClass("java/lang/OutOfMemoryError"))
            env->ThrowNew(c, "native memory for a converted string");
        return false;
    }
}

// ---- Errors of library calls ------------------------------------------------------

void createJavaException(JNIEnv *env, int rc, cu_error_t *err)
{
    if (err == nullptr) {
        say("In createJavaException with exception NULL\n");
        return;
    }
    const jvalue args[] = {jv_i(rc), jv_j(whole(err))};
    auto *x = static_cast<jthrowable>(construct(env, "createJavaException", RZ_DIZ "McEDiz", "(IJ)V", args));
    if (x == nullptr) {
        cu_rel_error_1(err);
        return;
    }
    env->Throw(x);
    env->DeleteLocalRef(x);
}

void checkReturnCode(JNIEnv *env, int rc)
{
    say("In checkReturnCode with return code = %d\n", rc);
    if (rc == 0 || env->ExceptionCheck())
        return;
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    if (debugging()) {
        char *msg = nullptr;
        cu_get_errmsg_1(err, &msg);
        say("Return Code Error %d\n%s\n", rc, msg != nullptr ? msg : "");
        cu_rel_errmsg_1(msg);
    }
    createJavaException(env, rc, err);
}

// ---- Live arrays and events ---------------------------------------------------------

namespace {

struct Live {
    enum What { Array, Event } what;
    int kind; // ArrayKind, or 1 for a class event
    zt_uint32_t count;
};

std::mutex live_mu;
std::unordered_map<uintptr_t, Live> &live()
{
    static auto *m = new std::unordered_map<uintptr_t, Live>; // outlives every thread's last call
    return *m;
}

void keep(const void *p, Live l)
{
    if (p == nullptr)
        return;
    std::lock_guard<std::mutex> g(live_mu);
    live()[reinterpret_cast<uintptr_t>(p)] = l; // an address reused after a free is the new record
}

} // namespace

void keep_array(const void *array, zt_uint32_t count, ArrayKind kind)
{
    keep(array, {Live::Array, static_cast<int>(kind), count});
}

bool live_array(jlong address, ArrayKind kind, zt_uint32_t *count)
{
    std::lock_guard<std::mutex> g(live_mu);
    auto it = live().find(static_cast<uintptr_t>(address));
    if (it == live().end() || it->second.what != Live::Array || it->second.kind != static_cast<int>(kind))
        return false;
    *count = it->second.count;
    return true;
}

void keep_event(const void *event, bool class_event) { keep(event, {Live::Event, class_event ? 1 : 0, 0}); }

void *take_event(jlong address, bool class_event)
{
    std::lock_guard<std::mutex> g(live_mu);
    auto it = live().find(static_cast<uintptr_t>(address));
    if (it == live().end() || it->second.what != Live::Event || it->second.kind != (class_event ? 1 : 0))
        return nullptr;
    live().erase(it);
    return pointer<void>(address);
}

void forget(jlong address)
{
    std::lock_guard<std::mutex> g(live_mu);
    live().erase(static_cast<uintptr_t>(address));
}

} // namespace rz
