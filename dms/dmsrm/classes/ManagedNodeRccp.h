// The managed nodes, class "QOR.ManagedNode": one resource per node of the management
// domain, keyed by its unique "Hostname", with its node id ("UniversalId", unique when not
// 0), the data hardware control needs and what installation tools keep of it. Every
// change goes to two more places and is rolled back when one fails: the node's resource
// of "QOR.NodeHwCtrl" (NodeHwCtrlIface) and the DIZ daemon's managed-node table. "Status"
// follows the node's management-server events, "PowerStatus" is its hardware control
// resource's. The number of nodes is bounded by the domain settings' "MaxNumNodesInDomain"
// (negative: no bound) at define.
#ifndef DMSRM_MANAGEDNODERCCP_H
#define DMSRM_MANAGEDNODERCCP_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <mc_api.h>

#include "DistributedDIZ.h"
#include "NodeDIZIface.h"
#include "NodeHwCtrlIface.h"
#include "dmsrm_class.h"
#include "dmsrm_sched.h"

namespace dmsrm {

enum : int {
    MN_RESOURCE_HANDLE = 0,
    MN_VARIETY = 1,
    MN_HOSTNAME = 2,
    MN_NAME = 8,
    MN_UNIVERSAL_ID = 20,
    MN_NODE_IDS = 24,
    MN_ALLOW_MANAGE_REQUEST = 26,
    MN_MANAGEMENT_SERVER = 27,
    MN_MODE = 33,
    MN_LAST = 37,
};
constexpr int MN_DYN_CONFIG_CHANGED = 0, MN_DYN_STATUS = 1, MN_DYN_POWER_STATUS = 2;
constexpr zt_uint32_t kStatusUnknown = 127;

const rmsk::ClassValues &managedNodeValues();

// The managed-node resources of this process (rows loaded at start, nodes defined, less
// those undefined).
zt_uint32_t numNodesInDomain();

// Whether a managed-node attribute id is one a node may set of itself (its data pulled by
// "SyncData"): never its host name, console or hardware control settings, its manage
// permission, this server's name or its mode.
bool nodeMaySet(int id);

class DmsCtrlRccp;
class ManagedNodeRcp;

class ManagedNodeRccp final : public DmsRccp {
public:
    // Needs "QOR.DmsCtrl" and "QOR.NodeHwCtrl" made first. Every stored row is loaded, also
    // beyond the node limit (traced and logged with 2655-031); each node's hardware
    // control resource made or updated from its row (a failure throws RMOperError).
    ManagedNodeRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    ~ManagedNodeRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;

    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;

    // A new node from a define's attributes: 0 and its handle, or -1 with *err (nothing
    // stored then).
    int createResource(rm_attribute_value_t *values, unsigned int count, zt_resource_handle_t *handle,
                       cu_error_t **err);

    // Look-ups: the node reserved (the caller unreserves), or null (also for a null or
    // empty name and for id 0).
    ManagedNodeRcp *getRcpByHostname(const char *hostname);
    ManagedNodeRcp *getRcpByUniversalId(zt_uint64_t id);
    // 1 a node has the name, 0 none (also null); -1 with *err for an empty name.
    int hostnameExists(const char *hostname, cu_error_t **err);
    // 1 a node has the id, 0 none (also for 0).
    int universalIdExists(zt_uint64_t id);

    // The node's "Status" from a management-server event (reported when it changed).
    void setHeartbeat(const char *hostname, zt_uint32_t value);
    // The nodes of the names report "PowerStatus" (the power-status poll's callback).
    void PowerStatusChangeCB(const std::vector<std::string> &hostnames);

    // The node limit of the domain settings (-1: none).
    int nodeLimit();

    // The manage request's side (node authentication class). The node of the id, else of
    // the name, reserved (the caller unreserves); null when none, or with *err (268,
    // message 33) when the id's node has another name and a node of the name exists too.
    ManagedNodeRcp *hostExists(const char *hostname, zt_uint64_t id, cu_error_t **err);
    // 0 no such node, 1 a node whose "AllowManageRequest" is not 1, 2 one whose it is, 127
    // with *err.
    int isAllowMngReq(const char *hostname, zt_uint64_t id, cu_error_t **err);
    // The node updated from values (hostExists), else created as a define would: this
    // server's node id, or 0 with *err.
    zt_uint64_t createOrUpdateResourceRetNodeId(const char *hostname, zt_uint64_t id, rm_attribute_value_t *values,
                                                unsigned int count, cu_error_t **err);
    // "AllowManageRequest" 1 of the host's node back to 0 (notified); others untouched.
    void resetAllowManageReqAttr(const char *hostname);
    // The host's node "Managed" (notified) unless it is; the groups told.
    void reqNodeMgmtSuccCB(const char *hostname);
    // The node of the name or id (hostExists) updated from values, else created as a define
    // would: a new copy of its handle (the caller frees it), also when the update failed
    // and *err is set; null with *err when neither could be tried.
    zt_resource_handle_t *createOrUpdateResource(const char *hostname, zt_uint64_t id, rm_attribute_value_t *values,
                                                 unsigned int count, cu_error_t **err);

