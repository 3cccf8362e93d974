// The trace file's lifecycle on a harnessed host: creation and header, sizes, names,
// continuing or reinitialising an existing file, growing, a full file system, refused
// names, and fork.
#include "tr_test_util.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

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

// An unprivileged user of the harnessed host (its /etc is private to the test).
struct Mallory {
    uid_t uid;
    gid_t gid;
    Mallory()
    {
        std::system("useradd -M trmallory 2>/dev/null");
        const struct passwd *pw = getpwnam("trmallory");
        uid = pw ? pw->pw_uid : 0;
        gid = pw ? pw->pw_gid : 0;
    }
    // Runs fn as that user in a child; its exit status (0 when fn returns true).
    template <class F> int run(F &&fn) const
    {
        pid_t pid = fork();
        if (pid == 0) {
            umask(0);
            if (setgid(gid) != 0 || setuid(uid) != 0)
                _exit(99);
            _exit(fn() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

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

// Writers fill records side by side, so a process that ends while others write can
// leave records half written in the middle of the ring. The next process of the same
// program makes them free records with their sequences, so that readers, which stop in
// front of a record being written, see the records after them.
TEST_F(File, HalfWrittenRecordsOfAnEndedWriterAreFreed)
{
    const std::string path = dir / "crashed.trc";
    ASSERT_EQ(start(path), 0);
    for (uint32_t id = 1; id <= 4; ++id)
        ASSERT_EQ(tr_record_id_1("TEST", id), 0);
    tr_term();
    std::vector<Rec> before = ring(read_bytes(path));
    ASSERT_EQ(before.size(), 5u);
    const int16_t being_written = -1;
    patch(path, before[2].offset + 4, &being_written, 2); // the record of id 2
    ASSERT_EQ(start(path), 0);
    std::vector<Rec> after = chain(read_bytes(path));
    auto at = [&](size_t offset) {
        for (const Rec &r : after)
            if (r.offset == offset)
                return r;
        return Rec{};
    };
    EXPECT_EQ(at(before[2].offset).type, 0);
    EXPECT_EQ(at(before[2].offset).sequence, before[2].sequence);
    EXPECT_EQ(at(before[3].offset).type, 1); // the records after it are kept
    EXPECT_EQ(at(before[3].offset).trace_id, 3u);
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

// A small file system with room for the whole file or not: a start either has every
// byte of the wanted length reserved (and then the ring keeps all it can hold), or fails
// with error 35 and leaves what was there as it was: no file where none was, an older
// one at its length with its records. Records that counted as written are never lost to
// a file cut short.
TEST_F(File, FullFileSystem)
{
    const struct {
        const char *what;
        const char *fs_size;
        bool older;     // a file of 8192 bytes with two records of an earlier start
        bool fill;      // everything else of the file system taken
        int rc;
    } cases[] = {
        {"room for the whole file", "1m", false, false, 0},
        {"room for part of it", "128k", false, false, 35},
        {"no room at all", "1m", false, true, 35},
        {"an older, shorter file and room for part", "128k", true, false, 35},
        {"an older, shorter file and no room", "1m", true, true, 35},
        {"an older, shorter file and room for the whole", "1m", true, false, 0},
    };
    const std::string mnt = dir / "small";
    std::filesystem::create_directory(mnt);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mount("trtest", mnt.c_str(), "tmpfs", 0, (std::string("size=") + c.fs_size).c_str()), 0)
            << std::strerror(errno);
        const std::string path = mnt + "/t.trc";
        std::vector<unsigned char> before;
        if (c.older) {
            setenv("ZT_TR_SIZE", "8192", 1);
            ASSERT_EQ(start(path), 0);
            ASSERT_EQ(tr_record_id_1("TEST", 7), 0);
            tr_term();
            before = read_bytes(path);
        }
        if (c.fill) {
            int fd = open((mnt + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
            const std::string block(4096, 'f');
            while (write(fd, block.data(), block.size()) > 0) {
            }
            close(fd);
        }
        // 5000 records of 44 bytes fit a ring of 256 KiB.
        setenv("ZT_TR_SIZE", "262144", 1);
        EXPECT_EQ(start(path), c.rc);
        if (c.rc == 0) {
            for (uint32_t i = 0; i < 5000; ++i)
                ASSERT_EQ(tr_record_int32_2_1("TEST", i, 1, 2), 0);
            tr_term();
            std::vector<unsigned char> b = read_bytes(path);
            EXPECT_EQ(b.size(), 262144u);
            size_t kept = 0;
            for (const Rec &r : ring(b))
                kept += r.type == 12;
            EXPECT_EQ(kept, 5000u);
        } else {
            EXPECT_NE(current_message().find("2625-035 There is insufficient free space"), std::string::npos);
            EXPECT_EQ(tr_record_id_1("TEST", 1), 0); // writers do nothing meanwhile
            tr_term();
            if (c.older) {
                EXPECT_EQ(read_bytes(path), before);
                EXPECT_EQ(ring(read_bytes(path)).size(), 2u);
            } else {
                EXPECT_EQ(size_of(path), -1) << "a failed start left a file behind";
            }
        }
        ASSERT_EQ(umount(mnt.c_str()), 0);
    }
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

// A shared directory where another user was first: files she made in advance, links and
// FIFOs are refused (error 18, 20 for a file that is not regular) and left as they were;
// a file of root's own that others may write is refused too.
TEST_F(File, FilesMadeInAdvanceInASharedDirectory)
{
    Mallory m;
    ASSERT_NE(m.uid, 0u);
    chmod(dir.path.c_str(), 0755);
    const std::string shared = dir / "shared", secret = dir / "secret";
    std::filesystem::create_directory(shared);
    chmod(shared.c_str(), 01777);
    write_text(secret, "root only\n");
    chmod(secret.c_str(), 0600);
    const struct {
        const char *name;
        int rc;
        std::function<bool(const std::string &)> make; // as mallory
    } cases[] = {
        {"hers, writable by all", 18,
         [](const std::string &p) { return close(open(p.c_str(), O_CREAT | O_RDWR, 0666)) == 0; }},
        {"hers, only she may write", 18,
         [](const std::string &p) { return close(open(p.c_str(), O_CREAT | O_RDWR, 0644)) == 0; }},
        {"a link to root's file", 18,
         [&](const std::string &p) { return symlink(secret.c_str(), p.c_str()) == 0; }},
        {"a FIFO", 20, [](const std::string &p) { return mkfifo(p.c_str(), 0666) == 0; }},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = shared + "/t" + std::to_string(n++) + ".trc";
        ASSERT_EQ(m.run([&] { return c.make(path); }), 0);
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        EXPECT_EQ(start(path), c.rc);
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size); // nothing written into it
        EXPECT_EQ(after.st_uid, m.uid);
    }
    EXPECT_EQ(read_bytes(secret).size(), 10u);

    // Root's own file is used only while no one else may write it.
    const std::string own = shared + "/own.trc";
    write_text(own, "");
    chmod(own.c_str(), 0666);
    EXPECT_EQ(start(own), 18);
    EXPECT_NE(current_message().find("Error " + std::to_string(EPERM) + " opening"), std::string::npos);
    chmod(own.c_str(), 0644);
    EXPECT_EQ(start(own), 0);
    EXPECT_EQ(size_of(own), 65536);

    // A file root makes is 0600 whatever the umask, so she can neither read the records
    // nor take the reader's words to stall the writer.
    for (mode_t mask : {0000, 0022, 0777}) {
        SCOPED_TRACE(mask);
        const mode_t old = umask(mask);
        const std::string made = shared + "/made" + std::to_string(mask) + ".trc";
        EXPECT_EQ(start(made), 0);
        umask(old);
        struct stat st;
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(m.run([&] { return open(made.c_str(), O_RDONLY) < 0 && errno == EACCES; }), 0);
    }
}

// No symbolic link is followed anywhere in the name: a directory link planted on the
// way (as /tmp/w/etcdir -> /etc) makes the start fail, and nothing appears where it
// points.
TEST_F(File, NoLinkIsFollowedOnTheWay)
{
    Mallory m;
    chmod(dir.path.c_str(), 0755);
    const std::string shared = dir / "w", target = dir / "etc";
    std::filesystem::create_directory(shared);
    chmod(shared.c_str(), 01777);
    std::filesystem::create_directory(target);
    write_text(target + "/shadow", "root:x:1:\n");
    ASSERT_EQ(m.run([&] { return symlink(target.c_str(), (shared + "/etcdir").c_str()) == 0; }), 0);
    for (const char *leaf : {"shadow", "new.trc"}) {
        SCOPED_TRACE(leaf);
        EXPECT_EQ(start(shared + "/etcdir/" + leaf), 18);
        EXPECT_NE(current_message().find("Error " + std::to_string(ELOOP) + " opening"),
                  std::string::npos);
    }
    EXPECT_EQ(read_bytes(target + "/shadow").size(), 10u);
    EXPECT_FALSE(std::filesystem::exists(target + "/new.trc"));
    setenv("ZT_TR_FILENAME", (shared + "/etcdir/shadow").c_str(), 1);
    tr_term();
    EXPECT_EQ(register_on(), 18);
    EXPECT_EQ(read_bytes(target + "/shadow").size(), 10u);
}

// A sparse file of the wanted length on a full file system: its blocks are reserved
// when it is set up, so the start fails with error 35 instead of the process dying with
// SIGBUS when it first touches a page without room.
TEST_F(File, SparseFileOnAFullFileSystem)
{
    const std::string mnt = dir / "full";
    std::filesystem::create_directory(mnt);
    ASSERT_EQ(mount("trtest", mnt.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    const std::string trace = mnt + "/sparse.trc";
    int fd = open(trace.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 65536), 0);
    close(fd);
    // Everything else of the file system is taken.
    fd = open((mnt + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    pid_t pid = fork();
    if (pid == 0) {
        tr_term();
        int rc = tr_set_filename_1(trace.c_str());
        if (rc == 0)
            rc = register_on();
        if (rc == 0)
            for (uint32_t i = 0; i < 2000; ++i)
                tr_record_values_32_1("TEST", i, 4, i, i, i, i);
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 35);
    }
    ASSERT_EQ(umount(mnt.c_str()), 0);
}

// Writers fill their records outside the lock: changing the file, its size or ending
// tracing while eight threads write waits for the records being filled, so nothing is
// written into a mapping that is gone and every file keeps an unbroken chain.
TEST_F(File, FileChangesWhileThreadsWrite)
{
    const std::string a = dir / "a.trc", b = dir / "b.trc";
    ASSERT_EQ(start(a), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (uint32_t t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            const std::string text(100 + 40 * t, 'a' + char(t));
            for (uint32_t i = 0; !stop; ++i) {
                tr_record_string_1("TEST", text.c_str());
                tr_record_fmt_string_1("TEST", i, "%u of %u", i, t);
            }
        });
    for (int round = 0; round < 60; ++round) {
        switch (round % 4) {
        case 0: tr_set_filename_1(b.c_str()); break;
        case 1: tr_set_size_1(round % 8 == 1 ? 8192 : 65536); break;
        case 2: tr_set_filename_1(a.c_str()); break;
        case 3:
            tr_term();
            ASSERT_EQ(start(a), 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (auto &w : writers)
        w.join();
    tr_term();
    for (const std::string &p : {a, b}) {
        SCOPED_TRACE(p);
        std::vector<unsigned char> bytes = read_bytes(p);
        std::vector<Rec> c = chain(bytes); // fails the test on a broken chain
        for (const Rec &r : c)
            EXPECT_NE(r.type, -1) << "a record left half written at " << r.offset;
    }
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
