// Change monitors of a table over a real registry directory: what a write reports for
// the rows that enter or leave a selection, what it reads (a table class that counts
// its reads), structured-data fields, selections that do not compile, misuse, the
// removal of the last monitor, and the changes reported for rows changed by other means.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <RMTables.h>
#include <RMTree.h>

#include "rmf_test_tables.h"

using namespace kestiv_rmf;
using rmftest::thrown;

namespace {

// The table object the monitors live in, counting the row reads the writes make.
struct CountingTable final : RMBaseTable {
    sr_opaque_handle_t handle;
    int reads = 0;
    CountingTable(RMTree *tree, const char *name, sr_opaque_handle_t h)
        : RMBaseTable(tree, name, 3, RM_TABLE_LOCAL, h), handle(h)
    {
    }
    ~CountingTable() { sr_close_table(handle); }
    void getFieldsByKey(zt_value_t key, zt_data_type_t keyType, char **names, zt_value_t **values,
                        unsigned int n) override
    {
        ++reads;
        RMBaseTable::getFieldsByKey(key, keyType, names, values, n);
    }
    void getFieldsByIndex(int index, char **names, zt_value_t **values, unsigned int n) override
    {
        ++reads;
        RMBaseTable::getFieldsByIndex(index, names, values, n);
    }
};

struct Change {
    std::string key;
    zt_uint64_t id;
    rm_match_set_change_type_t type;
    bool operator==(const Change &o) const
    {
        return key == o.key && id == o.id && type == o.type;
    }
};
std::ostream &operator<<(std::ostream &os, const Change &c)
{
    return os << "{" << c.key << ", " << c.id << ", " << c.type << "}";
}
using Changes = std::vector<Change>;

void collect(void *token, zt_value_t *key, rm_match_set_change_t *changes, unsigned int count)
{
    auto *out = static_cast<Changes *>(token);
    for (unsigned int i = 0; i < count; ++i)
        out->push_back({key->ptr_char ? key->ptr_char : "", changes[i].rm_match_set_id,
                        changes[i].rm_change_type});
}

constexpr auto REMOVE = RM_MATCH_SET_CHANGE_REMOVE;
constexpr auto ATTR = RM_MATCH_SET_CHANGE_ADD_ATTR_CHG;
constexpr auto NEW = RM_MATCH_SET_CHANGE_ADD_NEW_RSRC;
constexpr rm_match_set_monitor_opts_t BOTH = RM_MATCH_SET_REMOVE | RM_MATCH_SET_ADD;

// Info's fields.
struct SdDef {
    zt_uint32_t number_of_fields = 2;
    sr_typed_field_struct_t fields[2] = {{ZT_INT32, const_cast<char *>("Speed")},
                                         {ZT_CHAR_PTR, const_cast<char *>("Label")}};
};

struct ChangeMon : ::testing::Test {
    rmftest::TempDir dir;
    std::string path = dir.path + "/local_tree";
    RMTree tree{path.c_str()};
    SdDef sd;
    CountingTable *t = nullptr;
    Changes seen;

