// The sr_* functions' argument checks as one table: each case is a call, the code it
// must give and what it must leave in its output handle. Also run under valgrind, so a
// check that reads a dead handle's memory fails even where the value looks right.
#include <functional>

#include "sr_api_util.h"
#include "sr_handles.h"

namespace {

// The process's first two trees, opened before any test runs.
sr_opaque_handle_t firstTrees[2];

// Opens both trees in the environment's SetUp because googletest runs that ahead of the first
// test. Tree names come from a counter for the whole process, so a tree opened earlier by a
// fixture would take "0" and the name test would fail for reasons of order alone.
class FirstTrees : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the tests, so none of them runs against a
        // firstTrees entry that was not filled.
        ASSERT_EQ(sr_open_tree(&firstTrees[0], 0, 0), SR_SUCCESS);
        ASSERT_EQ(sr_open_tree(&firstTrees[1], 3, 1000), SR_SUCCESS);
    }
    void TearDown() override
    {
        // If SetUp stopped early the entry is still 0, and closing 0 succeeds without doing
        // anything, as the case "close_tree 0" shows; no check is needed before the call.
        sr_close_tree(firstTrees[0]);
        sr_close_tree(firstTrees[1]);
    }
};

// AddGlobalTestEnvironment must be called before RUN_ALL_TESTS, and initialising a namespace-scope
// variable gets that done before main. googletest takes ownership of the object and deletes it, so
// nothing here may do so.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new FirstTrees);

TEST(TreeNames, FirstTwoTreesAreNamedZeroAndOneAndAreApart)
{
    // Looks the numbers up in the handle table directly, since a tree's name is read from the
    // handle object. The lookup gives an empty pointer for an unknown number or one of another
    // kind, hence the assertion before the names are read.
    auto first = sr_api::Handles::Tree(firstTrees[0]), second = sr_api::Handles::Tree(firstTrees[1]);
    ASSERT_TRUE(first && second);
    EXPECT_STREQ(first->name(), "0");
    EXPECT_STREQ(second->name(), "1");
    EXPECT_NE(firstTrees[0], firstTrees[1]);

    // Both start empty, and a table made in one is not in the other.
    for (sr_opaque_handle_t tree : firstTrees) {
        // Both start at values that a correct answer replaces or allows: a count of 0 must have
        // been written by the call, as it began at -1, and a null list means that none was given
        // out.
        sr_entry_metadata_t *entries = nullptr;
        zt_int32_t count = -1;
        ASSERT_EQ(sr_get_directory_list(tree, "/", 1, &entries, &count), SR_SUCCESS);
        EXPECT_EQ(count, 0);
        // sr_free_directory_list refuses a null list with SR_NULL_POINTER, so it is called only
        // when there is something to free.
        if (entries)
            sr_free_directory_list(entries, count);
    }
    // Has to come after the loop above, which expects both trees to be empty. The table handle is
    // not closed here: it belongs to the tree's handle and goes with it in TearDown.
    sr_opaque_handle_t table = 0;
    ASSERT_EQ(srapi::createPeople(firstTrees[0], "/only_in_first", &table), SR_SUCCESS);
    // Starts at 1 so that the 0 expected below proves the failed open cleared its output, rather
    // than left it alone.
    sr_opaque_handle_t other = 1;
    EXPECT_EQ(sr_open_table(firstTrees[1], "/only_in_first", 0, &other), SR_NO_TABLE);
    EXPECT_EQ(other, 0u);
}

// Neither value can be a live handle here: numbers are handed out by counting up from 1, and a
// test process comes nowhere near these. The sentinel is also not zero, so "left alone" and
// "cleared" can be told apart.
constexpr sr_opaque_handle_t kSentinel = 0xfeedfacecafef00dULL;
constexpr sr_opaque_handle_t kMadeUp = 0x00007fff12345678ULL;

// What a case leaves in its output handle.
enum class Out { kNone, kUntouched, kZero, kHandle };

// The handles a case may use: tree and table are open, closed and dead_tree are numbers that were
// valid once and have been closed. The out pointer leads to a variable of the running loop pass,
// so a case must not keep it.
struct Context {
    sr_opaque_handle_t tree, table, closed, dead_tree;
    sr_opaque_handle_t *out;
};

// One row of the table below. The code -1 is a marker of this test, meaning that any result but
// SR_SUCCESS will do; other values are compared exactly. The text names the case in a failure
// message.
struct Case {
    const char *what;
    std::function<int(const Context &)> call;
    int code;
    Out out;
};

