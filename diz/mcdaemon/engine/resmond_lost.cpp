// What the engine answers when things go wrong under a command: the manager is not there
// or ended with the command outstanding, access is denied, a handle names no resource.
// Every outstanding client command gets exactly one such answer per handle, the last of
// a command marked last, and the block goes when nothing is pending any more.
#include <stdlib.h>
#include <string.h>

#include "resmond_engine.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_nodes.h"
#include "rm_wire.h"

// Answers come by two routes: blocks with a client go target by target through cmdu_answer_target,
// while daemon-made blocks report to the fetch, validation or match set that started them and are
// then released. Three counts steer both: pending on the target, trk_pending on the block, and
// first_unanswered on each handle entry. A count is lowered before its answer is built, since
// reaching zero is what marks that answer as last. Error data is built once per call, shared by
// the answers and freed by the function that made it.
RSM_SOURCE("diz/mcdaemon/engine/resmond_lost");

namespace {

constexpr uint32_t kNotAvailable = 0x4000A, kTerminated = 0x4000B, kNoResponse = 0x4000C, kDenied = 0x40010,
                   kNotDefined = 0x40001, kNoResources = 0x40008;
// Set 3's messages: local scope, then the on-node form of a domain session.
constexpr int kMsgNotAvailable[2] = {132, 152}; // 2610-415, 2610-422
constexpr int kMsgTerminated[2] = {133, 153};   // 2610-416, 2610-423
constexpr int kMsgNoResponse[2] = {134, 154};   // 2610-417, 2610-424
constexpr int kMsgDenied = 135;                 // 2610-418
constexpr int kMsgNotDefined = 117;             // 2610-400
constexpr int kMsgNoResources = 124;            // 2610-407

bool in_domain(const rsm_ctb *b) { return b->trk_flags & (TRK_SCOPE_SR | TRK_SCOPE_DM); }

const char *node_name(const rsm_ctb *b)
{
    const auto *c = static_cast<const rsm_lccb *>(b->trk_owner);
    return c != nullptr && c->node_name != nullptr ? c->node_name : Unknown_Node_Name;
}

// With no control block at hand, as when cmdu_no_manager_rsp passes null, the name comes from the
// block's class instead.
const char *manager_name(const rsm_ctb *b, const rsrc_mgr_ctrl_t *rm)
{
    if (rm != nullptr && rm->rm_name != nullptr)
        return rm->rm_name;
    return class_manager_name(rsm_class(b->trk_class_id));
}

// The manager-gone error data of the block's scope.
struct Gone {
    // Indexed 0 not available, 1 terminated, 2 no response; the errors tables in cmdu_rm_gone_rsp
    // must keep the same order. Entries are built on first use, with the names and locale of the
    // block given then, so one Gone serves one block.
    rsm_ced *ced[3] = {};
    rsm_ced *get(const rsm_ctb *b, const rsrc_mgr_ctrl_t *rm, int which)
    {
        static const int *const msgs[3] = {kMsgNotAvailable, kMsgTerminated, kMsgNoResponse};
        if (ced[which] == nullptr) {
            const int d = in_domain(b) ? 1 : 0;
            ced[which] = d ? mcp_make_ced(b->trk_msg_locale, msgs[which][1], "ss", manager_name(b, rm), node_name(b))
                           : mcp_make_ced(b->trk_msg_locale, msgs[which][0], "s", manager_name(b, rm));
        }
        return ced[which];
    }
    ~Gone()
    {
        for (rsm_ced *c : ced)
            free(c);
    }
};

void answer(rsm_ctb *b, int i, const zt_resource_handle_t *h, uint32_t error, const rsm_ced *ced, bool last,
            uint32_t more_flags = 0)
{
    cmdu_answer_target(b, i, h, error, nullptr, ced, (last ? RSM_RSP_LAST : 0) | more_flags);
}

// Must run before the answer, because callers test t.pending for zero to set the last flag. Both
// counts stop at zero, so an extra call cannot wrap them.
void one_less(rsm_ctb *b, rsm_ctb_target &t)
{
    if (t.pending > 0)
        t.pending -= 1;
    if (b->trk_pending > 0)
        b->trk_pending -= 1;
}

bool fetching(const rsm_ctb *b) { return b->trk_flags & TRK_FETCHING; }

// The code of the block's first record.
uint16_t first_code(const rsm_ctb *b)
{
    // The code is the two bytes at offset 4 of piece 1; a shorter record than 8 bytes, or no such
    // piece, gives 0.
    const rsm_xcb *x = b->trk_xcb;
    // A multi-command's pieces are whole groups: nothing waits on it but its release.
    if (b->trk_kind == TRK_KIND_CLASS_MULTI || x == nullptr || x->used < 2 || x->pieces[1].len < 8)
        return 0;
    uint16_t code;
    memcpy(&code, static_cast<const uint8_t *>(x->pieces[1].addr) + 4, 2);
    return code;
}

} // namespace

