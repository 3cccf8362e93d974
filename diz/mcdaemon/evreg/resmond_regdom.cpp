// Registrations when a domain changes: a node that joins gets the registrations that
// cover it, and a reloaded node table makes every registration by selection validate its
// client's selection again, since node names may now resolve to other nodes. What moves
// goes through match-set starts and stops routed like any other command.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "resmond_client.h"
#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_index.h"
#include "resmond_intake.h"
#include "resmond_log.h"
#include "resmond_nodes.h"
#include "resmond_reg.h"
#include "resmond_sami.h"
#include "resmond_trace.h"

// Two entry points walk the same path: the domain number picks client connections by scope bits,
// and each connection yields its registrations in force. For a joining node, a registration is
// queued for routing again, or has its event resource list scanned for that node and, if it
// selects on a subdivided class and covers the node, its match set started there. After a table
// reload, each registration by selection is validated again from the client's own text, kept in
// piece 2, and the rewritten text replaces piece 1. Starts read piece 1, so it has to be replaced
// before any of them is made.
RSM_SOURCE("diz/mcdaemon/evreg/resmond_regdom");

namespace {

constexpr int kInternalMessage = 137; // 2610-218
constexpr uint32_t kBySelection = 0x48000003;
constexpr uint32_t kKeep = 0x8;       // MC_REG_OPTS_KEEP_REG
constexpr int kNodeLeftList = 2;      // the unassign reason of a node that left the list

// Everything but 0 maps to the DM scope, so the entry points let only 0 and 1 through.
uint32_t scope_of(int domain) { return domain == 0 ? LCCB_SCOPE_SR : LCCB_SCOPE_DM; }

// Every client connection (no peer's) of the domain's sessions, in index order.
std::vector<rsm_lccb *> sessions_of(int domain)
{
    std::vector<rsm_lccb *> out;
    for (uint32_t i = 0; idxctrl_log_conn_cb != nullptr && i <= idxctrl_log_conn_cb->highest; ++i) {
        auto *c = static_cast<rsm_lccb *>(idxctrl_log_conn_cb->slots[i]);
        if (c != nullptr && c->rsp.fd >= 0 && (c->flags & LCCB_SCOPE_BITS) == scope_of(domain))
            out.push_back(c);
    }
    return out;
}

// The registrations in force of a connection (a copy: what they start may not change it).
std::vector<rsm_ctb *> registrations_of(const rsm_lccb *c)
{
    std::vector<rsm_ctb *> out;
    for (rsm_ctb *b = c->reg_cmds; b != nullptr; b = b->trk_next)
        if (b->trk_kind == TRK_KIND_REGISTER && (b->trk_flags & TRK_REGISTERED) && b->trk_ereg != nullptr)
            out.push_back(b);
    return out;
}

const char *piece(const rsm_ctb *b, uint16_t i)
{
    const rsm_xcb *x = b->trk_xcb;
    return x != nullptr && x->used > i && x->pieces[i].addr != nullptr ? static_cast<const char *>(x->pieces[i].addr)
                                                                         : nullptr;
}

bool in_list(const rsm_node_ranges *l, uint32_t node)
{
    for (uint32_t i = 0; i < l->count; ++i)
        if (l->range[i].first <= node && node <= l->range[i].last)
            return true;
    return false;
}

// A registration's nodes: none (every node of the class), one, or a list (maybe empty).
bool covers(const rsm_ctb *b, uint32_t node)
{
    // The flag tells which part of the target is meaningful, so it is tested before the list is
    // looked at. A null list covers every node, while a list with count 0 covers none.
    if (b->trk_flags & TRK_ONE_NODE)
        return b->trk_target_node.node == node;
    return b->trk_target_node.list == nullptr || in_list(b->trk_target_node.list, node);
}

bool no_dm_map(const rsm_ctb *b, int domain)
{
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    // A class that is not loaded gives false here, as does domain 0.
    return domain == 1 && k != nullptr && k->node_maps[1] == nullptr;
}

void start_at(rsm_ctb *b, int node)
{
    const char *sel = piece(b, 1);
    // The length passed on counts the terminator, and cmdu_make_sami_cmd refuses a length of 0. A
    // missing selection therefore goes out as "" with length 1. The replace argument of 1 makes
    // the serving node remove the record it already has for this registration, or wait for its
    // answer, before making a new one.
    if (sel == nullptr)
        sel = "";
    cmdu_make_sami_cmd(b, reg_record(b)->options & kKeep, node, 1, sel, static_cast<uint32_t>(strlen(sel)) + 1);
    b->trk_flags |= TRK_SAMI;
}

template <class F> void each_node(const rsm_node_ranges *l, F f)
{
    for (uint32_t i = 0; l != nullptr && i < l->count; ++i)
        for (uint32_t n = l->range[i].first; n <= l->range[i].last; ++n)
            f(n);
}

// The registration's resources on nodes that left its list (or that the domain no longer
// knows) leave its event resource list, each node's at once.
void drop_resources(rsm_ctb *b, const domain_info_t *d, const rsm_node_ranges *dropped)
{
    const auto *r = static_cast<const event_reg_cb_t *>(b->trk_ereg);
    // Node IDs are gathered first and the deletions made afterwards, so that the walk along
    // e->next is over before reg_delete_from_erl changes the list. A node with several resources
    // is gathered once.
    std::vector<uint64_t> ids;
    for (const rsm_erb *e = r->erb_head; e != nullptr; e = e->next) {
        const zt_resource_handle_t &h = e->rhcb->rh_handle;
        if (!(h.header & 0x4000))
            continue;
        // The two halves form one 64-bit key: id1 = 1 and id2 = 2 give 0x100000002.
        const uint64_t id = uint64_t{h.id.id1} << 32 | h.id.id2;
        const uint32_t n = get_node_num_from_ID(d, h.id.id2, h.id.id1);
        const bool gone = n >= RSM_NO_NODE || (dropped != nullptr && in_list(dropped, n));
        bool seen = false;
        for (uint64_t x : ids)
            seen = seen || x == id;
        if (gone && !seen)
            ids.push_back(id);
    }
    for (uint64_t id : ids)
        reg_delete_from_erl(b, 5, kNodeLeftList, id);
}

void redo_one(rsm_lccb *c, rsm_ctb *b, int domain)
{
    const char *client = piece(b, 2);
    if (client == nullptr) {
        if (no_dm_map(b, domain))
            b->trk_flags &= ~TRK_SAMI;
        return;
    }
    rsm_target t = {b->trk_class_id, (b->trk_flags & TRK_SUBDIVIDED) ? RSM_ROUTE_SUBDIVIDED : RSM_ROUTE_GLOBALIZED};
    rsm_selection sel = {};
    rsm_ced *ced = nullptr;
    // On a failed validation the registration keeps its old selection, target and match sets; the
    // error is only logged.
    if (const uint32_t error = mcp_validate_select(c, client, &t, 1, &sel, &ced)) {
        LOG_ERR(kInternalMessage, static_cast<int>(error), 0, client);
        free(ced);
        sel.release();
        return;
    }
    free(ced);
    const char *rewritten = client[0] != '\0' && sel.buffer != nullptr ? sel.buffer : "";
    const char *current = piece(b, 1);
    const bool same = current != nullptr && strcmp(current, rewritten) == 0;
    rsm_node_ranges *nodes = sel.nodes;
    // The node list is taken out of sel so that release() leaves it alone. From here each path
    // must either free it or hand it to the registration.
    sel.nodes = nullptr;
    if (nodes != nullptr && same) {
        free(nodes);
        sel.release();
        return;
    }
    // Only a subdivided class is targeted by the nodes of its selection; for others the list is
    // discarded and the match set stays with one serving node.
    if (nodes != nullptr && !(b->trk_flags & TRK_SUBDIVIDED)) {
        free(nodes);
        nodes = nullptr;
    }
    const bool targeted = (b->trk_flags & TRK_ONE_NODE) || b->trk_target_node.list != nullptr;
    if (targeted != (nodes != nullptr)) {
        // A registration keeps the form of its target: a node list cannot appear or go.
        LOG_ERR(kInternalMessage, 0, 0, rewritten);
        free(nodes);
        sel.release();
        return;
    }
    rsm_xcb *x = b->trk_xcb;
    rsm_xcb_piece &p = x->pieces[1];
    const uint32_t n = static_cast<uint32_t>(strlen(rewritten)) + 1;
    void *copy = malloc(n);
    if (copy == nullptr)
        LOG_ASSERT(b->trk_index, n, "no memory for a registration's selection");
    memcpy(copy, rewritten, n);
    // A piece of size 0 has no allocation to free here. The new piece records size n, so the next
    // redo frees this copy.
    if (p.size != 0)
        free(p.addr);
    // The old length must be read before the piece is overwritten: a total of 100 with a piece
    // going from 10 to 14 bytes becomes 104.
    x->total = x->total - p.len + n;
    p = {n, copy, n};
    // Released only now, since the rewritten text may point into sel's buffer.
    sel.release();
    rsm_trace_text(TRC_REG, "reg", "block %u: selection \"%s\" after the domain change\n", b->trk_index,
                   static_cast<const char *>(copy));
    if (nodes == nullptr) {
        if (no_dm_map(b, domain))
            b->trk_flags &= ~TRK_SAMI;
        else
            start_at(b, b->trk_sami_node);
        return;
    }
    rsm_node_ranges *dropped = nullptr, *added = nullptr;
    // The difference is taken against the target still held in the registration, so this must come
    // before that target is replaced below.
    get_diff_node_lists(b, nodes, &dropped, &added);
    drop_resources(b, &cluster_domain_info[domain], dropped);
    // A null selection makes the command a stop.
    each_node(dropped, [&](uint32_t node) { cmdu_make_sami_cmd(b, 0, static_cast<int>(node), 0, nullptr, 0); });
    each_node(added, [&](uint32_t node) { start_at(b, static_cast<int>(node)); });
    free(dropped);
    free(added);
    if (!(b->trk_flags & TRK_ONE_NODE))
        free(b->trk_target_node.list);
    b->trk_flags &= ~TRK_ONE_NODE;
    b->trk_target_node.list = nullptr;
    // A list of exactly one node is folded into the one-node form: {5-5} becomes node 5 and the
    // list is freed, while {5-6} stays a list. An empty list is kept, not nulled, because null
    // would mean every node; the registration then still counts as targeted and can gain nodes at
    // a later reload.
    if (nodes->count == 1 && nodes->range[0].first == nodes->range[0].last) {
        b->trk_target_node.node = nodes->range[0].first;
        b->trk_flags |= TRK_ONE_NODE;
        free(nodes);
    } else {
        b->trk_target_node.list = nodes;
        if (nodes->count == 0)
            b->trk_flags &= ~TRK_SAMI;
    }
}

} // namespace

