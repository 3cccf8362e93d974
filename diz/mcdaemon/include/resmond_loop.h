// The control loop: everything the daemon does runs on its main thread in one loop around
// a wait for its descriptors (an epoll set that mirrors the select masks). Each watched
// descriptor has an entry in a read or a write table naming the handler to call when it
// is ready; the three caught signals become flags and wake the loop through a pipe. After the handlers each turn drains the internal work lists in a
// fixed order, and a stop takes effect at the end of the turn that read it.
#ifndef RESMOND_LOOP_H
#define RESMOND_LOOP_H

#include <signal.h>
#include <stdint.h>
#include <sys/select.h>

struct rsm_ctb;
struct rsm_lccb;
struct rsm_rmcb;

constexpr int RSM_FD_LIMIT = 256;

typedef void (*rsm_fd_handler)(uint32_t argument);
struct rsm_fd_entry {
    uint32_t argument;
    rsm_fd_handler handler;
};

extern rsm_fd_entry soc_call_tbl[RSM_FD_LIMIT];
extern rsm_fd_entry wsoc_call_tbl[RSM_FD_LIMIT];
extern fd_set read_select_mask, write_select_mask;
extern int highest_fd;
extern int num_wfds;
extern uint32_t loop_count;

// Before it blocks, the loop polls its descriptors for twice as long as its waits have
// lately lasted (loop_wait_avg_ns, nanoseconds) and at most RSM_SPIN_NS, so that a
// manager's answer or a client's next query coming that soon is taken without a wake-up;
// longer waits (an idle daemon) block at once. None on one processor or under valgrind.
// The cap was chosen with the manager library's RMI_SPIN_NS (the same value) by
// measurement on four processors, one client: 100 microseconds catches the next message
// while the path polls (0.95 of the peer agent's rate, the daemons 96 microseconds of
// processor a query); 300 polled on past it (0.81, 122); 50 and 30 gave up before it and
// paid the poll and the wake-up both (0.80 and 0.56; 98 and 73).
constexpr long RSM_SPIN_NS = 100 * 1000;
extern long loop_wait_avg_ns;

// The handler of empty entries: traces its argument.
void null_func(uint32_t argument);
// Every entry of both tables back to {descriptor, null_func}.
void rsm_clear_fd_tables();
// Watches fd (below 256, else an internal error) for reading or writing.
void rsm_watch_read(int fd, rsm_fd_handler handler, uint32_t argument);
void rsm_watch_write(int fd, rsm_fd_handler handler, uint32_t argument);
// Stops watching; the descriptor must be watched (else an internal error). Releasing the
// highest read descriptor lowers highest_fd to the next one with a handler.
void free_read_select(int fd);
void free_write_select(int fd);
// The epoll set that mirrors both masks, made when missing with every watched descriptor
// (after rsm_clear_fd_tables the next wait makes it anew); -1 when it cannot be made.
int rsm_loop_epoll();
// The signal descriptor the wait watches besides the tables (rsm_install_signals); -1 none.
void rsm_loop_signal_source(int fd);
int rsm_loop_signal_fd();

// Signal state.
extern int dsig_pfds[2];
extern volatile sig_atomic_t caught_alrm, caught_term, caught_chld;
extern volatile uint32_t signal_count, signal_caught_count;
extern sigset_t signal_mask;
void catch_alrm(int);
void catch_term(int);
void catch_chld(int);
void dsig_read(uint32_t);
// Step 12 of start-up: the signal pipe, the handlers, the process's signal mask and the
// signal descriptor through which the loop's wait takes the three signals.
void rsm_install_signals();
// The signals that came since the last call, each as its handler takes it (its flag, the
// counts, the pipe); true when there was one.
bool rsm_take_signals();

// Work lists drained by each turn. Connections and resource managers are blocks of later
// areas; the loop reaches them only through these links.
struct rsm_ctb_list {
    rsm_ctb *head;
    rsm_ctb *tail;
};
extern rsm_ctb_list routing_queue;

// The response queue: connections (client or peer) with responses to send; the loop
// reads an element's link, clears its flag bit and hands it to the handler of its kind.
struct rsm_rsp_link {
    rsm_rsp_link *next;
    uint8_t flags;  // 0x2: on the response queue
    int fd;         // -1 for a peer daemon's connection
};
struct rsm_rsp_queue {
    rsm_rsp_link *head;
    rsm_rsp_link *tail;
};
extern rsm_rsp_queue response_queue;
constexpr uint8_t RSM_ON_RESPONSE_QUEUE = 0x2;
void rsm_queue_response(rsm_rsp_link *link);

// The command queue: resource managers with commands to send.
struct rsm_cmd_link {
    rsm_cmd_link *next;
    uint8_t flags;  // 0x40: on the command queue
};
struct rsm_cmd_queue {
    rsm_cmd_link *head;
    rsm_cmd_link *tail;
};
extern rsm_cmd_queue command_queue;
constexpr uint8_t RSM_ON_COMMAND_QUEUE = 0x40;
void rsm_queue_command(rsm_cmd_link *link);

// One turn of the loop; 1 when the daemon is to end, with *detail 1, 2 (a normal or forced
// stop) or 3 (SIGTERM).
int rsm_loop_turn(int *detail);
// The loop: turns until a stop, then records the stop and ends with status 0.
[[noreturn]] void ctrl_loop();

#endif