void cmdu_answer_target(rsm_ctb *b, int i, const zt_resource_handle_t *h, uint32_t error, const char *ffdc,
                        const rsm_ced *ced, uint32_t flags)
{
    // Without an owner there is nobody to answer: nothing is built and TGT_ANSWERED stays clear,
    // but callers have already lowered the counts.
    if (b->trk_owner == nullptr)
        return;
    rsm_ctb_target &t = b->trk_targets[i];
    const rsm_cmd_row &row = cmd_vgf_funcs[t.cmd_index % RSM_CMD_COUNT];
    unsigned char *r;
    if (row.error_rsp != nullptr) {
        r = row.error_rsp(b, i, 1, h, error, ffdc, ced, 1, 0);
    } else {
        r = static_cast<unsigned char *>(
            mcprsp_d_common(b, row.code, t.client_cmd_id, 1, row.fixed, error, ffdc, ced, 1, 0));
        memset(r + 56, 0, row.fixed - 56);
    }
    // Written after either builder has returned, so these flags replace whatever it left at offset
    // 12.
    memcpy(r + 12, &flags, 4);
    t.flags |= TGT_ANSWERED;
}

void cmdu_rm_gone_rsp(rsm_ctb *b, rsrc_mgr_ctrl_t *rm, int sent)
{
    Gone g;
    if (b->trk_flags & TRK_CLASS_TARGET) {
        for (int i = 0; i < b->trk_target_count; ++i) {
            rsm_ctb_target &t = b->trk_targets[i];
            if (t.flags & TGT_COMPLETE)
                continue;
            // Unsent gives not available. Once sent, a target already marked TGT_SEEN was cut off
            // midway and gets terminated; an unmarked one gets no response.
            const int which = !sent ? 0 : (t.flags & TGT_SEEN) ? 1 : 2;
            static const uint32_t errors[3] = {kNotAvailable, kTerminated, kNoResponse};
            t.flags = static_cast<uint16_t>((t.flags & ~TGT_SEEN) | TGT_COMPLETE);
            one_less(b, t);
            answer(b, i, nullptr, errors[which], g.get(b, rm, which), t.pending == 0);
        }
    } else {
        auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
        if (l == nullptr)
            LOG_ASSERT(b->trk_index, 0, "manager gone for a resource command without a handle list");
        // next_to_process splits the list into handles sent and handles still waiting. With count
        // 5 and next_to_process 3, a sent block answers entries 0 to 2 and an unsent one answers 3
        // and 4.
        const uint32_t from = sent ? 0 : l->next_to_process, to = sent ? l->next_to_process : l->count;
        // Moves the mark past the waiting handles so they are not taken up again after being
        // answered here.
        if (!sent)
            l->next_to_process = l->count;
        for (uint32_t n = from; n < to; ++n) {
            rsm_rhcl_entry &e = l->entries[n];
            if (e.flags & (RHE_DONE | RHE_REDIRECTED))
                continue;
            for (int i = e.first_unanswered; i < b->trk_target_count; ++i) {
                rsm_ctb_target &t = b->trk_targets[i];
                // Only the first unanswered target can have been partly answered. With three
                // targets, first_unanswered 1 and RHE_PARTIAL set, target 1 gets terminated and
                // target 2 gets no response.
                const int which = !sent ? 0 : (i == e.first_unanswered && (e.flags & RHE_PARTIAL)) ? 1 : 2;
                static const uint32_t errors[3] = {kNotAvailable, kTerminated, kNoResponse};
                one_less(b, t);
                // While a fetch is running more handles may follow, so a zero count does not yet
                // mean the last answer.
                answer(b, i, &e.rhcb->rh_handle, errors[which], g.get(b, rm, which), t.pending == 0 && !fetching(b));
            }
            e.flags = static_cast<uint16_t>((e.flags & ~RHE_PARTIAL) | RHE_DONE);
            e.first_unanswered = b->trk_target_count;
        }
    }
    b->trk_flags &= ~(TRK_WRITING | TRK_AWAIT_RM);
    // Comes last because the block may go here; the destructor of g runs afterwards but touches
    // only its own error data.
    free_ctb_check(b);
}

