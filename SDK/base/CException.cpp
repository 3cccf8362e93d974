// The exception family. A traced constructor first completes the exception (text, code
// and, for CErrorException, its error object) and then writes the error record, so the
// record always describes what the exception carries. The record is best effort.
#include <CException.h>
#include <CTraceComponent.h>

namespace kestiv_base {

namespace {

// Shared by both exception classes. The parameters come in the order the constructors use (traceId
// first), while recordError wants category and level before the id; all three are unsigned int, so
// a mix-up would compile without complaint.
void recordAtRaise(CTraceComponent *component, unsigned int traceId, unsigned int category,
                   unsigned int level, const char *what, unsigned int line, const char *file,
                   cu_error_t **error)
{
    // A null component means the raiser wants no trace record; the exception itself is complete
    // either way.
    if (component)
        component->recordError(category, level, traceId, what, line, file, error);
}

} // namespace

// ---- CException ----------------------------------------------------------------------

CException::CException() : CException("CException", 0) {}

// With a text alone the code stays 0, so getErrorCode cannot tell such exceptions apart; only
// what() can.
CException::CException(const std::string &text) : itsErrorCode(0), desc(text) {}

CException::CException(int code) : CException("CException", code) {}

// The what argument goes to the trace record only and is not kept.
// CException("CDaemon::handleSVC", 1, ...) yields an exception whose what() is "CException" and
// whose code is 1.
CException::CException(const char *what, int code, unsigned int line, const char *file,
                       CTraceComponent *component, unsigned int traceId,
                       unsigned int category, unsigned int level)
    : CException("CException", what, code, line, file, component, traceId, category, level)
{
}

// The other forms, except the one taking a std::string, end up here. A null text becomes an empty
// one, because building a std::string from a null pointer is undefined.
CException::CException(const char *text, int code) : itsErrorCode(code), desc(text ? text : "")
{
}

// Delegating first means text and code are already set when the body runs, and that the destructor
// still runs should the body throw.
CException::CException(const char *text, const char *what, int code, unsigned int line,
                       const char *file, CTraceComponent *component, unsigned int traceId,
                       unsigned int category, unsigned int level)
    : CException(text, code)
{
    // Null: the trace library records the thread's current error, or nothing at all.
    recordAtRaise(component, traceId, category, level, what, line, file, nullptr);
}

CException::~CException() = default;

// The pointer belongs to desc: it is valid until the exception is assigned to or destroyed, so a
// handler that keeps the text longer must copy it.
const char *CException::what() const noexcept
{
    return desc.c_str();
}

int CException::getErrorCode() const
{
    return itsErrorCode;
}

// ---- CErrorException -----------------------------------------------------------------

namespace {

// Stays null if the library sets nothing. The result ends up in itsError, and the destructor
// releases it there.
cu_error_t *currentError()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    return e;
}

// Gives the new holder a reference of its own, to be released separately from the caller's. Null
// must stay null here: cu_dup_error_1 would turn it into the no-error object, and traceAtRaise
// would then take the exception for one that carries an error.
cu_error_t *sharedError(cu_error_t *e)
{
    if (!e)
        return nullptr;
    cu_error_t *copy = nullptr;
    cu_dup_error_1(e, &copy);
    return copy;
}

// An absent error object counts as code 0.
int numberOf(const cu_error_t *e)
{
    return e ? e->cu_error_id : 0;
}

} // namespace

// The built forms: the object from the constructor's own variable arguments.
#define BUILD_FROM_INSERTS()                                                                 \
    va_list ap;                                                                              \
    va_start(ap, defaultText);                                                               \
    build(errnum, ffdcId, catalog, set, msgnum, defaultText, ap);                            \
    va_end(ap)

// Overwrites itsError without releasing it, so it must be null on entry; the constructors that
// call this set it so. The inserts are used up by the call, and va_end is left to the caller.
void CErrorException::build(int errnum, const char *ffdcId, const char *catalog, int set,
                            int msgnum, const char *defaultText, va_list inserts)
{
    cu_vpkg_error_1(&itsError, errnum, ffdcId, catalog, set, msgnum, defaultText, inserts);
    itsErrorCode = errnum;
}

// Must run after itsError is set, hence last in each constructor body that calls it.
void CErrorException::traceAtRaise(const char *what, unsigned int line, const char *file,
                                   CTraceComponent *component, unsigned int traceId,
                                   unsigned int category, unsigned int level)
{
    // With a null object the trace library would fill in the thread's current error,
    // which the exception does not carry: such an exception is not traced.
    if (itsError)
        recordAtRaise(component, traceId, category, level, what, line, file, &itsError);
}

// Resolves to the constructor taking only a text, so even the default form picks up the thread's
// current error.
CErrorException::CErrorException() : CErrorException("CErrorException") {}

CErrorException::CErrorException(const char *what, unsigned int line, const char *file,
                                 CTraceComponent *component, unsigned int traceId,
                                 unsigned int category, unsigned int level)
    : CErrorException("CErrorException", what, line, file, component, traceId, category,
                      level)
{
}

// Adopts the pointer without taking a further reference: the destructor releases it, so the caller
// gives up its own.
CErrorException::CErrorException(cu_error_t *error)
    : CException("CErrorException", numberOf(error)), itsError(error)
{
}

// Unlike the form with the error alone, this one reaches sharedError through its delegate, so the
// caller keeps its reference and must still release it.
CErrorException::CErrorException(const char *what, cu_error_t *error, unsigned int line,
                                 const char *file, CTraceComponent *component,
                                 unsigned int traceId, unsigned int category,
                                 unsigned int level)
    : CErrorException("CErrorException", what, error, line, file, component, traceId,
                      category, level)
{
}

