// Command tracking blocks: one allocation holds the block, its target entries and copies
// of the client's locale and identity blocks, so the command never points into a client
// buffer that may be gone; the block goes only when nothing holds it any more.
#include "resmond_blocks.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include <zt_pmsg.h>

#include "resmond_counters.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_tag.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_ctb");

namespace {

constexpr int kMessagesCategory = 5; // LC_MESSAGES in the locale block

uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

void trace_block(uint32_t id, const rsm_ctb *c)
{
    tr_record_data_1(RSM_TRACE_COMPONENT, id, 2, &c->trk_index, 4, &c, static_cast<int>(sizeof c));
}

} // namespace

rsm_ctb *alloc_ctb(unsigned target_count, const void *locale, uint32_t locale_len, const void *identity,
                   uint32_t flags)
{
    const size_t head = sizeof(rsm_ctb) + target_count * sizeof(rsm_ctb_target);
    uint32_t identity_len = 0;
    if (identity != nullptr)
        memcpy(&identity_len, identity, sizeof identity_len);
    const size_t total = head + round4(locale_len) + identity_len;
    auto *c = static_cast<rsm_ctb *>(resmond_malloc_clear(total));
    const int index = save_ptr_get_index(&idxctrl_cmd_trkng_blk, c);
    if (index < 0) {
        free(c);
        return nullptr;
    }
    daemon_cntrs[CNT_CTB_MADE] += 1;
    c->tag = kTagCTB0;
    char *tail = reinterpret_cast<char *>(c) + head;
    memcpy(tail, locale, locale_len);
    c->trk_locale = tail;
    c->trk_locale_len = locale_len;
    if (identity != nullptr) {
        c->trk_identity = tail + round4(locale_len);
        uint32_t second = 0;
        if (identity_len >= 8)
            memcpy(&second, static_cast<const char *>(identity) + 4, sizeof second);
        if (second != 0)
            memcpy(c->trk_identity, identity, identity_len);
    }
    if (zt_pmsg_get_locale_1(c->trk_locale, kMessagesCategory, &c->trk_msg_locale) != 0)
        LOG_ASSERT(locale_len, 0, "zt_pmsg_get_locale_1");
    c->trk_target_count = static_cast<uint16_t>(target_count);
    c->trk_flags |= flags;
    c->trk_orig_index = 0xFFFFFFFF;
    c->trk_orig_seq = 0xFFFFFFFF;
    c->trk_index = static_cast<uint32_t>(index);
    c->trk_seq = rsm_next_sequence();
    if (rsm_trc(TRC_CMDPROC))
        trace_block(131, c);
    return c;
}

int free_ctb_check(rsm_ctb *c)
{
    if (rsm_trc(TRC_CMDPROC)) {
        const uint32_t words[] = {c->trk_index, c->trk_refs, c->trk_pending, c->trk_flags};
        const void *ptrs[] = {c, c->trk_target_node.list, c->trk_local_rhcl, c->trk_remote_rhcl, c->trk_xcb,
                              c->trk_owner};
        tr_record_data_1(RSM_TRACE_COMPONENT, 132, 2, words, static_cast<int>(sizeof words), ptrs,
                         static_cast<int>(sizeof ptrs));
    }
    if (c->trk_refs > 0 || c->trk_pending > 0 || (c->trk_flags & (TRK_FETCHING | TRK_REGISTERED | TRK_PAC_WAIT)))
        return 0;
    const uint32_t single = c->trk_kind == TRK_KIND_UNREGISTER ? TRK_UNREG_ONE_NODE : TRK_ONE_NODE;
    if (!(c->trk_flags & single))
        free(c->trk_target_node.list);
    if (c->trk_ereg != nullptr)
        RSM_CALL(observation, free_event_reg, c->trk_ereg);
    if (c->trk_kind == TRK_KIND_DEF_QUERY) {
        for (void *q : {c->trk_local_rhcl, c->trk_remote_rhcl})
            if (q != nullptr) {
                *static_cast<uint32_t *>(q) = 0;
                free(q);
            }
    } else {
        if (c->trk_local_rhcl != nullptr)
            free_rhcl(static_cast<rsm_rhcl *>(c->trk_local_rhcl));
        if (c->trk_remote_rhcl != nullptr)
            free_rhcl(static_cast<rsm_rhcl *>(c->trk_remote_rhcl));
    }
    free(c->trk_peer_cmd);
    free_smbs(c);
    if (c->trk_xcb != nullptr)
        free_xcb(c->trk_xcb);
    if (c->trk_owner != nullptr && c->trk_prev != nullptr) {
        *c->trk_prev = c->trk_next;
        if (c->trk_next != nullptr)
            c->trk_next->trk_prev = c->trk_prev;
    }
    if (rsm_trc(TRC_CMDPROC))
        trace_block(133, c);
    remove_ptr_for_index(&idxctrl_cmd_trkng_blk, c->trk_index);
    c->tag = 0;
    free(c);
    daemon_cntrs[CNT_CTB_FREED] += 1;
    return 1;
}
