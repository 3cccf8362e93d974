// The lost manager on a node: resmond under the master, TestRM started on demand by its
// StartCommand (rmpeer rm granting the binds, then ending when the query comes), the
// client libmonclient through mcprobe. (A manager that answered part of a command before
// it ended is resmond_lost_test.cpp's: libmonclient takes one record for a single
// resource.)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"
#include "resmond_test_util.h"
#include "rm_def.h"

#include <gtest/gtest.h>

namespace {

class LostNode : public ::testing::Test {
protected:
    void TearDown() override
    {
        node.stop();
        unlink((std::string(diz_rmdef_dir) + "/TestRM.mdef").c_str());
    }
    rsmtest::ResmondNode node;
};

std::string mcprobe(const std::string &calls)
{
    return rsmtest::output_of(std::string(MCPROBE_PATH) + " start2 local -- " + calls + " 2>&1");
}

TEST_F(LostNode, GoneWithTheQueryThenNotAvailable)
{
    rsmtest::rmpeer_as_testrm("bind\ndie 0x4013\n");
    ASSERT_TRUE(node.start());

    // Started on demand: the class and the resource bound, the query sent, the manager
    // ends: no response, once, last.
    const std::string out = mcprobe("query-p-handle-bp 7 Value");
    EXPECT_NE(out.find("record=errnum:262156 handle:7"), std::string::npos) << out;
    EXPECT_NE(out.find("2610-417 No response from the resource manager TestRM. The resource manager has terminated."),
              std::string::npos)
        << out << daetest::read_file("/tmp/rmpeer.log");
    const std::string log = daetest::read_file("/tmp/rmpeer.log");
    EXPECT_NE(log.find("sent 40000003024001"), std::string::npos) << "the class bind granted: " << log;
    EXPECT_NE(log.find("sent 580000030b4001"), std::string::npos) << "the resource bind granted";
    EXPECT_NE(log.find("dying"), std::string::npos) << log;

    // The next command: not available, and no second start.
    ASSERT_TRUE(mtest::eventually([] { return rsmtest::long_status().find("TestRM") != std::string::npos; }));
    const std::string next = mcprobe("enum-bp TestClass -");
    EXPECT_NE(next.find("record=errnum:262154"), std::string::npos) << next;
    EXPECT_NE(next.find("2610-415 Cannot execute the command. The resource manager TestRM is not available."),
              std::string::npos)
        << next;
    const std::string count = daetest::read_file("/tmp/startrm.count");
    EXPECT_EQ(std::count(count.begin(), count.end(), '\n'), 1) << "one start";
}

} // namespace
