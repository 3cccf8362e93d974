// Copying and moving entries and tables within and between trees, and trees mounted in
// nested trees: which entries appear where, the codes of refused copies and mounts, what
// a failed copy leaves (nothing), and copies in opposite directions that never wait for
// each other.
#include <gtest/gtest.h>

#include <future>

#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

using srtest::addKvs;
using srtest::listingOf;
using srtest::rowsOf;
using srtest::thrownCodeOf;
using Lines = std::vector<std::string>;
using Rows = std::map<zt_uint32_t, zt_int64_t>;

// Each test gets its own registry and its own empty transient tree "t". The members are built in
// the order they stand, since tree is made from registry, and are destroyed in reverse, so the
// reference goes before the registry.
class Copies : public ::testing::Test {
protected:
    SRRegistry registry{"test"};
    SRReference<SRTree> tree = registry.transientTreeReference("t");

    // /d with /d/t1 and /d/e/t2, and a sibling /dx.
    void makeD(SRTree &t)
    {
        // The 1 lets the call make the missing parent /d along with /d/e; the directories made
        // with 0 in these tests have a parent that is already there.
        ASSERT_EQ(t.createDirectory("/d/e", 1), 0);
        // /dx begins with the text "/d" but is not below it. A copy that matched paths by text
        // alone would take /dx/t3 along, and the exact listings of /c would show it.
        ASSERT_EQ(t.createDirectory("/dx", 0), 0);
        ASSERT_EQ(addKvs(*srtest::kvsTable(t, "/d/t1"), 1, 10), 0);
        ASSERT_EQ(addKvs(*srtest::kvsTable(t, "/d/e/t2"), 2, 20), 0);
        ASSERT_EQ(addKvs(*srtest::kvsTable(t, "/dx/t3"), 3, 30), 0);
    }
    // Source and target are the same tree here. The code is returned, not asserted, so that
    // refused copies can be listed and compared too.
    int copy(const char *from, const char *to, unsigned char move = 0, unsigned char overwrite = 0)
    {
        return tree->copyResources(tree, from, to, move, overwrite);
    }
};

TEST_F(Copies, ADirectoryWithEverythingBelowIt)
{
    makeD(*tree);
    ASSERT_EQ(copy("/d", "/c"), 0);
    // With 1 the listing goes down: the entries of /c come first, then a "c /c/e" line opens the
    // entries of /c/e.
    EXPECT_EQ(listingOf(*tree, "/c", 1), (Lines{"d /c/e", "t /c/t1", "c /c/e", "t /c/e/t2"}));
    EXPECT_EQ(rowsOf(*tree->tableReference("/c/t1")), (Rows{{1, 10}}));
    EXPECT_EQ(rowsOf(*tree->tableReference("/c/e/t2")), (Rows{{2, 20}}));
    // The copy has the source's columns, not the placeholder it was made with.
    EXPECT_EQ(srtest::flatOf(*tree->tableReference("/c/t1")).size(),
              srtest::flatOf(*tree->tableReference("/d/t1")).size());
    // Into an existing directory: /c/d; again without overwrite: 214.
    ASSERT_EQ(copy("/d", "/c"), 0);
    // /c exists by now, so the second copy of /d lands below it as /c/d, and what the first copy
    // made stays beside it.
    EXPECT_EQ(listingOf(*tree, "/c"), (Lines{"d /c/d", "d /c/e", "t /c/t1"}));
    EXPECT_EQ(copy("/d", "/c"), SR_ENTRY_EXISTS);
    // A directory copied onto itself is refused; it does not become /d/d, as the rule for an
    // existing target directory would have it.
    EXPECT_EQ(copy("/d", "/d"), SR_ENTRY_EXISTS);
}

