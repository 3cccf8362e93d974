// The node authentication class (see NodeAuthenticateRccp.h): the manage request, the
// signed ACL requests of a console's partitions, the CEC keys and their push.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include <ztsec.h>
#include <ztsec_has.h>

#include "ACLFile.h"
#include "DmsCtrlRccp.h"
#include "ManagedNodeRccp.h"
#include "NodeAuthenticateRccp.h"
#include "NodeDIZIface.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

constexpr const char kVskBinFile[] = "/opt/vsk/bin/lsvsk";
constexpr const char kRetryName[] = "pushKeyOnCECTry";
constexpr unsigned int kRetryPeriodMs = 60000;
constexpr const char kSetACL[] = "NodeAuthenticateRccp::setACL";
constexpr const char kClearACL[] = "NodeAuthenticateRccp::clearACL";
constexpr const char kReqNodeMgmt[] = "NodeAuthenticateRccp::reqNodeMgmt";

RMDynAttrDef dynClassAttrs[] = {
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, kestiv_rmf::DIZ_QUANTUM, 1},
};

const rmsk::ClassValues kValues = {
    "QOR.NodeAuthenticate", classVariety, 1, nullptr, 0, dynClassAttrs, 1, nullptr, 0, 0, -1, true, false,
    kCommonErrors,
};

std::string g_aclPath, g_aclTemplate;
int (*g_refresh)() = refreshdiz;

const char *orNull(const std::string &s)
{
    return s.empty() ? nullptr : s.c_str();
}

void wipe(std::vector<unsigned char> &key)
{
    if (!key.empty())
        explicit_bzero(key.data(), key.size());
    key.clear();
}

// A new structured data of n elements, all zero; null when no memory.
zt_structured_data_t *newSD(unsigned int n)
{
    auto *sd = static_cast<zt_structured_data_t *>(calloc(1, 8 + sizeof(zt_structured_data_element_t) * (n ? n : 1)));
    if (sd)
        sd->element_count = n;
    return sd;
}

// Frees the binary values of a reply and the reply.
void freeReply(zt_structured_data_t *sd)
{
    if (!sd)
        return;
    for (zt_uint32_t i = 0; i < sd->element_count; ++i)
        if (sd->elements[i].data_type == ZT_BINARY_PTR)
            free(sd->elements[i].value.ptr_binary);
    free(sd);
}

void answerError(RMActionResponse *response, int action, cu_error_t *err)
{
    response->actionErrorResponse(action, err);
    cu_rel_error_1(err);
}

// A trusted host list entry held by value, to be put back after a failed step.
class ThlEntry {
public:
    // The host's current entry: kept when listed; listed() false when it is not.
    explicit ThlEntry(const char *host) : itsHost(host)
    {
        itsRead = sec_get_host_token(host, &itsToken);
        if (itsRead != 0)
            cu_set_no_error_1();
    }
    ~ThlEntry() { sec_release_host_token(&itsToken); }
    ThlEntry(const ThlEntry &) = delete;
    ThlEntry &operator=(const ThlEntry &) = delete;
    bool listed() const { return itsRead == 0; }
    // 16: not listed; another non-zero: the list could not be read.
    int readResult() const { return itsRead; }
    bool sameAs(const zt_binary_t *key) const
    {
        return listed() && key && itsToken && static_cast<zt_uint32_t>(itsToken->length) == key->length &&
               memcmp(itsToken->value, key->data, key->length) == 0;
    }
    // The entry as it was before (removed when there was none).
    void restore()
    {
        const int rc = listed() ? sec_store_host_token(itsHost, itsToken) : sec_delete_host_token(itsHost);
        if (rc != 0) {
            dmsrminfo_trace("Could not put back the trusted host list entry of %s: rc %d", itsHost, rc);
            cu_set_no_error_1();
        }
    }

private:
    const char *itsHost;
    sec_host_token_t itsToken = nullptr;
    int itsRead = 0;
};

bool isPointerType(zt_data_type_t t)
{
    return t >= ZT_CHAR_PTR;
}

} // namespace

const rmsk::ClassValues &nodeAuthenticateValues()
{
    return kValues;
}

void setNodeAuthACLFile(const char *path, const char *templatePath, int (*refresh)())
{
    g_aclPath = path ? path : "";
    g_aclTemplate = templatePath ? templatePath : "";
    g_refresh = refresh ? refresh : refreshdiz;
}

int isManageableHostname(const char *name, const std::string &serverName)
{
    if (!name || !*name)
        return 0;
    const size_t n = strlen(name);
    if (n > 255)
        return 0;
    size_t label = 0;
    for (size_t i = 0; i <= n; ++i) {
        const char c = name[i];
        if (c == '.' || c == '\0') {
            // A label neither begins nor ends with "-" (no option-like or empty parts).
            if (label < 1 || label > 63 || name[i - 1] == '-' || name[i - label] == '-')
                return 0;
            label = 0;
            continue;
        }
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-')
            return 0;
        ++label;
    }
    if (strcasecmp(name, "localhost") == 0 || strncasecmp(name, "localhost.", 10) == 0)
        return 0;
    if (!serverName.empty() && strcasecmp(name, serverName.c_str()) == 0)
        return 0;
    return 1;
}

