// The file system harvest's readers fed crafted bytes: superblocks written here from the
// ext2 layout (magic, features, counts at their offsets), /proc/partitions lines, file
// system table and mount table lines (the root line of mtab, /proc/mounts, overlong
// lines), the mount flags of a table line, the usage percentages of statfs figures and
// one partition's values from all of them.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_parse.h"

using namespace fsrm;

namespace {

// Stores v low byte first, the order the superblock has on disk: 0xEF53 at 56 puts 0x53 in byte 56
// and 0xEF in byte 57. Nothing checks the range, so at + 1 must lie within b.
void put16(std::vector<unsigned char> &b, size_t at, uint16_t v)
{
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
// The four-byte form of put16: 0x01020304 at 8 gives the bytes 04 03 02 01 at 8 to 11. The last
// byte written is at + 3.
void put32(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// The defaults describe a superblock that checkSuperblock accepts as ext2, so a test changes just
// the fields it is about. Changing a default also changes what ValuesFromTheTables expects, since
// that test sets nothing but compat.
struct SbFields {
    uint16_t magic = 0xEF53;
    uint32_t compat = 0;
    // The filetype bit. With 0 here the default superblock would be refused as kExtNotExt.
    uint32_t incompat = 2;
    uint32_t reserved = 1234;
    uint16_t mounts = 7;
    uint16_t maxMounts = 0xFFFF; // -1: no mount-count check
    uint16_t state = 1;
    uint16_t errors = 1;
};

std::vector<unsigned char> superblock(const SbFields &f)
{
    // The filler is not zero, so a reader that takes a field from an unwritten offset gets 0xA5
    // bytes and not a harmless-looking 0.
    std::vector<unsigned char> b(kSuperblockSize, 0xA5);
    put32(b, 8, f.reserved);
    put16(b, 52, f.mounts);
    put16(b, 54, f.maxMounts);
    put16(b, 56, f.magic);
    put16(b, 58, f.state);
    put16(b, 60, f.errors);
    put32(b, 92, f.compat);
    put32(b, 96, f.incompat);
    return b;
}

Superblock parsed(const SbFields &f)
{
    const std::vector<unsigned char> b = superblock(f);
    Superblock sb;
    // An EXPECT and not an ASSERT, because a fatal assertion needs a function returning void. If
    // the parse fails, the caller goes on with the all-zero Superblock.
    EXPECT_TRUE(parseSuperblock(b.data(), b.size(), &sb));
    return sb;
}

TEST(Superblock, AcceptedByMagicAndFeatures)
{
    struct Case {
        uint16_t magic;
        uint32_t compat, incompat;
        int result;
        const char *type;
        const char *why;
    } cases[] = {
        {0xEF53, 0, 2, kExtOk, "ext2", "filetype only, no journal"},
        {0xEF53, 4, 2, kExtOk, "ext3", "a cleanly unmounted ext3: filetype with has-journal"},
        {0xEF53, 4, 6, kExtOk, "ext3", "a mounted ext3: needs-recovery too"},
        {0xEF51, 0, 2, kExtOk, "ext2", "the old magic is accepted"},
        {0xEF53, 0, 0, kExtNotExt, nullptr, "no filetype: not what mke2fs writes"},
        {0xEF53, 0, 4, kExtNotExt, nullptr, "needs-recovery alone"},
        {0xEF53, 0x3c, 0x2c2, kExtNotExt, nullptr, "ext4's extents, 64bit and flex_bg"},
        {0xEF53, 4, 0x42, kExtNotExt, nullptr, "extents beside filetype"},
        {0x53EF, 0, 2, kExtNoMagic, nullptr, "the magic byte-swapped"},
        {0, 0, 2, kExtNoMagic, nullptr, "no magic"},
    };
    // The rows fix three rules. The magic decides first: 0x53EF gives kExtNoMagic although its
    // features are good. The filetype bit must be there: incompat 0 and 4 are both refused. No bit
    // outside 0x6 may be set: 0x2c2 leaves 0x2c0 and 0x42 leaves 0x40, so both are refused in
    // spite of filetype.
    for (const Case &c : cases) {
        SbFields f;
        f.magic = c.magic;
        f.compat = c.compat;
        f.incompat = c.incompat;
        const Superblock sb = parsed(f);
        EXPECT_EQ(checkSuperblock(sb), c.result) << c.why;
        // Refused rows carry no type, as extType has a meaning for accepted superblocks only.
        if (c.type) {
            EXPECT_STREQ(extType(sb), c.type) << c.why;
        }
    }
}

TEST(Superblock, FieldsAtTheirOffsets)
{
    // Each byte of the reserved count differs, so a swapped byte order shows. 0xBEEF has its top
    // bit set and would come out negative if the mount count were read as signed, while 0xFFEC
    // must be read as signed: 65516 - 65536 = -20.
    SbFields f;
    f.reserved = 0x01020304;
    f.mounts = 0xBEEF;
    f.maxMounts = 0xFFEC; // -20
    const Superblock sb = parsed(f);
    EXPECT_EQ(sb.reservedBlocks, 0x01020304u);
    EXPECT_EQ(sb.mountCount, 0xBEEF);
    EXPECT_EQ(sb.maxMountCount, -20);

    const std::vector<unsigned char> b = superblock(f);
    Superblock untouched;
    // With 1023 bytes every field used is still present, the last one ending at byte 99. The
    // refusal therefore comes from the length rule alone.
    EXPECT_FALSE(parseSuperblock(b.data(), b.size() - 1, &untouched)) << "a short read";
    // 0 is the initial value of magic, while the buffer holds 0xEF53, so a reader that filled the
    // fields before checking the length would fail here.
    EXPECT_EQ(untouched.magic, 0);

    struct Text {
        uint16_t value;
        const char *state, *errors;
    } texts[] = {{0, "not clean", ""}, {1, "clean", "continue"}, {2, "", "remount-ro"}, {3, "", "panic"}, {9, "", ""}};
    // Each number goes through both functions, as the two fields number their meanings separately:
    // 0 is a state but no errors behaviour, 2 the other way round, and 9 is neither.
    for (const Text &t : texts) {
        EXPECT_STREQ(stateText(t.value), t.state) << t.value;
        EXPECT_STREQ(errorsText(t.value), t.errors) << t.value;
    }
}

TEST(Partitions, NumberedPartitionsOnly)
{
    // sda falls out by its last letter. ../sda3 ends in a digit and has four proper fields, so the
    // digit rule would take it; the reader has to refuse the name for its path characters. The
    // loop4 line checks that a last line without a line end counts.
    const std::string text = "major minor  #blocks  name\n"
                             "\n"
                             "   8        0  488386584 sda\n"
                             "   8        1     524288 sda1\n"
                             "   8        2  487860224 sda2\n"
                             " 259        0  500107608 nvme0n1\n"
                             " 259        1     523264 nvme0n1p1\n"
                             "   7        0      16384 loop0\n"
                             "   7        1      16384 loop1 extra\n" // five fields
                             "   x        2      16384 loop2\n"       // not a number
                             "   7        3      16384 ../sda3\n"     // would leave /dev
                             "   7        4      16384 loop4";        // no line end
    // nvme0n1 is a whole disk whose name ends in a digit: the name rule takes it, and its
    // superblock (none) leaves it out later.
    const std::vector<std::string> want = {"sda1", "sda2", "nvme0n1", "nvme0n1p1", "loop0", "loop4"};
    // The comparison includes the order, which is that of the lines in the text.
    EXPECT_EQ(partitionNames(text), want);
    EXPECT_TRUE(partitionNames("").empty());
}

TEST(Tables, LinesAndFields)
{
    struct Case {
        std::string line;
        bool ok;
        const char *dev, *dir, *type, *options;
        uint32_t dump, pass;
        const char *why;
    } cases[] = {
        {"/dev/loop1 /mnt/e2 ext2 nosuid,nodev 0 2", true, "/dev/loop1", "/mnt/e2", "ext2", "nosuid,nodev", 0, 2,
         "a table line"},
        {"\t/dev/sda1\t/\text3  defaults,errors=remount-ro 1   1  ", true, "/dev/sda1", "/", "ext3",
         "defaults,errors=remount-ro", 1, 1, "tabs and runs of blanks"},
        {"#/dev/loop1 /mnt/e2 ext2 defaults 0 2", false, "", "", "", "", 0, 0, "a comment"},
        {"/dev/loop1 /mnt/e4 ext4 defaults 0 2", false, "", "", "", "", 0, 0, "not ext2 or ext3"},
        {"/dev/loop1 /mnt/e2 EXT2 defaults 0 2", false, "", "", "", "", 0, 0, "the type exactly"},
        {"/dev/loop1 /mnt/e2 ext2 defaults 0", false, "", "", "", "", 0, 0, "five fields"},
        {"/dev/loop1 /mnt/e2 ext2 defaults 0 2 x", false, "", "", "", "", 0, 0, "seven fields"},
        {"/dev/loop1 /mnt/e2 ext2 defaults 0 x", false, "", "", "", "", 0, 0, "a pass that is no number"},
        {"/dev/loop1 /mnt/e2 ext2 defaults 0 4294967296", false, "", "", "", "", 0, 0, "a pass beyond 32 bits"},
        {"/dev/" + std::string(300, 'd') + " /m ext2 rw 0 0", true, nullptr, "/m", "ext2", "rw", 0, 0,
         "a device name longer than any fixed buffer"},
    };
    // In the 32-bit row the pass is 2^32, one more than a uint32_t holds; a reader that let it
    // wrap would see 0 and accept the line.
    for (const Case &c : cases) {
        TableLine t;
        // Fatal, so that the field checks below do not run on a TableLine that was never filled.
        ASSERT_EQ(parseTableLine(c.line, &t), c.ok) << c.why;
        if (!c.ok)
            continue;
        // A null dev marks the row with the 300-letter device name. That row checks that the line
        // is accepted and that the fields after the long name are still split correctly.
        if (c.dev) {
            EXPECT_EQ(t.dev, c.dev) << c.why;
        }
        EXPECT_EQ(t.dir, c.dir) << c.why;
        EXPECT_EQ(t.type, c.type) << c.why;
        EXPECT_EQ(t.options, c.options) << c.why;
        EXPECT_EQ(t.dump, c.dump) << c.why;
        EXPECT_EQ(t.pass, c.pass) << c.why;
    }
}

TEST(Tables, OverlongLinesAreSkippedWhole)
{
    // A 5000-byte line naming the device, then the real one: the long line's tail must not
    // be read as a line of its own either.
    const std::string longLine = "/dev/loop1 /mnt/long ext2 " + std::string(5000 - 30, 'o') + " 0 2";
    // Guards the 30 in the line above: 26 characters stand before the filler and 4 after it, so 26
    // + 4970 + 4 = 5000. If the line fell to kMaxLine or below it would be accepted, and the test
    // would no longer be about overlong lines.
    ASSERT_EQ(longLine.size(), 5000u);
    const std::string tail = "\n/dev/loop1 /mnt/e2 ext2 nosuid 0 2\n";
    TableLine t;
    // The null directory lets any line of the device match, so only the length rule keeps
    // /mnt/long from being found first. The joined text is a temporary, but TableLine holds
    // strings of its own, so t stays valid after the call.
    ASSERT_TRUE(findTableLine(longLine + tail, "/dev/loop1", nullptr, &t));
    EXPECT_EQ(t.dir, "/mnt/e2");
    EXPECT_FALSE(findTableLine(longLine, "/dev/loop1", nullptr, &t));
    // The limit is inclusive: 4096 bytes are kept, 4097 are dropped, and the short line after the
    // dropped one is read again, which makes two. The views point into a temporary string, so
    // nothing but the count may be taken from them.
    EXPECT_EQ(linesOf(std::string(4096, 'a') + "\n" + std::string(4097, 'b') + "\nc").size(), 2u);
}

TEST(Tables, OptionsAndMountFlags)
{
    EXPECT_TRUE(hasOption("rw,nosuid,nodev", "nodev"));
    EXPECT_FALSE(hasOption("rw,nosuid", "suid")) << "an item, not a substring";
    EXPECT_FALSE(hasOption("errors=remount-ro", "ro"));
    EXPECT_TRUE(hasOption("ro", "ro"));

    struct Case {
        const char *options; // null: no table line
        unsigned long flags;
    } cases[] = {
        {nullptr, MS_NOSUID | MS_NODEV},
        {"defaults", 0},
        {"nosuid,nodev", MS_NOSUID | MS_NODEV},
        {"ro,noexec,sync", MS_RDONLY | MS_NOEXEC | MS_SYNCHRONOUS},
        {"nosuid,suid,ro,rw", 0},
        {"nodev,defaults", 0},
        {"defaults,nodev,user_xattr", MS_NODEV},
        {"", 0},
    };
    // The pairs of rows with the same words in another order show that the list is worked through
    // from left to right: "nodev,defaults" ends with no flag, while "defaults,nodev,user_xattr"
    // keeps MS_NODEV and passes over the unknown word.
    for (const Case &c : cases) {
        const std::string o = c.options ? c.options : "";
        // No table line and an empty option list must stay apart: the null pointer gives nosuid
        // and nodev, the empty string gives 0.
        EXPECT_EQ(mountFlags(c.options ? &o : nullptr), c.flags) << (c.options ? c.options : "(none)");
    }
}

TEST(Usage, PercentagesRoundUp)
{
    struct Case {
        FsStat st;
        int32_t tot, inode;
        uint64_t kb;
        const char *why;
    } cases[] = {
        {{true, 3, 2, 2, 10, 5, 1024}, 34, 50, 3, "1 block of 3 used"},
        {{true, 100, 50, 45, 0, 0, 4096}, 53, 0, 400, "reserved blocks count as neither used nor free; 0 inodes"},
        {{true, 0, 0, 0, 0, 0, 4096}, 0, 0, 0, "0 blocks"},
        {{true, 10, 10, 10, 8, 8, 1024}, 0, 0, 10, "empty"},
        {{true, 10, 0, 0, 8, 0, 1024}, 100, 100, 10, "full"},
        {{false, 3, 2, 2, 10, 5, 1024}, 0, 0, 0, "statfs failed"},
        {{true, 1ull << 40, (1ull << 40) - 1, (1ull << 40) - 1, 1, 1, 4096}, 1, 0, 1ull << 42,
         "1 block of 2^40: rounds up to 1, size beyond 32 bits"},
    };
    // In the second row 50 blocks are used and 45 available, so the figure is 50 / 95 = 52.6,
    // rounded up to 53; dividing by all 100 blocks would give 50. In the last row 2^40 blocks of 4
    // KiB make 2^42 KiB.
    for (const Case &c : cases) {
        const Usage u = usageOf(c.st);
        EXPECT_EQ(u.pctTotUsed, c.tot) << c.why;
        EXPECT_EQ(u.pctINodeUsed, c.inode) << c.why;
        EXPECT_EQ(u.sizeKb, c.kb) << c.why;
    }
    EXPECT_EQ(percentUp(1, 3), 34);
    EXPECT_EQ(percentUp(2, 3), 67);
    EXPECT_EQ(percentUp(1, 4), 25) << "a whole number stays";
}

// Stands in for statfs: it keeps the directories it was asked about and gives the same figures for
// each. 1 used block of 3 makes 34 percent, and 3 blocks of 4096 bytes make 12 KiB.
struct Stat {
    std::vector<std::string> asked;
    FsStat st{true, 3, 2, 2, 10, 5, 4096};
};
// partitionValues takes a plain function pointer, so the Stat to record in comes through ctx.
FsStat statOf(const std::string &dir, void *ctx)
{
    auto *s = static_cast<Stat *>(ctx);
    s->asked.push_back(dir);
    return s->st;
}

TEST(Partition, ValuesFromTheTables)
{
    SbFields f;
    // Has-journal, so the superblock alone says ext3. /dev/loop0 is still expected as ext2, which
    // shows that the type in its lines goes before the superblock's; /dev/loop5 has no line and
    // falls back to ext3.
    f.compat = 4;
    const Superblock sb = parsed(f);
    const std::string fstab = "# /etc/fstab\n"
                              "/dev/loop0 /mnt/e2 ext2 nosuid,nodev 0 2\n"
                              "/dev/loop1 /mnt/e3 ext3 defaults 1 0\n"
                              "/dev/loop0 /mnt/again ext2 defaults 0 0\n";
    // The /dev/loop1 line names a directory that must not turn up anywhere, as only the root line
    // of mtab counts. For /dev/loop9 that root line must win over the /proc/root line of the mount
    // table.
    const std::string mtab = "/dev/loop9 / ext3 rw 0 0\n/dev/loop1 /elsewhere ext3 rw 0 0\n";
    const std::string mounts = "proc /proc proc rw 0 0\n"
                               "/dev/loop0 /mnt/e2 ext2 rw,nosuid,nodev,relatime 0 0\n"
                               "/dev/loop1 /mnt/e3 ext3 rw,relatime 0 0\n"
                               "/dev/loop2 /mnt/x ext3 ro,relatime 0 0\n"
                               "/dev/loop9 /proc/root ext3 rw 0 0\n";
    struct Case {
        const char *dev;
        const char *name, *mountDir, *vfs, *perm, *noDev, *noSuid;
        uint32_t dump, pass;
        bool mounted;
        const char *why;
    } cases[] = {
        {"/dev/loop0", "/mnt/e2", "/mnt/e2", "ext2", "rw", "nodev", "nosuid", 0, 2, true,
         "the first table line; the mount's options"},
        {"/dev/loop1", "/mnt/e3", "/mnt/e3", "ext3", "rw", "dev", "suid", 1, 0, true,
         "defaults: dev and suid; mtab's non-root line is not used"},
        {"/dev/loop2", "/mnt/x", "/mnt/x", "ext3", "ro", "", "", 0, 0, true, "no table line: the mount line's"},
        {"/dev/loop9", "/", "/", "ext3", "rw", "", "", 0, 0, true, "the root file system through mtab"},
        {"/dev/loop5", "", "", "ext3", "", "", "", 0, 0, false, "neither in the table nor mounted"},
    };
    for (const Case &c : cases) {
        // A new Stat for each row, so that asked holds the calls of this row alone.
        Stat s;
        const PartitionValues v = partitionValues(c.dev, sb, fstab, mtab, mounts, statOf, &s);
        EXPECT_EQ(v.dev, c.dev) << c.why;
        EXPECT_EQ(v.name, c.name) << c.why;
        EXPECT_EQ(v.mountPoint, c.name) << c.why;
        EXPECT_EQ(v.mountDir, c.mountDir) << c.why;
        EXPECT_EQ(v.vfs, c.vfs) << c.why;
        EXPECT_EQ(v.permissions, c.perm) << c.why;
        EXPECT_EQ(v.noDev, c.noDev) << c.why;
        EXPECT_EQ(v.noSuid, c.noSuid) << c.why;
        EXPECT_EQ(v.dumpInterval, c.dump) << c.why;
        EXPECT_EQ(v.fsckPass, c.pass) << c.why;
        EXPECT_EQ(v.mounted, c.mounted) << c.why;
        EXPECT_EQ(v.reservedBlock, 1234u) << c.why;
        EXPECT_EQ(v.mountCount, 7u) << c.why;
        EXPECT_EQ(v.maxMntCount, -1) << c.why;
        EXPECT_EQ(v.fsState, "clean") << c.why;
        EXPECT_EQ(v.errorsBehavior, "continue") << c.why;
        if (c.mounted) {
            // Exactly one call, and for the directory the partition is mounted on now.
            EXPECT_EQ(s.asked, std::vector<std::string>{c.mountDir}) << c.why;
            EXPECT_EQ(v.usage.pctTotUsed, 34) << c.why;
            EXPECT_EQ(v.usage.sizeKb, 12u) << c.why;
            EXPECT_EQ(v.usage.blockSize, 4096u) << c.why;
        } else {
            // An unmounted partition must not ask at all: statfs on a directory answers for
            // whatever file system holds that directory.
            EXPECT_TRUE(s.asked.empty()) << c.why;
        }
        EXPECT_EQ(mountDirOf(c.dev, mtab, mounts), c.mountDir) << c.why;
    }
}

} // namespace
