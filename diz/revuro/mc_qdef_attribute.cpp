// The definitions of persistent (code 17) and dynamic (code 18) attributes, four variants
// each; and the named definition query body that these two and the structured data,
// valid value and action queries send.
#include "mc_qdef.h"

// ---- The named definition query, shared ------------------------------------------------

int imc_bld_qdef_named_cmd(cu_iconv_t conv, zt_uint32_t code_word, const imc_qdef_args_t &a, zt_uint8_t **out)
{
    if (a.count > IMC_QDEF_MAX_NAMES)
        return IMC_SET_ERROR(24);
    if (a.names == nullptr && a.count != 0)
        return IMC_SET_ERROR(29, a.names_arg, unsigned(ZT_CHAR_PTR_ARRAY));
    const zt_uint32_t fixed = a.count <= 1 ? IMC_QDEF_NAMES_AT + 4 : IMC_QDEF_NAMES_AT + 4 * a.count;
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        if (!b.add(fixed) || !b.add_string(a.class_name))
            return 24;
        for (zt_uint32_t i = 0; i < a.count; ++i)
            if (!b.add_string(a.names[i]))
                return 24;
        if (int rc = b.allocate(code_word, fixed, false))
            return rc;
        imc_cmd_put(b.cmd + IMC_QDEF_OPTIONS_AT, a.options);
        imc_cmd_put(b.cmd + IMC_QDEF_SELECTOR_AT, a.selector);
        imc_cmd_put(b.cmd + IMC_QDEF_COUNT_AT, a.count);
        for (zt_uint32_t i = 0; i < a.count; ++i)
            if (int rc = b.place(a.names[i], IMC_QDEF_NAMES_AT + 4 * i))
                return rc;
        return b.place(a.class_name, IMC_QDEF_CLASS_AT);
    });
}

int imc_qdef_named_call(const imc_family_t &f, zt_uint32_t code_word, const imc_qdef_detail_t &detail, int variant,
                        zt_uint32_t hndl, void *arg2, void *arg3, const imc_qdef_args_t &a)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    return imc_cmd_function(
        f, c,
        [&](zt_uint32_t id) {
            imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(arg2), imc_tr_value(arg3), imc_tr_value(a.options),
                             imc_tr_value(a.class_name), imc_tr_value(a.selector), imc_tr_value(a.names),
                             imc_tr_value(a.count)});
        },
        [&] {
            imc_trace_qdef_options(a.options);
            imc_trace_class(a.class_name);
            if (detail.selector != nullptr)
                detail.selector(a.selector);
            if (a.names != nullptr)
                detail.names(a.names, a.count);
        },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return imc_bld_qdef_named_cmd(conv, code_word, a, cmd); });
}

