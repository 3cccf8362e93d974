// Utilisation figures: user, system and elapsed clock ticks, as totals since start and
// for the interval since the previous sample; "diztimes b" freezes them so that "e"
// reports exactly the time between the two requests.
#include <stdarg.h>
#include <sys/times.h>

#include <dae.h>

#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_start.h"
#include "resmond_svc.h"

clock_t (*rsm_times)(struct tms *) = times;

namespace {

clock_t last_time;
bool sampled;


void three(uint32_t user, uint32_t system, uint32_t elapsed)
{
    const double tck = resmond_clk_tck > 0 ? static_cast<double>(resmond_clk_tck) : 100.0;
    const double seconds = elapsed / tck;
    const double u = user / tck, s = system / tck;
    auto pct = [&](double x) { return seconds > 0 ? 100.0 * x / seconds : 0.0; };
    rsm_inform_line(28, u, pct(u));
    rsm_inform_line(29, s, pct(s));
    rsm_inform_line(30, u + s, pct(u + s));
}

} // namespace

void get_utilization_stats()
{
    if (resmond_flags & RSM_UTIL_FROZEN)
        return;
    tms t;
    const clock_t now = rsm_times(&t);
    const uint32_t user = static_cast<uint32_t>(t.tms_utime - base_utime);
    const uint32_t system = static_cast<uint32_t>(t.tms_stime - base_stime);
    daemon_cntrs[CNT_TOTAL_TIME] = static_cast<uint32_t>(now - base_time);
    daemon_cntrs[CNT_INTVL_TIME] = static_cast<uint32_t>(now - (sampled ? last_time : base_time));
    daemon_cntrs[CNT_INTVL_USR] = user - (sampled ? daemon_cntrs[CNT_TOTAL_USR] : 0);
    daemon_cntrs[CNT_TOTAL_USR] = user;
    daemon_cntrs[CNT_INTVL_SYS] = system - (sampled ? daemon_cntrs[CNT_TOTAL_SYS] : 0);
    daemon_cntrs[CNT_TOTAL_SYS] = system;
    last_time = now;
    sampled = true;
}

void print_util_stats()
{
    rsm_inform_line(27);
    three(daemon_cntrs[CNT_INTVL_USR], daemon_cntrs[CNT_INTVL_SYS], daemon_cntrs[CNT_INTVL_TIME]);
    rsm_inform_line(31);
    three(daemon_cntrs[CNT_TOTAL_USR], daemon_cntrs[CNT_TOTAL_SYS], daemon_cntrs[CNT_TOTAL_TIME]);
}
