/*
 * Manages program resources: it defines and undefines them, ties match sets to implicitly defined
 * ones, and reports the processes that run each program. Explicit definitions get origin 1 and
 * implicit ones origin 0, and both go through defineResourceInt, which builds the object and adds
 * its table row. Monitoring Processes hands a resource to the scan, which two timed operations
 * drive for as long as it has work. The class lock guards the match-set list, the scan and the pid
 * lists, and it is taken again in nested calls, so it must stay re-entrant.
 */
#include "ProgramRccp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <CException.h>
#include <RMExceptions.h>
#include <RMResponse.h>
#include <RMTables.h>
#include <rm_pkgerr.h>

using namespace kestiv_rmf;

namespace hostrm {

// Set as the last step of the constructor, so a constructor that throws never publishes its
// object; the destructor clears it only if it still points at that object.
ProgramRccp *pProgramRccp = nullptr;

namespace {

enum : unsigned int { kTraceDefine = 340, kTraceMatch = 341, kTraceMonitor = 342, kTraceSchedule = 343 };

// kScan and kDeadCheck index kOperationNames, kCallbackArgs and itsOps alike. They start at 1
// because callback treats 0 as no operation.
enum : int {
    PROGRAM_DYN_CONFIG_CHANGED = 0,
    PROGRAM_DYN_PROCESSES = 1,
    kResAttrCount = 7,
    kScan = 1,
    kDeadCheck = 2,
    kPeriodSeconds = 10,
};

const char *const kOperationNames[3] = {nullptr, "ProgramCheckNewProc", "ProgramDetectDeadProc"};
// The callback arguments: constants whose addresses the scheduler carries.
const int kCallbackArgs[3] = {0, kScan, kDeadCheck};

// Indexed by the PROGRAM_ attribute ids, so the order here must follow that enum: makeRcp and
// defineResourceInt take column names and types from it by id.
RMPersAttrDef persResAttrs[kResAttrCount] = {
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {const_cast<char *>("ProgramName"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x27},
    {const_cast<char *>("Filter"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x2b},
    {const_cast<char *>("Origin"), ZT_UINT32, nullptr, nullptr, 0, 0x33},
};
// Indexed by the PROGRAM_DYN_ ids; reportDynAttributeValues takes the data type from here.
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 0},
    {const_cast<char *>("Processes"), ZT_SD_PTR, nullptr, DIZ_STATE, 1},
};

const rmsk::ClassValues kValues = {
    "QOR.Program", classVariety, 1, persResAttrs, kResAttrCount, classEvents, 3, dynResAttrs, 2, 2, 0, true, false,
    {{0x18000, 1}, {0x10005, 5}, {0x18004, 6}, {0x18005, 7}, {0x10008, 3}},
};

const char kDefine[] = "ProgramRccp::defineResource";

// A one-element ZT_UINT64_ARRAY.
struct OneNode {
    // Mirrors the head of zt_array_t with room for exactly one value, so array() can cast it
    // without an allocation. The array lives only as long as this object.
    zt_uint32_t element_count = 1;
    zt_uint32_t pad = 0;
    zt_value_t node;
    zt_array_t *array() { return reinterpret_cast<zt_array_t *>(this); }
};
static_assert(__builtin_offsetof(OneNode, node) == __builtin_offsetof(zt_array_t, elements), "laid out as an array");

// Returns an owned copy and frees the converter's buffer on both paths; a null result becomes an
// empty string.
std::string sysForm(HostRMServices *services, const char *utf8)
{
    char *out = nullptr;
    const int rc = services->convUtf8ToSys(utf8, &out);
    if (rc != 0) {
        free(out);
        throw RMOperError("ProgramRcp::ProgramRcp", __LINE__, __FILE__, "convUtf8ToSys", rc);
    }
    std::string s = out ? out : "";
    free(out);
    return s;
}

} // namespace

// ---- the resource ----

ProgramRcp::ProgramRcp(const zt_resource_handle_t *handle, ProgramRccp *rccp, const char *program, const char *filter,
                       zt_uint32_t origin)
    : rmsk::Rcp(handle, rccp), itsRccp(rccp), itsName(program ? program : ""), itsHasFilter(filter != nullptr),
      itsFilterText(filter ? filter : ""), itsOrigin(origin)
{
    itsSysName = sysForm(rccp->services(), itsName.c_str());
    // A filter that is absent and one that is empty both skip compilation, but itsHasFilter still
    // tells them apart, which the match-set lookup relies on.
    if (itsHasFilter && !itsFilterText.empty()) {
        const std::string sysFilter = sysForm(rccp->services(), itsFilterText.c_str());
        if (compileFilter(sysFilter.c_str(), &itsFilter, &itsFilterMask) != 0)
            throw kestiv_base::CErrorException();
    }
}

ProgramRcp::~ProgramRcp()
{
    if (itsFilter)
        cu_free_expr_1(itsFilter, 0);
}

int ProgramRcp::incRefCnt()
{
    lockRcp hold(this);
    return ++itsRefCnt;
}

// Stops at 0 rather than wrapping. The caller that receives 0 is the one to undefine the resource.
int ProgramRcp::decRefCnt()
{
    lockRcp hold(this);
    if (itsRefCnt > 0)
        --itsRefCnt;
    return itsRefCnt;
}

// The null response selects the notification path. If Processes is not monitored nothing is sent,
// yet flushPidChanges still discards the pending change.
void ProgramRcp::reportProcesses()
{
    int id = PROGRAM_DYN_PROCESSES;
    reportDynAttributeValues(&id, 1, nullptr);
}

// Faults are answered per attribute and do not stop the others; responseComplete follows once at
// the end. ConfigChanged is only noted in the loop and reported once afterwards, even if listed
// twice.
void ProgramRcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                              unsigned int count)
{
    bool configChanged = false;
    for (unsigned int i = 0; i < count; ++i) {
        int id = items[i].rm_attribute_id;
        if (id < 0 || id > PROGRAM_DYN_PROCESSES) {
            cu_error_t *err = itsRccp->errorOf(itsRccp->values().errors.invalidId);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        if (id == PROGRAM_DYN_CONFIG_CHANGED) {
            monitoring().set(id);
            configChanged = true;
            continue;
        }
        // Held from the first scan through the report, so no timed scan can change the lists in
        // between.
        lockRccp hold(itsRccp);
        try {
            // The bit is still clear while monitoring begins, so a flush during that step reports
            // nothing. A repeated start skips this and just reports the present value again.
            if (!monitoring().test(id))
                itsRccp->beginMonitoringProgram(this);
        } catch (const std::exception &e) {
            cu_error_t *err = RMMapExceptionToError(e);
            rmsk::traceError(kTraceMonitor, "beginMonitoringProgram", __LINE__, __FILE__, err);
            response->attributeValueErrorResponse(id, err);
            cu_rel_error_1(err);
            // Takes the resource back out of the scan after a begin that failed part way; the
            // monitoring bit was never set.
            itsRccp->endMonitoringProgram(this);
            continue;
        }
        monitoring().set(id);
        reportDynAttributeValues(&id, 1, response);
    }
    if (configChanged) {
        int id = PROGRAM_DYN_CONFIG_CHANGED;
        reportDynAttributeValues(&id, 1, response);
    }
    response->responseComplete();
}

void ProgramRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        if (id < 0 || id > PROGRAM_DYN_PROCESSES) {
            cu_error_t *err = itsRccp->errorOf(itsRccp->values().errors.invalidId);
            response->attributeIdResponse(id, err);
            cu_rel_error_1(err);
            continue;
        }
        if (id == PROGRAM_DYN_PROCESSES) {
            lockRccp hold(itsRccp);
            // The test keeps endMonitoringProgram from running for a resource that was not being
            // monitored; the id is still answered without error.
            if (monitoring().test(id)) {
                monitoring().clear(id);
                itsRccp->endMonitoringProgram(this);
            }
        } else {
            monitoring().clear(id);
        }
        response->attributeIdResponse(id, nullptr);
    }
    response->responseComplete();
}

