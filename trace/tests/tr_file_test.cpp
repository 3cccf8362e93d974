// The trace file's lifecycle on a harnessed host: creation and header, sizes, names,
// continuing or reinitialising an existing file, growing, a full file system, refused
// names, and fork.
#include "tr_test_util.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

using namespace trtest;

namespace {

std::string my_program_name()
{
    std::vector<unsigned char> cmd = read_bytes("/proc/self/cmdline");
    std::string name(cmd.begin(), cmd.end());
    name = name.substr(0, name.find('\0'));
    return name.substr(0, 31);
}

void write_text(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

void patch(const std::string &path, size_t off, const void *bytes, size_t n)
{
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes, n, static_cast<off_t>(off)), static_cast<ssize_t>(n));
    close(fd);
}

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class File : public Fresh {
  protected:
    // Starts tracing into path with a fresh state (as a new process would).
    int start(const std::string &path)
    {
        tr_term();
        int rc = tr_set_filename_1(path.c_str());
        if (rc != 0)
            return rc;
        return register_on();
    }
    TempDir dir;
};

TEST_F(File, NewFileHeaderAndFirstRecords)
{
    // This node is node 7 of a cluster.
    write_text("/var/zt/cfg/current_cluster", "c1\n");
    write_text("/var/zt/c1/cfg/nodedef.cfg", "7 x y CLUSTERID cname\n");
    const std::string path = dir / "new.trc";
    ASSERT_EQ(tr_set_filename_1(path.c_str()), 0);
    EXPECT_EQ(size_of(path), -1); // no component wants tracing yet
    ASSERT_EQ(register_on(), 0);
    std::filesystem::remove_all("/var/zt/c1");
    std::filesystem::remove("/var/zt/cfg/current_cluster");

    std::vector<unsigned char> b = read_bytes(path);
    ASSERT_EQ(b.size(), 65536u);
    EXPECT_EQ(b[kFlags], 0xC0); // little-endian, 64-bit
    EXPECT_EQ(b[kPlatform], 2);
    EXPECT_EQ(u16(b, kVersion), 1);
    EXPECT_EQ(u16(b, kWriterFlags), 0);
    EXPECT_EQ(u16(b, kNode), 7);
    EXPECT_EQ(u32(b, kFirst), 84u);
    EXPECT_EQ(u32(b, kClaim), 1u);
    EXPECT_EQ(u32(b, kHold), 0u);
    EXPECT_EQ(u32(b, kLength), 65536u);
    EXPECT_EQ(u32(b, kMachine), 0u);
    EXPECT_EQ(u32(b, kPid), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[kProgram])), my_program_name());
    double rate;
    std::memcpy(&rate, &b[kTimeInfo + 8], 8);
    EXPECT_GT(rate, 1e6);

    std::vector<Rec> c = chain(b);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].offset, 84u);
    EXPECT_EQ(c[0].length, 52u);
    EXPECT_EQ(c[0].type, 16);
    EXPECT_EQ(c[0].sequence, 2u);
    EXPECT_EQ(c[0].component, "____");
    EXPECT_EQ(u32(b, 84 + 32), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(c[1].offset, 136u);
    EXPECT_EQ(c[1].type, 0);
    EXPECT_EQ(c[1].sequence, 0xFFFu);
    EXPECT_EQ(u32(b, kWriteOffset), 136u);

    // Nothing keeps the file open, so nothing can be inherited by programs run later.
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        EXPECT_NE(std::filesystem::read_symlink(e.path(), ec), path);
    }
}

TEST_F(File, SizeFromEnvironment)
{
    const struct {
        const char *value;
        off_t size;
    } cases[] = {{"0x20000", 131072}, {"0", 65536},  {"junk", 65536}, {"5000", 8192},
                 {"010000", 4096},    {"1", 4096},   {"", 65536}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("ZT_TR_SIZE", c.value, 1);
        const std::string path = dir / ("size" + std::to_string(n++) + ".trc");
        ASSERT_EQ(start(path), 0);
        EXPECT_EQ(size_of(path), c.size);
        int size = 0;
        EXPECT_EQ(tr_get_size_1(&size), 0);
        EXPECT_EQ(size, c.size);
    }
}

