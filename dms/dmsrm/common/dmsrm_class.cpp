// The family of operations the domain server's classes share: the skeleton's requests,
// each run under the name of its operation so that the errors it makes name it, and those
// errors made as the domain server makes them (the RM API's common errors and its own
// catalogue), traced and logged by pkg_common_error and pkg_error.
#include "dmsrm_class.h"
#include "dmsrm_errors.h"

using namespace kestiv_rmf;

namespace dmsrm {

namespace {

// One name per thread, so requests on different threads do not overwrite each other's. Only the
// pointer is kept: the string must outlive its Operation, as the literals used here do.
thread_local const char *t_operation = nullptr;

// The default value that classVariety points to, so it needs static storage.
zt_uint32_t g_defVariety = 1;

// Answers every action id of a class or resource that has none.
void noAction(RMActionResponse *response, int action, const char *operation)
{
    // The operation is passed in because the two callers set up no Operation of their own. The
    // error stays owned here and is released once the response has been given it.
    cu_error_t *err = pkg_common_error(0x1000E, operation, nullptr);
    response->actionErrorResponse(action, err);
    cu_rel_error_1(err);
    response->responseComplete();
}

} // namespace

// Each pair is a code and a message number, as errorOf reads them. Message 0 selects the common
// errors; {0x18004, 2} is the one entry that goes to the domain server's own catalogue.
const rmsk::ErrorTable kCommonErrors = {{0x10006, 0}, {0x10005, 0}, {0x18004, 2}, {0x10014, 0}, {0x10008, 0}};

RMPersAttrDef classVariety[1] = {
    {const_cast<char *>("Variety"), ZT_UINT32, nullptr, &g_defVariety, 0, 0x20},
};
// These carry no value (ZT_NONE): reporting one only signals that something happened, as
// answerDefine and resourceRemoved do.
RMDynAttrDef classDynAttrs[3] = {
    {const_cast<char *>("ResourceDefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ResourceUndefined"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
    {const_cast<char *>("ConfigChanged"), ZT_NONE, nullptr, DIZ_QUANTUM, 1},
};
// Unlike the class attribute of the same name, this one is a state with a ZT_UINT32 value.
RMDynAttrDef resConfigChanged[1] = {
    {const_cast<char *>("ConfigChanged"), ZT_UINT32, nullptr, DIZ_STATE, 1},
};

// Saves the name in force so that operations can nest: when an inner one ends, errors made
// afterwards carry the outer name again. This relies on scopes ending in reverse order on the same
// thread.
Operation::Operation(const char *name) : itsPrevious(t_operation)
{
    t_operation = name;
}

Operation::~Operation()
{
    t_operation = itsPrevious;
}

const char *currentOperation()
{
    // Outside any Operation this gives an empty string, so callers never have to handle null.
    return t_operation ? t_operation : "";
}

DmsRccp::DmsRccp(const rmsk::ClassValues *values, rmsk::Rmcp *rmcp) : rmsk::Rccp(values, rmcp) {}

// Chooses the catalogue by the message number and passes name on only for the server's own
// messages; a null name becomes an empty string. The caller owns the returned error and must
// release it.
cu_error_t *DmsRccp::errorOf(const rmsk::ErrorCode &which, const char *name)
{
    if (which.message == 0)
        return pkg_common_error(which.code, currentOperation(), nullptr);
    return pkg_error(which.code, which.message, currentOperation(), nullptr, name ? name : "");
}

void DmsRccp::validateResourceHandles(RMValidateResourceHandlesResponse *response, zt_resource_handle_t *handles,
                                      unsigned int count)
{
    // The guard has to be a named local: an unnamed temporary would end with its own statement,
    // before the base class runs. The other forwarding methods follow the same pattern.
    Operation op("validateResourceHandles");
    rmsk::Rccp::validateResourceHandles(response, handles, count);
}

void DmsRccp::getClassAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    Operation op("getClassAttributeValues");
    rmsk::Rccp::getClassAttributeValues(response, ids, count);
}

void DmsRccp::setClassAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                      unsigned int count)
{
    Operation op("setClassAttributeValues");
    rmsk::Rccp::setClassAttributeValues(response, values, count);
}

void DmsRccp::enablePersClassAttrsNotification(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    Operation op("enablePersClassAttrsNotification");
    rmsk::Rccp::enablePersClassAttrsNotification(response, ids, count);
}

void DmsRccp::disablePersClassAttrsNotification(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    Operation op("disablePersClassAttrsNotification");
    rmsk::Rccp::disablePersClassAttrsNotification(response, ids, count);
}

void DmsRccp::startMonitoringClassAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                        unsigned int count)
{
    Operation op("startMonitoringClassAttrs");
    rmsk::Rccp::startMonitoringClassAttrs(response, items, count);
}

void DmsRccp::stopMonitoringClassAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    Operation op("stopMonitoringClassAttrs");
    rmsk::Rccp::stopMonitoringClassAttrs(response, ids, count);
}

// Order matters: the handle is obtained from rcp, so subscribers are told before rcp is unreserved
// and deleted, and rcp must not be used after that. The handle notification goes out only for a
// bound resource, while the ResourceUndefined event is reported in either case.
void DmsRccp::resourceRemoved(rmsk::Rcp *rcp)
{
    if (rcp->isBoundTo()) {
        zt_resource_handle_t *handles[] = {rcp->getResourceHandle()};
        notifyResourcesUndefined(handles, 1);
    }
    rcp->unreserve();
    rcp->deleteRcp();
    int id = kResourceUndefined;
    reportDynAttributeValues(&id, 1, nullptr);
}

