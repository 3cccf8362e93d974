// The daemon under the real controller master on a harnessed node, as tools/run starts a
// cluster's node: the master, the topology daemon on a one-node list and grsv defined
// and started by tools/run --node (later starts by tools/run --grsv). Its requests
// through the gs* commands and raw controller requests (trace on, an unknown code), a
// reply in the locale a request names (en_US, made by localedef into the LOCPATH the
// start passes), its stops and their exit codes (from the master's trace), a higher
// incarnation at each start, a second daemon held off by the exclusive lock and a run
// directory others may write.
#include <gtest/gtest.h>

#include <svcctl.h>
#include <svcpkt.h>

#include <sys/stat.h>

#include <regex>
#include <string>

#include "fc_lib_test_util.h"
#include "grsvd_test_util.h"

using grsvdtest::contains;
using grsvdtest::wait_for;
using tpsvtest::read_file;
using tpsvtest::write_file;

namespace {

const std::string kLog = "/var/ha/log/grsv.default";
const std::string kOut = "/var/ha/log/grsv.out";
const std::string kMark = "/var/ha/run/grsv/mark";
const std::string kRun = "/var/ha/run/grsv";
const std::string kTrace = "/tmp/grsvd_svc.trace";

std::string source_dir()
{
    const char *s = getenv("ZT_SOURCE_DIR");
    return s != nullptr ? s : "";
}

std::string binary_dir()
{
    const char *b = getenv("ZT_BINARY_DIR");
    return b != nullptr ? b : "";
}

// A command's standard output (and its status in *status).
std::string run(const std::string &command, int *status = nullptr)
{
    std::string out;
    if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0)
            out.append(b, n);
        const int w = pclose(p);
        if (status != nullptr)
            *status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    }
    return out;
}

bool state_is(const std::string &subsystem, const std::string &state)
{
    return contains(run("svcls -s " + subsystem), state);
}

// The wait status the master saw when the subsystem's last process ended, -1 for none.
int last_wait_status(const std::string &subsystem)
{
    const std::regex ended(subsystem + " \\(pid [0-9]+\\) ended, wait status (-?[0-9]+)");
    int status = -1;
    const std::string text = read_file(kTrace);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ended); it != std::sregex_iterator(); ++it)
        status = std::stoi((*it)[1]);
    return status;
}

// The last field of the mark: the incarnation of the daemon that made it.
int mark_incarnation()
{
    int e, s, inc;
    long t;
    return sscanf(read_file(kMark).c_str(), "%d %d %ld %d", &e, &s, &t, &inc) == 4 ? inc : -1;
}

// One request to grsv through the master, as the request commands send it: the result
// (0, or the controller's code), what was printed on the way (the informational reply)
// and the final reply's text.
struct Reply {
    int result = 0;
    std::string informed, message;
};

Reply request(int action, int parm1, int parm2, const std::string &data = "")
{
    std::string body(sizeof(subreq), '\0');
    auto *sr = reinterpret_cast<subreq *>(body.data());
    sr->object = SVC_SUBSYS_OBJ;
    sr->action = static_cast<short>(action);
    sr->parm1 = static_cast<short>(parm1);
    sr->parm2 = static_cast<short>(parm2);
    strncpy(sr->objname, "grsv", sizeof sr->objname - 1);
    body += data;
    body += '\0';
    Reply r;
    r.informed = fctest::capture(1, [&] {
        svcrep reply;
        int type = NEWREQUEST;
        do {
            memset(&reply, 0, sizeof reply);
            short replen = sizeof reply;
            r.result = svcsrqt("", "grsv", 0, static_cast<short>(body.size()), body.data(), &replen,
                               reinterpret_cast<char *>(&reply), 0, &type);
        } while (r.result == 0 && type == STATUS_CONTINUED);
        r.message.assign(reply.svrreply.rtnmsg, strnlen(reply.svrreply.rtnmsg, sizeof reply.svrreply.rtnmsg));
    });
    return r;
}

