// The 12 stubs of a resource's method table: the library's token is the resource
// object. A request for a resource deleted while it waited is answered 2610-810 on the
// library's record without a call; the others are as the class stubs.
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMResponse.h>
#include <RMStubs.h>

#include "rmf_stubs_internal.h"

namespace kestiv_rmf {

using namespace rmfs;

namespace {

constexpr int kNoResource = 0x1000a; // common error: no such resource handle

RMRcp *resourceOf(rm_object_handle_t tok)
{
    return static_cast<RMRcp *>(tok);
}

// Answered as deleted: true when the resource is marked so.
template <class Fail>
bool deleted(const char *stub, RMRcp *rcp, Fail &fail)
{
    if (!rcp->isDeleted())
        return false;
    StubError e(kNoResource);
    answerFailure(stub, __LINE__, fail, e.get());
    return true;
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

void stubGetAttributeValues(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                                              zt_int32_t *attribute_ids, unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(188, 189, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    auto fail = failValues(rsp, attribute_ids, count);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 190);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_GET_ATTRIBUTE_VALUES, rsp, 191, fail))
        return;
    serve<RMxAttributeValueResponse>(__func__, rcp->getRmcp(), rsp, fail, [&](RMxAttributeValueResponse *w) {
        rcp->getAttributeValues(w, attribute_ids, count);
    });
    rmfi::info(1, 190);
}

void stubSetAttributeValues(rm_object_handle_t tok, rm_attribute_id_response_t *rsp,
                                              rm_attribute_value_t *values, unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(192, 193, rsp, count))
        traceAttrValues(values, count);
    auto fail = failSetValues(rsp, values, count);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 194);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_SET_ATTRIBUTE_VALUES, rsp, 195, fail))
        return;
    serve<RMxAttributeIdResponse>(__func__, rcp->getRmcp(), rsp, fail, [&](RMxAttributeIdResponse *w) {
        rcp->setAttributeValues(w, values, count);
    });
    rmfi::info(1, 194);
}

void stubInvokeAction(rm_object_handle_t tok, rm_action_response_t *rsp, zt_int32_t action_id,
                                        zt_structured_data_t *input)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(196, 197, rsp, static_cast<unsigned int>(action_id)))
        traceSd(87, input);
    auto fail = failAction(rsp, action_id);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 198);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_INVOKE_ACTION, rsp, 199, fail))
        return;
    serve<RMxActionResponse>(__func__, rcp->getRmcp(), rsp, fail,
                             [&](RMxActionResponse *w) { rcp->invokeAction(w, action_id, input); });
    rmfi::info(1, 198);
}

void stubEnablePersResourceAttrsNotification(rm_object_handle_t tok,
                                                               rm_attribute_value_response_t *rsp,
                                                               zt_int32_t *attribute_ids, unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(209, 210, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    auto fail = failValues(rsp, attribute_ids, count);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 211);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_ENABLE_PERS_ATTR_NOTIFICATION, rsp, 212, fail))
        return;
    serve<RMxAttributeValueResponse>(__func__, rcp->getRmcp(), rsp, fail, [&](RMxAttributeValueResponse *w) {
        rcp->enablePersResourceAttrsNotification(w, attribute_ids, count);
    });
    rmfi::info(1, 211);
}

void stubDisablePersResourceAttrsNotification(rm_object_handle_t tok,
                                                                rm_attribute_id_response_t *rsp,
                                                                zt_int32_t *attribute_ids, unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(213, 214, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    serve<RMxAttributeIdResponse>(__func__, rcp->getRmcp(), rsp, failIds(rsp, attribute_ids, count),
                                  [&](RMxAttributeIdResponse *w) {
                                      rcp->disablePersResourceAttrsNotification(w, attribute_ids, count);
                                  });
    rmfi::info(1, 215);
}

void stubStartMonitoringResourceAttrs(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                                                        rm_monitoring_data_t *attributes, unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(216, 217, rsp, count))
        trace_start_mon_parms(attributes, count);
    auto fail = failMonitored(rsp, attributes, count);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 218);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_START_MONITORING, rsp, 219, fail))
        return;
    serve<RMxAttributeValueResponse>(__func__, rcp->getRmcp(), rsp, fail, [&](RMxAttributeValueResponse *w) {
        rcp->startMonitoringResourceAttrs(w, attributes, count);
    });
    rmfi::info(1, 218);
}

