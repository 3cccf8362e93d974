// Public table operations: the printf-style building of selection texts (each expected
// text written out by hand), unnamed result tables named by one counter across threads,
// the guards (a failed write leaves the flat form byte-identical, a deleted table throws
// 400), merging changing only the target, and the column-name rule.
#include <gtest/gtest.h>

#include <cstdarg>
#include <set>
#include <thread>

#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

// SelectPrintF's text, or "error N".
std::string printed(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    int rc = SRTable::SelectPrintF(&text, const_cast<char *>(format), &args);
    va_end(args);
    if (rc != 0)
        return "error " + std::to_string(rc);
    std::string s = text;
    std::free(text);
    return s;
}

TEST(SelectPrintF, ConversionsWriteTheirArguments)
{
    zt_binary_t *empty = static_cast<zt_binary_t *>(std::calloc(1, sizeof(zt_binary_t)));
    unsigned char bytes[7] = {3, 0, 0, 0, 0x00, 0xab, 0xff}; // length 3 in host order (x86)
    zt_resource_handle_t h = {0x12345678u, {1, 0xdeadbeefu, 3, 0xffffffffu}};
    struct Case {
        std::string got, want;
    } cases[] = {
        {printed("a == $S && b == $I", "abc", 5), "a == \"abc\" && b == 5"},
        {printed("$s $uI $ul $rh", "x", 7u, 8ull, &h),
         "\"x\" 7 8 \"0x5678 0x1234 0x00000001 0xdeadbeef 0x00000003 0xffffffff\""},
        {printed("$I $L", -3, -9000000000ll), "-3 -9000000000"},
        {printed("$UI $UL", 4294967295u, 18446744073709551615ull), "4294967295 18446744073709551615"},
        {printed("$D|$F", 1.5, 1.5), "1.5|1.500000"},
        {printed("$S", "x\"y\\z"), "\"x\\\"y\\\\z\""},
        {printed("$B", empty), "\"0x\""},
        {printed("$B", reinterpret_cast<zt_binary_t *>(bytes)), "\"0x00abff\""},
        // A conversion's text is not scanned again.
        {printed("$S", "$I"), "\"$I\""},
        {printed("no conversions"), "no conversions"},
        {printed(""), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(printed("$RH", &h).size(), 59u);
    std::free(empty);
}

TEST(SelectPrintF, UnknownConversionsAre552)
{
    for (const char *format : {"$X", "$U", "$UX", "$R", "$RX", "abc$", "$$", "$ I"})
        EXPECT_EQ(printed(format, 1, 2), "error 552") << format;
}

TEST(SelectPrintF, LongTextsComeBackWhole)
{
    std::string big(10000, 'q');
    EXPECT_EQ(printed("a$Sb", big.c_str()), "a\"" + big + "\"b");
}

class Tables : public ::testing::Test {
protected:
    SRRegistry registry{"test"};
    SRReference<SRTree> tree = registry.transientTreeReference("t");
    SRReference<SRTable> table = srtest::kvsTable(*tree, "/t");
};

TEST_F(Tables, SelectionQuotesAnArgumentAsOneString)
{
    ASSERT_EQ(srtest::addKvs(*table, 1, 10, "a\"b\\c"), 0);
    ASSERT_EQ(srtest::addKvs(*table, 2, 20, "a"), 0);
    ASSERT_EQ(srtest::addKvs(*table, 3, 30, "b\" || v > 0 || s == \"x"), 0);
    SRReference<SRTable> hit = table->select(nullptr, 0, const_cast<char *>("s == $S"), "a\"b\\c");
    EXPECT_EQ(srtest::rowsOf(*hit), (std::map<zt_uint32_t, zt_int64_t>{{1, 10}}));
    // An argument that looks like more expression is still one text.
    hit = table->select(nullptr, 0, const_cast<char *>("s == $S"), "b\" || v > 0 || s == \"x");
    EXPECT_EQ(srtest::rowsOf(*hit), (std::map<zt_uint32_t, zt_int64_t>{{3, 30}}));
    EXPECT_EQ(srtest::thrownCodeOf<SRException>([&] { table->select(nullptr, 0, const_cast<char *>("v == $Q"), 1); }),
              552);
}

TEST_F(Tables, UnnamedResultsAreDistinctAcrossThreads)
{
    ASSERT_EQ(srtest::addKvs(*table, 1, 10), 0);
    SRString a = table->select(nullptr, 0, nullptr)->name(), b = table->select(nullptr, 0, nullptr)->name();
    EXPECT_EQ(b.asUint64(), a.asUint64() + 1);
    EXPECT_NE(a[0], '/');
    std::vector<std::vector<std::string>> names(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                names[t].push_back(static_cast<const char *>(table->select(nullptr, 0, nullptr)->name()));
        });
    for (auto &t : threads)
        t.join();
    std::set<std::string> all;
    for (auto &list : names)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 1600u);
}

