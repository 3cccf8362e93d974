// The controller of one network interface module: its program, the child process, the
// connection and its two threads, the commands, and the restart policy. The threads
// only move messages between the socket and two queues; every decision is taken on the
// main thread when it takes a message (check_incoming_packets) or a timer runs.
#include <tpsv_nim_control.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <tpsv_assert.h>
#include <cu_clock.h>
#include <tpsv_config_records.h>
#include <tpsv_errlog.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_timers.h>
#include <tpsv_logthread.h>
#include <tpsv_nim_tables.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_signals.h>
#include <tpsv_state.h>
#include <tpsv_threads.h>
#include <zt_safefile.h>

#include "tpsv_nim_internal.h"

extern char **environ;

NIM_control *NIM_control::NIM_control_array[NIM_CONTROL_MAX] = {};
// One past the highest slot ever used. It does not shrink when a controller goes, so walks over
// the table must skip null slots.
int NIM_control::NIM_control_last_elem = 0;

namespace {

constexpr unsigned kThreadStack = 32768;
constexpr int kPacingUsec = 5000;
constexpr int kMaxArgs = 99;
constexpr int kSendTimeoutSeconds = 5;

// Reserved value on packets_to_nim that ends the send thread.
char exit_marker_byte;
// The address of a private byte can never equal that of an allocated message. It is only compared,
// and every place that empties packets_to_nim must test for it before deleting.
NIM_message *const kExitMarker = reinterpret_cast<NIM_message *>(&exit_marker_byte);

// The pacing point shared by every send thread of the process.
std::mutex pacing_lock;
timeval pacing_last = {0, 0};

// Set while placeholder() constructs its object, so that the constructor does not call
// placeholder() again without end.
bool making_placeholder = false;

// Gives the fallback for an unset, empty, zero, negative, overflowing or partly numeric value:
// "20" gives 20, "20s" gives the fallback. errno is cleared first because strtol reports overflow
// through it.
int positive_env(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (v == nullptr || v[0] == '\0')
        return fallback;
    char *end;
    errno = 0;
    const long n = strtol(v, &end, 10);
    return errno == 0 && *end == '\0' && n > 0 && n <= 0x7fffffff ? static_cast<int>(n) : fallback;
}

// A program runs only from an absolute path whose every directory, and the file itself,
// is root's and writable by neither group nor others, and when it is a regular file:
// else anyone who could change it would run code as the daemon. Returns a descriptor
// of the file (O_PATH) to execute, or -1 with errno.
int open_trusted_program(const char *path)
{
    if (path[0] != '/') {
        errno = EACCES;
        return -1;
    }
    // The tests use the open descriptor, not the name, so they apply to the very object that the
    // walk continues from or that is executed.
    auto trusted = [](int fd, bool regular) {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return false;
        if (regular ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))
            return false;
        return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    std::string rest(path + 1);
    // Walks one component at a time, holding a single directory descriptor. For "/a/b" it tests
    // "/", opens "a" relative to it, tests "a", then opens "b" as the last part and tests that it
    // is a regular file.
    for (;;) {
        if (!trusted(dir, false)) {
            ::close(dir);
            errno = EACCES;
            return -1;
        }
        const size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        const bool last = slash == std::string::npos;
        // An empty part comes from a doubled or trailing slash and means the same directory again;
        // a trailing slash therefore fails the regular-file test. A symbolic link is not followed:
        // as a directory it fails to open, and as the last part it yields the link itself, which
        // is not a regular file.
        int next = part.empty() ? dup(dir)
                                : openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY));
        ::close(dir);
        if (next < 0)
            return -1;
        if (last) {
            if (!trusted(next, true)) {
                ::close(next);
                errno = EACCES;
                return -1;
            }
            return next;
        }
        dir = next;
        rest.erase(0, slash + 1);
    }
}

