// Unregister (code 8, version 1): ask the daemon to end a registration named by its id.
// The command is also built for the internal unregister of a registration whose caller
// has gone.
#include <stdlib.h>

#include "mc_reg_id_cmd.h"

namespace {

// Shared by the four public calls and imc_unreg_event_create_ipcmd, so both paths build the same
// command.
constexpr zt_uint32_t UNREG_CODE = 0x10000008;
constexpr zt_uint32_t RSP_ID = 16;

// The error part is converted first; if that fails its code is returned and mc_registration_id is
// left unwritten.
int map_unreg(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_unreg_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    r->mc_registration_id = imc_rsp_u32(rsp + RSP_ID);
    return 0;
}
// Only the error part needs undoing, since the id is a plain integer copied into the record.
int unmap_unreg(zt_uint8_t *rsp, void *record)
{
    return imc_free_clnt_rsp_error(rsp, &static_cast<mc_unreg_rsp_t *>(record)->mc_error);
}
void trace_unreg(const void *r) { imc_trace_mc_unreg_rsp_t(static_cast<const mc_unreg_rsp_t *>(r)); }
int unreg_free(imc_clnt_rsp_t *b);

} // namespace

// The initializers are positional, so their order must follow imc_rsp_map_t. unreg_free is
// declared above because its address is needed here.
const imc_rsp_map_t imc_unreg_rsp_map = {sizeof(mc_unreg_rsp_t), 56,         nullptr,        map_unreg,
                                         unmap_unreg,            trace_unreg, unreg_free,     IMC_TR_CB_UNREG,
                                         "mc_unreg_rsp_t"};

namespace {

IMC_RSP_FAMILY(unreg, mc_unreg_rsp_t, imc_unreg_rsp_map, IMC_DELIVER_SINGLE)

const imc_family_t UNREG = {IMC_TR_UNREG_EVENT_1, IMC_DELIVER_SINGLE, unreg_builder, unreg_trampoline,
                            sizeof(mc_unreg_rsp_t), 0, IMC_TARGET_NONE, 0, 0, false};

// Lets callbacks travel in the same untyped slot as response pointers; the variant tells which of
// the two arg2 holds.
template <class F> void *fn(F cb) { return reinterpret_cast<void *>(cb); }
int run(int variant, zt_uint32_t hndl, void *arg2, void *arg3, mc_registration_id_t id)
{
    return imc_reg_id_cmd_function(UNREG, UNREG_CODE, variant, hndl, arg2, arg3, id);
}

} // namespace

// On success the caller owns the aligned_alloc block; on failure *out stays null.
int imc_reg_id_cmd_create(zt_uint32_t code, mc_registration_id_t id, zt_uint8_t **out)
{
    *out = nullptr;
    auto *cmd = static_cast<zt_uint8_t *>(aligned_alloc(8, IMC_CMD_HEADER));
    if (cmd == nullptr)
        return IMC_SET_ERROR(18);
    // The command is a bare header, so the first word equals the allocated size. The code lands at
    // byte 4 and the id at byte 16.
    const zt_uint32_t words[8] = {IMC_CMD_HEADER, code, 0xFFFFFFFF, 0, id, 0xFFFFFFFF, 0, 0};
    memcpy(cmd, words, sizeof words);
    *out = cmd;
    return 0;
}

// The lambdas capture parameters by reference, so they are valid only until this function returns.
int imc_reg_id_cmd_function(const imc_family_t &f, zt_uint32_t code, int variant, zt_uint32_t hndl, void *arg2,
                            void *arg3, mc_registration_id_t id)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    return imc_cmd_function(
        f, c,
        [&](zt_uint32_t tid) {
            // Only callback variants have a meaningful arg3. With 4-byte handles and ids and
            // 8-byte pointers, their record holds 24 bytes, the others' 16.
            const bool has3 = variant == IMC_VAR_BC || variant == IMC_VAR_AC;
            if (has3)
                imc_tr_data(tid, {imc_tr_value(hndl), imc_tr_value(arg2), imc_tr_value(arg3), imc_tr_value(id)});
            else
                imc_tr_data(tid, {imc_tr_value(hndl), imc_tr_value(arg2), imc_tr_value(id)});
        },
        [] {},
        [&](cu_iconv_t, zt_uint8_t **cmd) {
            const int rc = imc_reg_id_cmd_create(code, id, cmd);
            // After a failure *cmd is null, so there is nothing to trace.
            if (rc == 0)
                imc_cmd_trace_built(*cmd);
            return rc;
        });
}

// Ignores the session and only builds: unlike the public calls, it does not trace the built
// command.
int imc_unreg_event_create_ipcmd(imc_sess_t *, mc_registration_id_t reg_id, zt_uint8_t **cmd)
{
    return imc_reg_id_cmd_create(UNREG_CODE, reg_id, cmd);
}

extern "C" {

ZT_EXPORT int mc_unreg_event_bp_1(mc_sess_hndl_t sess, mc_unreg_rsp_t **response, mc_registration_id_t reg_id)
{
    return run(IMC_VAR_BP, sess, response, nullptr, reg_id);
}
ZT_EXPORT int mc_unreg_event_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_unreg_rsp_t **response, mc_registration_id_t reg_id)
{
    return run(IMC_VAR_AP, cmdgrp, response, nullptr, reg_id);
}
// The callback takes the arg2 slot that holds the response pointer in the _bp and _ap variants,
// and arg goes in arg3.
ZT_EXPORT int mc_unreg_event_bc_1(mc_sess_hndl_t sess, mc_unreg_cb_t callback, void *arg, mc_registration_id_t reg_id)
{
    return run(IMC_VAR_BC, sess, fn(callback), arg, reg_id);
}
ZT_EXPORT int mc_unreg_event_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_unreg_cb_t callback, void *arg,
                                  mc_registration_id_t reg_id)
{
    return run(IMC_VAR_AC, cmdgrp, fn(callback), arg, reg_id);
}

} // extern "C"
