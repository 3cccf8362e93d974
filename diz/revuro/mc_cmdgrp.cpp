// Command groups: started with a handle, filled by the command functions, sent with a
// completion callback or waited for, or cancelled; and the running of one command on a
// session as a group of one. A group that fails to be sent is gone: its handle was spent
// by the attempt. Every wait runs under a clean-up guard, so a cancelled caller leaves
// the group released and every count as it found it.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cu_rsrc_hndl.h>

#include "mc_cmdgrp.h"
#include "mc_cmdgrp_hndl.h"
#include "mc_cmdgrp_msg.h"
#include "mc_guard.h"
#include "mc_sess_hndl.h"
#include "mc_session.h"
#include "mc_trace.h"
#include "mc_wait.h"

namespace {

// Builds groups of commands, sends them, and collects their answers for a waiting thread. A
// command arrives as a heap buffer, is checked, gets a record and a list node, and is linked to a
// group; a later call spends the group's handle to send or cancel it. Where both locks are needed,
// the session's is taken before the group's, while adding a command needs only the group's. A
// waiter takes responses off the group's queue and hands each on until the group is no longer
// active. Reference counts read under the lock decide which call destroys the group or session.
constexpr zt_uint32_t OPTION_BITS = MC_CMD_GRP_OPTS_ORDERED | MC_CMD_GRP_OPTS_NO_INTERLEAVE | MC_CMD_GRP_OPTS_STOP_ON_ERROR;

// Copies through memcpy because the position need not be aligned for a 32-bit load. Word 0 of a
// command is its length in bytes and the word at byte 4 its code, and both are read this way.
zt_uint32_t word(const zt_uint8_t *cmd, zt_uint32_t at)
{
    zt_uint32_t v;
    memcpy(&v, cmd + at, 4);
    return v;
}
void put(zt_uint8_t *cmd, zt_uint32_t at, zt_uint32_t v) { memcpy(cmd + at, &v, 4); }

// ---- The ordered-group target ----------------------------------------------------------
// A copy of the first command's target, so the record never points into a command that
// may still be discarded. Strings follow the record in the same allocation.
struct Target {
    zt_uint32_t kind;
    zt_int32_t class_len;  // -1: absent
    zt_int32_t select_len; // -1: absent
    zt_resource_handle_t handle;
    // The class name comes first and the select string starts at class_len + 1. With class_len 4
    // that is byte 5; with an absent class name (-1) it is byte 0, so absent strings take no room.
    char *strings() { return reinterpret_cast<char *>(this + 1); }
};

// A view of the target inside a command: the two string pointers aim into the command buffer, so
// it must not outlive that buffer. make_target copies it into the group's own record.
struct CmdTarget {
    zt_uint32_t kind = IMC_TARGET_NONE;
    const char *class_name = nullptr, *select = nullptr;
    zt_int32_t class_len = -1, select_len = -1;
    zt_resource_handle_t handle{};
};

// The string a kind-2 offset field names, which must end inside the command.
bool string_field(const zt_uint8_t *cmd, zt_uint32_t length, zt_uint32_t field, const char **s, zt_int32_t *len)
{
    // The length is tested against the header size before 4 is subtracted from it, so the unsigned
    // subtraction cannot wrap and let a wild field position through.
    if (length < IMC_CMD_HEADER_SIZE || field < IMC_CMD_HEADER_SIZE || field > length - 4)
        return false;
    const zt_uint32_t off = word(cmd, field);
    // An offset of all ones means the string is absent, reported as length -1. That is distinct
    // from an empty string, which has length 0.
    if (off == 0xFFFFFFFF) {
        *s = nullptr;
        *len = -1;
        return true;
    }
    if (off < IMC_CMD_HEADER_SIZE || off >= length)
        return false;
    // The search is bounded by what is left of the command: with length 64 and offset 56 it looks
    // at 8 bytes and refuses the string if none of them is zero.
    const void *nul = memchr(cmd + off, 0, length - off);
    if (nul == nullptr)
        return false;
    *s = reinterpret_cast<const char *>(cmd + off);
    *len = zt_int32_t(static_cast<const zt_uint8_t *>(nul) - (cmd + off));
    return true;
}

int read_target(const zt_uint8_t *cmd, zt_uint32_t kind, zt_uint32_t off1, zt_uint32_t off2, CmdTarget *t)
{
    const zt_uint32_t length = word(cmd, 0);
    // A command without a target has nothing to compare with the rest of the group, so an ordered
    // group refuses it with error 26.
    if (kind == IMC_TARGET_NONE)
        return IMC_SET_ERROR(26);
    // The caller's kind and the command's own code word must agree that it can be ordered; a
    // mismatch counts as an internal error, not as the user's mistake.
    if ((kind != IMC_TARGET_SELECT && kind != IMC_TARGET_RSRC) || (word(cmd, 4) & IMC_CODE_ORDERABLE) == 0)
        return IMC_INTERNAL_ERROR();
    t->kind = kind;
    if (kind == IMC_TARGET_SELECT) {
        if (!string_field(cmd, length, off1, &t->class_name, &t->class_len) ||
            !string_field(cmd, length, off2, &t->select, &t->select_len))
            return IMC_INTERNAL_ERROR();
        return 0;
    }
    // The test for 20 comes before the subtraction: a length of 16 would otherwise make length -
    // 20 wrap to 4294967292 and accept nearly any position.
    if (off1 < IMC_CMD_HEADER_SIZE || length < 20 || off1 > length - 20)
        return IMC_INTERNAL_ERROR();
    memcpy(&t->handle, cmd + off1, sizeof t->handle);
    return 0;
}

bool same_string(const char *a, zt_int32_t alen, const char *b, zt_int32_t blen)
{
    // Lengths are compared first, so an absent string (-1) equals only another absent one, and
    // memcmp is not reached with null pointers.
    return alen == blen && (alen < 0 || memcmp(a, b, size_t(alen)) == 0);
}

int make_target(imc_cmdgrp_t *g, const CmdTarget &t)
{
    // Each present string takes its length plus a NUL, an absent one takes nothing: lengths 4 and
    // -1 give 5 + 0 = 5 bytes.
    const size_t n = size_t(t.class_len + 1) + size_t(t.select_len + 1);
    // The zeroed allocation supplies the terminating NULs, since the copies below leave out the
    // terminator.
    auto *r = static_cast<Target *>(calloc(1, sizeof(Target) + n));
    if (r == nullptr)
        return IMC_SET_ERROR(18);
    r->kind = t.kind;
    r->class_len = t.class_len;
    r->select_len = t.select_len;
    r->handle = t.handle;
    if (t.class_len >= 0)
        memcpy(r->strings(), t.class_name, size_t(t.class_len));
    if (t.select_len >= 0)
        memcpy(r->strings() + t.class_len + 1, t.select, size_t(t.select_len));
    g->cgp_ordered_target = r;
    return 0;
}

// Takes a trailing string (with its NUL and the zero padding after it) off the command's
// used length `end` when it is the last thing there.
void strip_trailing(const zt_uint8_t *cmd, zt_uint32_t *end, const char *s, zt_int32_t len)
{
    if (s == nullptr)
        return;
    const zt_uint32_t off = zt_uint32_t(reinterpret_cast<const zt_uint8_t *>(s) - cmd);
    const zt_uint32_t stop = off + zt_uint32_t(len) + 1;
    // The first test catches a string that lies beyond a part already cut off. The second allows
    // at most 7 bytes of padding: offset 40 and length 5 give stop 46, which with an end of 48
    // leaves 2 bytes, so the end moves back to 40.
    if (stop > *end || *end - stop >= 8)
        return;
    // A nonzero byte here is data, not padding, so the command keeps its length.
    for (zt_uint32_t i = stop; i < *end; ++i)
        if (cmd[i] != 0)
            return;
    *end = off;
}

// The ordered-group rule: the first command's target becomes the group's; every later
// one must aim at the same, and a kind-2 command then loses its strings (the daemon takes
// them from the first).
int apply_ordered_rule(imc_cmdgrp_t *g, zt_uint8_t *cmd, zt_uint32_t kind, zt_uint32_t off1, zt_uint32_t off2,
                       bool *made)
{
    *made = false;
    CmdTarget t;
    if (int rc = read_target(cmd, kind, off1, off2, &t))
        return rc;
    auto *r = static_cast<Target *>(g->cgp_ordered_target);
    if (r == nullptr) {
        // The first command keeps its strings. The flag set below tells the caller that this call
        // made the target, so it can be dropped if the command fails to join the group.
        if (int rc = make_target(g, t))
            return rc;
        *made = true;
        return 0;
    }
    if (r->kind != t.kind)
        return IMC_SET_ERROR(27);
    if (t.kind == IMC_TARGET_RSRC) {
        // Only a result of 1 counts as the same resource; anything else is refused as a different
        // target.
        if (cu_rsrcs_are_same_1(&r->handle, &t.handle) != 1)
            return IMC_SET_ERROR(27);
        return 0;
    }
    if (!same_string(r->strings(), r->class_len, t.class_name, t.class_len) ||
        !same_string(r->strings() + r->class_len + 1, r->select_len, t.select, t.select_len))
        return IMC_SET_ERROR(27);
    // From here the command is rewritten in place, which is done only after the comparison has
    // succeeded, so a refused command is left as it came.
    const zt_uint32_t length = word(cmd, 0);
    zt_uint32_t end = length;
    // Both offset fields are marked absent whether or not the string bytes can be cut off. The
    // pointers in t still aim at those bytes, which strip_trailing needs to find their positions.
    put(cmd, off1, 0xFFFFFFFF);
    put(cmd, off2, 0xFFFFFFFF);
    strip_trailing(cmd, &end, t.class_name, t.class_len);
    strip_trailing(cmd, &end, t.select, t.select_len);
    if (end != length) {
        // Rounds the used length up to a multiple of 8: an end of 45 becomes 48, and bytes 45 to
        // 47 are cleared so that no remains of a string are sent as padding. An end of 48 stays
        // 48.
        const zt_uint32_t rounded = (end + 7) & ~7u;
        memset(cmd + end, 0, rounded - end);
        put(cmd, 0, rounded);
    }
    return 0;
}

void drop_target(imc_cmdgrp_t *g)
{
    free(g->cgp_ordered_target);
    // Null is what apply_ordered_rule takes as "no first command yet", so the pointer must be
    // cleared along with the memory.
    g->cgp_ordered_target = nullptr;
}

// ---- Checks -------------------------------------------------------------------------------

int check_delivery(const imc_rsp_delivery_t *d)
{
    switch (d->rd_kind) {
    case IMC_DELIVER_SINGLE:
        return d->rd_arg2 == nullptr ? IMC_SET_ERROR(21) : 0;
    case IMC_DELIVER_ARRAY:
        // An array delivery needs both pointers. The third argument is tested first, so error 22
        // is reported when both are missing.
        if (d->rd_arg3 == nullptr)
            return IMC_SET_ERROR(22);
        return d->rd_arg2 == nullptr ? IMC_SET_ERROR(21) : 0;
    case IMC_DELIVER_CALLBACK:
        return d->rd_arg2 == nullptr ? IMC_SET_ERROR(20) : 0;
    default:
        return IMC_INTERNAL_ERROR();
    }
}

// Steps shared by adding and running: the buffer, the delivery and the event data.
int check_command(const zt_uint8_t *cmd, const imc_rsp_delivery_t *d, const imc_event_delivery_t *ev)
{
    if (cmd == nullptr || d == nullptr)
        return IMC_INTERNAL_ERROR();
    if (int rc = check_delivery(d))
        return rc;
    // Event data matters only for a registering command; others may pass null. Both callers run
    // this check before a command record exists, so on failure they free the bare buffer
    // themselves.
    if (word(cmd, 4) & IMC_CODE_REGISTER) {
        if (ev == nullptr)
            return IMC_INTERNAL_ERROR();
        if (ev->ed_callback == nullptr)
            return IMC_SET_ERROR(20);
    }
    return 0;
}

// Refused when this thread, inside an event callback, would wait for a group whose
// responses have to follow that very callback.
int deadlock_check(const imc_cmdgrp_t *g)
{
    // Groups with no query-event or unregister commands skip the thread lookup altogether.
    if (g->cgp_qevent_cmd_cnt <= 0 && g->cgp_unreg_cmd_cnt <= 0)
        return 0;
    imc_thread_data_t *d = nullptr;
    if (int rc = imc_dispatch_thread_data_access(IMC_THD_FIND, &d, nullptr))
        return rc;
    // A thread with no dispatch data yields null and may wait. A depth above 0 means the thread is
    // inside an event callback now, and the wait is refused with error 34.
    return d != nullptr && d->thd_event_cb_depth > 0 ? IMC_SET_ERROR(34) : 0;
}

enum EventKind { EV_NONE, EV_REG, EV_QUERY, EV_UNREG };
// Bits are tested in a fixed order and the first one set decides, so a command gets one kind of
// bookkeeping. A code of 0x82000000 is orderable and has the query bit, which gives EV_QUERY.
EventKind event_kind(const zt_uint8_t *cmd)
{
    const zt_uint32_t code = word(cmd, 4);
    if (code & IMC_CODE_REGISTER)
        return EV_REG;
    if (code & IMC_CODE_QUERY_EVENT)
        return EV_QUERY;
    if (code & IMC_CODE_UNREGISTER)
        return EV_UNREG;
    return EV_NONE;
}

// The command record and its node, which owns the buffer from now on (freed here on failure).
int make_cmd(const imc_rsp_delivery_t *d, zt_uint8_t *cmd, imc_cmd_t **c, imc_pmsg_cmd_t **node)
{
    if (int rc = imc_create_cmd(d, c, node)) {
        free(cmd);
        return rc;
    }
    (*node)->pmc_cmd = cmd;
    return 0;
}

// The event bookkeeping of a command appended to a group, or taken back.
int add_event_op(EventKind kind, bool undo, imc_cmdgrp_t *g, imc_pmsg_cmd_t *node, const imc_event_delivery_t *ev)
{
    switch (kind) {
    case EV_REG:
        return undo ? imc_add_event_reg_cmd_undo(g, node) : imc_add_event_reg_cmd(g, node, ev);
    case EV_QUERY:
        return undo ? imc_add_event_query_cmd_undo(g, node) : imc_add_event_query_cmd(g, node);
    case EV_UNREG:
        return undo ? imc_add_event_unreg_cmd_undo(g, node) : imc_add_event_unreg_cmd(g, node);
    // A command without event bits succeeds with nothing done, so callers can apply or undo
    // without testing the kind first.
    case EV_NONE:
        break;
    }
    return 0;
}
// The same for a command run on a session (the session locked too).
int run_event_op(EventKind kind, bool undo, imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_cmd_t *node,
                 const imc_event_delivery_t *ev)
{
    switch (kind) {
    case EV_REG:
        return undo ? imc_run_event_reg_cmd_undo(s, g, node) : imc_run_event_reg_cmd(s, g, node, ev);
    case EV_QUERY:
        return undo ? imc_run_event_query_cmd_undo(s, g, node) : imc_run_event_query_cmd(s, g, node);
    case EV_UNREG:
        return undo ? imc_run_event_unreg_cmd_undo(s, g, node) : imc_run_event_unreg_cmd(s, g, node);
    case EV_NONE:
        break;
    }
    return 0;
}

// The event bookkeeping of an unsent group's commands taken back.
int undo_group_events(imc_sess_t *s, imc_cmdgrp_t *g)
{
    // Allowed only while the group's message is not on a send list; once it is queued, its
    // commands can no longer be taken back here.
    if (g->cgp_pmsg == nullptr || imc_on_list(&g->cgp_pmsg->pmg_send_link))
        return IMC_INTERNAL_ERROR();
    imc_link_t *head = &g->cgp_pmsg->pmg_cmds;
    // The two counters end the walk, not the end of the list: a group with neither kind of command
    // does no work at all. Coming round to the list head with a counter still above 0 means
    // counters and list disagree, an internal error.
    for (imc_link_t *l = head->link_fwd_p; g->cgp_qevent_cmd_cnt > 0 || g->cgp_unreg_cmd_cnt > 0;
         l = l->link_fwd_p) {
        if (l == head)
            return IMC_INTERNAL_ERROR();
        imc_pmsg_cmd_t *node = IMC_RECORD(l, imc_pmsg_cmd_t, pmc_link);
        if (node->pmc_cmd == nullptr)
            return IMC_INTERNAL_ERROR();
        const EventKind kind = event_kind(node->pmc_cmd);
        // Registering commands are passed over, since the counters that drive the loop do not
        // cover them. Both callers deal with the registration groups in a separate call right
        // afterwards.
        const int rc = kind == EV_REG ? 0 : run_event_op(kind, true, s, g, node, nullptr);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// The end of every call that held both locks: the group and the session go when their
// last reference has.
void release_both(imc_sess_t *s, imc_cmdgrp_t *g)
{
    // The count is read while the group's mutex is still held, and the group is destroyed only
    // after the unlock, because destroying a locked mutex is undefined.
    const bool grp_gone = g->cgp_refcnt == 0;
    pthread_mutex_unlock(&g->cgp_mutex);
    if (grp_gone)
        imc_destroy_cmdgrp(g);
    imc_release_sess(s);
}

// Takes the session lock ahead of the group's (the group locked on entry and on return).
void lock_in_order(imc_sess_t *s, imc_cmdgrp_t *g)
{
    // The extra reference keeps the group alive while its lock is released. Taking the session
    // lock with the group lock held could deadlock against a thread that holds the session and
    // wants the group. Other threads can run in the gap, so callers examine the session's state
    // after this returns.
    ++g->cgp_refcnt;
    pthread_mutex_unlock(&g->cgp_mutex);
    pthread_mutex_lock(&s->ses_mutex);
    pthread_mutex_lock(&g->cgp_mutex);
    --g->cgp_refcnt;
}

int send_group(mc_cmdgrp_hndl_t hndl, mc_complete_cb_t complete, void *arg, bool wait)
{
    imc_cmdgrp_t *g = nullptr;
    if (int rc = imc_destroy_cmdgrp_hndl(hndl, &g))
        return rc;
    imc_sess_t *s = g->cgp_session;
    lock_in_order(s, g);
    // Tested with both locks held, so the session cannot change between the check and the send. An
    // empty group gives error 9, and by then its handle has been spent.
    int rc = g->cgp_cmd_cnt == 0 ? IMC_SET_ERROR(9) : imc_check_sess_ok(s->ses_flags, s->ses_error.ses_error);
    if (rc == 0 && wait)
        rc = deadlock_check(g);
    if (rc == 0)
        rc = imc_send_cmdgrp(s, g, complete, arg);
    // Event bookkeeping is undone while the group is still linked and its commands can be walked;
    // the registration groups and the group's link to the session go next. A failing undo replaces
    // the first error, and the unlinking goes ahead all the same.
    if (rc != 0) {
        if (int undo = undo_group_events(s, g))
            rc = undo;
        imc_unlink_destroy_cmdgrp_reggrp(s, g);
        imc_unlink_cmdgrp(s, g);
    } else {
        imc_disassociate_cmdgrp_reggrp(g);
        if (wait) {
            // On cancellation the guard inside imc_wait_cmdgrp runs first and leaves both locks
            // held, which is what release_both expects.
            ImcCleanup on_cancel([&] { release_both(s, g); });
            rc = imc_wait_cmdgrp(s, g);
            // The ordinary release_both below takes over; an armed guard would release both locks
            // a second time.
            on_cancel.disarm();
        } else {
            imc_reader_wanted(s);
        }
    }
    release_both(s, g);
    return rc;
}

template <class F> int traced_call(zt_uint32_t e, zt_uint32_t hndl, F &&body)
{
    imc_tr_api_entry(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(hndl)}); });
    const int rc = body();
    // Success clears the thread's current error. On failure the error set inside the body is left
    // for the caller to read.
    if (rc == 0)
        IMC_SET_NO_ERROR();
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc)}); });
    return rc;
}

