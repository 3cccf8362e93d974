// dizsvcreq: a test tool that sends the DIZ daemon the controller requests no command
// sends (refresh, and "other" requests such as 258 and 261) and prints the reply.
//   dizsvcreq [-s SUBSYSTEM] refresh
//   dizsvcreq [-s SUBSYSTEM] other CODE [P1 [P2]] [-t TEXT]
// The informational lines are printed as they arrive, an error reply at the end (exit 1).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <svcctl.h>
#include <svcobj.h>

namespace {

int usage()
{
    fprintf(stderr, "usage: dizsvcreq [-s SUBSYSTEM] refresh\n"
                    "       dizsvcreq [-s SUBSYSTEM] other CODE [P1 [P2]] [-t TEXT]\n");
    return 2;
}

bool number(const char *s, long lo, long hi, int *out)
{
    char *end = nullptr;
    const long v = strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0' || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string subsystem = "ztdiz", text;
    bool has_text = false;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-s" || args[i] == "-t") && i + 1 < args.size()) {
            (args[i] == "-s" ? subsystem : text) = args[i + 1];
            has_text = has_text || args[i] == "-t";
            ++i;
        } else {
            words.push_back(args[i]);
        }
    }
    if (words.empty() || subsystem.size() >= SVC_NAMESZ)
        return usage();
    int code = 0, p1 = 0, p2 = 0;
    if (words[0] == "refresh" && words.size() == 1 && !has_text) {
        code = SVC_SUB_REFRESH;
    } else if (words[0] == "other" && words.size() >= 2 && words.size() <= 4) {
        if (!number(words[1].c_str(), 256, 32767, &code) ||
            (words.size() > 2 && !number(words[2].c_str(), -32768, 32767, &p1)) ||
            (words.size() > 3 && !number(words[3].c_str(), -32768, 32767, &p2)))
            return usage();
    } else {
        return usage();
    }
    std::string body(sizeof(subreq), '\0');
    subreq *sr = reinterpret_cast<subreq *>(body.data());
    sr->object = SVC_SUBSYS_OBJ;
    sr->action = static_cast<int16_t>(code);
    sr->parm1 = static_cast<int16_t>(p1);
    sr->parm2 = static_cast<int16_t>(p2);
    strncpy(sr->objname, subsystem.c_str(), sizeof sr->objname - 1);
    if (has_text) {
        body += text;
        body += '\0';
    }
    if (body.size() > 2000)
        return usage();
    svcrep reply;
    int type = NEWREQUEST, r;
    svc_socket *handle = nullptr;
    do {
        memset(&reply, 0, sizeof reply);
        short replen = sizeof reply;
        r = svcsrqt_r("", subsystem.c_str(), 0, static_cast<short>(body.size()), body.data(), &replen,
                      reinterpret_cast<char *>(&reply), 0, &type, &handle);
    } while (r == 0 && type == STATUS_CONTINUED);
    if (r == 0)
        return 0;
    const std::string name(reply.svrreply.objname, strnlen(reply.svrreply.objname, sizeof reply.svrreply.objname));
    const std::string msg(reply.svrreply.rtnmsg, strnlen(reply.svrreply.rtnmsg, sizeof reply.svrreply.rtnmsg));
    svcerr(SVC_KIND_ANY, r, 1, name.empty() ? subsystem.c_str() : name.c_str(), nullptr, nullptr, msg.c_str());
    return 1;
}
