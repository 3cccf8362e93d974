// Helpers of the failure data tests: files, small file systems, the FFDC environment
// variables, and an encoder of identifier fields written from the format's definition
// (the expected side of the identifier tests; it shares no code with the library).
#ifndef FC_TEST_UTIL_H
#define FC_TEST_UTIL_H

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "zt_harness.h"

namespace fctest {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Everything readable from fd until its end.
inline std::string read_all(int fd)
{
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

inline void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline void unset_ffdc_env()
{
    for (const char *v : {"FFDCSTACK", "FFDCORIG", "FFDCPID", "FFDCADDR", "FFDCPNAME",
                          "FFDCSDISABLE", "FFDCDEBUG"})
        unsetenv(v);
}

// A fresh directory below /tmp (the harness gives every run a private /tmp).
inline std::string make_temp_dir()
{
    char tmpl[] = "/tmp/fctest.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp");
    return tmpl;
}

// A tmpfs of `bytes` mounted over dir for the life of the object (needs the harness).
class Tmpfs {
public:
    Tmpfs(const std::string &dir, unsigned long bytes, unsigned mode = 01777) : dir_(dir)
    {
        zt::require_harness("file systems mounted over the system's directories");
        mkdir(dir.c_str(), 0755);
        std::string opts = "size=" + std::to_string(bytes);
        if (mount("fctest", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0)
            throw std::runtime_error("mount tmpfs on " + dir + ": " + strerror(errno));
        chmod(dir.c_str(), mode);
    }
    ~Tmpfs() { umount2(dir_.c_str(), MNT_DETACH); }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;

    // Fills the file system until the kernel refuses another byte.
    void fill()
    {
        int fd = open((dir_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            throw std::runtime_error("filler");
        static const char block[4096] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        close(fd);
    }

private:
    std::string dir_;
};

// ---- Other users and processes ------------------------------------------------------

// Runs fn in a child process and returns its result (the child's exit status); -1 when
// the child died of a signal, -2 when it was still running after `seconds` (it is
// killed then). fn's result must fit an exit status.
inline int in_child(const std::function<int()> &fn, unsigned seconds = 30)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    for (unsigned ms = 0; ms < seconds * 1000; ms += 5) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -2;
}

// A local user without any privilege, the attacker of the tests: made with useradd on
// the harnessed host (whose /etc is a private overlay), once per test program.
class Attacker {
public:
    Attacker()
    {
        zt::require_harness("a user into /etc/passwd and /etc/group");
        struct passwd *pw = getpwnam(kName);
        if (pw == nullptr) {
            const std::string cmd = std::string("useradd -M -U -s /bin/sh ") + kName;
            if (system(cmd.c_str()) != 0 || (pw = getpwnam(kName)) == nullptr)
                throw std::runtime_error("useradd failed (outside the harness?)");
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
    uid_t uid() const { return uid_; }

    // Runs fn as the attacker in a child process (see in_child).
    int run(const std::function<int()> &fn, unsigned seconds = 30) const
    {
        return in_child([&] { return become() ? fn() : 126; }, seconds);
    }

    // Starts fn as the attacker in a child that the caller stops (kill and waitpid);
    // returns once fn has written a byte to the pipe it is handed, or at once when fn
    // ends without.
    pid_t start(const std::function<void(int ready)> &fn) const
    {
        int p[2];
        if (pipe(p) != 0)
            throw std::runtime_error("pipe");
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            if (become())
                fn(p[1]);
            _exit(0);
        }
        close(p[1]);
        char c;
        ssize_t n = read(p[0], &c, 1);
        (void)n;
        close(p[0]);
        return pid;
    }

private:
    bool become() const
    {
        return setgroups(0, nullptr) == 0 && setgid(gid_) == 0 && setuid(uid_) == 0;
    }
    static constexpr const char *kName = "ffdcattacker";
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// ---- Identifier fields, from the definition of the digits --------------------------

inline const char *alphabet()
{
    return "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
}

// value in base 64, least significant digit first, padded with "." to width.
inline std::string b64(uint64_t value, size_t width)
{
    std::string s;
    while (value != 0) {
        s += alphabet()[value % 64];
        value /= 64;
    }
    while (s.size() < width)
        s += '.';
    return s;
}

// The 24-character address field of 4 or 16 address bytes.
inline std::string addr_field(const unsigned char *bytes, bool ipv6)
{
    std::string s;
    for (int g = 0; g < (ipv6 ? 4 : 1); ++g) {
        const unsigned char *b = bytes + 4 * g;
        uint64_t v = b[0] + 256ull * b[1] + 65536ull * b[2] + 16777216ull * b[3];
        s += b64(v, 6);
    }
    while (s.size() < 24)
        s += '.';
    return s;
}

} // namespace fctest

#endif
