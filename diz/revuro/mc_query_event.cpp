// Query event (code 50, version 2): ask the daemon for events of a registration named by
// its id; they arrive marked MC_EVENT_QUERY_EVENT, and the response gives their number
// (the total of the command's responses, at 56).
#include "mc_reg_id_cmd.h"

namespace {

// Asks for the events of one registration and turns the reply into an mc_query_event_rsp_t. The
// exported functions differ only in their variant and arguments, and go through run to
// imc_reg_id_cmd_function with one code and one family. The family decodes a reply by way of
// imc_query_event_rsp_map, where map_query fills the record and unmap_query releases it.
constexpr zt_uint32_t QUERY_CODE = 0x02000032;
constexpr zt_uint32_t RSP_ID = 16, RSP_COUNT = 56;

// The error data comes first because it is the step that can fail; the id and count are then left
// unset.
int map_query(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_query_event_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    r->mc_registration_id = imc_rsp_u32(rsp + RSP_ID);
    r->mc_event_count = imc_rsp_u32(rsp + RSP_COUNT);
    return 0;
}
// Only the error data needs releasing, as the id and count are plain numbers.
int unmap_query(zt_uint8_t *rsp, void *record)
{
    return imc_free_clnt_rsp_error(rsp, &static_cast<mc_query_event_rsp_t *>(record)->mc_error);
}
void trace_query(const void *r) { imc_trace_mc_query_event_rsp_t(static_cast<const mc_query_event_rsp_t *>(r)); }
int query_free(imc_clnt_rsp_t *b);

} // namespace

// The 64 bytes cover the count at 56, and the length function is null because the reply holds no
// list.
const imc_rsp_map_t imc_query_event_rsp_map = {sizeof(mc_query_event_rsp_t), 64,          nullptr,    map_query,
                                               unmap_query,                  trace_query, query_free,
                                               IMC_TR_CB_QUERY_EVENT,        "mc_query_event_rsp_t"};

namespace {

IMC_RSP_FAMILY(query, mc_query_event_rsp_t, imc_query_event_rsp_map, IMC_DELIVER_SINGLE)

const imc_family_t QUERY = {IMC_TR_QUERY_EVENT_2, IMC_DELIVER_SINGLE, query_builder, query_trampoline,
                            sizeof(mc_query_event_rsp_t), 0, IMC_TARGET_NONE, 0, 0, false};

template <class F> void *fn(F cb) { return reinterpret_cast<void *>(cb); }
// For the pointer variants arg3 is null, the event count being a field of the record.
int run(int variant, zt_uint32_t hndl, void *arg2, void *arg3, mc_registration_id_t id)
{
    return imc_reg_id_cmd_function(QUERY, QUERY_CODE, variant, hndl, arg2, arg3, id);
}

} // namespace

extern "C" {

ZT_EXPORT int mc_query_event_bp_2(mc_sess_hndl_t sess, mc_query_event_rsp_t **response, mc_registration_id_t reg_id)
{
    return run(IMC_VAR_BP, sess, response, nullptr, reg_id);
}
ZT_EXPORT int mc_query_event_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_query_event_rsp_t **response,
                                  mc_registration_id_t reg_id)
{
    return run(IMC_VAR_AP, cmdgrp, response, nullptr, reg_id);
}
ZT_EXPORT int mc_query_event_bc_2(mc_sess_hndl_t sess, mc_query_event_cb_t callback, void *arg,
                                  mc_registration_id_t reg_id)
{
    return run(IMC_VAR_BC, sess, fn(callback), arg, reg_id);
}
ZT_EXPORT int mc_query_event_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_query_event_cb_t callback, void *arg,
                                  mc_registration_id_t reg_id)
{
    return run(IMC_VAR_AC, cmdgrp, fn(callback), arg, reg_id);
}

} // extern "C"
