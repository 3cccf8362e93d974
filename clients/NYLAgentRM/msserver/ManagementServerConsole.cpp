// The consoles ("DKT") the partition firmware names: the firmware check that defines,
// brings up to date and removes their resources, the class-wide queries, a resource's
// record, code level and manager type, "SyncData", and the console enrolment (the key
// trade "setACL" proven with the record's shared key, the console's key and access
// stored here, this node's "QOR.ManagedNode" on the console) with its rollback and
// withdrawal. No key byte is traced: records are traced in their printable form.
#include <string.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <set>

#include <audl.h>
#include <rm_pkgerr.h>

#include "ConsoleAnswer.h"
#include "ConsoleCheck.h"
#include "ManagementServerRccp.h"
#include "NYL_COMMON.h"
#include "msinternal.h"

using namespace kestiv_rmf;

namespace nylagent {

namespace {

constexpr unsigned int kTrace = 1;
// Each code has a high and a low half, which _getManagedNodesRH traces separately for an error it
// has no case for: 0x40010 is 4 and 16.
constexpr zt_uint32_t kAccessDenied = 0x40010, kNoSelectDone = 0x40009, kNoMatch = 0x40008;

// Gives "" for a missing message so that a %s never gets a null pointer. The text belongs to the
// response, so it has to be used before mc_free_response_1.
const char *msgOf(const mc_errnum_t &e)
{
    return e.mc_error_msg ? e.mc_error_msg : "";
}

// Reads each row of a selection with fn, then closes the selection on every path; throws
// what the table throws.
void eachRow(rmsk::Rccp *rccp, RMTable *rows, const std::function<void(RMTable *, int)> &fn)
{
    try {
        // The row count is copied and the metadata released before the first call of fn. Missing
        // metadata counts as no rows.
        RMTableMetadata *meta = rows->getMetadata(0);
        const int n = meta ? meta->number_of_rows : 0;
        rows->freeMetadata(meta);
        for (int i = 0; i < n; ++i)
            fn(rows, i);
    } catch (...) {
        rccp->getSkRmcp()->getTree()->closeTable(rows);
        throw;
    }
    // This close lies outside the try block, so an exception thrown by it does not lead to a
    // second close of the same selection.
    rccp->getSkRmcp()->getTree()->closeTable(rows);
}

// A record's printable form (the key masked) for a trace.
std::string printable(const std::string &text)
{
    return printableRecord(text.c_str());
}

} // namespace

namespace {
const char kAudlComponent[] = "_CSD";
const char kAudlPackage[] = "nyl.client";
// The same text as kCatalogName in NYLAgentRMMessages.h; a renamed catalog has to be changed in
// both places.
const char kAudlCatalog[] = "QOR.MgmtClientRM.cat";
} // namespace

// Gives a new audit handle that the receiver has to end with audl_fini, or null. A success code
// without a handle counts as a failure too.
zt_audl_ptr ManagementServerRccp::openAudit()
{
    zt_audl_ptr env = nullptr;
    const int rc = audl_init(&env, kAudlComponent, kAudlPackage, kAudlCatalog, 1);
    if (rc != AUDL_SUCCESS || !env) {
        rmsk::traceText(kTrace, "audl_init() failed with rc=%d", rc);
        return nullptr;
    }
    return env;
}

// Writes through the long-lived handle audlenv and drops the record when there is none. Both
// inserts are passed whatever the text uses, with null turned into "". In the calls of this file
// the message number is one above the number inside the text: 25 goes with "2652-024", 31 with
// "2652-030".
void ManagementServerRccp::auditInfo(int number, const char *defaultText, const char *insert,
                                     const char *insert2) const
{
    if (audlenv)
        audl_rec(audlenv, __FILE__, __LINE__, "", AUDL_INFO_MSG, number, defaultText, insert ? insert : "",
                 insert2 ? insert2 : "");
}

// Opens and ends a handle of its own for a single record, so it does not depend on audlenv.
void ManagementServerRccp::auditOnce(int number, const char *defaultText, const char *insert)
{
    if (zt_audl_ptr env = openAudit()) {
        audl_rec(env, __FILE__, __LINE__, "", AUDL_INFO_MSG, number, defaultText, insert ? insert : "");
        audl_fini(env);
    }
}

// ---- the firmware check ----

void ManagementServerRccp::_RTASCallBack(void *arg)
{
    // The cast from void pointer does no conversion, so the argument given to the scheduler has to
    // be a ManagementServerRccp pointer and not a pointer to one of its bases.
    static_cast<ManagementServerRccp *>(arg)->firmwareCheck();
}

// Runs the whole check on the requester's thread and answers afterwards. firmwareCheck returns
// nothing, so the answer carries no error even when the check stopped early.
void ManagementServerRccp::refreshConfig(RMSimpleResponse *response)
{
    firmwareCheck();
    response->simpleResponse(nullptr);
}

// Compares the firmware's records with the consoles in the table: planConsoleCheck turns both into
// steps, and the loop carries them out in order.
void ManagementServerRccp::firmwareCheck()
{
    // A refresh and the scheduled check never overlap: one console is never defined twice.
    std::lock_guard<std::mutex> one(_check_mutex);
    rmsk::traceText(kTrace, "%s called", "_RTASCallBack");
    std::list<std::string> texts;
    // A result of 1 means the firmware has no console interface. The interval of 0 ends the
    // scheduled checks, and the return before any planning leaves the existing resources alone,
    // since missing records say nothing about them here.
    if (RTAS.QueryRTAS(texts) == 1) {
        rmsk::traceText(kTrace, "machine does not support RTAS polling, shutting off future polling");
        _setRTASPollingInterval(0);
        return;
    }
    std::map<std::string, zt_resource_handle_t> current;
    // A failed table read ends the check. With an incomplete map, consoles that already have a
    // resource would be planned as new ones.
    if (_getCurrentRCPs(current, msTypeNames[DKT_TYPE]) != 0)
        return;
    std::set<std::string> hosts;
    for (const auto &c : current)
        hosts.insert(c.first);
    // The whole plan exists before its first step runs, so a resource defined or removed on the
    // way does not change the steps still to come.
    for (const ConsoleStep &step : planConsoleCheck(texts, hosts)) {
        switch (step.kind) {
        case ConsoleStep::ParseError: rmsk::traceText(kTrace, "Parse error, skipping this slot info"); break;
        case ConsoleStep::Duplicate:
            rmsk::traceText(kTrace, "Slot info is [%s]", printable(step.text).c_str());
            rmsk::traceText(kTrace, "Hostname %s was already processed - it appears twice in the RTAS! Skipping it",
                            step.host.c_str());
            // Uses a handle opened for this one record, where the other audit records of this file
            // go through auditInfo.
            auditOnce(31, "2652-030 Duplicate hostname value %1$s in RTAS information.\n", step.host.c_str());
            break;
        case ConsoleStep::LocalHost:
            rmsk::traceText(kTrace, "No Pre-existing resource for DKT at [%s] exists", step.host.c_str());
            rmsk::traceText(kTrace, "but, [%s] is not a valid name (local machine), so skipping it!", step.host.c_str());
            break;
        case ConsoleStep::Define:
            rmsk::traceText(kTrace, "Slot info is [%s]", printable(step.text).c_str());
            rmsk::traceText(kTrace, "No Pre-existing resource for DKT at [%s] exists", step.host.c_str());
            defineConsole(step.host, step.text);
            break;
        case ConsoleStep::Verify: {
            rmsk::traceText(kTrace, "Slot info is [%s]", printable(step.text).c_str());
            rmsk::traceText(kTrace, "Pre-existing resource for DKT at [%s] found", step.host.c_str());
            auto it = current.find(step.host);
            if (it != current.end()) {
                if (auto *rcp = static_cast<ManagementServerRcp *>(findRcpByHandle(&it->second)))
                    rcp->verifyRTASInfo(step.text.c_str());
                // Taken out of the map once handled, as in the Undefine step, so that a later step
                // for the same host finds nothing and a resource is acted on at most once in a
                // check.
                current.erase(it);
            }
            break;
        }
        case ConsoleStep::Undefine: {
            rmsk::traceText(kTrace, "undefining resource for DKT \"%s\"", step.host.c_str());
            auto it = current.find(step.host);
            if (it != current.end()) {
                // The handle is copied because removeResources takes a pointer to it, and the map
                // entry is erased right after.
                zt_resource_handle_t h = it->second;
                removeResources(nullptr, nullptr, &h, 1);
                current.erase(it);
            }
            break;
        }
        }
    }
}

// Enrols with the console first and adds the resource last, so a failed enrolment leaves no row
// behind. Each early return leaves the host without a resource, and the next check can plan it
// again.
void ManagementServerRccp::defineConsole(const std::string &host, const std::string &text)
{
    rmsk::traceText(kTrace, "%s() called", "defineResource");
    MgmtSvrInfo record("");
    if (record.Parse(text.c_str()) != 0) {
        rmsk::traceText(kTrace, "Parse error in RTAS string [%s], aborting define operation", printable(text).c_str());
        auditInfo(25, "2652-024 Invalid or missing RTAS data.\n", nullptr);
        return;
    }
    // A failed count gives -1 and stops the definition as well, because then nothing shows that
    // the host has no resource yet.
    if (_getMSCount(host.c_str(), DKT_TYPE) != 0) {
        rmsk::traceText(kTrace, "Resource already exists - aborting now");
        return;
    }
    char local[256] = "";
    rmsk::traceText(kTrace, "Adding LocalHostname value since it was not specified");
    // This name is sent to the console and stored in the row, so neither the result 2 nor a name
    // that validHostName refuses may go further.
    if (getLocalHostName(local, sizeof local) == 2 || !validHostName(local)) {
        auditInfo(24, "2652-023 Unable to determine local hostname of machine.\n", nullptr);
        return;
    }
    cu_error_t *error = nullptr;
    // Only the level counts here; the error object is released unread. Level 1 enrols through
    // DefineNode, level 0 through the key trade, and any other level leaves rc at -1 and ends in
    // audit message 26.
    const int level = determineMSLevel(host.c_str(), &error);
    if (error) {
        cu_rel_error_1(error);
        error = nullptr;
    }
    // A console whose class offers the manage request is enrolled by it, signed with the
    // record's key and its answer proven with the same key; one that does not, by the key
    // trade.
    ManageAnswer answer;
    // True only after a successful DefineNode, which fills in the server's node id. The key trade
    // gives no such id, so its row has 6 attributes and not 7.
    bool answered = false;
    int rc = -1;
    if (level == 1) {
        rc = DefineNode(host.c_str(), DKT_TYPE, local, &answer, &record.Key, 0, &error, true);
        if (rc != 0)
            rmsk::traceText(kTrace, "DefineNode() failed with return code %d", rc);
        answered = rc == 0;
    } else if (level == 0) {
        rc = _VSKDefine(record, local);
        if (rc != 0)
            rmsk::traceText(kTrace, "_VSKDefine() failed with return code %d", rc);
    }
    if (error)
        cu_rel_error_1(error);
    if (rc != 0) {
        auditInfo(26,
                  "2652-025 Error during define of QOR.ManagementServer resource for management server at %1$s. See "
                  "trace file for details.\n",
                  host.c_str());
        return;
    }
    zt_value_t v{};
    std::vector<rm_attribute_value_t> row(answered ? 7 : 6);
    // Copies the value, not what its pointer refers to. The host name, the local name and the id
    // array therefore have to live until addResource has returned.
    auto set = [&row](int i, int id, zt_data_type_t type, zt_value_t value) {
        row[i].rm_attribute_id = id;
        row[i].rm_data_type = type;
        row[i].rm_value = value;
    };
    v.ptr_char = const_cast<char *>(host.c_str());
    set(0, MS_ATTR_HOSTNAME, ZT_CHAR_PTR, v);
    set(1, MS_ATTR_NAME, ZT_CHAR_PTR, v);
    v = {};
    v.ptr_char = const_cast<char *>(msTypeNames[DKT_TYPE]);
    set(2, MS_ATTR_MANAGER_TYPE, ZT_CHAR_PTR, v);
    v = {};
    v.val_uint32 = 1;
    set(3, MS_ATTR_VARIETY, ZT_UINT32, v);
    // The array type ends in its elements, so the space is its header up to them plus one value,
    // which takes this node's id.
    std::vector<unsigned char> ids(offsetof(zt_array_t, elements) + sizeof(zt_value_t));
    auto *array = reinterpret_cast<zt_array_t *>(ids.data());
    array->element_count = 1;
    array->elements[0].val_uint64 = _NodeID;
    v = {};
    v.ptr_array = array;
    set(4, MS_ATTR_NODEIDS, ZT_UINT64_ARRAY, v);
    v = {};
    v.ptr_char = local;
    set(5, MS_ATTR_LOCAL_HOSTNAME, ZT_CHAR_PTR, v);
    if (answered) {
        v = {};
        v.val_uint64 = answer.serverNodeId;
        set(6, MS_ATTR_MGMT_SVR_NODEID, ZT_UINT64, v);
    }
    zt_resource_handle_t handle{};
    {
        // Counting again and adding the row happen under one lock. The enrolment above ran without
        // it, so another definition may have added the same host in the meantime.
        pthread_mutex_lock(&_registry_mutex);
        // Releases the mutex when the block is left, be it by one of the returns or at its end.
        struct Unlock {
            pthread_mutex_t *m;
            ~Unlock() { pthread_mutex_unlock(m); }
        } unlock{&_registry_mutex};
        if (_getMSCount(host.c_str(), DKT_TYPE) != 0)
            return;
        rmsk::traceText(kTrace, "Creating Resource in registry");
        try {
            rmsk::Rcp *rcp = addResource(row.data(), static_cast<unsigned int>(row.size()), nullptr, 0, &handle);
            auto *ms = static_cast<ManagementServerRcp *>(rcp);
            // Fills the cached level, so that _getMSLevel answers without asking the console
            // again.
            ms->setMSLevel(level);
            // Keeps the enrolled record, against which verifyRTASInfo compares the next check's
            // text; without it the first comparison would take the record for a changed one.
            ms->setRTASInfo(text.c_str());
        } catch (const std::exception &ex) {
            rmsk::traceText(kTrace, "addResource failed: %s", ex.what());
            return;
        }
    }
    // A list of one attribute id, 0, reported after the registry lock has been released.
    int defined = 0;
    reportDynAttributeValues(&defined, 1, nullptr);
}

// ---- the class-wide queries ----

int ManagementServerRccp::_getCurrentRCPs(std::map<std::string, zt_resource_handle_t> &out, const char *typeText)
{
    // Fills out with one handle for each host name of the given manager type. Returns 0, or -1
    // when the table throws, in which case out may already hold the rows read before. Of two rows
    // with the same host, the later one remains.
    char *names[] = {const_cast<char *>("Hostname"), const_cast<char *>("ResourceHandle")};
    try {
        // The text goes in as a value of the selection, never as its text.
        eachRow(this, getTable()->select(names, 2, "ManagerType==$S", typeText), [&out](RMTable *rows, int i) {
            // Both start as null so that a field the row does not deliver can be told apart and
            // the free calls below have a defined argument.
            zt_value_t host, h;
            host.ptr_char = nullptr;
            h.ptr_rsrc_handle = nullptr;
            rows->getFieldsByIndexV(i, 2, "Hostname", &host, "ResourceHandle", &h);
            if (host.ptr_char && h.ptr_rsrc_handle) {
                rmsk::traceText(kTrace, "Adding [%s] to resource list", host.ptr_char);
                out[host.ptr_char] = *h.ptr_rsrc_handle;
            }
            // The fields are allocated for the reader of the row. They are freed outside the
            // condition, so a row that delivers only one of the two does not leak it.
            free(host.ptr_char);
            free(h.ptr_rsrc_handle);
        });
    } catch (const std::exception &) {
        return -1;
    }
    return 0;
}

int ManagementServerRccp::_getMSCount(const char *host, int type)
{
    // This text is used for the trace alone; the query below binds the host and the type as
    // values.
    const std::string select = msCountSelection(host, type);
    // The type is an index into msTypeNames, so only 0 and 1 are let through. The result -1 stands
    // for bad arguments and for a failed query, which callers must keep apart from 0, "no such
    // resource".
    if (!host || type < 0 || type > 1) {
        rmsk::traceText(kTrace, "invalid parameters passed : hostname=[%s], manager_type=%d", host ? host : "<null>",
                        type);
        return -1;
    }
    char *names[] = {const_cast<char *>("ResourceHandle")};
    try {
        // The texts go in as values of the selection, never as its text.
        const int n = rowsOf(getTable()->select(names, 1, "Hostname==$S && ManagerType==$S", host, msTypeNames[type]));
        rmsk::traceText(kTrace, "found %d resources, select string was [%s]", n, select.c_str());
        return n;
    } catch (const std::exception &) {
        return -1;
    }
}

// Calls fn for the resources of one host and type, or for every row selected by "Variety>=0" when
// host is null; type is then ignored. Returns the number of handles read, or -1 without fn or on a
// failed query. fn gets whatever findRcpByHandle gives for the handle.
int ManagementServerRccp::_forEachResource(const char *host, const char *type,
                                           void (*fn)(ManagementServerRcp *, void *), void *arg)
{
    if (!fn)
        return -1;
    char *names[] = {const_cast<char *>("ResourceHandle")};
    std::vector<zt_resource_handle_t> handles;
    if (host)
        rmsk::traceText(kTrace, "%s() called, selecting all resources that match select string Hostname==\"%s\" && "
                                "ManagerType==\"%s\"",
                        "_forEachResource", host, type ? type : "");
    else
        rmsk::traceText(kTrace, "%s() called, selecting ALL resources", "_forEachResource");
    try {
        // The texts go in as values of the selection, never as its text.
        RMTable *rows = host ? getTable()->select(names, 1, "Hostname==$S && ManagerType==$S", host, type ? type : "")
                             : getTable()->select(names, 1, "Variety>=0");
        eachRow(this, rows, [&handles](RMTable *r, int i) {
            zt_value_t h;
            h.ptr_rsrc_handle = nullptr;
            r->getFieldsByIndexV(i, 1, "ResourceHandle", &h);
            if (h.ptr_rsrc_handle) {
                // The handle is copied by value and its allocation freed at once, so the list
                // stays valid after the selection is closed.
                handles.push_back(*h.ptr_rsrc_handle);
                free(h.ptr_rsrc_handle);
            }
        });
    } catch (const std::exception &) {
        return -1;
    }
    // The rows are read first: fn may write the table.
    for (zt_resource_handle_t &h : handles)
        fn(static_cast<ManagementServerRcp *>(findRcpByHandle(&h)), arg);
    rmsk::traceText(kTrace, "Done with each resource");
    return static_cast<int>(handles.size());
}

// ---- a resource's record, level and type ----

int ManagementServerRcp::_getMSLevel(cu_error_t **error)
{
    // A level of 0 or 1 is remembered and answered at once. In that case *error is not written, so
    // a caller that passes a pointer has to set it to null beforehand.
    const int known = _MSCodeLevel.load();
    if (known == 0 || known == 1)
        return known;
    std::string host;
    textAttr(MS_ATTR_HOSTNAME, host);
    cu_error_t *e = nullptr;
    const int level = getRccp()->determineMSLevel(host.c_str(), &e);
    if (level == 0 || level == 1) {
        // The level is stored only while the field still holds 128. If another thread has set a
        // level since the first load, that one stays and is returned below. An answer other than 0
        // or 1 is not kept, so the next call asks again.
        int expected = 128;
        _MSCodeLevel.compare_exchange_strong(expected, level);
    }
    // The error object has one owner: the caller when it passed a pointer, otherwise it is
    // released here.
    if (error)
        *error = e;
    else if (e)
        cu_rel_error_1(e);
    const int now = _MSCodeLevel.load();
    return now == 0 || now == 1 ? now : level;
}

// Returns -1 when the attribute cannot be read or its text is not a known type; only the second
// case writes an audit record.
int ManagementServerRcp::_getManagerTypeAsInt()
{
    std::string type;
    if (textAttr(MS_ATTR_MANAGER_TYPE, type) != 0)
        return -1;
    const int n = managerTypeAsInt(type.c_str());
    if (n < 0)
        getRccp()->auditInfo(30, "2652-029 Internal error in resource manager.\n", nullptr);
    return n;
}

void ManagementServerRcp::setRTASInfo(const char *text)
{
    std::lock_guard<std::mutex> hold(_rtas_lock);
    // Cut to 2047 characters, the longest record a slot buffer of 2048 bytes holds with its ending
    // NUL. Null clears the stored text.
    _currentRTAS_string = text ? std::string(text).substr(0, 2047) : std::string();
}

std::string ManagementServerRcp::currentRTAS()
{
    // Returns a copy made under the lock, so a reader's text does not change when a check stores a
    // new record.
    std::lock_guard<std::mutex> hold(_rtas_lock);
    return _currentRTAS_string;
}

// Returns 0 when the record is unchanged or the console was brought up to date, else 1. The new
// text is stored only after success; after a failure the old one stays, so the next check sees the
// difference again and makes another attempt.
int ManagementServerRcp::verifyRTASInfo(const char *text)
{
    const std::string stored = currentRTAS();
    std::string host, local, type;
    textAttr(MS_ATTR_HOSTNAME, host);
    textAttr(MS_ATTR_MANAGER_TYPE, type);
    if (rtasRecordUnchanged(stored.c_str(), text)) {
        rmsk::traceText(kTrace, "No change in RTAS string for management server [%s], type [%s]", host.c_str(),
                        type.c_str());
        return 0;
    }
    textAttr(MS_ATTR_LOCAL_HOSTNAME, local);
    zt_uint64_t storedId = 0;
    nodeIdAttr(MS_ATTR_MGMT_SVR_NODEID, storedId);
    MgmtSvrInfo record("");
    // The record is parsed before the change is traced, but the result is looked at only
    // afterwards, so an unreadable record also appears in the trace with its key masked.
    const int parsed = record.Parse(text);
    rmsk::traceText(kTrace, "RTAS information has changed for management server [%s], type [%s]\nold : [%s]\nnew : [%s]",
                    host.c_str(), type.c_str(), printableRecord(stored.c_str()).c_str(), printableRecord(text).c_str());
    if (parsed != 0)
        return 1;
    const int managerType = _getManagerTypeAsInt();
    const int level = _getMSLevel(nullptr);
    // Stays 1 when the level is neither 0 nor 1 or the type does not fit, so such a resource keeps
    // its old record.
    int rc = 1;
    // Brought up to date the way it was enrolled: the key trade at level 0, the signed
    // manage request at level 1.
    if (level == 0 && managerType == DKT_TYPE) {
        rc = _ChangeVSK(record);
    } else if (level == 0) {
        rmsk::traceText(kTrace, "Internal error - NYL management server types should have %s called!", "verifyRTASInfo");
        getRccp()->auditInfo(30, "2652-029 Internal error in resource manager.\n", nullptr);
    } else if (level == 1) {
        ManageAnswer answer;
        cu_error_t *error = nullptr;
        rc = getRccp()->DefineNode(host.c_str(), managerType, local.c_str(), &answer, &record.Key, 0, &error, true);
        if (rc == 0) {
            // MSNodeIDChanged runs only for an id that differs from the stored one. With a stored
            // id of 0 any other answer counts as a change.
            if (answer.serverNodeId == storedId)
                rmsk::traceText(kTrace, "Management servers NodeID did not change");
            else
                MSNodeIDChanged(answer.serverNodeId);
        } else if (error) {
            char *m = nullptr;
            cu_get_errmsg_1(error, &m);
            rmsk::traceText(kTrace, "Error from DefineNode was:\n%s", m ? m : "");
            cu_rel_errmsg_1(m);
        }
        if (error)
            cu_rel_error_1(error);
    }
    if (rc != 0) {
        rmsk::traceText(kTrace, "DefineNode() returned %d", rc);
        return 1;
    }
    setRTASInfo(text);
    return 0;
}

// Looks at elements 1, 3, 5 and so on, where an attribute id is expected; with 5 elements that is
// 1 and 3. Each is traced and skipped, nothing is changed, and the result is 0 even without input.
int ManagementServerRcp::SyncAttributes(zt_structured_data_t *input)
{
    if (!input) {
        rmsk::traceText(kTrace, "No data passed");
        return 0;
    }
    for (zt_uint32_t i = 1; i < input->element_count; i += 2) {
        if (input->elements[i].data_type != ZT_INT32)
            rmsk::traceText(kTrace, "bad attribute ID type, skipping");
        else
            rmsk::traceText(kTrace, "Do not support Syncing of attribute %d, skipping it",
                            static_cast<int>(input->elements[i].value.val_int32));
    }
    return 0;
}

void ManagementServerRcp::invokeAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    // Action 0 is "SyncData". Any other number is answered with an error, and that answer also
    // needs responseComplete to end the request.
    if (action != 0) {
        cu_error_t *e = pkg_common_error(0x1000e, "invokeAction", nullptr);
        response->actionErrorResponse(action, e);
        cu_rel_error_1(e);
        response->responseComplete();
        return;
    }
    rmsk::traceText(kTrace, "%s called", "_SyncData_Action");
    SyncAttributes(input);
    // The answer is this node's system description. Both d and the block built from it live until
    // the response is complete.
    const SystemDescription d = getRccp()->_GetSystemInformation();
    std::vector<unsigned char> block = sdBlock(d.elements);
    response->actionResponse(action, reinterpret_cast<zt_structured_data_t *>(block.data()));
    response->responseComplete();
}

