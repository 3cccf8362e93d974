// A manager's responses: dispatched by code, matched to their tracking block, target and
// resource, turned into client records, and counted off until the block's last answer.
// Every offset and count of a packet is checked against the packet before it is used;
// anything a conforming manager cannot send is that manager's protocol error (a positive
// result: the stream reader dumps the stream, logs it and closes the connection), never
// the daemon's end.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_trace.h"
#include "resmond_packet.h"
#include "rm_wire.h"

// Takes one response packet at a time, starting in diz_process_response, which picks the handler
// by code. The handler lets val_rccp_rcp_rsp find the tracking block, target and resource, checks
// the rest of the packet, builds client records, mostly through rm_record, and ends with
// complete_if_last. That last step counts the answer off and may free the block, so records must
// be built before it and the match not used after it. The bind and unbind handlers also keep each
// class's table from manager token to handle block. Handlers return 0 or a positive protocol
// error.
RSM_SOURCE("diz/mcdaemon/engine/resmond_response");

using namespace rsm_pkt;

namespace {

// Protocol errors of the engine beside the matching's 200-220.
constexpr int kGone = 201, kBadType = 202, kBadClass = 203, kBadTarget = 204, kTargetDone = 205,
              kClassNotLoaded = 206, kNoEntries = 207, kNoBindRequested = 208, kNoUnbindRequested = 209,
              kOtherHandle = 210, kSlotTaken = 211, kNoSlot = 212, kSlotMismatch = 213, kErrorAndHandles = 214,
              kBadUnbind = 215, kForeignHandle = 216, kAlreadyGone = 217, kEntryError = 218, kRedirectSubdivided = 219,
              kRedirectBad = 220, kOwnCommandGone = 221, kTokenTooBig = 222, kOutside = 223, kRedirected = 888,
              kNotOurBind = 999;

constexpr uint32_t kRedirectAnswer = 0x40014;
constexpr uint32_t kAttrsFailed = 0x40006;
constexpr int kAttrsFailedMessage = 122; // 2610-405
constexpr int kGetResourceAttrMessage = 48, kGetClassAttrMessage = 49; // 2610-215, 2610-216

// The response's view once matched.
struct Match {
    rsm_ctb *b = nullptr;
    rsm_ctb_target *t = nullptr;
    // Stays null for a class-level answer, so it may be used only when type is RM_TARGET_RCP.
    rsm_rhcl_entry *e = nullptr;
    rsrc_class_ctrl_t *k = nullptr;
    // The handle put into the client's record: the class's own for a class-level answer, the
    // resource's otherwise.
    const zt_resource_handle_t *object = nullptr;
    int type = 0;
    uint16_t flags = 0;
};

} // namespace

// Gives the code word of the command as it was sent, or 0 if the block has no such command. No
// dispatched response has code 0, so 0 matches nothing.
uint16_t rsp_sent_code(const rsm_ctb *b, uint32_t command)
{
    const rsm_xcb *x = b->trk_xcb;
    if (b->trk_kind == TRK_KIND_CLASS_MULTI) {
        // Every group of a multi-command carries one command of the same code.
        const uint8_t *rec = command == 0 ? mcmd_record(b, RSM_NONE) : nullptr;
        return rec != nullptr ? u16(rec, 4) : 0;
    }
    // The command records follow slot 0 of the chain: command 0 is slot 1 and needs at least 2
    // used slots. The record must have 8 bytes before its code at offset 4 is read.
    if (x == nullptr || x->kind != XCB_CMDLIST || command + 1u >= x->used || x->pieces[command + 1].len < 8)
        return 0;
    return u16(static_cast<const uint8_t *>(x->pieces[command + 1].addr), 4);
}

