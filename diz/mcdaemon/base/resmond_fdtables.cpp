// The descriptor tables of the control loop: one entry per descriptor below 256 for
// reading and one for writing; an empty entry holds {descriptor, null_func}. The two
// masks are mirrored in an epoll set that the loop waits on: a descriptor is registered
// with the kernel when it is first watched and stays so until it is released, where a
// select would hand the kernel every watched descriptor again on each wait (two a query).
#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_fdtables");

rsm_fd_entry soc_call_tbl[RSM_FD_LIMIT];
rsm_fd_entry wsoc_call_tbl[RSM_FD_LIMIT];
fd_set read_select_mask, write_select_mask;
int highest_fd = -1;
int num_wfds;

namespace {

int loop_epoll = -1;   // the mirror of the masks, made by the first wait after a clear
int signal_source = -1; // the signal descriptor the wait also watches, or -1

// The descriptor's interest as the masks say it, given to the epoll set. A descriptor
// closed before its release is gone from the set already, and one of the same number
// watched again is new to it: both are taken as they come.
void mirror(int fd)
{
    if (loop_epoll < 0)
        return;
    epoll_event e = {};
    e.events = (FD_ISSET(fd, &read_select_mask) ? EPOLLIN : 0u) | (FD_ISSET(fd, &write_select_mask) ? EPOLLOUT : 0u);
    e.data.fd = fd;
    if (e.events == 0) {
        epoll_ctl(loop_epoll, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    if (epoll_ctl(loop_epoll, EPOLL_CTL_MOD, fd, &e) != 0 && errno == ENOENT)
        epoll_ctl(loop_epoll, EPOLL_CTL_ADD, fd, &e);
}

} // namespace

int rsm_loop_epoll()
{
    if (loop_epoll >= 0)
        return loop_epoll;
    loop_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (loop_epoll < 0)
        return -1;
    for (int fd = 0; fd < RSM_FD_LIMIT; ++fd)
        if (FD_ISSET(fd, &read_select_mask) || FD_ISSET(fd, &write_select_mask))
            mirror(fd);
    if (signal_source >= 0) {
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.fd = signal_source;
        epoll_ctl(loop_epoll, EPOLL_CTL_ADD, signal_source, &e);
    }
    return loop_epoll;
}

void rsm_loop_signal_source(int fd)
{
    if (loop_epoll >= 0 && signal_source >= 0)
        epoll_ctl(loop_epoll, EPOLL_CTL_DEL, signal_source, nullptr);
    signal_source = fd;
    if (loop_epoll >= 0 && fd >= 0) {
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(loop_epoll, EPOLL_CTL_ADD, fd, &e);
    }
}

int rsm_loop_signal_fd() { return signal_source; }

void null_func(uint32_t argument)
{
    tr_record_printf_1(RSM_TRACE_COMPONENT, "main: null_func(0x%08x)\n", argument);
}

void rsm_clear_fd_tables()
{
    for (int fd = 0; fd < RSM_FD_LIMIT; ++fd) {
        soc_call_tbl[fd] = {static_cast<uint32_t>(fd), null_func};
        wsoc_call_tbl[fd] = {static_cast<uint32_t>(fd), null_func};
    }
    FD_ZERO(&read_select_mask);
    FD_ZERO(&write_select_mask);
    highest_fd = -1;
    num_wfds = 0;
    if (loop_epoll >= 0) {
        close(loop_epoll);
        loop_epoll = -1;
    }
}

void rsm_watch_read(int fd, rsm_fd_handler handler, uint32_t argument)
{
    if (fd < 0 || fd >= RSM_FD_LIMIT)
        LOG_ASSERT(static_cast<uint32_t>(fd), RSM_FD_LIMIT, "rsm_watch_read");
    FD_SET(fd, &read_select_mask);
    soc_call_tbl[fd] = {argument, handler};
    if (fd > highest_fd)
        highest_fd = fd;
    mirror(fd);
}

void rsm_watch_write(int fd, rsm_fd_handler handler, uint32_t argument)
{
    if (fd < 0 || fd >= RSM_FD_LIMIT)
        LOG_ASSERT(static_cast<uint32_t>(fd), RSM_FD_LIMIT, "rsm_watch_write");
    if (!FD_ISSET(fd, &write_select_mask))
        num_wfds += 1;
    FD_SET(fd, &write_select_mask);
    wsoc_call_tbl[fd] = {argument, handler};
    mirror(fd);
}

void free_read_select(int fd)
{
    if (fd < 0 || fd >= RSM_FD_LIMIT || !FD_ISSET(fd, &read_select_mask))
        LOG_ASSERT(static_cast<uint32_t>(fd), static_cast<uint32_t>(highest_fd), "free_read_select");
    FD_CLR(fd, &read_select_mask);
    soc_call_tbl[fd] = {static_cast<uint32_t>(fd), null_func};
    mirror(fd);
    if (fd == highest_fd) {
        for (int i = fd - 1; i >= 0; --i)
            if (soc_call_tbl[i].handler != null_func) {
                highest_fd = i;
                break;
            }
    }
}

void free_write_select(int fd)
{
    if (fd < 0 || fd >= RSM_FD_LIMIT || !FD_ISSET(fd, &write_select_mask))
        LOG_ASSERT(static_cast<uint32_t>(fd), static_cast<uint32_t>(num_wfds), "free_write_select");
    FD_CLR(fd, &write_select_mask);
    wsoc_call_tbl[fd] = {static_cast<uint32_t>(fd), null_func};
    num_wfds -= 1;
    mirror(fd);
}
