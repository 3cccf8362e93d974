// The function interface end to end: which handles live and die with trees, deleted
// tables and selections; rows, selections and merges through the sr_* functions;
// directories, copies and persistent trees mounted from private directories.
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "sr_api_deferred.h"
#include "sr_api_util.h"

namespace {

using srapi::addPerson;
using srapi::createPeople;
using srapi::rowCount;
using srapi::textOf;

// One tree gives two handles on a table and one on a selection. After the close the table handles
// must be refused, while the selection keeps its rows and has to be closed by hand.
TEST(Ownership, ClosingATreeClosesItsTablesButNotASelectionResult)
{
    sr_opaque_handle_t tree = 0, table = 0, second = 0, result = 0;
    ASSERT_EQ(sr_open_tree(&tree, 0, 0), SR_SUCCESS);
    ASSERT_EQ(createPeople(tree, "/people", &table), SR_SUCCESS);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(addPerson(table, i, i == 2 ? "bob" : "ann", i * 10), SR_SUCCESS);
    // This second handle comes from opening the table rather than creating it, to show that the
    // close reaches both kinds.
    ASSERT_EQ(sr_open_table(tree, "/people", 1, &second), SR_SUCCESS);
    // The rows hold n 10, 20 and 30, so the argument 15 picks keys 2 and 3. A null column list
    // with count 0 keeps the columns, which is why name can be read from the result below.
    ASSERT_EQ(sr_select(table, nullptr, 0, &result, "n > $I", 15), SR_SUCCESS);

    ASSERT_EQ(sr_close_tree(tree), SR_SUCCESS);
    // rowCount reports a refused handle as -1, which cannot be mistaken for an empty table's 0.
    EXPECT_EQ(rowCount(table), -1);
    EXPECT_EQ(addPerson(second, 9, "x", 9), SR_INVALID_HANDLE);
    // The result still answers, with the rows of keys 2 and 3.
    EXPECT_EQ(rowCount(result), 2);
    EXPECT_EQ(textOf(result, 2, "name"), "bob");
    // Key 1 has n 10 and was not selected. textOf returns the failing code as text, so a missing
    // row shows up as an unequal string.
    EXPECT_EQ(textOf(result, 1, "name"), "<code 405>");
    EXPECT_EQ(sr_close_tree(tree), SR_SUCCESS) << "a second close finds nothing";
    EXPECT_EQ(sr_close_table(result), SR_SUCCESS);
    EXPECT_EQ(rowCount(result), -1);
}

// Trees a and b each have a table named /t. Deleting it in a must close both of a's handles on it
// and leave alone a's other table, b's table and the selection made earlier.
TEST(Ownership, DeletingATableClosesItsHandlesOfThatTreeHandleOnly)
{
    srapi::Tree a, b;
    sr_opaque_handle_t a1 = 0, a2 = 0, b1 = 0, result = 0, other = 0;
    ASSERT_EQ(createPeople(*a, "/t", &a1), SR_SUCCESS);
    ASSERT_EQ(sr_open_table(*a, "/t", 0, &a2), SR_SUCCESS);
    ASSERT_EQ(createPeople(*a, "/u", &other), SR_SUCCESS);
    ASSERT_EQ(createPeople(*b, "/t", &b1), SR_SUCCESS);
    ASSERT_EQ(addPerson(a1, 1, "ann", 1), SR_SUCCESS);
    ASSERT_EQ(addPerson(b1, 1, "bea", 1), SR_SUCCESS);
    // With a null condition the selection takes every row. It is made before the delete because a1
    // cannot be read afterwards.
    ASSERT_EQ(sr_select(a1, nullptr, 0, &result, nullptr), SR_SUCCESS);

    // A relative name, resolved against the current directory.
    ASSERT_EQ(sr_delete_table(*a, "t"), SR_SUCCESS);
    // The handles were opened as "/t" while the delete says "t", so they are found by the resolved
    // path and not by the text passed in.
    EXPECT_EQ(rowCount(a1), -1);
    EXPECT_EQ(rowCount(a2), -1);
    EXPECT_EQ(rowCount(other), 0) << "another table of the tree keeps its handle";
    EXPECT_EQ(textOf(b1, 1, "name"), "bea") << "the same name in another tree keeps its handle";
    EXPECT_EQ(textOf(result, 1, "name"), "ann") << "a selection result is no handle of the table";
    EXPECT_NE(sr_delete_table(*a, "/t"), SR_SUCCESS);
    // Starting from a value other than 0 shows that a failed open itself writes 0 to the handle.
    sr_opaque_handle_t gone = 5;
    EXPECT_EQ(sr_open_table(*a, "/t", 0, &gone), SR_NO_TABLE);
    EXPECT_EQ(gone, 0u);
    sr_close_table(result);
}

// The tables /m/x and /x differ only by the mount point. Matching handles on the last part of the
// path alone would close keep as well.
TEST(Ownership, DeletingATableInAMountedTreeClosesItsHandles)
{
    srapi::Tree tree;
    sr_opaque_handle_t table = 0, keep = 0;
    ASSERT_EQ(sr_mount_transient(*tree, "/m"), SR_SUCCESS);
    ASSERT_EQ(createPeople(*tree, "/m/x", &table), SR_SUCCESS);
    ASSERT_EQ(createPeople(*tree, "/x", &keep), SR_SUCCESS);
    ASSERT_EQ(sr_delete_table(*tree, "/m/x"), SR_SUCCESS);
    EXPECT_EQ(rowCount(table), -1);
    EXPECT_EQ(rowCount(keep), 0) << "/x of the tree itself is another table";
}

// Handles closed while other threads use them: every call either runs on a live handle
// or is refused with 30, never touches a handle destroyed under it (the sanitizers and
// valgrind watch the memory).
TEST(Ownership, HandlesClosedWhileOtherThreadsUseThem)
{
    // A plain handle is used here, not srapi::Tree, because the tree is closed in the middle of
    // the test while threads still use its table.
    sr_opaque_handle_t tree = 0, first = 0;
    ASSERT_EQ(sr_open_tree(&tree, 0, 0), SR_SUCCESS);
    ASSERT_EQ(createPeople(tree, "/t", &first), SR_SUCCESS);
    ASSERT_EQ(addPerson(first, 1, "ann", 1), SR_SUCCESS);
    // The user threads load this handle anew for each read, and the main thread swaps it. It is
    // atomic because both sides touch it without a lock.
    std::atomic<sr_opaque_handle_t> current{first};
    std::atomic<bool> stop{false};
    // Each read adds to exactly one count: live for a row with n 1, refused for SR_INVALID_HANDLE,
    // other for anything else. The test holds only if other stays 0.
    std::atomic<long> live{0}, refused{0}, other{0};
    std::vector<std::thread> users;
    for (int i = 0; i < 2; ++i) {
        users.emplace_back([&] {
            while (!stop) {
                zt_value_t n{};
                // The main thread may close the handle between this load and the lookup, so a
                // refusal is a valid outcome here and not an error.
                int rc = sr_get_field_by_key(current.load(), srtest::u64(1), ZT_UINT64, "n", &n);
                (rc == SR_SUCCESS && n.val_int32 == 1 ? live : rc == SR_INVALID_HANDLE ? refused : other)++;
            }
        });
    }
    // Wait until a thread has used the first handle, however slowly threads are run.
    auto waitFor = [](const std::atomic<long> &count) {
        // The deadline turns a count that never moves into a failed expectation below instead of
        // an endless wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    // Without this wait all the rounds could pass before a user thread ran, and live could still
    // be 0 at the end.
    waitFor(live);
    for (int round = 0; round < 100; ++round) {
        sr_opaque_handle_t next = 0;
        ASSERT_EQ(sr_open_table(tree, "/t", 0, &next), SR_SUCCESS);
        // The new handle is published before the old one is closed, so only a thread that had
        // already loaded the old handle can be refused during the rounds.
        sr_opaque_handle_t old = current.exchange(next);
        ASSERT_EQ(sr_close_table(old), SR_SUCCESS);
    }
    // Last, the tree goes with the table handle still in use.
    sr_close_tree(tree);
    // Refusals from the rounds are dropped so that the wait below needs a new one. current still
    // names the last handle, which went with the tree, so the reads now fail.
    refused = 0;
    waitFor(refused);
    // The user loops end only on this flag, so it must be set before the joins.
    stop = true;
    for (std::thread &t : users)
        t.join();
    EXPECT_GT(live.load(), 0);
    EXPECT_GT(refused.load(), 0) << "the table handle closed with the tree is refused";
    EXPECT_EQ(other.load(), 0);
}

// Rows through every field function; the expected values are the ones written.
TEST(Rows, FieldsByKeyAndIndexSelectionsAndDeletions)
{
    srapi::Tree tree;
    sr_opaque_handle_t table = 0;
    ASSERT_EQ(createPeople(*tree, "/people", &table), SR_SUCCESS);
    // These become keys 100 to 103 with n 0 to 3. The third name holds quotes to test how text
    // arguments are passed in a condition further down.
    const char *names[] = {"ann", "bob", "cy \"q\"", "dee"};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(addPerson(table, 100 + i, names[i], i), SR_SUCCESS);
    // The refused add must leave the row as it was; the last line of the test still finds "ann"
    // under key 100.
    EXPECT_EQ(addPerson(table, 100, "again", 9), SR_DUPLICATE_KEY);

    char *columns[] = {const_cast<char *>("name"), const_cast<char *>("n")};
    zt_value_t name{}, n{};
    zt_value_t *outs[] = {&name, &n};
    // One call fills both values, in the order of columns. The text it returns belongs to the
    // caller and is released with std::free.
    ASSERT_EQ(sr_get_fields_by_key(*&table, srtest::u64(102), ZT_UINT64, columns, outs, 2), SR_SUCCESS);
    EXPECT_STREQ(name.ptr_char, "cy \"q\"");
    EXPECT_EQ(n.val_int32, 2);
    std::free(name.ptr_char);

    // This value is used twice: for key 101 alone, and for index 3 together with a new name. Both
    // rows therefore end with n 7.
    zt_value_t seven = srtest::i32(7);
    ASSERT_EQ(sr_set_field_by_key(table, srtest::u64(101), ZT_UINT64, "n", &seven, ZT_INT32), SR_SUCCESS);
    zt_value_t text = srtest::ptr("eve");
    zt_value_t *values[] = {&text, &seven};
    zt_data_type_t types[] = {ZT_CHAR_PTR, ZT_INT32};
    // Indexes count from 0, so index 3 is the fourth row, key 103, which changes from "dee" with 3
    // to "eve" with 7.
    ASSERT_EQ(sr_set_fields_by_index(table, 3, columns, values, types, 2), SR_SUCCESS);
    zt_value_t field{};
    ASSERT_EQ(sr_get_field_by_index(table, 3, "name", &field), SR_SUCCESS);
    EXPECT_STREQ(field.ptr_char, "eve");
    std::free(field.ptr_char);
    // Four rows have indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(sr_get_field_by_index(table, 4, "name", &field), SR_INVALID_ROW_INDEX);

    // n is now 0, 7, 2, 7: a selection with arguments, one column.
    sr_opaque_handle_t result = 0;
    char *one[] = {const_cast<char *>("name")};
    ASSERT_EQ(sr_select(table, one, 1, &result, "n == $I && name != $S", 7, "bob"), SR_SUCCESS);
    EXPECT_EQ(rowCount(result), 1);
    sr_table_metadata_t *metadata = nullptr;
    ASSERT_EQ(sr_get_table_metadata(result, 1, &metadata), SR_SUCCESS);
    // Columns are checked by name, so the test does not depend on their order or on how many the
    // result has.
    std::set<std::string> got;
    for (zt_uint32_t i = 0; i < metadata->number_of_columns; ++i)
        got.insert(metadata->column_definitions[i].name);
    sr_free_table_metadata(metadata);
    EXPECT_TRUE(got.count("name"));
    EXPECT_FALSE(got.count("n"));
    sr_close_table(result);

    // A quoted text argument holding a quote deletes exactly its row.
    ASSERT_EQ(sr_delete_rows(table, "name == $S", "cy \"q\""), SR_SUCCESS);
    EXPECT_EQ(rowCount(table), 3);
    EXPECT_EQ(textOf(table, 102, "name"), "<code 405>");
    // Keys 100, 101 and 103 remain at this point. The condition takes 101 and 103, which leaves
    // only key 100 with n 0.
    ASSERT_EQ(sr_delete_rows(table, "n == $I", 7), SR_SUCCESS);
    EXPECT_EQ(rowCount(table), 1);
    EXPECT_EQ(textOf(table, 100, "name"), "ann");
}

TEST(Columns, AddRenameDefaultAndDelete)
{
    srapi::Tree tree;
    sr_opaque_handle_t table = 0;
    ASSERT_EQ(createPeople(*tree, "/people", &table), SR_SUCCESS);
    // The column starts with default 3. The row is added only after the default becomes 40, so
    // reading 40 shows that the later default is the one applied.
    sr_column_t extra[] = {srtest::column("age", ZT_INT32, SR_STANDARD, srtest::i32(3))};
    ASSERT_EQ(sr_add_columns(table, extra, 1), SR_SUCCESS);
    EXPECT_EQ(sr_add_columns(table, extra, 1), SR_DUPLICATE_COLUMN);
    ASSERT_EQ(sr_change_default_value(table, "age", srtest::i32(40), ZT_INT32), SR_SUCCESS);
    ASSERT_EQ(addPerson(table, 1, "ann", 1), SR_SUCCESS);
    zt_value_t age{};
    ASSERT_EQ(sr_get_field_by_key(table, srtest::u64(1), ZT_UINT64, "age", &age), SR_SUCCESS);
    EXPECT_EQ(age.val_int32, 40);
    ASSERT_EQ(sr_change_column_name(table, "age", "years"), SR_SUCCESS);
    // After the rename the old name finds nothing, so the column has to be deleted as "years".
    EXPECT_EQ(sr_get_field_by_key(table, srtest::u64(1), ZT_UINT64, "age", &age), SR_NO_COLUMN);
    char *gone[] = {const_cast<char *>("years")};
    ASSERT_EQ(sr_delete_columns(table, gone, 1), SR_SUCCESS);
    sr_table_metadata_t *metadata = nullptr;
    ASSERT_EQ(sr_get_table_metadata(table, 1, &metadata), SR_SUCCESS);
    // Deleting a column leaves the row itself in place.
    EXPECT_EQ(metadata->number_of_rows, 1u);
    for (zt_uint32_t i = 0; i < metadata->number_of_columns; ++i)
        EXPECT_STRNE(metadata->column_definitions[i].name, "years");
    sr_free_table_metadata(metadata);
}

// Target has keys 1 and 2, source has 2 and 3. The merge gives three rows, and for the shared key
// 2 the source's "bobby" replaces "bob".
TEST(Merge, SourceRowsAndFieldsReachTheTargetFromAMountedTree)
{
    srtest::TempDir dir(true);
    srapi::Tree tree;
    sr_opaque_handle_t target = 0, source = 0;
    ASSERT_EQ(sr_mount_persistent(*tree, "/p", dir.path().c_str()), SR_SUCCESS);
    ASSERT_EQ(createPeople(*tree, "/target", &target), SR_SUCCESS);
    ASSERT_EQ(createPeople(*tree, "/p/source", &source), SR_SUCCESS);
    ASSERT_EQ(addPerson(target, 1, "ann", 1), SR_SUCCESS);
    ASSERT_EQ(addPerson(target, 2, "bob", 2), SR_SUCCESS);
    ASSERT_EQ(addPerson(source, 2, "bobby", 2), SR_SUCCESS);
    ASSERT_EQ(addPerson(source, 3, "cy", 3), SR_SUCCESS);

    // This makes the bare name "source" below mean /p/source, although the target lies outside the
    // mounted directory.
    ASSERT_EQ(sr_change_current_directory(*tree, "/p"), SR_SUCCESS);
    ASSERT_EQ(sr_merge_table(target, "source"), SR_SUCCESS);
    EXPECT_EQ(rowCount(target), 3);
    EXPECT_EQ(textOf(target, 1, "name"), "ann");
    EXPECT_EQ(textOf(target, 2, "name"), "bobby");
    EXPECT_EQ(textOf(target, 3, "name"), "cy");
    EXPECT_EQ(rowCount(source), 2) << "the source does not change";
    EXPECT_EQ(sr_merge_table(target, "/p/none"), SR_NO_TABLE);
}

TEST(Directories, EntriesListingsAndTheCurrentDirectory)
{
    srapi::Tree tree;
    sr_opaque_handle_t table = 0;
    // The last argument, 1, has the missing parent /a made too. SR_PERSISTENT is accepted, yet the
    // entries below are expected to report SR_TRANSIENT.
    ASSERT_EQ(sr_create_directory(*tree, "/a/b", SR_PERSISTENT, 1), SR_SUCCESS);
    ASSERT_EQ(createPeople(*tree, "/a/b/t", &table), SR_SUCCESS);

    struct {
        const char *directory, *entry;
        int code;
        sr_entry_t type;
        sr_storage_t storage;
    } const entries[] = {
        {"/a", "b", SR_SUCCESS, SR_DIRECTORY, SR_TRANSIENT},
        {"/a/b", "t", SR_SUCCESS, SR_TABLE, SR_TRANSIENT},
    };
    for (const auto &e : entries) {
        SCOPED_TRACE(std::string(e.directory) + " " + e.entry);
        // Both start with values that no case expects, so a call that left them unwritten would
        // fail the checks.
        sr_entry_t type = SR_REGISTRY;
        sr_storage_t storage = SR_REMOTE;
        EXPECT_EQ(sr_is_in_directory(*tree, e.directory, e.entry, &type, &storage), e.code);
        EXPECT_EQ(type, e.type);
        EXPECT_EQ(storage, e.storage);
    }

    sr_entry_metadata_t *list = nullptr;
    zt_int32_t count = 0;
    // With 1 the listing goes down into subdirectories, and each name is a full path: /a/b and
    // also /a/b/t.
    ASSERT_EQ(sr_get_directory_list(*tree, "/a", 1, &list, &count), SR_SUCCESS);
    std::set<std::string> names;
    for (zt_int32_t i = 0; i < count; ++i)
        names.insert(list[i].name);
    // The names were copied into strings above, so the list can go before they are compared. It is
    // freed with the count it came with.
    EXPECT_EQ(sr_free_directory_list(list, count), SR_SUCCESS);
    EXPECT_EQ(names, (std::set<std::string>{"/a/b", "/a/b/t"}));

    // The trailing slash is accepted but not kept: the directory reads back as "/a/b".
    ASSERT_EQ(sr_change_current_directory(*tree, "/a/b/"), SR_SUCCESS);
    char *current = nullptr;
    ASSERT_EQ(sr_get_current_directory(*tree, &current), SR_SUCCESS);
    EXPECT_STREQ(current, "/a/b");
    std::free(current);
    sr_opaque_handle_t relative = 0;
    ASSERT_EQ(sr_open_table(*tree, "t", 0, &relative), SR_SUCCESS);

    // The current directory moves out of /a before /a is deleted. With 0 the delete refuses a
    // directory that has entries, and with 1 it takes them along.
    ASSERT_EQ(sr_change_current_directory(*tree, "/"), SR_SUCCESS);
    EXPECT_EQ(sr_delete_directory(*tree, "/a", 0), SR_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(sr_delete_directory(*tree, "/a", 1), SR_SUCCESS);
    EXPECT_EQ(sr_get_directory_list(*tree, "/a", 0, &list, &count), SR_NO_DIRECTORY);
}

TEST(Copies, TablesAndEntriesCopiedAndMoved)
{
    srapi::Tree tree;
    sr_opaque_handle_t table = 0, copy = 0;
    ASSERT_EQ(createPeople(*tree, "/t", &table), SR_SUCCESS);
    ASSERT_EQ(addPerson(table, 1, "ann", 1), SR_SUCCESS);
    // The last argument decides what happens if the target exists: 0 refuses, as the repeated call
    // shows, and 1 replaces it.
    ASSERT_EQ(sr_copy_table(table, "/t2", 0), SR_SUCCESS);
    EXPECT_EQ(sr_copy_table(table, "/t2", 0), SR_TABLE_EXISTS);
    ASSERT_EQ(addPerson(table, 2, "bob", 2), SR_SUCCESS);
    // The first copy held one row. Finding two afterwards shows that this call replaced it.
    ASSERT_EQ(sr_copy_table(table, "/t2", 1), SR_SUCCESS);
    ASSERT_EQ(sr_open_table(*tree, "/t2", 0, &copy), SR_SUCCESS);
    EXPECT_EQ(rowCount(copy), 2);

    ASSERT_EQ(sr_create_directory(*tree, "/d", SR_TRANSIENT, 0), SR_SUCCESS);
    ASSERT_EQ(sr_move_entry(*tree, "/t2", "/d/t3", 0), SR_SUCCESS);
    sr_opaque_handle_t moved = 0;
    EXPECT_EQ(sr_open_table(*tree, "/t2", 0, &moved), SR_NO_TABLE);
    ASSERT_EQ(sr_open_table(*tree, "/d/t3", 0, &moved), SR_SUCCESS);
    // Key 2 reached the copy only through the replacing call, so finding it here shows that the
    // move carried the current rows.
    EXPECT_EQ(textOf(moved, 2, "name"), "bob");
    // Copying a directory brings its tables too, so /e/t3 exists afterwards and the last copy onto
    // it is refused.
    ASSERT_EQ(sr_copy_entry(*tree, "/d", "/e", 0), SR_SUCCESS);
    sr_opaque_handle_t copied = 0;
    ASSERT_EQ(sr_open_table(*tree, "/e/t3", 0, &copied), SR_SUCCESS);
    EXPECT_EQ(rowCount(copied), 2);
    EXPECT_EQ(sr_copy_entry(*tree, "/d/t3", "/e/t3", 0), SR_ENTRY_EXISTS);
}

// Persistent trees: a table written through one tree handle is read through another
// that mounts the same directory, and the local-tree mount creates what is missing
// whatever its create argument says.
TEST(Persistent, MountedDirectoriesKeepTheirTables)
{
    srtest::TempDir dir(true);
    {
        // The writer lives only in this block, so it is destroyed before the reader mounts the
        // directory.
        srapi::Tree writer;
        sr_opaque_handle_t table = 0;
        ASSERT_EQ(sr_mount_persistent(*writer, "/p", dir.path().c_str()), SR_SUCCESS);
        ASSERT_EQ(createPeople(*writer, "/p/t", &table), SR_SUCCESS);
        ASSERT_EQ(addPerson(table, 1, "ann", 1), SR_SUCCESS);
        sr_entry_t type = SR_UNKNOWN_ENTRY;
        sr_storage_t storage = SR_UNKNOWN_STORAGE;
        ASSERT_EQ(sr_is_in_directory(*writer, "/p", "t", &type, &storage), SR_SUCCESS);
        EXPECT_EQ(type, SR_TABLE);
        EXPECT_EQ(storage, SR_PERSISTENT);
        EXPECT_EQ(sr_dump_nested_tree(*writer, "/p/t"), SR_SUCCESS);
    }
    srapi::Tree reader;
    // The mount point differs from the writer's. A table's place depends only on the directory, so
    // what was /p/t is now /q/t.
    ASSERT_EQ(sr_mount_local(*reader, "/q", dir.path().c_str()), SR_SUCCESS);
    sr_opaque_handle_t table = 0;
    ASSERT_EQ(sr_open_table(*reader, "/q/t", 0, &table), SR_SUCCESS);
    EXPECT_EQ(textOf(table, 1, "name"), "ann");
    // /q/inner is not a mount point itself, but it lies inside one, and that is enough for the
    // refusal.
    EXPECT_EQ(sr_mount_transient(*reader, "/q/inner"), SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT);

    std::string fresh = dir / "fresh";
    ASSERT_EQ(sr_mount_local_tree(*reader, "/f", fresh.c_str(), 0), SR_SUCCESS);
    struct stat st;
    EXPECT_EQ(stat((fresh + "/Metadata").c_str(), &st), 0) << "the tree's files were made";
    ASSERT_EQ(sr_unmount_directory(*reader, "/f"), SR_SUCCESS);
    EXPECT_EQ(sr_unmount_directory(*reader, "/f"), SR_NO_DIRECTORY);
    ASSERT_EQ(sr_unmount_directory(*reader, "/q"), SR_SUCCESS);
    sr_opaque_handle_t gone = 1;
    EXPECT_EQ(sr_open_table(*reader, "/q/t", 0, &gone), SR_NO_TABLE);
}

// Changes held in memory for a scope: the tables held commit once at its end, or roll
// back together when it fails; a held table deleted and made anew inside it is no bar.
TEST(Held, ChangesCommitTogetherOrRollBackTogether)
{
    // Each table starts with one row. A commit adds three to the first and two to the second,
    // giving 4 and 3; a rollback leaves 1 and 1. Recreating the first table leaves only its new
    // row, while the second still gets 3.
    struct Case {
        const char *what;
        int result;        // what the scope returns
        bool recreate;     // the first table deleted and made anew inside the scope
        long first, second; // rows after it
    } cases[] = {
        {"committed", 0, false, 4, 3},
        {"rolled back", 7, false, 1, 1},
        {"a held table deleted and made anew", 0, true, 1, 3},
    };
    for (const Case &c : cases) {
        // Each case has its own directory and tree, so the row counts do not carry over from the
        // case before.
        srtest::TempDir dir(true);
        srapi::Tree tree;
        ASSERT_EQ(sr_mount_persistent(*tree, "/p", dir.path().c_str()), SR_SUCCESS);
        sr_opaque_handle_t first = 0, second = 0;
        ASSERT_EQ(createPeople(*tree, "/p/a", &first), SR_SUCCESS);
        ASSERT_EQ(createPeople(*tree, "/p/b", &second), SR_SUCCESS);
        ASSERT_EQ(addPerson(first, 1, "ann", 1), SR_SUCCESS);
        ASSERT_EQ(addPerson(second, 1, "ann", 1), SR_SUCCESS);
        EXPECT_EQ(zt_sr_hold_table(first), SR_INVALID_OP) << "outside a scope";
        // The callback takes only a void pointer and its lambda captures nothing, so everything it
        // needs is passed in this struct.
        struct Scope {
            const Case &c;
            sr_opaque_handle_t tree, first, second;
        } scope{c, *tree, first, second};
        // The callback's result decides the outcome, 0 to commit and 7 to roll back, and is handed
        // back as rc. The other codes, 100 and up, tell which step failed.
        int rc = zt_sr_run_held(
            [](void *arg) {
                Scope &s = *static_cast<Scope *>(arg);
                // Both tables are held before the first change, so that the changes to both belong
                // to the same commit or rollback.
                for (sr_opaque_handle_t t : {s.first, s.second})
                    if (int rc = zt_sr_hold_table(t))
                        return 100 + rc;
                for (zt_uint64_t k = 2; k <= 4; ++k)
                    if (addPerson(s.first, k, "bob", 2) != SR_SUCCESS)
                        return 200;
                for (zt_uint64_t k = 2; k <= 3; ++k)
                    if (addPerson(s.second, k, "cid", 3) != SR_SUCCESS)
                        return 201;
                // The changes are there for this thread's readers before the end.
                if (rowCount(s.first) != 4)
                    return 202;
                // Deleting the table closes s.first, so the new row goes in through the handle
                // that createPeople returns.
                if (s.c.recreate) {
                    sr_opaque_handle_t again = 0;
                    if (sr_delete_table(s.tree, "/p/a") != SR_SUCCESS || createPeople(s.tree, "/p/a", &again) ||
                        addPerson(again, 1, "dee", 4) != SR_SUCCESS)
                        return 203;
                }
                return s.c.result;
            },
            &scope);
        EXPECT_EQ(rc, c.result) << c.what;
        // What a new tree of another registry reads from the files.
        srapi::Tree reader;
        // The first tree is still open here, so the counts below show what reached the files and
        // not what its handles see.
        ASSERT_EQ(sr_mount_local(*reader, "/q", dir.path().c_str()), SR_SUCCESS);
        sr_opaque_handle_t a = 0, b = 0;
        ASSERT_EQ(sr_open_table(*reader, "/q/a", 0, &a), SR_SUCCESS) << c.what;
        ASSERT_EQ(sr_open_table(*reader, "/q/b", 0, &b), SR_SUCCESS) << c.what;
        EXPECT_EQ(rowCount(a), c.first) << c.what;
        EXPECT_EQ(rowCount(b), c.second) << c.what;
        // The tables are free again: a change of its own commits.
        EXPECT_EQ(addPerson(second, 9, "eve", 9), SR_SUCCESS) << c.what;
    }
}

} // namespace
