// fdstackview against stack files laid out byte by byte from the file format: the
// reading rule around a wrapped ring, the order of the relation and process views,
// the brief line, the header and record checks, and the option checks with their
// exit codes.
#include <gtest/gtest.h>

#include "cmd_test_util.h"

namespace {

using cmdtest::Rec;

std::string fid(char c)
{
    return std::string(42, c);
}

class StackView : public ::testing::Test {
protected:
    void SetUp() override { fctest::unset_ffdc_env(); }
    void TearDown() override { unlink(path().c_str()); }
    static std::string path() { return "/var/adm/ffdc/stacks/view.test"; }
    void lay(const std::string &file) { fctest::write_file(path(), file); }
    static cmdtest::Result view(std::vector<std::string> args)
    {
        args.insert(args.begin(), "fdstackview");
        return cmdtest::run(args, {"TZ=UTC", "COLUMNS=200"});
    }
    // The descriptions of the brief lines, in order.
    static std::vector<std::string> order(const std::string &out)
    {
        std::vector<std::string> d;
        size_t pos = 0;
        while ((pos = out.find('\n', pos)) != std::string::npos) {
            ++pos;
            if (out.compare(pos, 1, "0") == 0 || out.compare(pos, 1, "1") == 0)
                d.push_back(out.substr(pos + 30, out.find('\n', pos) - pos - 30));
        }
        return d;
    }
    static Rec rec(char id, char assoc, const std::string &desc, int32_t pid = 100)
    {
        Rec r;
        r.fid = fid(id);
        if (assoc != 0)
            r.assoc = fid(assoc);
        r.dflt = desc;
        r.pid = pid;
        r.time = 981191100;
        return r;
    }
};

TEST_F(StackView, RelationViewPutsEachRecordBehindTheOneItFollows)
{
    // B and C follow A, D follows B; X names a record that only comes later.
    lay(cmdtest::stack_file({encode(rec('A', 0, "A")), encode(rec('X', 'Y', "X")),
                             encode(rec('B', 'A', "B")), encode(rec('C', 'A', "C")),
                             encode(rec('D', 'B', "D")), encode(rec('Y', 0, "Y"))}));
    cmdtest::Result r = view({"-s", "view.test"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"A", "C", "B", "D", "X", "Y"}), order(r.out));
    r = view({"-r", "-s", path()}); // an absolute name, the default view asked for
    EXPECT_EQ((std::vector<std::string>{"A", "C", "B", "D", "X", "Y"}), order(r.out));
}

TEST_F(StackView, ProcessViewKeepsProcessesInOrderOfTheirFirstRecord)
{
    lay(cmdtest::stack_file({encode(rec('A', 0, "a1", 300)), encode(rec('B', 0, "b1", 200)),
                             encode(rec('C', 0, "a2", 300)), encode(rec('D', 0, "b2", 200))}));
    cmdtest::Result r = view({"-p", "-s", "view.test"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"a1", "a2", "b1", "b2"}), order(r.out));

    // A process id of 0 cannot be grouped.
    lay(cmdtest::stack_file({encode(rec('A', 0, "a1", 0))}));
    r = view({"-p", "-s", "view.test"});
    EXPECT_EQ(99, r.status);
    EXPECT_NE(std::string::npos, r.err.find("2615-713")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("fc_read_stack")) << r.err;
}

