// rmf-area: stubs
// The method-table stubs: the seam through which every request of the DIZ daemon
// reaches a manager. The RM API library calls a manager through three tables of plain
// functions (control point, class, resource), passing as first argument the token the
// manager gave it, which the framework makes the object itself (RMRmcp *, RMRccp *,
// RMRcp *). Each stub traces the call ("_RMF" Info: entry and exit at level 1, the
// arguments at 2), answers a request for a deleted resource with 2610-810 itself,
// redirects a request whose object names another node (getTargetNodeId), wraps the
// library's response record in a new RMx<Kind>Response (RMResponse.h) and calls the
// object's virtual operation, which must finish the response once. What the operation
// (or getTargetNodeId) throws is caught: while the response has not ended, the mapped
// error (RMMapExceptionToError) is answered for everything asked and the response
// ended; after its end the exception is only traced. When no
// wrapper can be made the request is answered 0x10001 on the library's record and the
// control point gets a severe asynchronous error (0x10001); the process goes on.
// Stubs take no object lock (only a short one of their own, noting the wrapper of a call
// in progress); several may run at once on one object.
#ifndef KESTIV_RMF_RMSTUBS_H
#define KESTIV_RMF_RMSTUBS_H

#include <cu_error.h>
#include <rm_api.h>
#include <zt.h>

