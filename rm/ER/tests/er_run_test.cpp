// Response command runs in process, on the event response class over a real rm_init (in the
// harness, as root): events queued for a response's actions run their commands as root in
// the RIRU environment, nothing of the event reaches a command line, each run's two audit
// records go to a recording condition class, and the four workers take the queue in order.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <rmf.h>
#include <zt_trace_records.h>

#include "Event.h"
#include "EventResponseRccp.h"
#include "RIruRmcp.h"
#include "RunCommand.h"
#include "dizcall_values.h"
#include "er_node.h"
#include "er_test_actions.h"
#include "rmf_test_records.h"

using namespace kestiv_rmf;
using ertest::Action;
using ertest::Actions;

namespace {

const std::string kTrace = "/tmp/er_run_test.trace";
// The commands write their output here. SetUp removes and recreates the directory for each test,
// so a file found in it comes from the running test.
const std::string kDir = "/tmp/er_run";

// One audit record as the sink got it: the template, the category and the fields after the
// four common elements, each as its typed text ("str:...", "i32:3").
struct Record {
    // For a run, template 7 announces the command and the other templates tell how it ended. The
    // category is 1 only where the exit status was checked and differed.
    unsigned int templateId = 0, category = 0;
    std::vector<std::string> fields;
};

// The condition class of these tests: it records the runs' audit records.
class RecordingCondition final : public rmsk::Rccp, public riru::ERAuditSink {
public:
    // Stands in the class table under the name QOR.Condition, which is how the response class
    // comes to hand its audit records to it. The values() table is static, so it can be used here
    // before the object itself is built.
    explicit RecordingCondition(rmsk::Rmcp *rmcp) : rmsk::Rccp(&values(), rmcp) { loadResources(); }
    rmsk::Rcp *makeRcp(zt_resource_handle_t *h) override { return new rmsk::Rcp(h, this); }
    // The workers call this from their own threads, so the list is locked. The texts are made
    // before the lock is taken.
    int makeAuditRecord(zt_structured_data_t *sd) override
    {
        Record r;
        r.templateId = sd->elements[2].value.val_uint32;
        r.category = sd->elements[1].value.val_uint32;
        for (zt_uint32_t i = 4; i < sd->element_count; ++i)
            r.fields.push_back(dizcall::valueText(sd->elements[i].data_type, sd->elements[i].value));
        std::lock_guard<std::mutex> hold(mutex);
        records.push_back(r);
        return 0;
    }
    // Returns a copy and removes nothing, so the counts grow over a whole test. Callers compare
    // against a total or remember the size from before.
    std::vector<Record> taken()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return records;
    }
    // The tables are static because the class keeps working from them after the constructor. One
    // class attribute and one resource attribute are enough, as no condition resource is defined
    // here.
    static const rmsk::ClassValues &values()
    {
        static RMPersAttrDef cls[] = {{const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x20}};
        static RMPersAttrDef res[] = {{const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32}};
        static const rmsk::ClassValues v = {"QOR.Condition", cls, 1, res, 1, nullptr, 0, nullptr, 0, -1, -1, false,
                                            false, {{0x18000, 1}, {0x10005, 5}, {0x18004, 6}, {0x18005, 7}, {0x10008, 4}}};
        return v;
    }

private:
    std::mutex mutex;
    std::vector<Record> records;
};

// A file that does not exist gives an empty string, so a test can poll a file before the command
// has created it.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool eventually(const std::function<bool()> &cond, int ms = 60000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

std::string traceReport()
{
    std::string text;
    FILE *p = popen(("/usr/sbin/kestiv/bin/traceview " + kTrace).c_str(), "r");
    if (!p)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    pclose(p);
    return text;
}

