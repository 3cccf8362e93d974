// Setting persistent attribute values (codes 30 to 32): on the resources of a class that
// a select string chooses, on one resource, or on a class; four variants each. Every
// response names the attributes that were not set, each with its own error.
#include "mc_cmd_func.h"

namespace {

// Builds the commands that set persistent attributes and maps their responses to client records.
// An exported function picks one of three fixed descriptions, BY_SELECT, BY_HANDLE or OF_CLASS,
// wraps its target and calls set, which gives imc_cmd_function the callbacks that trace the
// arguments and build the command. The description's form decides which target fields are sized,
// written and traced. Responses come back through the builder or trampoline named in the
// description, and both lead to one of two response maps, for resources or for a class.
enum Form { SELECT, HANDLE, CLASS };
// The body: the target at 32 (offsets of class name and select string, the handle, or
// the class name's offset), the attribute count at 52, the attribute records from 56.
constexpr zt_uint32_t CLASS_FIELD = 32, SELECT_FIELD = 36, HANDLE_AT = 32, COUNT_AT = 52, ATTRS_AT = 56;
// At this count the sum is 4294967288; one more attribute would wrap it to 16.
constexpr zt_uint32_t MAX_ATTRS = 178956968; // 56 + 24 x count fits 32 bits
// The response: error data at 32, the handle at 56, the class name's offset at 76, the
// error-attribute count at 84, the error attributes from 88 (24 bytes each).
constexpr zt_uint32_t RSP_HANDLE = 56, RSP_CLASS = 76, RSP_COUNT = 84, RSP_EATTRS = 88;

// 64-bit, so that no count wraps the sum under the response's length.
zt_uint64_t needed(const zt_uint8_t *rsp) { return RSP_EATTRS + 24 * zt_uint64_t(imc_rsp_u32(rsp + RSP_COUNT)); }

// The two lists differ only in the word that names the target: the handle itself at 56, or the
// offset of the class name at 76.
constexpr imc_list_rsp SET_LIST{RSP_HANDLE, RSP_COUNT, RSP_EATTRS}, CLASS_LIST{RSP_CLASS, RSP_COUNT, RSP_EATTRS};
// The member pointers say which fields of the record receive the error list and its count; the
// unmap below must name the same pair to free what was mapped.
constexpr auto map_set = imc_map_handle_list<SET_LIST, &mc_set_rsp_t::mc_error_attrs, &mc_set_rsp_t::mc_attr_count,
                                             imc_bld_clnt_rsp_error_attrs>;
constexpr auto unmap_set = imc_unmap_handle_list<&mc_set_rsp_t::mc_error_attrs, &mc_set_rsp_t::mc_attr_count,
                                                 imc_free_clnt_rsp_error_attrs>;
constexpr auto map_class = imc_map_class_list<CLASS_LIST, &mc_class_set_rsp_t::mc_error_attrs,
                                              &mc_class_set_rsp_t::mc_attr_count, imc_bld_clnt_rsp_error_attrs>;
constexpr auto unmap_class = imc_unmap_class_list<&mc_class_set_rsp_t::mc_error_attrs,
                                                  &mc_class_set_rsp_t::mc_attr_count, imc_free_clnt_rsp_error_attrs>;

// The map stores one trace signature for every record type, so these restore the type the map was
// built for.
void trace_set(const void *r) { imc_trace_mc_set_rsp_t(static_cast<const mc_set_rsp_t *>(r)); }
void trace_class(const void *r) { imc_trace_mc_class_set_rsp_t(static_cast<const mc_class_set_rsp_t *>(r)); }
// Declared ahead because the maps hold these addresses, while the bodies refer to the maps.
int set_free(imc_clnt_rsp_t *b);
int class_set_free(imc_clnt_rsp_t *b);

} // namespace

// The fixed part of 88 bytes covers the count at 84 that needed reads. Two error attributes, for
// instance, need 88 + 48 = 136 bytes. The initialisers are positional, so their order must follow
// the type.
const imc_rsp_map_t imc_set_rsp_map = {sizeof(mc_set_rsp_t), RSP_EATTRS, needed, map_set, unmap_set, trace_set,
                                       set_free, IMC_TR_CB_SET, "mc_set_rsp_t"};