int manageInputFault(const zt_structured_data_t *input, const std::string &serverName)
{
    if (!input || input->element_count <= 5)
        return 28;
    static const zt_data_type_t kTypes[6] = {ZT_UINT32, ZT_BINARY_PTR, ZT_CHAR_PTR,
                                             ZT_UINT64, ZT_CHAR_PTR,   ZT_BINARY_PTR};
    for (int i = 0; i < 6; ++i)
        if (input->elements[i].data_type != kTypes[i])
            return 29;
    // The name goes into the trusted host list and ztdiz.acls: a host name only, never
    // this server's own.
    const char *host = input->elements[2].value.ptr_char;
    if (input->elements[3].value.val_uint64 == 0 || !isManageableHostname(host, serverName))
        return 50;
    char local[256] = {};
    if (gethostname(local, sizeof local - 1) == 0 && strcasecmp(local, host) == 0)
        return 50;
    return 0;
}

int aclInputFault(const zt_structured_data_t *input, int action, const std::string &serverName)
{
    // setACL: digest, LParID, MTMS, key, host; clearACL: digest, LParID, MTMS, host. The
    // host becomes ACL identities and a trusted host: a host name only.
    const bool set = action == NA_SET_ACL;
    if (!input || input->element_count != (set ? 5u : 4u))
        return 59;
    const zt_structured_data_element_t *e = input->elements;
    if (e[1].data_type != ZT_CHAR_PTR || e[2].data_type != ZT_CHAR_PTR)
        return 59;
    if (set && e[3].data_type != ZT_BINARY_PTR)
        return 59;
    const zt_structured_data_element_t &host = e[set ? 4 : 3];
    if (host.data_type != ZT_CHAR_PTR || !isManageableHostname(host.value.ptr_char, serverName))
        return 59;
    return 0;
}

NodeAuthenticateRccp::NodeAuthenticateRccp(const char *, rm_object_type, rmsk::Rmcp *rmcp) : DmsRccp(&kValues, rmcp)
{
    loadResources();
    itsScheduler.reset(makeScheduler());
    itsHw = std::make_unique<NodeHwCtrlIface>(getRmcp());
    notification().clearAll();
    monitoring().clearAll();
    initVSKInfo();
    grantACLAccess();
    if (itsOnConsole)
        itsHw->setCECListCB(cecListCallback, this);
}

NodeAuthenticateRccp::~NodeAuthenticateRccp()
{
    // The scheduler goes first: no retry may run on the tables below.
    itsScheduler.reset();
    std::lock_guard<std::mutex> l(itsMutex);
    for (auto &k : itsKeys)
        wipe(k.second);
}

rmsk::Rcp *NodeAuthenticateRccp::makeRcp(zt_resource_handle_t *)
{
    return nullptr;
}

void NodeAuthenticateRccp::enumerateResources(RMEnumResourcesResponse *response)
{
    RMRccp::enumerateResources(response);
}

void NodeAuthenticateRccp::enumerateSelectResources(RMEnumResourcesResponse *response, char *select)
{
    RMRccp::enumerateSelectResources(response, select);
}

void NodeAuthenticateRccp::validateResourceHandles(RMValidateResourceHandlesResponse *response,
                                                   zt_resource_handle_t *handles, unsigned int count)
{
    RMRccp::validateResourceHandles(response, handles, count);
}

ManagedNodeRccp *NodeAuthenticateRccp::nodes()
{
    return dynamic_cast<ManagedNodeRccp *>(getRmcp()->findRccpByName("QOR.ManagedNode"));
}

DmsCtrlRccp *NodeAuthenticateRccp::settings()
{
    return dynamic_cast<DmsCtrlRccp *>(getRmcp()->findRccpByName("QOR.DmsCtrl"));
}

void NodeAuthenticateRccp::useHwCtrlIface(std::unique_ptr<NodeHwCtrlIface> iface)
{
    std::lock_guard<std::mutex> l(itsMutex);
    itsHw = std::move(iface);
}

void NodeAuthenticateRccp::refreshConfig(RMSimpleResponse *response)
{
    Operation op("refreshConfig");
    dmsrminfo_trace("Entering NodeAuthenticateRccp::refreshConfig");
    {
        std::lock_guard<std::mutex> l(itsMutex);
        if (pushKeysToCECs() != 0)
            enableLocked();
    }
    response->simpleResponse(nullptr);
    dmsrminfo_trace("Leaving NodeAuthenticateRccp::refreshConfig");
}

