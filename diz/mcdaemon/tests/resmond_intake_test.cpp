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
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "resmond_intake_mc.h"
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
        {"a query by selection through a group: its handle fetch finds no manager", "C",
         "query-p-select-ap TestClass \"Name=='a'\" -", "record=errnum:262157",
         "rmsg=2610-412 A Resource Manager terminated while attempting to enumerate resources for this command."},
        {"and so could not select", "C", "query-p-select-ap TestClass \"Name=='a'\" -", "record=errnum:262153",
         "rmsg=2610-408 Resource selection could not be performed."},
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

// strace on the daemon with `args`, into `out`, attached once it returns: the tracer's
// pid, or -1.
pid_t trace_daemon(const std::string &out, const std::vector<const char *> &args)
{
    unlink(out.c_str());
    const std::string pid = std::to_string(node.pid());
    std::vector<const char *> argv = {"strace", "-f", "-o", out.c_str()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-p", pid.c_str(), nullptr});
    const pid_t tracer = fork();
    if (tracer == 0) {
        execvp("strace", const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    if (tracer < 0 || !mtest::eventually([&] { return access(out.c_str(), F_OK) == 0; }, 60000))
        return -1;
    sleep(1); // strace attaches after it opens its output
    return tracer;
}

void stop_tracing(pid_t tracer)
{
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
}

// A session whose locale names a path: the English text, and no file under /tmp opened by
// the daemon (strace follows it while the client runs).
TEST_F(Intake, ALocaleNameIsNoPath)
{
    const std::string trace = "/tmp/resmond_intake.strace";
    const pid_t tracer = trace_daemon(trace, {"-e", "trace=openat"});
    ASSERT_GT(tracer, 0);
    const std::string group = hex(rsmtest::group({rsmtest::Cmd(0x9, 40).s(32, "Foo").s(36, nullptr).done()}));
    const std::string steps = R"([{"connect":"unix"},{"handshake":{"locale":{"messages":"../../tmp/x"}}},)"
                              R"({"raw":")" + group + R"("},{"recv":20}])";
    const std::string out = rsmtest::output_of("python3 " + rsmtest::source_dir() +
                                               "/diz/mcdaemon/tests/dizclient '" + steps + "' 2>&1");
    EXPECT_NE(out.find("error=0x30002"), std::string::npos) << out;
    EXPECT_NE(out.find("text=\"2610-301 The resource class name %1$s is not defined.\""), std::string::npos) << out;
    stop_tracing(tracer);
    const std::string opens = rsmtest::read_all(trace);
    EXPECT_NE(opens.find("openat("), std::string::npos) << "strace saw the daemon";
    EXPECT_EQ(opens.find("\"/tmp"), std::string::npos) << opens;
}

// Bytes of every read the daemon made, in order, from strace's -xx output.
std::vector<unsigned char> bytes_read(const std::string &trace)
{
    std::vector<unsigned char> b;
    std::ifstream in(trace);
    const std::regex data(R"re((?:read\(\d+, |read resumed>)"((?:\\x[0-9a-f]{2})*)")re");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, data))
            continue;
        const std::string hexes = m[1];
        for (size_t i = 0; i + 4 <= hexes.size(); i += 4)
            b.push_back(static_cast<unsigned char>(std::stoul(hexes.substr(i + 2, 2), nullptr, 16)));
    }
    return b;
}

// libmonclient's ordered group of two queries by selection (an ordered group's commands
// share their class and selection): the later one goes with all-ones class and selection
// offsets, so the daemon must take the first's for it;
// both wait for the handle fetch of that class, which finds its manager not there: each
// command is told so (0x4000D, then 0x40009 as its last answer).
TEST_F(Intake, OrderedSelectionsTakeTheFirstsClass)
{
    const std::string trace = "/tmp/resmond_intake_reads.strace";
    const pid_t tracer = trace_daemon(trace, {"-xx", "-s", "65536", "-e", "trace=read"});
    ASSERT_GT(tracer, 0);

    std::string failure;
    const std::vector<rsmtest::ClientAnswer> answers =
        rsmtest::ordered_selections("TestClass", {"Name=='a'", "Name=='a'"}, &failure);
    ASSERT_EQ(answers.size(), 2u) << failure;
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].count, 2u) << "query " << i;
        EXPECT_EQ(answers[i].errnum, 0x4000Du) << "query " << i;
        EXPECT_EQ(answers[i].message,
                  "2610-412 A Resource Manager terminated while attempting to enumerate resources for this command.\n")
            << "query " << i;
    }
    stop_tracing(tracer);

    // The group as the daemon read it: two commands, the second with no class or selection.
    const std::vector<unsigned char> in = bytes_read(trace);
    const std::string text(in.begin(), in.end());
    const size_t a = text.find("Name=='a'");
    ASSERT_NE(a, std::string::npos) << "the daemon read the group";
    size_t start = std::string::npos;
    for (size_t k = 0; k + 36 <= a; ++k)
        if (in[k + 4] == 17 && rsmtest::get32(in, k + 8) == RSM_RSP_MAGIC && rsmtest::get32(in, k + 24) == 2)
            start = k;
    ASSERT_NE(start, std::string::npos) << "a group header before the first selection";
    const uint32_t first = rsmtest::get32(in, start + 28), second = rsmtest::get32(in, start + 32);
    ASSERT_LT(first, second);
    ASSERT_LE(start + second + 36, in.size());
    EXPECT_NE(rsmtest::get32(in, start + first + 32), RSM_NONE) << "the first names its class";
    EXPECT_EQ(rsmtest::get32(in, start + second + 32), RSM_NONE) << "the second's class offset";
    EXPECT_EQ(text.find("Name=='a'", a + 1), std::string::npos) << "the selection is sent once";
}

} // namespace
