// What the rest of the library asks of the scheduler thread: its start (rm_init, under
// the API mutex), the quiesce request, asynchronous errors for the manager's AsyncError,
// and the join once it has ended (rm_term). The end of the scheduler ends every
// dispatcher, and the last one to leave moves the library to quiesced.
#pragma once

#include <cu_error.h>
#include <rm_api.h>

#include "rmi_error.h"

// Starts the scheduler thread (64 KB stack, the library's signal mask); 0 or an error id.
int rmi_start_scheduler(rmi_err_ctx *ctx);
// Asks the scheduler to quiesce (locked: the caller holds the scheduler mutex).
void rmi_request_scheduler_quiesce(int locked);
// Reports an error to the manager's AsyncError on a library thread: the error object
// passes to the scheduler unless borrowed. 0x10001 carries no object and allocates
// nothing. Without a running scheduler the report is dropped. Returns 0.
int rmi_schedule_async_error(rm_async_error_level_t severity, int error_id, int borrowed, cu_error_t *error);
// Waits for the ended scheduler thread (rm_term, state quiesced).
void rmi_join_scheduler(void);

// The RMCP services of the dispatch (the default table's slots).
int rmi_DispatchRequests(rm_lib_token_t lib, rm_dispatch_opts_t option);
int rmi_GetDescriptor(rm_lib_token_t lib, int *fd);
int rmi_FreeDescriptor(rm_lib_token_t lib, int fd);
