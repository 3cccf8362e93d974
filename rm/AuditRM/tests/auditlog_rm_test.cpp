// QOR.HistLogRMd end to end under the DIZ daemon on a harnessed node (rmnode, dizcall and
// a session of the test's own): the file it writes read by the independent auditlog.py,
// its restarts over damaged and older files, the space and age rules, the record actions'
// answers and refusals, and the templates' checks. Each test starts from an empty log:
// every template and subsystem undefined, the daemon stopped, its file removed, started.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "AuditLogTemplateRccp.h"
#include "audit_node.h"

using audittest::Answer;
using audittest::Client;
using ertest::first;
using ertest::lines;
using ertest::run;

namespace {

// Takes the arguments by value so that a caller can pass a braced list and the vector is moved on,
// not copied again.
ertest::Run diz(std::vector<std::string> args)
{
    return ertest::dizcall(std::move(args));
}

const std::string kSS = "QOR.AuditLog";
const std::string kTP = "QOR.AuditLogTemplate";

// One field definition: name, data type number, properties.
std::string field(const std::string &name, int type, int properties = 0)
{
    // Seven elements, with the name used again as the fourth and inside the sixth: field("B", 4)
    // gives {str:B;u32:4;u32:0;str:B;u32:0;str:the B;u32:0}. The daemon refuses a definition with
    // fewer elements, so keep the count and the order when changing this.
    return "{str:" + name + ";u32:" + std::to_string(type) + ";u32:0;str:" + name + ";u32:0;str:the " + name +
           ";u32:" + std::to_string(properties) + "}";
}

std::string fields(const std::vector<std::string> &defs)
{
    // The definitions are joined by '|' with none before the first, so two of them give
    // FieldDefinitions=sd[]:{...}|{...}. Nothing is escaped, so a field name must not hold ';',
    // '|' or a brace.
    std::string s = "FieldDefinitions=sd[]:";
    for (size_t i = 0; i < defs.size(); ++i)
        s += (i ? "|" : "") + defs[i];
    return s;
}

ertest::Run define(const std::string &cls, std::vector<std::string> attrs)
{
    // The verb and the class have to come before the attributes. The vector is the function's own
    // copy, so the caller's list stays as it was.
    attrs.insert(attrs.begin(), {"define", cls});
    return diz(attrs);
}

// A subsystem of catalog "x.cat" (none is installed), set 1, description 1.
std::string subsystem(const std::string &name, std::vector<std::string> extra = {})
{
    // The four attributes here are the ones these tests give for a subsystem; extra ones such as
    // RetentionPeriod go after them.
    std::vector<std::string> a = {"Name=str:" + name, "MessageCatalog=str:x.cat", "MessageSet=u32:1",
                                  "DescriptionId=u32:1"};
    a.insert(a.end(), extra.begin(), extra.end());
    // A refused define is only an EXPECT failure, because gtest's ASSERT macros need a function
    // returning void. The test then goes on with whatever handle the output held.
    const ertest::Run r = define(kSS, a);
    EXPECT_EQ(first(r.out, "error"), "0") << r.out;
    return first(r.out, "handle");
}

std::string templateOf(const std::string &ss, int id, const std::string &format, const std::vector<std::string> &defs,
                       int formatId = 1)
{
    // The subsystem is given by name, not by handle, so it has to be defined first. formatId
    // matters only where the catalog is installed; otherwise the format text given here is what
    // records are answered with.
    const ertest::Run r = define(kTP, {"Subsystem=str:" + ss, "TemplateId=u32:" + std::to_string(id),
                                       "FormatMessageId=u32:" + std::to_string(formatId),
                                       "FormatMessageText=str:" + format, fields(defs)});
    EXPECT_EQ(first(r.out, "error"), "0") << r.out;
    return first(r.out, "handle");
}

std::string record(int64_t time, int templateId, const std::vector<std::string> &values, int category = 0)
{
    // Four common elements come first, then the template's fields: record(1001, 1, {"str:message
    // 1"}) gives sd:{i64:1001;u32:0;u32:1;u32:0;str:message 1}. Each value carries its own type
    // prefix, which lets a test send a wrong type on purpose.
    std::string s = "sd:{i64:" + std::to_string(time) + ";u32:" + std::to_string(category) + ";u32:" +
                    std::to_string(templateId) + ";u32:0";
    for (const std::string &v : values)
        s += ";" + v;
    return s + "}";
}

int64_t nowMicros()
{
    // Microseconds since the epoch, the unit of a record's Time where age matters. The seconds are
    // widened to 64 bits before the multiplication, and nanoseconds below one microsecond are cut
    // off: 2 s and 1500 ns give 2000001.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The sequence numbers of a GetRecords answer, in order.
std::vector<int64_t> seqs(const std::vector<std::string> &results)
{
    // The number is the third element, after the time (which may be negative) and the subsystem's
    // name: "{i64:30;str:S1;i64:1;..." gives 1. A result of another shape is skipped, so it shows
    // up as a missing number when the vectors are compared.
    std::vector<int64_t> out;
    const std::regex seq(R"(^\{i64:-?\d+;str:[^;]*;i64:(\d+);)");
    for (const std::string &r : results) {
        std::smatch m;
        if (std::regex_search(r, m, seq))
            out.push_back(std::stoll(m[1]));
    }
    return out;
}

// The records auditlog.py walks: (seq, block size, subsystem index), and its first line.
struct Walk {
    // The line that starts with "magic=", holding what the file's header says (last_seq, first,
    // last, block_count) beside the number of records found. It stays empty if no such line was
    // printed.
    std::string head;
    // One map per record, in the order printed, from key to text. Numbers stay strings here; the
    // tests read "seq", "offset", "block" and "checksum" and convert them where they calculate.
    std::vector<std::map<std::string, std::string>> records;
    // The "fault " lines kept whole, so that a failing test can show the reader's own words.
    std::vector<std::string> faults;
};

// Reads the file directly, without asking the daemon, so a test can tell what is really on disk
// from what the daemon answers. The schema gives the field types of a template's records, for the
// tests that want the fields looked at too.
Walk walk(const std::string &schema = "{}")
{
    // Lines are sorted by their first word and any others are ignored. The exit status is not
    // looked at, so a test that expects records counts them before it indexes into them.
    const ertest::Run r = audittest::auditlogPy({"walk", audittest::kLog, "--schema", schema});
    Walk w;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("magic=", 0) == 0)
            w.head = line;
        else if (line.rfind("fault ", 0) == 0)
            w.faults.push_back(line);
        else if (line.rfind("record ", 0) == 0) {
            // Splits the rest of the line, after the seven characters of "record ", at blanks.
            std::map<std::string, std::string> f;
            std::istringstream words(line.substr(7));
            std::string word;
            while (words >> word) {
                // Only the first '=' separates key from value, so "seq=3" becomes f["seq"] = "3"
                // and a later '=' stays in the value. The word that starts the field values is
                // left out; no test reads it from here.
                const size_t eq = word.find('=');
                if (eq != std::string::npos && word.rfind("fields=", 0) != 0)
                    f[word.substr(0, eq)] = word.substr(eq + 1);
            }
            w.records.push_back(f);
        }
    }
    return w;
}

