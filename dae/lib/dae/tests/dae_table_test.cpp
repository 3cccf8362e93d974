// The table test of the start-up library: dae_init's codes for masks, parent kinds,
// policies and locks, what it leaves of the process, the controller set-up's
// refusals, dae_getprocs against /proc, and the reply text streams (line cuts at the
// widths, margins, '%', multibyte cuts, packets) read back from a real reply socket at
// the offsets of the packets' field lists. dae_init changes a process for good, so
// each case runs in a forked child that reports into a file.
#include <dae.h>

#include "dae_int.h"
#include "dae_test_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <functional>

using namespace daetest;

namespace {

// Detached children of a case come back to this process and are waited for.
const int subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1);

using Report = std::map<std::string, std::string>;

// What a forked case finds on descriptors 0 to 2. Other leaves what the test process has, and
// InetdPipe differs from Inetd in descriptor 2 alone, which is enough for dae_init to take the
// parent for an other one: with mask 2 it gives 3 and DAE_EM_PWRONG_OTHER.
enum class Parent { Other, Inetd, InetdPipe };

// Descriptors 0-2 on one accepted loopback TCP connection, as inetd hands them over
// (with descriptor 2 a pipe instead for InetdPipe).
void set_parent(Parent parent)
{
    if (parent == Parent::Other)
        return;
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0 at the bind, so the kernel picks a free one. getsockname then writes the
    // chosen port back into a, and the connect below depends on that.
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        throw std::runtime_error("listen");
    int c = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can play both ends: the kernel completes the connection into the listen queue, so
    // connect returns before accept has been called.
    if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        throw std::runtime_error("connect");
    int s = accept(l, nullptr, nullptr);
    // l, c and s stay open above 2 after the copies. The inetd cases thus also start with
    // descriptors that dae_init has to close.
    dup2(s, 0);
    dup2(s, 1);
    dup2(s, 2);
    if (parent == Parent::InetdPipe) {
        int p[2];
        if (pipe(p) != 0)
            throw std::runtime_error("pipe");
        dup2(p[1], 2);
    }
}

// Runs body in a forked child with the given parent's descriptors; what the child (or
// the daemon that dae_init detached from it) put into its report comes back.
Report run_case(Parent parent, const std::function<void(Report &)> &body, bool normal_exit = false)
{
    static TempDir &dir = *new TempDir; // never removed: children that exit() run destructors
    // Counted up in the parent before the fork, so no two cases share a report path and an old
    // report can't be read for a new case.
    static int count = 0;
    const std::string path = dir / ("case" + std::to_string(++count));
    // Output still buffered here would be copied by the fork and written a second time by a child
    // that leaves through exit().
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        Report r;
        try {
            // Recorded before dae_init can fork. A detached daemon inherits this map by the fork,
            // so its report holds the old process id under "start" and its own under "pid"; the
            // two are equal exactly when no detach took place.
            r["start"] = std::to_string(getpid());
            set_parent(parent);
            body(r);
        } catch (const std::exception &e) {
            r["exception"] = e.what();
        }
        std::string text;
        for (const auto &[k, v] : r)
            text += k + " " + v + "\n";
        // No exception may leave this block, or the forked copy would go on through the rest of
        // the tests as if it were the parent.
        try {
            write_file(path, text);
        } catch (...) {
        }
        // exit runs the handlers registered for a normal end, which the exclusive lock case needs
        // to see its semaphore set removed. _exit skips them, along with the destructors copied
        // from the test program.
        if (normal_exit)
            exit(0);
        _exit(0);
    }
    // Waits until waitpid fails with something other than EINTR, which is ECHILD once no child is
    // left. A daemon that detached is handed to this process, the subreaper, when its parent
    // exits, so the loop also outlasts the daemon and the report is complete when it is read. An
    // unrelated child of the test process would be waited for here too.
    for (;;) {
        if (waitpid(-1, nullptr, 0) > 0 || errno == EINTR)
            continue;
        break;
    }
    Report r;
    for (const auto &[k, v] : parse_kv(read_file(path)))
        r[k] = v;
    return r;
}

// Stores the code and the detail record under the keys that the dae_init table and the set-up
// table both compare. Numbers become text, so the tests compare them with std::to_string or a
// literal.
void put_detail(Report &r, int rc, const dae_error_detail_t &d)
{
    r["rc"] = std::to_string(rc);
    r["routine"] = d.dae_routine;
    r["error"] = d.dae_error_string;
    r["file"] = d.dae_filename;
    r["line"] = std::to_string(d.dae_fileline);
}

// dae_init with mask (-1: a null pointer) after setup.
Report init_case(Parent parent, void (*setup)(), int mask)
{
    // Capturing by reference holds because run_case calls the body, in the child's copy of this
    // stack frame, before it returns.
    return run_case(parent, [&](Report &r) {
        if (setup)
            setup();
        dae_parent_t m = mask;
        dae_error_detail_t d;
        memset(&d, 'x', sizeof d);
        const int rc = dae_init(mask < 0 ? nullptr : &m, &d);
        put_detail(r, rc, d);
        r["mask"] = std::to_string(m);
        r["pid"] = std::to_string(getpid());
    });
}

// One row of the dae_init table. setup is a plain function pointer, which a lambda converts to as
// long as it captures nothing; it runs in the child just before dae_init, so its settings end with
// that child.
struct InitCase {
    const char *why;
    Parent parent;
    void (*setup)();
    int mask; // -1: a null mask pointer
    int rc;
    // The mask after the call: the bit of the kind found, such as 2 for inetd when 7 was allowed,
    // or 0 when the parent or the mask was refused. The bit stays when a later step fails: the
    // policy 3 row gives code 12 and still mask 2.
    int mask_out; // -1: not looked at
    const char *error;
};

