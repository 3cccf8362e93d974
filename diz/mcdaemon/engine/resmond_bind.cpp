// Binding and direct commands: a class command waits until its class is bound (0x4002), a
// resource command until every resource it names is bound (0x400B, a daemon-made command
// routed like any other); then the command group gets its target list and goes onto the
// manager's output queue. The bind responses and the manager's writer re-drive what
// waits; a lost manager makes every waiting command meet the down state and be answered.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <unordered_map>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_pools.h"
#include "resmond_trace.h"
#include "rm_wire.h"

// Two kinds of list hold commands that can't go yet: one set per class, for binds still awaited,
// and one per manager, for blocks whose chain is still being written. Each send function takes
// over one reference on the block it is given, and either gives it up or leaves it with the list
// the block joins. Events from the manager change the state flags first and re-drive the lists
// afterwards, so a re-driven command takes the same path as a new one and sees the new state.
// Handle blocks live in one tree per class and are shared by every command entry, bind token and
// class slot that names them, each counted in rh_refs.
RSM_SOURCE("diz/mcdaemon/engine/resmond_bind");

namespace {

// Indexed by class id. Holding pointers rather than the states themselves keeps a reference from
// cls_state valid when the vector grows.
std::vector<std::unique_ptr<rsm_class_state>> class_states; // freed at exit too

// What one manager's connection holds up. The sequence stored beside the index tells a block still
// in its slot from a later one that took over the same index.
struct RmState {
    std::deque<rsm_ctb *> stalled;                     // each holds one reference
    std::vector<std::pair<uint32_t, uint32_t>> writing; // (index, sequence) of blocks being written
};
std::unordered_map<const rsrc_mgr_ctrl_t *, RmState> rm_states;

// Daemon tokens of the resource binds in flight: slot i names a handle block.
std::vector<rsm_rhcb_e *> bind_tokens;
// Slots of bind_tokens that are null now; the last one freed is handed out first.
std::vector<uint32_t> free_tokens;

// Chooses the path of an answer: these blocks end in the _irsp functions, a client's in the _rsp
// ones. It also spares them the access check on resource handles.
bool daemon_made(const rsm_ctb *b) { return b->trk_flags & (TRK_INTERNAL | TRK_VALRH_CHILD); }

// A class that is down counts as ready too: its commands must go on and be answered, not wait for
// a bind that won't come.
bool ready(const rsm_class_state &s) { return s.state & (CLS_BOUND | CLS_RM_DOWN); }

bool connected(const rsrc_mgr_ctrl_t *rm) { return rm != nullptr && (rm->rm_conn_flags & RM_CONNECTED); }

// A class command whose class is ready, its list's reference given up.
void send_ready_class_cmd(rsm_ctb *b, rsrc_class_ctrl_t *k)
{
    // Only the count drops here; the block is still used by whichever call below sends or answers
    // it.
    b->trk_refs -= 1;
    // The daemon's own binds are no client's access; its handle fetches are.
    uint16_t code = 0;
    // The command code is at bytes 4 and 5 of the record in the second piece, the first piece
    // being the group header. A chain without such a record leaves the code 0.
    if (b->trk_xcb != nullptr && b->trk_xcb->used > 1 && b->trk_xcb->pieces[1].len >= 8)
        memcpy(&code, static_cast<const uint8_t *>(b->trk_xcb->pieces[1].addr) + 4, 2);
    // Both tests are needed: the same code in a client's command still goes through the access
    // check.
    const bool own = (b->trk_flags & TRK_INTERNAL) && (code == RM_CMD_BIND_RCP || code == RM_CMD_UNBIND_RCP);
    if (own || acl_check(b, 0) == 0)
        cmdu_complete_direct_cmd(b, k);
    else if (daemon_made(b))
        cmdu_no_access_irsp(b);
    else
        cmdu_no_access_rsp(b);
}

// The manager's output queue takes the chain; the control loop's writer sends it.
void queue_to_rm(rsrc_mgr_ctrl_t *rm, rsm_xcb *x)
{
    rsm_rm_conn *c = rm_conn(rm);
    // A block with many targets can be sent more than once with the same chain, so the marks of an
    // earlier write are reset before it is queued.
    x->flags |= XCB_KEEP;
    x->flags &= static_cast<uint8_t>(~XCB_RECORDED);
    x->written = 0;
    rsm_xcb_enqueue(&c->out, x);
    // The connection's link goes onto the control loop's queue once, however many chains are added
    // before it is served. While the connection is stalled, the chain just waits on the output
    // queue.
    if (!(rm->rm_conn_flags & (RM_QUEUED | RM_STALLED))) {
        rm->rm_conn_flags |= RM_QUEUED;
        rsm_queue_command(&c->link);
    }
}

// One class bind command (0x4002, the manager's control point as target) for the classes:
// the header, the daemon's locale information, the record, the target.
void queue_class_bind(rsrc_mgr_ctrl_t *rm, const std::vector<uint16_t> &ids)
{
    // A manager can connect when no class of it has asked for a bind; no packet is built then.
    if (ids.empty())
        return;
    const uint32_t rec = rm_cmd_classes_len(static_cast<uint32_t>(ids.size()));
    const uint32_t hdr = rm_command_group_header_len(1);
    const uint32_t locale = daemon_locale_info_len;
    // The locale is padded to a multiple of 8 so that the record after it keeps the header's
    // alignment: 13 bytes of locale take 16, 16 take 16, and 0 take none.
    const uint32_t at = hdr + ((locale + 7u) & ~7u);
    const uint32_t size = at + rec + sizeof(rm_target);
    // The packet is built in place at its full size. All offsets stored in it count from the start
    // of the group, so they must agree with the layout worked out above.
    auto *p = static_cast<uint8_t *>(diz_get_pkt_buf(rm, size));
    rm_command_group g = {};
    g.length_kind = rm_length_kind(RM_KIND_COMMAND_GROUP, size);
    g.targets = 1;
    g.commands = 1;
    g.security = RM_NONE;
    g.locale = hdr;
    g.locale_length = locale;
    g.target_list = at + rec;
    memcpy(p, &g, sizeof g);
    const rm_command_offset o = {at, 0};
    memcpy(p + sizeof g, &o, sizeof o);
    if (locale > 0)
        memcpy(p + hdr, daemon_locale_info, locale);
    const rm_cmd_classes c = {{rec, RM_CMD_BIND_RCCP, 0}, static_cast<uint32_t>(ids.size())};
    memcpy(p + at, &c, sizeof c);
    memcpy(p + at + RM_CMD_CLASSES_AT, ids.data(), 2 * ids.size());
    const rm_target t = {RM_TARGET_RMCP, 0, 0, 0, 0};
    memcpy(p + at + rec, &t, sizeof t);
    rsm_trace_text(TRC_CMDPROC, "cmdproc", "class bind of %zu classes to %s\n", ids.size(), rm->rm_name);
}

// Returns a copy of the tree's contents, so that callers can delete from the tree or free blocks
// while they loop. It takes no references on the blocks.
std::vector<rsm_rhcb_e *> class_handles(rsrc_class_ctrl_t *k)
{
    void **array = nullptr;
    uint32_t n = 0;
    rst_array(&k->rh_tree, &array, &n);
    std::vector<rsm_rhcb_e *> out;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(static_cast<rsm_rhcb_e *>(array[i]));
    free(array);
    return out;
}

// The highest class id is included, and a class without a control block or with another manager is
// skipped. Before the class table exists nothing is visited.
template <class F> void for_classes_of(const rsrc_mgr_ctrl_t *rm, F f)
{
    for (uint32_t id = 0; rsrc_class_ctrl_ptrs != nullptr && id <= CDB_max_class_id; ++id)
        if (rsrc_class_ctrl_t *k = rsrc_class_ctrl_ptrs[id]; k != nullptr && k->rm == rm)
            f(k);
}

// Every block in the index that matches, in index order (a copy: answering frees them).
template <class P> std::vector<rsm_ctb *> blocks_where(P p)
{
    std::vector<rsm_ctb *> out;
    if (idxctrl_cmd_trkng_blk == nullptr)
        return out;
    for (uint32_t i = 0; i <= idxctrl_cmd_trkng_blk->highest; ++i)
        if (auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, i)); b != nullptr && p(b))
            out.push_back(b);
    return out;
}

