// The 12 stubs of a resource's method table: the library's token is the resource
// object. A request for a resource deleted while it waited is answered 2610-810 on the
// library's record without a call; the others are as the class stubs.
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMResponse.h>
#include <RMStubs.h>

#include "rmf_stubs_internal.h"

namespace kestiv_rmf
{

using namespace rmfs;

namespace
{

constexpr int kNoResource = 0x1000a; // common error: no such resource handle

RMRcp *resourceOf(rm_object_handle_t tok)
{
    return static_cast<RMRcp *>(tok);
}

// Answered as deleted: true when the resource is marked so.
template <class Fail> bool deleted(const char *stub, RMRcp *rcp, Fail &fail)
{
    if (!rcp->isDeleted())
        return false;
    StubError e(kNoResource);
    answerFailure(stub, __LINE__, fail, e.get());
    return true;
}

// The body of an entry with the deleted test and a target node.
template <class Wrapper, class Rec, class Fail, class Call>
void serveResource(const char *stub, RMRcp *rcp, RMResourceOps op, Rec *rsp, unsigned int exitId,
                   unsigned int redirectId, Fail &&fail, Call &&call)
{
    if (deleted(stub, rcp, fail)) {
        rmfi::info(1, exitId);
        return;
    }
    serveHere<Wrapper>(stub, rcp, op, rsp, exitId, redirectId, fail, call);
}

} // namespace

rm_RCP_methods_t *setRCPStubAddresses(rm_RCP_methods_t *t)
{
    t->GetAttributeValues = stubGetAttributeValues;
    t->SetAttributeValues = stubSetAttributeValues;
    t->InvokeAction = stubInvokeAction;
    t->EnablePersResourceAttrsNotification = stubEnablePersResourceAttrsNotification;
    t->DisablePersResourceAttrsNotification = stubDisablePersResourceAttrsNotification;
    t->StartMonitoringResourceAttrs = stubStartMonitoringResourceAttrs;
    t->StopMonitoringResourceAttrs = stubStopMonitoringResourceAttrs;
    t->Online = stubOnline;
    t->Offline = stubOffline;
    t->Reset = stubReset;
    t->GetResourceACL = stubGetResourceACL;
    t->SetResourceACL = stubSetResourceACL;
    return t;
}

extern "C" {

void stubGetAttributeValues(rm_object_handle_t tok, rm_attribute_value_response_t *rsp, zt_int32_t *attribute_ids,
                            unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(188, 189, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    serveResource<RMxAttributeValueResponse>(
        __func__, rcp, RM_RESOPS_GET_ATTRIBUTE_VALUES, rsp, 190, 191, failValues(rsp, attribute_ids, count),
        [&](RMxAttributeValueResponse *w) { rcp->getAttributeValues(w, attribute_ids, count); });
}

void stubSetAttributeValues(rm_object_handle_t tok, rm_attribute_id_response_t *rsp, rm_attribute_value_t *values,
                            unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(192, 193, rsp, count))
        traceAttrValues(values, count);
    serveResource<RMxAttributeIdResponse>(
        __func__, rcp, RM_RESOPS_SET_ATTRIBUTE_VALUES, rsp, 194, 195, failSetValues(rsp, values, count),
        [&](RMxAttributeIdResponse *w) { rcp->setAttributeValues(w, values, count); });
}

void stubInvokeAction(rm_object_handle_t tok, rm_action_response_t *rsp, zt_int32_t action_id,
                      zt_structured_data_t *input)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(196, 197, rsp, static_cast<unsigned int>(action_id)))
        traceSd(87, input);
    serveResource<RMxActionResponse>(__func__, rcp, RM_RESOPS_INVOKE_ACTION, rsp, 198, 199, failAction(rsp, action_id),
                                     [&](RMxActionResponse *w) { rcp->invokeAction(w, action_id, input); });
}

