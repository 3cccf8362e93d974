// resmond with testrm for the query benchmarks: the daemon is started through tools/run
// --resmond under the master (as a person starts it), testrm by the daemon from its
// definition, which keeps AutoStart; the clients' handle is the one an enumerate returns.
#include "mc_resmond_side.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <mc_api.h>

#include <string>

namespace mcbench {
namespace {

const char kDefinition[] = "/usr/lib/zt-test/cdb/TestRM.mdef";
const char kRmdefs[] = "/usr/sbin/kestiv/cfg/rmdefs";

bool copy_file(const char *from, const std::string &to)
{
    std::ifstream in(from);
    if (!in) {
        fprintf(stderr, "resmond side: cannot read %s (is the test stage mounted?)\n", from);
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    std::ofstream(to) << s.str();
    // chmod sets the mode whatever the umask was, and it fails if nothing exists at that path, so
    // a file that could not be created is reported to the caller too.
    return chmod(to.c_str(), 0644) == 0;
}

// The handle of the one resource, once the daemon and its manager answer.
bool enumerate(zt_resource_handle_t *handle)
{
    mc_sess_hndl_t s{};
    if (mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &s) != 0)
        return false;
    mc_enumerate_rsp_t *r = nullptr;
    zt_uint32_t n = 0;
    char cls[] = "TestClass";
    // The order of the tests matters: r[0] is read only after the call succeeded with exactly one
    // response.
    bool ok = mc_enumerate_resources_bp_1(s, &r, &n, cls, nullptr) == 0 && n == 1 && r[0].mc_error.mc_errnum == 0 &&
              r[0].mc_rsrc_handle_count == 1;
    // The handle is copied out before the response that holds it is freed.
    if (ok)
        *handle = r[0].mc_rsrc_handles[0];
    if (r != nullptr)
        mc_free_response_1(r);
    mc_end_session_1(s);
    return ok;
}

std::string clsrv()
{
    // With the file missing or empty the string stays empty and IW is used, giving
    // /var/zt/IW/soc/mc/clsrv.
    std::string cluster;
    std::ifstream("/var/zt/cfg/current_cluster") >> cluster;
    return "/var/zt/" + (cluster.empty() ? std::string("IW") : cluster) + "/soc/mc/clsrv";
}

bool move(const std::string &from, const std::string &to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    fprintf(stderr, "query bench: cannot rename %s to %s: %s\n", from.c_str(), to.c_str(), strerror(errno));
    return false;
}

} // namespace

// Renaming leaves the listener bound and its open sessions connected; only new connects are
// affected. park_socket("canned") moves clsrv to clsrv.canned. Park the current listener before
// unparking another, because rename replaces whatever already has the target name.
bool park_socket(const char *tag) { return move(clsrv(), clsrv() + "." + tag); }
bool unpark_socket(const char *tag) { return move(clsrv() + "." + tag, clsrv()); }

bool master_runs()
{
    pid_t pid = 0;
    std::ifstream("/run/svcmaster.pid") >> pid;
    // Signal 0 only asks whether the process exists. A missing file leaves pid at 0, which must be
    // excluded because kill(0, 0) addresses the caller's own process group and would succeed.
    return pid > 0 && kill(pid, 0) == 0;
}

bool start_resmond_with_testrm(zt_resource_handle_t *handle)
{
    // Parents come before children, and the results are ignored because the directories may
    // already exist.
    for (const char *d : {"/usr/sbin/kestiv/cfg", kRmdefs, "/var/zt", "/var/zt/cfg"})
        mkdir(d, 0755);
    if (!copy_file(kDefinition, std::string(kRmdefs) + "/TestRM.mdef"))
        return false;
    std::ofstream("/var/zt/cfg/testrm.resources") << kTestrmResource << " 5\n";
    chmod("/var/zt/cfg/testrm.resources", 0644);
    // Only standard output is dropped, so the command's errors still reach the terminal.
    const std::string cmd = std::string(ZT_TOOLS_RUN) + " --resmond >/dev/null";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "resmond side: %s failed (run under tools/run, whose master it needs)\n", cmd.c_str());
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        // Each try opens and ends its own session, so a failed one leaves nothing behind for the
        // next. The deadline is checked only between tries, so a slow try can run past it.
        if (enumerate(handle))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    fprintf(stderr, "resmond side: no handle of %s from resmond within 60 s (its log: /var/zt/IW/log/mc/default)\n",
            kTestrmResource);
    return false;
}

void stop_resmond()
{
    if (system("svcdown -s ztdiz >/dev/null 2>&1") != 0)
        fprintf(stderr, "resmond side: svcdown -s ztdiz failed\n");
}

} // namespace mcbench
