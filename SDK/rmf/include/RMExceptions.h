// rmf-area: base
// The framework's exceptions and the functions at the boundary between exceptions and
// the utility library's error objects (cu_error_t).
//
// Most classes derive from kestiv_base::CErrorException and carry an error object:
// their error number, catalog "zt_rmf.cat" set 1 with one of its messages (2645-000 to
// 2645-048, built-in default texts when the catalog is missing) and the message's
// arguments; the object is never made the thread's current error. When "_RMF"'s
// "Errors" category is at 1 or more, building one writes an error trace record with the
// thrower's function, line and file (trace id 1 for RMOperError, RMDizRespError,
// RMMutexInitError and RMAllocError, -1 for the others). Five classes carry only their
// class name as description (kestiv_base::CException).
//
// Numbers: the framework's own lie in 0x18001 to 0x1802B (RMPkgCommonError makes a
// record of any of them); RMInvClassName uses the common error 0x10009 and
// RMInternalError 0x1000007. Two pairs share a number: RMNoTables and
// RMInvalidTablePointer (0x1800F), RMClassNameMissing and RMIllegalNesting (0x1800A, with
// the same message 2645-005); tell them apart by class. RMNoGlobalScope describes itself
// as "RMGlobalScope".
//
// An exception belongs to the thread that throws and catches it; copies share the error
// object, each holding its own reference. The functions are reentrant and change no
// thread's current error.
#ifndef KESTIV_RMF_RMEXCEPTIONS_H
#define KESTIV_RMF_RMEXCEPTIONS_H

#include <exception>

#include <CException.h>
#include <cu_error.h>
#include <zt.h>