// Sends the monitored ones among the given ids in a single message. Unknown, repeated and
// unmonitored ids are passed over silently, and if none remain nothing is sent.
void ProgramRcp::reportDynAttributeValues(int *ids, unsigned int count, RMAttributeValueResponse *response)
{
    lockRccp hold(itsRccp);
    bool taken[2] = {false, false};
    rm_attribute_value_t out[2] = {};
    unsigned int n = 0;
    // Declared outside the loop because out keeps a pointer into it until the message has been
    // sent.
    ProcessesSD processes;
    bool reportedProcesses = false;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = ids[i];
        // Besides dropping duplicates, taken bounds n at 2, the size of out.
        if (id < 0 || id > PROGRAM_DYN_PROCESSES || taken[id] || !monitoring().test(id))
            continue;
        taken[id] = true;
        rm_attribute_value_t &v = out[n++];
        v.rm_attribute_id = id;
        v.rm_data_type = dynResAttrs[id].dataType;
        if (id == PROGRAM_DYN_CONFIG_CHANGED) {
            v.rm_value.val_uint32 = takeConfigChanged();
        } else {
            fillProcesses(&processes);
            v.rm_value.ptr_sd = processes.sd();
            reportedProcesses = true;
        }
    }
    if (n > 0) {
        if (response)
            response->attributeValueResponse(out, n);
        else
            notifyDynamicResourceAttrsModified(out, n);
    }
    // Must come after the send: the value points into ChangeList, which this empties.
    if (reportedProcesses)
        processesReported();
}

