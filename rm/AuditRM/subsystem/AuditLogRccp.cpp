// The audit log class: its definitions, the subsystem index and language table, define
// and undefine, the log's start and lock, and the deletions every record action and
// retention rule share (deleteRecordsCB): counts kept, sequence numbers gathered into
// runs for "RecordsRemoved", the record unlinked and freed.
#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <CException.h>
#include <cu_locale.h>
#include <rmf.h>

#include "AuditLogRccp.h"
#include "AuditRMMessages.h"

using namespace kestiv_rmf;

namespace auditrm {

namespace {

enum : unsigned int {
    kTraceDefine = 400,
    kTraceUndefine = 401,
    kTraceLog = 402,
    kTracePrune = 403,
    kTraceLoad = 404,
};

constexpr const char kLogPath[] = "/var/zt/IW/run/mc/QOR.HistLogRM/auditlog";
constexpr const char kLogBakPath[] = "/var/zt/IW/run/mc/QOR.HistLogRM/auditlog.bak";

// The same layout as sr_sd_def_struct_t but with room for three fields, so that the definition can
// be a static object. resourceDynAttrs casts its address to the library's type, which holds only
// while the fields start at the same offset.
struct RecordsRemovedDef {
    zt_uint32_t number_of_fields;
    sr_typed_field_struct_t fields[3];
};
static_assert(offsetof(RecordsRemovedDef, fields) == offsetof(sr_sd_def_struct_t, fields), "sd definition layout");
RecordsRemovedDef RecordsRemoved_sd = {3,
                                       {{ZT_UINT32, const_cast<char *>("RecordCount")},
                                        {ZT_UINT32, const_cast<char *>("SeqNumCount")},
                                        {ZT_UINT32_ARRAY, const_cast<char *>("SeqNumRanges")}}};

// Default values the attribute tables point to: 0 for "RetentionPeriod" (keep forever) and 1 for
// "MaxSize" (one megabyte), the same values defineResource falls back to.
zt_uint32_t g_zero = 0;
zt_uint32_t g_one = 1;

// The index in this table is the attribute id: defineFault looks up names and types by id, and
// makeRcp takes its column names through the SS_ constants. The two flag lists below follow the
// same order, so a new attribute needs its place in all three.
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("MessageCatalog"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("MessageSet"), ZT_UINT32, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("DescriptionId"), ZT_UINT32, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("DescriptionText"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("RetentionPeriod"), ZT_UINT32, nullptr, &g_zero, 0, 0x0b},
    {const_cast<char *>("MaxSize"), ZT_UINT32, nullptr, &g_one, 0, 0x0b},
    {const_cast<char *>("SubsystemId"), ZT_UINT32, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
};
static_assert(sizeof persResAttrs / sizeof persResAttrs[0] == SS_ATTRS, "one definition per attribute id");

// "Name", "MessageCatalog", "MessageSet" and "DescriptionId" must be given
// (AuditLogReqdAttrList); "ResourceHandle", "Variety", "DescriptionText" and "SubsystemId"
// may not be (AuditLogInvAttrList).
const bool AuditLogReqdAttrList[SS_ATTRS] = {true, false, false, true, true, true, false, false, false, false, false};
// Checked per given value, whereas the required list is checked once all values have been seen.
const bool AuditLogInvAttrList[SS_ATTRS] = {false, true, true, false, false, false, true, false, false, true, false};

// The last list pairs an error number with its message in this catalog: kErrNoResource goes with
// message 4, the same pair undefineResources answers for an unknown handle.
const rmsk::ClassValues kValues = {
    "QOR.AuditLog",
    classPersAttrs, 1,
    persResAttrs, SS_ATTRS,
    classDynAttrs, 3,
    resourceDynAttrs, 3,
    2, SS_DYN_CONFIG_CHANGED,
    false, false,
    {{kErrInvalid, 1}, {kErrReadOnly, 5}, {kErrRepeated, 6}, {kErrWrongType, 7}, {kErrNoResource, 4}},
};

// Null until setRecordActions is called; invokeAction and invokeClassAction then answer each
// action as a bad one.
RecordActions *g_actions = nullptr;

// A catalog name the subsystem's texts can be read from: not empty, and a file name
// only, so that no client names a file elsewhere for the daemon to open.
bool catalogNameUsable(const char *name)
{
    // "a.cat" passes. "../a.cat" fails on its slash, while "." and ".." have none and need their
    // own tests.
    return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The answers of a set, watched: which values were refused, so that the rules that
// follow a write apply to the written values only; the rules run before the set is
// completed.
class SetWatch final : public RMAttributeIdResponse {
public:
    // The base gets no request of its own (nullptr), because each answer is passed to inner. The
    // inner response is borrowed, so it has to outlive the watch.
    SetWatch(RMAttributeIdResponse *inner, std::function<void(const std::vector<int> &)> written)
        : RMAttributeIdResponse(nullptr), itsInner(inner), itsWritten(std::move(written))
    {
    }
    ~SetWatch() = default;
    int attributeIdResponse(int id, cu_error_t *error) override
    {
        // A null error, or one with id 0, means the value was written. The id is noted before the
        // answer goes on, and the answer itself is passed unchanged.
        if (error && error->cu_error_id != 0)
            itsRefused.push_back(id);
        return itsInner->attributeIdResponse(id, error);
    }
    int responseComplete() override
    {
        // Runs even when all values were refused; the callback then finds each id in the list and
        // applies nothing.
        itsWritten(itsRefused);
        return itsInner->responseComplete();
    }
    int redirectResponse(zt_uint64_t node) override { return itsInner->redirectResponse(node); }
    int getClientLocale(rm_get_locale_type_t type, int item, char **text) override
    {
        return itsInner->getClientLocale(type, item, text);
    }

private:
    RMAttributeIdResponse *itsInner;
    std::function<void(const std::vector<int> &)> itsWritten;
    std::vector<int> itsRefused;
};

// The value of "RecordsRemoved" in one block: the record count, the number of sequence
// numbers and their array (an empty one too: the protocol takes no null array).
struct RecordsRemovedValue {
    std::vector<uint64_t> block;
    zt_structured_data_t *make(zt_uint32_t records, const std::vector<zt_int64_t> &pairs)
    {
        // Counted in 8-byte words: 2 for the head, 3 * 2 for the elements, 1 for the array's
        // count, one per number and 1 spare. Four numbers make 2 + 6 + 1 + 4 + 1 = 14 words, with
        // the array at word 8. The words also give the 64-bit values their alignment.
        block.assign(2 + 3 * 2 + 1 + pairs.size() + 1, 0);
        auto *sd = reinterpret_cast<zt_structured_data_t *>(block.data());
        auto *a = reinterpret_cast<zt_array_t *>(block.data() + 2 + 3 * 2);
        a->element_count = static_cast<zt_uint32_t>(pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i)
            a->elements[i].val_int64 = pairs[i];
        sd->element_count = 3;
        sd->elements[0].data_type = ZT_UINT32;
        sd->elements[0].value.val_uint32 = records;
        sd->elements[1].data_type = ZT_UINT32;
        // This counts array elements, two per range, not records: the runs 5-7 and 9-9 give 5, 7,
        // 9, 9 and so 4.
        sd->elements[1].value.val_uint32 = static_cast<zt_uint32_t>(pairs.size());
        sd->elements[2].data_type = ZT_INT64_ARRAY;
        sd->elements[2].value.ptr_array = a;
        // The result points into block and is valid until the next make or the end of this object.
        return sd;
    }
};

// Wall clock time in microseconds, the unit retentionMicros produces, so that getThresholdTime can
// subtract one from the other.
int64_t nowMicros()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

RMPersAttrDef classPersAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
};
RMDynAttrDef classDynAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 0},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 0},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 0},
};
RMDynAttrDef resourceDynAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 0},
    {const_cast<char *>("RecordsAdded"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 0},
    {const_cast<char *>("RecordsRemoved"), ZT_SD_PTR, reinterpret_cast<sr_sd_def_struct_t *>(&RecordsRemoved_sd),
     kestiv_rmf::DIZ_STATE, 0},
};

