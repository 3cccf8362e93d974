// mc_dispatch_1: the program lends the library a thread, which takes elements off the
// session queue and routes them: responses of groups sent without waiting, the group
// and orphan notices, and events. While any thread dispatches, the descriptor stays
// quiet; the last one to leave with work still pending makes it readable again.
//
// A thread that finds the queue empty polls it a little before it blocks (one thread at
// a time: more would only contend for the lock), and an element wakes a blocked thread
// only when no dispatcher is at work, polling or on its way (mc_wait.h): work that
// callbacks finish fast is done by the threads already awake, a callback that blocks
// hands the queue on as it starts.
#include <errno.h>

#include "mc_cmdgrp.h"
#include "mc_guard.h"
#include "mc_sess_hndl.h"
#include "mc_trace.h"
#include "mc_wait.h"

namespace {

constexpr zt_int32_t kSpinners = 1;

bool stopped_and_idle(const imc_sess_t *s)
{
    return s->ses_flags != 0 && s->ses_cmdgrp_active_cnt == 0 && s->ses_events_active_cnt == 0;
}

void dispatch_response(imc_sess_t *s, imc_pmsg_rsp_link_t *l, bool once)
{
    void *e = nullptr;
    if (ih_get_elem(&s->ses_cmdgrp_table, l->prl_group_id, &e) != 1) {
        imc_free_pmsg_rsp(l); // kept when still on a list whose owner is unknown
        IMC_SESS_FAIL(s, 1);
        return;
    }
    auto *g = static_cast<imc_cmdgrp_t *>(e);
    pthread_mutex_lock(&g->cgp_mutex);
    --g->cgp_ses_recv_queue_cnt;
    if (imc_on_list(&l->prl_secnd_link)) { // a waiter must not take it too
        imc_list_remove(&l->prl_secnd_link);
        --g->cgp_recv_queue_cnt;
    }
    auto finish = [&] {
        const bool gone = g->cgp_refcnt == 0;
        pthread_mutex_unlock(&g->cgp_mutex);
        if (gone)
            imc_destroy_cmdgrp(g);
    };
    ImcCleanup on_cancel(finish);
    imc_handle_cmdgrp_pmsg_rsp(s, g, l, once, false);
    on_cancel.disarm();
    finish();
}

void dispatch_event(imc_sess_t *s, imc_pmsg_rsp_link_t *l, bool once)
{
    if (l->prl_flags & IMC_PRL_EVENT_STALE) {
        --s->ses_events_active_cnt;
        if (imc_on_list(&l->prl_secnd_link))
            IMC_SESS_FAIL(s, 1);
        else
            imc_free_pmsg_rsp(l);
        return;
    }
    void *e = nullptr;
    if (ih_get_elem(&s->ses_reggrp_table, l->prl_group_id, &e) != 1) {
        imc_free_pmsg_rsp(l); // kept when still on a list whose owner is unknown
        --s->ses_events_active_cnt;
        IMC_SESS_FAIL(s, 1);
        return;
    }
    auto *r = static_cast<imc_reggrp_t *>(e);
    imc_pmsg_rsp_link_t *handback = nullptr;
    pthread_mutex_lock(&r->rgp_mutex);
    ImcCleanup on_cancel([&] {
        pthread_mutex_unlock(&r->rgp_mutex);
        if (handback != nullptr)
            imc_requeue_delayed_cmdgrp_pmsg_rsp(s, handback);
    });
    imc_handle_reggrp_pmsg_event(s, r, l, once, &handback);
    on_cancel.disarm();
    pthread_mutex_unlock(&r->rgp_mutex);
    if (handback != nullptr)
        imc_requeue_delayed_cmdgrp_pmsg_rsp(s, handback);
}

// Steps taken by every way out of the loop, cancelled or not.
void leave(imc_sess_t *s, imc_sess_t *outer)
{
    imc_sess_runner_end(s, outer); // what is still queued goes to another
    if (--s->ses_dispatching_thread_cnt == 0 && (s->ses_recv_queue_only_cnt > 0 || stopped_and_idle(s)))
        imc_sess_pipe_set(s, true);
    if (s->ses_reader_state == 3 && s->ses_dispatching_thread_cnt == 0 && s->ses_waiting_thread_cnt == 0 &&
        (s->ses_flags & IMC_SES_ENDED))
        imc_unlink_destroy_sess_active_cmdgrps(s);
}

} // namespace

