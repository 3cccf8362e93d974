// Reference counting of error objects and the per-thread current error.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "cu_internal.h"

namespace {

// Checks how long error objects live, using two counts per object: threads that have it as their
// current error, and references handed to callers. The tests set, package, share and duplicate
// errors, then release them in different orders, comparing the count pair at each stage. A fixture
// around them records the number of live objects at the start and expects the same number at the
// end, so a reference left behind fails the test that left it. The last test drops the fixed order
// and lets sixteen threads trade pointers through a shared board.
struct Counts {
    int thread, caller;
    bool operator==(const Counts &o) const { return thread == o.thread && caller == o.caller; }
};

Counts counts(cu_error_t *e)
{
    Counts c;
    cu_error_counts(e, &c.thread, &c.caller);
    return c;
}

class ErrorObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before the baseline is read: an object still current from earlier work would be
        // counted in it, and dropping it later would make the end count one too low.
        cu_set_no_error_1();
        baseline_ = cu_error_live_objects();
    }
    void TearDown() override
    {
        // The thread's own reference has to go first, or a test that ends with an error set would
        // look like a leak.
        cu_set_no_error_1();
        EXPECT_EQ(cu_error_live_objects(), baseline_) << "error objects leaked";
    }
    long baseline_ = 0;
};

TEST_F(ErrorObjects, FreshThreadHasNoError)
{
    // SetUp has already called the library on the test's own thread, so only a new thread can show
    // the state before any error call.
    std::thread([] {
        cu_error_t *e = nullptr;
        cu_get_error_1(&e);
        EXPECT_EQ(e, cu_no_error);
        EXPECT_EQ(e->cu_error_id, 0);
        EXPECT_STREQ(e->cu_msg_cat, "clerror");
        // One get is followed by two releases and a release of null. The no-error object must take
        // this unchanged: its counts read -1 and -1 instead of a number of holders.
        cu_rel_error_1(e);
        cu_rel_error_1(e);
        cu_rel_error_1(nullptr);
        EXPECT_EQ(counts(cu_no_error), (Counts{-1, -1}));
    }).join();
}

TEST_F(ErrorObjects, FreedWhenLastReferenceGoesEitherOrder)
{
    for (bool release_first : {false, true}) {
        EXPECT_EQ(cu_set_error_1(5, nullptr, "zt_cu.cat", 1, 2, "text %s", "arg"), 5);
        cu_error_t *e = nullptr;
        cu_get_error_1(&e);
        EXPECT_EQ(e->cu_error_id, 5);
        EXPECT_EQ(counts(e), (Counts{1, 1}));
        // Read while the object exists, so the first release must leave this number as it is and
        // the second must lower it by one, whichever reference goes first.
        const long live = cu_error_live_objects();
        if (release_first) {
            cu_rel_error_1(e);
            EXPECT_EQ(cu_error_live_objects(), live);
            cu_set_no_error_1();
        } else {
            cu_set_no_error_1();
            EXPECT_EQ(cu_error_live_objects(), live);
            cu_rel_error_1(e);
        }
        EXPECT_EQ(cu_error_live_objects(), live - 1);
    }
}

TEST_F(ErrorObjects, PackagingLeavesCurrentErrorAlone)
{
    // Gives the thread a current error that packaging could overwrite; reading it back as 7 shows
    // that it did not.
    cu_set_error_1(7, "ffdc-id", "cat", 1, 1, "seven");
    cu_error_t *pkg = nullptr;
    EXPECT_EQ(cu_pkg_error_1(&pkg, 9, nullptr, "cat", 1, 3, "nine %d", 9), 9);
    // A packaged error is current in no thread, so the caller's reference is all that keeps it
    // alive.
    EXPECT_EQ(counts(pkg), (Counts{0, 1}));
    cu_error_t *cur = nullptr;
    cu_get_error_1(&cur);
    EXPECT_EQ(cur->cu_error_id, 7);
    EXPECT_STREQ(cur->cu_ffdc_id, "ffdc-id");
    // Asserted, not just expected, because the next check indexes the argument array.
    ASSERT_EQ(pkg->cu_arg_cnt, 1u);
    EXPECT_EQ(pkg->cu_args[0].cu_arg_value.cu_arg_int, 9);
    cu_rel_error_1(cur);
    cu_rel_error_1(pkg);
}

