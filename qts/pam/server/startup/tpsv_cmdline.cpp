// The daemon's options and its node number. Every option value is a whole decimal
// number with nothing after it; all errors are reported before the usage message, and
// any of them ends start-up with status 2. The options are checked once before the
// daemon detaches from a shell, so that the errors reach the one who typed them. Without -n the node number comes from the
// node number command, run directly (no shell) and read for a bounded time.
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_startup.h>
#include <tpsv_timers.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cu_clock.h>

#include <vector>

extern char **environ;

const char *const TPSV_NODE_NUMBER_COMMAND = "/usr/lpp/wlq/install/bin/node_number";

long long random_delay = 100000000;
long long broadcast_delay = 2000000;

namespace {

// A whole decimal number (an optional sign, digits, nothing after) within int.
bool whole(const char *text, long *out)
{
    const char *p = text;
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    *out = v;
    return true;
}

struct Parser {
    int errors = 0;
    long cur = CurAdap;

    // The messages of bad values, each counted.
    void not_positive(const char *v, const char *opt)
    {
        print_error("get_command_line_arguments", 8, progname, cur, v, opt);
        ++errors;
    }
    void not_below(const char *v, const char *opt, int limit)
    {
        print_error("get_command_line_arguments", 9, progname, cur, v, opt, limit);
        ++errors;
    }
    void not_valid(const char *v, const char *opt)
    {
        print_error("get_command_line_arguments", 10, progname, cur, v, opt);
        ++errors;
    }
    void not_integer(const char *v, const char *opt)
    {
        print_error("get_command_line_arguments", 11, progname, cur, v, opt);
        ++errors;
    }
    void unrecognized(const char *word)
    {
        print_error("get_command_line_arguments", 12, progname, cur, word);
        ++errors;
    }

