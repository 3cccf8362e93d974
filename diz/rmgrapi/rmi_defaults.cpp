// The three default method tables: what a manager that overrides nothing answers, and
// the library services in the class and resource tables. Every default answers through
// the response functions and ignores their results: a default cannot fail toward the
// manager. Defaults that expect no answer (connection changes, asynchronous errors,
// messages, the access lists the daemon never asks for) do nothing.
#include <string.h>

#include "rmi_error.h"
#include "rmi_methods.h"
#include "rmi_notify.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_state.h"
#include "rmi_trace.h"

// Answers the daemon's requests for methods a manager left out, and supplies the services a
// manager calls to report changes. A request reaches a default through one of the three constant
// tables at the end; a refusing default builds an error block from the common error table, answers
// item by item where the request has a list, and completes the response. The notification services
// go the other way: they initialise the library, open a trace and call the rmi_Notify routines.
// Nothing is stored here, and the common error table must be filled before a default uses it.
RMI_SOURCE("diz/rmgrapi/rmi_defaults.cpp");

namespace {

// A default's entry and exit records (Method): its table and slot.
struct def_trace : rmi_method_trace {
    // The two numbers identify the method in the trace: table 0 is rmi_default_RMCP_methods, 1 is
    // rmi_default_RCCP_methods and 2 is rmi_default_RCP_methods. Slots count from 0 and include
    // the {} entries, so def_BindRCP passes (1, 1) and def_DefineResource (1, 15). Moving an entry
    // in a table means changing its numbers here too.
    def_trace(uint32_t table, uint32_t slot) : rmi_method_trace(RMI_TRC_DEFAULT_ENTRY, table, slot) {}
};

// Refuses the classes one by one, naming each by the library's token, since the manager has given
// none of its own. With n of 0 only the completion is sent.
void def_BindRCCP(rm_object_handle_t, rm_bind_RCCP_response_t *rsp, rm_bind_RCCP_data_t *classes, unsigned n)
{
    def_trace t(0, 1);
    // One block on the stack serves the whole loop. Its strings belong to the static error table,
    // so there is nothing to release, but the block itself is gone once the method returns.
    cu_error_t e = rmi_common_cu_error(RM_CERR_CLASS_ID);
    for (unsigned i = 0; i < n; ++i)
        rsp->BindRCCPErrorResponse(rsp, classes[i].rm_lib_token, &e);
    rsp->ResponseComplete(rsp);
}

// The manager's tokens have to be turned back into the library's classes, because the response
// takes the class and not the token. The outer loop therefore walks the classes and looks for each
// one's token in the request; a token that matches no class gets no answer of its own, only the
// completion.
void def_UnbindRCCP(rm_object_handle_t, rm_unbind_RCCP_response_t *rsp, rm_object_handle_t *tokens, unsigned n)
{
    def_trace t(0, 3);
    cu_error_t e = rmi_common_cu_error(RM_CERR_HANDLE);
    rmi_rmcp *rmcp = rmi_API.rmcp;
    for (uint32_t c = 0; rmcp != nullptr && c < rmcp->n_slots; ++c) {
        rmi_rccp *rccp = rmcp->rccps[c];
        // Slots may be empty, and a class without a manager token must not match a null entry in
        // the request.
        if (rccp == nullptr || rccp->token == nullptr)
            continue;
        for (unsigned i = 0; i < n; ++i)
            if (tokens[i] == rccp->token) {
                rsp->UnbindRCCPResponse(rsp, rccp, &e);
                // One answer for a class is enough, even when the request repeats its token.
                break;
            }
    }
    rsp->ResponseComplete(rsp);
}

void def_ConnectionChanged(rm_object_handle_t, rm_conn_changed_t) { def_trace t(0, 5); }
void def_AsyncError(rm_object_handle_t, rm_async_error_level_t, int, cu_error_t *) { def_trace t(0, 12); }

void def_BindRCP(rm_object_handle_t, rm_bind_RCP_response_t *rsp, rm_bind_RCP_data_t *resources, unsigned n)
{
    def_trace t(1, 1);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_RESOURCE);
    for (unsigned i = 0; i < n; ++i)
        rsp->BindRCPErrorResponse(rsp, resources[i].rm_lib_token, &e);
    rsp->ResponseComplete(rsp);
}