TEST_F(ErrorObjects, PsetSharesAndSelfPsetIsNoChange)
{
    cu_error_t *pkg = nullptr;
    cu_pkg_error_1(&pkg, 3, nullptr, nullptr, 1, 1, "three");
    EXPECT_EQ(cu_pset_error_1(pkg), 3);
    EXPECT_EQ(counts(pkg), (Counts{1, 1}));
    // Setting the object that is already current must not add a second thread reference, nor drop
    // the one that keeps it current.
    EXPECT_EQ(cu_pset_error_1(pkg), 3);
    EXPECT_EQ(counts(pkg), (Counts{1, 1}));

    // Another thread makes the same object its current error, then ends.
    std::thread([pkg] {
        EXPECT_EQ(cu_pset_error_1(pkg), 3);
        EXPECT_EQ(counts(pkg), (Counts{2, 1}));
    }).join();
    // The ended thread's reference is gone once join returns, which takes the thread count from 2
    // back to 1.
    EXPECT_EQ(counts(pkg), (Counts{1, 1}));

    // Null means no error and returns id 0. The package loses its thread reference here but lives
    // on through the caller's.
    EXPECT_EQ(cu_pset_error_1(nullptr), 0);
    cu_error_t *cur = nullptr;
    cu_get_error_1(&cur);
    EXPECT_EQ(cur, cu_no_error);
    EXPECT_EQ(counts(pkg), (Counts{0, 1}));
    cu_rel_error_1(pkg);
}

TEST_F(ErrorObjects, ThreadEndReleasesItsReference)
{
    cu_error_t *handed = nullptr;
    std::thread([&handed] {
        cu_set_error_1(11, nullptr, nullptr, 0, 0, "from a thread %d", 1);
        // The pointer is written in the thread and read after join, which orders the two accesses.
        cu_get_error_1(&handed);
    }).join();
    EXPECT_EQ(counts(handed), (Counts{0, 1}));
    EXPECT_EQ(handed->cu_error_id, 11);
    cu_rel_error_1(handed);
}

TEST_F(ErrorObjects, DupHandsOutTheSameObject)
{
    cu_error_t *pkg = nullptr, *dup = nullptr;
    cu_pkg_error_1(&pkg, 4, nullptr, nullptr, 1, 1, "four");
    // Duplicating adds a caller reference instead of copying, so 0 and 1 become 0 and 2 and two
    // releases are due.
    cu_dup_error_1(pkg, &dup);
    EXPECT_EQ(dup, pkg);
    EXPECT_EQ(counts(pkg), (Counts{0, 2}));
    cu_rel_error_1(dup);
    cu_rel_error_1(pkg);
    cu_dup_error_1(nullptr, &dup);
    EXPECT_EQ(dup, cu_no_error);
    cu_pkg_no_error_1(&dup);
    EXPECT_EQ(dup, cu_no_error);
}

TEST_F(ErrorObjects, BorrowedDataIsNeverFreed)
{
    char *cat = strdup("borrowed.cat");
    char *fmt = strdup("%s and %d");
    char *str = strdup("string");
    cu_error_arg_t args[2] = {};
    args[0].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
    args[0].cu_arg_value.cu_arg_char_str = str;
    args[1].cu_arg_type = CU_ERROR_ARG_INT;
    args[1].cu_arg_value.cu_arg_int = 2;
    cu_error_t *e = nullptr;
    EXPECT_EQ(cu_apkg_error_1(&e, 8, nullptr, cat, 1, 1, fmt, args, 2), 8);
    // The error keeps the caller's own pointers, so format and arguments must outlive it.
    EXPECT_EQ(e->cu_msg_default, fmt);
    EXPECT_EQ(e->cu_args, args);
    cu_rel_error_1(e);
    // Still ours: the sanitizer reports a double free if the library freed them.
    EXPECT_STREQ(str, "string");
    free(cat);
    free(fmt);
    free(str);
}

TEST_F(ErrorObjects, OwnedArgumentPackageFreesItsDataAtTheLastRelease)
{
    // Ownership passes to the error object, so each block comes from the heap and the test frees
    // none itself: the array, its string, the format and the two strings duplicated in the call.
    auto args = static_cast<cu_error_arg_t *>(calloc(2, sizeof(cu_error_arg_t)));
    args[0].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
    args[0].cu_arg_value.cu_arg_char_str = strdup("string");
    args[1].cu_arg_type = CU_ERROR_ARG_INT;
    args[1].cu_arg_value.cu_arg_int = 2;
    char *fmt = strdup("%1$s %2$d");
    cu_error_t *e = nullptr;
    EXPECT_EQ(cu_apkg_owned_error_1(&e, 8, strdup("ffdc"), strdup("dummy"), 1, 1, fmt, args, 2), 8);
    EXPECT_EQ(e->cu_msg_default, fmt);
    cu_error_t *copy = nullptr;
    cu_dup_error_1(e, &copy);
    // Drops one of two references; formatting through the other shows that the data is still
    // there.
    cu_rel_error_1(e);
    char *msg = nullptr;
    cu_get_errmsg_1(copy, &msg);
    EXPECT_STREQ(msg, "string 2");
    cu_rel_errmsg_1(msg);
    // The last release frees the five blocks: the leak checkers of the sanitizer and
    // valgrind builds report any left.
    cu_rel_error_1(copy);
}

