// The skeleton of a network interface module: start-up, the main loop that serves one
// event per wake-up (a command, a health answer, a received packet) between its timers,
// the reports to the daemon and the two ends of the process (terminate, and the fatal
// end after a broken invariant).
#include "nim_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include <ia64compat.h>
#include <netmon.h>
#include <cu_clock.h>
#include <tpsv_assert.h>
#include <tpsv_mem.h>

#include "nim_heartbeat.h"
#include "nim_local_adapter.h"
#include "nim_log.h"
#include "nim_netmon.h"
#include "nim_threads.h"

nim_msg_version_t nim_version = {1, 1};
nim_statistics_t nim_statistics = {};
nim_vendor_info_t nim_vendor_info = {};
std::atomic<int> need_to_exit{0};
int is_dms_enabled = 0;
int logging_level = 3;
int my_pid = 0;
char progname[256] = {};
char nim_parameters[256] = {};
CountingSemaphore attentionSemaphore;
// These pointers stay null until initialize makes the objects, and command_receive_thread_ptr is
// set only after the daemon's socket has passed its check. A failed start-up still runs terminate,
// and a fatal end can come at any moment, so code reached from either must test them. The main
// loop does not: it runs only after initialize returned 1.
Timer *main_thread_timer_p = nullptr;
netmon_thread *netmon_thread_ptr = nullptr;
local_adapter *local_adapter_p = nullptr;
send_thread *send_thread_p = nullptr;
receive_thread *receive_thread_p = nullptr;
command_receive_thread *command_receive_thread_ptr = nullptr;

