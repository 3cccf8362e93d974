// tpsvrefresh [SUBSYSTEM]: the controller's refresh request to a subsystem (default
// tpsv), for tests: the system has no refresh command. What the subsystem writes to its
// requester (an error such as 2523-300) the controller library prints on the way; the
// exit status is 0 when the request was served, else 1 with the controller's error.
#include <svcctl.h>
#include <svcpkt.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc > 2 || (argc == 2 && (argv[1][0] == '\0' || argv[1][0] == '-'))) {
        fprintf(stderr, "usage: tpsvrefresh [SUBSYSTEM]\n");
        return 2;
    }
    const char *name = argc == 2 ? argv[1] : "tpsv";
    if (strlen(name) >= SVC_NAMESZ) {
        fprintf(stderr, "tpsvrefresh: subsystem name longer than %d characters\n", SVC_NAMESZ - 1);
        return 2;
    }
    subreq req = {};
    req.object = SVC_SUBSYS_OBJ;
    req.action = SVC_SUB_REFRESH;
    memcpy(req.objname, name, strlen(name));
    svcrep reply;
    int type = NEWREQUEST, r;
    do {
        memset(&reply, 0, sizeof reply);
        short replen = sizeof reply;
        r = svcsrqt("", name, 0, sizeof req, reinterpret_cast<char *>(&req), &replen,
                    reinterpret_cast<char *>(&reply), 0, &type);
    } while (r == 0 && type == STATUS_CONTINUED);
    if (r != 0) {
        const int n = static_cast<int>(strnlen(reply.svrreply.rtnmsg, sizeof reply.svrreply.rtnmsg));
        fprintf(stderr, "tpsvrefresh: the refresh request to %s failed (%d)%s%.*s\n", name, r, n ? ": " : "", n,
                reply.svrreply.rtnmsg);
        return 1;
    }
    return 0;
}
