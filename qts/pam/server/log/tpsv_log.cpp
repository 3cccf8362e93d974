// The service and user logs. Each line is formatted whole into a buffer and written
// with one stream call under one lock for both files (a wrap of one log writes lines
// into the other), so lines never mix inside a file. The files are opened relative to
// the log directory without following links, and a wrap links and unlinks there too.
#include <tpsv_catalog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_print.h>
#include <tpsv_state.h>
#include <cu_clock.h>

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <tpsv_log_internal.h>

char servlogpath[108] = "";
char userlogpath[108] = "";
FILE *servlogstream = nullptr;
FILE *userlogstream = nullptr;
std::atomic<int> servlines_in_log{0}, userlines_in_log{0};
std::atomic<int> servlines_lost{0}, userlines_lost{0};
std::atomic<int> servtotal_lines{0}, usertotal_lines{0};
std::atomic<int> servtotal_lines_lost{0}, usertotal_lines_lost{0};
int serv_log_wrap = 0, user_log_wrap = 0;
int serv_log_file_serial = 0, user_log_file_serial = 0;
int max_log_length = 5000;
char prefix[50] = "";
std::atomic<int> max_prefix{30}, shorter_max_prefix{0}, num_lines{200};

namespace tpsv_log_internal {
std::atomic<long> tz_offset{0};
}

log_listener &tpsv_log_listener()
{
    static log_listener l;
    return l;
}

namespace {

constexpr int MAX_LINES = 200;
constexpr size_t kLine = 8192;       // a directly written line
constexpr size_t kQueuedInfo = 1700; // a queued informational or trace line
constexpr size_t kQueuedError = 2048;

std::recursive_mutex log_mutex;
int logdir_fd = -1;
std::string serv_name, user_name; // file names inside the log directory

// Messages without a time stamp.
bool unstamped(int n)
{
    switch (n) {
    case 610: case 611: case 612: case 616: case 642: case 643: case 810:
        return true;
    default:
        return false;
    }
}

int newlines(const char *s)
{
    int n = 0;
    for (; *s != '\0'; ++s)
        n += *s == '\n';
    return n;
}

// A file name part must not leave the log directory.
std::string part(const char *s)
{
    std::string r = s != nullptr ? s : "";
    for (char &c : r)
        if (c == '/')
            c = '_';
    return r;
}

} // namespace

void log_time_stamp(char out[32])
{
    // One localtime per second and thread: a busy log asks many times a second.
    static thread_local time_t last = -1;
    static thread_local char text[32];
    timeval now;
    GET_TIME_OF_DAY(now);
    if (now.tv_sec != last) {
        tm t;
        localtime_r(&now.tv_sec, &t);
        snprintf(text, sizeof text, "%02d/%02d %02d:%02d:%02d:", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                 t.tm_min, t.tm_sec);
        tpsv_log_internal::tz_offset.store(t.tm_gmtoff, std::memory_order_relaxed);
        last = now.tv_sec;
    }
    memcpy(out, text, sizeof text);
}

int lines_of_msg(int n)
{
    switch (n) {
    case 581:
        return 6;
    case 610: case 611: case 616: case 642: case 643: case 896:
        return 0;
    case 626: case 696: case 807:
        return 2;
    case 687:
        return 18;
    default:
        return 1;
    }
}