namespace {

// A target whose object the manager says another node serves. A local client's command of
// a globalized class goes there (its outstanding answers come from that node); a peer's
// is answered with the node's name for the origin to send it on; any other is answered
// 2610-426. A node the client's domain does not know is the manager's error.
int redirected(rsm_ctb *b, Match *m, uint64_t node_id)
{
    const int i = static_cast<int>(m->t - b->trk_targets);
    const bool globalized = b->trk_flags & TRK_GLOBALIZED;
    const bool domain = b->trk_flags & (TRK_SCOPE_SR | TRK_SCOPE_DM);
    const uint32_t node = globalized && domain ? cmdu_redirect_node(b, node_id) : RSM_NO_NODE;
    if (globalized && domain && b->trk_owner != nullptr && node == RSM_NO_NODE)
        return kRedirectBad;
    const bool class_level = m->type == RM_TARGET_RCCP;
    if (cmdu_can_redirect(b)) {
        if (!class_level && (m->e->flags & RHE_REDIRECTED))
            return kRedirected; // its other commands' answers come from there already
        // One client command of a class-level block, or a handle's first: the rest of
        // the block follows it; later in the stream the answers would be split.
        const bool whole = class_level ? b->trk_target_count == 1 : m->e->first_unanswered == 0;
        // If earlier commands were answered already, for example with first_unanswered at 2,
        // nothing is sent on, and this command gets the "cannot run here" answer below.
        if (whole) {
            if (class_level) {
                // Further packets of the manager for this block are now taken as kGone, so they
                // cannot mix with the answers from the other node.
                b->trk_flags &= ~TRK_AWAIT_RM;
                if (m->t->pending > 0)
                    m->t->pending -= 1;
                if (b->trk_pending > 0)
                    b->trk_pending -= 1;
                cmdu_redirect_command(b, node, nullptr, 0, 1);
            } else {
                // The flag makes val_rccp_rcp_rsp refuse ordinary answers for this handle from now
                // on. The pending counts stay, because the other node's answers will take them
                // off.
                m->e->flags |= RHE_REDIRECTED;
                cmdu_redirect_command(b, node, m->e->rhcb, 0, 1);
            }
            return kRedirected;
        }
    } else if (globalized && cmdu_from_peer(b)) {
        const auto *l = static_cast<const rsm_rhcl *>(b->trk_local_rhcl);
        const uint32_t entry = class_level ? 0 : static_cast<uint32_t>(m->e - l->entries);
        cmdu_peer_redirect_answer(b, i, m->object, node_id, entry);
        dizu_compl_rccp_rcp_rsp(m->type, b, m->t, m->e);
        return kRedirected;
    }
    if (b->trk_owner != nullptr) {
        rsm_ced *ced = cmdu_not_here_ced(b);
        const rsm_cmd_row &row = cmd_vgf_funcs[m->t->cmd_index % RSM_CMD_COUNT];
        if (row.error_rsp != nullptr) {
            unsigned char *r = row.error_rsp(b, i, 1, m->object, kRedirectAnswer, nullptr, ced, 1, 0);
            // Pending still includes this answer, so 1 means it is the target's last.
            const uint32_t last = !(b->trk_flags & TRK_FETCHING) && m->t->pending == 1 ? RSM_RSP_LAST : 0;
            put32(r, 12, last);
        }
        free(ced);
    }
    dizu_compl_rccp_rcp_rsp(m->type, b, m->t, m->e);
    return kRedirected;
}

// Finds what a response belongs to and fills m. An expected type of 0 accepts both class and
// resource targets. On 0 the handler goes on; on kRedirected the answer has been fully dealt with
// here and m must not be used, as its block may be gone.
int val_rccp_rcp_rsp(const uint8_t *p, uint32_t length, int expected, Match *m)
{
    if (length < sizeof(rm_response_head))
        return kOutside;
    rm_response_head h;
    memcpy(&h, p, sizeof h);
    const int type = h.target.type;
    if ((expected != 0 && type != expected) || (expected == 0 && type != RM_TARGET_RCCP && type != RM_TARGET_RCP))
        return kBadType;
    m->type = type;
    m->flags = h.head.flags;
    // The lookup is by index alone, without a sequence number. The waiting flag and the code that
    // was sent are what tell a late answer to an earlier block from one that belongs here.
    auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, h.command_id));
    // A block of another command under the same index answers nothing of this code.
    if (b == nullptr || !(b->trk_flags & TRK_AWAIT_RM) || rsp_sent_code(b, h.command) != h.head.code) {
        if (rsm_trc(TRC_CMDPROC))
            tr_record_data_1(RSM_TRACE_COMPONENT, 140, 1, p, 40);
        return kGone;
    }
    if (h.target.class_id != b->trk_class_id)
        return kBadClass;
    if (h.command >= b->trk_target_count)
        return kBadTarget;
    rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    if (k == nullptr)
        return kBadClass;
    m->b = b;
    m->k = k;
    m->t = &b->trk_targets[h.command];
    // dizrsp_start_monitor_match reads the redirect flag itself. A fetch child's packet is handled
    // like any other answer.
    const bool redirect = (h.head.flags & RM_RSP_REDIRECT) && !(b->trk_flags & TRK_FETCH_CHILD) &&
                          h.head.code != RM_CMD_START_MATCH_SET;
    if (type == RM_TARGET_RCCP) {
        if (m->t->flags & TGT_COMPLETE)
            return kTargetDone;
        m->object = &k->handle;
    } else {
        // A resource is named twice: by its place in the block's handle list and by the manager's
        // token in the class table. Both must lead to the same handle block.
        auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
        if (l == nullptr || h.target.handle_index >= l->count)
            return kNoSlot;
        m->e = &l->entries[h.target.handle_index];
        const std::vector<rsm_rhcb_e *> &rcp = cls_state(k->class_id).rcp;
        const rsm_rhcb_e *slot = h.target.rcp_token < rcp.size() ? rcp[h.target.rcp_token] : nullptr;
        if (slot == nullptr)
            return kNoSlot;
        if (slot->h.rh_rcp[0] != h.target.class_id || slot->h.rh_rcp[1] != h.target.rcp_token || &slot->h != m->e->rhcb)
            return kSlotMismatch;
        if (m->t->pending == 0 || m->e->first_unanswered > h.command)
            return kSlotMismatch; // this handle's answer for the command is already in
        if ((m->e->flags & RHE_REDIRECTED) && !redirect)
            return kSlotMismatch; // its answers come from the node it was sent to
        m->object = &m->e->rhcb->rh_handle;
    }
    if (!redirect)
        return 0;
    // A subdivided class cannot be redirected, and below, neither can an object to this very node;
    // either is the manager's error.
    if (k->props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED)
        return kRedirectSubdivided;
    const uint64_t node_id = rm_get_u64(h.node);
    if (node_id == node_ID)
        return kRedirectBad;
    return redirected(b, m, node_id);
}

// A part of the target's answer has reached the client (a packet refused as the
// manager's error is no answer).
void mark_seen(const Match &m)
{
    // The mark goes on the target for a class and on the list entry for a resource, since one
    // target can cover many resources. dizu_compl_rccp_rcp_rsp takes it off again.
    if (m.type == RM_TARGET_RCCP)
        m.t->flags |= TGT_SEEN;
    else if (m.e != nullptr)
        m.e->flags |= RHE_PARTIAL;
}

// The client record's common part by the manager's packet (error record at err, or none),
// its code word and identifier set; null when the packet's error record lies outside.
// `more`: the records of this packet still to come after this one (a peer's trailer marks
// only the last record of the last packet as the last for its entry).
uint8_t *rm_record(const Match &m, uint32_t fixed, const uint8_t *p, uint32_t length, uint32_t err, uint32_t code,
                   uint32_t more = 0)
{
    auto *r = static_cast<uint8_t *>(mcprsp_rm_common(m.b, fixed, more != 0 ? 1 : 0, p, length, err, RM_NONE, 0));
    if (r == nullptr)
        return nullptr;
    put32(r, 4, code);
    put32(r, 8, m.t->client_cmd_id);
    // Reads the pending count, so it must run before complete_if_last takes this answer off.
    put32(r, 12, rsp_is_last(m.b, *m.t, m.flags) ? RSM_RSP_LAST : 0);
    m.t->flags |= TGT_ANSWERED;
    mark_seen(m);
    return r;
}

uint32_t client_code(const Match &m) { return cmd_vgf_funcs[m.t->cmd_index % RSM_CMD_COUNT].code; }

// Does nothing for a packet that more will follow; the target then keeps its pending count. After
// the last packet, the block may be freed here.
void complete_if_last(const Match &m)
{
    if (m.flags & RM_RSP_LAST)
        dizu_compl_rccp_rcp_rsp(m.type, m.b, m.t, m.e);
}

// Matching's results as the client-command handlers take them.
int client_match(int r) { return r == kGone || r == kRedirected ? 0 : r; }

// ---- Binding.

