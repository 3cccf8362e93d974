// rmf-area: classes
// The resource class control point: one object per resource class a manager serves,
// the base of every manager's class objects. It holds the class's identity, the RM API
// token of the bound class and the class's two method tables (the library's defaults
// and a copy with the framework's stubs), keeps the class's resource objects (each with
// a use count), and gives a default answer to every request, most of them real work
// over the class's registry tables: enumerate, select and validate resources, bind and
// unbind resource objects, notification of persistent and monitoring of dynamic class
// attributes, match sets, and (through the class's versioned-update object) resource
// definition, undefinition and class attributes. Built from a class definition it owns
// the tables /<prefix>/<name>/Class and /<prefix>/<name>/Resources of the manager's tree
// (class "QOR.Host": /QOR/Host/...), its versioned-update object and, when a dynamic
// attribute is sampled, a monitor.
//
// Requests arrive through the stubs on the dispatch threads, several at once; each
// default answers through its response object (exactly one ending operation) and never
// throws. The class lock is for managers (lockRccp); the list lock guards the resource
// objects. Lock order: class list lock, then a resource object's count lock; class list
// lock, then the control point's list lock.
#ifndef KESTIV_RMF_RMRCCP_H
#define KESTIV_RMF_RMRCCP_H

#include <cu_error.h>
#include <rm_api.h>
#include <RMAttrDefs.h>
#include <zt.h>

namespace kestiv_rmf {

class RMBaseTable;
class RMMonitor;
class RMRcp;
class RMRmcp;
class RMVerUpd;
class RMBindRCPResponse;
class RMUnbindRCPResponse;
class RMEnumResourcesResponse;
class RMValidateResourceHandlesResponse;
class RMDefineResourceResponse;
class RMUndefineResourcesResponse;
class RMSimpleResponse;
class RMAttributeValueResponse;
class RMAttributeIdResponse;
class RMActionResponse;
class RMGetAclResponse;

// The kind of object whose default method tables the library gives.
enum rm_object_type : zt_uint32_t { RM_OBJECT_BASIC = 0 };

// The class request named to getTargetNodeId.
enum RMClassOps : zt_uint32_t {
    RM_CLSOPS_ENUMERATE_RESOURCES = 1,
    RM_CLSOPS_ENUMERATE_SELECT_RESOURCES = 2,
    RM_CLSOPS_VALIDATE_RESOURCE_HANDLES = 3,
    RM_CLSOPS_DEFINE_RESOURCE = 4,
    RM_CLSOPS_UNDEFINE_RESOURCES = 5,
    RM_CLSOPS_REFRESH_CONFIG = 6,
    RM_CLSOPS_GET_ATTRIBUTE_VALUES = 7,
    RM_CLSOPS_SET_ATTRIBUTE_VALUES = 8,
    RM_CLSOPS_INVOKE_ACTION = 9,
    RM_CLSOPS_START_MATCHSET_MONITORING = 10,
    RM_CLSOPS_ENABLE_PERS_ATTR_NOTIFICATION = 11,
    RM_CLSOPS_START_MONITORING = 12,
    RM_CLSOPS_GET_ACL = 13,
    RM_CLSOPS_SET_ACL = 14,
    RM_CLSOPS_GET_NEW_RES_ACL = 15,
    RM_CLSOPS_SET_NEW_RES_ACL = 16
};

// Resource types (the "ResourceType" attribute); 4: a resource of a class without
// "NodeIDs" on a node in a cluster.
typedef zt_uint32_t diz_resource_type_t;
enum : diz_resource_type_t { DIZ_TYPE_FIXED = 0, DIZ_TYPE_FLOATING = 1, DIZ_TYPE_CONCURRENT = 2 };

// A class definition supplied by the manager and only read by the framework. Bit sets:
// bit i%8 of byte i/8 for persistent resource attribute i. properties: 0x01 resource
// names unique, 0x02 every resource fixed, 0x04 the resource type must agree with a
// "NodeIDs" attribute, 0x20 resource names well-formed.
struct RMClassDef {
    char *pClassName; // a prefix, a dot and a name
    zt_uint32_t properties;
    unsigned char *pInvAttrList;  // may not be given at definition
    unsigned char *pReqdAttrList; // must be given at definition
    unsigned char *pReqdRcpAttrs; // read from the row and handed to createRCP
    RMPersAttrDefs *pPersClassAttrs;
    zt_uint32_t persClassAttrCount;
    RMPersAttrDefs *pPersResAttrs;
    zt_uint32_t persResAttrCount;
    RMDynAttrDefs *pDynClassAttrs;
    zt_uint32_t dynClassAttrCount;
    RMDynAttrDefs *pDynResAttrs;
    zt_uint32_t dynResAttrCount;
    RMActionDefs *pClassActions;
    zt_uint32_t classActionCount;
    RMActionDefs *pResActions;
    zt_uint32_t resActionCount;
};

class ZT_EXPORT RMRccp {
public:
    // By name: no definition, no tables (setResourceTable gives one); type is passed to
    // the library for the default tables. RMClassNameMissing for a null or empty name.
    RMRccp(const char *className, rm_object_type type, RMRmcp *rmcp);
    // From a definition: flags bit 1 (2) no versioned-update object, bit 2 (4) no
    // tables, bit 3 (8) a monitor whatever the definition says. RMClassDefMissing for a
    // null definition or a class name without a usable ".". Both constructors register
    // the object with rmcp last and release everything when they throw.
    RMRccp(RMClassDef *def, RMRmcp *rmcp, unsigned int flags);

