// Table file sets: the ten files of a new set, the key byte across committed and
// cancelled writes, a writer killed with SIGKILL at each point of its write (the old
// contents survive), a finished write seen by another process, and damaged keys.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <SRTableMaps.h>

#include "sr_internal.h"
#include "sr_test_util.h"

namespace {

const unsigned int kPage = SRMap::PageSize;
const char *const kAreas[] = {".state", ".columns", ".rows", ".variable"};

std::string stateText(SRTableMaps &maps, size_t n) { return std::string(maps.stateMap()->locate(0), n); }

void writeState(SRTableMaps &maps, const char *text)
{
    std::ptrdiff_t moved;
    ASSERT_EQ(maps.stateMap()->set(0, text, static_cast<unsigned>(strlen(text)), moved, 0, 0), 0);
}

TEST(SRTableMaps, ANewSetIsTenFiles)
{
    srtest::TempDir dir;
    std::string base = dir / "T";
    SRTableMaps maps(400, 2800, 800, 10000, base.c_str());
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names.size(), 10u);
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\0'));
    EXPECT_EQ(srtest::readFile(base + ".lock"), "");
    for (const char *area : kAreas)
        for (const char *g : {".0", ".1"})
            EXPECT_GE(srtest::readFile(base + area + g).size(), kPage) << area << g;
    for (const auto &name : names) {
        struct stat st;
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
    }
}

TEST(SRTableMaps, KeyStaysAfterACommitAndTurnsAfterACancel)
{
    srtest::TempDir dir;
    std::string base = dir / "T";
    SRTableMaps maps(400, 2800, 800, 10000, base.c_str());
    ASSERT_EQ(maps.beginWrite(), 0);
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\1')) << "during a write the key names the copy";
    writeState(maps, "first");
    ASSERT_EQ(maps.commitWrite(0, 0, 0, 0), 0);
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\0'));

    ASSERT_EQ(maps.beginWrite(), 0);
    writeState(maps, "abandoned");
    ASSERT_EQ(maps.cancelWrite(), 0);
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\1'));
    EXPECT_EQ(stateText(maps, 5), "first") << "the writer itself shows the copy again";

    SRTableMaps other(400, 2800, 800, 10000, base.c_str()); // a second construction opens the set
    ASSERT_EQ(other.beginRead(), 0);
    EXPECT_EQ(other.key(), 1);
    EXPECT_EQ(static_cast<SRPersistentMap *>(other.stateMap())->currentGeneration(), 1);
    EXPECT_EQ(stateText(other, 5), "first");
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\1')) << "an existing key byte is kept";

    // The next write starts from generation 1 and leaves the key there.
    ASSERT_EQ(maps.beginWrite(), 0);
    writeState(maps, "second");
    ASSERT_EQ(maps.commitWrite(0, 0, 0, 0), 0);
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\1'));
    ASSERT_EQ(other.beginRead(), 0);
    EXPECT_EQ(stateText(other, 6), "second");
}

TEST(SRTableMaps, CommitCutsAreasBackToWholePages)
{
    srtest::TempDir dir;
    std::string base = dir / "T";
    SRTableMaps maps(400, 2800, 800, 5 * kPage, base.c_str());
    ASSERT_EQ(maps.beginWrite(), 0);
    ASSERT_EQ(maps.commitWrite(0, 0, 0, 100), 0);
    EXPECT_EQ(srtest::readFile(base + ".variable.0").size(), kPage);
    EXPECT_EQ(srtest::readFile(base + ".variable.1").size(), 5 * kPage) << "the copy is not cut";
    EXPECT_EQ(srtest::readFile(base + ".state.0").size(), kPage);
}

TEST(SRTableMaps, AnEmptyKeyFailsEveryReadAndWrite)
{
    srtest::TempDir dir;
    std::string base = dir / "T";
    SRTableMaps maps(400, 2800, 800, 10000, base.c_str());
    srtest::writeFile(base + ".key", "");
    EXPECT_EQ(maps.beginRead(), -1);
    EXPECT_EQ(maps.beginWrite(), -1);
    std::filesystem::remove(base + ".key");
    EXPECT_EQ(maps.beginRead(), SR_FILE_OPEN_ERROR);
}

