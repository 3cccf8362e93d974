// The action definitions of a class (qry_class_actions non-zero) or of its resources
// (code 22), in the four variants: one record per response, its actions built from the
// 40-byte entries and their variety lists used where they lie.
#include "mc_qdef.h"

namespace {

constexpr zt_uint32_t CODE = 0x00000016;
// The response: error data at 32, the u16 class identifier at 56, the action count at
// 60, 40-byte actions from 64.
constexpr zt_uint32_t RSP_CLASS_ID = 56, RSP_COUNT = 60, RSP_ACTIONS = 64;

zt_uint64_t needed(const zt_uint8_t *rsp) { return RSP_ACTIONS + 40 * zt_uint64_t(imc_rsp_u32(rsp + RSP_COUNT)); }

int unmap(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_actions_rsp_t *>(record);
    const int a = imc_free_clnt_rsp_error(rsp, &r->mc_error);
    const int b = imc_free_clnt_rsp_def_actions(rsp, &r->mc_actions, r->mc_action_count);
    return a != 0 ? a : b;
}

int map(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_actions_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    if (int rc = imc_bld_clnt_rsp_def_actions(conv, rsp, RSP_ACTIONS, imc_rsp_u32(rsp + RSP_COUNT), &r->mc_actions,
                                              &r->mc_action_count)) {
        imc_free_clnt_rsp_error(rsp, &r->mc_error);
        return rc;
    }
    memcpy(&r->mc_class_id, rsp + RSP_CLASS_ID, sizeof r->mc_class_id);
    return 0;
}

void trace(const void *r) { imc_trace_mc_qdef_actions_rsp_t(static_cast<const mc_qdef_actions_rsp_t *>(r)); }

int actions_free(imc_clnt_rsp_t *b);

} // namespace

const imc_rsp_map_t imc_qdef_actions_rsp_map = {
    sizeof(mc_qdef_actions_rsp_t), RSP_ACTIONS, needed, map, unmap, trace, actions_free, IMC_TR_CB_QDEF_ACTIONS,
    "mc_qdef_actions_rsp_t"};

namespace {

IMC_RSP_FAMILY(actions, mc_qdef_actions_rsp_t, imc_qdef_actions_rsp_map, IMC_DELIVER_ARRAY)

const imc_family_t FAMILY = {IMC_TR_QDEF_ACTIONS_1,
                             IMC_DELIVER_ARRAY,
                             actions_builder,
                             actions_trampoline,
                             sizeof(mc_qdef_actions_rsp_t),
                             0,
                             IMC_TARGET_NONE,
                             0,
                             0,
                             false};
const imc_qdef_detail_t DETAIL = {nullptr, imc_trace_names};

int qdef_actions(int variant, zt_uint32_t hndl, void *arg2, void *arg3, mc_qdef_opts_t options, zt_char_t *class_name,
                 zt_int32_t qry_class_actions, zt_char_t **action_names, zt_uint32_t action_count)
{
    const imc_qdef_args_t a{options,      class_name,   zt_uint32_t(qry_class_actions),
                            action_names, action_count, "action_names"};
    return imc_qdef_named_call(FAMILY, CODE, DETAIL, variant, hndl, arg2, arg3, a);
}

void *fn(mc_qdef_actions_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

ZT_EXPORT int mc_qdef_actions_bp_1(mc_sess_hndl_t sess, mc_qdef_actions_rsp_t **response, zt_uint32_t *count,
                                   mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_actions,
                                   zt_char_t **action_names, zt_uint32_t action_count)
{
    return qdef_actions(IMC_VAR_BP, sess, response, count, options, class_name, qry_class_actions, action_names,
                        action_count);
}
ZT_EXPORT int mc_qdef_actions_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_actions_rsp_t **response, zt_uint32_t *count,
                                   mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_actions,
                                   zt_char_t **action_names, zt_uint32_t action_count)
{
    return qdef_actions(IMC_VAR_AP, cmdgrp, response, count, options, class_name, qry_class_actions, action_names,
                        action_count);
}
ZT_EXPORT int mc_qdef_actions_bc_1(mc_sess_hndl_t sess, mc_qdef_actions_cb_t callback, void *arg,
                                   mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_actions,
                                   zt_char_t **action_names, zt_uint32_t action_count)
{
    return qdef_actions(IMC_VAR_BC, sess, fn(callback), arg, options, class_name, qry_class_actions, action_names,
                        action_count);
}
ZT_EXPORT int mc_qdef_actions_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_actions_cb_t callback, void *arg,
                                   mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_actions,
                                   zt_char_t **action_names, zt_uint32_t action_count)
{
    return qdef_actions(IMC_VAR_AC, cmdgrp, fn(callback), arg, options, class_name, qry_class_actions, action_names,
                        action_count);
}

} // extern "C"