int dizrsp_bind_rccp(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    if (length < sizeof(rm_response_head) + 8)
        return kOutside;
    rm_response_head h;
    memcpy(&h, p, sizeof h);
    // A class bind has no tracking block, so its answer must carry zero identifiers and be aimed
    // at the manager itself.
    if (h.command_id != 0 || h.command != 0 || h.target.type != RM_TARGET_RMCP)
        return kNotOurBind;
    const uint32_t n = h.word40;
    if (!fits(length, 48, n, sizeof(rm_rsp_class_entry)))
        return kOutside;
    if (n == 0)
        return kNoEntries;
    // Every class is checked before the first one changes state, so a packet that names another
    // manager's class binds none.
    for (uint32_t i = 0; i < n; ++i) {
        rm_rsp_class_entry e;
        memcpy(&e, p + 48 + sizeof e * i, sizeof e);
        const rsrc_class_ctrl_t *k = rsm_class(e.class_id);
        if (k == nullptr || k->rm != rm)
            return kClassNotLoaded;
    }
    for (uint32_t i = 0; i < n; ++i) {
        rm_rsp_class_entry e;
        memcpy(&e, p + 48 + sizeof e * i, sizeof e);
        if (e.error != RM_NONE)
            return kEntryError;
        rsrc_class_ctrl_t *k = rsm_class(e.class_id);
        rsm_class_state &s = cls_state(e.class_id);
        if (!(s.state & CLS_BIND_REQ))
            return kNoBindRequested;
        // The class must be marked bound before the commands that waited for the bind are sent.
        s.state = static_cast<uint16_t>((s.state & ~CLS_BIND_REQ) | CLS_BOUND);
        cmd_send_pending_to_RCCP(k);
    }
    return 0;
}

// Takes the manager's answer to resource binds. Each entry carries two tokens: the daemon's, which
// finds the handle block that asked, and the manager's, under which later answers will name the
// resource. An entry with an error ends the bind without a table slot.
int dizrsp_bind_rcp(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Match m;
    // The daemon made this command itself, so unlike a client command, a missing block is reported
    // as an error.
    if (const int r = val_rccp_rcp_rsp(p, length, RM_TARGET_RCCP, &m); r != 0)
        return r == kGone ? kOwnCommandGone : r == kRedirected ? 0 : r;
    const uint32_t n = u32(p, 40);
    if (!fits(length, 48, n, sizeof(rm_rsp_bind_rcp_entry)))
        return kOutside;
    if (n == 0)
        return kNoEntries;
    rsm_class_state &s = cls_state(m.k->class_id);
    var_inst_t *eval = nullptr;
    std::vector<zt_resource_handle_t> gone;
    for (uint32_t i = 0; i < n; ++i) {
        rm_rsp_bind_rcp_entry e;
        memcpy(&e, p + 48 + sizeof e * i, sizeof e);
        rsm_rhcb_e *rh = rsm_bind_token(e.daemon_token);
        if (rh == nullptr)
            return kOwnCommandGone; // no handle block of a bind in flight has that token
        if (memcmp(&rh->h.rh_handle, &e.handle, sizeof e.handle) != 0)
            return kOtherHandle;
        if (!(rh->h.rh_flags & RH_BIND_REQ))
            return kNoBindRequested;
        uint32_t err;
        if (!error_at(p, length, e.error, &err))
            return kOutside;
        // The manager chooses the token and the table grows to hold it, so this limit bounds the
        // size of the table.
        if (e.error == RM_NONE && e.rcp_token >= RSM_RCP_TOKEN_MAX)
            return kTokenTooBig;
        if (e.error == RM_NONE && e.rcp_token < s.rcp.size() && s.rcp[e.rcp_token] != nullptr)
            return kSlotTaken;
        if (e.error != RM_NONE && (rh->h.rh_flags & RH_NOT_EXIST))
            return kAlreadyGone;
        rh->h.rh_flags &= static_cast<uint16_t>(~RH_BIND_REQ);
        if (e.error != RM_NONE) {
            // The manager has no such resource: its commands get handle errors, its
            // registrations an event and the resource's end.
            if (!(rh->h.rh_flags & RH_UNDEFINED)) {
                rh->h.rh_flags |= RH_NOT_EXIST;
                if (auto *ri = static_cast<rsrc_inst_t *>(rh->h.rh_inst))
                    inst_mark_var_insts(ri, 0, 0, &eval);
                // The handles are only collected here; the events go out after the whole packet
                // has been handled.
                gone.push_back(rh->h.rh_handle);
            }
        } else {
            rh->h.rh_flags |= RH_BOUND;
            rh->h.rh_rcp[0] = m.k->class_id;
            rh->h.rh_rcp[1] = e.rcp_token;
            // Grows with 16 slots to spare, all null: token 40 in a table of 20 makes it 56 slots
            // long.
            if (e.rcp_token >= s.rcp.size())
                s.rcp.resize(e.rcp_token + 16u, nullptr);
            s.rcp[e.rcp_token] = rh;
            // The table slot holds a reference, which dizrsp_unbind_rcp gives back.
            rh->h.rh_refs += 1;
        }
        // Released after success and failure alike, as the bind is no longer in flight.
        rsm_release_bind_token(e.daemon_token);
    }
    // Runs once all entries are settled, so waiting commands see each resource as either bound or
    // missing.
    cmd_send_pending_to_RCP(m.k);
    // Match sets that hold a resource the manager does not have lose it.
    if (!gone.empty() && engine_events.sami_undefine_not != nullptr)
        engine_events.sami_undefine_not(gone.data(), static_cast<uint32_t>(gone.size()));
    if (!gone.empty() && engine_events.cmdu_undefine_not != nullptr)
        engine_events.cmdu_undefine_not(gone.data(), static_cast<uint32_t>(gone.size()));
    // The registrations marked in the loop are evaluated only after the match sets and commands
    // have been told of the missing resources.
    inst_evaluate(eval);
    complete_if_last(m);
    return 0;
}