// ---- console enrolment ----

int ManagementServerRccp::storePublicKey(const char *host, const zt_structured_data_element_t *element)
{
    rmsk::traceText(kTrace, "storing public key for host [%s]", host);
    // The signed-data tracing gives lengths and results only, never a key byte.
    NYL_COMMON::TRACE_COMP_ID = "_CSD";
    NYL_COMMON::TRACE_ENABLED = true;
    // Returns 1 for a missing element, another type or an empty key, before the host's stored
    // token is touched.
    if (!element || element->data_type != ZT_BINARY_PTR || !element->value.ptr_binary ||
        element->value.ptr_binary->length == 0)
        return 1;
    // The descriptor only points at the bytes inside the element, so the response they came in
    // must not be freed before the store call returns.
    sec_buffer_desc token{static_cast<zt_int32_t>(element->value.ptr_binary->length),
                          element->value.ptr_binary->data};
    if (sec_store_host_token(host, &token) != 0) {
        rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
        return 1;
    }
    return 0;
}

int ManagementServerRccp::removePublicKey(const char *host)
{
    rmsk::traceText(kTrace, "removing public key for host [%s]", host);
    return sec_delete_host_token(host);
}

int ManagementServerRccp::_validateSetACLResponse(const zt_structured_data_t *answer, const MgmtSvrInfo &record) const
{
    // An answer with fewer than two elements has no type to trace, so -1 appears in its place.
    if (!answer || answer->element_count < 2) {
        rmsk::traceText(kTrace, "**** Wrong type for DKTPublicKey, type is %d", -1);
        return 1;
    }
    // These tests only explain a refusal in the trace. The verdict comes from
    // validateSetACLAnswer, and 0 is the one result that lets _VSKDefine store the key.
    if (answer->elements[0].data_type != ZT_BINARY_PTR)
        rmsk::traceText(kTrace, "**** Wrong type for DKTPublicKey, type is %d",
                        static_cast<int>(answer->elements[0].data_type));
    else if (answer->elements[1].data_type != ZT_BINARY_PTR)
        rmsk::traceText(kTrace, "**** Wrong type for MessageDigest, type is %d",
                        static_cast<int>(answer->elements[1].data_type));
    const int rc = validateSetACLAnswer(answer, record);
    if (rc != 0)
        rmsk::traceText(kTrace, "**** Error from NYL_COMMON::verifySD() of [%d]", rc);
    return rc;
}

