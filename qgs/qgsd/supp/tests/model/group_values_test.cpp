// The group layer's values: the protocol token's arithmetic, forms and trace text; group
// and member names with their limits and placeholders; group attributes, their three
// flat forms (against gswire/supp.py's independent writing of the layouts, both ways)
// and the order in which a joiner's attributes are refused.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_protocol.h>
#include <grsv_protocol_token.h>

#include "attr_cases.h"
#include "grsv_test_util.h"

namespace {

// Code level and trace level are global, so the fixture puts both back to known values around each
// test. TRACE_FYI has to be on, since the tests look for text written at that level.
class Values : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, TRACE_FYI.level, nullptr);
    }
    // LongGroupNamesNeedCodeLevelTwo leaves the global level at that of its last row; without this
    // reset, tests outside the fixture that run later would inherit it.
    void TearDown() override { gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, TRACE_FYI.level, nullptr); }
};

// Gives "sequence/level", so one string comparison checks both halves and a failure prints them. A
// default token reads "65535/-1".
std::string text(const SProtocolToken &t)
{
    return std::to_string(t.GetSequence().GetValue()) + "/" + std::to_string(t.GetLevel());
}

// ---- the protocol token

TEST_F(Values, TokensStepCompareAndFlatten)
{
    // The default token holds sequence 65535 and level -1, as the Flatten checks below confirm.
    // Counting must therefore never produce 65535, which is why 65534 plus 1 gives 0.
    const SProtocolToken absent;
    struct Step {
        const char *why;
        SProtocolToken from;
        unsigned short sequenceStep;
        int levelStep;
        const char *to;
        const char *trace; // a line the step writes, or null
    } steps[] = {
        {"past 65534 comes 0", SProtocolToken(SequenceNum(65534), 7), 1, 0, "0/7", nullptr},
        {"up to 65534", SProtocolToken(SequenceNum(65533), 7), 1, 0, "65534/7", nullptr},
        {"an absent sequence stays absent, the level moves", absent, 3, 2, "65535/1", "Adding to Nil not allowed"},
        {"the level alone", SProtocolToken(SequenceNum(12), 30), 0, 1, "12/31", nullptr},
    };
    // In the absent row only the level moves: -1 + 2 = 1, while 65535 stays, giving "65535/1" and
    // a trace line about the refused addition.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.why);
        // The step changes the token in place, so it works on a copy and the row stays as written.
        SProtocolToken t(s.from);
        const std::string out = grsvtest::traced([&] {
            // A zero sequence step selects the += operator, which takes a level alone; the other
            // rows go through Increment, so both ways of stepping are covered.
            if (s.sequenceStep == 0)
                t += s.levelStep;
            else
                t.Increment(s.sequenceStep, s.levelStep);
        });
        EXPECT_EQ(s.to, text(t));
        // A null trace means the row makes no claim about the output; it does not assert that
        // nothing was written.
        if (s.trace != nullptr) {
            EXPECT_NE(std::string::npos, out.find(s.trace)) << out;
        }
    }

    // The second pair guards against treating sequence 0 with level -1 as absent: the level
    // matches the default token's, but the sequence does not.
    struct Equal {
        SProtocolToken a, b;
        bool equal;
    } pairs[] = {
        {absent, SProtocolToken(), true},
        {absent, SProtocolToken(SequenceNum(0), -1), false},
        {SProtocolToken(SequenceNum(5), 9), SProtocolToken(SequenceNum(5), 10), false},
        {SProtocolToken(SequenceNum(5), 9), SProtocolToken(SequenceNum(5), 9), true},
    };
    for (const Equal &e : pairs) {
        SCOPED_TRACE(text(e.a) + " " + text(e.b));
        // Both operators are checked for each pair, so a change to one that leaves the other
        // behind is caught. The "!= 0" turns the library's Boolean into a bool for the comparison.
        EXPECT_EQ(e.equal, (e.a == e.b) != 0);
        EXPECT_EQ(!e.equal, (e.a != e.b) != 0);
    }

    // The integer form: the sequence zero-extended, then the level; the place after it.
    int where[3] = {0, 0, 0x5A5A};
    // The third element is a guard: the returned pointer must point at it, and its value must
    // survive, which shows that exactly two integers were written.
    EXPECT_EQ(&where[2], absent.Flatten(&where[0], &where[1]));
    EXPECT_EQ(65535, where[0]);
    EXPECT_EQ(-1, where[1]);
    EXPECT_EQ(0x5A5A, where[2]);
    SVProtocol::fkWildCardProtocolToken.Flatten(&where[0], &where[1]);
    EXPECT_EQ(65000, where[0]);
    // This level has its top bit set and is negative as an int, so it is compared as unsigned.
    EXPECT_EQ(0xFEEDBEEFu, static_cast<uint32_t>(where[1]));
    EXPECT_EQ("1/1", text(SGroup::fkInitGroupProtocolToken));

    // The 8 bytes of a message: little-endian, the sequence in a 32-bit word.
    uint8_t bytes[SProtocolToken::kFlatSize];
    // The values have distinct bytes so that a swapped order shows: 0x1234 becomes 34 12 followed
    // by two zero bytes that widen it, and 0x01020304 becomes 04 03 02 01.
    SProtocolToken(SequenceNum(0x1234), 0x01020304).Flatten(bytes);
    const uint8_t expected[] = {0x34, 0x12, 0, 0, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, memcmp(expected, bytes, sizeof bytes));

    const std::string out =
        grsvtest::traced([] { _traceStream << TRACE_FYI << SProtocolToken(SequenceNum(42), 43) << endl; });
    EXPECT_NE(std::string::npos, out.find("ProtocolToken[42/43]")) << out;
}

