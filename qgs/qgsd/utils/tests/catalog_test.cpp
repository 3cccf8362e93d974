// The message catalog and the controller's request data: the built-in texts, switching
// catalogs by locale and back, a translation installed for en_US (made by localedef into
// this test's LOCPATH, its catalog built by zt_catalog) with one text whose conversions
// do not fit, a 21st locale, the names that may reach setlocale; then the requests'
// data read within its length, HexStrToLong, and the replies of the trace-mask, log-size,
// long-status and unknown requests. The controller's reply is caught instead of sent
// (-Wl,--wrap of the reply routines).
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <string>

#include <grsv_catalog.h>
#include <grsv_logfiles.h>
#include <grsv_ns.h>
#include <grsv_supp_control.h>
#include <grsv_svc_socket.h>

#include "grsv_test_util.h"
#include "tpsv_test_util.h"

using tpsvtest::in_child;
using tpsvtest::read_file;
using tpsvtest::TempDir;
using tpsvtest::write_file;

static std::string informed, refused;

static void append(std::string &to, const char *format, va_list ap)
{
    char b[4096];
    vsnprintf(b, sizeof b, format, ap);
    to += b;
}

extern "C" {
int __wrap_dae_inform_puts(const char *text)
{
    informed += text;
    return 0;
}
int __wrap_dae_inform_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    append(informed, format, ap);
    va_end(ap);
    return 0;
}
int __wrap_dae_error_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    append(refused, format, ap);
    va_end(ap);
    return 0;
}
int __wrap_dae_status_short()
{
    informed += "[short status]\n";
    return 0;
}
int __wrap_dae_status_flush()
{
    return 0;
}
}

namespace {

const std::string kTranslated11 = "No client is connected to this node.\n";

std::string binary_dir()
{
    const char *b = getenv("ZT_BINARY_DIR");
    return b != nullptr ? b : "";
}

// The en_US catalog where catopen looks for that locale's.
void install_catalog(const std::string &locale, const std::string &from)
{
    const std::string dir = "/usr/share/locale/" + locale + "/LC_MESSAGES";
    ASSERT_EQ(0, system(("mkdir -p " + dir + " && cp " + from + " " + dir + "/gr_sv.cat").c_str()));
}

// How many catalog files of this daemon the process has mapped.
int mapped_catalogs()
{
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string l; std::getline(maps, l);)
        n += l.find("/gr_sv.cat") != std::string::npos ? 1 : 0;
    return n;
}

class Catalog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("LOCPATH", (binary_dir() + "/qgs/qgsd/tests/locales").c_str(), 1);
        install_catalog("en_US", binary_dir() + "/catalogs/gr_sv_en_US.cat");
    }
    void SetUp() override
    {
        grsvtest::fixed_time(0x61F);
        daemon_name = "grsvtest";
        informed.clear();
        refused.clear();
        setmsg_locale_gr_sv_grsvd("");
    }
};

TEST_F(Catalog, BuiltInTextsAndNumbersOutOfRange)
{
    setmsg_locale_gr_sv_grsvd("POSIX");
    EXPECT_STREQ("%1$s: REFRESH request from SVC\n", getmsg_gr_sv_grsvd(9));
    EXPECT_STREQ("Domain not recovered for %1$s. Waiting to hear from these %2$d nodes to abort: ",
                 getmsg_gr_sv_grsvd(68));
    for (int n : {0, 69, -1, INT_MAX})
        EXPECT_EQ("getmsg_gr_sv_grsvd: Bad msg index(" + std::to_string(n) + ") for msg cat gr_sv set grsvd.",
                  std::string(getmsg_gr_sv_grsvd(n)));
    EXPECT_STREQ("GRSV domain information:\n", getmsg_gr_sv_grsvd_def(1));
}