// Takes over err and releases it, so the caller must not use it again. A failed define answers
// with a null handle and reports no ResourceDefined event.
void DmsRccp::answerDefine(RMDefineResourceResponse *response, zt_resource_handle_t *handle, cu_error_t *err)
{
    if (err) {
        response->defineResourceResponse(nullptr, err);
        cu_rel_error_1(err);
        return;
    }
    response->defineResourceResponse(handle, nullptr);
    int id = kResourceDefined;
    reportDynAttributeValues(&id, 1, nullptr);
}

// No resource object exists for this handle, so there is nothing to unreserve, and the handle is
// not added to those announced later.
void UndefineAnswers::missing(zt_resource_handle_t *handle)
{
    cu_error_t *err = pkg_common_error(0x10008, "undefineResource", nullptr);
    itsResponse->undefineResourcesResponse(handle, err);
    cu_rel_error_1(err);
}

// Consumes err and gives up only the reservation; the resource object itself is kept.
void UndefineAnswers::failed(zt_resource_handle_t *handle, cu_error_t *err, rmsk::Rcp *rcp)
{
    itsResponse->undefineResourcesResponse(handle, err);
    cu_rel_error_1(err);
    rcp->unreserve();
}

void UndefineAnswers::removed(zt_resource_handle_t *handle, rmsk::Rcp *rcp)
{
    itsResponse->undefineResourcesResponse(handle, nullptr);
    // The handle is copied by value before deleteRcp, because the announcement may come long after
    // the object is gone.
    itsGone.push_back(*handle);
    itsAny = true;
    rcp->unreserve();
    rcp->deleteRcp();
    // A batch size of 0 leaves all announcing to complete(). With a size of 2 and three removals,
    // the first two handles are announced together here and the third by complete().
    if (itsBatch && itsGone.size() == itsBatch)
        announce();
}

void UndefineAnswers::announce()
{
    // The pointers refer to elements of itsGone, so the list must not change until the
    // notification has returned; only then is it cleared.
    std::vector<zt_resource_handle_t *> ptrs;
    for (zt_resource_handle_t &h : itsGone)
        ptrs.push_back(&h);
    if (!ptrs.empty())
        itsClass->notifyResourcesUndefined(ptrs.data(), static_cast<unsigned int>(ptrs.size()));
    itsGone.clear();
}

void UndefineAnswers::complete()
{
    itsResponse->responseComplete();
    // itsAny is kept apart from itsGone because full batches may already have emptied the list.
    // The event is reported once, however many resources were removed.
    if (itsAny) {
        int id = kResourceUndefined;
        itsClass->reportDynAttributeValues(&id, 1, nullptr);
    }
    // Sends the handles left over from an unfinished batch; with none left it does nothing.
    announce();
}

// The default for classes without actions: it answers with an error and also completes the
// response, so an override must do its own completing.
void DmsRccp::invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *)
{
    noAction(response, action, "invokeClassAction");
}

DmsRcp::DmsRcp(const zt_resource_handle_t *handle, DmsRccp *rccp) : rmsk::Rcp(handle, rccp) {}

void DmsRcp::getAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    Operation op("getAttributeValues");
    rmsk::Rcp::getAttributeValues(response, ids, count);
}

void DmsRcp::setAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values, unsigned int count)
{
    Operation op("setAttributeValues");
    rmsk::Rcp::setAttributeValues(response, values, count);
}

void DmsRcp::enablePersResourceAttrsNotification(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    Operation op("enablePersResourceAttrsNotification");
    rmsk::Rcp::enablePersResourceAttrsNotification(response, ids, count);
}

void DmsRcp::disablePersResourceAttrsNotification(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    Operation op("disablePersResourceAttrsNotification");
    rmsk::Rcp::disablePersResourceAttrsNotification(response, ids, count);
}

void DmsRcp::startMonitoringResourceAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                          unsigned int count)
{
    Operation op("startMonitoringResourceAttrs");
    rmsk::Rcp::startMonitoringResourceAttrs(response, items, count);
}

void DmsRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    Operation op("stopMonitoringResourceAttrs");
    rmsk::Rcp::stopMonitoringResourceAttrs(response, ids, count);
}

char *DmsRcp::stringAttr(int id)
{
    const rmsk::ClassValues &v = getRccp()->values();
    // id is used as an index into the persistent attributes, so its range is checked first. An
    // attribute that is not a string also gives null, since its value could not be read through
    // ptr_char.
    if (id < 0 || id >= static_cast<int>(v.persResCount) || v.persResAttrs[id].dataType != ZT_CHAR_PTR)
        return nullptr;
    try {
        zt_value_t key, value;
        key.ptr_rsrc_handle = getResourceHandle();
        // Preset so that a lookup which leaves the value untouched returns null and not an
        // undefined pointer.
        value.ptr_char = nullptr;
        getRccp()->getTable()->getFieldByKey(key, ZT_RSRC_HANDLE_PTR, v.persResAttrs[id].pName, &value);
        return value.ptr_char;
    } catch (const std::exception &) {
        // A failed table read looks the same to the caller as a null value; no error is made here.
        return nullptr;
    }
}

void DmsRcp::invokeAction(RMActionResponse *response, int action, zt_structured_data_t *)
{
    noAction(response, action, "invokeAction");
}

} // namespace dmsrm
