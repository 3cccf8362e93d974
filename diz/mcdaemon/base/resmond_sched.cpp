// Timed actions on one real-time interval timer: a delta list whose head's delay is the
// time the timer was armed with, so that running the head costs nothing and inserting
// walks the list once. While the queue runs, new actions wait on a side list and are
// inserted when the run is over, so that a handler never sees the list half changed.
// The general and instance wait queues share the list's elements.
#include "resmond_sched.h"

#include <errno.h>
#include <math.h>

#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_mem.h"
#include "resmond_start.h"
#include "resmond_trace.h"

// Runs callbacks at a later time or once an event is signalled. sched_action puts timed work on
// work_queue and arms the timer for its head; sched_process_work_queue runs what has come due and
// arms the timer again. Waiters instead move from a wait list to an awake list on a wakeup, and a
// bit in resmond_flags stays up until the matching process function has emptied that list, so a
// wakeup never calls back directly. Elements come from wwq_free_list and are linked by their one
// next field, so an element can be on only one list at a time.
RSM_SOURCE("diz/mcdaemon/base/resmond_sched");

// Each delay counts from the element before it: actions due in 1, 3 and 3 seconds are stored as 1,
// 2 and 0.
rsm_wwq *work_queue;
rsm_wwq *wq_delayed, *wq_delayed_tail;
bool queue_being_processed;
rsm_wwq_list wait_queue, awake_queue, qry_awake_queue;
rsm_wwq *wwq_free_list;

namespace {

constexpr int kBlock = 16;

int real_setitimer(const itimerval *value, itimerval *old) { return setitimer(ITIMER_REAL, value, old); }

// Rounds up to a multiple of half a second: 0.2 waits 0.5, 1.5 stays, 1.7 becomes 2.
double round_up_half(double delay)
{
    // The negated test sends NaN to 0 as well, along with zero and negative delays.
    if (!(delay > 0))
        return 0;
    const double whole = floor(delay);
    const double fraction = delay - whole;
    if (fraction <= 0)
        return whole;
    return whole + (fraction <= 0.5 ? 0.5 : 1);
}

// The time left on a stopped timer, to the nearest half second.
double round_left(const timeval &left)
{
    // 1.2 gives 1, 1.3 gives 1.5 and 1.8 gives 2. Multiples of a half are exact in binary, which
    // lets queue_insert compare delays with ==.
    const double s = static_cast<double>(left.tv_sec);
    if (left.tv_usec < 250000)
        return s;
    if (left.tv_usec >= 750000)
        return s + 1;
    return s + 0.5;
}

[[noreturn]] void timer_failed(int error)
{
    LOG_SYSCALL("setitimer", error);
    resmond_exit(1);
}

// Arms the timer with the head's delay, or, when the head is due already, makes the
// next turn of the loop run the queue without waiting.
void arm_head()
{
    const double d = work_queue->delay;
    if (d > 0) {
        // A delay of 2.5 becomes 2 seconds and 500000 microseconds. The interval part stays zero,
        // so the timer fires once per arming.
        itimerval v = {};
        v.it_value.tv_sec = static_cast<time_t>(d);
        v.it_value.tv_usec = static_cast<suseconds_t>((d - floor(d)) * 1000000);
        if (rsm_setitimer(&v, nullptr) != 0)
            timer_failed(errno);
    } else {
        caught_alrm = 1;
        resmond_flags |= RSM_NO_WAIT;
    }
}

// An action due at the same time as queued ones goes directly behind the first of them:
// A, B, C scheduled for one time run A, C, B.
void queue_insert(rsm_wwq *e)
{
    // t is what is left of the new delay after the elements passed. With 1, 2 stored and 2 to
    // insert, t falls to 1, the new element takes 1 and the one behind it drops from 2 to 1, which
    // leaves its due time unchanged.
    double t = e->delay;
    uint32_t visited = 0;
    rsm_wwq **link = &work_queue;
    for (;;) {
        rsm_wwq *at = *link;
        if (at == nullptr) {
            e->delay = t;
            e->next = nullptr;
            *link = e;
            break;
        }
        ++visited;
        if (at->delay == t) {
            e->delay = 0;
            e->next = at->next;
            at->next = e;
            break;
        }
        if (at->delay > t) {
            e->delay = t;
            at->delay -= t;
            e->next = at;
            *link = e;
            break;
        }
        t -= at->delay;
        link = &at->next;
    }
    if (rsm_trc(TRC_SCHED))
        tr_record_values_32_1(RSM_TRACE_COMPONENT, 32, 1, visited);
    if (rsm_trc(TRC_SCHED, 2))
        sched_dump();
}

// Overwrites the element's next, so a caller that is walking another list must read next first.
void append(rsm_wwq_list &q, rsm_wwq *e)
{
    e->next = nullptr;
    if (q.tail != nullptr)
        q.tail->next = e;
    else
        q.head = e;
    q.tail = e;
}

rsm_wwq *pop(rsm_wwq_list &q)
{
    rsm_wwq *e = q.head;
    if (e != nullptr) {
        q.head = e->next;
        // Without this, the next append would link to an element that has already left the queue.
        if (q.head == nullptr)
            q.tail = nullptr;
    }
    return e;
}

} // namespace

