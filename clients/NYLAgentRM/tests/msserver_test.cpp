// The management server class under the DIZ daemon on a harnessed node (one node, its
// own network): a define's checks answered in order with the class's messages, nothing
// stored by a refused define, and the two class actions' inputs and answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "er_daemon_node.h"

namespace {

class MgmtServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        unlink("/var/zt/cfg/ztdiz.acls");
        unlink("/var/zt/IW/cfg/mc.cdb");
        const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.ManagementServer"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { ertest::run({ertest::kRmnode, "down"}); }

    static std::vector<std::string> handles()
    {
        return ertest::lines(ertest::dizcall({"enumerate", "QOR.ManagementServer"}).out, "handle");
    }
};

struct DefineRow {
    std::vector<std::string> attrs;
    const char *error; // decimal error number
    std::string message;
};

TEST_F(MgmtServer, ADefineIsCheckedInOrderAndStoresNothingWhenRefused)
{
    const std::string longName(256, 'a');
    const DefineRow rows[] = {
        {{"Hostname=str:node1", "ManagerType=str:nyl"}, "98304",
         "2652-006 \"nyl\" is not a valid value for attribute \"ManagerType\"."},
        {{"Hostname=str:node1", "ManagerType=str:DKT"}, "7",
         "2652-031 QOR.ManagementServer resources with ManagerType of DKT can only be created internally."},
        {{"Hostname=str:node 1", "ManagerType=str:NYL"}, "98304",
         "2652-006 \"node 1\" is not a valid value for attribute \"Hostname\"."},
        {{"Hostname=str:a\"b", "ManagerType=str:NYL"}, "98304",
         "2652-006 \"a\"b\" is not a valid value for attribute \"Hostname\"."},
        {{"Hostname=str:" + longName, "ManagerType=str:NYL"}, "98304",
         "2652-006 \"" + longName + "\" is not a valid value for attribute \"Hostname\"."},
        {{"Hostname=str:", "ManagerType=str:NYL"}, "98304",
         "2652-006 \"\" is not a valid value for attribute \"Hostname\"."},
        {{"Hostname=str:node1", "ManagerType=str:NYL", "LocalHostname=str:my host"}, "98304",
         "2652-006 \"my host\" is not a valid value for attribute \"LocalHostname\"."},
        {{"Name=str:x", "Hostname=str:node1", "ManagerType=str:NYL"}, "65542",
         "2652-001 Attribute \"Name\" cannot be specified when defining a new resource."},
        {{"ManagerType=str:NYL"}, "98310",
         "2652-005 Attribute \"Hostname\" must be specified when defining a new resource."},
        {{"Hostname=str:node1"}, "98310",
         "2652-005 Attribute \"ManagerType\" must be specified when defining a new resource."},
        // Until the manage request is built a server is never stored half managed.
        {{"Hostname=str:node1", "ManagerType=str:NYL"}, "7",
         "2652-025 Error during define of QOR.ManagementServer resource for management server at node1. See trace "
         "file for details."},
    };
    for (const DefineRow &row : rows) {
        std::vector<std::string> args = {"define", "QOR.ManagementServer"};
        args.insert(args.end(), row.attrs.begin(), row.attrs.end());
        SCOPED_TRACE(row.attrs[0]);
        const ertest::Run r = ertest::dizcall(args);
        EXPECT_EQ(ertest::first(r.out, "error"), row.error) << r.out;
        EXPECT_EQ(ertest::first(r.out, "message"), row.message) << r.out;
    }
    EXPECT_TRUE(handles().empty());
}

struct ActionRow {
    const char *input;
    const char *error;  // "0" for an answer
    const char *answer; // the answer's value, or the error's message
};

TEST_F(MgmtServer, ThePollingIntervalActionKeepsOrChangesTheInterval)
{
    // The firmware check at the class's start found no firmware: no periodic check.
    const ActionRow rows[] = {
        {"sd:{i32:600}", "0", "600"}, {"sd:{i32:600}", "0", "600"}, {"sd:{i32:3}", "0", "600"},
        {"sd:{i32:-1}", "0", "600"},  {"sd:{i32:0}", "0", "0"},     {"sd:{i32:-1}", "0", "0"},
        {"sd:{i32:5}", "0", "5"},     {"sd:{i32:0}", "0", "0"},
        {"sd:{i32:-2}", "98310", "2652-014 Invalid or missing parameters for action SetRTASPollingInterval"},
    };
    for (const ActionRow &row : rows) {
        SCOPED_TRACE(row.input);
        const ertest::Run r =
            ertest::dizcall({"class-action", "QOR.ManagementServer", "SetRTASPollingInterval", row.input});
        EXPECT_EQ(ertest::first(r.out, "error"), row.error) << r.out;
        if (std::string(row.error) == "0")
            EXPECT_EQ(ertest::first(r.out, "result"), std::string("{i32:") + row.answer + "}") << r.out;
        else
            EXPECT_EQ(ertest::first(r.out, "message"), row.answer) << r.out;
    }
}

TEST_F(MgmtServer, RefreshNodeInfoTakesAHostAndOperationZero)
{
    const ActionRow rows[] = {
        {"sd:{str:*;i32:0}", "0", "{i32:1}"},
        {"sd:{str:node1;i32:0}", "0", "{i32:1}"},
        {"sd:{str:*;i32:1}", "98310", "2652-014 Invalid or missing parameters for action RefreshNodeInfo"},
        {"sd:{str:;i32:0}", "98310", "2652-014 Invalid or missing parameters for action RefreshNodeInfo"},
    };
    for (const ActionRow &row : rows) {
        SCOPED_TRACE(row.input);
        const ertest::Run r = ertest::dizcall({"class-action", "QOR.ManagementServer", "RefreshNodeInfo", row.input});
        EXPECT_EQ(ertest::first(r.out, "error"), row.error) << r.out;
        EXPECT_EQ(ertest::first(r.out, std::string(row.error) == "0" ? "result" : "message"), row.answer) << r.out;
    }
}

} // namespace
