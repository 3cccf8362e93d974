// The command-function pattern: building, handing over, and the response side shared by
// every family.
#include "mc_cmd_func.h"

#include <string.h>

namespace {

constexpr zt_uint32_t TR_CMD_BUILT = 684, TR_RSP_MAPPED = 685, TR_RSP_SINGLE = 784, TR_RSP_ARRAY = 785;

bool on_session(int variant) { return variant == IMC_VAR_BP || variant == IMC_VAR_BC; }

bool body_ok(const imc_rsp_map_t &m, const zt_uint8_t *rsp)
{
    if (rsp == nullptr)
        return false;
    const zt_uint32_t len = imc_rsp_length(rsp);
    return len >= m.minimum && (m.needed == nullptr || m.needed(rsp) <= len);
}

zt_uint8_t *record_at(const imc_rsp_map_t &m, imc_clnt_rsp_t *block, zt_uint32_t i)
{
    return static_cast<zt_uint8_t *>(block->crb_array) + zt_uint64_t(i) * m.record_size;
}

} // namespace

// ---- Building ------------------------------------------------------------------------------

zt_uint16_t imc_cmd_nominal(cu_iconv_t conv) { return conv != nullptr ? conv->cui_nominal_multiplier : 1; }
zt_uint16_t imc_cmd_maximum(cu_iconv_t conv) { return conv != nullptr ? conv->cui_maximum_multiplier : 1; }

bool ImcCmdBuf::add(zt_uint64_t amount)
{
    if (amount > zt_uint64_t(~size)) {
        IMC_SET_ERROR(24);
        return false;
    }
    size += zt_uint32_t(amount);
    return true;
}

bool ImcCmdBuf::add_string(const zt_char_t *s)
{
    return s == nullptr || add(zt_uint64_t(factor) * strlen(reinterpret_cast<const char *>(s)) + 1);
}

int ImcCmdBuf::allocate(zt_uint32_t code_word, zt_uint32_t fixed_part, bool value_area)
{
    if (size % 8 != 0 && !add(8 - size % 8))
        return 24;
    if (size < fixed_part)
        return IMC_INTERNAL_ERROR();
    cmd = static_cast<zt_uint8_t *>(calloc(1, size));
    if (cmd == nullptr)
        return IMC_SET_ERROR(18);
    fixed = fixed_part;
    imc_cmd_put(cmd, size);
    imc_cmd_put(cmd + 4, code_word);
    imc_cmd_put(cmd + 8, IMC_NO_OFFSET);
    imc_cmd_put(cmd + 16, IMC_NO_OFFSET);
    imc_cmd_put(cmd + 20, value_area ? fixed : IMC_NO_OFFSET);
    imc_cmd_put(cmd + 24, value_area ? size - fixed : 0);
    cursor = cmd + fixed;
    return 0;
}

void ImcCmdBuf::value_area_done(zt_uint32_t used)
{
    if (used == 0)
        imc_cmd_put(cmd + 20, IMC_NO_OFFSET);
    if (used < imc_cmd_u32(cmd + 24))
        imc_cmd_put(cmd + 24, used);
    cursor = cmd + fixed + used;
}

int ImcCmdBuf::place(const zt_char_t *s, zt_uint32_t field)
{
    return placed(imc_bld_proto_cmd_string(conv, s, 0, cmd, &cursor, field));
}

int ImcCmdBuf::finish(zt_uint8_t **out)
{
    const zt_uint64_t used = (zt_uint64_t(cursor - cmd) + 7) & ~zt_uint64_t(7);
    if (used > size)
        return IMC_INTERNAL_ERROR();
    if (used < size) {
        auto *smaller = static_cast<zt_uint8_t *>(realloc(cmd, used));
        if (smaller == nullptr)
            return IMC_SET_ERROR(18);
        cmd = smaller;
        imc_cmd_put(cmd, zt_uint32_t(used));
    }
    *out = cmd;
    cmd = nullptr;
    return 0;
}

void imc_cmd_trace_built(const zt_uint8_t *cmd)
{
    if (imc_tr_on(imc_tr_level(IMC_TR_APITOPROTO)))
        imc_tr_data(TR_CMD_BUILT, {imc_tr_value(cmd)});
}

// ---- Running -------------------------------------------------------------------------------

int imc_cmd_access(const imc_family_t &f, const imc_cmd_call_t &c, cu_iconv_t *conv)
{
    const bool sess = on_session(c.variant);
    if (!f.needs_v2)
        return sess ? imc_access_sess_iconv_handle(c.hndl, conv) : imc_access_cmdgrp_iconv_handle(c.hndl, conv);
    zt_int32_t api = 0, proto = 0;
    const int rc = sess ? imc_access_sess_client_cmd_info(c.hndl, conv, &api, &proto)
                        : imc_access_cmdgrp_client_cmd_info(c.hndl, conv, &api, &proto);
    if (rc != 0)
        return rc;
    if (api == 2 && proto == 17)
        return 0;
    cu_iconv_close_1(*conv);
    *conv = nullptr;
    return api != 2 ? IMC_SET_ERROR(42) : IMC_SET_ERROR(47, c.name, int(proto), 17);
}

int imc_cmd_hand_over(const imc_family_t &f, const imc_cmd_call_t &c, zt_uint8_t *cmd)
{
    imc_rsp_delivery_t d{};
    const bool callback = c.variant == IMC_VAR_BC || c.variant == IMC_VAR_AC;
    d.rd_kind = callback ? zt_uint32_t(IMC_DELIVER_CALLBACK) : f.kind;
    d.rd_trampoline = callback ? f.trampoline : nullptr;
    d.rd_builder = callback ? nullptr : f.builder;
    d.rd_record_size = f.record_size;
    d.rd_handle_offset = f.handle_offset;
    d.rd_arg2 = c.arg2;
    d.rd_arg3 = c.arg3;
    if (on_session(c.variant))
        return imc_run_client_cmd(c.hndl, cmd, &d, c.event);
    return imc_add_client_cmd(c.hndl, cmd, f.target, f.target_off1, f.target_off2, &d, c.event);
}

