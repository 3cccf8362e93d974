// Components, categories and trace specifications: a table of specification strings with
// the levels and errors they give, registration checks, removal by name, and the replay
// of remembered specifications on components that register later.
#include "tr_test_util.h"

#include <sys/stat.h>

#include <array>

using namespace trtest;

namespace {

// ABCD: init (default 3, minimum 0), Run (default 1, minimum 5), net:io (default 2,
// minimum 0); XYZ: init (default 2, minimum 1), other (default 4, minimum 0).
tr_category_description_t abcd_cats[] = {
    {0, const_cast<char *>("init"), 3, 0},
    {1, const_cast<char *>("Run"), 1, 5},
    {2, const_cast<char *>("net:io"), 2, 0},
};
// The ids run against the order of the entries: slot 0 of the level array belongs to other and
// slot 1 to init. Expected values for XYZ follow the slots, so {4, 1} means other at 4 and init at
// 1.
tr_category_description_t xyz_cats[] = {
    {1, const_cast<char *>("init"), 2, 1},
    {0, const_cast<char *>("other"), 4, 0},
};

// One row of the specification table. rc is the result expected from tr_set_trace_levels_1, and
// the two arrays are the levels expected after the call, whether it succeeds or not. why only
// labels a failure.
struct SpecCase {
    const char *spec;
    int rc;
    // Counted from 0 to the character where the bad part begins: in "ABCD:init=3x" the x is at 11.
    int offset; // of the error message, -1 when none
    std::array<int, 3> abcd;
    std::array<int, 2> xyz; // by slot: other, init
    const char *why;
};

// Levels right after registration, with no specification in force. They are the minimums and not
// the defaults: init of ABCD starts at 0 although its default is 3, since a default counts only
// when an entry names the category without a level.
const std::array<int, 3> kAbcdMin = {0, 5, 0};
const std::array<int, 2> kXyzMin = {0, 1};

// A specification applies whole or not at all, so each row with an error expects the plain
// minimums. An item splits at its first colon outside brackets: "ABCD:net:io=010" is component
// ABCD and category net:io, and the octal 010 gives 8.
const SpecCase kCases[] = {
    {"*:*=2", 0, -1, {2, 5, 2}, {2, 2}, "stars: every category, never below its minimum"},
    {"abc:init", 0, -1, {3, 5, 0}, {0, 1}, "search, case ignored; no level: the default"},
    {"ABCD:INIT=7", 0, -1, {7, 5, 0}, {0, 1}, "category matched ignoring case"},
    {"xyz:.*=300", 0, -1, {0, 5, 0}, {255, 255}, "a level above 255 counts as 255"},
    {"[a:b]:init=1", 0, -1, {1, 5, 0}, {0, 1}, "a colon in brackets stays in the pattern"},
    {"X[[:upper:]]Z:init=9", 0, -1, {0, 5, 0}, {0, 9}, "colons of a bracket class too"},
    {"A[{]:init=1", 11, 11, {0, 5, 0}, {0, 1}, "a brace stays open after its bracket closes"},
    {"  XYZ:init=9", 0, -1, {0, 5, 0}, {0, 9}, "leading spaces skipped"},
    {"XYZ :init=9", 0, -1, {0, 5, 0}, {0, 1}, "a space before the colon is part of the pattern"},
    {"XYZ: init=9", 0, -1, {0, 5, 0}, {0, 1}, "a space after the colon too"},
    {"XYZ:init   =  9  ", 0, -1, {0, 5, 0}, {0, 9}, "spaces around the level are dropped"},
    {"ABCD:Run=1", 0, -1, {0, 5, 0}, {0, 1}, "below the minimum: the minimum"},
    {"ABCD:Run", 0, -1, {0, 5, 0}, {0, 1}, "a default below the minimum: the minimum"},
    {"ABCD:net:io=010,ABCD:init=0x1F", 0, -1, {31, 5, 8}, {0, 1}, "octal and hexadecimal"},
    {"ABCD:init=1,a:init=6", 0, -1, {6, 5, 0}, {0, 1}, "the last matching entry wins"},
    {"^AB$:init=1", 0, -1, {0, 5, 0}, {0, 1}, "anchors make an exact match"},
    {":init=1", 10, 0, {0, 5, 0}, {0, 1}, "nothing before the colon"},
    {"ABCD:init=1,", 10, 12, {0, 5, 0}, {0, 1}, "an empty item at the end"},
    {"ABCD", 11, 4, {0, 5, 0}, {0, 1}, "no colon"},
    {"ABCD:=3", 12, 5, {0, 5, 0}, {0, 1}, "no category"},
    {"ABCD:init=", 13, 10, {0, 5, 0}, {0, 1}, "an equals sign without a number"},
    {"ABCD:init=3x", 13, 11, {0, 5, 0}, {0, 1}, "text after the number"},
    {"ABCD:init=-3", 13, 10, {0, 5, 0}, {0, 1}, "no sign"},
    {"(:init=1", 15, 0, {0, 5, 0}, {0, 1}, "a component pattern that does not compile"},
    {"ABCD:init=1,XYZ:(=2", 16, 16, {0, 5, 0}, {0, 1},
     "a bad second item: the first has no effect either"},
    {"AB{1}C?D:i(n){1}it=4", 0, -1, {4, 5, 0}, {0, 1}, "short repetitions still compile"},
    {"((a{100}){100}){100}:init=1", 15, 0, {0, 5, 0}, {0, 1},
     "repetitions that multiply to a million atoms (a gigabyte compiled) are refused"},
    {"ABCD:(x{200}|y){200}=1", 16, 5, {0, 5, 0}, {0, 1}, "in a category pattern too"},
    {"A(B{91}){91}:i,(C{91}){91}:i=1", 15, 15, {0, 5, 0}, {0, 1},
     "and over all the patterns of a specification"},
};

// The library writes levels through the pointers given at registration, so the tests see the
// effect of a specification by reading these arrays again. An array must stay alive until its
// component is unregistered or tr_term runs.
class Levels : public Fresh {
  protected:
    // Call tr_term first when the pair is already registered: registering a name again adds a
    // second component instead of replacing the first.
    void register_both()
    {
        // 0xAA is 170, a level no test expects, so a slot that registration failed to write shows
        // up instead of passing with a value from an earlier round.
        abcd.fill(0xAA);
        xyz.fill(0xAA);
        ASSERT_EQ(tr_register_component_1("ABCD", abcd.data(), abcd_cats, 3), 0);
        ASSERT_EQ(tr_register_component_1("XYZ", xyz.data(), xyz_cats, 2), 0);
    }
    // Copies into int so that the levels compare directly with the expected arrays.
    std::array<int, 3> abcd_levels() const { return {abcd[0], abcd[1], abcd[2]}; }
    std::array<int, 2> xyz_levels() const { return {xyz[0], xyz[1]}; }
    std::array<tr_detail_level_t, 3> abcd;
    std::array<tr_detail_level_t, 2> xyz;
};

TEST_F(Levels, SpecificationTable)
{
    std::array<tr_detail_level_t, 3> late; // registered below; must outlive the component
    for (const SpecCase &c : kCases) {
        SCOPED_TRACE(std::string(c.spec) + ": " + c.why);
        // Drops the components and the remembered specification of the previous row. Otherwise
        // that specification would replay in register_both and the check for the minimums below
        // would fail.
        tr_term();
        register_both();
        EXPECT_EQ(abcd_levels(), kAbcdMin);
        EXPECT_EQ(xyz_levels(), kXyzMin);
        EXPECT_EQ(tr_set_trace_levels_1(c.spec), c.rc);
        // The comma in the searched text ends the number, so an expected offset of 1 could not
        // match a message that says 11.
        if (c.offset >= 0)
            EXPECT_NE(current_message().find("at offset " + std::to_string(c.offset) + ","),
                      std::string::npos)
                << current_message();
        else
            EXPECT_EQ(current_error_id(), 0);
        EXPECT_EQ(abcd_levels(), c.abcd);
        EXPECT_EQ(xyz_levels(), c.xyz);
        // What was remembered replays identically on a component registered now.
        ASSERT_EQ(tr_register_component_1("ABCDEF", late.data(), abcd_cats, 3), 0);
        // ABCDEF contains ABCD, and patterns are searched for within the name, so each row gives
        // it the same levels as ABCD. For a refused row these are the minimums, which shows that
        // nothing of it was remembered.
        EXPECT_EQ((std::array<int, 3>{late[0], late[1], late[2]}), c.abcd);
    }
}

// Every traced process reads ZT_TR_TRACE_LEVELS: a specification is bounded to 4096
// characters, longer ones are refused whole.
TEST_F(Levels, SpecificationLengthIsBounded)
{
    // The fixed parts have 12 and 4 characters, so 4080 spaces make exactly 4096. The spaces lead
    // the second item and are skipped, and ZZ matches neither component, so only init of ABCD
    // changes.
    auto spec = [](size_t spaces) { return "ABCD:init=2," + std::string(spaces, ' ') + "ZZ:q"; };
    ASSERT_EQ(spec(4080).size(), 4096u);
    register_both();
    EXPECT_EQ(tr_set_trace_levels_1(spec(4080).c_str()), 0);
    EXPECT_EQ(abcd_levels(), (std::array<int, 3>{2, 5, 0}));

    tr_term();
    register_both();
    // One space more makes 4097 characters. The reported offset 4096 is the first character past
    // the bound, and the valid first item has no effect either.
    EXPECT_EQ(tr_set_trace_levels_1(spec(4081).c_str()), 10);
    EXPECT_NE(current_message().find("at offset 4096,"), std::string::npos) << current_message();
    EXPECT_EQ(abcd_levels(), kAbcdMin);

    // From the environment the same bound holds, and the refusal is silent.
    setenv("ZT_TR_TRACE_LEVELS", spec(121000).c_str(), 1);
    // The variable is set before tr_term, so that the registrations that follow start from a fresh
    // state and pick up its new value.
    tr_term();
    register_both();
    EXPECT_EQ(abcd_levels(), kAbcdMin);
}

TEST_F(Levels, EnvironmentSpecificationIsRememberedAndBadOneIgnored)
{
    // ABCD:init carries no level and gets its default 3; init of XYZ is not named and stays at its
    // minimum 1.
    setenv("ZT_TR_TRACE_LEVELS", "XYZ:other=4,ABCD:init", 1);
    tr_term();
    register_both();
    EXPECT_EQ(abcd_levels(), (std::array<int, 3>{3, 5, 0}));
    EXPECT_EQ(xyz_levels(), (std::array<int, 2>{4, 1}));

    // The second item has no colon, which is error 11 in the table. The valid first item is
    // dropped with it: other stays at 0 instead of 4.
    setenv("ZT_TR_TRACE_LEVELS", "XYZ:other=4,ABCD", 1);
    tr_term();
    register_both(); // the error is not reported and nothing is applied
    EXPECT_EQ(abcd_levels(), kAbcdMin);
    EXPECT_EQ(xyz_levels(), kXyzMin);
}

TEST_F(Levels, RegistrationChecks)
{
    struct Case {
        const char *name;
        bool null_levels, null_cats;
        unsigned count;
        // Copied into every entry of the array passed. An id must be below count: id 1 with a
        // single category is refused with 6.
        tr_category_description_t cat;
        int rc;
        const char *text;
    } cases[] = {
        {"C", false, false, 0, {0, const_cast<char *>("a"), 0, 0}, 1, "2625-000"},
        {"C", false, false, 256, {0, const_cast<char *>("a"), 0, 0}, 1, "2625-000"},
        {nullptr, false, false, 1, {0, const_cast<char *>("a"), 0, 0}, 2, "2625-001"},
        {"", false, false, 1, {0, const_cast<char *>("a"), 0, 0}, 2, "2625-001"},
        {"C", false, true, 1, {0, const_cast<char *>("a"), 0, 0}, 3, "2625-002"},
        {"C", true, false, 1, {0, const_cast<char *>("a"), 0, 0}, 4, "2625-003"},
        {"C", false, false, 1, {0, nullptr, 0, 0}, 5, "entry 0 of"},
        {"C", false, false, 1, {0, const_cast<char *>(""), 0, 0}, 5, "entry 0 of"},
        {"C", false, false, 1, {1, const_cast<char *>("big"), 0, 0}, 6, "category \"big\" is greater"},
        {"C", false, false, 1, {0, const_cast<char *>("d"), 256, 0}, 7, "default level for category \"d\""},
        {"C", false, false, 1, {0, const_cast<char *>("m"), 0, 256}, 8, "minimum level for category \"m\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A count of 0 still gets one entry, so the pointer is not null and the count alone is at
        // fault.
        std::vector<tr_category_description_t> cats(std::max(c.count, 1u), c.cat);
        // With 256 entries each gets its own id, so duplicate ids cannot be the reason for the
        // refusal.
        for (unsigned i = 0; i < cats.size(); ++i)
            if (c.count > 1)
                cats[i].category_id = i;
        std::vector<tr_detail_level_t> levels(256, 0xAA);
        EXPECT_EQ(tr_register_component_1(c.name, c.null_levels ? nullptr : levels.data(),
                                          c.null_cats ? nullptr : cats.data(), c.count),
                  c.rc);
        EXPECT_NE(current_message().find(c.text), std::string::npos) << current_message();
        EXPECT_EQ(levels[0], 0xAA); // untouched
        // Error 26 means not registered: the refused call left no component behind.
        EXPECT_EQ(tr_unregister_component_1("C"), 26);
    }
}

TEST_F(Levels, PermutedCategoryIdsGetTheirOwnMinimum)
{
    tr_category_description_t cats[] = {
        {2, const_cast<char *>("c"), 0, 7}, {0, const_cast<char *>("a"), 0, 3},
        {1, const_cast<char *>("b"), 0, 5}};
    std::array<tr_detail_level_t, 3> levels;
    ASSERT_EQ(tr_register_component_1("PERM", levels.data(), cats, 3), 0);
    // Filled in the order of the entries, the slots would read 7, 3, 5; by category id they read
    // 3, 5, 7.
    EXPECT_EQ((std::array<int, 3>{levels[0], levels[1], levels[2]}), (std::array<int, 3>{3, 5, 7}));
    tr_term(); // before levels goes out of scope
}

TEST_F(Levels, RemovalMatchesFourCharactersAndTheNewestFirst)
{
    // The minimum of 1 makes the state visible: a registered component's level reads 1, a removed
    // one's 0.
    tr_category_description_t cat = {0, const_cast<char *>("x"), 0, 1};
    tr_detail_level_t abcd1 = 0, abcd2 = 0, abc = 0;
    ASSERT_EQ(tr_register_component_1("ABCD", &abcd1, &cat, 1), 0);
    ASSERT_EQ(tr_register_component_1("ABCD", &abcd2, &cat, 1), 0);
    ASSERT_EQ(tr_register_component_1("ABC", &abc, &cat, 1), 0);
    // A shorter name is no prefix match: AB finds neither ABCD nor ABC.
    EXPECT_EQ(tr_unregister_component_1("AB"), 26);
    EXPECT_NE(current_message().find("Component \"AB\" is not registered"), std::string::npos);
    // Only the first four characters count, so ABCDE removes a component named ABCD.
    EXPECT_EQ(tr_unregister_component_1("ABCDE"), 0);
    EXPECT_EQ(abcd2, 0); // the newest went, its levels zeroed
    EXPECT_EQ(abcd1, 1);
    EXPECT_EQ(tr_unregister_component_1("ABCD"), 0);
    EXPECT_EQ(abcd1, 0);
    EXPECT_EQ(abc, 1);
    EXPECT_EQ(tr_unregister_component_1(""), 2);
    EXPECT_EQ(tr_unregister_component_1("ABC"), 0);
}

TEST_F(Levels, LevelsDecideWhenTheFileStartsAndStops)
{
    TempDir dir;
    const std::string file = dir / "levels.trc";
    setenv("ZT_TR_FILENAME", file.c_str(), 1);
    tr_term();
    register_both(); // ABCD's Run has minimum 5: tracing is wanted at once
    struct stat st;
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    ASSERT_EQ(tr_unregister_component_1("ABCD"), 0);
    int size = 0;
    // tr_get_size_1 serves as the probe here: 0 while a trace file is in use, 25 when tracing is
    // not active.
    EXPECT_EQ(tr_get_size_1(&size), 0); // XYZ's init has minimum 1: still wanted
    ASSERT_EQ(tr_unregister_component_1("XYZ"), 0);
    EXPECT_EQ(tr_get_size_1(&size), 25); // nothing wanted: released
    EXPECT_EQ(size, 65536);

    tr_category_description_t cat = {0, const_cast<char *>("quiet"), 0, 0};
    // Minimum 0 leaves the level at 0 after registration, so this component alone does not start
    // tracing.
    tr_detail_level_t quiet = 0;
    ASSERT_EQ(tr_register_component_1("QT", &quiet, &cat, 1), 0);
    EXPECT_EQ(tr_get_size_1(&size), 25);
    // A single level raised above 0 starts tracing again, without a new call to name the file.
    ASSERT_EQ(tr_set_trace_levels_1("QT:quiet=1"), 0);
    EXPECT_EQ(tr_get_size_1(&size), 0);
    ASSERT_EQ(tr_set_trace_levels_1("QT:quiet=0"), 0);
    EXPECT_EQ(quiet, 0);
    EXPECT_EQ(tr_get_size_1(&size), 0); // lowering levels does not release the file
    tr_term(); // before quiet goes out of scope
}

TEST_F(Levels, SecondNamesAreTheSameFunctions)
{
    tr_detail_level_t l = 0;
    tr_category_description_t cat = {0, const_cast<char *>("x"), 0, 0};
    EXPECT_EQ(__tr_register_component_1("TWO", &l, &cat, 1), 0);
    EXPECT_EQ(__tr_set_trace_levels_1("TWO:x=4"), 0);
    // The level arrives through the pointer registered under the second name, so these calls work
    // on the same component.
    EXPECT_EQ(l, 4);
    EXPECT_EQ(__tr_unregister_component_1("TWO"), 0);
    // TWO is already removed here; setting a size, an empty file name and ending tracing still
    // return 0 without it.
    EXPECT_EQ(__tr_set_size_1(8192), 0);
    EXPECT_EQ(__tr_set_filename_1(""), 0);
    EXPECT_EQ(__tr_term(), 0);
}

} // namespace