namespace {

// The signature of elements under the record's key as a binary value: 0; 3 signing
// failed; 2 conversion failed.
int signedElement(const zt_structured_data_element_t *elements, int count, const MgmtSvrInfo &record,
                  BinaryPtr &out)
{
    // A copy of the descriptor, not of the key bytes: signSD takes a non-const pointer while the
    // record is const. The bytes still belong to the record, so they are not released here.
    sec_buffer_desc key = record.Key;
    sec_buffer_desc sig{};
    if (const int rc = NYL_COMMON::signSD(elements, count, &key, &sig)) {
        rmsk::traceText(kTrace, "Error signing data. Function returned %d.\n", rc);
        return 3;
    }
    zt_binary_t *bin = nullptr;
    const int rc = NYL_COMMON::sec2binary(&sig, bin);
    // The signature buffer is released on both outcomes, since the converted value is separate
    // from it and passes to out.
    sec_release_buffer(&sig);
    if (rc != 0 || !bin) {
        rmsk::traceText(kTrace, "Error converting sec_buffer_t to zt_binary_ptr.\n");
        return 2;
    }
    out.reset(bin);
    return 0;
}

} // namespace

int ManagementServerRccp::_callSetACL(mc_sess_hndl_t session, mc_class_action_rsp_2_t **responses,
                                      zt_uint32_t *count, const MgmtSvrInfo &record, const char *localHost)
{
    *responses = nullptr;
    *count = 0;
    // Results of this call: 2 or 3 from signing, 4 no local public key, 5 the call failed, 6
    // access denied, 7 an answer of the wrong shape. Only with 0 does the caller get a response,
    // which it has to free.
    std::vector<unsigned char> pk;
    if (const int rc = getLocalHostPK(pk)) {
        rmsk::traceText(kTrace, "2652-013 Error retrieving public key of local host.\n (code %d)", rc);
        return 4;
    }
    BinaryPtr publicKey = makeBinary(pk.data(), pk.size());
    if (!publicKey)
        return 4;
    std::string lpar, mtms;
    systemInfo.getLPARId(lpar);
    systemInfo.getMTMS(mtms);
    // Element 0 is the signature and covers elements 1 to 4 in this order: partition id, machine
    // type and serial, public key, host name. Reordering them changes the signed data.
    std::vector<zt_structured_data_element_t> e(5);
    e[0].data_type = ZT_BINARY_PTR;
    e[1].data_type = ZT_CHAR_PTR;
    // The elements point into lpar, mtms, publicKey and localHost, so these have to live until the
    // action has been invoked.
    e[1].value.ptr_char = const_cast<char *>(lpar.c_str());
    e[2].data_type = ZT_CHAR_PTR;
    e[2].value.ptr_char = const_cast<char *>(mtms.c_str());
    e[3].data_type = ZT_BINARY_PTR;
    e[3].value.ptr_binary = publicKey.get();
    e[4].data_type = ZT_CHAR_PTR;
    e[4].value.ptr_char = const_cast<char *>(localHost);
    rmsk::traceText(kTrace, "SD[1] (LPARid)   =[%s]", e[1].value.ptr_char);
    rmsk::traceText(kTrace, "SD[2] (MTMS)     =[%s]", e[2].value.ptr_char);
    rmsk::traceText(kTrace, "SD[4] (Hostname) =[%s]", e[4].value.ptr_char);
    BinaryPtr signature;
    if (const int rc = signedElement(&e[1], 4, record, signature))
        return rc;
    // Filled in only after signing, as the signature cannot cover itself. The input block has to
    // be built after this line to contain it.
    e[0].value.ptr_binary = signature.get();
    std::vector<unsigned char> input = sdBlock(e);
    rmsk::traceText(kTrace, "invoking setACL() on the DKT");
    mc_class_action_rsp_2_t *rsp = nullptr;
    zt_uint32_t n = 0;
    if (const int rc = mc_invoke_class_action_bp_2(session, &rsp, &n, const_cast<char *>("QOR.NodeAuthenticate"),
                                                   const_cast<char *>("setACL"), nullptr, 0,
                                                   reinterpret_cast<zt_structured_data_t *>(input.data()))) {
        rmsk::traceText(kTrace, "mc_invoke_class_action_bp(QOR.NodeAuthenticate::setACL) call failed with code [%d]\n",
                        rc);
        rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
        if (rsp)
            mc_free_response_1(rsp);
        return 5;
    }
    // Tested before the shape of the answer, because a denied call would otherwise end as a wrong
    // number of values and give 7 instead of 6.
    if (rsp && n > 0 && rsp[0].mc_error.mc_errnum == kAccessDenied) {
        rmsk::traceText(kTrace, "setACL() action invocation failed due to DIZ permission problems (most likely a "
                                "remote ACL file problem)");
        rmsk::traceText(kTrace, "DIZ message was [%s", msgOf(rsp[0].mc_error));
        mc_free_response_1(rsp);
        return 6;
    }
    // Exactly one response with one data block is accepted. _VSKDefine relies on this when it
    // reads rsp[0].mc_data[0] without another test.
    if (!rsp || n != 1 || rsp[0].mc_count != 1 || !rsp[0].mc_data || !rsp[0].mc_data[0]) {
        // A single response reports its own value count, otherwise the number of responses is
        // shown: one response without data traces 0, three responses trace 3.
        const int values = rsp && n == 1 ? static_cast<int>(rsp[0].mc_count) : static_cast<int>(n);
        rmsk::traceText(kTrace, "setACL() action invocation failed to return proper number of values - returned %d values",
                        values);
        rmsk::traceText(kTrace, "setACL() action invocation returned error message [%s]",
                        rsp && n ? msgOf(rsp[0].mc_error) : "");
        if (rsp)
            mc_free_response_1(rsp);
        return 7;
    }
    *responses = rsp;
    *count = n;
    return 0;
}

