// Typed values both ways: a zt_value_t with its type code and the value object of that
// code (the ZtDataType family), structured data, structured byte strings and the arrays.
// Java to C, every block is the scratch's, freed after the library call; a value object
// must be of its code's class and an array's elements of its element type, so that no
// number is ever taken for a pointer. C to Java, a structured byte string's every field
// length is checked against the record before its bytes are read.
#include <limits.h>
#include <string.h>

#include "rz_jni.h"

namespace rz {
namespace {

const char *const kTypeName[ZT_DATA_TYPE_COUNT] = {"ZT_UNKNOWN",
                                                   "ZT_NONE",
                                                   "ZT_INT32",
                                                   "ZT_UINT32",
                                                   "ZT_INT64",
                                                   "ZT_UINT64",
                                                   "ZT_FLOAT32",
                                                   "ZT_FLOAT64",
                                                   "ZT_CHAR_PTR",
                                                   "ZT_BINARY_PTR",
                                                   "ZT_RSRC_HANDLE_PTR",
                                                   "ZT_SD_PTR",
                                                   "ZT_SBS_PTR",
                                                   "ZT_INT32_ARRAY",
                                                   "ZT_UINT32_ARRAY",
                                                   "ZT_INT64_ARRAY",
                                                   "ZT_UINT64_ARRAY",
                                                   "ZT_FLOAT32_ARRAY",
                                                   "ZT_FLOAT64_ARRAY",
                                                   "ZT_CHAR_PTR_ARRAY",
                                                   "ZT_BINARY_PTR_ARRAY",
                                                   "ZT_RSRC_HANDLE_PTR_ARRAY",
                                                   "ZT_SD_PTR_ARRAY"};

// The class of each code, and for Java to C the method and its signature.
struct Row {
    const char *cls, *ctor, *getter, *getter_sig;
};
const Row kRows[ZT_DATA_TYPE_COUNT] = {
    {nullptr, nullptr, nullptr, nullptr},
    {RZ_UTIL "ZtNone", "()V", nullptr, nullptr},
    {RZ_UTIL "ZtInt32", "(I)V", "getData", "()I"},
    {RZ_UTIL "ZtUint32", "(I)V", "getJniData", "()I"},
    {RZ_UTIL "ZtInt64", "(J)V", "getData", "()J"},
    {RZ_UTIL "ZtUint64", "(J)V", "getJniData", "()J"},
    {RZ_UTIL "ZtFloat32", "(F)V", "getData", "()F"},
    {RZ_UTIL "ZtFloat64", "(D)V", "getData", "()D"},
    {RZ_UTIL "ZtString", "(Ljava/lang/String;)V", "getData", "()Ljava/lang/String;"},
    {RZ_UTIL "ZtBinary", "([B)V", "getData", "()[B"},
    {RZ_UTIL "ZtRsrcHandle", "(IIIII)V", "getData", "()[I"},
    {RZ_UTIL "ZtStructuredData", "([L" RZ_UTIL "ZtDataType;)V", "getData", "()[L" RZ_UTIL "ZtDataType;"},
    {RZ_UTIL "ZtStructuredByteString", "([L" RZ_UTIL "ZtSbsField;)V", nullptr, nullptr},
    {RZ_UTIL "ZtInt32Array", "([I)V", "getJniData", "()[I"},
    {RZ_UTIL "ZtUint32Array", "([I)V", "getJniData", "()[I"},
    {RZ_UTIL "ZtInt64Array", "([J)V", "getJniData", "()[J"},
    {RZ_UTIL "ZtUint64Array", "([J)V", "getJniData", "()[J"},
    {RZ_UTIL "ZtFloat32Array", "([F)V", "getJniData", "()[F"},
    {RZ_UTIL "ZtFloat64Array", "([D)V", "getJniData", "()[D"},
    {RZ_UTIL "ZtArray", "(I[L" RZ_UTIL "ZtDataType;)V", "getData", "()[L" RZ_UTIL "ZtDataType;"},
    {RZ_UTIL "ZtArray", "(I[L" RZ_UTIL "ZtDataType;)V", "getData", "()[L" RZ_UTIL "ZtDataType;"},
    {RZ_UTIL "ZtArray", "(I[L" RZ_UTIL "ZtDataType;)V", "getData", "()[L" RZ_UTIL "ZtDataType;"},
    {RZ_UTIL "ZtArray", "(I[L" RZ_UTIL "ZtDataType;)V", "getData", "()[L" RZ_UTIL "ZtDataType;"},
};

const char kToJava[] = "createZtDataType";
const char kToC[] = "createCZtValueT";

jobject fail_to_java(JNIEnv *env)
{
    throw_cu_exception(env, "Error creating ZtDataType");
    return nullptr;
}
bool fail_to_c(JNIEnv *env)
{
    throw_cu_exception(env, "Error creating zt_data_type");
    return false;
}

jobject sbs_to_java(JNIEnv *env, const zt_sbs_t *b)
{
    const zt_int32_t total = b->length;
    if (total < 0)
        return fail_to_java(env);
    // The fields, each checked to lie inside the record.
    struct Field {
        zt_int16_t length;
        zt_int8_t type, sn;
        const zt_uint8_t *data;
    };
    std::vector<Field> fields;
    const zt_uint8_t *p = b->fields;
    for (zt_int32_t at = 0; at < total;) {
        if (total - at < 4)
            return fail_to_java(env);
        Field f;
        memcpy(&f.length, p + at, 2);
        f.type = static_cast<zt_int8_t>(p[at + 2]);
        f.sn = static_cast<zt_int8_t>(p[at + 3]);
        if (f.length < 0 || f.length > total - at - 4)
            return fail_to_java(env);
        f.data = p + at + 4;
        fields.push_back(f);
        at += 4 + f.length;
    }
    jobjectArray a = object_array(
        env, kToJava, RZ_UTIL "ZtSbsField", static_cast<zt_uint32_t>(fields.size()), [&](zt_uint32_t i) -> jobject {
            const Field &f = fields[i];
            Local<jbyteArray> bytes(env, env->NewByteArray(f.length));
            if (bytes == nullptr)
                return nullptr;
            env->SetByteArrayRegion(bytes, 0, f.length, reinterpret_cast<const jbyte *>(f.data));
            const jvalue args[] = {jv_i(f.length), jv_i(f.type), jv_i(f.sn), jv_l(bytes)};
            return construct(env, kToJava, RZ_UTIL "ZtSbsField", "(III[B)V", args);
        });
    if (a == nullptr)
        return nullptr;
    const jvalue args[] = {jv_l(a)};
    return construct(env, kToJava, kRows[ZT_SBS_PTR].cls, kRows[ZT_SBS_PTR].ctor, args);
}

// A numeric array from its 8-byte slots.
jobject numeric_to_java(JNIEnv *env, zt_uint32_t type, const zt_array_t *arr)
{
    const zt_uint32_t n = arr->element_count;
    if (n > static_cast<zt_uint32_t>(INT_MAX))
        return fail_to_java(env);
    const jsize len = static_cast<jsize>(n);
    jarray a = nullptr;
    switch (type) {
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY: {
        std::vector<jint> v(n);
        for (zt_uint32_t i = 0; i < n; ++i)
            v[i] = arr->elements[i].val_int32;
        jintArray x = env->NewIntArray(len);
        if (x != nullptr)
            env->SetIntArrayRegion(x, 0, len, v.data());
        a = x;
        break;
    }
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY: {
        std::vector<jlong> v(n);
        for (zt_uint32_t i = 0; i < n; ++i)
            v[i] = arr->elements[i].val_int64;
        jlongArray x = env->NewLongArray(len);
        if (x != nullptr)
            env->SetLongArrayRegion(x, 0, len, v.data());
        a = x;
        break;
    }
    case ZT_FLOAT32_ARRAY: {
        std::vector<jfloat> v(n);
        for (zt_uint32_t i = 0; i < n; ++i)
            v[i] = arr->elements[i].val_float32;
        jfloatArray x = env->NewFloatArray(len);
        if (x != nullptr)
            env->SetFloatArrayRegion(x, 0, len, v.data());
        a = x;
        break;
    }
    default: {
        std::vector<jdouble> v(n);
        for (zt_uint32_t i = 0; i < n; ++i)
            v[i] = arr->elements[i].val_float64;
        jdoubleArray x = env->NewDoubleArray(len);
        if (x != nullptr)
            env->SetDoubleArrayRegion(x, 0, len, v.data());
        a = x;
        break;
    }
    }
    if (a == nullptr)
        return nullptr;
    const jvalue args[] = {jv_l(a)};
    return construct(env, kToJava, kRows[type].cls, kRows[type].ctor, args);
}

} // namespace

jstring createJString(JNIEnv *env, const char *s) { return java_string(env, s); }

// ---- Resource handles -------------------------------------------------------------

void createCZtRsrcHandle(JNIEnv *env, jintArray words, zt_resource_handle_t *out)
{
    if (words == nullptr)
        return;
    jint w[5] = {};
    const jsize n = env->GetArrayLength(words);
    env->GetIntArrayRegion(words, 0, n < 5 ? n : 5, w);
    out->header = static_cast<zt_uint32_t>(w[0]);
    out->id.id1 = static_cast<zt_uint32_t>(w[1]);
    out->id.id2 = static_cast<zt_uint32_t>(w[2]);
    out->id.id3 = static_cast<zt_uint32_t>(w[3]);
    out->id.id4 = static_cast<zt_uint32_t>(w[4]);
    say("resource handle  = %d,%d,%d,%d,%d\n", w[0], w[1], w[2], w[3], w[4]);
}

jobject createZtRsrcHandle(JNIEnv *env, const zt_resource_handle_t *h)
{
    if (h == nullptr)
        return nullptr;
    const jvalue args[] = {jv_i(static_cast<jint>(h->header)), jv_i(static_cast<jint>(h->id.id1)),
                           jv_i(static_cast<jint>(h->id.id2)), jv_i(static_cast<jint>(h->id.id3)),
                           jv_i(static_cast<jint>(h->id.id4))};
    return construct(env, "createZtRsrcHandle", RZ_UTIL "ZtRsrcHandle", "(IIIII)V", args);
}

jobjectArray createZtRsrcHandleArray(JNIEnv *env, const zt_resource_handle_t *h, zt_uint32_t count)
{
    if (h == nullptr || count == 0)
        return nullptr;
    return object_array(env, "createZtRsrcHandleArray", RZ_UTIL "ZtRsrcHandle", count,
                        [&](zt_uint32_t i) { return createZtRsrcHandle(env, &h[i]); });
}

// ---- C to Java ----------------------------------------------------------------------

jobject createZtDataType(JNIEnv *env, zt_uint32_t type, zt_value_t v)
{
    say("In createZtDataType with type = %u\n", type);
    if (type == ZT_UNKNOWN || type > ZT_DATA_TYPE_MAX)
        return fail_to_java(env);
    say(" In createZtDataType with type = %s\n", kTypeName[type]);
    if (type >= ZT_CHAR_PTR && v.ptr_char == nullptr)
        return nullptr;
    Frame frame(env, 16);
    if (!frame.ok())
        return nullptr;
    const Row &row = kRows[type];
    jobject r = nullptr;
    jvalue args[2];
    switch (type) {
    case ZT_NONE:
        r = construct(env, kToJava, row.cls, row.ctor, nullptr);
        break;
    case ZT_INT32:
    case ZT_UINT32:
        args[0] = jv_i(v.val_int32);
        say("value = %d\n", v.val_int32);
        r = construct(env, kToJava, row.cls, row.ctor, args);
        break;
    case ZT_INT64:
    case ZT_UINT64:
        args[0] = jv_j(v.val_int64);
        say("value = %lld\n", static_cast<long long>(v.val_int64));
        r = construct(env, kToJava, row.cls, row.ctor, args);
        break;
    case ZT_FLOAT32:
        args[0] = jv_f(v.val_float32);
        r = construct(env, kToJava, row.cls, row.ctor, args);
        break;
    case ZT_FLOAT64:
        args[0] = jv_d(v.val_float64);
        r = construct(env, kToJava, row.cls, row.ctor, args);
        break;
    case ZT_CHAR_PTR: {
        say("value = %s\n", v.ptr_char);
        jstring s = createJString(env, v.ptr_char);
        if (s == nullptr)
            return nullptr;
        args[0] = jv_l(s);
        r = construct(env, kToJava, row.cls, row.ctor, args);
        break;
    }
    case ZT_BINARY_PTR: {
        const zt_uint32_t n = v.ptr_binary->length;
        if (n > static_cast<zt_uint32_t>(INT_MAX))
            return fail_to_java(env);
        jbyteArray b = env->NewByteArray(static_cast<jsize>(n));
        if (b == nullptr)
            return nullptr;
        env->SetByteArrayRegion(b, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte *>(v.ptr_binary->data));
        args[0] = jv_l(b);
        r = construct(env, kToJava, row.cls, row.ctor, args);
        break;
    }
    case ZT_RSRC_HANDLE_PTR:
        r = createZtRsrcHandle(env, v.ptr_rsrc_handle);
        break;
    case ZT_SD_PTR: {
        const zt_structured_data_t *sd = v.ptr_sd;
        jobjectArray a = object_array(env, kToJava, RZ_UTIL "ZtDataType", sd->element_count, [&](zt_uint32_t i) {
            return createZtDataType(env, sd->elements[i].data_type, sd->elements[i].value);
        });
        if (a == nullptr)
            return nullptr;
        args[0] = jv_l(a);
        r = construct(env, kToJava, row.cls, row.ctor, args);
        break;
    }
    case ZT_SBS_PTR:
        r = sbs_to_java(env, v.ptr_sbs);
        break;
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY:
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY:
    case ZT_FLOAT32_ARRAY:
    case ZT_FLOAT64_ARRAY:
        r = numeric_to_java(env, type, v.ptr_array);
        break;
    default: { // the pointer arrays
        const zt_uint32_t base = getBaseType(type);
        const zt_array_t *arr = v.ptr_array;
        jobjectArray a = object_array(env, kToJava, kRows[base].cls, arr->element_count,
                                      [&](zt_uint32_t i) { return createZtDataType(env, base, arr->elements[i]); });
        if (a == nullptr)
            return nullptr;
        args[0] = jv_i(static_cast<jint>(type));
        args[1] = jv_l(a);
        r = construct(env, kToJava, row.cls, row.ctor, args);
        break;
    }
    }
    say("Leaving createZtDataType\n");
    return frame.keep(r);
}

zt_uint32_t getBaseType(zt_uint32_t type)
{
    return type >= ZT_INT32_ARRAY && type <= ZT_SD_PTR_ARRAY ? type - 11 : type;
}

jobject createBaseValue(JNIEnv *env, zt_uint32_t type, zt_value_t value)
{
    if (type >= ZT_NONE && type <= ZT_CHAR_PTR)
        return createZtDataType(env, type, value);
    if (type >= ZT_INT32_ARRAY && type <= ZT_SD_PTR_ARRAY)
        return createZtDataType(env, getBaseType(type), value);
    return nullptr;
}

jobject createZtStructuredData(JNIEnv *env, const zt_structured_data_t *sd)
{
    if (sd == nullptr || sd->element_count == 0)
        return nullptr;
    zt_value_t v;
    v.ptr_sd = const_cast<zt_structured_data_t *>(sd);
    return createZtDataType(env, ZT_SD_PTR, v);
}

// ---- Java to C ----------------------------------------------------------------------

namespace {

bool sbs_to_c(JNIEnv *env, jobject obj, jclass cls, zt_value_t *value, Scratch &scratch)
{
    const char *c = kRows[ZT_SBS_PTR].cls;
    jmethodID count_m = find_method(env, kToC, cls, c, "getArrayLength", "()I");
    jmethodID total_m = count_m ? find_method(env, kToC, cls, c, "getTotalFieldLength", "()I") : nullptr;
    jmethodID len_m = total_m ? find_method(env, kToC, cls, c, "getFieldLength", "(I)I") : nullptr;
    jmethodID type_m = len_m ? find_method(env, kToC, cls, c, "getFieldDataType", "(I)I") : nullptr;
    jmethodID sn_m = type_m ? find_method(env, kToC, cls, c, "getFieldSerialNumber", "(I)I") : nullptr;
    jmethodID data_m = sn_m ? find_method(env, kToC, cls, c, "getData", "(I)[B") : nullptr;
    if (data_m == nullptr)
        return false;
    const jint count = env->CallIntMethod(obj, count_m);
    const jint total = env->ExceptionCheck() ? -1 : env->CallIntMethod(obj, total_m);
    if (env->ExceptionCheck())
        return false;
    if (count < 0 || total < 0 || total > INT_MAX - 8)
        return fail_to_c(env);
    auto *b = static_cast<zt_sbs_t *>(scratch.alloc(env, 4 + static_cast<size_t>(total)));
    if (b == nullptr)
        return false;
    b->length = total;
    jint at = 0;
    for (jint i = 0; i < count; ++i) {
        const jint len = env->CallIntMethod(obj, len_m, i);
        const jint type = env->ExceptionCheck() ? 0 : env->CallIntMethod(obj, type_m, i);
        const jint sn = env->ExceptionCheck() ? 0 : env->CallIntMethod(obj, sn_m, i);
        if (env->ExceptionCheck())
            return false;
        Local<jbyteArray> data(env, static_cast<jbyteArray>(env->CallObjectMethod(obj, data_m, i)));
        if (env->ExceptionCheck())
            return false;
        // The field must fit the length word and the record: its own length in 16 bits,
        // its bytes as many as it says, and the whole inside the total.
        const jsize have = data == nullptr ? 0 : env->GetArrayLength(data);
        if (len < 0 || len > 0x7FFF || have != len || len > total - at - 4 || total - at < 4)
            return fail_to_c(env);
        const zt_int16_t l16 = static_cast<zt_int16_t>(len);
        memcpy(b->fields + at, &l16, 2);
        b->fields[at + 2] = static_cast<zt_uint8_t>(type);
        b->fields[at + 3] = static_cast<zt_uint8_t>(sn);
        if (len > 0)
            env->GetByteArrayRegion(data, 0, len, reinterpret_cast<jbyte *>(b->fields + at + 4));
        at += 4 + len;
    }
    if (at != total)
        return fail_to_c(env);
    value->ptr_sbs = b;
    return true;
}

// The elements of a Java array into 8-byte slots of a new zt_array_t.
template <class J, class Get> zt_array_t *numeric_block(JNIEnv *env, jarray a, Scratch &scratch, Get get)
{
    const jsize n = env->GetArrayLength(a);
    auto *arr = static_cast<zt_array_t *>(scratch.alloc(env, 8 + 8 * static_cast<size_t>(n)));
    if (arr == nullptr)
        return nullptr;
    arr->element_count = static_cast<zt_uint32_t>(n);
    std::vector<J> v(static_cast<size_t>(n));
    if (n > 0)
        get(v.data(), n);
    for (jsize i = 0; i < n; ++i)
        memcpy(&arr->elements[i], &v[static_cast<size_t>(i)], sizeof(J));
    return arr;
}

// A numeric array's elements (the object getJniData gave, not null) into 8-byte slots.
bool numeric_to_c(JNIEnv *env, jarray a, zt_uint32_t type, zt_value_t *value, Scratch &scratch)
{
    zt_array_t *arr = nullptr;
    switch (type) {
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY:
        arr = numeric_block<jint>(
            env, a, scratch, [&](jint *p, jsize n) { env->GetIntArrayRegion(static_cast<jintArray>(a), 0, n, p); });
        break;
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY:
        arr = numeric_block<jlong>(
            env, a, scratch, [&](jlong *p, jsize n) { env->GetLongArrayRegion(static_cast<jlongArray>(a), 0, n, p); });
        break;
    case ZT_FLOAT32_ARRAY:
        arr = numeric_block<jfloat>(env, a, scratch, [&](jfloat *p, jsize n) {
            env->GetFloatArrayRegion(static_cast<jfloatArray>(a), 0, n, p);
        });
        break;
    default:
        arr = numeric_block<jdouble>(env, a, scratch, [&](jdouble *p, jsize n) {
            env->GetDoubleArrayRegion(static_cast<jdoubleArray>(a), 0, n, p);
        });
        break;
    }
    value->ptr_array = arr;
    return arr != nullptr;
}

// A pointer array's elements (ZtArray.getData's array, not null), each of the array's
// element type, into their slots.
bool pointers_to_c(JNIEnv *env, jobjectArray e, zt_uint32_t type, zt_value_t *value, Scratch &scratch)
{
    const jsize n = env->GetArrayLength(e);
    auto *arr = static_cast<zt_array_t *>(scratch.alloc(env, 8 + 8 * static_cast<size_t>(n)));
    if (arr == nullptr)
        return false;
    arr->element_count = static_cast<zt_uint32_t>(n);
    const zt_uint32_t base = getBaseType(type);
    for (jsize i = 0; i < n; ++i) {
        Local<jobject> x(env, env->GetObjectArrayElement(e, i));
        zt_data_type_t t = static_cast<zt_data_type_t>(base);
        if (!createCZtValueT(env, x, &arr->elements[i], &t, scratch))
            return false;
        if (t != static_cast<zt_data_type_t>(base))
            return fail_to_c(env);
    }
    value->ptr_array = arr;
    return true;
}

} // namespace

bool createCZtValueT(JNIEnv *env, jobject obj, zt_value_t *value, zt_data_type_t *type, Scratch &scratch)
{
    if (obj == nullptr)
        return true;
    jint code;
    {
        jclass base = find_class(env, kToC, RZ_UTIL "ZtDataType");
        if (base == nullptr)
            return false;
        jmethodID m = find_method(env, kToC, base, RZ_UTIL "ZtDataType", "getType", "()I");
        if (m == nullptr)
            return false;
        code = env->CallIntMethod(obj, m);
        if (env->ExceptionCheck())
            return false;
    }
    if (code <= ZT_UNKNOWN || code > ZT_DATA_TYPE_MAX)
        return fail_to_c(env);
    *type = static_cast<zt_data_type_t>(code);
    const Row &row = kRows[code];
    jclass cls = find_class(env, kToC, row.cls);
    if (cls == nullptr)
        return false;
    if (!env->IsInstanceOf(obj, cls)) // a type code that is not its class's
        return fail_to_c(env);
    zt_value_t v;
    v.val_uint64 = 0;
    // The row's method, and the object it gives for the types held apart from the value.
    jmethodID m = nullptr;
    if (row.getter != nullptr && (m = find_method(env, kToC, cls, row.cls, row.getter, row.getter_sig)) == nullptr)
        return false;
    const bool scalar = code <= ZT_FLOAT64;
    Local<jobject> got(env, m != nullptr && !scalar ? env->CallObjectMethod(obj, m) : nullptr);
    if (env->ExceptionCheck())
        return false;
    switch (code) {
    case ZT_NONE:
        break;
    case ZT_INT32:
    case ZT_UINT32:
        v.val_int32 = env->CallIntMethod(obj, m);
        break;
    case ZT_INT64:
    case ZT_UINT64:
        v.val_int64 = env->CallLongMethod(obj, m);
        break;
    case ZT_FLOAT32:
        v.val_float32 = env->CallFloatMethod(obj, m);
        break;
    case ZT_FLOAT64:
        v.val_float64 = env->CallDoubleMethod(obj, m);
        break;
    case ZT_CHAR_PTR:
        if (!scratch.str(env, static_cast<jstring>(got.get()), &v.ptr_char))
            return false;
        break;
    case ZT_BINARY_PTR:
        if (got != nullptr) {
            const jsize n = env->GetArrayLength(static_cast<jarray>(got.get()));
            auto *bin = static_cast<zt_binary_t *>(scratch.alloc(env, 4 + static_cast<size_t>(n)));
            if (bin == nullptr)
                return false;
            bin->length = static_cast<zt_uint32_t>(n);
            env->GetByteArrayRegion(static_cast<jbyteArray>(got.get()), 0, n, reinterpret_cast<jbyte *>(bin->data));
            v.ptr_binary = bin;
        }
        break;
    case ZT_RSRC_HANDLE_PTR:
        if (got != nullptr) {
            auto *h = static_cast<zt_resource_handle_t *>(scratch.alloc(env, sizeof(zt_resource_handle_t)));
            if (h == nullptr)
                return false;
            createCZtRsrcHandle(env, static_cast<jintArray>(got.get()), h);
            v.ptr_rsrc_handle = h;
        }
        break;
    case ZT_SD_PTR:
        if (!createCZtStructuredData(env, static_cast<jobjectArray>(got.get()), scratch, &v.ptr_sd))
            return false;
        break;
    case ZT_SBS_PTR:
        if (!sbs_to_c(env, obj, cls, &v, scratch))
            return false;
        break;
    default: // the arrays
        if (got != nullptr && code <= ZT_FLOAT64_ARRAY &&
            !numeric_to_c(env, static_cast<jarray>(got.get()), static_cast<zt_uint32_t>(code), &v, scratch))
            return false;
        if (got != nullptr && code > ZT_FLOAT64_ARRAY &&
            !pointers_to_c(env, static_cast<jobjectArray>(got.get()), static_cast<zt_uint32_t>(code), &v, scratch))
            return false;
        break;
    }
    if (env->ExceptionCheck())
        return false;
    *value = v;
    return true;
}

bool createCZtStructuredData(JNIEnv *env, jobjectArray elements, Scratch &scratch, zt_structured_data_t **out)
{
    *out = nullptr;
    if (elements == nullptr)
        return true;
    const jsize n = env->GetArrayLength(elements);
    auto *sd = static_cast<zt_structured_data_t *>(scratch.alloc(env, 8 + 16 * static_cast<size_t>(n)));
    if (sd == nullptr)
        return false;
    sd->element_count = static_cast<zt_uint32_t>(n);
    for (jsize i = 0; i < n; ++i) {
        Local<jobject> e(env, env->GetObjectArrayElement(elements, i));
        if (!createCZtValueT(env, e, &sd->elements[i].value, &sd->elements[i].data_type, scratch))
            return false;
    }
    *out = sd;
    return true;
}

} // namespace rz
