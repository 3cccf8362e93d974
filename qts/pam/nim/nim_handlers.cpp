// The commands both modules execute alike. Heartbeating and watching need an open
// adapter; what a command carries is handed on (the heartbeat and every packet to the
// send thread, which frees them) or freed here.
#include "nim_handlers.h"

#include <string.h>
#include <unistd.h>

#include <netmon.h>
#include <cu_clock.h>
#include <tpsv_mem.h>

#include "nim_heartbeat.h"
#include "nim_local_adapter.h"
#include "nim_log.h"
#include "nim_netmon.h"
#include "nim_process.h"
#include "nim_threads.h"

// Carries out the daemon's commands on a few global objects: the local adapter, one heartbeat
// target, one watched remote adapter and the threads that serve them. An OPEN stores the adapter's
// data; after it, packets go to the send thread's queues and a watch runs on the main thread's
// timer. Closing undoes this in a fixed order, stopping heartbeats and the watch before waiting
// for the threads. Answers go back over the command thread's connection. The value here is how
// long close_adapter sleeps at its end.
int nim_close_quiesce_seconds = 3;

// A range check: it relies on the command values lying together between these two, so a command
// added outside them would be refused.
bool nim_is_command(nim_msg_type_t type) { return type >= HA_NIM_OPEN && type <= HA_NIM_DMS_STOP; }

namespace {

// how_often_msec as seconds and microseconds (the product taken in 32 bits).
timeval interval_of(uint32_t msec)
{
    // For example 1500 msec becomes 1500000 usec, returned as 1 second and 500000 microseconds.
    // The product fits for values up to 4294967 msec.
    const uint32_t usec = msec * 1000u;
    return {static_cast<time_t>(usec / 1000000u), static_cast<suseconds_t>(usec % 1000000u)};
}

} // namespace

// address_format is a printf format that receives the address text as its one argument, so it must
// hold a single %s.
void nim_handlers_base::take_open(const nim_adap_addr_union_t *own, const nim_open_data_t *data,
                                  const char *address_format)
{
    local_adapter &la = *local_adapter_p;
    if (la.is_opened_fct()) {
        nim_logf(1, "OPEN of an open adapter: closing it first.\n");
        // This runs the full close, waits and sleep included, so such an OPEN takes seconds.
        close_adapter();
    }
    la.open_data = *data;
    nim_logf(2, "Minimum packet size:    %d\n", static_cast<int>(data->min_packet_size));
    nim_logf(2, "Maximum packet size:    %d\n", static_cast<int>(data->max_packet_size));
    nim_logf(2, "Number of send retries: %d\n", static_cast<int>(data->num_send_retries));
    // The copy below covers just four bytes plus the address's own length. Clearing first keeps
    // the tail of a longer earlier address from remaining.
    memset(&la.addr, 0, sizeof la.addr);
    memcpy(&la.addr, own, 4u + own->addrlen);
    char text[NIM_ADDR_BYTES + 1];
    nim_logf(2, address_format, nim_addr_string(text, &la.addr));
}

