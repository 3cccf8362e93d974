// Online (code 53), offline (54) and reset (40) of one resource: the version-2 functions
// send the command (they need a session of API version 2 and a daemon at protocol 17);
// the version-1 functions remain as entry points that report they are not supported.
#include "mc_cmd_func.h"

namespace {

// The body: the handle at 32, offline's options at 52, the structured data's anchor at
// 56; online adds the node count at 64 and one offset per node name from 68.
constexpr zt_uint32_t HANDLE_AT = 32, OPTIONS_AT = 52, ANCHOR_AT = 56, NODE_COUNT_AT = 64, NODES_AT = 68;
// The first node count whose fixed part no longer fits in 32 bits: 68 + 4 * 0x3FFFFFEF is exactly
// 0x100000000, which would wrap to 0. One node fewer gives 0xFFFFFFFC, so build() refuses counts
// from this value upwards.
constexpr zt_uint32_t MAX_NODES = 0x3FFFFFEF;
constexpr zt_uint32_t RSP_MINIMUM = 80, RSP_HANDLE = 56;

// Fills the client's record from a response. The error part comes first, and if it fails the
// handle is left unset and the code is passed on.
int map(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_rsrc_hndl_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    // The handle is copied as raw bytes, without character conversion and without assuming that
    // rsp + 56 is aligned for its type.
    memcpy(&r->mc_rsrc_hndl, rsp + RSP_HANDLE, sizeof r->mc_rsrc_hndl);
    return 0;
}
// Only the error part is released, because the handle is held by value inside the record.
int unmap(zt_uint8_t *rsp, void *record)
{
    return imc_free_clnt_rsp_error(rsp, &static_cast<mc_rsrc_hndl_rsp_t *>(record)->mc_error);
}
void trace(const void *r) { imc_trace_mc_rsrc_hndl_rsp_t(static_cast<const mc_rsrc_hndl_rsp_t *>(r)); }
// Declared ahead because the row below points to this function while its body refers to the row.
int hndl_free(imc_clnt_rsp_t *b);

} // namespace

// One row describes the response of all three commands. The callback trace point is the part that
// differs, and trampoline() sets it in its own copies, so this row must stay unmodified.
const imc_rsp_map_t imc_rsrc_hndl_rsp_map = {sizeof(mc_rsrc_hndl_rsp_t), RSP_MINIMUM, nullptr,
                                             map,                        unmap,       trace,
                                             hndl_free,                  0,           "mc_rsrc_hndl_rsp_t"};

namespace {

// Each command has its own trampoline (below); the row gives the builder and free routine.
int hndl_free(imc_clnt_rsp_t *b) { return imc_cmd_free(imc_rsrc_hndl_rsp_map, b); }
// Has the plain function signature that the family rows require and binds the shared row and
// single delivery to it.
int hndl_builder(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *count)
{
    return imc_cmd_builder(imc_rsrc_hndl_rsp_map, IMC_DELIVER_SINGLE, conv, b, response, count);
}

// The values are used as indexes into COMMANDS, so the order here and the order of the rows there
// must stay the same.
enum Kind { ONLINE, OFFLINE, RESET };
struct Command {
    Kind kind;
    // The command number with the top bit set: 0x80000035 is 0x80000000 + 53, and 0x80000036 and
    // 0x80000028 carry 54 and 40 in the same way.
    zt_uint32_t code;
    zt_uint32_t cb_trace;
    // The row in the table leaves the trampoline null; family() supplies it, so code that needs
    // the family should go through that function and not read this field directly.
    imc_family_t family;
};
constexpr zt_uint32_t REC = sizeof(mc_rsrc_hndl_rsp_t);
// Indexed by Kind. Apart from the command code and the trace points the rows agree, as all three
// send a resource handle at the same offset and get the same response back.
const Command COMMANDS[3] = {
    {ONLINE, 0x80000035, IMC_TR_CB_ONLINE_2,
     {IMC_TR_ONLINE_2, IMC_DELIVER_SINGLE, hndl_builder, nullptr, REC, RSP_HANDLE, IMC_TARGET_RSRC, HANDLE_AT, 0,
      true}},
    {OFFLINE, 0x80000036, IMC_TR_CB_OFFLINE_2,
     {IMC_TR_OFFLINE_2, IMC_DELIVER_SINGLE, hndl_builder, nullptr, REC, RSP_HANDLE, IMC_TARGET_RSRC, HANDLE_AT, 0,
      true}},
    {RESET, 0x80000028, IMC_TR_CB_RESET_2,
     {IMC_TR_RESET_2, IMC_DELIVER_SINGLE, hndl_builder, nullptr, REC, RSP_HANDLE, IMC_TARGET_RSRC, HANDLE_AT, 0,
      true}},
};

// The callback trace point differs per command, the mapping does not: one trampoline
// each over a copy of the row with its own identifier.
template <Kind K> int trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)
{
    // A function-local static is initialized once, on the first call of this instantiation, and
    // C++ makes that initialization thread-safe. Each Kind has its own instantiation and therefore
    // its own row.
    static const imc_rsp_map_t row = [] {
        imc_rsp_map_t r = imc_rsrc_hndl_rsp_map;
        r.cb_trace = COMMANDS[K].cb_trace;
        return r;
    }();
    return imc_cmd_trampoline<mc_rsrc_hndl_rsp_t>(row, conv, s, b, cb, arg);
}
imc_family_t family(Kind k)
{
    // Works on a copy, so the constant table is not altered. The choice must be spelled out
    // because a template argument has to be known at compile time while k is a run-time value.
    imc_family_t f = COMMANDS[k].family;
    f.trampoline = k == ONLINE ? trampoline<ONLINE> : k == OFFLINE ? trampoline<OFFLINE> : trampoline<RESET>;
    return f;
}