std::string handleOf(const std::string &cls, const std::string &select)
{
    // Takes the first handle only, so the selection should fit one resource. A subsystem's name
    // does, since a second define of the same name is refused.
    return first(diz({"enumerate", cls, select}).out, "handle");
}

// The node is brought up once for the whole suite and shared, while SetUp clears the definitions
// and the log before each test. Tests therefore cannot run side by side on one node, but each may
// count on sequence numbers starting at 1.
class AuditLog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const ertest::Run up = run({ertest::kRmnode, "up", "QOR.AuditLog", "QOR.AuditLogTemplate"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { run({ertest::kRmnode, "down"}); }

    // Every template, then every subsystem undefined; the daemon started on a new log.
    void SetUp() override
    {
        // Templates go first because a subsystem that still has templates refuses to be undefined.
        for (const char *cls : {"QOR.AuditLogTemplate", "QOR.AuditLog"})
            for (const std::string &h : lines(diz({"enumerate", cls}).out, "handle"))
                diz({"undefine", h});
        // The file is removed between the daemon's stop and its start, so the daemon neither holds
        // the old file open nor loads its records. Tests that damage or replace the file pass
        // their own step to restart in the same way.
        ASSERT_TRUE(audittest::restart([] { unlink(audittest::kLog); }));
    }
};

// ---- the file's image ----

TEST_F(AuditLog, TheFileAsTheIndependentReaderSeesIt)
{
    const std::string s1 = subsystem("S1");
    templateOf("S1", 1, "[%s]", {field("Msg", ZT_CHAR_PTR)});
    for (int i = 1; i <= 3; ++i) {
        const ertest::Run r = diz({"action", s1, "AddRecord", record(1000 + i, 1, {"str:message " + std::to_string(i)})});
        ASSERT_EQ(first(r.out, "error"), "0") << r.out;
    }
    // Bytes 56 to 75 of the file in groups of four, of which the first twelve are compared: "AUD2"
    // in ASCII, then 3 as a little-endian number over eight bytes. xxd prints the offset in hex,
    // so 56 appears as 00000038. This pins the byte order on disk without going through either
    // reader.
    const ertest::Run image = run({"xxd", "-g", "4", "-s", "56", "-l", "20", audittest::kLog});
    EXPECT_EQ(image.out.rfind("00000038: 41554432 03000000 00000000 ", 0), 0u) << image.out;
    struct stat st;
    ASSERT_EQ(stat(audittest::kLog, &st), 0);
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so the mode must be
    // exactly read and write for the owner and nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const Walk w = walk("{\"0/1\": [\"ZT_CHAR_PTR\"]}");
    // front() is evaluated only when the check fails, since gtest streams the message only then;
    // on an empty list it is never called.
    EXPECT_TRUE(w.faults.empty()) << w.faults.front();
    ASSERT_EQ(w.records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w.records[i].at("seq"), std::to_string(i + 1));
        EXPECT_EQ(w.records[i].at("checksum"), "good");
    }
    // The header has to agree with the records themselves: its first and last are the offsets of
    // records 1 and 3, and its block count equals the number of records the walk found.
    EXPECT_NE(w.head.find("last_seq=3 first=" + w.records[0].at("offset") + " last=" + w.records[2].at("offset") +
                          " block_count=3 records=3"),
              std::string::npos)
        << w.head;
}

// ---- restarts over what the file holds ----