// The interface takes char **, so the literal's const is cast away; the text must not be written
// through this pointer. The arrays ending in 1 hold one element each, to match the count of 1
// passed with them.
char *names1[] = {const_cast<char *>("n")};
zt_value_t number = srtest::i32(5);
zt_value_t *values1[] = {&number};
zt_data_type_t types1[] = {ZT_INT32};
// Output places at namespace scope, so that the lambdas can use them without capturing anything.
// The cases share them and do not look at what is left there. Those that pass entries or metadata
// expect a failure, so nothing is freed; a new case that expects success would have to free what
// it receives.
zt_value_t field;
zt_value_t *fields1[] = {&field};
sr_entry_t entryType;
sr_storage_t entryStorage;
sr_entry_metadata_t *entries;
zt_int32_t entryCount;
sr_table_metadata_t *metadata;

// The cases run in this order on one fixture, so none may change "/people" or close c.table.
// Several break more than one argument to pin down which check comes first: sr_open_table with a
// null name, mode 99 and a null output gives SR_INVALID_PATHNAME; with a good name it gives
// SR_NULL_POINTER; with mode 8 as the only mistake it gives SR_INVALID_MODE and leaves the output
// alone. A case that passes c.out must not be marked kNone, or the table would misstate what is
// checked.
const Case cases[] = {
    // Opening tables: the name first, then the output, then the mode.
    {"open_table mode 8", [](auto &c) { return sr_open_table(c.tree, "/people", 8, c.out); }, SR_INVALID_MODE,
     Out::kUntouched},
    {"open_table mode -1", [](auto &c) { return sr_open_table(c.tree, "/people", -1, c.out); }, SR_INVALID_MODE,
     Out::kUntouched},
    {"open_table NULL name and NULL out: the name decides",
     [](auto &c) { return sr_open_table(c.tree, nullptr, 99, nullptr); }, SR_INVALID_PATHNAME, Out::kNone},
    {"open_table NULL out", [](auto &c) { return sr_open_table(c.tree, "/people", 99, nullptr); }, SR_NULL_POINTER,
     Out::kNone},
    {"open_table missing table", [](auto &c) { return sr_open_table(c.tree, "/nobody", 0, c.out); }, SR_NO_TABLE,
     Out::kZero},
    {"open_table mode 7", [](auto &c) { return sr_open_table(c.tree, "/people", 7, c.out); }, SR_SUCCESS,
     Out::kHandle},
    {"open_table relative name", [](auto &c) { return sr_open_table(c.tree, "people", 0, c.out); }, SR_SUCCESS,
     Out::kHandle},
    {"open_table through a closed tree", [](auto &c) { return sr_open_table(c.dead_tree, "/people", 0, c.out); },
     SR_INVALID_HANDLE, Out::kUntouched},
    {"open_table through a table handle", [](auto &c) { return sr_open_table(c.table, "/people", 0, c.out); },
     SR_INVALID_HANDLE, Out::kUntouched},
    {"open_tree NULL out", [](auto &) { return sr_open_tree(nullptr, 0, 0); }, SR_NULL_POINTER, Out::kNone},

    // Creating tables.
    {"create_table NULL name", [](auto &c) { return sr_create_table(c.tree, nullptr, nullptr, 0, c.out); },
     SR_INVALID_PATHNAME, Out::kZero},
    {"create_table NULL name and NULL out", [](auto &c) { return sr_create_table(c.tree, nullptr, nullptr, 0, nullptr); },
     SR_INVALID_PATHNAME, Out::kNone},
    {"create_table NULL out", [](auto &c) { return srapi::createPeople(c.tree, "/new_one", nullptr); },
     SR_NULL_POINTER, Out::kNone},
    {"create_table that exists", [](auto &c) { return srapi::createPeople(c.tree, "/people", c.out); },
     SR_TABLE_EXISTS, Out::kZero},
    {"create_table bad path", [](auto &c) { return srapi::createPeople(c.tree, "/a b", c.out); },
     SR_INVALID_PATHNAME, Out::kZero},
    {"create_table through a closed tree", [](auto &c) { return srapi::createPeople(c.dead_tree, "/x", c.out); },
     SR_INVALID_HANDLE, Out::kZero},

    // Selections: the table first, with the output cleared.
    {"select zero table", [](auto &c) { return sr_select(0, nullptr, 0, c.out, nullptr); }, SR_INVALID_HANDLE,
     Out::kZero},
    {"select closed table", [](auto &c) { return sr_select(c.closed, nullptr, 0, c.out, nullptr); },
     SR_INVALID_HANDLE, Out::kZero},
    {"select NULL out", [](auto &c) { return sr_select(c.table, nullptr, 0, nullptr, nullptr); }, SR_NULL_POINTER,
     Out::kNone},
    {"select bad selection", [](auto &c) { return sr_select(c.table, nullptr, 0, c.out, "n >"); },
     -1, Out::kZero}, // any failing code; checked below
    {"select all", [](auto &c) { return sr_select(c.table, nullptr, 0, c.out, nullptr); }, SR_SUCCESS,
     Out::kHandle},

    // Dead, made-up and wrong-kind table handles.
    {"add_row closed table", [](auto &c) { return sr_add_row(c.closed, names1, values1, types1, 1); },
     SR_INVALID_HANDLE, Out::kNone},
    {"add_row zero table", [](auto &) { return sr_add_row(0, names1, values1, types1, 1); }, SR_INVALID_HANDLE,
     Out::kNone},
    {"metadata closed table", [](auto &c) { return sr_get_table_metadata(c.closed, 1, &metadata); },
     SR_INVALID_HANDLE, Out::kNone},
    {"metadata made-up handle", [](auto &) { return sr_get_table_metadata(kMadeUp, 1, &metadata); },
     SR_INVALID_HANDLE, Out::kNone},
    {"metadata tree handle", [](auto &c) { return sr_get_table_metadata(c.tree, 1, &metadata); },
     SR_INVALID_HANDLE, Out::kNone},
    {"add_columns zero table", [](auto &) { return sr_add_columns(0, nullptr, 0); }, SR_INVALID_HANDLE, Out::kNone},
    {"delete_columns closed table", [](auto &c) { return sr_delete_columns(c.closed, names1, 1); },
     SR_INVALID_HANDLE, Out::kNone},
    {"delete_rows closed table", [](auto &c) { return sr_delete_rows(c.closed, "n == $I", 5); },
     SR_INVALID_HANDLE, Out::kNone},
    {"dump_table closed table", [](auto &c) { return sr_dump_table(c.closed); }, SR_INVALID_HANDLE, Out::kNone},
    {"dump_tree closed tree", [](auto &c) { return sr_dump_tree(c.dead_tree); }, SR_INVALID_HANDLE, Out::kNone},
    {"set_field_by_index closed table",
     [](auto &c) { return sr_set_field_by_index(c.closed, 0, "n", &number, ZT_INT32); }, SR_INVALID_HANDLE,
     Out::kNone},

    // Names: 207 or 31, as each function has it.
    {"change_column_name NULL new name", [](auto &c) { return sr_change_column_name(c.table, "n", nullptr); },
     SR_NULL_POINTER, Out::kNone},
    {"change_column_name NULL name", [](auto &c) { return sr_change_column_name(c.table, nullptr, "m"); },
     SR_NULL_POINTER, Out::kNone},
    {"change_default_value NULL name",
     [](auto &c) { return sr_change_default_value(c.table, nullptr, number, ZT_INT32); }, SR_NULL_POINTER,
     Out::kNone},
    {"create_directory NULL", [](auto &c) { return sr_create_directory(c.tree, nullptr, SR_TRANSIENT, 0); },
     SR_INVALID_PATHNAME, Out::kNone},
    {"delete_directory NULL", [](auto &c) { return sr_delete_directory(c.tree, nullptr, 1); }, SR_INVALID_PATHNAME,
     Out::kNone},
    {"change_current_directory NULL", [](auto &c) { return sr_change_current_directory(c.tree, nullptr); },
     SR_NULL_POINTER, Out::kNone},
    {"change_current_directory with //", [](auto &c) { return sr_change_current_directory(c.tree, "/a//b"); },
     SR_INVALID_DIRECTORY, Out::kNone},
    {"get_current_directory NULL", [](auto &c) { return sr_get_current_directory(c.tree, nullptr); },
     SR_NULL_POINTER, Out::kNone},
    {"is_in_directory NULL directory",
     [](auto &c) { return sr_is_in_directory(c.tree, nullptr, "people", &entryType, &entryStorage); },
     SR_NULL_POINTER, Out::kNone},
    {"is_in_directory NULL storage",
     [](auto &c) { return sr_is_in_directory(c.tree, "/", "people", &entryType, nullptr); }, SR_NULL_POINTER,
     Out::kNone},
    {"get_directory_list NULL count",
     [](auto &c) { return sr_get_directory_list(c.tree, "/", 0, &entries, nullptr); }, SR_NULL_POINTER,
     Out::kNone},
    {"get_directory_list no such directory",
     [](auto &c) { return sr_get_directory_list(c.tree, "/nowhere", 0, &entries, &entryCount); }, SR_NO_DIRECTORY,
     Out::kNone},
    {"free_directory_list NULL", [](auto &) { return sr_free_directory_list(nullptr, 3); }, SR_NULL_POINTER,
     Out::kNone},
    {"free_table_metadata NULL", [](auto &) { return sr_free_table_metadata(nullptr); }, SR_NULL_POINTER,
     Out::kNone},
    {"unmount NULL", [](auto &c) { return sr_unmount_directory(c.tree, nullptr); }, SR_INVALID_PATHNAME,
     Out::kNone},
    {"unmount what is not mounted", [](auto &c) { return sr_unmount_directory(c.tree, "/people"); },
     SR_NO_DIRECTORY, Out::kNone},
    {"move_entry NULL source", [](auto &c) { return sr_move_entry(c.tree, nullptr, "/x", 0); },
     SR_INVALID_PATHNAME, Out::kNone},
    {"copy_entry NULL target", [](auto &c) { return sr_copy_entry(c.tree, "/people", nullptr, 0); },
     SR_INVALID_PATHNAME, Out::kNone},
    {"move_table zero table", [](auto &) { return sr_move_table(0, "/x", 0); }, SR_INVALID_HANDLE, Out::kNone},
    {"copy_table NULL name", [](auto &c) { return sr_copy_table(c.table, nullptr, 0); }, SR_INVALID_PATHNAME,
     Out::kNone},
    {"merge_table zero table", [](auto &) { return sr_merge_table(0, "/people"); }, SR_INVALID_HANDLE, Out::kNone},
    {"merge_table NULL source", [](auto &c) { return sr_merge_table(c.table, nullptr); }, SR_INVALID_PATHNAME,
     Out::kNone},
    {"merge_table missing source", [](auto &c) { return sr_merge_table(c.table, "/nobody"); }, SR_NO_TABLE,
     Out::kNone},
    {"get_field_by_key NULL column",
     [](auto &c) { return sr_get_field_by_key(c.table, srtest::u64(1), ZT_UINT64, nullptr, &field); },
     SR_NULL_POINTER, Out::kNone},
    {"get_fields_by_key NULL names",
     [](auto &c) { return sr_get_fields_by_key(c.table, srtest::u64(1), ZT_UINT64, nullptr, fields1, 1); },
     SR_NULL_POINTER, Out::kNone},
    {"get_field_by_index NULL column", [](auto &c) { return sr_get_field_by_index(c.table, 0, nullptr, &field); },
     SR_NULL_POINTER, Out::kNone},
    {"get_fields_by_index NULL names", [](auto &c) { return sr_get_fields_by_index(c.table, 0, nullptr, fields1, 1); },
     SR_NULL_POINTER, Out::kNone},
    {"set_field_by_key NULL column",
     [](auto &c) { return sr_set_field_by_key(c.table, srtest::u64(1), ZT_UINT64, nullptr, &number, ZT_INT32); },
     SR_NULL_POINTER, Out::kNone},
    {"set_fields_by_key NULL names",
     [](auto &c) { return sr_set_fields_by_key(c.table, srtest::u64(1), ZT_UINT64, nullptr, values1, types1, 1); },
     SR_NULL_POINTER, Out::kNone},
    {"set_field_by_index NULL column",
     [](auto &c) { return sr_set_field_by_index(c.table, 0, nullptr, &number, ZT_INT32); }, SR_NULL_POINTER,
     Out::kNone},
    {"set_fields_by_index NULL names",
     [](auto &c) { return sr_set_fields_by_index(c.table, 0, nullptr, values1, types1, 1); }, SR_NULL_POINTER,
     Out::kNone},
    {"get_field_by_key missing key",
     [](auto &c) { return sr_get_field_by_key(c.table, srtest::u64(999), ZT_UINT64, "n", &field); },
     SR_KEY_NOT_FOUND, Out::kNone},
    {"dump_nested_tree NULL", [](auto &c) { return sr_dump_nested_tree(c.tree, nullptr); }, SR_NULL_POINTER,
     Out::kNone},
    {"dump_nested_tree outside every mount", [](auto &c) { return sr_dump_nested_tree(c.tree, "/people"); }, 36,
     Out::kNone},

    // Closing what is not open is no failure.
    {"close_tree 0", [](auto &) { return sr_close_tree(0); }, SR_SUCCESS, Out::kNone},
    {"close_tree made-up", [](auto &) { return sr_close_tree(kMadeUp); }, SR_SUCCESS, Out::kNone},
    {"close_tree closed", [](auto &c) { return sr_close_tree(c.dead_tree); }, SR_SUCCESS, Out::kNone},
    {"close_tree given a table handle", [](auto &c) { return sr_close_tree(c.table); }, SR_SUCCESS, Out::kNone},
    {"close_table 0", [](auto &) { return sr_close_table(0); }, SR_SUCCESS, Out::kNone},
    {"close_table closed", [](auto &c) { return sr_close_table(c.closed); }, SR_SUCCESS, Out::kNone},

    // Not implemented.
    {"begin_transaction", [](auto &c) { return sr_begin_transaction(c.tree); }, SR_NOT_IMPLEMENTED, Out::kNone},
    {"commit_transaction", [](auto &c) { return sr_commit_transaction(c.tree); }, SR_NOT_IMPLEMENTED, Out::kNone},
    {"cancel_transaction", [](auto &c) { return sr_cancel_transaction(c.tree); }, SR_NOT_IMPLEMENTED, Out::kNone},
    {"mount_directory", [](auto &c) { return sr_mount_directory(c.tree, "/m", "a,b"); }, SR_NOT_IMPLEMENTED,
     Out::kNone},
    {"mount_global_tree", [](auto &c) { return sr_mount_global_tree(c.tree, "/m", "a"); }, SR_NOT_IMPLEMENTED,
     Out::kNone},
    {"lock_tables", [](auto &c) { return sr_lock_tables(1, 5, nullptr, c.out, 1); }, SR_NOT_IMPLEMENTED,
     Out::kUntouched},
    {"unlock_tables", [](auto &) { return sr_unlock_tables(7); }, SR_NOT_IMPLEMENTED, Out::kNone},
    {"who_has_lock", [](auto &c) { return sr_who_has_lock(c.tree, "/people", nullptr); }, SR_NOT_IMPLEMENTED,
     Out::kNone},
    {"free_owner_list", [](auto &) { return sr_free_owner_list(nullptr); }, SR_NOT_IMPLEMENTED, Out::kNone},
    {"server_acknowledge", [](auto &c) { return sr_server_acknowledge(c.tree); }, SR_NOT_IMPLEMENTED, Out::kNone},
    {"join",
     [](auto &c) {
         // Both sides are the open table and the output is a real place, so the result cannot be
         // put down to a bad argument.
         return sr_join(c.table, "a", names1, 1, c.table, "b", names1, 1, "k", c.out, nullptr);
     },
     SR_NOT_IMPLEMENTED, Out::kUntouched},
};