// Undoes what dizrsp_bind_rcp set up. Each entry names a manager token, which must have a slot in
// the class table and an unbind asked for; then the flags, the reference and the slot go together,
// which frees the token for a new bind.
int dizrsp_unbind_rcp(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, RM_TARGET_RCCP, &m); r != 0)
        return r == kGone ? kOwnCommandGone : r == kRedirected ? 0 : r;
    const uint32_t n = u32(p, 40);
    if (!fits(length, 48, n, sizeof(rm_rsp_word_entry)))
        return kOutside;
    if (n == 0)
        return kNoEntries;
    rsm_class_state &s = cls_state(m.k->class_id);
    for (uint32_t i = 0; i < n; ++i) {
        rm_rsp_word_entry e;
        memcpy(&e, p + 48 + sizeof e * i, sizeof e);
        if (e.error != RM_NONE)
            return kEntryError;
        if (e.word >= s.rcp.size() || s.rcp[e.word] == nullptr)
            return kBadUnbind;
        rsm_rhcb_e *rh = s.rcp[e.word];
        if (!(rh->h.rh_flags & RH_UNBIND_REQ))
            return kNoUnbindRequested;
        rh->h.rh_flags &= static_cast<uint16_t>(~(RH_UNBIND_REQ | RH_BOUND));
        rh->h.rh_refs -= 1;
        s.rcp[e.word] = nullptr;
    }
    complete_if_last(m);
    return 0;
}

// ---- Responses to client commands.

const char *class_name(const rsrc_class_ctrl_t *k) { return k->name != nullptr ? k->name : ""; }

// Stores the string at `at` and its offset in the word at at_word. The caller must have sized the
// record for the string and its terminator.
void put_name(uint8_t *r, uint32_t at_word, uint32_t at, const char *name)
{
    put32(r, at_word, at);
    memcpy(r + at, name, strlen(name) + 1);
}

// An enumerate-shaped answer (0x4006, 0x4007, 0x4023): its error record (err, its id) or
// its n handles of the class, all inside the packet; 0, or the manager's protocol error.
int enum_answer(const uint8_t *p, uint32_t length, uint16_t class_id, uint32_t *err, uint32_t *id, uint32_t *n)
{
    if (length < sizeof(rm_rsp_enumerate))
        return kOutside;
    *err = u32(p, 40);
    *n = u32(p, 48);
    // The count must fit the packet before the loop below reads the handles. They start at 52 and
    // take 20 bytes each.
    if (!error_at(p, length, *err, id) || !fits(length, 52, *n, 20))
        return kOutside;
    if (*err != RM_NONE && *n > 0)
        return kErrorAndHandles;
    // The class is the low 13 bits of a handle's first word: 0x2005 & 0x1FFF gives class 5.
    for (uint32_t i = 0; i < *n; ++i)
        if ((u32(p, 52 + 20 * i) & 0x1FFF) != class_id)
            return kForeignHandle;
    return 0;
}

// Passes an enumerate answer either to the waiting parent, when the block is a fetch child, or to
// the client. For a fetch child, the release after the last packet also completes the parent's
// fetch.
int dizrsp_enum_rsrc(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, RM_TARGET_RCCP, &m); r != 0)
        return client_match(r);
    uint32_t err, id, n;
    if (const int r = enum_answer(p, length, m.k->class_id, &err, &id, &n); r != 0)
        return r;
    if (m.b->trk_flags & TRK_FETCH_CHILD) {
        // A fetch's answer: its handles go to the command that waits for them.
        std::vector<zt_resource_handle_t> handles(n);
        if (n > 0)
            memcpy(handles.data(), p + 52, 20 * n);
        mark_seen(m);
        cmd_enumerate_rsp(m.b, handles.data(), n, err != RM_NONE ? ENUM_ERROR : ENUM_OK, nullptr, nullptr);
    } else if (m.b->trk_owner != nullptr) {
        const char *name = class_name(m.k);
        // Without handles, the name still starts at 104, since the record keeps room for one
        // handle: 84 + 20. With 3 handles it starts at 84 + 60 = 144.
        const uint32_t name_at = n == 0 ? 104 : 84 + 20 * n;
        uint8_t *r = rm_record(m, round8(name_at + strlen(name) + 1), p, length, err, 0x9);
        if (r == nullptr)
            return kOutside;
        memcpy(r + 56, &m.k->handle, 20);
        put_name(r, 76, name_at, name);
        put32(r, 80, n);
        memcpy(r + 84, p + 52, 20 * n);
    }
    complete_if_last(m);
    return 0;
}

// Serves both define and undefine, which differ only in the client's code word. The packet must
// hold exactly one entry, whose handle is passed to the client as it came.
int dizrsp_define_undefine(const uint8_t *p, uint32_t length, uint32_t code)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, RM_TARGET_RCCP, &m); r != 0)
        return client_match(r);
    if (length < 48 + sizeof(rm_rsp_handle_entry))
        return kOutside;
    if (u32(p, 40) != 1)
        return kErrorAndHandles;
    // The entry starts at 48 and has its error offset at 24, hence 72.
    const uint32_t err = u32(p, 72);
    uint32_t id;
    if (!error_at(p, length, err, &id))
        return kOutside;
    if (m.b->trk_owner != nullptr) {
        const char *name = class_name(m.k);
        uint8_t *r = rm_record(m, round8(104 + strlen(name) + 1), p, length, err, code);
        if (r == nullptr)
            return kOutside;
        memcpy(r + 56, &m.k->handle, 20);
        put_name(r, 76, 104, name);
        memcpy(r + 80, p + 48, 20);
        put32(r, 100, 0);
    }
    complete_if_last(m);
    return 0;
}
int dizrsp_define_rsrc(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t n) { return dizrsp_define_undefine(p, n, 26); }
int dizrsp_undefine_rsrc(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t n) { return dizrsp_define_undefine(p, n, 27); }

int dizrsp_refresh_cfg(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, RM_TARGET_RCCP, &m); r != 0)
        return client_match(r);
    // This word lies inside the response head, whose length val_rccp_rcp_rsp has already checked.
    const uint32_t err = u32(p, 40);
    uint32_t id;
    if (!error_at(p, length, err, &id))
        return kOutside;
    if (m.b->trk_owner != nullptr) {
        const char *name = class_name(m.k);
        uint8_t *r = rm_record(m, round8(80 + strlen(name) + 1), p, length, err, 28);
        if (r == nullptr)
            return kOutside;
        memcpy(r + 56, &m.k->handle, 20);
        put_name(r, 76, 80, name);
    }
    complete_if_last(m);
    return 0;
}

