// The version file and file objects: files read back by Perl from the field list, the
// rebuild rules, settling of copies left by an interrupted update, apply, commit and
// abort of file changes with their failure states, and a committer killed with
// SIGKILL at random moments.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <sstream>

#include "vu_test_util.h"

using namespace vutest;

namespace {

// Builds a binary image field by field. Integers go in as their raw in-memory bytes, so they keep
// the host's byte order and no padding comes between fields. Each call returns the object itself,
// so a chain of calls reads like the layout.
struct Bytes {
    std::string b;
    Bytes &u16(uint16_t v) { b.append(reinterpret_cast<char *>(&v), 2); return *this; }
    Bytes &u32(uint32_t v) { b.append(reinterpret_cast<char *>(&v), 4); return *this; }
    Bytes &u64(uint64_t v) { b.append(reinterpret_cast<char *>(&v), 8); return *this; }
    // The NUL is pushed separately because appending a std::string adds only its characters; the
    // paths of a version file need that terminator.
    Bytes &text(const std::string &s) { b += s; b.push_back('\0'); return *this; }
};

// A version file written by hand: set version, then (id, type, version, path) entries.
std::string versionFile(uint64_t set, const std::vector<std::tuple<uint32_t, uint16_t, uint64_t, std::string>> &e)
{
    // Layout: 8 bytes of set version and 4 of count, then 16 bytes for each entry, then the paths.
    // Entries hold the offsets of paths that come later, so the offsets are worked out first and
    // the paths are appended in a second pass over the same order.
    Bytes b;
    b.u64(set).u32(static_cast<uint32_t>(e.size()));
    // With two entries the first path starts at 12 + 16 * 2 = 44; if it has 10 characters, the
    // second starts at 44 + 10 + 1 = 55. Offsets are 16 bits wide, so a path must start below
    // 65536.
    uint16_t offset = static_cast<uint16_t>(12 + 16 * e.size());
    for (auto &[id, type, version, path] : e) {
        b.u32(id).u16(type).u16(offset).u64(version);
        offset = static_cast<uint16_t>(offset + path.size() + 1);
    }
    for (auto &x : e)
        b.text(std::get<3>(x));
    return b.b;
}

ino_t inodeOf(const std::string &path)
{
    // Zeroed first, so a path that cannot be examined gives inode 0 instead of an indeterminate
    // value.
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

vu_version_t objectVersion(vu_handle_t h, uint32_t id)
{
    // 99 is a marker: if the call left v alone, a test that expects version 0 would notice. The
    // check is an EXPECT because gtest's ASSERT macros need a function that returns void.
    vu_version_t v = 99;
    EXPECT_EQ(vu_get_object_version_1(h, id, &v), 0);
    return v;
}

// gtest builds a new fixture for each test, so every test has its own TempDir and the versions
// file of one test is not seen by another. Update buffers come from change() and are applied by
// the tests themselves.
class Files : public ::testing::Test {
protected:
    // Objects: file 1 at <dir>/one, file 2 at <dir>/two.
    int open(vu_handle_t *h, const char *two = "%s/two")
    {
        // Both objects are files, so the tests pass 0 where a table object would need an open
        // registry tree. Each %s is filled from the directory passed as the last argument.
        vu_object_t objects[] = {{VU_OBJ_FILE, 1, "%s/one"}, {VU_OBJ_FILE, 2, two}};
        return vu_init_1(objects, 2, "%s/versions", 0, h, dir.path().c_str());
    }
    std::string versions() { return perlVersionFile(dir / "versions"); }
    // Records a new content of object id and returns the update buffer.
    std::string change(vu_handle_t h, uint32_t id, const std::string &contents)
    {
        // The scratch file is overwritten on each call. Recording does not touch the object
        // itself: its contents change when the returned buffer is applied and then committed.
        writeFile(dir / "new", contents);
        EXPECT_EQ(vu_replace_file_1(h, id, (dir / "new").c_str(), nullptr), 0);
        void *buf = nullptr;
        zt_uint32_t len = 0;
        EXPECT_EQ(vu_get_updates_1(h, &buf, &len), 0);
        // Copied by length, since the buffer is binary and may contain zero bytes, and copied
        // before the clear so that nothing depends on buf afterwards.
        std::string out(static_cast<char *>(buf), len);
        vu_clear_updates_1(h);
        return out;
    }
    TempDir dir;
};

TEST_F(Files, AMissingOrShortVersionFileStartsANewSet)
{
    // The first pass has no version file. The second has one of 28 bytes, room for the header and
    // one entry, but its count field reads as 0xffffffff, far more than the file holds.
    for (int short_file = 0; short_file < 2; ++short_file) {
        std::filesystem::remove(dir / "versions");
        if (short_file)
            writeFile(dir / "versions", std::string(28, '\xff'));
        vu_handle_t h = nullptr;
        ASSERT_EQ(open(&h), 0) << errorText();
        const std::string one = dir / "one", two = dir / "two";
        std::ostringstream want;
        // Expected text is the set version and count, then id, type, path offset and version for
        // each object. Object 1's path is at 44, right after two entries, and object 2's follows
        // that path and its NUL.
        want << "0 2\n1 1 44 0\n2 1 " << 44 + one.size() + 1 << " 0\n";
        EXPECT_EQ(versions(), want.str());
        char *path = nullptr;
        EXPECT_EQ(vu_get_object_path_1(h, 2, &path), 0);
        EXPECT_STREQ(path, two.c_str());
        vu_version_t v = 1;
        EXPECT_EQ(vu_get_committed_version_1(h, &v), 0);
        EXPECT_EQ(v, 0u);
        vu_term_1(h);
    }
}

TEST_F(Files, DefinitionsAddedOrRemovedKeepTheOtherVersions)
{
    // The high 32 bits of a version are the number that goes up with updates. The three values
    // differ in both halves, so a version copied from the wrong place would show.
    const uint64_t set = (3ull << 32) | 1000, v1 = (2ull << 32) | 900, v9 = (1ull << 32) | 800;
    // The stored set is {1, 9} and open() defines {1, 2}: object 1 keeps v1, object 2 enters at
    // version 0, and object 9 is dropped, so asking for it gives VU_E_OBJECT. The set version
    // stays as stored.
    writeFile(dir / "versions", versionFile(set, {{1, 1, v1, dir / "one"}, {9, 1, v9, dir / "nine"}}));
    writeFile(dir / "one", "present, so settling keeps its version");
    vu_handle_t h = nullptr;
    ASSERT_EQ(open(&h), 0) << errorText();
    std::ostringstream want;
    want << set << " 2\n1 1 44 " << v1 << "\n2 1 " << 44 + (dir / "one").size() + 1 << " 0\n";
    EXPECT_EQ(versions(), want.str());
    EXPECT_EQ(objectVersion(h, 1), v1);
    EXPECT_EQ(objectVersion(h, 2), 0u);
    vu_version_t v;
    EXPECT_EQ(vu_get_object_version_1(h, 9, &v), VU_E_OBJECT);
    vu_term_1(h);

    // The same set again: the file is not rewritten.
    const ino_t before = inodeOf(dir / "versions");
    ASSERT_EQ(open(&h), 0);
    // A file written under another name and renamed into place would bring a new inode, so an
    // equal inode shows that no such replacement happened.
    EXPECT_EQ(inodeOf(dir / "versions"), before);
    vu_term_1(h);
}

TEST_F(Files, AnIncompatibleDefinitionFailsAndRewritesNothing)
{
    // Object 2 is stored at version 0, which shows that a mismatch counts even for an object that
    // has had no update.
    const std::string stored = versionFile(5, {{1, 1, 7, dir / "one"}, {2, 1, 0, dir / "two"}});
    struct Case {
        const char *why;
        vu_object_t second;
    } cases[] = {
        {"same id, other path", {VU_OBJ_FILE, 2, "%s/elsewhere"}},
        {"same id, other type", {VU_OBJ_TABLE, 2, "%s/two"}},
    };
    for (const Case &c : cases) {
        writeFile(dir / "versions", stored);
        vu_object_t objects[] = {{VU_OBJ_FILE, 1, "%s/one"}, c.second};
        // Starts as a non-null value so that the check for nullptr proves the failed call cleared
        // it.
        vu_handle_t h = reinterpret_cast<vu_handle_t>(1);
        EXPECT_EQ(vu_init_1(objects, 2, "%s/versions", 0, &h, dir.path().c_str()), VU_E_INCOMPATIBLE) << c.why;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(errorText(), "2641-208 The object definition with id=2 is not compatible with the existing object.\n");
        EXPECT_EQ(readFile(dir / "versions"), stored) << c.why;
    }
}

TEST_F(Files, DamagedVersionFilesCountAsAbsent)
{
    // The set version of the good file is 5. If one of the damaged files were accepted, the output
    // would begin with 5; a set built anew begins with 0.
    std::string good = versionFile(5, {{1, 1, 7, dir / "one"}, {2, 1, 0, dir / "two"}});
    std::string count_past_end = good, offset_past_end = good, no_nul = good;
    // Byte 8 is the low byte of the count. 100 entries would need 12 + 1600 bytes, more than the
    // file has.
    count_past_end[8] = 100;
    // Bytes 18 and 19 are the path offset of the first entry: 12 bytes of header, 4 of id and 2 of
    // type come before it. They now read 0x7fff, or 32767, beyond the end.
    offset_past_end[18] = '\xff';
    offset_past_end[19] = '\x7f';
    // Drops the terminator of the last path, so that string would run past the end of the file.
    no_nul.pop_back();
    for (const std::string &bad : {count_past_end, offset_past_end, no_nul}) {
        writeFile(dir / "versions", bad);
        vu_handle_t h = nullptr;
        ASSERT_EQ(open(&h), 0) << errorText();
        EXPECT_EQ(versions().substr(0, 4), "0 2\n");
        vu_term_1(h);
    }
}

TEST_F(Files, BadArgumentsAndTheirMessages)
{
    vu_handle_t h = nullptr;
    vu_version_t v;
    EXPECT_EQ(vu_get_object_version_1(nullptr, 1, &v), VU_E_HANDLE);
    EXPECT_EQ(errorText(), "2641-203 Invalid handle passed to function.\n");
    // The type is 3 and the id 0x42; the message shows the id as eight hexadecimal digits, not the
    // type.
    vu_object_t bad_type[] = {{3, 0x42, "%s/x"}};
    EXPECT_EQ(vu_init_1(bad_type, 1, "%s/versions", 0, &h, dir.path().c_str()), VU_E_OBJECT);
    EXPECT_EQ(errorText(), "2641-201 Object definition with id 0x00000042 is not valid.\n");
    vu_object_t ok_objects[] = {{VU_OBJ_FILE, 1, "%s/one"}};
    EXPECT_EQ(vu_init_1(ok_objects, 1, "", 0, &h, dir.path().c_str()), VU_E_VERSION_PATH);
    EXPECT_EQ(vu_init_1(ok_objects, 1, nullptr, 0, &h, dir.path().c_str()), VU_E_VERSION_PATH);
    // 5000 characters exceed Linux's PATH_MAX of 4096 once put in place of %s, so the failure is
    // reported for the version path before any open is tried.
    std::string huge(5000, 'x');
    EXPECT_EQ(vu_init_1(ok_objects, 1, "%s/versions", 0, &h, huge.c_str()), VU_E_VERSION_PATH);
    EXPECT_EQ(vu_init_1(ok_objects, 1, "%s/no/such/dir/versions", 0, &h, dir.path().c_str()), VU_E_OPEN);
    // Ending a null handle succeeds, which lets a test call vu_term_1 after an opening that failed
    // and left its handle null.
    EXPECT_EQ(vu_term_1(nullptr), 0);
}

TEST_F(Files, SettlingAtInitFinishesOrUndoesAnInterruptedCommit)
{
    // Set version not 0: one's copy is left beside it, two lost its file to its copy.
    writeFile(dir / "versions", versionFile((1ull << 32) | 1, {{1, 1, 4, dir / "one"}, {2, 1, 5, dir / "two"}}));
    writeFile(dir / "one", "old one");
    writeFile(dir / "one.tmp", "new one");
    writeFile(dir / "two.tmp", "new two");
    vu_handle_t h = nullptr;
    ASSERT_EQ(open(&h), 0) << errorText();
    EXPECT_EQ(readFile(dir / "one"), "old one");
    EXPECT_FALSE(exists(dir / "one.tmp"));
    EXPECT_EQ(readFile(dir / "two"), "new two");
    EXPECT_FALSE(exists(dir / "two.tmp"));
    EXPECT_EQ(objectVersion(h, 1), 4u);
    vu_term_1(h);

    // An object gone with no copy: its version and the set's become 0 (in memory).
    std::filesystem::remove(dir / "two");
    ASSERT_EQ(open(&h), 0);
    EXPECT_EQ(objectVersion(h, 2), 0u);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    vu_version_t set = 1;
    vu_get_committed_version_1(h, &set);
    EXPECT_EQ(set, 0u);
    vu_term_1(h);
}

// FNV-1a over bytes, as the record's last word holds it.
uint32_t fnv1a(const std::string &b)
{
    // The start value and multiplier are the standard 32-bit FNV-1a constants. Unsigned
    // multiplication wraps modulo 2^32, as the hash requires. The loop takes unsigned char because
    // a signed byte of 0x80 or more would extend its sign into the upper bits before the XOR.
    uint32_t h = 2166136261u;
    for (unsigned char c : b)
        h = (h ^ c) * 16777619u;
    return h;
}

// An intent record written by hand from the layout: magic "VUIR", length, the new set
// version, then (id, type, moved, version) entries, then the checksum.
std::string intentRecord(uint64_t set, const std::vector<std::tuple<uint32_t, uint16_t, uint16_t, uint64_t>> &e)
{
    Bytes b;
    // Assigned directly because text() would add a NUL and shift every later field by one byte.
    b.b = "VUIR";
    // The length counts the whole record: 4 of magic, 4 of length, 8 of set version, 4 of count
    // and 4 of checksum make 24, plus 16 an entry. Two entries give 56.
    b.u32(static_cast<uint32_t>(24 + 16 * e.size())).u64(set).u32(static_cast<uint32_t>(e.size()));
    for (auto &[id, type, moved, version] : e)
        b.u32(id).u16(type).u16(moved).u64(version);
    // The argument is evaluated before u32 appends anything, so the checksum covers all the bytes
    // in front of it and not itself.
    return b.u32(fnv1a(b.b)).b;
}

TEST_F(Files, AnIntentRecordFinishesTheCommitThatAKillCutShort)
{
    ASSERT_EQ(fnv1a("a"), 0xe40c292cu); // the published FNV-1a test vector
    const uint64_t old_set = (4ull << 32) | 10, new_set = (5ull << 32) | 20;
    // Each n is one step above its v in the high half and shares the low half of new_set, so old
    // and new versions are easy to tell apart in the results.
    const uint64_t v1 = (2ull << 32) | 1, v2 = (3ull << 32) | 2, n1 = (3ull << 32) | 20, n2 = (4ull << 32) | 20;
    struct Case {
        const char *what;
        std::string record;
        bool one_is_directory; // the move of one's copy fails
        int result;
        uint64_t set, one, two; // the versions afterwards
        const char *one_contents;
        bool record_stays;
    } cases[] = {
        {"a whole record: one's copy is moved, two was moved already",
         intentRecord(new_set, {{1, 1, 1, n1}, {2, 1, 1, n2}}), false, 0, new_set, n1, n2, "new one", false},
        {"an object the commit did not change keeps its version",
         intentRecord(new_set, {{1, 1, 1, n1}, {2, 1, 0, v2}}), false, 0, new_set, n1, v2, "new one", false},
        {"a record that is not whole is dropped and the copy discarded",
         intentRecord(new_set, {{1, 1, 1, n1}, {2, 1, 1, n2}}).substr(0, 50), false, 0, old_set, v1, v2, "old one",
         false},
        {"a record older than the version file is dropped",
         intentRecord((3ull << 32) | 5, {{1, 1, 1, n1}}), false, 0, old_set, v1, v2, "old one", false},
        {"a record of another type of object leaves that object alone",
         intentRecord(new_set, {{1, 2, 1, n1}, {2, 1, 1, n2}}), false, 0, new_set, v1, n2, "old one", false},
        {"a move that fails fails the opening and keeps the record",
         intentRecord(new_set, {{1, 1, 1, n1}, {2, 1, 1, n2}}), true, VU_E_RENAME, 0, 0, 0, nullptr, true},
    };
    // Every case starts from the same moment of a cut commit: the version file is still old,
    // object 1 has its copy beside it, and object 2 already holds the new content with no copy.
    // The record alone decides whether opening rolls forward to new_set or stays at old_set. Cut
    // to 50 of its 56 bytes, for example, it is dropped, and one.tmp is then discarded because one
    // exists.
    for (const Case &c : cases) {
        // Removes recursively because a case may have put a directory at this path, which
        // writeFile could not replace.
        std::filesystem::remove_all(dir / "one");
        writeFile(dir / "versions", versionFile(old_set, {{1, 1, v1, dir / "one"}, {2, 1, v2, dir / "two"}}));
        if (c.one_is_directory) {
            // rename() cannot put a regular file over a directory, so the move of one.tmp fails.
            // The record has to remain then, since it is what lets a later opening finish the
            // commit.
            std::filesystem::create_directories(dir / "one/inside");
        } else {
            writeFile(dir / "one", "old one");
        }
        writeFile(dir / "one.tmp", "new one");
        writeFile(dir / "two", "new two");
        writeFile(dir / "versions.intent", c.record);
        // Both half-written files are leftovers of a kill during a write under a temporary name.
        // They must be cleaned up and not read as a version file or a record.
        writeFile(dir / "versions.tmp", "a version file half written");
        writeFile(dir / "versions.intent.tmp", "a record half written");
        vu_handle_t h = nullptr;
        EXPECT_EQ(open(&h), c.result) << c.what << ": " << errorText();
        EXPECT_EQ(exists(dir / "versions.intent"), c.record_stays) << c.what;
        EXPECT_FALSE(exists(dir / "versions.intent.tmp")) << c.what;
        if (c.result == 0) {
            std::ostringstream want;
            want << c.set << " 2\n1 1 44 " << c.one << "\n2 1 " << 44 + (dir / "one").size() + 1 << " " << c.two << "\n";
            EXPECT_EQ(versions(), want.str()) << c.what;
            EXPECT_EQ(objectVersion(h, 1), c.one) << c.what;
            EXPECT_EQ(readFile(dir / "one"), c.one_contents) << c.what;
            EXPECT_FALSE(exists(dir / "one.tmp")) << c.what;
            EXPECT_FALSE(exists(dir / "versions.tmp")) << c.what;
        }
        vu_term_1(h);
    }
}

// Shared by the callbacks and reset by the tests before they count. A forked child changes its own
// copy, so a count made there has to be checked there.
int calls_f, calls_g;
int countF(void *, const char *, const void *, zt_uint32_t, zt_structured_data_t *) { return ++calls_f, 0; }
int failWith5(void *, const char *, const void *, zt_uint32_t, zt_structured_data_t *) { return 5; }
int countG(void *arg, const char *, const void *, zt_uint32_t, zt_structured_data_t *)
{
    ++calls_g;
    // The caller's argument must point to an int, which becomes the callback's result. This lets a
    // test pick success with 0 or a failure with another number.
    return *static_cast<int *>(arg);
}

TEST_F(Files, ApplyCommitAndAbort)
{
    vu_handle_t a = nullptr;
    ASSERT_EQ(open(&a), 0);
    writeFile(dir / "one", "before");
    std::string buffer = change(a, 1, "after");
    // The buffer is read as 32-bit words, and a string's bytes carry no promise of that alignment.
    // Rounding up keeps the tail: 9 bytes need (9 + 3) / 4 = 3 words.
    std::vector<uint32_t> aligned((buffer.size() + 3) / 4);
    memcpy(aligned.data(), buffer.data(), buffer.size());

    // Abort: the copy goes, the object and the versions stay.
    ASSERT_EQ(vu_apply_updates_1(a, aligned.data(), 0), 0) << errorText();
    EXPECT_EQ(readFile(dir / "one.tmp"), "after");
    vu_version_t applied = 0;
    vu_get_applied_version_1(a, &applied);
    EXPECT_EQ(applied >> 32, 1u);
    ASSERT_EQ(vu_abort_updates_1(a, 0), 0);
    EXPECT_FALSE(exists(dir / "one.tmp"));
    EXPECT_EQ(readFile(dir / "one"), "before");
    EXPECT_EQ(objectVersion(a, 1), 0u);

    // Commit: moved into place, the versions in the file.
    ASSERT_EQ(vu_set_commit_callbacks_1(a, 1, VU_CB_REPLACE_FILE, reinterpret_cast<vu_callback_t>(countF), nullptr), 0);
    calls_f = 0;
    // The same buffer as before the abort, so it must apply again and give the same version, which
    // the comparison of v1 with the earlier applied value checks.
    ASSERT_EQ(vu_apply_updates_1(a, aligned.data(), 0), 0);
    ASSERT_EQ(vu_commit_updates_1(a, 0), 0) << errorText();
    EXPECT_EQ(calls_f, 1);
    EXPECT_EQ(readFile(dir / "one"), "after");
    EXPECT_FALSE(exists(dir / "one.tmp"));
    const vu_version_t v1 = objectVersion(a, 1);
    // Object and set both go from 0 to their first version in this update, so the two values are
    // equal here; they part once an update leaves one of the objects out.
    EXPECT_EQ(v1, applied);
    std::istringstream perl(versions());
    uint64_t set = 0, n = 0, id = 0, type = 0, offset = 0, version = 0;
    perl >> set >> n >> id >> type >> offset >> version;
    EXPECT_EQ(set, applied);
    EXPECT_EQ(version, v1);
    vu_get_applied_version_1(a, &applied);
    EXPECT_EQ(applied, 0u);

    // An empty buffer applies and commits nothing.
    alignas(4) uint8_t empty[8] = {8, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(vu_apply_updates_1(a, empty, 0), 0);
    vu_get_applied_version_1(a, &applied);
    EXPECT_EQ(applied, 0u);
    EXPECT_EQ(vu_commit_updates_1(a, 0), 0);
    EXPECT_EQ(vu_apply_updates_1(a, nullptr, 0), VU_E_NO_BUFFER);
    vu_term_1(a);
}

TEST_F(Files, ACommitThatFailsPartWayWritesTheVersionsOfWhatItMoved)
{
    vu_handle_t a = nullptr;
    ASSERT_EQ(open(&a), 0);
    writeFile(dir / "new1", "new one");
    writeFile(dir / "new2", "new two");
    ASSERT_EQ(vu_replace_file_1(a, 1, (dir / "new1").c_str(), nullptr), 0);
    ASSERT_EQ(vu_replace_file_1(a, 2, (dir / "new2").c_str(), nullptr), 0);
    void *buf = nullptr;
    zt_uint32_t len = 0;
    ASSERT_EQ(vu_get_updates_1(a, &buf, &len), 0);
    std::vector<uint32_t> aligned((len + 3) / 4);
    memcpy(aligned.data(), buf, len);
    vu_clear_updates_1(a);
    // Apply must succeed before the obstacle is created, so that both copies exist and the failure
    // falls in the commit, after object 1 has been moved.
    ASSERT_EQ(vu_apply_updates_1(a, aligned.data(), 0), 0) << errorText();
    // Two cannot take its copy: a directory with something in it stands at its path.
    std::filesystem::create_directories(dir / "two/inside");
    EXPECT_EQ(vu_commit_updates_1(a, 0), VU_E_RENAME);
    EXPECT_EQ(errorText(), "2641-212 Error " + std::to_string(EISDIR) + " was returned from rename() for file " +
                               (dir / "two") + ".\n");
    EXPECT_EQ(readFile(dir / "one"), "new one");
    EXPECT_FALSE(exists(dir / "two.tmp"));
    // A record left here would make the next opening retry the move of object 2 and fail, as the
    // intent record test shows for a move that cannot be done.
    EXPECT_FALSE(exists(dir / "versions.intent"));
    const vu_version_t moved = objectVersion(a, 1);
    EXPECT_EQ(moved >> 32, 1u);
    std::ostringstream want;
    // The set version stays 0 because the set is not complete, while object 1 is written with its
    // new version to match the content now in place.
    want << "0 2\n1 1 44 " << moved << "\n2 1 " << 44 + (dir / "one").size() + 1 << " 0\n";
    EXPECT_EQ(versions(), want.str());
    vu_term_1(a);
}

TEST_F(Files, FailedAppliesChangeNothing)
{
    vu_handle_t a = nullptr;
    ASSERT_EQ(open(&a), 0);
    writeFile(dir / "one", "before");
    std::string buffer = change(a, 1, "after");
    const std::string stored = readFile(dir / "versions");
    struct Case {
        const char *why;
        std::function<void(std::vector<uint32_t> &)> damage;
        int apply_cb; // 0: none, else the callback's result
        int want;
    } cases[] = {
        {"record length 0", [](std::vector<uint32_t> &w) { w[2] = 0; }, 0, VU_E_DECODE},
        {"record past the end", [](std::vector<uint32_t> &w) { w[2] = 4096; }, 0, VU_E_DECODE},
        {"apply callback returns 5", [](std::vector<uint32_t> &) {}, 5, VU_E_CALLBACK},
    };
    for (const Case &c : cases) {
        // A new copy for each case, because damage() changes the words in place.
        std::vector<uint32_t> w((buffer.size() + 3) / 4);
        memcpy(w.data(), buffer.data(), buffer.size());
        c.damage(w);
        vu_set_apply_callbacks_1(a, 1, VU_CB_REPLACE_FILE,
                                 reinterpret_cast<vu_callback_t>(c.apply_cb ? failWith5 : nullptr), nullptr);
        EXPECT_EQ(vu_apply_updates_1(a, w.data(), 0), c.want) << c.why;
        if (c.apply_cb)
            EXPECT_EQ(errorText(), "2641-216 Error from callback=5 while attempting to apply an update.\n");
        else
            EXPECT_NE(errorText().find("2641-214 Error 22 was returned from unpack_values."), std::string::npos);
        EXPECT_FALSE(exists(dir / "one.tmp")) << c.why;
        // With nothing applied, the commit has no work and returns 0; the object and the version
        // file must be the same as before.
        EXPECT_EQ(vu_commit_updates_1(a, 0), 0) << c.why;
        EXPECT_EQ(readFile(dir / "one"), "before") << c.why;
        EXPECT_EQ(readFile(dir / "versions"), stored) << c.why;
    }
    vu_term_1(a);
}

TEST_F(Files, CallbackIdsOutsideTheTableStopTheInstallation)
{
    vu_handle_t a = nullptr;
    ASSERT_EQ(open(&a), 0);
    int zero = 0;
    // The 3 counts groups of id, function and argument. They are taken in order: countF is
    // installed for id 1, id 7 is refused, and the last group, which would replace countF by
    // countG, is not reached. The apply below shows this by calling countF once and countG not at
    // all.
    EXPECT_EQ(vu_set_apply_callbacks_1(a, 3, 1, reinterpret_cast<vu_callback_t>(countF), nullptr, 7,
                                       reinterpret_cast<vu_callback_t>(countG), &zero, 1,
                                       reinterpret_cast<vu_callback_t>(countG), &zero),
              VU_E_CALLBACK_ID);
    EXPECT_EQ(errorText(), "2641-218 Invalid callback identifier 7 specified.\n");
    calls_f = calls_g = 0;
    std::string buffer = change(a, 1, "x");
    std::vector<uint32_t> w((buffer.size() + 3) / 4);
    memcpy(w.data(), buffer.data(), buffer.size());
    ASSERT_EQ(vu_apply_updates_1(a, w.data(), 0), 0);
    EXPECT_EQ(calls_f, 1);
    EXPECT_EQ(calls_g, 0);
    vu_abort_updates_1(a, 0);
    vu_term_1(a);
}

TEST_F(Files, AVersionFileThatCannotBeWrittenStaysTheResult)
{
    // In a child: a file-size limit lets the commit's intent record be written and the
    // object's copy be moved into place, but not the version file be written.
    pid_t pid = fork();
    // The limit and the ignored signal would otherwise stay with the test process. Checks inside
    // the child are reported by exit code, since gtest failures recorded there do not reach the
    // parent, and _exit skips the destructors of the child's copy of the fixture.
    if (pid == 0) {
        // By default SIGXFSZ ends the process; ignored, it lets write() fail with EFBIG, error 27
        // on Linux, which the library can report.
        signal(SIGXFSZ, SIG_IGN);
        vu_handle_t a = nullptr;
        if (open(&a) != 0)
            _exit(10);
        std::string buffer = change(a, 1, "abc");
        std::vector<uint32_t> w((buffer.size() + 3) / 4);
        memcpy(w.data(), buffer.data(), buffer.size());
        int three = 3;
        vu_set_commit_callbacks_1(a, 1, VU_CB_REPLACE_FILE, reinterpret_cast<vu_callback_t>(countG), &three);
        if (vu_apply_updates_1(a, w.data(), 0) != 0)
            _exit(11);
        // The record of two objects is 56 bytes, the version file 44 and the paths.
        struct rlimit lim = {60, 60};
        // Set after open() and apply, because open() writes a version file of its own that would
        // already exceed 60 bytes.
        setrlimit(RLIMIT_FSIZE, &lim);
        calls_g = 0;
        int rc = vu_commit_updates_1(a, 0);
        // The commit callback returns 3, yet the result must still be the write error: a
        // callback's failure does not replace it. The callback still runs once, as the object was
        // moved.
        if (rc != VU_E_WRITE || calls_g != 1)
            _exit(12);
        if (errorText().find("2641-209 Error 27 was returned from write()") != 0)
            _exit(13);
        _exit(readFile(dir / "one") == "abc" ? 0 : 14);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The file on disk still holds the old versions.
    EXPECT_EQ(versions().substr(0, 4), "0 2\n");
}

TEST_F(Files, ACommitterKilledAtRandomLeavesAWholeVersionFile)
{
    std::mt19937 random(static_cast<unsigned>(time(nullptr)));
    vu_handle_t first = nullptr;
    ASSERT_EQ(open(&first), 0);
    // This first opening leaves a version file on disk, so there is one to read even if a child is
    // killed before its own opening finishes.
    vu_term_1(first);
    for (int round = 0; round < 5; ++round) {
        pid_t pid = fork();
        if (pid == 0) {
            vu_handle_t a = nullptr;
            if (open(&a) != 0)
                _exit(1);
            for (int i = 0;; ++i) {
                // The object alternates between 1 and 2, and the content grows by one byte each
                // time, so successive updates differ and a kill can fall in a commit of either
                // object.
                std::string buffer = change(a, 1 + i % 2, std::string(100 + i, 'c'));
                std::vector<uint32_t> w((buffer.size() + 3) / 4);
                memcpy(w.data(), buffer.data(), buffer.size());
                if (vu_apply_updates_1(a, w.data(), 0) != 0 || vu_commit_updates_1(a, 0) != 0)
                    _exit(2);
            }
        }
        // Waits 20 to just under 100 milliseconds, so the kill can land anywhere in the cycle of
        // recording, applying and committing.
        usleep(20000 + random() % 80000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the committer ended by itself: " << WEXITSTATUS(status);
        // Read whole: the set version survives (a damaged file would count as absent).
        std::istringstream perl(versions());
        uint64_t set = 0, n = 0;
        perl >> set >> n;
        EXPECT_EQ(n, 2u);
        vu_handle_t h = nullptr;
        ASSERT_EQ(open(&h), 0) << errorText();
        vu_version_t committed = 0;
        vu_get_committed_version_1(h, &committed);
        // The file's set, or the one after it when a commit in flight was rolled forward.
        EXPECT_TRUE(committed == set || committed >> 32 == (set >> 32) + 1) << committed << " after " << set;
        // The settling test discards leftover copies under a set version other than 0, so the
        // check is made under that condition.
        if (committed != 0) {
            EXPECT_FALSE(exists(dir / "one.tmp"));
            EXPECT_FALSE(exists(dir / "two.tmp"));
        }
        vu_term_1(h);
    }
}

} // namespace
