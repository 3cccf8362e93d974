// Trees under kill -9: writers stopped at every point of the write protocol that a move,
// a copy or the creation of a tree goes through, and writers killed at random moments.
// A reopening process must find exactly the state before or after the operation, a tree
// that opens, and no file set that no topology row names. SR_KILL_ROUNDS sets the number
// of random kills of each test (the soak script runs many more).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "sr_internal.h"
#include "sr_test_util.h"
#include "sr_tree_util.h"

namespace {

using srtest::fileSets;
using srtest::kEmpty;
using srtest::kNoTable;
using srtest::tableCount;
using srtest::tagOf;

int rounds()
{
    const char *n = getenv("SR_KILL_ROUNDS");
    return n && atoi(n) > 0 ? atoi(n) : 60;
}

// ---- Writers in children ----------------------------------------------------------

int &pointsLeft()
{
    static int left = 0;
    return left;
}

int &reportFd()
{
    static int fd = -1;
    return fd;
}

// Stops the child at its k-th commit point (of any kind), where the parent kills it.
void stopAtCount(int)
{
    if (--pointsLeft() != 0)
        return;
    char c = 's';
    if (write(reportFd(), &c, 1) != 1)
        _exit(3);
    pause();
}

// Runs body in a child stopped at its k-th commit point and killed there: true when it
// got there, false when the body ended first (with exit status 0, else the test fails).
bool killAtPoint(int k, const std::function<void()> &body)
{
    int p[2];
    if (pipe(p) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        reportFd() = p[1];
        pointsLeft() = k;
        sr_internal::commitHook = stopAtCount;
        try {
            body();
        } catch (...) {
            _exit(4);
        }
        _exit(0);
    }
    close(p[1]);
    char c;
    bool stopped = read(p[0], &c, 1) == 1;
    close(p[0]);
    if (stopped)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!stopped) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed: " << status;
    }
    return stopped;
}

// Runs writer(fd) in a child, kills it `delay` microseconds after it wrote its first
// byte (when it is ready: its tree is open) and returns what it wrote to fd by then.
// The writer must not end by itself.
std::string killAfter(unsigned delay, const std::function<void(int)> &writer)
{
    int fd = -1;
    pid_t pid = srtest::forkWithPipe(writer, fd);
    if (pid < 0)
        return "pipe";
    std::string out;
    char ready;
    if (read(fd, &ready, 1) == 1)
        out += ready;
    usleep(delay);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << WEXITSTATUS(status);
    return out + srtest::readAll(fd);
}

