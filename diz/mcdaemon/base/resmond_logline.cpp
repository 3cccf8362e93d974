// Lines of the default log: "source/line/revision  " and a set 3 message, written with
// one write under log_err_mutex, so that lines of the main thread and of the security
// thread never interleave; a line that cannot be written is lost.
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "resmond_log.h"
#include "resmond_start.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_logline");

namespace {

pthread_mutex_t log_err_mutex = PTHREAD_MUTEX_INITIALIZER;
constexpr int kLine = 4096;
constexpr int kLoadErrorMessage = 42; // 2610-209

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
    const size_t len = strlen(text);
    ssize_t w = write(2, text, len);
    (void)w;
    pthread_mutex_unlock(&log_err_mutex);
}

void log_load_error(const char *call, const char *name)
{
    const int e = errno;
    log_err(2, kRsmSource, __LINE__, RSM_REVISION, kLoadErrorMessage, call, e, strerror(e), name, "");
}