TEST_F(AuditLog, ARecordDamagedWhileTheDaemonWasDownIsDropped)
{
    const std::string s1 = subsystem("S1");
    templateOf("S1", 1, "[%s]", {field("Msg", ZT_CHAR_PTR)});
    for (int i = 1; i <= 3; ++i)
        diz({"action", s1, "AddRecord", record(1000 + i, 1, {"str:message " + std::to_string(i)})});
    // The tool is asked about record 2 and prints two numbers, of which the second is used. If it
    // prints none, body ends up 0 and the assertion below stops the test before a byte is written
    // at a wrong place.
    std::istringstream offsets(audittest::auditlogPy({"offset", audittest::kLog, "2"}).out);
    long at = 0, body = 0;
    offsets >> at >> body;
    ASSERT_GT(body, 0);
    // One byte of record 2 is overwritten while the daemon is down. conv=notrunc matters: without
    // it dd would cut the file off after that byte, and record 3 would be lost as well.
    ASSERT_TRUE(audittest::restart([&] {
        run({"sh", "-c", "printf Z | dd of=" + std::string(audittest::kLog) + " bs=1 seek=" + std::to_string(body + 44) +
                             " conv=notrunc 2>/dev/null"});
    }));
    const Answer got = Client().action(s1, "GetRecords", "sd:{str:;u32:0}");
    EXPECT_EQ(got.error, 0u) << got.message;
    EXPECT_EQ(seqs(got.results), (std::vector<int64_t>{1, 3}));
    // Dropping record 2 does not move the last sequence number back, so the next record takes 4
    // and the gap at 2 stays.
    EXPECT_NE(walk().head.find("last_seq=3 "), std::string::npos);
    diz({"action", s1, "AddRecord", record(1004, 1, {"str:four"})});
    EXPECT_EQ(seqs(Client().action(s1, "GetRecords", "sd:{str:;u32:0}").results), (std::vector<int64_t>{1, 3, 4}));
}

TEST_F(AuditLog, AnOlderFileIsAnsweredInTheCurrentForm)
{
    const std::string s1 = subsystem("S1");
    // Two inserts but three fields: Ids is not part of the message and is answered only with
    // detail 1, which this test asks for below.
    templateOf("S1", 1, "%s %d", {field("Msg", ZT_CHAR_PTR), field("Count", ZT_INT32), field("Ids", ZT_UINT64_ARRAY)});
    const std::string spec = std::string(getenv("ZT_BINARY_DIR")) + "/rm/AuditRM/tests/auditlog_rm_old.json";
    {
        // The inner block closes the stream, so the whole text is on disk before auditlog.py reads
        // it.
        std::ofstream out(spec);
        // The sequence starts at 7 to show that numbers are carried over and not given anew. The
        // second record leaves out its category and has an empty array; it must come back as
        // category 0 and as "u64[]:".
        out << "{\"form\": \"AUDT\", \"last_seq\": 8, \"records\": ["
               "{\"time\": 111, \"subsystem\": 0, \"seq\": 7, \"category\": 1, \"template\": 1, \"fields\": "
               "[[\"ZT_CHAR_PTR\", \"older one\"], [\"ZT_INT32\", -3], [\"ZT_UINT64_ARRAY\", [5, 6]]]},"
               "{\"time\": 222, \"subsystem\": 0, \"seq\": 8, \"template\": 1, \"fields\": "
               "[[\"ZT_CHAR_PTR\", \"older two\"], [\"ZT_INT32\", 4], [\"ZT_UINT64_ARRAY\", []]]}]}";
    }
    // The old file is written after the daemon has stopped and before it starts again. A failed
    // ASSERT inside the lambda leaves only the lambda; the restart and the checks after it still
    // run.
    ASSERT_TRUE(audittest::restart([&] {
        unlink(audittest::kLog);
        const ertest::Run w = audittest::auditlogPy({"write", audittest::kLog, spec});
        ASSERT_EQ(w.status, 0) << w.out;
    }));
    const Answer got = Client().action(s1, "GetRecords", "sd:{str:;u32:1}");
    EXPECT_EQ(got.results, (std::vector<std::string>{"{i64:111;str:S1;i64:7;u32:1;u32:1;str:%s %d;str:older one;i32:-3;u64[]:5,6}",
                                                     "{i64:222;str:S1;i64:8;u32:0;u32:1;str:%s %d;str:older two;i32:4;u64[]:}"}))
        << got.message;
    // The file itself has been rewritten in the current form, not just translated for the answer:
    // 0x32445541 is "AUD2" read as a little-endian number. last_seq stays 8.
    EXPECT_EQ(walk().head.rfind("magic=0x32445541 last_seq=8 ", 0), 0u);
}

