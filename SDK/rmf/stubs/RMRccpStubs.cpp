// The 22 stubs of a class's method table: the library's token is the class object.
// Each traces, asks the class where the request runs (most of them), wraps the
// library's record and calls the class's virtual operation; what the call throws is
// answered on the record unless the response has ended (rmf_stubs_internal.h).
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMResponse.h>
#include <RMStubs.h>
#include <string.h>

#include "rmf_stubs_internal.h"

namespace kestiv_rmf
{

using namespace rmfs;

namespace
{

RMRccp *classOf(rm_object_handle_t tok)
{
    return static_cast<RMRccp *>(tok);
}

void *libraryTokenOf(rm_object_handle_t rcp)
{
    return rcp ? static_cast<RMRcp *>(rcp)->getLibraryToken() : nullptr;
}

auto failUnbindRcp(rm_unbind_RCP_response_t *rsp, rm_object_handle_t *tokens, unsigned int count)
{
    return perElement<rm_unbind_RCP_response_t, RMUnbindRCPResponse>(
        rsp, tokens ? count : 0,
        [tokens](rm_unbind_RCP_response_t *r, unsigned int i, cu_error_t *e) {
            r->UnbindRCPResponse(r, libraryTokenOf(tokens[i]), e);
        },
        [tokens](RMUnbindRCPResponse *w, unsigned int i, cu_error_t *e) {
            w->unbindRCPResponse(libraryTokenOf(tokens[i]), e);
        });
}

} // namespace

rm_RCCP_methods_t *setRCCPStubAddresses(rm_RCCP_methods_t *t)
{
    t->BindRCP = stubBindRCP;
    t->UnbindRCP = stubUnbindRCP;
    t->EnumerateResources = stubEnumerateResources;
    t->EnumerateSelectResources = stubEnumerateSelectResources;
    t->ValidateResourceHandles = stubValidateResourceHandles;
    t->DefineResource = stubDefineResource;
    t->UndefineResources = stubUndefineResources;
    t->RefreshConfig = stubRefreshConfig;
    t->GetClassAttributeValues = stubGetClassAttributeValues;
    t->SetClassAttributeValues = stubSetClassAttributeValues;
    t->InvokeClassAction = stubInvokeClassAction;
    t->EnablePersClassAttrsNotification = stubEnablePersClassAttrsNotification;
    t->DisablePersClassAttrsNotification = stubDisablePersClassAttrsNotification;
    t->StartMonitoringClassAttrs = stubStartMonitoringClassAttrs;
    t->StopMonitoringClassAttrs = stubStopMonitoringClassAttrs;
    t->StartMonitoringMatchSet = stubStartMonitoringMatchSet;
    t->StopMonitoringMatchSet = stubStopMonitoringMatchSet;
    t->ConnectionChanged = stubConnectionChanged;
    t->GetClassACL = stubGetClassACL;
    t->SetClassACL = stubSetClassACL;
    t->GetNewResourceACL = stubGetNewResourceACL;
    t->SetNewResourceACL = stubSetNewResourceACL;
    return t;
}

extern "C" {

void stubBindRCP(rm_object_handle_t tok, rm_bind_RCP_response_t *rsp, rm_bind_RCP_data_t *resources, unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(66, 67, rsp, count))
        trace_bind_RCP_data(resources, count);
    serve<RMxBindRCPResponse>(__func__, rccp->getRmcp(), rsp, failBindRcp(rsp, resources, count),
                              [&](RMxBindRCPResponse *w) { rccp->bindRCP(w, resources, count); });
    rmfi::info(1, 69);
}

void stubUnbindRCP(rm_object_handle_t tok, rm_unbind_RCP_response_t *rsp, rm_object_handle_t *rcp_tokens,
                   unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(70, 71, rsp, count))
        trace_unbind_RCP_data(rcp_tokens, count);
    serve<RMxUnbindRCPResponse>(
        __func__, rccp->getRmcp(), rsp, failUnbindRcp(rsp, rcp_tokens, count),
        [&](RMxUnbindRCPResponse *w) { rccp->unbindRCP(w, reinterpret_cast<RMRcp **>(rcp_tokens), count); });
    rmfi::info(1, 73);
}

void stubEnumerateResources(rm_object_handle_t tok, rm_enum_resources_response_t *rsp)
{
    RMRccp *rccp = classOf(tok);
    entry(74, 75, rsp);
    serveHere<RMxEnumResourcesResponse>(__func__, rccp, RM_CLSOPS_ENUMERATE_RESOURCES, rsp, 76, 77, failEnum(rsp),
                                        [&](RMxEnumResourcesResponse *w) { rccp->enumerateResources(w); });
}

