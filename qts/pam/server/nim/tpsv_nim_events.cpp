// The daemon's reactions to what its modules report, the timed actions that keep the
// controllers going, and the operations on every controller at once. A packet from
// another daemon goes to the daemon's input (dispatch/tpsv_module_input.cpp), what the
// protocol must do about an adapter to the layers above, both through the listener's
// slots. All of this runs on the main thread.
#include <tpsv_nim_control.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <cu_clock.h>
#include <tpsv_config_records.h>
#include <tpsv_errlog.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_security.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_timers.h>
#include <tpsv_mem.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_state.h>
#include <tpsv_timer.h>
#include <zt_safefile.h>

#include "tpsv_nim_internal.h"

namespace {

// The controller whose module's report is being handled, or null. While it is set,
// destroy_nim_control does not delete that controller but sets the flag below, and
// nim_handling_end does the deletion once the handler no longer uses the object.
NIM_control *handling = nullptr;
bool destroy_after_handling = false;

// The text lives in one static buffer that the next call overwrites, so two addresses cannot be
// formatted for the same message.
const char *dotted(uint32_t address)
{
    static char text[INET_ADDRSTRLEN];
    in_addr a{address};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The range is tested first, so am_group is never asked about an index outside it. Offsets looked
// up from an address pass through here before they index am_group or adapter_enabled.
bool valid_offset(int net) { return net >= 0 && net < TPSV_MAX_OFFSETS && am_group.is_entry_allocated(net); }

// v2 goes into the error log entry and shown_v2 into the printed message. open_response passes 0
// for the latter, while the open timeout passes the same code for both.
void record_open_error(NIM_control *c, const char *why, const char *what, int v1, int v2, int shown_v2)
{
    fc_eid_t eid;
    ErrText<20> ifn(c->interface_name);
    ErrText<10> d1(why);
    ErrText<30> d2(what);
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NIM_OPEN_ERROR_ER, FFDC_ERROR, &eid, nullptr, 5, 20, ifn.b, 10,
                 d1.b, 30, d2.b, 4, &v1, 4, &v2);
    print_error("open_response", 276, progname, CurAdap, c->interface_name, why, what, v1, shown_v2);
}

void record_netmon_error(NIM_control *c, int err, int code, const char *fct)
{
    fc_eid_t eid;
    ErrText<50> f(fct);
    ErrText<20> ifn(c->interface_name);
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NIM_NETMON_ERROR_ER, FFDC_ERROR, &eid, nullptr, 4, 4, &err, 4,
                 &code, 50, f.b, 20, ifn.b);
    print_error("adapter_status", 272, progname, CurAdap, err, code, fct, c->interface_name,
                static_cast<const char *>(eid));
}

void record_misconfig(NIM_control *c, int net, uint32_t address)
{
    fc_eid_t eid;
    ErrText<10> ifn(c->interface_name);
    ErrText<15> a(dotted(address));
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_MISCFG_EM, FFDC_ERROR, &eid, nullptr, 3, 10, ifn.b, 4, &net, 15,
                 a.b);
    print_error("adapter_status", 2, progname, CurAdap);
}

void record_loc_down(NIM_control *c, int net, uint32_t address)
{
    fc_eid_t eid;
    ErrText<10> ifn(c->interface_name);
    ErrText<15> a(dotted(address));
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_LOC_DOWN_ST, FFDC_STATE, &eid, nullptr, 3, 10, ifn.b, 4, &net, 15,
                 a.b);
}

// The delay of the delayed disabling: the receive interval times the sensitivity.
timeval disable_delay(const server_state &s)
{
    // With an interval of 1.5 s and a FIBRILLATE of 4, the microseconds give 2000000, of which two
    // whole seconds are carried over: 1 * 4 + 2 = 6 s and 0 us. The carry keeps tv_usec below one
    // million, as a timeval requires.
    const long f = s.FIBRILLATE;
    long usec = static_cast<long>(s.Thbeat_rcv_interval.tv_usec) * f;
    timeval d;
    d.tv_sec = static_cast<time_t>(s.Thbeat_rcv_interval.tv_sec * f + usec / 1000000);
    d.tv_usec = static_cast<suseconds_t>(usec % 1000000);
    return d;
}

// Timer actions receive a bare void pointer. Each one that works on a controller calls this first
// and returns without acting when it fails; null is tested before the magic is read through the
// pointer.
bool valid_controller(void *arg)
{
    return arg != nullptr && static_cast<NIM_control *>(arg)->magic == NIM_CONTROL_MAGIC;
}