// Gives the cases one open table with a single row, and two numbers that were valid handles until
// they were closed.
class Arguments : public ::testing::Test {
protected:
    // The assertions matter beyond reporting: googletest does not run the test body after a fatal
    // failure in SetUp, so the cases never see half-made handles.
    void SetUp() override
    {
        ASSERT_EQ(srapi::createPeople(*tree_, "/people", &table_), SR_SUCCESS);
        ASSERT_EQ(srapi::addPerson(table_, 1, "ann", 5), SR_SUCCESS);
        // A second handle on the same table is opened and closed while table_ stays open. The
        // table itself therefore still exists, and a call through closed_ can be refused only
        // because of its number.
        ASSERT_EQ(sr_open_table(*tree_, "/people", 0, &closed_), SR_SUCCESS);
        ASSERT_EQ(sr_close_table(closed_), SR_SUCCESS);
        // A separate tree is used up for this, because closing *tree_ would take table_ with it.
        ASSERT_EQ(sr_open_tree(&deadTree_, 0, 0), SR_SUCCESS);
        ASSERT_EQ(sr_close_tree(deadTree_), SR_SUCCESS);
    }

    srapi::Tree tree_;
    // Zero is never handed out as a handle number, so an unset member finds nothing.
    sr_opaque_handle_t table_ = 0, closed_ = 0, deadTree_ = 0;
};

