// The daemon's commands of the serial module. A line has no health worker: OPEN answers
// from the tty's own set-up, and the line reports itself up and down from its traffic.
#include "nim_handlers_rs232.h"

#include <string.h>
#include <unistd.h>

#include <tpsv_mem.h>

#include "nim_local_adapter.h"
#include "nim_log.h"
#include "nim_process.h"
#include "nim_threads.h"

void nim_handlers_rs232::open(nim_msg_version_t, nim_adap_addr_union_t *own, int, nim_adap_addr_union_t *local, int,
                              nim_adap_addr_union_t *remote, nim_open_data_t *data)
{
    nim_logf(2, "Received an OPEN command\n");
    ccst_free(local);
    ccst_free(remote);
    take_open(own, data, "Local address: (device) %s\n");
    local_adapter &la = *local_adapter_p;

    nim_open_response_data_t r{};
    r.status = HA_NIM_OPEN_OK;
    if (la.addr.addrtype != NIM_ADDRTYPE_NONIP || la.addr.addr[0] != '/') {
        // A line is named by its device's path: anything else is no line.
        r.status = HA_NIM_CANNOT_OPEN_DEV;
    } else {
        la.open(r);
    }
    receive_thread_p->enable();
    NIM_message m(command_receive_thread_ptr->get_nim_comm_ptr(), NIM_MSG_MAXIMUM, nullptr);
    m.pack_open_response_nonIP(nim_version, r);
    nim_send_and_log(m, 2, "Response successfully sent.\n", "Error when sending: stat %d\n");
    nim_stat_zero(nim_statistics.missed_hbs_current);
    nim_stat_zero(nim_statistics.missed_hbs_total);
}

void nim_handlers_rs232::heartbeat_started() { local_adapter_p->sched_brate_change(); }