TEST_F(AuditLog, ARecordWhoseStringLeadsOutOfItsBlockIsDropped)
{
    const std::string s1 = subsystem("S1");
    templateOf("S1", 1, "[%s]", {field("Msg", ZT_CHAR_PTR)});
    for (int i = 1; i <= 3; ++i)
        diz({"action", s1, "AddRecord", record(1000 + i, 1, {"str:message " + std::to_string(i)})});
    // The offsets are taken from the file as it stands, so the test does not depend on how large a
    // block is.
    const Walk before = walk();
    ASSERT_EQ(before.records.size(), 3u);
    const long rec = std::stol(before.records[1].at("offset"));
    const long beyond = std::stol(before.records[2].at("offset")) + 8;
    // The slot of record 2's string points into record 3; its checksum is made good again,
    // so only the pointer check can catch it.
    const std::string fix = "import struct,sys\n"
                            "p,r,v=sys.argv[1],int(sys.argv[2]),int(sys.argv[3])\n"
                            "b=bytearray(open(p,'rb').read())\n"
                            "struct.pack_into('<I',b,r+60,v)\n"
                            "n=struct.unpack_from('<I',b,r+12)[0]\n"
                            "struct.pack_into('<I',b,r+16,sum(b[r+20:r+20+n])&0xffffffff)\n"
                            "open(p,'r+b').write(b)\n";
    // The script sets the pointer at byte 60 of the record first and then sums the bytes from 20
    // on into the checksum at 16. The order matters, because the pointer lies among the summed
    // bytes; the other way round the checksum would be wrong and would hide what this test is
    // about.
    ASSERT_TRUE(audittest::restart([&] {
        run({"python3", "-c", fix, audittest::kLog, std::to_string(rec), std::to_string(beyond)});
    }));
    EXPECT_EQ(seqs(Client().action(s1, "GetRecords", "sd:{str:;u32:0}").results), (std::vector<int64_t>{1, 3}));
    // The walk finds no fault afterwards, so the daemon has taken the bad record out of the file
    // and not merely left it out of its answer.
    EXPECT_TRUE(walk("{\"0/1\": [\"ZT_CHAR_PTR\"]}").faults.empty());
}

// ---- space and age ----

TEST_F(AuditLog, ASubsystemsRecordsNeverTakeMoreThanItsMaxSize)
{
    const std::string s1 = subsystem("S1"); // MaxSize 1: 1048576 bytes
    templateOf("S1", 1, "%s", {field("Text", ZT_CHAR_PTR)});
    // One session for all the records, instead of a dizcall process for each of the 3000.
    Client c;
    ASSERT_TRUE(c.ok);
    const std::string text(1000, 'k');
    int64_t lastSeq = 0;
    // 3000 texts of 1000 bytes come to about three times the limit, so most of the records have to
    // be deleted along the way.
    for (int i = 1; i <= 3000; ++i) {
        const Answer a = c.action(s1, "AddRecord", record(5000 + i, 1, {"str:" + text}));
        ASSERT_EQ(a.error, 0u) << i << ": " << a.message;
        if (i % 500 != 0)
            continue;
        // Walking the file is slow beside adding a record, so it is done at every 500th only. The
        // sizes summed are whole blocks, not just the texts, since blocks are what the limit
        // counts.
        const Walk w = walk();
        EXPECT_TRUE(w.faults.empty()) << w.faults.front();
        long bytes = 0;
        for (const auto &r : w.records)
            bytes += std::stol(r.at("block"));
        EXPECT_LE(bytes, 1048576) << "after " << i;
        if (i >= 1000) {
            // The sum must stay above 1048576 - 4400 = 1044176, so no more than about four
            // records' worth of room may be left unused. The check starts at 1000 records because
            // 500 of them fill only about half of the space.
            EXPECT_GT(bytes, 1048576 - 4 * 1100) << "the oldest go, not more";
        }
        lastSeq = std::stoll(w.records.back().at("seq"));
    }
    // Deleting the oldest records never gives their numbers out again: the 3000th record has
    // number 3000.
    EXPECT_EQ(lastSeq, 3000);
    // One record larger than the whole MaxSize: refused, and nothing is deleted for it.
    const size_t before = walk().records.size();
    // 1100000 bytes can never fit into 1048576, whatever is deleted. The unchanged count below
    // shows that this is found out before anything is removed to make room.
    const Answer big = c.action(s1, "AddRecord", record(9000, 1, {"str:" + std::string(1100000, 'b')}));
    EXPECT_EQ(big.error, 14u);
    EXPECT_EQ(big.message, "2639-034 There is no room in the Audit Log file to contain the new record.\n");
    EXPECT_EQ(walk().records.size(), before);
}

TEST_F(AuditLog, AShorterRetentionDeletesTheOlderRecordsAtOnce)
{
    const std::string s2 = subsystem("S2", {"RetentionPeriod=u32:48"});
    templateOf("S2", 1, "%s", {field("Text", ZT_CHAR_PTR)});
    // 3600000000 microseconds, which is more than a 32-bit int holds; hence the LL.
    const int64_t hour = 3600LL * 1000000;
    const int64_t now = nowMicros();
    // Added oldest first, so the ages of 36, 30, 12 and 1 hours get the numbers 1 to 4. All are
    // younger than the 48 hours kept at first.
    for (int64_t age : {36, 30, 12, 1})
        ASSERT_EQ(first(diz({"action", s2, "AddRecord", record(now - age * hour, 1, {"str:" + std::to_string(age) + "h"})})
                            .out,
                        "error"),
                  "0");
    EXPECT_EQ(walk().records.size(), 4u);
    // Longer first: nothing goes.
    EXPECT_EQ(first(diz({"set", "h:" + s2, "RetentionPeriod=u32:72"}).out, "error"), "0");
    EXPECT_EQ(walk().records.size(), 4u);
    EXPECT_EQ(first(diz({"set", "h:" + s2, "RetentionPeriod=u32:24"}).out, "error"), "0");
    // In the file at once, before any retrieval (which prunes too).
    const Walk w = walk();
    // With 24 hours, the records of 36 and 30 hours go and those of 12 and 1 hour stay, which are
    // numbers 3 and 4.
    ASSERT_EQ(w.records.size(), 2u);
    EXPECT_EQ(w.records[0].at("seq"), "3");
    EXPECT_EQ(w.records[1].at("seq"), "4");
    EXPECT_EQ(lines(diz({"query", kSS, "Name==\"S2\"", "RetentionPeriod"}).out, "attr"),
              (std::vector<std::string>{"RetentionPeriod:3:24"}));
}

