// The queries resmond answers or prepares itself, end to end on a harnessed node: resmond
// under the master, testrm started on demand with the resources R1, R2 and R3, the client
// libmonclient through mcprobe and the test's own calls. Commands by selection fetch their
// handles with an enumerate first (the message trace shows it going to testrm before the
// command proper); handle validation answers bad handles itself and sends the others to
// their class's manager; definition queries come from the class database with TestClass's
// texts from its catalog in the client's locale (German from the catalog testrm's build
// compiles, for a de_DE.UTF-8 locale made with localedef in the build tree).
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

#include <cu_cluster.h>

#include "resmond_engine_mc.h"
#include "resmond_query_mc.h"
#include "resmond_testrm_node.h"

#include <gtest/gtest.h>

namespace {

using rsmtest::first_with;
using rsmtest::joined;
using rsmtest::traced;

constexpr uint32_t kNoResources = 0x40008, kBadHandle = 0x3002C, kNotAvailable = 0x4000A,
                   kNoDescriptions = 0x4000F;

size_t count_of(const std::string &out, const std::string &what)
{
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
        ++n;
    return n;
}

// The client records of a code in the message trace: "FLAGS ERRNUM" each.
std::vector<std::string> client_records(const std::vector<std::string> &lines, uint32_t code)
{
    char prefix[32];
    snprintf(prefix, sizeof prefix, "client %#x ", code);
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l.substr(l.find(' ', strlen(prefix)) + 1)); // past the command id
    return out;
}

// testrm with the resources R1, R2 and R3 defined on this node (the daemon's selection
// names the node), none from its file.
class Query : public rsmtest::TestrmNode {
protected:
    Query() { resources = ""; }
    void SetUp() override
    {
        rsmtest::TestrmNode::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(rsmtest::define_r1_to_r3_here(&me), "");
    }
    zt_uint64_t me = 0;
};