// Restarts heartbeating to the downstream neighbour at once on the controller's network.
void restart_heartbeat(int net)
{
    // sendHeartbeat takes no network argument, so CurAdap is switched to this network around the
    // calls and put back afterwards for the code that called us.
    const int saved = CurAdap;
    CurAdap = net;
    nim_listener &up = tpsv_nim_listener();
    if (up.disableHeartbeatInfo != nullptr)
        up.disableHeartbeatInfo(net);
    // The downstream send time has to be cleared before sendHeartbeat is called; in the other
    // order the call would still find the old time.
    am_group[net].Thbeat_send[EDownStream].tv_sec = 0;
    if (up.sendHeartbeat != nullptr)
        up.sendHeartbeat();
    CurAdap = saved;
}

// When the next "are you alive" goes to the module. Its answer carries the module's
// counters, which the status report shows: while the module has counted no packet yet
// (it has just opened, or its heartbeats have not begun) it is asked again within a
// second, so that the report shows the traffic once there is some, not up to a whole
// period later; from then on at the period.
timeval next_alive_check(const NIM_control *c)
{
    const nim_statistics_t &s = c->statistics;
    const bool counted = s.packets_sent != 0 || s.packets_rcvd != 0 || s.icmp_packets_sent != 0 ||
                         s.icmp_packets_rcvd != 0;
    const timeval soon = {1, 0};
    // With all four counters at zero, a period of 20 s gives 1 s, but a period of 0.5 s stays 0.5
    // s, so the early question never comes later than the regular one.
    return counted || c->are_you_alive_period.tv_sec < soon.tv_sec ? c->are_you_alive_period : soon;
}

// Says whether heartbeating or monitoring may be resumed on a controller. valid_offset stands
// before the two array accesses because the tests stop at the first that fails. The placeholder
// controller never qualifies.
bool open_with_a_group(NIM_control *c)
{
    return (c->state == NIM_STATE_OPEN || c->state == NIM_STATE_HEARTBEATING) && c != NIM_control::placeholder() &&
           valid_offset(c->network_offset) && adapter_enabled[c->network_offset] &&
           am_group[c->network_offset].my_group.last_id >= 1;
}

} // namespace

// --- shared helpers --------------------------------------------------------------

nim_listener &tpsv_nim_listener()
{
    // One listener shared by the whole daemon, created on first use. A slot may be null, so the
    // code here tests each one before calling it.
    static nim_listener l;
    return l;
}

// The delay counts from the moment of this call. A caller that may want to cancel the action must
// keep the returned id; daemon_timer_p must already be set.
timer_id_t schedule_in(timer_function_t fn, void *arg, timeval delay)
{
    timeval now;
    GET_TIME_OF_DAY(now);
    return daemon_timer_p->delta_schedule(fn, arg, now, delay);
}

// Clears the caller's id as well, so cancelling twice does nothing and an id of 0 means that
// nothing is pending. Timer actions follow the same rule by zeroing their own id when they start.
void cancel_timer(timer_id_t &id)
{
    if (id != 0 && daemon_timer_p != nullptr)
        daemon_timer_p->unschedule(id);
    id = 0;
}

// Calls the listener's disable slot whether or not the adapter has a group, unlike
// disable_local_adapter. record is false where the caller has already logged the cause, as for a
// netmon error.
void local_adapter_down(NIM_control *c, int net, uint32_t address, bool record)
{
    if (record)
        record_loc_down(c, net, address);
    const int saved = CurAdap;
    if (void (*disable)(short) = tpsv_nim_listener().disableAdapter)
        disable(static_cast<short>(net));
    adapter_control[net] = 1;
    CurAdap = saved;
}

void disable_local_adapter(int net)
{
    // Without a group there is no membership to take down, so the enabled flag is cleared directly
    // and the listener is not told.
    if (GSid_array_is_empty(am_group[net].my_group)) {
        adapter_enabled[net] = 0;
        return;
    }
    const int saved = CurAdap;
    if (void (*disable)(short) = tpsv_nim_listener().disableAdapter)
        disable(static_cast<short>(net));
    adapter_control[net] = 1;
    CurAdap = saved;
}

namespace {

// Renames name to to in the directory, when name is a regular file (not a link).
void rename_regular(int dir, const char *name, const char *to)
{
    struct stat st;
    // An existing file called to is replaced, so just the latest copy is kept. A failed rename is
    // ignored, since saving is a best effort.
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        (void)renameat(dir, name, dir, to);
}

} // namespace

// Keeps a core dump from the current directory under the module's name, so that the next dump does
// not overwrite it. The directory is opened once and the lookups and renames go through that
// descriptor, so they all refer to the same directory.
void save_core(const char *name)
{
    char to[300];
    snprintf(to, sizeof to, "core.%s", name);
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    struct stat st;
    // A file named plainly "core" takes precedence. When that entry exists, even as something
    // other than a regular file, no numbered dump is looked for.
    if (fstatat(dir, "core", &st, AT_SYMLINK_NOFOLLOW) == 0) {
        rename_regular(dir, "core", to);
    } else if (DIR *d = fdopendir(dup(dir))) {
        while (dirent *e = readdir(d)) {
            // Matches names such as core.1234.567. A dump already saved as core.netmon has no
            // digit after the first dot and is left alone. The first match in directory order is
            // taken, which need not be the newest.
            if (fnmatch("core.[0-9]*.[0-9]*", e->d_name, 0) == 0) {
                rename_regular(dir, e->d_name, to);
                break;
            }
        }
        // Closes the duplicated descriptor that the directory stream took over; dir itself stays
        // open for the close below.
        closedir(d);
    }
    ::close(dir);
}