TEST_F(Catalog, SwitchingAndBack)
{
    EXPECT_STREQ("", getcurrentlocale_gr_sv_grsvd());
    const std::string before = setmsg_locale_gr_sv_grsvd("C");
    EXPECT_EQ("", before);
    EXPECT_STREQ("C", getcurrentlocale_gr_sv_grsvd());
    const std::string c = setmsg_locale_gr_sv_grsvd("en_US");
    EXPECT_EQ("C", c);
    EXPECT_STREQ("en_US", getcurrentlocale_gr_sv_grsvd());
    EXPECT_EQ(kTranslated11, getmsg_gr_sv_grsvd(11));
    EXPECT_EQ("en_US", std::string(setmsg_locale_gr_sv_grsvd(c.c_str()))) << "handing back restores";
    EXPECT_STREQ("C", getcurrentlocale_gr_sv_grsvd());
    setmsg_locale_gr_sv_grsvd(before.c_str());
    EXPECT_STREQ("", getcurrentlocale_gr_sv_grsvd());

    // A locale that does not exist has no catalog: the process locale's, nothing cached.
    EXPECT_EQ(0, find_catidx_gr_sv_grsvd("xx_YY"));
    EXPECT_EQ(0, find_catidx_gr_sv_grsvd("xx_YY"));
    setmsg_locale_gr_sv_grsvd("xx_YY");
    EXPECT_STREQ("", getcurrentlocale_gr_sv_grsvd());
}

TEST_F(Catalog, ATranslationIsOpenedOnceAndUsedWhereItFits)
{
    const int k = find_catidx_gr_sv_grsvd("en_US");
    ASSERT_GE(k, 1);
    const int mapped = mapped_catalogs();
    EXPECT_EQ(k, find_catidx_gr_sv_grsvd("en_US"));
    EXPECT_EQ(mapped, mapped_catalogs());
    EXPECT_EQ(kTranslated11, getmsg_gr_sv_grsvd_nls(11, "en_US"));
    EXPECT_STREQ("Groups this node knows: %1$d\n", getmsg_gr_sv_grsvd_nls(5, "en_US"));
    // A text the catalog lacks, and one whose conversions do not fit the arguments the
    // daemon gives: the built-in texts.
    EXPECT_STREQ("%1$s: Invalid request %2$d.\n", getmsg_gr_sv_grsvd_nls(10, "en_US"));
    EXPECT_STREQ("%1$s: REFRESH request from SVC\n", getmsg_gr_sv_grsvd_nls(9, "en_US"));
    EXPECT_STREQ("", getcurrentlocale_gr_sv_grsvd()) << "the catalog in use did not change";
}

TEST_F(Catalog, TheTwentyFirstLocaleClosesTheOldestButTheOneInUse)
{
    TempDir locales;
    std::string path = locales.path;
    for (int i = 1; i <= 21; ++i) {
        char name[8];
        snprintf(name, sizeof name, "l%02d", i);
        const std::string msg = locales.path + "/" + name + ".msg";
        write_file(msg, std::string("$set 2\n11 text ") + name + "\n");
        ASSERT_EQ(0, symlink((binary_dir() + "/qgs/qgsd/tests/locales/en_US").c_str(),
                             (locales.path + "/" + name).c_str()));
        ASSERT_EQ(0, system(("gencat " + locales.path + "/cat " + msg).c_str()));
        install_catalog(name, locales.path + "/cat");
        unlink((locales.path + "/cat").c_str());
    }
    const int rc = in_child([&] {
        setenv("LOCPATH", locales.path.c_str(), 1);
        setmsg_locale_gr_sv_grsvd("l01");
        if (strcmp(getmsg_gr_sv_grsvd(11), "text l01") != 0)
            return 1;
        const int mapped = mapped_catalogs();
        for (int round = 0; round < 2; ++round)
            for (int i = 2; i <= 21; ++i) {
                char name[8];
                snprintf(name, sizeof name, "l%02d", i);
                if (std::string(getmsg_gr_sv_grsvd_nls(11, name)) != std::string("text ") + name)
                    return 10 + i;
            }
        // Twenty kept open, the one in use among them.
        if (mapped_catalogs() > mapped + 19)
            return 2;
        return strcmp(getmsg_gr_sv_grsvd(11), "text l01") == 0 ? 0 : 3;
    });
    EXPECT_EQ(0, rc);
    for (const std::string &f : locales.files())
        unlink((locales.path + "/" + f).c_str());
}