// ---- the class ----

ProgramRccp::ProgramRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : rmsk::Rccp(&kValues, rmcp), itsServices(servicesOf(rmcp))
{
    loadResources();
    if (itsPatterns.compile() != 0)
        throw kestiv_base::CErrorException();
    pProgramRccp = this;
}

ProgramRccp::~ProgramRccp()
{
    // Pending operations carry this object's address, so they are withdrawn before it goes away.
    for (int which : {kScan, kDeadCheck}) {
        if (itsOps[which])
            itsServices->removeOperation(itsOps[which]);
        itsOps[which] = nullptr;
    }
    while (itsMatchSets) {
        MatchSet *next = itsMatchSets->next;
        delete itsMatchSets;
        itsMatchSets = next;
    }
    if (pProgramRccp == this)
        pProgramRccp = nullptr;
}

// Rebuilds a resource object from its stored row, found by handle.
rmsk::Rcp *ProgramRccp::makeRcp(zt_resource_handle_t *handle)
{
    zt_value_t key;
    key.ptr_rsrc_handle = handle;
    char *names[] = {persResAttrs[PROGRAM_PROGRAMNAME].pName, persResAttrs[PROGRAM_FILTER].pName,
                     persResAttrs[PROGRAM_ORIGIN].pName};
    zt_value_t v[3];
    zt_value_t *places[3];
    for (int i = 0; i < 3; ++i) {
        // Zeroed first, so a field left unset reads as a null string or origin 0, and the frees
        // below stay valid.
        v[i].val_uint64 = 0;
        places[i] = &v[i];
    }
    getTable()->getFieldsByKey(key, ZT_RSRC_HANDLE_PTR, names, places, 3);
    ProgramRcp *rcp = nullptr;
    try {
        rcp = new ProgramRcp(handle, this, v[0].ptr_char, v[1].ptr_char, v[2].val_uint32);
    } catch (...) {
        // ProgramRcp copies both strings into its own members, so they are released whether or not
        // construction succeeds.
        free(v[0].ptr_char);
        free(v[1].ptr_char);
        throw;
    }
    free(v[0].ptr_char);
    free(v[1].ptr_char);
    return rcp;
}