// Renames the module's log to name.saved in the log directory, replacing the previous saved one.
// HB_LOGDIR names the directory; unset or empty means the current one.
void save_module_log(const char *name)
{
    const char *logdir = getenv("HB_LOGDIR");
    if (logdir == nullptr || logdir[0] == '\0')
        logdir = ".";
    // A name with a slash could lead out of the log directory, so it is refused, as is an empty
    // one.
    if (name[0] == '\0' || strchr(name, '/') != nullptr)
        return;
    const int dir = zt::open_no_symlinks(logdir, O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return;
    char to[300];
    snprintf(to, sizeof to, "%s.saved", name);
    rename_regular(dir, name, to);
    ::close(dir);
}

// Must be paired with nim_handling_end around the handling of a report. There is one pointer and
// one flag, so such pairs cannot be nested.
void nim_handling_begin(NIM_control *c)
{
    handling = c;
    destroy_after_handling = false;
}

// Returns true when the controller was deleted here; the caller must not touch c after that.
bool nim_handling_end(NIM_control *c)
{
    handling = nullptr;
    if (destroy_after_handling) {
        destroy_after_handling = false;
        delete c;
        return true;
    }
    return false;
}

// Every destruction in this code goes through here. A handler may therefore cause its own
// controller's end and still use its members until it returns.
void destroy_nim_control(NIM_control *c)
{
    if (c == handling)
        destroy_after_handling = true;
    else
        delete c;
}

// --- handlers ----------------------------------------------------------------------

void nim_handlers_daemon::open_response(nim_msg_version_t, nim_open_response_data_t *data, nim_adap_addr_union_t *)
{
    NIM_control *c = nim_control_ptr;
    print_imsg(884, progname, CurAdap, static_cast<int>(data->status));
    // Done before the state is checked, so even an answer that is then ignored stops the timeout
    // that would shut the module down.
    cancel_timer(c->open_response_timer_id);
    if (c->state != NIM_STATE_WAIT_OPEN) {
        print_imsg(871, progname, CurAdap, "open_response", get_nim_state_str(c->state));
        return;
    }
    char fct[65];
    // Copies at most 64 characters, so the module's name field need not be terminated within that
    // length.
    snprintf(fct, sizeof fct, "%.64s", data->fct_name);
    switch (data->status) {
    case HA_NIM_OPEN_OK:
        c->state = NIM_STATE_OPEN;
        // Clearing these flags lets the next failure be logged again. While they stay set, the
        // retries every ten seconds do not fill the error log with the same cause.
        c->misconfig_error_log = 0;
        c->open_error_log = 0;
        print_imsg(873, progname, CurAdap, c->interface_name, dotted(c->current_address));
        // Starts the cycle of questions and answers: check_alive_timer_fct asks, and i_am_alive
        // schedules the next question.
        c->are_you_alive_timer_id = schedule_in(check_alive_timer_fct, c, next_alive_check(c));
        return;
    case HA_NIM_ADDRESS_MISSING:
        if (!c->misconfig_error_log) {
            record_misconfig(c, address_to_network_offset(c->current_address), c->current_address);
            c->misconfig_error_log = 1;
        }
        break;
    case HA_NIM_CANNOT_BIND_SOC:
        if (!c->bind_error_log) {
            fc_eid_t eid;
            ErrText<60> why("Function bind failed");
            int err = data->errno_val, port = HB_SOCKET;
            print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_RSOCK_ER, FFDC_ERROR, &eid, nullptr, 3, 60, why.b, 4, &err,
                         4, &port);
            print_error("open_response", 42, progname, CurAdap, static_cast<long>(c->current_address),
                        static_cast<long>(HB_SOCKET), static_cast<const char *>(eid));
            c->bind_error_log = 1;
        }
        break;
    // Device, system call and netmon failures share open_error_log with the open timeout, so just
    // the first of them is logged until an open succeeds.
    case HA_NIM_CANNOT_OPEN_DEV:
        if (!c->open_error_log) {
            record_open_error(c, "DEV-OPEN", c->device_name, data->errno_val, data->error_code, 0);
            c->open_error_log = 1;
        }
        break;
    case HA_NIM_SYSCALL_ERROR:
        if (!c->open_error_log) {
            record_open_error(c, "SYSCALL", fct, data->errno_val, data->error_code, 0);
            c->open_error_log = 1;
        }
        break;
    case HA_NIM_NETMON_ERROR:
        if (!c->open_error_log) {
            record_netmon_error(c, data->errno_val, data->error_code, fct);
            c->open_error_log = 1;
        }
        break;
    default: // HA_NIM_CANNOT_BIND_UDS and values beyond the known ones
        print_error("open_response", 275, progname, CurAdap, c->interface_name, 30);
        break;
    }
    // Every failed open ends here: the controller goes back to not connected and
    // nim_open_retry_timer_fct tries again in ten seconds.
    c->state = NIM_STATE_NOT_CONNECTED;
    c->open_retry_timer_id = schedule_in(nim_open_retry_timer_fct, c, {10, 0});
    c->is_retrying_open = 1;
}

