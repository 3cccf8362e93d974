// What the parts of librezazid share: the debug switch, the reports of a Java class or
// method that cannot be found, local-reference frames, the per-call scratch that owns the
// C copies of Java values, and the converters between the DIZ client library's records
// and the Java objects of com/qor/kestiv/dizjni and com/qor/kestiv/util.
//
// Addresses, handles and tokens cross whole in a Java long (this host's pointers are 64
// bits). Every converter that builds Java objects runs inside a local frame of its own,
// so a callback that the library calls many times inside one JNIdispatch keeps no
// references behind. After a failure a converter returns null (or false) with a Java
// exception pending, and the caller makes no further JNI call but cleanup.
#ifndef RZ_JNI_H
#define RZ_JNI_H

#include <jni.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <mc_api.h>
#include <zt.h>

#include "rz_text.h"

extern "C" {
// The debug switch: 0 at load, 1 after McApi.JNIsetDebug. Read and written atomically.
ZT_EXPORT extern int debug;
}

namespace rz {

inline bool debugging() { return __atomic_load_n(&debug, __ATOMIC_RELAXED) != 0; }
// printf to standard output while the debug switch is on (flushed at once).
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The class names the converters use, all under these two packages.
#define RZ_DIZ "com/qor/kestiv/dizjni/"
#define RZ_UTIL "com/qor/kestiv/util/"

// Lookup failures: printed on standard output and thrown as CuException.
void printClassErr(JNIEnv *env, const char *function, const char *class_name);
void printMethodErr(JNIEnv *env, const char *function, const char *class_name, const char *method,
                    const char *signature);

// A class or method by name; null after the failure was reported. The class is a global
// reference that stays (the caller never deletes it).
jclass find_class(JNIEnv *env, const char *function, const char *class_name);
jmethodID find_method(JNIEnv *env, const char *function, jclass cls, const char *class_name, const char *method,
                      const char *signature);
jmethodID find_static(JNIEnv *env, const char *function, jclass cls, const char *class_name, const char *method,
                      const char *signature);
// A new object of the class made by the constructor of that signature; null after a
// lookup failure (reported) or a failing constructor (its exception pending).
jobject construct(JNIEnv *env, const char *function, const char *class_name, const char *signature, const jvalue *args);
// Throws a new CuException made by its constructor (IJLjava/lang/String;)V from 0, 0 and
// the text (null: no message); the fallbacks of printClassErr where it cannot be made.
void throw_cu_exception(JNIEnv *env, const char *text);

// jvalue makers for construct.
inline jvalue jv_i(int32_t v) { return jvalue{.i = v}; }
inline jvalue jv_j(int64_t v) { return jvalue{.j = v}; }
inline jvalue jv_s(int16_t v) { return jvalue{.s = v}; }
inline jvalue jv_b(int8_t v) { return jvalue{.b = v}; }
inline jvalue jv_f(float v) { return jvalue{.f = v}; }
inline jvalue jv_d(double v) { return jvalue{.d = v}; }
inline jvalue jv_l(jobject v) { return jvalue{.l = v}; }
inline int64_t whole(const void *p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }
template <class T> T *pointer(jlong v) { return reinterpret_cast<T *>(static_cast<intptr_t>(v)); }

// A local frame: every local reference made inside it goes when it ends, except the one
// handed to keep(). A frame that cannot be pushed (no memory) leaves OutOfMemoryError
// pending and ok() false.
class Frame {
public:
    Frame(JNIEnv *env, jint capacity) : env_(env), ok_(env->PushLocalFrame(capacity) == 0) {}
    ~Frame()
    {
        if (ok_)
            env_->PopLocalFrame(nullptr);
    }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    bool ok() const { return ok_; }
    // Ends the frame, keeping `result` (a reference of the frame, or null) as a new local
    // reference of the frame around it.
    jobject keep(jobject result)
    {
        ok_ = false;
        return env_->PopLocalFrame(result);
    }
    template <class T> T keep_as(T result) { return static_cast<T>(keep(result)); }

private:
    JNIEnv *env_;
    bool ok_;
};

// A local reference deleted at the end of its scope.
template <class T> class Local {
public:
    Local(JNIEnv *env, T ref) : env_(env), ref_(ref) {}
    ~Local()
    {
        if (ref_ != nullptr)
            env_->DeleteLocalRef(ref_);
    }
    Local(const Local &) = delete;
    Local &operator=(const Local &) = delete;
    T get() const { return ref_; }
    operator T() const { return ref_; }

private:
    JNIEnv *env_;
    T ref_;
};

// The C blocks made from Java values for one library call, freed when the call is over
// (the library only reads its input arguments during the call).
class Scratch {
public:
    Scratch() = default;
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    // n zeroed bytes, or null with OutOfMemoryError pending.
    void *alloc(JNIEnv *env, size_t n);
    // The UTF-8 form of a Java string (null for null); false with an exception pending.
    bool str(JNIEnv *env, jstring s, char **out);

private:
    std::vector<void *> blocks_;
};

// A Java array of n objects of the class, element i made by make(i) and its local
// reference deleted once stored; null with an exception pending on any failure (a count
// beyond a Java array's reach is a CuException "Error creating ZtDataType").
template <class Make>
jobjectArray object_array(JNIEnv *env, const char *function, const char *cls, zt_uint32_t n, Make make)
{
    if (n > 0x7FFFFFFFu) {
        throw_cu_exception(env, "Error creating ZtDataType");
        return nullptr;
    }
    jclass c = find_class(env, function, cls);
    if (c == nullptr)
        return nullptr;
    jobjectArray a = env->NewObjectArray(static_cast<jsize>(n), c, nullptr);
    if (a == nullptr)
        return nullptr;
    for (zt_uint32_t i = 0; i < n; ++i) {
        jobject e = make(i);
        if (e == nullptr && env->ExceptionCheck()) {
            env->DeleteLocalRef(a);
            return nullptr;
        }
        env->SetObjectArrayElement(a, static_cast<jsize>(i), e);
        if (e != nullptr)
            env->DeleteLocalRef(e);
    }
    return a;
}

// ---- Conversions (rz_values.cpp, rz_records.cpp) ----------------------------------

jstring createJString(JNIEnv *env, const char *s);
jobject createMcErrNum(JNIEnv *env, zt_uint32_t errnum, const char *ffdc_id, const char *message,
                       const cu_error_arg_t *args, zt_uint32_t count);
inline jobject createMcErrNum(JNIEnv *env, const mc_errnum_t &e)
{
    return createMcErrNum(env, e.mc_errnum, e.mc_ffdc_id, e.mc_error_msg, e.mc_args, e.mc_arg_count);
}
jobjectArray createMcErrorAttrArray(JNIEnv *env, const mc_error_attr_t *attrs, zt_uint32_t count);
// The words an int array has, the rest 0 (a null array: all 0). `what` names the
// conversion in the debug trace.
void createCZtRsrcHandle(JNIEnv *env, jintArray words, zt_resource_handle_t *out);
jobject createZtRsrcHandle(JNIEnv *env, const zt_resource_handle_t *h);
jobjectArray createZtRsrcHandleArray(JNIEnv *env, const zt_resource_handle_t *h, zt_uint32_t count);
jobject createZtDataType(JNIEnv *env, zt_uint32_t type, zt_value_t value);
// A value object into its C form; a null object leaves both outputs alone. False with a
// Java exception pending.
bool createCZtValueT(JNIEnv *env, jobject obj, zt_value_t *value, zt_data_type_t *type, Scratch &scratch);
zt_uint32_t getBaseType(zt_uint32_t type);
jobject createBaseValue(JNIEnv *env, zt_uint32_t type, zt_value_t value);
// Structured data from an array of ZtDataType (null for a null array); false with an
// exception pending.
bool createCZtStructuredData(JNIEnv *env, jobjectArray elements, Scratch &scratch, zt_structured_data_t **out);
jobject createZtStructuredData(JNIEnv *env, const zt_structured_data_t *sd);
bool createCMcAttributeValue(JNIEnv *env, jobject attr, mc_attribute_t *out, Scratch &scratch);
bool createCMcAttributeArray(JNIEnv *env, jobjectArray attrs, mc_attribute_t **out, zt_uint32_t *count,
                             Scratch &scratch);
jobject createJMcAttributeValue(JNIEnv *env, const mc_attribute_t *a);
jobjectArray createJMcAttributeArray(JNIEnv *env, const mc_attribute_t *a, zt_uint32_t count);
// The UTF-8 forms of a String array (null elements null pointers); a null array gives
// null and 0. False with an exception pending.
bool createCStringArray(JNIEnv *env, jobjectArray strings, zt_char_t ***out, zt_uint32_t *count, Scratch &scratch);
jobject createMcEvent(JNIEnv *env, const mc_event_2_t *e);
jobject createMcClassEvent(JNIEnv *env, const mc_class_event_t *e);
jobject createMcValidValue(JNIEnv *env, const mc_valid_value_t *v, zt_uint32_t rsp_type);
jobject createDizConstraint(JNIEnv *env, const diz_constraint_t *c);
jobject createMcControlLogEntry(JNIEnv *env, const mc_control_log_entry_t *e);

// ---- Response builders (rz_builders.cpp) -----------------------------------------

jobject createMcRegRsp(JNIEnv *env, const mc_reg_rsp_t *r);
jobject createMcQueryEventRsp(JNIEnv *env, const mc_query_event_rsp_t *r);
jobject createMcUnregRsp(JNIEnv *env, const mc_unreg_rsp_t *r);
jobject createMcEnumResourcesRsp(JNIEnv *env, const mc_enumerate_rsp_t *r);
jobject createMcQueryRsp(JNIEnv *env, const mc_query_rsp_t *r);
jobject createMcClassQueryRsp(JNIEnv *env, const mc_class_query_rsp_t *r);
jobject createMcQdefRsrcClassRsp(JNIEnv *env, const mc_qdef_rsrc_class_rsp_t *r);
jobject createMcQdefPAttrRsp(JNIEnv *env, const mc_qdef_pattr_rsp_t *r);
jobject createMcQdefDAttrRsp(JNIEnv *env, const mc_qdef_dattr_rsp_t *r);
jobject createMcQdefSbsRsp(JNIEnv *env, const mc_qdef_sbs_rsp_t *r);
jobject createMcQdefSdRsp(JNIEnv *env, const mc_qdef_sd_rsp_t *r);
jobject createMcQdefValidValsRsp(JNIEnv *env, const mc_qdef_valid_vals_rsp_t *r);
jobject createMcQdefActionsRsp(JNIEnv *env, const mc_qdef_actions_rsp_t *r);
jobject createMcQdefErrInjectRsp(JNIEnv *env, const mc_qdef_err_inject_rsp_t *r);
jobject createMcQdefRsrcDepsRsp(JNIEnv *env, const mc_qdef_rsrc_deps_rsp_t *r);
jobject createMcRsrcHndlRsp(JNIEnv *env, const mc_rsrc_hndl_rsp_t *r);
jobject createMcDefRsrcRsp(JNIEnv *env, const mc_define_rsrc_rsp_t *r);
jobject createMcUndefRsrcRsp(JNIEnv *env, const mc_undefine_rsrc_rsp_t *r);
jobject createMcClassNameRsp(JNIEnv *env, const mc_class_name_rsp_t *r);
jobject createMcIntegrityChkRsp(JNIEnv *env, const mc_integrity_chk_rsp_t *r);
jobject createMcSetRsp(JNIEnv *env, const mc_set_rsp_t *r);
jobject createMcClassSetRsp(JNIEnv *env, const mc_class_set_rsp_t *r);
jobject createMcActionRsp(JNIEnv *env, const mc_action_rsp_t *r);
jobject createMcClassActionRsp(JNIEnv *env, const mc_class_action_rsp_2_t *r);
jobject createMcConstraintRsp(JNIEnv *env, const mc_constraint_rsp_t *r);
jobject createMcControlLogRsp(JNIEnv *env, const mc_control_log_rsp_t *r);

// ---- Errors of library calls (rz_errors.cpp) --------------------------------------

// rc != 0: throws McEDiz with rc and a new reference to the calling thread's current
// error object (released by UtilApi.JNIfreeErrorData). Nothing while an exception is
// already pending: that one reaches the caller.
void checkReturnCode(JNIEnv *env, int rc);
void createJavaException(JNIEnv *env, int rc, cu_error_t *err);

// ---- Live arrays and events (rz_live.cpp) ------------------------------------------
// The response arrays handed to Java in a McCArrayHolder, with their counts, until
// JNIfreeResponse; and the events handed to notifyConsumer until they are converted.

enum class ArrayKind { Enumerate, Query, Set, Action, ClassAction };
void keep_array(const void *array, zt_uint32_t count, ArrayKind kind);
// The count of a live array of that kind at that address; false when there is none.
bool live_array(jlong address, ArrayKind kind, zt_uint32_t *count);
void keep_event(const void *event, bool class_event);
// The event at that address of that kind, no longer live; null when there is none.
void *take_event(jlong address, bool class_event);
// Forgets whatever lives at the address (JNIfreeResponse).
void forget(jlong address);

} // namespace rz

#endif // RZ_JNI_H
