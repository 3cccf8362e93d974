// The records that responses and events are made of, both ways where the natives need
// it: errors with their arguments, attribute values, string lists, events, valid
// values, constraints and control-log entries. Array strides are the records' own sizes
// on this host (mc_api.h).
#include <limits.h>
#include <string.h>

#include "rz_jni.h"

namespace rz {
namespace {

// The value object of one message argument, by its type.
jobject argument_value(JNIEnv *env, const cu_error_arg_t &a)
{
    const char *fn = "createMcErrNum";
    cu_error_arg_value_t v;
    memcpy(&v, &a.cu_arg_value, sizeof v); // the record is packed: no aligned reads of it
    switch (a.cu_arg_type) {
    case CU_ERROR_ARG_INT: {
        const jvalue args[] = {jv_i(v.cu_arg_int)};
        return construct(env, fn, "java/lang/Integer", "(I)V", args);
    }
    case CU_ERROR_ARG_LONG: {
        const jvalue args[] = {jv_j(v.cu_arg_long)};
        return construct(env, fn, "java/lang/Long", "(J)V", args);
    }
    case CU_ERROR_ARG_LONG_LONG: {
        // The two's complement bytes, most significant first: BigInteger's own form.
        jbyte b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<jbyte>(static_cast<zt_uint64_t>(v.cu_arg_long_long) >> (56 - 8 * i));
        Local<jbyteArray> bytes(env, env->NewByteArray(8));
        if (bytes == nullptr)
            return nullptr;
        env->SetByteArrayRegion(bytes, 0, 8, b);
        const jvalue args[] = {jv_l(bytes)};
        return construct(env, fn, "java/math/BigInteger", "([B)V", args);
    }
    case CU_ERROR_ARG_DOUBLE: {
        const jvalue args[] = {jv_d(v.cu_arg_double)};
        return construct(env, fn, "java/lang/Double", "(D)V", args);
    }
    case CU_ERROR_ARG_CHAR_STR: {
        if (v.cu_arg_char_str == nullptr)
            return nullptr; // no text: no value
        Local<jstring> s(env, createJString(env, v.cu_arg_char_str));
        if (s == nullptr)
            return nullptr;
        const jvalue args[] = {jv_l(s)};
        return construct(env, fn, "java/lang/String", "(Ljava/lang/String;)V", args);
    }
    case CU_ERROR_ARG_VOID_PTR: {
        const jvalue args[] = {jv_j(whole(v.cu_arg_void_ptr))};
        return construct(env, fn, RZ_UTIL "ZtPointer", "(J)V", args);
    }
    default: {
        const jvalue args[] = {jv_i(0), jv_j(0)};
        return construct(env, fn, RZ_UTIL "CuException", "(IJ)V", args);
    }
    }
}

const char kBlank[] = " ";

} // namespace

jobject createMcErrNum(JNIEnv *env, zt_uint32_t errnum, const char *ffdc_id, const char *message,
                       const cu_error_arg_t *args, zt_uint32_t count)
{
    const char *fn = "createMcErrNum";
    say("In create McErrNum with errnum = %u\n", errnum);
    if (errnum != 0)
        say("%s\n", message != nullptr ? message : "");
    Frame frame(env, 16);
    if (!frame.ok())
        return nullptr;
    jobjectArray a = nullptr;
    if (count != 0 && args != nullptr) {
        a = object_array(env, fn, RZ_UTIL "CuErrorArg", count, [&](zt_uint32_t i) -> jobject {
            Local<jobject> value(env, argument_value(env, args[i]));
            if (value == nullptr && env->ExceptionCheck())
                return nullptr;
            const jvalue cargs[] = {jv_i(static_cast<jint>(args[i].cu_arg_type)), jv_l(value)};
            return construct(env, fn, RZ_UTIL "CuErrorArg", "(ILjava/lang/Object;)V", cargs);
        });
        if (a == nullptr)
            return nullptr;
    }
    jstring id = createJString(env, ffdc_id);
    if (id == nullptr && env->ExceptionCheck())
        return nullptr;
    jstring msg = createJString(env, message);
    if (msg == nullptr && env->ExceptionCheck())
        return nullptr;
    const jvalue cargs[] = {jv_i(static_cast<jint>(errnum)), jv_l(id), jv_l(msg), jv_l(a)};
    return frame.keep(construct(env, fn, RZ_DIZ "McErrNum",
                                "(ILjava/lang/String;Ljava/lang/String;[L" RZ_UTIL "CuErrorArg;)V", cargs));
}

jobjectArray createMcErrorAttrArray(JNIEnv *env, const mc_error_attr_t *attrs, zt_uint32_t count)
{
    if (attrs == nullptr || count == 0)
        return nullptr;
    const char *fn = "createMcErrorAttrArray";
    return object_array(env, fn, RZ_DIZ "McErrorAttr", count, [&](zt_uint32_t i) -> jobject {
        Local<jobject> e(env, createMcErrNum(env, attrs[i].mc_error));
        if (e == nullptr)
            return nullptr;
        Local<jstring> name(env, createJString(env, attrs[i].mc_at_name));
        if (name == nullptr && env->ExceptionCheck())
            return nullptr;
        const jvalue args[] = {jv_l(e), jv_l(name)};
        return construct(env, fn, RZ_DIZ "McErrorAttr", "(L" RZ_DIZ "McErrNum;Ljava/lang/String;)V", args);
    });
}

// ---- Attribute values ---------------------------------------------------------------

bool createCMcAttributeValue(JNIEnv *env, jobject attr, mc_attribute_t *out, Scratch &scratch)
{
    if (attr == nullptr)
        return true;
    const char *fn = "createCMcAttributeValue", *cls_name = RZ_DIZ "McAttribute";
    jclass cls = find_class(env, fn, cls_name);
    if (cls == nullptr)
        return false;
    jmethodID get_type = find_method(env, fn, cls, cls_name, "getType", "()I");
    jmethodID get_name = get_type ? find_method(env, fn, cls, cls_name, "getName", "()Ljava/lang/String;") : nullptr;
    jmethodID get_id = get_name ? find_method(env, fn, cls, cls_name, "getId", "()I") : nullptr;
    jmethodID get_value =
        get_id ? find_method(env, fn, cls, cls_name, "getValue", "()L" RZ_UTIL "ZtDataType;") : nullptr;
    if (get_value == nullptr)
        return false;
    const jint type = env->CallIntMethod(attr, get_type);
    if (env->ExceptionCheck())
        return false;
    Local<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(attr, get_name)));
    if (env->ExceptionCheck())
        return false;
    char *cname = nullptr;
    if (!scratch.str(env, name, &cname))
        return false;
    const jint id = env->CallIntMethod(attr, get_id);
    if (env->ExceptionCheck())
        return false;
    Local<jobject> value(env, env->CallObjectMethod(attr, get_value));
    if (env->ExceptionCheck())
        return false;
    // The record keeps the attribute's type, a code of the table (anything else is no
    // type a record can hold); a value of another type would be read as that type (a
    // number as a pointer).
    if (type < ZT_UNKNOWN || type > ZT_DATA_TYPE_MAX) {
        throw_cu_exception(env, "Error creating zt_data_type");
        return false;
    }
    zt_value_t v;
    v.val_uint64 = 0;
    zt_data_type_t vtype = static_cast<zt_data_type_t>(type);
    if (!createCZtValueT(env, value, &v, &vtype, scratch))
        return false;
    if (vtype != static_cast<zt_data_type_t>(type)) {
        throw_cu_exception(env, "Error creating zt_data_type");
        return false;
    }
    out->mc_at_name = cname != nullptr ? cname : const_cast<zt_char_t *>(kBlank);
    out->mc_at_id = id;
    out->mc_at_dtype = static_cast<zt_data_type_t>(type);
    out->mc_at_value = v;
    return true;
}

