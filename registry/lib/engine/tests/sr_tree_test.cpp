// Paths and trees: the parser and the syntax rule as tables of cases, the current
// directory, directory and table operations with their codes, the registry's caches, and
// persistent trees on disk (layout, reopening, no file set left by a failed create).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

using srtest::listingOf;
using srtest::thrownCodeOf;
using Lines = std::vector<std::string>;

// Each row gives a path and what parse() must make of it. A trailing slash leaves the last
// component empty and makes the parent the whole path, so "/a/b/" has count 2, parent "/a/b" and
// last "". A relative path gets a leading slash in its parent ("a/b" gives "/a"). The root and the
// empty path both count 0 but differ in parent: "/" against "".
TEST(Paths, Parse)
{
    struct Case {
        const char *path;
        unsigned int count;
        bool slash;
        const char *parent, *last;
    } cases[] = {
        {"/a/b/c", 3, false, "/a/b", "c"}, {"/a", 1, false, "/", "a"},   {"/a/b/", 2, true, "/a/b", ""},
        {"a/b", 2, false, "/a", "b"},      {"abc", 1, false, "/", "abc"}, {"/", 0, true, "/", ""},
        {"", 0, false, "", ""},
    };
    for (const Case &c : cases) {
        SRPath p(c.path);
        p.parse();
        EXPECT_EQ(p.count(), c.count) << c.path;
        EXPECT_EQ(p.trailingSlash(), c.slash) << c.path;
        EXPECT_STREQ(p.parent(), c.parent) << c.path;
        EXPECT_STREQ(p.last(), c.last) << c.path;
    }
    SRPath p("/a/b/c");
    p.parse();
    // beyond(n) drops the first n components and keeps a leading slash on the rest; dropping all
    // three gives "/", not an empty string.
    EXPECT_STREQ(p.beyond(1), "/b/c");
    EXPECT_STREQ(p.beyond(0), "/a/b/c");
    EXPECT_STREQ(p.beyond(3), "/");
}

TEST(Paths, Syntax)
{
    // The two strings sit on either side of the length limit: the slash and 254 letters make 255
    // characters, which pass, and one more letter makes 256, which is refused.
    std::string longest = "/" + std::string(254, 'a'), tooLong = longest + "a";
    struct Case {
        std::string path;
        int rc;
    } cases[] = {{"/", 0},      {"/a_1/B2", 0},      {"a_1/B2", 0},  {longest, 0},       {"/a.b", 31},
                 {"/a-b", 31},  {"/a b", 31},        {"/a//b", 31},  {"", 31},           {tooLong, 31},
                 {"/a\tb", 31}, {"/\xc3\xa9", 31}};
    // Letters, digits, underscores and single slashes pass, with or without a leading slash. A
    // dot, hyphen, space, tab, non-ASCII byte, doubled slash or empty string gives 31.
    for (const Case &c : cases)
        EXPECT_EQ(SRTree::CheckPathSyntax(c.path.c_str()), c.rc) << c.path;
    // Types are tested at both edges: 1 and 23 are refused with 35, while their neighbours 2 and
    // 22 are accepted below. The cast is needed because the loop runs over plain integers.
    for (int t : {0, 1, 23})
        EXPECT_EQ(SRTree::CheckFieldType(static_cast<zt_data_type_t>(t)), 35) << t;
    for (int t : {2, 22})
        EXPECT_EQ(SRTree::CheckFieldType(static_cast<zt_data_type_t>(t)), 0) << t;
}

// Googletest builds a new fixture object for each TEST_F, so no test sees another's entries
// although they all use the tree name "t". The registry must be declared before the tree: the
// tree's initializer uses it, and members are destroyed in reverse order, so the tree reference
// goes first.
class Trees : public ::testing::Test {
protected:
    SRRegistry registry{"test"};
    SRReference<SRTree> tree = registry.transientTreeReference("t");
};

