// A full disk under commits: a persistent tree on a small tmpfs mounted inside the harness, filled to
// a different level each round, takes adds of large rows until one cannot be written.
// That add returns 666 (no space) and the table stays at its last commit, for this
// process and for another; once space is freed the table takes changes again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

using Rows = std::map<zt_uint32_t, zt_int64_t>;

// A tmpfs of `bytes` at a new directory, gone with the object.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &at, unsigned long bytes) : at_(at)
    {
        mkdir(at.c_str(), 0755);
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = mount("zt-full", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    unsigned long long available() const
    {
        struct statvfs s;
        return statvfs(at_.c_str(), &s) == 0 ? static_cast<unsigned long long>(s.f_bavail) * s.f_frsize : 0;
    }

private:
    std::string at_;
    bool mounted_;
};

// Fills all but `left` bytes of the disk with one file.
void fill(const std::string &file, unsigned long long available, unsigned long long left)
{
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    for (unsigned long long n = 0; n + left + block.size() <= available; n += block.size())
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            break;
    close(fd);
}

// An add's code: the table's guards throw theirs (a change that cannot be begun) as
// SRException.
int add(SRTable &t, zt_uint32_t k, zt_int64_t v, const std::string &s)
{
    try {
        return srtest::addKvs(t, k, v, s.c_str());
    } catch (const SRException &e) {
        return e.code();
    }
}

void fillUntilAnAddFails();

TEST(DiskFull, ACommitThatCannotBeWrittenFailsAndLeavesTheLastCommit)
{
    try {
        fillUntilAnAddFails();
    } catch (const SRException &e) {
        FAIL() << "SRException " << e.code();
    }
}

void fillUntilAnAddFails()
{
    srtest::TempDir dir;
    const std::string mnt = dir / "disk";
    const std::string big(1500, 'b');
    int failures = 0;
    // Each round leaves another amount of room, so that the space runs out at another
    // step of the change: growing an area, bringing the other generation to size, or the
    // commit's writes.
    for (unsigned long long left : {0ull, 2048ull, 4096ull, 6144ull, 8192ull, 12288ull, 16384ull, 24576ull}) {
        SmallDisk disk(mnt, 1024 * 1024);
        if (!disk.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (the harness runs this test)";
        const std::string root = mnt + "/r";
        Rows model;
        SRRegistry registry(("full" + std::to_string(left)).c_str());
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        SRReference<SRTable> t = srtest::kvsTable(*tree, "/t");
        for (zt_uint32_t k = 0; k < 20; ++k) {
            ASSERT_EQ(srtest::addKvs(*t, k, k, big.c_str()), 0);
            model[k] = k;
        }
        fill(mnt + "/filler", disk.available(), left);
        int rc = 0;
        zt_uint32_t k = 20;
        for (; k < 2000 && rc == 0; ++k) {
            rc = add(*t, k, k, big);
            if (rc == 0)
                model[k] = k;
        }
        ASSERT_EQ(rc, sr_code::kDiskFull) << "room left " << left;
        ++failures;
        EXPECT_EQ(srtest::rowsOf(*t), model) << "this process, room left " << left;
        std::string other = srtest::inChild([&](int fd) {
            SRRegistry fresh("other");
            SRReference<SRTree> theirs = fresh.persistentTreeReference(root.c_str(), 1);
            std::string seen;
            for (auto &[key, v] : srtest::rowsOf(*theirs->tableReference("/t")))
                seen += std::to_string(key) + "=" + std::to_string(v) + " ";
            srtest::writeAll(fd, seen);
        });
        std::string expected;
        for (auto &[key, v] : model)
            expected += std::to_string(key) + "=" + std::to_string(v) + " ";
        EXPECT_EQ(other, expected) << "another process, room left " << left;
        // With room again, the table takes the change that failed.
        unlink((mnt + "/filler").c_str());
        ASSERT_EQ(add(*t, k - 1, 7, big), 0) << "room left " << left;
        model[k - 1] = 7;
        EXPECT_EQ(srtest::rowsOf(*t), model);
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(failures, 0);
}

} // namespace
