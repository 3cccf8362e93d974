// The daemon's commands in the IPv4 module: OPEN sets up the health worker and the
// adapter and answers; CLOSE quiesces every thread before the sockets go; ARE YOU ALIVE
// answers with the counters; EXIT ends the main loop; DMS only records its switch.
#include "nim_handlers_ipv4.h"

#include <string.h>
#include <unistd.h>

#include <vector>

#include <tpsv_mem.h>

#include "nim_local_adapter.h"
#include "nim_log.h"
#include "nim_netmon.h"
#include "nim_process.h"
#include "nim_threads.h"

int nim_close_quiesce_seconds = 3;

bool nim_is_command(nim_msg_type_t type) { return type >= HA_NIM_OPEN && type <= HA_NIM_DMS_STOP; }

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

namespace {

void close_adapter()
{
    local_adapter &la = *local_adapter_p;
    la.set_closing();
    is_dms_enabled = 0;
    la.get_handlers()->stop_heartbeating();
    la.get_handlers()->stop_monitoring();
    netmon_thread_ptr->deactivate();
    if (!netmon_thread_ptr->wait_until_thread_idle())
        nim_logf(1, "netmon thread seems to be stuck.\n");
    netmon_thread_ptr->close();
    receive_thread_p->disable();
    while (!send_thread_p->is_thread_idle_fct())
        usleep(100000);
    nim_logf(2, "Send thread quiesced.\n");
    while (!receive_thread_p->is_disabled_ack_fct())
        usleep(100000);
    nim_logf(2, "Receive thread quiesced.\n");
    la.close();
    nim_logf(2, "Sleeping to allow all threads to quiesce.\n");
    sleep(static_cast<unsigned>(nim_close_quiesce_seconds));
    nim_logf(2, "CLOSE command completed.\n");
}

} // namespace

void nim_handlers_ipv4::open(nim_msg_version_t, nim_adap_addr_union_t *own, int local_count,
                             nim_adap_addr_union_t *local, int remote_count, nim_adap_addr_union_t *remote,
                             nim_open_data_t *data)
{
    nim_logf(2, "Received an OPEN command\n");
    local_adapter &la = *local_adapter_p;
    if (la.is_opened_fct()) {
        // Sockets and buffers of the first open would be lost: close it as CLOSE does.
        nim_logf(1, "OPEN of an open adapter: closing it first.\n");
        close_adapter();
    }
    la.open_data = *data;
    nim_logf(2, "Minimum packet size:    %d\n", static_cast<int>(data->min_packet_size));
    nim_logf(2, "Maximum packet size:    %d\n", static_cast<int>(data->max_packet_size));
    nim_logf(2, "Number of send retries: %d\n", static_cast<int>(data->num_send_retries));
    memset(&la.addr, 0, sizeof la.addr);
    memcpy(&la.addr, own, 4u + own->addrlen);
    char text[100];
    nim_logf(2, "Local address: %s\n", nim_addr_string(text, &la.addr));

    nim_open_response_data_t r{};
    r.status = HA_NIM_OPEN_OK;
    r.bcast_flag = 1;

    const char *logdir = getenv("HB_LOGDIR");
    const char *logname = getenv("HA_NIM_LOGFILENAME");
    char diag[256];
    snprintf(diag, sizeof diag, "%s/nmDiag.%s", logdir != nullptr && logdir[0] != '\0' ? logdir : ".",
             logname != nullptr ? logname : "");
    const std::vector<uint32_t> locals = nim_collect_ipv4("other local adapters", local_count, local);
    const std::vector<uint32_t> remotes = nim_collect_ipv4("other remote adapters", remote_count, remote);
    ccst_free(local);
    ccst_free(remote);

    netmon_answer answer;
    netmon_thread_ptr->initIPv4(diag, nim_sockaddr_of(la.addr).sin_addr.s_addr, static_cast<int>(locals.size()),
                                locals.data(), static_cast<int>(remotes.size()), remotes.data(), &answer);
    switch (answer.response) {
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
    if (r.status == HA_NIM_OPEN_OK)
        la.open(r);
    receive_thread_p->enable();

    NIM_message m(command_receive_thread_ptr->get_nim_comm_ptr(), NIM_MSG_MAXIMUM, nullptr);
    m.pack_open_response_IPv4(nim_version, r, sockaddr_in{});
    nim_send_and_log(m, 2, "Response successfully sent.\n", "Error when sending: stat %d\n");
    if (r.status == HA_NIM_OPEN_OK) {
        netmon_thread_ptr->reset_last_answer();
        netmon_thread_ptr->activate();
    }
    nim_stat_zero(nim_statistics.missed_hbs_current);
    nim_stat_zero(nim_statistics.missed_hbs_total);
}

void nim_handlers_ipv4::close(nim_msg_version_t, nim_adap_addr_union_t *)
{
    nim_logf(2, "Received a CLOSE command\n");
    close_adapter();
}

void nim_handlers_ipv4::are_you_alive(nim_msg_version_t)
{
    nim_logf(4, "Received HA_NIM_ARE_YOU_ALIVE command.\n");
    NIM_message m(command_receive_thread_ptr->get_nim_comm_ptr(), NIM_MSG_MAXIMUM, nullptr);
    m.pack_i_am_alive(nim_version, nim_stat_snapshot(), nim_vendor_info);
    nim_send_and_log(m, 4, "I am alive message successfully sent.\n", "Error when sending I am alive message: stat %d\n");
}

void nim_handlers_ipv4::exit(nim_msg_version_t)
{
    nim_logf(2, "Received HA_NIM_EXIT command.\n");
    need_to_exit.store(1);
}

void nim_handlers_ipv4::dms_start(nim_msg_version_t)
{
    nim_logf(2, "Received HA_NIM_DMS_START command.\n");
    is_dms_enabled = 1;
}

void nim_handlers_ipv4::dms_stop(nim_msg_version_t)
{
    nim_logf(2, "Received HA_NIM_DMS_STOP command.\n");
    is_dms_enabled = 0;
}