// Starts grsv as tools/run does on node 1 and waits for the end of its start.
void start_grsv()
{
    truncate(kOut.c_str(), 0);
    unlink(kLog.c_str());
    int status = -1;
    const std::string out = run(source_dir() + "/tools/run --grsv 1", &status);
    ASSERT_EQ(0, status) << out;
    ASSERT_TRUE(wait_for([] { return contains(read_file(kLog), "Not simulating death."); }))
        << read_file(kOut) << read_file(kLog);
}

class UnderTheMaster : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The en_US translation, and the locale in the LOCPATH every start passes.
        ASSERT_EQ(0, system(("mkdir -p /usr/share/locale/en_US/LC_MESSAGES && cp " + binary_dir() +
                             "/catalogs/gr_sv_en_US.cat /usr/share/locale/en_US/LC_MESSAGES/gr_sv.cat")
                                .c_str()));
        setenv("GRSV_ENV", ("LOCPATH=" + binary_dir() + "/qgs/qgsd/tests/locales").c_str(), 1);
        std::string out;
        ASSERT_TRUE(grsvdtest::start_node(true, kTrace, &out)) << out;
        ASSERT_TRUE(wait_for([] { return contains(read_file(kLog), "Not simulating death."); }))
            << read_file(kOut) << read_file(kLog);
    }
    static void TearDownTestSuite() { grsvdtest::stop_node(); }
};

TEST_F(UnderTheMaster, StartedByTheNodeItAnswersTheGroupServicesRequests)
{
    EXPECT_TRUE(state_is("tpsv", "active"));
    EXPECT_TRUE(contains(read_file(kLog), "GRSV daemon started by SVC. Log file is " + kLog + "."));

    // The reply names the mask that applies, the one a query shows next.
    EXPECT_EQ("The current TraceMask is 0x61f. The new TraceMask will be 0x100f.\n",
              run("gstracemask -s grsv -a 0x1000"));
    // Without an argument the command still sends its NUL: the mask is shown, not set.
    EXPECT_EQ("The current TraceMask is 0x100f\n", run("gstracemask -s grsv"));
    // Back to the default's effective levels (0x61F), which write the stop lines below.
    EXPECT_EQ("The current TraceMask is 0x100f. The new TraceMask will be 0x61f.\n",
              run("gstracemask -s grsv -a 0x610"));
    const std::string size = run("gslogsize -s grsv -a 100");
    const std::string newLength = "The new logfile length will be 5000.\n";
    EXPECT_EQ(size.size() - newLength.size(), size.find(newLength)) << size;

    // The status in the catalog of the locale the request names; the canonical one for a
    // name that is none. Alone, the node forms its domain, and the status says so once
    // it has (a busy machine takes a while).
    ASSERT_TRUE(wait_for([] { return contains(run("gsnameservc -s grsv"), ", NS established"); }))
        << run("gsnameservc -s grsv");
    const std::string translated = run("gsstatus -s grsv -a en_US");
    EXPECT_TRUE(contains(translated, "No client is connected to this node.\n")) << translated;
    // Alone, the node forms its domain; message 2 has no translation.
    EXPECT_TRUE(contains(translated, "Domain of the group services daemons:\nDomain established by node 1\n"))
        << translated;
    EXPECT_TRUE(contains(run("gsstatus -s grsv -a C"), "Number of local clients: 0\n"));
    const std::string canonical = run("gsstatus -s grsv -a ../../x");
    EXPECT_TRUE(contains(canonical, "Number of local clients: 0\nCodeLevel: GSLevel(DRL=10)\n")) << canonical;
    EXPECT_FALSE(contains(canonical, "No client is connected")) << canonical;

    const Reply unknown = request(1000, 0, 0);
    EXPECT_NE(0, unknown.result);
    EXPECT_TRUE(contains(unknown.message + unknown.informed, "grsv: Invalid request 1000.")) << unknown.message;

    const int incarnation = mark_incarnation();
    EXPECT_EQ("0513-044 The grsv Subsystem was requested to stop.\n", run("svcdown -s grsv"));
    ASSERT_TRUE(wait_for([] { return state_is("grsv", "inoperative"); }));
    EXPECT_EQ(5 << 8, last_wait_status("grsv"));
    const std::string log = read_file(kLog);
    const size_t stop = log.find("Exiting for STOP NORMAL request from SVC.");
    ASSERT_NE(std::string::npos, stop) << log;
    EXPECT_NE(std::string::npos, log.find("Exiting for STOP Normal request from SVC.", stop));
    // The died mark carries the daemon's own incarnation, which its marks as the domain's
    // name server carried already (each start's higher one: the next test).
    EXPECT_EQ(incarnation, mark_incarnation());
}

