// The library's exceptions: each hands its description, number, message and inserts to
// the toolkit, which packages the record and traces it through "_RCA". The conversions
// between client-library codes, exceptions and error objects.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <RMACExceptions.h>

#include "rmac_internal.h"

using kestiv_base::CErrorException;
using kestiv_base::CException;
using namespace rmaci;

namespace {

constexpr unsigned int kSession = RMACTrace::RMAC_TRACE_CATEGORY_SESSION;

// The failure identifier handed out last on this thread.
thread_local std::string ffdcCopy;

// The thread's current error when its number is code: traced and its failure identifier
// copied (null when it has none). Null for another number.
const char *takeCurrentError(unsigned int category, int code, const char *function,
                             unsigned int line, const char *file, bool *same)
{
    cu_error_t *current = nullptr;
    cu_get_error_1(&current);
    const char *ffdc = nullptr;
    *same = current != nullptr && current->cu_error_id == code;
    if (*same) {
        traceError(category, RMAC_TRACE_ID_NONE, function, line, file, &current);
        if (current->cu_ffdc_id != nullptr) {
            ffdcCopy = current->cu_ffdc_id;
            ffdc = ffdcCopy.c_str();
        }
    }
    cu_rel_error_1(current);
    return ffdc;
}

// A record of exactly the inserts given (strings copied), whatever the text's conversions:
// 2645-204 and 2645-205 read other inserts than their thrower has.
cu_error_t *package(int errnum, const char *ffdcId, int msgnum, const cu_error_arg_t *args,
                    unsigned int count)
{
    cu_error_t *error = nullptr;
    cu_apkg_copied_error_1(&error, errnum, ffdcId, RMAC_MSG_CATALOG, RMAC_MSG_SET, msgnum,
                           rmacText(static_cast<unsigned int>(msgnum)), args, count);
    return error;
}

cu_error_arg_t textArg(const char *text)
{
    cu_error_arg_t a{};
    a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
    a.cu_arg_value.cu_arg_char_str = const_cast<char *>(text);
    return a;
}

cu_error_arg_t intArg(int value)
{
    cu_error_arg_t a{};
    a.cu_arg_type = CU_ERROR_ARG_INT;
    a.cu_arg_value.cu_arg_int = value;
    return a;
}

cu_error_t *operPackage(const char *ffdcId, const char *operation, const char *exceptionName,
                        int code)
{
    const cu_error_arg_t args[] = {textArg(exceptionName), textArg(operation), intArg(code)};
    return package(RMAC_ERROR_OPER, ffdcId, 5, args, 3);
}

// Lives until the end of the member initialiser that made it, after the base has taken
// its own reference.
struct HeldRecord {
    cu_error_t *error;
    ~HeldRecord() { cu_rel_error_1(error); }
};

} // namespace

#define RMAC_SHARED(Description, category, record)                                           \
    CErrorException(Description, function, HeldRecord{record}.error, line, file,             \
                    RMACTrace::theRMACTraceComponent, RMAC_TRACE_ID_NONE, category, 1)

#define RMAC_BASE(Description, category, Number, ffdc, Message)                              \
    CErrorException(Description, function, line, file, RMACTrace::theRMACTraceComponent,     \
                    RMAC_TRACE_ID_NONE, category, 1, Number, ffdc, RMAC_MSG_CATALOG,         \
                    RMAC_MSG_SET, Message, rmacText(Message)

RMACOperErrorV1::RMACOperErrorV1(unsigned int category, const char *function, unsigned int line,
                                 const char *file, const char *operation, int code)
    : RMAC_BASE("RMOperError", category, RMAC_ERROR_OPER, nullptr, 1), code, operation)
{
}
RMACOperErrorV1::RMACOperErrorV1(unsigned int category, const char *function, unsigned int line,
                                 const char *file, const char *ffdcId, const char *operation,
                                 int code)
    : RMAC_BASE("RMOperError", category, RMAC_ERROR_OPER, ffdcId, 1), code, operation)
{
}
RMACOperErrorV1::RMACOperErrorV1(unsigned int category, const char *function, unsigned int line,
                                 const char *file, const char *operation,
                                 const char *exceptionName)
    : RMAC_BASE("RMOperError", category, RMAC_ERROR_OPER, nullptr, 4), exceptionName, operation)
{
}
RMACOperErrorV1::RMACOperErrorV1(unsigned int category, const char *function, unsigned int line,
                                 const char *file, const char *ffdcId, const char *operation,
                                 const char *exceptionName, int code)
    : RMAC_SHARED("RMOperError", category,
                  (operPackage(ffdcId, operation, exceptionName, code)))
{
}
RMACOperErrorV1::~RMACOperErrorV1() = default;

