// The daemon's own share of commands: the handle fetch of a command by selection (a
// daemon-made enumerate, the child, whose answers file their handles in the parent and
// send it on per answer), the validation of resource handles (invalid ones answered
// here, the others one 0x4001 child per node and class), and the hand-over of the
// definition queries and of the dynamic queries answered from instances. A child names
// its parent by tracking index and sequence number, never by pointer: a parent that went
// meanwhile is found as gone.
#include <stdlib.h>
#include <string.h>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_nodes.h"
#include "resmond_trace.h"
#include "rm_wire.h"

// Does the daemon's part of a command before, or instead of, sending it to a resource manager.
// cmd_process_local picks the blocks that need this and leaves the rest to its caller. A handle
// fetch runs from cmd_fetch_handles through cmd_enumerate_rsp, which queues the parent again when
// handles are found, to cmd_fetch_handles_complete, which cmd_release_internal calls once the
// child is freed. Validation children are counted in their parent's pending answers until they
// end. free_ctb_check may release a block, so the code here does not touch a block after it.
RSM_SOURCE("diz/mcdaemon/engine/resmond_query");

namespace {

constexpr uint32_t kBadHandle = 0x3002C;
constexpr int kMsgBadHandle = 93; // 2610-350
constexpr uint32_t kNoResources = 0x40008, kNoSelection = 0x40009;
constexpr int kMsgNoResources = 124, kMsgNoSelection = 125; // 2610-407, 2610-408

// The failure answers of an enumerate status: {error, message, with the node's name}.
struct StatusAnswer {
    uint32_t error;
    int message;
    bool node;
};
// Indexed by the enumerate status itself, so the rows must stay in the order of the status values.
// cmd_enumerate_rsp uses the ENUM_NOT_IN_CLUSTER row for anything higher.
const StatusAnswer kStatusAnswers[] = {
    {0, 0, false},
    {0x4000D, 129, false}, // 2610-412
    {0x4000E, 130, false}, // 2610-413
    {0x40010, 135, false}, // 2610-418
    {0x40017, 159, true},  // 2610-429
    {0x40018, 161, true},  // 2610-431
};

uint32_t u32(const void *p, uint32_t at)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(p) + at, 4);
    return v;
}

// The index alone could find a later block, so the sequence number must match too: asked for index
// 5 with sequence 9, a block now at 5 with sequence 12 gives null.
rsm_ctb *find_block(uint32_t index, uint32_t seq)
{
    auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, index));
    return b != nullptr && b->trk_seq == seq ? b : nullptr;
}

// The selection string the format routine left for the fetch, taken off the chain: a
// command group's last slot (its header is built now that its records stand alone), or
// a dynamic query record's buffer 1.
char *take_selection(rsm_ctb *b)
{
    rsm_xcb *x = b->trk_xcb;
    // A command list with 3 used slots gives slot 2, a dynamic query slot 1. Slot 0 never holds a
    // selection, so 0 also stands for "none" in the check below.
    const unsigned at = x == nullptr ? 0 : x->kind == XCB_CMDLIST ? x->used - 1u : 1u;
    if (x == nullptr || at == 0 || at >= x->used || x->pieces[at].addr == nullptr)
        LOG_ASSERT(b->trk_index, x != nullptr ? x->used : 0, "handle fetch without a selection buffer");
    rsm_xcb_piece &p = x->pieces[at];
    auto *s = static_cast<char *>(p.addr);
    // Overwrites the last byte with a terminator (index 9 of 10), which keeps the strlen in
    // cmd_fetch_handles inside the buffer.
    s[p.len > 0 ? p.len - 1 : 0] = '\0';
    x->total -= p.len;
    // Emptying the slot hands the string over to the caller, who frees it; left here, the chain
    // would still point to it.
    p = {0, nullptr, 0};
    x->used -= 1;
    if (x->kind == XCB_CMDLIST && mcp_make_cmd_grp_pkt_hdr(b) != 0) {
        // Beyond a packet: completion finds no header and answers the block as not sent.
        free_xcb(x);
        b->trk_xcb = nullptr;
    }
    return s;
}

