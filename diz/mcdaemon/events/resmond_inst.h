// Resource and variable instances: what the daemon knows of the dynamic attributes and
// cached persistent attributes of one resource (or of a class, for its class attributes)
// that a query, a registration or a cache needs, and the state machines that say when a
// start or stop of monitoring, an enable or disable of persistent attribute notification
// must go to the manager. The functions here only change state and say what to send;
// the engine builds and sends the commands and feeds the answers back. Main thread only.
#ifndef RESMOND_INST_H
#define RESMOND_INST_H

#include <stdint.h>

#include <vector>

#include <zt.h>

#include "resmond_blocks.h"
#include "resmond_cdb.h"
#include "resmond_sched.h"

struct var_inst_t;
struct cached_pattr_t;

// ---- Resource instance ------------------------------------------------------------------

constexpr uint32_t RSM_RI_EYE = 0x52534349; // "ICSR"

// Instance flags (wait.flags): bit 0 is the scheduler's RSM_RI_HAS_WAITERS.
constexpr uint32_t RI_CACHE_TOUCHED = 0x2; // cleared by every caching request
constexpr uint32_t RI_REDIRECTED = 0x4;    // served on another node (node valid)

// One per resource handle control block that needs one (rsm_rhcb::rh_inst), and one per
// class for its class attributes (rsrc_class_ctrl_t::instance). The waiting part comes
// first: its avail words are the value bitmap, one bit per dynamic attribute of the
// level, set when the attribute's state is settled (a first value, lost, undefined).
struct rsrc_inst_t {
    rsm_ri_wait wait;
    uint32_t eye;                  // RSM_RI_EYE, cleared when freed
    rsm_rhcb *owner;               // the resource's handle block; null for the class's own
    rsrc_class_ctrl_t *klass;
    rsrc_inst_t *chain;            // a chain of instances for one caching request
    cached_pattr_t **cached;       // by persistent attribute id, n_cached slots
    uint32_t n_cached;
    uint16_t node;                 // the serving node, with RI_REDIRECTED
    char level;                    // 'D' class attributes, 'd' resource attributes
    uint32_t n_vars;               // dynamic attributes of the level
    var_inst_t **vars;             // by dynamic attribute id, null until needed
};

// ---- Variable instance ------------------------------------------------------------------

constexpr uint32_t RSM_VI_EYE = 0x56415249;

// Variable instance states (var_inst_t::flags).
constexpr uint16_t VI_NO_VALUE = 0x0001, VI_LOST = 0x0002, VI_DAMAGED = 0x0004, VI_UNDEFINED = 0x0008,
                   VI_STARTED_R = 0x0010, VI_STARTED_Q = 0x0020, VI_REQ_R = 0x0040, VI_REQ_Q = 0x0080,
                   VI_STOP_REQ = 0x0100, VI_START_SENT = 0x0200, VI_STOP_SENT = 0x0400,
                   VI_UNSUPPORTED = 0x0800, VI_ELSEWHERE = 0x1000;
constexpr uint16_t VI_STARTED = VI_STARTED_R | VI_STARTED_Q, VI_REQUESTED = VI_REQ_R | VI_REQ_Q,
                   VI_SENT = VI_START_SENT | VI_STOP_SENT, VI_MONITOR_BITS = 0x07F0;

// A dynamic attribute's value slot: the 8 bytes themselves, or for a pointer type a
// private copy of the value's protocol-form bytes (ptr, len).
struct rsm_dvalue {
    union {
        zt_value_t v;
        uint8_t *ptr;
        uint64_t raw;
    };
    uint32_t len;
};

struct obsv_vlist;
struct var_inst_t {
    var_inst_t *obsv_next;         // links in an observation list
    var_inst_t *obsv_prev;
    obsv_vlist *obsv_in;           // the list that holds it, null: none
    uint32_t eye;                  // RSM_VI_EYE
    const rsm_dattr_def *def;
    rsrc_inst_t *inst;
    var_inst_t *eval_next;         // a temporary evaluation chain
    rsm_dvalue cur;
    rsm_dvalue prev;
    uint64_t raw;                  // the current and previous sample of the cell
    uint64_t prev_raw;
    uint32_t cell;                 // the cell's byte offset in the manager's segment, 0: none
    uint16_t flags;
    char level;                    // 'D' or 'd'
    uint16_t query_refs;           // the queries waiting for or answering with its value
    void *preds;                   // its event predicates (the registrations' area), null: none
    // What the registration being completed assigns it as: 0 plain, 1 an assigned
    // resource, 2 a new one, 3 a refresh; consumed when its predicate is made.
    uint8_t assign_kind;
};

// ---- Cached persistent attribute (pool 4) -----------------------------------------------

constexpr uint16_t CP_CACHED = 0x01, CP_ENABLE_REQ = 0x02, CP_DISABLE_REQ = 0x04, CP_ENABLE_SENT = 0x08,
                   CP_DISABLE_SENT = 0x10, CP_UNSUPPORTED = 0x20, CP_ELSEWHERE = 0x40;

struct cached_pattr_t {
    rsm_dvalue value;              // pointer types: a private copy of the protocol bytes
    const rsm_pattr_def *def;
    uint32_t uses;
    uint16_t flags;
};

// ---- Finding and making -----------------------------------------------------------------

// The manager errors an answer may carry into these state machines.
constexpr uint32_t RSM_ERR_UNSUPPORTED = 0x10015, RSM_ERR_NOT_DEFINED = 0x1000A, RSM_ERR_ELSEWHERE = 0x20002;

