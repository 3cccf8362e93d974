// The management server class: define checks and the manage request, the set rule,
// undefine and the class actions over the skeleton's tables.
#include <netdb.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include <rm_pkgerr.h>

#include "ACLFile.h"
#include "ManagementServerRccp.h"
#include "NYLAgentRMMessages.h"
#include "NYL_COMMON.h"
#include "mcptable.h"
#include "msinternal.h"

using namespace kestiv_rmf;

namespace nylagent {

const char *const msTypeNames[2] = {"DKT", "NYL"};

namespace {

constexpr unsigned int kTrace = 1;

// Variety in the class table points at this object instead of holding the number itself, so it has
// to live as long as the table does. That is why it sits at namespace scope and not in a function.
zt_uint32_t g_one = 1;
RMPersAttrDef persClassAttrs[] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_one, 0, 0x20},
};
// The position of a row is its attribute id: msDefineFault and msSetValueFault index this table
// with MS_ATTR_ constants to get the name and data type. A row moved, added or dropped must be
// matched in those constants and in MS_ATTR_COUNT, or values are checked against the wrong type
// and errors name the wrong attribute.
RMPersAttrDef persResAttrs[] = {
    {const_cast<char *>("ResourceHandle"), ZT_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Name"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x33},
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, nullptr, 0, 0x32},
    {const_cast<char *>("Hostname"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("ManagerType"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x07},
    {const_cast<char *>("NodeIDs"), ZT_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a},
    {const_cast<char *>("LocalHostname"), ZT_CHAR_PTR, nullptr, nullptr, 0, 0x0b},
    {const_cast<char *>("MgmtSvrNodeID"), ZT_UINT64, nullptr, nullptr, 0, 0x2a},
};
// The position is the id here too. removeResources reports id 1, which is ResourceUndefined, so a
// change of order would raise a different event.
RMDynAttrDef dynClassAttrs[] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
};
RMDynAttrDef dynResAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, kestiv_rmf::DIZ_STATE, 1},
};

// Errors: 2652-000 for an id outside the definitions, 2652-022 for a read-only one,
// 2652-002 for a repeated one, 2652-006 for another data type, 2652-015 for a handle
// without a resource.
const rmsk::ClassValues kValues = {
    "QOR.ManagementServer", persClassAttrs, 1, persResAttrs, MS_ATTR_COUNT, dynClassAttrs, 3, dynResAttrs, 1, 2, 0,
    true, false,
    {{0x18000, 1}, {0x10005, 23}, {0x18004, 3}, {0x10014, 7}, {0x10008, 16}},
};

// Turns a null string into an empty one, so that strcmp and the error inserts get a real string.
// It reads ptr_char without looking at the data type, so msDefineFault calls it only after its
// type check.
const char *textOf(const rm_attribute_value_t &v)
{
    return v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
}

// Every session start of this process's own code, and the unauthenticated mode (the
// process environment) around one, run under this one lock. Recursive: a session start
// inside the mode takes it again.
std::recursive_mutex g_sessionMutex;

} // namespace

// The calling thread's current error text (empty when none).
std::string dizErrorText()
{
    // The message is copied into a std::string before the message and the error are released, so
    // the result stays usable after later library calls have replaced the thread's error.
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    std::string text;
    if (e) {
        char *m = nullptr;
        cu_get_errmsg_1(e, &m);
        // The message pointer can still be null here, and a std::string must not be assigned from
        // a null pointer.
        if (m)
            text = m;
        cu_rel_errmsg_1(m);
        cu_rel_error_1(e);
    }
    return text;
}

// Keeps e as the caller's error (the one before it released), or releases it.
void setError(cu_error_t **error, cu_error_t *e)
{
    // Ownership of e passes to this function on both paths, so a caller must not touch e
    // afterwards. startDIZsession, for example, traces its error before handing it over.
    if (!error) {
        cu_rel_error_1(e);
        return;
    }
    // The slot is released when it is not null, so a caller has to start it at nullptr. After
    // releasing an error itself, it must also reset the slot before passing it on again.
    if (*error)
        cu_rel_error_1(*error);
    *error = e;
}

// Allocates the header up to the data member plus n bytes, zeroed. With n of 0 it still reserves
// one byte and sets length 0, and bytes may then be null, which is how RequestNodeManagement makes
// its blank digest. An empty pointer comes back when the allocation fails, so callers test the
// result.
BinaryPtr makeBinary(const unsigned char *bytes, size_t n)
{
    BinaryPtr b(static_cast<zt_binary_t *>(calloc(1, offsetof(zt_binary_t, data) + (n ? n : 1))));
    if (b) {
        b->length = static_cast<zt_uint32_t>(n);
        if (n)
            memcpy(b->data, bytes, n);
    }
    return b;
}

