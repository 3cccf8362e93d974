// The domain server's error and trace functions: every error a class answers is made
// here, from the RM API's common table or from the daemon's own catalogue, traced as an
// error record of "_DMD" that names the function it arose in, and written as an audit
// record through the process's audit logging environment.
#include <stdio.h>

#include <atomic>
#include <string>

#include <audl.h>
#include <rm_api.h>
#include <rmf.h>

#include "dmsrm_errors.h"

namespace dmsrm {

namespace {

enum : unsigned int { kTraceCommon = 300, kTracePkg = 301, kTraceInfo = 302 };

const rmsk::Catalog kCatalog = {kCatalogName, kCatalogSet, cu_mesgtbl_DMSRM_set, kCatalogCount,
                                cu_badid_DMSRM_set};

constexpr const char kProductId[] = "nyl.server";
constexpr const char kVersion[] = "%I";
constexpr int kAuditType = AUDL_INFO_MSG;

// The process's audit logging environment, set once at start and cleared at exit (when no
// request runs any more); null while it is not open, and then no audit record is written.
std::atomic<zt_audl_ptr> auditEnv{nullptr};

// An error's message text without the line ends its catalogue text closes with: the text
// goes into another message as an insert.
std::string insertText(cu_error_t *error)
{
    char *text = nullptr;
    if (error)
        cu_get_errmsg_1(error, &text);
    std::string s = text ? text : "";
    cu_rel_errmsg_1(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace

void openAudit()
{
    zt_audl_ptr env = nullptr;
    const int rc = audl_init(&env, kTraceName, kProductId, kCatalogName, kCatalogSet);
    if (rc == 0 && env) {
        auditEnv.store(env);
        return;
    }
    cu_rel_error_1(auditOpenError(rc, audl_get_error(env)));
    if (env)
        audl_fini(env);
}

void closeAudit()
{
    if (zt_audl_ptr env = auditEnv.exchange(nullptr))
        audl_fini(env);
}

bool auditOpen()
{
    return auditEnv.load() != nullptr;
}

cu_error_t *auditOpenError(int rc, cu_error_t *libraryError)
{
    const std::string text = insertText(libraryError);
    return text.empty() ? pkg_error(267, 48, "main", nullptr, rc) : pkg_error(267, 47, "main", nullptr, rc, text.c_str());
}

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
    va_list again;
    va_copy(again, inserts);
    cu_vpkg_error_1(&err, code, ffdcId, dmsrm::kCatalogName, dmsrm::kCatalogSet, message,
                    dmsrm::messageText(message), inserts);
    rmsk::traceError(dmsrm::kTracePkg, function, __LINE__, __FILE__, err);
    if (zt_audl_ptr env = dmsrm::auditEnv.load())
        audl_rec_v(env, __FILE__, __LINE__, dmsrm::kVersion, dmsrm::kAuditType, message, dmsrm::messageText(message),
                   again);
    va_end(again);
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
    zt_audl_ptr env = dmsrm::auditEnv.load();
    if (!error || !env)
        return;
    const std::string text = dmsrm::insertText(error);
    if (!text.empty())
        audl_rec(env, __FILE__, __LINE__, dmsrm::kVersion, dmsrm::kAuditType, 49, dmsrm::messageText(49),
                 function ? function : "", text.c_str());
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