void NodeAuthenticateRccp::invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    Operation op("invokeClassAction");
    try {
        switch (action) {
        case NA_SET_ACL:
            setACL(response, action, input);
            break;
        case NA_CLEAR_ACL:
            clearACL(response, action, input);
            break;
        case NA_REQUEST_NODE_MANAGEMENT:
            reqNodeMgmt(response, action, input);
            break;
        default:
            answerError(response, action, pkg_common_error(0x1000E, "invokeClassAction", nullptr));
        }
    } catch (const std::exception &e) {
        answerError(response, action, RMMapExceptionToError(e));
    }
    response->responseComplete();
}

// ---- the manage request ----

void NodeAuthenticateRccp::reqNodeMgmt(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    const char *fn = "reqNodeMgmt";
    if (const int fault = manageInputFault(input, NodeDIZIface::getPrimaryHostname(nullptr))) {
        if (fault == 50)
            answerError(response, action, pkg_error(266, 50, fn, nullptr));
        else
            answerError(response, action, pkg_error(266, fault, fn, nullptr, "RequestNodeManagement"));
        return;
    }
    const zt_uint32_t version = input->elements[0].value.val_uint32;
    const char *host = input->elements[2].value.ptr_char;
    const zt_uint64_t nodeId = input->elements[3].value.val_uint64;
    const char *mtms = input->elements[4].value.ptr_char;
    zt_binary_t *nodeKey = input->elements[5].value.ptr_binary;
    // The request's own line: what a node asked is read from the trace, whatever the answer.
    dmsrminfo_trace("reqNodeMgmt: %s node 0x%016llx version %u", host, static_cast<unsigned long long>(nodeId),
                    static_cast<unsigned>(version));

    cu_error_t *err = nullptr;
    const int can = checkIfCanManage(input, &err);
    if (can == 127) {
        if (err) {
            dmsrmlog_error(kReqNodeMgmt, err);
            cu_rel_error_1(err);
        }
        answerError(response, action, pkg_error(267, 38, fn, nullptr));
        return;
    }
    if (can == 0) {
        answerError(response, action, pkg_error(267, 43, fn, nullptr));
        return;
    }

    ThlEntry previous(host);
    sec_buffer_desc key = {nodeKey ? static_cast<zt_int32_t>(nodeKey->length) : 0, nodeKey ? nodeKey->data : nullptr};
    if (const int rc = sec_store_host_token(host, &key)) {
        dmsrminfo_trace("sec_store_host_token failed with rc %d", rc);
        answerError(response, action, pkg_error(267, 40, fn, nullptr, host));
        return;
    }
    // From here a failure puts the trusted host list entry back as it was: a request that
    // is refused must not leave its key trusted.
    sec_host_token_t token = nullptr;
    if (sec_get_localhost_token(2, &token) != 0) {
        previous.restore();
        answerError(response, action, pkg_error(267, 41, "reqPublicKeyXchng", nullptr));
        return;
    }
    zt_structured_data_t *reply = newSD(3);
    zt_binary_t *publicKey = nullptr;
    const int rc = reply ? NYL_COMMON::sec2binary(token, publicKey) : 1;
    sec_release_host_token(&token);
    if (rc != 0) {
        dmsrminfo_trace("sec2binary failed with rc %d", rc);
        freeReply(reply);
        previous.restore();
        answerError(response, action, pkg_error(267, 42, "reqPublicKeyXchng", nullptr));
        return;
    }
    reply->elements[1].data_type = ZT_UINT64;
    reply->elements[1].value.val_uint64 = static_cast<zt_uint64_t>(getRmcp()->getNodeId());
    reply->elements[2].data_type = ZT_BINARY_PTR;
    reply->elements[2].value.ptr_binary = publicKey;
    reply->elements[0].data_type = ZT_BINARY_PTR;
    if (version == kSignedRequest) {
        reply->elements[0].value.ptr_binary = createSignature(mtms, &reply->elements[1], 2, &err);
        if (err)
            cu_rel_error_1(err);
        err = nullptr;
    } else {
        reply->elements[0].value.ptr_binary = static_cast<zt_binary_t *>(calloc(1, sizeof(zt_binary_t)));
    }
    if (!reply->elements[0].value.ptr_binary) {
        freeReply(reply);
        previous.restore();
        answerError(response, action, pkg_error(267, 42, fn, nullptr));
        return;
    }

    std::vector<rm_attribute_value_t> values = getNodeSystemData(input);
    ManagedNodeRccp *cls = nodes();
    if (cls)
        cls->createOrUpdateResourceRetNodeId(host, nodeId, values.data(), static_cast<unsigned int>(values.size()),
                                             &err);
    else
        err = pkg_common_error(0x10001, fn, nullptr);
    freeNodeSystemData(values);
    const bool done = err == nullptr;
    if (err) {
        dmsrmlog_error(kReqNodeMgmt, err);
        cu_rel_error_1(err);
        previous.restore();
        answerError(response, action, pkg_error(267, 44, fn, nullptr));
    } else {
        response->actionResponse(action, reply);
    }
    freeReply(reply);
    if (cls) {
        cls->resetAllowManageReqAttr(host);
        if (done)
            cls->reqNodeMgmtSuccCB(host);
    }
}

