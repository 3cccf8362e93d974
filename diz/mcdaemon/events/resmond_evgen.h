// Evaluation of registrations' predicates and the event records written to their clients.
// Main thread only.
#ifndef RESMOND_EVGEN_H
#define RESMOND_EVGEN_H

#include <stdint.h>

#include <zt.h>

#include "resmond_blocks.h"
#include "resmond_client.h"
#include "resmond_inst.h"

struct event_pred_t;

// An event's error: its number, the message of the daemon's catalog (set 3) and the
// integer insert (0: the message is sent without inserts).
struct rsm_event_error {
    uint32_t error;
    int message;
    int32_t insert;
};

// Evaluates the predicates of the chain's variables (through eval_next): every
// registration's (trk_index -1) or one's; query: a query event's evaluation. The events
// queued; the response queue is completed when there are any.
uint32_t evgen_eval(var_inst_t *chain, int64_t trk_index, int query);
// 1 when an event was queued.
int event_notify(var_inst_t *vi, event_pred_t *pred, int result, const rsm_event_error &err);
// An event about the registration as a whole or a resource without a variable instance.
// 1 when queued, 0 when nothing was to be said.
int evgen_err_event_notify(rsm_ctb *registration, const zt_resource_handle_t *handle, uint32_t error, int message,
                           const char *error_data, const char *ffdc_id, uint32_t event_flags, const char *node_name,
                           uint32_t node);

#endif