TEST_F(Trees, CurrentDirectory)
{
    // The current directory is still the root here, so "b/" becomes "/b". A trailing slash is
    // dropped except where the path is the root itself.
    EXPECT_STREQ(tree->absolutePath("b/"), "/b");
    EXPECT_STREQ(tree->absolutePath("/x/"), "/x");
    EXPECT_STREQ(tree->absolutePath("/"), "/");
    // A change of directory checks syntax and length: a doubled slash and a path of 256 characters
    // are both refused.
    EXPECT_EQ(tree->changeCurrentDirectory("/a//b"), SR_INVALID_DIRECTORY);
    EXPECT_EQ(tree->changeCurrentDirectory(("/" + std::string(255, 'a')).c_str()), SR_INVALID_DIRECTORY);
    // No directory has been created yet, so this succeeds on syntax alone. The trailing slash is
    // not kept, which lets the relative "x" below join on as "/a/x".
    ASSERT_EQ(tree->changeCurrentDirectory("/a/"), 0);
    EXPECT_STREQ(tree->getCurrentDirectory(), "/a");
    ASSERT_EQ(tree->changeCurrentDirectory("x"), 0); // not tested for existence
    EXPECT_STREQ(tree->getCurrentDirectory(), "/a/x");
    ASSERT_EQ(tree->changeCurrentDirectory("/"), 0);
    ASSERT_EQ(tree->createDirectory("/a", 0), 0);
    ASSERT_EQ(tree->changeCurrentDirectory("/a"), 0);
    // A relative name is created below the current directory, so this makes "/a/a_1", as the
    // absolute listing confirms.
    ASSERT_EQ(tree->createDirectory("a_1", 0), 0);
    EXPECT_EQ(listingOf(*tree, "/a"), (Lines{"d /a/a_1"}));
    // An empty result means that the directory was found and has no entries; listingOf reports a
    // failed call as a single "error" line instead.
    EXPECT_EQ(listingOf(*tree, "a_1"), (Lines{}));
}

TEST_F(Trees, DirectoryOperationsAndTheirCodes)
{
    EXPECT_EQ(listingOf(*tree, "/"), (Lines{}));
    // The table has to exist before the steps, which use "/t" as a parent, as a directory to
    // create or delete, and as something to list.
    srtest::kvsTable(*tree, "/t");
    // The calls run while the array is being initialised, in the order written, so each step sees
    // the effects of those before it and reordering them changes the codes. For example, "/a/b/c"
    // fails with flag 0 because "/a/b" is missing, succeeds with flag 1, which makes the missing
    // parent too, and then reports that it exists.
    struct Step {
        const char *what;
        int rc, want;
    } steps[] = {
        {"mkdir /a", tree->createDirectory("/a", 0), 0},
        {"mkdir /a/b/c", tree->createDirectory("/a/b/c", 0), SR_NO_DIRECTORY},
        {"mkdir -p /a/b/c", tree->createDirectory("/a/b/c", 1), 0},
        {"mkdir -p /a/b/c again", tree->createDirectory("/a/b/c", 1), SR_DIRECTORY_EXISTS},
        {"mkdir -p /", tree->createDirectory("/", 1), 0},
        {"mkdir /", tree->createDirectory("/", 0), SR_DIRECTORY_EXISTS},
        {"mkdir below a table", tree->createDirectory("/t/x", 0), SR_NO_DIRECTORY},
        {"mkdir -p below a table", tree->createDirectory("/t/x", 1), SR_NO_DIRECTORY},
        {"mkdir on a table", tree->createDirectory("/t", 0), SR_DIRECTORY_EXISTS},
        {"mkdir bad syntax", tree->createDirectory("/a.b", 0), SR_INVALID_PATHNAME},
        {"mkdir /ab", tree->createDirectory("/ab", 0), 0},
        {"rmdir /a with entries", tree->deleteDirectory("/a", 0), SR_DIRECTORY_NOT_EMPTY},
        {"rmdir a table", tree->deleteDirectory("/t", 0), SR_NO_DIRECTORY},
        {"rmdir missing", tree->deleteDirectory("/nope", 1), SR_NO_DIRECTORY},
        {"rmdir /a/b/c", tree->deleteDirectory("/a/b/c", 0), 0},
        {"rmtable missing", tree->deleteTable("/nope"), SR_NO_TABLE},
        {"rmtable a directory", tree->deleteTable("/a"), SR_NO_TABLE},
        {"list a table", tree->listDirectory("/t", nullptr, 0), SR_NULL_POINTER},
    };
    for (const Step &s : steps)
        EXPECT_EQ(s.rc, s.want) << s.what;
    // A recursive listing gives the root's own entries first, then a "c" line for each directory
    // followed by that directory's entries. "/a/b/c" was removed by a step, so nothing follows "c
    // /a/b".
    EXPECT_EQ(listingOf(*tree, "/", 1), (Lines{"d /a", "d /ab", "t /t", "c /a", "d /a/b", "c /a/b", "c /ab"}));
    // With a real list the table is refused with 200, whereas the null list in the steps gave
    // SR_NULL_POINTER for the same path: the missing list is reported ahead of the wrong kind of
    // entry.
    EXPECT_EQ(listingOf(*tree, "/t"), (Lines{"error 200"}));
}

