// The daemon's calls into parts the benchmark does not link, as no-ops.
#include <tpsv_forward.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>
#include <tpsv_tunable.h>

#include <unistd.h>

void thread_tunable_init(int) {}
int tpsv_ttab_del(unsigned long, int)
{
    return 0;
}
void send_FFDC_id_messages(char (*)[43]) {}
uint16_t mon_adapters_index_by_address(uint32_t)
{
    return 65535;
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
void mon_adapters_init(int) {}
void mon_adapters_fill(int, uint32_t, const char *, const char *) {}
char *mon_adapters_type(uint16_t)
{
    return nullptr;
}
void mon_nodes_mark_configured(int) {}
void handle_disable_adapter(int) {}
int fake_boot_to_service(int, uint32_t)
{
    return 0;
}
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