// Returns 0 with *out set, or 1 with *err set, which the caller must release. Callers hold the
// class lock. The order matters: values are checked, then the object is built, which compiles the
// filter, and only then is the row added, so a filter that does not compile never reaches the
// table.
int ProgramRccp::defineResourceInt(const rm_attribute_value_t *values, unsigned int count, zt_uint32_t origin,
                                   ProgramRcp **out, cu_error_t **err)
{
    *out = nullptr;
    *err = nullptr;
    const zt_uint64_t nodeId = getSkRmcp()->getNodeId();
    const char *program = nullptr;
    const char *filter = nullptr;
    const DefineFault fault = checkDefine(values, count, nodeId, &program, &filter);
    if (fault.code == 0x1000f) {
        *err = pkg_common_error(fault.code, kDefine, nullptr);
        return 1;
    }
    if (fault.code != 0) {
        *err = pkg_error(fault.code, fault.message, kDefine, nullptr, fault.name);
        return 1;
    }
    // The row needs a NodeIDs value either way: the caller's own if given, else this node's id,
    // added below.
    bool nodeGiven = false;
    for (unsigned int i = 0; i < count; ++i)
        nodeGiven = nodeGiven || values[i].rm_attribute_id == PROGRAM_NODEIDS;

    zt_resource_handle_t handle{};
    ProgramRcp *rcp = nullptr;
    try {
        makeResourceHandles(0, 1, 1, &handle);
        rcp = new ProgramRcp(&handle, this, program, filter, origin);
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        return 1;
    }
    std::vector<char *> names;
    std::vector<zt_value_t> row;
    std::vector<zt_data_type_t> types;
    // Keeps the three vectors parallel: entry i of each describes the same column.
    auto add = [&](int id, zt_value_t v) {
        names.push_back(persResAttrs[id].pName);
        row.push_back(v);
        types.push_back(persResAttrs[id].dataType);
    };
    zt_value_t v;
    v.ptr_rsrc_handle = &handle;
    add(PROGRAM_RESOURCE_HANDLE, v);
    // Clears the whole union first, since the 32-bit store that follows covers only part of it.
    v.val_uint64 = 0;
    v.val_uint32 = 1;
    add(PROGRAM_VARIETY, v);
    v.val_uint64 = 0;
    v.val_uint32 = origin;
    add(PROGRAM_ORIGIN, v);
    for (unsigned int i = 0; i < count; ++i)
        add(values[i].rm_attribute_id, values[i].rm_value);
    // Must outlive addRow, because the row holds a pointer into it.
    OneNode node;
    node.node.val_uint64 = nodeId;
    if (!nodeGiven) {
        v.ptr_array = node.array();
        add(PROGRAM_NODEIDS, v);
    }
    // Taken only once row is complete: a later push_back could reallocate it and leave these
    // pointers dangling.
    std::vector<zt_value_t *> places;
    for (zt_value_t &x : row)
        places.push_back(&x);
    try {
        getTable()->addRow(names.data(), places.data(), types.data(), static_cast<unsigned int>(names.size()));
    } catch (const std::exception &e) {
        // Without a row the resource must not exist, so the new object is dropped again.
        rcp->deleteRcp();
        *err = RMMapExceptionToError(e);
        return 1;
    }
    rmsk::traceText(kTraceDefine, "QOR.Program: defined %s (origin %u)", rcp->programName().c_str(), origin);
    *out = rcp;
    return 0;
}

// Defines with origin 1, which is what later lets undefineResources accept the resource. The lock
// covers only the definition; the answer and the class report follow after it is released.
void ProgramRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                 rm_attribute_value_t *values, unsigned int count)
{
    ProgramRcp *rcp = nullptr;
    cu_error_t *err = nullptr;
    {
        lockRccp hold(this);
        defineResourceInt(values, count, 1, &rcp, &err);
    }
    if (err) {
        rmsk::traceError(kTraceDefine, kDefine, __LINE__, __FILE__, err);
        zt_resource_handle_t none{};
        response->defineResourceResponse(&none, err);
        cu_rel_error_1(err);
        return;
    }
    response->defineResourceResponse(rcp->getResourceHandle(), nullptr);
    int defined = 0;
    reportDynAttributeValues(&defined, 1, nullptr);
}