int NodeAuthenticateRccp::checkIfCanManage(zt_structured_data_t *input, cu_error_t **err)
{
    *err = nullptr;
    const char *host = input->elements[2].value.ptr_char;
    const zt_uint64_t nodeId = input->elements[3].value.val_uint64;
    if (input->elements[0].value.val_uint32 == kSignedRequest)
        return verifySignature(input->elements[4].value.ptr_char, &input->elements[2], 4,
                               input->elements[1].value.ptr_binary, err);
    ManagedNodeRccp *cls = nodes();
    if (!cls)
        return 127;
    const int known = cls->isAllowMngReq(host, nodeId, err);
    if (known == 127 || known == 2)
        return known;
    DmsCtrlRccp *domain = settings();
    if (!domain || !domain->isAddUnrecognizedNodeSet())
        return 0;
    // Adding nodes is open, but a host whose key is trusted already is not taken over by
    // whoever asks with another key: its own key, or an administrator's
    // "AllowManageRequest", lets it in again.
    ThlEntry trusted(host);
    if (!trusted.listed() && trusted.readResult() != 16)
        return 127;
    if (trusted.listed() && !trusted.sameAs(input->elements[5].value.ptr_binary)) {
        dmsrminfo_trace("checkIfCanManage: %s is trusted with another key", host);
        return 0;
    }
    return known == 1 ? 2 : 1;
}

std::vector<rm_attribute_value_t> NodeAuthenticateRccp::getNodeSystemData(const zt_structured_data_t *input)
{
    std::vector<rm_attribute_value_t> values;
    const zt_uint32_t n = input->element_count;
    bool used[MN_LAST + 1] = {};
    rm_attribute_value_t v{MN_HOSTNAME, ZT_CHAR_PTR, {}};
    v.rm_value.ptr_char = strdup(input->elements[2].value.ptr_char);
    if (!v.rm_value.ptr_char)
        throw std::bad_alloc();
    values.push_back(v);
    v = {MN_UNIVERSAL_ID, ZT_UINT64, {}};
    v.rm_value.val_uint64 = input->elements[3].value.val_uint64;
    values.push_back(v);
    used[MN_HOSTNAME] = used[MN_UNIVERSAL_ID] = true;
    const zt_uint32_t extra = n > 6 ? n - 6 : 0;
    if (extra % 2 != 0)
        return values;
    for (zt_uint32_t i = 6; i + 1 < n; i += 2) {
        const zt_structured_data_element_t &idEl = input->elements[i];
        const zt_structured_data_element_t &val = input->elements[i + 1];
        const int id = static_cast<int>(idEl.value.val_uint32);
        if (id < 0 || id > MN_LAST || used[id])
            continue;
        // Only what a node may say of itself (the data "SyncData" takes from it too).
        if (!nodeMaySet(id))
            continue;
        if (val.data_type > ZT_SD_PTR_ARRAY)
            continue;
        rm_attribute_value_t a{id, val.data_type, {}};
        if (isPointerType(val.data_type)) {
            if (val.data_type != ZT_CHAR_PTR || !val.value.ptr_char)
                continue;
            a.rm_value.ptr_char = strdup(val.value.ptr_char);
            if (!a.rm_value.ptr_char)
                throw std::bad_alloc();
        } else {
            a.rm_value = val.value;
        }
        used[id] = true;
        values.push_back(a);
    }
    return values;
}

void NodeAuthenticateRccp::freeNodeSystemData(std::vector<rm_attribute_value_t> &values)
{
    for (rm_attribute_value_t &v : values)
        if (v.rm_data_type == ZT_CHAR_PTR)
            free(v.rm_value.ptr_char);
    values.clear();
}

// ---- signatures ----

int NodeAuthenticateRccp::getSecretKey(const char *mtms, std::vector<unsigned char> &key)
{
    key.clear();
    auto it = mtms ? itsKeys.find(mtms) : itsKeys.end();
    if (it == itsKeys.end())
        return 1;
    key = it->second;
    return 0;
}

std::vector<unsigned char> NodeAuthenticateRccp::keyOf(const std::string &cec)
{
    std::lock_guard<std::mutex> l(itsMutex);
    std::vector<unsigned char> key;
    getSecretKey(cec.c_str(), key);
    return key;
}