SubsystemTemplate::~SubsystemTemplate() = default;
RecordActions::~RecordActions() = default;

const rmsk::ClassValues &auditLogValues()
{
    return kValues;
}

// The value is widened before it is multiplied, since even one day, 24 hours or 86,400,000,000
// microseconds, does not fit in 32 bits.
int64_t retentionMicros(zt_uint32_t hours)
{
    return static_cast<int64_t>(hours) * 3600 * 1000000;
}

// 0 and anything from 2048 up give the largest signed 32-bit value, because 2048 * 1048576 is
// already one more than that. 1 gives 1048576 and 2047 gives 2146435072.
zt_uint32_t maxSizeBytes(zt_uint32_t megabytes)
{
    if (megabytes == 0 || megabytes >= 2048)
        return 2147483647u;
    return megabytes * 1048576u;
}

// ---- shared by the two classes ----

cu_error_t *defineFault(const RMPersAttrDef *defs, int count, const bool *invalid, const bool *required,
                        const rm_attribute_value_t *values, unsigned int n, const rm_attribute_value_t **at,
                        const std::function<cu_error_t *(int id, const zt_value_t &value)> &rule)
{
    // Stops at the first fault and returns its error object, which the caller releases; null means
    // the definition is acceptable. The caller passes `at` filled with nulls, and on success it
    // points into `values` for each attribute given.
    for (unsigned int i = 0; i < n; ++i) {
        const int id = values[i].rm_attribute_id;
        if (id < 0 || id >= count)
            return err(kErrInvalid, 1);
        // A pointer already set means the attribute was given twice, which is why `at` must start
        // out empty.
        if (at[id])
            return err(kErrInvalid, 6, defs[id].pName);
        at[id] = &values[i];
        // The type is settled before the rule runs, so the rule may read the union member that
        // belongs to the attribute.
        if (values[i].rm_data_type != defs[id].dataType)
            return err(kErrWrongType, 7, defs[id].pName);
        if (invalid[id])
            return err(kErrInvalid, 3, defs[id].pName);
        if (cu_error_t *e = rule(id, values[i].rm_value))
            return e;
    }
    // With no values at all, the loop above does nothing and the first required attribute is the
    // one reported.
    for (int id = 0; id < count; ++id)
        if (required[id] && !at[id])
            return err(kErrRequired, 11, defs[id].pName);
    return nullptr;
}

// Accepts exactly one node id, this node's. A null or empty array, a second id or another node's
// id gives the common error for a bad node list, which the caller releases.
cu_error_t *nodeIdsFault(const zt_array_t *ids, zt_uint64_t nodeId)
{
    if (ids && ids->element_count == 1 && ids->elements[0].val_uint64 == nodeId)
        return nullptr;
    cu_error_t *e = nullptr;
    RMPkgCommonError(kErrBadNodeList, nullptr, &e);
    return e;
}

// Builds one table row from the handle, the client's values and the ids the daemon sets itself.
// The column types come from `defs`, not from the client, so the values must have passed
// defineFault first.
void addDefinedRow(RMBaseTable *table, const RMPersAttrDef *defs, int handleId, zt_resource_handle_t *handle,
                   const rm_attribute_value_t *values, unsigned int n,
                   const std::vector<std::pair<int, zt_value_t>> &extra, int nodeIdsId, zt_uint64_t nodeId)
{
    std::vector<char *> names;
    std::vector<zt_value_t> row;
    std::vector<zt_data_type_t> types;
    auto add = [&](int id, zt_value_t v) {
        names.push_back(defs[id].pName);
        row.push_back(v);
        types.push_back(defs[id].dataType);
    };
    // Clearing the 64-bit member first leaves no stray bytes behind a narrower value in the union.
    zt_value_t v;
    v.val_uint64 = 0;
    v.ptr_rsrc_handle = handle;
    add(handleId, v);
    bool ids = false;
    for (unsigned int i = 0; i < n; ++i) {
        add(values[i].rm_attribute_id, values[i].rm_value);
        ids = ids || values[i].rm_attribute_id == nodeIdsId;
    }
    for (const auto &[id, x] : extra)
        add(id, x);
    // When the client gave no node ids, the row gets an array holding this node alone. `own` keeps
    // it alive until addRow has returned and then frees it.
    std::unique_ptr<zt_array_t, void (*)(void *)> own(ids ? nullptr : RMMakeArrayImm(ZT_UINT64, 1, nodeId), free);
    if (own) {
        v.ptr_array = own.get();
        add(nodeIdsId, v);
    }
    // The addresses are taken only once the row is complete: a later push_back could move its
    // elements and leave these pointers dangling.
    std::vector<zt_value_t *> places;
    for (zt_value_t &x : row)
        places.push_back(&x);
    table->addRow(names.data(), places.data(), types.data(), static_cast<unsigned int>(names.size()));
}

// Passes the answers of a read through `change` before they reach `inner`. The inner response is
// borrowed and must outlive this object.
ValueAnswers::ValueAnswers(RMAttributeValueResponse *inner, std::function<void(rm_attribute_value_t &)> change)
    : RMAttributeValueResponse(nullptr), itsInner(inner), itsChange(std::move(change))
{
}

ValueAnswers::~ValueAnswers() = default;

int ValueAnswers::attributeValueResponse(rm_attribute_value_t *values, unsigned int count)
{
    // The changes are made on a copy of the value array, so the caller's own entries stay as they
    // were. The copy lasts through the inner call.
    std::vector<rm_attribute_value_t> out(values, values + count);
    for (rm_attribute_value_t &v : out)
        itsChange(v);
    return itsInner->attributeValueResponse(out.data(), count);
}

