// One turn of the control loop: wait for the watched descriptors (after polling them
// while waits have been short), take the signals that came, call the write handlers and
// then the read handlers of the ready descriptors in ascending order, then drain the work
// lists in a fixed order: woken waiters, delayed observations, routing, peer sends,
// responses, commands for resource managers. SIGTERM ends the daemon before any handler
// runs; a stop request at the end of the turn that read it. The wait is on an epoll set
// that mirrors the select masks (resmond_fdtables.cpp) and on the signal descriptor, with
// the signals blocked throughout: what a select with them unblocked did, in one system
// call where that took three and handed the kernel every descriptor again.
#include <errno.h>
#include <pthread.h>
#include <sys/epoll.h>

#include "cu_spin_wait.h"

#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_sched.h"
#include "resmond_start.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_loop");

uint32_t loop_count;
long loop_wait_avg_ns;
rsm_ctb_list routing_queue;
rsm_rsp_queue response_queue;
rsm_cmd_queue command_queue;

namespace {

[[noreturn]] void fail(const char *call, int error)
{
    LOG_SYSCALL(call, error);
    resmond_exit(1);
}

void trace_fd(uint32_t id, int fd)
{
    if (rsm_trc(TRC_SCHED))
        tr_record_values_32_1(RSM_TRACE_COMPONENT, id, 1, fd);
}

// Before the loop blocks in select: polls the watched descriptors while its waits have
// lately been short (a manager's answer, a client's next query), so that what comes that
// soon is taken without a wake-up.
void poll_watched(bool writes)
{
    const long budget = cu_spin::poll_budget(loop_wait_avg_ns, RSM_SPIN_NS);
    if (budget == 0)
        return;
    pollfd fds[RSM_FD_LIMIT + 1];
    nfds_t n = 0;
    if (rsm_loop_signal_fd() >= 0)
        fds[n++] = {rsm_loop_signal_fd(), POLLIN, 0};
    for (int fd = 0; fd <= highest_fd && fd < RSM_FD_LIMIT; ++fd) {
        short events = FD_ISSET(fd, &read_select_mask) ? POLLIN : 0;
        if (writes && FD_ISSET(fd, &write_select_mask))
            events |= POLLOUT;
        if (events != 0)
            fds[n++] = {fd, events, 0};
    }
    cu_spin::poll_fds_ready(fds, n, budget);
}

// Waits until a watched descriptor or the signal descriptor is ready, then gives the
// ready descriptors as select would: `rd` those of the read mask that are readable (or
// hung up or in error), `wr` those of the write mask that are writable (or in error, or
// hung up: the kernel reports a hang-up whatever was asked, so one left out would make
// every wait return at once; its write handler finds the connection broken); the count
// of both, as select's. *signals: the signal descriptor is readable.
int wait_ready(fd_set *rd, fd_set *wr, bool writes, bool *signals)
{
    const int ep = rsm_loop_epoll();
    if (ep < 0)
        fail("epoll_create1", errno);
    epoll_event events[RSM_FD_LIMIT + 1];
    int n;
    while ((n = epoll_wait(ep, events, RSM_FD_LIMIT + 1, -1)) < 0)
        if (errno != EINTR)
            fail("epoll_wait", errno);
    FD_ZERO(rd);
    if (writes)
        FD_ZERO(wr);
    int ready = 0;
    *signals = false;
    const int sfd = rsm_loop_signal_fd();
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        const uint32_t ev = events[i].events;
        if (fd == sfd) {
            *signals = true;
            continue;
        }
        if (fd < 0 || fd >= RSM_FD_LIMIT)
            continue;
        if ((ev & (EPOLLIN | EPOLLHUP | EPOLLERR)) && FD_ISSET(fd, &read_select_mask) && !FD_ISSET(fd, rd)) {
            FD_SET(fd, rd);
            ++ready;
        }
        if (writes && (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && FD_ISSET(fd, &write_select_mask) && !FD_ISSET(fd, wr)) {
            FD_SET(fd, wr);
            ++ready;
        }
    }
    return ready;
}

void complete_queries()
{
    sched_process_qry_awake_queue();
    RSM_CALL(client, mcp_complete_response_queue);
}

} // namespace

namespace {

// Appends an element to a {head, tail} list once: its flag bit says it is there.
template <class Queue, class Link> void append_once(Queue &q, Link *l, uint8_t bit)
{
    if (l->flags & bit)
        return;
    l->flags |= bit;
    l->next = nullptr;
    if (q.tail != nullptr)
        q.tail->next = l;
    else
        q.head = l;
    q.tail = l;
}

} // namespace

void rsm_queue_response(rsm_rsp_link *l) { append_once(response_queue, l, RSM_ON_RESPONSE_QUEUE); }
void rsm_queue_command(rsm_cmd_link *l) { append_once(command_queue, l, RSM_ON_COMMAND_QUEUE); }

