// The query commands (codes 10 to 15): attribute values of the resources chosen by a
// select string, of one resource, or of a class; persistent or dynamic; four variants
// each.
#include "mc_cmd_func.h"

namespace {

// Runs attribute queries through one shared path. Each exported function picks a constant Query
// (form, command code, response family), packs what it aims at into a Target and calls query,
// which hands imc_cmd_function two tracing callbacks and one that runs build to lay out the
// command's bytes. On the way back the family's builder or trampoline uses one of two response
// maps to turn the daemon's reply into records, and the same map serves to free them. The tables
// are constants, so calls share no writable state here.
enum Form { SELECT, HANDLE, CLASS };
// The body: the target at 32 (offsets of class name and select string, the handle, or
// the class name's offset), 0 at 52, the name count at 56, the names' offsets from 60.
constexpr zt_uint32_t CLASS_FIELD = 32, SELECT_FIELD = 36, HANDLE_AT = 32, COUNT_AT = 56, NAMES_AT = 60;
// The largest count whose fixed part still fits in 32 bits: 60 + 4 * 0x3FFFFFF0 is 0xFFFFFFFC,
// while one more name would wrap the sum to 0. build tests against it before computing that size.
constexpr zt_uint32_t MAX_NAMES = 0x3FFFFFF0;
// The response: error data at 32, the handle at 56, the class name's offset at 76, the
// attribute count at 84, the attributes from 88.
constexpr zt_uint32_t RSP_HANDLE = 56, RSP_CLASS = 76, RSP_COUNT = 84, RSP_ATTRS = 88;

// The length a response must have for the attribute count it claims, 24 bytes for each: 2
// attributes need 88 + 48 = 136. The count is widened to 64 bits before the multiplication, since
// a huge count would wrap in 32 bits and look small. It reads the word at 84, so the response has
// to be at least RSP_ATTRS long before this is called.
zt_uint64_t needed(const zt_uint8_t *rsp) { return RSP_ATTRS + 24 * zt_uint64_t(imc_rsp_u32(rsp + RSP_COUNT)); }

// The layouts differ only in what identifies a record, the handle at 56 or the class name's offset
// at 76. Count and attributes lie at the same places, which is why both maps below can share
// needed and RSP_ATTRS. They are constexpr because they serve as template arguments.
constexpr imc_list_rsp RSRC_LIST{RSP_HANDLE, RSP_COUNT, RSP_ATTRS}, CLASS_LIST{RSP_CLASS, RSP_COUNT, RSP_ATTRS};
// The layout says where the list lies in the response, the two member pointers which fields of the
// record receive it.
constexpr auto map_rsrc = imc_map_handle_list<RSRC_LIST, &mc_query_rsp_t::mc_attrs, &mc_query_rsp_t::mc_attr_count,
                                              imc_bld_clnt_rsp_attrs>;
// Names the same two members as map_rsrc, so that what mapping put into the record is what gets
// released; no response layout is among its arguments.
constexpr auto unmap_rsrc =
    imc_unmap_handle_list<&mc_query_rsp_t::mc_attrs, &mc_query_rsp_t::mc_attr_count, imc_free_clnt_rsp_attrs>;
constexpr auto map_class = imc_map_class_list<CLASS_LIST, &mc_class_query_rsp_t::mc_attrs,
                                              &mc_class_query_rsp_t::mc_attr_count, imc_bld_clnt_rsp_attrs>;
constexpr auto unmap_class = imc_unmap_class_list<&mc_class_query_rsp_t::mc_attrs,
                                                  &mc_class_query_rsp_t::mc_attr_count, imc_free_clnt_rsp_attrs>;

// The map has one signature for every record type, hence the void pointer; the cast holds only
// while each tracer stays in the map of its own record type.
void trace_rsrc(const void *r) { imc_trace_mc_query_rsp_t(static_cast<const mc_query_rsp_t *>(r)); }
void trace_class(const void *r) { imc_trace_mc_class_query_rsp_t(static_cast<const mc_class_query_rsp_t *>(r)); }

// Declared ahead because of a cycle: the maps below store the addresses of these functions, whose
// bodies in turn pass the maps to imc_cmd_free.
int rsrc_free(imc_clnt_rsp_t *b);
int class_free(imc_clnt_rsp_t *b);

} // namespace

// Filled by position, so the order of the entries matters. The record size, the map and unmap
// pair, the tracer and the free function must all belong to the same record type.
const imc_rsp_map_t imc_query_rsp_map = {sizeof(mc_query_rsp_t), RSP_ATTRS,  needed,         map_rsrc,
                                         unmap_rsrc,             trace_rsrc, rsrc_free,      IMC_TR_CB_QUERY,
                                         "mc_query_rsp_t"};
