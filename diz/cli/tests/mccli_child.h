// The layer keeps process-wide state (exit code, phase, catalog, output contexts): each
// case runs in a child process of its own, forked from a parent that never touches the
// layer, and hands back what it wrote on standard output and error and its exit status.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace mccli_test {

struct Child {
    int status = -1; // the child's exit status, -1 when it did not exit
    std::string out, err;
};

inline std::string slurp(FILE *f)
{
    std::string s;
    rewind(f);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    fclose(f);
    return s;
}

// What a child leaked shows as this status (the sanitizers' build checks at its end, which
// _exit would skip).
constexpr int kLeaked = 97;

// fn's return value is the child's exit status.
inline Child in_child(const std::function<int()> &fn)
{
    FILE *out = tmpfile(), *err = tmpfile();
    Child r;
    if (out == nullptr || err == nullptr)
        return r;
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        int rc = fn();
        fflush(stdout);
        fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
        if (__lsan_do_recoverable_leak_check() != 0)
            rc = kLeaked;
#endif
        _exit(rc);
    }
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    r.out = slurp(out);
    r.err = slurp(err);
    if (r.status == kLeaked)
        ADD_FAILURE() << "the child leaked memory:\n" << r.err;
    return r;
}

} // namespace mccli_test
