// The scheduler thread and the dispatch: new work comes in whole queues, is numbered,
// and runs on its object in arrival order, an exclusive item alone; ready work goes to
// the dispatchers (the manager's threads inside DispatchRequests) in one step. Only the
// scheduler thread touches the objects' running counts, exclusive bits and pending
// queues and the sessions' reference counts and shutdown phases, or, while it sleeps, the
// one reader or dispatcher that runs an ordinary step in its stead.
#pragma once

#include <cu_error.h>
#include <rm_api.h>

#include "rmi_error.h"

struct rmi_work;
struct rmi_work_queue;
struct rmi_session;

// The one-time initialisation of the queues and the work pool.
void rmi_init_scheduler(void);
// Starts the scheduler thread (the library's stack and signal mask); 0 or an error id.
int rmi_start_scheduler(rmi_err_ctx *ctx);
// Asks the scheduler to quiesce (locked: the caller holds the scheduler mutex).
void rmi_request_scheduler_quiesce(int locked);
// A session's threads have ended (its mask bit); the session mutex may be held.
void rmi_inform_scheduler_client_session_ended(int locked, rmi_session *session);
// Reports an error to the manager's AsyncError on a library thread: the error object
// passes to the scheduler unless borrowed. 0x10001 carries no object and allocates
// nothing. Without a running scheduler the report is dropped. Returns 0.
int rmi_schedule_async_error(rm_async_error_level_t severity, int error_id, int borrowed, cu_error_t *error);
// Waits for the ended scheduler thread (rm_term, state quiesced).
void rmi_join_scheduler(void);
// rm_term: the queues emptied, the pool released.
void rmi_release_scheduler(void);

void rmi_schedule_work_item(rmi_work *w);
void rmi_schedule_work_items(rmi_work_queue *queue);
// The same from a thread that holds no library lock and may run the scheduling step
// itself when nobody else does (the session reader).
void rmi_schedule_work_items_here(rmi_work_queue *queue);
void rmi_dispatched_work_method_completed(rmi_work *w);
void rmi_dispatched_work_response_completed(rmi_work *w);

// Runs one dispatched work item in the calling dispatcher thread.
int rmi_dispatch_work_item(rmi_work *w);

// The RMCP services of the dispatch (the default table's slots).
int rmi_DispatchRequests(rm_lib_token_t lib, rm_dispatch_opts_t option);
int rmi_GetDescriptor(rm_lib_token_t lib, int *fd);
int rmi_FreeDescriptor(rm_lib_token_t lib, int fd);
