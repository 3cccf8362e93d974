// What applying an update costs in syncs: the changes made to a temporary table are not
// synced one by one (nor are the rows of a replaced table), so an update of many changes
// makes the same syncs as one of few.
// The process's fdatasync and fsync are counted here (this executable's definitions
// take the place of the C library's for every library it loads).
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "vu_test_util.h"

using namespace vutest;

namespace {
std::atomic<long> syncs{0};
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    ++syncs;
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    ++syncs;
    return real(fd);
}

namespace {

// The syncs of applying `changes` rows to the table (and the rows it then holds): new
// rows one by one, or (replace) the whole table replaced by a table of that many rows.
long syncsOfApplying(int changes, bool replace, long &rows)
{
    TempDir dir;
    Tree tree(dir / "registry");
    EXPECT_EQ(createPeople(*tree, "/vu/people"), 0);
    vu_object_t objects[] = {{VU_OBJ_TABLE, 7, "/vu/people"}};
    vu_handle_t h = nullptr;
    EXPECT_EQ(vu_init_1(objects, 1, "%s/versions", *tree, &h, dir.path().c_str()), 0) << errorText();
    sr_opaque_handle_t source = 0;
    if (replace) {
        EXPECT_EQ(createPeople(*tree, "/vu/source"), 0);
        EXPECT_EQ(sr_open_table(*tree, "/vu/source", 2, &source), 0);
    }
    std::vector<std::string> names;
    for (int i = 0; i < changes; ++i) {
        names.push_back("person " + std::to_string(i));
        PersonRow row(static_cast<zt_uint64_t>(i), names.back().c_str(), i);
        if (replace)
            EXPECT_EQ(sr_add_row(source, row.names, row.values, row.types, 3), 0);
        else
            EXPECT_EQ(vu_add_row_1(h, 7, row.names, row.values, row.types, 3, nullptr), 0);
    }
    if (replace) {
        sr_close_table(source);
        EXPECT_EQ(vu_replace_table_1(h, 7, "/vu/source", *tree, nullptr), 0) << errorText();
    }
    void *buffer = nullptr;
    zt_uint32_t length = 0;
    EXPECT_EQ(vu_get_updates_1(h, &buffer, &length), 0);
    std::vector<char> held(static_cast<const char *>(buffer), static_cast<const char *>(buffer) + length);
    long before = syncs.load();
    EXPECT_EQ(vu_apply_updates_1(h, held.data(), *tree), 0) << errorText();
    long applying = syncs.load() - before;
    EXPECT_EQ(vu_commit_updates_1(h, *tree), 0) << errorText();
    rows = rowCount(*tree, "/vu/people");
    vu_term_1(h);
    return applying;
}

TEST(Syncs, AnUpdateOfManyChangesIsAppliedWithTheSyncsOfOneOfFew)
{
    long fewest[2] = {0, 0};
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "table replaced" : "rows added");
        long fewRows = 0, manyRows = 0;
        long few = syncsOfApplying(3, replace, fewRows), many = syncsOfApplying(120, replace, manyRows);
        EXPECT_EQ(fewRows, 3);
        EXPECT_EQ(manyRows, 120);
        EXPECT_GT(few, 0) << "the temporary table is made durable";
        // The temporary's own commits may differ by an area that had to grow; the
        // changes themselves add nothing (synced one by one, 120 adds made some 360
        // more).
        EXPECT_LE(std::labs(many - few), 2) << "syncs grow with the changes applied: " << few << " and " << many;
        std::printf("syncs of an apply (%s): %ld for 3 changes, %ld for 120\n", replace ? "replace" : "adds", few,
                    many);
        fewest[replace] = few;
    }
    // Both make one temporary table and sync it once: a new empty one is not synced
    // before it is filled.
    EXPECT_LE(fewest[1], fewest[0]) << "a replaced table's temporary makes more syncs than a copied one";
}

} // namespace