TEST(SRTableMaps, InMemoryWritesCommitOrRollBack)
{
    SRTableMaps maps(400, 2800, 800, 10000);
    writeState(maps, "before");
    ASSERT_EQ(maps.beginWrite(), 0);
    writeState(maps, "during");
    ASSERT_EQ(maps.cancelWrite(), 0);
    EXPECT_EQ(stateText(maps, 6), "before");
    ASSERT_EQ(maps.beginWrite(), 0);
    writeState(maps, "after!");
    ASSERT_EQ(maps.commitWrite(0, 0, 0, 0), 0);
    EXPECT_EQ(stateText(maps, 6), "after!");
}

// The point at which the child stops itself, and the pipe it reports on.
int stopAt = 0;
int reportFd = -1;

void stopHere(int point)
{
    if (point != stopAt)
        return;
    char c = 's';
    if (write(reportFd, &c, 1) != 1)
        _exit(3);
    pause();
}

// A writer in a child process changes "old" to "new" and is stopped at `point`
// (0: after its change, before it commits); the parent kills it with SIGKILL.
void killWriterAt(const std::string &base, int point)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        reportFd = report[1];
        stopAt = point;
        sr_internal::commitHook = stopHere;
        SRTableMaps maps(400, 2800, 800, 10000, base.c_str());
        if (maps.beginWrite() != 0)
            _exit(4);
        std::ptrdiff_t moved;
        maps.stateMap()->set(0, "new", 3, moved, 0, 0);
        // Grow the rows area as well, so that the killed change spans files and sizes.
        maps.rowsMap()->set(3 * kPage, "grown", 5, moved, 0, 0);
        if (point == 0)
            stopHere(0);
        maps.commitWrite(0, 0, 0, 0);
        _exit(5); // not reached when the point lies in the write
    }
    close(report[1]);
    char c = 0;
    ASSERT_EQ(read(report[0], &c, 1), 1) << "the writer did not reach point " << point;
    close(report[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(SRTableMaps, AWriterKilledInItsWriteLeavesTheOldContents)
{
    struct Case {
        int point;
        const char *where;
    } cases[] = {
        {sr_internal::kCopiesDurable, "copies written, key not yet turned"},
        {sr_internal::kKeyOnCopy, "key turned to the copy"},
        {0, "changed, not committed"},
        {sr_internal::kChangeDurable, "change flushed, key not yet turned back"},
    };
    for (const auto &c : cases) {
        srtest::TempDir dir;
        std::string base = dir / "T";
        {
            SRTableMaps maps(400, 2800, 800, 10000, base.c_str());
            ASSERT_EQ(maps.beginWrite(), 0);
            writeState(maps, "old");
            ASSERT_EQ(maps.commitWrite(0, 0, 0, 0), 0);
        }
        killWriterAt(base, c.point);
        SRTableMaps reader(400, 2800, 800, 10000, base.c_str());
        ASSERT_EQ(reader.beginRead(), 0) << c.where;
        EXPECT_EQ(stateText(reader, 3), "old") << c.where;
        EXPECT_EQ(reader.rowsMap()->totalBytes(), kPage) << c.where;
        // The set stays writable: the next change starts from the old contents.
        ASSERT_EQ(reader.beginWrite(), 0) << c.where;
        EXPECT_EQ(stateText(reader, 3), "old") << c.where;
        ASSERT_EQ(reader.commitWrite(0, 0, 0, 0), 0);
    }
}

TEST(SRTableMaps, AFinishedWriteIsSeenByAnotherProcess)
{
    srtest::TempDir dir;
    std::string base = dir / "T";
    { SRTableMaps create(400, 2800, 800, 10000, base.c_str()); }
    pid_t pid = fork();
    if (pid == 0) {
        SRTableMaps maps(400, 2800, 800, 10000, base.c_str());
        if (maps.beginWrite() != 0)
            _exit(1);
        std::ptrdiff_t moved;
        maps.stateMap()->set(0, "committed", 9, moved, 0, 0);
        _exit(maps.commitWrite(0, 0, 0, 0) == 0 ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    SRTableMaps reader(400, 2800, 800, 10000, base.c_str());
    ASSERT_EQ(reader.beginRead(), 0);
    EXPECT_EQ(stateText(reader, 9), "committed");
}

} // namespace