int ManagementServerRccp::_callClearACL(mc_sess_hndl_t session, const MgmtSvrInfo &record, const char *localHost)
{
    // The layout of setACL without the public key: the signature in element 0, over the three
    // elements after it. The partition id and the machine type come from the record here, not from
    // systemInfo.
    std::vector<zt_structured_data_element_t> e(4);
    e[0].data_type = ZT_BINARY_PTR;
    e[1].data_type = ZT_CHAR_PTR;
    e[1].value.ptr_char = const_cast<char *>(record.LPARId);
    e[2].data_type = ZT_CHAR_PTR;
    e[2].value.ptr_char = const_cast<char *>(record.MTMS);
    e[3].data_type = ZT_CHAR_PTR;
    e[3].value.ptr_char = const_cast<char *>(localHost);
    BinaryPtr signature;
    // The two signing results change places: 3, signing failed, becomes 2, and 2, conversion
    // failed, becomes 3. _callSetACL passes them on unchanged, so the same number means different
    // things in the two calls.
    if (const int rc = signedElement(&e[1], 3, record, signature))
        return rc == 3 ? 2 : 3;
    e[0].value.ptr_binary = signature.get();
    std::vector<unsigned char> input = sdBlock(e);
    mc_class_action_rsp_2_t *rsp = nullptr;
    zt_uint32_t n = 0;
    if (const int rc = mc_invoke_class_action_bp_2(session, &rsp, &n, const_cast<char *>("QOR.NodeAuthenticate"),
                                                   const_cast<char *>("clearACL"), nullptr, 0,
                                                   reinterpret_cast<zt_structured_data_t *>(input.data()))) {
        rmsk::traceText(kTrace,
                        "mc_invoke_class_action_bp(QOR.NodeAuthenticate::clearACL) call failed with code [%d]\n", rc);
        rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
        if (rsp)
            mc_free_response_1(rsp);
        return 4;
    }
    // Stays 0 when the console returns no response, or one with neither data nor an error.
    int result = 0;
    if (rsp && n > 0 && rsp[0].mc_error.mc_errnum == kAccessDenied) {
        rmsk::traceText(kTrace, "clearACL() action invocation failed due to DIZ permission problems (most likely a "
                                "remote ACL file problem)");
        rmsk::traceText(kTrace, "DIZ message was [%s", msgOf(rsp[0].mc_error));
        result = 5;
    } else if (rsp && n > 0 && (rsp[0].mc_count != 0 || rsp[0].mc_error.mc_errnum != 0)) {
        rmsk::traceText(kTrace,
                        "clearACL() action invocation failed to return proper number of values - returned %d values",
                        static_cast<int>(rsp[0].mc_count));
        rmsk::traceText(kTrace, "clearACL() action invocation returned error message [%s]", msgOf(rsp[0].mc_error));
        result = 6;
    }
    if (rsp)
        mc_free_response_1(rsp);
    return result;
}