TEST_F(Copies, TablesOntoTablesAndTheirCodes)
{
    makeD(*tree);
    SRReference<SRTable> t1 = tree->tableReference("/d/t1");
    SRReference<SRTable> u = srtest::kvsTable(*tree, "/u");
    ASSERT_EQ(addKvs(*u, 9, 90), 0);
    // The calls run while the array is initialised, from top to bottom, and the loop below only
    // compares their codes. Since every one is refused, each starts from the same tree.
    struct Step {
        const char *what;
        int rc, want;
    } steps[] = {
        {"onto a table", copy("/d/t1", "/u"), SR_ENTRY_EXISTS},
        {"copyTable onto a table", tree->copyTable(t1, "/u", 0, 0), SR_TABLE_EXISTS},
        {"copyTable onto itself", tree->copyTable(t1, "/d/t1", 0, 1), SR_TABLE_EXISTS},
        {"copyTable onto a directory", tree->copyTable(t1, "/dx", 0, 1), SR_ENTRY_EXISTS},
        {"below a table", copy("/d/t1", "/u/y"), SR_ILLEGAL_OPERATION},
        {"below a missing directory", copy("/d/t1", "/x/y"), SR_NO_DIRECTORY},
        {"a directory onto a table", copy("/d", "/u", 0, 1), SR_ILLEGAL_OPERATION},
        {"no source", copy("/nope", "/x"), SR_NO_ENTRY},
        {"a directory into itself, moved", copy("/d", "/d/e", 1), SR_ILLEGAL_OPERATION},
    };
    for (const Step &s : steps)
        EXPECT_EQ(s.rc, s.want) << s.what;
    // The refused steps left /u with its own row, including the copy of directory /d that had
    // overwrite set.
    EXPECT_EQ(rowsOf(*u), (Rows{{9, 90}}));
    // With overwrite the target takes the source's contents and keeps its name.
    ASSERT_EQ(copy("/d/t1", "/u", 0, 1), 0);
    // The reference u was taken before the overwrite and shows the new row, so the table changes
    // in place and holders of it need not look it up again. Row 9 is gone: contents are replaced,
    // not merged.
    EXPECT_EQ(rowsOf(*u), (Rows{{1, 10}}));
    EXPECT_STREQ(u->name(), "/u");
    // The name is kept in the metadata as well as behind name(), and neither may become "/d/t1".
    // The metadata is the caller's to free, after its strings have been compared.
    sr_table_metadata_t *meta = nullptr;
    ASSERT_EQ(u->getTableMetadata(0, &meta), 0);
    EXPECT_STREQ(meta->name, "/u");
    SRTable::FreeTableMetadata(meta);
    ASSERT_EQ(tree->copyTable(tree->tableReference("/d/e/t2"), "/u", 0, 1), 0);
    EXPECT_EQ(rowsOf(*u), (Rows{{2, 20}}));
}

TEST_F(Copies, MovesDeleteTheirSource)
{
    srtest::TempDir dir(true);
    SRReference<SRTree> disk = registry.persistentTreeReference((dir / "r").c_str(), 1);
    // Counts the files anew at each call, so it can be asked after a move.
    auto dataFiles = [&] { return srtest::filesIn(dir / "r/Data").size(); };
    ASSERT_EQ(addKvs(*srtest::kvsTable(*disk, "/t"), 1, 10), 0);
    ASSERT_EQ(disk->copyResources(disk, "/t", "/moved", 1, 0), 0);
    EXPECT_EQ(listingOf(*disk, "/"), (Lines{"t /moved"}));
    EXPECT_EQ(rowsOf(*disk->tableReference("/moved")), (Rows{{1, 10}}));
    // Ten files make one table's set, so a source set left behind would give 20.
    EXPECT_EQ(dataFiles(), 10u); // the source's file set went with it
    // A moved unnamed result table is only marked deleted.
    SRReference<SRTable> result = disk->tableReference("/moved")->select(nullptr, 0, nullptr);
    // The result table has no path to give to copyResources, so it is handed over by reference. It
    // was selected without conditions and therefore holds the one row of /moved.
    ASSERT_EQ(disk->copyTable(result, "/fromResult", 1, 0), 0);
    EXPECT_TRUE(result->isMarkedDeleted());
    EXPECT_EQ(rowsOf(*disk->tableReference("/fromResult")), (Rows{{1, 10}}));
    // Moving the root of one tree into a directory of another leaves only its root.
    makeD(*tree);
    ASSERT_EQ(disk->createDirectory("/in", 0), 0);
    // The root has no name of its own to add below /in, so its entries land there directly: /d
    // becomes /in/d and /dx becomes /in/dx.
    ASSERT_EQ(disk->copyResources(tree, "/", "/in", 1, 0), 0);
    EXPECT_EQ(listingOf(*tree, "/"), (Lines{}));
    EXPECT_EQ(listingOf(*disk, "/in"), (Lines{"d /in/d", "d /in/dx"}));
    EXPECT_EQ(rowsOf(*disk->tableReference("/in/d/e/t2")), (Rows{{2, 20}}));
}

