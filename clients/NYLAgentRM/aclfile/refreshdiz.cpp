// refreshdiz: one refresh request to the DIZ daemon's subsystem through the system
// resource controller, which makes the daemon reread its access control file.
#include <string.h>

#include <svcctl.h>
#include <svcpkt.h>

#include "ACLFile.h"

int refreshdiz()
{
    subreq req;
    memset(&req, 0, sizeof req);
    req.object = SVC_SUBSYS_OBJ;
    req.action = SVC_SUB_REFRESH;
    svcrep reply;
    memset(&reply, 0, sizeof reply);
    short replen = sizeof reply;
    int cont = NEWREQUEST;
    const int r = svcsrqt("", "ztdiz", 0, sizeof req, reinterpret_cast<const char *>(&req), &replen,
                          reinterpret_cast<char *>(&reply), 0, &cont);
    return r == 0 ? 0 : -1;
}