int ValueAnswers::attributeValueErrorResponse(int id, cu_error_t *error)
{
    return itsInner->attributeValueErrorResponse(id, error);
}

int ValueAnswers::responseComplete()
{
    return itsInner->responseComplete();
}

int ValueAnswers::redirectResponse(zt_uint64_t node)
{
    return itsInner->redirectResponse(node);
}

int ValueAnswers::getClientLocale(rm_get_locale_type_t type, int item, char **text)
{
    return itsInner->getClientLocale(type, item, text);
}

// Holds the class lock for the whole enumeration, so that methods which take it, such as
// defineResource, cannot change the set of subsystems meanwhile.
void LockedRccp::enumerateResources(RMEnumResourcesResponse *response)
{
    lockRccp hold(this);
    rmsk::Rccp::enumerateResources(response);
}

void LockedRccp::enumerateSelectResources(RMEnumResourcesResponse *response, char *select)
{
    lockRccp hold(this);
    rmsk::Rccp::enumerateSelectResources(response, select);
}

// Completes the client's request before the event and the notification go out. `gone` points at
// the caller's handles, which must still exist here; when nothing was removed, no event is raised.
void LockedRccp::undefined(RMUndefineResourcesResponse *response, std::vector<zt_resource_handle_t *> &gone)
{
    response->responseComplete();
    if (gone.empty())
        return;
    int undefinedId = 1;
    reportDynAttributeValues(&undefinedId, 1, nullptr);
    notifyResourcesUndefined(gone.data(), static_cast<unsigned int>(gone.size()));
}

// ---- the subsystem ----

AuditLogRcp::AuditLogRcp(const zt_resource_handle_t *handle, AuditLogRccp *rccp, const char *name,
                         zt_uint32_t index, const char *catalogName, zt_uint32_t set, zt_uint32_t descriptionId,
                         int64_t retention, zt_uint32_t maxSize)
    : rmsk::Rcp(handle, rccp), itsRccp(rccp), itsName(name ? name : ""), itsIndex(index),
      itsCatalog(catalogName ? catalogName : ""), itsSet(set), itsDescriptionId(descriptionId),
      itsRetention(retention), itsMaxSize(maxSize), itsFieldCapacity(8), itsTemplates(16, nullptr)
{
    // The common fields take their FIELD_ positions before any template field is added. setField
    // gives each of them one reference, so matched addField and removeField calls cannot empty
    // their slots.
    itsFields.reserve(8);
    setField(FIELD_TIME, "Time", ZT_INT64, 0, 0, 0);
    setField(FIELD_SUBSYSTEM, "Subsystem", ZT_CHAR_PTR, 0, 0, 0);
    setField(FIELD_SEQ, "SequenceNumber", ZT_INT64, 0, 0, 0);
    setField(FIELD_CATEGORY, "Category", ZT_UINT32, 0, 0, 0);
    setField(FIELD_TEMPLATE, "TemplateId", ZT_UINT32, 0, 0, 0);
}

AuditLogRcp::~AuditLogRcp() = default;

