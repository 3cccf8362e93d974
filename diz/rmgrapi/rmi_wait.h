// Short waits without a wake-up. A library thread about to block (the scheduler on its
// queues, a dispatcher on the dispatch queue) first polls a word that whoever queues for
// it moves on under the queue's mutex, for as long as such waits have lately lasted: work
// that comes that soon is taken without sleeping, and so without another thread paying
// for the wake-up. The word only says "look again"; what is queued is read under the
// mutex as before, so a missed or early change costs a look, never an item.
#pragma once

#include <stdint.h>
#include <time.h>

#include "cu_spin_wait.h"

// The longest a thread polls before it blocks, chosen with resmond's RSM_SPIN_NS (the
// same value) by measurement on four processors, one client: 100 microseconds is above
// a query's round trip while the path polls, so the next command is still caught without
// a wake-up (0.95 of the peer agent's rate, the daemons 96 microseconds of processor a
// query); 300 polled on past it (0.81, 122); 50 and 30 gave up before it, paying the poll
// and the wake-up both (0.80 and 0.56; 98 and 73).
constexpr long RMI_SPIN_NS = 100 * 1000;

// Whether this process polls at all: not on a single processor (the awaited thread could
// not run meanwhile) nor under valgrind (one thread at a time).
bool rmi_may_spin(void);

// Queue's mutex held: the word moved on after something was queued.
inline void rmi_hint_bump(uint32_t *hint) { cu_spin::hint_bump(hint); }
inline uint32_t rmi_hint_read(const uint32_t *hint) { return cu_spin::hint_read(hint); }

// No mutex held: polls until the word differs from `seen` or `budget_ns` is spent; true
// when it moved.
bool rmi_spin_until_moved(const uint32_t *hint, uint32_t seen, long budget_ns);

// How long one kind of wait has lasted lately (guarded by its queue's mutex): a thread
// polls only while such waits have been short, for twice their average and at most
// RMI_SPIN_NS, so that long waits (an idle manager, a busy daemon) block at once.
struct rmi_wait_stats {
    long avg_ns;
};
long rmi_poll_budget(const rmi_wait_stats *stats);
void rmi_wait_noted(rmi_wait_stats *stats, const timespec &began);
timespec rmi_now(void);

// The session's reader, about to read the daemon's stream on `fd`: polls it first for as
// long as its reads have lately waited (`stats`, the reader's own), so that a command
// coming that soon is read without a wake-up; true when something came. Else the reader
// waits in poll for input (rmi_await_input), not in the read, which the daemon's taking
// of each response would wake too.
bool rmi_poll_readable(int fd, const rmi_wait_stats *stats);

// The reader's wait for input on the daemon's stream `fd`, in every build: the reader is
// never cancelled (a session's end shuts its socket down, which ends this wait and the
// read after it), so no unwinding out of the poll has to be survived, the sanitizer's
// included. On return the read finds data, the end or an error, or (a signal) blocks as
// before.
void rmi_await_input(int fd);