// The module socket's directory: HB_SOCKETDIR when set, else "<RUNDIR>/nim", made 0700
// and used only when it is our own directory that nobody else may enter.
bool socket_dir(char *out, size_t size)
{
    const char *env = getenv("HB_SOCKETDIR");
    if (env != nullptr && env[0] != '\0') {
        snprintf(out, size, "%s", env);
        return true;
    }
    const size_t n = strlen(RUNDIR);
    // The slash is added only when RUNDIR does not end in one. A name that would be cut short
    // counts as failure instead of naming another directory.
    if (static_cast<size_t>(snprintf(out, size, "%.255s%snim", RUNDIR, n > 0 && RUNDIR[n - 1] == '/' ? "" : "/")) >= size)
        return false;
    // An existing directory is the normal case after the first start; its type, owner and mode are
    // examined below.
    if (mkdir(out, 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = zt::open_no_symlinks(out, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    // Mode 0755 & 077 is 055, not zero, so the mode is reduced to 0700. The change goes through
    // the descriptor whose owner was just examined.
    if (ok && (st.st_mode & 077) != 0)
        ok = fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

void log_call_result(const char *call, long rc, int line)
{
    print_imsg(738, progname, CurAdap, __FILE_NAME__, line, call, rc);
}

} // namespace

// --- construction and the table --------------------------------------------------

NIM_control::NIM_control()
    : magic(NIM_CONTROL_MAGIC), current_address(UNKNOWN_IP_ADDR), current_downstream_neighbor(UNKNOWN_IP_ADDR),
      current_upstream_neighbor(UNKNOWN_IP_ADDR), packets_to_nim(new SafeQueue), packets_from_nim(new SafeQueue)
{
    // Slot 0 must be taken by the placeholder before the first real controller looks for a slot.
    if (!making_placeholder && NIM_control_array[0] == nullptr)
        placeholder();
    snprintf(interface_name, sizeof interface_name, "<none>");
    are_you_alive_period = {positive_env("HA_NIM_ARE_YOU_ALIVE_PERIOD", 15), 0};
    dead_counter_threshold = positive_env("HA_NIM_DEAD_COUNTER_THRESHOLD", 3);
    for (int i = 0; i < NIM_CONTROL_MAX; ++i) {
        // A slot is free when it lies beyond the used part or was emptied by a destructor. With no
        // free slot the index stays -1, which run() treats as a failed fork.
        if (i >= NIM_control_last_elem || NIM_control_array[i] == nullptr) {
            NIM_control_array[i] = this;
            NIM_control_my_index = i;
            if (i >= NIM_control_last_elem)
                NIM_control_last_elem = i + 1;
            break;
        }
    }
}

NIM_control *NIM_control::placeholder()
{
    if (NIM_control_array[0] == nullptr) {
        making_placeholder = true;
        new NIM_control; // takes slot 0 and stays for the process
        making_placeholder = false;
    }
    return NIM_control_array[0];
}

NIM_control::~NIM_control()
{
    // In these states no thread uses the queues any longer: shutdown() joins both threads before
    // it sets DEL_OBJECT, and before the first run() none exist.
    TPSV_ASSERT(state == NIM_STATE_DEL_OBJECT || state == NIM_STATE_NO_NIM);
    unschedule_all();
    NIM_message *m;
    // The count is tested first because taking from an empty queue blocks. Received messages carry
    // a handler set allocated by the receive thread, which is deleted separately; commands are
    // made with none.
    while (packets_from_nim->numElements() > 0) {
        packets_from_nim->dequeElement(reinterpret_cast<void **>(&m));
        delete m->get_handlers();
        delete m;
    }
    while (packets_to_nim->numElements() > 0) {
        packets_to_nim->dequeElement(reinterpret_cast<void **>(&m));
        if (m != kExitMarker)
            delete m;
    }
    delete packets_to_nim;
    delete packets_from_nim;
    delete nim_comm_ptr;
    if (state != NIM_STATE_NO_NIM)
        print_imsg(874, progname, CurAdap, interface_name, NIM_control_my_index);
    if (NIM_control_my_index >= 0)
        NIM_control_array[NIM_control_my_index] = nullptr;
    magic = 0;
}

void NIM_control::unschedule_all()
{
    if (daemon_timer_p == nullptr)
        return;
    for (timer_id_t *id : {&are_you_alive_timer_id, &are_you_alive_resp_timer_id, &open_response_timer_id,
                           &open_retry_timer_id, &waiting_for_death_timer_id, &waiting_for_death_eof_timer_id,
                           &pending_disable_timer_id}) {
        // Id 0 means not scheduled, and each id is zeroed after use so that it is not unscheduled
        // twice.
        if (*id != 0)
            daemon_timer_p->unschedule(*id);
        *id = 0;
    }
}

NIM_control *NIM_control::get_first()
{
    for (int i = 0; i < NIM_control_last_elem; ++i)
        if (NIM_control_array[i] != nullptr)
            return NIM_control_array[i];
    return nullptr;
}

NIM_control *NIM_control::get_next(NIM_control *current)
{
    // Continues from the index stored in current, so a caller that may destroy current must fetch
    // the next controller beforehand.
    for (int i = current->NIM_control_my_index + 1; i < NIM_control_last_elem; ++i)
        if (NIM_control_array[i] != nullptr)
            return NIM_control_array[i];
    return nullptr;
}

// Commands go in with direction 1 and the send thread takes them with 0; the receive thread puts
// messages in with 0 and the main thread takes them with 1.
void NIM_control::queue_packet(NIM_message *message, int direction)
{
    (direction == 1 ? packets_to_nim : packets_from_nim)->queueElement(message);
}

void NIM_control::get_packet(NIM_message **message, int direction)
{
    void *e;
    (direction == 1 ? packets_from_nim : packets_to_nim)->dequeElement(&e);
    *message = static_cast<NIM_message *>(e);
}

// --- init and run ----------------------------------------------------------------

void NIM_control::init(int offset)
{
    // The program comes from the first source that has one: the module configured for the
    // interface name of this address, then nim_pathname for the offset, then the built-in IP
    // program. A non-IP network has no built-in program.
    network_offset = offset;
    server_state &net = am_group[offset];
    // The precision bounds the read to the array, so the field need not be null-terminated.
    snprintf(interface_name, sizeof interface_name, "%.*s", static_cast<int>(sizeof net.myself.type),
             net.myself.type);
    if (net.nonIpFlag) {
        snprintf(device_name, sizeof device_name, "%.*s", static_cast<int>(sizeof net.myself.devName),
                 net.myself.devName);
        addrtype = NIM_ADDRTYPE_NONIP;
    } else {
        addrtype = NIM_ADDRTYPE_IPV4;
    }
    bool chosen = false;
    const uint16_t index = mon_adapters_index_by_address(net.myself.address);
    // 65535 is the index for an address that is not among the monitored adapters.
    if (index != 65535) {
        uint32_t address;
        char type[9] = {};
        uint16_t number;
        if (mon_adapters_retrieve(index, &address, type, &number))
            snprintf(interface_name, sizeof interface_name, "%.8s", type);
        char module[64], path[128], para[64];
        if (nim_local_adapter_ptr != nullptr && nim_adapter_ptr != nullptr &&
            nim_local_adapter_ptr->get_by_interface_name(interface_name, module) &&
            nim_adapter_ptr->get_by_name(module, path, para)) {
            snprintf(pathname, sizeof pathname, "%.127s", path);
            snprintf(parameters, sizeof parameters, "%.63s", para);
            chosen = true;
        }
    }
    if (!chosen) {
        if (nim_pathname[offset][0] != '\0')
            snprintf(pathname, sizeof pathname, "%.127s", nim_pathname[offset]);
        else
            snprintf(pathname, sizeof pathname, "%s", net.nonIpFlag ? NIM_NO_PROGRAM : NIM_DEFAULT_IP_PROGRAM);
        snprintf(parameters, sizeof parameters, "%.63s", netparameters[offset]);
    }
    // Gives each controller of the same interface its own log name. If the others have numbers 0
    // and 2, the value goes from 0 to 1 and then to 3, and the name ends in ".3"; number 0 adds no
    // suffix.
    for (NIM_control *c = get_first(); c != nullptr; c = get_next(c))
        if (c != this && strcmp(c->interface_name, interface_name) == 0 && c->logfile_seqno >= logfile_seqno)
            logfile_seqno = c->logfile_seqno + 1;
    char name[256];
    if (logfile_seqno >= 1)
        snprintf(name, sizeof name, "nim.%.120s.%.95s.%d", group_name, interface_name, logfile_seqno);
    else
        snprintf(name, sizeof name, "nim.%.120s.%.95s", group_name, interface_name);
    if (qvname[0] != '\0')
        snprintf(logfile_name, sizeof logfile_name, "%.200s.%.50s", name, qvname);
    else
        snprintf(logfile_name, sizeof logfile_name, "%s", name);
}

void NIM_control::run()
{
    // The previous process must have been reaped, since pid is overwritten below. The flags are
    // reset before the new threads exist, because both threads test them at once.
    TPSV_ASSERT(pid == 0);
    threads_should_exit = 0;
    is_socket_ready = 0;
    accept_failed = 0;

    char sockdir[300];
    const bool dir_ok = socket_dir(sockdir, sizeof sockdir);

    // Everything the child needs is made before the fork: after it, only calls that
    // are safe in a copy of a threaded process.
    std::vector<std::string> words{pathname};
    const char *level = getenv("HB_NIM_LOG_LEVEL");
    if (level != nullptr && level[0] != '\0') {
        words.emplace_back("-l");
        words.emplace_back(level);
    }
    {
        // Splits at blanks, tabs and newlines without any quoting: "-a  5" gives "-a" and "5". The
        // list stops at kMaxArgs words, program and log level included.
        std::string p(parameters);
        size_t at = 0;
        while (words.size() < kMaxArgs) {
            at = p.find_first_not_of(" \t\n", at);
            if (at == std::string::npos)
                break;
            const size_t end = p.find_first_of(" \t\n", at);
            words.push_back(p.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end;
        }
    }
    // argv points into the strings of words, so words must not change from here on; the same holds
    // for envp and env_words.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words;
    // Inherited settings of these two variables are left out, so that the child sees just the
    // values appended below.
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        if (strncmp(*e, "HA_NIM_LOGFILENAME=", 19) != 0 && strncmp(*e, "HB_SOCKETDIR=", 13) != 0)
            env_words.emplace_back(*e);
    env_words.push_back(std::string("HA_NIM_LOGFILENAME=") + logfile_name);
    env_words.push_back(std::string("HB_SOCKETDIR=") + sockdir);
    std::vector<char *> envp;
    for (std::string &w : env_words)
        envp.push_back(w.data());
    envp.push_back(nullptr);
    // Opened before the fork, so that the child only has to use the descriptor or pass on the
    // error. A failure does not stop the fork: it becomes the child's exit status, and
    // check_dead_nim treats it as any other death.
    const int program = open_trusted_program(pathname);
    const int program_errno = program < 0 ? errno : 0;

    pid_t child;
    int fork_errno = 0;
    if (!is_in_table()) {
        child = -1; // a 33rd controller: refused like a failed fork
        fork_errno = EAGAIN;
    } else {
        child = fork();
        fork_errno = errno;
    }
    if (child == 0) {
        // Only the forking thread exists in the child, so the logging thread is marked as not
        // running.
        logging_thread_on.store(0);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives an exec; without this the module would start with the daemon's
        // blocked signals.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // An errno from 1 to 99 is the exit status itself, for example 13 for EACCES on Linux;
        // anything else becomes 100.
        if (program < 0)
            _exit(program_errno >= 1 && program_errno <= 99 ? program_errno : 100);
        // Closes the daemon's descriptors from 3 upwards except the program's. With program 7 the
        // two calls close 3 to 6 and 8 upwards. Standard input, output and error stay open.
        if (program > 3)
            syscall(SYS_close_range, 3u, static_cast<unsigned>(program - 1), 0u);
        syscall(SYS_close_range, static_cast<unsigned>(program + 1), ~0u, 0u);
        // With an empty path and AT_EMPTY_PATH the kernel runs the file behind the descriptor, so
        // the file examined before the fork is the one executed even if the name now leads
        // elsewhere.
        syscall(SYS_execveat, program, "", argv.data(), envp.data(), AT_EMPTY_PATH);
        _exit(errno >= 1 && errno <= 99 ? errno : 100);
    }
    if (program >= 0)
        ::close(program);

    if (child < 0) {
        if (!open_error_log) {
            fc_eid_t eid;
            ErrText<20> ifn(interface_name);
            ErrText<10> d1("SYSCALL");
            ErrText<30> d2("fork");
            int v1 = fork_errno, v2 = 0;
            print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NIM_OPEN_ERROR_ER, FFDC_ERROR, &eid, nullptr, 5, 20,
                         ifn.b, 10, d1.b, 30, d2.b, 4, &v1, 4, &v2);
            print_error("NIM_control::run", 276, progname, CurAdap, interface_name, "SYSCALL", "fork", fork_errno, 0);
            open_error_log = 1;
        }
        print_imsg(739, progname, CurAdap, __FILE_NAME__, __LINE__, "fork", -1, fork_errno);
        // 1 marks a module that never started. Being nonzero it lets the death timer run
        // check_dead_nim, which skips waitpid for it but counts a death, so failed forks use up
        // restarts as well.
        pid = 1;
    } else {
        pid = child;
        version = NIM_PROTOCOL_VERSION;
        const char *path = get_NIM_comm_ud_sockname(sockdir, pathname, pid);
        // These initial values stand when the socket directory could not be used, so that case is
        // reported like a failed NIM_comm.
        nim_comm_status_t st = NIM_COMM_STAT_SOCKET_ERROR;
        int err = EACCES;
        NIM_comm *comm = nullptr;
        if (dir_ok)
            comm = new NIM_comm(0, path, st, err);
        if (st != NIM_COMM_STAT_OK) {
            delete comm;
            comm = nullptr;
            nim_comm_stat = st;
            nim_comm_error_code = err;
            print_error("NIM_control::run", 276, progname, CurAdap, interface_name, "NIM_comm", path,
                        static_cast<int>(st), err);
        }
        nim_comm_ptr = comm;
    }

    state = NIM_STATE_NOT_CONNECTED;
    alive_counter = 0;
    not_alive_counter = 0;
    // The first look at the child comes after 10 s. Even a failed start needs this timer, since it
    // leads to the restart or to giving up.
    waiting_for_death_timer_id = schedule_in(check_dead_nim_timer_fct, this, {10, 0});
    pending_disable_timer_id = 0;
    is_socket_ready = 0;
    nim_msg_error_cnt = 0;
    // The threads start last because they read pid and nim_comm_ptr, which must be set by then.
    // nim_comm_ptr may be null; both threads allow for that.
    if (child > 0) {
        is_send_thread_created = create_nim_thread(&send_thread_id, nim_send_thread_main, this);
        is_rcv_thread_created = create_nim_thread(&rcv_thread_id, nim_receive_thread_main, this);
    }
}

int NIM_control::create_nim_thread(pthread_t *id, void *(*fn)(void *), void *arg)
{
    // Problems with the attributes are only logged, and the thread is still created. The result, 1
    // or 0, is kept in the is_..._created fields, which tell shutdown() whether there is a thread
    // to join.
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        log_call_result("pthread_attr_init", rc, __LINE__);
        return 0;
    }
    if ((rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM)) != 0)
        log_call_result("pthread_attr_setscope", rc, __LINE__);
    if ((rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE)) != 0)
        log_call_result("pthread_attr_setdetachstate", rc, __LINE__);
    set_stack_size(&attr, tpsv_thread_stack(kThreadStack));
    const int created = pthread_create(id, &attr, fn, arg);
    if (created != 0)
        log_call_result("pthread_create", created, __LINE__);
    if ((rc = pthread_attr_destroy(&attr)) != 0)
        log_call_result("pthread_attr_destroy", rc, __LINE__);
    return created == 0 ? 1 : 0;
}

