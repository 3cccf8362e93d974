// Stand-in for the class control point until it is built. A class control point made by name has its identity, its library token and
// the library's default method tables (no stubs installed: the library's defaults
// answer the daemon), and takes itself on and off the control point's class list; its
// request operations serve nothing and answer "2610-800" (service not available) when
// called. No resource control point can be made yet. Replaced when that area lands.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMResponse.h>
#include <RMRmcp.h>

#include "rmf_internal.h"

namespace kestiv_rmf {

namespace {

// Implements a class control point whose state sits in one heap block behind pItsData, filled by
// the constructor and freed by the destructor. The constructor copies the name, fetches the
// default method tables, makes the mutexes and asks the RMRmcp for the class id before registering
// there; the destructor unregisters before it frees. Request operations that refuse build one
// error on the stack, hand it to the response for the items asked about, and release it on return.
// Accessors read pItsData without a null check, so they need a fully constructed object.
constexpr int kNoService = 0x10000;

// The "not served" answer of a request, packaged for one ending operation.
class NoService {
public:
    // If packaging leaves err_ untouched it stays null from its initializer, and get() then hands
    // a null error to the response.
    NoService() { RMPkgCommonError(kNoService, nullptr, &err_); }
    ~NoService()
    {
        if (err_)
            cu_rel_error_1(err_);
    }
    // Copying is barred because two holders of one err_ would each release it.
    NoService(const NoService &) = delete;
    NoService &operator=(const NoService &) = delete;
    cu_error_t *get() const { return err_; }

private:
    cu_error_t *err_ = nullptr;
};

} // namespace

// The struct has no destructor of its own: name comes from strdup and the mutexes need
// pthread_mutex_destroy, so whoever deletes the block must deal with those first.
struct RMRccp::RMRccpData {
    // Null until setLibraryToken stores a value; isBoundTo treats non-null as bound.
    void *token = nullptr;
    RMRmcp *rmcp = nullptr;
    rm_RCCP_methods_t defaultRccp{};
    // The working copy, which getRccpMethods hands out; a write through that pointer leaves
    // defaultRccp as the library gave it.
    rm_RCCP_methods_t rccpMethods{};
    rm_RCP_methods_t defaultRcp{};
    rm_RCP_methods_t rcpMethods{};
    // Neither mutex has an initializer, so each is indeterminate until RMInitMutex has run on it
    // and must not be destroyed before then.
    pthread_mutex_t lock;
    pthread_mutex_t listLock;
    unsigned short classId = 0;
    char *name = nullptr;
};

// Either ends with the object on rmcp's class list or throws with everything it allocated
// released. The destructor does not run when a constructor throws, so each failure path here
// cleans up for itself.
RMRccp::RMRccp(const char *className, rm_object_type type, RMRmcp *rmcp) : pItsData(nullptr)
{
    // The null test must come first, as the second test reads the first character. Both null and
    // "" are refused before anything is allocated.
    if (!className || !*className) {
        rmfi::info(1, 562);
        throw RMClassNameMissing(__func__, __LINE__, RMF_FILE);
    }
    rmfi::infoPair(562, 563, className);
    // The nothrow form returns null when memory is short, which lets the failure be reported as
    // RMOperError rather than std::bad_alloc.
    RMRccpData *d = new (std::nothrow) RMRccpData;
    if (!d)
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    // The object keeps its own copy, so className need not outlive the call. This step lies before
    // the try block, hence its separate cleanup.
    d->name = strdup(className);
    if (!d->name) {
        delete d;
        throw RMOperError(__func__, __LINE__, RMF_FILE, "malloc", 0);
    }
    // Counts the mutexes made so far, so the catch block destroys just those. If the second
    // RMInitMutex throws, locks is 1 and only lock is destroyed; if the class id lookup fails,
    // locks is 2 and both are.
    int locks = 0;
    try {
        if (int rc = rm_get_default_RCCP_methods(&d->defaultRccp); rc != 0)
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "rm_get_default_RCCP_methods", rc);
        d->rccpMethods = d->defaultRccp;
        if (int rc = rm_get_default_RCP_methods(&d->defaultRcp); rc != 0)
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "rm_get_default_RCP_methods", rc);
        d->rcpMethods = d->defaultRcp;
        (void)type;
        RMInitMutex(&d->lock);
        ++locks;
        RMInitMutex(&d->listLock);
        ++locks;
        if (int rc = rmcp->getResourceClassId(className, &d->classId); rc != 0)
            RMMapErrorToException(__func__, __LINE__, RMF_FILE, "getResourceClassId", rc);
        d->rmcp = rmcp;
        // Set before addRccp so that the accessors already work once the control point knows this
        // object.
        pItsData = d;
        rmcp->addRccp(this);
    } catch (...) {
        // Undoes the mutexes in reverse order of creation; keep the thresholds in step with the
        // order of the RMInitMutex calls.
        if (locks > 1)
            pthread_mutex_destroy(&d->listLock);
        if (locks > 0)
            pthread_mutex_destroy(&d->lock);
        free(d->name);
        delete d;
        // Leaves no dangling pointer to the block just deleted before the exception goes on to the
        // caller.
        pItsData = nullptr;
        throw;
    }
    rmfi::info(1, 564);
}

