// The library against a hostile local user: root is the victim, and the attacker is an
// unprivileged user made on the harnessed host. She prepares files in the shared
// directories (stacks made in advance, debug files, directories that lead elsewhere)
// and hands detail files that never end; root's records must go nowhere she can read,
// wait for no lock she holds, and leave the shared file systems their reserve. Also:
// many processes making one stack at once all find it whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/time.h>

#include <ffdc.h>

#include "fc_lib_test_util.h"
#include "stack_reader.h"

namespace {

// An empty stack file as the format lays it out: version 0, an empty ring, zeros.
std::string empty_stack()
{
    std::string f(16384, '\0');
    const int32_t head[6] = {0, 24, 24, 24, 16384, 0};
    memcpy(&f[0], head, sizeof head);
    return f;
}

// A debug file as its format lays it out: the control line, then zeros.
std::string empty_debug_file()
{
    std::string f(16384, '\0');
    f.replace(0, 36, "FCTFO=36    FCTFW=0     FCTFS=16384\n");
    return f;
}

// Creates path as the caller, with exactly `mode` and the content given.
int make_file(const std::string &path, mode_t mode, const std::string &content)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0 || fchmod(fd, mode) != 0)
        return 1;
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    return ok ? 0 : 1;
}

class Attack : public ::testing::Test {
protected:
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        umask(022);
        const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_STACK_CREAT, name, getpid(), 0));
        stack_ = getenv("FFDCSTACK");
    }
    void TearDown() override
    {
        fctest::unset_ffdc_env();
        cu_set_no_error_1();
    }

    // One push of root's (through the command entry, whose owner is this process) with
    // a secret in its details, in a child so that a push that blocks cannot hang the
    // test. Returns the FC code when the message begins with `text`, 255 when it does
    // not, -2 when the push did not return within `seconds`.
    int push_secret(const char *text, unsigned seconds = 20)
    {
        return fctest::in_child(
            [&] {
                fc_eid_t id;
                int rc = fc_push_stack_cmd_1(&id, nullptr, "res", "zt_tests", "attack.cpp", "1.1",
                                             7, nullptr, "password=secret", nullptr, "ffdc.cat",
                                             1, 1, "root's record");
                return fctest::current_error().text.find(text) == 0 ? rc : 255;
            },
            seconds);
    }

    static const fctest::Attacker &attacker()
    {
        static fctest::Attacker a;
        return a;
    }

    std::string stack_;
};