// Online, offline and reset answer with the protocol-17 code words whatever the client sent.
int handle_answer(const uint8_t *p, uint32_t length, uint32_t code)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, RM_TARGET_RCP, &m); r != 0)
        return client_match(r);
    const uint32_t err = u32(p, 40);
    uint32_t id;
    if (!error_at(p, length, err, &id))
        return kOutside;
    if (m.b->trk_owner != nullptr) {
        uint8_t *r = rm_record(m, 80, p, length, err, code);
        if (r == nullptr)
            return kOutside;
        memcpy(r + 56, m.object, 20);
        put32(r, 76, 0);
    }
    complete_if_last(m);
    return 0;
}
int dizrsp_online(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t n) { return handle_answer(p, n, 0x80000035); }
int dizrsp_offline(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t n) { return handle_answer(p, n, 0x80000036); }
int dizrsp_reset(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t n) { return handle_answer(p, n, 0x80000028); }


// Turns the entries into one client record for all output values and the first error, and one more
// record for each further error. A packet with 3 errors and 2 values gives 3 records, the first
// carrying both values.
int dizrsp_invoke_action(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, 0, &m); r != 0)
        return client_match(r);
    if (length < sizeof(rm_rsp_values))
        return kOutside;
    const uint32_t n = u32(p, 48);
    uint32_t area, area_len;
    if (!fits(length, 56, n, sizeof(rm_rsp_action_entry)) || !value_area(p, length, 40, &area, &area_len))
        return kOutside;
    std::vector<uint32_t> errors;
    std::vector<rm_slot> values;
    for (uint32_t i = 0; i < n; ++i) {
        rm_rsp_action_entry e;
        memcpy(&e, p + 56 + sizeof e * i, sizeof e);
        uint32_t id;
        if (!error_at(p, length, e.error, &id))
            return kOutside;
        if (e.error != RM_NONE)
            errors.push_back(e.error);
        else
            values.push_back(e.output);
    }
    if (m.b->trk_owner != nullptr) {
        const rsm_lccb *c = static_cast<const rsm_lccb *>(m.b->trk_owner);
        const char *name = class_name(m.k);
        // Only a class-level action names the node, and not for a version 16 client, which gets 0
        // in that word.
        const char *node = m.b->trk_version == 16        ? nullptr
                           : m.type == RM_TARGET_RCCP ? (c->node_name != nullptr ? c->node_name : Unknown_Node_Name)
                                                      : nullptr;
        const size_t records = errors.size() > 1 ? errors.size() : 1;
        for (size_t j = 0; j < records; ++j) {
            const uint32_t nv = j == 0 ? static_cast<uint32_t>(values.size()) : 0;
            // The value slots come first, then the data, the class name and the node name. With 2
            // values and 10 data bytes, the data starts at 88 + 16 = 104 and the name at 120,
            // which is 114 rounded up.
            const uint32_t data_at = 88 + 8 * nv;
            const uint32_t data_len = j == 0 ? area_len : 0;
            const uint32_t name_at = round8(data_at + data_len);
            const uint32_t node_at = static_cast<uint32_t>(name_at + strlen(name) + 1);
            const uint32_t fixed = round8(node_at + (node != nullptr ? strlen(node) + 1 : 0));
            const uint32_t err = j < errors.size() ? errors[j] : RM_NONE;
            uint8_t *r = rm_record(m, fixed, p, length, err, client_code(m), static_cast<uint32_t>(records - 1 - j));
            if (r == nullptr)
                return kOutside;
            // rm_record judges by the packet and would mark every record as last, which would end
            // the command for the client too early.
            if (j + 1 < records)
                put32(r, 12, 0); // only the last record built may be the last
            memcpy(r + 56, m.object, 20);
            put_name(r, 76, name_at, name);
            if (m.b->trk_version == 16)
                put32(r, 80, 0);
            else if (node != nullptr)
                put_name(r, 80, node_at, node);
            else
                put32(r, 80, RSM_NONE);
            put32(r, 84, nv);
            if (nv > 0)
                memcpy(r + 88, values.data(), 8 * nv);
            if (data_len > 0) {
                memcpy(r + data_at, p + area, data_len);
                put32(r, 20, data_at);
                put32(r, 24, data_len);
            }
        }
    }
    complete_if_last(m);
    return 0;
}

// Bounds the manager's attribute identifier by the table for its level. An unknown one gives null,
// and the callers then use an empty name.
const rsm_pattr_def *pattr(const rsrc_class_ctrl_t *k, bool class_level, uint32_t id)
{
    if (class_level)
        return id < k->n_class_pattrs ? &k->class_pattrs[id] : nullptr;
    return id < k->n_pattrs ? &k->pattrs[id] : nullptr;
}

