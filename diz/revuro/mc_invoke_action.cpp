// Actions: a resource action on one resource (code 33 on protocol 16, 51 on 17, the same
// body) and a class action in two versions (code 34 on protocol 16, 52 with node names
// on 17); four variants each. Each response carries the action's results, structured
// data each. The class actions work only on a session of their own API version.
#include <stdlib.h>

#include <memory>

#include "mc_cmd_func.h"

namespace {

constexpr zt_uint32_t ACTION_16 = 0x80000021, ACTION_17 = 0x80000033;
constexpr zt_uint32_t CLASS_ACTION_16 = 0x04000022, CLASS_ACTION_17 = 0x04000034;
// The bodies: the target at 32 (the handle, or the class name's offset and 16 zeros),
// the action name's offset at 52, the input's anchor at 56; the resource action 0 at 64
// and 68, command 52 the node count at 64 and the node names' offsets from 68.
constexpr zt_uint32_t HANDLE_AT = 32, CLASS_FIELD = 32, ACTION_FIELD = 52, INPUT_AT = 56, NODE_COUNT_AT = 64,
                      NODES_AT = 68;
constexpr zt_uint32_t ACTION_FIXED = 72, CLASS_34_FIXED = 64;
constexpr zt_uint32_t MAX_NODES = 1073741807; // 68 + 4 x count fits 32 bits
// The response: the code word at 4, error data at 32, the resource's handle at 56 or the
// class name's offset at 76 (and command 52's node name's at 80), the result count at
// 84, the results from 88 (8-byte protocol values).
constexpr zt_uint32_t RSP_MINIMUM = 96, RSP_HANDLE = 56, RSP_CLASS = 76, RSP_NODE = 80, RSP_COUNT = 84,
                      RSP_RESULTS = 88;

// A response of another command breaks the layout as a short one does: nothing fits it.
constexpr zt_uint64_t UNFIT = ~zt_uint64_t(0);
zt_uint64_t results_end(const zt_uint8_t *rsp)
{
    return RSP_RESULTS + 8 * zt_uint64_t(imc_rsp_u32(rsp + RSP_COUNT));
}
zt_uint64_t action_needed(const zt_uint8_t *rsp)
{
    const zt_uint32_t code = imc_rsp_u32(rsp + 4);
    return code == ACTION_16 || code == ACTION_17 ? results_end(rsp) : UNFIT;
}
template <zt_uint32_t Code> zt_uint64_t class_needed(const zt_uint8_t *rsp)
{
    return imc_rsp_u32(rsp + 4) == Code ? results_end(rsp) : UNFIT;
}

int map_results(cu_iconv_t conv, zt_uint8_t *rsp, zt_structured_data_t ***data, zt_uint32_t *count)
{
    return imc_bld_clnt_rsp_sd_pointer_array(conv, rsp, RSP_RESULTS, imc_rsp_u32(rsp + RSP_COUNT), data, count);
}

constexpr imc_list_rsp ACTION_LIST{RSP_HANDLE, RSP_COUNT, RSP_RESULTS};
constexpr auto map_action = imc_map_handle_list<ACTION_LIST, &mc_action_rsp_t::mc_data, &mc_action_rsp_t::mc_count,
                                                imc_bld_clnt_rsp_sd_pointer_array>;
constexpr auto unmap_action = imc_unmap_handle_list<&mc_action_rsp_t::mc_data, &mc_action_rsp_t::mc_count,
                                                    imc_free_clnt_rsp_sd_pointer_array>;

// A class action record from a command 52 (From52) or command 34 response; only the
// version-2 record holds a node name, and only a command 52 response gives one.
template <class Rec> constexpr bool has_node = false;
template <> constexpr bool has_node<mc_class_action_rsp_2_t> = true;

template <class Rec, bool From52> int map_class(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<Rec *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    int rc = imc_bld_clnt_rsp_string(conv, rsp, imc_rsp_u32(rsp + RSP_CLASS), &r->mc_class_name);
    if (rc == 0) {
        rc = map_results(conv, rsp, &r->mc_data, &r->mc_count);
        if constexpr (has_node<Rec> && From52) {
            if (rc == 0) {
                rc = imc_bld_clnt_rsp_string(conv, rsp, imc_rsp_u32(rsp + RSP_NODE), &r->mc_node_name);
                if (rc != 0)
                    imc_free_clnt_rsp_sd_pointer_array(rsp, &r->mc_data, r->mc_count);
            }
        }
        if (rc != 0)
            imc_free_clnt_rsp_string(rsp, &r->mc_class_name);
    }
    if (rc != 0)
        imc_free_clnt_rsp_error(rsp, &r->mc_error);
    return rc;
}
template <class Rec, bool From52> int unmap_class(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<Rec *>(record);
    int rc = imc_free_clnt_rsp_error(rsp, &r->mc_error);
    const int b = imc_free_clnt_rsp_string(rsp, &r->mc_class_name);
    const int c = imc_free_clnt_rsp_sd_pointer_array(rsp, &r->mc_data, r->mc_count);
    rc = rc != 0 ? rc : b != 0 ? b : c;
    if constexpr (has_node<Rec>) {
        if constexpr (From52) {
            const int d = imc_free_clnt_rsp_string(rsp, &r->mc_node_name);
            rc = rc != 0 ? rc : d;
        } else if (r->mc_node_name != nullptr && rc == 0) {
            rc = IMC_SET_ERROR(12); // a command 34 response never gave one
        }
    }
    return rc;
}

void trace_action(const void *r) { imc_trace_mc_action_rsp_t(static_cast<const mc_action_rsp_t *>(r)); }
void trace_class_2(const void *r)
{
    imc_trace_mc_class_action_rsp_2_t(static_cast<const mc_class_action_rsp_2_t *>(r));
}
void trace_class_1(const void *r)
{
    imc_trace_mc_class_action_rsp_1_t(static_cast<const mc_class_action_rsp_1_t *>(r));
}
int action_free(imc_clnt_rsp_t *b);
int class_52_2_free(imc_clnt_rsp_t *b);
int class_34_2_free(imc_clnt_rsp_t *b);
int class_52_1_free(imc_clnt_rsp_t *b);
int class_34_1_free(imc_clnt_rsp_t *b);

using R2 = mc_class_action_rsp_2_t;
using R1 = mc_class_action_rsp_1_t;

} // namespace