RMACInternalErrorV1::RMACInternalErrorV1(unsigned int category, const char *function,
                                         unsigned int line, const char *file,
                                         unsigned int messageNumber)
    : RMAC_BASE("RMACInternalError", category, 0x20002, nullptr,
                static_cast<int>(messageNumber)))
{
}
RMACInternalErrorV1::~RMACInternalErrorV1() = default;

#define RMAC_DEFINE_SIMPLE(Name, Description, Number, Message)                               \
    Name::Name(const char *function, unsigned int line, const char *file)                    \
        : RMAC_BASE(Description, kSession, Number, nullptr, Message))                        \
    {                                                                                        \
    }                                                                                        \
    Name::~Name() = default;
RMAC_SIMPLE_ERRORS(RMAC_DEFINE_SIMPLE)
RMACNoGroupV1::RMACNoGroupV1(const char *function, unsigned int line, const char *file)
    : RMAC_SHARED("RMACNoGroup", kSession, package(0x20003, nullptr, 6, nullptr, 0))
{
}
RMACNoGroupV1::~RMACNoGroupV1() = default;
#undef RMAC_DEFINE_SIMPLE

RMACWrongSessionV1::RMACWrongSessionV1(const char *function, unsigned int line,
                                       const char *file, void *given, void *requestSession,
                                       void *request)
    : RMAC_BASE("RMACWrongSession", kSession, 0x20005, nullptr, 10), given, requestSession,
      request)
{
}
RMACWrongSessionV1::~RMACWrongSessionV1() = default;

RMACWrongGroupV1::RMACWrongGroupV1(const char *function, unsigned int line, const char *file,
                                   void *given, void *requestGroup, void *request)
    : RMAC_BASE("RMACWrongGroup", kSession, 0x20006, nullptr, 11), given, requestGroup, request)
{
}
RMACWrongGroupV1::~RMACWrongGroupV1() = default;

void RMACMapErrorToExceptionV1(unsigned int category, const char *function, unsigned int line,
                               const char *file, const char *failedCall, int code)
{
    bool same = false;
    const char *ffdc = takeCurrentError(category, code, failedCall, line, file, &same);
    throw RMACOperErrorV1(category, function, line, file, ffdc, failedCall, code);
}

cu_error_t *RMACMapExceptionToErrorV1(std::exception &exception)
{
    if (auto e = dynamic_cast<CErrorException *>(&exception))
        return e->getError();
    cu_error_t *error = nullptr;
    if (auto e = dynamic_cast<CException *>(&exception))
        cu_pkg_error_1(&error, RMAC_ERROR_OPER, nullptr, RMAC_MSG_CATALOG, RMAC_MSG_SET, 2,
                       rmacText(2), e->what(), e->getErrorCode());
    else
        cu_pkg_error_1(&error, RMAC_ERROR_OPER, nullptr, RMAC_MSG_CATALOG, RMAC_MSG_SET, 3,
                       rmacText(3), exception.what());
    return error;
}

void RMACProcessError(unsigned int category, int code, char **ffdcId, unsigned int,
                      const char *function, unsigned int line, const char *file)
{
    bool same = false;
    const char *ffdc = takeCurrentError(category, code, function, line, file, &same);
    if (same && ffdcId != nullptr)
        *ffdcId = const_cast<char *>(ffdc);
}