int ManagementServerRccp::_getManagedNodesRH(mc_sess_hndl_t session, const char *host, zt_resource_handle_t *handle)
{
    // Results: 1 found, 0 none, 2 or -2 access denied, -1 failed. *handle is written only for 1. A
    // host for which no selection text can be built gives -1 without a query.
    const std::string select = managedNodeSelection(host);
    if (select.empty())
        return -1;
    rmsk::traceText(kTrace, "Querying for class QOR.ManagedNode with select string [%s]", select.c_str());
    char *names[] = {const_cast<char *>("ResourceHandle")};
    mc_query_rsp_t *rsp = nullptr;
    zt_uint32_t n = 0;
    if (mc_query_p_select_bp_1(session, &rsp, &n, const_cast<char *>("QOR.ManagedNode"),
                               const_cast<char *>(select.c_str()), names, 1) != 0) {
        rmsk::traceText(kTrace, "Returning -1, query failed\n");
        rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
        if (rsp)
            mc_free_response_1(rsp);
        return -1;
    }
    int result = -1;
    if (!rsp || n == 0) {
        rmsk::traceText(kTrace, "Returning 0, no resources found\n");
        result = 0;
    } else if (n == 1) {
        const zt_uint32_t err = rsp[0].mc_error.mc_errnum;
        if (err == 0) {
            rmsk::traceText(kTrace, "Returning 1, a resource was found\n");
            *handle = rsp[0].mc_rsrc_hndl;
            // A handle that does not verify is only traced; the result is still 1.
            if (!_verifyHandle(session, handle))
                rmsk::traceText(kTrace, "the managed node's handle did not validate");
            result = 1;
        } else if (err == kNoMatch) {
            rmsk::traceText(kTrace, "Returning 0, no resource was found\n");
            result = 0;
        } else if (err == kAccessDenied) {
            rmsk::traceText(kTrace, "Returning 2, ACL file permission denied\n");
            rmsk::traceText(kTrace, "DIZ error is [%s", msgOf(rsp[0].mc_error));
            result = 2;
        } else {
            rmsk::traceText(kTrace, "Returning -1, query failed, mc_error_msg=%s\n", msgOf(rsp[0].mc_error));
            // The code is traced whole and in halves: 0x40009 shows as 262153, 4 and 9.
            rmsk::traceText(kTrace, "%u", err);
            rmsk::traceText(kTrace, "%u", err >> 16);
            rmsk::traceText(kTrace, "%u", err & 0xffff);
        }
    } else if (n == 2 && rsp[0].mc_error.mc_errnum == kAccessDenied && rsp[1].mc_error.mc_errnum == kNoSelectDone) {
        rmsk::traceText(kTrace, "Returning -2, errnums 'DIZ_EACCESS&DIZ_ENOSELECTDONE' - permission denied\n");
        // A denial in the form of two responses has its own negative value, so callers that test
        // for less than 0 treat it as a failed query and not as the 2 of a single denied response.
        result = -2;
    } else {
        rmsk::traceText(kTrace, "Returning -1, query returned more than 1 resource, response_count==%d\n",
                        static_cast<int>(n));
        rmsk::traceText(kTrace, "List of responses:");
        for (zt_uint32_t i = 0; i < n; ++i)
            rmsk::traceText(kTrace, "Resource %d: errnum=%d, errmsg=%s\n", static_cast<int>(i),
                            static_cast<int>(rsp[i].mc_error.mc_errnum), msgOf(rsp[i].mc_error));
    }
    if (rsp)
        mc_free_response_1(rsp);
    return result;
}

