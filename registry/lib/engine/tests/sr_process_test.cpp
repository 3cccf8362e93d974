// Persistent trees shared by processes: a tree made by one process read by another, the
// creation lock (held by flock(1)) making opens wait, the lock files used without the
// create flag too, a cached table that another process replaced, and writers killed with
// SIGKILL at random moments, after which every table opens and holds a committed state.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <random>

#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

using srtest::addKvs;
using srtest::rowsOf;
using Rows = std::map<zt_uint32_t, zt_int64_t>;

TEST(Processes, ATreeMadeByOneIsReadByAnother)
{
    srtest::TempDir dir(true);
    std::string root = dir / "r";
    std::string made = srtest::inChild([&](int fd) {
        SRRegistry registry("maker");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        tree->createDirectory("/d", 0);
        SRReference<SRTable> t = srtest::kvsTable(*tree, "/d/t");
        addKvs(*t, 1, 10, "one");
        addKvs(*t, 2, 20, "two");
        srtest::writeAll(fd, "made");
    });
    ASSERT_EQ(made, "made");
    SRRegistry registry("reader");
    SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
    EXPECT_EQ(srtest::listingOf(*tree, "/", 1), (std::vector<std::string>{"d /d", "c /d", "t /d/t"}));
    EXPECT_EQ(rowsOf(*tree->tableReference("/d/t")), (Rows{{1, 10}, {2, 20}}));
}

TEST(Processes, TheCreationLockMakesOpensWait)
{
    srtest::TempDir dir(true);
    std::string root = dir / "r";
    // Held before the tree exists (its directory made by hand), and on an existing tree.
    ASSERT_EQ(system(("mkdir -p '" + root + "/Metadata' && touch '" + root +
                      "/Metadata/registry_creation_lock_file'")
                         .c_str()),
              0);
    for (int round = 0; round < 2; ++round) {
        srtest::Child hold = srtest::holdWithFlock(root + "/Metadata/registry_creation_lock_file", false);
        ASSERT_EQ(hold.readLine(), "held");
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t opener = fork();
        if (opener == 0) {
            // Not the holder's pipes: flock(1) lets go when its input ends.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != p[1])
                    close(fd);
            SRRegistry registry("opener");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            srtest::kvsTable(*tree, round == 0 ? "/first" : "/second");
            _exit(write(p[1], "o", 1) == 1 ? 0 : 1);
        }
        close(p[1]);
        pollfd poll_fd{p[0], POLLIN, 0};
        EXPECT_EQ(poll(&poll_fd, 1, 300), 0) << "opened while the creation lock was held";
        hold.finish();
        char c = 0;
        EXPECT_EQ(read(p[0], &c, 1), 1);
        close(p[0]);
        int status = 0;
        waitpid(opener, &status, 0);
        EXPECT_EQ(status, 0);
    }
    SRRegistry registry("reader");
    EXPECT_EQ(srtest::listingOf(*registry.persistentTreeReference(root.c_str(), 1), "/"),
              (std::vector<std::string>{"t /first", "t /second"}));
}

TEST(Processes, WithoutTheCreateFlagTheLockFilesStillOrderProcesses)
{
    srtest::TempDir dir(true);
    std::string root = dir / "r";
    SRRegistry registry("test");
    SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 0);
    SRReference<SRTable> t = srtest::kvsTable(*tree, "/t");
    std::string treeLock = root + "/Metadata/TopologyTable.lock";
    std::string tableLock = srtest::lockFileOf(*t);
    ASSERT_EQ(tree->lockWrite(0), 0);
    EXPECT_FALSE(srtest::flockFree(treeLock));
    ASSERT_EQ(tree->unlockWrite(), 0);
    EXPECT_TRUE(srtest::flockFree(treeLock));
    ASSERT_EQ(t->lockWrite(0), 0);
    EXPECT_FALSE(srtest::flockFree(tableLock));
    ASSERT_EQ(t->unlockWrite(), 0);
    EXPECT_TRUE(srtest::flockFree(tableLock));
}

