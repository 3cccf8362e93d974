// libsysstat's parsers and its /proc/net/dev state fed crafted texts: the processor and
// paging counters of /proc/stat and /proc/vmstat, /proc/loadavg, utmp files made of
// struct utmp records fed in pieces of every size, the /proc/net/dev header and lines
// (counters beyond 32 bits, names that differ by a trailing digit, malformed lines), the
// one-second reuse of the text on a settable clock, and the release files' versions.
#include <string.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostDistro.h"
#include "mt_parse.h"

using namespace mtparse;

namespace {

// No crafted text here carries this number, so a field that still holds it after a parse was not
// written by the parser.
constexpr zt_uint64_t kKept = 0xdeadbeefcafe;

// Marks all eight counters with kKept, so each test can tell a counter that was parsed as 0 from
// one that was left alone.
mt_procstat prefilled()
{
    mt_procstat p;
    p.cpu = {kKept, kKept, kKept, kKept};
    p.pagein = p.pageout = p.swapin = p.swapout = kKept;
    return p;
}

unsigned stat(const std::string &text, mt_procstat *out)
{
    // The parser gets a pointer and a length, and must find the end of the text by the length. The
    // case without a line end relies on that.
    return parseStat(text.data(), text.size(), out);
}

TEST(Stat, ProcessorCountersAsVmstatFormsThem)
{
    // The expected columns run idle, user, kernel, wait, while the cpu line runs user, nice,
    // system, idle, iowait, irq, softirq. For the first case user is 100+20=120, kernel is
    // 30+6+7=43, idle is 400 and wait is 5; the trailing 8 9 10 go nowhere. With four numbers
    // only, wait becomes 0 rather than staying as it was.
    struct Case {
        std::string text, why;
        unsigned found;
        zt_uint64_t idle, user, kernel, wait;
    } cases[] = {
        {"cpu  100 20 30 400 5 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8 9 10\n", "user+nice, system+irq+softirq, iowait; steal out",
         kFoundCpu, 400, 120, 43, 5},
        {"cpu0 9 9 9 9 9 9 9\ncpu 1 2 3 4 5 6 7\ncpu1 9 9 9 9 9 9 9\n", "per-processor lines never change the totals",
         kFoundCpu, 4, 3, 16, 5},
        {"cpu\t11\t0\t22\t33\n", "four numbers of an old kernel, tab separated", kFoundCpu, 33, 11, 22, 0},
        {"cpu  3000000000 0 5000000000 18446744073709551615 0 0 0\n", "above 2^31 and 2^32, and 2^64-1 kept unsigned",
         kFoundCpu, 18446744073709551615ull, 3000000000ull, 5000000000ull, 0},
        {"cpu  1 2 3\n", "fewer than four numbers: not a cpu line", 0, kKept, kKept, kKept, kKept},
        {"cpux 1 2 3 4 5\ncpuu 1 1 1 1\n", "only the exact word cpu", 0, kKept, kKept, kKept, kKept},
        {"", "empty", 0, kKept, kKept, kKept, kKept},
        {"cpu  1 2 3 4 5 6 7", "no line end", kFoundCpu, 4, 3, 16, 5},
    };
    for (const Case &c : cases) {
        // Filled afresh for each case, since figures left by the case before could pass for a
        // result of this one.
        mt_procstat p = prefilled();
        EXPECT_EQ(stat(c.text, &p), c.found) << c.why;
        EXPECT_EQ(p.cpu.idle, c.idle) << c.why;
        EXPECT_EQ(p.cpu.user, c.user) << c.why;
        EXPECT_EQ(p.cpu.kernel, c.kernel) << c.why;
        EXPECT_EQ(p.cpu.wait, c.wait) << c.why;
        // No text above has a page or swap line, so the paging counters must come through
        // untouched even when the cpu line is found.
        EXPECT_EQ(p.pagein, kKept) << c.why;
        EXPECT_EQ(p.swapout, kKept) << c.why;
    }
}

TEST(Stat, PagingLinesAndTheirAbsence)
{
    mt_procstat p = prefilled();
    // The result is a set of bits, one for each kind of line found, so a caller can tell which
    // counters are valid. The 5000000000 is above 2^32 and would be cut by a 32-bit parse.
    EXPECT_EQ(stat("cpu 1 1 1 1\npage 5000000000 6\nswap 7 8\n", &p), kFoundCpu | kFoundPage | kFoundSwap);
    EXPECT_EQ(p.pagein, 5000000000ull);
    EXPECT_EQ(p.pageout, 6u);
    EXPECT_EQ(p.swapin, 7u);
    EXPECT_EQ(p.swapout, 8u);
    // A current kernel's file: the paging counters keep what the buffer held.
    p = prefilled();
    EXPECT_EQ(stat("cpu 1 1 1 1\nintr 5 6 7\nctxt 9\nbtime 1700000000\n", &p), kFoundCpu);
    EXPECT_EQ(p.pagein, kKept);
    EXPECT_EQ(p.pageout, kKept);
    EXPECT_EQ(p.swapin, kKept);
    EXPECT_EQ(p.swapout, kKept);
}

TEST(Stat, BootTime)
{
    const std::string with = "cpu 1 1 1 1\nbtime 1798884412\nprocesses 5\n";
    EXPECT_EQ(statBootTime(with.data(), with.size()), 1798884412);
    // The word btimes begins with btime, so this must not count as a boot time: the whole word has
    // to match.
    const std::string without = "cpu 1 1 1 1\nbtimes 5\n";
    EXPECT_EQ(statBootTime(without.data(), without.size()), -1);
    const std::string cut = "btime 17";
    // Five characters hand over just the word btime. The 17 behind it is still in memory, and a
    // parser that ran past the length would return 17 instead of -1.
    EXPECT_EQ(statBootTime(cut.data(), 5), -1) << "the length bounds the read";
}

TEST(Vmstat, KibibytesBecomePages)
{
    // pgpgin and pgpgout count KiB and are divided by the page size in KiB, rounding down: 8003
    // with 4096-byte pages gives 8003/4=2000, and 64 with 16384-byte pages gives 64/16=4. pswpin
    // and pswpout are already pages and pass unchanged. Each pair counts only when both of its
    // lines are there; with one missing, neither field is written and its bit stays clear.
    struct Case {
        std::string text;
        long pageSize;
        unsigned found;
        zt_uint64_t pagein, pageout, swapin, swapout;
    } cases[] = {
        {"nr_free_pages 5\npgpgin 4000\npgpgout 8003\npswpin 3\npswpout 9\n", 4096, kFoundPage | kFoundSwap, 1000,
         2000, 3, 9},
        {"pgpgin 64\npgpgout 16\npswpin 0\npswpout 0\n", 16384, kFoundPage | kFoundSwap, 4, 1, 0, 0},
        {"pgpgin 4398046511104\npgpgout 0\n", 4096, kFoundPage, 1099511627776ull, 0, kKept, kKept},
        {"pgpgin 4\npswpin 1\n", 4096, 0, kKept, kKept, kKept, kKept},
        {"pgpginx 4\npgpgout 4\n", 4096, 0, kKept, kKept, kKept, kKept},
    };
    for (const Case &c : cases) {
        mt_procstat p = prefilled();
        EXPECT_EQ(parseVmstat(c.text.data(), c.text.size(), c.pageSize, &p), c.found) << c.text;
        EXPECT_EQ(p.pagein, c.pagein) << c.text;
        EXPECT_EQ(p.pageout, c.pageout) << c.text;
        EXPECT_EQ(p.swapin, c.swapin) << c.text;
        EXPECT_EQ(p.swapout, c.swapout) << c.text;
        EXPECT_EQ(p.cpu.idle, kKept) << c.text;
    }
}

TEST(Loadavg, ThreeAveragesOrNothing)
{
    // A failed parse returns -1 but may already have stored the averages before the bad spot: "1.5
    // 2.5" leaves 1.5 and 2.5 in place and the third at its -7 mark. Callers must go by the
    // result, not by the values.
    struct Case {
        std::string text;
        int result;
        double a, b, c;
    } cases[] = {
        {"0.54 1.20 13.00 2/300 12345\n", 3, 0.54, 1.20, 13.00},
        {"0.00 0.00 0.00 1/1 1", 3, 0, 0, 0},
        {"1.5 2.5", -1, 1.5, 2.5, -7},
        {"", -1, -7, -7, -7},
        {"x 1 2", -1, -7, -7, -7},
    };
    for (const Case &c : cases) {
        double avg[3] = {-7, -7, -7};
        EXPECT_EQ(parseLoadavg(c.text.data(), c.text.size(), avg), c.result) << c.text;
        EXPECT_EQ(avg[0], c.a) << c.text;
        EXPECT_EQ(avg[1], c.b) << c.text;
        EXPECT_EQ(avg[2], c.c) << c.text;
    }
    // The length bounds the read: "13.00" cut to "13".
    const std::string t = "1 2 13.00";
    double avg[3] = {};
    EXPECT_EQ(parseLoadavg(t.data(), 6, avg), 3);
    EXPECT_EQ(avg[2], 13);
}

std::string utmpRecord(short type, const char *user, int32_t seconds)
{
    // The record is cleared first so that unset fields and the rest of the name are zero. The
    // returned string is built with an explicit size because the bytes contain zeros.
    struct utmp u;
    memset(&u, 0, sizeof u);
    u.ut_type = type;
    if (user)
        strncpy(u.ut_user, user, sizeof u.ut_user);
    u.ut_tv.tv_sec = seconds;
    return std::string(reinterpret_cast<const char *>(&u), sizeof u);
}

TEST(Utmp, UsersAndBootInPiecesOfEverySize)
{
    // Only ann and bob's last record count as users: a USER_PROCESS with an empty name does not,
    // nor do login and dead processes. The 100 trailing bytes are less than a record and must be
    // ignored.
    const std::string file = utmpRecord(BOOT_TIME, "reboot", 1000) + utmpRecord(USER_PROCESS, "ann", 2000) +
                             utmpRecord(LOGIN_PROCESS, "LOGIN", 2001) + utmpRecord(USER_PROCESS, "", 2002) +
                             utmpRecord(DEAD_PROCESS, "bob", 2003) + utmpRecord(BOOT_TIME, "reboot", 1500) +
                             utmpRecord(USER_PROCESS, "bob", 2004) + std::string(100, 'x'); // a cut last record
    // With glibc's 384-byte record, these sizes split a record at every byte, end one short of it,
    // on it and one past it, so the scan has to carry a partial record from feed to feed. The file
    // is 7*384+100=2788 bytes, so 6144 delivers it in one piece.
    for (size_t piece : {size_t(1), size_t(7), size_t(383), size_t(384), size_t(385), size_t(6144), file.size()}) {
        UtmpScan scan;
        for (size_t at = 0; at < file.size(); at += piece)
            scan.feed(file.data() + at, std::min(piece, file.size() - at));
        EXPECT_EQ(scan.users, 2u) << "pieces of " << piece;
        EXPECT_EQ(scan.boot, 1500) << "the later boot record wins, pieces of " << piece;
    }
    UtmpScan none;
    const std::string users = utmpRecord(USER_PROCESS, "ann", 5);
    // The user record's time of 5 must not be taken for a boot time; boot keeps its starting 0.
    none.feed(users.data(), users.size());
    EXPECT_EQ(none.boot, 0) << "no boot record";
}

// ---- /proc/net/dev ----

const std::string kHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n";

std::string devLine(const std::string &name, const std::vector<std::string> &columns)
{
    std::string s = "  " + name + ":";
    for (const std::string &c : columns)
        s += " " + c;
    return s + "\n";
}

TEST(NetDev, HeaderColumnsByTheirLabels)
{
    NetColumns c;
    // The text handed to netHeaderLength runs on into the five characters of a device line, so the
    // length it returns must stop after the second header line.
    ASSERT_TRUE(parseNetHeader(kHeader.data(), netHeaderLength((kHeader + "lo: 1").data(), kHeader.size() + 5), &c));
    // Each entry says which counter the column at that position feeds, and 0 means the column is
    // skipped. Receive bytes, packets, errs and drop are 1 to 4; transmit bytes, packets, errs,
    // drop and fifo are 5 to 9.
    const unsigned char want[16] = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 0, 0, 0};
    EXPECT_EQ(memcmp(c.code, want, 16), 0);
    EXPECT_EQ(c.maxTokens, 13) << "one past transmit fifo";
    // Another order: the labels decide, and a label is matched whole.
    const std::string other = "x|y|z\n f|packets bytes byte|fifo bytes\n";
    ASSERT_TRUE(parseNetHeader(other.data(), other.size(), &c));
    // The same label gets another code on each side of the bar: bytes is 1 under receive and 5
    // under transmit. The word byte matches nothing and gets 0. All 16 entries are compared and c
    // is reused, so the parse must also clear the codes left from the first header.
    const unsigned char want2[16] = {2, 1, 0, 9, 5};
    EXPECT_EQ(memcmp(c.code, want2, 16), 0);
    EXPECT_EQ(c.maxTokens, 5);
    const std::string oneLine = "face |bytes\n";
    EXPECT_FALSE(parseNetHeader(oneLine.data(), oneLine.size(), &c));
    // c held 5 from the parse before, so a refused header has to reset it.
    EXPECT_EQ(c.maxTokens, 0);
}