namespace kestiv_rmf {

// Write the 22 class stubs, or the 12 resource stubs, into table (leaving the flag
// words, the library services and the entries the framework does not serve as the
// library set them); return table.
ZT_EXPORT rm_RCCP_methods_t *setRCCPStubAddresses(rm_RCCP_methods_t *table);
ZT_EXPORT rm_RCP_methods_t *setRCPStubAddresses(rm_RCP_methods_t *table);

// The argument tracers: one Info record per element (index first). The stubs call them
// at level 2 or more.
ZT_EXPORT void traceRHPtrList(zt_resource_handle_t **handles, unsigned int count);
ZT_EXPORT void traceRHList(zt_resource_handle_t *handles, unsigned int count);
ZT_EXPORT void traceMatchSetList(rm_match_set_change_t *changes, unsigned int count);
ZT_EXPORT void traceDefineParms(zt_structured_data_t *options, rm_attribute_value_t *values,
                                unsigned int count);
ZT_EXPORT void traceOnlineParms(zt_structured_data_t *options, zt_uint64_t *nodes,
                                unsigned int count);
ZT_EXPORT void traceUndefineParms(zt_structured_data_t *options, zt_resource_handle_t *handles,
                                  unsigned int count);
ZT_EXPORT void trace_start_mon_parms(rm_monitoring_data_t *items, unsigned int count);
ZT_EXPORT void traceAttrIds(unsigned int recordId, int *ids, unsigned int count);
ZT_EXPORT void trace_bind_RCP_data(rm_bind_RCP_data_t *data, unsigned int count);
ZT_EXPORT void trace_unbind_RCP_data(void **tokens, unsigned int count);
// rmf-area: response
// The tracers the response objects write their data with (response/): the typed values
// (record 373 per value, their level test the caller's), structured data under the
// given record id when present, and an access control list (record 92 at level 1 or
// more, when present and not empty).
ZT_EXPORT void traceAttrValues(rm_attribute_value_t *values, unsigned int count);
ZT_EXPORT void traceSd(unsigned int recordId, zt_structured_data_t *data);
ZT_EXPORT void traceAclData(zt_binary_t *acl);
// rmf-area: stubs
// The control point's: at level 2 or more, record 35 per class (index,
// library token, class id) and record 39 per token (index, token, the class name, empty
// for a null token).
ZT_EXPORT void trace_bind_RCCP_data(rm_bind_RCCP_data_t *data, unsigned int count);
ZT_EXPORT void trace_unbind_RCCP_data(void **tokens, unsigned int count);

// The stubs, each with the signature of the table entry it fills.
extern "C" {
// The control point's table (installed by RMRmcp::initRMapi).
ZT_EXPORT void stubBindRCCP(rm_object_handle_t tok, rm_bind_RCCP_response_t *rsp,
                            rm_bind_RCCP_data_t *classes, unsigned int count);
ZT_EXPORT void stubUnbindRCCP(rm_object_handle_t tok, rm_unbind_RCCP_response_t *rsp,
                              rm_object_handle_t *rccp_tokens, unsigned int count);
ZT_EXPORT void stubAsyncError(rm_object_handle_t tok, rm_async_error_level_t level,
                              int error_id, cu_error_t *error);
ZT_EXPORT void stubConnectionChangedRmcp(rm_object_handle_t tok, rm_conn_changed_t state);

// A class's table.
ZT_EXPORT void stubBindRCP(rm_object_handle_t tok, rm_bind_RCP_response_t *rsp,
                           rm_bind_RCP_data_t *resources, unsigned int count);
ZT_EXPORT void stubUnbindRCP(rm_object_handle_t tok, rm_unbind_RCP_response_t *rsp,
                             rm_object_handle_t *rcp_tokens, unsigned int count);
ZT_EXPORT void stubEnumerateResources(rm_object_handle_t tok, rm_enum_resources_response_t *rsp);
ZT_EXPORT void stubEnumerateSelectResources(rm_object_handle_t tok,
                                            rm_enum_resources_response_t *rsp,
                                            const char *selection);
ZT_EXPORT void stubValidateResourceHandles(rm_object_handle_t tok,
                                           rm_validate_handles_response_t *rsp,
                                           zt_resource_handle_t *handles, unsigned int count);
ZT_EXPORT void stubDefineResource(rm_object_handle_t tok, rm_define_resource_response_t *rsp,
                                  zt_structured_data_t *options, rm_attribute_value_t *values,
                                  unsigned int count);
ZT_EXPORT void stubUndefineResources(rm_object_handle_t tok,
                                     rm_undefine_resources_response_t *rsp,
                                     zt_structured_data_t *options,
                                     zt_resource_handle_t *handles, unsigned int count);
ZT_EXPORT void stubRefreshConfig(rm_object_handle_t tok, rm_simple_response_t *rsp);
ZT_EXPORT void stubGetClassAttributeValues(rm_object_handle_t tok,
                                           rm_attribute_value_response_t *rsp,
                                           zt_int32_t *attribute_ids, unsigned int count);
ZT_EXPORT void stubSetClassAttributeValues(rm_object_handle_t tok,
                                           rm_attribute_id_response_t *rsp,
                                           rm_attribute_value_t *values, unsigned int count);
ZT_EXPORT void stubInvokeClassAction(rm_object_handle_t tok, rm_action_response_t *rsp,
                                     zt_int32_t action_id, zt_structured_data_t *input);
ZT_EXPORT void stubEnablePersClassAttrsNotification(rm_object_handle_t tok,
                                                    rm_attribute_value_response_t *rsp,
                                                    zt_int32_t *attribute_ids,
                                                    unsigned int count);
ZT_EXPORT void stubDisablePersClassAttrsNotification(rm_object_handle_t tok,
                                                     rm_attribute_id_response_t *rsp,
                                                     zt_int32_t *attribute_ids,
                                                     unsigned int count);
ZT_EXPORT void stubStartMonitoringClassAttrs(rm_object_handle_t tok,
                                             rm_attribute_value_response_t *rsp,
                                             rm_monitoring_data_t *attributes,
                                             unsigned int count);
ZT_EXPORT void stubStopMonitoringClassAttrs(rm_object_handle_t tok,
                                            rm_attribute_id_response_t *rsp,
                                            zt_int32_t *attribute_ids, unsigned int count);
ZT_EXPORT void stubStartMonitoringMatchSet(rm_object_handle_t tok,
                                           rm_enum_resources_response_t *rsp,
                                           zt_uint64_t match_set,
                                           rm_match_set_monitor_opts_t options,
                                           const char *selection);
ZT_EXPORT void stubStopMonitoringMatchSet(rm_object_handle_t tok, rm_simple_response_t *rsp,
                                          zt_uint64_t match_set);
ZT_EXPORT void stubConnectionChanged(rm_object_handle_t tok, rm_conn_changed_t state);
ZT_EXPORT void stubGetClassACL(rm_object_handle_t tok, rm_get_acl_response_t *rsp);
ZT_EXPORT void stubSetClassACL(rm_object_handle_t tok, rm_simple_response_t *rsp,
                               zt_binary_t *acl);
ZT_EXPORT void stubGetNewResourceACL(rm_object_handle_t tok, rm_get_acl_response_t *rsp);
ZT_EXPORT void stubSetNewResourceACL(rm_object_handle_t tok, rm_simple_response_t *rsp,
                                     zt_binary_t *acl);

// A resource's table.
ZT_EXPORT void stubGetAttributeValues(rm_object_handle_t tok, rm_attribute_value_response_t *rsp,
                                      zt_int32_t *attribute_ids, unsigned int count);
ZT_EXPORT void stubSetAttributeValues(rm_object_handle_t tok, rm_attribute_id_response_t *rsp,
                                      rm_attribute_value_t *values, unsigned int count);
ZT_EXPORT void stubInvokeAction(rm_object_handle_t tok, rm_action_response_t *rsp,
                                zt_int32_t action_id, zt_structured_data_t *input);
ZT_EXPORT void stubEnablePersResourceAttrsNotification(rm_object_handle_t tok,
                                                       rm_attribute_value_response_t *rsp,
                                                       zt_int32_t *attribute_ids,
                                                       unsigned int count);
ZT_EXPORT void stubDisablePersResourceAttrsNotification(rm_object_handle_t tok,
                                                        rm_attribute_id_response_t *rsp,
                                                        zt_int32_t *attribute_ids,
                                                        unsigned int count);
ZT_EXPORT void stubStartMonitoringResourceAttrs(rm_object_handle_t tok,
                                                rm_attribute_value_response_t *rsp,
                                                rm_monitoring_data_t *attributes,
                                                unsigned int count);
ZT_EXPORT void stubStopMonitoringResourceAttrs(rm_object_handle_t tok,
                                               rm_attribute_id_response_t *rsp,
                                               zt_int32_t *attribute_ids, unsigned int count);
ZT_EXPORT void stubOnline(rm_object_handle_t tok, rm_simple_response_t *rsp, zt_uint64_t *nodes,
                          unsigned int count, zt_structured_data_t *options);
ZT_EXPORT void stubOffline(rm_object_handle_t tok, rm_simple_response_t *rsp,
                           rm_offline_opts_t option, zt_structured_data_t *options);
ZT_EXPORT void stubReset(rm_object_handle_t tok, rm_simple_response_t *rsp,
                         zt_structured_data_t *options);
ZT_EXPORT void stubGetResourceACL(rm_object_handle_t tok, rm_get_acl_response_t *rsp);
ZT_EXPORT void stubSetResourceACL(rm_object_handle_t tok, rm_simple_response_t *rsp,
                                  zt_binary_t *acl);
} // extern "C"

} // namespace kestiv_rmf

#endif
