// The resource class "QOR.AuditLog": one resource per subsystem that writes audit records,
// and the owner of the audit log file. The class object keeps the subsystem index (a
// record names its subsystem by its position there), the table of client languages, the
// log with its reader/writer lock, and the retention and size rules; each subsystem
// object keeps its field table (the names that selection strings use), the templates
// defined for it, a cache of its catalog's texts, and its record count and size. The
// record actions themselves live a layer above and register as RecordActions.
//
// Locks, in this order: the template class's lock, the log lock, this class's lock
// (kestiv_rmf::lockRccp, recursive), a subsystem's lock (kestiv_rmf::lockRcp). A path that
// holds a later lock never waits for an earlier one.
#ifndef AUDITRM_AUDITLOGRCCP_H
#define AUDITRM_AUDITLOGRCCP_H

#include <locale.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cu_locale.h>
#include <rm_skeleton.h>
#include <rmf.h>

#include "AuditLogFile.h"

namespace auditrm {

class AuditLogRccp;
class AuditLogRcp;

// Attribute ids of the class.
enum : int {
    SS_NAME = 0,
    SS_RESOURCE_HANDLE = 1,
    SS_VARIETY = 2,
    SS_MESSAGE_CATALOG = 3,
    SS_MESSAGE_SET = 4,
    SS_DESCRIPTION_ID = 5,
    SS_DESCRIPTION_TEXT = 6,
    SS_RETENTION = 7,
    SS_MAX_SIZE = 8,
    SS_SUBSYSTEM_ID = 9,
    SS_NODE_IDS = 10,
    SS_ATTRS = 11,
};
// Dynamic resource attributes.
enum : int { SS_DYN_CONFIG_CHANGED = 0, SS_DYN_RECORDS_ADDED = 1, SS_DYN_RECORDS_REMOVED = 2 };
// Positions of the common fields in every subsystem's field table.
enum : int { FIELD_TIME = 0, FIELD_SUBSYSTEM = 1, FIELD_SEQ = 2, FIELD_CATEGORY = 3, FIELD_TEMPLATE = 4 };

const rmsk::ClassValues &auditLogValues();
// The definitions both classes share: the class attribute "Variety", the dynamic class
// attributes, and the subsystems' dynamic resource attributes (the first, ConfigChanged,
// is the templates' only one).
extern kestiv_rmf::RMPersAttrDef classPersAttrs[1];
extern kestiv_rmf::RMDynAttrDef classDynAttrs[3];
extern kestiv_rmf::RMDynAttrDef resourceDynAttrs[3];

// ---- what the two classes' defines and gets share ----

// The checks of a define's values in the order given: an id outside the definitions, an
// id given twice, another data type, an id a define may not give (invalid[id]), then
// rule(id, value) for the class's own rules; then the first missing required[id] in id
// order. at[id] is set to each value given. The first fault (the caller's to release),
// or null.
cu_error_t *defineFault(const kestiv_rmf::RMPersAttrDef *defs, int count, const bool *invalid, const bool *required,
                        const rm_attribute_value_t *values, unsigned int n, const rm_attribute_value_t **at,
                        const std::function<cu_error_t *(int id, const zt_value_t &value)> &rule);
// The framework's common error 0x1000F unless the "NodeIDs" value is exactly {nodeId}.
cu_error_t *nodeIdsFault(const zt_array_t *ids, zt_uint64_t nodeId);
// Adds a defined resource's row: its handle (column handleId), the values given, then
// the extra columns (id, value); "NodeIDs" (column nodeIdsId) with {nodeId} when the
// values did not give it. Throws the registry's exceptions.
void addDefinedRow(kestiv_rmf::RMBaseTable *table, const kestiv_rmf::RMPersAttrDef *defs, int handleId,
                   zt_resource_handle_t *handle, const rm_attribute_value_t *values, unsigned int n,
                   const std::vector<std::pair<int, zt_value_t>> &extra, int nodeIdsId, zt_uint64_t nodeId);

// A class of this daemon: the skeleton's, with enumerations under the framework's class
// lock, and the end of an undefine shared.
class LockedRccp : public rmsk::Rccp {
public:
    LockedRccp(const rmsk::ClassValues *values, rmsk::Rmcp *rmcp) : rmsk::Rccp(values, rmcp) {}
    void enumerateResources(kestiv_rmf::RMEnumResourcesResponse *response) override;
    void enumerateSelectResources(kestiv_rmf::RMEnumResourcesResponse *response, char *select) override;

protected:
    // Completes an undefine; when anything was undefined reports "ResourceUndefined" and
    // announces the handles.
    void undefined(kestiv_rmf::RMUndefineResourcesResponse *response, std::vector<zt_resource_handle_t *> &gone);
};

// A get's answers passed on, each value first offered to change (which may replace it;
// its replacement lives until the next call).
class ValueAnswers final : public kestiv_rmf::RMAttributeValueResponse {
public:
    ValueAnswers(kestiv_rmf::RMAttributeValueResponse *inner, std::function<void(rm_attribute_value_t &)> change);
    ~ValueAnswers();
    int attributeValueResponse(rm_attribute_value_t *values, unsigned int count) override;
    int attributeValueErrorResponse(int id, cu_error_t *error) override;
    int responseComplete() override;
    int redirectResponse(zt_uint64_t node) override;
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override;

private:
    kestiv_rmf::RMAttributeValueResponse *itsInner;
    std::function<void(rm_attribute_value_t &)> itsChange;
};

// "RetentionPeriod" hours in microseconds; "MaxSize" megabytes in bytes (0 and from 2048
// on: 2147483647).
int64_t retentionMicros(zt_uint32_t hours);
zt_uint32_t maxSizeBytes(zt_uint32_t megabytes);

// What a subsystem needs of a template defined for it (the template class implements it).
class SubsystemTemplate {
public:
    virtual ~SubsystemTemplate();
    virtual const RecordShape &shape() const = 0;
};

// The record actions, registered by the layer above (setRecordActions) before the
// dispatch threads start. ss is null for the class actions.
class RecordActions {
public:
    virtual ~RecordActions();
    virtual void getRecords(AuditLogRccp *cls, AuditLogRcp *ss, kestiv_rmf::RMActionResponse *response,
                            int action, zt_structured_data_t *input) = 0;
    virtual void deleteRecords(AuditLogRccp *cls, AuditLogRcp *ss, kestiv_rmf::RMActionResponse *response,
                               int action, zt_structured_data_t *input) = 0;
    virtual void addRecord(AuditLogRccp *cls, AuditLogRcp *ss, kestiv_rmf::RMActionResponse *response,
                           int action, zt_structured_data_t *input) = 0;
};

// The records one deletion walk removed, for the subsystems that monitor "RecordsRemoved":
// runs of consecutive sequence numbers, at most 256 held before they are reported.
struct DeleteRecordsCBToken {
    struct Range {
        int64_t first;
        int64_t last;
        AuditLogRcp *ss;
    };
    zt_uint32_t deleted = 0;
    std::vector<Range> ranges;
    static constexpr size_t kCapacity = 256;
};

// One field of a subsystem's field table; an empty name is a free position.
struct Field {
    std::string name;
    zt_data_type_t type = ZT_UNKNOWN;
    int refs = 0;
    zt_uint32_t descriptionId = 0;
    zt_uint32_t displayNameId = 0;
    zt_uint32_t properties = 0;
};

class AuditLogRcp : public rmsk::Rcp {
public:
    AuditLogRcp(const zt_resource_handle_t *handle, AuditLogRccp *rccp, const char *name, zt_uint32_t index,
                const char *catalog, zt_uint32_t set, zt_uint32_t descriptionId, int64_t retention,
                zt_uint32_t maxSize);
    ~AuditLogRcp();