const imc_rsp_map_t imc_action_rsp_map = {sizeof(mc_action_rsp_t), RSP_MINIMUM, action_needed, map_action,
                                          unmap_action, trace_action, action_free, IMC_TR_CB_INVOKE_ACTION,
                                          "mc_action_rsp_t"};
const imc_rsp_map_t imc_class_action_52_2_rsp_map = {
    sizeof(R2), RSP_MINIMUM, class_needed<CLASS_ACTION_17>, map_class<R2, true>, unmap_class<R2, true>,
    trace_class_2, class_52_2_free, IMC_TR_CB_INVOKE_CLASS_ACTION_2, "mc_class_action_rsp_2_t"};
const imc_rsp_map_t imc_class_action_34_2_rsp_map = {
    sizeof(R2), RSP_MINIMUM, class_needed<CLASS_ACTION_16>, map_class<R2, false>, unmap_class<R2, false>,
    trace_class_2, class_34_2_free, IMC_TR_CB_INVOKE_CLASS_ACTION_2, "mc_class_action_rsp_2_t"};
const imc_rsp_map_t imc_class_action_52_1_rsp_map = {
    sizeof(R1), RSP_MINIMUM, class_needed<CLASS_ACTION_17>, map_class<R1, true>, unmap_class<R1, true>,
    trace_class_1, class_52_1_free, IMC_TR_CB_INVOKE_CLASS_ACTION_1, "mc_class_action_rsp_1_t"};
const imc_rsp_map_t imc_class_action_34_1_rsp_map = {
    sizeof(R1), RSP_MINIMUM, class_needed<CLASS_ACTION_16>, map_class<R1, false>, unmap_class<R1, false>,
    trace_class_1, class_34_1_free, IMC_TR_CB_INVOKE_CLASS_ACTION_1, "mc_class_action_rsp_1_t"};