// The row goes first: if that fails, the object and its monitoring are left untouched and 1 is
// returned with *err set. On success rcp is gone, so a caller that still needs the handle must
// copy it beforehand.
int ProgramRccp::undefineResourcesInt(ProgramRcp *rcp, cu_error_t **err)
{
    *err = nullptr;
    try {
        getTable()->deleteRows("ResourceHandle == $RH", rcp->getResourceHandle());
    } catch (const std::exception &e) {
        *err = RMMapExceptionToError(e);
        return 1;
    }
    rmsk::traceText(kTraceDefine, "QOR.Program: undefined %s", rcp->programName().c_str());
    // The scan must let go of the object before deleteRcp.
    endMonitoringProgram(rcp);
    rcp->monitoring().clearAll();
    rcp->deleteRcp();
    return 0;
}

void ProgramRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                                    zt_resource_handle_t *handles, unsigned int count)
{
    std::vector<zt_resource_handle_t *> gone;
    {
        lockRccp hold(this);
        for (unsigned int i = 0; i < count; ++i) {
            auto *rcp = dynamic_cast<ProgramRcp *>(findRcpByHandle(&handles[i]));
            cu_error_t *err = nullptr;
            // An unknown handle and an implicit resource (origin 0) are refused; the latter ends
            // with its last match set instead. Each handle gets its own answer, so one refusal
            // does not stop the rest.
            if (!rcp)
                err = pkg_error(0x10008, 3, "ProgramRccp::undefineResources", nullptr);
            else if (rcp->origin() == 0)
                err = pkg_common_error(0x1000d, "ProgramRccp::undefineResources", nullptr);
            else
                undefineResourcesInt(rcp, &err);
            response->undefineResourcesResponse(&handles[i], err);
            if (err)
                cu_rel_error_1(err);
            else
                gone.push_back(&handles[i]);
        }
    }
    response->responseComplete();
    // Class reports and the notification are sent only if at least one resource really went.
    if (gone.empty())
        return;
    int undefinedId = 1;
    reportDynAttributeValues(&undefinedId, 1, nullptr);
    notifyResourcesUndefined(gone.data(), static_cast<unsigned int>(gone.size()));
}

