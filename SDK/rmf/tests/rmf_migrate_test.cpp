// Table creation and migration on real registry tables: widened and added columns, the
// conversion table by hand, incompatible types and failed row copies leaving the old
// table whole, leftovers of an interrupted migration, tables opened without a copy, and
// class tables created with their key row.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include <RMAttrDefs.h>
#include <RMTables.h>
#include <RMTree.h>
#include <RMValue.h>

#include "rmf_test_tables.h"

using namespace kestiv_rmf;
using rmftest::thrown;

namespace {

// Checks how opening a registry table with changed attribute definitions converts its rows.
// Migrate::make writes a table with one column type and closes it; Migrate::open reopens it
// through RMCreateResourceTable with another type, which triggers the migration, and returns the
// converted values. Around these two, the tests look at the change counter, the row count and the
// name "/T/W/Resources_tmp" to see whether a copy was made, removed or abandoned. The last tests
// cover class tables and the lookups of attribute definitions by name.
RMColumn col(const char *name, zt_data_type_t type, bool key = false)
{
    return RMColumn{
        const_cast<char *>(name), type, key ? SR_PRIMARY_KEY : SR_STANDARD, nullptr, 0, nullptr};
}

// Stores the default's pointer and copies nothing, so the value must outlive the call that creates
// the table. A string default is passed as the char pointer itself, a number by its address, as
// with &variety below.
RMPersAttrDefs def(const char *name, zt_data_type_t type, void *dflt = nullptr)
{
    RMPersAttrDefs d{};
    d.pName = const_cast<char *>(name);
    d.dataType = type;
    d.pDefaultValue = dflt;
    return d;
}

// dir is declared before tree, so the tree is destroyed while its directory object still exists.
struct Migrate : ::testing::Test {
    rmftest::TempDir dir;
    RMTree tree{(dir.path + "/local_tree").c_str()};
    const char *name = "/T/W/Resources";

    // The table with Key (int32 key) and one column of type, holding rows of values.
    void make(zt_data_type_t type, const std::vector<zt_value_t> &values)
    {
        RMColumn cols[] = {col("Key", ZT_INT32, true), col("V", type)};
        RMTable *t = tree.createServerTable(name, cols, 2);
        for (size_t i = 0; i < values.size(); ++i) {
            zt_value_t k{}, v = values[i];
            // The row's index serves as its key, which keeps the keys unique whatever the values
            // are.
            k.val_int32 = static_cast<zt_int32_t>(i);
            // The arguments after the count come in threes: column name, address of the value,
            // type. The type is cast to int because it travels through a variable argument list.
            t->addRowV(2, "Key", &k, static_cast<int>(ZT_INT32), "V", &v, static_cast<int>(type));
        }
        // Closed here so that the next open starts from the stored table.
        tree.closeTable(t);
    }
    // Column V of every row after opening the table with V of type (and extra defs).
    std::vector<zt_value_t> open(zt_data_type_t type, std::vector<RMPersAttrDefs> extra = {})
    {
        // Key is repeated unchanged, so that only V and the extra columns differ from what make
        // wrote.
        std::vector<RMPersAttrDefs> defs{def("Key", ZT_INT32), def("V", type)};
        defs.insert(defs.end(), extra.begin(), extra.end());
        RMBaseTable *t = RMCreateResourceTable(
            &tree, name, defs.data(), static_cast<unsigned>(defs.size()), "Key", nullptr, 1);
        RMTableMetadata *m = t->getMetadata(0);
        std::vector<zt_value_t> out(static_cast<size_t>(m->number_of_rows));
        // Rows are read by index, and the tests expect them in the order make added them. For a
        // string column each value is memory the caller must free.
        for (int r = 0; r < m->number_of_rows; ++r)
            t->getFieldByIndex(r, "V", &out[static_cast<size_t>(r)]);
        // number_of_rows bounds the loop above, so the metadata is released only after it.
        t->freeMetadata(m);
        tree.closeTable(t);
        return out;
    }
    // A value that stays the same between two calls shows that the table was not modified in
    // between.
    zt_int64_t changeCounter()
    {
        RMTable *t = tree.openServerTable(name, 1);
        RMTableMetadata *m = t->getMetadata(0);
        zt_int64_t c = m->table_change_counter;
        t->freeMetadata(m);
        tree.closeTable(t);
        return c;
    }
    bool exists(const char *table)
    {
        // If the table is missing, the open throws before closeTable is reached. Only RMNoTable
        // means absent; any other exception passes on and fails the test.
        try {
            tree.closeTable(tree.openServerTable(table, 1));
            return true;
        } catch (const RMNoTable &) {
            return false;
        }
    }
};

// This and the next four helpers each fill the member for one data type; the type given to make or
// open has to agree with it.
zt_value_t i32(zt_int32_t x)
{
    zt_value_t v{};
    v.val_int32 = x;
    return v;
}
zt_value_t u32(zt_uint32_t x)
{
    zt_value_t v{};
    v.val_uint32 = x;
    return v;
}
zt_value_t i64(zt_int64_t x)
{
    zt_value_t v{};
    v.val_int64 = x;
    return v;
}
zt_value_t u64(zt_uint64_t x)
{
    zt_value_t v{};
    v.val_uint64 = x;
    return v;
}
zt_value_t f64(double x)
{
    zt_value_t v{};
    v.val_float64 = x;
    return v;
}

TEST_F(Migrate, WidenedColumnAndANewOneWithItsDefault)
{
    // Stored as 32-bit values; the open below asks for 64 bits and one more column, so both kinds
    // of change go through one migration.
    make(ZT_INT32, {i32(-5), i32(7)});
    char fresh[] = "fresh";
    std::vector<zt_value_t> v = open(ZT_INT64, {def("Note", ZT_CHAR_PTR, fresh)});
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].val_int64, -5);
    EXPECT_EQ(v[1].val_int64, 7);
    RMTable *t = tree.openServerTable(name, 1);
    // Both rows existed before Note did, so each must have received the default during the copy.
    for (int r = 0; r < 2; ++r) {
        zt_value_t note{};
        t->getFieldByIndex(r, "Note", &note);
        EXPECT_STREQ(note.ptr_char, "fresh");
        free(note.ptr_char);
    }
    tree.closeTable(t);
    // The migration works in a table with this suffix, which must be gone once it has succeeded.
    EXPECT_FALSE(exists("/T/W/Resources_tmp"));
}

