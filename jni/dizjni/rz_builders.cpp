// One Java response object of com/qor/kestiv/dizjni from one C response record. A
// builder only reads the record (the caller frees it); every part it makes lives in the
// builder's own local frame, so only the response object outlives it. A part that cannot
// be made ends the builder with null and its exception pending.
#include "rz_jni.h"

// Picks a Java constructor by its JNI signature and fills its arguments from the fields of a C
// record. A builder runs the same path, directly or through define_like: RZ_BEGIN opens the frame
// and makes err, RZ_PART makes the optional parts, a jvalue array lists the arguments, and finish
// constructs the response and keeps it. Arrays of nested records go through object_array, whose
// lambda makes one element per index. A null part is ambiguous by itself, so made() tells an
// absent part from a failed one by the pending exception. The descriptor macros rely on adjacent
// string literals joining into one signature.
#define RZ_ERRNUM "L" RZ_DIZ "McErrNum;"
#define RZ_HANDLE "L" RZ_UTIL "ZtRsrcHandle;"
#define RZ_VALUE "L" RZ_UTIL "ZtDataType;"
#define RZ_STR "Ljava/lang/String;"

namespace rz {
namespace {

// A part that may rightly be null: false only when it failed.
inline bool made(JNIEnv *env, jobject part) { return part != nullptr || !env->ExceptionCheck(); }

// The McErrNum, then construct with args[0] set to it.
jobject finish(JNIEnv *env, Frame &frame, const char *fn, const char *cls, const char *sig, jvalue *args)
{
    // The frame comes in by reference because keep must act on the builder's own frame, the one
    // that holds the parts in args. The response is constructed while those parts are still alive,
    // and only then carried out of the frame.
    return frame.keep(construct(env, fn, cls, sig, args));
}

// Variety pairs as an int array of 2 x count, pairs in order; null for none.
jintArray varieties(JNIEnv *env, const mc_variety_t *v, zt_uint32_t count)
{
    // This null comes with no exception pending, so made() accepts it and the response gets a null
    // array instead of an empty one.
    if (v == nullptr || count == 0)
        return nullptr;
    // A Java array length is a signed 32-bit number and each pair takes two slots. 0x3FFFFFFF
    // pairs give 0x7FFFFFFE ints, which still fits; one pair more would give 0x80000000, which
    // does not. The same limit keeps the 32-bit index 2 * i + 1 in the loop below from wrapping.
    if (count > 0x3FFFFFFFu) {
        throw_cu_exception(env, "Error creating ZtDataType");
        return nullptr;
    }
    // The pairs are laid out here first so that a single SetIntArrayRegion call can copy them all.
    // The count is widened before it is handed to the vector as a size.
    std::vector<jint> w(2 * static_cast<size_t>(count));
    for (zt_uint32_t i = 0; i < count; ++i) {
        // The first value of pair i goes to the even slot and the last to the odd one, so the
        // pairs (0, 3) and (8, 9) become 0, 3, 8, 9.
        w[2 * i] = static_cast<jint>(v[i].mc_first_variety);
        w[2 * i + 1] = static_cast<jint>(v[i].mc_last_variety);
    }
    jintArray a = env->NewIntArray(static_cast<jsize>(w.size()));
    // When NewIntArray fails it leaves its own exception pending, so the null returned below reads
    // as a failure in made() and not as an absent list.
    if (a != nullptr)
        env->SetIntArrayRegion(a, 0, static_cast<jsize>(w.size()), w.data());
    return a;
}

// The bound of a structured-byte-string field: its field type as the value type where
// the field holds a number (0 int32, 1 float32); strings and binaries have no bounds.
jobject sbs_bound(JNIEnv *env, zt_sbs_field_data_type_t type, zt_value_t v)
{
    // The field type and the value type are separate enumerations, so the type is mapped case by
    // case and not cast. The same type also decides which kind of number is read from v.
    if (type == ZT_SF_INT32)
        return createZtDataType(env, ZT_INT32, v);
    if (type == ZT_SF_FLOAT32)
        return createZtDataType(env, ZT_FLOAT32, v);
    // No exception is raised here, so a caller's made() test lets the null through as a field
    // without a bound.
    return nullptr;
}

// The Frame and the McErrNum every builder starts with.
#define RZ_BEGIN(record, capacity)                                                                                     \
    if ((record) == nullptr)                                                                                           \
        return nullptr;                                                                                                \
    Frame frame(env, capacity);                                                                                        \
    if (!frame.ok())                                                                                                   \
        return nullptr;                                                                                                \
    jobject err = createMcErrNum(env, (record)->mc_error);                                                             \
    if (err == nullptr)                                                                                                \
    return nullptr

// A part of the response, which may rightly be null; the builder ends if it failed.
#define RZ_PART(type, name, expr)                                                                                      \
    type name = (expr);                                                                                                \
    if (!made(env, name))                                                                                              \
    return nullptr

} // namespace

jobject createMcRegRsp(JNIEnv *env, const mc_reg_rsp_t *r)
{
    // RZ_BEGIN declares the names frame and err that the rest of the builder uses, so it can stand
    // only once in a scope and must come before any part is made. A null record returns null at
    // this point without raising anything here. The macro's last return has no semicolon of its
    // own; the one on this line completes it.
    RZ_BEGIN(r, 4);
    // A jvalue is a union, so nothing checks that the member set matches the signature. Order and
    // kind must follow the descriptor by hand: jv_l for an object or array, jv_j for J, jv_i for
    // I, jv_s for S and jv_b for B.
    jvalue a[] = {jv_l(err), jv_j(static_cast<jlong>(r->mc_registration_id))};
    return finish(env, frame, "createMcRegRsp", RZ_DIZ "McRegRsp", "(" RZ_ERRNUM "J)V", a);
}

jobject createMcQueryEventRsp(JNIEnv *env, const mc_query_event_rsp_t *r)
{
    RZ_BEGIN(r, 4);
    // The arguments follow the order of the descriptor: the error object, then the id as a long
    // (J), then the event count as an int (I).
    jvalue a[] = {jv_l(err), jv_j(static_cast<jlong>(r->mc_registration_id)),
                  jv_i(static_cast<jint>(r->mc_event_count))};
    return finish(env, frame, "createMcQueryEventRsp", RZ_DIZ "McQueryEventRsp", "(" RZ_ERRNUM "JI)V", a);
}

jobject createMcUnregRsp(JNIEnv *env, const mc_unreg_rsp_t *r)
{
    RZ_BEGIN(r, 4);
    // The argument list and the signature are the same as for McRegRsp; only the class name tells
    // the two responses apart.
    jvalue a[] = {jv_l(err), jv_j(static_cast<jlong>(r->mc_registration_id))};
    return finish(env, frame, "createMcUnregRsp", RZ_DIZ "McUnregRsp", "(" RZ_ERRNUM "J)V", a);
}

jobject createMcEnumResourcesRsp(JNIEnv *env, const mc_enumerate_rsp_t *r)
{
    RZ_BEGIN(r, 8);
    // RZ_PART declares the named variable and leaves the builder if making it failed. It expands
    // to more than one statement, so it cannot serve as the body of an if without braces. Testing
    // after each part keeps the next JNI call from running with an exception pending.
    RZ_PART(jstring, cls, createJString(env, r->mc_class_name));
    RZ_PART(jobjectArray, h, createZtRsrcHandleArray(env, r->mc_rsrc_handles, r->mc_rsrc_handle_count));
    jvalue a[] = {jv_l(err), jv_l(cls), jv_l(h)};
    return finish(env, frame, "createMcEnumResourcesRsp", RZ_DIZ "McEnumResourcesRsp",
                  "(" RZ_ERRNUM RZ_STR "[" RZ_HANDLE ")V", a);
}

jobject createMcQueryRsp(JNIEnv *env, const mc_query_rsp_t *r)
{
    RZ_BEGIN(r, 8);
    // The handle is embedded in the record, so its address is valid whenever r is, and RZ_BEGIN
    // has already ruled out a null r.
    RZ_PART(jobject, h, createZtRsrcHandle(env, &r->mc_rsrc_hndl));
    RZ_PART(jobjectArray, at, createJMcAttributeArray(env, r->mc_attrs, r->mc_attr_count));
    jvalue a[] = {jv_l(err), jv_l(h), jv_l(at)};
    return finish(env, frame, "createMcQueryRsp", RZ_DIZ "McQueryRsp",
                  "(" RZ_ERRNUM RZ_HANDLE "[L" RZ_DIZ "McAttribute;)V", a);
}

jobject createMcClassQueryRsp(JNIEnv *env, const mc_class_query_rsp_t *r)
{
    RZ_BEGIN(r, 8);
    RZ_PART(jstring, cls, createJString(env, r->mc_class_name));
    RZ_PART(jobjectArray, at, createJMcAttributeArray(env, r->mc_attrs, r->mc_attr_count));
    jvalue a[] = {jv_l(err), jv_l(cls), jv_l(at)};
    return finish(env, frame, "createMcClassQueryRsp", RZ_DIZ "McClassQueryRsp",
                  "(" RZ_ERRNUM RZ_STR "[L" RZ_DIZ "McAttribute;)V", a);
}

jobject createMcQdefRsrcClassRsp(JNIEnv *env, const mc_qdef_rsrc_class_rsp_t *r)
{
    const char *fn = "createMcQdefRsrcClassRsp";
    RZ_BEGIN(r, 16);
    RZ_PART(jstring, cls, createJString(env, r->mc_class_name));
    RZ_PART(jstring, disp, createJString(env, r->mc_display_name));
    RZ_PART(jstring, desc, createJString(env, r->mc_description));
    RZ_PART(jstring, loc, createJString(env, r->mc_locator));
    jobjectArray mgrs = nullptr;
    // Either a null pointer or a zero count leaves mgrs null, and Java then receives null and not
    // an empty array. The nested arrays of the other builders follow the same rule.
    if (r->mc_rsrc_mgrs != nullptr && r->mc_rsrc_mgr_count != 0) {
        // The lambda states its return type because it returns both nullptr and a jobject, and the
        // compiler could not deduce one common type from the two.
        mgrs = object_array(env, fn, RZ_DIZ "McRsrcMgr", r->mc_rsrc_mgr_count, [&](zt_uint32_t i) -> jobject {
            const mc_rsrc_mgr_t &m = r->mc_rsrc_mgrs[i];
            // The name is the only part a manager needs besides its two int keys, so a single
            // Local scoped to this call holds it, where elements with several parts open a Frame.
            Local<jstring> name(env, createJString(env, m.mc_mgr_name));
            if (!made(env, name))
                return nullptr;
            const jvalue e[] = {jv_l(name), jv_i(static_cast<jint>(m.mc_first_key)),
                                jv_i(static_cast<jint>(m.mc_last_key))};
            return construct(env, fn, RZ_DIZ "McRsrcMgr", "(" RZ_STR "II)V", e);
        });
        // The empty case was skipped above, so null here can only mean failure and a plain null
        // test is enough; made() is not needed.
        if (mgrs == nullptr)
            return nullptr;
    }
    // Fifteen arguments must line up with the signature. The seven counts in a row share the type
    // I, so swapping two of them would still construct an object, just with the numbers in the
    // wrong places.
    jvalue a[] = {jv_l(err),
                  jv_i(static_cast<jint>(r->mc_properties)),
                  jv_l(cls),
                  jv_s(static_cast<jshort>(r->mc_class_id)),
                  jv_l(disp),
                  jv_l(desc),
                  jv_l(loc),
                  jv_i(static_cast<jint>(r->mc_class_pattr_count)),
                  jv_i(static_cast<jint>(r->mc_class_dattr_count)),
                  jv_i(static_cast<jint>(r->mc_pattr_count)),
                  jv_i(static_cast<jint>(r->mc_dattr_count)),
                  jv_i(static_cast<jint>(r->mc_action_count)),
                  jv_i(static_cast<jint>(r->mc_class_action_count)),
                  jv_i(static_cast<jint>(r->mc_error_count)),
                  jv_l(mgrs)};
    return finish(env, frame, fn, RZ_DIZ "McQdefRsrcClassRsp",
                  "(" RZ_ERRNUM "I" RZ_STR "S" RZ_STR RZ_STR RZ_STR "IIIIIII[L" RZ_DIZ "McRsrcMgr;)V", a);
}

jobject createMcQdefPAttrRsp(JNIEnv *env, const mc_qdef_pattr_rsp_t *r)
{
    RZ_BEGIN(r, 16);
    RZ_PART(jstring, prog, createJString(env, r->mc_program_name));
    RZ_PART(jstring, disp, createJString(env, r->mc_display_name));
    RZ_PART(jstring, group, createJString(env, r->mc_group_name));
    RZ_PART(jstring, desc, createJString(env, r->mc_description));
    // The default value has no meaning without mc_data_type, which tells createZtDataType how to
    // read it.
    RZ_PART(jobject, def, createZtDataType(env, r->mc_data_type, r->mc_default_value));
    RZ_PART(jintArray, var, varieties(env, r->mc_variety_list, r->mc_variety_count));
    // The group id comes before the attribute id here, while createMcQdefDAttrRsp passes them the
    // other way round. Both are ints, so the signature cannot catch a mix-up when code is copied
    // between the two builders.
    jvalue a[] = {jv_l(err),
                  jv_i(static_cast<jint>(r->mc_properties)),
                  jv_l(prog),
                  jv_l(disp),
                  jv_l(group),
                  jv_l(desc),
                  jv_i(static_cast<jint>(r->mc_group_id)),
                  jv_i(r->mc_attribute_id),
                  jv_i(static_cast<jint>(r->mc_data_type)),
                  jv_l(def),
                  jv_l(var)};
    return finish(env, frame, "createMcQdefPAttrRsp", RZ_DIZ "McQdefPAttrRsp",
                  "(" RZ_ERRNUM "I" RZ_STR RZ_STR RZ_STR RZ_STR "III" RZ_VALUE "[I)V", a);
}

jobject createMcQdefDAttrRsp(JNIEnv *env, const mc_qdef_dattr_rsp_t *r)
{
    // This builder holds the most references at once: err and thirteen parts make fourteen before
    // the response itself exists, hence the larger capacity.
    RZ_BEGIN(r, 32);
    RZ_PART(jstring, prog, createJString(env, r->mc_program_name));
    RZ_PART(jstring, disp, createJString(env, r->mc_display_name));
    RZ_PART(jstring, group, createJString(env, r->mc_group_name));
    RZ_PART(jstring, desc, createJString(env, r->mc_description));
    RZ_PART(jintArray, var, varieties(env, r->mc_variety_list, r->mc_variety_count));
    // The initial, minimum and maximum values are all read by the one mc_data_type of the
    // attribute.
    RZ_PART(jobject, init, createZtDataType(env, r->mc_data_type, r->mc_init_value));
    RZ_PART(jobject, min, createZtDataType(env, r->mc_data_type, r->mc_min_value));
    RZ_PART(jobject, max, createZtDataType(env, r->mc_data_type, r->mc_max_value));
    RZ_PART(jstring, expr, createJString(env, r->mc_expression));
    RZ_PART(jstring, expr_desc, createJString(env, r->mc_expression_description));
    RZ_PART(jstring, rearm, createJString(env, r->mc_rearm_expression));
    RZ_PART(jstring, rearm_desc, createJString(env, r->mc_rearm_description));
    RZ_PART(jstring, tkv, createJString(env, r->mc_TKV_name));
    jvalue a[] = {jv_l(err),
                  jv_i(static_cast<jint>(r->mc_properties)),
                  jv_l(prog),
                  jv_l(disp),
                  jv_l(group),
                  jv_l(desc),
                  jv_i(r->mc_attribute_id),
                  jv_i(static_cast<jint>(r->mc_group_id)),
                  jv_i(static_cast<jint>(r->mc_data_type)),
                  jv_i(static_cast<jint>(r->mc_variable_type)),
                  jv_l(var),
                  jv_l(init),
                  jv_l(min),
                  jv_l(max),
                  jv_l(expr),
                  jv_l(expr_desc),
                  jv_l(rearm),
                  jv_l(rearm_desc),
                  jv_l(tkv)};
    return finish(env, frame, "createMcQdefDAttrRsp", RZ_DIZ "McQdefDAttrRsp",
                  "(" RZ_ERRNUM "I" RZ_STR RZ_STR RZ_STR RZ_STR
                  "IIII[I" RZ_VALUE RZ_VALUE RZ_VALUE RZ_STR RZ_STR RZ_STR RZ_STR RZ_STR ")V",
                  a);
}

jobject createMcQdefSbsRsp(JNIEnv *env, const mc_qdef_sbs_rsp_t *r)
{
    const char *fn = "createMcQdefSbsRsp";
    RZ_BEGIN(r, 8);
    jobjectArray fields = nullptr;
    if (r->mc_sbs_fields != nullptr && r->mc_field_count != 0) {
        fields = object_array(env, fn, RZ_DIZ "McSbsField", r->mc_field_count, [&](zt_uint32_t i) -> jobject {
            const mc_sbs_field_t &f = r->mc_sbs_fields[i];
            // Each field gets a frame of its own, so its parts are released before the next field
            // is made. A field can need three strings and two bounds; without this frame, 100
            // fields could leave 500 references in the builder's frame, which asks for 8.
            Frame ef(env, 8);
            if (!ef.ok())
                return nullptr;
            jstring name = createJString(env, f.mc_field_name);
            // Each step runs only if the one before it did not fail. If the name fails, disp
            // becomes null while the exception is still pending, so made() is false for disp too,
            // and the failure passes down the chain without another object being made. A name that
            // is merely absent is null with no exception, and the chain goes on.
            jstring disp = made(env, name) ? createJString(env, f.mc_display_name) : nullptr;
            jstring desc = made(env, disp) ? createJString(env, f.mc_description) : nullptr;
            jobject min = made(env, desc) ? sbs_bound(env, f.mc_field_data_type, f.mc_min_value) : nullptr;
            jobject max = made(env, min) ? sbs_bound(env, f.mc_field_data_type, f.mc_max_value) : nullptr;
            // This one test covers the whole chain: a failure at any earlier step has left max
            // null with the exception pending. A string or binary field also has a null max, but
            // no exception, and passes.
            if (!made(env, max))
                return nullptr;
            const jvalue e[] = {jv_l(name),
                                jv_l(disp),
                                jv_l(desc),
                                jv_i(static_cast<jint>(f.mc_field_data_type)),
                                jv_l(min),
                                jv_l(max),
                                jv_b(f.mc_SBS_serial_number)};
            // keep carries the finished field out of ef; a plain return would hand back a
            // reference that belongs to a frame ending with this call.
            return ef.keep(
                construct(env, fn, RZ_DIZ "McSbsField", "(" RZ_STR RZ_STR RZ_STR "I" RZ_VALUE RZ_VALUE "B)V", e));
        });
        if (fields == nullptr)
            return nullptr;
    }
    jvalue a[] = {jv_l(err), jv_l(fields), jv_i(r->mc_attribute_id)};
    return finish(env, frame, fn, RZ_DIZ "McQdefSbsRsp", "(" RZ_ERRNUM "[L" RZ_DIZ "McSbsField;I)V", a);
}

jobject createMcQdefSdRsp(JNIEnv *env, const mc_qdef_sd_rsp_t *r)
{
    const char *fn = "createMcQdefSdRsp";
    RZ_BEGIN(r, 8);
    jobjectArray elems = nullptr;
    if (r->mc_sd_elements != nullptr && r->mc_element_count != 0) {
        elems = object_array(env, fn, RZ_DIZ "McSdElement", r->mc_element_count, [&](zt_uint32_t i) -> jobject {
            const mc_sd_element_t &s = r->mc_sd_elements[i];
            // The element's three strings live only in this inner frame, so a long element list
            // does not fill the builder's frame.
            Frame ef(env, 8);
            if (!ef.ok())
                return nullptr;
            jstring name = createJString(env, s.mc_element_name);
            jstring disp = made(env, name) ? createJString(env, s.mc_display_name) : nullptr;
            jstring desc = made(env, disp) ? createJString(env, s.mc_description) : nullptr;
            // As desc is the last link of the chain, testing it also reports a failure of name or
            // disp.
            if (!made(env, desc))
                return nullptr;
            // The mask keeps the index within 0 to 65535 whatever the sign of its C type, so an
            // index of 0xFFFF reaches Java as 65535 and not as -1.
            const jvalue e[] = {jv_l(name), jv_l(disp), jv_l(desc), jv_i(static_cast<jint>(s.mc_element_data_type)),
                                jv_i(static_cast<jint>(s.mc_element_index & 0xFFFF))};
            return ef.keep(construct(env, fn, RZ_DIZ "McSdElement", "(" RZ_STR RZ_STR RZ_STR "II)V", e));
        });
        if (elems == nullptr)
            return nullptr;
    }
    RZ_PART(jstring, prog, createJString(env, r->mc_program_name));
    // The element count is passed as the record gives it, independently of elems, which is also
    // null when the record has no element pointer.
    jvalue a[] = {jv_l(err),
                  jv_l(elems),
                  jv_i(static_cast<jint>(r->mc_element_count)),
                  jv_i(static_cast<jint>(r->mc_id)),
                  jv_l(prog),
                  jv_i(static_cast<jint>(r->mc_usage))};
    return finish(env, frame, fn, RZ_DIZ "McQdefSdRsp", "(" RZ_ERRNUM "[L" RZ_DIZ "McSdElement;II" RZ_STR "I)V", a);
}

jobject createMcQdefValidValsRsp(JNIEnv *env, const mc_qdef_valid_vals_rsp_t *r)
{
    const char *fn = "createMcQdefValidValsRsp";
    RZ_BEGIN(r, 8);
    jobjectArray vals = nullptr;
    if (r->mc_valid_values != nullptr && r->mc_count != 0) {
        // The data type belongs to the response, not to this loop's index, so the same
        // mc_data_type goes with every value. The lambda has a single return, so its type can be
        // deduced.
        vals = object_array(env, fn, RZ_DIZ "McValidValue", r->mc_count, [&](zt_uint32_t i) {
            return createMcValidValue(env, &r->mc_valid_values[i], r->mc_data_type);
        });
        if (vals == nullptr)
            return nullptr;
    }
    RZ_PART(jstring, action, createJString(env, r->mc_action_name));
    jvalue a[] = {jv_l(err),
                  jv_l(vals),
                  jv_i(static_cast<jint>(r->mc_id)),
                  jv_i(static_cast<jint>(r->mc_usage)),
                  jv_i(static_cast<jint>(r->mc_data_type)),
                  jv_l(action),
                  jv_i(static_cast<jint>(r->mc_action_type))};
    return finish(env, frame, fn, RZ_DIZ "McQdefValidValsRsp",
                  "(" RZ_ERRNUM "[L" RZ_DIZ "McValidValue;III" RZ_STR "I)V", a);
}

jobject createMcQdefActionsRsp(JNIEnv *env, const mc_qdef_actions_rsp_t *r)
{
    const char *fn = "createMcQdefActionsRsp";
    RZ_BEGIN(r, 8);
    jobjectArray acts = nullptr;
    if (r->mc_actions != nullptr && r->mc_action_count != 0) {
        acts = object_array(env, fn, RZ_DIZ "McAction", r->mc_action_count, [&](zt_uint32_t i) -> jobject {
            const mc_action_t &x = r->mc_actions[i];
            Frame ef(env, 8);
            if (!ef.ok())
                return nullptr;
            jstring name = createJString(env, x.mc_action_name);
            jstring disp = made(env, name) ? createJString(env, x.mc_display_name) : nullptr;
            jstring desc = made(env, disp) ? createJString(env, x.mc_description) : nullptr;
            jstring prompt = made(env, desc) ? createJString(env, x.mc_confirm_prompt) : nullptr;
            // varieties joins the chain like the strings do. An action without a variety list gets
            // a null array and is still built, while a failed array ends the element at the test
            // below.
            jintArray var = made(env, prompt) ? varieties(env, x.mc_variety_list, x.mc_variety_count) : nullptr;
            if (!made(env, var))
                return nullptr;
            // The properties come first and the name second, unlike the fields and elements above
            // that start with their name. The variety array stands between the action id and the
            // timeout, which gives the I[III run at the end of the signature.
            const jvalue e[] = {jv_i(static_cast<jint>(x.mc_properties)),
                                jv_l(name),
                                jv_l(disp),
                                jv_l(desc),
                                jv_l(prompt),
                                jv_i(x.mc_action_id),
                                jv_l(var),
                                jv_i(static_cast<jint>(x.mc_timeout)),
                                jv_i(static_cast<jint>(x.mc_permissions))};
            return ef.keep(construct(env, fn, RZ_DIZ "McAction", "(I" RZ_STR RZ_STR RZ_STR RZ_STR "I[III)V", e));
        });
        if (acts == nullptr)
            return nullptr;
    }
    // The class id is narrowed to a Java short, which is signed: an id of 0x8001 shows up in Java
    // as -32767, so code there has to mask it to get the unsigned value back.
    jvalue a[] = {jv_l(err), jv_l(acts), jv_s(static_cast<jshort>(r->mc_class_id))};
    return finish(env, frame, fn, RZ_DIZ "McQdefActionsRsp", "(" RZ_ERRNUM "[L" RZ_DIZ "McAction;S)V", a);
}

jobject createMcQdefErrInjectRsp(JNIEnv *env, const mc_qdef_err_inject_rsp_t *r)
{
    const char *fn = "createMcQdefErrInjectRsp";
    RZ_BEGIN(r, 8);
    jobjectArray inj = nullptr;
    if (r->mc_error_injection != nullptr && r->mc_error_injection_count != 0) {
        inj = object_array(
            env, fn, RZ_DIZ "McErrorInjection", r->mc_error_injection_count, [&](zt_uint32_t i) -> jobject {
                const mc_error_injection_t &x = r->mc_error_injection[i];
                Frame ef(env, 8);
                if (!ef.ok())
                    return nullptr;
                jstring name = createJString(env, x.mc_error_name);
                jstring disp = made(env, name) ? createJString(env, x.mc_display_name) : nullptr;
                jstring desc = made(env, disp) ? createJString(env, x.mc_description) : nullptr;
                // The array holds two ints for each pair, so its length is twice mc_variety_count.
                jintArray var = made(env, desc) ? varieties(env, x.mc_variety_list, x.mc_variety_count) : nullptr;
                if (!made(env, var))
                    return nullptr;
                // Unlike McAction, this constructor also takes the number of pairs. With two
                // pairs, Java gets an array of four ints and a count of 2. The count is passed
                // even when the list pointer is null and var is therefore null.
                const jvalue e[] = {jv_i(static_cast<jint>(x.mc_properties)),
                                    jv_l(name),
                                    jv_l(disp),
                                    jv_l(desc),
                                    jv_i(x.mc_error_id),
                                    jv_l(var),
                                    jv_i(static_cast<jint>(x.mc_variety_count))};
                return ef.keep(construct(env, fn, RZ_DIZ "McErrorInjection", "(I" RZ_STR RZ_STR RZ_STR "I[II)V", e));
            });
        if (inj == nullptr)
            return nullptr;
    }
    jvalue a[] = {jv_l(err), jv_l(inj), jv_s(static_cast<jshort>(r->mc_class_id))};
    return finish(env, frame, fn, RZ_DIZ "McQdefErrInjectRsp", "(" RZ_ERRNUM "[L" RZ_DIZ "McErrorInjection;S)V", a);
}

jobject createMcQdefRsrcDepsRsp(JNIEnv *env, const mc_qdef_rsrc_deps_rsp_t *r)
{
    RZ_BEGIN(r, 4);
    jshortArray ids = nullptr;
    if (r->mc_class_ids != nullptr && r->mc_id_count != 0) {
        // jsize is signed 32-bit, so a count of 0x80000000 would turn negative in the cast below.
        // The bound is twice that of varieties because an id takes one slot, not two.
        if (r->mc_id_count > 0x7FFFFFFFu) {
            throw_cu_exception(env, "Error creating ZtDataType");
            return nullptr;
        }
        const jsize n = static_cast<jsize>(r->mc_id_count);
        // A failed allocation leaves an exception pending, so the null test that follows can
        // simply return.
        ids = env->NewShortArray(n);
        if (ids == nullptr)
            return nullptr;
        // The ids are copied as they lie in memory, in one call and with no conversion per
        // element. This depends on an id being 16 bits wide; ids above 0x7FFF become negative
        // shorts with the same bits.
        env->SetShortArrayRegion(ids, 0, n, reinterpret_cast<const jshort *>(r->mc_class_ids));
    }
    jvalue a[] = {jv_l(err), jv_l(ids), jv_s(static_cast<jshort>(r->mc_class_id))};
    return finish(env, frame, "createMcQdefRsrcDepsRsp", RZ_DIZ "McQdefRsrcDepsRsp", "(" RZ_ERRNUM "[SS)V", a);
}

jobject createMcRsrcHndlRsp(JNIEnv *env, const mc_rsrc_hndl_rsp_t *r)
{
    RZ_BEGIN(r, 4);
    RZ_PART(jobject, h, createZtRsrcHandle(env, &r->mc_rsrc_hndl));
    jvalue a[] = {jv_l(err), jv_l(h)};
    return finish(env, frame, "createMcRsrcHndlRsp", RZ_DIZ "McRsrcHndlRsp", "(" RZ_ERRNUM RZ_HANDLE ")V", a);
}

namespace {
// The two record types have no common base, but the fields read here have the same names, so a
// template serves both. The record's null test happens inside, through RZ_BEGIN, and the callers
// pass r on unchecked. Both Java classes must keep a constructor with this one signature; a change
// to either needs a separate builder.
template <class R> jobject define_like(JNIEnv *env, const R *r, const char *fn, const char *cls)
{
    RZ_BEGIN(r, 8);
    RZ_PART(jstring, name, createJString(env, r->mc_class_name));
    RZ_PART(jobject, h, createZtRsrcHandle(env, &r->mc_rsrc_hndl));
    jvalue a[] = {jv_l(err), jv_l(name), jv_l(h)};
    return finish(env, frame, fn, cls, "(" RZ_ERRNUM RZ_STR RZ_HANDLE ")V", a);
}
} // namespace

jobject createMcDefRsrcRsp(JNIEnv *env, const mc_define_rsrc_rsp_t *r)
{
    // The caller supplies the only two things that differ, the function name and the full class
    // name; R is deduced from the record pointer.
    return define_like(env, r, "createMcDefRsrcRsp", RZ_DIZ "McDefRsrcRsp");
}

jobject createMcUndefRsrcRsp(JNIEnv *env, const mc_undefine_rsrc_rsp_t *r)
{
    return define_like(env, r, "createMcUndefRsrcRsp", RZ_DIZ "McUndefRsrcRsp");
}

jobject createMcClassNameRsp(JNIEnv *env, const mc_class_name_rsp_t *r)
{
    RZ_BEGIN(r, 4);
    RZ_PART(jstring, name, createJString(env, r->mc_class_name));
    jvalue a[] = {jv_l(err), jv_l(name)};
    return finish(env, frame, "createMcClassNameRsp", RZ_DIZ "McClassNameRsp", "(" RZ_ERRNUM RZ_STR ")V", a);
}

jobject createMcIntegrityChkRsp(JNIEnv *env, const mc_integrity_chk_rsp_t *r)
{
    RZ_BEGIN(r, 4);
    RZ_PART(jstring, name, createJString(env, r->mc_class_name));
    // The flags and the severity are both ints, so only their order here keeps them apart: flags
    // first.
    jvalue a[] = {jv_l(err), jv_l(name), jv_i(static_cast<jint>(r->mc_check_flags)),
                  jv_i(static_cast<jint>(r->mc_check_severity))};
    return finish(env, frame, "createMcIntegrityChkRsp", RZ_DIZ "McIntegrityChkRsp", "(" RZ_ERRNUM RZ_STR "II)V", a);
}

jobject createMcSetRsp(JNIEnv *env, const mc_set_rsp_t *r)
{
    RZ_BEGIN(r, 8);
    RZ_PART(jobject, h, createZtRsrcHandle(env, &r->mc_rsrc_hndl));
    // mc_attr_count counts the error attributes here. RZ_PART is used and not a plain null test,
    // so that a null array without an exception still gives a response.
    RZ_PART(jobjectArray, errs, createMcErrorAttrArray(env, r->mc_error_attrs, r->mc_attr_count));
    jvalue a[] = {jv_l(err), jv_l(h), jv_l(errs)};
    return finish(env, frame, "createMcSetRsp", RZ_DIZ "McSetRsp", "(" RZ_ERRNUM RZ_HANDLE "[L" RZ_DIZ "McErrorAttr;)V",
                  a);
}

jobject createMcClassSetRsp(JNIEnv *env, const mc_class_set_rsp_t *r)
{
    RZ_BEGIN(r, 8);
    RZ_PART(jstring, name, createJString(env, r->mc_class_name));
    RZ_PART(jobjectArray, errs, createMcErrorAttrArray(env, r->mc_error_attrs, r->mc_attr_count));
    jvalue a[] = {jv_l(err), jv_l(name), jv_l(errs)};
    return finish(env, frame, "createMcClassSetRsp", RZ_DIZ "McClassSetRsp",
                  "(" RZ_ERRNUM RZ_STR "[L" RZ_DIZ "McErrorAttr;)V", a);
}

namespace {
// The structured data that an action response's pointers point to.
jobjectArray action_data(JNIEnv *env, const char *fn, zt_structured_data_t *const *data, zt_uint32_t count)
{
    // An absent list gives null with no exception, and a failure gives null with one. Callers
    // therefore have to take the result through RZ_PART; a plain null test would drop responses
    // that simply carry no data.
    if (data == nullptr || count == 0)
        return nullptr;
    // data is an array of pointers, so data[i] is passed as it stands, where the other builders
    // take the address of a record inside an array.
    return object_array(env, fn, RZ_UTIL "ZtStructuredData", count,
                        [&](zt_uint32_t i) { return createZtStructuredData(env, data[i]); });
}
} // namespace

jobject createMcActionRsp(JNIEnv *env, const mc_action_rsp_t *r)
{
    const char *fn = "createMcActionRsp";
    RZ_BEGIN(r, 8);
    RZ_PART(jobject, h, createZtRsrcHandle(env, &r->mc_rsrc_hndl));
    RZ_PART(jobjectArray, data, action_data(env, fn, r->mc_data, r->mc_count));
    jvalue a[] = {jv_l(err), jv_l(h), jv_l(data)};
    return finish(env, frame, fn, RZ_DIZ "McActionRsp", "(" RZ_ERRNUM RZ_HANDLE "[L" RZ_UTIL "ZtStructuredData;)V", a);
}

jobject createMcClassActionRsp(JNIEnv *env, const mc_class_action_rsp_2_t *r)
{
    const char *fn = "createMcClassActionRsp";
    RZ_BEGIN(r, 8);
    RZ_PART(jstring, name, createJString(env, r->mc_class_name));
    RZ_PART(jobjectArray, data, action_data(env, fn, r->mc_data, r->mc_count));
    // The node name is made last to match its place in the signature, after the data array.
    RZ_PART(jstring, node, createJString(env, r->mc_node_name));
    jvalue a[] = {jv_l(err), jv_l(name), jv_l(data), jv_l(node)};
    return finish(env, frame, fn, RZ_DIZ "McClassActionRsp",
                  "(" RZ_ERRNUM RZ_STR "[L" RZ_UTIL "ZtStructuredData;" RZ_STR ")V", a);
}

jobject createMcConstraintRsp(JNIEnv *env, const mc_constraint_rsp_t *r)
{
    const char *fn = "createMcConstraintRsp";
    RZ_BEGIN(r, 8);
    RZ_PART(jobject, h, createZtRsrcHandle(env, &r->mc_rsrc_hndl));
    jobjectArray cons = nullptr;
    if (r->mc_constraints != nullptr && r->mc_constraint_count != 0) {
        // The header's array of records (the library never answers with constraints).
        cons = object_array(env, fn, RZ_DIZ "DizConstraint", r->mc_constraint_count,
                            [&](zt_uint32_t i) { return createDizConstraint(env, &r->mc_constraints[i]); });
        // As the lambda only runs for a count above zero, null here means that the array or one of
        // its elements failed, and the exception is left for the caller.
        if (cons == nullptr)
            return nullptr;
    }
    jvalue a[] = {jv_l(err), jv_l(h), jv_l(cons)};
    return finish(env, frame, fn, RZ_DIZ "McConstraintRsp", "(" RZ_ERRNUM RZ_HANDLE "[L" RZ_DIZ "DizConstraint;)V", a);
}

jobject createMcControlLogRsp(JNIEnv *env, const mc_control_log_rsp_t *r)
{
    const char *fn = "createMcControlLogRsp";
    RZ_BEGIN(r, 8);
    RZ_PART(jobject, h, createZtRsrcHandle(env, &r->mc_rsrc_hndl));
    jobjectArray entries = nullptr;
    if (r->mc_log != nullptr && r->mc_entry_count != 0) {
        // The log is one block of records, so each entry is passed by address. The entry helper
        // does all the work for an element, and this lambda needs no frame of its own parts.
        entries = object_array(env, fn, RZ_DIZ "McControlLogEntry", r->mc_entry_count,
                               [&](zt_uint32_t i) { return createMcControlLogEntry(env, &r->mc_log[i]); });
        if (entries == nullptr)
            return nullptr;
    }
    // entries is still null if the log was empty, and the response is built all the same with its
    // error and handle.
    jvalue a[] = {jv_l(err), jv_l(h), jv_l(entries)};
    return finish(env, frame, fn, RZ_DIZ "McControlLogRsp", "(" RZ_ERRNUM RZ_HANDLE "[L" RZ_DIZ "McControlLogEntry;)V",
                  a);
}

} // namespace rz