// In the masks 1 is the master, 2 inetd and 4 an other parent. Mask 5 is 1 + 4 and leaves inetd
// out, so an inetd parent gives 3; mask 7 allows all of them and comes back as 2. The rows for
// policies and locks use the inetd parent, where dae_init doesn't fork.
const InitCase kInitCases[] = {
    {"mask 0 names no kind", Parent::Other, nullptr, 0, 2, 0, "DAE_EM_PINVALID"},
    {"mask 8 has a bit above bit 2", Parent::Other, nullptr, 8, 2, 0, "DAE_EM_PINVALID"},
    {"a null mask leaves the allowed mask 0", Parent::Other, nullptr, -1, 2, -1, "DAE_EM_PINVALID"},
    {"from a shell with only the master allowed", Parent::Other, nullptr, 1, 3, 0, "DAE_EM_PWRONG_OTHER"},
    {"from a shell with only inetd allowed", Parent::Other, nullptr, 2, 3, 0, "DAE_EM_PWRONG_OTHER"},
    {"inetd when only master and other are allowed", Parent::Inetd, nullptr, 5, 3, 0, "DAE_EM_PWRONG_INETD"},
    {"descriptor 2 a pipe: not inetd", Parent::InetdPipe, nullptr, 2, 3, 0, "DAE_EM_PWRONG_OTHER"},
    {"inetd allowed", Parent::Inetd, nullptr, 7, 0, 2, ""},
    {"a shell's child detaches", Parent::Other, nullptr, 5, 0, 4, ""},
    {"policy 0", Parent::Inetd, [] { dae_init_psalloc(DAE_MASK_INETD, DAE_A_DONT_CARE, 0, 0); }, 2, 0, 2, ""},
    {"policy 1", Parent::Inetd, [] { dae_init_psalloc(DAE_MASK_INETD, DAE_A_LATE_TRY, 0, 0); }, 2, 0, 2, ""},
    {"policy 2", Parent::Inetd, [] { dae_init_psalloc(DAE_MASK_INETD, DAE_A_EARLY_TRY, 0, 0); }, 2, 0, 2, ""},
    {"policy 3", Parent::Inetd, [] { dae_init_psalloc(DAE_MASK_INETD, DAE_A_LATE, 0, 0); }, 2, 12, 2,
     "DAE_EM_NOPSALLOC"},
    {"policy 4", Parent::Inetd, [] { dae_init_psalloc(DAE_MASK_INETD, DAE_A_EARLY, 0, 0); }, 2, 12, 2,
     "DAE_EM_NOPSALLOC"},
    {"policy 5", Parent::Inetd, [] { dae_init_psalloc(DAE_MASK_INETD, DAE_A_INVALID, 0, 0); }, 2, 13, 2,
     "DAE_EM_AINVALID"},
    {"policy 5 chosen for the master kind only", Parent::Inetd,
     [] { dae_init_psalloc(DAE_MASK_SVC, DAE_A_INVALID, 0, 0); }, 2, 0, 2, ""},
    {"exclusive lock without path", Parent::Inetd, [] { dae_init_exclusive(DAE_MASK_INETD, nullptr, 'd'); }, 2, 15, 2,
     "DAE_EM_EXCLINVALID"},
    {"exclusive lock with id 0", Parent::Inetd, [] { dae_init_exclusive(DAE_MASK_INETD, "/", 0); }, 2, 15, 2,
     "DAE_EM_EXCLINVALID"},
    {"exclusive lock of a missing path", Parent::Inetd,
     [] { dae_init_exclusive(DAE_MASK_INETD, "/nonexistent/lock", 'd'); }, 2, 16, 2,
     "ftok failed: No such file or directory"},
};

TEST(DaeInit, CodesOfTheTable)
{
    // The prctl ran during static initialisation. Had it failed, detached daemons would go to
    // another process and run_case would read their reports without having waited for them.
    ASSERT_EQ(subreaper, 0);
    for (const InitCase &c : kInitCases) {
        SCOPED_TRACE(c.why);
        Report r = init_case(c.parent, c.setup, c.mask);
        // A child that could not build its parent's descriptors is reported as such first, before
        // missing keys show up as wrong codes.
        ASSERT_EQ(r.count("exception"), 0u) << r["exception"];
        EXPECT_EQ(r["rc"], std::to_string(c.rc));
        EXPECT_EQ(r["routine"], "dae_init");
        EXPECT_EQ(r["error"], c.error);
        if (c.mask_out >= 0) {
            EXPECT_EQ(r["mask"], std::to_string(c.mask_out));
        }
        if (c.rc == 0) {
            EXPECT_EQ(r["line"], "0");
            EXPECT_EQ(r["file"], "");
        } else {
            // A failure names a source file and some line above 0; the exact line is left open so
            // that edits to the library don't break the table.
            EXPECT_GT(atoi(r["line"].c_str()), 0);
            EXPECT_NE(r["file"].find(".cpp"), std::string::npos);
        }
    }
}

// A shell's child: the caller's process exits, the daemon goes on in a child of its
// own session, at "/", umask 022, with 0-2 on /dev/null and nothing else open. Its new
// parent is this process (a subreaper), not process 1: the wait ends all the same.
TEST(DaeInit, DetachesFromAnOtherParent)
{
    Report r = run_case(Parent::Other, [](Report &r) {
        // Descriptor 7 plays a file inherited from the caller. Once dae_init has closed it,
        // F_GETFD fails and the marker reads "closed".
        const int marker = dup2(open("/dev/zero", O_RDONLY), 7);
        dae_parent_t m = 5;
        r["rc"] = std::to_string(dae_init(&m, nullptr));
        r["pid"] = std::to_string(getpid());
        r["ppid"] = std::to_string(getppid());
        r["sid"] = std::to_string(getsid(0));
        r["marker"] = fcntl(marker, F_GETFD) < 0 ? "closed" : "open";
        r["daemon"] = std::to_string(dae_process_is_the_daemon());
        // The grandchild answers through its exit status and leaves with _exit at once. If it
        // returned from the lambda it would write a report over the daemon's.
        if (fork() == 0)
            _exit(dae_process_is_the_daemon() ? 1 : 0);
        int st = 0;
        wait(&st);
        r["child_daemon"] = std::to_string(WEXITSTATUS(st));
        const pid_t me = getpid();
        r["cwd"] = proc_link(me, "cwd");
        r["umask"] = proc_status(me, "Umask");
        std::string fds;
        for (const auto &[fd, target] : proc_fds(me))
            fds += std::to_string(fd) + "=" + target + ";";
        r["fds"] = fds;
    });
    EXPECT_EQ(r["rc"], "0");
    EXPECT_NE(r["pid"], r["start"]);
    EXPECT_EQ(r["ppid"], std::to_string(getpid()));
    EXPECT_EQ(r["sid"], r["pid"]);
    EXPECT_EQ(r["marker"], "closed");
    EXPECT_EQ(r["daemon"], "1");
    EXPECT_EQ(r["child_daemon"], "0");
    EXPECT_EQ(r["cwd"], "/");
    EXPECT_EQ(r["umask"], "0022");
    // proc_fds itself has the directory open as one more descriptor.
    EXPECT_EQ(r["fds"].substr(0, 39), "0=/dev/null;1=/dev/null;2=/dev/null;3=/");
}

