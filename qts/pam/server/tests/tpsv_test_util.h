// Helpers of the daemon's tests: a child process for what changes process-wide state
// (standard streams, signal masks, the catalog cache), temporary directories, files,
// standard error caught (where the logs write until they are opened).
#ifndef TPSV_TEST_UTIL_H
#define TPSV_TEST_UTIL_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tpsvtest {

// Runs body in a child process; its result is the child's exit status (128 + N after
// signal N). The child ends with _exit, so nothing of the test framework runs twice.
inline int in_child(const std::function<int()> &body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A fresh directory under /tmp, removed with its files by the destructor.
struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/tpsvtest.XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir()
    {
        for (const std::string &f : files())
            unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> v;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    v.push_back(e->d_name);
            closedir(d);
        }
        return v;
    }
};

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        v.push_back(l);
    return v;
}

// Polls cond every 10 ms for at most limit; true once it holds.
inline bool eventually(const std::function<bool()> &cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(60000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

inline std::string source_dir()
{
    const char *s = getenv("ZT_SOURCE_DIR");
    return s != nullptr ? s : ".";
}

inline std::string binary_dir()
{
    const char *s = getenv("ZT_BINARY_DIR");
    return s != nullptr ? s : ".";
}

// Standard error into a file while the object lives.
class StderrCapture {
public:
    StderrCapture()
    {
        char name[] = "/tmp/tpsv_stderr.XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        fflush(stderr);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        close(fd_);
        unlink(path_.c_str());
    }
    std::string text()
    {
        fflush(stderr);
        return read_file(path_);
    }
    bool has(const std::string &s) { return text().find(s) != std::string::npos; }
    int count(const std::string &s)
    {
        const std::string t = text();
        int n = 0;
        for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1))
            ++n;
        return n;
    }
    // Forgets what was written so far.
    void clear()
    {
        fflush(stderr);
        if (ftruncate(fd_, 0) == 0)
            lseek(fd_, 0, SEEK_SET);
    }

private:
    int fd_ = -1, saved_ = -1;
    std::string path_;
};

} // namespace tpsvtest

#endif
