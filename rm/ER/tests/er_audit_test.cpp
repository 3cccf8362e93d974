// The event response daemon's audit records through the real audit log daemon on a
// harnessed node: a condition on the audit log's own subsystems watches AUDL, one auditrec
// makes the event, and logquery lists what the daemon recorded of its monitoring, the
// event and the run, in order; a restart over a log that lost two of its templates
// defines those two and leaves the others.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "er_daemon_node.h"

using ertest::dizcall;
using ertest::first;
using ertest::lines;
using ertest::run;

namespace {

const std::string kBin = "/usr/sbin/kestiv/bin/";

std::string defined(std::vector<std::string> args)
{
    args.insert(args.begin(), "define");
    const ertest::Run r = dizcall(args);
    EXPECT_EQ(first(r.out, "error"), "0") << r.out;
    return first(r.out, "handle");
}

// The messages of RIRU's records, as logquery lists them (one a line).
std::vector<std::string> riruMessages()
{
    const ertest::Run r = run({kBin + "logquery", "-x", "-S", "RIRU", "Message"});
    std::vector<std::string> v;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t nl = r.out.find('\n', at);
        if (nl == std::string::npos)
            nl = r.out.size();
        std::string line = r.out.substr(at, nl - at);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        v.push_back(line);
        at = nl + 1;
    }
    return v;
}

// TemplateId -> handle of RIRU's templates.
std::map<int, std::string> riruTemplates()
{
    std::map<int, std::string> m;
    for (int id = 1; id <= 36; ++id) {
        const std::string h = first(dizcall({"enumerate", "QOR.AuditLogTemplate",
                                             "Subsystem == \"RIRU\" && TemplateId == " + std::to_string(id)})
                                        .out,
                                    "handle");
        if (!h.empty())
            m[id] = h;
    }
    return m;
}

class Audit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const ertest::Run up = run({ertest::kRmnode, "up", "QOR.Condition", "QOR.AuditLog"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { run({ertest::kRmnode, "down"}); }
};

TEST_F(Audit, AnEventOfTheAuditLogItselfIsRecordedInOrder)
{
    ASSERT_TRUE(first(dizcall({"enumerate", "QOR.AuditLog", "Name == \"AUDL\""}).out, "handle").empty())
        << "no AUDL subsystem yet";
    const std::string c1 = defined({"QOR.Condition", "Name=str:c1", "ResourceClass=str:QOR.AuditLog",
                                    "SelectionString=str:Name == \"AUDL\"", "EventExpression=str:RecordsAdded > 0"});
    const std::string r1 =
        defined({"QOR.EventResponse", "Name=str:r1",
                 "Actions=sd[]:{str:a;u32[]:0;u32[]:0;u32[]:0;str:true;u32:1;u32:0;i32:0;u32:0;str[]:;i32:0}"});
    defined({"QOR.Association", "ConditionHandle=h:" + c1, "EventResponseHandle=h:" + r1, "ActiveFlag=u32:1"});
    ASSERT_TRUE(ertest::eventually([] {
        const std::vector<std::string> m = riruMessages();
        return !m.empty() && m[0] == "Monitoring of condition c1 is started successfully.";
    })) << "no record of the start";

    const ertest::Run rec = run({kBin + "auditrec", "-t4", "-M[%s] hello", "-I999", "-S1", "-CQOR.AUDL.cat", "-n7",
                                 "-sv1", "-lpkg1", "-cCOMP", "-fx.c", "world"});
    ASSERT_EQ(rec.status, 0) << rec.out;
    std::vector<std::string> m;
    EXPECT_TRUE(ertest::eventually([&] {
        m = riruMessages();
        return m.size() >= 4;
    })) << "records: " << m.size();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], "Monitoring of condition c1 is started successfully.");
    std::smatch event, announced, completed;
    ASSERT_TRUE(std::regex_match(m[1], event, std::regex(R"(Event : c1 occurred at (.+) on AUDL on (.+)\.)"))) << m[1];
    ASSERT_TRUE(std::regex_match(m[2], announced,
                                 std::regex(R"(Event from c1 that occurred at (.+) will cause true from r1 to be executed\.)")))
        << m[2];
    ASSERT_TRUE(std::regex_match(
        m[3], completed,
        std::regex(R"(Event from c1 that occurred at (.+) caused true from r1 to complete with a return code of 0\.)")))
        << m[3];
    // One event: the same time in all three; the node the audit log runs on.
    EXPECT_EQ(announced[1], event[1]);
    EXPECT_EQ(completed[1], event[1]);
    const std::string nodes = dizcall({"query", "QOR.AuditLog", "Name == \"AUDL\"", "NodeNameList"}).out;
    EXPECT_NE(nodes.find(event[2].str()), std::string::npos) << nodes;
    // The event record is template 31 (with the node), the run's 7 and 8, category 0.
    const std::vector<std::string> records = ertest::auditRecords();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], "1 0: \"c1\"");
    EXPECT_EQ(records[1].rfind("31 0: \"Event\" \"c1\" ", 0), 0u) << records[1];
    EXPECT_EQ(records[2].rfind("7 0: \"Event\" \"c1\" ", 0), 0u) << records[2];
    EXPECT_EQ(records[3].rfind("8 0: \"Event\" \"c1\" ", 0), 0u) << records[3];
}

TEST_F(Audit, ARestartDefinesOnlyTheMissingTemplates)
{
    const std::map<int, std::string> before = riruTemplates();
    ASSERT_EQ(before.size(), 36u);
    for (int id : {5, 6})
        ASSERT_EQ(first(dizcall({"undefine", before.at(id)}).out, "error"), "0");
    ASSERT_EQ(riruTemplates().size(), 34u);

    const pid_t old = ertest::activePid("QOR.EvRespRM");
    ASSERT_NE(old, 0);
    ASSERT_EQ(run({kBin + "svcdown", "-s", "QOR.EvRespRM"}).status, 0);
    // Down once the controller calls it inoperative (not while it stops).
    ASSERT_TRUE(ertest::eventually([] {
        return run({kBin + "svcls", "-s", "QOR.EvRespRM"}).out.find("inoperative") != std::string::npos;
    }));
    ASSERT_EQ(run({kBin + "svcup", "-s", "QOR.EvRespRM"}).status, 0);
    std::map<int, std::string> after;
    EXPECT_TRUE(ertest::eventually([&] {
        after = riruTemplates();
        return after.size() == 36;
    })) << after.size();
    // No define of a template that exists was even tried (each would be refused).
    const std::string trace = run({kBin + "traceview", "/var/zt/IW/log/mc/QOR.EvRespRM/trace"}).out;
    EXPECT_EQ(trace.find("mcdefineTP"), std::string::npos) << trace.substr(trace.find("mcdefineTP"), 300);
    for (const auto &[id, handle] : after) {
        if (id == 5 || id == 6)
            EXPECT_NE(handle, before.at(id)) << "template " << id << " defined again";
        else
            EXPECT_EQ(handle, before.at(id)) << "template " << id << " left as it was";
    }
}

} // namespace