TEST(DaeInit, KeepFilesOpenAndInetdDescriptors)
{
    // Kept: an inherited descriptor above 2 survives.
    Report kept = run_case(Parent::Other, [](Report &r) {
        dup2(open("/dev/zero", O_RDONLY), 7);
        // The setting goes by the kind's bit, so it must name DAE_MASK_OTHER, the kind this case
        // turns out to be. Reading the link of descriptor 7 afterwards shows that it is still the
        // same file and not just a number in use.
        dae_init_keep_files_open(DAE_MASK_OTHER);
        dae_parent_t m = 4;
        r["rc"] = std::to_string(dae_init(&m, nullptr));
        r["marker"] = proc_link(getpid(), "fd/7");
    });
    EXPECT_EQ(kept["rc"], "0");
    EXPECT_EQ(kept["marker"], "/dev/zero");
    // Under inetd: no fork, 0-2 stay the connection, the rest is closed.
    Report inetd = run_case(Parent::Inetd, [](Report &r) {
        dup2(open("/dev/zero", O_RDONLY), 7);
        dae_parent_t m = 2;
        r["rc"] = std::to_string(dae_init(&m, nullptr));
        r["pid"] = std::to_string(getpid());
        // The link reads "socket:[" followed by an inode number that differs from run to run, so
        // the first 8 characters are compared.
        r["fd0"] = proc_link(getpid(), "fd/0").substr(0, 8);
        r["fd2"] = proc_link(getpid(), "fd/2").substr(0, 8);
        r["marker"] = fcntl(7, F_GETFD) < 0 ? "closed" : "open";
    });
    EXPECT_EQ(inetd["rc"], "0");
    EXPECT_EQ(inetd["pid"], inetd["start"]);
    EXPECT_EQ(inetd["fd0"], "socket:[");
    EXPECT_EQ(inetd["fd2"], "socket:[");
    EXPECT_EQ(inetd["marker"], "closed");
}

// A second dae_init gives 1 and only writes -1 where the descriptor goes; setters after
// the first are ignored; without a detail record the codes still come back.
TEST(DaeInit, OnceOnly)
{
    Report r = run_case(Parent::Other, [](Report &r) {
        // The library keeps this address and writes through it in both dae_init calls below, so
        // the variable has to outlive them.
        int fd = 10;
        dae_init_SVC_sock(&fd, nullptr, 0);
        // Mask 0 makes the first call fail with 2, yet it still counts: the second call gives 1
        // even though its mask, 4, would be valid.
        dae_parent_t m = 0;
        r["first"] = std::to_string(dae_init(&m, nullptr));
        r["fd_after_first"] = std::to_string(fd);
        const unsigned char opts = dae_prof__INTERNAL__.kind[2].opts;
        // Mask 7 addresses all kinds and dae_init_SVC_sig would select another mode, so a setter
        // that still worked would show in opts or in mode.
        dae_init_keep_files_open(7);
        dae_init_exclusive(7, "/", 'x');
        dae_init_SVC_sig(0, 0, nullptr, 0);
        r["setters_ignored"] = dae_prof__INTERNAL__.kind[2].opts == opts && dae_prof__INTERNAL__.mode == DAE_MODE_SOCK
                                   ? "yes"
                                   : "no";
        // Set to a value that neither call produces, so the -1 seen afterwards comes from the
        // second dae_init. The mask, in contrast, has to come back as the 4 passed in.
        fd = 42;
        m = 4;
        dae_error_detail_t d;
        const int rc = dae_init(&m, &d);
        r["second"] = std::to_string(rc);
        r["second_error"] = d.dae_error_string;
        r["fd_after_second"] = std::to_string(fd);
        r["mask_after_second"] = std::to_string(m);
    });
    EXPECT_EQ(r["first"], "2");
    EXPECT_EQ(r["fd_after_first"], "-1");
    EXPECT_EQ(r["setters_ignored"], "yes");
    EXPECT_EQ(r["second"], "1");
    EXPECT_EQ(r["second_error"], "DAE_EM_NOTAGAIN");
    EXPECT_EQ(r["fd_after_second"], "-1");
    EXPECT_EQ(r["mask_after_second"], "4");
}

// ---- The exclusive lock ---------------------------------------------------------------

int hold_lock(const char *path, char id, int flags = SEM_UNDO)
{
    // Makes or finds a set of one semaphore and adds 1 to it; a value above 0 means the lock is
    // held. Adding never blocks and the old value isn't tested, so a second call would raise it to
    // 2. With SEM_UNDO the kernel takes the 1 back when the process ends. Gives the set's id, or
    // -1 on failure.
    const int set = semget(ftok(path, id), 1, 0664 | IPC_CREAT);
    sembuf op = {0, 1, static_cast<short>(flags)};
    return set >= 0 && semop(set, &op, 1) == 0 ? set : -1;
}