// Timer calls go through this pointer; a replacement must likewise return nonzero and set errno on
// failure.
int (*rsm_setitimer)(const itimerval *value, itimerval *old) = real_setitimer;

// Takes an element from the free list, first adding a block of 16 when the list is empty, and
// resets it so that no field survives from an earlier use.
rsm_wwq *alloc_wwq()
{
    if (wwq_free_list == nullptr) {
        auto *block = static_cast<rsm_wwq *>(resmond_malloc(kBlock * sizeof(rsm_wwq)));
        for (int i = kBlock - 1; i >= 0; --i) {
            block[i].next = wwq_free_list;
            wwq_free_list = &block[i];
        }
        daemon_cntrs[CNT_SCHED_ELEMENTS] += kBlock;
        daemon_cntrs[CNT_FREE_SCHED_ELEMENTS] += kBlock;
    }
    rsm_wwq *e = wwq_free_list;
    wwq_free_list = e->next;
    daemon_cntrs[CNT_FREE_SCHED_ELEMENTS] -= 1;
    *e = rsm_wwq{};
    return e;
}

void free_wwq(rsm_wwq *e)
{
    e->next = wwq_free_list;
    wwq_free_list = e;
    daemon_cntrs[CNT_FREE_SCHED_ELEMENTS] += 1;
}

void sched_action(rsm_sched_fn handler, uintptr_t argument, double delay)
{
    sched_action2(handler, argument, 0, delay);
}

void sched_action2(rsm_sched_fn handler, uintptr_t argument1, uintptr_t argument2, double delay)
{
    rsm_wwq *e = alloc_wwq();
    e->handler = handler;
    e->argument1 = argument1;
    e->argument2 = argument2;
    e->delay = round_up_half(delay);
    // During a run the action is only parked, and its delay then counts from the end of that run.
    if (queue_being_processed) {
        if (wq_delayed_tail != nullptr)
            wq_delayed_tail->next = e;
        else
            wq_delayed = e;
        wq_delayed_tail = e;
        return;
    }
    // Stopping the timer yields the time left, which becomes the head's delay, so that the list
    // and the new delay count from the same moment. If the timer has already run out, the head
    // gets 0 and arm_head asks for a run in the next turn.
    const itimerval stop = {};
    itimerval old = {};
    if (rsm_setitimer(&stop, &old) != 0)
        timer_failed(errno);
    if (work_queue != nullptr)
        work_queue->delay = round_left(old.it_value);
    queue_insert(e);
    arm_head();
}

// The head runs without a look at its delay, so this must be called only once the head is due.
// Elements with delay 0 directly behind it are due with it: of 2, 0, 1 the first two run and the 1
// is left for the timer.
void sched_process_work_queue()
{
    if (work_queue == nullptr)
        return;
    queue_being_processed = true;
    uint32_t ran = 0;
    rsm_wwq *e = work_queue;
    for (;;) {
        e->handler(e->argument1, e->argument2);
        ++ran;
        // Read before free_wwq, which reuses next for the free list.
        rsm_wwq *next = e->next;
        free_wwq(e);
        e = next;
        if (e == nullptr || e->delay != 0)
            break;
    }
    if (rsm_trc(TRC_SCHED))
        tr_record_values_32_1(RSM_TRACE_COMPONENT, 33, 1, ran);
    work_queue = e;
    queue_being_processed = false;
    // The remaining head's delay counts from this run, so the parked delays can be inserted as
    // they are.
    rsm_wwq *d = wq_delayed;
    wq_delayed = wq_delayed_tail = nullptr;
    while (d != nullptr) {
        rsm_wwq *next = d->next;
        queue_insert(d);
        d = next;
    }
    if (work_queue != nullptr)
        arm_head();
}

void sched_wait(rsm_wait_fn callback, uintptr_t key, uint32_t qualifier)
{
    rsm_wwq *e = alloc_wwq();
    e->key = key;
    e->callback = callback;
    e->qualifier = qualifier;
    append(wait_queue, e);
}