// Shares the fixed length and needed with the map above, as the two layouts agree from 84 on; what
// depends on the record type is its own.
const imc_rsp_map_t imc_class_query_rsp_map = {
    sizeof(mc_class_query_rsp_t), RSP_ATTRS, needed, map_class, unmap_class, trace_class, class_free,
    IMC_TR_CB_CLASS_QUERY, "mc_class_query_rsp_t"};

namespace {

int rsrc_free(imc_clnt_rsp_t *b) { return imc_cmd_free(imc_query_rsp_map, b); }
int class_free(imc_clnt_rsp_t *b) { return imc_cmd_free(imc_class_query_rsp_map, b); }
// A select string can match several resources, so the records are delivered as an array, and count
// is where their number goes.
int rsrc_array(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *count)
{
    return imc_cmd_builder(imc_query_rsp_map, IMC_DELIVER_ARRAY, conv, b, response, count);
}
// Uses the same map as rsrc_array, so the records look alike; only the delivery differs, because a
// handle names one resource.
int rsrc_single(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *count)
{
    return imc_cmd_builder(imc_query_rsp_map, IMC_DELIVER_SINGLE, conv, b, response, count);
}
int class_single(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *count)
{
    return imc_cmd_builder(imc_class_query_rsp_map, IMC_DELIVER_SINGLE, conv, b, response, count);
}
// Serves the select and the handle rows alike. The record type is given explicitly because cb
// arrives as a void pointer and no longer tells it.
int rsrc_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)
{
    return imc_cmd_trampoline<mc_query_rsp_t>(imc_query_rsp_map, conv, s, b, cb, arg);
}
int class_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)
{
    return imc_cmd_trampoline<mc_class_query_rsp_t>(imc_class_query_rsp_map, conv, s, b, cb, arg);
}

// One row per kind of query. The form steers build and the tracing, the family the response, and
// the two must agree: a SELECT row needs the array builder, because its pointer variants pass a
// count.
struct Query {
    Form form;
    zt_uint32_t code;
    imc_family_t family;
};

constexpr zt_uint32_t QR = sizeof(mc_query_rsp_t), CQR = sizeof(mc_class_query_rsp_t);
// The low byte of the code is the command's number, 0x0A for 10. The target's offsets use the same
// constants as build, so the two move together when the body changes.
const Query P_SELECT = {SELECT, 0x8800000A,
                        {IMC_TR_QUERY_P_SELECT_1, IMC_DELIVER_ARRAY, rsrc_array, rsrc_trampoline, QR, RSP_HANDLE,
                         IMC_TARGET_SELECT, CLASS_FIELD, SELECT_FIELD, false}};
// The body and the response handling are those of P_SELECT; what differs is the code, the trace id
// and the target, which is none here, with zero offsets.
const Query D_SELECT = {SELECT, 0x0800000B,
                        {IMC_TR_QUERY_D_SELECT_1, IMC_DELIVER_ARRAY, rsrc_array, rsrc_trampoline, QR, RSP_HANDLE,
                         IMC_TARGET_NONE, 0, 0, false}};
// The target is a single field, the handle at 32, so the second offset has nothing to point to and
// is 0.
const Query P_HANDLE = {HANDLE, 0x8000000C,
                        {IMC_TR_QUERY_P_HANDLE_1, IMC_DELIVER_SINGLE, rsrc_single, rsrc_trampoline, QR, RSP_HANDLE,
                         IMC_TARGET_RSRC, HANDLE_AT, 0, false}};
const Query D_HANDLE = {HANDLE, 0x0000000D,
                        {IMC_TR_QUERY_D_HANDLE_1, IMC_DELIVER_SINGLE, rsrc_single, rsrc_trampoline, QR, RSP_HANDLE,
                         IMC_TARGET_NONE, 0, 0, false}};
// The persistent class query names no target either, unlike the persistent resource queries, so
// the two class rows differ only in code and trace id.
const Query P_CLASS = {CLASS, 0x0400000E,
                       {IMC_TR_CLASS_QUERY_P_1, IMC_DELIVER_SINGLE, class_single, class_trampoline, CQR,
                        RSP_HANDLE, IMC_TARGET_NONE, 0, 0, false}};
const Query D_CLASS = {CLASS, 0x0400000F,
                       {IMC_TR_CLASS_QUERY_D_1, IMC_DELIVER_SINGLE, class_single, class_trampoline, CQR,
                        RSP_HANDLE, IMC_TARGET_NONE, 0, 0, false}};