TEST_F(Copies, TheRootOntoExistingTablesWithOverwrite)
{
    SRReference<SRTree> other = registry.transientTreeReference("other");
    ASSERT_EQ(addKvs(*srtest::kvsTable(*other, "/t"), 5, 50), 0);
    ASSERT_EQ(other->createDirectory("/e", 0), 0);
    ASSERT_EQ(addKvs(*srtest::kvsTable(*tree, "/t"), 1, 1), 0);
    EXPECT_EQ(tree->copyResources(other, "/", "/", 0, 0), SR_ENTRY_EXISTS);
    // This also shows that the refused copy before it made nothing: had it left /e behind, this
    // one would fail with SR_ENTRY_EXISTS, as the third copy does.
    ASSERT_EQ(tree->copyResources(other, "/", "/", 0, 1), 0);
    EXPECT_EQ(rowsOf(*tree->tableReference("/t")), (Rows{{5, 50}}));
    EXPECT_EQ(listingOf(*tree, "/"), (Lines{"d /e", "t /t"}));
    // A directory in the way cannot be replaced.
    EXPECT_EQ(tree->copyResources(other, "/", "/", 0, 1), SR_ENTRY_EXISTS);
}

// Requests given a transaction return 0 when they are added, and the conflict shows only in the
// code of commit(). Everything the earlier requests did must then be undone: a table made, a table
// overwritten and a table moved away.
TEST_F(Copies, AFailedCopyLeavesNothing)
{
    srtest::TempDir dir(true);
    SRReference<SRTree> disk = registry.persistentTreeReference((dir / "r").c_str(), 1);
    ASSERT_EQ(addKvs(*srtest::kvsTable(*disk, "/t"), 1, 10), 0);
    SRReference<SRTable> u = srtest::kvsTable(*disk, "/u");
    ASSERT_EQ(addKvs(*u, 7, 70), 0);
    // The whole flat form is kept, not just the rows, so that the comparison after the failed
    // commit would also show a change to the columns or other contents.
    const std::string flatU = srtest::flatOf(*u);
    // A copy that makes a table and one that overwrites /u, then a request that fails.
    SRReference<SRTransaction> tx = disk->transactionReference();
    ASSERT_EQ(disk->copyResources(tx, disk, "/t", "/made", 0, 0), 0);
    ASSERT_EQ(disk->copyResources(tx, disk, "/t", "/u", 0, 1), 0);
    // The move stands after the two copies because they read /t, which it takes away. Undoing it
    // has to bring /t back, which the listing checks.
    ASSERT_EQ(disk->copyResources(tx, disk, "/t", "/t2", 1, 0), 0); // a move
    ASSERT_EQ(disk->createDirectory(tx, "/t2", 0), 0);              // the moved table is there
    EXPECT_EQ(tx->commit(), SR_DIRECTORY_EXISTS);
    EXPECT_EQ(listingOf(*disk, "/"), (Lines{"t /t", "t /u"}));
    EXPECT_EQ(srtest::flatOf(*u), flatU);
    // Two tables with ten files each give 20; a file set left over from /made or /t2 would give
    // 30.
    size_t files = srtest::filesIn(dir / "r/Data").size();
    EXPECT_EQ(files, 20u); // /t and /u only
}

