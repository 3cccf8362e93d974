// Table objects through a real registry tree: changes applied to "<name>__tmp" and
// committed or aborted, the callbacks with what they receive, failures that leave the
// table as it was, values that must survive the trip, replaced tables, settling of a
// table copy, and catch-up between two nodes' contexts.
#include <string.h>

#include "vu_test_util.h"

using namespace vutest;

namespace {

// The fixed name the tests look under for the temporary: execute in vu_apply.cpp builds it as the
// object's path plus "__tmp", so kCopy has to change with that suffix.
constexpr const char *kTable = "/vu/people";
constexpr const char *kCopy = "/vu/people__tmp";

// Each test gets its own directory, registry and context h over one table (id 7) and one file (id
// 8). The usual path is to record changes on h, take them with updates(), then apply and commit or
// abort that buffer, reading the registry back by name to see what moved.
class Tables : public ::testing::Test {
protected:
    Tables() : tree(dir / "registry") {}
    void SetUp() override
    {
        ASSERT_EQ(createPeople(*tree, kTable), 0);
        ASSERT_EQ(open(&h), 0) << errorText();
    }
    void TearDown() override { vu_term_1(h); }
    int open(vu_handle_t *out)
    {
        // The "%s" in the object and version file names is filled from the trailing directory
        // argument, which is why tests find them at dir / "file" and dir / "versions".
        vu_object_t objects[] = {{VU_OBJ_TABLE, 7, "/vu/people"}, {VU_OBJ_FILE, 8, "%s/file"}};
        return vu_init_1(objects, 2, "%s/versions", *tree, out, dir.path().c_str());
    }
    // A failed open of any kind counts as no copy, so this tells presence only and hides the
    // registry's code.
    bool copyExists()
    {
        sr_opaque_handle_t t = 0;
        if (sr_open_table(*tree, kCopy, 1, &t) != 0)
            return false;
        sr_close_table(t);
        return true;
    }
    // The pending changes as an aligned buffer kept for apply and commit.
    std::vector<uint32_t> &updates()
    {
        void *buf = nullptr;
        zt_uint32_t len = 0;
        EXPECT_EQ(vu_get_updates_1(h, &buf, &len), 0);
        // Rounded up to whole words, so 41 bytes take 11 words (44 bytes); uint32_t storage gives
        // the buffer its alignment. A later call may move the outer vector, which invalidates
        // references returned earlier but not the words themselves, as moving a vector keeps its
        // storage.
        held.emplace_back((len + 3) / 4);
        if (len)
            memcpy(held.back().data(), buf, len);
        // Cleared only after the bytes were copied out of h's own buffer; without it the next
        // updates() would carry these changes again.
        vu_clear_updates_1(h);
        return held.back();
    }
    // Records three rows on h without touching the registry. A failed ASSERT here returns from
    // this helper only, not from the test that called it.
    void addPeople()
    {
        PersonRow r1(1, "ann", 10), r2(2, "bob", 20), r3(3, "cy", 30);
        ASSERT_EQ(vu_add_row_1(h, 7, r1.names, r1.values, r1.types, 3, nullptr), 0);
        ASSERT_EQ(vu_add_row_1(h, 7, r2.names, r2.values, r2.types, 3, nullptr), 0);
        ASSERT_EQ(vu_add_row_1(h, 7, r3.names, r3.values, r3.types, 3, nullptr), 0);
    }
    // Order matters: tree is built from dir, and members are destroyed in reverse, so the registry
    // is closed before its directory is removed. TearDown has ended h before either.
    TempDir dir;
    Tree tree;
    vu_handle_t h = nullptr;
    // Apply stores the buffer's address in the context until commit or abort, so the buffers live
    // as long as the fixture.
    std::vector<std::vector<uint32_t>> held;
};

TEST_F(Tables, ChangesGoToTheCopyUntilCommitted)
{
    addPeople();
    zt_value_t key{}, n{};
    key.val_uint64 = 2;
    n.val_int32 = 21;
    char *nname[] = {const_cast<char *>("n")};
    zt_value_t *nval[] = {&n};
    zt_data_type_t ntype[] = {ZT_INT32};
    ASSERT_EQ(vu_set_fields_by_key_1(h, 7, key, ZT_UINT64, nname, nval, ntype, 1, nullptr), 0);
    // The same n is reused for the second change; the result expected below, 21 for bob and 11 for
    // ann, holds only if recording took the value at the first call.
    n.val_int32 = 11;
    ASSERT_EQ(vu_set_fields_by_index_1(h, 7, 0, nname, nval, ntype, 1, nullptr), 0);
    // Changes are carried out in recorded order: bob goes from 20 to 21, the row at index 0 (ann)
    // from 10 to 11, and cy is deleted, which leaves two rows.
    ASSERT_EQ(vu_delete_rows_1(h, 7, "k == 3", nullptr), 0);
    auto &buffer = updates();

    ASSERT_EQ(vu_apply_updates_1(h, buffer.data(), *tree), 0) << errorText();
    EXPECT_EQ(rowsOf(*tree, kCopy), "1:ann:11;2:bob:21;");
    EXPECT_EQ(rowsOf(*tree, kTable), "");
    ASSERT_EQ(vu_abort_updates_1(h, *tree), 0);
    EXPECT_FALSE(copyExists());
    EXPECT_EQ(rowsOf(*tree, kTable), "");

    // The aborted buffer is applied a second time: abort drops the copy and the context's state,
    // not the caller's buffer.
    ASSERT_EQ(vu_apply_updates_1(h, buffer.data(), *tree), 0);
    ASSERT_EQ(vu_commit_updates_1(h, *tree), 0) << errorText();
    EXPECT_EQ(rowsOf(*tree, kTable), "1:ann:11;2:bob:21;");
    EXPECT_FALSE(copyExists());
    vu_version_t v = 0;
    vu_get_object_version_1(h, 7, &v);
    EXPECT_EQ(v >> 32, 1u);
}

// What the callbacks saw. Each registration passes its own Seen as the argument, which keeps apply
// and commit calls apart.
struct Seen {
    int add_rows = 0, deletes = 0, files = 0;
    std::string names;
    zt_uint32_t count = 0;
    std::string table;
    zt_uint32_t saved_value = 0;
    zt_uint32_t rows_in_copy = 0;
    // Returned by onAddRow; a non-zero value makes the apply fail.
    int result = 0;
};

// Expects at least three columns with a string second, as PersonRow gives: names becomes the first
// two column names, the second value and the third type, for example "k,name=eve/" and the number
// of ZT_INT32. The signature must match the type that call() casts the stored pointer back to.
int onAddRow(void *arg, const char *table, char **names, zt_value_t **values, zt_data_type_t *types,
             zt_uint32_t count, zt_structured_data_t *saved)
{
    auto *s = static_cast<Seen *>(arg);
    ++s->add_rows;
    s->table = table;
    s->count = count;
    s->names = std::string(names[0]) + "," + names[1] + "=" + values[1]->ptr_char + "/" + std::to_string(types[2]);
    if (saved && saved->element_count == 1)
        s->saved_value = saved->elements[0].value.val_uint32;
    return s->result;
}

int onFile(void *arg, const char *, const void *, zt_uint32_t, zt_structured_data_t *)
{
    ++static_cast<Seen *>(arg)->files;
    return 0;
}

// In the apply phase a table replacement hands over the open temporary instead of a name. Apply
// owns that handle and closes it, so it is not closed here.
int onReplaceApply(void *arg, sr_opaque_handle_t copy, zt_structured_data_t *)
{
    auto *s = static_cast<Seen *>(arg);
    sr_table_metadata_t *md = nullptr;
    if (sr_get_table_metadata(copy, 0, &md) == 0) {
        s->rows_in_copy = md->number_of_rows;
        sr_free_table_metadata(md);
    }
    return 0;
}

// In the commit phase the same change arrives with the table's name, as the temporary has been
// moved into place by then.
int onReplaceCommit(void *arg, const char *table, zt_structured_data_t *)
{
    static_cast<Seen *>(arg)->table = table;
    return 0;
}

TEST_F(Tables, CallbacksReceiveTheDecodedChange)
{
    Seen applied, committed;
    // (1, f), (7, g), (2, h): only the first is installed.
    EXPECT_EQ(vu_set_apply_callbacks_1(h, 3, VU_CB_REPLACE_FILE, reinterpret_cast<vu_callback_t>(onFile), &applied, 7,
                                       reinterpret_cast<vu_callback_t>(onFile), &applied, VU_CB_ADD_ROW,
                                       reinterpret_cast<vu_callback_t>(onAddRow), &applied),
              VU_E_CALLBACK_ID);
    // Commit callbacks have to be set before the apply: apply_changes keeps a change for the later
    // phases only if some phase has a callback for its kind at that moment.
    ASSERT_EQ(vu_set_commit_callbacks_1(h, 1, VU_CB_ADD_ROW, reinterpret_cast<vu_callback_t>(onAddRow), &committed), 0);
    zt_structured_data_t saved{};
    saved.element_count = 1;
    saved.elements[0].data_type = ZT_UINT32;
    saved.elements[0].value.val_uint32 = 4242;
    PersonRow r(5, "eve", 50);
    ASSERT_EQ(vu_add_row_1(h, 7, r.names, r.values, r.types, 3, &saved), 0);
    auto &buffer = updates();
    ASSERT_EQ(vu_apply_updates_1(h, buffer.data(), *tree), 0);
    // set_callbacks returned at id 7, outside 1 to 6, before it reached the add-row entry behind
    // it; the entry ahead of it stayed installed.
    EXPECT_EQ(applied.add_rows, 0);
    ASSERT_EQ(vu_commit_updates_1(h, *tree), 0);
    EXPECT_EQ(committed.add_rows, 1);
    EXPECT_EQ(committed.table, kTable);
    EXPECT_EQ(committed.count, 3u);
    EXPECT_EQ(committed.names, "k,name=eve/" + std::to_string(ZT_INT32));
    EXPECT_EQ(committed.saved_value, 4242u);
}

TEST_F(Tables, FailuresLeaveTheTableAsItWas)
{
    addPeople();
    auto &good = updates();
    ASSERT_EQ(vu_apply_updates_1(h, good.data(), *tree), 0);
    ASSERT_EQ(vu_commit_updates_1(h, *tree), 0);
    const std::string rows = rowsOf(*tree, kTable);
    const std::string versions = readFile(dir / "versions");

    // An apply callback that returns 5.
    Seen fail;
    fail.result = 5;
    ASSERT_EQ(vu_set_apply_callbacks_1(h, 1, VU_CB_ADD_ROW, reinterpret_cast<vu_callback_t>(onAddRow), &fail), 0);
    PersonRow r(9, "zed", 90);
    ASSERT_EQ(vu_add_row_1(h, 7, r.names, r.values, r.types, 3, nullptr), 0);
    auto &with_row = updates();
    // The row is already in the copy when the callback returns 5, so the copy has to be discarded,
    // not just left unmade.
    EXPECT_EQ(vu_apply_updates_1(h, with_row.data(), *tree), VU_E_CALLBACK);
    EXPECT_EQ(errorText(), "2641-216 Error from callback=5 while attempting to apply an update.\n");
    EXPECT_FALSE(copyExists());
    // A failed apply resets applied_set to 0, and commit then returns 0 at once without writing
    // anything.
    EXPECT_EQ(vu_commit_updates_1(h, *tree), 0);
    // A null function uninstalls the callback, since apply_changes tests the pointer before it
    // calls.
    vu_set_apply_callbacks_1(h, 1, VU_CB_ADD_ROW, nullptr, nullptr);

    // A selection with a "$" conversion: the engine would read arguments never passed.
    ASSERT_EQ(vu_add_row_1(h, 7, r.names, r.values, r.types, 3, nullptr), 0);
    ASSERT_EQ(vu_delete_rows_1(h, 7, "name == $S", nullptr), 0);
    auto &dollar = updates();
    // check() goes through the whole buffer before the first change is executed, so the valid row
    // recorded ahead of the selection is not added either. The error carries the name of
    // sr_delete_rows although the engine was not called.
    EXPECT_EQ(vu_apply_updates_1(h, dollar.data(), *tree), VU_E_REGISTRY);
    EXPECT_EQ(errorText(), std::string("2641-213 Error 552 was returned from sr_delete_rows for table ") + kCopy + ".\n");
    EXPECT_FALSE(copyExists());

    // A key that no row has: the registry's code, with the copy's name.
    zt_value_t key{}, n{};
    key.val_uint64 = 77;
    char *nname[] = {const_cast<char *>("n")};
    zt_value_t *nval[] = {&n};
    zt_data_type_t ntype[] = {ZT_INT32};
    ASSERT_EQ(vu_set_fields_by_key_1(h, 7, key, ZT_UINT64, nname, nval, ntype, 1, nullptr), 0);
    auto &missing = updates();
    // Unlike the "$" case this fails during execution, after the table was copied: the keys are 1
    // to 3, and 77 is found missing only by the registry.
    EXPECT_EQ(vu_apply_updates_1(h, missing.data(), *tree), VU_E_REGISTRY);
    EXPECT_EQ(errorText(), std::string("2641-213 Error 405 was returned from sr_set_fields_by_key for table ") + kCopy + ".\n");
    EXPECT_FALSE(copyExists());

    EXPECT_EQ(vu_commit_updates_1(h, *tree), 0);
    EXPECT_EQ(rowsOf(*tree, kTable), rows);
    // Equal bytes show that none of the three failures moved the set version or an object's
    // version.
    EXPECT_EQ(readFile(dir / "versions"), versions);
}

TEST_F(Tables, BinariesAndEmptyStringsSurviveTheTrip)
{
    zt_value_t k{}, name{}, n{}, blob{};
    k.val_uint64 = 4;
    name.ptr_char = const_cast<char *>("");
    n.val_int32 = -1;
    // A zt_binary_t laid out by hand: the length 4 in little-endian order, then four data bytes.
    // The data start with a zero byte, so handling them as a C string would lose them all;
    // alignas(4) suits the length word.
    alignas(4) uint8_t bytes[8] = {4, 0, 0, 0, 0x00, 0xff, 0x7f, 0x80};
    blob.ptr_binary = reinterpret_cast<zt_binary_t *>(bytes);
    char *names[] = {const_cast<char *>("k"), const_cast<char *>("name"), const_cast<char *>("n"),
                     const_cast<char *>("blob")};
    zt_value_t *values[] = {&k, &name, &n, &blob};
    zt_data_type_t types[] = {ZT_UINT64, ZT_CHAR_PTR, ZT_INT32, ZT_BINARY_PTR};
    ASSERT_EQ(vu_add_row_1(h, 7, names, values, types, 4, nullptr), 0);
    auto &buffer = updates();
    ASSERT_EQ(vu_apply_updates_1(h, buffer.data(), *tree), 0) << errorText();
    ASSERT_EQ(vu_commit_updates_1(h, *tree), 0);

    sr_opaque_handle_t t = 0;
    ASSERT_EQ(sr_open_table(*tree, kTable, 1, &t), 0);
    zt_value_t got_name{}, got_blob{};
    ASSERT_EQ(sr_get_field_by_key(t, k, ZT_UINT64, "name", &got_name), 0);
    ASSERT_EQ(sr_get_field_by_key(t, k, ZT_UINT64, "blob", &got_blob), 0);
    // An empty string must come back as a pointer to "", distinct from a null value.
    ASSERT_NE(got_name.ptr_char, nullptr);
    EXPECT_STREQ(got_name.ptr_char, "");
    ASSERT_NE(got_blob.ptr_binary, nullptr);
    ASSERT_EQ(got_blob.ptr_binary->length, 4u);
    EXPECT_EQ(memcmp(got_blob.ptr_binary->data, bytes + 4, 4), 0);
    // The registry allocated both values for the caller, who frees them.
    free(got_name.ptr_char);
    free(got_blob.ptr_binary);
    sr_close_table(t);
}

TEST_F(Tables, AReplacedTableTakesTheRowsOfAnother)
{
    addPeople();
    auto &first = updates();
    ASSERT_EQ(vu_apply_updates_1(h, first.data(), *tree), 0);
    ASSERT_EQ(vu_commit_updates_1(h, *tree), 0);

    ASSERT_EQ(createPeople(*tree, "/vu/staging"), 0);
    sr_opaque_handle_t staging = 0;
    ASSERT_EQ(sr_open_table(*tree, "/vu/staging", 2, &staging), 0);
    // Keys 10 to 13 do not overlap the installed 1 to 3, so any old row left behind would show in
    // the result.
    for (int i = 10; i < 14; ++i) {
        PersonRow r(static_cast<zt_uint64_t>(i), "s", i);
        zt_value_t *v[] = {&r.k, &r.name, &r.n};
        ASSERT_EQ(sr_add_row(staging, r.names, v, r.types, 3), 0);
    }
    sr_close_table(staging);
    Seen applied, committed;
    vu_set_apply_callbacks_1(h, 1, VU_CB_REPLACE_TABLE, reinterpret_cast<vu_callback_t>(onReplaceApply), &applied);
    vu_set_commit_callbacks_1(h, 1, VU_CB_REPLACE_TABLE, reinterpret_cast<vu_callback_t>(onReplaceCommit), &committed);
    ASSERT_EQ(vu_replace_table_1(h, 7, "/vu/staging", *tree, nullptr), 0) << errorText();
    auto &replace = updates();
    ASSERT_EQ(vu_apply_updates_1(h, replace.data(), *tree), 0) << errorText();
    // The temporary starts empty for a replacement; had it started as a copy of the table, the
    // count would be 3 + 4 = 7.
    EXPECT_EQ(applied.rows_in_copy, 4u);
    ASSERT_EQ(vu_commit_updates_1(h, *tree), 0);
    EXPECT_EQ(committed.table, kTable);
    EXPECT_EQ(rowsOf(*tree, kTable), "10:s:10;11:s:11;12:s:12;13:s:13;");
    // A missing source is refused when the change is recorded, before there is any buffer to
    // apply.
    EXPECT_EQ(vu_replace_table_1(h, 7, "/vu/none", *tree, nullptr), VU_E_REGISTRY);
    EXPECT_EQ(errorText(), "2641-213 Error 400 was returned from sr_open_table for table /vu/none.\n");
}

TEST_F(Tables, SettlingMovesALoneCopyIntoPlace)
{
    addPeople();
    auto &buffer = updates();
    ASSERT_EQ(vu_apply_updates_1(h, buffer.data(), *tree), 0);
    ASSERT_EQ(vu_commit_updates_1(h, *tree), 0);
    vu_term_1(h);
    // Nulled so that TearDown does not end the same context twice if the test stops before the
    // reopening.
    h = nullptr;
    // As if a committer died between removing the table and moving its copy.
    ASSERT_EQ(sr_copy_entry(*tree, kTable, kCopy, 1), 0);
    ASSERT_EQ(sr_delete_table(*tree, kTable), 0);
    // The finished commit removed its intent record, so vu_init_1 has only the presence of the
    // copy and the absence of the table to go by.
    ASSERT_EQ(open(&h), 0) << errorText();
    EXPECT_EQ(rowsOf(*tree, kTable), "1:ann:10;2:bob:20;3:cy:30;");
    EXPECT_FALSE(copyExists());
    // Both present: the table stays, the copy goes.
    ASSERT_EQ(sr_copy_entry(*tree, kTable, kCopy, 1), 0);
    vu_term_1(h);
    ASSERT_EQ(open(&h), 0);
    EXPECT_FALSE(copyExists());
}

TEST_F(Tables, CatchUpBringsAnotherNodeToOurVersions)
{
    addPeople();
    writeFile(dir / "file", "node A's file");
    // The source is also object 8's own path, so on node A the commit replaces the file with equal
    // bytes; what it gains is a version, which makes it a change to send to B.
    ASSERT_EQ(vu_replace_file_1(h, 8, (dir / "file").c_str(), nullptr), 0);
    auto &buffer = updates();
    ASSERT_EQ(vu_apply_updates_1(h, buffer.data(), *tree), 0);
    ASSERT_EQ(vu_commit_updates_1(h, *tree), 0);

    // Node B: its own directory and registry, the same objects, nothing yet.
    TempDir b_dir;
    Tree b_tree(b_dir / "registry");
    ASSERT_EQ(createPeople(*b_tree, kTable), 0);
    vu_object_t objects[] = {{VU_OBJ_TABLE, 7, "/vu/people"}, {VU_OBJ_FILE, 8, "%s/file"}};
    vu_handle_t b = nullptr;
    ASSERT_EQ(vu_init_1(objects, 2, "%s/versions", *b_tree, &b, b_dir.path().c_str()), 0);
    void *versions = nullptr;
    zt_uint32_t vlen = 0;
    ASSERT_EQ(vu_get_versions_1(b, &versions, &vlen), 0);
    // A 20-byte header and 12 bytes for each object: 44 bytes for two.
    EXPECT_EQ(vlen, 20u + 12u * 2);

    void *changes = nullptr;
    zt_uint32_t clen = 0;
    // A compares B's versions with its own and builds an ordinary update buffer, which B applies
    // and commits like any other.
    ASSERT_EQ(vu_bld_changes_1(h, versions, *tree, &changes, &clen), 0) << errorText();
    ASSERT_NE(changes, nullptr);
    ASSERT_EQ(vu_apply_updates_1(b, changes, *b_tree), 0) << errorText();
    ASSERT_EQ(vu_commit_updates_1(b, *b_tree), 0) << errorText();
    // Freed only after the commit, because B's context refers to the buffer from the apply until
    // then.
    free(changes);
    EXPECT_EQ(rowsOf(*b_tree, kTable), rowsOf(*tree, kTable));
    EXPECT_EQ(readFile(b_dir / "file"), "node A's file");
    vu_version_t a_set = 0, b_set = 0;
    vu_get_committed_version_1(h, &a_set);
    vu_get_committed_version_1(b, &b_set);
    EXPECT_EQ(a_set, b_set);
    for (uint32_t id : {7u, 8u}) {
        // Different starting values, so two calls that wrote nothing could not pass as equal
        // versions.
        vu_version_t av = 0, bv = 1;
        vu_get_object_version_1(h, id, &av);
        vu_get_object_version_1(b, id, &bv);
        EXPECT_EQ(av, bv) << id;
    }

    // Same set version: nothing to send. A higher one: refused.
    ASSERT_EQ(vu_get_versions_1(b, &versions, &vlen), 0);
    // A non-null pointer and a length of 5 go in, so the null and 0 expected below must have been
    // written by the call.
    changes = &changes;
    clen = 5;
    EXPECT_EQ(vu_bld_changes_1(h, versions, *tree, &changes, &clen), 0);
    EXPECT_EQ(changes, nullptr);
    EXPECT_EQ(clen, 0u);
    std::vector<uint8_t> ahead(static_cast<uint8_t *>(versions), static_cast<uint8_t *>(versions) + vlen);
    const uint64_t higher = a_set + (1ull << 32);
    // The set version sits at byte 8 of the versions buffer. Adding 1 to its upper 32 bits puts B
    // ahead of A, which cannot build changes towards a version it does not have.
    memcpy(ahead.data() + 8, &higher, 8);
    EXPECT_EQ(vu_bld_changes_1(h, ahead.data(), *tree, &changes, &clen), VU_E_HANDLE);
    EXPECT_NE(errorText().find("2641-215 Requesting version 0x"), std::string::npos);
    // b is ended here, while its tree and directory still exist; both go at the end of the scope.
    vu_term_1(b);
}

} // namespace
