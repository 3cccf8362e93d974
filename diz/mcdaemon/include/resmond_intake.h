// The command intake: the access control lists and their check, the command table that
// drives validation and the daemon's own answers, the shared checks of targets,
// selections, expressions and attribute lists, the per-command validators, and the
// intake of a client's command groups. Main thread only.
#ifndef RESMOND_INTAKE_H
#define RESMOND_INTAKE_H

#include <stdint.h>

#include <cu_error.h>

#include "resmond_blocks.h"
#include "resmond_cdb.h"
#include "resmond_client.h"

// The class database's property bits the checks read.
constexpr uint32_t MC_RSRC_CLASS_HAS_RSRC_INSTS = 2, MC_RSRC_CLASS_HAS_CTRL_INTERFACE = 4,
                   MC_RSRC_CLASS_CAN_DEFINE_UNDEFINE = 8, MC_RSRC_CLASS_MTYPE_SUBDIVIDED = 8192,
                   MC_RSRC_CLASS_MTYPE_CENTRALIZED = 16384, MC_RSRC_CLASS_MTYPE_GLOBALIZED = 32768;
constexpr uint32_t MC_RSRC_PATTR_SELECTABLE = 16;
constexpr uint32_t MC_REG_OPTS_NO_REG = 1;
// Set 3's message number of a message 2610-nnn of the intake (any other: internal error).
int rsm_intake_msg(int nnn);

// ---- Access control lists ----------------------------------------------------------------

// Permission bits of an entry and of the command table's permission column.
constexpr uint32_t ACL_Q = 0x001, ACL_L = 0x002, ACL_E = 0x004, ACL_V = 0x008, ACL_D = 0x010, ACL_C = 0x020,
                   ACL_S = 0x040, ACL_O = 0x080, ACL_A = 0x100;
constexpr uint32_t ACL_PERM_ACTION = 0x80000003; // the invoked action's own permission
constexpr uint32_t ACL_PERM_NONE = 0x80000002;   // definition queries: never checked

struct rsm_acle {
    uint32_t perms;
    uint8_t otype;  // 1 class, 2 resource, 3 both
    uint8_t utype;  // 1 network identity, 2 mapped local identity
    uint16_t flags; // 0 exact, 1 host entry, 2 wildcard
    char user[];
};

// One stanza's list, shared by reference among the class control blocks.
struct rsm_aclc {
    uint32_t tag;   // "CLCA"
    int refs;
    int count;
    int capacity;
    rsm_acle **entry;
};

extern rsm_aclc *default_aclc;
// Where the lists are read from: the administrator's file, then the system's default;
// neither: the built-in lists. Tests point them elsewhere.
extern const char *acl_file_paths[2];
// The name every message of the file gives it, whichever file was read.
constexpr const char *ACL_FILE_NAME = "/var/zt/cfg/ztdiz.acls";

// Reads the first file of the search order that exists (0) or the error defaults (1) and
// installs its lists: 0, or 1 when the previous lists stay (the reason is in the log).
int acl_refresh(int use_error_defaults);
// 0 when every command of the block may run, 1 when it is denied. A block without an
// identity record is allowed only when the daemon made it (TRK_INTERNAL). second must be 0.
int acl_check(rsm_ctb *command, int second);
// The installed lists into the trace (level 2 of "sec").
void acl_dump();
// Drops every list (the tests and the fuzz target).
void acl_free_all();
// The fuzz target's entry: the lines of a file image as acl_refresh reads them, 0 or 1.
int acl_read_image(const char *image, size_t size);

// ---- The command table -------------------------------------------------------------------

// The target a validator fills: a class (0x1FFF: none) and a routing type.
struct rsm_target {
    uint16_t class_id;
    uint32_t routing;
};
constexpr uint16_t RSM_NO_CLASS = 0x1FFF;
constexpr uint32_t RSM_ROUTE_SUBDIVIDED = 0x2000;
constexpr uint32_t RSM_ROUTE_GLOBALIZED = 0x4000;

// A command of a group as the validators see it: its bytes (already in this host's order)
// and its length, checked against the message before any validator runs.
struct rsm_cmd {
    const unsigned char *p;
    uint32_t length;
    uint32_t u32(uint32_t off) const;
    // The NUL-terminated string at the offset word `at`, or null when the word is all ones;
    // the framing check made sure every such string lies inside the command.
    const char *str_at(uint32_t at) const;
    const char *str(uint32_t offset) const;
};

using rsm_validate_fn = uint32_t (*)(rsm_lccb *, const rsm_cmd &, void **out, rsm_target *);
using rsm_release_fn = void (*)(void *);
using rsm_error_part_fn = void (*)(const rsm_cmd &, unsigned char *response);
using rsm_error_rsp_fn = unsigned char *(*)(rsm_ctb *, int target, uint32_t count, const zt_resource_handle_t *,
                                             uint32_t error, const char *ffdc, const rsm_ced *, int peer_last,
                                             uint32_t peer_entry);
using rsm_format_fn = void (*)(const rsm_cmd &, void *data, rsm_ctb *, uint32_t count);