TEST(DaeInit, ExclusiveLock)
{
    TempDir dir;
    // Static because init_case takes a plain function pointer, and a lambda without captures can
    // reach only such a variable. The forked child sees the value assigned before the fork.
    static std::string lock_path;
    lock_path = dir.path();
    // Held by another process: 17.
    const int held = hold_lock(lock_path.c_str(), 'd');
    ASSERT_GE(held, 0);
    Report busy = init_case(Parent::Inetd, [] { dae_init_exclusive(DAE_MASK_INETD, lock_path.c_str(), 'd'); }, 2);
    EXPECT_EQ(busy["rc"], "17");
    EXPECT_EQ(busy["error"], "DAE_EM_EXCLBUSY");
    // Semaphore sets outlive processes, and this process still holds the lock. Without the removal
    // the next case would find the value 1 and be refused with 17.
    semctl(held, 0, IPC_RMID);

    // Taken; a forked child's exit leaves it; the daemon's normal exit removes the set.
    Report taken = run_case(Parent::Inetd, [](Report &r) {
        dae_init_exclusive(DAE_MASK_INETD, lock_path.c_str(), 'd');
        dae_parent_t m = 2;
        r["rc"] = std::to_string(dae_init(&m, nullptr));
        // Without IPC_CREAT this finds the set that dae_init made and can't create one, so the
        // value 1 is the daemon's own lock.
        const int set = semget(ftok(lock_path.c_str(), 'd'), 1, 0);
        r["value"] = std::to_string(semctl(set, 0, GETVAL));
        // The child leaves by exit on purpose: it runs the exit handlers inherited from the
        // daemon, and the value read afterwards has to be 1 still. The set may go at the daemon's
        // exit only, which the final true of run_case brings about.
        if (fork() == 0)
            exit(0);
        wait(nullptr);
        r["after_child"] = std::to_string(semctl(set, 0, GETVAL));
    }, true);
    EXPECT_EQ(taken["rc"], "0");
    EXPECT_EQ(taken["value"], "1");
    EXPECT_EQ(taken["after_child"], "1");
    EXPECT_LT(semget(ftok(lock_path.c_str(), 'd'), 1, 0), 0) << "removed at the daemon's exit";

    // A set that another user made is no lock of ours.
    if (fork() == 0) {
        // The group goes first: once the user id is no longer root's, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        // Mode 0666 lets anyone use this set, so the code 16 expected below comes from who owns it
        // and not from its permission bits.
        _exit(semget(ftok(lock_path.c_str(), 'd'), 1, 0666 | IPC_CREAT) >= 0 ? 0 : 1);
    }
    int st = 0;
    wait(&st);
    ASSERT_EQ(WEXITSTATUS(st), 0);
    Report foreign = init_case(Parent::Inetd, [] { dae_init_exclusive(DAE_MASK_INETD, lock_path.c_str(), 'd'); }, 2);
    EXPECT_EQ(foreign["rc"], "16");
    EXPECT_EQ(foreign["error"], "semget failed: Permission denied");
    semctl(semget(ftok(lock_path.c_str(), 'd'), 1, 0), 0, IPC_RMID);
}

// ---- Zombies, the debugger pause ------------------------------------------------------

TEST(DaeInit, PreventZombiesReapsChildren)
{
    Report r = run_case(Parent::Inetd, [](Report &r) {
        dae_init_prevent_zombies(DAE_MASK_INETD, 1);
        dae_parent_t m = 2;
        r["rc"] = std::to_string(dae_init(&m, nullptr));
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        // Reaped by the handler: the process disappears without a wait here.
        bool gone = false;
        // A zombie keeps its /proc entry, so proc_stat stays ok until someone has waited for the
        // child. The loop allows 2000 times 10 ms, about 20 seconds.
        for (int i = 0; i < 2000 && !gone; ++i) {
            gone = !proc_stat(child).ok;
            sleep_ms(10);
        }
        r["reaped"] = gone ? "yes" : "no";
    });
    EXPECT_EQ(r["rc"], "0");
    EXPECT_EQ(r["reaped"], "yes");
}

TEST(DaeInit, PauseForDebuggerWaitsForSigcont)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        dae_pause_for_debugger();
        struct sigaction sa;
        sigaction(SIGCONT, nullptr, &sa);
        const char c = sa.sa_handler == SIG_DFL ? 'y' : 'n';
        _exit(write(p[1], &c, 1) == 1 ? 0 : 1);
    }
    // With the parent's copy of the write end closed, the blocking read further down returns 0 if
    // the child dies without writing, instead of hanging.
    close(p[1]);
    // Sleeping in the pause, having written nothing.
    for (int i = 0; i < 2000 && proc_stat(child).state != 'S'; ++i)
        sleep_ms(10);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    char c = 0;
    // -1 means an empty pipe whose writer is still there. A child that had already ended would
    // give 0, and one that had not paused would give 1.
    EXPECT_EQ(read(p[0], &c, 1), -1);
    kill(child, SIGCONT);
    // Clears O_NONBLOCK again, since the next read has to wait until the child has woken and
    // written its letter.
    fcntl(p[0], F_SETFL, 0);
    ASSERT_EQ(read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'y') << "the old SIGCONT action is back";
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    close(p[0]);
}

// ---- dae_getprocs against /proc -------------------------------------------------------

