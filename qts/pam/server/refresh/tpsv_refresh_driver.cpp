// The refresh's requests, its quiet period and its end: a request reads the list and,
// when it is new, quiesces and tells the peers (whose own refresh the "any instance"
// packets start); the periodic check applies it (tpsv_refresh_apply.cpp) and, when the
// grace that follows ends, the dissolve requests go out and deaths are judged again.
#include <tpsv_assert.h>
#include <tpsv_catalog.h>
#include <tpsv_format.h>
#include <cu_clock.h>
#include <tpsv_config_records.h>
#include <tpsv_connectivity.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_log.h>
#include <tpsv_machines.h>
#include <tpsv_mem.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_nim_control.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_refresh.h>
#include <tpsv_refresh_config.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <dae.h>

GSid_array *new_my_group[TPSV_MAX_OFFSETS] = {};
GSid_array *added_slide_join_group[TPSV_MAX_OFFSETS] = {};
GSid_array *new_added_slide_join_group[TPSV_MAX_OFFSETS] = {};
GSid_array *slide_dissolve_group[TPSV_MAX_OFFSETS] = {};
GSid_array *new_slide_dissolve_group[TPSV_MAX_OFFSETS] = {};
GSid_t new_myid[TPSV_MAX_OFFSETS] = {};
GSid_t new_slide_gid[TPSV_MAX_OFFSETS] = {};

namespace {

// The time of day, kept in Tcurtime as every timer of the main thread reads it.
const timeval &now()
{
    GET_TIME_OF_DAY(Tcurtime);
    return Tcurtime;
}

} // namespace

int refresh_request()
{
    const int saved = CurAdap;
    const int r = read_machines(1);
    if (r == 0)
        setup_quiescent_state();
    else if (r != 10) {
        print_error("refresh_request", 301, progname, static_cast<long>(saved));
        const tpsv_fmt::Arg args[] = {tpsv_fmt::make_arg(progname), tpsv_fmt::make_arg(static_cast<long>(saved))};
        char text[256];
        tpsv_fmt::format(text, sizeof text, getmsg_tpsv_daemon(301), args, 2);
        dae_error_printf("%s", text);
    }
    CurAdap = saved;
    return r;
}

void refresh_handler(int)
{
    refresh_request();
}

void daemon_refresh_handler()
{
    refresh_request();
}

void setup_quiescent_state()
{
    is_in_quiesce_state = 1;
    Trefresh_quiesce = now();
    nim_stop_monitoring();
    send_refresh_propagate_msgs();
}

void send_refresh_propagate_msgs()
{
    ccst_printf("send_refresh_propagate_msgs", "Sending refresh propagation messages\n");
    const int saved = CurAdap;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group.is_entry_allocated(o) || !am_group[o].in_use || !adapter_enabled[o])
            continue;
        CurAdap = o;
        server_state &s = am_group[o];
        if (s.i_am_the_leader) {
            PROCbroadcast(GROUP_PROCLAIM, s.origLocalProcTbl, s.origNonLocalProcTbl, 1);
            s.Tproclaim = now();
            send_group_connectivity();
        } else {
            send_node_connectivity();
        }
    }
    CurAdap = saved;
    Trefresh_propagate = now();
}

void check_refresh_propagate_msgs()
{
    if (!timer_is_set(Trefresh_propagate))
        return;
    if (after_time(now(), Trefresh_propagate, Trefresh_propagate_interval))
        send_refresh_propagate_msgs();
}

int refresh_quiet_period_over()
{
    if (hbSimDeath != 0) {
        // Nothing goes out while the death runs, the propagation neither; applying the
        // list meanwhile would bring the node back on an instance its peers never heard
        // of, and a change of topology would restart modules that are then never opened
        // (the end of the death opens the modules it closed, found by their address).
        Trefresh_quiesce = now();
        return 0;
    }
    return no_quiesce_mode != 0 || after_time(now(), Trefresh_quiesce, Trefresh_quiesce_interval);
}

int refresh_quiesce_must_ignore_message(int kind)
{
    if (!is_in_quiesce_state)
        return 0;
    switch (kind) {
    case JOIN_REQUEST: case GROUP_PROCLAIM: case NODE_CONNECTIVITY: case GROUP_CONNECTIVITY: {
        char name[40];
        ccst_printf("refresh_quiesce_must_ignore_message", "Message type %s ignored\n", get_daemon_msg_type(name, kind));
        return 1;
    }
    default:
        return 0;
    }
}

void free_slide_dissolve_groups()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        // The two pointers name one array once it is filed under its new offset.
        GSid_array *a = slide_dissolve_group[o], *b = new_slide_dissolve_group[o];
        ccst_free(a);
        if (b != a) {
            bool shared = false;
            for (GSid_array *x : slide_dissolve_group)
                shared = shared || x == b;
            if (!shared)
                ccst_free(b);
        }
    }
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        slide_dissolve_group[o] = new_slide_dissolve_group[o] = nullptr;
}

void reset_refresh_grace_period()
{
    is_in_refresh_grace_period = 0;
    const int saved = CurAdap;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const GSid_array *dissolve = new_slide_dissolve_group[o];
        if (!am_group.is_entry_allocated(o) || !am_group[o].in_use || !adapter_enabled[o] || dissolve == nullptr)
            continue;
        server_state &s = am_group[o];
        if (!s.i_am_the_leader)
            continue;
        CurAdap = o;
        for (int i = 0; i <= dissolve->last_id; ++i) {
            const GSid_t &to = dissolve->id[i];
            if (id_is_in_GSid_array(s.my_group, to) || (s.committing_leader && id_is_in_GSid_array(s.my_new_group, to)))
                continue;
            GSsend(s.my_id, new_slide_gid[o], to, new_slide_gid[o], DISSOLVE_GROUP, nullptr, 0, Hb_Group_Unstable,
                   version);
        }
    }
    CurAdap = saved;
    free_slide_dissolve_groups();
    nim_resume_monitoring();
    set_node_grace_period(Trefresh_quiesce_interval);
}
