// Start-up of the daemon: the command line, identity and operating mode, the directories,
// the core-file and exit policy, the communication endpoints and the housekeeping of a
// standalone daemon. resmond_main runs the steps in order and hands over to the loop.
#ifndef RESMOND_START_H
#define RESMOND_START_H

#include <stdint.h>
#include <sys/times.h>

[[noreturn]] void resmond_main(int argc, char **argv);

// The options; a bad one is recorded and ignored.
void parse_options(int argc, char **argv);
extern const char resmond_usage[];
void env_set(int fc_init_result);
void env_load();
void init_misc();
void init_locale_info();
void get_daemon_port_number();
void get_utilization_stats();
void sa_responsiveness_cb(uintptr_t, uintptr_t);
// One round of the housekeeping (counted as a responsiveness callback).
void rsm_housekeeping();
void set_core_signals();
[[noreturn]] void resmond_exit(int status);
void open_comm_interfaces();
// Prepares a child before it runs another program: closes descriptors from first up to
// 265, then gives signals 1 to 63 their default action except 5, 9 and 19 and those of
// keep (left alone) and those of ignore (ignored); both lists end with 0 and may be null.
void kleenup(int first, const int *ignore, const int *keep);

// Whether set_core_signals has run (a failure then ends with abort).
extern bool core_signals_set;

// The utilisation figures come from times(); tests set another source.
extern clock_t (*rsm_times)(struct tms *);

#endif
