// The intake of the running daemon under the master of a harnessed node, as clients see
// it through libmonclient (mcprobe): the answers of the daemon itself and of the stand-in
// router, in the client's locale: German from a catalog made with gencat for a locale
// made with localedef in the build tree (LOCPATH reaches the daemon through RESMOND_ENV),
// English where the locale has no catalog.
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "resmond_intake_util.h"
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

// The controller's refresh of a file with a wrong line: the reason in the default log,
// the requester told the previous lists stay; a sound file then refreshes.
TEST_F(Intake, RefreshOfAWrongFile)
{
    const char *acls = "/var/zt/cfg/ztdiz.acls";
    std::ofstream(acls) << "DEFAULT\n root@LOCALHOST * rw\n LOCALHOST * rr\n";
    chmod(acls, 0644);
    mtest::Result r = mtest::cmd({"/usr/lib/zt-test/dizsvcreq", "refresh"});
    EXPECT_NE(r.out.find("ACL refresh did not succeed. Previous ACLs remain in effect."), std::string::npos) << r.out;
    EXPECT_TRUE(mtest::eventually(
        [] {
            return svctest::read_file(rsmtest::kDefaultLog)
                       .find("2610-226 In the ACL file /var/zt/cfg/ztdiz.acls an invalid permission is specified "
                             "on line 3.") != std::string::npos;
        },
        60000));
    std::ofstream(acls) << "DEFAULT\n root@LOCALHOST * rw\n LOCALHOST * r\n";
    r = mtest::cmd({"/usr/lib/zt-test/dizsvcreq", "refresh"});
    EXPECT_EQ(r.out.find("did not succeed"), std::string::npos) << r.out;
    unlink(acls);
}

std::string hex(const std::vector<unsigned char> &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : b)
        h += digits[c >> 4], h += digits[c & 15];
    return h;
}

// A session whose locale names a path: the English text, and no file under /tmp opened by
// the daemon (strace follows it while the client runs).
TEST_F(Intake, ALocaleNameIsNoPath)
{
    const std::string trace = "/tmp/resmond_intake.strace";
    unlink(trace.c_str());
    const std::string pid = std::to_string(node.pid());
    const pid_t tracer = fork();
    if (tracer == 0) {
        execlp("strace", "strace", "-f", "-e", "trace=openat", "-o", trace.c_str(), "-p", pid.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(tracer, 0);
    ASSERT_TRUE(mtest::eventually([&] { return access(trace.c_str(), F_OK) == 0; }, 60000));
    sleep(1); // strace attaches after it opens its output
    const std::string group = hex(rsmtest::group({rsmtest::Cmd(0x9, 40).s(32, "Foo").s(36, nullptr).done()}));
    const std::string steps = R"([{"connect":"unix"},{"handshake":{"locale":{"messages":"../../tmp/x"}}},)"
                              R"({"raw":")" + group + R"("},{"recv":20}])";
    const std::string out = rsmtest::output_of("python3 " + rsmtest::source_dir() +
                                               "/diz/mcdaemon/tests/dizclient '" + steps + "' 2>&1");
    EXPECT_NE(out.find("error=0x30002"), std::string::npos) << out;
    EXPECT_NE(out.find("text=\"2610-301 The resource class name %1$s is not defined.\""), std::string::npos) << out;
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    const std::string opens = rsmtest::read_all(trace);
    EXPECT_NE(opens.find("openat("), std::string::npos) << "strace saw the daemon";
    EXPECT_EQ(opens.find("\"/tmp"), std::string::npos) << opens;
}

} // namespace