// The class whose manager token is `tok` (the defaults know their object only by it).
rmi_rccp *rccp_of_token(rm_object_handle_t tok)
{
    rmi_rmcp *rmcp = rmi_API.rmcp;
    // A linear search in slot order; the result is null when there is no manager object or no
    // class has the token, and the caller must check for it.
    for (uint32_t c = 0; rmcp != nullptr && c < rmcp->n_slots; ++c)
        if (rmi_rccp *rccp = rmcp->rccps[c]; rccp != nullptr && rccp->token == tok)
            return rccp;
    return nullptr;
}

// Works token by token, unlike def_UnbindRCCP: the class is found once, then its resource table is
// searched for each token. When the class is unknown the loop is skipped and the request is still
// completed, so the daemon is not left waiting.
void def_UnbindRCP(rm_object_handle_t tok, rm_unbind_RCP_response_t *rsp, rm_object_handle_t *tokens, unsigned n)
{
    def_trace t(1, 3);
    cu_error_t e = rmi_common_cu_error(RM_CERR_HANDLE);
    if (rmi_rccp *rccp = rccp_of_token(tok)) {
        for (unsigned i = 0; i < n; ++i) {
            rmi_rcp *found = nullptr;
            // The mutex covers only the search of the resource table. It is released before the
            // response function is called, so that call never runs with the class locked by this
            // method.
            pthread_mutex_lock(&rccp->mutex);
            for (uint32_t r = 0; r < rccp->rcp_capacity && found == nullptr; ++r)
                if (rccp->rcps[r] != nullptr && rccp->rcps[r]->token == tokens[i])
                    found = rccp->rcps[r];
            pthread_mutex_unlock(&rccp->mutex);
            if (found != nullptr)
                rsp->UnbindRCPResponse(rsp, found, &e);
        }
    }
    rsp->ResponseComplete(rsp);
}

void def_EnumerateResources(rm_object_handle_t, rm_enum_resources_response_t *rsp)
{
    def_trace t(1, 5);
    // A null error completes the request normally: the class simply has no resources to list. The
    // selecting variant below reports RM_CERR_NO_SERVICE instead.
    rsp->ResponseCompleteError(rsp, nullptr);
}

void def_EnumerateSelectResources(rm_object_handle_t, rm_enum_resources_response_t *rsp, const char *)
{
    def_trace t(1, 7);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_SERVICE);
    rsp->ResponseCompleteError(rsp, &e);
}

void def_StartMonitoringMatchSet(rm_object_handle_t, rm_enum_resources_response_t *rsp, zt_uint64_t,
                                 rm_match_set_monitor_opts_t, const char *)
{
    def_trace t(1, 9);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_SERVICE);
    rsp->ResponseCompleteError(rsp, &e);
}

void def_StopMonitoringMatchSet(rm_object_handle_t, rm_simple_response_t *rsp, zt_uint64_t)
{
    def_trace t(1, 11);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_SERVICE);
    // This request has a simple response, which is answered by a single call with no
    // ResponseComplete after it.
    rsp->SimpleResponse(rsp, &e);
}

void def_ValidateResourceHandles(rm_object_handle_t, rm_validate_handles_response_t *rsp, zt_resource_handle_t *h,
                                 unsigned n)
{
    def_trace t(1, 13);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_RESOURCE);
    // Each handle is answered with the address of its own entry in the request's array, so a
    // repeated handle is answered once for each time it occurs.
    for (unsigned i = 0; i < n; ++i)
        rsp->ValidateResourceHandlesResponse(rsp, &h[i], &e);
    rsp->ResponseComplete(rsp);
}

void def_DefineResource(rm_object_handle_t, rm_define_resource_response_t *rsp, zt_structured_data_t *,
                        rm_attribute_value_t *, unsigned)
{
    def_trace t(1, 15);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_DEFINE);
    // One request defines one resource, so this single response is the whole answer; the null
    // stands where the new resource's handle would go.
    rsp->DefineResourceResponse(rsp, nullptr, &e);
}

