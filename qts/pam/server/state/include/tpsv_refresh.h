// The configuration in force as packets name it (its id and instance number, the realm)
// and the refresh state that the packet layer consults: whether the daemon quiesces or
// is in the grace period after a refresh. The refresh driver sets the flags; everything
// here belongs to the main thread. (The instance number every outgoing packet carries is
// tpsv_packet.h's, the child that asks for a refresh tpsv_refresh_request.h's.)
#ifndef TPSV_REFRESH_H
#define TPSV_REFRESH_H

#include <stdint.h>
#include <sys/time.h>

#include <tpsv_types.h>

// Realms of the machines list.
enum tpsv_realm { TS_REALM_WOLQ = 0, TS_REALM_MIRVA = 1, TS_REALM_CLUSTER = 2 };
extern int tsRealm;

// The configuration id of the machines list in force, the id being refreshed in, and the
// configuration instance number in force.
extern uint32_t machinesId;
extern uint32_t machinesIdTmp;
extern uint32_t machinesInst;

// The refresh phases (set by the refresh driver).
extern int is_in_quiesce_state;
extern int is_in_refresh_grace_period;
extern int is_executing_refresh;
// Refreshes run without quiescing (realm CLUSTER in that environment).
extern int no_quiesce_mode;
extern timeval Trefresh_quiesce;
extern timeval Trefresh_propagate;

// The last request for a new configuration made to the control command, and the least
// time between two requests (120 s, 10 s without quiescing; set at start-up).
extern timeval Trefresh;
extern timeval Trefresh_interval;

// Source routing per network for the connectivity table (all on at start-up).
extern int net_src_routing_enabled[16];

int is_in_quiescent_state();
int is_in_refresh_grace_period_fctn();

#endif