    // Virtual operations, in slot order.
    // Deletes every resource object left, the monitor and the owned tables, and
    // unregisters from the control point (not the versioned-update object: the control
    // point owns it).
    virtual ~RMRccp();
    virtual RMBaseTable *getClassTable();
    virtual RMBaseTable *getResourceTable();
    virtual RMMonitor *getMonitor();
    // The manager's factories of resource objects; the defaults make none (null, *err
    // untouched).
    virtual RMRcp *createRCP(zt_resource_handle_t *handle, cu_error_t **err);
    virtual RMRcp *createRCP(zt_resource_handle_t *handle, rm_attribute_value_t *values,
                             unsigned int count);
    // The resource objects, under the list lock: add (RMOperError "malloc"), remove,
    // find a live one by handle (null when none), find and reserve (the caller
    // unreserves), walk the live ones (fn under the list lock; 0 stops).
    virtual void addRcp(RMRcp *rcp);
    virtual void removeRcp(RMRcp *rcp);
    virtual RMRcp *findRcpByHandle(zt_resource_handle_t *handle);
    virtual RMRcp *findAndReserveRcp(zt_resource_handle_t *handle);
    virtual void enumerateRcps(int (*fn)(void *arg, RMRcp *rcp, int isLast), void *arg);
    // Binds each resource (an existing object, or one of createRCP), reserving it for
    // the binding; 0x10008 for a handle without object.
    virtual void bindRCP(RMBindRCPResponse *response, rm_bind_RCP_data_t *data,
                         unsigned int count);
    // Clears each bound object's token and unreserves it; an unbound one is answered
    // "Invalid handle specified.".
    virtual void unbindRCP(RMUnbindRCPResponse *response, RMRcp **rcps, unsigned int count);
    // Every "ResourceHandle" of the resource table, or of its rows matching select (the
    // client's string, handed to the registry as it is).
    virtual void enumerateResources(RMEnumResourcesResponse *response);
    virtual void enumerateSelectResources(RMEnumResourcesResponse *response, char *select);
    // One answer per handle: valid when its row (or, without a table, its object) exists.
    virtual void validateResourceHandles(RMValidateResourceHandlesResponse *response,
                                         zt_resource_handle_t *handles, unsigned int count);
    // Defines a resource through the versioned-update object (with one constituent per
    // node of an aggregate); one answer.
    virtual void defineResource(RMDefineResourceResponse *response,
                                zt_structured_data_t *options, rm_attribute_value_t *values,
                                unsigned int count);
    // The manager's checks of a define request: may set *err and change the variety and
    // type the framework chose. The default accepts.
    virtual void validateDefineParms(rm_attribute_value_t *values, unsigned int count,
                                     zt_structured_data_t *options, cu_error_t **err,
                                     unsigned int *variety, unsigned int *resourceType);
    // Undefines resources (an aggregate with its constituents); errors are answered
    // first, then the rest after the update.
    virtual void undefineResources(RMUndefineResourcesResponse *response,
                                   zt_structured_data_t *options,
                                   zt_resource_handle_t *handles, unsigned int count);
    // Answers success.
    virtual void refreshConfig(RMSimpleResponse *response);
    // Persistent class attributes from row 0 of the class table.
    virtual void getClassAttributeValues(RMAttributeValueResponse *response, int *ids,
                                         unsigned int count);
    // The manager's per-value checks of a class attribute change (errs: one per value);
    // the default accepts.
    virtual void validateSetClassParms(rm_attribute_value_t *values, cu_error_t **errs,
                                       unsigned int count);
    // Changes all values in one versioned update, or none.
    virtual void setClassAttributeValues(RMAttributeIdResponse *response,
                                         rm_attribute_value_t *values, unsigned int count);
    // The library's default (2610-814).
    virtual void invokeClassAction(RMActionResponse *response, int action,
                                   zt_structured_data_t *input);
    // Notification of persistent class attributes: sets or clears their bits; enabling
    // reports the newly enabled values (reportPersAttributeValues).
    virtual void enablePersClassAttrsNotification(RMAttributeValueResponse *response, int *ids,
                                                  unsigned int count);
    virtual void disablePersClassAttrsNotification(RMAttributeIdResponse *response, int *ids,
                                                   unsigned int count);
    // The enabled ones of ids from the class table: to response, or without one as a
    // notification.
    virtual void reportPersAttributeValues(int *ids, unsigned int count,
                                           RMAttributeValueResponse *response);
    // Monitoring of dynamic class attributes: sets the bit and calls startMonitoring per
    // id, then adds the sampled ones to the monitor; stopping reverses it.
    virtual void startMonitoringClassAttrs(RMAttributeValueResponse *response,
                                           rm_monitoring_data_t *items, unsigned int count);
    virtual void startMonitoring(int id, unsigned int interval);
    virtual void stopMonitoringClassAttrs(RMAttributeIdResponse *response, int *ids,
                                          unsigned int count);
    virtual void stopMonitoring(int id);
    // The manager's values of dynamic class attributes; the default does nothing.
    virtual void reportDynAttributeValues(int *ids, unsigned int count,
                                          RMAttributeValueResponse *response);
    // Starts a match set over the resource table (the current members answered, later
    // changes notified); stops it.
    virtual void startMonitoringMatchSet(RMEnumResourcesResponse *response, char *select,
                                         zt_uint64_t matchSetId,
                                         rm_match_set_monitor_opts_t opts);
    virtual void stopMonitoringMatchSet(RMSimpleResponse *response, zt_uint64_t matchSetId);
    virtual void connectionChanged(rm_conn_changed_t state);
    // The library's defaults, which only trace.
    virtual void getClassACL(RMGetAclResponse *response);
    virtual void setClassACL(RMSimpleResponse *response, zt_binary_t *acl);
    virtual void getNewResourceACL(RMGetAclResponse *response);
    virtual void setNewResourceACL(RMSimpleResponse *response, zt_binary_t *acl);
    // Where a class request runs: 0 here, else the node to redirect it to.
    virtual zt_uint64_t getTargetNodeId(RMClassOps op);
    // Outcomes of the class's versioned updates (applied, committed, aborted) of a new
    // resource row, a deleted resource row and a changed class row; the defaults do
    // nothing. The arguments live until the call returns.
    virtual void newResourceApplied(zt_resource_handle_t *handle, rm_attribute_value_t *values,
                                    unsigned int count, zt_structured_data_t *userData);
    virtual void newResourceCommitted(zt_resource_handle_t *handle,
                                      rm_attribute_value_t *values, unsigned int count,
                                      zt_structured_data_t *userData);
    virtual void newResourceAborted(zt_resource_handle_t *handle, rm_attribute_value_t *values,
                                    unsigned int count, zt_structured_data_t *userData);
    virtual void delResourceApplied(zt_resource_handle_t *handle,
                                    zt_structured_data_t *userData);
    virtual void delResourceCommitted(zt_resource_handle_t *handle,
                                      zt_structured_data_t *userData);
    virtual void delResourceAborted(zt_resource_handle_t *handle,
                                    zt_structured_data_t *userData);
    virtual void chgClassApplied(rm_attribute_value_t *values, unsigned int count,
                                 zt_structured_data_t *userData);
    virtual void chgClassCommitted(rm_attribute_value_t *values, unsigned int count,
                                   zt_structured_data_t *userData);
    virtual void chgClassAborted(rm_attribute_value_t *values, unsigned int count,
                                 zt_structured_data_t *userData);