void def_UndefineResources(rm_object_handle_t, rm_undefine_resources_response_t *rsp, zt_structured_data_t *,
                           zt_resource_handle_t *h, unsigned n)
{
    def_trace t(1, 17);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_UNDEFINE);
    for (unsigned i = 0; i < n; ++i)
        rsp->UndefineResourcesResponse(rsp, &h[i], &e);
    rsp->ResponseComplete(rsp);
}

void def_RefreshConfig(rm_object_handle_t, rm_simple_response_t *rsp)
{
    def_trace t(1, 19);
    // Having nothing to refresh counts as success, hence the null error.
    rsp->SimpleResponse(rsp, nullptr);
}

void def_PerformIntegrityChecks(rm_object_handle_t, rm_integrity_check_response_t *rsp, int, int)
{
    def_trace t(1, 21);
    // One response with nothing in it (null, 0, 0), then the completion: a manager without checks
    // reports no error.
    rsp->IntegrityCheckResponse(rsp, nullptr, 0, 0);
    rsp->ResponseComplete(rsp);
}

// The table and slot are template arguments because the method's signature is fixed by the table's
// pointer type and leaves no room for them. Each instantiation is its own function with its own
// trace numbers, so <1, 23> serves the class table and <2, 1> the resource table.
template <uint32_t Table, uint32_t Slot>
void def_GetAttributeValues(rm_object_handle_t, rm_attribute_value_response_t *rsp, zt_int32_t *ids, unsigned n)
{
    def_trace t(Table, Slot);
    cu_error_t e = rmi_common_cu_error(RM_CERR_ATTR_ID);
    for (unsigned i = 0; i < n; ++i)
        rsp->AttributeValueErrorResponse(rsp, ids[i], &e);
    rsp->ResponseComplete(rsp);
}

template <uint32_t Table, uint32_t Slot>
void def_SetAttributeValues(rm_object_handle_t, rm_attribute_id_response_t *rsp, rm_attribute_value_t *v, unsigned n)
{
    def_trace t(Table, Slot);
    cu_error_t e = rmi_common_cu_error(RM_CERR_ATTR_ID);
    // The values offered are not looked at; only the identifier is taken from each entry, to tell
    // which attribute is refused.
    for (unsigned i = 0; i < n; ++i)
        rsp->AttributeIdResponse(rsp, v[i].rm_attribute_id, &e);
    rsp->ResponseComplete(rsp);
}

template <uint32_t Table, uint32_t Slot>
void def_InvokeAction(rm_object_handle_t, rm_action_response_t *rsp, zt_int32_t action, zt_structured_data_t *)
{
    def_trace t(Table, Slot);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_ACTION);
    // The refusal names the action, and the response still needs its completion, unlike a simple
    // response.
    rsp->ActionErrorResponse(rsp, action, &e);
    rsp->ResponseComplete(rsp);
}

void def_CoordinatorElected(rm_object_handle_t, rm_simple_response_t *rsp)
{
    def_trace t(1, 29);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_SERVICE);
    rsp->SimpleResponse(rsp, &e);
}

template <uint32_t Table, uint32_t Slot>
void def_IdsToValueErrors(rm_object_handle_t tok, rm_attribute_value_response_t *rsp, zt_int32_t *ids, unsigned n)
{
    // Adds no def_trace of its own: the called method records this table and slot already, and a
    // second object would log the call twice.
    def_GetAttributeValues<Table, Slot>(tok, rsp, ids, n);
}

// Differs from def_IdsToValueErrors in the response type only: requests answered by identifier
// come here, those answered by value go there.
template <uint32_t Table, uint32_t Slot>
void def_IdsToIdErrors(rm_object_handle_t, rm_attribute_id_response_t *rsp, zt_int32_t *ids, unsigned n)
{
    def_trace t(Table, Slot);
    cu_error_t e = rmi_common_cu_error(RM_CERR_ATTR_ID);
    for (unsigned i = 0; i < n; ++i)
        rsp->AttributeIdResponse(rsp, ids[i], &e);
    rsp->ResponseComplete(rsp);
}

template <uint32_t Table, uint32_t Slot>
void def_StartMonitoring(rm_object_handle_t, rm_attribute_value_response_t *rsp, rm_monitoring_data_t *a, unsigned n)
{
    def_trace t(Table, Slot);
    cu_error_t e = rmi_common_cu_error(RM_CERR_ATTR_ID);
    // A refused attribute is answered through the error form of the value response, so no first
    // value is needed.
    for (unsigned i = 0; i < n; ++i)
        rsp->AttributeValueErrorResponse(rsp, a[i].rm_attribute_id, &e);
    rsp->ResponseComplete(rsp);
}

