// Transactions: queued requests applied together, everything rolled back when one fails
// (also with the tree write-locked, seen by another process), requests that own their
// arguments, and locks taken in one global order whatever the order of the requests,
// shown with flock(1) holding one table's lock file while the commit waits.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

using srtest::addKvs;
using srtest::flatOf;
using srtest::rowsOf;
using srtest::setV;
using Rows = std::map<zt_uint32_t, zt_int64_t>;

class Transactions : public ::testing::Test {
protected:
    srtest::TempDir dir{true};
    std::string root = dir / "r";
    SRRegistry registry{"test"};
    SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
    SRReference<SRTable> a = srtest::kvsTable(*tree, "/a");
    SRReference<SRTable> b = srtest::kvsTable(*tree, "/b");

    void SetUp() override
    {
        for (zt_uint32_t k = 1; k <= 3; ++k) {
            ASSERT_EQ(addKvs(*a, k, k * 10), 0);
            ASSERT_EQ(addKvs(*b, k, k * 100), 0);
        }
    }
    std::string lockFileOf(SRReference<SRTable> &t) { return srtest::lockFileOf(*t); }
    std::vector<std::string> dataFiles() { return srtest::filesIn(root + "/Data"); }
};

// What another process sees: the flat forms of /a and /b and whether /c exists.
std::string seenByAnotherProcess(const std::string &root)
{
    return srtest::inChild([&](int fd) {
        SRRegistry other("other");
        SRReference<SRTree> t = other.persistentTreeReference(root.c_str(), 1);
        std::string seen = flatOf(*t->tableReference("/a")) + "|" + flatOf(*t->tableReference("/b")) + "|";
        sr_entry_list_t answer;
        seen += std::to_string(t->isInDirectory("/", "c", &answer));
        srtest::writeAll(fd, seen);
    });
}

TEST_F(Transactions, RequestsApplyTogether)
{
    SRReference<SRTransaction> tx = tree->transactionReference();
    ASSERT_EQ(setV(*a, tx, 1, 11), 0);
    ASSERT_EQ(addKvs(*a, tx, 4, 40), 0);
    ASSERT_EQ(a->mergeTable(tx, b), 0); // a, with its new row, into b
    ASSERT_EQ(tree->createDirectory(tx, "/d", 0), 0);
    EXPECT_EQ(rowsOf(*a), (Rows{{1, 10}, {2, 20}, {3, 30}})); // nothing before the commit
    ASSERT_EQ(tx->commit(), 0);
    EXPECT_EQ(rowsOf(*a), (Rows{{1, 11}, {2, 20}, {3, 30}, {4, 40}}));
    EXPECT_EQ(rowsOf(*b), (Rows{{1, 11}, {2, 20}, {3, 30}, {4, 40}}));
    sr_entry_list_t answer;
    EXPECT_EQ(tree->isInDirectory("/", "d", &answer), 0);
    // The transaction is empty again and can be used once more; empty, it commits 0.
    EXPECT_EQ(tx->commit(), 0);
    ASSERT_EQ(setV(*a, tx, 2, 22), 0);
    ASSERT_EQ(tx->commit(), 0);
    EXPECT_EQ(rowsOf(*a)[2], 22);
}

TEST_F(Transactions, AFailingLastRequestCommitsNothingAnywhere)
{
    const std::string before = seenByAnotherProcess(root);
    const std::vector<std::string> files = dataFiles();
    SRReference<SRTransaction> tx = tree->transactionReference();
    ASSERT_EQ(setV(*a, tx, 1, 99), 0);
    ASSERT_EQ(addKvs(*b, tx, 7, 70), 0);
    auto columns = srtest::kvsColumns();
    ASSERT_EQ(tree->createTable(tx, "/c", columns.data(), 3), 0); // the tree is write-locked
    ASSERT_EQ(tree->deleteTable(tx, "/a"), 0);
    ASSERT_EQ(setV(*b, tx, 2, 222), 0);
    ASSERT_EQ(addKvs(*b, tx, 1, 0), 0); // a duplicate key: fails
    EXPECT_EQ(tx->commit(), SR_DUPLICATE_KEY);
    EXPECT_EQ(seenByAnotherProcess(root), before);
    EXPECT_EQ(dataFiles(), files); // the table made on the way is gone with its files
    // /a was deleted by the failed transaction: it is back and works.
    EXPECT_EQ(setV(*a, 3, 33), 0);
    EXPECT_EQ(rowsOf(*tree->tableReference("/a"))[3], 33);
}