    // "DescriptionText" in the client's language from the catalog; the rest from the row.
    void getAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids, unsigned int count) override;
    // The skeleton's set, then the retention and size rules for the values written.
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;
    void invokeAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;
    // ConfigChanged, RecordsAdded (the record count), RecordsRemoved (the record count, 0,
    // an empty array) for a report request.
    bool dynamicValue(int id, zt_value_t *value) override;

    const std::string &name() const { return itsName; }
    zt_uint32_t index() const { return itsIndex; }
    const std::string &messageCatalog() const { return itsCatalog; }
    zt_uint32_t messageSet() const { return itsSet; }
    int64_t retention() const { return itsRetention.load(); }
    zt_uint32_t maxSize() const { return itsMaxSize.load(); }
    AuditLogRccp *getAuditRccp() { return itsRccp; }

    // The field table (under this object's lock). findField: the position of the name,
    // or -1. addField: the position of a field of that name and values (its reference
    // count raised), else a new one in the lowest free position; the same name with other
    // values throws InvFieldDef. removeField: one reference less; at 0 the position is
    // free again.
    int findField(const char *name);
    int addField(const char *name, zt_data_type_t type, zt_uint32_t descriptionId, zt_uint32_t displayNameId,
                 zt_uint32_t properties);
    void setField(int position, const char *name, zt_data_type_t type, zt_uint32_t descriptionId,
                  zt_uint32_t displayNameId, zt_uint32_t properties);
    void removeField(int position);
    // A copy of one position (an empty field beyond the table), the positions the table
    // holds now, and its capacity (8, doubled when full).
    Field fieldAt(int position);
    int fieldCount();
    int fieldCapacity();