void stubEnumerateSelectResources(rm_object_handle_t tok, rm_enum_resources_response_t *rsp, const char *selection)
{
    RMRccp *rccp = classOf(tok);
    if (entry(78, 79, rsp))
        rmfi::infoText(2, 79, selection);
    serveHere<RMxEnumResourcesResponse>(
        __func__, rccp, RM_CLSOPS_ENUMERATE_SELECT_RESOURCES, rsp, 80, 81, failEnum(rsp),
        [&](RMxEnumResourcesResponse *w) { rccp->enumerateSelectResources(w, const_cast<char *>(selection)); });
}

void stubValidateResourceHandles(rm_object_handle_t tok, rm_validate_handles_response_t *rsp,
                                 zt_resource_handle_t *handles, unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(82, 83, rsp, count))
        traceRHList(handles, count);
    auto fail = failHandles(rsp, handles, count);
    if (toOtherNode(__func__, rccp, RM_CLSOPS_VALIDATE_RESOURCE_HANDLES, rsp, 85, fail))
        return;
    serve<RMxValidateResourceHandlesResponse>(
        __func__, rccp->getRmcp(), rsp, fail,
        [&](RMxValidateResourceHandlesResponse *w) { rccp->validateResourceHandles(w, handles, count); });
    rmfi::info(1, 84);
}

void stubDefineResource(rm_object_handle_t tok, rm_define_resource_response_t *rsp, zt_structured_data_t *options,
                        rm_attribute_value_t *values, unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(94, 95, rsp, count))
        traceDefineParms(options, values, count);
    serveHere<RMxDefineResourceResponse>(
        __func__, rccp, RM_CLSOPS_DEFINE_RESOURCE, rsp, 96, 97, failDefine(rsp),
        [&](RMxDefineResourceResponse *w) { rccp->defineResource(w, options, values, count); });
}

void stubUndefineResources(rm_object_handle_t tok, rm_undefine_resources_response_t *rsp, zt_structured_data_t *options,
                           zt_resource_handle_t *handles, unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(98, 99, rsp, count))
        traceUndefineParms(options, handles, count);
    serveHere<RMxUndefineResourcesResponse>(
        __func__, rccp, RM_CLSOPS_UNDEFINE_RESOURCES, rsp, 100, 101, failUndefine(rsp, handles, count),
        [&](RMxUndefineResourcesResponse *w) { rccp->undefineResources(w, options, handles, count); });
}

void stubRefreshConfig(rm_object_handle_t tok, rm_simple_response_t *rsp)
{
    RMRccp *rccp = classOf(tok);
    entry(102, 103, rsp);
    serveHere<RMxSimpleResponse>(__func__, rccp, RM_CLSOPS_REFRESH_CONFIG, rsp, 104, 105, failSimple(rsp),
                                 [&](RMxSimpleResponse *w) { rccp->refreshConfig(w); });
}

void stubGetClassAttributeValues(rm_object_handle_t tok, rm_attribute_value_response_t *rsp, zt_int32_t *attribute_ids,
                                 unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(106, 107, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    serveHere<RMxAttributeValueResponse>(
        __func__, rccp, RM_CLSOPS_GET_ATTRIBUTE_VALUES, rsp, 108, 109, failValues(rsp, attribute_ids, count),
        [&](RMxAttributeValueResponse *w) { rccp->getClassAttributeValues(w, attribute_ids, count); });
}

void stubSetClassAttributeValues(rm_object_handle_t tok, rm_attribute_id_response_t *rsp, rm_attribute_value_t *values,
                                 unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(110, 111, rsp, count))
        traceAttrValues(values, count);
    serveHere<RMxAttributeIdResponse>(
        __func__, rccp, RM_CLSOPS_SET_ATTRIBUTE_VALUES, rsp, 112, 113, failSetValues(rsp, values, count),
        [&](RMxAttributeIdResponse *w) { rccp->setClassAttributeValues(w, values, count); });
}

void stubInvokeClassAction(rm_object_handle_t tok, rm_action_response_t *rsp, zt_int32_t action_id,
                           zt_structured_data_t *input)
{
    RMRccp *rccp = classOf(tok);
    if (entry(114, 115, rsp, static_cast<unsigned int>(action_id)))
        traceSd(87, input);
    serveHere<RMxActionResponse>(__func__, rccp, RM_CLSOPS_INVOKE_ACTION, rsp, 116, 117, failAction(rsp, action_id),
                                 [&](RMxActionResponse *w) { rccp->invokeClassAction(w, action_id, input); });
}