// Computes the end of a 30-day wait slice on the monotonic clock.
timespec slice_deadline()
{
    timespec t;
    // pthread_cond_timedwait compares the deadline with the clock the condition was set up with,
    // so the conditions used with these slices have to be on the monotonic clock as well.
    clock_gettime(CLOCK_MONOTONIC, &t);
    // 30 * 86400 seconds.
    t.tv_sec += 2592000;
    return t;
}

} // namespace

void imc_release_sess(imc_sess_t *s)
{
    if (s->ses_refcnt == 0) {
        // Registration groups are removed with the session lock still held; the session itself is
        // destroyed after the unlock.
        imc_unlink_destroy_sess_reggrps(s);
        pthread_mutex_unlock(&s->ses_mutex);
        imc_destroy_sess(s);
    } else {
        pthread_mutex_unlock(&s->ses_mutex);
    }
}

int imc_cond_wait_slice(pthread_cond_t *cond, pthread_mutex_t *mutex, timespec *deadline)
{
    // A cancellation point: POSIX has the mutex locked again before clean-up handlers run, and the
    // guards of the waiting code rely on this.
    const int rc = pthread_cond_timedwait(cond, mutex, deadline);
    // A time-out returns 0 just as a wake-up does, so the caller learns nothing from the result
    // and must test its own condition again in a loop.
    if (rc == ETIMEDOUT) {
        *deadline = slice_deadline();
        return 0;
    }
    IMC_REQUIRE(rc == 0 || rc == EINTR);
    return 0;
}

