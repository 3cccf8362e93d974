// The refresh phases as the packet layer sees them, and the instance number that every
// outgoing packet carries: while quiescing the packets that peers judge the
// configuration by carry "any instance", which makes a peer of another instance refresh.
#include <tpsv_assert.h>
#include <tpsv_log.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_refresh.h>
#include <tpsv_timers.h>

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

namespace {
uint32_t force_machinesInst = 0;
}

int is_in_quiescent_state()
{
    return is_in_quiesce_state;
}

int is_in_refresh_grace_period_fctn()
{
    return is_in_refresh_grace_period;
}

void set_force_machinesInst(uint32_t value)
{
    force_machinesInst = value;
}

uint32_t get_outgoing_msg_instance_number(int kind)
{
    TPSV_ASSERT(kind >= PTC_NAK && kind <= GROUP_CONNECTIVITY_FORWARD);
    if (force_machinesInst != 0)
        return force_machinesInst;
    if (is_in_quiesce_state) {
        switch (kind) {
        case HEART_BEAT: case GROUP_PROCLAIM: case NODE_CONNECTIVITY: case GROUP_CONNECTIVITY:
        case REFRESH_PROPAGATION: {
            char name[40];
            ccst_printf("get_outgoing_msg_instance_number", "Sending message type %s with seq no %d\n",
                        get_daemon_msg_type(name, kind), kind);
            return 0x7FFFFFFFu;
        }
        default:
            break;
        }
    }
    return machinesInst;
}