// Makes the child that enumerates the resources for p. The reference dropped first gets no free
// check here, because p must live until cmd_fetch_handles_complete, which does that check.
void cmd_fetch_handles(rsm_ctb *p)
{
    p->trk_refs -= 1;
    // Cleared before p is queued again, or cmd_process_local would start another fetch instead of
    // going on with the command.
    p->trk_flags &= ~TRK_FETCH_FIRST;
    if ((p->trk_flags & TRK_SUBDIVIDED) && !(p->trk_flags & TRK_ONE_NODE) && p->trk_target_node.list != nullptr &&
        p->trk_target_node.list->count == 0) {
        // No node qualifies: nothing to enumerate.
        p->trk_flags |= TRK_ENUM_ANSWERED | TRK_FETCHING;
        // With TRK_ENUM_ANSWERED set, the completion answers "no resources" and not "no
        // selection". It may also free p, so nothing may follow it but the return.
        cmd_fetch_handles_complete(p->trk_index, p->trk_seq);
        return;
    }
    char *selection = take_selection(p);
    // The length counts the terminator, so an empty selection gives 1 and becomes a plain
    // enumerate of 8 bytes, the head alone; "abc" gives 4 and a select record.
    const uint32_t n = static_cast<uint32_t>(strlen(selection)) + 1;
    const uint32_t len = n == 1 ? 8 : rm_cmd_enumerate_select_len(n);
    void *rec;
    rsm_ctb *c = cmdu_make_common_cmd(p->trk_class_id, p, len, &rec);
    c->trk_flags |= TRK_CLASS_TARGET | TRK_FETCH_CHILD;
    if (p->trk_flags & TRK_SUBDIVIDED) {
        if (p->trk_flags & TRK_ONE_NODE) {
            c->trk_target_node.node = p->trk_target_node.node;
            c->trk_flags |= TRK_ONE_NODE;
        } else if (p->trk_target_node.list != nullptr) {
            c->trk_target_node.list = p->trk_target_node.list;
            // The node list moves to the child. Clearing the parent's pointer leaves one block
            // holding it.
            p->trk_target_node.list = nullptr;
        }
    }
    auto *r = static_cast<uint8_t *>(rec);
    memset(r, 0, len);
    const rm_command_head h = {len, n == 1 ? RM_CMD_ENUMERATE : RM_CMD_ENUMERATE_SELECT, 0};
    memcpy(r, &h, sizeof h);
    if (n > 1)
        memcpy(r + RM_CMD_SELECTION_AT, selection, n);
    free(selection);
    if (mcp_make_cmd_grp_pkt_hdr(c) != 0)
        LOG_ASSERT(c->trk_index, len, "enumerate beyond a packet");
    c->trk_targets[0].cmd_index = 9;
    // While this is set, rsp_is_last marks no answer of p as the last, since a later enumerate
    // answer may still bring more handles.
    p->trk_flags |= TRK_FETCHING;
    if (rsm_trc(TRC_QUERY))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "query: block %u fetches its handles through block %u\n",
                           p->trk_index, c->trk_index);
}

void cmd_qdef(rsm_ctb *b)
{
    b->trk_refs -= 1;
    if (b->trk_local_rhcl == nullptr || static_cast<rsm_qdl *>(b->trk_local_rhcl)->tag != RSM_QDL_TAG)
        LOG_ASSERT(b->trk_index, 0, "definition query without its list");
    cmd_qdef_answer(b);
    free_ctb_check(b);
}

