// Running the installed authd on a harnessed host as the system runs it: a fresh host's
// directories, a configuration of the test's own, the daemon as a child process in
// bootstrap mode, its threads as ps shows them, and the Python and C clients.
#pragma once

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <zt_log_listener.h>
#include <ztcas_sock.h>

#include "cas_test_util.h"

namespace castest {

constexpr const char *kAuthd = "/usr/sbin/kestiv/bin/authd";

// A node as it comes: the system's parents of the daemon's directories, nothing else.
inline void fresh_host()
{
    run("rm -rf /var/zt/* /var/zt/.[!.]*; mkdir -p /var/zt/IW/soc /var/zt/IW/run /var/zt/cfg");
}

inline std::string python_client(const std::string &args)
{
    return run("/usr/bin/python3 " CAS_TEST_DIR "/cas_ref.py " + args).out;
}

inline int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline bool socket_answers()
{
    return python_client("send cais setu") == "100 0 \n";
}

// A whole 'cais setu' request frame, from the Python encoder.
inline const Bytes &setu_frame()
{
    static const Bytes frame = [] {
        const Result r = run("/usr/bin/python3 " CAS_TEST_DIR "/cas_ref.py hex "
                             "\"frame(envelope(code('cais'), code('setu')))\"");
        Bytes b;
        for (size_t i = 0; i + 1 < r.out.size(); i += 2)
            b.push_back(static_cast<unsigned char>(std::stoi(r.out.substr(i, 2), nullptr, 16)));
        return b;
    }();
    return frame;
}

// Waits for a state of the daemon; the bound only keeps a broken daemon from hanging the
// test, however slow the machine.
template <class Holds>
bool eventually(Holds &&holds, int seconds = 45)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (holds())
            return true;
        sleep_ms(50);
    }
    return false;
}

// Trace settings under which the daemon records each request it queues and each one a
// worker takes (Info level 4), in a file large enough to keep them all.
inline std::string queue_trace(const std::string &file)
{
    return "TRACE = true\nTRACEFILE = " + file + "\nTRACESIZE = 1048576\nTRACELEVELS = _SEC:Info=4\n";
}
constexpr const char *kQueued = "0x0000002c", *kTaken = "0x0000002e";

// The number of records of one id in a trace file.
inline int trace_records(const std::string &file, const char *id)
{
    return std::stoi(run("/usr/sbin/kestiv/bin/traceview " + file + " | grep -c 'id=" + id +
                         "' || true").out);
}

// The daemon started with `authd -b` (or other arguments) and a configuration file.
class Daemon {
public:
    explicit Daemon(const std::string &config, std::vector<std::string> args = {"-b"})
    {
        write_file(dir_ / "authd.cfg", config);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("ZT_CAS_CONFIG", (dir_ / "authd.cfg").c_str(), 1);
            std::vector<char *> argv = {const_cast<char *>(kAuthd)};
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(kAuthd, argv.data());
            _exit(127);
        }
    }
    ~Daemon()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    pid_t pid() const { return pid_; }
    const TempDir &dir() const { return dir_; }

    // Waits until the daemon answers on its socket (a guard, not a timing check).
    bool ready(int seconds = 60)
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if (exited())
                return false;
            struct stat st;
            if (lstat(CAS_SERVER_SOCKET, &st) == 0 && S_ISSOCK(st.st_mode) && socket_answers())
                return true;
            sleep_ms(50);
        }
        return false;
    }
    bool exited()
    {
        if (reaped_)
            return true;
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return reaped_;
    }
    // Waits for the end (at most seconds) and gives the exit status, -1 on a time-out.
    int wait(int seconds = 30)
    {
        for (int i = 0; i < seconds * 100 && !exited(); ++i)
            sleep_ms(10);
        return reaped_ ? status_ : -1;
    }
    int stop(int sig = SIGTERM)
    {
        kill(pid_, sig);
        return wait();
    }
    // The number of threads ps shows for the daemon.
    int threads() const
    {
        const Result r = run("ps -T -o spid= -p " + std::to_string(pid_));
        return int(std::count(r.out.begin(), r.out.end(), '\n'));
    }
    long rss_kb() const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        long value = -1;
        while (in >> key)
            if (key == "VmRSS:" && in >> value)
                return value;
        return -1;
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// An idle client: connected, sending nothing until told to.
class Idle {
public:
    Idle()
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, CAS_SERVER_SOCKET);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            throw std::runtime_error("idle connect");
    }
    ~Idle() { close(fd_); }
    Idle(const Idle &) = delete;
    Idle &operator=(const Idle &) = delete;
    int fd() const { return fd_; }
    // Sends bytes (a whole request frame, or a part of one).
    bool send_bytes(const Bytes &b)
    {
        return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
    }
    // True when the daemon closed the connection without a byte (waits at most ms).
    bool closed_unanswered(int ms = 60000)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        char c;
        return recv(fd_, &c, 1, 0) == 0;
    }