// An instance after its manager came back: what it still needs asked for again, its
// cached attributes in one group of the multi-command *mcmd (`left` resources to come).
void renew(rsrc_class_ctrl_t *k, rsrc_inst_t *ri, rsm_ctb **mcmd, uint32_t left)
{
    if (ri == nullptr)
        return;
    rsm_id_list enable;
    var_inst_t *start = nullptr;
    mark_var_insts_fresh(ri, &enable, &start);
    // The group is added to the shared multi-command through mcmd, which is why the caller passes
    // one pointer for all resources and a falling count of those still to come.
    cmdu_pattr_notify_group(true, mcmd, left, ri, enable);
    // One start per variable: the chain may hold attributes of one resource only.
    uint32_t n = 0;
    for (var_inst_t *v = start; v != nullptr; v = v->eval_next)
        ++n;
    if (n > 0)
        cmdu_start_monitor(n, k, start, n);
}

void recovery_complete(rsrc_mgr_ctrl_t *rm, const rsrc_class_ctrl_t *k, rsm_class_state &s)
{
    // Cleared even when the connection has a protocol error and no notice can go out; this keeps
    // the notice to one for each recovery.
    s.state &= static_cast<uint16_t>(~CLS_RECOV_DUE);
    if (!(rm->rm_conn_flags & RM_PROTO_ERROR))
        diz_queue_recov_cmplt_to_rm(rm, k->class_id);
}

// A resource multi-command's groups, one per entry of its handle list in order: a valid
// entry's group gets its target (named by the entry's own index, which its answers carry
// back), an invalid one's group leaves the chain.
void mcmd_targets(rsm_ctb *b)
{
    auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
    rsm_xcb *x = b->trk_xcb;
    // Group i belongs to entry i, so the pairing below holds only when both counts agree and no
    // piece has been taken out yet.
    if (l == nullptr || x->used != l->count)
        LOG_ASSERT(b->trk_index, l != nullptr ? l->count : 0, "multi-command groups and handles differ");
    uint16_t kept = 0;
    // Groups that stay are moved down in place. With three entries and entry 1 invalid, pieces 0
    // and 2 end up in slots 0 and 1, but their targets still carry handle indexes 0 and 2.
    for (uint32_t i = 0; i < l->count; ++i) {
        rsm_xcb_piece p = x->pieces[i];
        // The slot is emptied first, so a piece that is dropped or moved down leaves no second
        // pointer to its buffer.
        x->pieces[i] = {};
        const rsm_rhcl_entry &e = l->entries[i];
        if (i < l->next_to_process || (e.flags & (RHE_INVALID | RHE_DENIED))) {
            x->total -= p.len;
            // A size of 0 marks a buffer that the piece does not own, so it is only taken off the
            // chain.
            if (p.size != 0)
                free(p.addr);
            continue;
        }
        const auto *rh = reinterpret_cast<const rsm_rhcb_e *>(e.rhcb);
        const rm_target t = {RM_TARGET_RCP, 0, static_cast<uint16_t>(rh->h.rh_rcp[0]), static_cast<uint16_t>(i),
                             rh->h.rh_rcp[1]};
        // Byte 48 of the group header holds the offset of the target list. Here the group already
        // has room for its one target, unlike a plain command, whose list is added as a piece of
        // its own.
        uint32_t at;
        memcpy(&at, static_cast<uint8_t *>(p.addr) + 48, 4);
        memcpy(static_cast<uint8_t *>(p.addr) + at, &t, sizeof t);
        x->pieces[kept++] = p;
    }
    x->used = kept;
    l->next_to_process = l->count;
    // cmd_send_to_RCP ends a block whose entries all failed before it gets this far, so at least
    // one group must remain.
    if (kept == 0)
        LOG_ASSERT(b->trk_index, l->count, "multi-command without a group");
}

} // namespace