CErrorException::CErrorException(int errnum, const char *ffdcId, const char *catalog, int set,
                                 int msgnum, const char *defaultText, ...)
    : CException("CErrorException", errnum), itsError(nullptr)
{
    // The macro has to expand in the constructor itself, since va_start works only in the function
    // that declares the variable arguments and needs its last named parameter, defaultText.
    BUILD_FROM_INSERTS();
}

CErrorException::CErrorException(const char *what, unsigned int line, const char *file,
                                 CTraceComponent *component, unsigned int traceId,
                                 unsigned int category, unsigned int level, int errnum,
                                 const char *ffdcId, const char *catalog, int set, int msgnum,
                                 const char *defaultText, ...)
    : CException("CErrorException", errnum), itsError(nullptr)
{
    BUILD_FROM_INSERTS();
    traceAtRaise(what, line, file, component, traceId, category, level);
}

// A call that ends in a va_list selects this overload, because a match through the ellipsis ranks
// lowest.
CErrorException::CErrorException(const char *what, unsigned int line, const char *file,
                                 CTraceComponent *component, unsigned int traceId,
                                 unsigned int category, unsigned int level, int errnum,
                                 const char *ffdcId, const char *catalog, int set, int msgnum,
                                 const char *defaultText, va_list inserts)
    : CException("CErrorException", errnum), itsError(nullptr)
{
    va_list ap;
    // Working on a copy leaves the caller's list unread, so the caller can use it again and still
    // ends it itself.
    va_copy(ap, inserts);
    build(errnum, ffdcId, catalog, set, msgnum, defaultText, ap);
    va_end(ap);
    traceAtRaise(what, line, file, component, traceId, category, level);
}

CErrorException::CErrorException(const char *text)
    : CException(text, 0), itsError(currentError())
{
    // The base is built before itsError is fetched, so it starts with code 0 and takes the real
    // number only now.
    itsErrorCode = numberOf(itsError);
}

// When the thread has no current error, itsError is null and no record is written, even with a
// component given.
CErrorException::CErrorException(const char *text, const char *what, unsigned int line,
                                 const char *file, CTraceComponent *component,
                                 unsigned int traceId, unsigned int category,
                                 unsigned int level)
    : CErrorException(text)
{
    traceAtRaise(what, line, file, component, traceId, category, level);
}

// The caller's reference is untouched; the code is read from the same object, or is 0 for null.
CErrorException::CErrorException(const char *text, cu_error_t *error)
    : CException(text, numberOf(error)), itsError(sharedError(error))
{
}

CErrorException::CErrorException(const char *text, const char *what, cu_error_t *error,
                                 unsigned int line, const char *file,
                                 CTraceComponent *component, unsigned int traceId,
                                 unsigned int category, unsigned int level)
    : CErrorException(text, error)
{
    traceAtRaise(what, line, file, component, traceId, category, level);
}

CErrorException::CErrorException(const char *text, int errnum, const char *ffdcId,
                                 const char *catalog, int set, int msgnum,
                                 const char *defaultText, ...)
    : CException(text, errnum), itsError(nullptr)
{
    BUILD_FROM_INSERTS();
}

CErrorException::CErrorException(const char *text, const char *what, unsigned int line,
                                 const char *file, CTraceComponent *component,
                                 unsigned int traceId, unsigned int category,
                                 unsigned int level, int errnum, const char *ffdcId,
                                 const char *catalog, int set, int msgnum,
                                 const char *defaultText, ...)
    : CException(text, errnum), itsError(nullptr)
{
    BUILD_FROM_INSERTS();
    traceAtRaise(what, line, file, component, traceId, category, level);
}

// Throwing or catching by value may copy the exception, so each copy holds its own reference and
// releases just that one.
CErrorException::CErrorException(const CErrorException &other)
    : CException(other), itsError(sharedError(other.itsError))
{
}

CErrorException &CErrorException::operator=(const CErrorException &other)
{
    if (this != &other) {
        // Taken before anything in this object changes. The old error is released only after the
        // base has copied its text and code, so if that copy throws, itsError still points to a
        // held object.
        cu_error_t *mine = sharedError(other.itsError);
        CException::operator=(other);
        if (itsError)
            cu_rel_error_1(itsError);
        itsError = mine;
    }
    return *this;
}

CErrorException::~CErrorException()
{
    if (itsError)
        cu_rel_error_1(itsError);
}

// The caller owns the result and must release it. It is a separate reference, so it may outlive
// the exception.
cu_error_t *CErrorException::getError() const
{
    cu_error_t *e = nullptr;
    cu_dup_error_1(itsError, &e); // null gives the no-error object
    return e;
}

// ---- The condition classes -----------------------------------------------------------

#define KESTIV_BASE_DEFINE_PLAIN(Name, Text)                                                 \
    Name::Name() : CException(Text, 0) {}
// The class name itself becomes the text: for a class X, X(2) has what() "X" and code 2. The plain
// classes carry their own text and code 0.
#define KESTIV_BASE_DEFINE_CODED(Name)                                                       \
    Name::Name(int code) : CException(#Name, code) {}
// The list macro applies one of the two definitions to each entry, so a condition added to the
// list gets its constructor here with no edit to this file.
KESTIV_BASE_CONDITIONS(KESTIV_BASE_DEFINE_PLAIN, KESTIV_BASE_DEFINE_CODED)

} // namespace kestiv_base