// Returns the position or -1. Free slots have an empty name and are skipped, so neither an empty
// nor a null name finds anything.
int AuditLogRcp::findField(const char *name)
{
    lockRcp hold(this);
    for (size_t i = 0; name && i < itsFields.size(); ++i)
        if (!itsFields[i].name.empty() && itsFields[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Fields are shared by name among a subsystem's templates. A known name gains a reference and
// keeps its position; a new one takes the first free slot or a new one at the end. Each successful
// call needs one removeField later.
int AuditLogRcp::addField(const char *name, zt_data_type_t type, zt_uint32_t descriptionId,
                          zt_uint32_t displayNameId, zt_uint32_t properties)
{
    lockRcp hold(this);
    int free = -1;
    for (size_t i = 0; i < itsFields.size(); ++i) {
        Field &f = itsFields[i];
        // The free slot is only remembered here: the name may still stand further on, and stopping
        // early would enter it twice.
        if (f.name.empty()) {
            if (free < 0)
                free = static_cast<int>(i);
            continue;
        }
        if (f.name != name)
            continue;
        // One name has one definition per subsystem, so a different type, description, display
        // name or property throws, and the reference count stays unchanged.
        if (f.type != type || f.descriptionId != descriptionId || f.displayNameId != displayNameId ||
            f.properties != properties)
            throw InvFieldDef("AuditLog::addField", __LINE__, __FILE__, name);
        ++f.refs;
        return static_cast<int>(i);
    }
    if (free < 0) {
        // The capacity is a count kept beside the vector: it starts at 8 and doubles when full, so
        // the ninth field raises it to 16.
        if (static_cast<int>(itsFields.size()) == itsFieldCapacity)
            itsFieldCapacity *= 2;
        itsFields.emplace_back();
        free = static_cast<int>(itsFields.size() - 1);
    }
    itsFields[static_cast<size_t>(free)] = {name, type, 1, descriptionId, displayNameId, properties};
    return free;
}

// Puts a field at a given position, adding empty slots up to it when the table is shorter.
// Whatever stood there is replaced and the reference count starts again at 1.
void AuditLogRcp::setField(int position, const char *name, zt_data_type_t type, zt_uint32_t descriptionId,
                           zt_uint32_t displayNameId, zt_uint32_t properties)
{
    lockRcp hold(this);
    while (static_cast<int>(itsFields.size()) <= position) {
        if (static_cast<int>(itsFields.size()) == itsFieldCapacity)
            itsFieldCapacity *= 2;
        itsFields.emplace_back();
    }
    itsFields[static_cast<size_t>(position)] = {name, type, 1, descriptionId, displayNameId, properties};
}

// Gives back one reference. The last one empties the slot but does not erase it, because erasing
// would shift later fields and change the positions already handed out. A position out of range is
// ignored.
void AuditLogRcp::removeField(int position)
{
    lockRcp hold(this);
    if (position < 0 || position >= static_cast<int>(itsFields.size()))
        return;
    Field &f = itsFields[static_cast<size_t>(position)];
    if (!f.name.empty() && --f.refs <= 0)
        f = Field{};
}

// Returns a copy, so the caller can use it after the lock is gone and the table has grown. An
// unknown position gives an empty field, just like a free slot.
Field AuditLogRcp::fieldAt(int position)
{
    lockRcp hold(this);
    if (position < 0 || position >= static_cast<int>(itsFields.size()))
        return Field{};
    return itsFields[static_cast<size_t>(position)];
}

int AuditLogRcp::fieldCount()
{
    lockRcp hold(this);
    return static_cast<int>(itsFields.size());
}

int AuditLogRcp::fieldCapacity()
{
    lockRcp hold(this);
    return itsFieldCapacity;
}

// A null `t` removes the entry. An id past the end grows the table to the id plus 16, so id 20
// gives 36 entries; the sum is made in size_t so that a large id cannot wrap around.
void AuditLogRcp::setTPIndexEntry(zt_uint32_t templateId, SubsystemTemplate *t)
{
    lockRcp hold(this);
    if (templateId >= itsTemplates.size())
        itsTemplates.resize(size_t{templateId} + 16, nullptr);
    itsTemplates[templateId] = t;
}

SubsystemTemplate *AuditLogRcp::templateAt(zt_uint32_t templateId)
{
    lockRcp hold(this);
    return templateId < itsTemplates.size() ? itsTemplates[templateId] : nullptr;
}

// Counts the entries in use rather than the table's size. undefineResources refuses a subsystem
// while this is above zero.
int AuditLogRcp::getNumTemplates()
{
    lockRcp hold(this);
    return static_cast<int>(std::count_if(itsTemplates.begin(), itsTemplates.end(),
                                          [](SubsystemTemplate *t) { return t != nullptr; }));
}

// Records with this time or an older one have expired. Without a retention period the result is 0;
// pruneByTime skips such subsystems before it asks.
int64_t AuditLogRcp::getThresholdTime()
{
    const int64_t r = itsRetention.load();
    return r == 0 ? 0 : nowMicros() - r;
}

// Looks in the cache first, then in the subsystem's catalog, and falls back on defaultText. Only
// texts found in the catalog are cached, so a missing catalog or message is looked up again on the
// next call.
std::string AuditLogRcp::getMessage(int language, int number, const char *defaultText)
{
    const std::string locale = itsRccp->getLang(language);
    {
        // The lock covers the cache lookup only and is released before the catalog is opened, so a
        // slow file does not hold up other users of the subsystem.
        lockRcp hold(this);
        if (language >= 0 && static_cast<size_t>(language) < itsCache.size() && number >= 0 &&
            static_cast<size_t>(number) < itsCache[static_cast<size_t>(language)].size() &&
            itsCache[static_cast<size_t>(language)][static_cast<size_t>(number)].first)
            return itsCache[static_cast<size_t>(language)][static_cast<size_t>(number)].second;
    }
    // catopen reports failure as (nl_catd)-1, so the same value stands for a lookup that is not
    // even tried: a negative index or number, or no catalog name.
    const nl_catd none = reinterpret_cast<nl_catd>(-1);
    nl_catd cat = language >= 0 && number >= 0 && !itsCatalog.empty()
                      ? cu_catopen_1(locale.empty() ? "C" : locale.c_str(), itsCatalog.c_str(), CU_CATOPEN_TRY_C_LOCALE)
                      : none;
    if (cat == none)
        return defaultText ? defaultText : "";
    static const char kMissing[] = "";
    // catgets returns the very pointer it was given when the message is missing. Comparing
    // addresses therefore tells a missing message from one that is present but empty.
    const char *found = catgets(cat, static_cast<int>(itsSet), number, kMissing);
    std::string text;
    const bool have = found && found != kMissing;
    // The text is copied before catclose, because the pointer leads into the catalog's own memory.
    if (have)
        text = found;
    catclose(cat);
    if (!have)
        return defaultText ? defaultText : "";
    lockRcp hold(this);
    const size_t l = static_cast<size_t>(language), n = static_cast<size_t>(number);
    // Grows to at least 8 entries past the index, or to double the size: index 0 on an empty cache
    // gives 8, and index 9 on 8 entries gives max(17, 16) = 17.
    if (l >= itsCache.size())
        itsCache.resize(std::max(l + 8, itsCache.size() * 2));
    if (n >= itsCache[l].size())
        itsCache[l].resize(std::max(n + 8, itsCache[l].size() * 2));
    itsCache[l][n] = {true, text};
    return text;
}

// Returns false for an id it does not know. The value is cleared first, so the unused bytes of the
// union are zero.
bool AuditLogRcp::dynamicValue(int id, zt_value_t *value)
{
    value->val_uint64 = 0;
    if (id == SS_DYN_CONFIG_CHANGED)
        return rmsk::Rcp::dynamicValue(id, value);
    if (id == SS_DYN_RECORDS_ADDED) {
        value->val_uint32 = recordCount.load();
        return true;
    }
    if (id == SS_DYN_RECORDS_REMOVED) {
        // The report request's form: the count, no sequence numbers. The value is read
        // before this thread asks for another one.
        static thread_local RecordsRemovedValue report;
        value->ptr_sd = report.make(recordCount.load(), {});
        return true;
    }
    return false;
}

// The stored description is only the fallback: it is replaced by the message in the client's
// language as the answer passes through.
void AuditLogRcp::getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    const int language = itsRccp->clientLanguage(response);
    // Declared outside the callback because the answer carries a pointer into it, which must hold
    // until the inner response has been called.
    std::string text;
    ValueAnswers watch(response, [&](rm_attribute_value_t &v) {
        if (v.rm_attribute_id != SS_DESCRIPTION_TEXT || v.rm_data_type != ZT_CHAR_PTR)
            return;
        text = getMessage(language, static_cast<int>(itsDescriptionId), v.rm_value.ptr_char ? v.rm_value.ptr_char : "");
        v.rm_value.ptr_char = const_cast<char *>(text.c_str());
    });
    rmsk::Rcp::getAttributeValues(&watch, ids, count);
}

// Retention and size rules run from SetWatch's responseComplete, once it is known which values
// were refused. The watch is on the stack and its callback reads `values`, so both have to last
// until the base class has completed the set.
void AuditLogRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                     unsigned int count)
{
    SetWatch watch(response, [&](const std::vector<int> &refused) {
        for (unsigned int i = 0; i < count; ++i) {
            const int id = values[i].rm_attribute_id;
            if (std::find(refused.begin(), refused.end(), id) != refused.end())
                continue;
            if (id == SS_RETENTION)
                applyRetention(retentionMicros(values[i].rm_value.val_uint32));
            else if (id == SS_MAX_SIZE)
                applyMaxSize(maxSizeBytes(values[i].rm_value.val_uint32));
        }
    });
    rmsk::Rcp::setAttributeValues(&watch, values, count);
}

// A change from 24 to 48 hours, or to none, returns early, as no record expires sooner. From 48 to
// 24, or from none to 24, the log is pruned at once.
void AuditLogRcp::applyRetention(int64_t r)
{
    const int64_t old = itsRetention.load();
    // Stored before the deletion, because getThresholdTime works from the stored value.
    itsRetention.store(r);
    if (r == 0 || (old != 0 && old < r))
        return; // longer, or none: nothing expires now
    LogWriteLock hold(itsRccp);
    DeleteRecordsCBToken token;
    itsRccp->deleteSSRecordsByTime(itsIndex, getThresholdTime(), token);
    itsRccp->flushDeletes(token);
    // The file is synced only if something was deleted, and after the monitoring clients were
    // told.
    if (token.deleted)
        itsRccp->log().sync();
}

void AuditLogRcp::applyMaxSize(zt_uint32_t m)
{
    {
        LogWriteLock hold(itsRccp);
        // The byte count is read under the write lock, so no record can be added between this
        // reading and the deletion.
        const int64_t bytes = byteCount.load();
        // Only a smaller limit that the stored records exceed costs records. With 3 MB held and a
        // new limit of 1 MB, the oldest records making up at least 2 MB go.
        if (m < itsMaxSize.load() && m < bytes) {
            DeleteRecordsCBToken token;
            itsRccp->deleteSSRecordsBySize(itsIndex, bytes - m, token);
            itsRccp->flushDeletes(token);
            itsRccp->log().sync();
        }
        // Set last, since the test above compares with the old limit, and still under the lock, so
        // whoever holds the log next sees the new limit and the reduced log together.
        itsMaxSize.store(m);
    }
}

// Takes no log lock itself: the caller has to hold it for writing, as it changes the record chain.
// One token serves the whole scan, and the ranges left in it are flushed at the end, or their last
// reports would be lost.
void AuditLogRcp::deleteAllRecords()
{
    DeleteRecordsCBToken token;
    itsRccp->log().scanSSRecords(itsIndex, 1, [&](uint32_t off, const CommonValues &c) {
        itsRccp->deleteRecordsCB(token, off, c);
        return true;
    });
    itsRccp->flushDeletes(token);
    itsRccp->log().sync();
}

// The same for a single template. Records of other templates stay, and where they lie between the
// deleted ones they split the reported sequence numbers into several ranges.
void AuditLogRcp::deleteAllRecords(zt_uint32_t templateId)
{
    DeleteRecordsCBToken token;
    itsRccp->log().scanTPRecords(itsIndex, templateId, 1, [&](uint32_t off, const CommonValues &c) {
        itsRccp->deleteRecordsCB(token, off, c);
        return true;
    });
    itsRccp->flushDeletes(token);
    itsRccp->log().sync();
}

// Actions 0, 1 and 2 read, delete and add records. Before a read, expired records are pruned so
// the client does not get them. Each path, the error included, ends in one responseComplete.
void AuditLogRcp::invokeAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    RecordActions *a = AuditLogRccp::recordActions();
    if (a && action == 0) {
        if (retention() != 0)
            itsRccp->pruneByTime(itsIndex);
        a->getRecords(itsRccp, this, response, action, input);
    } else if (a && action == 1) {
        a->deleteRecords(itsRccp, this, response, action, input);
    } else if (a && action == 2) {
        a->addRecord(itsRccp, this, response, action, input);
    } else {
        OwnedError e(err(kErrBadAction, 12, action, "QOR.AuditLog"));
        response->actionErrorResponse(action, e.e);
    }
    response->responseComplete();
}

