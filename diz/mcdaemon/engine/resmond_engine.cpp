// The engine's registration: routing, the format column and the managers' records.
#include <string.h>

#include "resmond_engine.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_obsv.h"
#include "resmond_trace.h"
#include "rm_wire.h"

namespace {

// Passes the manager's record on unchanged and returns the engine's result as its own.
int response(rsrc_mgr_ctrl_t *rm, const uint8_t *record, uint32_t length)
{
    return diz_process_response(rm, record, length);
}

} // namespace

// Only hands function pointers to the other areas; no command is routed or formatted during the
// call. The caller's handler takes just the notification slot, so responses still reach
// diz_process_response whichever handler is given.
void resmond_register_engine(int (*notification)(rsrc_mgr_ctrl_t *, const uint8_t *, uint32_t))
{
    // The second hook takes a class identifier, where 8191 (0x1FFF, all 13 class bits of a
    // handle's header set) stands for every class.
    rsm_register_routing({rtg_route_cmds, cmdu_garbage_collect_rh});
    resmond_register_observation();
    rsm_register_formats();
    rsm_register_query({query_wait_for_insts});
    rsm_register_rmin({notification, response, eng_rm_connected, eng_rm_written, eng_rm_lost});
}