// --- commands ----------------------------------------------------------------------

sockaddr_in NIM_control::to_sockaddr(uint32_t address) const
{
    // The address is already in network order and is stored as it is; only the port is converted.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(HB_SOCKET));
    a.sin_addr.s_addr = address;
    return a;
}

// Takes ownership of m. A queued command is deleted by the send thread or when the queue is
// emptied; one that failed to pack is deleted here. The caller is not told and changes its state
// all the same.
void NIM_control::queue_command(NIM_message *m, nim_message_stat_t packed)
{
    if (packed != NIM_MESSAGE_OK) {
        print_error("NIM_control", 273, progname, CurAdap, static_cast<int>(packed), 0);
        delete m;
        return;
    }
    queue_packet(m, 1);
}

namespace {

NIM_message *command(NIM_control *c) { return new NIM_message(c->nim_comm_ptr, NIM_MSG_MAXIMUM, nullptr); }

bool is_ipv4(const NIM_control *c)
{
    TPSV_ASSERT(c->addrtype == NIM_ADDRTYPE_IPV4 || c->addrtype == NIM_ADDRTYPE_NONIP);
    return c->addrtype == NIM_ADDRTYPE_IPV4;
}

// For example, 1 s and 500000 us give 1500; a remainder below one millisecond is dropped.
long ms_of(const timeval &t) { return static_cast<long>(t.tv_sec) * 1000 + t.tv_usec / 1000; }

void unexpected_state(const char *fn, nim_control_state_t s)
{
    print_imsg(871, progname, CurAdap, fn, get_nim_state_str(s));
}

} // namespace

