// The shutdown phases 2 to 7 of a closed session: each routine makes and schedules the
// internal work of its phase and tells how many items it scheduled (0: the next phase
// may start at once). They run in the scheduler thread.
#pragma once

#include <stdint.h>

#include "rmi_error.h"

struct rmi_session;

using rmi_shutdown_routine = int (*)(rmi_session *session, uint32_t *count, rmi_err_ctx *ctx);

int rmi_proxy_rccp_conn_disconnect(rmi_session *session, uint32_t *count, rmi_err_ctx *ctx);
int rmi_proxy_stop_monitor_match_set(rmi_session *session, uint32_t *count, rmi_err_ctx *ctx);
int rmi_proxy_disable_per_attr_notification(rmi_session *session, uint32_t *count, rmi_err_ctx *ctx);
int rmi_proxy_stop_monitor_attrs(rmi_session *session, uint32_t *count, rmi_err_ctx *ctx);
int rmi_proxy_unbind_rcps(rmi_session *session, uint32_t *count, rmi_err_ctx *ctx);
int rmi_proxy_unbind_rccps(rmi_session *session, uint32_t *count, rmi_err_ctx *ctx);

// By phase entered (null: the phase makes no work here).
extern const rmi_shutdown_routine rmi_sess_shutdown_routines[9];