TEST_F(Catalog, NamesThatMayReachSetlocale)
{
    for (const char *good : {"en_US", "C", "de@euro", "C.UTF-8", "a-b", "123456789"})
        EXPECT_TRUE(grsv_locale_name_ok(good)) << good;
    for (const char *bad : {"", "en_US.UTF-8", "../../x", "a/b", "1234567890", "en US", "x\n", "\xc3\xa9"})
        EXPECT_FALSE(grsv_locale_name_ok(bad)) << bad;
    EXPECT_FALSE(grsv_locale_name_ok(nullptr));
}

// ---- the controller's requests ----------------------------------------------------------

TEST_F(Catalog, HexStrToLong)
{
    const struct {
        const char *text;
        long value;
    } cases[] = {
        {"0x1000", 0x1000}, {"0X1f", 31},         {"16", 16},  {" \t\n\r100", 100}, {"0x", 0}, {"", 0},
        {"abc", 0},         {"-5", -5},           {"12ab", 12}, {"0xfffffffff", 0xfffffffffL},
        {"99999999999999999999", LONG_MAX},        {" 0x10", 16},
        // Too large saturates in hexadecimal as in decimal: never a negative value, whose
        // low 32 bits would turn every trace class on.
        {"0xffffffffffffffffffff", LONG_MAX}, {"0x8000000000000000", LONG_MAX}, {"0xFFFFFFFFFFFFFFFF", LONG_MAX},
        {"0x7fffffffffffffff", LONG_MAX},      {"0x7ffffffffffffffe", LONG_MAX - 1},
        {"0x-1", 0}, // no hexadecimal digit
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value, SVCSocket::HexStrToLong(c.text)) << c.text;
}

TEST_F(Catalog, RequestDataIsReadWithinItsLength)
{
    waitingForTpsv = 0; // as once the topology daemon has answered
    SSuppControl::InitSSuppControl();
    // The long status shows the client registry's and the name server's parts, as the
    // daemon registers them.
    SSuppControl::RegisterReports();
    NS::RegisterReports();
    // "en_US" and then bytes that are not its: no NUL within the length given.
    char data[] = {'e', 'n', '_', 'U', 'S', 'j', 'u', 'n', 'k'};
    const std::string trace = grsvtest::traced([&] { SVCSocket::OtherReq(998, 0, 0, data, 5); });
    EXPECT_NE(std::string::npos, trace.find("OTHER Request From SVC, Request[(998)NLSSVC_NLS] Parm1:[0] Parm2:[0] "
                                             "Parm3(len/val):[5/en_US]"))
        << trace;
    EXPECT_NE(std::string::npos, informed.find(kTranslated11)) << informed;
    EXPECT_NE(std::string::npos, informed.find("No domain has formed yet.\n")) << informed;
    EXPECT_STREQ("", getcurrentlocale_gr_sv_grsvd()) << "the catalog was switched back";

    // Names that are none, and the built-in texts' names: the canonical status.
    struct Case {
        const char *data;
        int length;
    } canonical[] = {{"../../x", 7}, {"en_US.UTF-8", 11}, {"C", 1}, {"POSIX", 5}, {"", 0}, {nullptr, 0}, {"en", -3}};
    for (const Case &c : canonical) {
        informed.clear();
        SVCSocket::OtherReq(998, 0, 0, const_cast<char *>(c.data), c.length);
        EXPECT_EQ("[short status]\nNumber of local clients: 0\nCodeLevel: GSLevel(DRL=10)\n"
                  "NS state while domain is not established: kUncertain\nNumber of known local groups: 0\n",
                  informed)
            << (c.data != nullptr ? c.data : "(null)");
    }
}