// ---- names

TEST_F(Values, GroupNamesKeepTheirLimitAndTheNullNameIsThePlaceholder)
{
    // One string is longer than the 64-byte limit, the other one byte longer than 16. The lambdas
    // below hold them by reference, so they must outlive the rows.
    const std::string seventy(70, 'x'), seventeen = "abcdefghijklmnopq";
    // The rows separate two ways of building a name. With an explicit length the text stops at
    // that length, at 64 bytes or at a zero byte, whichever comes first; a plain C string keeps
    // its full 70 bytes.
    struct Row {
        const char *why;
        std::function<SGroupName()> make;
        std::string bytes;
        bool null;
    } rows[] = {
        {"3 bytes with length 64", [] { return SGroupName("abc", 64); }, "abc", false},
        {"70 bytes with length 100", [&] { return SGroupName(seventy.c_str(), 100); }, std::string(64, 'x'), false},
        {"a 17-byte string with length 16", [&] { return SGroupName(seventeen.c_str(), 16); }, seventeen.substr(0, 16),
         false},
        {"the first zero byte ends it", [] { return SGroupName("ab\0cd", 5); }, "ab", false},
        {"null bytes with length 10", [] { return SGroupName(nullptr, 10); }, "NoTgIvEn$", true},
        {"the empty string", [] { return SGroupName(""); }, "NoTgIvEn$", true},
        {"the default", [] { return SGroupName(); }, "NoTgIvEn$", true},
        {"the placeholder given by a caller", [] { return SGroupName("NoTgIvEn$"); }, "NoTgIvEn$", true},
        {"a C string is not cut", [&] { return SGroupName(seventy.c_str()); }, seventy, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        const SGroupName n = r.make();
        // Building the string from GetSize checks the stored length along with the bytes;
        // comparing GetText alone would miss a wrong size.
        EXPECT_EQ(r.bytes, std::string(n.GetText(), static_cast<size_t>(n.GetSize())));
        EXPECT_EQ(r.null, n.IsNull() != 0);
    }
    // Equal bytes are equal names whatever their limits; letter case is not.
    SGroupName a("g1"), b("g1", 16);
    // Sets a limit on b that differs from a's, so the equality below shows that limits play no
    // part in comparing names.
    b.maxLength = 16;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(SGroupName("G1") != a);
    // A copy keeps the source's limits.
    EXPECT_EQ(16u, SGroupName(b).maxLength);
}

TEST_F(Values, LongGroupNamesNeedCodeLevelTwo)
{
    // The boundary lies between 16 and 17 bytes at the lower level: 17 bytes pass at kBostrane and
    // fail at kArvendel, where 16 still pass.
    struct Row {
        const char *name;
        CodeLevel::ECodeLevel level;
        bool legal;
    } rows[] = {
        {"abcdefghijklmnopq", CodeLevel::kBostrane, true},
        {"abcdefghijklmnopq", CodeLevel::kArvendel, false},
        {"abcdefghijklmnop", CodeLevel::kArvendel, true},
        {"", CodeLevel::kArvendel, true}, // the null name
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(r.level));
        gCodeLevel.SetCodeLevel(r.level, TRACE_FYI.level, nullptr);
        EXPECT_EQ(r.legal, SGroupName(r.name).IsNameLengthLegal() != 0);
        // A source group's name counts for the attributes the same way.
        const SGroupAttributes attrs(0, 1, 1, 1, 3, 0, 0, "g1", r.name, 1, 84, 2);
        // The group name "g1" is short at either level, so only the source group's name can decide
        // the result.
        EXPECT_EQ(r.legal, attrs.NameLengthsAllowed() != 0);
    }
}

