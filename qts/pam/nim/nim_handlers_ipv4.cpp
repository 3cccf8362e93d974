// The daemon's commands of the IPv4 module: OPEN sets up the health worker and the
// adapter and answers; CLOSE quiesces every thread before the sockets go; a watch that
// ends closes the echo probe and gives the adapter back to the health worker.
#include "nim_handlers_ipv4.h"

#include <string.h>
#include <unistd.h>

#include <vector>

#include <tpsv_mem.h>

#include "nim_heartbeat.h"
#include "nim_local_adapter.h"
#include "nim_log.h"
#include "nim_netmon.h"
#include "nim_process.h"
#include "nim_threads.h"

// The count and a null from nim_addr_array_next both end the walk, so a list shorter than count is
// tolerated. The log shows the count as given, while the result may hold fewer entries; callers
// must take the number from size(). Order and duplicates are kept.
std::vector<uint32_t> nim_collect_ipv4(const char *what, int count, const nim_adap_addr_union_t *array)
{
    std::vector<uint32_t> out;
    nim_logf(2, "%d %s to ping.\n", count, what);
    const nim_adap_addr_union_t *a = array;
    for (int i = 0; i < count && a != nullptr; ++i, a = nim_addr_array_next(a)) {
        char text[100];
        nim_logf(2, "   %s.\n", nim_addr_string(text, a));
        if (a->addrtype == NIM_ADDRTYPE_IPV4)
            out.push_back(nim_sockaddr_of(*a).sin_addr.s_addr);
    }
    return out;
}

void nim_handlers_ipv4::release_health_worker()
{
    netmon_thread_ptr->deactivate();
    // A worker that does not settle is only logged; the close below follows either way.
    if (!netmon_thread_ptr->wait_until_thread_idle())
        nim_logf(1, "netmon thread seems to be stuck.\n");
    netmon_thread_ptr->close();
}

void nim_handlers_ipv4::open(nim_msg_version_t, nim_adap_addr_union_t *own, int local_count,
                             nim_adap_addr_union_t *local, int remote_count, nim_adap_addr_union_t *remote,
                             nim_open_data_t *data)
{
    nim_logf(2, "Received an OPEN command\n");
    take_open(own, data, "Local address: %s\n");
    local_adapter &la = *local_adapter_p;

    nim_open_response_data_t r{};
    // The status starts as OK and the steps below can only replace it with a failure, so one
    // answer goes to the daemon whatever happens.
    r.status = HA_NIM_OPEN_OK;
    r.bcast_flag = 1;

    const char *logdir = getenv("HB_LOGDIR");
    const char *logname = getenv("HA_NIM_LOGFILENAME");
    char diag[256];
    // With neither variable set the path is "./nmDiag."; an empty HB_LOGDIR counts as unset. A
    // path over 255 characters is cut.
    snprintf(diag, sizeof diag, "%s/nmDiag.%s", logdir != nullptr && logdir[0] != '\0' ? logdir : ".",
             logname != nullptr ? logname : "");
    // The addresses are copied out before both arrays are freed, which this method does itself;
    // neither pointer may be used afterwards.
    const std::vector<uint32_t> locals = nim_collect_ipv4("other local adapters", local_count, local);
    const std::vector<uint32_t> remotes = nim_collect_ipv4("other remote adapters", remote_count, remote);
    ccst_free(local);
    ccst_free(remote);

    netmon_answer answer;
    netmon_thread_ptr->initIPv4(diag, nim_sockaddr_of(la.addr).sin_addr.s_addr, static_cast<int>(locals.size()),
                                locals.data(), static_cast<int>(remotes.size()), remotes.data(), &answer);
    switch (answer.response) {
    // No verdict yet is no failure: the status stays OK and the adapter is opened.
    case NIM_NETMON_ADAPTER_UNKNOWN:
        break;
    case NIM_NETMON_ADAPTER_IS_MISCONFIGURED:
        r.status = HA_NIM_ADDRESS_MISSING;
        break;
    case NIM_NETMON_INTERNAL_ERROR:
        r.status = HA_NIM_NETMON_ERROR;
        r.error_code = answer.netmon_code;
        r.errno_val = answer.errno_val;
        break;
    default:
        r.status = HA_NIM_NETMON_ERROR;
        r.errno_val = answer.errno_val;
    }
    // The adapter is opened only if the health worker's set-up succeeded. The status is tested
    // again before periodic probing starts, after la.open has had r.
    if (r.status == HA_NIM_OPEN_OK)
        la.open(r);
    receive_thread_p->enable();

    NIM_message m(command_receive_thread_ptr->get_nim_comm_ptr(), NIM_MSG_MAXIMUM, nullptr);
    m.pack_open_response_IPv4(nim_version, r, sockaddr_in{});
    nim_send_and_log(m, 2, "Response successfully sent.\n", "Error when sending: stat %d\n");
    if (r.status == HA_NIM_OPEN_OK) {
        // The old answer is dropped before probing starts, so a later reader cannot take the
        // set-up's result for a fresh one.
        netmon_thread_ptr->reset_last_answer();
        netmon_thread_ptr->activate();
    }
    nim_stat_zero(nim_statistics.missed_hbs_current);
    nim_stat_zero(nim_statistics.missed_hbs_total);
}

void nim_handlers_ipv4::stop_monitoring(remote_adapter &r)
{
    // Read before the base method ends the watch, since afterwards the flag no longer tells
    // whether one was running.
    const bool was = r.is_monitored != 0;
    nim_handlers_base::stop_monitoring(r);
    local_adapter_p->close_raw();
    netmon_thread_ptr->reset_last_answer();
    // Periodic probing belongs to an open adapter; a STOP MONITOR without a watch
    // leaves it as it runs.
    if (was && local_adapter_p->is_opened_fct() && !local_adapter_p->is_closing_fct())
        netmon_thread_ptr->activate();
}