// Integers convert by their bits: 0x123456789 loses its leading 1 and becomes 0x23456789, and
// 0xffffffff read as signed is -1. Floating-point values are cut toward zero and held to the
// target's range: -2.75 gives -2, 1e300 gives 2147483647 as int32, and -3.0 gives 0 as unsigned.
TEST_F(Migrate, ConversionsByHand)
{
    struct Row {
        const char *why;
        zt_data_type_t from;
        zt_value_t in;
        zt_data_type_t to;
        zt_value_t out;
    } rows[] = {
        {"sign-extended", ZT_INT32, i32(-2), ZT_UINT64, u64(0xfffffffffffffffeULL)},
        {"zero-extended", ZT_UINT32, u32(0xfffffffeu), ZT_INT64, i64(0xfffffffeLL)},
        {"low 32 bits", ZT_INT64, i64(0x123456789LL), ZT_INT32, i32(0x23456789)},
        {"bits kept", ZT_UINT32, u32(0xffffffffu), ZT_INT32, i32(-1)},
        {"toward zero", ZT_FLOAT64, f64(-2.75), ZT_INT32, i32(-2)},
        {"NaN is 0", ZT_FLOAT64, f64(NAN), ZT_INT64, i64(0)},
        {"beyond the range: the limit", ZT_FLOAT64, f64(1e300), ZT_INT32,
         i32(std::numeric_limits<zt_int32_t>::max())},
        {"negative to unsigned: its limit", ZT_FLOAT64, f64(-3.0), ZT_UINT64, u64(0)},
        {"converted", ZT_INT32, i32(-3), ZT_FLOAT64, f64(-3.0)},
    };
    for (const Row &r : rows) {
        // Each case needs a table with its own source type. In the first round there is none yet,
        // and the call must accept that.
        tree.deleteServerTable(name);
        make(r.from, {r.in});
        std::vector<zt_value_t> v = open(r.to);
        ASSERT_EQ(v.size(), 1u) << r.why;
        // Values are compared in the member of the target type; the signed 64-bit results share
        // the unsigned comparison, which tests the same bits.
        if (r.to == ZT_FLOAT64)
            EXPECT_EQ(v[0].val_float64, r.out.val_float64) << r.why;
        else if (r.to == ZT_INT32)
            EXPECT_EQ(v[0].val_int32, r.out.val_int32) << r.why;
        else
            EXPECT_EQ(v[0].val_uint64, r.out.val_uint64) << r.why;
    }
}

