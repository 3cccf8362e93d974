// Table file sets: the ten files of a new set, the key byte across committed and
// cancelled writes, a writer killed with SIGKILL at each point of its write (the old
// contents survive), a finished write seen by another process, what others did to the
// files between a writer's commits, and damaged keys.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <SRTableMaps.h>

#include "sr_files.h"
#include "sr_kill_util.h"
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

TEST(SRTableMaps, KeyTurnsToTheWrittenGenerationAtACommitAndStaysAtACancel)
{
    srtest::TempDir dir;
    std::string base = dir / "T";
    SRTableMaps maps(400, 2800, 800, 10000, base.c_str());
    ASSERT_EQ(maps.beginWrite(), 0);
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\0')) << "during a write the key names the old state";
    writeState(maps, "first");
    EXPECT_EQ(srtest::readFile(base + ".state.1").substr(0, 5), std::string("\0\1\2\3\4", 5))
        << "nothing reaches a file before the commit";
    ASSERT_EQ(maps.commitWrite(0, 0, 0, 0), 0);
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\1'));
    EXPECT_EQ(srtest::readFile(base + ".state.1").substr(0, 5), "first");
    EXPECT_EQ(srtest::readFile(base + ".state.0").substr(0, 5), std::string("\0\1\2\3\4", 5))
        << "the old generation is not touched";

    ASSERT_EQ(maps.beginWrite(), 0);
    writeState(maps, "abandoned");
    ASSERT_EQ(maps.cancelWrite(), 0);
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\1'));
    EXPECT_EQ(stateText(maps, 5), "first") << "the writer itself shows the committed state again";
    EXPECT_EQ(srtest::readFile(base + ".state.0").substr(0, 5), std::string("\0\1\2\3\4", 5))
        << "a cancelled change writes nothing";

    SRTableMaps other(400, 2800, 800, 10000, base.c_str()); // a second construction opens the set
    ASSERT_EQ(other.beginRead(), 0);
    EXPECT_EQ(other.key(), 1);
    EXPECT_EQ(static_cast<SRPersistentMap *>(other.stateMap())->currentGeneration(), 1);
    EXPECT_EQ(stateText(other, 5), "first");
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\1')) << "an existing key byte is kept";

    // The next write goes to generation 0, brought level with generation 1 first.
    ASSERT_EQ(maps.beginWrite(), 0);
    writeState(maps, "se");
    ASSERT_EQ(maps.commitWrite(0, 0, 0, 0), 0);
    EXPECT_EQ(srtest::readFile(base + ".key"), std::string(1, '\0'));
    ASSERT_EQ(other.beginRead(), 0);
    EXPECT_EQ(stateText(other, 5), "serst");
    // A write by the other object goes to generation 1, which lacks "se": the set stays
    // whole whoever writes.
    ASSERT_EQ(other.beginWrite(), 0);
    std::ptrdiff_t moved;
    ASSERT_EQ(other.stateMap()->set(5, "!", 1, moved, 0, 0), 0);
    ASSERT_EQ(other.commitWrite(0, 0, 0, 0), 0);
    ASSERT_EQ(maps.beginWrite(), 0);
    EXPECT_EQ(stateText(maps, 6), "serst!");
    ASSERT_EQ(maps.commitWrite(0, 0, 0, 0), 0);
    EXPECT_EQ(srtest::readFile(base + ".state.0").substr(0, 6), "serst!");
}

