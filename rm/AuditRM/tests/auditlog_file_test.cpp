// The audit log file in process, on files in the build tree: its layout against the
// independent reader and writer auditlog.py (every field type, both ways), the start-up
// check, rebuild and conversion over a table of damaged files, the relocation of every
// pointer type when a record moves, and the walks with deletions.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <chrono>
#include <signal.h>
#include <sys/wait.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AuditLogFile.h"
#include "auditlog_test_values.h"

using namespace auditrm;
using namespace audittest;

namespace {

// Without ZT_SOURCE_DIR the path is relative to the working directory, so auditlog.py is found
// only when the test runs from the top of the source tree.
std::string sourceDir()
{
    const char *s = getenv("ZT_SOURCE_DIR");
    return s ? s : ".";
}

// A directory of each test's own under the build tree: the plain and the valgrind run of
// this test go side by side, and a fixed one let each rebuild the other's files. Kept when
// the test failed, to look at.
std::string scratchDir()
{
    const char *b = getenv("ZT_BINARY_DIR");
    std::string parent = std::string(b ? b : ".") + "/rm/AuditRM/tests/auditlog_file_test.d";
    // The result is ignored because the parent usually exists already, from an earlier test or
    // from the run beside this one. If it cannot be made, mkdtemp below fails and reports that
    // instead.
    mkdir(parent.c_str(), 0700);
    std::string tmpl = parent + "/XXXXXX";
    // mkdtemp replaces the X's inside tmpl's own buffer, so tmpl holds the new name afterwards. An
    // empty string means failure, which SetUp turns into a fatal one.
    return mkdtemp(tmpl.data()) ? tmpl : "";
}

std::string py()
{
    return "python3 " + sourceDir() + "/rm/AuditRM/tests/auditlog.py";
}

// Runs the line through the shell and returns its standard output and standard error mixed, so a
// Python traceback shows up in the text that the tests compare or print.
std::string run(const std::string &line, int *status = nullptr)
{
    std::string out;
    FILE *p = popen((line + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = p ? pclose(p) : -1;
    // The status is the exit code, or -1 when the shell did not end by itself or popen failed: st
    // is then -1, which WIFEXITED does not take for a normal exit.
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<unsigned char> &b)
{
    // Removing the name first makes a new file instead of rewriting the old one in place. Anything
    // that still has the old file open or mapped keeps its old bytes.
    unlink(path.c_str());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The names are those auditlog.py takes in a schema and a spec. The type's number is the index,
// with empty strings at the numbers not used here. There is no range check: the table ends at 21.
const char *typeName(zt_data_type_t t)
{
    static const char *names[] = {"",
                                  "",
                                  "ZT_INT32",
                                  "ZT_UINT32",
                                  "ZT_INT64",
                                  "ZT_UINT64",
                                  "ZT_FLOAT32",
                                  "ZT_FLOAT64",
                                  "ZT_CHAR_PTR",
                                  "ZT_BINARY_PTR",
                                  "ZT_RSRC_HANDLE_PTR",
                                  "",
                                  "",
                                  "ZT_INT32_ARRAY",
                                  "ZT_UINT32_ARRAY",
                                  "ZT_INT64_ARRAY",
                                  "ZT_UINT64_ARRAY",
                                  "ZT_FLOAT32_ARRAY",
                                  "ZT_FLOAT64_ARRAY",
                                  "ZT_CHAR_PTR_ARRAY",
                                  "ZT_BINARY_PTR_ARRAY",
                                  "ZT_RSRC_HANDLE_PTR_ARRAY"};
    return names[t];
}

// A test double of the log's owner: the templates it defines and what the log counts.
class Schema : public LogSchema {
public:
    // Keyed by subsystem, then template id. Map entries stay where they are when others are added,
    // so the tests may hold a reference to a shape while the log uses the pointer shapeOf returns.
    std::map<std::pair<uint32_t, uint32_t>, RecordShape> shapes;
    struct Count {
        // The start values are the neutral ones for a minimum and a maximum: a first record at
        // time 10 gives oldest min(INT64_MAX, 10) = 10 and newest max(0, 10) = 10.
        int64_t records = 0, bytes = 0, oldest = INT64_MAX, newest = 0;
    };
    std::map<uint32_t, Count> counts;
    int64_t total = 0;
    // The last note is printed when prepare() answers something other than what a test expects.
    std::vector<std::string> notes;

    // A null pointer says that the subsystem or the template is not defined. The damage table
    // relies on it for its records of subsystem 5 and of template 9.
    const RecordShape *shapeOf(uint32_t ss, uint32_t t) override
    {
        auto it = shapes.find({ss, t});
        return it == shapes.end() ? nullptr : &it->second;
    }
    void resetCounts() override
    {
        counts.clear();
        total = 0;
    }
    void countRecord(uint32_t ss, int64_t time, uint32_t size) override
    {
        // The first record of a subsystem creates its entry here. updateTimes looks up the same
        // entry, so c stays valid across that call.
        Count &c = counts[ss];
        ++c.records;
        c.bytes += size;
        updateTimes(ss, time);
        ++total;
    }
    // A negative number resets every subsystem. The parameter is 64 bits wide and signed so that
    // -1 cannot collide with a subsystem number, which is an unsigned 32-bit value.
    void resetTimes(int64_t ss) override
    {
        for (auto &[k, c] : counts)
            if (ss < 0 || k == ss)
                c.oldest = INT64_MAX, c.newest = 0;
    }
    // This can only widen the span. After records are removed, resetTimes has to come first and
    // the remaining records be passed again, or the old limits would stay.
    void updateTimes(uint32_t ss, int64_t time) override
    {
        Count &c = counts[ss];
        c.oldest = std::min(c.oldest, time);
        c.newest = std::max(c.newest, time);
    }
    void note(const char *text) override { notes.push_back(text); }
};

// One field of the all-types template: its type, a value and its text, and the same
// for a missing value.
struct FieldCase {
    zt_data_type_t type;
    // Takes an arena because strings, binaries, handles and arrays are passed by pointer, and what
    // they point to has to outlive the call that builds the value.
    std::function<zt_value_t(Arena &)> value;
    // The text has to match both show() in this process and the fields that auditlog.py prints,
    // since one expected line serves for both.
    std::string text;
    std::string missingText;
};

std::vector<FieldCase> allTypes()
{
    // The values sit at edges of their types: 4000000000 does not fit a signed 32-bit number, and
    // 9223372036854775813 is above the largest signed 64-bit one. The floats are exact in binary,
    // so their text has no rounding. "abc" fills four bytes with its NUL, while "abcd" needs
    // padding. Missing elements inside arrays read back as an empty string or as 20 zero bytes.
    return {
        {ZT_INT32, [](Arena &) { return i32(-5); }, "-5", "0"},
        {ZT_UINT32, [](Arena &) { return u32(4000000000u); }, "4000000000", "0"},
        {ZT_INT64, [](Arena &) { return i64(-1000000000000); }, "-1000000000000", "0"},
        {ZT_UINT64, [](Arena &) { return u64(9223372036854775813ull); }, "9223372036854775813", "0"},
        {ZT_FLOAT32, [](Arena &) { return f32(1.5f); }, "1.5", "0.0"},
        {ZT_FLOAT64, [](Arena &) { return f64(-2.25); }, "-2.25", "0.0"},
        {ZT_CHAR_PTR, [](Arena &a) { return a.str("abc"); }, "\"abc\"", "\"\""},
        {ZT_CHAR_PTR, [](Arena &a) { return a.str("abcd"); }, "\"abcd\"", "\"\""},
        {ZT_BINARY_PTR, [](Arena &a) { return a.bin({1, 2, 3}); }, "\"010203\"", "\"\""},
        {ZT_RSRC_HANDLE_PTR, [](Arena &a) { return a.handle(0xab); }, hex(std::vector<unsigned char>(20, 0xab).data(), 20),
         hex(std::vector<unsigned char>(20, 0).data(), 20)},
        {ZT_INT32_ARRAY, [](Arena &a) { return a.array({i32(-1), i32(2)}); }, "[-1, 2]", "[]"},
        {ZT_UINT32_ARRAY, [](Arena &a) { return a.array({}); }, "[]", "[]"},
        {ZT_INT64_ARRAY, [](Arena &a) { return a.array({i64(-7)}); }, "[-7]", "[]"},
        {ZT_UINT64_ARRAY, [](Arena &a) { return a.array({u64(1), u64(18446744073709551615ull)}); },
         "[1, 18446744073709551615]", "[]"},
        {ZT_FLOAT32_ARRAY, [](Arena &a) { return a.array({f32(0.5f)}); }, "[0.5]", "[]"},
        {ZT_FLOAT64_ARRAY, [](Arena &a) { return a.array({f64(3.0), f64(-0.125)}); }, "[3.0, -0.125]", "[]"},
        {ZT_CHAR_PTR_ARRAY, [](Arena &a) { return a.array({a.str("x"), none(), a.str("yz")}); },
         "[\"x\", \"\", \"yz\"]", "[]"},
        {ZT_BINARY_PTR_ARRAY, [](Arena &a) { return a.array({a.bin({9}), a.bin({})}); }, "[\"09\", \"\"]", "[]"},
        {ZT_RSRC_HANDLE_PTR_ARRAY, [](Arena &a) { return a.array({a.handle(1), none()}); },
         "[" + hex(std::vector<unsigned char>(20, 1).data(), 20) + ", " +
             hex(std::vector<unsigned char>(20, 0).data(), 20) + "]",
         "[]"},
    };
}

RecordShape shapeOf(const std::vector<FieldCase> &cases)
{
    RecordShape s;
    for (const FieldCase &c : cases)
        s.types.push_back(c.type);
    return s;
}

// Builds the --schema text, for example {"2/7": ["ZT_INT32", "ZT_UINT32"]}, with subsystem and
// template id in the key.
std::string schemaJson(const std::map<std::pair<uint32_t, uint32_t>, RecordShape> &shapes)
{
    std::string s = "{";
    for (const auto &[k, shape] : shapes) {
        // A size above 1 means that an entry already follows the opening brace, so a comma is due.
        s += (s.size() > 1 ? ", \"" : "\"") + std::to_string(k.first) + "/" + std::to_string(k.second) + "\": [";
        for (size_t i = 0; i < shape.types.size(); ++i)
            s += std::string(i ? ", " : "") + "\"" + typeName(shape.types[i]) + "\"";
        s += "]";
    }
    return s + "}";
}

// Quotes one argument for the shell. The text must hold no single quote itself; the JSON passed
// here uses double quotes only.
std::string quoted(const std::string &s)
{
    return "'" + s + "'";
}

// Adds one record as the record action does after its checks.
int64_t add(AuditLog &log, const RecordShape &shape, int64_t time, uint32_t ss, uint32_t tid,
            const std::vector<zt_value_t> &values)
{
    // The size covers the whole record, header included. values must have one entry for each field
    // of the shape.
    const uint32_t size = static_cast<uint32_t>(recordSize(shape, values.data()));
    const uint32_t off = log.allocRecord(size, true);
    // Offset 0 stands for no block. This is EXPECT and not ASSERT because ASSERT can only be used
    // in a function that returns void.
    EXPECT_NE(off, 0u);
    // No sequence number is set here: placeRecord gives the record its number and returns it,
    // which is what the callers compare.
    CommonValues c;
    c.time = time;
    c.subsystem = ss;
    c.templateId = tid;
    c.category = 1;
    return log.placeRecord(off, size, c, shape, values.data());
}

// The texts of every field of every record of the chain, read back by the file layer.
std::vector<std::string> readBack(AuditLog &log, Schema &schema)
{
    std::vector<std::string> out;
    Scratch scratch;
    // The schema must know the shape of every record in the chain, since the pointer from shapeOf
    // is used without a check.
    log.scanAllRecords(0, [&](uint32_t off, const CommonValues &c) {
        const RecordShape *shape = schema.shapeOf(c.subsystem, c.templateId);
        std::string line;
        const RecordHeader r = log.record(off);
        // The fields are checked against the end of this record before any is read, because
        // readField follows offsets stored in the file.
        EXPECT_TRUE(fieldsSound(log.base(), off, off + kRecHeaderSize + r.bodyLength, *shape));
        for (uint32_t i = 0; i < shape->fieldCount(); ++i)
            line += (i ? ", " : "[") + show(shape->types[i], readField(log.base(), off, i, shape->types[i], scratch));
        out.push_back(line + "]");
        // False tells the walk that the record is still there; a callback returns true after it
        // has removed it.
        return false;
    });
    return out;
}

// Joins the texts exactly as readBack does, "[a, b]", so the lines can be compared whole.
std::string expectedLine(const std::vector<FieldCase> &cases, bool missing)
{
    std::string s;
    for (size_t i = 0; i < cases.size(); ++i)
        s += (i ? ", " : "[") + (missing ? cases[i].missingText : cases[i].text);
    return s + "]";
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = scratchDir();
        // A fatal failure here skips the test's body, but TearDown still runs, which is why that
        // one checks for an empty dir.
        ASSERT_FALSE(dir.empty());
        path = dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : path)
            if (c == '\\')
                c = '_';
        bak = path + ".bak";
        unlink(path.c_str());
        unlink(bak.c_str());
    }
    std::string walk(const std::string &schemaText)
    {
        return run(py() + " walk " + path + " --schema " + quoted(schemaText));
    }
    void TearDown() override
    {
        // HasFailure also counts the failures of EXPECT, so the files stay after any failed check.
        if (!dir.empty() && !HasFailure())
            std::filesystem::remove_all(dir);
    }
    std::string check(const std::string &schemaText, int *status)
    {
        return run(py() + " check " + path + " --schema " + quoted(schemaText), status);
    }
    std::string dir, path, bak;
};

// ---- the layout against the independent reader and writer ----

TEST_F(LogFile, EveryFieldTypeAsTheIndependentReaderDecodesIt)
{
    const std::vector<FieldCase> cases = allTypes();
    Schema schema;
    schema.shapes[{2, 7}] = shapeOf(cases);
    const RecordShape &shape = schema.shapes[{2, 7}];
    {
        // The inner scope destroys the log object before auditlog.py and stat look at the file.
        AuditLog log(path, bak, &schema);
        EXPECT_EQ(log.prepare(), Opened::Created);
        Arena arena;
        std::vector<zt_value_t> full, missing;
        for (const FieldCase &c : cases) {
            full.push_back(c.value(arena));
            missing.push_back(none());
        }
        // A new log numbers its records from 1.
        EXPECT_EQ(add(log, shape, 100, 2, 7, full), 1);
        EXPECT_EQ(add(log, shape, 200, 2, 7, missing), 2);
        EXPECT_EQ(readBack(log, schema),
                  (std::vector<std::string>{expectedLine(cases, false), expectedLine(cases, true)}));
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string out = walk(schemaJson(schema.shapes));
    // The offset 84 is a literal on purpose of the comparison: a change in the space ahead of the
    // first record shows here, where a value computed from the layer's own constants would follow
    // the change.
    EXPECT_NE(out.find("magic=0x32445541 last_seq=2 first=84 "), std::string::npos) << out;
    EXPECT_NE(out.find("block_count=2 records=2"), std::string::npos) << out;
    EXPECT_EQ(out.find("fault"), std::string::npos) << out;
    EXPECT_NE(out.find("seq=1 time=100 subsystem=2 template=7 category=1"), std::string::npos) << out;
    // The newline after the closing bracket makes the match run to the end of the line, so a
    // surplus field would fail it.
    EXPECT_NE(out.find(" checksum=good fields=" + expectedLine(cases, false) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("checksum=good fields=" + expectedLine(cases, true) + "\n"), std::string::npos) << out;
}

TEST(Layout, VariableDataSizes)
{
    Arena a;
    const struct {
        zt_data_type_t type;
        zt_value_t value;
        // Bytes needed beyond the field's own 8-byte slot. A binary takes a 4-byte length and its
        // bytes padded to 4, so five bytes give 4 + 8 = 12. An array takes 8, then 8 for each
        // element, then the elements' own data: two missing handles give 8 + 16 + 40 = 64.
        uint64_t bytes;
    } rows[] = {
        {ZT_INT64, i64(5), 0},
        {ZT_CHAR_PTR, a.str("abc"), 4}, // with its NUL, padded to 4
        {ZT_CHAR_PTR, a.str("abcd"), 8},
        {ZT_CHAR_PTR, none(), 4},
        {ZT_BINARY_PTR, a.bin({1, 2, 3, 4, 5}), 12},
        {ZT_BINARY_PTR, none(), 4},
        {ZT_RSRC_HANDLE_PTR, a.handle(1), 20},
        {ZT_UINT64_ARRAY, a.array({u64(1), u64(2)}), 24},
        {ZT_INT32_ARRAY, none(), 8},
        {ZT_CHAR_PTR_ARRAY, a.array({a.str("ab"), none()}), 28}, // 8 + 16 + 3 + 1
        {ZT_BINARY_PTR_ARRAY, a.array({a.bin({1}), none()}), 8 + 16 + 8 + 4},
        {ZT_RSRC_HANDLE_PTR_ARRAY, a.array({none(), none()}), 8 + 56},
    };
    for (const auto &r : rows)
        EXPECT_EQ(variableSize(r.type, r.value), r.bytes) << typeName(r.type);
    RecordShape s;
    s.types = {ZT_CHAR_PTR, ZT_UINT32};
    std::vector<zt_value_t> v = {a.str("abc"), u32(1)};
    // 60 bytes come before the first slot, two slots take 16, and "abc" with its NUL takes 4: 80
    // in all. The number field adds nothing beyond its slot.
    EXPECT_EQ(recordSize(s, v.data()), 60u + 16 + 4);
}

TEST_F(LogFile, FilesTheIndependentWriterMakesReadBack)
{
    const std::vector<FieldCase> cases = allTypes();
    // The values in auditlog.py's spec form: as they print, a missing element as null.
    std::string fields = "[";
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string v = cases[i].text;
        if (cases[i].type == ZT_CHAR_PTR_ARRAY)
            v = "[\"x\", null, \"yz\"]";
        else if (cases[i].type == ZT_RSRC_HANDLE_PTR_ARRAY)
            v = "[" + hex(std::vector<unsigned char>(20, 1).data(), 20) + ", null]";
        // Each field is a pair of type name and value, such as ["ZT_INT32", -5].
        fields += std::string(i ? ", " : "") + "[\"" + typeName(cases[i].type) + "\", " + v + "]";
    }
    fields += "]";
    const std::string spec = dir + "/spec.json";
    {
        std::ofstream out(spec);
        // The numbers 41 and 42 differ from the count of records, so the later check on lastSeq
        // cannot pass by counting records.
        out << "{\"records\": [{\"time\": 5, \"subsystem\": 1, \"seq\": 41, \"template\": 3, \"fields\": " << fields
            << "}, {\"time\": 6, \"subsystem\": 1, \"seq\": 42, \"template\": 3, \"fields\": " << fields << "}]}";
    }
    int status = -1;
    const std::string written = run(py() + " write " + path + " " + spec, &status);
    ASSERT_EQ(status, 0) << written;
    Schema schema;
    schema.shapes[{1, 3}] = shapeOf(cases);
    AuditLog log(path, bak, &schema);
    // Sound means that the start-up check accepted the foreign file as it was, without a rebuild
    // that could hide a difference in layout.
    EXPECT_EQ(log.prepare(), Opened::Sound) << (schema.notes.empty() ? "" : schema.notes.back());
    EXPECT_EQ(schema.total, 2);
    // prepare() has also counted the records and their times into the schema, without any walk by
    // the test.
    EXPECT_EQ(schema.counts[1].oldest, 5);
    EXPECT_EQ(schema.counts[1].newest, 6);
    EXPECT_EQ(readBack(log, schema),
              (std::vector<std::string>{expectedLine(cases, false), expectedLine(cases, false)}));
    EXPECT_EQ(log.header().lastSeq, 42u);
}

// ---- the start-up check, rebuild and conversion ----

// The base file of the damage table: three records of subsystem 0, template 1 (one
// string field), sequence numbers 1 to 3 at times 10, 20 and 30, written by auditlog.py.
struct Base {
    std::vector<unsigned char> bytes;
    // Where each record starts in the file, in the order of the spec, as the writer prints them.
    std::vector<uint32_t> offsets;
};

// second is one whole JSON object for record 2, without the comma after it. The form "AUDT" makes
// the writer produce the older layout.
Base baseFile(const std::string &dir, const std::string &form = "AUD2", const std::string &second = "")
{
    const std::string spec = dir + "/base.json";
    {
        std::ofstream out(spec);
        out << "{\"form\": \"" << form << "\", \"records\": ["
            << "{\"time\": 10, \"subsystem\": 0, \"seq\": 1, \"template\": 1, \"fields\": [[\"ZT_CHAR_PTR\", \"one\"]]},"
            << (second.empty()
                    ? "{\"time\": 20, \"subsystem\": 0, \"seq\": 2, \"template\": 1, \"fields\": [[\"ZT_CHAR_PTR\", "
                      "\"two\"]]},"
                    : second + ",")
            << "{\"time\": 30, \"subsystem\": 0, \"seq\": 3, \"template\": 1, \"fields\": [[\"ZT_CHAR_PTR\", "
               "\"three\"]]}]}";
    }
    const std::string file = dir + "/base.log";
    std::istringstream offs(run(py() + " write " + file + " " + spec));
    Base b;
    uint32_t o;
    // If the script fails, its message is not a number and reading stops early. The caller's check
    // for three offsets then reports it.
    while (offs >> o)
        b.offsets.push_back(o);
    b.bytes = readFile(file);
    return b;
}

void put32(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
    st32(b.data() + at, v);
}

// Recomputes the sum over the body, using the length stored in the record. Call it after the
// damage and only with the length intact; the record then passes the checksum, and the damage has
// to be found by the check of the fields.
void fixChecksum(std::vector<unsigned char> &b, uint32_t rec)
{
    put32(b, rec + kRecChecksum, chkSum(b.data() + rec + kRecHeaderSize, ld32(b.data() + rec + kRecLength)));
}

struct DamageRow {
    const char *why;
    std::string second; // record 2 written otherwise (a spec entry), or "" for the plain one
    // Gets the bytes of the file and the three record offsets, and changes the bytes in place.
    std::function<void(std::vector<unsigned char> &, const std::vector<uint32_t> &)> damage;
    Opened opened;
    // The chain is ordered by time, not by number: in the row where record 2 has time 35 and
    // record 3 time 30, it reads 1, 3, 2.
    std::vector<int64_t> seqs; // the chain after the start, oldest first
    // After a rebuild this is the highest number among the records kept. With the file cut inside
    // record 3 it is 2, although the header was written with 3; with a header that says 1 it is 3
    // again.
    uint64_t lastSeq;
};

TEST_F(LogFile, DamagedFilesAreRebuiltWithEverySoundRecord)
{
    // Damage to a record's body or length, or a record without a known shape, costs that record
    // alone. Damage to links, to the log header or to the map costs none, since the records are
    // found and linked anew.
    const DamageRow rows[] = {
        {"an untouched log", "", [](auto &, auto &) {}, Opened::Sound, {1, 2, 3}, 3},
        {"one body byte of record 2 changed", "", [](auto &b, auto &o) { b[o[1] + 62] ^= 0x40; }, Opened::Rebuilt,
         {1, 3}, 3},
        {"record 2 of a subsystem no longer defined",
         "{\"time\": 20, \"subsystem\": 5, \"seq\": 2, \"template\": 1, \"fields\": [[\"ZT_CHAR_PTR\", \"two\"]]}",
         [](auto &, auto &) {}, Opened::Rebuilt, {1, 3}, 3},
        {"record 2 of a template no longer defined",
         "{\"time\": 20, \"subsystem\": 0, \"seq\": 2, \"template\": 9, \"fields\": [[\"ZT_CHAR_PTR\", \"two\"]]}",
         [](auto &, auto &) {}, Opened::Rebuilt, {1, 3}, 3},
        {"the last record's next link past the end of the file", "",
         [](auto &b, auto &o) { put32(b, o[2] + kRecNext, 0x7fff0000); }, Opened::Rebuilt, {1, 2, 3}, 3},
        {"record 2's back link wrong", "", [](auto &b, auto &o) { put32(b, o[1] + kRecPrev, o[2]); },
         Opened::Rebuilt, {1, 2, 3}, 3},
        {"record 2's string slot past its block, checksum made good", "",
         [](auto &b, auto &o) {
             // The slot now points beyond record 2's own block, to a place counted from the start
             // of record 3.
             put32(b, o[1] + kRecFields, o[2] + 64);
             fixChecksum(b, o[1]);
         },
         Opened::Rebuilt, {1, 3}, 3},
        {"record 2's string without its end in the record, checksum made good", "",
         [](auto &b, auto &o) {
             const uint32_t len = ld32(b.data() + o[1] + kRecLength);
             // Starts just after the only slot and runs to the end of the body, so the string's
             // NUL and its padding are both overwritten and the text has no end inside the record.
             for (uint32_t i = kRecFields + 8; i < kRecHeaderSize + len; ++i)
                 b[o[1] + i] = 'x';
             fixChecksum(b, o[1]);
         },
         Opened::Rebuilt, {1, 3}, 3},
        {"record 2's body length beyond its block", "",
         [](auto &b, auto &o) { put32(b, o[1] + kRecLength, ld32(b.data() + o[1] + kRecLength) + 64); },
         Opened::Rebuilt, {1, 3}, 3},
        {"record 3 older than record 2",
         "{\"time\": 35, \"subsystem\": 0, \"seq\": 2, \"template\": 1, \"fields\": [[\"ZT_CHAR_PTR\", \"two\"]]}",
         [](auto &, auto &) {}, Opened::Rebuilt, {1, 3, 2}, 3},
        {"a header whose last sequence number is 1", "", [](auto &b, auto &) { put32(b, kLogHeaderAt + 4, 1); },
         Opened::Rebuilt, {1, 2, 3}, 3},
        {"a header that names record 2 as the last", "",
         [](auto &b, auto &o) { put32(b, kLogHeaderAt + kHdrLast, o[1]); }, Opened::Rebuilt, {1, 2, 3}, 3},
        {"record 2 unlinked but its block still allocated", "",
         [](auto &b, auto &o) {
             // Records 1 and 3 now form a consistent chain by themselves. What gives the damage
             // away is the block of record 2, still allocated without being in the chain, and the
             // rebuild brings the record back from it.
             put32(b, o[0] + kRecNext, o[2]);
             put32(b, o[2] + kRecPrev, o[0]);
         },
         Opened::Rebuilt, {1, 2, 3}, 3},
        {"the map's header overwritten", "", [](auto &b, auto &) { put32(b, 0, 0); }, Opened::Rebuilt, {1, 2, 3}, 3},
        {"the log header's magic zeroed", "", [](auto &b, auto &) { put32(b, kLogHeaderAt, 0); }, Opened::Rebuilt,
         {1, 2, 3}, 3},
        {"the file cut inside record 3", "", [](auto &b, auto &o) { b.resize(o[2] + 30); }, Opened::Rebuilt, {1, 2},
         2},
        {"the file ending where record 3 ends, no map header", "",
         [](auto &b, auto &o) {
             // Cuts the file at the last byte of record 3, so a record that ends exactly at the
             // end of the file has to count as whole. With the map's header cleared as well, the
             // blocks cannot be found through the map.
             b.resize(o[2] + kRecHeaderSize + ld32(b.data() + o[2] + kRecLength));
             put32(b, 0, 0);
         },
         Opened::Rebuilt, {1, 2, 3}, 3},
        {"the older form", "", [](auto &, auto &) {}, Opened::Converted, {1, 2, 3}, 3},
    };
    for (const DamageRow &row : rows) {
        SCOPED_TRACE(row.why);
        // The expected result decides which form to write: only the conversion row needs the older
        // one.
        const bool older = row.opened == Opened::Converted;
        // Each row starts from a newly written file, so no damage carries over to the next.
        Base base = baseFile(dir, older ? "AUDT" : "AUD2", row.second);
        ASSERT_EQ(base.offsets.size(), 3u);
        row.damage(base.bytes, base.offsets);
        writeFile(path, base.bytes);
        Schema schema;
        // Only template 1 of subsystem 0 is defined, which makes the rows with subsystem 5 or
        // template 9 records of unknown shape.
        schema.shapes[{0, 1}].types = {ZT_CHAR_PTR};
        std::vector<int64_t> seqs;
        std::vector<std::string> texts;
        {
            AuditLog log(path, bak, &schema);
            EXPECT_EQ(log.prepare(), row.opened) << (schema.notes.empty() ? "" : schema.notes.back());
            // The numbers and texts are collected before the extra record is added below, so they
            // hold only what the start kept.
            log.scanAllRecords(0, [&](uint32_t, const CommonValues &c) {
                seqs.push_back(c.seq);
                return false;
            });
            texts = readBack(log, schema);
            EXPECT_EQ(log.header().lastSeq, row.lastSeq);
            EXPECT_EQ(schema.total, static_cast<int64_t>(row.seqs.size()));
            // The next record takes the next number.
            Arena a;
            // Time 40 is later than any time in the table, so the new record goes to the end of
            // the chain. In the cut file it takes number 3 again, because record 3 is gone.
            EXPECT_EQ(add(log, schema.shapes[{0, 1}], 40, 0, 1, {a.str("four")}), static_cast<int64_t>(row.lastSeq + 1));
        }
        EXPECT_EQ(seqs, row.seqs);
        // The three texts "one", "two" and "three" each contain one of these letters, so a string
        // that came back empty is noticed.
        for (const std::string &t : texts)
            EXPECT_NE(t.find_first_of("otf"), std::string::npos) << t;
        EXPECT_EQ(access(bak.c_str(), F_OK), -1) << "no .bak is left";
        int status = -1;
        const std::string out = check("{\"0/1\": [\"ZT_CHAR_PTR\"]}", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "sound\n");
        // And the file the start left passes the check itself.
        Schema again;
        again.shapes = schema.shapes;
        // One start has to settle the file: if the second start rebuilt it again, the first would
        // have left something its own check rejects.
        AuditLog reopened(path, bak, &again);
        EXPECT_EQ(reopened.prepare(), Opened::Sound) << (again.notes.empty() ? "" : again.notes.back());
    }
}

TEST_F(LogFile, ALoneBakIsTheLogAndOneBesideTheLogGoes)
{
    Base base = baseFile(dir);
    Schema schema;
    schema.shapes[{0, 1}].types = {ZT_CHAR_PTR};
    // Only the .bak: a rebuild that ended between the two renames of an older release.
    writeFile(bak, base.bytes);
    {
        AuditLog log(path, bak, &schema);
        EXPECT_EQ(log.prepare(), Opened::Sound);
        EXPECT_EQ(schema.total, 3);
    }
    // The lone .bak has taken the log's name, so nothing is left under the old one.
    EXPECT_EQ(access(bak.c_str(), F_OK), -1);
    // Both: the log wins, the .bak (a rebuild cut short) is removed.
    std::vector<unsigned char> other = base.bytes;
    // The number 99 marks the .bak: if the start took it in place of the log, the last sequence
    // number below would not be 3.
    put32(other, kLogHeaderAt + 4, 99);
    writeFile(bak, other);
    {
        AuditLog log(path, bak, &schema);
        EXPECT_EQ(log.prepare(), Opened::Sound);
        EXPECT_EQ(log.header().lastSeq, 3u);
    }
    EXPECT_EQ(access(bak.c_str(), F_OK), -1);
}

// Every pointer type is relocated when its record moves: in a conversion (every record
// moves 12 bytes and more) and in a rebuild (record 2 moves into record 1's place).
TEST_F(LogFile, EveryPointerTypeIsRelocatedWhenItsRecordMoves)
{
    const std::vector<FieldCase> cases = allTypes();
    Schema schema;
    schema.shapes[{0, 1}] = shapeOf(cases);
    Arena arena;
    std::vector<zt_value_t> full;
    for (const FieldCase &c : cases)
        full.push_back(c.value(arena));
    for (const char *how : {"rebuild", "conversion"}) {
        SCOPED_TRACE(how);
        unlink(path.c_str());
        uint32_t first = 0, second = 0;
        {
            AuditLog log(path, bak, &schema);
            log.prepare();
            add(log, schema.shapes[{0, 1}], 1, 0, 1, full);
            add(log, schema.shapes[{0, 1}], 2, 0, 1, full);
            // The offsets are taken while the log is open, because the damage below is done on the
            // raw bytes.
            first = log.header().first;
            second = log.header().last;
        }
        std::vector<unsigned char> b = readFile(path);
        if (std::string(how) == "rebuild") {
            // Flipping one bit of record 1's body makes its checksum wrong.
            b[first + kRecHeaderSize + 1] ^= 1; // record 1 dropped, record 2 moves to its place
        } else {
            // The same records in the older form: links, then the body, in the same blocks;
            // every pointer slot still holds the body's old (current-form) offsets less 12.
            for (uint32_t off : {first, second}) {
                // Length and links are read before the fill below wipes the header that holds
                // them.
                const uint32_t len = ld32(b.data() + off + kRecLength);
                const uint32_t next = ld32(b.data() + off + kRecNext), prev = ld32(b.data() + off + kRecPrev);
                // The body is copied out first, since its old and new places overlap.
                std::vector<unsigned char> body(b.begin() + off + kRecHeaderSize,
                                                b.begin() + off + kRecHeaderSize + len);
                // Pointer slots hold offsets into the file, so a body that moves 12 bytes toward
                // the start needs each of them lowered by 12: a slot of 200 becomes 188.
                relocate(body.data(), schema.shapes[{0, 1}], -12);
                // Clears the whole old record, so the 12 bytes freed at its end hold no remains of
                // the previous layout.
                std::fill(b.begin() + off, b.begin() + off + kRecHeaderSize + len, 0);
                put32(b, off, next);
                put32(b, off + 4, prev);
                std::copy(body.begin(), body.end(), b.begin() + off + kOldLinks);
            }
            // The magic is what marks the file as the older form. The first and last offsets in
            // the header stay right because the blocks have not moved.
            put32(b, kLogHeaderAt, kMagicAudt);
        }
        writeFile(path, b);
        AuditLog log(path, bak, &schema);
        EXPECT_EQ(log.prepare(), std::string(how) == "rebuild" ? Opened::Rebuilt : Opened::Converted);
        const std::vector<std::string> back = readBack(log, schema);
        ASSERT_EQ(back.size(), std::string(how) == "rebuild" ? 1u : 2u);
        for (const std::string &line : back)
            EXPECT_EQ(line, expectedLine(cases, false));
        if (std::string(how) == "rebuild") {
            // Shows that the record really moved; had it stayed in place, intact fields would
            // prove nothing about relocation.
            EXPECT_EQ(log.header().first, first) << "record 2 moved into record 1's block";
        }
    }
}

TEST_F(LogFile, WalksMayRemoveTheRecordTheyAreGiven)
{
    Schema schema;
    schema.shapes[{0, 1}].types = {ZT_CHAR_PTR};
    schema.shapes[{1, 1}].types = {ZT_CHAR_PTR};
    AuditLog log(path, bak, &schema);
    log.prepare();
    Arena a;
    // Times out of order: each placed by its time, equal times in arrival order.
    const int64_t times[] = {50, 10, 30, 30, 20, 60, 40, 30};
    // Subsystems alternate, so the records numbered 1, 3, 5, 7 belong to subsystem 0 and 2, 4, 6,
    // 8 to subsystem 1.
    for (size_t i = 0; i < sizeof times / sizeof times[0]; ++i)
        add(log, schema.shapes[{0, 1}], times[i], static_cast<uint32_t>(i % 2), 1, {a.str("r")});
    std::vector<int64_t> order;
    log.scanAllRecords(0, [&](uint32_t, const CommonValues &c) {
        order.push_back(c.seq);
        return false;
    });
    // By time this is 10, 20, 30, 30, 30, 40, 50, 60. The three records at 30 keep their order of
    // arrival: 3, 4, 8.
    EXPECT_EQ(order, (std::vector<int64_t>{2, 5, 3, 4, 8, 7, 1, 6}));
    // Every record of subsystem 1 at or before 30 goes; mode 1 widens the times of
    // subsystem 1 by what stays.
    schema.counts[1].oldest = -1;
    log.scanSSRecords(1, 1, [&](uint32_t off, const CommonValues &c) {
        if (c.time > 30)
            return false;
        // The record is gone after this call, and returning true tells the walk so, since it can
        // no longer go on from that record.
        log.removeRecord(off);
        return true;
    });
    order.clear();
    log.scanAllRecords(0, [&](uint32_t, const CommonValues &c) {
        order.push_back(c.seq);
        return false;
    });
    // Records 2, 4 and 8 were removed. Of subsystem 1 only record 6, at time 60, remains.
    EXPECT_EQ(order, (std::vector<int64_t>{5, 3, 7, 1, 6}));
    // The -1 planted before the walk could not rise through updateTimes, which takes the minimum.
    // Reading 60 therefore shows that the walk reset the times first.
    EXPECT_EQ(schema.counts[1].oldest, 60);
    EXPECT_EQ(schema.counts[1].newest, 60);
    // Five records and five blocks: removal frees the block and does not merely unlink the record.
    EXPECT_EQ(log.map()->getBlockCount(), 5);
    // The log is still open while the other process checks the file, so its changes are written
    // out first.
    log.sync();
    int status = -1;
    const std::string out = check("{\"0/1\": [\"ZT_CHAR_PTR\"], \"1/1\": [\"ZT_CHAR_PTR\"]}", &status);
    EXPECT_EQ(status, 0) << out;
}

// kill -9 of a writer in the middle of its records: the child adds records as fast as it
// can and reports each one once it is written; every round the parent kills it at a
// random moment, opens the log as the daemon's start does, and finds every reported
// record once, sequence numbers that only grow, and a sound chain.
TEST_F(LogFile, AWriterKilledAnywhereLosesNoRecordItReported)
{
    Schema schema;
    schema.shapes[{0, 1}].types = {ZT_CHAR_PTR, ZT_INT64};
    const RecordShape &shape = schema.shapes[{0, 1}];
    std::random_device device;
    const unsigned int seed = device();
    std::mt19937 random(seed);
    // Puts the seed into every failure message, so the random choices of a failed run are known,
    // though not the exact moment of each kill.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::set<int64_t> reported;
    int64_t next = 1, highest = 0;
    std::map<Opened, int> starts;
    // All rounds use the same file, so each start also meets what earlier kills and recoveries
    // left in it.
    for (int round = 0; round < 20; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        // The child must not fall through into the rest of the test. It leaves only by the kill or
        // by _exit, which runs no exit handlers of the test program.
        if (child == 0) {
            close(fds[0]);
            Schema own;
            own.shapes = schema.shapes;
            AuditLog log(path, bak, &own);
            log.prepare();
            Arena a;
            // The string has 100 to 499 bytes depending on the round's first number, so the record
            // size varies from round to round but stays the same within one.
            std::vector<zt_value_t> v = {a.str(std::string(100 + next % 400, 'w').c_str()), i64(0)};
            for (int64_t n = next;; ++n) {
                // The counter is stored in the record and also serves as its time, which
                // identifies each record independently of its sequence number and keeps the chain
                // in counting order.
                v[1] = i64(n);
                add(log, shape, n, 0, 1, v);
                // A kill keeps what the page cache holds: without the write-back (odd rounds)
                // the kill lands inside the record's writes far more often.
                if (round % 2 == 0)
                    log.sync();
                // The number is sent only after add() has returned, so a number in the pipe stands
                // for a finished record. Eight bytes go into a pipe in one piece, so the parent
                // does not see half a number.
                if (write(fds[1], &n, sizeof n) != sizeof n)
                    _exit(1);
            }
        }
        // As long as the parent held this end open, the draining read after the kill would wait
        // forever instead of meeting the end of the pipe.
        close(fds[1]);
        // Read what the child reports for a random while, then kill it.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(std::uniform_int_distribution<int>(500, 30000)(random));
        int64_t n;
        while (std::chrono::steady_clock::now() < until && read(fds[0], &n, sizeof n) == sizeof n)
            reported.insert(n);
        kill(child, SIGKILL);
        // Once the child is reaped, its end of the pipe is closed, while the numbers already sent
        // are still there to be read.
        waitpid(child, nullptr, 0);
        while (read(fds[0], &n, sizeof n) == sizeof n)
            reported.insert(n); // written before the kill
        close(fds[0]);
        Schema after;
        after.shapes = schema.shapes;
        AuditLog log(path, bak, &after);
        ++starts[log.prepare()];
        std::map<int64_t, int> listed;
        int64_t previous = 0;
        Scratch scratch;
        log.scanAllRecords(0, [&](uint32_t off, const CommonValues &c) {
            // Strictly growing numbers also rule out one sequence number on two records.
            EXPECT_GT(c.seq, previous);
            previous = c.seq;
            // Counted by the stored counter, so a record that a rebuild linked twice would show as
            // 2.
            ++listed[readField(log.base(), off, 1, ZT_INT64, scratch).val_int64];
            return false;
        });
        for (const auto &[k, times] : listed)
            EXPECT_EQ(times, 1) << k;
        // Checked in this direction only: the kill may fall between add() and the report, so the
        // log may rightly hold a record that nobody reported.
        for (int64_t k : reported)
            EXPECT_EQ(listed.count(k), 1u) << k << " was reported and is gone";
        // The last sequence number must not fall from one round to the next, or numbers could be
        // given out twice.
        EXPECT_GE(static_cast<int64_t>(log.header().lastSeq), highest);
        highest = static_cast<int64_t>(log.header().lastSeq);
        // Continues after the highest counter in the log, not the highest one reported. A record
        // written but not reported would otherwise get its counter used again and be listed twice.
        next = listed.empty() ? next : listed.rbegin()->first + 1;
        int status = -1;
        const std::string out = check("{\"0/1\": [\"ZT_CHAR_PTR\", \"ZT_INT64\"]}", &status);
        EXPECT_EQ(status, 0) << out;
    }
    printf("starts: %d sound, %d rebuilt, %d new\n", starts[Opened::Sound], starts[Opened::Rebuilt],
           starts[Opened::Created]);
    // Guards against an empty success: if the children were killed before writing anything, all
    // the checks above would pass without testing a thing.
    EXPECT_GT(reported.size(), 20u);
}

} // namespace