namespace {

constexpr int kWarmBytes = 128000;
constexpr int kDaemonErrorLimit = 5;

// Not recursive: a thread that already holds it must not call nim_send_to_daemon, nor anything
// that reports an error to the daemon, or it would wait for itself.
std::mutex daemon_write_lock;
// Goes from false to true once and is never cleared. While it is true, send_to_daemon_error
// returns at once, which stops a failing fatal report from starting another fatal end.
std::atomic<bool> fatal_in_progress{false};
// Counts over the whole process; a successful send does not set it back.
std::atomic<int> daemon_send_failures{0};

// The sanitizers' shadow memory must not be locked: it is terabytes of reservations.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMayLockMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMayLockMemory = false;
#else
constexpr bool kMayLockMemory = true;
#endif
#else
constexpr bool kMayLockMemory = true;
#endif

// Installed by initialize only when HA_NIM_NO_CORE is set. It notes the signal in the working
// directory, then holds the thread that took it for up to 36000 one-second sleeps, ten hours;
// other threads go on running. If it returns from a real fault, the same instruction faults again
// and the wait starts over.
extern "C" void sig_sync_handler(int sig)
{
    // Only async-signal-safe calls: the file is made new, never followed nor reused.
    const int fd = open("NIM_sigal", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // With O_EXCL a file left by an earlier signal makes open fail; the older note is then kept
    // and only the wait below happens.
    if (fd >= 0) {
        char text[64] = "NIM pid ";
        size_t n = strlen(text);
        // printf is not async-signal-safe, so the digits are made by hand, lowest first, and
        // copied out backwards: 407 is stored as 7, 0, 4 and written as 407. The do-while gives
        // zero its one digit.
        auto put_number = [&](long v) {
            char digits[24];
            int k = 0;
            do
                digits[k++] = static_cast<char>('0' + v % 10);
            while ((v /= 10) > 0 && k < 23);
            while (k > 0 && n < sizeof text - 1)
                text[n++] = digits[--k];
        };
        put_number(static_cast<long>(getpid()));
        for (const char *s = " got signal "; *s != '\0'; ++s)
            text[n++] = *s;
        put_number(sig);
        text[n++] = '\n';
        (void)!write(fd, text, n);
        close(fd);
    }
    for (int i = 0; i < 36000; ++i) {
        timespec one = {1, 0};
        nanosleep(&one, nullptr);
    }
}

void usage()
{
    fprintf(stderr, "Use: %s <parameter>\n", progname);
}

// The health answer and the address, for the banner of a new log file.
bool adapter_state_for_log(char *address, size_t size, const char **netmon)
{
    // The log is created before the adapter objects, so a banner written that early finds a null
    // pointer here and goes without the address and health.
    if (local_adapter_p == nullptr || !local_adapter_p->is_opened_fct())
        return false;
    char text[128];
    snprintf(address, size, "%s", nim_addr_string(text, &local_adapter_p->get_addr()));
    // This preset answer is what the banner shows when there is no health thread to ask.
    netmon_answer a{NIM_NETMON_ADAPTER_UNKNOWN, 0, 0};
    if (netmon_thread_ptr != nullptr)
        netmon_thread_ptr->get_last_answer(&a);
    *netmon = netmon_thread::netmon_response_string(a.response);
    return true;
}

} // namespace

bool remote_adapter_is_monitored() { return remote_adapter_p != nullptr && remote_adapter_p->is_monitored != 0; }

// Relaxed order is enough because a counter stands for itself: no thread may conclude from its
// value that other data has been written.
void nim_stat_add(uint64_t &counter, uint64_t n) { __atomic_fetch_add(&counter, n, __ATOMIC_RELAXED); }
void nim_stat_zero(uint64_t &counter) { __atomic_store_n(&counter, 0, __ATOMIC_RELAXED); }

// Each counter is read whole, but the set is not one instant: a counter added to during the copy
// may show its new value beside an older one of its neighbour. The walk treats the record as an
// array of uint64_t, so nim_statistics_t must hold nothing but 64-bit counters.
nim_statistics_t nim_stat_snapshot()
{
    nim_statistics_t s{};
    const auto *from = reinterpret_cast<const uint64_t *>(&nim_statistics);
    auto *to = reinterpret_cast<uint64_t *>(&s);
    for (size_t i = 0; i < sizeof s / sizeof(uint64_t); ++i)
        to[i] = __atomic_load_n(&from[i], __ATOMIC_RELAXED);
    return s;
}

// Clears counter by counter, so an addition made meanwhile by another thread may survive in one
// already passed. It relies on the same all-64-bit layout as nim_stat_snapshot.
void reset_nim_statistics()
{
    auto *c = reinterpret_cast<uint64_t *>(&nim_statistics);
    for (size_t i = 0; i < sizeof nim_statistics / sizeof(uint64_t); ++i)
        __atomic_store_n(&c[i], 0, __ATOMIC_RELAXED);
}

// Called by the command line, because -v prints these fields before any start-up, and again by
// initialize.
void nim_set_identity()
{
    nim_version = {1, 1};
    memset(&nim_vendor_info, 0, sizeof nim_vendor_info);
    snprintf(nim_vendor_info.vendor, sizeof nim_vendor_info.vendor, "QOR");
    snprintf(nim_vendor_info.version, sizeof nim_vendor_info.version, "2.0");
    snprintf(nim_vendor_info.date, sizeof nim_vendor_info.date, "Tue Sep 25 10:49:26 EDT 2001");
}

// Sets progname first, since usage prints it and initialize builds the socket's name from it.
// Options act in the order given: -v returns at once, whatever stands after it, while a bad option
// is only remembered until all are read. -h has no case of its own and so ends as a usage error.
int nim_parse_command_line(int argc, char **argv)
{
    snprintf(progname, sizeof progname, "%s", argc > 0 && argv[0] != nullptr ? argv[0] : "ifmod_ip");
    nim_set_identity();
    opterr = 0; // the usage line is the only message
    bool bad = false;
    int c;
    while ((c = getopt(argc, argv, "vhl:")) != -1) {
        switch (c) {
        case 'v':
            printf("%s %s %s\n", nim_vendor_info.vendor, nim_vendor_info.version, nim_vendor_info.date);
            fflush(stdout);
            return NIM_EXIT_OK;
        // Only stored here: the log does not exist yet, and initialize hands the level to it. atoi
        // turns text without a leading number into 0.
        case 'l':
            logging_level = atoi(optarg);
            break;
        default:
            bad = true;
        }
    }
    // A parameter longer than the 255 characters kept would reach the module cut: it is
    // refused before any thread starts or the daemon is looked for.
    if (bad || argc - optind > 1 || (optind < argc && strlen(argv[optind]) >= sizeof nim_parameters)) {
        usage();
        return NIM_EXIT_USAGE;
    }
    if (optind < argc)
        snprintf(nim_parameters, sizeof nim_parameters, "%s", argv[optind]);
    // Exit statuses are zero or more, so -1 cannot be mistaken for one; nim_main goes on only for
    // a negative result.
    return -1;
}

// The thread is detached: nobody can join it, its resources go when it ends, and terminate can
// learn of its state only through flags. A refused scope or stack size leaves that attribute at
// its default and the thread is still tried; only a failed attribute init or pthread_create
// returns 0.
int create_standard_thread(pthread_t *id, void *(*start)(void *), void *arg, size_t stack)
{
    // For example, NIM_SMALL_STACK grows from 24576 to 98304 bytes.
    if (!kMayLockMemory)
        stack *= 4; // the sanitizers' frames are larger
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        nim_logf(1, "Cannot initialize thread attributes: error %d.", rc);
        return 0;
    }
    if ((rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM)) != 0)
        nim_logf(1, "Cannot set thread scope: error %d.", rc);
    if ((rc = pthread_attr_setstacksize(&attr, stack)) != 0)
        nim_logf(1, "Cannot set thread stack: error %d.", rc);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The pthread calls return their error number and do not report through errno, which is why rc
    // and created are logged as they are.
    const int created = pthread_create(id, &attr, start, arg);
    if (created != 0)
        nim_logf(1, "Cannot create thread: error %d.", created);
    if ((rc = pthread_attr_destroy(&attr)) != 0)
        nim_logf(1, "Cannot destroy thread attributes: error %d.", rc);
    return created == 0;
}

