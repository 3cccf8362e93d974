// Copies and moves on a full file system: a small tmpfs (mounted inside the harness) is
// filled up to a few pages short of full, cycle by cycle, and every copy then either
// works or fails with 666 (never another code), leaving the tree as it was: the source
// whole, the target absent or whole, no file set that no row names.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

using srtest::makeTagged;
using srtest::tagOf;

// Takes the file system's space but `left` bytes (as far as whole pages go).
void fillUp(const std::string &filler, off_t left)
{
    int fd = open(filler.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    off_t size = 0;
    for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;)
        size += n;
    ASSERT_EQ(ftruncate(fd, size > left ? size - left : 0), 0);
    close(fd);
}

struct Copy {
    const char *name;
    const char *target; // the entry the copy makes or overwrites
    long source;        // the tag the target has after the copy
    int (*run)(SRTree &tree);
};

SRReference<SRTree> self(SRTree &tree) { return tree.registry()->referenceTo(&tree); }

const Copy kCopies[] = {
    {"a table to a new name", "/u", 1, [](SRTree &t) { return t.copyResources(self(t), "/t", "/u", 0, 0); }},
    {"a table onto another", "/e", 1, [](SRTree &t) { return t.copyResources(self(t), "/t", "/e", 0, 1); }},
    {"a table moved onto another", "/e", 4, [](SRTree &t) { return t.copyResources(self(t), "/m", "/e", 1, 1); }},
    {"a directory", "/d2/x", 3, [](SRTree &t) { return t.copyResources(self(t), "/d", "/d2", 0, 0); }},
    {"an open table", "/v", 1, [](SRTree &t) { return t.copyTable(t.tableReference("/t"), "/v", 0, 0); }},
};

TEST(DiskFull, CopiesOnAFullFileSystemFailWith666AndChangeNothing)
{
    srtest::TempDir dir;
    const std::string mnt = dir / "small", root = mnt + "/r";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    ASSERT_EQ(mount("srtest", mnt.c_str(), "tmpfs", 0, "size=640k"), 0) << std::strerror(errno);
    {
        SRRegistry registry("setup");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        ASSERT_EQ(makeTagged(*tree, "/t", 1), 0);
        ASSERT_EQ(makeTagged(*tree, "/e", 2), 0);
        ASSERT_EQ(tree->createDirectory("/d", 0), 0);
        ASSERT_EQ(makeTagged(*tree, "/d/x", 3), 0);
    }
    int failures = 0;
    for (const Copy &c : kCopies) {
        for (int pages = 0; pages <= 24; pages += 2) {
            const std::string what = std::string(c.name) + " with " + std::to_string(pages) + " pages left";
            {
                SRRegistry registry("setup");
                SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
                ASSERT_EQ(makeTagged(*tree, "/m", 4), 0);
            }
            fillUp(mnt + "/filler", pages * 4096);
            long before;
            int rc;
            {
                SRRegistry registry("copier");
                SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
                before = tagOf(*tree, c.target);
                rc = c.run(*tree);
            }
            EXPECT_TRUE(rc == 0 || rc == sr_code::kDiskFull) << what << ": " << rc;
            failures += rc != 0;
            unlink((mnt + "/filler").c_str());

            SRRegistry registry("check");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            EXPECT_EQ(tagOf(*tree, c.target), rc == 0 ? c.source : before) << what;
            EXPECT_EQ(tagOf(*tree, "/t"), 1) << what;
            EXPECT_EQ(tagOf(*tree, "/d/x"), 3) << what;
            EXPECT_EQ(srtest::fileSets(root + "/Data").size(), srtest::tableCount(*tree)) << what;
            // Back to the start for the next cycle.
            tree->deleteTable("/u");
            tree->deleteTable("/v");
            tree->deleteTable("/m");
            tree->deleteDirectory("/d2", 1);
            if (tagOf(*tree, "/e") != 2) {
                tree->deleteTable("/e");
                ASSERT_EQ(makeTagged(*tree, "/e", 2), 0);
            }
            if (HasFailure())
                break;
        }
    }
    EXPECT_GT(failures, 0); // the file system did run full
    EXPECT_EQ(umount2(mnt.c_str(), MNT_DETACH), 0);
}

} // namespace