int ManagementServerRccp::_createVSKManagedNode(mc_sess_hndl_t session, const MgmtSvrInfo &record,
                                                const char *localHost)
{
    zt_resource_handle_t handle{};
    const int found = _getManagedNodesRH(session, localHost, &handle);
    // An existing resource counts as success, so the repeated attempts of _VSKDefine do not create
    // a second one. Otherwise 1 means the define call failed, 2 access was denied, and 3 the query
    // failed or the console reported another error.
    if (found == 1)
        return 0;
    if (found == 2)
        return 2;
    if (found < 0) {
        rmsk::traceText(kTrace,
                        "unable to query for any preexisting ManagedNode resources on the DKT, _getManagedNodesRH() "
                        "return %d",
                        found);
        rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
        return 3;
    }
    std::string model, serial;
    systemInfo.getMachineModel(model);
    systemInfo.getSerialNumber(serial);
    // The partition id comes from the firmware record, model and serial number from this machine.
    // The values are only pointed at and have to outlive the define call.
    struct {
        const char *name;
        const char *value;
    } attrs[] = {{"Hostname", localHost}, {"LParID", record.LPARId}, {"HWModel", model.c_str()},
                 {"HWSerialNum", serial.c_str()}};
    // The 4 appears here, in the loop and in the define call; another attribute needs all three
    // changed.
    mc_attribute_t values[4];
    for (int i = 0; i < 4; ++i) {
        values[i] = mc_attribute_t{};
        values[i].mc_at_name = const_cast<char *>(attrs[i].name);
        values[i].mc_at_dtype = ZT_CHAR_PTR;
        values[i].mc_at_value.ptr_char = const_cast<char *>(attrs[i].value);
    }
    rmsk::traceText(kTrace, "calling mc_define_resource_bp()");
    mc_define_rsrc_rsp_t *rsp = nullptr;
    const int rc = mc_define_resource_bp_1(session, &rsp, const_cast<char *>("QOR.ManagedNode"), values, 4, nullptr);
    int result = 0;
    if (rc != 0 || !rsp) {
        rmsk::traceText(kTrace, "mc_define_resource_bp() failed, DIZ error is [%s]", dizErrorText().c_str());
        result = 1;
    } else if (rsp->mc_error.mc_errnum != 0) {
        rmsk::traceText(kTrace, "mc_define_resource_bp() failed, DIZ error is [%s]", msgOf(rsp->mc_error));
        result = rsp->mc_error.mc_errnum == kAccessDenied ? 2 : 3;
    }
    if (rsp)
        mc_free_response_1(rsp);
    return result;
}