// A structured data block of these elements (the pointers stay the caller's).
std::vector<unsigned char> sdBlock(const std::vector<zt_structured_data_element_t> &elements)
{
    // The size is the offset of the element array plus one slot per element, with at least one
    // slot even for an empty list. A manage request of 18 elements takes the header and 18 slots.
    // Strings and binaries the elements point to are not copied in, so they must outlive the use
    // of the block.
    std::vector<unsigned char> block(offsetof(zt_structured_data_t, elements) +
                                     sizeof(zt_structured_data_element_t) * (elements.empty() ? 1 : elements.size()));
    auto *sd = reinterpret_cast<zt_structured_data_t *>(block.data());
    sd->element_count = static_cast<zt_uint32_t>(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        sd->elements[i] = elements[i];
    return block;
}

// A const object at namespace scope has internal linkage by default. Declaring it extern first is
// what lets other source files refer to the definition on the next line.
extern const std::vector<std::string> kGrantClasses;
// Granting and withdrawing access both walk this one list, so an undefine covers the same classes
// that the define opened. A class taken off the list would keep the entries already granted for
// it.
const std::vector<std::string> kGrantClasses = {"QOR.ManagementServer", "DEFAULT"};

namespace {

// Holds the mutex for the length of a scope, so that early returns and exceptions, such as those
// in the registry section of defineResource, release it too.
struct Mutex {
    explicit Mutex(pthread_mutex_t *m) : m(m) { pthread_mutex_lock(m); }
    ~Mutex() { pthread_mutex_unlock(m); }
    pthread_mutex_t *m;
};

} // namespace

// kValues has internal linkage, so this reference is how code outside this source file reaches the
// class definition.
const rmsk::ClassValues &managementServerValues()
{
    return kValues;
}

// Accepts 1 to 255 characters out of ASCII letters, digits, dot, hyphen and underscore.
// "node-1.lab" passes, while an empty name, "a b" and "*" do not. As "*" can never be a stored
// Hostname, the refresh action can use it to mean all resources.
bool validHostName(const char *name)
{
    if (!name)
        return false;
    const size_t n = strlen(name);
    if (n < 1 || n > 255)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // The ranges are spelled out so that the result does not depend on the locale, as isalnum
        // would. A byte above 127 lies outside them all and is refused.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    }
    return true;
}

// Returns null when the values can be used, else the first fault found, which the caller then
// owns. The order within a value matters: the id range, then a repeat, then the data type, and
// only then the content. After a null return *type is DKT_TYPE or NYL_TYPE, because ManagerType is
// required; until it is seen *type stays -1.
cu_error_t *msDefineFault(const rm_attribute_value_t *values, unsigned int count, int *type)
{
    bool given[MS_ATTR_COUNT] = {};
    *type = -1;
    for (unsigned int i = 0; i < count; ++i) {
        const rm_attribute_value_t &v = values[i];
        const int id = v.rm_attribute_id;
        // This must come first, since the id is used below as an index into both given and
        // persResAttrs.
        if (id < 0 || id >= MS_ATTR_COUNT)
            return pkg_common_error(0x10006, "defineResource", nullptr);
        const char *name = persResAttrs[id].pName;
        if (given[id])
            return pkg_error(0x18004, 3, "defineResource", nullptr, name);
        given[id] = true;
        // The checks further down read ptr_char, which only has a meaning once the data type is
        // known to match the definition.
        if (v.rm_data_type != persResAttrs[id].dataType)
            return pkg_common_error(0x10014, "defineResource", nullptr);
        // A client cannot choose these three. The handle comes from addResource, while
        // defineResource sets Name from Hostname and adds Variety as 1.
        if (id == MS_ATTR_RESOURCE_HANDLE || id == MS_ATTR_NAME || id == MS_ATTR_VARIETY)
            return pkg_error(0x10006, 2, "defineResource", nullptr, name);
        if ((id == MS_ATTR_HOSTNAME || id == MS_ATTR_LOCAL_HOSTNAME) && !validHostName(v.rm_value.ptr_char))
            return pkg_error(0x18000, 7, "defineResource", nullptr, textOf(v), name);
        // The comparison is exact, so "NYL" and "DKT" are accepted but "nyl" is refused with the
        // text the client gave.
        if (id == MS_ATTR_MANAGER_TYPE) {
            const char *t = textOf(v);
            if (strcmp(t, "NYL") == 0)
                *type = NYL_TYPE;
            else if (strcmp(t, "DKT") == 0)
                *type = DKT_TYPE;
            else
                return pkg_error(0x18000, 7, "defineResource", nullptr, t, name);
        }
    }
    // Missing attributes can only be known once the whole list has been read. When both are absent
    // the error names Hostname, as it is looked up first.
    for (int id : {MS_ATTR_HOSTNAME, MS_ATTR_MANAGER_TYPE})
        if (!given[id])
            return pkg_error(0x18006, 6, "defineResource", nullptr, persResAttrs[id].pName);
    return nullptr;
}

// Takes exactly a non-empty string followed by the int32 value 0. {"srv1", 0} and {"*", 0} pass;
// {"srv1", 1} or a third element does not. _RefreshNodeInfo_Action reads element 0 without further
// checks because of this.
bool refreshInputValid(const zt_structured_data_t *input)
{
    return input && input->element_count == 2 && input->elements[0].data_type == ZT_CHAR_PTR &&
           input->elements[0].value.ptr_char && input->elements[0].value.ptr_char[0] &&
           input->elements[1].data_type == ZT_INT32 && input->elements[1].value.val_int32 == 0;
}

// Operation 1 removes the entries of a host, and any other value adds or updates them. Without a
// node id only the two host identities are handled; with one, the two node identities as well. The
// result is 0 when all went well. Otherwise the codes of the ACL calls are ORed together, so a
// nonzero value says that something failed but not what.
int updateACLFileEntries(const char *host, int operation, const std::vector<std::string> &classes,
                         const zt_uint64_t *nodeId)
{
    if (!host || !*host) {
        rmsk::traceText(kTrace, "Empty or NULL hostname passed\n");
        return 1;
    }
    // It becomes an identity of the file, which holds 128 characters: a longer one would be
    // written cut, naming another host.
    if (!validHostName(host) || strlen(host) + 5 > sizeof(StanzaEntry{}.HostName) - 1)
        return 1;
    char node[32] = "", rootNode[40] = "", hostComment[320], hostReadComment[320], nodeComment[160];
    // The prefix adds five characters, which is the 5 in the length check above. The longest
    // accepted host therefore still fits in an entry with its prefix.
    const std::string rootHost = std::string("root@") + host;
    snprintf(hostComment, sizeof hostComment, "grant root on %s r/w access. Required for NYL to function - do not disable",
             host);
    snprintf(hostReadComment, sizeof hostReadComment, "everyone else on %s has read-only access", host);
    if (nodeId) {
        // The id is padded to 16 hex digits, so the same id gives the same text when entries are
        // added and when they are deleted. An id of 42 becomes 0x000000000000002a.
        snprintf(node, sizeof node, "0x%016llx", static_cast<unsigned long long>(*nodeId));
        snprintf(rootNode, sizeof rootNode, "root@0x%016llx", static_cast<unsigned long long>(*nodeId));
        snprintf(nodeComment, sizeof nodeComment,
                 "grant root on node %s r/w access. Required for NYL to function - do not disable", node);
        rmsk::traceText(kTrace, "granting acces to NodeIDs %s and %s", rootNode, node);
    }
    std::vector<StanzaEntry> entries;
    // These are plain pointers into node, rootNode, rootHost and the caller's host. All four have
    // to stay unchanged until the last DeleteEntries call.
    std::vector<const char *> ids;
    auto entry = [&](const char *id, ACLFile::PermissionLevel level, const char *comment) {
        entries.emplace_back();
        entries.back().init(id, ACLFile::BOTH, level, comment);
        ids.push_back(id);
    };
    // The node identities go in first, so ids[0] is the root identity of the node when an id is
    // known and the root identity of the host otherwise. The removal from OTHER below depends on
    // this order.
    if (nodeId) {
        entry(rootNode, ACLFile::READ_WRITE, nodeComment);
        entry(node, ACLFile::READ, nodeComment);
    }
    entry(rootHost.c_str(), ACLFile::READ_WRITE, hostComment);
    entry(host, ACLFile::READ, hostReadComment);
    ACLFile acl;
    int rc = 0;
    // Codes are collected and the loop goes on, so a failure in one class does not keep the next
    // one from being updated.
    for (const std::string &c : classes) {
        if (operation == 1) {
            rmsk::traceText(kTrace, "Removing access from host [%s] to class [%s]", host, c.c_str());
            rc |= acl.DeleteEntries(c.c_str(), ids.data(), static_cast<int>(ids.size()));
        } else {
            rmsk::traceText(kTrace, "Granting access from host [%s] to class [%s]", host, c.c_str());
            rc |= acl.AddOrUpdateEntries(c.c_str(), entries.data(), static_cast<int>(entries.size()));
        }
    }
    // Only the first identity is taken out of OTHER: root at the node id if one was passed, else
    // root at the host name.
    if (operation == 1)
        rc |= acl.DeleteEntries("OTHER", ids.data(), 1);
    // A failed refresh is traced but left out of the result. Callers see the state of the file
    // changes only.
    const int refreshed = refreshdiz();
    if (refreshed != 0)
        rmsk::traceText(kTrace, "Error refreshing ztdiz : refreshdiz() returned %d", refreshed);
    return rc;
}

// The order counts. The mutexes have to exist before _setRTASPollingInterval locks one, the
// resources are loaded before the class is started, and _NodeID is read before mcpClassStart
// receives it. At the end the scheduled function is also run once directly on the constructing
// thread.
ManagementServerRccp::ManagementServerRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp)
    : rmsk::Rccp(&kValues, rmcp)
{
    pthread_mutex_init(&_registry_mutex, nullptr);
    pthread_mutex_init(&_RTASPollingInterval_mutex, nullptr);
    loadResources();
    rmsk::traceText(kTrace, "%s called", "_initObj");
    rmsk::traceText(kTrace, "initializing AUDL environment");
    audlenv = openAudit();
    _NodeID = rmcp->getNodeId();
    rmsk::traceText(kTrace, "setting _NodeID to 0x%016llx", static_cast<unsigned long long>(_NodeID));
    mcpClassStart(this, _NodeID);
    _setRTASPollingInterval(DefRTASPollingInterval);
    _RTASCallBack(this);
}

ManagementServerRccp::~ManagementServerRccp()
{
    mcpClassEnd(this);
    // No firmware check may start on a class being destroyed; the scheduler's thread ends
    // with its member, before the mutexes, which are never destroyed for that reason.
    void *callback = nullptr;
    {
        Mutex hold(&_RTASPollingInterval_mutex);
        callback = _callback;
        _callback = nullptr;
    }
    if (callback)
        _scheduler.removeOperation(callback); // waits for a running check, which needs the mutex
    // Done last, after the scheduled check has been removed. The handle is null when openAudit
    // gave none, and then there is nothing to close.
    if (audlenv)
        audl_fini(audlenv);
}

// The objects made here are ManagementServerRcp objects. The static_casts in defineResource and
// removeResources rely on that, so returning another type here would break them.
rmsk::Rcp *ManagementServerRccp::makeRcp(zt_resource_handle_t *handle)
{
    return new ManagementServerRcp(handle, this);
}

// Turns the responses to the manage request into one code: 0 for a usable answer, 7 for no
// response, 8 to 11 and 13 for known error numbers, 12 for a bad shape and 666 for an unknown
// error. For example, 0x4000b and 0x4000c both give 11. Only the first response is read.
// RequestNodeManagement picks its messages by these numbers, so they must change together.
int manageAnswerResult(const mc_class_action_rsp_2_t *responses, zt_uint32_t count, ManageAnswer *answer,
                       std::string *text)
{
    text->clear();
    if (!responses || count == 0)
        return 7;
    const mc_class_action_rsp_2_t &r = responses[0];
    if (const zt_uint32_t err = r.mc_error.mc_errnum) {
        *text = r.mc_error.mc_error_msg ? r.mc_error.mc_error_msg : "";
        if (err == 0x40010)
            return 8;
        if (err == 0x30040)
            return 9;
        if (err == 0x4000a)
            return 10;
        if (err == 0x4000b || err == 0x4000c)
            return 11;
        if (err >= 0x70001 && err <= 0x70003)
            return 13;
        return 666;
    }
    if (r.mc_count != 1 || !r.mc_data || !r.mc_data[0])
        return 12;
    // The server's node id and key become access identities and a trusted key: an answer
    // of another shape is refused as one of another count is.
    const zt_structured_data_t *sd = r.mc_data[0];
    // The expected order is a binary, the server's node id and the server's key.
    // RequestNodeManagement uses the leading binary as the signature of the other two when the
    // exchange is signed. Types are compared before the pointers are read.
    if (sd->element_count != 3 || sd->elements[0].data_type != ZT_BINARY_PTR ||
        sd->elements[1].data_type != ZT_UINT64 || sd->elements[2].data_type != ZT_BINARY_PTR ||
        !sd->elements[0].value.ptr_binary || !sd->elements[2].value.ptr_binary)
        return 12;
    const zt_binary_t *key = sd->elements[2].value.ptr_binary;
    // The key must have 1 to 4096 bytes. The limit also bounds what is copied into the answer
    // below.
    if (key->length == 0 || key->length > 4096)
        return 12;
    // The answer is filled only after the checks have passed, so on a nonzero result it keeps what
    // it held before.
    answer->serverNodeId = sd->elements[1].value.val_uint64;
    answer->serverKey.assign(key->data, key->data + key->length);
    return 0;
}

