// System-log records, received by a listener the test binds at /dev/log inside the
// harness: priority, identity and the exact text of each record, the identifier that
// names it, the return code of every missing piece; the template text builder and the
// identifier display.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include <syslog.h>

#include <regex>

#include <ffdc.h>

#include "fc_lib_test_util.h"

namespace {

// Catches what the library sends to the system log and compares it character by character. parse()
// splits a datagram into priority, tag, process id and text, while head() and location() build the
// text that is expected, so a change of the record's layout has to be made in those two. The
// fixture sets up a log-only environment, which supplies the node address for identifiers, and a
// listener that must be drained after each call for the next count to be right. The template and
// identifier display tests at the end need neither.
struct Datagram {
    int pri = -1;
    std::string tag;
    long pid = 0;
    std::string text;
};

// A datagram of another form gives back the defaults. Its priority of -1 equals no real one, so
// the caller's priority check fails.
Datagram parse(const std::string &d)
{
    // Fits, for example, "<27>Jan  5 10:00:00 diskmon[123]: text". The last group is [^]* because
    // a dot would stop at a newline within the text.
    static const std::regex form("<([0-9]+)>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                 "([^\\[ ]+)\\[([0-9]+)\\]: ([^]*)");
    std::smatch m;
    Datagram g;
    if (std::regex_match(d, m, form)) {
        g.pri = std::stoi(m[1]);
        g.tag = m[2];
        g.pid = std::stol(m[3]);
        g.text = m[4];
    }
    return g;
}

// The location piece: "product,file,version,line" in exactly 46 characters.
std::string location(const std::string &lpp, const std::string &file, const std::string &ver,
                     int line)
{
    std::string s = lpp + "," + file + "," + ver + "," + std::to_string(line);
    // "p,f.c,1,1" has 9 characters and gets 37 blanks. A text of exactly 46 is cut as well, since
    // the last place is then taken by the ">" mark.
    return s.size() >= 46 ? s.substr(0, 45) + ">" : s + std::string(46 - s.size(), ' ');
}

// Builds the part of the record in front of the location. Callers pass a single blank for a
// missing reference or details file.
std::string head(const std::string &id, const std::string &assoc, unsigned templ,
                 const std::string &dump)
{
    char hex[16];
    // The template number is in hex without leading zeros: 0xbeef gives "beef" and 0 gives "0".
    snprintf(hex, sizeof hex, "%x", templ);
    return "(Recorded using libfaildata.a cv 2):::Error ID: " + id + ":::Reference ID: " + assoc +
           ":::Template ID: " + hex + ":::Details File: " + dump + ":::Location: ";
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        // Without this call there is no FFDCADDR, and records would carry no identifier. A failed
        // ASSERT here keeps the test body from running.
        ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_LOG, "logtest", getpid(), 0));
    }
    void TearDown() override
    {
        fctest::unset_ffdc_env();
        cu_set_no_error_1();
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so it exists for
    // the whole test.
    ZtLogListener log_;
};

TEST_F(LogTest, OneRecordWithPriorityIdentityAndText)
{
    fc_eid_t id = {};
    static const int code = 42;
    // The source is given with its directories, but the record shows just disk.cpp.
    const int rc = fc_log_error_1(&id, "822.....cgav.U2u/8.../....................", "diskmon",
                                  "zt_tests", "/src/monitor/disk.cpp", "1.3", 120, nullptr,
                                  FFDC_ERROR, 0xbeef, &code, sizeof code, nullptr,
                                  "disk %s is %d%% full", "sda", 93);
    EXPECT_EQ(FC_SUCCESS, rc);
    EXPECT_EQ(0, fctest::current_error().id);

    std::vector<std::string> got = log_.drain();
    ASSERT_EQ(1u, got.size()) << "exactly one datagram";
    Datagram d = parse(got[0]);
    EXPECT_EQ(LOG_DAEMON | LOG_ERR, d.pri);
    EXPECT_EQ("diskmon", d.tag);
    EXPECT_EQ(getpid(), d.pid);
    // The detail bytes do not appear in the text. Only a detail file would be named, so that place
    // holds a blank.
    EXPECT_EQ(head(id, "822.....cgav.U2u/8.../....................", 0xbeef, " ") +
                  location("zt_tests", "disk.cpp", "1.3", 120) + ":::disk sda is 93% full",
              d.text);

    // The identifier is of the system-log kind and tells where the record went.
    ASSERT_EQ(42u, strlen(id));
    // The third character carries the priority as an index into the alphabet, shifted by one:
    // LOG_ERR is 3, so it is entry 4.
    EXPECT_EQ(std::string("82") + fctest::alphabet()[LOG_ERR + 1] + "....", std::string(id, 7));
    // Skipping 17 of the 42 characters leaves the 25 of the node address.
    EXPECT_EQ(getenv("FFDCADDR"), std::string(id + 17));
    int local, version, loc, fac, pri, v6;
    uint32_t templ;
    struct timeval tv;
    unsigned char addr[16];
    char stacks[FC_NAME_SLOT];
    // An ASSERT, because the output variables have no initial values and must not be read if
    // decoding fails.
    ASSERT_EQ(0, fc_decode_eid_2(0, nullptr, id, &local, &version, &loc, stacks, 1, &templ, &fac,
                                 &pri, &tv, addr, &v6));
    EXPECT_EQ(FC_EID_LOC_SELECTOR, loc);
    EXPECT_EQ(LOG_DAEMON, fac);
    EXPECT_EQ(LOG_ERR, pri);
}

TEST_F(LogTest, EventTypesAndMissingPieces)
{
    static const int data = 1;
    // A row of the table keeps a pointer into this string, so it must outlive the loop. It has 1 +
    // 50 + 21 = 72 characters.
    const std::string long_src = "/" + std::string(50, 'd') + "/component/daemon.cpp";
    ASSERT_GT(long_src.size(), 60u);
    struct Case {
        const char *why;
        int event;
        // An empty resource makes the program's own name the tag.
        const char *resource, *lpp, *src, *ver;
        int line;
        const void *detail;
        int len;
        const char *bsdmsg;
        // False passes a null identifier pointer. The record is still expected to contain an
        // identifier.
        bool want_id;
        int pri, rc;
        // loc comes from location(), except in the long path row, where the cut result is written
        // out: the full text has 47 characters, so 45 of them and the mark remain.
        std::string loc, msg;
    } cases[] = {
        {"emergency", FFDC_EMERG, "r", "p", "f.c", "1", 1, &data, 4, "m", true, LOG_EMERG,
         FC_SUCCESS, location("p", "f.c", "1", 1), "m"},
        {"state", FFDC_STATE, "r", "p", "f.c", "1", 1, &data, 4, "m", true, LOG_NOTICE, FC_SUCCESS,
         location("p", "f.c", "1", 1), "m"},
        {"performance", FFDC_PERF, "r", "p", "f.c", "1", 1, &data, 4, "m", true, LOG_WARNING,
         FC_SUCCESS, location("p", "f.c", "1", 1), "m"},
        {"trace", FFDC_TRACE, "r", "p", "f.c", "1", 1, &data, 4, "m", true, LOG_INFO, FC_SUCCESS,
         location("p", "f.c", "1", 1), "m"},
        {"recovery", FFDC_RECOV, "r", "p", "f.c", "1", 1, &data, 4, "m", true, LOG_DEBUG,
         FC_SUCCESS, location("p", "f.c", "1", 1), "m"},
        {"unknown event", 9, "r", "p", "f.c", "1", 1, &data, 4, "m", true, LOG_DEBUG,
         FC_UNKNOWN_EVENT, location("p", "f.c", "1", 1), "m"},
        {"no message", FFDC_ERROR, "r", "p", "f.c", "1", 1, &data, 4, nullptr, true, LOG_ERR,
         FC_NO_SYSLOG_MSG, location("p", "f.c", "1", 1), ""},
        {"detail length 0", FFDC_ERROR, "r", "p", "f.c", "1", 1, &data, 0, "m", true, LOG_ERR,
         FC_DETAIL_LEN, location("p", "f.c", "1", 1), "m"},
        {"no details", FFDC_ERROR, "r", "p", "f.c", "1", 1, nullptr, 0, "m", true, LOG_ERR,
         FC_NO_DETAILS, location("p", "f.c", "1", 1), "m"},
        {"no identifier pointer", FFDC_ERROR, "r", "p", "f.c", "1", 1, &data, 4, "m", false,
         LOG_ERR, FC_EID_INV, location("p", "f.c", "1", 1), "m"},
        {"no source information", FFDC_ERROR, "r", nullptr, "", nullptr, 0, &data, 4, "m", true,
         LOG_ERR, FC_NO_SOURCE_INFO,
         location("qpw_product", "unknown_file", "no_version_num", 0), "m"},
        {"no resource", FFDC_ERROR, "", "p", "f.c", "1", 1, &data, 4, "m", true, LOG_ERR,
         FC_NO_RESOURCE, location("p", "f.c", "1", 1), "m"},
        {"long path and product", FFDC_ERROR, "r", "a_rather_long_product_name", long_src.c_str(),
         "1.22", 4711, &data, 4, "m", true, LOG_ERR, FC_SUCCESS,
         "a_rather_long_product_name,daemon.cpp,1.22,47>", "m"},
        {"conversions in an argument stay text", FFDC_ERROR, "r", "p", "f.c", "1", 1, &data, 4,
         "%s", true, LOG_ERR, FC_SUCCESS, location("p", "f.c", "1", 1), "100%n%s%x"},
    };
    for (const Case &c : cases) {
        fc_eid_t id = {};
        const char *arg = "100%n%s%x";
        // arg goes along on each call. Formats without a conversion ignore it, and "%s" must copy
        // its percent signs unchanged instead of formatting them a second time.
        const int rc = fc_log_error_1(c.want_id ? &id : nullptr, nullptr, c.resource, c.lpp,
                                      c.src, c.ver, c.line, nullptr, c.event, 0, c.detail, c.len,
                                      nullptr, c.bsdmsg, arg);
        EXPECT_EQ(c.rc, rc) << c.why;
        EXPECT_EQ(c.rc, fctest::current_error().id) << c.why;
        std::vector<std::string> got = log_.drain();
        // A code other than FC_SUCCESS tells here what was missing or unknown, not that logging
        // failed. The record goes out with a substitute or a gap.
        ASSERT_EQ(1u, got.size()) << c.why << ": always one record";
        Datagram d = parse(got[0]);
        EXPECT_EQ(LOG_DAEMON | c.pri, d.pri) << c.why;
        // Without a returned identifier, it is cut out of the record. The fixed text up to and
        // including "Error ID: " is 48 characters long, and the identifier takes the next 42.
        const std::string shown = c.want_id ? std::string(id) : d.text.substr(48, 42);
        EXPECT_EQ(head(shown, " ", 0, " ") + c.loc + ":::" + c.msg, d.text) << c.why;
        if (c.want_id) {
            EXPECT_EQ(fctest::alphabet()[c.pri + 1], id[2]) << c.why;
        }
        if (c.resource[0] == '\0') {
            // Cutting the kernel's name to the length of the tag drops its newline and allows for
            // a shorter tag.
            EXPECT_EQ(fctest::read_file("/proc/self/comm").substr(0, d.tag.size()), d.tag)
                << "the program's own identity";
        }
    }
    fctest::Error e = fctest::current_error();
    // Two things are wrong in this call, the null identifier pointer and the unknown event 9. The
    // error left behind is the one about the pointer.
    fc_log_error_1(nullptr, nullptr, "r", "p", "f.c", "1", 1, nullptr, 9, 0, &data, 4, nullptr,
                   "m");
    log_.drain();
    EXPECT_EQ(0u, fctest::current_error().text.find(
                      "libfaildata.a Attention: A valid pointer was not provided to the\n\t "
                      "fc_log_error routine"));
}

TEST_F(LogTest, DetailFileIsCopiedAndNamed)
{
    const std::string input = fctest::make_temp_dir() + "/trace.out";
    fctest::write_file(input, "captured");
    fc_eid_t id;
    // Detail data is null with length 0, yet the call succeeds, because a detail file counts as
    // details.
    EXPECT_EQ(FC_SUCCESS, fc_log_error_1(&id, nullptr, "r", "p", "f.c", "1", 1, nullptr,
                                         FFDC_ERROR, 0, nullptr, 0, input.c_str(), "m"));
    // at(0) throws if no record came, where an index would read past the end.
    Datagram d = parse(log_.drain().at(0));
    static const std::regex named(".*:::Details File: (/var/adm/ffdc/dumps/logtest\\.[0-9]+\\."
                                  "[0-9]{8}\\.[0-9]{6}):::.*");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(d.text, m, named)) << d.text;
    // m refers to d.text, so the copied file has to be read before d is assigned again below.
    EXPECT_EQ("captured", fctest::read_file(m[1]));