int NodeAuthenticateRccp::verifyMessage(const char *mtms, zt_structured_data_element_t *first, int count,
                                        zt_structured_data_element_t *signature)
{
    if (signature->data_type != ZT_BINARY_PTR) {
        dmsrminfo_trace("Message not authenticated. Signature type [%d] instead of Binary",
                        static_cast<int>(signature->data_type));
        return 1;
    }
    std::vector<unsigned char> key;
    {
        std::lock_guard<std::mutex> l(itsMutex);
        if (getSecretKey(mtms, key) != 0) {
            dmsrminfo_trace("Unable to fetch secret key for MTMS [%s], aborting", mtms ? mtms : "");
            return 3;
        }
    }
    zt_binary_t *sig = signature->value.ptr_binary;
    sec_buffer_desc k = {static_cast<zt_int32_t>(key.size()), key.data()};
    sec_buffer_desc s = {sig ? static_cast<zt_int32_t>(sig->length) : 0, sig ? sig->data : nullptr};
    const int rc = NYL_COMMON::verifySD(first, count, &k, &s);
    wipe(key);
    if (rc == 0)
        return 0;
    cu_set_no_error_1();
    dmsrminfo_trace("verifySD() error code of [%d], message not authenticated", rc);
    return 1;
}

zt_binary_t *NodeAuthenticateRccp::createSignature(const char *mtms, zt_structured_data_element_t *first, int count,
                                                   cu_error_t **err)
{
    std::vector<unsigned char> key;
    {
        std::lock_guard<std::mutex> l(itsMutex);
        if (getSecretKey(mtms, key) != 0) {
            dmsrminfo_trace("getSecretKey: Unable to locate MTMS %s", mtms ? mtms : "");
            *err = pkg_error(267, 45, "createSignature", nullptr);
            return nullptr;
        }
    }
    sec_buffer_desc k = {static_cast<zt_int32_t>(key.size()), key.data()};
    sec_buffer_desc sig = {0, nullptr};
    int rc = NYL_COMMON::signSD(first, count, &k, &sig);
    wipe(key);
    if (rc != 0) {
        dmsrminfo_trace("signSD: Failed with rc %d", rc);
        *err = pkg_error(267, 45, "createSignature", nullptr);
        return nullptr;
    }
    zt_binary_t *binary = nullptr;
    rc = NYL_COMMON::sec2binary(&sig, binary);
    sec_release_buffer(&sig);
    if (rc != 0) {
        dmsrminfo_trace("sec2binary failed with rc %d", rc);
        *err = pkg_error(267, 45, "createSignature", nullptr);
        return nullptr;
    }
    return binary;
}

int NodeAuthenticateRccp::verifySignature(const char *mtms, zt_structured_data_element_t *first, int count,
                                          zt_binary_t *signature, cu_error_t **err)
{
    std::vector<unsigned char> key;
    {
        std::lock_guard<std::mutex> l(itsMutex);
        if (getSecretKey(mtms, key) != 0) {
            dmsrminfo_trace("getSecretKey: Unable to locate MTMS %s", mtms ? mtms : "");
            *err = pkg_error(267, 46, "verifySignature", nullptr);
            return 127;
        }
    }
    sec_buffer_desc k = {static_cast<zt_int32_t>(key.size()), key.data()};
    sec_buffer_desc s = {signature ? static_cast<zt_int32_t>(signature->length) : 0,
                         signature ? signature->data : nullptr};
    const int rc = NYL_COMMON::verifySD(first, count, &k, &s);
    wipe(key);
    if (rc != 0)
        cu_set_no_error_1();
    return rc == 0 ? 1 : 0;
}

// ---- the ACL requests ----

