// What the status, start and stop commands share: the common parser's outputs, the
// name a message shows for them, and a request to a subserver through its subsystem.
#pragma once

#include <svcobj.h>

#include <string>

namespace svccmd {

struct Target {
    char host[257] = "";
    char name[SVC_NAMESZ + 2] = "";      // a subsystem, 0x01 + group, or 0x02
    char subsvrobj[SVC_NAMESZ + 2] = ""; // subserver object (or pid as text)
    pid_t pid = 0;
    short objtype = SVC_SUBSYS_OBJ;

    // The name as a message shows it: without the group byte; the pid when no name.
    std::string shown() const;
};

// Sends a subserver request (action, parm1) to the subserver's subsystem and shows the
// outcome: ok_code with the subserver on success, else the error. Returns the exit
// status.
int subserver_request(const Target &t, const std::string &type, int action, int parm1, int ok_code);

// Shows the usage message and returns the exit status of a usage error.
int usage(int code);

} // namespace svccmd
