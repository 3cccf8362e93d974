// The calls of the machines-list reader and the configuration's start-up into parts the
// fuzz target does not link: answers that let the reading go its whole way, and an exit
// path that returns to the target.
#include <tpsv_adapter_control.h>
#include <tpsv_client.h>
#include <tpsv_end.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>
#include <tpsv_tunable.h>

#include "fuzz_exit.h"

void exit_signal_handler(int status)
{
    throw tpsv_fuzz_exit{status};
}
void undo_initialize_refresh() {}
void secStatus(int, int) {}
int secCheckLatestKey()
{
    return 1;
}
int tpsv_sched_chk_fixed_prio_val(int p)
{
    return p < 1 ? -1 : p > 80 ? 1 : 0;
}
void tpsv_sched_get_fixed_prio(int *d, int *lo, int *hi)
{
    *d = 30;
    *lo = 1;
    *hi = 80;
}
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
uint16_t mon_adapters_index_by_address(uint32_t)
{
    return 65535;
}
void mon_nodes_mark_configured(int) {}
void handle_disable_adapter(short) {}
int fake_boot_to_service(int, unsigned long)
{
    return 0;
}
void thread_tunable_init(int) {}
void tpsv_ttab_init() {}
void tpsv_sched_init() {}
void tpsv_pin_init() {}
int tpsv_ttab_del(unsigned long, int)
{
    return 0;
}
int secSignatureInBody(const packet_str *)
{
    return 0;
}
int tpsv_udp_socket()
{
    return -1;
}
int tpsv_relay_socket()
{
    return -1;
}
void send_FFDC_id_messages(char (*)[43]) {}

// Name resolution stays inside the process: the fuzzer must never ask a name server.
// "localhost" is 127.0.0.1, a name beginning "again" answers "try again", others none.
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

extern "C" int getaddrinfo(const char *node, const char *, const struct addrinfo *, struct addrinfo **res)
{
    static sockaddr_in address;
    static addrinfo answer;
    if (node == nullptr || strncmp(node, "again", 5) == 0)
        return EAI_AGAIN;
    if (strcmp(node, "localhost") != 0)
        return EAI_NONAME;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    memset(&answer, 0, sizeof answer);
    answer.ai_family = AF_INET;
    answer.ai_addr = reinterpret_cast<sockaddr *>(&address);
    answer.ai_addrlen = sizeof address;
    *res = &answer;
    return 0;
}

extern "C" void freeaddrinfo(struct addrinfo *) {}

extern "C" int getnameinfo(const struct sockaddr *, socklen_t, char *, socklen_t, char *, socklen_t, int)
{
    return EAI_NONAME;
}

// Error-log entries stay inside the process too: the fuzzer runs outside the harness,
// and the system log is the host's.
#include <ffdc.h>

extern "C" int fc_log_error_1(fc_eid_t *fid, const char *, const char *, const char *, const char *, const char *, int,
                              void *, int, zt_uint32_t, const void *, int, const char *, const char *, ...)
{
    if (fid != nullptr)
        (*fid)[0] = '\0';
    return 0;
}

namespace {

// The reader's end goes through the runtime's slot: here the exit path above, as
// pm_main registers the daemon's own.
[[maybe_unused]] const bool registered = (tpsv_runtime_listener().exitPath = exit_signal_handler, true);

} // namespace
