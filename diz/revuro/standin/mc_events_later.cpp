// Stand-ins for the event-registration machinery, until it is built: no family
// registers yet, so the bookkeeping has nothing to keep (each answers 0, its place traced
// as a success); a registration-related response or an event can only come from a
// confused daemon and fails the session; no unregister command can be built.
#include "mc_cmdgrp.h"
#include "mc_trace.h"

namespace {

// Traced like a success, but the thread's error is left alone: an undo answers while the
// error it undoes for is still the caller's.
int traced(int line)
{
    if (imc_tr_on(imc_tr_level(IMC_TR_INFO)))
        imc_tr_data(IMC_TR_NO_ERROR, {imc_tr_string(__FILE_NAME__), imc_tr_string(IMC_SRC_VERSION), imc_tr_value(line)});
    return 0;
}
#define nothing_kept() traced(__LINE__)

} // namespace

int imc_add_event_reg_cmd(imc_cmdgrp_t *, imc_pmsg_cmd_t *, const imc_event_delivery_t *) { return nothing_kept(); }
int imc_add_event_reg_cmd_undo(imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }
int imc_add_event_query_cmd(imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }
int imc_add_event_query_cmd_undo(imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }
int imc_add_event_unreg_cmd(imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }
int imc_add_event_unreg_cmd_undo(imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }
int imc_run_event_reg_cmd(imc_sess_t *, imc_cmdgrp_t *, imc_pmsg_cmd_t *, const imc_event_delivery_t *)
{
    return nothing_kept();
}
int imc_run_event_reg_cmd_undo(imc_sess_t *, imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }
int imc_run_event_query_cmd(imc_sess_t *, imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }
int imc_run_event_query_cmd_undo(imc_sess_t *, imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }
int imc_run_event_unreg_cmd(imc_sess_t *, imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }
int imc_run_event_unreg_cmd_undo(imc_sess_t *, imc_cmdgrp_t *, imc_pmsg_cmd_t *) { return nothing_kept(); }

// No registration can exist yet: the response is the daemon's confusion.
int imc_process_reggrp_ereg_related_pmsg_rsp(imc_sess_t *sess, imc_cmdgrp_t *, imc_cmd_t *,
                                             imc_pmsg_rsp_link_t *link)
{
    imc_free_pmsg_rsp(link);
    IMC_SESS_FAIL(sess, 1);
    return IMC_EREG_CONSUMED;
}

void imc_handle_reggrp_pmsg_event(imc_sess_t *sess, imc_reggrp_t *, imc_pmsg_rsp_link_t *link, bool,
                                  imc_pmsg_rsp_link_t **handback)
{
    *handback = nullptr;
    imc_free_pmsg_rsp(link);
    --sess->ses_events_active_cnt;
    IMC_SESS_FAIL(sess, 1);
}

int imc_unreg_event_create_ipcmd(imc_sess_t *, mc_registration_id_t, zt_uint8_t **cmd)
{
    *cmd = nullptr;
    return IMC_SET_ERROR(18);
}
