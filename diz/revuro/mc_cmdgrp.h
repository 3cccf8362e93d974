// Command groups and the running of commands, the routing of their responses, dispatch
// and the per-thread dispatch data: the internal entry points the command functions,
// the session start, the reader thread and event delivery call.
#pragma once

#include <time.h>

#include "mc_objects.h"

// ---- Command groups (mc_cmdgrp) -----------------------------------------------------------

// Ordered-group target kinds a command function passes with its command.
enum : zt_uint32_t { IMC_TARGET_NONE = 0, IMC_TARGET_SELECT = 2, IMC_TARGET_RSRC = 3 };

// Appends a command to an unsent group; the buffer is consumed in every case. For kind 2
// the offsets are the positions of the class-name and select-string offset fields, for
// kind 3 the first is the position of the 20-byte resource handle.
int imc_add_client_cmd(mc_cmdgrp_hndl_t hndl, zt_uint8_t *cmd, zt_uint32_t target_kind, zt_uint32_t target_off1,
                       zt_uint32_t target_off2, const imc_rsp_delivery_t *delivery,
                       const imc_event_delivery_t *event_data);
// Runs one command on a session as a group of one and waits for it; the buffer is
// consumed in every case.
int imc_run_client_cmd(mc_sess_hndl_t hndl, zt_uint8_t *cmd, const imc_rsp_delivery_t *delivery,
                       const imc_event_delivery_t *event_data);
// Session locked. With `wait` clear the group is released at once: its responses are
// discarded on arrival and nobody is told of its completion.
int imc_run_cmd(imc_sess_t *sess, zt_uint8_t *cmd, const imc_rsp_delivery_t *delivery,
                const imc_event_delivery_t *event_data, bool wait);
// Session and group locked on entry and on return.
int imc_wait_cmdgrp(imc_sess_t *sess, imc_cmdgrp_t *grp);

// A duplicate of the outgoing converter (the caller closes it) and the versions, through
// the pointers that are not null.
int imc_access_sess_client_cmd_info(mc_sess_hndl_t hndl, cu_iconv_t *conv, zt_int32_t *api_version,
                                    zt_int32_t *protocol_version);
int imc_access_sess_iconv_handle(mc_sess_hndl_t hndl, cu_iconv_t *conv);
int imc_access_cmdgrp_client_cmd_info(mc_cmdgrp_hndl_t hndl, cu_iconv_t *conv, zt_int32_t *api_version,
                                      zt_int32_t *protocol_version);
int imc_access_cmdgrp_iconv_handle(mc_cmdgrp_hndl_t hndl, cu_iconv_t *conv);

// Session locked: unlocked, and destroyed with its registration groups when its last
// reference has gone.
void imc_release_sess(imc_sess_t *sess);
// The 30-day slices of every wait: the first deadline, and one wait until it (a time-out
// moves the deadline 30 days on, an interruption is a wake-up like any other).
timespec imc_wait_slice_deadline();
int imc_cond_wait_slice(pthread_cond_t *cond, pthread_mutex_t *mutex, timespec *deadline);

// ---- Routing (mc_cmdgrp_rsp) --------------------------------------------------------------

// Session and group locked on entry and on return (both may be released in between).
// `link` null: only the completion check. `once`: at most one callback per resource list;
// `waiter`: the caller is the thread waiting for the group.
void imc_handle_cmdgrp_pmsg_rsp(imc_sess_t *sess, imc_cmdgrp_t *grp, imc_pmsg_rsp_link_t *link, bool once,
                                bool waiter);
// Session locked: a held response back into circulation, at the front of the queues.
void imc_requeue_delayed_cmdgrp_pmsg_rsp(imc_sess_t *sess, imc_pmsg_rsp_link_t *link);
// Session locked: the session fails with error errnum (1: an internal inconsistency
// found at file:line; others their plain message), unless it has failed already; its
// reader and writer threads are asked to stop.
void imc_sess_fail(imc_sess_t *sess, const char *file, int line, int errnum);
#define IMC_SESS_FAIL(sess, n) imc_sess_fail((sess), __FILE_NAME__, __LINE__, (n))
// The same with the calling thread's current error.
void imc_sess_fail_current(imc_sess_t *sess);
// Session locked: the descriptor made ready or not ready; a pipe that fails fails the
// session.
void imc_sess_pipe_set(imc_sess_t *sess, bool ready);

