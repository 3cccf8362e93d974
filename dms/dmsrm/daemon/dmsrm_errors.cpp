// The domain server's error and trace functions: every error a class answers is made
// here, from the RM API's common table or from the daemon's own catalogue, and traced as
// an error record of "_DMD" that names the function it arose in.
#include <stdio.h>

#include <rm_api.h>
#include <rmf.h>

#include "dmsrm_errors.h"

namespace dmsrm {

namespace {

enum : unsigned int { kTraceCommon = 300, kTracePkg = 301, kTraceInfo = 302, kTraceLog = 303 };

const rmsk::Catalog kCatalog = {kCatalogName, kCatalogSet, cu_mesgtbl_DMSRM_set, kCatalogCount,
                                cu_badid_DMSRM_set};

} // namespace

const rmsk::Catalog &catalog()
{
    return kCatalog;
}

const char *messageText(int number)
{
    return rmsk::defaultText(kCatalog, number);
}

kestiv_base::CTraceComponent *startTrace()
{
    return rmsk::startTrace(kTraceName);
}

} // namespace dmsrm

cu_error_t *vpkg_common_error(int code, const char *function, char *ffdcId, va_list inserts)
{
    const rm_common_error_t *entry = rm_get_common_error(code);
    cu_error_t *err = nullptr;
    cu_vpkg_error_1(&err, code, ffdcId, entry->rm_msg_cat, entry->rm_msg_set, entry->rm_msg_num,
                    entry->rm_msg_default, inserts);
    rmsk::traceError(dmsrm::kTraceCommon, function, __LINE__, __FILE__, err);
    dmsrmlog_error(function, err);
    return err;
}

cu_error_t *pkg_common_error(int code, const char *function, char *ffdcId, ...)
{
    va_list ap;
    va_start(ap, ffdcId);
    cu_error_t *err = vpkg_common_error(code, function, ffdcId, ap);
    va_end(ap);
    return err;
}

cu_error_t *vpkg_error(int code, int message, const char *function, char *ffdcId, va_list inserts)
{
    cu_error_t *err = nullptr;
    cu_vpkg_error_1(&err, code, ffdcId, dmsrm::kCatalogName, dmsrm::kCatalogSet, message,
                    dmsrm::messageText(message), inserts);
    rmsk::traceError(dmsrm::kTracePkg, function, __LINE__, __FILE__, err);
    return err;
}

cu_error_t *pkg_error(int code, int message, const char *function, char *ffdcId, ...)
{
    va_list ap;
    va_start(ap, ffdcId);
    cu_error_t *err = vpkg_error(code, message, function, ffdcId, ap);
    va_end(ap);
    return err;
}

void dmsrmlog_error(const char *function, cu_error_t *error)
{
    if (!error)
        return;
    char *text = nullptr;
    cu_get_errmsg_1(error, &text);
    if (text && *text)
        rmsk::traceText(dmsrm::kTraceLog, "%s: %s", function ? function : "", text);
    cu_rel_errmsg_1(text);
}

void dmsrminfo_trace(const char *format, ...)
{
    const kestiv_base::CTraceComponent *t = rmsk::trace();
    if (!t || !t->isTraced(1, 1))
        return; // nothing formatted that nobody reads
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    rmsk::traceText(dmsrm::kTraceInfo, "%s", text);
}