// An implicit selection is served by one shared resource per program and filter pair. Two match
// sets naming the same pair find the same resource and bring its count to 2; only the first
// defines it.
void ProgramRccp::startMonitoringMatchSet(RMEnumResourcesResponse *response, char *select, zt_uint64_t matchSetId,
                                          rm_match_set_monitor_opts_t opts)
{
    std::string program, filter;
    int rc = 0;
    const char *failed = nullptr;
    const ProgramPatterns::Outcome outcome = itsPatterns.classify(select, &program, &filter, &rc, &failed);
    if (outcome == ProgramPatterns::kNotImplicit) {
        // No record is kept for these, which is how stopMonitoringMatchSet later recognises them.
        RMRccp::startMonitoringMatchSet(response, select, matchSetId, opts);
        return;
    }
    cu_error_t *err = nullptr;
    if (outcome == ProgramPatterns::kFailed) {
        err = RMMapExceptionToError(
            RMOperError("ProgramRccp::startMonitoringMatchSet", __LINE__, __FILE__, failed, rc));
        response->responseCompleteError(err);
        cu_rel_error_1(err);
        return;
    }
    bool defined = false;
    zt_resource_handle_t handle{};
    {
        lockRccp hold(this);
        // Allocated before anything is defined, so running out of memory here leaves no resource
        // without a match set.
        auto *record = new (std::nothrow) MatchSet{nullptr, matchSetId, nullptr};
        if (!record) {
            err = RMMapExceptionToError(
                RMOperError("ProgramRccp::startMonitoringMatchSet", __LINE__, __FILE__, "malloc", ENOMEM));
        } else {
            struct Find {
                const std::string *program, *filter;
                ProgramRcp *found;
            } find = {&program, &filter, nullptr};
            // findImpDefCB: an implicit resource of the same program and filter.
            enumerateRcps(
                [](void *arg, RMRcp *r, int) {
                    auto *f = static_cast<Find *>(arg);
                    auto *p = dynamic_cast<ProgramRcp *>(r);
                    // Implicit definitions store a Filter even when the selection has none, as an
                    // empty string, so hasFilter holds for each of them. Returning 1 goes on to
                    // the next resource, 0 ends the search.
                    if (!p || p->origin() != 0 || p->programName() != *f->program || !p->hasFilter() ||
                        p->filter() != *f->filter)
                        return 1;
                    f->found = p;
                    return 0;
                },
                &find);
            ProgramRcp *rcp = find.found;
            if (!rcp) {
                // The Name is stored and answered only: never compiled into an expression.
                std::string name = std::string(persResAttrs[PROGRAM_PROGRAMNAME].pName) + " == '" + program + "'";
                if (!filter.empty())
                    name += std::string(" && ") + persResAttrs[PROGRAM_FILTER].pName + " == '" + filter + "'";
                rm_attribute_value_t attrs[3] = {};
                attrs[0].rm_attribute_id = PROGRAM_NAME_ATTR;
                attrs[0].rm_data_type = ZT_CHAR_PTR;
                attrs[0].rm_value.ptr_char = const_cast<char *>(name.c_str());
                attrs[1].rm_attribute_id = PROGRAM_PROGRAMNAME;
                attrs[1].rm_data_type = ZT_CHAR_PTR;
                attrs[1].rm_value.ptr_char = const_cast<char *>(program.c_str());
                attrs[2].rm_attribute_id = PROGRAM_FILTER;
                attrs[2].rm_data_type = ZT_CHAR_PTR;
                attrs[2].rm_value.ptr_char = const_cast<char *>(filter.c_str());
                // Origin 0 marks the resource as implicit, for the search above and for
                // removeUnused.
                if (defineResourceInt(attrs, 3, 0, &rcp, &err) == 0)
                    defined = true;
            }
            if (err) {
                delete record;
            } else {
                // The record goes on the list together with one reference, so the count equals the
                // number of records that point at the resource.
                record->rcp = rcp;
                record->next = itsMatchSets;
                itsMatchSets = record;
                rcp->incRefCnt();
                // Copied under the lock, because the answer is sent after it is released, when the
                // resource may already be gone.
                handle = *rcp->getResourceHandle();
                rmsk::traceText(kTraceMatch, "QOR.Program: match set %llx on %s (%d)",
                                static_cast<unsigned long long>(matchSetId), rcp->programName().c_str(),
                                rcp->refCnt());
            }
        }
    }
    if (err) {
        rmsk::traceError(kTraceMatch, "startMonitoringMatchSet", __LINE__, __FILE__, err);
        response->responseCompleteError(err);
        cu_rel_error_1(err);
        return;
    }
    if (defined) {
        int id = 0;
        reportDynAttributeValues(&id, 1, nullptr);
    }
    response->enumResourcesResponse(&handle);
    response->responseComplete();
}

// Drops the match set's record and its reference, and undefines the resource when that was the
// last one. If undefining fails, the error is answered and the resource stays with count 0, where
// removeUnused can pick it up.
void ProgramRccp::stopMonitoringMatchSet(RMSimpleResponse *response, zt_uint64_t matchSetId)
{
    cu_error_t *err = nullptr;
    zt_resource_handle_t gone{};
    bool undefined = false;
    {
        lockRccp hold(this);
        // Walks the links themselves, so removing the first record needs no special case.
        MatchSet **at = &itsMatchSets;
        while (*at && (*at)->key != matchSetId)
            at = &(*at)->next;
        // A key with no record was handed to the framework at the start, so it also ends there.
        if (!*at) {
            RMRccp::stopMonitoringMatchSet(response, matchSetId);
            return;
        }
        MatchSet *record = *at;
        *at = record->next;
        ProgramRcp *rcp = record->rcp;
        delete record;
        // The last match set on it ended: it goes now. (The DIZ daemon sends its
        // recovery-complete notice only after a manager came back, never on a first
        // connection; waiting for it would keep the resource past its last watch.
        // Those left from before a recovery go in removeUnused.)
        if (rcp->decRefCnt() == 0) {
            // Copied now, since undefineResourcesInt deletes the object that holds it.
            gone = *rcp->getResourceHandle();
            if (undefineResourcesInt(rcp, &err) == 0)
                undefined = true;
        }
    }
    response->simpleResponse(err);
    if (err)
        cu_rel_error_1(err);
    if (undefined) {
        zt_resource_handle_t *h = &gone;
        notifyResourcesUndefined(&h, 1);
        int id = 1;
        reportDynAttributeValues(&id, 1, nullptr);
    }
}