TEST(DaeGetprocs, MatchesProc)
{
    dae_procinfo_t pi;
    ASSERT_EQ(dae_getprocs(getpid(), &pi), 1);
    EXPECT_EQ(pi.pi_pid, getpid());
    EXPECT_EQ(pi.pi_ppid, getppid());
    EXPECT_EQ(pi.pi_pgrp, getpgrp());
    EXPECT_EQ(pi.pi_sid, getsid(0));
    EXPECT_EQ(pi.pi_uid, static_cast<long>(getuid()));
    // The states checked in this test are 4 for the running caller, 3 for a stopped process and 2
    // for one that has ended but hasn't been waited for.
    EXPECT_EQ(pi.pi_state, 4);
    std::string comm = read_file("/proc/self/comm");
    EXPECT_EQ(std::string(pi.pi_comm) + "\n", comm);

    // A name with blanks and parentheses, a stopped and a dead child.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t named = fork();
    if (named == 0) {
        // /proc/PID/stat puts the name in parentheses without escaping it, so a reader that stops
        // at the first blank or ")" would take the wrong fields after "a". The byte on the pipe is
        // sent after the renaming, so the parent can't look too early.
        prctl(PR_SET_NAME, "a) b (c)");
        if (write(p[1], "x", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    char c;
    ASSERT_EQ(read(p[0], &c, 1), 1);
    ASSERT_EQ(dae_getprocs(named, &pi), 1);
    EXPECT_STREQ(pi.pi_comm, "a) b (c)");
    EXPECT_EQ(pi.pi_ppid, getpid());
    kill(named, SIGSTOP);
    for (int i = 0; i < 2000 && proc_stat(named).state != 'T'; ++i)
        sleep_ms(10);
    ASSERT_EQ(dae_getprocs(named, &pi), 1);
    EXPECT_EQ(pi.pi_state, 3);
    kill(named, SIGKILL);
    // The killed child must be a zombie before it is looked up, and it stays one until the waitpid
    // below. After that its id has no /proc entry, which the lookup with -1 relies on.
    for (int i = 0; i < 2000 && proc_stat(named).state != 'Z'; ++i)
        sleep_ms(10);
    ASSERT_EQ(dae_getprocs(named, &pi), 1);
    EXPECT_EQ(pi.pi_state, 2);
    waitpid(named, nullptr, 0);
    close(p[0]);
    close(p[1]);

    // A process that does not exist: -1 and the failed open in the detail.
    dae_error_detail_t d;
    // dae_getprocs takes no detail record; it fills the one registered here. d is local, so the
    // registration is withdrawn with a null pointer before the test returns.
    dae_detail_init__INTERNAL__(&d, "dae_init");
    EXPECT_EQ(dae_getprocs(named, &pi), -1);
    EXPECT_STREQ(d.dae_error_string, "open failed: No such file or directory");
    EXPECT_STREQ(d.dae_filename, "dae_procs.cpp");
    dae_detail_init__INTERNAL__(nullptr, "");
}

// ---- The controller set-up ------------------------------------------------------------

void handler_a(int) {}
void handler_b(int) {}
void on_fd0_a_socket()
{
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    dup2(s, 0);
    // s can't be 0 here, because setup_case has put /dev/null there first. If it were 0, dup2
    // would do nothing and this close would lose the socket.
    close(s);
}
void sig_mode(int normal, int forced, void (*hn)(int), void (*hf)(int), void (*cancel)(int))
{
    dae_req_sig_t t = {hn, hf, cancel};
    dae_init_SVC_sig(normal, forced, &t, 0);
}
int other_req(int, int, int, char *, int) { return 0; }
void drop_root()
{
    // Changes the effective ids only, so setup_case can take root back afterwards. The group goes
    // first, as setegid needs the root that seteuid gives up.
    if (setegid(65534) != 0 || seteuid(65534) != 0)
        throw std::runtime_error("cannot drop root");
}

// One row of the set-up table. setup runs in a child of its own with /dev/null on descriptor 0,
// and an empty error stands for code 0 while any other text goes with code 11.
struct SetupCase {
    const char *why;
    void (*setup)();
    const char *error; // "" for success
};

// The signal rows turn on one signal having one handler. SIGUSR1 for both stops passes with
// handler_a twice and is refused with handler_a and handler_b. SIGTERM also carries the cancel, so
// a normal stop on SIGTERM with handler_a clashes with the cancel's handler_b, while
// dae_init_term_sig uses handler_a throughout and passes.
const SetupCase kSetupCases[] = {
    {"same signal for both stops, two handlers", [] { sig_mode(SIGUSR1, SIGUSR1, handler_a, handler_b, nullptr); },
     "DAE_EM_SVC_SIG"},
    {"signal 31", [] { sig_mode(31, 0, nullptr, nullptr, nullptr); }, "DAE_EM_SVC_SIG"},
    {"a negative signal", [] { sig_mode(-1, 0, nullptr, nullptr, nullptr); }, "DAE_EM_SVC_SIG"},
    {"signal 0 with a handler", [] { sig_mode(0, SIGUSR2, handler_a, nullptr, nullptr); }, "DAE_EM_SVC_SIG"},
    {"SIGTERM stop with a handler that is not the cancel one",
     [] { sig_mode(SIGTERM, 0, handler_a, nullptr, handler_b); }, "DAE_EM_SVC_SIG"},
    {"same signal, same handler", [] { sig_mode(SIGUSR1, SIGUSR1, handler_a, handler_a, nullptr); }, ""},
    {"SIGTERM for everything", [] { dae_init_term_sig(handler_a, 1); }, ""},
    {"an unknown mode", [] { dae_prof__INTERNAL__.mode = 7; }, "DAE_EM_SVC_COMM"},
    {"descriptor 0 is no socket", [] { dae_init_SVC_sock(nullptr, nullptr, 0); },
     "getsockname failed: Socket operation on non-socket"},
    {"wanted descriptor 2",
     [] {
         on_fd0_a_socket();
         // Static because the set-up follows the pointer after this lambda has returned. The value
         // in it is the descriptor wanted for the socket: 2 is refused as a number, and 10 in the
         // next row because it is taken.
         static int fd = 2;
         dae_init_SVC_sock(&fd, nullptr, 0);
     },
     "DAE_EM_SVC_SOCK_FD"},
    {"wanted descriptor 10 in use",
     [] {
         on_fd0_a_socket();
         dup2(1, 10);
         static int fd = 10;
         dae_init_SVC_sock(&fd, nullptr, 0);
     },
     "DAE_EM_SVC_SOCK_DUP"},
    {"socket mode without root",
     [] {
         on_fd0_a_socket();
         dae_init_SVC_sock(nullptr, nullptr, 0);
         // Comes last, so that the set-up itself runs without root while the preparations before
         // it still had it.
         drop_root();
     },
     "DAE_EM_SVC_SOCK_PERM"},
    {"queue mode without root",
     [] {
         // No queue has this key, as the last row shows by failing in msgget. That the error here
         // is DAE_EM_SVC_MSQ_PERM shows that the rights are looked at before the queue.
         dae_init_SVC_msq(nullptr, 0x5a5a0001, 1, nullptr, 0);
         drop_root();
     },
     "DAE_EM_SVC_MSQ_PERM"},
    {"no queue of that key", [] { dae_init_SVC_msq(nullptr, 0x5a5a0001, 1, nullptr, 0); },
     "msgget failed: No such file or directory"},
};

// Calls the controller set-up directly, without dae_init and so without a detach, and reports its
// code, its result and the state it leaves behind.
Report setup_case(const std::function<void(Report &)> &setup)
{
    return run_case(Parent::Other, [&](Report &r) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        setup(r);
        dae_error_detail_t d;
        // dae_init isn't run here, so the record that receives the error text has to be registered
        // by hand.
        dae_detail_init__INTERNAL__(&d, "dae_init");
        // 99 is a value no test expects, so a set-up that left ret alone would be noticed.
        int ret = 99;
        const int rc = dae_SVC_init__INTERNAL__(&ret);
        // The user id comes back first because setegid needs it. Both must be root's again before
        // the report is written.
        if (seteuid(0) != 0 || setegid(0) != 0) // the real ids stayed root's
            throw std::runtime_error("cannot take root back");
        put_detail(r, rc, d);
        r["ret"] = std::to_string(ret);
        r["buflen"] = std::to_string(dae_SVC_reqbuf_len__INTERNAL__);
        // In queue mode ret is a queue's id and not a descriptor, so these two keys mean something
        // in the socket cases alone.
        if (ret >= 0) {
            r["nonblock"] = fcntl(ret, F_GETFL) & O_NONBLOCK ? "yes" : "no";
            r["cloexec"] = fcntl(ret, F_GETFD) & FD_CLOEXEC ? "yes" : "no";
        }
        r["fd0"] = fcntl(0, F_GETFD) < 0 ? "closed" : "open";
        struct sigaction sa;
        sigaction(SIGTERM, nullptr, &sa);
        r["sigterm"] = sa.sa_handler == handler_a ? "a" : sa.sa_handler == SIG_DFL ? "default" : "other";
    });
}

TEST(DaeSetup, RefusalsOfTheTable)
{
    for (const SetupCase &c : kSetupCases) {
        SCOPED_TRACE(c.why);
        Report r = setup_case([&](Report &) { c.setup(); });
        ASSERT_EQ(r.count("exception"), 0u) << r["exception"];
        EXPECT_EQ(r["rc"], *c.error ? "11" : "0");
        EXPECT_EQ(r["error"], c.error);
    }
}

TEST(DaeSetup, SocketModeMovesTheSocket)
{
    Report r = setup_case([](Report &r) {
        on_fd0_a_socket();
        int lowest = 3;
        // The search starts at 3 because the socket has to leave 0 to 2. It runs before the
        // set-up, so lowest is the number the socket is expected to get when fd holds -1 and asks
        // for none in particular.
        while (fcntl(lowest, F_GETFD) >= 0)
            ++lowest;
        r["lowest"] = std::to_string(lowest);
        dae_req_sock_t t = {};
        t.dae_stop_cancel = handler_a;
        t.dae_other_req = other_req;
        static int fd = -1;
        dae_init_SVC_sock(&fd, &t, 0);
    });
    EXPECT_EQ(r["rc"], "0");
    EXPECT_EQ(r["ret"], r["lowest"]);
    EXPECT_EQ(r["nonblock"], "yes");
    EXPECT_EQ(r["cloexec"], "yes");
    EXPECT_EQ(r["fd0"], "closed");
    EXPECT_EQ(r["sigterm"], "a");
    // The request buffer is 2000 bytes in this case, which has a handler for other requests, and
    // 160 in the next one, which has none.
    EXPECT_EQ(r["buflen"], "2000");

    Report blocking = setup_case([](Report &) {
        on_fd0_a_socket();
        dae_init_SVC_sock_block();
        dae_init_SVC_sock(nullptr, nullptr, 0);
    });
    EXPECT_EQ(blocking["rc"], "0");
    EXPECT_EQ(blocking["nonblock"], "no");
    EXPECT_EQ(blocking["buflen"], "160");
    EXPECT_EQ(blocking["sigterm"], "default");
}

// The master makes a queue subsystem's queue for everyone (0666); the daemon closes it
// to others, since a queued request names no sender.
TEST(DaeSetup, QueueModeClosesTheQueueToOthers)
{
    const key_t key = 0x5a5a0002;
    // Queue ids are valid across the system, so the id the child reports can be compared with this
    // one. The queue outlives its processes and is removed at the end of the test.
    const int q = msgget(key, 0666 | IPC_CREAT);
    ASSERT_GE(q, 0);
    Report r = setup_case([](Report &) { dae_init_SVC_msq(nullptr, 0x5a5a0002, 1, nullptr, 0); });
    EXPECT_EQ(r["rc"], "0");
    EXPECT_EQ(r["ret"], std::to_string(q));
    msqid_ds ds;
    ASSERT_EQ(msgctl(q, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0660u);
    msgctl(q, IPC_RMID, nullptr);
}

TEST(DaeSetup, SignalModeInstallsItsHandlers)
{
    Report r = setup_case([](Report &r) {
        sig_mode(SIGUSR1, SIGUSR2, handler_a, nullptr, nullptr);
        (void)r;
    });
    EXPECT_EQ(r["rc"], "0");
    EXPECT_EQ(r["ret"], "-1");
    // Checked in a child of its own: the normal stop's handler blocks both stop signals,
    // the forced stop without a handler ends the process with status 0.
    const pid_t child = fork();
    // run_case throws exit statuses away, and here the forced stop ends the process before it
    // could report. The status is therefore the result: 2 is a failed set-up, 3 a wrong handler or
    // signal mask, 4 a SIGUSR2 that did not end the process, and 0 the forced stop.
    if (child == 0) {
        sig_mode(SIGUSR1, SIGUSR2, handler_a, nullptr, nullptr);
        if (dae_SVC_init__INTERNAL__(nullptr) != 0)
            _exit(2);
        struct sigaction sa;
        sigaction(SIGUSR1, nullptr, &sa);
        if (sa.sa_handler != handler_a || !sigismember(&sa.sa_mask, SIGUSR1) || !sigismember(&sa.sa_mask, SIGUSR2))
            _exit(3);
        raise(SIGUSR2);
        _exit(4);
    }
    int st = 0;
    waitpid(child, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A forked child of the daemon reads nothing; the daemon itself does.
TEST(DaeRequests, ForkedChildReadsNothing)
{
    Report r = run_case(Parent::Other, [](Report &r) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0)
            throw std::runtime_error("socketpair");
        // These assignments take the place of dae_init: sv[0] is the request socket and this
        // process is the daemon. The child forked below inherits the values but has another
        // process id.
        dae_prof__INTERNAL__.mode = DAE_MODE_SOCK;
        dae_SVC_d__INTERNAL__ = sv[0];
        dae_pid__INTERNAL__ = getpid();
        const std::string pkt(156, '\0');
        send(sv[1], pkt.data(), pkt.size(), 0);
        if (fork() == 0) {
            dae_SVC_req();
            _exit(0);
        }
        wait(nullptr);
        char buf[200];
        // MSG_PEEK leaves the packet in the queue for the daemon's own call. 156 shows that the
        // child left it whole, and the -1 afterwards that the daemon took it.
        r["after_child"] = std::to_string(recv(sv[0], buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK));
        dae_SVC_req(); // an unnamed sender: read and refused
        r["after_daemon"] = std::to_string(recv(sv[0], buf, sizeof buf, MSG_DONTWAIT));
    });
    EXPECT_EQ(r["after_child"], "156");
    EXPECT_EQ(r["after_daemon"], "-1");
}

// ---- The reply text streams -----------------------------------------------------------

// Packet fields at their offsets from the field lists: svchdr cont 116; statcode
// entries from 118, 100 bytes each (objtype 0, status 2, objtext 4/65, objname 69/30);
// svcrep rtncode 118, objname 187/30, rtnmsg 217/256.
struct Packet {
    // One datagram as received. The accessors read at fixed offsets without looking at the kind,
    // so a test must know which kind it has: cont is 1 for informational text and 2 for status
    // entries.
    std::string raw;
    int16_t at16(size_t off) const
    {
        // Copied bytewise because the offset need not be aligned for an int16_t; off + 2 must lie
        // within raw.
        int16_t v = 0;
        memcpy(&v, raw.data() + off, 2);
        return v;
    }
    std::string text(size_t off, size_t size) const
    {
        std::string f = raw.substr(off, size);
        // The text ends at the first NUL. A field filled to its last byte has none, find gives
        // npos and the whole field comes back.
        return f.substr(0, f.find('\0'));
    }
    int cont() const { return at16(116); }
    // Meaningful for status packets: 8118 bytes give (8118 - 118) / 100 = 80 entries, and 218
    // bytes give 1.
    size_t entries() const { return (raw.size() - 118) / 100; }
    std::string objname(size_t i) const { return text(118 + 100 * i + 69, 30); }
    std::string objtext(size_t i) const { return text(118 + 100 * i + 4, 65); }
    std::string msg() const { return text(217, 256); }
};

// Plays the controller for the text streams: a datagram socket receives the replies, and hdr_
// carries its address as the return address of a made-up request. The streams run in the test
// process itself, so begin, the writes, finish and packets follow one another in plain order.
class Streams : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/dev/.SVC-unix", 0755); // the master's directory, made here without one
        path_ = "/dev/.SVC-unix/SVCtbl" + std::to_string(getpid());
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path_.c_str());
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
        memset(&hdr_, 0, sizeof hdr_);
        memcpy(hdr_.retaddr, &a, sizeof a);
        dae_pid__INTERNAL__ = getpid();
        dae_output_init__INTERNAL__();
    }
    void TearDown() override
    {
        dae_pid__INTERNAL__ = 0;
        close(fd_);
        unlink(path_.c_str());
        // The locale belongs to the whole process. It is put back here, where a failed assertion
        // can't skip it, so that later tests cut text by the C locale again.
        setlocale(LC_CTYPE, "C");
    }
    void begin(bool with_status = true) { dae_output_open__INTERNAL__(&hdr_, with_status); }
    std::string finish()
    {
        const char *e = nullptr;
        dae_output_close__INTERNAL__(&e);
        return e ? e : "<none>";
    }
    // The packets waiting now (a send has delivered once svcsrpy returned).
    std::vector<Packet> packets()
    {
        std::vector<Packet> v;
        // Larger than the biggest packet expected, 8118 bytes, so recv does not cut a datagram
        // short.
        char buf[9000];
        ssize_t n;
        while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            v.push_back(Packet{std::string(buf, static_cast<size_t>(n))});
        return v;
    }
    std::string path_;
    int fd_ = -1;
    svchdr hdr_;
};

