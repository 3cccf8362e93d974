// The management server class "QOR.ManagementServer": one resource per management server
// that manages this node. Its define checks every value (names that become access control
// identities and selection texts are held to host name characters), refuses a second
// resource of the same server and a client's console ("DKT") resource; a set may change
// only "LocalHostname"; the class actions "RefreshNodeInfo" and "SetRTASPollingInterval".
// A "NYL" define asks the server, over an unauthenticated DIZ session, to manage this node
// (its class action "RequestNodeManagement"), stores the key the server answers with in
// the trusted host list, grants root on the server read-write access in the DIZ access
// control file and only then stores the resource; an undefine takes the access back.
#ifndef NYLAGENTRM_MANAGEMENTSERVERRCCP_H
#define NYLAGENTRM_MANAGEMENTSERVERRCCP_H

#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <RMSchedule.h>
#include <audl.h>
#include <mc_api.h>
#include <rm_skeleton.h>
#include <ztsec_has.h>

#include "MgmtSvrInfo.h"
#include "RTASSentry.h"
#include "SystemInfo.h"

namespace nylagent {

// Attribute ids of the class's resources.
enum : int {
    MS_ATTR_RESOURCE_HANDLE = 0,
    MS_ATTR_NAME = 1,
    MS_ATTR_VARIETY = 2,
    MS_ATTR_HOSTNAME = 3,
    MS_ATTR_MANAGER_TYPE = 4,
    MS_ATTR_NODEIDS = 5,
    MS_ATTR_LOCAL_HOSTNAME = 6,
    MS_ATTR_MGMT_SVR_NODEID = 7,
    MS_ATTR_COUNT = 8,
};

// ManagmentServerTypes and their texts (msTypeNames).
enum ManagmentServerTypes { DKT_TYPE = 0, NYL_TYPE = 1 };
extern const char *const msTypeNames[2];

constexpr int DefRTASPollingInterval = 300;

const rmsk::ClassValues &managementServerValues();

// A host name that may become an access control identity or a selection text: 1 to 255
// letters, digits, '.', '-' and '_'.
bool validHostName(const char *name);

// The checks of a define's values in order, the first fault (the caller's) or null: an id
// outside 0..7, an id given twice, another data type, an id a define may not give
// (2652-001), "Hostname" and "LocalHostname" not host names (2652-006), "ManagerType"
// neither "NYL" nor "DKT" (2652-006), then "Hostname" or "ManagerType" missing
// (0x18006, 2652-005). *type is the manager type given. Reentrant.
cu_error_t *msDefineFault(const rm_attribute_value_t *values, unsigned int count, int *type);

// The class's rule for one value of a resource set, after the common checks: "Hostname"
// and "ManagerType" cannot be changed (2652-022), "LocalHostname" must be a host name
// (2652-006). The error (the caller's), or null. Reentrant.
cu_error_t *msSetValueFault(const rm_attribute_value_t &value);

// The polling-interval action's input check: structured data of one ZT_INT32 element.
inline bool pollingInputValid(const zt_structured_data_t *input)
{
    return input && input->element_count == 1 && input->elements[0].data_type == ZT_INT32;
}

// The checks of a "RefreshNodeInfo" input: structured data of a
// non-empty text and the operation 0.
bool refreshInputValid(const zt_structured_data_t *input);

// Grants (operation 0) or takes back (1) a management server's access in the stanzas of
// classes of the DIZ daemon's access control file: root on the server read-write and
// everyone else on it read-only, by host (root@H, H) and, with its node id N, by node
// (root@0x<N>, 0x<N>), each with its comment; taking back also removes the first of them
// from the stanza "OTHER". The DIZ daemon rereads the file whatever the edits gave. 0, or
// the OR of the edits' results; 1 for a host that is not a host name or whose root
// identity would not fit the file's 128 characters.
int updateACLFileEntries(const char *host, int operation, const std::vector<std::string> &classes,
                         const zt_uint64_t *nodeId);

// What a server's manage answer gave: its node id and its public key (host token bytes).
struct ManageAnswer {
    zt_uint64_t serverNodeId = 0;
    std::vector<unsigned char> serverKey;
};

// The result of a "RequestNodeManagement" invoke's responses, as RequestNodeManagement
// reports it: 0 an answer of the right shape (one structured data: a binary signature, the
// server's node id as ZT_UINT64 and its key as a non-empty binary; *answer filled); 7 no
// response; 8 access denied (0x40010); 9 no such action (0x30040); 10 manager not
// available (0x4000a); 11 it ended (0x4000b, 0x4000c); 12 other than one structured data
// or one of another shape; 13 this node not authenticated (0x70001..0x70003); 666 any
// other error. *text: the first response's error text (empty when none). Reentrant.
int manageAnswerResult(const mc_class_action_rsp_2_t *responses, zt_uint32_t count, ManageAnswer *answer,
                       std::string *text);

// The code level a server's action query answered (0 without the manage request, 1 with
// it, 512 not learned; *text the error text for 512). Reentrant.
int msLevelOf(const mc_qdef_actions_rsp_t *responses, zt_uint32_t count, std::string *text);

// A "QOR.HostPublic" query's node id: 0 with *nodeId, else getMSNodeID's results 2 to 10.
int msNodeIdOf(const mc_query_rsp_t *responses, zt_uint32_t count, zt_uint64_t *nodeId);

// The system description the manage request carries: 13 elements (0 the value 0, then six
// pairs of a managed-node attribute id and its value); its texts are owned by the vector.
struct SystemDescription {
    std::vector<zt_structured_data_element_t> elements;
    std::vector<std::string> texts;
};

// The manage request's elements: version (0 unsigned, 512 signed), an empty digest, local
// host name, node id, MTMS, the public key, then the description from its element 1 while
// the request holds fewer than 30. The pointers lead into the arguments.
std::vector<zt_structured_data_element_t> manageRequestElements(zt_uint32_t version, zt_binary_t *digest,
                                                                const char *localHost, zt_uint64_t nodeId,
                                                                const char *mtms, zt_binary_t *publicKey,
                                                                const SystemDescription &description);

// Whether the handle still names a resource on that session.
bool _verifyHandle(mc_sess_hndl_t session, zt_resource_handle_t *handle);

class ManagementServerRcp;

class ManagementServerRccp : public rmsk::Rccp {
public:
    ManagementServerRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    ~ManagementServerRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;
    void invokeClassAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;