// ---- the class ----

AuditLogRccp::AuditLogRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : LockedRccp(&kValues, rmcp), itsIndex(16), itsLangs(8)
{
    // The log lock is made before anything can use it; if that fails, the constructor throws and
    // no destructor runs for this class.
    if (int rc = pthread_rwlock_init(&itsLogLock, nullptr); rc != 0)
        throw RMOperError("AuditLogRccp::AuditLogRccp", __LINE__, __FILE__, "pthread_rwlock_init", rc);
    itsLog = std::make_unique<AuditLog>(kLogPath, kLogBakPath, this);
    try {
        loadResources();
    } catch (...) {
        // A constructor that throws does not reach its own destructor, so the lock is destroyed
        // here. The log object is a complete member and releases itself.
        pthread_rwlock_destroy(&itsLogLock);
        throw;
    }
}

AuditLogRccp::~AuditLogRccp()
{
    // The log is closed before the lock that guards it is destroyed.
    itsLog.reset();
    pthread_rwlock_destroy(&itsLogLock);
}

void AuditLogRccp::setRecordActions(RecordActions *actions)
{
    g_actions = actions;
}

RecordActions *AuditLogRccp::recordActions()
{
    return g_actions;
}

// Rebuilds a subsystem from its table row. The stored SubsystemId puts it back at its old index
// position, the number by which log records refer to it.
rmsk::Rcp *AuditLogRccp::makeRcp(zt_resource_handle_t *handle)
{
    zt_value_t key;
    key.ptr_rsrc_handle = handle;
    char *names[] = {persResAttrs[SS_NAME].pName,         persResAttrs[SS_MESSAGE_CATALOG].pName,
                     persResAttrs[SS_MESSAGE_SET].pName,  persResAttrs[SS_DESCRIPTION_ID].pName,
                     persResAttrs[SS_SUBSYSTEM_ID].pName, persResAttrs[SS_RETENTION].pName,
                     persResAttrs[SS_MAX_SIZE].pName};
    // The order follows `names`: v[4] is the subsystem id, v[5] the retention in hours and v[6]
    // the size in megabytes.
    zt_value_t v[7];
    zt_value_t *places[7];
    for (int i = 0; i < 7; ++i) {
        // Zeroed beforehand, so a column left unfilled reads as 0 or a null string; the
        // constructor turns a null into an empty one.
        v[i].val_uint64 = 0;
        places[i] = &v[i];
    }
    getTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names, places, 7);
    AuditLogRcp *ss = nullptr;
    try {
        ss = new AuditLogRcp(handle, this, v[0].ptr_char, v[4].val_uint32, v[1].ptr_char, v[2].val_uint32,
                             v[3].val_uint32, retentionMicros(v[5].val_uint32), maxSizeBytes(v[6].val_uint32));
    } catch (...) {
        // The strings read from the table belong to this method. They are freed on both paths,
        // after the constructor has taken what it needs.
        free(v[0].ptr_char);
        free(v[1].ptr_char);
        throw;
    }
    free(v[0].ptr_char);
    free(v[1].ptr_char);
    setSSIndexEntry(ss->index(), ss);
    rmsk::traceText(kTraceLoad, "subsystem %s at %u", ss->name().c_str(), ss->index());
    return ss;
}

void AuditLogRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                  rm_attribute_value_t *values, unsigned int count)
{
    rmsk::traceText(kTraceDefine, "defineResource %u values", count);
    zt_resource_handle_t none{};
    const zt_uint64_t nodeId = getSkRmcp()->getNodeId();
    // Held from the name check until the new row is in the table. Otherwise two defines could both
    // find a name free and both take it. findSubsystem takes the same lock again, so the lock must
    // allow nesting.
    lockRccp hold(this);
    const rm_attribute_value_t *at[SS_ATTRS] = {};
    cu_error_t *fault = defineFault(
        persResAttrs, SS_ATTRS, AuditLogInvAttrList, AuditLogReqdAttrList, values, count, at,
        [&](int id, const zt_value_t &v) -> cu_error_t * {
            // A name of blanks only counts as missing. The null case is caught here too, before
            // findSubsystem gets the name.
            if (id == SS_NAME && !*skipBlanks(v.ptr_char ? v.ptr_char : ""))
                return err(3, 20);
            if (id == SS_NAME && findSubsystem(v.ptr_char))
                return err(kErrSubsystemName, 25, v.ptr_char);
            if (id == SS_MESSAGE_CATALOG && !catalogNameUsable(v.ptr_char))
                return err(kErrCatalog, 21);
            if (id == SS_NODE_IDS)
                return nodeIdsFault(v.ptr_array, nodeId);
            return nullptr;
        });
    if (fault) {
        rmsk::traceError(kTraceDefine, "defineResource", __LINE__, __FILE__, fault);
        response->defineResourceResponse(&none, fault);
        // The error object belongs to this method and is released only after the response has used
        // it.
        cu_rel_error_1(fault);
        return;
    }
    // The defaults match those in the attribute table: no expiry and one megabyte. The required
    // attributes are read further down without a test, because defineFault has made sure they are
    // there.
    const zt_uint32_t retentionHours = at[SS_RETENTION] ? at[SS_RETENTION]->rm_value.val_uint32 : 0;
    const zt_uint32_t maxMegabytes = at[SS_MAX_SIZE] ? at[SS_MAX_SIZE]->rm_value.val_uint32 : 1;
    zt_resource_handle_t handle{};
    AuditLogRcp *ss = nullptr;
    zt_uint32_t position = 0;
    try {
        makeResourceHandles(0, 1, 1, &handle);
        position = allocSSIndexEntry();
        ss = new AuditLogRcp(&handle, this, at[SS_NAME]->rm_value.ptr_char, position,
                             at[SS_MESSAGE_CATALOG]->rm_value.ptr_char, at[SS_MESSAGE_SET]->rm_value.val_uint32,
                             at[SS_DESCRIPTION_ID]->rm_value.val_uint32, retentionMicros(retentionHours),
                             maxSizeBytes(maxMegabytes));
        setSSIndexEntry(position, ss);
        zt_value_t id;
        id.val_uint64 = 0;
        id.val_uint32 = position;
        addDefinedRow(getTable(), persResAttrs, SS_RESOURCE_HANDLE, &handle, values, count, {{SS_SUBSYSTEM_ID, id}},
                      SS_NODE_IDS, nodeId);
    } catch (const std::exception &e) {
        // Undoes the steps in reverse when entering the index or adding the row fails, so no
        // subsystem remains without its table row.
        if (ss) {
            freeSSIndexEntry(position);
            ss->deleteRcp();
        }
        OwnedError mapped(RMMapExceptionToError(e));
        rmsk::traceError(kTraceDefine, "defineResource", __LINE__, __FILE__, mapped.e);
        response->defineResourceResponse(&none, mapped.e);
        return;
    }
    response->defineResourceResponse(&handle, nullptr);
    // The event follows the client's answer; 0 is the position of "ResourceDefined" in
    // classDynAttrs.
    int defined = 0;
    reportDynAttributeValues(&defined, 1, nullptr);
}

void AuditLogRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                     zt_resource_handle_t *handles, unsigned int count)
{
    rmsk::traceText(kTraceUndefine, "undefineResources %u handles", count);
    std::vector<zt_resource_handle_t *> gone;
    {
        // The template class first, then the log: no template define or record walk
        // holds a subsystem that goes here (the locks' order).
        RMRccp *templates = getRmcp()->findRccpByName("QOR.AuditLogTemplate");
        std::unique_ptr<lockRccp> holdTemplates(templates ? new lockRccp(templates) : nullptr);
        LogWriteLock holdLog(this);
        lockRccp hold(this);
        // Each handle gets its own answer, and a failure moves on to the next handle without
        // undoing the earlier ones.
        for (unsigned int i = 0; i < count; ++i) {
            auto *ss = dynamic_cast<AuditLogRcp *>(findRcpByHandle(&handles[i]));
            if (!ss) {
                OwnedError e(err(kErrNoResource, 4));
                response->undefineResourcesResponse(&handles[i], e.e);
                continue;
            }
            // A subsystem with templates is refused, as its templates would otherwise refer to an
            // object that is gone.
            if (ss->getNumTemplates() > 0) {
                OwnedError e(err(kErrHasTemplates, 22, ss->name().c_str()));
                response->undefineResourcesResponse(&handles[i], e.e);
                continue;
            }
            try {
                // The row goes first: if the table refuses, the index entry and the object are
                // still whole and the subsystem carries on.
                getTable()->deleteRows("ResourceHandle == $RH", &handles[i]);
            } catch (const std::exception &e) {
                OwnedError mapped(RMMapExceptionToError(e));
                response->undefineResourcesResponse(&handles[i], mapped.e);
                continue;
            }
            response->undefineResourcesResponse(&handles[i], nullptr);
            // The position is read from the object, so the entry must be freed before deleteRcp.
            freeSSIndexEntry(ss->index());
            ss->deleteRcp();
            gone.push_back(&handles[i]);
        }
    }
    // Called after the block has released its three locks, so the events go out without any of
    // them held.
    undefined(response, gone);
}

void AuditLogRccp::refreshConfig(RMSimpleResponse *response)
{
    // pruneByTime takes the write lock itself, so the lock for compress is taken only after it
    // returns. A thread that asked for it twice would block on itself or get an error.
    pruneByTime(-1);
    {
        LogWriteLock hold(this);
        log().map()->compress(0);
    }
    response->simpleResponse(nullptr);
}

void AuditLogRccp::invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    // A null subsystem stands for the whole class, and the prune with -1 covers every subsystem.
    // Adding needs one particular subsystem, so action 2 is answered here as a bad action.
    RecordActions *a = recordActions();
    if (a && action == 0) {
        pruneByTime(-1);
        a->getRecords(this, nullptr, response, action, input);
    } else if (a && action == 1) {
        a->deleteRecords(this, nullptr, response, action, input);
    } else {
        OwnedError e(err(kErrBadAction, 12, action, "QOR.AuditLog"));
        response->actionErrorResponse(action, e.e);
    }
    response->responseComplete();
}

// ---- the log ----

void AuditLogRccp::prepareFile()
{
    // The run directory is the daemon's; made here too when a start finds it missing.
    const std::string path = kLogPath;
    const std::string dir = path.substr(0, path.find_last_of('/'));
    // An existing directory is fine. mkdir makes the last level only, so the parent directory must
    // already be there.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        throw RMOperError("AuditLogRccp::prepareFile", __LINE__, __FILE__, "mkdir", errno);
    try {
        itsOpened = itsLog->prepare();
    } catch (const LogError &e) {
        // Turned into the error type of the resource manager library, keeping the failed
        // operation, the call and its error code.
        throw RMOperError(e.operation, __LINE__, __FILE__, e.call, e.code);
    }
    rmsk::traceText(kTraceLog, "prepareFile: %d records, opened as %d", static_cast<int>(totalRecords.load()),
                    static_cast<int>(itsOpened));
}