// A match set's start that its manager will not answer (1: the manager is gone, 3: access
// denied): the match-set area hears it as the start's answer.
static void match_set_failed(rsm_ctb *b, int error)
{
    if (engine_events.sami_match_rsp != nullptr)
        engine_events.sami_match_rsp(b->trk_orig_index, b->trk_orig_seq, nullptr, 0,
                                     (b->trk_flags & TRK_SAMI_IMMED) ? 4 : 1, error, nullptr, 0);
}

// A daemon-made block that will get no answer from its manager: its fetch or validation
// is told, then it goes when nothing holds it.
static void internal_unanswered(rsm_ctb *b)
{
    // Flags and counts are cleared first, so that nothing still marked outstanding holds the block
    // when it is released.
    b->trk_flags &= ~(TRK_WRITING | TRK_AWAIT_RM);
    b->trk_pending = 0;
    for (int i = 0; i < b->trk_target_count; ++i)
        b->trk_targets[i].pending = 0;
    cmd_release_internal(b);
}

void cmdu_rm_gone_irsp(rsm_ctb *b, rsrc_mgr_ctrl_t *rm, int sent)
{
    const uint16_t code = first_code(b);
    if (code == RM_CMD_VALIDATE) {
        // An internal validation reports in the locale and scope of the command it was made for,
        // so the error data is built from the originator; otherwise the block itself supplies
        // them.
        const rsm_ctb *o = (b->trk_flags & TRK_INTERNAL) ? cmd_originator(b) : b;
        Gone g;
        cmd_valrh_fail(b, sent ? kNoResponse : kNotAvailable, g.get(o, rm, sent ? 2 : 0));
    } else if (code == RM_CMD_ENUMERATE || code == RM_CMD_ENUMERATE_SELECT) {
        if (b->trk_flags & TRK_FETCH_CHILD)
            cmd_enumerate_rsp(b, nullptr, 0, ENUM_RM_GONE, nullptr, nullptr);
    } else if (code == RM_CMD_START_MATCH_SET) {
        match_set_failed(b, 1);
    }
    // Has to precede internal_unanswered, as the entries are read from the block's own request.
    // The count is at offset 8, and each entry is copied out rather than read in place.
    if (code == RM_CMD_BIND_RCP) {
        // The resources of the bind are unbound with the manager; their tokens go.
        const auto *r = static_cast<const uint8_t *>(b->trk_xcb->pieces[1].addr);
        uint32_t n;
        memcpy(&n, r + 8, 4);
        for (uint32_t i = 0; i < n; ++i) {
            rm_bind_rcp_entry e;
            memcpy(&e, r + RM_CMD_BIND_RCP_AT + sizeof e * i, sizeof e);
            // A token that no longer finds a resource is still released; only the clearing of
            // RH_BIND_REQ is skipped.
            if (rsm_rhcb_e *rh = rsm_bind_token(e.daemon_token))
                rh->h.rh_flags &= static_cast<uint16_t>(~RH_BIND_REQ);
            rsm_release_bind_token(e.daemon_token);
        }
    }
    internal_unanswered(b);
}

void cmdu_no_manager_rsp(rsm_ctb *b)
{
    // Passing sent as 0 makes every answer not available, since no manager ever saw the command.
    if (b->trk_flags & (TRK_INTERNAL | TRK_VALRH_CHILD))
        cmdu_rm_gone_irsp(b, nullptr, 0);
    else
        cmdu_rm_gone_rsp(b, nullptr, 0);
}

