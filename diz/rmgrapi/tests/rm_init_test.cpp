// rm_init, rm_quiesce and rm_term in the harness, as root: through rmprobe (the shared
// library in processes of their own) for the user check, the lock between processes and
// what a process that has not declared UTF-8 opens; in this process for the states, the
// class services and the dispatcher's end. The lock is read back by lslocks, the system
// calls by strace.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <cu_locale.h>
#include <rm_api.h>
#include <zt_pmsg.h>

#include "rm_test_util.h"
#include "rmi_standin.h"

namespace {

// Takes the library through start, quiesce and end, partly in child processes, whose output is
// searched for result codes and messages, and partly in the test process. The fixture writes the
// class database and declares UTF-8 once, before any test calls rm_init here. A test that starts
// the library in this process must quiesce it and repeat rm_term until it succeeds, because a
// second rm_init is refused while the first is in force. A Holder keeps the lock in another
// process for as long as the object lives.
const char *kLock = "/var/zt/IW/lck/mc/RMTestRM";

// Error output is merged into the result, since strace writes its trace there. The exit status is
// not looked at; callers judge by the text.
std::string run(const std::string &cmd)
{
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    return out;
}


// rmprobe holding the lock in the background until killed.
struct Holder {
    pid_t pid = -1;
    Holder()
    {
        int fd[2];
        if (pipe(fd) != 0)
            return;
        // If the fork fails, pid stays -1 and the destructor has nothing to kill.
        pid = fork();
        if (pid == 0) {
            dup2(fd[1], 1);
            close(fd[0]);
            execl(RMPROBE_PATH, "rmprobe", "utf8", "init", "TestRM", "1", "ready", "hold", "60", nullptr);
            // Reached when the exec fails. It leaves without running the exit handlers or flushing
            // the buffers copied from the test process.
            _exit(127);
        }
        // The parent must give up its own write end; otherwise fgets would never see the end of
        // the pipe if the probe died before printing ready.
        close(fd[1]);
        FILE *f = fdopen(fd[0], "r");
        char line[512];
        // Keeps the lines up to ready, among them the result of init, so a test can check after
        // construction that the lock was obtained.
        while (fgets(line, sizeof line, f) != nullptr) {
            out += line;
            if (strcmp(line, "ready\n") == 0)
                break;
        }
        fclose(f);
    }
    ~Holder()
    {
        // The kernel drops the lock when the process dies; waiting for it means the lock is free
        // when the destructor returns.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string out;
};

class Init : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rmtest::node_setup();
        ASSERT_EQ(rmtest::write_test_cdb(rmtest::kCdb), 0);
        // Without this declaration rm_init gives the internal error, as NothingOpenedWithoutUtf8
        // shows with a probe that is not told utf8.
        cu_assume_utf8_1();
    }
    static rm_RMCP_methods_t defaults()
    {
        rm_RMCP_methods_t m;
        EXPECT_EQ(rm_get_default_RMCP_methods(&m), 0);
        return m;
    }
};

TEST_F(Init, ConversionFlagOfThisBuild)
{
    EXPECT_NE(zt_pmsg_client_values_built_conv_without_alloc_1(0), 0) << "rm_init needs it";
}

TEST_F(Init, OnlyRootMayInitialise)
{
    // Changes user and group to 65534 and drops the supplementary groups, so that no rights of
    // root's groups remain.
    const std::string out = run("setpriv --reuid=65534 --regid=65534 --clear-groups " RMPROBE_PATH " utf8 init TestRM 1");
    EXPECT_NE(out.find("init rc=0x1000003 "), std::string::npos) << out;
    EXPECT_NE(out.find("msg=2610-902 The calling process does not have the required authority"), std::string::npos) << out;
}