int NodeAuthenticateRccp::setACL(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    if (aclInputFault(input, NA_SET_ACL, NodeDIZIface::getPrimaryHostname(nullptr))) {
        answerError(response, action, pkg_error(0x18000, 59, kSetACL, nullptr));
        return 1;
    }
    const char *host = input->elements[4].value.ptr_char;
    const char *mtms = input->elements[2].value.ptr_char;
    dmsrminfo_trace("Processing request from node [%s]", host);
    if (verifyMessage(mtms, &input->elements[1], 4, &input->elements[0]) != 0) {
        answerError(response, action, pkg_error(0x18000, 60, kSetACL, nullptr));
        return 1;
    }
    zt_structured_data_t *reply = newSD(2);
    if (!reply) {
        answerError(response, action, pkg_error(0x18000, 63, kSetACL, nullptr));
        return 1;
    }
    reply->elements[0].data_type = ZT_BINARY_PTR;
    reply->elements[1].data_type = ZT_BINARY_PTR;
    if (updateACLFile(host, false) != 0) {
        dmsrminfo_trace("_updateACL() failed, rolling back");
        freeReply(reply);
        answerError(response, action, pkg_error(0x18000, 61, kSetACL, nullptr));
        return 1;
    }
    ThlEntry previous(host);
    bool stored = false;
    // Every later failure undoes the two edits and is answered (the agent would
    // otherwise wait for a reply that never comes).
    auto rollback = [&](int message) {
        if (stored)
            previous.restore();
        updateACLFile(host, true);
        freeReply(reply);
        answerError(response, action, pkg_error(0x18000, message, kSetACL, nullptr));
        return 1;
    };
    zt_binary_t *nodeKey = input->elements[3].value.ptr_binary;
    sec_buffer_desc nk = {nodeKey ? static_cast<zt_int32_t>(nodeKey->length) : 0, nodeKey ? nodeKey->data : nullptr};
    if (const int rc = sec_store_host_token(host, &nk)) {
        dmsrminfo_trace("sec_store_host_token failed with code [%d], rolling back", rc);
        cu_set_no_error_1();
        return rollback(61);
    }
    stored = true;
    sec_host_token_t token = nullptr;
    if (sec_get_localhost_token(2, &token) != 0) {
        dmsrminfo_trace("sec_get_localhost_token() failed, rolling back");
        cu_set_no_error_1();
        return rollback(61);
    }
    std::vector<unsigned char> key;
    {
        std::lock_guard<std::mutex> l(itsMutex);
        getSecretKey(mtms, key);
    }
    if (key.empty()) {
        sec_release_host_token(&token);
        dmsrminfo_trace("setACL() unable to locate MTMS [%s]", mtms ? mtms : "");
        return rollback(60);
    }
    int rc = NYL_COMMON::sec2binary(token, reply->elements[0].value.ptr_binary);
    sec_release_host_token(&token);
    if (rc != 0) {
        wipe(key);
        dmsrminfo_trace("sec2binary() failed with rc == %d, rolling back", rc);
        return rollback(63);
    }
    sec_buffer_desc k = {static_cast<zt_int32_t>(key.size()), key.data()};
    sec_buffer_desc sig = {0, nullptr};
    rc = NYL_COMMON::signSD(&reply->elements[0], 1, &k, &sig);
    wipe(key);
    if (rc != 0) {
        dmsrminfo_trace("signSD() failed with rc == %d, rolling back", rc);
        return rollback(63);
    }
    rc = NYL_COMMON::sec2binary(&sig, reply->elements[1].value.ptr_binary);
    sec_release_buffer(&sig);
    if (rc != 0) {
        dmsrminfo_trace("sec2binary failed with rc = %d, Rolling back", rc);
        return rollback(63);
    }
    rc = response->actionResponse(action, reply);
    freeReply(reply);
    if (rc != 0) {
        cu_error_t *e = nullptr;
        char *text = nullptr;
        cu_get_error_1(&e);
        cu_get_errmsg_1(e, &text);
        dmsrminfo_trace("actionResponse() returned %d", rc);
        dmsrminfo_trace("DIZ error is [%s", text ? text : "");
        cu_rel_errmsg_1(text);
        cu_rel_error_1(e);
        // The partition never got this server's key: its access and key go again.
        if (stored)
            previous.restore();
        updateACLFile(host, true);
        return 1;
    }
    dmsrminfo_trace("setACL() returing 0 for success");
    return 0;
}

int NodeAuthenticateRccp::clearACL(RMActionResponse *response, int action, zt_structured_data_t *input)
{
    if (aclInputFault(input, NA_CLEAR_ACL, NodeDIZIface::getPrimaryHostname(nullptr))) {
        answerError(response, action, pkg_error(0x18000, 59, kClearACL, nullptr));
        return 1;
    }
    const char *host = input->elements[3].value.ptr_char;
    dmsrminfo_trace("processing request from node [%s]", host);
    if (verifyMessage(input->elements[2].value.ptr_char, &input->elements[1], 3, &input->elements[0]) != 0) {
        answerError(response, action, pkg_error(0x18000, 60, kClearACL, nullptr));
        return 1;
    }
    if (const int rc = updateACLFile(host, true)) {
        dmsrminfo_trace("_updateACL() failed with code %d", rc);
        answerError(response, action, pkg_error(0x18000, 61, kClearACL, nullptr));
        return 1;
    }
    if (const int rc = sec_delete_host_token(host)) {
        dmsrminfo_trace("**** sec_delete_host_token() failed with code %d", rc);
        cu_set_no_error_1();
        updateACLFile(host, false);
        answerError(response, action, pkg_error(0x18000, 61, kClearACL, nullptr));
        return 1;
    }
    return 0;
}

