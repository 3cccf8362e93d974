// The intake of the running daemon under the master of a harnessed node, as clients see
// it through libmonclient (mcprobe): the answers of the daemon itself and of the stand-in
// router, in the client's locale: German from a catalog made with gencat for a locale
// made with localedef in the build tree (LOCPATH reaches the daemon through RESMOND_ENV),
// English where the locale has no catalog.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "resmond_node.h"
#include "resmond_test_util.h"

namespace {

rsmtest::ResmondNode node;

// mcprobe's output for the calls, in the locale lang.
std::string probe(const std::string &lang, const std::string &calls)
{
    const std::string cmd = "LANG=" + lang + " LC_ALL=" + lang + " LOCPATH=" ZT_TEST_LOCALES " " MCPROBE_PATH
                            " start2 local -- " + calls + " 2>&1";
    return rsmtest::output_of(cmd);
}

class Intake : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string dir = "/usr/share/locale/de_DE.UTF-8/LC_MESSAGES";
        const std::string src = rsmtest::source_dir() + "/diz/mcdaemon/tests/msg/zt_diz_de.msg";
        const std::string cmd = "mkdir -p " + dir + " && gencat " + dir + "/zt_diz.cat " + src;
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "gencat";
        setenv("RESMOND_ENV", "LOCPATH=" ZT_TEST_LOCALES, 1);
        if (!node.start())
            ADD_FAILURE() << "resmond did not start";
    }
    static void TearDownTestSuite() { node.stop(); }
    void SetUp() override { ASSERT_GT(node.pid(), 0); }
};

TEST_F(Intake, AnswersInTheClientsLocale)
{
    const struct {
        const char *why;
        const char *lang;
        const char *calls;
        const char *record;
        const char *text;
    } rows[] = {
        {"German catalog", "de_DE.UTF-8", "enum-bp Foo -", "record=errnum:196610",
         "rmsg=2610-301 Der Name der Ressourcenklasse Foo ist nicht definiert."},
        {"no catalog for the locale", "C", "enum-bp Foo -", "record=errnum:196610",
         "rmsg=2610-301 The resource class name Foo is not defined."},
        {"the stand-in router", "C", "enum-bp TestClass -", "record=errnum:262154",
         "rmsg=2610-415 Cannot execute the command. The resource manager TestRM is not available."},
        {"the stand-in router, in German", "de_DE.UTF-8", "enum-bp TestClass -", "record=errnum:262154",
         "rmsg=2610-415 Der Befehl kann nicht ausgeführt werden. Der Ressourcenmanager TestRM ist nicht verfügbar."},
        {"a query by selection through a group", "C", "query-p-select-ap TestClass \"Name=='a'\" -",
         "record=errnum:262154", "TestRM is not available."},
    };
    for (const auto &r : rows) {
        const std::string out = probe(r.lang, r.calls);
        EXPECT_NE(out.find(r.record), std::string::npos) << r.why << "\n" << out;
        EXPECT_NE(out.find(r.text), std::string::npos) << r.why << "\n" << out;
    }
}

} // namespace
