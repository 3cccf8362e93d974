// The daemon-information tables through the library, in the harness (its private /var),
// with the controller's svcsrqt_r replaced at link time by svc_double (the daemon does
// not run unless a test scripts its answers): the files written and their layout, the
// duplicate rules, the table lock against Python's fcntl.lockf, dumps, damaged files and
// di_log, a full device, free, and the membership marker. Addresses are compared with Perl's inet_aton.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dapi_test_util.h"
#include "svc_double.h"

namespace fs = std::filesystem;
using dtest::mn;
using dtest::ngn;
using dtest::u32;

namespace {

const std::string kMn = "/var/zt/cfg/ztdiz.mntbl";
const std::string kNgn = "/var/zt/cfg/ztdiz.ngntbl";

class Tables : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories("/var/zt/cfg");
        for (const char *f : {"ztdiz.mntbl", "ztdiz.ngntbl", "ztdiz.mcptbl", "ztdiz.isdd"})
            fs::remove(fs::path("/var/zt/cfg") / f);
        // di_log goes to the current directory.
        fs::create_directories("/tmp/dapi_cwd");
        fs::remove("/tmp/dapi_cwd/di_log");
        ASSERT_EQ(chdir("/tmp/dapi_cwd"), 0);
        svcdouble::script.clear();
        svcdouble::calls.clear();
    }
    // One handle: the operation, the entry calls, a refresh, a free; the refresh's code.
    template <class F> int update(di_table_op_t op, F entries)
    {
        di_table_handle_t h;
        EXPECT_EQ(di_init_table_1(op, &h), 0);
        entries(h);
        const int rc = di_refresh_table_1(h);
        const std::string text = dtest::error_text();
        EXPECT_EQ(di_free_table_1(h), 0);
        last_text = text;
        return rc;
    }
    std::string dump_mn()
    {
        di_table_handle_t h;
        EXPECT_EQ(di_init_table_1(DI_TABLE_DUMP, &h), 0);
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        EXPECT_EQ(di_mn_dump_table_1(h, out), 0);
        fclose(out);
        std::string s(buf, len);
        free(buf);
        EXPECT_EQ(di_free_table_1(h), 0);
        return s;
    }
    std::string last_text;
};

std::string perl_inet_aton(const char *text)
{
    const std::string cmd = std::string("perl -MSocket -e 'print unpack(\"H8\", inet_aton($ARGV[0]) // \"\")' ") + text;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[32] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    return std::string(buf, n);
}
std::string hex4(uint32_t stored)
{
    char b[9];
    const auto *p = reinterpret_cast<const unsigned char *>(&stored);
    snprintf(b, sizeof b, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
    return b;
}

} // namespace

