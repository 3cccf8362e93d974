// Code levels by name and number (the invalid ones ending the daemon), their text forms
// and comparisons, the feature rule over a group's providers; the domain settings from
// the environment, the domain line, and the controller's migration request.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <grsv_codelevel.h>
#include <grsv_domain.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_provider.h>

#include "grsv_test_util.h"

using grsvtest::kNoonStamp;
using grsvtest::traced;

namespace {

// These are the variables that the domain cases set. They are cleared before each test and again
// before each domain case, since the environment belongs to the process and a value left there
// would reach later cases. A case that sets another variable needs its name added here.
const char *const kDomainVariables[] = {"HA_DOMAIN_TYPE",    "QGSD_OMNISCIENT_OVERSEER", "QGSD_MIXEDLEVEL",
                                        "QGSD_ALLOW_MIXING", "QGSD_NEW_FUNCTION",        "QGSD_ALLOW_SIMULATE_DEATH"};

// The domain and both code levels are process-wide objects that the tests change, so each test
// starts from freshly constructed ones. A default CodeLevel stands at level 10, which is why the
// expected lines say "from GSLevel(DRL=10)".
class Levels : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0x61F);
        for (const char *v : kDomainVariables)
            unsetenv(v);
        gDomainInfo = DomainInfo();
        gCodeLevel = CodeLevel();
        gkTrueDaemonLevel = CodeLevel();
    }
};

TEST_F(Levels, ByNameOrNumber)
{
    // Several names can share a level: "KESTIV-2.2", "WOLQ-3.3" and plain "8" all give 8. The
    // name's own number is not the level, so "WOLQ-2.4" gives 3.
    const struct {
        const char *text;
        int level;
    } cases[] = {
        {"KESTIV-2.2", 8}, {"8", 8},          {"WOLQ-3.3", 8},   {"KESTIV-1.2.1", 8}, {"WOLQ-2.2", 1},
        {"WOLQ-2.3", 2},   {"WOLQ-2.4", 3},   {"KESTIV-1.0", 4}, {"WOLQ-3.1", 4},     {"KESTIV-1.2", 5},
        {"10", 10},        {"6", 6},          {"8abc", 8}, // the number's leading digits, as atoi reads them
    };
    for (const auto &c : cases) {
        // A new object for each row keeps the starting level at 10; a shared one would start from
        // the row before and the "from" part would not match.
        CodeLevel l;
        const std::string out = traced([&] { l.SetCodeLevel(c.text, 0, "QGSD_CODELEVEL"); });
        EXPECT_EQ(c.level, l.GetCodeLevel()) << c.text;
        EXPECT_NE(std::string::npos, out.find("QGSD_CODELEVEL Setting CodeLevel from GSLevel(DRL=10) to ")) << out;
    }
    // By text the line comes even when the level does not change; by number it does not.
    CodeLevel l;
    // Both calls leave l at 10, so the change by number below still starts from 10.
    EXPECT_NE("", traced([&] { l.SetCodeLevel("10", 0, "again"); }));
    EXPECT_EQ("", traced([&] { l.SetCodeLevel(CodeLevel::kGastrevi, 0, "again"); }));
    // The trace bits passed in are added to TRACE_FYI, so the line carries both names. With 0, as
    // in the calls above, nothing is added.
    const std::string changed = traced([&] { l.SetCodeLevel(CodeLevel::kFelmar, TRACE_FSM.level, "by number"); });
    EXPECT_EQ(kNoonStamp + " TRACE_FYI TRACE_FSM : in main: by number Changing codeLevel from GSLevel(DRL=10) to "
                           "GSLevel(DRL=8)\n",
              changed);
}

