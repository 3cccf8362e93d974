// Refresh configuration (code 28): the resource managers of a class refresh their
// configuration, one record per response, in the four variants.
#include "mc_cmd_func.h"

namespace {

constexpr zt_uint32_t CODE = 0x0000001C, FIXED = 40, CLASS_FIELD = 32;
// The response: error data at 32, the ordering handle at 56, the class name's offset at 76.
constexpr zt_uint32_t RSP_MINIMUM = 80, RSP_ORDER = 56, RSP_CLASS = 76;

int map(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_class_name_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    if (int rc = imc_bld_clnt_rsp_string(conv, rsp, imc_rsp_u32(rsp + RSP_CLASS), &r->mc_class_name)) {
        imc_free_clnt_rsp_error(rsp, &r->mc_error);
        return rc;
    }
    return 0;
}
int unmap(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_class_name_rsp_t *>(record);
    const int a = imc_free_clnt_rsp_error(rsp, &r->mc_error);
    const int b = imc_free_clnt_rsp_string(rsp, &r->mc_class_name);
    return a != 0 ? a : b;
}
void trace(const void *r) { imc_trace_mc_class_name_rsp_t(static_cast<const mc_class_name_rsp_t *>(r)); }
int refresh_free(imc_clnt_rsp_t *b);

} // namespace

const imc_rsp_map_t imc_refresh_rsp_map = {sizeof(mc_class_name_rsp_t), RSP_MINIMUM, nullptr, map, unmap, trace,
                                           refresh_free, IMC_TR_CB_REFRESH_CONFIG, "mc_class_name_rsp_t"};

namespace {

IMC_RSP_FAMILY(refresh, mc_class_name_rsp_t, imc_refresh_rsp_map, IMC_DELIVER_ARRAY)

const imc_family_t FAMILY = {IMC_TR_REFRESH_CONFIG_1, IMC_DELIVER_ARRAY, refresh_builder, refresh_trampoline,
                             sizeof(mc_class_name_rsp_t), RSP_ORDER, IMC_TARGET_NONE, 0, 0, false};

int build(cu_iconv_t conv, const zt_char_t *class_name, zt_uint8_t **out)
{
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        if (!b.add(FIXED) || !b.add_string(class_name))
            return 24;
        if (int rc = b.allocate(CODE, FIXED, false))
            return rc;
        return b.place(class_name, CLASS_FIELD);
    });
}

int refresh(int variant, zt_uint32_t hndl, void *arg2, void *arg3, zt_char_t *class_name)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    return imc_cmd_function(
        FAMILY, c,
        [&](zt_uint32_t id) {
            imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(arg2), imc_tr_value(arg3), imc_tr_value(class_name)});
        },
        [&] { imc_trace_class(class_name); },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return build(conv, class_name, cmd); });
}

void *fn(mc_refresh_cfg_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

ZT_EXPORT int mc_refresh_config_bp_1(mc_sess_hndl_t sess, mc_class_name_rsp_t **response, zt_uint32_t *count,
                                     zt_char_t *class_name)
{
    return refresh(IMC_VAR_BP, sess, response, count, class_name);
}
ZT_EXPORT int mc_refresh_config_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_class_name_rsp_t **response, zt_uint32_t *count,
                                     zt_char_t *class_name)
{
    return refresh(IMC_VAR_AP, cmdgrp, response, count, class_name);
}
ZT_EXPORT int mc_refresh_config_bc_1(mc_sess_hndl_t sess, mc_refresh_cfg_cb_t callback, void *arg,
                                     zt_char_t *class_name)
{
    return refresh(IMC_VAR_BC, sess, fn(callback), arg, class_name);
}
ZT_EXPORT int mc_refresh_config_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_refresh_cfg_cb_t callback, void *arg,
                                     zt_char_t *class_name)
{
    return refresh(IMC_VAR_AC, cmdgrp, fn(callback), arg, class_name);
}

} // extern "C"
