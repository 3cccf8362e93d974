// The daemon under the system resource controller: its start through the daemon
// start-up library, the handlers of the controller's requests (stop, trace, refresh,
// long status, other requests with code 999 for the key-value status), the two forms of
// the status report, the polling of the controller socket from inside long protocol
// work, and the sampling of the daemon's own resource use. Main thread only, but for
// collect_tpsv_resource_use (each caller with its own records).
#ifndef TPSV_SVC_H
#define TPSV_SVC_H

#include <sys/time.h>

#include <string>

// Starts the daemon through the start-up library: parents allowed are the controller
// master and any other (not the internet super-server); under the master the request
// handlers of this file serve its socket. *svc_socket (when not null) gets the
// controller socket, -1 without the master; *started_by_svc 1 under the master, else 0.
// A refused start writes "<routine>: "<error>", detected in <file>,<version> at line
// <line>" to standard error and ends the process with status -1. Returns 0. Called once,
// before any thread starts (from a shell the process detaches here).
int daemon_init(int *svc_socket, char **argv, int *started_by_svc);

// The request handlers.
void svc_stop();                    // the exit path with status 64
void svc_traceon(int long_trace);   // information level 2 (long) or 1
void svc_traceoff();                // information level 0
void svc_long_status();             // the long status report
int svc_other_req(int action, int parm1, int parm2, char *data, int length); // 999: key-value report; else 1

// The status report: form 1 long (for people), 0 key-value (for programs), written to
// the requester through the start-up library's informational stream, every line within
// its 137 columns.
void svc_status(int form);
void svc_status_print_adapter(int form);
void svc_status_print_node_reachability_bitmap();
void svc_status_print_node_reachability_info();

// Where the report's text goes: the start-up library's informational stream unless a
// test puts its own collector here. Each call is one piece of text.
extern int (*tpsv_status_sink)(const char *text);
// Sends what the informational stream holds (dae_inform_flush unless a test collects).
extern int (*tpsv_status_flush)();

// Serves at most one pending controller request without waiting (nothing without the
// controller socket). The first call starts the thread that watches the socket and
// counts selectCounter up when a request waits, so the main loop wakes for it at once.
void read_SVC();

// The daemon's resource use: time of the sample (seconds below 1: no sample), major page
// faults, processor time (user and system).
struct tpsv_resource_use {
    timeval last_update;
    long majflt;
    timeval cpu_time;
};

// Samples the use into *last, the change since the sample there into *delta (zero when
// *last held none, the clock went back or a count went down), logging the change (853)
// and the totals (854) when asked. A failed getrusage logs 739 and zeroes *delta.
void collect_tpsv_resource_use(tpsv_resource_use *last, tpsv_resource_use *delta, int print_total, int print_delta);

#endif