void stubEnablePersClassAttrsNotification(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                                          zt_int32_t *attribute_ids, unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(121, 122, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    serveHere<RMxAttributeValueResponse>(
        __func__, rccp, RM_CLSOPS_ENABLE_PERS_ATTR_NOTIFICATION, rsp, 123, 124, failValues(rsp, attribute_ids, count),
        [&](RMxAttributeValueResponse *w) { rccp->enablePersClassAttrsNotification(w, attribute_ids, count); });
}

void stubDisablePersClassAttrsNotification(rm_object_handle_t tok, rm_attribute_id_response_t *rsp,
                                           zt_int32_t *attribute_ids, unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(125, 126, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    serve<RMxAttributeIdResponse>(
        __func__, rccp->getRmcp(), rsp, failIds(rsp, attribute_ids, count),
        [&](RMxAttributeIdResponse *w) { rccp->disablePersClassAttrsNotification(w, attribute_ids, count); });
    rmfi::info(1, 127);
}

void stubStartMonitoringClassAttrs(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                                   rm_monitoring_data_t *attributes, unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(147, 148, rsp, count))
        trace_start_mon_parms(attributes, count);
    serveHere<RMxAttributeValueResponse>(
        __func__, rccp, RM_CLSOPS_START_MONITORING, rsp, 149, 150, failMonitored(rsp, attributes, count),
        [&](RMxAttributeValueResponse *w) { rccp->startMonitoringClassAttrs(w, attributes, count); });
}

void stubStopMonitoringClassAttrs(rm_object_handle_t tok, rm_attribute_id_response_t *rsp, zt_int32_t *attribute_ids,
                                  unsigned int count)
{
    RMRccp *rccp = classOf(tok);
    if (entry(151, 152, rsp, count))
        traceAttrIds(118, attribute_ids, count);
    serve<RMxAttributeIdResponse>(
        __func__, rccp->getRmcp(), rsp, failIds(rsp, attribute_ids, count),
        [&](RMxAttributeIdResponse *w) { rccp->stopMonitoringClassAttrs(w, attribute_ids, count); });
    rmfi::info(1, 153);
}

void stubStartMonitoringMatchSet(rm_object_handle_t tok, rm_enum_resources_response_t *rsp, zt_uint64_t match_set,
                                 rm_match_set_monitor_opts_t options, const char *selection)
{
    RMRccp *rccp = classOf(tok);
    if (entry(601, 602, rsp)) {
        const uint64_t id = match_set;
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 602, 2, &id, 8, selection ? selection : "",
                              static_cast<int>(strlen(selection ? selection : "") + 1));
    }
    serveHere<RMxEnumResourcesResponse>(__func__, rccp, RM_CLSOPS_START_MATCHSET_MONITORING, rsp, 603, 604,
                                        failEnum(rsp), [&](RMxEnumResourcesResponse *w) {
                                            rccp->startMonitoringMatchSet(w, const_cast<char *>(selection), match_set,
                                                                          options);
                                        });
}

void stubStopMonitoringMatchSet(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_uint64_t match_set)
{
    RMRccp *rccp = classOf(tok);
    if (entry(605, 606, rsp)) {
        const uint64_t id = match_set;
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 606, &id, 8);
    }
    serve<RMxSimpleResponse>(__func__, rccp->getRmcp(), rsp, failSimple(rsp),
                             [&](RMxSimpleResponse *w) { rccp->stopMonitoringMatchSet(w, match_set); });
    rmfi::info(1, 607);
}

void stubConnectionChanged(rm_object_handle_t tok, rm_conn_changed_t state)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordUint32(RM_TRACE_INFO, 2, 129, state);
    else
        rmfi::info(1, 128);
    tracedOnly(__func__, [&] { classOf(tok)->connectionChanged(state); });
    rmfi::info(1, 130);
}

void stubGetClassACL(rm_object_handle_t tok, rm_get_acl_response_t *rsp)
{
    RMRccp *rccp = classOf(tok);
    entry(131, 132, rsp);
    serveHere<RMxGetAclResponse>(__func__, rccp, RM_CLSOPS_GET_ACL, rsp, 133, 134, failAcl(rsp),
                                 [&](RMxGetAclResponse *w) { rccp->getClassACL(w); });
}

void stubSetClassACL(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_binary_t *acl)
{
    RMRccp *rccp = classOf(tok);
    if (entry(135, 136, rsp))
        traceAclData(acl);
    serveHere<RMxSimpleResponse>(__func__, rccp, RM_CLSOPS_SET_ACL, rsp, 137, 138, failSimple(rsp),
                                 [&](RMxSimpleResponse *w) { rccp->setClassACL(w, acl); });
}

void stubGetNewResourceACL(rm_object_handle_t tok, rm_get_acl_response_t *rsp)
{
    RMRccp *rccp = classOf(tok);
    entry(139, 140, rsp);
    serveHere<RMxGetAclResponse>(__func__, rccp, RM_CLSOPS_GET_NEW_RES_ACL, rsp, 141, 142, failAcl(rsp),
                                 [&](RMxGetAclResponse *w) { rccp->getNewResourceACL(w); });
}

void stubSetNewResourceACL(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_binary_t *acl)
{
    RMRccp *rccp = classOf(tok);
    if (entry(143, 144, rsp))
        traceAclData(acl);
    serveHere<RMxSimpleResponse>(__func__, rccp, RM_CLSOPS_SET_NEW_RES_ACL, rsp, 145, 146, failSimple(rsp),
                                 [&](RMxSimpleResponse *w) { rccp->setNewResourceACL(w, acl); });
}

} // extern "C"

} // namespace kestiv_rmf
