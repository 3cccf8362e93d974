// A command whose resource (or class) another node serves: a local client's command of a
// globalized class is sent on to that node and its answers come from there; a peer's is
// answered with an empty record whose trailer names the node, so that the daemon the
// client talks to sends it there itself. A command that may not leave this node (local
// scope, a class that is not globalized, too many hops) is told where it cannot run.
#include <stdlib.h>
#include <string.h>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_trace.h"

// Decides where a command goes when another node serves its object, and carries that out. Node IDs
// and node numbers are translated through the table of the command's domain, and cmdu_can_redirect
// tells whether the daemon may send the block on itself. cmdu_redirect_command then queues it for
// the node, while cmdu_peer_redirect_answer and cmdu_not_here_ced serve the other two outcomes.
// cmdu_redirect_query_d_cmd tries the three in that order for a dynamic query. Pending counts are
// kept by the callers of the shared functions, not by those functions.
RSM_SOURCE("diz/mcdaemon/engine/resmond_redirect");

namespace {

constexpr uint32_t kNotHere = 0x40014;
constexpr int kMsgNotHere = 156; // 2610-426

const rsm_lccb *owner_of(const rsm_ctb *b) { return static_cast<const rsm_lccb *>(b->trk_owner); }

// The result indexes cluster_domain_info: 0 for SR, which wins if both scopes are set, 1 for DM.
// It is -1 for local scope, so callers must test it before indexing.
int domain_of(const rsm_ctb *b)
{
    return (b->trk_flags & TRK_SCOPE_SR) ? 0 : (b->trk_flags & TRK_SCOPE_DM) ? 1 : -1;
}

uint32_t own_number(int domain) { return domain == 0 ? node_number_SR : node_number_DD; }

} // namespace

// A peer's connection is known by the negative descriptor in its response part. A block without an
// owner is no peer's.
bool cmdu_from_peer(const rsm_ctb *b)
{
    const rsm_lccb *c = owner_of(b);
    return c != nullptr && c->rsp.fd < 0;
}

// Tests neither the target node nor the hop count; callers check those before they send the block
// on.
bool cmdu_can_redirect(const rsm_ctb *b)
{
    return (b->trk_flags & TRK_GLOBALIZED) && domain_of(b) >= 0 && b->trk_owner != nullptr && !cmdu_from_peer(b);
}

// Gives RSM_NO_NODE for local scope, an unknown ID and this node itself, so a command is never
// sent back to where it is. The ID is passed low word first: 0x1122334455667788 as 0x55667788,
// then 0x11223344.
uint32_t cmdu_redirect_node(const rsm_ctb *b, uint64_t node_id)
{
    const int d = domain_of(b);
    if (d < 0 || node_id == node_ID)
        return RSM_NO_NODE;
    const uint32_t n = get_node_num_from_ID(&cluster_domain_info[d], static_cast<uint32_t>(node_id),
                                            static_cast<uint32_t>(node_id >> 32));
    return n < RSM_NO_NODE && n != own_number(d) ? n : RSM_NO_NODE;
}

// The reverse of cmdu_redirect_node. It gives 0 when the scope is local, the number is beyond the
// table or the slot is empty.
uint64_t cmdu_node_id_of(const rsm_ctb *b, uint32_t node)
{
    const int d = domain_of(b);
    if (d < 0)
        return 0;
    const domain_info_t &r = cluster_domain_info[d];
    return node < r.node_tab_size && r.node_tab[node] != nullptr ? r.node_tab[node]->node_ID : 0;
}

void cmdu_mark_redirect(uint8_t *record, uint64_t node_id)
{
    uint32_t at;
    // The word at 52 is the trailer's offset in the record. RSM_NONE means there is no trailer,
    // and the record stays unmarked.
    memcpy(&at, record + 52, 4);
    if (at == RSM_NONE)
        return;
    record[at + 12] |= 0x02;
    memcpy(record + at + 16, &node_id, 8);
}

// The caller owns the message and frees it.
rsm_ced *cmdu_not_here_ced(const rsm_ctb *b)
{
    const rsm_lccb *c = owner_of(b);
    return mcp_make_ced(b->trk_msg_locale, kMsgNotHere, "s",
                        c != nullptr && c->node_name != nullptr ? c->node_name : Unknown_Node_Name);
}