void cmdu_no_access_rsp(rsm_ctb *b)
{
    rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kMsgDenied, "");
    // Works by target alone and names no handle; targets already complete keep their earlier
    // answer and their counts.
    for (int i = 0; i < b->trk_target_count; ++i) {
        rsm_ctb_target &t = b->trk_targets[i];
        if (t.flags & TGT_COMPLETE)
            continue;
        t.flags |= TGT_COMPLETE;
        one_less(b, t);
        answer(b, i, nullptr, kDenied, ced, t.pending == 0);
    }
    free(ced);
    free_ctb_check(b);
}

void cmdu_no_access_irsp(rsm_ctb *b)
{
    const uint16_t code = first_code(b);
    if (code == RM_CMD_VALIDATE) {
        const rsm_ctb *o = (b->trk_flags & TRK_INTERNAL) ? cmd_originator(b) : b;
        rsm_ced *ced = mcp_make_ced(o->trk_msg_locale, kMsgDenied, "");
        cmd_valrh_fail(b, kDenied, ced);
        free(ced);
    } else if ((code == RM_CMD_ENUMERATE || code == RM_CMD_ENUMERATE_SELECT) && (b->trk_flags & TRK_FETCH_CHILD)) {
        cmd_enumerate_rsp(b, nullptr, 0, ENUM_DENIED, nullptr, nullptr);
    } else if (code == RM_CMD_START_MATCH_SET) {
        match_set_failed(b, 3);
    }
    internal_unanswered(b);
}

// Needs a handle list, and leaves the block's release to the caller. It covers entries from
// next_to_process on without moving that mark.
void cmdu_return_rh_errors(rsm_ctb *b)
{
    auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
    rsm_ced *denied = nullptr, *undefined = nullptr, *none = nullptr;
    for (uint32_t n = l->next_to_process; n < l->count; ++n) {
        rsm_rhcl_entry &e = l->entries[n];
        if (!(e.flags & (RHE_DENIED | RHE_INVALID)))
            continue;
        for (int i = e.first_unanswered; i < b->trk_target_count; ++i) {
            rsm_ctb_target &t = b->trk_targets[i];
            one_less(b, t);
            const bool last = t.pending == 0 && !fetching(b);
            const uint32_t code = cmd_vgf_funcs[t.cmd_index % RSM_CMD_COUNT].code;
            // Denied wins when both flags are set and is always reported with its handle. An
            // invalid handle is reported as not defined only if the command's code lacks this bit.
            if ((e.flags & RHE_DENIED) || !(code & 0x8000000)) {
                rsm_ced *&ced = (e.flags & RHE_DENIED) ? denied : undefined;
                if (ced == nullptr)
                    ced = mcp_make_ced(b->trk_msg_locale, (e.flags & RHE_DENIED) ? kMsgDenied : kMsgNotDefined, "");
                answer(b, i, &e.rhcb->rh_handle, (e.flags & RHE_DENIED) ? kDenied : kNotDefined, ced, last);
            } else if (last) {
                // A selected resource that is gone is no answer of its own; the command's last
                // one says nothing was found, unless an error was answered before.
                if (t.flags & TGT_ANSWERED) {
                    answer(b, i, nullptr, 0, nullptr, true, RSM_RSP_NO_DATA);
                } else {
                    if (none == nullptr)
                        none = mcp_make_ced(b->trk_msg_locale, kMsgNoResources, "");
                    answer(b, i, nullptr, kNoResources, none, true);
                }
            }
        }
        // Makes a repeated pass harmless: the inner loop then has no targets left, so no count
        // drops twice.
        e.first_unanswered = b->trk_target_count;
        e.flags |= RHE_DONE;
    }
    free(denied);
    free(undefined);
    free(none);
}

// Settles invalid handles without answering anyone: one off trk_pending per entry, target counts
// untouched. RHE_DONE keeps an entry from being counted again, and denied entries that are not
// also invalid are left alone.
void cmdu_proc_rh_errors(rsm_ctb *b)
{
    auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
    for (uint32_t n = l->next_to_process; n < l->count; ++n) {
        rsm_rhcl_entry &e = l->entries[n];
        if ((e.flags & RHE_INVALID) && !(e.flags & RHE_DONE)) {
            e.flags |= RHE_DONE;
            if (b->trk_pending > 0)
                b->trk_pending -= 1;
        }
    }
}
