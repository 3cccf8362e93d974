// The door of the management domain, class "QOR.NodeAuthenticate": no resources, three
// class actions that a node's agent invokes over DIZ.
// - "RequestNodeManagement": the node asks to be managed; when the domain accepts it
//   (a known node allowed to ask again, or any node while "AddUnrecognizedNodes" is set,
//   or a request signed with the key of a console's CEC), its public key goes into the
//   trusted host list, its "QOR.ManagedNode" row is made or updated from the data it
//   sends, and it gets this server's node id and public key back.
// - "setACL", "clearACL": a partition proves with its CEC's key that it runs on a CEC of
//   this console; its root user gets read-write access and everybody else on it read
//   access to "QOR.ManagedNode" in ztdiz.acls, its key is trusted (and the reverse).
// The CEC keys live only in memory: one DES key per CEC of the console's CEC list
// (cecListCallback), pushed to the CEC's service processor, a failed push retried every
// 60 s through the scheduling seam. No console runs here, so no list arrives and every
// signed request is refused; the signed paths are the same code, driven by the tests.
//
// Threads: the actions run on the framework's dispatch threads, the retry on the
// scheduler's, the CEC list on its caller's. itsMutex guards both key tables and the
// retry handle.
#ifndef DMSRM_NODEAUTHENTICATERCCP_H
#define DMSRM_NODEAUTHENTICATERCCP_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ztsec_types.h>

#include "NYL_COMMON.h"
#include "NodeHwCtrlIface.h"
#include "dmsrm_class.h"
#include "dmsrm_sched.h"

namespace dmsrm {

class ManagedNodeRccp;
class DmsCtrlRccp;

// The class actions' ids (the row index of the class's action definitions).
enum : int { NA_SET_ACL = 0, NA_CLEAR_ACL = 1, NA_REQUEST_NODE_MANAGEMENT = 2 };
// "ParameterVersion" of a request signed with a CEC's key.
constexpr zt_uint32_t kSignedRequest = 0x200;

const rmsk::ClassValues &nodeAuthenticateValues();

// The DIZ access control file the class edits, the template that fills a missing one
// (null: the system's) and what has the DIZ daemon reread it after an edit (null:
// refreshdiz); set before the class is made (tests).
void setNodeAuthACLFile(const char *path, const char *templatePath, int (*refresh)() = nullptr);

// 1 when name may be stored as a node's name in the trusted host list and ztdiz.acls:
// labels of letters, digits and "-" (1 to 63 each, 255 in all), not "localhost" nor
// serverName (letter case ignored); else 0.
int isManageableHostname(const char *name, const std::string &serverName);

// The input checks of the actions, before anything is looked at: 0 when the input has
// the action's elements, of its types, with a host name that may be stored; else the
// message to answer: "RequestNodeManagement" 28 (count), 29 (types), 50 (host name, node
// id 0); "setACL" and "clearACL" 59.
int manageInputFault(const zt_structured_data_t *input, const std::string &serverName);
int aclInputFault(const zt_structured_data_t *input, int action, const std::string &serverName);

class NodeAuthenticateRccp final : public DmsRccp {
public:
    // The class table; the scheduler, the hardware control interface, the console test,
    // the class's ACL stanza (grantACLAccess).
    NodeAuthenticateRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    ~NodeAuthenticateRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    // Without a resource table: the framework's answers.
    void enumerateResources(kestiv_rmf::RMEnumResourcesResponse *response) override;
    void enumerateSelectResources(kestiv_rmf::RMEnumResourcesResponse *response, char *select) override;
    void validateResourceHandles(kestiv_rmf::RMValidateResourceHandlesResponse *response,
                                 zt_resource_handle_t *handles, unsigned int count) override;

    void refreshConfig(kestiv_rmf::RMSimpleResponse *response) override;
    void invokeClassAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;

    // The actions; setACL and clearACL return 0 done, 1 failed. Each answers the response.
    int setACL(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input);
    int clearACL(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input);
    void reqNodeMgmt(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input);

    // 0 refuse, 1 or 2 accept (2: a known node), 127 error (*err may be set).
    int checkIfCanManage(zt_structured_data_t *input, cu_error_t **err);
    // The managed node's attribute values of a request (Hostname, UniversalId, then the
    // pairs a node may set of itself); free with freeNodeSystemData.
    // The input has passed manageInputFault.
    static std::vector<rm_attribute_value_t> getNodeSystemData(const zt_structured_data_t *input);
    static void freeNodeSystemData(std::vector<rm_attribute_value_t> &values);

    // The signatures: 0 good, 1 bad or not binary, 3 no key for the MTMS.
    int verifyMessage(const char *mtms, zt_structured_data_element_t *first, int count,
                      zt_structured_data_element_t *signature);
    // A new signature (free) or null with *err (267, message 45).
    zt_binary_t *createSignature(const char *mtms, zt_structured_data_element_t *first, int count, cu_error_t **err);
    // 1 good, 0 bad, 127 no key (*err: 267, message 46).
    int verifySignature(const char *mtms, zt_structured_data_element_t *first, int count, zt_binary_t *signature,
                        cu_error_t **err);

    // The two entries of a partition's host in "QOR.ManagedNode" (and "OTHER" on remove):
    // 0, or the editor's result; 1 for a null or empty name.
    int updateACLFile(const char *hostname, bool remove);
    void grantACLAccess();
    void initVSKInfo();

    // The CEC keys: the list's new CECs get a key (pushed), the missing ones are forgotten.
    static void cecListCallback(void *self, char *unused, strent *cecs);
    void processCECList(strent *cecs);
    int pushKeysToCECs();
    int sendKey(const std::string &cec, const std::vector<unsigned char> &key);
    void enableSetKeyOnCECScheduler();
    void disableSetKeyOnCECScheduler();
    void tryToSetKeyOnCEC();
    static void tryToSetKeyOnCECFunc(void *self);

    // For the tests and the console: the CECs with a key, the pushed ones; whether a
    // retry is scheduled.
    std::vector<std::string> cecsWithKey();
    std::vector<std::string> cecsPushed();
    bool retryScheduled();
    // The hardware control interface replaced (tests).
    void useHwCtrlIface(std::unique_ptr<NodeHwCtrlIface> iface);
    // The CEC's key (a copy), empty when none; for the tests that sign as a partition.
    std::vector<unsigned char> keyOf(const std::string &cec);

private:
    // Callers hold itsMutex. 0 and the key, or 1.
    int getSecretKey(const char *mtms, std::vector<unsigned char> &key);
    void addNewCECs(const std::vector<std::string> &cecs);
    void removeCECs(const std::vector<std::string> &cecs);
    void setCSPKeySuccess(const std::string &cec) { itsPushed[cec] = 1; }
    void setCSPKeyFailure(const std::string &cec) { itsPushed[cec] = 0; }
    void enableLocked();
    void disableLocked();
    ManagedNodeRccp *nodes();
    DmsCtrlRccp *settings();

    std::map<std::string, int> itsPushed;
    std::unique_ptr<Scheduler> itsScheduler;
    void *itsRetry = nullptr;
    std::unique_ptr<NodeHwCtrlIface> itsHw;
    std::map<std::string, std::vector<unsigned char>> itsKeys;
    std::mutex itsMutex;
    int itsOnConsole = 0;
};

} // namespace dmsrm

#endif
