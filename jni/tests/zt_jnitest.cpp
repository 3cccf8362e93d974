// libzt_jnitest: the natives of the tests' class JniTest, over librezazid's converters,
// builders and thread registrations (its own copy of them): a Java value into its C form
// and what that form holds, byte by byte; C records made here by hand into their Java
// objects; the registration list's rules; the heap in use (mallinfo2), read by the leak
// check of the synchronous natives.
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "rz_callbacks.h"
#include "rz_jni.h"

namespace {

using namespace rz;

// Each byte gives two digits, high half first, so 0xc3 becomes "c3". The length is passed in, so
// zero bytes inside the data are shown too, and n = 0 gives an empty string.
std::string hex(const void *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

// The format attribute makes the compiler check the arguments against the format. GCC takes an
// attribute in this place on a declaration but not on a definition, hence the two.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...)
{
    char b[256];
    va_list ap;
    va_start(ap, format);
    // vsnprintf cuts the text at 255 characters. describe therefore appends its dumps of strings,
    // binaries and SBS fields outside fmt, where std::string sets no such limit.
    vsnprintf(b, sizeof b, format, ap);
    va_end(ap);
    return b;
}

// What a C value holds, as the tests spell it.
std::string describe(zt_uint32_t type, const zt_value_t &v)
{
    std::string out = fmt("type=%u ", type);
    // This has to come before the switch: a number past the last type would otherwise reach the
    // default case, which follows the value as an array pointer.
    if (type == ZT_UNKNOWN || type > ZT_DATA_TYPE_MAX)
        return out + fmt("unknown=%llu", static_cast<unsigned long long>(v.val_uint64));
    // The members of the value share their storage, so looking at ptr_char tests whichever pointer
    // the type uses. The cases below follow their pointers without a check of their own.
    if (type >= ZT_CHAR_PTR && type <= ZT_SD_PTR_ARRAY && v.ptr_char == nullptr)
        return out + "null";
    switch (type) {
    case ZT_NONE:
        return out + fmt("none=%llu", static_cast<unsigned long long>(v.val_uint64));
    case ZT_INT32:
        return out + fmt("i32=%d", v.val_int32);
    case ZT_UINT32:
        return out + fmt("u32=%u", v.val_uint32);
    case ZT_INT64:
        return out + fmt("i64=%lld", static_cast<long long>(v.val_int64));
    case ZT_UINT64:
        return out + fmt("u64=%llu", static_cast<unsigned long long>(v.val_uint64));
    case ZT_FLOAT32:
        // Nine significant digits for a float, and 17 for a double below, are enough to tell any
        // two values apart: 0.1f prints as 0.100000001.
        return out + fmt("f32=%.9g", v.val_float32);
    case ZT_FLOAT64:
        return out + fmt("f64=%.17g", v.val_float64);
    case ZT_CHAR_PTR:
        // Hex shows the exact encoding (an e with an acute accent in UTF-8 is c3a9) and keeps the
        // text plain ASCII for NewStringUTF.
        return out + "str=" + hex(v.ptr_char, strlen(v.ptr_char));
    case ZT_BINARY_PTR:
        return out + fmt("bin=%u:", v.ptr_binary->length) + hex(v.ptr_binary->data, v.ptr_binary->length);
    case ZT_RSRC_HANDLE_PTR: {
        const zt_resource_handle_t &h = *v.ptr_rsrc_handle;
        return out + fmt("hnd=%08x,%08x,%08x,%08x,%08x", h.header, h.id.id1, h.id.id2, h.id.id3, h.id.id4);
    }
    case ZT_SD_PTR: {
        out += fmt("sd[%u]{", v.ptr_sd->element_count);
        // Each element of a structured data carries its own type, so the recursion takes it from
        // there. Elements are parted by ";" with none before the first.
        for (zt_uint32_t i = 0; i < v.ptr_sd->element_count; ++i)
            out += (i ? ";" : "") + describe(v.ptr_sd->elements[i].data_type, v.ptr_sd->elements[i].value);
        return out + "}";
    }
    // The length is signed and is printed as it stands. A negative one dumps no bytes, since cast
    // to size_t it would become a huge count.
    case ZT_SBS_PTR:
        return out + fmt("sbs=%d:", v.ptr_sbs->length) +
               hex(v.ptr_sbs->fields, v.ptr_sbs->length > 0 ? static_cast<size_t>(v.ptr_sbs->length) : 0);
    default: {
        const zt_array_t *a = v.ptr_array;
        out += fmt("arr[%u]{", a->element_count);
        // Array elements have no type of their own, unlike those of a structured data. All are
        // described with the one base type, and a null pointer among them prints as "null" through
        // the check at the top.
        const zt_uint32_t base = getBaseType(type);
        for (zt_uint32_t i = 0; i < a->element_count; ++i)
            out += (i ? ";" : "") + describe(base, a->elements[i]);
        return out + "}";
    }
    }
}

jstring jstr(JNIEnv *env, const std::string &s) { return env->NewStringUTF(s.c_str()); }

// What fn prints on standard output.
template <class Fn> std::string printed(Fn fn)
{
    // Puts a pipe in place of descriptor 1 while fn runs. The pipe is read only after fn has
    // returned, so the output must fit in the pipe's buffer or fn would block. Descriptor 1
    // belongs to the whole process, so what other threads print meanwhile is caught as well.
    int p[2];
    if (pipe(p) != 0)
        return "(no pipe)";
    // Text still buffered from earlier goes to the real output first; otherwise it would turn up
    // in the result.
    fflush(stdout);
    const int saved = dup(1);
    dup2(p[1], 1);
    fn();
    // Must run before descriptor 1 is put back, or what fn left in the stdio buffer would go to
    // the real output instead of the pipe.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // With descriptor 1 restored, this is the last write end held here. Were it left open, the
    // read below would wait for ever when fn printed nothing.
    close(p[1]);
    char b[2048];
    // One read, so at most 2047 bytes are returned; a failed read counts as no output.
    const ssize_t n = read(p[0], b, sizeof b - 1);
    close(p[0]);
    return std::string(b, n > 0 ? static_cast<size_t>(n) : 0);
}

// ---- C records made by hand -----------------------------------------------------------

char *text(const char *s) { return const_cast<char *>(s); }

// Builds the C record that the key names and hands it to the matching builder. Nearly all records
// are locals, gone when this returns, so the Java object must not depend on their memory.
jobject record(JNIEnv *env, const std::string &which)
{
    zt_value_t v;
    // Clears all eight bytes of the value, so the keys that set no member pass zero, or a null
    // pointer for the pointer types.
    v.val_uint64 = 0;
    // All 32 bits set is 4294967295 unsigned but -1 when read as signed, which shows how the
    // converter widens it.
    if (which == "uint32-max") {
        v.val_uint32 = 0xFFFFFFFFu;
        return createZtDataType(env, ZT_UINT32, v);
    }
    if (which == "uint64-max") {
        v.val_uint64 = ~0ull;
        return createZtDataType(env, ZT_UINT64, v);
    }
    if (which == "type23")
        return createZtDataType(env, 23, v);
    if (which == "type0")
        return createZtDataType(env, 0, v);
    if (which == "char-null")
        return createZtDataType(env, ZT_CHAR_PTR, v);
    // The same empty record goes through the general converter or straight to the structured data
    // builder, so that the two can be compared.
    if (which == "sd-empty" || which == "sd-empty-direct") {
        static zt_structured_data_t empty = {0, 0, {}};
        v.ptr_sd = &empty;
        return which == "sd-empty" ? createZtDataType(env, ZT_SD_PTR, v) : createZtStructuredData(env, &empty);
    }
    // The first four bytes are the length, 15 = 7 + 8, which counts the fields but not itself.
    // Each field has a two-byte length, low byte first, then a type byte, a serial byte and the
    // data. The second field thus starts at b[11], after 4 + 7 bytes.
    if (which == "sbs" || which == "sbs-past-end" || which == "sbs-negative") {
        // Two fields: {3 bytes "abc", string, serial 1} and {4 bytes 1 2 3 4, binary, 2}.
        alignas(4) unsigned char b[4 + 7 + 8] = {15, 0, 0, 0, 3, 0, 2, 1, 'a', 'b', 'c', 4, 0, 3, 2, 1, 2, 3, 4};
        if (which == "sbs-past-end")
            b[11] = 5; // the second field says 5 bytes where the record has 4
        // Both length bytes of the first field become 0xFF, which is -1 as a signed 16-bit number.
        if (which == "sbs-negative")
            b[4] = 0xFF, b[5] = 0xFF;
        v.ptr_sbs = reinterpret_cast<zt_sbs_t *>(b);
        return createZtDataType(env, ZT_SBS_PTR, v);
    }
    if (which == "uint32-array") {
        // Eight bytes for the count and its padding, then two values of eight bytes each. The
        // alignment is what the 64-bit members of the elements need.
        alignas(8) unsigned char b[8 + 16] = {};
        auto *a = reinterpret_cast<zt_array_t *>(b);
        a->element_count = 2;
        a->elements[0].val_uint32 = 0xFFFFFFFFu;
        a->elements[1].val_uint32 = 7;
        v.ptr_array = a;
        return createZtDataType(env, ZT_UINT32_ARRAY, v);
    }
    if (which == "errnum-noargs")
        return createMcErrNum(env, 5, "ffdc", "msg", nullptr, 0);
    if (which == "errnum-args") {
        cu_error_arg_t a[9] = {};
        cu_error_arg_value_t x;
        auto put = [&](int i, cu_error_arg_type_t t, cu_error_arg_value_t val) {
            a[i].cu_arg_type = t;
            memcpy(&a[i].cu_arg_value, &val, sizeof val);
        };
        // Clears the whole union, since the int stored next covers only four of its bytes and put
        // copies all of them.
        x.cu_arg_long_long = 0;
        x.cu_arg_int = -7;
        put(0, CU_ERROR_ARG_INT, x);
        x.cu_arg_long = -1;
        put(1, CU_ERROR_ARG_LONG, x);
        x.cu_arg_long_long = 1;
        put(2, CU_ERROR_ARG_LONG_LONG, x);
        // The lowest 64-bit number, whose negation does not fit in 64 bits.
        x.cu_arg_long_long = INT64_MIN;
        put(3, CU_ERROR_ARG_LONG_LONG, x);
        x.cu_arg_double = 2.5;
        put(4, CU_ERROR_ARG_DOUBLE, x);
        // Two characters in three bytes of UTF-8, so a byte count and a character count differ.
        x.cu_arg_char_str = text("s\xc3\xa9");
        put(5, CU_ERROR_ARG_CHAR_STR, x);
        x.cu_arg_char_str = nullptr;
        put(6, CU_ERROR_ARG_CHAR_STR, x);
        // Wider than 32 bits: a conversion that cut the pointer to an int would lose the leading
        // digits 1234.
        x.cu_arg_void_ptr = reinterpret_cast<void *>(0x123456789abcull);
        put(7, CU_ERROR_ARG_VOID_PTR, x);
        x.cu_arg_long_long = 0;
        put(8, CU_ERROR_ARG_RESERVED, x);
        return createMcErrNum(env, 1, nullptr, nullptr, a, 9);
    }
    if (which == "enum-0") {
        // Apart from the class name everything is zero or null, so the builder gets a response
        // without any resources.
        mc_enumerate_rsp_t r = {};
        r.mc_class_name = text("TestClass");
        return createMcEnumResourcesRsp(env, &r);
    }
    if (which == "pattr-varieties") {
        mc_variety_t var[2] = {{1, 3}, {5, 9}};
        mc_qdef_pattr_rsp_t r = {};
        r.mc_program_name = text("Value");
        r.mc_data_type = ZT_INT32;
        r.mc_default_value.val_int32 = 4;
        r.mc_attribute_id = 2;
        r.mc_group_id = 6;
        r.mc_variety_list = var;
        r.mc_variety_count = 2;
        return createMcQdefPAttrRsp(env, &r);
    }
    if (which == "class-no-mgrs") {
        mc_qdef_rsrc_class_rsp_t r = {};
        r.mc_class_name = text("TestClass");
        r.mc_class_id = 1;
        r.mc_pattr_count = 3;
        return createMcQdefRsrcClassRsp(env, &r);
    }
    if (which == "sd-index-65537") {
        // 65537 is 65536 + 1, so an index cut to 16 bits would come out as 1.
        mc_sd_element_t e = {text("By"), nullptr, nullptr, ZT_INT32, 65537};
        mc_qdef_sd_rsp_t r = {};
        r.mc_sd_elements = &e;
        r.mc_element_count = 1;
        return createMcQdefSdRsp(env, &r);
    }
    if (which == "vv-sd" || which == "vv-int32-array" || which == "vv-binary") {
        mc_valid_value_t vv = {};
        vv.mc_low_value.val_int32 = 1;
        vv.mc_high_value.val_int32 = 9;
        vv.mc_label = text("range");
        vv.mc_sd_element_index = 2;
        vv.mc_sd_element_data_type = ZT_INT64;
        mc_qdef_valid_vals_rsp_t r = {};
        r.mc_valid_values = &vv;
        r.mc_count = 1;
        // The limits stay the int32 values 1 and 9 whatever the key; only the data type declared
        // for the response changes, with binary as the last choice.
        r.mc_data_type = which == "vv-sd" ? ZT_SD_PTR : which == "vv-int32-array" ? ZT_INT32_ARRAY : ZT_BINARY_PTR;
        return createMcQdefValidValsRsp(env, &r);
    }
    if (which == "event") {
        mc_attribute_t at = {text("Status"), 0, ZT_INT32, {}};
        at.mc_at_value.val_int32 = 3;
        mc_event_2_t e = {};
        e.mc_event_flags = MC_EVENT_IMMED_EVAL;
        e.mc_timestamp.tv_sec = 7;
        // The highest microsecond count below a full second.
        e.mc_timestamp.tv_usec = 999999;
        e.mc_rsrc_hndl = {0xffff6001u, {1, 2, 3, 4}};
        e.mc_attrs = &at;
        e.mc_attr_count = 1;
        e.mc_node_name = text("n1");
        return createMcEvent(env, &e);
    }
    if (which == "set-errors") {
        // The inner braces are the error itself, in the order createMcErrNum takes its parts:
        // number, ffdc, message, arguments, argument count. The attribute's name follows.
        mc_error_attr_t ea = {{28, nullptr, text("bad value"), nullptr, 0}, text("Value")};
        mc_set_rsp_t r = {};
        r.mc_rsrc_hndl = {1, {2, 0, 0, 0}};
        r.mc_error_attrs = &ea;
        r.mc_attr_count = 1;
        return createMcSetRsp(env, &r);
    }
    if (which == "action-data") {
        // An eight-byte head and one element of 16 bytes: its type, padding, and the eight-byte
        // value.
        alignas(8) unsigned char b[8 + 16] = {};
        auto *sd = reinterpret_cast<zt_structured_data_t *>(b);
        sd->element_count = 1;
        sd->elements[0].data_type = ZT_INT32;
        sd->elements[0].value.val_int32 = 7;
        // The second entry is null and is included in mc_count, so the builder has to deal with a
        // null entry.
        zt_structured_data_t *list[2] = {sd, nullptr};
        mc_action_rsp_t r = {};
        r.mc_data = list;
        r.mc_count = 2;
        return createMcActionRsp(env, &r);
    }
    // A key that matches nothing is reported as an exception, so a misspelt one in a test does not
    // pass for a null result.
    throw_cu_exception(env, ("no such record: " + which).c_str());
    return nullptr;
}

} // namespace

extern "C" {

// The C form of a value, described.
JNIEXPORT jstring JNICALL Java_JniTest_cForm(JNIEnv *env, jclass, jobject value)
{
    // Declared ahead of the conversion and alive until the return, so memory the converter takes
    // from it is still there when describe follows the pointers.
    Scratch scratch;
    zt_value_t v;
    v.val_uint64 = 0xDEADBEEFDEADBEEFull; // what a null object leaves alone shows
    zt_data_type_t type = ZT_SD_PTR_ARRAY; // with the value below: what a null object leaves alone
    if (!createCZtValueT(env, value, &v, &type, scratch))
        return nullptr;
    // Prints "untouched=1" only if both the type and the value kept their starting marks.
    // Returning here also keeps describe from following the mark as a pointer.
    if (value == nullptr)
        return jstr(env, fmt("untouched=%d", type == ZT_SD_PTR_ARRAY && v.val_uint64 == 0xDEADBEEFDEADBEEFull));
    return jstr(env, describe(type, v));
}

// A value to C and back.
JNIEXPORT jobject JNICALL Java_JniTest_roundTrip(JNIEnv *env, jclass, jobject value)
{
    Scratch scratch;
    zt_value_t v;
    // If the converter leaves the type and value alone, these defaults are what goes back to Java:
    // ZT_UNKNOWN with a zero value.
    v.val_uint64 = 0;
    zt_data_type_t type = ZT_UNKNOWN;
    if (!createCZtValueT(env, value, &v, &type, scratch))
        return nullptr;
    return createZtDataType(env, type, v);
}

JNIEXPORT jstring JNICALL Java_JniTest_cStructuredData(JNIEnv *env, jclass, jobjectArray elements)
{
    Scratch scratch;
    zt_structured_data_t *sd = nullptr;
    if (!createCZtStructuredData(env, elements, scratch, &sd))
        return nullptr;
    zt_value_t v;
    // If the converter succeeds but leaves sd null, describe prints "null" for it.
    v.ptr_sd = sd;
    return jstr(env, describe(ZT_SD_PTR, v));
}

JNIEXPORT jobject JNICALL Java_JniTest_structuredDataRoundTrip(JNIEnv *env, jclass, jobjectArray elements)
{
    Scratch scratch;
    zt_structured_data_t *sd = nullptr;
    if (!createCZtStructuredData(env, elements, scratch, &sd))
        return nullptr;
    return createZtStructuredData(env, sd);
}

// Each attribute record: "name(hex)|id|" and its value described.
JNIEXPORT jstring JNICALL Java_JniTest_cAttributes(JNIEnv *env, jclass, jobjectArray attrs)
{
    Scratch scratch;
    mc_attribute_t *a = nullptr;
    // An unlikely starting count: a "count=0" in the result must have been written by the
    // converter and is not left over from here.
    zt_uint32_t n = 12345;
    if (!createCMcAttributeArray(env, attrs, &a, &n, scratch))
        return nullptr;
    std::string out = fmt("count=%u ptr=%s", n, a == nullptr ? "null" : "set");
    // The temporary string made by hex lives until the end of the whole statement, so its c_str()
    // is still valid while fmt reads it. A record without a name prints "null" in its place.
    for (zt_uint32_t i = 0; i < n; ++i)
        out += fmt(" [%s|%d|", a[i].mc_at_name ? hex(a[i].mc_at_name, strlen(a[i].mc_at_name)).c_str() : "null",
                   a[i].mc_at_id) +
               describe(a[i].mc_at_dtype, a[i].mc_at_value) + "]";
    return jstr(env, out);
}

JNIEXPORT jobjectArray JNICALL Java_JniTest_attributesRoundTrip(JNIEnv *env, jclass, jobjectArray attrs)
{
    Scratch scratch;
    mc_attribute_t *a = nullptr;
    zt_uint32_t n = 0;
    if (!createCMcAttributeArray(env, attrs, &a, &n, scratch))
        return nullptr;
    return createJMcAttributeArray(env, a, n);
}

// The C strings of a String[]: "count=N" and each in hex, or null.
JNIEXPORT jstring JNICALL Java_JniTest_cStrings(JNIEnv *env, jclass, jobjectArray strings)
{
    Scratch scratch;
    zt_char_t **a = nullptr;
    zt_uint32_t n = 0;
    if (!createCStringArray(env, strings, &a, &n, scratch))
        return nullptr;
    std::string out = fmt("count=%u", n);
    // An entry "a" adds " 61" and a null entry adds " null", while an empty string adds just the
    // space, so the last two can be told apart.
    for (zt_uint32_t i = 0; i < n; ++i)
        out += " " + (a[i] == nullptr ? std::string("null") : hex(a[i], strlen(a[i])));
    return jstr(env, out);
}

// A handle int[] in its C form.
JNIEXPORT jstring JNICALL Java_JniTest_cHandle(JNIEnv *env, jclass, jintArray words)
{
    // Starts as all zeros, so any word the converter does not write prints as 00000000.
    zt_resource_handle_t h = {};
    createCZtRsrcHandle(env, words, &h);
    return jstr(env, fmt("%08x,%08x,%08x,%08x,%08x", h.header, h.id.id1, h.id.id2, h.id.id3, h.id.id4));
}

JNIEXPORT jobject JNICALL Java_JniTest_fromC(JNIEnv *env, jclass, jstring which)
{
    const char *w = env->GetStringUTFChars(which, nullptr);
    if (w == nullptr)
        return nullptr;
    // The key is copied so that the JNI characters can be released here once, ahead of the many
    // returns in record.
    const std::string key = w;
    env->ReleaseStringUTFChars(which, w);
    return record(env, key);
}

// What a response callback prints on a thread that has no registration.
JNIEXPORT jstring JNICALL Java_JniTest_callbackWithoutRegistration(JNIEnv *env, jclass)
{
    // 42 is not the address of a registration. The callback has to find that out without following
    // the pointer.
    return jstr(env, printed([] { McQueryCB(7, nullptr, reinterpret_cast<void *>(42)); }));
}

// A class (what = "class") or method ("method") that cannot be found: {what the report
// printed, the exception it left}.
JNIEXPORT jobjectArray JNICALL Java_JniTest_lookupFailure(JNIEnv *env, jclass, jstring what)
{
    const char *w = env->GetStringUTFChars(what, nullptr);
    if (w == nullptr)
        return nullptr;
    const bool cls = strcmp(w, "class") == 0;
    env->ReleaseStringUTFChars(what, w);
    const std::string printed_text = printed([&] {
        // The method case first needs a class that exists; if ZtInt32 is not found either, the
        // method lookup is skipped and the report is about the class.
        if (cls) {
            find_class(env, "lookupTest", RZ_UTIL "NoSuchClass");
        } else if (jclass c = find_class(env, "lookupTest", RZ_UTIL "ZtInt32")) {
            find_method(env, "lookupTest", c, RZ_UTIL "ZtInt32", "noSuchMethod", "()V");
        }
    });
    // The exception is taken and cleared before anything else, because FindClass and
    // NewObjectArray may not be called while one is pending. The local reference stays valid after
    // the clear, and is null if nothing was thrown.
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionClear();
    jclass object = env->FindClass("java/lang/Object");
    jobjectArray out = env->NewObjectArray(2, object, nullptr);
    if (out == nullptr)
        return nullptr;
    env->SetObjectArrayElement(out, 0, jstr(env, printed_text));
    env->SetObjectArrayElement(out, 1, thrown);
    return out;
}

// The list's rules: 101 registrations of this thread store 100; two left behind for
// session 5 and one for session 6, then a cleanup of 5: {stored, removed, left}.
JNIEXPORT jintArray JNICALL Java_JniTest_registrationRules(JNIEnv *env, jclass)
{
    // The array has no starting values, so the check of items[100] relies on register_thread
    // setting the pointer even when it stores nothing.
    void *items[101];
    for (int i = 0; i < 101; ++i)
        register_thread(env, "registrationRules", 9, &items[i]);
    // Counts the whole list, not just this test's entries, so 100 here, and 1 after the cleanup
    // below, hold only if the list was empty at the start.
    const int stored = registrations();
    const bool last_kept = items[100] != nullptr;
    for (void *it : items)
        unregister_thread(env, it);
    void *left[3];
    register_thread(env, "registrationRules", 5, &left[0]);
    register_thread(env, "registrationRules", 6, &left[1]);
    register_thread(env, "registrationRules", 5, &left[2]);
    // Takes out left[0] and left[2], so removed is 2; left[1], of session 6, stays.
    const int removed = cleanup_session(env, 5);
    const int remaining = registrations();
    unregister_thread(env, left[0]); // gone already: left alone
    unregister_thread(env, left[1]);
    // Four values in this order: the number stored, 1 if the 101st registration got a pointer, the
    // number removed, the number remaining.
    const jint out[4] = {stored, last_kept ? 1 : 0, removed, remaining};
    jintArray a = env->NewIntArray(4);
    if (a != nullptr)
        env->SetIntArrayRegion(a, 0, 4, out);
    return a;
}

// mallinfo2 reports sizes as size_t, so the count does not wrap at 2 GB as the int fields of
// mallinfo do. A leak shows as a difference between two calls, not in one number.
JNIEXPORT jlong JNICALL Java_JniTest_heapInUse(JNIEnv *, jclass) { return static_cast<jlong>(mallinfo2().uordblks); }

} // extern "C"