void ProgramRccp::connectionChanged(rm_conn_changed_t state)
{
    lockRccp hold(this);
    itsConnState = state;
    if (state == RM_DIZ_RECOVERY_COMPLETE)
        removeUnused();
}

// Removes implicit resources that no match set refers to. A failure is traced and the remaining
// ones are still tried.
void ProgramRccp::removeUnused()
{
    lockRccp hold(this);
    std::vector<ProgramRcp *> unused;
    enumerateRcps(
        [](void *arg, RMRcp *r, int) {
            auto *p = dynamic_cast<ProgramRcp *>(r);
            if (p && p->origin() == 0 && p->refCnt() == 0)
                static_cast<std::vector<ProgramRcp *> *>(arg)->push_back(p);
            return 1;
        },
        &unused);
    // Collected first and undefined afterwards, so that no resource is deleted while the
    // enumeration is running.
    for (ProgramRcp *p : unused) {
        cu_error_t *err = nullptr;
        if (undefineResourcesInt(p, &err) != 0) {
            rmsk::traceError(kTraceMatch, "removeUnused", __LINE__, __FILE__, err);
            cu_rel_error_1(err);
        }
    }
}

void ProgramRccp::beginMonitoringProgram(ProgramRcp *rcp)
{
    lockRccp hold(this);
    itsScan.beginMonitoring(rcp);
    // A slot that is already filled has its operation pending, so further resources join the same
    // cycle instead of adding timers.
    for (int which : {kScan, kDeadCheck})
        if (!itsOps[which])
            schedule(which);
}

// Pending operations are left in place: when one next runs and hashedCount is 0, callback does no
// work and does not schedule it again.
void ProgramRccp::endMonitoringProgram(ProgramRcp *rcp)
{
    lockRccp hold(this);
    itsScan.endMonitoring(rcp);
}

// Sets up a single run, 10 seconds from now. If that fails the slot stays null, so the next
// beginMonitoringProgram tries again.
void ProgramRccp::schedule(int which)
{
    timespec due;
    getCurrentTime(&due);
    due.tv_sec += kPeriodSeconds;
    try {
        itsOps[which] = itsServices->addOperation(kOperationNames[which], this,
                                                  const_cast<int *>(&kCallbackArgs[which]), &due);
    } catch (...) {
        itsOps[which] = nullptr;
    }
}

// Runs one scan or one dead-process check, then schedules the same kind again while programs are
// hashed. The interval counts from the end of the run, so the real period is 10 seconds plus the
// time the work took.
void ProgramRccp::callback(void *arg)
{
    const int which = arg ? *static_cast<const int *>(arg) : 0;
    if (which != kScan && which != kDeadCheck)
        return;
    lockRccp hold(this);
    itsOps[which] = nullptr; // the operation running now is spent
    try {
        if (which == kScan) {
            // Changes are sent only if the check returned a count above 0.
            if (itsScan.hashedCount() > 0 && itsScan.checkNewProcs() > 0)
                itsScan.sendChanges();
        } else if (itsScan.hashedCount() > 0) {
            itsScan.detectDeadProcs();
        }
    } catch (const std::exception &e) {
        // Traced and swallowed, so that one failed run does not end the periodic checks.
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(kTraceSchedule, kOperationNames[which], __LINE__, __FILE__, err);
        cu_rel_error_1(err);
    }
    // The slot is tested again because a nested begin may have filled it during the run; a second
    // operation would overwrite the first one's entry.
    if (itsScan.hashedCount() > 0 && !itsOps[which])
        schedule(which);
}

} // namespace hostrm