TEST_F(Trees, TablesAndTheirCodes)
{
    auto columns = srtest::kvsColumns();
    ASSERT_EQ(tree->createDirectory("/d", 0), 0);
    // createTable reports failure by throwing, unlike createDirectory and deleteTable, which
    // return a code. The wrapper turns the exception into its code so that both kinds fit one
    // table; -12345 is the result when nothing was thrown, as the "made" step expects.
    auto created = [&](const char *path, sr_column_struct_t *defs, unsigned int n) {
        return thrownCodeOf<SRException>([&] { tree->createTable(path, defs, n); });
    };
    // Through the implementation, which is given the path as it is.
    auto implemented = [&](const char *path) {
        return thrownCodeOf<SRException>([&] {
            // The implementation is called directly here, so the caller holds the write operation
            // on the tree. The guard is local to the lambda, so it ends with each call, also when
            // the call throws.
            SRResource::WriteOperation guard(tree.object());
            tree->createTableImplementation(path, columns.data(), 3);
        });
    };
    // This is a copy, so setting its type leaves the shared columns valid for the other steps. It
    // is passed as an array of one definition.
    sr_column_struct_t none = columns[1];
    none.type = ZT_NONE;
    // As the initialisers run in order, "/d/t" is made, refused a second time, deleted and then
    // missing. A table cannot take a directory's path either, and that case also reports
    // SR_TABLE_EXISTS.
    struct Step {
        const char *what;
        int rc, want;
    } steps[] = {
        {"no columns", created("/t", columns.data(), 0), SR_KEY_EXPECTED},
        {"a ZT_NONE column", created("/t", &none, 1), 35},
        {"a trailing slash", implemented("/t/"), SR_INVALID_PATHNAME},
        {"the root", implemented("/"), SR_INVALID_PATHNAME},
        {"under a missing directory", created("/x/t", columns.data(), 3), SR_NO_DIRECTORY},
        {"on a directory", created("/d", columns.data(), 3), SR_TABLE_EXISTS},
        {"bad syntax", created("/t-1", columns.data(), 3), SR_INVALID_PATHNAME},
        {"made", created("/d/t", columns.data(), 3), -12345},
        {"made twice", created("/d/t", columns.data(), 3), SR_TABLE_EXISTS},
        {"deleted", tree->deleteTable("/d/t"), 0},
        {"deleted twice", tree->deleteTable("/d/t"), SR_NO_TABLE},
    };
    for (const Step &s : steps)
        EXPECT_EQ(s.rc, s.want) << s.what;
    EXPECT_EQ(tree->copyResources("/d", "/e", 0, 0), SR_ILLEGAL_OPERATION); // not a nested tree
}

