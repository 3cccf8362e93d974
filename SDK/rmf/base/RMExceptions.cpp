// The framework's exception classes: each passes its description, number, message and
// arguments to the toolkit's constructors, which package the record and trace it at the
// raise site through "_RMF". No class adds a field: everything lives in the record.
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include <RMExceptions.h>
#include <RMTrace.h>

#include "rmf_internal.h"

using namespace rmfi;

namespace rmfi {

// Pairs the message number with its text from rmfText as the default. The caller receives the
// record and has to release it, which the constructors below do through HeldRecord.
cu_error_t *rmfPackage(int errnum, const char *ffdcId, int msgnum, const cu_error_arg_t *args,
                       unsigned int count)
{
    cu_error_t *error = nullptr;
    cu_apkg_copied_error_1(&error, errnum, ffdcId, RMF_MSG_CATALOG, RMF_MSG_SET, msgnum,
                           rmfText(msgnum), args, count);
    return error;
}

} // namespace rmfi

namespace kestiv_rmf {

using kestiv_base::CErrorException;

namespace {

// Shared by all RMOperError forms, RMMutexInitError and RMAllocError, so the number alone does not
// tell them apart; the description and message do.
constexpr int RMF_OPER_ERROR = 0x18001;
constexpr unsigned int TRACE_ID_OPER = 1;

// Lives until the end of the member initialiser that made it, after the base has
// taken its own reference.
struct HeldRecord {
    // Passed to the base constructor as a plain pointer, while the temporary around it releases
    // the reference once that constructor has finished or thrown.
    cu_error_t *error;
    ~HeldRecord() { cu_rel_error_1(error); }
};

// Gives the one class whose description differs from its name; any other name comes back as the
// same pointer. The macro below passes string literals, so the result stays valid for the whole
// run.
constexpr const char *descriptionOf(const char *name)
{
    return std::string_view(name) == "RMNoGlobalScope" ? "RMGlobalScope" : name;
}

} // namespace

// Generates the constructor and destructor of each class whose message takes no arguments. Nothing
// follows the default text in the base call, so a message with placeholders needs a handwritten
// class like those further down.
#define KESTIV_RMF_DEFINE_SIMPLE(Name, Number, Message)                                      \
    Name::Name(const char *function, unsigned int line, const char *file)                    \
        : CErrorException(descriptionOf(#Name), function, line, file, pRmfTrace,             \
                          RMF_TRACE_ID_OTHER, RM_TRACE_ERRORS, 1, Number, nullptr,           \
                          RMF_MSG_CATALOG, RMF_MSG_SET, Message, rmfText(Message))           \
    {                                                                                        \
    }                                                                                        \
    Name::~Name() = default;
KESTIV_RMF_SIMPLE_ERRORS(KESTIV_RMF_DEFINE_SIMPLE)
#undef KESTIV_RMF_DEFINE_SIMPLE

RMClassNameMissing::RMClassNameMissing() : RMClassNameMissing("Unknown", 0, "Unknown") {}

RMClassNameMissing::RMClassNameMissing(const char *function, unsigned int line, const char *file)
    : CErrorException("RMClassNameMissing", function, line, file, pRmfTrace, RMF_TRACE_ID_OTHER,
                      RM_TRACE_ERRORS, 1, 0x1800A, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET, 6,
                      rmfText(6))
{
}
RMClassNameMissing::~RMClassNameMissing() = default;

// The period is the one variable argument, an int for message 4. The pair matches index 7 of
// FRAMEWORK_MESSAGES.
RMInvalidPeriod::RMInvalidPeriod(const char *function, int period, unsigned int line,
                                 const char *file)
    : CErrorException("RMInvalidPeriod", function, line, file, pRmfTrace, RMF_TRACE_ID_OTHER,
                      RM_TRACE_ERRORS, 1, 0x18008, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET, 4,
                      rmfText(4), period)
{
}
RMInvalidPeriod::~RMInvalidPeriod() = default;

// The declared form has no class name to give: its record keeps no argument, and the
// text's placeholder prints as written.
RMInvClassName::RMInvClassName(const char *function, unsigned int line, const char *file)
    : CErrorException("RMInvClassName", function,
                      HeldRecord{rmfPackage(0x10009, nullptr, 38, nullptr, 0)}.error, line, file,
                      pRmfTrace, RMF_TRACE_ID_OTHER, RM_TRACE_ERRORS, 1)
{
}
// 0x10009 lies below the framework's own range, so RMPkgCommonError would take its message from
// rm_get_common_error, whereas this class uses message 38 of the framework's catalog.
RMInvClassName::RMInvClassName(const char *function, unsigned int line, const char *file,
                               const char *className)
    : CErrorException("RMInvClassName", function, line, file, pRmfTrace, RMF_TRACE_ID_OTHER,
                      RM_TRACE_ERRORS, 1, 0x10009, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET, 38,
                      rmfText(38), className)
{
}
RMInvClassName::~RMInvClassName() = default;

namespace {

// The argument array is local, so the record must hold its own copies by the time this returns;
// that is why it is packaged through the copying call. A null file becomes an empty string.
// Message numbers above 0x7fffffff do not fit an int and become -1.
cu_error_t *internalRecord(unsigned int line, const char *file, unsigned int messageNumber)
{
    cu_error_arg_t args[2] = {};
    args[0].cu_arg_type = CU_ERROR_ARG_INT;
    args[0].cu_arg_value.cu_arg_int = static_cast<zt_int32_t>(line);
    args[1].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
    args[1].cu_arg_value.cu_arg_char_str = const_cast<char *>(file != nullptr ? file : "");
    // The line and file stay in the record for every message, though only 2645-044
    // prints them; a number outside the set keeps its value.
    int msgnum = messageNumber <= 0x7fffffffu ? static_cast<int>(messageNumber) : -1;
    return rmfPackage(0x1000007, nullptr, msgnum, args, 2);
}

} // namespace

// The message is chosen by the raiser, so the record is built beforehand with a fixed pair of
// arguments instead of passing variable ones to the base.
RMInternalError::RMInternalError(const char *function, unsigned int line, const char *file,
                                 unsigned int messageNumber)
    : CErrorException("RMInternalError", function,
                      HeldRecord{internalRecord(line, file, messageNumber)}.error, line, file,
                      pRmfTrace, RMF_TRACE_ID_OTHER, RM_TRACE_ERRORS, 1)
{
}
RMInternalError::~RMInternalError() = default;

// Message 1 takes the code first and the operation second, the reverse of this parameter list.
// Variable arguments are not converted to what the text expects, so their order and types must
// follow the message.
RMOperError::RMOperError(const char *function, unsigned int line, const char *file,
                         const char *operation, int code)
    : CErrorException("RMOperError", function, line, file, pRmfTrace, TRACE_ID_OPER,
                      RM_TRACE_ERRORS, 1, RMF_OPER_ERROR, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET,
                      1, rmfText(1), code, operation)
{
}
// Same message as the form above, plus an FFDC identifier, which may be null:
// RMMapErrorToException passes null when the current error has another number or no identifier.
RMOperError::RMOperError(const char *function, unsigned int line, const char *file,
                         const char *ffdcId, const char *operation, int code)
    : CErrorException("RMOperError", function, line, file, pRmfTrace, TRACE_ID_OPER,
                      RM_TRACE_ERRORS, 1, RMF_OPER_ERROR, ffdcId, RMF_MSG_CATALOG, RMF_MSG_SET,
                      1, rmfText(1), code, operation)
{
}
// Differs from the first form only in its last parameter: an int there selects message 1, a string
// selects message 5. RMMapException uses this form for exceptions that carry no error number.
RMOperError::RMOperError(const char *function, unsigned int line, const char *file,
                         const char *operation, const char *exceptionText)
    : CErrorException("RMOperError", function, line, file, pRmfTrace, TRACE_ID_OPER,
                      RM_TRACE_ERRORS, 1, RMF_OPER_ERROR, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET,
                      5, rmfText(5), exceptionText, operation)
{
}
// Message 7 combines both kinds of detail, in the order text, operation, code. RMMapException uses
// it for toolkit exceptions, with a null ffdcId if there is none to pass on.
RMOperError::RMOperError(const char *function, unsigned int line, const char *file,
                         const char *ffdcId, const char *operation, const char *exceptionText,
                         int code)
    : CErrorException("RMOperError", function, line, file, pRmfTrace, TRACE_ID_OPER,
                      RM_TRACE_ERRORS, 1, RMF_OPER_ERROR, ffdcId, RMF_MSG_CATALOG, RMF_MSG_SET,
                      7, rmfText(7), exceptionText, operation, code)
{
}
RMOperError::~RMOperError() = default;

// The code is passed on as an unsigned int, followed by the text. 0x18028 is index 39 of
// FRAMEWORK_MESSAGES, which holds 46.
RMDizRespError::RMDizRespError(const char *function, unsigned int line, const char *file,
                               unsigned int code, const char *text)
    : CErrorException("RMDizRespError", function, line, file, pRmfTrace, TRACE_ID_OPER,
                      RM_TRACE_ERRORS, 1, 0x18028, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET, 46,
                      rmfText(46), code, text)
{
}
RMDizRespError::~RMDizRespError() = default;

// The raiser supplies neither function nor error code, so the record says "Unknown" and -1, with
// the failed call fixed as the operation.
RMMutexInitError::RMMutexInitError(unsigned int line, const char *file)
    : CErrorException("RMMutexInitError", "Unknown", line, file, pRmfTrace, TRACE_ID_OPER,
                      RM_TRACE_ERRORS, 1, RMF_OPER_ERROR, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET,
                      1, rmfText(1), -1, "pthread_mutex_init")
{
}
RMMutexInitError::~RMMutexInitError() = default;

// Built like RMMutexInitError, with "malloc" as the operation. outOfMemory does not use this
// class; it throws RMOperError so that errno is reported.
RMAllocError::RMAllocError(unsigned int line, const char *file)
    : CErrorException("RMAllocError", "Unknown", line, file, pRmfTrace, TRACE_ID_OPER,
                      RM_TRACE_ERRORS, 1, RMF_OPER_ERROR, nullptr, RMF_MSG_CATALOG, RMF_MSG_SET,
                      1, rmfText(1), -1, "malloc")
{
}
RMAllocError::~RMAllocError() = default;

// These classes derive from CException directly and carry only their own name as text.
// RMMapExceptionToError therefore has no ready record to return for them and packages a new one
// from what() and getErrorCode().
#define KESTIV_RMF_DEFINE_TEXT(Name)                                                         \
    Name::Name() : kestiv_base::CException(std::string(#Name)) {}                            \
    Name::~Name() = default;
KESTIV_RMF_TEXT_ERRORS(KESTIV_RMF_DEFINE_TEXT)
#undef KESTIV_RMF_DEFINE_TEXT

} // namespace kestiv_rmf