TEST_F(Levels, InvalidLevelsEndTheDaemon)
{
    // The rows include an unknown name, numbers just outside 1 to 10, and one too long for an int.
    // A death test matches only standard error, while the trace goes to standard output, so the
    // child first points descriptor 1 at descriptor 2. The text goes into the pattern unescaped:
    // the dot of "WOLQ-9.9" matches loosely, and a text with brackets or a plus sign would have to
    // be escaped.
    for (const char *text : {"WOLQ-9.9", "11", "0", "", "99999999999999999999999"})
        EXPECT_DEATH(
            {
                dup2(2, 1);
                CodeLevel l;
                l.SetCodeLevel(text, 0, "QGSD_CODELEVEL");
            },
            std::string("TRACE_ERROR : in main: QGSD_CODELEVEL ") + text +
                " is an invalid code level\\.  current code level is: GSLevel\\(DRL=10\\)\n"
                ".*Assertion `!\"Invalid code level\"' failed")
            << text;
    // By number, the change is traced before the level is checked, so the line already shows 11
    // when the assertion fails. With a null caller text the object's address stands in its place,
    // hence the hexadecimal pattern.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            CodeLevel l;
            l.SetCodeLevel(CodeLevel::kFutureLevel, 0, nullptr);
        },
        "this\\[[0-9a-f]+\\]  Changing codeLevel from GSLevel\\(DRL=10\\) to GSLevel\\(DRL=11\\)\n"
        ".*Assertion `ValidLevel\\(codeLevel\\)' failed");
}

TEST_F(Levels, TextFormsAndComparisons)
{
    // 0 and 11 cannot be set (they end the daemon): the line of that death shows 11.
    const char *const forms[] = {"WOLQ 2.2(DRL=1)", "WOLQ 2.3 (or, 2.4)(DRL=2)", "WOLQ 2.4(DRL=3)", "KESTIV 1.0(DRL=4)",
                                 "WOLQ-3.2(DRL=5)", "GSLevel(DRL=6)",            "GSLevel(DRL=7)",  "GSLevel(DRL=8)",
                                 "GSLevel(DRL=9)",  "GSLevel(DRL=10)"};
    // Level n is compared with forms[n - 1]. The domain here is still the default one, and the
    // text of level 5 depends on it.
    for (int level = 1; level <= 10; ++level) {
        CodeLevel l;
        // Capturing the output here only keeps the change line out of the test's own output; the
        // text is dropped.
        traced([&] { l.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(level), 0, nullptr); });
        EXPECT_STREQ(forms[level - 1], l.StrValue().getText()) << level;
    }
    CodeLevel five;
    traced([&] { five.SetCodeLevel(CodeLevel::kElstrav, 0, nullptr); });
    // The same level now reads KESTIV-1.2 instead of WOLQ-3.2, because StrValue follows the global
    // domain's type and not only the object's level.
    gDomainInfo.SetDomainType(DomainInfo::kCLUSTER);
    EXPECT_STREQ("KESTIV-1.2(DRL=5)", five.StrValue().getText());

    // The first argument is the bar and the second the level measured against it. kDallowin lies
    // below 5 and kFelmar is 8, so this order holds and the swapped one does not.
    EXPECT_TRUE(CodeLevel::GivenLevelAtLeast(CodeLevel::kDallowin, CodeLevel::kFelmar));
    EXPECT_FALSE(CodeLevel::GivenLevelAtLeast(CodeLevel::kFelmar, CodeLevel::kDallowin));
    // Here the object's own level is measured against the argument: 5 reaches 5 but not 8.
    EXPECT_TRUE(five.WeAreAtLeastThisLevel(CodeLevel::kElstrav));
    EXPECT_FALSE(five.WeAreAtLeastThisLevel(CodeLevel::kFelmar));
    // These look from the argument's side: 8 is ahead of our 5, kDallowin is behind it, and an
    // equal level counts as at least ours.
    EXPECT_TRUE(five.GivenLevelAheadOfOurs(CodeLevel::kFelmar));
    EXPECT_TRUE(five.GivenLevelBehindOurs(CodeLevel::kDallowin));
    EXPECT_TRUE(five.GivenLevelAtLeastOurs(CodeLevel::kElstrav));
    EXPECT_TRUE(five < CodeLevel());
    EXPECT_TRUE(five != CodeLevel());

    // Levels 1 and 2 are the two sides of the limit: long group names start at 2.
    for (const auto &[level, supported] : {std::pair{1, false}, std::pair{2, true}, std::pair{10, true}}) {
        CodeLevel l;
        traced([&] { l.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(level), 0, nullptr); });
        EXPECT_EQ(supported, l.LongGroupNamesSupported() != 0) << level;
    }
}