TEST_F(Values, MemberNamesAndTheTraceTexts)
{
    const std::string forty(40, 'm');
    EXPECT_EQ(std::string(32, 'm'), SMemberName(forty.c_str(), 40).GetText());
    EXPECT_STREQ("noNameGiven", SMemberName().GetText());
    EXPECT_TRUE(SMemberName("").IsNull());
    EXPECT_FALSE(SMemberName("alice").IsNull());
    EXPECT_STREQ("SMemberName_2", SMemberName("bob", 3).GetClassName());

    // The counters are global and already hold what earlier tests built, so only the differences
    // from here on mean anything.
    const long made = numberOfGroupNamesConstructed, gone = numberOfGroupNamesDestructed;
    std::string out = grsvtest::traced([] {
        _traceStream << TRACE_FYI << SGroupName("g1") << endl;
        _traceStream << TRACE_FYI << SMemberName("alice") << endl;
        // A client's bytes never end a line or forge the next.
        _traceStream << TRACE_FYI << "[" << static_cast<const STSuppNames &>(SGroupName("a\nb\\")) << "]" << endl;
    });
    EXPECT_NE(std::string::npos, out.find("SGroupName: (min/max)length: (1/64)2 value: g1")) << out;
    EXPECT_NE(std::string::npos, out.find("SMemberName: (min/max)length: (1/32)5alice")) << out;
    // The newline comes out as \x0a and the backslash as \x5c. Escaping the backslash too keeps a
    // name that contains the text "\x0a" distinguishable from one with a real newline.
    EXPECT_NE(std::string::npos, out.find("[a\\x0ab\\x5c]")) << out;
    // Each temporary name dies at the end of its own statement, so by now constructions and
    // destructions must balance; a gap would mean a leaked or uncounted name.
    EXPECT_EQ(numberOfGroupNamesConstructed - made, numberOfGroupNamesDestructed - gone);
}

// ---- attributes

// The attributes of the generated cases: version 1, size 84, client version 2, batch
// joins, 2 phases, 1 reflection phase, approve, don't care, 30 s.
SGroupAttributes joinAttributes(const char *name, const char *source)
{
    // The arguments are positional and mostly plain numbers, so order matters: batching, join
    // phases, reflection phases, default vote, merge control, join and reflection time limits, the
    // two names, version, size, client version. A null source means no source group.
    return SGroupAttributes(GR_SV_BATCH_JOINS, 2, 1, 1, 3, 30, 0, name, source, 1, 84, 2);
}

// Returns just the bytes that belong to the level: 148 at level 2, 52 at level 1. The buffer is
// aligned to 4 because the writer rounds its end position up.
std::vector<uint8_t> daemonForm(const SGroupAttributes &a, unsigned short level = 2)
{
    alignas(4) uint8_t out[SGroupAttributes::kFlatSize] = {};
    a.Flatten(out, level);
    return std::vector<uint8_t>(out, out + SGroupAttributes::FlattenSize(level));
}

// The 0xEE fill makes a byte the writer skips show up as a difference, which matters where zeros
// are expected. The returned pointer must land exactly at the end of the form.
std::vector<uint8_t> clientForm(const SGroupAttributes &a)
{
    std::vector<uint8_t> out(SGroupAttributes::kExternalSize, 0xEE);
    EXPECT_EQ(out.data() + out.size(), a.FlattenExternal(out.data()));
    return out;
}

