// The registrations' area above the engine: the daemon's own processing of the blocks of
// kinds 1, 6, 7, 8, 10 and 11 (registrations, match sets, unregistrations, query events)
// and the engine's calls up into match sets and registrations.
#include "resmond_evreg.h"

#include <stdlib.h>
#include <string.h>

#include "resmond_engine.h"
#include "resmond_evgen.h"
#include "resmond_reg.h"
#include "resmond_sami.h"
#include "resmond_trace.h"

namespace {

// A kind this area does not carry out yet: each target is answered that the command
// cannot be carried out (0x4000A, 2610-415 naming the class's manager).
void answer_unavailable(rsm_ctb *b)
{
    if (rsm_trc(TRC_ROUTG))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "evreg: block %u of kind %u not carried out\n", b->trk_index,
                           b->trk_kind);
    rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, 132, "s", class_manager_name(rsm_class(b->trk_class_id)));
    for (int i = 0; i < b->trk_target_count; ++i) {
        rsm_ctb_target &t = b->trk_targets[i];
        if (t.flags & TGT_COMPLETE)
            continue;
        cmdu_answer_target(b, i, nullptr, 0x4000A, nullptr, ced, RSM_RSP_LAST);
        t.pending = 0;
        t.flags |= TGT_COMPLETE | TGT_ANSWERED;
    }
    b->trk_pending = 0;
    free(ced);
    b->trk_refs -= 1;
    free_ctb_check(b);
}

void cmd_other_kind(rsm_ctb *b)
{
    switch (b->trk_kind) {
    default: answer_unavailable(b); break;
    }
}

} // namespace

void resmond_register_events()
{
    rsm_register_engine_events({cmd_other_kind, nullptr, nullptr, nullptr, nullptr});
    evgen_register();
}