TEST_F(File, SizeChangesTakeEffectAtOnceButNeverShrink)
{
    const std::string path = dir / "resize.trc";
    int size = 0;
    EXPECT_EQ(tr_get_size_1(&size), 25);
    EXPECT_EQ(size, 65536);
    EXPECT_NE(current_message().find("Trace is not active"), std::string::npos);
    ASSERT_EQ(start(path), 0);
    tr_record_id_1("TEST", 1);
    ASSERT_EQ(tr_set_size_1(131072), 0);
    EXPECT_EQ(size_of(path), 131072);
    EXPECT_EQ(ring(read_bytes(path)).size(), 1u); // reinitialised: the start record alone
    ASSERT_EQ(tr_set_size_1(5000), 0);
    EXPECT_EQ(size_of(path), 131072);
    EXPECT_EQ(tr_get_size_1(&size), 0);
    EXPECT_EQ(size, 131072);
    EXPECT_EQ(tr_flush_1(), 0);
}

TEST_F(File, RelativeNameFromEnvironmentIsMadeAbsolute)
{
    const std::string before = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    setenv("ZT_TR_FILENAME", "rel.trc", 1);
    tr_term();
    ASSERT_EQ(register_on(), 0);
    ASSERT_EQ(chdir(before.c_str()), 0);
    char name[4096];
    ASSERT_EQ(tr_get_filename_1(name), 0);
    EXPECT_EQ(std::string(name), dir / "rel.trc");
    EXPECT_EQ(size_of(dir / "rel.trc"), 65536);
}

TEST_F(File, SameProgramContinuesItsFile)
{
    const std::string path = dir / "cont.trc";
    ASSERT_EQ(start(path), 0);
    for (uint32_t id = 1; id <= 3; ++id)
        ASSERT_EQ(tr_record_id_1("TEST", id), 0);
    ASSERT_EQ(start(path), 0);
    ASSERT_EQ(tr_record_id_1("TEST", 4), 0);
    std::vector<Rec> r = ring(read_bytes(path));
    ASSERT_EQ(r.size(), 6u);
    const uint32_t seqs[] = {2, 4, 6, 8, 10, 12};
    const int16_t types[] = {16, 1, 1, 1, 16, 1};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].sequence, seqs[i]);
        EXPECT_EQ(r[i].type, types[i]);
    }
}

TEST_F(File, ForeignOrDamagedFileIsReinitialised)
{
    const uint8_t width32 = 0x80;
    const uint16_t version2 = 2, node99 = 99;
    const uint32_t far = 70000, zero = 0;
    const char other = 'Z';
    const struct {
        const char *what;
        size_t off;
        const void *bytes;
        size_t n;
    } cases[] = {
        {"nothing changed: continued", 0, nullptr, 0},
        {"a 32-bit writer's file", kFlags, &width32, 1},
        {"another program", kProgram, &other, 1},
        {"another version", kVersion, &version2, 2},
        {"another node", kNode, &node99, 2},
        {"a write offset outside the file", kWriteOffset, &far, 4},
        {"a record of length 0", 136, &zero, 4},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / ("re" + std::to_string(n++) + ".trc");
        ASSERT_EQ(start(path), 0);
        for (uint32_t id = 1; id <= 3; ++id)
            tr_record_id_1("TEST", id);
        tr_term();
        if (c.bytes)
            patch(path, c.off, c.bytes, c.n);
        ASSERT_EQ(start(path), 0);
        std::vector<unsigned char> b = read_bytes(path);
        EXPECT_EQ(ring(b).size(), c.bytes ? 1u : 5u);
        EXPECT_EQ(b[kFlags], 0xC0);
        EXPECT_EQ(u32(b, kLength), 65536u);
    }
}

