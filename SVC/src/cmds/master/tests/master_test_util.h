// Helpers of the master's tests on a harnessed host: the host made ready for a master
// that owns its directories, the master started and stopped as the system's init would
// (a child of ours, with no arguments but its options), raw request packets from a
// socket of our own, definitions and objects in the store, and /proc facts.
#ifndef MASTER_TEST_UTIL_H
#define MASTER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <svcobj.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "svc_test_host.h"
#include "zt_log_listener.h"

namespace mtest {

using svctest::read_file;
using svctest::Result;

inline const std::string kFixture = "/usr/lib/zt-test/svc_fixture.py";

// The controller's directories and a fresh store.
inline void prepare()
{
    svctest::prepare_host();
    svctest::clear_store();
}

// Waits up to ms milliseconds for cond.
inline bool eventually(const std::function<bool()> &cond, int ms = 60000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

inline std::string trace_file() { return "/tmp/svcmaster.trace"; }

// A master started as init would: /sbin/svcmaster with the options given.
class Master {
public:
    explicit Master(std::vector<std::string> opts = {}, bool wait_ready = true)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("SVC_TRACE_FILE", trace_file().c_str(), 1);
            std::vector<std::string> a = {"/sbin/svcmaster"};
            a.insert(a.end(), opts.begin(), opts.end());
            std::vector<char *> av;
            for (std::string &s : a)
                av.push_back(s.data());
            av.push_back(nullptr);
            execv(av[0], av.data());
            _exit(127);
        }
        if (wait_ready && !eventually([] { return is_active_svcmaster() == 1; }))
            ADD_FAILURE() << "the master did not become ready";
    }
    ~Master() { stop(); }
    Master(const Master &) = delete;
    Master &operator=(const Master &) = delete;

    pid_t pid() const { return pid_; }
    // Ends the master with SIGTERM (SIGKILL with kill9): its exit status, or -1.
    int stop(bool kill9 = false)
    {
        if (pid_ <= 0)
            return status_;
        kill(pid_, kill9 ? SIGKILL : SIGTERM);
        int st = 0;
        for (int i = 0; i < 3000; ++i) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return status_ = -1;
    }
    // Waits for the master to end by itself: its exit status, or -1 after ms.
    int wait_exit(int ms)
    {
        int st = 0;
        for (int w = 0; w < ms; w += 10) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

inline Result cmd(std::vector<std::string> argv) { return svctest::run(argv, {}, 90); }

// The master as the system's init starts it: a child of process 1 (the harness's init)
// leading a session of its own, without a terminal, so that the daemons it starts find
// their parent for the master. Its trace goes to trace when one is named. Returns its pid
// once it is ready and has made its socket directory anew (the commands need it), or -1
// (a master that started but did not get ready is killed).
inline pid_t start_master_as_init(const char *trace = nullptr)
{
    struct stat before;
    if (stat(SVC_UNIX_DIR, &before) != 0)
        return -1;
    int p[2];
    if (pipe(p) != 0)
        return -1;
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const pid_t master = fork();
        if (master == 0) {
            setsid();
            if (trace != nullptr)
                setenv("SVC_TRACE_FILE", trace, 1);
            execl("/sbin/svcmaster", "/sbin/svcmaster", static_cast<char *>(nullptr));
            _exit(127);
        }
        _exit(write(p[1], &master, sizeof master) == sizeof master ? 0 : 1);
    }
    pid_t master = -1;
    if (read(p[0], &master, sizeof master) != sizeof master)
        master = -1;
    waitpid(child, nullptr, 0);
    close(p[0]);
    close(p[1]);
    if (master <= 0)
        return -1;
    // The master says it is ready before it makes its socket directory anew.
    const bool ready = eventually([] { return is_active_svcmaster() == 1; }) && eventually([&] {
        struct stat now;
        return stat(SVC_UNIX_DIR, &now) == 0 && now.st_ino != before.st_ino;
    });
    if (!ready) {
        kill(master, SIGKILL);
        return -1;
    }
    return master;
}

// The lines of a command's output.
inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        v.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return v;
}