// What a request cannot apply is refused through the command, with its text and status
// 1, and changes nothing: a value that is no number or out of range, a group no join
// made, a request the subsystem does not serve.
TEST_F(UnderTheMaster, RequestsRefuseWhatTheyCannotApply)
{
    ASSERT_NO_FATAL_FAILURE(start_grsv());
    const std::string mask = "The current TraceMask is 0x61f\n";
    const std::string length = "The current logfile length is 5000.\n";
    ASSERT_EQ(mask, run("gstracemask -s grsv"));
    ASSERT_EQ(length, run("gslogsize -s grsv"));
    const std::string notServed = "0513-129 The tpsv subsystem does not support the requested action.";
    const struct {
        const char *command;
        std::string says;
    } cases[] = {
        {"gstracemask -s grsv -a 0xZZ", "grsv: '0xZZ' is not a trace mask: give a number from 0 to 0xffffffff."},
        {"gstracemask -s grsv -a 0x100000000", "grsv: '0x100000000' is not a trace mask"},
        {"gstracemask -s grsv -a -1", "grsv: '-1' is not a trace mask"},
        {"gstracemask -s grsv -a 12ab", "grsv: '12ab' is not a trace mask"},
        {"gslogsize -s grsv -a abc", "grsv: 'abc' is not a log file length: give a number of lines from 1 to 2147483647."},
        {"gslogsize -s grsv -a -5", "grsv: '-5' is not a log file length"},
        {"gslogsize -s grsv -a 0", "grsv: '0' is not a log file length"},
        {"gslogsize -s grsv -a 99999999999999999999", "grsv: '99999999999999999999' is not a log file length"},
        {"gsgroups -s grsv -a nosuchgroup", "No data found for group named: nosuchgroup"},
        {"gsvotec -s grsv -a nosuchgroup", "No data found for group: nosuchgroup"},
        // The topology daemon serves the key-value status alone.
        {"gsnameserv -s tpsv", notServed},
        {"gslogsize -s tpsv -a 20000", notServed},
        {"gstracemask -s tpsv", notServed},
    };
    for (const auto &c : cases) {
        int status = -1;
        const std::string out = run(c.command, &status);
        EXPECT_EQ(1, status) << c.command << ": " << out;
        EXPECT_TRUE(contains(out, c.says)) << c.command << ": " << out;
    }
    EXPECT_EQ(mask, run("gstracemask -s grsv")) << "a refused mask changed the daemon's";
    EXPECT_EQ(length, run("gslogsize -s grsv")) << "a refused length changed the daemon's";
    int status = -1;
    EXPECT_TRUE(contains(run("gsstatusc -s tpsv", &status), "Status:active")) << "tpsv's own request";
    EXPECT_EQ(0, status);
    run("svcdown -s grsv");
    ASSERT_TRUE(wait_for([] { return state_is("grsv", "inoperative"); }));
}

TEST_F(UnderTheMaster, EachStartHasAHigherIncarnationAndLongTracingIsAsked)
{
    const int before = mark_incarnation();
    ASSERT_NO_FATAL_FAILURE(start_grsv());
    const Reply on = request(SVC_SUB_TRACE, 1, 1);
    EXPECT_EQ(0, on.result) << on.message;
    EXPECT_TRUE(contains(on.informed, "grsv: TRACE BEGIN request from SVC, trace was: 61F will set to: FFFFFFFF."))
        << on.informed << on.message;
    EXPECT_TRUE(contains(read_file(kLog), "The log file length during the TRACE will be 25000."));

    run("svcdown -f -s grsv");
    ASSERT_TRUE(wait_for([] { return state_is("grsv", "inoperative"); }));
    EXPECT_EQ(6 << 8, last_wait_status("grsv"));
    EXPECT_TRUE(contains(read_file(kLog), "Exiting for STOP FORCED request from SVC."));
    EXPECT_GT(mark_incarnation(), before);
}

