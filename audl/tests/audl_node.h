// The audit log commands' and library's tests on a harnessed node: a command's output by
// channel, and the DIZ daemon restarted without the audit log manager's definition (it
// then answers "not available", 0x4000A, for the audit log classes). Hosted tests only.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audit_node.h"

namespace audltest {

struct Output {
    int status = -1;
    std::string out, err;
};

// argv run with standard output and standard error apart.
inline Output command(const std::vector<std::string> &argv)
{
    const char *errFile = "/tmp/audltest.err";
    std::string line;
    for (const std::string &a : argv)
        line += ertest::quoted(a) + " ";
    line += std::string("2>") + errFile;
    Output o;
    FILE *p = popen(line.c_str(), "r");
    if (!p)
        return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        o.out.append(buf, n);
    const int st = pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    std::ifstream f(errFile);
    std::stringstream s;
    s << f.rdbuf();
    o.err = s.str();
    return o;
}

// f() run while the DIZ daemon serves no audit log manager: its definition taken away
// before the daemon starts, put back and the node as before after f.
template <class F>
::testing::AssertionResult withoutAuditManager(F f)
{
    const std::string mdef = "/usr/sbin/kestiv/cfg/rmdefs/QOR.HistLogRM.mdef";
    const std::string saved = "/usr/sbin/kestiv/cfg/QOR.HistLogRM.mdef.saved";
    ertest::run({ertest::kRmnode, "down"});
    if (rename(mdef.c_str(), saved.c_str()) != 0)
        return ::testing::AssertionFailure() << "rename: " << strerror(errno);
    const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.EventResponse"});
    if (up.status == 0)
        f();
    ertest::run({ertest::kRmnode, "down"});
    rename(saved.c_str(), mdef.c_str());
    const ertest::Run again = ertest::run({ertest::kRmnode, "up", "QOR.AuditLog", "QOR.AuditLogTemplate"});
    if (up.status != 0)
        return ::testing::AssertionFailure() << up.out;
    if (again.status != 0)
        return ::testing::AssertionFailure() << again.out;
    return ::testing::AssertionSuccess();
}

} // namespace audltest