void nim_handlers_daemon::adapter_status(nim_msg_version_t, nim_adapter_status_t *status)
{
    NIM_control *c = nim_control_ptr;
    if (c->state != NIM_STATE_OPEN && c->state != NIM_STATE_HEARTBEATING) {
        print_imsg(871, progname, CurAdap, "adapter_status", get_nim_state_str(c->state));
        return;
    }
    // The network is looked up from the address on each report, because the configuration may have
    // changed since the open.
    const int net = address_to_network_offset(c->current_address);
    print_imsg(885, progname, CurAdap, dotted(c->current_address), static_cast<int>(status->state));
    if (!valid_offset(net)) { // the address left the configuration: nothing to act on
        c->is_restarting = 0;
        return;
    }
    server_state &s = am_group[net];
    switch (status->state) {
    case HA_NIM_ADAPTER_IS_UP:
        // An adapter that recovers before its delayed disabling is due stays enabled and its group
        // is not disturbed.
        if (adapter_enabled[net] && c->pending_disable_timer_id != 0) {
            print_imsg(887, progname, CurAdap);
            cancel_timer(c->pending_disable_timer_id);
        }
        if (!adapter_enabled[net]) {
            c->misconfig_error_log = 0;
            print_imsg(691, progname, CurAdap);
            s.received_messages = 1;
            if (void (*enable)(short) = tpsv_nim_listener().enableAdapter)
                enable(static_cast<short>(net));
        }
        // Tested after the enable slot has run, so adapter_enabled is read afresh. After a reopen,
        // heartbeating and monitoring must be started again for a group that already exists; in
        // the grace period monitoring is held back.
        if (c->is_restarting && adapter_enabled[net] && s.my_group.last_id >= 1) {
            print_imsg(881, progname, CurAdap, c->interface_name);
            restart_heartbeat(net);
            if (!is_in_grace_period())
                c->start_monitor();
        }
        break;
    case HA_NIM_ADAPTER_IF_FLAG_DOWN:
    case HA_NIM_ADAPTER_IS_DOWN:
        // A repeated report for an adapter that is already disabled changes nothing.
        if (!adapter_enabled[net])
            break;
        print_imsg(status->state == HA_NIM_ADAPTER_IF_FLAG_DOWN ? 869 : 870, progname, CurAdap);
        // Without heartbeating the adapter gets a delay in which it may come back; with
        // heartbeating it is taken down at once.
        if (!c->is_heartbeating) {
            const timeval delay = disable_delay(s);
            // Repeated down reports start the delay anew and leave a single timer pending.
            cancel_timer(c->pending_disable_timer_id);
            c->pending_disable_timer_id = schedule_in(disable_adapter_timer_fct, c, delay);
            print_imsg(886, progname, CurAdap, static_cast<long>(delay.tv_sec));
        } else {
            c->state = NIM_STATE_OPEN;
            c->is_heartbeating = 0;
            record_loc_down(c, net, c->current_address);
            disable_local_adapter(net);
        }
        break;
    case HA_NIM_ADAPTER_IS_MISCONFIGURED:
        if (!c->misconfig_error_log) {
            record_misconfig(c, net, c->current_address);
            c->misconfig_error_log = 1;
        }
        if (adapter_enabled[net]) {
            c->state = NIM_STATE_OPEN;
            c->is_heartbeating = 0;
            disable_local_adapter(net);
        }
        break;
    case HA_NIM_ADAPTER_NETMON_ERROR: {
        if (!c->netmon_error_log) {
            char fct[65];
            snprintf(fct, sizeof fct, "%.64s", status->fct_name);
            record_netmon_error(c, status->errno_val, status->error_code, fct);
            c->netmon_error_log = 1;
        }
        if (adapter_enabled[net]) {
            // As in disable_local_adapter, an adapter without a group just loses its enabled flag.
            // The error was logged above, so local_adapter_down is told not to record another
            // entry.
            if (GSid_array_is_empty(s.my_group)) {
                adapter_enabled[net] = 0;
            } else {
                c->state = NIM_STATE_OPEN;
                c->is_heartbeating = 0;
                local_adapter_down(c, net, c->current_address, false);
            }
        }
        break;
    }
    default:
        break;
    }
    // The restart mark lasts until the first status handled after the reopen, whatever that status
    // is. A report turned away for its state leaves the mark in place.
    c->is_restarting = 0;
}