// Builds one record of the attributes that could be read. Failed ones are logged one by one, and
// the client is told only how many there were. Node identifiers are turned into names when the
// command asked for that.
int dizrsp_get_attr(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, 0, &m); r != 0)
        return client_match(r);
    if (length < sizeof(rm_rsp_values))
        return kOutside;
    const uint32_t n = u32(p, 48);
    uint32_t area, area_len;
    if (!fits(length, 56, n, sizeof(rm_rsp_attr_entry)) || !value_area(p, length, 40, &area, &area_len))
        return kOutside;
    const bool class_level = m.type == RM_TARGET_RCCP;
    struct Out {
        rm_rsp_attr_entry e;
        const char *name;
    };
    std::vector<Out> out;
    uint32_t failed = 0;
    void *nnl = nullptr;
    uint32_t nnl_len = 0;
    for (uint32_t i = 0; i < n; ++i) {
        rm_rsp_attr_entry e;
        memcpy(&e, p + 56 + sizeof e * i, sizeof e);
        uint32_t error;
        if (!error_at(p, length, e.error, &error))
            return kOutside;
        if (e.error != RM_NONE) {
            // An entry with this error is left out without being counted or logged.
            if (error == 0x10015)
                continue;
            ++failed;
            LOG_ERR(class_level ? kGetClassAttrMessage : kGetResourceAttrMessage, error, static_cast<int>(e.id),
                    class_name(m.k), rm->rm_name);
            continue;
        }
        const rsm_pattr_def *d = pattr(m.k, class_level, e.id);
        const char *name = d != nullptr && d->name != nullptr ? d->name : "";
        if (nnl == nullptr && (m.b->trk_flags & TRK_NODE_NAMES) && static_cast<int32_t>(e.id) == m.k->nodeids_id &&
            e.type == ZT_UINT64_ARRAY) {
            // NodeIDs into NodeNameList: the identifiers read from the value area.
            const uint32_t off = e.value.word[0], len = e.value.word[1];
            if (area == RM_NONE || off > area_len || len > area_len - off || len < 8 ||
                u32(p, area + off) > (len - 8) / 8)
                return kOutside;
            // Packet bytes may start at any address; the vector gives the array an aligned start
            // for the cast below.
            std::vector<uint8_t> copy(p + area + off, p + area + off + len);
            const rsm_lccb *c = static_cast<const rsm_lccb *>(m.b->trk_owner);
            const rsm_nnl_scope scope = {c != nullptr ? c->domain : nullptr, 0};
            nnl_len = xlate_node_ID_to_NNL(&scope, reinterpret_cast<const zt_array_t *>(copy.data()), &nnl);
            e.id = static_cast<uint32_t>(RSM_NODE_NAME_LIST_ID);
            e.type = ZT_CHAR_PTR_ARRAY;
            // The names go behind the manager's value area, at the next multiple of 8: an area of
            // 30 bytes puts them at offset 32. The original values are still copied, so the other
            // attributes' offsets stay right.
            e.value.word[0] = round8(area_len);
            e.value.word[1] = nnl_len;
            name = m.k->node_name_list.name != nullptr ? m.k->node_name_list.name : "NodeNameList";
        }
        out.push_back({e, name});
    }
    if (m.b->trk_owner != nullptr) {
        const char *cname = class_name(m.k);
        const uint32_t nr = static_cast<uint32_t>(out.size());
        // An empty list still keeps room for one 24-byte entry, which gives 112; 2 entries give 88
        // + 48 = 136. The sum is kept in 64 bits while the names are added.
        uint64_t at = nr == 0 ? 112 : 88 + 24ull * nr;
        const uint32_t cname_at = static_cast<uint32_t>(at);
        at += strlen(cname) + 1;
        std::vector<uint32_t> names;
        for (const Out &o : out) {
            names.push_back(static_cast<uint32_t>(at));
            at += strlen(o.name) + 1;
        }
        const uint32_t data_at = round8(at);
        const uint32_t data_len = nnl != nullptr ? round8(area_len) + nnl_len : area_len;
        const uint32_t fixed = round8(uint64_t{data_at} + data_len);
        // All failed attributes share this one message, with their number as its insert.
        rsm_ced *ced = failed > 0 ? mcp_make_ced(m.b->trk_msg_locale, kAttrsFailedMessage, "i", failed) : nullptr;
        // For a peer: the handle-list entry a resource target answers, and whether this
        // packet is the manager's last for it.
        const uint32_t entry = m.type == RM_TARGET_RCP ? u16(p, 26) : 0;
        auto *r = static_cast<uint8_t *>(mcprsp_d_common(m.b, client_code(m), m.t->client_cmd_id, 1, fixed,
                                                         failed > 0 ? kAttrsFailed : 0, nullptr, ced,
                                                         (m.flags & RM_RSP_LAST) ? 1 : 0, entry));
        free(ced);
        // Clears what the fields below do not write, such as the gaps left by rounding and the
        // unused entry of an empty list.
        memset(r + 56, 0, fixed - 56);
        put32(r, 12, rsp_is_last(m.b, *m.t, m.flags) ? RSM_RSP_LAST : 0);
        m.t->flags |= TGT_ANSWERED;
        mark_seen(m);
        memcpy(r + 56, m.object, 20);
        put_name(r, 76, cname_at, cname);
        put32(r, 80, 0);
        put32(r, 84, nr);
        for (uint32_t i = 0; i < nr; ++i) {
            uint8_t *o = r + 88 + 24 * i;
            put32(r, 88 + 24 * i, names[i]);
            memcpy(r + names[i], out[i].name, strlen(out[i].name) + 1);
            put32(o, 4, out[i].e.id);
            put32(o, 8, out[i].e.type);
            put32(o, 12, 0);
            memcpy(o + 16, &out[i].e.value, 8);
        }
        memcpy(r + cname_at, cname, strlen(cname) + 1);
        if (data_len > 0) {
            if (area_len > 0)
                memcpy(r + data_at, p + area, area_len);
            if (nnl != nullptr)
                memcpy(r + data_at + round8(area_len), nnl, nnl_len);
            put32(r, 20, data_at);
            put32(r, 24, data_len);
        }
    }
    free(nnl);
    complete_if_last(m);
    return 0;
}