TEST_F(Init, TheLockBetweenProcesses)
{
    Holder a;
    ASSERT_NE(a.out.find("init rc=0x0 "), std::string::npos) << a.out;
    const std::string locks = run("lslocks -n -r -o PID,TYPE,MODE,START,END,PATH -p " + std::to_string(a.pid));
    // A write lock on bytes 0 to 3 of the lock file, held by the probe itself.
    EXPECT_NE(locks.find(std::to_string(a.pid) + " POSIX WRITE 0 3 " + kLock), std::string::npos) << locks;
    struct stat st;
    ASSERT_EQ(stat(kLock, &st), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0660.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, 0u);

    const std::string out = run(RMPROBE_PATH " utf8 init TestRM 1");
    EXPECT_NE(out.find("init rc=0x1000004 "), std::string::npos) << out;
    // The probe prints a bar where the message has a line break, which keeps each message on one
    // line.
    EXPECT_NE(out.find("msg=2610-903 Another process has initialized the Resource Manager Library for |"
                       "resource manager, TestRM.|"),
              std::string::npos)
        << out;
    const size_t at = out.find("ms=");
    ASSERT_NE(at, std::string::npos);
    const int ms = atoi(out.c_str() + at + 3);
    printf("the second process waited %d ms for the lock\n", ms);
    // 32 attempts at 125 ms make about 4000 ms; the lower bound of 3500 leaves room for timing.
    EXPECT_GE(ms, 3500) << "32 attempts 125 ms apart";
}

TEST_F(Init, NothingOpenedWithoutUtf8)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "no strace";
    // Leak detection is switched off because LeakSanitizer cannot work under ptrace, which strace
    // uses. Writes are traced as well so that the probe's own marks appear among the opens.
    const std::string out = run("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" /usr/bin/strace -f -e trace=openat,write " RMPROBE_PATH
                                " init TestRM 1");
    EXPECT_NE(out.find("init rc=0x1000007 "), std::string::npos) << out;
    EXPECT_NE(out.find("msg=2610-906 The Resource Manager Library encountered an internal error"), std::string::npos) << out;
    const size_t from = out.find("rmprobe: call"), to = out.find("rmprobe: done");
    ASSERT_NE(from, std::string::npos) << out;
    ASSERT_NE(to, std::string::npos) << out;
    // Looks at the stretch between the two marks alone, since starting the process opens shared
    // libraries in any case.
    const std::string during = out.substr(from, to - from);
    EXPECT_EQ(during.find("openat("), std::string::npos) << during;
}

