// The operations the seven classes of the domain server share, once: a class and a
// resource control point over the daemon skeleton's (rm_skeleton), whose requests read and
// write the class's two registry tables "/QOR/<name>/Class" and "/QOR/<name>/Resources"
// (the rows of this node only, inside a peer domain) in the control point's tree. What the
// domain server does its own way is here: every error of a request is a common error of
// the RM API (pkg_common_error) or a message of its catalogue (pkg_error), made for the
// operation the request runs ("getClassAttributeValues", "setAttributeValues", ...), and a
// class or resource action that a class does not have is answered with 0x1000E. A class
// gives its attribute tables (ClassValues) and adds only what is its own.
//
// Threads: requests run on the framework's dispatch threads; the operation name is kept
// per thread for the length of one request.
#ifndef DMSRM_CLASS_H
#define DMSRM_CLASS_H

#include <stddef.h>

#include <vector>

#include <rm_skeleton.h>
#include <rmf.h>

namespace dmsrm {

// The errors of the skeleton's checks as the domain server makes them: an entry whose
// message is 0 is the RM API common error of its code; the repeated attribute is 0x18004
// with message 2 (its name as insert).
extern const rmsk::ErrorTable kCommonErrors;

// The definitions every class has: persistent class attribute 0 "Variety" (ZT_UINT32,
// default 1, property 0x20); dynamic class attributes 0 "ResourceDefined", 1
// "ResourceUndefined", 2 "ConfigChanged" (ZT_NONE, DIZ_QUANTUM, property 1); dynamic
// resource attribute 0 "ConfigChanged" (ZT_UINT32, DIZ_STATE, property 1). Static data.
extern kestiv_rmf::RMPersAttrDef classVariety[1];
extern kestiv_rmf::RMDynAttrDef classDynAttrs[3];
extern kestiv_rmf::RMDynAttrDef resConfigChanged[1];
constexpr int kResourceDefined = 0, kResourceUndefined = 1, kClassConfigChanged = 2;

// The operation a request of this thread runs, named in its errors; set for a scope.
class Operation {
public:
    explicit Operation(const char *name);
    ~Operation();
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

private:
    const char *itsPrevious;
};
// The current one ("" outside any).
const char *currentOperation();

class DmsRccp : public rmsk::Rccp {
public:
    // The skeleton's class (tables opened or created, the node's rows selected); the
    // derived class loads its resources (loadResources) or makes its own.
    DmsRccp(const rmsk::ClassValues *values, rmsk::Rmcp *rmcp);

    // The skeleton's errors made as pkg_common_error or pkg_error for the current
    // operation.
    cu_error_t *errorOf(const rmsk::ErrorCode &which, const char *name = nullptr) override;

    // The skeleton's requests, each under its operation's name.
    void validateResourceHandles(kestiv_rmf::RMValidateResourceHandlesResponse *response,
                                 zt_resource_handle_t *handles, unsigned int count) override;
    void getClassAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                                 unsigned int count) override;
    void setClassAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                 unsigned int count) override;
    void enablePersClassAttrsNotification(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                                          unsigned int count) override;
    void disablePersClassAttrsNotification(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                           unsigned int count) override;
    void startMonitoringClassAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                   unsigned int count) override;
    void stopMonitoringClassAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                  unsigned int count) override;
    // A class without class actions: every id answered 0x1000E, then complete.
    void invokeClassAction(kestiv_rmf::RMActionResponse *response, int action,
                           zt_structured_data_t *input) override;

    // After a resource's row was deleted: the framework told when the resource is bound,
    // the caller's reservation released, the object marked deleted (it goes with its last
    // reference) and the class's "ResourceUndefined" reported.
    void resourceRemoved(rmsk::Rcp *rcp);

    // A define's answer: err answered (no handle) and released, else the new handle
    // answered and "ResourceDefined" reported.
    void answerDefine(kestiv_rmf::RMDefineResourceResponse *response, zt_resource_handle_t *handle, cu_error_t *err);

    // The control point, the resource table.
    kestiv_rmf::RMRmcp *getRmcp() { return kestiv_rmf::RMRccp::getRmcp(); }
};

// An undefine's answers, handle by handle, then complete: the undefined handles announced
// to the framework after "ResourceUndefined" (every batch of them as it fills, when one is
// given).
class UndefineAnswers {
public:
    UndefineAnswers(DmsRccp *cls, kestiv_rmf::RMUndefineResourcesResponse *response, size_t batch = 0)
        : itsClass(cls), itsResponse(response), itsBatch(batch)
    {
    }
    // No resource of the handle: 0x10008.
    void missing(zt_resource_handle_t *handle);
    // Not undefined: err answered and released, the caller's reservation of rcp released.
    void failed(zt_resource_handle_t *handle, cu_error_t *err, rmsk::Rcp *rcp);
    // Undefined: answered, the reservation released and the object marked deleted.
    void removed(zt_resource_handle_t *handle, rmsk::Rcp *rcp);
    // responseComplete, then "ResourceUndefined" when any went, and the handles left.
    void complete();

private:
    void announce();
    DmsRccp *itsClass;
    kestiv_rmf::RMUndefineResourcesResponse *itsResponse;
    size_t itsBatch;
    std::vector<zt_resource_handle_t> itsGone;
    bool itsAny = false;
};

class DmsRcp : public rmsk::Rcp {
public:
    DmsRcp(const zt_resource_handle_t *handle, DmsRccp *rccp);

    void getAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                            unsigned int count) override;
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;
    void enablePersResourceAttrsNotification(kestiv_rmf::RMAttributeValueResponse *response, int *ids,
                                             unsigned int count) override;
    void disablePersResourceAttrsNotification(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                              unsigned int count) override;
    void startMonitoringResourceAttrs(kestiv_rmf::RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                      unsigned int count) override;
    void stopMonitoringResourceAttrs(kestiv_rmf::RMAttributeIdResponse *response, int *ids,
                                     unsigned int count) override;
    // A resource without actions: 0x1000E for every id, then complete.
    void invokeAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;

    DmsRccp *getRccp() { return static_cast<DmsRccp *>(getSkRccp()); }

    // A copy of the resource's string attribute id from its row (the caller frees it), or
    // null: an id that is not a ZT_CHAR_PTR attribute, a field without a value, a failed
    // read.
    char *stringAttr(int id);
};

} // namespace dmsrm

#endif
