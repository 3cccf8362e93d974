// Trace components and the registry: one shared component per name, 32 names at most,
// reference counts, the default categories, the inline level gate of every record
// member, and registrations that the trace file makes fail or only warn. The registry is
// process-wide, so every test gives back all it takes (the 33-name test would notice).
#include <CException.h>
#include <CTraceComponent.h>

#include <sys/mount.h>

#include <filesystem>
#include <memory>

#include "kit_test_util.h"

using namespace kestiv_base;
using kittest::TraceFile;

namespace {

// The first field of a row is the category id, which is also the index getDetailLevel takes:
// "second" has id 1, so a level set by that name is read back with getDetailLevel(1).
tr_category_description_t g_two[] = {
    {0, const_cast<char *>("first"), 3, 0},
    {1, const_cast<char *>("second"), 3, 0},
};
// Serves only as the second table for a name that is already held. Its ids 2 to 4 do not exist in
// g_two, so asking for category 2 shows which of the two tables took effect.
tr_category_description_t g_five[] = {
    {0, const_cast<char *>("a"), 1, 0}, {1, const_cast<char *>("b"), 1, 0},
    {2, const_cast<char *>("c"), 1, 0}, {3, const_cast<char *>("d"), 1, 0},
    {4, const_cast<char *>("e"), 1, 0},
};

// Whether the trace library still has a component of that name; removes it when so.
bool takeRegistration(const char *name)
{
    return tr_unregister_component_1(name) == 0;
}

TEST(TraceManager, OneSharedComponentPerName)
{
    // The two calls leave one component with two references, so the test has to give it back
    // twice.
    CTraceComponent *a = CTraceManager::newComponent("_TM1", g_two, 2);
    CTraceComponent *b = CTraceManager::newComponent("_TM1", g_five, 5);
    ASSERT_EQ(a, b);
    EXPECT_STREQ(a->getName(), "_TM1");
    ASSERT_EQ(tr_set_trace_levels_1("_TM1:second=4"), 0);
    EXPECT_EQ(a->getDetailLevel(1), 4);
    EXPECT_EQ(a->getDetailLevel(2), 0) << "the second call's table was ignored";

    // This takes the count from 2 to 1. The level is set by name afterwards, which reaches b only
    // if the registration outlived the first give-back.
    CTraceManager::deleteComponent(a);
    ASSERT_EQ(tr_set_trace_levels_1("_TM1:second=6"), 0);
    EXPECT_EQ(b->getDetailLevel(1), 6) << "still registered after one give-back";
    // The last reference goes here, and the registration must go with it.
    CTraceManager::deleteComponent(b);
    EXPECT_FALSE(takeRegistration("_TM1")) << "one registration, now gone";
}

TEST(TraceManager, LongNamesAreKnownByTheirFirstFourCharacters)
{
    // "_LONGER" is cut to "_LON" and so meets the next request for exactly that name. "_LO" has
    // only three characters, is not the same key, and gets a component of its own.
    CTraceComponent *a = CTraceManager::newComponent("_LONGER", nullptr, 0);
    CTraceComponent *b = CTraceManager::newComponent("_LON", nullptr, 0);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->getName(), "_LON");
    CTraceComponent *c = CTraceManager::newComponent("_LO", nullptr, 0);
    EXPECT_NE(a, c);
    // Three give-backs for two components: a and b are the same pointer with two references, c has
    // one.
    for (CTraceComponent *x : {a, b, c})
        CTraceManager::deleteComponent(x);
}