char *nim_addr_string(char *buffer, const nim_adap_addr_union_t *a)
{
    switch (a->addrtype) {
    case NIM_ADDRTYPE_IPV4: {
        const sockaddr_in in = nim_sockaddr_of(*a);
        inet_ntop(AF_INET, &in.sin_addr, buffer, INET_ADDRSTRLEN);
        break;
    }
    case 2:
        // The length is tested before the copy, so a record too short for a sockaddr_in6 gives the
        // invalid text and not an address made of stray bytes.
        if (a->addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6;
            memcpy(&in6, a->addr, sizeof in6);
            inet_ntop(AF_INET6, &in6.sin6_addr, buffer, INET6_ADDRSTRLEN);
        } else {
            snprintf(buffer, 100, "<invalid address>");
        }
        break;
    // The bytes need not end in a zero, so the precision bounds the read: to addrlen, or to
    // NIM_ADDR_BYTES when the record claims more than it can hold.
    case NIM_ADDRTYPE_NONIP:
        snprintf(buffer, 100, "%.*s", a->addrlen <= NIM_ADDR_BYTES ? static_cast<int>(a->addrlen) : NIM_ADDR_BYTES,
                 reinterpret_cast<const char *>(a->addr));
        break;
    default:
        snprintf(buffer, 100, "<invalid address>");
    }
    return buffer;
}

// Takes the port from bytes 2 and 3 of the record and the address from bytes 4 to 7. Both are
// copied as they stand, in network order, and memcpy needs no alignment of the record. A caller
// can tell a refused type by sin_family, which is then 0 and not AF_INET.
sockaddr_in nim_sockaddr_of(const nim_adap_addr_union_t &a)
{
    sockaddr_in in{};
    if (a.addrtype != NIM_ADDRTYPE_IPV4)
        return in;
    in.sin_family = AF_INET;
    memcpy(&in.sin_port, a.addr + 2, 2);
    memcpy(&in.sin_addr.s_addr, a.addr + 4, 4);
    return in;
}

