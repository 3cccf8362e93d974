// The long status of "svcls -l": the controller's own entry first (status lines), then
// the daemon's report as informational lines, which are wide enough for its tables:
// trace levels, database version, start time and age, modes, connections, resource
// managers, counters, utilisation and data size.
#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <dae.h>

#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_svc.h"
#include "resmond_trace.h"

namespace {


// The catalog text is passed as an argument to %s, so a percent sign in it is printed as it
// stands.
void heading(int message)
{
    dae_inform_printf("\n%s\n", cat_get_format(message));
}

// The argument selects the domain: modes() passes 0 for the peer domain, 1 for the management
// domain and 2 for a managed node. Without a handler the count is 0.
int node_count(int domain)
{
    return resmond_handlers.domain.node_count != nullptr ? resmond_handlers.domain.node_count(domain) : 0;
}

void trace_flags()
{
    rsm_inform_line(1);
    char row[128];
    int fill = 0;
    for (int i = 0; i < num_trace_levels; ++i) {
        const auto &c = trace_categories[i];
        fill += snprintf(row + fill, sizeof row - static_cast<size_t>(fill), "%12s = %-3d", c.category_name,
                         trace_levels[c.category_id]);
        // A row goes out after every fourth category and after the last one, so a short final row
        // is not lost: six categories give rows of four and two. Resetting fill lets the next row
        // overwrite the buffer.
        if (i % 4 == 3 || i == num_trace_levels - 1) {
            dae_inform_printf("%s\n", row);
            fill = 0;
        }
    }
}

void times()
{
    char format[256], when[256];
    // Message 5 is itself a strftime pattern, so the catalog decides how the start time is laid
    // out.
    cat_get_infomsg(format, sizeof format, 5);
    strftime(when, sizeof when, format, &Dst);
    dae_inform_printf("%s\n", when);
    timeval now;
    gettimeofday(&now, nullptr);
    long up = now.tv_sec - Daemon_start_time.tv_sec;
    // The wall clock may have been set back since the start; the age is then shown as zero rather
    // than negative.
    if (up < 0)
        up = 0;
    // Days, hours, minutes and seconds: an age of 93784 seconds gives 1, 2, 3 and 4.
    rsm_inform_line(6, static_cast<int>(up / 86400), static_cast<int>(up / 3600 % 24), static_cast<int>(up / 60 % 60),
         static_cast<int>(up % 60));
}

void modes()
{
    // The mode flags are tested independently of each other, so a node with several roles gets the
    // lines of each.
    if (resmond_flags & RSM_PEER_DOMAIN) {
        rsm_inform_line(resmond_flags & RSM_GS_CONNECTED ? 166 : 167);
        rsm_inform_line(resmond_flags & RSM_PEER_MEMBER ? 168 : 169);
        rsm_inform_line(170, node_count(0));
    }
    if (resmond_flags & RSM_MGMT_DOMAIN) {
        rsm_inform_line(171);
        const bool numbered = resmond_flags & RSM_DM_NODE_KNOWN;
        if (numbered)
            rsm_inform_line(172);
        // Once RSM_DM_NODE_KNOWN is set, one is added to the handler's count: 4 is reported as 5.
        rsm_inform_line(173, node_count(1) + (numbered ? 1 : 0));
    }
    if (resmond_flags & RSM_MANAGED_NODE) {
        rsm_inform_line(174);
        rsm_inform_line(175, node_count(2));
    }
    rsm_inform_line(resmond_flags & RSM_COMM_ENABLED ? 176 : 177);
}

void connections()
{
    heading(15);
    dae_inform_printf("%s\n", cat_get_format(16));
    RSM_CALL(client, status_connections, 0);
    const int remote =
        resmond_handlers.client.remote_connections != nullptr ? resmond_handlers.client.remote_connections() : 0;
    // The section appears with an empty table when remote clients are enabled but none is
    // connected, and also when connections exist while the flag is off.
    if ((resmond_flags & RSM_REMOTE_CLIENTS) || remote > 0) {
        heading(17);
        dae_inform_printf("%s\n", cat_get_format(16));
        if (remote > 0)
            RSM_CALL(client, status_connections, 1);
    }
    if (resmond_flags & RSM_PEER_DOMAIN) {
        heading(18);
        dae_inform_printf("%s\n", cat_get_format(19));
        RSM_CALL(peer, status_peer_connections);
    }
    heading(20);
    dae_inform_printf("%s\n", cat_get_format(21));
    RSM_CALL(cdb, status_managers);
}

void counters()
{
    heading(26);
    int i = 0;
    // Two counters share a line, and the test on i + 1 keeps the pair inside the table. With seven
    // counters the loop stops at i = 6 and the last one is printed alone below.
    for (; i + 1 < RSM_COUNTER_COUNT; i += 2)
        dae_inform_printf("    %-16s = %10d  %-16s = %10d\n", dcounts[i], static_cast<int>(daemon_cntrs[i]),
                          dcounts[i + 1], static_cast<int>(daemon_cntrs[i + 1]));
    if (i < RSM_COUNTER_COUNT)
        dae_inform_printf("    %-16s = %10d\n", dcounts[i], static_cast<int>(daemon_cntrs[i]));
}

} // namespace

// Builds the report by calling the section helpers in the order in which they appear. The status
// lines are flushed before the first informational line is written. Sections owned by other areas
// go through resmond_handlers, and those about peers are asked for only in a peer domain.
void d_long_status()
{
    if (rsm_trc(TRC_RDI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "SVC requested long status\n");
    dae_status_short();
    dae_status_printf("\n");
    dae_margin_puts(0, "");
    dae_status_flush();

    trace_flags();
    const char *version = resmond_handlers.cdb.cdb_version != nullptr ? resmond_handlers.cdb.cdb_version() : "";
    dae_inform_printf("\n%s\n\t%s\n", cat_get_format(3), version);
    times();
    modes();
    if (resmond_flags & RSM_PEER_DOMAIN)
        RSM_CALL(peer, status_group_state);
    connections();
    dae_inform_printf("\n");
    rsm_inform_line(24, highest_fd);
    counters();
    print_util_stats();
    // sbrk(0) reads the end of the data segment without moving it. The size is rounded up to whole
    // kilobytes, so 2049 bytes count as 3; memory that malloc maps separately is not included.
    const uintptr_t brk = reinterpret_cast<uintptr_t>(sbrk(0));
    rsm_inform_line(32, static_cast<int>((brk - daemon_data_start + 1023) / 1024));
}