timespec imc_wait_slice_deadline() { return slice_deadline(); }

// ---- Waiting ---------------------------------------------------------------------------

int imc_wait_cmdgrp(imc_sess_t *s, imc_cmdgrp_t *g)
{
    g->cgp_state |= IMC_CGP_WAITED;
    // The reference keeps the group in being while its lock is released. During the wait the
    // session lock alone guards the group's receive queue.
    ++g->cgp_refcnt;
    pthread_mutex_unlock(&g->cgp_mutex);
    ++s->ses_waiting_thread_cnt;

    // Whether the group lock is held (handing on an element) or not (waiting), and
    // whether this thread reads the socket for its answer (imc_read_for_answer).
    bool handing = false, counted = false, leading = false;
    // The flag makes this harmless to repeat: whether the normal path or the cancel guard gets
    // here first, the session's follower count drops once.
    auto unfollow = [&] {
        if (g->cgp_following) {
            g->cgp_following = 0;
            --s->ses_read_followers;
        }
    };
    auto after_wait = [&] {
        --s->ses_waiting_thread_cnt;
        // The last waiter to leave an ended session that has no dispatching thread removes the
        // active groups still linked to it.
        if (s->ses_reader_state == 3 && s->ses_dispatching_thread_cnt == 0 && s->ses_waiting_thread_cnt == 0 &&
            (s->ses_flags & IMC_SES_ENDED))
            imc_unlink_destroy_sess_active_cmdgrps(s);
    };
    // Entered with the session lock held. The flags tell how far the loop had got, so that only
    // the counts and locks really taken are given back.
    ImcCleanup on_cancel([&] {
        unfollow();
        imc_reading_done(s, &leading);
        if (counted)
            --s->ses_refcnt;
        // A thread cancelled while waiting does not hold the group lock and must take it; one
        // cancelled during a hand-on has it already.
        if (!handing)
            pthread_mutex_lock(&g->cgp_mutex);
        else
            ++g->cgp_refcnt; // the hand-on had given this thread's reference back
        // Set before the queue is drained, so the responses handled below belong to a group nobody
        // waits for any more.
        g->cgp_state |= IMC_CGP_RELEASED;
        while (imc_link_t *l = imc_list_take_first(&g->cgp_recv_queue)) {
            auto *e = IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_secnd_link);
            --g->cgp_recv_queue_cnt;
            // A response can be on the session's queue as well as the group's. It must leave both,
            // with all three counts kept in step, before it is handed on.
            if (imc_on_list(&e->prl_prime_link)) {
                imc_list_remove(&e->prl_prime_link);
                --s->ses_recv_queue_cnt;
                --g->cgp_ses_recv_queue_cnt;
            }
            ImcNoCancel no_cancel;
            imc_handle_cmdgrp_pmsg_rsp(s, g, e, false, false);
        }
        {
            ImcNoCancel no_cancel;
            // A null response asks for the completion check alone, which is needed even if the
            // queue was empty and the loop above did nothing.
            imc_handle_cmdgrp_pmsg_rsp(s, g, nullptr, false, false);
        }
        // after_wait runs with only the session lock, as on the normal path. The reference taken
        // at the start still protects the group and is given up last.
        pthread_mutex_unlock(&g->cgp_mutex);
        after_wait();
        pthread_mutex_lock(&g->cgp_mutex);
        --g->cgp_refcnt;
    });

    while (g->cgp_state & IMC_CGP_ACTIVE) {
        // Waiting releases the session lock, so each pass holds a reference to the session until a
        // response has been found.
        ++s->ses_refcnt;
        counted = true;
        timespec deadline = slice_deadline();
        imc_link_t *l;
        bool polled = false, waited = false;
        timespec began{};
        while ((l = imc_list_first(&g->cgp_recv_queue)) == nullptr) {
            // The clock is read only if the queue was empty at first, so answers already queued do
            // not count as waits.
            if (!waited) {
                waited = true;
                began = imc_now();
            }
            // When this returns true the queue may have changed, so it is looked at again before
            // any polling or blocking.
            if (imc_read_for_answer(s, g, &leading))
                continue;
            // An answer that comes within the poll is taken without the reader's wake-up.
            const long budget = polled ? 0 : imc_poll_budget(&s->ses_answer_waits);
            if (budget > 0) {
                polled = true;
                // Sampled before the session lock is released, so a change made between the unlock
                // and the start of the spin already differs from the sample and is not missed.
                const zt_uint32_t seen = g->cgp_recv_hint;
                pthread_mutex_unlock(&s->ses_mutex);
                imc_spin_until_moved(&g->cgp_recv_hint, seen, budget);
                pthread_mutex_lock(&s->ses_mutex);
                continue;
            }
            // Blocked until handed its answer: whoever reads is told it is awaited.
            if (!g->cgp_following) {
                g->cgp_following = 1;
                ++s->ses_read_followers;
                imc_reader_wanted(s);
            }
            // Sleeps on the group's condition but with the session's mutex, because that mutex
            // guards the queue tested by the loop.
            imc_cond_wait_slice(&g->cgp_cond, &s->ses_mutex, &deadline);
            unfollow();
        }
        // The reading role is given up before the response is handed on, so this thread does not
        // keep it while it is busy with the answer.
        imc_reading_done(s, &leading);
        // Feeds the same record that imc_poll_budget reads, so the length of earlier waits can
        // shape later polls.
        if (waited)
            imc_wait_noted(&s->ses_answer_waits, began);
        --s->ses_refcnt;
        counted = false;
        auto *e = IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_secnd_link);
        imc_list_remove(l);
        --g->cgp_recv_queue_cnt;
        if (imc_on_list(&e->prl_prime_link)) {
            imc_list_remove(&e->prl_prime_link);
            --s->ses_recv_queue_cnt;
            --g->cgp_ses_recv_queue_cnt;
        }
        pthread_mutex_lock(&g->cgp_mutex);
        // This thread's reference is given back for the hand-on and taken again after it. The
        // handing flag lets the cancel guard know which of the two states it finds.
        --g->cgp_refcnt;
        handing = true;
        imc_handle_cmdgrp_pmsg_rsp(s, g, e, false, true);
        handing = false;
        ++g->cgp_refcnt;
        pthread_mutex_unlock(&g->cgp_mutex);
    }
    // From here the guard's work is done step by step; left armed, it would repeat the count
    // changes.
    on_cancel.disarm();
    after_wait();
    pthread_mutex_lock(&g->cgp_mutex);
    --g->cgp_refcnt;
    g->cgp_state |= IMC_CGP_RELEASED;
    // Completion comes first: a group whose answers all arrived returns 0 even if the session has
    // failed or ended since.
    if (g->cgp_state & IMC_CGP_COMPLETE)
        return 0;
    if (s->ses_flags & IMC_SES_FAILED)
        return imc_check_sess_ok(s->ses_flags, s->ses_error.ses_error);
    if (s->ses_flags & IMC_SES_ENDED)
        return IMC_SET_ERROR(10);
    if (s->ses_flags & IMC_SES_INTERRUPTED)
        return IMC_SET_ERROR(11);
    // The group stopped being active without completing and the session gives no reason for it,
    // which is an inconsistency.
    return IMC_INTERNAL_ERROR();
}