TEST(TraceManager, ThirtyThreeNamesDoNotFit)
{
    std::vector<CTraceComponent *> held;
    // N0 to N31 fill every place. A name left behind by an earlier test would make this loop throw
    // before its end.
    for (int i = 0; i < 32; ++i)
        held.push_back(CTraceManager::newComponent(("N" + std::to_string(i)).c_str(), nullptr, 0));
    EXPECT_THROW(CTraceManager::newComponent("N32", nullptr, 0), CNoResources);
    EXPECT_FALSE(takeRegistration("N32")) << "a refused name is not registered";
    // A further reference to a held name still works at the limit.
    EXPECT_EQ(CTraceManager::newComponent("N5", nullptr, 0), held[5]);
    // Takes N5 from two references back to the one that held[5] stands for, as the loop further
    // down expects.
    CTraceManager::deleteComponent(held[5]);

    // Given back fully (two references), its slot closes and a new name fits.
    CTraceComponent *twice = CTraceManager::newComponent("N7", nullptr, 0);
    // N7 has two references now. Giving back one must not free its place, so N32 is still refused
    // on the next line.
    CTraceManager::deleteComponent(twice);
    EXPECT_THROW(CTraceManager::newComponent("N32", nullptr, 0), CNoResources);
    // The last reference to N7 goes and 31 names remain, which leaves room for exactly one new
    // one.
    CTraceManager::deleteComponent(held[7]);
    CTraceComponent *fresh = CTraceManager::newComponent("N32", nullptr, 0);
    EXPECT_STREQ(fresh->getName(), "N32");
    // The others keep their places: each name still finds its own component.
    for (int i = 0; i < 32; ++i) {
        // N7 is gone and N32 has taken its place, so 32 names are held again and asking for N7
        // here would throw.
        if (i == 7)
            continue;
        // The lookup itself adds a reference to the one taken at the start, hence the two
        // give-backs below.
        EXPECT_EQ(CTraceManager::newComponent(("N" + std::to_string(i)).c_str(), nullptr, 0),
                  held[i]);
        CTraceManager::deleteComponent(held[i]);
        CTraceManager::deleteComponent(held[i]);
    }
    CTraceManager::deleteComponent(fresh);
    EXPECT_FALSE(takeRegistration("N0"));
}

TEST(TraceManager, UnmanagedComponentIsDeletedAtOnce)
{
    // Built without the registry, so there is no count to lower: deleteComponent destroys the
    // object itself, which is why it must come from new and must not be used afterwards. Its
    // registration ends with it.
    auto *c = new CTraceComponent("_UNM", g_two, 2);
    CTraceManager::deleteComponent(c);
    EXPECT_FALSE(takeRegistration("_UNM"));
    CTraceManager::deleteComponent(nullptr);
}

TEST(TraceManager, DefaultCategories)
{
    // Without a table the count is ignored: 99 neither fails nor adds categories, and the
    // component gets Errors, Info and Exceptions as ids 0, 1 and 2.
    CTraceComponent *c = CTraceManager::newComponent("_DEF", nullptr, 99);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c->getDetailLevel(i), 0) << "minimum level 0";
    ASSERT_EQ(tr_set_trace_levels_1("_DEF:Errors=4,_DEF:Info=5,_DEF:Exceptions=6"), 0);
    EXPECT_EQ(c->getDetailLevel(0), 4);
    EXPECT_EQ(c->getDetailLevel(1), 5);
    EXPECT_EQ(c->getDetailLevel(2), 6);
    EXPECT_EQ(c->getDetailLevel(3), 0) << "no fourth category";
    // An index outside the table on either side reads as level 0 and is not an error.
    EXPECT_EQ(c->getDetailLevel(-1), 0);
    ASSERT_EQ(tr_set_trace_levels_1("_DEF:Info"), 0); // the default level
    EXPECT_EQ(c->getDetailLevel(1), 1);
    CTraceManager::deleteComponent(c);
}

TEST(TraceManager, RefusedRegistrationsThrowTheLibrarysCode)
{
    // Ids must lie below the count: with one row only id 0 would be valid, so id 3 is refused.
    tr_category_description_t badId[] = {{3, const_cast<char *>("x"), 1, 0}};
    // Each case breaks one rule and names the code expected for it. The count 256 goes with a
    // table of two rows, so it has to be refused on the number alone, before the rows are read.
    const struct {
        const char *what;
        const char *name;
        tr_category_description_t *table;
        unsigned int count;
        int code;
    } cases[] = {
        {"no categories", "_R1", g_two, 0, 1},
        {"too many categories", "_R1", g_two, 256, 1},
        {"empty name", "", g_two, 2, 2},
        {"category id beyond the count", "_R1", badId, 1, 6},
    };
    for (const auto &c : cases) {
        try {
            CTraceManager::newComponent(c.name, c.table, c.count);
            ADD_FAILURE() << c.what;
        } catch (const CTraceLibError &e) {
            EXPECT_EQ(e.getErrorCode(), c.code) << c.what;
        }
    }
    // Calls the constructor directly, so the refusal of a null name is shown to be its own and not
    // the registry's.
    EXPECT_THROW(CTraceComponent(nullptr, g_two, 2), CTraceLibError);
    EXPECT_FALSE(takeRegistration("_R1"));
}