void nim_handlers_daemon::remote_adapter_status(nim_msg_version_t, nim_adap_addr_union_t *,
                                                nim_adapter_status_t *status)
{
    NIM_control *c = nim_control_ptr;
    if (c->state != NIM_STATE_HEARTBEATING) {
        print_imsg(871, progname, CurAdap, "remote_adapter_status", get_nim_state_str(c->state));
        return;
    }
    const int net = address_to_network_offset(c->current_address);
    if (!valid_offset(net))
        return;
    // A module reports its monitored neighbour just when it has gone down; any other state is
    // reported as an unexpected value and not acted on.
    if (status->state != HA_NIM_ADAPTER_IS_DOWN) {
        print_error("remote_adapter_status", 275, progname, CurAdap, c->interface_name, 33);
        return;
    }
    server_state &s = am_group[net];
    const int saved = CurAdap;
    CurAdap = net;
    print_imsg(882, progname, CurAdap);
    // The second argument is 0 for the first notice and 1 for the repeats sent by
    // retry_death_in_family_fct.
    if (void (*notify)(const GSid_t &, int) = tpsv_nim_listener().notifyLeaderOfDeath)
        notify(s.my_neighbor[EUpStream], 0);
    CurAdap = saved;
    // Heartbeating and monitoring through the module stop here, while the timer below goes on
    // reporting the death.
    c->stop_hb();
    c->stop_monitor();
    // A count of 1 marks the report as under way; the retry action gives up when it finds less
    // than 1. The old timer is cancelled so that one chain of retries runs per network.
    s.death_in_family_retry_cnt = 1;
    cancel_timer(s.death_in_family_timer_id);
    // The timer carries the network number itself, not the controller, so the retries do not
    // depend on this controller still existing.
    s.death_in_family_timer_id =
        schedule_in(retry_death_in_family_fct, reinterpret_cast<void *>(static_cast<intptr_t>(net)), s.Thbeat_rcv_interval);
    c->is_monitoring = 0;
}

// The packet is handed over to the listener's slot and not freed here; without a slot nobody else
// would take it, so it is released at once.
void nim_handlers_daemon::incoming_msg(nim_msg_version_t, nim_adap_addr_union_t *addr, int length, void *packet)
{
    if (void (*take)(nim_adap_addr_union_t *, int, void *) = tpsv_nim_listener().packetArrived)
        take(addr, length, packet);
    else
        ccst_free(packet);
}

void nim_handlers_daemon::i_am_alive(nim_msg_version_t, nim_statistics_t *stats, nim_vendor_info_t *)
{
    NIM_control *c = nim_control_ptr;
    c->waiting_alive_response = 0;
    // Must be stored before the next question is scheduled, because next_alive_check decides the
    // delay from these counters.
    c->statistics = *stats;
    c->not_alive_counter = 0;
    ++c->alive_counter;
    // Earlier deaths are forgotten once alive_counter reaches 100. The test is for equality, so it
    // is met as the count passes that value and not on each later answer.
    if (c->dead_counter > 0 && c->alive_counter == 100)
        c->dead_counter = 0;
    // Replaces any pending question, so that one stays scheduled, and then drops the wait for the
    // answer that has just come.
    cancel_timer(c->are_you_alive_timer_id);
    c->are_you_alive_timer_id = schedule_in(check_alive_timer_fct, c, next_alive_check(c));
    cancel_timer(c->are_you_alive_resp_timer_id);
}

void nim_handlers_daemon::nim_error(nim_msg_version_t, nim_error_data_t *e)
{
    NIM_control *c = nim_control_ptr;
    // Starts zeroed because the id is printed at the end even for a code that makes no error log
    // entry.
    fc_eid_t eid = {};
    char text[257];
    snprintf(text, sizeof text, "%.256s", e->error_string);
    ErrText<60> detail(text);
    ErrText<20> ifn(c->interface_name);
    int level = static_cast<int>(e->error_level), v1 = e->value1, v2 = e->value2;
    switch (e->error_code) {
    case HA_NIM_ERROR_CODE_INTERNAL:
    case HA_NIM_ERROR_CODE_OTHER:
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NIM_ERROR_INTERNAL_ER, FFDC_ERROR, &eid, nullptr, 5, 4, &level,
                     60, detail.b, 4, &v1, 4, &v2, 20, ifn.b);
        break;
    case HA_NIM_ERROR_CODE_STUCK: {
        ErrText<70> thread(text);
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NIM_ERROR_STUCK_ER, FFDC_ERROR, &eid, nullptr, 3, 70,
                     thread.b, 4, &v1, 20, ifn.b);
        break;
    }
    case HA_NIM_ERROR_CODE_READ:
    case HA_NIM_ERROR_CODE_WRITE: {
        // Reading and writing share one log entry kind, told apart by this value: 1 for a read, 0
        // for a write. The traffic errors below do the same with input and output.
        int read = e->error_code == HA_NIM_ERROR_CODE_READ ? 1 : 0;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NIM_ERROR_RDWR_ER, FFDC_ERROR, &eid, nullptr, 5, 4, &read, 60,
                     detail.b, 4, &v1, 4, &v2, 20, ifn.b);
        break;
    }
    case HA_NIM_ERROR_CODE_INPUT_TRAFFIC:
    case HA_NIM_ERROR_CODE_OUTPUT_TRAFFIC: {
        int input = e->error_code == HA_NIM_ERROR_CODE_INPUT_TRAFFIC ? 1 : 0;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NIM_ERROR_TRAF_ER, FFDC_ERROR, &eid, nullptr, 5, 4, &input, 60,
                     detail.b, 4, &v1, 4, &v2, 20, ifn.b);
        break;
    }
    default:
        break;
    }
    print_error("nim_error", 278, progname, CurAdap, c->interface_name, static_cast<int>(e->error_code), text, v1, v2,
                static_cast<const char *>(eid));
}