TEST_F(Levels, FeatureWantingANewerLevel)
{
    // The level wanted is 8 in each row. A provider with its client or its daemon at 5 refuses the
    // feature even when this daemon is at 10. With the providers ready, a daemon at 5 gets it only
    // with kMixedOK in an unsafe domain, while a daemon at 10 gets it even with kMixedNotOK in a
    // safe one.
    const struct {
        int ours;
        int provider_client, provider_supp;
        CodeLevel::EAllowFunction mode;
        bool safe;
        bool allowed;
        const char *why;
    } cases[] = {
        {5, 8, 8, CodeLevel::kMixedOK, false, true, "all providers ready, an unsafe domain allows it"},
        {5, 8, 8, CodeLevel::kMixedOK, true, false, "a safe domain waits for this daemon"},
        {5, 8, 8, CodeLevel::kMixedNotOK, false, false, "mixing not wanted"},
        {10, 5, 8, CodeLevel::kMixedOK, false, false, "a client below the level"},
        {10, 8, 5, CodeLevel::kMixedOK, false, false, "a provider's daemon below the level"},
        {10, 8, 8, CodeLevel::kMixedNotOK, true, true, "everyone at the level"},
    };
    for (const auto &c : cases) {
        CodeLevel l;
        traced([&] { l.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(c.ours), 0, nullptr); });
        // The safety is set on the global domain, as the call under test is not handed a domain.
        gDomainInfo.SetDomainSafety(c.safe ? 1 : 0);
        const SGroupName name("g1");
        SGroup g(nullptr, &name, gkFALSE);
        // Two providers of another node: one at level 10, one at the case's levels.
        SProvider first(2, 1, 1, &g, 0, 0, 10, 10);
        SProvider second(2, 2, 1, &g, 0, 0, static_cast<uint8_t>(c.provider_client),
                         static_cast<uint8_t>(c.provider_supp));
        g.AppendRealProvider(&first, gkFALSE, gkFALSE, 0);
        g.AppendRealProvider(&second, gkFALSE, gkFALSE, 0);
        // A failed expectation does not leave the function, so the removals below still run.
        EXPECT_EQ(c.allowed, AllowFunctionWantingLevel(l, CodeLevel::kFelmar, &g, c.mode) != 0) << c.why;
        // The providers are declared after g and so are destroyed before it. They are taken out
        // while all three objects are still alive.
        g.RemoveRealProvider(&first, gkFALSE);
        g.RemoveRealProvider(&second, gkTRUE);
    }
}

// The numbers are what the object must hold after the call, also when result is 0 for a failure.
// The line needs to be only a part of the output.
struct DomainCase {
    std::vector<std::pair<const char *, const char *>> env;
    int result;
    int type, omniscient, mixed, mixing, safe, simdeath;
    const char *line; // a line the call writes
};

