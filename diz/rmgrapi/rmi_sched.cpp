// The scheduler thread, the dispatch to the manager's threads and the asynchronous
// errors. Work on one object starts in arrival order (sequence numbers); an exclusive
// item runs alone on its object; a group that keeps its target's commands together runs
// them back to back. The scheduler takes whole queues over under its mutex and hands
// the dispatchers all ready work in one step.
//
// The scheduling itself is a role that one thread holds at a time: the scheduler thread,
// or the session reader that has just queued new work, or a dispatcher whose item has
// just completed, when the role is free. Either of the two runs the step it would
// otherwise wake the scheduler thread for, so that a short request costs the reader's
// and one dispatcher's wake-ups, not also the scheduler's twice. The objects' and the
// sessions' scheduling state stays with one thread at a time (the role's holder); the
// quiesce, a closed session and the shutdown phases stay with the scheduler thread.
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "rmi_cleanup.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_trace.h"
#include "rmi_wait.h"
#include "rmi_work.h"

RMI_SOURCE("diz/rmgrapi/rmi_sched.cpp");

namespace {

enum : uint8_t { kQuiesce = 1, kSessionClosed = 2 };
enum : int32_t { kRunning = 0, kQuiescing = 1, kEnded = 2 };

// Under the scheduler mutex. The scheduler is woken only when it sleeps; while it polls
// the hint tells it to look again.
rmi_work_queue new_work, completed_work;
uint8_t requests, closed_mask;
bool accepting;
bool sched_sleeping;
// Some thread holds the scheduling role (the scheduler thread or a reader or dispatcher
// running the step itself); the others only queue for it.
bool sched_busy;
uint32_t sched_hint;
rmi_wait_stats sched_waits;
// Under the dispatch mutex. Ready work wakes a blocked dispatcher only when the ones
// polling or already woken are fewer than the items queued; at most one polls at a time.
// Blocked dispatchers wait on a stack, and the one that blocked last is woken first: the
// work goes to the threads that just ran, warm, and the others stay asleep.
//
// A blocked dispatcher sleeps on a word of its own (a futex), not on a condition
// variable: the waker marks it woken under the mutex and wakes it once the mutex is
// released, so that the woken thread never runs into the mutex still held, and takes
// the mutex again as an uncontended lock (a condition wait gives the mutex back marked
// contended, which costs its next unlock a system call): two system calls a hand-off,
// not four. A wake that lands after the sleeper has gone (it saw the word first) wakes
// nothing; futex users tolerate spurious wakes.
struct sleeper {
    uint32_t woken; // 0 asleep, 1 woken (set under the dispatch mutex)
    sleeper *next;
};
// The words to wake once the dispatch mutex is released; beyond its room they are woken
// at once, under the mutex (the sleepers cannot leave while it is held).
struct pending_wakes {
    uint32_t *words[8];
    int count = 0;
    void add(uint32_t *word)
    {
        if (count < 8)
            words[count++] = word;
        else
            syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    // The dispatch mutex released.
    void wake()
    {
        for (int i = 0; i < count; ++i)
            syscall(SYS_futex, words[i], FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        count = 0;
    }
};
rmi_work_queue dispatch_queue;
sleeper *dsp_sleeping;
uint32_t dsp_signalled, dsp_pollers;
uint32_t dsp_hint;
rmi_wait_stats dsp_waits;
// The dispatcher's item being run: its own completion waits for the dispatcher to
// schedule it after the method returns, instead of waking the scheduler thread.
thread_local const rmi_work *tl_dispatching;
// The role holder's (the scheduler thread's but while another holds the role).
int32_t sched_state;
uint32_t sequence;
bool quiescing;

// The out-of-memory report: made before it is needed, so that reporting allocates nothing.
struct {
    rmi_work *item;
    bool in_use; // under the scheduler mutex
} enomem;

enum : uint32_t {
    kTrWaiting = 426, kTrWoken = 427, kTrDispatched = 428, kTrQueued = 429, kTrDiscarded = 430,
    kTrFinished = 431, kTrContinued = 432, kTrRequeued = 433,
};

void work_trace(uint32_t id, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0)
{
    if (!rmi_tr_on(RMI_TR_WORK))
        return;
    const uint32_t v[3] = {a, b, c};
    tr_record_data_1(RMI_TR_COMPONENT, id, 1, v, static_cast<int>(sizeof v));
}

// Scheduler mutex held: new work, a completion or a request for the scheduler.
void wake_scheduler()
{
    rmi_hint_bump(&sched_hint);
    if (sched_sleeping)
        pthread_cond_signal(&rmi_API.sched_cond);
}

// Dispatch mutex held: ready work was queued; wakes blocked dispatchers for what the
// threads polling or on their way will not take.
void wake_one(sleeper *z, pending_wakes *wakes)
{
    dsp_sleeping = z->next;
    __atomic_store_n(&z->woken, 1u, __ATOMIC_RELEASE);
    dsp_signalled += 1;
    wakes->add(&z->woken);
}

void wake_dispatchers(pending_wakes *wakes)
{
    rmi_hint_bump(&dsp_hint);
    while (dsp_sleeping != nullptr && dispatch_queue.count > dsp_pollers + dsp_signalled)
        wake_one(dsp_sleeping, wakes);
}

// Dispatch mutex held: every dispatcher looks again (the scheduler ended).
void wake_all_dispatchers(pending_wakes *wakes)
{
    rmi_hint_bump(&dsp_hint);
    while (dsp_sleeping != nullptr)
        wake_one(dsp_sleeping, wakes);
}

// Ready work to the dispatchers in one step; `taker` counts a dispatcher that will look
// at the queue itself right after (the one that ran the step), so it is not woken for.
void hand_to_dispatchers(rmi_work_queue *ready, uint32_t taker)
{
    if (ready->count == 0)
        return;
    pending_wakes wakes;
    pthread_mutex_lock(&rmi_API.dispatch_mutex);
    rmi_queue_append(&dispatch_queue, ready);
    rmi_hint_bump(&dsp_hint);
    while (dsp_sleeping != nullptr && dispatch_queue.count > dsp_pollers + dsp_signalled + taker)
        wake_one(dsp_sleeping, &wakes);
    pthread_mutex_unlock(&rmi_API.dispatch_mutex);
    wakes.wake();
}

bool exclusive_of(const rmi_work *w)
{
    if (w->flags & RMI_WF_TOGETHER)
        return true;
    return w->proc_type < RMI_PROC_TYPES && (w->object->proc_flags[w->proc_type] & RMI_PROC_EXCLUSIVE) != 0;
}

void make_ready(rmi_work_queue *ready, rmi_work *w, uint32_t trace_id)
{
    rmi_object *o = w->object;
    o->sched_running += 1;
    if (w->flags & RMI_WF_EXCLUSIVE)
        o->sched_exclusive |= 1;
    rmi_queue_put(ready, w);
    work_trace(trace_id, w->seq, w->proc_type, o->sched_running);
}

// Into the object's pending queue, after every item with a smaller sequence number.
void pend(rmi_work *w, uint32_t trace_id)
{
    rmi_object *o = w->object;
    work_trace(trace_id, w->seq, w->proc_type);
    w->pending_next = nullptr;
    // New work is the newest: it goes last at once; only a re-queued item searches.
    if (o->sched_pending == nullptr || o->sched_pending_tail->seq < w->seq) {
        if (o->sched_pending == nullptr)
            o->sched_pending = w;
        else
            o->sched_pending_tail->pending_next = w;
        o->sched_pending_tail = w;
        return;
    }
    rmi_work **at = &o->sched_pending;
    while ((*at)->seq < w->seq)
        at = &(*at)->pending_next;
    w->pending_next = *at;
    *at = w;
}

void drop(rmi_work *w)
{
    work_trace(kTrDiscarded, w->seq, w->proc_type, w->kind);
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    rmi_free_work_item(w, &none);
}

// The work's object, and whether it may run for its session.
bool inspect(rmi_work *w)
{
    if (w->kind == RMI_WORK_INTERNAL)
        return w->object != nullptr;
    rmi_session *s = w->session;
    if (s->flags & RMI_SESS_DISCARD)
        return false;
    if (w->object == nullptr) {
        bool not_found = false;
        w->object = rmi_find_obj_from_target(rmi_API.rmcp, &w->target, &not_found);
        if (w->object == nullptr) {
            if (not_found)
                s->flags |= RMI_SESS_DISCARD;
            rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
            RMI_INTERNAL(&ctx);
            return false;
        }
    }
    // The RMCP serves every session; the others only those that bound them.
    if (w->object->magic != RMI_MAGIC_RMCP && (w->object->bound & s->mask) == 0) {
        s->flags |= RMI_SESS_DISCARD;
        return false;
    }
    return true;
}

void run_shutdown_phases(rmi_session *s);

void schedule_new(rmi_work_queue *incoming, rmi_work_queue *ready)
{
    while (rmi_work *w = rmi_queue_take(incoming)) {
        if (!inspect(w)) {
            drop(w);
            continue;
        }
        if (exclusive_of(w))
            w->flags |= RMI_WF_EXCLUSIVE;
        else
            w->flags &= static_cast<uint16_t>(~RMI_WF_EXCLUSIVE);
        w->session->refs += 1;
        w->seq = ++sequence;
        rmi_object *o = w->object;
        if (o->sched_running > 0) {
            if ((w->flags & RMI_WF_EXCLUSIVE) || (o->sched_exclusive & 1))
                pend(w, kTrQueued);
            else if (o->sched_pending == nullptr || o->sched_pending->seq >= w->seq)
                make_ready(ready, w, kTrDispatched);
            else
                pend(w, kTrQueued);
        } else {
            o->sched_exclusive = (w->flags & RMI_WF_EXCLUSIVE) ? 1 : 0;
            make_ready(ready, w, kTrDispatched);
        }
    }
}

// The object's pending items that may start now.
void start_pending(rmi_object *o, rmi_work_queue *ready)
{
    while (rmi_work *head = o->sched_pending) {
        if (o->sched_running > 0 && ((o->sched_exclusive & 1) || (head->flags & RMI_WF_EXCLUSIVE)))
            break;
        o->sched_pending = head->pending_next;
        if (o->sched_pending == nullptr)
            o->sched_pending_tail = nullptr;
        head->pending_next = nullptr;
        make_ready(ready, head, kTrContinued);
    }
}

void finished(rmi_work *w, rmi_work_queue *to_free)
{
    work_trace(kTrFinished, w->seq, w->proc_type);
    rmi_session *s = w->session;
    if (w == enomem.item) {
        rmi_free_arg_buffer(&w->arg2);
        pthread_mutex_lock(&rmi_API.sched_mutex);
        enomem.in_use = false;
        pthread_mutex_unlock(&rmi_API.sched_mutex);
    } else {
        rmi_queue_put(to_free, w);
    }
    s->refs -= 1;
    if (s->refs == 0 && s->phase != 0 && s->phase != 9)
        run_shutdown_phases(s);
}

void process_completed(rmi_work_queue *done, rmi_work_queue *ready)
{
    rmi_work_queue to_free{};
    while (rmi_work *w = rmi_queue_take(done)) {
        rmi_object *o = w->object;
        o->sched_running -= 1;
        o->sched_exclusive = 0;
        int last = 1;
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
        const int rc = rmi_init_next_work_task(w, &last, &ctx);
        if (last || rc != 0) {
            finished(w, &to_free);
        } else {
            if (exclusive_of(w))
                w->flags |= RMI_WF_EXCLUSIVE;
            else
                w->flags &= static_cast<uint16_t>(~RMI_WF_EXCLUSIVE);
            if (w->flags & RMI_WF_TOGETHER) {
                o->sched_running += 1;
                o->sched_exclusive |= 1;
                rmi_queue_put(ready, w);
                work_trace(kTrContinued, w->seq, w->proc_type);
            } else {
                pend(w, kTrRequeued);
            }
        }
        start_pending(o, ready);
    }
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    rmi_free_queue_of_work_items(&to_free, &none);
}

bool all_ended()
{
    for (rmi_session &s : rmi_session_table)
        if (s.phase != 9)
            return false;
    return true;
}

// The clean-up of a closed session's objects: each phase's routine makes the work that
// undoes what the daemon had set up, and the next phase waits for it. A routine that
// fails has reported its error; the phases go on, so that the session is reset.
uint32_t shutdown_routine(rmi_session *s, int32_t phase)
{
    const rmi_shutdown_routine r = phase >= 0 && phase < 9 ? rmi_sess_shutdown_routines[phase] : nullptr;
    if (r == nullptr)
        return 0;
    rmi_err_ctx ctx = rmi_ctx(quiescing ? RMI_MODE_NONE : RMI_MODE_ASYNC, 0);
    uint32_t count = 0;
    if (r(s, &count, &ctx) != 0)
        return 0;
    return count;
}

void run_shutdown_phases(rmi_session *s)
{
    while (s->refs == 0) {
        if (s->phase >= 1 && s->phase <= 7) {
            s->phase += 1;
            if (shutdown_routine(s, s->phase) == 0)
                continue;
            return;
        }
        if (s->phase != 8)
            return;
        s->phase = quiescing ? 9 : 0;
        s->flags = 0;
        s->refs = 0;
        rmi_reset_session(s);
        if (quiescing) {
            if (all_ended())
                sched_state = kEnded;
        } else {
            rmi_invite_clients();
        }
        return;
    }
}

void quiesce()
{
    quiescing = true;
    rmi_cancel_and_join_server();
    for (rmi_session &s : rmi_session_table) {
        pthread_mutex_lock(&s.mutex);
        rmi_cancel_session_threads(1, &s);
        if (s.state & RMI_SESS_FREE)
            s.phase = 9;
        pthread_mutex_unlock(&s.mutex);
    }
    sched_state = kQuiescing;
    if (all_ended())
        sched_state = kEnded;
}

void *scheduler(void *)
{
    if (rmi_tr_on(RMI_TR_THREAD))
        tr_record_id_1(RMI_TR_COMPONENT, RMI_TRC_SCHEDULER_START);
    rmi_work_queue incoming{}, done{};
    pthread_mutex_lock(&rmi_API.mutex);
    if (rmi_API.state == 1) {
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
        rmi_start_server(&ctx);
    }
    pthread_mutex_unlock(&rmi_API.mutex);

    while (sched_state != kEnded) {
        pthread_mutex_lock(&rmi_API.sched_mutex);
        uint8_t req = 0, closed = 0;
        bool waited = false, polled = false;
        timespec began{};
        for (;;) {
            if (!sched_busy) {
                rmi_queue_append(&incoming, &new_work);
                rmi_queue_append(&done, &completed_work);
                req |= requests;
                closed |= closed_mask;
                requests = closed_mask = 0;
                if (incoming.count || done.count || req)
                    break;
            }
            if (!waited) {
                waited = true;
                began = rmi_now();
                work_trace(kTrWaiting);
            }
            // Work that comes back soon (a dispatched item's completion, the next
            // command of a busy daemon) is taken without sleeping.
            if (!polled) {
                polled = true;
                if (const long budget = rmi_poll_budget(&sched_waits)) {
                    const uint32_t seen = rmi_hint_read(&sched_hint);
                    pthread_mutex_unlock(&rmi_API.sched_mutex);
                    rmi_spin_until_moved(&sched_hint, seen, budget);
                    pthread_mutex_lock(&rmi_API.sched_mutex);
                    continue;
                }
            }
            sched_sleeping = true;
            pthread_cond_wait(&rmi_API.sched_cond, &rmi_API.sched_mutex);
            sched_sleeping = false;
        }
        if (waited)
            rmi_wait_noted(&sched_waits, began);
        sched_busy = true;
        pthread_mutex_unlock(&rmi_API.sched_mutex);
        work_trace(kTrWoken, incoming.count, done.count, req);

        rmi_work_queue ready{};
        if (req & kQuiesce)
            quiesce();
        process_completed(&done, &ready);
        schedule_new(&incoming, &ready);
        if (req & kSessionClosed)
            for (rmi_session &s : rmi_session_table)
                if (closed & s.mask) {
                    s.phase = 1;
                    run_shutdown_phases(&s);
                }
        hand_to_dispatchers(&ready, 0);
        pthread_mutex_lock(&rmi_API.sched_mutex);
        // Ended: nobody takes the role again, and what comes later is not run.
        if (sched_state == kEnded)
            accepting = false;
        sched_busy = false;
        pthread_mutex_unlock(&rmi_API.sched_mutex);
    }

    pthread_mutex_lock(&rmi_API.sched_mutex);
    accepting = false;
    rmi_work_queue left = new_work;
    new_work = rmi_work_queue{};
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    rmi_free_queue_of_work_items(&left, &none);
    rmi_free_work_item(enomem.item, &none);
    enomem.item = nullptr;
    pthread_mutex_lock(&rmi_API.mutex);
    rmi_API.scheduler_running = 0;
    if (rmi_API.dispatchers == 0 && rmi_API.state == RMI_STATE_QUIESCING)
        rmi_API.state = RMI_STATE_QUIESCED;
    pthread_mutex_unlock(&rmi_API.mutex);
    pending_wakes wakes;
    pthread_mutex_lock(&rmi_API.dispatch_mutex);
    rmi_API.dispatch_ended = 1;
    wake_all_dispatchers(&wakes);
    pthread_mutex_unlock(&rmi_API.dispatch_mutex);
    wakes.wake();
    if (rmi_tr_on(RMI_TR_THREAD))
        tr_record_id_1(RMI_TR_COMPONENT, RMI_TRC_SCHEDULER_END);
    return nullptr;
}

int check_dispatch(rm_lib_token_t lib, rmi_err_ctx *ctx)
{
    if (rmi_API.state == RMI_STATE_NONE)
        return RMI_ERROR(ctx, 0, RM_ERR_NOT_INITIALIZED);
    if (lib == nullptr || lib != rmi_API.rmcp)
        return RMI_ERROR(ctx, 0, RM_ERR_TOKEN);
    if (rmi_API.state == RMI_STATE_QUIESCED)
        return RMI_ERROR(ctx, 0, RM_ERR_QUIESCED);
    return 0;
}

void complete_if_done(rmi_work *w)
{
    const bool rsp_done = (w->flags & RMI_WF_RSP_EXPECTED) == 0 || (w->completion & RMI_WC_RESPONSE);
    if ((w->completion & RMI_WC_METHOD) && rsp_done) {
        w->completion = 0;
        rmi_queue_put(&completed_work, w);
        // The dispatcher that ran it schedules it itself when it returns.
        if (w == tl_dispatching)
            rmi_hint_bump(&sched_hint);
        else
            wake_scheduler();
    }
}

// Role held: whether the step may run outside the scheduler thread. The quiesce, closed
// sessions and the shutdown phases (which reset and invite, and may end the scheduler)
// are the scheduler thread's.
bool step_is_ordinary()
{
    if (requests != 0 || quiescing || sched_state != kRunning)
        return false;
    for (const rmi_session &s : rmi_session_table)
        if (s.phase != 0)
            return false;
    return true;
}

// Scheduler mutex held, the role free and taken by the caller: runs the step over
// whatever is queued until nothing is, then gives the role back, waking the scheduler
// thread for what it alone does. Returns with the mutex released. A cancel never comes
// between taking the role and giving it back.
void run_step_here(uint32_t taker)
{
    int old_cancel = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_cancel);
    sched_busy = true;
    rmi_work_queue incoming{}, done{};
    while (step_is_ordinary() && (new_work.count || completed_work.count)) {
        rmi_queue_append(&incoming, &new_work);
        rmi_queue_append(&done, &completed_work);
        pthread_mutex_unlock(&rmi_API.sched_mutex);
        work_trace(kTrWoken, incoming.count, done.count, 0);
        rmi_work_queue ready{};
        process_completed(&done, &ready);
        schedule_new(&incoming, &ready);
        hand_to_dispatchers(&ready, taker);
        pthread_mutex_lock(&rmi_API.sched_mutex);
    }
    sched_busy = false;
    if (new_work.count || completed_work.count || requests)
        wake_scheduler();
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    pthread_setcancelstate(old_cancel, nullptr);
}

// Scheduler mutex held, something queued: the caller runs the step when the role is
// free and nothing asks for the scheduler thread; a holder sees the queue before it
// gives the role back. Returns with the mutex released.
void step_or_wake(uint32_t taker)
{
    if (!sched_busy && accepting && requests == 0) {
        run_step_here(taker);
        return;
    }
    if (sched_busy)
        rmi_hint_bump(&sched_hint);
    else
        wake_scheduler();
    pthread_mutex_unlock(&rmi_API.sched_mutex);
}

} // namespace

void rmi_init_scheduler(void) { rmi_init_work_pool(); }

int rmi_start_scheduler(rmi_err_ctx *ctx)
{
    if (rmi_API.scheduler_running)
        return RMI_INTERNAL(ctx);
    if (enomem.item == nullptr) {
        if (const int rc = rmi_alloc_work_item(&enomem.item, ctx))
            return rc;
        rmi_init_internal_work_item(enomem.item, &rmi_session_table[0], rmi_API.rmcp, 1);
    }
    enomem.in_use = false;
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr))
        return RMI_SYSCALL(ctx, "pthread_attr_init", e);
    if (const int e = pthread_attr_setstacksize(&attr, RMI_STACK)) {
        pthread_attr_destroy(&attr);
        return RMI_SYSCALL(ctx, "pthread_attr_setstacksize", e);
    }
    // Signals 1 to 30 blocked but those that report faults, SIGKILL and SIGPIPE; every
    // library thread inherits the mask, the caller's own comes back after the creation.
    sigset_t all, old;
    sigemptyset(&all);
    for (int s = 1; s <= 30; ++s)
        if (s != SIGILL && s != SIGTRAP && s != SIGABRT && s != SIGBUS && s != SIGFPE && s != SIGKILL &&
            s != SIGSEGV && s != SIGPIPE && s != SIGSTKFLT)
            sigaddset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_mutex_lock(&rmi_API.sched_mutex);
    // The scheduling state starts before the thread does: a reader or dispatcher may
    // take the role before the thread first looks.
    for (rmi_session &s : rmi_session_table) {
        s.phase = 0;
        s.flags = 0;
        s.refs = 0;
    }
    sequence = 1;
    sched_state = kRunning;
    quiescing = false;
    sched_busy = false;
    accepting = true;
    requests = closed_mask = 0;
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    const int e = pthread_create(&rmi_API.scheduler, &attr, scheduler, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        pthread_mutex_lock(&rmi_API.sched_mutex);
        accepting = false;
        pthread_mutex_unlock(&rmi_API.sched_mutex);
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_work_item(enomem.item, &none);
        enomem.item = nullptr;
        return RMI_SYSCALL(ctx, "pthread_create", e);
    }
    rmi_API.scheduler_running = 1;
    return 0;
}

