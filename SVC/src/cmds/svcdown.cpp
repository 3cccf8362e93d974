// svcdown: stops subsystems (all, a group, one by name or pid; normal, forced or
// cancel) through the controller master, or a subserver through its subsystem.
#include <stddef.h>

#include <svcobj.h>

#include "svc_defopts.h"
#include "svc_locale.h"
#include "svc_reqopts.h"

int main(int argc, char **argv)
{
    svccmd::take_locale();
    const char *letters = "h:s:g:p:afct:o:P:Ru:";
    svccmd::Target t;
    int r = cmdargs(argc, argv, t.host, t.name, &t.pid, &t.objtype, t.subsvrobj, nullptr, nullptr, letters);
    if (r == -9007 || r > 0)
        return svccmd::usage(-9040);
    if (r != 0)
        return 1;
    const int stoptype = svc_optcount('f') ? FORCED : svc_optcount('c') ? CANCEL : NORMAL;
    if (t.objtype != SVC_SUBSYS_OBJ)
        return svccmd::subserver_request(t, svccmd::option_value(argc, argv, letters, 't'), SVC_SUB_STOP,
                                         stoptype, -9127);
    svcrep reply = {};
    short replen = sizeof reply;
    r = svcstop(t.host, t.name, t.pid, stoptype, &replen, reinterpret_cast<char *>(&reply), 1);
    if (r < 0) {
        svcerr(SVC_KIND_ANY, r, 1, r == -9054 ? t.host : t.shown().c_str(), nullptr, nullptr, nullptr);
        return 1;
    }
    // Each answer has been shown and the call says 0 either way; for one subsystem the
    // last answer, still in the buffer, tells whether its stop failed (a group or all
    // ends with 0, as the request commands do).
    if (t.name[0] == SVC_GROUP_PREFIX || t.name[0] == SVC_ALL_NAME)
        return 0;
    if (replen == 2) {
        int16_t code;
        memcpy(&code, &reply, sizeof code);
        return code < 0 ? 1 : 0;
    }
    if (replen >= static_cast<short>(offsetof(svcrep, svrreply.rtncode) + sizeof reply.svrreply.rtncode))
        return reply.svrreply.rtncode < 0 ? 1 : 0;
    return 0;
}
