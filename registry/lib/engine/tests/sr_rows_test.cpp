// Rows of a table: keys that arrive in any order lie in key order, every row operation
// gives its code where its edge cases say, the scan of small tables and the binary
// search agree on 7 and 8 rows, deletions by indices name the rows they named at the
// call, deletions by selection, text keys compared in the engine's code set, and a
// second process that sees a committed row and never one that is still uncommitted.
// Expected orders come from std::sort, expected rows from lists worked out by hand.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include <SRLock.h>
#include <SRTableDat.h>

#include "sr_test_util.h"
#include "sr_values_util.h"

namespace {

using srtest::column;
using srtest::i32;
using srtest::ptr;
using srtest::u64;

constexpr unsigned int kKey = 1, kN = 2, kS = 3; // column indices of the keyed tables

// A table (transient, or persistent at path) with key k of keyType and the columns n
// (ZT_INT32, default 11) and s (ZT_CHAR_PTR, default "dflt"), inside its first change.
std::unique_ptr<SRTableDat> keyedTable(zt_data_type_t keyType, cu_iconv *in = nullptr, cu_iconv *out = nullptr,
                                       const std::string &path = "")
{
    auto t = path.empty() ? std::make_unique<SRTableDat>(in, out)
                          : std::make_unique<SRTableDat>("keyed", SR_PERSISTENT, path.c_str(), in, out, 0);
    EXPECT_EQ(t->checkpoint(1, 0), 0);
    sr_column_struct_t defs[] = {column("k", keyType, SR_PRIMARY_KEY), column("n", ZT_INT32, SR_STANDARD, i32(11)),
                                 column("s", ZT_CHAR_PTR, SR_STANDARD, ptr("dflt"))};
    EXPECT_EQ(t->addColumns(defs, 3, 1), 0);
    return t;
}

// Adds a row by names: the key, and n and s when given.
int add(SRTableDat &t, zt_value_t key, const int *n = nullptr, const char *s = nullptr)
{
    std::vector<char *> names{const_cast<char *>("k")};
    zt_value_t nv = i32(n ? *n : 0), sv = ptr(s);
    std::vector<zt_value_t *> values{&key};
    if (n) {
        names.push_back(const_cast<char *>("n"));
        values.push_back(&nv);
    }
    if (s) {
        names.push_back(const_cast<char *>("s"));
        values.push_back(&sv);
    }
    return t.addRow(names.data(), values.data(), static_cast<unsigned int>(names.size()), 0, 0);
}

int addInt(SRTableDat &t, int key, int n, const char *s) { return add(t, i32(key), &n, s); }

int intAt(SRTableDat &t, int row, unsigned int column)
{
    zt_value_t v = i32(-999);
    EXPECT_EQ(t.getFieldByIndex(row, column, &v), 0);
    return v.val_int32;
}

std::string textAt(SRTableDat &t, int row, unsigned int column)
{
    zt_value_t v = ptr(nullptr);
    EXPECT_EQ(t.getFieldByIndex(row, column, &v), 0);
    std::string s = v.ptr_char ? v.ptr_char : "(null)";
    SRTableDat::FreeField(ZT_CHAR_PTR, v);
    return s;
}

zt_uint64_t counterAt(SRTableDat &t, int row)
{
    zt_value_t v = u64(0);
    EXPECT_EQ(t.getFieldByIndex(row, 0u, &v), 0);
    return v.val_uint64;
}

std::vector<int> keysOf(SRTableDat &t)
{
    std::vector<int> keys;
    for (unsigned int r = 0; r < t.getNumberOfRows(); ++r)
        keys.push_back(intAt(t, static_cast<int>(r), kKey));
    return keys;
}

// The four areas' used bytes, for "nothing changed".
std::string flat(SRTableDat &t)
{
    std::string bytes(SRTableDat::Sizeof(&t), '\0');
    SRTableDat::Flatten(&t, bytes.data());
    return bytes;
}

// Keys of one type added in the order given must come back in sorted order.
template <typename T>
void expectKeyOrder(zt_data_type_t type, std::vector<T> keys, const std::function<zt_value_t(const T &)> &make,
                    const std::function<T(const zt_value_t &)> &get)
{
    auto t = keyedTable(type);
    for (const T &k : keys)
        ASSERT_EQ(add(*t, make(k)), 0);
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(t->getNumberOfRows(), keys.size());
    for (size_t r = 0; r < keys.size(); ++r) {
        zt_value_t v = ptr(nullptr);
        ASSERT_EQ(t->getFieldByIndex(static_cast<int>(r), kKey, &v), 0);
        EXPECT_EQ(get(v), keys[r]) << "row " << r << " of type " << type;
        SRTableDat::FreeField(type, v);
        // Each row carries the counter of the change that added it.
        EXPECT_EQ(counterAt(*t, static_cast<int>(r)), t->state().tableChangeCounter());
    }
}

TEST(SRTableRows, KeysArriveInAnyOrderAndLieInKeyOrder)
{
    // The example: keys 5, 1, 3 lie as 1, 3, 5 and row 0 is key 1's.
    auto t = keyedTable(ZT_INT32);
    for (int k : {5, 1, 3})
        ASSERT_EQ(addInt(*t, k, k * 10, nullptr), 0);
    EXPECT_EQ(keysOf(*t), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(intAt(*t, 0, kN), 10);

    std::mt19937 random(7);
    std::vector<zt_int32_t> ints;
    for (int i = 0; i < 300; ++i)
        ints.push_back(static_cast<zt_int32_t>(random() >> 1) - 0x40000000);
    std::sort(ints.begin(), ints.end());
    ints.erase(std::unique(ints.begin(), ints.end()), ints.end());
    std::shuffle(ints.begin(), ints.end(), random);
    expectKeyOrder<zt_int32_t>(ZT_INT32, ints, [](const zt_int32_t &k) { return i32(k); },
                               [](const zt_value_t &v) { return v.val_int32; });
    // Unsigned order: 2^63 and above come after the small numbers.
    expectKeyOrder<zt_uint64_t>(ZT_UINT64, {1ull << 63, 1, ~0ull, 2, 0},
                                [](const zt_uint64_t &k) { return u64(k); },
                                [](const zt_value_t &v) { return v.val_uint64; });
    expectKeyOrder<zt_int64_t>(ZT_INT64, {-1, 1ll << 40, -(1ll << 62), 0, 7},
                               [](const zt_int64_t &k) {
                                   zt_value_t v;
                                   v.val_int64 = k;
                                   return v;
                               },
                               [](const zt_value_t &v) { return v.val_int64; });
    expectKeyOrder<double>(ZT_FLOAT64, {-2.5, 1e300, -1e-300, 0.0, 3.25},
                           [](const double &k) {
                               zt_value_t v;
                               v.val_float64 = k;
                               return v;
                           },
                           [](const zt_value_t &v) { return v.val_float64; });
    // Texts in byte order: "" < "B" < "a" < "ab" < "b" < "\xe9" (bytes compare unsigned).
    expectKeyOrder<std::string>(ZT_CHAR_PTR, {"b", "a", "\xe9", "ab", "", "B"},
                                [](const std::string &k) { return ptr(k.c_str()); },
                                [](const zt_value_t &v) { return std::string(v.ptr_char); });
}

// A table of keys 1, 3, 5 (n 10, 30, 50; s "one", "three", "five") in a new change.
std::unique_ptr<SRTableDat> threeRows()
{
    auto t = keyedTable(ZT_INT32);
    EXPECT_EQ(addInt(*t, 3, 30, "three"), 0);
    EXPECT_EQ(addInt(*t, 1, 10, "one"), 0);
    EXPECT_EQ(addInt(*t, 5, 50, "five"), 0);
    EXPECT_EQ(t->synchronize(), 0);
    EXPECT_EQ(t->checkpoint(1, 0), 0);
    return t;
}

TEST(SRTableRows, RefusedOperationsGiveTheirCodesAndChangeNothing)
{
    auto t = threeRows();
    zt_value_t three = i32(3), four = i32(4), v = i32(0), *none = nullptr;
    char *k = const_cast<char *>("k"), *nn = const_cast<char *>("n"), *zz = const_cast<char *>("zz");
    char *rcc = const_cast<char *>("RowChangeCounter");
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"a key that exists", [&] { return addInt(*t, 3, 1, "x"); }, SR_DUPLICATE_KEY},
        {"an unknown column, before anything changes",
         [&] {
             char *names[] = {k, zz};
             zt_value_t *values[] = {&four, &v};
             return t->addRow(names, values, 2, 0, 0);
         },
         SR_NO_COLUMN},
        {"no value for the key",
         [&] {
             char *names[] = {nn};
             zt_value_t *values[] = {&v};
             return t->addRow(names, values, 1, 0, 0);
         },
         SR_KEY_EXPECTED},
        {"a NULL value for the key",
         [&] {
             char *names[] = {nn, k};
             zt_value_t *values[] = {&v, none};
             return t->addRow(names, values, 2, 0, 0);
         },
         SR_KEY_EXPECTED},
        {"no names", [&] { return t->addRow(static_cast<char **>(nullptr), &none, 1, 0, 0); }, SR_NULL_POINTER},
        {"an empty list of names", [&] { return t->addRow(&k, &none, 0, 0, 0); }, SR_NO_COLUMN},
        {"a NULL value among the positional ones",
         [&] {
             zt_value_t *values[] = {&four, none, &v};
             return t->addRow(values, 0, 0);
         },
         SR_NULL_POINTER},
        {"reading an unknown key", [&] { return t->getFieldByKey(four, SRString("n"), &v); }, SR_KEY_NOT_FOUND},
        {"reading into NULL", [&] { return t->getFieldByKey(three, SRString("n"), nullptr); }, SR_NULL_POINTER},
        {"reading an unknown column", [&] { return t->getFieldByKey(three, SRString("zz"), &v); }, SR_NO_COLUMN},
        {"reading row 3 of 3", [&] { return t->getFieldByIndex(3, SRString("n"), &v); }, SR_INVALID_ROW_INDEX},
        {"reading row -1", [&] { return t->getFieldByIndex(-1, SRString("n"), &v); }, SR_INVALID_ROW_INDEX},
        {"writing the key column", [&] { return t->setFieldByKey(three, SRString("k"), &four, 0, 0); },
         SR_INVALID_COLUMN},
        {"writing the row change counter", [&] { return t->setFieldByKey(three, SRString(rcc), &four, 0, 0); },
         SR_INVALID_COLUMN},
        {"writing an unknown key", [&] { return t->setFieldByKey(four, SRString("n"), &v, 0, 0); },
         SR_KEY_NOT_FOUND},
        {"writing from NULL", [&] { return t->setFieldByKey(three, SRString("n"), nullptr, 0, 0); },
         SR_NULL_POINTER},
        {"several fields, the second unknown: nothing written",
         [&] {
             char *names[] = {nn, zz};
             zt_value_t *values[] = {&v, &v};
             return t->setFieldsByKey(three, names, 2, values);
         },
         SR_NO_COLUMN},
        {"several fields, the second the key: nothing written",
         [&] {
             char *names[] = {nn, k};
             zt_value_t *values[] = {&v, &four};
             return t->setFieldsByKey(three, names, 2, values);
         },
         SR_INVALID_COLUMN},
        {"several fields, a NULL value",
         [&] {
             char *names[] = {nn, nn};
             zt_value_t *values[] = {&v, none};
             return t->setFieldsByIndex(0, names, 2, values);
         },
         SR_NULL_POINTER},
        {"the key column by index", [&] { return t->setFieldByKey(three, kKey, &four, 0, 0); }, SR_INVALID_COLUMN},
        {"column 0 by index", [&] { return t->setFieldByIndex(0, 0u, &four, 0, 0); }, SR_INVALID_COLUMN},
        {"a row index equal to the number of rows",
         [&] {
             unsigned int rows[] = {3};
             return SRTableDat::DeleteRows(t.get(), rows, 1);
         },
         SR_INVALID_ROW_INDEX},
        {"an index that runs out after earlier deletions",
         [&] {
             unsigned int rows[] = {2, 2};
             return SRTableDat::DeleteRows(t.get(), rows, 2);
         },
         SR_INVALID_ROW_INDEX},
    };
    for (const Case &c : cases) {
        std::string before = flat(*t);
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(flat(*t), before) << c.what << " changed the table";
    }

