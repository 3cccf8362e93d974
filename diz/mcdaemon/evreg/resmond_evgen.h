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

// Event flags (mc_event_flags_t, the word at 56 of an event record). A protocol-16 session
// never gets the bits 0xFC0.
enum : uint32_t {
    MC_EVENT_RE_ARM = 0x1,
    MC_EVENT_EXPR_FALSE = 0x2,
    MC_EVENT_IMMED_EVAL = 0x4,
    MC_EVENT_REFRESH = 0x8,
    MC_EVENT_MISSING_PATTR = 0x10,
    MC_EVENT_UNASSIGN = 0x20,
    MC_EVENT_UNASSIGN_UNDEF = 0x40,
    MC_EVENT_UNASSIGN_NO_MATCH = 0x80,
    MC_EVENT_UNASSIGN_NO_GROUP = 0x100,
    MC_EVENT_QUERY_EVENT = 0x200,
    MC_EVENT_ASSIGN_RESOURCE = 0x400,
    MC_EVENT_ASSIGN_NEW_RESOURCE = 0x800,
};

// An event's error: its number, the message of the daemon's catalog (set 3) and the
// integer insert (0: the message is sent without inserts).
struct rsm_event_error {
    uint32_t error;
    int message;
    int32_t insert;
};

// Evaluates the predicates of the chain's variables (through eval_next): every
// registration's (trk_index -1) or one's; query: a query event's evaluation. The events
// queued; the response queue is completed when there are any. A compiled expression
// reads the variable's four slots by variable id: 0 the current value, 1 the previous
// (name@P), 2 the current raw sample (name@R), 3 the previous raw sample (name@PR).
uint32_t evgen_eval(var_inst_t *chain, int64_t trk_index, int query);
// 1 when an event was queued.
int event_notify(var_inst_t *vi, event_pred_t *pred, int result, const rsm_event_error &err);
// An event about the registration as a whole or a resource without a variable instance.
// error_data is error data (an rsm_ced) or null: then, with an error, the message's text
// without inserts. node: the serving node's number (a peer's record is redirected), 0
// none. 1 when queued, 0 when nothing was to be said.
int evgen_err_event_notify(rsm_ctb *registration, const zt_resource_handle_t *handle, uint32_t error, int message,
                           const char *error_data, const char *ffdc_id, uint32_t event_flags, const char *node_name,
                           uint32_t node);

// Installs the evaluation as the instances' evaluation hook (inst_eval_chain).
void evgen_register();

#endif
