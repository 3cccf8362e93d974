// The daemon's calls into parts the benchmarks do not link (tpsv_forward.h): stand-ins
// that do nothing, but for the route to this node (one hop), which the client benchmark
// asks for. A part that lands its real functions deletes their stand-ins here.
#include <tpsv_client.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_state.h>
#include <tpsv_types.h>

void thread_tunable_init(int) {}
int tpsv_ttab_del(unsigned long, int)
{
    return 0;
}
char *get_hardware_address(GSid_t *)
{
    static char text[] = "[arp entry not found]";
    return text;
}

int daemon_init(int *svc_socket, char **, int *started_by_svc)
{
    *svc_socket = -1;
    *started_by_svc = 0;
    return 0;
}
int read_machines(int)
{
    return 0;
}
void initialize_refresh_startup() {}
void incorporate_configuration() {}
void get_adapter_information() {}
void set_adapter_information() {}
void force_down_implementation() {}
void dispatch_loop_3p() {}
void process_message_3p(packet_str *, int) {}
void refresh_handler(int) {}
void collect_tpsv_resource_use(tpsv_resource_use *, tpsv_resource_use *, int, int) {}
void create_Rsock(int) {}
void delete_Rsock() {}
int Rsock_elementsReceived()
{
    return 0;
}
Hb_Rc Rsock_receive(packet_str **, int *)
{
    return Hb_Failure;
}
void secInitSharedMem() {}
int secSigOverhead()
{
    return 0;
}
void secMesgEncryption(packet_str *) {}
void secEnd() {}
Hb_Rc nim_send_msg(uint32_t, int, const packet_str *, uint32_t)
{
    return Hb_Failure;
}
void nim_send_msg_to_loopback(int, const packet_str *) {}
void nim_start_hb(uint32_t, int, const char *) {}
void nim_stop_hb(uint32_t) {}
void nim_check_incoming_packets() {}
void initialize_proclaim() {}
void initialize_disable_ping() {}
void cleanup_graceList(int) {}

void send_pings() {}
void notify_leader_of_node_death_3p(GSid_t, int) {}
bool tpsv_nct_route(int from, int to, Hb_Source_Route &route, int &hops)
{
    if (to != from)
        return false;
    route.address[0] = am_group[0].myself.address;
    hops = 1;
    return true;
}
void set_disabled_local_adapter_in_nct(int) {}
void compute_node_reachability() {}
void send_node_connectivity() {}
void send_group_connectivity() {}
void nim_open_disconnected_by_interface(const char *, int) {}
void nim_cancel_disable_and_close(uint32_t, int) {}
void nim_close_open_by_address(uint32_t) {}
void nim_close_and_reopen_others_same_net(int) {}
void set_adapter_information_one_offset(int) {}
void fd_swap_on_enable(int) {}
void handle_adapter_grace(mon_client_entry *, short, int) {}
void handle_simulate_death(mon_client_entry *, int) {}
void execute_simulate_death() {}
void handle_daemon_routing_request(char *, int) {}
node_bitmap refresh_nodes_map = {TPSV_MAX_NODES, -1, 0, {}};
int defined_offsets = 0;