    // The interval between firmware checks (0: none). A negative value or the current one
    // changes nothing; otherwise the periodic check is rescheduled (none for 0).
    void _setRTASPollingInterval(int seconds);
    int pollingInterval();
    // The firmware check (argument: the class): one at a time, whether scheduled or
    // started by a refresh, so that one console is never defined twice.
    static void _RTASCallBack(void *arg);
    void firmwareCheck();
    void refreshConfig(kestiv_rmf::RMSimpleResponse *response) override;

    // Every stored resource of that manager type text: host name -> handle. 0, or -1 when
    // the table cannot be read.
    int _getCurrentRCPs(std::map<std::string, zt_resource_handle_t> &out, const char *typeText);
    // Resources of server host of that manager type; -1 when the table cannot be read, the
    // host is null or the type is outside 0..1 (then no query is made).
    int _getMSCount(const char *host, int type);
    // Calls fn with each stored resource (null for a row without a resource object): with
    // a host, the rows of that server and manager type text, else every row. The number of
    // rows, -1 when the table cannot be read.
    int _forEachResource(const char *host, const char *type, void (*fn)(ManagementServerRcp *, void *), void *arg);

    zt_uint64_t nodeId() const { return _NodeID; }

    // Sessions to a management server's DIZ daemon (null host: the local one). Every start
    // of this process's own sessions, and the unauthenticated mode around one, run under
    // one process-wide mutex, since the mode is the process environment.
    static int startDIZsession(const char *host, mc_sess_hndl_t *session, mc_session_opts_t options,
                               cu_error_t **error = nullptr);
    static int stopDIZsession(mc_sess_hndl_t session);
    static void setUNAUTHmode();
    static void clearUNAUTHmode();
    // An unauthenticated session to host (setUNAUTHmode, startDIZsession, clearUNAUTHmode).
    static int startUnauthSession(const char *host, mc_sess_hndl_t *session, cu_error_t **error);
    static int refreshLocalDIZ();
    // This host's canonical name: 0; 1 the short name only (it does not resolve); 2 none.
    static int getLocalHostName(char *buffer, size_t size);
    // This host's public key token as bytes: 0, or sec_get_localhost_token's result.
    static int getLocalHostPK(std::vector<unsigned char> &key);
    SystemDescription _GetSystemInformation() const;