TEST_F(Streams, OutsideARequestNothingIsSent)
{
    EXPECT_EQ(dae_inform_printf("x%d", 1), -1);
    EXPECT_EQ(dae_error_puts("x"), -1);
    EXPECT_EQ(dae_status_puts("x"), -1);
    begin(false);
    EXPECT_EQ(dae_status_puts("only in a long status"), -1);
    EXPECT_EQ(dae_status_short(), -1);
    EXPECT_EQ(dae_inform_puts("ok\n"), 3);
    EXPECT_EQ(finish(), "<none>");
    EXPECT_EQ(packets().size(), 1u);
    EXPECT_EQ(dae_inform_puts("after close"), -1);
    EXPECT_TRUE(packets().empty());
}

// 300 characters without newline: lines of 137, 137 and 26; each full line fills an
// informational packet (the first is sent while the handler still writes).
TEST_F(Streams, InformLinesOf137)
{
    begin(false);
    const std::string text(300, 'a');
    EXPECT_EQ(dae_inform_puts(text.c_str()), 300);
    std::vector<Packet> during = packets();
    EXPECT_EQ(finish(), "<none>");
    std::vector<Packet> after = packets();
    // The first line of 137 waits until the second one no longer fits beside it, so one packet is
    // out while the text is being written. finish sends the second line and the last 26
    // characters.
    ASSERT_EQ(during.size(), 1u);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(during[0].raw.size(), 218u + 138);
    EXPECT_EQ(during[0].cont(), 1);
    EXPECT_EQ(during[0].msg(), std::string(137, 'a'));
    EXPECT_EQ(after[0].msg(), std::string(137, 'a'));
    EXPECT_EQ(after[1].raw.size(), 218u + 27);
    EXPECT_EQ(after[1].msg(), std::string(26, 'a'));
    // Short lines share a packet, newline-separated, while they fit in 137.
    begin(false);
    dae_inform_puts("one\ntwo\n");
    dae_inform_printf("%s\n", std::string(129, 'b').c_str()); // 4 + 4 + 129 = 137: still fits
    dae_inform_puts("three\n");
    finish();
    std::vector<Packet> v = packets();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].msg(), "one\ntwo\n" + std::string(129, 'b'));
    EXPECT_EQ(v[1].msg(), "three");
}

