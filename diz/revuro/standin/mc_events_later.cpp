// Stand-ins for event delivery, until it is built: an event fails the session.
#include "mc_cmdgrp.h"


void imc_handle_reggrp_pmsg_event(imc_sess_t *sess, imc_reggrp_t *, imc_pmsg_rsp_link_t *link, bool,
                                  imc_pmsg_rsp_link_t **handback)
{
    *handback = nullptr;
    imc_free_pmsg_rsp(link);
    --sess->ses_events_active_cnt;
    IMC_SESS_FAIL(sess, 1);
}
