// Helpers of the framework's own tests beyond the error texts: the text of a thrown
// framework exception, temporary directories, shell commands, writers killed mid-way.
#pragma once

#include "rmf_test_util.h"

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

#include <RMExceptions.h>

namespace rmftest {

// The text of the exception fn throws ("" when it throws nothing), and its class check.
template <class E = std::exception> std::string thrown(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const E &e) {
        cu_error_t *err = kestiv_rmf::RMMapExceptionToError(e);
        std::string s = line_of(err);
        cu_rel_error_1(err);
        return s;
    }
    return "";
}

// A fresh directory below TMPDIR (or /tmp), removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir()
    {
        const char *base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/rmftest.XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            abort();
        path = buf.data();
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
};

// A file's whole contents ("" when it cannot be read).
inline std::string contents(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

// Runs a shell command and returns its standard output.
inline std::string run(const std::string &cmd, int *status = nullptr)
{
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = p ? pclose(p) : -1;
    if (status)
        *status = st;
    return out;
}

// A writer killed at a random moment: argv runs with its standard output on a pipe
// (env: NAME=VALUE settings for it), prints `lines` lines (at most 60 s without one),
// runs on for pauseUs and is killed with SIGKILL. Its output and wait status.
struct Killed {
    std::string output;
    int status = 0;
};
inline Killed killAfterLines(const std::vector<std::string> &argv, int lines, int pauseUs,
                             const std::vector<std::string> &env = {})
{
    Killed k;
    int out[2];
    if (pipe(out) != 0)
        return k;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    char buf[4096];
    for (int waited = 0; std::count(k.output.begin(), k.output.end(), '\n') < lines && waited < 6000;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 10) == 0) {
            ++waited;
            continue;
        }
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        k.output.append(buf, static_cast<size_t>(n));
    }
    usleep(static_cast<useconds_t>(pauseUs));
    kill(pid, SIGKILL);
    waitpid(pid, &k.status, 0);
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        k.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    return k;
}

} // namespace rmftest
