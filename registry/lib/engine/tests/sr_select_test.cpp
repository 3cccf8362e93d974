// Selection against SQLite: thousands of generated rows with 32-bit, 64-bit, unsigned,
// float, text and array columns go into a persistent table and into SQLite (the array
// as a table of its elements); two dozen predicates, written once in the selection
// language and once in SQL, must select the same keys, copy the same values, and leave
// the complement when the same predicate deletes rows. Then selection's own edge cases:
// a full copy, the columns chosen, names refused, expressions refused, structured fields.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include <SRTableDat.h>

#include "sr_test_util.h"
#include "sr_values_util.h"

namespace {

using srtest::column;
using srtest::i32;
using srtest::ptr;

// One row count drives both stores; the predicate test also checks that the source table really
// holds this many distinct keys.
constexpr int kRows = 3000;

// One row in plain C++ types, the common source for the persistent table, for SQLite and for the
// value checks on selected copies.
struct Row {
    zt_int32_t k, a;
    zt_int64_t w;
    zt_uint32_t u;
    double f;
    float g;
    std::string s;
    std::vector<zt_int32_t> arr;
};

// The seed is fixed, so a failing predicate can be run again on the same rows. The fields draw
// from one generator in sequence, so adding, dropping or reordering a draw changes the values that
// follow it.
std::vector<Row> generate()
{
    std::mt19937_64 random(20250115);
    std::vector<zt_int32_t> keys(kRows);
    // Keys run from -1000 to 7997 in steps of 3, so they are distinct, as both primary keys need.
    // The range 100 to 199 then holds 33 of them, 101 up to 197.
    for (int i = 0; i < kRows; ++i)
        keys[i] = i * 3 - 1000;
    // Rows go in out of key order, so a correct result cannot come merely from insertion order
    // matching key order.
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<Row> rows;
    for (int i = 0; i < kRows; ++i) {
        Row r;
        r.k = keys[i];
        // The remainder is cast to signed before 200 is taken off, which gives -200 to 200; an
        // unsigned subtraction would wrap for small remainders.
        r.a = static_cast<zt_int32_t>(random() % 401) - 200;
        // About a fifth of the rows get exactly 0, or the w == 0 predicate would almost never
        // match. The rest lie between -2^40 and 2^40 - 1, well outside 32 bits.
        r.w = random() % 5 == 0 ? 0 : static_cast<zt_int64_t>(random() % (1ull << 41)) - (1ll << 40);
        // The cast keeps the low 32 bits, so about half the values exceed the signed 32-bit range
        // and would compare wrongly if read as signed.
        r.u = static_cast<zt_uint32_t>(random());
        r.f = static_cast<double>(random() % 100000) / 100000.0;
        // Multiples of 1/1024 are exact in float and in double, so SQLite, which stores doubles,
        // compares the same number: 384 / 1024 - 0.25 is exactly 0.125 and fails g > 0.125 on both
        // sides.
        r.g = static_cast<float>(random() % 1024) / 1024.0f - 0.25f;
        // The length, 0 to 4, is drawn once in the loop's initializer. Two letters and short texts
        // make empty strings and repeated values common enough for the equality and pattern
        // predicates.
        for (int n = static_cast<int>(random() % 5); n > 0; --n)
            r.s += "ab"[random() % 2];
        // Arrays have 0 to 5 elements, so about half the rows have no arr[2], and some have no
        // arr[0].
        for (int n = static_cast<int>(random() % 6); n > 0; --n)
            r.arr.push_back(static_cast<zt_int32_t>(random() % 100));
        rows.push_back(r);
    }
    return rows;
}

// The reference side: an in-memory SQLite database whose answers the table's selections are
// measured against.
class Db {
public:
    Db()
    {
        // A constructor cannot use gtest's ASSERT macros, since they return from the function, so
        // a failed open is only recorded here.
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // SQLite's LIKE ignores ASCII case by default; with this setting 'A' no longer matches
        // 'a'.
        exec("PRAGMA case_sensitive_like = ON");
        exec("CREATE TABLE t(k INTEGER PRIMARY KEY, a INTEGER, w INTEGER, u INTEGER, f REAL, g REAL, s TEXT)");
        exec("CREATE TABLE arr(k INTEGER, i INTEGER, v INTEGER)");
        // The array predicates run a subquery on arr for the rows of t; the index spares a scan of
        // the whole element table for each one.
        exec("CREATE INDEX arr_k ON arr(k, i)");
    }
    ~Db() { sqlite3_close(db_); }
    // A failed ASSERT returns from exec alone, so the caller goes on unless it checks for fatal
    // failures itself.
    void exec(const char *sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    void insert(const std::vector<Row> &rows)
    {
        // A single transaction around the inserts spares SQLite a commit per statement.
        exec("BEGIN");
        sqlite3_stmt *t = nullptr, *a = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &t, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO arr VALUES (?, ?, ?)", -1, &a, nullptr), SQLITE_OK);
        for (const Row &r : rows) {
            sqlite3_bind_int(t, 1, r.k);
            sqlite3_bind_int(t, 2, r.a);
            sqlite3_bind_int64(t, 3, r.w);
            // Bound as 64 bits, since a value such as 3000000001 would turn negative in a 32-bit
            // signed bind.
            sqlite3_bind_int64(t, 4, r.u);
            sqlite3_bind_double(t, 5, r.f);
            sqlite3_bind_double(t, 6, r.g);
            sqlite3_bind_text(t, 7, r.s.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(t), SQLITE_DONE);
            // A stepped statement must be reset before its parameters can be bound again for the
            // next row.
            sqlite3_reset(t);
            for (size_t i = 0; i < r.arr.size(); ++i) {
                sqlite3_bind_int(a, 1, r.k);
                // Positions count from 0, so i = 2 in SQL is arr[2] in the selection language.
                sqlite3_bind_int(a, 2, static_cast<int>(i));
                sqlite3_bind_int(a, 3, r.arr[i]);
                ASSERT_EQ(sqlite3_step(a), SQLITE_DONE);
                sqlite3_reset(a);
            }
        }
        sqlite3_finalize(t);
        sqlite3_finalize(a);
        exec("COMMIT");
    }

    // Runs the SQL form of a predicate. A condition that yields NULL, such as a comparison with a
    // missing array element, leaves the row out. If the statement does not compile, the failure is
    // recorded and the set comes back empty.
    std::set<int> keys(const std::string &where)
    {
        std::set<int> keys;
        std::string q = "SELECT k FROM t WHERE " + where;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr), SQLITE_OK) << q;
        while (sqlite3_step(st) == SQLITE_ROW)
            keys.insert(sqlite3_column_int(st, 0));
        sqlite3_finalize(st);
        return keys;
    }

private:
    sqlite3 *db_ = nullptr;
};