// Creates the state on first use, so callers never test for null. The reference lasts until
// rsm_engine_reset.
rsm_class_state &cls_state(uint16_t class_id)
{
    if (class_states.size() <= class_id)
        class_states.resize(class_id + 1u);
    if (class_states[class_id] == nullptr)
        class_states[class_id] = std::make_unique<rsm_class_state>();
    return *class_states[class_id];
}

void rsm_engine_reset()
{
    // Looking only at classes with a state is enough for handle blocks made by cmdu_rhcb_of, since
    // that function calls cls_state for the class.
    for (uint32_t id = 0; id < class_states.size(); ++id)
        if (class_states[id] != nullptr) {
            if (rsrc_class_ctrl_t *k = rsm_class(id)) {
                for (rsm_rhcb_e *h : class_handles(k)) {
                    inst_discard(static_cast<rsrc_inst_t *>(h->h.rh_inst));
                    // Blocks are freed whatever their reference count, so nothing may use a handle
                    // block after the reset. The token table below is dropped without touching the
                    // counts for the same reason.
                    free_element(RSM_POOL_RHCB, h);
                }
                rst_clean(&k->rh_tree);
                inst_discard(static_cast<rsrc_inst_t *>(k->instance));
                k->handle_flags = 0;
            }
        }
    class_states.clear();
    rm_states.clear();
    bind_tokens.clear();
    free_tokens.clear();
}

// Takes over one reference of the caller: it is given up when the command is answered or sent, or
// stays with class_wait while the command waits.
void cmd_send_to_RCCP(rsm_ctb *b)
{
    rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    if (k == nullptr || k->rm == nullptr) {
        // No map entry binds the class: its commands would wait for ever.
        b->trk_refs -= 1;
        cmdu_no_manager_rsp(b);
        return;
    }
    rsm_class_state &s = cls_state(k->class_id);
    if (ready(s)) {
        send_ready_class_cmd(b, k);
        return;
    }
    // The command must be on the list before the bind is asked for. When the manager can't be
    // started, the bind call marks the class down and empties this list at once; a command added
    // afterwards would miss that.
    s.class_wait.push_back(b);
    cmd_bind_to_RCCP(k);
}

void cmd_bind_to_RCCP(rsrc_class_ctrl_t *k)
{
    rsm_class_state &s = cls_state(k->class_id);
    // One request per class is enough: later commands join the wait list and share its outcome.
    if ((s.state & CLS_BIND_REQ) || k->rm == nullptr)
        return;
    rsrc_mgr_ctrl_t *rm = k->rm;
    // Set before the connection is looked at, because eng_rm_connected picks the classes to bind
    // by this flag when the manager was not yet connected.
    s.state |= CLS_BIND_REQ;
    if (rm->rm_conn_flags & RM_PROTO_ERROR)
        return;
    if (connected(rm)) {
        queue_class_bind(rm, {k->class_id});
        return;
    }
    // The bind goes out when the manager connects; a manager that may not be started
    // again (and is not being connected) is not available.
    if (!(rm->rm_conn_flags & RM_CONNECTING) && diz_start_rm(rm) != 0)
        eng_class_unavailable(k);
}

void cmd_send_pending_to_RCCP(rsrc_class_ctrl_t *k)
{
    rsm_class_state &s = cls_state(k->class_id);
    if (!ready(s))
        LOG_ASSERT(k->class_id, s.state, "class commands re-driven before the class is ready");
    // The list is moved out first, so commands that arrive while these are sent or answered go
    // onto a fresh list and can't disturb the loop.
    std::deque<rsm_ctb *> list;
    list.swap(s.class_wait);
    for (rsm_ctb *b : list)
        send_ready_class_cmd(b, k);
}

// Sorts the entries not yet sent by the state of their resources, then answers, binds, stalls or
// sends the block as a whole. It takes over one reference, which moves to rsrc_wait or the stalled
// list if the block has to wait. It runs again for the same block on each re-drive, so results
// that must last are kept in the entry flags.
void cmd_send_to_RCP(rsm_ctb *b)
{
    auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
    rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    if (l == nullptr || k == nullptr)
        LOG_ASSERT(b->trk_index, b->trk_class_id, "resource command without a handle list");
    if (k->rm == nullptr) {
        b->trk_refs -= 1;
        cmdu_no_manager_rsp(b);
        return;
    }
    uint32_t down = 0, to_bind = 0, binding = 0, errors = 0, considered = 0;
    for (uint32_t i = l->next_to_process; i < l->count; ++i) {
        rsm_rhcl_entry &e = l->entries[i];
        const uint16_t st = e.rhcb->rh_flags;
        ++considered;
        // The access decision is made once per entry and kept over re-drives. For a client's
        // command it is put off until the resource is bound or its manager is down.
        if (!(e.flags & (RHE_GRANTED | RHE_DENIED))) {
            if (daemon_made(b))
                e.flags |= RHE_GRANTED;
            else if (st & (RH_BOUND | RH_RM_DOWN))
                e.flags |= acl_check(b, 0) == 0 ? RHE_GRANTED : RHE_DENIED;
        }
        // A denied entry is an error whatever the state of its resource, and doesn't cause a bind.
        if (e.flags & RHE_DENIED) {
            ++errors;
            continue;
        }
        // Down is tested first, so a lost manager is reported as such even for a resource already
        // known to be undefined.
        if (st & RH_RM_DOWN)
            ++down;
        else if ((st & (RH_UNDEFINED | RH_NOT_EXIST)) && !(e.flags & RHE_IGNORE_INVALID))
            e.flags |= RHE_INVALID;
        else if (st & RH_BIND_REQ)
            ++binding;
        else if (!(st & RH_BOUND))
            ++to_bind;
        // Also counts an entry marked invalid on an earlier pass, since it still can't be sent.
        if (e.flags & RHE_INVALID)
            ++errors;
    }
    if (errors > 0) {
        if (daemon_made(b))
            cmdu_proc_rh_errors(b);
        else
            cmdu_return_rh_errors(b);
        // Nothing is left to send. With next_to_process 1 and count 4, three entries are
        // considered; three errors end the block here, while two let it go on with the remaining
        // entry.
        if (errors == considered) {
            l->next_to_process = l->count;
            b->trk_refs -= 1;
            free_ctb_check(b);
            return;
        }
    }
    // Losing a manager marks all handle blocks of a class together, and blocks made later start
    // out down, so a mixture means the states have come apart.
    if (down > 0 && (to_bind > 0 || binding > 0))
        LOG_ASSERT(down, to_bind + binding, "down and unbound resources in one block");
    if (to_bind > 0)
        cmd_bind_to_RCP(b, to_bind);
    // The block is already on a list, which holds its own reference; the one passed in is surplus.
    // Re-drives clear the flag before they call, so a block taken off a list doesn't end here.
    if (b->trk_flags & (TRK_BIND_WAIT | TRK_STALLED)) {
        b->trk_refs -= 1;
        return;
    }
    if (to_bind == 0 && binding == 0) {
        // Sending rewrites the header and the target list inside the chain. While an earlier write
        // still uses that chain, the block must wait for eng_rm_written.
        if (!(b->trk_flags & TRK_WRITING)) {
            b->trk_refs -= 1;
            cmdu_complete_direct_cmd(b, k);
        } else {
            rm_states[k->rm].stalled.push_back(b);
            b->trk_flags |= TRK_STALLED;
        }
        return;
    }
    // One unbound resource holds back the whole block, even when its others are bound already.
    cls_state(k->class_id).rsrc_wait.push_back(b);
    b->trk_flags |= TRK_BIND_WAIT;
}

