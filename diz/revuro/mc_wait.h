// Short waits without a wake-up. A thread about to block on a condition first polls a
// word that whoever queues for it moves on (under the same lock as the queue) for a few
// tens of microseconds: an answer or an event that comes that soon is taken without
// sleeping, and so without another thread paying for the wake-up. The word only says
// "look again"; what is queued is read under the lock as before, so a missed or early
// change costs a look, never an element.
#pragma once

#include "cu_spin_wait.h"
#include "mc_objects.h"

#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
#define IMC_HINT_UNCHECKED(p) VALGRIND_HG_DISABLE_CHECKING((p), sizeof *(p))
#else
#define IMC_HINT_UNCHECKED(p) ((void)(p))
#endif

// The longest a waiter polls before it blocks, and the longest its waits may have lasted
// lately for it to poll at all: about what the blocking and the wake-up it would save
// cost this process's processor (some 8 microseconds: the client's whole processor a
// query through the daemons, blocking, is 6-7). A poll that caught an answer of a
// round trip through a daemon and its manager (some 30-40 microseconds) would cost
// about what the daemon and the manager spend on the query between them: the path's
// speed comes from its structure (the caller reading its own answer), and the client
// polls only for answers that come that soon (a canned or a cached answer).
constexpr long IMC_SPIN_NS = 10 * 1000;

// The polling of this process at all: none on a single processor (the awaited thread
// could not run meanwhile) or under valgrind (which runs one thread at a time).
bool imc_may_spin();

// Lock of the queue held: the word moved on after something was queued.
inline void imc_hint_bump(zt_uint32_t *hint) { cu_spin::hint_bump(hint); }
inline zt_uint32_t imc_hint_read(const zt_uint32_t *hint) { return cu_spin::hint_read(hint); }

// No lock held: polls until the word differs from `seen` or `budget_ns` is spent; true
// when it moved. Not a cancellation point.
bool imc_spin_until_moved(const zt_uint32_t *hint, zt_uint32_t seen, long budget_ns);

// How long one kind of wait has lasted lately (imc_wait_stats_t in mc_objects.h, guarded
// by its record's lock): a wait polls only while such waits have been short, twice their
// average and at most IMC_SPIN_NS, so waits longer than a poll (a busy daemon, many
// clients) block at once and spend no processor. Each wait, polled or blocked, is noted.
long imc_poll_budget(const imc_wait_stats_t *stats);
void imc_wait_noted(imc_wait_stats_t *stats, const timespec &began);
timespec imc_now();

// The reading thread, about to read its socket `fd`: polls it first for as long as its
// reads have lately waited (`stats`, the reading's own), so that an answer coming that
// soon is read without a wake-up; true when something came. Else it waits in poll for
// input or its stop (cu_spin::await_input_or_stop), not in the read, which the daemon's
// taking of each command would wake too.
bool imc_poll_readable(int fd, const imc_wait_stats_t *stats);

// ---- The session queue and a group's queue ---------------------------------------------
// A dispatcher is a runner while it works with the session locked, or will take the lock
// again and look at the queue (not while it polls, sleeps or runs a callback). A runner
// takes what is queued or, when it stops being one, passes it on: so an element wakes a
// blocked dispatcher only when no runner, poller or signalled thread is there to take
// it. Work that callbacks finish fast stays with the thread already at it, instead of
// waking every dispatcher to fight for the session lock; the work of a callback that
// blocks is taken by another within two IMC_STANDBY_NS, at once when callbacks are long.

// Session locked: the calling thread starts or stops dispatching the session as a
// runner; `begin` returns what `end` restores (a dispatch within a callback).
imc_sess_t *imc_sess_runner_begin(imc_sess_t *sess);
void imc_sess_runner_end(imc_sess_t *sess, imc_sess_t *outer);
// Session locked: a runner stops being one without leaving, to poll, to block or to
// stand by, and starts again.
void imc_sess_runner_pause(imc_sess_t *sess);
void imc_sess_runner_resume(imc_sess_t *sess);
// Session locked: the session lock is released for a callback, and retaken after it.
// Only a runner of this very session stops being one; for any other thread (a waiter,
// the reader, a callback's own wait) both are no-ops. With work queued and nobody to take
// it, a blocked dispatcher is woken: to take it when callbacks have been long, else to
// stand by (below) while this callback's own thread will soon be back for it. `end`
// takes what `begin` returned, and notes how long the callback took.
struct imc_cb_pause_t {
    bool paused; // a runner no longer
    timespec began;
};
imc_cb_pause_t imc_sess_callback_begin(imc_sess_t *sess);
void imc_sess_callback_end(imc_sess_t *sess, const imc_cb_pause_t &pause);

// Callbacks count as short while they last less than this on average; a thread stands
// by for them IMC_STANDBY_NS at a time: far above the few microseconds of a wake-up or a
// short callback, and a delay no caller notices when a callback blocks.
constexpr long IMC_CB_SHORT_NS = 20 * 1000;
constexpr long IMC_STANDBY_NS = 500 * 1000;

// Session locked, a runner at the queue with work on it: whether to take it. Not when
// callbacks have been short and another runner is at the queue, or a callback that
// started less than IMC_STANDBY_NS ago will soon bring its thread back to it: two
// threads taking turns at one resource's events would only file them for each other
// (one callback at a time per resource), and several at a queue of fast work would only
// fight for the session lock. Then one thread stands by, blocked until `until`, and
// looks again for the others, who sleep until woken: with `taken_before`, the count of
// elements taken when its wait began, it takes the work once a whole wait went by
// without progress (a callback that blocks, a thread gone), and stands by again while
// the others keep taking it.
enum imc_standby_t { IMC_TAKE_IT, IMC_STAND_BY, IMC_SLEEP };
imc_standby_t imc_sess_stand_by(imc_sess_t *sess, const zt_uint32_t *taken_before, timespec *until);

// Session locked: an element was appended or prepended to the session queue. It is
// counted, the hint moved on, and one blocked dispatcher signalled when nobody else
// will take it.
void imc_sess_recv_added(imc_sess_t *sess);
// Session locked: wakes one blocked dispatcher when elements are queued that nobody
// running, polling or signalled will take.
void imc_sess_recv_pass_on(imc_sess_t *sess);
// Session locked: every dispatcher told to look again (the session stopped, or the last
// of its work is gone).
void imc_sess_recv_wake_all(imc_sess_t *sess);
// Session and group locked: an element was put on the group's queue for its waiter.
void imc_cmdgrp_recv_added(imc_cmdgrp_t *grp);
