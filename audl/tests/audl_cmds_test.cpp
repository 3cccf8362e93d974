// auditrec, logquery and logpurge on a harnessed node against the real audit log daemon:
// their outputs by channel and their exit codes, the table and the long form worked out
// by hand (times as date(1) prints them), and the selection string's dates checked
// against date(1) at a fixed clock.
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "audl_node.h"
#include "logcmd.h"

using audltest::command;
using audltest::Output;
using ertest::first;
using ertest::lines;

namespace {

const std::string kBin = "/usr/sbin/kestiv/bin/";
const std::string kAuditrec = kBin + "auditrec";
const std::string kLogquery = kBin + "logquery";
const std::string kLogpurge = kBin + "logpurge";

// Both usage texts are compared whole, so the space before the first line break and the final
// newline count as part of them. The programs print them on stdout, while the numbered messages go
// to stderr.
const std::string kQueryUsage = "Usage: logquery [-h] \n       logquery [-a | -n node_name[,node_name]...][-l][-S "
                                "subsystem_name][-s selection_string][-x] [FieldName ...]\n";
const std::string kPurgeUsage = "Usage: logpurge [-h] \n       logpurge [-a | -n node_name[,node_name]...][-S "
                                "subsystem_name] -s selection_string [-V]\n";

// auditrec's ten options of an informational record, then the words.
std::vector<std::string> info(const std::string &format, std::vector<std::string> words = {})
{
    // Id 999 is one the catalog lacks, so the text given with -M becomes the record's format. With
    // an id the catalog has, such as -I1 in the refusals below, the catalog's text is used instead
    // and -M has no effect.
    std::vector<std::string> a = {kAuditrec, "-t4", "-M" + format, "-I999", "-S1", "-CQOR.AUDL.cat",
                                  "-n7",     "-sv1", "-lpkg1",     "-cCOMP", "-fx.c"};
    a.insert(a.end(), words.begin(), words.end());
    return a;
}

// What date(1) prints for a time and a format.
std::string date(const std::string &when, const std::string &format)
{
    // The newline that ends date(1)'s output is stripped below, so the result can be placed in the
    // middle of an expected line.
    std::string s = ertest::run({"date", "-d", when, format}).out;
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The times (microseconds) of the AUDL records, in order.
std::vector<long long> recordTimes()
{
    // With no AUDL subsystem defined the handle is empty and so is the result. Callers can
    // therefore use this to show that nothing was recorded, even when no record has ever defined
    // the subsystem.
    const std::string h = first(ertest::dizcall({"enumerate", "QOR.AuditLog", "Name == \"AUDL\""}).out, "handle");
    std::vector<long long> v;
    if (h.empty())
        return v;
    // Takes the leading integer of each result: "{i64:1767225600000000;..." gives
    // 1767225600000000. A result of another shape is left out, so callers check the number of
    // times before they use one.
    const std::regex time(R"(^\{i64:(\d+);)");
    for (const std::string &r : audittest::Client().action(h, "GetRecords", "sd:{str:;u32:0}").results) {
        std::smatch m;
        if (std::regex_search(r, m, time))
            v.push_back(std::stoll(m[1]));
    }
    return v;
}

// Fills on the right and never cuts: pad("Time", 6) gives "Time" and two spaces, and a string
// already wider than w comes back unchanged.
std::string pad(const std::string &s, size_t w)
{
    return s.size() < w ? s + std::string(w - s.size(), ' ') : s;
}

// The node is brought up once for the suite, and the subsystems and log are reset before each
// test. Tests can then name exact sequence numbers and whole listings without regard to the tests
// that ran before them.
class Commands : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.AuditLog", "QOR.AuditLogTemplate"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { ertest::run({ertest::kRmnode, "down"}); }
    // Every template and subsystem undefined (no AUDL until the first record), the daemon
    // started on a new log (sequence numbers from 1).
    void SetUp() override
    {
        for (const char *cls : {"QOR.AuditLogTemplate", "QOR.AuditLog"})
            for (const std::string &h : lines(ertest::dizcall({"enumerate", cls}).out, "handle"))
                ertest::dizcall({"undefine", h});
        // The new log matters to the tests that name sequence numbers: the table expects its
        // record to be number 1, and the purge expects its seven records to be 1 to 7.
        ASSERT_TRUE(audittest::restart([] { unlink(audittest::kLog); }));
    }
};

TEST_F(Commands, ARecordListedAsATableAndInTheLongForm)
{
    const Output rec = command(info("[%s] hello", {"world"}));
    EXPECT_EQ(rec.status, 0) << rec.out << rec.err;
    // A recorded entry is silent on both channels, and only the exit code reports it.
    EXPECT_EQ(rec.out + rec.err, "");
    const std::vector<long long> times = recordTimes();
    ASSERT_EQ(times.size(), 1u);
    // The expected time comes from the stored record, not from the clock, so a second that passes
    // between writing and listing cannot break the comparison. The leading @ makes date(1) read
    // the number as seconds since the epoch.
    const std::string secs = "@" + std::to_string(times[0] / 1000000);
    const std::string when = date(secs, "+%x %X");
    // The column is as wide as a printed time, but at least as wide as its heading. A time of 17
    // characters, such as 03/15/26 10:30:45, puts 13 spaces after "Time" before the separating
    // one.
    const size_t tw = std::max<size_t>(4, date("now", "+%x %X").size());

    // Time, Subsystem (9, right-aligned), Category (8), Description: each cell and a space.
    const std::string heading = pad("Time", tw) + " Subsystem Category Description\n";
    const Output list = command({kLogquery, "-S", "AUDL"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // Six spaces stand before AUDL: one ends the time cell and five right-align four letters in
    // nine. Five follow Info: four fill its eight columns and one separates. The last cell is not
    // filled, but it still has its separating space before the newline.
    EXPECT_EQ(list.out, heading + pad(when, tw) + "      AUDL Info     [COMP] [world] hello \n");
    // A single node name that is a local subsystem lists that subsystem.
    EXPECT_EQ(command({kLogquery, "-n", "AUDL"}).out, list.out);
    // Without -S the class action: the same record.
    EXPECT_EQ(command({kLogquery}).out, list.out);
    // -x drops the heading line and leaves the rows and their widths as they were.
    EXPECT_EQ(command({kLogquery, "-x", "-S", "AUDL"}).out, pad(when, tw) + "      AUDL Info     [COMP] [world] hello \n");

    const Output all = command({kLogquery, "-S", "AUDL", "*"});
    // The widths follow from the values: Id takes three columns for 000, and Sequence Number takes
    // 18 for 0x and sixteen digits. The 15 letters of that heading are therefore followed by three
    // spaces of filling and one separator.
    EXPECT_EQ(all.out.substr(0, all.out.find('\n') + 1),
              pad("Time", tw) + " Subsystem Category Id  Sequence Number    Description\n");
    EXPECT_NE(all.out.find(" Info     000 0x0000000000000001 [COMP] [world] hello \n"), std::string::npos) << all.out;

    // One field a line, labels padded to the widest heading (15), then an empty line.
    char usec[8];
    // The long form adds the fraction of the second, which the table leaves out. It is filled with
    // zeros to six digits, so a remainder of 42 is printed as 000042.
    snprintf(usec, sizeof usec, "%06lld", times[0] % 1000000);
    const Output lng = command({kLogquery, "-S", "AUDL", "-l", "*"});
    EXPECT_EQ(lng.status, 0) << lng.err;
    // Values stand here without the table's filling: the id is 0 and not 000, and no space follows
    // the description.
    EXPECT_EQ(lng.out, "Time            = " + when + " " + usec +
                           "\n"
                           "Subsystem       = AUDL\n"
                           "Category        = Info\n"
                           "Id              = 0\n"
                           "Sequence Number = 0x0000000000000001\n"
                           "Description     = [COMP] [world] hello\n"
                           "\n");
    // Chosen columns in the order given.
    EXPECT_EQ(command({kLogquery, "-x", "-S", "AUDL", "Message", "SequenceNumber"}).out,
              pad("[COMP] [world] hello", 80) + " 0x0000000000000001 \n");
}

TEST_F(Commands, AuditrecRefusals)
{
    const std::vector<std::string> ten = info("[%s] hello");
    // Status 200 goes with auditrec's own refusals, whose text is on stdout. Status 6 is passed on
    // from the library with nothing printed there. The type is checked before the number of words:
    // -Mx alone is reported as type -666, the value that stands when -t is absent. Nine inserts
    // are the limit, by count or by position, so both ten %s and %10$s are refused.
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string out;
        const char *why;
    } const cases[] = {
        {{kAuditrec, "-t3", "-Mx", "-I1", "-S1", "-Cc", "-n1", "-sv", "-lp", "-cc", "-ff", "w"}, 200,
         "3 is not a valid message type\n", "type 3"},
        {{kAuditrec, "-Mx"}, 200, "-666 is not a valid message type\n", "no type"},
        {{kAuditrec, "-t4", "-Mx"}, 200, "Missing some parameter : try " + kAuditrec + " -h for usage\n", "few words"},
        {info("a %d"), 200, "a %d is not a valid message format\n", "a number conversion"},
        {info("%10$s"), 200, "%10$s is not a valid message format\n", "a tenth insert"},
        {info("%1$s %s"), 200, "%1$s %s is not a valid message format\n", "both kinds of conversion"},
        {info("%s%s%s%s%s%s%s%s%s%s"), 200, "%s%s%s%s%s%s%s%s%s%s is not a valid message format\n", "ten inserts"},
        {{kAuditrec, "-t4", "-Mx", "-I1", "-S1", "-CQOR.AUDL.cat", "-n7", "-sv1", "-lpkg1", "-fx.c", "w", "w"}, 200,
         "Missing parameter componentID\n", "no -c"},
        {{kAuditrec, "-t1", "-Mx", "-I1", "-S1", "-CQOR.AUDL.cat", "-n7", "-sv1", "-lpkg1", "-cC", "-fx.c", "-Dd",
          "w"},
         200, "Missing parameter ORXTemplateID\n", "an error record without -A"},
        {{kAuditrec, "-t2", "-Mx", "-I1", "-S1", "-CQOR.AUDL.cat", "-n7", "-sv1", "-lpkg1", "-cC", "-fx.c", "-A5",
          "w"},
         200, "Missing parameter DetailedDataFile\n", "a warning without -D"},
        {{kAuditrec, "-t4", "-Mx", "-I999", "-S1", "-CQOR.AUDL.cat", "-n7", "-sv1", "-lpkg1",
          "-c0123456789abcdef", "-fx.c"},
         6, "", "a component of 16 characters: the library's code"},
        {{kAuditrec, "-t4", "-Mx", "-I1", "-S1", "-CQOR.AUDL.cat", "-n7", "-sv1", "-lpkg1", "-cC", "-fx.c"}, 200,
         "2653-800 Internal library error %1$d.%2$s is not a valid message format\n",
         "the catalog's text of -I is the format checked"},
    };
    for (const Case &c : cases) {
        const Output o = command(c.argv);
        EXPECT_EQ(o.status, c.status) << c.why;
        EXPECT_EQ(o.out, c.out) << c.why;
    }
    // -h wins over the parameters that are missing here, so the exit code is 0.
    const Output help = command({kAuditrec, "-t4", "-h"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 matches at the start of the output only, so this checks the opening
    // lines and leaves the rest of the help free.
    EXPECT_EQ(help.out.rfind("\nLog an entry using AUDL C API\n\nusage: " + kAuditrec + " -MISCmsnftci[AD] [fields]\n", 0),
              0u)
        << help.out;
    EXPECT_TRUE(recordTimes().empty()) << "a refused call wrote a record";
}

TEST_F(Commands, AuditrecInsertsAreTextNeverFormats)
{
    // No field: the format as it stands, with empty inserts; a word that looks like a
    // conversion is recorded as it is; positional inserts in any order.
    ASSERT_EQ(command(info("plain text")).status, 0);
    // Had the word been used as a format, its conversions would have asked for arguments that do
    // not exist. The listing must show the six characters unchanged.
    ASSERT_EQ(command(info("[%s]", {"%s%n%x"})).status, 0);
    ASSERT_EQ(command(info("%2$s then %1$s", {"one", "two"})).status, 0);
    // Two inserts with one word: the second is filled with an empty string, which gives "<only|>".
    ASSERT_EQ(command(info("<%s|%s>", {"only"})).status, 0);
    // One chosen field without a heading gives one line for each record, in the order in which
    // they were written.
    const Output o = command({kLogquery, "-x", "-S", "AUDL", "Message"});
    EXPECT_EQ(o.out, "[COMP] plain text \n[COMP] [%s%n%x] \n[COMP] two then one \n[COMP] <only|> \n");
}

TEST_F(Commands, PurgeAndTheEmptyListing)
{
    for (int i = 1; i <= 7; ++i)
        ASSERT_EQ(command(info("record %s", {std::to_string(i)})).status, 0);
    // Of the sequence numbers 1 to 7 the selection matches 1 to 5, so -V reports five deletions
    // and records 6 and 7 are left for the checks that follow.
    const Output purge = command({kLogpurge, "-S", "AUDL", "-s", "SequenceNumber <= 5", "-V"});
    EXPECT_EQ(purge.status, 0) << purge.err;
    EXPECT_EQ(purge.out, "logpurge: 5 records have been deleted from the audit log.\n");
    EXPECT_EQ(command({kLogquery, "-x", "-S", "AUDL", "Message"}).out, "[COMP] record 6 \n[COMP] record 7 \n");
    // Dates: every record is after 2020 and before 2200.
    EXPECT_EQ(command({kLogquery, "-x", "-S", "AUDL", "-s", "Time > #010100002020", "SequenceNumber"}).out,
              "0x0000000000000006 \n0x0000000000000007 \n");
    EXPECT_EQ(command({kLogquery, "-x", "-S", "AUDL", "-s", "Time > #010100002200"}).out, "");
    // Without -V nothing; then the heading alone, with -x or -l nothing at all.
    const Output rest = command({kLogpurge, "-s", "SequenceNumber > 0"});
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.out, "");
    const Output empty = command({kLogquery, "-S", "AUDL"});
    EXPECT_EQ(empty.status, 0);
    // The first newline is also the last character, so there is exactly one line. For an empty
    // output both sides would be npos and equal, so the next check is needed to show that the
    // heading is there.
    EXPECT_EQ(empty.out.find('\n'), empty.out.size() - 1) << empty.out;
    EXPECT_EQ(empty.out.rfind("Time ", 0), 0u) << empty.out;
    EXPECT_EQ(command({kLogquery, "-x", "-S", "AUDL"}).out, "");
    EXPECT_EQ(command({kLogquery, "-l", "-S", "AUDL"}).out, "");
}

TEST_F(Commands, ListAndPurgeRefusals)
{
    // The two channels are compared apart: usage on stdout, message on stderr. Bad operands and
    // selections exit with 5 and an unknown option with 3. A subsystem that does not exist gives
    // its message but exits with 0 and without the usage.
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string out, err;
        const char *why;
    } const cases[] = {
        {{kLogquery, "-s", "#1"}, 5, kQueryUsage,
         "2639-102 logquery: The date and time specification must be an even number of decimal characters.\n",
         "one digit"},
        {{kLogquery, "-s", "Time > #0101000020"}, 5, kQueryUsage,
         "2639-102 logquery: The date and time specification must be an even number of decimal characters.\n",
         "ten digits"},
        {{kLogquery, "-s", "#13"}, 5, kQueryUsage,
         "2639-104 logquery: The specified absolute or relative time is not valid.\n", "month 13"},
        {{kLogquery, "-s", "#-13"}, 5, kQueryUsage,
         "2639-104 logquery: The specified absolute or relative time is not valid.\n", "13 months back"},
        {{kLogquery, "-a", "-n", "x"}, 5, kQueryUsage, "2639-109 logquery: The -a and -n flags cannot be used together.\n",
         "-a with -n"},
        {{kLogquery, "Foo"}, 5, kQueryUsage,
         "2639-106 logquery: Foo is not a valid operand.  It must be one of the common field names.\n", "operand"},
        {{kLogquery, "-s", " "}, 5, kQueryUsage, "", "a blank selection"},
        {{kLogquery, "-Z"}, 3, kQueryUsage, "", "unknown option: the usage only"},
        {{kLogquery, "-h"}, 0, kQueryUsage, "", "help"},
        {{kLogquery, "-S", "a'b"}, 0, "", "2639-108 logquery: The specified subsystem \"a'b\" does not exist.\n",
         "a quote in the name stays in the name"},
        {{kLogquery, "-S", "x\\' || Name == \\'AUDL"}, 0, "",
         "2639-108 logquery: The specified subsystem \"x\\' || Name == \\'AUDL\" does not exist.\n",
         "nor can backslashes open the expression"},
        {{kLogpurge, "-S", "AUDL"}, 5, kPurgeUsage, "", "logpurge without -s"},
        {{kLogpurge, "-s", "#1"}, 5, kPurgeUsage,
         "2639-102 logpurge: The date and time specification must be an even number of decimal characters.\n",
         "logpurge's name in its messages"},
        {{kLogpurge, "-h"}, 0, kPurgeUsage, "", "logpurge's help"},
    };
    // A subsystem for the quoting cases to miss.
    ASSERT_EQ(command(info("x")).status, 0);
    // In the backslash case the name contains a clause that matches AUDL. If its quotes ended the
    // string, the record just written would be listed on stdout, where the case expects nothing.
    for (const Case &c : cases) {
        const Output o = command(c.argv);
        EXPECT_EQ(o.status, c.status) << c.why;
        EXPECT_EQ(o.out, c.out) << c.why;
        EXPECT_EQ(o.err, c.err) << c.why;
    }
    // Under another name the program does nothing.
    ASSERT_EQ(symlink(kLogquery.c_str(), "/tmp/logother"), 0);
    const Output other = command({"/tmp/logother", "-S", "AUDL"});
    // Removed before the checks, so that a failed one cannot leave the link behind. symlink fails
    // when the name already exists, which would stop the next run.
    unlink("/tmp/logother");
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out + other.err, "");
}

TEST(Dates, SelectionStringsConvertedAsDatePrintsThem)
{
    // The clock fixed at 2026-03-15 10:30:45 local time.
    struct tm now{};
    // Years count from 1900 and months from 0, so 126 and 2 mean March 2026.
    now.tm_year = 126;
    now.tm_mon = 2;
    now.tm_mday = 15;
    now.tm_hour = 10;
    now.tm_min = 30;
    now.tm_sec = 45;
    // A negative value makes mktime work out whether summer time applies, so the hour stays 10 in
    // any time zone.
    now.tm_isdst = -1;
    mktime(&now);
    auto micros = [](const std::string &when) {
        char buf[24];
        // Seconds become microseconds in sixteen hex digits: one second is 1000000, printed as
        // 0x00000000000f4240. The 18 characters and the terminator fit in the 24 bytes.
        snprintf(buf, sizeof buf, "0x%016llx", std::stoll(date(when, "+%s")) * 1000000LL);
        return std::string(buf);
    };
    // Pairs of digits are read as month, day, hour and minute, then four digits as the year. In an
    // absolute time, what is left out becomes day 1, 00:00 and the current year. After #- the same
    // positions are amounts to subtract: 00000030 is no months, days or hours and 30 minutes,
    // which takes 10:30 to 10:00.
    struct Case {
        std::string in, out;
        const char *why;
    } const cases[] = {
        {"Time > #010100002020", "Time > " + micros("2020-01-01 00:00"), "every field"},
        {"Time > #0704", "Time > " + micros("2026-07-04 00:00"), "month and day, this year"},
        {"Time > #07", "Time > " + micros("2026-07-01 00:00"), "a month alone: its first day"},
        {"Time > #-01", "Time > " + micros("2026-02-15 10:30"), "one month back, seconds 0"},
        {"Time > #-0001", "Time > " + micros("2026-03-14 10:30"), "one day back"},
        {"Time > #-00000030", "Time > " + micros("2026-03-15 10:00"), "thirty minutes back"},
        {"Time > #-000000000001", "Time > " + micros("2025-03-15 10:30"), "a year back"},
        {"Time<#0101000020205", "Time<" + micros("2020-01-01 00:00") + "5", "a 13th digit copied after"},
        {"Name == \"#1\" && Time > #01", "Name == \"#1\" && Time > " + micros("2026-01-01 00:00"),
         "inside quotes copied as it stands"},
        {"Name == \"a\\\"#1\"", "Name == \"a\\\"#1\"", "an escaped quote does not close them"},
        {"Name == \"a\\\\\" && Time > #02", "Name == \"a\\\\\" && Time > " + micros("2026-02-01 00:00"),
         "a doubled backslash escapes only itself"},
    };
    for (const Case &c : cases) {
        std::string out;
        int message = -1;
        EXPECT_EQ(logcmd::convertSelect(c.in, now, &out, &message), 0) << c.why;
        EXPECT_EQ(out, c.out) << c.why;
    }
    // The number of digits is judged apart from their values. Ten digits are refused because a
    // year needs four, and 13 is a proper pair but no month. Months back do not borrow from the
    // year: three back from March would be month 0, an error. A blank selection has no message of
    // its own, so its number is 0.
    struct Bad {
        std::string in;
        int message;
        const char *why;
    } const bad[] = {
        {"Time > #", logcmd::kEvenDigits, "a # at the end"},
        {"Time > #1", logcmd::kEvenDigits, "one digit"},
        {"Time > #123", logcmd::kEvenDigits, "three"},
        {"Time > #0101000020", logcmd::kEvenDigits, "ten"},
        {"Time > #-", logcmd::kEvenDigits, "no digit"},
        {"Time > #13", logcmd::kBadTime, "month 13"},
        {"Time > #00", logcmd::kBadTime, "month 0"},
        {"Time > #0132", logcmd::kBadTime, "day 32"},
        {"Time > #010124", logcmd::kBadTime, "hour 24"},
        {"Time > #01010060", logcmd::kBadTime, "minute 60"},
        {"Time > #010100001899", logcmd::kBadTime, "before 1900"},
        {"Time > #-03", logcmd::kBadTime, "three months back from March"},
        {"   ", 0, "blank"},
    };
    for (const Bad &b : bad) {
        // Both presets are values the function would not produce. After a failure the output must
        // still be as the caller left it, and the message must have been set, even when it is 0.
        std::string out = "untouched";
        int message = -1;
        EXPECT_EQ(logcmd::convertSelect(b.in, now, &out, &message), 5) << b.why;
        EXPECT_EQ(message, b.message) << b.why;
        EXPECT_EQ(out, "untouched") << b.why;
    }
}

// Last: resmond started without the audit log manager's definition.
TEST_F(Commands, AuditrecWithoutTheAuditLogManager)
{
    Output o;
    // The command has to run inside the callback, while the definition is absent. Its result is
    // kept in o and checked after the helper has returned.
    ASSERT_TRUE(audltest::withoutAuditManager([&] { o = command(info("x")); }));
    EXPECT_EQ(o.status, 9);
    EXPECT_EQ(o.out, "2653-803 QOR.HistLogRM connection error.\n");
}

} // namespace