// The arguments of all three commands in one shape. Members a command does not take keep their
// defaults; handle has none, so whoever creates an Args must set it. The node names and structured
// data are the caller's memory, held by pointer and not copied here.
struct Args {
    zt_resource_handle_t handle;
    mc_offline_opts_t options = 0;
    zt_char_t **nodes = nullptr;
    zt_uint32_t node_count = 0;
    zt_structured_data_t *data = nullptr;
};

int build(Kind k, cu_iconv_t conv, const Args &a, zt_uint8_t **out)
{
    // Offline and reset have no node list, so their count is forced to 0 and the node checks and
    // loops below do nothing for them.
    const zt_uint32_t n = k == ONLINE ? a.node_count : 0;
    // This must precede the computation of the fixed size, which could wrap for larger counts.
    if (n >= MAX_NODES)
        return IMC_SET_ERROR(24);
    // A null array is accepted as long as the count is 0; a non-null array with count 0 is
    // accepted too.
    if (a.nodes == nullptr && n != 0)
        return IMC_SET_ERROR(29, "node_names", unsigned(ZT_CHAR_PTR_ARRAY));
    // Online keeps room for at least one offset even without nodes: counts 0 and 1 both give 72
    // bytes, and 3 gives 80. The other commands end their fixed part at 64, just behind the anchor
    // area that begins at 56.
    const zt_uint32_t fixed = k == ONLINE ? NODES_AT + 4 * (n > 0 ? n : 1) : 64;
    // The work goes in two passes: first every part's size is added up, then the buffer is
    // allocated and filled in the same order. A part added to one pass must be added to the other.
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        zt_uint32_t sd_size = 0;
        // A false result from add ends the build with code 24, the same one used for too many
        // nodes.
        if (!b.add(fixed))
            return 24;
        // Yields only the size of the structured data; its content is written after the
        // allocation.
        if (int rc = imc_bld_proto_cmd_structured_data_info(b.factor, "data", a.data, &sd_size))
            return rc;
        if (!b.add(sd_size))
            return 24;
        for (zt_uint32_t i = 0; i < n; ++i)
            if (!b.add_string(a.nodes[i]))
                return 24;
        // Everything variable must have been counted by now, since b.cmd is written to from here
        // on.
        if (int rc = b.allocate(COMMANDS[k].code, fixed, true))
            return rc;
        memcpy(b.cmd + HANDLE_AT, &a.handle, sizeof a.handle);
        // Offsets 52 and 64 are specific to one command each. For offline and reset, byte 64
        // already lies behind the fixed part, so the node count must not be written there.
        if (k == OFFLINE)
            imc_cmd_put(b.cmd + OPTIONS_AT, a.options);
        if (k == ONLINE)
            imc_cmd_put(b.cmd + NODE_COUNT_AT, n);
        // Receives how much of the value area the structured data took.
        zt_uint32_t used = 0;
        if (int rc = b.placed(imc_bld_proto_cmd_structured_data(conv, "data", a.data, b.cmd, &used, ANCHOR_AT)))
            return rc;
        // The builder is told about those bytes before any name is placed, because the names share
        // the variable part of the command with the structured data.
        b.value_area_done(used);
        // Each name is stored in the variable part and tied to its own offset slot: the third name
        // (i = 2) uses the slot at 68 + 8 = 76.
        for (zt_uint32_t i = 0; i < n; ++i)
            if (int rc = b.place(a.nodes[i], NODES_AT + 4 * i))
                return rc;
        return 0;
    });
}