struct rsm_cmd_row {
    uint32_t code;
    uint32_t fixed;
    rsm_validate_fn validate;
    rsm_release_fn release;
    rsm_error_part_fn error_part;
    rsm_error_rsp_fn error_rsp;
    rsm_format_fn format;
    uint32_t permission;
    uint32_t versions; // 1 protocol 16, 2 protocol 17
};
constexpr int RSM_CMD_COUNT = 55;
extern const rsm_cmd_row cmd_vgf_funcs[RSM_CMD_COUNT];
// The format column, filled by the command engine when it registers (a row left null is
// not formatted).
extern rsm_format_fn cmd_format_funcs[RSM_CMD_COUNT];

// The intake of one command group of an established session (owns the message): 0, or -1
// when the group is malformed (no answer; the caller closes the connection).
int mcp_process_client_cmds(rsm_lccb *connection, char *message);
// Every command of the group lies in the message, and every offset and count of each
// lies inside its command: the framing check of the intake, on its own for the tests.
bool mcp_group_framed(const unsigned char *message, uint32_t length);

// ---- Shared checks -----------------------------------------------------------------------

uint32_t mcp_get_routing_type(const rsm_lccb *, uint16_t class_id, uint32_t *routing, rsm_ced **ced);
uint32_t check_for_nodes_in_cluster(const rsm_lccb *, uint16_t class_id, rsm_ced **ced);

// What a target check keeps: the selection buffer sent on, a copy of the selection
// string, the node list (each null when none; free).
struct rsm_selection {
    char *buffer;
    char *string;
    rsm_node_ranges *nodes;
    void release();
};
uint32_t mcp_val_cmd_target(const rsm_cmd &, const rsm_lccb *, rsm_target *, rsm_selection *, rsm_ced **ced);
uint32_t mcp_validate_select(const rsm_lccb *, const char *selection, rsm_target *, int register_flag,
                             rsm_selection *, rsm_ced **ced);

// The expressions of a register command (copies made on success).
struct rsm_expr_ctx {
    uint16_t class_id;
    char level;          // 'D' or 'd'
    int32_t attr_id;     // the expression's attribute, -1 before the first
    bool quantum;
    int mentions;
    char *expr;
    char *rearm;
    uint32_t expr_len, rearm_len;
};
uint32_t mcp_validate_exprs(const char *locale, const rsm_cmd &, uint32_t expr_at, int64_t rearm_at,
                            rsm_expr_ctx *, rsm_ced **ced);
uint32_t mcp_validate_attrs(const rsm_lccb *, const rsm_cmd &, char level, uint16_t class_id, uint32_t count,
                            uint32_t names_at, uint8_t *node_names, uint32_t *out_count, int32_t **ids,
                            rsm_ced **ced, int sd_only, uint32_t default_count);
uint32_t mcp_validate_actions(const char *locale, const rsm_cmd &, char kind, uint16_t class_id, uint32_t count,
                              uint32_t names_at, uint32_t *out_count, int32_t **ids, rsm_ced **ced, int check);
uint32_t mcp_validate_attrs_vals(const rsm_lccb *, const rsm_cmd &, char level, uint16_t class_id, uint32_t count,
                                 uint32_t entries_at, uint32_t *out_count, int32_t **ids, uint32_t *nid_len,
                                 void **nids, rsm_ced **ced);

// The one validation record every validator keeps (each command uses the fields its row
// needs); the format routines read it.
struct rsm_vdata {
    uint16_t class_id;
    char level;            // the attribute level, or the definition query's kind letter
    uint8_t node_names;    // NodeNameList asked for: the answer carries names
    rsm_selection sel;     // selection buffer and string, node list
    uint32_t total;        // attributes of the class at the level
    uint32_t count;        // requested attributes, values or actions
    int32_t *ids;
    rsm_expr_ctx expr;     // register: the expressions
    uint32_t nid_len;      // node identifier array {u32 count, u32 0, u64 ids}
    void *nids;
    uint16_t locator_node; // define: 0xFFFF unknown
    int32_t action_id;     // invoke action
};

// ---- The daemon's answers ----------------------------------------------------------------

// The answer to target i of the block through its row's error-response routine, marked
// last when the target has nothing pending; returns the record (null for a row without).
unsigned char *mcp_target_error_rsp(rsm_ctb *, int target, uint32_t count, uint32_t error, const rsm_ced *);

// ---- Registrations (the area above the engine keeps them)

// A register command's expression compiled as validation checked it (its class, the level
// 'D' or 'd'; flags CU_EXPR_MEM_FUNCS | CU_EXPR_AT_IN_NAMES with resmond_mem_funcs): the
// program, or null when it does not compile.
void *mcp_compile_reg_expr(uint16_t class_id, char level, const char *text);
// The registrations' area's check of a register command's identifier: 0 it may be filed,
// 1 the group is malformed (the connection closes). Until it registers, any may be.
void rsm_register_reg_id_check(int (*refused)(const rsm_lccb *, uint32_t reg_id));

// Registers the area's handlers (intake and access lists) with the base.
void resmond_register_intake();

#endif