void imc_cmd_trace_exit(const imc_family_t &f, const imc_cmd_call_t &c, int rc)
{
    imc_tr_api_exit(f.trace + 4 * zt_uint32_t(c.variant), [&](zt_uint32_t id) {
        if (c.variant != IMC_VAR_BP) {
            imc_tr_data(id, {imc_tr_value(rc)});
            return;
        }
        const void *held = c.arg2 != nullptr ? *static_cast<void **>(c.arg2) : nullptr;
        if (f.kind == IMC_DELIVER_ARRAY) {
            const zt_uint32_t n = c.arg3 != nullptr ? *static_cast<zt_uint32_t *>(c.arg3) : 0;
            imc_tr_data(id, {imc_tr_value(rc), imc_tr_value(held), imc_tr_value(n)});
        } else {
            imc_tr_data(id, {imc_tr_value(rc), imc_tr_value(held)});
        }
    });
}

// ---- Responses -----------------------------------------------------------------------------

int imc_cmd_records(const imc_rsp_map_t &m, cu_iconv_t conv, imc_clnt_rsp_t *block)
{
    block->crb_free_routine = m.free_routine;
    zt_uint32_t n = 0;
    for (imc_pmsg_rsp_link_t *l = imc_clnt_rsp_first(block); l != nullptr; l = imc_clnt_rsp_next(block, l), ++n) {
        if (n >= block->crb_rsp_cnt || !body_ok(m, l->prl_msg))
            return IMC_INTERNAL_ERROR();
        zt_uint8_t *rec = record_at(m, block, n);
        if (int rc = m.map(conv, l->prl_msg, rec))
            return rc;
        if (imc_tr_on(imc_tr_level(IMC_TR_PROTOTORSP))) {
            const void *p = l->prl_msg, *r = rec;
            imc_tr_data(TR_RSP_MAPPED, {imc_tr_value(p), imc_tr_value(r)});
        }
        if (imc_tr_on(imc_tr_level(IMC_TR_RESPONSES)))
            m.trace(rec);
    }
    return n == block->crb_rsp_cnt ? 0 : IMC_INTERNAL_ERROR();
}

int imc_cmd_builder(const imc_rsp_map_t &m, zt_uint32_t kind, cu_iconv_t conv, imc_clnt_rsp_t *block,
                    void *response, void *count)
{
    if (kind == IMC_DELIVER_ARRAY ? count == nullptr || block->crb_rsp_cnt < 1
                                  : count != nullptr || block->crb_rsp_cnt != 1)
        return IMC_INTERNAL_ERROR();
    if (int rc = imc_cmd_records(m, conv, block))
        return rc;
    void *array = block->crb_array;
    *static_cast<void **>(response) = array;
    const bool traced = imc_tr_on(imc_tr_level(IMC_TR_RSPPTRS));
    if (kind == IMC_DELIVER_ARRAY) {
        const zt_uint32_t n = block->crb_rsp_cnt;
        *static_cast<zt_uint32_t *>(count) = n;
        if (traced)
            imc_tr_data(TR_RSP_ARRAY, {imc_tr_string(m.type_name), imc_tr_value(response), imc_tr_value(array),
                                       imc_tr_value(count), imc_tr_value(n)});
    } else if (traced) {
        imc_tr_data(TR_RSP_SINGLE, {imc_tr_string(m.type_name), imc_tr_value(response), imc_tr_value(array)});
    }
    return 0;
}

int imc_cmd_free(const imc_rsp_map_t &m, imc_clnt_rsp_t *block)
{
    int result = 0;
    zt_uint32_t n = 0;
    for (imc_pmsg_rsp_link_t *l = imc_clnt_rsp_first(block); l != nullptr; l = imc_clnt_rsp_next(block, l), ++n) {
        if (n >= block->crb_rsp_cnt)
            break;
        int rc = body_ok(m, l->prl_msg) ? m.unmap(l->prl_msg, record_at(m, block, n)) : IMC_SET_ERROR(12);
        if (result == 0)
            result = rc;
    }
    if (n != block->crb_rsp_cnt && result == 0)
        result = IMC_SET_ERROR(12);
    return result;
}

int imc_cmd_trampoline_build(const imc_rsp_map_t &m, cu_iconv_t conv, imc_clnt_rsp_t *block, void **record)
{
    int rc = block->crb_rsp_cnt == 1 ? imc_cmd_records(m, conv, block) : IMC_INTERNAL_ERROR();
    if (rc != 0) {
        imc_free_clnt_rsp(block);
        return rc;
    }
    *record = block->crb_array;
    return 0;
}

void imc_cmd_trace_callback(const imc_rsp_map_t &m, bool before, void *cb, mc_sess_hndl_t sess, void *record,
                            void *arg)
{
    const tr_detail_level_t level = imc_tr_level(IMC_TR_CALLBACKS);
    if (!imc_tr_api_on(level))
        return;
    if (!before)
        imc_tr_data(m.cb_trace + 2, {imc_tr_value(cb)});
    else if (level == 1)
        imc_tr_data(m.cb_trace, {imc_tr_value(cb)});
    else
        imc_tr_data(m.cb_trace + 1, {imc_tr_value(cb), imc_tr_value(sess), imc_tr_value(record), imc_tr_value(arg)});
}