// Answers the invalid handles at once and makes one child for each group of the others. The record
// must hold at least one of the two kinds, or the client would get no answer.
void cmd_valrh(rsm_ctb *b)
{
    b->trk_refs -= 1;
    const rsm_xcb *x = b->trk_xcb;
    if (x == nullptr || x->kind != XCB_MCMDLIST || x->used < 2)
        LOG_ASSERT(b->trk_index, 0, "validate handles without its record");
    const auto *r = static_cast<const rsm_valrh_record *>(x->pieces[0].addr);
    if (r->invalid_count == 0 && r->group_count == 0)
        LOG_ASSERT(b->trk_index, 0, "validate handles without handles");
    if (r->invalid_count > 0) {
        rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kMsgBadHandle, "");
        for (uint32_t i = 0; i < r->invalid_count; ++i) {
            // An invalid handle closes the command only when no child follows. With 3 invalid
            // handles and no group, the one at i = 2 is marked last; with a group, the last mark
            // is left to the children's answers.
            const bool last = r->group_count == 0 && i + 1 == r->invalid_count;
            cmdu_answer_target(b, 0, &r->invalid[i], kBadHandle, nullptr, ced, last ? RSM_RSP_LAST : 0);
        }
        free(ced);
    }
    // This node's number in the command's domain, used for a group that names no node: g.node 0 on
    // node 3 goes to node 3. It is 0 without a domain scope.
    const uint32_t me = (b->trk_flags & TRK_SCOPE_SR) ? node_number_SR : (b->trk_flags & TRK_SCOPE_DM) ? node_number_DD : 0;
    for (uint32_t i = 0; i < r->group_count; ++i) {
        const rsm_valrh_group &g = r->groups[i];
        void *rec;
        rsm_ctb *c = cmdu_make_common_cmd(g.class_id, b, g.length, &rec);
        memcpy(rec, g.record, g.length);
        // Cleared first so that g.routing alone decides how the child is routed.
        c->trk_flags &= ~(TRK_SUBDIVIDED | TRK_GLOBALIZED);
        c->trk_flags |= TRK_CLASS_TARGET | TRK_VALRH_CHILD | g.routing;
        if (g.routing == RSM_ROUTE_SUBDIVIDED) {
            c->trk_target_node.node = static_cast<uint16_t>(g.node != 0 ? g.node : me);
            c->trk_flags |= TRK_ONE_NODE;
        }
        c->trk_targets[0].cmd_index = 0x19;
        if (mcp_make_cmd_grp_pkt_hdr(c) != 0)
            LOG_ASSERT(c->trk_index, g.length, "validate handles beyond a packet");
        // Each child counts once in the block and once in target 0. dizrsp_validate_hndls or
        // cmd_valrh_fail takes both counts off again.
        b->trk_pending += 1;
        b->trk_targets[0].pending += 1;
    }
    free_ctb_check(b);
}

} // namespace

// Gives the block a daemon-made command works for. A missing one is asserted here, so callers use
// the result without a null check.
rsm_ctb *cmd_originator(const rsm_ctb *b)
{
    rsm_ctb *o = find_block(b->trk_orig_index, b->trk_orig_seq);
    if (o == nullptr)
        LOG_ASSERT(b->trk_orig_index, b->trk_orig_seq, "originator of a daemon-made command gone");
    return o;
}

// The parent's index and sequence are copied out first, as b may be gone after free_ctb_check. The
// parent's fetch is completed only if a fetch child was really freed, which means no more answers
// can come through it.
int cmd_release_internal(rsm_ctb *b)
{
    const bool child = b->trk_flags & TRK_FETCH_CHILD;
    const uint32_t index = b->trk_orig_index, seq = b->trk_orig_seq;
    const int freed = free_ctb_check(b);
    if (freed && child)
        cmd_fetch_handles_complete(index, seq);
    return freed;
}

// True means the block was dealt with here and may already be freed; false leaves it unchanged for
// the caller. The fetch test comes before the switch because a dynamic query by selection needs
// its handles before cmd_query_d_local can answer it.
bool cmd_process_local(rsm_ctb *b)
{
    if ((b->trk_flags & TRK_FETCH_FIRST) &&
        (b->trk_kind == TRK_KIND_COMMAND || b->trk_kind == TRK_KIND_QUERY_DYN)) {
        cmd_fetch_handles(b);
        return true;
    }
    switch (b->trk_kind) {
    case TRK_KIND_DEF_QUERY: cmd_qdef(b); return true;
    case TRK_KIND_VALIDATE: cmd_valrh(b); return true;
    case TRK_KIND_QUERY_DYN: cmd_query_d_local(b); return true;
    default: return false;
    }
}

void cmd_enumerate_rsp(rsm_ctb *child, const zt_resource_handle_t *handles, uint32_t count, int status,
                       const char *node_name, const char *ffdc)
{
    rsm_ctb *p = cmd_originator(child);
    // Even statuses count as an answer, odd ones do not: 2 sets the flag, 3 leaves it. The flag
    // later chooses the error in cmd_fetch_handles_complete.
    if (status % 2 == 0)
        p->trk_flags |= TRK_ENUM_ANSWERED;
    if (rsm_trc(TRC_QUERY))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "query: block %u fetched %u handles, status %d\n", p->trk_index,
                           count, status);
    if (status == ENUM_OK) {
        if (count == 0)
            return;
        cmdu_assign_rsrc_hndls(p, handles, count);
        p->trk_flags |= TRK_HANDLES_FETCHED;
        // The parent goes on with these handles at once, without waiting for the other answers to
        // the enumerate.
        rtg_queue(p);
        return;
    }
    if (p->trk_owner == nullptr)
        return;
    const StatusAnswer &a = kStatusAnswers[status < ENUM_NOT_IN_CLUSTER ? status : ENUM_NOT_IN_CLUSTER];
    const char *node = node_name != nullptr ? node_name : Unknown_Node_Name;
    rsm_ced *ced = a.node ? mcp_make_ced(p->trk_msg_locale, a.message, "s", node)
                          : mcp_make_ced(p->trk_msg_locale, a.message, "");
    // Not the last: another node may still find resources.
    for (int i = 0; i < p->trk_target_count; ++i)
        cmdu_answer_target(p, i, nullptr, a.error, ffdc, ced, 0);
    free(ced);
}

