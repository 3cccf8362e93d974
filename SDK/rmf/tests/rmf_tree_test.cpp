// The registry tree on real registry directories in temporary places: creation with
// missing directories, rows read back by another process, counted mounts, shared opens,
// the refusals and their texts, deletion, renaming, and teardown with tables open.
#include <gtest/gtest.h>

#include <functional>

#include <RMTables.h>
#include <RMTree.h>

#include "rmf_test_tables.h"

using namespace kestiv_rmf;
using rmftest::thrown;

namespace {

RMColumn col(const char *name, zt_data_type_t type, bool key = false)
{
    return RMColumn{
        const_cast<char *>(name), type, key ? SR_PRIMARY_KEY : SR_STANDARD, nullptr, 0, nullptr};
}

// Whether "/Server" is mounted: the table is then reachable through the registry tree.
bool reachable(RMTree &tree, const char *path)
{
    sr_opaque_handle_t h = 0;
    int rc = sr_open_table(tree.getRegistryTree(), path, 1, &h);
    if (rc == 0)
        sr_close_table(h);
    return rc == 0;
}

void addRow(RMBaseTable *t, const char *name, int value)
{
    zt_value_t n{}, v{};
    n.ptr_char = const_cast<char *>(name);
    v.val_int32 = value;
    t->addRowV(2, "Name", &n, static_cast<int>(ZT_CHAR_PTR), "Value", &v,
               static_cast<int>(ZT_INT32));
}

TEST(RMTree, CreateMakesDirectoriesAndRowsReachAnotherProcess)
{
    rmftest::TempDir dir;
    std::string path = dir.path + "/local_tree";
    RMTree tree(path.c_str());
    RMColumn cols[] = {col("Name", ZT_CHAR_PTR, true), col("Value", ZT_INT32),
                       col("Note", ZT_CHAR_PTR)};
    RMTable *t = tree.createServerTable("/T/W/Resources", cols, 3);
    EXPECT_STREQ(t->getTableName(), "/T/W/Resources");
    addRow(t, "a", 1);
    addRow(t, "b", 2);
    addRow(t, "c", 3);
    std::string out = rmftest::run("ZT_TR_FILENAME=" + dir.path + "/trace " RMFTOOL_PATH " table " +
                                   path + " get /T/W/Resources");
    EXPECT_EQ(out, "Name=a Value=1 Note=\nName=b Value=2 Note=\nName=c Value=3 Note=\n");

    // A second create is refused and gives its mount back: only the open table holds one.
    EXPECT_EQ(thrown<RMTableExists>([&] { tree.createServerTable("T/W/Resources", cols, 3); }),
              "2645-012 Registry table cannot be created because it already exists.");
    tree.closeTable(t);
    EXPECT_FALSE(reachable(tree, "/Server/T/W/Resources"));
}

TEST(RMTree, MountsAreCountedAndOpensShared)
{
    rmftest::TempDir dir;
    RMTree tree((dir.path + "/t").c_str());
    RMColumn cols[] = {col("Name", ZT_CHAR_PTR, true)};
    tree.closeTable(tree.createServerTable("/A/B", cols, 1));
    const char *p = "/Server/A/B";
    EXPECT_FALSE(reachable(tree, p));
    tree.mountTree();
    tree.mountTree();
    tree.unmountTree();
    EXPECT_TRUE(reachable(tree, p)); // two mounts, one unmount: still mounted
    tree.unmountTree();
    EXPECT_FALSE(reachable(tree, p));

    RMTable *a = tree.openServerTable("/A/B", 3);
    RMTable *b = tree.openServerTable("/A/B", 1);
    EXPECT_EQ(a, b);
    // Names are compared exactly: without its "/" the same table is an object of its own.
    RMTable *other = tree.openServerTable("A/B", 1);
    EXPECT_NE(other, a);
    EXPECT_STREQ(other->getTableName(), "/A/B");
    tree.closeTable(other);
    tree.closeTable(b);
    EXPECT_TRUE(reachable(tree, p)); // one reference left, and its mount
    tree.closeTable(a);
    EXPECT_FALSE(reachable(tree, p));
    EXPECT_EQ(thrown<RMInvalidTablePointer>([&] { tree.closeTable(a); }),
              "2645-014 The specified pointer does not identify an existing table.");
    EXPECT_NE(thrown<RMNoTable>([&] { tree.openServerTable("/A/None", 3); }), "");
    EXPECT_FALSE(reachable(tree, p)); // the failed open gave its mount back
}

TEST(RMTree, DeleteMoveAndTeardown)
{
    rmftest::TempDir dir;
    std::string path = dir.path + "/t";
    {
        RMTree tree(path.c_str());
        RMColumn cols[] = {col("Name", ZT_CHAR_PTR, true), col("Value", ZT_INT32)};
        RMTable *t = tree.createServerTable("/A/One", cols, 2);
        addRow(t, "x", 5);
        tree.closeTable(t);
        tree.moveServerTable("/A/One", "/A/Two", 0);
        EXPECT_NE(thrown<RMNoTable>([&] { tree.openServerTable("/A/One", 1); }), "");
        tree.deleteServerTable("/A/Missing"); // no error
        RMCachedTable *c = tree.openCachedTable("/A/Two", 3, nullptr);
        zt_value_t v{};
        zt_value_t key{};
        key.ptr_char = const_cast<char *>("x");
        c->getFieldByKey(key, ZT_CHAR_PTR, "Value", &v);
        EXPECT_EQ(v.val_int32, 5);
        tree.mountTree(); // left mounted, with the cached table open: the destructor closes
    }
    std::string out = rmftest::run("ZT_TR_FILENAME=" + dir.path + "/trace " RMFTOOL_PATH " table " +
                                   path + " get /A/Two");
    EXPECT_EQ(out, "Name=x Value=5\n");
    RMTree tree(path.c_str());
    tree.deleteServerTable("/A/Two");
    EXPECT_NE(thrown<RMNoTable>([&] { tree.openServerTable("/A/Two", 1); }), "");
}

// A local table, however the caller held the mount, lands in the manager's directory
// and leaves the mount point alone: a cached table made afterwards mounts as always.
TEST(RMTree, LocalTablesLeaveTheMountPointFree)
{
    struct Case {
        const char *why;
        std::function<void(RMTree &, RMColumn *)> make;
    } cases[] = {
        {"created without a mount",
         [](RMTree &tree, RMColumn *cols) { tree.closeTable(tree.createLocalTable("/L/T", cols, 2)); }},
        {"created mounted, closed, unmounted",
         [](RMTree &tree, RMColumn *cols) {
             tree.mountTree();
             tree.closeTable(tree.createLocalTable("/L/T", cols, 2));
             tree.unmountTree();
         }},
        {"created mounted, unmounted while open",
         [](RMTree &tree, RMColumn *cols) {
             tree.mountTree();
             RMTable *t = tree.createLocalTable("/L/T", cols, 2);
             tree.unmountTree();
             tree.closeTable(t);
         }},
    };
    for (const Case &c : cases) {
        rmftest::TempDir dir;
        std::string path = dir.path + "/local_tree";
        RMTree tree(path.c_str());
        RMColumn cols[] = {col("Name", ZT_CHAR_PTR, true), col("Value", ZT_INT32)};
        c.make(tree, cols);
        RMCachedTable *cached = nullptr;
        EXPECT_EQ(thrown([&] { cached = tree.createCachedTable("/C/T", cols, 2, nullptr); }), "") << c.why;
        if (cached) {
            addRow(cached, "c", 1);
            tree.closeTable(cached);
        }
        EXPECT_FALSE(reachable(tree, "/Server/L/T")) << c.why << ": nothing stays mounted";
        tree.mountTree();
        EXPECT_TRUE(reachable(tree, "/Server/L/T")) << c.why << ": in the manager's directory";
        tree.unmountTree();
        EXPECT_EQ(rmftest::run("ZT_TR_FILENAME=" + dir.path + "/trace " RMFTOOL_PATH " table " + path +
                               " get /C/T"),
                  "Name=c Value=1\n")
            << c.why;
    }
}

} // namespace
