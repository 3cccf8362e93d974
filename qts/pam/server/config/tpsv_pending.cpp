// The shared names of tpsv_pending.h with their starting values.
#include <tpsv_pending.h>

int tsRealm = TS_REALM_WOLQ;
uint32_t machinesId = 0;
uint32_t machinesIdTmp = 0;
uint32_t machinesInst = 0;

int is_in_quiesce_state = 0;
int is_in_refresh_grace_period = 0;
int is_executing_refresh = 0;
int no_quiesce_mode = 0;
timeval Trefresh_quiesce = {TPSV_TIMER_OFF, 0};
timeval Trefresh_propagate = {TPSV_TIMER_OFF, 0};
char nim_pathname[TPSV_MAX_OFFSETS][128] = {};
char netparameters[TPSV_MAX_OFFSETS][64] = {};
int net_src_routing_enabled[TPSV_MAX_OFFSETS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

ts_tunables new_ts_tunables = {-1, -1, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                               {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                               -1, -1, 0, 0, -1};
ts_tunables current_ts_tunables = new_ts_tunables;
int FIBRILLATE = 8;
int SVC_socket = -1;
int hbSimDeath = 0;
timeval Tsimdeath = {TPSV_TIMER_OFF, 0};
timeval Tsimdeath_interval = {8 * 8 + 15, 0};
Hb_Boolean last_reachable_nodes[TPSV_MAX_NODES] = {};
