// The valid value definitions of a class for one use (code 21), in the four variants:
// one record per definition, its values in an array of their own.
#include "mc_qdef.h"

namespace {

// Asks for the valid value definitions of a class and turns each response into a record with its
// values. The exported functions meet in valid_values, which hands the packed arguments to
// imc_qdef_named_call. For a response, needed gives the length it must have, map fills the record
// and unmap releases it. The data type in the record links the last two: the values are built and
// released according to it, so it must be set before either happens.
constexpr zt_uint32_t CODE = 0x00000015;
// The response: error data at 32, the definition's identifier at 56, usage 60, the
// values' data type 64, the action name's offset 68, action type 72, the value count 76,
// 32-byte entries from 80.
constexpr zt_uint32_t RSP_ID = 56, RSP_USAGE = 60, RSP_DTYPE = 64, RSP_ACTION = 68, RSP_ACTION_TYPE = 72,
                      RSP_COUNT = 76, RSP_VALUES = 80;

zt_uint32_t u32(const zt_uint8_t *rsp, zt_uint32_t at) { return imc_rsp_u32(rsp + at); }

// With 3 values this is 80 + 32 * 3 = 176. In 32 bits a count of 0x08000000 would wrap the product
// to 0 and make 80 bytes look sufficient, hence the 64-bit factor.
zt_uint64_t needed(const zt_uint8_t *rsp) { return RSP_VALUES + 32 * zt_uint64_t(u32(rsp, RSP_COUNT)); }

int unmap(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_valid_vals_rsp_t *>(record);
    // Reads the data type and the count from the record, so both must still be as map left them.
    return imc_first_rc({imc_free_clnt_rsp_error(rsp, &r->mc_error),
                         imc_free_clnt_rsp_valid_values(rsp, r->mc_data_type, &r->mc_valid_values, r->mc_count),
                         imc_free_clnt_rsp_string(rsp, &r->mc_action_name)});
}

int map(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_valid_vals_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    zt_data_type_t type;
    // The type is checked before anything depends on it. At this point only the error data has
    // been built, so that alone is released and unmap, which would need a valid data type, is not
    // called.
    if (!imc_qdef_data_type(rsp, RSP_DTYPE, &type)) {
        imc_free_clnt_rsp_error(rsp, &r->mc_error);
        return 1;
    }
    r->mc_id = u32(rsp, RSP_ID);
    r->mc_usage = u32(rsp, RSP_USAGE);
    // Has to be stored before the values are built: the next builder reads it from the record, and
    // so does unmap if a later step fails.
    r->mc_data_type = type;
    r->mc_action_type = u32(rsp, RSP_ACTION_TYPE);
    // Stores the count together with the array, so unmap gets the number that belongs to it.
    int rc = imc_bld_clnt_rsp_valid_values(conv, rsp, RSP_VALUES, u32(rsp, RSP_COUNT), r->mc_data_type,
                                           &r->mc_valid_values, &r->mc_count);
    if (rc == 0)
        rc = imc_bld_clnt_rsp_string(conv, rsp, u32(rsp, RSP_ACTION), &r->mc_action_name);
    if (rc == 0)
        return 0;
    // unmap must come before the clearing, which would wipe the data type, the count and the
    // pointers it works from.
    unmap(rsp, r);
    *r = {};
    return rc;
}

void trace(const void *r) { imc_trace_mc_qdef_valid_vals_rsp_t(static_cast<const mc_qdef_valid_vals_rsp_t *>(r)); }

// Needed by the map below before the macro that is given that map has been expanded.
int vv_free(imc_clnt_rsp_t *b);

} // namespace

// The entries are positional, so map and unmap must keep this order. The 80 in second place is
// also the end of the count word at 76, which needed reads.
const imc_rsp_map_t imc_qdef_valid_vals_rsp_map = {
    sizeof(mc_qdef_valid_vals_rsp_t), RSP_VALUES, needed, map, unmap, trace, vv_free, IMC_TR_CB_QDEF_VALID_VALUES,
    "mc_qdef_valid_vals_rsp_t"};

namespace {

IMC_RSP_FAMILY(vv, mc_qdef_valid_vals_rsp_t, imc_qdef_valid_vals_rsp_map, IMC_DELIVER_ARRAY)

const imc_family_t FAMILY = {IMC_TR_QDEF_VALID_VALUES_1,
                             IMC_DELIVER_ARRAY,
                             vv_builder,
                             vv_trampoline,
                             sizeof(mc_qdef_valid_vals_rsp_t),
                             0,
                             IMC_TARGET_NONE,
                             0,
                             0,
                             false};
// Differs from the structured data query in both functions: the usage has its own set of values,
// and the list is traced as plain names.
const imc_qdef_detail_t DETAIL = {imc_trace_vv_usage, imc_trace_names};

// Common path of the four variants; arg2 and arg3 change their meaning with variant, as response
// and count pointers or as callback and argument.
int valid_values(int variant, zt_uint32_t hndl, void *arg2, void *arg3, mc_qdef_opts_t options, zt_char_t *class_name,
                 mc_vv_usage_t vv_use, zt_char_t **names, zt_uint32_t attr_count)
{
    // Fields are filled by position. The usage takes the middle place, and the label says names
    // because that is what the exported functions call the list.
    const imc_qdef_args_t a{options, class_name, vv_use, names, attr_count, "names"};
    return imc_qdef_named_call(FAMILY, CODE, DETAIL, variant, hndl, arg2, arg3, a);
}

// Only the pointer's type is erased; whoever calls it must first restore this callback type.
void *fn(mc_qdef_valid_vals_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

// attr_count is the number of entries in names, despite the different wording of the two
// parameters.
ZT_EXPORT int mc_qdef_valid_values_bp_1(mc_sess_hndl_t sess, mc_qdef_valid_vals_rsp_t **response, zt_uint32_t *count,
                                        mc_qdef_opts_t options, zt_char_t *class_name, mc_vv_usage_t vv_use,
                                        zt_char_t **names, zt_uint32_t attr_count)
{
    return valid_values(IMC_VAR_BP, sess, response, count, options, class_name, vv_use, names, attr_count);
}
ZT_EXPORT int mc_qdef_valid_values_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_valid_vals_rsp_t **response,
                                        zt_uint32_t *count, mc_qdef_opts_t options, zt_char_t *class_name,
                                        mc_vv_usage_t vv_use, zt_char_t **names, zt_uint32_t attr_count)
{
    return valid_values(IMC_VAR_AP, cmdgrp, response, count, options, class_name, vv_use, names, attr_count);
}
// Goes through fn because a function pointer does not convert to void * implicitly, unlike the
// response pointer in the two functions above.
ZT_EXPORT int mc_qdef_valid_values_bc_1(mc_sess_hndl_t sess, mc_qdef_valid_vals_cb_t callback, void *arg,
                                        mc_qdef_opts_t options, zt_char_t *class_name, mc_vv_usage_t vv_use,
                                        zt_char_t **names, zt_uint32_t attr_count)
{
    return valid_values(IMC_VAR_BC, sess, fn(callback), arg, options, class_name, vv_use, names, attr_count);
}
ZT_EXPORT int mc_qdef_valid_values_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_valid_vals_cb_t callback, void *arg,
                                        mc_qdef_opts_t options, zt_char_t *class_name, mc_vv_usage_t vv_use,
                                        zt_char_t **names, zt_uint32_t attr_count)
{
    return valid_values(IMC_VAR_AC, cmdgrp, fn(callback), arg, options, class_name, vv_use, names, attr_count);
}

} // extern "C"