nim_adap_addr_union_t nim_ipv4_record(const sockaddr_in &address)
{
    nim_adap_addr_union_t a{};
    a.addrtype = NIM_ADDRTYPE_IPV4;
    a.addrlen = NIM_SOCKADDR_IN_SIZE;
    const uint16_t family = AF_INET;
    memcpy(a.addr, &family, 2);
    memcpy(a.addr + 2, &address.sin_port, 2);
    memcpy(a.addr + 4, &address.sin_addr.s_addr, 4);
    return a;
}

// A refused lock is logged and the module runs on with pageable memory. MCL_FUTURE extends the
// lock to whatever is mapped later, such as the stacks of threads started afterwards.
void pin_memory()
{
    if (!kMayLockMemory)
        nim_logf(1, "Failed to mlockall(): %s.\n", "not under the sanitizers");
    else if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        nim_logf(1, "Failed to mlockall(): %s.\n", strerror(errno));
    nim_logf(2, "Allocating and warming %d bytes of pinned memory.\n", kWarmBytes);
    void *warm;
    cpp_malloc(&warm, kWarmBytes, "pin_memory");
    memset(warm, 0, kWarmBytes);
    // The compiler must not drop the writes: they are what faults the pages in.
    __asm__ volatile("" : : "r"(warm) : "memory");
    ccst_free(warm);
}

void unpin_memory() {}

// SO_PEERCRED gives what the kernel recorded for the other end, not what the peer says of itself.
// If the parent has died, getppid already names the process that adopted us and the comparison
// fails. *uid is written only on success, so a caller must not read it after a 0.
int nim_daemon_is_parent(int fd, uid_t *uid)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        nim_logf(1, "Cannot read the daemon socket's credentials: %s.\n", strerror(errno));
        return 0;
    }
    if (cred.pid != getppid()) {
        nim_logf(1, "The daemon socket's listener (pid %d) is not our parent (pid %d).\n", static_cast<int>(cred.pid),
                 static_cast<int>(getppid()));
        return 0;
    }
    if (cred.uid != 0 && cred.uid != getuid()) {
        nim_logf(1, "The daemon socket's listener runs as uid %d.\n", static_cast<int>(cred.uid));
        return 0;
    }
    *uid = cred.uid;
    return 1;
}

// lstat does not follow a symbolic link, so a link at this path is no socket and stays. An
// ordinary file, another owner's socket or an empty path is also left alone, without a message.
void nim_remove_socket_file(const char *path, uid_t owner)
{
    struct stat st;
    if (path != nullptr && path[0] != '\0' && lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == owner)
        (void)unlink(path);
}

std::mutex &nim_daemon_lock() { return daemon_write_lock; }

nim_message_stat_t nim_send_to_daemon(NIM_message &m)
{
    nim_message_stat_t s;
    // A message that could not be built is turned away before the lock is taken, with the status
    // is_error put in s.
    if (m.is_error(s))
        return s;
    std::lock_guard<std::mutex> hold(daemon_write_lock);
    // The connection may have ended since the message was made: it is closed under
    // this lock, so a live one stays alive for the write.
    if (command_receive_thread_ptr == nullptr || command_receive_thread_ptr->get_nim_comm_ptr() == nullptr)
        return NIM_MESSAGE_EOF;
    return m.send();
}

// ok_line goes through "%s" and may hold percent signs, but failure_format is itself the format
// and must have exactly one %d. The failure is counted before it is logged, so when this one
// reaches the limit the process ends and its failure line is not written.
bool nim_send_and_log(NIM_message &m, int ok_level, const char *ok_line, const char *failure_format)
{
    const nim_message_stat_t s = nim_send_to_daemon(m);
    if (s == NIM_MESSAGE_OK) {
        if (ok_line != nullptr)
            nim_logf(ok_level, "%s", ok_line);
        return true;
    }
    send_to_daemon_error();
    nim_logf(1, failure_format, s);
    return false;
}