// ---- Adding and running commands ---------------------------------------------------------

int imc_add_client_cmd(mc_cmdgrp_hndl_t hndl, zt_uint8_t *cmd, zt_uint32_t target_kind, zt_uint32_t off1,
                       zt_uint32_t off2, const imc_rsp_delivery_t *d, const imc_event_delivery_t *ev)
{
    if (int rc = check_command(cmd, d, ev)) {
        free(cmd);
        return rc;
    }
    imc_cmd_t *c = nullptr;
    imc_pmsg_cmd_t *node = nullptr;
    // On success the node owns the buffer, so later failures destroy the record and node and must
    // not free cmd directly.
    if (int rc = make_cmd(d, cmd, &c, &node))
        return rc;
    imc_cmdgrp_t *g = nullptr;
    int rc = imc_access_cmdgrp_by_hndl(hndl, &g);
    if (rc != 0) {
        imc_destroy_cmd(c, node);
        return rc;
    }
    bool made_target = false;
    EventKind ev_kind = EV_NONE;
    // Uses the session state kept in the group, so adding a command does not need the session
    // lock.
    rc = imc_check_sess_ok(g->cgp_ses_flags, g->cgp_ses_error);
    // With 65534 commands linked one more is accepted; with 65535 the next is refused.
    if (rc == 0 && g->cgp_cmd_cnt >= 65535)
        rc = IMC_SET_ERROR(14, 65535);
    // May shorten the command in place, so it runs before the command is linked and while the
    // group lock keeps the target steady.
    if (rc == 0 && (g->cgp_options & MC_CMD_GRP_OPTS_ORDERED))
        rc = apply_ordered_rule(g, cmd, target_kind, off1, off2, &made_target);
    if (rc == 0) {
        ev_kind = event_kind(cmd);
        if ((rc = add_event_op(ev_kind, false, g, node, ev)) != 0)
            ev_kind = EV_NONE;
    }
    // If linking fails the event bookkeeping just done is reversed, so the group's counters match
    // its commands again.
    if (rc == 0 && (rc = imc_link_cmd(g, c, node)) != 0) {
        if (int undo = add_event_op(ev_kind, true, g, node, nullptr))
            rc = undo;
    }
    if (rc != 0 && made_target)
        drop_target(g); // the next command becomes the first
    pthread_mutex_unlock(&g->cgp_mutex);
    // The record was not linked, so it is still this call's to destroy, and the group lock is not
    // needed for that.
    if (rc != 0)
        imc_destroy_cmd(c, node);
    return rc;
}