int imc_dispatch_session(imc_sess_t *s, bool once)
{
    imc_thread_data_t *d = nullptr;
    if (int rc = imc_dispatch_thread_data_access(IMC_THD_CREATE, &d, nullptr))
        return rc;
    ++d->thd_dispatch_depth;
    if (s->ses_dispatching_thread_cnt++ == 0)
        imc_sess_pipe_set(s, false);
    imc_sess_t *const outer = imc_sess_runner_begin(s);

    bool counted = false, sleeping = false, standing = false;
    auto woke = [&] {
        if (standing) {
            standing = false;
            --s->ses_recv_standby;
        }
        sleeping = false;
        --s->ses_recv_sleepers;
        if (s->ses_recv_signalled > 0)
            --s->ses_recv_signalled;
        imc_sess_runner_resume(s);
    };
    ImcCleanup on_cancel([&] {
        if (sleeping)
            woke(); // a signal this thread took goes to another as it leaves
        if (counted)
            --s->ses_refcnt;
        leave(s, outer);
        --d->thd_dispatch_depth;
    });
    int rc = 0;
    for (;;) {
        ++s->ses_refcnt;
        counted = true;
        timespec deadline = imc_wait_slice_deadline();
        imc_link_t *l;
        bool polled = false, waited = false, stood = false;
        zt_uint32_t taken_then = 0;
        timespec began{};
        for (;;) {
            timespec until;
            const imc_standby_t stand = s->ses_recv_queue_cnt > 0 && s->ses_flags == 0
                                            ? imc_sess_stand_by(s, stood ? &taken_then : nullptr, &until)
                                            : IMC_TAKE_IT;
            stood = false;
            if (stand != IMC_TAKE_IT) {
                // The work is another's for now (mc_wait.h): this thread looks again when
                // woken or when its standing by ends, a runner then.
                imc_sess_runner_pause(s);
                ++s->ses_recv_sleepers;
                sleeping = true;
                if (stand == IMC_STAND_BY) {
                    ++s->ses_recv_standby;
                    standing = true;
                    taken_then = s->ses_recv_taken;
                    // Woken before the end, it looks afresh: somebody found nobody at work.
                    stood = pthread_cond_timedwait(&s->ses_recv_cond, &s->ses_mutex, &until) == ETIMEDOUT;
                } else {
                    imc_cond_wait_slice(&s->ses_recv_cond, &s->ses_mutex, &deadline);
                }
                woke();
                continue;
            }
            if ((l = imc_list_take_first(&s->ses_recv_queue)) != nullptr || stopped_and_idle(s))
                break;
            IMC_REQUIRE(s->ses_recv_queue_cnt == 0);
            if (!waited) {
                waited = true;
                began = imc_now();
            }
            const long budget =
                polled || s->ses_recv_spinners >= kSpinners ? 0 : imc_poll_budget(&s->ses_dispatch_waits);
            if (budget > 0) {
                polled = true;
                imc_sess_runner_pause(s);
                ++s->ses_recv_spinners;
                const zt_uint32_t seen = s->ses_recv_hint;
                pthread_mutex_unlock(&s->ses_mutex);
                imc_spin_until_moved(&s->ses_recv_hint, seen, budget); // not a cancellation point
                pthread_mutex_lock(&s->ses_mutex);
                --s->ses_recv_spinners;
                imc_sess_runner_resume(s);
                continue;
            }
            imc_sess_runner_pause(s);
            ++s->ses_recv_sleepers;
            sleeping = true;
            imc_cond_wait_slice(&s->ses_recv_cond, &s->ses_mutex, &deadline);
            woke();
        }
        --s->ses_refcnt;
        counted = false;
        if (waited)
            imc_wait_noted(&s->ses_dispatch_waits, began);
        if (l == nullptr) {
            IMC_REQUIRE(s->ses_recv_queue_cnt == 0);
            if (s->ses_flags & IMC_SES_FAILED)
                rc = imc_check_sess_ok(s->ses_flags, s->ses_error.ses_error);
            else
                rc = IMC_SET_ERROR((s->ses_flags & IMC_SES_ENDED) ? 4 : 3);
            break;
        }
        --s->ses_recv_queue_cnt;
        ++s->ses_recv_taken;
        auto *e = IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_prime_link);
        if (e->prl_flags & IMC_PRL_EVENT) {
            --s->ses_recv_queue_only_cnt;
            dispatch_event(s, e, once);
        } else {
            if (!imc_on_list(&e->prl_secnd_link))
                --s->ses_recv_queue_only_cnt;
            dispatch_response(s, e, once);
        }
        if (once) {
            // What a failed session still had queued is dropped, not delivered: the caller
            // hears of the failure, not of work done.
            if (s->ses_flags & IMC_SES_FAILED)
                rc = imc_check_sess_ok(s->ses_flags, s->ses_error.ses_error);
            break;
        }
    }
    on_cancel.disarm();
    leave(s, outer);
    if (--d->thd_dispatch_depth == 0 && !once)
        imc_dispatch_thread_data_destroy();
    return rc;
}

extern "C" ZT_EXPORT int mc_dispatch_1(mc_sess_hndl_t hndl, mc_dispatch_opts_t option)
{
    const zt_uint32_t e = IMC_TR_DISPATCH_1;
    const tr_detail_level_t level =
        imc_tr_api_entry(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(option)}); });
    if (level == 8)
        imc_trace_dispatch_option(option);
    int rc;
    if (option != MC_DISPATCH_OPTS_WAIT && option != MC_DISPATCH_OPTS_ASSIGN) {
        rc = IMC_SET_ERROR(16);
    } else {
        imc_sess_t *s = nullptr;
        rc = imc_access_sess_by_hndl(hndl, &s);
        if (rc == 0) {
            ImcCleanup on_cancel([&] { imc_release_sess(s); });
            rc = imc_dispatch_session(s, option == MC_DISPATCH_OPTS_WAIT);
            on_cancel.disarm();
            imc_release_sess(s);
        }
    }
    if (rc == 0)
        IMC_SET_NO_ERROR();
    imc_tr_api_exit(e, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc)}); });
    return rc;
}
