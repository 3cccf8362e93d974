// Routing a command group's responses to its commands: collected for the response builder
// of the pointer variants, or handed to a callback trampoline, one resource at a time
// and in arrival order where the command names the handle that orders its callbacks.
// Pending responses of a resource nobody works on become orphans, whose notice goes to
// the front of the queues so that begun work finishes before newer work starts. Then
// the completion check: wake the waiter, build the arrays, call the completion callback.
//
// Any inconsistency between a response and the client's state fails the whole session:
// a confused daemon or corrupted memory leaves nothing to trust in the session.
#include <stdlib.h>
#include <string.h>

#include "mc_clnt_rsp.h"
#include "mc_cmdgrp.h"
#include "mc_guard.h"
#include "mc_wait.h"

namespace {

zt_uint32_t msg_word(const zt_uint8_t *msg, zt_uint32_t at)
{
    zt_uint32_t v;
    memcpy(&v, msg + at, 4);
    return v;
}

bool released(const imc_cmdgrp_t *g)
{
    return (g->cgp_state & (IMC_CGP_WAITED | IMC_CGP_RELEASED)) == (IMC_CGP_WAITED | IMC_CGP_RELEASED);
}

imc_cmd_t *find_cmd(const imc_cmdgrp_t *g, zt_uint32_t member)
{
    void *e = nullptr;
    return ih_get_elem(&g->cgp_cmd_table, member, &e) == 1 ? static_cast<imc_cmd_t *>(e) : nullptr;
}

void complete_cmd(imc_cmdgrp_t *g, imc_cmd_t *c)
{
    if ((c->cmd_flags & (IMC_CMD_LAST_SEEN | IMC_CMD_OUTSTANDING)) == (IMC_CMD_LAST_SEEN | IMC_CMD_OUTSTANDING) &&
        c->cmd_cb_cnt == 0 && c->cmd_delayed_cnt == 0) {
        c->cmd_flags &= zt_uint8_t(~IMC_CMD_OUTSTANDING);
        --g->cgp_outstanding_cnt;
        ++g->cgp_done_cnt;
    }
}

void note_last(imc_cmd_t *c, zt_uint32_t flags)
{
    if (flags & IMC_RSP_LAST)
        c->cmd_flags |= IMC_CMD_LAST_SEEN;
}

// Around callbacks: a dispatcher in one is not at work on the queue (mc_wait.h).
void lock_both(imc_sess_t *s, imc_cmdgrp_t *g, const imc_cb_pause_t &paused)
{
    pthread_mutex_lock(&s->ses_mutex);
    imc_sess_callback_end(s, paused);
    --s->ses_refcnt;
    pthread_mutex_lock(&g->cgp_mutex);
    --g->cgp_refcnt;
}
imc_cb_pause_t unlock_both(imc_sess_t *s, imc_cmdgrp_t *g)
{
    ++g->cgp_refcnt;
    pthread_mutex_unlock(&g->cgp_mutex);
    ++s->ses_refcnt;
    const imc_cb_pause_t paused = imc_sess_callback_begin(s);
    pthread_mutex_unlock(&s->ses_mutex);
    return paused;
}

// An element at the front of the session queue, and of the group's when a thread waits
// for the group; otherwise it is work only a dispatcher takes, so the descriptor may
// have to tell the program.
void queue_front(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_rsp_link_t *l)
{
    imc_list_prepend(&s->ses_recv_queue, &l->prl_prime_link);
    imc_sess_recv_added(s);
    ++g->cgp_ses_recv_queue_cnt;
    if (!(g->cgp_state & IMC_CGP_WAITED)) {
        if (s->ses_recv_queue_only_cnt++ == 0 && s->ses_dispatching_thread_cnt == 0)
            imc_sess_pipe_set(s, true);
    } else {
        imc_list_prepend(&g->cgp_recv_queue, &l->prl_secnd_link);
        imc_cmdgrp_recv_added(g);
    }
}

// ---- One callback ------------------------------------------------------------------------

// Group locked, and the session too when given; both are released around the trampoline.
int deliver_cb(mc_sess_hndl_t hndl, imc_sess_t *s, imc_cmdgrp_t *g, imc_cmd_t *c, imc_pmsg_rsp_link_t *l)
{
    if (released(g)) {
        imc_free_pmsg_rsp(l);
        return 0;
    }
    cu_iconv_t conv = nullptr;
    if (g->cgp_from_proto_iconv != nullptr)
        cu_iconv_dup_1(g->cgp_from_proto_iconv, &conv);
    const imc_rsp_delivery_t d = c->cmd_delivery;
    ++g->cgp_refcnt;
    pthread_mutex_unlock(&g->cgp_mutex);
    imc_cb_pause_t paused{};
    if (s != nullptr) {
        ++s->ses_refcnt;
        paused = imc_sess_callback_begin(s);
        pthread_mutex_unlock(&s->ses_mutex);
    }
    auto relock = [&] {
        cu_iconv_close_1(conv);
        if (s != nullptr) {
            pthread_mutex_lock(&s->ses_mutex);
            imc_sess_callback_end(s, paused);
            --s->ses_refcnt;
        }
        pthread_mutex_lock(&g->cgp_mutex);
        --g->cgp_refcnt;
    };
    imc_clnt_rsp_t *block = nullptr;
    int rc = imc_create_clnt_rsp(&block, d.rd_record_size, l);
    if (rc != 0) {
        imc_free_pmsg_rsp(l);
    } else {
        ImcCleanup on_cancel(relock);
        rc = d.rd_trampoline(conv, hndl, block, d.rd_arg2, d.rd_arg3);
        on_cancel.disarm();
    }
    relock();
    return rc;
}

// ---- Serial delivery -----------------------------------------------------------------------

// No lock on entry or return: the group is locked here, and released around callbacks.
int deliver_list(mc_sess_hndl_t hndl, imc_cmdgrp_t *g, imc_rsrc_hndl_rsp_t *r, bool once)
{
    pthread_mutex_lock(&g->cgp_mutex);
    int rc = 0;
    bool discard = false;
    while (imc_link_t *first = imc_list_take_first(&r->rhr_responses)) {
        --r->rhr_response_cnt;
        auto *l = IMC_RECORD(first, imc_pmsg_rsp_link_t, prl_prime_link);
        imc_cmd_t *c = find_cmd(g, l->prl_member_id);
        if (c == nullptr) { // routing found it by the same id: the group's state is broken
            imc_free_pmsg_rsp(l);
            --g->cgp_cb_cnt;
            rc = IMC_INTERNAL_ERROR();
            discard = true;
            continue;
        }
        auto lower = [&] {
            --c->cmd_cb_cnt;
            --g->cgp_cb_cnt;
        };
        if (!discard && (g->cgp_ses_flags & (IMC_SES_FAILED | IMC_SES_ENDED)))
            discard = true;
        if (!discard && (!(c->cmd_flags & IMC_CMD_OUTSTANDING) || c->cmd_delivery.rd_trampoline == nullptr)) {
            rc = IMC_INTERNAL_ERROR();
            discard = true;
        }
        if (discard) {
            imc_free_pmsg_rsp(l);
            lower();
            continue;
        }
        ImcCleanup on_cancel([&] {
            lower();
            complete_cmd(g, c);
            pthread_mutex_unlock(&g->cgp_mutex);
        });
        rc = deliver_cb(hndl, nullptr, g, c, l);
        on_cancel.disarm();
        lower();
        if (rc != 0) {
            discard = true;
            continue;
        }
        complete_cmd(g, c);
        if (once)
            break;
    }
    pthread_mutex_unlock(&g->cgp_mutex);
    return rc;
}

void queue_orphans(imc_sess_t *s, imc_cmdgrp_t *g, imc_rsrc_hndl_rsp_t *r)
{
    if (r != nullptr) {
        if (r->rhr_response_cnt > 0) {
            imc_list_append(&g->cgp_orphans, &r->rhr_orphan_link);
            ++g->cgp_rsrc_hndl_orphan_cnt;
        } else {
            void *p = r;
            if (rst_delete(&g->cgp_rsrc_hndl_tree, &p) != 1 || p != r) {
                IMC_SESS_FAIL(s, 1);
            } else {
                --g->cgp_rsrc_hndl_cnt;
                free(r);
            }
        }
    }
    if (g->cgp_rsrc_hndl_orphan_cnt > 0 && !imc_on_list(&g->cgp_orphans_rsp_link.prl_prime_link))
        queue_front(s, g, &g->cgp_orphans_rsp_link);
}

// Session and group locked on entry and return; both released while the list is delivered.
void work_record(imc_sess_t *s, imc_cmdgrp_t *g, imc_rsrc_hndl_rsp_t *r, bool once)
{
    const mc_sess_hndl_t hndl = s->ses_sess_hndl;
    const imc_cb_pause_t paused = unlock_both(s, g);
    ImcCleanup on_cancel([&] {
        lock_both(s, g, paused);
        queue_orphans(s, g, r);
    });
    const int rc = deliver_list(hndl, g, r, once);
    on_cancel.disarm();
    lock_both(s, g, paused);
    if (rc != 0)
        imc_sess_fail_current(s);
    queue_orphans(s, g, r);
}

void take_up_orphan(imc_sess_t *s, imc_cmdgrp_t *g, bool once)
{
    imc_link_t *l = imc_list_take_first(&g->cgp_orphans);
    if (l == nullptr)
        return;
    --g->cgp_rsrc_hndl_orphan_cnt;
    if (g->cgp_rsrc_hndl_orphan_cnt > 0)
        queue_orphans(s, g, nullptr); // another thread may take the next one meanwhile
    work_record(s, g, IMC_RECORD(l, imc_rsrc_hndl_rsp_t, rhr_orphan_link), once);
}

void deliver_serial(imc_sess_t *s, imc_cmdgrp_t *g, imc_cmd_t *c, imc_pmsg_rsp_link_t *l, zt_uint32_t flags,
                    bool once)
{
    note_last(c, flags);
    auto *r = static_cast<imc_rsrc_hndl_rsp_t *>(calloc(1, sizeof(imc_rsrc_hndl_rsp_t)));
    if (r == nullptr) {
        imc_free_pmsg_rsp(l);
        IMC_SESS_FAIL(s, 25);
        return;
    }
    memcpy(&r->rhr_rsrc_hndl, l->prl_msg + c->cmd_delivery.rd_handle_offset, sizeof r->rhr_rsrc_hndl);
    imc_list_init(&r->rhr_responses);
    void *e = r;
    const int in = rst_insert(&g->cgp_rsrc_hndl_tree, &e);
    if (in < 0) {
        imc_free_pmsg_rsp(l);
        free(r);
        IMC_SESS_FAIL(s, in == -2 ? 25 : 1);
        return;
    }
    ++c->cmd_cb_cnt;
    ++g->cgp_cb_cnt;
    if (in == 0) { // somebody works on this resource, or it is an orphan: it waits its turn
        auto *held = static_cast<imc_rsrc_hndl_rsp_t *>(e);
        imc_list_append(&held->rhr_responses, &l->prl_prime_link);
        ++held->rhr_response_cnt;
        free(r);
        return;
    }
    ++g->cgp_rsrc_hndl_cnt;
    imc_list_append(&r->rhr_responses, &l->prl_prime_link);
    r->rhr_response_cnt = 1;
    work_record(s, g, r, once);
}

// ---- Routing -----------------------------------------------------------------------------------

// The unregister sent for a gone caller has nobody to tell: a response to it is a fault.
int report_internal(cu_iconv_t, mc_sess_hndl_t, imc_clnt_rsp_t *block, void *, void *)
{
    imc_free_clnt_rsp(block);
    return IMC_INTERNAL_ERROR();
}

// A registration made for a caller who has gone is taken back at once. True when the
// response was consumed.
bool released_group_rule(imc_sess_t *s, imc_pmsg_rsp_link_t *l, zt_uint32_t code)
{
    if (code & IMC_CODE_REGISTER) {
        if (msg_word(l->prl_msg, 32) != 0)
            return false;
        zt_uint8_t *cmd = nullptr;
        int rc = imc_unreg_event_create_ipcmd(s, msg_word(l->prl_msg, 16), &cmd);
        if (rc == 0) {
            imc_rsp_delivery_t d{};
            d.rd_kind = IMC_DELIVER_CALLBACK;
            d.rd_trampoline = report_internal;
            d.rd_record_size = sizeof(mc_unreg_rsp_t);
            rc = imc_run_cmd(s, cmd, &d, nullptr, false);
        }
        if (rc != 0) {
            imc_free_pmsg_rsp(l);
            IMC_SESS_FAIL(s, rc == 18 ? 25 : 1);
            return true;
        }
        return false;
    }
    if (code & (IMC_CODE_UNREGISTER | IMC_CODE_QUERY_EVENT))
        return false;
    imc_free_pmsg_rsp(l);
    IMC_SESS_FAIL(s, 1);
    return true;
}

// `delayed`: the response was held back when it came, so its command's last may have
// passed it meanwhile; any other response after the last is the daemon's fault.
void route(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_rsp_link_t *l, bool once, bool delayed)
{
    imc_cmd_t *c = l->prl_msg != nullptr ? find_cmd(g, l->prl_member_id) : nullptr;
    const zt_uint32_t length = l->prl_msg != nullptr ? msg_word(l->prl_msg, 0) : 0;
    if (c == nullptr || length < 36 || ((c->cmd_flags & IMC_CMD_LAST_SEEN) && !delayed)) {
        imc_free_pmsg_rsp(l);
        IMC_SESS_FAIL(s, 1);
        return;
    }
    const zt_uint32_t code = msg_word(l->prl_msg, 4), flags = msg_word(l->prl_msg, 12);
    if (code & IMC_CODE_EREG_RELATED) {
        if (flags & IMC_RSP_NO_DATA) {
            imc_free_pmsg_rsp(l);
            IMC_SESS_FAIL(s, 1);
            return;
        }
        const int disposition = imc_process_reggrp_ereg_related_pmsg_rsp(s, g, c, l);
        if (disposition == IMC_EREG_CONSUMED)
            return;
        if (disposition == IMC_EREG_HELD) {
            ++c->cmd_delayed_cnt;
            ++g->cgp_delayed_cnt;
            return;
        }
        if (released(g) && released_group_rule(s, l, code))
            return;
    }
    const bool outstanding = c->cmd_flags & IMC_CMD_OUTSTANDING;
    const imc_rsp_delivery_t &d = c->cmd_delivery;
    if ((flags & IMC_RSP_NO_DATA) || d.rd_builder != nullptr || d.rd_handle_offset == 0) {
        if (!outstanding) {
            imc_free_pmsg_rsp(l);
            IMC_SESS_FAIL(s, 1);
            return;
        }
    }
    if (flags & IMC_RSP_NO_DATA) {
        note_last(c, flags);
        imc_free_pmsg_rsp(l);
        complete_cmd(g, c);
        return;
    }
    if (d.rd_builder != nullptr) {
        note_last(c, flags);
        if (released(g)) {
            imc_free_pmsg_rsp(l);
        } else {
            imc_list_append(&c->cmd_rsp_list, &l->prl_prime_link);
            ++c->cmd_rsp_cnt;
        }
        complete_cmd(g, c);
        return;
    }
    if (d.rd_trampoline == nullptr) {
        imc_free_pmsg_rsp(l);
        IMC_SESS_FAIL(s, 1);
        return;
    }
    if (d.rd_handle_offset != 0) {
        // The handle that orders the callbacks must lie inside the response.
        if (d.rd_handle_offset > length || length - d.rd_handle_offset < sizeof(zt_resource_handle_t)) {
            imc_free_pmsg_rsp(l);
            IMC_SESS_FAIL(s, 1);
            return;
        }
        deliver_serial(s, g, c, l, flags, once);
        return;
    }
    note_last(c, flags);
    ++c->cmd_cb_cnt;
    ++g->cgp_cb_cnt;
    auto lower = [&] {
        --c->cmd_cb_cnt;
        --g->cgp_cb_cnt;
    };
    ImcCleanup on_cancel([&] {
        lower();
        complete_cmd(g, c);
    });
    const int rc = deliver_cb(s->ses_sess_hndl, s, g, c, l);
    on_cancel.disarm();
    lower();
    if (rc == 0)
        complete_cmd(g, c);
    else
        imc_sess_fail_current(s);
}

// ---- Completion ----------------------------------------------------------------------------------

void store_nothing(const imc_rsp_delivery_t &d)
{
    *static_cast<void **>(d.rd_arg2) = nullptr;
    if (d.rd_arg3 != nullptr)
        *static_cast<zt_uint32_t *>(d.rd_arg3) = 0;
}

void build_arrays(imc_sess_t *s, imc_cmdgrp_t *g)
{
    if ((s->ses_flags & IMC_SES_FAILED) && g->cgp_done_cnt != zt_int32_t(g->cgp_cmd_cnt))
        return;
    const zt_int32_t want = g->cgp_collect_cmd_cnt;
    if (want == 0) {
        g->cgp_state |= IMC_CGP_DELIVERED;
        return;
    }
    auto **blocks = static_cast<imc_clnt_rsp_t **>(calloc(size_t(want), sizeof(imc_clnt_rsp_t *)));
    if (blocks == nullptr) {
        IMC_SESS_FAIL(s, 25);
        return;
    }
    cu_iconv_t conv = nullptr;
    if (g->cgp_from_proto_iconv != nullptr)
        cu_iconv_dup_1(g->cgp_from_proto_iconv, &conv);
    zt_int32_t met = 0, built = 0;
    bool failed = false;
    for (zt_uint32_t id = 0; met < want && !failed; ++id) {
        imc_cmd_t *c = id < g->cgp_cmd_cnt ? find_cmd(g, id) : nullptr;
        if (c == nullptr) {
            IMC_SESS_FAIL(s, 1);
            break;
        }
        const imc_rsp_delivery_t &d = c->cmd_delivery;
        if (d.rd_builder == nullptr)
            continue;
        ++met;
        // Nothing collected (the session stopped first, or only a no-data response came):
        // no array, rather than a block of no records.
        if (c->cmd_rsp_cnt == 0) {
            store_nothing(d);
            continue;
        }
        imc_clnt_rsp_t *b = nullptr;
        if (imc_create_clnt_rsp_list(&b, d.rd_record_size, zt_uint32_t(c->cmd_rsp_cnt), &c->cmd_rsp_list) != 0) {
            imc_sess_fail_current(s);
            failed = true;
            break;
        }
        c->cmd_rsp_cnt = 0;
        blocks[built++] = b;
        if (d.rd_builder(conv, b, d.rd_arg2, d.rd_arg3) != 0) {
            imc_sess_fail_current(s);
            failed = true;
        }
    }
    if (met == want && !failed) {
        g->cgp_state |= IMC_CGP_DELIVERED;
    } else {
        for (zt_int32_t i = 0; i < built; ++i)
            imc_free_clnt_rsp(blocks[i]);
    }
    free(blocks);
    cu_iconv_close_1(conv);
}

void call_complete_cb(imc_sess_t *s, imc_cmdgrp_t *g)
{
    const mc_complete_cb_t cb = g->cgp_complete_cb;
    if (cb == nullptr) {
        IMC_SESS_FAIL(s, 1);
        return;
    }
    int result;
    if (g->cgp_state & IMC_CGP_COMPLETE)
        result = 0;
    else if (s->ses_flags & IMC_SES_FAILED)
        return; // the caller learns it from mc_dispatch_1
    else if (s->ses_flags & IMC_SES_ENDED)
        result = IMC_SET_ERROR(10);
    else if (s->ses_flags & IMC_SES_INTERRUPTED)
        result = IMC_SET_ERROR(11);
    else {
        IMC_SESS_FAIL(s, 1);
        return;
    }
    const mc_sess_hndl_t hndl = s->ses_sess_hndl;
    void *arg = g->cgp_complete_cb_arg;
    const imc_cb_pause_t paused = unlock_both(s, g);
    ImcCleanup on_cancel([&] { lock_both(s, g, paused); });
    cb(hndl, result, arg);
    on_cancel.disarm();
    lock_both(s, g, paused);
}

// The last active group of a stopped session is gone: dispatchers learn why, and so does
// a program that selects on the descriptor (the stop found the group still active).
void wake_stopped_dispatchers(imc_sess_t *s)
{
    if (s->ses_flags != 0 && s->ses_cmdgrp_active_cnt == 0 && s->ses_events_active_cnt == 0) {
        imc_sess_recv_wake_all(s);
        if (s->ses_dispatching_thread_cnt == 0)
            imc_sess_pipe_set(s, true);
    }
}

void check_complete(imc_sess_t *s, imc_cmdgrp_t *g, bool waiter)
{
    if (!(g->cgp_state & IMC_CGP_ACTIVE))
        return;
    if (g->cgp_outstanding_cnt > 0) {
        if (s->ses_flags == 0)
            return;
        // No response will come any more: the group completes with what it has.
        if (g->cgp_ses_recv_queue_cnt != 0 || g->cgp_recv_queue_cnt != 0 || g->cgp_delayed_cnt != 0 ||
            g->cgp_cb_cnt != 0)
            return;
        g->cgp_outstanding_cnt = 0;
    }
    // A response still queued for the group (one after its command's last, which routing
    // refuses) must find the group, not a newer one under the same id.
    const imc_pmsg_rsp_link_t *own = &g->cgp_rsp_link;
    if (g->cgp_ses_recv_queue_cnt > (imc_on_list(&own->prl_prime_link) ? 1 : 0) ||
        g->cgp_recv_queue_cnt > (imc_on_list(&own->prl_secnd_link) ? 1 : 0))
        return;
    const bool waited = g->cgp_state & IMC_CGP_WAITED;
    const bool discard = released(g);
    if (waited && !discard && !waiter) { // the waiter completes the group when it takes the notice
        imc_pmsg_rsp_link_t *n = &g->cgp_rsp_link;
        if (!imc_on_list(&n->prl_prime_link) && !imc_on_list(&n->prl_secnd_link)) {
            imc_list_append(&g->cgp_recv_queue, &n->prl_secnd_link);
            imc_cmdgrp_recv_added(g);
        }
        return;
    }
    if (!discard)
        build_arrays(s, g);
    g->cgp_state &= zt_uint8_t(~IMC_CGP_ACTIVE);
    --s->ses_cmdgrp_active_cnt;
    if (g->cgp_done_cnt == zt_int32_t(g->cgp_cmd_cnt) && (g->cgp_state & IMC_CGP_DELIVERED))
        g->cgp_state |= IMC_CGP_COMPLETE;
    imc_pmsg_rsp_link_t *n = &g->cgp_rsp_link;
    const bool on_group = imc_on_list(&n->prl_secnd_link);
    if (imc_on_list(&n->prl_prime_link)) {
        imc_list_remove(&n->prl_prime_link);
        --g->cgp_ses_recv_queue_cnt;
        --s->ses_recv_queue_cnt;
        if (!on_group)
            --s->ses_recv_queue_only_cnt;
    }
    if (on_group) {
        imc_list_remove(&n->prl_secnd_link);
        --g->cgp_recv_queue_cnt;
    }
    if (!waited) {
        ImcCleanup on_cancel([&] {
            imc_unlink_cmdgrp(s, g);
            wake_stopped_dispatchers(s);
        });
        call_complete_cb(s, g);
        on_cancel.disarm();
    }
    imc_unlink_cmdgrp(s, g);
    wake_stopped_dispatchers(s);
}

} // namespace