TEST(SRTableMaps, CommitCutsAreasBackToWholePages)
{
    srtest::TempDir dir;
    std::string base = dir / "T";
    SRTableMaps maps(400, 2800, 800, 5 * kPage, base.c_str());
    ASSERT_EQ(maps.beginWrite(), 0);
    ASSERT_EQ(maps.commitWrite(0, 0, 0, 100), 0);
    EXPECT_EQ(srtest::readFile(base + ".variable.1").size(), kPage);
    EXPECT_EQ(srtest::readFile(base + ".variable.0").size(), 5 * kPage) << "the old generation is not cut";
    EXPECT_EQ(srtest::readFile(base + ".state.1").size(), kPage);
    // The next write brings the old generation to the new length.
    ASSERT_EQ(maps.beginWrite(), 0);
    ASSERT_EQ(maps.commitWrite(0, 0, 0, 0), 0);
    EXPECT_EQ(srtest::readFile(base + ".variable.0").size(), kPage);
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

// A writer changes "old" to "new", growing the rows area as well so that the killed
// change spans files and sizes.
int changeOldToNew(const std::string &base)
{
    SRTableMaps maps(400, 2800, 800, 10000, base.c_str());
    if (maps.beginWrite() != 0)
        return 4;
    std::ptrdiff_t moved;
    maps.stateMap()->set(0, "new", 3, moved, 0, 0);
    maps.rowsMap()->set(3 * kPage, "grown", 5, moved, 0, 0);
    srtest::stopHere(0);
    return maps.commitWrite(0, 0, 0, 0) == 0 ? 0 : 5;
}

TEST(SRTableMaps, AWriterKilledInItsWriteLeavesTheOldContentsUntilTheKeyTurns)
{
    struct Case {
        int point;
        const char *where;
        const char *seen;
        unsigned int rowBytes;
    } cases[] = {
        {sr_internal::kWriteBegun, "other generation levelled, nothing changed", "old", kPage},
        {0, "changed, not committed", "old", kPage},
        {sr_internal::kDataWritten, "changed pages written, not synced", "old", kPage},
        {sr_internal::kChangeDurable, "change synced, key not yet turned", "old", kPage},
        {sr_internal::kKeyTurned, "key turned and synced", "new", 4 * kPage},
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
        ASSERT_EQ(srtest::runWriter(c.point, [&] { return changeOldToNew(base); }), 0) << c.where;
        SRTableMaps reader(400, 2800, 800, 10000, base.c_str());
        ASSERT_EQ(reader.beginRead(), 0) << c.where;
        EXPECT_EQ(stateText(reader, 3), c.seen) << c.where;
        EXPECT_EQ(reader.rowsMap()->totalBytes(), c.rowBytes) << c.where;
        // The set stays writable: the next change starts from what was found.
        ASSERT_EQ(reader.beginWrite(), 0) << c.where;
        EXPECT_EQ(stateText(reader, 3), c.seen) << c.where;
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

// A writer keeps its set's files open from one commit to the next; what others do to
// them in between must still count: another writer killed after writing pages of the
// generation this one writes next (no key turned, no size changed), another writer's
// two commits (the key back where it was), the whole set made anew under the same
// names, and every file replaced by a copy renamed over it. Each case runs with the
// files looked at by their change times, and looked at without them, where every
// commit moves a counter in the state's first page (as a table's does) and that page
// tells.
TEST(SRTableMaps, AWriterWithItsFilesKeptOpenSeesWhatOthersDidToThemBetweenItsCommits)
{
    const unsigned int kVariable = 10 * kPage;
    const unsigned int kCounter = 100; // in the state's first page
    auto set = [](SRMap *map, unsigned int at, const std::string &text) {
        std::ptrdiff_t moved;
        return map->set(at, text.data(), static_cast<unsigned int>(text.size()), moved, 0, 0);
    };
    auto fill = [](unsigned int at, size_t n) {
        std::string bytes(n, '\0');
        for (size_t k = 0; k < n; ++k)
            bytes[k] = static_cast<char>((at + k) & 0xFF);
        return bytes;
    };
    bool traced = false;
    auto open = [&](const std::string &base) {
        auto maps = std::make_unique<SRTableMaps>(400, 2800, 800, kVariable, base.c_str());
        if (traced)
            maps->lookWithoutTimes();
        return maps;
    };
    // A change begun, the counter moved where the set is traced.
    auto begin = [&](SRTableMaps &maps) {
        if (int rc = maps.beginWrite())
            return rc;
        if (!traced)
            return 0;
        uint32_t counter;
        std::memcpy(&counter, maps.stateMap()->locate(kCounter), 4);
        ++counter;
        std::ptrdiff_t moved;
        return maps.stateMap()->set(kCounter, &counter, 4, moved, 0, 0);
    };
    struct Case {
        const char *what;
        std::function<void(const std::string &base)> meanwhile;
        const char *page1; // the variable area's page 1 after the writer's next commit
    } cases[] = {
        {"a writer killed with its pages written",
         [&](const std::string &base) {
             // Where the set is traced, killed once every area is written: the first
             // page is what tells.
             const int point = traced ? sr_internal::kChangeDurable : sr_internal::kDataWritten;
             ASSERT_EQ(srtest::runWriter(point,
                                         [&] {
                                             auto other = open(base);
                                             if (begin(*other) != 0 || set(other->variableMap(), 5 * kPage, "junk"))
                                                 return 4;
                                             return other->commitWrite(0, 0, 0, 0) == 0 ? 0 : 5;
                                         }),
                       0);
         },
         "first"},
        {"another writer's two commits",
         [&](const std::string &base) {
             auto other = open(base);
             for (const char *text : {"otherA", "otherB"}) {
                 ASSERT_EQ(begin(*other), 0);
                 ASSERT_EQ(set(other->variableMap(), kPage, text), 0);
                 ASSERT_EQ(other->commitWrite(0, 0, 0, 0), 0);
             }
         },
         "otherB"},
        {"the set made anew",
         [&](const std::string &base) {
             sr_files::removeFileSet(base.c_str(), true);
             auto other = open(base);
             ASSERT_EQ(begin(*other), 0);
             ASSERT_EQ(set(other->stateMap(), 0, "other"), 0);
             ASSERT_EQ(other->commitWrite(0, 0, 0, 0), 0);
         },
         nullptr},
        {"every file replaced by a copy",
         [&](const std::string &base) {
             for (const char *suffix : sr_files::kFileSetSuffixes) {
                 std::filesystem::copy_file(base + suffix, base + ".copy");
                 std::filesystem::rename(base + ".copy", base + suffix);
             }
         },
         "first"},
    };
    for (bool t : {false, true})
        for (const auto &c : cases) {
            traced = t;
            const std::string what = std::string(c.what) + (traced ? ", traced" : ", by change times");
            srtest::TempDir dir;
            std::string base = dir / "T";
            auto writer = open(base);
            // Two commits, so that the writer knows which pages each generation lacks.
            for (const char *text : {"first", "second"}) {
                ASSERT_EQ(begin(*writer), 0);
                ASSERT_EQ(set(writer->variableMap(), std::string(text) == "first" ? kPage : 2 * kPage, text), 0);
                ASSERT_EQ(writer->commitWrite(0, 0, 0, 0), 0);
            }
            c.meanwhile(base);
            if (HasFatalFailure())
                return;
            ASSERT_EQ(begin(*writer), 0) << what;
            ASSERT_EQ(set(writer->stateMap(), 0, "third"), 0);
            ASSERT_EQ(writer->commitWrite(0, 0, 0, 0), 0) << what;

            SRTableMaps reader(400, 2800, 800, kVariable, base.c_str());
            ASSERT_EQ(reader.beginRead(), 0) << what;
            EXPECT_EQ(stateText(reader, 5), "third") << what;
            const char *variable = reader.variableMap()->locate(0);
            const std::string page1 = c.page1 ? std::string(c.page1) : fill(kPage, 5);
            EXPECT_EQ(std::string(variable + kPage, page1.size()), page1) << what;
            EXPECT_EQ(std::string(variable + 5 * kPage, 4), fill(5 * kPage, 4)) << what << ": nobody committed it";
        }
}

// Without the file lock (here: a second set object writing unlocked), a reader thread
// may remap while another still reads. The mapping it read from stays mapped until the
// last pinned reader lets go.
bool mapped(const void *p)
{
    auto page = reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(kPage - 1);
    return msync(reinterpret_cast<void *>(page), kPage, MS_ASYNC) == 0;
}

TEST(SRTableMaps, AMappingStaysWhileAPinnedReaderMayUseIt)
{
    srtest::TempDir dir;
    std::string base = dir / "T";
    SRTableMaps maps(400, 2800, 800, 100, base.c_str());
    ASSERT_EQ(maps.pinRead(), 0); // first reader
    const char *old = maps.variableMap()->locate(10);
    char seen = *old;

    SRTableMaps other(400, 2800, 800, 100, base.c_str());
    ASSERT_EQ(other.beginWrite(), 0);
    std::ptrdiff_t moved;
    ASSERT_EQ(other.variableMap()->set(5 * kPage, "x", 1, moved, 0, 0), 0);
    ASSERT_EQ(other.commitWrite(0, 0, 0, 0), 0);

    ASSERT_EQ(maps.pinRead(), 0); // second reader: sees the grown area
    EXPECT_EQ(maps.variableMap()->totalBytes(), 6 * kPage);
    EXPECT_NE(maps.variableMap()->locate(10), old);
    EXPECT_TRUE(mapped(old));
    EXPECT_EQ(*old, seen) << "the first reader still reads its mapping";
    maps.unpinRead();
    EXPECT_TRUE(mapped(old)) << "one pinned reader is left";
    maps.unpinRead();
    EXPECT_FALSE(mapped(old)) << "released with the last reader";
}

// Two writers (as two processes would be) change one set in random steps: writes over
// several pages of every area, growth, cuts at commit, cancelled writes. After each step
// a new reader of the files, and the writer itself, see exactly the committed bytes of
// every area, whichever writer came last: what a writer remembers of the generation it
// writes next is never trusted after the other one wrote.
TEST(SRTableMaps, RandomChangesOfTwoWritersLeaveExactlyTheCommittedBytes)
{
    srtest::TempDir dir(true);
    std::string base = dir / "T";
    const unsigned int initial[4] = {400, 2800, 800, 10000};
    auto pattern = [](size_t from, size_t to) {
        std::string bytes(to - from, '\0');
        for (size_t k = from; k < to; ++k)
            bytes[k - from] = static_cast<char>(k & 0xFF);
        return bytes;
    };
    std::string model[4];
    for (int a = 0; a < 4; ++a)
        model[a] = pattern(0, ((initial[a] + kPage - 1) / kPage) * kPage);
    SRTableMaps first(400, 2800, 800, 10000, base.c_str()), second(400, 2800, 800, 10000, base.c_str());
    auto areas = [](SRTableMaps &m) {
        return std::vector<SRMap *>{m.stateMap(), m.columnsMap(), m.rowsMap(), m.variableMap()};
    };
    auto view = [&](SRTableMaps &m, int a) {
        SRMap *map = areas(m)[a];
        return std::string(map->locate(0), map->totalBytes());
    };
    std::mt19937 random(5);
    for (int step = 0; step < 300; ++step) {
        SRTableMaps &writer = random() % 5 == 0 ? second : first;
        ASSERT_EQ(writer.beginWrite(), 0) << "step " << step;
        std::string changed[4] = {model[0], model[1], model[2], model[3]};
        const int writes = 1 + static_cast<int>(random() % 6);
        for (int w = 0; w < writes; ++w) {
            const int a = static_cast<int>(random() % 4);
            SRMap *map = areas(writer)[a];
            const unsigned int at = static_cast<unsigned int>(random() % (map->totalBytes() + 3000));
            const std::string bytes(1 + random() % (2 * kPage), static_cast<char>('A' + random() % 26));
            std::ptrdiff_t moved;
            ASSERT_EQ(map->set(at, bytes.data(), static_cast<unsigned int>(bytes.size()), moved, 0, 0), 0);
            std::string &m = changed[a];
            if (at + bytes.size() > m.size()) {
                size_t grownBy = ((at + bytes.size() - m.size() - 1) / kPage + 1) * kPage;
                m += pattern(m.size(), m.size() + grownBy);
            }
            m.replace(at, bytes.size(), bytes);
        }
        if (random() % 5 == 0) {
            ASSERT_EQ(writer.cancelWrite(), 0);
        } else {
            // Sometimes the variable area is cut back (to whole pages with one of slack).
            unsigned int cut = random() % 3 == 0 ? static_cast<unsigned int>(random() % changed[3].size()) + 1 : 0;
            ASSERT_EQ(writer.commitWrite(0, 0, 0, cut), 0) << "step " << step;
            if (cut) {
                size_t length = (cut / kPage + 1) * kPage;
                if (length < changed[3].size())
                    changed[3].resize(length);
            }
            for (int a = 0; a < 4; ++a)
                model[a] = changed[a];
        }
        SRTableMaps reader(400, 2800, 800, 10000, base.c_str());
        ASSERT_EQ(reader.beginRead(), 0);
        ASSERT_EQ(writer.beginRead(), 0);
        // Where a view first differs from the model ("" when it does not).
        auto difference = [&](const std::string &seen, const std::string &want) -> std::string {
            if (seen == want)
                return "";
            size_t at = 0;
            while (at < seen.size() && at < want.size() && seen[at] == want[at])
                ++at;
            return "differs at byte " + std::to_string(at) + " of " + std::to_string(seen.size()) + " (want " +
                   std::to_string(want.size()) + ")";
        };
        for (int a = 0; a < 4; ++a) {
            ASSERT_EQ(difference(view(reader, a), model[a]), "") << "a new reader, area " << a << ", step " << step;
            ASSERT_EQ(difference(view(writer, a), model[a]), "") << "the writer, area " << a << ", step " << step;
        }
    }
}

} // namespace