// The RMRmcp must still exist here, since the object takes itself off its list. No caller may hold
// either mutex by then, as destroying a locked mutex is undefined.
RMRccp::~RMRccp()
{
    RMRccpData *d = pItsData;
    if (!d)
        return;
    rmfi::infoPair(565, 566, d->name);
    // Comes first so that the control point no longer lists this object when its mutexes and name
    // go away.
    d->rmcp->removeRccp(this);
    pthread_mutex_destroy(&d->listLock);
    pthread_mutex_destroy(&d->lock);
    free(d->name);
    delete d;
    pItsData = nullptr;
    rmfi::info(1, 567);
}

void *RMRccp::getData()
{
    return pItsData;
}
RMRmcp *RMRccp::getRmcp()
{
    return pItsData->rmcp;
}
RMClassDef *RMRccp::getClassDef()
{
    return nullptr;
}
RMVerUpd *RMRccp::getVerUpd()
{
    return nullptr;
}
unsigned int RMRccp::getObjectId()
{
    return 0;
}
void *RMRccp::getLibraryToken() const
{
    return pItsData->token;
}
void RMRccp::setLibraryToken(void *token)
{
    pItsData->token = token;
}
int RMRccp::isBoundTo()
{
    return pItsData->token != nullptr;
}
unsigned short RMRccp::getResourceClassId()
{
    return pItsData->classId;
}
// Returns the object's own buffer, not a copy: the caller must not free it or use it after the
// control point is destroyed.
char *RMRccp::getResourceClassName()
{
    return pItsData->name;
}
// Points into this object, so it is valid only as long as the control point is.
rm_RCCP_methods_t *RMRccp::getRccpMethods()
{
    return &pItsData->rccpMethods;
}
rm_RCP_methods_t *RMRccp::getRcpMethods()
{
    return &pItsData->rcpMethods;
}
// Returns the pthread result instead of throwing, so callers must check for 0 before they rely on
// holding the lock.
int RMRccp::lock()
{
    return pthread_mutex_lock(&pItsData->lock);
}
// Does not block: EBUSY means the mutex is already held.
int RMRccp::trylock()
{
    return pthread_mutex_trylock(&pItsData->lock);
}
int RMRccp::unlock()
{
    return pthread_mutex_unlock(&pItsData->lock);
}