namespace {

IMC_RSP_FAMILY(action, mc_action_rsp_t, imc_action_rsp_map, IMC_DELIVER_ARRAY)
IMC_RSP_FAMILY(class_52_2, R2, imc_class_action_52_2_rsp_map, IMC_DELIVER_ARRAY)
IMC_RSP_FAMILY(class_34_2, R2, imc_class_action_34_2_rsp_map, IMC_DELIVER_ARRAY)
IMC_RSP_FAMILY(class_52_1, R1, imc_class_action_52_1_rsp_map, IMC_DELIVER_ARRAY)
IMC_RSP_FAMILY(class_34_1, R1, imc_class_action_34_1_rsp_map, IMC_DELIVER_ARRAY)

const imc_family_t ACTION = {IMC_TR_INVOKE_ACTION_1, IMC_DELIVER_ARRAY, action_builder, action_trampoline,
                             sizeof(mc_action_rsp_t), RSP_HANDLE, IMC_TARGET_RSRC, HANDLE_AT, 0, false};
// Per version (index 0: version 1) and command.
const imc_family_t CLASS_52[2] = {
    {IMC_TR_INVOKE_CLASS_ACTION_1, IMC_DELIVER_ARRAY, class_52_1_builder, class_52_1_trampoline, sizeof(R1),
     RSP_HANDLE, IMC_TARGET_NONE, 0, 0, false},
    {IMC_TR_INVOKE_CLASS_ACTION_2, IMC_DELIVER_ARRAY, class_52_2_builder, class_52_2_trampoline, sizeof(R2),
     RSP_HANDLE, IMC_TARGET_NONE, 0, 0, false}};
const imc_family_t CLASS_34[2] = {
    {IMC_TR_INVOKE_CLASS_ACTION_1, IMC_DELIVER_ARRAY, class_34_1_builder, class_34_1_trampoline, sizeof(R1),
     RSP_HANDLE, IMC_TARGET_NONE, 0, 0, false},
    {IMC_TR_INVOKE_CLASS_ACTION_2, IMC_DELIVER_ARRAY, class_34_2_builder, class_34_2_trampoline, sizeof(R2),
     RSP_HANDLE, IMC_TARGET_NONE, 0, 0, false}};

struct Action {
    const zt_resource_handle_t *handle = nullptr; // a resource action's
    const zt_char_t *class_name = nullptr;
    const zt_char_t *action_name = nullptr;
    zt_char_t *const *nodes = nullptr;
    zt_uint32_t node_count = 0;
    const zt_structured_data_t *input = nullptr;
};

// The input's messages name the action (data type 11, structured data).
const char *input_name(const Action &a) { return reinterpret_cast<const char *>(a.action_name); }

struct FreeWords {
    void operator()(zt_uint32_t *p) const { free(p); }
};

// Resource action (code word by protocol), command 34, or command 52.
enum Command { RESOURCE, CMD_34, CMD_52 };

int build(Command k, cu_iconv_t conv, zt_uint32_t code, const Action &a, zt_uint8_t **out)
{
    const zt_uint32_t n = k == CMD_52 ? a.node_count : 0;
    if (k == CMD_52 && n >= MAX_NODES)
        return IMC_SET_ERROR(24);
    if (k == CMD_34 && a.node_count != 0)
        return IMC_INTERNAL_ERROR();
    if (a.nodes == nullptr && n != 0)
        return IMC_SET_ERROR(29, "node_names", unsigned(ZT_CHAR_PTR_ARRAY));
    const zt_uint32_t fixed =
        k == RESOURCE ? ACTION_FIXED : k == CMD_34 ? CLASS_34_FIXED : NODES_AT + 4 * (n > 0 ? n : 1);
    // Each node name is measured once, for sizing and for placing.
    std::unique_ptr<zt_uint32_t, FreeWords> lengths;
    if (n != 0) {
        lengths.reset(static_cast<zt_uint32_t *>(malloc(sizeof(zt_uint32_t) * n)));
        if (!lengths)
            return IMC_SET_ERROR(18);
        for (zt_uint32_t i = 0; i < n; ++i) {
            const size_t len = a.nodes[i] != nullptr ? strlen(reinterpret_cast<const char *>(a.nodes[i])) : 0;
            if (len >= 0xFFFFFFFF)
                return IMC_SET_ERROR(24);
            lengths.get()[i] = zt_uint32_t(len);
        }
    }
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        zt_uint32_t sd = 0;
        if (!b.add(fixed))
            return 24;
        if (int rc = imc_bld_proto_cmd_structured_data_info(b.factor, input_name(a), a.input, &sd))
            return rc;
        if (!b.add(sd) || !b.add_string(a.action_name))
            return 24;
        if (k != RESOURCE && !b.add_string(a.class_name))
            return 24;
        for (zt_uint32_t i = 0; i < n; ++i)
            if (a.nodes[i] != nullptr && !b.add(zt_uint64_t(b.factor) * lengths.get()[i] + 1))
                return 24;
        if (int rc = b.allocate(code, fixed, true))
            return rc;
        if (k == RESOURCE)
            memcpy(b.cmd + HANDLE_AT, a.handle, sizeof *a.handle);
        if (k == CMD_52)
            imc_cmd_put(b.cmd + NODE_COUNT_AT, n);
        zt_uint32_t used = 0;
        if (int rc = b.placed(
                imc_bld_proto_cmd_structured_data(conv, input_name(a), a.input, b.cmd, &used, INPUT_AT)))
            return rc;
        b.value_area_done(used);
        if (int rc = b.place(a.action_name, ACTION_FIELD))
            return rc;
        if (k != RESOURCE)
            if (int rc = b.place(a.class_name, CLASS_FIELD))
                return rc;
        for (zt_uint32_t i = 0; i < n; ++i) {
            const zt_uint32_t size = a.nodes[i] != nullptr ? lengths.get()[i] + 1 : 0;
            if (int rc = b.placed(imc_bld_proto_cmd_string(conv, a.nodes[i], size, b.cmd, &b.cursor, NODES_AT + 4 * i)))
                return rc;
        }
        return 0;
    });
}

