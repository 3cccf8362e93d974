// Table data: the areas of a new table, values of every type stored and read back
// equal, text converted as glibc's iconv converts it, rewrites in place and appended,
// compaction exactly at its threshold, the column operations' codes on one table, the
// flat form, failed commits, damaged files, a writer killed in the middle of a change, and
// what a writer keeping its files open learns of other writers between its commits.
// Expected bytes come from the byte layout worked out by hand, not from the engine.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include <SRTableDat.h>
#include <SRTableMaps.h>

#include "sr_files.h"
#include "sr_kill_util.h"
#include "sr_test_util.h"
#include "sr_values_util.h"

namespace {

const unsigned int kPage = SRMap::PageSize;

using srtest::column;
using srtest::dumpOf;
using srtest::i32;
using srtest::SdDef;
using srtest::u64;

// Begins a change of t and gives it the key column k (ZT_INT32) and `more` columns.
void beginKeyed(SRTableDat &t, std::vector<sr_column_struct_t> more)
{
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    more.insert(more.begin(), column("k", ZT_INT32, SR_PRIMARY_KEY));
    ASSERT_EQ(t.addColumns(more.data(), static_cast<unsigned>(more.size()), 1), 0);
}

// Appends a row: field 0 the counter, then `values` for columns 1.. (client values).
void appendRow(SRTableDat &t, const std::vector<zt_value_t> &values)
{
    std::unique_ptr<SRTableDat::RowRecord> row(t.insertRow(t.getNumberOfRows()));
    ASSERT_TRUE(row);
    row->value(0, ZT_UINT64, u64(1), t.inHandle(), 1);
    for (size_t c = 0; c < values.size(); ++c) {
        zt_data_type_t type = SRTableDat::ColumnRecord(&t, static_cast<unsigned>(c + 1) * 280).type();
        row->value(static_cast<unsigned>(c + 1), type, values[c], t.inHandle(), 1);
    }
}

SRTableDat::RowRecord rowOf(SRTableDat &t, unsigned int r)
{
    return SRTableDat::RowRecord(&t, r * t.getNumberOfColumns() * 8);
}

// The stored bytes (length word excluded) of field c of row r.
std::string storedBytes(SRTableDat &t, unsigned int r, unsigned int c)
{
    SRTableDat::FieldRecord f = rowOf(t, r).value(c);
    return std::string(f.value(), f.totalLength());
}

int thrownCode(const std::function<void()> &f) { return srtest::thrownCodeOf<SRException>(f); }

TEST(SRTableDat, ANewTableHasOnlyItsRowChangeCounterColumn)
{
    srtest::TempDir dir;
    std::unique_ptr<SRTableDat> tables[] = {
        std::make_unique<SRTableDat>(nullptr, nullptr),
        std::make_unique<SRTableDat>("named", SR_PERSISTENT, (dir / "T").c_str(), nullptr, nullptr, 9)};
    for (auto &t : tables) {
        SRTableDat::TableState st = t->state();
        EXPECT_EQ(st.stateTotalBytes(), 355u);
        EXPECT_EQ(st.totalColumns(), 1u);
        EXPECT_EQ(st.totalRows(), 0u);
        EXPECT_EQ(st.keyColumnIsEstablished(), 0);
        EXPECT_EQ(st.keyColumnIndex(), 0u);
        EXPECT_EQ(st.newColumnOffset(), 280u);
        EXPECT_FALSE(st.commitOperationIsInProgress());
        SRTableDat::ColumnRecord rcc(t.get(), 0);
        EXPECT_STREQ(rcc.name(), "RowChangeCounter");
        EXPECT_EQ(rcc.type(), ZT_UINT64);
        EXPECT_EQ(rcc.qualifier(), SR_SYSTEM);
        EXPECT_EQ(std::memcmp(rcc.defaultValue().value(), "\0\0\0\0\0\0\0\0", 8), 0);
        // The variable area holds the column's empty structure definition: L 8, then the
        // binary's length 4 and a field count of 0.
        EXPECT_EQ(st.variableTotalBytes(), 12u);
        EXPECT_EQ(std::string(t->variableMap()->locate(0), 12), std::string("\x08\0\0\0\x04\0\0\0\0\0\0\0", 12));
        EXPECT_EQ(rcc.aggregateInfoAsOffset(), 0u);
        EXPECT_EQ(rcc.aggregateInfo(), nullptr) << "only structured columns have a definition";
    }
    EXPECT_STREQ(tables[0]->getName(), "");
    EXPECT_STREQ(tables[1]->getName(), "named");
    EXPECT_EQ(tables[1]->state().tableChangeCounter(), 9u);
    std::ostringstream dump;
    tables[1]->dump(dump);
    EXPECT_NE(dump.str().find("Column(0) :\n  name          : RowChangeCounter"), std::string::npos) << dump.str();
    EXPECT_EQ(dump.str().find("Column(1)"), std::string::npos);
    EXPECT_EQ(dump.str().substr(dump.str().size() - 15), "Fields by row:\n");
}

// Every type's sample value, a second variant, and NULL pointers, stored in a persistent
// table and read back through the table itself and through a second opening.
TEST(SRTableDat, ValuesOfEveryTypeAreStoredAndReadBackEqual)
{
    srtest::TempDir dir;
    srtest::Values values;
    SdDef sd;
    std::vector<zt_data_type_t> types;
    std::vector<std::string> names;
    for (int t = ZT_INT32; t <= ZT_SD_PTR_ARRAY; ++t)
        if (t != ZT_SBS_PTR) {
            types.push_back(static_cast<zt_data_type_t>(t));
            names.push_back("c" + std::to_string(t));
        }
    SRTableDat t("all", SR_PERSISTENT, (dir / "T").c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    std::vector<sr_column_struct_t> defs{column("k", ZT_INT32, SR_PRIMARY_KEY)};
    for (size_t i = 0; i < types.size(); ++i)
        defs.push_back(column(names[i].c_str(), types[i], SR_STANDARD, values.sample(types[i], 5),
                              types[i] == ZT_SD_PTR || types[i] == ZT_SD_PTR_ARRAY ? sd.def : nullptr));
    ASSERT_EQ(t.addColumns(defs.data(), static_cast<unsigned>(defs.size()), 1), 0);
    for (int variant = 0; variant < 2; ++variant) {
        std::vector<zt_value_t> row{i32(variant)};
        for (auto type : types)
            row.push_back(values.sample(type, variant));
        appendRow(t, row);
    }
    std::vector<zt_value_t> nulls{i32(2)};
    for (size_t i = 0; i < types.size(); ++i)
        nulls.push_back(zt_value_t{});
    appendRow(t, nulls);
    ASSERT_EQ(t.synchronize(), 0);

    SRTableDat reopened((dir / "T").c_str(), nullptr, nullptr);
    for (SRTableDat *table : {&t, &reopened}) {
        for (unsigned r = 0; r < 2; ++r) {
            for (size_t i = 0; i < types.size(); ++i) {
                zt_value_t got;
                rowOf(*table, r).value(static_cast<unsigned>(i + 2)).field(got, nullptr);
                std::string why;
                EXPECT_TRUE(srtest::sameValue(types[i], got, values.sample(types[i], static_cast<int>(r)), why))
                    << SRTableDat::ColumnTypeAsString(types[i]) << " row " << r << ": " << why;
                SRTableDat::FreeField(types[i], got);
            }
        }
        // Defaults come back as client values too.
        for (size_t i = 0; i < types.size(); ++i) {
            zt_value_t *got = nullptr;
            ASSERT_EQ(table->getColumnDefaultValue(names[i].c_str(), got), 0);
            std::string why;
            EXPECT_TRUE(srtest::sameValue(types[i], *got, values.sample(types[i], 5), why))
                << "default " << SRTableDat::ColumnTypeAsString(types[i]) << ": " << why;
            SRTableDat::FreeField(types[i], got);
        }
    }
    // NULL pointers were stored as the empty values: an empty text in 8 bytes, the
    // invalid resource handle in 24.
    unsigned charColumn = ZT_CHAR_PTR, handleColumn = ZT_RSRC_HANDLE_PTR;
    EXPECT_EQ(rowOf(t, 2).value(charColumn).totalLength(), 8u);
    EXPECT_EQ(storedBytes(t, 2, charColumn), std::string(8, '\0'));
    EXPECT_EQ(rowOf(t, 2).value(handleColumn).totalLength(), 24u);
    zt_value_t h;
    rowOf(t, 2).value(handleColumn).field(h, nullptr);
    EXPECT_EQ(h.ptr_rsrc_handle->header, 0xFFFF3FFFu);
    SRTableDat::FreeField(ZT_RSRC_HANDLE_PTR, h);
    EXPECT_EQ(reopened.verifyStoredValues(), 0);
}

TEST(SRTableDat, StructuredByteStringsAreStoredButNotReadBack)
{
    srtest::Values values;
    SRTableDat t(nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(beginKeyed(t, {column("s", ZT_SBS_PTR)}));
    appendRow(t, {i32(1), values.sample(ZT_SBS_PTR)});
    EXPECT_EQ(storedBytes(t, 0, 2).substr(0, 11), std::string("\x07\0\0\0\3\0\2\1abc", 11));
    zt_value_t got;
    EXPECT_EQ(thrownCode([&] { rowOf(t, 0).value(2).field(got, nullptr); }), SR_INVALID_COLUMN);
    // Nothing was allocated for it, so freeing a caller's own block must not free it.
    zt_value_t own;
    own.ptr_sbs = values.sbs("x");
    SRTableDat::FreeField(ZT_SBS_PTR, own);
    EXPECT_EQ(own.ptr_sbs->length, 1);
    EXPECT_EQ(t.synchronize(), 0);
}

TEST(SRTableDat, AShorterRewriteStaysInPlaceAndALongerOneMoves)
{
    srtest::Values values;
    SRTableDat t(nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(beginKeyed(t, {column("s", ZT_CHAR_PTR)}));
    zt_value_t v;
    v.ptr_char = values.text("twenty characters!!!"); // 21 bytes with the NUL: L 24
    appendRow(t, {i32(1), v});
    SRTableDat::TableState st = t.state();
    unsigned offset = rowOf(t, 0).valueAsOffset(2);
    unsigned total = st.variableTotalBytes(), dead = st.variableUnusedBytes();
    EXPECT_EQ(rowOf(t, 0).value(2).totalLength(), 24u);

    v.ptr_char = values.text("short"); // L 8
    rowOf(t, 0).value(2, ZT_CHAR_PTR, v, nullptr, 0);
    EXPECT_EQ(rowOf(t, 0).valueAsOffset(2), offset);
    EXPECT_EQ(rowOf(t, 0).value(2).totalLength(), 8u) << "the new length word";
    EXPECT_EQ(st.variableTotalBytes(), total);
    EXPECT_EQ(st.variableUnusedBytes(), dead + 16);

    v.ptr_char = values.text("a good deal longer than before"); // 31 bytes: L 32
    rowOf(t, 0).value(2, ZT_CHAR_PTR, v, nullptr, 0);
    EXPECT_EQ(rowOf(t, 0).valueAsOffset(2), total);
    EXPECT_EQ(st.variableTotalBytes(), total + 36);
    EXPECT_EQ(st.variableUnusedBytes(), dead + 16 + 8 + 4);
    EXPECT_EQ(storedBytes(t, 0, 2), std::string("a good deal longer than before\0\0", 32));
}

// glibc's iconv as the reference for the stored form (UTF-8) of Latin-1 text, and for
// the text read back through the out handle.
std::string glibcIconv(const char *from, const char *to, const std::string &in)
{
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 4 + 4, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

TEST(SRTableDat, TextStoredUnderAnotherCodeSetAgreesWithGlibcIconv)
{
    cu_iconv_t in = nullptr, out = nullptr;
    ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", 0, &in), 0);
    ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_FROM_UTF8, &out), 0);
    srtest::Values values;
    {
        SRTableDat t(in, out);
        cu_iconv_close_1(in); // the table holds references of its own
        cu_iconv_close_1(out);
        ASSERT_EQ(t.checkpoint(1, 0), 0);
        sr_column_struct_t defs[] = {column("k", ZT_INT32, SR_PRIMARY_KEY), column("s", ZT_CHAR_PTR),
                                     column("l", ZT_CHAR_PTR_ARRAY)};
        ASSERT_EQ(t.addColumns(defs, 3, 1), 0);
        const std::string latin1[] = {"Gr\xfc\xdf" "e aus K\xf6ln", "\xa9\xae\xb1\xbc\xff", "plain"};
        zt_value_t s, a, e0, e1;
        s.ptr_char = values.text(latin1[0]);
        e0.ptr_char = values.text(latin1[1]);
        e1.ptr_char = values.text(latin1[2]);
        a.ptr_array = values.array({e0, e1});
        appendRow(t, {i32(1), s, a});

        std::string utf8 = glibcIconv("ISO-8859-1", "UTF-8", latin1[0]);
        std::string stored = storedBytes(t, 0, 2);
        EXPECT_EQ(stored.substr(0, utf8.size() + 1), utf8 + '\0');
        // Sized with the converter's usual multiplier, padded to 8.
        EXPECT_EQ(stored.size(), (latin1[0].size() * in->cui_nominal_multiplier + 8) & ~size_t{7});
        // Inside the array each element's text is converted as well.
        std::string arrayBytes = storedBytes(t, 0, 3);
        EXPECT_NE(arrayBytes.find(glibcIconv("ISO-8859-1", "UTF-8", latin1[1]) + '\0'), std::string::npos);

        zt_value_t back;
        rowOf(t, 0).value(2).field(back, t.outHandle());
        EXPECT_EQ(std::string(back.ptr_char), latin1[0]);
        SRTableDat::FreeField(ZT_CHAR_PTR, back);
        rowOf(t, 0).value(3).field(back, t.outHandle());
        ASSERT_EQ(back.ptr_array->element_count, 2u);
        EXPECT_EQ(std::string(back.ptr_array->elements[0].ptr_char), latin1[1]);
        SRTableDat::FreeField(ZT_CHAR_PTR_ARRAY, back);
        EXPECT_EQ(t.synchronize(), 0);
    }
}

// The dead-byte count and the used size predicted from the value lengths alone; the
// table must compact exactly when at least half of the used part is dead.
TEST(SRTableDat, CompactionRunsExactlyAtItsThreshold)
{
    srtest::Values values;
    SRTableDat t(nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(beginKeyed(t, {column("s", ZT_CHAR_PTR)}));
    for (int r = 0; r < 4; ++r) {
        zt_value_t v;
        v.ptr_char = values.text("row " + std::to_string(r)); // L 8
        appendRow(t, {i32(r), v});
    }
    SRTableDat::TableState st = t.state();
    auto storedSize = [](size_t chars) { return static_cast<unsigned>((chars + 8) & ~size_t{7}); };
    std::vector<unsigned> lengths(4, 8);
    unsigned compactions = 0;
    for (int step = 0; step < 40; ++step) {
        unsigned r = static_cast<unsigned>(step % 4);
        // Growing, shrinking and middling rewrites in turn, so dead bytes pile up.
        size_t chars = step % 3 == 0 ? 40 : (step % 3 == 1 ? 2 : 17);
        unsigned size = storedSize(chars);
        unsigned total = st.variableTotalBytes(), dead = st.variableUnusedBytes();
        if (size > lengths[r]) {
            dead += lengths[r] + 4;
            total += size + 4;
        } else {
            dead += lengths[r] - size;
        }
        bool compacts = dead != 0 && dead >= total / 2;
        zt_value_t v;
        v.ptr_char = values.text(std::string(chars, static_cast<char>('a' + step % 26)));
        rowOf(t, r).value(2, ZT_CHAR_PTR, v, nullptr, 0);
        lengths[r] = size;
        if (compacts) {
            ++compactions;
            EXPECT_EQ(st.variableUnusedBytes(), 0u) << "step " << step;
            // Only live values remain: the defaults and definitions of the pointer column
            // (8 + 4 each, two of them) and the four row values.
            unsigned live = 2 * 12;
            for (unsigned l : lengths)
                live += l + 4;
            EXPECT_EQ(st.variableTotalBytes(), live) << "step " << step;
        } else {
            EXPECT_EQ(st.variableUnusedBytes(), dead) << "step " << step;
            EXPECT_EQ(st.variableTotalBytes(), total) << "step " << step;
        }
        zt_value_t back;
        rowOf(t, r).value(2).field(back, nullptr);
        EXPECT_EQ(std::string(back.ptr_char), std::string(chars, static_cast<char>('a' + step % 26)));
        SRTableDat::FreeField(ZT_CHAR_PTR, back);
    }
    EXPECT_GT(compactions, 2u);
    for (unsigned r = 0; r < 4; ++r) // every slot addresses its own value after the moves
        EXPECT_EQ(rowOf(t, r).value(1).comparable().val_int32, static_cast<int>(r));
    EXPECT_EQ(t.synchronize(), 0);
}

TEST(SRTableDat, CompactionChecksTheHalfWithIntegerHalving)
{
    SRTableDat t(nullptr, nullptr);
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    SRTableDat::TableState st = t.state();
    // 100 used bytes; the only live value is the 12 bytes of the counter's definition,
    // which is not carried (fixed-type column).
    st.variableTotalBytes(100);
    st.variableUnusedBytes(49);
    SRTableDat::ReorganizeIfNecessary(&t);
    EXPECT_EQ(st.variableUnusedBytes(), 49u) << "49 of 100 dead is below the half";
    st.variableUnusedBytes(50);
    SRTableDat::ReorganizeIfNecessary(&t);
    EXPECT_EQ(st.variableUnusedBytes(), 0u);
    EXPECT_EQ(st.variableTotalBytes(), 0u);
    EXPECT_EQ(t.synchronize(), 0);
}

TEST(SRTableDat, ColumnOperationsSuspendCompactionUntilTheyEndWell)
{
    srtest::Values values;
    SRTableDat t(nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(beginKeyed(t, {column("s", ZT_CHAR_PTR)}));
    zt_value_t v;
    v.ptr_char = values.text(std::string(100, 'x'));
    appendRow(t, {i32(0), v});
    SRTableDat::TableState st = t.state();
    for (int outcome : {1, 0}) {
        {
            SRTableDat::TableReorganizationControl outer(&t);
            {
                SRTableDat::TableReorganizationControl inner(&t); // nested: the outer decides
                for (int i = 0; i < 20; ++i) {
                    v.ptr_char = values.text(std::string(static_cast<size_t>(100 + 8 * i), 'y'));
                    rowOf(t, 0).value(2, ZT_CHAR_PTR, v, nullptr, 0);
                }
            }
            EXPECT_GT(st.variableUnusedBytes(), st.variableTotalBytes() / 2);
            outer.result = outcome;
        }
        if (outcome != 0)
            EXPECT_NE(st.variableUnusedBytes(), 0u) << "a failed operation is not followed by compaction";
        else
            EXPECT_EQ(st.variableUnusedBytes(), 0u) << "the check runs once at the end";
    }
    EXPECT_EQ(t.synchronize(), 0);
}

TEST(SRTableDat, CommitCutsBackWhatCompactionAndColumnDeletionFreed)
{
    srtest::TempDir dir;
    srtest::Values values;
    SRTableDat t("t", SR_PERSISTENT, (dir / "T").c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    std::vector<std::string> names;
    std::vector<sr_column_struct_t> defs{column("k", ZT_INT32, SR_PRIMARY_KEY)};
    for (int c = 0; c < 30; ++c)
        names.push_back("c" + std::to_string(c));
    for (auto &n : names)
        defs.push_back(column(n.c_str(), ZT_UINT32));
    defs.push_back(column("big", ZT_CHAR_PTR));
    ASSERT_EQ(t.addColumns(defs.data(), static_cast<unsigned>(defs.size()), 1), 0);
    ASSERT_EQ(t.synchronize(), 0);
    EXPECT_EQ(srtest::validFile(dir / "T", ".columns").size(), 3 * kPage); // 32 records, 8960 bytes

    ASSERT_EQ(t.checkpoint(1, 0), 0);
    std::vector<char *> doomed;
    for (auto &n : names)
        doomed.push_back(n.data());
    ASSERT_EQ(t.deleteColumns(doomed.data(), static_cast<unsigned>(doomed.size())), 0);
    std::vector<zt_value_t> row{i32(1), zt_value_t{}};
    row[1].ptr_char = values.text(std::string(3 * kPage, 'v'));
    appendRow(t, row);
    row[1].ptr_char = values.text("small");
    rowOf(t, 0).value(2, ZT_CHAR_PTR, row[1], nullptr, 0); // the large value becomes dead
    ASSERT_EQ(t.synchronize(), 0);
    // Three columns are 840 bytes, kept with a page of slack; the variable area holds
    // about 60 live bytes.
    EXPECT_EQ(srtest::validFile(dir / "T", ".columns").size(), kPage);
    EXPECT_EQ(srtest::validFile(dir / "T", ".variable").size(), kPage);
    SRTableDat reopened((dir / "T").c_str(), nullptr, nullptr);
    EXPECT_EQ(reopened.getNumberOfColumns(), 3u);
    EXPECT_EQ(storedBytes(reopened, 0, 2).substr(0, 6), std::string("small\0", 6));
}

TEST(SRTableDat, CheckpointSetsOrAdvancesTheChangeCounter)
{
    SRTableDat t("t", SR_TRANSIENT, "", nullptr, nullptr, 10);
    ASSERT_EQ(t.checkpoint(5, 0), 0);
    EXPECT_EQ(t.state().tableChangeCounter(), 15u);
    ASSERT_EQ(t.synchronize(), 0);
    ASSERT_EQ(t.checkpoint(0, 1), 0);
    EXPECT_EQ(t.state().tableChangeCounter(), 0u);
    ASSERT_EQ(t.recover(), 0);
    EXPECT_EQ(t.state().tableChangeCounter(), 15u) << "a transient table rolls back too";
}

// The column operations' results on one table, step by step: the state each step
// leaves is the next step's starting point.
TEST(SRTableDat, ColumnOperationsGiveTheirCodes)
{
    srtest::Values values;
    SdDef sd;
    SRTableDat t(nullptr, nullptr);
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    std::string longName(256, 'n'), maxName(255, 'm');
    zt_value_t text;
    text.ptr_char = values.text("d");
    char *none[] = {nullptr};

    struct Step {
        const char *what;
        std::function<int()> run;
        int code;
        unsigned columnsAfter;
    } steps[] = {
        {"no key column and none given", [&] { sr_column_struct_t d = column("a", ZT_INT32); return t.addColumns(&d, 1, 1); }, SR_KEY_EXPECTED, 1},
        {"engine columns need no key", [&] { sr_column_struct_t d = column("sys", ZT_INT32, SR_SYSTEM); return t.addColumns(&d, 1, 0); }, 0, 2},
        {"null definitions", [&] { return t.addColumns(nullptr, 1, 1); }, SR_NULL_POINTER, 2},
        {"no definitions", [&] { sr_column_struct_t d = column("a", ZT_INT32); return t.addColumns(&d, 0, 1); }, SR_NO_COLUMN, 2},
        {"type 0", [&] { sr_column_struct_t d[] = {column("k", ZT_INT32, SR_PRIMARY_KEY), column("a", ZT_UNKNOWN)}; return t.addColumns(d, 2, 1); }, 35, 2},
        {"type 23", [&] { sr_column_struct_t d[] = {column("k", ZT_INT32, SR_PRIMARY_KEY), column("a", 23)}; return t.addColumns(d, 2, 1); }, 35, 2},
        {"two keys: the first stays", [&] { sr_column_struct_t d[] = {column("k", ZT_INT32, SR_PRIMARY_KEY), column("k2", ZT_INT32, SR_PRIMARY_KEY)}; return t.addColumns(d, 2, 1); }, SR_DUPLICATE_KEY, 3},
        {"a second key later", [&] { sr_column_struct_t d = column("k3", ZT_CHAR_PTR, SR_PRIMARY_KEY); return t.addColumns(&d, 1, 1); }, SR_DUPLICATE_KEY, 3},
        {"structured data without definition", [&] { sr_column_struct_t d = column("sd", ZT_SD_PTR); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"qualifier 0", [&] { sr_column_struct_t d = column("q", ZT_INT32, SR_UNKNOWN_QUALIFIER); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"qualifier 4", [&] { sr_column_struct_t d = column("q", ZT_INT32, 4); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"user system column", [&] { sr_column_struct_t d = column("q", ZT_INT32, SR_SYSTEM); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"user RowChangeCounter", [&] { sr_column_struct_t d = column("RowChangeCounter", ZT_UINT64); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"name starts with a digit", [&] { sr_column_struct_t d = column("1a", ZT_INT32); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"name starts with _", [&] { sr_column_struct_t d = column("_a", ZT_INT32); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"name with a blank", [&] { sr_column_struct_t d = column("a b", ZT_INT32); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"name with a hyphen", [&] { sr_column_struct_t d = column("a-b", ZT_INT32); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"empty name", [&] { sr_column_struct_t d = column("", ZT_INT32); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"name of 256", [&] { sr_column_struct_t d = column(longName.c_str(), ZT_INT32); return t.addColumns(&d, 1, 1); }, SR_INVALID_COLUMN, 3},
        {"name of 255", [&] { sr_column_struct_t d = column(maxName.c_str(), ZT_INT32); return t.addColumns(&d, 1, 1); }, 0, 4},
        {"existing name", [&] { sr_column_struct_t d = column("sys", ZT_INT32); return t.addColumns(&d, 1, 1); }, SR_DUPLICATE_COLUMN, 4},
        {"same name twice in one call", [&] { sr_column_struct_t d[] = {column("x1", ZT_INT32), column("x1", ZT_UINT32)}; return t.addColumns(d, 2, 1); }, SR_DUPLICATE_COLUMN, 5},
        {"structured data", [&] { sr_column_struct_t d = column("sd", ZT_SD_PTR, SR_STANDARD, zt_value_t{}, sd.def); return t.addColumns(&d, 1, 1); }, 0, 6},
        {"text column", [&] { sr_column_struct_t d = column("s", ZT_CHAR_PTR, SR_STANDARD, text); return t.addColumns(&d, 1, 1); }, 0, 7},
        {"default of RowChangeCounter", [&] { return t.setColumnDefaultValue("RowChangeCounter", u64(3)); }, SR_ILLEGAL_OPERATION, 7},
        {"default of the key", [&] { return t.setColumnDefaultValue("k", i32(3)); }, SR_ILLEGAL_OPERATION, 7},
        {"default of no column", [&] { return t.setColumnDefaultValue("nope", i32(3)); }, SR_NO_COLUMN, 7},
        {"default of a column", [&] { return t.setColumnDefaultValue("s", text); }, 0, 7},
        {"rename RowChangeCounter", [&] { return t.changeColumnName("RowChangeCounter", "r"); }, SR_ILLEGAL_OPERATION, 7},
        {"rename the key", [&] { return t.changeColumnName("k", "key"); }, SR_ILLEGAL_OPERATION, 7},
        {"rename onto a column", [&] { return t.changeColumnName("s", "sys"); }, SR_ILLEGAL_OPERATION, 7},
        {"rename no column", [&] { return t.changeColumnName("nope", "new"); }, SR_NO_COLUMN, 7},
        {"rename to 256 characters", [&] { return t.changeColumnName("s", longName.c_str()); }, SR_INVALID_COLUMN, 7},
        {"rename", [&] { return t.changeColumnName("s", "text"); }, 0, 7},
        {"delete no column", [&] { char *n[] = {const_cast<char *>("sd"), const_cast<char *>("nope")}; return t.deleteColumns(n, 2); }, SR_INVALID_COLUMN, 7},
        {"delete RowChangeCounter", [&] { char *n[] = {const_cast<char *>("RowChangeCounter")}; return t.deleteColumns(n, 1); }, SR_INVALID_COLUMN, 7},
        {"delete the key", [&] { char *n[] = {const_cast<char *>("k")}; return t.deleteColumns(n, 1); }, SR_INVALID_COLUMN, 7},
        {"delete a null list", [&] { return t.deleteColumns(nullptr, 1); }, SR_NULL_POINTER, 7},
        {"delete nothing", [&] { return t.deleteColumns(none, 0); }, SR_NO_COLUMN, 7},
        {"delete one named twice", [&] { char *n[] = {const_cast<char *>("sys"), const_cast<char *>("sys")}; return t.deleteColumns(n, 2); }, 0, 6},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(s.run(), s.code) << s.what;
        EXPECT_EQ(t.getNumberOfColumns(), s.columnsAfter) << s.what;
    }
    // "sys" came before the key: the key's index went down with it.
    EXPECT_EQ(t.state().keyColumnIndex(), 1u);
    EXPECT_EQ(t.columnIndexByName("k"), 1);
    EXPECT_EQ(t.columnIndexByName("text"), 5);
    zt_value_t *def = nullptr;
    ASSERT_EQ(t.getColumnDefaultValue("text", def), 0);
    EXPECT_STREQ(def->ptr_char, "d");
    SRTableDat::FreeField(ZT_CHAR_PTR, def);
    zt_data_type_t type;
    sr_qualifier_t qualifier;
    EXPECT_EQ(t.getColumnType("nope", type), 1127);
    EXPECT_EQ(type, ZT_UNKNOWN);
    EXPECT_EQ(t.getColumnQualifier("nope", qualifier), 1129);
    EXPECT_EQ(qualifier, SR_UNKNOWN_QUALIFIER);
    EXPECT_EQ(t.getColumnDefaultValue("nope", def), 1131);
    EXPECT_EQ(def, nullptr);
    EXPECT_EQ(t.getColumnType("sd", type), 0);
    EXPECT_EQ(type, ZT_SD_PTR);

    sr_table_metadata_t *meta = nullptr;
    EXPECT_EQ(t.getTableMetadata(0, nullptr), SR_NULL_POINTER);
    ASSERT_EQ(t.getTableMetadata(0, &meta), 0);
    EXPECT_EQ(meta->column_definitions, nullptr);
    EXPECT_EQ(meta->number_of_columns, 6u);
    SRTableDat::FreeTableMetadata(meta);
    ASSERT_EQ(t.getTableMetadata(1, &meta), 0);
    EXPECT_STREQ(meta->column_definitions[0].name, "RowChangeCounter");
    EXPECT_EQ(meta->column_definitions[0].sd_defn, nullptr);
    ASSERT_NE(meta->column_definitions[4].sd_defn, nullptr);
    EXPECT_EQ(meta->column_definitions[4].sd_defn->number_of_fields, 2u);
    EXPECT_STREQ(meta->column_definitions[4].sd_defn->fields[1].field, "b");
    EXPECT_EQ(meta->column_definitions[4].sd_defn->fields[1].type, ZT_CHAR_PTR);
    SRTableDat::FreeTableMetadata(meta);
    EXPECT_EQ(t.synchronize(), 0);
}

TEST(SRTableDat, WithoutAKeyOnlyColumnZeroIsProtected)
{
    SRTableDat t(nullptr, nullptr);
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    sr_column_struct_t d = column("a", ZT_INT32);
    ASSERT_EQ(t.addColumns(&d, 1, 0), 0);
    EXPECT_EQ(t.setColumnDefaultValue("a", i32(4)), 0);
    EXPECT_EQ(t.changeColumnName("a", "b"), 0);
    EXPECT_EQ(t.changeColumnName("RowChangeCounter", "x"), SR_ILLEGAL_OPERATION);
    EXPECT_EQ(t.synchronize(), 0);
}

TEST(SRTableDat, ColumnsAddedToRowsGiveEveryRowItsOwnDefault)
{
    srtest::Values values;
    SRTableDat t(nullptr, nullptr);
    ASSERT_NO_FATAL_FAILURE(beginKeyed(t, {column("n", ZT_UINT32)}));
    for (int r = 0; r < 3; ++r) {
        zt_value_t n;
        n.val_uint32 = 100u + static_cast<unsigned>(r);
        appendRow(t, {i32(r), n});
    }
    unsigned before = t.state().variableTotalBytes();
    zt_value_t def;
    def.ptr_char = values.text("default!"); // L 16
    sr_column_struct_t added = column("s", ZT_CHAR_PTR, SR_STANDARD, def);
    ASSERT_EQ(t.addColumns(&added, 1, 1), 0);
    // The default and the definition (20 + 12), then one copy per row (3 * 20).
    EXPECT_EQ(t.state().variableTotalBytes(), before + 32 + 60);
    EXPECT_EQ(t.state().newRowOffset(), 3u * 4 * 8);
    std::set<unsigned> offsets;
    for (unsigned r = 0; r < 3; ++r) {
        EXPECT_EQ(rowOf(t, r).value(1).comparable().val_int32, static_cast<int>(r));
        EXPECT_EQ(rowOf(t, r).value(2).comparable().val_uint32, 100u + r);
        EXPECT_EQ(storedBytes(t, r, 3), std::string("default!\0\0\0\0\0\0\0\0", 16));
        offsets.insert(rowOf(t, r).valueAsOffset(3));
    }
    EXPECT_EQ(offsets.size(), 3u) << "each row has a stored value of its own";

    // A column copied from another table widens the rows the same way.
    SRTableDat source(nullptr, nullptr);
    ASSERT_EQ(source.checkpoint(1, 0), 0);
    zt_value_t f;
    f.val_float64 = 0.5;
    sr_column_struct_t copied[] = {column("f", ZT_FLOAT64, SR_STANDARD, f), column("s", ZT_INT32)};
    ASSERT_EQ(source.addColumns(copied, 2, 0), 0);
    SRTableDat::ColumnRecord fColumn(&source, 280), sColumn(&source, 560);
    EXPECT_EQ(t.addColumn(&sColumn), SR_DUPLICATE_COLUMN);
    ASSERT_EQ(t.addColumn(&fColumn), 0);
    for (unsigned r = 0; r < 3; ++r) {
        EXPECT_EQ(rowOf(t, r).value(4).comparable().val_float64, 0.5);
        EXPECT_EQ(storedBytes(t, r, 3).substr(0, 8), "default!");
    }
    EXPECT_EQ(t.verifyStoredValues(), 0);
    EXPECT_EQ(t.synchronize(), 0);
    EXPECT_EQ(source.synchronize(), 0);
}

TEST(SRTableDat, RowsAndColumnsMakeRoomAsLaidDown)
{
    SRTableDat t(nullptr, nullptr);
    ASSERT_EQ(t.checkpoint(1, 0), 0);
    std::vector<std::string> names;
    for (int c = 0; c < 10; ++c)
        names.push_back("c" + std::to_string(c));
    std::vector<sr_column_struct_t> defs;
    for (auto &n : names)
        defs.push_back(column(n.c_str(), ZT_INT32));
    ASSERT_EQ(t.addColumns(defs.data(), 9, 0), 0);
    EXPECT_EQ(t.columnsMap()->totalBytes(), 2800u) << "ten records fit the first area";
    ASSERT_EQ(t.addColumns(&defs[9], 1, 0), 0);
    EXPECT_EQ(t.columnsMap()->totalBytes(), 5600u) << "the eleventh grows it by ten records";

    for (int r = 0; r < 3; ++r) {
        std::unique_ptr<SRTableDat::RowRecord> row(t.insertRow(0)); // in front of the others
        for (unsigned c = 0; c < 11; ++c)
            row->value(c, c ? ZT_INT32 : ZT_UINT64, i32(r * 100 + static_cast<int>(c)), nullptr, 1);
    }
    for (unsigned r = 0; r < 3; ++r)
        EXPECT_EQ(rowOf(t, r).value(5).comparable().val_int32, static_cast<int>((2 - r) * 100 + 5));
    std::unique_ptr<SRTableDat::RowRecord> last(t.insertRow(3));
    EXPECT_EQ(last->start(), 3u * 11 * 8);
    EXPECT_EQ(rowOf(t, 2).value(5).comparable().val_int32, 5) << "appending moves nothing";
    try {
        rowOf(t, 0).value(11);
        ADD_FAILURE() << "no exception";
    } catch (const SRTableDat::InvalidRowFieldIndexException &e) {
        EXPECT_EQ(e.index(), 11);
    }
    EXPECT_EQ(t.recover(), 0);
    EXPECT_EQ(t.getNumberOfColumns(), 1u) << "the whole change is rolled back";
}

TEST(SRTableDat, CompareFieldsOrdersEachType)
{
    srtest::Values values;
    zt_value_t a, b;
    struct Case {
        zt_data_type_t type;
        std::function<void()> set;
        int expected;
        const char *why;
    } cases[] = {
        {ZT_INT32, [&] { a.val_int32 = -1; b.val_int32 = 1; }, -1, "signed"},
        {ZT_UINT32, [&] { a.val_uint32 = 0xFFFFFFFF; b.val_uint32 = 1; }, 1, "unsigned"},
        {ZT_INT64, [&] { a.val_int64 = 5; b.val_int64 = 5; }, 0, "equal"},
        {ZT_UINT64, [&] { a.val_uint64 = 1ull << 63; b.val_uint64 = 1; }, 1, "unsigned 64"},
        {ZT_FLOAT64, [&] { a.val_float64 = std::nan(""); b.val_float64 = 1; }, 0, "unordered compare equal"},
        {ZT_FLOAT32, [&] { a.val_float32 = 1.5f; b.val_float32 = 2.5f; }, -1, "float"},
        {ZT_CHAR_PTR, [&] { a.ptr_char = values.text("abc"); b.ptr_char = values.text("abd"); }, -1, "strcmp"},
        {ZT_BINARY_PTR, [&] { a.ptr_binary = values.binary("abc"); b.ptr_binary = values.binary("abcde"); }, -2, "length difference"},
        {ZT_BINARY_PTR, [&] { a.ptr_binary = values.binary("\xff"); b.ptr_binary = values.binary("\x01"); }, 1, "bytes unsigned"},
        {ZT_BINARY_PTR, [&] { a.ptr_binary = values.binary(""); b.ptr_binary = values.binary(""); }, 0, "two empty binaries"},
        {ZT_RSRC_HANDLE_PTR, [&] { a.ptr_rsrc_handle = values.handle(1, 0, 0, 0, 2); b.ptr_rsrc_handle = values.handle(1, 0, 0, 0, 2); }, 0, "handles"},
        {ZT_SD_PTR, [&] { a = values.sample(ZT_SD_PTR); b = a; }, -1, "structured data never equal"},
        {ZT_INT32_ARRAY, [&] { a = values.sample(ZT_INT32_ARRAY); b = a; }, -1, "arrays never equal"},
    };
    for (const auto &c : cases) {
        c.set();
        EXPECT_EQ(SRTableDat::CompareFields(a, b, c.type), c.expected) << c.why;
    }
}

TEST(SRTableDat, TableNamesUpToTheirFieldAndTheFlatFormKeepsTheNul)
{
    std::string max(255, 'N'), over(256, 'O');
    SRTableDat t(max.c_str(), SR_TRANSIENT, "", nullptr, nullptr, 0);
    EXPECT_EQ(std::string(t.getName()), max);
    EXPECT_EQ(t.stateMap()->locate(355)[0], '\0');
    EXPECT_EQ(t.state().tableName(over.c_str()), 1183);
    EXPECT_EQ(std::string(t.getName()), max) << "a refused name leaves the old one";
    EXPECT_EQ(t.setName(over.c_str()), 0);
    std::vector<char> flat(SRTableDat::Sizeof(&t));
    SRTableDat::Flatten(&t, flat.data());
    zt_uint32_t s;
    std::memcpy(&s, flat.data(), 4);
    ASSERT_GE(s, 356u);
    EXPECT_EQ(flat[16 + 355], '\0') << "the terminator of a 255-character name";

    SRTableDat tooLong(over.c_str(), SR_TRANSIENT, "", nullptr, nullptr, 0);
    EXPECT_STREQ(tooLong.getName(), "") << "a name that does not fit is not stored";
    SRTableDat::Unflatten(&tooLong, flat.data(), nullptr);
    EXPECT_EQ(std::string(tooLong.getName()), max);
}

TEST(SRTableDat, FlattenThenUnflattenUnderANewNameGivesIdenticalAreas)
{
    srtest::TempDir dir;
    srtest::Values values;
    SdDef sd;
    SRTableDat source("source", SR_PERSISTENT, (dir / "S").c_str(), nullptr, nullptr, 41);
    ASSERT_EQ(source.checkpoint(1, 0), 0);
    sr_column_struct_t defs[] = {column("k", ZT_CHAR_PTR, SR_PRIMARY_KEY), column("sd", ZT_SD_PTR, SR_STANDARD,
                                                                               values.sample(ZT_SD_PTR), sd.def),
                                 column("a", ZT_INT64_ARRAY)};
    ASSERT_EQ(source.addColumns(defs, 3, 1), 0);
    for (int r = 0; r < 5; ++r)
        appendRow(source, {values.sample(ZT_CHAR_PTR, r), values.sample(ZT_SD_PTR, r), values.sample(ZT_INT64_ARRAY, r)});
    rowOf(source, 1).value(1, ZT_CHAR_PTR, values.sample(ZT_CHAR_PTR, 1000), nullptr, 0); // leaves dead bytes
    ASSERT_EQ(source.synchronize(), 0);

    std::vector<char> flat(SRTableDat::Sizeof(&source));
    char *end = SRTableDat::Flatten(&source, flat.data());
    EXPECT_EQ(end, flat.data() + flat.size());
    SRTableDat target("target", SR_PERSISTENT, (dir / "T").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(SRTableDat::Unflatten(&target, flat.data(), "copy"), flat.data() + flat.size());

    SRTableDat reread((dir / "T").c_str(), nullptr, nullptr);
    EXPECT_STREQ(reread.getName(), "copy");
    SRTableDat::TableState a = source.state(), b = reread.state();
    EXPECT_EQ(b.tableChangeCounter(), a.tableChangeCounter());
    EXPECT_EQ(b.variableUnusedBytes(), a.variableUnusedBytes());
    const std::pair<SRMap *, SRMap *> areas[] = {{source.stateMap(), reread.stateMap()},
                                                 {source.columnsMap(), reread.columnsMap()},
                                                 {source.rowsMap(), reread.rowsMap()},
                                                 {source.variableMap(), reread.variableMap()}};
    const unsigned used[] = {356, a.totalColumns() * 280, a.totalColumns() * a.totalRows() * 8, a.variableTotalBytes()};
    for (int i = 0; i < 4; ++i) {
        std::string x(areas[i].first->locate(0), used[i]), y(areas[i].second->locate(0), used[i]);
        if (i == 0) { // all but the name
            x.erase(100);
            y.erase(100);
        }
        EXPECT_EQ(x, y) << "area " << i;
    }
    zt_value_t got;
    rowOf(reread, 3).value(2).field(got, nullptr);
    std::string why;
    EXPECT_TRUE(srtest::sameValue(ZT_SD_PTR, got, values.sample(ZT_SD_PTR, 3), why)) << why;
    SRTableDat::FreeField(ZT_SD_PTR, got);
}

TEST(SRTableDat, AFailedCommitIsReportedAndTheTableShowsTheStateBeforeIt)
{
    srtest::TempDir dir;
    SRTableDat t("t", SR_PERSISTENT, (dir / "T").c_str(), nullptr, nullptr, 0);
    ASSERT_NO_FATAL_FAILURE(beginKeyed(t, {column("gone", ZT_INT32)}));
    ASSERT_EQ(t.synchronize(), 0);

    ASSERT_EQ(t.checkpoint(1, 0), 0);
    char *gone[] = {const_cast<char *>("gone")};
    ASSERT_EQ(t.deleteColumns(gone, 1), 0); // the commit will cut the columns area back
    // The written generation's files cannot be made durable.
    const std::string key = srtest::readFile(dir / "T.key");
    struct RefuseSyncs : sr_files::Observer {
        int wrote(int, const void *, size_t, off_t) override { return 0; }
        int synced(int) override { return EIO; }
        int truncated(int, off_t) override { return 0; }
    } refuse;
    sr_files::observer = &refuse;
    EXPECT_NE(t.synchronize(), 0);
    sr_files::observer = nullptr;
    EXPECT_EQ(t.getNumberOfColumns(), 3u) << "this process shows the state before the change";
    EXPECT_EQ(srtest::readFile(dir / "T.key"), key) << "the key still names the state before";
    SRTableDat other((dir / "T").c_str(), nullptr, nullptr);
    EXPECT_EQ(other.getNumberOfColumns(), 3u);
    EXPECT_EQ(other.columnIndexByName("gone"), 2);
}

TEST(SRTableDat, DamagedFilesAreRefusedWhenOpened)
{
    srtest::TempDir dir;
    {
        srtest::Values values;
        SRTableDat t("t", SR_PERSISTENT, (dir / "T").c_str(), nullptr, nullptr, 0);
        ASSERT_EQ(t.checkpoint(1, 0), 0);
        sr_column_struct_t defs[] = {column("k", ZT_CHAR_PTR, SR_PRIMARY_KEY)};
        ASSERT_EQ(t.addColumns(defs, 1, 1), 0);
        appendRow(t, {values.sample(ZT_CHAR_PTR)});
        ASSERT_EQ(t.synchronize(), 0);
    }
    std::string pristine[2] = {srtest::readFile(dir / "T.state.0"), srtest::readFile(dir / "T.variable.0")};
    auto patch = [&](const char *file, size_t at, const std::string &bytes) {
        std::string content = pristine[std::string(file) == "T.state.0" ? 0 : 1];
        content.replace(at, bytes.size(), bytes);
        srtest::writeFile(dir / file, content);
    };
    auto restore = [&] {
        srtest::writeFile(dir / "T.state.0", pristine[0]);
        srtest::writeFile(dir / "T.variable.0", pristine[1]);
    };
    struct Case {
        const char *file;
        size_t at;
        std::string bytes;
        const char *why;
    } cases[] = {
        {"T.state.0", 8, std::string("\xff\xff\0\0", 4), "more columns than the area holds"},
        {"T.state.0", 8, std::string("\0\0\0\0", 4), "no columns at all"},
        {"T.state.0", 12, std::string("\x05\0\0\0", 4), "rows the rows area lacks"},
        {"T.state.0", 24, std::string("\xff\xff\xff\x7f", 4), "a variable area past its file"},
        {"T.state.0", 28, std::string("\xff\0\0\0", 4), "more dead bytes than used"},
        {"T.state.0", 40, std::string("\0", 1), "a key column the state denies"},
        {"T.state.0", 100, std::string(256, 'x'), "a name without its NUL"},
        {"T.state.0", 0, std::string("\x10\0\0\0", 4), "a state size below the record"},
        {"T.variable.0", 12, std::string("\xf0\xff\0\0", 4), "a stored value longer than the area"},
    };
    for (const auto &c : cases) {
        patch(c.file, c.at, c.bytes);
        EXPECT_EQ(thrownCode([&] { SRTableDat t((dir / "T").c_str(), nullptr, nullptr); }), -1) << c.why;
        restore();
    }
    // The row's text copied to the end of the used area and its slot pointed there: on a
    // 4-byte boundary that is a sound table, off it a damaged one. Layout by hand: the
    // counter's definition [0, 12), k's default [12, 24), k's definition [24, 36), the
    // row's text [36, 48).
    const std::string rows = srtest::readFile(dir / "T.rows.0");
    for (unsigned int at : {52u, 50u}) {
        std::string variable = pristine[1], state = pristine[0], slots = rows;
        variable.replace(at, 12, pristine[1].substr(36, 12));
        zt_uint32_t used = 64;
        state.replace(24, 4, std::string(reinterpret_cast<char *>(&used), 4));
        slots.replace(8, 4, std::string(reinterpret_cast<char *>(&at), 4));
        srtest::writeFile(dir / "T.variable.0", variable);
        srtest::writeFile(dir / "T.state.0", state);
        srtest::writeFile(dir / "T.rows.0", slots);
        int code = thrownCode([&] { SRTableDat t((dir / "T").c_str(), nullptr, nullptr); });
        EXPECT_EQ(code, at % 4 ? -1 : -12345) << "a stored value at " << at;
    }
    restore();
    srtest::writeFile(dir / "T.rows.0", rows);
    SRTableDat fine((dir / "T").c_str(), nullptr, nullptr);
    EXPECT_EQ(fine.getNumberOfRows(), 1u);
}

TEST(SRTableDat, MarkDeletedRemovesOnlyPersistentFiles)
{
    srtest::TempDir dir;
    {
        SRTableDat t("t", SR_PERSISTENT, (dir / "T").c_str(), nullptr, nullptr, 0);
        t.markDeleted();
        EXPECT_TRUE(std::filesystem::exists(dir / "T.key")) << "the files go with the object";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    SRTableDat transient(nullptr, nullptr);
    transient.markDeleted();
    EXPECT_EQ(transient.getNumberOfColumns(), 1u);
}

// The change the killed writer makes: a new column and enough rows to grow every area.
int growTable(const std::string &path)
{
    srtest::Values values;
    SRTableDat t(path.c_str(), nullptr, nullptr);
    if (t.checkpoint(1, 0) != 0)
        return 4;
    sr_column_struct_t d = column("added", ZT_BINARY_PTR);
    t.addColumns(&d, 1, 1);
    for (int r = 5; r < 400; ++r)
        appendRow(t, {i32(r), values.sample(ZT_CHAR_PTR, r), values.sample(ZT_BINARY_PTR, r)});
    srtest::stopHere(0);
    return t.synchronize() == 0 ? 0 : 5;
}

// A writer in a child process is stopped in the middle of a change (before its commit,
// or at a point inside it) and killed; the table is found as it was. A change that runs
// to its end is seen by this process.
TEST(SRTableDat, AWriterKilledInAChangeLeavesTheOldTableAndAFinishedChangeIsSeen)
{
    srtest::TempDir dir;
    std::string path = dir / "T";
    srtest::Values values;
    {
        SRTableDat t("t", SR_PERSISTENT, path.c_str(), nullptr, nullptr, 0);
        ASSERT_EQ(t.checkpoint(1, 0), 0);
        sr_column_struct_t defs[] = {column("k", ZT_INT32, SR_PRIMARY_KEY), column("s", ZT_CHAR_PTR)};
        ASSERT_EQ(t.addColumns(defs, 2, 1), 0);
        for (int r = 0; r < 5; ++r)
            appendRow(t, {i32(r), values.sample(ZT_CHAR_PTR, r)});
        ASSERT_EQ(t.synchronize(), 0);
    }
    std::string before;
    {
        SRTableDat t(path.c_str(), nullptr, nullptr);
        before = dumpOf(t);
    }
    for (int point : {int{sr_internal::kWriteBegun}, 0, int{sr_internal::kDataWritten}, int{sr_internal::kChangeDurable}}) {
        ASSERT_EQ(srtest::runWriter(point, [&] { return growTable(path); }), 0) << "point " << point;
        SRTableDat t(path.c_str(), nullptr, nullptr);
        EXPECT_EQ(dumpOf(t), before) << "killed at point " << point;
    }
    ASSERT_EQ(srtest::runWriter(-1, [&] { return growTable(path); }), 0);
    SRTableDat t(path.c_str(), nullptr, nullptr);
    EXPECT_EQ(t.getNumberOfRows(), 400u);
    EXPECT_EQ(t.getNumberOfColumns(), 4u);
    EXPECT_EQ(storedBytes(t, 399, 2).substr(0, 8), std::string("text 399"));
}

// Rows k = from.. of a table (k key, n, s text): n = 3k, texts of varied lengths.
void putKeyedRows(SRTableDat &t, int from, int count)
{
    for (int k = from; k < from + count; ++k) {
        std::string s = "text of row " + std::to_string(k) + std::string(k % 7, '+');
        zt_value_t key = i32(k), n = i32(k * 3), text = srtest::ptr(s.c_str());
        char *names[] = {const_cast<char *>("k"), const_cast<char *>("n"), const_cast<char *>("s")};
        zt_value_t *values[] = {&key, &n, &text};
        ASSERT_EQ(t.addRow(names, values, 3, 0, 0), 0);
    }
}

// n = -k for every third row of the upper half.
void negateUpperHalf(SRTableDat &t, int rows)
{
    for (int k = rows - 1; k >= rows / 2; k -= 3) {
        zt_value_t v = i32(-k);
        ASSERT_EQ(t.setFieldByKey(i32(k), SRString("n"), &v, 0, 0), 0);
    }
}

// A source table with `rows` rows (and a selection deleted from it, or none).
void makeSource(SRTableDat &source, int rows, const char *deleted)
{
    ASSERT_EQ(source.checkpoint(1, 0), 0);
    sr_column_struct_t defs[] = {column("k", ZT_INT32, SR_PRIMARY_KEY), column("n", ZT_INT32),
                                 column("s", ZT_CHAR_PTR)};
    ASSERT_EQ(source.addColumns(defs, 3, 1), 0);
    ASSERT_EQ(source.synchronize(), 0);
    ASSERT_EQ(source.checkpoint(1, 0), 0);
    putKeyedRows(source, 0, rows);
    ASSERT_EQ(source.synchronize(), 0);
    if (deleted) {
        ASSERT_EQ(source.checkpoint(1, 0), 0);
        ASSERT_EQ(source.deleteRows(const_cast<char *>(deleted)), 0);
        ASSERT_EQ(source.synchronize(), 0);
    }
}

// A copy taken straight from the source's areas (as a copy inside a commit makes it) is
// the very file set the flat form makes: every file of both generations and the key,
// after the copy's commit and after a change of the copy (the commit that writes the
// other generation), also after a copy cancelled first, for tables of one page and of
// many, with dead variable bytes.
TEST(SRTableDat, ACopyFromTheAreasIsTheFileSetTheFlatFormMakes)
{
    srtest::TempDir dir(true);
    auto change = [](SRTableDat &t, int rows) {
        ASSERT_EQ(t.checkpoint(1, 0), 0);
        negateUpperHalf(t, rows);
        ASSERT_EQ(t.synchronize(), 0);
    };
    struct Case {
        const char *what;
        int rows;
        const char *deleted; // a selection deleted from the source, or none
    } cases[] = {{"three rows", 3, nullptr}, {"2000 rows", 2000, nullptr}, {"rows deleted", 900, "k < 400"}};
    const char *const files[] = {".key",       ".lock",      ".state.0",    ".state.1",    ".columns.0",
                                 ".columns.1", ".rows.0",    ".rows.1",     ".variable.0", ".variable.1"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = dir / c.what;
        SRTableDat source("s", SR_PERSISTENT, (at + "S").c_str(), nullptr, nullptr, 0);
        makeSource(source, c.rows, c.deleted);
        std::string flat(SRTableDat::Sizeof(&source), '\0');
        SRTableDat::Flatten(&source, flat.data());

        SRTableMaps::DeferredCreation deferred;
        SRTableDat byFlat("c", SR_PERSISTENT, (at + "A").c_str(), nullptr, nullptr, 0);
        SRTableDat direct("c", SR_PERSISTENT, (at + "B").c_str(), nullptr, nullptr, 0);
        // A copy cancelled first (its pages already in the file of the generation the key
        // does not name) leaves nothing of itself in what the next commits make.
        ASSERT_EQ(byFlat.checkpoint(1, 0), 0);
        SRTableDat::Replace(&byFlat, flat.data(), "c");
        ASSERT_EQ(byFlat.recover(), 0);
        ASSERT_EQ(direct.checkpoint(1, 0), 0);
        SRTableDat::ReplaceWith(&direct, &source, "c");
        ASSERT_EQ(direct.recover(), 0);
        EXPECT_EQ(direct.getNumberOfRows(), 0u) << "the cancelled copy shows";
        SRTableDat::Unflatten(&byFlat, flat.data(), "c");
        ASSERT_EQ(direct.checkpoint(1, 0), 0);
        SRTableDat::ReplaceWith(&direct, &source, "c");
        ASSERT_EQ(direct.synchronize(), 0);
        for (int step = 0; step < 3; ++step) {
            for (const char *f : files)
                EXPECT_EQ(srtest::readFile(at + "A" + f), srtest::readFile(at + "B" + f)) << f << " step " << step;
            change(byFlat, c.rows);
            change(direct, c.rows);
        }
    }
}

// A copy whose held change is written in place (a temporary that nothing durable depends
// on) is, in the generation its key names, the very file set the usual commit into the
// other generation makes. After one more commit the usual way, by the same object or by
// one opened anew (as after the copy is installed), both generations are the usual set's
// with their names swapped: that commit brought the other generation level knowing
// nothing of it. A change cancelled first leaves nothing of itself. For tables of one
// page and of many, a change that grows every area, and one that compacts.
TEST(SRTableDat, AChangeWrittenInPlaceMakesTheFileSetOfTheUsualCommit)
{
    srtest::TempDir dir(true);
    struct Case {
        const char *what;
        int rows;
        const char *deleted; // deleted in the held change (compacting), or none
        bool sameWriter;     // the next commits by the copy's own objects
    } cases[] = {{"three rows", 3, nullptr, false},
                 {"2000 rows", 2000, nullptr, false},
                 {"2000 rows, same writer", 2000, nullptr, true},
                 {"compacted", 900, "k < 700", false},
                 {"compacted, same writer", 900, "k < 700", true}};
    const char *const areas[] = {".state.", ".columns.", ".rows.", ".variable."};
    auto key = [](const std::string &base) { return srtest::readFile(base + ".key").substr(0, 1) == "\1" ? 1 : 0; };
    // Each area's file of generation g of the set at base, the key named generation first.
    auto generation = [&](const std::string &base, bool named) {
        std::string files;
        const int g = named ? key(base) : 1 - key(base);
        for (const char *a : areas)
            files += srtest::readFile(base + a + std::to_string(g)) + "|";
        return files;
    };
    auto heldChange = [](SRTableDat &t, const Case &c, bool commit) {
        ASSERT_EQ(t.checkpoint(1, 0), 0);
        negateUpperHalf(t, c.rows);
        putKeyedRows(t, c.rows, 300);
        if (c.deleted) {
            ASSERT_EQ(t.deleteRows(const_cast<char *>(c.deleted)), 0);
        }
        ASSERT_EQ(commit ? t.synchronize() : t.recover(), 0);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = dir / c.what;
        const std::string usualBase = at + "U", placedBase = at + "P";
        SRTableDat source("s", SR_PERSISTENT, (at + "S").c_str(), nullptr, nullptr, 0);
        makeSource(source, c.rows, nullptr);
        std::unique_ptr<SRTableDat> usual, placed;
        {
            SRTableMaps::DeferredCreation deferred;
            usual = std::make_unique<SRTableDat>("c", SR_PERSISTENT, usualBase.c_str(), nullptr, nullptr, 0);
            placed = std::make_unique<SRTableDat>("c", SR_PERSISTENT, placedBase.c_str(), nullptr, nullptr, 0);
        }
        for (SRTableDat *t : {usual.get(), placed.get()}) {
            ASSERT_EQ(t->checkpoint(1, 0), 0);
            SRTableDat::ReplaceWith(t, &source, "c");
            ASSERT_EQ(t->synchronize(), 0);
        }
        ASSERT_TRUE(placed->tableMaps()->writeInPlace());
        const std::string copied = generation(placedBase, true), copiedDump = dumpOf(*placed);
        heldChange(*placed, c, false);
        EXPECT_EQ(dumpOf(*placed), copiedDump) << "the cancelled change shows";
        EXPECT_EQ(generation(placedBase, true), copied) << "the cancelled change is in the files";
        for (SRTableDat *t : {usual.get(), placed.get()}) {
            heldChange(*t, c, true);
            ASSERT_EQ(t->tableMaps()->syncDeferred(), 0);
            t->tableMaps()->deferSyncs(false);
        }
        EXPECT_EQ(generation(placedBase, true), generation(usualBase, true));
        EXPECT_EQ(srtest::readFile(placedBase + ".lock"), srtest::readFile(usualBase + ".lock"));
        EXPECT_FALSE(placed->tableMaps()->writeInPlace()) << "a durable set is written in place";
        if (!c.sameWriter) {
            usual = std::make_unique<SRTableDat>(usualBase.c_str(), nullptr, nullptr);
            placed = std::make_unique<SRTableDat>(placedBase.c_str(), nullptr, nullptr);
        }
        for (int step = 0; step < 2; ++step) {
            for (SRTableDat *t : {usual.get(), placed.get()}) {
                ASSERT_EQ(t->checkpoint(1, 0), 0);
                for (int k = c.rows + step; k < c.rows + 300; k += 5) {
                    zt_value_t v = i32(1000 * step + k);
                    ASSERT_EQ(t->setFieldByKey(i32(k), SRString("n"), &v, 0, 0), 0);
                }
                ASSERT_EQ(t->synchronize(), 0);
            }
            for (bool named : {true, false})
                EXPECT_EQ(generation(placedBase, named), generation(usualBase, named))
                    << (named ? "the named" : "the other") << " generation, step " << step;
            EXPECT_EQ(dumpOf(*placed), dumpOf(*usual));
        }
        SRTableDat reopened(placedBase.c_str(), nullptr, nullptr);
        EXPECT_EQ(dumpOf(reopened), dumpOf(*usual));
    }
}


// A commit written in place that fails while writing (its first file written, the next
// refused) leaves the copy torn: its object then refuses reads, changes and the sync
// that would make it durable, with 603. The usual commit failing the same way leaves the
// state before it, to be synced.
TEST(SRTableDat, ACommitInPlaceThatFailsWhileWritingLeavesTheSetRefused)
{
    srtest::TempDir dir(true);
    SRTableDat source("s", SR_PERSISTENT, (dir / "S").c_str(), nullptr, nullptr, 0);
    makeSource(source, 2000, nullptr);
    struct RefuseTheSecondWrite : sr_files::Observer {
        int writes = 0;
        int wrote(int, const void *, size_t, off_t) override { return ++writes > 1 ? EIO : 0; }
        int synced(int) override { return 0; }
        int truncated(int, off_t) override { return 0; }
    };
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "the usual way");
        std::unique_ptr<SRTableDat> copy;
        {
            SRTableMaps::DeferredCreation deferred;
            copy = std::make_unique<SRTableDat>("c", SR_PERSISTENT, (dir / (inPlace ? "P" : "U")).c_str(), nullptr,
                                                nullptr, 0);
        }
        ASSERT_EQ(copy->checkpoint(1, 0), 0);
        SRTableDat::ReplaceWith(copy.get(), &source, "c");
        ASSERT_EQ(copy->synchronize(), 0);
        if (inPlace) {
            ASSERT_TRUE(copy->tableMaps()->writeInPlace());
        }
        const std::string before = dumpOf(*copy);
        ASSERT_EQ(copy->checkpoint(1, 0), 0);
        negateUpperHalf(*copy, 2000);
        RefuseTheSecondWrite refuse;
        sr_files::observer = &refuse;
        EXPECT_EQ(copy->synchronize(), SR_FILE_WRITE_ERROR);
        sr_files::observer = nullptr;
        ASSERT_GT(refuse.writes, 1) << "the commit wrote one file at most";
        if (inPlace) {
            EXPECT_EQ(copy->tableMaps()->pinRead(), SR_FILE_WRITE_ERROR);
            EXPECT_EQ(copy->checkpoint(1, 0), SR_FILE_WRITE_ERROR);
            EXPECT_EQ(copy->tableMaps()->syncDeferred(), SR_FILE_WRITE_ERROR);
        } else {
            EXPECT_EQ(dumpOf(*copy), before);
            EXPECT_EQ(copy->tableMaps()->syncDeferred(), 0);
        }
    }
}

} // namespace

namespace {

// Sets field v (column 2) of row r in one commit of t.
int setV(SRTableDat &t, unsigned int r, int v)
{
    if (int rc = t.checkpoint(1, 0))
        return rc;
    if (int rc = rowOf(t, r).value(2, ZT_INT32, i32(v), t.inHandle(), 0)) {
        t.recover();
        return rc;
    }
    return t.synchronize();
}

int vOf(SRTableDat &t, unsigned int r)
{
    int v;
    std::memcpy(&v, rowOf(t, r).value(2).value(), 4);
    return v;
}

} // namespace

// A table's writer that keeps its files open learns what other writers did to them
// between its commits from the state's first page (the change counter): another
// process killed with a far row's page written and synced but the key not turned, and
// another writer's two commits, after which the key names the generation it named.
TEST(SRTableDat, ALongLivedWriterSeesWhatOtherWritersDidBetweenItsCommits)
{
    const unsigned int kRows = 2000, kFar = kRows - 1; // rows 0 and kFar lie pages apart
    struct Case {
        const char *what;
        std::function<void(const std::string &path)> meanwhile;
        int far; // row kFar's v after the writer's next commit
    } cases[] = {
        {"a writer killed before its key turned",
         [](const std::string &path) {
             ASSERT_EQ(srtest::runWriter(sr_internal::kChangeDurable,
                                         [&] {
                                             SRTableDat other(path.c_str(), nullptr, nullptr);
                                             return setV(other, kFar, -1) == 0 ? 0 : 4;
                                         }),
                       0);
         },
         int{kFar}},
        {"another writer's two commits",
         [](const std::string &path) {
             SRTableDat other(path.c_str(), nullptr, nullptr);
             ASSERT_EQ(setV(other, kFar, -2), 0);
             ASSERT_EQ(setV(other, kFar, -3), 0);
         },
         -3},
    };
    for (const auto &c : cases) {
        srtest::TempDir dir;
        std::string path = dir / "T";
        {
            SRTableDat t("t", SR_PERSISTENT, path.c_str(), nullptr, nullptr, 0);
            beginKeyed(t, {column("v", ZT_INT32)});
            for (unsigned int r = 0; r < kRows; ++r)
                appendRow(t, {i32(static_cast<int>(r)), i32(static_cast<int>(r))});
            ASSERT_EQ(t.synchronize(), 0);
        }
        SRTableDat writer(path.c_str(), nullptr, nullptr);
        // Two commits, so that the writer knows which pages each generation lacks.
        ASSERT_EQ(setV(writer, 0, 1), 0);
        ASSERT_EQ(setV(writer, 0, 2), 0);
        c.meanwhile(path);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(setV(writer, 0, 3), 0) << c.what;

        SRTableDat reader(path.c_str(), nullptr, nullptr);
        EXPECT_EQ(vOf(reader, 0), 3) << c.what;
        EXPECT_EQ(vOf(reader, kFar), c.far) << c.what;
    }
}