TEST_F(StackView, WrappedRingIsReadOldestFirst)
{
    const std::string newest = encode(rec('N', 0, "newest"));
    const std::string old1 = encode(rec('O', 0, "old1")), old2 = encode(rec('P', 0, "old2"));
    cmdtest::Header h;
    h.wrapped = 1;
    h.write_pos = 24 + static_cast<int32_t>(newest.size());
    h.earliest = h.write_pos;
    lay(cmdtest::stack_file({newest, old1, old2}, h, true));
    cmdtest::Result r = view({"-d", "-s", "view.test"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"old1", "old2", "newest"}), order(r.out));

    // An unwrapped ring whose first length word is 0: the heading alone.
    lay(cmdtest::stack_file({}));
    r = view({"-d", "-s", "view.test"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("TIMESTAMP    PROCESS          DESCRIPTION\n", r.out);
}

TEST_F(StackView, BriefLineIsTimeProcessAndDescription)
{
    Rec r = rec('A', 0, "");
    r.proc = "mydaemon";
    r.dflt = "Disk %1$s is full, %2$s";
    r.args = {"hdisk0", "again"};
    lay(cmdtest::stack_file({encode(r)}));
    cmdtest::Result res = view({"-s", "view.test"});
    EXPECT_EQ("TIMESTAMP    PROCESS          DESCRIPTION\n"
              "020309052001 mydaemon         Disk hdisk0 is full, again\n",
              res.out);
    // The description is cut where the line reaches the terminal width.
    res = cmdtest::run({"fdstackview", "-s", "view.test"}, {"TZ=UTC", "COLUMNS=40"});
    EXPECT_NE(std::string::npos, res.out.find("mydaemon         Disk hdisk\n")) << res.out;
}

TEST_F(StackView, FullRecordShowsEveryField)
{
    Rec r = rec('A', 'Z', "what happened");
    r.proc = "mydaemon";
    r.pid = 4242;
    r.parent = 17;
    r.thread = 4243;
    r.line = 77;
    r.detail = "the details";
    lay(cmdtest::stack_file({encode(r), encode(rec('B', 0, "next"))}));
    cmdtest::Result res = view({"-d", "-a", "-s", "view.test"});
    EXPECT_EQ(0, res.status);
    const std::string expect =
        "FFDC Error Identifier:\n\t " + fid('A') + "\nAssociated FFDC Error Identifier:\n\t " +
        fid('Z') +
        "\n\nRecording Process Information:\n\t Timestamp: Sat Feb  3 09:05:00 2001 UTC\n"
        "\t Process Name: mydaemon\n\t Process Identifier: 4242\n"
        "\t Parent Process Identifier: 17\n\t Process Thread Identifier: 4243\n\n"
        "Detecting File Information:\n\t File Name: src.c\n\t File Version Code: 1.1\n"
        "\t Licensed Programming Product: lpp\n\t Location Within the File: 77\n\n"
        "Description:\nwhat happened\n\nDetails:\nthe details\n"
        "\n------------------------------------------------------------\n\n";
    EXPECT_EQ(0u, res.out.find(expect)) << res.out;
    EXPECT_NE(std::string::npos, res.out.find("Associated FFDC Error Identifier:\n\t (null)\n"));
}

TEST_F(StackView, HeaderAndRecordChecks)
{
    struct Case {
        int32_t file_version, file_size, rec_version;
        int status;
        const char *why;
    } cases[] = {
        {0, 16384, 0, 0, "a plain stack"},
        {0, 16384, 24, 0, "record version 0x18 is one of the known codes"},
        {0, 16384, 12, 24, "record version 0x0c is not"},
        {0, 16385, 0, 24, "version 0 header with a file size out of range"},
        {8, 16385, 0, 0, "a later file version's header is not checked"},
        {4, 16384, 0, 24, "file version word that is no known code"},
    };
    for (const Case &c : cases) {
        Rec r = rec('A', 0, "x");
        r.version = c.rec_version;
        cmdtest::Header h;
        h.version = c.file_version;
        h.size = c.file_size;
        lay(cmdtest::stack_file({encode(r)}, h));
        cmdtest::Result res = view({"-s", "view.test"});
        EXPECT_EQ(c.status, res.status) << c.why;
        if (c.status == 24) {
            EXPECT_NE(std::string::npos, res.err.find("2615-719")) << c.why;
        }
    }
    // A description whose argument count runs past the record.
    std::string bad = encode(rec('A', 0, "x %1$s"));
    const size_t pairs = bad.size() - 8 - 4; // the count stands before "details\0"
    int32_t huge = 1 << 30;
    memcpy(&bad[pairs], &huge, 4);
    lay(cmdtest::stack_file({bad}));
    cmdtest::Result res = view({"-s", "view.test"});
    EXPECT_EQ(24, res.status);
}

// A record as the writer leaves one that does not fit its buffer: the first `body`
// bytes of the whole record, the overflowing text without terminator or a number left
// out, and nothing after.
std::string cut(const std::string &record, size_t body)
{
    std::string r = record.substr(0, 4 + body);
    const int32_t len = static_cast<int32_t>(body);
    memcpy(&r[0], &len, 4);
    return r;
}

TEST_F(StackView, RecordCutByTheWriterShowsWhatItHoldsAndTheRecordsAfterIt)
{
    // Long details: they end at the buffer's end without terminator.
    Rec details = rec('A', 0, "long details");
    details.detail = std::string(1000, 'd');
    const std::string whole = encode(details);
    const size_t detail_at = whole.size() - details.detail.size() - 1;
    const std::string shown = whole.substr(detail_at, 1024 - detail_at);

    // Text arguments past the buffer's end: the one that overflows is cut, the rest
    // are absent.
    Rec args = rec('B', 0, "");
    for (int i = 1; i <= 32; ++i) {
        args.dflt += "%" + std::to_string(i) + "$s ";
        args.args.push_back(std::string(60, static_cast<char>('a' + i % 26)));
    }

    // The argument count does not fit in the 2 bytes that are left: it is left out.
    Rec count = rec('C', 0, "");
    const size_t before_dflt = encode(count).size() - 4 - 1 - 4 - count.detail.size() - 1;
    count.dflt = std::string(1018 - before_dflt - 1, 'c');

    lay(cmdtest::stack_file({cut(whole, 1020), cut(encode(args), 1020),
                             cut(encode(count), 1018), encode(rec('N', 0, "next"))}));
    cmdtest::Result r = view({"-d", "-a", "-s", "view.test"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Details:\n" + shown + "\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Description:\n" + args.args[0] + " " + args.args[1] + " "))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Description:\n" + count.dflt + "\n\nDetails:\n\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Description:\nnext\n")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Remaining record contents")) << r.out;
    r = view({"-s", "view.test"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"long details", (args.args[0] + " " + args.args[1] +
                                                         " " + args.args[2]).substr(0, 170),
                                        count.dflt.substr(0, 170), "next"}),
              order(r.out));

    // A shorter record without its terminator is damage, as before.
    std::string damaged = encode(rec('D', 0, "damaged"));
    lay(cmdtest::stack_file({cut(damaged, damaged.size() - 5), encode(rec('N', 0, "next"))}));
    r = view({"-d", "-a", "-s", "view.test"});
    EXPECT_EQ(24, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Remaining record contents")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Description:\nnext")) << r.out;
}

