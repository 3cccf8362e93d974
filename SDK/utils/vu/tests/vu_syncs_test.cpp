// What applying an update costs in syncs: the changes made to a temporary table are not
// synced one by one (nor are the rows of a replaced table), so an update of many changes
// makes the same syncs as one of few. And in bytes: the temporary copy is written once.
// The process's fdatasync, fsync and pwrite are counted here (this executable's
// definitions take the place of the C library's for every library it loads).
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "vu_test_util.h"

using namespace vutest;

namespace {
std::atomic<long> syncs{0};
std::atomic<long long> written{0};

ssize_t counted(ssize_t n)
{
    if (n > 0)
        written += n;
    return n;
}
} // namespace

extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void *data, size_t n, off_t at)
{
    static auto real = reinterpret_cast<ssize_t (*)(int, const void *, size_t, off_t)>(dlsym(RTLD_NEXT, "pwrite"));
    return counted(real(fd, data, n, at));
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void *data, size_t n, off_t at)
{
    static auto real = reinterpret_cast<ssize_t (*)(int, const void *, size_t, off_t)>(dlsym(RTLD_NEXT, "pwrite64"));
    return counted(real(fd, data, n, at));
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


// An update of a few rows of a larger table writes the table once: its copy goes to one
// generation of the temporary and the changes over it there, not the whole copy into the
// temporary's other generation as well.
TEST(Syncs, AnUpdateOfAFewRowsOfALargeTableWritesTheTableOnce)
{
    TempDir dir;
    Tree tree(dir / "registry");
    ASSERT_EQ(createPeople(*tree, "/vu/people"), 0);
    sr_opaque_handle_t t = 0;
    ASSERT_EQ(sr_open_table(*tree, "/vu/people", 2, &t), 0);
    const std::string name(40, 'p');
    for (int i = 0; i < 1500; ++i) {
        PersonRow row(static_cast<zt_uint64_t>(i), name.c_str(), i);
        ASSERT_EQ(sr_add_row(t, row.names, row.values, row.types, 3), 0);
    }
    sr_close_table(t);
    vu_object_t objects[] = {{VU_OBJ_TABLE, 7, "/vu/people"}};
    vu_handle_t h = nullptr;
    ASSERT_EQ(vu_init_1(objects, 1, "%s/versions", *tree, &h, dir.path().c_str()), 0) << errorText();
    for (int i = 0; i < 1500; i += 15) {
        zt_value_t key{}, n{};
        key.val_uint64 = static_cast<zt_uint64_t>(i);
        n.val_int32 = -i;
        char *names[] = {const_cast<char *>("n")};
        zt_value_t *values[] = {&n};
        zt_data_type_t types[] = {ZT_INT32};
        ASSERT_EQ(vu_set_fields_by_key_1(h, 7, key, ZT_UINT64, names, values, types, 1, nullptr), 0);
    }
    std::vector<uint32_t> held = takeUpdates(h);
    ASSERT_FALSE(held.empty());
    const long long before = written.load();
    ASSERT_EQ(vu_apply_updates_1(h, held.data(), *tree), 0) << errorText();
    const long long applying = written.load() - before;
    ASSERT_EQ(vu_commit_updates_1(h, *tree), 0) << errorText();
    vu_term_1(h);
    // The installed table's size: the larger file of each area's pair (the one set left).
    std::map<std::string, long long> areas;
    for (const auto &f : std::filesystem::directory_iterator(dir / "registry/Data")) {
        const std::string file = f.path().filename();
        if (file.size() > 2 && (file.compare(file.size() - 2, 2, ".0") == 0 || file.compare(file.size() - 2, 2, ".1") == 0)) {
            long long &size = areas[file.substr(0, file.size() - 2)];
            size = std::max<long long>(size, static_cast<long long>(f.file_size()));
        }
    }
    long long table = 0;
    for (const auto &[area, size] : areas)
        table += size;
    ASSERT_GT(table, 40000);
    EXPECT_LT(applying, table + table / 2) << "the apply wrote " << applying << " bytes for a table of " << table;
    std::printf("an update of 100 rows of %lld table bytes wrote %lld bytes\n", table, applying);
}
} // namespace
