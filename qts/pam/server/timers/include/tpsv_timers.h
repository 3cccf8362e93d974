// The protocol's timers: a timer is a time value holding the moment its period began,
// with an interval beside it; it falls due when the current time is later than start +
// interval, and it is off while its seconds are TPSV_TIMER_OFF. Here: the time-value
// arithmetic, the tunables and the intervals of every network and of the daemon, the
// daemon-wide timers, the dispatch loop's wait until the next timer falls due, and the
// correction of running timers when the time of day is stepped. Main thread only.
#ifndef TPSV_TIMERS_H
#define TPSV_TIMERS_H

#include <stdint.h>
#include <sys/time.h>

#include <tpsv_timer.h>
#include <tpsv_types.h>

// ---- time values --------------------------------------------------------------------
// Times are normalised (microseconds 0 to 999999) and keep the host's 64-bit seconds.

inline bool timer_is_set(const timeval &t)
{
    return t.tv_sec != TPSV_TIMER_OFF;
}
inline void timer_off(timeval &t)
{
    t.tv_sec = TPSV_TIMER_OFF;
    t.tv_usec = 0;
}

// a is later than b + c (strictly).
bool after_time(const timeval &a, const timeval &b, const timeval &c);
// a is earlier than b (seconds first, then microseconds).
bool sooner(const timeval &a, const timeval &b);
// a + b, microseconds carried.
timeval add_time(const timeval &a, const timeval &b);
// a - b, one second borrowed when needed; {0, 0} when b is later than a.
timeval subtract_time(const timeval &a, const timeval &b);
// The same on pointers, as the protocol code calls them: a := a + b, a := a - b.
inline bool after_time(const timeval *a, const timeval *b, const timeval *c)
{
    return after_time(*a, *b, *c);
}
inline bool sooner(const timeval *a, const timeval *b)
{
    return sooner(*a, *b);
}
inline void add_time(timeval *a, const timeval *b)
{
    *a = add_time(*a, *b);
}
inline void subtract_time(timeval *a, const timeval *b)
{
    *a = subtract_time(*a, *b);
}
// Microseconds of a time value (for differences and comparisons).
inline int64_t time_us(const timeval &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}
timeval time_from_us(int64_t us);

// ---- tunables -------------------------------------------------------------------------

// The tunables of a configuration; -1 in a field: not configured.
struct ts_tunables {
    int frequency;   // heartbeat interval in whole seconds, all networks
    int sensitivity; // missed heartbeats tolerated + 1, all networks
    int per_offset_frequency[TPSV_MAX_OFFSETS];
    int per_offset_sensitivity[TPSV_MAX_OFFSETS];
    int fixed_priority;
    int log_length;
    int pinRequest;
    int enable_ipat;
    int mirva_version;
};
// The tunables being applied (filled by the machines-list reader) and those in force.
extern ts_tunables new_ts_tunables;
extern ts_tunables current_ts_tunables;

// Daemon-wide: missed heartbeats tolerated + 1 (-t; default 8), the group activation
// interval (-a; TPSV_TIMER_OFF when not given), the longest adapter death interval in
// seconds of the configured networks.
extern int FIBRILLATE;
extern long Tunstable_interval_global;
extern int slowest_adapter_death_interval_sec;

// ---- intervals ------------------------------------------------------------------------

// Daemon-wide intervals (those the logs' prologue shows are in tpsv_globals.h).
extern timeval Tzero_interval;
extern timeval Tcss_grace_interval;
extern timeval Tping_interval;
extern timeval Tnetmon_interval;
extern timeval Tgrace_period_interval;
extern timeval Tnode_grace_period_interval;
extern timeval Tdefault_interval;
extern timeval Tsimdeath_interval;
extern timeval Tunstable_quarantine_interval;
extern timeval TreadSecAgain_interval;
extern timeval Tcompute_resources_interval;

// The intervals of a network from the fixed starting values, or from its heartbeat
// send interval H (seconds): receive 2H, join 10H, ... (see the .cpp's table).
void init_per_offset_time_intervals(int offset);
void adjust_per_offset_time_intervals(int offset);
// The network's PTC, COMMIT and acknowledgement retry limits: FIBRILLATE - 1, with the
// network's FIBRILLATE set from the daemon's (init) or kept (adjust).
void init_per_offset_retry_limits(int offset);
void adjust_per_offset_retry_limits(int offset);
// Applies new_ts_tunables to one network (sensitivity, then frequency) and logs the
// result. The first argument (refresh or start-up) changes nothing.
void per_offset_tunables(int refresh, int offset);
// The daemon-wide intervals: their starting values, or those derived from the networks
// named in the configuration being applied (new_netname).
void init_daemonwide_time_intervals();
void adjust_daemonwide_time_intervals();
// The length of a simulated node death: the largest H x (8F + 15) of the networks in
// use (F the network's FIBRILLATE); 8F + 15 of the daemon's when none gives more than 0.
void simulate_death_period(timeval *out);

// ---- daemon-wide timers ---------------------------------------------------------------

extern timeval Tnode_unstable;
extern timeval Tdefault_node_unstable;
extern timeval Tgrace_period;
extern timeval Tnode_grace_period;
extern timeval Tgrace_resend;
extern timeval Tsimdeath;
extern timeval Tnodereachability;
extern timeval Tcompute_resources;
extern timeval TreadSecAgain;

// The daemon's grace period / node grace period runs (its timer is set).
bool is_in_grace_period();
bool is_in_node_grace_period();

// The daemon's queue of timed actions (capacity 10 at start-up).
extern Timer *daemon_timer_p;

// ---- waiting and clock steps ------------------------------------------------------------

// How long the dispatch loop may wait for packets before a timer falls due: from now to
// the earliest running timer of the enabled networks, of the daemon and of the timed
// actions, at most the daemon's Tdefault_interval, never less than 0.5 seconds. Checks
// the clock for steps first. Timers found overdue are reported by their messages.
timeval get_wait_interval();

// Watches the time of day against the monotonic clock. A step of a second or more moves
// every running timer (and the timed actions) by the same amount, back or forward, so
// that each still falls due one interval after it started: a step back is reported with
// message 768, a step forward with a trace line. The first call only takes the clocks.
void verify_time_of_day_change();
// Forgets the previous check: the next one only takes the clocks (for a clock that was
// replaced, as tests replace it).
void forget_time_of_day();
// Moves every running timer of the list by amount (back: subtract_time, stopping at
// {0, 0}; forward: add_time). Off timers stay off.
void adjust_timers_for_backward_time_of_day(const timeval &amount);
void adjust_timers_for_forward_time_of_day(const timeval &amount);

#endif
