// The test build mgmtclient_slots on a harnessed node: its definition file, put over the
// product's, has the DIZ daemon start the test build in place of QOR.MgmtClientRMd, and
// the class answers through it.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "er_daemon_node.h"

namespace fs = std::filesystem;

namespace {

std::string exeOf(int pid)
{
    char path[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string bytesOf(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SlotsBuild, OnlyTheTestBuildReadsSlotFiles)
{
    const std::string product = bytesOf("/usr/sbin/kestiv/bin/QOR.MgmtClientRMd");
    const std::string test = bytesOf("/usr/lib/zt-test/mgmtclient_slots");
    ASSERT_FALSE(product.empty());
    ASSERT_FALSE(test.empty());
    EXPECT_EQ(product.find("/run/slots/"), std::string::npos);
    EXPECT_NE(test.find("/run/slots/"), std::string::npos);
}

TEST(SlotsBuild, ItsDefinitionFileStartsItInPlaceOfTheProduct)
{
    fs::create_directories("/usr/sbin/kestiv/cfg/rmdefs");
    fs::copy_file("/usr/lib/zt-test/cdb/slots/QOR.MgmtClientRM.mdef",
                  "/usr/sbin/kestiv/cfg/rmdefs/QOR.MgmtClientRM.mdef", fs::copy_options::overwrite_existing);
    const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.ManagementServer"});
    ASSERT_EQ(up.status, 0) << up.out;
    const int pid = ertest::activePid("MgmtClientSlots");
    ASSERT_GT(pid, 0) << ertest::run({"/usr/sbin/kestiv/bin/svcls", "-a"}).out;
    EXPECT_EQ(exeOf(pid), "/usr/lib/zt-test/mgmtclient_slots");
    EXPECT_EQ(ertest::activePid("QOR.MgmtClientRM"), 0);
    // The same daemon: the class's own action answers through it.
    const ertest::Run r =
        ertest::dizcall({"class-action", "QOR.ManagementServer", "SetRTASPollingInterval", "sd:{i32:0}"});
    EXPECT_EQ(ertest::first(r.out, "error"), "0") << r.out;
    EXPECT_EQ(ertest::first(r.out, "result"), "{i32:0}") << r.out;
    ertest::run({ertest::kRmnode, "down"});
}

} // namespace