namespace {

// ---- Responses -------------------------------------------------------------------------
// Both: error data at 32, properties at 56, the offsets of program name, display name,
// group name and description at 60 to 72, attribute identifier 76, group identifier 80,
// data type 84. Persistent: the varieties' offset and count at 88 and 92, the default
// value at 96. Dynamic: the variable type at 88, the varieties at 92 and 96, the
// initial, minimum and maximum values at 104, 112 and 120, the offsets of expression,
// its description, rearm expression, its description and TKV name at 128 to 144.
constexpr zt_uint32_t RSP_PROPS = 56, RSP_PROGRAM = 60, RSP_DISPLAY = 64, RSP_GROUP_NAME = 68, RSP_DESCRIPTION = 72,
                      RSP_ATTR_ID = 76, RSP_GROUP_ID = 80, RSP_DTYPE = 84;
constexpr zt_uint32_t P_VARIETIES = 88, P_VARIETY_COUNT = 92, P_DEFAULT = 96, P_MINIMUM = 104;
constexpr zt_uint32_t D_VARTYPE = 88, D_VARIETIES = 92, D_VARIETY_COUNT = 96, D_INIT = 104, D_MIN = 112, D_MAX = 120,
                      D_EXPRESSION = 128, D_MINIMUM = 152;

zt_uint32_t u32(const zt_uint8_t *rsp, zt_uint32_t at) { return imc_rsp_u32(rsp + at); }

bool numeric(zt_data_type_t t) { return cu_dtc_has(t, CU_DTC_NUMERIC); }

// The four texts both records begin with, in their order.
template <class Rec> int texts(cu_iconv_t conv, zt_uint8_t *rsp, Rec *r)
{
    zt_char_t **out[] = {&r->mc_program_name, &r->mc_display_name, &r->mc_group_name, &r->mc_description};
    for (zt_uint32_t i = 0; i < 4; ++i)
        if (int rc = imc_bld_clnt_rsp_string(conv, rsp, u32(rsp, RSP_PROGRAM + 4 * i), out[i]))
            return rc;
    return 0;
}
template <class Rec> int free_texts(zt_uint8_t *rsp, Rec *r)
{
    int first = 0;
    for (zt_char_t **s : {&r->mc_program_name, &r->mc_display_name, &r->mc_group_name, &r->mc_description})
        if (int rc = imc_free_clnt_rsp_string(rsp, s); first == 0)
            first = rc;
    return first;
}

// A record's data type is set only once its values are built, so that a failed mapping
// releases exactly what was built (a record of type 0 holds no value).
int unmap_pattr(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_pattr_rsp_t *>(record);
    return imc_first_rc({imc_free_clnt_rsp_error(rsp, &r->mc_error), free_texts(rsp, r),
                         imc_free_clnt_rsp_variety_list(rsp, &r->mc_variety_list, r->mc_variety_count),
                         imc_free_clnt_rsp_value(rsp, r->mc_data_type, &r->mc_default_value)});
}

int map_pattr(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_pattr_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    r->mc_properties = u32(rsp, RSP_PROPS);
    int rc = texts(conv, rsp, r);
    if (rc == 0) {
        r->mc_attribute_id = diz_attribute_id_t(u32(rsp, RSP_ATTR_ID));
        r->mc_group_id = u32(rsp, RSP_GROUP_ID);
        rc = imc_bld_clnt_rsp_variety_list(rsp, u32(rsp, P_VARIETIES), u32(rsp, P_VARIETY_COUNT), &r->mc_variety_list,
                                           &r->mc_variety_count);
    }
    zt_data_type_t type = ZT_UNKNOWN;
    if (rc == 0 && !imc_qdef_data_type(rsp, RSP_DTYPE, &type))
        rc = 1;
    if (rc == 0)
        rc = imc_bld_clnt_rsp_value(conv, rsp, type, P_DEFAULT, &r->mc_default_value);
    if (rc == 0) {
        r->mc_data_type = type;
        return 0;
    }
    unmap_pattr(rsp, r);
    *r = {};
    return rc;
}

int unmap_dattr(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_dattr_rsp_t *>(record);
    const zt_data_type_t t = r->mc_data_type;
    return imc_first_rc(
        {imc_free_clnt_rsp_error(rsp, &r->mc_error), free_texts(rsp, r),
         imc_free_clnt_rsp_variety_list(rsp, &r->mc_variety_list, r->mc_variety_count),
         imc_free_clnt_rsp_value(rsp, t, &r->mc_init_value),
         numeric(t) ? imc_free_clnt_rsp_value(rsp, t, &r->mc_min_value) : 0,
         numeric(t) ? imc_free_clnt_rsp_value(rsp, t, &r->mc_max_value) : 0,
         imc_free_clnt_rsp_string(rsp, &r->mc_expression), imc_free_clnt_rsp_string(rsp, &r->mc_expression_description),
         imc_free_clnt_rsp_string(rsp, &r->mc_rearm_expression),
         imc_free_clnt_rsp_string(rsp, &r->mc_rearm_description), imc_free_clnt_rsp_string(rsp, &r->mc_TKV_name)});
}

// Minimum and maximum mean something for the numeric scalars only (they sit in their
// slots: nothing is allocated); for any other type both stay zero.
int dattr_values(cu_iconv_t conv, zt_uint8_t *rsp, zt_data_type_t type, mc_qdef_dattr_rsp_t *r)
{
    if (int rc = imc_bld_clnt_rsp_value(conv, rsp, type, D_INIT, &r->mc_init_value))
        return rc;
    int rc = 0;
    if (numeric(type)) {
        rc = imc_bld_clnt_rsp_value(conv, rsp, type, D_MIN, &r->mc_min_value);
        if (rc == 0)
            rc = imc_bld_clnt_rsp_value(conv, rsp, type, D_MAX, &r->mc_max_value);
    }
    if (rc != 0)
        imc_free_clnt_rsp_value(rsp, type, &r->mc_init_value);
    return rc;
}

int map_dattr(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_qdef_dattr_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    r->mc_properties = u32(rsp, RSP_PROPS);
    int rc = texts(conv, rsp, r);
    if (rc == 0) {
        r->mc_attribute_id = diz_attribute_id_t(u32(rsp, RSP_ATTR_ID));
        r->mc_group_id = u32(rsp, RSP_GROUP_ID);
        r->mc_variable_type = u32(rsp, D_VARTYPE);
        rc = imc_bld_clnt_rsp_variety_list(rsp, u32(rsp, D_VARIETIES), u32(rsp, D_VARIETY_COUNT), &r->mc_variety_list,
                                           &r->mc_variety_count);
    }
    zt_data_type_t type = ZT_UNKNOWN;
    if (rc == 0 && !imc_qdef_data_type(rsp, RSP_DTYPE, &type))
        rc = 1;
    if (rc == 0 && (rc = dattr_values(conv, rsp, type, r)) == 0)
        r->mc_data_type = type;
    zt_char_t **strings[] = {&r->mc_expression, &r->mc_expression_description, &r->mc_rearm_expression,
                             &r->mc_rearm_description, &r->mc_TKV_name};
    for (zt_uint32_t i = 0; rc == 0 && i < 5; ++i)
        rc = imc_bld_clnt_rsp_string(conv, rsp, u32(rsp, D_EXPRESSION + 4 * i), strings[i]);
    if (rc == 0)
        return 0;
    unmap_dattr(rsp, r);
    *r = {};
    return rc;
}

void trace_pattr(const void *r) { imc_trace_mc_qdef_pattr_rsp_t(static_cast<const mc_qdef_pattr_rsp_t *>(r)); }
void trace_dattr(const void *r) { imc_trace_mc_qdef_dattr_rsp_t(static_cast<const mc_qdef_dattr_rsp_t *>(r)); }

int pattr_free(imc_clnt_rsp_t *b);
int dattr_free(imc_clnt_rsp_t *b);

} // namespace