    // Accessors.
    void *getData();
    RMRmcp *getRmcp();
    RMClassDef *getClassDef();
    RMVerUpd *getVerUpd();
    unsigned int getObjectId();
    void *getLibraryToken() const;
    void setLibraryToken(void *token);
    int isBoundTo(); // 1 while the library token is set
    unsigned short getResourceClassId();
    char *getResourceClassName();
    rm_RCCP_methods_t *getRccpMethods();
    rm_RCP_methods_t *getRcpMethods();
    // Stores the table; a table given this way is never closed by the class object.
    void setResourceTable(RMBaseTable *table);

    // The class lock, with the thread library's codes.
    int lock();
    int trylock();
    int unlock();

    // RMRmcp::makeResourceHandles for this class.
    void makeResourceHandles(unsigned int location, unsigned int fixed, unsigned int count,
                             zt_resource_handle_t *out);

    // Monitoring bits (dynamic class attribute ids) and notification bits (persistent
    // class attribute ids); both grow from 32 by doubling (RMOperError "malloc"); an id
    // beyond the capacity tests 0.
    void setMonitoringFlag(int id);
    int testMonitoringFlag(int id);
    void clearMonitoringFlag(int id);
    void setNotificationFlag(int id);
    int testNotificationFlag(int id);
    void clearNotificationFlag(int id);