// Returns 0 when enrolled; 2 for a refused name or no connection, 3 setACL failed, 4 its answer
// was not proven, 5 the key was not stored, 6 no authenticated session, 7 no managed node, 8 the
// access file could not be updated or the rollback could not connect.
int ManagementServerRccp::_VSKDefine(const MgmtSvrInfo &record, const char *localHost)
{
    const char *host = record.VSKHostname;
    // A console's name becomes an access identity and a trusted host list entry, as a
    // server's does.
    if (!validHostName(host) || !validHostName(localHost))
        return 2;
    mc_sess_hndl_t session;
    // The trade runs without authentication because this node does not yet hold the console's key.
    // What proves each side is a signature with the key from the firmware record.
    if (startUnauthSession(host, &session, nullptr) != 0)
        return 2;
    mc_class_action_rsp_2_t *rsp = nullptr;
    zt_uint32_t n = 0;
    const int set = _callSetACL(session, &rsp, &n, record, localHost);
    stopDIZsession(session);
    if (set != 0)
        return 3;
    // The proof has to come before storePublicKey: an answer not signed with the record's key must
    // not put a key under the console's name.
    if (_validateSetACLResponse(rsp[0].mc_data[0], record) != 0) {
        mc_free_response_1(rsp);
        return 4;
    }
    // The key is read straight out of the response, so the response is freed only after it has
    // been stored.
    const int stored = storePublicKey(host, &rsp[0].mc_data[0]->elements[0]);
    mc_free_response_1(rsp);
    if (stored != 0) {
        rmsk::traceText(kTrace, "Unable to store public key, aborting");
        return 5;
    }
    int result = 0;
    // Cleared when the update of the access file itself fails, so the rollback does not remove
    // entries this call did not add.
    bool removeEntries = true;
    if (updateACLFileEntries(host, 0, kGrantClasses, nullptr) != 0) {
        rmsk::traceText(kTrace, "error in updating ACL file - aborting");
        result = 8;
        removeEntries = false;
    } else if (startDIZsession(host, &session, MC_SESSION_OPTS_LOCAL_SCOPE, nullptr) != 0) {
        rmsk::traceText(kTrace, "Unable to start authenticated session to Management server - rolling back");
        result = 6;
    } else {
        int made = 1;
        // Up to three attempts with a pause of 100 ms after each failed one, so a refusal costs
        // about 300 ms before the rollback. A found resource ends the loop too, since
        // _createVSKManagedNode returns 0 for it.
        for (int tries = 0; tries < 3; ++tries) {
            made = _createVSKManagedNode(session, record, localHost);
            if (made == 0)
                break;
            usleep(100 * 1000);
        }
        stopDIZsession(session);
        if (made == 0)
            return 0;
        rmsk::traceText(kTrace, "after %d tries, unable to define ManagedNode on Management Server, aborting", 3);
        result = 7;
    }
    // Rollback: what was stored here, then what setACL gave the console.
    if (removeEntries) {
        rmsk::traceText(kTrace, "Rollback: removing entries from ACL file");
        updateACLFileEntries(host, 1, kGrantClasses, nullptr);
    }
    rmsk::traceText(kTrace, "Rollback: undoing Effects of callSetACL() call");
    // If the console cannot be reached, 8 replaces the code of the first failure. Otherwise the
    // caller gets the first failure's code, whatever clearACL returns.
    if (startUnauthSession(host, &session, nullptr) != 0) {
        rmsk::traceText(kTrace, "Rollback: unable to connect to DKT to rollback changes!");
        return 8;
    }
    _callClearACL(session, record, localHost);
    stopDIZsession(session);
    rmsk::traceText(kTrace, "Rollback: removing public key of %s from THL", host);
    removePublicKey(host);
    return result;
}

