// The request helpers of the status, start and stop commands (see svc_reqopts.h).
#include "svc_reqopts.h"

#include <stdio.h>
#include <string.h>

#include "svc_defopts.h"

namespace svccmd {

std::string Target::shown() const
{
    if (name[0] == SVC_GROUP_PREFIX)
        return name + 1;
    if (name[0] == SVC_ALL_NAME)
        return "";
    if (name[0] == '\0' && pid != 0)
        return std::to_string(pid);
    return name;
}

int subserver_request(const Target &t, const std::string &type, int action, int parm1, int ok_code)
{
    subreq req = {};
    req.object = t.objtype;
    req.action = static_cast<int16_t>(action);
    req.parm1 = static_cast<int16_t>(parm1);
    memcpy(req.objname, t.subsvrobj, strnlen(t.subsvrobj, sizeof req.objname - 1));
    svcrep reply;
    int type_req = NEWREQUEST, r;
    do {
        short replen = sizeof reply;
        r = svcsrqt(t.host, t.name, t.pid, sizeof req, reinterpret_cast<char *>(&req), &replen,
                    reinterpret_cast<char *>(&reply), 0, &type_req);
    } while (r == 0 && type_req == STATUS_CONTINUED);
    if (r == 0) {
        show(ok_code, type);
        return 0;
    }
    std::string objname(reply.svrreply.objname, strnlen(reply.svrreply.objname, sizeof reply.svrreply.objname));
    std::string msg(reply.svrreply.rtnmsg, strnlen(reply.svrreply.rtnmsg, sizeof reply.svrreply.rtnmsg));
    svcerr(SVC_KIND_ANY, r, 1, r == -9054 ? t.host : objname.c_str(), nullptr, nullptr, msg.c_str());
    return 1;
}

int usage(int code)
{
    show(code);
    return 1;
}

} // namespace svccmd