// A /proc/net/dev of a test: the text it reads and the clock it sees.
struct FakeFile {
    std::string text;
    bool fail = false;
    int reads = 0;
    // In nanoseconds. It moves only when a test adds to it.
    int64_t now = 5000000000LL;
    static int read(void *ctx, char **text, size_t *length)
    {
        auto *f = static_cast<FakeFile *>(ctx);
        // Counted before the failure check, so a failed attempt shows in reads as well.
        ++f->reads;
        if (f->fail)
            return -1;
        *text = static_cast<char *>(malloc(f->text.size() + 1));
        // The buffer comes from malloc and is not kept here, so freeing it falls to the receiver.
        // The one extra byte is never set, which leaves the length as the only end of the text.
        memcpy(*text, f->text.data(), f->text.size());
        *length = f->text.size();
        return 0;
    }
    static int64_t clock(void *ctx) { return static_cast<FakeFile *>(ctx)->now; }
};

std::vector<std::string> counters(const char *bytes, const char *packets)
{
    // The counters that are read have values of their own and the skipped columns are 0, so a
    // column stored in the wrong field shows up in the comparison.
    return {bytes, packets, "3", "4", "0", "0", "0", "0", "9", "10", "11", "12", "13", "0", "0", "0"};
}

TEST(NetDev, RecordsHandlesAndRefresh)
{
    FakeFile f;
    f.text = kHeader + devLine("lo", counters("100", "1")) + devLine("eth10", counters("1099511627776", "2")) +
             devLine("eth1", counters("9223372036854775808", "3"));
    // The state works through the pointer to f, so later changes to f.text and f.now are what it
    // sees. f is declared first and therefore outlives it.
    NetDevState state(FakeFile::read, FakeFile::clock, &f);
    int count = -1;
    ASSERT_EQ(state.count(&count), 0);
    EXPECT_EQ(count, 3);
    mt_nddstat r[3];
    ASSERT_EQ(state.list(r, 3, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(r[1].name, "eth10");
    EXPECT_EQ(r[1].ibytes, 1099511627776LL) << "2^40 kept whole";
    EXPECT_EQ(static_cast<zt_uint64_t>(r[2].ibytes), 9223372036854775808ull) << "2^63 kept as its 64 bits";
    EXPECT_EQ(r[1].ipackets, 2);
    EXPECT_EQ(r[1].ierrors, 3);
    EXPECT_EQ(r[1].ipackets_drop, 4);
    EXPECT_EQ(r[1].obytes, 9);
    EXPECT_EQ(r[1].opackets, 10);
    EXPECT_EQ(r[1].oerrors, 11);
    EXPECT_EQ(r[1].opackets_drop, 12);
    EXPECT_EQ(r[1].xmit_fifo, 13);
    // 0 is refused as a handle by refresh, so no device may be given it.
    EXPECT_NE(r[0].handle, 0u);
    EXPECT_NE(r[1].handle, r[2].handle);

    // eth1's handle reads eth1's line, though eth10's comes first and begins the same.
    mt_nddstat one;
    // Cleared so that an empty name afterwards shows that refresh wrote nothing. The return value
    // is 0 in both cases.
    memset(&one, 0, sizeof one);
    ASSERT_EQ(state.refresh(&one, r[2].handle), 0);
    EXPECT_STREQ(one.name, "eth1");
    EXPECT_EQ(one.ipackets, 3);

    // The same names keep their handles when listed again; no room still counts all.
    f.now += 2000000000LL;
    mt_nddstat again[3];
    ASSERT_EQ(state.list(again, 3, &count), 0);
    EXPECT_EQ(again[2].handle, r[2].handle);
    ASSERT_EQ(state.list(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 3);

    // A device gone: its handle leaves a record as it was.
    f.now += 2000000000LL;
    f.text = kHeader + devLine("lo", counters("100", "1"));
    memset(&one, 0, sizeof one);
    ASSERT_EQ(state.refresh(&one, r[2].handle), 0);
    EXPECT_STREQ(one.name, "");
    EXPECT_EQ(state.refresh(&one, 0), -1) << "no handle";
}

TEST(NetDev, TheTextIsReadAtMostOnceASecond)
{
    FakeFile f;
    f.text = kHeader + devLine("eth0", counters("1", "1"));
    NetDevState state(FakeFile::read, FakeFile::clock, &f);
    mt_nddstat r;
    int count;
    ASSERT_EQ(state.list(&r, 1, &count), 0);
    f.text = kHeader + devLine("eth0", counters("2", "2"));
    // One nanosecond short of a second since the first read, so the old text still serves. The
    // single nanosecond added below makes exactly one second, which is already enough for a new
    // read.
    f.now += 999999999LL;
    ASSERT_EQ(state.list(&r, 1, &count), 0);
    EXPECT_EQ(f.reads, 1);
    EXPECT_EQ(r.ibytes, 1) << "the same figures within the second";
    f.now += 1;
    ASSERT_EQ(state.list(&r, 1, &count), 0);
    EXPECT_EQ(f.reads, 2);
    EXPECT_EQ(r.ibytes, 2);
    // A failed read leaves the old text in use, and is tried again at the next call.
    f.fail = true;
    f.now += 5000000000LL;
    EXPECT_EQ(state.list(&r, 1, &count), -1);
    f.fail = false;
    ASSERT_EQ(state.refresh(&r, r.handle), 0);
    // Two reads by the lists, the failed one, and one by refresh. The clock did not move between
    // the last two, so a failure must not start a new second of reuse.
    EXPECT_EQ(f.reads, 4);
}

TEST(NetDev, MalformedLinesAndReset)
{
    FakeFile f;
    f.text = kHeader + devLine("eth0", counters("1", "1")) + "  eth1 no colon here\n" + devLine("eth2", counters("3", "3"));
    NetDevState state(FakeFile::read, FakeFile::clock, &f);
    mt_nddstat r[3];
    int count = -1;
    // A line without a colon ends the listing with -1, yet count is still set, to the one record
    // filled before it.
    EXPECT_EQ(state.list(r, 3, &count), -1);
    EXPECT_EQ(count, 1) << "the lines seen before the malformed one";
    int lines = 0;
    ASSERT_EQ(state.count(&lines), 0);
    // count takes the lines after the header without parsing them, so the malformed line is
    // included, unlike in list.
    EXPECT_EQ(lines, 3);

    // After a reset the header is read again (here another order) and old handles name
    // nothing.
    f.text = kHeader + devLine("eth0", counters("5", "6"));
    f.now += 2000000000LL;
    ASSERT_EQ(state.list(r, 1, &count), 0);
    const zt_uint64_t before = r[0].handle;
    state.reset();
    // The clock is not moved after the reset, so the 7 and 8 expected below can only appear if the
    // reset dropped the kept text along with the header and the handles.
    f.text = "x|y|z\n f|packets bytes|\n" + devLine("eth0", {"7", "8"});
    mt_nddstat old;
    memset(&old, 0, sizeof old);
    ASSERT_EQ(state.refresh(&old, before), 0);
    EXPECT_STREQ(old.name, "") << "a handle of the old list";
    ASSERT_EQ(state.list(r, 1, &count), 0);
    EXPECT_NE(r[0].handle, before);
    EXPECT_EQ(r[0].ipackets, 7);
    EXPECT_EQ(r[0].ibytes, 8);
}

// ---- release files ----

TEST(Distro, Versions)
{
    // The id picks the rule. With 1, only the first line is searched, for a number at its start or
    // after a blank. With 2, the first line beginning with VERSION decides, even if it holds no
    // usable number or is VERSION_ID; later lines are not tried. With 5, the text up to a slash or
    // line end is taken as it is, so an empty file gives an empty version, not Unknown. 3 and 4
    // give Unknown here.
    struct Case {
        int id;
        std::string text, version;
    } cases[] = {
        {1, "Red Hat Linux release 7.2 (Enigma)\n", "7.2"},
        {1, "7.3 at the start\n", "7.3"},
        {1, "release7.2 (none after a blank)\nsecond line 8.0\n", "Unknown"},
        {1, "", "Unknown"},
        {2, "SuSE Linux 8.0 (i386)\nVERSION = 8.0\n", "8.0"},
        {2, "  VERSION=9.1\n", "9.1"},
        {2, "SuSE Linux\nCODENAME = x\n", "Unknown"},
        {2, "VERSION = beta\nVERSION = 8.0\n", "Unknown"},
        {2, "VERSION_ID=\"15\"\nVERSION = 8.0\n", "Unknown"},
        {5, "3.0\n", "3.0"},
        {5, "bookworm/sid\n", "bookworm"},
        {5, "12.11\n", "12.11"},
        {5, "", ""},
        {3, "turbo 6\n", "Unknown"},
        {4, "", "Unknown"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hostrm::distroVersion(c.id, c.text.data(), c.text.size(), 63), c.version) << c.id << " " << c.text;
    // The last argument limits the length of the version: of 100 digits the first 63 are returned.
    const std::string long1 = "Red Hat release " + std::string(100, '9') + "\n";
    EXPECT_EQ(hostrm::distroVersion(1, long1.data(), long1.size(), 63), std::string(63, '9')) << "cut to 63";
}

} // namespace