void stubEnablePersResourceAttrsNotification(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                                             zt_int32_t *attribute_ids, unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(209, 210, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    serveResource<RMxAttributeValueResponse>(
        __func__, rcp, RM_RESOPS_ENABLE_PERS_ATTR_NOTIFICATION, rsp, 211, 212, failValues(rsp, attribute_ids, count),
        [&](RMxAttributeValueResponse *w) { rcp->enablePersResourceAttrsNotification(w, attribute_ids, count); });
}

void stubDisablePersResourceAttrsNotification(rm_object_handle_t tok, rm_attribute_id_response_t *rsp,
                                              zt_int32_t *attribute_ids, unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(213, 214, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    serve<RMxAttributeIdResponse>(
        __func__, rcp->getRmcp(), rsp, failIds(rsp, attribute_ids, count),
        [&](RMxAttributeIdResponse *w) { rcp->disablePersResourceAttrsNotification(w, attribute_ids, count); });
    rmfi::info(1, 215);
}

void stubStartMonitoringResourceAttrs(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                                      rm_monitoring_data_t *attributes, unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(216, 217, rsp, count))
        trace_start_mon_parms(attributes, count);
    serveResource<RMxAttributeValueResponse>(
        __func__, rcp, RM_RESOPS_START_MONITORING, rsp, 218, 219, failMonitored(rsp, attributes, count),
        [&](RMxAttributeValueResponse *w) { rcp->startMonitoringResourceAttrs(w, attributes, count); });
}

void stubStopMonitoringResourceAttrs(rm_object_handle_t tok, rm_attribute_id_response_t *rsp, zt_int32_t *attribute_ids,
                                     unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(220, 221, rsp, count))
        traceAttrIds(120, attribute_ids, count);
    serve<RMxAttributeIdResponse>(
        __func__, rcp->getRmcp(), rsp, failIds(rsp, attribute_ids, count),
        [&](RMxAttributeIdResponse *w) { rcp->stopMonitoringResourceAttrs(w, attribute_ids, count); });
    rmfi::info(1, 222);
}

void stubOnline(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_uint64_t *nodes, unsigned int count,
                zt_structured_data_t *options)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(223, 224, rsp, count))
        traceOnlineParms(options, nodes, count);
    serveResource<RMxSimpleResponse>(__func__, rcp, RM_RESOPS_ONLINE, rsp, 225, 226, failSimple(rsp),
                                     [&](RMxSimpleResponse *w) { rcp->online(w, nodes, count, options); });
}

void stubOffline(rm_object_handle_t tok, rm_simple_response_t *rsp, rm_offline_opts_t option,
                 zt_structured_data_t *options)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(227, 228, rsp, static_cast<unsigned int>(option)))
        traceSd(90, options);
    serveResource<RMxSimpleResponse>(__func__, rcp, RM_RESOPS_OFFLINE, rsp, 229, 230, failSimple(rsp),
                                     [&](RMxSimpleResponse *w) { rcp->offline(w, option, options); });
}

void stubReset(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_structured_data_t *options)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(231, 232, rsp))
        traceSd(91, options);
    serveResource<RMxSimpleResponse>(__func__, rcp, RM_RESOPS_RESET, rsp, 233, 234, failSimple(rsp),
                                     [&](RMxSimpleResponse *w) { rcp->reset(w, options); });
}

void stubGetResourceACL(rm_object_handle_t tok, rm_get_acl_response_t *rsp)
{
    RMRcp *rcp = resourceOf(tok);
    entry(241, 242, rsp);
    serveResource<RMxGetAclResponse>(__func__, rcp, RM_RESOPS_GET_ACL, rsp, 243, 244, failAcl(rsp),
                                     [&](RMxGetAclResponse *w) { rcp->getResourceACL(w); });
}

void stubSetResourceACL(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_binary_t *acl)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(245, 246, rsp))
        traceAclData(acl);
    serveResource<RMxSimpleResponse>(__func__, rcp, RM_RESOPS_SET_ACL, rsp, 247, 248, failSimple(rsp),
                                     [&](RMxSimpleResponse *w) { rcp->setResourceACL(w, acl); });
}

} // extern "C"

} // namespace kestiv_rmf