void rmi_request_scheduler_quiesce(int locked)
{
    if (!locked)
        pthread_mutex_lock(&rmi_API.sched_mutex);
    requests |= kQuiesce;
    wake_scheduler();
    if (!locked)
        pthread_mutex_unlock(&rmi_API.sched_mutex);
}

void rmi_inform_scheduler_client_session_ended(int locked, rmi_session *session)
{
    if (!locked)
        pthread_mutex_lock(&rmi_API.sched_mutex);
    requests |= kSessionClosed;
    closed_mask |= session->mask;
    wake_scheduler();
    if (!locked)
        pthread_mutex_unlock(&rmi_API.sched_mutex);
}

void rmi_schedule_work_item(rmi_work *w)
{
    rmi_work_queue q{};
    rmi_queue_put(&q, w);
    rmi_schedule_work_items(&q);
}

void rmi_schedule_work_items(rmi_work_queue *queue)
{
    pthread_mutex_lock(&rmi_API.sched_mutex);
    if (accepting) {
        rmi_queue_append(&new_work, queue);
        wake_scheduler();
    }
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    // Work that comes after the scheduler's end is not run.
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    rmi_free_queue_of_work_items(queue, &none);
}

void rmi_schedule_work_items_here(rmi_work_queue *queue)
{
    pthread_mutex_lock(&rmi_API.sched_mutex);
    if (!accepting) {
        pthread_mutex_unlock(&rmi_API.sched_mutex);
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_queue_of_work_items(queue, &none);
        return;
    }
    rmi_queue_append(&new_work, queue);
    step_or_wake(0);
}