TEST_F(File, LongerFileKeepsItsLengthShorterOneGrowsWithThePattern)
{
    const std::string longer = dir / "long.trc", shorter = dir / "short.trc";
    write_text(longer, std::string(100000, 'Z'));
    write_text(shorter, std::string(5000, 'Z'));
    ASSERT_EQ(start(longer), 0);
    std::vector<unsigned char> b = read_bytes(longer);
    ASSERT_EQ(b.size(), 100000u);
    EXPECT_EQ(u32(b, kLength), 100000u);
    EXPECT_EQ(chain(b).size(), 2u);

    ASSERT_EQ(start(shorter), 0);
    b = read_bytes(shorter);
    ASSERT_EQ(b.size(), 65536u);
    EXPECT_EQ(chain(b).size(), 2u);
    EXPECT_EQ(b[4999], 'Z');
    for (size_t off : {5000u, 5001u, 5255u, 5256u, 5511u, 5512u, 65535u})
        EXPECT_EQ(b[off], (off - 5000) % 512 % 256) << off;
}

TEST_F(File, FullFileSystem)
{
    const std::string mnt = dir / "small";
    std::filesystem::create_directory(mnt);
    ASSERT_EQ(mount("trtest", mnt.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    setenv("ZT_TR_SIZE", "65536", 1);
    // Less room than asked for: the file takes what the file system has.
    ASSERT_EQ(start(mnt + "/fits.trc"), 0);
    EXPECT_EQ(size_of(mnt + "/fits.trc"), 16384);
    tr_term();
    // No room at all: error 35.
    EXPECT_EQ(start(mnt + "/none.trc"), 35);
    EXPECT_NE(current_message().find("2625-035 There is insufficient free space"), std::string::npos);
    EXPECT_EQ(tr_record_id_1("TEST", 1), 0); // writers do nothing meanwhile
    tr_term();
    ASSERT_EQ(umount(mnt.c_str()), 0);
}

TEST_F(File, RefusedNames)
{
    const std::string target = dir / "target", link = dir / "link", fifo = dir / "fifo";
    write_text(target, "");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(start(link), 18);
    EXPECT_NE(current_message().find("Error " + std::to_string(ELOOP) + " opening trace file"),
              std::string::npos);
    EXPECT_EQ(size_of(target), 0); // not written through the link
    EXPECT_EQ(start(dir.path), 18);
    EXPECT_EQ(start(fifo), 20);
    EXPECT_NE(current_message().find("Trace file \"" + fifo + "\" is not a regular file"),
              std::string::npos);
}

TEST_F(File, ChildAfterForkTracesNothingUntilItNamesAFile)
{
    const std::string path = dir / "parent.trc", child_path = dir / "child.trc";
    setenv("ZT_TR_FILENAME", path.c_str(), 1);
    tr_term();
    ASSERT_EQ(register_on(), 0);
    ASSERT_EQ(tr_record_id_1("TEST", 1), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int bad = 0;
        bad |= tr_record_id_1("TEST", 99) != 0;
        const char *env = getenv("ZT_TR_FILENAME");
        bad |= (!env || *env) << 1;
        char name[4096] = "x";
        tr_get_filename_1(name);
        bad |= (name[0] != '\0') << 2;
        bad |= (tr_set_filename_1(child_path.c_str()) != 0) << 3;
        bad |= (tr_record_id_1("TEST", 77) != 0) << 4;
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(tr_record_id_1("TEST", 2), 0);

    std::vector<Rec> r = ring(read_bytes(path));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].trace_id, 1u);
    EXPECT_EQ(r[2].trace_id, 2u);
    std::vector<Rec> c = ring(read_bytes(child_path));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].trace_id, 77u);
    EXPECT_EQ(u32(read_bytes(child_path), kPid), static_cast<uint32_t>(pid));
}

} // namespace