    // The server's code level: 0 no manage request, 1 with it, 128 no session, 512 not
    // learned (*error set for 128 and 512).
    int determineMSLevel(const char *host, cu_error_t **error);
    int getMSNodeID(const char *host, zt_uint64_t *nodeId, cu_error_t **error);
    int getMSNodeID(mc_sess_hndl_t session, zt_uint64_t *nodeId, cu_error_t **error);

    // The manage request and its follow-up (access entries, the server's key stored):
    // 0 done; 1 no session; 2 a manager type other than 0, 1; 3 access entries not
    // written; 4 the request failed; 5 the key not stored. *error may stay null.
    int DefineNode(const char *host, int type, const char *localHost, ManageAnswer *answer, sec_buffer_t key,
                   int reserved, cu_error_t **error, bool storeKey);
    // 0 answered; the codes 1 to 15 and 666 of the manage request (see manageAnswerResult).
    int RequestNodeManagement(const char *host, int type, const char *localHost, int method, ManageAnswer *answer,
                              sec_buffer_t key, cu_error_t **error, mc_sess_hndl_t *session) const;

    // Console enrolment: 0 enrolled; 2 no unauthenticated session; 3 "setACL" failed; 4
    // its answer not proven; 5 the console's key not stored; 6 no authenticated session;
    // 7 managed node not defined; 8 access entries not written, or the rollback could
    // not reach the console. From 6 on, the steps done are undone.
    int _VSKDefine(const MgmtSvrInfo &record, const char *localHost);
    // The key trade: 0 with *responses the caller's (mc_free_response_1); 2 to 7 as the
    // steps that failed (no local key 4, the call 5, access denied 6, not one structured
    // data 7, signing 3, conversion 2).
    int _callSetACL(mc_sess_hndl_t session, mc_class_action_rsp_2_t **responses, zt_uint32_t *count,
                    const MgmtSvrInfo &record, const char *localHost);
    // Its reversal: 0; 2 signing, 3 conversion, 4 the call, 5 access denied, 6 values
    // returned.
    int _callClearACL(mc_sess_hndl_t session, const MgmtSvrInfo &record, const char *localHost);
    int _validateSetACLResponse(const zt_structured_data_t *answer, const MgmtSvrInfo &record) const;
    // This node's "QOR.ManagedNode" on the console: 1 found (*handle filled), 0 none, 2
    // access denied, -2 denied with no selection done, -1 failure or more than one.
    int _getManagedNodesRH(mc_sess_hndl_t session, const char *host, zt_resource_handle_t *handle);
    // 0 exists or made; 1 the call failed; 2 access denied; 3 other failure.
    int _createVSKManagedNode(mc_sess_hndl_t session, const MgmtSvrInfo &record, const char *localHost);
    // The console's key (a binary element) under host in the trusted host list: 0 or 1.
    int storePublicKey(const char *host, const zt_structured_data_element_t *element);
    int removePublicKey(const char *host);
    // An informational audit record of catalog message number (set 1) with its inserts in
    // the class's environment; skipped when it could not be opened at the class's start.
    void auditInfo(int number, const char *defaultText, const char *insert,
                   const char *insert2 = nullptr) const;
    // The same through a fresh environment closed at once, for the records written where
    // the class's may not be at hand (a duplicate firmware slot, no local host name).
    static void auditOnce(int number, const char *defaultText, const char *insert);
    // An environment of the class's component and catalog, or null (traced).
    static zt_audl_ptr openAudit();

