// Short waits without a wake-up (rmi_wait.h), on the DIZ libraries' shared polling.
#include "rmi_wait.h"

#include <poll.h>

#include "cu_spin_wait.h"

// Forwards the manager library's short waits to the shared cu_spin helpers, binding them to one
// limit, RMI_SPIN_NS, and one running average per kind of wait.
bool rmi_may_spin(void) { return cu_spin::may_spin(); }

timespec rmi_now(void) { return cu_spin::now(); }

long rmi_poll_budget(const rmi_wait_stats *w) { return cu_spin::poll_budget(w->avg_ns, RMI_SPIN_NS); }

void rmi_wait_noted(rmi_wait_stats *w, const timespec &began) { cu_spin::wait_noted(&w->avg_ns, began, RMI_SPIN_NS); }

bool rmi_poll_readable(int fd, const rmi_wait_stats *w) { return cu_spin::poll_readable(fd, rmi_poll_budget(w)); }

bool rmi_spin_until_moved(const uint32_t *hint, uint32_t seen, long budget)
{
    return cu_spin::spin_until_moved(hint, seen, budget);
}

void rmi_await_input(int fd)
{
    // The timeout of -1 waits without limit, so only input, a hang-up, an error or a signal ends
    // it.
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, -1);
}
