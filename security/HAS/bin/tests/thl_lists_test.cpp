// The trusted host list routines in process over private list files written by the
// library's own store and delete: the file read into a sorted list, the three set
// operations over tables of lists, conflicts, "localhost", bad arguments, and the
// modification test with file times set by the test.
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include <ztsec_has_int.h>

#include "mss_test_util.h"
#include "zt_thl_lists.h"

using namespace mss_test;

namespace {

// A host and the seed of its identifier bytes (the same seed, the same token).
struct Host {
    std::string name;
    int seed;
};
using Hosts = std::vector<Host>;

// The file path reaches both the store and the reader through the environment variable, so it is
// set before the first store and cleared once the list is in memory. The caller releases the list.
sec_thl_list_t *make_list(const Hosts &hosts)
{
    // Built through the file: the routine under test is the reader as well.
    sec_thl_list_t *list = nullptr;
    TempDir dir;
    const std::string path = dir.file("l.thl");
    // The file has to exist even for a case without hosts: reading a missing one gives 21, not an
    // empty list.
    write_file(path, {});
    setenv("ZTSEC_TESTING_THL_FILE", path.c_str(), 1);
    for (const Host &h : hosts) {
        unsigned char id[69] = {0x12, 0x02, 0x00};
        // The seed sets all bytes from 3 on, with byte 3 = seed * 7 + 3: seed 5 gives 38, and
        // describe() gets back (38 - 3) / 7 = 5. Seeds must stay at 36 or below, or byte 3 wraps
        // and the seed can't be recovered.
        for (size_t i = 3; i < sizeof id; ++i)
            id[i] = static_cast<unsigned char>(h.seed * 7 + i);
        sec_host_token_t token = nullptr;
        EXPECT_EQ(0, sec_create_host_token(h.name.c_str(), sizeof id, id, SEC_HOSTID_RSA512, &token));
        EXPECT_EQ(0, sec_store_host_token(h.name.c_str(), token));
        sec_release_host_token(&token);
    }
    EXPECT_EQ(0, sec_get_thl_list(&list));
    unsetenv("ZTSEC_TESTING_THL_FILE");
    return list;
}

// "name/seed" for each entry, the seed recovered from the token's key byte 3.
std::string describe(const sec_thl_list_t *list)
{
    std::string out;
    // The previous entry is tracked to check the back links too; the first entry's must be null.
    const sec_thl_list_t *prev = nullptr;
    for (const sec_thl_list_t *e = list; e != nullptr; prev = e, e = e->thl_next) {
        EXPECT_EQ(prev, e->thl_prev);
        const auto *bytes = static_cast<const unsigned char *>(e->thl_host_token.value);
        // In the token, 8 bytes come before the 69 identifier bytes, so identifier byte 3 is at
        // offset 8 + 3.
        EXPECT_EQ(8 + 69, e->thl_host_token.length);
        out += (out.empty() ? "" : " ") + std::string(e->thl_host_name) + "/" +
               std::to_string((bytes[8 + 3] - 3) / 7);
    }
    return out;
}

TEST(ThlLists, ReadsActiveEntriesSorted)
{
    TempDir dir;
    const std::string path = dir.file("r.thl");
    write_file(path, {});
    setenv("ZTSEC_TESTING_THL_FILE", path.c_str(), 1);
    // All the hosts share one identifier here, since this test looks at names and order alone.
    unsigned char id[69] = {0x12, 0x02, 0x00};
    // Stored out of order, so the sorted result can't come from the file's own order. "Beta" tells
    // byte order from a case-blind one: "B" (0x42) sorts before "a" (0x61).
    for (const char *name : {"zeta", "alpha", "mid", "Beta", "gone"}) {
        sec_host_token_t token = nullptr;
        ASSERT_EQ(0, sec_create_host_token(name, sizeof id, id, SEC_HOSTID_RSA512, &token));
        ASSERT_EQ(0, sec_store_host_token(name, token));
        sec_release_host_token(&token);
    }
    ASSERT_EQ(0, sec_delete_host_token("gone"));
    sec_thl_list_t *list = nullptr;
    ASSERT_EQ(0, sec_get_thl_list(&list));
    std::string names;
    for (const sec_thl_list_t *e = list; e; e = e->thl_next)
        names += std::string(e->thl_host_name) + " ";
    EXPECT_EQ("Beta alpha mid zeta ", names); // byte order, the struck entry left out
    sec_release_thl_list(list);

    EXPECT_MSS_FAIL(sec_get_thl_list(nullptr), 4, "2650-951");
    unlink(path.c_str());
    // A non-null marker that is never followed: the failing read must overwrite it with null, not
    // merely leave the variable alone.
    list = reinterpret_cast<sec_thl_list_t *>(1);
    EXPECT_EQ(21, sec_get_thl_list(&list));
    EXPECT_EQ(nullptr, list);
    unsetenv("ZTSEC_TESTING_THL_FILE");
}

// The three expected strings are in describe()'s format, one for each operation.
struct MergeCase {
    const char *what;
    Hosts a, b;
    const char *union_, *intersection, *difference;
};

TEST(ThlLists, SetOperations)
{
    // In "same lists" B is stored in reverse, so the match rests on sorting. In the last row
    // "localhost" has seeds 1 and 9, which would be a token conflict (16) if it were compared
    // before being left out.
    const MergeCase cases[] = {
        {"both empty", {}, {}, "", "", ""},
        {"A empty", {}, {{"h1", 1}, {"h2", 2}}, "h1/1 h2/2", "", "h1/1 h2/2"},
        {"B empty", {{"h1", 1}}, {}, "h1/1", "", "h1/1"},
        {"disjoint", {{"a", 1}, {"c", 3}}, {{"b", 2}, {"d", 4}}, "a/1 b/2 c/3 d/4", "",
         "a/1 b/2 c/3 d/4"},
        {"overlap", {{"a", 1}, {"b", 2}, {"c", 3}}, {{"b", 2}, {"c", 3}, {"d", 4}},
         "a/1 b/2 c/3 d/4", "b/2 c/3", "a/1 d/4"},
        {"same lists", {{"x", 5}, {"y", 6}}, {{"y", 6}, {"x", 5}}, "x/5 y/6", "x/5 y/6", ""},
        {"localhost left out", {{"localhost", 1}, {"n", 2}}, {{"localhost", 9}, {"m", 3}},
         "m/3 n/2", "", "m/3 n/2"},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.what);
        sec_thl_list_t *a = make_list(c.a), *b = make_list(c.b);
        // Indexed by operation code: 0 union, 1 intersection, 2 difference.
        const char *expected[] = {c.union_, c.intersection, c.difference};
        // The same a and b serve all three operations, so a merge that altered or took over its
        // inputs would show up in the next round or at the release.
        for (int op = 0; op < 3; ++op) {
            // The marker makes an empty result prove itself: the merge must store null, which
            // describe() turns into "".
            sec_thl_list_t *r = reinterpret_cast<sec_thl_list_t *>(1);
            ASSERT_EQ(0, sec_merge_thl_lists(a, b, op, &r)) << op;
            EXPECT_EQ(expected[op], describe(r)) << op;
            sec_release_thl_list(r);
        }
        sec_release_thl_list(a);
        sec_release_thl_list(b);
    }
}