    // Column indices out of range throw before anything is read or written.
    std::string before = flat(*t);
    unsigned int columns[] = {kN, 9};
    zt_value_t *values[] = {&four, &four};
    try {
        t->setFieldsByKey(three, columns, 2, values);
        ADD_FAILURE() << "no exception";
    } catch (const SRTableDat::InvalidRowFieldIndexException &e) {
        EXPECT_EQ(e.index(), 9);
    }
    EXPECT_EQ(flat(*t), before);
    EXPECT_THROW(t->getFieldByKey(three, 4u, &v), SRTableDat::InvalidRowFieldIndexException);

    // Tables without a key column take no rows; empty ones have none to delete.
    SRTableDat keyless(nullptr, nullptr);
    ASSERT_EQ(keyless.checkpoint(1, 0), 0);
    sr_column_struct_t plain = column("n", ZT_INT32);
    ASSERT_EQ(keyless.addColumns(&plain, 1, 0), 0);
    char *names[] = {nn};
    zt_value_t *one[] = {&v};
    EXPECT_EQ(keyless.addRow(names, one, 1, 0, 0), SR_KEY_NOT_ESTABLISHED);
    EXPECT_EQ(keyless.getFieldByKey(three, SRString("n"), &v), SR_KEY_NOT_FOUND);
    EXPECT_EQ(keyless.deleteRows(nullptr), SR_NO_DATA);
    EXPECT_EQ(keyless.deleteRows(const_cast<char *>("n == 1")), SR_NO_DATA);
}

