// The intervals and retry limits of every network and of the daemon. A network's
// intervals are fixed multiples of its heartbeat send interval H, so that a slower
// network is judged on the same number of missed heartbeats; the daemon-wide ones follow
// the fastest and the slowest network.
#include <tpsv_globals.h>
#include <tpsv_print.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

// Turns new_ts_tunables into the interval lengths and retry limits kept in each am_group entry and
// in the daemon's globals. per_offset_tunables handles one network, taking the adjust functions
// for a configured value and the init functions otherwise. adjust_daemonwide_time_intervals then
// reads what was stored per network, so the networks have to be done before it. Only interval
// lengths change here; the start times of running timers are left alone.
ts_tunables new_ts_tunables = {-1, -1, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                               {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                               -1, -1, 0, 0, -1};
// Elements left out of an initialiser list become 0, which per_offset_tunables would take as
// configured, so the arrays above need a -1 for every offset.
ts_tunables current_ts_tunables = new_ts_tunables;

int FIBRILLATE = 8;
long Tunstable_interval_global = TPSV_TIMER_OFF;
// The starting receive interval of 2 s times the default FIBRILLATE of 8.
int slowest_adapter_death_interval_sec = 16;

timeval Tzero_interval = {0, 0};
timeval Tcss_grace_interval = {120, 0};
timeval Tping_interval = {10, 0};
timeval Tnetmon_interval = {4, 0};
timeval Tgrace_period_interval = {0, 0};
timeval Tnode_grace_period_interval = {0, 0};
timeval Tdefault_interval = {5, 0};
timeval Tsimdeath_interval = {8 * 8 + 15, 0};
timeval Tunstable_quarantine_interval = {120, 0};
timeval TreadSecAgain_interval = {120, 0};
timeval Tcompute_resources_interval = {60, 0};

namespace {

timeval secs(long s)
{
    return {static_cast<time_t>(s), 0};
}

// The network's adapters in all: its other adapters and this one.
long adapters_of(const server_state &s)
{
    // last_node counts from 0, so last_node + 1 others and this one: a last_node of 2 gives 4
    // adapters.
    return s.all_nodes.last_node + 2;
}

// A daemon-wide interval overrides the computed one whatever h is. Otherwise each full 64 adapters
// add 3 s (integer division): h = 1 with 130 adapters gives 10 + 3 * 2 = 16 s, with 63 adapters 10
// s.
timeval unstable_interval(const server_state &s, long h)
{
    if (Tunstable_interval_global != TPSV_TIMER_OFF)
        return secs(Tunstable_interval_global);
    return secs(10 * h + 3 * (adapters_of(s) / 64));
}

} // namespace

// Sets the send interval too, whereas the adjust function reads it. The values match that
// function's for H = 1, except Tdefault_interval (5 s, not 10) and TifUnstableSetNCT_interval,
// which stays 40 s whatever the unstable interval is.
void init_per_offset_time_intervals(int offset)
{
    server_state &s = am_group[offset];
    s.Thbeat_send_interval = secs(1);
    s.Thbeat_rcv_interval = secs(2);
    s.Tunstable_interval = unstable_interval(s, 1);
    s.TifUnstableSetNCT_interval = secs(40);
    s.Tjoin_interval = secs(10);
    s.Tjoin_batch_interval = secs(2);
    s.Tptcack_interval = secs(2);
    s.Tcommitack_interval = secs(2);
    s.Tcommitbroadcastack_interval = secs(2);
    s.Tcommit_interval = secs(5);
    s.Tproclaim_interval = s.Tproclaim_interval_saved = secs(5);
    s.Tnodeconnectivity_interval = secs(10);
    s.Tgroupconnectivity_interval = secs(20);
    s.Tadapterconfiguration_interval = secs(30);
    s.TnonIPconnected_interval = secs(5);
    s.Tdefault_interval = secs(5);
}

// The caller stores Thbeat_send_interval first; everything below is derived from it.
void adjust_per_offset_time_intervals(int offset)
{
    server_state &s = am_group[offset];
    const long h = s.Thbeat_send_interval.tv_sec;
    s.Thbeat_rcv_interval = secs(2 * h);
    s.Tunstable_interval = unstable_interval(s, h);
    const long u = s.Tunstable_interval.tv_sec;
    // The two branches meet at u = 10 (40 s); above that the growth halves from 4 to 2 s per
    // second, so u = 16 gives 52 s.
    s.TifUnstableSetNCT_interval = secs(u <= 10 ? 4 * u : 40 + 2 * (u - 10));
    s.Tjoin_interval = secs(10 * h);
    s.Tjoin_batch_interval = secs(2 * h);
    s.Tptcack_interval = secs(2 * h);
    s.Tcommitack_interval = secs(2 * h);
    s.Tcommitbroadcastack_interval = secs(2 * h);
    s.Tcommit_interval = secs(5 * h);
    // Computed in microseconds, so a fractional send interval counts here, while the other
    // multiples use whole seconds.
    s.Tproclaim_interval = time_from_us(5 * time_us(s.Thbeat_send_interval));
    s.Tproclaim_interval_saved = s.Tproclaim_interval;
    s.Tnodeconnectivity_interval = secs(10 * h);
    s.Tgroupconnectivity_interval = secs(20 * h);
    s.Tadapterconfiguration_interval = secs(30 * h);
    s.TnonIPconnected_interval = secs(5 * h);
    s.Tdefault_interval = secs(10 * h);
}

void init_per_offset_retry_limits(int offset)
{
    am_group[offset].FIBRILLATE = FIBRILLATE;
    adjust_per_offset_retry_limits(offset);
}

// A FIBRILLATE of 8 gives 7 retries for all three limits. Call it again whenever the network's
// FIBRILLATE changes.
void adjust_per_offset_retry_limits(int offset)
{
    server_state &s = am_group[offset];
    s.MAX_PTC_RETRY = s.FIBRILLATE - 1;
    s.MAX_COMMIT_RETRY = s.MAX_PTC_RETRY;
    s.MAX_ACK_RETRY = s.MAX_PTC_RETRY;
}

void per_offset_tunables(int, int offset)
{
    server_state &s = am_group[offset];
    const ts_tunables &t = new_ts_tunables;
    // The network's own value wins over the one for all networks; -1 in both means neither is
    // configured.
    const int sensitivity = t.per_offset_sensitivity[offset] != -1 ? t.per_offset_sensitivity[offset] : t.sensitivity;
    if (sensitivity != -1) {
        s.FIBRILLATE = sensitivity;
        adjust_per_offset_retry_limits(offset);
    } else {
        // Returns to the daemon's FIBRILLATE, so a sensitivity applied earlier does not linger
        // once it is no longer configured.
        init_per_offset_retry_limits(offset);
    }
    const int frequency = t.per_offset_frequency[offset] != -1 ? t.per_offset_frequency[offset] : t.frequency;
    if (frequency != -1) {
        s.Thbeat_send_interval = secs(frequency);
        adjust_per_offset_time_intervals(offset);
    } else {
        init_per_offset_time_intervals(offset);
    }
    print_per_offset_tunables(offset);
}

// Reads FIBRILLATE for the simulated death and slowest death intervals, so it has to run after
// that value is settled.
void init_daemonwide_time_intervals()
{
    Tzero_interval = secs(0);
    Tcss_grace_interval = secs(120);
    Tping_interval = secs(10);
    Tnetmon_interval = secs(4);
    Tgrace_period_interval = secs(0);
    Tnode_grace_period_interval = secs(0);
    Tdefault_interval = secs(5);
    Tnodereachability_interval = secs(1);
    Trefresh_quiesce_interval = secs(20);
    Trefresh_propagate_interval = secs(5);
    Tsimdeath_interval = secs(8L * FIBRILLATE + 15);
    Tnode_unstable_interval = secs(10);
    Tdefault_node_unstable_interval = secs(5 * Tnode_unstable_interval.tv_sec);
    Tunstable_quarantine_interval = secs(120);
    TreadSecAgain_interval = secs(120);
    Tcompute_resources_interval = secs(60);
    slowest_adapter_death_interval_sec = 2 * FIBRILLATE;
}

void adjust_daemonwide_time_intervals()
{
    bool any = false;
    long min_h = 0, max_h = 0, min_proclaim = 0, max_u = 0;
    // Starts from the daemon's own figure, which is therefore a floor: faster networks cannot
    // bring the result below 2 * FIBRILLATE.
    unsigned long slowest = 2u * static_cast<unsigned>(FIBRILLATE);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (new_netname[o][0] == '\0')
            continue;
        const server_state &s = am_group[o];
        const long h = s.Thbeat_send_interval.tv_sec;
        const long p = s.Tproclaim_interval.tv_sec;
        const long u = s.Tunstable_interval.tv_sec;
        // The first named network seeds the extremes; the initial zeros would otherwise win every
        // minimum.
        if (!any) {
            min_h = max_h = h;
            min_proclaim = p;
            max_u = u;
            any = true;
        } else {
            min_h = h < min_h ? h : min_h;
            max_h = h > max_h ? h : max_h;
            min_proclaim = p < min_proclaim ? p : min_proclaim;
            max_u = u > max_u ? u : max_u;
        }
        // Receive interval times tolerated count: H = 3 and a FIBRILLATE of 5 give 6 * 5 = 30 s.
        const unsigned long death = static_cast<unsigned long>(s.Thbeat_rcv_interval.tv_sec) *
                                    static_cast<unsigned long>(static_cast<unsigned>(s.FIBRILLATE));
        slowest = death > slowest ? death : slowest;
    }
    // Only the seconds: a configured sub-second part stays as it was.
    Tnodereachability_interval.tv_sec = any ? min_h : 1;
    Trefresh_quiesce_interval.tv_sec = any && max_h > 0 ? 20 * max_h : 20;
    Trefresh_propagate_interval.tv_sec = any ? min_proclaim : 5;
    // With no named network, or only zero unstable intervals, both values keep what they had.
    if (max_u > 0) {
        Tnode_unstable_interval.tv_sec = max_u;
        Tdefault_node_unstable_interval.tv_sec = 5 * max_u;
    }
    slowest_adapter_death_interval_sec = static_cast<int>(slowest);
}

void simulate_death_period(timeval *out)
{
    long best = 0;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const server_state &s = am_group[o];
        if (!s.in_use)
            continue;
        const long h = s.Thbeat_send_interval.tv_sec;
        // H = 2 and a FIBRILLATE of 8 give 2 * 79 = 158 s. H counts in whole seconds, so a network
        // below one second contributes 0 and cannot set the maximum.
        const long v = h * (8L * s.FIBRILLATE + 15);
        best = v > best ? v : best;
    }
    *out = secs(best > 0 ? best : 8L * FIBRILLATE + 15);
}