// The producers of work are stopped first, then both threads are waited for, and the adapter is
// closed last, when neither thread is using it.
void nim_handlers_base::close_adapter()
{
    local_adapter &la = *local_adapter_p;
    la.set_closing();
    is_dms_enabled = 0;
    stop_heartbeating();
    stop_monitoring();
    release_health_worker();
    receive_thread_p->disable();
    // This wait and the next have no time limit: they look every 100 ms, and the close cannot
    // finish until each thread reports.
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

void nim_handlers_base::close(nim_msg_version_t, nim_adap_addr_union_t *)
{
    nim_logf(2, "Received a CLOSE command\n");
    close_adapter();
}

void nim_handlers_base::send_hb(nim_msg_version_t, nim_adap_addr_union_t *addr, int length, void *packet,
                                nim_hb_send_info_t *info)
{
    char text[100];
    nim_logf(2, "Received a START HB command. Destination: %s.\n", nim_addr_string(text, addr));
    heartbeat_target &t = *heartbeat_target_p;
    t.addr = *addr;
    t.is_heartbeating = 1;
    if (!local_adapter_p->is_opened_fct()) {
        nim_logf(1, "Received a START HB command before OPEN.\n");
        // The packet was not queued, so it still belongs to this handler and is freed here.
        ccst_free(packet);
        return;
    }
    t.how_often = interval_of(info->how_often_msec);
    nim_logf(4, "Device is open. HB at every %d usec.\n", static_cast<int>(info->how_often_msec * 1000u));
    // From here the send thread owns the packet; it must not be touched or freed afterwards.
    send_thread_p->queue_hb_packet(t.addr, packet, length, t.how_often);
    heartbeat_started();
}

void nim_handlers_base::stop_hb(nim_msg_version_t, nim_adap_addr_union_t *)
{
    nim_logf(2, "Received a STOP HB command.\n");
    // The address in the command is ignored: the one target is stopped, with the address saved by
    // send_hb.
    stop_heartbeating(*heartbeat_target_p);
}

void nim_handlers_base::stop_heartbeating(heartbeat_target &t)
{
    // With none running there is nothing to tell the send thread.
    if (!t.is_heartbeating)
        return;
    t.is_heartbeating = 0;
    send_thread_p->stop_sending_hb(t.addr);
}

void nim_handlers_base::stop_heartbeating()
{
    // Closing may call this when these objects do not exist, and then there is nothing to stop.
    if (heartbeat_target_p != nullptr && send_thread_p != nullptr)
        stop_heartbeating(*heartbeat_target_p);
}

void nim_handlers_base::send_msg(nim_msg_version_t, nim_adap_addr_union_t *addr, int length, void *packet)
{
    char text[100];
    nim_logf(2, "Received a SEND MSG command. Dst: %s.\n", nim_addr_string(text, addr));
    if (!local_adapter_p->is_opened_fct()) {
        nim_logf(1, "Received a SEND MSG command before OPEN.\n");
        ccst_free(packet);
        return;
    }
    // Ownership of the packet passes to the send thread, as with a heartbeat.
    send_thread_p->queue_non_hb_packet(*addr, packet, length);
}

void nim_handlers_base::start_monitor(nim_msg_version_t, nim_adap_addr_union_t *addr, nim_hb_monitor_info_t *info)
{
    nim_logf(2, "Received a START MONITOR command.\n");
    remote_adapter &r = *remote_adapter_p;
    r.addr = *addr;
    char text[100];
    nim_logf(2, "Address: %s How often: %d msec Sensitivity: %d\n", nim_addr_string(text, addr),
             static_cast<int>(info->how_often_msec), static_cast<int>(info->sensitivity));
    if (!local_adapter_p->is_opened_fct()) {
        nim_logf(1, "Received a START MONITOR command before OPEN.\n");
        return;
    }
    // A watch running before is replaced: its check must not run twice.
    if (r.heartbeat_timer_id != 0)
        main_thread_timer_p->unschedule(r.heartbeat_timer_id);
    // Zero means that no check is scheduled.
    r.heartbeat_timer_id = 0;
    r.monitor = *info;
    // Counts from an earlier watch must not be charged to the new one.
    r.missed_hbs = r.got_hb = r.got_ping = r.is_grace_period_on = 0;
    r.echo_first_seq = r.echo_last_seq = 0;
    r.is_monitored = 1;
    nim_stat_zero(nim_statistics.missed_hbs_current);
    r.how_often = interval_of(info->how_often_msec);
    nim_watch_heartbeats(r);
    // Comes after how_often and the counters are set, so the check starts from the new watch's
    // values.
    schedule_heartbeat_check(r);
    netmon_thread_ptr->deactivate();
}

void nim_handlers_base::stop_monitor(nim_msg_version_t, nim_adap_addr_union_t *)
{
    nim_logf(2, "Received a STOP MONITOR command.\n");
    nim_stat_zero(nim_statistics.missed_hbs_current);
    stop_monitoring(*remote_adapter_p);
}

// Shared by STOP MONITOR and closing. Repeating it is harmless, because the timer id is zero after
// the first call and nothing is unscheduled twice.
void nim_handlers_base::stop_monitoring(remote_adapter &r)
{
    r.is_monitored = 0;
    nim_watched_source.store(0);
    r.missed_hbs = 0;
    r.got_hb = 0;
    r.echo_first_seq = r.echo_last_seq = 0;
    if (r.heartbeat_timer_id != 0 && main_thread_timer_p != nullptr)
        main_thread_timer_p->unschedule(r.heartbeat_timer_id);
    r.heartbeat_timer_id = 0;
}

void nim_handlers_base::stop_monitoring()
{
    if (remote_adapter_p != nullptr)
        stop_monitoring(*remote_adapter_p);
}

void nim_handlers_base::send_remote_adapter_dead_notification(const remote_adapter &r)
{
    nim_adapter_status_t st{};
    st.state = HA_NIM_ADAPTER_IS_DOWN;
    // No handler set is passed: this message is packed and sent, not decoded.
    NIM_message m(command_receive_thread_ptr->get_nim_comm_ptr(), NIM_MSG_MAXIMUM, nullptr);
    m.pack_remote_adapter_status(nim_version, r.addr, st);
    nim_send_and_log(m, 2, "Remote adapter status successfully sent.\n",
                     "Error when sending remote adapter status: stat %d\n");
}

void nim_handlers_base::are_you_alive(nim_msg_version_t)
{
    nim_logf(4, "Received HA_NIM_ARE_YOU_ALIVE command.\n");
    NIM_message m(command_receive_thread_ptr->get_nim_comm_ptr(), NIM_MSG_MAXIMUM, nullptr);
    m.pack_i_am_alive(nim_version, nim_stat_snapshot(), nim_vendor_info);
    nim_send_and_log(m, 4, "I am alive message successfully sent.\n", "Error when sending I am alive message: stat %d\n");
}

void nim_handlers_base::exit(nim_msg_version_t)
{
    nim_logf(2, "Received HA_NIM_EXIT command.\n");
    // Raises a flag and returns; nothing is closed or freed in this handler.
    need_to_exit.store(1);
}

void nim_handlers_base::dms_start(nim_msg_version_t)
{
    nim_logf(2, "Received HA_NIM_DMS_START command.\n");
    // close_adapter clears this again, so the setting does not outlast a CLOSE or a repeated OPEN.
    is_dms_enabled = 1;
}

void nim_handlers_base::dms_stop(nim_msg_version_t)
{
    nim_logf(2, "Received HA_NIM_DMS_STOP command.\n");
    is_dms_enabled = 0;
}
