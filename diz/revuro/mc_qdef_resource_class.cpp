// The definition of a resource class (code 16) in the four variants: its properties,
// identifier, texts, the numbers of its attributes, actions and errors, and its
// resource managers.
#include "mc_qdef.h"

namespace {

// The body: options at 32, the class name's offset at 36, the name from 40.
constexpr zt_uint32_t CODE = 0x00000010, FIXED = 40;
// The response: error data at 32, properties 56, class name offset 60, the u16 class
// identifier 64, the offsets of display name, description and locator 68 to 76, seven
// counts 80 to 104, the resource manager count 112, 12-byte managers from 116.
constexpr zt_uint32_t RSP_PROPS = 56, RSP_CLASS = 60, RSP_CLASS_ID = 64, RSP_DISPLAY = 68, RSP_DESCRIPTION = 72,
                      RSP_LOCATOR = 76, RSP_COUNTS = 80, RSP_MGR_COUNT = 112, RSP_MGRS = 116;

// Reads the 32-bit field at a byte offset counted from the start of the response. It checks no
// length, so a caller must already know that the field lies inside the buffer.
zt_uint32_t u32(const zt_uint8_t *rsp, zt_uint32_t at) { return imc_rsp_u32(rsp + at); }

// The length a response must have to hold its managers: a count of 3 gives 116 + 12 * 3 = 152. The
// count is widened before the multiplication because a 32-bit product could wrap: 0x20000000
// managers take 6442450944 bytes, which 32 bits would cut to 2147483648.
zt_uint64_t needed(const zt_uint8_t *rsp) { return RSP_MGRS + 12 * zt_uint64_t(u32(rsp, RSP_MGR_COUNT)); }

// Releases what map built in a record. The calls stand in a braced list, so they run from left to
// right and a failing one does not stop the rest; imc_first_rc makes one result of their codes.
// The manager count in the record is needed to free the array, so the record must not be cleared
// beforehand.
int unmap(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_rsrc_class_rsp_t *>(record);
    return imc_first_rc({imc_free_clnt_rsp_error(rsp, &r->mc_error), imc_free_clnt_rsp_string(rsp, &r->mc_class_name),
                         imc_free_clnt_rsp_string(rsp, &r->mc_display_name),
                         imc_free_clnt_rsp_string(rsp, &r->mc_description),
                         imc_free_clnt_rsp_string(rsp, &r->mc_locator),
                         imc_free_clnt_rsp_rsrc_mgrs(rsp, &r->mc_rsrc_mgrs, r->mc_rsrc_mgr_count)});
}

int map(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_rsrc_class_rsp_t *>(record);
    // Nothing else has been built yet, so a failure here returns directly instead of going through
    // the cleanup at the end.
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    r->mc_properties = u32(rsp, RSP_PROPS);
    int rc = imc_bld_clnt_rsp_string(conv, rsp, u32(rsp, RSP_CLASS), &r->mc_class_name);
    // Copies just the identifier's own bytes. Reading it with u32 would also take in the bytes
    // that follow it at 66.
    memcpy(&r->mc_class_id, rsp + RSP_CLASS_ID, sizeof r->mc_class_id);
    zt_char_t **texts[] = {&r->mc_display_name, &r->mc_description, &r->mc_locator};
    const zt_uint32_t at[] = {RSP_DISPLAY, RSP_DESCRIPTION, RSP_LOCATOR};
    // Stops at the first text that fails and keeps its code in rc for the cleanup below.
    for (zt_uint32_t i = 0; rc == 0 && i < 3; ++i)
        rc = imc_bld_clnt_rsp_string(conv, rsp, u32(rsp, at[i]), texts[i]);
    // The order must match the response: entry i is read from 80 + 4 * i, so the action count
    // comes from 96, the class action count from 100 and the error count from 104.
    zt_uint32_t *counts[] = {&r->mc_class_pattr_count, &r->mc_class_dattr_count, &r->mc_pattr_count,
                             &r->mc_dattr_count,       &r->mc_action_count,      &r->mc_class_action_count,
                             &r->mc_error_count};
    // Runs even after a text has failed. The counts own no memory, and the failure path clears
    // them with the rest.
    for (zt_uint32_t i = 0; i < 7; ++i)
        *counts[i] = u32(rsp, RSP_COUNTS + 4 * i);
    if (rc == 0)
        rc = imc_bld_clnt_rsp_rsrc_mgrs(conv, rsp, RSP_MGRS, u32(rsp, RSP_MGR_COUNT), &r->mc_rsrc_mgrs,
                                        &r->mc_rsrc_mgr_count);
    if (rc == 0)
        return 0;
    // Releases the parts already built, then clears the record so that no freed pointer or stale
    // count stays in it. The caller gets the code of the step that failed; the result of unmap is
    // dropped.
    unmap(rsp, r);
    *r = {};
    return rc;
}

void trace(const void *r) { imc_trace_mc_qdef_rsrc_class_rsp_t(static_cast<const mc_qdef_rsrc_class_rsp_t *>(r)); }

// Declared ahead because the map below stores its address, while the macro further down takes that
// map as an argument.
int rclass_free(imc_clnt_rsp_t *b);

} // namespace