private:
    int fd_ = -1;
};

// A name service that can be made slow, so that workers stay busy as long as a test
// needs: every 'hbas' request looks up the host's name, which is given one that only the
// name server on the loopback (held_dns.py) knows of; while held, that server answers
// nothing and each such request holds its worker (the resolver waits up to 30 s a try).
// Made after the daemon has started; the host's name is put back when it goes.
class SlowNames {
public:
    SlowNames()
    {
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        old_name_ = name;
        write_file("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            execl("/usr/bin/python3", "python3", CAS_TEST_DIR "/held_dns.py", kHold, nullptr);
            _exit(127);
        }
        close(out[1]);
        char ready[6] = {};
        const bool up = read(out[0], ready, 5) == 5;
        close(out[0]);
        if (!up || sethostname("casheld", 7) != 0)
            throw std::runtime_error("the held name server did not start");
    }
    ~SlowNames()
    {
        release();
        sethostname(old_name_.c_str(), old_name_.size());
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    SlowNames(const SlowNames &) = delete;
    SlowNames &operator=(const SlowNames &) = delete;
    void hold() { write_file(kHold, ""); }
    void release() { unlink(kHold); }

private:
    static constexpr const char *kHold = "/tmp/held_dns.hold";
    pid_t pid_ = -1;
    std::string old_name_;
};

// The records sent to the harness's /dev/log, read as they come by a thread of their
// own: the socket holds only ten, and a daemon whose log call waits serves nobody.
class LogRecords {
public:
    LogRecords() : reader_([this] { read(); }) {}
    ~LogRecords()
    {
        done_ = true;
        reader_.join();
    }
    LogRecords(const LogRecords &) = delete;
    LogRecords &operator=(const LogRecords &) = delete;
    std::string text()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return text_;
    }
    bool holds(const std::string &part) { return text().find(part) != std::string::npos; }

private:
    void read()
    {
        while (!done_) {
            for (const std::string &l : log_.drain()) {
                std::lock_guard<std::mutex> hold(mutex_);
                text_ += l + "\n";
            }
            sleep_ms(20);
        }
    }
    ZtLogListener log_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

// Connections of one user held by a child process of that user: silent (connected, not
// a byte sent) or slow (a frame's length word for 100 bytes, then one byte a second).
// open() counts those the daemon has not closed.
class Crowd {
public:
    Crowd(const std::string &user, int count, bool slow)
    {
        int ready[2], ask[2], tell[2];
        if (pipe(ready) != 0 || pipe(ask) != 0 || pipe(tell) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(ask[1]);
            close(tell[0]);
            const passwd *pw = getpwnam(user.c_str());
            if (pw == nullptr || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 ||
                setuid(pw->pw_uid) != 0)
                _exit(1);
            std::vector<int> fds;
            for (int i = 0; i < count; ++i) {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un a = {};
                a.sun_family = AF_UNIX;
                strcpy(a.sun_path, CAS_SERVER_SOCKET);
                if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
                    _exit(2);
                if (slow) {
                    const unsigned char head[4] = {0, 0, 0, 100};
                    (void)!send(fd, head, 4, MSG_NOSIGNAL);
                }
                fds.push_back(fd);
            }
            (void)!write(ready[1], "r", 1);
            for (;;) {
                pollfd p = {ask[0], POLLIN, 0};
                if (poll(&p, 1, 1000) == 1) {
                    char c;
                    if (read(ask[0], &c, 1) != 1)
                        _exit(0);
                    int open = 0;
                    for (int fd : fds) {
                        pollfd q = {fd, POLLIN, 0};
                        char b;
                        open += !(poll(&q, 1, 0) == 1 && recv(fd, &b, 1, MSG_DONTWAIT) == 0);
                    }
                    (void)!write(tell[1], &open, sizeof open);
                }
                if (slow)
                    for (int fd : fds)
                        (void)!send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        close(ready[1]);
        close(ask[0]);
        close(tell[1]);
        ask_ = ask[1];
        tell_ = tell[0];
        char c;
        const bool up = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        if (!up)
            throw std::runtime_error("the crowd of " + user + " did not connect");
    }
    ~Crowd()
    {
        close(ask_);
        close(tell_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Crowd(const Crowd &) = delete;
    Crowd &operator=(const Crowd &) = delete;
    int open()
    {
        int n = -1;
        if (write(ask_, "?", 1) != 1 || read(tell_, &n, sizeof n) != sizeof n)
            return -1;
        return n;
    }

private:
    pid_t pid_ = -1;
    int ask_ = -1, tell_ = -1;
};

} // namespace castest
