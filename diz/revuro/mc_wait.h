// Short waits without a wake-up. A thread about to block on a condition first polls a
// word that whoever queues for it moves on (under the same lock as the queue) for a few
// tens of microseconds: an answer or an event that comes that soon is taken without
// sleeping, and so without another thread paying for the wake-up. The word only says
// "look again"; what is queued is read under the lock as before, so a missed or early
// change costs a look, never an element.
#pragma once

#include "mc_objects.h"

#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
#include <valgrind/valgrind.h>
#define IMC_ON_VALGRIND() RUNNING_ON_VALGRIND
#define IMC_HINT_UNCHECKED(p) VALGRIND_HG_DISABLE_CHECKING((p), sizeof *(p))
#else
#define IMC_ON_VALGRIND() 0
#define IMC_HINT_UNCHECKED(p) ((void)(p))
#endif

// The longest a waiter polls before it blocks: about the round trip of a query to a
// daemon on this node, so a poll either ends with the answer or is a small part of the
// wait.
constexpr long IMC_SPIN_NS = 50 * 1000;

// The polling of this process at all: none on a single processor (the awaited thread
// could not run meanwhile) or under valgrind (which runs one thread at a time).
bool imc_may_spin();

// Lock of the queue held: the word moved on after something was queued.
inline void imc_hint_bump(zt_uint32_t *hint) { __atomic_fetch_add(hint, 1u, __ATOMIC_RELEASE); }
inline zt_uint32_t imc_hint_read(const zt_uint32_t *hint) { return __atomic_load_n(hint, __ATOMIC_ACQUIRE); }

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

// ---- The session queue and a group's queue ---------------------------------------------
// Session locked: an element was appended or prepended to the session queue. It is
// counted, the hint moved on, and one blocked dispatcher signalled when none polls and
// none is on its way already: the one who takes it passes the rest on
// (imc_sess_recv_pass_on), so a burst wakes threads one after the other as there is work
// for them, not all at once.
void imc_sess_recv_added(imc_sess_t *sess);
// Session locked, an element just taken: wakes one more blocked dispatcher when elements
// remain that nobody polling or signalled will take.
void imc_sess_recv_pass_on(imc_sess_t *sess);
// Session locked: every dispatcher told to look again (the session stopped, or the last
// of its work is gone).
void imc_sess_recv_wake_all(imc_sess_t *sess);
// Session and group locked: an element was put on the group's queue for its waiter.
void imc_cmdgrp_recv_added(imc_cmdgrp_t *grp);

