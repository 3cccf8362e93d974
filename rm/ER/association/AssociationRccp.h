// The resource class "QOR.Association": which event response answers which condition. An
// active association ("ActiveFlag" 1) holds one counted use of its condition, so that the
// condition is registered with DIZ while one is active; each event of the condition
// becomes one event record per active association, queued on the event response class.
// Removing a condition or a response removes its associations.
//
// Everything that touches the class's table runs under the framework's class lock
// (kestiv_rmf::lockRccp), which comes before the condition class's mutex wherever both
// are held; propagateEvent runs on a condition session's dispatch thread without it.
#ifndef RIRU_ASSOCIATIONRCCP_H
#define RIRU_ASSOCIATIONRCCP_H

#include <functional>

#include <rm_skeleton.h>

#include "ConditionRccp.h"
#include "EventResponseRccp.h"

namespace riru {

// Attribute ids of the class.
enum : int {
    ASSOC_ATTR_RESOURCE_HANDLE = 0,
    ASSOC_ATTR_NAME = 1,
    ASSOC_ATTR_VARIETY = 2,
    ASSOC_ATTR_ACTIVE_FLAG = 3,
    ASSOC_ATTR_CONDITION_HANDLE = 4,
    ASSOC_ATTR_EVENT_RESPONSE_HANDLE = 5,
    ASSOC_ATTR_NODEIDS = 6,
    ASSOC_ATTR_COUNT = 7,
};

const rmsk::ClassValues &associationValues();

// The flag setActiveFlags stores for a requested flag: every flag but 0 is stored as 1 (a
// flag of 5 would count a use and never propagate).
inline zt_uint32_t storedActiveFlag(zt_int32_t requested)
{
    return requested != 0 ? 1 : 0;
}

// The checks of setActiveFlags' input: null when it is usable (element 0 a handle array,
// element 1 a flag array of the same length), else the error (515, the caller's).
cu_error_t *activeFlagsInputFault(const zt_structured_data_t *input);

// What an association define's values gave, by id (pointers into the values).
struct AssocDefineSeen {
    bool given[ASSOC_ATTR_COUNT] = {};
    const rm_attribute_value_t *byId[ASSOC_ATTR_COUNT] = {};
};
// A define's checks in order, short of the pair's uniqueness: the first fault (the
// caller's), or null. isCondition and isResponse tell whether a handle names one.
cu_error_t *associationDefineFault(const rm_attribute_value_t *values, unsigned int count, zt_uint64_t nodeId,
                                   const std::function<bool(zt_resource_handle_t *)> &isCondition,
                                   const std::function<bool(zt_resource_handle_t *)> &isResponse, AssocDefineSeen &seen);

class AssociationRcp;

class AssociationRccp : public rmsk::Rccp, public ERAssociationLink, public CondAssociations {
public:
    // The class with one resource object per stored association, each with registered
    // status 0 (registerActiveRes sets it at start). Throws what rmsk::Rccp throws.
    AssociationRccp(const char *className, kestiv_rmf::rm_object_type type, rmsk::Rmcp *rmcp);

    rmsk::Rcp *makeRcp(zt_resource_handle_t *handle) override;
    void enumerateResources(kestiv_rmf::RMEnumResourcesResponse *response) override;
    void enumerateSelectResources(kestiv_rmf::RMEnumResourcesResponse *response, char *select) override;
    void defineResource(kestiv_rmf::RMDefineResourceResponse *response, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count) override;
    void undefineResources(kestiv_rmf::RMUndefineResourcesResponse *response, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count) override;
    // Action 0 is setActiveFlags; any other: 0x1000E (2636-064).
    void invokeClassAction(kestiv_rmf::RMActionResponse *response, int action, zt_structured_data_t *input) override;

    // The condition class's StartUp (512 without one, traced).
    int StartUp() override;
    // Removes the associations of a condition (kind 1; their uses are the undefined
    // condition's own) or of an event response (kind 2; the uses of the active ones are
    // given back). Returns 0.
    int deleteRHfromTable(int kind, zt_resource_handle_t *handle) override;
    // Registers the condition of every stored association whose ActiveFlag is 1 and sets
    // each one's registered status. 0, or 512 without a condition class.
    int registerActiveRes() override;
    // One Event per active association of the event's condition, in row order, handed to
    // the event response class. Nothing without one.
    void propagateEvent(const CondEventInfo *info) override;

    // Switches associations on and off: input {handles, flags}; each handle that names no
    // association is answered with {ZT_INT32 1, the handle}.
    void setActiveFlags(kestiv_rmf::RMActionResponse *response, int actionId, zt_structured_data_t *input);
    // 0, or 514 (*error: 2636-059) when an association of the pair exists.
    int validateAssoUnique(const zt_resource_handle_t *conditionHandle, const zt_resource_handle_t *responseHandle,
                           cu_error_t **error);
    // 0 when an association of that handle exists, else 0x10008.
    int validateAssoRH(zt_resource_handle_t *handle);

    ConditionRccp *conditionClass();
    EventResponseRccp *responseClass();
};

class AssociationRcp : public rmsk::Rcp {
public:
    AssociationRcp(const zt_resource_handle_t *handle, AssociationRccp *rccp);

    void getAttributeValues(kestiv_rmf::RMAttributeValueResponse *response, int *ids, unsigned int count) override;
    void setAttributeValues(kestiv_rmf::RMAttributeIdResponse *response, rm_attribute_value_t *values,
                            unsigned int count) override;

    // The named attributes of the row (free the values with ConditionRcp::freeAttrs), the
    // handle (id 0) not read; writes of the given ones. 0 or non-zero with *error.
    int getPersResourceAttrsFromTable(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error);
    int setPersResourceAttrsToTable(rm_attribute_value_t *attrs, unsigned int count, cu_error_t **error);
    // Gives back its use of its condition when it holds one, then deletes its row:
    // 0, 512 without a condition class, 546 when its condition cannot be read, or non-zero
    // with *error.
    int undefineThisFromTable(cu_error_t **error);
    // The changed attributes to the DIZ daemon (those notified), and ConfigChanged.
    void reportConfigChanged(rm_attribute_value_t *changed, unsigned int count);

    AssociationRccp *getRccp() { return itsRccp; }
    void setRegStatusOn() { itsRegStatus.store(1); }
    void setRegStatusOff() { itsRegStatus.store(0); }
    int getItsRegStatus() const { return itsRegStatus.load(); }

private:
    AssociationRccp *itsRccp;
    std::atomic<int> itsRegStatus;
};

} // namespace riru

#endif
