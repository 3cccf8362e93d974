// Sending a command group: the header is built in a buffer of its own in front of the
// command buffers, which stay where their nodes hold them; the writer thread sends the
// header and the commands with one gathered write (or the sender itself, when nothing is
// queued ahead and the socket takes it at once). The group's commands are checked
// against its count before anything of the session changes, so a failed send leaves no
// trace (not even a message id used up).
#include <stdlib.h>
#include <string.h>

#include "mc_cmdgrp_msg.h"
#include "mc_session.h"

namespace {

constexpr zt_uint8_t ARCH_LITTLE_ENDIAN = 2, ARCH_BIG_ENDIAN = 1;
constexpr zt_uint8_t host_arch_props()
{
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ARCH_LITTLE_ENDIAN : ARCH_BIG_ENDIAN;
}

} // namespace

int imc_send_cmdgrp(imc_sess_t *s, imc_cmdgrp_t *g, mc_complete_cb_t complete, void *arg)
{
    imc_pmsg_cmdgrp_t *pmsg = g->cgp_pmsg;
    const zt_uint32_t count = g->cgp_cmd_cnt;
    if (count == 0 || pmsg == nullptr)
        return IMC_INTERNAL_ERROR();

    // The commands, in order: their offsets and the total, in 64 bits.
    const zt_uint32_t hdr_size = imc_cmdgrp_hdr_size(count);
    auto *hdr = static_cast<zt_uint8_t *>(calloc(1, hdr_size));
    if (hdr == nullptr)
        return IMC_SET_ERROR(18);
    zt_uint64_t total = hdr_size;
    zt_uint32_t n = 0;
    int rc = 0;
    for (imc_link_t *l = pmsg->pmg_cmds.link_fwd_p; l != &pmsg->pmg_cmds; l = l->link_fwd_p) {
        const imc_pmsg_cmd_t *node = IMC_RECORD(l, imc_pmsg_cmd_t, pmc_link);
        zt_uint32_t length = 0;
        if (node->pmc_cmd != nullptr)
            memcpy(&length, node->pmc_cmd, 4);
        if (n == count || length < IMC_CMD_HEADER_SIZE || length % 8 != 0) {
            rc = 1;
            break;
        }
        if (total > 0xFFFFFFFF) { // this command's offset would not fit
            rc = 24;
            break;
        }
        const zt_uint32_t offset = zt_uint32_t(total);
        memcpy(hdr + 28 + 4 * n, &offset, 4);
        total += length;
        ++n;
    }
    if (rc == 0 && n != count)
        rc = 1;
    if (rc == 0 && total > 0xFFFFFFFF)
        rc = 24;
    if (rc != 0) {
        free(hdr);
        return rc == 24 ? IMC_SET_ERROR(24) : IMC_INTERNAL_ERROR();
    }

    imc_cmdgrp_hdr_t h{};
    h.length = zt_uint32_t(total);
    h.version = zt_uint8_t(s->ses_protocol_version);
    h.arch_props = host_arch_props();
    h.proto_type = 1;
    h.magic = IMC_DIZCP_MAGIC;
    h.kind = IMC_DIZCP_COMMANDS;
    // The options are the flags; either of the other two makes the group ordered.
    const zt_uint16_t opts = zt_uint16_t(g->cgp_options & 7);
    h.flags = opts != 0 ? zt_uint16_t(opts | MC_CMD_GRP_OPTS_ORDERED) : 0;
    h.msg_id = s->ses_next_msg_id++;
    h.hdr_size = hdr_size;
    h.count = count;
    memcpy(hdr, &h, sizeof h);

    pmsg->pmg_hdr = hdr;
    // A message nothing is ahead of goes at once, from this thread: the writer's wake-up
    // is then off the command's way.
    if (imc_send_at_once(s, pmsg)) {
        imc_free_pmsg_cmdgrp(pmsg);
    } else {
        imc_list_append(&s->ses_send_queue, &pmsg->pmg_send_link);
        if (s->ses_send_queue_cnt++ == 0)
            pthread_cond_signal(&s->ses_send_cond);
    }

    g->cgp_pmsg = nullptr;
    g->cgp_state |= IMC_CGP_ACTIVE;
    g->cgp_outstanding_cnt = zt_int32_t(count);
    g->cgp_complete_cb = complete;
    g->cgp_complete_cb_arg = arg;
    ++s->ses_cmdgrp_active_cnt;
    return 0;
}
