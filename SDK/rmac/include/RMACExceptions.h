// The library's exceptions and the two conversions between exceptions and the utility
// library's error objects (cu_error_t).
//
// Every class derives from kestiv_base::CErrorException and carries an error object: its
// error number (0x20001 to 0x20009), catalog "zt_rmac.cat" set 1 with one of its messages
// (2645-200 to 2645-213; built-in default texts when the catalog is missing) and the
// message's inserts. Building one records the error object in "_RCA" (trace id -1) when
// its category is at level 1 or more: the category given, else RMAC_SESSION. Copies
// share the error object, each holding its own reference. The object is never made the
// thread's current error.
//
// A failure identifier handed out by RMACProcessError or carried into an exception by
// RMACMapErrorToExceptionV1 is a per-thread copy, valid until the thread's next call of
// either.
#ifndef RMAC_EXCEPTIONS_H
#define RMAC_EXCEPTIONS_H

#include <exception>

#include <CException.h>
#include <cu_error.h>
#include <zt.h>

#include <RMACTrace.h>

#define RMAC_MSG_CATALOG "zt_rmac.cat"
#define RMAC_MSG_SET 1

// 0x20001, described as "RMOperError".
class ZT_EXPORT RMACOperErrorV1 : public kestiv_base::CErrorException {
public:
    // 2645-200 with the code and the operation.
    RMACOperErrorV1(unsigned int category, const char *function, unsigned int line,
                    const char *file, const char *operation, int code);
    // The same, carrying a failure identifier (null for none).
    RMACOperErrorV1(unsigned int category, const char *function, unsigned int line,
                    const char *file, const char *ffdcId, const char *operation, int code);
    // 2645-203 with the exception's name and the operation.
    RMACOperErrorV1(unsigned int category, const char *function, unsigned int line,
                    const char *file, const char *operation, const char *exceptionName);
    // 2645-204 with the exception's name, the operation and the code, carrying a failure
    // identifier. Its text reads the code as insert 2 and prints "$s" as written.
    RMACOperErrorV1(unsigned int category, const char *function, unsigned int line,
                    const char *file, const char *ffdcId, const char *operation,
                    const char *exceptionName, int code);
    ~RMACOperErrorV1() override;
};

// 0x20002 with message 7 (2645-206) or 8 (2645-207); no inserts.
class ZT_EXPORT RMACInternalErrorV1 : public kestiv_base::CErrorException {
public:
    RMACInternalErrorV1(unsigned int category, const char *function, unsigned int line,
                        const char *file, unsigned int messageNumber);
    ~RMACInternalErrorV1() override;
};

// The classes built from (function, line, file) alone: class, error number, message.
#define RMAC_SIMPLE_ERRORS(X)                                                                \
    X(RMACNoSessionV1, "RMACNoSession", 0x20004, 9)                                          \
    X(RMACNoClassNameV1, "RMACNoClassName", 0x20007, 12)                                     \
    X(RMACGroupNotStartedV1, "RMACGroupNotStarted", 0x20008, 13)                             \
    X(RMACNoActionNameV1, "RMACNoActionName", 0x20009, 14)

#define RMAC_DECLARE_SIMPLE(Name, Description, Number, Message)                              \
    class ZT_EXPORT Name : public kestiv_base::CErrorException {                             \
    public:                                                                                  \
        Name(const char *function, unsigned int line, const char *file);                     \
        ~Name() override;                                                                    \
    };
RMAC_SIMPLE_ERRORS(RMAC_DECLARE_SIMPLE)
// 0x20003, 2645-205 with no inserts: its text prints as written.
RMAC_DECLARE_SIMPLE(RMACNoGroupV1, "RMACNoGroup", 0x20003, 6)
#undef RMAC_DECLARE_SIMPLE

// 0x20005, 2645-209: the session given, the request's session, the request.
class ZT_EXPORT RMACWrongSessionV1 : public kestiv_base::CErrorException {
public:
    RMACWrongSessionV1(const char *function, unsigned int line, const char *file,
                       void *given, void *requestSession, void *request);
    ~RMACWrongSessionV1() override;
};

// 0x20006, 2645-210: the group given, the request's group, the request.
class ZT_EXPORT RMACWrongGroupV1 : public kestiv_base::CErrorException {
public:
    RMACWrongGroupV1(const char *function, unsigned int line, const char *file, void *given,
                     void *requestGroup, void *request);
    ~RMACWrongGroupV1() override;
};

// The thread's current error after a client call failed with code: when its number is
// code, it is traced (category, level 0) and its failure identifier goes into the
// exception. Throws RMACOperErrorV1 (2645-200 naming the call and code) always.
[[noreturn]] ZT_EXPORT void RMACMapErrorToExceptionV1(unsigned int category,
                                                      const char *function,
                                                      unsigned int line, const char *file,
                                                      const char *failedCall, int code);

// An error object for a caught exception, one reference for the caller (cu_rel_error_1):
// a library exception's own; a toolkit CException as 2645-201 (name, code); any other as
// 2645-202 (what()). Never null.
ZT_EXPORT cu_error_t *RMACMapExceptionToErrorV1(std::exception &exception);

// When the thread's current error has number code: traced (category, level 0) and its
// failure identifier (a per-thread copy, or null) stored through ffdcId. traceId is unused.
ZT_EXPORT void RMACProcessError(unsigned int category, int code, char **ffdcId,
                                unsigned int traceId, const char *function,
                                unsigned int line, const char *file);

#endif
