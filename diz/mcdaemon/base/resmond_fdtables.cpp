// The descriptor tables of the control loop: one entry per descriptor below 256 for
// reading and one for writing; an empty entry holds {descriptor, null_func}.
#include <string.h>

#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_fdtables");

rsm_fd_entry soc_call_tbl[RSM_FD_LIMIT];
rsm_fd_entry wsoc_call_tbl[RSM_FD_LIMIT];
fd_set read_select_mask, write_select_mask;
int highest_fd = -1;
int num_wfds;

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
}

void rsm_watch_read(int fd, rsm_fd_handler handler, uint32_t argument)
{
    if (fd < 0 || fd >= RSM_FD_LIMIT)
        LOG_ASSERT(static_cast<uint32_t>(fd), RSM_FD_LIMIT, "rsm_watch_read");
    FD_SET(fd, &read_select_mask);
    soc_call_tbl[fd] = {argument, handler};
    if (fd > highest_fd)
        highest_fd = fd;
}

void rsm_watch_write(int fd, rsm_fd_handler handler, uint32_t argument)
{
    if (fd < 0 || fd >= RSM_FD_LIMIT)
        LOG_ASSERT(static_cast<uint32_t>(fd), RSM_FD_LIMIT, "rsm_watch_write");
    if (!FD_ISSET(fd, &write_select_mask))
        num_wfds += 1;
    FD_SET(fd, &write_select_mask);
    wsoc_call_tbl[fd] = {argument, handler};
}

void free_read_select(int fd)
{
    if (fd < 0 || fd >= RSM_FD_LIMIT || !FD_ISSET(fd, &read_select_mask))
        LOG_ASSERT(static_cast<uint32_t>(fd), static_cast<uint32_t>(highest_fd), "free_read_select");
    FD_CLR(fd, &read_select_mask);
    soc_call_tbl[fd] = {static_cast<uint32_t>(fd), null_func};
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
}
