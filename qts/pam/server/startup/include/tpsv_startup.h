// The start of tpsvd: pm_main (the program's whole body), the reading of its
// environment and command line, the node number, the detach into the background, and
// the check that the main thread keeps up. The daemon-wide values they set are here.
#ifndef TPSV_STARTUP_H
#define TPSV_STARTUP_H

#include <stdint.h>
#include <sys/time.h>

#include <ffdc.h>

#include <tpsv_resource_use.h>
#include <tpsv_svc.h>
#include <tpsv_types.h>

// Whether the controller started the daemon (daemon_init; the controller socket is
// tpsv_svc.h's SVC_socket).
extern int started_by_svc;
// A domain name was found (HA_DOMAIN_NAME, else HA_SYSPAR_NAME; in qvname).
extern int domain_flag;
// "(<domain>) " with a domain, else empty.
extern char ERROR_PREFIX[140];
// The client socket's path before the domain suffix (SERVER_SOCK_FNAME has it).
extern char HB_SERVER_SOCKET[108];
// -r and -s: kept, read by nothing.
extern long long random_delay;
extern long long broadcast_delay;
// HB_DISCARD_STALE_MSGS is "YES".
extern int should_discard_stale_messages;
// The failure identifiers kept per node.
extern fc_eid_t node_ffdc_ids[TPSV_MAX_NODES];

// Fills every layer's slots in the layers below it (tpsv_log_listener ...), bottom up:
// pm_main's first step; the tests, fuzz targets and benchmarks that run the layers
// without pm_main call it before their main (tests/layers_at_start.cpp).
void tpsv_register_layers();

// The whole start-up, then the dispatch loop (the body of tpsvd's main). Returns 0 only if
// the dispatch loop returns; every error ends the process with its exit status: 2
// command line, 5 no node number or port, 8 threads, 1 fork for -b, the reader's status.
int pm_main(int argc, char **argv);

// Sets group_name, the domain, service_name, HB_SOCKET, RUNDIR, SERVER_SOCK_FNAME and
// ERROR_PREFIX from the environment and opens the logs. A group name with "/", a value
// longer than its field or no UDP port end the process with exit status 5.
void get_environment_variables();
// Applies the options "a:bB:c:dD:E:h:in:o:p:r:s:t:u?" and, without -n, the node number
// command's answer; every error is reported, and any error ends the process with the
// usage message and exit status 2.
void get_command_line_arguments(int argc, char **argv);
// The same checks, nothing applied and no node number command, before the logs are open
// (the messages go to standard error): any error ends the process as above; "--help"
// prints the usage message alone and ends it with status 2.
void check_command_line_arguments(int argc, char **argv);
// The node number command that start-up runs without -n.
extern const char *const TPSV_NODE_NUMBER_COMMAND;
// The detach of -b: the parent exits 0; the child leads a new session in RUNDIR.
void create_child();

#endif