// A selection that matches two of the three resources: the enumerate with the selection
// goes first, the query proper after it, and both resources come back; one that matches
// nothing is answered "No resources found." as the command's last answer.
TEST_F(Query, BySelectionFetchesTheHandlesFirst)
{
    rsmtest::trace_messages();
    const std::string out = rsmtest::mcprobe_calls("query-p-select-bp TestClass 'Name |< {\"R1\",\"R3\"}' Name,Value");
    EXPECT_NE(out.find("result=0\ncount=2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Name:8:R1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Name:8:R3\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("R2"), std::string::npos) << out;
    std::vector<std::string> t = traced();
    const long fetch = first_with(t, " 0x4007 "), query = first_with(t, " 0x4013");
    ASSERT_GE(fetch, 0) << joined(t);
    EXPECT_GT(query, fetch) << joined(t);
    // Two records, only the second the last.
    EXPECT_EQ(client_records(t, 0x8800000A), (std::vector<std::string>{"0x0 0x0", "0x1 0x0"})) << joined(t);

    const size_t mark = t.size();
    const std::string none = rsmtest::mcprobe_calls("query-p-select-bp TestClass 'Name == \"R9\"' Name");
    EXPECT_NE(none.find("record=errnum:" + std::to_string(kNoResources)), std::string::npos) << none;
    EXPECT_NE(none.find("rmsg=2610-407 No resources found."), std::string::npos) << none;
    t = traced();
    t.erase(t.begin(), t.begin() + static_cast<long>(std::min(mark, t.size())));
    EXPECT_EQ(client_records(t, 0x8800000A), (std::vector<std::string>{"0x1 0x40008"})) << joined(t);
    EXPECT_LT(first_with(t, " 0x4013"), 0) << "nothing to query: " << joined(t);

    // A set by selection takes the same way: only R2's Value changes.
    const std::string set = rsmtest::mcprobe_calls("set-select-bp TestClass 'Name == \"R2\"' Value=7 "
                                                   "query-p-select-bp TestClass 'Name |< {\"R1\",\"R2\"}' Value");
    EXPECT_NE(set.find("record=errnum:0 handle:"), std::string::npos) << set;
    EXPECT_NE(set.find("attr=Value:2:7\n"), std::string::npos) << set;
    EXPECT_NE(set.find("attr=Value:2:0\n"), std::string::npos) << set;
}

// Dynamic attributes by handle and by selection, answered from the daemon's instances:
// Level from the manager's segment, Status from its notification; one record per
// resource, the last one the last.
TEST_F(Query, DynamicValuesByHandleAndSelection)
{
    ASSERT_EQ(rsmtest::testrm_control("set R1 Level 42"), "ok\n");
    ASSERT_EQ(rsmtest::testrm_control("set R2 Level 7"), "ok\n");
    ASSERT_EQ(rsmtest::testrm_control("set R1 Status 3"), "ok\n");
    rsmtest::trace_messages();
    const std::string out = rsmtest::mcprobe_calls("enum-bp TestClass - query-d-handle-bp @1 Level,Status");
    EXPECT_NE(out.find("attr=Level:2:42\n"), std::string::npos) << out;
    EXPECT_NE(out.find("attr=Status:2:3\n"), std::string::npos) << out;
    const std::string sel = rsmtest::mcprobe_calls("query-d-select-bp TestClass 'Name |< {\"R1\",\"R2\"}' Level");
    EXPECT_NE(sel.find("result=0\ncount=2\n"), std::string::npos) << sel;
    EXPECT_NE(sel.find("attr=Level:2:42\n"), std::string::npos) << sel;
    EXPECT_NE(sel.find("attr=Level:2:7\n"), std::string::npos) << sel;
    const std::vector<std::string> t = traced();
    EXPECT_EQ(client_records(t, 0x0800000B), (std::vector<std::string>{"0x0 0x0", "0x1 0x0"})) << joined(t);
    EXPECT_GE(first_with(t, " 0x4020"), 0) << "monitoring started: " << joined(t);
}

// The daemon's stop ends the manager it started: testrm, started for the queries, is
// asked to quiesce and is gone once the daemon is, idle or with a query still in its
// method (GetAttributeValues sleeping) when the stop comes.
TEST_F(Query, TheDaemonsStopEndsTheManagersItStarted)
{
    for (const bool in_flight : {false, true}) {
        SCOPED_TRACE(in_flight ? "a query in the manager's method" : "the manager idle");
        if (in_flight) {
            ASSERT_TRUE(node.start());
            ASSERT_EQ(rsmtest::define_r1_to_r3_here(&me), "");
            ASSERT_EQ(rsmtest::testrm_control("sleep GetAttributeValues 2"), "ok\n");
        }
        const std::vector<pid_t> before = rsmtest::testrms();
        ASSERT_EQ(before.size(), 1u);
        std::thread asking([] { rsmtest::mcprobe_calls("query-p-select-bp TestClass 'Name == \"R1\"' Name"); });
        if (in_flight)
            EXPECT_TRUE(mtest::eventually([] {
                return mtest::cmd({"traceview", "/var/zt/IW/log/mc/testrm.trace"}).out.find("GetAttributeValues sleeps") !=
                       std::string::npos;
            }));
        else
            asking.join();
        const pid_t daemon = node.pid();
        EXPECT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
        EXPECT_TRUE(daetest::wait_gone(daemon));
        // The daemon waited for its manager: nothing of it is left once the daemon is gone.
        const daetest::ProcStat left = daetest::proc_stat(before[0]);
        EXPECT_TRUE(!left.ok || left.state == 'Z') << "testrm " << before[0] << " outlived the daemon";
        EXPECT_TRUE(rsmtest::testrms().empty());
        if (asking.joinable())
            asking.join();
        node.stop();
    }
}

// The values come from the daemon, yet the access lists still decide: the local user
// nobody may enumerate TestClass (a class command) but not query its resources.
class QueryAccess : public Query {
protected:
    QueryAccess() { acls = "TestClass\n none:nobody C l\nDEFAULT\n root@LOCALHOST * rw\n"; }
};

TEST_F(QueryAccess, DynamicValuesDeniedByTheLists)
{
    const std::string out = rsmtest::mcprobe_as_nobody("enum-bp TestClass - query-d-handle-bp @1 Level");
    EXPECT_NE(out.find("handles:3"), std::string::npos) << out;
    EXPECT_NE(out.find("record=errnum:262160 "), std::string::npos) << out;
    EXPECT_NE(out.find("rmsg=2610-418 Permission is denied"), std::string::npos) << out;
    EXPECT_EQ(out.find("attr=Level"), std::string::npos) << out;
}

// Validation: handles the daemon can tell are wrong are answered by it, each with
// 2610-350, the last of them the command's last; the others go to their class's manager
// as one 0x4001 per class, and a class no manager serves answers its handles itself.
TEST_F(Query, ValidatesHandles)
{
    rsmtest::trace_messages();
    // {1, ID, 0, 0, 0}: TestClass is subdivided, so a handle without a node is wrong.
    const std::string out = rsmtest::mcprobe_calls("validate-rsrc-hndl-bp 5,6");
    EXPECT_EQ(count_of(out, "record=errnum:" + std::to_string(kBadHandle) + " "), 2u) << out;
    EXPECT_EQ(count_of(out, "rmsg=2610-350 The specified resource handle is incorrect."), 2u) << out;
    std::vector<std::string> t = traced();
    EXPECT_EQ(client_records(t, 0x19), (std::vector<std::string>{"0x0 0x3002c", "0x1 0x3002c"})) << joined(t);
    EXPECT_LT(first_with(t, " 0x4001"), 0) << "nothing for a manager: " << joined(t);

    rsmtest::McSession s;
    ASSERT_TRUE(s.ok()) << s.failure;
    std::vector<rsmtest::Handle> h = s.enumerate("TestClass");
    ASSERT_EQ(h.size(), 3u) << s.failure;
    const uint32_t hi = static_cast<uint32_t>(me >> 32), lo = static_cast<uint32_t>(me);
    // TestClass's on this node, an OrphanClass one on this node, one of an unknown class.
    const std::vector<rsmtest::Handle> handles = {
        {h[0][0] | 0x4000, hi, lo, h[0][3], h[0][4]},
        {0x4002, hi, lo, 9, 0},
        {0x0033, 0, 0, 1, 0},
        {h[2][0] | 0x4000, hi, lo, h[2][3], h[2][4]},
    };
    const size_t mark = t.size();
    const std::vector<std::string> r = rsmtest::validate_handles(s, handles);
    ASSERT_EQ(r.size(), 4u) << s.failure;
    auto with = [&](const std::string &tail) {
        size_t n = 0;
        for (const std::string &l : r)
            n += l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
        return n;
    };
    char orphan[32];
    snprintf(orphan, sizeof orphan, "%u 4002:%x", kNotAvailable, hi);
    EXPECT_EQ(with("33:0"), 1u) << joined(r);
    EXPECT_EQ(std::count(r.begin(), r.end(), std::string(orphan)), 1) << joined(r);
    for (const std::string &l : r) {
        if (l.find(" 4001:") != std::string::npos) {
            EXPECT_NE(l.rfind(std::to_string(kNotAvailable) + " ", 0), 0u) << "answered by testrm: " << joined(r);
        }
    }
    t = traced();
    t.erase(t.begin(), t.begin() + static_cast<long>(std::min(mark, t.size())));
    size_t validations = 0;
    for (const std::string &l : t)
        if (l.rfind("rm ", 0) == 0 && l.find("0x4001") != std::string::npos)
            ++validations;
    EXPECT_EQ(validations, 1u) << "one for TestClass; OrphanClass has no manager: " << joined(t);
    const std::vector<std::string> records = client_records(t, 0x19);
    ASSERT_EQ(records.size(), 4u) << joined(t);
    for (size_t i = 0; i + 1 < records.size(); ++i)
        EXPECT_EQ(records[i].substr(0, 4), "0x0 ") << joined(t);
    EXPECT_EQ(records.back().substr(0, 4), "0x1 ") << joined(t);
}

// Definition queries in the client's locale: TestClass's texts from its German catalog,
// a message the catalog lacks as the default text, the NodeIDs locator as NodeNameList;
// a class without a manager here gives its records 2610-414 and no texts.
class Definitions : public Query {
protected:
    static void SetUpTestSuite()
    {
        setenv("LOCPATH", ZT_TEST_LOCALES, 1);
        setenv("RESMOND_ENV", "LOCPATH=" ZT_TEST_LOCALES, 1);
    }
    void TearDown() override
    {
        setlocale(LC_ALL, "C");
        Query::TearDown();
    }
};

TEST_F(Definitions, TextsFromTheClassCatalogInTheClientsLocale)
{
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the build tree's locale";
    {
        rsmtest::McSession s;
        ASSERT_TRUE(s.ok()) << s.failure;
        const std::vector<rsmtest::DefTexts> c = rsmtest::qdef_class(s, "TestClass");
        ASSERT_EQ(c.size(), 1u) << s.failure;
        EXPECT_EQ(c[0].errnum, 0u);
        EXPECT_EQ(c[0].display, "Testklasse");
        EXPECT_EQ(c[0].description, "Eine Ressourcenklasse, die der Testmanager testrm bedient.");
        EXPECT_EQ(c[0].locator, "NodeNameList");
        const std::vector<rsmtest::DefTexts> p = rsmtest::qdef_pattrs(s, "TestClass", {"Name", "Value", "NodeNameList"});
        ASSERT_EQ(p.size(), 3u) << s.failure;
        const struct {
            const char *name, *display, *description, *group;
        } rows[] = {
            {"Name", "Name", "Der Name der Ressource.", "Allgemein"},
            {"Value", "Wert", "description is not available", "Allgemein"}, // message 8 is missing
            {"NodeNameList", "Node Name List", // the daemon's own text (no German zt_diz.cat here)
             "This attribute lists the symbolic names of the nodes where the operational\ninterface of the "
             "resource is available.",
             "Allgemein"},
        };
        for (const auto &row : rows) {
            const auto d = std::find_if(p.begin(), p.end(), [&](const rsmtest::DefTexts &x) { return x.name == row.name; });
            ASSERT_NE(d, p.end()) << row.name;
            EXPECT_EQ(d->errnum, 0u) << row.name;
            EXPECT_EQ(d->display, row.display) << row.name;
            EXPECT_EQ(d->description, row.description) << row.name;
            EXPECT_EQ(d->group, row.group) << row.name;
        }
        // Without descriptions: no texts at all.
        const std::vector<rsmtest::DefTexts> bare = rsmtest::qdef_class(s, "TestClass", true);
        ASSERT_EQ(bare.size(), 1u) << s.failure;
        EXPECT_EQ(bare[0].display, "(null)");
        EXPECT_EQ(bare[0].description, "(null)");
        EXPECT_EQ(bare[0].locator, "NodeNameList");

        // OrphanClass has no manager here: its records carry 2610-414 and no texts. Its
        // ResourceHandle has no default in the database: answered all the same (the
        // daemon once ended on such a definition).
        const std::vector<rsmtest::DefTexts> oc = rsmtest::qdef_class(s, "OrphanClass");
        const std::vector<rsmtest::DefTexts> op = rsmtest::qdef_pattrs(s, "OrphanClass", {});
        ASSERT_EQ(oc.size(), 1u) << s.failure;
        ASSERT_EQ(op.size(), 2u) << s.failure;
        for (const rsmtest::DefTexts &r : {oc[0], op[0], op[1]}) {
            EXPECT_EQ(r.errnum, kNoDescriptions);
            EXPECT_EQ(r.display, "(null)");
            EXPECT_EQ(r.description, "(null)");
            for (const std::string *text : {&r.group, &r.locator}) {
                if (!text->empty()) {
                    EXPECT_EQ(*text, "(null)");
                }
            }
        }
    }
    // The English catalog for a locale without its own.
    setlocale(LC_ALL, "C");
    rsmtest::McSession s;
    const std::vector<rsmtest::DefTexts> c = rsmtest::qdef_class(s, "TestClass");
    ASSERT_EQ(c.size(), 1u) << s.failure;
    EXPECT_EQ(c[0].display, "Test Class");

    // mcprobe's view: one record with its one manager and key range; all classes in one
    // answer, the last record the last.
    const std::string out = rsmtest::mcprobe_calls("qdef-resource-class-bp TestClass");
    EXPECT_NE(out.find("count=1\nrecord=errnum:0 class:TestClass id:1 "), std::string::npos) << out;
    EXPECT_NE(out.find(" mgrs:1\nmgr=TestRM:1:1\n"), std::string::npos) << out;
    rsmtest::trace_messages();
    const std::string all = rsmtest::mcprobe_calls("qdef-resource-class-bp -");
    EXPECT_NE(all.find("count=2\n"), std::string::npos) << all;
    EXPECT_NE(all.find("class:OrphanClass id:2 "), std::string::npos) << all;
    EXPECT_EQ(client_records(traced(), 0x10), (std::vector<std::string>{"0x0 0x0", "0x1 0x4000f"})) << all;
}

} // namespace
