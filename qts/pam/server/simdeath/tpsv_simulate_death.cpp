// Simulated node death: adapters disabled and modules closed for a period, then opened
// again; what starts it, what delays it and what ends it.
#include <tpsv_adapter_control.h>
#include <tpsv_simdeath.h>

#include <tpsv_client.h>
#include <cu_clock.h>
#include <tpsv_heartbeat_info.h>
#include <tpsv_nim_control.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_membership.h>
#include <tpsv_refresh.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

int important_client_died = 0;

namespace {

bool any_enabled_network_committing()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (adapter_enabled[o] && (am_group[o].committing_client || am_group[o].committing_leader))
            return true;
    return false;
}

} // namespace

void execute_simulate_death(const timeval *period, int delayed)
{
    nodeMembershipStatus = Hb_Group_Unstable;
    if (delayed == 0 && period != nullptr)
        Tsimdeath_interval = *period;
    if (is_in_quiescent_state() || is_in_grace_period() || is_in_node_grace_period() ||
        any_enabled_network_committing()) {
        delaySimDeath = 1;
        return;
    }
    disable_heartbeat_info();
    print_imsg(732, progname, CurAdap, static_cast<long>(Tsimdeath_interval.tv_sec));
    if (hbSimDeath == 0) {
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            server_state &s = am_group[o];
            if (adapter_enabled[o]) {
                s.was_up_before_simulate_death = 1;
                const int saved = CurAdap;
                handle_disable_adapter(static_cast<short>(o));
                CurAdap = saved;
                adapter_control[o] = 1; // taken up again when the death ends
            } else if (s.in_use) {
                s.was_up_before_simulate_death = 0;
            }
            if (s.in_use && s.myself.address != UNKNOWN_IP_ADDR)
                nim_close_open(s.myself.address);
        }
    }
    hbSimDeath = 1;
    GET_TIME_OF_DAY(Tsimdeath);
    timer_off(Tnode_unstable);
    timer_off(Tdefault_node_unstable);
}

void execute_simulate_death()
{
    timeval period;
    simulate_death_period(&period);
    execute_simulate_death(&period, 0);
}

void execute_delayed_simulate_death()
{
    execute_simulate_death(nullptr, 1);
}

void stop_simulate_death()
{
    timer_off(Tsimdeath);
    hbSimDeath = 0;
    timer_off(Tnode_unstable);
    GET_TIME_OF_DAY(Tdefault_node_unstable);
    print_imsg(733, progname, CurAdap);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const server_state &s = am_group[o];
        if (s.in_use && s.myself.address != UNKNOWN_IP_ADDR && adapter_control[o] && send_receive_enabled[o])
            nim_open_by_address(s.myself.address, o);
    }
}

void handle_simulate_death(mon_client_entry *client, int seconds)
{
    if (seconds < -1)
        return;
    client->important_client = Hb_True;
    if (delaySimDeath != 0)
        return;
    bool stop = seconds == -1;
    bool newgroup = false;
    timeval period = {0, 0};
    if (seconds >= 0) {
        simulate_death_period(&period);
        if (sooner(period, {seconds, 0})) {
            // Away longer than a death takes to be seen: the others have seen it already.
            stop = true;
            newgroup = true;
        }
    }
    const timeval rest = subtract_time(period, {seconds, 0});
    if (timer_is_set(Tsimdeath)) {
        if (stop)
            stop_simulate_death();
        else
            execute_simulate_death(&rest, 0);
        return;
    }
    if (!stop)
        execute_simulate_death(&rest, 0);
    else if (newgroup && nodeMembershipStatus == Hb_Group_Stable)
        send_node_mon_messages(Hb_New_Group, last_reachable_nodes, nullptr);
}