    // The template index (under this object's lock): set or clear an id's template, the
    // template of an id (null), the number of ids in use.
    void setTPIndexEntry(zt_uint32_t templateId, SubsystemTemplate *t);
    SubsystemTemplate *templateAt(zt_uint32_t templateId);
    int getNumTemplates();

    // 0 without retention, else now less the retention (microseconds since the epoch).
    int64_t getThresholdTime();
    // The text of a message of the subsystem's catalog in a language (cached once found);
    // the default (not cached) when the catalog or the number is missing.
    std::string getMessage(int language, int number, const char *defaultText);

    // The record count and the bytes of the subsystem's blocks (changed under the log's
    // write lock).
    std::atomic<zt_uint32_t> recordCount{0};
    std::atomic<int64_t> byteCount{0};

    // The retention and size rules of a set (the log's write lock is taken inside).
    void applyRetention(int64_t newRetention);
    void applyMaxSize(zt_uint32_t newMaxSize);

    // Deletes every record of the subsystem, or of one template, reporting them.
    void deleteAllRecords();
    void deleteAllRecords(zt_uint32_t templateId);

private:
    AuditLogRccp *itsRccp;
    std::string itsName;
    zt_uint32_t itsIndex;
    std::string itsCatalog;
    zt_uint32_t itsSet;
    zt_uint32_t itsDescriptionId;
    std::atomic<int64_t> itsRetention;
    std::atomic<zt_uint32_t> itsMaxSize;
    std::vector<Field> itsFields;
    int itsFieldCapacity;
    std::vector<SubsystemTemplate *> itsTemplates;
    // Per language, per message number: the cached text (empty optional-like pair).
    std::vector<std::vector<std::pair<bool, std::string>>> itsCache;
};

class AuditLogRccp : public LockedRccp, public LogSchema {
public:
    // The index (16 entries), the language table (8), the log's lock, the tables and one
    // subsystem object per stored row. Throws RMOperError for a failed lock or memory,
    // the registry's exceptions for the tables. The log is opened later (prepareFile).
    AuditLogRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    ~AuditLogRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    // Under the template class's lock, the log's write lock and the class lock: a
    // subsystem without templates goes; one with templates answers 2639-026.
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;
    // Prunes every subsystem by time, then compresses the map; success.
    void refreshConfig(kestiv_rmf::RMSimpleResponse *response) override;
    void invokeClassAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;

    static void setRecordActions(RecordActions *actions);
    static RecordActions *recordActions();

    // ---- the log ----
    // Opens, checks, converts or rebuilds the log (once, before the dispatch threads).
    // Throws RMOperError naming the failing step, or the map's exception.
    void prepareFile();
    // As the file layer's (for the tests and the trace).
    int checkLogOk();
    void recoverLog();
    void convertLog();
    static zt_uint32_t chkSum(const unsigned char *bytes, size_t length);
    // The log's lock; a failing call throws RMOperError.
    void rdlock_log();
    void wrlock_log();
    void unlock_log();
    AuditLog &log() { return *itsLog; }
    // How prepareFile found the log.
    Opened openedAs() const { return itsOpened; }