// The newline that ends the text adds no empty last line: "s\ns\n" gives two entries.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class Runs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Action windows are given by weekday and time of day, so the time zone is fixed before
        // anything runs. Otherwise the Monday 10:00 of the test event could fall on another hour
        // or day on some nodes.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(ertest::node_setup(kTrace), 0);
        rmsk::startTrace("_ERD");
    }
    void SetUp() override
    {
        ASSERT_EQ(ertest::fresh_tree(), 0);
        // The marker file /tmp/pwn is removed as well, so that finding it later can only mean that
        // a command of this test made it.
        ASSERT_EQ(ertest::shell("rm -rf " + kDir + " /tmp/pwn; mkdir -p " + kDir), 0);
        rmcp = new riru::RIruRmcp("QOR.EvRespRM", 1);
        responses = new riru::EventResponseRccp("QOR.EventResponse", RM_OBJECT_BASIC, rmcp);
        condition = new RecordingCondition(rmcp);
        // StartUp comes after the condition class has been built, and the check behind it makes
        // sure that the response class uses this one as its audit sink.
        ASSERT_EQ(responses->StartUp(nullptr), 0);
        ASSERT_EQ(responses->getConditionRccp(), condition);
    }
    void TearDown() override { delete rmcp; }

    // A response named name with the actions; its handle.
    zt_resource_handle_t define(const char *name, const std::vector<Action> &list)
    {
        // Holds the array that v[1] points into, so it must stay alive until defineResource has
        // returned.
        Actions actions(list);
        rm_attribute_value_t v[2] = {{riru::ER_ATTR_NAME, ZT_CHAR_PTR, {}}, {riru::ER_ATTR_ACTIONS, ZT_SD_PTR_ARRAY, {}}};
        v[0].rm_value.ptr_char = const_cast<char *>(name);
        v[1].rm_value.ptr_array = actions.get();
        rmftest::calls().clear();
        responses->defineResource(rec.defineResponse(), nullptr, v, 2);
        EXPECT_EQ(rmftest::calls().size(), 1u);
        EXPECT_EQ(rmftest::calls()[0].find("2636-"), std::string::npos) << rmftest::calls()[0];
        return rmftest::lastDefined();
    }

    // The event's inputs; queue() hands one to the class.
    struct EventIn {
        const char *condName = "c1";
        zt_resource_handle_t cond{};
        const char *rsrcName = "/var";
        const zt_array_t *nodes = nullptr;
        zt_uint32_t severity = 0;
        mc_event_flags_t flags = 0;
        struct timeval time = {1704067200 + 10 * 3600, 0}; // a Monday, 10:00 UTC
        zt_data_type_t type = ZT_INT32;
        zt_value_t value{};
    };
    void queue(const zt_resource_handle_t &response, const EventIn &in)
    {
        // The resource handle is left zero, as the tests look at the resource's name only. The
        // event is handed over with QueueEvent and not deleted here; the class deletes it after
        // its last run.
        zt_resource_handle_t rsrc{};
        auto *e = new riru::Event(&in.cond, in.condName, "node1", in.nodes, in.severity, &rsrc, in.rsrcName, "Class",
                                  "QOR.Class", &in.time, in.flags, "X > 1", "An attribute", "X", in.type, &in.value,
                                  &response, rmcp);
        responses->QueueEvent(e);
    }
    // Waits for n completion records (any but template 7) and returns every record.
    std::vector<Record> completed(size_t n)
    {
        // Counts the runs that have ended, leaving out the announcing records. n is the total
        // since SetUp, not the number of new ones: a second run in the same test waits for 2.
        auto done = [&] {
            const std::vector<Record> r = condition->taken();
            return static_cast<size_t>(std::count_if(r.begin(), r.end(), [](const Record &x) {
                       return x.templateId != 7;
                   })) >= n;
        };
        EXPECT_TRUE(eventually(done)) << condition->taken().size();
        return condition->taken();
    }

    riru::RIruRmcp *rmcp = nullptr;
    riru::EventResponseRccp *responses = nullptr;
    RecordingCondition *condition = nullptr;
    rmftest::Records rec;
};