    bool positive(const char *v, const char *opt, long *out)
    {
        if (whole(v, out) && *out > 0)
            return true;
        not_positive(v, opt);
        return false;
    }
    bool below(const char *v, const char *opt, int limit, long *out)
    {
        if (whole(v, out) && *out >= 0 && *out < limit)
            return true;
        not_below(v, opt, limit);
        return false;
    }
    bool non_negative(const char *v, const char *opt, long *out)
    {
        if (whole(v, out) && *out >= 0)
            return true;
        not_integer(v, opt);
        return false;
    }
};

// Runs the node number command and reads the first line of its output (at most 19
// characters). False when it cannot be started; a command that says nothing within 30
// seconds is ended and gives an empty line.
bool read_node_number_line(char *line, size_t size)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char *argv[] = {const_cast<char *>(TPSV_NODE_NUMBER_COMMAND), nullptr};
    pid_t pid;
    const int rc = posix_spawn(&pid, TPSV_NODE_NUMBER_COMMAND, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    size_t used = 0;
    line[0] = '\0';
    timeval start;
    tpsv_monotonic_time(start);
    while (used + 1 < size && memchr(line, '\n', used) == nullptr) {
        timeval now;
        tpsv_monotonic_time(now);
        const int64_t left_ms = 30000 - (time_us(now) - time_us(start)) / 1000;
        pollfd p = {fds[0], POLLIN, 0};
        if (left_ms <= 0 || poll(&p, 1, static_cast<int>(left_ms)) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(fds[0], line + used, size - 1 - used);
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
        line[used] = '\0';
    }
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    line[strcspn(line, "\n")] = '\0';
    return true;
}

void node_number_from_command(Parser &p)
{
    char line[20];
    if (!read_node_number_line(line, sizeof line)) {
        print_error("get_command_line_arguments", 256, progname, p.cur, TPSV_NODE_NUMBER_COMMAND);
        ++p.errors;
        return;
    }
    char word[20];
    const size_t skip = strspn(line, " \t");
    const size_t n = strcspn(line + skip, " \t");
    memcpy(word, line + skip, n);
    word[n] = '\0';
    long v;
    if (whole(word, &v) && v >= 0 && v < TPSV_MAX_NODES)
        my_node_number = static_cast<uint16_t>(v);
    else
        p.not_below(line, "n", TPSV_MAX_NODES);
}

} // namespace

namespace {

// One pass over the options: every value checked and, with apply, taken at once.
// The count of errors, each reported.
int parse_options(int argc, char **argv, bool apply, long cur)
{
    Parser p;
    p.cur = cur;
    opterr = 0; // every message is the daemon's own
    optind = 1;
    int c;
    long v;
    while ((c = getopt(argc, argv, "a:bB:c:dD:E:h:in:o:p:r:s:t:u?")) != -1) {
        switch (c) {
        case 'a':
            if (p.positive(optarg, "a", &v) && apply)
                Tunstable_interval_global = v;
            break;
        case 'b':
            if (apply)
                background_flag = 1;
            break;
        case 'B':
            if (p.below(optarg, "B", TPSV_MAX_OFFSETS, &v) && apply)
                broadcast_enabled[v] = 0;
            break;
        case 'c':
            if (p.positive(optarg, "c", &v) && apply)
                cycle_mod = static_cast<int>(v);
            break;
        case 'd':
            if (apply) {
                print_debug_flag = 1;
                print_info_level = 2;
            }
            break;
        case 'D':
            if (p.below(optarg, "D", TPSV_MAX_OFFSETS, &v) && apply)
                adapter_force_disable[v] = 1;
            break;
        case 'E':
            if (p.below(optarg, "E", TPSV_MAX_OFFSETS, &v) && apply)
                adapter_force_disable[v] = 1;
            break;
        case 'h':
            if (p.positive(optarg, "h", &v) && apply)
                new_ts_tunables.frequency = static_cast<int>(v);
            break;
        case 'i':
            if (apply) {
                print_info_flag = 1;
                print_info_level = 1;
            }
            break;
        case 'n':
            if (p.below(optarg, "n", TPSV_MAX_NODES, &v) && apply)
                my_node_number = static_cast<uint16_t>(v);
            break;
        case 'o':
            break;
        case 'p': {
            // Only a fraction after "." is checked; the interval in force comes from
            // the heartbeat interval.
            const char *dot = strchr(optarg, '.');
            if (dot != nullptr && !(whole(dot + 1, &v) && dot[1] >= '0' && dot[1] <= '9'))
                p.not_valid(optarg, "p");
            break;
        }
        case 'r':
            if (p.non_negative(optarg, "r", &v) && apply)
                random_delay = v * 100000000LL;
            break;
        case 's':
            if (p.non_negative(optarg, "s", &v) && apply)
                broadcast_delay = v * 1000000LL;
            break;
        case 't':
            if (p.non_negative(optarg, "t", &v)) {
                if (v >= INT_MAX)
                    p.not_integer(optarg, "t");
                else if (apply)
                    FIBRILLATE = static_cast<int>(v + 1);
            }
            break;
        case 'u':
            if (apply)
                unlink_flag = 1;
            break;
        default:
            p.unrecognized(argv[optind - 1]);
            break;
        }
    }
    for (int i = optind; i < argc; ++i)
        p.unrecognized(argv[i]);

    if (apply && my_node_number == 65535)
        node_number_from_command(p);
    return p.errors;
}

[[noreturn]] void command_line_refused(const char *argv0, long cur)
{
    print_imsg(687, progname, cur, argv0);
    char detail[100];
    copy_to_field(detail, sizeof detail, userlogpath);
    fc_eid_t eid;
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_CMDFLAG_ER, FFDC_ERROR, &eid, nullptr, 1, 100, detail);
    exit(2);
}

} // namespace

void check_command_line_arguments(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--help") == 0) {
            print_imsg(687, progname, static_cast<long>(CurAdap), argv[0]);
            exit(2);
        }
    // On a copy: the option scanner reorders what it is given.
    std::vector<char *> copy(argv, argv + argc);
    copy.push_back(nullptr);
    if (parse_options(argc, copy.data(), false, CurAdap) > 0)
        command_line_refused(argv[0], CurAdap);
}

void get_command_line_arguments(int argc, char **argv)
{
    if (parse_options(argc, argv, true, CurAdap) > 0)
        command_line_refused(argv[0], CurAdap);
}