void NIM_control::open(int offset)
{
    if (state != NIM_STATE_NOT_CONNECTED) {
        unexpected_state("open", state);
        return;
    }
    // This open replaces the pending retry, which would otherwise fire later and open a second
    // time.
    if (is_retrying_open) {
        cancel_timer(open_retry_timer_id);
        is_retrying_open = 0;
    }
    network_offset = offset;
    server_state &net = am_group[offset];
    nim_open_data_t data{};
    data.min_packet_size = TPSV_PACKET_HEADER_SIZE;
    data.max_packet_size = TPSV_PACKET_SIZE;
    data.num_send_retries = 4;
    current_address = net.myself.address;
    NIM_message *m = command(this);
    nim_message_stat_t packed;
    if (!is_ipv4(this)) {
        packed = m->pack_open_nonIP_cmd(version, device_name, data);
    } else {
        // Collects the addresses of up to 15 of our other adapters whose network has the same base
        // name as this one. Offsets without an allocated entry or without a known address are
        // passed over.
        std::vector<sockaddr_in> local;
        char base[48], other[48];
        get_net_basename(netname[offset], base);
        for (int o = 0; o < TPSV_MAX_OFFSETS && local.size() < 15; ++o) {
            if (o == offset || !am_group.is_entry_allocated(o))
                continue;
            const uint32_t a = am_group[o].myself.address;
            if (a != UNKNOWN_IP_ADDR && a != 0 && strcmp(get_net_basename(netname[o], other), base) == 0)
                local.push_back(to_sockaddr(a));
        }
        std::vector<sockaddr_in> remote;
        // last_node and last_id are the last valid indexes, hence the <=. Only the address field
        // is filled in these entries, nodes first and service addresses after them.
        for (int i = 0; i <= net.all_nodes.last_node; ++i) {
            sockaddr_in a{};
            a.sin_addr.s_addr = net.all_nodes.node[i].defined;
            remote.push_back(a);
        }
        for (int i = 0; i <= net.service_list.last_id; ++i) {
            sockaddr_in a{};
            a.sin_addr.s_addr = net.service_list.id[i].address;
            remote.push_back(a);
        }
        packed = m->pack_open_IPv4_cmd(version, to_sockaddr(current_address), static_cast<int>(local.size()),
                                       local.data(), static_cast<int>(remote.size()), remote.data(), data);
    }
    queue_command(m, packed);
    // Armed even when packing failed, so an open that never reached the module still runs into the
    // 50 s limit. shutdown() cancels this timer when it finds the state WAIT_OPEN.
    open_response_timer_id = schedule_in(no_response_open_timer_fct, this, {50, 0});
    state = NIM_STATE_WAIT_OPEN;
}

