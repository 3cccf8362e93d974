// The four stubs of the control point's method table and the tracers of their element
// data: the library's token is the control point itself. As the class stubs, an
// exception of a virtual is answered on the library's record unless the response
// ended, and a wrapper that cannot be made is answered 0x10001 and reported.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include <RMRccp.h>
#include <RMResponse.h>
#include <RMRmcp.h>
#include <RMStubs.h>
#include <RMTrace.h>

#include "rmf_stubs_internal.h"

namespace kestiv_rmf {

namespace {

uint64_t pointerValue(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

void *libraryTokenOf(rm_object_handle_t rccp)
{
    return rccp ? static_cast<RMRccp *>(rccp)->getLibraryToken() : nullptr;
}

} // namespace

void trace_bind_RCCP_data(rm_bind_RCCP_data_t *data, unsigned int count)
{
    if (!rmfi::infoAt(2))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        const uint64_t token = pointerValue(data[i].rm_lib_token);
        const uint16_t id = data[i].rm_class_id;
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 35, 3, &i, 4, &token, 8, &id, 2);
    }
}

void trace_unbind_RCCP_data(void **tokens, unsigned int count)
{
    if (!rmfi::infoAt(2))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        const uint64_t token = pointerValue(tokens[i]);
        const char *name = "";
        if (tokens[i]) {
            const char *n = static_cast<RMRccp *>(tokens[i])->getResourceClassName();
            name = n ? n : "";
        }
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 39, 3, &i, 4, &token, 8, name, static_cast<int>(strlen(name) + 1));
    }
}

extern "C" {

void stubBindRCCP(rm_object_handle_t tok, rm_bind_RCCP_response_t *rsp, rm_bind_RCCP_data_t *classes,
                  unsigned int count)
{
    RMRmcp *rmcp = static_cast<RMRmcp *>(tok);
    if (rmfi::infoAt(2)) {
        const uint64_t r = pointerValue(rsp);
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 34, 2, &r, 8, &count, 4);
        trace_bind_RCCP_data(classes, count);
    } else {
        rmfi::info(1, 33);
    }
    rmfs::serve<RMxBindRCCPResponse>(
        __func__, rmcp, rsp,
        rmfs::perElement<rm_bind_RCCP_response_t, RMBindRCCPResponse>(
            rsp, classes ? count : 0,
            [classes](rm_bind_RCCP_response_t *r, unsigned int i, cu_error_t *e) {
                r->BindRCCPErrorResponse(r, classes[i].rm_lib_token, e);
            },
            [classes](RMBindRCCPResponse *w, unsigned int i, cu_error_t *e) {
                w->bindRCCPErrorResponse(classes[i].rm_lib_token, e);
            }),
        [&](RMxBindRCCPResponse *w) { rmcp->bindRCCP(w, classes, count); });
    rmfi::info(1, 36);
}

void stubUnbindRCCP(rm_object_handle_t tok, rm_unbind_RCCP_response_t *rsp, rm_object_handle_t *rccp_tokens,
                    unsigned int count)
{
    RMRmcp *rmcp = static_cast<RMRmcp *>(tok);
    if (rmfi::infoAt(2)) {
        const uint64_t r = pointerValue(rsp);
        pRmfTrace->recordData(RM_TRACE_INFO, 2, 38, 2, &r, 8, &count, 4);
        trace_unbind_RCCP_data(rccp_tokens, count);
    } else {
        rmfi::info(1, 37);
    }
    rmfs::serve<RMxUnbindRCCPResponse>(
        __func__, rmcp, rsp,
        rmfs::perElement<rm_unbind_RCCP_response_t, RMUnbindRCCPResponse>(
            rsp, rccp_tokens ? count : 0,
            [rccp_tokens](rm_unbind_RCCP_response_t *r, unsigned int i, cu_error_t *e) {
                r->UnbindRCCPResponse(r, libraryTokenOf(rccp_tokens[i]), e);
            },
            [rccp_tokens](RMUnbindRCCPResponse *w, unsigned int i, cu_error_t *e) {
                w->unbindRCCPResponse(libraryTokenOf(rccp_tokens[i]), e);
            }),
        [&](RMxUnbindRCCPResponse *w) { rmcp->unbindRCCP(w, reinterpret_cast<RMRccp **>(rccp_tokens), count); });
    rmfi::info(1, 40);
}

void stubAsyncError(rm_object_handle_t tok, rm_async_error_level_t level, int error_id, cu_error_t *error)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordMultInt32(RM_TRACE_INFO, 2, 42, 3, static_cast<int>(level), error_id,
                                   error ? error->cu_error_id : 0);
    else
        rmfi::info(1, 41);
    rmfs::tracedOnly(__func__, [&] { static_cast<RMRmcp *>(tok)->asyncError(level, error_id, error); });
    rmfi::info(1, 43);
}

void stubConnectionChangedRmcp(rm_object_handle_t tok, rm_conn_changed_t state)
{
    if (rmfi::infoAt(2))
        pRmfTrace->recordUint32(RM_TRACE_INFO, 2, 45, state);
    else
        rmfi::info(1, 44);
    rmfs::tracedOnly(__func__, [&] { static_cast<RMRmcp *>(tok)->connectionChanged(state); });
    rmfi::info(1, 46);
}

} // extern "C"

} // namespace kestiv_rmf