void imc_sess_fail(imc_sess_t *s, const char *file, int line, int errnum)
{
    if (s->ses_flags & IMC_SES_FAILED)
        return; // the first cause stays the session's error
    s->ses_flags |= IMC_SES_FAILED;
    if (errnum == 1)
        IMC_SESS_SET_ERROR(&s->ses_error, s->ses_sess_hndl, 1, file, IMC_SRC_VERSION, line);
    else
        IMC_SESS_SET_ERROR(&s->ses_error, s->ses_sess_hndl, errnum);
    imc_session_cancel_rdwr_threads(s);
}

void imc_sess_fail_current(imc_sess_t *s)
{
    if (s->ses_flags & IMC_SES_FAILED)
        return;
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    if (e == nullptr || e->cu_error_id == 0) {
        cu_rel_error_1(e);
        IMC_SESS_FAIL(s, 1);
        return;
    }
    s->ses_flags |= IMC_SES_FAILED;
    imc_sess_pset_error(&s->ses_error, s->ses_sess_hndl, IMC_HERE, e);
    imc_session_cancel_rdwr_threads(s);
}

void imc_sess_pipe_set(imc_sess_t *s, bool ready)
{
    const int rc = ready ? imc_ses_pipe_ready(&s->ses_pipe, &s->ses_error, s->ses_sess_hndl)
                         : imc_ses_pipe_notready(&s->ses_pipe, &s->ses_error, s->ses_sess_hndl);
    if (rc != 0 && !(s->ses_flags & IMC_SES_FAILED)) {
        s->ses_flags |= IMC_SES_FAILED; // the pipe stored the error
        imc_session_cancel_rdwr_threads(s);
    }
}

