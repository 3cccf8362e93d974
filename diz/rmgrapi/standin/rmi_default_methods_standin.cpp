// Stand-in of the default method tables until the library's command processing comes:
// each default callback records its call and answers nothing; the service slots hold
// the library's services, the notification services accepting a call for an object of
// this library and sending nothing (no session exists to send it on).
#include <atomic>

#include "rmi_methods.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_standin.h"
#include "rmi_state.h"
#include "rmi_trace.h"

RMI_SOURCE("diz/rmgrapi/standin/rmi_default_methods_standin.cpp");

namespace {

std::atomic<uint32_t> calls[3][59];

template <int Table, int Slot, class... A> void record(A...) { calls[Table][Slot].fetch_add(1); }

// The object and its manager token, as the real services check them.
int check_object(rm_object_handle_t tok, rm_lib_token_t lib, bool rcp_too)
{
    rmi_init_once();
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    pthread_mutex_lock(&rmi_API.mutex);
    rmi_rmcp *rmcp = rmi_API.rmcp;
    rmi_object *o = rmi_lookup_rccp(rmcp, lib);
    if (o == nullptr && rcp_too)
        o = rmi_lookup_rcp(rmcp, lib);
    int rc = 0;
    if (o == nullptr)
        rc = RMI_ERROR(&ctx, 0, RM_ERR_TOKEN);
    else if (o->token != tok)
        rc = RMI_ERROR(&ctx, 0, RM_ERR_OBJECT_HANDLE);
    pthread_mutex_unlock(&rmi_API.mutex);
    if (rc == 0)
        cu_set_no_error_1();
    return rc;
}

int match_sets(rm_object_handle_t t, rm_lib_token_t l, zt_resource_handle_t *, rm_match_set_change_t *, unsigned)
{
    return check_object(t, l, false);
}
int undefined(rm_object_handle_t t, rm_lib_token_t l, zt_resource_handle_t **, unsigned)
{
    return check_object(t, l, false);
}
int moved(rm_object_handle_t t, rm_lib_token_t l, zt_resource_handle_t *, int, int) { return check_object(t, l, false); }
int any_attrs(rm_object_handle_t t, rm_lib_token_t l, rm_attribute_value_t *, unsigned)
{
    return check_object(t, l, true);
}
int coordinator(rm_object_handle_t, rm_lib_token_t) { return cu_set_no_error_1(); }
int send_message(rm_object_handle_t, rm_lib_token_t, int, zt_uint64_t *, unsigned, void *, unsigned)
{
    return cu_set_no_error_1();
}

} // namespace

// The two ConnectionChanged slots share one default (the RMCP table's slot 5).
#define R(T, S) record<T, S>
const rm_RMCP_methods_t rmi_default_RMCP_methods = {
    {}, R(0, 1), {}, R(0, 3), {}, R(0, 5), rmi_DispatchRequests, rmi_GetDescriptor, rmi_FreeDescriptor,
    rmi_GetResourceClassId, rmi_GetResourceClassName, {}, R(0, 12),
};

const rm_RCCP_methods_t rmi_default_RCCP_methods = {
    {}, R(1, 1), {}, R(1, 3), {}, R(1, 5), {}, R(1, 7), {}, R(1, 9), {}, R(1, 11), {}, R(1, 13), {}, R(1, 15),
    {}, R(1, 17), {}, R(1, 19), {}, R(1, 21), {}, R(1, 23), {}, R(1, 25), {}, R(1, 27), {}, R(1, 29),
    match_sets, undefined, moved, any_attrs, any_attrs, coordinator,
    {}, R(1, 37), {}, R(1, 39), {}, R(1, 41), {}, R(1, 43), {}, R(1, 45), send_message, {}, R(1, 48),
    {}, R(0, 5), {}, R(1, 52), {}, R(1, 54), {}, R(1, 56), {}, R(1, 58),
};

const rm_RCP_methods_t rmi_default_RCP_methods = {
    {}, R(2, 1), {}, R(2, 3), {}, R(2, 5), {}, R(2, 7), {}, R(2, 9), {}, R(2, 11), {}, R(2, 13), {}, R(2, 15),
    {}, R(2, 17), {}, R(2, 19), {}, R(2, 21), {}, R(2, 23), any_attrs, any_attrs, {}, R(2, 27), {}, R(2, 29),
};
#undef R

uint32_t rmi_standin_calls(rmi_standin_table table, int slot) { return calls[table][slot].load(); }

void rmi_standin_reset_calls(void)
{
    for (auto &t : calls)
        for (auto &c : t)
            c.store(0);
}