int imc_run_cmd(imc_sess_t *s, zt_uint8_t *cmd, const imc_rsp_delivery_t *d, const imc_event_delivery_t *ev,
                bool wait)
{
    imc_cmd_t *c = nullptr;
    imc_pmsg_cmd_t *node = nullptr;
    if (int rc = make_cmd(d, cmd, &c, &node))
        return rc;
    imc_cmdgrp_t *g = nullptr;
    if (int rc = imc_create_cmdgrp(&g)) {
        imc_destroy_cmd(c, node);
        return rc;
    }
    pthread_mutex_lock(&g->cgp_mutex);
    const EventKind ev_kind = event_kind(cmd);
    bool events_done = false;
    int rc = imc_link_cmdgrp(s, g);
    if (rc == 0)
        events_done = (rc = run_event_op(ev_kind, false, s, g, node, ev)) == 0;
    // Does nothing unless the bookkeeping succeeded, so both failure paths can call it. An undo
    // that fails overrides the error that led here.
    auto undo_events = [&] {
        if (int undo = events_done ? run_event_op(ev_kind, true, s, g, node, nullptr) : 0)
            rc = undo;
    };
    if (rc == 0 && (rc = imc_link_cmd(g, c, node)) != 0)
        undo_events();
    if (rc != 0) { // the command is not the group's: it goes on its own
        // A group that got no id was not linked to the session, so there is nothing to unlink.
        if (g->cgp_cmdgrp_id != IMC_NO_ID) {
            imc_unlink_destroy_cmdgrp_reggrp(s, g);
            imc_unlink_cmdgrp(s, g);
        }
        pthread_mutex_unlock(&g->cgp_mutex);
        imc_destroy_cmdgrp(g);
        imc_destroy_cmd(c, node);
        return rc;
    }
    if (wait)
        rc = deadlock_check(g);
    if (rc == 0)
        rc = imc_send_cmdgrp(s, g, nullptr, nullptr);
    // The command now belongs to the group and goes with it; destroying it separately, as the
    // earlier failure path does, would free it twice.
    if (rc != 0) {
        undo_events();
        imc_unlink_destroy_cmdgrp_reggrp(s, g);
        imc_unlink_cmdgrp(s, g);
    } else {
        if (ev_kind == EV_REG)
            imc_disassociate_cmdgrp_reggrp(g);
        if (wait) {
            // Gives up the group alone. The session stays locked for the caller, whose own guard
            // releases it.
            ImcCleanup on_cancel([&] {
                const bool gone = g->cgp_refcnt == 0;
                pthread_mutex_unlock(&g->cgp_mutex);
                if (gone)
                    imc_destroy_cmdgrp(g);
            });
            rc = imc_wait_cmdgrp(s, g);
            on_cancel.disarm();
        } else {
            imc_reader_wanted(s);
            // Sets both marks that imc_wait_cmdgrp would have left behind, so the group counts as
            // waited for and let go.
            g->cgp_state |= IMC_CGP_WAITED | IMC_CGP_RELEASED;
        }
    }
    // If references remain, the group outlives this call and whoever drops the last one destroys
    // it.
    const bool gone = g->cgp_refcnt == 0;
    pthread_mutex_unlock(&g->cgp_mutex);
    if (gone)
        imc_destroy_cmdgrp(g);
    return rc;
}