const imc_rsp_map_t imc_class_set_rsp_map = {sizeof(mc_class_set_rsp_t), RSP_EATTRS, needed, map_class,
                                             unmap_class, trace_class, class_set_free, IMC_TR_CB_CLASS_SET,
                                             "mc_class_set_rsp_t"};

namespace {

int set_free(imc_clnt_rsp_t *b) { return imc_cmd_free(imc_set_rsp_map, b); }
int class_set_free(imc_clnt_rsp_t *b) { return imc_cmd_free(imc_class_set_rsp_map, b); }
// A select string may match many resources, so its answer is delivered as an array with a count;
// the other two forms address one target and use the single builders.
int set_array(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *count)
{
    return imc_cmd_builder(imc_set_rsp_map, IMC_DELIVER_ARRAY, conv, b, response, count);
}
int set_single(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *count)
{
    return imc_cmd_builder(imc_set_rsp_map, IMC_DELIVER_SINGLE, conv, b, response, count);
}
int class_set_single(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *count)
{
    return imc_cmd_builder(imc_class_set_rsp_map, IMC_DELIVER_SINGLE, conv, b, response, count);
}
// The callback arrives as a plain pointer, so the template argument is what fixes its record type
// and must agree with the map beside it.
int set_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)
{
    return imc_cmd_trampoline<mc_set_rsp_t>(imc_set_rsp_map, conv, s, b, cb, arg);
}
int class_set_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)
{
    return imc_cmd_trampoline<mc_class_set_rsp_t>(imc_class_set_rsp_map, conv, s, b, cb, arg);
}

// One constant of this type per form. The form, the code and the family have to agree, as build
// and set branch on the form while the family describes the same target to the shared code.
struct Set {
    Form form;
    zt_uint32_t code;
    imc_family_t family;
};
// The low part of the code is the command number: 0x1E is 30 here, and 0x1F and 0x20 below are 31
// and 32. The family repeats the body offsets 32 and 36, where build places the two string
// offsets.
const Set BY_SELECT = {SELECT, 0x8800001E,
                       {IMC_TR_SET_SELECT_1, IMC_DELIVER_ARRAY, set_array, set_trampoline, sizeof(mc_set_rsp_t),
                        RSP_HANDLE, IMC_TARGET_SELECT, CLASS_FIELD, SELECT_FIELD, false}};
// The handle lies in the body itself, so there is one target offset and the second is 0.
const Set BY_HANDLE = {HANDLE, 0x8000001F,
                       {IMC_TR_SET_HANDLE_1, IMC_DELIVER_SINGLE, set_single, set_trampoline, sizeof(mc_set_rsp_t),
                        RSP_HANDLE, IMC_TARGET_RSRC, HANDLE_AT, 0, false}};
const Set OF_CLASS = {CLASS, 0x04000020,
                      {IMC_TR_CLASS_SET_1, IMC_DELIVER_SINGLE, class_set_single, class_set_trampoline,
                       sizeof(mc_class_set_rsp_t), RSP_HANDLE, IMC_TARGET_NONE, 0, 0, false}};

// Holds borrowed pointers, and just those its form uses; the others stay null. They need to last
// only until set returns, as the command is built within that call.
struct Target {
    const zt_char_t *class_name = nullptr;
    const zt_char_t *select = nullptr;
    const zt_resource_handle_t *handle = nullptr;
};