void cmdu_reg_to_new_nodes(int domain, uint32_t node)
{
    if (domain != 0 && domain != 1)
        return;
    const domain_info_t *d = &cluster_domain_info[domain];
    for (rsm_lccb *c : sessions_of(domain))
        for (rsm_ctb *b : registrations_of(c)) {
            if (b->trk_flags & TRK_CLASS_TARGET) {
                rtg_queue(b); // routing considers the new node
                continue;
            }
            // Done for registrations of any code, before the narrower test for a match set.
            reg_scan_event_rsrc_list_for_send(d, b, node);
            const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
            if (reg_record(b)->code == kBySelection && k != nullptr && (b->trk_flags & TRK_SUBDIVIDED) &&
                covers(b, node)) {
                rsm_trace_text(TRC_REG, "reg", "block %u: match set started on joining node %u\n", b->trk_index,
                               node);
                start_at(b, static_cast<int>(node));
            }
        }
}

// The reloaded table must already be in cluster_domain_info, because drop_resources looks up each
// resource's node there.
void cmdu_redo_reg_select(int domain)
{
    if (domain != 0 && domain != 1)
        return;
    for (rsm_lccb *c : sessions_of(domain))
        for (rsm_ctb *b : registrations_of(c))
            if (reg_record(b)->code == kBySelection)
                redo_one(c, b, domain);
}
