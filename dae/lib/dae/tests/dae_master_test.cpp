// The fixture daemon under the real controller master, defined with svcadd -K and
// reached through the installed commands: a long status with the controller's entry
// first, svcreq256 and its informational lines, an error line with '%' and the
// command's exit code, a daemon without an other-request handler, and a stop.
#include "dae_test_util.h"
#include "master_test_util.h"

#include <gtest/gtest.h>
#include <svcctl.h>

namespace {

using daetest::TempDir;

class DaeUnderMaster : public ::testing::Test {
protected:
    void SetUp() override
    {
        mtest::prepare();
        master_ = mtest::start_master_as_init();
        ASSERT_GT(master_, 0) << "the master did not start";
    }
    void TearDown() override
    {
        if (master_ > 0) {
            kill(master_, SIGTERM);
            EXPECT_TRUE(daetest::wait_gone(master_, 60));
        }
    }
    // Defines and starts one fixture daemon; its start-up report.
    std::map<std::string, std::string> start(const std::string &name, const std::string &program,
                                             const std::string &args)
    {
        const std::string report = dir_ / (name + ".report");
        EXPECT_EQ(mtest::cmd({"svcadd", "-s", name, "-p", program, "-u", "0", "-K", "-G", "demo", "-w", "1", "-i",
                              "/dev/null", "-o", dir_ / (name + ".out"), "-e", dir_ / (name + ".err"), "-a",
                              "-P " + report + " " + args})
                      .status,
                  0);
        EXPECT_EQ(mtest::cmd({"svcup", "-s", name}).status, 0);
        EXPECT_TRUE(daetest::wait_for_file(report));
        return daetest::parse_kv(daetest::read_file(report));
    }
    TempDir dir_;
    pid_t master_ = -1;
};

TEST_F(DaeUnderMaster, AnswersThroughTheCommands)
{
    auto r = start("daedemo", daetest::daedemo(), "-l 3");
    ASSERT_EQ(r["rc"], "0") << r["detail"];
    EXPECT_EQ(r["mask"], "1") << "the master's kind";
    EXPECT_EQ(r["socket"], "3");
    const std::string pid = r["pid"];

    // Long status: the controller's heading and own entry first, then the daemon's lines.
    mtest::Result ls = mtest::cmd({"svcls", "-l", "-s", "daedemo"});
    EXPECT_EQ(ls.status, 0) << ls.out;
    std::vector<std::string> v = mtest::lines(ls.out);
    ASSERT_EQ(v.size(), 5u) << ls.out;
    EXPECT_EQ(v[0].rfind("Subsystem", 0), 0u) << v[0];
    EXPECT_EQ(v[1].rfind(" daedemo ", 0), 0u) << v[1];
    EXPECT_NE(v[1].find("demo             " + pid), std::string::npos) << v[1];
    EXPECT_NE(v[1].find("active"), std::string::npos) << v[1];
    EXPECT_NE(v[2].find("daedemo line 1 of 3"), std::string::npos) << v[2];
    EXPECT_NE(v[4].find("daedemo line 3 of 3"), std::string::npos) << v[4];

    // Request 256 reaches the handler with its data; the command prints the lines.
    mtest::Result hello = mtest::cmd({"svcreq256", "-s", "daedemo", "-a", "hello"});
    EXPECT_EQ(hello.status, 0);
    EXPECT_EQ(hello.out, "action 256 parm1 0 parm2 0\ndata hello\nlength 6 terminated yes\n");

    // An error line arrives intact, and the command fails.
    mtest::Result err = mtest::cmd({"svcreq257", "-s", "daedemo", "-a", "50% done"});
    EXPECT_EQ(err.status, 1);
    EXPECT_EQ(err.out, "50% done\n");

    // A normal stop: answered, then the daemon ends.
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "daedemo"}).status, 0);
    EXPECT_TRUE(daetest::wait_gone(atoi(pid.c_str())));
}

TEST_F(DaeUnderMaster, WithoutOtherRequestHandler)
{
    auto r = start("daedemo2", daetest::daedemo(false), "");
    ASSERT_EQ(r["rc"], "0") << r["detail"];
    mtest::Result res = mtest::cmd({"svcreq256", "-s", "daedemo2", "-a", "hello"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "0513-129 The daedemo2 subsystem does not support the requested action.\n");
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "daedemo2"}).status, 0);
    EXPECT_TRUE(daetest::wait_gone(atoi(r["pid"].c_str())));
}

} // namespace