TEST_F(Levels, DomainFromTheEnvironment)
{
    // The mixed column shows how far a call got. It starts at 0 and becomes 1 when its step runs
    // with QGSD_MIXEDLEVEL unset. So "cluster", refused at the type, leaves 0, while "maybe",
    // refused at the later simulate-death step, leaves 1.
    const DomainCase cases[] = {
        {{{"HA_DOMAIN_TYPE", "CLUSTERS"}}, 1, 3, 0, 1, 1, 1, 1,
         "New Domain info: Type/Omniscience[CLUSTER/NotOmniscient] Mixed[Mixed] Mixing[Allowed] Safety[Safe] "
         "SimulateDeath[Enabled]"},
        {{{"HA_DOMAIN_TYPE", "WOLQ"}, {"QGSD_OMNISCIENT_OVERSEER", "no"}}, 1, 1, 0, 1, 1, 1, 1,
         "New Domain info: Type/Omniscience[WOLQ/NotOmniscient]"},
        {{{"HA_DOMAIN_TYPE", "TEST"}}, 1, 1, 1, 1, 1, 1, 1, "Type/Omniscience[WOLQ/Omniscient]"},
        {{{"HA_DOMAIN_TYPE", "MIRVA"}, {"QGSD_OMNISCIENT_OVERSEER", "yes"}}, 1, 2, 1, 1, 1, 1, 1,
         "Type/Omniscience[QESA/Omniscient]"},
        {{{"HA_DOMAIN_TYPE", "QESA"},
          {"QGSD_MIXEDLEVEL", "no"},
          {"QGSD_ALLOW_MIXING", "no"},
          {"QGSD_NEW_FUNCTION", "unsafe"},
          {"QGSD_ALLOW_SIMULATE_DEATH", "0"}},
         1, 2, 0, 0, 0, 0, 0, "Mixed[Uniform] Mixing[NotAllowed] Safety[Unsafe] SimulateDeath[Disabled]"},
        {{{"HA_DOMAIN_TYPE", "CLUSTER"}, {"QGSD_ALLOW_SIMULATE_DEATH", "no"}}, 1, 3, 0, 1, 1, 1, 0, "Disabled"},
        {{{"HA_DOMAIN_TYPE", "CLUSTER"}, {"QGSD_ALLOW_SIMULATE_DEATH", "1"}}, 1, 3, 0, 1, 1, 1, 1, "Enabled"},
        {{{"HA_DOMAIN_TYPE", "CLUSTER"}, {"QGSD_ALLOW_SIMULATE_DEATH", "maybe"}}, 0, 3, 0, 1, 1, 1, 1,
         "Unknown QGSD_ALLOW_SIMULATE_DEATH setting [maybe]"},
        // A failing step keeps what the steps before it set.
        {{{"HA_DOMAIN_TYPE", "CLUSTER"}, {"QGSD_MIXEDLEVEL", "no"}, {"QGSD_ALLOW_MIXING", "perhaps"}}, 0, 3, 0, 0, 1,
         1, 1, "Unknown QGSD_ALLOW_MIXING setting [perhaps]"},
        {{{"HA_DOMAIN_TYPE", "CLUSTER"}, {"QGSD_NEW_FUNCTION", "Safe"}}, 0, 3, 0, 1, 1, 1, 1,
         "Unknown QGSD_NEW_FUNCTION setting [Safe]"},
        {{{"HA_DOMAIN_TYPE", "CLUSTER"}, {"QGSD_OMNISCIENT_OVERSEER", ""}}, 0, 3, 0, 0, 1, 1, 1,
         "Unknown QGSD_OMNISCIENT_OVERSEER setting []"},
        {{{"HA_DOMAIN_TYPE", "cluster"}}, 0, 1, 1, 0, 1, 1, 1, "Unknown HA_DOMAIN_TYPE setting [cluster]"},
        {{}, 0, 1, 1, 0, 1, 1, 1, "HA_DOMAIN_TYPE not set in environment!"},
    };
    for (const auto &c : cases) {
        // Without this, the "no" and "unsafe" settings of the QESA row would still hold for the
        // CLUSTER rows after it.
        for (const char *v : kDomainVariables)
            unsetenv(v);
        for (const auto &[name, value] : c.env)
            setenv(name, value, 1);
        // A local object starts each row from the defaults, which the failing rows partly keep.
        DomainInfo d;
        int rc = -1;
        const std::string out = traced([&] { rc = d.SetDomain(); });
        // The last value set labels a failure. The empty row is handled apart because back() on an
        // empty vector is undefined.
        const std::string what = c.env.empty() ? "(nothing set)" : std::string(c.env.back().second);
        EXPECT_EQ(c.result, rc) << what;
        EXPECT_EQ(c.type, d.GetDomainType()) << what;
        EXPECT_EQ(c.omniscient, d.DoesDomainHaveOmniscientOverseer()) << what;
        EXPECT_EQ(c.mixed, d.IsDomainMixed()) << what;
        EXPECT_EQ(c.mixing, d.DoesDomainAllowMixing()) << what;
        EXPECT_EQ(c.safe, d.IsDomainSafe()) << what;
        EXPECT_EQ(c.simdeath, d.DoesDomainAllowSimDeath()) << what;
        EXPECT_NE(std::string::npos, out.find(c.line)) << what << "\n" << out;
        // Searching backwards from position 0 can match only at the start, so this demands that
        // the old settings come first, in failing calls too. It also pins the defaults.
        EXPECT_EQ(0u, out.rfind(kNoonStamp + " TRACE_FYI : in main: Old Domain info: Type/Omniscience[WOLQ/Omniscient] "
                                             "Mixed[Uniform] Mixing[Allowed] Safety[Safe] SimulateDeath[Enabled]\n",
                                0))
            << out;
    }
}

