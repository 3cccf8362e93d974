// The access control file editor on files in the build tree: golden rows written out by
// hand, util-linux flock(1) as another holder of the lock, two writer processes, the
// backup link, the template, and the texts that would forge lines.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ACLFile.h"

namespace fs = std::filesystem;

namespace {

// Identities are right-aligned in 30 columns: 16 spaces plus the 14 characters of root@LOCALHOST
// here, 21 plus 9 in the next constant. The permission level fills two columns, so "r" is followed
// by a padding space. The comparisons are byte for byte, so a change of the column widths in the
// editor must be made in these rows too.
const std::string ROOT_DEFAULT = "\t                root@LOCALHOST\t* rw # root on this node always has access\n";
const std::string ALL_DEFAULT = "\t                     LOCALHOST\t* r  # every one else on this node can read only\n";

// Binary mode keeps each byte as it stands. A file that cannot be opened reads as "", the same as
// an empty one, so tests that care about absence ask fs::exists instead.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates in place: an existing file keeps its inode and mode, and a new one gets its mode from
// the umask.
void spit(const fs::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Gives each test a directory of its own, named after the test, under $ACLFILE_WORK or a relative
// aclfile_work.
class AclFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *base = getenv("ACLFILE_WORK");
        dir = fs::path(base ? base : "aclfile_work") /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Files left by an earlier run, such as a backup or a new version, would upset the checks
        // for their absence.
        fs::remove_all(dir);
        fs::create_directories(dir);
        F = dir / "ztdiz.acls";
        tmpl = dir / "template.acls"; // absent unless a test writes it
    }
    fs::path dir, F, tmpl;
};

StanzaEntry entry(const char *id, ACLFile::PermissionType t, ACLFile::PermissionLevel l, const char *c)
{
    StanzaEntry e;
    e.init(id, t, l, c);
    return e;
}

// One edit and the exact file text before and after it. ADD reads entries, DEL_ENTRIES reads ids,
// and DEL_STANZA needs neither. The ids are borrowed pointers, here to string literals.
struct GoldenRow {
    const char *why;
    std::string before;
    enum { ADD, DEL_ENTRIES, DEL_STANZA } op;
    std::vector<StanzaEntry> entries;
    std::vector<const char *> ids;
    std::string after;
};