    // ---- the subsystem index (under the class lock) ----
    AuditLogRcp *findSubsystem(const char *name);
    AuditLogRcp *subsystemAt(zt_uint32_t position);
    zt_uint32_t allocSSIndexEntry();
    void setSSIndexEntry(zt_uint32_t position, AuditLogRcp *ss);
    void freeSSIndexEntry(zt_uint32_t position);
    // The positions in use, in index order.
    std::vector<AuditLogRcp *> subsystems();
    void updateSSTimes(zt_uint32_t position, int64_t time);
    void resetSSTimes(zt_uint32_t position);
    int64_t oldestTime(zt_uint32_t position);

    // ---- languages ----
    int getLangIndex(const char *locale);
    std::string getLang(int index);
    // The language index of a request's client (messages category, its UTF-8 locale).
    template <class Response>
    int clientLanguage(Response *response);

    // ---- deletion ----
    // Prunes by time one subsystem (by position) or every one (-1), under the log's write
    // lock (taken here).
    void pruneByTime(int64_t position);
    // With the log's write lock held: the subsystem's records not after the threshold,
    // or its oldest records for at least `bytes` bytes (at least one when it has one).
    void deleteSSRecordsByTime(zt_uint32_t position, int64_t threshold, DeleteRecordsCBToken &token);
    void deleteSSRecordsBySize(zt_uint32_t position, int64_t bytes, DeleteRecordsCBToken &token);
    // The common step of every deletion: counts, the report's ranges, unlink and free.
    void deleteRecordsCB(DeleteRecordsCBToken &token, uint32_t off, const CommonValues &c);
    // Reports the token's ranges, subsystem by subsystem, and empties them.
    void flushDeletes(DeleteRecordsCBToken &token);
    std::atomic<int64_t> totalRecords{0};

    // ---- LogSchema ----
    const RecordShape *shapeOf(uint32_t subsystem, uint32_t templateId) override;
    void resetCounts() override;
    void countRecord(uint32_t subsystem, int64_t time, uint32_t blockSize) override;
    void resetTimes(int64_t subsystem) override;
    void updateTimes(uint32_t subsystem, int64_t time) override;
    void note(const char *text) override;

private:
    struct SSIndexEntry {
        zt_uint32_t inUse = 0;
        AuditLogRcp *ss = nullptr;
        int64_t oldest = INT64_MAX;
        int64_t newest = 0;
    };
    std::vector<SSIndexEntry> itsIndex;
    std::vector<std::string> itsLangs;
    pthread_rwlock_t itsLogLock;
    std::unique_ptr<AuditLog> itsLog;
    Opened itsOpened = Opened::Created;
};

// Holds the log's lock for reading or writing for a scope.
class LogReadLock {
public:
    explicit LogReadLock(AuditLogRccp *c) : itsRccp(c) { itsRccp->rdlock_log(); }
    ~LogReadLock() { itsRccp->unlock_log(); }
    LogReadLock(const LogReadLock &) = delete;
    LogReadLock &operator=(const LogReadLock &) = delete;

private:
    AuditLogRccp *itsRccp;
};
class LogWriteLock {
public:
    explicit LogWriteLock(AuditLogRccp *c) : itsRccp(c) { itsRccp->wrlock_log(); }
    ~LogWriteLock() { itsRccp->unlock_log(); }
    LogWriteLock(const LogWriteLock &) = delete;
    LogWriteLock &operator=(const LogWriteLock &) = delete;

private:
    AuditLogRccp *itsRccp;
};

template <class Response>
int AuditLogRccp::clientLanguage(Response *response)
{
    char *locale = nullptr;
    if (response)
        response->getClientLocale(RM_LOCALE_CATEGORY, LC_MESSAGES, &locale);
    char *utf8 = nullptr;
    if (cu_get_utf8_locale_1(locale ? locale : "C", &utf8) != 0 || !utf8)
        return getLangIndex("C");
    const int index = getLangIndex(utf8);
    cu_rel_utf8_locale_1(utf8);
    return index;
}

} // namespace auditrm

#endif
