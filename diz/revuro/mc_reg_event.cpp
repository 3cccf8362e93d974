// The event registration commands (codes 3, 4 and 5): an event expression, with an
// optional re-arm expression, on the resources of a class chosen by a select string, on
// one resource, or on a class itself; each in version 2 and 1 (the class form in 1 only),
// four variants each. The two versions build the same command and differ in the event
// record their callback receives.
#include "mc_cmd_func.h"

namespace {

enum Form { SELECT, HANDLE, CLASS };
// The body: the target at 32 (offsets of class name and select string, the handle, or
// the class name's offset), the options at 52, the expressions' offsets at 56 and 60,
// the name count at 64, the names' offsets from 68.
constexpr zt_uint32_t CLASS_FIELD = 32, SELECT_FIELD = 36, HANDLE_AT = 32, OPTIONS_AT = 52, EXPR_FIELD = 56,
                      REARM_FIELD = 60, COUNT_AT = 64, NAMES_AT = 68;
constexpr zt_uint32_t MAX_NAMES = 0x3FFFFFEE;
constexpr zt_uint32_t RSP_MINIMUM = 56, RSP_ID = 16;
// Every event notification orders its callbacks by the resource handle at 60.
constexpr zt_uint32_t EVENT_HANDLE_OFFSET = 60;

int map(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_reg_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    r->mc_registration_id = imc_rsp_u32(rsp + RSP_ID);
    return 0;
}
int unmap(zt_uint8_t *rsp, void *record)
{
    return imc_free_clnt_rsp_error(rsp, &static_cast<mc_reg_rsp_t *>(record)->mc_error);
}
void trace(const void *r) { imc_trace_mc_reg_rsp_t(static_cast<const mc_reg_rsp_t *>(r)); }
int reg_free(imc_clnt_rsp_t *b);

} // namespace

const imc_rsp_map_t imc_reg_rsp_map = {sizeof(mc_reg_rsp_t), RSP_MINIMUM, nullptr, map, unmap, trace,
                                       reg_free,             IMC_TR_CB_REG, "mc_reg_rsp_t"};

namespace {

IMC_RSP_FAMILY(reg, mc_reg_rsp_t, imc_reg_rsp_map, IMC_DELIVER_SINGLE)

struct Family {
    Form form;
    zt_uint32_t code;
    imc_rsp_trampoline_t event_trampoline;
    zt_uint32_t event_record_size;
    imc_family_t family;
};
constexpr zt_uint32_t REC = sizeof(mc_reg_rsp_t);
constexpr imc_family_t row(zt_uint32_t trace)
{
    return {trace, IMC_DELIVER_SINGLE, reg_builder, reg_trampoline, REC, 0, IMC_TARGET_NONE, 0, 0, false};
}
const Family SELECT_2 = {SELECT, 0x48000003, imc_event_2_trampoline, sizeof(mc_event_2_t),
                         row(IMC_TR_REG_EVENT_SELECT_2)};
const Family SELECT_1 = {SELECT, 0x48000003, imc_event_1_trampoline, sizeof(mc_event_1_t),
                         row(IMC_TR_REG_EVENT_SELECT_1)};
const Family HANDLE_2 = {HANDLE, 0x40000004, imc_event_2_trampoline, sizeof(mc_event_2_t),
                         row(IMC_TR_REG_EVENT_HANDLE_2)};
const Family HANDLE_1 = {HANDLE, 0x40000004, imc_event_1_trampoline, sizeof(mc_event_1_t),
                         row(IMC_TR_REG_EVENT_HANDLE_1)};
const Family CLASS_1 = {CLASS, 0x44000005, imc_class_event_trampoline, sizeof(mc_class_event_t),
                        row(IMC_TR_REG_CLASS_EVENT_1)};

struct Target {
    const zt_char_t *class_name;
    const zt_char_t *select;
    const zt_resource_handle_t *handle;
};
struct Event {
    mc_reg_opts_t options;
    zt_char_t **names;
    zt_uint32_t count;
    const zt_char_t *expr, *rearm;
    void *cb, *cb_arg;
};

int build(const Family &f, cu_iconv_t conv, const Target &t, const Event &e, zt_uint8_t **out)
{
    if (e.count > MAX_NAMES)
        return IMC_SET_ERROR(24);
    if (e.names == nullptr && e.count != 0)
        return IMC_SET_ERROR(29, "return_attrs", unsigned(ZT_CHAR_PTR_ARRAY));
    const zt_uint32_t fixed = e.count <= 1 ? 72 : NAMES_AT + 4 * e.count;
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        if (!b.add(fixed))
            return 24;
        if (f.form != HANDLE && !b.add_string(t.class_name))
            return 24;
        if (f.form == SELECT && !b.add_string(t.select))
            return 24;
        for (zt_uint32_t i = 0; i < e.count; ++i)
            if (!b.add_string(e.names[i]))
                return 24;
        if (!b.add_string(e.expr) || !b.add_string(e.rearm))
            return 24;
        if (int rc = b.allocate(f.code, fixed, false))
            return rc;
        if (f.form == HANDLE)
            memcpy(b.cmd + HANDLE_AT, t.handle, sizeof *t.handle);
        imc_cmd_put(b.cmd + OPTIONS_AT, e.options);
        imc_cmd_put(b.cmd + COUNT_AT, e.count);
        if (f.form != HANDLE)
            if (int rc = b.place(t.class_name, CLASS_FIELD))
                return rc;
        if (f.form == SELECT)
            if (int rc = b.place(t.select, SELECT_FIELD))
                return rc;
        for (zt_uint32_t i = 0; i < e.count; ++i)
            if (int rc = b.place(e.names[i], NAMES_AT + 4 * i))
                return rc;
        if (int rc = b.place(e.expr, EXPR_FIELD))
            return rc;
        return b.place(e.rearm, REARM_FIELD);
    });
}

