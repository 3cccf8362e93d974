// The signals of grsvd. The handler only records a signal and writes a byte to a pipe
// whose reading end the dispatcher watches, so its select returns; the work a signal
// asks for runs in the dispatcher's cycle, never inside a trace line or an allocation
// that the signal interrupted: SIGTERM and SIGINT write the stop lines and the died mark
// and exit 9, SIGCHLD has the dispatcher reap the children at the end of the cycle.
// SIGUSR1 and SIGUSR2 are ignored; SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS and
// SIGSEGV keep their default action (a core dump).
#ifndef GRSV_SIGNALS_H
#define GRSV_SIGNALS_H

// By signal number: the signal itself for SIGINT, SIGUSR1, SIGUSR2, SIGPIPE, SIGTERM and
// SIGCHLD, 0 for the others, -1 at index 64.
extern int handled_signals[65];
extern int n_handled;
// SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, -1.
extern int fulldump_signals[8];
// The names the trace writes, by number ("SIG_NONEXIST" for 0 and 31 to 63).
const char *grsv_signal_name(int signal);

// Installs handler for one signal of handled_signals (0: all of them); SIGCHLD without
// stop notifications. A number outside 0 to 64 is a line and nothing else.
void set_handled_signals(int signal, void (*handler)(int));
// Gives one signal of fulldump_signals (0: all) its default action.
void set_fulldump_signals(int signal);

// The handler: records the signal and wakes the dispatcher. Async-signal-safe.
void handle_signals(int signal);

// Makes the pipe the handler writes to and registers its reading end with the dispatcher
// (gDispatchControl must exist). A signal recorded before is seen at the first cycle.
void grsv_open_signal_pipe();
// Runs what the recorded signals ask for (the pipe's reader calls it; a loop that waits
// outside the dispatcher may call it too). SIGTERM and SIGINT do not return.
void grsv_handle_recorded_signals();

// The allocation-failure handler: an error line and the fatal assertion.
void handle_mem_new_handler();

#endif
