// A test double of the router for the tests of the intake and validation: every block
// the intake queues is answered at once, target by target, that its class's resource
// manager is not available (0x4000A, 2610-415 with the manager's name), marked last, and
// released, so that every client's command completes without a manager.
#ifndef RESMOND_ANSWER_ROUTER_H
#define RESMOND_ANSWER_ROUTER_H

#include <stdlib.h>
#include <string.h>

#include "resmond_client.h"
#include "resmond_handlers.h"
#include "resmond_intake.h"
#include "resmond_trace.h"

namespace rsmtest_router {

inline constexpr uint32_t kNotAvailable = 0x4000A;
inline constexpr int kNotAvailableMessage = 132; // 2610-415

// The name of the class's manager: the one bound to it, else the one its map entry names.
inline const char *manager_of(const rsrc_class_ctrl_t *k)
{
    if (k == nullptr)
        return "(none)";
    if (k->rm != nullptr && k->rm->rm_name != nullptr)
        return k->rm->rm_name;
    for (uint32_t i = 0; i < CDB_number_cmmaps; ++i)
        if (class_mgr_maps[i].class_id == k->class_id)
            if (const rsrc_mgr_ctrl_t *m = rsm_manager(class_mgr_maps[i].rm_id); m != nullptr && m->rm_name != nullptr)
                return m->rm_name;
    return "(none)";
}

inline void answer(rsm_ctb *b)
{
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    const char *manager = manager_of(k);
    rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kNotAvailableMessage, "s", manager);
    for (int i = 0; i < b->trk_target_count; ++i) {
        rsm_ctb_target &t = b->trk_targets[i];
        const rsm_cmd_row &row = cmd_vgf_funcs[t.cmd_index % RSM_CMD_COUNT];
        unsigned char *rec = k != nullptr ? mcp_target_error_rsp(b, i, b->trk_target_count, kNotAvailable, ced)
                                          : nullptr;
        if (rec == nullptr) {
            // A row without a block answer (registrations, definition queries): the
            // record of its fixed size, cleared.
            rec = static_cast<unsigned char *>(mcprsp_d_common(b, row.code, t.client_cmd_id, b->trk_target_count,
                                                                row.fixed, kNotAvailable, nullptr, ced, 1, 0));
            memset(rec + 56, 0, row.fixed - 56);
            const uint32_t last = RSM_RSP_LAST;
            memcpy(rec + 12, &last, 4);
        }
        t.pending = 0;
        t.flags |= 0x6;
    }
    b->trk_pending = 0; // the answers the engine's format column counted on the block
    free(ced);
}

inline void rtg_route_cmds(rsm_ctb *list)
{
    while (list != nullptr) {
        rsm_ctb *b = list;
        list = b->trk_rtq_next;
        b->trk_rtq_next = nullptr;
        b->trk_flags &= ~TRK_ON_ROUTE_Q;
        b->trk_refs -= 1;
        if (rsm_trc(TRC_ROUTG))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "answer router: block %u answered\n", b->trk_index);
        answer(b);
        free_ctb_check(b);
    }
    RSM_CALL(client, mcp_complete_response_queue);
}

inline void cmdu_garbage_collect_rh(uint32_t) {}

} // namespace rsmtest_router

inline void rsmtest_register_answer_router()
{
    rsm_register_routing({rsmtest_router::rtg_route_cmds, rsmtest_router::cmdu_garbage_collect_rh});
}

#endif
