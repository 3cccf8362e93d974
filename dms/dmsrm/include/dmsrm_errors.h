// The domain server's catalogue, its trace component "_DMD", its audit logging environment
// and the error and trace functions every class of QOR.DomainRMd uses. An error packaged
// here is also written as an error trace record of "_DMD" and as an audit record (while
// audit logging is open). All of it may be called from any thread at once: nothing here
// keeps state of its own beyond the process's audit logging environment.
#ifndef DMSRM_ERRORS_H
#define DMSRM_ERRORS_H

#include <stdarg.h>

#include <CTraceComponent.h>
#include <cu_error.h>
#include <rm_skeleton.h>

extern "C" {
// Index = message number 0..68 of "QOR.DomainRM.cat" set 1; entry 0 is reserved.
extern const char *const cu_mesgtbl_DMSRM_set[69];
extern const char cu_badid_DMSRM_set[];
}

namespace dmsrm {

constexpr const char kCatalogName[] = "QOR.DomainRM.cat";
constexpr int kCatalogSet = 1;
constexpr unsigned int kCatalogCount = 69;
constexpr const char kRmName[] = "QOR.DomainRM";
constexpr const char kTraceName[] = "_DMD";

// The catalogue as the skeleton takes it.
const rmsk::Catalog &catalog();

// The built-in text of a message number ("Bad message id for message set DMSRM_set"
// outside 1..68). Never null.
const char *messageText(int number);

// Makes "_DMD" with its two categories ("Errors", "Info"; default level 1, minimum 0) the
// daemon's trace component; throws kestiv_rmf::RMNoTrace when the trace manager gives
// none. Tests call it before any class exists.
kestiv_base::CTraceComponent *startTrace();

// Start step 4: opens the process's audit logging environment (component "_DMD", product
// "nyl.server", "QOR.DomainRM.cat" set 1). A failure is not fatal: it is traced as message
// 47 or 48 (auditOpenError) and no audit record is written until closeAudit.
void openAudit();
// Closes it (start step 8, when no request runs any more); nothing when it is not open.
void closeAudit();
bool auditOpen();
// The error (267) of audit logging that did not open with return code rc: message 47 with
// rc and the library's error text when there is one, else message 48 with rc; packaged
// (and so traced) by pkg_error naming "main". The caller releases it.
cu_error_t *auditOpenError(int rc, cu_error_t *libraryError);

} // namespace dmsrm

// A new error object (the caller releases it with cu_rel_error_1) of the RM API common
// error code (0x10000 to 0x1003E, its catalogue, set, number and text from the RM API),
// with ffdcId (callers pass null) and the inserts the text reads. Traced as an error
// record naming function; its text is written as an audit record with message 49.
cu_error_t *pkg_common_error(int code, const char *function, char *ffdcId, ...);
cu_error_t *vpkg_common_error(int code, const char *function, char *ffdcId, va_list inserts);

// A new error object of error number code with message number of "QOR.DomainRM.cat" set
// 1, its built-in text and the inserts. Traced naming function, and written as an audit
// record with the same message and inserts.
cu_error_t *pkg_error(int code, int message, const char *function, char *ffdcId, ...);
cu_error_t *vpkg_error(int code, int message, const char *function, char *ffdcId, va_list inserts);

// An audit record of message 49 with function and the error's text; null does nothing.
void dmsrmlog_error(const char *function, cu_error_t *error);

// One informational trace record of "_DMD" (a printf format), when its "Info" level is
// not 0.
void dmsrminfo_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
