// The request commands: one source built once per command, each sending one request
// code to a subsystem (by name, pid, or every member of a group) and printing what the
// subsystem answers. The build gives the code (SVC_CMD_CODE), the option letters
// (SVC_CMD_LETTERS) and whether -l (SVC_CMD_LONG) and -a (SVC_CMD_ARG) are accepted.
#include <libgen.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <svcobj.h>

#include "svc_locale.h"

#ifndef SVC_CMD_CODE
#error "SVC_CMD_CODE, SVC_CMD_LETTERS, SVC_CMD_LONG and SVC_CMD_ARG come from the build"
#endif

namespace {

const char kUsage[] = "Usage:\n    %1$s [-h host]%2$s%3$s -g group_name\n    %1$s [-h host]%2$s%3$s -s subsystem_name\n"
                      "    %1$s [-h host]%2$s%3$s -p subsystem_pid\n";

struct Request {
    const char *host;
    pid_t pid;
    std::string body; // the subreq and, for commands with -a, the argument and its NUL
};

// One request to one subsystem; 0 when it was answered without error.
int send_one(const Request &q, const char *name)
{
    std::string body = q.body;
    subreq *sr = reinterpret_cast<subreq *>(body.data());
    memset(sr->objname, 0, sizeof sr->objname);
    if (q.pid != 0)
        snprintf(sr->objname, sizeof sr->objname, "%d", static_cast<int>(q.pid));
    else
        strncpy(sr->objname, name, sizeof sr->objname - 1);
    svcrep reply;
    int type = NEWREQUEST, r;
    // A request's answer ends with its final reply; status packets on the way are
    // read past (their text, if any, came as informational lines).
    do {
        memset(&reply, 0, sizeof reply);
        short replen = sizeof reply;
        const short len = body.size() > 32767 ? 32767 : static_cast<short>(body.size());
        r = svcsrqt(q.host, name, q.pid, len, body.data(), &replen, reinterpret_cast<char *>(&reply), 0, &type);
    } while (r == 0 && type == STATUS_CONTINUED);
    if (r == 0)
        return 0;
    std::string objname(reply.svrreply.objname, strnlen(reply.svrreply.objname, sizeof reply.svrreply.objname));
    std::string msg(reply.svrreply.rtnmsg, strnlen(reply.svrreply.rtnmsg, sizeof reply.svrreply.rtnmsg));
    if (r == -9005)
        svcerr(SVC_KIND_ANY, r, 1, q.pid ? std::to_string(q.pid).c_str() : name, nullptr, nullptr, nullptr);
    else
        svcerr(SVC_KIND_ANY, r, 1, r == -9054 ? q.host : objname.c_str(), nullptr, nullptr, msg.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    svccmd::take_locale();
    svc_forbid_long_group = !SVC_CMD_LONG;
    char host[257], name[SVC_NAMESZ + 2], subsvrobj[SVC_NAMESZ + 2], arg[SVC_ARGMAX + 1];
    pid_t pid = 0;
    short objtype = SVC_SUBSYS_OBJ;
    int r = cmdargs(argc, argv, host, name, &pid, &objtype, subsvrobj, nullptr, SVC_CMD_ARG ? arg : nullptr,
                    SVC_CMD_LETTERS);
    if (r == -9007 || r > 0) {
        std::string cmd = argc > 0 ? argv[0] : "";
        char text[1024];
        svc_fill_msg(kUsage, basename(cmd.data()), SVC_CMD_LONG ? " [-l]" : "", SVC_CMD_ARG ? " [-a argument]" : "",
                     text, sizeof text);
        fputs(text, stdout);
        return 1;
    }
    if (r != 0)
        return 1;

    Request q{host, pid, std::string(sizeof(subreq), '\0')};
    subreq *sr = reinterpret_cast<subreq *>(q.body.data());
    sr->object = SVC_SUBSYS_OBJ;
    sr->action = SVC_CMD_CODE;
    sr->parm1 = svc_optcount('l') ? 1 : 0;
    sr->parm2 = 0;
    if (SVC_CMD_ARG) {
        q.body += arg;
        q.body += '\0';
    }

    if (name[0] != SVC_GROUP_PREFIX)
        return send_one(q, name) == 0 ? 0 : 1;

    // A group: every member, in store order, under its own name.
    if (opensubsys() != 1) {
        svcerr(SVC_KIND_VMQ, vmqerrno, 1, nullptr, nullptr, nullptr, nullptr);
        return 1;
    }
    svc_subsys_def def;
    char crit[128];
    svc_crit(crit, sizeof crit, "grpname", name + 1);
    void *p = vmq_get_first(&SVCsubsys_CLASS, crit, nullptr);
    while (p != nullptr && p != VMQ_FAIL) {
        const SVCsubsys *rec = static_cast<const SVCsubsys *>(p);
        memcpy(&def, rec->subsysname, sizeof def);
        free(p);
        std::string member(def.subsysname, strnlen(def.subsysname, sizeof def.subsysname));
        send_one(q, member.c_str());
        p = vmq_get_next(&SVCsubsys_CLASS, nullptr);
    }
    const int e = vmqerrno;
    closeclass();
    if (p == VMQ_FAIL) {
        svcerr(SVC_KIND_VMQ, e, 1, nullptr, nullptr, nullptr, nullptr);
        return 1;
    }
    return 0;
}