// Reports only the attributes that could not be set. The packet is read first and the failures
// kept, then the record is sized in one pass and filled in a second, with all offsets counted from
// the start of the record.
int dizrsp_set_attr(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, 0, &m); r != 0)
        return client_match(r);
    const uint32_t n = u32(p, 40);
    if (!fits(length, 48, n, sizeof(rm_rsp_word_entry)))
        return kOutside;
    struct Failed {
        const char *name;
        rsm_rm_error error;
    };
    std::vector<Failed> failed;
    const bool class_level = m.type == RM_TARGET_RCCP;
    for (uint32_t i = 0; i < n; ++i) {
        rm_rsp_word_entry e;
        memcpy(&e, p + 48 + sizeof e * i, sizeof e);
        uint32_t error;
        if (!error_at(p, length, e.error, &error))
            return kOutside;
        // An error record whose identifier is 0 counts as success.
        if (e.error == RM_NONE || error == 0)
            continue;
        Failed f;
        // The manager's message in the client's locale, with its inserts.
        if (!mcprsp_read_rm_error(m.b, p, length, e.error, &f.error))
            return kOutside;
        const rsm_pattr_def *d = pattr(m.k, class_level, e.word);
        f.name = d != nullptr && d->name != nullptr ? d->name : "";
        failed.push_back(std::move(f));
    }
    if (m.b->trk_owner != nullptr) {
        // Entries, then every entry's inserts (16 bytes each), then the strings: the class
        // name, then per failed attribute its name, failure identifier, text and string
        // inserts. A string insert beyond an entry's first 4096 has no text.
        constexpr uint32_t kStringInserts = 4096;
        const char *cname = class_name(m.k);
        const uint32_t slots = failed.empty() ? 1 : static_cast<uint32_t>(failed.size());
        // Entries take 24 bytes each, with one kept even if nothing failed. For 2 failures the
        // inserts start at 88 + 48 = 136.
        uint64_t at = 88 + 24ull * slots;
        std::vector<uint32_t> inserts_at;
        for (const Failed &f : failed) {
            inserts_at.push_back(static_cast<uint32_t>(at));
            at += 16ull * f.error.nargs;
        }
        const uint32_t cname_at = static_cast<uint32_t>(at);
        at += strlen(cname) + 1;
        for (const Failed &f : failed) {
            at += strlen(f.name) + 1 + f.error.text.size() + 1;
            if (f.error.ffdc != nullptr)
                at += strlen(f.error.ffdc) + 1;
            // This sizing must add exactly the strings that the second pass writes, under the same
            // conditions. If the two drift apart, put_string writes past the record.
            for (uint32_t a = 0; a < f.error.nargs && a < kStringInserts; ++a)
                if (u32(f.error.args, 12 * a) == CU_ERROR_ARG_CHAR_STR)
                    at += strlen(reinterpret_cast<const char *>(p + u32(f.error.args, 12 * a + 4))) + 1;
        }
        // Leaves room for rounding up to 8, so that the size still fits in 32 bits.
        if (at > UINT32_MAX - 8)
            return kOutside;
        uint8_t *r = rm_record(m, round8(at), p, length, RM_NONE, client_code(m));
        if (r == nullptr)
            return kOutside;
        memcpy(r + 56, m.object, 20);
        put_name(r, 76, cname_at, cname);
        put32(r, 80, 0);
        put32(r, 84, static_cast<uint32_t>(failed.size()));
        // The kept but unused entry starts at 88 and has its name offset at 20, hence 108.
        // RSM_NONE shows that there is no name.
        if (failed.empty())
            put32(r, 108, RSM_NONE);
        uint32_t s = cname_at + static_cast<uint32_t>(strlen(cname)) + 1;
        // Appends a string at s, moves s behind its terminator and returns where the string
        // starts. s begins right behind the class name.
        auto put_string = [&](const char *text) {
            const uint32_t o = s;
            memcpy(r + s, text, strlen(text) + 1);
            s += static_cast<uint32_t>(strlen(text)) + 1;
            return o;
        };
        for (size_t i = 0; i < failed.size(); ++i) {
            const Failed &f = failed[i];
            const uint32_t o = static_cast<uint32_t>(88 + 24 * i);
            put32(r, o, static_cast<uint32_t>(f.error.error));
            put32(r, o + 20, put_string(f.name));
            put32(r, o + 4, f.error.ffdc != nullptr ? put_string(f.error.ffdc) : RSM_NONE);
            put32(r, o + 8, put_string(f.error.text.c_str()));
            put32(r, o + 12, f.error.nargs > 0 ? inserts_at[i] : RSM_NONE);
            put32(r, o + 16, f.error.nargs);
            for (uint32_t a = 0; a < f.error.nargs; ++a) {
                // An insert grows from 12 bytes in the packet to 16 in the record, because its
                // value moves from offset 4 to offset 8.
                const uint8_t *in = f.error.args + 12 * a;
                uint8_t *slot = r + inserts_at[i] + 16 * a;
                const uint32_t type = u32(in, 0);
                put32(slot, 0, type);
                if (type == CU_ERROR_ARG_CHAR_STR)
                    put32(slot, 8,
                          a < kStringInserts ? put_string(reinterpret_cast<const char *>(p + u32(in, 4))) : RSM_NONE);
                else if (type <= CU_ERROR_ARG_DOUBLE || type == CU_ERROR_ARG_VOID_PTR)
                    memcpy(slot + 8, in + 4,
                           type == CU_ERROR_ARG_LONG_LONG || type == CU_ERROR_ARG_DOUBLE ? 8 : 4);
            }
        }
    }
    complete_if_last(m);
    return 0;
}

// The answers to a validation child's handles belong to the client command it was made
// for: one record per entry, the last of them the command's last once its other children
// have answered too.
int dizrsp_validate_hndls(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, RM_TARGET_RCCP, &m); r != 0)
        return client_match(r);
    const uint32_t n = u32(p, 40);
    if (!fits(length, 48, n, sizeof(rm_rsp_handle_entry)))
        return kOutside;
    // All error offsets are checked before any count is taken off or record built.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id;
        if (!error_at(p, length, u32(p, 48 + 32 * i + 24), &id))
            return kOutside;
    }
    const bool own = !(m.b->trk_flags & TRK_INTERNAL);
    rsm_ctb *o = own ? m.b : cmd_originator(m.b);
    rsm_ctb_target &t = o->trk_targets[0];
    const bool last_packet = m.flags & RM_RSP_LAST;
    bool last = false;
    if (last_packet && !own) {
        // Only a child's last packet counts, and it is taken off the parent. With 2 children, the
        // first takes the count from 2 to 1 and is not last; the second takes it to 0 and is.
        if (t.pending > 0)
            t.pending -= 1;
        if (o->trk_pending > 0)
            o->trk_pending -= 1;
        last = o->trk_pending == 0;
    } else if (own) {
        last = rsp_is_last(m.b, *m.t, m.flags);
    }
    if (o->trk_owner != nullptr) {
        for (uint32_t i = 0; i < n; ++i) {
            auto *r = static_cast<uint8_t *>(
                mcprsp_rm_common(o, 80, i + 1 < n ? 1 : 0, p, length, u32(p, 48 + 32 * i + 24), RM_NONE, 0));
            if (r == nullptr)
                return kOutside;
            put32(r, 4, 0x19);
            put32(r, 8, t.client_cmd_id);
            put32(r, 12, last && i + 1 == n ? RSM_RSP_LAST : 0);
            memcpy(r + 56, p + 48 + 32 * i, 20);
            put32(r, 76, 0);
            t.flags |= TGT_ANSWERED;
        }
    }
    mark_seen(m);
    // The parent is finished when its last child is. The child is released after it, and as it is
    // no fetch child, cmd_release_internal does not look for the parent again.
    if (last && !own)
        free_ctb_check(o);
    complete_if_last(m);
    return 0;
}