int NodeAuthenticateRccp::updateACLFile(const char *hostname, bool remove)
{
    if (!hostname || !*hostname) {
        dmsrminfo_trace("Empty or NULL hostname passed\n");
        return 1;
    }
    ACLFile acl(orNull(g_aclPath), orNull(g_aclTemplate));
    char root[512];
    snprintf(root, sizeof root, "root@%s", hostname);
    int rc;
    if (!remove) {
        char c0[256], c1[256];
        snprintf(c0, sizeof c0, "grant root on %s r/w access", hostname);
        snprintf(c1, sizeof c1, "everyone else on %s has read-only access", hostname);
        StanzaEntry e[2];
        e[0].init(root, ACLFile::BOTH, ACLFile::READ_WRITE, c0);
        e[1].init(hostname, ACLFile::BOTH, ACLFile::READ, c1);
        rc = acl.AddOrUpdateEntries("QOR.ManagedNode", e, 2);
    } else {
        const char *both[] = {root, hostname};
        const char *rootOnly[] = {root};
        rc = acl.DeleteEntries("QOR.ManagedNode", both, 2);
        rc |= acl.DeleteEntries("OTHER", rootOnly, 1);
    }
    g_refresh();
    return rc;
}

void NodeAuthenticateRccp::grantACLAccess()
{
    // Untrusted agents must reach the manage request: the class is open to every
    // identity, the unauthenticated one too. What it accepts is decided by its checks.
    ACLFile acl(orNull(g_aclPath), orNull(g_aclTemplate));
    StanzaEntry e[2];
    e[0].init("*", ACLFile::CLASS, ACLFile::READ_WRITE, "Everyone has access to the class");
    e[1].init("UNAUTHENT", ACLFile::CLASS, ACLFile::READ_WRITE, nullptr);
    if (const int rc = acl.AddOrUpdateEntries("QOR.NodeAuthenticate", e, 2)) {
        dmsrminfo_trace("grantACLAccess: the stanza QOR.NodeAuthenticate could not be written: rc %d", rc);
        cu_rel_error_1(pkg_error(0x18000, 61, "NodeAuthenticateRccp::grantACLAccess", nullptr));
        return;
    }
    g_refresh();
}

void NodeAuthenticateRccp::initVSKInfo()
{
    // Only the console's program's presence counts; nothing of it is run or loaded.
    if (FILE *f = fopen(kVskBinFile, "r")) {
        dmsrminfo_trace("We are running on the VSK");
        itsOnConsole = 1;
        fclose(f);
    } else {
        dmsrminfo_trace("We are not running on the VSK");
        itsOnConsole = 0;
    }
}

// ---- the CEC keys ----

void NodeAuthenticateRccp::cecListCallback(void *self, char *, strent *cecs)
{
    dmsrminfo_trace("Entering cecListCallback");
    if (self)
        static_cast<NodeAuthenticateRccp *>(self)->processCECList(cecs);
}

void NodeAuthenticateRccp::processCECList(strent *cecs)
{
    std::lock_guard<std::mutex> l(itsMutex);
    std::vector<std::string> given, removed, added;
    for (strent *e = cecs; e; e = e->next)
        if (e->str)
            given.emplace_back(e->str);
    for (const auto &k : itsKeys)
        if (std::find(given.begin(), given.end(), k.first) == given.end())
            removed.push_back(k.first);
    for (const std::string &g : given)
        if (!itsKeys.count(g) && std::find(added.begin(), added.end(), g) == added.end())
            added.push_back(g);
    dmsrminfo_trace(removed.empty() ? "processCECList: There are NO CECs to be removed"
                                    : "processCECList: There are CECs to be removed");
    dmsrminfo_trace(added.empty() ? "processCECList: There are NO CECs to be added"
                                  : "processCECList: There are CECs to be added");
    if (!added.empty()) {
        dmsrminfo_trace("processCECList: About to call addNewCECs with list");
        for (const std::string &c : added)
            dmsrminfo_trace("%s", c.c_str());
        addNewCECs(added);
    } else {
        dmsrminfo_trace("processCECList: newList is null");
    }
    if (!removed.empty()) {
        dmsrminfo_trace("processCECList: About to call removeCECs with list");
        for (const std::string &c : removed)
            dmsrminfo_trace("%s", c.c_str());
        removeCECs(removed);
    } else {
        dmsrminfo_trace("processCECList: removedList is null");
    }
    dmsrminfo_trace("Leaving processCECList");
}

void NodeAuthenticateRccp::addNewCECs(const std::vector<std::string> &cecs)
{
    bool failed = false;
    for (const std::string &c : cecs) {
        dmsrminfo_trace("New CEC is [%s]", c.c_str());
        if (itsKeys.count(c))
            continue;
        dmsrminfo_trace("This is a never before seen CEC - adding to list");
        sec_buffer_desc buf = {0, nullptr};
        if (const int rc = sec_generate_key(&buf)) {
            dmsrminfo_trace("Key Gen failed: sec_generate_key() rc [%d]", rc);
            cu_set_no_error_1();
            continue;
        }
        const auto *bytes = static_cast<const unsigned char *>(buf.value);
        std::vector<unsigned char> &key = itsKeys[c];
        key.assign(bytes, bytes + buf.length);
        sec_release_buffer(&buf);
        if (sendKey(c, key) != 0)
            failed = true;
    }
    if (failed) {
        dmsrminfo_trace("addNewCECs, not all keys have been pushed, turn on scheduler");
        enableLocked();
    } else {
        dmsrminfo_trace("addNewCECs, keys have all been pushed successfully");
    }
}

