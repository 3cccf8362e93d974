// Message codes and texts: every code's built-in text and number, the texts the Part
// quotes, the catalog compiled from our source against the built-in table, a catalog of
// other texts replacing them all, the state texts, and what svcerr shows for each kind.
#include <gtest/gtest.h>

#include <svcctl.h>
#include <vmq.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

#include "svc_test_host.h"

namespace {

using svctest::captured;

// The codes between -9155 and -9001 that have no text. Two tests read this set: one expects no
// built-in text for them, the other expects that a catalog cannot give them one. A code that gains
// a text must leave the set.
const std::set<int> kNoText = {-9041, -9042, -9045, -9049, -9060, -9106, -9107, -9116};

// Turns both outcomes into a string, so that a missing text can be compared like any other. The
// text is copied on return, which lets a caller keep it across later lookups and changes of
// NLSPATH.
std::string err_text(int code)
{
    char *t = nullptr;
    return svc_err_msg(code, &t) == 0 ? t : "<none>";
}

class Messages : public ::testing::Test {
protected:
    // The directory does not exist, so no catalog is found through NLSPATH and the built-in texts
    // are what the tests see. %N stands for the catalog's name.
    void SetUp() override { setenv("NLSPATH", "/nonexistent/%N", 1); }
    // Also undoes the paths that the Catalogs test sets in its body, so they do not reach a later
    // test.
    void TearDown() override { unsetenv("NLSPATH"); }
};

TEST_F(Messages, EveryCodeAndItsNumber)
{
    for (int code = -9155; code <= -9001; ++code) {
        std::string t = err_text(code);
        if (kNoText.count(code)) {
            EXPECT_EQ("<none>", t) << code;
            continue;
        }
        char number[32];
        // The number in the text is the code without its sign, less 9000, in at least three
        // digits: -9085 gives 9085 - 9000 = 85 and so "0513-085 ".
        snprintf(number, sizeof number, "0513-%03d ", -code - 9000);
        EXPECT_EQ(0u, t.find(number)) << code << ": " << t;
        // The text of -9011 is the one that ends without a newline; the next test quotes it in
        // full.
        if (code != -9011) {
            EXPECT_EQ('\n', t.back()) << code;
        }
    }
    // The nearest codes on both sides of the range, and small values that are no message codes,
    // must be refused as well.
    for (int code : {-9000, -9156, 0, 1, -1})
        EXPECT_EQ("<none>", err_text(code)) << code;
    char buf[SVC_MSGMAX];
    // The variant that writes to the caller's buffer reports a code without text by returning -1.
    EXPECT_EQ(-1, svc_err_msg_r(-9041, buf));
}

TEST_F(Messages, QuotedTexts)
{
    // These are the texts before filling, so places such as %1$s are still in them.
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {-9001, "0513-001 The Service Controller daemon is not active.\n"},
        {-9011, "0513-011 The subsystem reply length is invalid. The valid lengths for the reply size must be "
                "between the size of a svchdr structure and SVCPKTMAX, or the size of a short."},
        {-9059, "0513-059 The %1$s Subsystem has been started. Subsystem PID is %2$s.\n"},
        {-9080, "0513-080 Usage: svcdelserver -t subserver_type\n"},
        {-9090, "0513-090 There has been an unexpected database error with VMQ.\nPlease record this number "
                "'%1$s' and contact system administration.\n"},
        {-9134, "0513-134 The configuration request was succesfully passed to the %1$s subsystem.\n"},
        {-9143, "0513-143 The Service Controller method not found. \n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, err_text(c.code));
    // Only the beginning is compared, because find returns 0 when the text starts with the given
    // words.
    EXPECT_EQ(0u, err_text(-9069).find("0513-069 Usage: svcadd -s subsystem_name \n\t-p subsystem_path \n\t-u userid"));
    for (int usage : {-9038, -9039, -9040})
        EXPECT_NE(std::string::npos, err_text(usage).find(" Usage: svc")) << usage;
}

TEST_F(Messages, StateTexts)
{
    // The table tells two cases apart. States 0, 4 and 13 lie inside the range and have an empty
    // text, while 16 and -1 lie outside it and give "unknown status".
    struct Case {
        int state;
        const char *text;
    } cases[] = {{0, ""},   {1, "active"},  {2, "inactive"}, {4, ""},     {5, "warned to stop"},
                 {11, "inoperative"}, {13, ""}, {15, "testing"}, {16, "unknown status"}, {-1, "unknown status"}};
    char buf[SVC_MSGMAX];
    for (const Case &c : cases) {
        EXPECT_STREQ(c.text, svcstattxt(c.state)) << c.state;
        EXPECT_STREQ(c.text, svcstattxt_r(c.state, buf)) << c.state;
    }
    char a[SVC_MSGMAX], b[SVC_MSGMAX];
    svcstathdr(a, b);
    EXPECT_STREQ("Subsystem        ", a);
    EXPECT_STREQ("Group            PID     Status", b);
}

TEST_F(Messages, Filling)
{
    // The rows fix the filling rules. Inserts go in by number or, for plain %s, in order; a null
    // insert leaves nothing; %% becomes one percent sign. Any other sequence, such as %d or %4$s,
    // is copied as it stands.
    struct Case {
        const char *msg, *t1, *t2, *t3, *want;
    } cases[] = {
        {"a %1$s b %2$s c %3$s", "x", "y", "z", "a x b y c z"},
        {"%2$s %1$s", "one", nullptr, nullptr, " one"},
        {"%s and %s", "p", "q", nullptr, "p and q"},
        {"100%% %d %n %4$s %1$d", "x", nullptr, nullptr, "100% %d %n %4$s %1$d"},
        {"%1$s", "%2$s", "no", nullptr, "%2$s"}, // an insert is never read again
        {"trailing %", nullptr, nullptr, nullptr, "trailing %"},
    };
    for (const Case &c : cases) {
        char out[256];
        svc_fill_msg(c.msg, c.t1, c.t2, c.t3, out, sizeof out);
        EXPECT_STREQ(c.want, out) << c.msg;
    }
    // Six bytes hold five letters and the terminator, so "abcdefgh" is cut to "abcde" and nothing
    // is written beyond the buffer.
    char small[6];
    svc_fill_msg("%1$s", "abcdefgh", nullptr, nullptr, small, sizeof small);
    EXPECT_STREQ("abcde", small);
}

TEST_F(Messages, ShownByKind)
{
    // The kind decides what happens to a code without a text of its own. SVC shows the bare
    // number, VMQ puts it into message 0513-090, and ANY takes the fallback if there is one. A
    // fallback gets no inserts, so its %1$s stays, but %% becomes % and a missing final newline is
    // added.
    struct Case {
        int kind, code;
        const char *t1, *fallback, *want;
    } cases[] = {
        {SVC_KIND_SVC, -9085, "demo", nullptr, "0513-085 The demo Subsystem is not on file.\n"},
        {SVC_KIND_SVC, -9041, nullptr, nullptr, "SVC Message or Error code: -9041\n"},
        {SVC_KIND_VMQ, VMQ_ECRIT, nullptr, nullptr, "The search criterion is not valid.\n"},
        {SVC_KIND_VMQ, 42, nullptr, nullptr,
         "0513-090 There has been an unexpected database error with VMQ.\nPlease record this number '42' and "
         "contact system administration.\n"},
        {SVC_KIND_ANY, -9004, "grp", "ignored", "0513-004 The Subsystem or Group, grp, is currently inoperative.\n"},
        {SVC_KIND_ANY, -1, "demo", "peer says %1$s and 50%%", "peer says %1$s and 50%\n"},
        {SVC_KIND_ANY, -9000, nullptr, nullptr, "Unknown message or error code: -9000\n"},
        {SVC_KIND_ANY, -9000, nullptr, "", "Unknown message or error code: -9000\n"},
        {SVC_KIND_ANY, -9041, nullptr, "text\n", "text\n"},
    };
    for (const Case &c : cases) {
        std::string got = captured([&] { svcerr(c.kind, c.code, 1, c.t1, nullptr, nullptr, c.fallback); });
        EXPECT_EQ(c.want, got) << c.kind << " " << c.code;
    }
}

// The catalog built from our source holds exactly the built-in texts; a catalog with
// other texts replaces every one of them.
TEST_F(Messages, Catalogs)
{
    // Indexed by message number, 1 to 155, so element 0 stays unused; the states run from 0 to 15.
    std::string built[156], states[16];
    // The built-in texts have to be collected before NLSPATH is changed below, or the catalog
    // would be compared with itself.
    for (int code = -9155; code <= -9001; ++code)
        built[-code - 9000] = err_text(code);
    for (int s = 0; s < 16; ++s)
        states[s] = svcstattxt(s);

    // ZT_BINARY_DIR must be set in the environment, because a std::string cannot be made from a
    // null pointer. The lookups that follow must notice the new NLSPATH within the same process.
    setenv("NLSPATH", (std::string(getenv("ZT_BINARY_DIR")) + "/catalogs/%N").c_str(), 1);
    for (int code = -9155; code <= -9001; ++code)
        EXPECT_EQ(built[-code - 9000], err_text(code)) << code;
    for (int s = 0; s < 16; ++s)
        EXPECT_EQ(states[s], svcstattxt(s)) << s;

    // mkdtemp writes the chosen name over the X characters, so this has to be an array and not a
    // pointer to a literal.
    char dir[] = "/tmp/svccat.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string src = std::string(dir) + "/svc.msg", cat = std::string(dir) + "/svc.cat";
    FILE *f = fopen(src.c_str(), "w");
    // Set 1 holds the state texts, set 2 the status heading and set 3 the messages. Set 1 gets
    // message 1 alone, which leaves state 2 to show what happens to an absent entry.
    fprintf(f, "$quote \"\n$set 1\n1 \"aktiv\"\n$set 2\n1 \"Name:Gruppe\"\n$set 3\n");
    // All 155 numbers are written, including those in kNoText, so that the loop below can show
    // that a catalog entry does not give such a code a text.
    for (int n = 1; n <= 155; ++n)
        fprintf(f, "%d \"ersetzt %d %%1$s\\n\"\n", n, n);
    // Closing writes out the buffered text, which gencat needs to read in the next step. gencat
    // takes the catalog to create first and the source second.
    fclose(f);
    ASSERT_EQ(0, system(("gencat " + cat + " " + src).c_str()));
    setenv("NLSPATH", (std::string(dir) + "/%N").c_str(), 1);
    for (int code = -9155; code <= -9001; ++code) {
        if (kNoText.count(code)) {
            EXPECT_EQ("<none>", err_text(code)) << "a code without text stays without one";
        } else {
            EXPECT_EQ("ersetzt " + std::to_string(-code - 9000) + " %1$s\n", err_text(code)) << code;
        }
    }
    EXPECT_STREQ("aktiv", svcstattxt(1));
    EXPECT_STREQ("inactive", svcstattxt(2)) << "a message missing from the catalog keeps its default";
    char a[SVC_MSGMAX], b[SVC_MSGMAX];
    svcstathdr(a, b);
    // The heading is one message, split at its colon, and the first part also loses the character
    // before the colon: "Name:Gruppe" gives "Nam" and "Gruppe".
    EXPECT_STREQ("Nam", a);
    EXPECT_STREQ("Gruppe", b);
    // A text from the catalog is filled like a built-in one, so %1$s becomes demo.
    EXPECT_EQ("ersetzt 85 demo\n", captured([] { svcerr(SVC_KIND_SVC, -9085, 1, "demo", nullptr, nullptr, nullptr); }));
    EXPECT_EQ(0, system(("rm -rf " + std::string(dir)).c_str()));
}

} // namespace
