// Answers in place of a node that cannot be reached: the node was not up when the
// message was to leave, reliable messaging gave up on it, the node failed with the
// command in flight, or it rejected the command for lack of the class. Each target that
// waited for the node gets its error answer, so that every command ends.
//
// Commands of globalized classes are answered as subdivided ones are (0x40007 for each
// waiting target): left unanswered they would wait for ever.
#include <stdlib.h>

#include "resmond_engine.h"
#include "resmond_index.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_pci.h"
#include "resmond_reg.h"
#include "resmond_sami.h"
#include "resmond_tag.h"
#include "resmond_trace.h"

// Settles the answers owed by a lost node, one send message block at a time. pci_no_node_error
// claims the block, then branches on the kind of its tracking block; the helpers answer the
// waiting targets, lower the counts and release the command when trk_pending reaches zero. Flag
// 0x02 of the send block marks its share as counted, so it is not subtracted twice.
// pci_peer_recovery walks the tracking blocks of one domain and feeds the failed node's send
// blocks through the same path.
RSM_SOURCE("diz/mcdaemon/peer/resmond_perr");

namespace {

constexpr uint32_t kNotInCluster = 0x40007, kNotInstalled = 0x40017, kRegNodeError = 0x40011;
constexpr int kMsgNotInCluster = 155, kMsgNotInstalled = 159;

void release(rsm_ctb *b)
{
    if (b->trk_pending == 0)
        cmd_release_internal(b);
}

// The count is unsigned: going below zero would wrap it to a huge value and the command would not
// end.
void drop_one(rsm_ctb *b)
{
    if (b->trk_pending > 0)
        b->trk_pending -= 1;
}

// Reports the failure to the enumeration this child fetches for. The tracking block is still read
// by cmd_enumerate_rsp, so the release comes last.
void fetch_cmd(rsm_smb *s, const char *name)
{
    rsm_ctb *b = s->ctb;
    if (!(s->flags & 0x02)) {
        s->flags |= 0x02;
        if (b->trk_targets[0].pending > 0)
            b->trk_targets[0].pending -= 1;
        if (pci_find_ctb(b->trk_orig_index, b->trk_orig_seq) != nullptr)
            cmd_enumerate_rsp(b, nullptr, 0, (s->flags & 0x10) ? ENUM_NOT_INSTALLED : ENUM_NOT_IN_CLUSTER, name,
                              nullptr);
        drop_one(b);
    }
    release(b);
}

// The command that started the check gets the error while it still exists; the child's own counts
// go down either way.
void valrh_cmd(rsm_smb *s, uint32_t error, const rsm_ced *ced)
{
    rsm_ctb *b = s->ctb;
    if (s->flags & 0x02)
        return;
    s->flags |= 0x02;
    if (pci_find_ctb(b->trk_orig_index, b->trk_orig_seq) != nullptr)
        cmd_valrh_fail(b, error, ced);
    if (b->trk_targets[0].pending > 0)
        b->trk_targets[0].pending -= 1;
    drop_one(b);
    release(b);
}

// With a handle list, each entry owes one answer per target from first_unanswered on. With 3
// targets and two entries standing at 2 and 0, that makes 1 + 3 = 4 answers.
void client_cmd(rsm_smb *s, uint32_t error, const rsm_ced *ced)
{
    rsm_ctb *b = s->ctb;
    // While handles are still being fetched, a pending count of zero does not end the target, so
    // the last mark is withheld.
    const bool fetching = b->trk_flags & TRK_FETCHING;
    if (s->rhcl != nullptr) {
        for (uint32_t i = 0; i < s->rhcl->count; ++i) {
            rsm_rhcl_entry &e = s->rhcl->entries[i];
            for (uint32_t t = e.first_unanswered; t < b->trk_target_count; ++t) {
                rsm_ctb_target &tg = b->trk_targets[t];
                if (tg.pending > 0)
                    tg.pending -= 1;
                drop_one(b);
                const bool last = tg.pending == 0 && !fetching;
                cmdu_answer_target(b, static_cast<int>(t), &e.rhcb->rh_handle, error, nullptr, ced,
                                   last ? RSM_RSP_LAST : 0);
                if (last)
                    tg.flags |= TGT_COMPLETE | TGT_ANSWERED;
            }
            // Moves the entry past its final target, so another pass over this list answers
            // nothing for it.
            e.first_unanswered = b->trk_target_count;
        }
    } else if (!(s->flags & 0x02)) {
        s->flags |= 0x02;
        // One answer per target that waits for this node (a class command has one).
        for (uint32_t t = 0; t < b->trk_target_count; ++t) {
            rsm_ctb_target &tg = b->trk_targets[t];
            if (tg.pending == 0)
                continue;
            tg.pending -= 1;
            drop_one(b);
            const bool last = tg.pending == 0;
            cmdu_answer_target(b, static_cast<int>(t), nullptr, error, nullptr, ced, last ? RSM_RSP_LAST : 0);
            if (last)
                tg.flags |= TGT_COMPLETE | TGT_ANSWERED;
        }
    }
    release(b);
}

} // namespace