int AuditLogRccp::checkLogOk()
{
    return itsLog->checkLogOk() ? 1 : 0;
}

void AuditLogRccp::recoverLog()
{
    itsLog->recoverLog();
}

void AuditLogRccp::convertLog()
{
    itsLog->convertLog();
}

zt_uint32_t AuditLogRccp::chkSum(const unsigned char *bytes, size_t length)
{
    return auditrm::chkSum(bytes, length);
}

// A failed lock throws instead of returning, so no caller goes on to read the log without
// protection.
void AuditLogRccp::rdlock_log()
{
    if (int rc = pthread_rwlock_rdlock(&itsLogLock); rc != 0)
        throw RMOperError("AuditLogRccp::rdlock_log", __LINE__, __FILE__, "pthread_rwlock_rdlock_log", rc);
}

void AuditLogRccp::wrlock_log()
{
    if (int rc = pthread_rwlock_wrlock(&itsLogLock); rc != 0)
        throw RMOperError("AuditLogRccp::wrlock_log", __LINE__, __FILE__, "pthread_rwlock_wrlock_log", rc);
}

void AuditLogRccp::unlock_log()
{
    if (int rc = pthread_rwlock_unlock(&itsLogLock); rc != 0)
        throw RMOperError("AuditLogRccp::unlock_log", __LINE__, __FILE__, "pthread_rwlock_unlock_log", rc);
}

// ---- the subsystem index ----

AuditLogRcp *AuditLogRccp::findSubsystem(const char *name)
{
    lockRccp hold(this);
    // An entry just allocated is in use but has no object yet, so both are tested. A null name
    // finds nothing.
    for (const SSIndexEntry &e : itsIndex)
        if (e.inUse && e.ss && name && e.ss->name() == name)
            return e.ss;
    return nullptr;
}

AuditLogRcp *AuditLogRccp::subsystemAt(zt_uint32_t position)
{
    lockRccp hold(this);
    return position < itsIndex.size() && itsIndex[position].inUse ? itsIndex[position].ss : nullptr;
}

// Reserves the lowest free position; the object is entered later by setSSIndexEntry. When all 16
// entries are taken, the table doubles to 32 and position 16 is returned.
zt_uint32_t AuditLogRccp::allocSSIndexEntry()
{
    lockRccp hold(this);
    for (size_t i = 0; i < itsIndex.size(); ++i) {
        if (!itsIndex[i].inUse) {
            itsIndex[i] = SSIndexEntry{};
            itsIndex[i].inUse = 1;
            return static_cast<zt_uint32_t>(i);
        }
    }
    const size_t first = itsIndex.size();
    itsIndex.resize(first * 2);
    itsIndex[first].inUse = 1;
    return static_cast<zt_uint32_t>(first);
}

// Also used at load, where a stored position may lie past the end, so the table grows as needed.
// The entry starts with the time range of an empty subsystem.
void AuditLogRccp::setSSIndexEntry(zt_uint32_t position, AuditLogRcp *ss)
{
    lockRccp hold(this);
    if (position >= itsIndex.size())
        itsIndex.resize(size_t{position} + 8);
    itsIndex[position].ss = ss;
    itsIndex[position].inUse = 1;
    itsIndex[position].oldest = INT64_MAX;
    itsIndex[position].newest = 0;
}

void AuditLogRccp::freeSSIndexEntry(zt_uint32_t position)
{
    lockRccp hold(this);
    if (position < itsIndex.size())
        itsIndex[position] = SSIndexEntry{};
}

std::vector<AuditLogRcp *> AuditLogRccp::subsystems()
{
    lockRccp hold(this);
    std::vector<AuditLogRcp *> out;
    for (const SSIndexEntry &e : itsIndex)
        if (e.inUse && e.ss)
            out.push_back(e.ss);
    return out;
}

// Widens the range to include `time`. From the empty range (INT64_MAX, 0), a first record at 500
// sets both ends to 500. An unknown position is ignored.
void AuditLogRccp::updateSSTimes(zt_uint32_t position, int64_t time)
{
    lockRccp hold(this);
    if (position >= itsIndex.size())
        return;
    SSIndexEntry &e = itsIndex[position];
    if (time < e.oldest)
        e.oldest = time;
    if (time > e.newest)
        e.newest = time;
}

void AuditLogRccp::resetSSTimes(zt_uint32_t position)
{
    lockRccp hold(this);
    if (position < itsIndex.size()) {
        itsIndex[position].oldest = INT64_MAX;
        itsIndex[position].newest = 0;
    }
}

// INT64_MAX stands for no records: no real threshold reaches it, so pruneByTime leaves such a
// subsystem alone.
int64_t AuditLogRccp::oldestTime(zt_uint32_t position)
{
    lockRccp hold(this);
    return position < itsIndex.size() ? itsIndex[position].oldest : INT64_MAX;
}

// ---- languages ----

int AuditLogRccp::getLangIndex(const char *locale)
{
    // An empty string marks a free slot in the language table. A known locale returns its old
    // index, because getMessage keeps its cached texts by that number.
    lockRccp hold(this);
    const std::string name = locale ? locale : "";
    int free = -1;
    for (size_t i = 0; i < itsLangs.size(); ++i) {
        if (itsLangs[i].empty()) {
            if (free < 0)
                free = static_cast<int>(i);
        } else if (itsLangs[i] == name) {
            return static_cast<int>(i);
        }
    }
    // With all 8 slots taken, the table doubles and the ninth locale gets index 8.
    if (free < 0) {
        free = static_cast<int>(itsLangs.size());
        itsLangs.resize(itsLangs.size() * 2);
    }
    itsLangs[static_cast<size_t>(free)] = name;
    return free;
}

// Returns a copy, taken under the lock. An unknown index gives "", which getMessage opens as the
// "C" locale.
std::string AuditLogRccp::getLang(int index)
{
    lockRccp hold(this);
    return index >= 0 && static_cast<size_t>(index) < itsLangs.size() ? itsLangs[static_cast<size_t>(index)] : "";
}

// ---- deletion ----

void AuditLogRccp::pruneByTime(int64_t position)
{
    // A negative position means all subsystems. The write lock is held across the loop, and the
    // single token collects the ranges of all of them.
    LogWriteLock holdLog(this);
    DeleteRecordsCBToken token;
    for (AuditLogRcp *ss : subsystems()) {
        if (position >= 0 && ss->index() != position)
            continue;
        if (ss->retention() == 0)
            continue;
        const int64_t threshold = ss->getThresholdTime();
        // Compares with the oldest time in the index first, so a subsystem with nothing expired
        // costs no walk through the log.
        if (threshold >= oldestTime(ss->index()))
            deleteSSRecordsByTime(ss->index(), threshold, token);
    }
    flushDeletes(token);
    if (token.deleted) {
        rmsk::traceText(kTracePrune, "pruneByTime: %u records", token.deleted);
        log().sync();
    }
}

