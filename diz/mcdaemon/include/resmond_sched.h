// Timed actions and wait queues: work scheduled in time without a thread, and commands
// that wait for an event. Pending actions form one delta list (each element's delay is
// relative to the one before it) driven by the process's real-time interval timer, whose
// SIGALRM the control loop turns into a run of the due actions. General waiters wait on
// a key, instance waiters on a resource instance's attribute values; woken waiters move
// to awake queues that the control loop drains once per turn. Delays are rounded up to
// half seconds. Everything here belongs to the main thread; the signal handler only sets
// caught_alrm.
#ifndef RESMOND_SCHED_H
#define RESMOND_SCHED_H

#include <stdint.h>
#include <sys/time.h>

struct rsm_ctb;
struct rsm_ri_wait;

typedef void (*rsm_sched_fn)(uintptr_t argument1, uintptr_t argument2);
// A woken general waiter: (key, the waiter's own qualifier, the wake-up value).
typedef void (*rsm_wait_fn)(uintptr_t key, uint32_t qualifier, uintptr_t value);

// A queue element, six words, shared by every queue of this file. Word 0 links it; the
// others hold, by queue, what the comments say. Elements come from a private pool in
// blocks of 16 and are never given back to the system.
struct rsm_wwq {
    rsm_wwq *next;
    union {
        rsm_sched_fn handler;      // timed action
        uintptr_t key;             // general waiter: the object waited for
        rsm_ri_wait *instance;     // instance waiter
    };
    union {
        uintptr_t argument1;
        rsm_wait_fn callback;
        rsm_ctb *command;          // the waiting command
    };
    union {
        uintptr_t argument2;
        uint32_t qualifier;
        const uint32_t *mask;      // the waiter's attribute mask (the instance's word count)
    };
    union {
        double delay;              // seconds after the element before it (the head: after arming)
        uintptr_t value;           // general waiter: the wake-up value
        uint32_t status;           // instance waiter: the wake-up status
    };
    uintptr_t extra;               // instance waiter: the caller's extra argument
};
static_assert(sizeof(rsm_wwq) == 6 * sizeof(void *));

// The waiting part of a resource instance, which the instance begins with: its waiter
// list, the bit that says it has waiters and its attribute availability mask (a byte
// count, a multiple of 4, and that many bytes of 32-bit words).
struct rsm_ri_wait {
    rsm_wwq *wait_head;
    rsm_wwq *wait_tail;
    uint32_t avail_bytes;
    uint32_t *avail;
    uint32_t flags;
};
constexpr uint32_t RSM_RI_HAS_WAITERS = 0x1;

// Schedules handler(argument, 0) / handler(argument1, argument2) after the delay (seconds,
// rounded up to a multiple of 0.5; negative counts as 0). Never fails: a failing
// setitimer ends the daemon with status 1. An action due at once makes the next turn of
// the loop run the queue without waiting in select. There is no cancellation.
void sched_action(rsm_sched_fn handler, uintptr_t argument, double delay);
void sched_action2(rsm_sched_fn handler, uintptr_t argument1, uintptr_t argument2, double delay);
// Runs the actions that are due (the head and every one after it due at the same time);
// actions that they schedule are inserted after the run. Called by the loop after SIGALRM.
void sched_process_work_queue();

// Appends a general waiter; sched_wakeup moves the waiters of the key whose qualifier
// equals the given one (0xFFFFFFFF: all of the key), in arrival order, to the awake
// queue with the value; sched_process_awake_queue calls each callback once.
void sched_wait(rsm_wait_fn callback, uintptr_t key, uint32_t qualifier);
void sched_wakeup(uintptr_t key, uint32_t qualifier, uintptr_t value);
void sched_process_awake_queue();
constexpr uint32_t RSM_ANY_QUALIFIER = 0xFFFFFFFF;

// Appends an instance waiter (the mask has the instance's word count and stays the
// caller's until the waiter is handed on); sched_wakeup_ri moves every waiter whose
// attributes are all available now to the query awake queue; sched_process_qry_awake_queue
// hands each to the query area's query_wait_for_insts. A waiter found on another
// instance's list is an internal error.
void sched_wait_ri(rsm_ri_wait *instance, rsm_ctb *command, const uint32_t *mask, uintptr_t extra);
void sched_wakeup_ri(rsm_ri_wait *instance, uint32_t status);
void sched_process_qry_awake_queue();

// The element pool.
rsm_wwq *alloc_wwq();
void free_wwq(rsm_wwq *element);

// Traces the work queue (record 30 with its head, then record 31 per element).
void sched_dump();

// The queues, for the dumps and the tests.
struct rsm_wwq_list {
    rsm_wwq *head;
    rsm_wwq *tail;
};
extern rsm_wwq *work_queue;
extern rsm_wwq *wq_delayed, *wq_delayed_tail;
extern bool queue_being_processed;
extern rsm_wwq_list wait_queue, awake_queue, qry_awake_queue;
extern rsm_wwq *wwq_free_list;

// The real-time interval timer (ITIMER_REAL) as the queue sets it: value armed (zero:
// stopped), old value returned. A test puts a clock of its own here.
extern int (*rsm_setitimer)(const struct itimerval *value, struct itimerval *old);

#endif
