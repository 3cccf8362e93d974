// fdlogevent end to end against a system-log listener on the harness's own /dev/log:
// the record's facility and priority as the listener receives them and as fddecode
// reads them back from the identifier, the script's text kept as data, the template
// lookup, the warnings and exit codes; and the packing of typed detail data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zt_log_listener.h>

#include <cu_error.h>
#include <ffdc.h>

#include "cmd_test_util.h"
#include "fdlogevent_pack.h"

namespace {

class LogEvent : public ::testing::Test {
protected:
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        // The log-only environment every fdlogevent caller has.
        ASSERT_EQ(FC_SUCCESS, fc_init_1(FC_LOG));
        cu_set_no_error_1();
    }
    static cmdtest::Result log(std::vector<std::string> args)
    {
        std::vector<std::string> full = {"fdlogevent", "-s", "job.sh", "-v", "1.0", "-l",
                                         "tools", "-p", "12", "-r", "myres"};
        full.insert(full.end(), args.begin(), args.end());
        return cmdtest::run(full, {"TZ=UTC"});
    }
    ZtLogListener listener;
};

TEST_F(LogEvent, FacilityAndPriorityAsReceivedAndAsDecoded)
{
    struct Case {
        const char *event;
        int pri; // LOG_DAEMON (24) | priority
        const char *priority_name;
    } cases[] = {
        {"FFDC_EMERG", 24, "emerg"}, {"FFDC_ERROR", 27, "err"},   {"FFDC_STATE", 29, "notice"},
        {"FFDC_PERF", 28, "warn"},   {"FFDC_TRACE", 30, "info"},  {"FFDC_DEBUG", 31, "debug"},
    };
    for (const Case &c : cases) {
        cmdtest::Result r = log({"-e", c.event, "-b", "disk 100%s full %n%x"});
        EXPECT_EQ(0, r.status) << c.event << r.err;
        const std::string id = cmdtest::shown_id(r.out);
        ASSERT_EQ(42u, id.size()) << r.out;
        std::vector<std::string> got = listener.drain();
        ASSERT_EQ(1u, got.size()) << c.event;
        EXPECT_EQ(0u, got[0].find("<" + std::to_string(c.pri) + ">")) << got[0];
        EXPECT_NE(std::string::npos, got[0].find(" myres[")) << got[0];
        // The text is data: its conversions reach the log unchanged.
        EXPECT_NE(std::string::npos, got[0].find(":::disk 100%s full %n%x")) << got[0];
        EXPECT_NE(std::string::npos, got[0].find("Error ID: " + id)) << got[0];

        cmdtest::Result d = cmdtest::run({"fddecode", id});
        EXPECT_EQ(0, d.status) << d.err;
        EXPECT_NE(std::string::npos, d.out.find("syslog facility: daemon\n")) << d.out;
        EXPECT_NE(std::string::npos,
                  d.out.find(std::string("syslog priority: ") + c.priority_name + "\n"))
            << d.out;
    }
    // An unknown event is recorded at the lowest severity; quiet mode keeps its notice.
    cmdtest::Result r = log({"-q", "-e", "FFDC_BOGUS", "-b", "x"});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.err.find("2615-609")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("FFDC_BOGUS"));
    std::vector<std::string> got = listener.drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0u, got[0].find("<31>"));
}

TEST_F(LogEvent, EachRecordIsOneLine)
{
    // A line end in the script's text (or in its resource name, the record's identity)
    // would start a second, forged line of the log.
    cmdtest::Result r = cmdtest::run({"fdlogevent", "-e", "FFDC_ERROR", "-r", "res\nforged[1]:",
                                      "-b", "first\n<27>Feb  3 09:05:00 forged[1]: second\r"});
    EXPECT_EQ(0, r.status) << r.err; // no details: taken as success
    std::vector<std::string> got = listener.drain();
    ASSERT_EQ(1u, got.size());
    for (char c : got[0])
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\t') << got[0];
    EXPECT_NE(std::string::npos, got[0].find(":::first <27>Feb  3 09:05:00 forged[1]: second"))
        << got[0];
    EXPECT_NE(std::string::npos, got[0].find(" res forged[1]:[")) << got[0];
}

TEST_F(LogEvent, TemplateIdFromHeaderFile)
{
    fctest::write_file("/tmp/templates.h", "#define\tDISK_FULL 0x77\n"
                                           "#define  DISK_FULL 0x66\n"
                                           "#define DISK_FULL 1A2B\n"
                                           "#define DISK_FULL 3C4D\n");
    cmdtest::Result r = log({"-e", "FFDC_ERROR", "-b", "t", "-i", "/tmp/templates.h", "-t",
                             "DISK_FULL", "-d", "7,0a0b0c0d0e", "-x", "DEC,HEX", "-y", "4,5"});
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> got = listener.drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(std::string::npos, got[0].find("Template ID: 1a2b:::")) << got[0];

    // A label the header lacks, then a header that is missing: a generic record.
    r = log({"-e", "FFDC_ERROR", "-b", "t", "-i", "/tmp/templates.h", "-t", "OTHER"});
    EXPECT_NE(std::string::npos, r.err.find("2615-605")) << r.err;
    r = log({"-e", "FFDC_ERROR", "-b", "t", "-i", "/tmp/none.h", "-t", "OTHER"});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.err.find("2615-604"));
    EXPECT_NE(std::string::npos, r.err.find("system call : No such file or directory\n"))
        << r.err;
    r = log({"-q", "-e", "FFDC_ERROR", "-b", "t", "-i", "/tmp/none.h", "-t", "OTHER"});
    EXPECT_EQ("", r.err);
    // A FIFO nobody writes and a device without end are no header files: the command
    // tells so and records, instead of waiting for ever.
    mkfifo("/tmp/fifo.h", 0600);
    for (const char *h : {"/tmp/fifo.h", "/dev/zero"}) {
        r = cmdtest::run({"fdlogevent", "-s", "job.sh", "-v", "1.0", "-l", "tools", "-p", "12",
                          "-r", "myres", "-e", "FFDC_ERROR", "-b", "t", "-i", h, "-t", "OTHER"},
                         {"TZ=UTC"}, 10);
        EXPECT_EQ(0, r.status) << h;
        EXPECT_NE(std::string::npos, r.err.find("2615-604")) << h << ": " << r.err;
    }
    unlink("/tmp/fifo.h");
    got = listener.drain();
    ASSERT_EQ(5u, got.size());
    for (const std::string &g : got)
        EXPECT_NE(std::string::npos, g.find("Template ID: 0:::")) << g;
}