// The part of the path below `from` is put below `to`: "/a/x/t" from "/a" to "/b" keeps "/x/t" and
// gives "/b/x/t". With the root on either side no slash may be doubled or lost, and a path outside
// `from`, such as "/b/x" for "/a", is refused.
TEST(CopyPaths, TargetPath)
{
    struct Case {
        const char *from, *to, *path;
        int rc;
        const char *want;
    } cases[] = {
        {"/a", "/b", "/a/x/t", 0, "/b/x/t"}, {"/a", "/", "/a/x/t", 0, "/x/t"}, {"/", "/b", "/x", 0, "/b/x"},
        {"/", "/", "/x", 0, "/x"},           {"/a", "/b", "/a", 0, "/b"},      {"/a", "/b", "/b/x", 25, ""},
    };
    for (const Case &c : cases) {
        SRString out;
        EXPECT_EQ(SRLocalTree::TargetPath(c.from, c.to, c.path, out), c.rc) << c.path;
        // The output is compared only when the call succeeds; the refused case checks its code
        // alone.
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.want) << c.path;
        }
    }
}

// Copies both ways between two persistent trees: the trees are locked in one order (the
// copy from x into y waits for x, the first, without holding y), so they never deadlock.
TEST(CopyLocks, OppositeDirectionsNeverDeadlock)
{
    srtest::TempDir dir(true);
    SRRegistry registry("test");
    SRReference<SRTree> x = registry.persistentTreeReference((dir / "x").c_str(), 1);
    SRReference<SRTree> y = registry.persistentTreeReference((dir / "y").c_str(), 1);
    ASSERT_EQ(addKvs(*srtest::kvsTable(*x, "/t"), 1, 1), 0);
    ASSERT_EQ(addKvs(*srtest::kvsTable(*y, "/t"), 2, 2), 0);
    {
        // A child process holds the lock of x's topology table. Its "held" line must be read
        // before the copy starts, or the copy could get the lock first and never wait.
        srtest::Child hold = srtest::holdWithFlock(dir / "x/Metadata/TopologyTable.lock", false);
        ASSERT_EQ(hold.readLine(), "held");
        // The copy runs on a thread of its own so that the test can watch it wait.
        std::future<int> copy = std::async(std::launch::async, [&] { return y->copyResources(x, "/t", "/u", 0, 0); });
        EXPECT_NE(copy.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);
        // Checked while the copy is still waiting for x: if it held y meanwhile, a copy the other
        // way that held x and wanted y would close the circle.
        EXPECT_TRUE(srtest::flockFree(dir / "y/Metadata/TopologyTable.lock"));
        hold.finish();
        ASSERT_EQ(copy.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(copy.get(), 0);
    }
    // The references are captured by value because the parameters of run end when it returns,
    // while its thread goes on using the trees.
    auto run = [&](SRReference<SRTree> from, SRReference<SRTree> to) {
        return std::async(std::launch::async, [from, to] {
            // With overwrite set, the first round makes /copy and later rounds replace it. The
            // loop ends at the first code other than 0, and SR_ENTRY_EXISTS counts as a good end,
            // since only waiting and other errors matter here.
            for (int i = 0; i < 100; ++i)
                if (int rc = to->copyResources(from, "/t", "/copy", 0, 1))
                    return rc == SR_ENTRY_EXISTS ? 0 : rc;
            return 0;
        });
    };
    // Both directions are started before either is waited for, so that they overlap.
    std::future<int> one = run(x, y), two = run(y, x);
    bool done = one.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                two.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The futures come from std::async, whose destructors wait for their threads. Returning from
    // the test with stuck copies would hang, so the process ends at once, without running
    // destructors.
    if (!done) {
        ADD_FAILURE() << "the copies wait for each other";
        std::_Exit(1);
    }
    EXPECT_EQ(one.get(), 0);
    EXPECT_EQ(two.get(), 0);
}

// The nested tree's reference is released first, then the registry, and the directory that holds
// the files of persistent mounts goes last.
class Mounts : public ::testing::Test {
protected:
    srtest::TempDir dir{true};
    SRRegistry registry{"test"};
    SRReference<SRTree> nested = registry.nestedTreeReference("n");
};

TEST_F(Mounts, PathsAtAndBelowAMountAreTheMountedTrees)
{
    ASSERT_EQ(nested->nestTransientTree("/", "m"), 0);
    EXPECT_EQ(listingOf(*nested, "/"), (Lines{"m /m"}));
    ASSERT_EQ(nested->createDirectory("/m/a", 0), 0);
    // Entries below a mount are listed by their path in the mounted tree, "/a" and not "/m/a".
    EXPECT_EQ(listingOf(*nested, "/m"), (Lines{"d /a"}));
    EXPECT_EQ(listingOf(*nested, "/", 1), (Lines{"m /m"})); // nothing of it in the nested tree
    // The order of the steps counts: /mx is made as a plain directory first, and then unnestTree
    // is tried on it. /mx also checks that a path which merely begins with the text of "/m" is not
    // sent to the mount.
    struct Step {
        const char *what;
        int rc, want;
    } steps[] = {
        {"on the mount", nested->nestTransientTree("/m", "x"), SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT},
        {"below the mount", nested->nestTransientTree("/m/a", "x"), SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT},
        {"under a missing directory", nested->nestTransientTree("/nope", "x"), SR_NO_DIRECTORY},
        {"a second tree at /m", nested->nestTransientTree("/", "m"), SR_DIRECTORY_EXISTS},
        {"/mx is the nested tree's", nested->createDirectory("/mx", 0), 0},
        {"unnest below the mount", nested->unnestTree("/m/a"), SR_ILLEGAL_OPERATION},
        {"unnest no mount", nested->unnestTree("/mx"), SR_NO_DIRECTORY},
    };
    for (const Step &s : steps)
        EXPECT_EQ(s.rc, s.want) << s.what;
    EXPECT_EQ(listingOf(*nested, "/"), (Lines{"m /m", "d /mx"}));
    SRReference<SRTable> t = srtest::kvsTable(*nested, "/m/a/t");
    EXPECT_STREQ(t->name(), "/a/t"); // the mounted tree's own path
    EXPECT_EQ(nested->tableReference("/m/a/t").object(), t.object());
    sr_entry_list_t answer;
    // The return value is only the code; what kind of entry "t" is comes back in answer.
    EXPECT_EQ(nested->isInDirectory("/m/a", "t", &answer), 0);
    EXPECT_EQ(answer, SR_TRANSIENT_TABLE);
    ASSERT_EQ(nested->deleteTable("/m/a/t"), 0);
    EXPECT_TRUE(t->isMarkedDeleted());
    ASSERT_EQ(nested->unnestTree("/m"), 0);
    EXPECT_EQ(listingOf(*nested, "/"), (Lines{"d /mx"}));
    // Without the mount there is no /m in the nested tree, so the same path that worked before now
    // lacks its parent.
    EXPECT_EQ(nested->createDirectory("/m/a", 0), SR_NO_DIRECTORY);
    // Mounted again: a new, empty tree.
    ASSERT_EQ(nested->nestTransientTree("/", "m"), 0);
    EXPECT_EQ(listingOf(*nested, "/m"), (Lines{}));
}

TEST_F(Mounts, PersistentTreesAreSharedTransientOnesAreNot)
{
    std::string fs = dir / "p";
    SRReference<SRTree> other = registry.nestedTreeReference("other");
    ASSERT_EQ(nested->nestPersistentTree("/", "p", fs.c_str(), 1), 0);
    ASSERT_EQ(other->nestPersistentTree("/", "q", fs.c_str(), 1), 0);
    SRString rest;
    // nestedTree gives the tree mounted at the path and puts the remaining path within that tree
    // into rest, which at the mount point itself is "/".
    EXPECT_EQ(nested->nestedTree("/p", rest).object(), other->nestedTree("/q", rest).object());
    EXPECT_STREQ(rest, "/");
    // The same directory twice on one nested tree: -1, no second mount directory.
    EXPECT_EQ(nested->nestPersistentTree("/", "again", fs.c_str(), 1), -1);
    EXPECT_EQ(listingOf(*nested, "/"), (Lines{"m /p"}));
    // Unmounted from one nested tree, the other still uses the same tree object.
    ASSERT_EQ(nested->unnestTree("/p"), 0);
    EXPECT_EQ(registry.persistentTreeReference(fs.c_str(), 1).object(), other->nestedTree("/q", rest).object());
    // Transient mounts at the same path of two nested trees are two trees.
    ASSERT_EQ(nested->nestTransientTree("/", "m"), 0);
    ASSERT_EQ(other->nestTransientTree("/", "m"), 0);
    EXPECT_NE(nested->nestedTree("/m", rest).object(), other->nestedTree("/m", rest).object());
    // The mount path is the same in both, so the names must differ by something else, or one
    // registry could not keep the two trees apart.
    EXPECT_STRNE(nested->nestedTree("/m", rest)->name(), other->nestedTree("/m", rest)->name());
}

TEST_F(Mounts, NothingOfAGoneNestedTreeStaysInTheRegistry)
{
    SRString name;
    {
        // Built directly in the block, not through a registry reference, so that it ends at the
        // closing brace. The name is declared outside because it is looked up after that.
        SRNestedTree gone(registry, "gone");
        ASSERT_EQ(gone.nestTransientTree("/", "m"), 0);
        name = gone.transientMountName("/m");
        // Shows that the name does lead to a tree while the mount exists; without this the lookup
        // after the block would prove nothing.
        EXPECT_NE(registry.treeReference(name).object(), nullptr);
    }
    EXPECT_EQ(thrownCodeOf<SRException>([&] { registry.treeReference(name); }), 0);
    // Nor of an unmount.
    ASSERT_EQ(nested->nestTransientTree("/", "m"), 0);
    // transientMountName is reached through SRNestedTree, while the reference is to an SRTree,
    // hence the cast. The name is taken before the unmount.
    name = dynamic_cast<SRNestedTree *>(nested.object())->transientMountName("/m");
    ASSERT_EQ(nested->unnestTree("/m"), 0);
    EXPECT_EQ(thrownCodeOf<SRException>([&] { registry.treeReference(name); }), 0);
}

TEST_F(Mounts, CopiesAcrossMounts)
{
    std::string fs = dir / "p";
    ASSERT_EQ(nested->nestPersistentTree("/", "p", fs.c_str(), 1), 0);
    ASSERT_EQ(nested->nestTransientTree("/", "m"), 0);
    ASSERT_EQ(addKvs(*srtest::kvsTable(*nested, "/p/t"), 1, 10), 0);
    ASSERT_EQ(nested->createDirectory("/m/d", 0), 0);
    // Both paths are the nested tree's, and each leads to its own mount, so this copies from the
    // persistent tree into the transient one.
    ASSERT_EQ(nested->copyResources("/p/t", "/m/d/t", 0, 0), 0);
    EXPECT_EQ(rowsOf(*nested->tableReference("/m/d/t")), (Rows{{1, 10}}));
    ASSERT_EQ(nested->copyResources("/m/d", "/p/d", 1, 0), 0); // a move between mounts
    EXPECT_EQ(listingOf(*nested, "/m"), (Lines{}));
    EXPECT_EQ(listingOf(*nested, "/p", 1), (Lines{"d /d", "t /t", "c /d", "t /d/t"}));
    // Source and target are the same table, so the copy is refused even with overwrite set.
    EXPECT_EQ(nested->copyResources("/p/t", "/p/t", 0, 1), SR_ENTRY_EXISTS);
    // A table into the nested tree's own directories, and out of them.
    ASSERT_EQ(nested->createDirectory("/own", 0), 0);
    ASSERT_EQ(nested->copyTable(nested->tableReference("/p/t"), "/own/t", 0, 0), 0);
    EXPECT_EQ(rowsOf(*nested->tableReference("/own/t")), (Rows{{1, 10}}));
    // A move out of the nested tree's own directory: /own stays and is empty afterwards.
    ASSERT_EQ(nested->copyResources("/own/t", "/m/t", 1, 0), 0);
    EXPECT_EQ(listingOf(*nested, "/own"), (Lines{}));
    EXPECT_EQ(rowsOf(*nested->tableReference("/m/t")), (Rows{{1, 10}}));
}

} // namespace