TEST_F(Attack, StackMadeInAdvanceByAnotherUserIsNeverWritten)
{
    struct Case {
        const char *why;
        mode_t mode;
        bool she_holds_the_lock;
    } cases[] = {
        {"her file, open to everybody", 0666, false},
        {"her file, closed to others (root could still write it)", 0644, false},
        {"her file, locked by her for ever", 0666, true},
    };
    const std::string bytes = empty_stack();
    for (const Case &c : cases) {
        ASSERT_EQ(0, attacker().run([&] { return make_file(stack_, c.mode, bytes); })) << c.why;
        pid_t holder = -1;
        if (c.she_holds_the_lock)
            holder = attacker().start([&](int ready) {
                int fd = open(stack_.c_str(), O_RDWR);
                if (fd >= 0 && lockf(fd, F_LOCK, 0) == 0 && write(ready, "l", 1) == 1)
                    pause();
            });
        // The push fails as a stack that cannot be created, at once, writing nothing.
        EXPECT_EQ(FC_STACK_ACCESS, push_secret("2615-016")) << c.why;
        EXPECT_EQ(bytes, fctest::read_file(stack_)) << c.why;
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        unlink(stack_.c_str());
    }
    // With the name free again, root's own stack is made and used.
    EXPECT_EQ(FC_SUCCESS, push_secret(""));
    struct stat st;
    ASSERT_EQ(0, stat(stack_.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(1u, fctest::read_stack(fctest::read_file(stack_)).records.size());
}

TEST_F(Attack, LockHeldByAHungProcessIsWaitedForABoundedTime)
{
    ASSERT_EQ(FC_SUCCESS, push_secret(""));
    int p[2];
    ASSERT_EQ(0, pipe(p));
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(stack_.c_str(), O_RDWR);
        if (fd >= 0 && lockf(fd, F_LOCK, 0) == 0 && write(p[1], "l", 1) == 1)
            pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(1, read(p[0], &c, 1));
    struct timeval t0, t1;
    gettimeofday(&t0, nullptr);
    EXPECT_EQ(FC_STACK_LOCK, push_secret("2615-018"));
    gettimeofday(&t1, nullptr);
    EXPECT_GE(t1.tv_sec - t0.tv_sec, 3) << "a lock held for a moment is waited for";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(1u, fctest::read_stack(fctest::read_file(stack_)).records.size());
}

TEST_F(Attack, DebugFileMadeInAdvanceGetsNoEntry)
{
    const std::string debug = "/tmp/ffdc.debug";
    const std::string bytes = empty_debug_file();
    for (mode_t mode : {0666, 0644}) {
        ASSERT_EQ(0, attacker().run([&] { return make_file(debug, mode, bytes); }));
        setenv("FFDCDEBUG", debug.c_str(), 1);
        EXPECT_EQ(FC_SUCCESS, push_secret("")) << "tracing never changes the outcome";
        unsetenv("FFDCDEBUG");
        EXPECT_EQ(bytes, fctest::read_file(debug)) << std::oct << mode;
        unlink(debug.c_str());
    }
    // Root's own debug file is traced into.
    setenv("FFDCDEBUG", debug.c_str(), 1);
    EXPECT_EQ(FC_SUCCESS, push_secret(""));
    unsetenv("FFDCDEBUG");
    EXPECT_NE(std::string::npos, fctest::read_file(debug).find("fc_push_stack_main_1"));
    unlink(debug.c_str());
}

TEST_F(Attack, DebugFileIsNeitherMadeNorWrittenThroughALinkedDirectory)
{
    ASSERT_EQ(0, attacker().run([] {
        return mkdir("/tmp/w", 0755) == 0 && symlink("/etc", "/tmp/w/etcdir") == 0 ? 0 : 1;
    }));
    // A file she would like root to make, and one of root's own she would like written.
    ASSERT_EQ(0, fc_create_debug_file("/etc/zt.debug"));
    const std::string before = fctest::read_file("/etc/zt.debug");
    for (const char *name : {"/tmp/w/etcdir/ffdc.trace", "/tmp/w/etcdir/zt.debug"}) {
        setenv("FFDCDEBUG", name, 1);
        EXPECT_EQ(FC_SUCCESS, push_secret("")) << name;
        unsetenv("FFDCDEBUG");
    }
    EXPECT_FALSE(fctest::exists("/etc/ffdc.trace"));
    EXPECT_EQ(before, fctest::read_file("/etc/zt.debug"));
    unlink("/etc/zt.debug");
}

TEST_F(Attack, DetailFilesAreCopiedWhenRegularAndWithinTheReserve)
{
    fctest::Tmpfs dumps(FC_DUMP_DIR, 4 << 20);
    struct statvfs fs;
    ASSERT_EQ(0, statvfs(FC_DUMP_DIR, &fs));
    // Fits into the free space, but would take the file system below its 5 percent.
    const uint64_t above_reserve = (fs.f_bavail - fs.f_blocks / 20) * fs.f_frsize;
    const std::string big(above_reserve + 65536, 'b');
    ASSERT_LT(big.size(), fs.f_bavail * fs.f_frsize);
    ASSERT_EQ(0, mkfifo("/tmp/details.fifo", 0666));
    fctest::write_file("/tmp/details.big", big);
    fctest::write_file("/tmp/details.small", "small details\n");
    chmod("/tmp/details.big", 0644);
    chmod("/tmp/details.small", 0644);

    struct Case {
        const char *file;
        int rc;
    } cases[] = {
        {"/dev/zero", FC_COPY_FAILED},     // never ends
        {"/tmp/details.fifo", FC_COPY_FAILED}, // nobody writes: nothing to wait for
        {"/tmp/details.big", FC_COPY_FAILED},
        {"/tmp/details.small", FC_SUCCESS},
    };
    for (const Case &c : cases) {
        // She records with a detail file of her own choice in an environment of her own.
        int rc = attacker().run([&] {
            fctest::unset_ffdc_env();
            if (fc_init_main_1(FC_STACK_CREAT, "thief", getpid(), 0) != FC_SUCCESS)
                return 254;
            fc_eid_t id;
            return fc_push_stack_1(&id, nullptr, "res", "lpp", "f.sh", "1", 1, nullptr, nullptr,
                                   c.file, "app.cat", 1, 1, "see the file");
        });
        EXPECT_EQ(c.rc, rc) << c.file;
        int copies = 0;
        std::string copied;
        if (DIR *d = opendir(FC_DUMP_DIR)) {
            while (struct dirent *e = readdir(d))
                if (e->d_name[0] != '.') {
                    ++copies;
                    copied = std::string(FC_DUMP_DIR) + "/" + e->d_name;
                }
            closedir(d);
        }
        EXPECT_EQ(c.rc == FC_SUCCESS ? 1 : 0, copies) << c.file;
        if (c.rc == FC_SUCCESS) {
            EXPECT_EQ("small details\n", fctest::read_file(copied));
            unlink(copied.c_str());
        }
    }
    ASSERT_EQ(0, statvfs(FC_DUMP_DIR, &fs));
    EXPECT_GE(fs.f_bavail, fs.f_blocks / 2) << "nothing was left filling the file system";
    unlink("/tmp/details.fifo");
    unlink("/tmp/details.big");
    unlink("/tmp/details.small");
}

TEST_F(Attack, ManyFirstPushesIntoAStackThatDoesNotExistYetAllLand)
{
    constexpr int kProcs = 50;
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        fctest::unset_ffdc_env();
        const std::string name = "race" + std::to_string(round);
        ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_STACK_CREAT, name.c_str(), getpid(), 0));
        const std::string stack = getenv("FFDCSTACK");
        int gate[2];
        ASSERT_EQ(0, pipe(gate));
        std::vector<pid_t> kids;
        for (int i = 0; i < kProcs; ++i) {
            fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                close(gate[1]);
                if (fc_init_1(FC_STACK_INHERIT) != FC_INHERIT_SUCCESS)
                    _exit(254);
                char c;
                if (read(gate[0], &c, 1) != 0) // all start when the gate closes
                    _exit(253);
                fc_eid_t id;
                _exit(fc_push_stack_1(&id, nullptr, "res", "lpp", "race.cpp", "1", i + 1,
                                      nullptr, "details", nullptr, "app.cat", 1, 1,
                                      "push %1$d", i));
            }
            kids.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        int recorded = 0;
        std::string failures;
        for (pid_t pid : kids) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                ++recorded;
            else
                failures += " " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        EXPECT_EQ(kProcs, recorded) << "round " << round << ", results:" << failures;
        fctest::Stack s = fctest::read_stack(fctest::read_file(stack));
        EXPECT_EQ("", s.error) << "round " << round;
        EXPECT_EQ(static_cast<size_t>(kProcs), s.records.size()) << "round " << round;
        unlink(stack.c_str());
    }
}

} // namespace