TEST_F(LogEvent, WarningsAndUsageErrors)
{
    fctest::write_file("/tmp/detail.txt", "details\n");
    fctest::write_file("/tmp/t.h", "#define T 10\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *err; // message id on standard error
        size_t records;
    } cases[] = {
        {{"-e", "FFDC_ERROR", "-i", "/tmp/t.h", "-t", "T", "-f", "/tmp/detail.txt"},
         34, "2615-611", 1},                                                        // no text
        {{"-e", "FFDC_ERROR", "-b", "t", "-i", "/tmp/t.h", "-t", "T", "-d", "1", "-x", "DEC",
          "-y", "4", "-f", "/tmp/detail.txt"},
         26, "2615-610", 1},                                                        // both
        {{"-e", "FFDC_ERROR", "-b", "t", "-e", "FFDC_ERROR"}, 12, "2615-602", 0},   // twice
        {{"-e", "FFDC_ERROR", "-Z"}, 12, "2615-601", 0},                            // unknown
    };
    for (const Case &c : cases) {
        cmdtest::Result r = log(c.args);
        EXPECT_EQ(c.status, r.status) << c.err;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        EXPECT_EQ(c.records, listener.drain().size()) << c.err;
        if (c.records == 0) {
            EXPECT_NE(std::string::npos, r.out.find("did not attempt to record")) << r.out;
        }
    }
    // Detail data that needs more than 100 bytes is cut, and says so.
    std::string items, types, lengths;
    for (int i = 0; i < 30; ++i) {
        items += std::string(i ? "," : "") + "abcd";
        types += std::string(i ? "," : "") + "ALPHA";
        lengths += std::string(i ? "," : "") + "4";
    }
    cmdtest::Result r = log({"-e", "FFDC_ERROR", "-b", "t", "-i", "/tmp/t.h", "-t", "T", "-d",
                             items, "-x", types, "-y", lengths});
    EXPECT_EQ(36, r.status) << r.err;
}

std::string hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

TEST(DetailPacking, TypedItemsPackAsTheFormatSays)
{
    struct Case {
        const char *items, *types, *lengths;
        const char *bytes; // hexadecimal, little-endian machine
        std::vector<int> notes;
        const char *why;
    } cases[] = {
        {"7,0a0b0c0d0e", "DEC,HEX", "4,5", "070000000d0c0b0a0000000e", {}, "the worked example"},
        {"5", "DEC", "2", "05000000", {}, "a DEC item always takes 4 bytes"},
        {"-2", "DEC", "9", "feffffff", {}, "a length above 4 is 4"},
        {"1,ab,cd", "DEC", "4", "010000006162" "6364", {9}, "types run out: text, noted once"},
        {"1,ab", "DEC,DEC", "4", "010000006162", {10}, "lengths run out"},
        {"ab,cd", "ALPHA,ALPHA", "4,2", "616200636364", {}, "ALPHA reads on past its item"},
        {"ab", "ALPHA", "5", "6162000000", {}, "past the end of the text: zero bytes"},
        {"xy", "BIN", "2", "7879", {11}, "an unknown type is ALPHA"},
        {"ab", "HEX", "4", "000000ab", {}, "missing digits count as 0"},
        {"a,,b", "ALPHA,ALPHA", "1,1", "6162", {}, "empty pieces are skipped"},
    };
    for (const Case &c : cases) {
        unsigned char out[FC_DETAIL_AREA] = {};
        bool cut = true;
        fc_pack_notes notes;
        size_t n = fc_convert_detail_data(c.items, c.types, c.lengths, out, &cut, &notes);
        EXPECT_EQ(c.bytes, hex(out, n)) << c.why;
        EXPECT_FALSE(cut) << c.why;
        std::vector<int> got;
        for (const auto &x : notes)
            got.push_back(x.first);
        EXPECT_EQ(c.notes, got) << c.why;
    }
    // 100 bytes fill the area; a byte more is cut, as is an item left over.
    struct Fill {
        const char *lengths;
        size_t items;
        bool cut;
    } fills[] = {{"50,50", 2, false}, {"50,51", 2, true}, {"50,50,1", 3, true}};
    for (const Fill &f : fills) {
        std::string items(f.items == 2 ? "a,b" : "a,b,c");
        std::string types(f.items == 2 ? "ALPHA,ALPHA" : "ALPHA,ALPHA,ALPHA");
        unsigned char out[FC_DETAIL_AREA];
        bool cut = false;
        fc_pack_notes notes;
        EXPECT_EQ(100u, fc_convert_detail_data(items.c_str(), types.c_str(), f.lengths, out, &cut,
                                               &notes));
        EXPECT_EQ(f.cut, cut) << f.lengths;
    }
}

} // namespace