// Columns: 1 k (key), 2 a, 3 w, 4 u, 5 f, 6 g, 7 s, 8 arr.
void load(SRTableDat &t, const std::vector<Row> &rows, srtest::Values &values)
{
    // The columns and rows are added between this checkpoint and the synchronize at the end.
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    sr_column_struct_t defs[] = {column("k", ZT_INT32, SR_PRIMARY_KEY), column("a", ZT_INT32),
                                 column("w", ZT_INT64),  column("u", ZT_UINT32),
                                 column("f", ZT_FLOAT64), column("g", ZT_FLOAT32),
                                 column("s", ZT_CHAR_PTR), column("arr", ZT_INT32_ARRAY)};
    ASSERT_EQ(t.addColumns(defs, 8, 1), 0);
    for (const Row &r : rows) {
        zt_value_t v[8];
        // The members of the value differ in width, so the bytes that a narrow one leaves unset
        // are zeroed first.
        std::memset(v, 0, sizeof v);
        v[0].val_int32 = r.k;
        v[1].val_int32 = r.a;
        v[2].val_int64 = r.w;
        v[3].val_uint32 = r.u;
        v[4].val_float64 = r.f;
        v[5].val_float32 = r.g;
        v[6].ptr_char = values.text(r.s);
        std::vector<zt_value_t> elements;
        for (zt_int32_t e : r.arr)
            elements.push_back(i32(e));
        v[7].ptr_array = values.array(elements);
        // addRow takes an array of pointers to values, in the order of the column definitions.
        zt_value_t *p[8];
        for (int i = 0; i < 8; ++i)
            p[i] = &v[i];
        ASSERT_EQ(t.addRow(p, 0, 0), 0);
    }
    ASSERT_EQ(t.synchronize(), 0);
}

// Finds the key by column name, so it serves tables that place k differently. Being a set, the
// result compares without regard to row order.
std::set<int> keysOf(SRTableDat &t)
{
    std::set<int> keys;
    for (unsigned int r = 0; r < t.getNumberOfRows(); ++r) {
        zt_value_t v = i32(0);
        EXPECT_EQ(t.getFieldByIndex(static_cast<int>(r), SRString("k"), &v), 0);
        keys.insert(v.val_int32);
    }
    return keys;
}