TEST_F(Transactions, AFailingThirdRequestRollsBackTheFirstTwo)
{
    const std::string flatA = flatOf(*a), flatB = flatOf(*b);
    SRReference<SRTransaction> tx = tree->transactionReference();
    ASSERT_EQ(setV(*a, tx, 1, 1), 0);
    ASSERT_EQ(addKvs(*b, tx, 9, 9), 0);
    ASSERT_EQ(setV(*a, tx, 42, 1), 0); // no such key
    EXPECT_EQ(tx->commit(), SR_KEY_NOT_FOUND);
    EXPECT_EQ(flatOf(*a), flatA);
    EXPECT_EQ(flatOf(*b), flatB);
}

TEST_F(Transactions, AnUnknownRequestIs28AndRollsBack)
{
    const std::string flatA = flatOf(*a);
    SRReference<SRTransaction> tx = tree->transactionReference();
    ASSERT_EQ(setV(*a, tx, 1, 1), 0);
    tx->lock();
    tx->queueRequest(new SRTransaction::Request(a.object(), 519));
    tx->unlock();
    EXPECT_EQ(tx->commit(), SR_INVALID_OP);
    EXPECT_EQ(flatOf(*a), flatA);
    // Cancelled, nothing is applied either.
    ASSERT_EQ(setV(*a, tx, 1, 5), 0);
    EXPECT_EQ(tx->cancel(), 0);
    EXPECT_EQ(tx->commit(), 0);
    EXPECT_EQ(flatOf(*a), flatA);
}

TEST_F(Transactions, RequestsOwnCopiesOfTheirArguments)
{
    SRReference<SRTransaction> tx = tree->transactionReference();
    {
        std::string k = "k", v = "v", s = "s", text = "kept text";
        char *names[3] = {k.data(), v.data(), s.data()};
        zt_value_t values[3] = {srtest::u32(8), srtest::i64(80), srtest::text(text.data())};
        zt_value_t *pointers[3] = {&values[0], &values[1], &values[2]};
        ASSERT_EQ(a->addRow(tx, names, pointers, 3, nullptr), 0);
        // The caller's arrays and texts change before the commit.
        k = "x";
        text.assign(text.size(), '#');
        values[1] = srtest::i64(-1);
        names[0] = nullptr;
        int limit = 2;
        ASSERT_EQ(a->deleteRows(tx, const_cast<char *>("k <= $I"), limit), 0);
        limit = 100;
        auto columns = srtest::kvsColumns();
        ASSERT_EQ(tree->createTable(tx, "/made", columns.data(), 3), 0);
        columns[0].name = const_cast<char *>("changed");
    }
    ASSERT_EQ(tx->commit(), 0);
    EXPECT_EQ(rowsOf(*a), (Rows{{3, 30}, {8, 80}}));
    zt_value_t out;
    ASSERT_EQ(a->getFieldByKey(srtest::u32(8), "s", &out, ZT_UINT32), 0);
    EXPECT_STREQ(out.ptr_char, "kept text");
    SRTableDat::FreeField(ZT_CHAR_PTR, out);
    EXPECT_EQ(addKvs(*tree->tableReference("/made"), 1, 1), 0); // made with the key "k"
}

TEST_F(Transactions, AValueWhoseColumnChangedTypeIsRefused)
{
    SRReference<SRTransaction> tx = tree->transactionReference();
    ASSERT_EQ(setV(*a, tx, 1, 5), 0);
    // Outside the transaction, v becomes a text column.
    char *v[1] = {const_cast<char *>("v")};
    ASSERT_EQ(a->deleteColumns(v, 1), 0);
    sr_column_struct_t column;
    std::memset(&column, 0, sizeof column);
    column.name = v[0];
    column.type = ZT_CHAR_PTR;
    column.qualifier = SR_STANDARD;
    ASSERT_EQ(a->addColumns(&column, 1), 0);
    const std::string flat = flatOf(*a);
    EXPECT_EQ(tx->commit(), SR_INVALID_COLUMN);
    EXPECT_EQ(flatOf(*a), flat);
}

TEST_F(Transactions, SeveralThreadsQueueOnOneTransaction)
{
    SRReference<SRTransaction> tx = tree->transactionReference();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                addKvs(*b, tx, static_cast<zt_uint32_t>(1000 + t * 50 + i), i);
        });
    for (auto &t : threads)
        t.join();
    ASSERT_EQ(tx->commit(), 0);
    EXPECT_EQ(rowsOf(*b).size(), 403u);
}