namespace {

// "(offset) - fn() " into p (room for 64); its length. Built by hand: every trace line
// makes one.
int raw_prefix(char *p, int offset, const char *fn)
{
    char digits[12];
    int nd = 0;
    unsigned v = offset < 0 ? 0u - static_cast<unsigned>(offset) : static_cast<unsigned>(offset);
    do {
        digits[nd++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    int n = 0;
    p[n++] = '(';
    if (offset < 0)
        p[n++] = '-';
    while (nd > 0)
        p[n++] = digits[--nd];
    memcpy(p + n, ") - ", 4);
    n += 4;
    const size_t fl = fn != nullptr ? strnlen(fn, 50) : 0;
    memcpy(p + n, fn, fl);
    n += static_cast<int>(fl);
    memcpy(p + n, "() ", 3);
    return n + 3;
}

} // namespace

const char *get_prefix(const char *fn)
{
    static thread_local char out[50];
    char p[80];
    int len = raw_prefix(p, CurAdap, fn);
    if (len > 49)
        len = 49;
    // Blanks to a multiple of 8, at most 49 in all.
    int padded = (len + 7) / 8 * 8;
    if (padded > 49)
        padded = 49;
    int width = max_prefix.load(std::memory_order_relaxed);
    if (padded > width) {
        shorter_max_prefix.store(width, std::memory_order_relaxed);
        max_prefix.store(padded, std::memory_order_relaxed);
        num_lines.store(MAX_LINES, std::memory_order_relaxed);
        width = padded;
    } else if (padded == width) {
        num_lines.store(MAX_LINES, std::memory_order_relaxed);
    } else {
        if (padded > shorter_max_prefix.load(std::memory_order_relaxed))
            shorter_max_prefix.store(padded, std::memory_order_relaxed);
        if (num_lines.fetch_sub(1, std::memory_order_relaxed) - 1 <= 0) {
            max_prefix.store(shorter_max_prefix.load(std::memory_order_relaxed), std::memory_order_relaxed);
            shorter_max_prefix.store(0, std::memory_order_relaxed);
            num_lines.store(MAX_LINES, std::memory_order_relaxed);
        }
    }
    if (width > 49)
        width = 49;
    const int total = width > padded ? width : padded;
    memcpy(out, p, static_cast<size_t>(len));
    memset(out + len, ' ', static_cast<size_t>(total - len));
    out[total] = '\0';
    memcpy(prefix, out, static_cast<size_t>(total) + 1);
    return out;
}

// ---- writing -----------------------------------------------------------------------

namespace {

void write_direct(int which, const char *text, int lines)
{
    std::lock_guard<std::recursive_mutex> g(log_mutex);
    FILE *f = which == LOG_ELEM_USER ? userlogstream : servlogstream;
    if (f == nullptr) {
        // Before the logs are open a service-log line goes to standard error as it is.
        if (which != LOG_ELEM_USER)
            fputs(text, stderr);
        return;
    }
    fputs(text, f);
    if (which == LOG_ELEM_USER)
        user_lines_added(lines);
    else
        serv_lines_added(lines);
}

} // namespace

void tpsv_log_line(int which, const char *text, int lines, bool error_line)
{
    if (!should_send_log_message_to_sh_Q()) {
        write_direct(which, text, lines);
        return;
    }
    const size_t limit = error_line ? kQueuedError : kQueuedInfo;
    char cut[kQueuedError + 1];
    if (strlen(text) > limit - 1) {
        memcpy(cut, text, limit - 1);
        cut[limit - 1] = '\0';
        text = cut;
    }
    if (!enqueue_msg_in_shared_queue(text, which)) {
        const int lost = newlines(text);
        (which == LOG_ELEM_USER ? userlines_lost : servlines_lost).fetch_add(lost, std::memory_order_relaxed);
    }
}

void tpsv_log_internal::write_piece(int which, const char *text)
{
    write_direct(which, text, newlines(text));
}

namespace {

// Formats catalog text n (or its too-long stand-in on the queued path) after head.
void compose(char *line, size_t size, const char *head, const char *text, int n, bool error_line,
             const tpsv_fmt::Arg *args, int nargs)
{
    size_t used = strlen(head);
    if (used >= size)
        used = size - 1;
    memcpy(line, head, used);
    line[used] = '\0';
    char too_long[80];
    if (should_send_log_message_to_sh_Q() && strlen(text) >= kQueuedInfo) {
        snprintf(too_long, sizeof too_long, error_line ? "Error id %d (entry in catalog is too long)\n"
                                                       : "Message id %d (entry in catalog is too long)\n", n);
        text = too_long;
        nargs = 0;
    }
    tpsv_fmt::format(line + used, size - used, text, args, nargs);
}

} // namespace

void tpsv_log_detail::imsg(int n, const tpsv_fmt::Arg *args, int nargs)
{
    if (n >= 1 && n <= TPSV_MSG_COUNT && msglvl[n] > print_info_level)
        return;
    char head[48] = "";
    if (!unstamped(n)) {
        log_time_stamp(head);
        strcat(head, " ");
    }
    char line[kLine];
    compose(line, sizeof line, head, getmsg_tpsv_daemon_def(n), n, false, args, nargs);
    tpsv_log_line(LOG_ELEM_SERVICE, line, lines_of_msg(n), false);
    if (n == 602 || n == 687) {
        compose(line, sizeof line, head, getmsg_tpsv_daemon(n), n, false, args, nargs);
        tpsv_log_line(LOG_ELEM_USER, line, lines_of_msg(n), false);
    }
}

void tpsv_log_detail::error(const char *fn, int n, const tpsv_fmt::Arg *args, int nargs)
{
    char stamp[32];
    log_time_stamp(stamp);
    char head[160];
    snprintf(head, sizeof head, "%s %s ", stamp, fn != nullptr ? fn : "");
    char line[kLine];
    compose(line, sizeof line, head, getmsg_tpsv_daemon_def(n), n, true, args, nargs);
    tpsv_log_line(LOG_ELEM_SERVICE, line, lines_of_msg(n), true);
    snprintf(head, sizeof head, "%s ", stamp);
    compose(line, sizeof line, head, getmsg_tpsv_daemon(n), n, true, args, nargs);
    tpsv_log_line(LOG_ELEM_USER, line, lines_of_msg(n), true);
}

namespace {

void vtrace(const char *fn, bool stamped, bool direct, const char *fmt, va_list ap)
{
    char line[kLine];
    size_t used = 0;
    if (stamped) {
        log_time_stamp(line);
        used = strlen(line);
        memcpy(line + used, " - ", 3);
        used += 3;
        const char *p = get_prefix(fn);
        const size_t pl = strlen(p);
        memcpy(line + used, p, pl);
        used += pl;
    }
    vsnprintf(line + used, sizeof line - used, fmt, ap);
    if (direct)
        write_direct(LOG_ELEM_SERVICE, line, 1);
    else
        tpsv_log_line(LOG_ELEM_SERVICE, line, 1, false);
}

} // namespace

void ccst_printf(const char *fn, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vtrace(fn, true, false, fmt, ap);
    va_end(ap);
}

void print_info_routine(const char *fn, const char *fmt, ...)
{
    if (print_info_flag == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vtrace(fn, fn != nullptr && fn[0] != '\0', true, fmt, ap);
    va_end(ap);
}

// ---- accounting and wrap -------------------------------------------------------------

bool log_need_wrap(int allowed, int lines)
{
    if (allowed == 0 || lines < max_log_length)
        return false;
    if (logging_thread_on.load())
        return true;
    // Without the log thread the writer is the protocol itself: a wrap (a prologue of a
    // few hundred lines) waits while a network gathers joins or commits as leader.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const server_state &s = am_group[o];
        if (adapter_enabled[o] && s.in_use && (s.Tjoin_batch.tv_sec != TPSV_TIMER_OFF || s.committing_leader))
            return lines >= 3 * max_log_length;
    }
    return true;
}

namespace {

struct LogFile {
    FILE *&stream;
    char *path;
    std::string &name;
    std::atomic<int> &lines, &lost, &total, &total_lost;
    int &wrap, &serial;
    bool service;
};

LogFile serv_file()
{
    return {servlogstream, servlogpath, serv_name, servlines_in_log, servlines_lost, servtotal_lines,
            servtotal_lines_lost, serv_log_wrap, serv_log_file_serial, true};
}

LogFile user_file()
{
    return {userlogstream, userlogpath, user_name, userlines_in_log, userlines_lost, usertotal_lines,
            usertotal_lines_lost, user_log_wrap, user_log_file_serial, false};
}

// TS_LOGFILE_ER naming the log, through the error log's slot.
void record_logfile_error(const char *path, fc_eid_t *eid)
{
    if (void (*record)(const char *, int, const char *, fc_eid_t *) = tpsv_log_listener().logFileError)
        record(__FILE_NAME__, __LINE__, path, eid);
}

// Opens (truncating) the file of a log in the log directory; -1 with errno on failure.
// Readable by the owner's group alone: the logs tell the cluster's nodes, addresses and
// groups to whoever reads them.
int open_in_logdir(const std::string &name)
{
    int fd = openat(logdir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                    0640);
    if (fd >= 0)
        fchmod(fd, 0640);
    return fd;
}

[[noreturn]] void log_open_failed(const char *path, int message)
{
    fc_eid_t eid = {};
    record_logfile_error(path, &eid);
    if (message != 0)
        print_error("log_open", message, progname, path, eid);
    exit(1);
}

// The service log as standard output and standard error: one open file (appending), so
// what either stream writes lands whole and in order. 0 when open, 1 when the file could
// not be opened (reported on standard error), 2 when it could not become standard error.
int open_service_log()
{
    const int fd = open_in_logdir(serv_name);
    if (fd < 0) {
        fprintf(stderr, "Unable to open logfile %s: %s\n", servlogpath, strerror(errno));
        return 1;
    }
    fflush(stdout);
    fflush(stderr);
    if (dup2(fd, STDOUT_FILENO) < 0) {
        fprintf(stderr, "Unable to open logfile %s: %s\n", servlogpath, strerror(errno));
        close(fd);
        return 1;
    }
    const bool ok = dup2(fd, STDERR_FILENO) >= 0;
    close(fd);
    if (!ok)
        return 2;
    servlogstream = stderr;
    return 0;
}

bool open_user_log()
{
    const int fd = open_in_logdir(user_name);
    if (fd < 0)
        return false;
    if (userlogstream != nullptr)
        fclose(userlogstream);
    userlogstream = fdopen(fd, "a");
    if (userlogstream == nullptr) {
        close(fd);
        return false;
    }
    return true;
}

void wrap(LogFile f)
{
    f.wrap = 0;
    fflush(f.stream);
    const std::string bak = f.name + ".bak";
    if (linkat(logdir_fd, f.name.c_str(), logdir_fd, bak.c_str(), 0) != 0) {
        unlinkat(logdir_fd, bak.c_str(), 0);
        linkat(logdir_fd, f.name.c_str(), logdir_fd, bak.c_str(), 0);
    }
    unlinkat(logdir_fd, f.name.c_str(), 0);
    f.total.fetch_add(f.lines.exchange(0));
    if (f.service) {
        const int rc = open_service_log();
        if (rc != 0)
            log_open_failed(f.path, rc == 2 ? 847 : 0);
        serv_top_of_log();
    } else {
        if (!open_user_log())
            log_open_failed(f.path, 848);
        user_top_of_log();
    }
}

void lines_added(LogFile f, int n)
{
    FILE *s = f.stream;
    if (s == nullptr)
        return;
    if (fflush(s) == 0 && !ferror(s)) {
        f.lines.fetch_add(n);
        const int lost = f.lost.exchange(0);
        if (lost > 0) {
            char stamp[32];
            log_time_stamp(stamp);
            char line[512];
            const tpsv_fmt::Arg a[] = {tpsv_fmt::make_arg(progname), tpsv_fmt::make_arg(lost),
                                       tpsv_fmt::make_arg(static_cast<const char *>(f.path))};
            const size_t used = static_cast<size_t>(snprintf(line, sizeof line, "%s ", stamp));
            tpsv_fmt::format(line + used, sizeof line - used,
                             f.service ? getmsg_tpsv_daemon_def(381) : getmsg_tpsv_daemon(381), a, 3);
            fputs(line, s);
            fflush(s);
            f.lines.fetch_add(1);
            f.total_lost.fetch_add(lost);
        }
    } else {
        f.lost.fetch_add(n);
        clearerr(s);
    }
    if (log_need_wrap(f.wrap, f.lines.load()))
        wrap(f);
}

} // namespace

void serv_lines_added(int n)
{
    std::lock_guard<std::recursive_mutex> g(log_mutex);
    lines_added(serv_file(), n);
}

void user_lines_added(int n)
{
    std::lock_guard<std::recursive_mutex> g(log_mutex);
    lines_added(user_file(), n);
}

void user_top_of_log()
{
    std::lock_guard<std::recursive_mutex> g(log_mutex);
    user_log_wrap = 0;
    ++user_log_file_serial;
    usertotal_lines_lost.fetch_add(userlines_lost.exchange(0));
    print_imsg(846, static_cast<const char *>(userlogpath));
    print_error("user_top_of_log", 851, user_log_file_serial, usertotal_lines.load(), usertotal_lines_lost.load());
    user_log_wrap = 1;
}

// ---- opening -------------------------------------------------------------------------

void log_open(const char *name, int domain_flag, const char *domain, const char *locale)
{
    std::lock_guard<std::recursive_mutex> g(log_mutex);
    // 1. The catalog: the program's name with its final "d" made ".cat", else tpsv.cat.
    std::string cat = "tpsv.cat";
    const size_t pl = strlen(progname);
    if (pl > 1 && progname[pl - 1] == 'd' && strchr(progname, '/') == nullptr)
        cat = std::string(progname, pl - 1) + ".cat";
    getmsg_tpsv_daemon_catfile(cat.c_str());

    // 2. The directory, 3. the names from the time of opening.
    const char *env = getenv("HB_LOGDIR");
    std::string dir = env != nullptr && env[0] != '\0' ? env : "/var/ha/log/";
    if (dir.back() != '/')
        dir += '/';
    timeval now;
    GET_TIME_OF_DAY(now);
    tm t;
    localtime_r(&now.tv_sec, &t);
    char when[32];
    snprintf(when, sizeof when, ".%02d.%02d%02d%02d", t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    serv_name = part(name) + when;
    if (domain_flag)
        serv_name += "." + part(domain);
    user_name = serv_name + "." + part(locale);
    const std::string sp = dir + serv_name, up = dir + user_name;
    snprintf(servlogpath, sizeof servlogpath, "%s", sp.c_str());
    snprintf(userlogpath, sizeof userlogpath, "%s", up.c_str());
    // A path that does not fit its field would name another file: as good as unopenable.
    if (sp.size() >= sizeof servlogpath) {
        fprintf(stderr, "Unable to open logfile %s: %s\n", sp.c_str(), strerror(ENAMETOOLONG));
        log_open_failed(servlogpath, 0);
    }
    if (logdir_fd >= 0)
        close(logdir_fd);
    logdir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (logdir_fd < 0) {
        fprintf(stderr, "Unable to open logfile %s: %s\n", servlogpath, strerror(errno));
        log_open_failed(servlogpath, 0);
    }

    // 4. The service log.
    const int rc = open_service_log();
    if (rc != 0)
        log_open_failed(servlogpath, rc == 2 ? 847 : 0);
    servlines_in_log = 0;
    servlines_lost = 0;
    servtotal_lines = 0;
    servtotal_lines_lost = 0;
    serv_log_file_serial = 1;

    // 5. The catalog report, the banner and the versions.
    getmsg_tpsv_daemon_diag(12, servlogstream);
    for (int n : tpsv_catalog_refused())
        ccst_printf("log_open", "Catalog %s message %d asks for other arguments than the built-in text: the built-in text is used.\n",
                    cat.c_str(), n);
    print_imsg(849, progname, CurAdap);
    print_imsg(850, getmsg_tpsv_daemon_def(501), getmsg_tpsv_daemon(501));
    serv_log_wrap = 1;

    // 6. The user log.
    if (!open_user_log())
        log_open_failed(userlogpath, 848);
    userlines_in_log = 0;
    userlines_lost = 0;
    usertotal_lines = 0;
    usertotal_lines_lost = 0;
    user_log_file_serial = 1;

    // 7. A catalog of another version than the code's stops the daemon.
    if (strcmp(getmsg_tpsv_daemon(501), getmsg_tpsv_daemon_def(501)) != 0) {
        ccst_printf("MsgCatMisMatch", "Fatal! Message catalog version doesn't match code version. Exit.\n");
        char line[600];
        snprintf(line, sizeof line,
                 "Fatal! Message catalog version doesn't match code version.\nCheck if your message catalog file %s comes with the %s program. Exit.\n",
                 cat.c_str(), progname);
        write_direct(LOG_ELEM_USER, line, 2);
        fc_eid_t eid = {};
        record_logfile_error(userlogpath, &eid);
        exit(1);
    }

    // 8. Open.
    print_error("user_log_open_success", 849, progname, CurAdap);
    user_log_wrap = 1;
}
