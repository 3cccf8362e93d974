// A child's preparation before it runs another program (a resource manager's start
// command): no descriptor of the daemon leaks into it, and its signals start from their
// defaults except those the caller names.
#include <signal.h>
#include <unistd.h>

#include "resmond_start.h"

namespace {

constexpr int kLastDescriptor = 265;
constexpr int kSignals = 64;
enum Mark : char { DEFAULT = 0, IGNORE = 1, ALONE = 2 };

} // namespace

void kleenup(int first, const int *ignore, const int *keep)
{
    for (int fd = first; fd <= kLastDescriptor; ++fd)
        close(fd);
    char mark[kSignals] = {};
    mark[SIGTRAP] = mark[SIGKILL] = mark[SIGSTOP] = ALONE;
    for (const int *s = ignore; s != nullptr && *s != 0; ++s)
        if (*s > 0 && *s < kSignals)
            mark[*s] = IGNORE;
    for (const int *s = keep; s != nullptr && *s != 0; ++s)
        if (*s > 0 && *s < kSignals)
            mark[*s] = ALONE;
    for (int s = 1; s < kSignals; ++s) {
        if (mark[s] == ALONE)
            continue;
        struct sigaction sa = {};
        sa.sa_handler = mark[s] == IGNORE ? SIG_IGN : SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(s, &sa, nullptr);
    }
}