TEST_F(Init, StatesAndServicesInProcess)
{
    int token = 0;
    rm_lib_token_t lib = nullptr;
    rm_RMCP_methods_t m = defaults();
    EXPECT_EQ(rm_term(nullptr), RM_ERR_NOT_INITIALIZED) << "before any rm_init";
    EXPECT_EQ(rm_quiesce(nullptr), RM_ERR_NOT_INITIALIZED);
    // Each refused call leaves the library uninitialised, so the next one fails for its own reason
    // and not with RM_ERR_INITIALIZED.
    EXPECT_EQ(rm_init("TestRM", 1, &token, nullptr, &lib), RM_ERR_PARAMETER);
    EXPECT_EQ(rm_init("TestRM", 1, &token, &m, nullptr), RM_ERR_PARAMETER);
    EXPECT_EQ(rm_init(nullptr, 1, &token, &m, &lib), RM_ERR_RM_NAME);
    EXPECT_EQ(rm_init("TestRM", 2, &token, &m, &lib), RM_ERR_CDB) << "no class for the key";
    // The null result pointer goes unnoticed here: the state is checked before the arguments.
    EXPECT_EQ(m.GetResourceClassId(lib, "TestClass", nullptr), RM_ERR_NOT_INITIALIZED);

    ASSERT_EQ(rm_init("TestRM", 1, &token, &m, &lib), 0) << rmtest::thread_message();
    ASSERT_NE(lib, nullptr);
    rm_lib_token_t again = nullptr;
    EXPECT_EQ(rm_init("TestRM", 1, &token, &m, &again), RM_ERR_INITIALIZED);
    EXPECT_EQ(rmtest::thread_message(), "2610-900 The Resource Manager Library has already been initialized \nby the calling process.\n");
    EXPECT_EQ(again, nullptr);

    // The class services, on the running library.
    diz_resource_class_id_t id = 0;
    EXPECT_EQ(m.GetResourceClassId(lib, "TestClass", &id), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(m.GetResourceClassId(lib, "testclass", &id), RM_CERR_CLASS_NAME);
    EXPECT_EQ(m.GetResourceClassId(lib, "OrphanClass", &id), RM_CERR_CLASS_NAME) << "not this manager's";
    EXPECT_EQ(m.GetResourceClassId(&token, "TestClass", &id), RM_ERR_TOKEN);
    // TestClass has nine characters and needs ten bytes with its terminator, so size 10 fits and
    // size 9 is too short.
    const struct {
        diz_resource_class_id_t id;
        unsigned size;
        int rc;
        const char *text;
    } names[] = {
        {1, 10, 0, nullptr},
        {1, 9, RM_ERR_NAME_TOO_LONG, "2610-908 The resource class name requested is too long for the buffer provided.\n"},
        {2, 64, RM_CERR_CLASS_ID, "2610-807 The resource class identifier was not a valid value.\n"},
        {0, 64, RM_CERR_CLASS_ID, nullptr},
        {999, 64, RM_CERR_CLASS_ID, nullptr},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(std::to_string(n.id) + "/" + std::to_string(n.size));
        char buffer[64];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(m.GetResourceClassName(lib, n.id, buffer, n.size), n.rc);
        if (n.rc == 0) {
            EXPECT_STREQ(buffer, "TestClass");
        } else {
            EXPECT_EQ(buffer[0], 'x') << "the buffer untouched";
        }
        if (n.text != nullptr) {
            EXPECT_EQ(rmtest::thread_message(), n.text);
        }
    }

    // The dispatch services while active: WAIT returns at once, a descriptor only with a
    // dispatcher inside, FreeDescriptor only while quiescing.
    EXPECT_EQ(m.DispatchRequests(lib, RM_DISPATCH_WAIT), 0);
    EXPECT_EQ(m.DispatchRequests(lib, 7), RM_ERR_PARAMETER);
    int fd = 99;
    EXPECT_EQ(m.GetDescriptor(lib, &fd), RM_CERR_NO_SERVICE);
    EXPECT_EQ(m.FreeDescriptor(lib, -1), RM_ERR_NOT_QUIESCED);

    // A dispatcher inside DispatchRequests until the scheduler has ended.
    struct Dispatch {
        rm_RMCP_methods_t *m;
        rm_lib_token_t lib;
        int rc = -1;
    } d{&m, lib};
    pthread_t t;
    // The thread writes its result into d, which lives on this stack; d.rc is read after the join
    // for that reason.
    ASSERT_EQ(pthread_create(&t, nullptr, [](void *p) -> void * {
        auto *d = static_cast<Dispatch *>(p);
        d->rc = d->m->DispatchRequests(d->lib, RM_DISPATCH_ASSIGN_THREAD);
        return nullptr;
    }, &d), 0);
    // GetDescriptor succeeds once the dispatcher is inside, which makes it the signal to wait for,
    // for up to 500 times 2 ms, or about a second.
    for (int i = 0; i < 500 && m.GetDescriptor(lib, &fd) != 0; ++i)
        usleep(2000);
    fd = 99;
    EXPECT_EQ(m.GetDescriptor(lib, &fd), 0);
    EXPECT_EQ(fd, 99) << "not written";

    // Quiesce with the scheduler held: rm_term must wait for its end.
    rmi_standin_hold_scheduler(true);
    EXPECT_EQ(rm_quiesce(lib), 0);
    EXPECT_EQ(rm_quiesce(lib), 0) << "quiescing: again 0";
    EXPECT_EQ(m.FreeDescriptor(lib, -1), RM_CERR_NO_SERVICE);
    EXPECT_EQ(m.FreeDescriptor(lib, 5), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rm_term(lib), RM_ERR_NOT_QUIESCED);
        usleep(10000);
    }
    EXPECT_EQ(rmtest::thread_message(), "2610-905 The Resource Manager Library has not completed quiesce.\n");
    rmi_standin_hold_scheduler(false);
    pthread_join(t, nullptr);
    EXPECT_EQ(d.rc, RM_ERR_QUIESCED) << "the dispatcher ends with the scheduler";
    EXPECT_EQ(rm_quiesce(lib), RM_ERR_QUIESCED) << "the quiesce has completed";
    EXPECT_EQ(m.DispatchRequests(lib, RM_DISPATCH_WAIT), RM_ERR_QUIESCED);
    EXPECT_EQ(rm_term(lib), 0);
    EXPECT_EQ(rm_term(lib), RM_ERR_NOT_INITIALIZED);
    EXPECT_EQ(m.GetResourceClassId(lib, "TestClass", &id), RM_ERR_NOT_INITIALIZED);

    // Again in the same process; without a dispatcher the scheduler's end completes it.
    ASSERT_EQ(rm_init("TestRM", 1, &token, &m, &lib), 0) << rmtest::thread_message();
    EXPECT_EQ(rm_quiesce(lib), 0);
    int rc, tries = 0;
    // Retries for up to about ten seconds, and any result other than not quiesced ends the loop at
    // once.
    while ((rc = rm_term(lib)) == RM_ERR_NOT_QUIESCED && ++tries < 1000)
        usleep(10000);
    EXPECT_EQ(rc, 0);
}

