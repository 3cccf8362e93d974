// The process-wide state of a network interface module and the skeleton's operations:
// start-up, the main loop, the reports to the daemon and the ends of the process. Every
// adapter object changes only on the main thread; the other threads hand it work
// through SafeQueues and wake it through attentionSemaphore.
#ifndef NIM_PROCESS_H
#define NIM_PROCESS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>

#include <nim_message.h>
#include <nim_records.h>
#include <tpsv_safequeue.h>
#include <tpsv_timer.h>

class netmon_thread;
class local_adapter;
class send_thread;
class receive_thread;
class command_receive_thread;

// Exit statuses: an orderly end, a failed start-up, a usage error, a fatal internal error.
constexpr int NIM_EXIT_OK = 0;
constexpr int NIM_EXIT_INIT_FAILED = 101;
constexpr int NIM_EXIT_USAGE = 103;
constexpr int NIM_EXIT_FATAL = 102;

constexpr size_t NIM_SMALL_STACK = 0x6000;  // command receive, send, receive, log
constexpr size_t NIM_NETMON_STACK = 0x18000; // the health worker

extern nim_msg_version_t nim_version;
extern nim_statistics_t nim_statistics; // counters: nim_stat_add, nim_stat_snapshot
extern nim_vendor_info_t nim_vendor_info;
extern std::atomic<int> need_to_exit;
extern int is_dms_enabled;
extern int logging_level;
extern int my_pid;
extern char progname[256];
extern char nim_parameters[256];
extern CountingSemaphore attentionSemaphore;
extern Timer *main_thread_timer_p;
extern netmon_thread *netmon_thread_ptr;
extern local_adapter *local_adapter_p;
extern send_thread *send_thread_p;
extern receive_thread *receive_thread_p;
extern command_receive_thread *command_receive_thread_ptr;

// The statistics are written by several threads: each counter moves atomically.
void nim_stat_add(uint64_t &counter, uint64_t n = 1);
void nim_stat_zero(uint64_t &counter);
nim_statistics_t nim_stat_snapshot();
void reset_nim_statistics();

// The vendor line and the version of the messages.
void nim_set_identity();

// main: options "vhl:" and at most one parameter. Returns -1 to go on, else the exit
// status (after -v, or a usage error with its message on standard error).
int nim_parse_command_line(int argc, char **argv);

int initialize();
void main_loop();
void terminate();

// The look at the clock of a thread with a timer queue: a step back of a second or more
// moves the queue's entries earlier; more than 5 s forward is a stuck thread, logged and
// reported. last is the previous pass's time (zero seconds: the first pass, only
// remembered). The texts: the step back's and the stuck thread's log lines (each with
// one %d, the seconds) and the thread's name in the report.
struct nim_clock_texts {
    const char *backwards;
    const char *blocked;
    const char *thread;
};
void nim_check_clock(const timeval &now, timeval &last, Timer *timer, const nim_clock_texts &texts);
// The main loop's: its own timers and texts.
void main_loop_check_clock(const timeval &now, timeval &last);

// Writes one whole message to the daemon; sends from several threads never interleave.
// A message made before the connection ended is not written (NIM_MESSAGE_EOF).
nim_message_stat_t nim_send_to_daemon(NIM_message &m);
// nim_send_to_daemon, then ok_line at ok_level, or send_to_daemon_error and the failure
// line (its one %d the status) at level 1. True when sent.
bool nim_send_and_log(NIM_message &m, int ok_level, const char *ok_line, const char *failure_format);
// Held while a message is written and while the connection is closed.
std::mutex &nim_daemon_lock();
void send_error_notification(nim_error_level_t level, nim_error_code_t code, int value1, int value2,
                             const char *text);
// After every failed send to the daemon: the fifth in the process's life ends it.
void send_to_daemon_error();
// A broken invariant or a read error from the daemon: the report, then the end of the
// process with NIM_EXIT_FATAL. Any thread.
[[noreturn]] void nim_fatal_internal_error(const char *file, int line);
#define NIM_FATAL() nim_fatal_internal_error(__FILE_NAME__, __LINE__)

// A thread of system scope with the given stack; failures are logged only. 1 started.
int create_standard_thread(pthread_t *id, void *(*start)(void *), void *arg, size_t stack);

// The printable form of an address: dotted IPv4, IPv6 text, the device name, else
// "<invalid address>". buffer has room for 100 bytes.
char *nim_addr_string(char *buffer, const nim_adap_addr_union_t *address);

// A sockaddr_in from an IPv4 address record (zero for another type) and back.
sockaddr_in nim_sockaddr_of(const nim_adap_addr_union_t &address);
nim_adap_addr_union_t nim_ipv4_record(const sockaddr_in &address);

// Whether a remote adapter is being watched (the heartbeat engine's state): health
// answers are acted upon only while none is.
bool remote_adapter_is_monitored();

// The whole program of a module: the command line, start-up, the main loop and the end;
// returns the exit status.
int nim_main(int argc, char **argv);

void pin_memory();
void unpin_memory();

// The daemon's connection may come only from our parent, run by root or by our user:
// 1 when the peer of fd is so (its uid in *uid), else 0 (the reason logged).
int nim_daemon_is_parent(int fd, uid_t *uid);
// Removes the connection's socket file when it is still a socket of the daemon's uid.
void nim_remove_socket_file(const char *path, uid_t owner);

#endif