// Gives 0 for a server without the action, 1 for a server with it and 512 when neither can be
// said. Action counts are added over the responses: a sum of 0 gives 0, 1 gives 1, and 2 gives
// 512. The text is filled only from a response error, so a strange count leaves it empty.
int msLevelOf(const mc_qdef_actions_rsp_t *responses, zt_uint32_t count, std::string *text)
{
    text->clear();
    if (!responses || count == 0)
        return 512;
    zt_uint32_t actions = 0;
    for (zt_uint32_t i = 0; i < count; ++i) {
        const zt_uint32_t err = responses[i].mc_error.mc_errnum;
        if (err == 0x3003c) // the class has no such action: a server of the level before it
            return 0;
        if (err) {
            *text = responses[i].mc_error.mc_error_msg ? responses[i].mc_error.mc_error_msg : "";
            return 512;
        }
        actions += responses[i].mc_action_count;
    }
    return actions == 0 ? 0 : actions == 1 ? 1 : 512;
}

// Each kind of bad answer has its own code from 2 to 10, which leaves 1 for the failed query and
// 99 for the failed session in the getMSNodeID functions. *nodeId is written only when 0 is
// returned.
int msNodeIdOf(const mc_query_rsp_t *responses, zt_uint32_t count, zt_uint64_t *nodeId)
{
    if (!responses || count == 0)
        return 2;
    if (count > 1)
        return 3;
    const mc_query_rsp_t &r = responses[0];
    switch (r.mc_error.mc_errnum) {
    case 0: break;
    case 0x30002: return 4;
    case 0x40008: return 5;
    case 0x40010: return 6;
    default: return 7;
    }
    if (r.mc_attr_count != 1 || !r.mc_attrs)
        return 8;
    if (r.mc_attrs[0].mc_at_dtype != ZT_UINT64_ARRAY || !r.mc_attrs[0].mc_at_value.ptr_array)
        return 9;
    const zt_array_t *ids = r.mc_attrs[0].mc_at_value.ptr_array;
    // Exactly one id is accepted, because nothing here could choose between several. An array of
    // two ids gives 10.
    if (ids->element_count != 1)
        return 10;
    *nodeId = ids->elements[0].val_uint64;
    return 0;
}

// The first six places are fixed: version, digest, local host name, node id, machine text and
// public key. RequestNodeManagement replaces the digest at index 1 and signs four elements from
// index 2, so moving one changes what is signed. Pointers are borrowed, so the caller keeps the
// binaries, strings and description alive until the request is sent.
std::vector<zt_structured_data_element_t> manageRequestElements(zt_uint32_t version, zt_binary_t *digest,
                                                                const char *localHost, zt_uint64_t nodeId,
                                                                const char *mtms, zt_binary_t *publicKey,
                                                                const SystemDescription &description)
{
    std::vector<zt_structured_data_element_t> e(6);
    e[0].data_type = ZT_UINT32;
    e[0].value.val_uint32 = version;
    e[1].data_type = ZT_BINARY_PTR;
    e[1].value.ptr_binary = digest;
    e[2].data_type = ZT_CHAR_PTR;
    e[2].value.ptr_char = const_cast<char *>(localHost ? localHost : "");
    e[3].data_type = ZT_UINT64;
    e[3].value.val_uint64 = nodeId;
    e[4].data_type = ZT_CHAR_PTR;
    e[4].value.ptr_char = const_cast<char *>(mtms ? mtms : "");
    e[5].data_type = ZT_BINARY_PTR;
    e[5].value.ptr_binary = publicKey;
    // Starts at 1 because element 0 of the description is its leading zero, which is not sent. The
    // 13 elements built by _GetSystemInformation add 12 here, for 18 in all. The bound stops the
    // list at 30.
    for (size_t i = 1; i < description.elements.size() && e.size() < 30; ++i)
        e.push_back(description.elements[i]);
    return e;
}

// A failed call and an invalid handle both give false and differ only in the trace. A caller
// cannot tell "not valid" from "could not be asked".
bool _verifyHandle(mc_sess_hndl_t session, zt_resource_handle_t *handle)
{
    mc_rsrc_hndl_rsp_t *rsp = nullptr;
    zt_uint32_t n = 0;
    const int rc = mc_validate_rsrc_hndl_bp_1(session, &rsp, &n, handle, 1);
    bool valid = false;
    if (rc != 0) {
        rmsk::traceText(kTrace, "%s called,  mc_validate_rsrc_hndl_bp() returned %d", "_verifyHandle", rc);
        rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
    } else if (n < 1 || !rsp || rsp[0].mc_error.mc_errnum != 0) {
        rmsk::traceText(kTrace, "%s called, handle not valid. DIZ error is:%s", "_verifyHandle",
                        rsp && n && rsp[0].mc_error.mc_error_msg ? rsp[0].mc_error.mc_error_msg : "");
    } else {
        valid = true;
    }
    if (rsp)
        mc_free_response_1(rsp);
    return valid;
}

// Returns 0 with an open session that the caller must end with stopDIZsession, or 1 with an error
// in the slot. A null host passes no contact at all, with a count of 0, instead of a contact
// without a name.
int ManagementServerRccp::startDIZsession(const char *host, mc_sess_hndl_t *session, mc_session_opts_t options,
                                          cu_error_t **error)
{
    std::lock_guard<std::recursive_mutex> hold(g_sessionMutex);
    zt_contact_t contact{};
    contact.type = ZT_CONTACT_IP;
    contact.point.IP_point.port = 0;
    contact.point.IP_point.name = const_cast<char *>(host);
    if (!host)
        rmsk::traceText(kTrace, "NULL hostname passed - using NULL in call to mc_start_session");
    // Up to three tries follow each other without a pause. The lock is held throughout, so other
    // threads cannot start a session through this function until the tries are over.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (mc_start_session_2(host ? &contact : nullptr, host ? 1 : 0, options, session) == 0) {
            rmsk::traceText(kTrace, "session established to diz on [%s]\n", host ? host : "");
            return 0;
        }
        rmsk::traceText(kTrace, "unable to establish session to %s, trying again", host ? host : "");
    }
    rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
    cu_error_t *e = pkg_error(3, 9, "startDIZsession", nullptr, host ? host : "");
    // Traced before setError, which releases the error at once when the caller passed no slot.
    rmsk::traceError(0, "startDIZsession", __LINE__, __FILE__, e);
    setError(error, e);
    return 1;
}

int ManagementServerRccp::stopDIZsession(mc_sess_hndl_t session)
{
    const int rc = mc_end_session_1(session);
    if (rc != 0)
        rmsk::traceText(kTrace, "mc_end_session() returned %d", rc);
    return rc;
}

// Returns with the session lock still held. Each call needs a clearUNAUTHmode on the same thread,
// or session starts on other threads wait forever. putenv keeps the pointer it is given, which
// works here because a string literal lives as long as the process.
void ManagementServerRccp::setUNAUTHmode()
{
    g_sessionMutex.lock();
    putenv(const_cast<char *>("ZT_SEC_MECH=none"));
    rmsk::traceText(kTrace, "%s called, ZT_SEC_MECH=none", "setUNAUTHmode");
}

void ManagementServerRccp::clearUNAUTHmode()
{
    // The environment is changed back before the lock is released. In the other order, a thread
    // waiting in startDIZsession could start its session with the setting meant for this one.
    putenv(const_cast<char *>("ZT_SEC_MECH="));
    rmsk::traceText(kTrace, "%s called, ZT_SEC_MECH cleared", "clearUNAUTHmode");
    g_sessionMutex.unlock();
}

// The mode covers only the start of the session, not its use, so the lock is not held during the
// requests that follow. The start takes the same lock again, which the recursive mutex allows.
int ManagementServerRccp::startUnauthSession(const char *host, mc_sess_hndl_t *session, cu_error_t **error)
{
    setUNAUTHmode();
    const int rc = startDIZsession(host, session, MC_SESSION_OPTS_LOCAL_SCOPE, error);
    clearUNAUTHmode();
    return rc;
}

int ManagementServerRccp::refreshLocalDIZ()
{
    const int rc = refreshdiz();
    if (rc != 0)
        rmsk::traceText(kTrace, "Error refreshing ztdiz : refreshdiz() returned %d", rc);
    return rc;
}

// Gives 0 with the canonical name in the buffer, 1 when the lookup failed but the plain
// gethostname result is still there, and 2 when there is no usable name. For a machine called
// node1 that cannot be resolved, the buffer holds "node1" and the result is 1. defineResource
// therefore gives up only on 2.
int ManagementServerRccp::getLocalHostName(char *buffer, size_t size)
{
    if (size < 2)
        return 2;
    if (gethostname(buffer, size - 1) != 0) {
        auditOnce(24, "2652-023 Unable to determine local hostname of machine.\n", nullptr);
        rmsk::traceText(kTrace, "%s called, but gethostname() call failed - unable to fetch local hostname!",
                        "getLocalHostName");
        return 2;
    }
    // gethostname does not have to terminate a name that it cut short, so the last byte is set
    // here.
    buffer[size - 1] = '\0';
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    // The canonical name is requested explicitly and is found on the first entry of the result
    // list. It belongs to that list, so it is copied into the buffer before freeaddrinfo.
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *found = nullptr;
    const int rc = getaddrinfo(buffer, nullptr, &hints, &found);
    if (rc != 0 || !found || !found->ai_canonname) {
        rmsk::traceText(kTrace, "%s called, but gethostbyname_r() returned error %d", "getLocalHostName", rc);
        if (found)
            freeaddrinfo(found);
        return 1;
    }
    snprintf(buffer, size, "%s", found->ai_canonname);
    freeaddrinfo(found);
    rmsk::traceText(kTrace, "%s called, returning %s", "getLocalHostName", buffer);
    return 0;
}

