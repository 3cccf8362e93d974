// The dispatcher's loop as dispatch_harness runs it on the settable clock: a job that
// is the only thing to wait for, output served before input, descriptors beyond the old
// table, a descriptor's number opened again, children reaped after SIGCHLD, and the
// normal stop's exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <grsv_children.h>
#include <grsv_dispatch.h>

#include "grsv_test_util.h"

namespace {

const char *const kHarness = "/usr/lib/zt-test/dispatch_harness";

struct Harnessed {
    std::string out;
    int status = -1;
    std::vector<std::string> lines;
};

Harnessed run(const std::string &command)
{
    Harnessed r;
    if (FILE *p = popen(command.c_str(), "r")) {
        char b[4096];
        while (fgets(b, sizeof b, p) != nullptr)
            r.out += b;
        const int w = pclose(p);
        r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    }
    size_t at = 0;
    while (at < r.out.size()) {
        const size_t nl = r.out.find('\n', at);
        r.lines.push_back(r.out.substr(at, nl - at));
        at = nl == std::string::npos ? r.out.size() : nl + 1;
    }
    return r;
}

// The index of the first line at or after from that holds text; -1 when none.
int find(const Harnessed &r, const std::string &text, int from = 0)
{
    for (int i = from; i < static_cast<int>(r.lines.size()); ++i)
        if (r.lines[i].find(text) != std::string::npos)
            return i;
    return -1;
}

int count(const Harnessed &r, const std::string &text)
{
    int n = 0;
    for (const std::string &l : r.lines)
        n += l.find(text) != std::string::npos;
    return n;
}

double number_after(const std::string &line, const std::string &word)
{
    return atof(line.c_str() + line.find(word) + word.size());
}

TEST(Dispatch, AJobDueIn3sIsTheWholeWait)
{
    const Harnessed r = run(std::string(kHarness) + " timer");
    ASSERT_EQ(5, r.status) << r.out;
    const int start = find(r, "harness: start ");
    const int ran = find(r, "harness: job ran at ");
    ASSERT_GE(start, 0) << r.out;
    ASSERT_GT(ran, start) << r.out;
    // One select, with the job's delay as its limit, returns (nothing ready) and the job
    // runs in that same cycle.
    int selects = 0;
    for (int i = start; i < ran; ++i)
        selects += r.lines[i].find("Returned from select, rc: ") != std::string::npos;
    EXPECT_EQ(1, selects) << r.out;
    const int entering = find(r, "Entering select()", start);
    ASSERT_GE(entering, 0);
    EXPECT_NE(std::string::npos, r.lines[entering].find("Time limit is: (0:0:3)")) << r.lines[entering];
    EXPECT_GE(find(r, "Returned from select, rc: 0", entering), entering);
    // Not before the job was due (on the clock the select ran on).
    EXPECT_GE(number_after(r.lines[ran], "job ran at "), number_after(r.lines[start], "start ") + 3.0) << r.out;
    EXPECT_GE(find(r, "Exiting for STOP Normal request from SVC.", ran), ran);
}

TEST(Dispatch, OutputIsServedBeforeInput)
{
    const Harnessed r = run(std::string(kHarness) + " output-first");
    ASSERT_EQ(5, r.status) << r.out;
    const int out = find(r, "harness: HandleOutput ");
    const int in = find(r, "harness: HandleInput ");
    ASSERT_GE(out, 0) << r.out;
    ASSERT_GE(in, 0) << r.out;
    EXPECT_LT(out, in);
    // Both from one select.
    int selects = 0;
    for (int i = out; i < in; ++i)
        selects += r.lines[i].find("Returned from select") != std::string::npos;
    EXPECT_EQ(0, selects) << r.out;
}

TEST(Dispatch, DescriptorsBeyondTheOldTable)
{
    const Harnessed r = run(std::string("prlimit --nofile=4096:4096 ") + kHarness + " high-fd");
    ASSERT_EQ(5, r.status) << r.out;
    EXPECT_GE(find(r, "harness: HandleInput 1000 read 1"), 0) << r.out;
    const int refused = find(r, "ERROR: trying to register descriptor out of range!  Given: 1500 valid range is 0 to 1024");
    EXPECT_GE(refused, 0) << r.out;
    EXPECT_GT(find(r, "harness: 1500 refused, closed"), refused) << r.out;
    EXPECT_EQ(0, count(r, "harness: HandleInput 1500"));
    EXPECT_EQ(0, count(r, "deregister descriptor out of range")) << "a refused object gives nothing back";
}

// A descriptor closed under its object while another process still holds its file (a
// child before its exec), its number opened again and registered: in the one pass, the
// new descriptor is served for its own byte, and never for the old file's.
TEST(Dispatch, ADescriptorOpenedAgainOnItsNumber)
{
    for (const char *side : {"new", "old"}) {
        SCOPED_TRACE(side);
        const Harnessed r = run(std::string(kHarness) + " reopened " + side);
        ASSERT_EQ(5, r.status) << r.out;
        const int reopened = find(r, "harness: reopened ");
        ASSERT_GE(reopened, 0) << r.out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.lines[reopened], m, std::regex("reopened (\\d+) on the same number")))
            << r.lines[reopened];
        if (std::string(side) == "new") {
            EXPECT_GE(find(r, "harness: HandleInput " + m[1].str() + " read 1", reopened), reopened) << r.out;
            EXPECT_EQ(1, count(r, "harness: HandleInput ")) << r.out;
        } else {
            EXPECT_EQ(0, count(r, "harness: HandleInput ")) << r.out;
        }
    }
}

