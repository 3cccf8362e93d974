// fdreport on one harnessed node through all three kinds of record: an error-log entry
// (read with errview), a system-log record (found with fdsyslogfind and fdlogscan in
// the log file this test writes as a syslog daemon would) and an error stack record,
// chained by their associated identifiers; and a chain that comes round again.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cu_error.h>
#include <ffdc.h>

#include "cmd_test_util.h"

namespace {

// The error log of the errview stand-in: one entry a line, fields separated by tabs.
void errlog_entry(int seq, time_t when, zt_uint32_t templ, const std::string &id,
                  const std::string &ref, const std::string &text)
{
    char line[512];
    snprintf(line, sizeof line, "%d\t%ld\t%x\tFD_TEST\tres\t%s\t%s\t%s\n", seq,
             static_cast<long>(when), templ, id.c_str(), ref.c_str(), text.c_str());
    FILE *f = fopen("/var/adm/errview.log", "a");
    fputs(line, f);
    fclose(f);
}

std::string template_id(zt_uint32_t templ, time_t *when)
{
    fc_eid_t id = {};
    EXPECT_EQ(0, fc_generate_eid_2(0, "", nullptr, templ, -1, -1, when, id));
    return id;
}

class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        unlink("/var/adm/errview.log");
        // A stack of each test's own: two in one second would share a name.
        const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_STACK_CREAT, name, getpid(), 0));
        cu_set_no_error_1();
    }
    void TearDown() override { cu_set_no_error_1(); }
    static cmdtest::Result report(std::vector<std::string> args)
    {
        args.insert(args.begin(), "fdreport");
        return cmdtest::run(args, {"TZ=UTC", "COLUMNS=200"});
    }
    static std::vector<std::string> blocks(const std::string &out)
    {
        std::vector<std::string> ids;
        const std::string mark = "fdreport Status: Information for ";
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
            ids.push_back(out.substr(at + mark.size(), 42));
        return ids;
    }
};

TEST_F(Report, ErrorLogToSystemLogToErrorStack)
{
    // The stack record at the end of the chain.
    fc_eid_t stack_id = {};
    fc_push_stack_1(&stack_id, nullptr, "res", "lpp", "file.c", "1.0", 1, nullptr, "details",
                    nullptr, "app.cat", 1, 1, "The stack record");
    cu_set_no_error_1();

    // The system-log record names it; this test is the syslog daemon.
    unlink("/dev/log");
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, "/dev/log");
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a));
    cmdtest::Result logged = cmdtest::run(
        {"fdlogevent", "-e", "FFDC_ERROR", "-r", "myres", "-s", "f.sh", "-v", "1", "-l", "app",
         "-p", "3", "-a", stack_id, "-b", "The system-log record"});
    const std::string syslog_id = cmdtest::shown_id(logged.out);
    ASSERT_EQ(42u, syslog_id.size()) << logged.out << logged.err;
    char dgram[2048];
    ssize_t n = recv(sock, dgram, sizeof dgram, MSG_DONTWAIT);
    close(sock);
    unlink("/dev/log");
    ASSERT_GT(n, 20);
    std::string text(dgram, static_cast<size_t>(n));
    text = text.substr(text.find('>') + 1);         // the priority goes
    text = text.substr(0, 15) + " node1" + text.substr(15); // the host comes
    fctest::write_file("/etc/syslog.conf", "*.err;daemon.*\t-/var/log/ffdc.log\n");
    fctest::write_file("/var/log/ffdc.log", "Jan  1 00:00:00 node1 other[1]: noise\n" + text +
                                                "\n");

    // Two error-log entries of one template: only the one whose ERROR ID is the
    // identifier gives the association.
    time_t when = 0;
    const std::string errlog_id = template_id(0x1a2b, &when);
    errlog_entry(7, when, 0x1a2b, std::string(42, 'Z'), stack_id, "another entry");
    errlog_entry(8, when, 0x1a2b, errlog_id, syslog_id, "The error-log entry");

    cmdtest::Result r = report({errlog_id});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{errlog_id, syslog_id, stack_id}), blocks(r.out))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("The error-log entry")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("another entry")) << r.out;
    // The system-log record in brief: time stamp, resource and message text.
    EXPECT_NE(std::string::npos, r.out.find(" myres            The system-log record\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("The stack record")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("End of report for First Failure Data Capture\n"
                                            "\t Failure Identifier " + errlog_id))
        << r.out;

    // In detail: every line of the system-log record, the error-log entry in full.
    r = report({"-a", syslog_id});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("\tReference ID: " + std::string(stack_id)));
    EXPECT_NE(std::string::npos, r.out.find("Recording Process Information:"));
}

TEST_F(Report, ChainThatComesRoundEndsAtTheRepeat)
{
    time_t when = 0;
    const std::string a = template_id(0x10, &when);
    const std::string b = template_id(0x11, &when);
    errlog_entry(1, when, 0x10, a, b, "entry A");
    errlog_entry(2, when, 0x11, b, a, "entry B");
    cmdtest::Result r = report({a});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{a, b}), blocks(r.out));
    const std::string eq = "\n===========================================================================\n";
    const size_t last = r.out.rfind(eq);
    ASSERT_NE(std::string::npos, last);
    EXPECT_EQ(last - eq.size(), r.out.rfind(eq, last - 1)) << r.out; // twice in a row
    EXPECT_NE(std::string::npos, r.out.find("Failure Identifier " + a, last));

    // A later identifier that cannot be reported ends the chain with a status line.
    const std::string c = template_id(0x12, &when);
    errlog_entry(3, when, 0x12, c, std::string(41, 'Q'), "entry C");
    r = report({c});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos,
              r.out.find("Cannot obtain any information for First Failure\n\t Data Capture "
                         "Failure Identifier " + std::string(41, 'Q')))
        << r.out;
    // Nothing at all for the first identifier: exit 27.
    const std::string d = template_id(0x13, &when);
    r = report({d});
    EXPECT_EQ(27, r.status);
}

TEST_F(Report, IdentifiersThatCannotBeFollowed)
{
    fc_eid_t stack_id = {};
    fc_push_stack_1(&stack_id, nullptr, "res", "lpp", "file.c", "1.0", 1, nullptr, "d",
                    nullptr, "app.cat", 1, 1, "x");
    cu_set_no_error_1();
    std::string bad_addr = stack_id;
    bad_addr.replace(17, 6, "......"); // address 0.0.0.0 of another "node"
    std::string newer = stack_id;
    newer[0] = 'E'; // a header of a later identifier version
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *err;
    } cases[] = {
        {{}, 10, "2615-852"},
        {{"-x", stack_id}, 12, "2615-851"},
        {{"-a"}, 99, "fc_is_fid_in_list"},
        {{bad_addr}, 27, "2615-852"},
        {{newer}, 11, "2615-853"},
    };
    for (const Case &c : cases) {
        cmdtest::Result r = report(c.args);
        EXPECT_EQ(c.status, r.status) << c.err;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
}

} // namespace
