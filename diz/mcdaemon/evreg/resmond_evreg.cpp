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
    const bool first = b->trk_flags & TRK_FETCH_FIRST;
    switch (b->trk_kind) {
    case TRK_KIND_START_SAMI: cmd_sami(b); break;
    case TRK_KIND_STOP_SAMI: cmd_unsami(b); break;
    case TRK_KIND_REGISTER: first ? cmd_pre_register(b) : cmd_register_local(b); break;
    case TRK_KIND_UNREGISTER: cmd_unreg(b); break;
    case TRK_KIND_PEER_UNREG: cmd_punreg(b); break;
    case TRK_KIND_QUERY_EVENT: first ? cmd_pre_qevent(b) : cmd_qevent(b); break;
    default: answer_unavailable(b); break;
    }
}

} // namespace

void resmond_register_events()
{
    rsm_engine_events h{};
    h.cmd_other_kind = cmd_other_kind;
    h.sami_match_rsp = sami_match_rsp;
    h.sami_undefine_not = sami_undefine_not;
    h.sami_re_enable_notification = sami_re_enable_notification;
    h.reg_redirect = reg_redirect;
    h.cmdu_undefine_not = cmdu_undefine_not;
    rsm_register_engine_events(h);
    sami_register_sinks(
        {reg_add_refresh_event_rsrc_list, reg_remove_from_event_rsrc_list, evgen_err_event_notify, reg_answer_held});
    resmond_register_registrations();
    evgen_register();
}