    // The table upkeep: the distributed DIZ table rebuilt, and a server's entry deleted,
    // 20 seconds later.
    void SetDDIZTable2AllManagementServerResources();
    void scheduleDDIZInfoDelete(zt_uint64_t nodeId);

private:
    // The agent's own define of a console resource from a firmware record (no client).
    void defineConsole(const std::string &host, const std::string &text);
    void removeResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                         zt_resource_handle_t *handles, unsigned int count);
    void _SetRTASPollingInterval_Action(kestiv_rmf::RMActionResponse *response, zt_structured_data_t *input);
    void _RefreshNodeInfo_Action(kestiv_rmf::RMActionResponse *response, zt_structured_data_t *input);

    RTASSentry RTAS{DefRTASPollingInterval};
    std::mutex _check_mutex; // one firmware check at a time
    SystemInfo systemInfo;
    pthread_mutex_t _registry_mutex;
    pthread_mutex_t _RTASPollingInterval_mutex;
    int _RTASPollingInterval = 0;
    kestiv_rmf::RMSchedule _scheduler;
    void *_callback = nullptr;
    zt_uint64_t _NodeID = 0;
    // Opened at the class's start, closed at its end; the library serialises its records.
    zt_audl_ptr audlenv = nullptr;
};

// A resource: its values live in its row; a set may change only "LocalHostname", which
// repeats the manage request under the new name.
class ManagementServerRcp : public rmsk::Rcp {
public:
    ManagementServerRcp(const zt_resource_handle_t *handle, rmsk::Rccp *rccp);
    cu_error_t *checkSetValue(rm_attribute_value_t *value) override;

    ManagementServerRccp *getRccp() { return static_cast<ManagementServerRccp *>(getSkRccp()); }
    // One text or number of the row: 0, or 1 when it cannot be read.
    int textAttr(int id, std::string &out);
    int nodeIdAttr(int id, zt_uint64_t &out);
    int MSNodeIDChanged(zt_uint64_t nodeId);
    // The server's code level, learned once (128 until then); a define that stored it sets
    // it, and _getMSLevel asks the server while it is not known.
    int _getMSLevel(cu_error_t **error);
    void setMSLevel(int level) { _MSCodeLevel = level; }
    // 0 "DKT", 1 "NYL", -1 unreadable or another text (audited, 2652-029).
    int _getManagerTypeAsInt();
    // Brings a console resource up to date with a firmware record: 0, or 1 (the stored
    // record stays, so the next check tries again).
    int verifyRTASInfo(const char *text);
    void setRTASInfo(const char *text);
    std::string currentRTAS();
    // "SyncData": no attribute can be synchronised; always 0.
    int SyncAttributes(zt_structured_data_t *input);
    void invokeAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;
    // Console enrolment up to date: 0, or _VSKDefine's result.
    int _ChangeVSK(const MgmtSvrInfo &record);
    // Withdraws a console's enrolment: 0; 3 no session; 4 managed node not removed; 5
    // "clearACL" failed (enrolled again).
    int VSKUndefine();
    // 0 removed; 1 not found exactly once or refused; 2 refused (0x40010); 3 call failed.
    int _undefineManagedNode(mc_sess_hndl_t session);

private:
    std::mutex _rtas_lock;
    std::string _currentRTAS_string; // under _rtas_lock; never traced (it holds the key)
    std::atomic<int> _MSCodeLevel{128};
};

} // namespace nylagent

#endif