    // A detail file that cannot be copied: the record names the caller's file.
    EXPECT_EQ(FC_COPY_FAILED, fc_log_error_1(&id, nullptr, "r", "p", "f.c", "1", 1, nullptr,
                                             FFDC_ERROR, 0, nullptr, 0, "/tmp/nothing", "m"));
    d = parse(log_.drain().at(0));
    // The name of the caller's file stands in the record, so a reader can still look for the
    // original.
    EXPECT_NE(std::string::npos, d.text.find(":::Details File: /tmp/nothing:::"));
    EXPECT_NE(std::string::npos, fctest::current_error().text.find(
                                     "copy the\n\t contents of the file /tmp/nothing to the "
                                     "/var/adm/ffdc/dumps directory"));
}

TEST_F(LogTest, WithoutNodeAddressTheRecordHasNoIdentifier)
{
    // Undoes part of SetUp. The address makes up the last 25 characters of an identifier, so none
    // can be built without it.
    unsetenv("FFDCADDR");
    fc_eid_t id;
    // A known filling makes a write to the caller's buffer visible.
    memset(id, 'k', sizeof id);
    static const int data = 1;
    EXPECT_EQ(FC_NO_UNIQUE_EID, fc_log_error_1(&id, nullptr, "r", "p", "f.c", "1", 1, nullptr,
                                               FFDC_ERROR, 0, &data, 4, nullptr, "m"));
    EXPECT_EQ('k', id[0]) << "left untouched";
    Datagram d = parse(log_.drain().at(0));
    // The record is still sent, with nothing between "Error ID: " and the next separator.
    EXPECT_EQ(0u, d.text.find("(Recorded using libfaildata.a cv 2):::Error ID: :::Reference ID:"));
}