bool createCMcAttributeArray(JNIEnv *env, jobjectArray attrs, mc_attribute_t **out, zt_uint32_t *count,
                             Scratch &scratch)
{
    if (attrs == nullptr) {
        *count = 0;
        return true;
    }
    const jsize n = env->GetArrayLength(attrs);
    auto *a = static_cast<mc_attribute_t *>(scratch.alloc(env, sizeof(mc_attribute_t) * static_cast<size_t>(n)));
    if (a == nullptr)
        return false;
    for (jsize i = 0; i < n; ++i) {
        Local<jobject> e(env, env->GetObjectArrayElement(attrs, i));
        if (!createCMcAttributeValue(env, e, &a[i], scratch))
            return false;
    }
    *out = a;
    *count = static_cast<zt_uint32_t>(n);
    return true;
}

jobject createJMcAttributeValue(JNIEnv *env, const mc_attribute_t *a)
{
    if (a == nullptr)
        return nullptr;
    Frame frame(env, 8);
    if (!frame.ok())
        return nullptr;
    jstring name = createJString(env, a->mc_at_name);
    if (name == nullptr && env->ExceptionCheck())
        return nullptr;
    jobject value = createZtDataType(env, a->mc_at_dtype, a->mc_at_value);
    if (value == nullptr && env->ExceptionCheck())
        return nullptr;
    const jvalue args[] = {jv_l(name), jv_i(a->mc_at_id), jv_l(value)};
    return frame.keep(construct(env, "createJMcAttributeValue", RZ_DIZ "McAttribute",
                                "(Ljava/lang/String;IL" RZ_UTIL "ZtDataType;)V", args));
}