// What a query aims at: the class name and select string, or the handle.
struct Target {
    // Null for HANDLE. Which field is used is decided by the query's form and not by testing for
    // null, so a null string from the caller is not taken for another form.
    const zt_char_t *class_name = nullptr;
    const zt_char_t *select = nullptr;
    // Points at the by-value parameter of the exported function, which lives until query has
    // returned; a Target must not be kept beyond that.
    const zt_resource_handle_t *handle = nullptr;
};

// Works in two passes: first the fixed part and every string are added up, then allocate makes the
// buffer and the strings are placed. Both passes must cover the same strings under the same form
// tests, as a string placed but never added would have no room counted for it.
int build(const Query &q, cu_iconv_t conv, const Target &t, zt_char_t *const *names, zt_uint32_t count,
          zt_uint8_t **out)
{
    // Comes before the size is computed, which could otherwise wrap to a small number.
    if (count > MAX_NAMES)
        return IMC_SET_ERROR(24);
    // A null array is accepted with count 0: the loops below do not run and the command carries a
    // name count of 0. With any other count it gives 29, naming the argument.
    if (names == nullptr && count != 0)
        return IMC_SET_ERROR(29, "attr_names", unsigned(ZT_CHAR_PTR_ARRAY));
    // At least 64 bytes, even without names: 0 and 1 name both give 64, 3 names give 60 + 12 = 72.
    const zt_uint32_t fixed = count <= 1 ? 64 : NAMES_AT + 4 * count;
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        // Each add that fails ends the build with 24 before allocate is reached.
        if (!b.add(fixed))
            return 24;
        if (q.form != HANDLE && !b.add_string(t.class_name))
            return 24;
        if (q.form == SELECT && !b.add_string(t.select))
            return 24;
        for (zt_uint32_t i = 0; i < count; ++i)
            if (!b.add_string(names[i]))
                return 24;
        // Nothing is written through b.cmd until this has succeeded.
        if (int rc = b.allocate(q.code, fixed, false))
            return rc;
        // The handle lies where the other forms keep their string offsets, so a command holds one
        // or the other, never both.
        if (q.form == HANDLE)
            memcpy(b.cmd + HANDLE_AT, t.handle, sizeof *t.handle);
        imc_cmd_put(b.cmd + COUNT_AT, count);
        // The offset of name i goes to 60 + 4 * i, that of the third name to 68, so the caller's
        // order is kept.
        for (zt_uint32_t i = 0; i < count; ++i)
            if (int rc = b.place(names[i], NAMES_AT + 4 * i))
                return rc;
        if (q.form == SELECT)
            if (int rc = b.place(t.select, SELECT_FIELD))
                return rc;
        // Each place call is told its field, so the fields' positions do not depend on the order
        // of the calls. A handle query has no target string left to place and ends with 0.
        return q.form != HANDLE ? b.place(t.class_name, CLASS_FIELD) : 0;
    });
}

// The meaning of the untyped arguments hangs on variant: arg2 and arg3 are the response and count
// pointers for BP and AP, the callback and its argument for BC and AC. The lambdas capture by
// reference, so they are valid only while this call runs.
int query(const Query &q, int variant, zt_uint32_t hndl, void *arg2, void *arg3, const Target &t,
          zt_char_t **names, zt_uint32_t count)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    return imc_cmd_function(
        q.family, c,
        [&](zt_uint32_t id) {
            // One item per argument: the single-record pointer variants have no count.
            const bool has3 = variant == IMC_VAR_BC || variant == IMC_VAR_AC || q.form == SELECT;
            // Room for the longest list, that of a select query with 7 items: handle, two
            // arguments, class name, select string, names and count.
            imc_tr_item items[8];
            size_t n = 0;
            items[n++] = imc_tr_value(hndl);
            items[n++] = imc_tr_value(arg2);
            if (has3)
                items[n++] = imc_tr_value(arg3);
            // The handle is dereferenced only under this test, since it is null in the other
            // forms.
            if (q.form == HANDLE)
                items[n++] = imc_tr_value(*t.handle);
            else
                items[n++] = imc_tr_value(t.class_name);
            if (q.form == SELECT)
                items[n++] = imc_tr_value(t.select);
            items[n++] = imc_tr_value(names);
            items[n++] = imc_tr_value(count);
            imc_tr_data(id, items, n);
        },
        [&] {
            if (q.form == SELECT)
                imc_trace_selection(t.class_name, t.select);
            else if (q.form == CLASS)
                imc_trace_class(t.class_name);
            // A missing array is passed over here; whether it is acceptable is build's decision,
            // which depends on the count.
            if (names != nullptr)
                imc_trace_attr_names(names, count);
        },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return build(q, conv, t, names, count, cmd); });
}

