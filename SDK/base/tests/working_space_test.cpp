// The upkeep of trace and core files as a table: the run and log directories before,
// the limit, and the directories after, each file named with the file it was (every
// file carries its original name as its first line). Sizes are chosen so that the
// usage of each case can be added up by hand.
#include "working_space.h"

#include <CException.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "kit_test_util.h"

using namespace kestiv_base;
using kittest::TempDir;

namespace {

constexpr int kPage = 4096;

// A file of a case: its name and size; a pid of 0 or more makes it a trace file whose
// header records that process (any regular file of a page or more can be queried).
struct F {
    std::string name;
    long size = 20; // room for the name line
    int pid = -1;
};
F trace(int pid)
{
    return {"trace", kPage, pid};
}

void write(const std::string &dir, const F &f)
{
    std::string bytes(static_cast<size_t>(f.size), 'x');
    const std::string mark = f.name + "\n";
    bytes.replace(0, std::min(mark.size(), bytes.size()), mark.substr(0, bytes.size()));
    if (f.pid >= 0) // the header's process number, little-endian at byte 48
        for (int i = 0; i < 4; ++i)
            bytes[48 + i] = static_cast<char>((static_cast<unsigned>(f.pid) >> (8 * i)) & 0xFF);
    std::ofstream(dir + "/" + f.name, std::ios::binary) << bytes;
}

// name -> the name the file had before (its first line; "?" when it is too short).
std::map<std::string, std::string> after(const std::string &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path());
        std::string first;
        std::getline(in, first);
        out[e.path().filename().string()] = first;
    }
    return out;
}

// Every name unchanged.
std::map<std::string, std::string> same(std::initializer_list<const char *> names)
{
    std::map<std::string, std::string> out;
    for (const char *n : names)
        out[n] = n;
    return out;
}

struct Case {
    const char *what;
    std::vector<F> run, log;
    long limit;
    unsigned int traceSize;
    std::map<std::string, std::string> runAfter, logAfter;
};

void check(const Case &c, bool oneDirectory)
{
    TempDir tmp;
    const std::string runDir = tmp / "run", logDir = oneDirectory ? runDir : tmp / "log";
    std::filesystem::create_directory(runDir);
    std::filesystem::create_directory(logDir);
    for (const F &f : c.run)
        write(runDir, f);
    for (const F &f : c.log)
        write(logDir, f);
    EXPECT_EQ(detail::manageWorkingSpace(runDir, logDir, c.limit, c.traceSize), 0) << c.what;
    std::map<std::string, std::string> want = c.runAfter;
    if (oneDirectory)
        want.insert(c.logAfter.begin(), c.logAfter.end());
    EXPECT_EQ(after(runDir), want) << c.what << ": run directory";
    if (!oneDirectory) {
        EXPECT_EQ(after(logDir), c.logAfter) << c.what << ": log directory";
    }
}

// Saved pairs 0 to n-1 of the given sizes.
void pairs(Case &c, int n, long coreSize = 20, long traceSize = 20)
{
    for (int i = 0; i < n; ++i) {
        c.run.push_back({"core." + std::to_string(i), coreSize});
        c.log.push_back({"trace." + std::to_string(i), traceSize});
    }
}