TEST(SRTableSelect, PredicatesSelectTheKeysThatSqliteSelects)
{
    // Where the two languages could part, the pairs pin the meaning: 1..10 includes both ends, a
    // missing array element selects nothing, and integer division drops the fraction, so w =
    // -1500000000 gives -1.
    const struct {
        const char *ours, *sql;
    } predicates[] = {
        {"a > 100", "a > 100"},
        {"a <= -5 && w > 100000000000", "a <= -5 AND w > 100000000000"},
        {"w == 0 || a == 7", "w = 0 OR a = 7"},
        {"f < 0.5", "f < 0.5"},
        {"f >= 0.25 && f < 0.75 && a != 0", "f >= 0.25 AND f < 0.75 AND a <> 0"},
        {"g > 0.125", "g > 0.125"},
        {"u > 3000000000", "u > 3000000000"},
        {"s == 'ab'", "s = 'ab'"},
        {"s == ''", "s = ''"},
        {"s =? 'a%'", "s LIKE 'a%'"},
        {"s !? '%b_'", "s NOT LIKE '%b_'"},
        {"s =? '_a'", "s LIKE '_a'"},
        {"s |< {'ab', 'ba', 'abb'}", "s IN ('ab', 'ba', 'abb')"},
        {"a |< {1..10, 20}", "(a BETWEEN 1 AND 10 OR a = 20)"},
        {"a >< {-100..100}", "NOT (a BETWEEN -100 AND 100)"},
        {"arr[2] > 50", "(SELECT v FROM arr WHERE arr.k = t.k AND arr.i = 2) > 50"},
        {"arr[0] < a", "(SELECT v FROM arr WHERE arr.k = t.k AND arr.i = 0) < a"},
        {"a |< arr", "EXISTS (SELECT 1 FROM arr WHERE arr.k = t.k AND arr.v = t.a)"},
        {"arr &< 42", "EXISTS (SELECT 1 FROM arr WHERE arr.k = t.k AND arr.v = 42)"},
        {"(a + w) % 3 == 1", "(a + w) % 3 = 1"},
        {"(w & 255) == 3 || k < 50", "(w & 255) = 3 OR k < 50"},
        {"!(a > 0) && f > 0.9", "NOT (a > 0) AND f > 0.9"},
        {"k >= 100 && k < 200", "k >= 100 AND k < 200"},
        {"a * 2 > w / 1000000000", "a * 2 > w / 1000000000"},
    };
    srtest::TempDir dir(true);
    srtest::Values values;
    const std::vector<Row> rows = generate();
    // Declared after dir, so the table is destroyed before the directory object that holds its
    // path.
    SRTableDat source("source", SR_PERSISTENT, (dir / "T").c_str(), nullptr, nullptr, 0);
    // An ASSERT that fails inside load only leaves load; this wrapper makes it end the test too.
    ASSERT_NO_FATAL_FAILURE(load(source, rows, values));
    Db db;
    ASSERT_NO_FATAL_FAILURE(db.insert(rows));
    // Holds pointers into rows, which is const and outlives the map, so they stay valid.
    std::map<int, const Row *> byKey;
    for (const Row &r : rows)
        byKey[r.k] = &r;
    const std::set<int> all = keysOf(source);
    ASSERT_EQ(all.size(), static_cast<size_t>(kRows));

    // Counts the predicates that pick some rows but not all. At least 22 of the 24 must, because
    // two empty results would agree without testing anything.
    int selective = 0;
    for (const auto &p : predicates) {
        const std::set<int> expected = db.keys(p.sql);
        SRTableDat *chosen = nullptr;
        ASSERT_EQ(source.select(nullptr, 0, chosen, const_cast<char *>(p.ours)), 0) << p.ours;
        // The caller owns the selected table; holding it here frees it even when an ASSERT below
        // returns early.
        std::unique_ptr<SRTableDat> hold(chosen);
        EXPECT_EQ(keysOf(*chosen), expected) << p.ours << "\n" << p.sql;
        // The copies hold the rows' own values, array and row counter included.
        for (unsigned int r = 0; r < chosen->getNumberOfRows(); ++r) {
            zt_value_t k = i32(0), s, arr;
            ASSERT_EQ(chosen->getFieldByIndex(static_cast<int>(r), SRString("k"), &k), 0);
            ASSERT_EQ(chosen->getFieldByIndex(static_cast<int>(r), SRString("s"), &s), 0);
            ASSERT_EQ(chosen->getFieldByIndex(static_cast<int>(r), SRString("arr"), &arr), 0);
            const Row &want = *byKey.at(k.val_int32);
            EXPECT_EQ(std::string(s.ptr_char), want.s);
            // Must be fatal: the loop below indexes by the wanted size and would run past a
            // shorter array.
            ASSERT_EQ(arr.ptr_array->element_count, want.arr.size());
            for (size_t i = 0; i < want.arr.size(); ++i)
                EXPECT_EQ(arr.ptr_array->elements[i].val_int32, want.arr[i]);
            // The text and the array were handed out by getFieldByIndex and are released here
            // after the comparison; the integer key needs no release.
            SRTableDat::FreeField(ZT_CHAR_PTR, s);
            SRTableDat::FreeField(ZT_INT32_ARRAY, arr);
        }
        // Deleting by the same predicate leaves the others.
        SRTableDat *copy = nullptr;
        // A new full copy for each predicate takes the deletion, so source keeps its rows for the
        // next one.
        ASSERT_EQ(source.select(nullptr, 0, copy, nullptr), 0);
        std::unique_ptr<SRTableDat> holdCopy(copy);
        ASSERT_EQ(copy->checkpoint(1, 0), 0);
        ASSERT_EQ(copy->deleteRows(const_cast<char *>(p.ours)), 0) << p.ours;
        std::set<int> left;
        // set_difference needs sorted input, which std::set provides. For the key range 100 to
        // 199, 33 keys are expected, so 2967 must be left.
        std::set_difference(all.begin(), all.end(), expected.begin(), expected.end(),
                            std::inserter(left, left.begin()));
        EXPECT_EQ(keysOf(*copy), left) << p.ours;
        if (!expected.empty() && expected.size() < all.size())
            ++selective;
    }
    // The rows must be such that the predicates tell them apart.
    EXPECT_GE(selective, 22);
}