    // The tree stays mounted while a test runs, as local tables want it.
    void SetUp() override
    {
        tree.mountTree();
        RMColumn cols[] = {
            {const_cast<char *>("Name"), ZT_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
            {const_cast<char *>("Size"), ZT_INT32, SR_STANDARD, nullptr, 0, nullptr},
            {const_cast<char *>("Note"), ZT_CHAR_PTR, SR_STANDARD, nullptr, 0, nullptr},
            {const_cast<char *>("Info"), ZT_SD_PTR, SR_STANDARD, nullptr, 0,
             reinterpret_cast<sr_sd_def_struct_t *>(&sd)}};
        t = open("/T/W/Res", cols, 4);
    }
    void TearDown() override
    {
        delete t;
        tree.unmountTree();
    }

    CountingTable *open(const char *name, RMColumn *cols, unsigned int n)
    {
        tree.closeTable(tree.createLocalTable(name, cols, n));
        sr_opaque_handle_t h = 0;
        std::string full = std::string("/Server") + name;
        EXPECT_EQ(sr_open_table(tree.getRegistryTree(), full.c_str(), 3, &h), 0);
        auto *c = new CountingTable(&tree, name, h);
        c->setChangeCallback(collect, &seen);
        return c;
    }
    static zt_value_t str(const char *s)
    {
        zt_value_t v{};
        v.ptr_char = const_cast<char *>(s);
        return v;
    }
    void add(const char *name, int size, const char *note = "")
    {
        zt_value_t n = str(name), s{}, o = str(note);
        s.val_int32 = size;
        t->addRowV(3, "Name", &n, static_cast<int>(ZT_CHAR_PTR), "Size", &s,
                   static_cast<int>(ZT_INT32), "Note", &o, static_cast<int>(ZT_CHAR_PTR));
    }
    void setSize(const char *name, int size)
    {
        zt_value_t s{};
        s.val_int32 = size;
        t->setFieldByKey(str(name), ZT_CHAR_PTR, "Size", &s, ZT_INT32);
    }
    void setNote(const char *name, const char *note)
    {
        zt_value_t o = str(note);
        t->setFieldByKey(str(name), ZT_CHAR_PTR, "Note", &o, ZT_CHAR_PTR);
    }
    void setSpeed(const char *name, int speed)
    {
        auto *v = static_cast<zt_structured_data_t *>(
            calloc(1, sizeof(zt_structured_data_t) + sizeof(zt_structured_data_element_t)));
        v->element_count = 2;
        v->elements[0].data_type = ZT_INT32;
        v->elements[0].value.val_int32 = speed;
        v->elements[1].data_type = ZT_CHAR_PTR;
        v->elements[1].value.ptr_char = const_cast<char *>("fast");
        zt_value_t i{};
        i.ptr_sd = v;
        t->setFieldByKey(str(name), ZT_CHAR_PTR, "Info", &i, ZT_SD_PTR);
        free(v);
    }
    Changes take()
    {
        Changes c;
        c.swap(seen);
        return c;
    }
    unsigned int watchedCount(std::vector<std::string> *names = nullptr)
    {
        char **n = nullptr;
        zt_data_type_t *types = nullptr;
        unsigned int count = 99;
        t->getCMAttrNames(&n, &types, &count);
        if (count == 0) {
            EXPECT_EQ(n, nullptr);
            EXPECT_EQ(types, nullptr);
        }
        for (unsigned int i = 0; names && i < count; ++i)
            names->push_back(n[i] + std::string(":") + std::to_string(types[i]));
        free(n);
        free(types);
        return count;
    }
};

// The match state of a row before and after each write, and additions.
TEST_F(ChangeMon, RowsEnterAndLeaveTheSelection)
{
    add("r1", 5);
    t->addChangeMonitor("Size > 10", 7, BOTH);
    struct Step {
        const char *what;
        int size;
        Changes expect;
    } steps[] = {
        {"5 to 20 enters", 20, {{"r1", 7, ATTR}}},
        {"20 to 3 leaves", 3, {{"r1", 7, REMOVE}}},
        {"3 to 4 stays out", 4, {}},
        {"4 to 30 enters", 30, {{"r1", 7, ATTR}}},
        {"30 to 31 stays in", 31, {}},
    };
    for (const Step &s : steps) {
        setSize("r1", s.size);
        EXPECT_EQ(take(), s.expect) << s.what;
    }
    add("r2", 50);
    EXPECT_EQ(take(), (Changes{{"r2", 7, NEW}}));
    add("r3", 1); // added outside the selection
    EXPECT_EQ(take(), Changes{});

    // By row index the key is read from the table (r3 is the third row).
    zt_value_t s{};
    s.val_int32 = 11;
    t->setFieldByIndex(2, "Size", &s, ZT_INT32);
    EXPECT_EQ(take(), (Changes{{"r3", 7, ATTR}}));

    // A change-only monitor reports no additions, an add-only one no changes; newest first.
    t->addChangeMonitor("Size < 100", 8, RM_MATCH_SET_REMOVE);
    t->addChangeMonitor("Size > 40", 9, RM_MATCH_SET_ADD);
    setSize("r1", 200);
    EXPECT_EQ(take(), (Changes{{"r1", 8, REMOVE}}));
    add("r4", 60);
    EXPECT_EQ(take(), (Changes{{"r4", 9, NEW}, {"r4", 7, NEW}}));
}

// Writes of columns no monitor watches read no row and report nothing; a watched write
// reads the row once.
TEST_F(ChangeMon, UnwatchedWritesReadNothing)
{
    add("r1", 5);
    t->addChangeMonitor("Size > 10", 7, BOTH);
    t->reads = 0;
    setNote("r1", "x");
    EXPECT_EQ(t->reads, 0);
    EXPECT_EQ(take(), Changes{});
    setSize("r1", 20);
    EXPECT_EQ(t->reads, 1);
    EXPECT_EQ(take(), (Changes{{"r1", 7, ATTR}}));

    // Additions give every column the monitors reference: nothing to read.
    t->reads = 0;
    add("r2", 50);
    EXPECT_EQ(t->reads, 0);
    take();
    // A column the addition leaves to its default is read from the new row.
    t->addChangeMonitor("Note == ''", 8, RM_MATCH_SET_ADD);
    zt_value_t n = str("r3"), sz{};
    sz.val_int32 = 1;
    t->addRowV(2, "Name", &n, static_cast<int>(ZT_CHAR_PTR), "Size", &sz, static_cast<int>(ZT_INT32));
    EXPECT_EQ(t->reads, 1);
    EXPECT_EQ(take(), (Changes{{"r3", 8, NEW}}));
}

// Without a selection every added row is reported and no change ever is; such a monitor
// watches no changes, so the writes read nothing.
TEST_F(ChangeMon, NoSelectionReportsEveryAddition)
{
    for (const char *sel : {static_cast<const char *>(nullptr), "", "   "}) {
        SCOPED_TRACE(sel ? "\"" + std::string(sel) + "\"" : "null");
        t->addChangeMonitor(sel, 3, BOTH);
        EXPECT_EQ(watchedCount(), 0u);
        add(sel ? (std::string("a") + std::to_string(strlen(sel))).c_str() : "n", 0);
        EXPECT_EQ(take().size(), 1u);
        t->reads = 0;
        setSize(sel ? (std::string("a") + std::to_string(strlen(sel))).c_str() : "n", 99);
        EXPECT_EQ(take(), Changes{});
        EXPECT_EQ(t->reads, 0);
        t->removeChangeMonitor(3);
    }
    t->addChangeMonitor(nullptr, 4, BOTH);
    add("b", 1);
    add("c", 1000);
    EXPECT_EQ(take(), (Changes{{"b", 4, NEW}, {"c", 4, NEW}}));
}

// Structured-data fields in selections; names that are no column or field.
TEST_F(ChangeMon, SelectionsAndCompileFailures)
{
    add("r1", 5);
    t->addChangeMonitor("Info.Speed > 100", 1, BOTH);
    setSpeed("r1", 50); // before: no structured data yet, an evaluation error reports nothing
    EXPECT_EQ(take(), Changes{});
    setSpeed("r1", 500);
    EXPECT_EQ(take(), (Changes{{"r1", 1, ATTR}}));
    setSpeed("r1", 50);
    EXPECT_EQ(take(), (Changes{{"r1", 1, REMOVE}}));

    struct Bad {
        const char *selection;
        const char *text;
    } bad[] = {
        {"Nope > 10", "2645-000 Operation failed due to error 2 returned from cu_comp_expr."},
        {"Info.Nope > 10", "2645-000 Operation failed due to error 2 returned from cu_comp_expr."},
        {"Size.Speed > 10", "2645-000 Operation failed due to error 4 returned from cu_comp_expr."},
        {"Size >", "2645-000 Operation failed due to error 4 returned from cu_comp_expr."},
        {"Note + 1 > 2", "2645-000 Operation failed due to error 22 returned from cu_comp_expr."},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(thrown<RMOperError>([&] { t->addChangeMonitor(b.selection, 2, BOTH); }), b.text)
            << b.selection;
    }
    // Nothing of the failures stayed: id 2 is free, only the first monitor's columns count.
    std::vector<std::string> names;
    EXPECT_EQ(watchedCount(&names), 2u);
    EXPECT_EQ(names, (std::vector<std::string>{"Name:" + std::to_string(ZT_CHAR_PTR),
                                               "Info:" + std::to_string(ZT_SD_PTR)}));
    t->addChangeMonitor("Size > 1", 2, BOTH);

    // An evaluation that fails (division by zero) reports nothing and fails no write.
    t->addChangeMonitor("100 / Size > 1", 3, BOTH);
    setSize("r1", 0);
    EXPECT_EQ(take(), (Changes{{"r1", 2, REMOVE}}));
    zt_value_t got{};
    t->getFieldByKey(str("r1"), ZT_CHAR_PTR, "Size", &got);
    EXPECT_EQ(got.val_int32, 0);
}

// A second monitor under an id is refused; an unknown id is removed silently; removing
// the last monitor frees everything and the next one starts from fresh counts.
TEST_F(ChangeMon, MisuseAndRemovalOfTheLast)
{
    add("r1", 5);
    EXPECT_EQ(watchedCount(), 0u);
    t->addChangeMonitor("Size > 10", 7, BOTH);
    EXPECT_EQ(thrown<RMOperError>([&] { t->addChangeMonitor("Note == 'x'", 7, BOTH); }),
              "2645-000 Operation failed due to error " + std::to_string(EEXIST) +
                  " returned from addChangeMonitor.");
    t->removeChangeMonitor(99);
    t->addChangeMonitor("Size > 10 && Note == 'x'", 8, BOTH);
    std::vector<std::string> names;
    EXPECT_EQ(watchedCount(&names), 3u);
    EXPECT_EQ(names, (std::vector<std::string>{"Name:" + std::to_string(ZT_CHAR_PTR),
                                               "Size:" + std::to_string(ZT_INT32),
                                               "Note:" + std::to_string(ZT_CHAR_PTR)}));
    setSize("r1", 20);
    EXPECT_EQ(take(), (Changes{{"r1", 7, ATTR}})); // the refused one never reports

    t->removeChangeMonitor(7);
    t->removeChangeMonitor(8);
    t->removeChangeMonitor(8);
    EXPECT_EQ(watchedCount(), 0u);
    t->reads = 0;
    setSize("r1", 3);
    add("r2", 30);
    EXPECT_EQ(t->reads, 0);
    EXPECT_EQ(take(), Changes{});

    t->addChangeMonitor("Note == 'x'", 7, BOTH);
    names.clear();
    EXPECT_EQ(watchedCount(&names), 2u);
    EXPECT_EQ(names, (std::vector<std::string>{"Name:" + std::to_string(ZT_CHAR_PTR),
                                               "Note:" + std::to_string(ZT_CHAR_PTR)}));
    setSize("r1", 50);
    EXPECT_EQ(take(), Changes{});
    setNote("r1", "x");
    EXPECT_EQ(take(), (Changes{{"r1", 7, ATTR}}));
}

// Rows changed or added by other means, given their old values; a watched column the
// caller leaves out is read from the table.
TEST_F(ChangeMon, ChangesMadeByOtherMeans)
{
    add("r1", 5, "x");
    t->addChangeMonitor("Size > 10 && Note == 'x'", 8, BOTH);
    RMTable *other = tree.openLocalTable("/T/W/Res", 3);
    zt_value_t s{};
    s.val_int32 = 20;
    other->setFieldByKey(str("r1"), ZT_CHAR_PTR, "Size", &s, ZT_INT32);
    EXPECT_EQ(take(), Changes{}); // another table object: no monitors there

    char *names[] = {const_cast<char *>("Size")};
    zt_value_t old{};
    old.val_int32 = 5;
    t->procCMChangeByKey(str("r1"), ZT_CHAR_PTR, names, &old, 1);
    EXPECT_EQ(take(), (Changes{{"r1", 8, ATTR}}));
    old.val_int32 = 20;
    t->procCMChangeByKey(str("r1"), ZT_CHAR_PTR, names, &old, 1);
    EXPECT_EQ(take(), Changes{});

    zt_value_t n = str("r2"), sz{}, note = str("x");
    sz.val_int32 = 70;
    other->addRowV(3, "Name", &n, static_cast<int>(ZT_CHAR_PTR), "Size", &sz,
                   static_cast<int>(ZT_INT32), "Note", &note, static_cast<int>(ZT_CHAR_PTR));
    char *addNames[] = {const_cast<char *>("Name"), const_cast<char *>("Size"),
                        const_cast<char *>("Note")};
    zt_value_t *addValues[] = {&n, &sz, &note};
    t->procCMAddRow(addNames, addValues, 3);
    EXPECT_EQ(take(), (Changes{{"r2", 8, NEW}}));
    tree.closeTable(other);
}

// Writes through a cached table report like the others.
TEST_F(ChangeMon, CachedTablesReport)
{
    RMColumn cols[] = {
        {const_cast<char *>("Name"), ZT_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr},
        {const_cast<char *>("Value"), ZT_INT32, SR_STANDARD, nullptr, 0, nullptr}};
    // In the tree of the fixture's local table (whose creation once left a directory
    // where the mount goes).
    RMCachedTable *cached = tree.createCachedTable("/T/W/Cached", cols, 2, nullptr);
    cached->setChangeCallback(collect, &seen);
    cached->addChangeMonitor("Value > 1", 1, BOTH);
    zt_value_t n = str("a"), v{};
    v.val_int32 = 2;
    cached->addRowV(2, "Name", &n, static_cast<int>(ZT_CHAR_PTR), "Value", &v,
                    static_cast<int>(ZT_INT32));
    v.val_int32 = 0;
    cached->setFieldByKey(n, ZT_CHAR_PTR, "Value", &v, ZT_INT32);
    EXPECT_EQ(take(), (Changes{{"a", 1, NEW}, {"a", 1, REMOVE}}));
    tree.closeTable(cached);
}

// More monitors than the first change buffer holds, and a write naming more than 255
// columns with the watched one last: every position and count stays exact.
TEST_F(ChangeMon, ManyMonitorsAndWideWrites)
{
    add("r1", 0);
    Changes expect;
    for (int i = 0; i < 40; ++i) {
        std::string sel = "Size > " + std::to_string(i);
        t->addChangeMonitor(sel.c_str(), static_cast<zt_uint64_t>(100 + i), BOTH);
    }
    for (int i = 39; i >= 0; --i)
        expect.push_back({"r1", static_cast<zt_uint64_t>(100 + i), ATTR});
    setSize("r1", 100);
    EXPECT_EQ(take(), expect);

    constexpr unsigned int N = 300;
    std::vector<std::string> colNames;
    std::vector<RMColumn> cols;
    cols.push_back({const_cast<char *>("Name"), ZT_CHAR_PTR, SR_PRIMARY_KEY, nullptr, 0, nullptr});
    for (unsigned int i = 0; i < N; ++i)
        colNames.push_back("C" + std::to_string(i));
    for (unsigned int i = 0; i < N; ++i)
        cols.push_back({colNames[i].data(), ZT_INT32, SR_STANDARD, nullptr, 0, nullptr});
    CountingTable *wide = open("/T/W/Wide", cols.data(), static_cast<unsigned int>(cols.size()));
    zt_value_t key = str("w");
    wide->addRowV(1, "Name", &key, static_cast<int>(ZT_CHAR_PTR));
    wide->addChangeMonitor("C299 > 5 && C0 == 0", 1, BOTH);
    std::vector<char *> names;
    std::vector<zt_value_t> values(N);
    std::vector<zt_value_t *> ptrs;
    std::vector<zt_data_type_t> types(N, ZT_INT32);
    for (unsigned int i = 0; i < N; ++i) {
        names.push_back(colNames[i].data());
        values[i].val_int32 = i == N - 1 ? 9 : 0;
        ptrs.push_back(&values[i]);
    }
    wide->setFieldsByKey(key, ZT_CHAR_PTR, names.data(), ptrs.data(), types.data(), N);
    EXPECT_EQ(take(), (Changes{{"w", 1, ATTR}}));
    delete wide;
}

} // namespace
