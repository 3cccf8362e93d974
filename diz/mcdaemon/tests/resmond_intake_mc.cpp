/*
 * Runs one command group against the daemon on a local session and copies what came back into
 * plain values. Each step runs only while the return code is 0, and the first call that fails
 * leaves its name and code in the caller's string, which is untouched on success.
 */
#include "resmond_intake_mc.h"

#include <mc_api.h>

namespace rsmtest {

std::vector<ClientAnswer> ordered_selections(const char *class_name, const std::vector<const char *> &selections,
                                             std::string *failure)
{
    std::vector<ClientAnswer> answers;
    zt_contact_t local{ZT_CONTACT_LOCAL, {}};
    mc_sess_hndl_t sess = 0;
    if (int rc = mc_start_session_2(&local, 1, 0, &sess); rc != 0) {
        *failure = "mc_start_session_2: " + std::to_string(rc);
        return answers;
    }
    mc_cmdgrp_hndl_t grp = 0;
    // The library gets the addresses of these elements when a query is queued, and they are read
    // after the send, so both vectors have their full size here and must not grow.
    std::vector<mc_query_rsp_t *> rsp(selections.size(), nullptr);
    std::vector<zt_uint32_t> count(selections.size(), 0);
    int rc = mc_start_cmd_grp_1(sess, MC_CMD_GRP_OPTS_ORDERED, &grp);
    if (rc != 0)
        *failure = "mc_start_cmd_grp_1: " + std::to_string(rc);
    for (size_t i = 0; rc == 0 && i < selections.size(); ++i)
        if ((rc = mc_query_p_select_ap_1(grp, &rsp[i], &count[i], (zt_char_t *)class_name,
                                         (zt_char_t *)selections[i], nullptr, 0)) != 0)
            *failure = "mc_query_p_select_ap_1 " + std::to_string(i) + ": " + std::to_string(rc);
    if (rc == 0 && (rc = mc_send_cmd_grp_wait_1(grp)) != 0)
        *failure = "mc_send_cmd_grp_wait_1: " + std::to_string(rc);
    for (size_t i = 0; rc == 0 && i < selections.size(); ++i) {
        ClientAnswer a;
        a.count = count[i];
        // Only the first record's error is kept: with two records, count is 2 but errnum and
        // message are those of the first.
        if (rsp[i] != nullptr && count[i] > 0) {
            a.errnum = rsp[i]->mc_error.mc_errnum;
            if (rsp[i]->mc_error.mc_error_msg != nullptr)
                a.message = reinterpret_cast<const char *>(rsp[i]->mc_error.mc_error_msg);
        }
        answers.push_back(a);
    }
    // Runs after a failure too; the messages are already copied into strings.
    for (mc_query_rsp_t *r : rsp)
        if (r != nullptr)
            mc_free_response_1(r);
    mc_end_session_1(sess);
    return answers;
}

} // namespace rsmtest
