// Linking records into their owners' tables and taking them out again. A link gives the
// record the lowest free index of its owner's heap as its identifier and counts it; an
// unlink must find the record where its identifier says, since a record that is not
// there means a stale pointer.
#include <string.h>

#include "mc_objects.h"

namespace {

// Adds elem to a table of at most 65535 linked records (`count` of them now): the new
// index, or -1 with the error made current.
long add_to_table(ih_heap_t *table, zt_int64_t count, void *elem)
{
    // Identifiers are packed into one half of a 32-bit word by the callers in this file (owner id
    // << 16 | own id), so the table must not outgrow that range. A count past the limit is refused
    // before the heap is touched.
    if (count > IMC_LINK_MAX) {
        IMC_INTERNAL_ERROR();
        return -1;
    }
    zt_uint32_t index = 0;
    const int rc = ih_add_elem(table, &index, elem);
    if (rc != IH_OK) {
        if (rc == IH_NO_MEMORY)
            IMC_SET_ERROR(18);
        IMC_INTERNAL_ERROR();
        return -1;
    }
    // The wider signed type leaves -1 free as the failure value, so callers test for id < 0 before
    // they narrow the result.
    return long(index);
}

// The removal runs inside the IMC_REQUIRE argument, so the macro must evaluate its expression in
// every build; otherwise nothing would be taken out. Comparing the removed pointer with elem
// catches an index that by now belongs to another record.
void remove_from_table(ih_heap_t *table, zt_uint32_t index, void *elem)
{
    void *found = nullptr;
    IMC_REQUIRE(ih_rem_elem(table, index, &found) == 1 && found == elem);
}

void dup_conv(cu_iconv_t from, cu_iconv_t *to)
{
    // The old converter is closed first, since overwriting the pointer would leak it. With no
    // source converter the target stays null.
    cu_iconv_close_1(*to);
    *to = nullptr;
    if (from != nullptr)
        cu_iconv_dup_1(from, to);
}

// Words of a command header, written in host byte order.
void put_word(zt_uint8_t *cmd, int word, zt_uint32_t value) { memcpy(cmd + 4 * word, &value, 4); }
// Word n starts at byte 4 * n, so word 4 is bytes 16 to 19. Copying with memcpy avoids any
// alignment demand on cmd.
zt_uint32_t get_word(const zt_uint8_t *cmd, int word)
{
    zt_uint32_t v;
    memcpy(&v, cmd + 4 * word, 4);
    return v;
}

} // namespace

int imc_link_cmdgrp(imc_sess_t *s, imc_cmdgrp_t *g)
{
    // The table comes first because it is the step whose failure is reported: on return 1 neither
    // the group nor the session's counts have changed.
    const long id = add_to_table(&s->ses_cmdgrp_table, s->ses_cmdgrp_cnt, g);
    if (id < 0)
        return 1;
    g->cgp_cmdgrp_id = zt_uint32_t(id);
    // The upper half names the group and the lower half says that no single command is meant:
    // group 3 gives 0x00030000 | IMC_NO_ID.
    const zt_uint32_t notice = zt_uint32_t(id) << 16 | IMC_NO_ID;
    imc_prl_set_id(&g->cgp_rsp_link, notice);
    imc_prl_set_id(&g->cgp_orphans_rsp_link, notice);
    ++s->ses_cmdgrp_cnt;
    // The references run both ways: the session's table holds the group, and the group points back
    // at the session. imc_unlink_cmdgrp drops both.
    ++g->cgp_refcnt;
    ++s->ses_refcnt;
    g->cgp_sess_hndl = s->ses_sess_hndl;
    g->cgp_session = s;
    // These are copies taken at link time, so a later change in the session does not reach the
    // group. imc_link_cmd reads the protocol version from here.
    g->cgp_ses_flags = s->ses_flags;
    g->cgp_api_version = s->ses_api_version;
    g->cgp_protocol_version = s->ses_protocol_version;
    dup_conv(s->ses_to_proto_iconv, &g->cgp_to_proto_iconv);
    dup_conv(s->ses_from_proto_iconv, &g->cgp_from_proto_iconv);
    return 0;
}

void imc_unlink_cmdgrp(imc_sess_t *s, imc_cmdgrp_t *g)
{
    IMC_REQUIRE(g->cgp_session == s && g->cgp_cmdgrp_id != IMC_NO_ID);
    // The identifier is the key for the removal, so it may be cleared only afterwards.
    remove_from_table(&s->ses_cmdgrp_table, g->cgp_cmdgrp_id, g);
    g->cgp_cmdgrp_id = IMC_NO_ID;
    imc_prl_set_id(&g->cgp_rsp_link, IMC_NO_ID32);
    imc_prl_set_id(&g->cgp_orphans_rsp_link, IMC_NO_ID32);
    g->cgp_sess_hndl = IMC_NO_HANDLE;
    g->cgp_session = nullptr;
    --s->ses_cmdgrp_cnt;
    // Only the count drops here. Destroying a group that reaches 0 is left to the caller, which
    // can still hold the group's mutex at this point.
    --g->cgp_refcnt;
    --s->ses_refcnt;
}

