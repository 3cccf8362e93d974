// The command engine: routing of tracking blocks, their formatting for resource managers,
// binding of classes and resources, the direct commands queued to a manager, the
// manager's responses and what the engine does when a manager is lost, access is denied
// or a handle is bad. Everything runs on the control loop; nothing here locks.
//
// The engine's state of a class (its bind state, the commands waiting for it, its RCP
// table) lives beside the class database's control block, in an engine table by class
// identifier, so that the loaded database stays read-only.
#ifndef RESMOND_ENGINE_H
#define RESMOND_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "resmond_blocks.h"
#include "resmond_cdb.h"
#include "resmond_inst.h"
#include "resmond_intake.h"
#include "resmond_rm.h"
#include "rm_wire.h"

// A resource handle control block (pool 2, whose elements are rsm_rhcb's size).
struct rsm_rhcb_e {
    rsm_rhcb h;
};
static_assert(sizeof(rsm_rhcb_e) == sizeof(rsm_rhcb));

// rsm_rhcb_e state bits (h.rh_flags): RH_* of resmond_blocks.h.
// Handle list entry flags.
constexpr uint16_t RHE_DONE = 0x1, RHE_PARTIAL = 0x2, RHE_INVALID = 0x4, RHE_IGNORE_INVALID = 0x8,
                   RHE_GRANTED = 0x10, RHE_DENIED = 0x20;
// The entry's answers come from another node: its command was sent there (the bits the
// handle area carries, 0x40 and 0x80, stay clear of it).
constexpr uint16_t RHE_REDIRECTED = 0x100;
// Target flags (rsm_ctb_target.flags).
constexpr uint16_t TGT_SEEN = 0x1, TGT_COMPLETE = 0x2, TGT_ANSWERED = 0x4;

// Class states.
// CLS_RECOV_DUE: the manager came back and has not had the class's recovery-complete
// notice; CLS_RECOVERING: the commands that re-establish the class's monitoring are being
// made, each counted in recov_count. The notice goes once the last counted command is
// queued to the manager, or with the class's first command when none was counted.
constexpr uint16_t CLS_BIND_REQ = 0x1, CLS_BOUND = 0x2, CLS_RM_DOWN = 0x4, CLS_RECOV_DUE = 0x8,
                   CLS_RECOVERING = 0x10;

struct rsm_class_state {
    uint16_t state = 0;
    uint32_t recov_count = 0;         // counted commands not yet queued to the manager
    std::deque<rsm_ctb *> class_wait; // each holds one reference
    std::deque<rsm_ctb *> rsrc_wait;
    std::vector<rsm_rhcb_e *> rcp;    // the RCP table by token
};
// The engine's state of a class (made on first use; the class must exist).
rsm_class_state &cls_state(uint16_t class_id);
// Drops every class state and handle block (the tests).
void rsm_engine_reset();

// Tokens at or above this bound are the manager's protocol error (222): the RCP table
// grows to token + 16 slots only below it.
constexpr uint32_t RSM_RCP_TOKEN_MAX = 1u << 20;

// The validate-handles record of a client's command (buffer 0 of its chain, the daemon's
// own): the invalid handles, then one group per (node, class) with its 0x4001 record.
// The list and the records are further pieces of the same chain.
struct rsm_valrh_group {
    uint16_t node;
    uint16_t class_id;
    uint32_t routing;
    uint32_t length;     // of the 0x4001 record
    uint8_t *record;
};
struct rsm_valrh_record {
    uint32_t length;
    uint32_t code;
    uint32_t cmd_id;
    uint32_t invalid_count;
    zt_resource_handle_t *invalid;
    uint32_t group_count;
    rsm_valrh_group groups[];
};

// The definition-query list of a kind-3 block (its local list): one entry per class.
struct rsm_qdl_entry {
    uint16_t class_id;
    uint16_t node;
    uint16_t mode;       // 0 no descriptions, 1 descriptions, 2 asked for but no manager here
};
struct rsm_qdl {
    uint32_t tag;        // QDL0
    uint32_t count;
    uint32_t next;       // the next class to answer
    rsm_qdl_entry e[];
};
constexpr uint32_t RSM_QDL_TAG = 0x51444C30;