// ---- the record actions ----

TEST_F(AuditLog, TheActionsRefuseWhatTheyCannotTake)
{
    const std::string s1 = subsystem("S1");
    templateOf("S1", 2, "%s %d", {field("A", ZT_CHAR_PTR), field("B", ZT_INT32)});
    // Each row is one call with one thing wrong, and the error and message it must bring. Elements
    // are counted from 0: in record(1, 2, {"str:a", "u32:5"}) the four common ones are 0 to 3,
    // "str:a" is 4, and the u32 where field B wants an i32 is 5.
    const struct {
        const char *why;
        std::vector<std::string> call;
        std::string error, message;
    } rows[] = {
        {"AddRecord of 3 elements", {"action", s1, "AddRecord", "sd:{i64:1;u32:0;u32:2}"}, "13",
         "2639-030 Incorrect number of fields in record for subsystem \"S1\"."},
        {"AddRecord whose element 5 is another type", {"action", s1, "AddRecord", record(1, 2, {"str:a", "u32:5"})},
         "13", "2639-033 Wrong data type in record field 5 of template id 2 for subsystem \"S1\"."},
        {"AddRecord of an undefined template", {"action", s1, "AddRecord", record(1, 7, {})}, "13",
         "2639-032 Template id 7 of subsystem \"S1\" is not defined."},
        {"AddRecord whose Time is no i64", {"action", s1, "AddRecord", "sd:{u32:1;u32:0;u32:2;u32:0;str:a;i32:1}"},
         "13", "2639-031 The data type of a common field within an audit log record for subsystem \"S1\" is not correct."},
        {"GetRecords with detail 2", {"action", s1, "GetRecords", "sd:{str:;u32:2}"}, "15",
         "2639-037 The value of the detail parameter in a request to retrieve records from the audit log is not 0 or 1."},
        {"GetRecords of one element", {"class-action", kSS, "GetRecords", "sd:{str:}"}, "15",
         "2639-035 The number of parameters passed to the retrieve records request is not valid."},
        {"GetRecords with a number as selection", {"action", s1, "GetRecords", "sd:{u32:1;u32:0}"}, "15",
         "2639-036 The data type of one or more parameters on the retrieve records request is not valid."},
        {"DeleteRecords with a number", {"action", s1, "DeleteRecords", "sd:{u32:1}"}, "15",
         "2639-039 The data type of one or more parameters for the delete records request is not valid."},
        {"a selection naming no field", {"action", s1, "GetRecords", "sd:{str:Nope == 1;u32:0}"}, "2",
         "2641-005 The variable name \"Nope\" is not recognized."},
        {"a class selection naming a template's field", {"class-action", kSS, "GetRecords", "sd:{str:A == \"a\";u32:0}"},
         "2", "2641-005 The variable name \"A\" is not recognized."},
    };
    // The last two rows look alike but differ in scope: "Nope" is a field of no template, while
    // "A" is a field of S1's template that a class-level selection still does not know, since it
    // sees the common fields only.
    for (const auto &r : rows) {
        const ertest::Run got = diz(r.call);
        EXPECT_EQ(first(got.out, "error"), r.error) << r.why << "\n" << got.out;
        EXPECT_EQ(first(got.out, "message"), r.message) << r.why;
    }
    EXPECT_TRUE(walk().records.empty()) << "nothing was written";
}