// ---- The record members and their gate ------------------------------------------------

TEST(TraceComponent, RecordsOnlyWhenTheCategoryLevelIsReached)
{
    TraceFile &tf = TraceFile::get();
    // Another component keeps the file mapped while _ZER is at level 0.
    CTraceComponent *on = CTraceManager::newComponent("_ON_", nullptr, 0);
    ASSERT_EQ(tr_set_trace_levels_1("_ON_:Errors=1"), 0);
    CTraceComponent *c = CTraceManager::newComponent("_ZER", nullptr, 0);
    char block[8] = "data";
    // Every entry records in category 1 with a trace id of its own and takes only the level from
    // outside, so the same two loops can drive all members through the gate.
    const struct {
        const char *what;
        std::function<void(unsigned int level)> record;
    } members[] = {
        {"recordId", [&](unsigned lv) { c->recordId(1, lv, 1); }},
        {"recordString", [&](unsigned lv) { c->recordString(1, lv, 2, "one"); }},
        {"recordString count", [&](unsigned lv) { c->recordString(1, lv, 3, 2, "a", "b"); }},
        {"recordFmtString", [&](unsigned lv) { c->recordFmtString(1, lv, 4, "n=%d", 5); }},
        {"recordData", [&](unsigned lv) { c->recordData(1, lv, 5, block, 4); }},
        {"recordData count",
         [&](unsigned lv) { c->recordData(1, lv, 6, 2, static_cast<void *>(block), 2, static_cast<void *>(block + 2), 2); }},
        {"recordUint32", [&](unsigned lv) { c->recordUint32(1, lv, 7, 0xDEADBEEFu); }},
        {"recordInt32", [&](unsigned lv) { c->recordInt32(1, lv, 8, -2); }},
        {"recordMultUint32", [&](unsigned lv) { c->recordMultUint32(1, lv, 9, 3, 1u, 2u, 3u); }},
        {"recordMultInt32", [&](unsigned lv) { c->recordMultInt32(1, lv, 10, 2, -1, -2); }},
        {"recordUint64", [&](unsigned lv) { c->recordUint64(1, lv, 11, 1ull << 40); }},
        {"recordInt64", [&](unsigned lv) { c->recordInt64(1, lv, 12, -(1ll << 40)); }},
        {"recordMultUint64",
         [&](unsigned lv) { c->recordMultUint64(1, lv, 13, 2, 1ull, 2ull); }},
        {"recordMultInt64", [&](unsigned lv) { c->recordMultInt64(1, lv, 14, 1, -1ll); }},
        {"recordError", [&](unsigned lv) {
             // recordError is not handed an error; it works from the one set just before. Clearing
             // it afterwards keeps it from reaching later calls.
             cu_set_error_1(3, nullptr, "nosuch.cat", 1, 1, "e");
             c->recordError(1, lv, 15, "fn", 10, "file.c");
             cu_set_no_error_1();
         }},
    };
    for (const auto &m : members)
        EXPECT_TRUE(tf.added("_ZER", [&] { m.record(1); }).empty()) << m.what << " at level 0";
    // Category 1 now stands at 2: a record of level 3 must be dropped, while one of level 2 must
    // give exactly one record.
    ASSERT_EQ(tr_set_trace_levels_1("_ZER:Info=2"), 0);
    for (const auto &m : members) {
        EXPECT_TRUE(tf.added("_ZER", [&] { m.record(3); }).empty()) << m.what << " above 2";
        std::vector<kittest::Rec> got = tf.added("_ZER", [&] { m.record(2); });
        EXPECT_EQ(got.size(), 1u) << m.what << " at 2";
        // Level 0 is the telling value for category 7: a lacking category reads as level 0, so a
        // bare comparison of 0 with 0 would let the record through.
        EXPECT_TRUE(tf.added("_ZER", [&] {
                        c->recordId(0, 1, 99); // another category stays at 0
                        c->recordId(7, 0, 99); // a category the component lacks
                    }).empty());
    }
    std::vector<kittest::Rec> got = tf.added("_ZER", [&] { c->recordUint32(1, 1, 7, 0xDEADBEEFu); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].trace_id, 7u);
    EXPECT_EQ(kittest::field32(tf.bytes(), got[0], 32), 1u); // count, then the values
    EXPECT_EQ(kittest::field32(tf.bytes(), got[0], 36), 0xDEADBEEFu);
    got = tf.added("_ZER", [&] { c->recordString(1, 1, 3, 2, "left", "right"); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(kittest::strings_of(tf.bytes(), got[0]), (std::vector<std::string>{"left", "right"}));

    // Levels are kept by name even without a registration, as the tests below rely on, so they are
    // set back to 0 before the components go.
    tr_set_trace_levels_1("_ON_:Errors=0,_ZER:Info=0");
    CTraceManager::deleteComponent(c);
    CTraceManager::deleteComponent(on);
}

// ---- Registrations and the trace file --------------------------------------------------

TEST(TraceComponent, NoRoomForTheTraceFileLeavesAWorkingComponent)
{
    TraceFile &tf = TraceFile::get();
    kittest::TempDir dir;
    const std::string mnt = dir / "small";
    std::filesystem::create_directory(mnt);
    // Mounting needs privileges, so the test stops here without them. The filler then takes all
    // 16384 bytes of the 16k, leaving nothing for a trace file.
    ASSERT_EQ(mount("kittest", mnt.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    kittest::make_file(mnt + "/filler", 16384);
    ASSERT_EQ(tr_set_filename_1((mnt + "/none.trc").c_str()), 0) << "nothing wants tracing yet";
    // The name is not registered yet. The level is kept and applied at registration, which is also
    // the moment the trace file is first wanted.
    ASSERT_EQ(tr_set_trace_levels_1("_FUL:Info=1"), 0);
    CTraceComponent *c = nullptr;
    ASSERT_NO_THROW(c = CTraceManager::newComponent("_FUL", nullptr, 0));
    EXPECT_EQ(c->getDetailLevel(1), 1);
    // The call reports 35 and yet the new level takes effect, so a non-zero code here does not
    // mean that nothing changed.
    EXPECT_EQ(tr_set_trace_levels_1("_FUL:Info=3"), 35) << "the file still has no room";
    EXPECT_EQ(c->getDetailLevel(1), 3) << "registered: the library keeps its levels";
    // Back on a usable file, the same component records without being registered again.
    tf.reattach();
    EXPECT_EQ(tf.added("_FUL", [&] { c->recordId(1, 1, 1); }).size(), 1u);
    tr_set_trace_levels_1("_FUL:Info=0");
    CTraceManager::deleteComponent(c);
    EXPECT_FALSE(takeRegistration("_FUL"));
    // Works only when nothing on the mount is in use any more, so it has to come after the
    // reattach.
    ASSERT_EQ(umount(mnt.c_str()), 0);
}

TEST(TraceComponent, TraceFileFailureLeavesNoRegistration)
{
    TraceFile &tf = TraceFile::get();
    kittest::TempDir dir;
    // A directory can be named but not opened as a trace file. The error appears only once a
    // registration with a level above 0 needs the file.
    ASSERT_EQ(tr_set_filename_1(dir.path.c_str()), 0) << "nothing wants tracing yet";
    ASSERT_EQ(tr_set_trace_levels_1("_BAD:Errors=1"), 0);
    try {
        // Unlike the full file system above, a file that cannot be opened makes the registration
        // fail, and nothing may stay behind.
        CTraceManager::newComponent("_BAD", nullptr, 0);
        ADD_FAILURE() << "a directory as trace file";
    } catch (const CTraceLibError &e) {
        EXPECT_EQ(e.getErrorCode(), 18); // the file cannot be opened
    }
    EXPECT_FALSE(takeRegistration("_BAD"));
    tf.reattach();
    // Errors=1 was set before the failed attempt and still stands, so the fresh component starts
    // at level 1.
    CTraceComponent *c = CTraceManager::newComponent("_BAD", nullptr, 0);
    EXPECT_EQ(c->getDetailLevel(0), 1) << "registered afresh";
    tr_set_trace_levels_1("_BAD:Errors=0");
    CTraceManager::deleteComponent(c);
}

} // namespace