int ManagementServerRccp::getLocalHostPK(std::vector<unsigned char> &key)
{
    sec_host_token_t token = nullptr;
    int rc = 0;
    // Only code 30 is tried again. tries runs from 0 to 10, which makes at most 11 calls with 10
    // waits of 2 seconds between them, so a caller can be held for about 20 seconds.
    for (int tries = 0;; ++tries) {
        rc = sec_get_localhost_token(2, &token);
        if (rc != 30 || tries == 10)
            break;
        sleep(2);
    }
    if (rc != 0 || !token) {
        rmsk::traceText(kTrace, "sec_get_localhost_token() returned code %d", rc);
        rmsk::traceText(kTrace, "DIZ error is [%s", dizErrorText().c_str());
        // A call that reports success without a token becomes 1, so that 0 always means that the
        // key was filled.
        return rc ? rc : 1;
    }
    const auto *bytes = static_cast<const unsigned char *>(token->value);
    // Copied before the token is released. A length of zero or less gives an empty key instead of
    // a wrong range.
    key.assign(bytes, bytes + (token->length > 0 ? token->length : 0));
    sec_release_host_token(&token);
    return 0;
}

// Builds a leading zero and then pairs of a number and its value. The elements point into the
// strings in texts, so texts gets its final size and content before the first text() call. The
// description has to outlive each use of its elements.
SystemDescription ManagementServerRccp::_GetSystemInformation() const
{
    SystemDescription d;
    d.texts.resize(5);
    systemInfo.getMachineType(d.texts[0]);
    systemInfo.getMachineModel(d.texts[1]);
    systemInfo.getSerialNumber(d.texts[2]);
    systemInfo.getLPARId(d.texts[3]);
    systemInfo.getNYL_ClientVersion(d.texts[4]);
    if (d.texts[4].empty())
        d.texts[4] = "unknown";
    auto add = [&d](zt_data_type_t type, zt_value_t v) {
        zt_structured_data_element_t e{};
        e.data_type = type;
        e.value = v;
        d.elements.push_back(e);
    };
    auto number = [&add](zt_uint32_t n) {
        zt_value_t v{};
        v.val_uint32 = n;
        add(ZT_UINT32, v);
    };
    auto text = [&add, &d](int i) {
        zt_value_t v{};
        v.ptr_char = const_cast<char *>(d.texts[i].c_str());
        add(ZT_CHAR_PTR, v);
    };
    // This leading element is the one that manageRequestElements skips. Without it the first
    // number of the first pair would be dropped and the pairs would shift.
    number(0);
    // The numbers go with texts 0 to 3 in order: 4 with the machine type, 5 with the model, 6 with
    // the serial number and 7 with the LPAR id. With the leading zero, the node id pair and the
    // client version pair this makes 1 + 8 + 2 + 2 = 13 elements.
    const zt_uint32_t ids[] = {4, 5, 6, 7};
    for (int i = 0; i < 4; ++i) {
        number(ids[i]);
        text(i);
    }
    number(20);
    zt_value_t id{};
    id.val_uint64 = _NodeID;
    add(ZT_UINT64, id);
    number(34);
    text(4);
    return d;
}

// Finds the level by asking the server whether it defines the RequestNodeManagement action.
// Returns 0 or 1 as msLevelOf does, 128 when no session could be opened and 512 when the answer is
// unclear. The last two also set an error, while level 0 sets none, so a caller that refuses level
// 0 has to make its own.
int ManagementServerRccp::determineMSLevel(const char *host, cu_error_t **error)
{
    mc_sess_hndl_t session;
    if (startUnauthSession(host, &session, nullptr) != 0) {
        rmsk::traceText(kTrace, "unable to open session to %s", host);
        setError(error, pkg_error(3, 9, "determineMSLevel", nullptr, host));
        rmsk::traceText(kTrace, "returning %d", 128);
        return 128;
    }
    char *names[] = {const_cast<char *>("RequestNodeManagement")};
    mc_qdef_actions_rsp_t *rsp = nullptr;
    zt_uint32_t n = 0;
    const int rc = mc_qdef_actions_bp_1(session, &rsp, &n, MC_QDEF_OPTS_NODSCRP,
                                        const_cast<char *>("QOR.NodeAuthenticate"), 1, names, 1);
    // The text is taken before the session is ended, because that is another library call and may
    // replace the thread's current error.
    const std::string callText = rc ? dizErrorText() : "";
    stopDIZsession(session);
    int level = 512;
    if (rc != 0) {
        rmsk::traceText(kTrace, "DIZ error is [%s", callText.c_str());
        setError(error, pkg_error(9, 13, "determineMSLevel", nullptr, host, callText.c_str()));
    } else if (!rsp || n == 0) {
        rmsk::traceText(kTrace, "mc_qdef_actions_bp() did not return any responses!");
        setError(error, pkg_error(9, 13, "determineMSLevel", nullptr, host, ""));
    } else {
        std::string text;
        level = msLevelOf(rsp, n, &text);
        if (level == 0)
            rmsk::traceText(kTrace, "error code from DIZ was %d, message is %s: a server without the manage request",
                            static_cast<int>(rsp[0].mc_error.mc_errnum),
                            rsp[0].mc_error.mc_error_msg ? rsp[0].mc_error.mc_error_msg : "");
        else if (level == 1)
            rmsk::traceText(kTrace, "Action %s found, a server with the manage request", "RequestNodeManagement");
        else if (rsp[0].mc_error.mc_errnum) {
            rmsk::traceText(kTrace, "error code from DIZ was %d, message is %s",
                            static_cast<int>(rsp[0].mc_error.mc_errnum), text.c_str());
            setError(error, pkg_error(9, 13, "determineMSLevel", nullptr, host, text.c_str()));
        } else {
            rmsk::traceText(kTrace, "mc_qdef_actions_bp() returned unexpected number (%d) of actions",
                            static_cast<int>(rsp[0].mc_action_count));
            setError(error, pkg_error(9, 13, "determineMSLevel", nullptr, host, ""));
        }
    }
    if (rsp)
        mc_free_response_1(rsp);
    rmsk::traceText(kTrace, "returning %d", level);
    return level;
}

// Opens its own session and closes it again whatever the query gave. The code 99 lies outside the
// range of the session overload, so the two kinds of failure can be told apart.
int ManagementServerRccp::getMSNodeID(const char *host, zt_uint64_t *nodeId, cu_error_t **error)
{
    mc_sess_hndl_t session;
    if (startUnauthSession(host, &session, nullptr) != 0) {
        rmsk::traceText(kTrace, "unable to start session to %s", host);
        setError(error, pkg_error(3, 9, "getMSNodeID", nullptr, host));
        return 99;
    }
    const int rc = getMSNodeID(session, nodeId, error);
    stopDIZsession(session);
    return rc;
}

// Works on the caller's session and leaves it open. A failed query returns 1 and passes on the
// library's error if there is one. The codes 2 to 10 from msNodeIdOf set no error, so callers must
// go by the return value and not by the slot.
int ManagementServerRccp::getMSNodeID(mc_sess_hndl_t session, zt_uint64_t *nodeId, cu_error_t **error)
{
    static const char kSelect[] = "NodeIDs[0] != 0";
    rmsk::traceText(kTrace, "Querying for class QOR.HostPublic with select string [%s]", kSelect);
    char *names[] = {const_cast<char *>("NodeIDs")};
    mc_query_rsp_t *rsp = nullptr;
    zt_uint32_t n = 0;
    if (mc_query_p_select_bp_1(session, &rsp, &n, const_cast<char *>("QOR.HostPublic"), const_cast<char *>(kSelect),
                               names, 1) != 0) {
        cu_error_t *e = nullptr;
        cu_get_error_1(&e);
        if (e)
            setError(error, e);
        rmsk::traceText(kTrace, "Returning 1, query failed\n");
        return 1;
    }
    const int rc = msNodeIdOf(rsp, n, nodeId);
    rmsk::traceText(kTrace, "%s returning %d", "getMSNodeID", rc);
    if (rsp)
        mc_free_response_1(rsp);
    return rc;
}

