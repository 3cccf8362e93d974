// The control log, constraint advisory and error injection routines: offered by the
// interface, supported by no daemon. Each reports error 33 naming itself (without its
// version suffix) and does nothing else. The control-log functions trace their entry and
// exit like every traced API function; the other two families trace nothing.
#include "mc_sess_error.h"
#include "mc_trace.h"

namespace {

// Gives the error and return value for all three families; control_log calls it between its two
// trace records.
int unsupported(const char *routine) { return IMC_SET_ERROR(33, routine); }

// Entry: the handle, the two delivery arguments, the resource handle. Exit: the result,
// and for _bp the pointer its response argument holds (unchanged).
int control_log(zt_uint32_t e, const char *routine, zt_uint32_t hndl, const void *second, const void *third,
                bool has_third, const zt_resource_handle_t &rsrc, mc_control_log_rsp_t **response)
{
    // The entry record is written before the error is set, so a trace shows the arguments ahead of
    // the failure.
    imc_tr_api_entry(e, [&](zt_uint32_t id) {
        // has_third is a flag of its own because a callback argument may well be null: testing
        // third instead would drop it from the record. The callback variants record four items,
        // the pointer variants three.
        if (has_third)
            imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(second), imc_tr_value(third), imc_tr_value(rsrc)});
        else
            imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(second), imc_tr_value(rsrc)});
    });
    // Kept in a variable so that the exit record and the caller get the same value.
    const int rc = unsupported(routine);
    imc_tr_api_exit(e, [&](zt_uint32_t id) {
        // Null for every variant but _bp, and also when a _bp caller passes a null pointer; the
        // test keeps the trace from dereferencing it, and the record then holds the result alone.
        if (response != nullptr) {
            const void *held = *response;
            imc_tr_data(id, {imc_tr_value(rc), imc_tr_value(held)});
        } else {
            imc_tr_data(id, {imc_tr_value(rc)});
        }
    });
    return rc;
}

} // namespace

extern "C" {

// response is passed twice: as second, its address goes into the entry record; as the last
// argument, it lets the exit record show what it points to.
ZT_EXPORT int mc_get_control_log_bp_1(mc_sess_hndl_t sess, mc_control_log_rsp_t **response,
                                      zt_resource_handle_t rsrc_hndl)
{
    return control_log(IMC_TR_GET_CONTROL_LOG_1 + IMC_TR_BP, "mc_get_control_log_bp", sess, response, nullptr,
                       false, rsrc_hndl, response);
}
// Same entry record as _bp, but a null last argument, so the exit record carries just the result
// and *response is not read.
ZT_EXPORT int mc_get_control_log_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_control_log_rsp_t **response,
                                      zt_resource_handle_t rsrc_hndl)
{
    return control_log(IMC_TR_GET_CONTROL_LOG_1 + IMC_TR_AP, "mc_get_control_log_ap", cmdgrp, response, nullptr,
                       false, rsrc_hndl, nullptr);
}
// The callback is cast to an object pointer so that it fits the untyped second argument. It is
// recorded as an address and not called.
ZT_EXPORT int mc_get_control_log_bc_1(mc_sess_hndl_t sess, mc_get_control_log_cb_t callback, void *arg,
                                      zt_resource_handle_t rsrc_hndl)
{
    return control_log(IMC_TR_GET_CONTROL_LOG_1 + IMC_TR_BC, "mc_get_control_log_bc", sess,
                       reinterpret_cast<const void *>(callback), arg, true, rsrc_hndl, nullptr);
}
ZT_EXPORT int mc_get_control_log_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_get_control_log_cb_t callback, void *arg,
                                      zt_resource_handle_t rsrc_hndl)
{
    // The trace id is the family's base plus the variant's offset; offset, routine name and
    // has_third must agree with the function they stand in.
    return control_log(IMC_TR_GET_CONTROL_LOG_1 + IMC_TR_AC, "mc_get_control_log_ac", cmdgrp,
                       reinterpret_cast<const void *>(callback), arg, true, rsrc_hndl, nullptr);
}

// The byte pointer and the count behind it are accepted unread, so no length or null check is
// needed before the error.
ZT_EXPORT int mc_constraint_advisory_bp_1(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t **, zt_resource_handle_t,
                                          zt_uint8_t *, zt_uint32_t)
{
    return unsupported("mc_constraint_advisory_bp");
}
ZT_EXPORT int mc_constraint_advisory_ap_1(mc_cmdgrp_hndl_t, mc_rsrc_hndl_rsp_t **, zt_resource_handle_t,
                                          zt_uint8_t *, zt_uint32_t)
{
    return unsupported("mc_constraint_advisory_ap");
}
ZT_EXPORT int mc_constraint_advisory_bc_1(mc_sess_hndl_t, mc_advisory_cb_t, void *, zt_resource_handle_t,
                                          zt_uint8_t *, zt_uint32_t)
{
    return unsupported("mc_constraint_advisory_bc");
}
ZT_EXPORT int mc_constraint_advisory_ac_1(mc_cmdgrp_hndl_t, mc_advisory_cb_t, void *, zt_resource_handle_t,
                                          zt_uint8_t *, zt_uint32_t)
{
    return unsupported("mc_constraint_advisory_ac");
}

// The error text and the structured data are not looked at either, whatever their content.
ZT_EXPORT int mc_inject_error_bp_1(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t **, zt_resource_handle_t, zt_char_t *,
                                   zt_structured_data_t *)
{
    return unsupported("mc_inject_error_bp");
}
ZT_EXPORT int mc_inject_error_ap_1(mc_cmdgrp_hndl_t, mc_rsrc_hndl_rsp_t **, zt_resource_handle_t, zt_char_t *,
                                   zt_structured_data_t *)
{
    return unsupported("mc_inject_error_ap");
}
ZT_EXPORT int mc_inject_error_bc_1(mc_sess_hndl_t, mc_inject_error_cb_t, void *, zt_resource_handle_t, zt_char_t *,
                                   zt_structured_data_t *)
{
    return unsupported("mc_inject_error_bc");
}
// Ends the third family in the same pattern: session handle for bp and bc, command group handle
// for ap and ac.
ZT_EXPORT int mc_inject_error_ac_1(mc_cmdgrp_hndl_t, mc_inject_error_cb_t, void *, zt_resource_handle_t,
                                   zt_char_t *, zt_structured_data_t *)
{
    return unsupported("mc_inject_error_ac");
}

} // extern "C"