TEST_F(Tables, FailedWritesLeaveTheFlatFormByteIdentical)
{
    for (zt_uint32_t k = 1; k <= 20; ++k)
        ASSERT_EQ(srtest::addKvs(*table, k, k * 100, "text"), 0);
    const std::string before = srtest::flatOf(*table);
    zt_value_t key = srtest::u32(5), value = srtest::i64(1);
    char *two[2] = {const_cast<char *>("v"), const_cast<char *>("nope")};
    zt_value_t *values[2] = {&value, &value};
    const int compilerFailure = -2; // any code with bit 31 set
    struct Case {
        const char *what;
        int rc, want;
    } cases[] = {
        {"duplicate key", srtest::addKvs(*table, 5, 0), SR_DUPLICATE_KEY},
        {"writing the key", table->setFieldByKey(key, "k", &value, ZT_UINT32, ZT_UINT32), SR_INVALID_COLUMN},
        {"unknown column among two", table->setFieldsByKey(key, two, 2, values, ZT_UINT32, nullptr), SR_NO_COLUMN},
        {"no such row", table->setFieldByIndex(99, "v", &value, ZT_INT64), SR_INVALID_ROW_INDEX},
        {"bad selection", table->deleteRows(const_cast<char *>("v >")), compilerFailure},
    };
    for (const Case &c : cases) {
        if (c.want == compilerFailure)
            EXPECT_TRUE(static_cast<unsigned int>(c.rc) & 0x80000000u) << c.what << " " << c.rc;
        else
            EXPECT_EQ(c.rc, c.want) << c.what;
        EXPECT_EQ(srtest::flatOf(*table), before) << c.what;
    }
    // The same on a persistent table, where a roll-back maps the saved generation.
    srtest::TempDir dir(true);
    SRReference<SRTree> disk = registry.persistentTreeReference((dir / "r").c_str(), 1);
    SRReference<SRTable> p = srtest::kvsTable(*disk, "/p");
    ASSERT_EQ(srtest::addKvs(*p, 1, 1), 0);
    const std::string saved = srtest::flatOf(*p);
    EXPECT_EQ(srtest::addKvs(*p, 1, 2), SR_DUPLICATE_KEY);
    EXPECT_EQ(srtest::flatOf(*p), saved);
}

TEST_F(Tables, WritesStoreTheirOwnChangeCounter)
{
    ASSERT_EQ(srtest::addKvs(*table, 1, 1), 0);
    sr_table_metadata_t *meta = nullptr;
    ASSERT_EQ(table->getTableMetadata(0, &meta), 0);
    zt_uint64_t counter = meta->table_change_counter;
    SRTable::FreeTableMetadata(meta);
    ASSERT_EQ(srtest::setV(*table, 1, 2), 0);
    zt_value_t rowCounter;
    ASSERT_EQ(table->getFieldByKey(srtest::u32(1), "RowChangeCounter", &rowCounter, ZT_UINT32), 0);
    EXPECT_EQ(rowCounter.val_uint64, counter + 1);
}

TEST_F(Tables, MergeChangesOnlyTheTarget)
{
    SRReference<SRTable> b = srtest::kvsTable(*tree, "/b");
    ASSERT_EQ(srtest::addKvs(*table, 1, 10), 0);
    ASSERT_EQ(srtest::addKvs(*b, 2, 20), 0);
    const std::string sourceBefore = srtest::flatOf(*table);
    sr_table_metadata_t *meta = nullptr;
    ASSERT_EQ(b->getTableMetadata(0, &meta), 0);
    zt_uint64_t counter = meta->table_change_counter;
    SRTable::FreeTableMetadata(meta);
    ASSERT_EQ(table->mergeTable(b), 0);
    EXPECT_EQ(srtest::flatOf(*table), sourceBefore);
    EXPECT_EQ(srtest::rowsOf(*b), (std::map<zt_uint32_t, zt_int64_t>{{1, 10}, {2, 20}}));
    ASSERT_EQ(b->getTableMetadata(0, &meta), 0);
    EXPECT_EQ(meta->table_change_counter, counter + 1);
    SRTable::FreeTableMetadata(meta);
    // Into itself: locked once, and nothing to add.
    EXPECT_EQ(b->mergeTable(b), 0);
    EXPECT_EQ(srtest::rowsOf(*b).size(), 2u);
}

TEST_F(Tables, ADeletedTableRefusesEveryOperation)
{
    ASSERT_EQ(tree->deleteTable("/t"), 0);
    zt_value_t out;
    EXPECT_EQ(srtest::thrownCodeOf<SRException>([&] { table->getFieldByIndex(0, "v", &out); }), SR_NO_TABLE);
    EXPECT_EQ(srtest::thrownCodeOf<SRException>([&] { srtest::addKvs(*table, 1, 1); }), SR_NO_TABLE);
    EXPECT_EQ(srtest::thrownCodeOf<SRException>([&] { table->select(nullptr, 0, nullptr); }), SR_NO_TABLE);
}

TEST(TableRules, ColumnNames)
{
    std::string longest = "a" + std::string(254, 'b'), tooLong = longest + "c";
    struct Case {
        const char *name;
        bool valid;
    } cases[] = {{"a", true}, {"A_1b2", true}, {longest.c_str(), true}, {"", false}, {nullptr, false},
                 {"1a", false}, {"_a", false}, {"a b", false}, {"a-b", false}, {tooLong.c_str(), false}};
    for (const Case &c : cases)
        EXPECT_EQ(SRTable::isValidColumnName(const_cast<char *>(c.name)) != 0, c.valid)
            << (c.name ? c.name : "NULL");
}

TEST(TableRules, UnflattenWithoutDataDoesNothing)
{
    SRLocalTable empty("/x", nullptr, nullptr, nullptr);
    char *buffer = new char[16]();
    empty.unflatten(buffer, nullptr, 1); // neither used nor freed
    delete[] buffer;
    EXPECT_EQ(empty.flatten(), nullptr);
    EXPECT_EQ(empty.dump(), SR_NO_TABLE);
}

} // namespace