// The class holds no resources and no tables yet.
RMBaseTable *RMRccp::getClassTable()
{
    return nullptr;
}
RMBaseTable *RMRccp::getResourceTable()
{
    return nullptr;
}
RMMonitor *RMRccp::getMonitor()
{
    return nullptr;
}
// Returns null without writing the error output, so a caller has to test the returned pointer
// rather than the error.
RMRcp *RMRccp::createRCP(zt_resource_handle_t *, cu_error_t **)
{
    return nullptr;
}
RMRcp *RMRccp::createRCP(zt_resource_handle_t *, rm_attribute_value_t *, unsigned int)
{
    return nullptr;
}
void RMRccp::addRcp(RMRcp *) {}
void RMRccp::removeRcp(RMRcp *) {}
RMRcp *RMRccp::findRcpByHandle(zt_resource_handle_t *)
{
    return nullptr;
}
RMRcp *RMRccp::findAndReserveRcp(zt_resource_handle_t *)
{
    return nullptr;
}
// The callback is never called, which fits a class that holds no resources.
void RMRccp::enumerateRcps(int (*)(void *, RMRcp *, int), void *) {}

// Requests: not served.
void RMRccp::bindRCP(RMBindRCPResponse *response, rm_bind_RCP_data_t *data, unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->bindRCPErrorResponse(data[i].rm_lib_token, e.get());
    response->responseComplete();
}
// Completes without a per-item answer; the list of control points is not looked at.
void RMRccp::unbindRCP(RMUnbindRCPResponse *response, RMRcp **, unsigned int)
{
    response->responseComplete();
}
// A single call both carries the error and ends the request, so no responseComplete follows.
void RMRccp::enumerateResources(RMEnumResourcesResponse *response)
{
    NoService e;
    response->responseCompleteError(e.get());
}
void RMRccp::enumerateSelectResources(RMEnumResourcesResponse *response, char *)
{
    NoService e;
    response->responseCompleteError(e.get());
}
void RMRccp::validateResourceHandles(RMValidateResourceHandlesResponse *response, zt_resource_handle_t *handles,
                                     unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->validateResourceHandlesResponse(&handles[i], e.get());
    response->responseComplete();
}
// One resource gives one answer, with a null first argument in place of a result; unlike the list
// requests, no responseComplete is called.
void RMRccp::defineResource(RMDefineResourceResponse *response, zt_structured_data_t *, rm_attribute_value_t *,
                            unsigned int)
{
    NoService e;
    response->defineResourceResponse(nullptr, e.get());
}
// Writes none of its output parameters, so they keep whatever the caller put there beforehand.
void RMRccp::validateDefineParms(rm_attribute_value_t *, unsigned int, zt_structured_data_t *, cu_error_t **,
                                 unsigned int *, unsigned int *)
{
}
void RMRccp::undefineResources(RMUndefineResourcesResponse *response, zt_structured_data_t *,
                               zt_resource_handle_t *handles, unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->undefineResourcesResponse(&handles[i], e.get());
    response->responseComplete();
}
// Unlike the neighbouring requests, this one answers with a null error.
void RMRccp::refreshConfig(RMSimpleResponse *response)
{
    response->simpleResponse(nullptr);
}
void RMRccp::getClassAttributeValues(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->attributeValueErrorResponse(ids[i], e.get());
    response->responseComplete();
}
void RMRccp::validateSetClassParms(rm_attribute_value_t *, cu_error_t **, unsigned int) {}
void RMRccp::setClassAttributeValues(RMAttributeIdResponse *response, rm_attribute_value_t *values,
                                     unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->attributeIdResponse(values[i].rm_attribute_id, e.get());
    response->responseComplete();
}
// Takes two calls: the error answer for the action, then the completion.
void RMRccp::invokeClassAction(RMActionResponse *response, int action, zt_structured_data_t *)
{
    NoService e;
    response->actionErrorResponse(action, e.get());
    response->responseComplete();
}
// Shares the per-id error loop of getClassAttributeValues, since both answer through the same
// response type.
void RMRccp::enablePersClassAttrsNotification(RMAttributeValueResponse *response, int *ids, unsigned int count)
{
    getClassAttributeValues(response, ids, count);
}
void RMRccp::disablePersClassAttrsNotification(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->attributeIdResponse(ids[i], e.get());
    response->responseComplete();
}
void RMRccp::reportPersAttributeValues(int *, unsigned int, RMAttributeValueResponse *) {}
void RMRccp::startMonitoringClassAttrs(RMAttributeValueResponse *response, rm_monitoring_data_t *items,
                                       unsigned int count)
{
    NoService e;
    for (unsigned int i = 0; i < count; ++i)
        response->attributeValueErrorResponse(items[i].rm_attribute_id, e.get());
    response->responseComplete();
}
void RMRccp::startMonitoring(int, unsigned int) {}
void RMRccp::stopMonitoringClassAttrs(RMAttributeIdResponse *response, int *ids, unsigned int count)
{
    disablePersClassAttrsNotification(response, ids, count);
}
void RMRccp::stopMonitoring(int) {}
void RMRccp::reportDynAttributeValues(int *, unsigned int, RMAttributeValueResponse *) {}
void RMRccp::startMonitoringMatchSet(RMEnumResourcesResponse *response, char *, zt_uint64_t,
                                     rm_match_set_monitor_opts_t)
{
    NoService e;
    response->responseCompleteError(e.get());
}
void RMRccp::stopMonitoringMatchSet(RMSimpleResponse *response, zt_uint64_t)
{
    NoService e;
    response->simpleResponse(e.get());
}
void RMRccp::connectionChanged(rm_conn_changed_t) {}
void RMRccp::getClassACL(RMGetAclResponse *response)
{
    NoService e;
    response->getAclResponse(nullptr, e.get());
}
void RMRccp::setClassACL(RMSimpleResponse *response, zt_binary_t *)
{
    NoService e;
    response->simpleResponse(e.get());
}
void RMRccp::getNewResourceACL(RMGetAclResponse *response)
{
    getClassACL(response);
}
void RMRccp::setNewResourceACL(RMSimpleResponse *response, zt_binary_t *acl)
{
    setClassACL(response, acl);
}
zt_uint64_t RMRccp::getTargetNodeId(RMClassOps)
{
    return 0;
}
// The applied, committed and aborted hooks are all empty, so an abort has no state to undo.
void RMRccp::newResourceApplied(zt_resource_handle_t *, rm_attribute_value_t *, unsigned int,
                                zt_structured_data_t *)
{
}
void RMRccp::newResourceCommitted(zt_resource_handle_t *, rm_attribute_value_t *, unsigned int,
                                  zt_structured_data_t *)
{
}
void RMRccp::newResourceAborted(zt_resource_handle_t *, rm_attribute_value_t *, unsigned int,
                                zt_structured_data_t *)
{
}
void RMRccp::delResourceApplied(zt_resource_handle_t *, zt_structured_data_t *) {}
void RMRccp::delResourceCommitted(zt_resource_handle_t *, zt_structured_data_t *) {}
void RMRccp::delResourceAborted(zt_resource_handle_t *, zt_structured_data_t *) {}
void RMRccp::chgClassApplied(rm_attribute_value_t *, unsigned int, zt_structured_data_t *) {}
void RMRccp::chgClassCommitted(rm_attribute_value_t *, unsigned int, zt_structured_data_t *) {}
void RMRccp::chgClassAborted(rm_attribute_value_t *, unsigned int, zt_structured_data_t *) {}

// No resource control point can be made yet, so none of these is ever reached.
int RMRcp::lock()
{
    return EINVAL;
}
int RMRcp::unlock()
{
    return EINVAL;
}
void RMRcp::setLibraryToken(void *) {}
void *RMRcp::getLibraryToken()
{
    return nullptr;
}
// Answers 1, so code that checks before use treats the object as gone.
int RMRcp::isDeleted()
{
    return 1;
}
RMRmcp *RMRcp::getRmcp()
{
    return nullptr;
}
zt_resource_handle_t *RMRcp::getResourceHandle()
{
    return nullptr;
}

} // namespace kestiv_rmf
