// The topology client's start-up: the wait for tpsvd, then the checks and requests that
// make this daemon its client. The wait is a try every 3 s through the clock seam (so a
// test's clock passes hours of it at once), serving the controller and the recorded
// signals between tries (SVCSocket::PauseServing): a stop leaves with 0, SIGTERM and
// SIGINT with their own exits.
#include <grsv_topology_client.h>

#include <stdlib.h>

#include <grsv_domain.h>
#include <grsv_mark_file.h>
#include <grsv_svc_socket.h>

namespace {

// The next warning mark after mark (minutes): 3, 30, 90, 180, 300, then every 120.
int next_mark(int mark)
{
    switch (mark) {
    case 3:
        return 30;
    case 30:
        return 90;
    case 90:
        return 180;
    case 180:
        return 300;
    default:
        return mark + 120;
    }
}

Hb_Node_Number wait_for_tpsv()
{
    Hb_Node_Number node = -1;
    long waits = 0;
    int mark = 3;
    while (hb_get_my_node_number(&node) != Hb_Success) {
        const int e = hb_get_errno();
        if (e != HB_E_CONNECT_FAILED) {
            _traceStream << TRACE_ERROR << TraceLabel(10, tpsv_get_ffdc_id(nullptr)) << GRSV_HERE
                         << "Fatal failure connecting to " << heartbeatName << " subsystem, hb_errno[" << e << "]"
                         << endl;
            grsv_send_ffdc_and_wait(1, 3);
            ha_assert("HB_E_CONNECT_FAILED == hbErrorNo", __FILE__, __LINE__, __DATE__);
        }
        const long minutes = waits * 3 / 60;
        if (waits > 0 && minutes == mark) {
            _traceStream << TRACE_WARNING << GRSV_HERE << "No heartbeat connection for [" << minutes << "] minute"
                         << (minutes == 1 ? "." : "s.") << "  Please check " << heartbeatName << " subsystem." << endl;
            mark = next_mark(mark);
        }
        ++waits;
        SVCSocket::PauseServing(3);
    }
    return node;
}

} // namespace

int PMInitialize(int allowSimDeath)
{
    TraceBlock block(TRACE_BLOCK, "PMInitialize( void)");
    heartbeatName = gDomainInfo.IsDomainQESA() ? "kelvane" : "tpsv";

    const Hb_Node_Number myNodeNumber = wait_for_tpsv();
    waitingForTpsv = 0;
    if (!(gMyNodeId.nodeNum == myNodeNumber)) {
        _traceStream << TRACE_ERROR << TraceLabel(10, nullptr) << GRSV_HERE << "Node number [" << gMyNodeId.nodeNum
                     << "] is inconsistent from " << "TPSV's node number [" << myNodeNumber << "]" << endl;
        ha_assert("gMyNodeId.nodeNum == myNodeNumber", __FILE__, __LINE__, __DATE__);
    }

    EMarkEvent event = kMarkNoEvent;
    EMarkState state = kMarkNotLNN_NS;
    int seconds = 0;
    int simulate = allowSimDeath;
    if (!Read_MarkFile(&event, &state, &seconds)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "No mark file exists." << endl;
        seconds = 0;
        simulate = 0;
    } else if (state == kMarkNotLNN_NS) {
        simulate = 0;
    } else if (event != kMarkDiedEvent) {
        seconds = 0;
    }
    int nodes = 0;
    hb_get_number_of_configured_nodes(&nodes);
    if (simulate && nodes > 1) {
        if (seconds < 0)
            seconds = 0;
        _traceStream << TRACE_FYI << GRSV_HERE << "Telling " << heartbeatName << " to simulate its own death."
                     << " I was down for " << seconds << " seconds." << endl;
        hb_simulate_death(seconds);
        set_tpsv_node_membership_stable(0);
        simulatingDeath = 1;
    } else {
        _traceStream << TRACE_FYI << GRSV_HERE << "Telling " << heartbeatName << " NOT to simulate its own death."
                     << " (number_of_configured_nodes=" << nodes << ")." << endl;
        hb_simulate_death(-1);
        simulatingDeath = 0;
    }

    PMSubscribeAndWatch();
    return simulatingDeath;
}
