// Core-file and exit policy: once the fatal signals have their default actions and the
// limits are raised, every failing end is an abort, so that a core file of the failure
// lands in the run directory (the next start keeps the newest as core.last).
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <initializer_list>

#include "resmond_start.h"

bool core_signals_set;

void set_core_signals()
{
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : {SIGABRT, SIGBUS, SIGFPE, SIGSEGV})
        sigaddset(&mask, s);
    for (int s : {SIGABRT, SIGBUS, SIGFPE, SIGSEGV}) {
        struct sigaction sa = {};
        sa.sa_handler = SIG_DFL;
        sa.sa_mask = mask;
        sigaction(s, &sa, nullptr);
    }
    core_signals_set = true;
    for (int r = RLIMIT_CPU; r <= RLIMIT_LOCKS; ++r) {
        rlimit lim = {RLIM_INFINITY, RLIM_INFINITY};
        if (r == RLIMIT_NOFILE) {
            // select watches descriptors below FD_SETSIZE only.
            rlimit now;
            if (getrlimit(r, &now) != 0)
                continue;
            lim.rlim_cur = lim.rlim_max = FD_SETSIZE;
            if (now.rlim_max != RLIM_INFINITY && now.rlim_max < FD_SETSIZE)
                lim.rlim_cur = lim.rlim_max = now.rlim_max;
        }
        setrlimit(static_cast<__rlimit_resource>(r), &lim);
    }
}

void resmond_exit(int status)
{
    if (status != 0 && core_signals_set)
        abort();
    exit(status);
}
