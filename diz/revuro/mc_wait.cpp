// Short waits without a wake-up, and the wake-ups of the receive queues: a queued element
// wakes at most one blocked dispatcher, and only when no other thread is polling for it
// or already on its way (mc_wait.h).
#include "mc_wait.h"

#include <sched.h>

namespace {

bool may_spin_now()
{
    cpu_set_t set;
    return !IMC_ON_VALGRIND() && sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2;
}

long elapsed_ns(const timespec &from)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - from.tv_sec) * 1000000000L + (now.tv_nsec - from.tv_nsec);
}

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

bool imc_may_spin()
{
    static const bool may = may_spin_now();
    return may;
}

timespec imc_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

long imc_poll_budget(const imc_wait_stats_t *w)
{
    if (!imc_may_spin() || w->ws_avg_ns > IMC_SPIN_NS)
        return 0;
    const long twice = 2 * w->ws_avg_ns;
    return twice < IMC_SPIN_NS ? twice : IMC_SPIN_NS;
}

void imc_wait_noted(imc_wait_stats_t *w, const timespec &began)
{
    long took = elapsed_ns(began);
    if (took > 100 * IMC_SPIN_NS)
        took = 100 * IMC_SPIN_NS; // one long wait weighs no more than a few
    w->ws_avg_ns += (took - w->ws_avg_ns) / 4;
}

bool imc_spin_until_moved(const zt_uint32_t *hint, zt_uint32_t seen, long budget)
{
    if (budget <= 0)
        return false;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        // The clock is read once per few microseconds of polling.
        for (int i = 0; i < 64; ++i) {
            if (imc_hint_read(hint) != seen)
                return true;
            relax();
        }
    } while (elapsed_ns(start) < budget);
    return imc_hint_read(hint) != seen;
}

namespace {

// One more blocked dispatcher woken when the queue holds more than the threads polling
// for it and on their way to it will take.
void wake_one_if_needed(imc_sess_t *s)
{
    if (s->ses_recv_spinners == 0 && s->ses_recv_sleepers > s->ses_recv_signalled &&
        s->ses_recv_queue_cnt > s->ses_recv_signalled) {
        ++s->ses_recv_signalled;
        pthread_cond_signal(&s->ses_recv_cond);
    }
}

} // namespace

void imc_sess_recv_added(imc_sess_t *s)
{
    ++s->ses_recv_queue_cnt;
    imc_hint_bump(&s->ses_recv_hint);
    // One on its way takes this element or passes it on: a burst wakes threads one after
    // the other as they find work, never all of them at once.
    if (s->ses_recv_signalled == 0)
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
    imc_hint_bump(&g->cgp_recv_hint);
    if (g->cgp_recv_queue_cnt++ == 0)
        pthread_cond_broadcast(&g->cgp_cond);
}