TEST_F(Migrate, ArrayToScalarKeepsTheFirstElement)
{
    zt_uint32_t two[] = {9, 8};
    zt_array_t *a = RMMakeArray(ZT_UINT32, 2, two);
    // An array without elements has no first one to keep; its row must come out as 0 and not stop
    // the migration.
    zt_array_t *none = RMMakeArray(ZT_UINT32, 0, nullptr);
    zt_value_t va{}, vn{};
    va.ptr_array = a;
    vn.ptr_array = none;
    make(ZT_UINT32_ARRAY, {va, vn});
    // The arrays can go once make has written and closed the table, because open reads the values
    // back from there.
    free(a);
    free(none);
    std::vector<zt_value_t> v = open(ZT_UINT32);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].val_uint32, 9u);
    EXPECT_EQ(v[1].val_uint32, 0u);
}

TEST_F(Migrate, RefusalsLeaveTheOldTableWhole)
{
    char s1[] = "one", s2[] = "two";
    zt_value_t a{}, b{};
    a.ptr_char = s1;
    b.ptr_char = s2;
    make(ZT_CHAR_PTR, {a, b});
    zt_int64_t before = changeCounter();
    // Text cannot become an integer column. The refusal comes from the check of the types, before
    // any row is converted.
    EXPECT_EQ(thrown<RMOperError>([&] { open(ZT_INT32); }),
              "2645-000 Operation failed due to error 0 returned from check_compat_types.");
    // An equal counter shows that the refused open wrote nothing to the old table.
    EXPECT_EQ(changeCounter(), before);
    // Opening with the original type must still work and return both strings.
    std::vector<zt_value_t> v = open(ZT_CHAR_PTR);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_STREQ(v[0].ptr_char, "one");
    EXPECT_STREQ(v[1].ptr_char, "two");
    for (zt_value_t &x : v)
        free(x.ptr_char);

    // Keys 1.2 and 1.7 both become 1: the second row cannot be copied, so the migration
    // ends with the copy deleted and nothing lost.
    tree.deleteServerTable(name);
    // Here the key itself is a floating-point column, so that narrowing it can make two distinct
    // keys collide.
    RMColumn cols[] = {col("K", ZT_FLOAT64, true)};
    RMTable *t = tree.createServerTable(name, cols, 1);
    for (double k : {1.2, 1.7}) {
        zt_value_t kv{};
        kv.val_float64 = k;
        t->addRowV(1, "K", &kv, static_cast<int>(ZT_FLOAT64));
    }
    tree.closeTable(t);
    RMPersAttrDefs narrowed[] = {def("K", ZT_INT32)};
    // The types are compatible this time, so the failure comes later, from adding the second row
    // to the copy.
    EXPECT_EQ(thrown<RMOperError>(
                  [&] { RMCreateResourceTable(&tree, name, narrowed, 1, "K", nullptr, 1); }),
              "2645-000 Operation failed due to error 0 returned from addRow.");
    // The half-filled copy must not remain under the temporary name.
    EXPECT_FALSE(exists("/T/W/Resources_tmp"));
    t = tree.openServerTable(name, 1);
    RMTableMetadata *m = t->getMetadata(1);
    // Both original rows are still there, because the old table is replaced only after a complete
    // copy.
    EXPECT_EQ(m->number_of_rows, 2);
    t->freeMetadata(m);
    tree.closeTable(t);
}