int reg(const Family &f, int variant, zt_uint32_t hndl, void *arg2, void *arg3, const Target &t, const Event &e)
{
    const imc_event_delivery_t ev{f.event_trampoline, f.event_record_size, EVENT_HANDLE_OFFSET, e.cb, e.cb_arg};
    imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    c.event = &ev;
    return imc_cmd_function(
        f.family, c,
        [&](zt_uint32_t id) {
            const bool has3 = variant == IMC_VAR_BC || variant == IMC_VAR_AC;
            imc_tr_item items[13];
            size_t n = 0;
            items[n++] = imc_tr_value(hndl);
            items[n++] = imc_tr_value(arg2);
            if (has3)
                items[n++] = imc_tr_value(arg3);
            items[n++] = imc_tr_value(e.options);
            if (f.form == HANDLE)
                items[n++] = imc_tr_value(*t.handle);
            else
                items[n++] = imc_tr_value(t.class_name);
            if (f.form == SELECT)
                items[n++] = imc_tr_value(t.select);
            items[n++] = imc_tr_value(e.names);
            items[n++] = imc_tr_value(e.count);
            items[n++] = imc_tr_value(e.expr);
            items[n++] = imc_tr_value(e.rearm);
            items[n++] = imc_tr_value(e.cb);
            items[n++] = imc_tr_value(e.cb_arg);
            imc_tr_data(id, items, n);
        },
        [&] {
            imc_trace_reg_options(e.options);
            if (f.form == SELECT)
                imc_trace_selection(t.class_name, t.select);
            else if (f.form == CLASS)
                imc_trace_class(t.class_name);
            if (e.names != nullptr)
                imc_trace_return_attrs(e.names, e.count);
            imc_trace_reg_expr(e.expr, e.rearm);
        },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return build(f, conv, t, e, cmd); });
}