// The select string and the class name end the command, the class name last: an ordered
// group shortens its later commands by them.
int build(const Set &s, cu_iconv_t conv, const Target &t, const mc_attribute_t *attrs, zt_uint32_t count,
          zt_uint8_t **out)
{
    // Checked before fixed is computed, because that product is 32 bits wide and would wrap for
    // larger counts.
    if (count > MAX_ATTRS)
        return IMC_SET_ERROR(24);
    // A null list is allowed with a count of 0.
    if (attrs == nullptr && count != 0)
        return IMC_SET_ERROR(29, "attributes", 0u);
    // There is room for one record even when none is given: counts of 0 and 1 both make 80, while
    // 3 makes 56 + 72 = 128.
    const zt_uint32_t fixed = count <= 1 ? 80 : ATTRS_AT + IMC_PATTR_SIZE * count;
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        // The first half only adds up sizes: the fixed part, the attribute values, their names and
        // the strings. An add that fails means that the command would be too large, error 24.
        zt_uint32_t values = 0, names = 0;
        if (!b.add(fixed))
            return 24;
        if (int rc = imc_bld_proto_cmd_attrs_info(b.factor, attrs, count, &values, &names))
            return rc;
        if (!b.add(values) || !b.add(names))
            return 24;
        // These conditions must match the placements at the end; a string placed without being
        // counted would have no room.
        if (s.form != HANDLE && !b.add_string(t.class_name))
            return 24;
        if (s.form == SELECT && !b.add_string(t.select))
            return 24;
        // b.cmd can be written to only from here on, so every size has to be added before.
        if (int rc = b.allocate(s.code, fixed, true))
            return rc;
        // The handle takes the space from 32 up to the count at 52, so it must not grow beyond 20
        // bytes.
        if (s.form == HANDLE)
            memcpy(b.cmd + HANDLE_AT, t.handle, sizeof *t.handle);
        // The values go in first. The space they really used is then reported, and the names
        // follow from the cursor, which the second call advances for the strings after them.
        zt_uint32_t used = 0;
        if (int rc = b.placed(imc_bld_proto_cmd_attrs_value(conv, attrs, count, b.cmd, &used, ATTRS_AT)))
            return rc;
        b.value_area_done(used);
        if (int rc = b.placed(imc_bld_proto_cmd_attrs(conv, attrs, count, b.cmd, &b.cursor, COUNT_AT, ATTRS_AT)))
            return rc;
        // The select string goes in before the class name, which keeps the class name last.
        if (s.form == SELECT)
            if (int rc = b.place(t.select, SELECT_FIELD))
                return rc;
        return s.form != HANDLE ? b.place(t.class_name, CLASS_FIELD) : 0;
    });
}

int set(const Set &s, int variant, zt_uint32_t hndl, void *arg2, void *arg3, const Target &t, mc_attribute_t *attrs,
        zt_uint32_t count)
{
    // arg2 and arg3 are the response and count pointers for the pointer variants, and the callback
    // and its argument for the callback variants; the variant tells which.
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    return imc_cmd_function(
        s.family, c,
        [&](zt_uint32_t id) {
            // One item per argument: the single-record pointer variants have no count.
            const bool has3 = variant == IMC_VAR_BC || variant == IMC_VAR_AC || s.form == SELECT;
            // The longest case, a select, fills seven items: three leading arguments, the class
            // name, the select string, the attributes and their count.
            imc_tr_item items[8];
            size_t n = 0;
            items[n++] = imc_tr_value(hndl);
            items[n++] = imc_tr_value(arg2);
            if (has3)
                items[n++] = imc_tr_value(arg3);
            // Dereferenced without a test, as resource() sets the handle for this form.
            if (s.form == HANDLE)
                items[n++] = imc_tr_value(*t.handle);
            else
                items[n++] = imc_tr_value(t.class_name);
            if (s.form == SELECT)
                items[n++] = imc_tr_value(t.select);
            items[n++] = imc_tr_value(attrs);
            items[n++] = imc_tr_value(count);
            imc_tr_data(id, items, n);
        },
        [&] {
            if (s.form == SELECT)
                imc_trace_selection(t.class_name, t.select);
            else if (s.form == CLASS)
                imc_trace_class(t.class_name);
            // Null is legal with a count of 0, so the array is traced only when there is one.
            if (attrs != nullptr)
                imc_trace_mc_attribute_t_array(attrs, count);
        },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return build(s, conv, t, attrs, count, cmd); });
}

// These three fill the fields by position, so their order must follow Target's declaration.
Target selection(const zt_char_t *class_name, const zt_char_t *select) { return {class_name, select, nullptr}; }
// Takes the address of the exported function's by-value parameter, which lives until that function
// returns.
Target resource(const zt_resource_handle_t &h) { return {nullptr, nullptr, &h}; }
Target of_class(const zt_char_t *class_name) { return {class_name, nullptr, nullptr}; }

