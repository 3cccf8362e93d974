// rmf-area: base
// Error records for answers to the DIZ daemon: RMPkgCommonError packages a common error
// of the RM API library or one of the framework's numbers; RMConcatErrors joins the
// errors of several nodes or operations into one composite record whose text lists
// them, one line each, prefixed with the node; RMErrorList collects errors with their
// nodes and yields the composite.
//
// A composite is always shown with its composed text (catalog "dummy", set 1, message 1)
// and owns that text, its FFDC copy and its arguments. Each entry's text is taken as
// data: its positional placeholders "%N$" are renumbered past the arguments of the
// entries before it, a placeholder beyond its own entry's arguments (or one the text
// cannot name, such as a "*" width) is written out literally, and a "%" in a node name
// prints as itself. So no entry reads another's arguments.
#ifndef KESTIV_RMF_RMERRORLIST_H
#define KESTIV_RMF_RMERRORLIST_H

#include <cu_error.h>
#include <zt.h>

namespace kestiv_rmf {

// Kinds of node identity of an entry (identityType; any other value: none).
enum RMErrorIdentity : zt_uint32_t { RM_ERROR_NODE_NUMBER = 1, RM_ERROR_NODE_NAME = 2 };

struct RMErrorListEntry {
    union {
        zt_uint32_t number; // the node number; (zt_uint32_t)-1 prints no prefix
        char *pName;        // the node name; null prints no prefix
    } nodeIdentity;
    zt_uint32_t identityType;
    cu_error_t *pError; // null: the entry gives its prefix only
};

// Packages a record for errnum with the FFDC identifier (may be null) and the message
// arguments: 0x10000 to 0x18000 take their catalog and message from
// rm_get_common_error, 0x18001 to 0x1802B "zt_rmf.cat" set 1 and the framework's message
// (0x18002 and 0x18003 message 0, "Bad message id for message set zt_rmf_set"). The
// record is the caller's (cu_rel_error_1), never the thread's current error. Returns 0,
// or -1 for any other number, leaving *error alone.
ZT_EXPORT int RMPkgCommonError(int errnum, const char *ffdcId, cu_error_t **error, ...);

// The composite of count entries into *error (the caller's; no entries give an empty
// text). Each entry's text is its record's message in the locale given (catalogs opened
// once per call, the default text when one cannot be opened), else its default text; an
// entry of node number gets "Node %4d: ", of node name "<name>: ", then its text and a
// newline unless the text has one. The entries' records stay the caller's. Throws
// RMOperError (function "RMConcatErrors") when memory runs out.
ZT_EXPORT void RMConcatErrors(cu_error_t **error, unsigned int errnum, const char *ffdcId,
                              const char *locale, unsigned int count,
                              RMErrorListEntry *entries);
// The same from count entries given as arguments: kind's low two bits say what each
// entry starts with (1 an int node number, 2 a char * node name, otherwise nothing),
// followed by its cu_error_t *. *error is set to null first; the records given are taken
// over and released once the composite is made (or the call failed).
ZT_EXPORT void RMConcatErrors(cu_error_t **error, unsigned int errnum, const char *ffdcId,
                              const char *locale, unsigned int count, unsigned int kind, ...);
// The same from an array of count records without identity, taken over and released.
ZT_EXPORT void RMConcatErrors(cu_error_t **error, unsigned int errnum, const char *ffdcId,
                              const char *locale, unsigned int count, cu_error_t **errors);

// A growing list of errors with their node identities. The list owns one reference to
// each record and its own copy of each node name. Not for use by several threads at once.
// Allocation failures throw RMOperError ("RMErrorList::RMErrorList" or
// "RMErrorList::addError", the operation, errno).
class ZT_EXPORT RMErrorList {
public:
    explicit RMErrorList(unsigned int initialCapacity = 0);
    virtual ~RMErrorList();
    RMErrorList(const RMErrorList &) = delete;
    RMErrorList &operator=(const RMErrorList &) = delete;

    // Each takes a new reference to error (and copies the name).
    void addError(cu_error_t *error);
    void addError(int nodeNumber, cu_error_t *error);
    void addError(char *nodeName, cu_error_t *error);
    // Adds a copy of every entry to target.
    void copyErrors(RMErrorList *target);
    // Adds every entry to target and empties this list; returns how many moved.
    unsigned int moveErrors(RMErrorList *target);
    // A new composite (the caller's) of leadingError (when given, first and without
    // identity) and the entries; null when the list is empty, whatever leadingError is.
    cu_error_t *getCompositeError(cu_error_t *leadingError, unsigned int errnum,
                                  const char *ffdcId, char *locale);
    unsigned int getNumErrors();
    // Releases every entry.
    void emptyList();
    // Removes the first entry and hands its record to the caller; null when empty.
    cu_error_t *getError();

private:
    struct Data;
    Data *itsData;
};

} // namespace kestiv_rmf

#endif
