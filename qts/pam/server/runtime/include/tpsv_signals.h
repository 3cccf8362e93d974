// Signals of the daemon. All asynchronous signals are taken by one signal thread with
// sigwait and passed to the main thread, which decides at its next wake-up whether the
// daemon ends; every thread runs with the same default mask. The fault signals reach
// the faulting thread: they dump core, or with HA_NIM_NO_CORE set they stop that thread
// for a debugger (sig_sync_dump_handler).
#ifndef TPSV_SIGNALS_H
#define TPSV_SIGNALS_H

#include <pthread.h>
#include <signal.h>

#include <atomic>

// Signal classes 0-5 of signals 1-63: 0 default action, 1 cannot be caught, 2 faults,
// 3 SIGHUP (blocked everywhere, unblocked by the main thread at the end of start-up),
// 4 SIGINT, SIGQUIT, SIGTERM (end the daemon), 5 the others (logged only).
extern int signal_handling_tab[64];
extern sigset_t sighndl_masks[6];

// The two caught-signal sets (the signal thread fills one while the main thread reads
// the other), the current one, whether it may hold signals, and their lock.
extern sigset_t daemonSignalMasks[2];
extern sigset_t *daemonSignalMask;
extern std::atomic<int> i_got_signals;
extern pthread_mutex_t sig_thread_lock;
extern pthread_t signalHandlerThreadId;

// Builds the classes, installs sig_sync_dump_handler for the faults when HA_NIM_NO_CORE
// is set, gives the caller (the main thread) the default mask and prepares the caught
// sets. Before any other thread exists.
void signal_init();
// Unblocks every signal, then blocks classes 3, 4 and 5. Every daemon thread calls it.
void thread_set_defl_mask();
// The signal thread's body: forever sigwait for a class 4 or 5 signal, note it in the
// current set and count up selectCounter.
void *signalHandlerThread(void *);
// Starts the signal thread into signalHandlerThreadId (system scope, 32768-byte stack;
// a failure ends the process with exit status 8).
void start_signal_thread();
// Main thread: -1 when no signal arrived since the last call; else logs each one
// (message 737, class 5 first, each ascending) and returns the highest class-4 signal,
// or 0 when only class-5 signals came.
int handle_caught_signals();
// The fault handler with HA_NIM_NO_CORE: writes "TPSV_signal" in the working directory
// and a line in the service log, then holds the thread forever. Async-signal-safe.
void sig_sync_dump_handler(int sig);

#endif