// Builds one daemon-made bind command for the resources that no earlier bind has asked for, and
// sends it with the class as its target.
void cmd_bind_to_RCP(rsm_ctb *b, uint32_t n)
{
    // Entries naming one resource share its block: it is bound once.
    auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
    std::vector<rsm_rhcb_e *> take;
    // The count passed in is of entries, so it is an upper limit. For unbound entries A, A, B it
    // is 3: the first A sets RH_BIND_REQ, the second is skipped by it, and two resources are
    // taken.
    for (uint32_t i = l->next_to_process; i < l->count && take.size() < n; ++i) {
        auto *rh = reinterpret_cast<rsm_rhcb_e *>(l->entries[i].rhcb);
        if (rh->h.rh_flags & (RH_BIND_REQ | RH_BOUND | RH_UNDEFINED | RH_NOT_EXIST | RH_RM_DOWN) ||
            (l->entries[i].flags & RHE_DENIED))
            continue;
        rh->h.rh_flags |= RH_BIND_REQ;
        take.push_back(rh);
    }
    n = static_cast<uint32_t>(take.size());
    void *rec = nullptr;
    rsm_ctb *nb = cmdu_make_common_cmd(b->trk_class_id, b, rm_cmd_bind_rcp_len(n), &rec);
    nb->trk_flags |= TRK_CLASS_TARGET | TRK_LOCAL_NOW;
    // The command has a single class target, so one answer is awaited, however many resources the
    // record lists.
    nb->trk_pending = 1;
    nb->trk_targets[0].pending = 1;
    auto *r = static_cast<uint8_t *>(rec);
    memset(r, 0, rm_cmd_bind_rcp_len(n));
    const rm_cmd_counted h = {{rm_cmd_bind_rcp_len(n), RM_CMD_BIND_RCP, 0}, n};
    memcpy(r, &h, sizeof h);
    for (uint32_t k = 0; k < n; ++k) {
        rsm_rhcb_e *rh = take[k];
        uint32_t token;
        // Freed slots are used before the table grows. With five slots, of which 1 and then 3 were
        // freed, the next tokens are 3, 1 and 5.
        if (!free_tokens.empty()) {
            token = free_tokens.back();
            free_tokens.pop_back();
            bind_tokens[token] = rh;
        } else {
            token = static_cast<uint32_t>(bind_tokens.size());
            bind_tokens.push_back(rh);
        }
        rh->h.rh_refs += 1; // the bind in flight
        const rm_bind_rcp_entry e = {rh->h.rh_handle, token};
        memcpy(r + RM_CMD_BIND_RCP_AT + sizeof e * k, &e, sizeof e);
    }
    // Comes last because the record, tokens and references must be complete before the command is
    // handed on.
    if (mcp_make_cmd_grp_pkt_hdr(nb) != 0)
        LOG_ASSERT(n, 0, "resource bind beyond a packet");
}

// The handle block of a bind's daemon token, given back by the caller; null when none.
rsm_rhcb_e *rsm_bind_token(uint32_t token)
{
    // A token beyond the table and one already released both give null.
    return token < bind_tokens.size() ? bind_tokens[token] : nullptr;
}

void rsm_release_bind_token(uint32_t token)
{
    // The null test makes a second release do nothing; otherwise the reference would be dropped
    // twice and the slot listed twice as free. The block itself is left for
    // cmdu_garbage_collect_rh.
    if (token < bind_tokens.size() && bind_tokens[token] != nullptr) {
        bind_tokens[token]->h.rh_refs -= 1;
        bind_tokens[token] = nullptr;
        free_tokens.push_back(token);
    }
}

void cmd_send_pending_to_RCP(rsrc_class_ctrl_t *k)
{
    std::deque<rsm_ctb *> list;
    // A block that still has unbound resources is put back on the class's list by the call below.
    // Looping over the moved list visits each block once.
    list.swap(cls_state(k->class_id).rsrc_wait);
    for (rsm_ctb *b : list) {
        // Must be cleared before the call, which would otherwise take the block as still waiting
        // and drop its reference without sending it.
        b->trk_flags &= ~TRK_BIND_WAIT;
        cmd_send_to_RCP(b);
    }
}

void cmd_send_stalled_to_RCP(rsrc_mgr_ctrl_t *rm)
{
    std::deque<rsm_ctb *> list;
    // Moved out as a whole, because a block can stall again during the loop and return to the
    // manager's list.
    list.swap(rm_states[rm].stalled);
    for (rsm_ctb *b : list) {
        b->trk_flags &= ~TRK_STALLED;
        cmd_send_to_RCP(b);
    }
}