TEST_F(AuditLog, RecordsAreAnsweredShapedByTheirTemplates)
{
    const std::string s1 = subsystem("S1");
    const std::string s2 = subsystem("S2");
    // The format has two inserts and the template three fields, so Size is the one that detail 0
    // leaves out.
    templateOf("S1", 1, "[%s] %s", {field("Who", ZT_CHAR_PTR), field("What", ZT_CHAR_PTR), field("Size", ZT_UINT64)});
    templateOf("S1", 3, "%s", {field("Where", ZT_CHAR_PTR), field("Ids", ZT_INT32_ARRAY)});
    templateOf("S2", 3, "%s", {field("Where", ZT_CHAR_PTR), field("Ids", ZT_INT32_ARRAY)});
    EXPECT_EQ(lines(diz({"query", kTP, "TemplateId==1", "InsertCount"}).out, "attr"),
              (std::vector<std::string>{"InsertCount:3:2"}));
    Client c;
    // Out of time order: answered oldest first all the same.
    c.action(s1, "AddRecord", record(30, 1, {"str:root", "str:stopped", "u64:7"}));
    // Numbers follow the order of adding and run across subsystems: times 30, 10, 20 and 40 get
    // numbers 1, 2, 3 and 4, with 3 belonging to S2.
    c.action(s1, "AddRecord", record(10, 3, {"str:here", "i32[]:1,2"}));
    c.action(s2, "AddRecord", record(20, 3, {"str:there", "i32[]:"}));
    c.action(s1, "AddRecord", record(40, 3, {"str:far", "i32[]:9"}));
    // Detail 0: the inserts only; detail 1: every field.
    EXPECT_EQ(c.action(s1, "GetRecords", "sd:{str:TemplateId == 1;u32:0}").results,
              (std::vector<std::string>{"{i64:30;str:S1;i64:1;u32:0;u32:1;str:[%s] %s;str:root;str:stopped}"}));
    EXPECT_EQ(c.action(s1, "GetRecords", "sd:{str:TemplateId == 1;u32:1}").results,
              (std::vector<std::string>{"{i64:30;str:S1;i64:1;u32:0;u32:1;str:[%s] %s;str:root;str:stopped;u64:7}"}));
    // A field only template 3 has: only its records.
    EXPECT_EQ(seqs(c.action(s1, "GetRecords", "sd:{str:Where =? \"%e%\";u32:0}").results),
              (std::vector<int64_t>{2}));
    // Blanks select everything here, while the same blanks delete nothing in DeleteRecords below.
    // By time the answer is 10, 30, 40, hence 2, 1, 4; number 3 is S2's.
    EXPECT_EQ(seqs(c.action(s1, "GetRecords", "sd:{str:  ;u32:0}").results), (std::vector<int64_t>{2, 1, 4}));
    // Class level: every subsystem, by the common fields.
    EXPECT_EQ(seqs(c.classAction("QOR.AuditLog", "GetRecords", "sd:{str:Subsystem == \"S2\" || Time > 35;u32:0}").results),
              (std::vector<int64_t>{3, 4}));
    // Blank deletes nothing; TemplateId == 3 at class level deletes template 3 of both.
    EXPECT_EQ(lines(diz({"action", s1, "DeleteRecords", "sd:{str:   }"}).out, "result"),
              (std::vector<std::string>{"{u32:0}"}));
    // Counts across both subsystems: records 2 and 4 of S1 and 3 of S2, which leaves only record
    // 1.
    EXPECT_EQ(lines(diz({"class-action", kSS, "DeleteRecords", "sd:{str:TemplateId == 3}"}).out, "result"),
              (std::vector<std::string>{"{u32:3}"}));
    EXPECT_EQ(seqs(c.classAction("QOR.AuditLog", "GetRecords", "sd:{str:;u32:0}").results), (std::vector<int64_t>{1}));
}

