// The library's own trace: lines filtered by a level (PRM_DBGLVL, read at the first line,
// or PrmTraceOn in the dynamic build) to standard error with a time prefix, copied to the
// caller's stream after PrmStartDebug, which also prints the timer and ICMP classes there
// at any level. Only numbers, addresses and texts of ours are traced: never key bytes.
#include "prm_internal.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cu_clock.h>

namespace prm {
namespace {

FILE *prtFile = nullptr;
int prtDbg = 0, prtTime = 0, prtIcmp = 0, prtXmit = 0;
int dbglvl = -1;
char theDate[30];

const char *now_text()
{
    timeval tv;
    GET_TIME_OF_DAY(tv);
    const time_t t = tv.tv_sec;
    tm parts;
    localtime_r(&t, &parts);
    // month, day and time, as in the C library's date text after the weekday
    strftime(theDate, sizeof theDate, "%b %e %H:%M:%S", &parts);
    return theDate;
}

void vdbgf(bool timeon, int level, const char *fmt, va_list ap)
{
    if (dbglvl == -1) {
        const char *v = getenv("PRM_DBGLVL");
        dbglvl = v != nullptr ? atoi(v) : 0;
        if (dbglvl > 0)
            fprintf(stderr, "PRM enables debugging with level=%d.\n", dbglvl);
    }
    if (dbglvl < level)
        return;
    if (prtDbg && prtFile != nullptr) {
        va_list copy;
        va_copy(copy, ap);
        if (timeon)
            fprintf(prtFile, "%s PRM: ", now_text());
        vfprintf(prtFile, fmt, copy);
        fflush(prtFile);
        va_end(copy);
    }
    if (timeon)
        fprintf(stderr, "%s PRM: ", now_text());
    vfprintf(stderr, fmt, ap);
    fflush(stderr);
}

void vclass(int flag, int level, const char *fmt, va_list ap)
{
    if (flag) {
        FILE *to = prtFile != nullptr ? prtFile : stderr;
        vfprintf(to, fmt, ap);
        fflush(to);
        return;
    }
    vdbgf(true, level, fmt, ap);
}

} // namespace

void dbgf(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vdbgf(true, level, fmt, ap);
    va_end(ap);
}

void dbgf_notime(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vdbgf(false, level, fmt, ap);
    va_end(ap);
}

void pr_icmp(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vclass(prtIcmp, 2, fmt, ap);
    va_end(ap);
}

void pr_time(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vclass(prtTime, 3, fmt, ap);
    va_end(ap);
}

void pr_xmit(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vclass(prtXmit, 4, fmt, ap);
    va_end(ap);
}

int fail(const char *call, const char *what, int code)
{
    dbgf(1, "%s : %s (%d)\n", call, what, code);
    PrmErrno = code;
    return -1;
}

void read_now()
{
    GET_TIME_OF_DAY(g.now);
}

int64_t now_seconds()
{
    timeval tv;
    GET_TIME_OF_DAY(tv);
    return tv.tv_sec;
}

} // namespace prm

using namespace prm;

extern "C" {

void PrmStartDebug(FILE *stream)
{
    prtFile = stream;
    prtDbg = prtTime = prtIcmp = stream != nullptr;
    prtXmit = 0;
}

void PrmStopDebug(void)
{
    PrmStartDebug(nullptr);
}

void PrmTraceOn(int level)
{
    if (level > 0)
        fprintf(stderr, "PrmTraceOn: enabling trace with level=%d.\n", level);
    dbglvl = level > 0 ? level : 0;
}

void PrmTraceOff(void)
{
    if (dbglvl > 0)
        fprintf(stderr, "PrmTraceOff: disabling trace.\n");
    dbglvl = 0;
}

} // extern "C"