// The block's chain onto the manager's output queue (unless its connection failed),
// counted off the class's recovery.
static void queue_direct(rsm_ctb *b, rsrc_class_ctrl_t *k, rsrc_mgr_ctrl_t *rm, uint32_t targets)
{
    rsm_class_state &s = cls_state(k->class_id);
    // After a protocol error the chain is not queued, but the block is still marked as awaiting
    // the manager, so eng_rm_lost finds it by TRK_AWAIT_RM and answers it.
    if (!(rm->rm_conn_flags & RM_PROTO_ERROR)) {
        queue_to_rm(rm, b->trk_xcb);
        rm_states[rm].writing.push_back({b->trk_index, b->trk_seq});
    }
    b->trk_flags |= TRK_WRITING | TRK_AWAIT_RM;
    rsm_trace_text(TRC_CMDPROC, "cmdproc", "block %u to %s with %u targets\n", b->trk_index, rm->rm_name, targets);
    // The block's mark is cleared with its count, so sending the rest of its targets later doesn't
    // count it twice. With two counted commands, the first send leaves 1 and the second brings 0
    // and the notice.
    if ((s.state & CLS_RECOV_DUE) && s.recov_count > 0 && (b->trk_flags & TRK_RECOV_COUNTED)) {
        b->trk_flags &= ~TRK_RECOV_COUNTED;
        if (--s.recov_count == 0)
            recovery_complete(rm, k, s); // after the last command that re-establishes monitoring
    }
}

// Last step for a command whose targets are bound: writes the target list into the chain and
// queues it. It also takes commands of a class that is down, which are answered here because the
// manager is not connected.
void cmdu_complete_direct_cmd(rsm_ctb *b, rsrc_class_ctrl_t *k)
{
    rsrc_mgr_ctrl_t *rm = k->rm;
    rsm_xcb *x = b->trk_xcb;
    // The last argument is 0 for a command caught before this send; eng_rm_lost passes 1 for those
    // already handed to the manager.
    if (!connected(rm) || x == nullptr || x->pieces[0].addr == nullptr) {
        if (daemon_made(b))
            cmdu_rm_gone_irsp(b, rm, 0);
        else
            cmdu_rm_gone_rsp(b, rm, 0);
        return;
    }
    if (b->trk_kind != TRK_KIND_COMMAND && b->trk_kind != TRK_KIND_CLASS_MULTI)
        LOG_ASSERT(b->trk_index, b->trk_kind, "direct command of another kind");
    rsm_class_state &s = cls_state(k->class_id);
    if ((s.state & CLS_RECOV_DUE) && s.recov_count == 0)
        recovery_complete(rm, k, s); // nothing re-establishes monitoring: before this command
    if (b->trk_kind == TRK_KIND_CLASS_MULTI) {
        // A multi-command aimed at the class needs no target per handle, so its groups go out as
        // they are.
        if (!(b->trk_flags & TRK_CLASS_TARGET))
            mcmd_targets(b);
        queue_direct(b, k, rm, x->used);
        return;
    }
    uint32_t L;
    memcpy(&L, x->pieces[0].addr, 4);
    // The low 24 bits of the first header word are the length of the group; the rest is written
    // again below.
    L &= 0xFFFFFF;
    // A full chain means that the slot kept for the target list is in use. The old list is freed
    // and its length taken off, so L is again the length without targets and the new list goes
    // into the same slot.
    if (x->used == x->allocated) {
        // The last piece is the target list of an earlier send.
        rsm_xcb_piece &old = x->pieces[--x->used];
        L -= old.len;
        free(old.addr);
        old = {};
    }
    std::vector<rm_target> targets;
    if (b->trk_flags & TRK_CLASS_TARGET) {
        targets.push_back({RM_TARGET_RCCP, 0, k->class_id, 0, 0});
    } else {
        auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
        if (l == nullptr)
            LOG_ASSERT(b->trk_index, 0, "resource command without a handle list");
        // Advances next_to_process past every entry, sent or skipped, so a later pass doesn't give
        // them a target again.
        for (; l->next_to_process < l->count; ++l->next_to_process) {
            const uint32_t i = l->next_to_process;
            const rsm_rhcl_entry &e = l->entries[i];
            if (e.flags & (RHE_INVALID | RHE_DENIED))
                continue;
            const auto *rh = reinterpret_cast<const rsm_rhcb_e *>(e.rhcb);
            // The target carries the entry's own position, not its position in the target list:
            // skipped entries leave gaps, and answers are matched by this index.
            targets.push_back({RM_TARGET_RCP, e.first_unanswered, static_cast<uint16_t>(rh->h.rh_rcp[0]),
                               static_cast<uint16_t>(i), rh->h.rh_rcp[1]});
        }
        if (targets.empty())
            LOG_ASSERT(b->trk_index, l->count, "resource command without a target");
    }
    // The target list ends the packet on 8 bytes, so that the next packet of the stream
    // starts aligned (a fetch's selection before it has any length).
    const uint32_t listed = static_cast<uint32_t>(targets.size() * sizeof(rm_target));
    // With L plus the listed bytes at 76, the remainder is 4 and 4 bytes are added. At 80 the
    // inner term gives 8, which the outer remainder turns into 0.
    const uint32_t tl = listed + ((8 - (L + listed) % 8) % 8);
    void *buf = resmond_malloc(tl);
    memset(buf, 0, tl);
    memcpy(buf, targets.data(), listed);
    // The size equals the length to mark the buffer as owned by the chain, so that a later send
    // can free and replace it.
    x->pieces[x->used++] = {tl, buf, tl};
    auto *h = static_cast<uint8_t *>(x->pieces[0].addr);
    // Pairs of byte offset and value in the group header: where the target list starts, the total
    // length with its kind bits, the block's index, and the number of targets.
    const uint32_t words[][2] = {{48, L},
                                 {0, (L + tl) | 0x2000000u},
                                 {4, b->trk_index},
                                 {16, static_cast<uint32_t>(targets.size())}};
    for (const auto &w : words)
        memcpy(h + w[0], &w[1], 4);
    x->total = L + tl;
    queue_direct(b, k, rm, static_cast<uint32_t>(targets.size()));
}

