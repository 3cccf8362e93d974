// Helpers of the start-up library's tests: a private directory, files that appear
// when a daemon writes them, the fixture daemon's report, /proc read as the reference
// (parsed here on its own, not by the library), and child programs whose standard
// output is read line by line while they run.
#ifndef DAE_TEST_UTIL_H
#define DAE_TEST_UTIL_H

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace daetest {

inline std::string read_file(const std::string &path)
{
    std::string s;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

inline void write_file(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write " + path);
    close(fd);
}

inline void sleep_ms(int ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Waits (at most seconds) until path exists; a guard against hangs, not a timing check.
inline bool wait_for_file(const std::string &path, int seconds = 60)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        sleep_ms(10);
    }
    return false;
}

// A private directory under /tmp, removed with what is in it.
class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/daetest.XXXXXX";
        if (mkdtemp(templ) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = templ;
        chmod(path_.c_str(), 0755);
    }
    ~TempDir()
    {
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    unlink((path_ + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// "key value" lines as a map (the first value of each key).
inline std::map<std::string, std::string> parse_kv(const std::string &text)
{
    std::map<std::string, std::string> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        m.emplace(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return m;
}

// The fields of /proc/<pid>/stat that the tests compare, read without the library.
struct ProcStat {
    bool ok = false;
    std::string comm;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, tty = 0;
};

inline ProcStat proc_stat(pid_t pid)
{
    ProcStat s;
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t open_paren = text.find('('), close_paren = text.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos)
        return s;
    s.comm = text.substr(open_paren + 1, close_paren - open_paren - 1);
    std::istringstream rest(text.substr(close_paren + 2));
    rest >> s.state >> s.ppid >> s.pgrp >> s.session >> s.tty;
    s.ok = !rest.fail();
    return s;
}

// Waits (at most seconds) until process pid is gone or a zombie.
inline bool wait_gone(pid_t pid, int seconds = 60)
{
    for (int i = 0; i < seconds * 100; ++i) {
        ProcStat s = proc_stat(pid);
        if (!s.ok || s.state == 'Z')
            return true;
        sleep_ms(10);
    }
    return false;
}

// What each open descriptor of pid names (/proc/<pid>/fd).
inline std::map<int, std::string> proc_fds(pid_t pid)
{
    std::map<int, std::string> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            fds[atoi(e->d_name)] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
        }
        closedir(d);
    }
    return fds;
}

inline std::string proc_link(pid_t pid, const char *what)
{
    char target[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/" + what).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// A line of /proc/<pid>/status ("Umask", "Uid", ...), without its name.
inline std::string proc_status(pid_t pid, const std::string &name)
{
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            size_t at = line.find_first_not_of(" \t", name.size() + 1);
            return at == std::string::npos ? "" : line.substr(at);
        }
    return "";
}

// A child program whose standard output is read line by line as it runs.
class Child {
public:
    explicit Child(std::vector<std::string> argv)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            std::vector<char *> av;
            for (std::string &a : argv)
                av.push_back(a.data());
            av.push_back(nullptr);
            execv(av[0], av.data());
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The next line, without its newline; at end of output, "<eof>".
    std::string line()
    {
        std::string l;
        char c;
        ssize_t n;
        while ((n = read(fd_, &c, 1)) == 1 && c != '\n')
            l += c;
        return n == 1 || !l.empty() ? l : "<eof>";
    }
    // The lines up to an empty line or the end.
    std::vector<std::string> rest()
    {
        std::vector<std::string> v;
        for (std::string l = line(); !l.empty() && l != "<eof>"; l = line())
            v.push_back(l);
        return v;
    }
    // Waits for the program itself to end: its exit status, or 128 + signal.
    int wait()
    {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

inline std::string src(const std::string &rel) { return std::string(getenv("ZT_SOURCE_DIR")) + "/" + rel; }
inline std::string bin(const std::string &rel) { return std::string(getenv("ZT_BINARY_DIR")) + "/" + rel; }
inline std::string daedemo(bool other = true)
{
    return bin(std::string("dae/lib/dae/tests/") + (other ? "daedemo" : "daedemo_noother"));
}

} // namespace daetest

#endif