// The instance of an owner (handle block, or null with class_id for the class's own), made
// on first use; level 'D' for the class's, 'd' for a resource's. A class identifier without
// a class is an internal error.
rsrc_inst_t *inst_get_rsrc_inst(uint32_t class_id, char level, rsm_rhcb *owner);
// The owner's instance, or null when it has none.
rsrc_inst_t *inst_of(uint32_t class_id, rsm_rhcb *owner);
// Frees what nothing needs any more (cached attributes unused, variables idle without
// predicates); the instance itself goes, and its owner loses its count, when nothing
// remains. 1 when the instance was freed.
int inst_free_rsrc_inst(rsrc_inst_t *ri);
// Frees the instance and everything in it whatever its state (the tests' and a reset's end).
void inst_discard(rsrc_inst_t *ri);
// The variable instance of dynamic attribute attr_id of the level ('D', 'd') of the owner,
// made on first use (the resource instance too). An id beyond the level's count is an
// internal error.
var_inst_t *inst_find_var_inst(uint32_t class_id, uint32_t attr_id, char level, rsm_rhcb *owner);
// The class attribute definition list of the level.
const rsm_dattr_def *inst_dattr(const rsrc_class_ctrl_t *k, char level, uint32_t id);
uint32_t inst_dattr_count(const rsrc_class_ctrl_t *k, char level);

// The owner's state bits (RH_*): the handle block's, or the class's own handle entry's.
uint16_t inst_owner_flags(const rsrc_inst_t *ri);
void inst_set_owner_flags(rsrc_inst_t *ri, uint16_t set);

// ---- Monitoring -------------------------------------------------------------------------

// What a request or completion tells the caller.
enum rsm_inst_action { INST_NOTHING = 0, INST_WAIT = 1, INST_SEND = 2 };

// Requester 'r' (event registrations) or 'q' (queries).
int inst_request_monitor_var(var_inst_t *vi, char requester);
// The manager's answer to a start: the cell offset (Counter and Quantity) and its error
// code (0 none). 1: a stop was requested meanwhile, send it. A success whose cell is not
// a valid cell of the manager's segment is the manager's fault: -1 (the caller reports
// protocol error 224), with nothing changed but the command's on-its-way bit. An error
// code other than the three the answer may carry: -2 (protocol error 218).
int inst_complete_monitor_var(var_inst_t *vi, uint32_t cell, uint32_t error);
void inst_change_pend_to_started(var_inst_t *vi);
int inst_request_stop_monitor_var(var_inst_t *vi, char requester);
// 1: a start was requested meanwhile, send it.
int inst_complete_stop_monitor_var(var_inst_t *vi, uint32_t error);

// A cell of the manager's segment of `size` bytes may hold a value of `width` bytes at
// `cell`: in pages 1 and up (page 0 is the daemon's guard page), inside, aligned.
bool inst_cell_valid(uint32_t cell, uint32_t width, uint64_t size);
// The cell width of a Counter or Quantity attribute's type (4 or 8), 0 for any other.
uint32_t inst_cell_width(zt_data_type_t type);

// ---- Persistent attribute caching ------------------------------------------------------

// For every instance of the chain: the cached attributes of the ids (ascending) made and
// counted; *enable gets the ids whose enable must be sent now (for the chain's first
// instance: callers pass chains of one instance when they send per resource). Returns how
// many attributes are not cached yet.
using rsm_id_list = std::vector<uint32_t>;
uint32_t inst_request_pattr_caching(rsrc_inst_t *chain, uint32_t count, const uint32_t *ids, rsm_id_list *enable);
// 1: a disable was requested meanwhile, send it; -2: an error the answer may not carry.
int inst_complete_pattr_caching(rsrc_inst_t *ri, cached_pattr_t *cp, uint32_t error);
void inst_request_stop_pattr_caching(rsrc_inst_t *chain, uint32_t count, const uint32_t *ids, rsm_id_list *disable);
// 1: an enable was requested meanwhile, send it. The attribute may be freed (slot cleared).
int inst_complete_stop_pattr_caching(rsrc_inst_t *ri, cached_pattr_t *cp, uint32_t error);

// ---- Loss, undefinition and return ------------------------------------------------------

// Marks an instance lost (lost 1, with the segment's damaged state) or undefined (0); mode
// R when the owner is still bound and lost is 0. Variables with predicates that need an
// evaluation are pushed on *eval. Returns the number of cached attributes whose enable
// was counted on the class and is no more.
uint32_t inst_mark_var_insts(rsrc_inst_t *ri, int damaged, int lost, var_inst_t **eval);
// After the manager came back: clears what the loss left, re-requests the cached
// attributes (their ids in *enable) and the variables with predicates (chained on
// *start). Queries are not renewed.
void mark_var_insts_fresh(rsrc_inst_t *ri, rsm_id_list *enable, var_inst_t **start);

// A variable's first value or settled state: its bit set, waiters woken.
void inst_settled(var_inst_t *vi);
// Frees a value slot's pointer copy (pointer types).
void inst_free_value(const rsm_dattr_def *def, rsm_dvalue *v);
bool inst_is_pointer(uint32_t type);

// What the registrations' area does with an evaluation chain (null until it registers).
extern void (*inst_eval_chain)(var_inst_t *chain);
void inst_evaluate(var_inst_t *chain);

// Trace records under "insts".
void trace_var_inst(const var_inst_t *vi, const char *what);
void trace_cached_pattr(const cached_pattr_t *cp, const char *what);

#endif
