// The controller's trace file (named by SVC_TRACE_FILE), its error log lines (trace and
// system log) and audit lines. A trace line is appended by opening and closing the file
// each time, so several processes may share one file; when the lines written reach the
// limit the file moves to its ".bak" name. Every record stays one line: a newline
// inside a text becomes a blank and other control characters '?', so a name can never
// forge a line of its own.
#include "svc_int.h"

#include <fcntl.h>
#include <libgen.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "zt_safefile.h"

namespace {

constexpr int kDefaultLines = 5000;
constexpr int kMinLines = 100;
constexpr size_t kHeaderMax = 30;

std::recursive_mutex trace_mutex;
bool trace_started = false;
int line_limit = kDefaultLines;
int lines_written = 0;
char header[kHeaderMax + 1] = "";

void start_once()
{
    if (trace_started)
        return;
    trace_started = true;
    if (const char *n = getenv("SVC_TRACE_MAXLINES"))
        set_svc_trace_loglines(atoi(n));
}

std::string one_line(std::string s)
{
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    for (char &c : s) {
        if (c == '\n')
            c = ' ';
        else if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            c = '?';
    }
    return s + '\n';
}

void write_line(const std::string &text)
{
    std::lock_guard<std::recursive_mutex> g(trace_mutex);
    start_once();
    const char *file = getenv("SVC_TRACE_FILE");
    if (file == nullptr || *file == '\0')
        return;
    if (line_limit > 0 && lines_written >= line_limit) {
        std::string bak = std::string(file) + ".bak";
        rename(file, bak.c_str());
        lines_written = 0;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    gmtime_r(&tv.tv_sec, &tm);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d [%s]: ", tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<int>(tv.tv_usec / 1000), header);
    std::string line = stamp + one_line(text);
    int fd = zt::open_no_symlinks(file, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
    ++lines_written;
}

} // namespace

extern "C" {

ZT_EXPORT void svc_trace(const char *format, ...)
{
    if (format == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> g(trace_mutex);
    const char *file = getenv("SVC_TRACE_FILE");
    if (file == nullptr || *file == '\0')
        return; // no trace file: nothing to format
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    write_line(buf);
}

ZT_EXPORT void set_svc_trace_file(const char *name)
{
    std::lock_guard<std::recursive_mutex> g(trace_mutex);
    if (name != nullptr && *name != '\0')
        setenv("SVC_TRACE_FILE", name, 1);
    else
        unsetenv("SVC_TRACE_FILE");
}

ZT_EXPORT int set_svc_trace_loglines(int lines)
{
    std::lock_guard<std::recursive_mutex> g(trace_mutex);
    if (lines >= kMinLines) {
        line_limit = lines;
        char text[16];
        snprintf(text, sizeof text, "%d", lines);
        setenv("SVC_TRACE_MAXLINES", text, 1);
    }
    return line_limit;
}

ZT_EXPORT void set_svc_trace_header(const char *text)
{
    std::lock_guard<std::recursive_mutex> g(trace_mutex);
    svc::put_field(header, sizeof header, text);
}

ZT_EXPORT void svcelog(const char *subsysname, int value, int code, int err, const char *path, int line)
{
    (void)value;
    char place[40];
    if (path != nullptr && *path != '\0') {
        std::string p(path);
        snprintf(place, sizeof place, "'%s'@line:'%d'", basename(p.data()), line);
    } else {
        snprintf(place, sizeof place, "@line:'%d'", line);
    }
    char msg[SVC_MSGMAX] = "", filled[2 * SVC_MSGMAX] = "";
    if (svc_err_msg_r(code, msg) == 0)
        svc_fill_msg(msg, subsysname, nullptr, nullptr, filled, sizeof filled);
    char text[3 * SVC_MSGMAX];
    snprintf(text, sizeof text, "svc_error=%d, errno=%d, module=%s, %s", code, err, place, filled);
    write_line(text);
    syslog(LOG_DAEMON | LOG_WARNING, "%s", one_line(text).c_str());
}

ZT_EXPORT int svc_auditlog(const char *name, int result, const char *text, int length)
{
    std::string t = text ? std::string(text, strnlen(text, length > 0 ? static_cast<size_t>(length) : 0)) : "";
    svc_trace("AUDIT %s: %s Result=%d\n", name ? name : "", t.c_str(), result);
    return 0;
}

} // extern "C"