// The last whole line a writer reported.
std::string lastLine(const std::string &out)
{
    size_t end = out.rfind('\n');
    if (end == std::string::npos)
        return "";
    size_t start = end == 0 ? std::string::npos : out.rfind('\n', end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

void report(int fd, const std::string &what, long tag) { srtest::writeAll(fd, what + " " + std::to_string(tag) + "\n"); }

// The tree as a new process sees it: opened by a registry of its own.
struct Reopened {
    explicit Reopened(const std::string &root) : registry("check"), tree(registry.persistentTreeReference(root.c_str(), 1))
    {
    }
    SRRegistry registry;
    SRReference<SRTree> tree;
};

// ---- Moves with overwrite -----------------------------------------------------------

struct MoveCase {
    const char *name;
    int (*move)(SRTree &tree);
};

const MoveCase kMoves[] = {
    {"a table moved onto another by reference",
     [](SRTree &tree) { return tree.copyTable(tree.tableReference("/a"), "/b", 1, 1); }},
    {"a table entry moved onto another",
     [](SRTree &tree) { return tree.copyResources(tree.registry()->referenceTo(&tree), "/a", "/b", 1, 1); }},
};

TEST(Moves, AMoveWithOverwriteIsOldOrNewAtEveryCommitPoint)
{
    for (const MoveCase &c : kMoves) {
        bool stopped = true;
        for (int k = 1; stopped; ++k) {
            srtest::TempDir dir(true);
            const std::string root = dir / "r";
            {
                SRRegistry registry("setup");
                SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
                ASSERT_EQ(srtest::makeTagged(*tree, "/a", 1), 0);
                ASSERT_EQ(srtest::makeTagged(*tree, "/b", 0), 0);
            }
            stopped = killAtPoint(k, [&] {
                SRRegistry registry("mover");
                SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
                if (c.move(*tree) != 0)
                    _exit(7);
            });
            Reopened now(root);
            long a = tagOf(*now.tree, "/a"), b = tagOf(*now.tree, "/b");
            EXPECT_TRUE((a == 1 && b == 0) || (a == kNoTable && b == 1))
                << c.name << ", killed at point " << k << ": /a " << a << ", /b " << b;
            EXPECT_EQ(fileSets(root + "/Data").size(), tableCount(*now.tree)) << c.name << ", point " << k;
            if (HasFailure())
                return;
        }
    }
}

// A table put in place of another by its entry, with a process holding the table open
// throughout: wherever the installer is killed (before its mark, between the mark and
// the commit, after the commit and before the old set is removed, which the next opening
// then does), the holder reads what a process opening the table afresh reads, and its
// write lands in the table the entry names.
TEST(Installs, AHolderFollowsTheEntryWhereverTheInstallerIsKilled)
{
    int before = 0, after = 0;
    bool stopped = true;
    for (int k = 1; stopped; ++k) {
        srtest::TempDir dir(true);
        const std::string root = dir / "r";
        {
            SRRegistry registry("setup");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            ASSERT_EQ(srtest::makeTagged(*tree, "/t", 1), 0);
            ASSERT_EQ(srtest::makeTagged(*tree, "/t__tmp", 2), 0);
        }
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        int fromHolder = -1;
        const pid_t holder = srtest::forkWithPipe(
            [&](int out) {
                close(go[1]);
                SRRegistry registry("holder");
                SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
                SRReference<SRTable> t = tree->tableReference("/t");
                auto tag = [&] {
                    auto rows = srtest::rowsOf(*t);
                    return rows.empty() ? std::string("empty") : std::to_string(rows.begin()->second);
                };
                std::string report = tag() + "\n";
                srtest::writeAll(out, report);
                char c;
                if (read(go[0], &c, 1) != 1)
                    _exit(5);
                report = tag();
                report += " " + std::to_string(srtest::setV(*t, 0, 77)) + "\n";
                srtest::writeAll(out, report);
            },
            fromHolder);
        ASSERT_GT(holder, 0);
        close(go[0]);
        std::string first;
        for (char c = 0; c != '\n' && read(fromHolder, &c, 1) == 1;)
            first += c;
        EXPECT_EQ(first, "1\n") << "point " << k;
        stopped = killAtPoint(k, [&] {
            SRRegistry registry("installer");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            if (dynamic_cast<SRLocalTree &>(*tree).installTableFiles("/t__tmp", "/t") != 0)
                _exit(7);
        });
        Reopened now(root);
        const long tag = tagOf(*now.tree, "/t"), tmp = tagOf(*now.tree, "/t__tmp");
        EXPECT_TRUE((tag == 1 && tmp == 2) || (tag == 2 && tmp == kNoTable))
            << "killed at point " << k << ": /t " << tag << ", /t__tmp " << tmp;
        (tag == 1 ? before : after) += stopped;
        ASSERT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        EXPECT_EQ(srtest::readAll(fromHolder), std::to_string(tag) + " 0\n") << "the holder, point " << k;
        int status = 0;
        waitpid(holder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "point " << k;
        EXPECT_EQ(srtest::rowsOf(*now.tree->tableReference("/t"))[0], 77) << "the holder's write, point " << k;
        EXPECT_EQ(fileSets(root + "/Data").size(), tableCount(*now.tree)) << "point " << k;
        if (HasFailure())
            return;
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0) << "a kill after the commit, before the old set went";
}

// Between two trees a move is two commits: the table may be found under both names
// for a moment, but never under neither. The source tree sorts first, so it is locked
// first, and still commits last.
TEST(Moves, AMoveBetweenTreesNeverLosesTheTable)
{
    bool stopped = true;
    for (int k = 1; stopped; ++k) {
        srtest::TempDir dir(true);
        const std::string from = dir / "a-from", to = dir / "b-to";
        {
            SRRegistry registry("setup");
            ASSERT_EQ(srtest::makeTagged(*registry.persistentTreeReference(from.c_str(), 1), "/a", 1), 0);
            ASSERT_EQ(srtest::makeTagged(*registry.persistentTreeReference(to.c_str(), 1), "/b", 0), 0);
        }
        stopped = killAtPoint(k, [&] {
            SRRegistry registry("mover");
            SRReference<SRTree> top = registry.nestedTreeReference("top");
            if (top->nestPersistentTree("/", "from", from.c_str(), 1) != 0 ||
                top->nestPersistentTree("/", "to", to.c_str(), 1) != 0 ||
                top->copyResources("/from/a", "/to/b", 1, 1) != 0)
                _exit(7);
        });
        Reopened source(from), target(to);
        long a = tagOf(*source.tree, "/a"), b = tagOf(*target.tree, "/b");
        EXPECT_TRUE((a == 1 && b == 0) || (a == 1 && b == 1) || (a == kNoTable && b == 1))
            << "killed at point " << k << ": /a " << a << ", /b " << b;
        EXPECT_EQ(fileSets(from + "/Data").size(), tableCount(*source.tree)) << "point " << k;
        EXPECT_EQ(fileSets(to + "/Data").size(), tableCount(*target.tree)) << "point " << k;
        if (HasFailure())
            return;
    }
}

// The pending-moves record written by hand from its layout: "SRMV", length, count, the
// four texts of each move (u16 length, bytes), FNV-1a of everything before it.
std::string movesRecord(const std::vector<std::vector<std::string>> &moves)
{
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    std::string body;
    for (const auto &m : moves)
        for (const std::string &t : m) {
            uint16_t n = static_cast<uint16_t>(t.size());
            body += std::string(reinterpret_cast<const char *>(&n), 2) + t;
        }
    std::string record = "SRMV" + u32(static_cast<uint32_t>(16 + body.size())) + u32(static_cast<uint32_t>(moves.size())) + body;
    uint32_t h = 2166136261u;
    for (unsigned char c : record)
        h = (h ^ c) * 16777619u;
    return record + u32(h);
}

// The file set an entry names.
std::string setOf(SRTree &tree, const char *path)
{
    SRTopologyTable::Entry e;
    auto *local = dynamic_cast<SRLocalTree *>(&tree);
    return local && local->topology()->locateEntry(path, e) ? e.persistentPath() : "";
}

TEST(Moves, ARecordLeftBehindIsFinishedAtTheNextOpening)
{
    struct Case {
        const char *what;
        bool whole, sameSets;
        long a, b; // the tags found afterwards
    } cases[] = {
        {"a whole record whose source entry is still there: the move is finished", true, true, kNoTable, 1},
        {"a torn record: nothing was committed after it", false, true, 1, 0},
        {"a record naming other file sets: that move committed long ago", true, false, 1, 0},
    };
    for (const Case &c : cases) {
        srtest::TempDir dir(true);
        const std::string root = dir / "r";
        std::string a, b;
        {
            SRRegistry registry("setup");
            SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
            ASSERT_EQ(srtest::makeTagged(*tree, "/a", 1), 0);
            ASSERT_EQ(srtest::makeTagged(*tree, "/b", 0), 0);
            a = setOf(*tree, "/a");
            b = setOf(*tree, "/b");
        }
        std::string record = movesRecord({{"/a", c.sameSets ? a : "1.0.2.3.4", "/b", b}});
        srtest::writeFile(root + "/Metadata/PendingMoves", c.whole ? record : record.substr(0, record.size() - 1));
        Reopened now(root);
        EXPECT_EQ(tagOf(*now.tree, "/a"), c.a) << c.what;
        EXPECT_EQ(tagOf(*now.tree, "/b"), c.b) << c.what;
        EXPECT_EQ(srtest::filesIn(root + "/Metadata").size(), 11u) << c.what; // the topology's 10 and the creation lock
        EXPECT_EQ(fileSets(root + "/Data").size(), tableCount(*now.tree)) << c.what;
    }
}

// The writer's cycle: make /a (tag of /b + 1), move it onto /b, from whatever it finds.
[[noreturn]] void mover(const std::string &root, int fd)
{
    SRRegistry registry("mover");
    SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
    for (;;) {
        long b = tagOf(*tree, "/b");
        if (b < 0)
            _exit(20);
        long a = tagOf(*tree, "/a");
        if (a == kNoTable)
            srtest::kvsTable(*tree, "/a");
        if (a != b + 1 && srtest::fillTagged(*tree, "/a", b + 1) != 0)
            _exit(21);
        report(fd, "filled", b + 1);
        if (tree->copyTable(tree->tableReference("/a"), "/b", 1, 1) != 0)
            _exit(22);
        report(fd, "moved", b + 1);
    }
}

TEST(Moves, MovesKilledAtRandomMomentsLeaveOneTableUnderOneName)
{
    srtest::TempDir dir(true);
    const std::string root = dir / "r";
    {
        SRRegistry registry("setup");
        ASSERT_EQ(srtest::makeTagged(*registry.persistentTreeReference(root.c_str(), 1), "/b", 0), 0);
    }
    std::mt19937 random(2929);
    long moves = 0;
    for (int run = 0; run < rounds(); ++run) {
        // From the first report on (a move begins): moves take a few milliseconds.
        std::string last = lastLine(killAfter(std::uniform_int_distribution<unsigned>(0, 4000)(random),
                                              [&](int fd) { mover(root, fd); }));
        Reopened now(root);
        long a = tagOf(*now.tree, "/a"), b = tagOf(*now.tree, "/b");
        ASSERT_GE(b, 0) << "run " << run << ": /b " << b;
        // /a is gone, just made, or filled with the next tag; never a second /b.
        EXPECT_TRUE(a == kNoTable || a == kEmpty || a == b + 1) << "run " << run << ": /a " << a << ", /b " << b;
        if (!last.empty() && last != "ready") {
            long tag = std::stol(last.substr(last.find(' ') + 1));
            bool moved = last[0] == 'm';
            EXPECT_TRUE(moved ? (b == tag || b == tag + 1) : (b == tag - 1 || b == tag))
                << "run " << run << ": reported '" << last << "', /b " << b;
            moves = std::max(moves, moved ? tag : tag - 1);
        }
        EXPECT_EQ(fileSets(root + "/Data").size(), tableCount(*now.tree)) << "run " << run;
        if (HasFailure())
            return;
    }
    EXPECT_GT(moves, 0); // the writers made progress
}

// ---- Creating a tree ----------------------------------------------------------------

// A tree that opens, has its root and takes a change.
void expectUsable(const std::string &root, const std::string &what)
{
    try {
        Reopened now(root);
        EXPECT_EQ(srtest::listingOf(*now.tree, "/"), std::vector<std::string>()) << what;
        EXPECT_EQ(now.tree->createDirectory("/d", 0), 0) << what;
    } catch (const SRException &e) {
        ADD_FAILURE() << what << ": the tree does not open (" << e.code() << ")";
    }
}

TEST(Creation, ATreeKilledAtAnyPointOfItsCreationOpensAfterwards)
{
    srtest::TempDir dir(true);
    bool stopped = true;
    for (int k = 1; stopped; ++k) {
        const std::string root = dir / ("p" + std::to_string(k));
        stopped = killAtPoint(k, [&] {
            SRRegistry registry("creator");
            registry.persistentTreeReference(root.c_str(), 1);
        });
        expectUsable(root, "killed at point " + std::to_string(k));
        if (HasFailure())
            return;
        std::filesystem::remove_all(root);
    }
    std::mt19937 random(29);
    for (int run = 0; run < rounds(); ++run) {
        const std::string root = dir / ("r" + std::to_string(run));
        killAfter(std::uniform_int_distribution<unsigned>(0, 8000)(random), [&](int fd) {
            srtest::writeAll(fd, "ready\n");
            SRRegistry registry("creator");
            registry.persistentTreeReference(root.c_str(), 1);
            pause();
        });
        expectUsable(root, "run " + std::to_string(run));
        if (HasFailure())
            return;
        std::filesystem::remove_all(root);
    }
}

// ---- File sets no row names ---------------------------------------------------------

void copyFile(const std::string &from, const std::string &to) { srtest::writeFile(to, srtest::readFile(from)); }

TEST(Orphans, AnOpenRemovesOnlyTheFileSetsNoRowNames)
{
    srtest::TempDir dir(true);
    const std::string root = dir / "r", data = root + "/Data";
    std::set<std::string> named;
    {
        SRRegistry registry("setup");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        ASSERT_EQ(srtest::makeTagged(*tree, "/t", 5), 0);
        ASSERT_EQ(tree->createDirectory("/d", 0), 0);
        ASSERT_EQ(srtest::makeTagged(*tree, "/d/u", 6), 0);
        named = fileSets(data);
    }
    ASSERT_EQ(named.size(), 2u);
    const std::string some = *named.begin();
    static const char *const suffixes[] = {".key", ".lock", ".state.0", ".state.1", ".columns.0",
                                           ".columns.1", ".rows.0", ".rows.1", ".variable.0", ".variable.1"};
    // A whole set and a partial one that no row names, files of other names.
    for (const char *s : suffixes)
        copyFile(data + "/" + some + s, data + "/1.0.77.1700000000.5" + s);
    copyFile(data + "/" + some + ".key", data + "/-8.0.77.1700000000.6.key");
    copyFile(data + "/" + some + ".rows.1", data + "/-8.0.77.1700000000.6.rows.1");
    srtest::writeFile(data + "/notes", "kept");
    srtest::writeFile(data + "/1.0.77.1700000000.5.extra", "kept");
    srtest::writeFile(data + "/1.0.77.5.key", "kept"); // four numbers: no table's name

    Reopened now(root);
    std::vector<std::string> expected;
    for (const std::string &n : named)
        for (const char *s : suffixes)
            expected.push_back(n + s);
    expected.push_back("1.0.77.1700000000.5.extra");
    expected.push_back("1.0.77.5.key");
    expected.push_back("notes");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(srtest::filesIn(data), expected);
    EXPECT_EQ(tagOf(*now.tree, "/t"), 5);
    EXPECT_EQ(tagOf(*now.tree, "/d/u"), 6);
}

// The writer's cycle: copy /src (three tables) to /c, delete /c again.
[[noreturn]] void copier(const std::string &root, int fd)
{
    SRRegistry registry("copier");
    SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
    SRReference<SRTree> self = registry.referenceTo(tree.object());
    srtest::writeAll(fd, "ready\n");
    for (long i = 0;; ++i) {
        int rc = tree->deleteDirectory("/c", 1);
        if (rc != 0 && rc != SR_NO_DIRECTORY)
            _exit(30);
        if (tree->copyResources(self, "/src", "/c", 0, 0) != 0)
            _exit(31);
        report(fd, "copied", i);
    }
}

TEST(Orphans, CopiesKilledAtRandomMomentsLeaveNoFileSetBehind)
{
    srtest::TempDir dir(true);
    const std::string root = dir / "r";
    {
        SRRegistry registry("setup");
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        ASSERT_EQ(tree->createDirectory("/src/e", 1), 0);
        ASSERT_EQ(srtest::makeTagged(*tree, "/src/t1", 1), 0);
        ASSERT_EQ(srtest::makeTagged(*tree, "/src/t2", 2), 0);
        ASSERT_EQ(srtest::makeTagged(*tree, "/src/e/t3", 3), 0);
    }
    std::mt19937 random(2906);
    for (int run = 0; run < rounds(); ++run) {
        killAfter(std::uniform_int_distribution<unsigned>(2000, 25000)(random), [&](int fd) { copier(root, fd); });
        Reopened now(root);
        EXPECT_EQ(fileSets(root + "/Data").size(), tableCount(*now.tree)) << "run " << run;
        // The copy is whole or absent.
        long t1 = tagOf(*now.tree, "/c/t1"), t3 = tagOf(*now.tree, "/c/e/t3");
        EXPECT_TRUE((t1 == 1 && t3 == 3) || (t1 == kNoTable && t3 == kNoTable)) << "run " << run;
        EXPECT_EQ(tagOf(*now.tree, "/src/t2"), 2);
        if (HasFailure())
            return;
    }
}

} // namespace