// --- timed actions -----------------------------------------------------------------

void check_dead_nim_timer_fct(void *arg)
{
    if (!valid_controller(arg))
        return;
    auto *c = static_cast<NIM_control *>(arg);
    c->waiting_for_death_timer_id = 0; // this entry has run
    c->check_dead_nim();
    // c may be deleted by this call, so nothing may use it afterwards.
    if (c->state == NIM_STATE_DEL_OBJECT) {
        destroy_nim_control(c);
        return;
    }
    // A restart inside the check has scheduled the next one: one pending check at a time.
    if (c->state >= NIM_STATE_NOT_CONNECTED && c->state <= NIM_STATE_WAIT_DEATH && c->waiting_for_death_timer_id == 0)
        c->waiting_for_death_timer_id =
            schedule_in(check_dead_nim_timer_fct, c, {c->state == NIM_STATE_WAIT_DEATH ? 1 : 10, 0});
}

// Runs when a module's process has not been collected in time. The adapter is taken down if the
// module was open before, unless the shutdown was forced.
void wait_for_dead_nim_timer_fct(void *arg)
{
    if (!valid_controller(arg))
        return;
    auto *c = static_cast<NIM_control *>(arg);
    c->waiting_for_death_eof_timer_id = 0;
    print_error("wait_for_dead_nim_timer_fct", 277, progname, CurAdap, c->interface_name, static_cast<int>(c->pid));
    const int net = c->network_offset;
    if (!c->is_forced_shutdown && (c->old_state == NIM_STATE_OPEN || c->old_state == NIM_STATE_HEARTBEATING) &&
        adapter_enabled[net])
        local_adapter_down(c, net, am_group[net].myself.address, true);
}

// Asks the module whether it is alive and allows ten seconds for the answer. No further question
// is scheduled here; i_am_alive does that when the answer arrives.
void check_alive_timer_fct(void *arg)
{
    if (!valid_controller(arg))
        return;
    auto *c = static_cast<NIM_control *>(arg);
    c->are_you_alive_timer_id = 0;
    c->send_are_you_alive();
    c->waiting_alive_response = 1;
    c->are_you_alive_resp_timer_id = schedule_in(no_response_alive_timer_fct, c, {10, 0});
}

void no_response_alive_timer_fct(void *arg)
{
    if (!valid_controller(arg))
        return;
    auto *c = static_cast<NIM_control *>(arg);
    c->are_you_alive_resp_timer_id = 0;
    ++c->not_alive_counter;
    print_imsg(880, progname, CurAdap, c->interface_name, c->NIM_control_my_index, c->not_alive_counter);
    // Each expiry adds one, and an answer sets the count back to zero. The first comes after 10 s
    // and the twelfth after 120 s; at 12 the module is told to exit and the controller shuts it
    // down.
    if (c->not_alive_counter < 12) {
        c->are_you_alive_resp_timer_id = schedule_in(no_response_alive_timer_fct, c, {10, 0});
        return;
    }
    c->tell_nim_to_exit();
    c->shutdown(0);
}

// The module never answered the open request, which is treated as a failure of the module and not
// of the adapter: it is shut down instead of being asked again.
void no_response_open_timer_fct(void *arg)
{
    if (!valid_controller(arg))
        return;
    auto *c = static_cast<NIM_control *>(arg);
    c->open_response_timer_id = 0;
    if (!c->open_error_log) {
        record_open_error(c, "TIMEOUT", "", c->nim_comm_stat, c->nim_comm_error_code, c->nim_comm_error_code);
        c->open_error_log = 1;
    }
    c->tell_nim_to_exit();
    c->shutdown(0);
}

