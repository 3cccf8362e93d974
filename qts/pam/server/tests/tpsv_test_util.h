// Helpers of the daemon's tests: a child process for what changes process-wide state
// (standard streams, signal masks, the catalog cache), temporary directories, files.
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
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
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

// What is written to standard error while the object lives (the daemon's messages go
// there while its logs are not open); text() ends the capture and answers it.
struct StderrCapture {
    FILE *file = tmpfile();
    int saved = dup(2);
    StderrCapture()
    {
        fflush(stderr);
        dup2(fileno(file), 2);
    }
    std::string text()
    {
        fflush(stderr);
        dup2(saved, 2);
        std::string out;
        rewind(file);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file)) > 0)
            out.append(buf, n);
        return out;
    }
    ~StderrCapture()
    {
        dup2(saved, 2);
        close(saved);
        fclose(file);
    }
};

} // namespace tpsvtest

#endif