void NIM_control::start_hb(int length, const void *packet)
{
    if (state != NIM_STATE_OPEN && state != NIM_STATE_HEARTBEATING) {
        unexpected_state("start_hb", state);
        return;
    }
    // Must precede the new neighbour's assignment, since stop_hb names the old one from
    // current_downstream_neighbor. It also sets the state to OPEN, which the end of this method
    // changes back.
    if (is_heartbeating)
        stop_hb();
    server_state &net = am_group[network_offset];
    const nim_hb_send_info_t info = {static_cast<uint32_t>(ms_of(net.Thbeat_send_interval))};
    current_downstream_neighbor = net.my_neighbor[EDownStream].address;
    NIM_message *m = command(this);
    queue_command(m, is_ipv4(this) ? m->pack_start_hb_IPv4(version, to_sockaddr(current_downstream_neighbor),
                                                           length, packet, info)
                                   : m->pack_start_hb_nonIP(version, length, packet, info));
    is_heartbeating = 1;
    state = NIM_STATE_HEARTBEATING;
}

void NIM_control::stop_hb()
{
    if (state != NIM_STATE_HEARTBEATING || !is_heartbeating)
        return;
    NIM_message *m = command(this);
    // Uses the remembered address, because the neighbour recorded in am_group may have changed
    // since the start command.
    queue_command(m, is_ipv4(this) ? m->pack_stop_hb_IPv4(version, to_sockaddr(current_downstream_neighbor))
                                   : m->pack_stop_hb_nonIP(version));
    current_downstream_neighbor = UNKNOWN_IP_ADDR;
    is_heartbeating = 0;
    // A running monitor is not affected: is_monitoring stays set, and the monitor commands accept
    // OPEN as well as HEARTBEATING.
    state = NIM_STATE_OPEN;
}

void NIM_control::start_monitor()
{
    if (state != NIM_STATE_OPEN && state != NIM_STATE_HEARTBEATING) {
        unexpected_state("start_monitor", state);
        return;
    }
    // As with the heartbeat, the old monitor is ended first, while current_upstream_neighbor still
    // holds the address it was started with.
    if (is_monitoring)
        stop_monitor();
    server_state &net = am_group[network_offset];
    nim_hb_monitor_info_t info{};
    info.group[0] = net.my_gid.address;
    info.group[1] = net.my_gid.instance;
    info.how_often_msec = static_cast<uint32_t>(ms_of(net.Thbeat_rcv_interval));
    info.sensitivity = static_cast<uint32_t>(net.FIBRILLATE);
    current_upstream_neighbor = net.my_neighbor[EUpStream].address;
    NIM_message *m = command(this);
    queue_command(m, is_ipv4(this) ? m->pack_start_monitor_IPv4(version, to_sockaddr(current_upstream_neighbor), info)
                                   : m->pack_start_monitor_nonIP(version, info));
    is_monitoring = 1;
    state = NIM_STATE_HEARTBEATING;
}

void NIM_control::stop_monitor()
{
    if (state != NIM_STATE_OPEN && state != NIM_STATE_HEARTBEATING) {
        unexpected_state("stop_monitor", state);
        return;
    }
    if (!is_monitoring)
        return;
    NIM_message *m = command(this);
    queue_command(m, is_ipv4(this) ? m->pack_stop_monitor_IPv4(version, to_sockaddr(current_upstream_neighbor))
                                   : m->pack_stop_monitor_nonIP(version));
    current_upstream_neighbor = UNKNOWN_IP_ADDR;
    is_monitoring = 0;
}

namespace {

// The fields of a daemon packet that sending looks at.
int32_t packet_int(const void *packet, int offset)
{
    int32_t v;
    // Copied bytewise because the packet need not be aligned for an int32_t.
    memcpy(&v, static_cast<const char *>(packet) + offset, 4);
    return v;
}

uint16_t relayed_port(const void *packet)
{
    uint16_t port;
    memcpy(&port, static_cast<const char *>(packet) + 44, 2);
    return port;
}

// The payload of a relayed message: its bytes from the message area, at most what the
// packet holds.
int payload_length(int length, const void *packet)
{
    // The length field in the packet is limited by what was really passed in. With 100 bytes after
    // the header, a field of 500 gives 100, a field of 40 gives 40 and a negative one gives 0.
    const int32_t len = packet_int(packet, 12);
    const int room = length - TPSV_PACKET_HEADER_SIZE;
    return len < 0 ? 0 : (len > room ? (room > 0 ? room : 0) : len);
}

// The socket relayed messages leave from, the daemon socket layer's (tpsv_nim_listener);
// -1 without one.
int relay_socket()
{
    int (*socket)() = tpsv_nim_listener().relaySocket;
    return socket != nullptr ? socket() : -1;
}

} // namespace

void NIM_control::send_msg(int length, const void *packet, uint32_t destination)
{
    if (state != NIM_STATE_OPEN && state != NIM_STATE_HEARTBEATING) {
        unexpected_state("send_msg", state);
        return;
    }
    in_addr d{destination};
    print_imsg(872, progname, CurAdap, interface_name, inet_ntoa(d), length);
    // A packet shorter than a header has no kind field to read, so it counts as kind 0 and is sent
    // like an ordinary one.
    const int kind = length >= TPSV_PACKET_HEADER_SIZE ? packet_int(packet, 8) : 0;
    NIM_message *m = command(this);
    if (!is_ipv4(this)) {
        TPSV_ASSERT(kind != DAEMON_ROUTING_PRM_MESSAGE);
        queue_command(m, m->pack_msg_nonIP(version, length, packet));
        return;
    }
    sockaddr_in to = to_sockaddr(destination);
    if (kind == PING_ACK)
        to.sin_port = htons(7);
    if (kind == DAEMON_ROUTING_PRM_MESSAGE) {
        // The packet holds the port in host order, hence the htons. The header is stripped, so the
        // receiver at that port gets the bare payload.
        to.sin_port = htons(relayed_port(packet));
        queue_command(m, m->pack_msg_IPv4(version, to, payload_length(length, packet),
                                          static_cast<const char *>(packet) + TPSV_PACKET_HEADER_SIZE));
        return;
    }
    queue_command(m, m->pack_msg_IPv4(version, to, length, packet));
}