TEST_F(Streams, PercentSigns)
{
    begin(true);
    // The result counts the caller's characters, 8 here, although the '%' is doubled in the stored
    // text. Error and status text get this doubling; informational text goes out as written.
    EXPECT_EQ(dae_error_puts("50% done"), 8);
    EXPECT_EQ(dae_inform_puts("50% done\n"), 9);
    EXPECT_EQ(dae_inform_puts("%s%n\n"), 5) << "text, not a format";
    EXPECT_EQ(dae_status_printf("%d%% of %s\n", 5, "100%"), 11);
    // A '%' that would end a 64-column status line exactly moves to the next one.
    dae_status_puts((std::string(63, 'x') + "%\n").c_str());
    EXPECT_EQ(finish(), "50%% done\n");
    std::vector<Packet> v = packets();
    ASSERT_EQ(v.size(), 2u);
    // Status entries leave before the informational text at the close, although the latter was
    // written first.
    ASSERT_EQ(v[0].cont(), 2);
    ASSERT_EQ(v[0].entries(), 3u);
    EXPECT_EQ(v[0].objtext(0), "5%% of 100%%");
    // The doubled '%' takes two columns: 63 + 2 = 65 is over 64, so the pair moves to the next
    // entry and is not split.
    EXPECT_EQ(v[0].objtext(1), std::string(63, 'x'));
    EXPECT_EQ(v[0].objtext(2), "%%");
    EXPECT_EQ(v[1].cont(), 1);
    EXPECT_EQ(v[1].msg(), "50% done\n%s%n");
}