int rsm_loop_turn(int *detail)
{
    loop_count += 1;
    if (rsm_trc(TRC_SCHED))
        tr_record_values_32_1(RSM_TRACE_COMPONENT, 0, 1, loop_count);
    fd_set rd, wr;
    const bool writes = num_wfds > 0;
    int ready = 0;
    if (!(resmond_flags & RSM_NO_WAIT)) {
        const timespec began = cu_spin::now();
        poll_watched(writes);
        bool signals = false;
        ready = wait_ready(&rd, &wr, writes, &signals);
        cu_spin::wait_noted(&loop_wait_avg_ns, began, RSM_SPIN_NS);
        // As a select with the signals unblocked took them: their handlers ran in the
        // wait, and the signal pipe they wrote is among the ready descriptors.
        if (signals && rsm_take_signals() && FD_ISSET(dsig_pfds[0], &read_select_mask) &&
            !FD_ISSET(dsig_pfds[0], &rd)) {
            FD_SET(dsig_pfds[0], &rd);
            ++ready;
        }
    } else {
        // No wait and no descriptor handler; the signals that came are still taken.
        FD_ZERO(&rd);
        rsm_take_signals();
    }
    resmond_flags &= ~RSM_NO_WAIT;

    if (caught_term) {
        *detail = 3;
        return 1;
    }
    if (caught_chld) {
        caught_chld = 0;
        RSM_CALL(rm, diz_bury_them);
    }
    if (caught_alrm) {
        caught_alrm = 0;
        sched_process_work_queue();
    }
    if (writes)
        for (int fd = 0; fd <= highest_fd && ready > 0; ++fd)
            if (FD_ISSET(fd, &wr)) {
                trace_fd(1, fd);
                wsoc_call_tbl[fd].handler(wsoc_call_tbl[fd].argument);
                --ready;
            }
    for (int fd = 0; fd < RSM_FD_LIMIT && ready > 0; ++fd)
        if (FD_ISSET(fd, &rd)) {
            trace_fd(2, fd);
            soc_call_tbl[fd].handler(soc_call_tbl[fd].argument);
            --ready;
        }

    if (resmond_flags & RSM_QRY_AWAKE_QUEUE)
        complete_queries();
    if (resmond_flags & RSM_AWAKE_QUEUE) {
        sched_process_awake_queue();
        RSM_CALL(client, mcp_complete_response_queue);
    }
    if (resmond_flags & RSM_OBSV_IMMEDIATE) {
        resmond_flags &= ~RSM_OBSV_IMMEDIATE;
        RSM_CALL(observation, rvo_immediate);
        if (resmond_flags & RSM_QRY_AWAKE_QUEUE)
            complete_queries();
    }
    while (routing_queue.head != nullptr) {
        if (rsm_trc(TRC_SCHED))
            tr_record_id_1(RSM_TRACE_COMPONENT, 4);
        rsm_ctb *list = routing_queue.head;
        routing_queue = {nullptr, nullptr};
        if (resmond_handlers.routing.rtg_route_cmds == nullptr)
            LOG_ASSERT(0, 0, "no routing");
        resmond_handlers.routing.rtg_route_cmds(list);
    }
    RSM_CALL(peer, pci_send_to_node);
    for (rsm_rsp_link *l = response_queue.head; l != nullptr;) {
        rsm_rsp_link *next = l->next;
        l->flags &= static_cast<uint8_t>(~RSM_ON_RESPONSE_QUEUE);
        if (l->fd == -1)
            RSM_CALL(peer, pci_packet_rsp, l);
        else
            RSM_CALL(client, cci_send_rsp, l);
        l = next;
    }
    response_queue = {nullptr, nullptr};
    RSM_CALL(peer, pci_send_to_node);
    // A send may queue its manager again (a connection cleaned up and made anew): that
    // goes on a fresh queue, sent by a turn that does not wait.
    rsm_cmd_link *l = command_queue.head;
    command_queue = {nullptr, nullptr};
    while (l != nullptr) {
        rsm_cmd_link *next = l->next;
        l->flags &= static_cast<uint8_t>(~RSM_ON_COMMAND_QUEUE);
        RSM_CALL(rm, diz_send_cmd, l, 0);
        l = next;
    }
    if (command_queue.head != nullptr)
        resmond_flags |= RSM_NO_WAIT;
    if (resmond_flags & (RSM_STOP_NORMAL | RSM_STOP_FORCED)) {
        *detail = resmond_flags & RSM_STOP_NORMAL ? 1 : 2;
        return 1;
    }
    return 0;
}

void ctrl_loop()
{
    int detail = 0;
    while (rsm_loop_turn(&detail) == 0) {
    }
    const uint32_t d = static_cast<uint32_t>(detail);
    RSM_RECORD(RSM_INFO_1_ST, d);
    RSM_CALL(rm, diz_end_started_rms);
    resmond_exit(0);
}