void cmdu_peer_redirect_answer(rsm_ctb *b, int i, const zt_resource_handle_t *h, uint64_t node_id, uint32_t entry)
{
    rsm_ctb_target &t = b->trk_targets[i];
    const rsm_cmd_row &row = cmd_vgf_funcs[t.cmd_index % RSM_CMD_COUNT];
    uint8_t *r;
    // The row's own error builder is called with error 0 to get an empty record of the right
    // shape. Without a builder, the common record is made and its fixed part after byte 56
    // cleared.
    if (row.error_rsp != nullptr) {
        r = row.error_rsp(b, i, 1, h, 0, nullptr, nullptr, 1, entry);
    } else {
        r = static_cast<uint8_t *>(mcprsp_d_common(b, row.code, t.client_cmd_id, 1, row.fixed, 0, nullptr, nullptr, 1,
                                                   entry));
        memset(r + 56, 0, row.fixed - 56);
    }
    cmdu_mark_redirect(r, node_id);
    t.flags |= TGT_ANSWERED;
}

// Without a handle block, the whole command goes to the node. With one, only that resource does,
// as a new entry in the remote list, and the block's other resources stay where they are.
void cmdu_redirect_command(rsm_ctb *b, uint32_t node, rsm_rhcb *rhcb, uint32_t index, uint16_t hops)
{
    if (rhcb == nullptr) {
        b->trk_target_node.node = static_cast<uint16_t>(node);
        b->trk_flags |= TRK_ONE_NODE;
        b->trk_redirects = hops;
    } else {
        auto *l = static_cast<rsm_rhcl *>(b->trk_remote_rhcl);
        // The list grows by one entry a call, so its size follows from count: with 2 entries, old
        // covers the header and 2 entries, and the new size adds a third.
        const size_t old = l != nullptr ? sizeof(rsm_rhcl) + l->count * sizeof(rsm_rhcl_entry) : 0;
        l = l == nullptr ? alloc_rhcl(1)
                         : static_cast<rsm_rhcl *>(resmond_realloc_clear(l, old + sizeof(rsm_rhcl_entry), old));
        l->owner = b;
        l->entries[l->count++] = {rhcb, static_cast<uint16_t>(index), 0, static_cast<uint16_t>(node), hops};
        // The new list entry holds a reference to the handle block.
        rhcb->rh_refs += 1;
        b->trk_remote_rhcl = l;
    }
    if (rsm_trc(TRC_ROUTG))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "routg: block %u redirected to node %u (%s, hop %u)\n", b->trk_index,
                           node, rhcb != nullptr ? "resource" : "class", hops);
    rtg_queue(b);
}

void cmdu_redirect_query_d_cmd(rsm_ctb *b, uint32_t node, rsm_rhcb *rhcb, uint32_t index)
{
    rsm_ctb_target &t = b->trk_targets[0];
    // The answer that was expected here is counted off first. A redirected resource is counted
    // again below, since its answer will now come from the other node.
    if (t.pending > 0)
        t.pending -= 1;
    if (b->trk_pending > 0)
        b->trk_pending -= 1;
    const bool class_level = b->trk_flags & TRK_CLASS_TARGET;
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    const zt_resource_handle_t *h = rhcb != nullptr ? &rhcb->rh_handle : k != nullptr ? &k->handle : nullptr;
    // Only a class-level command is held to the hop limit. It passes on its own count plus one,
    // while a resource starts at 1.
    if (cmdu_can_redirect(b) && node < RSM_NO_NODE && (!class_level || b->trk_redirects < RSM_REDIRECT_HOPS)) {
        cmdu_redirect_command(b, node, class_level ? nullptr : rhcb, index, class_level ? b->trk_redirects + 1 : 1);
        if (!class_level) {
            t.pending += 1;
            b->trk_pending += 1;
        }
        return;
    }
    if ((b->trk_flags & TRK_GLOBALIZED) && cmdu_from_peer(b)) {
        cmdu_peer_redirect_answer(b, 0, h, cmdu_node_id_of(b, node), class_level ? 0 : index);
        return;
    }
    rsm_ced *ced = cmdu_not_here_ced(b);
    // The count is already off here, so 0 means nothing else is outstanding. During a handle
    // fetch, more answers may still follow.
    const bool last = t.pending == 0 && !(b->trk_flags & TRK_FETCHING);
    cmdu_answer_target(b, 0, h, kNotHere, nullptr, ced, last ? RSM_RSP_LAST : 0);
    free(ced);
}
