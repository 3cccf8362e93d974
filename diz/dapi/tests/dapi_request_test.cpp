// The request to the DIZ daemon and what its answers become, over a link-time double of
// the controller's svcsrqt_r (svc_double): the packet sent (object 17, action 261, the
// request code, "ztdiz", the process ID text with its NUL), and per answer the code, the
// message, the continuation packets read, the temporary file and the handle after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <svcpkt.h>

#include "dapi_test_util.h"
#include "svc_double.h"

namespace fs = std::filesystem;
using svcdouble::Reply;

namespace {

const std::string kMn = "/var/zt/cfg/ztdiz.mntbl";

std::string request(int code, const std::string &text, bool with_text)
{
    subreq r{};
    r.object = 17;
    r.action = 261;
    r.parm1 = static_cast<int16_t>(code);
    strncpy(r.objname, "ztdiz", sizeof r.objname);
    std::string b(reinterpret_cast<const char *>(&r), sizeof r);
    if (with_text)
        b += text + std::string(1, '\0');
    return b;
}

struct Case {
    const char *why;
    std::vector<Reply> script;
    int rc;
    const char *text;  // the error's message, "" for none
    size_t calls;      // svcsrqt_r calls made
    const char *log;   // a text di_log must hold, or null
};

// The answers, the same for each request: 0 taken; -1 the daemon's error with its
// number in the message; -9036 the daemon not running; -9056 no reply in time; other
// controller failures. Continuation packets are read until the last, or a failure.
const std::vector<Case> kCases = {
    {"taken", {{0, "", END}}, 0, "", 1, nullptr},
    {"the daemon cannot process it now", {{-1, "2", END}}, 21,
     "2610-025 The ztdiz subsystem cannot process the configuration request at this time.\n", 1, nullptr},
    {"not distinguished", {{-1, "5", END}}, 5, "2610-027 The DIZ daemon has not been designated as distinguished.\n", 1,
     nullptr},
    {"another answer", {{-1, "7", END}}, 1,
     "2610-000 Could not complete function due to an internal error.\nSee the error stack, if available, for more "
     "information.\n",
     1, "ztdiz error response"},
    {"time-out", {{-9056, "", END}}, 22, "2610-026 The ztdiz subsystem is not responding to the configuration request.\n",
     1, nullptr},
    {"another controller failure", {{-9001, "", END}}, 1,
     "2610-000 Could not complete function due to an internal error.\nSee the error stack, if available, for more "
     "information.\n",
     1, "Internal error. Error info: 0xffffdcd7"},
    {"continuations read and dropped", {{0, "", STATUS_CONTINUED}, {-1, "2", STATUS_CONTINUED}, {0, "", END}}, 0, "", 3,
     nullptr},
    {"a failing continuation ends the reading", {{-1, "5", STATUS_CONTINUED}, {-9056, "", STATUS_CONTINUED}}, 5,
     "2610-027 The DIZ daemon has not been designated as distinguished.\n", 2, nullptr},
};

class Request : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories("/var/zt/cfg");
        fs::create_directories("/tmp/dapi_cwd");
        ASSERT_EQ(chdir("/tmp/dapi_cwd"), 0);
        fs::remove("/tmp/dapi_cwd/di_log");
        fs::remove(kMn);
        svcdouble::calls.clear();
        svcdouble::script.clear();
    }
    void check(const Case &c, int rc, size_t first_call)
    {
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(dtest::error_text(), c.text);
        EXPECT_EQ(svcdouble::calls.size() - first_call, c.calls);
        if (c.log) {
            EXPECT_NE(dtest::read_file("/tmp/dapi_cwd/di_log").find(c.log), std::string::npos)
                << dtest::read_file("/tmp/dapi_cwd/di_log");
        }
    }
};

} // namespace

// A refresh: request 0 with the process ID; taken, the file is the daemon's to put in
// place (the temporary stays for it); not running, the library renames it; any failure
// removes the temporary, leaves the table and spoils the handle.
TEST_F(Request, RefreshAnswers)
{
    const std::string pid = std::to_string(getpid());
    const std::string temp = kMn + "." + pid;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.why);
        fs::remove(temp);
        dtest::write_file(kMn, "");
        svcdouble::calls.clear();
        svcdouble::script = c.script;
        di_table_handle_t h;
        ASSERT_EQ(di_init_table_1(DI_TABLE_SET, &h), 0);
        ASSERT_EQ(dtest::mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 0);
        check(c, di_refresh_table_1(h), 0);
        ASSERT_FALSE(svcdouble::calls.empty());
        const svcdouble::Call &call = svcdouble::calls[0];
        EXPECT_EQ(call.host, "");
        EXPECT_EQ(call.subsystem, "ztdiz");
        EXPECT_EQ(call.pid, 0);
        EXPECT_EQ(call.startflag, 0);
        EXPECT_EQ(call.typerequest, NEWREQUEST);
        EXPECT_EQ(call.request, request(0, pid, true));
        EXPECT_EQ(call.request.size(), sizeof(subreq) + pid.size() + 1);
        if (c.rc == 0) {
            EXPECT_TRUE(fs::exists(temp)) << "the daemon's to rename";
            EXPECT_EQ(dtest::read_file(kMn), "");
        } else {
            EXPECT_FALSE(fs::exists(temp));
            EXPECT_EQ(dtest::read_file(kMn), "");
            EXPECT_EQ(dtest::mn(h, 3, "t3", {"n3"}, {"10.0.0.3"}), 7) << "spoiled";
        }
        EXPECT_EQ(di_free_table_1(h), 0);
    }
    // Not running (-9036), or stopping (-9006, the master no longer passes it requests):
    // the library puts the file in place, and succeeds.
    for (const int code : {-9036, -9006}) {
        SCOPED_TRACE(code);
        fs::remove(temp);
        dtest::write_file(kMn, "");
        svcdouble::script = {{code, "", END}};
        di_table_handle_t h;
        ASSERT_EQ(di_init_table_1(DI_TABLE_SET, &h), 0);
        ASSERT_EQ(dtest::mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 0);
        EXPECT_EQ(di_refresh_table_1(h), 0);
        EXPECT_EQ(dtest::error_text(), "");
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_EQ(dtest::u32(dtest::read_file(kMn), 8), 1u);
        EXPECT_EQ(di_refresh_table_1(h), 19) << "refreshed already";
        EXPECT_EQ(di_free_table_1(h), 0);
    }
}

// The marker requests 4 and 5 carry no text; the marker stands whatever the answer, and
// the functions succeed on 0 and on "not running".
TEST_F(Request, MarkerAnswers)
{
    std::vector<Case> cases = kCases;
    cases.push_back({"not running", {{-9036, "", END}}, 0, "", 1, nullptr});
    cases.push_back({"stopping", {{-9006, "", END}}, 0, "", 1, nullptr});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        svcdouble::calls.clear();
        svcdouble::script = c.script;
        check(c, di_set_dd_1(), 0);
        EXPECT_TRUE(fs::exists("/var/zt/cfg/ztdiz.isdd"));
        ASSERT_FALSE(svcdouble::calls.empty());
        EXPECT_EQ(svcdouble::calls[0].request, request(4, "", false));
        const size_t before = svcdouble::calls.size();
        svcdouble::script = c.script;
        check(c, di_unset_dd_1(), before);
        EXPECT_FALSE(fs::exists("/var/zt/cfg/ztdiz.isdd"));
        EXPECT_EQ(svcdouble::calls[before].request, request(5, "", false));
    }
}
