// The periodic housekeeping, every 120 seconds: utilisation sample, default log rotation,
// segment check and handle clean-up. Outside a peer domain a timed action runs it; in
// one, group services' responsiveness check does.
#include "resmond_counters.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_sched.h"
#include "resmond_start.h"
#include "resmond_trace.h"

namespace {
constexpr double kInterval = 120;
constexpr uint32_t kAllClasses = 8191;
} // namespace

void rsm_housekeeping()
{
    daemon_cntrs[CNT_GS_RESP_CB] += 1;
    get_utilization_stats();
    log_flush_repeats();
    log_test_default();
    RSM_CALL(rm, shm_chk_shm_segs);
    RSM_CALL(routing, cmdu_garbage_collect_rh, kAllClasses);
}

void sa_responsiveness_cb(uintptr_t, uintptr_t)
{
    if (rsm_trc(TRC_GSI, 2))
        tr_record_id_1(RSM_TRACE_COMPONENT, 10);
    rsm_housekeeping();
    sched_action(sa_responsiveness_cb, 0, kInterval);
}
