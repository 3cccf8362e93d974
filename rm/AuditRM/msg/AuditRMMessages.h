// The audit log daemon's catalog "QOR.HistLogRM.cat" (set 1, AuditRM_set) with its built-in
// default texts generated from msg/QOR.HistLogRM.msg, and the error classes of the
// template checks. Every error object of the daemon is made here, from this catalog.
#ifndef AUDITRM_AUDITRMMESSAGES_H
#define AUDITRM_AUDITRMMESSAGES_H

#include <CException.h>
#include <cu_error.h>
#include <rm_skeleton.h>

extern "C" {
// Index = message number 0..37; entry 0 is reserved.
extern const char *const cu_mesgtbl_AuditRM_set[38];
extern const char cu_badid_AuditRM_set[];
}

namespace auditrm {

constexpr const char kCatalogName[] = "QOR.HistLogRM.cat";
constexpr int kCatalogSet = 1;
constexpr unsigned int kCatalogCount = 38;

// The catalog's description for the skeleton and the error objects.
const rmsk::Catalog &catalog();

// A new error object (the caller releases it with cu_rel_error_1) of message `message`
// with error number `code` and the inserts the message's default text reads; never null.
cu_error_t *err(int code, int message, ...);

// Holds one error object for a scope and releases it.
struct OwnedError {
    cu_error_t *e;
    explicit OwnedError(cu_error_t *x) : e(x) {}
    ~OwnedError()
    {
        if (e)
            cu_rel_error_1(e);
    }
    OwnedError(const OwnedError &) = delete;
    OwnedError &operator=(const OwnedError &) = delete;
};

// The text after its leading blanks and tabs (null stays null).
inline const char *skipBlanks(const char *s)
{
    while (s && (*s == ' ' || *s == '\t'))
        ++s;
    return s;
}

// Error numbers of the daemon's own conditions and of the common errors it answers.
enum : int {
    kErrInvalid = 0x18000,
    kErrRepeated = 0x18004,
    kErrWrongType = 0x18005,
    kErrRequired = 0x18006,
    kErrReadOnly = 0x10005,
    kErrNoClass = 0x10007,
    kErrNoResource = 0x10008,
    kErrBadAction = 0x1000E,
    kErrBadNodeList = 0x1000F,
    // The audit log's own codes.
    kErrCatalog = 9,
    kErrHasTemplates = 10,
    kErrTemplateId = 11,
    kErrSubsystemName = 12,
    kErrAddRecord = 13,
    kErrNoRoom = 14,
    kErrGetRecords = 15,
    kErrDeleteRecords = 16,
    kErrFormat = 17,
};

// The error classes of the template checks: each carries an error object of the
// catalog (its code and message below) and is traced as an error of "_ARD" when error
// tracing is on. what() is the class name.
#define AUDITRM_ERROR_CLASS(Name)                                                               \
    class Name : public kestiv_base::CErrorException {                                          \
    public:                                                                                     \
        Name(const char *function, unsigned int line, const char *file);                        \
        Name(const char *function, unsigned int line, const char *file, const char *insert);    \
        Name(const char *function, unsigned int line, const char *file, unsigned int insert);   \
        const char *what() const noexcept override { return #Name; }                            \
    };
AUDITRM_ERROR_CLASS(InvFieldDefCnt)       // 1, 2639-017
AUDITRM_ERROR_CLASS(InvFieldDefType)      // 2, 2639-018
AUDITRM_ERROR_CLASS(InvSubsystemName)     // 3, 2639-024
AUDITRM_ERROR_CLASS(InvFieldName)         // 4, 2639-020 with the field's position
AUDITRM_ERROR_CLASS(InvFieldType)         // 5, 2639-021 with the field's name
AUDITRM_ERROR_CLASS(InvFieldProp)         // 5, 2639-022 with the field's name
AUDITRM_ERROR_CLASS(InvFieldDef)          // 7, 2639-023 with the field's name
AUDITRM_ERROR_CLASS(NonExistentSubsystem) // 8, 2639-019 with the subsystem's name
#undef AUDITRM_ERROR_CLASS

} // namespace auditrm

#endif