int NIM_control::send_msg_to_loopback(int length, const void *packet)
{
    if (length < TPSV_PACKET_HEADER_SIZE)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(relayed_port(packet));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without a relay socket the descriptor is -1, sendto fails, and the caller gets -1.
    return static_cast<int>(sendto(relay_socket(), static_cast<const char *>(packet) + TPSV_PACKET_HEADER_SIZE,
                                   static_cast<size_t>(payload_length(length, packet)), 0,
                                   reinterpret_cast<sockaddr *>(&to), sizeof to));
}

void NIM_control::close()
{
    print_imsg(875, progname, CurAdap, interface_name);
    // Done before the state test, so that a close also ends a waiting retry when the adapter is
    // not open and no close command is sent.
    if (is_retrying_open) {
        cancel_timer(open_retry_timer_id);
        is_retrying_open = 0;
    }
    if (state != NIM_STATE_OPEN && state != NIM_STATE_HEARTBEATING) {
        unexpected_state("close", state);
        return;
    }
    // waiting_alive_response tells which of the two timers is armed: the one for the next question
    // or the one for the missing answer.
    cancel_timer(waiting_alive_response ? are_you_alive_resp_timer_id : are_you_alive_timer_id);
    NIM_message *m = command(this);
    queue_command(m, is_ipv4(this) ? m->pack_close_IPv4_cmd(version, to_sockaddr(current_address))
                                   : m->pack_close_nonIP_cmd(version, device_name));
    // The process, its connection and both threads stay, so a later open() can use the same module
    // again.
    state = NIM_STATE_NOT_CONNECTED;
    is_heartbeating = 0;
    is_monitoring = 0;
    current_downstream_neighbor = UNKNOWN_IP_ADDR;
    current_upstream_neighbor = UNKNOWN_IP_ADDR;
}

void NIM_control::send_are_you_alive()
{
    NIM_message *m = command(this);
    queue_command(m, m->pack_are_you_alive(version));
}

void NIM_control::dms_start()
{
    NIM_message *m = command(this);
    queue_command(m, m->pack_dms_start(version));
}

void NIM_control::dms_stop()
{
    NIM_message *m = command(this);
    queue_command(m, m->pack_dms_stop(version));
}

// Call it before shutdown(): the send thread stops at the exit marker, so an exit command queued
// after that marker would not be sent. The flag makes check_dead_nim treat the death as expected
// and skip its error report.
void NIM_control::tell_nim_to_exit()
{
    is_told_to_terminate = 1;
    NIM_message *m = command(this);
    queue_command(m, m->pack_exit(version));
}

void NIM_control::cancel_disable_timer()
{
    cancel_timer(pending_disable_timer_id);
}

// --- the module's messages ---------------------------------------------------------

void NIM_control::check_incoming_packets()
{
    // The exchange reads and clears in one step, so a drop counted by the receive thread in
    // between is not lost.
    const unsigned dropped = dropped_from_nim.exchange(0);
    numInvalidMesg += dropped;
    if (accept_failed.exchange(0) != 0) {
        got_eof();
        return;
    }
    // get_packet would block the main thread on an empty queue.
    if (packets_from_nim->numElements() == 0)
        return;
    NIM_message *m;
    get_packet(&m, 1);
    nim_message_stat_t s;
    const bool errored = m->is_error(s);
    nim_msg_version_t v = errored ? nim_msg_version_t{0, 0} : m->get_version();
    // With the daemon at 2.1, messages of 2.2 and 3.0 are newer, while 2.1 and 2.0 are not. A
    // newer message is not handled but counts as an error below.
    const bool newer = !errored && (v.major > version.major || (v.major == version.major && v.minor > version.minor));
    int result = s;
    NIM_control *const self = this;
    // A handler may end up destroying this controller, which nim_handling_end reports. Until that
    // answer is known, only locals may be used; m has already left the queue, so the destructor
    // cannot have deleted it.
    nim_handling_begin(self);
    if (!errored && !newer)
        result = m->handle_incoming_message();
    const int type = static_cast<int>(m->get_message_type());
    delete m->get_handlers();
    delete m;
    if (nim_handling_end(self))
        return; // the controller was destroyed while its message was handled

    if (result == NIM_MESSAGE_OK && !newer)
        return;
    if (result == NIM_MESSAGE_EOF) {
        got_eof();
        return;
    }
    // The count covers one run of the module, since run() resets it. Four bad messages are only
    // reported; the fifth also goes to the error log and ends the module.
    ++nim_msg_error_cnt;
    const int msg_version = v.major * 1000 + v.minor;
    fc_eid_t eid = {};
    if (nim_msg_error_cnt > 4) {
        const int daemon_version = version.major * 1000 + version.minor;
        int f1 = result, f2 = type, f3 = nim_msg_error_cnt, f4 = msg_version, f5 = daemon_version;
        ErrText<20> ifn(interface_name);
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NIM_ERROR_MSG_ER, FFDC_ERROR, &eid, nullptr, 6, 4, &f1, 4, &f2,
                     4, &f3, 4, &f4, 4, &f5, 20, ifn.b);
    }
    print_error("check_incoming_packets", 279, progname, CurAdap, interface_name, result, type, nim_msg_error_cnt,
                msg_version, static_cast<const char *>(eid));
    if (nim_msg_error_cnt > 4) {
        // The order matters: the exit command has to be in the queue ahead of the marker that
        // shutdown() adds.
        tell_nim_to_exit();
        shutdown(0);
    }
}

void NIM_control::got_eof()
{
    print_imsg(876, progname, CurAdap, interface_name);
    shutdown(0);
}