// Sends the manage request and reads the answer. Method 512 signs the request and verifies the
// reply with key; other values send it unsigned with version 0. A null session makes the function
// open and end its own. Results: 1 no session, 2 no key, 4 no binary, 5 signing failed, 6 call
// failed, 14 reply not verified, 15 no local public key, and otherwise the code of
// manageAnswerResult. The answer counts only when 0 is returned.
int ManagementServerRccp::RequestNodeManagement(const char *host, int type, const char *localHost, int method,
                                                ManageAnswer *answer, sec_buffer_t key, cu_error_t **error,
                                                mc_sess_hndl_t *session) const
{
    (void)type;
    std::vector<unsigned char> pk;
    if (const int rc = getLocalHostPK(pk)) {
        rmsk::traceText(kTrace, "sec_get_localhost_token() failed with code %d", rc);
        setError(error, pkg_error(18, 14, "RequestNodeManagement", nullptr));
        auditInfo(14, "2652-013 Error retrieving public key of local host.\n", nullptr);
        return 15;
    }
    BinaryPtr publicKey = makeBinary(pk.data(), pk.size());
    // An unsigned request still carries a digest element. This zero-length binary fills it, so
    // that the trace below and the request have a real pointer.
    BinaryPtr digest = makeBinary(nullptr, 0);
    if (!publicKey || !digest)
        return 4;
    std::string mtms;
    systemInfo.getMTMS(mtms);
    const SystemDescription description = _GetSystemInformation();
    std::vector<zt_structured_data_element_t> e = manageRequestElements(
        method == 512 ? 512 : 0, digest.get(), localHost, _NodeID, mtms.c_str(), publicKey.get(), description);
    rmsk::traceText(kTrace, "[%d] (Parameter Version) is ZT_UINT32, %d", 0, static_cast<int>(e[0].value.val_uint32));
    rmsk::traceText(kTrace, "[%d] (Message Digest) is ZT_BINARY_PTR, 0x%x", 1, e[1].value.ptr_binary->length);
    rmsk::traceText(kTrace, "[%d] (Local Hostname) is ZT_CHAR_PTR, [%s]", 2, e[2].value.ptr_char);
    rmsk::traceText(kTrace, "[%d] (NodeID) is ZT_UINT64, 0x%llx", 3,
                    static_cast<unsigned long long>(e[3].value.val_uint64));
    rmsk::traceText(kTrace, "[%d] (MTMS) is ZT_CHAR_PTR, [%s]", 4, e[4].value.ptr_char);
    rmsk::traceText(kTrace, "[%d] (PublicKey) is ZT_BINARY_PTR, 0x%x", 5, e[5].value.ptr_binary->length);
    for (size_t i = 6; i < e.size(); ++i) {
        if (e[i].data_type == ZT_UINT32)
            rmsk::traceText(kTrace, "[%d] (SystemInfo) is %u", static_cast<int>(i), e[i].value.val_uint32);
        else if (e[i].data_type == ZT_UINT64)
            rmsk::traceText(kTrace, "[%d] (SystemInfo) is 0x%llx", static_cast<int>(i),
                            static_cast<unsigned long long>(e[i].value.val_uint64));
        else
            rmsk::traceText(kTrace, "[%d] (SystemInfo) is [%s]", static_cast<int>(i), e[i].value.ptr_char);
    }
    // Declared outside the signing branch because the request holds a pointer to this binary until
    // the action has been invoked. Inside the branch it would be freed before the request is sent.
    BinaryPtr signature;
    if (method == 512) {
        rmsk::traceText(kTrace, "Using secret key to sign data");
        if (!key) {
            rmsk::traceText(kTrace, "authentication method indicates use secret key, but secret key is NULL");
            return 2;
        }
        sec_buffer_desc sig{};
        // Four elements starting at index 2 are signed: local host name, node id, machine text and
        // public key. They must have their final values by now.
        if (const int rc = NYL_COMMON::signSD(&e[2], 4, key, &sig)) {
            rmsk::traceText(kTrace, "NYL_COMMON::signSD() failed with rc == %d", rc);
            return 5;
        }
        zt_binary_t *bin = nullptr;
        const int rc = NYL_COMMON::sec2binary(&sig, bin);
        // The buffer has been converted by now, so it is released on success and failure alike.
        // The converted binary is handed to signature below, which frees it.
        sec_release_buffer(&sig);
        if (rc != 0 || !bin) {
            rmsk::traceText(kTrace, "NYL_COMMON::sec2binary() failed with rc == %d", rc);
            return 4;
        }
        signature.reset(bin);
        e[1].value.ptr_binary = bin;
    }
    // The elements are copied into the block, so it has to be built after the signature was put
    // into e[1]. A later change to e would not reach the request.
    std::vector<unsigned char> request = sdBlock(e);
    mc_sess_hndl_t own = 0;
    // Remembers whose session this is before the pointer is redirected to own. Only a session
    // opened here is ended here; DefineNode ends the one it passes in.
    const bool opened = !session;
    if (opened) {
        if (startUnauthSession(host, &own, nullptr) != 0) {
            rmsk::traceText(kTrace, "unable to open session to %s", host);
            setError(error, pkg_error(3, 9, "RequestNodeManagement", nullptr, host));
            return 1;
        }
        session = &own;
    }
    rmsk::traceText(kTrace, "invoking QOR.NodeAuthenticate::RequestNodeManagement() action");
    mc_class_action_rsp_2_t *rsp = nullptr;
    zt_uint32_t n = 0;
    const int rc = mc_invoke_class_action_bp_2(*session, &rsp, &n, const_cast<char *>("QOR.NodeAuthenticate"),
                                               const_cast<char *>("RequestNodeManagement"), nullptr, 0,
                                               reinterpret_cast<zt_structured_data_t *>(request.data()));
    const std::string callText = rc ? dizErrorText() : "";
    if (opened)
        stopDIZsession(own);
    if (rc != 0) {
        rmsk::traceText(kTrace, "mc_invoke_class_action_bp() failed with rc == %d: %s", rc, callText.c_str());
        setError(error, pkg_error(8, 11, "RequestNodeManagement", nullptr, host, callText.c_str()));
        if (rsp)
            mc_free_response_1(rsp);
        return 6;
    }
    std::string text;
    int result = manageAnswerResult(rsp, n, answer, &text);
    // Indexed with result - 8, so the four texts stand for the results 8, 9, 10 and 11 in that
    // order.
    static const char *const kWhy[] = {"NodeAuthenitcate denies access", "No such action defined",
                                       "Resource manager not available",
                                       "Resource manager terminated on management server"};
    switch (result) {
    case 0:
        if (method == 512) {
            const zt_structured_data_t *sd = rsp[0].mc_data[0];
            sec_buffer_desc sig{};
            NYL_COMMON::binary2sec(sd->elements[0].value.ptr_binary, &sig);
            // The first element of the reply is checked as the signature of the two after it, the
            // node id and the key. The answer has already been filled at this point, so a failed
            // check is known only by the result 14.
            if (const int v = NYL_COMMON::verifySD(&sd->elements[1], 2, key, &sig)) {
                rmsk::traceText(kTrace,
                                "Failure in verifying returned message from management server %s, rc == %d, "
                                "possible secret key problem",
                                host, v);
                setError(error, pkg_error(21, 21, "RequestNodeManagement", nullptr, host));
                result = 14;
                break;
            }
        }
        rmsk::traceText(kTrace, "invoke action was a success");
        break;
    case 7: rmsk::traceText(kTrace, "No response from NodeAuthenitcate"); break;
    case 12:
        rmsk::traceText(kTrace, "Invalid response from NodeAuthenitcate, response->mc_count==%d",
                        rsp && n ? static_cast<int>(rsp[0].mc_count) : 0);
        break;
    // The results that land here, 8 to 11, 13 and 666, come from an error number in the first
    // response. So rsp[0] exists, which is not certain for 7 and is why that case stands apart.
    default:
        rmsk::traceText(kTrace, "error code from DIZ was %d, message is [%s]",
                        static_cast<int>(rsp[0].mc_error.mc_errnum), text.c_str());
        if (result >= 8 && result <= 11)
            rmsk::traceText(kTrace, "%s", kWhy[result - 8]);
        else if (result == 13)
            rmsk::traceText(kTrace, "Managment server could not authenticate us");
        else
            rmsk::traceText(kTrace, "Unknown error code of %d", static_cast<int>(rsp[0].mc_error.mc_errnum));
        // The cases 7 and 12 set no error of their own. defineResource and checkSetValue cover
        // this by making one when the slot is still empty.
        setError(error, pkg_error(8, 11, "RequestNodeManagement", nullptr, host, text.c_str()));
        break;
    }
    if (rsp)
        mc_free_response_1(rsp);
    return result;
}

// Asks the server to manage this node, grants it access here and, with storeKey, keeps its key.
// Each step needs the answer of the request and runs only if the one before succeeded. Results: 1
// no session, 2 bad type, 3 access file, 4 request refused, 5 key not stored. A console type uses
// the signed method and any other accepted type the unsigned one. The unnamed int is not used.
int ManagementServerRccp::DefineNode(const char *host, int type, const char *localHost, ManageAnswer *answer,
                                     sec_buffer_t key, int, cu_error_t **error, bool storeKey)
{
    if (type != DKT_TYPE && type != NYL_TYPE) {
        rmsk::traceText(kTrace, "Invalid manager type of %d passed", type);
        setError(error, pkg_error(8, 30, "DefineNode", nullptr));
        return 2;
    }
    mc_sess_hndl_t session;
    if (startUnauthSession(host, &session, nullptr) != 0) {
        setError(error, pkg_error(3, 9, "DefineNode", nullptr, host));
        return 1;
    }
    const int rc = RequestNodeManagement(host, type, localHost, type == DKT_TYPE ? 512 : 0, answer, key, error,
                                         &session);
    // The request ran on this session, so it is ended here whether or not it succeeded, before the
    // local changes begin.
    stopDIZsession(session);
    if (rc != 0) {
        rmsk::traceText(kTrace, "RequestNodeManagement() failed with code %d", rc);
        return 4;
    }
    const zt_uint64_t serverId = answer->serverNodeId;
    if (const int acl = updateACLFileEntries(host, 0, kGrantClasses, &serverId)) {
        rmsk::traceText(kTrace, "error updating local ACL file with nodeIDs, code was %d", acl);
        setError(error, pkg_error(20, 20, "DefineNode", nullptr));
        return 3;
    }
    if (storeKey) {
        // Trust on first use: the key is the one the unauthenticated answer carried.
        sec_buffer_desc token{static_cast<zt_int32_t>(answer->serverKey.size()), answer->serverKey.data()};
        // The token only points at the bytes in answer->serverKey, so the answer must not change
        // until this call returns.
        if (const int k = sec_store_host_token(host, &token)) {
            rmsk::traceText(kTrace, "sec_store_host_token() returned %d for %s", k, host);
            cu_error_t *e = nullptr;
            cu_get_error_1(&e);
            if (e)
                setError(error, e);
            return 5;
        }
    }
    return 0;
}

