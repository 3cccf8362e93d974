// Short waits without a wake-up, and the wake-ups of the receive queues: a queued element
// wakes at most one blocked dispatcher, and only when no other dispatcher is at work,
// polling or already on its way (mc_wait.h).
#include "mc_wait.h"

#include "mc_session.h"

bool imc_may_spin() { return cu_spin::may_spin(); }

timespec imc_now() { return cu_spin::now(); }

long imc_poll_budget(const imc_wait_stats_t *w) { return cu_spin::poll_budget(w->ws_avg_ns, IMC_SPIN_NS); }

void imc_wait_noted(imc_wait_stats_t *w, const timespec &began) { cu_spin::wait_noted(&w->ws_avg_ns, began, IMC_SPIN_NS); }

bool imc_poll_readable(int fd, const imc_wait_stats_t *w) { return cu_spin::poll_readable(fd, imc_poll_budget(w)); }

bool imc_spin_until_moved(const zt_uint32_t *hint, zt_uint32_t seen, long budget)
{
    return cu_spin::spin_until_moved(hint, seen, budget);
}

namespace {

// The session this thread dispatches as a runner just now, if any.
thread_local imc_sess_t *running_for = nullptr;

bool wake_needed(const imc_sess_t *s)
{
    return s->ses_recv_queue_cnt > 0 && s->ses_recv_runners == 0 && s->ses_recv_spinners == 0 &&
           s->ses_recv_signalled == 0 && s->ses_recv_sleepers > 0;
}

void signal_one(imc_sess_t *s)
{
    ++s->ses_recv_signalled;
    pthread_cond_signal(&s->ses_recv_cond);
}

// One blocked dispatcher woken when something is queued and nobody is there to take it.
// At most one is on its way at a time: it becomes a runner, and passes on in turn. A
// thread standing by covers the queue for as long as it stands by (its wait is short).
void wake_one_if_needed(imc_sess_t *s)
{
    if (wake_needed(s) && s->ses_recv_standby == 0)
        signal_one(s);
}

long ns_between(const timespec &a, const timespec &b)
{
    return (b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec);
}

timespec plus_ns(timespec t, long ns)
{
    t.tv_nsec += ns;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}

} // namespace

imc_sess_t *imc_sess_runner_begin(imc_sess_t *s)
{
    ++s->ses_recv_runners;
    imc_sess_t *outer = running_for;
    running_for = s;
    return outer;
}

void imc_sess_runner_end(imc_sess_t *s, imc_sess_t *outer)
{
    --s->ses_recv_runners;
    running_for = outer;
    wake_one_if_needed(s);
}

void imc_sess_runner_pause(imc_sess_t *s) { --s->ses_recv_runners; }
void imc_sess_runner_resume(imc_sess_t *s) { ++s->ses_recv_runners; }

imc_cb_pause_t imc_sess_callback_begin(imc_sess_t *s)
{
    imc_cb_pause_t p{};
    if (running_for != s)
        return p;
    running_for = nullptr; // a wait inside the callback is no runner's
    --s->ses_recv_runners;
    p.paused = true;
    p.began = imc_now();
    if (s->ses_recv_in_cb++ == 0)
        s->ses_recv_cb_since = p.began;
    if (!wake_needed(s))
        return p;
    // After short callbacks a thread is woken to stand by (unless one does already) in
    // case this one is not short; after long ones, to take the work.
    if (s->ses_cb_avg_ns >= IMC_CB_SHORT_NS || s->ses_recv_standby == 0)
        signal_one(s);
    return p;
}

void imc_sess_callback_end(imc_sess_t *s, const imc_cb_pause_t &p)
{
    if (!p.paused)
        return;
    running_for = s;
    ++s->ses_recv_runners;
    --s->ses_recv_in_cb;
    long took = ns_between(p.began, imc_now());
    if (took > 100 * IMC_CB_SHORT_NS)
        took = 100 * IMC_CB_SHORT_NS; // one long callback weighs no more than a few
    s->ses_cb_avg_ns += (took - s->ses_cb_avg_ns) / 4;
}

imc_standby_t imc_sess_stand_by(imc_sess_t *s, const zt_uint32_t *taken_before, timespec *until)
{
    if (s->ses_cb_avg_ns >= IMC_CB_SHORT_NS)
        return IMC_TAKE_IT; // callbacks that take long: every thread is worth its work
    const timespec now = imc_now();
    bool wait;
    if (taken_before != nullptr) {
        wait = s->ses_recv_taken != *taken_before; // else a whole wait went by without progress
    } else {
        const bool runner = s->ses_recv_runners > 1; // another is at the queue
        const bool soon = s->ses_recv_in_cb > 0 && ns_between(s->ses_recv_cb_since, now) < IMC_STANDBY_NS;
        wait = runner || soon;
    }
    if (!wait)
        return IMC_TAKE_IT;
    if (s->ses_recv_standby > 0)
        return IMC_SLEEP; // the one standing by looks again for all
    *until = plus_ns(now, IMC_STANDBY_NS);
    return IMC_STAND_BY;
}

void imc_sess_recv_added(imc_sess_t *s)
{
    ++s->ses_recv_queue_cnt;
    // A runner that queues (an orphan notice after its callback) takes the element itself
    // when it looks again, or passes it on when it stops running: a poller that took it
    // meanwhile would only move the resource's events to another processor.
    if (running_for == s)
        return;
    imc_hint_bump(&s->ses_recv_hint);
    wake_one_if_needed(s);
}

void imc_sess_recv_pass_on(imc_sess_t *s) { wake_one_if_needed(s); }

void imc_sess_recv_wake_all(imc_sess_t *s)
{
    imc_hint_bump(&s->ses_recv_hint);
    s->ses_recv_signalled = s->ses_recv_sleepers;
    pthread_cond_broadcast(&s->ses_recv_cond);
}

void imc_cmdgrp_recv_added(imc_cmdgrp_t *g)
{
    if (g->cgp_following) { // its waiter has what it waited for: no reader needed for it
        g->cgp_following = 0;
        --g->cgp_session->ses_read_followers;
    }
    imc_hint_bump(&g->cgp_recv_hint);
    if (g->cgp_recv_queue_cnt++ == 0) {
        pthread_cond_broadcast(&g->cgp_cond);
        imc_reading_waiter_wanted(g->cgp_session, g);
    }
}