const imc_rsp_map_t imc_qdef_pattr_rsp_map = {sizeof(mc_qdef_pattr_rsp_t),
                                              P_MINIMUM,
                                              nullptr,
                                              map_pattr,
                                              unmap_pattr,
                                              trace_pattr,
                                              pattr_free,
                                              IMC_TR_CB_QDEF_PATTR,
                                              "mc_qdef_pattr_rsp_t"};
const imc_rsp_map_t imc_qdef_dattr_rsp_map = {sizeof(mc_qdef_dattr_rsp_t),
                                              D_MINIMUM,
                                              nullptr,
                                              map_dattr,
                                              unmap_dattr,
                                              trace_dattr,
                                              dattr_free,
                                              IMC_TR_CB_QDEF_DATTR,
                                              "mc_qdef_dattr_rsp_t"};

namespace {

IMC_RSP_FAMILY(pattr, mc_qdef_pattr_rsp_t, imc_qdef_pattr_rsp_map, IMC_DELIVER_ARRAY)
IMC_RSP_FAMILY(dattr, mc_qdef_dattr_rsp_t, imc_qdef_dattr_rsp_map, IMC_DELIVER_ARRAY)

const imc_family_t P_FAMILY = {IMC_TR_QDEF_P_ATTRIBUTE_1,
                               IMC_DELIVER_ARRAY,
                               pattr_builder,
                               pattr_trampoline,
                               sizeof(mc_qdef_pattr_rsp_t),
                               0,
                               IMC_TARGET_NONE,
                               0,
                               0,
                               false};
const imc_family_t D_FAMILY = {IMC_TR_QDEF_D_ATTRIBUTE_1,
                               IMC_DELIVER_ARRAY,
                               dattr_builder,
                               dattr_trampoline,
                               sizeof(mc_qdef_dattr_rsp_t),
                               0,
                               IMC_TARGET_NONE,
                               0,
                               0,
                               false};
constexpr zt_uint32_t P_CODE = 0x00000011, D_CODE = 0x00000012;
const imc_qdef_detail_t DETAIL = {nullptr, imc_trace_attr_names};

int attribute(bool persistent, int variant, zt_uint32_t hndl, void *arg2, void *arg3, mc_qdef_opts_t options,
              zt_char_t *class_name, zt_int32_t qry_class_attrs, zt_char_t **attr_names, zt_uint32_t attr_count)
{
    const imc_qdef_args_t a{options, class_name, zt_uint32_t(qry_class_attrs), attr_names, attr_count, "attr_names"};
    return imc_qdef_named_call(persistent ? P_FAMILY : D_FAMILY, persistent ? P_CODE : D_CODE, DETAIL, variant, hndl,
                               arg2, arg3, a);
}

void *fn(mc_qdef_pattr_cb_t cb) { return reinterpret_cast<void *>(cb); }
void *fn(mc_qdef_dattr_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

ZT_EXPORT int mc_qdef_p_attribute_bp_1(mc_sess_hndl_t sess, mc_qdef_pattr_rsp_t **response, zt_uint32_t *count,
                                       mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return attribute(true, IMC_VAR_BP, sess, response, count, options, class_name, qry_class_attrs, attr_names,
                     attr_count);
}
ZT_EXPORT int mc_qdef_p_attribute_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_pattr_rsp_t **response, zt_uint32_t *count,
                                       mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return attribute(true, IMC_VAR_AP, cmdgrp, response, count, options, class_name, qry_class_attrs, attr_names,
                     attr_count);
}
ZT_EXPORT int mc_qdef_p_attribute_bc_1(mc_sess_hndl_t sess, mc_qdef_pattr_cb_t callback, void *arg,
                                       mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return attribute(true, IMC_VAR_BC, sess, fn(callback), arg, options, class_name, qry_class_attrs, attr_names,
                     attr_count);
}
ZT_EXPORT int mc_qdef_p_attribute_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_pattr_cb_t callback, void *arg,
                                       mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return attribute(true, IMC_VAR_AC, cmdgrp, fn(callback), arg, options, class_name, qry_class_attrs, attr_names,
                     attr_count);
}
ZT_EXPORT int mc_qdef_d_attribute_bp_1(mc_sess_hndl_t sess, mc_qdef_dattr_rsp_t **response, zt_uint32_t *count,
                                       mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return attribute(false, IMC_VAR_BP, sess, response, count, options, class_name, qry_class_attrs, attr_names,
                     attr_count);
}
ZT_EXPORT int mc_qdef_d_attribute_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_dattr_rsp_t **response, zt_uint32_t *count,
                                       mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return attribute(false, IMC_VAR_AP, cmdgrp, response, count, options, class_name, qry_class_attrs, attr_names,
                     attr_count);
}
ZT_EXPORT int mc_qdef_d_attribute_bc_1(mc_sess_hndl_t sess, mc_qdef_dattr_cb_t callback, void *arg,
                                       mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return attribute(false, IMC_VAR_BC, sess, fn(callback), arg, options, class_name, qry_class_attrs, attr_names,
                     attr_count);
}
ZT_EXPORT int mc_qdef_d_attribute_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_dattr_cb_t callback, void *arg,
                                       mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t qry_class_attrs,
                                       zt_char_t **attr_names, zt_uint32_t attr_count)
{
    return attribute(false, IMC_VAR_AC, cmdgrp, fn(callback), arg, options, class_name, qry_class_attrs, attr_names,
                     attr_count);
}

} // extern "C"