Target selection(const zt_char_t *class_name, const zt_char_t *select) { return {class_name, select, nullptr}; }
Target resource(const zt_resource_handle_t &h) { return {nullptr, nullptr, &h}; }
Target of_class(const zt_char_t *class_name) { return {class_name, nullptr, nullptr}; }

// Two overloads and not a template, so that a callback of another type does not compile. The type
// is lost behind the void pointer, so the row's trampoline must be the one for this callback's
// record.
void *fn(mc_query_cb_t cb) { return reinterpret_cast<void *>(cb); }
void *fn(mc_class_query_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

// ---- By handle (the first, as the benchmark calls it) ----

ZT_EXPORT int mc_query_p_handle_bp_1(mc_sess_hndl_t sess, mc_query_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                                     zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // One record comes back through response, so there is no count to fill and arg3 is null.
    return query(P_HANDLE, IMC_VAR_BP, sess, response, nullptr, resource(rsrc_hndl), attr_names, attr_count);
}
ZT_EXPORT int mc_query_p_handle_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_rsp_t **response,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // The command group travels in the same 32-bit parameter as a session would; only the variant
    // tells them apart.
    return query(P_HANDLE, IMC_VAR_AP, cmdgrp, response, nullptr, resource(rsrc_hndl), attr_names, attr_count);
}
ZT_EXPORT int mc_query_p_handle_bc_1(mc_sess_hndl_t sess, mc_query_cb_t callback, void *arg,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // The callback takes the place of the response pointer in arg2, which leaves arg3 for the
    // caller's own argument.
    return query(P_HANDLE, IMC_VAR_BC, sess, fn(callback), arg, resource(rsrc_hndl), attr_names, attr_count);
}
ZT_EXPORT int mc_query_p_handle_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_cb_t callback, void *arg,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(P_HANDLE, IMC_VAR_AC, cmdgrp, fn(callback), arg, resource(rsrc_hndl), attr_names, attr_count);
}
ZT_EXPORT int mc_query_d_handle_bp_1(mc_sess_hndl_t sess, mc_query_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                                     zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // The arguments are passed as in the persistent function; the row alone makes the query
    // dynamic.
    return query(D_HANDLE, IMC_VAR_BP, sess, response, nullptr, resource(rsrc_hndl), attr_names, attr_count);
}
ZT_EXPORT int mc_query_d_handle_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_rsp_t **response,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(D_HANDLE, IMC_VAR_AP, cmdgrp, response, nullptr, resource(rsrc_hndl), attr_names, attr_count);
}
ZT_EXPORT int mc_query_d_handle_bc_1(mc_sess_hndl_t sess, mc_query_cb_t callback, void *arg,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(D_HANDLE, IMC_VAR_BC, sess, fn(callback), arg, resource(rsrc_hndl), attr_names, attr_count);
}
ZT_EXPORT int mc_query_d_handle_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_cb_t callback, void *arg,
                                     zt_resource_handle_t rsrc_hndl, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(D_HANDLE, IMC_VAR_AC, cmdgrp, fn(callback), arg, resource(rsrc_hndl), attr_names, attr_count);
}

// ---- By select string ----