int ManagementServerRcp::_ChangeVSK(const MgmtSvrInfo &record)
{
    std::string local;
    textAttr(MS_ATTR_LOCAL_HOSTNAME, local);
    mc_sess_hndl_t session;
    // An authenticated session that finds this node's resource shows that the earlier enrolment
    // still holds, and nothing is exchanged. No session, a failed query or a missing resource all
    // lead to a full enrolment with the new record.
    if (ManagementServerRccp::startDIZsession(record.VSKHostname, &session, MC_SESSION_OPTS_LOCAL_SCOPE, nullptr) ==
        0) {
        zt_resource_handle_t handle{};
        const int found = getRccp()->_getManagedNodesRH(session, local.c_str(), &handle);
        ManagementServerRccp::stopDIZsession(session);
        if (found == 1) {
            rmsk::traceText(kTrace, "already have a ManagedNode resource for us on DKT, so nothing to do");
            return 0;
        }
    }
    return getRccp()->_VSKDefine(record, local.c_str());
}

// Needs an authenticated session, which stays the caller's. Returns 0 when removed, 1 when no
// single resource was found or the console reported an error, 2 when access was denied, 3 when the
// call failed.
int ManagementServerRcp::_undefineManagedNode(mc_sess_hndl_t session)
{
    std::string local;
    textAttr(MS_ATTR_LOCAL_HOSTNAME, local);
    zt_resource_handle_t handle{};
    if (getRccp()->_getManagedNodesRH(session, local.c_str(), &handle) != 1) {
        rmsk::traceText(kTrace, "2652-021 Unable to remove corresponding ManagedNode resource on %s", local.c_str());
        rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
        return 1;
    }
    _verifyHandle(session, &handle);
    // The only option sent with the removal is this node's id, as one 64-bit element.
    zt_structured_data_element_t id{};
    id.data_type = ZT_UINT64;
    id.value.val_uint64 = getRccp()->nodeId();
    std::vector<unsigned char> options = sdBlock({id});
    mc_undefine_rsrc_rsp_t *rsp = nullptr;
    if (mc_undefine_resource_bp_1(session, &rsp, handle, reinterpret_cast<zt_structured_data_t *>(options.data())) !=
        0) {
        rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
        if (rsp)
            mc_free_response_1(rsp);
        return 3;
    }
    int result = 0;
    if (rsp && rsp->mc_error.mc_errnum != 0) {
        rmsk::traceText(kTrace, "Unable to remove ManagedNode resource on management server. DIZ error is :%s",
                        msgOf(rsp->mc_error));
        result = rsp->mc_error.mc_errnum == kAccessDenied ? 2 : 1;
    }
    if (rsp)
        mc_free_response_1(rsp);
    return result;
}

// Withdraws the enrolment in the reverse order: first the managed node on the console, then
// clearACL, and the stored key last. Returns 3 without a session, 4 when the managed node could
// not be removed, 5 when clearACL failed.
int ManagementServerRcp::VSKUndefine()
{
    std::string host, local;
    textAttr(MS_ATTR_HOSTNAME, host);
    textAttr(MS_ATTR_LOCAL_HOSTNAME, local);
    rmsk::traceText(kTrace, "Undefining DKT ManagementServer at [%s]", host.c_str());
    MgmtSvrInfo record("");
    const std::string stored = currentRTAS();
    bool haveSecret = false;
    // An empty record means only that there is no key to sign with. A record that is present but
    // does not parse also writes an audit record.
    if (!stored.empty()) {
        haveSecret = record.Parse(stored.c_str()) == 0;
        if (!haveSecret)
            getRccp()->auditInfo(25, "2652-024 Invalid or missing RTAS data.\n", nullptr);
    }
    mc_sess_hndl_t session;
    if (ManagementServerRccp::startDIZsession(host.c_str(), &session, MC_SESSION_OPTS_LOCAL_SCOPE, nullptr) != 0)
        return 3;
    int result = 0;
    if (_undefineManagedNode(session) != 0) {
        rmsk::traceText(kTrace, "Undefine of ManagedNode resource on DKT [%s] failed", host.c_str());
        result = 4;
    } else if (haveSecret) {
        // The reversal of the key trade runs unauthenticated, as the trade did.
        mc_sess_hndl_t unauth;
        // The initial 4 stands when no session can be started, so a console that cannot be reached
        // counts as a failed clearACL.
        int cleared = 4;
        if (ManagementServerRccp::startUnauthSession(host.c_str(), &unauth, nullptr) == 0) {
            cleared = getRccp()->_callClearACL(unauth, record, local.c_str());
            ManagementServerRccp::stopDIZsession(unauth);
        }
        if (cleared != 0) {
            rmsk::traceText(kTrace, "callClearACL() failed with code %d", cleared);
            result = 5;
            // The managed node is already gone at this point, so the console is enrolled again to
            // restore it. The result stays 5 even when that succeeds.
            if (getRccp()->_VSKDefine(record, local.c_str()) != 0) {
                rmsk::traceText(kTrace, "******************************************************");
                rmsk::traceText(kTrace, "ROLLBACK ERROR : Failed to re-create ManagedNode");
                rmsk::traceText(kTrace, "******************************************************");
            }
        }
    } else {
        rmsk::traceText(kTrace, "We do not have the secret key, so we cannot call _clearACL()");
    }
    // The console's key is deleted only after a complete withdrawal, or when there was no secret
    // to call clearACL with. With 4 or 5 it stays, as the enrolment may still be in use.
    if (result == 0)
        getRccp()->removePublicKey(host.c_str());
    ManagementServerRccp::stopDIZsession(session);
    return result;
}

} // namespace nylagent