// Without a command thread there is nobody to tell, and the call does nothing. The connection may
// end after the message is made here; nim_send_to_daemon looks again under the lock. A failed send
// counts towards the limit that ends the process, unless a fatal end is already under way.
void send_error_notification(nim_error_level_t level, nim_error_code_t code, int value1, int value2,
                             const char *text)
{
    if (command_receive_thread_ptr == nullptr)
        return;
    nim_error_data_t e{};
    e.error_level = level;
    e.error_code = code;
    e.value1 = value1;
    e.value2 = value2;
    copy_to_field(e.error_string, sizeof e.error_string, text);
    NIM_message m(command_receive_thread_ptr->get_nim_comm_ptr(), NIM_MSG_MAXIMUM, nullptr);
    m.pack_nim_error(nim_version, e);
    nim_send_and_log(m, 2, "nim error successfully sent.\n", "Error when sending nim error: stat %d\n");
}

void send_to_daemon_error()
{
    if (fatal_in_progress.load())
        return;
    // fetch_add gives the count before this failure: the fourth call gets 3, and 4 is below the
    // limit; the fifth gets 4, and 5 goes on to the fatal end.
    if (daemon_send_failures.fetch_add(1) + 1 < kDaemonErrorLimit)
        return;
    nim_logf(1, "Error count exceeded (sending notification to daemon). errno %d\n", errno);
    usleep(100000);
    // Several threads may have passed the limit during the pause; the exchange lets one of them
    // through and sends the others back to their callers.
    if (fatal_in_progress.exchange(true))
        return;
    nim_fatal_internal_error(__FILE_NAME__, __LINE__);
}

// The report of a failed check, here and in the shared code (TPSV_ASSERT): the log
// line, the daemon's report, then what must not outlive the process: the host routes of
// a stimulation and the connection's socket file. nim_main registers it.
static void tpsv_assert_errlog(const char *file, int line)
{
    // A check that fails during the report comes back into this function; the flag makes that
    // inner call return, so the report cannot recurse.
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        return;
    // From here a failed send is no longer counted: the report below may fail too.
    fatal_in_progress.store(true);
    nim_logf(1, "Assert at file %s line %d\n", file, line);
    if (command_receive_thread_ptr != nullptr && command_receive_thread_ptr->get_nim_comm_ptr() != nullptr) {
        char text[256];
        snprintf(text, sizeof text, "Assert %s:%d", file, line);
        send_error_notification(HA_NIM_ERROR_LEVEL_FATAL, HA_NIM_ERROR_CODE_INTERNAL, line, 0, text);
        // The connection is left open for two seconds after the report and only then closed below.
        sleep(2);
    }
    nmDeleteStimRoutes();
    if (command_receive_thread_ptr != nullptr)
        command_receive_thread_ptr->close_connection();
    // Last, so that lines logged by the steps above are among those drained.
    if (nim_log_p != nullptr)
        nim_log_p->drain();
}

// _exit runs no exit handlers or static destructors, which could touch objects other threads still
// use. Nothing is flushed on the way out either, so the log must have been drained before this
// point.
void nim_fatal_internal_error(const char *file, int line)
{
    tpsv_assert_errlog(file, line);
    _exit(NIM_EXIT_FATAL);
}

