// Send message blocks: one per peer node a command goes to. A block outlives its command
// while some of its chains are neither sent nor failed, so that a late answer of the
// transport still finds it.
#include "resmond_blocks.h"

#include <stdlib.h>

#include "resmond_counters.h"
#include "resmond_index.h"
#include "resmond_tag.h"
#include "resmond_mem.h"
#include "resmond_trace.h"

rsm_smb *alloc_smb()
{
    auto *s = static_cast<rsm_smb *>(resmond_malloc_clear(sizeof(rsm_smb)));
    const int index = save_ptr_get_index(&idxctrl_send_msg_blk, s);
    if (index < 0) {
        free(s);
        return nullptr;
    }
    daemon_cntrs[CNT_SMB_MADE] += 1;
    s->tag = kTagSMB0;
    s->index = static_cast<uint32_t>(index);
    s->seq = rsm_next_sequence();
    if (rsm_trc(TRC_CMDPROC))
        tr_record_data_1(RSM_TRACE_COMPONENT, 174, 2, &s->index, 4, &s, static_cast<int>(sizeof s));
    return s;
}

void free_smb(rsm_smb *s)
{
    if (s->rhcl != nullptr)
        free_rhcl(s->rhcl);
    free(s->handle_buf);
    for (rsm_xcb *x = s->chains.head; x != nullptr;) {
        rsm_xcb *next = x->next;
        free_xcb(x);
        x = next;
    }
    if (rsm_trc(TRC_CMDPROC))
        tr_record_data_1(RSM_TRACE_COMPONENT, 175, 2, &s->index, 4, &s, static_cast<int>(sizeof s));
    remove_ptr_for_index(&idxctrl_send_msg_blk, s->index);
    s->tag = 0;
    free(s);
    daemon_cntrs[CNT_SMB_FREED] += 1;
}

void free_smbs(rsm_ctb *c)
{
    for (rsm_smb *s = c->trk_smbs[0]; s != nullptr;) {
        rsm_smb *next = s->next_in_ctb;
        s->next_in_ctb = nullptr;
        if (s->nchains == s->sent + s->failed)
            free_smb(s);
        else
            s->ctb = nullptr;
        s = next;
    }
    c->trk_smbs[0] = c->trk_smbs[1] = nullptr;
}