// Moves each waiter with this key and a matching qualifier to the awake queue, in the order they
// began to wait, and stores value for their callbacks.
void sched_wakeup(uintptr_t key, uint32_t qualifier, uintptr_t value)
{
    uint32_t visited = 0;
    bool moved = false;
    rsm_wwq *prev = nullptr;
    for (rsm_wwq *e = wait_queue.head; e != nullptr;) {
        ++visited;
        rsm_wwq *next = e->next;
        if (e->key == key && (qualifier == RSM_ANY_QUALIFIER || e->qualifier == qualifier)) {
            if (prev != nullptr)
                prev->next = next;
            else
                wait_queue.head = next;
            if (wait_queue.tail == e)
                wait_queue.tail = prev;
            e->value = value;
            append(awake_queue, e);
            moved = true;
        } else {
            // prev advances only past elements that stay, so a removal always relinks from the
            // last one kept.
            prev = e;
        }
        e = next;
    }
    if (moved)
        resmond_flags |= RSM_AWAKE_QUEUE;
    if (rsm_trc(TRC_SCHED))
        tr_record_values_32_1(RSM_TRACE_COMPONENT, 34, 1, visited);
}

void sched_process_awake_queue()
{
    // An element is off the queue before its callback runs, so the callback may wait again or wake
    // others; those it wakes are run by this same loop.
    while (rsm_wwq *e = pop(awake_queue)) {
        e->callback(e->key, e->qualifier, e->value);
        free_wwq(e);
    }
    // Cleared last, since a wakeup made by a callback may have set the bit again.
    resmond_flags &= ~RSM_AWAKE_QUEUE;
}

// The mask is kept as a pointer, so it must stay valid until the waiter is woken, and it needs a
// word for each word of the instance's avail.
void sched_wait_ri(rsm_ri_wait *instance, rsm_ctb *command, const uint32_t *mask, uintptr_t extra)
{
    rsm_wwq *e = alloc_wwq();
    e->instance = instance;
    e->command = command;
    e->mask = mask;
    e->extra = extra;
    if (instance->wait_tail != nullptr)
        instance->wait_tail->next = e;
    else
        instance->wait_head = e;
    instance->wait_tail = e;
    instance->flags |= RSM_RI_HAS_WAITERS;
}

void sched_wakeup_ri(rsm_ri_wait *instance, uint32_t status)
{
    const uint32_t words = instance->avail_bytes / 4;
    uint32_t visited = 0;
    rsm_wwq *prev = nullptr;
    for (rsm_wwq *e = instance->wait_head; e != nullptr;) {
        ++visited;
        if (e->instance != instance)
            LOG_ASSERT(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e->instance)),
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(instance)), "sched_wakeup_ri");
        bool ready = true;
        // A waiter is ready when avail holds all bits of its mask: mask 0x6 still waits on 0x4 but
        // is ready on 0x7. With no words to compare it is ready at once.
        for (uint32_t i = 0; i < words && ready; ++i)
            ready = (instance->avail[i] & e->mask[i]) == e->mask[i];
        rsm_wwq *next = e->next;
        if (ready) {
            if (prev != nullptr)
                prev->next = next;
            else
                instance->wait_head = next;
            if (instance->wait_tail == e)
                instance->wait_tail = prev;
            e->status = status;
            append(qry_awake_queue, e);
            resmond_flags |= RSM_QRY_AWAKE_QUEUE;
        } else {
            prev = e;
        }
        e = next;
    }
    // Keeps the bit in step with the list, which may still hold waiters whose masks are not met.
    if (instance->wait_head == nullptr)
        instance->flags &= ~RSM_RI_HAS_WAITERS;
    if (rsm_trc(TRC_SCHED))
        tr_record_values_32_1(RSM_TRACE_COMPONENT, 35, 1, visited);
}

void sched_process_qry_awake_queue()
{
    while (rsm_wwq *e = pop(qry_awake_queue)) {
        // Checked per element, so an empty queue needs no registered handler.
        if (resmond_handlers.query.query_wait_for_insts == nullptr)
            LOG_ASSERT(0, 0, "no query_wait_for_insts");
        resmond_handlers.query.query_wait_for_insts(e->instance, e->command, e->status, e->extra);
        free_wwq(e);
    }
    resmond_flags &= ~RSM_QRY_AWAKE_QUEUE;
}

void sched_dump()
{
    tr_record_data_1(RSM_TRACE_COMPONENT, 30, 1, &work_queue, static_cast<int>(sizeof work_queue));
    for (const rsm_wwq *e = work_queue; e != nullptr; e = e->next)
        tr_record_data_1(RSM_TRACE_COMPONENT, 31, 1, e, static_cast<int>(sizeof *e));
}