TEST_F(Values, TheFlatFormsAreGswiresBytesBothWays)
{
    // Each row is written and compared with the stored bytes; the daemon forms are then read back
    // from those stored bytes, not from the writer's output, so an error shared by writer and
    // reader cannot hide.
    struct Row {
        const char *why;
        const char *name, *source;
        std::function<std::vector<uint8_t>(const SGroupAttributes &)> write;
        const std::vector<uint8_t> &expected;
        unsigned short readLevel; // 0: not read back (the client form)
    } rows[] = {
        {"new form, no source group", "g1", nullptr, [](const SGroupAttributes &a) { return daemonForm(a); },
         attrcases::kNewNoSource, 2},
        {"new form, a source group", "t1", "src", [](const SGroupAttributes &a) { return daemonForm(a); },
         attrcases::kNewWithSource, 2},
        {"old form", "g1", nullptr, [](const SGroupAttributes &a) { return daemonForm(a, 1); },
         attrcases::kOldNoSource, 1},
        {"client form, a source group", "t1", "src", clientForm, attrcases::kClientWithSource, 0},
        {"client form, no source group: zeros", "g1", nullptr, clientForm, attrcases::kClientNoSource, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        const SGroupAttributes a = joinAttributes(r.name, r.source);
        EXPECT_EQ(r.expected, r.write(a));
        if (r.readLevel == 0)
            continue;
        SGroupAttributes *back = nullptr;
        // An ASSERT, because the lines below dereference the object. Read hands over an object
        // that the test must delete.
        ASSERT_TRUE(SGroupAttributes::Read(r.expected.data(), r.expected.size(), &back, r.readLevel));
        String reason;
        EXPECT_TRUE(a.CompareAttributes(*back, reason)) << reason.GetText();
        EXPECT_EQ(r.source != nullptr, back->IsSourceGroupGiven() != 0);
        // CompareAttributes ignores version and size, as the first row of the next test shows, so
        // they are checked separately.
        EXPECT_EQ(a.version, back->version);
        EXPECT_EQ(a.sizeofAttributes, back->sizeofAttributes);
        delete back;
        // A byte short of the form is not read.
        EXPECT_FALSE(SGroupAttributes::Read(r.expected.data(), r.expected.size() - 1, &back, r.readLevel));
        // The pointer still holds the deleted object's address before the failed Read, so this
        // also shows that a failure resets it to null and leaves nothing to free twice.
        EXPECT_EQ(nullptr, back);
    }

    // The client form's bytes 52 to 83 are zero without a source group.
    const std::vector<uint8_t> client = clientForm(joinAttributes("g1", nullptr));
    EXPECT_EQ(std::vector<uint8_t>(32, 0), std::vector<uint8_t>(client.begin() + 52, client.end()));
    // The new form's name fields: "g1" and 62 zeros, "NoTgIvEn$" and 55 zeros.
    const std::vector<uint8_t> flat = daemonForm(joinAttributes("g1", nullptr));
    // The layout is 20 bytes of fixed fields, then two names of 64 bytes: 20 to 83 and 84 to 147.
    // The old form has 16-byte names instead: 20 + 16 + 16 = 52.
    EXPECT_EQ(0, memcmp(flat.data() + 20, "g1", 2));
    EXPECT_EQ(std::vector<uint8_t>(62, 0), std::vector<uint8_t>(flat.begin() + 22, flat.begin() + 84));
    EXPECT_EQ(0, memcmp(flat.data() + 84, "NoTgIvEn$", 9));
    EXPECT_EQ(std::vector<uint8_t>(55, 0), std::vector<uint8_t>(flat.begin() + 93, flat.end()));

    // An old form whose 16-byte names hold no zero byte reads back as 16 bytes each.
    SGroupAttributes *old = nullptr;
    ASSERT_TRUE(SGroupAttributes::Read(attrcases::kOldFullNames.data(), attrcases::kOldFullNames.size(), &old, 1));
    EXPECT_EQ("abcdefghijklmnop", std::string(old->groupName.GetText()));
    EXPECT_EQ("0123456789abcdef", std::string(old->sourceGroupName.GetText()));
    delete old;

    // After its 148 bytes the writer moves up to a multiple of 4 from the start.
    alignas(4) uint8_t message[256] = {};
    const SGroupAttributes a = joinAttributes("g1", nullptr);
    EXPECT_EQ(message + 148, a.Flatten(message));
    // 34 + 148 = 182, which is rounded up to 184. The other two ends, 148 and 52, are multiples of
    // 4 already and stay put.
    EXPECT_EQ(message + 184, a.Flatten(message + 34));
    EXPECT_EQ(message + 52, a.Flatten(message, 1));
}

TEST_F(Values, AJoinersAttributesAreRefusedByTheFirstFieldThatDiffers)
{
    using Change = std::function<void(SGroupAttributes &)>;
    // Rows that change two fields pin the order of the checks, since the reason must name the
    // earlier one. The reflection fields count only when both sides have the same source group.
    struct Row {
        const char *why;
        const char *source; // both sides'
        Change change;      // of the joiner's
        const char *reason;
    } rows[] = {
        {"version and size only", nullptr,
         [](SGroupAttributes &a) {
             a.version = 9;
             a.sizeofAttributes = 1;
         },
         "same"},
        {"reflection phases without a source group", nullptr, [](SGroupAttributes &a) { a.reflectionNumPhases = 2; },
         "same"},
        {"reflection phases with the same source group", "s1", [](SGroupAttributes &a) { a.reflectionNumPhases = 2; },
         "reflectionNumPhases"},
        {"reflection time limit with the same source group", "s1",
         [](SGroupAttributes &a) { a.reflectionTimeLimit = 5; }, "reflectionTimeLimit"},
        {"another source group", "s1",
         [](SGroupAttributes &a) {
             const SGroupName other("s2");
             a.SetSourceGroupName(&other);
         },
         "sourceGroupName"},
        {"a source group on one side", nullptr,
         [](SGroupAttributes &a) {
             const SGroupName s("s1");
             a.SetSourceGroupName(&s);
         },
         "sourceNameGiven"},
        {"batching and default vote", nullptr,
         [](SGroupAttributes &a) {
             // Both fields differ here, but batching is compared before the default vote and so
             // gives the reason.
             a.batchability = GR_SV_BATCH_BOTH;
             a.defaultVote = 3;
         },
         "batchability"},
        {"client version first of all", nullptr,
         [](SGroupAttributes &a) {
             a.supplicantVersion = 4;
             a.batchability = 0;
         },
         "suppVersion"},
        {"phases", nullptr, [](SGroupAttributes &a) { a.jfNumPhases = 1; }, "joinNumPhases"},
        {"default vote", nullptr, [](SGroupAttributes &a) { a.defaultVote = 3; }, "defaultVote"},
        {"merge control", nullptr, [](SGroupAttributes &a) { a.mergeControl = 0; }, "mergeControl"},
        {"time limit", nullptr, [](SGroupAttributes &a) { a.jfTimeLimit = 31; }, "joinTimeLimit"},
        {"group name", nullptr,
         [](SGroupAttributes &a) {
             const SGroupName other("g2");
             a.SetGroupName(&other);
         },
         "groupName"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        const SGroupAttributes group = joinAttributes("g1", r.source);
        // Both sides start out equal, so whatever reason comes back is due to the row's change
        // alone.
        SGroupAttributes joiner = joinAttributes("g1", r.source);
        r.change(joiner);
        String reason;
        // The word "same" serves as the expected success too: the comparison must return true
        // exactly in the rows whose reason is "same".
        EXPECT_EQ(strcmp(r.reason, "same") == 0, group.CompareAttributes(joiner, reason) != 0);
        EXPECT_STREQ(r.reason, reason.GetText());
    }
    const SGroupAttributes one = joinAttributes("g1", nullptr);
    String reason;
    EXPECT_TRUE(one.CompareAttributes(one, reason));
    EXPECT_STREQ("same", reason.GetText());
}

TEST_F(Values, AttributeNamesCopiesAndTraces)
{
    const SGroupAttributes plain = joinAttributes("g1", nullptr), target = joinAttributes("t1", "s1");
    SGroupName *name = nullptr;
    EXPECT_FALSE(plain.GetSourceGroupName(&name));
    // A failed lookup must leave the pointer null, so a caller can tell that there is nothing to
    // delete.
    EXPECT_EQ(nullptr, name);
    ASSERT_TRUE(target.GetSourceGroupName(&name));
    EXPECT_STREQ("s1", name->GetText());
    // The getters give the caller a name to delete; the pointer is then reused for the group name.
    delete name;
    name = plain.GetGroupName();
    EXPECT_TRUE(plain.MatchGroupName(*name));
    delete name;
    struct Match {
        const SGroupAttributes &a, &b;
        bool same;
    } matches[] = {{plain, plain, true}, {plain, target, false}, {target, target, true}};
    // Two sets of attributes that both lack a source group match each other, yet the placeholder
    // passed as text matches nothing, as the next check shows.
    for (const Match &m : matches)
        EXPECT_EQ(m.same, m.a.MatchSourceGroupName(m.b) != 0);
    EXPECT_FALSE(plain.MatchSourceGroupName("NoTgIvEn$"));
    EXPECT_TRUE(target.MatchSourceGroupName("s1"));
    // Explicit names are cut to the 32 bytes of a client's records.
    const SGroupAttributes cut = joinAttributes(std::string(40, 'x').c_str(), std::string(40, 'y').c_str());
    // The limit of 32 belongs to the attributes: a group name built on its own from a C string
    // kept 70 bytes.
    EXPECT_EQ(32, cut.groupName.GetSize());
    EXPECT_EQ(32, cut.sourceGroupName.GetSize());

    const long made = numberOfAttributesConstructed, gone = numberOfAttributesDestructed;
    const std::string out = grsvtest::traced([&] {
        // Only the copy and deact count as constructed, hence 2 below; the assignment between them
        // is traced but builds no further attributes.
        SGroupAttributes copy(target);
        copy = plain;
        // Reflection phases 7 and default vote 9 are outside the known values and must be traced
        // as unknown rather than break the output. The client version passed is 4, but the trace
        // shows 0 for this group name.
        SGroupAttributes deact(GR_SV_BATCH_LEAVES | GR_SV_DEACTIVATE_ON_FAILURE, 1, 7, 9, 2, 5, 6, "dpnMembership",
                               nullptr, 3, 148, 4);
    });
    EXPECT_EQ(2, numberOfAttributesConstructed - made);
    EXPECT_EQ(2, numberOfAttributesDestructed - gone);
    const char *texts[] = {
        "Constructed: Group attributes[{group name: t1 source group name: s1}\n"
        " batching[Batch joins] membership phases[N phases] reflection phases[1 phase]\n"
        "default vote[Approve] merge control[Don't care]\n"
        "membership time limit[30] reflection time limit[0]\n"
        "client version[2] version[1] size[84]",
        "Assigned: Group attributes[{group name: g1}",
        // Unknown values have texts of their own; the dpn group shows client version 0.
        " batching[Batch leaves| DeactivateOnFailure] membership phases[1 phase] reflection phases[?? unknown "
        "number of phases ??]\ndefault vote[?? Unknown vote ??] merge control[Smaller]\nmembership time limit[5] "
        "reflection time limit[6]\nclient version[0] version[3] size[148]",
        "Destructed: Group attributes[{group name: dpnMembership}",
    };
    // Each text is searched for anywhere in the output, so the order of the trace lines among
    // themselves is not checked.
    for (const char *t : texts)
        EXPECT_NE(std::string::npos, out.find(t)) << t << "\n" << out;
}

TEST(ValuesDeathTest, AttributesWithoutANameStopTheDaemon)
{
    // The threadsafe style runs the test binary again for the child process instead of continuing
    // from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Null, the empty string and the placeholder all yield the null name. The child sends stdout
    // to stderr because the death check matches stderr only, and sets the time itself since this
    // test has no fixture.
    for (const char *name : {static_cast<const char *>(nullptr), "", "NoTgIvEn$"})
        EXPECT_DEATH(
            {
                dup2(2, 1);
                grsvtest::fixed_time(0xFFFF);
                SGroupAttributes a(0, 1, 1, 1, 3, 0, 0, name, nullptr, 1, 84, 2);
            },
            "Constructing group attributes without a name\\.(.|\n)*Failed assertion: !groupName\\.IsNull\\(\\)")
            << (name != nullptr ? name : "(null)");
}

} // namespace