namespace {

// A row value of the define (the types are the definitions').
rm_attribute_value_t rowValue(int id, zt_data_type_t type, zt_value_t v)
{
    rm_attribute_value_t a{};
    a.rm_attribute_id = id;
    a.rm_data_type = type;
    a.rm_value = v;
    return a;
}

} // namespace

// Each path answers the client once: a refusal is followed by a return, and answerDefined is the
// last step. The cheap local checks come first, then the contact with the server, and the row is
// written only after the server has agreed. The strings in values are borrowed until addResource
// has returned.
void ManagementServerRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *,
                                          rm_attribute_value_t *values, unsigned int count)
{
    rmsk::traceText(kTrace, "%s() called", "defineResource");
    int type = -1;
    if (cu_error_t *fault = msDefineFault(values, count, &type)) {
        refuseDefine(response, fault);
        return;
    }
    const char *host = nullptr;
    const char *localGiven = nullptr;
    bool haveVariety = false, haveNodeIds = false;
    for (unsigned int i = 0; i < count; ++i) {
        const int id = values[i].rm_attribute_id;
        if (id == MS_ATTR_HOSTNAME)
            host = values[i].rm_value.ptr_char;
        else if (id == MS_ATTR_LOCAL_HOSTNAME)
            localGiven = values[i].rm_value.ptr_char;
        else if (id == MS_ATTR_VARIETY)
            haveVariety = true;
        else if (id == MS_ATTR_NODEIDS)
            haveNodeIds = true;
    }
    // Looked up before the server is contacted, so a repeated define costs no session. A negative
    // count means that the lookup itself failed, and the define is then refused rather than risk a
    // second resource for the same server.
    const int existing = _getMSCount(host, type);
    if (existing > 0) {
        rmsk::traceText(kTrace, "Resource already exists - aborting now");
        refuseDefine(response, pkg_error(4, 8, "defineResource", nullptr));
        return;
    }
    if (existing < 0) {
        rmsk::traceText(kTrace, "Unable to determine if resource exists - aborting now");
        refuseDefine(response, pkg_error(4, 10, "defineResource", nullptr));
        return;
    }
    // A client may not define a console: only the firmware check does, with its record.
    if (type == DKT_TYPE) {
        refuseDefine(response, pkg_error(7, 32, "defineResource", nullptr));
        return;
    }
    char local[256] = "";
    if (localGiven) {
        snprintf(local, sizeof local, "%s", localGiven);
    } else {
        rmsk::traceText(kTrace, "Adding LocalHostname value since it was not specified");
        // Result 1 is accepted, since the buffer then still holds the name from gethostname. It
        // must pass the name check below like a canonical one.
        if (getLocalHostName(local, sizeof local) == 2) {
            refuseDefine(response, pkg_error(6, 24, "defineResource", nullptr));
            return;
        }
        // It becomes the name the server grants and selects by, as a given one would.
        if (!validHostName(local)) {
            refuseDefine(response, pkg_error(0x18000, 7, "defineResource", nullptr, local, "LocalHostname"));
            return;
        }
    }
    cu_error_t *error = nullptr;
    ManageAnswer answer;
    // Starts as true so that only a successful DefineNode at level 1 clears it. The levels 0, 128
    // and 512 all end in the refusal below without a branch for each.
    bool failed = true;
    const int level = determineMSLevel(host, &error);
    if (level == 1) {
        const int rc = DefineNode(host, type, local, &answer, nullptr, 0, &error, true);
        if (rc != 0)
            rmsk::traceText(kTrace, "DefineNode() failed with return code %d", rc);
        failed = rc != 0;
    } else if (level == 0) {
        rmsk::traceText(kTrace, "No RTAS info passed, aborting");
    }
    if (failed) {
        // Level 0, and some failures of the request, leave no error behind. The client still has
        // to be told something, so a general one naming the host is made.
        if (!error)
            error = pkg_error(7, 26, "defineResource", nullptr, host);
        refuseDefine(response, error);
        return;
    }

    // The row: what was given (but a server node id, which only the answer gives), then
    // what the define adds.
    std::vector<rm_attribute_value_t> given;
    for (unsigned int i = 0; i < count; ++i)
        if (values[i].rm_attribute_id != MS_ATTR_MGMT_SVR_NODEID)
            given.push_back(values[i]);
    std::vector<rm_attribute_value_t> added;
    zt_value_t v{};
    if (!haveVariety) {
        rmsk::traceText(kTrace, "Adding Variety value since it was not specified");
        v.val_uint32 = 1;
        added.push_back(rowValue(MS_ATTR_VARIETY, ZT_UINT32, v));
    }
    // Declared outside the condition because the row value below keeps a pointer into this buffer
    // until addResource has run. It has room for the array header and the one id stored in it.
    std::vector<unsigned char> nodeIds(offsetof(zt_array_t, elements) + sizeof(zt_value_t));
    if (!haveNodeIds) {
        rmsk::traceText(kTrace, "Adding NodeIDs value since it was not specified");
        auto *ids = reinterpret_cast<zt_array_t *>(nodeIds.data());
        ids->element_count = 1;
        ids->elements[0].val_uint64 = _NodeID;
        v = {};
        v.ptr_array = ids;
        added.push_back(rowValue(MS_ATTR_NODEIDS, ZT_UINT64_ARRAY, v));
    }
    if (!localGiven) {
        v = {};
        v.ptr_char = local;
        added.push_back(rowValue(MS_ATTR_LOCAL_HOSTNAME, ZT_CHAR_PTR, v));
    }
    // Name takes the same text as Hostname. A client cannot supply it, as msDefineFault refuses
    // it.
    v = {};
    v.ptr_char = const_cast<char *>(host);
    added.push_back(rowValue(MS_ATTR_NAME, ZT_CHAR_PTR, v));
    v = {};
    v.val_uint64 = answer.serverNodeId;
    added.push_back(rowValue(MS_ATTR_MGMT_SVR_NODEID, ZT_UINT64, v));

    zt_resource_handle_t handle{};
    {
        // Taken only now, so that a server that is slow to answer does not hold up other defines.
        // The mutex has to cover both the second count and the insert, or two defines of one
        // server could both count 0 and both add a row.
        Mutex hold(&_registry_mutex);
        // Another define of the same server may have stored it meanwhile: no object is
        // made for this one, which answers as a define that found it first would.
        const int now = _getMSCount(host, type);
        if (now != 0) {
            rmsk::traceText(kTrace, now > 0 ? "Resource already exists - aborting now"
                                            : "Unable to determine if resource exists - aborting now");
            refuseDefine(response, pkg_error(4, now > 0 ? 8 : 10, "defineResource", nullptr));
            return;
        }
        rmsk::traceText(kTrace, "Creating Resource in registry");
        try {
            rmsk::Rcp *rcp = addResource(given.data(), static_cast<unsigned int>(given.size()), added.data(),
                                         static_cast<unsigned int>(added.size()), &handle);
            // Only level 1 gets this far, so the level can be recorded without asking the server
            // again.
            static_cast<ManagementServerRcp *>(rcp)->setMSLevel(1);
        } catch (const std::exception &ex) {
            refuseDefine(response, RMMapExceptionToError(ex));
            return;
        }
    }
    // Called after the registry mutex is released and the new resource is stored, so that a
    // rebuild can include the new server.
    SetDDIZTable2AllManagementServerResources();
    answerDefined(response, &handle);
}

void ManagementServerRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                                             zt_resource_handle_t *handles, unsigned int count)
{
    removeResources(response, options, handles, count);
}

