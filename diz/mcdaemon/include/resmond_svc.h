// The daemon under the service controller: joining it at start (run directory, newest
// core file kept, the daemon lock), and the controller's requests: stop, refresh, long
// status and the "other" requests 256 to 262, each answered in the requester's words.
#ifndef RESMOND_SVC_H
#define RESMOND_SVC_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

extern int SVC_sock;
extern struct timeval Daemon_start_time;
extern struct tm Dst;
extern uint64_t daemon_incarnation;
extern uintptr_t daemon_data_start;
extern const char *const request_names[7]; // 256 to 262

void daemonize();
void d_read_svc_soc(uint32_t fd);
void d_stop_normal();
void d_stop_forced();
void d_refresh();
void d_long_status();
int d_other_req(int code, int parm1, int parm2, char *text, int length);
void print_util_stats();
// One set 3 message with its arguments as an informational line of the current reply.
void rsm_inform_line(int message, ...);
// Request 262: the heading of each operating mode and its nodes' lines; the domain area
// writes a node's line with rsm_domain_status_line.
void rsm_domain_status();
void rsm_domain_status_line(int domain, uint32_t own, uint32_t number, uint64_t id, bool up, bool backlevel,
                            const char *name);
// Keeps the newest "core*" entry of directory as core.last and removes the others.
void rename_core_file(const char *directory);

// The run directory and the daemon lock, steps 3 and 5 of daemonize; each ends the
// daemon on failure as the start-up says. The lock's descriptor stays open.
void rsm_make_run_dir();
int rsm_take_daemon_lock(const char *path);
constexpr int RSM_LOCK_TRIES = 15;
constexpr int RSM_LOCK_RETRY_MS = 250;

#endif