// A source with a key, text, binary, structured-data and array columns, some defaults,
// and three rows.
std::unique_ptr<SRTableDat> varied(srtest::Values &values, srtest::SdDef &def)
{
    auto t = std::make_unique<SRTableDat>("varied", SR_TRANSIENT, "", nullptr, nullptr, 40);
    EXPECT_EQ(t->checkpoint(1, 0), 0);
    // The key is deliberately not the first definition here. RowChangeCounter takes index 0, so s
    // is column 1 and k column 2.
    sr_column_struct_t defs[] = {
        column("s", ZT_CHAR_PTR, SR_STANDARD, ptr("dflt")), column("k", ZT_INT32, SR_PRIMARY_KEY),
        column("b", ZT_BINARY_PTR, SR_STANDARD, ptr(values.binary("xy"))),
        column("sd", ZT_SD_PTR, SR_STANDARD, zt_value_t{}, def.def), column("arr", ZT_UINT32_ARRAY)};
    EXPECT_EQ(t->addColumns(defs, 5, 1), 0);
    // Rows go in as 3, 2, 1 with row counters 103, 102, 101. For k = 2 the row holds "s2", the
    // bytes "qq", and structured data with 10 and "sd2".
    for (int k = 3; k >= 1; --k) {
        zt_value_t a, b;
        a.val_int32 = k * 5;
        b.ptr_char = values.text("sd" + std::to_string(k));
        zt_value_t row[] = {ptr(values.text("s" + std::to_string(k))), i32(k), ptr(values.binary(std::string(k, 'q'))),
                            ptr(values.sd({{ZT_INT32, a}, {ZT_CHAR_PTR, b}})), values.sample(ZT_UINT32_ARRAY, k)};
        zt_value_t *p[] = {&row[0], &row[1], &row[2], &row[3], &row[4]};
        EXPECT_EQ(t->addRow(p, 1, 100 + k), 0);
    }
    EXPECT_EQ(t->synchronize(), 0);
    return t;
}

