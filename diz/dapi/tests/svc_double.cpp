// The svcsrqt_r double (svc_double.h).
#include "svc_double.h"

#include <cstring>

#include <svcctl.h>
#include <svcpkt.h>

namespace svcdouble {
// Callers linked against this file get their answers from these two vectors instead of a daemon. A
// test fills script before the call and reads calls after it. Nothing here empties either, so
// leftovers pass into the next test.
std::vector<Reply> script;
std::vector<Call> calls;
} // namespace svcdouble

extern "C" int svcsrqt_r(const char *host, const char *subsysname, pid_t pid, short reqlen, const char *req,
                         short *replen, char *reply, int startflag, int *typerequest, struct svc_socket **)
{
    using namespace svcdouble;
    calls.push_back({host ? host : "(null)", subsysname ? subsysname : "(null)", pid, std::string(req, reqlen),
                     startflag, *typerequest});
    Reply r{-9036, "", END};
    if (!script.empty()) {
        r = script.front();
        script.erase(script.begin());
    }
    svcrep rep{};
    // Only a negative rc reaches rtncode: with rc 8 the caller sees rtncode 0 and a return value
    // of 8.
    rep.svrreply.rtncode = static_cast<int16_t>(r.rc < 0 ? r.rc : 0);
    strncpy(rep.svrreply.rtnmsg, r.rtnmsg.c_str(), sizeof rep.svrreply.rtnmsg - 1);
    const size_t n = static_cast<size_t>(*replen) < sizeof rep ? static_cast<size_t>(*replen) : sizeof rep;
    memcpy(reply, &rep, n);
    *replen = static_cast<short>(n);
    *typerequest = r.cont;
    return r.rc;
}