void def_MessageReceived(rm_object_handle_t, int, int, void *, unsigned) { def_trace t(1, 45); }
void def_SendMessageError(rm_object_handle_t, int, void *, unsigned, cu_error_t *) { def_trace t(1, 48); }
template <uint32_t Table, uint32_t Slot> void def_GetACL(rm_object_handle_t, rm_get_acl_response_t *)
{
    // The trace object is the whole body; the response is left unused.
    def_trace t(Table, Slot);
}
template <uint32_t Table, uint32_t Slot> void def_SetACL(rm_object_handle_t, rm_simple_response_t *, zt_binary_t *)
{
    def_trace t(Table, Slot);
}

void def_InjectError(rm_object_handle_t, rm_simple_response_t *rsp, int, zt_structured_data_t *)
{
    def_trace t(2, 7);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_SERVICE);
    rsp->SimpleResponse(rsp, &e);
}

// Shared by the online, offline and reset defaults, whose signatures differ but whose answer is
// the same. The caller passes its slot, 17, 19 or 21, so the trace still tells them apart.
void no_control(uint32_t slot, rm_simple_response_t *rsp)
{
    def_trace t(2, slot);
    cu_error_t e = rmi_common_cu_error(RM_CERR_NO_CONTROL);
    rsp->SimpleResponse(rsp, &e);
}
void def_Online(rm_object_handle_t, rm_simple_response_t *rsp, zt_uint64_t *, unsigned, zt_structured_data_t *)
{
    no_control(17, rsp);
}
void def_Offline(rm_object_handle_t, rm_simple_response_t *rsp, rm_offline_opts_t, zt_structured_data_t *)
{
    no_control(19, rsp);
}
void def_Reset(rm_object_handle_t, rm_simple_response_t *rsp, zt_structured_data_t *) { no_control(21, rsp); }

void def_GetControlLog(rm_object_handle_t, rm_get_control_log_response_t *rsp, unsigned)
{
    def_trace t(2, 23);
    // The error travels inside a log entry and not as an error of the response: one zeroed entry
    // is sent with only its error block filled in.
    rm_control_log_entry_t entry{};
    entry.rm_error_block = rmi_common_cu_error(RM_CERR_NO_CONTROL);
    rsp->GetControlLogResponse(rsp, &entry);
    rsp->ResponseComplete(rsp);
}

// ---- The services ------------------------------------------------------------------

int service_result(int rc)
{
    // Clears an error left on the thread by an earlier call, so that a success does not leave a
    // stale one behind. On failure the thread's error is left alone, for the caller to read with
    // the code returned.
    if (rc == 0)
        cu_set_no_error_1();
    return rc;
}