// Lock files stay open between locks; a child of fork must still lock apart from its
// parent (an flock shared through one open file description would be one lock).
TEST(Processes, AForkedChildLocksApartFromItsParent)
{
    srtest::TempDir dir(true);
    SRRegistry registry("test");
    SRReference<SRTree> tree = registry.persistentTreeReference((dir / "r").c_str(), 1);
    SRReference<SRTable> t = srtest::kvsTable(*tree, "/t");
    ASSERT_EQ(addKvs(*t, 1, 10), 0); // the table's lock file is open now
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    if (child == 0) {
        char c;
        int ok = t->lockWrite(0) == 0 && write(held[1], "h", 1) == 1 && read(release[0], &c, 1) == 1 &&
                 t->unlockWrite() == 0;
        _exit(ok ? 0 : 1);
    }
    char c;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    std::future<int> reader = std::async(std::launch::async, [&] {
        zt_value_t v;
        return t->getFieldByKey(srtest::u32(1), "v", &v, ZT_UINT32);
    });
    EXPECT_NE(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::ready)
        << "read while the child held the table";
    ASSERT_EQ(write(release[1], "r", 1), 1);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {held[0], held[1], release[0], release[1]})
        close(fd);
}

TEST(Processes, ACachedTableReplacedByAnotherProcessIsNotServed)
{
    srtest::TempDir dir(true);
    std::string root = dir / "r";
    SRRegistry registry("test");
    SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
    SRReference<SRTable> old = srtest::kvsTable(*tree, "/t");
    ASSERT_EQ(addKvs(*old, 1, 10), 0);
    std::string done = srtest::inChild([&](int fd) {
        SRRegistry other("other");
        SRReference<SRTree> t = other.persistentTreeReference(root.c_str(), 1);
        t->deleteTable("/t");
        addKvs(*srtest::kvsTable(*t, "/t"), 2, 20);
        srtest::writeAll(fd, "done");
    });
    ASSERT_EQ(done, "done");
    EXPECT_EQ(rowsOf(*tree->tableReference("/t")), (Rows{{2, 20}}));
    EXPECT_TRUE(old->isMarkedDeleted());
    // Made anew here after another process deleted it: no clash with the stale object.
    std::string again = srtest::inChild([&](int fd) {
        SRRegistry other("other");
        other.persistentTreeReference(root.c_str(), 1)->deleteTable("/t");
        srtest::writeAll(fd, "deleted");
    });
    ASSERT_EQ(again, "deleted");
    SRReference<SRTable> made = srtest::kvsTable(*tree, "/t");
    EXPECT_EQ(rowsOf(*made), (Rows{}));
}

// ---- Crash consistency ----------------------------------------------------------------

// The writer's steps: step i sets /a's row i % 100 to i; every third step is a
// transaction that sets every row of /a and /b's row (i / 3) % 5 to i; every seventh step
// makes the table /x<i> and deletes /x<i - 7>. The state after n steps follows from n
// alone, and a torn change of /a (the long transaction) shows as a state of no step.
constexpr zt_uint32_t kRowsA = 100;

Rows expectedA(long n)
{
    long last = n - n % 3; // the last transaction
    Rows rows;
    for (zt_uint32_t k = 0; k < kRowsA; ++k)
        rows[k] = last;
    for (long i = last + 1; i <= n; ++i)
        rows[static_cast<zt_uint32_t>(i % kRowsA)] = i;
    return rows;
}

Rows expectedB(long n)
{
    Rows rows;
    for (zt_uint32_t k = 0; k < 5; ++k)
        rows[k] = 0;
    for (long i = 3; i <= n; i += 3)
        rows[static_cast<zt_uint32_t>((i / 3) % 5)] = i;
    return rows;
}