// The order matters: my_pid is part of the socket's name, the log must exist before the first
// nim_logf, and the adapter objects before the connection that brings commands for them. On 0 the
// objects made so far remain, and nim_main calls terminate to quiet them.
int initialize()
{
    my_pid = static_cast<int>(getpid());
    if (getenv("HA_NIM_NO_CORE") != nullptr) {
        struct sigaction sa{};
        sa.sa_handler = sig_sync_handler;
        for (int s : {SIGILL, SIGBUS, SIGFPE, SIGSEGV, SIGSTKFLT})
            sigaction(s, &sa, nullptr);
    }
    nim_set_identity();
    reset_nim_statistics();

    const char *logdir = getenv("HB_LOGDIR");
    const char *logname = getenv("HA_NIM_LOGFILENAME");
    // With neither variable set this gives "./"; an empty HB_LOGDIR counts as unset.
    char path[600];
    snprintf(path, sizeof path, "%s/%s", logdir != nullptr && logdir[0] != '\0' ? logdir : ".",
             logname != nullptr ? logname : "");
    // Set before the log is constructed, so that the hook is in place for the first file's banner
    // too.
    nim_log::adapter_state = adapter_state_for_log;
    nim_log_p = new nim_log(path);
    nim_log_p->set_logging_level(logging_level);

    netmon_thread_ptr = new netmon_thread;
    local_adapter_p = new local_adapter;
    heartbeat_target_p = new heartbeat_target;
    remote_adapter_p = new remote_adapter;
    send_thread_p = new send_thread;
    receive_thread_p = new receive_thread;

    const char *sockpath = get_NIM_comm_ud_sockname(getenv("HB_SOCKETDIR"), progname, my_pid);
    char socket_path[256];
    snprintf(socket_path, sizeof socket_path, "%s", sockpath);
    nim_logf(4, "UD Socket: %s\n", socket_path);
    nim_comm_status_t status;
    int err;
    NIM_comm *comm = new NIM_comm(1, socket_path, status, err);
    if (status != NIM_COMM_STAT_OK) {
        nim_logf(1, "Creating NIM_comm failed: stat %d errno %d\n", status, err);
        delete comm;
        return 0;
    }
    uid_t daemon_uid;
    if (!nim_daemon_is_parent(comm->get_socket(), &daemon_uid)) {
        delete comm; // not ours to remove: its socket file stays
        return 0;
    }
    nim_logf(2, "NIM_comm creation succeeded. UD Socket name: %s\n", socket_path);
    command_receive_thread_ptr = new command_receive_thread(comm);
    command_receive_thread_ptr->daemon_uid = daemon_uid;
    main_thread_timer_p = new Timer(10);
    // After the objects above, so that MCL_CURRENT covers their pages.
    pin_memory();
    return 1;
}

// Only whole seconds count. A step back of 0.9 s changes nothing, while one of 3.2 s moves the
// timers by the full delta, fraction included, so that they do not fire late by that much.
// Forward, 5.9 s has tv_sec 5 and passes silently; 6.0 s is logged and reported. The backwards and
// blocked texts are used as formats and must each take one int.
void nim_check_clock(const timeval &now, timeval &last, Timer *timer, const nim_clock_texts &texts)
{
    timeval delta;
    const int dir = Timer_compute_delta(&now, &last, &delta);
    if (dir < 0) {
        if (delta.tv_sec >= 1) {
            nim_logf(2, texts.backwards, static_cast<int>(delta.tv_sec));
            if (timer != nullptr)
                timer->readjust_backward(delta);
        }
    } else if (dir > 0 && delta.tv_sec > 5) {
        nim_logf(2, texts.blocked, static_cast<int>(delta.tv_sec));
        send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_STUCK, static_cast<int>(delta.tv_sec), 0,
                                texts.thread);
    }
}

void main_loop_check_clock(const timeval &now, timeval &last)
{
    static const nim_clock_texts texts = {"Time went backwards by %d seconds.\n", "Main thread blocked for %d seconds.\n",
                                          "main thread"};
    nim_check_clock(now, last, main_thread_timer_p, texts);
}