rsm_ctb *cmdu_make_common_mcmd(uint16_t class_id)
{
    // No client command stands behind this block, so it takes the daemon's own locale and no
    // identity.
    rsm_ctb *b = alloc_ctb(1, daemon_locale_info, daemon_locale_info_len, nullptr, TRK_INTERNAL);
    if (b == nullptr)
        LOG_ASSERT(class_id, 0, "no tracking index for a multi-command");
    b->trk_version = 17;
    b->trk_class_id = class_id;
    b->trk_kind = TRK_KIND_CLASS_MULTI;
    b->trk_flags |= TRK_LOCAL_NOW | TRK_SUBDIVIDED;
    rtg_queue(b);
    // Needs the class id set above. The whole multi-command counts once, however many groups it
    // gets.
    cmdu_recov_count(b);
    return b;
}

// Finds the record of the group whose target names this handle index, or of the first readable
// group for RSM_NONE. The result points into the block's chain and is valid only as long as that
// buffer is.
const uint8_t *mcmd_record(const rsm_ctb *b, uint32_t handle_index)
{
    const rsm_xcb *x = b->trk_xcb;
    for (uint16_t i = 0; x != nullptr && b->trk_kind == TRK_KIND_CLASS_MULTI && i < x->used; ++i) {
        const auto *g = static_cast<const uint8_t *>(x->pieces[i].addr);
        const uint32_t len = x->pieces[i].len;
        uint32_t tl, at;
        // Header words are read at 48 and 56, so a shorter piece can't be a group; the test also
        // keeps the subtractions below from wrapping.
        if (g == nullptr || len < 64)
            continue;
        memcpy(&tl, g + 48, 4);
        memcpy(&at, g + 56, 4);
        // Both offsets must leave room for what is read there: the target in full, and 8 bytes of
        // record header. In a piece of 100 bytes a record can start at 92 at the latest.
        if (tl > len - sizeof(rm_target) || at > len - 8)
            continue;
        rm_target t;
        memcpy(&t, g + tl, sizeof t);
        if (handle_index == RSM_NONE || (t.type == RM_TARGET_RCP && t.handle_index == handle_index))
            return g + at;
    }
    return nullptr;
}

void cmdu_recov_count(rsm_ctb *b)
{
    rsm_class_state &s = cls_state(b->trk_class_id);
    // The state is set only while eng_rm_connected renews a class, so ordinary commands are not
    // counted and can't delay the notice.
    if (s.state & CLS_RECOVERING) {
        s.recov_count += 1;
        b->trk_flags |= TRK_RECOV_COUNTED;
    }
}

rsm_ctb *cmdu_make_common_cmd(uint16_t class_id, rsm_ctb *o, uint32_t size, void **record)
{
    rsm_ctb *b = alloc_ctb(1, o->trk_locale, o->trk_locale_len, o->trk_identity, TRK_INTERNAL);
    if (b == nullptr)
        LOG_ASSERT(class_id, 0, "no tracking index for a daemon-made command");
    // The new command acts in the scope of the one it serves; other flags of that command, such as
    // its wait marks, must not carry over.
    b->trk_flags |= o->trk_flags & (TRK_SCOPE_LOCAL | TRK_SCOPE_SR | TRK_SCOPE_DM | TRK_SUBDIVIDED | TRK_GLOBALIZED);
    b->trk_version = o->trk_version;
    b->trk_class_id = class_id;
    b->trk_kind = TRK_KIND_COMMAND;
    // The originator is named by index and sequence rather than by pointer, and no reference is
    // taken on it here.
    b->trk_orig_index = o->trk_index;
    b->trk_orig_seq = o->trk_seq;
    rtg_queue(b);
    *record = mcp_get_next_cmd_buf(b, size, 1);
    cmdu_recov_count(b);
    return b;
}

void cmdu_assign_rsrc_hndls(rsm_ctb *b, const zt_resource_handle_t *handles, uint32_t count)
{
    // For these kinds each target is answered once per handle: 3 targets and 2 handles add 6 to
    // the block's count and 2 to each target's.
    if (b->trk_kind == TRK_KIND_COMMAND || b->trk_kind == TRK_KIND_QUERY_DYN || b->trk_kind == TRK_KIND_QUERY_EVENT) {
        b->trk_pending += b->trk_target_count * count;
        for (int i = 0; i < b->trk_target_count; ++i)
            b->trk_targets[i].pending += count;
    }
    // Without a shared scope the domain is -1 and every handle goes onto the local list.
    const int domain = (b->trk_flags & TRK_SCOPE_SR) ? 0 : (b->trk_flags & TRK_SCOPE_DM) ? 1 : -1;
    const uint32_t me = domain == 0 ? node_number_SR : node_number_DD;
    for (uint32_t i = 0; i < count; ++i) {
        const zt_resource_handle_t &h = handles[i];
        auto *rh = reinterpret_cast<rsm_rhcb_e *>(cmdu_rhcb_of(h));
        uint16_t node = RSM_NO_NODE;
        if (domain >= 0 && (h.header & 0x4000)) {
            const uint32_t n = get_node_num_from_ID(&cluster_domain_info[domain], h.id.id2, h.id.id1);
            if (n < RSM_NO_NODE)
                node = static_cast<uint16_t>(n);
        }
        // A handle whose node can't be found, or is this node, is treated as local.
        const bool remote = node != RSM_NO_NODE && node != me;
        void **where = remote ? &b->trk_remote_rhcl : &b->trk_local_rhcl;
        auto *l = static_cast<rsm_rhcl *>(*where);
        if (l == nullptr) {
            l = alloc_rhcl(count);
        } else {
            const size_t old = sizeof(rsm_rhcl) + l->count * sizeof(rsm_rhcl_entry);
            l = static_cast<rsm_rhcl *>(resmond_realloc_clear(l, old + sizeof(rsm_rhcl_entry), old));
        }
        *where = l;
        // Growing can move the list, so the block's pointer and the owner are set again for each
        // handle.
        l->owner = b;
        l->entries[l->count++] = {&rh->h, 0, 0, remote ? node : RSM_NO_NODE, 0};
        // One reference per entry: a handle named twice in the command holds two.
        rh->h.rh_refs += 1;
    }
}

