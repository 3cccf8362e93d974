// Stand-ins of the areas above the base that are still to come. Each only traces that it
// was called (under its area's category) and answers as an empty area would. Each area
// deletes its stand-ins here when it lands and registers its own handlers instead.
#include "resmond_later.h"

#include "resmond_trace.h"

namespace {

// The peer group: no group services connection, so no peer-domain node comes up.
void gsi_init_qgs()
{
    if (rsm_trc(TRC_GSI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "standin: gsi_init_qgs\n");
}

} // namespace

rsm_peer_group_hooks resmond_peer_group_standins() { return {gsi_init_qgs, nullptr}; }
