// The object library's debug and trace output: one process-wide level read once from
// the environment, two replaceable routines that receive each formatted line, and the
// defaults, which write one time-stamped line per call to the debug file or stderr.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include <gs_debug_file.h>
#include "gscl.h"
#include "gscl_int.h"

namespace kestiv_gscl {

namespace {

// Atomic only so that a level set while other threads trace is not undefined
// behaviour; the state is otherwise as unsynchronised as its users expect.
std::atomic<int> debug_level{0};
std::atomic<int> debug_initialised{0};
pthread_once_t env_once = PTHREAD_ONCE_INIT;
FILE *debug_out = nullptr; // none: standard error
bool file_chosen = false;  // the application named the file before the first trace
const char *trace_name = nullptr;
int trace_indent = 0;

FILE *out_stream() { return debug_out ? debug_out : stderr; }

void open_file(const char *path)
{
    if (debug_out)
        fclose(debug_out);
    debug_out = path ? gs_debug_file::open_debug_file(path) : nullptr;
}

// "0x" then hexadecimal, otherwise decimal; unsigned, so that bit 31 survives.
int read_level(const char *text)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<int>(strtoul(text + 2, nullptr, 16));
    return static_cast<int>(strtoul(text, nullptr, 10));
}

void read_environment()
{
    if (debug_initialised.exchange(1))
        return; // GSSetDebugLevel came first
    const char *lvl = getenv("GSCL_DBGLVL");
    if (lvl)
        debug_level = read_level(lvl);
    // An application's own choice of file is not undone by the environment.
    if (!file_chosen)
        open_file(gs_debug_file::debug_file_from_env("GSCL_DBGFILE"));
}

void std_debugf(int, const char *text)
{
    char now[16], tid[24];
    getNowTimeStr(now);
    LongToHexStr(static_cast<long>(pthread_self()), tid);
    if (trace_name) {
        char blanks[31];
        const int n = trace_indent < 0 ? 0 : trace_indent > 30 ? 30 : trace_indent;
        memset(blanks, ' ', n);
        blanks[n] = '\0';
        fprintf(out_stream(), "%s TID=%s %s %s:%s", now, tid, blanks, trace_name, text);
    } else {
        fprintf(out_stream(), "%s TID=%s %s", now, tid, text);
    }
    fflush(out_stream());
}

void std_tracef(int, const char *text)
{
    char now[16], tid[24];
    fprintf(out_stream(), "%s TID=%s TRC_GSCL %s", getNowTimeStr(now),
            LongToHexStr(static_cast<long>(pthread_self()), tid), text);
    fflush(out_stream());
}

void deliver(GSTraceRtn rtn, int level, const char *fmt, va_list ap)
{
    if (!rtn || !GSDebugging(level))
        return;
    char text[2048]; // vsnprintf cuts a longer line to 2047 characters
    vsnprintf(text, sizeof text, fmt, ap);
    rtn(level, text);
}

} // namespace

GSTraceRtn _gs_debugf_ = std_debugf;
GSTraceRtn _gs_tracef_ = std_tracef;

int GSDebugLevel()
{
    pthread_once(&env_once, read_environment);
    return debug_level;
}

int GSDebugging(int level) { return level == 0 || (level & GSDebugLevel()) != 0 ? 1 : 0; }

int GSSetDebugLevel(int level)
{
    debug_initialised = 1;
    debug_level = level;
    return level;
}

void gscl_set_debug_file(const char *path)
{
    file_chosen = true;
    open_file(path);
}

GSTraceRtn GSSetDebugRtn(GSTraceRtn rtn)
{
    GSTraceRtn old = _gs_debugf_;
    _gs_debugf_ = rtn;
    return old;
}

GSTraceRtn GSSetTraceRtn(GSTraceRtn rtn)
{
    GSTraceRtn old = _gs_tracef_;
    _gs_tracef_ = rtn;
    return old;
}

void GSdebugf(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    deliver(_gs_debugf_, level, fmt, ap);
    va_end(ap);
}

void GStracef(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    deliver(_gs_tracef_, level, fmt, ap);
    va_end(ap);
}

const char *GSTraceDebugName() { return trace_name; }

char *getNowTimeStr(char *buf)
{
    const time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(buf, 16, "%b %d %H:%M:%S", &tm);
    return buf;
}

char *LongToHexStr(long value, char *buf)
{
    snprintf(buf, 19, "0x%lx", static_cast<unsigned long>(value));
    return buf;
}

GSTraceFn::GSTraceFn(const char *name) : last_trace_name(trace_name)
{
    ++trace_indent;
    trace_name = name;
    GSdebugf(GSCL_TRC_SCOPE, "Entering....\n");
}

GSTraceFn::~GSTraceFn()
{
    GSdebugf(GSCL_TRC_SCOPE, "Leaving...\n");
    --trace_indent;
    trace_name = last_trace_name;
}

kestiv_gscl_V1::GSString getTraceIdStr(const kestiv_gscl_V1::GSThread &thread)
{
    char text[100];
    snprintf(text, sizeof text, "Thread[T=%lu]", static_cast<unsigned long>(thread.getThreadId()));
    return kestiv_gscl_V1::GSString(text);
}

} // namespace kestiv_gscl

namespace kestiv_gscl_V1 {
GSString getTraceIdStr(const GSThread &thread) { return kestiv_gscl::getTraceIdStr(thread); }
} // namespace kestiv_gscl_V1
