// Byte maps: file sizes and the fill pattern of new generation files (byte k is k mod
// 256), remapping only when the file changed, growth in whole pages against growth by
// the exact missing bytes, truncation bounds, copies whose source moves with the area,
// read-only files, which files a commit may only write back, and the rollback copy of an
// in-memory map.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/vfs.h>

#include <cstring>
#include <functional>
#include <random>

#include <SRMap.h>

#include "sr_test_util.h"

namespace {

const unsigned int kPage = SRMap::PageSize;

// True when every byte of `bytes` from `from` on holds the pattern of its offset.
bool holdsPattern(const std::string &bytes, size_t from = 0)
{
    for (size_t k = from; k < bytes.size(); ++k)
        if (static_cast<unsigned char>(bytes[k]) != (k & 0xFF))
            return false;
    return true;
}

int thrownCode(const std::function<void()> &f) { return srtest::thrownCodeOf<SRException>(f); }

TEST(SRPersistentMap, NewFilesArePagesOfTheFillPattern)
{
    srtest::TempDir dir;
    struct Case {
        unsigned int requested;
        size_t pages;
    } cases[] = {{0, 1}, {1, 1}, {kPage, 1}, {kPage + 1, 2}, {10000, (10000 + kPage - 1) / kPage}};
    for (const auto &c : cases) {
        std::string base = dir / ("m" + std::to_string(c.requested));
        SRPersistentMap map(base.c_str(), c.requested);
        for (const char *g : {".0", ".1"}) {
            std::string bytes = srtest::readFile(base + g);
            EXPECT_EQ(bytes.size(), c.pages * kPage) << c.requested << g;
            EXPECT_TRUE(holdsPattern(bytes)) << c.requested << g;
            struct stat st;
            ASSERT_EQ(stat((base + g).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
        }
        EXPECT_FALSE(map.isMapped()); // nothing is mapped before the first begin
    }
}

TEST(SRPersistentMap, AnIncompletePairIsRefused)
{
    srtest::TempDir dir;
    srtest::writeFile(dir / "m.0", std::string(kPage, 'x'));
    EXPECT_EQ(thrownCode([&] { SRPersistentMap m((dir / "m").c_str(), 100); }), SR_FILE_STAT_ERROR);
    EXPECT_FALSE(srtest::readFile(dir / "m.1").size()) << "the missing file was created";
}

TEST(SRPersistentMap, RemapsOnlyWhenTheFileChanged)
{
    srtest::TempDir dir;
    std::string base = dir / "m";
    SRPersistentMap map(base.c_str(), 100);
    ASSERT_EQ(map.beginRead(0), 0);
    char *first = map.locate(0);
    ASSERT_EQ(map.beginRead(0), 0);
    EXPECT_EQ(map.locate(0), first) << "an unchanged file was mapped again";
    EXPECT_EQ(map.totalBytes(), kPage);

    // Another process grew the file, then cut it back: both are seen.
    {
        std::string grown = srtest::readFile(base + ".0") + std::string(kPage, 'g');
        srtest::writeFile(base + ".0", grown);
    }
    ASSERT_EQ(map.beginRead(0), 0);
    EXPECT_EQ(map.totalBytes(), 2 * kPage);
    EXPECT_EQ(map.locate(kPage)[0], 'g');
    ASSERT_EQ(truncate((base + ".0").c_str(), kPage), 0);
    ASSERT_EQ(map.beginRead(0), 0);
    EXPECT_EQ(map.totalBytes(), kPage) << "a mapping past the end of its file faults when read";

    ASSERT_EQ(map.beginRead(1), 0);
    EXPECT_EQ(map.currentGeneration(), 1);
}

TEST(SRMap, SetPastTheEndGrowsByPagesOrByTheMissingBytes)
{
    srtest::TempDir dir;
    SRPersistentMap persistent((dir / "p").c_str(), 100);
    ASSERT_EQ(persistent.beginWrite(0), 0); // a change of generation 0, made in generation 1
    SRTransientMap transient(100);
    const char data[10] = "123456789";
    std::ptrdiff_t moved = 0;

    ASSERT_EQ(persistent.set(kPage - 4, data, 10, moved, 0, 0), 0);
    EXPECT_EQ(persistent.totalBytes(), 2 * kPage);
    EXPECT_EQ(srtest::readFile(dir / "p.1").size(), 2 * kPage);
    EXPECT_EQ(srtest::readFile(dir / "p.0").size(), kPage) << "the generation the change began from";
    EXPECT_TRUE(holdsPattern(srtest::readFile(dir / "p.1"), kPage + 6)) << "grown bytes hold the pattern";
    EXPECT_EQ(std::memcmp(persistent.locate(kPage - 4), data, 10), 0);

    ASSERT_EQ(transient.set(95, data, 10, moved, 0, 0), 0);
    EXPECT_EQ(transient.totalBytes(), 105u);
    EXPECT_EQ(std::memcmp(transient.locate(95), data, 10), 0);
}

TEST(SRMap, CopyFromInsideTheAreaFollowsTheAreaWhenItMoves)
{
    srtest::TempDir dir;
    SRPersistentMap persistent((dir / "p").c_str(), kPage);
    ASSERT_EQ(persistent.beginWrite(0), 0);
    SRTransientMap transient(kPage);
    for (SRMap *map : {static_cast<SRMap *>(&persistent), static_cast<SRMap *>(&transient)}) {
        for (unsigned i = 0; i < 64; ++i)
            map->locate(0)[i] = static_cast<char>('A' + i % 26);
        // The copy grows the area; a file mapping that cannot grow where it lies (the
        // page after it is taken here) moves.
        char *before = map->locate(0);
        unsigned int end = map->totalBytes();
        void *blocker = MAP_FAILED;
        int taken = 0;
        if (map == &persistent) {
            blocker = mmap(before + end, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            taken = blocker == MAP_FAILED ? errno : 0;
        }
        map->copy(end + 1000, 0, 64);
        if (map == &persistent) {
            ASSERT_TRUE(blocker != MAP_FAILED || taken == EEXIST) << "the page after the area is free";
            EXPECT_NE(map->locate(0), before);
            if (blocker != MAP_FAILED)
                munmap(blocker, kPage);
        }
        EXPECT_EQ(std::memcmp(map->locate(end + 1000), map->locate(0), 64), 0);
        map->move(10, 0, 64); // overlapping move
        EXPECT_EQ(map->locate(10)[0], 'A');
        EXPECT_EQ(map->locate(73)[0], static_cast<char>('A' + 63 % 26));
    }
}

TEST(SRMap, TruncateKeepsOnePageOfSlackAndIgnoresZeroAndTooLarge)
{
    srtest::TempDir dir;
    SRPersistentMap map((dir / "p").c_str(), 4 * kPage);
    ASSERT_EQ(map.beginWrite(1), 0); // written in generation 0
    EXPECT_EQ(map.truncateTo(0, 0), 0);
    EXPECT_EQ(map.totalBytes(), 4 * kPage);
    EXPECT_EQ(map.truncateTo(5 * kPage, 0), 0);
    EXPECT_EQ(map.totalBytes(), 4 * kPage);
    EXPECT_EQ(map.truncateTo(2 * kPage, 0), 0);
    EXPECT_EQ(map.totalBytes(), 3 * kPage);
    EXPECT_EQ(srtest::readFile(dir / "p.0").size(), 3 * kPage);
    EXPECT_EQ(map.truncateTo(3 * kPage, 0), 0) << "never extends the file";
    EXPECT_EQ(srtest::readFile(dir / "p.0").size(), 3 * kPage);
    EXPECT_EQ(srtest::readFile(dir / "p.1").size(), 4 * kPage);

    SRTransientMap t(1000);
    EXPECT_EQ(t.truncateTo(300, 0), 0);
    EXPECT_EQ(t.totalBytes(), 300u);
}

TEST(SRPersistentMap, FilesWithoutWritePermissionReadButRefuseWrites)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    srtest::TempDir dir;
    std::string base = dir / "p";
    { SRPersistentMap create(base.c_str(), 100); }
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(10);
        try {
            SRPersistentMap map(base.c_str(), 100);
            if (map.isWritable())
                _exit(11);
            if (map.beginRead(0) != 0 || map.locate(5)[0] != 5)
                _exit(12);
            _exit(map.beginWrite(0) == SR_NO_PERMISSION ? 0 : 13);
        } catch (const SRException &e) {
            _exit(20);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A commit may leave a file it only overwrites to be written back (no sync of its own)
// when a sync of this writer made the file durable and nobody touched it since, and only
// if the pages it writes lie in blocks already allocated and written: a write into a
// hole or a preallocated extent allocates or converts blocks, metadata that a sync of
// another file does not commit, and after a power cut the page reads back as zeros.
TEST(SRPersistentMap, OnlyAFileWhollyWrittenOnDiskIsLeftToBeWrittenBack)
{
    struct Case {
        const char *what;
        std::vector<int> modes; // fallocate modes applied to page 2 of both files, in turn
        bool settled;
    } cases[] = {
        {"every page written", {}, true},
        {"a hole", {FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE}, false},
        {"a preallocated extent", {FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0}, false},
    };
    const unsigned int kHole = 2;
    srtest::TempDir dir; // on a disk: in memory nothing is durable, and a read fills a hole
    struct statfs fs;
    ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
    if (const unsigned long type = static_cast<unsigned long>(fs.f_type);
        (type != EXT4_SUPER_MAGIC && type != XFS_SUPER_MAGIC) || fs.f_bsize > kPage)
        GTEST_SKIP() << dir.path() << " is not on ext4 or XFS with blocks of a page";
    for (const Case &c : cases) {
        const std::string where = std::string(c.what) + " in " + dir.path();
        const std::string base = dir / c.what;
        SRPersistentMap map(base.c_str(), 4 * kPage);
        // The file set came with the page as a hole or preallocated (restored sparse,
        // say): its bytes read as zeros in both generations, so no commit levels it.
        for (const char *g : {".0", ".1"}) {
            int fd = open((base + g).c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            for (int mode : c.modes)
                ASSERT_EQ(fallocate(fd, mode, kHole * kPage, kPage), 0) << where;
            close(fd);
        }
        std::ptrdiff_t moved = 0;
        auto commit = [&](unsigned char from, unsigned int at, bool *settled) {
            ASSERT_EQ(map.beginWrite(from), 0);
            ASSERT_EQ(map.set(at, "changed", 7, moved, 0, 0), 0);
            ASSERT_EQ(map.writeChanges(), 0);
            ASSERT_GE(map.descriptorToSync(settled), 0);
            ASSERT_EQ(map.commitWrite(from), 0);
            map.endWrite(true);
        };
        bool settled = true;
        commit(0, 10, &settled); // into generation 1: its first sync, by this writer
        EXPECT_FALSE(settled) << where << ": a file this writer never synced";
        commit(1, 20, nullptr);
        commit(0, kHole * kPage + 30, &settled); // into generation 1's page 2
        EXPECT_EQ(settled, c.settled) << where;
        EXPECT_EQ(std::memcmp(map.locate(kHole * kPage + 30), "changed", 7), 0) << where;
    }
}

TEST(SRTransientMap, AWriteCanBePutBack)
{
    SRTransientMap map(16);
    std::memcpy(map.locate(0), "original--------", 16);
    ASSERT_EQ(map.beginWrite(0), 0);
    std::ptrdiff_t moved;
    ASSERT_EQ(map.set(0, "changed and grown beyond", 24, moved, 0, 0), 0);
    map.restoreSaved();
    EXPECT_EQ(map.totalBytes(), 16u);
    EXPECT_EQ(std::memcmp(map.locate(0), "original--------", 16), 0);
    ASSERT_EQ(map.beginWrite(0), 0);
    ASSERT_EQ(map.set(0, "kept", 4, moved, 0, 0), 0);
    ASSERT_EQ(map.commitWrite(0), 0);
    map.restoreSaved(); // nothing left to restore after a commit
    EXPECT_EQ(std::memcmp(map.locate(0), "kept", 4), 0);
}

// Random writes over several pages, some past the end, some overlapping moves within the
// area: a cancel gives back exactly the bytes and the size the write began with, and a
// commit keeps exactly what was written (checked against a plain copy of the bytes).
TEST(SRTransientMap, ACancelledWriteOfManyPagesPutsBackEveryByte)
{
    std::mt19937 random(99);
    for (int round = 0; round < 20; ++round) {
        const unsigned int size = 3 * kPage + std::uniform_int_distribution<unsigned int>(0, kPage)(random);
        SRTransientMap map(size);
        std::string original(size, '\0');
        for (unsigned int i = 0; i < size; ++i)
            original[i] = static_cast<char>(random());
        std::memcpy(map.locate(0), original.data(), size);
        ASSERT_EQ(map.beginWrite(0), 0);
        std::string expected = original;
        std::ptrdiff_t moved;
        for (int w = 0; w < 30; ++w) {
            unsigned int at = std::uniform_int_distribution<unsigned int>(0, map.totalBytes() + 100)(random);
            std::string bytes(std::uniform_int_distribution<size_t>(1, 2 * kPage)(random), static_cast<char>('a' + w));
            if (w % 5 == 4 && at + bytes.size() <= map.totalBytes()) {
                unsigned int from = std::uniform_int_distribution<unsigned int>(0, map.totalBytes() - static_cast<unsigned int>(bytes.size()))(random);
                map.move(at, from, static_cast<unsigned int>(bytes.size()));
                expected.replace(at, bytes.size(), expected.substr(from, bytes.size()));
                continue;
            }
            ASSERT_EQ(map.set(at, bytes.data(), static_cast<unsigned int>(bytes.size()), moved, 0, 0), 0);
            if (expected.size() < at + bytes.size())
                expected.resize(at + bytes.size(), '\0');
            expected.replace(at, bytes.size(), bytes);
        }
        ASSERT_EQ(std::string(map.locate(0), map.totalBytes()), expected) << "round " << round;
        if (round % 2 == 0) {
            map.restoreSaved();
            EXPECT_EQ(map.totalBytes(), size) << "round " << round;
            EXPECT_EQ(std::string(map.locate(0), map.totalBytes()), original) << "round " << round;
        } else {
            ASSERT_EQ(map.commitWrite(0), 0);
            map.restoreSaved(); // nothing to put back after a commit
            EXPECT_EQ(std::string(map.locate(0), map.totalBytes()), expected) << "round " << round;
        }
    }
}

} // namespace