// Runs steps from `from` on until killed, writing each committed step number to fd.
[[noreturn]] void writer(const std::string &root, long from, int fd)
{
    SRRegistry registry("writer");
    SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
    SRReference<SRTable> a = tree->tableReference("/a"), b = tree->tableReference("/b");
    auto columns = srtest::kvsColumns();
    for (long i = from;; ++i) {
        int rc;
        if (i % 3 == 0) {
            SRReference<SRTransaction> tx = tree->transactionReference();
            for (zt_uint32_t k = 0; k < kRowsA; ++k)
                srtest::setV(*a, tx, k, i);
            srtest::setV(*b, tx, static_cast<zt_uint32_t>((i / 3) % 5), i);
            rc = tx->commit();
        } else {
            rc = srtest::setV(*a, static_cast<zt_uint32_t>(i % kRowsA), i);
        }
        // A step may be repeated by the next writer when its predecessor was killed
        // after it committed but before it reported: the table may exist, or be gone.
        if (rc == 0 && i % 7 == 0) {
            try {
                tree->createTable(("/x" + std::to_string(i)).c_str(), columns.data(), 3);
            } catch (const SRException &e) {
                if (e.code() != SR_TABLE_EXISTS)
                    _exit(12);
            }
            if (i > 7) {
                rc = tree->deleteTable(("/x" + std::to_string(i - 7)).c_str());
                if (rc == SR_NO_TABLE)
                    rc = 0;
            }
        }
        if (rc != 0)
            _exit(10);
        std::string line = std::to_string(i) + "\n";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            _exit(11);
    }
}

TEST(CrashConsistency, WritersKilledAtRandomMomentsLeaveCommittedStates)
{
    srtest::TempDir dir(true);
    std::string root = dir / "r";
    {
        SRRegistry registry("setup");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        SRReference<SRTable> a = srtest::kvsTable(*tree, "/a"), b = srtest::kvsTable(*tree, "/b");
        for (zt_uint32_t k = 0; k < kRowsA; ++k)
            ASSERT_EQ(addKvs(*a, k, 0), 0);
        for (zt_uint32_t k = 0; k < 5; ++k)
            ASSERT_EQ(addKvs(*b, k, 0), 0);
    }
    std::mt19937 random(12345);
    long committed = 0; // the last step a writer reported
    for (int run = 0; run < 200; ++run) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            writer(root, committed + 1, p[1]);
        }
        close(p[1]);
        usleep(std::uniform_int_distribution<unsigned>(1000, 12000)(random));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        std::string reported;
        char buffer[4096];
        for (ssize_t n; (n = read(p[0], buffer, sizeof buffer)) > 0;)
            reported.append(buffer, static_cast<size_t>(n));
        close(p[0]);
        size_t end = reported.rfind('\n');
        if (end != std::string::npos) {
            size_t start = end == 0 ? std::string::npos : reported.rfind('\n', end - 1);
            committed = std::stol(reported.substr(start == std::string::npos ? 0 : start + 1));
        }
        // Each table holds what the last reported step left, or what the step in flight
        // left (a transaction killed between its two tables' commits leaves each table in
        // a state of its own). The next writer repeats that step.
        SRRegistry registry("check");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        Rows a = rowsOf(*tree->tableReference("/a")), b = rowsOf(*tree->tableReference("/b"));
        EXPECT_TRUE(a == expectedA(committed) || a == expectedA(committed + 1)) << "run " << run << " step " << committed;
        EXPECT_TRUE(b == expectedB(committed) || b == expectedB(committed + 1)) << "run " << run << " step " << committed;
        // Every table of the tree opens.
        for (const std::string &e : srtest::listingOf(*tree, "/")) {
            ASSERT_EQ(e.substr(0, 2), "t ") << e;
            sr_table_metadata_t *meta = nullptr;
            EXPECT_EQ(tree->tableReference(e.substr(2).c_str())->getTableMetadata(1, &meta), 0) << e;
            SRTable::FreeTableMetadata(meta);
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(committed, 0); // the writers made progress
}

} // namespace