TEST_F(Catalog, TraceMaskLogSizeAndUnknownRequests)
{
    const struct {
        int code;
        const char *data;
        std::string reply, error;
        uint32_t level; // the global level after
    } cases[] = {
        // The reply names the mask as it applies (0x800 never does).
        {787, nullptr, "The current TraceMask is 0x61f\n", "", 0x61F},
        {787, "0x1000", "The current TraceMask is 0x61f. The new TraceMask will be 0x100f.\n", "", 0x100F},
        {787, "16", "The current TraceMask is 0x61f. The new TraceMask will be 0x1f.\n", "", 0x01F},
        {787, " 0XfFfFfFfF\t", "The current TraceMask is 0x61f. The new TraceMask will be 0xfffff7ff.\n", "", 0xFFFFF7FF},
        // A mask that is no number, or none of 32 bits, changes nothing and is an error.
        {787, "0xZZ", "", "grsvtest: '0xZZ' is not a trace mask: give a number from 0 to 0xffffffff.\n", 0x61F},
        {787, "0x", "", "grsvtest: '0x' is not a trace mask: give a number from 0 to 0xffffffff.\n", 0x61F},
        {787, "0x100000000", "", "grsvtest: '0x100000000' is not a trace mask: give a number from 0 to 0xffffffff.\n",
         0x61F},
        {787, "-1", "", "grsvtest: '-1' is not a trace mask: give a number from 0 to 0xffffffff.\n", 0x61F},
        {787, "12ab", "", "grsvtest: '12ab' is not a trace mask: give a number from 0 to 0xffffffff.\n", 0x61F},
        {787, "0x1000000000000000000000000000000000000",  "",
         "grsvtest: '0x100000000000000000000000000000...' is not a trace mask: give a number from 0 to 0xffffffff.\n",
         0x61F},
        // Lengths below the least the files keep are raised to it, and the reply says so.
        {786, "100", "The current logfile length is 5000. The new logfile length will be 5000.\n", "", 0x61F},
        {786, "0x7530", "The current logfile length is 5000. The new logfile length will be 30000.\n", "", 0x61F},
        {786, "2147483647", "The current logfile length is 5000. The new logfile length will be 2147483647.\n", "",
         0x61F},
        {786, nullptr, "The current logfile length is 5000.\n", "", 0x61F},
        {786, "-3", "", "grsvtest: '-3' is not a log file length: give a number of lines from 1 to 2147483647.\n",
         0x61F},
        {786, "0", "", "grsvtest: '0' is not a log file length: give a number of lines from 1 to 2147483647.\n", 0x61F},
        {786, "abc", "", "grsvtest: 'abc' is not a log file length: give a number of lines from 1 to 2147483647.\n",
         0x61F},
        {786, "2147483648", "",
         "grsvtest: '2147483648' is not a log file length: give a number of lines from 1 to 2147483647.\n", 0x61F},
        {786, "99999999999999999999", "",
         "grsvtest: '99999999999999999999' is not a log file length: give a number of lines from 1 to 2147483647.\n",
         0x61F},
        // A group no join made: the display's text is the error.
        {780, "nosuchgroup", "", "No data found for group named: nosuchgroup\n", 0x61F},
        {785, "nosuchgroup", "", "No data found for group: nosuchgroup\n", 0x61F},
        // What the request commands send without their argument: its NUL alone.
        {787, "", "The current TraceMask is 0x61f\n", "", 0x61F},
        {1000, nullptr, "", "grsvtest: Invalid request 1000.\n", 0x61F},
        // (Its trace lines are the reply's.)
        {783, "bogus", "grsvmigrate request from SVC in", "Unknown migration flag given.\n (given flag: bogus).\n",
         0x61F},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + (c.data != nullptr ? c.data : ""));
        SVCSocket::SetGlobalTracing(0x61F);
        ChangeLogFileLength(5000, 1);
        informed.clear();
        refused.clear();
        std::string text = c.data != nullptr ? c.data : "";
        // An empty text comes as its NUL (length 1); others without one.
        const int length = c.data != nullptr && text.empty() ? 1 : static_cast<int>(text.size());
        grsvtest::traced([&] { SVCSocket::OtherReq(c.code, 0, 0, c.data != nullptr ? text.data() : nullptr, length); });
        if (c.code == 783) {
            EXPECT_EQ(0u, informed.find(c.reply)) << informed;
        } else {
            EXPECT_EQ(c.reply, informed);
        }
        EXPECT_EQ(c.error, refused);
        EXPECT_EQ(c.level, _traceStream.GetGlobalTraceLevel().level);
        if (c.code == 786 && !c.error.empty()) {
            EXPECT_EQ(5000, GetLogFileLength()) << "a refused length changed the files'";
        }
    }
}

} // namespace