// Makes room for more entries but leaves the count alone; the caller fills them and raises it.
// Pointers into the old list are no longer valid after the call.
rsm_rhcl *cmdu_rhcl_with_room(rsm_ctb *b, void **where, uint32_t room)
{
    auto *l = static_cast<rsm_rhcl *>(*where);
    if (l == nullptr) {
        l = alloc_rhcl(room);
    } else {
        const size_t old = sizeof(rsm_rhcl) + l->count * sizeof(rsm_rhcl_entry);
        l = static_cast<rsm_rhcl *>(resmond_realloc_clear(l, old + room * sizeof(rsm_rhcl_entry), old));
    }
    l->owner = b;
    *where = l;
    return l;
}

void cmdu_assign_rhs_from_peer(rsm_ctb *b, const rsm_peer_rh *entries, uint32_t count)
{
    if (count == 0)
        return;
    rsm_rhcl *l = cmdu_rhcl_with_room(b, &b->trk_local_rhcl, count);
    const bool answered = b->trk_kind == TRK_KIND_COMMAND || b->trk_kind == TRK_KIND_QUERY_DYN ||
                          b->trk_kind == TRK_KIND_QUERY_EVENT;
    for (uint32_t i = 0; i < count; ++i) {
        const rsm_peer_rh &e = entries[i];
        if (e.target >= b->trk_target_count)
            LOG_ASSERT(e.target, b->trk_target_count, "a peer's handle beyond its command's targets");
        rsm_rhcb *rh = cmdu_rhcb_of(e.handle);
        // The peer's two low flag bits move to bits 6 and 7 of the entry: 1 becomes 0x40, 2
        // becomes 0x80 and 3 becomes 0xC0.
        l->entries[l->count++] = {rh, e.target, static_cast<uint16_t>((e.flags & 3u) << 6), RSM_NO_NODE, 0};
        rh->rh_refs += 1;
        if (!answered)
            continue;
        // The handle is still unanswered from its target onwards. With target 2 of 5, answers are
        // due for 2, 3 and 4, so the block's count rises by 3.
        for (int t = e.target; t < b->trk_target_count; ++t) {
            b->trk_targets[t].pending += 1;
            b->trk_pending += 1;
        }
    }
}

// Finds the handle's shared block or makes it. The caller gets no reference of its own and must
// raise rh_refs if it keeps the pointer.
rsm_rhcb *cmdu_rhcb_of(const zt_resource_handle_t &h)
{
    // The low 13 bits of the header hold the class id.
    rsrc_class_ctrl_t *k = rsm_class(h.header & 0x1FFF);
    if (k == nullptr)
        LOG_ASSERT(h.header, 0, "handle of an unknown class");
    // The tree's key is the handle at the block's start: the handle itself finds it.
    void *object = const_cast<zt_resource_handle_t *>(&h);
    if (rst_find(&k->rh_tree, &object) == 1)
        return static_cast<rsm_rhcb *>(object);
    auto *rh = static_cast<rsm_rhcb_e *>(alloc_element(RSM_POOL_RHCB));
    memset(rh, 0, sizeof *rh);
    rh->h.rh_handle = h;
    rh->h.rh_refs = 1; // the tree's
    // A block made while the class is down starts out down, so that commands naming it are
    // answered rather than sent to bind.
    if (cls_state(k->class_id).state & CLS_RM_DOWN)
        rh->h.rh_flags = RH_RM_DOWN;
    object = rh;
    if (rst_insert(&k->rh_tree, &object) != 1)
        LOG_ASSERT(h.header, k->class_id, "handle block inserted twice");
    k->rh_count += 1;
    return &rh->h;
}

void cmdu_garbage_collect_rh(uint32_t class_id)
{
    // A handle block only the tree holds and no bind names (never bound, refused, or its
    // manager lost) is dropped: commands naming any handles cannot grow the trees.
    const uint32_t first = class_id == RSM_NO_CLASS ? 0 : class_id;
    const uint32_t last = class_id == RSM_NO_CLASS ? CDB_max_class_id : class_id;
    for (uint32_t id = first; rsrc_class_ctrl_ptrs != nullptr && id <= last && id <= CDB_max_class_id; ++id) {
        rsrc_class_ctrl_t *k = rsrc_class_ctrl_ptrs[id];
        if (k == nullptr)
            continue;
        for (rsm_rhcb_e *h : class_handles(k)) {
            if (h->h.rh_inst != nullptr)
                inst_free_rsrc_inst(static_cast<rsrc_inst_t *>(h->h.rh_inst));
            // A count of 1 is the tree's own reference. A block with a bind or unbind open, or
            // bound, stays even then, since the manager still has to do with it.
            if (h->h.rh_refs != 1 || (h->h.rh_flags & (RH_BIND_REQ | RH_BOUND | RH_UNBIND_REQ)))
                continue;
            void *object = h;
            if (rst_delete(&k->rh_tree, &object) != 1)
                LOG_ASSERT(id, h->h.rh_flags, "handle block missing from its tree");
            k->rh_count -= 1;
            free_element(RSM_POOL_RHCB, h);
        }
    }
}

