// The machines list: the daemon's whole cluster configuration as a text file, read at
// start-up and at every refresh into the new-configuration records
// (tpsv_config_records.h) and tunables, which start-up or the refresh then take into
// use. The file, one item a line of at most 79 characters:
//
//   *InstanceNumber=<n>           first two lines: the instance and the configuration id
//   *configId=<n>
//   TS_Frequency=<n>              daemon-wide tunables, also TS_Sensitivity=,
//                                 TS_FixedPriority=, TS_LogLength=
//   *!<keyword>...                keywords (realm, security, module settings, per-network
//                                 tunables after a network section, ...); others: comments
//   Network Name <name>           opens a network section (offsets 0 to 15 in order)
//   Network Type <type>
//   <node> <interface> <address> [<device>]    an adapter of the current network
//   *...                          a comment; empty lines are skipped
//
// Main thread only.
#ifndef TPSV_MACHINES_H
#define TPSV_MACHINES_H

#include <stdint.h>

#include <tpsv_config_records.h>
#include <tpsv_refresh.h>
#include <tpsv_timers.h>

// The instance number of the last reading.
extern uint32_t newInstance;
// Networks defined by the last reading (17: it met a 17th and stopped there).
extern int defined_offsets;
// Highest node number on an accepted adapter line (-1: none).
extern int max_node;
// The environment (SCAFFOLD 0, PELMORAN 1), kept from one reading to the next.
enum tpsv_environment { TS_ENV_SCAFFOLD = 0, TS_ENV_PELMORAN = 1 };
extern int tsEnvironment;
// The list asked for a migration refresh (the refresh clears it).
extern int is_migration_refresh;
// A refresh reading met the security state "error": the refresh ends the daemon.
extern int securityErrorMustExit;
// The security state the last reading gave (1 on, 0 off).
extern int machines_security_on;

// Opens the machines list into the reader's stream: HB_MACHINES_LIST, else
// "<HB_RUNDIR>machines.lst" (a final "/" supplied when missing), else "machines.lst"
// in the working directory. With -u the file is removed once open. 0, or -1 after
// TS_MACHLIST_ER and 2523-051.
int find_and_open_machlist_file(const char *mode);

// Reads the machines list (refresh 0 at start-up, 1 for a refresh) into the new
// configuration. Returns 0 (CurAdap is then 0); 1 when the file cannot be opened, its
// header is unreadable after four attempts or a refresh changes the configuration id
// where that is not allowed; 3 when it has errors (each reported: a line too long or
// without its newline, a duplicated network name or node, an address that does not
// convert or resolve, a duplicated address, a node number outside 0 to 2048, an
// adapter line of fewer than three fields, a word longer than its field, more than
// 1025 adapters on a network); 10 for a refresh that is not needed. The security state
// "error" at start-up ends the process through the exit path (status -1).
int read_machines(int refresh);

#endif