// Each pass runs the timers that are due, then sleeps no longer than until the next one, so steady
// traffic cannot starve them. A change of need_to_exit is seen only at the top of a pass, after
// the current wait or event.
void main_loop()
{
    timeval last = {0, 0};
    while (need_to_exit.load() == 0) {
        timeval now;
        GET_TIME_OF_DAY(now);
        main_loop_check_clock(now, last);
        main_thread_timer_p->execute_events(now);
        timeval wait;
        main_thread_timer_p->time_until_next_event(now, &wait);
        // A wait of 2.35 s is logged as 2.3 at level 4; one of 0.025 s as 0.025000 at level 20,
        // where such frequent lines belong.
        if (wait.tv_sec >= 1)
            nim_logf(4, "Sleep for %d.%01d sec.\n", static_cast<int>(wait.tv_sec), static_cast<int>(wait.tv_usec / 100000));
        else
            nim_logf(20, "Sleep for %d.%06d sec.\n", static_cast<int>(wait.tv_sec), static_cast<int>(wait.tv_usec));
        // Below 1 the wait ran out with no event: back to the top, where the timer that bounded it
        // is now due.
        if (attentionSemaphore.waitForCount(wait) < 1)
            continue;
        // At most one event is served per pass, commands before health answers before packets. The
        // others keep their count in the semaphore, so the next wait returns at once.
        if (command_receive_thread_ptr->has_command_arrived()) {
            command_receive_thread_ptr->handle_incoming_command();
            command_receive_thread_ptr->command_process_complete();
        } else if (netmon_thread_ptr->is_response_available()) {
            // The answer is collected in either case; the argument says whether it may be acted
            // upon, which needs an open adapter and no remote one being watched.
            netmon_thread_ptr->handle_response(local_adapter_p->is_opened_fct() && !remote_adapter_is_monitored());
        } else if (receive_thread_p->is_packet_available()) {
            handle_incoming_message();
        } else {
            // The semaphore was raised but no source shows its event yet. The count is left as it
            // is, so the event is looked for again after a second and its wake-up is not lost.
            nim_logf(2, "main thread got to the bottom of main loop.\n");
            sleep(1);
            continue;
        }
        // Only after the event was served: one count stands for one event.
        attentionSemaphore.decrementCount();
    }
}

// Serves both an orderly end and a failed initialize, hence the null tests. The sources of work
// are stopped first, the threads get half a second to notice, and the connection is closed near
// the end. It waits for no thread beyond that and frees none of the objects, which a thread not
// yet quiet may still use.
void terminate()
{
    nim_logf(2, "NIM is terminating.\n");
    if (local_adapter_p != nullptr) {
        local_adapter_p->set_closing();
        local_adapter_p->get_handlers()->stop_heartbeating();
        local_adapter_p->get_handlers()->stop_monitoring();
    }
    if (netmon_thread_ptr != nullptr)
        netmon_thread_ptr->deactivate();
    if (receive_thread_p != nullptr)
        receive_thread_p->disable();
    usleep(500000);
    if (send_thread_p != nullptr)
        nim_logf(2, send_thread_p->is_thread_idle_fct() ? "Send thread quiesced.\n" : "Send thread NOT yet quiesced.\n");
    if (receive_thread_p != nullptr)
        nim_logf(2, receive_thread_p->is_disabled_ack_fct() ? "Receive thread quiesced.\n"
                                                            : "Receive thread NOT yet quiesced.\n");
    // Host routes of a stimulation still running go with the process.
    nmDeleteStimRoutes();
    if (command_receive_thread_ptr != nullptr)
        command_receive_thread_ptr->close_connection();
    unpin_memory();
    nim_logf(2, "Termination about to complete.\n");
}

int nim_main(int argc, char **argv)
{
    // Before anything else, so that a check failing during start-up is reported too.
    tpsv_set_assert_errlog(tpsv_assert_errlog);
    const int parsed = nim_parse_command_line(argc, argv);
    if (parsed >= 0)
        return parsed;
    // There is no limit on the tries: the module stays here, trying every two seconds, until the
    // shared memory can be set up.
    while (ia64compat_init() == -1) {
        fprintf(stderr, "ia64compat_init() cannot initialize shared memory. Retrying...\n");
        sleep(2);
    }
    if (!initialize()) {
        terminate();
        if (nim_log_p != nullptr)
            nim_log_p->drain();
        return NIM_EXIT_INIT_FAILED;
    }
    main_loop();
    terminate();
    // After terminate, whose own closing lines must reach the log as well.
    nim_log_p->drain();
    return NIM_EXIT_OK;
}