void rmi_dispatched_work_method_completed(rmi_work *w)
{
    pthread_mutex_lock(&rmi_API.sched_mutex);
    w->completion |= RMI_WC_METHOD;
    complete_if_done(w);
    pthread_mutex_unlock(&rmi_API.sched_mutex);
}

void rmi_dispatched_work_response_completed(rmi_work *w)
{
    pthread_mutex_lock(&rmi_API.sched_mutex);
    w->completion |= RMI_WC_RESPONSE;
    complete_if_done(w);
    pthread_mutex_unlock(&rmi_API.sched_mutex);
}

int rmi_schedule_async_error(rm_async_error_level_t severity, int error_id, int borrowed, cu_error_t *error)
{
    if (error_id == RM_CERR_NO_MEMORY) {
        // Nothing allocated: the prepared item, if it is free; else the report is dropped.
        pthread_mutex_lock(&rmi_API.sched_mutex);
        rmi_work *w = nullptr;
        if (accepting && enomem.item != nullptr && !enomem.in_use) {
            enomem.in_use = true;
            w = enomem.item;
            w->object = rmi_API.rmcp;
            rmi_queue_put(&new_work, w);
            wake_scheduler();
        }
        pthread_mutex_unlock(&rmi_API.sched_mutex);
        if (error != nullptr && !borrowed)
            cu_rel_error_1(error);
        return 0;
    }
    rmi_work *w = nullptr;
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    if (rmi_API.rmcp == nullptr || rmi_alloc_work_item(&w, &none) != 0) {
        if (error != nullptr && !borrowed)
            cu_rel_error_1(error);
        return 0;
    }
    rmi_init_internal_work_item(w, &rmi_session_table[0], rmi_API.rmcp, 1);
    w->arg2.type = RMI_ARG_ASYNC;
    w->arg2.flags = static_cast<uint8_t>(RMI_ARGF_DATA | (borrowed ? 0 : RMI_ARGF_OWNED));
    w->arg2.word[0] = severity;
    w->arg2.word[1] = static_cast<uint32_t>(error_id);
    w->arg2.data = error;
    rmi_schedule_work_item(w);
    return 0;
}