TEST_F(Trees, RecursiveDeletesTakeTheirTables)
{
    ASSERT_EQ(tree->createDirectory("/a/x", 1), 0);
    ASSERT_EQ(tree->createDirectory("/ab", 0), 0);
    // The references are kept so that the table objects can still be asked, after their entries
    // are gone, whether they were marked deleted.
    SRReference<SRTable> inside = srtest::kvsTable(*tree, "/a/x/t");
    SRReference<SRTable> sibling = srtest::kvsTable(*tree, "/ab/t");
    ASSERT_EQ(tree->deleteDirectory("/a/x", 0), SR_DIRECTORY_NOT_EMPTY);
    // The flag 1 takes the whole subtree, where the call with 0 just refused "/a/x" because of the
    // table in it.
    ASSERT_EQ(tree->deleteDirectory("/a", 1), 0);
    EXPECT_TRUE(inside->isMarkedDeleted());
    EXPECT_FALSE(sibling->isMarkedDeleted());
    EXPECT_EQ(thrownCodeOf<SRException>([&] { tree->tableReference("/a/x/t"); }), SR_NO_TABLE);
    EXPECT_EQ(listingOf(*tree, "/", 1), (Lines{"d /ab", "c /ab", "t /ab/t"}));
    // Only /a/... went; a sibling whose name merely begins with "a" stays, and a
    // directory with only such a sibling next to it deletes without recursion.
    ASSERT_EQ(tree->createDirectory("/a", 0), 0);
    EXPECT_EQ(tree->deleteDirectory("/a", 0), 0);
    // Deleting the root recursively empties the tree but leaves the root itself, so the listing
    // that follows is empty and not an error.
    ASSERT_EQ(tree->deleteDirectory("/", 1), 0);
    EXPECT_EQ(listingOf(*tree, "/"), (Lines{}));
    EXPECT_TRUE(sibling->isMarkedDeleted());
}

TEST_F(Trees, Membership)
{
    ASSERT_EQ(tree->createDirectory("/a", 0), 0);
    srtest::kvsTable(*tree, "/a/x");
    srtest::kvsTable(*tree, "/x");
    ASSERT_EQ(tree->createDirectory("/a/y", 0), 0);
    // A name may be simple or absolute. An absolute one counts only if its parent is exactly the
    // directory asked about: "/a/x" is in "/a", but "/ax" is not, though it begins with the same
    // characters. "/a/" names no entry, and a table given as the directory is SR_NO_DIRECTORY.
    struct Case {
        const char *directory, *name;
        int rc;
        sr_entry_list_t answer;
    } cases[] = {
        {"/a", "x", 0, SR_TRANSIENT_TABLE},      {"/a", "/a/x", 0, SR_TRANSIENT_TABLE},
        {"/a", "y", 0, SR_TRANSIENT_DIRECTORY},  {"/a", "/b/x", SR_NO_ENTRY, SR_UNKNOWN_ENTRY_LIST},
        {"/a", "/ax", SR_NO_ENTRY, SR_UNKNOWN_ENTRY_LIST}, {"/a", "/a/", SR_NO_ENTRY, SR_UNKNOWN_ENTRY_LIST},
        {"/a", "/a//x", SR_NO_ENTRY, SR_UNKNOWN_ENTRY_LIST}, {"/", "/x", 0, SR_TRANSIENT_TABLE},
        {"/", "a", 0, SR_TRANSIENT_DIRECTORY},   {"/a/x", "z", SR_NO_DIRECTORY, SR_UNKNOWN_ENTRY_LIST},
        {"/a", "nope", SR_NO_ENTRY, SR_UNKNOWN_ENTRY_LIST},
    };
    for (const Case &c : cases) {
        // The answer is reset for each case, so a result left from the previous one cannot satisfy
        // the check. Failed lookups must end with this same value.
        sr_entry_list_t answer = SR_UNKNOWN_ENTRY_LIST;
        EXPECT_EQ(tree->isInDirectory(c.directory, c.name, &answer), c.rc) << c.directory << " " << c.name;
        EXPECT_EQ(answer, c.answer) << c.directory << " " << c.name;
    }
    EXPECT_EQ(tree->isInDirectory("/a", "x", nullptr), SR_NULL_POINTER);
}