TEST_F(StackView, OptionChecks)
{
    lay(cmdtest::stack_file({encode(rec('A', 0, "x"))}));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *err; // message id expected on standard error ("" none)
        bool usage_out;  // usage text on standard output
    } cases[] = {
        {{}, 10, "2615-703", false},
        {{"-x", "-s", "view.test"}, 12, "2615-705", false},
        {{"-s", "a", "-s", "b"}, 26, "2615-704", false},
        {{"-s", "a", "-f", "b"}, 26, "2615-706", true},
        {{"-d", "-r", "-s", "a"}, 26, "2615-706", true},
        {{"-p", "-r", "-s", "a"}, 26, "2615-706", true},
        {{"-a"}, 10, "2615-716", true},
        {{"-i", "-s", "a"}, 10, "2615-707", true},
        {{"-s", "missing"}, 20, "2615-712", false},
        {{"-f", std::string(41, 'A')}, 27, "2615-710", false},
        {{"-h"}, 2, "", true},
    };
    for (const Case &c : cases) {
        cmdtest::Result r = view(c.args);
        EXPECT_EQ(c.status, r.status) << c.err;
        if (c.err[0] != '\0') {
            EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        }
        EXPECT_EQ(c.usage_out, r.out.find("fdstackview: Usage information:") == 0) << c.err;
    }
    cmdtest::Result help = view({"-h"});
    EXPECT_NE(std::string::npos, help.out.find("/var/adm/ffdc/stacks"));
}

} // namespace
