// Lines of the default log: "source/line/revision  " and a set 3 message, written with
// one write under log_err_mutex, so that lines of the main thread and of the security
// thread never interleave; a line that cannot be written is lost.
//
// No flood of one message fills the log: a line that repeats one already written from
// the same place in the last minute is counted, not written, and so is any further line
// of a place that wrote four different ones in its minute; the next line of that place
// after its minute carries the count, and the housekeeping writes a count that no later
// line came to carry.
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "resmond_log.h"
#include "resmond_start.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_logline");

time_t (*rsm_log_clock)() = [] {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec;
};

namespace {

pthread_mutex_t log_err_mutex = PTHREAD_MUTEX_INITIALIZER;
constexpr int kLine = 4096;
constexpr int kLoadErrorMessage = 42; // 2610-209
constexpr int kPlaces = 64;           // places with a minute running, the oldest given up first
constexpr int kDistinct = 4;          // different lines a place writes in its minute

// One place's minute: what it wrote, and what it held back since.
struct Place {
    const char *source = nullptr;
    int line = 0, message = 0;
    time_t since = 0;
    int written = 0;
    size_t hashes[kDistinct] = {};
    unsigned long held = 0;
    std::string last; // the last line held back
};
Place places[kPlaces];

void put(const char *text, size_t len)
{
    ssize_t w = write(2, text, len);
    (void)w;
}

// The last line held back with its count, as one line.
void write_count(Place &p, time_t now)
{
    if (p.held == 0)
        return;
    std::string line = p.last;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    char tail[128];
    snprintf(tail, sizeof tail, " [%lu lines like this one in %ld s not written]\n", p.held,
             static_cast<long>(now - p.since));
    line += tail;
    put(line.data(), line.size());
    p.held = 0;
}

bool expired(const Place &p, time_t now) { return p.source != nullptr && now - p.since >= RSM_LOG_REPEAT_SECONDS; }

// Under the mutex: whether text is written, its place's count written first or after it.
void log_line(const char *source, int line, int message, const char *text)
{
    const time_t now = rsm_log_clock();
    const size_t len = strlen(text);
    Place *p = nullptr, *spare = nullptr;
    for (Place &q : places) {
        if (q.source == source && q.line == line && q.message == message)
            p = &q;
        else if (expired(q, now) && q.held > 0)
            write_count(q, now);
        // A free place, else the one whose minute began first.
        if (spare == nullptr || (spare->source != nullptr && (q.source == nullptr || q.since < spare->since)))
            spare = &q;
    }
    if (p != nullptr && !expired(*p, now)) {
        const size_t h = std::hash<std::string>{}(std::string(text, len));
        for (int i = 0; i < p->written; ++i)
            if (p->hashes[i] == h) {
                p->held += 1;
                p->last.assign(text, len);
                return;
            }
        if (p->written == kDistinct) {
            p->held += 1;
            p->last.assign(text, len);
            return;
        }
        p->hashes[p->written++] = h;
        put(text, len);
        return;
    }
    if (p == nullptr) {
        p = spare;
        write_count(*p, now);
    }
    // A new minute: this line, with the count of the minute before.
    if (p->held > 0 && len > 0 && text[len - 1] == '\n') {
        char tail[128];
        snprintf(tail, sizeof tail, " [after %lu more lines like it in %ld s not written]\n", p->held,
                 static_cast<long>(now - p->since));
        std::string with(text, len - 1);
        with += tail;
        put(with.data(), with.size());
    } else {
        write_count(*p, now);
        put(text, len);
    }
    *p = Place();
    p->source = source;
    p->line = line;
    p->message = message;
    p->since = now;
    p->written = 1;
    p->hashes[0] = std::hash<std::string>{}(std::string(text, len));
}

} // namespace

void log_err(int, const char *source, int line, const char *revision, int message, ...)
{
    char text[kLine];
    int n = snprintf(text, sizeof text, "%s/%05d/%s  ", source, line, revision);
    if (n < 0 || n >= kLine)
        n = 0;
    va_list ap;
    va_start(ap, message);
    cat_vget_infomsg(text + n, sizeof text - static_cast<size_t>(n), message, ap);
    va_end(ap);
    if (pthread_mutex_lock(&log_err_mutex) != 0)
        resmond_exit(3);
    log_line(source, line, message, text);
    pthread_mutex_unlock(&log_err_mutex);
}

void log_flush_repeats()
{
    if (pthread_mutex_lock(&log_err_mutex) != 0)
        resmond_exit(3);
    const time_t now = rsm_log_clock();
    for (Place &p : places)
        if (expired(p, now))
            write_count(p, now);
    pthread_mutex_unlock(&log_err_mutex);
}

void log_reset_repeats()
{
    if (pthread_mutex_lock(&log_err_mutex) != 0)
        resmond_exit(3);
    for (Place &p : places)
        p = Place();
    pthread_mutex_unlock(&log_err_mutex);
}

void log_load_error(const char *call, const char *name)
{
    const int e = errno;
    log_err(2, kRsmSource, __LINE__, RSM_REVISION, kLoadErrorMessage, call, e, strerror(e), name, "");
}