TEST_F(Trees, ATreeMarkedDeletedRefusesEverything)
{
    // Only the tree is marked; the registry still holds its entry, which the last check of this
    // test relies on.
    tree->markDeleted();
    sr_directory_list_t list{};
    auto columns = srtest::kvsColumns();
    // Wrapping the calls in std::function lets lambdas of different types share one loop.
    // Operations that otherwise return a code, such as createDirectory, throw 36 here as well.
    for (const std::function<void()> &op : std::vector<std::function<void()>>{
             [&] { tree->createDirectory("/a", 0); }, [&] { tree->listDirectory("/", &list, 0); },
             [&] { tree->createTable("/t", columns.data(), 3); }, [&] { tree->getCurrentDirectory(); },
             [&] { tree->copyResources(tree, "/a", "/b", 0, 0); }})
        EXPECT_EQ(thrownCodeOf<SRException>(op), 36);
    // ... and the registry makes no tree of that name while the entry stays.
    EXPECT_EQ(thrownCodeOf<SRException>([&] { registry.transientTreeReference("t"); }), -1);
}

TEST(Registry, CachesTreesByKindAndName)
{
    srtest::TempDir dir(true);
    std::string root = dir / "r";
    SRRegistry registry("test");
    SRReference<SRTree> one = registry.transientTreeReference("n");
    SRReference<SRTree> two = registry.transientTreeReference("n");
    EXPECT_EQ(one.object(), two.object());
    EXPECT_EQ(one.count(), 3); // the cache's and ours
    // treeReference only looks up trees that were already made: an unknown name throws, with code
    // 0, and no tree is created for it.
    EXPECT_EQ(thrownCodeOf<SRException>([&] { registry.treeReference("never"); }), 0);
    EXPECT_EQ(registry.treeReference("n").object(), one.object());
    // A persistent tree is never the transient tree of the same name.
    SRReference<SRTree> transient = registry.transientTreeReference(root.c_str());
    SRReference<SRTree> persistent = registry.persistentTreeReference(root.c_str(), 1);
    EXPECT_NE(transient.object(), persistent.object());
    EXPECT_NE(dynamic_cast<SRPersistentTree *>(persistent.object()), nullptr);
    EXPECT_EQ(registry.persistentTreeReference(root.c_str(), 1).object(), persistent.object());
    EXPECT_STREQ(persistent->name(), root.c_str());
    // Dropping the callers' references keeps the tree open; a table made in it stays.
    srtest::kvsTable(*one, "/kept");
    one = SRReference<SRTree>();
    two = SRReference<SRTree>();
    // The answer is left uninitialised because only the return code is checked.
    sr_entry_list_t answer;
    EXPECT_EQ(registry.transientTreeReference("n")->isInDirectory("/", "kept", &answer), 0);
    // TreeReference finds a table's own tree.
    SRReference<SRTable> t = srtest::kvsTable(*persistent, "/t");
    EXPECT_EQ(SRTree::TreeReference(t).object(), persistent.object());
}