TEST_F(Migrate, LeftoverCopyAndUnchangedTables)
{
    make(ZT_INT32, {i32(1), i32(2)});
    // The leftover has a different column from the table being migrated, so continuing with it
    // could not give the right result.
    RMColumn cols[] = {col("Junk", ZT_INT32, true)};
    tree.closeTable(tree.createServerTable("/T/W/Resources_tmp", cols, 1));
    // Going from int32 to int64 forces a migration, which needs the temporary name and so has to
    // clear the leftover first.
    std::vector<zt_value_t> v = open(ZT_INT64);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_FALSE(exists("/T/W/Resources_tmp"));

    // Exactly the definitions (and "RowChangeCounter"): opened as it is, no copy.
    zt_int64_t before = changeCounter();
    // The table already has V as int64 from the open above, so the same definitions find nothing
    // to convert.
    v = open(ZT_INT64);
    EXPECT_EQ(changeCounter(), before);
    EXPECT_EQ(v[1].val_int64, 2);
}

TEST_F(Migrate, ClassTableCreatedWithItsKeyRow)
{
    // A class table gets its single row from the defaults, so these two values, 3 and "t", are
    // what the row must hold.
    zt_uint32_t variety = 3;
    char text[] = "t";
    RMPersAttrDefs defs[] = {def("Variety", ZT_UINT32, &variety), def("Text", ZT_CHAR_PTR, text)};
    RMBaseTable *t = RMCreateClassTable(&tree, "/T/W/Class", defs, 2, "Variety");
    RMTableMetadata *m = t->getMetadata(0);
    EXPECT_EQ(m->number_of_rows, 1);
    t->freeMetadata(m);
    zt_value_t v{}, s{};
    // Reads two fields of row 0 in one call, given as pairs of column name and address after the
    // count.
    t->getFieldsByIndexV(0, 2, "Variety", &v, "Text", &s);
    EXPECT_EQ(v.val_uint32, 3u);
    EXPECT_STREQ(s.ptr_char, "t");
    free(s.ptr_char);
    tree.closeTable(t);
    // Opened again: the row is not added twice.
    t = RMCreateClassTable(&tree, "/T/W/Class", defs, 2, "Variety");
    m = t->getMetadata(0);
    // A count of 2 here would mean that creation had ignored the existing key row.
    EXPECT_EQ(m->number_of_rows, 1);
    t->freeMetadata(m);
    tree.closeTable(t);
    // No definition has the key column's name: the registry makes no table without a
    // primary key.
    EXPECT_EQ(
        thrown<RMOperError>([&] { RMCreateClassTable(&tree, "/T/W/Other", defs, 2, "Missing"); }),
        "2645-000 Operation failed due to error 404 returned from sr_create_table.");
}

TEST(RMLookups, FirstExactMatch)
{
    RMPersAttrDefs p[6] = {};
    // "Name" stands at 2 and again at 5, with "name" at 4, so the table tests both the order of
    // the search and its regard for case.
    const char *names[] = {"A", "B", "Name", "C", "name", "Name"};
    for (int i = 0; i < 6; ++i)
        p[i].pName = const_cast<char *>(names[i]);
    RMDynAttrDefs d[2] = {};
    d[0].pName = const_cast<char *>("X");
    d[1].pName = const_cast<char *>("Y");
    // The earlier of the two equal names wins, so the result is 2 and not 5.
    EXPECT_EQ(RMlookupPersAttrId(p, 6, "Name"), 2);
    EXPECT_EQ(RMlookupPersAttrDef(p, 6, "Name"), &p[2]);
    // 0xffff is the id returned when nothing matches.
    EXPECT_EQ(RMlookupPersAttrId(p, 6, "NAME"), 0xffff);
    // With a count of 2 only "A" and "B" are searched, although "Name" follows right after them.
    EXPECT_EQ(RMlookupPersAttrId(p, 2, "Name"), 0xffff); // beyond the count
    // A null array is treated as having no entries, even with a count of 6.
    EXPECT_EQ(RMlookupPersAttrId(nullptr, 6, "A"), 0xffff);
    // The Def lookups return a pointer to the entry, and null where the Id lookups return 0xffff.
    EXPECT_EQ(RMlookupPersAttrDef(p, 0, "A"), nullptr);
    EXPECT_EQ(RMlookupDynAttrId(d, 2, "Y"), 1);
    EXPECT_EQ(RMlookupDynAttrDef(d, 2, "Z"), nullptr);
}

} // namespace