// The common path of the twelve version-2 functions. It hands imc_cmd_function the family row, the
// call's arguments and three lambdas: one traces the arguments, one traces what they point to, and
// one builds the command. The lambdas capture by reference; the temporary Args made by the entry
// points lives until the whole call has returned.
int run(Kind k, int variant, zt_uint32_t hndl, void *arg2, void *arg3, const char *name, const Args &a)
{
    const imc_family_t f = family(k);
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, name};
    // Only the callback variants have a real third argument, the user's arg; for the others it is
    // a null filler and is kept out of the trace.
    const bool cb = variant == IMC_VAR_BC || variant == IMC_VAR_AC;
    return imc_cmd_function(
        f, c,
        [&](zt_uint32_t id) {
            // The longest list is online with a callback, which uses 7 entries: handle, callback,
            // arg, resource handle, names, count and data.
            imc_tr_item items[8];
            size_t i = 0;
            items[i++] = imc_tr_value(hndl);
            items[i++] = imc_tr_value(arg2);
            if (cb)
                items[i++] = imc_tr_value(arg3);
            // The items follow the parameter order of the public functions, which is why offline's
            // options come before the resource handle while online's nodes come after it.
            if (k == OFFLINE)
                items[i++] = imc_tr_value(a.options);
            items[i++] = imc_tr_value(a.handle);
            if (k == ONLINE) {
                items[i++] = imc_tr_value(a.nodes);
                items[i++] = imc_tr_value(a.node_count);
            }
            items[i++] = imc_tr_value(a.data);
            imc_tr_data(id, items, i);
        },
        [&] {
            // Pointers are followed only when they are set. This runs apart from the checks in
            // build(), so a null array with a non-zero count has to be ruled out here as well.
            if (k == ONLINE && a.nodes != nullptr)
                imc_trace_node_names(a.nodes, a.node_count);
            if (k == OFFLINE)
                imc_trace_offline_options(a.options);
            if (a.data != nullptr)
                imc_trace_zt_structured_data_t(a.data);
        },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return build(k, conv, a, cmd); });
}

Args online(const zt_resource_handle_t &h, zt_char_t **nodes, zt_uint32_t count, zt_structured_data_t *data)
{
    Args a;
    a.handle = h;
    a.nodes = nodes;
    a.node_count = count;
    a.data = data;
    return a;
}
Args offline(mc_offline_opts_t options, const zt_resource_handle_t &h, zt_structured_data_t *data)
{
    Args a;
    a.handle = h;
    a.options = options;
    a.data = data;
    return a;
}
Args reset(const zt_resource_handle_t &h, zt_structured_data_t *data)
{
    // Options and nodes keep their defaults, as reset takes neither.
    Args a;
    a.handle = h;
    a.data = data;
    return a;
}
// Lets a callback travel in the same untyped slot as the address of a response pointer; the
// variant tells which of the two it is. Converting a function pointer to void * is conditionally
// supported in C++ and works on POSIX systems.
void *fn(mc_val_rsrc_hndl_cb_t cb) { return reinterpret_cast<void *>(cb); }

// Version 1: traced, then error 33 naming the function; nothing checked or written.
int unsupported(zt_uint32_t e, const char *name, zt_uint32_t hndl, const void *arg2, const void *arg3, bool cb,
                const zt_resource_handle_t &h, const zt_int32_t *traced_only, const zt_structured_data_t *data)
{
    const tr_detail_level_t level = imc_tr_api_entry(e, [&](zt_uint32_t id) {
        // Online with a callback fills all 6 entries: handle, callback, arg, resource handle, the
        // traced-only number and data. Another traced argument needs a larger array.
        imc_tr_item items[6];
        size_t i = 0;
        items[i++] = imc_tr_value(hndl);
        items[i++] = imc_tr_value(arg2);
        if (cb)
            items[i++] = imc_tr_value(arg3);
        items[i++] = imc_tr_value(h);
        // Passed by pointer so that null can mean the function has no such parameter, while a
        // value of 0 is still traced.
        if (traced_only != nullptr)
            items[i++] = imc_tr_value(*traced_only);
        items[i++] = imc_tr_value(data);
        imc_tr_data(id, items, i);
    });
    // The structured data is followed only at detail level 8; otherwise just its address appears
    // in the trace.
    if (level == 8 && data != nullptr)
        imc_trace_zt_structured_data_t(data);
    // The error is set before the exit trace so that the trace shows the code the caller receives.
    const int rc = IMC_SET_ERROR(33, name);
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc)}); });
    return rc;
}

} // namespace

