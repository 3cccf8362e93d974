// The nodes' hardware control, class "QOR.NodeHwCtrl": one resource per node, keyed by
// "Hostname", naming its control point ("HWControlPoint", "PowerMethod") and its
// identity there. A node whose data is complete is listed by its control point, whose
// polls keep its "PowerStatus"; the class action "PowerAction" runs a plug-in action for
// nodes, one thread per control point in parallel. The pre-managed and managed node
// classes keep these resources in step with theirs through NodeHwCtrlIface.
#ifndef DMSRM_NODEHWCTRLRCCP_H
#define DMSRM_NODEHWCTRLRCCP_H

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "dmsrm_class.h"

namespace dmsrm {

enum : int {
    NHC_RESOURCE_HANDLE = 0,
    NHC_VARIETY = 1,
    NHC_NAME = 2,
    NHC_HOSTNAME = 3,
    NHC_HW_CONTROL_POINT = 4,
    NHC_HW_CONTROL_NODE_ID = 5,
    NHC_POWER_METHOD = 6,
    NHC_HW_TYPE = 7,
    NHC_HW_MODEL = 8,
    NHC_HW_SERIAL_NUM = 9,
    NHC_LPAR_ID = 10,
    NHC_INSTALL_ADAPTER_MACADDR = 15,
    NHC_NODE_IDS = 16,
    NHC_LAST = 16,
};
constexpr int NHC_DYN_CONFIG_CHANGED = 0, NHC_DYN_POWER_STATUS = 1;

// Power status values.
constexpr zt_uint32_t kPowerOff = 0, kPowerOn = 1, kPowerUnknown = 127, kPowerIncomplete = 128;

const rmsk::ClassValues &nodeHwCtrlValues();

// The power status callback: (argument, the host names whose status changed in a poll).
using PowerStatusChangeCB = void (*)(void *argument, const std::vector<std::string> &hostnames);

class HwCtrlPointRccp;
class NodeHwCtrlRcp;

class NodeHwCtrlRccp final : public DmsRccp {
public:
    // The tables; each stored row's node registered with its control point (a row whose
    // control point cannot be registered is deleted). Needs "QOR.HwCtrlPoint" made first.
    NodeHwCtrlRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);
    ~NodeHwCtrlRccp();

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;

    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;
    // Action 0 "PowerAction"; others 0x1000E; then complete.
    void invokeClassAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;

    // The node of hostname, reserved (the caller unreserves), or null; an empty name sets
    // *err (0x18000, message 35); err may be null.
    NodeHwCtrlRcp *hostnameExists(const char *hostname, cu_error_t **err);
    // The first resource whose "Hostname" is exactly hostname (a selection with the name
    // bound), reserved, or null.
    NodeHwCtrlRcp *getRcpByHostname(const char *hostname);
    // Takes the node off its control point and removes it: 0 (also when there is none),
    // or -1 with *err.
    int removeNodeHwCtrlRsrc(const char *hostname, cu_error_t **err);
    // The node of hostname updated with the attributes (ids of this class; its control
    // point follows, "Name" follows "Hostname"), or made from them when there is none:
    // 0, or -1 with *err.
    int createOrUpdateNodeHwCtrlRsrc(const char *hostname, rm_attribute_value_t *values, unsigned int count,
                                     cu_error_t **err);
    // Attributes 3 to 15 of the node of hostname, in id order (values the caller frees
    // with freeAttrs): 13 entries; none when there is no such node (*err null) or the
    // read failed (*err set).
    std::vector<rm_attribute_value_t> getNodeHwCtrlAttrData(const char *hostname, cu_error_t **err);
    // The node's power status; 127 when there is none or the look-up fails.
    zt_uint32_t getPowerStatus(const char *hostname);

    // A new node from a define's attributes: its handle into *handle and 0, or -1 with
    // *err (nothing stored then).
    int createResource(rm_attribute_value_t *values, unsigned int count, zt_resource_handle_t *handle,
                       cu_error_t **err);

    void powerAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input);
    // Whether a PowerAction input may run: 2 or 3 elements, the action code (a string, not
    // one of the codes clients may not run), the host names (a string array), and a third
    // an i32; *debug 1 when that third one is 1.
    static bool validPowerActionInput(const zt_structured_data_t *input, int *debug);

    void setPowerStatusChangeCB(PowerStatusChangeCB function, void *argument);
    // Calls the callback (when one is set) with the changed names.
    void powerStatusChanged(const std::vector<std::string> &hostnames);

    HwCtrlPointRccp *hwCtrlPoints();
    // Serialises the resolver (gethostbyname and gethostbyaddr are not reentrant).
    pthread_mutex_t *resolverMutex() { return &itsResolver; }

    // Registers the node with its control point when its data is complete: 0 (power
    // status 127 then), or -1 with *err; incomplete data changes nothing.
    int checkForHwCtrlInfo(NodeHwCtrlRcp *rcp, cu_error_t **err);
    // Takes the node off its control point (when it names one): 0, or -1 with *err.
    int detach(NodeHwCtrlRcp *rcp, cu_error_t **err);

private:
    NodeHwCtrlRcp *lookUp(const char *hostname, cu_error_t **err);

    pthread_mutex_t itsResolver;
    pthread_mutex_t itsAnswers; // the action threads' answers to one response, one at a time
    pthread_mutex_t itsCallbackMutex;
    PowerStatusChangeCB itsCallback;
    void *itsCallbackArg;
};

class NodeHwCtrlRcp final : public DmsRcp {
public:
    NodeHwCtrlRcp(const zt_resource_handle_t *handle, NodeHwCtrlRccp *rccp);

    zt_uint32_t getPowerStatus() const { return itsPowerStatus.load(); }
    // Stores the status: 0 when it did not change, else 1 after reporting "PowerStatus".
    int updatePowerStatus(zt_uint32_t status);
    // The status without a report.
    void setPowerStatus(zt_uint32_t status) { itsPowerStatus.store(status); }
    // Copies of "Hostname" and of a string attribute (the caller frees them), or null.
    char *getHostName() { return getCurStrAttrValue(NHC_HOSTNAME); }
    char *getCurStrAttrValue(int id);
    // An internal update (the managed-node classes): the common checks of a set, the
    // first failing value ends it with nothing written; then written, "Name" following
    // "Hostname", the control point following the data. 0, or -1 with *err.
    int updateAttributeValues(rm_attribute_value_t *values, unsigned int count, cu_error_t **err);
    // A client's set: the common one (checks, write, answers), then "Name" follows
    // "Hostname" and a node whose control point data changes moves to the new point.
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;
    bool dynamicValue(int id, zt_value_t *value) override;

    NodeHwCtrlRccp *getNodeRccp() { return static_cast<NodeHwCtrlRccp *>(getRccp()); }

private:
    std::atomic<zt_uint32_t> itsPowerStatus;
};

} // namespace dmsrm

#endif
