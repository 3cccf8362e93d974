// resmond on a node of the harness, started as a person starts it: the controller's master
// as init starts it, then tools/run --resmond (RESMOND_ARGS its options); and what the
// tests read of it: its long status and the connections listed there, the default log.
#ifndef RESMOND_NODE_H
#define RESMOND_NODE_H

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <regex>
#include <string>

#include "dae_test_util.h"
#include "master_test_util.h"

namespace rsmtest {

inline const std::string kDefaultLog = "/var/zt/IW/log/mc/default";

// tools/run --resmond with the options; the daemon's pid once its loop answers a long
// status, else 0.
inline pid_t start_resmond(const std::string &args = "")
{
    const std::string run = std::string(getenv("ZT_SOURCE_DIR")) + "/tools/run";
    const mtest::Result r = cmdtest::run({run, "--resmond"}, {"RESMOND_ARGS=" + args}, 90);
    if (r.status != 0) {
        ADD_FAILURE() << "tools/run --resmond: " << r.status << " " << r.out << r.err;
        return 0;
    }
    pid_t pid = 0;
    const bool up = mtest::eventually([&] {
        const mtest::Result l = mtest::cmd({"svcls", "-s", "ztdiz"});
        std::smatch m;
        static const std::regex active(R"( ztdiz +(\d+) +active)");
        if (!std::regex_search(l.out, m, active))
            return false;
        pid = std::stoi(m[1]);
        return mtest::cmd({"svcls", "-l", "-s", "ztdiz"}).out.find("Trace flags set:") != std::string::npos;
    }, 15000);
    return up ? pid : 0;
}

inline std::string long_status() { return mtest::cmd({"svcls", "-l", "-s", "ztdiz"}).out; }

// The client connections the long status lists, local and remote.
inline int client_connections()
{
    const std::string s = long_status();
    int n = 0;
    for (const char *heading : {"Local client connections:\n", "Remote client connections:\n"}) {
        size_t at = s.find(heading);
        if (at == std::string::npos)
            continue;
        at = s.find('\n', at + strlen(heading)); // the column headings
        for (size_t end; at != std::string::npos && (end = s.find('\n', at + 1)) != std::string::npos && end > at + 1;
             at = end)
            n += 1;
    }
    return n;
}

// TestRM played by rmpeer rm with the scenario, started on demand by the StartCommand of
// its definition file (each start appends the script's pid to /tmp/startrm.count; rmpeer
// logs into /tmp/rmpeer.log).
inline void rmpeer_as_testrm(const std::string &scenario)
{
    const std::string rmpeer = std::string(getenv("ZT_SOURCE_DIR")) + "/diz/rmgrapi/tests/rmpeer/rmpeer";
    unlink("/tmp/startrm.count");
    unlink("/tmp/rmpeer.log");
    daetest::write_file("/tmp/rmpeer.scenario", scenario);
    daetest::write_file("/tmp/startrm.sh", "#!/bin/sh\necho $$ >> /tmp/startrm.count\nexec /usr/bin/python3 " + rmpeer +
                                               " rm --cluster IW --name TestRM --scenario /tmp/rmpeer.scenario "
                                               "--log /tmp/rmpeer.log --rm-id 0\n");
    chmod("/tmp/startrm.sh", 0755);
    mkdir("/usr/sbin/kestiv/cfg", 0755);
    mkdir("/usr/sbin/kestiv/cfg/rmdefs", 0755);
    const std::string def = "/usr/sbin/kestiv/cfg/rmdefs/TestRM.mdef";
    daetest::write_file(def, "ResourceManager\n\tClassKey=1\n\tStartCommand=/tmp/startrm.sh\n\tStopCommand=/bin/true\n"
                             "\tStartTime=30\n");
    chmod(def.c_str(), 0644);
}

// A master for the whole program and one daemon under it.
class ResmondNode {
public:
    // Starts both; the daemon's options as tools/run --resmond takes them.
    bool start(const std::string &args = "") { return start_master() && start_daemon(args); }
    // The two halves, for a test that watches the master before the daemon starts.
    bool start_master()
    {
        mtest::prepare();
        master_ = mtest::start_master_as_init("/tmp/resmond_node.master.trace");
        return master_ > 0;
    }
    bool start_daemon(const std::string &args = "")
    {
        pid_ = start_resmond(args);
        return pid_ > 0;
    }
    void stop()
    {
        if (pid_ > 0)
            mtest::cmd({"svcdown", "-s", "ztdiz"});
        if (master_ > 0) {
            kill(master_, SIGTERM);
            daetest::wait_gone(master_, 60);
        }
        pid_ = master_ = 0;
    }
    pid_t pid() const { return pid_; }
    pid_t master() const { return master_; }

private:
    pid_t master_ = 0;
    pid_t pid_ = 0;
};

} // namespace rsmtest

#endif