extern "C" {

// ---- Version 2 ----

ZT_EXPORT int mc_online_bp_2(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                             zt_char_t **node_names, zt_uint32_t node_count, zt_structured_data_t *data)
{
    // The blocking pointer form takes a session and has no callback argument, so the third slot is
    // null.
    return run(ONLINE, IMC_VAR_BP, sess, response, nullptr, "mc_online_bp_2",
               online(rsrc_hndl, node_names, node_count, data));
}
ZT_EXPORT int mc_online_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                             zt_char_t **node_names, zt_uint32_t node_count, zt_structured_data_t *data)
{
    // The command group handle travels in the same parameter as a session handle would; IMC_VAR_AP
    // is what tells them apart.
    return run(ONLINE, IMC_VAR_AP, cmdgrp, response, nullptr, "mc_online_ap_2",
               online(rsrc_hndl, node_names, node_count, data));
}
ZT_EXPORT int mc_online_bc_2(mc_sess_hndl_t sess, mc_online_cb_t callback, void *arg, zt_resource_handle_t rsrc_hndl,
                             zt_char_t **node_names, zt_uint32_t node_count, zt_structured_data_t *data)
{
    // Here the second slot holds the callback and the third the user's arg, which run() traces
    // because of IMC_VAR_BC.
    return run(ONLINE, IMC_VAR_BC, sess, fn(callback), arg, "mc_online_bc_2",
               online(rsrc_hndl, node_names, node_count, data));
}
ZT_EXPORT int mc_online_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_online_cb_t callback, void *arg,
                             zt_resource_handle_t rsrc_hndl, zt_char_t **node_names, zt_uint32_t node_count,
                             zt_structured_data_t *data)
{
    return run(ONLINE, IMC_VAR_AC, cmdgrp, fn(callback), arg, "mc_online_ac_2",
               online(rsrc_hndl, node_names, node_count, data));
}
ZT_EXPORT int mc_offline_bp_2(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response, mc_offline_opts_t options,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    // The options exist only in version 2; mc_offline_bp_1 has no parameter for them.
    return run(OFFLINE, IMC_VAR_BP, sess, response, nullptr, "mc_offline_bp_2", offline(options, rsrc_hndl, data));
}
ZT_EXPORT int mc_offline_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response, mc_offline_opts_t options,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return run(OFFLINE, IMC_VAR_AP, cmdgrp, response, nullptr, "mc_offline_ap_2", offline(options, rsrc_hndl, data));
}
ZT_EXPORT int mc_offline_bc_2(mc_sess_hndl_t sess, mc_offline_cb_t callback, void *arg, mc_offline_opts_t options,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return run(OFFLINE, IMC_VAR_BC, sess, fn(callback), arg, "mc_offline_bc_2", offline(options, rsrc_hndl, data));
}
ZT_EXPORT int mc_offline_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_offline_cb_t callback, void *arg,
                              mc_offline_opts_t options, zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return run(OFFLINE, IMC_VAR_AC, cmdgrp, fn(callback), arg, "mc_offline_ac_2", offline(options, rsrc_hndl, data));
}
ZT_EXPORT int mc_reset_bp_2(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                            zt_structured_data_t *data)
{
    return run(RESET, IMC_VAR_BP, sess, response, nullptr, "mc_reset_bp_2", reset(rsrc_hndl, data));
}
ZT_EXPORT int mc_reset_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                            zt_structured_data_t *data)
{
    return run(RESET, IMC_VAR_AP, cmdgrp, response, nullptr, "mc_reset_ap_2", reset(rsrc_hndl, data));
}
ZT_EXPORT int mc_reset_bc_2(mc_sess_hndl_t sess, mc_reset_cb_t callback, void *arg, zt_resource_handle_t rsrc_hndl,
                            zt_structured_data_t *data)
{
    // The string must match the name of the enclosing function, as it is passed along in the call
    // description; check it when copying one of these wrappers.
    return run(RESET, IMC_VAR_BC, sess, fn(callback), arg, "mc_reset_bc_2", reset(rsrc_hndl, data));
}
ZT_EXPORT int mc_reset_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_reset_cb_t callback, void *arg,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return run(RESET, IMC_VAR_AC, cmdgrp, fn(callback), arg, "mc_reset_ac_2", reset(rsrc_hndl, data));
}

