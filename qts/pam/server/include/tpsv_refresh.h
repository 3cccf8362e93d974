// The configuration in force as packets name it (its id and instance number, the realm)
// and the refresh state that the packet layer consults: whether the daemon quiesces or
// is in the grace period after a refresh, the instance number every outgoing packet
// carries, and the child that asks the control command for a new configuration. The
// refresh driver sets the flags; everything here belongs to the main thread.
#ifndef TPSV_REFRESH_H
#define TPSV_REFRESH_H

#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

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

// The instance number that an outgoing packet of this kind carries: the forced one when
// set; else while quiescing 0x7fffffff for HEART_BEAT, GROUP_PROCLAIM,
// NODE_CONNECTIVITY, GROUP_CONNECTIVITY and REFRESH_PROPAGATION; else machinesInst.
// A kind outside 1 to 32 is an internal error.
uint32_t get_outgoing_msg_instance_number(int kind);
// Forces the instance of every outgoing packet until set again with 0 (cleared).
void set_force_machinesInst(uint32_t value);

// The process id of the running refresh request child, 0 when none.
extern pid_t refresh_pid;
// Asks the control command ("<group_name>ctrl -r") for a new configuration: forks a
// child that closes every descriptor from 1 up and runs it from the system's own
// directories, never from the inherited search path. The child's process id goes into
// refresh_pid. False when the fork failed (logged).
bool start_refresh_request();
// Collects an ended refresh child without waiting (messages 156 to 158 report a failed
// wait, one that ends by a signal, one that runs for long).
void cleanup_refresh_proc();

// The directories the control command is looked up in.
extern const char *const TPSV_CTRL_PATH;

#endif