TEST_F(UnderTheMaster, ASecondDaemonFailsTheExclusiveLock)
{
    ASSERT_NO_FATAL_FAILURE(start_grsv());
    const std::string second = "/var/ha/log/grsv2.out";
    run("svcadd -s grsv2 -p /usr/sbin/kestiv/bin/grsvd -a grsv2 -u root -K -i /dev/null -o " + second +
        " -e /var/ha/log/grsv2.err");
    run("svcup -s grsv2 -e 'QGSD_NODE_NUMBER=1 QGSD_INCARNATION_NUMBER=99 HA_DOMAIN_TYPE=CLUSTER "
        "QGSD_LOGFILE=/var/ha/log/grsv2.default QGSD_TID_DIR=/var/ha/run/grsv QGSD_MARKFILE=/var/ha/run/grsv/mark2 "
        "QGSD_RUN_DIR=/var/ha/run/grsv'");
    ASSERT_TRUE(wait_for([] { return last_wait_status("grsv2") != -1; })) << read_file(second);
    EXPECT_EQ((1017 % 256) << 8, last_wait_status("grsv2"));
    const std::string text = read_file(second);
    EXPECT_TRUE(contains(text, "GS semaphore key=0x")) << text;
    EXPECT_TRUE(contains(text, "DAE_EM_EXCLBUSY")) << text;
    EXPECT_TRUE(state_is("grsv", "active"));
    run("svcdown -s grsv");
    ASSERT_TRUE(wait_for([] { return state_is("grsv", "inoperative"); }));
}

TEST_F(UnderTheMaster, ARunDirectoryOthersMayWriteIsRefused)
{
    ASSERT_EQ(0, chmod(kRun.c_str(), 0775));
    truncate(kOut.c_str(), 0);
    int status = -1;
    run(source_dir() + "/tools/run --grsv 1", &status);
    ASSERT_EQ(0, status);
    ASSERT_TRUE(wait_for([] { return contains(read_file(kTrace), "grsv (pid") && state_is("grsv", "inoperative"); }));
    chmod(kRun.c_str(), 0755);
    const std::string text = read_file(kOut);
    EXPECT_TRUE(contains(text, "Run directory [" + kRun + "] is writable by group or others.")) << text;
    EXPECT_TRUE(contains(text, "Failed assertion: !\"QGSD_RUN_DIR not usable.\"")) << text;
    EXPECT_EQ(SIGABRT, last_wait_status("grsv") & 0x7F);
}

// The topology daemon stopped: grsv waits for it, and a stop meanwhile ends the wait
// with 0 and the died mark (the controller asked for it; nothing failed).
TEST_F(UnderTheMaster, AStopWhileItWaitsForTheTopologyDaemonExitsWith0)
{
    run("svcdown -s tpsv");
    ASSERT_TRUE(wait_for([] { return state_is("tpsv", "inoperative"); }));
    truncate(kOut.c_str(), 0);
    unlink(kLog.c_str());
    int status = -1;
    const std::string out = run(source_dir() + "/tools/run --grsv 1", &status);
    ASSERT_EQ(0, status) << out;
    ASSERT_TRUE(wait_for([] { return contains(read_file(kLog), "GRSV daemon started by SVC."); })) << read_file(kOut);
    run("svcdown -s grsv");
    ASSERT_TRUE(wait_for([] { return state_is("grsv", "inoperative"); }));
    run("svcup -s tpsv");
    EXPECT_EQ(0, last_wait_status("grsv"));
    const std::string log = read_file(kLog);
    EXPECT_TRUE(contains(log, "SVC has told us to stop.  Exiting now.")) << log;
    EXPECT_FALSE(contains(log, "Telling tpsv")) << log;
    int event = -1;
    ASSERT_EQ(1, sscanf(read_file(kMark).c_str(), "%d", &event));
    EXPECT_EQ(3, event) << "the died event";
}

} // namespace