void NodeAuthenticateRccp::removeCECs(const std::vector<std::string> &cecs)
{
    for (const std::string &c : cecs) {
        dmsrminfo_trace("Deleted CEC is [%s]", c.c_str());
        auto it = itsKeys.find(c);
        if (it != itsKeys.end()) {
            wipe(it->second);
            itsKeys.erase(it);
        }
        itsPushed.erase(c);
    }
    dmsrminfo_trace("Leaving removeCECs");
}

int NodeAuthenticateRccp::sendKey(const std::string &cec, const std::vector<unsigned char> &key)
{
    char *text = NYL_COMMON::SecBufferConvert().convertKeyToASCII(key.data(), static_cast<int>(key.size()));
    if (!text)
        return 1;
    dmsrminfo_trace("Pushing a key to CEC [%s]", cec.c_str());
    const int rc = itsHw ? itsHw->setKeyOnCEC("", cec.c_str(), text, static_cast<int>(key.size())) : 1;
    if (rc == 0) {
        setCSPKeySuccess(cec);
        dmsrminfo_trace("Push key to cec was successful");
    } else {
        setCSPKeyFailure(cec);
        dmsrminfo_trace("Push failed with return code [%d]", rc);
    }
    explicit_bzero(text, strlen(text));
    free(text);
    return rc;
}

int NodeAuthenticateRccp::pushKeysToCECs()
{
    bool failed = false;
    for (const auto &k : itsKeys)
        if (sendKey(k.first, k.second) != 0)
            failed = true;
    dmsrminfo_trace(failed ? "In pushKeysToCEC, at least one push failed" : "In pushKeysToCEC, all pushes succeeded");
    return failed ? 1 : 0;
}

void NodeAuthenticateRccp::enableLocked()
{
    if (itsRetry || !itsScheduler)
        return;
    itsRetry = itsScheduler->addEvery(kRetryName, tryToSetKeyOnCECFunc, this, kRetryPeriodMs);
}

void NodeAuthenticateRccp::disableLocked()
{
    for (const auto &p : itsPushed)
        if (p.second != 1)
            return;
    if (itsRetry && itsScheduler)
        itsScheduler->remove(itsRetry);
    itsRetry = nullptr;
}

void NodeAuthenticateRccp::enableSetKeyOnCECScheduler()
{
    std::lock_guard<std::mutex> l(itsMutex);
    enableLocked();
}

void NodeAuthenticateRccp::disableSetKeyOnCECScheduler()
{
    std::lock_guard<std::mutex> l(itsMutex);
    disableLocked();
}

void NodeAuthenticateRccp::tryToSetKeyOnCEC()
{
    std::lock_guard<std::mutex> l(itsMutex);
    if (itsKeys.empty())
        return;
    bool left = false;
    std::vector<std::string> pending;
    for (const auto &p : itsPushed)
        if (p.second == 0)
            pending.push_back(p.first);
    for (const std::string &c : pending) {
        auto it = itsKeys.find(c);
        if (it == itsKeys.end() || sendKey(c, it->second) != 0)
            left = true;
    }
    if (left) {
        dmsrminfo_trace("In tryToSetKeyOnCEC, not all keys have been pushed still");
    } else {
        dmsrminfo_trace("tryToSetKeyOnCEC: Keys have been pushed, disable scheduler");
        disableLocked();
    }
}

void NodeAuthenticateRccp::tryToSetKeyOnCECFunc(void *self)
{
    if (self)
        static_cast<NodeAuthenticateRccp *>(self)->tryToSetKeyOnCEC();
}

std::vector<std::string> NodeAuthenticateRccp::cecsWithKey()
{
    std::lock_guard<std::mutex> l(itsMutex);
    std::vector<std::string> out;
    for (const auto &k : itsKeys)
        out.push_back(k.first);
    return out;
}

std::vector<std::string> NodeAuthenticateRccp::cecsPushed()
{
    std::lock_guard<std::mutex> l(itsMutex);
    std::vector<std::string> out;
    for (const auto &p : itsPushed)
        if (p.second == 1)
            out.push_back(p.first);
    return out;
}

bool NodeAuthenticateRccp::retryScheduled()
{
    std::lock_guard<std::mutex> l(itsMutex);
    return itsRetry != nullptr;
}

} // namespace dmsrm
