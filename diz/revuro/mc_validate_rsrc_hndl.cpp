// Handle validation (code 25): whether resource handles still name existing resources,
// one response per handle, in the four variants. The command carries no text, so it is
// built without a converter and the session or group is checked only when it is run.
#include "mc_cmd_func.h"

namespace {

// The limit is exact: 214748362 handles need 36 + 4294967240 = 4294967276 bytes, which round up to
// 4294967280, while one handle more gives 2^32.
constexpr zt_uint32_t CODE = 0x00000019, COUNT_AT = 32, HANDLES_AT = 36;
constexpr zt_uint32_t MAX_HANDLES = 0xCCCCCCA; // 36 + 20 x count, rounded to 8, fits 32 bits
constexpr zt_uint32_t HANDLE = sizeof(zt_resource_handle_t);
static_assert(HANDLE == 20, "a protocol resource handle");

// The mapping is online's (error data, the handle at 56); only the callback trace
// point differs.
int validate_builder(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *count)
{
    return imc_cmd_builder(imc_rsrc_hndl_rsp_map, IMC_DELIVER_ARRAY, conv, b, response, count);
}
int validate_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)
{
    // The copied row is static, so it is built on the first call and shared by later ones, with
    // online's mapping kept in step except for the trace point.
    static const imc_rsp_map_t row = [] {
        imc_rsp_map_t r = imc_rsrc_hndl_rsp_map;
        r.cb_trace = IMC_TR_CB_VALIDATE_RSRC_HNDL;
        return r;
    }();
    return imc_cmd_trampoline<mc_rsrc_hndl_rsp_t>(row, conv, s, b, cb, arg);
}

// Validate responses are delivered without per-resource ordering (handle offset 0).
const imc_family_t FAMILY = {IMC_TR_VALIDATE_RSRC_HNDL_1, IMC_DELIVER_ARRAY, validate_builder, validate_trampoline,
                             sizeof(mc_rsrc_hndl_rsp_t), 0, IMC_TARGET_NONE, 0, 0, false};

// The order of the checks decides the error: a null array with count 0 gives 23, not 29. The
// handles are copied into the command, so nothing here keeps the caller's array.
int build(const zt_resource_handle_t *handles, zt_uint32_t count, zt_uint8_t **out)
{
    if (count == 0)
        return IMC_SET_ERROR(23);
    if (count > MAX_HANDLES)
        return IMC_SET_ERROR(24);
    if (handles == nullptr)
        return IMC_SET_ERROR(29, "rsrc_hndls", unsigned(ZT_RSRC_HANDLE_PTR_ARRAY));
    return imc_build_cmd(nullptr, out, [&](ImcCmdBuf &b) {
        // Computed in 64 bits, so the product cannot wrap before it is checked; 3 handles give 36
        // + 60 = 96.
        const zt_uint64_t fixed = HANDLES_AT + zt_uint64_t(HANDLE) * count;
        if (!b.add(fixed))
            return 24;
        // The buffer must be allocated before b.cmd is written through. The cast loses nothing,
        // since MAX_HANDLES keeps the size below 2^32.
        if (int rc = b.allocate(CODE, zt_uint32_t(fixed), false))
            return rc;
        imc_cmd_put(b.cmd + COUNT_AT, count);
        memcpy(b.cmd + HANDLES_AT, handles, size_t(HANDLE) * count);
        return 0;
    });
}

// arg2 and arg3 are the response and count pointers in the BP and AP variants, the callback and
// its argument in BC and AC; `variant` tells which, and whether hndl names a session or a group.
int validate(int variant, zt_uint32_t hndl, void *arg2, void *arg3, zt_resource_handle_t *handles,
             zt_uint32_t count)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    // Trace ids lie four apart per variant, so a variant numbered 2 would start at FAMILY.trace +
    // 8.
    const tr_detail_level_t level = imc_tr_api_entry(FAMILY.trace + 4 * zt_uint32_t(variant), [&](zt_uint32_t id) {
        imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(arg2), imc_tr_value(arg3), imc_tr_value(handles),
                         imc_tr_value(count)});
    });
    // This runs before build has checked the arguments, hence its own null test.
    if (level == 8 && handles != nullptr)
        imc_trace_rsrc_hndl_array(handles, count);
    zt_uint8_t *cmd = nullptr;
    int rc = build(handles, count, &cmd);
    // Only a built command is handed over, so an argument error is returned before the session or
    // group is looked at.
    if (rc == 0)
        rc = imc_cmd_hand_over(FAMILY, c, cmd);
    imc_cmd_trace_exit(FAMILY, c, rc);
    return rc;
}

// The common path carries the callback as void *, so one validate serves all four variants; POSIX
// systems allow this conversion of a function pointer.
void *fn(mc_val_rsrc_hndl_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

ZT_EXPORT int mc_validate_rsrc_hndl_bp_1(mc_sess_hndl_t sess, mc_rsrc_hndl_rsp_t **response, zt_uint32_t *count,
                                         zt_resource_handle_t *rsrc_hndls, zt_uint32_t hndl_count)
{
    return validate(IMC_VAR_BP, sess, response, count, rsrc_hndls, hndl_count);
}
ZT_EXPORT int mc_validate_rsrc_hndl_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_rsrc_hndl_rsp_t **response, zt_uint32_t *count,
                                         zt_resource_handle_t *rsrc_hndls, zt_uint32_t hndl_count)
{
    return validate(IMC_VAR_AP, cmdgrp, response, count, rsrc_hndls, hndl_count);
}
ZT_EXPORT int mc_validate_rsrc_hndl_bc_1(mc_sess_hndl_t sess, mc_val_rsrc_hndl_cb_t callback, void *arg,
                                         zt_resource_handle_t *rsrc_hndls, zt_uint32_t hndl_count)
{
    return validate(IMC_VAR_BC, sess, fn(callback), arg, rsrc_hndls, hndl_count);
}
ZT_EXPORT int mc_validate_rsrc_hndl_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_val_rsrc_hndl_cb_t callback, void *arg,
                                         zt_resource_handle_t *rsrc_hndls, zt_uint32_t hndl_count)
{
    return validate(IMC_VAR_AC, cmdgrp, fn(callback), arg, rsrc_hndls, hndl_count);
}

} // extern "C"
