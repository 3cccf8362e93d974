// The pre-managed nodes, class "QOR.PreManagedNode": nodes an administrator described to
// this server (host name, hardware identity, console, hardware control and installation
// settings) that are not managed yet. Each has a node hardware control resource
// ("QOR.NodeHwCtrl") made from its hardware attributes and kept in step on define, set and
// undefine (each rolled back when that resource cannot follow); its action
// "ConvertToManagedNode" makes or updates the managed node of its host name and leaves the
// pre-managed node in place.
#ifndef DMSRM_PREMANAGEDNODERCCP_H
#define DMSRM_PREMANAGEDNODERCCP_H

#include <memory>

#include "NodeHwCtrlIface.h"
#include "dmsrm_class.h"

namespace dmsrm {

enum : int {
    PMN_RESOURCE_HANDLE = 0,
    PMN_VARIETY = 1,
    PMN_HOSTNAME = 2,
    PMN_NAME = 8,
    PMN_NODE_IDS = 23,
    PMN_LAST = 29,
};

const rmsk::ClassValues &preManagedNodeValues();

class PreManagedNodeRccp final : public DmsRccp {
public:
    // Needs "QOR.NodeHwCtrl" made first. Every stored row's hardware control resource is
    // made or updated; a row for which that fails is traced, logged and left as it is (the
    // daemon starts without it in step).
    PreManagedNodeRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;

    // 1 a pre-managed node has the host name, 0 none, -1 with *err.
    int hostnameExists(const char *hostname, cu_error_t **err);
    NodeHwCtrlIface &getNodeHwCtrlIface() { return *itsHw; }

private:
    void initializeNodeHwCtrlResources();
    std::unique_ptr<NodeHwCtrlIface> itsHw;
};

class PreManagedNodeRcp final : public DmsRcp {
public:
    PreManagedNodeRcp(const zt_resource_handle_t *handle, PreManagedNodeRccp *rccp);

    // The common checks, a new host name unique (and "Name" following it); a change of a
    // hardware attribute updates the hardware control resource, or is written back with
    // 2655-010 for those attributes.
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;
    // Action 0 "ConvertToManagedNode"; others 0x1000E; then complete.
    void invokeAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;

    PreManagedNodeRccp *getPreRccp() { return static_cast<PreManagedNodeRccp *>(getRccp()); }

private:
    void convertToManagedNode(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input);
};

} // namespace dmsrm

#endif
