// Stand-ins of the peer sender and the peer queue, still to come: every target of a block
// routed to other nodes is answered 0x40007 (2610-425: for handles on other nodes, once
// per handle naming its node; otherwise this node's name), so that every client's command
// completes; a message made for a peer node is traced and dropped.
#include "resmond_later.h"

#include <stdlib.h>
#include <string.h>

#include "resmond_client.h"
#include "resmond_engine.h"
#include "resmond_handlers.h"
#include "resmond_nodes.h"
#include "resmond_trace.h"

namespace {

constexpr uint32_t kNotInCluster = 0x40007;
constexpr int kNotInClusterMessage = 155; // 2610-425

void answer_all(rsm_ctb *b, uint32_t error, const rsm_ced *ced)
{
    for (int i = 0; i < b->trk_target_count; ++i) {
        rsm_ctb_target &t = b->trk_targets[i];
        if (t.flags & 0x2)
            continue;
        if (b->trk_owner != nullptr) {
            const rsm_cmd_row &row = cmd_vgf_funcs[t.cmd_index % RSM_CMD_COUNT];
            unsigned char *rec = row.error_rsp != nullptr ? row.error_rsp(b, i, 1, nullptr, error, nullptr, ced, 1, 0)
                                                          : nullptr;
            if (rec == nullptr) {
                // A row without a block answer: the record of its fixed size, cleared.
                rec = static_cast<unsigned char *>(
                    mcprsp_d_common(b, row.code, t.client_cmd_id, 1, row.fixed, error, nullptr, ced, 1, 0));
                memset(rec + 56, 0, row.fixed - 56);
            }
            const uint32_t last = RSM_RSP_LAST;
            memcpy(rec + 12, &last, 4);
        }
        t.pending = 0;
        t.flags |= 0x6;
    }
    b->trk_pending = 0;
}

// Handles on other nodes: each client command answered for each of them, naming its node.
void answer_remote_handles(rsm_ctb *b, rsm_rhcl *l)
{
    const int domain = (b->trk_flags & TRK_SCOPE_SR) ? 0 : 1;
    for (; l->next_to_process < l->count; ++l->next_to_process) {
        const rsm_rhcl_entry &e = l->entries[l->next_to_process];
        rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kNotInClusterMessage, "s",
                                    get_node_name_from_number(domain, e.node));
        for (int i = 0; i < b->trk_target_count; ++i) {
            rsm_ctb_target &t = b->trk_targets[i];
            if (t.pending == 0)
                continue;
            t.pending -= 1;
            b->trk_pending -= 1;
            cmdu_answer_target(b, i, &e.rhcb->rh_handle, kNotInCluster, nullptr, ced,
                               t.pending == 0 ? RSM_RSP_LAST : 0);
            if (t.pending == 0)
                t.flags |= TGT_COMPLETE | TGT_ANSWERED;
        }
        free(ced);
    }
}

void cmd_send_to_peers(rsm_ctb *b)
{
    if (rsm_trc(TRC_PCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "standin: block %u for peers answered\n", b->trk_index);
    const auto *c = static_cast<const rsm_lccb *>(b->trk_owner);
    rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kNotInClusterMessage, "s",
                                c != nullptr && c->node_name != nullptr ? c->node_name : Unknown_Node_Name);
    if (b->trk_flags & TRK_FETCH_CHILD) {
        // A handle fetch hears that the other nodes could not enumerate.
        cmd_enumerate_rsp(b, nullptr, 0, ENUM_NOT_IN_CLUSTER, Unknown_Node_Name, nullptr);
    } else if (b->trk_flags & TRK_VALRH_CHILD) {
        if (!(b->trk_flags & TRK_AWAIT_RM) && b->trk_pending == 0)
            cmd_valrh_fail(b, kNotInCluster, ced);
    } else if (auto *l = static_cast<rsm_rhcl *>(b->trk_remote_rhcl); l != nullptr) {
        answer_remote_handles(b, l);
    } else if (!(b->trk_flags & TRK_AWAIT_RM) && b->trk_pending == 0) {
        // The local part, if any, still answers its own targets.
        answer_all(b, kNotInCluster, ced);
    }
    free(ced);
    b->trk_refs -= 1;
    cmd_release_internal(b);
}

void pci_enqueue_smb(rsm_smb *s)
{
    if (rsm_trc(TRC_PCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "standin: message of %u pieces for node %u of domain %u dropped\n",
                           s->nchains, s->node, s->domain);
    free_smb(s);
}

} // namespace

void resmond_register_engine_standins() { rsm_register_engine_later({cmd_send_to_peers, pci_enqueue_smb}); }