// ---- Routing (resmond_route.cpp)
void rtg_route_cmds(rsm_ctb *list);
int route_subdivided(rsm_ctb *b);
int route_globalized(rsm_ctb *b);
int route_qdef(rsm_ctb *b);
void rtg_queue(rsm_ctb *b); // on the routing queue, with its reference
// The manager that serves a class: the bound one, else the one of its first map entry.
rsrc_mgr_ctrl_t *class_manager(const rsrc_class_ctrl_t *k);
const char *class_manager_name(const rsrc_class_ctrl_t *k);

// ---- Formatting (resmond_format.cpp)
void rsm_register_formats();

// ---- Binding and direct commands (resmond_bind.cpp)
void cmd_send_to_RCCP(rsm_ctb *b);
void cmd_send_pending_to_RCCP(rsrc_class_ctrl_t *k);
void cmd_bind_to_RCCP(rsrc_class_ctrl_t *k);
void cmd_send_to_RCP(rsm_ctb *b);
void cmd_send_pending_to_RCP(rsrc_class_ctrl_t *k);
void cmd_send_stalled_to_RCP(rsrc_mgr_ctrl_t *rm);
void cmd_bind_to_RCP(rsm_ctb *b, uint32_t n);
void cmdu_complete_direct_cmd(rsm_ctb *b, rsrc_class_ctrl_t *k);
rsm_ctb *cmdu_make_common_cmd(uint16_t class_id, rsm_ctb *originator, uint32_t size, void **record);
// A class multi-command (kind 5): self-contained command groups of one command and one
// target each in one chain, written to the manager together; routed, in the daemon's
// locale, counted while its class recovers. Its groups are added by
// cmdu_enable_disable_pattr_notify; a class-level one (TRK_CLASS_TARGET set by the caller)
// takes one group.
rsm_ctb *cmdu_make_common_mcmd(uint16_t class_id);
// The command record of a multi-command's group whose target names the handle list
// entry (RSM_NONE: the first group), or null.
const uint8_t *mcmd_record(const rsm_ctb *b, uint32_t handle_index);
void cmdu_assign_rsrc_hndls(rsm_ctb *b, const zt_resource_handle_t *handles, uint32_t count);
// The block's handle list at *where (its local or remote list) with room for `room` more
// entries: made, or grown keeping its entries.
rsm_rhcl *cmdu_rhcl_with_room(rsm_ctb *b, void **where, uint32_t room);
// A handle a peer sent with its command: the client command it belongs to, and flags.
struct rsm_peer_rh {
    zt_resource_handle_t handle;
    uint16_t target;
    uint16_t flags;
};
static_assert(sizeof(rsm_peer_rh) == 24);
// The handles of a peer's command, all served here (the sender chose this node), each
// entry from its own client command on (its target below the block's count); a query or
// manager command expects one more answer for each of those.
void cmdu_assign_rhs_from_peer(rsm_ctb *b, const rsm_peer_rh *entries, uint32_t count);
// A daemon-made command of a recovering class is counted before its recovery-complete
// notice.
void cmdu_recov_count(rsm_ctb *b);
// The handle block of a handle in its class's tree, made when absent (the tree holds its
// one reference; the class must exist).
rsm_rhcb *cmdu_rhcb_of(const zt_resource_handle_t &h);
// Drops the class's (8191: every class's) handle blocks that nothing but the tree holds
// and that are not bound (the housekeeping's period).
void cmdu_garbage_collect_rh(uint32_t class_id);
// The handle block a resource bind's daemon token names (null: none), and the token's end.
rsm_rhcb_e *rsm_bind_token(uint32_t token);
void rsm_release_bind_token(uint32_t token);
// The manager's hooks of the stream: connected, written, lost.
void eng_rm_connected(rsrc_mgr_ctrl_t *rm);
void eng_rm_written(rsrc_mgr_ctrl_t *rm);
void eng_rm_lost(rsrc_mgr_ctrl_t *rm);
// The class's bind wanted while its manager cannot be started: its commands answered.
void eng_class_unavailable(rsrc_class_ctrl_t *k);

// ---- Responses (resmond_response.cpp)
int diz_process_response(rsrc_mgr_ctrl_t *rm, const uint8_t *packet, uint32_t length);
void dizu_compl_rccp_rcp_rsp(int type, rsm_ctb *b, rsm_ctb_target *t, rsm_rhcl_entry *e);
// The record's last flag by the last rule.
bool rsp_is_last(const rsm_ctb *b, const rsm_ctb_target &t, uint16_t packet_flags);
// The code of the command a target's work started with, as the block's chain holds it (0:
// none).
uint16_t rsp_sent_code(const rsm_ctb *b, uint32_t command);

