// The module log and its thread. Lines are 256-byte blocks handed over through a
// SafeQueue; an empty line stops the thread. Files are opened with open_owned_file and
// renamed only while both names are regular files of our own, so a file or link that
// someone else put in a shared log directory is neither written nor moved.
#include "nim_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <cu_clock.h>
#include <tpsv_mem.h>
#include <zt_safefile.h>

#include "nim_process.h"

// Formats each line in the calling thread, into a heap block that passes through the queue and is
// freed by the log thread once written. The constructor opens the file before it starts that
// thread; from then on the thread alone writes, rotates and closes it, so fp is used without a
// lock. lines_queued and lines_done let drain compare what was handed over with what was written.
// nim_rotate_generations uses no class state, as the health worker's diagnostics file is rotated
// with it too.
nim_log *nim_log_p = nullptr;
bool (*nim_log::adapter_state)(char *, size_t, const char **) = nullptr;

namespace {

thread_local bool in_log_thread = false;

// A regular file of our own, or (missing_ok) no file at all.
bool ours_or_missing(const char *path, bool missing_ok)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return missing_ok && errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

void generation(char *out, size_t size, const char *path, int n) { snprintf(out, size, "%s.%0*d", path, 3, n); }

} // namespace

void nim_rotate_generations(const char *path, nim_log *reporter)
{
    char from[300], to[300];
    // Oldest first, so each target has already been vacated: 002 moves over 003, 001 to 002, then
    // the bare path (n = 0) to 001. The other way round, the newest file would be carried through
    // all the names, overwriting the rest.
    for (int n = 2; n >= 0; --n) {
        if (n == 0)
            snprintf(from, sizeof from, "%s", path);
        else
            generation(from, sizeof from, path, n);
        generation(to, sizeof to, path, n + 1);
        struct stat sf;
        if (lstat(from, &sf) != 0) {
            if (errno != ENOENT && reporter != nullptr)
                reporter->log(1, "Cannot rename log file %s: %s\n", from, strerror(errno));
            continue;
        }
        // A refused name blocks the next step as well: if path.001 is a link it stays, and path is
        // not moved onto it.
        if (!S_ISREG(sf.st_mode) || sf.st_uid != geteuid() || !ours_or_missing(to, true)) {
            if (reporter != nullptr)
                reporter->log(1, "Cannot rename log file %s: %s\n", from, "not a file of our own");
            continue;
        }
        if (rename(from, to) != 0 && reporter != nullptr)
            reporter->log(1, "Cannot rename log file %s: %s\n", from, strerror(errno));
    }
}

nim_log::nim_log(const char *path) : start_time(time(nullptr))
{
    snprintf(log_filename, sizeof log_filename, "%s", path);
    log_wrap();
    open_log();
    // Cleared before the thread starts: while it is set, log_wrap rotates whatever the size and
    // returns without reopening.
    is_first_open = 0;
    create_standard_thread(&log_thread_id, thread_main, this, NIM_SMALL_STACK);
}

nim_log::~nim_log()
{
    char *stop;
    cpp_malloc(reinterpret_cast<void **>(&stop), NIM_LOG_LINE, "nim_log stop");
    stop[0] = '\0';
    log_queue.queueElement(stop);
    for (int i = 0; i < 20 && log_queue.numElements() > 0; ++i)
        usleep(100000);
}

void nim_log::open_log()
{
    const int fd = zt::open_owned_file(log_filename, O_WRONLY | O_CREAT | O_TRUNC, 0640, nullptr);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (fd >= 0)
            close(fd);
        fp = stdout;
        return;
    }
    // Text still buffered belongs to the old target, so it goes out before descriptors 1 and 2 are
    // switched. As duplicates of fd they share its file offset, so output through one follows on
    // from the others.
    fflush(stdout);
    fflush(stderr);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    (void)fchmod(fd, 0640); // the group alone: the log names the adapters it watches
    fp = f;
}

void nim_log::close_log()
{
    if (fp != nullptr && fp != stdout)
        fclose(fp);
    fp = nullptr;
}

