// The toolkit's exceptions. CException carries a description (what()) and an integer
// error code; CErrorException also holds one counted reference to an error object of the
// utility library, so that a failure can reach a client as a translatable message. The
// constructors that take a trace component write an error record at the raise site when
// that component's level for the given category is at least the given level.
//
// An exception belongs to the thread that raised and caught it; only the error object
// may be shared between threads (through its own reference count).
#ifndef KESTIV_BASE_CEXCEPTION_H
#define KESTIV_BASE_CEXCEPTION_H

#include <stdarg.h>

#include <exception>
#include <string>

#include <cu_error.h>
#include <zt.h>

namespace kestiv_base {

class CTraceComponent;

// Arguments of the traced constructors, in this order: what failed (a call's name such
// as "pthread_create", or a short message), [the error code or error object], the source
// line and file, the trace component, the trace id, the category and the level. The
// record is written with tr_record_error_1 and describes, for CException, the calling
// thread's current error object (none is written while its number is 0) and, for
// CErrorException, the exception's own error object. A null component writes nothing.

class ZT_EXPORT CException : public std::exception {
public:
    CException();                                // "CException", code 0
    explicit CException(const std::string &desc); // the text, code 0
    explicit CException(int code);               // "CException", the code
    CException(const char *what, int code, unsigned int line, const char *file,
               CTraceComponent *component, unsigned int traceId, unsigned int category,
               unsigned int level);
    CException(const CException &) = default;
    CException &operator=(const CException &) = default;
    ~CException() override;

    // The description; "" when it is empty. Valid while the exception lives.
    const char *what() const noexcept override;
    virtual int getErrorCode() const;

protected:
    // Derived classes pass their class name (or another text) as the description.
    CException(const char *desc, int code);
    CException(const char *desc, const char *what, int code, unsigned int line,
               const char *file, CTraceComponent *component, unsigned int traceId,
               unsigned int category, unsigned int level);

    int itsErrorCode;

private:
    std::string desc;
};

// The error object comes from one of four sources:
//   current:     a new reference to the calling thread's current error (cu_get_error_1);
//   taken over:  the pointer given, whose reference now belongs to the exception;
//   shared:      a new reference to the object given (the caller keeps its own); a null
//                object stays null;
//   built:       a new object from cu_vpkg_error_1 (never null: the library's fallback
//                object when it cannot allocate).
// The error code is the object's number (0 for none), or for the built forms the error
// number given. Copies share the object, each holding its own reference.
class ZT_EXPORT CErrorException : public CException {
public:
    CErrorException(); // current
    CErrorException(const char *what, unsigned int line, const char *file,
                    CTraceComponent *component, unsigned int traceId, unsigned int category,
                    unsigned int level); // current, traced
    explicit CErrorException(cu_error_t *error); // taken over
    // Shared; traced unless the object is null.
    CErrorException(const char *what, cu_error_t *error, unsigned int line, const char *file,
                    CTraceComponent *component, unsigned int traceId, unsigned int category,
                    unsigned int level);
    // Built from the error number, failure id (may be null), catalog, set, message
    // number, default text (a printf format) and its inserts.
    CErrorException(int errnum, const char *ffdcId, const char *catalog, int set,
                    int msgnum, const char *defaultText, ...);
    CErrorException(const char *what, unsigned int line, const char *file,
                    CTraceComponent *component, unsigned int traceId, unsigned int category,
                    unsigned int level, int errnum, const char *ffdcId, const char *catalog,
                    int set, int msgnum, const char *defaultText, ...);
    // The same with the caller's own argument list, which is left unused (it is copied).
    CErrorException(const char *what, unsigned int line, const char *file,
                    CTraceComponent *component, unsigned int traceId, unsigned int category,
                    unsigned int level, int errnum, const char *ffdcId, const char *catalog,
                    int set, int msgnum, const char *defaultText, va_list inserts);
    CErrorException(const CErrorException &other);
    CErrorException &operator=(const CErrorException &other);
    ~CErrorException() override;