jobjectArray createJMcAttributeArray(JNIEnv *env, const mc_attribute_t *a, zt_uint32_t count)
{
    if (a == nullptr || count == 0)
        return nullptr;
    return object_array(env, "createJMcAttributeArray", RZ_DIZ "McAttribute", count,
                        [&](zt_uint32_t i) { return createJMcAttributeValue(env, &a[i]); });
}

// ---- String lists -------------------------------------------------------------------

bool createCStringArray(JNIEnv *env, jobjectArray strings, zt_char_t ***out, zt_uint32_t *count, Scratch &scratch)
{
    *out = nullptr;
    *count = 0;
    if (strings == nullptr)
        return true;
    const jsize n = env->GetArrayLength(strings);
    say("number of strings = %u\n", static_cast<unsigned>(n));
    auto **a = static_cast<zt_char_t **>(scratch.alloc(env, sizeof(zt_char_t *) * static_cast<size_t>(n)));
    if (a == nullptr)
        return false;
    for (jsize i = 0; i < n; ++i) {
        Local<jstring> s(env, static_cast<jstring>(env->GetObjectArrayElement(strings, i)));
        if (!scratch.str(env, s, &a[i]))
            return false;
        say("string[%d]=%s\n", static_cast<int>(i), a[i] != nullptr ? a[i] : "(null)");
    }
    *out = a;
    *count = static_cast<zt_uint32_t>(n);
    return true;
}

// ---- Events -------------------------------------------------------------------------

jobject createMcEvent(JNIEnv *env, const mc_event_2_t *e)
{
    if (e == nullptr)
        return nullptr;
    Frame frame(env, 16);
    if (!frame.ok())
        return nullptr;
    jobject err = createMcErrNum(env, e->mc_error);
    if (err == nullptr)
        return nullptr;
    jobject h = createZtRsrcHandle(env, &e->mc_rsrc_hndl);
    if (h == nullptr)
        return nullptr;
    jobjectArray attrs = createJMcAttributeArray(env, e->mc_attrs, e->mc_attr_count);
    if (attrs == nullptr && env->ExceptionCheck())
        return nullptr;
    jstring node = createJString(env, e->mc_node_name);
    if (node == nullptr && env->ExceptionCheck())
        return nullptr;
    const jvalue args[] = {jv_l(err),
                           jv_i(static_cast<jint>(e->mc_event_flags)),
                           jv_i(static_cast<jint>(e->mc_timestamp.tv_sec)),
                           jv_j(e->mc_timestamp.tv_usec),
                           jv_l(h),
                           jv_l(attrs),
                           jv_i(static_cast<jint>(e->mc_attr_count)),
                           jv_l(node)};
    return frame.keep(construct(
        env, "createMcEvent", RZ_DIZ "McEvent",
        "(L" RZ_DIZ "McErrNum;IIJL" RZ_UTIL "ZtRsrcHandle;[L" RZ_DIZ "McAttribute;ILjava/lang/String;)V", args));
}

