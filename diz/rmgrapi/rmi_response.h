// Response objects: the record handed to a method (data_p the work item, then the
// public functions of its kind) and the packet the answers are built in. A response
// ends with exactly one completing call, which sends its last packet (for command group
// work) and tells the scheduler.
#pragma once

#include <stdint.h>

#include "rmi_error.h"

struct rmi_work;

// The response of the work's processing type: its object and, for command group work,
// its packet sized from the command. False when the type has no response.
bool rmi_has_response(uint32_t proc_type);
int rmi_init_response(rmi_work *w, rmi_err_ctx *ctx);
// An entry the library answers itself for one element (a class, RCP token or attribute
// identifier) of the response's kind, with the error (null: none); the objects are not
// touched.
int rmi_rsp_error_entry(rmi_work *w, uint32_t word, const cu_error_t *e, rmi_err_ctx *ctx);
// Sends the packet built so far (complete: as the response's last) and, when complete,
// reports the response done.
int rmi_send_work_rsp(rmi_work *w, bool complete, rmi_err_ctx *ctx);
