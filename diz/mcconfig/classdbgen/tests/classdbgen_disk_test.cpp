// classdbgen on a full file system (a tmpfs of its own, in the harness): the output cannot
// be given its blocks, so the run ends with 16 before anything is copied, the database
// there before stays whole and no temporary file is left.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(ClassdbgenDisk, FullDeviceGives16AndKeepsTheOldDatabase)
{
    ASSERT_EQ(system("/usr/lib/zt-test/dizcdb mkcdef /usr/lib/zt-test/cdb/test.json /tmp/in /tmp/classids.map "
                     "2>/dev/null"),
              0);
    const std::string mnt = "/tmp/full";
    fs::create_directories(mnt);
    ASSERT_EQ(mount("cdbtest", mnt.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    std::ofstream(mnt + "/assembled.cdb") << "the database before";
    // Everything else of the file system is taken.
    const int fd = open((mnt + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    close(fd);

    const int st = system("DIZ_CLASSDBGEN_INPUT_DIRECTORY=/tmp/in DIZ_CLASSDBGEN_OUTPUT_DIRECTORY=/tmp/full "
                          "/usr/sbin/kestiv/bin/classdbgen /tmp/classids.map 2>/tmp/err");
    EXPECT_EQ(WEXITSTATUS(st), 16);
    EXPECT_EQ(read_file("/tmp/err"), "Could not mmap file(/tmp/full/assembled.cdb).  Exiting....\n");
    EXPECT_EQ(read_file(mnt + "/assembled.cdb"), "the database before");
    for (const auto &e : fs::directory_iterator(mnt))
        EXPECT_TRUE(e.path().filename() == "assembled.cdb" || e.path().filename() == "filler") << e.path();

    // With room again the same run writes it.
    fs::remove(mnt + "/filler");
    const int ok = system("DIZ_CLASSDBGEN_INPUT_DIRECTORY=/tmp/in DIZ_CLASSDBGEN_OUTPUT_DIRECTORY=/tmp/full "
                          "/usr/sbin/kestiv/bin/classdbgen /tmp/classids.map");
    EXPECT_EQ(WEXITSTATUS(ok), 0);
    EXPECT_GT(fs::file_size(mnt + "/assembled.cdb"), 80u);
    umount(mnt.c_str());
}