// Walks the chain from its first record and deletes this subsystem's records up to and including
// the threshold time. It relies on a subsystem's records lying in time order. The caller holds the
// log for writing and flushes the token.
void AuditLogRccp::deleteSSRecordsByTime(zt_uint32_t position, int64_t threshold, DeleteRecordsCBToken &token)
{
    AuditLog &l = log();
    uint32_t off = l.header().first;
    while (off != 0) {
        // The link and the common values are read before the deletion, because the record is freed
        // by it.
        const uint32_t next = l.record(off).next;
        const CommonValues c = l.common(off);
        if (c.subsystem == position) {
            if (c.time > threshold) {
                // The first record kept is the oldest one left, so its time becomes the new lower
                // bound and the rest need no look. At threshold 100, times 90, 100 and 120 leave
                // 120.
                lockRccp hold(this);
                itsIndex[position].oldest = c.time;
                return;
            }
            deleteRecordsCB(token, off, c);
        }
        off = next;
    }
    // Reaching the end means no record of this subsystem is left, so its time range returns to
    // empty.
    resetSSTimes(position);
}

// Deletes the oldest records of one subsystem until at least `bytes` are freed. Whole blocks go:
// for 100 bytes and blocks of 64, two are deleted and 128 freed.
void AuditLogRccp::deleteSSRecordsBySize(zt_uint32_t position, int64_t bytes, DeleteRecordsCBToken &token)
{
    AuditLog &l = log();
    uint32_t off = l.header().first;
    bool any = false;
    while (off != 0) {
        const uint32_t next = l.record(off).next;
        const CommonValues c = l.common(off);
        if (c.subsystem == position) {
            // At least one record goes even when `bytes` is 0 or less. As above, the first record
            // kept sets the new oldest time.
            if (any && bytes <= 0) {
                lockRccp hold(this);
                itsIndex[position].oldest = c.time;
                return;
            }
            // The size must be taken while the record still exists.
            bytes -= l.blockSize(off);
            deleteRecordsCB(token, off, c);
            any = true;
        }
        off = next;
    }
    resetSSTimes(position);
}

// The single step behind each deletion: it frees the record, lowers the counts and notes the
// sequence number for the report. The log must be held for writing.
void AuditLogRccp::deleteRecordsCB(DeleteRecordsCBToken &token, uint32_t off, const CommonValues &c)
{
    AuditLogRcp *ss = subsystemAt(c.subsystem);
    const uint32_t size = log().removeRecord(off);
    ++token.deleted;
    --totalRecords;
    // The record of a subsystem no longer in the index is still removed and taken off the total,
    // but there is nobody to count it for or to tell.
    if (!ss)
        return;
    ss->byteCount -= size;
    if (ss->recordCount.load() > 0)
        --ss->recordCount;
    // Ranges are gathered only while a client monitors "RecordsRemoved".
    if (!ss->monitoring().test(SS_DYN_RECORDS_REMOVED))
        return;
    // Only the latest range can grow, and only for the same subsystem and the next number: 5, 6,
    // 7, 9 become 5-7 and 9-9. A record of another subsystem in between also starts a new range.
    if (!token.ranges.empty() && token.ranges.back().ss == ss && token.ranges.back().last == c.seq - 1)
        token.ranges.back().last = c.seq;
    else
        token.ranges.push_back({c.seq, c.seq, ss});
    // A full token is reported during the scan, which bounds its size; one large deletion can
    // therefore bring several reports.
    if (token.ranges.size() >= DeleteRecordsCBToken::kCapacity)
        flushDeletes(token);
}

// Sends one report per subsystem until the token is empty, and does nothing for an empty one. The
// ranges hold plain pointers, so it has to run before any of those subsystems is deleted.
void AuditLogRccp::flushDeletes(DeleteRecordsCBToken &token)
{
    while (!token.ranges.empty()) {
        AuditLogRcp *ss = token.ranges.front().ss;
        std::vector<zt_int64_t> pairs;
        std::vector<DeleteRecordsCBToken::Range> rest;
        // Picks out the ranges of the first subsystem in their order and keeps the others for the
        // next round.
        for (const DeleteRecordsCBToken::Range &r : token.ranges) {
            if (r.ss != ss) {
                rest.push_back(r);
                continue;
            }
            pairs.push_back(r.first);
            pairs.push_back(r.last);
        }
        token.ranges.swap(rest);
        RecordsRemovedValue report;
        rm_attribute_value_t v{};
        v.rm_attribute_id = SS_DYN_RECORDS_REMOVED;
        v.rm_data_type = ZT_SD_PTR;
        // The count is what the subsystem holds now, after the deletions, not how many records
        // were removed.
        v.rm_value.ptr_sd = report.make(ss->recordCount.load(), pairs);
        ss->notifyDynamicResourceAttrsModified(&v, 1);
    }
}

// ---- LogSchema ----

const RecordShape *AuditLogRccp::shapeOf(uint32_t subsystem, uint32_t templateId)
{
    // Null when the subsystem or the template is unknown, so the log has no layout to read the
    // record by. The shape belongs to the template and is valid only while that exists.
    AuditLogRcp *ss = subsystemAt(subsystem);
    SubsystemTemplate *t = ss ? ss->templateAt(templateId) : nullptr;
    return t ? &t->shape() : nullptr;
}

void AuditLogRccp::resetCounts()
{
    // Sets the counters back to zero, so that countRecord can build them up again record by record
    // without counting any twice.
    totalRecords = 0;
    for (AuditLogRcp *ss : subsystems()) {
        ss->recordCount = 0;
        ss->byteCount = 0;
        resetSSTimes(ss->index());
    }
}

void AuditLogRccp::countRecord(uint32_t subsystem, int64_t time, uint32_t blockSize)
{
    // A record of an unknown subsystem still counts in the total, just as deleteRecordsCB takes it
    // off the total before it looks at the subsystem.
    ++totalRecords;
    if (AuditLogRcp *ss = subsystemAt(subsystem)) {
        ++ss->recordCount;
        ss->byteCount += blockSize;
    }
    updateSSTimes(subsystem, time);
}

void AuditLogRccp::resetTimes(int64_t subsystem)
{
    // A negative value means all subsystems; the wider signed type leaves every 32-bit position
    // usable.
    if (subsystem >= 0) {
        resetSSTimes(static_cast<zt_uint32_t>(subsystem));
        return;
    }
    for (AuditLogRcp *ss : subsystems())
        resetSSTimes(ss->index());
}

void AuditLogRccp::updateTimes(uint32_t subsystem, int64_t time)
{
    updateSSTimes(subsystem, time);
}

void AuditLogRccp::note(const char *text)
{
    // The text goes in as an argument, so a percent sign in it is not taken as a conversion.
    rmsk::traceText(kTraceLog, "%s", text);
}

} // namespace auditrm