int match_sets(rm_object_handle_t t, rm_lib_token_t l, zt_resource_handle_t *h, rm_match_set_change_t *c, unsigned n)
{
    // Initialisation comes before the trace and the error context, since a manager may call a
    // service before anything else has set the library up.
    rmi_init_once();
    rmi_api_trace tr(RMI_TRC_NOTIFY_MATCH_SETS, {reinterpret_cast<uintptr_t>(l), n});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    return tr.exit(service_result(rmi_NotifyMatchSetsChanged(t, l, h, c, n, &ctx)));
}
int undefined(rm_object_handle_t t, rm_lib_token_t l, zt_resource_handle_t **h, unsigned n)
{
    rmi_init_once();
    rmi_api_trace tr(RMI_TRC_NOTIFY_UNDEFINED, {reinterpret_cast<uintptr_t>(l), n});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    return tr.exit(service_result(rmi_NotifyResourcesUndefined(t, l, h, n, &ctx)));
}
int moved(rm_object_handle_t t, rm_lib_token_t l, zt_resource_handle_t *h, int a, int b)
{
    rmi_init_once();
    rmi_api_trace tr(RMI_TRC_NOTIFY_MOVED, {reinterpret_cast<uintptr_t>(l)});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    return tr.exit(service_result(rmi_NotifyResourceMoved(t, l, h, a, b, &ctx)));
}
int pattrs(rm_object_handle_t t, rm_lib_token_t l, rm_attribute_value_t *v, unsigned n)
{
    rmi_init_once();
    rmi_api_trace tr(RMI_TRC_NOTIFY_PATTRS, {reinterpret_cast<uintptr_t>(l), n});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    return tr.exit(service_result(rmi_NotifyPersistentAttrsModified(t, l, v, n, &ctx)));
}
int dattrs(rm_object_handle_t t, rm_lib_token_t l, rm_attribute_value_t *v, unsigned n)
{
    rmi_init_once();
    rmi_api_trace tr(RMI_TRC_NOTIFY_DATTRS, {reinterpret_cast<uintptr_t>(l), n});
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    return tr.exit(service_result(rmi_NotifyDynamicAttrsModified(t, l, v, n, &ctx)));
}
// The daemon has no routine for a new coordinator or a message: accepted, nothing sent.
int coordinator(rm_object_handle_t, rm_lib_token_t l)
{
    rmi_api_trace tr(RMI_TRC_NOTIFY_COORDINATOR, {reinterpret_cast<uintptr_t>(l)});
    // Passing 0 through service_result also clears the thread's error, as a notification that
    // succeeded would.
    return tr.exit(service_result(0));
}
int send_message(rm_object_handle_t, rm_lib_token_t l, int, zt_uint64_t *, unsigned, void *, unsigned)
{
    rmi_api_trace tr(RMI_TRC_SEND_MESSAGE, {reinterpret_cast<uintptr_t>(l)});
    return tr.exit(service_result(0));
}

} // namespace

// The initialisers are positional, so the order must follow the structure's declaration. The {}
// entries leave their members zero and must stay, or the methods after them shift.
const rm_RMCP_methods_t rmi_default_RMCP_methods = {
    {}, def_BindRCCP, {}, def_UnbindRCCP, {}, def_ConnectionChanged, rmi_DispatchRequests, rmi_GetDescriptor,
    rmi_FreeDescriptor, rmi_GetResourceClassId, rmi_GetResourceClassName, {}, def_AsyncError,
};

// Slots 30 to 35 and 46 hold services the manager calls; the def_ entries around them are methods
// called on the manager.
const rm_RCCP_methods_t rmi_default_RCCP_methods = {
    {}, def_BindRCP, {}, def_UnbindRCP, {}, def_EnumerateResources, {}, def_EnumerateSelectResources,
    {}, def_StartMonitoringMatchSet, {}, def_StopMonitoringMatchSet, {}, def_ValidateResourceHandles,
    {}, def_DefineResource, {}, def_UndefineResources, {}, def_RefreshConfig, {}, def_PerformIntegrityChecks,
    {}, def_GetAttributeValues<1, 23>, {}, def_SetAttributeValues<1, 25>, {}, def_InvokeAction<1, 27>,
    {}, def_CoordinatorElected,
    match_sets, undefined, moved, pattrs, dattrs, coordinator,
    {}, def_IdsToValueErrors<1, 37>, {}, def_IdsToIdErrors<1, 39>, {}, def_StartMonitoring<1, 41>,
    {}, def_IdsToIdErrors<1, 43>, {}, def_MessageReceived, send_message, {}, def_SendMessageError,
    {}, def_ConnectionChanged, {}, def_GetACL<1, 52>, {}, def_SetACL<1, 54>, {}, def_GetACL<1, 56>,
    {}, def_SetACL<1, 58>,
};

// pattrs and dattrs are the same functions as in the class table: the tokens passed with the call
// tell which object it concerns.
const rm_RCP_methods_t rmi_default_RCP_methods = {
    {}, def_GetAttributeValues<2, 1>, {}, def_SetAttributeValues<2, 3>, {}, def_InvokeAction<2, 5>,
    {}, def_InjectError, {}, def_IdsToValueErrors<2, 9>, {}, def_IdsToIdErrors<2, 11>,
    {}, def_StartMonitoring<2, 13>, {}, def_IdsToIdErrors<2, 15>, {}, def_Online, {}, def_Offline,
    {}, def_Reset, {}, def_GetControlLog, pattrs, dattrs, {}, def_GetACL<2, 28>, {}, def_SetACL<2, 29>,
};