TEST_F(AuditLog, DeletedSequenceNumbersAreReportedAsRuns)
{
    const std::string s1 = subsystem("S1");
    templateOf("S1", 1, "%s", {field("Text", ZT_CHAR_PTR)});
    Client c;
    for (int i = 1; i <= 10; ++i)
        c.action(s1, "AddRecord", record(i, 1, {"str:r"}));
    const std::string out = std::string(getenv("ZT_BINARY_DIR")) + "/rm/AuditRM/tests/auditlog_rm_watch.out";
    // A file left by an earlier run could already contain "regid=" and end the wait below before
    // this run's watcher has registered.
    unlink(out.c_str());
    const pid_t watcher = fork();
    if (watcher == 0) {
        // The watcher ends after its first event or after 60 seconds, so the waitpid below does
        // not wait forever if no event comes.
        const std::string line = std::string(ertest::kDizcall) +
                                 " watch QOR.AuditLog 'Name==\"S1\"' 'RecordsRemoved.SeqNumCount > 0' --events 1 "
                                 "--timeout 60 >" + out + " 2>&1";
        execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
        // Reached only if the shell could not be started. _exit keeps the child from running the
        // test program's exit handlers and flushing its buffers a second time.
        _exit(127);
    }
    // Reads the whole file anew at each call, because the watcher is still writing to it.
    auto text = [&] {
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // The records may be deleted only once the registration is in place; an event raised before
    // that would not reach the watcher.
    ASSERT_TRUE(ertest::eventually([&] { return text().find("regid=") != std::string::npos; })) << text();
    // && binds tighter than ||, so this takes 4, 5 and 6 and, apart from them, 9: four records.
    const Answer del = c.action(s1, "DeleteRecords", "sd:{str:SequenceNumber >= 4 && SequenceNumber <= 6 || SequenceNumber == 9}");
    EXPECT_EQ(del.results, (std::vector<std::string>{"{u32:4}"})) << del.message;
    int status = 0;
    // Waiting for the watcher to end also makes sure that its output is complete before it is
    // read.
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    const std::vector<std::string> attrs = lines(text(), "attr");
    // The count is 4 and the array holds pairs of first and last number: 4,6 for the run 4 to 6
    // and 9,9 for the single record 9. All of it comes in one event.
    EXPECT_NE(std::find(attrs.begin(), attrs.end(), "RecordsRemoved:11:{u32:6;u32:4;i64[]:4,6,9,9}"), attrs.end())
        << text();
}

TEST_F(AuditLog, MessageNumbersAreAnsweredAsTheCatalogsTexts)
{
    // A catalog of the subsystem's own, installed on this node only.
    const std::string source = std::string(getenv("ZT_BINARY_DIR")) + "/rm/AuditRM/tests/auditlog_rm_t.msg";
    {
        // The block closes the file before gencat reads it. Set 1 holds the messages 1, 5 and 7;
        // there is no 6, which the second record below relies on.
        std::ofstream out(source);
        out << "$set 1\n1 The test subsystem\n5 Disk full\n7 Event %1$s\n";
    }
    ASSERT_EQ(run({"gencat", "/usr/share/locale/C/LC_MESSAGES/t.cat", source}).status, 0);
    // Defined directly, since subsystem() always names x.cat.
    const ertest::Run d = define(kSS, {"Name=str:T", "MessageCatalog=str:t.cat", "MessageSet=u32:1", "DescriptionId=u32:1"});
    const std::string t = first(d.out, "handle");
    ASSERT_FALSE(t.empty()) << d.out;
    // Code has property 1 and Raw has none, so the same number 5 is answered as "Disk full" for
    // Code and as u32:5 for Raw. Format message 7 is found in the catalog and replaces "Default
    // %s".
    templateOf("T", 1, "Default %s", {field("Code", ZT_UINT32, 1), field("Raw", ZT_UINT32)}, 7);
    Client c;
    c.action(t, "AddRecord", record(1, 1, {"u32:5", "u32:5"}));
    // Message 6 is not in the catalog, so Code is answered as an empty string, while the selection
    // further down still finds the record by its stored 6.
    c.action(t, "AddRecord", record(2, 1, {"u32:6", "u32:6"}));
    EXPECT_EQ(c.action(t, "GetRecords", "sd:{str:;u32:1}").results,
              (std::vector<std::string>{"{i64:1;str:T;i64:1;u32:0;u32:1;str:Event %1$s;str:Disk full;u32:5}",
                                        "{i64:2;str:T;i64:2;u32:0;u32:1;str:Event %1$s;str:;u32:6}"}));
    // The selection compares the number itself.
    EXPECT_EQ(seqs(c.action(t, "GetRecords", "sd:{str:Code == 6;u32:0}").results), (std::vector<int64_t>{2}));
    EXPECT_EQ(lines(diz({"query", kSS, "Name==\"T\"", "DescriptionText"}).out, "attr"),
              (std::vector<std::string>{"DescriptionText:8:The test subsystem"}));
    const std::string s1 = subsystem("S1");
    EXPECT_EQ(lines(diz({"query", kSS, "Name==\"S1\"", "DescriptionText"}).out, "attr"),
              (std::vector<std::string>{"DescriptionText:8:"}))
        << "x.cat is missing: the stored text";
}

// ---- subsystems and templates ----

TEST_F(AuditLog, SubsystemAndTemplateDefinesAreChecked)
{
    subsystem("S1");
    templateOf("S1", 1, "%s", {field("EventTime", ZT_INT64)});
    // EventTime may appear in several templates of a subsystem as long as its type is the same;
    // the rows below try it with another type.
    templateOf("S1", 2, "%s", {field("EventTime", ZT_INT64), field("Who", ZT_CHAR_PTR)});
    // One element short of what field() builds: the properties at the end are missing.
    const std::string sixElements = "{str:F;u32:8;u32:0;str:F;u32:0;str:F}";
    // Each row is wrong in one way only, so that the message expected is the one for that fault.
    // TemplateId 3 is free and S3 is not defined; since each of these defines is refused, the rows
    // can use them again and again.
    const struct {
        const char *why;
        std::string cls;
        std::vector<std::string> attrs;
        std::string error, message;
    } rows[] = {
        {"TemplateId 65536", kTP,
         {"Subsystem=str:S1", "TemplateId=u32:65536", "FormatMessageId=u32:1", "FormatMessageText=str:x",
          fields({field("F", ZT_CHAR_PTR)})},
         "11", "2639-027 The specified template id is larger than the maximum of 65535."},
        {"a positional and a plain conversion", kTP,
         {"Subsystem=str:S1", "TemplateId=u32:3", "FormatMessageId=u32:1", "FormatMessageText=str:%1$s %s",
          fields({field("F", ZT_CHAR_PTR)})},
         "17", "2639-041 The format string for the template contains substitution specifiers which are not valid."},
        {"%n, which writes memory", kTP,
         {"Subsystem=str:S1", "TemplateId=u32:3", "FormatMessageId=u32:1", "FormatMessageText=str:%s%n",
          fields({field("F", ZT_CHAR_PTR)})},
         "17", "2639-041 The format string for the template contains substitution specifiers which are not valid."},
        {"a format text of blanks", kTP,
         {"Subsystem=str:S1", "TemplateId=u32:3", "FormatMessageId=u32:1", "FormatMessageText=str:   ",
          fields({field("F", ZT_CHAR_PTR)})},
         "17", "2639-040 The format string for the template is missing."},
        {"six elements in a field definition", kTP,
         {"Subsystem=str:S1", "TemplateId=u32:3", "FormatMessageId=u32:1", "FormatMessageText=str:x",
          fields({sixElements})},
         "1", "2639-017 The number of elements in template field definition is not correct."},
        {"a structured-data field", kTP,
         {"Subsystem=str:S1", "TemplateId=u32:3", "FormatMessageId=u32:1", "FormatMessageText=str:x",
          fields({field("Sd", ZT_SD_PTR)})},
         "5", "2639-021 The data type of field \"Sd\" is not valid."},
        {"EventTime again, as a string", kTP,
         {"Subsystem=str:S1", "TemplateId=u32:3", "FormatMessageId=u32:1", "FormatMessageText=str:x",
          fields({field("NewOne", ZT_INT64), field("EventTime", ZT_CHAR_PTR)})},
         "7", "2639-023 Field name \"EventTime\" has characteristics which are not consistent with uses in other templates."},
        {"template 1 again", kTP,
         {"Subsystem=str:S1", "TemplateId=u32:1", "FormatMessageId=u32:1", "FormatMessageText=str:x",
          fields({field("F", ZT_CHAR_PTR)})},
         "11", "2639-028 The specified template id is already defined."},
        {"an unknown subsystem", kTP,
         {"Subsystem=str:S9", "TemplateId=u32:3", "FormatMessageId=u32:1", "FormatMessageText=str:x",
          fields({field("F", ZT_CHAR_PTR)})},
         "8", "2639-019 Unknown subsystem name \"S9\" specified in template definition."},
        {"S1 again", kSS, {"Name=str:S1", "MessageCatalog=str:x.cat", "MessageSet=u32:1", "DescriptionId=u32:1"},
         "12", "2639-029 Subsystem name \"S1\" is already defined."},
        {"no MessageSet", kSS, {"Name=str:S3", "MessageCatalog=str:x.cat", "DescriptionId=u32:1"}, "98310",
         "2639-013 Attribute \"MessageSet\" must be specified when a new resource is defined."},
        {"SubsystemId given", kSS,
         {"Name=str:S3", "MessageCatalog=str:x.cat", "MessageSet=u32:1", "DescriptionId=u32:1", "SubsystemId=u32:4"},
         "98304", "2639-002 Attribute \"SubsystemId\" cannot be specified when defining a new resource."},
        {"a catalog elsewhere", kSS,
         {"Name=str:S3", "MessageCatalog=str:../../../etc/x", "MessageSet=u32:1", "DescriptionId=u32:1"}, "9",
         "2639-025 The specified catalog name is either empty or contains characters that are not valid."},
    };
    for (const auto &r : rows) {
        const ertest::Run got = define(r.cls, r.attrs);
        EXPECT_EQ(first(got.out, "error"), r.error) << r.why << "\n" << got.out;
        EXPECT_EQ(first(got.out, "message"), r.message) << r.why;
        // A refusal must not hand out a handle next to its error.
        EXPECT_TRUE(lines(got.out, "handle").empty()) << r.why;
    }
    // The refused template took its first field out again: NewOne may now be a string.
    templateOf("S1", 4, "%s", {field("NewOne", ZT_CHAR_PTR)});
    // A subsystem with templates stays; without them it goes.
    const std::string s1 = handleOf(kSS, "Name==\"S1\"");
    // Templates 1, 2 and 4 of S1 still exist at this point. Only after the loop below has
    // undefined them does the same call succeed.
    const ertest::Run kept = diz({"undefine", s1});
    EXPECT_EQ(first(kept.out, "message"), "2639-026 The subsystem \"S1\" cannot be deleted until all of its templates are deleted.");
    for (const std::string &h : lines(diz({"enumerate", kTP}).out, "handle"))
        diz({"undefine", h});
    EXPECT_EQ(first(diz({"undefine", s1}).out, "error"), "0");
}

TEST_F(AuditLog, TemplatesAndRecordsOutliveARestartAndGoWithTheirTemplate)
{
    const std::string s1 = subsystem("S1");
    const std::string t1 = templateOf("S1", 1, "%s", {field("Text", ZT_CHAR_PTR)});
    templateOf("S1", 2, "%s", {field("Text", ZT_CHAR_PTR), field("N", ZT_INT32)});
    Client c;
    c.action(s1, "AddRecord", record(1, 1, {"str:a"}));
    c.action(s1, "AddRecord", record(2, 2, {"str:b", "i32:2"}));
    // Nothing is done between stop and start, so the daemon has to find the definitions and the
    // records again by itself.
    ASSERT_TRUE(audittest::restart([] {}));
    EXPECT_EQ(seqs(Client().action(s1, "GetRecords", "sd:{str:Text != \"\";u32:0}").results),
              (std::vector<int64_t>{1, 2}));
    // Both templates have a field Text, and undefining template 1 must leave that field usable for
    // template 2 and its record.
    EXPECT_EQ(first(diz({"undefine", t1}).out, "error"), "0");
    EXPECT_EQ(seqs(Client().action(s1, "GetRecords", "sd:{str:;u32:0}").results), (std::vector<int64_t>{2}));
    // The record of the undefined template is gone from the file too, not just from the answers.
    EXPECT_EQ(walk().records.size(), 1u);
}

// The insert count of format texts, worked out by hand: positions count their highest,
// plain conversions and '*'s one each; what the message formatter does not print, or a
// mix of the two forms, is not valid (-1).
TEST(CountInserts, FormatTexts)
{
    // Some rows worked out: "%3$s only" gives 3 although one position is used; "%*d and %.*s"
    // gives 2 + 2 = 4, each '*' taking an argument of its own; "%1$*2$d" gives 2, the highest
    // position; "%%%s%%" gives 1, as "%%" takes none.
    const struct {
        const char *format;
        int inserts;
    } rows[] = {
        {"[%s] %s", 2},
        {"%1$s : %2$s occurred at %3$t on %4$s.\n", 4},
        {"%2$s before %1$s", 2},
        {"%3$s only", 3},
        {"100%% done", 0},
        {"%%%s%%", 1},
        {"no inserts", 0},
        {"%-10.3f|%+d|% i|%#x|%05u|%lld|%hhu|%Lg|%c|%p|%G|%E|%o|%X", 14},
        {"%*d and %.*s", 4},
        {"%1$*2$d", 2},
        {"%1$s %s", -1},
        {"%s%n", -1},
        {"%C", -1},
        {"%S", -1},
        {"%a", -1},
        {"%A", -1},
        {"%F", -1},
        {"%q", -1},
        {"%0$s", -1},
        {"%70000$s", -1},
        {"%1$", -1},
        {"%", -1},
        {"ends in %l", -1},
        {"%1$s %*d", -1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(auditrm::countInserts(r.format), r.inserts) << r.format;
}

} // namespace
