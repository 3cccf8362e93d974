// The controller's requests other than the long status: the stops only set bits (the
// loop ends the daemon at the end of the turn), refresh rereads the access lists, and the
// numbered requests 256 to 262 ("diztrace" and its kin) answer in the requester's words.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <dae.h>

#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_start.h"
#include "resmond_svc.h"
#include "resmond_trace.h"

// Carries out the controller's stop, refresh and numbered requests. The stops raise bits in
// resmond_flags, while d_other_req checks the code and its text and then hands the work to a local
// helper or to another component's handler. The table below is indexed by code minus 256, so 256
// gives "diztrace" and 262 "dizdomainstatus", and its order must follow the codes. A code in range
// returns 0 even when the request fails; failures noticed here are told through dae_error_printf.
const char *const request_names[7] = {"diztrace",     "dizrefresh",   "diztimes",       "dizstartport",
                                      "dizstopport", "dcfg_request", "dizdomainstatus"};

namespace {

// Applies a comma-separated list piece by piece, so "a=1,b=2" makes two trc_set_level calls. The
// first refused piece ends the walk, and the pieces before it stay applied.
void diztrace(const char *name, const char *text)
{
    std::string copy = text;
    size_t at = 0;
    for (;;) {
        const size_t comma = copy.find(',', at);
        const std::string piece = copy.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (trc_set_level(piece.c_str()) != 0) {
            dae_error_printf("%s: the \"%s\" trace flag is invalid\n", name, piece.c_str());
            return;
        }
        if (comma == std::string::npos)
            return;
        at = comma + 1;
    }
}

// The first character alone decides. On b the sample is taken before the frozen bit is set; on e
// the bit is cleared before the sample that gets printed.
void diztimes(const char *text)
{
    if (text[0] == 'b') {
        get_utilization_stats();
        resmond_flags |= RSM_UTIL_FROZEN;
    } else if (text[0] == 'e') {
        resmond_flags &= ~RSM_UTIL_FROZEN;
        get_utilization_stats();
        print_util_stats();
    }
}

} // namespace

void d_stop_normal() { resmond_flags |= RSM_STOP_NORMAL; }
void d_stop_forced() { resmond_flags |= RSM_STOP_FORCED; }

void d_refresh()
{
    // A handler that is not registered counts as a successful refresh.
    const int rc = resmond_handlers.acl.acl_refresh != nullptr ? resmond_handlers.acl.acl_refresh(0) : 0;
    if (rc != 0) {
        dae_error_printf("ACL refresh did not succeed. Previous ACLs remain in effect.\n");
        dae_error_printf("Refer to %s for specific error information.\n",
                         rsm_cluster_path("log/mc/default").c_str());
    }
    // Reached whether or not the refresh succeeded.
    RSM_CALL(rm, diz_check_locks, -1, 1);
}

int d_other_req(int code, int parm1, int parm2, char *text, int length)
{
    const bool has_text = text != nullptr && length > 0 && text[0] != '\0';
    if (rsm_trc(TRC_RDI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "rdi: SVC \"other\" req=%d,p1=%d,p2=%d,p3len=%d,p3=%s\n", code, parm1,
                           parm2, length, has_text ? text : "no arg");
    if (code < 256 || code > 262)
        return 1;
    const char *name = request_names[code - 256];
    // Codes 256 to 258 need text; the later ones go on without it.
    if (code <= 258 && !has_text) {
        dae_error_printf("%s: the -a flag must be specified with this command\n", name);
        return 0;
    }
    switch (code) {
    case 256:
        diztrace(name, text);
        break;
    case 258:
        diztimes(text);
        break;
    case 259:
        if (!(resmond_flags & RSM_REMOTE_CLIENTS)) {
            resmond_flags |= RSM_REMOTE_CLIENTS;
            get_daemon_port_number();
            // The server is made only if the bit set above still stands after the port lookup.
            if (resmond_flags & RSM_REMOTE_CLIENTS)
                RSM_CALL(client, cci_make_Internet_server, 0);
        }
        break;
    case 260:
        RSM_CALL(client, cci_rm_Internet_server);
        break;
    case 261: {
        const int rc = resmond_handlers.domain.dcfg_request != nullptr
                           ? resmond_handlers.domain.dcfg_request(parm1, parm2, has_text ? text : nullptr)
                           : 0;
        if (rc != 0)
            dae_error_printf("%d\n", rc);
        break;
    }
    case 262:
        rsm_domain_status();
        break;
    default:
        break;
    }
    return 0;
}
