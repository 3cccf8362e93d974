// The program resources' pid lists: the sorted arrays, addPid/removePid/flushPidChanges
// and the value of Processes for each change kind, with the reports they make.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProgramPids.h"

using namespace hostrm;

namespace {

std::vector<zt_int64_t> values(const zt_array_t *a)
{
    std::vector<zt_int64_t> v;
    if (a)
        for (zt_uint32_t i = 0; i < a->element_count; ++i)
            v.push_back(a->elements[i].val_int64);
    return v;
}

struct Report {
    zt_int32_t cur, prev;
    std::vector<zt_int64_t> current, change;
    bool operator==(const Report &o) const
    {
        return cur == o.cur && prev == o.prev && current == o.current && change == o.change;
    }
};

std::ostream &operator<<(std::ostream &os, const Report &r)
{
    auto list = [&](const std::vector<zt_int64_t> &v) {
        os << "{";
        for (size_t i = 0; i < v.size(); ++i)
            os << (i ? " " : "") << v[i];
        os << "}";
    };
    os << "cur " << r.cur << " prev " << r.prev << " current ";
    list(r.current);
    os << " change ";
    list(r.change);
    return os;
}

// Reads the value back out of the structured data, as a client would get it.
Report fromSD(ProcessesSD &sd)
{
    zt_structured_data_t *s = sd.sd();
    EXPECT_EQ(s->element_count, 4u);
    EXPECT_EQ(s->elements[0].data_type, ZT_INT32);
    EXPECT_EQ(s->elements[1].data_type, ZT_INT32);
    EXPECT_EQ(s->elements[2].data_type, ZT_INT64_ARRAY);
    EXPECT_EQ(s->elements[3].data_type, ZT_INT64_ARRAY);
    return {s->elements[0].value.val_int32, s->elements[1].value.val_int32, values(s->elements[2].value.ptr_array),
            values(s->elements[3].value.ptr_array)};
}

class Recorder : public ProgramPids {
public:
    std::vector<Report> reports;

protected:
    void reportProcesses() override
    {
        ProcessesSD sd;
        fillProcesses(&sd);
        reports.push_back(fromSD(sd));
    }
};

TEST(Int64Array, InsertKeepsItSortedAndGrowsByDoubling)
{
    zt_array_t *a = nullptr;
    int cap = 0;
    const zt_int64_t in[] = {5, -3, LLONG_MAX, 0, LLONG_MIN, 9, 7, 1, 2, 8, 6, 4, 3, -1, -2, 10, 11};
    std::vector<int> caps;
    for (zt_int64_t v : in) {
        EXPECT_EQ(insertInt64ArrayElm(&a, &cap, v), 1) << v;
        caps.push_back(cap);
    }
    EXPECT_EQ(values(a), (std::vector<zt_int64_t>{LLONG_MIN, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                  LLONG_MAX}));
    EXPECT_EQ(caps.front(), 8);
    EXPECT_EQ(caps[8], 16);
    EXPECT_EQ(caps.back(), 32);
    // Present values are refused and change nothing.
    for (zt_int64_t v : {zt_int64_t(LLONG_MIN), zt_int64_t(0), zt_int64_t(5), zt_int64_t(LLONG_MAX)})
        EXPECT_EQ(insertInt64ArrayElm(&a, &cap, v), 0) << v;
    EXPECT_EQ(a->element_count, 17u);

    struct Case {
        zt_int64_t value;
        int result;
    };
    const Case removes[] = {{12, 0}, {LLONG_MIN, 1}, {LLONG_MIN, 0}, {LLONG_MAX, 1}, {5, 1}, {5, 0}, {-4, 0}};
    for (const Case &c : removes)
        EXPECT_EQ(removeInt64ArrayElm(a, cap, c.value), c.result) << c.value;
    EXPECT_EQ(values(a), (std::vector<zt_int64_t>{-3, -2, -1, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
    free(a);
    EXPECT_EQ(removeInt64ArrayElm(nullptr, 0, 1), 0);
}

// Sequences of adds and removes: the reports they make, then the value still pending.
TEST(ProgramPidsLists, ReportsOfEachSequence)
{
    struct Case {
        const char *what;
        std::vector<zt_int64_t> ops; // > 0 add, < 0 remove that pid
        bool flush;
        std::vector<Report> reports;
        Report pending;
        int kind;
    };
    const Case cases[] = {
        {"additions only, no flush", {9, 1, 5, 5}, false, {}, {3, 0, {1, 5, 9}, {1, 5, 9}}, 1},
        {"additions, flushed", {9, 1}, true, {{2, 0, {1, 9}, {1, 9}}}, {2, 0, {1, 9}, {}}, 0},
        // Additions while removals are pending report the removals first.
        {"removals then additions",
         {1, 5, 9, -5, -9, 3},
         false,
         {{3, 0, {1, 5, 9}, {1, 5, 9}}, {1, 3, {1}, {5, 9}}},
         {2, 1, {1, 3}, {3}},
         1},
        {"additions then removals",
         {1, 5, -1},
         false,
         {{2, 0, {1, 5}, {1, 5}}},
         {1, 2, {5}, {1}},
         2},
        // A remove of a pid that is not listed (the scan removes every process of the
        // bucket's other names) changes nothing: the batch of additions stays one report.
        {"remove of an absent pid", {1, -7, 3}, false, {}, {2, 0, {1, 3}, {1, 3}}, 1},
        {"add of a listed pid", {1, 2, -1, 2}, false, {{2, 0, {1, 2}, {1, 2}}}, {1, 2, {2}, {1}}, 2},
        {"nothing", {}, true, {}, {0, 0, {}, {}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        for (zt_int64_t op : c.ops) {
            if (op > 0)
                r.addPid(op);
            else
                r.removePid(-op);
        }
        if (c.flush)
            r.flushPidChanges();
        EXPECT_EQ(r.reports, c.reports);
        ProcessesSD sd;
        r.fillProcesses(&sd);
        EXPECT_EQ(fromSD(sd), c.pending);
        EXPECT_EQ(r.changeKind(), c.kind);
    }
}

TEST(ProgramPidsLists, AddAndRemoveAnswerWhetherTheListChanged)
{
    Recorder r;
    EXPECT_EQ(r.addPid(4), 1);
    EXPECT_EQ(r.addPid(4), 0);
    EXPECT_EQ(r.removePid(5), 0);
    EXPECT_EQ(r.removePid(4), 1);
    EXPECT_EQ(r.removePid(4), 0);
    EXPECT_EQ(values(r.currentList()), std::vector<zt_int64_t>{});
}

// Removals pending: ChangeList {5, 9} over CurrentList {1} had three before.
TEST(ProgramPidsLists, RemovalsReportThePreviousCountAndEmptyAfterwards)
{
    Recorder r;
    for (zt_int64_t p : {1, 5, 9})
        r.addPid(p);
    r.flushPidChanges();
    r.removePid(9);
    r.removePid(5);
    EXPECT_EQ(r.changeKind(), 2);
    ProcessesValue v = r.processes();
    EXPECT_EQ(v.curPidCount, 1);
    EXPECT_EQ(v.prevPidCount, 3);
    EXPECT_EQ(values(v.currentList), std::vector<zt_int64_t>{1});
    EXPECT_EQ(values(v.changeList), (std::vector<zt_int64_t>{5, 9}));
    r.flushPidChanges();
    ASSERT_EQ(r.reports.size(), 2u);
    EXPECT_EQ(r.reports[1], (Report{1, 3, {1}, {5, 9}}));
    EXPECT_EQ(r.changeKind(), 0);
    EXPECT_EQ(values(r.changeList()), std::vector<zt_int64_t>{});
    // Nothing pending: a flush reports nothing, the value has PrevPidCount 0.
    r.flushPidChanges();
    EXPECT_EQ(r.reports.size(), 2u);
    EXPECT_EQ(r.processes().prevPidCount, 0);
}

// Monitoring begins: the first scan's additions are dropped from ChangeList, so the first
// report shows every pid with PrevPidCount 0; its end empties both lists.
TEST(ProgramPidsLists, ClearChangesAndClearPids)
{
    Recorder r;
    for (zt_int64_t p : {30, 10, 20})
        r.addPid(p);
    r.clearChanges();
    EXPECT_EQ(r.processes().curPidCount, 3);
    EXPECT_EQ(r.processes().prevPidCount, 0);
    EXPECT_EQ(values(r.changeList()), std::vector<zt_int64_t>{});
    r.flushPidChanges();
    EXPECT_TRUE(r.reports.empty());
    r.removePid(20);
    r.clearPids();
    EXPECT_EQ(r.changeKind(), 0);
    EXPECT_EQ(r.processes().curPidCount, 0);
    EXPECT_EQ(values(r.currentList()), std::vector<zt_int64_t>{});
    EXPECT_EQ(r.addPid(20), 1); // the lists are usable again
    EXPECT_EQ(r.processes().prevPidCount, 0);
}

// Many pids in any order: the lists stay sorted through growth, and each batch's
// ChangeList is exactly the pids of that batch.
TEST(ProgramPidsLists, LargeBatchesStaySorted)
{
    Recorder r;
    std::vector<zt_int64_t> all;
    for (zt_int64_t i = 0; i < 1000; ++i) {
        zt_int64_t pid = (i * 7919) % 1000 + 1; // a permutation of 1..1000
        r.addPid(pid);
        all.push_back(pid);
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(values(r.currentList()), all);
    EXPECT_EQ(values(r.changeList()), all);
    std::vector<zt_int64_t> odd;
    for (zt_int64_t pid = 999; pid >= 1; pid -= 2) {
        r.removePid(pid);
        odd.insert(odd.begin(), pid);
    }
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].change.size(), 1000u);
    ProcessesValue v = r.processes();
    EXPECT_EQ(v.curPidCount, 500);
    EXPECT_EQ(v.prevPidCount, 1000);
    EXPECT_EQ(values(v.changeList), odd);
}

} // namespace