// Serves merely to differ from the default, so that BindRCCP is overridden while UnbindRCCP is
// not.
void my_bind(rm_object_handle_t, rm_bind_RCCP_response_t *, rm_bind_RCCP_data_t *, unsigned) {}

TEST_F(Init, FailuresLeaveNothingBehind)
{
    int token = 0;
    rm_lib_token_t lib = nullptr;
    rm_RMCP_methods_t m = defaults();
    m.BindRCCP = my_bind;
    EXPECT_EQ(rm_init("TestRM", 1, &token, &m, &lib), RM_ERR_METHOD_PAIR);
    EXPECT_EQ(rmtest::thread_message(), "2610-925 Only one of a matched pair of methods was overridden.\n");
    // m still holds the half pair, so getting the name's error shows that the name is looked up
    // before the methods are checked.
    EXPECT_EQ(rm_init("NoSuchRM", 1, &token, &m, &lib), RM_ERR_RM_NAME);
    EXPECT_EQ(lib, nullptr);
    // Nothing held: another process takes the lock at once.
    const std::string out = run(RMPROBE_PATH " utf8 init TestRM 1 quiesce termwait");
    EXPECT_NE(out.find("init rc=0x0 "), std::string::npos) << out;
    EXPECT_NE(out.find("termwait rc=0x0 "), std::string::npos) << out;

    // A link in the lock file's place is not followed.
    unlink(kLock);
    ASSERT_EQ(symlink("/tmp/elsewhere", kLock), 0);
    m = defaults();
    EXPECT_EQ(rm_init("TestRM", 1, &token, &m, &lib), RM_ERR_SYSCALL);
    // On Linux 40 is ELOOP, which open returns when told not to follow a link and the path is one.
    EXPECT_EQ(rmtest::thread_message(), "2610-917 The system call, open, returned the error: (40) \n");
    EXPECT_NE(access("/tmp/elsewhere", F_OK), 0);
    unlink(kLock);
    ASSERT_EQ(rm_init("TestRM", 1, &token, &m, &lib), 0) << rmtest::thread_message();
    rm_quiesce(lib);
    int rc, tries = 0;
    while ((rc = rm_term(lib)) == RM_ERR_NOT_QUIESCED && ++tries < 1000)
        usleep(10000);
    EXPECT_EQ(rc, 0);
}

} // namespace