void imc_handle_cmdgrp_pmsg_rsp(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_rsp_link_t *l, bool once, bool waiter)
{
    if (l != nullptr && (l->prl_flags & IMC_PRL_EVENT)) {
        imc_free_pmsg_rsp(l);
        --s->ses_events_active_cnt;
        IMC_SESS_FAIL(s, 1);
        return;
    }
    const bool delayed = l != nullptr && (l->prl_flags & IMC_PRL_DELAYED);
    if (delayed) {
        l->prl_flags &= zt_uint8_t(~IMC_PRL_DELAYED);
        imc_cmd_t *c = l->prl_msg != nullptr ? find_cmd(g, l->prl_member_id) : nullptr;
        if (c == nullptr) {
            imc_free_pmsg_rsp(l);
            IMC_SESS_FAIL(s, 1);
            l = nullptr;
        } else {
            --c->cmd_delayed_cnt;
            --g->cgp_delayed_cnt;
        }
    }
    if (l != nullptr && l != &g->cgp_rsp_link) {
        ImcCleanup on_cancel([&] { check_complete(s, g, waiter); });
        if (l == &g->cgp_orphans_rsp_link)
            take_up_orphan(s, g, once);
        else if (s->ses_flags & (IMC_SES_FAILED | IMC_SES_ENDED))
            imc_free_pmsg_rsp(l);
        else
            route(s, g, l, once, delayed);
        on_cancel.disarm();
    }
    check_complete(s, g, waiter);
}

void imc_requeue_delayed_cmdgrp_pmsg_rsp(imc_sess_t *s, imc_pmsg_rsp_link_t *l)
{
    void *e = nullptr;
    if (ih_get_elem(&s->ses_cmdgrp_table, l->prl_group_id, &e) != 1) {
        imc_free_pmsg_rsp(l);
        IMC_SESS_FAIL(s, 1);
        return;
    }
    auto *g = static_cast<imc_cmdgrp_t *>(e);
    pthread_mutex_lock(&g->cgp_mutex);
    if (released(g))
        imc_handle_cmdgrp_pmsg_rsp(s, g, l, false, false);
    else
        queue_front(s, g, l);
    const bool gone = g->cgp_refcnt == 0;
    pthread_mutex_unlock(&g->cgp_mutex);
    if (gone)
        imc_destroy_cmdgrp(g);
}
