// The command engine end to end: resmond under the master, testrm (the test database's
// manager on the real library, not AutoStart) started on demand by its StartCommand, the
// client libmonclient through mcprobe: enumerate, queries by the handles it gave, the
// manager killed while it sleeps in EnumerateResources.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"
#include "resmond_test_util.h"
#include "rm_def.h"

#include <gtest/gtest.h>

namespace {

const char kTestRM[] = "/usr/lib/zt-test/testrm";

// The processes running testrm.
std::vector<pid_t> testrms()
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
std::string control(const std::string &line)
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

std::string mcprobe(const std::string &calls)
{
    return rsmtest::output_of(std::string(MCPROBE_PATH) + " start2 local -- " + calls + " 2>&1");
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kTestRM, X_OK) != 0)
            GTEST_SKIP() << "testrm is not staged";
        std::string def = daetest::read_file("/usr/lib/zt-test/cdb/TestRM.mdef");
        const size_t auto_start = def.find("\tProperties=AutoStart\n");
        ASSERT_NE(auto_start, std::string::npos) << def;
        def.erase(auto_start, strlen("\tProperties=AutoStart\n"));
        mkdir("/usr/sbin/kestiv/cfg", 0755);
        mkdir(diz_rmdef_dir, 0755);
        const std::string path = std::string(diz_rmdef_dir) + "/TestRM.mdef";
        daetest::write_file(path, def);
        chmod(path.c_str(), 0644);
        daetest::write_file("/var/zt/cfg/testrm.resources", "r1 1\nr2 2\nr3 3\n");
        chmod("/var/zt/cfg/testrm.resources", 0644);
        ASSERT_TRUE(node.start());
    }
    void TearDown() override
    {
        for (pid_t p : testrms())
            kill(p, SIGKILL);
        node.stop();
        unlink((std::string(diz_rmdef_dir) + "/TestRM.mdef").c_str());
    }
    rsmtest::ResmondNode node;
};

TEST_F(Engine, StartedOnDemandEnumeratesAndAnswersQueriesByItsHandles)
{
    EXPECT_TRUE(testrms().empty()) << "not AutoStart";
    const std::string out = mcprobe("enum-bp TestClass - query-p-handle-bp @1 Name,Value "
                                    "query-p-handle-bp @3 Value,NodeNameList");
    EXPECT_NE(out.find("record=errnum:0 class:TestClass handles:3"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Name:8:r1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Value:2:1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Value:2:3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=NodeNameList:"), std::string::npos) << "NodeIDs answered as names: " << out;
    EXPECT_EQ(testrms().size(), 1u) << "started once";
}

TEST_F(Engine, KilledWhileEnumeratingAnswersOnceThenNotAvailable)
{
    ASSERT_NE(mcprobe("enum-bp TestClass -").find("handles:3"), std::string::npos);
    const std::vector<pid_t> running = testrms();
    ASSERT_EQ(running.size(), 1u);
    ASSERT_EQ(control("sleep EnumerateResources 30"), "ok\n");
    const std::string out_file = "/tmp/resmond_engine_test.enum";
    const pid_t probe = fork();
    if (probe == 0) {
        const std::string cmd = std::string(MCPROBE_PATH) + " start2 local -- enum-bp TestClass - > " + out_file + " 2>&1";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_TRUE(mtest::eventually([&] {
        return mtest::cmd({"traceview", "/var/zt/IW/log/mc/testrm.trace"}).out.find("EnumerateResources") !=
               std::string::npos;
    }));
    sleep(1); // inside the method's sleep
    kill(running[0], SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    const std::string out = daetest::read_file(out_file);
    EXPECT_NE(out.find("record=errnum:262156"), std::string::npos) << out;
    EXPECT_NE(out.find("2610-417 No response from the resource manager TestRM. The resource manager has terminated."),
              std::string::npos)
        << out;
    size_t records = 0;
    for (size_t at = out.find("record="); at != std::string::npos; at = out.find("record=", at + 1))
        ++records;
    EXPECT_EQ(records, 1u) << "once: " << out;
    const std::string next = mcprobe("enum-bp TestClass -");
    EXPECT_NE(next.find("record=errnum:262154"), std::string::npos) << next;
    EXPECT_TRUE(testrms().empty()) << "no second start";
}

} // namespace
