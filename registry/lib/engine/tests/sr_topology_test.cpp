// The topology table: plain and recursive listings in row order with their container
// markers (worked out by hand from byte order, where "/a-x" < "/a/t" < "/ab"), "/ab"
// never a child of "/a", deletions and renames with their codes, entries and the
// iterator, a persistent table opened again, names in the caller's code set, and the
// persistent names made from resource handles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <set>

#include <SRTopologyTable.h>

#include "sr_test_util.h"

namespace {

using Entry = SRTopologyTable::Entry;

std::string listing(SRTopologyTable &t, const char *path, unsigned int recursive, int *code = nullptr)
{
    sr_directory_list_t out{0, nullptr};
    int rc = t.listDirectory(path, &out, SR_TRANSIENT, recursive);
    if (code)
        *code = rc;
    if (rc != 0)
        return "(" + std::to_string(rc) + ")";
    std::string s;
    for (zt_uint32_t i = 0; i < out.length; ++i) {
        const sr_entry_metadata_t &e = out.list[i];
        EXPECT_EQ(e.storage, SR_TRANSIENT);
        s += (i ? " " : "") + std::string(e.type == SR_DIRECTORY_CONTAINER ? "C:" : e.type == SR_DIRECTORY ? "D:" : "") +
             e.name;
        std::free(e.name);
    }
    std::free(out.list);
    return s;
}

std::string paths(SRTopologyTable &t)
{
    std::string s;
    SRTopologyTable::Iterator it(&t, "/");
    if (!it.first(""))
        return "(no root)";
    s = it.getPath();
    while (it++)
        s += std::string(" ") + it.getPath();
    return s;
}

// A tree's entries: "/" and below it a, a/t, a/d, a/d/x, ab, b, c (a, a/d, c
// directories), added in no particular order, inside a change.
void fill(SRTopologyTable &t)
{
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    const struct {
        const char *path;
        sr_entry_t type;
    } entries[] = {{"/b", SR_TABLE},  {"/", SR_DIRECTORY},  {"/a/d/x", SR_TABLE}, {"/a", SR_DIRECTORY},
                   {"/ab", SR_TABLE}, {"/a/t", SR_TABLE}, {"/c", SR_DIRECTORY},   {"/a/d", SR_DIRECTORY}};
    for (const auto &e : entries)
        ASSERT_EQ(t.addEntry(Entry(e.path, e.type, 0, e.type == SR_TABLE ? "file" : "")), 0) << e.path;
}

TEST(SRTopologyTable, ListingsFollowRowOrderWithContainerMarkers)
{
    SRTopologyTable t("topology", SR_TRANSIENT, nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(fill(t));
    EXPECT_EQ(paths(t), "/ /a /a/d /a/d/x /a/t /ab /b /c");
    EXPECT_EQ(listing(t, "/", 0), "D:/a /ab /b D:/c");
    EXPECT_EQ(listing(t, "/", 1), "D:/a /ab /b D:/c C:/a D:/a/d /a/t C:/a/d /a/d/x C:/c");
    EXPECT_EQ(listing(t, "/a", 0), "D:/a/d /a/t");
    EXPECT_EQ(listing(t, "/a", 1), "D:/a/d /a/t C:/a/d /a/d/x");
    EXPECT_EQ(listing(t, "/c", 1), "");
    EXPECT_EQ(listing(t, "/b", 0), "(200)");
    EXPECT_EQ(listing(t, "/nosuch", 1), "(200)");
    EXPECT_EQ(t.listDirectory("/", nullptr, SR_TRANSIENT, 0), SR_NULL_POINTER);

    // The example: /a (directory), /a/t and /b.
    SRTopologyTable small("small", SR_TRANSIENT, nullptr, nullptr);
    ASSERT_EQ(small.checkpoint(1, 0), 0);
    for (const char *p : {"/", "/a"})
        ASSERT_EQ(small.addEntry(Entry(p, SR_DIRECTORY, 0, "")), 0);
    for (const char *p : {"/a/t", "/b"})
        ASSERT_EQ(small.addEntry(Entry(p, SR_TABLE, 0, "")), 0);
    EXPECT_EQ(listing(small, "/", 0), "D:/a /b");
    EXPECT_EQ(listing(small, "/", 1), "D:/a /b C:/a /a/t");

    // Appended to what is there already.
    sr_entry_metadata_t results[6];
    unsigned int count = 2;
    small.listDirectoryResults("/", results, count, SR_PERSISTENT, 1);
    ASSERT_EQ(count, 6u);
    EXPECT_STREQ(results[4].name, "/a");
    EXPECT_EQ(results[4].type, SR_DIRECTORY_CONTAINER);
    EXPECT_EQ(results[5].storage, SR_PERSISTENT);
    for (unsigned int i = 2; i < 6; ++i)
        std::free(results[i].name);
}

// Rows whose paths extend /a by characters other than "/" lie inside the walk from /a
// ("/a-x" before "/a/t", "/ab" after it) but are not its children.
TEST(SRTopologyTable, APathThatExtendsADirectorysNameIsNotItsChild)
{
    SRTopologyTable t("topology", SR_TRANSIENT, nullptr, nullptr);
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    for (const char *p : {"/", "/a", "/a-x", "/a/d"})
        ASSERT_EQ(t.addEntry(Entry(p, SR_DIRECTORY, 0, "")), 0);
    for (const char *p : {"/ab", "/a/t", "/a-x/u", "/ab/v"})
        ASSERT_EQ(t.addEntry(Entry(p, SR_TABLE, 0, "")), 0);
    EXPECT_EQ(paths(t), "/ /a /a-x /a-x/u /a/d /a/t /ab /ab/v");
    EXPECT_EQ(listing(t, "/a", 1), "D:/a/d /a/t C:/a/d");
    EXPECT_EQ(listing(t, "/", 0), "D:/a D:/a-x /ab");
    // Not a child either when deleting: /a goes with what is below it, and no more.
    EXPECT_EQ(t.deleteEntry("/a", 0, 0, 0), SR_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(t.deleteEntry("/a", 1, 0, 1), 0);
    EXPECT_EQ(paths(t), "/ /a-x /a-x/u /ab /ab/v");
}

TEST(SRTopologyTable, DeletionsGiveTheirCodes)
{
    SRTopologyTable t("topology", SR_TRANSIENT, nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(fill(t));
    const std::string all = paths(t);
    struct Case {
        const char *path;
        unsigned int recursive;
        unsigned char force, mustBeDirectory;
        int code;
    } refused[] = {
        {"/nosuch", 0, 0, 0, SR_NO_ENTRY}, {"/nosuch", 1, 0, 1, SR_NO_DIRECTORY}, {"/b", 1, 0, 1, SR_NO_DIRECTORY},
        {"/a", 0, 0, 0, SR_DIRECTORY_NOT_EMPTY}, {"/", 0, 0, 1, SR_DIRECTORY_NOT_EMPTY},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(t.deleteEntry(c.path, c.recursive, c.force, c.mustBeDirectory), c.code) << c.path;
        EXPECT_EQ(paths(t), all) << c.path;
    }
    Entry missing("/nosuch", SR_TABLE, 0, "");
    EXPECT_EQ(t.deleteEntry(missing), SR_KEY_NOT_FOUND);

    // With force alone only the directory's row goes; entries below it stay.
    EXPECT_EQ(t.deleteEntry("/a/d", 0, 1, 1), 0);
    EXPECT_EQ(paths(t), "/ /a /a/d/x /a/t /ab /b /c");
    Entry b("/b", SR_TABLE, 0, "");
    EXPECT_EQ(t.deleteEntry(b), 0);
    // The root recursively: everything but the root row.
    EXPECT_EQ(t.deleteEntry("/", 1, 0, 1), 0);
    EXPECT_EQ(paths(t), "/");
    EXPECT_EQ(t.deleteEntry("/", 1, 0, 1), 0);
    EXPECT_EQ(paths(t), "/");
}

TEST(SRTopologyTable, RenamesMoveOneRowOrChangeNothing)
{
    SRTopologyTable t("topology", SR_TRANSIENT, nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(fill(t));
    const std::string all = paths(t);
    EXPECT_EQ(t.renameEntry("/b", "/ab"), SR_DUPLICATE_KEY); // onto an existing path
    EXPECT_EQ(t.renameEntry("/nosuch", "/z"), SR_NO_ENTRY);
    EXPECT_EQ(t.renameEntry("/a/d", "/z"), SR_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(t.renameEntry("/", "/z"), SR_ILLEGAL_OPERATION);
    EXPECT_EQ(paths(t), all);

    zt_resource_handle_t id{7, {1, 2, 3, 4}};
    ASSERT_EQ(t.addEntry(Entry("/e", SR_TABLE, 5, "7.1.2.3.4", id)), 0);
    ASSERT_EQ(t.renameEntry("/e", "/a/e"), 0);
    Entry moved;
    EXPECT_FALSE(t.locateEntry("/e", moved));
    ASSERT_TRUE(t.locateEntry("/a/e", moved));
    EXPECT_STREQ(moved.path(), "/a/e");
    EXPECT_EQ(moved.type(), SR_TABLE);
    EXPECT_EQ(moved.acls(), 5u);
    EXPECT_STREQ(moved.persistentPath(), "7.1.2.3.4");
    EXPECT_EQ(std::memcmp(&moved.id(), &id, sizeof id), 0);
}

TEST(SRTopologyTable, EntriesAndTheIterator)
{
    zt_resource_handle_t id{0x10000, {9, 8, 7, 6}};
    Entry e("/t", SR_DIRECTORY, 3, nullptr, &id);
    EXPECT_STREQ(e.persistentPath(), "");
    EXPECT_EQ(e.mask(), 0u);
    e.setAcls(4);
    e.setPersistentPath("p");
    EXPECT_EQ(e.mask(), Entry::kAcls | Entry::kPersistentPath);
    e.unsetAcls();
    EXPECT_EQ(e.mask(), Entry::kPersistentPath);
    Entry copy(e), assigned;
    assigned = e;
    e.setPath("/changed");
    EXPECT_STREQ(copy.path(), "/t");
    EXPECT_STREQ(assigned.persistentPath(), "p");
    EXPECT_EQ(assigned.mask(), Entry::kPersistentPath);
    Entry empty;
    EXPECT_STREQ(empty.path(), "");
    EXPECT_EQ(empty.type(), SR_TABLE);

    SRTopologyTable t("topology", SR_TRANSIENT, nullptr, nullptr);
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    ASSERT_EQ(t.addEntry(Entry("/", SR_DIRECTORY, 0, "")), 0);
    ASSERT_EQ(t.addEntry(copy), 0);
    EXPECT_EQ(copy.mask(), 0u); // cleared by the addition
    EXPECT_EQ(t.addEntry(copy), SR_DUPLICATE_KEY);

    SRTopologyTable::Iterator it(&t, "/t");
    ASSERT_TRUE(it.first(""));
    EXPECT_STREQ(it.getPath(), "/t");
    EXPECT_EQ(it.getType(), SR_DIRECTORY);
    EXPECT_EQ(it.getAcls(), 4u);
    EXPECT_STREQ(it.getPersistentPath(), "p");
    zt_resource_handle_t got;
    it.getId(got);
    EXPECT_EQ(std::memcmp(&got, &id, sizeof id), 0);
    std::unique_ptr<Entry> read(it.getEntry());
    EXPECT_STREQ(read->path(), "/t");
    EXPECT_EQ(read->acls(), 4u);
    EXPECT_FALSE(it++);
    EXPECT_THROW(it.getPath(), SRException);
    EXPECT_FALSE(it.first("/nosuch"));
    EXPECT_TRUE(it.first("/"));

    // Five values read from a row are freed together.
    zt_value_t values[5];
    zt_value_t *fields[5];
    SRTopologyTable::setupFieldsArray(fields, values);
    unsigned int columns[] = {1, 2, 3, 4, 5};
    zt_value_t key;
    key.ptr_char = const_cast<char *>("/t");
    ASSERT_EQ(t.getFieldsByKey(key, columns, 5, fields), 0);
    EXPECT_STREQ(values[3].ptr_char, "p");
    SRTopologyTable::FreeVariableLengthFieldValues(values);
}

TEST(SRTopologyTable, APersistentTableOpensAgainAndOthersAreRefused)
{
    srtest::TempDir dir;
    const std::string path = dir / "TopologyTable";
    {
        SRTopologyTable t(path.c_str(), SR_PERSISTENT, nullptr, nullptr);
        ASSERT_NO_FATAL_FAILURE(fill(t));
        ASSERT_EQ(t.deleteEntry("/a/d", 1, 0, 1), 0);
        ASSERT_EQ(t.synchronize(), 0);
    }
    {
        SRTopologyTable t(path.c_str(), nullptr, nullptr);
        EXPECT_EQ(listing(t, "/", 1), "D:/a /ab /b D:/c C:/a /a/t C:/c");
        EXPECT_EQ(t.getNumberOfColumns(), 6u);
        EXPECT_EQ(std::string(SRTableDat::ColumnRecord(&t, 4 * 280).name()), "persistentPath");
    }
    // A table of other columns is not a topology table.
    const std::string other = dir / "Other";
    {
        SRTableDat plain("plain", SR_PERSISTENT, other.c_str(), nullptr, nullptr, 0);
    }
    EXPECT_EQ(srtest::thrownCodeOf<SRException>([&] { SRTopologyTable t(other.c_str(), nullptr, nullptr); }), -1);
}

// Under a Latin-1 locale paths are stored in UTF-8 and come back in Latin-1.
TEST(SRTopologyTable, PathsCrossInTheCallersCodeSet)
{
    cu_iconv_t in = nullptr, out = nullptr;
    ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", 0, &in), 0);
    ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_FROM_UTF8, &out), 0);
    {
        SRTopologyTable t("topology", SR_TRANSIENT, in, out);
        ASSERT_EQ(t.checkpoint(1, 0), 0);
        ASSERT_EQ(t.addEntry(Entry("/", SR_DIRECTORY, 0, "")), 0);
        ASSERT_EQ(t.addEntry(Entry("/caf\xe9", SR_DIRECTORY, 0, "")), 0);
        ASSERT_EQ(t.addEntry(Entry("/caf\xe9/cr\xe8me", SR_TABLE, 0, "")), 0);
        EXPECT_EQ(listing(t, "/", 1), "D:/caf\xe9 C:/caf\xe9 /caf\xe9/cr\xe8me");
        Entry e;
        ASSERT_TRUE(t.locateEntry("/caf\xe9/cr\xe8me", e));
        EXPECT_STREQ(e.path(), "/caf\xe9/cr\xe8me");
        SRTopologyTable::Iterator it(&t, "/caf\xe9");
        ASSERT_TRUE(it.first(""));
        EXPECT_STREQ(it.getPath(), "/caf\xc3\xa9"); // the stored form
        EXPECT_EQ(t.deleteEntry("/caf\xe9", 0, 0, 1), SR_DIRECTORY_NOT_EMPTY);
    }
    cu_iconv_close_1(in);
    cu_iconv_close_1(out);
}

TEST(SRTopologyTable, PersistentNamesFromResourceHandles)
{
    zt_resource_handle_t example{65536, {0, 1, 2, 3}}, high{4294967295u, {0x80000000u, 7, 4294967295u, 0}};
    EXPECT_EQ(std::string(SRTopologyTable::PersistentNameFromResourceId(&example)), "65536.0.1.2.3");
    EXPECT_EQ(std::string(SRTopologyTable::PersistentNameFromResourceId(&high)), "-1.-2147483648.7.-1.0");
    EXPECT_EQ(std::string(SRTopologyTable::PersistentNameFromResourceId(nullptr)), "");

    // New handles: 0, the process id, then the time; never twice the same in a process.
    std::set<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        Entry e("/t", SR_TABLE, 0, "", static_cast<zt_resource_handle_t *>(nullptr));
        EXPECT_EQ(e.id().id.id1, 0u);
        EXPECT_EQ(e.id().id.id2, static_cast<zt_uint32_t>(getpid()));
        names.insert(std::string(SRTopologyTable::PersistentNameFromResourceId(&e.id())));
    }
    EXPECT_EQ(names.size(), 2000u);
}

} // namespace