TEST_F(Streams, Margins)
{
    begin(true);
    // A name shorter than its margin is padded, "abc" to "abc  ". It goes with the next status
    // line, and the lines after that get blanks of the same width.
    EXPECT_EQ(dae_margin_puts(5, "abc"), 3);
    EXPECT_EQ(dae_status_puts("x\n"), 2);
    EXPECT_EQ(dae_status_puts("y\n"), 2); // the margin holds: blanks, no name
    EXPECT_EQ(dae_margin_puts(40, "n"), 1); // cut to 29 columns
    EXPECT_EQ(dae_status_puts("z\n"), 2);
    // A '%' in a margin name is refused, and so is any text other than newlines when the margin is
    // 0.
    EXPECT_EQ(dae_margin_puts(3, "a%b"), -1);
    EXPECT_EQ(dae_margin_puts(0, "a"), -1);
    EXPECT_EQ(dae_margin_puts(0, "\n\n"), 2);
    EXPECT_EQ(dae_margin_printf(-1, "%s", "p"), -1) << "margin 0 still: only newlines";
    finish();
    std::vector<Packet> v = packets();
    ASSERT_EQ(v.size(), 1u);
    ASSERT_GE(v[0].entries(), 3u);
    EXPECT_EQ(v[0].objname(0), "abc  ");
    EXPECT_EQ(v[0].objtext(0), "x");
    EXPECT_EQ(v[0].objname(1), "     ");
    EXPECT_EQ(v[0].objtext(1), "y");
    EXPECT_EQ(v[0].objname(2), "n" + std::string(28, ' '));
    EXPECT_EQ(v[0].objtext(2), "z\n\n") << "margin newlines are empty lines";
}

TEST_F(Streams, StatusEntriesAndEmptyLines)
{
    begin(true);
    dae_status_puts("one\n\n\ntwo\n");
    dae_status_puts((std::string(70, 'w') + "\n").c_str()); // cut at 64
    finish();
    std::vector<Packet> v = packets();
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v[0].entries(), 4u);
    // The first newline ends the line "one". Each of the two empty lines after it adds a newline
    // to that entry and makes none of its own.
    EXPECT_EQ(v[0].objtext(0), "one\n\n");
    EXPECT_EQ(v[0].objtext(1), "two");
    EXPECT_EQ(v[0].objtext(2), std::string(64, 'w'));
    EXPECT_EQ(v[0].objtext(3), std::string(6, 'w'));

    begin(true);
    dae_status_puts("\n");
    finish();
    v = packets();
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(v[0].entries(), 1u);
    EXPECT_EQ(v[0].objtext(0), "") << "an empty line at the start leaves an empty entry";
}

TEST_F(Streams, EightyEntriesAPacket)
{
    begin(true);
    for (int i = 1; i <= 81; ++i)
        dae_status_printf("line %d\n", i);
    std::vector<Packet> during = packets();
    finish();
    std::vector<Packet> after = packets();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].raw.size(), 118u + 8000);
    EXPECT_EQ(during[0].cont(), 2);
    EXPECT_EQ(during[0].objtext(79), "line 80");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].raw.size(), 218u);
    EXPECT_EQ(after[0].objtext(0), "line 81");
}

TEST_F(Streams, ErrorTextHoldsAtMost137)
{
    begin(false);
    const std::string line(100, 'e');
    for (int i = 0; i < 3; ++i)
        dae_error_printf("%s\n", line.c_str());
    // The first line takes 101 characters with its newline. The second is cut to 35 and gets a
    // newline, 101 + 35 + 1 = 137, and nothing of the third gets in.
    EXPECT_EQ(finish(), line + "\n" + std::string(35, 'e') + "\n");
}

TEST_F(Streams, CutsOnlyBetweenWholeCharacters)
{
    // In the C locale the two bytes of the character would not count as one, so the cut could fall
    // between them.
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    begin(false);
    // 136 columns, then a two-byte character: it moves to the next line whole.
    const std::string text = std::string(136, 'a') + "\xc3\xa9" + "b";
    EXPECT_EQ(dae_inform_puts(text.c_str()), static_cast<int>(text.size()));
    finish();
    std::vector<Packet> v = packets();
    ASSERT_EQ(v.size(), 2u);
    // The width is counted in bytes: 136 + 2 = 138 is over 137, so the line ends one byte short
    // and the whole character starts the next one.
    EXPECT_EQ(v[0].msg(), std::string(136, 'a'));
    EXPECT_EQ(v[1].msg(), "\xc3\xa9" "b");
    // An invalid byte where a cut is needed refuses the text.
    begin(false);
    EXPECT_EQ(dae_inform_puts((std::string(136, 'a') + "\xff\xff").c_str()), -1);
    finish();
    packets();
}

TEST_F(Streams, PrintfCutAt4095)
{
    begin(true);
    EXPECT_EQ(dae_status_printf("%s", std::string(5000, 'q').c_str()), 4095);
    finish();
    std::vector<Packet> v = packets();
    ASSERT_EQ(v.size(), 1u);
    // 63 lines of 64 are 4032 characters and the last line has 63, together 4095. 64 entries stay
    // below the 80 of a full packet, so a single packet arrives.
    ASSERT_EQ(v[0].entries(), 64u); // 63 lines of 64 and one of 63
    size_t total = 0;
    for (size_t i = 0; i < v[0].entries(); ++i)
        total += v[0].objtext(i).size();
    EXPECT_EQ(total, 4095u);
}

} // namespace
