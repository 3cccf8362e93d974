// The daemon's error objects: every one from "QOR.HistLogRM.cat", set 1, with the built-in
// text of its number as the default.
#include <stdarg.h>

#include "AuditRMMessages.h"

namespace auditrm {

namespace {
// The trace id under which classError records the raise of every class built below.
enum : unsigned int { kTraceRaise = 300 };

// One error class's pair of error number and message number. The two are separate: two classes may
// share a number and still differ by message.
struct ClassError {
    int code;
    int message;
};

// Builds the carried error object of one error class and traces it at the raise.
template <typename... Inserts>
cu_error_t *classError(const char *name, const char *function, unsigned int line, const char *file, ClassError e,
                       Inserts... inserts)
{
    // The object is built and traced while the exception is being constructed, so the trace entry
    // exists even before the throw. A null function name is traced as the class name. The inserts
    // pass on through C varargs, which limits them to plain types such as const char * and
    // unsigned int.
    cu_error_t *error = err(e.code, e.message, inserts...);
    rmsk::traceError(kTraceRaise, function ? function : name, line, file, error);
    return error;
}
} // namespace

// The static is built on first use and lives until exit, so the reference stays valid for callers
// that keep it.
const rmsk::Catalog &catalog()
{
    static const rmsk::Catalog c = {kCatalogName, kCatalogSet, cu_mesgtbl_AuditRM_set, kCatalogCount,
                                    cu_badid_AuditRM_set};
    return c;
}

// The inserts are read as the default text's conversions say, without a type check: a string
// insert for a number conversion is undefined behaviour.
cu_error_t *err(int code, int message, ...)
{
    cu_error_t *e = nullptr;
    va_list ap;
    va_start(ap, message);
    const rmsk::Catalog &c = catalog();
    cu_vpkg_error_1(&e, code, nullptr, c.name, c.set, message, rmsk::defaultText(c, message), ap);
    va_end(ap);
    return e;
}

// Defines the three constructors of one class: no insert, a string insert or a number insert. The
// pair {Code, Message} becomes the ClassError, and #Name is the fallback for a null function.
#define AUDITRM_ERROR_CLASS_BODY(Name, Code, Message)                                                        \
    Name::Name(const char *function, unsigned int line, const char *file)                                    \
        : kestiv_base::CErrorException(classError(#Name, function, line, file, {Code, Message}))             \
    {                                                                                                        \
    }                                                                                                        \
    Name::Name(const char *function, unsigned int line, const char *file, const char *insert)                \
        : kestiv_base::CErrorException(classError(#Name, function, line, file, {Code, Message}, insert))     \
    {                                                                                                        \
    }                                                                                                        \
    Name::Name(const char *function, unsigned int line, const char *file, unsigned int insert)               \
        : kestiv_base::CErrorException(classError(#Name, function, line, file, {Code, Message}, insert))     \
    {                                                                                                        \
    }
// Name, error number, message number: InvFieldDefCnt carries error 1 with message 13. InvFieldType
// and InvFieldProp both carry 5, so only messages 17 and 18 tell them apart.
AUDITRM_ERROR_CLASS_BODY(InvFieldDefCnt, 1, 13)
AUDITRM_ERROR_CLASS_BODY(InvFieldDefType, 2, 14)
AUDITRM_ERROR_CLASS_BODY(InvSubsystemName, 3, 20)
AUDITRM_ERROR_CLASS_BODY(InvFieldName, 4, 16)
AUDITRM_ERROR_CLASS_BODY(InvFieldType, 5, 17)
AUDITRM_ERROR_CLASS_BODY(InvFieldProp, 5, 18)
AUDITRM_ERROR_CLASS_BODY(InvFieldDef, 7, 19)
AUDITRM_ERROR_CLASS_BODY(NonExistentSubsystem, 8, 15)
#undef AUDITRM_ERROR_CLASS_BODY

} // namespace auditrm
