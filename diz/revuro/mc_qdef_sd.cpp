// The structured data definitions of a class for one use (code 20), in the four
// variants: one record per definition, its elements where they lie in the response.
#include "mc_qdef.h"

namespace {

// Asks for the structured data definitions of a class and turns each response into a record. The
// exported functions differ in handle and in delivery, and meet in qdef_sd, which packs the
// query's arguments and hands them to imc_qdef_named_call together with FAMILY, CODE and DETAIL.
// On the way back, needed gives the length a response must have, map fills a record from it and
// unmap releases that record. The response map ties these functions together and is what the
// IMC_RSP_FAMILY line works from.
constexpr zt_uint32_t CODE = 0x00000014;
// The response: error data at 32, the definition's identifier at 56, the program name's
// offset at 60, the usage at 64, the element count at 72, 20-byte elements from 76.
constexpr zt_uint32_t RSP_ID = 56, RSP_PROGRAM = 60, RSP_USAGE = 64, RSP_COUNT = 72, RSP_ELEMENTS = 76;

zt_uint32_t u32(const zt_uint8_t *rsp, zt_uint32_t at) { return imc_rsp_u32(rsp + at); }

// With 4 elements this is 76 + 20 * 4 = 156. The 64-bit product matters for large counts:
// 0x10000000 elements take 5368709120 bytes, more than 32 bits can hold.
zt_uint64_t needed(const zt_uint8_t *rsp) { return RSP_ELEMENTS + 20 * zt_uint64_t(u32(rsp, RSP_COUNT)); }

// Needs the response the record was mapped from, so that buffer must still exist. The element
// count is read from the record and has to be intact when the elements are released.
int unmap(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_sd_rsp_t *>(record);
    return imc_first_rc({imc_free_clnt_rsp_error(rsp, &r->mc_error),
                         imc_free_clnt_rsp_def_sd_elems(rsp, &r->mc_sd_elements, r->mc_element_count),
                         imc_free_clnt_rsp_string(rsp, &r->mc_program_name)});
}

// Builds the parts that may fail first and copies the plain numbers last, so the identifier and
// usage are set only in a record that is complete.
int map(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_sd_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    // The builder stores the element count itself, next to the array it belongs to; unmap later
    // relies on that pair.
    int rc = imc_bld_clnt_rsp_def_sd_elems(conv, rsp, RSP_ELEMENTS, u32(rsp, RSP_COUNT), &r->mc_sd_elements,
                                           &r->mc_element_count);
    if (rc == 0)
        rc = imc_bld_clnt_rsp_string(conv, rsp, u32(rsp, RSP_PROGRAM), &r->mc_program_name);
    if (rc != 0) {
        // Also reached when the elements failed and the name was never tried. unmap then sees the
        // name field as it was on entry, so the record's initial contents matter.
        unmap(rsp, r);
        *r = {};
        return rc;
    }
    r->mc_id = u32(rsp, RSP_ID);
    r->mc_usage = u32(rsp, RSP_USAGE);
    return 0;
}

void trace(const void *r) { imc_trace_mc_qdef_sd_rsp_t(static_cast<const mc_qdef_sd_rsp_t *>(r)); }

int sd_free(imc_clnt_rsp_t *b);

} // namespace

// The second value, 76, is where the elements start and also where the count word at 72 ends, so a
// response of that length is just long enough for needed to read the count.
const imc_rsp_map_t imc_qdef_sd_rsp_map = {
    sizeof(mc_qdef_sd_rsp_t), RSP_ELEMENTS, needed, map, unmap, trace, sd_free, IMC_TR_CB_QDEF_SD, "mc_qdef_sd_rsp_t"};

namespace {

IMC_RSP_FAMILY(sd, mc_qdef_sd_rsp_t, imc_qdef_sd_rsp_map, IMC_DELIVER_ARRAY)

const imc_family_t FAMILY = {IMC_TR_QDEF_SD_1,
                             IMC_DELIVER_ARRAY,
                             sd_builder,
                             sd_trampoline,
                             sizeof(mc_qdef_sd_rsp_t),
                             0,
                             IMC_TARGET_NONE,
                             0,
                             0,
                             false};
// The trace functions that suit this query: one for the usage, one for the list of names.
const imc_qdef_detail_t DETAIL = {imc_trace_sd_usage, imc_trace_attr_names};

int qdef_sd(int variant, zt_uint32_t hndl, void *arg2, void *arg3, mc_qdef_opts_t options, zt_char_t *class_name,
            mc_sd_usage_t sd_use, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // The last field is the name list's parameter name as the exported functions spell it, so the
    // two should change together.
    const imc_qdef_args_t a{options, class_name, sd_use, attr_names, attr_count, "attr_names"};
    return imc_qdef_named_call(FAMILY, CODE, DETAIL, variant, hndl, arg2, arg3, a);
}

// Gives the callback the untyped form that qdef_sd takes as arg2.
void *fn(mc_qdef_sd_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

// The handle is a session here and in bc, and a command group in ap and ac. Both travel as the
// same 32-bit argument, so only the variant constant tells them apart.
ZT_EXPORT int mc_qdef_sd_bp_1(mc_sess_hndl_t sess, mc_qdef_sd_rsp_t **response, zt_uint32_t *count,
                              mc_qdef_opts_t options, zt_char_t *class_name, mc_sd_usage_t sd_use,
                              zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return qdef_sd(IMC_VAR_BP, sess, response, count, options, class_name, sd_use, attr_names, attr_count);
}
ZT_EXPORT int mc_qdef_sd_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_sd_rsp_t **response, zt_uint32_t *count,
                              mc_qdef_opts_t options, zt_char_t *class_name, mc_sd_usage_t sd_use,
                              zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return qdef_sd(IMC_VAR_AP, cmdgrp, response, count, options, class_name, sd_use, attr_names, attr_count);
}
// The callback takes the place of the response pointer and arg that of the count pointer.
ZT_EXPORT int mc_qdef_sd_bc_1(mc_sess_hndl_t sess, mc_qdef_sd_cb_t callback, void *arg, mc_qdef_opts_t options,
                              zt_char_t *class_name, mc_sd_usage_t sd_use, zt_char_t **attr_names,
                              zt_uint32_t attr_count)
{
    return qdef_sd(IMC_VAR_BC, sess, fn(callback), arg, options, class_name, sd_use, attr_names, attr_count);
}
ZT_EXPORT int mc_qdef_sd_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_sd_cb_t callback, void *arg, mc_qdef_opts_t options,
                              zt_char_t *class_name, mc_sd_usage_t sd_use, zt_char_t **attr_names,
                              zt_uint32_t attr_count)
{
    return qdef_sd(IMC_VAR_AC, cmdgrp, fn(callback), arg, options, class_name, sd_use, attr_names, attr_count);
}

} // extern "C"