TEST_F(Runs, TheCommandSeesTheEventOnlyThroughItsEnvironment)
{
    Action a;
    // The command writes its environment and user id to files, which are read only after the
    // completion record has come, when the command has ended.
    a.command = "env > " + kDir + "/env; id -u > " + kDir + "/uid";
    a.envList = {"A=b"};
    const zt_resource_handle_t r = define("r1", {a});

    // Laid out like a zt_binary_t, a length followed by the bytes. The value is written in groups
    // of four bytes, so six bytes give "0x01020304 0x0506".
    struct Bytes {
        zt_uint32_t length = 6;
        unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    } six;
    char n1[] = "n1", n2[] = "n2";
    // Laid out like a zt_array_t with two elements; pad brings the 8-byte values to their offset.
    struct {
        zt_uint32_t count = 2, pad = 0;
        zt_value_t e[2];
    } nodes;
    nodes.e[0].ptr_char = n1;
    nodes.e[1].ptr_char = n2;
    EventIn in;
    // A double quote in the name reaches the environment as a blank: a"b becomes a b.
    in.rsrcName = "a\"b";
    in.nodes = reinterpret_cast<zt_array_t *>(&nodes);
    in.severity = 7;
    in.type = ZT_BINARY_PTR;
    in.value.ptr_binary = reinterpret_cast<zt_binary_t *>(&six);
    queue(r, in);
    completed(1);
    const std::vector<std::string> env = splitLines(readFile(kDir + "/env"));
    for (const char *want : {"RIRU_RSRC_NAME=a b", "RIRU_NODE_NAMELIST={n1,n2}", "RIRU_COND_SEVERITY=7",
                             "RIRU_COND_SEVERITYID=3", "RIRU_VALUE=0x01020304 0x0506", "RIRU_ER_NAME=r1", "A=b",
                             "LOGNAME=root", "USER=root"})
        EXPECT_NE(std::find(env.begin(), env.end(), want), env.end()) << want << "\n" << readFile(kDir + "/env");
    EXPECT_EQ(readFile(kDir + "/uid"), "0\n");

    // Structured data, and a name that a shell would run: it arrives as it is.
    struct {
        zt_uint32_t count = 2, pad = 0;
        zt_structured_data_element_t e[2];
    } sd;
    struct {
        zt_uint32_t count = 2, pad = 0;
        zt_value_t e[2];
    } pair;
    // The whole union is cleared before its 32-bit member is set, so the unused half holds no
    // stray bytes.
    pair.e[0].val_uint64 = 0;
    pair.e[0].val_uint32 = 1;
    pair.e[1].val_uint64 = 0;
    pair.e[1].val_uint32 = 2;
    sd.e[0].data_type = ZT_INT32;
    sd.e[0].pad = 0;
    sd.e[0].value.val_uint64 = 0;
    sd.e[0].value.val_int32 = 5;
    sd.e[1].data_type = ZT_UINT32_ARRAY;
    sd.e[1].pad = 0;
    sd.e[1].value.ptr_array = reinterpret_cast<zt_array_t *>(&pair);
    EventIn other;
    // The shell would run the part in $( ) if the name were put into the command line. As it
    // travels only in the environment, it must arrive unchanged and leave no /tmp/pwn behind.
    other.rsrcName = "$(touch /tmp/pwn);x";
    other.type = ZT_SD_PTR;
    other.value.ptr_sd = reinterpret_cast<zt_structured_data_t *>(&sd);
    queue(r, other);
    completed(2);
    const std::vector<std::string> env2 = splitLines(readFile(kDir + "/env"));
    for (const char *want : {"RIRU_RSRC_NAME=$(touch /tmp/pwn);x", "RIRU_VALUE=[5,{1,2}]",
                             "RIRU_SD_DATA_TYPES=ZT_INT32,ZT_UINT32_ARRAY"})
        EXPECT_NE(std::find(env2.begin(), env2.end(), want), env2.end()) << want;
    struct stat st;
    EXPECT_NE(stat("/tmp/pwn", &st), 0);
}