namespace kestiv_rmf {

// The catalog of the framework's messages.
#define RMF_MSG_CATALOG "zt_rmf.cat"
#define RMF_MSG_SET 1

// The error-carrying classes built from (function, line, file) alone: class, error
// number, message number (the message takes no argument).
#define KESTIV_RMF_SIMPLE_ERRORS(X)                                                          \
    X(RMTooManyThreads, 0x1800B, 8)                                                          \
    X(RMNoFunction, 0x18007, 2)                                                              \
    X(RMNoOperationName, 0x18009, 3)                                                         \
    X(RMClassDefMissing, 0x18023, 37)                                                        \
    X(RMIllegalNesting, 0x1800A, 6)                                                          \
    X(RMTooManyParms, 0x1800C, 12)                                                           \
    X(RMTableExists, 0x1800D, 13)                                                            \
    X(RMInvalidTableName, 0x1800E, 14)                                                       \
    X(RMInvalidTablePointer, 0x1800F, 15)                                                    \
    X(RMNoTables, 0x1800F, 16)                                                               \
    X(RMNoGlobalScope, 0x18010, 17)                                                          \
    X(RMTableInBothLists, 0x18011, 18)                                                       \
    X(RMLockSetActive, 0x18012, 19)                                                          \
    X(RMInvalidLockSet, 0x18013, 20)                                                         \
    X(RMLockSetWrongThread, 0x18014, 21)                                                     \
    X(RMTransactionActive, 0x18015, 22)                                                      \
    X(RMNoExclusiveTables, 0x18016, 23)                                                      \
    X(RMLocalTableInvalid, 0x18017, 24)                                                      \
    X(RMTransactionNotSupported, 0x18018, 25)                                                \
    X(RMNoTable, 0x1801A, 27)                                                                \
    X(RMTablesLockedShared, 0x1801B, 28)                                                     \
    X(RMNoTransaction, 0x1801D, 30)                                                          \
    X(RMRmcpMissing, 0x1801E, 32)                                                            \
    X(RMTreeMissing, 0x1801F, 33)                                                            \
    X(RMClusterNameMissing, 0x18020, 34)                                                     \
    X(RMObjectListMissing, 0x18021, 35)                                                      \
    X(RMInvalidObject, 0x18022, 36)

#define KESTIV_RMF_DECLARE_SIMPLE(Name, Number, Message)                                     \
    class ZT_EXPORT Name : public kestiv_base::CErrorException {                             \
    public:                                                                                  \
        Name(const char *function, unsigned int line, const char *file);                     \
        ~Name() override;                                                                    \
    };
KESTIV_RMF_SIMPLE_ERRORS(KESTIV_RMF_DECLARE_SIMPLE)
#undef KESTIV_RMF_DECLARE_SIMPLE

// 0x1800A, message 6 (2645-005). The form without arguments names function "Unknown",
// line 0 and file "Unknown".
class ZT_EXPORT RMClassNameMissing : public kestiv_base::CErrorException {
public:
    RMClassNameMissing();
    RMClassNameMissing(const char *function, unsigned int line, const char *file);
    ~RMClassNameMissing() override;
};

// 0x18008, message 4 (2645-003) with the period.
class ZT_EXPORT RMInvalidPeriod : public kestiv_base::CErrorException {
public:
    RMInvalidPeriod(const char *function, int period, unsigned int line, const char *file);
    ~RMInvalidPeriod() override;
};

// 0x10009, message 38 (2645-037). The form with the class name fills the message; the
// form without it gives the message no argument, so its text keeps "%1$s" as written.
class ZT_EXPORT RMInvClassName : public kestiv_base::CErrorException {
public:
    RMInvClassName(const char *function, unsigned int line, const char *file);
    RMInvClassName(const char *function, unsigned int line, const char *file,
                   const char *className);
    ~RMInvClassName() override;
};

// 0x1000007 with the given message number and the arguments line and file, which only
// 2645-044 (message 45) prints; a number outside 1..49 stays in the record and its text
// is "Bad message id for message set zt_rmf_set".
class ZT_EXPORT RMInternalError : public kestiv_base::CErrorException {
public:
    RMInternalError(const char *function, unsigned int line, const char *file,
                    unsigned int messageNumber);
    ~RMInternalError() override;
};

// 0x18001, the failure of a called routine or caught exception. The FFDC identifier,
// where one is given (null for none), is copied into the record.
class ZT_EXPORT RMOperError : public kestiv_base::CErrorException {
public:
    // 2645-000 with the code and the operation: what a manager throws after a failed call.
    RMOperError(const char *function, unsigned int line, const char *file,
                const char *operation, int code);
    // The same with an FFDC identifier.
    RMOperError(const char *function, unsigned int line, const char *file, const char *ffdcId,
                const char *operation, int code);
    // 2645-004 with the exception's text and the operation.
    RMOperError(const char *function, unsigned int line, const char *file,
                const char *operation, const char *exceptionText);
    // 2645-006 with the exception's text, the operation and the code.
    RMOperError(const char *function, unsigned int line, const char *file, const char *ffdcId,
                const char *operation, const char *exceptionText, int code);
    ~RMOperError() override;
};

// 0x18028, message 46 (2645-045) with the DIZ daemon's code and message text.
class ZT_EXPORT RMDizRespError : public kestiv_base::CErrorException {
public:
    RMDizRespError(const char *function, unsigned int line, const char *file,
                   unsigned int code, const char *text);
    ~RMDizRespError() override;
};

// 0x18001, 2645-000 with -1 and "pthread_mutex_init"; function "Unknown".
class ZT_EXPORT RMMutexInitError : public kestiv_base::CErrorException {
public:
    RMMutexInitError(unsigned int line, const char *file);
    ~RMMutexInitError() override;
};

// 0x18001, 2645-000 with -1 and "malloc"; function "Unknown".
class ZT_EXPORT RMAllocError : public kestiv_base::CErrorException {
public:
    RMAllocError(unsigned int line, const char *file);
    ~RMAllocError() override;
};

// The text-only classes: description the class name, error code 0.
#define KESTIV_RMF_TEXT_ERRORS(X)                                                            \
    X(RMNoTrace)                                                                             \
    X(RMPathTooLong)                                                                         \
    X(RMMutexAttrInitError)                                                                  \
    X(RMAllocFailed)                                                                         \
    X(RMRcpNotFound)

#define KESTIV_RMF_DECLARE_TEXT(Name)                                                        \
    class ZT_EXPORT Name : public kestiv_base::CException {                                  \
    public:                                                                                  \
        Name();                                                                              \
        ~Name() override;                                                                    \
    };
KESTIV_RMF_TEXT_ERRORS(KESTIV_RMF_DECLARE_TEXT)
#undef KESTIV_RMF_DECLARE_TEXT

// Called right after a function-library routine returned code: throws RMOperError (FFDC
// form, 2645-000 with code and routine). When the thread's current error carries that
// number, its FFDC identifier goes into the exception and, with "Errors" above 0, the
// current error is traced (id -1, the routine as function); otherwise neither.
[[noreturn]] ZT_EXPORT void RMMapErrorToException(const char *function, unsigned int line,
                                                  const char *file, const char *routine,
                                                  int code);

// A caught exception as an error object, which the caller releases with cu_rel_error_1;
// never fails (at worst the library's internal-failure object). A CErrorException gives
// its own record; another CException 0x18001 with 2645-009 (its what() and error code);
// anything else 0x18001 with 2645-010 (its what()).
ZT_EXPORT cu_error_t *RMMapExceptionToError(const std::exception &exception);

// Re-throws a caught exception as RMOperError for operation: a CErrorException as
// 2645-006 with its record's FFDC identifier, what() and number; another CException as
// 2645-006 with what() and its error code; anything else as 2645-004 with what().
[[noreturn]] ZT_EXPORT void RMMapException(const char *function, int line, const char *file,
                                           const char *operation,
                                           const std::exception &exception);

// When the thread's current error carries code: traces it with traceId (routine, line,
// file; "Errors" above 0) and points *ffdcId at its FFDC identifier (null when it has
// none). Otherwise *ffdcId is left alone. The identifier is a per-thread copy, valid
// until the same thread's next RMProcessError or RMMapErrorToException.
ZT_EXPORT void RMProcessError(int code, char **ffdcId, unsigned int traceId,
                              const char *routine, unsigned int line, const char *file);

// Traces a condition that is not thrown: packages a record from the fields (as
// cu_set_error_1 takes them, the default text's conversions reading the arguments) and,
// with "Errors" above 0, writes it as an error record with traceId, function, line and
// file; the record is released again.
ZT_EXPORT void RMTraceError(const char *function, int line, const char *file,
                            unsigned int traceId, int errnum, const char *ffdcId,
                            const char *catalog, int set, int msgnum, const char *defaultText,
                            ...);

} // namespace kestiv_rmf

#endif
