// svcup: starts a subsystem or a group through the controller master (with the
// environment and arguments given), or a subserver through its subsystem.
#include <stdio.h>

#include <svcobj.h>

#include "svc_defopts.h"
#include "svc_locale.h"
#include "svc_reqopts.h"

int main(int argc, char **argv)
{
    svccmd::take_locale();
    const char *letters = "h:s:g:e:a:t:o:p:Ru:";
    svccmd::Target t;
    char env[SVC_ARGMAX + 1], args[SVC_ARGMAX + 1];
    int r = cmdargs(argc, argv, t.host, t.name, &t.pid, &t.objtype, t.subsvrobj, env, args, letters);
    if (r == -9007 || r > 0)
        return svccmd::usage(-9038);
    if (r != 0)
        return 1;
    if (t.objtype != SVC_SUBSYS_OBJ)
        return svccmd::subserver_request(t, svccmd::option_value(argc, argv, letters, 't'), SVC_SUB_START, 0,
                                         -9124);
    if (t.name[0] == SVC_GROUP_PREFIX) {
        // A group: the master answers for each member, and each is shown as it comes.
        r = svcstrt(t.host, t.name, env, args, t.pid, 1);
    } else {
        r = svcstrt(t.host, t.name, env, args, t.pid, 0);
        if (r > 0) {
            char pid[16];
            snprintf(pid, sizeof pid, "%d", r);
            svcerr(SVC_KIND_ANY, -9059, 1, t.shown().c_str(), pid, nullptr, nullptr);
            return 0;
        }
    }
    if (r < 0) {
        svcerr(SVC_KIND_ANY, r, 1, r == -9054 ? t.host : t.shown().c_str(), nullptr, nullptr, nullptr);
        return 1;
    }
    return 0;
}