// response is null for the firmware check's own undefine of a console.
void ManagementServerRccp::removeResources(RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                                           zt_resource_handle_t *handles, unsigned int count)
{
    rmsk::traceText(kTrace, "%s called", "undefineResources");
    // Does nothing when there is no response to answer to. It does not take over the error, so the
    // code below releases it after each call.
    auto answer = [response](zt_resource_handle_t *h, cu_error_t *e) {
        if (response)
            response->undefineResourcesResponse(h, e);
    };
    // The handles are collected under the table lock and flushed at the end of the function, once
    // the lock has been released and the client answered.
    rmsk::UndefinedHandles gone(this);
    bool removed = false;
    std::vector<zt_uint64_t> later;
    {
        // Held over the whole batch, so finding a resource, reading its attributes and deleting
        // its row cannot be mixed with another table change.
        rmsk::TableWriteLock hold(this);
        for (unsigned int i = 0; i < count; ++i) {
            auto *rcp = static_cast<ManagementServerRcp *>(findRcpByHandle(&handles[i]));
            // An unknown handle is answered with its own error and the loop goes on, so the other
            // handles are still undefined.
            if (!rcp) {
                cu_error_t *e = pkg_common_error(0x10008, "undefineResource", nullptr);
                answer(&handles[i], e);
                cu_rel_error_1(e);
                continue;
            }
            // Read before the row is deleted, as the access entries and the later DDIZ removal
            // need the host and the id. An id of 0 counts as not known, and then only the host
            // identities are withdrawn.
            std::string host, managerType;
            zt_uint64_t serverId = 0;
            rcp->textAttr(MS_ATTR_HOSTNAME, host);
            rcp->textAttr(MS_ATTR_MANAGER_TYPE, managerType);
            const bool haveId = rcp->nodeIdAttr(MS_ATTR_MGMT_SVR_NODEID, serverId) == 0 && serverId != 0;
            // A console enrolled by the key trade (level 0) withdraws it; one enrolled by the
            // manage request (level 1) loses the access entries below, as a server does. A
            // server's level is only recorded here: its access goes at any level.
            const int level = rcp->_getMSLevel(nullptr);
            if (level == 0 && managerType != "DKT")
                auditInfo(27, "2652-026 Code level of NYL management server at %1$s not supported.\n", host.c_str());
            else if (level != 0 && level != 1)
                auditInfo(28, "2652-027 Unable to determine NYL code level of management server at %1$s.\n",
                          host.c_str());
            if (managerType == "DKT" && level == 0) {
                if (rcp->VSKUndefine() != 0) {
                    // The resource goes all the same; its handle is answered once, with this.
                    cu_error_t *e = pkg_error(0x18000, 22, "undefineResources", nullptr, host.c_str());
                    answer(&handles[i], e);
                    cu_rel_error_1(e);
                    // The handle has already been answered with the error above. An exception here
                    // is swallowed because reporting it would answer the same handle twice.
                    try {
                        getTable()->deleteRows("ResourceHandle==$RH", &handles[i]);
                    } catch (const std::exception &) {
                    }
                    rcp->deleteRcp();
                    gone.add(&handles[i]);
                    removed = true;
                    continue;
                }
            }
            if (options && options->element_count > 0)
                rmsk::traceText(kTrace, "pOptions was non-NULL, so not trying to undefine ManagedNode");
            // Whatever level the server is at now, the access this node granted it goes:
            // a server that cannot be reached keeps no access here.
            if (!host.empty())
                updateACLFileEntries(host.c_str(), 1, kGrantClasses, haveId ? &serverId : nullptr);
            // A server on this very node shares its node id, so the entry of that id belongs to
            // the node itself and is kept. Only other ids are put on the list for removal.
            if (haveId && serverId == _NodeID)
                rmsk::traceText(kTrace, "not removing this resource from DDIZ table since its ManagementServer == "
                                        "this node");
            else if (haveId) {
                rmsk::traceText(kTrace, "Adding NodeID 0x%016llx to list for later removal in DIST_DIZ",
                                static_cast<unsigned long long>(serverId));
                later.push_back(serverId);
            }
            try {
                getTable()->deleteRows("ResourceHandle==$RH", &handles[i]);
            } catch (const std::exception &ex) {
                cu_error_t *e = RMMapExceptionToError(ex);
                answer(&handles[i], e);
                cu_rel_error_1(e);
                continue;
            }
            // Comes after the row is gone. If deleteRows throws, the handle gets the error and the
            // object stays. rcp must not be used after this call.
            rcp->deleteRcp();
            gone.add(&handles[i]);
            removed = true;
            answer(&handles[i], nullptr);
        }
    }
    if (response)
        response->responseComplete();
    // One event is sent for the whole call, however many resources went, and none if nothing was
    // removed. The value 1 is the position of ResourceUndefined in dynClassAttrs.
    if (removed) {
        int undefined = 1;
        reportDynAttributeValues(&undefined, 1, nullptr);
    }
    gone.flush();
    // The ids are scheduled from last to first, after the table lock has been given up and the
    // client has its answer.
    for (auto it = later.rbegin(); it != later.rend(); ++it)
        scheduleDDIZInfoDelete(*it);
}

void ManagementServerRccp::SetDDIZTable2AllManagementServerResources()
{
    mcpScheduleRebuild(this);
}

void ManagementServerRccp::scheduleDDIZInfoDelete(zt_uint64_t nodeId)
{
    mcpScheduleDelete(this, nodeId);
}

// The action number picks the handler, and responseComplete is called here once for every path.
// The handlers must therefore send answers or errors only and leave completing the response to
// this function.
void ManagementServerRccp::invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    if (action == 0) {
        _RefreshNodeInfo_Action(response, input);
    } else if (action == 1) {
        _SetRTASPollingInterval_Action(response, input);
    } else {
        cu_error_t *e = pkg_common_error(0x1000e, "invokeClassAction", nullptr);
        response->actionErrorResponse(action, e);
        cu_rel_error_1(e);
    }
    response->responseComplete();
}

// Negative values and the present interval change nothing, so a running timer is not restarted for
// the same value. 0 stops the checks. Other values are turned from seconds into milliseconds, so 5
// is scheduled as 5000.
void ManagementServerRccp::_setRTASPollingInterval(int seconds)
{
    void *old = nullptr;
    {
        Mutex hold(&_RTASPollingInterval_mutex);
        if (seconds < 0 || seconds == _RTASPollingInterval)
            return;
        _RTASPollingInterval = seconds;
        // The old operation is remembered under the mutex together with the switch to the new one,
        // so two callers cannot both remove the same operation.
        old = _callback;
        _callback = seconds > 0 ? _scheduler.addOperation("_RTASCallBack", _RTASCallBack, this,
                                                           static_cast<zt_uint32_t>(seconds) * 1000u)
                                : nullptr;
    }
    // Removed outside the mutex: removing a running check waits for it, and the check
    // itself sets the interval.
    if (old)
        _scheduler.removeOperation(old);
}

// Reads under the mutex because the interval can be changed by another thread. Do not call it with
// that mutex held: it is a default pthread mutex, which its owner must not lock again.
int ManagementServerRccp::pollingInterval()
{
    Mutex hold(&_RTASPollingInterval_mutex);
    return _RTASPollingInterval;
}

namespace {

// Sends one int32 as the answer of an action. The block is freed when this function returns.
void answerInt(RMActionResponse *response, int action, zt_int32_t value)
{
    std::vector<unsigned char> block(offsetof(zt_structured_data_t, elements) + sizeof(zt_structured_data_element_t));
    auto *sd = reinterpret_cast<zt_structured_data_t *>(block.data());
    sd->element_count = 1;
    sd->elements[0].data_type = ZT_INT32;
    sd->elements[0].value.val_int32 = value;
    response->actionResponse(action, sd);
}

// Takes over the error and releases it after sending, so callers can pass a freshly made one
// directly. It does not complete the response.
void answerError(RMActionResponse *response, int action, cu_error_t *e)
{
    response->actionErrorResponse(action, e);
    cu_rel_error_1(e);
}

} // namespace

void ManagementServerRccp::_SetRTASPollingInterval_Action(RMActionResponse *response, zt_structured_data_t *input)
{
    if (!pollingInputValid(input))
        return;
    const int value = input->elements[0].value.val_int32;
    if (value < -1) {
        rmsk::traceText(kTrace, "Invalid value %d passed, ignoring", value);
        answerError(response, 1, pkg_error(0x18006, 15, "_SetRTASPollingInterval_Action", nullptr,
                                           "SetRTASPollingInterval"));
        return;
    }
    // -1 and the values 1 to 4 change nothing and just get the present interval back, so -1 serves
    // as a query. With an interval of 30, a request for 3 answers 30, a request for 60 answers 60,
    // and 0 stops the checks and answers 0.
    if (value == 0 || value >= 5)
        _setRTASPollingInterval(value);
    answerInt(response, 1, pollingInterval());
}

namespace {

// Carries the response through the untyped argument of _forEachResource to refreshOne. It lives on
// the stack of the action, which is enough because the visits end before the action returns.
struct RefreshRun {
    RMActionResponse *response;
};

// Repeats the manage request for one stored resource, using its stored host and local name. Only
// failures are answered from here; a success says nothing, as the action sends its closing value
// after the visits. A null resource is answered as an error of its own.
void refreshOne(ManagementServerRcp *rcp, void *arg)
{
    RMActionResponse *response = static_cast<RefreshRun *>(arg)->response;
    if (!rcp) {
        answerError(response, 0, pkg_error(16, 16, "_RefreshNodeInfo_Action", nullptr));
        return;
    }
    ManagementServerRccp *rccp = rcp->getRccp();
    std::string host, managerType, local;
    zt_uint64_t storedId = 0;
    rcp->textAttr(MS_ATTR_HOSTNAME, host);
    rmsk::traceText(kTrace, "Refreshing node info for Management server at [%s]", host.c_str());
    rcp->textAttr(MS_ATTR_MANAGER_TYPE, managerType);
    rcp->textAttr(MS_ATTR_LOCAL_HOSTNAME, local);
    rcp->nodeIdAttr(MS_ATTR_MGMT_SVR_NODEID, storedId);
    // Reached when "*" was given, as that visit has no filter on the manager type. A named host
    // selects "NYL" resources only.
    if (managerType == "DKT") {
        rmsk::traceText(kTrace, "Host %s, ManagerType=%s. This action is not supported for non-NYL management servers",
                        host.c_str(), "DKT");
        answerError(response, 0, pkg_error(8, 34, "_RefreshNodeInfo_Action", nullptr, "RefreshNodeInfo", "NYL"));
        return;
    }
    if (managerType != "NYL") {
        rmsk::traceText(kTrace, "Unknown ManagerType of %d", -1);
        answerError(response, 0, pkg_error(8, 30, "_RefreshNodeInfo_Action", nullptr));
        return;
    }
    ManageAnswer answer;
    cu_error_t *error = nullptr;
    const int rc =
        rccp->DefineNode(host.c_str(), NYL_TYPE, local.empty() ? nullptr : local.c_str(), &answer, nullptr, 0, &error,
                         true);
    if (rc == 0) {
        if (error)
            cu_rel_error_1(error);
        // The row is written only when the id differs, which spares a table write and a rebuild on
        // an ordinary refresh.
        if (answer.serverNodeId != storedId) {
            rmsk::traceText(kTrace, "Management Servers NodeID changed - storing value returned from "
                                    "RequestNodeManagement()");
            rcp->MSNodeIDChanged(answer.serverNodeId);
        }
        return;
    }
    std::string text;
    if (error) {
        char *m = nullptr;
        cu_get_errmsg_1(error, &m);
        if (m)
            text = m;
        cu_rel_errmsg_1(m);
        cu_rel_error_1(error);
    }
    rmsk::traceText(kTrace, "Error from RequestNodeManagement() is [%s]", text.c_str());
    answerError(response, 0, pkg_error(19, 19, "_RefreshNodeInfo_Action", nullptr, host.c_str(), text.c_str()));
}

} // namespace

