// rmf-area: classes
// The resource control point: one object per resource the DIZ daemon works with, the
// base of every manager's resource objects. It holds the resource's 20-byte handle,
// the RM API token of the bound resource and its variety, counts its users (1 for its
// creator, one per binding and per worker that reserved it) and is deleted when the
// count falls to 0 after deleteRcp marked it deleted. Its defaults answer attribute
// reads from the class's resource table, attribute changes through the class's
// versioned-update object (carried over to the constituents of an aggregate), change
// notification and monitoring; control requests, actions and ACLs go to the library's
// defaults.
//
// Requests may arrive on several dispatch threads at once; the defaults take no object
// lock (that is for managers: lockRcp) and never throw. The use count changes under the
// count lock; the final delete happens under the class's list lock, so
// RMRccp::findAndReserveRcp never returns an object being deleted.
#ifndef KESTIV_RMF_RMRCP_H
#define KESTIV_RMF_RMRCP_H

#include <cu_error.h>
#include <rm_api.h>
#include <zt.h>

namespace kestiv_rmf {

class RMRccp;
class RMRmcp;
struct RMClassDef;
class RMAttributeValueResponse;
class RMAttributeIdResponse;
class RMActionResponse;
class RMSimpleResponse;
class RMGetAclResponse;

// The resource request named to getTargetNodeId.
enum RMResourceOps : zt_uint32_t {
    RM_RESOPS_GET_ATTRIBUTE_VALUES = 0,
    RM_RESOPS_SET_ATTRIBUTE_VALUES = 1,
    RM_RESOPS_INVOKE_ACTION = 2,
    RM_RESOPS_ENABLE_PERS_ATTR_NOTIFICATION = 3,
    RM_RESOPS_START_MONITORING = 4,
    RM_RESOPS_ONLINE = 5,
    RM_RESOPS_OFFLINE = 6,
    RM_RESOPS_RESET = 7,
    RM_RESOPS_GET_ACL = 8,
    RM_RESOPS_SET_ACL = 9
};

class ZT_EXPORT RMRcp {
public:
    // Copies the handle and registers with rccp (rccp->addRcp) last; RMOperError
    // ("malloc") registers nothing. The form with values takes the variety from a
    // "Variety" value first among them, else the attribute's default, else 1; it needs
    // a class built from a definition.
    RMRcp(const zt_resource_handle_t *handle, RMRccp *rccp, unsigned int variety);
    RMRcp(const zt_resource_handle_t *handle, RMRccp *rccp, rm_attribute_value_t *values,
          unsigned int count);

    // Virtual operations, in slot order.
    // Unregisters from the class (under its list lock).
    virtual ~RMRcp();
    virtual void setResourceVariety(unsigned int variety);
    virtual unsigned int getResourceVariety();
    // Marks the object deleted (no longer found, requests answered 2610-810) and returns
    // the creator's reference: deleted at once when nobody else holds it.
    virtual void deleteRcp();
    // Persistent resource attributes read by the resource's handle; a repeated id is
    // answered each time.
    virtual void getAttributeValues(RMAttributeValueResponse *response, int *ids,
                                    unsigned int count);
    // The manager's per-value checks of an attribute change; the default accepts.
    virtual void validateSetResourceParms(rm_attribute_value_t *values, cu_error_t **errs,
                                          unsigned int count);
    // All values in one versioned update, or none (NodeIDs of an aggregate re-forms its
    // constituents).
    virtual void setAttributeValues(RMAttributeIdResponse *response,
                                    rm_attribute_value_t *values, unsigned int count);
    virtual void invokeAction(RMActionResponse *response, int action,
                              zt_structured_data_t *input);
    virtual void enablePersResourceAttrsNotification(RMAttributeValueResponse *response,
                                                     int *ids, unsigned int count);
    virtual void disablePersResourceAttrsNotification(RMAttributeIdResponse *response,
                                                      int *ids, unsigned int count);
    virtual void reportPersAttributeValues(int *ids, unsigned int count,
                                           RMAttributeValueResponse *response);
    virtual void startMonitoringResourceAttrs(RMAttributeValueResponse *response,
                                              rm_monitoring_data_t *items, unsigned int count);
    virtual void startMonitoring(int id, unsigned int interval);
    virtual void stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids,
                                             unsigned int count);
    virtual void stopMonitoring(int id);
    virtual void reportDynAttributeValues(int *ids, unsigned int count,
                                          RMAttributeValueResponse *response);
    // Control requests and ACLs: the library's defaults (2610-816 for the control ones).
    virtual void online(RMSimpleResponse *response, zt_uint64_t *nodes, unsigned int nodeCount,
                        zt_structured_data_t *options);
    virtual void offline(RMSimpleResponse *response, rm_offline_opts_t opts,
                         zt_structured_data_t *options);
    virtual void reset(RMSimpleResponse *response, zt_structured_data_t *options);
    virtual void getResourceACL(RMGetAclResponse *response);
    virtual void setResourceACL(RMSimpleResponse *response, zt_binary_t *acl);
    // Where a request runs: 0 here, else the node to redirect it to.
    virtual zt_uint64_t getTargetNodeId(RMResourceOps op);
    // Outcomes of a versioned change of the resource's row; the defaults do nothing.
    virtual void chgResourceApplied(rm_attribute_value_t *values, unsigned int count,
                                    zt_structured_data_t *userData);
    virtual void chgResourceCommitted(rm_attribute_value_t *values, unsigned int count,
                                      zt_structured_data_t *userData);
    virtual void chgResourceAborted(rm_attribute_value_t *values, unsigned int count,
                                    zt_structured_data_t *userData);

    // The use count: reserve adds one, unreserve drops one and deletes the object when
    // it reaches 0 (it must be marked deleted then: otherwise the process stops).
    void reserve();
    void unreserve();
    int isDeleted();

    RMRccp *getRccp();
    RMRmcp *getRmcp();
    zt_resource_handle_t *getResourceHandle(); // points into the object
    void *getLibraryToken();
    void setLibraryToken(void *token);
    int isBoundTo();

    // The object lock, with the thread library's codes.
    int lock();
    int trylock();
    int unlock();

    // Monitoring bits (dynamic resource attribute ids) and notification bits (persistent
    // resource attribute ids), as RMRccp's.
    void setMonitoringFlag(int id);
    int testMonitoringFlag(int id);
    void clearMonitoringFlag(int id);
    void setNotificationFlag(int id);
    int testNotificationFlag(int id);
    void clearNotificationFlag(int id);

    // The common per-value checks of an attribute change against def's persistent
    // resource attributes.
    void validateSetResourceParmsCommon(RMClassDef *def, rm_attribute_value_t *values,
                                        cu_error_t **errs, unsigned int count);

    // Notifications: the library's result, or -1 while unbound.
    int notifyPersistentResourceAttrsModified(rm_attribute_value_t *values,
                                              unsigned int count);
    int notifyDynamicResourceAttrsModified(rm_attribute_value_t *values, unsigned int count);

private:
    RMRcp(const RMRcp &) = delete;
    RMRcp &operator=(const RMRcp &) = delete;
    struct RMRcpData;
    RMRcpData *pItsData;
};

} // namespace kestiv_rmf

#endif