void nim_open_retry_timer_fct(void *arg)
{
    if (!valid_controller(arg))
        return;
    auto *c = static_cast<NIM_control *>(arg);
    // The id and the mark are cleared before the open, so that a new retry scheduled later is not
    // mistaken for this one.
    c->open_retry_timer_id = 0;
    c->is_retrying_open = 0;
    c->open(c->network_offset);
}

void disable_adapter_timer_fct(void *arg)
{
    if (!valid_controller(arg))
        return;
    auto *c = static_cast<NIM_control *>(arg);
    c->pending_disable_timer_id = 0;
    if (c->state == NIM_STATE_HEARTBEATING)
        c->state = NIM_STATE_OPEN;
    c->is_heartbeating = 0;
    // Looked up again because the address may have left the configuration, or the adapter been
    // disabled, while the delay ran. The heartbeating state is reset in either case.
    const int net = address_to_network_offset(c->current_address);
    if (!valid_offset(net) || !adapter_enabled[net])
        return;
    print_imsg(888, progname, CurAdap);
    record_loc_down(c, net, c->current_address);
    disable_local_adapter(net);
}

void retry_death_in_family_fct(void *arg)
{
    const int net = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (!valid_offset(net))
        return;
    server_state &s = am_group[net];
    s.death_in_family_timer_id = 0;
    // The retries end when the adapter has been disabled or the count has been set back below 1 in
    // the meantime.
    if (!adapter_enabled[net] || s.death_in_family_retry_cnt < 1)
        return;
    ++s.death_in_family_retry_cnt;
    const int saved = CurAdap;
    CurAdap = net;
    // With a MAX_PTC_RETRY of 3, the count starts at 1 with the first notice, and the runs at 2
    // and 3 repeat it. The next run reaches 4, gives up on the leader and dissolves the group.
    if (s.death_in_family_retry_cnt <= s.MAX_PTC_RETRY) {
        if (void (*notify)(const GSid_t &, int) = tpsv_nim_listener().notifyLeaderOfDeath)
            notify(s.my_neighbor[EUpStream], 1);
        CurAdap = saved;
        s.death_in_family_timer_id = schedule_in(retry_death_in_family_fct, arg, s.Thbeat_rcv_interval);
        return;
    }
    s.re_initialize = 1;
    print_imsg(571, progname, CurAdap);
    if (tpsv_nim_listener().broadcast != nullptr)
        tpsv_nim_listener().broadcast(s.my_id, s.my_gid, s.my_group, DISSOLVE_GROUP, nullptr, 0, s.my_gstatus);
    s.death_in_family_retry_cnt = 0;
    s.death_in_family_timer_id = 0;
    CurAdap = saved;
}

// Reschedules itself every minute even without encryption, so encryption switched on later is
// noticed. The timer id is not kept, so it must be started just once; a second start would add a
// second chain.
void nim_security_refresh_hb_timer_fct(void *)
{
    if (secIsEncrypting())
        nim_resume_heartbeating();
    schedule_in(nim_security_refresh_hb_timer_fct, nullptr, {60, 0});
}

// --- every controller --------------------------------------------------------------

