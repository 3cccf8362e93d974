// Table locks and lock sets with real threads: nesting by one thread, the refusals and
// their texts, a writer that waits for readers, lock sets owned by their thread, and
// transactions that are always refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <RMTables.h>
#include <RMTree.h>

#include "rmf_test_tables.h"

using namespace kestiv_rmf;
using rmftest::thrown;

namespace {

// Exercises table locks and lock sets on two small tables, a and b, which SetUp creates anew for
// each test in a temporary directory. Probe reaches the lock of a single table directly, while the
// other tests go through RMTree's lock sets and a table's own write operation. A second thread
// supplies the contention, and atomic flags tell the main thread how far it has come. Each test
// must release what it locked before TearDown closes the tables.
struct Fixture : ::testing::Test {
    rmftest::TempDir dir;
    RMTree tree{(dir.path + "/t").c_str()};
    RMTable *a = nullptr, *b = nullptr;
    void SetUp() override
    {
        RMColumn cols[] = {
            {const_cast<char *>("Name"), ZT_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr}};
        a = tree.createServerTable("/L/A", cols, 1);
        b = tree.createServerTable("/L/B", cols, 1);
    }
    void TearDown() override
    {
        tree.closeTable(a);
        tree.closeTable(b);
    }
};

// Waits (at most 60 s) until done is set; whether it was.
bool waitFor(const std::atomic<bool> &done)
{
    // 6000 rounds of 10 ms make up the limit. The flag is read once more on return, so a change
    // during the last sleep still counts.
    for (int i = 0; i < 6000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done;
}

using LockSetFixture = Fixture;

// A table of its own for the table lock itself (lock and unlock are the tables' own).
struct Probe : RMBaseTable {
    explicit Probe(RMTree *tree) : RMBaseTable(tree, "/Probe", 1, RM_TABLE_LOCAL, 0) {}
    ~Probe() = default;
    using RMBaseTable::lock;
    using RMBaseTable::unlock;
};

TEST_F(LockSetFixture, OneThreadNestsItsHolds)
{
    Probe p(&tree);
    struct Row {
        const char *why;
        RMLockMode_t outer, inner;
    } rows[] = {{"shared inside shared", RM_LOCK_SHARED, RM_LOCK_SHARED},
                {"shared inside exclusive", RM_LOCK_EXCLUSIVE, RM_LOCK_SHARED},
                {"exclusive inside exclusive", RM_LOCK_EXCLUSIVE, RM_LOCK_EXCLUSIVE}};
    // Shared and exclusive may nest in these three ways; the fourth, exclusive inside shared, is
    // refused and tested after the loop.
    for (const Row &r : rows) {
        p.lock(r.outer);
        p.lock(r.inner);
        // Two locks less one unlock leave one hold, whatever the two modes were.
        p.unlock();
        // Still held: another thread's exclusive request waits until the second unlock.
        std::atomic<bool> got{false};
        // The thread uses p and got by reference, so it has to be joined before the round ends and
        // got goes out of scope.
        std::thread t([&] {
            p.lock(RM_LOCK_EXCLUSIVE);
            got = true;
            p.unlock();
        });
        // Gives the other thread time to arrive at its lock request before the flag is examined.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // EXPECT rather than ASSERT: returning here would destroy a thread that is still joinable,
        // which ends the process.
        EXPECT_FALSE(got) << r.why;
        p.unlock();
        EXPECT_TRUE(waitFor(got)) << r.why;
        t.join();
        // Both threads have given back all they took, so this unlock has no hold to match and must
        // throw. Only the message number, the first eight characters, is compared.
        EXPECT_EQ(thrown<RMInternalError>([&] { p.unlock(); }).substr(0, 8), "2645-030")
            << r.why << ": one unlock too many";
    }
    p.lock(RM_LOCK_SHARED);
    // The thread would be waiting for its own shared hold to go, so the request is refused instead
    // of blocking.
    EXPECT_EQ(thrown<RMTablesLockedShared>([&] { p.lock(RM_LOCK_EXCLUSIVE); }),
              "2645-027 Exclusive lock cannot be obtained while shared lock is held.");
    // The refused request left the shared hold in place, and this unlock matches it.
    p.unlock();
    EXPECT_EQ(thrown<RMInternalError>([&] { p.lock(RM_LOCK_NONE); }).substr(0, 8), "2645-028");
    // Through a table's own operations: a write inside the thread's shared lock set.
    RMBaseTable *ta[] = {a};
    // The first list is locked shared, the second, empty here, exclusive.
    RMLockSet_t s = tree.lockTables(ta, 1, nullptr, 0, RM_SCOPE_LOCAL);
    zt_value_t name{};
    name.ptr_char = const_cast<char *>("n");
    // addRowV needs the exclusive lock and meets the same refusal as the bare lock call above.
    EXPECT_NE(thrown<RMTablesLockedShared>(
                  [&] { a->addRowV(1, "Name", &name, static_cast<int>(ZT_CHAR_PTR)); }),
              "");
    tree.unlockTables(s);
}

TEST_F(LockSetFixture, AWriterWaitsForTheReaders)
{
    RMBaseTable *ta[] = {a};
    RMLockSet_t s = tree.lockTables(ta, 1, nullptr, 0, RM_SCOPE_LOCAL);
    // Two flags tell a writer that has not run yet from one that is held up inside addRowV.
    std::atomic<bool> started{false}, written{false};
    std::thread writer([&] {
        zt_value_t name{};
        name.ptr_char = const_cast<char *>("w");
        started = true;
        a->addRowV(1, "Name", &name, static_cast<int>(ZT_CHAR_PTR));
        written = true;
    });
    ASSERT_TRUE(waitFor(started));
    // started is set just before addRowV, so the writer gets a little time to reach the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written); // held off by the shared hold
    // Has to be called by this thread, since a lock set can be released only by the thread that
    // took it.
    tree.unlockTables(s);
    EXPECT_TRUE(waitFor(written));
    writer.join();
}

TEST_F(LockSetFixture, RefusalsAndTheirTexts)
{
    // tab names a twice, for the refusal of a duplicate within one list.
    RMBaseTable *ta[] = {a}, *tb[] = {b}, *tab[] = {a, a};
    struct Row {
        const char *why;
        std::function<void()> call;
        const char *text;
    } rows[] = {
        {"no tables", [&] { tree.lockTables(nullptr, 0, nullptr, 0, RM_SCOPE_LOCAL); },
         "2645-015 At least one table must be specified."},
        {"global scope", [&] { tree.lockTables(ta, 1, nullptr, 0, RM_SCOPE_GLOBAL); },
         "2645-016 Global lock scope is not currently supported."},
        {"one table in both lists", [&] { tree.lockTables(ta, 1, ta, 1, RM_SCOPE_LOCAL); },
         "2645-017"},
        {"one table twice", [&] { tree.lockTables(tab, 2, nullptr, 0, RM_SCOPE_LOCAL); },
         "2645-017"},
    };
    // Compares as many characters as the expected text has, so a row may give the whole message or
    // just its number.
    for (const Row &r : rows)
        EXPECT_EQ(thrown(r.call).substr(0, strlen(r.text)), r.text) << r.why;

    // Holds a shared and b exclusive; the exclusive entry is what lets beginTransaction below get
    // past the check that refuses sharedOnly.
    RMLockSet_t s = tree.lockTables(ta, 1, tb, 1, RM_SCOPE_LOCAL);
    // A thread that already holds a lock set cannot take a second one.
    EXPECT_EQ(thrown([&] { tree.lockTables(tb, 1, nullptr, 0, RM_SCOPE_LOCAL); }).substr(0, 8),
              "2645-018");
    std::string other;
    // other is written by the thread and read only after the join, so it needs no lock.
    std::thread t([&] { other = thrown([&] { tree.unlockTables(s); }); });
    t.join();
    EXPECT_EQ(other.substr(0, 8), "2645-020");
    EXPECT_EQ(thrown([&] { tree.beginTransaction(s); }),
              "2645-024 Transactions are not currently supported.");
    EXPECT_EQ(thrown([&] { tree.commitTransaction(s); }), "2645-029 No transaction is active.");
    EXPECT_EQ(thrown([&] { tree.cancelTransaction(s); }), "2645-029 No transaction is active.");
    tree.unlockTables(s); // still the owner's
    // The handle of a set already released is refused, with another number than a foreign thread
    // gets.
    EXPECT_EQ(thrown([&] { tree.unlockTables(s); }).substr(0, 8), "2645-019");

    // Possible again only because s has been released. With no table locked exclusively,
    // beginTransaction fails with 2645-022 and not with the general refusal 2645-024.
    RMLockSet_t sharedOnly = tree.lockTables(ta, 1, nullptr, 0, RM_SCOPE_LOCAL);
    EXPECT_EQ(thrown([&] { tree.beginTransaction(sharedOnly); }).substr(0, 8), "2645-022");
    tree.unlockTables(sharedOnly);
}

} // namespace