// Each kind of completion: what the action asks and what the command does against the
// record's template, category and fields (after the event type, condition, time, command
// and response name: the exit status, the expected code, the kept output).
TEST_F(Runs, CompletionRecords)
{
    // Writes 5000 bytes to standard error, more than the 2048 that a record keeps.
    const std::string big = "head -c 5000 /dev/zero | tr '\\0' x >&2";
    // The template depends on the check and on which output was kept, in the order none, out, err,
    // both: 8, 11, 12, 13 unchecked; 9, 14, 15, 16 for the expected code; 10, 17, 18, 19 for
    // another code. Only the last group adds the expected code after the exit status. Standard
    // error is kept whatever stdoutFlag says.
    struct Case {
        const char *why;
        zt_uint32_t check;
        zt_int32_t expected;
        zt_uint32_t stdoutFlag;
        std::string command;
        unsigned int templateId, category;
        std::vector<std::string> tail;
    } cases[] = {
        {"nothing checked, nothing printed", 0, 0, 0, "true", 8, 0, {"i32:0"}},
        {"a failure not checked", 0, 0, 0, "exit 3", 8, 0, {"i32:3"}},
        {"standard output kept", 0, 0, 1, "echo out", 11, 0, {"i32:0", "str:out\n"}},
        {"standard output not kept", 0, 0, 0, "echo out; echo err >&2", 12, 0, {"i32:0", "str:err\n"}},
        {"both kept", 0, 0, 1, "echo out; echo err >&2", 13, 0, {"i32:0", "str:out\n", "str:err\n"}},
        {"the expected code", 1, 0, 0, "true", 9, 0, {"i32:0"}},
        {"expected, with output", 1, 4, 1, "echo out; exit 4", 14, 0, {"i32:4", "str:out\n"}},
        {"expected, with errors", 1, 0, 0, "echo err >&2", 15, 0, {"i32:0", "str:err\n"}},
        {"expected, with both", 1, 0, 1, "echo out; echo err >&2", 16, 0, {"i32:0", "str:out\n", "str:err\n"}},
        {"another code", 1, 0, 0, "exit 3", 10, 1, {"i32:3", "i32:0"}},
        {"another code, with output", 1, 0, 1, "echo out; exit 3", 17, 1, {"i32:3", "i32:0", "str:out\n"}},
        {"another code, with errors", 1, 2, 0, "echo err >&2; exit 3", 18, 1, {"i32:3", "i32:2", "str:err\n"}},
        {"another code, with both", 1, 0, 1, "echo out; echo err >&2; exit 3", 19, 1,
         {"i32:3", "i32:0", "str:out\n", "str:err\n"}},
        {"5000 bytes of errors: the first 2048", 0, 0, 0, big, 12, 0, {"i32:0", "str:" + std::string(2048, 'x')}},
    };
    for (const Case &c : cases) {
        Action a;
        a.checkReturnCode = c.check;
        a.returnCode = c.expected;
        a.standardOut = c.stdoutFlag;
        a.command = c.command;
        // The case's index makes the response name unique, since the responses of earlier cases
        // stay defined.
        const std::string name = std::string("k") + std::to_string(&c - cases);
        const zt_resource_handle_t r = define(name.c_str(), {a});
        const size_t before = condition->taken().size();
        queue(r, EventIn{});
        const std::vector<Record> all = completed(static_cast<size_t>(&c - cases) + 1);
        // A run adds two records, the announcement and the completion. As the cases run one at a
        // time, they stand at before and before + 1. The check stops the test here because those
        // two are indexed next.
        ASSERT_EQ(all.size(), before + 2) << c.why;
        const Record &start = all[before], &end = all[before + 1];
        EXPECT_EQ(start.templateId, 7u) << c.why;
        EXPECT_EQ(start.category, 0u) << c.why;
        ASSERT_EQ(start.fields.size(), 5u) << c.why;
        EXPECT_EQ(start.fields[0], "str:Event") << c.why;
        EXPECT_EQ(start.fields[1], "str:c1") << c.why;
        // The event time in microseconds: 1704067200 s plus 36000 s gives 1704103200000000.
        EXPECT_EQ(start.fields[2], "i64:" + std::to_string(1704067200LL * 1000000 + 10LL * 3600 * 1000000)) << c.why;
        EXPECT_EQ(start.fields[3], "str:" + dizcall::escape(c.command)) << c.why;
        EXPECT_EQ(start.fields[4], "str:" + name) << c.why;
        EXPECT_EQ(end.templateId, c.templateId) << c.why;
        EXPECT_EQ(end.category, c.category) << c.why;
        // The first five fields are the same as in the announcing record and are skipped. The min
        // keeps the start inside a record that is too short, which then gives an empty tail and a
        // plain mismatch.
        std::vector<std::string> tail(end.fields.begin() + std::min<size_t>(5, end.fields.size()), end.fields.end());
        std::vector<std::string> want;
        // The recorded strings are escaped, so the expected ones go through the same function,
        // without their "str:" prefix.
        for (const std::string &t : c.tail)
            want.push_back(t.rfind("str:", 0) == 0 ? "str:" + dizcall::escape(t.substr(4)) : t);
        EXPECT_EQ(tail, want) << c.why;
    }
}