TEST(Dispatch, ChildrenAreReapedAfterSigchld)
{
    const Harnessed r = run(std::string(kHarness) + " children");
    ASSERT_EQ(5, r.status) << r.out;
    const int line = find(r, "harness: unknown ");
    ASSERT_GE(line, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.lines[line], m, std::regex("unknown ([0-9]+) known ([0-9]+)")));
    const std::string unknown = m[1], known = m[2];
    EXPECT_EQ(1, count(r, "No TSigChildren for pid [" + unknown + "] with status [3]")) << r.out;
    EXPECT_EQ(1, count(r, "for pid [" + known + "] with status [7]")) << r.out;
    EXPECT_EQ(1, count(r, "harness: HandleStatus " + known + " 1792")) << r.out; // 7 in bits 8 to 15
    // Both in one pass, which ends when no child is left.
    EXPECT_EQ(1, count(r, "Error [(10)(No child processes)] from waitpid.")) << r.out;
}

// The table itself, in this process. A descriptor must be open to be registered.
int open_at(int fd)
{
    const int n = open("/dev/null", O_RDONLY);
    if (n != fd) {
        dup2(n, fd);
        close(n);
    }
    return fd;
}

class Table : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0x61F);
        if (gDispatchControl == nullptr)
            DispatchControl::InitDispatchControl();
    }
};

TEST_F(Table, ADescriptorTakenTwiceCountsOnce)
{
    DispatchControl &d = *gDispatchControl;
    const int before = d.NumberDescriptors();
    auto *first = new QgsTSocket(open_at(40));
    auto *second = new QgsTSocket(40); // takes the slot over
    EXPECT_EQ(before + 1, d.NumberDescriptors());
    EXPECT_FALSE(first->Registered());
    EXPECT_TRUE(second->Registered());
    delete first; // gives back nothing: the slot is the second's
    EXPECT_EQ(before + 1, d.NumberDescriptors());
    EXPECT_TRUE(second->Registered());
    second->RegisterForWrite();
    second->RegisterForWrite(); // the same descriptor once more: still one
    EXPECT_EQ(1, d.NumberWriteDescriptors());
    delete second;
    EXPECT_EQ(before, d.NumberDescriptors());
    EXPECT_EQ(0, d.NumberWriteDescriptors());
}