TEST(TemplateText, LabelsValuesAndLimits)
{
    // The first number of each field is its length in bytes. Fields follow one another without
    // gaps, so these start at 0, 4, 8 and 16 and end at 20, which the copies into data have to
    // match.
    const fc_err_detail_t fields[] = {
        {4, 1, 1, "Error code", FC_ERROR_DETAIL_DEC},
        {4, 1, 2, "Flags", FC_ERROR_DETAIL_HEX},
        {8, 1, 3, "Device", FC_ERROR_DETAIL_ALPHA},
        {4, 1, 4, "Unterminated", FC_ERROR_DETAIL_ALPHA},
    };
    const fc_err_tbl_t tbl = {0x1234, "DISK_ERR", 1, 9, "Disk failure", 4, fields};
    // The zero filling ends "sda" within its 8 bytes. "abcd" fills its field completely, so there
    // the field length has to stop the copy.
    unsigned char data[20] = {};
    int32_t code = -5, flags = 0xbeef;
    memcpy(data, &code, 4);
    memcpy(data + 4, &flags, 4);
    memcpy(data + 8, "sda", 3);
    memcpy(data + 16, "abcd", 4);

    struct Case {
        // len is how much data there is, size how large the buffer is. With len 6, two bytes of
        // the flags remain, and the label is dropped together with the value. With size 14, 13
        // characters and the NUL fit.
        int len, size;
        const char *text;
    } cases[] = {
        {20, 2000, "DISK_ERR\nDisk failure\nError code\n-5\nFlags\n0000beef\nDevice\nsda\n"
                   "Unterminated\nabcd\n"},
        {8, 2000, "DISK_ERR\nDisk failure\nError code\n-5\nFlags\n0000beef\n"}, // data ends
        {6, 2000, "DISK_ERR\nDisk failure\nError code\n-5\n"}, // a value cut by the data's end
        {20, 14, "DISK_ERR\nDisk"},                             // the buffer's size bounds it
    };
    for (const Case &c : cases) {
        char buf[2000];
        // Nonzero filling, so that a missing terminator would show up in the comparison.
        memset(buf, 'x', sizeof buf);
        // The value -1 is what catopen returns on failure. It stands for no catalog, so the texts
        // of the table itself are used.
        fc_mk_syslog_msg_1(&tbl, data, c.len, buf, c.size, reinterpret_cast<nl_catd>(-1));
        EXPECT_STREQ(c.text, buf) << c.len << "/" << c.size;
    }

    // Longer than both the buffer and the limit, so the limit has to be what stops it, well before
    // the 2000 bytes are used up.
    const std::string label(3000, 'L');
    const fc_err_tbl_t big = {1, label.c_str(), 1, 1, "d", 0, nullptr};
    char buf[2000];
    fc_mk_syslog_msg_1(&big, nullptr, 0, buf, sizeof buf, reinterpret_cast<nl_catd>(-1));
    EXPECT_EQ(945u, strlen(buf)) << "at most 946 bytes with the NUL";
}

TEST(DisplayIdentifier, MessageOnTheChosenStream)
{
    const std::string id = "822.....cgav.U2u/8.../....................";
    int rc = -1;
    // This routine writes to standard error, while the variant called next writes to standard
    // output when given 0.
    EXPECT_EQ("2615-000 " + id + "\n", fctest::capture(2, [&] { rc = fc_display_fid_1(id.c_str()); }));
    EXPECT_EQ(FC_SUCCESS, rc);
    EXPECT_EQ("2615-000 " + id + "\n",
              fctest::capture(1, [&] { rc = fc_display_fid_main_1(id.c_str(), 0); }));
    // One character short of 42, so the identifier is refused and nothing is printed.
    EXPECT_EQ("", fctest::capture(2, [&] { rc = fc_display_fid_1(id.substr(1).c_str()); }));
    EXPECT_EQ(FC_EID_INV, rc);
    EXPECT_EQ("libfaildata.a Attention: An invalid FFDC Error Identifier was provided\n\t to the "
              "fc_display_fid routine.\n",
              fctest::current_error().text);
    EXPECT_EQ(FC_EID_INV, fc_display_fid_1(nullptr));
    // There is no fixture here to clear the error left by the refused calls.
    cu_set_no_error_1();
}

} // namespace