void rmi_join_scheduler(void)
{
    if (rmi_API.state != RMI_STATE_NONE)
        pthread_join(rmi_API.scheduler, nullptr);
}

void rmi_release_scheduler(void)
{
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    pthread_mutex_lock(&rmi_API.sched_mutex);
    rmi_free_queue_of_work_items(&new_work, &none);
    rmi_free_queue_of_work_items(&completed_work, &none);
    requests = closed_mask = 0;
    pthread_mutex_unlock(&rmi_API.sched_mutex);
    pthread_mutex_lock(&rmi_API.dispatch_mutex);
    rmi_free_queue_of_work_items(&dispatch_queue, &none);
    pthread_mutex_unlock(&rmi_API.dispatch_mutex);
    rmi_purge_work_pool();
}

int rmi_DispatchRequests(rm_lib_token_t lib, rm_dispatch_opts_t option)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_DISPATCH, {reinterpret_cast<uintptr_t>(lib), option});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    if (option != RM_DISPATCH_ASSIGN_THREAD && option != RM_DISPATCH_WAIT)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    pthread_mutex_lock(&rmi_API.mutex);
    if (const int rc = check_dispatch(lib, &ctx)) {
        pthread_mutex_unlock(&rmi_API.mutex);
        return t.exit(rc);
    }
    rmi_API.dispatchers += 1;
    pthread_mutex_unlock(&rmi_API.mutex);

    bool ended = false;
    sleeper me{};
    for (;;) {
        pending_wakes wakes;
        pthread_mutex_lock(&rmi_API.dispatch_mutex);
        rmi_work *w = nullptr;
        bool waited = false, polled = false;
        timespec began{};
        for (;;) {
            if (rmi_API.dispatch_ended) {
                ended = true;
                break;
            }
            if ((w = rmi_queue_take(&dispatch_queue)) != nullptr || option == RM_DISPATCH_WAIT)
                break;
            if (!waited) {
                waited = true;
                began = rmi_now();
            }
            // One dispatcher at a time polls for the next item before it blocks: work
            // that arrives back to back goes to it without a wake-up.
            if (!polled && dsp_pollers == 0) {
                polled = true;
                if (const long budget = rmi_poll_budget(&dsp_waits)) {
                    const uint32_t seen = rmi_hint_read(&dsp_hint);
                    dsp_pollers += 1;
                    pthread_mutex_unlock(&rmi_API.dispatch_mutex);
                    rmi_spin_until_moved(&dsp_hint, seen, budget);
                    pthread_mutex_lock(&rmi_API.dispatch_mutex);
                    dsp_pollers -= 1;
                    continue;
                }
            }
            me.woken = 0;
            me.next = dsp_sleeping;
            dsp_sleeping = &me;
            pthread_mutex_unlock(&rmi_API.dispatch_mutex);
            while (__atomic_load_n(&me.woken, __ATOMIC_ACQUIRE) == 0)
                syscall(SYS_futex, &me.woken, FUTEX_WAIT_PRIVATE, 0u, nullptr, nullptr, 0);
            pthread_mutex_lock(&rmi_API.dispatch_mutex);
            dsp_signalled -= 1;
        }
        if (w != nullptr && waited)
            rmi_wait_noted(&dsp_waits, began);
        // Items left that nobody on the way will take (a poller that stopped, a thread
        // woken for an item another took) wake the next blocked dispatcher.
        if (w != nullptr && dispatch_queue.count > 0)
            wake_dispatchers(&wakes);
        pthread_mutex_unlock(&rmi_API.dispatch_mutex);
        wakes.wake();
        if (w != nullptr) {
            tl_dispatching = w;
            rmi_dispatch_work_item(w);
            tl_dispatching = nullptr;
            // The item's completion (and whatever else came meanwhile) is scheduled here;
            // this thread looks at the dispatch queue next, unless it returns now.
            pthread_mutex_lock(&rmi_API.sched_mutex);
            if (new_work.count || completed_work.count)
                step_or_wake(option == RM_DISPATCH_WAIT ? 0 : 1);
            else
                pthread_mutex_unlock(&rmi_API.sched_mutex);
        }
        if (ended || option == RM_DISPATCH_WAIT)
            break;
    }

    pthread_mutex_lock(&rmi_API.mutex);
    rmi_API.dispatchers -= 1;
    if (ended && rmi_API.dispatchers == 0 && rmi_API.state == RMI_STATE_QUIESCING && !rmi_API.scheduler_running)
        rmi_API.state = RMI_STATE_QUIESCED;
    pthread_mutex_unlock(&rmi_API.mutex);
    cu_set_no_error_1();
    return t.exit(ended ? RM_ERR_QUIESCED : 0);
}