TEST(PersistentTrees, LayoutReopeningAndFailedCreates)
{
    srtest::TempDir dir(true);
    std::string root = dir / "r";
    // The directory is read again at each call, so a check sees the files as they are at that
    // moment. The names come back sorted, which makes two results comparable.
    auto dataFiles = [&] { return srtest::filesIn(root + "/Data"); };
    {
        // The registry, tree and table live in this block and are destroyed at its end, so what
        // the second registry finds below must come from the disk and not from a cache.
        SRRegistry registry("test");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        for (const char *f : {"/Metadata", "/Data"}) {
            struct stat st;
            ASSERT_EQ(stat((root + f).c_str(), &st), 0) << f;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        for (const char *f : {"/Metadata/TopologyTable.key", "/Metadata/TopologyTable.lock",
                              "/Metadata/registry_creation_lock_file"})
            EXPECT_EQ(access((root + f).c_str(), F_OK), 0) << f;
        ASSERT_EQ(tree->createDirectory("/d", 0), 0);
        SRReference<SRTable> t = srtest::kvsTable(*tree, "/d/t");
        ASSERT_EQ(srtest::addKvs(*t, 1, 10, "one"), 0);
        std::vector<std::string> files = dataFiles();
        // One table has ten files: a key, a lock, and two each of columns, rows, state and
        // variable. The size is asserted, not merely expected, because files[0] is read next; all
        // names share one prefix, so ".columns.0" sorts first.
        ASSERT_EQ(files.size(), 10u);
        EXPECT_TRUE(std::regex_match(files[0], std::regex("-?[0-9]+(\\.-?[0-9]+){4}\\.columns\\.0")));
        // A table that cannot be made leaves no file set: two keys are refused.
        auto columns = srtest::kvsColumns();
        columns[1].qualifier = SR_PRIMARY_KEY;
        EXPECT_NE(thrownCodeOf<SRException>([&] { tree->createTable("/d/bad", columns.data(), 3); }), -12345);
        // Comparing the whole list, not just its size, shows that the failed create added nothing
        // and left the first table's files in place.
        EXPECT_EQ(dataFiles(), files);
    }
    // Another registry (a new process would do the same) finds the same entries and rows.
    SRRegistry again("again");
    // The same flag 1 that made the tree also opens the existing one without emptying it.
    SRReference<SRTree> tree = again.persistentTreeReference(root.c_str(), 1);
    EXPECT_EQ(listingOf(*tree, "/", 1), (Lines{"d /d", "c /d", "t /d/t"}));
    EXPECT_EQ(srtest::rowsOf(*tree->tableReference("/d/t")), (std::map<zt_uint32_t, zt_int64_t>{{1, 10}}));
    // A deleted table's files go with its last reference.
    {
        SRReference<SRTable> t = tree->tableReference("/d/t");
        ASSERT_EQ(tree->deleteTable("/d/t"), 0);
        // The entry is already gone, but t still refers to the table, so all ten files remain
        // until the block ends.
        EXPECT_EQ(dataFiles().size(), 10u);
    }
    EXPECT_EQ(dataFiles(), (std::vector<std::string>{}));
}

// A table's file name comes from its topology row: a name of another form, or one whose
// files are gone, opens nothing and makes no file.
TEST(PersistentTrees, FileNamesFromRecordsAreChecked)
{
    srtest::TempDir dir(true);
    std::string root = dir / "r";
    SRRegistry registry("test");
    SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
    // The topology table is reached through SRLocalTree, which lets the test add rows that
    // createTable would not produce.
    auto *local = dynamic_cast<SRLocalTree *>(tree.object());
    {
        // The write operation covers the direct changes to the topology and ends with the block,
        // before tableReference is called on the tree.
        SRResource::WriteOperation change(tree.object());
        ASSERT_EQ(local->topology()->addEntry(SRTopologyTable::Entry("/escape", SR_TABLE, 0, "../../x")), 0);
        ASSERT_EQ(local->topology()->addEntry(SRTopologyTable::Entry("/gone", SR_TABLE, 0, "1.2.3.4.5")), 0);
        ASSERT_EQ(local->topology()->addEntry(SRTopologyTable::Entry("/odd", SR_TABLE, 0, "1.2.3.4")), 0);
    }
    // A name of the wrong form gives -1, while a well-formed name without files gives SR_NO_TABLE,
    // as for an entry that does not exist.
    EXPECT_EQ(thrownCodeOf<SRException>([&] { tree->tableReference("/escape"); }), -1);
    EXPECT_EQ(thrownCodeOf<SRException>([&] { tree->tableReference("/odd"); }), -1);
    EXPECT_EQ(thrownCodeOf<SRException>([&] { tree->tableReference("/gone"); }), SR_NO_TABLE);
    EXPECT_EQ(srtest::filesIn(root + "/Data"), (std::vector<std::string>{}));
    EXPECT_EQ(srtest::filesIn(dir.path()), (std::vector<std::string>{"r"}));
    // An entry whose table cannot be opened is no table to delete either.
    EXPECT_EQ(tree->deleteTable("/gone"), SR_NO_TABLE);
}

// A table whose files are there but damaged (as a crash leaves a copy whose writes were
// not yet synced) is still deleted: its entry at once, its files at the next opening.
TEST(PersistentTrees, ATableWithDamagedFilesIsDeleted)
{
    struct Case {
        const char *what;
        std::vector<const char *> emptied; // suffixes of files cut to nothing
        bool zeroState;                    // the state areas overwritten with zeros
    } cases[] = {
        {"an empty key", {".key"}, false},
        {"every file empty", {".key", ".state.0", ".state.1", ".columns.0", ".columns.1", ".rows.0", ".rows.1",
                              ".variable.0", ".variable.1"}, false},
        {"states of zeros", {}, true},
    };
    for (const Case &c : cases) {
        srtest::TempDir dir(true);
        std::string root = dir / "r";
        // The base is declared outside the block because the damage is done after the registry
        // that wrote the files has been destroyed.
        std::string base;
        {
            SRRegistry registry("test");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            SRReference<SRTable> t = srtest::kvsTable(*tree, "/t");
            ASSERT_EQ(srtest::addKvs(*t, 1, 10, "one"), 0);
            // A second, undamaged table shows that the clean-up removes only the files of the
            // deleted one.
            srtest::kvsTable(*tree, "/kept");
            SRTopologyTable::Entry e;
            ASSERT_TRUE(dynamic_cast<SRLocalTree *>(tree.object())->topology()->locateEntry("/t", e));
            // The entry's persistent path is the common prefix of the table's files, so adding a
            // suffix such as ".key" gives the full name of one of them.
            base = root + "/Data/" + e.persistentPath();
        }
        for (const char *suffix : c.emptied)
            ASSERT_EQ(truncate((base + suffix).c_str(), 0), 0) << c.what;
        // The zeros have the length of the old contents, so unlike the emptied files these keep
        // their size and only their contents are wrong.
        if (c.zeroState)
            for (const char *suffix : {".state.0", ".state.1"})
                srtest::writeFile(base + suffix, std::string(srtest::readFile(base + suffix).size(), '\0'));
        {
            // A fresh registry has no cached table, so "/t" has to be opened from the damaged
            // files.
            SRRegistry registry("test");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            EXPECT_NE(thrownCodeOf<SRException>([&] { tree->tableReference("/t"); }), 0) << c.what;
            // This differs from an entry whose files are missing altogether, where deleteTable
            // gives SR_NO_TABLE: here the files exist, so the delete succeeds and a second one
            // finds no entry.
            EXPECT_EQ(tree->deleteTable("/t"), 0) << c.what;
            EXPECT_EQ(listingOf(*tree, "/", 1), (Lines{"t /kept"})) << c.what;
            EXPECT_EQ(tree->deleteTable("/t"), SR_NO_TABLE) << c.what;
        }
        SRRegistry registry("again");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        // Two tables had ten files each, so ten remain once this opening has removed those of
        // "/t".
        EXPECT_EQ(srtest::filesIn(root + "/Data").size(), 10u) << c.what << ": only the kept table's files";
        // "/kept" was never given a row, so none is the right number; tableReference would throw
        // if the table could no longer be opened.
        EXPECT_EQ(srtest::rowsOf(*tree->tableReference("/kept")).size(), 0u) << c.what;
    }
}

} // namespace