// Runs f on a thread; true when it finished within the time.
bool finishes(std::future<int> &f, int milliseconds)
{
    return f.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
}

TEST_F(Transactions, TablesAreLockedInOneOrderWhateverTheRequestOrder)
{
    // /a comes before /b. Holding /a, a commit that writes /b first waits for /a before
    // it takes /b.
    // (Queuing reads the tables' column types under their read locks: it comes first.)
    {
        SRReference<SRTransaction> tx = tree->transactionReference();
        ASSERT_EQ(setV(*b, tx, 1, 1), 0);
        ASSERT_EQ(setV(*a, tx, 1, 1), 0);
        srtest::Child hold = srtest::holdWithFlock(lockFileOf(a), false);
        ASSERT_EQ(hold.readLine(), "held");
        std::future<int> commit = std::async(std::launch::async, [&] { return tx->commit(); });
        EXPECT_FALSE(finishes(commit, 300));
        EXPECT_TRUE(srtest::flockFree(lockFileOf(b)));
        hold.finish();
        ASSERT_TRUE(finishes(commit, 60000));
        EXPECT_EQ(commit.get(), 0);
    }
    // Holding /b, the same commit holds /a while it waits.
    {
        SRReference<SRTransaction> tx = tree->transactionReference();
        ASSERT_EQ(setV(*b, tx, 1, 2), 0);
        ASSERT_EQ(setV(*a, tx, 1, 2), 0);
        srtest::Child hold = srtest::holdWithFlock(lockFileOf(b), false);
        ASSERT_EQ(hold.readLine(), "held");
        std::future<int> commit = std::async(std::launch::async, [&] { return tx->commit(); });
        EXPECT_FALSE(finishes(commit, 300));
        EXPECT_FALSE(srtest::flockFree(lockFileOf(a)));
        hold.finish();
        ASSERT_TRUE(finishes(commit, 60000));
        EXPECT_EQ(commit.get(), 0);
    }
}

TEST_F(Transactions, OppositeTransactionsNeverDeadlock)
{
    auto run = [&](SRReference<SRTable> first, SRReference<SRTable> second) {
        return std::async(std::launch::async, [this, first, second] {
            for (int i = 0; i < 100; ++i) {
                SRReference<SRTransaction> tx = tree->transactionReference();
                setV(*first, tx, 1, i);
                setV(*second, tx, 2, i);
                if (int rc = tx->commit())
                    return rc;
            }
            return 0;
        });
    };
    std::future<int> one = run(a, b), two = run(b, a);
    bool done = finishes(one, 60000) && finishes(two, 60000);
    if (!done) {
        ADD_FAILURE() << "the transactions wait for each other";
        std::_Exit(1);
    }
    EXPECT_EQ(one.get(), 0);
    EXPECT_EQ(two.get(), 0);
}

TEST_F(Transactions, ATransactionThatOnlyChangesTheTreeTakesNoTableLock)
{
    SRReference<SRTransaction> tx = tree->transactionReference();
    auto columns = srtest::kvsColumns();
    ASSERT_EQ(tree->createTable(tx, "/n", columns.data(), 3), 0);
    ASSERT_EQ(tree->createDirectory(tx, "/d", 0), 0);
    srtest::Child hold = srtest::holdWithFlock(lockFileOf(a), false);
    ASSERT_EQ(hold.readLine(), "held");
    std::future<int> commit = std::async(std::launch::async, [&] { return tx->commit(); });
    ASSERT_TRUE(finishes(commit, 60000));
    EXPECT_EQ(commit.get(), 0);
    EXPECT_EQ(srtest::listingOf(*tree, "/"),
              (std::vector<std::string>{"t /a", "t /b", "d /d", "t /n"}));
}

TEST_F(Transactions, EmptyCommitTakesTheTreesReadLock)
{
    std::string treeLock = root + "/Metadata/TopologyTable.lock";
    srtest::Child hold = srtest::holdWithFlock(treeLock, false);
    ASSERT_EQ(hold.readLine(), "held");
    SRReference<SRTransaction> tx = tree->transactionReference();
    std::future<int> commit = std::async(std::launch::async, [&] { return tx->commit(); });
    EXPECT_FALSE(finishes(commit, 300));
    hold.finish();
    ASSERT_TRUE(finishes(commit, 60000));
    EXPECT_EQ(commit.get(), 0);
    EXPECT_TRUE(srtest::flockFree(treeLock));
}

} // namespace
