// Error packaging for the resource manager daemons: one error object per call from the
// daemon's own message set or the resource manager API's common table, and its error
// trace record. The binding is read once per call; nothing else is kept.
#include <stdarg.h>
#include <sys/time.h>

#include <atomic>

#include <rm_api.h>

#include "rm_pkgerr.h"

namespace {

std::atomic<const pkg_binding_t *> g_binding{nullptr};

constexpr const char kUnboundBadId[] = "Bad message id for message set";

void traceError(const pkg_binding_t *b, const char *functionName, int line, cu_error_t *err)
{
    if (!b || !b->levels || !b->component)
        return;
    const tr_detail_level_t *levels = b->levels();
    if (!levels || levels[0] == 0)
        return;
    cu_error_t *e = err;
    tr_record_error_1(b->component, static_cast<zt_uint32_t>(-1), functionName ? functionName : "", line,
                      b->source ? b->source : "", &e);
}

} // namespace

extern "C" {

void pkg_bind(const pkg_binding_t *binding)
{
    g_binding.store(binding);
}

cu_error_t *pkg_error(int errorNumber, int messageNumber, const char *functionName, char *ffdcId, ...)
{
    const pkg_binding_t *b = g_binding.load();
    const char *text = b ? b->badId : kUnboundBadId;
    // A number outside 1..N never indexes the table; it is still the error's number.
    if (b && b->texts && messageNumber >= 1 && messageNumber <= b->count && b->texts[messageNumber])
        text = b->texts[messageNumber];
    cu_error_t *err = nullptr;
    va_list ap;
    va_start(ap, ffdcId);
    cu_vpkg_error_1(&err, errorNumber, ffdcId, b ? b->catalog : nullptr, 1, messageNumber, text, ap);
    va_end(ap);
    traceError(b, functionName, __LINE__, err);
    return err;
}

cu_error_t *pkg_common_error(int commonError, const char *functionName, char *ffdcId, ...)
{
    const pkg_binding_t *b = g_binding.load();
    const rm_common_error_t *c = rm_get_common_error(commonError);
    cu_error_t *err = nullptr;
    va_list ap;
    va_start(ap, ffdcId);
    cu_vpkg_error_1(&err, commonError, ffdcId, c->rm_msg_cat, c->rm_msg_set, c->rm_msg_num, c->rm_msg_default, ap);
    va_end(ap);
    traceError(b, functionName, __LINE__, err);
    return err;
}

void getCurrentTime(struct timespec *now)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    now->tv_sec = tv.tv_sec;
    now->tv_nsec = static_cast<long>(tv.tv_usec) * 1000;
}

} // extern "C"
