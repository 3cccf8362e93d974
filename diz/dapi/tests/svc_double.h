// A link-time double of the controller's svcsrqt_r for the library's tests: each call is
// recorded and answered from a script; an empty script answers as the controller does
// when the daemon does not run (-9036).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace svcdouble {

struct Reply {
    int rc;
    std::string rtnmsg; // the reply's message text (the daemon's answer)
    int cont;           // the continuation word given back (0 END, 2 STATUS_CONTINUED)
};
struct Call {
    std::string host, subsystem;
    pid_t pid;
    std::string request;
    int startflag;
    int typerequest;
};

extern std::vector<Reply> script;
extern std::vector<Call> calls;

} // namespace svcdouble