TEST_F(Table, BoundsFollowTheRegisteredDescriptors)
{
    DispatchControl &d = *gDispatchControl;
    ASSERT_EQ(0, d.NumberDescriptors());
    EXPECT_EQ(0, d.HighestDescriptor());
    EXPECT_EQ(1024, d.LowestDescriptor());
    auto *a = new QgsTSocket(open_at(30)), *b = new QgsTSocket(open_at(700)), *c = new QgsTSocket(open_at(1023));
    EXPECT_EQ(1023, d.HighestDescriptor());
    EXPECT_EQ(30, d.LowestDescriptor());
    delete c; // the highest goes: the next below it
    EXPECT_EQ(700, d.HighestDescriptor());
    delete a; // the lowest goes, one left: it is both
    EXPECT_EQ(700, d.LowestDescriptor());
    EXPECT_EQ(700, d.HighestDescriptor());
    delete b;
    EXPECT_EQ(0, d.HighestDescriptor());
    EXPECT_EQ(1024, d.LowestDescriptor());
    QgsTSocket negative(-1);
    QgsTSocket high(1024);
    EXPECT_FALSE(negative.Registered());
    EXPECT_FALSE(high.Registered());
    EXPECT_EQ(0, d.NumberDescriptors());
}

} // namespace

namespace {

struct Record : TSigChildren {
    explicit Record(pid_t pid) : TSigChildren(pid) {}
    void HandleStatus(int, void *) override {}
};

TEST_F(Table, ChildRecordsByProcessId)
{
    DispatchControl &d = *gDispatchControl;
    // 17 and 33 share bucket 1 of 16 and are still told apart; a second record of a pid
    // is not added, and the first stays.
    auto *a = new Record(17), *b = new Record(33), *c = new Record(4);
    EXPECT_EQ(3, d.NumberOfChildRecords());
    SigChildrenSet set(16);
    for (TSigChildren *r : {static_cast<TSigChildren *>(a), static_cast<TSigChildren *>(b),
                            static_cast<TSigChildren *>(c)})
        EXPECT_TRUE(set.Add(r));
    Record twin(50);
    {
        Record dup(17);
        EXPECT_EQ(4, d.NumberOfChildRecords()) << "the duplicate of 17 is not in the dispatcher's set";
        EXPECT_FALSE(set.Add(&dup));
    }
    EXPECT_EQ(4, d.NumberOfChildRecords()) << "the duplicate's end took the first record of 17 away";
    EXPECT_EQ(a, set.Locate(17));
    EXPECT_EQ(b, set.Locate(33));
    EXPECT_EQ(nullptr, set.Locate(49));
    // Lowest bucket first, each from the head of its chain: 17, 33 (bucket 1), 4.
    std::vector<pid_t> order;
    for (TSigChildren *r = set.InitIteration(); r != nullptr; r = set.IterateNext())
        order.push_back(r->GetPid());
    EXPECT_EQ((std::vector<pid_t>{17, 33, 4}), order);
    EXPECT_TRUE(set.Delete(17));
    EXPECT_EQ(b, set.Locate(33));
    const std::string line = grsvtest::traced([&] { EXPECT_FALSE(set.Delete(17)); });
    EXPECT_NE(std::string::npos, line.find("TSigChildren instance with pid [17] not found.")) << line;
    EXPECT_EQ(2, set.NumberOfElements());
    // A negative pid: an error line, nothing added.
    const std::string refused = grsvtest::traced([&] { Record bad(-1); });
    EXPECT_NE(std::string::npos, refused.find("ERORR: given negative process id [-1] in TSigChildren constructor."));
    EXPECT_EQ(4, d.NumberOfChildRecords());
    delete a;
    delete b;
    delete c;
    EXPECT_EQ(1, d.NumberOfChildRecords()) << "the twin of 50";
}

} // namespace