void eng_rm_connected(rsrc_mgr_ctrl_t *rm)
{
    std::vector<uint16_t> ids;
    for_classes_of(rm, [&](rsrc_class_ctrl_t *k) {
        rsm_class_state &s = cls_state(k->class_id);
        // Only a class that went down needs recovery; on a first connection it goes straight to
        // the bind below.
        if (s.state & CLS_RM_DOWN) {
            // The two marks last differently: CLS_RECOVERING covers only the calls below and makes
            // their commands count, while CLS_RECOV_DUE stays until the notice is given.
            s.state = static_cast<uint16_t>((s.state & ~CLS_RM_DOWN) | CLS_RECOV_DUE | CLS_RECOVERING);
            s.recov_count = 0;
            k->handle_flags &= static_cast<uint16_t>(~RH_RM_DOWN);
            // The class's cached attributes in one multi-command, its resources' in another
            // (one group each): written together, each counted once before the notice.
            rsm_ctb *class_mcmd = nullptr, *mcmd = nullptr;
            renew(k, static_cast<rsrc_inst_t *>(k->instance), &class_mcmd, 1);
            const std::vector<rsm_rhcb_e *> handles = class_handles(k);
            // Counted beforehand with the same test as the loop below, so each call knows how many
            // groups are still to come: three resources pass 3, 2 and 1. The two tests must stay
            // alike.
            uint32_t left = 0;
            for (rsm_rhcb_e *h : handles)
                left += h->h.rh_inst != nullptr && !(h->h.rh_flags & (RH_UNDEFINED | RH_NOT_EXIST)) ? 1 : 0;
            for (rsm_rhcb_e *h : handles) {
                h->h.rh_flags &= static_cast<uint16_t>(~RH_RM_DOWN);
                if (!(h->h.rh_flags & (RH_UNDEFINED | RH_NOT_EXIST)) && h->h.rh_inst != nullptr)
                    renew(k, static_cast<rsrc_inst_t *>(h->h.rh_inst), &mcmd, left--);
            }
            // Called before CLS_RECOVERING is cleared, so commands made through cmdu_recov_count
            // during this call still hold back the recovery notice.
            if (engine_events.sami_re_enable_notification != nullptr)
                engine_events.sami_re_enable_notification(k);
            s.state &= static_cast<uint16_t>(~CLS_RECOVERING);
        }
        // Losing the manager cleared this flag, so only classes for which a bind has been asked
        // since then are included, all in one command.
        if (s.state & CLS_BIND_REQ)
            ids.push_back(k->class_id);
    });
    queue_class_bind(rm, ids);
}

void eng_rm_written(rsrc_mgr_ctrl_t *rm)
{
    auto it = rm_states.find(rm);
    if (it == rm_states.end())
        return;
    std::vector<std::pair<uint32_t, uint32_t>> list;
    list.swap(it->second.writing);
    // A block may have been freed and its index taken by another while the write went on; the
    // sequence keeps the mark of the newer block untouched.
    for (const auto &[index, seq] : list)
        if (auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, index)); b != nullptr && b->trk_seq == seq)
            b->trk_flags &= ~TRK_WRITING;
    // Follows the loop above, because a stalled block whose TRK_WRITING is still set would only
    // stall again.
    if (!it->second.stalled.empty())
        cmd_send_stalled_to_RCP(rm);
}

void eng_rm_lost(rsrc_mgr_ctrl_t *rm)
{
    // The manager's classes are down first, so that every re-driven command meets it;
    // every instance of them is lost, its observed cells no longer read.
    const rsm_rm_conn *c = rm->rm_conn;
    const int damaged = c != nullptr && c->seg != nullptr && (c->seg->flags & RSM_SEG_DAMAGED) ? 1 : 0;
    var_inst_t *eval = nullptr;
    for_classes_of(rm, [&](rsrc_class_ctrl_t *k) {
        rsm_class_state &s = cls_state(k->class_id);
        // Overwrites the whole state, dropping any bind or recovery in progress with it.
        s.state = CLS_RM_DOWN;
        s.recov_count = 0;
        k->handle_flags = static_cast<uint16_t>((k->handle_flags & ~(RH_BIND_REQ | RH_BOUND)) | RH_RM_DOWN);
        if (k->caching_in_progress > 0) {
            // No answer comes for the caching on its way: what waits for it goes on.
            k->caching_in_progress = 0;
            sched_wakeup(reinterpret_cast<uintptr_t>(k), RSM_ANY_QUALIFIER, 0);
        }
        // Affected variables of all the manager's classes are gathered in one chain and evaluated
        // once, after every class and handle has been marked down.
        if (auto *ri = static_cast<rsrc_inst_t *>(k->instance))
            inst_mark_var_insts(ri, damaged, 1, &eval);
        for (rsm_rhcb_e *h : class_handles(k))
            if (auto *ri = static_cast<rsrc_inst_t *>(h->h.rh_inst))
                inst_mark_var_insts(ri, damaged, 1, &eval);
        // Each filled slot of this table holds a reference to its handle block, which has to be
        // given back before the table is emptied.
        for (rsm_rhcb_e *&slot : s.rcp)
            if (slot != nullptr) {
                slot->h.rh_refs -= 1;
                slot = nullptr;
            }
        s.rcp.clear();
        for (rsm_rhcb_e *h : class_handles(k))
            h->h.rh_flags = static_cast<uint16_t>((h->h.rh_flags & ~(RH_BIND_REQ | RH_BOUND | RH_UNBIND_REQ)) | RH_RM_DOWN);
    });
    inst_evaluate(eval);
    rm_states[rm].writing.clear();
    // Collected before any is answered, since answering can free blocks and change the index.
    const std::vector<rsm_ctb *> sent = blocks_where([&](const rsm_ctb *b) {
        const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
        return (b->trk_flags & TRK_AWAIT_RM) && k != nullptr && k->rm == rm;
    });
    for (rsm_ctb *b : sent) {
        // Cleared before the answer, so the block no longer counts as sent and a stalled one is
        // not held back again by the re-drive below.
        b->trk_flags &= ~(TRK_WRITING | TRK_AWAIT_RM);
        if (daemon_made(b))
            cmdu_rm_gone_irsp(b, rm, 1);
        else
            cmdu_rm_gone_rsp(b, rm, 1);
    }
    cmd_send_stalled_to_RCP(rm);
    // Runs only now that every class is down: the class commands pass the ready test, and the
    // resource commands find RH_RM_DOWN instead of asking for new binds.
    for_classes_of(rm, [&](rsrc_class_ctrl_t *k) {
        cmd_send_pending_to_RCCP(k);
        cmd_send_pending_to_RCP(k);
    });
}

void eng_class_unavailable(rsrc_class_ctrl_t *k)
{
    rsm_class_state &s = cls_state(k->class_id);
    // The state and all handle flags must be set before the lists are re-driven.
    // cmd_send_pending_to_RCCP insists on a ready class, and a handle not marked down would be
    // bound again.
    s.state = CLS_RM_DOWN;
    s.recov_count = 0;
    k->handle_flags |= RH_RM_DOWN;
    for (rsm_rhcb_e *h : class_handles(k))
        h->h.rh_flags |= RH_RM_DOWN;
    cmd_send_pending_to_RCCP(k);
    cmd_send_pending_to_RCP(k);
}