Target selection(const zt_char_t *class_name, const zt_char_t *select) { return {class_name, select, nullptr}; }
Target resource(const zt_resource_handle_t &h) { return {nullptr, nullptr, &h}; }
Target of_class(const zt_char_t *class_name) { return {class_name, nullptr, nullptr}; }
template <class F> void *fn(F cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {
ZT_EXPORT int mc_reg_event_select_bp_2(mc_sess_hndl_t sess, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t *select, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_2_t event_cb, void *event_arg)
{
    return reg(SELECT_2, IMC_VAR_BP, sess, response, nullptr, selection(class_name, select),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_select_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t *select, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_2_t event_cb, void *event_arg)
{
    return reg(SELECT_2, IMC_VAR_AP, cmdgrp, response, nullptr, selection(class_name, select),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_select_bc_2(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t *select, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_2_t event_cb, void *event_arg)
{
    return reg(SELECT_2, IMC_VAR_BC, sess, fn(callback), arg, selection(class_name, select),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_select_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t *select, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_2_t event_cb, void *event_arg)
{
    return reg(SELECT_2, IMC_VAR_AC, cmdgrp, fn(callback), arg, selection(class_name, select),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_select_bp_1(mc_sess_hndl_t sess, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t *select, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_1_t event_cb, void *event_arg)
{
    return reg(SELECT_1, IMC_VAR_BP, sess, response, nullptr, selection(class_name, select),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_select_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t *select, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_1_t event_cb, void *event_arg)
{
    return reg(SELECT_1, IMC_VAR_AP, cmdgrp, response, nullptr, selection(class_name, select),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_select_bc_1(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t *select, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_1_t event_cb, void *event_arg)
{
    return reg(SELECT_1, IMC_VAR_BC, sess, fn(callback), arg, selection(class_name, select),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_select_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t *select, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_1_t event_cb, void *event_arg)
{
    return reg(SELECT_1, IMC_VAR_AC, cmdgrp, fn(callback), arg, selection(class_name, select),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_handle_bp_2(mc_sess_hndl_t sess, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_2_t event_cb, void *event_arg)
{
    return reg(HANDLE_2, IMC_VAR_BP, sess, response, nullptr, resource(rsrc_hndl),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_handle_ap_2(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_2_t event_cb, void *event_arg)
{
    return reg(HANDLE_2, IMC_VAR_AP, cmdgrp, response, nullptr, resource(rsrc_hndl),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_handle_bc_2(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_2_t event_cb, void *event_arg)
{
    return reg(HANDLE_2, IMC_VAR_BC, sess, fn(callback), arg, resource(rsrc_hndl),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_handle_ac_2(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_2_t event_cb, void *event_arg)
{
    return reg(HANDLE_2, IMC_VAR_AC, cmdgrp, fn(callback), arg, resource(rsrc_hndl),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_handle_bp_1(mc_sess_hndl_t sess, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_1_t event_cb, void *event_arg)
{
    return reg(HANDLE_1, IMC_VAR_BP, sess, response, nullptr, resource(rsrc_hndl),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_handle_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_1_t event_cb, void *event_arg)
{
    return reg(HANDLE_1, IMC_VAR_AP, cmdgrp, response, nullptr, resource(rsrc_hndl),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_handle_bc_1(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_1_t event_cb, void *event_arg)
{
    return reg(HANDLE_1, IMC_VAR_BC, sess, fn(callback), arg, resource(rsrc_hndl),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_event_handle_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_resource_handle_t rsrc_hndl, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_event_cb_1_t event_cb, void *event_arg)
{
    return reg(HANDLE_1, IMC_VAR_AC, cmdgrp, fn(callback), arg, resource(rsrc_hndl),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_class_event_bp_1(mc_sess_hndl_t sess, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_class_event_cb_t event_cb, void *event_arg)
{
    return reg(CLASS_1, IMC_VAR_BP, sess, response, nullptr, of_class(class_name),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_class_event_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_rsp_t **response, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_class_event_cb_t event_cb, void *event_arg)
{
    return reg(CLASS_1, IMC_VAR_AP, cmdgrp, response, nullptr, of_class(class_name),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_class_event_bc_1(mc_sess_hndl_t sess, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_class_event_cb_t event_cb, void *event_arg)
{
    return reg(CLASS_1, IMC_VAR_BC, sess, fn(callback), arg, of_class(class_name),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

ZT_EXPORT int mc_reg_class_event_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_reg_cb_t callback, void *arg, mc_reg_opts_t options, zt_char_t *class_name, zt_char_t **return_attrs, zt_uint32_t attr_count, zt_char_t *expression, zt_char_t *rearm_expression, mc_class_event_cb_t event_cb, void *event_arg)
{
    return reg(CLASS_1, IMC_VAR_AC, cmdgrp, fn(callback), arg, of_class(class_name),
               {options, return_attrs, attr_count, expression, rearm_expression, fn(event_cb), event_arg});
}

} // extern "C"