TEST(SRTableRows, AddedRowsTakeDefaultsAndTheCounterOfTheirChange)
{
    auto t = threeRows();
    const zt_uint64_t change = t->state().tableChangeCounter();
    zt_value_t two = i32(2), four = i32(4), bogus = u64(999), *none = nullptr;
    char *k = const_cast<char *>("k"), *s = const_cast<char *>("s"), *rcc = const_cast<char *>("RowChangeCounter");
    // s left out, n not named: both defaults; a value for the counter is ignored.
    char *names[] = {k, rcc};
    zt_value_t *values[] = {&two, &bogus};
    ASSERT_EQ(t->addRow(names, values, 2, 0, 0), 0);
    EXPECT_EQ(intAt(*t, 1, kN), 11);
    EXPECT_EQ(textAt(*t, 1, kS), "dflt");
    EXPECT_EQ(counterAt(*t, 1), change);
    // A NULL value pointer gets the default too.
    char *names2[] = {s, k};
    zt_value_t *values2[] = {none, &four};
    ASSERT_EQ(t->addRow(names2, values2, 2, 0, 0), 0);
    EXPECT_EQ(textAt(*t, 3, kS), "dflt");
    // The given counter, when asked for.
    zt_value_t six = i32(6), sixty = i32(60), text = ptr("six");
    zt_value_t *positional[] = {&six, &sixty, &text};
    ASSERT_EQ(t->addRow(positional, 1, 1ull << 40), 0);
    EXPECT_EQ(counterAt(*t, 5), 1ull << 40);
    EXPECT_EQ(keysOf(*t), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(SRTableRows, WritesSetTheRowCounterAndReadsFollowAnyNameOrder)
{
    auto t = threeRows();
    const zt_uint64_t change = t->state().tableChangeCounter();
    zt_value_t three = i32(3), v = i32(33), text = ptr("THREE");
    ASSERT_EQ(t->setFieldByKey(three, SRString("n"), &v, 0, 0), 0);
    EXPECT_EQ(intAt(*t, 1, kN), 33);
    EXPECT_EQ(counterAt(*t, 1), change);
    EXPECT_EQ(counterAt(*t, 0), change - 1); // the other rows keep theirs
    // A given 32-bit counter is zero-extended.
    ASSERT_EQ(t->setFieldByKey(three, SRString("s"), &text, 1, 0xFFFFFFFFu), 0);
    EXPECT_EQ(counterAt(*t, 1), 0xFFFFFFFFull);
    EXPECT_EQ(textAt(*t, 1, kS), "THREE");
    ASSERT_EQ(t->setFieldByIndex(2, kN, &v, 1, 77), 0);
    EXPECT_EQ(counterAt(*t, 2), 77u);

    // Names in reverse column order read the same values as in column order.
    char *forward[] = {const_cast<char *>("RowChangeCounter"), const_cast<char *>("k"), const_cast<char *>("n"),
                       const_cast<char *>("s")};
    char *backward[] = {forward[3], forward[2], forward[1], forward[0]};
    zt_value_t a[4], b[4];
    zt_value_t *outsA[] = {&a[0], &a[1], &a[2], &a[3]}, *outsB[] = {&b[0], &b[1], &b[2], &b[3]};
    ASSERT_EQ(t->getFieldsByKey(three, forward, 4, outsA), 0);
    ASSERT_EQ(t->getFieldsByKey(three, backward, 4, outsB), 0);
    for (int j = 0; j < 4; ++j) {
        std::string why;
        zt_data_type_t type = j == 0 ? ZT_UINT64 : j == 3 ? ZT_CHAR_PTR : ZT_INT32;
        EXPECT_TRUE(srtest::sameValue(type, a[j], b[3 - j], why)) << forward[j] << ": " << why;
    }
    SRTableDat::FreeField(ZT_CHAR_PTR, a[3]);
    SRTableDat::FreeField(ZT_CHAR_PTR, b[0]);

    // Several fields: the counter of the change, and the row index of the key.
    ASSERT_EQ(t->checkpoint(1, 0), 0);
    zt_value_t n = i32(-3), s = ptr("drei");
    char *names[] = {const_cast<char *>("s"), const_cast<char *>("n")};
    zt_value_t *values[] = {&s, &n};
    ASSERT_EQ(t->setFieldsByKey(three, names, 2, values), 0);
    unsigned int columns[] = {kN, kS}, row = 99;
    zt_value_t got[2];
    zt_value_t *outs[] = {&got[0], &got[1]};
    ASSERT_EQ(t->getFieldsByKey(three, columns, 2, outs, row), 0);
    EXPECT_EQ(row, 1u);
    EXPECT_EQ(got[0].val_int32, -3);
    EXPECT_STREQ(got[1].ptr_char, "drei");
    SRTableDat::FreeField(ZT_CHAR_PTR, got[1]);
    EXPECT_EQ(counterAt(*t, 1), t->state().tableChangeCounter());
}

// Keys 10, 20, ... added shuffled to tables of 7 rows (scanned) and 8 (binary search):
// every probe must find exactly the keys that exist, at their rows.
TEST(SRTableRows, SevenAndEightRowsFindTheSameKeys)
{
    std::mt19937 random(3);
    for (int rows : {7, 8}) {
        auto t = keyedTable(ZT_INT32);
        std::vector<int> keys;
        for (int i = 1; i <= rows; ++i)
            keys.push_back(i * 10);
        std::shuffle(keys.begin(), keys.end(), random);
        for (int k : keys)
            ASSERT_EQ(addInt(*t, k, k * 2, nullptr), 0);
        for (int probe = 0; probe <= rows * 10 + 10; probe += 5) {
            bool exists = probe % 10 == 0 && probe >= 10 && probe <= rows * 10;
            zt_value_t key = i32(probe), v = i32(0);
            EXPECT_EQ(t->getFieldByKey(key, SRString("n"), &v), exists ? 0 : SR_KEY_NOT_FOUND)
                << probe << " in " << rows << " rows";
            if (exists) {
                EXPECT_EQ(v.val_int32, probe * 2);
            }
            // Both searches on either table.
            for (unsigned int limit : {0u, 100u}) {
                unsigned int index = 12345;
                int rc = t->rowIndexForKey(key, index, limit);
                EXPECT_EQ(rc, exists ? 0 : 1) << probe << " limit " << limit;
                unsigned int expected = exists ? static_cast<unsigned>(probe / 10 - 1)
                                        // the binary search gives the key's place, the scan the end
                                        : limit == 0 ? static_cast<unsigned>(std::min(probe / 10, rows))
                                                     : static_cast<unsigned>(rows);
                EXPECT_EQ(index, expected) << probe << " limit " << limit;
            }
        }
    }
}

// Rows a, b, c, d at keys 1..4.
std::unique_ptr<SRTableDat> fourRows()
{
    auto t = keyedTable(ZT_INT32);
    const char *texts[] = {"a", "b", "c", "d"};
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(addInt(*t, k, k, texts[k - 1]), 0);
    return t;
}

std::string textsOf(SRTableDat &t)
{
    std::string s;
    for (unsigned int r = 0; r < t.getNumberOfRows(); ++r)
        s += textAt(t, static_cast<int>(r), kS);
    return s;
}

TEST(SRTableRows, DeletedIndicesNameTheRowsTheyNamedAtTheCall)
{
    struct Case {
        std::vector<unsigned int> indices;
        const char *left;
    } cases[] = {
        {{1, 3}, "ac"}, {{3, 1}, "ac"}, {{1, 1}, "ad"}, {{0, 0, 0, 0}, ""},
        {{3, 2, 1, 0}, ""}, {{2, 0, 1}, "d"}, {{}, "abcd"},
    };
    for (const Case &c : cases) {
        auto t = fourRows();
        SRTableDat::TableState st = t->state();
        zt_uint32_t dead = st.variableUnusedBytes();
        std::vector<unsigned int> indices = c.indices;
        ASSERT_EQ(SRTableDat::DeleteRows(t.get(), indices.data(), static_cast<unsigned>(indices.size())), 0);
        EXPECT_EQ(textsOf(*t), c.left);
        const unsigned int removed = 4 - t->getNumberOfRows();
        // One text of L 8 per deleted row becomes dead (4 + 8 bytes).
        EXPECT_EQ(st.variableUnusedBytes(), dead + removed * 12);
        EXPECT_EQ(st.newRowOffset(), t->getNumberOfRows() * 4 * 8);
        EXPECT_EQ(t->synchronize(), 0);
    }
}

TEST(SRTableRows, DeletingBySelection)
{
    srtest::TempDir dir;
    srtest::Values values;
    // Key i holds an array of i elements (element j is 10 j + i).
    auto t = std::make_unique<SRTableDat>("sel", SR_PERSISTENT, (dir / "T").c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(t->checkpoint(1, 0), 0);
    sr_column_struct_t defs[] = {column("k", ZT_INT32, SR_PRIMARY_KEY), column("arr", ZT_INT32_ARRAY)};
    ASSERT_EQ(t->addColumns(defs, 2, 1), 0);
    for (int i = 0; i < 10; ++i) {
        std::vector<zt_value_t> elements;
        for (int j = 0; j < i; ++j)
            elements.push_back(i32(10 * j + i));
        zt_value_t key = i32(i), arr = ptr(values.array(elements));
        zt_value_t *row[] = {&key, &arr};
        ASSERT_EQ(t->addRow(row, 0, 0), 0);
    }
    ASSERT_EQ(t->synchronize(), 0);

    auto keys = [&] {
        std::vector<int> k;
        for (unsigned int r = 0; r < t->getNumberOfRows(); ++r)
            k.push_back(intAt(*t, static_cast<int>(r), 1));
        return k;
    };
    struct Case {
        const char *selection;
        int code;
        std::vector<int> left;
    } cases[] = {
        // Keys 0..5 lack element 5: they stay; element 5 of key i is 50 + i.
        {"arr[5] > 57", 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"arr[5] > 0 && k < 8", 0, {0, 1, 2, 3, 4, 5, 8, 9}},
        {"k >= 3 && k <= 4", 0, {0, 1, 2, 5, 6, 7, 8, 9}},
        {"k == 100", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // A failure of any other kind deletes nothing.
        {"k / (k - k) == 1", static_cast<int>(5 | 0x80000000u), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"nosuch == 1", static_cast<int>(2 | 0x80000000u), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"k ==", static_cast<int>(4 | 0x80000000u), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(t->checkpoint(1, 0), 0);
        EXPECT_EQ(t->deleteRows(const_cast<char *>(c.selection)), c.code) << c.selection;
        EXPECT_EQ(keys(), c.left) << c.selection;
        ASSERT_EQ(t->recover(), 0);
    }
    // Committed and opened again: the rows area is cut back and the layout holds.
    ASSERT_EQ(t->checkpoint(1, 0), 0);
    ASSERT_EQ(t->deleteRows(const_cast<char *>("k % 2 == 1")), 0);
    ASSERT_EQ(t->synchronize(), 0);
    t.reset();
    t = std::make_unique<SRTableDat>((dir / "T").c_str(), nullptr, nullptr);
    EXPECT_EQ(keys(), (std::vector<int>{0, 2, 4, 6, 8}));
    EXPECT_EQ(t->state().newRowOffset(), 5u * 3 * 8);
    ASSERT_EQ(t->checkpoint(1, 0), 0);
    ASSERT_EQ(t->deleteRows(nullptr), 0);
    EXPECT_EQ(t->getNumberOfRows(), 0u);
    EXPECT_EQ(t->deleteRows(nullptr), SR_NO_DATA);
    EXPECT_EQ(t->synchronize(), 0);
}

// Under a Latin-1 locale text is stored as UTF-8; a key given in Latin-1 must be found,
// while the same characters given as UTF-8 bytes name another key. Both searches.
TEST(SRTableRows, TextKeysAreComparedInTheEnginesCodeSet)
{
    cu_iconv_t in = nullptr, out = nullptr;
    ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", 0, &in), 0);
    ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_FROM_UTF8, &out), 0);
    for (int extra : {0, 10}) {
        auto t = keyedTable(ZT_CHAR_PTR, in, out);
        std::vector<std::string> keys = {"caf\xe9", "\xfc" "ber", "na\xefve"};
        for (int i = 0; i < extra; ++i)
            keys.push_back("key" + std::to_string(i));
        for (size_t i = 0; i < keys.size(); ++i) {
            int n = static_cast<int>(i);
            ASSERT_EQ(add(*t, ptr(keys[i].c_str()), &n), 0);
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            zt_value_t v = i32(-1);
            EXPECT_EQ(t->getFieldByKey(ptr(keys[i].c_str()), SRString("n"), &v), 0) << keys[i];
            EXPECT_EQ(v.val_int32, static_cast<int>(i));
        }
        zt_value_t v = i32(-1);
        EXPECT_EQ(t->getFieldByKey(ptr("caf\xc3\xa9"), SRString("n"), &v), SR_KEY_NOT_FOUND);
        EXPECT_EQ(add(*t, ptr("caf\xe9")), SR_DUPLICATE_KEY);
        // Stored in UTF-8, read back in Latin-1.
        unsigned int row = 0;
        ASSERT_EQ(t->rowIndexForKey(ptr("caf\xc3\xa9"), row, 0), 0);
        EXPECT_EQ(textAt(*t, static_cast<int>(row), kKey), "caf\xe9");
    }
    cu_iconv_close_1(in);
    cu_iconv_close_1(out);
}

// A writer in another process adds a row and stops before its commit: this process
// does not see it, neither in the table it has open nor in one opened now; once the
// writer commits, both see it.
TEST(SRTableRows, AnotherProcessSeesACommittedRowAndNeverAnUncommittedOne)
{
    srtest::TempDir dir;
    const std::string path = dir / "T", lockPath = path + ".lock";
    {
        auto t = keyedTable(ZT_INT32, nullptr, nullptr, path);
        ASSERT_EQ(addInt(*t, 1, 10, "committed"), 0);
        ASSERT_EQ(t->synchronize(), 0);
    }
    SRRWLock lock(strdup(lockPath.c_str()));
    SRTableDat reader(path.c_str(), nullptr, nullptr);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t writer = fork();
    if (writer == 0) {
        close(report[0]);
        int status = 1;
        try {
            SRRWLock own(strdup(lockPath.c_str()));
            SRTableDat t(path.c_str(), nullptr, nullptr);
            if (own.lockWrite() == 0 && t.checkpoint(1, 0) == 0 && addInt(t, 2, 20, "written") == 0) {
                if (write(report[1], "w", 1) == 1)
                    raise(SIGSTOP); // held between the write and the commit
                status = t.synchronize() == 0 && own.unlockWrite() == 0 ? 0 : 2;
            }
        } catch (...) {
            status = 3;
        }
        _exit(status);
    }
    close(report[1]);
    char c;
    ASSERT_EQ(read(report[0], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, WUNTRACED), writer);
    ASSERT_TRUE(WIFSTOPPED(status));

    EXPECT_FALSE(srtest::flockFree(lockPath)); // the writer holds the table
    zt_value_t one = i32(1), two = i32(2), v = i32(0);
    // Past the lock that a reader would wait for: only the committed generation shows.
    ASSERT_EQ(reader.obtainCurrentMaps(), 0);
    EXPECT_EQ(reader.getNumberOfRows(), 1u);
    EXPECT_EQ(reader.getFieldByKey(two, SRString("n"), &v), SR_KEY_NOT_FOUND);
    EXPECT_EQ(reader.getFieldByKey(one, SRString("n"), &v), 0);
    reader.releaseCurrentMaps();
    {
        SRTableDat fresh(path.c_str(), nullptr, nullptr);
        EXPECT_EQ(fresh.getNumberOfRows(), 1u);
        EXPECT_EQ(fresh.getFieldByKey(two, SRString("n"), &v), SR_KEY_NOT_FOUND);
    }

    kill(writer, SIGCONT);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(report[0]);

    ASSERT_EQ(lock.lockRead(), 0);
    ASSERT_EQ(reader.obtainCurrentMaps(), 0);
    EXPECT_EQ(reader.getNumberOfRows(), 2u);
    ASSERT_EQ(reader.getFieldByKey(two, SRString("n"), &v), 0);
    EXPECT_EQ(v.val_int32, 20);
    EXPECT_EQ(textAt(reader, 1, kS), "written");
    reader.releaseCurrentMaps();
    lock.unlockRead();
}

} // namespace