// Normally passes twice for one module. The first call stops the threads, drops the connection and
// waits in WAIT_DEATH for the process to end; then check_dead_nim clears pid and calls again, and
// that second call restarts the module or gives it up.
void NIM_control::shutdown(int forced)
{
    // The flag stays set, so the later shutdown(0) from check_dead_nim still knows not to restart.
    if (forced)
        is_forced_shutdown = 1;
    print_imsg(877, progname, CurAdap, interface_name, static_cast<int>(pid), is_forced_shutdown, dead_counter);
    if (state != NIM_STATE_NO_NIM && state != NIM_STATE_DEL_OBJECT && state != NIM_STATE_WAIT_DEATH) {
        // Both steps are needed: the flag ends the loops that wait for the connection, and the
        // marker wakes a send thread blocked on an empty queue.
        threads_should_exit = 1;
        packets_to_nim->queueElement(kExitMarker);
        // The send thread delivers a queued HA_NIM_EXIT (its writes are bounded in time)
        // and half-closes; then a receive thread blocked by a module that stalled
        // mid-message returns at once.
        if (is_send_thread_created) {
            const int rc = pthread_join(send_thread_id, nullptr);
            if (rc != 0)
                log_call_result("pthread_join(send_thread_id)", rc, __LINE__);
            is_send_thread_created = 0;
        }
        if (nim_comm_ptr != nullptr) {
            nim_comm_ptr->shutdown_both();
            // A module that never connected leaves the receive thread polling the
            // listening socket; shut down, that socket wakes it at once.
            if (!is_socket_ready)
                (void)::shutdown(nim_comm_ptr->get_socket(), SHUT_RDWR);
        }
        if (is_rcv_thread_created) {
            const int rc = pthread_join(rcv_thread_id, nullptr);
            if (rc != 0)
                log_call_result("pthread_join(rcv_thread_id)", rc, __LINE__);
            is_rcv_thread_created = 0;
        }
        print_imsg(878, progname, CurAdap);
        NIM_message *m;
        // With both threads joined nobody else touches the queues. They are emptied because the
        // next run() uses the same two, and messages of the old connection must not reach the new
        // module.
        while (packets_from_nim->numElements() > 0) {
            get_packet(&m, 1);
            delete m->get_handlers();
            delete m;
        }
        while (packets_to_nim->numElements() > 0) {
            get_packet(&m, 0);
            // The marker is still here when no send thread was created to take it.
            if (m != kExitMarker)
                delete m;
        }
        delete nim_comm_ptr;
        nim_comm_ptr = nullptr;
        if (state == NIM_STATE_WAIT_OPEN)
            cancel_timer(open_response_timer_id);
        if (is_retrying_open) {
            cancel_timer(open_retry_timer_id);
            is_retrying_open = 0;
        }
        cancel_timer(waiting_alive_response ? are_you_alive_resp_timer_id : are_you_alive_timer_id);
        waiting_alive_response = 0;
        cancel_timer(pending_disable_timer_id);
        // Remembers that the adapter was in use, because the state is overwritten below before the
        // second call decides what to report.
        if (state == NIM_STATE_OPEN || state == NIM_STATE_HEARTBEATING)
            old_state = state;
    }
    if (pid != 0) {
        state = NIM_STATE_WAIT_DEATH;
        timeval soon;
        GET_TIME_OF_DAY(soon);
        soon.tv_sec += 1;
        // The timer armed by run() is moved to one second from now rather than doubled.
        if (waiting_for_death_timer_id != 0)
            daemon_timer_p->reschedule(waiting_for_death_timer_id, soon);
        else
            waiting_for_death_timer_id = daemon_timer_p->schedule(check_dead_nim_timer_fct, this, soon);
        // Set once for each wait, so repeated calls in WAIT_DEATH do not push the 60 s limit
        // further away.
        if (waiting_for_death_eof_timer_id == 0)
            waiting_for_death_eof_timer_id = schedule_in(wait_for_dead_nim_timer_fct, this, {60, 0});
        return;
    }
    cancel_timer(waiting_for_death_eof_timer_id);
    // check_dead_nim has already counted this death. Counting from 0 with a threshold of 3, the
    // first and second deaths lead to a restart and the third gives the module up.
    if (!is_forced_shutdown && dead_counter < dead_counter_threshold) {
        state = NIM_STATE_NO_NIM;
        is_restarting = 1;
        // run() stores a new id in this field, so the old timer must be cancelled while its id is
        // still known.
        cancel_timer(waiting_for_death_timer_id);
        run();
        if (!hbSimDeath && send_receive_enabled[network_offset])
            open(network_offset);
        return;
    }
    // Without an address the controller is no longer found by an address search while it waits to
    // be deleted.
    current_address = UNKNOWN_IP_ADDR;
    state = NIM_STATE_DEL_OBJECT;
    cancel_timer(waiting_for_death_timer_id);
    if (!is_forced_shutdown && old_state >= NIM_STATE_NO_NIM && old_state <= NIM_STATE_HEARTBEATING &&
        adapter_enabled[network_offset])
        local_adapter_down(this, network_offset, am_group[network_offset].myself.address, true);
}

void NIM_control::check_dead_nim()
{
    if (pid == 0)
        return;
    int exit_value = 0, signo = 0, core = 0;
    // pid 1 is the mark left by run() for a failed fork, not a child of ours, so there is nothing
    // to reap and no log to save.
    if (pid != 1) {
        int status;
        // WNOHANG keeps the main thread from blocking; 0 means the module is still running.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r < 0) {
            log_call_result("waitpid", r, __LINE__);
            return;
        }
        if (r == 0)
            return;
        if (WIFSIGNALED(status)) {
            signo = WTERMSIG(status);
            core = WCOREDUMP(status) ? 1 : 0;
        } else {
            exit_value = WEXITSTATUS(status);
        }
        if (!is_forced_shutdown && !is_told_to_terminate) {
            fc_eid_t eid;
            int p = pid;
            ErrText<20> ifn(interface_name);
            ErrText<50> prog(pathname);
            print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NIM_DIED_ER, FFDC_ERROR, &eid, nullptr, 6, 4, &exit_value,
                         4, &signo, 4, &core, 4, &p, 20, ifn.b, 50, prog.b);
            print_error("check_dead_nim", 271, progname, CurAdap, interface_name, p, signo, exit_value,
                        static_cast<const char *>(eid));
        }
        if (core)
            save_core(logfile_name);
        save_module_log(logfile_name);
    }
    is_told_to_terminate = 0;
    ++dead_counter;
    // Must be cleared before the call: with a nonzero pid shutdown() would go back to waiting for
    // a death that has already been collected.
    pid = 0;
    shutdown(0);
}