// ---- Dispatch (mc_sess_dispatch, mc_thread_data) -------------------------------------------

struct imc_thread_data_t {
    zt_uint64_t thd_magic;
    zt_int32_t thd_dispatch_depth;
    zt_int32_t thd_event_cb_depth;
};
constexpr zt_uint64_t IMC_THREAD_DATA_MAGIC = 0x524D434174686461;
enum : int { IMC_THD_FIND = 0, IMC_THD_REQUIRE = 1, IMC_THD_CREATE = 2 };

int imc_dispatch_thread_data_enable(cu_error_t **pkg);
int imc_dispatch_thread_data_access(int mode, imc_thread_data_t **out, cu_error_t **pkg);
void imc_dispatch_thread_data_destroy(void);

// Session locked on entry and on return. `once`: one element (MC_DISPATCH_OPTS_WAIT).
int imc_dispatch_session(imc_sess_t *sess, bool once);

// ---- Event bookkeeping (the registration machinery) ---------------------------------------

// Group locked: the session of the group, locked, with the group locked again; 8 when the
// group was sent, cancelled or unlinked while its lock was released.
int imc_upstream_sess_lock(imc_cmdgrp_t *grp, imc_sess_t **sess);
int imc_add_event_reg_cmd(imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node, const imc_event_delivery_t *event_data);
int imc_add_event_reg_cmd_undo(imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);
int imc_add_event_query_cmd(imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);
int imc_add_event_query_cmd_undo(imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);
int imc_add_event_unreg_cmd(imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);
int imc_add_event_unreg_cmd_undo(imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);
int imc_run_event_reg_cmd(imc_sess_t *sess, imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node,
                          const imc_event_delivery_t *event_data);
int imc_run_event_reg_cmd_undo(imc_sess_t *sess, imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);
int imc_run_event_query_cmd(imc_sess_t *sess, imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);
int imc_run_event_query_cmd_undo(imc_sess_t *sess, imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);
int imc_run_event_unreg_cmd(imc_sess_t *sess, imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);
int imc_run_event_unreg_cmd_undo(imc_sess_t *sess, imc_cmdgrp_t *grp, imc_pmsg_cmd_t *node);

// What registration processing did with a registration-related response.
enum : int { IMC_EREG_PASSED = 0, IMC_EREG_CONSUMED = 1, IMC_EREG_HELD = 2 };
// Session and group locked.
int imc_process_reggrp_ereg_related_pmsg_rsp(imc_sess_t *sess, imc_cmdgrp_t *grp, imc_cmd_t *cmd,
                                             imc_pmsg_rsp_link_t *link);
// Session and registration group locked; may hand back a held command response.
void imc_handle_reggrp_pmsg_event(imc_sess_t *sess, imc_reggrp_t *rgp, imc_pmsg_rsp_link_t *link, bool once,
                                  imc_pmsg_rsp_link_t **handback);
// An unregister command for the registration, built with the session's converter.
int imc_unreg_event_create_ipcmd(imc_sess_t *sess, mc_registration_id_t reg_id, zt_uint8_t **cmd);
// The session's reader and writer threads asked to stop.
void imc_session_cancel_rdwr_threads(imc_sess_t *sess);

// Code-word bits the command machinery acts on.
constexpr zt_uint32_t IMC_CODE_ORDERABLE = 0x80000000;
constexpr zt_uint32_t IMC_CODE_UNREGISTER = 0x10000000;
constexpr zt_uint32_t IMC_CODE_QUERY_EVENT = 0x02000000;
constexpr zt_uint32_t IMC_CODE_EREG_RELATED = IMC_CODE_REGISTER | IMC_CODE_UNREGISTER | IMC_CODE_QUERY_EVENT;
// Response flags.
constexpr zt_uint32_t IMC_RSP_LAST = 1, IMC_RSP_NO_DATA = 2;
