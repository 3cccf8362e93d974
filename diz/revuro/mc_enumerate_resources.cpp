// The enumerate command (code 9): the resource handles of a class that match a select
// string, in the four variants.
#include "mc_cmd_func.h"

namespace {

constexpr zt_uint32_t CODE = 0x00000009, FIXED = 40, CLASS_FIELD = 32, SELECT_FIELD = 36;
// The response: error data at 32, the ordering handle at 56, the class name's offset at
// 76, the handle count at 80, the handles from 84.
constexpr zt_uint32_t RSP_HANDLE = 56, RSP_CLASS = 76, RSP_COUNT = 80, RSP_HANDLES = 84;

zt_uint64_t needed(const zt_uint8_t *rsp) { return RSP_HANDLES + 20 * zt_uint64_t(imc_rsp_u32(rsp + RSP_COUNT)); }

int map(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_enumerate_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    if (int rc = imc_bld_clnt_rsp_string(conv, rsp, imc_rsp_u32(rsp + RSP_CLASS), &r->mc_class_name)) {
        imc_free_clnt_rsp_error(rsp, &r->mc_error);
        return rc;
    }
    r->mc_rsrc_handle_count = imc_rsp_u32(rsp + RSP_COUNT);
    r->mc_rsrc_handles =
        r->mc_rsrc_handle_count != 0 ? reinterpret_cast<zt_resource_handle_t *>(rsp + RSP_HANDLES) : nullptr;
    return 0;
}

int unmap(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_enumerate_rsp_t *>(record);
    const int a = imc_free_clnt_rsp_error(rsp, &r->mc_error);
    const int b = imc_free_clnt_rsp_string(rsp, &r->mc_class_name);
    return a != 0 ? a : b;
}

void trace(const void *record) { imc_trace_mc_enumerate_rsp_t(static_cast<const mc_enumerate_rsp_t *>(record)); }

int enum_free(imc_clnt_rsp_t *b);

} // namespace

const imc_rsp_map_t imc_enumerate_rsp_map = {
    sizeof(mc_enumerate_rsp_t), RSP_HANDLES, needed, map, unmap, trace, enum_free, IMC_TR_CB_ENUMERATE,
    "mc_enumerate_rsp_t"};

namespace {

IMC_RSP_FAMILY(enum, mc_enumerate_rsp_t, imc_enumerate_rsp_map, IMC_DELIVER_ARRAY)

const imc_family_t FAMILY = {IMC_TR_ENUMERATE_RESOURCES_1, IMC_DELIVER_ARRAY, enum_builder, enum_trampoline,
                             sizeof(mc_enumerate_rsp_t), RSP_HANDLE, IMC_TARGET_NONE, 0, 0, false};

// The select string goes first, then the class name.
int build(cu_iconv_t conv, const zt_char_t *class_name, const zt_char_t *select, zt_uint8_t **out)
{
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        if (!b.add(FIXED) || !b.add_string(class_name) || !b.add_string(select))
            return 24;
        if (int rc = b.allocate(CODE, FIXED, false))
            return rc;
        if (int rc = b.place(select, SELECT_FIELD))
            return rc;
        return b.place(class_name, CLASS_FIELD);
    });
}

int enumerate(int variant, zt_uint32_t hndl, void *arg2, void *arg3, zt_char_t *class_name, zt_char_t *select)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    return imc_cmd_function(
        FAMILY, c,
        [&](zt_uint32_t id) {
            imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(arg2), imc_tr_value(arg3), imc_tr_value(class_name),
                             imc_tr_value(select)});
        },
        [&] { imc_trace_selection(class_name, select); },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return build(conv, class_name, select, cmd); });
}

} // namespace

extern "C" {

ZT_EXPORT int mc_enumerate_resources_bp_1(mc_sess_hndl_t sess, mc_enumerate_rsp_t **response, zt_uint32_t *count,
                                          zt_char_t *class_name, zt_char_t *select)
{
    return enumerate(IMC_VAR_BP, sess, response, count, class_name, select);
}
ZT_EXPORT int mc_enumerate_resources_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_enumerate_rsp_t **response,
                                          zt_uint32_t *count, zt_char_t *class_name, zt_char_t *select)
{
    return enumerate(IMC_VAR_AP, cmdgrp, response, count, class_name, select);
}
ZT_EXPORT int mc_enumerate_resources_bc_1(mc_sess_hndl_t sess, mc_enumerate_cb_t callback, void *arg,
                                          zt_char_t *class_name, zt_char_t *select)
{
    return enumerate(IMC_VAR_BC, sess, reinterpret_cast<void *>(callback), arg, class_name, select);
}
ZT_EXPORT int mc_enumerate_resources_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_enumerate_cb_t callback, void *arg,
                                          zt_char_t *class_name, zt_char_t *select)
{
    return enumerate(IMC_VAR_AC, cmdgrp, reinterpret_cast<void *>(callback), arg, class_name, select);
}

} // extern "C"