TEST(WorkingSpace, Table)
{
    std::vector<Case> cases = {
        {"under the budget without a current core: gaps close, other processes' dumps go",
         {{"core.0"}, {"core.2"}, {"core.5"}, {"core.999.1"}},
         {trace(4242), {"trace.0"}, {"trace.2"}, {"trace.5"}},
         1000000, 4096,
         {{"core.0", "core.0"}, {"core.1", "core.2"}, {"core.2", "core.5"}},
         {{"trace", "trace"}, {"trace.0", "trace.0"}, {"trace.1", "trace.2"}, {"trace.2", "trace.5"}}},

        {"a current core with its trace becomes pair 0, saved pairs renumbered",
         {{"core", 500}, {"core.0"}, {"core.1"}},
         {trace(77), {"trace.0"}, {"trace.1"}},
         1000000, 4096,
         {{"core.0", "core"}, {"core.1", "core.0"}, {"core.2", "core.1"}},
         {{"trace.0", "trace"}, {"trace.1", "trace.0"}, {"trace.2", "trace.1"}}},

        {"the dump of the trace's own process is the current core",
         {{"core.300.17"}, {"core.301.17"}},
         {trace(300)},
         1000000, 4096,
         {{"core.0", "core.300.17"}},
         {{"trace.0", "trace"}}},

        {"files outside the naming rules are left alone but counted",
         // usage 12 * 20 + 4096 = 4336: over a budget of 4330 by less than the lone saved
         // trace 1, which alone goes
         {{"core.99"}, {"corefile"}, {"core.07"}, {"core.x.y"}, {"core.0"}},
         {trace(1), {"trace.40"}, {"trace.x"}, {"trace.07"}, {"trace.3.old"}, {"notes"},
          {"trace.0"}, {"trace.1"}},
         4330, 0,
         same({"core.99", "corefile", "core.07", "core.x.y", "core.0"}),
         same({"trace", "trace.40", "trace.x", "trace.07", "trace.3.old", "notes", "trace.0"})},

        {"at the limit the oldest pair goes",
         // usage: run 1000 + 3 * 1000, log 4096 + 3 * 100 = 8396; budget 11596 - 4096 = 7500
         {{"core", 1000}, {"core.0", 1000}, {"core.1", 1000}, {"core.2", 1000}},
         {trace(8), {"trace.0", 100}, {"trace.1", 100}, {"trace.2", 100}},
         11596, 4096,
         {{"core.0", "core"}, {"core.1", "core.0"}, {"core.2", "core.1"}},
         {{"trace.0", "trace"}, {"trace.1", "trace.0"}, {"trace.2", "trace.1"}}},

        {"a budget of 0 without a current core: lone traces, the trace, older pairs go",
         {{"core.0"}, {"core.1"}, {"core.3"}},
         {trace(9), {"trace.0"}, {"trace.1"}, {"trace.2"}, {"trace.3"}},
         4096, 4096,
         {{"core.0", "core.0"}},
         {{"trace.0", "trace.0"}}},

        {"a budget below 0 with a current core: every saved pair goes",
         {{"core"}, {"core.0"}, {"core.1"}},
         {trace(9), {"trace.0"}, {"trace.1"}, {"trace.2"}},
         100, 200,
         {{"core.0", "core"}},
         {{"trace.0", "trace"}}},

        {"a trace that cannot be queried pairs with nothing and keeps every dump",
         {{"core.123.4"}, {"core.0"}},
         {{"trace", 100}, {"trace.0"}, {"trace.4"}},
         0, 0,
         {{"core.123.4", "core.123.4"}, {"core.0", "core.0"}},
         {{"trace", "trace"}, {"trace.0", "trace.0"}}},

        {"a deleted dump no longer counts",
         // after the dump of process 60 goes: 4096 + 100 = 4196, within 4250
         {{"core.60.1", 10000}},
         {trace(50), {"trace.0", 100}},
         4250, 0,
         {},
         {{"trace", "trace"}, {"trace.0", "trace.0"}}},
    };

    Case full{"32 saved pairs and a current core: pair 31 goes, the rest move up",
              {{"core"}}, {trace(5)}, 1000000, 4096, {{"core.0", "core"}}, {{"trace.0", "trace"}}};
    pairs(full, 32);
    for (int i = 0; i < 31; ++i) {
        full.runAfter["core." + std::to_string(i + 1)] = "core." + std::to_string(i);
        full.logAfter["trace." + std::to_string(i + 1)] = "trace." + std::to_string(i);
    }
    cases.push_back(full);

    for (const Case &c : cases)
        check(c, false);
}

TEST(WorkingSpace, OneDirectoryForRunAndLogIsCountedOnce)
{
    // Once: 4096 + 4 * 100 = 4496, within 4500; counted twice it would not be, and the
    // lone saved trace 1 would go.
    Case c{"one directory",
           {{"core", 100}, {"core.0", 100}},
           {trace(1), {"trace.0", 100}, {"trace.1", 100}},
           4500, 0,
           {{"core.0", "core"}, {"core.1", "core.0"}},
           {{"trace.0", "trace"}, {"trace.1", "trace.0"}, {"trace.2", "trace.1"}}};
    check(c, true);
    Case tight = c; // one byte less: now the lone trace goes first
    tight.limit = 4495;
    tight.logAfter = {{"trace.0", "trace"}, {"trace.1", "trace.0"}};
    check(tight, true);
}

TEST(WorkingSpace, ListingFailuresPassThrough)
{
    TempDir tmp;
    std::filesystem::create_directory(tmp / "run");
    EXPECT_THROW(detail::manageWorkingSpace(tmp / "run", tmp / "nolog", 100, 0), CBadOpenDir);
    EXPECT_THROW(detail::manageWorkingSpace("", tmp / "run", 100, 0), CInvalidParameter);
}

} // namespace