void ManagementServerRccp::_RefreshNodeInfo_Action(RMActionResponse *response, zt_structured_data_t *input)
{
    if (!refreshInputValid(input)) {
        answerError(response, 0, pkg_error(0x18006, 15, "_RefreshNodeInfo_Action", nullptr, "RefreshNodeInfo"));
        return;
    }
    const char *host = input->elements[0].value.ptr_char;
    rmsk::traceText(kTrace, "Got %d values, refreshing for hostname [%s] and operation %d",
                    static_cast<int>(input->element_count), host, 0);
    RefreshRun run{response};
    int visited = 0;
    // Null filters visit every resource. Any other text is matched against Hostname together with
    // the type "NYL".
    if (strcmp(host, "*") == 0) {
        rmsk::traceText(kTrace, "Refreshing all ManagmentServer resources");
        visited = _forEachResource(nullptr, nullptr, refreshOne, &run);
    } else {
        rmsk::traceText(kTrace, "selecting resources using [%s]", "Hostname==$S && ManagerType==$S");
        visited = _forEachResource(host, "NYL", refreshOne, &run);
    }
    if (visited <= 0)
        rmsk::traceText(kTrace, "No resources found");
    // Sent even when nothing was found or single resources failed. Those failures have gone out as
    // separate error answers before it, so the 1 does not mean that each refresh worked.
    answerInt(response, 0, 1);
}

ManagementServerRcp::ManagementServerRcp(const zt_resource_handle_t *handle, rmsk::Rccp *rccp)
    : rmsk::Rcp(handle, rccp)
{
}

// Holds the checks that need no contact with a server. Hostname and ManagerType cannot change
// after the define, and LocalHostname must be a valid name, which also rules out null. Null is
// returned for other attributes.
cu_error_t *msSetValueFault(const rm_attribute_value_t &value)
{
    const int id = value.rm_attribute_id;
    if (id == MS_ATTR_HOSTNAME || id == MS_ATTR_MANAGER_TYPE)
        return pkg_error(0x10005, 23, "setAttributeValues", nullptr, persResAttrs[id].pName);
    if (id == MS_ATTR_LOCAL_HOSTNAME && !validHostName(value.rm_value.ptr_char))
        return pkg_error(0x18000, 7, "setAttributeValues", nullptr, textOf(value), persResAttrs[id].pName);
    return nullptr;
}

// Returns 1 when the attribute cannot be read, and the error is released here. A value that is not
// a string or is null gives 0 with an empty out, so callers that care must test the text as well
// as the result.
int ManagementServerRcp::textAttr(int id, std::string &out)
{
    rm_attribute_value_t a{};
    a.rm_attribute_id = id;
    cu_error_t *e = nullptr;
    out.clear();
    if (readAttrs(&a, 1, &e) != 0) {
        if (e)
            cu_rel_error_1(e);
        return 1;
    }
    if (a.rm_data_type == ZT_CHAR_PTR && a.rm_value.ptr_char)
        out = a.rm_value.ptr_char;
    // The value is released only after it has been copied into out.
    rmsk::Rccp::freeAttrs(&a, 1);
    return 0;
}

// Reads val_uint64, so it fits single ids such as MgmtSvrNodeID and not the NodeIDs array. On
// failure out is 0, the same value that callers treat as no id.
int ManagementServerRcp::nodeIdAttr(int id, zt_uint64_t &out)
{
    rm_attribute_value_t a{};
    a.rm_attribute_id = id;
    cu_error_t *e = nullptr;
    out = 0;
    if (readAttrs(&a, 1, &e) != 0) {
        if (e)
            cu_rel_error_1(e);
        return 1;
    }
    out = a.rm_value.val_uint64;
    rmsk::Rccp::freeAttrs(&a, 1);
    return 0;
}

int ManagementServerRcp::MSNodeIDChanged(zt_uint64_t nodeId)
{
    rm_attribute_value_t a{};
    a.rm_attribute_id = MS_ATTR_MGMT_SVR_NODEID;
    a.rm_data_type = ZT_UINT64;
    a.rm_value.val_uint64 = nodeId;
    cu_error_t *e = nullptr;
    // The rebuild below is scheduled only after a successful write, since without one the stored
    // id has not changed.
    if (writeAttrs(&a, 1, &e) != 0) {
        if (e)
            cu_rel_error_1(e);
        return 1;
    }
    getRccp()->SetDDIZTable2AllManagementServerResources();
    return 0;
}

// Returning null lets the new value through; an error refuses it and belongs to the caller. A
// changed LocalHostname is first registered with the server under the new name, so the value is
// accepted only after the server has agreed to it.
cu_error_t *ManagementServerRcp::checkSetValue(rm_attribute_value_t *value)
{
    if (cu_error_t *fault = msSetValueFault(*value))
        return fault;
    if (value->rm_attribute_id != MS_ATTR_LOCAL_HOSTNAME)
        return nullptr;
    // Cannot be null here, because msSetValueFault has already refused a null LocalHostname.
    const char *wanted = value->rm_value.ptr_char;
    std::string old, host, managerType;
    textAttr(MS_ATTR_LOCAL_HOSTNAME, old);
    // An unchanged name is accepted at once, without asking for the level or contacting the
    // server.
    if (old == wanted) {
        rmsk::traceText(kTrace, "New LocalHostname %s is same as old one - taking no action", wanted);
        return nullptr;
    }
    textAttr(MS_ATTR_HOSTNAME, host);
    cu_error_t *error = nullptr;
    const int level = _getMSLevel(&error);
    if (level == 0) {
        if (error)
            cu_rel_error_1(error);
        rmsk::traceText(kTrace, "LocalHostname cannot be set with the management server at %s", host.c_str());
        getRccp()->auditInfo(29,
                             "2652-028 Setting of attribute %1$s not supported with management server at %2$s. Check "
                             "code level of management server.\n",
                             "LocalHostname", host.c_str());
        return pkg_error(4, 29, "setAttributeValues", nullptr, "LocalHostname", host.c_str());
    }
    if (level != 1) {
        if (error)
            cu_rel_error_1(error);
        rmsk::traceText(kTrace, "Unable to determine Management Server code level - taking no overt action");
        getRccp()->auditInfo(28, "2652-027 Unable to determine NYL code level of management server at %1$s.\n",
                             host.c_str());
        return pkg_error(4, 28, "setAttributeValues", nullptr, host.c_str());
    }
    // The slot must be null before DefineNode gets it. setError releases what it finds there, so
    // an old pointer would be released a second time.
    if (error) {
        cu_rel_error_1(error);
        error = nullptr;
    }
    textAttr(MS_ATTR_MANAGER_TYPE, managerType);
    zt_uint64_t oldId = 0;
    nodeIdAttr(MS_ATTR_MGMT_SVR_NODEID, oldId);
    ManageAnswer answer;
    const int rc = getRccp()->DefineNode(host.c_str(), managerType == "DKT" ? DKT_TYPE : NYL_TYPE, wanted, &answer,
                                         nullptr, 0, &error, true);
    if (rc != 0) {
        // A failure that made no error of its own is answered as a failed define is.
        return error ? error : pkg_error(7, 26, "setAttributeValues", nullptr, host.c_str());
    }
    if (error)
        cu_rel_error_1(error);
    if (answer.serverNodeId != oldId) {
        // DefineNode has already granted the new id. If the id went from A to B, this call takes
        // away A's two node entries and also both host entries, which B still needs. If the old id
        // was 0, only the host entries are removed.
        updateACLFileEntries(host.c_str(), 1, kGrantClasses, oldId ? &oldId : nullptr);
        // Taking back the old id's entries removed the host's too: grant them again.
        updateACLFileEntries(host.c_str(), 0, kGrantClasses, &answer.serverNodeId);
        MSNodeIDChanged(answer.serverNodeId);
    }
    return nullptr;
}

} // namespace nylagent