// The dump without the lines that a selection's result must differ in.
std::string contentsOf(SRTableDat &t)
{
    // rfind with position 0 can match only at the start of a line, so it works as a prefix test
    // and keeps lines that merely contain these words.
    std::istringstream lines(srtest::dumpOf(t));
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Name(", 0) != 0 && line.rfind("ChangeCounter(", 0) != 0)
            kept += line + "\n";
    return kept;
}

TEST(SRTableSelect, NoNamesAndNoSelectionCopyTheWholeTable)
{
    srtest::Values values;
    srtest::SdDef def;
    auto t = varied(values, def);
    SRTableDat *copy = nullptr;
    ASSERT_EQ(t->select(nullptr, 0, copy, nullptr), 0);
    std::unique_ptr<SRTableDat> hold(copy);
    EXPECT_EQ(contentsOf(*copy), contentsOf(*t));
    // The name and the change counter were left out of the comparison above, so they are checked
    // separately: the copy is one change ahead and has no name.
    EXPECT_EQ(copy->state().tableChangeCounter(), t->state().tableChangeCounter() + 1);
    EXPECT_EQ(copy->getStorage(), SR_TRANSIENT);
    EXPECT_EQ(std::string(copy->getName()), "");
    EXPECT_EQ(copy->state().keyColumnIndex(), 2u);
}

TEST(SRTableSelect, ChosenColumnsKeepTheKeyAndRefuseUnknownOrRepeatedNames)
{
    srtest::Values values;
    srtest::SdDef def;
    auto t = varied(values, def);
    // Joins the column names in table order. A column record is addressed by its offset, 280 per
    // column, so column 2 is read at 560.
    auto columnsOf = [](SRTableDat &r) {
        std::string names;
        for (unsigned int c = 0; c < r.getNumberOfColumns(); ++c)
            names += std::string(c ? " " : "") + SRTableDat::ColumnRecord(&r, c * 280).name();
        return names;
    };
    // The result follows the source's column order, not the order of the request, and the row
    // counter and key come along unasked. Naming either of them once is allowed and adds no second
    // column.
    struct Case {
        std::vector<const char *> names;
        int code;
        const char *columns;
    } cases[] = {
        {{"b"}, 0, "RowChangeCounter k b"},
        {{"arr", "RowChangeCounter", "s"}, 0, "RowChangeCounter s k arr"},
        {{"k", "sd"}, 0, "RowChangeCounter k sd"},
        {{"b", "b"}, SR_NO_COLUMN, nullptr},
        {{"b", "nosuch"}, SR_NO_COLUMN, nullptr},
        {{"RowChangeCounter", "RowChangeCounter"}, SR_NO_COLUMN, nullptr},
    };
    for (const Case &c : cases) {
        // A non-null marker, so the check after a refusal proves that select itself cleared the
        // pointer. It must not reach the unique_ptr, which is why refused cases continue first.
        SRTableDat *result = reinterpret_cast<SRTableDat *>(1);
        std::vector<char *> names;
        for (const char *n : c.names)
            names.push_back(const_cast<char *>(n));
        EXPECT_EQ(t->select(names.data(), static_cast<unsigned>(names.size()), result, nullptr), c.code);
        if (c.code != 0) {
            EXPECT_EQ(result, nullptr);
            continue;
        }
        std::unique_ptr<SRTableDat> hold(result);
        EXPECT_EQ(columnsOf(*result), c.columns);
        EXPECT_EQ(result->getNumberOfRows(), 3u);
        zt_value_t counter;
        ASSERT_EQ(result->getFieldByIndex(0, 0u, &counter), 0);
        EXPECT_EQ(counter.val_uint64, 101u); // the source row's own counter
    }
}

TEST(SRTableSelect, ExpressionsOverStructuredFieldsAndRefusedExpressions)
{
    srtest::Values values;
    srtest::SdDef def;
    auto t = varied(values, def);
    // sd.a is 5 times the key, so 10 finds row 2, and 0x7171 is that row's "qq". Dividing by k - 1
    // fails for k = 1 and refuses the whole selection, though rows 2 and 3 alone would give 2 and
    // 1.
    struct Case {
        const char *selection;
        // Refusals have the top bit set, so as an int they are negative: 2 | 0x80000000 becomes
        // -2147483646. An unknown column and an unknown structured field share that code; division
        // by zero has its own.
        int code;
        std::set<int> keys;
    } cases[] = {
        {"sd.a == 10", 0, {2}},
        {"sd.b =? 'sd%' && k != 1", 0, {2, 3}},
        {"arr[3] == 0", 0, {}}, // three elements each: beyond them is no match, no error
        {"b == \"0x7171\"", 0, {2}},
        {"sd.zz == 1", static_cast<int>(2 | 0x80000000u), {}},
        {"nosuch > 1", static_cast<int>(2 | 0x80000000u), {}},
        {"k / (k - 1) > 0", static_cast<int>(5 | 0x80000000u), {}},
    };
    for (const Case &c : cases) {
        SRTableDat *result = nullptr;
        EXPECT_EQ(t->select(nullptr, 0, result, const_cast<char *>(c.selection)), c.code) << c.selection;
        // Taken over before the code is checked, so a table would be freed on either path; a null
        // pointer is harmless here.
        std::unique_ptr<SRTableDat> hold(result);
        if (c.code != 0) {
            EXPECT_EQ(result, nullptr) << c.selection;
            continue;
        }
        EXPECT_EQ(keysOf(*result), c.keys) << c.selection;
    }
}

} // namespace