// --- the threads -------------------------------------------------------------------

void *NIM_control::nim_send_thread_main(void *arg)
{
    auto *c = static_cast<NIM_control *>(arg);
    thread_set_defl_mask();
    while (!c->is_socket_ready && !c->threads_should_exit)
        usleep(100000);
    int sent = 0;
    for (;;) {
        NIM_message *m;
        c->get_packet(&m, 0);
        if (m == kExitMarker)
            break;
        // Once the shutdown began only the exit command still goes out.
        const bool wanted = !c->threads_should_exit || m->get_message_type() == HA_NIM_EXIT;
        // Commands queued while the module never connected are thrown away here rather than sent.
        if (wanted && c->is_socket_ready && c->nim_comm_ptr != nullptr) {
            const nim_message_stat_t s = m->send();
            if (s != NIM_MESSAGE_OK && s != NIM_MESSAGE_EOF)
                print_error("nim_send_thread_main", 274, progname, CurAdap, static_cast<int>(s), errno);
        }
        delete m;
        // After every fourth message the thread compares its time with the last pacing point of
        // all send threads, so several modules share one limit. The lock covers just the exchange
        // of times; the delay comes after it, so other threads are not held up.
        if (++sent % 4 == 0) {
            timeval now;
            tpsv_monotonic_time(now);
            timeval last;
            {
                std::lock_guard<std::mutex> g(pacing_lock);
                last = pacing_last;
                pacing_last = now;
            }
            Timer_pacing_delay(&now, &last, kPacingUsec);
        }
    }
    // Closing the writing half after the last message lets the module read everything sent before
    // it sees end of file.
    if (c->nim_comm_ptr != nullptr)
        c->nim_comm_ptr->shutdown_writer();
    print_imsg(879, progname, CurAdap, "nim_send_thread_main", c->interface_name);
    return nullptr;
}

namespace {

// Waits up to 2 s for the descriptor to be readable: 1 readable, 0 not yet, -1 error.
int wait_readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    // With no descriptor, poll gets zero entries and simply waits the 2 s, so the caller's loop
    // does not spin. A signal counts as not yet readable.
    const int n = poll(&p, fd >= 0 ? 1 : 0, 2000);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    // Hang-up and error count as readable, so that the following read or accept meets the
    // condition and reports it.
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

} // namespace

void *NIM_control::nim_receive_thread_main(void *arg)
{
    auto *c = static_cast<NIM_control *>(arg);
    thread_set_defl_mask();
    // Stays valid for the whole thread, since shutdown() deletes the connection only after
    // joining. It may be null, in which case the wait never reports readable and accept is not
    // reached.
    NIM_comm *comm = c->nim_comm_ptr;
    while (!c->threads_should_exit && !c->is_socket_ready) {
        // Waiting at most 2 s at a time bounds how long a set threads_should_exit can go
        // unnoticed.
        const int r = wait_readable(comm != nullptr ? comm->get_socket() : -1);
        if (r < 0)
            print_error("nim_receive_thread_main", 49, progname, CurAdap);
        if (r <= 0)
            continue;
        nim_comm_status_t st;
        int err;
        pid_t intruder = 0;
        comm->accept(st, err, c->pid, &intruder);
        if (st == NIM_COMM_STAT_OK) {
            // A module that stops reading holds a write at most this long.
            const timeval limit = {kSendTimeoutSeconds, 0};
            (void)setsockopt(comm->get_socket(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            // Set after the send timeout is in place, because this flag releases the send thread
            // to write.
            c->is_socket_ready = 1;
        } else if (err == EPERM && intruder != 0) {
            ccst_printf("nim_receive_thread_main",
                        "Refused a connection on %s from process %d: the module is process %d.\n",
                        comm->get_socket_name(), static_cast<int>(intruder), static_cast<int>(c->pid));
        } else {
            // Nothing left to wait on: the episode ends as at end of file (unless the
            // shutdown itself ended the wait).
            if (!c->threads_should_exit) {
                c->accept_failed = 1;
                selectCounter.incrementCount();
            }
            break;
        }
    }
    while (!c->threads_should_exit && c->is_socket_ready) {
        // Full: what the module sends waits in the connection, the module stops reading
        // its sockets, and a flood is dropped (and counted) by the kernel there, not read
        // here to be dropped.
        if (c->packets_from_nim->numElements() >= NIM_MAX_QUEUED_FROM_NIM) {
            const timespec nap = {0, 2000000};
            nanosleep(&nap, nullptr);
            continue;
        }
        const int r = wait_readable(comm->get_socket());
        if (r < 0)
            print_error("nim_receive_thread_main", 49, progname, CurAdap);
        if (r <= 0)
            continue;
        // Each message gets its own handler set; the main thread deletes both after handling, or
        // shutdown() does when it empties the queue.
        auto *m = new NIM_message(comm, NIM_MSG_MAXIMUM, new nim_handlers_daemon(c));
        nim_msg_type_t type;
        nim_msg_version_t v;
        const nim_message_stat_t s = m->read(type, v);
        // Queued whatever the read returned: the main thread counts the errors, and an end of file
        // reaches got_eof() only by this way, after the messages received before it.
        c->queue_packet(m, 0);
        selectCounter.incrementCount();
        if (s == NIM_MESSAGE_EOF)
            break;
        if (s != NIM_MESSAGE_OK)
            comm->shutdown_both(); // out of step: the next read ends the connection
    }
    print_imsg(879, progname, CurAdap, "nim_receive_thread_main", c->interface_name);
    return nullptr;
}