// A socket of ours under /dev/.SVC-unix for raw requests and their replies.
class Client {
public:
    Client()
    {
        fd_ = svc_setup_unique_socket(&me_, SOCK_DGRAM, 65536, 65536);
        EXPECT_GE(fd_, 0);
    }
    ~Client()
    {
        if (fd_ >= 0)
            close(fd_);
        unlink(me_.un.sun_path);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    std::string path() const { return me_.un.sun_path; }
    void send(const void *pkt, size_t len, const char *to = SVC_MASTER_PATH)
    {
        svc_sockaddr a = {};
        a.un.sun_family = AF_UNIX;
        strcpy(a.un.sun_path, to);
        ASSERT_EQ(static_cast<int>(len), svcsendpkt(fd_, pkt, static_cast<int>(len), 0, &a,
                                                    svc_what_sockaddr_size(&a)));
    }
    // The next reply within ms, or "" (time-out).
    std::string recv(int ms = 60000)
    {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return "";
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    int fd() const { return fd_; }

private:
    svc_sockaddr me_{};
    int fd_ = -1;
};

inline int16_t short_at(const std::string &s, size_t off)
{
    int16_t v = 0;
    if (off + 2 <= s.size())
        memcpy(&v, s.data() + off, 2);
    return v;
}

inline demnreq header(int action, const char *name = "", int pid = 0)
{
    demnreq d = {};
    d.action = static_cast<int16_t>(action);
    d.dversion = SVC_VERSION;
    d.pid = pid;
    strncpy(d.subsysname, name, sizeof d.subsysname);
    return d;
}

// /proc facts of a process.
struct Proc {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t ppid = 0;
    int nice = 0;
    std::string comm;
};

inline Proc proc(pid_t pid)
{
    Proc p;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return p;
    size_t close = stat.rfind(')');
    char state;
    int ppid;
    long nice;
    if (sscanf(stat.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %ld",
               &state, &ppid, &nice) != 3 || state == 'Z')
        return p;
    p.exists = true;
    p.ppid = ppid;
    p.nice = static_cast<int>(nice);
    p.comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    unsigned u, g;
    if (sscanf(status.c_str() + status.find("Uid:"), "Uid: %u", &u) == 1)
        p.uid = u;
    if (sscanf(status.c_str() + status.find("Gid:"), "Gid: %u", &g) == 1)
        p.gid = g;
    return p;
}

// The pid shown for name by "svcls -s name", or 0 when none is.
inline pid_t listed_pid(const std::string &name)
{
    Result r = cmd({"svcls", "-s", name});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string n, group, pid;
        f >> n;
        if (n != name)
            continue;
        // " name group pid status" or " name pid status" when there is no group.
        std::vector<std::string> w;
        for (std::string x; f >> x;)
            w.push_back(x);
        for (const std::string &x : w)
            if (!x.empty() && std::all_of(x.begin(), x.end(), ::isdigit))
                return std::stoi(x);
    }
    return 0;
}

inline bool listed_active(const std::string &name)
{
    Result r = cmd({"svcls", "-s", name});
    return r.out.find(" active") != std::string::npos;
}

// Adds a store object of a class that no command of this system adds.
template <typename T> void add_object(VMQ_Class *cls, T rec)
{
    ASSERT_EQ(0, svc_vmq_init());
    ASSERT_EQ(0, vmq_open_class(cls));
    EXPECT_GE(vmq_add_obj(cls, &rec), 0);
    vmq_close_class(cls);
    svc_vmq_terminate(1);
}

inline bool semaphore_exists()
{
    key_t k = ftok(SVC_LOCK_KEY_PATH, SVC_LOCK_KEY_ID);
    return semget(k, 1, 0) >= 0;
}

// The system-log lines received so far that contain text.
inline int count_lines(const std::vector<std::string> &lines, const std::string &text)
{
    int n = 0;
    for (const std::string &l : lines)
        n += l.find(text) != std::string::npos;
    return n;
}

} // namespace mtest

#endif
