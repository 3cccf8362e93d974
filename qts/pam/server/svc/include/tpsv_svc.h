// The daemon under the system resource controller: its start through the daemon
// start-up library, the handlers of the controller's requests (stop, trace, refresh,
// long status, other requests with code 999 for the key-value status), the two forms of
// the status report and the polling of the controller socket from inside long protocol
// work. Main thread only. (The sampling of the daemon's resource use is
// tpsv_resource_use.h's.)
#ifndef TPSV_SVC_H
#define TPSV_SVC_H

#include <string>

#include <tpsv_resource_use.h>

// Starts the daemon through the start-up library: parents allowed are the controller
// master and any other (not the internet super-server); under the master the request
// handlers of this file serve its socket. *svc_socket (when not null) gets the
// controller socket, -1 without the master; *started_by_svc 1 under the master, else 0.
// A refused start writes "<routine>: "<error>", detected in <file>,<version> at line
// <line>" to standard error and ends the process with status -1. Returns 0. Called once,
// before any thread starts (from a shell the process detaches here).
int daemon_init(int *svc_socket, char **argv, int *started_by_svc);

// The controller socket from daemon_init (below 0: not started by the controller), which
// read_SVC polls.
extern int SVC_socket;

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

#endif