void trace_entry(zt_uint32_t e, zt_uint32_t hndl, void *arg2, void *arg3, const Action &a,
                 bool version2)
{
    const tr_detail_level_t level = imc_tr_api_entry(e, [&](zt_uint32_t id) {
        imc_tr_item items[9];
        size_t i = 0;
        items[i++] = imc_tr_value(hndl);
        items[i++] = imc_tr_value(arg2);
        items[i++] = imc_tr_value(arg3);
        if (a.handle != nullptr)
            items[i++] = imc_tr_value(*a.handle);
        else
            items[i++] = imc_tr_value(a.class_name);
        items[i++] = imc_tr_value(a.action_name);
        if (version2) {
            items[i++] = imc_tr_value(a.nodes);
            items[i++] = imc_tr_value(a.node_count);
        }
        items[i++] = imc_tr_value(a.input);
        imc_tr_data(id, items, i);
    });
    if (level != 8)
        return;
    if (a.handle == nullptr)
        imc_trace_class(a.class_name);
    imc_trace_action(a.action_name);
    if (version2 && a.nodes != nullptr)
        imc_trace_node_names(a.nodes, a.node_count);
    if (a.input != nullptr)
        imc_trace_zt_structured_data_t(a.input);
}

int access(int variant, zt_uint32_t hndl, cu_iconv_t *conv, zt_int32_t *api, zt_int32_t *proto)
{
    return variant == IMC_VAR_BP || variant == IMC_VAR_BC
               ? imc_access_sess_client_cmd_info(hndl, conv, api, proto)
               : imc_access_cmdgrp_client_cmd_info(hndl, conv, api, proto);
}