// One overload per callback type, so a callback of any other signature does not compile; past this
// point the type is lost until the trampoline restores it.
void *fn(mc_set_cb_t cb) { return reinterpret_cast<void *>(cb); }
void *fn(mc_class_set_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

// The bp and bc variants take a session handle, the ap and ac variants a command group's. Both
// travel as the same 32-bit number, so the variant constant must match the function.
ZT_EXPORT int mc_set_select_bp_1(mc_sess_hndl_t sess, mc_set_rsp_t **response, zt_uint32_t *count,
                                 zt_char_t *class_name, zt_char_t *select, mc_attribute_t *attributes,
                                 zt_uint32_t attr_count)
{
    return set(BY_SELECT, IMC_VAR_BP, sess, response, count, selection(class_name, select), attributes, attr_count);
}
ZT_EXPORT int mc_set_select_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_set_rsp_t **response, zt_uint32_t *count,
                                 zt_char_t *class_name, zt_char_t *select, mc_attribute_t *attributes,
                                 zt_uint32_t attr_count)
{
    return set(BY_SELECT, IMC_VAR_AP, cmdgrp, response, count, selection(class_name, select), attributes,
               attr_count);
}
// The callback and its argument take the places of the response and count pointers.
ZT_EXPORT int mc_set_select_bc_1(mc_sess_hndl_t sess, mc_set_cb_t callback, void *arg, zt_char_t *class_name,
                                 zt_char_t *select, mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(BY_SELECT, IMC_VAR_BC, sess, fn(callback), arg, selection(class_name, select), attributes,
               attr_count);
}
ZT_EXPORT int mc_set_select_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_set_cb_t callback, void *arg, zt_char_t *class_name,
                                 zt_char_t *select, mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(BY_SELECT, IMC_VAR_AC, cmdgrp, fn(callback), arg, selection(class_name, select), attributes,
               attr_count);
}

// One resource gives one record, so there is no count to return and null is passed in its place.
ZT_EXPORT int mc_set_handle_bp_1(mc_sess_hndl_t sess, mc_set_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                                 mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(BY_HANDLE, IMC_VAR_BP, sess, response, nullptr, resource(rsrc_hndl), attributes, attr_count);
}
ZT_EXPORT int mc_set_handle_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_set_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                                 mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(BY_HANDLE, IMC_VAR_AP, cmdgrp, response, nullptr, resource(rsrc_hndl), attributes, attr_count);
}
ZT_EXPORT int mc_set_handle_bc_1(mc_sess_hndl_t sess, mc_set_cb_t callback, void *arg, zt_resource_handle_t rsrc_hndl,
                                 mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(BY_HANDLE, IMC_VAR_BC, sess, fn(callback), arg, resource(rsrc_hndl), attributes, attr_count);
}
ZT_EXPORT int mc_set_handle_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_set_cb_t callback, void *arg,
                                 zt_resource_handle_t rsrc_hndl, mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(BY_HANDLE, IMC_VAR_AC, cmdgrp, fn(callback), arg, resource(rsrc_hndl), attributes, attr_count);
}

// The answer is a single class record, again without a count. Swapping OF_CLASS for another
// description would still compile, since the response pointer is passed untyped.
ZT_EXPORT int mc_class_set_bp_1(mc_sess_hndl_t sess, mc_class_set_rsp_t **response, zt_char_t *class_name,
                                mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(OF_CLASS, IMC_VAR_BP, sess, response, nullptr, of_class(class_name), attributes, attr_count);
}
ZT_EXPORT int mc_class_set_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_set_rsp_t **response, zt_char_t *class_name,
                                mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(OF_CLASS, IMC_VAR_AP, cmdgrp, response, nullptr, of_class(class_name), attributes, attr_count);
}
ZT_EXPORT int mc_class_set_bc_1(mc_sess_hndl_t sess, mc_class_set_cb_t callback, void *arg, zt_char_t *class_name,
                                mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(OF_CLASS, IMC_VAR_BC, sess, fn(callback), arg, of_class(class_name), attributes, attr_count);
}
ZT_EXPORT int mc_class_set_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_set_cb_t callback, void *arg,
                                zt_char_t *class_name, mc_attribute_t *attributes, zt_uint32_t attr_count)
{
    return set(OF_CLASS, IMC_VAR_AC, cmdgrp, fn(callback), arg, of_class(class_name), attributes, attr_count);
}

} // extern "C"