int imc_run_client_cmd(mc_sess_hndl_t hndl, zt_uint8_t *cmd, const imc_rsp_delivery_t *d,
                       const imc_event_delivery_t *ev)
{
    if (int rc = check_command(cmd, d, ev)) {
        free(cmd);
        return rc;
    }
    imc_sess_t *s = nullptr;
    int rc = imc_access_sess_by_hndl(hndl, &s);
    if (rc != 0) {
        free(cmd);
        return rc;
    }
    rc = imc_check_sess_ok(s->ses_flags, s->ses_error.ses_error);
    // Running a command makes a group of its own, so it is held to the same limit of 65535 groups
    // as starting one.
    if (rc == 0 && s->ses_cmdgrp_cnt >= 65535)
        rc = IMC_SET_ERROR(13, 65535);
    if (rc != 0) {
        // imc_run_cmd has not been reached, so the buffer is still this function's to free; in the
        // other branch it is consumed there.
        free(cmd);
    } else {
        // If the wait is cancelled, the guard in imc_run_cmd gives up the group first and this one
        // then releases the session.
        ImcCleanup on_cancel([&] { imc_release_sess(s); });
        rc = imc_run_cmd(s, cmd, d, ev, true);
        on_cancel.disarm();
    }
    imc_release_sess(s);
    return rc;
}