int resource_action(int variant, zt_uint32_t hndl, void *arg2, void *arg3, const Action &a)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    trace_entry(ACTION.trace + 4 * zt_uint32_t(variant), hndl, arg2, arg3, a, false);
    cu_iconv_t conv = nullptr;
    zt_int32_t api = 0, proto = 0;
    int rc = access(variant, hndl, &conv, &api, &proto);
    if (rc == 0) {
        zt_uint8_t *cmd = nullptr;
        rc = build(RESOURCE, conv, proto == 16 ? ACTION_16 : ACTION_17, a, &cmd);
        cu_iconv_close_1(conv);
        if (rc == 0)
            rc = imc_cmd_hand_over(ACTION, c, cmd);
    }
    imc_cmd_trace_exit(ACTION, c, rc);
    return rc;
}

int class_action(int version, int variant, zt_uint32_t hndl, void *arg2, void *arg3, const char *name,
                 const Action &a)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, name};
    const imc_family_t *f = &CLASS_52[version - 1];
    trace_entry(f->trace + 4 * zt_uint32_t(variant), hndl, arg2, arg3, a, version == 2);
    cu_iconv_t conv = nullptr;
    zt_int32_t api = 0, proto = 0;
    int rc = access(variant, hndl, &conv, &api, &proto);
    if (rc == 0) {
        zt_uint8_t *cmd = nullptr;
        if (api != version) {
            rc = IMC_SET_ERROR(42);
        } else if (proto == 16) {
            if (a.node_count != 0)
                rc = IMC_SET_ERROR(48, name, 16);
            else
                rc = build(CMD_34, conv, CLASS_ACTION_16, a, &cmd);
            f = &CLASS_34[version - 1];
        } else if (proto == 17) {
            rc = build(CMD_52, conv, CLASS_ACTION_17, a, &cmd);
        } else {
            rc = IMC_INTERNAL_ERROR();
        }
        cu_iconv_close_1(conv);
        if (rc == 0)
            rc = imc_cmd_hand_over(*f, c, cmd);
    }
    imc_cmd_trace_exit(*f, c, rc);
    return rc;
}

Action on_resource(const zt_resource_handle_t &h, const zt_char_t *action, const zt_structured_data_t *input)
{
    Action a;
    a.handle = &h;
    a.action_name = action;
    a.input = input;
    return a;
}
Action on_class(const zt_char_t *class_name, const zt_char_t *action, zt_char_t *const *nodes, zt_uint32_t count,
                const zt_structured_data_t *input)
{
    Action a;
    a.class_name = class_name;
    a.action_name = action;
    a.nodes = nodes;
    a.node_count = count;
    a.input = input;
    return a;
}

template <class Cb> void *fn(Cb cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

// ---- Resource action ----

ZT_EXPORT int mc_invoke_action_bp_1(mc_sess_hndl_t sess, mc_action_rsp_t **response, zt_uint32_t *count,
                                    zt_resource_handle_t rsrc_hndl, zt_char_t *action_name,
                                    zt_structured_data_t *input)
{
    return resource_action(IMC_VAR_BP, sess, response, count, on_resource(rsrc_hndl, action_name, input));
}
ZT_EXPORT int mc_invoke_action_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_action_rsp_t **response, zt_uint32_t *count,
                                    zt_resource_handle_t rsrc_hndl, zt_char_t *action_name,
                                    zt_structured_data_t *input)
{
    return resource_action(IMC_VAR_AP, cmdgrp, response, count, on_resource(rsrc_hndl, action_name, input));
}
ZT_EXPORT int mc_invoke_action_bc_1(mc_sess_hndl_t sess, mc_action_cb_t callback, void *arg,
                                    zt_resource_handle_t rsrc_hndl, zt_char_t *action_name,
                                    zt_structured_data_t *input)
{
    return resource_action(IMC_VAR_BC, sess, fn(callback), arg, on_resource(rsrc_hndl, action_name, input));
}
ZT_EXPORT int mc_invoke_action_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_action_cb_t callback, void *arg,
                                    zt_resource_handle_t rsrc_hndl, zt_char_t *action_name,
                                    zt_structured_data_t *input)
{
    return resource_action(IMC_VAR_AC, cmdgrp, fn(callback), arg, on_resource(rsrc_hndl, action_name, input));
}

