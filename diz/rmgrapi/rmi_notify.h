// Notifications to the daemon: the identification on the invitation sockets, the shared
// memory segment identifier on a new session, and the manager's own notifications
// (resources undefined or moved, attribute changes, match set changes), each sent to
// the session its object is bound to and dropped silently when there is none.
#pragma once

#include <stdint.h>

#include <rm_api.h>

#include "rmi_error.h"

struct rmi_session;

// The 52-byte identification to the address format (cluster, manager name); 0 when no
// daemon listens there.
int rmi_send_rmgr_id_notification(const char *format, rmi_err_ctx *ctx);
int rmi_send_shmseg_id_notification(rmi_session *session, rmi_err_ctx *ctx);
int rmi_send_shmseg_exhausted_notification(rmi_err_ctx *ctx);

// The manager's notifications (its error context: mode 1 from the services).
int rmi_NotifyMatchSetsChanged(rm_object_handle_t tok, rm_lib_token_t lib, const zt_resource_handle_t *handle,
                               const rm_match_set_change_t *changes, unsigned count, rmi_err_ctx *ctx);
int rmi_NotifyResourcesUndefined(rm_object_handle_t tok, rm_lib_token_t lib, zt_resource_handle_t *const *handles,
                                 unsigned count, rmi_err_ctx *ctx);
int rmi_NotifyResourceMoved(rm_object_handle_t tok, rm_lib_token_t lib, const zt_resource_handle_t *handle,
                            int value1, int value2, rmi_err_ctx *ctx);
int rmi_NotifyNewCoordinator(rm_object_handle_t tok, rm_lib_token_t lib, rmi_err_ctx *ctx);
int rmi_NotifyPersistentAttrsModified(rm_object_handle_t tok, rm_lib_token_t lib, const rm_attribute_value_t *values,
                                      unsigned count, rmi_err_ctx *ctx);
int rmi_NotifyDynamicAttrsModified(rm_object_handle_t tok, rm_lib_token_t lib, const rm_attribute_value_t *values,
                                   unsigned count, rmi_err_ctx *ctx);
int rmi_SendMessage(rm_object_handle_t tok, rm_lib_token_t lib, int value, const zt_uint64_t *nodes, unsigned count,
                    const void *data, unsigned length, rmi_err_ctx *ctx);