// ---- Access for the command functions ------------------------------------------------------

namespace {

// The record's answer, its mutex held on entry and released here.
int answer_info(pthread_mutex_t *mutex, zt_int32_t flags, cu_error_t *error, cu_iconv_t from, zt_int32_t api,
                zt_int32_t proto, cu_iconv_t *conv, zt_int32_t *api_version, zt_int32_t *protocol_version)
{
    const int rc = imc_check_sess_ok(flags, error);
    if (rc == 0) {
        // The output is set to null before the duplication, so a caller gets null when there is no
        // converter to duplicate.
        if (conv != nullptr) {
            *conv = nullptr;
            if (from != nullptr)
                cu_iconv_dup_1(from, conv);
        }
        if (api_version != nullptr)
            *api_version = api;
        if (protocol_version != nullptr)
            *protocol_version = proto;
    }
    // The unlock comes after the duplication, so the converter cannot be replaced or closed under
    // the same lock meanwhile.
    pthread_mutex_unlock(mutex);
    return rc != 0 ? rc : IMC_SET_NO_ERROR();
}

} // namespace

int imc_access_sess_client_cmd_info(mc_sess_hndl_t hndl, cu_iconv_t *conv, zt_int32_t *api_version,
                                    zt_int32_t *protocol_version)
{
    imc_sess_t *s = nullptr;
    if (int rc = imc_access_sess_by_hndl(hndl, &s))
        return rc;
    return answer_info(&s->ses_mutex, s->ses_flags, s->ses_error.ses_error, s->ses_to_proto_iconv,
                       s->ses_api_version, s->ses_protocol_version, conv, api_version, protocol_version);
}