// ---- Notifications (resmond_notify.cpp)
int diz_process_notify(rsrc_mgr_ctrl_t *rm, const uint8_t *packet, uint32_t length);
// Stores one value of a notification or answer entry. The value area (area, area_len: RM_NONE
// for none) lies inside the packet; pointer values are copied from it. 0, or the protocol
// error: 105 a type other than the definition's, 109 an id or anchor outside.
int do_pattr_update(cached_pattr_t *cp, const rm_attr_value *entry, const uint8_t *packet, uint32_t length,
                    uint32_t area, uint32_t area_len);
// The variable is chained on *eval when it has predicates; a value for a variable not
// observed is dropped.
int do_dattr_obsv(const rm_attr_value *entry, rsrc_inst_t *ri, const uint8_t *packet, uint32_t length,
                  uint32_t area, uint32_t area_len, var_inst_t **eval);
// 0 when every handle is of the class (the low 13 bits of its first word), else 1.
int check_rh(const zt_resource_handle_t *handles, uint32_t count, uint32_t class_id);

// ---- Monitoring and notification control (resmond_monitor.cpp)
// Start or stop monitoring: n > 1 attributes of one resource instance, or (n = 1) one
// attribute of `count` resources; the chain runs through eval_next. Each variable taken
// gets its command-on-its-way bit; the command is routed at once to this node's manager.
void cmdu_start_monitor(uint32_t n, rsrc_class_ctrl_t *k, var_inst_t *chain, uint32_t count);
void cmdu_stop_monitor(uint32_t n, rsrc_class_ctrl_t *k, var_inst_t *chain, uint32_t count);
// Enable (or disable) notification of the instance's persistent attributes `ids`: a
// multi-command of one group.
void cmdu_enable_disable_pattr_notify(bool enable, rsrc_inst_t *ri, const rsm_id_list &ids);
// The same as one group of the multi-command *mcmd, a new one made when there is none or it
// is full, with room for the `left` resources still to come (at most RSM_MCMD_GROUPS; a
// class-level one, for the class's own instance, takes one group).
constexpr uint32_t RSM_MCMD_GROUPS = 1024;
void cmdu_pattr_notify_group(bool enable, rsm_ctb **mcmd, uint32_t left, rsrc_inst_t *ri, const rsm_id_list &ids);
// The same as one group of the multi-command, which was made for at most `room` resources
// (one group each; a class-level one for the class's own instance alone).
void cmdu_enable_disable_pattr_notify(bool enable, uint32_t room, rsm_ctb *mcmd, rsrc_inst_t *ri,
                                      const rsm_id_list &ids);
// A requester's ('q' queries, 'r' registrations) monitoring of one variable: the state
// machine's answer (INST_NOTHING, INST_WAIT, INST_SEND), the command sent when it says so.
// With INST_NOTHING the variable's state is settled (started, lost, undefined or not
// supported); otherwise its value bit is set when the answer or first value comes.
int mon_request(var_inst_t *vi, char requester);
int mon_release(var_inst_t *vi, char requester);
int dizrsp_start_monitor(rsrc_mgr_ctrl_t *rm, const uint8_t *packet, uint32_t length);
int dizrsp_stop_monitor(rsrc_mgr_ctrl_t *rm, const uint8_t *packet, uint32_t length);
int dizrsp_enable_pattr_not(rsrc_mgr_ctrl_t *rm, const uint8_t *packet, uint32_t length);
int dizrsp_disable_pattr_not(rsrc_mgr_ctrl_t *rm, const uint8_t *packet, uint32_t length);

// ---- Failure answers (resmond_lost.cpp)
// One answer of target i through its row's block-target routine (the bare record of the
// row's fixed size for a row without one), its flag word set; nothing without a client.
void cmdu_answer_target(rsm_ctb *b, int i, const zt_resource_handle_t *h, uint32_t error, const char *ffdc,
                        const rsm_ced *ced, uint32_t flags);