int imc_link_cmd(imc_cmdgrp_t *g, imc_cmd_t *cmd, imc_pmsg_cmd_t *node)
{
    // The group must be linked already, because its identifier goes into the command header below.
    // The command buffer must exist and be aligned to 8 bytes.
    if (g->cgp_cmdgrp_id == IMC_NO_ID || g->cgp_pmsg == nullptr || node->pmc_cmd == nullptr ||
        reinterpret_cast<uintptr_t>(node->pmc_cmd) % 8 != 0)
        return IMC_INTERNAL_ERROR();
    const long id = add_to_table(&g->cgp_cmd_table, g->cgp_cmd_cnt, cmd);
    if (id < 0)
        return 1;
    cmd->cmd_cmdmem_id = zt_uint32_t(id);
    ++g->cgp_cmd_cnt;
    if (cmd->cmd_delivery.rd_builder != nullptr)
        ++g->cgp_collect_cmd_cnt;
    // Word 2 (byte 8) identifies the command by group and slot: command 5 of group 2 gets
    // 0x00020005.
    put_word(node->pmc_cmd, 2, g->cgp_cmdgrp_id << 16 | cmd->cmd_cmdmem_id);
    if (g->cgp_protocol_version == 17)
        put_word(node->pmc_cmd, 7, 0xFFFFFFFF);
    // The node is queued last, when its header is complete, so a failed link never leaves a node
    // on the group's message.
    imc_list_append(&g->cgp_pmsg->pmg_cmds, &node->pmc_link);
    return 0;
}

int imc_link_reggrp(imc_sess_t *s, imc_reggrp_t *r)
{
    const long id = add_to_table(&s->ses_reggrp_table, s->ses_reggrp_cnt, r);
    if (id < 0)
        return 1;
    r->rgp_reggrp_id = zt_uint32_t(id);
    ++s->ses_reggrp_cnt;
    // Unlike a command group, a registration group takes no reference on the session and keeps no
    // pointer to it, which is why imc_unlink_reggrp has to trust the session it is passed.
    ++r->rgp_refcnt;
    r->rgp_ses_flags = s->ses_flags;
    dup_conv(s->ses_to_proto_iconv, &r->rgp_to_proto_iconv);
    dup_conv(s->ses_from_proto_iconv, &r->rgp_from_proto_iconv);
    return 0;
}

void imc_unlink_reggrp(imc_sess_t *s, imc_reggrp_t *r)
{
    IMC_REQUIRE(r->rgp_reggrp_id != IMC_NO_ID);
    remove_from_table(&s->ses_reggrp_table, r->rgp_reggrp_id, r);
    r->rgp_reggrp_id = IMC_NO_ID;
    --s->ses_reggrp_cnt;
    // A command group may still hold a reference, so the record can outlive its unlinking.
    --r->rgp_refcnt;
}

int imc_link_reg(imc_reggrp_t *r, imc_reg_t *reg, imc_pmsg_cmd_t *node)
{
    // The group needs its identifier first, since it forms the upper half of the registration id,
    // and the command in the node must carry the register bit in word 1.
    if (r->rgp_reggrp_id == IMC_NO_ID || node->pmc_cmd == nullptr ||
        (get_word(node->pmc_cmd, 1) & IMC_CODE_REGISTER) == 0)
        return IMC_INTERNAL_ERROR();
    const long id = add_to_table(&r->rgp_reg_table, r->rgp_reg_cnt, reg);
    if (id < 0)
        return 1;
    reg->reg_regmem_id = zt_uint32_t(id);
    // Registration 1 of group 3 becomes 0x00030001. The same value goes to the orphan notice and
    // to word 4 of the command, so both name the same registration.
    const mc_registration_id_t reg_id = r->rgp_reggrp_id << 16 | reg->reg_regmem_id;
    imc_prl_set_id(&reg->reg_orphans_rsp_link, reg_id);
    put_word(node->pmc_cmd, 4, reg_id);
    ++r->rgp_reg_cnt;
    return 0;
}

void imc_unlink_reg(imc_reggrp_t *r, imc_reg_t *reg)
{
    IMC_REQUIRE(reg->reg_regmem_id != IMC_NO_ID);
    // As with groups, the lookup needs the identifier that the next line clears.
    remove_from_table(&r->rgp_reg_table, reg->reg_regmem_id, reg);
    reg->reg_regmem_id = IMC_NO_ID;
    imc_prl_set_id(&reg->reg_orphans_rsp_link, IMC_NO_ID32);
    --r->rgp_reg_cnt;
}