// Closes every target with the same error and clears the pending counts, but does not free the
// block. A block without an owner is left as it is, counts included.
void cmd_answer_no_resources(rsm_ctb *b)
{
    if (b->trk_owner == nullptr)
        return;
    rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kMsgNoResources, "");
    for (int i = 0; i < b->trk_target_count; ++i) {
        cmdu_answer_target(b, i, nullptr, kNoResources, nullptr, ced, RSM_RSP_LAST);
        b->trk_targets[i].pending = 0;
        b->trk_targets[i].flags |= TGT_COMPLETE | TGT_ANSWERED;
    }
    b->trk_pending = 0;
    free(ced);
}

// Ends a fetch once its child is gone. If no handles came, every target gets an error as its last
// answer. The closing free check makes up for the one cmd_fetch_handles left out.
void cmd_fetch_handles_complete(uint32_t index, uint32_t seq)
{
    rsm_ctb *p = find_block(index, seq);
    if (p == nullptr)
        LOG_ASSERT(index, seq, "parent of a handle fetch gone");
    p->trk_flags &= ~TRK_FETCHING;
    if (!(p->trk_flags & TRK_HANDLES_FETCHED)) {
        if (p->trk_owner != nullptr) {
            const bool answered = p->trk_flags & TRK_ENUM_ANSWERED;
            rsm_ced *ced = mcp_make_ced(p->trk_msg_locale, answered ? kMsgNoResources : kMsgNoSelection, "");
            for (int i = 0; i < p->trk_target_count; ++i)
                cmdu_answer_target(p, i, nullptr, answered ? kNoResources : kNoSelection, nullptr, ced, RSM_RSP_LAST);
            free(ced);
        }
    } else {
        for (int i = 0; i < p->trk_target_count; ++i)
            if (p->trk_targets[i].pending == 0)
                cmdu_answer_target(p, i, nullptr, 0, nullptr, nullptr, RSM_RSP_LAST | RSM_RSP_NO_DATA);
    }
    free_ctb_check(p);
}

// Answers each handle of a validation record with the same error. For a child, the answers go to
// the client's command, whose counts are taken off here; for a command that is not daemon-made,
// the counts are left to the caller.
void cmd_valrh_fail(rsm_ctb *c, uint32_t error, const rsm_ced *ced)
{
    rsm_ctb *o = (c->trk_flags & TRK_INTERNAL) ? cmd_originator(c) : c;
    const rsm_xcb *x = c->trk_xcb;
    const auto *r = x != nullptr && x->used > 1 ? static_cast<const uint8_t *>(x->pieces[1].addr) : nullptr;
    const uint32_t n = r != nullptr ? u32(r, 8) : 0;
    rsm_ctb_target &t = o->trk_targets[0];
    // Tested before the counting off below, so 1 means that this is the last answer outstanding.
    const bool last = o == c ? t.pending <= 1 : o->trk_pending <= 1;
    for (uint32_t i = 0; i < n; ++i) {
        zt_resource_handle_t h;
        // The record holds its handle count at 8 and 20-byte handles from 12, so handle 2 starts
        // at 12 + 40 = 52.
        memcpy(&h, r + 12 + 20 * i, sizeof h);
        cmdu_answer_target(o, 0, &h, error, nullptr, ced, last && i + 1 == n ? RSM_RSP_LAST : 0);
    }
    if (o != c) {
        if (t.pending > 0)
            t.pending -= 1;
        if (o->trk_pending > 0)
            o->trk_pending -= 1;
        free_ctb_check(o);
    }
}
