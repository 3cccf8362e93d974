// Merging one table into another, each case run the way a table's write guard runs it
// (checkpoint, merge, commit or roll back): disjoint keys add every row, identical
// tables change nothing (structured and NaN values included), changed fields are
// overwritten with the low 32 bits of the source's change counter as the row's counter,
// missing columns arrive before the rows, and every clash is refused before anything
// changes. The source is never changed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>

#include <SRTableDat.h>

#include "sr_test_util.h"
#include "sr_values_util.h"

namespace {

using srtest::column;
using srtest::i32;
using srtest::ptr;
using srtest::u64;

struct RowData {
    int k, n;
    const char *s;
    double f;
    std::vector<zt_uint32_t> arr;
};

// Columns k (key), n (ZT_INT32, default `nDefault`), s (text), f (ZT_FLOAT64) and arr
// (ZT_UINT32_ARRAY), then `extra`; the rows, committed.
std::unique_ptr<SRTableDat> table(srtest::Values &values, const std::vector<RowData> &rows, int nDefault = 11,
                                  std::vector<sr_column_struct_t> extra = {})
{
    auto t = std::make_unique<SRTableDat>(nullptr, nullptr);
    EXPECT_EQ(t->checkpoint(1, 0), 0);
    std::vector<sr_column_struct_t> defs = {column("k", ZT_INT32, SR_PRIMARY_KEY),
                                            column("n", ZT_INT32, SR_STANDARD, i32(nDefault)),
                                            column("s", ZT_CHAR_PTR), column("f", ZT_FLOAT64),
                                            column("arr", ZT_UINT32_ARRAY)};
    defs.insert(defs.end(), extra.begin(), extra.end());
    EXPECT_EQ(t->addColumns(defs.data(), static_cast<unsigned>(defs.size()), 1), 0);
    for (const RowData &r : rows) {
        std::vector<zt_value_t> elements;
        for (zt_uint32_t e : r.arr)
            elements.push_back(u64(e));
        zt_value_t k = i32(r.k), n = i32(r.n), s = ptr(values.text(r.s)), f, arr = ptr(values.array(elements));
        f.val_float64 = r.f;
        char *names[] = {const_cast<char *>("k"), const_cast<char *>("n"), const_cast<char *>("s"),
                         const_cast<char *>("f"), const_cast<char *>("arr")};
        zt_value_t *v[] = {&k, &n, &s, &f, &arr};
        EXPECT_EQ(t->addRow(names, v, 5, 0, 0), 0);
    }
    EXPECT_EQ(t->synchronize(), 0);
    return t;
}

// The merge as the target's write guard runs it.
int guardedMerge(SRTableDat &source, SRTableDat &target)
{
    EXPECT_EQ(target.checkpoint(1, 0), 0);
    int rc = source.mergeTable(&target);
    EXPECT_EQ(rc == 0 ? target.synchronize() : target.recover(), 0);
    return rc;
}

std::string flat(SRTableDat &t)
{
    std::string bytes(SRTableDat::Sizeof(&t), '\0');
    SRTableDat::Flatten(&t, bytes.data());
    return bytes;
}

// Field `column` of the row with key k, as text for comparisons.
std::string field(SRTableDat &t, int k, const char *column)
{
    zt_value_t key = i32(k), v;
    zt_data_type_t type = t.columnTypeByName(column);
    if (t.getFieldByKey(key, SRString(column), &v) != 0)
        return "(none)";
    std::ostringstream out;
    switch (type) {
    case ZT_INT32:
        out << v.val_int32;
        break;
    case ZT_UINT64:
        out << v.val_uint64;
        break;
    case ZT_FLOAT64:
        out << v.val_float64;
        break;
    case ZT_CHAR_PTR:
        out << v.ptr_char;
        break;
    case ZT_UINT32_ARRAY:
        for (zt_uint32_t i = 0; i < v.ptr_array->element_count; ++i)
            out << (i ? "," : "") << v.ptr_array->elements[i].val_uint32;
        break;
    default:
        out << "?";
    }
    SRTableDat::FreeField(type, v);
    return out.str();
}

std::string keys(SRTableDat &t)
{
    std::string s;
    for (unsigned int r = 0; r < t.getNumberOfRows(); ++r) {
        zt_value_t v;
        EXPECT_EQ(t.getFieldByIndex(static_cast<int>(r), SRString("k"), &v), 0);
        s += (r ? " " : "") + std::to_string(v.val_int32);
    }
    return s;
}

TEST(SRTableMerge, DisjointKeysAddEveryRowWithTheTargetsCounter)
{
    srtest::Values values;
    auto source = table(values, {{1, 10, "one", 0.5, {1}}, {4, 40, "four", 1.5, {}}});
    auto target = table(values, {{2, 20, "two", 2.5, {2, 2}}, {3, 30, "three", 3.5, {3}}});
    const std::string sourceBefore = flat(*source);
    ASSERT_EQ(guardedMerge(*source, *target), 0);
    EXPECT_EQ(keys(*target), "1 2 3 4");
    EXPECT_EQ(field(*target, 1, "s"), "one");
    EXPECT_EQ(field(*target, 4, "n"), "40");
    EXPECT_EQ(field(*target, 1, "arr"), "1");
    EXPECT_EQ(field(*target, 2, "arr"), "2,2");
    // Added rows carry the change counter of the merge; the target's own keep theirs.
    EXPECT_EQ(field(*target, 1, "RowChangeCounter"), "2");
    EXPECT_EQ(field(*target, 4, "RowChangeCounter"), "2");
    EXPECT_EQ(field(*target, 3, "RowChangeCounter"), "1");
    EXPECT_EQ(flat(*source), sourceBefore);
}

TEST(SRTableMerge, IdenticalTablesChangeNothingButTheCounter)
{
    srtest::Values values;
    std::vector<RowData> rows = {
        {1, 10, "one", std::nan(""), {1, 2, 3}}, {2, 20, "", -0.0, {}}, {3, 30, "three", 1e300, {7}}};
    auto source = table(values, rows), target = table(values, rows);
    // A counter of its own, so that any field written would show in its row's counter.
    ASSERT_EQ(source->checkpoint(1, 0), 0);
    ASSERT_EQ(source->setTableChangeCounter(50), 0);
    ASSERT_EQ(source->synchronize(), 0);
    ASSERT_EQ(target->checkpoint(1, 0), 0);
    const std::string before = flat(*target);
    ASSERT_EQ(source->mergeTable(target.get()), 0);
    EXPECT_EQ(flat(*target), before) << "the merge changed the target's areas";
    ASSERT_EQ(target->synchronize(), 0);
}

TEST(SRTableMerge, ChangedFieldsAreOverwrittenWithTheLowBitsOfTheSourceCounter)
{
    srtest::Values values;
    auto source = table(values, {{1, 10, "new", std::nan(""), {5, 6}}, {2, 20, "same", 2.0, {}}}, 77,
                        {column("extra", ZT_CHAR_PTR, SR_STANDARD, ptr("x-default"))});
    auto target = table(values, {{1, 10, "old", 1.0, {5}}, {2, 20, "same", 2.0, {}}, {9, 90, "nine", 9.0, {}}},
                        11, {column("own", ZT_INT32, SR_STANDARD, i32(-1))});
    // The source's counter beyond 32 bits: only its low 32 bits reach the rows.
    ASSERT_EQ(source->checkpoint(1, 0), 0);
    ASSERT_EQ(source->setTableChangeCounter(0x100000007ull), 0);
    ASSERT_EQ(source->synchronize(), 0);
    char *extraName[] = {const_cast<char *>("k"), const_cast<char *>("extra")};
    zt_value_t three = i32(3), extra = ptr("x3");
    zt_value_t *extraValues[] = {&three, &extra};
    ASSERT_EQ(source->checkpoint(1, 0), 0);
    ASSERT_EQ(source->addRow(extraName, extraValues, 2, 0, 0), 0);
    ASSERT_EQ(source->synchronize(), 0); // counter 0x100000008

    ASSERT_EQ(guardedMerge(*source, *target), 0);
    EXPECT_EQ(keys(*target), "1 2 3 9");
    EXPECT_EQ(field(*target, 1, "s"), "new");
    EXPECT_EQ(field(*target, 1, "f"), "nan"); // a NaN replaces a number
    EXPECT_EQ(field(*target, 1, "arr"), "5,6");
    EXPECT_EQ(field(*target, 1, "RowChangeCounter"), "8");
    EXPECT_EQ(field(*target, 2, "RowChangeCounter"), "1"); // nothing differed
    EXPECT_EQ(field(*target, 9, "RowChangeCounter"), "1");
    // The column the target lacked: existing rows got its default, merged rows its values.
    EXPECT_EQ(field(*target, 1, "extra"), "x-default");
    EXPECT_EQ(field(*target, 9, "extra"), "x-default");
    EXPECT_EQ(field(*target, 3, "extra"), "x3");
    // Columns only the target has keep their values; rows added get their default.
    EXPECT_EQ(field(*target, 9, "own"), "-1");
    EXPECT_EQ(field(*target, 3, "own"), "-1");
    EXPECT_EQ(field(*target, 3, "n"), "77");
    // A differing default is taken over.
    zt_value_t *n = nullptr;
    ASSERT_EQ(target->getColumnDefaultValue("n", n), 0);
    EXPECT_EQ(n->val_int32, 77);
    SRTableDat::FreeField(ZT_INT32, n);
    EXPECT_EQ(target->getNumberOfColumns(), 8u);
}

TEST(SRTableMerge, ClashesAreRefusedBeforeAnythingChanges)
{
    srtest::Values values;
    auto plain = [&](std::vector<sr_column_struct_t> defs, bool rows) {
        auto t = std::make_unique<SRTableDat>(nullptr, nullptr);
        EXPECT_EQ(t->checkpoint(1, 0), 0);
        EXPECT_EQ(t->addColumns(defs.data(), static_cast<unsigned>(defs.size()), 0), 0);
        if (rows) {
            std::unique_ptr<SRTableDat::RowRecord> row(t->insertRow(0));
            for (unsigned int c = 0; c < t->getNumberOfColumns(); ++c)
                row->value(c, SRTableDat::ColumnRecord(t.get(), c * 280).type(), u64(0), nullptr, 1);
        }
        EXPECT_EQ(t->synchronize(), 0);
        return t;
    };
    auto target = table(values, {{1, 10, "one", 1.0, {1}}, {2, 20, "two", 2.0, {}}}, 11,
                        {column("m", ZT_INT32)});
    struct Case {
        const char *what;
        std::unique_ptr<SRTableDat> source;
        int code;
    };
    std::vector<Case> cases;
    // A column of the same name and another type; the columns before it would merge.
    cases.push_back({"type clash", table(values, {{5, 50, "five", 5.0, {}}}, 99, {column("new1", ZT_INT32),
                                                                                column("m", ZT_INT64)}),
                     SR_DUPLICATE_COLUMN});
    cases.push_back({"qualifier clash",
                     plain({column("k", ZT_INT32), column("q", ZT_INT32, SR_PRIMARY_KEY)}, false),
                     SR_DUPLICATE_COLUMN});
    cases.push_back({"a key column the target lacks",
                     plain({column("q", ZT_INT32, SR_PRIMARY_KEY), column("n", ZT_INT32)}, false),
                     SR_INVALID_COLUMN});
    cases.push_back({"rows without a key", plain({column("n", ZT_INT32)}, true), SR_KEY_NOT_ESTABLISHED});
    for (Case &c : cases) {
        const std::string before = flat(*target);
        // Refused before the first change: the target's areas are as they were, even
        // before its guard rolls anything back.
        EXPECT_EQ(c.source->mergeTable(target.get()), c.code) << c.what;
        EXPECT_EQ(flat(*target), before) << c.what;
        EXPECT_EQ(guardedMerge(*c.source, *target), c.code) << c.what;
        EXPECT_EQ(flat(*target), before) << c.what;
    }
    // Columns for a target without a key.
    auto keyless = plain({column("n", ZT_INT32)}, false);
    auto source = table(values, {});
    EXPECT_EQ(source->mergeTable(keyless.get()), SR_INVALID_COLUMN);
    auto onlyColumns = plain({column("z", ZT_INT32)}, false);
    EXPECT_EQ(onlyColumns->mergeTable(keyless.get()), SR_KEY_EXPECTED);
    EXPECT_EQ(source->mergeTable(nullptr), SR_NULL_POINTER);
}

} // namespace