void cmdu_rm_gone_rsp(rsm_ctb *b, rsrc_mgr_ctrl_t *rm, int sent);
void cmdu_rm_gone_irsp(rsm_ctb *b, rsrc_mgr_ctrl_t *rm, int sent);
void cmdu_no_access_rsp(rsm_ctb *b);
void cmdu_no_access_irsp(rsm_ctb *b);
void cmdu_return_rh_errors(rsm_ctb *b);
void cmdu_proc_rh_errors(rsm_ctb *b);
// A class no manager serves: every target answered 0x4000A at once.
void cmdu_no_manager_rsp(rsm_ctb *b);

// ---- Redirection (resmond_redirect.cpp)
// A command follows at most this many redirects for one resource (or its class), so that
// managers that name each other cannot send it round for ever.
constexpr uint16_t RSM_REDIRECT_HOPS = 8;
// The block's owner is a peer daemon's connection.
bool cmdu_from_peer(const rsm_ctb *b);
// The block may be sent to the node that serves its object: a globalized class, a session
// of a domain, a client of this node still there.
bool cmdu_can_redirect(const rsm_ctb *b);
// The number in the block's domain of the node a redirect names: RSM_NO_NODE for this
// node, a node the domain does not know, or a block without a domain.
uint32_t cmdu_redirect_node(const rsm_ctb *b, uint64_t node_id);
// The identifier of a node of the block's domain (0: none).
uint64_t cmdu_node_id_of(const rsm_ctb *b, uint32_t node);
// A record for a peer: its trailer's redirect bit and the serving node's identifier.
void cmdu_mark_redirect(uint8_t *record, uint64_t node_id);
// 2610-426 with this node's name in the block's scope.
rsm_ced *cmdu_not_here_ced(const rsm_ctb *b);
// A peer's target i (handle h, handle-list entry `entry`) answered with an empty record
// naming the serving node, the last for its entry.
void cmdu_peer_redirect_answer(rsm_ctb *b, int i, const zt_resource_handle_t *h, uint64_t node_id, uint32_t entry);
// The block (cmdu_can_redirect) goes to the node: a class-level one (rhcb null) as a whole,
// with `hops` its redirects so far; otherwise the handle joins the remote list for the
// client commands from `index` on, `hops` in the entry. Routed again.
void cmdu_redirect_command(rsm_ctb *b, uint32_t node, rsm_rhcb *rhcb, uint32_t index, uint16_t hops);
// A dynamic query's resource (or class, rhcb null) lives on the node: its local answer
// will not come; sent there, answered for a peer with the node's name, or answered
// 2610-426.
void cmdu_redirect_query_d_cmd(rsm_ctb *b, uint32_t node, rsm_rhcb *rhcb, uint32_t index);

// ---- Handle fetch, the daemon's own queries and handle validation (resmond_query.cpp)
// Local processing of a block of kind 2, 3 or 9, or of one that fetches its handles
// first: false when it is not the engine's (the areas still to come take it).
bool cmd_process_local(rsm_ctb *b);
// Enumerate status of a fetch's answer.
enum rsm_enum_status { ENUM_OK = 0, ENUM_RM_GONE = 1, ENUM_ERROR = 2, ENUM_DENIED = 3, ENUM_NOT_INSTALLED = 4,
                       ENUM_NOT_IN_CLUSTER = 5 };
void cmd_enumerate_rsp(rsm_ctb *child, const zt_resource_handle_t *handles, uint32_t count, int status,
                       const char *node_name, const char *ffdc);
void cmd_fetch_handles_complete(uint32_t parent_index, uint32_t parent_seq);
// Each client command of the block answered 0x40008 (2610-407), last.
void cmd_answer_no_resources(rsm_ctb *b);
// The block the originator fields of a daemon-made block name (an internal error when it
// is gone or its sequence number differs).
rsm_ctb *cmd_originator(const rsm_ctb *b);
// Frees a daemon-made block when nothing holds it; a released fetch child completes its
// parent's fetch. 1 when freed.
int cmd_release_internal(rsm_ctb *b);
// The answers of a validate child's 0x4001 record that its manager will never give: one
// per handle with the error, each through the originator's client command.
void cmd_valrh_fail(rsm_ctb *child, uint32_t error, const rsm_ced *ced);

// ---- Dynamic attribute values answered here (resmond_qdyn.cpp)
// The block's query for each of its resources (or its class) from their variable
// instances: answered at once, or when the instances have their values.
void cmd_query_d_local(rsm_ctb *b);
// The end of an instance wait of a query (the scheduler's query area handler).
void query_wait_for_insts(rsm_ri_wait *instance, rsm_ctb *b, uint32_t status, uintptr_t index);

