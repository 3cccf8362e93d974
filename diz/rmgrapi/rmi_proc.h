// The processing of dispatched work: the table rmi_proc_maps that maps the daemon's
// codes to processing types and each type to its response initialiser and its routine,
// and the routines rmi_proc_*, which check a command's elements against the library's
// own view of the objects, answer what the library can answer itself and call the
// method of the manager's table with the rest.
#pragma once

#include <stdint.h>

#include "rmi_error.h"
#include "rmi_objects.h"

struct rmi_work;

using rmi_proc_fn = int (*)(rmi_work *w, rmi_err_ctx *ctx);

struct rmi_proc_maps_t {
    uint8_t code_map[44];                         // 0-6: 0x1000-0x1006, 7-43: 0x4000-0x4024
    const uint8_t (*flags)[RMI_PROC_TYPES];       // rmi_proc_flags, by target object type
    rmi_proc_fn rsp_init[RMI_PROC_TYPES];         // null: the type has no response
    rmi_proc_fn routine[RMI_PROC_TYPES];          // null: no processing
};

extern rmi_proc_maps_t rmi_proc_maps;

// The one-time initialisation of the table.
void rmi_init_work_process_routine_mappings(void);

int rmi_proc_async_error(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_connection_changed(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_message_received(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_send_message_error(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_validate_rsrc_hndls(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_bind_rccp(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_unbind_rccp(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_enum_rsrcs(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_enum_select_rsrcs(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_bind_rcp(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_unbind_rcp(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_define_rsrc(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_undefine_rsrcs(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_refresh_config(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_perform_integrity_check(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_invoke_action(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_get_attr_values(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_set_attr_values(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_online(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_offline(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_reset(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_get_control_log(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_get_acl(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_set_acl(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_get_new_rsrc_acl(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_set_new_rsrc_acl(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_inject_error(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_enable_per_attr_notification(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_disable_per_attr_notification(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_start_monitor_attrs(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_stop_monitor_attrs(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_coordinator_elected(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_start_monitor_match_set(rmi_work *w, rmi_err_ctx *ctx);
int rmi_proc_stop_monitor_match_set(rmi_work *w, rmi_err_ctx *ctx);
