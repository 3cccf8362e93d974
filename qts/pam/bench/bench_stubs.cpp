// The daemon's calls into parts the benchmarks do not link: stand-ins that do nothing,
// but for the client service's send (through the connection, as the packet layer does)
// and the route to this node (one hop), which the client benchmark measures.
#include <tpsv_client.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_state.h>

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

int client_packet_header_size = CLIENT_PACKET_HEADER_SIZE;
Hb_Boolean last_reachable_nodes[TPSV_MAX_NODES];
Hb_Group_Status nodeMembershipStatus = Hb_Group_Stable;
int hbSimDeath = 0;
int delaySimDeath = 0;
timeval Tnode_unstable = {TPSV_TIMER_OFF, 0};
timeval Tnodereachability = {TPSV_TIMER_OFF, 0};
Timer *daemon_timer_p = nullptr;
int GSMonch = 0;
GSid_array GSMondetail;

Hb_Rc GSsendpack(client_packet *record, mon_client_entry *client, int length)
{
    if (mon_client_send(client, record, client_packet_header_size + length) != Hb_Success)
        return mon_client_error(client);
    return Hb_Success;
}

bool tpsv_nct_route(int from, int to, Hb_Source_Route &route, int &hops)
{
    if (to != from)
        return false;
    route.Hb_hops[0] = am_group[0].myself.address;
    hops = 1;
    return true;
}

void leader(const GSid_array &group, GSid_t &result)
{
    result = group.last_id >= 0 ? group.id[group.last_id] : GSid_t{0, 0};
}

void tpsv_initialize_state_reenabled() {}
void disable_heartbeat_info(int) {}
void send_pings() {}
void notify_leader_of_node_death_3p(const GSid_t &, int) {}
void set_disabled_local_adapter_in_nct(int) {}
void compute_node_reachability() {}
void send_node_connectivity() {}
void send_group_connectivity() {}
void nim_open_disconnected_by_interface(const char *, int) {}
void nim_cancel_disable_and_close(uint32_t, int) {}
void nim_close_open_by_address(uint32_t) {}
void nim_close_and_reopen_others_same_net(int) {}
void get_adapter_information() {}
void set_adapter_information_one_offset(int) {}
bool is_executing_refresh()
{
    return false;
}
void clear_died_because_removed_flag(GSid_array &) {}
void fd_swap_on_enable(int) {}
void handle_adapter_grace(mon_client_entry *, short, int) {}
void handle_simulate_death(mon_client_entry *, int) {}
void execute_simulate_death() {}
void handle_daemon_routing_request(char *, int) {}