// The failure identifier of an error record inside the packet, or null.
const char *ffdc_of(const uint8_t *p, uint32_t length, uint32_t err)
{
    // The error record itself must have been checked by the caller. The string is accepted only
    // with its terminator inside the packet, and the result points into the packet, so it lasts no
    // longer than that.
    if (err == RM_NONE)
        return nullptr;
    const uint32_t at = u32(p, err + offsetof(rm_error_record, ffdc));
    if (at == RM_NONE || at >= length || memchr(p + at, 0, length - at) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(p + at);
}

// The first contents of a match set (or, after a replace or the manager's return, its
// full contents), or the reason it could not start. A redirect names the node that serves
// the class; the match-set area moves the match set there.
int dizrsp_start_monitor_match(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, RM_TARGET_RCCP, &m); r != 0)
        return r == kGone ? 0 : r;
    rm_response_head h;
    memcpy(&h, p, sizeof h);
    uint32_t n = 0, id = 0, err = RM_NONE;
    int error = 0;
    uint64_t node = 0;
    if (h.head.flags & RM_RSP_REDIRECT) {
        error = 4;
        node = rm_get_u64(h.node);
    } else {
        if (const int r = enum_answer(p, length, m.k->class_id, &err, &id, &n); r != 0)
            return r;
        // Error 4 is given in two cases: with a redirect, where node is set, and for error record
        // 0x20002, where node stays 0.
        error = err == RM_NONE ? 0 : id == 0x20002 ? 4 : 2;
    }
    std::vector<zt_resource_handle_t> handles(n);
    if (n > 0)
        memcpy(handles.data(), p + 52, 20 * n);
    const int kind = (m.b->trk_flags & TRK_SAMI_IMMED) ? 4 : 1;
    mark_seen(m);
    // The match set is named by the index and sequence number kept in the block as its origin. The
    // handles live only until this call returns.
    if (engine_events.sami_match_rsp != nullptr)
        engine_events.sami_match_rsp(m.b->trk_orig_index, m.b->trk_orig_seq, handles.data(), n, kind, error,
                                     ffdc_of(p, length, err), node);
    complete_if_last(m);
    return 0;
}

int dizrsp_stop_monitor_match(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Match m;
    if (const int r = val_rccp_rcp_rsp(p, length, RM_TARGET_RCCP, &m); r != 0)
        return r == kGone ? 0 : r;
    uint32_t id;
    if (!error_at(p, length, u32(p, 40), &id))
        return kOutside;
    // Identifier 0x1000A is accepted as well as success; any other error is the manager's protocol
    // error.
    if (id != 0 && id != 0x1000A)
        return kEntryError;
    mark_seen(m);
    complete_if_last(m);
    return 0;
}

using Handler = int (*)(rsrc_mgr_ctrl_t *, const uint8_t *, uint32_t);
// The code is kept beside the handler so that the dispatcher can compare all of it, not only the
// bits that chose the row.
struct Row {
    uint16_t code;
    Handler handler;
};
// Indexed by the code's low 12 bits; row 0 holds no command.
const Row rsp_proc_funcs[37] = {
    {0xFFFF, nullptr},
    {0x4001, dizrsp_validate_hndls},
    {0x4002, dizrsp_bind_rccp},
    {0x4003, nullptr},
    {0x4004, nullptr},
    {0x4005, nullptr},
    {0x4006, dizrsp_enum_rsrc},
    {0x4007, dizrsp_enum_rsrc},
    {0x4008, nullptr},
    {0x4009, nullptr},
    {0x400A, nullptr},
    {0x400B, dizrsp_bind_rcp},
    {0x400C, dizrsp_unbind_rcp},
    {0x400D, dizrsp_define_rsrc},
    {0x400E, dizrsp_undefine_rsrc},
    {0x400F, dizrsp_refresh_cfg},
    {0x4010, nullptr},
    {0x4011, dizrsp_invoke_action},
    {0x4012, nullptr},
    {0x4013, dizrsp_get_attr},
    {0x4014, dizrsp_set_attr},
    {0x4015, dizrsp_online},
    {0x4016, dizrsp_offline},
    {0x4017, dizrsp_reset},
    {0x4018, nullptr},
    {0x4019, nullptr},
    {0x401A, nullptr},
    {0x401B, nullptr},
    {0x401C, nullptr},
    {0x401D, nullptr},
    {0x401E, dizrsp_enable_pattr_not},
    {0x401F, dizrsp_disable_pattr_not},
    {0x4020, dizrsp_start_monitor},
    {0x4021, dizrsp_stop_monitor},
    {0x4022, nullptr},
    {0x4023, dizrsp_start_monitor_match},
    {0x4024, dizrsp_stop_monitor_match},
};

} // namespace

// Tells whether a record ends its target's answers for the client. It must be asked before the
// answer is counted off, when 1 pending means this one. During a fetch it is false, and
// cmd_fetch_handles_complete closes the target later.
bool rsp_is_last(const rsm_ctb *b, const rsm_ctb_target &t, uint16_t packet_flags)
{
    return (packet_flags & RM_RSP_LAST) && !(b->trk_flags & TRK_FETCHING) && t.pending == 1;
}

// Counts off one finished answer in the target and in the block. At 0 the block stops waiting for
// the manager and is released, so b, t and e may be gone on return.
void dizu_compl_rccp_rcp_rsp(int type, rsm_ctb *b, rsm_ctb_target *t, rsm_rhcl_entry *e)
{
    if (t->pending > 0)
        t->pending -= 1;
    if (type == RM_TARGET_RCP && e != nullptr) {
        // A resource's answers are counted per handle: after the answer to command 0 this is 1,
        // and another answer to command 0 is refused.
        e->first_unanswered += 1;
        e->flags &= static_cast<uint16_t>(~RHE_PARTIAL);
    } else {
        // A class-level target is done after one last packet; val_rccp_rcp_rsp refuses any further
        // one with kTargetDone.
        t->flags = static_cast<uint16_t>((t->flags & ~TGT_SEEN) | TGT_COMPLETE);
    }
    if (b->trk_pending > 0)
        b->trk_pending -= 1;
    if (b->trk_pending == 0) {
        b->trk_flags &= ~TRK_AWAIT_RM;
        cmd_release_internal(b);
    }
}

// Entry point for a manager's response; its result is the handler's, or 200 for a code that has
// none. The caller must pass at least the 6 bytes up to the end of the code, as the length is
// checked only in the handlers.
int diz_process_response(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    uint16_t code;
    memcpy(&code, p + 4, 2);
    if (!(code & RM_CODE_COMMAND))
        return 200;
    const uint32_t index = rm_code_index(code);
    if (rsm_trc(TRC_CMDPROC))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "cmdproc: response 0x%x of %s\n", code, rm->rm_name);
    // A code without a row or handler cannot come from a conforming manager.
    if (index > 36 || rsp_proc_funcs[index].code != code || rsp_proc_funcs[index].handler == nullptr)
        return 200;
    // Code 0x4013, for example, reaches row 19, which holds dizrsp_get_attr.
    return rsp_proc_funcs[index].handler(rm, p, length);
}