    // A new reference to the error object (the no-error object when the exception holds
    // none, never null); the caller releases it with cu_rel_error_1.
    virtual cu_error_t *getError() const;

protected:
    explicit CErrorException(const char *desc); // current
    CErrorException(const char *desc, const char *what, unsigned int line, const char *file,
                    CTraceComponent *component, unsigned int traceId, unsigned int category,
                    unsigned int level); // current, traced
    CErrorException(const char *desc, cu_error_t *error); // shared
    CErrorException(const char *desc, const char *what, cu_error_t *error, unsigned int line,
                    const char *file, CTraceComponent *component, unsigned int traceId,
                    unsigned int category, unsigned int level); // shared, traced
    CErrorException(const char *desc, int errnum, const char *ffdcId, const char *catalog,
                    int set, int msgnum, const char *defaultText, ...); // built
    CErrorException(const char *desc, const char *what, unsigned int line, const char *file,
                    CTraceComponent *component, unsigned int traceId, unsigned int category,
                    unsigned int level, int errnum, const char *ffdcId, const char *catalog,
                    int set, int msgnum, const char *defaultText, ...); // built, traced

private:
    void build(int errnum, const char *ffdcId, const char *catalog, int set, int msgnum,
               const char *defaultText, va_list inserts);
    void traceAtRaise(const char *what, unsigned int line, const char *file,
                      CTraceComponent *component, unsigned int traceId, unsigned int category,
                      unsigned int level);

    cu_error_t *itsError;
};

// The condition classes: a description that is the class name (but for
// CCommandNoUserName, "CCommandNoUser") and no data of their own. The member-less ones
// carry code 0; the coded ones take the code (a system error number or the failing
// call's own result; CTraceLibError the trace library's return code).
#define KESTIV_BASE_CONDITIONS(PLAIN, CODED)                                                 \
    PLAIN(CInvalidParameter, "CInvalidParameter")                                            \
    PLAIN(CInternal, "CInternal")                                                            \
    PLAIN(CGeneralException, "CGeneralException")                                            \
    PLAIN(CNoResources, "CNoResources")                                                      \
    PLAIN(CNoMemory, "CNoMemory")                                                            \
    PLAIN(CNoRuntimeDir, "CNoRuntimeDir")                                                    \
    PLAIN(CPathTooLong, "CPathTooLong")                                                      \
    PLAIN(CNoMapAFS, "CNoMapAFS")                                                            \
    PLAIN(CNotRegFile, "CNotRegFile")                                                        \
    PLAIN(CCommandRunning, "CCommandRunning")                                                \
    PLAIN(CCommandInvalid, "CCommandInvalid")                                                \
    PLAIN(CCommandNoUserName, "CCommandNoUser")                                              \
    CODED(CBadOpenDir)                                                                       \
    CODED(CBadReadDir)                                                                       \
    CODED(CBadStat)                                                                          \
    CODED(CBadStatfs)                                                                        \
    CODED(CBadCd)                                                                            \
    CODED(CTraceLibError)                                                                    \
    CODED(CPthreadMutexError)                                                                \
    CODED(CPthreadCondError)                                                                 \
    CODED(CPipeError)                                                                        \
    CODED(CForkError)                                                                        \
    CODED(CExecError)                                                                        \
    CODED(CGetpwnamError)                                                                    \
    CODED(CChdirError)                                                                       \
    CODED(CWaitpidError)                                                                     \
    CODED(COpenError)                                                                        \
    CODED(CBadWrite)                                                                         \
    CODED(CBadMMap)

#define KESTIV_BASE_DECLARE_PLAIN(Name, Text)                                                \
    class ZT_EXPORT Name : public CException {                                               \
    public:                                                                                  \
        Name();                                                                              \
    };
#define KESTIV_BASE_DECLARE_CODED(Name)                                                      \
    class ZT_EXPORT Name : public CException {                                               \
    public:                                                                                  \
        explicit Name(int code);                                                             \
    };
KESTIV_BASE_CONDITIONS(KESTIV_BASE_DECLARE_PLAIN, KESTIV_BASE_DECLARE_CODED)
#undef KESTIV_BASE_DECLARE_PLAIN
#undef KESTIV_BASE_DECLARE_CODED

} // namespace kestiv_base

#endif