// ---- Class action, version 2 ----

ZT_EXPORT int mc_invoke_class_action_bp_2(mc_sess_hndl_t sess, mc_class_action_rsp_2_t **response, zt_uint32_t *count,
                                          zt_char_t *class_name, zt_char_t *action_name, zt_char_t **node_names,
                                          zt_uint32_t node_count, zt_structured_data_t *input)
{
    return class_action(2, IMC_VAR_BP, sess, response, count, "mc_invoke_class_action_bp_2",
                        on_class(class_name, action_name, node_names, node_count, input));
}
ZT_EXPORT int mc_invoke_class_action_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_class_action_rsp_2_t **response,
                                          zt_uint32_t *count, zt_char_t *class_name, zt_char_t *action_name,
                                          zt_char_t **node_names, zt_uint32_t node_count,
                                          zt_structured_data_t *input)
{
    return class_action(2, IMC_VAR_AP, cmdgrp, response, count, "mc_invoke_class_action_ap_2",
                        on_class(class_name, action_name, node_names, node_count, input));
}
ZT_EXPORT int mc_invoke_class_action_bc_2(mc_sess_hndl_t sess, mc_class_action_cb_2_t callback, void *arg,
                                          zt_char_t *class_name, zt_char_t *action_name, zt_char_t **node_names,
                                          zt_uint32_t node_count, zt_structured_data_t *input)
{
    return class_action(2, IMC_VAR_BC, sess, fn(callback), arg, "mc_invoke_class_action_bc_2",
                        on_class(class_name, action_name, node_names, node_count, input));
}
ZT_EXPORT int mc_invoke_class_action_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_class_action_cb_2_t callback, void *arg,
                                          zt_char_t *class_name, zt_char_t *action_name, zt_char_t **node_names,
                                          zt_uint32_t node_count, zt_structured_data_t *input)
{
    return class_action(2, IMC_VAR_AC, cmdgrp, fn(callback), arg, "mc_invoke_class_action_ac_2",
                        on_class(class_name, action_name, node_names, node_count, input));
}

// ---- Class action, version 1 (no node names) ----

ZT_EXPORT int mc_invoke_class_action_bp_1(mc_sess_hndl_t sess, mc_class_action_rsp_1_t **response, zt_uint32_t *count,
                                          zt_char_t *class_name, zt_char_t *action_name, zt_structured_data_t *input)
{
    return class_action(1, IMC_VAR_BP, sess, response, count, "mc_invoke_class_action_bp_1",
                        on_class(class_name, action_name, nullptr, 0, input));
}
ZT_EXPORT int mc_invoke_class_action_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_action_rsp_1_t **response,
                                          zt_uint32_t *count, zt_char_t *class_name, zt_char_t *action_name,
                                          zt_structured_data_t *input)
{
    return class_action(1, IMC_VAR_AP, cmdgrp, response, count, "mc_invoke_class_action_ap_1",
                        on_class(class_name, action_name, nullptr, 0, input));
}
ZT_EXPORT int mc_invoke_class_action_bc_1(mc_sess_hndl_t sess, mc_class_action_cb_1_t callback, void *arg,
                                          zt_char_t *class_name, zt_char_t *action_name, zt_structured_data_t *input)
{
    return class_action(1, IMC_VAR_BC, sess, fn(callback), arg, "mc_invoke_class_action_bc_1",
                        on_class(class_name, action_name, nullptr, 0, input));
}
ZT_EXPORT int mc_invoke_class_action_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_action_cb_1_t callback, void *arg,
                                          zt_char_t *class_name, zt_char_t *action_name,
                                          zt_structured_data_t *input)
{
    return class_action(1, IMC_VAR_AC, cmdgrp, fn(callback), arg, "mc_invoke_class_action_ac_1",
                        on_class(class_name, action_name, nullptr, 0, input));
}

} // extern "C"