void stubStopMonitoringResourceAttrs(rm_object_handle_t tok, rm_attribute_id_response_t *rsp,
                                                       zt_int32_t *attribute_ids, unsigned int count)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(220, 221, rsp, count))
        traceAttrIds(120, attribute_ids, count);
    serve<RMxAttributeIdResponse>(__func__, rcp->getRmcp(), rsp, failIds(rsp, attribute_ids, count),
                                  [&](RMxAttributeIdResponse *w) {
                                      rcp->stopMonitoringResourceAttrs(w, attribute_ids, count);
                                  });
    rmfi::info(1, 222);
}

void stubOnline(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_uint64_t *nodes,
                                  unsigned int count, zt_structured_data_t *options)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(223, 224, rsp, count))
        traceOnlineParms(options, nodes, count);
    auto fail = failSimple(rsp);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 225);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_ONLINE, rsp, 226, fail))
        return;
    serve<RMxSimpleResponse>(__func__, rcp->getRmcp(), rsp, fail,
                             [&](RMxSimpleResponse *w) { rcp->online(w, nodes, count, options); });
    rmfi::info(1, 225);
}

void stubOffline(rm_object_handle_t tok, rm_simple_response_t *rsp, rm_offline_opts_t option,
                                   zt_structured_data_t *options)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(227, 228, rsp, static_cast<unsigned int>(option)))
        traceSd(90, options);
    auto fail = failSimple(rsp);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 229);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_OFFLINE, rsp, 230, fail))
        return;
    serve<RMxSimpleResponse>(__func__, rcp->getRmcp(), rsp, fail,
                             [&](RMxSimpleResponse *w) { rcp->offline(w, option, options); });
    rmfi::info(1, 229);
}

void stubReset(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_structured_data_t *options)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(231, 232, rsp))
        traceSd(91, options);
    auto fail = failSimple(rsp);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 233);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_RESET, rsp, 234, fail))
        return;
    serve<RMxSimpleResponse>(__func__, rcp->getRmcp(), rsp, fail,
                             [&](RMxSimpleResponse *w) { rcp->reset(w, options); });
    rmfi::info(1, 233);
}

void stubGetResourceACL(rm_object_handle_t tok, rm_get_acl_response_t *rsp)
{
    RMRcp *rcp = resourceOf(tok);
    entry(241, 242, rsp);
    auto fail = failAcl(rsp);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 243);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_GET_ACL, rsp, 244, fail))
        return;
    serve<RMxGetAclResponse>(__func__, rcp->getRmcp(), rsp, fail,
                             [&](RMxGetAclResponse *w) { rcp->getResourceACL(w); });
    rmfi::info(1, 243);
}

void stubSetResourceACL(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_binary_t *acl)
{
    RMRcp *rcp = resourceOf(tok);
    if (entry(245, 246, rsp))
        traceAclData(acl);
    auto fail = failSimple(rsp);
    if (deleted(__func__, rcp, fail)) {
        rmfi::info(1, 247);
        return;
    }
    if (toOtherNode(__func__, rcp, RM_RESOPS_SET_ACL, rsp, 248, fail))
        return;
    serve<RMxSimpleResponse>(__func__, rcp->getRmcp(), rsp, fail,
                             [&](RMxSimpleResponse *w) { rcp->setResourceACL(w, acl); });
    rmfi::info(1, 247);
}

} // extern "C"

} // namespace kestiv_rmf
