// The record actions of "QOR.AuditLog": AddRecord writes one record of a subsystem,
// GetRecords answers records (of every subsystem at class level, of one at resource
// level) shaped by their templates, DeleteRecords removes the records a selection string
// matches. Selection strings are the utility library's expressions over a record's
// fields, evaluated on the record where it lies in the map through its template's
// variable map. Registered with the audit log class (AuditLogRccp::setRecordActions).
//
// The structured data of each action, element by element (docs/auditlog.md):
//   AddRecord in     Time i64, Category u32, TemplateId u32, SourceNode u32, then the
//                    template's fields in order, each of its field's data type
//   GetRecords in    MatchCriteria str, IncludeDetail u32 (0 the inserts, 1 every field)
//   GetRecords out   Time i64, SubsystemName str, SequenceNumber i64, Category u32,
//                    TemplateId u32, MessageFormat str, then the fields (a message-number
//                    field as its text), one structured data per record, oldest first
//   DeleteRecords in MatchCriteria str;  out NumberDeleted u32
#ifndef AUDITRM_RECORDACTIONS_H
#define AUDITRM_RECORDACTIONS_H

#include <cu_expr.h>

#include "AuditLogRccp.h"

namespace auditrm {

class AuditLogTemplateRcp;

// A compiled selection and what it names: at resource level the subsystem's field
// positions it uses (for checkFieldCompat) and the highest + 1.
struct Selection {
    void *compiled = nullptr;
    std::vector<bool> positions;
    int limit = 0;
    ~Selection();
};

// The selection's resolvers: the common fields only (class level; found by binary search
// in the table comFields, sorted by name), or any field of the subsystem's field table
// (resource level; arg is a SelectionScope). A name with a structured-data element is
// refused, as is any unknown name.
struct SelectionScope {
    AuditLogRcp *ss;
    Selection *selection;
};
int resolveFieldNameGbl(void *arg, char *name, unsigned int length, unsigned int structId, cu_validate_data_t *out);
int resolveFieldName(void *arg, char *name, unsigned int length, unsigned int structId, cu_validate_data_t *out);

// Compiles text (leading blanks skipped) for the subsystem (null: class level) into sel.
// Returns 0 (sel.compiled null for a blank text: every record), else the compiler's code
// with the thread's error set.
int compileSelection(const char *text, AuditLogRcp *ss, Selection &sel);

// Whether the record at off of template t matches sel (no selection: every record): the
// template holds every field a resource-level selection names, and the expression holds
// over the record's slots. The record must be sound (fieldsSound).
bool recordMatches(const unsigned char *fileBase, uint32_t off, const AuditLogTemplateRcp &t, const Selection &sel,
                   bool resourceLevel);

class AuditRecordActions final : public RecordActions {
public:
    void getRecords(AuditLogRccp *cls, AuditLogRcp *ss, kestiv_rmf::RMActionResponse *response, int action,
                    zt_structured_data_t *input) override;
    void deleteRecords(AuditLogRccp *cls, AuditLogRcp *ss, kestiv_rmf::RMActionResponse *response, int action,
                       zt_structured_data_t *input) override;
    void addRecord(AuditLogRccp *cls, AuditLogRcp *ss, kestiv_rmf::RMActionResponse *response, int action,
                   zt_structured_data_t *input) override;
};

} // namespace auditrm

#endif