TEST_F(Levels, MigrationRequest)
{
    // A null result means no complaint. "done" complains only when the domain is both omniscient
    // and mixed, yet it clears mixed and raises the level either way. "begin" only turns mixing
    // on. The five bytes of "donex" differ from "done" with its NUL in the last byte alone, and
    // are refused without a change.
    const struct {
        const char *data;
        int length;
        bool omniscient, mixed;
        const char *result;
        int mixing_after, mixed_after;
        bool level_raised;
    } cases[] = {
        {"done", 4, true, true, "Migration done, but back-level daemons still in domain.\n", 0, 0, true},
        {"done", 5, false, true, nullptr, 0, 0, true}, // with its NUL
        {nullptr, 0, true, false, nullptr, 0, 0, true},
        {"x", 1, true, true, "Migration done, but back-level daemons still in domain.\n", 0, 0, true}, // 1 byte: none
        {"begin", 5, true, false, nullptr, 1, 0, false},
        {"start", 5, true, true, "Unknown migration flag given.\n", 0, 1, false},
        {"donex", 5, true, true, "Unknown migration flag given.\n", 0, 1, false},
    };
    for (const auto &c : cases) {
        // The request changes the global domain, so each row sets all three flags again.
        gDomainInfo.SetDomainOmniscience(c.omniscient);
        gDomainInfo.SetDomainMix(c.mixed);
        gDomainInfo.SetDomainMixing(0);
        traced([] {
            // Our level starts at 5 and the daemon's true level at 8, so a raise shows as 8 and
            // its absence as 5.
            gCodeLevel.SetCodeLevel(CodeLevel::kElstrav, 0, nullptr);
            gkTrueDaemonLevel.SetCodeLevel(CodeLevel::kFelmar, 0, nullptr);
        });
        // The request's text exactly as long as it says: a read past it is caught by the
        // sanitizer build.
        std::vector<char> data(c.data != nullptr ? c.data : "", (c.data != nullptr ? c.data : "") + c.length);
        // The start value is not null, so a row that expects null cannot pass unless the call
        // returned it.
        const char *result = "unset";
        const std::string out =
            traced([&] { result = gDomainInfo.MigrationStatus(0, c.data != nullptr ? data.data() : nullptr, c.length); });
        // A null result is compared as a pointer, the others by their text. The row with null data
        // can still be streamed, as the test library prints a null text as "(null)".
        if (c.result == nullptr)
            EXPECT_EQ(nullptr, result) << c.data;
        else
            EXPECT_STREQ(c.result, result) << c.data;
        EXPECT_EQ(c.mixing_after, gDomainInfo.DoesDomainAllowMixing()) << c.data;
        EXPECT_EQ(c.mixed_after, gDomainInfo.IsDomainMixed()) << c.data;
        EXPECT_EQ(c.level_raised ? CodeLevel::kFelmar : CodeLevel::kElstrav, gCodeLevel.GetCodeLevel()) << c.data;
        // The request is traced even when its flag is unknown.
        EXPECT_NE(std::string::npos, out.find("grsvmigrate request from SVC in ")) << out;
    }
}

} // namespace
