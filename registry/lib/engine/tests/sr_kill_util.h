// A writer in a child process that stops itself at one point of its change, where the
// parent kills it with SIGKILL. Points are those of the commit hook (the static build of
// the engine), or 0 where the change itself calls stopHere(0).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "sr_internal.h"

namespace srtest {

inline int &stopPoint()
{
    static int point = -1;
    return point;
}

inline int &stopReport()
{
    static int fd = -1;
    return fd;
}

// Reports to the parent and waits to be killed, when `point` is the one chosen.
inline void stopHere(int point)
{
    if (point != stopPoint())
        return;
    char c = 's';
    if (write(stopReport(), &c, 1) != 1)
        _exit(3);
    pause();
}

// Runs change() in a child (its result is the child's exit status). With `point` -1 it
// runs to its end and the exit status is returned; otherwise the child is killed where
// it stopped and 0 is returned, or -1 when it ended without reaching the point.
inline int runWriter(int point, const std::function<int()> &change)
{
    int report[2];
    if (pipe(report) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        stopReport() = report[1];
        stopPoint() = point;
        sr_internal::commitHook = stopHere;
        int status = 6;
        try {
            status = change();
        } catch (...) {
        }
        _exit(status);
    }
    close(report[1]);
    int result = 0;
    if (point == -1) {
        int status = 0;
        waitpid(pid, &status, 0);
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        char c;
        result = read(report[0], &c, 1) == 1 ? 0 : -1;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(report[0]);
    return result;
}

} // namespace srtest