// ---- Version 1 ----

ZT_EXPORT int mc_online_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                             zt_int32_t traced_only, zt_structured_data_t *data)
{
    // The address of a by-value parameter is enough, because it is read only while this call runs.
    // The response pointer is traced but not written through.
    return unsupported(IMC_TR_ONLINE_1 + IMC_TR_BP, "mc_online_bp_1", sess, response, nullptr, false, rsrc_hndl,
                       &traced_only, data);
}
ZT_EXPORT int mc_online_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                             zt_int32_t traced_only, zt_structured_data_t *data)
{
    return unsupported(IMC_TR_ONLINE_1 + IMC_TR_AP, "mc_online_ap_1", cmdgrp, response, nullptr, false, rsrc_hndl,
                       &traced_only, data);
}
ZT_EXPORT int mc_online_bc_1(mc_sess_hndl_t sess, mc_online_cb_t callback, void *arg, zt_resource_handle_t rsrc_hndl,
                             zt_int32_t traced_only, zt_structured_data_t *data)
{
    // The flag must be true in the callback forms, or arg would be missing from the trace.
    return unsupported(IMC_TR_ONLINE_1 + IMC_TR_BC, "mc_online_bc_1", sess, fn(callback), arg, true, rsrc_hndl,
                       &traced_only, data);
}
ZT_EXPORT int mc_online_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_online_cb_t callback, void *arg,
                             zt_resource_handle_t rsrc_hndl, zt_int32_t traced_only, zt_structured_data_t *data)
{
    return unsupported(IMC_TR_ONLINE_1 + IMC_TR_AC, "mc_online_ac_1", cmdgrp, fn(callback), arg, true, rsrc_hndl,
                       &traced_only, data);
}
ZT_EXPORT int mc_offline_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                              zt_structured_data_t *data)
{
    // Null stands for the number that only the version-1 online functions take, so offline traces
    // 4 items here.
    return unsupported(IMC_TR_OFFLINE_1 + IMC_TR_BP, "mc_offline_bp_1", sess, response, nullptr, false, rsrc_hndl,
                       nullptr, data);
}
ZT_EXPORT int mc_offline_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return unsupported(IMC_TR_OFFLINE_1 + IMC_TR_AP, "mc_offline_ap_1", cmdgrp, response, nullptr, false, rsrc_hndl,
                       nullptr, data);
}
ZT_EXPORT int mc_offline_bc_1(mc_sess_hndl_t sess, mc_offline_cb_t callback, void *arg,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return unsupported(IMC_TR_OFFLINE_1 + IMC_TR_BC, "mc_offline_bc_1", sess, fn(callback), arg, true, rsrc_hndl,
                       nullptr, data);
}
ZT_EXPORT int mc_offline_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_offline_cb_t callback, void *arg,
                              zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return unsupported(IMC_TR_OFFLINE_1 + IMC_TR_AC, "mc_offline_ac_1", cmdgrp, fn(callback), arg, true, rsrc_hndl,
                       nullptr, data);
}
ZT_EXPORT int mc_reset_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                            zt_structured_data_t *data)
{
    // The trace identifier is the command's base plus the offset of the variant, so both parts
    // have to fit the function.
    return unsupported(IMC_TR_RESET_1 + IMC_TR_BP, "mc_reset_bp_1", sess, response, nullptr, false, rsrc_hndl,
                       nullptr, data);
}
ZT_EXPORT int mc_reset_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response, zt_resource_handle_t rsrc_hndl,
                            zt_structured_data_t *data)
{
    return unsupported(IMC_TR_RESET_1 + IMC_TR_AP, "mc_reset_ap_1", cmdgrp, response, nullptr, false, rsrc_hndl,
                       nullptr, data);
}
ZT_EXPORT int mc_reset_bc_1(mc_sess_hndl_t sess, mc_reset_cb_t callback, void *arg, zt_resource_handle_t rsrc_hndl,
                            zt_structured_data_t *data)
{
    return unsupported(IMC_TR_RESET_1 + IMC_TR_BC, "mc_reset_bc_1", sess, fn(callback), arg, true, rsrc_hndl,
                       nullptr, data);
}
ZT_EXPORT int mc_reset_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_reset_cb_t callback, void *arg,
                            zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    // The callback is only recorded in the trace; it is never called, since no command is sent.
    return unsupported(IMC_TR_RESET_1 + IMC_TR_AC, "mc_reset_ac_1", cmdgrp, fn(callback), arg, true, rsrc_hndl,
                       nullptr, data);
}

} // extern "C"