// A first set on a node without the table: sequence 1 everywhere, mode 0600, the areas
// where the header says and the checksum over every word but itself; the daemon not
// running, the library put the file in place itself. The same set again writes nothing
// (the same inode, no request); reordered addresses are no change; a changed token
// gives sequence 2 to that entry alone.
TEST_F(Tables, SetWritesOnceAndKeepsSequencesOfUnchangedEntries)
{
    auto two = [&](const char *token2, dtest::Texts addrs1) {
        return update(DI_TABLE_SET, [&](di_table_handle_t h) {
            EXPECT_EQ(mn(h, 0x0000000100000002ull, "tok1", {"node2"}, addrs1), 0);
            EXPECT_EQ(mn(h, 0x0000000100000003ull, token2, {"node3", "n3"}, {"10.250.0.3"}), 0);
        });
    };
    ASSERT_EQ(two("tokA", {"10.250.0.2", "192.168.1.2"}), 0) << last_text;
    const std::string b = dtest::read_file(kMn);
    struct stat st;
    ASSERT_EQ(stat(kMn.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_GE(b.size(), 80u);
    EXPECT_EQ(u32(b, 0), b.size());
    EXPECT_EQ(u32(b, 4), dtest::checksum(b));
    EXPECT_EQ(u32(b, 8), 1u) << "sequence";
    EXPECT_EQ(u32(b, 12), 1u) << "kind";
    EXPECT_EQ(u32(b, 16), 0x4D4E3031u) << "'MN01'";
    EXPECT_EQ(u32(b, 20), 80u);
    EXPECT_EQ(u32(b, 24), 96u) << "two 48-byte entries";
    EXPECT_EQ(u32(b, 28), 2u);
    EXPECT_EQ(u32(b, 32), 176u);
    EXPECT_EQ(u32(b, 40), 3u) << "three names";
    EXPECT_EQ(u32(b, 44), 176u + 12);
    EXPECT_EQ(u32(b, 52), 3u) << "three addresses";
    EXPECT_EQ(u32(b, 56), 176u + 12 + 12);
    EXPECT_EQ(u32(b, 60) % 4, 0u);
    EXPECT_EQ(u32(b, 56) + u32(b, 60), b.size());
    EXPECT_EQ(dtest::u64(b, 80), 0x0000000100000002ull);
    EXPECT_EQ(u32(b, 80 + 12), 1u);
    EXPECT_EQ(u32(b, 80 + 36), 1u);
    EXPECT_EQ(u32(b, 128 + 36), 1u);
    EXPECT_EQ(u32(b, 128 + 40) & 0xFFFF, 2u) << "node3 and n3";
    // The first entry's token and its first name, through their offsets.
    const std::string strings = b.substr(u32(b, 56));
    EXPECT_STREQ(strings.c_str() + u32(b, 80 + 24), "tok1");
    EXPECT_STREQ(strings.c_str() + u32(b, 176 + u32(b, 80 + 28)), "node2");
    EXPECT_EQ(hex4(u32(b, 188 + u32(b, 80 + 32) + 4)), perl_inet_aton("192.168.1.2"));
    EXPECT_FALSE(fs::exists(kMn + "." + std::to_string(getpid()))) << "renamed into place";
    ASSERT_EQ(svcdouble::calls.size(), 1u);

    ASSERT_EQ(two("tokA", {"192.168.1.2", "10.250.0.2"}), 0) << last_text;
    EXPECT_EQ(dtest::read_file(kMn), b) << "nothing changed: nothing written";
    struct stat again;
    ASSERT_EQ(stat(kMn.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, st.st_ino);
    EXPECT_EQ(svcdouble::calls.size(), 1u) << "no request either";

    ASSERT_EQ(two("tokB", {"10.250.0.2", "192.168.1.2"}), 0) << last_text;
    const std::string c = dtest::read_file(kMn);
    EXPECT_EQ(u32(c, 8), 2u);
    EXPECT_EQ(u32(c, 80 + 36), 1u) << "unchanged entry keeps its sequence";
    EXPECT_EQ(u32(c, 128 + 36), 2u);
    EXPECT_EQ(u32(c, 4), dtest::checksum(c));
    const std::string d = dump_mn();
    EXPECT_EQ(d, "Current table sequence number = 2\n"
                 "Node ID = 0x0000000100000002  Sequence Number = 1  Table Type = 1\n"
                 "\tKey Token = tok1\n\tNode Name = node2\n\tIP Address = 10.250.0.2\n\tIP Address = 192.168.1.2\n"
                 "Node ID = 0x0000000100000003  Sequence Number = 2  Table Type = 1\n"
                 "\tKey Token = tokB\n\tNode Name = node3\n\tNode Name = n3\n\tIP Address = 10.250.0.3\n");
}

// Codes by rule: one row per call that fails, what it answers, its message, and whether
// the handle stays usable (a refresh then gives 0, or 7). The table holds node 2 (tok1,
// node2, 10.250.0.2) and node 3 (tok3, node3, 10.250.0.3) before each row.
TEST_F(Tables, DuplicatesAndArgumentErrors)
{
    struct Row {
        const char *why;
        di_table_op_t op;
        std::function<int(di_table_handle_t)> call;
        int rc;
        const char *text;
        bool usable;
    };
    const std::vector<Row> rows = {
        {"add of a node ID in the table", DI_TABLE_ADD,
         [](auto h) { return mn(h, 2, "tokX", {"nodeX"}, {"10.0.0.9"}); }, 13,
         "2610-013 The specified resource handle is a duplicate.\n", false},
        {"add of a key token in the table", DI_TABLE_ADD, [](auto h) { return mn(h, 9, "tok3", {"n9"}, {"10.0.0.9"}); },
         14, "2610-014 The specified key token is a duplicate.\n", false},
        {"add of a node name in the table", DI_TABLE_ADD, [](auto h) { return mn(h, 9, "t9", {"node3"}, {"10.0.0.9"}); },
         15, "2610-015 A specified node name is a duplicate.\n", false},
        {"add of an address in the table, in another form", DI_TABLE_ADD,
         [](auto h) { return mn(h, 9, "t9", {"n9"}, {"0x0afa0003"}); }, 16,
         "2610-016 A specified IP address is a duplicate.\n", false},
        {"set giving one node twice", DI_TABLE_SET,
         [](auto h) { return mn(h, 9, "a", {"a"}, {"1.1.1.1"}) || mn(h, 9, "b", {"b"}, {"1.1.1.2"}) ? 13 : 0; }, 13,
         "2610-013 The specified resource handle is a duplicate.\n", false},
        {"modify taking another entry's token", DI_TABLE_MODIFY,
         [](auto h) { return mn(h, 2, "tok3", {"node2"}, {"10.250.0.2"}); }, 14,
         "2610-014 The specified key token is a duplicate.\n", false},
        {"modify of a node not in the table", DI_TABLE_MODIFY,
         [](auto h) { return mn(h, 7, "t7", {"n7"}, {"10.0.0.7"}); }, 20,
         "2610-021 No table entry was found that matches the specified key value.\n", false},
        {"delete of an unknown node ID", DI_TABLE_DELETE, [](auto h) { return mn(h, 7, nullptr, {}, {}); }, 20,
         "2610-021 No table entry was found that matches the specified key value.\n", true},
        {"an address inet_aton refuses", DI_TABLE_ADD, [](auto h) { return mn(h, 9, "t9", {"n9"}, {"1.2.3.999"}); }, 12,
         "2610-012 The IP address 1.2.3.999 is not valid.\n", true},
        {"no key token", DI_TABLE_ADD, [](auto h) { return mn(h, 9, "", {"n9"}, {"10.0.0.9"}); }, 9,
         "2610-009 The key token argument has not been specified.\n", true},
        {"no names", DI_TABLE_ADD, [](auto h) { return mn(h, 9, "t9", {}, {"10.0.0.9"}); }, 10,
         "2610-010 A name argument has not been specified.\n", true},
        {"an empty name", DI_TABLE_ADD, [](auto h) { return mn(h, 9, "t9", {"n9", ""}, {"10.0.0.9"}); }, 10,
         "2610-010 A name argument has not been specified.\n", true},
        {"no addresses", DI_TABLE_ADD, [](auto h) { return mn(h, 9, "t9", {"n9"}, {}); }, 11,
         "2610-011 An IP address argument has not been specified.\n", true},
        {"a call of another kind", DI_TABLE_ADD,
         [](auto h) { return mn(h, 9, "t9", {"n9"}, {"10.0.0.9"}) || ngn(h, "g", {}) ? 6 : 0; }, 6,
         "2610-008 The specified table has a type that does not match the subroutine call.\n", true},
        {"an entry call on a dump handle", DI_TABLE_DUMP, [](auto h) { return mn(h, 9, "t9", {"n9"}, {"10.0.0.9"}); },
         2, "2610-002 The specified table operation is invalid.\n", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        fs::remove(kMn);
        ASSERT_EQ(update(DI_TABLE_SET, [](di_table_handle_t h) {
                      EXPECT_EQ(mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 0);
                      EXPECT_EQ(mn(h, 3, "tok3", {"node3"}, {"10.250.0.3"}), 0);
                  }),
                  0);
        const std::string before = dtest::read_file(kMn);
        di_table_handle_t h;
        ASSERT_EQ(di_init_table_1(r.op, &h), 0);
        EXPECT_EQ(r.call(h), r.rc);
        EXPECT_EQ(dtest::error_text(), r.text);
        if (r.op != DI_TABLE_DUMP) {
            const int after = di_refresh_table_1(h);
            if (r.usable) {
                EXPECT_TRUE(after == 0 || after == 8) << after;
            } else {
                EXPECT_EQ(after, 7);
                EXPECT_EQ(dtest::error_text(), "2610-017 The table is not usable due to a prior error.\n");
            }
        }
        EXPECT_EQ(di_free_table_1(h), 0);
        if (!r.usable) {
            EXPECT_EQ(dtest::read_file(kMn), before) << "a failed update leaves the table";
        }
    }
}

// Adds, deletes and modifies: new entries first, then the current ones; a delete keeps
// the handle usable after an unknown key and deleting the last entry leaves the header
// alone; a refresh without entries is 8 and writes nothing.
TEST_F(Tables, AddDeleteModifyAndEmpty)
{
    ASSERT_EQ(update(DI_TABLE_SET, [](auto h) { EXPECT_EQ(mn(h, 2, "tok1", {"node2"}, {"10.1"}), 0); }), 0);
    std::string b = dtest::read_file(kMn);
    // "10.1" as inet_aton reads it (10.0.0.1), Perl's the reference.
    EXPECT_EQ(hex4(u32(b, u32(b, 44) + u32(b, 80 + 32))), perl_inet_aton("10.1"));
    ASSERT_EQ(update(DI_TABLE_ADD, [](auto h) { EXPECT_EQ(mn(h, 5, "tok5", {"node5"}, {"10.0.0.5"}), 0); }), 0);
    b = dtest::read_file(kMn);
    EXPECT_EQ(u32(b, 28), 2u);
    EXPECT_EQ(dtest::u64(b, 80), 5u) << "the added entry first";
    EXPECT_EQ(u32(b, 80 + 36), 2u);
    EXPECT_EQ(dtest::u64(b, 128), 2u);
    EXPECT_EQ(u32(b, 128 + 36), 1u);
    ASSERT_EQ(update(DI_TABLE_MODIFY, [](auto h) { EXPECT_EQ(mn(h, 2, "tok2", {"node2"}, {"10.0.0.1"}), 0); }), 0);
    EXPECT_NE(dump_mn().find("\tKey Token = tok2\n"), std::string::npos);
    ASSERT_EQ(update(DI_TABLE_DELETE, [](auto h) {
                  EXPECT_EQ(mn(h, 7, nullptr, {}, {}), 20);
                  EXPECT_EQ(mn(h, 5, nullptr, {}, {}), 0) << "usable after the unknown key";
              }),
              0);
    ASSERT_EQ(update(DI_TABLE_DELETE, [](auto h) { EXPECT_EQ(mn(h, 2, nullptr, {}, {}), 0); }), 0);
    b = dtest::read_file(kMn);
    EXPECT_EQ(b.size(), 80u);
    EXPECT_EQ(u32(b, 28), 0u);
    EXPECT_EQ(u32(b, 8), 5u);
    EXPECT_EQ(u32(b, 4), dtest::checksum(b));
    EXPECT_EQ(update(DI_TABLE_SET, [](auto) {}), 8);
    EXPECT_EQ(last_text, "2610-018 The table contains no entries.\n");
    EXPECT_EQ(dtest::read_file(kMn), b);
}

// Node groups: a node may be in several groups, but not twice in one; a group may have no
// members; the group name is the key.
TEST_F(Tables, NodeGroups)
{
    ASSERT_EQ(update(DI_TABLE_SET, [](auto h) {
                  EXPECT_EQ(ngn(h, "g1", {"node2", "node3"}), 0);
                  EXPECT_EQ(ngn(h, "g2", {"node2"}), 0);
                  EXPECT_EQ(ngn(h, "empty", {}), 0);
              }),
              0)
        << last_text;
    const std::string b = dtest::read_file(kNgn);
    EXPECT_EQ(u32(b, 16), 0x4E474E31u);
    EXPECT_EQ(u32(b, 28), 3u);
    EXPECT_EQ(u32(b, 40), 3u);
    EXPECT_EQ(u32(b, 80 + 32 + 4), 0xFFFFFFFFu) << "no members: no vector offset";
    EXPECT_EQ(update(DI_TABLE_SET, [](auto h) { EXPECT_EQ(ngn(h, "g1", {"node2", "node2"}), 15); }), 7);
    EXPECT_EQ(update(DI_TABLE_ADD, [](auto h) { EXPECT_EQ(ngn(h, "g2", {"node9"}), 17); }), 7);
    EXPECT_EQ(update(DI_TABLE_ADD, [](auto h) { EXPECT_EQ(ngn(h, "", {"node9"}), 18); }), 8);
}

// The table lock: byte 0 held by Python's fcntl.lockf in another process answers 3, and
// the lock this library holds is seen by Python in turn.
TEST_F(Tables, LockAgainstAnotherProcess)
{
    ASSERT_EQ(update(DI_TABLE_SET, [](auto h) { EXPECT_EQ(mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 0); }), 0);
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[1]);
        close(from_child[0]);
        execlp("python3", "python3", "-c",
               "import fcntl, sys\n"
               "f = open(sys.argv[1], 'r+b')\n"
               "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
               "print('locked', flush=True)\n"
               "sys.stdin.read()\n",
               kMn.c_str(), nullptr);
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    // The child's line may come in more than one read.
    std::string line;
    for (char c; line.find('\n') == std::string::npos && read(from_child[0], &c, 1) == 1;)
        line += c;
    ASSERT_EQ(line, "locked\n");
    di_table_handle_t h;
    ASSERT_EQ(di_init_table_1(DI_TABLE_ADD, &h), 0);
    EXPECT_EQ(mn(h, 9, "t9", {"n9"}, {"10.0.0.9"}), 3);
    EXPECT_EQ(dtest::error_text(), "2610-003 The table is being processed.\n");
    EXPECT_EQ(di_free_table_1(h), 0);
    close(to_child[1]);
    int st;
    waitpid(pid, &st, 0);
    close(from_child[0]);

    // Now the library holds it: Python's lockf is refused.
    ASSERT_EQ(di_init_table_1(DI_TABLE_DUMP, &h), 0);
    FILE *null = fopen("/dev/null", "w");
    ASSERT_EQ(di_mn_dump_table_1(h, null), 0);
    fclose(null);
    const std::string py = "python3 -c 'import fcntl, sys\ntry:\n    fcntl.lockf(open(sys.argv[1], \"r+b\"), "
                           "fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\nexcept OSError:\n    sys.exit(3)' " +
                           kMn;
    const int rc = system(py.c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 3);
    EXPECT_EQ(di_free_table_1(h), 0);
}

// A damaged table: a spoiled checksum fails every update with 1 and logs the path and
// reason 2 into di_log, until the file is repaired (removed here).
TEST_F(Tables, DamagedTableAndLog)
{
    ASSERT_EQ(update(DI_TABLE_SET, [](auto h) { EXPECT_EQ(mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 0); }), 0);
    std::string b = dtest::read_file(kMn);
    b[100] ^= 0x40;
    dtest::write_file(kMn, b);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(update(DI_TABLE_ADD, [](auto h) { EXPECT_EQ(mn(h, 9, "t9", {"n9"}, {"10.0.0.9"}), 1); }), 7);
    }
    const std::string log = dtest::read_file("/tmp/dapi_cwd/di_log");
    EXPECT_NE(log.find("  2610-020 Configuration file /var/zt/cfg/ztdiz.mntbl is damaged, rc = 2.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("di_tables.cpp/"), std::string::npos) << "source/line/revision first";
    // Other damage: a header that claims other sizes (1), another kind (3), areas
    // that do not follow each other (4), a reference outside its area (5).
    const struct {
        size_t at;
        uint32_t value;
        int reason;
    } damage[] = {{0, 9999, 1}, {12, 2, 3}, {24, 48 * 3, 4}, {80 + 24, 5000, 5}};
    for (auto d : damage) {
        fs::remove(kMn);
        ASSERT_EQ(update(DI_TABLE_SET, [](auto h) { EXPECT_EQ(mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 0); }), 0);
        std::string f = dtest::read_file(kMn);
        memcpy(&f[d.at], &d.value, 4);
        const uint32_t sum = dtest::checksum(f);
        memcpy(&f[4], &sum, 4);
        dtest::write_file(kMn, f);
        EXPECT_EQ(update(DI_TABLE_ADD, [](auto h) { EXPECT_EQ(mn(h, 9, "t9", {"n9"}, {"10.0.0.9"}), 1); }), 7);
        EXPECT_NE(dtest::read_file("/tmp/dapi_cwd/di_log").find("damaged, rc = " + std::to_string(d.reason) + ".\n"),
                  std::string::npos)
            << d.reason;
    }
    fs::remove(kMn);
    EXPECT_EQ(update(DI_TABLE_ADD, [](auto h) { EXPECT_EQ(mn(h, 9, "t9", {"n9"}, {"10.0.0.9"}), 0); }), 0);
}

// Files an attacker plants: a symbolic link under the temporary name is not followed (the
// refresh fails, the link's target is untouched); a link as the table file is refused; a
// regular file left under the temporary name is replaced.
TEST_F(Tables, PlantedLinksAreNotFollowed)
{
    const std::string temp = kMn + "." + std::to_string(getpid());
    dtest::write_file("/tmp/victim", "keep");
    fs::remove(temp);
    fs::create_symlink("/tmp/victim", temp);
    EXPECT_EQ(update(DI_TABLE_SET, [](auto h) { EXPECT_EQ(mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 0); }), 1);
    EXPECT_EQ(dtest::read_file("/tmp/victim"), "keep");
    EXPECT_TRUE(fs::is_symlink(temp));
    EXPECT_NE(dtest::read_file("/tmp/dapi_cwd/di_log").find("System call \"open\" is unsuccessful, error is 17"),
              std::string::npos);
    fs::remove(temp);
    dtest::write_file(temp, "left over");
    EXPECT_EQ(update(DI_TABLE_SET, [](auto h) { EXPECT_EQ(mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 0); }), 0);
    EXPECT_FALSE(fs::exists(temp));
    fs::remove(kMn);
    fs::create_symlink("/tmp/victim", kMn);
    EXPECT_EQ(update(DI_TABLE_SET, [](auto h) { EXPECT_EQ(mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 1); }), 7);
    EXPECT_EQ(dtest::read_file("/tmp/victim"), "keep");
    fs::remove(kMn);
}

// The handle: one per process, 2 for an operation that is not one of the five, 4 for
// another pointer; free removes a table file it created empty, and only that file.
TEST_F(Tables, HandleRules)
{
    di_table_handle_t h, h2;
    EXPECT_EQ(di_init_table_1(static_cast<di_table_op_t>(3), &h), 2);
    EXPECT_EQ(di_init_table_1(DI_TABLE_NOOP, &h), 2);
    ASSERT_EQ(di_init_table_1(DI_TABLE_ADD, &h), 0);
    EXPECT_EQ(di_init_table_1(DI_TABLE_ADD, &h2), 3);
    EXPECT_EQ(dtest::error_text(), "2610-003 The table is being processed.\n");
    int other = 0;
    EXPECT_EQ(di_free_table_1(reinterpret_cast<di_table_handle_t>(&other)), 4);
    EXPECT_EQ(dtest::error_text(), "2610-001 Invalid handle specified.\n");
    EXPECT_EQ(mn(h, 9, "t9", {"n9"}, {"10.0.0.9"}), 0);
    EXPECT_TRUE(fs::exists(kMn)) << "created and locked by the first entry call";
    EXPECT_EQ(di_free_table_1(h), 0);
    EXPECT_FALSE(fs::exists(kMn)) << "created empty, freed without refresh: removed";
    EXPECT_EQ(di_free_table_1(h), 4) << "freed";
    EXPECT_EQ(di_tune_heartbeat_1(nullptr), 0);
}

// The membership marker: an empty 0600 file, made and removed without a daemon; a missing
// one is no error to remove.
TEST_F(Tables, DomainMarker)
{
    umask(0);
    EXPECT_EQ(di_set_dd_1(), 0);
    struct stat st;
    ASSERT_EQ(stat("/var/zt/cfg/ztdiz.isdd", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(di_unset_dd_1(), 0);
    EXPECT_FALSE(fs::exists("/var/zt/cfg/ztdiz.isdd"));
    EXPECT_EQ(di_unset_dd_1(), 0);
    umask(022);
}

// A full device (a tmpfs of its own over /var/zt/cfg): the refresh fails with 1, names the
// step in di_log, leaves no temporary file and the installed table as it was.
TEST_F(Tables, FullDeviceLeavesTheTable)
{
    ASSERT_EQ(mount("dapitest", "/var/zt/cfg", "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    ASSERT_EQ(update(DI_TABLE_SET, [](auto h) { EXPECT_EQ(mn(h, 2, "tok1", {"node2"}, {"10.250.0.2"}), 0); }), 0);
    const std::string before = dtest::read_file(kMn);
    const int fd = open("/var/zt/cfg/filler", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    EXPECT_EQ(update(DI_TABLE_ADD, [](auto h) { EXPECT_EQ(mn(h, 3, "tok3", {"node3"}, {"10.250.0.3"}), 0); }), 1);
    EXPECT_EQ(dtest::read_file(kMn), before);
    EXPECT_FALSE(fs::exists(kMn + "." + std::to_string(getpid())));
    EXPECT_NE(dtest::read_file("/tmp/dapi_cwd/di_log").find("System call \"write(hdr)\" is unsuccessful, error is 28"),
              std::string::npos)
        << dtest::read_file("/tmp/dapi_cwd/di_log");
    fs::remove("/var/zt/cfg/filler");
    EXPECT_EQ(update(DI_TABLE_ADD, [](auto h) { EXPECT_EQ(mn(h, 3, "tok3", {"node3"}, {"10.250.0.3"}), 0); }), 0);
    ASSERT_EQ(umount("/var/zt/cfg"), 0) << strerror(errno);
}
