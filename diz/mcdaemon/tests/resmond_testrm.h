// testrm (the test database's manager, on the real library) made ready for a daemon that
// starts after: its definition without AutoStart, so that the daemon starts it on demand
// by its StartCommand; the whole test database as the node's class database (the class
// definitions tools/run assembles hold only the classes a manager serves); its three
// resources r1 to r3. The processes that run it, for the tests that count starts or kill
// it; and a fixture of resmond under the node's master with testrm made ready.
#ifndef RESMOND_TESTRM_H
#define RESMOND_TESTRM_H

#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"
#include "rm_def.h"

namespace rsmtest {

inline constexpr char kTestRmPath[] = "/usr/lib/zt-test/testrm";

inline bool testrm_staged() { return access(kTestRmPath, X_OK) == 0; }

// The processes running testrm.
inline std::vector<pid_t> testrms()
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        char exe[256] = {};
        const std::string link = std::string("/proc/") + e->d_name + "/exe";
        if (isdigit(static_cast<unsigned char>(e->d_name[0])) && readlink(link.c_str(), exe, sizeof exe - 1) > 0 &&
            strcmp(exe, kTestRmPath) == 0)
            out.push_back(std::stoi(e->d_name));
    }
    if (d != nullptr)
        closedir(d);
    return out;
}

inline std::string testrm_definition() { return std::string(diz_rmdef_dir) + "/TestRM.mdef"; }

// Before the daemon starts (a fatal failure of the caller's test when a step fails).
inline void stage_testrm()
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
    daetest::write_file("/var/zt/cfg/testrm.resources", "r1 1\nr2 2\nr3 3\n");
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
class TestRmNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testrm_staged())
            GTEST_SKIP() << "testrm is not staged";
        ASSERT_NO_FATAL_FAILURE(stage_testrm());
        ASSERT_TRUE(node.start());
    }
    void TearDown() override
    {
        unstage_testrm();
        node.stop();
    }
    ResmondNode node;
};

} // namespace rsmtest

#endif
