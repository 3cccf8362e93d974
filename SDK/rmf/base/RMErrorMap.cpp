// The boundary between the two error styles: a failed library call (the thread's
// current error) becomes a thrown RMOperError, a caught exception becomes an error
// record or an RMOperError again. An FFDC identifier read from the current error is
// copied per thread before the reference is dropped, because the next failing library
// call frees the record it lived in.
#include <stdarg.h>

#include <string>

#include <RMExceptions.h>
#include <RMTrace.h>

#include "rmf_internal.h"

using namespace rmfi;

namespace kestiv_rmf {

using kestiv_base::CErrorException;
using kestiv_base::CException;

namespace {

thread_local std::string ffdcCopy;

// The thread's current error when its number is code: traced as asked, and its FFDC
// identifier (copied) returned through *ffdcId. False, with nothing traced or stored,
// for another number.
bool takeCurrentError(int code, unsigned int traceId, const char *routine, unsigned int line,
                      const char *file, char **ffdcId)
{
    cu_error_t *current = nullptr;
    cu_get_error_1(&current);
    bool same = current != nullptr && current->cu_error_id == code;
    if (same) {
        if (pRmfTrace != nullptr)
            pRmfTrace->recordError(RM_TRACE_ERRORS, 1, traceId, routine, line, file, &current);
        if (current->cu_ffdc_id != nullptr) {
            ffdcCopy = current->cu_ffdc_id;
            *ffdcId = ffdcCopy.data();
        } else {
            *ffdcId = nullptr;
        }
    }
    cu_rel_error_1(current);
    return same;
}

} // namespace

void RMMapErrorToException(const char *function, unsigned int line, const char *file,
                           const char *routine, int code)
{
    char *ffdcId = nullptr;
    takeCurrentError(code, RMF_TRACE_ID_OTHER, routine, line, file, &ffdcId);
    throw RMOperError(function, line, file, ffdcId, routine, code);
}

void RMProcessError(int code, char **ffdcId, unsigned int traceId, const char *routine,
                    unsigned int line, const char *file)
{
    char *found = nullptr;
    if (takeCurrentError(code, traceId, routine, line, file, &found) && ffdcId != nullptr)
        *ffdcId = found;
}

cu_error_t *RMMapExceptionToError(const std::exception &exception)
{
    if (auto e = dynamic_cast<const CErrorException *>(&exception))
        return e->getError();
    cu_error_t *error = nullptr;
    if (auto e = dynamic_cast<const CException *>(&exception))
        cu_pkg_error_1(&error, 0x18001, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET, 10, rmfText(10),
                       e->what(), e->getErrorCode());
    else
        cu_pkg_error_1(&error, 0x18001, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET, 11, rmfText(11),
                       exception.what());
    return error;
}

void RMMapException(const char *function, int line, const char *file, const char *operation,
                    const std::exception &exception)
{
    const unsigned int at = static_cast<unsigned int>(line);
    if (auto e = dynamic_cast<const CErrorException *>(&exception)) {
        cu_error_t *record = e->getError();
        bool haveFfdc = record != nullptr && record->cu_ffdc_id != nullptr;
        std::string ffdc = haveFfdc ? record->cu_ffdc_id : "";
        int number = record != nullptr ? record->cu_error_id : 0;
        cu_rel_error_1(record);
        throw RMOperError(function, at, file, haveFfdc ? ffdc.c_str() : nullptr, operation,
                          e->what(), number);
    }
    if (auto e = dynamic_cast<const CException *>(&exception))
        throw RMOperError(function, at, file, nullptr, operation, e->what(), e->getErrorCode());
    throw RMOperError(function, at, file, operation, exception.what());
}

void RMTraceError(const char *function, int line, const char *file, unsigned int traceId,
                  int errnum, const char *ffdcId, const char *catalog, int set, int msgnum,
                  const char *defaultText, ...)
{
    va_list ap;
    va_start(ap, defaultText);
    cu_error_t *error = nullptr;
    cu_vpkg_error_1(&error, errnum, ffdcId, catalog, set, msgnum, defaultText, ap);
    va_end(ap);
    if (error == cu_internal_error)
        return; // no record was made
    if (pRmfTrace != nullptr)
        pRmfTrace->recordError(RM_TRACE_ERRORS, 1, traceId, function,
                               static_cast<unsigned int>(line), file, &error);
    cu_rel_error_1(error);
}

} // namespace kestiv_rmf