int imc_access_sess_iconv_handle(mc_sess_hndl_t hndl, cu_iconv_t *conv)
{
    return imc_access_sess_client_cmd_info(hndl, conv, nullptr, nullptr);
}

int imc_access_cmdgrp_client_cmd_info(mc_cmdgrp_hndl_t hndl, cu_iconv_t *conv, zt_int32_t *api_version,
                                      zt_int32_t *protocol_version)
{
    imc_cmdgrp_t *g = nullptr;
    if (int rc = imc_access_cmdgrp_by_hndl(hndl, &g))
        return rc;
    return answer_info(&g->cgp_mutex, g->cgp_ses_flags, g->cgp_ses_error, g->cgp_to_proto_iconv,
                       g->cgp_api_version, g->cgp_protocol_version, conv, api_version, protocol_version);
}

int imc_access_cmdgrp_iconv_handle(mc_cmdgrp_hndl_t hndl, cu_iconv_t *conv)
{
    return imc_access_cmdgrp_client_cmd_info(hndl, conv, nullptr, nullptr);
}

// ---- The exported functions ------------------------------------------------------------------

extern "C" {

ZT_EXPORT int mc_start_cmd_grp_1(mc_sess_hndl_t hndl, mc_cmd_grp_opts_t options, mc_cmdgrp_hndl_t *out)
{
    const zt_uint32_t e = IMC_TR_START_CMD_GRP_1;
    const tr_detail_level_t level = imc_tr_api_entry(e, [&](zt_uint32_t id) {
        imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(options), imc_tr_value(out)});
    });
    if (level == 8)
        imc_trace_cmd_grp_options(options);
    int rc = 0;
    mc_cmdgrp_hndl_t made = IMC_NO_HANDLE;
    // Any bit outside the three known options is refused with error 16 before anything is created.
    if (options & ~OPTION_BITS) {
        rc = IMC_SET_ERROR(16);
    } else if (out == nullptr) {
        rc = IMC_INTERNAL_ERROR();
    } else {
        // Both options depend on order, so either one turns on the ordered bit, and with it the
        // common-target rule that imc_add_client_cmd applies.
        if (options & (MC_CMD_GRP_OPTS_NO_INTERLEAVE | MC_CMD_GRP_OPTS_STOP_ON_ERROR))
            options |= MC_CMD_GRP_OPTS_ORDERED;
        imc_cmdgrp_t *g = nullptr;
        imc_sess_t *s = nullptr;
        if ((rc = imc_create_cmdgrp(&g)) == 0) {
            g->cgp_options = options;
            if ((rc = imc_access_sess_by_hndl(hndl, &s)) == 0) {
                rc = imc_check_sess_ok(s->ses_flags, s->ses_error.ses_error);
                if (rc == 0 && s->ses_cmdgrp_cnt >= 65535)
                    rc = IMC_SET_ERROR(13, 65535);
                if (rc == 0) {
                    pthread_mutex_lock(&g->cgp_mutex);
                    rc = imc_link_cmdgrp(s, g);
                    // A group without a handle could not be reached by the caller, so it is
                    // unlinked again before it is destroyed below.
                    if (rc == 0 && (rc = imc_create_cmdgrp_hndl(&made, g)) != 0)
                        imc_unlink_cmdgrp(s, g);
                    pthread_mutex_unlock(&g->cgp_mutex);
                }
                imc_release_sess(s);
            }
            if (rc != 0)
                imc_destroy_cmdgrp(g);
        }
        // The caller's variable is written only on success; after a failure it keeps its old
        // value.
        if (rc == 0) {
            *out = made;
            IMC_SET_NO_ERROR();
        }
    }
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc), imc_tr_value(made)}); });
    return rc;
}

ZT_EXPORT int mc_send_cmd_grp_1(mc_cmdgrp_hndl_t hndl, mc_complete_cb_t complete, void *arg)
{
    const zt_uint32_t e = IMC_TR_SEND_CMD_GRP_1;
    imc_tr_api_entry(e, [&](zt_uint32_t id) {
        imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(complete), imc_tr_value(arg)});
    });
    // A missing callback is refused before send_group is entered, so in this case the handle is
    // not spent and the group can still be sent.
    int rc = complete == nullptr ? IMC_SET_ERROR(20) : send_group(hndl, complete, arg, false);
    if (rc == 0)
        IMC_SET_NO_ERROR();
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc)}); });
    return rc;
}

ZT_EXPORT int mc_send_cmd_grp_wait_1(mc_cmdgrp_hndl_t hndl)
{
    return traced_call(IMC_TR_SEND_CMD_GRP_WAIT_1, hndl, [&] { return send_group(hndl, nullptr, nullptr, true); });
}

ZT_EXPORT int mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t hndl)
{
    return traced_call(IMC_TR_CANCEL_CMD_GRP_1, hndl, [&] {
        imc_cmdgrp_t *g = nullptr;
        if (int rc = imc_destroy_cmdgrp_hndl(hndl, &g))
            return rc;
        imc_sess_t *s = g->cgp_session;
        lock_in_order(s, g);
        // The result is only remembered: the group is unlinked and released even if the undo
        // fails, since its handle is gone and nobody could try again.
        const int rc = undo_group_events(s, g);
        imc_unlink_destroy_cmdgrp_reggrp(s, g);
        imc_unlink_cmdgrp(s, g);
        release_both(s, g);
        return rc;
    });
}

} // extern "C"
