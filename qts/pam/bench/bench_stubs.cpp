// The daemon's calls into parts the benchmarks do not link (tpsv_forward.h): stand-ins
// that do nothing, but for the route to this node (one hop), which the client benchmark
// asks for. A part that lands its real functions deletes their stand-ins here.
#include <tpsv_client.h>
#include <tpsv_forward.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_globals.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>
#include <tpsv_state.h>
#include <tpsv_tunable.h>
#include <tpsv_types.h>

#include <unistd.h>

void thread_tunable_init(int) {}
int tpsv_ttab_del(unsigned long, int)
{
    return 0;
}
void exit_signal_handler(int status)
{
    _exit(status < 1 ? status : -1);
}
void undo_initialize_refresh() {}
void secStatus(int, int) {}
int secCheckLatestKey()
{
    return 1;
}
int tpsv_sched_chk_fixed_prio_val(int)
{
    return 0;
}
void tpsv_sched_get_fixed_prio(int *, int *, int *) {}
int tpsv_sched_setprio(int)
{
    return 0;
}
void tpsv_pinning(int) {}
void nim_tables_create() {}
void nim_tables_clear_new() {}
void new_nim_adapter_add_entry(const char *, const char *, const char *) {}
void new_nim_local_adapter_add_entry(const char *, const char *) {}
void nim_tables_take_new() {}
void daemon_refresh_handler() {}
int secSVCStatus()
{
    return 0;
}
void tpsv_pin_mem_status(int *flags, long *a, long *b, long *c)
{
    *flags = 0;
    *a = *b = *c = 0;
}
std::vector<tpsv_client_brief> mon_clients_brief()
{
    return {};
}
bool nim_statistics_by_address(uint32_t, long long *, long *)
{
    return false;
}
int tpsv_udp_socket()
{
    return -1;
}

void force_down_implementation() {}
// The benchmarks drive the client service alone: no packet dispatch.
void dispatch_loop_3p() {}
void process_message_3p(packet_str *, int) {}
void refresh_handler(int) {}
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
int secMesgEncryption(packet_str *)
{
    return 1;
}
void secEnd() {}
Hb_Rc nim_send_msg(uint32_t, int, const packet_str *, uint32_t)
{
    return Hb_Failure;
}
void nim_send_msg_to_loopback(int, const packet_str *) {}
void nim_start_hb(uint32_t, int, const char *) {}
void nim_stop_hb(uint32_t) {}
void nim_check_incoming_packets() {}
void cleanup_graceList(int) {}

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
void fd_swap_on_enable(int) {}
void handle_adapter_grace(mon_client_entry *, short, int) {}
void handle_simulate_death(mon_client_entry *, int) {}
void execute_simulate_death() {}
void grace_notification(mon_client_entry *, int) {}
int refresh_quiesce_must_ignore_message(int)
{
    return 0;
}
int important_client_died = 0;
void nim_control_start(int) {}
void nim_stop_monitor(uint32_t) {}
void nim_start_monitor(uint32_t) {}
std::atomic<int> main_thread_is_alive{0};
int secIsEncrypting()
{
    return 0;
}
int secMesgAuthent(packet_str *, int &)
{
    return 1;
}
int secSignatureInBody(const packet_str *)
{
    return 0;
}
void secStatusAgain() {}
void tpsv_ttab_init() {}
void tpsv_sched_init() {}
void tpsv_pin_init() {}