TEST_F(AclFileTest, GoldenRows)
{
    // A neighbouring stanza that must come through each edit unchanged. Its LOCALHOST entry also
    // shows that deleting LOCALHOST from a missing stanza does not reach into another one.
    const std::string other = "OTHER\n\t                     LOCALHOST\t* r \n";
    const std::string ms = "QOR.ManagementServer\n";
    // The two default lines are expected only where the edit creates the stanza. In the second row
    // the stanza exists: ROOT@H1 goes directly under the header, the old root@h1 line is dropped,
    // the later root@H1 line stays, and no defaults are added.
    const GoldenRow rows[] = {
        {"a missing stanza is appended with the entry and both defaults", other, GoldenRow::ADD,
         {entry("root@h1", ACLFile::BOTH, ACLFile::READ_WRITE, "c")}, {},
         other + ms + "\t                       root@h1\t* rw # c\n" + ROOT_DEFAULT + ALL_DEFAULT},
        {"the new line stands first; only the first old line of the identity goes (any case)",
         "# top\n" + ms + "\t root@h1\t* r \n\t x@y\tC w \n\t root@H1\t* r  # second\n" + other, GoldenRow::ADD,
         {entry("ROOT@H1", ACLFile::CLASS, ACLFile::READ_WRITE, "")}, {},
         "# top\n" + ms + "\t                       ROOT@H1\tC rw\n\t x@y\tC w \n\t root@H1\t* r  # second\n" + other},
        {"deleting a stanza keeps its comment lines, drops header, entries and blanks",
         "A\n\tu\t* r \n" + ms + "# kept 1\n\troot@h1\t* rw\n\n# kept 2\n\tLOCALHOST\t* r\n" + other,
         GoldenRow::DEL_STANZA, {}, {}, "A\n\tu\t* r \n# kept 1\n# kept 2\n" + other},
        {"an empty comment ends the line after the permission column", "", GoldenRow::ADD,
         {entry("n1", ACLFile::RESOURCE, ACLFile::WRITE, ""), entry("n2", ACLFile::BOTH, ACLFile::READ_WRITE, "")}, {},
         ms + "\t                            n1\tR w \n\t                            n2\t* rw\n" + ROOT_DEFAULT +
             ALL_DEFAULT},
        {"an identity wider than the column is written whole", other, GoldenRow::ADD,
         {entry("0x0123456789abcdef0123456789abcdef", ACLFile::BOTH, ACLFile::READ, "n")}, {},
         other + ms + "\t0x0123456789abcdef0123456789abcdef\t* r  # n\n" + ROOT_DEFAULT + ALL_DEFAULT},
        {"deleting entries of a missing stanza rewrites the file unchanged", other, GoldenRow::DEL_ENTRIES, {},
         {"LOCALHOST"}, other},
        {"deleting entries removes the first line of each identity and keeps the rest",
         ms + "\troot@h1\t* rw\n\n\tLOCALHOST\t* r\n\troot@h1\t* r\n" + other, GoldenRow::DEL_ENTRIES, {},
         {"ROOT@h1", "localhost", "absent@x"}, ms + "\n\troot@h1\t* r\n" + other},
        {"a header is matched by its first token with exact case",
         "qor.managementserver\n\tx\t* r\nQOR.ManagementServerX y\n", GoldenRow::ADD,
         {entry("h", ACLFile::BOTH, ACLFile::READ, "")}, {},
         "qor.managementserver\n\tx\t* r\nQOR.ManagementServerX y\n" + ms + "\t                             h\t* r \n" +
             ROOT_DEFAULT + ALL_DEFAULT},
        {"a header followed by words still matches; the rest of the file is copied as it stands",
         "QOR.ManagementServer  # the servers\n\th\t* r\nOTHER\n\th\t* r\n", GoldenRow::ADD,
         {entry("h", ACLFile::BOTH, ACLFile::READ_WRITE, "")}, {},
         "QOR.ManagementServer  # the servers\n\t                             h\t* rw\nOTHER\n\th\t* r\n"},
        {"a file whose last line has no line end gets one before the appended stanza", "OTHER\n\tx\t* r",
         GoldenRow::ADD, {entry("h", ACLFile::BOTH, ACLFile::READ, "")}, {},
         "OTHER\n\tx\t* r\n" + ms + "\t                             h\t* r \n" + ROOT_DEFAULT + ALL_DEFAULT},
        {"a long comment line is one line: its tail is never read as a header",
         ms + "# " + std::string(600, 'x') + "Z\n\th\t* r\n", GoldenRow::DEL_STANZA, {}, {},
         "# " + std::string(600, 'x') + "Z\n"},
    };
    for (const GoldenRow &row : rows) {
        SCOPED_TRACE(row.why);
        spit(F, row.before);
        ACLFile a(F.c_str(), tmpl.c_str());
        // A start value other than 0, so an op that no case handles would fail the check below.
        int r = -9;
        switch (row.op) {
        case GoldenRow::ADD:
            r = a.AddOrUpdateEntries("QOR.ManagementServer", row.entries.data(), static_cast<int>(row.entries.size()));
            break;
        case GoldenRow::DEL_ENTRIES:
            r = a.DeleteEntries("QOR.ManagementServer", row.ids.data(), static_cast<int>(row.ids.size()));
            break;
        case GoldenRow::DEL_STANZA: r = a.DeleteStanza("QOR.ManagementServer"); break;
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(slurp(F), row.after);
        // The edit builds its new version under this name beside F; after a success nothing may be
        // left there.
        EXPECT_FALSE(fs::exists(F.string() + ".new_file"));
    }
}

TEST_F(AclFileTest, BackupIsTheFirstVersionOnce)
{
    const fs::path B = F.string() + ".orig";
    spit(F, "OTHER\n\tx\t* r\n");
    // The inode must be noted before the edit, because afterwards F names a different file.
    struct stat before;
    ASSERT_EQ(stat(F.c_str(), &before), 0);
    ACLFile a(F.c_str(), tmpl.c_str());
    const StanzaEntry e = entry("root@h1", ACLFile::BOTH, ACLFile::READ_WRITE, "c");
    ASSERT_EQ(a.AddOrUpdateEntries("S", &e, 1), 0);
    struct stat bst;
    ASSERT_EQ(stat(B.c_str(), &bst), 0);
    // The backup is a second name of the file as it stood (its former inode), not a copy.
    EXPECT_EQ(bst.st_ino, before.st_ino);
    EXPECT_EQ(slurp(B), "OTHER\n\tx\t* r\n");
    const char *id = "root@h1";
    ASSERT_EQ(a.DeleteEntries("S", &id, 1), 0);
    EXPECT_EQ(slurp(B), "OTHER\n\tx\t* r\n") << "a later edit through the object keeps the first backup";

    // A new object on an empty file: the old backup goes and none is made, now or later.
    spit(F, "");
    ACLFile b(F.c_str(), tmpl.c_str());
    ASSERT_EQ(b.AddOrUpdateEntries("S", &e, 1), 0);
    EXPECT_FALSE(fs::exists(B));
    // F holds text by now, yet still no backup is expected: the object settles the matter at its
    // first edit and does not look again.
    ASSERT_EQ(b.AddOrUpdateEntries("T", &e, 1), 0);
    EXPECT_FALSE(fs::exists(B));
    // The new version keeps F's mode.
    ASSERT_EQ(chmod(F.c_str(), 0640), 0);
    // The edit puts a new file in F's place, so the mode has to be carried over. 0640 is chosen
    // because it differs from the 0644 expected of a file the editor creates.
    ASSERT_EQ(b.DeleteStanza("T"), 0);
    struct stat after;
    ASSERT_EQ(stat(F.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(AclFileTest, ForgingTextsAnswerFourAndWriteNothing)
{
    spit(F, "OTHER\n\tx\t* r\n");
    // Each row spoils one field and keeps the others valid, so the answer 4 can come only from
    // that field: a line end, blank or tab in the identity, an empty identity, a control character
    // in the comment, or a stanza name that starts wrongly or holds white space.
    struct Row {
        const char *stanza, *id, *comment;
    } rows[] = {
        {"S", "h1\nroot@x", ""},      {"S", "root@h1 x", ""},    {"S", "root\t@h1", ""},
        {"S", "", ""},                {"S", "root@h1", "a\nOTHER"}, {"S", "root@h1", "bell\a"},
        {"1S", "root@h1", ""},        {"#S", "root@h1", ""},     {" S", "root@h1", ""},
        {"S\nOTHER", "root@h1", ""},  {"S T", "root@h1", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.stanza) + "|" + row.id + "|" + row.comment);
        ACLFile a(F.c_str(), tmpl.c_str());
        const StanzaEntry e = entry(row.id, ACLFile::BOTH, ACLFile::READ_WRITE, row.comment);
        EXPECT_EQ(a.AddOrUpdateEntries(row.stanza, &e, 1), 4);
        EXPECT_EQ(slurp(F), "OTHER\n\tx\t* r\n");
        // The refusal comes before the backup step, so not even the second name of F appears.
        EXPECT_FALSE(fs::exists(F.string() + ".orig"));
    }
    // The deleting calls hold the stanza name to the same rule. The identity "x" is a valid one,
    // which leaves the name as the cause of the 4.
    ACLFile a(F.c_str(), tmpl.c_str());
    EXPECT_EQ(a.DeleteStanza("9x"), 4);
    const char *id = "x";
    EXPECT_EQ(a.DeleteEntries("\tOTHER", &id, 1), 4);
    EXPECT_EQ(slurp(F), "OTHER\n\tx\t* r\n");
}

TEST_F(AclFileTest, TemplateFillsAMissingFileOnlyWhenRootsAndUnwritable)
{
    const std::string t = "DEFAULT\n" + ROOT_DEFAULT + ALL_DEFAULT;
    const StanzaEntry e = entry("h", ACLFile::BOTH, ACLFile::READ, "");
    // What the edit adds by itself. It follows the template's text directly when that was copied,
    // and is the whole file otherwise.
    const std::string added = "S\n\t                             h\t* r \n" + ROOT_DEFAULT + ALL_DEFAULT;
    struct Row {
        const char *why;
        bool present;
        mode_t mode;
        bool copied;
    } rows[] = {
        {"a root-owned 0644 template is copied", true, 0644, true},
        {"a template others may write is ignored", true, 0646, false},
        {"a template the group may write is ignored", true, 0664, false},
        {"without a template the edit works on an empty file", false, 0644, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        if (row.copied && geteuid() != 0)
            continue; // only root can own a file as root
        // The template matters only while F is missing, so the file made by the row before has to
        // go.
        fs::remove(F);
        fs::remove(tmpl);
        if (row.present) {
            spit(tmpl, t);
            // An explicit chmod, since the umask would usually strip the group and other write
            // bits that two of the rows depend on.
            ASSERT_EQ(chmod(tmpl.c_str(), row.mode), 0);
        }
        ACLFile a(F.c_str(), tmpl.c_str());
        ASSERT_EQ(a.AddOrUpdateEntries("S", &e, 1), 0);
        EXPECT_EQ(slurp(F), (row.copied ? t : std::string()) + added);
        struct stat st;
        ASSERT_EQ(stat(F.c_str(), &st), 0);
        // A created file gets 0644 in each row, also where the template beside it has 0646 or
        // 0664.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

TEST_F(AclFileTest, AnotherHolderOfTheLockFailsTheEditWithTwo)
{
    spit(F, "OTHER\n\tx\t* r\n");
    // flock runs its command only once it has the lock, so the appearance of this file tells the
    // parent that the lock is held.
    const fs::path ready = dir / "ready";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A group of its own lets one kill reach flock and its command together. The command
        // inherits the locked descriptor, so ending flock alone would leave the lock held.
        setpgid(0, 0);
        // Five seconds outlast the editor's wait of about three, so the lock is still held when
        // the edit gives up.
        const std::string cmd = "touch " + ready.string() + " && exec sleep 5";
        execlp("flock", "flock", F.c_str(), "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        // Reached only if flock could not be started. _exit keeps the child from running the test
        // program's exit handlers.
        _exit(127);
    }
    while (!fs::exists(ready))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ACLFile a(F.c_str(), tmpl.c_str());
    const StanzaEntry e = entry("root@h1", ACLFile::BOTH, ACLFile::READ_WRITE, "c");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(a.AddOrUpdateEntries("S", &e, 1), 2);
    const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("edit gave up after %.2f s\n", waited);
    // The doubled backslashes leave \n and \t for the shell's printf to expand. The pipeline's
    // status is that of cmp, 0 only when the bytes are identical.
    const std::string cmp = "printf 'OTHER\\n\\tx\\t* r\\n' | cmp - " + F.string();
    EXPECT_EQ(system(cmp.c_str()), 0) << "the file changed";
    EXPECT_FALSE(fs::exists(F.string() + ".new_file"));
    kill(-pid, SIGTERM); // flock and its command, a group of their own
    int status;
    waitpid(pid, &status, 0);
    // Once the holder is gone the same object edits.
    EXPECT_EQ(a.AddOrUpdateEntries("S", &e, 1), 0);
}

// Each edit reads the whole file and replaces it, so without the lock held across both steps one
// writer would overwrite the other's entry. Both processes add distinct identities to one stanza,
// and the parent then looks for each of them.
TEST_F(AclFileTest, TwoWriterProcessesLoseNoUpdate)
{
    spit(F, "OTHER\n\tx\t* r\n");
    constexpr int EDITS = 200;
    pid_t pids[2];
    for (int w = 0; w < 2; ++w) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            // An edit answered 2 (another editor held the file for 3 seconds) is tried
            // again, as the agent's callers do; any other answer fails the writer.
            int failed = 0, busy = 0;
            for (int i = 0; i < EDITS; ++i) {
                const std::string id = "w" + std::to_string(w) + "_" + std::to_string(i) + "@h";
                const StanzaEntry e = entry(id.c_str(), ACLFile::BOTH, ACLFile::READ, "");
                int r;
                do {
                    // A new object for each try, so no state carries over from one edit to the
                    // next. F exists, so no template is needed.
                    ACLFile a(F.c_str(), nullptr);
                    r = a.AddOrUpdateEntries("S", &e, 1);
                    // Counted over all of this writer's edits, not per edit: from the 50th busy
                    // answer on, an edit answered 2 is not repeated and counts as failed.
                    busy += r == 2;
                } while (r == 2 && busy < 50);
                failed += r != 0;
            }
            printf("writer %d: %d edits answered 2 and were tried again\n", w, busy);
            // _exit does not flush stdio, so the line above would be lost without this.
            fflush(stdout);
            _exit(failed == 0 ? 0 : 1);
        }
    }
    for (pid_t p : pids) {
        int status;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = slurp(F);
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < EDITS; ++i) {
            // The "@h" after the number keeps w0_1 from being found inside w0_11.
            const std::string line = "w" + std::to_string(w) + "_" + std::to_string(i) + "@h\t* r \n";
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    // 2 + 1 + 400 + 2 = 405 lines. The exact count also catches an entry written twice, or
    // defaults added by both writers.
    EXPECT_EQ(lines, 2u + 1 + 2 * EDITS + 2) << "OTHER, its entry, S, the entries, the defaults";
}

TEST_F(AclFileTest, APathTooLongForItsNewVersionEditsNothing)
{
    fs::path deep = dir;
    // Each component stays within the usual limit of 255 characters for one name; only the whole
    // path, over 600 characters, is too long.
    for (int i = 0; i < 3; ++i)
        deep /= std::string(200, 'd');
    fs::create_directories(deep);
    const fs::path longF = deep / "ztdiz.acls";
    // Checks the test's own premise: with a shorter path, the answer 1 below would have some other
    // cause.
    ASSERT_GT(longF.string().size() + strlen(".new_file"), 512u);
    ACLFile a(longF.c_str(), tmpl.c_str());
    const StanzaEntry e = entry("h", ACLFile::BOTH, ACLFile::READ, "");
    EXPECT_EQ(a.AddOrUpdateEntries("S", &e, 1), 1);
    EXPECT_TRUE(fs::is_empty(deep)) << "a name cut to fit names another file";
}

// Values outside the enumerations must give an empty string, not null, since the callers use the
// result as text.
TEST(PermissionTexts, EveryValueAndOneOutside)
{
    EXPECT_STREQ(get_permission_type(ACLFile::CLASS), "C");
    EXPECT_STREQ(get_permission_type(ACLFile::RESOURCE), "R");
    EXPECT_STREQ(get_permission_type(ACLFile::BOTH), "*");
    EXPECT_STREQ(get_permission_type(static_cast<ACLFile::PermissionType>(7)), "");
    EXPECT_STREQ(get_permission_level(ACLFile::NONE), "");
    EXPECT_STREQ(get_permission_level(ACLFile::READ), "r");
    EXPECT_STREQ(get_permission_level(ACLFile::WRITE), "w");
    EXPECT_STREQ(get_permission_level(ACLFile::READ_WRITE), "rw");
    EXPECT_STREQ(get_permission_level(static_cast<ACLFile::PermissionLevel>(-1)), "");
    StanzaEntry e;
    // The identity is cut to 128 characters and a null comment becomes an empty one. The temporary
    // string is gone after this statement, so the checks below hold only because init copies the
    // text.
    e.init(std::string(200, 'a').c_str(), ACLFile::BOTH, ACLFile::READ, nullptr);
    EXPECT_EQ(std::string(e.HostName), std::string(128, 'a'));
    EXPECT_STREQ(e.Comment, "");
}

} // namespace