TEST(ThlLists, ConflictingTokensAndBadArguments)
{
    // "h" has seeds 2 and 7, so its tokens differ. "a" and "b" sort before it, so the conflict
    // comes after entries that belong in a union, and *result must still end up null.
    sec_thl_list_t *a = make_list({{"a", 1}, {"h", 2}, {"z", 3}});
    sec_thl_list_t *b = make_list({{"b", 1}, {"h", 7}});
    for (int op = 0; op < 3; ++op) {
        sec_thl_list_t *r = reinterpret_cast<sec_thl_list_t *>(1);
        EXPECT_MSS_FAIL(sec_merge_thl_lists(a, b, op, &r), 16, "2650-993");
        EXPECT_EQ(nullptr, r) << op;
        EXPECT_NE(std::string::npos, current_error().text.find("Host name: h")) << op;
    }
    sec_thl_list_t *r = nullptr;
    // 3 and -1 lie just outside the valid codes 0 to 2. These lists conflict at "h", so getting 4
    // and not 16 shows that the arguments are checked before the merge.
    EXPECT_MSS_FAIL(sec_merge_thl_lists(a, b, 3, &r), 4, "2650-951");
    EXPECT_MSS_FAIL(sec_merge_thl_lists(a, b, -1, &r), 4, "2650-951");
    EXPECT_MSS_FAIL(sec_merge_thl_lists(a, b, 0, nullptr), 4, "2650-951");
    sec_release_thl_list(a);
    sec_release_thl_list(b);
}

TEST(ThlLists, ModificationTest)
{
    TempDir dir;
    const std::string path = dir.file("m.thl");
    write_file(path, {});
    setenv("ZTSEC_TESTING_THL_FILE", path.c_str(), 1);
    // The file's time is set by the test, an hour back, so "now" plays no part.
    const time_t base = time(nullptr) - 3600;
    // utimensat takes the access time first and the modification time second; both are set, with
    // no fraction of a second.
    struct timespec times[2] = {{base, 0}, {base, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    time_t seen = 0;
    // Neither valid answer, so the call has to write the flag itself.
    int modified = -1;
    ASSERT_EQ(0, sec_is_thl_modified(&seen, &modified));
    EXPECT_EQ(1, modified);
    EXPECT_EQ(base, seen);
    // seen now equals the file's time, and an equal time counts as unchanged.
    ASSERT_EQ(0, sec_is_thl_modified(&seen, &modified));
    EXPECT_EQ(0, modified);
    EXPECT_EQ(base, seen);
    // Ten seconds later is still nearly an hour in the past, so seen stays valid as an argument
    // for the calls that follow.
    times[0].tv_sec = times[1].tv_sec = base + 10;
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    ASSERT_EQ(0, sec_is_thl_modified(&seen, &modified));
    EXPECT_EQ(1, modified);
    EXPECT_EQ(base + 10, seen);

    time_t future = time(nullptr) + 3600;
    EXPECT_MSS_FAIL(sec_is_thl_modified(&future, &modified), 4, "2650-951");
    EXPECT_MSS_FAIL(sec_is_thl_modified(nullptr, &modified), 4, "2650-951");
    EXPECT_MSS_FAIL(sec_is_thl_modified(&seen, nullptr), 4, "2650-951");
    // seen still holds base + 10, a valid past time, so the 21 comes from the missing file and not
    // from the arguments.
    unlink(path.c_str());
    EXPECT_EQ(21, sec_is_thl_modified(&seen, &modified));
    unsetenv("ZTSEC_TESTING_THL_FILE");
}

} // namespace
