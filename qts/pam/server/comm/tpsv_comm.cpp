// The daemon's communication objects: made once at start-up, before the dispatch loop,
// in the order their users need them, and taken down by the exit path.
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_globals.h>
#include <tpsv_nct.h>
#include <tpsv_refresh.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>
#include <tpsv_signals.h>
#include <tpsv_state.h>

bool signal_thread_started = false;

void initialize_communications()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        initialize_communications(o);
    const int ip_networks = initialize_nonIP_communications(0);
    create_Rsock(HB_SOCKET);
    create_Lsock();
    create_nct();
    secInitSharedMem();
    nct_set_max_ip_adapters(ip_networks);
    nct_set_src_routing_enabled(net_src_routing_enabled);
    create_Select();
    start_signal_thread();
    signal_thread_started = true;
    initialize_heartbeat_info_array();
}

void initialize_communications(int offset)
{
    local_queue_create(offset);
    am_group[offset].received_messages = 0;
}

void terminate_communications()
{
    delete_nct();
    delete_Rsock();
    delete_Lsock();
}

int initialize_nonIP_communications(int update)
{
    int first = TPSV_MAX_OFFSETS;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group[o].nonIpFlag) {
            first = o;
            break;
        }
    if (update)
        nct_set_max_ip_adapters(first);
    return first;
}

void destroy_nonIP_communications() {}

