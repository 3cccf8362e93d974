// Event registrations: the registration table of each connection, the registration's
// block (EREG) with one predicate per watched variable instance, and the event resource
// list, the resources a registration covers now. Above the engine: undoing and
// re-routing a registration sends the engine's daemon-made commands. Main thread only.
#ifndef RESMOND_REG_H
#define RESMOND_REG_H

#include <stdint.h>

#include <zt.h>

#include "resmond_blocks.h"
#include "resmond_client.h"
#include "resmond_engine.h"
#include "resmond_inst.h"
#include "resmond_nodes.h"
#include "resmond_tree.h"

constexpr uint32_t RSM_EREG_EYE = 0x47455245; // "GERE" (reads EREG as a word)

// Predicate flags (event_pred_t::flags).
constexpr uint16_t PRED_REARM_EVENTS = 0x0001, PRED_IMMED_PENDING = 0x0002, PRED_REFRESH_PENDING = 0x0004,
                   PRED_UNASSIGN_NO_MATCH = 0x0010, PRED_UNASSIGN_NO_GROUP = 0x0020, PRED_EVENT_SENT = 0x0040,
                   PRED_ACCESS_GRANTED = 0x0080, PRED_ACCESS_DENIED = 0x0100, PRED_BY_SELECTION = 0x0200,
                   PRED_QUERY = 0x0400, PRED_ASSIGNED = 0x0800, PRED_NEW_ASSIGNED = 0x1000;

// A variable's predicates (var_inst_t::preds is the head) in the order they were
// assigned: next ends in null, the head's prev is the tail (so appending is one step).
struct event_pred_t {
    event_pred_t *next;            // the variable instance's predicate list (var_inst_t::preds)
    event_pred_t *prev;
    var_inst_t *vi;                // null: a free slot of the registration's array
    void *expr;               // the registration's, shared
    void *rearm;
    uint8_t active;                // 0 the expression, 1 the re-arm expression
    uint16_t flags;
    uint32_t trk_index;            // the registration's tracking block
};

// Event resource control block (pool 5): one per resource the registration covers.
struct rsm_erb {
    rsm_erb *next;                 // the registration's list, in insertion order
    rsm_erb *prev;
    rsm_rhcb *rhcb;                // one reference held
    uint32_t generation;           // the refresh generation at its last insertion or refresh
};

struct event_reg_cb_t {
    uint32_t eye;                  // RSM_EREG_EYE
    event_pred_t *preds;
    uint32_t preds_cap;            // 32 bits: a selection may match more than 65535 resources
    uint32_t preds_used;
    void *expr;               // null for a quantum attribute
    void *rearm;              // null when none
    rsm_tree erb_tree;             // the event resource blocks by handle block
    rsm_erb *erb_head;
    rsm_erb *erb_tail;
    uint32_t erb_count;
    uint32_t generation;
    rsm_reg_nlms nodes;            // the first and second node sets
};

// ---- Registering and assigning (resmond_reg.cpp)
// A connection's registration table holds at most this many bytes: identifiers chosen by
// the client may split to any two indexes below 0x10000.
constexpr uint64_t RSM_REG_TABLE_MAX = 4u << 20;
// 0 when the connection may file a registration under the identifier now; 1 when the
// identifier is in use (filed, or a register of it not yet filed), splits to an index of
// 0x10000 or more, or would grow the table beyond its bound. The intake treats such a
// register command as malformed.
int reg_id_refused(const rsm_lccb *c, uint32_t reg_id);
// Files and creates the registration: 0, or -1 when reg_id_refused refuses its
// identifier (nothing is made then).
int reg_register(rsm_ctb *b, rsm_reg_record *cmd);
// The size of the second-level array of the connection's first index (0: none), and the
// table's bytes.
uint32_t reg_table_size(const rsm_lccb *c, uint32_t first);
uint64_t reg_table_bytes(const rsm_lccb *c);
// The registration record of a block of kind 1 (buffer 0 of its chain).
rsm_reg_record *reg_record(const rsm_ctb *b);
// The variables of the chain (through eval_next) become the registration's; returns the
// chain of those whose monitoring must start (*start_count of them).
var_inst_t *reg_assgn_insts(rsm_reg_record *cmd, var_inst_t *chain, uint32_t count, uint32_t *start_count);
void reg_qevent_assign_rhs(rsm_ctb *qevent, rsm_ctb *registration);
// mode < 0 silent, > 0 frees the table entry. Without a connection the identifier is a
// tracking index.
rsm_ctb *reg_get_reg_ctb(rsm_lccb *c, uint32_t reg_id, int mode);

