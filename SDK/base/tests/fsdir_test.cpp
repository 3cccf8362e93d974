// Directory listings, file information and the two file operations, against real
// directories: what a listing holds, its sort orders and look-ups, and the limits and
// renames of renameFileWithSeq.
#include <CException.h>
#include <FSDirectoryInfo.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "kit_test_util.h"

using namespace kestiv_base;
using kittest::TempDir;

namespace {

// Keeps the listing's current order, so the result shows directly what a sort did.
std::vector<std::string> names(const FSDirectoryInfo &d)
{
    std::vector<std::string> out;
    for (int i = 0; i < d.getNumberOfEntries(); ++i)
        out.push_back(d.getEntry(static_cast<unsigned int>(i))->getName());
    return out;
}

// Reads the directory without FSDirectoryInfo, as an independent check. The set makes the order
// irrelevant, and the iterator already leaves out "." and "..".
std::set<std::string> contents(const std::string &dir)
{
    std::set<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Sets the access and modification times to the same whole second, which gives files a known age
// without waiting between their creations.
void setMtime(const std::string &path, time_t t)
{
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(DirectoryListing, EveryEntryButDotAndDotDot)
{
    TempDir dir;
    kittest::make_file(dir / "plain", 100);
    kittest::make_file(dir / ".hidden", 7);
    std::filesystem::create_directory(dir / "sub");
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, (dir / "sock").c_str());
    // bind() is what creates the "sock" entry, so it has to succeed before the directory is
    // listed.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    std::filesystem::create_symlink("plain", dir / "link");

    FSDirectoryInfo d(dir.path); // without a trailing "/"
    EXPECT_EQ(d.getPath(), dir.path + "/");
    EXPECT_EQ(d.getNumberOfEntries(), 5);
    std::vector<std::string> n = names(d);
    std::sort(n.begin(), n.end());
    EXPECT_EQ(n, (std::vector<std::string>{".hidden", "link", "plain", "sock", "sub"}));
    struct stat sub;
    // A directory's own size depends on the file system, so it is read here and not written as a
    // fixed number in the total below.
    ASSERT_EQ(stat((dir / "sub").c_str(), &sub), 0);
    // The link counts with its target's size: the status follows links.
    EXPECT_EQ(d.getTotalDiskUsage(), 100 + 7 + 100 + 0 + sub.st_size);
    // The five entries have indexes 0 to 4, so 5 is the first one past the end and gives null.
    EXPECT_EQ(d.getEntry(5), nullptr);
    EXPECT_EQ(d.FindFileEntry("nothing"), -1);
    ASSERT_GE(d.FindFileEntry("link"), 0);
    // 100 is the size of "plain". The link's own size would be 5, the length of its target's name.
    EXPECT_EQ(d.getEntry(static_cast<unsigned int>(d.FindFileEntry("link")))->getSize(), 100);
    close(s);

    FSDirectoryInfo slash(dir.path + "/");
    EXPECT_EQ(slash.getPath(), dir.path + "/") << "one slash, not two";
}

TEST(DirectoryListing, Failures)
{
    TempDir dir;
    EXPECT_THROW(FSDirectoryInfo(""), CInvalidParameter);
    try {
        FSDirectoryInfo(dir / "missing");
        ADD_FAILURE();
    } catch (const CBadOpenDir &e) {
        EXPECT_EQ(e.getErrorCode(), ENOENT);
    }
    // The link is a real directory entry, but reading its status follows it to a target that does
    // not exist. One such entry makes the whole listing fail with ENOENT instead of being skipped.
    std::filesystem::create_symlink("gone", dir / "dangling");
    try {
        FSDirectoryInfo d(dir.path);
        ADD_FAILURE() << "an entry without status";
    } catch (const CBadStat &e) {
        EXPECT_EQ(e.getErrorCode(), ENOENT);
    }

    EXPECT_THROW(FSFileInfo(dir.path, ""), CInvalidParameter);
    EXPECT_THROW(FSFileInfo(std::string(2000, 'd'), std::string(2094, 'n')), CInvalidParameter)
        << "4094 + 2 > 4095";
    try {
        // 2000 + 2093 + 2 is 4095, which passes the length check. The system then refuses the path
        // because a single name of 2000 characters is far too long for it.
        FSFileInfo(std::string(2000, 'd'), std::string(2093, 'n'));
        ADD_FAILURE() << "at the limit the status is read";
    } catch (const CBadStat &e) {
        EXPECT_EQ(e.getErrorCode(), ENAMETOOLONG);
    }
    kittest::make_file(dir / "f", 3);
    // With an empty directory the name is taken relative to the current directory, which therefore
    // has to be the scratch one for a moment.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    FSFileInfo alone("", "f"); // the name alone
    EXPECT_EQ(alone.getSize(), 3);
    // Moves back out, so later tests do not run inside a directory that belongs to this one.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(DirectoryListing, SortOrders)
{
    TempDir dir;
    // The creation order matches none of the expected orders. "b" and "d" share the time 200 and
    // "a" and "B" share 100, so the rule for equal times is exercised twice.
    const struct {
        const char *name;
        time_t mtime;
    } files[] = {{"b", 200}, {"a", 100}, {"d", 200}, {"c", 300}, {"B", 100}};
    for (const auto &f : files) {
        kittest::make_file(dir / f.name, 1);
        setMtime(dir / f.name, f.mtime);
    }
    // The expected order depends on the collating locale. In "C" the bytes decide, so "B" (66)
    // comes before "a" (97); other locales may order them differently.
    setlocale(LC_COLLATE, "C");
    FSDirectoryInfo d(dir.path);
    d.LexicographicalOrder();
    EXPECT_EQ(names(d), (std::vector<std::string>{"B", "a", "b", "c", "d"}));
    d.ReverseLexOrder();
    EXPECT_EQ(names(d), (std::vector<std::string>{"d", "c", "b", "a", "B"}));
    // Follows the reverse sort on purpose: there "d" stands before "b", so the result "b", "d"
    // shows that equal times are ordered by name and not left as they were.
    d.MostRecentOrder();
    EXPECT_EQ(names(d), (std::vector<std::string>{"c", "b", "d", "B", "a"}))
        << "newest first, equal times by name";
    EXPECT_EQ(d.getEntry(0)->getModTime(), 300);
}

TEST(DirectoryListing, FindByPrefixAndSuffix)
{
    TempDir dir;
    for (const char *n : {"trace.07", "trace.x.7", "tracer.7", "trace.7", "core.7", "trace.77"})
        kittest::make_file(dir / n, 1);
    FSDirectoryInfo d(dir.path);
    // A null in found stands for the result -1. The names in the directory are near misses of each
    // other, so a test of the two ends alone would also accept "trace.x.7" for "trace" and ".7".
    const struct {
        const char *prefix, *suffix, *found;
    } cases[] = {
        {"trace", ".7", "trace.7"},   // not trace.07, trace.x.7 or tracer.7
        {"trace", ".77", "trace.77"},
        {"trace", ".07", "trace.07"},
        {"core", ".7", "core.7"},
        {"trace", ".8", nullptr},
        {"", ".7", nullptr}, // no name has its last "." first
    };
    for (const auto &c : cases) {
        int i = d.FindFileEntry(c.prefix, c.suffix);
        if (!c.found) {
            EXPECT_EQ(i, -1) << c.prefix << c.suffix;
            continue;
        }
        // The index is checked before the cast to unsigned, where -1 would turn into a huge
        // number.
        ASSERT_GE(i, 0) << c.prefix << c.suffix;
        EXPECT_EQ(d.getEntry(static_cast<unsigned int>(i))->getName(), c.found);
    }
}

TEST(FileOperations, RenameWithSequenceNumbers)
{
    // A sequence of -1 means no number: as oldSeq the name is used as it stands, as newSeq the
    // bare stem is the target. Numbers up to 999 are accepted. The new name keeps the part before
    // the first ".", so "core.1234.5" with -1 and 0 becomes "core.0".
    const struct {
        const char *what;
        std::vector<std::string> before;
        std::string name;
        int oldSeq, newSeq, result;
        std::set<std::string> after;
    } cases[] = {
        {"a dump of a process becomes saved 0", {"core.1234.5"}, "core.1234.5", -1, 0, 0, {"core.0"}},
        {"saved n to n+1", {"trace.3"}, "trace", 3, 4, 0, {"trace.4"}},
        {"back to the bare stem", {"trace.2"}, "trace", 2, -1, 0, {"trace"}},
        {"an existing target is replaced", {"core.1", "core.2"}, "core", 1, 2, 0, {"core.2"}},
        {"old number above 999", {"core.1000"}, "core", 1000, 0, -1, {"core.1000"}},
        {"new number above 999", {"core.1"}, "core", 1, 1000, -1, {"core.1"}},
        {"999 is allowed", {"core.999"}, "core", 999, 998, 0, {"core.998"}},
        {"a missing source changes nothing", {"other"}, "core", 5, 6, 0, {"other"}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        for (const std::string &f : c.before)
            kittest::make_file(dir / f, 1, f[f.size() - 1]);
        EXPECT_EQ(renameFileWithSeq(dir.path, c.name, c.oldSeq, c.newSeq), c.result) << c.what;
        // Compares names, not bytes. After {"core.1", "core.2"} is renamed from 1 to 2, a lone
        // "core.2" shows that the source is gone.
        EXPECT_EQ(contents(dir.path), c.after) << c.what;
    }
    // Names that would not fit the 4095 characters of a path.
    EXPECT_EQ(renameFileWithSeq("/tmp", std::string(4086, 'n'), -1, 0), -1) << "no room for .<n>";
    // The new name "a.0" would be short, so the old one decides: "/tmp/" is 5, "a." and the
    // letters are 4088 and ".123" is 4, together 4097.
    EXPECT_EQ(renameFileWithSeq("/tmp", "a." + std::string(4086, 'n'), 123, 0), -1)
        << "the old name with its number too long";
    // Unlike a name that is too long, a directory that is too long gives 0, the same result as a
    // missing source.
    EXPECT_EQ(renameFileWithSeq(std::string(4095, 'd'), "core", 1, 2), 0) << "directory too long";
}

TEST(FileOperations, DeleteFile)
{
    TempDir dir;
    kittest::make_file(dir / "gone", 1);
    std::filesystem::create_directory(dir / "kept");
    deleteFile(dir.path, "gone");
    deleteFile(dir.path + "/", "kept"); // directories are not removed
    // A missing file passes silently: the call must not throw, and the listing below is the whole
    // check.
    deleteFile(dir.path, "never-there");
    EXPECT_EQ(contents(dir.path), (std::set<std::string>{"kept"}));
}

} // namespace