TEST_F(Arguments, EachCaseGivesItsCodeAndLeavesItsOutput)
{
    // The checks in this loop are EXPECTs, so one wrong case is reported under its name and the
    // remaining ones still run.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set afresh for each case, so that a handle or a zero left by one case cannot pass for
        // the result of the next.
        sr_opaque_handle_t out = kSentinel;
        Context context{*tree_, table_, closed_, deadTree_, &out};
        int code = c.call(context);
        // The marker is tested first; compared as a code, it would demand that the call return
        // exactly -1.
        if (c.code == -1)
            EXPECT_NE(code, SR_SUCCESS);
        else
            EXPECT_EQ(code, c.code);
        // For kNone the case never receives the address of out, so the sentinel check holds by
        // itself; it has force for kUntouched, where the call had the address and must not have
        // written there.
        switch (c.out) {
        case Out::kNone:
        case Out::kUntouched:
            EXPECT_EQ(out, kSentinel);
            break;
        case Out::kZero:
            // As out began at the sentinel, a zero can only have been written by the call.
            EXPECT_EQ(out, 0u);
            break;
        case Out::kHandle:
            // Both comparisons are needed: 0 would mean a cleared output, the sentinel one that
            // was never filled.
            EXPECT_NE(out, 0u);
            EXPECT_NE(out, kSentinel);
            // Reading a row through the handle shows that it works and is not merely some number.
            // The expected 1 is the row from SetUp, which the selection without a condition
            // returns as well.
            EXPECT_EQ(srapi::rowCount(out), 1);
            // A selection's result is closed in the same way as an opened table.
            EXPECT_EQ(sr_close_table(out), SR_SUCCESS);
            // rowCount gives -1 when the handle is refused, which sets this apart from an empty
            // table's 0.
            EXPECT_EQ(srapi::rowCount(out), -1) << "a closed handle must be refused";
            break;
        }
    }
    // Nothing above changed the table.
    EXPECT_EQ(srapi::rowCount(table_), 1);
    // A count of 1 would also hold if the row had been replaced, so its text is compared too.
    // Reading through table_ at this point also shows that sr_close_tree, which was given this
    // handle in one case, did not close it.
    EXPECT_EQ(srapi::textOf(table_, 1, "name"), "ann");
}

} // namespace