// What makes no completion record: an empty command (the announcing record only); an
// event whose response is gone or whose windows do not match (no record at all).
TEST_F(Runs, RunsThatDoNotComplete)
{
    Action empty;
    empty.command = "";
    // The window covers the whole day, 0 to 86400 seconds, so only the weekday keeps this action
    // from running on the Monday event.
    Action elsewhere; // Saturdays only
    elsewhere.name = "b";
    elsewhere.weekDay = {0x40};
    elsewhere.startTime = {0};
    elsewhere.endTime = {86400};
    elsewhere.command = "touch " + kDir + "/saturday";
    const zt_resource_handle_t r = define("e1", {empty, elsewhere});
    queue(r, EventIn{});
    // The announcing record of the empty command is the only one this event makes: the Saturday
    // action leaves none.
    ASSERT_TRUE(eventually([&] { return condition->taken().size() == 1; }));
    EXPECT_EQ(condition->taken()[0].templateId, 7u);
    // One changed bit makes a handle that belongs to no response, as if the response had been
    // removed after the event was queued.
    zt_resource_handle_t gone = r;
    gone.id.id4 ^= 1;
    queue(gone, EventIn{});
    // The queue is empty once the four workers are idle again; nothing more came.
    Action marker;
    marker.command = "true";
    // This event is queued last, so its completion shows that the ones before it have been taken
    // from the queue.
    queue(define("m1", {marker}), EventIn{});
    completed(1);
    const std::vector<Record> all = condition->taken();
    // One record from the empty command and two from the marker's run; the event for the missing
    // response added none.
    EXPECT_EQ(all.size(), 3u);
    struct stat st;
    EXPECT_NE(stat((kDir + "/saturday").c_str(), &st), 0);
}

// Five runs of one event on four workers: four start, the fifth waits until one of them
// ends; the event goes with its last run.
TEST_F(Runs, FourWorkersTakeTheQueueInOrder)
{
    const std::string out = kDir + "/order", release = kDir + "/release";
    std::vector<Action> five;
    for (int i = 1; i <= 5; ++i) {
        Action a;
        a.name = "a" + std::to_string(i);
        // Each command notes its start, waits for the release file and then notes its end. No
        // worker becomes free before the test creates that file, and appending keeps the lines of
        // parallel commands from overwriting each other.
        a.command = "echo s >> " + out + "; while [ ! -e " + release + " ]; do sleep 0.02; done; echo e >> " + out;
        five.push_back(a);
    }
    EventIn in;
    in.condName = "c5";
    queue(define("q1", five), in);
    auto starts = [&] {
        const std::string t = readFile(out);
        return std::count(t.begin(), t.end(), 's');
    };
    ASSERT_TRUE(eventually([&] { return starts() == 4; })) << readFile(out);
    // Reaching four starts does not show that a fifth is held back, so a fifth gets 300 ms to
    // appear before the file is compared.
    usleep(300000);
    EXPECT_EQ(readFile(out), "s\ns\ns\ns\n") << "the fifth waits for a free worker";
    std::ofstream(release) << "";
    completed(5);
    const std::vector<std::string> order = splitLines(readFile(out));
    ASSERT_EQ(order.size(), 10u);
    // The first four lines are known to be starts, so the search for the fifth begins behind them.
    // At least one "e" must lie between: s s s s e s is right, s s s s s is not.
    const auto fifth = std::find(order.begin() + 4, order.end(), "s");
    ASSERT_NE(fifth, order.end());
    EXPECT_NE(std::find(order.begin() + 4, fifth, "e"), fifth) << "the fifth started after an end";

    // The trace: five completions, then the event deleted, once.
    int completions = 0, deletions = 0, completionsBeforeDeletion = -1;
    for (const zt::TraceRecord &t : zt::trace_records(traceReport(), "_ERD")) {
        // The trace file is shared with the other tests of the suite. The path of the order file
        // in the command picks out this test's runs, and the condition name c5 its event.
        if (t.text.find("commandComplete ") != std::string::npos && t.text.find(out) != std::string::npos)
            ++completions;
        if (t.text.find("event of c5 deleted") != std::string::npos) {
            ++deletions;
            completionsBeforeDeletion = completions;
        }
    }
    EXPECT_EQ(completions, 5);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(completionsBeforeDeletion, 5);
}

} // namespace