const imc_rsp_map_t imc_qdef_rsrc_class_rsp_map = {
    sizeof(mc_qdef_rsrc_class_rsp_t), RSP_MGRS, needed, map, unmap, trace, rclass_free, IMC_TR_CB_QDEF_RSRC_CLASS,
    "mc_qdef_rsrc_class_rsp_t"};

namespace {

IMC_RSP_FAMILY(rclass, mc_qdef_rsrc_class_rsp_t, imc_qdef_rsrc_class_rsp_map, IMC_DELIVER_ARRAY)

const imc_family_t FAMILY = {IMC_TR_QDEF_RESOURCE_CLASS_1,
                             IMC_DELIVER_ARRAY,
                             rclass_builder,
                             rclass_trampoline,
                             sizeof(mc_qdef_rsrc_class_rsp_t),
                             0,
                             IMC_TARGET_NONE,
                             0,
                             0,
                             false};

// Works in two passes: the lengths are summed first, then the buffer is allocated and filled.
// Whatever place writes must have been counted by add_string before, so a new string needs both
// calls.
int build(cu_iconv_t conv, mc_qdef_opts_t options, const zt_char_t *class_name, zt_uint8_t **out)
{
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        if (!b.add(FIXED) || !b.add_string(class_name))
            return 24;
        // b.cmd can be written only after this call, so the options and the name have to follow
        // it.
        if (int rc = b.allocate(CODE, FIXED, false))
            return rc;
        imc_cmd_put(b.cmd + IMC_QDEF_OPTIONS_AT, options);
        return b.place(class_name, IMC_QDEF_CLASS_AT);
    });
}

// Common path of the four exported variants. arg2 and arg3 hold the response and count pointers
// for bp and ap, but the callback and its argument for bc and ac; variant tells which.
int resource_class(int variant, zt_uint32_t hndl, void *arg2, void *arg3, mc_qdef_opts_t options, zt_char_t *class_name)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    return imc_cmd_function(
        FAMILY, c,
        [&](zt_uint32_t id) {
            imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(arg2), imc_tr_value(arg3), imc_tr_value(options),
                             imc_tr_value(class_name)});
        },
        [&] {
            imc_trace_qdef_options(options);
            imc_trace_class(class_name);
        },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return build(conv, options, class_name, cmd); });
}

// Lets a callback travel in the same untyped argument as a response pointer. It must be cast back
// to this exact callback type before it is called.
void *fn(mc_qdef_rsrc_class_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

ZT_EXPORT int mc_qdef_resource_class_bp_1(mc_sess_hndl_t sess, mc_qdef_rsrc_class_rsp_t **response, zt_uint32_t *count,
                                          mc_qdef_opts_t options, zt_char_t *class_name)
{
    return resource_class(IMC_VAR_BP, sess, response, count, options, class_name);
}
ZT_EXPORT int mc_qdef_resource_class_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_rsrc_class_rsp_t **response,
                                          zt_uint32_t *count, mc_qdef_opts_t options, zt_char_t *class_name)
{
    return resource_class(IMC_VAR_AP, cmdgrp, response, count, options, class_name);
}
ZT_EXPORT int mc_qdef_resource_class_bc_1(mc_sess_hndl_t sess, mc_qdef_rsrc_class_cb_t callback, void *arg,
                                          mc_qdef_opts_t options, zt_char_t *class_name)
{
    return resource_class(IMC_VAR_BC, sess, fn(callback), arg, options, class_name);
}
ZT_EXPORT int mc_qdef_resource_class_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_rsrc_class_cb_t callback, void *arg,
                                          mc_qdef_opts_t options, zt_char_t *class_name)
{
    return resource_class(IMC_VAR_AC, cmdgrp, fn(callback), arg, options, class_name);
}

} // extern "C"