namespace {

// A handle is a registered number, not an address: the address of a live handle object,
// or a number that was closed, is refused even when the memory behind it is valid.
TEST(HandleValues, AddressesAndClosedNumbersAreRefused)
{
    srapi::Tree tree;
    sr_opaque_handle_t table = 0;
    ASSERT_EQ(srapi::createPeople(*tree, "/people", &table), SR_SUCCESS);
    // Holding this pointer to the end of the test keeps the handle object alive even after
    // sr_close_table. The address below thus stays that of valid memory, and no later handle
    // object can be placed there.
    auto object = sr_api::Handles::Table(table);
    ASSERT_TRUE(object);
    // Goes through uintptr_t, the integer type meant to hold a pointer, before the conversion to
    // the handle type.
    auto address = static_cast<sr_opaque_handle_t>(reinterpret_cast<uintptr_t>(object.get()));
    // The lookup searches a map by number and never follows the value as a pointer, so an address
    // is just an unknown number.
    EXPECT_EQ(srapi::addPerson(address, 1, "ann", 1), SR_INVALID_HANDLE);
    EXPECT_EQ(srapi::rowCount(address), -1);

    // Closing and opening again never hands the same number out twice.
    ASSERT_EQ(sr_close_table(table), SR_SUCCESS);
    sr_opaque_handle_t again = 0;
    ASSERT_EQ(sr_open_table(*tree, "/people", 0, &again), SR_SUCCESS);
    // The counter only goes up and closing does not lower it: if table was 5, closing it erases
    // entry 5 and the next handle entered gets 6.
    EXPECT_NE(again, table);
    // The same row is offered through the old number first and then through the new one, so the
    // only difference between refusal and success is the handle.
    EXPECT_EQ(srapi::addPerson(table, 2, "bob", 2), SR_INVALID_HANDLE);
    EXPECT_EQ(srapi::addPerson(again, 2, "bob", 2), SR_SUCCESS);
    // One row, not more: the refused calls, through the address and through the closed number,
    // added nothing to the table.
    EXPECT_EQ(srapi::rowCount(again), 1);
}

} // namespace
