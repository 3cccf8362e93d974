// The daemon's error templates for first failure data capture: message set 5, one
// 100-byte text detail each. Rows 14 to 17 belong to a companion daemon and share the
// table.
#include <grsv_trace.h>

namespace {

const fc_err_detail_t kExplanation[1] = {{100, 5, 73, "DIAGNOSTIC EXPLANATION", FC_ERROR_DETAIL_ALPHA}};

} // namespace

const fc_err_tbl_t fc_errtbl_gr_sv[kGrsvErrorTemplates] = {
    {0, "GS_START_ST", 5, 1, "Group Services daemon started", 1, kExplanation},
    {0, "GS_STOP_ST", 5, 5, "Group Services daemon stopped", 1, kExplanation},
    {0, "GS_STARTERR_ER", 5, 9, "Internal logic error in Group Services daemon", 1, kExplanation},
    {0, "GS_ASSERT_EM", 5, 13, "Group Services daemon exits abnormally", 1, kExplanation},
    {0, "GS_ERROR_ER", 5, 17, "Internal logic error in Group Services daemon", 1, kExplanation},
    {0, "GS_MESSAGE_ST", 5, 21, "Group Services informational message", 1, kExplanation},
    {0, "GS_DOM_NOT_FORM_WA", 5, 25, "Group Services domain has not been established.", 1, kExplanation},
    {0, "GS_DOM_MERGE_ER", 5, 29, "Group Services daemon exit to merge domains", 1, kExplanation},
    {0, "GS_XSTALE_PRCLM_ER", 5, 33, "Group Services daemon exit to re-join the domain", 1, kExplanation},
    {0, "GS_INVALID_MSG_ER", 5, 37, "Group Services daemon received an unknown message", 1, kExplanation},
    {0, "GS_TS_RETCODE_ER", 5, 41, "Connection failure between Group Services and Velkaro", 1, kExplanation},
    {0, "GS_CLNT_SOCK_ER", 5, 45, "Connection failure on the Group Services client socket", 1, kExplanation},
    {0, "GS_AUTH_DENIED_ST", 5, 49, "User is not allowed to use Group Services daemon", 1, kExplanation},
    {0, "GS_DEACT_FAIL_ST", 5, 53, "Group Services daemon is unable to run the deactivate-script", 1, kExplanation},
    {0, "GS_GLSM_START_ST", 5, 57, "Group Services GLSM daemon started", 1, kExplanation},
    {0, "GS_GLSM_STOP_ST", 5, 61, "Group Services GLSM daemon stopped", 1, kExplanation},
    {0, "GS_GLSM_ERROR_ER", 5, 65, "Group Services GLSM daemon exits", 1, kExplanation},
    {0, "GS_GLSM_STARTERR_ER", 5, 69, "Internal logic error in Group Services daemon", 1, kExplanation},
};