TEST_F(ErrorObjects, CopiedArgumentPackageKeepsNothingOfTheCallers)
{
    char text[] = "string";
    cu_error_arg_t args[2] = {};
    args[0].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
    args[0].cu_arg_value.cu_arg_char_str = text;
    args[1].cu_arg_type = CU_ERROR_ARG_INT;
    args[1].cu_arg_value.cu_arg_int = 2;
    char fmt[] = "%1$s %2$d";
    cu_error_t *e = nullptr;
    EXPECT_EQ(cu_apkg_copied_error_1(&e, 8, "ffdc", "dummy", 1, 1, fmt, args, 2), 8);
    // Had the error kept the caller's pointers, the message would now start with X.
    text[0] = 'X';
    fmt[0] = 'X';
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    EXPECT_STREQ(msg, "string 2");
    EXPECT_STREQ(e->cu_ffdc_id, "ffdc");
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(e); // frees the copies (the leak checkers report any left)
}

TEST_F(ErrorObjects, FailedSetLeavesInternalError)
{
    // A null format, a mix of numbered and plain conversions, and two conversions the library
    // refuses.
    const char *bad_formats[] = {nullptr, "%1$d %d", "%n", "%Lf"};
    for (const char *f : bad_formats) {
        SCOPED_TRACE(f ? f : "(null)");
        EXPECT_EQ(cu_set_error_1(12, nullptr, "cat", 1, 1, f, 1), -1);
        cu_error_t *e = nullptr;
        cu_get_error_1(&e);
        EXPECT_EQ(e, cu_internal_error);
        EXPECT_EQ(e->cu_error_id, -1);
        EXPECT_EQ(e->cu_msg_num, 2);
        cu_rel_error_1(e);

        cu_error_t *pkg = nullptr;
        EXPECT_EQ(cu_pkg_error_1(&pkg, 12, nullptr, "cat", 1, 1, f, 1), -1);
        EXPECT_EQ(pkg, cu_internal_error);
    }
}

// Many threads setting, sharing, packaging and releasing errors: every object must be
// freed exactly once (the sanitizers see double frees and use after free).
TEST_F(ErrorObjects, ManyThreadsShareAndRelease)
{
    constexpr int kThreads = 16;
    constexpr int kRounds = 20000;
    // A non-null slot owns one caller reference, and whoever exchanges the pointer out takes that
    // reference over.
    std::vector<std::atomic<cu_error_t *>> board(kThreads);
    for (auto &b : board)
        b.store(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &board] {
            // Seeding with the thread's number repeats its choices from run to run; only the
            // interleaving varies.
            std::mt19937 rng(static_cast<unsigned>(t));
            for (int i = 0; i < kRounds; ++i) {
                switch (rng() % 6) {
                case 0:
                    cu_set_error_1(i, "id", "cat", 1, i, "round %d of %s", i, "thread");
                    break;
                case 1: {
                    cu_error_t *e = nullptr;
                    cu_get_error_1(&e);
                    // Publish it; whatever was on the board is ours to release.
                    cu_error_t *old = board[rng() % kThreads].exchange(e);
                    cu_rel_error_1(old);
                    break;
                }
                case 2: {
                    cu_error_t *e = board[rng() % kThreads].exchange(nullptr);
                    if (e != nullptr) {
                        // The thread reference is taken before the caller's is given up. In the
                        // other order the object could be freed before it becomes current.
                        cu_pset_error_1(e);
                        cu_rel_error_1(e);
                    }
                    break;
                }
                case 3: {
                    cu_error_t *e = nullptr;
                    cu_pkg_error_1(&e, 1, nullptr, nullptr, 1, 1, "pkg %s", "x");
                    cu_error_t *old = board[rng() % kThreads].exchange(e);
                    cu_rel_error_1(old);
                    break;
                }
                case 4:
                    cu_set_no_error_1();
                    break;
                default: {
                    cu_error_t *e = board[rng() % kThreads].exchange(nullptr);
                    if (e != nullptr) {
                        cu_error_t *d = nullptr;
                        cu_dup_error_1(e, &d);
                        cu_rel_error_1(e);
                        cu_rel_error_1(d);
                    }
                    break;
                }
                }
            }
        });
    }
    // Joined before the board is emptied, so no thread can publish a pointer into a slot already
    // cleared.
    for (auto &th : threads)
        th.join();
    for (auto &b : board)
        cu_rel_error_1(b.exchange(nullptr));
}

} // namespace
