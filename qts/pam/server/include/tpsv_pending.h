// Names that the configuration code shares with the start-up, packet and timer code:
// the configuration in force as packets name it, the refresh phases, and the tunables
// of the machines list. They are defined in config/tpsv_pending.cpp until the start-up
// code that owns them is here; then this header gives way to that code's own.
#ifndef TPSV_PENDING_H
#define TPSV_PENDING_H

#include <stdint.h>
#include <sys/time.h>

#include <tpsv_types.h>

// Realms of the machines list.
enum tpsv_realm { TS_REALM_WOLQ = 0, TS_REALM_MIRVA = 1, TS_REALM_CLUSTER = 2 };
extern int tsRealm;

// The configuration id in force, the id being refreshed in, the instance in force.
extern uint32_t machinesId;
extern uint32_t machinesIdTmp;
extern uint32_t machinesInst;

// The refresh phases and their timers (off: tv_sec TPSV_TIMER_OFF).
extern int is_in_quiesce_state;
extern int is_in_refresh_grace_period;
extern int is_executing_refresh;
extern int no_quiesce_mode;
extern timeval Trefresh_quiesce;
extern timeval Trefresh_propagate;
// Per network in force: the module program and its parameters (empty: the default
// program, no parameters).
extern char nim_pathname[TPSV_MAX_OFFSETS][128];
extern char netparameters[TPSV_MAX_OFFSETS][64];
// Source routing per network in force.
extern int net_src_routing_enabled[TPSV_MAX_OFFSETS];

// The tunables of a configuration; -1 in a field: not configured.
struct ts_tunables {
    int frequency;
    int sensitivity;
    int per_offset_frequency[TPSV_MAX_OFFSETS];
    int per_offset_sensitivity[TPSV_MAX_OFFSETS];
    int fixed_priority;
    int log_length;
    int pinRequest; // bit 0 text, 1 data, 2 stack
    int enable_ipat;
    int mirva_version;
};
extern ts_tunables new_ts_tunables;
extern ts_tunables current_ts_tunables;
// The daemon-wide heartbeat sensitivity (default 8).
extern int FIBRILLATE;

// The controller socket (below 0: the daemon does not run under the controller).
extern int SVC_socket;

// A simulated node death runs: since Tsimdeath, for Tsimdeath_interval.
extern int hbSimDeath;
extern timeval Tsimdeath;
extern timeval Tsimdeath_interval;

// The nodes currently reachable.
extern Hb_Boolean last_reachable_nodes[TPSV_MAX_NODES];

#endif