// What undoing predicates leaves to stop: variables (chained through eval_next) and
// resource instances (chained through chain).
struct rsm_reg_undo {
    var_inst_t *stop_vars = nullptr;
    uint32_t stop_var_count = 0;
    rsrc_inst_t *stop_insts = nullptr;
    uint32_t stop_inst_count = 0;
};
rsm_ctb *reg_unreg_event(rsm_lccb *c, uint32_t reg_id, rsm_reg_undo *undo);
void reg_unreg_event_all(rsm_lccb *c);
rsm_ctb *reg_punreg_event(rsm_ctb *punreg, rsm_reg_undo *undo);
void unlink_preds(event_reg_cb_t *reg, rsm_reg_undo *undo, bool collect_insts);

// ---- The event resource list
enum rsm_erl_kind { ERL_PLAIN = 0, ERL_ASSIGNED = 2, ERL_NEW = 3, ERL_REFRESH = 4 };
constexpr uint32_t ERL_NEW_GENERATION = 0x1, ERL_DELETE_UNSEEN = 0x2;
void reg_add_refresh_event_rsrc_list(rsm_ctb *b, const zt_resource_handle_t *handles, uint32_t count, int kind,
                                     uint32_t options, uint64_t node_id);
void reg_remove_from_event_rsrc_list(rsm_ctb *b, const zt_resource_handle_t *handles, uint32_t count, int reason);
void reg_delete_from_erl(rsm_ctb *b, int mode, int reason, uint64_t node_id);
void reg_remove_node_rh_from_event_rsrc_list(int domain_kind, uint32_t node, uint64_t node_id);
void reg_scan_event_rsrc_list_for_send(const domain_info_t *domain, rsm_ctb *b, uint32_t node);
// 0: merged into a prior registration of the same peer and identifier, 1: none.
int reg_check_for_prior_reg(rsm_ctb *b, rsm_reg_record *cmd);
void reg_node_error(rsm_ctb *b, uint32_t node, uint32_t error, int only_if_covered);
void reg_redirect(var_inst_t *chain);

// ---- Registration processing (resmond_regcmd.cpp): kinds 1, 8, 10 and 11.
// A registration by selection that this node alone serves is answered once its match set
// has started (the manager's answer to the start, or its failure), ahead of anything else
// the client hears of it: from its answer on, the manager holds the set, and a resource
// that comes to match is a change of it. reg_answer_held gives such an answer now (the
// first of: the match set's answer, an event, the client's unregistration or query).
void reg_answer_held(rsm_ctb *b);
void cmd_pre_register(rsm_ctb *b);
void cmd_register_local(rsm_ctb *b);
void cmd_register_local_cmplt(rsm_ctb *b);
void cmd_unreg(rsm_ctb *b);
void cmd_punreg(rsm_ctb *b);
void cmd_pre_qevent(rsm_ctb *b);
void cmd_qevent(rsm_ctb *b);

// The engine's daemon-made commands of registrations: an unregister for the nodes the
// registration was sent to, and a persistent unregistration of `count` event resource
// blocks of the chain (their references move into its handle lists).
void cmdu_make_runreg_cmd(rsm_ctb *registration);
void cmdu_make_punreg_cmd(rsm_ctb *registration, rsm_erb *chain, uint32_t count, int reason);
// A registration's resource, or its class, served on another node.
void cmdu_redirect_reg_cmd(rsm_ctb *registration, uint32_t node, rsm_rhcb *rhcb);
// A peer's registration: the origin is asked to drop the resource from it.
void cmdu_send_rh_to_unlink_from_erl(rsm_ctb *registration, rsm_rhcb *rhcb, int reason);
// Resources a manager reported undefined: each registration by handle of theirs drops them.
void cmdu_undefine_not(const zt_resource_handle_t *handles, uint32_t count);

// ---- Domain changes (resmond_regdom.cpp), domain 0 the peer domain, 1 the management
// domain. A node joined: the registrations of that domain's sessions that cover it reach
// it. The domain's node table was reloaded: every registration by selection validates its
// client's selection again and follows the nodes it now names.
void cmdu_reg_to_new_nodes(int domain, uint32_t node);
void cmdu_redo_reg_select(int domain);

// The evaluation and error events, as registrations call them.
uint32_t reg_eval(var_inst_t *chain, int64_t trk_index, int query);
int reg_err_event(rsm_ctb *registration, const zt_resource_handle_t *handle, uint32_t error, int message,
                  const char *error_data, const char *ffdc_id, uint32_t event_flags, const char *node_name,
                  uint32_t node);

// The trace dump of one registration ("regs").
void dump_registration(rsm_ctb *b);
void free_event_reg(void *registration);
// The observation handlers of registrations, registered with the base.
void resmond_register_registrations();

#endif