    NodeHwCtrlIface &getHwCtrlIface() { return *itsHw; }
    NodeDIZIface &getDIZIface() { return *itsDiz; }

    // The callback of the management-server event registration (argument: this class);
    // it frees the event.
    static void mgmtSvrCfgChngEvntCB(mc_sess_hndl_t session, mc_event_2_t *event, void *cls);
    // One such event: "Status" 1 for an ordinary event, 0 for error 0x40011, 127 for a
    // resource gone (unassigned, or error 0x40002), which also makes the node pre-managed
    // again when the resource named this server.
    void mgmtSvrEvent(const mc_event_2_t *event);
    void rsrcUndefCB(const char *hostname, const char *serverName);
    // The name the node knows this server by: its "ManagementServer", else this host's
    // primary name.
    std::string serverNameFor(ManagedNodeRcp *rcp);

    // The DIZ daemon's managed-node table (ddiz/ManagedNodeTable.cpp), each 0 or the
    // failing code: the whole table from the stored nodes; the entry of a host's node
    // added (-1: no such node) or deleted; an entry moved after a change of host name or
    // node id; one update cycle of one entry (ids: the host's names and addresses).
    int sendAllManagedNodesRESMOND();
    int addNodeRESMOND(const char *hostname);
    int removeNodeRESMOND(const char *hostname);
    int updateNodeRESMOND(const char *oldHostname, zt_uint64_t oldId, const char *newHostname, zt_uint64_t newId);
    int updateDIZNodeInfo(di_table_op_t kind, zt_uint64_t id, const char *hostname, const HostIdList *ids);
    // The distributed session: a new start 20 s from now (once); its callback thread
    // started and recorded with the control point (0, or -1 with nothing left running).
    void scheduleDDIZUpdate();
    int createDIZCBThread(mc_sess_hndl_t session);
    DdizSession &ddizState() { return *itsDdiz; }

private:
    int addResourceData(const char *hostname, rm_attribute_value_t *values, unsigned int count,
                        std::vector<char *> &names, std::vector<zt_value_t *> &places,
                        std::vector<zt_data_type_t> &types, const zt_resource_handle_t *handle, cu_error_t **err);
    int removeResourceData(ManagedNodeRcp *rcp, cu_error_t **err);
    void initializeNodeHwCtrlResources();
    template <typename V> ManagedNodeRcp *firstRcp(const char *selection, V value);

    // No attempt runs or is added after it; the session ended, its thread waited for.
    void endDistributedSession();

    DmsCtrlRccp *itsDmsCtrl;
    std::unique_ptr<NodeHwCtrlIface> itsHw;
    std::unique_ptr<NodeDIZIface> itsDiz;
    std::shared_ptr<DdizSession> itsDdiz;
    Scheduler *itsScheduler = nullptr; // under itsDdiz->schedLock
    void *itsScheduled = nullptr;       // the last attempt added
};

class ManagedNodeRcp final : public DmsRcp {
public:
    ManagedNodeRcp(const zt_resource_handle_t *handle, ManagedNodeRccp *rccp);

    // A client's set: the common checks and the class's (host name and node id unique,
    // "AllowManageRequest" 0 or 1), the valid values written with the DIZ table and the
    // hardware control resource following, all three rolled back when one fails.
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;
    // The internal update: the first failing value ends it, nothing written; strings equal
    // to the stored ones are not written. 0, or -1 with *err.
    int updateAttributeValues(rm_attribute_value_t *values, unsigned int count, cu_error_t **err);
    bool dynamicValue(int id, zt_value_t *value) override;
    // Action 0 "SyncData": the node's own data pulled and applied (only what a node may
    // set); others 0x1000E; then complete.
    void invokeAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;
    // Sends the change notification of one attribute written by the class (when on), then
    // "ConfigChanged" (when monitored).
    void attrValChngNotification(zt_value_t value, int id);

    char *getHostName() { return stringAttr(MN_HOSTNAME); }
    zt_uint64_t getHostUniversalId();
    zt_uint32_t getStatus() const { return itsStatus.load(); }
    // Stores the status: 0 when it did not change, else 1 after reporting "Status".
    int setHeartbeat(zt_uint32_t status);

    ManagedNodeRccp *getNodeRccp() { return static_cast<ManagedNodeRccp *>(getRccp()); }

private:
    void syncData(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input);
    // The checks of both forms; for each value its error or null, and what the write needs.
    struct Plan;
    void plan(rm_attribute_value_t *values, unsigned int count, bool stopAtFirst, Plan &p);
    void tellGroups(const Plan &p);
    int updateResourceData(Plan &p, rm_attribute_value_t *values, unsigned int count, cu_error_t **err);

    std::atomic<zt_uint32_t> itsStatus;
};

} // namespace dmsrm

#endif