ZT_EXPORT int mc_query_p_select_bp_1(mc_sess_hndl_t sess, mc_query_rsp_t **response, zt_uint32_t *count,
                                     zt_char_t *class_name, zt_char_t *select, zt_char_t **attr_names,
                                     zt_uint32_t attr_count)
{
    // Here arg3 carries the caller's count, needed because the response is an array.
    return query(P_SELECT, IMC_VAR_BP, sess, response, count, selection(class_name, select), attr_names, attr_count);
}
ZT_EXPORT int mc_query_p_select_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_rsp_t **response, zt_uint32_t *count,
                                     zt_char_t *class_name, zt_char_t *select, zt_char_t **attr_names,
                                     zt_uint32_t attr_count)
{
    return query(P_SELECT, IMC_VAR_AP, cmdgrp, response, count, selection(class_name, select), attr_names,
                 attr_count);
}
ZT_EXPORT int mc_query_p_select_bc_1(mc_sess_hndl_t sess, mc_query_cb_t callback, void *arg, zt_char_t *class_name,
                                     zt_char_t *select, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // No count is passed with a callback, so arg3 is the caller's argument, as in the handle
    // functions.
    return query(P_SELECT, IMC_VAR_BC, sess, fn(callback), arg, selection(class_name, select), attr_names,
                 attr_count);
}
ZT_EXPORT int mc_query_p_select_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_cb_t callback, void *arg,
                                     zt_char_t *class_name, zt_char_t *select, zt_char_t **attr_names,
                                     zt_uint32_t attr_count)
{
    return query(P_SELECT, IMC_VAR_AC, cmdgrp, fn(callback), arg, selection(class_name, select), attr_names,
                 attr_count);
}
ZT_EXPORT int mc_query_d_select_bp_1(mc_sess_hndl_t sess, mc_query_rsp_t **response, zt_uint32_t *count,
                                     zt_char_t *class_name, zt_char_t *select, zt_char_t **attr_names,
                                     zt_uint32_t attr_count)
{
    return query(D_SELECT, IMC_VAR_BP, sess, response, count, selection(class_name, select), attr_names, attr_count);
}
ZT_EXPORT int mc_query_d_select_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_rsp_t **response, zt_uint32_t *count,
                                     zt_char_t *class_name, zt_char_t *select, zt_char_t **attr_names,
                                     zt_uint32_t attr_count)
{
    return query(D_SELECT, IMC_VAR_AP, cmdgrp, response, count, selection(class_name, select), attr_names,
                 attr_count);
}
ZT_EXPORT int mc_query_d_select_bc_1(mc_sess_hndl_t sess, mc_query_cb_t callback, void *arg, zt_char_t *class_name,
                                     zt_char_t *select, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(D_SELECT, IMC_VAR_BC, sess, fn(callback), arg, selection(class_name, select), attr_names,
                 attr_count);
}
ZT_EXPORT int mc_query_d_select_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_query_cb_t callback, void *arg,
                                     zt_char_t *class_name, zt_char_t *select, zt_char_t **attr_names,
                                     zt_uint32_t attr_count)
{
    return query(D_SELECT, IMC_VAR_AC, cmdgrp, fn(callback), arg, selection(class_name, select), attr_names,
                 attr_count);
}

// ---- Of a class ----

ZT_EXPORT int mc_class_query_p_bp_1(mc_sess_hndl_t sess, mc_class_query_rsp_t **response, zt_char_t *class_name,
                                    zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // A class gives one record, so arg3 is null, as it is by handle.
    return query(P_CLASS, IMC_VAR_BP, sess, response, nullptr, of_class(class_name), attr_names, attr_count);
}
ZT_EXPORT int mc_class_query_p_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_query_rsp_t **response,
                                    zt_char_t *class_name, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(P_CLASS, IMC_VAR_AP, cmdgrp, response, nullptr, of_class(class_name), attr_names, attr_count);
}
ZT_EXPORT int mc_class_query_p_bc_1(mc_sess_hndl_t sess, mc_class_query_cb_t callback, void *arg,
                                    zt_char_t *class_name, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // The callback's type selects the class overload of fn, which matches class_trampoline in the
    // row.
    return query(P_CLASS, IMC_VAR_BC, sess, fn(callback), arg, of_class(class_name), attr_names, attr_count);
}
ZT_EXPORT int mc_class_query_p_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_query_cb_t callback, void *arg,
                                    zt_char_t *class_name, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(P_CLASS, IMC_VAR_AC, cmdgrp, fn(callback), arg, of_class(class_name), attr_names, attr_count);
}
ZT_EXPORT int mc_class_query_d_bp_1(mc_sess_hndl_t sess, mc_class_query_rsp_t **response, zt_char_t *class_name,
                                    zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(D_CLASS, IMC_VAR_BP, sess, response, nullptr, of_class(class_name), attr_names, attr_count);
}
ZT_EXPORT int mc_class_query_d_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_query_rsp_t **response,
                                    zt_char_t *class_name, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(D_CLASS, IMC_VAR_AP, cmdgrp, response, nullptr, of_class(class_name), attr_names, attr_count);
}
ZT_EXPORT int mc_class_query_d_bc_1(mc_sess_hndl_t sess, mc_class_query_cb_t callback, void *arg,
                                    zt_char_t *class_name, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return query(D_CLASS, IMC_VAR_BC, sess, fn(callback), arg, of_class(class_name), attr_names, attr_count);
}
ZT_EXPORT int mc_class_query_d_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_query_cb_t callback, void *arg,
                                    zt_char_t *class_name, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // The variant never reaches build, so this gives the same command body as the other three for
    // the same class and names.
    return query(D_CLASS, IMC_VAR_AC, cmdgrp, fn(callback), arg, of_class(class_name), attr_names, attr_count);
}

} // extern "C"
