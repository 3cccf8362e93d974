// Tables over real registry directories: cached writes read by a fresh table in another
// process, a server that refuses a write (its row deleted by another process) dropping
// the cache so the next read gives the server's rows, deletions through the cache,
// metadata references, and the values handed out.
#include <gtest/gtest.h>

#include <RMTables.h>
#include <RMTree.h>

#include "rmf_test_tables.h"

using namespace kestiv_rmf;
using rmftest::thrown;

namespace {

struct Tables : ::testing::Test {
    rmftest::TempDir dir;
    std::string path = dir.path + "/local_tree";
    RMTree tree{path.c_str()};
    RMCachedTable *cached = nullptr;
    void SetUp() override
    {
        RMColumn cols[] = {
            {const_cast<char *>("Name"), ZT_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
            {const_cast<char *>("Value"), ZT_INT32, SR_STANDARD, nullptr, 0, nullptr}};
        cached = tree.createCachedTable("/T/W/Resources", cols, 2, nullptr);
        for (const char *n : {"a", "b", "c"})
            add(n, 1);
    }
    void TearDown() override { tree.closeTable(cached); }
    void add(const char *name, int value)
    {
        zt_value_t n{}, v{};
        n.ptr_char = const_cast<char *>(name);
        v.val_int32 = value;
        cached->addRowV(2, "Name", &n, static_cast<int>(ZT_CHAR_PTR), "Value", &v,
                        static_cast<int>(ZT_INT32));
    }
    void set(const char *name, int value)
    {
        zt_value_t k{}, v{};
        k.ptr_char = const_cast<char *>(name);
        v.val_int32 = value;
        cached->setFieldByKey(k, ZT_CHAR_PTR, "Value", &v, ZT_INT32);
    }
    int get(const char *name)
    {
        zt_value_t k{}, v{};
        k.ptr_char = const_cast<char *>(name);
        cached->getFieldByKey(k, ZT_CHAR_PTR, "Value", &v);
        return v.val_int32;
    }
    std::string tool(const std::string &args)
    {
        return rmftest::run("ZT_TR_FILENAME=" + dir.path + "/trace " RMFTOOL_PATH " table " + path +
                            " " + args);
    }
};

TEST_F(Tables, CachedWritesReachTheServer)
{
    set("b", 42);
    EXPECT_EQ(get("b"), 42);
    EXPECT_EQ(tool("get /T/W/Resources"), "Name=a Value=1\nName=b Value=42\nName=c Value=1\n");
    cached->deleteRows("Name == $S", "a");
    EXPECT_EQ(tool("get /T/W/Resources"), "Name=b Value=42\nName=c Value=1\n");
    RMTableMetadata *m = cached->getMetadata(0);
    EXPECT_EQ(m->number_of_rows, 2);
    cached->freeMetadata(m);
}

TEST_F(Tables, ARefusedServerWriteDropsTheCache)
{
    // Another process changes a and deletes b behind the cache.
    EXPECT_EQ(tool("set /T/W/Resources a Value=7"), "");
    EXPECT_EQ(tool("delete /T/W/Resources 'Name == $S' b"), "");
    EXPECT_EQ(get("a"), 1); // the cache has not seen it
    EXPECT_EQ(thrown<RMOperError>([&] { set("b", 5); }),
              "2645-000 Operation failed due to error 405 returned from sr_set_fields_by_key.");
    EXPECT_EQ(get("a"), 7); // reloaded from the server
    EXPECT_NE(thrown<RMOperError>([&] { get("b"); }), "");
    EXPECT_EQ(tool("get /T/W/Resources"), "Name=a Value=7\nName=c Value=1\n");
}

TEST_F(Tables, MetadataAndValues)
{
    RMTableMetadata *first = cached->getMetadata(1);
    add("d", 4);
    RMTableMetadata *second = cached->getMetadata(0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->number_of_rows, 3);
    EXPECT_EQ(second->number_of_rows, 4);
    ASSERT_NE(first->column_definitions, nullptr);
    EXPECT_EQ(second->column_definitions, nullptr);
    cached->freeMetadata(first); // the second stays valid
    EXPECT_EQ(second->number_of_rows, 4);
    cached->freeMetadata(second);
    cached->freeMetadata(nullptr);

    // A value read is the caller's own allocation.
    zt_value_t name{};
    cached->getFieldByIndex(3, "Name", &name);
    EXPECT_STREQ(name.ptr_char, "d");
    free(name.ptr_char);

    // A select result is a table of its own, closed through the tree.
    RMTable *r = cached->select(nullptr, 0, "Value == $I", 1);
    RMTableMetadata *m = r->getMetadata(0);
    EXPECT_EQ(m->number_of_rows, 3);
    r->freeMetadata(m);
    EXPECT_STREQ(r->getTableName(), "");
    tree.closeTable(r);
}

} // namespace
