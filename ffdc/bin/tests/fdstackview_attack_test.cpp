// fdstackview run by root over stacks that an unprivileged user made (she is created
// on the harnessed host): catalogs her records name, escape sequences in her texts,
// stacks larger than their header says, argument kinds no writer makes, a stack she
// keeps locked, and links or FIFOs she puts at stack names. The report must neither
// hang, crash, open what she names, nor pass her control characters to the terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cmd_test_util.h"

namespace {

using cmdtest::Rec;

const std::string kStacks = "/var/adm/ffdc/stacks/";

class HostileStack : public ::testing::Test {
protected:
    void SetUp() override { fctest::unset_ffdc_env(); }
    void TearDown() override
    {
        for (const char *n : {"hers", "link", "fifo"})
            unlink((kStacks + n).c_str());
    }
    static const fctest::Attacker &attacker()
    {
        static fctest::Attacker a;
        return a;
    }
    // She writes bytes to path, a file of her own.
    static void lay_as_her(const std::string &path, const std::string &bytes)
    {
        ASSERT_EQ(0, attacker().run([&] {
            unlink(path.c_str());
            fctest::write_file(path, bytes);
            return fctest::exists(path) ? 0 : 1;
        }));
    }
    static cmdtest::Result view(std::vector<std::string> args)
    {
        args.insert(args.begin(), "fdstackview");
        return cmdtest::run(args, {"TZ=UTC", "COLUMNS=200"}, 60);
    }
    static Rec rec(char id, const std::string &desc)
    {
        Rec r;
        r.fid = std::string(42, id);
        r.dflt = desc;
        r.time = 981191100;
        return r;
    }
};

TEST_F(HostileStack, CatalogNamedByARecordIsOnlyANameInTheSystemsDirectories)
{
    // A catalog of hers that would put its own words into root's report, a FIFO that
    // would hang it, and a damaged catalog.
    fctest::write_file("/tmp/evil.msg", "$set 1\n1 FORGED %1$s\n");
    ASSERT_EQ(0, system("gencat /tmp/evil.cat /tmp/evil.msg"));
    chown("/tmp/evil.cat", attacker().uid(), static_cast<gid_t>(-1));
    ASSERT_EQ(0, attacker().run([] { return mkfifo("/tmp/evil.fifo", 0666); }));
    std::string damaged(256, '\xff');
    const uint32_t magic = 0x960408de;
    memcpy(&damaged[0], &magic, 4);
    lay_as_her("/tmp/damaged.cat", damaged);

    struct Case {
        const char *catalog;
        int32_t set, number;
        std::string shown;
    } cases[] = {
        {"/tmp/evil.cat", 1, 1, "default 1 arg"},
        {"../../../../../../../../../../../tmp/evil.cat", 1, 1, "default 2 arg"},
        {"/tmp/evil.fifo", 1, 1, "default 3 arg"},
        {"/tmp/damaged.cat", 1, 1, "default 4 arg"},
        {"evil.cat", 1, 1, "default 5 arg"}, // a name: not in the system's directories
        {"..", 1, 1, "default 6 arg"},
        // The library's own catalog, by name: its text is used.
        {"ffdc.cat", 1, 19, "2615-000 arg"},
    };
    std::vector<std::string> records;
    char id = 'A';
    for (const Case &c : cases) {
        Rec r = rec(id++, "default " + std::to_string(records.size() + 1) + " %1$s");
        r.catalog = c.catalog;
        r.set = c.set;
        r.number = c.number;
        r.args = {"arg"};
        records.push_back(encode(r));
    }
    lay_as_her(kStacks + "hers", cmdtest::stack_file(records));

    for (const char *opt : {"-a", "-r"}) {
        cmdtest::Result res = view({opt, "-s", "hers"});
        EXPECT_EQ(0, res.status) << opt << ": " << res.err;
        for (const Case &c : cases)
            EXPECT_NE(std::string::npos, res.out.find(c.shown)) << c.catalog << "\n" << res.out;
        EXPECT_EQ(std::string::npos, res.out.find("FORGED")) << res.out;
    }
    for (const char *f : {"/tmp/evil.msg", "/tmp/evil.cat", "/tmp/evil.fifo", "/tmp/damaged.cat"})
        unlink(f);
}

TEST_F(HostileStack, ControlCharactersAreShownEscaped)
{
    Rec r = rec('A', "title \x1b]0;owned\x07 cr\r del\x7f c1\xc2\x9b tab\tok");
    r.proc = "\x1b[31mred";
    r.source = "\x1b[1msrc.c";
    r.detail = "\x1b[2J\nline two";
    r.args = {"\x1b[5m"};
    r.dflt += " %1$s";
    lay_as_her(kStacks + "hers", cmdtest::stack_file({encode(r)}));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-s", "hers"}, {"-a", "-d", "-s", "hers"}}) {
        cmdtest::Result res = view(args);
        EXPECT_EQ(0, res.status) << res.err;
        for (size_t i = 0; i < res.out.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(res.out[i]);
            EXPECT_FALSE((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f ||
                         (c == 0xc2 && i + 1 < res.out.size() &&
                          static_cast<unsigned char>(res.out[i + 1]) < 0xa0))
                << "byte " << static_cast<int>(c) << " at " << i << " of\n" << res.out;
        }
        EXPECT_NE(std::string::npos, res.out.find("title \\033]0;owned\\007 cr\\015 del\\177 "
                                                  "c1\\302\\233 tab\tok \\033[5m"))
            << res.out;
        EXPECT_NE(std::string::npos, res.out.find("\\033[31mred")) << res.out;
    }
}

TEST_F(HostileStack, ReadingStaysWithinTheStacksSize)
{
    // Records of 256 bytes each from offset 24 on, through a megabyte, behind a header
    // that gives the stack its 16384 bytes and a write position the walk never meets.
    Rec r = rec('A', "one of many");
    std::string one = encode(r);
    r.detail += std::string(256 - one.size(), 'd');
    one = encode(r);
    ASSERT_EQ(256u, one.size());
    std::vector<std::string> records(4096, one);
    cmdtest::Header h;
    h.write_pos = 24;
    lay_as_her(kStacks + "hers", cmdtest::stack_file(records, h, true));
    cmdtest::Result res = view({"-d", "-s", "hers"});
    size_t lines = 0;
    for (size_t at = res.out.find("one of many"); at != std::string::npos;
         at = res.out.find("one of many", at + 1))
        ++lines;
    EXPECT_EQ(63u, lines) << "the records that lie within 16384 bytes";
    EXPECT_EQ(24, res.status) << "the 64th runs past the stack's end";
    EXPECT_NE(std::string::npos, res.err.find("2615-719"));
}

TEST_F(HostileStack, ArgumentKindsNoWriterMakesAreNoValues)
{
    Rec r = rec('A', "kind %1$d then %2$s");
    const int64_t seven = 7;
    const std::string value(reinterpret_cast<const char *>(&seven), 8);
    r.raw_args = {{1000, value}, {7, value}, {-1, value}};
    lay_as_her(kStacks + "hers", cmdtest::stack_file({encode(r)}));
    for (const char *opt : {"-a", "-r"}) {
        cmdtest::Result res = view({opt, "-s", "hers"});
        EXPECT_EQ(0, res.status) << res.err;
        EXPECT_NE(std::string::npos, res.out.find("kind %1$d then %2$s")) << res.out;
    }
}

TEST_F(HostileStack, StackKeptLockedByItsOwnerIsWaitedForABoundedTime)
{
    lay_as_her(kStacks + "hers", cmdtest::stack_file({encode(rec('A', "x"))}));
    pid_t holder = attacker().start([](int ready) {
        int fd = open((kStacks + "hers").c_str(), O_RDWR);
        if (fd >= 0 && lockf(fd, F_LOCK, 0) == 0 && write(ready, "l", 1) == 1)
            pause();
    });
    cmdtest::Result res = view({"-s", "hers"});
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(22, res.status);
    EXPECT_NE(std::string::npos, res.err.find("2615-718")) << res.err;
}

TEST_F(HostileStack, LinksAndFifosAtStackNamesAreNotRead)
{
    lay_as_her("/tmp/elsewhere", cmdtest::stack_file({encode(rec('A', "elsewhere"))}));
    ASSERT_EQ(0, attacker().run([] {
        return symlink("/tmp/elsewhere", (kStacks + "link").c_str()) == 0 &&
                       mkfifo((kStacks + "fifo").c_str(), 0666) == 0
                   ? 0
                   : 1;
    }));
    for (const char *name : {"link", "fifo"}) {
        cmdtest::Result res = view({"-s", name});
        EXPECT_EQ(20, res.status) << name;
        EXPECT_NE(std::string::npos, res.err.find("2615-721")) << name << ": " << res.err;
        EXPECT_EQ(std::string::npos, res.out.find("elsewhere")) << name;
    }
    unlink("/tmp/elsewhere");
}

} // namespace
