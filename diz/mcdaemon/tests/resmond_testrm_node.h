// A harnessed node with resmond under the master and testrm (the test database's manager
// on the real library, not AutoStart, so that the daemon starts it on demand by its
// StartCommand), the whole test database (OrphanClass too) and testrm's resources file;
// and what the tests read of it: testrm's processes and control socket, mcprobe's
// output, the message trace as rmtrace.py reads it.
#ifndef RESMOND_TESTRM_NODE_H
#define RESMOND_TESTRM_NODE_H

#include <ctype.h>
#include <string.h>
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"
#include "resmond_test_util.h"
#include "rm_def.h"

namespace rsmtest {

inline const char kTestRM[] = "/usr/lib/zt-test/testrm";

// The processes running testrm.
inline std::vector<pid_t> testrms()
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        char exe[256] = {};
        const std::string link = std::string("/proc/") + e->d_name + "/exe";
        if (isdigit(static_cast<unsigned char>(e->d_name[0])) && readlink(link.c_str(), exe, sizeof exe - 1) > 0 &&
            strcmp(exe, kTestRM) == 0)
            out.push_back(std::stoi(e->d_name));
    }
    if (d != nullptr)
        closedir(d);
    return out;
}

// One control line to testrm; its answer.
inline std::string testrm_control(const std::string &line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, "/run/testrm.ctl");
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    const std::string l = line + "\n";
    std::string out;
    if (write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size())) {
        char b[256];
        const ssize_t n = read(fd, b, sizeof b);
        if (n > 0)
            out.assign(b, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

// mcprobe's output for the calls on one session (`env`: variables before the command).
inline std::string mcprobe_calls(const std::string &calls, const std::string &env = "")
{
    return output_of(env + (env.empty() ? "" : " ") + MCPROBE_PATH + " start2 local -- " + calls + " 2>&1");
}

// What mcprobe prints as the local user nobody.
inline std::string mcprobe_as_nobody(const std::string &calls)
{
    return output_of("setpriv --reuid=nobody --regid=nogroup --clear-groups " + std::string(MCPROBE_PATH) +
                     " start2 local -- " + calls + " 2>&1");
}

// The message trace from now on.
inline void trace_messages()
{
    unlink("/var/zt/IW/log/mc/msgtrace");
    const mtest::Result r = mtest::cmd({"svcreq256", "-s", "ztdiz", "-a", "msgs=1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat st;
    ASSERT_EQ(stat("/var/zt/IW/log/mc/msgtrace", &st), 0) << "svcreq256 -a msgs: " << r.out << r.err;
}
// Its lines as rmtrace.py reads them: "rm ID CODES targets=N", "client CODE ID FLAGS ERRNUM".
inline std::vector<std::string> traced()
{
    const std::string out =
        output_of("python3 " + source_dir() + "/diz/mcdaemon/tests/rmtrace.py /var/zt/IW/log/mc/msgtrace 2>&1");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}
inline std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}
// The index of the first line holding `text`, else -1.
inline long first_with(const std::vector<std::string> &lines, const std::string &text)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<long>(i);
    return -1;
}

inline std::string testrm_definition() { return std::string(diz_rmdef_dir) + "/TestRM.mdef"; }

// testrm made ready for a daemon that starts after (a fatal failure of the caller's test
// when a step fails): its definition without AutoStart, the whole test database as the
// node's class database, OrphanClass too (the class definitions tools/run assembles hold
// only the classes a manager serves), its resources ("NAME VALUE" lines).
inline void stage_testrm(const std::string &resources)
{
    std::string def = daetest::read_file("/usr/lib/zt-test/cdb/TestRM.mdef");
    const size_t auto_start = def.find("\tProperties=AutoStart\n");
    ASSERT_NE(auto_start, std::string::npos) << def;
    def.erase(auto_start, strlen("\tProperties=AutoStart\n"));
    mkdir("/usr/sbin/kestiv/cfg", 0755);
    mkdir(diz_rmdef_dir, 0755);
    daetest::write_file(testrm_definition(), def);
    chmod(testrm_definition().c_str(), 0644);
    mkdir("/var/zt/IW", 0755);
    mkdir("/var/zt/IW/cfg", 0755);
    const mtest::Result cdb =
        mtest::cmd({"/usr/lib/zt-test/dizcdb", "mkcdb", "/usr/lib/zt-test/cdb/test.json", "/var/zt/IW/cfg/mc.cdb"});
    ASSERT_EQ(cdb.status, 0) << cdb.out << cdb.err;
    daetest::write_file("/var/zt/cfg/testrm.resources", resources);
    chmod("/var/zt/cfg/testrm.resources", 0644);
}

// After the daemon stopped: no testrm left running, no definition left behind.
inline void unstage_testrm()
{
    for (pid_t p : testrms())
        kill(p, SIGKILL);
    unlink(testrm_definition().c_str());
}

// Each test: testrm made ready, then resmond started; skipped where testrm is not staged.
class TestrmNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kTestRM, X_OK) != 0)
            GTEST_SKIP() << "testrm is not staged";
        ASSERT_NO_FATAL_FAILURE(stage_testrm(resources));
        if (!acls.empty()) {
            daetest::write_file(kAcls, acls);
            chmod(kAcls, 0644);
            // nobody's local identity maps to the local user nobody.
            daetest::write_file(kMap, "unix:nobody@*=nobody\n");
            chmod(kMap, 0644);
        }
        ASSERT_TRUE(node.start());
    }
    void TearDown() override
    {
        for (pid_t p : testrms())
            kill(p, SIGKILL);
        node.stop();
        unstage_testrm();
        if (!acls.empty()) {
            unlink(kAcls);
            unlink(kMap);
        }
    }
    static constexpr const char *kAcls = "/var/zt/cfg/ztdiz.acls";
    static constexpr const char *kMap = "/var/zt/cfg/ztsec_map.local";
    // testrm's resources: "NAME VALUE" lines.
    std::string resources = "r1 1\nr2 2\nr3 3\n";
    // The administrator's access lists, when not empty (the local user nobody mapped too).
    std::string acls;
    ResmondNode node;
};

} // namespace rsmtest

#endif