    // Notifications to the DIZ daemon: the library's result, or -1 without calling it
    // while the class is not bound.
    int notifyResourcesUndefined(zt_resource_handle_t **handles, unsigned int count);
    int notifyResourceMoved(zt_resource_handle_t *handle, zt_uint64_t value);
    int notifyPersistentClassAttrsModified(rm_attribute_value_t *values, unsigned int count);
    int notifyDynamicClassAttrsModified(rm_attribute_value_t *values, unsigned int count);
    int notifyMatchSetsChanged(zt_resource_handle_t *handle, rm_match_set_change_t *changes,
                               unsigned int count);

    // A resource object for every row of the resource table (createRCP, by handle, then
    // with the row's values).
    void createRCPs();

    // The common checks of a define request (def null: the class's own); *err is null
    // or the first failure.
    void validateDefineParmsCommon(RMClassDef *def, zt_structured_data_t *options,
                                   rm_attribute_value_t *values, unsigned int count,
                                   cu_error_t **err);
    // The common per-value checks of a class attribute change.
    void validateSetClassParmsCommon(RMClassDef *def, rm_attribute_value_t *values,
                                     cu_error_t **errs, unsigned int count);

private:
    RMRccp(const RMRccp &) = delete;
    RMRccp &operator=(const RMRccp &) = delete;
    struct RMRccpData;
    RMRccpData *pItsData;
};

// The change callback a class registers with its resource table: sends the changes as
// notifyMatchSetsChanged of the class object rccp.
ZT_EXPORT void stubChangeCallback(void *rccp, zt_value_t *key, rm_match_set_change_t *changes,
                                  unsigned int count);

} // namespace kestiv_rmf

#endif