int rmi_GetDescriptor(rm_lib_token_t lib, int *fd)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_GET_DESCRIPTOR, {reinterpret_cast<uintptr_t>(lib), reinterpret_cast<uintptr_t>(fd)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    if (fd == nullptr)
        return t.exit(RMI_ERROR(&ctx, 0, RM_ERR_PARAMETER));
    pthread_mutex_lock(&rmi_API.mutex);
    int rc = check_dispatch(lib, &ctx);
    if (rc == 0 && rmi_API.dispatchers == 0)
        rc = RMI_ERROR(&ctx, 0, RM_CERR_NO_SERVICE);
    pthread_mutex_unlock(&rmi_API.mutex);
    if (rc == 0)
        cu_set_no_error_1();
    return t.exit(rc);
}

int rmi_FreeDescriptor(rm_lib_token_t lib, int fd)
{
    rmi_init_once();
    rmi_api_trace t(RMI_TRC_FREE_DESCRIPTOR, {reinterpret_cast<uintptr_t>(lib), static_cast<uint32_t>(fd)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    pthread_mutex_lock(&rmi_API.mutex);
    int rc = 0;
    if (lib == nullptr || lib != rmi_API.rmcp)
        rc = RMI_ERROR(&ctx, 0, RM_ERR_TOKEN);
    else if (rmi_API.state != RMI_STATE_QUIESCING)
        rc = RMI_ERROR(&ctx, 0, RM_ERR_NOT_QUIESCED);
    else if (fd == rmi_API.descriptor)
        rc = RMI_ERROR(&ctx, 0, RM_CERR_NO_SERVICE);
    pthread_mutex_unlock(&rmi_API.mutex);
    if (rc == 0)
        cu_set_no_error_1();
    return t.exit(rc);
}