void nim_log::log_wrap()
{
    struct stat st;
    if (lstat(log_filename, &st) != 0)
        return;
    if (!is_first_open && st.st_size <= NIM_LOG_WRAP_SIZE)
        return;
    // After a wrap the old stream is still open here and follows the renamed file, so a failed
    // rename is reported at the end of the old log.
    nim_rotate_generations(log_filename, this);
    if (is_first_open)
        return;
    close_log();
    open_log();
    ++incarnation_number;
    log(2, "LOG FILE HAS WRAPPED. INCARNATION %d\n", incarnation_number);
    struct tm t;
    localtime_r(&start_time, &t);
    log(2, "Pid %d. NIM started at %02d/%02d %02d:%02d:%02d.\n", static_cast<int>(getpid()), t.tm_mon + 1, t.tm_mday,
        t.tm_hour, t.tm_min, t.tm_sec);
    char address[64];
    const char *netmon = "";
    if (adapter_state != nullptr && adapter_state(address, sizeof address, &netmon)) {
        log(2, "Device/address open: %s.\n", address);
        log(2, "Last netmon status: %s.\n", netmon);
    } else {
        log(2, "Device/address CLOSED.\n");
    }
    log(2, "---------------------.\n");
}

void nim_log::write_line(const char *line)
{
    FILE *f = fp != nullptr ? fp : stdout;
    fputs(line, f);
    // Flushing also keeps st_size current for log_wrap, which tests it after each queued line.
    fflush(f);
}

void nim_log::log(int level, const char *format, ...)
{
    // Read once, so the level test and the choice of stamp agree even if another thread changes
    // the level. Above 3 the stamp drops the date: 10 characters instead of 16, leaving 246 or 240
    // bytes for the text and its end mark.
    const int threshold = log_level.load();
    if (level > threshold)
        return;
    char *line;
    cpp_malloc(reinterpret_cast<void **>(&line), NIM_LOG_LINE, "nim_log line");
    timeval now;
    GET_TIME_OF_DAY(now);
    const time_t secs = now.tv_sec;
    struct tm t;
    localtime_r(&secs, &t);
    int n = threshold > 3 ? snprintf(line, NIM_LOG_LINE, "%02d:%02d:%02d: ", t.tm_hour, t.tm_min, t.tm_sec)
                          : snprintf(line, NIM_LOG_LINE, "%02d/%02d %02d:%02d:%02d: ", t.tm_mon + 1, t.tm_mday,
                                     t.tm_hour, t.tm_min, t.tm_sec);
    va_list ap;
    va_start(ap, format);
    vsnprintf(line + n, static_cast<size_t>(NIM_LOG_LINE - n), format, ap);
    va_end(ap);
    if (line[0] == '\0') { // never the stop signal
        line[0] = ' ';
        line[1] = '\0';
    }
    // Queued from here, a banner would land behind lines already waiting, not at the top of the
    // new file. Direct lines are not counted, so drain's two totals stay matched.
    if (in_log_thread) {
        write_line(line);
        ccst_free(line);
        return;
    }
    // Counted before it is queued, so that a drain in between still waits for it.
    lines_queued.fetch_add(1);
    log_queue.queueElement(line);
}

void nim_log::drain()
{
    for (int i = 0; i < 200 && lines_done.load() < lines_queued.load(); ++i)
        usleep(10000);
}

void *nim_log::thread_main(void *self)
{
    nim_log *l = static_cast<nim_log *>(self);
    in_log_thread = true;
    for (;;) {
        void *e = nullptr;
        l->log_queue.dequeElement(&e);
        char *line = static_cast<char *>(e);
        if (line == nullptr) {
            sched_yield();
            continue;
        }
        if (line[0] == '\0') {
            ccst_free(line);
            l->close_log();
            return nullptr;
        }
        l->write_line(line);
        ccst_free(line);
        l->log_wrap();
        // Comes last, so drain also waits out a rotation this line set off.
        l->lines_done.fetch_add(1);
    }
}

void nim_logf(int level, const char *format, ...)
{
    nim_log *l = nim_log_p;
    if (l == nullptr || level > l->get_logging_level())
        return;
    char text[NIM_LOG_LINE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The text is finished; passed as the format, a percent sign in it would be read as a
    // conversion.
    l->log(level, "%s", text);
}
