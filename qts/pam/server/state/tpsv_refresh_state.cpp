// The configuration in force as packets name it and the refresh phases as the packet
// layer sees them.
#include <tpsv_refresh.h>

int tsRealm = TS_REALM_WOLQ;
uint32_t machinesId = 0;
uint32_t machinesIdTmp = 0;
uint32_t machinesInst = 0;

int is_in_quiesce_state = 0;
int is_in_refresh_grace_period = 0;
int is_executing_refresh = 0;
int no_quiesce_mode = 0;
timeval Trefresh_quiesce = TPSV_OFF_TIME;
timeval Trefresh_propagate = TPSV_OFF_TIME;
timeval Trefresh = TPSV_OFF_TIME;
timeval Trefresh_interval = {120, 0};
int net_src_routing_enabled[TPSV_MAX_OFFSETS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

int is_in_quiescent_state()
{
    return is_in_quiesce_state;
}

int is_in_refresh_grace_period_fctn()
{
    return is_in_refresh_grace_period;
}