void pci_no_node_error(rsm_smb *s)
{
    if (s->seq == 0 || s->ctb == nullptr)
        return;
    // Claims the block: a second call, say from recovery after a reject, returns at the test
    // above.
    s->seq = 0;
    rsm_ctb *b = s->ctb;
    const uint32_t node = s->node;
    const char *name = get_node_name_from_number(s->domain, node);
    // Flag 0x10 is set by rcv_reject_response before it calls here.
    const bool not_installed = s->flags & 0x10;
    if (rsm_trc(TRC_PCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "pci: block %u of command %u: node %u (%s) answered\n", s->index,
                           b->trk_index, node, name);
    switch (b->trk_kind) {
    case TRK_KIND_REGISTER:
        // A live registration is told of the error and loses the node from its list; the block
        // itself goes when nothing is pending.
        if (b->trk_flags & TRK_REGISTERED) {
            reg_node_error(b, node, not_installed ? kNotInstalled : kRegNodeError, 0);
            if (rsm_reg_nlms *n = pci_reg_nodes(b))
                remove_node_from_reg_nlm(n, node, 1);
        }
        if (!(s->flags & 0x02)) {
            s->flags |= 0x02;
            drop_one(b);
        }
        if (b->trk_pending == 0)
            free_ctb_check(b);
        break;
    case TRK_KIND_QUERY_DYN:
    case TRK_KIND_COMMAND:
    case TRK_KIND_QUERY_EVENT: {
        rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, not_installed ? kMsgNotInstalled : kMsgNotInCluster, "s", name);
        const uint32_t error = not_installed ? kNotInstalled : kNotInCluster;
        if ((b->trk_flags & TRK_INTERNAL) && (b->trk_flags & TRK_FETCH_CHILD))
            fetch_cmd(s, name);
        else if ((b->trk_flags & TRK_INTERNAL) && (b->trk_flags & TRK_VALRH_CHILD))
            valrh_cmd(s, error, ced);
        else
            client_cmd(s, error, ced);
        // The message text stays owned here, so it is freed after whichever branch ran.
        free(ced);
        break;
    }
    case TRK_KIND_START_SAMI:
    case TRK_KIND_STOP_SAMI:
    case TRK_KIND_UNREGISTER:
    case TRK_KIND_PEER_UNREG:
        if (!(s->flags & 0x02)) {
            s->flags |= 0x02;
            // Of these four kinds, just the match-set start sends an error; the others merely stop
            // waiting.
            if (b->trk_kind == TRK_KIND_START_SAMI)
                sami_send_error(b, node);
            drop_one(b);
        }
        release(b);
        break;
    default:
        break;
    }
}

void pci_peer_recovery(unsigned domain, uint32_t node)
{
    // The top three flag bits hold the scope. A domain that is neither of the two named matches
    // blocks with none of those bits set.
    const uint32_t scope = domain == PCI_DOMAIN_SR ? 0x40000000u : domain == PCI_DOMAIN_DD ? 0x80000000u : 0u;
    if (rsm_trc(TRC_PCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "pci: recovery of node %u of domain %u\n", node, domain);
    bool answered = false;
    for (uint32_t i = 0; idxctrl_cmd_trkng_blk != nullptr && i <= idxctrl_cmd_trkng_blk->highest; ++i) {
        auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, i));
        if (b == nullptr || b->tag != kTagCTB0 || (b->trk_flags & 0xE0000000u) != scope)
            continue;
        if (b->trk_flags & TRK_REGISTERED) {
            reg_node_error(b, node, kRegNodeError, 1);
            if (rsm_reg_nlms *n = pci_reg_nodes(b))
                remove_node_from_reg_nlm(n, node, 1);
            answered = true;
        }
        rsm_smb *s = b->trk_smbs[0];
        while (s != nullptr && !(s->node == node && s->domain == domain))
            s = s->next_in_ctb;
        if (s != nullptr) {
            pci_no_node_error(s);
            answered = true;
        }
    }
    // The response queue is run once after the walk, not once for each command.
    if (answered)
        RSM_CALL(client, mcp_complete_response_queue);
}