// ---- Definition queries (resmond_qdef.cpp)
// Answers the block's definition-query list class by class.
void cmd_qdef_answer(rsm_ctb *b);

// ---- The daemon's records of registrations (buffer 0 of a block's chain). They travel
// to peer daemons as they are: fixed-width, in this host's order.
struct rsm_reg_record {          // kind 1: register 3, 4 or 5
    uint32_t length;             // 48 + 4 x attr_count + the expressions, rounded up to 8
    uint32_t code;               // the client's command code
    uint32_t cmd_id;
    uint32_t reg_id;             // the client's registration identifier
    uint32_t trk_index;          // the registration's block, set when it is made
    uint32_t trk_seq;
    uint32_t options;            // mc_reg_opts_t
    uint8_t kind;                // 'd' resource dynamic attribute, 'D' class dynamic attribute
    uint8_t pad[3];
    uint32_t attr_id;            // the dynamic attribute the expression reads
    uint32_t expr_offset;        // from the record's start
    uint32_t rearm_offset;       // 0xFFFFFFFF none
    uint32_t attr_count;         // persistent attributes returned with each event
    uint32_t attr_ids[];         // sorted; then the expression and re-arm expression
};
static_assert(sizeof(rsm_reg_record) == 48 && offsetof(rsm_reg_record, attr_id) == 32);

struct rsm_unreg_record {        // kind 8
    uint32_t length;             // 24
    uint32_t code;
    uint32_t cmd_id;
    uint32_t reg_id;
    uint32_t reserved[2];
};
static_assert(sizeof(rsm_unreg_record) == 24);

struct rsm_qevent_record {       // kind 11
    uint32_t length;             // 32
    uint32_t code;
    uint32_t cmd_id;
    uint32_t reg_id;
    uint32_t trk_index;          // the registration's, set by the first pass
    uint32_t kind;               // 'd'; the registration's kind after the first pass
    uint32_t attr_id;            // 0; the registration's attribute after the first pass
    uint32_t reserved;
};
static_assert(sizeof(rsm_qevent_record) == 32);

struct rsm_sami_record {         // kinds 6 (start, with a selection) and 7 (stop)
    uint32_t length;             // 24 without a selection, else 18 + its length rounded up to 8
    uint32_t reg_index;
    uint32_t reg_seq;
    uint32_t options;            // RSM_SAMI_OPT_*
    uint16_t sel_len;            // with its NUL
    char selection[];
};
static_assert(offsetof(rsm_sami_record, selection) == 18);
constexpr uint32_t RSM_SAMI_OPT_REMOVALS = 0x1, RSM_SAMI_OPT_REPLACE = 0x2;

// ---- The registrations' area above the engine (evreg/resmond_evreg.cpp registers it)
struct rsm_engine_events {
    void (*cmd_other_kind)(rsm_ctb *b);  // kinds 1, 6-8, 10 and 11; takes the list's reference
    // A match set's answer (0x4023) or change (0x2008) of this node's manager.
    void (*sami_match_rsp)(uint32_t id_low, uint32_t id_high, const zt_resource_handle_t *handles, uint32_t count,
                           int kind, int error, const char *ffdc_id, uint64_t node_id);
    void (*sami_undefine_not)(const zt_resource_handle_t *handles, uint32_t count);
    void (*sami_re_enable_notification)(rsrc_class_ctrl_t *k);
    void (*reg_redirect)(var_inst_t *chain);
    // Resources a manager reported undefined (before their instances are marked).
    void (*cmdu_undefine_not)(const zt_resource_handle_t *handles, uint32_t count);
};
void rsm_register_engine_events(const rsm_engine_events &h);
extern rsm_engine_events engine_events;

// ---- The peer transport above the engine (peer/resmond_pci.cpp registers it)
struct rsm_engine_later {
    void (*cmd_send_to_peers)(rsm_ctb *b); // the peer sender
    void (*pci_enqueue_smb)(rsm_smb *smb); // a message for a peer node, handed over whole
};
void rsm_register_engine_later(const rsm_engine_later &h);
extern rsm_engine_later engine_later;

// Registers the engine (routing, the format column, the managers' responses and
// notifications, the observation); a test may put in a notification handler of its own.
void resmond_register_engine(int (*notification)(rsrc_mgr_ctrl_t *, const uint8_t *, uint32_t) = diz_process_notify);

#endif