namespace {

// Returns the first match in list order, or null. Unlike each_module it also offers the
// placeholder to the test.
template <class F> NIM_control *find(F match)
{
    for (NIM_control *c = NIM_control::get_first(); c != nullptr; c = NIM_control::get_next(c))
        if (match(c))
            return c;
    return nullptr;
}

template <class F> void each_module(F act)
{
    NIM_control *next;
    for (NIM_control *c = NIM_control::get_first(); c != nullptr; c = next) {
        // Read before act runs, because act may delete the controller, as the last pass of
        // shutdown_NIMs does.
        next = NIM_control::get_next(c);
        if (c != NIM_control::placeholder())
            act(c);
    }
}

bool is_open(const NIM_control *c) { return c->state == NIM_STATE_OPEN || c->state == NIM_STATE_HEARTBEATING; }

// Whether the module's process has ended; it stays to be collected by check_dead_nim.
bool module_ended(const NIM_control *c)
{
    const pid_t pid = c->get_nim_pid();
    if (pid <= 1)
        return true;
    siginfo_t info = {};
    // WNOWAIT leaves the exit status for check_dead_nim to collect. WNOHANG returns 0 and leaves
    // si_pid at 0 while the process runs, which is why info starts zeroed. A failing call, such as
    // for a process already collected, counts as ended.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

// Gives the modules up to the given time to end, and no longer than they take: a
// refresh does not wait for modules that have gone already.
void wait_for_modules_to_end(int milliseconds)
{
    constexpr int kNapMs = 10;
    // The time is counted in naps and not by a clock: 1000 ms is at most 100 rounds of 10 ms. The
    // loop ends at the first round that finds every module gone.
    for (int waited = 0; waited < milliseconds; waited += kNapMs) {
        bool all = true;
        each_module([&](NIM_control *c) { all = all && module_ended(c); });
        if (all)
            return;
        const timespec nap = {0, kNapMs * 1000000L};
        nanosleep(&nap, nullptr);
    }
}

} // namespace

// Also finds a controller whose open failed and is waiting for a retry;
// find_open_nim_control_by_address leaves those out.
NIM_control *find_nim_control_by_address(uint32_t address)
{
    return find([&](NIM_control *c) {
        return (c->state == NIM_STATE_NOT_CONNECTED || is_open(c)) && c->current_address == address;
    });
}

NIM_control *find_open_nim_control_by_address(uint32_t address)
{
    return find([&](NIM_control *c) { return is_open(c) && c->current_address == address; });
}

NIM_control *find_disc_nim_control_by_interface(const char *name)
{
    return find([&](NIM_control *c) {
        return c->state == NIM_STATE_NOT_CONNECTED && strcmp(c->interface_name, name) == 0;
    });
}

// The modules are first asked to exit and given up to one second, then shut down by force and
// given up to two more. The last pass collects the ended processes and frees their controllers, so
// that restart_NIMs can begin with new ones.
void shutdown_NIMs()
{
    each_module([](NIM_control *c) { c->tell_nim_to_exit(); });
    wait_for_modules_to_end(1000);
    each_module([](NIM_control *c) { c->shutdown(1); });
    wait_for_modules_to_end(2000);
    each_module([](NIM_control *c) {
        c->check_dead_nim();
        if (c->state == NIM_STATE_DEL_OBJECT)
            destroy_nim_control(c);
    });
}

void restart_NIMs()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group.is_entry_allocated(o) || !am_group[o].in_use || am_group[o].myself.address == UNKNOWN_IP_ADDR)
            continue;
        auto *c = new NIM_control;
        c->init(o);
        c->run();
        // The module is started in any case, but the adapter is opened just when sending and
        // receiving are enabled and no death is being simulated.
        if (!hbSimDeath && send_receive_enabled[o]) {
            c->open(o);
            // Makes the first adapter status that reports the adapter up restart heartbeating for
            // a group that survived the restart.
            c->set_restarting();
        }
    }
}

void nim_stop_monitoring()
{
    each_module([](NIM_control *c) { c->stop_monitor(); });
}

void nim_stop_heartbeating()
{
    each_module([](NIM_control *c) { c->stop_hb(); });
}

void nim_resume_monitoring()
{
    each_module([](NIM_control *c) {
        if (open_with_a_group(c))
            c->start_monitor();
    });
}

// Skips controllers without an open module or a group. The security refresh also calls this every
// minute while encryption is on.
void nim_resume_heartbeating()
{
    each_module([](NIM_control *c) {
        if (open_with_a_group(c))
            restart_heartbeat(c->network_offset);
    });
}

// Reopens the other open adapters whose network name has the same base name as net's. The adapter
// at net itself is left alone.
void nim_close_and_reopen_others_same_net(int net)
{
    char base[48], other[48];
    get_net_basename(netname[net], base);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (o == net || !am_group.is_entry_allocated(o))
            continue;
        const uint32_t a = am_group[o].myself.address;
        if (a == UNKNOWN_IP_ADDR || !send_receive_enabled[o] || strcmp(get_net_basename(netname[o], other), base) != 0)
            continue;
        if (NIM_control *c = find_open_nim_control_by_address(a)) {
            print_imsg(883, progname, CurAdap, dotted(a));
            c->close();
            // The controller is reused for the same offset, and marking it as restarting lets
            // adapter_status resume its heartbeats.
            c->open(o);
            c->set_restarting();
        }
    }
}

void dms_start_nims()
{
    each_module([](NIM_control *c) {
        if (is_open(c))
            c->dms_start();
    });
}

void dms_stop_nims()
{
    each_module([](NIM_control *c) {
        if (is_open(c))
            c->dms_stop();
    });
}

// Returns a static buffer that the next call overwrites. The names must stand in the order of the
// state values, because the state minus NIM_STATE_NO_NIM is the index; a value outside the range,
// say 99, gives NIM_STATE_UNKNOWN(99).
char *get_nim_state_str(int state)
{
    static char text[80];
    static const char *const names[] = {"NIM_STATE_NO_NIM",  "NIM_STATE_NOT_CONNECTED", "NIM_STATE_WAIT_OPEN",
                                        "NIM_STATE_OPEN",    "NIM_STATE_HEARTBEATING",  "NIM_STATE_WAIT_DEATH",
                                        "NIM_STATE_DEL_OBJECT"};
    if (state >= NIM_STATE_NO_NIM && state <= NIM_STATE_DEL_OBJECT)
        snprintf(text, sizeof text, "%s", names[state - NIM_STATE_NO_NIM]);
    else
        snprintf(text, sizeof text, "NIM_STATE_UNKNOWN(%d)", state);
    return text;
}