jobject createMcClassEvent(JNIEnv *env, const mc_class_event_t *e)
{
    if (e == nullptr)
        return nullptr;
    Frame frame(env, 16);
    if (!frame.ok())
        return nullptr;
    jobject err = createMcErrNum(env, e->mc_error);
    if (err == nullptr)
        return nullptr;
    jstring cls = createJString(env, e->mc_class_name);
    if (cls == nullptr && env->ExceptionCheck())
        return nullptr;
    jobjectArray attrs = createJMcAttributeArray(env, e->mc_attrs, e->mc_attr_count);
    if (attrs == nullptr && env->ExceptionCheck())
        return nullptr;
    const jvalue args[] = {jv_l(err),
                           jv_i(static_cast<jint>(e->mc_event_flags)),
                           jv_i(static_cast<jint>(e->mc_timestamp.tv_sec)),
                           jv_j(e->mc_timestamp.tv_usec),
                           jv_l(cls),
                           jv_l(attrs),
                           jv_i(static_cast<jint>(e->mc_attr_count))};
    return frame.keep(construct(env, "createMcClassEvent", RZ_DIZ "McClassEvent",
                                "(L" RZ_DIZ "McErrNum;IIJLjava/lang/String;[L" RZ_DIZ "McAttribute;I)V", args));
}

// ---- Valid values, constraints, control-log entries ---------------------------------

jobject createMcValidValue(JNIEnv *env, const mc_valid_value_t *v, zt_uint32_t rsp_type)
{
    if (v == nullptr)
        return nullptr;
    Frame frame(env, 8);
    if (!frame.ok())
        return nullptr;
    const zt_uint32_t type = rsp_type == ZT_SD_PTR || rsp_type == ZT_SD_PTR_ARRAY
                                 ? static_cast<zt_uint32_t>(v->mc_sd_element_data_type)
                                 : rsp_type;
    jobject low = createBaseValue(env, type, v->mc_low_value);
    if (low == nullptr && env->ExceptionCheck())
        return nullptr;
    jobject high = createBaseValue(env, type, v->mc_high_value);
    if (high == nullptr && env->ExceptionCheck())
        return nullptr;
    jstring label = createJString(env, v->mc_label);
    if (label == nullptr && env->ExceptionCheck())
        return nullptr;
    const jvalue args[] = {jv_l(low), jv_l(high), jv_l(label), jv_i(static_cast<jint>(v->mc_sd_element_index)),
                           jv_i(static_cast<jint>(v->mc_sd_element_data_type))};
    return frame.keep(construct(env, "createMcValidValue", RZ_DIZ "McValidValue",
                                "(L" RZ_UTIL "ZtDataType;L" RZ_UTIL "ZtDataType;Ljava/lang/String;II)V", args));
}

jobject createDizConstraint(JNIEnv *env, const diz_constraint_t *c)
{
    if (c == nullptr)
        return nullptr;
    Frame frame(env, 8);
    if (!frame.ok())
        return nullptr;
    jobject h = createZtRsrcHandle(env, &c->constraint_handle);
    jobject cur = h != nullptr ? createZtRsrcHandle(env, &c->cur_resource) : nullptr;
    if (cur == nullptr)
        return nullptr;
    jobjectArray sup = createZtRsrcHandleArray(env, c->sup_rsrc_list, c->sup_rsrc_count);
    if (sup == nullptr && env->ExceptionCheck())
        return nullptr;
    const jvalue args[] = {jv_i(c->constraint_id),
                           jv_l(h),
                           jv_i(static_cast<jint>(c->type)),
                           jv_l(cur),
                           jv_i(static_cast<jint>(c->equ_policy)),
                           jv_i(static_cast<jint>(c->equ_modifiers)),
                           jv_l(sup)};
    return frame.keep(construct(env, "createDizCobstraint", RZ_DIZ "DizConstraint",
                                "(IL" RZ_UTIL "ZtRsrcHandle;IL" RZ_UTIL "ZtRsrcHandle;II[L" RZ_UTIL "ZtRsrcHandle;)V",
                                args));
}

jobject createMcControlLogEntry(JNIEnv *env, const mc_control_log_entry_t *e)
{
    if (e == nullptr)
        return nullptr;
    Frame frame(env, 8);
    if (!frame.ok())
        return nullptr;
    jobject err = createMcErrNum(env, e->mc_log_error);
    if (err == nullptr)
        return nullptr;
    const jvalue args[] = {jv_l(err), jv_i(static_cast<jint>(e->mc_log_entry_type)), jv_j(e->mc_log_timestamp)};
    return frame.keep(
        construct(env, "createMcControlLogEntry", RZ_DIZ "McControlLogEntry", "(L" RZ_DIZ "McErrNum;IJ)V", args));
}

} // namespace rz
