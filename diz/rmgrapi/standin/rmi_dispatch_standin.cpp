// Stand-in of the processing of dispatched work until the daemon's commands are
// processed: asynchronous errors reach the RMCP's AsyncError and connection changes the
// ConnectionChanged of the RMCP or the class; every other item completes at once
// without a method (no response is made for it).
#include <string.h>

#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_trace.h"
#include "rmi_work.h"

RMI_SOURCE("diz/rmgrapi/standin/rmi_dispatch_standin.cpp");

namespace {

void method_trace(uint32_t slot, bool after)
{
    if (rmi_tr_on(RMI_TR_METHOD))
        tr_record_data_1(RMI_TR_COMPONENT, after ? 151 : 150, 1, &slot, static_cast<int>(sizeof slot));
}

void async_error(rmi_work *w)
{
    rmi_rmcp *rmcp = rmi_API.rmcp;
    rm_async_error_level_t level = 0;
    int id = 0;
    cu_error_t *error = nullptr;
    if (w->kind == RMI_WORK_NOTIFICATION) {
        rm_ctl_async_error n;
        memcpy(&n, w->packet, sizeof n);
        level = n.level;
        error = static_cast<cu_error_t *>(w->arg2.data);
        id = error != nullptr ? error->cu_error_id : 0;
    } else if (w->arg2.type == RMI_ARG_ASYNC) {
        level = w->arg2.word[0];
        id = static_cast<int>(w->arg2.word[1]);
        error = static_cast<cu_error_t *>(w->arg2.data);
    }
    method_trace(12, false);
    rmcp->methods.AsyncError(rmcp->token, level, id, error);
    method_trace(12, true);
}

void connection_changed(rmi_work *w)
{
    const rm_conn_changed_t state = w->kind == RMI_WORK_NOTIFICATION ? rm_conn_changed_t{RM_DIZ_RECOVERY_COMPLETE} : w->arg2.word[0];
    if (w->object->magic == RMI_MAGIC_RMCP) {
        auto *rmcp = static_cast<rmi_rmcp *>(w->object);
        method_trace(5, false);
        rmcp->methods.ConnectionChanged(rmcp->token, state);
        method_trace(5, true);
    } else if (w->object->magic == RMI_MAGIC_RCCP) {
        auto *rccp = static_cast<rmi_rccp *>(w->object);
        method_trace(50, false);
        rccp->methods.ConnectionChanged(rccp->token, state);
        method_trace(50, true);
    }
}

} // namespace

int rmi_dispatch_work_item(rmi_work *w)
{
    w->flags &= static_cast<uint16_t>(~RMI_WF_RSP_EXPECTED);
    switch (w->proc_type) {
    case 1: async_error(w); break;
    case 2: connection_changed(w); break;
    default: break;
    }
    rmi_dispatched_work_method_completed(w);
    return 0;
}
