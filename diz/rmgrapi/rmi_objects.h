// The control point objects: one RMCP per process, one RCCP per class of the manager,
// one RCP per bound resource. Each starts with its magic and carries the manager's token
// for it, the sessions that bound it, its attribute tables and the row of processing
// flags the scheduler reads (bit 1: the processing type is valid for the object; bit 2:
// its work runs alone on the object). An RCP's token is its index in its RCCP's table
// for its whole life; the RCCP's mutex guards that table, the match set table and the
// session count. The RMCP's RCCP table is written only by rm_init and rm_term.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <rm_api.h>

#include "rm_wire.h"
#include "rmi_cdb.h"
#include "rmi_error.h"

constexpr uint32_t RMI_MAGIC_RMCP = 0x726D6370, RMI_MAGIC_RCCP = 0x72636370, RMI_MAGIC_RCP = 0x72637020;
constexpr int RMI_PROC_TYPES = 37;
constexpr uint8_t RMI_PROC_VALID = 1, RMI_PROC_EXCLUSIVE = 2;
constexpr uint32_t RMI_RCP_GROWTH = 128;

// The library's processing flags by target object type (0 none, 1 RMCP, 2 RCCP, 3 RCP,
// 4 not used) and processing type; each object copies its row when it is made.
extern const uint8_t rmi_proc_flags[5][RMI_PROC_TYPES];

struct rmi_session; // a connection of the daemon
struct rmi_work;    // a work item

struct rmi_dattr {
    uint8_t data_type;
    uint8_t var_type;   // diz_variable_type_t
    uint8_t starting;   // sessions whose start of monitoring is in progress
    uint8_t monitoring; // sessions that monitor it
    void *cell;         // its value cell in the shared segment, null until monitored
    uint32_t cell_index;
};

struct rmi_pattr {
    uint8_t data_type;
    uint8_t zero;
    uint8_t enabling;   // sessions whose enabling is in progress
    uint8_t enabled;    // sessions notified of its changes
};

struct rmi_object {
    uint32_t magic;
    rm_object_handle_t token; // the manager's, 0 until given
    rmi_session *session;     // the session it was last bound to
    uint16_t n_dattrs, n_pattrs;
    rmi_dattr *dattrs;
    rmi_pattr *pattrs;
    uint8_t bound, pending;   // session bit sets
    uint8_t *proc_flags;      // the object's row
    uint8_t sched_exclusive;  // bit 0: an exclusive work item runs on it
    uint32_t sched_running;
    rmi_work *sched_pending;
};

struct rmi_rccp;

struct rmi_rmcp : rmi_object {
    rmi_cdb *cdb;
    uint32_t class_key;
    rm_conn_changed_t conn;   // the last state reported to ConnectionChanged
    uint8_t rmcp_flags[RMI_PROC_TYPES];
    rm_RMCP_methods_t methods;
    uint32_t n_rccps;
    rmi_rccp **rccps;         // by class identifier
    uint32_t n_slots;
};

struct rmi_match_set {
    uint32_t state;           // 0 free, 1 starting, 2 stopping, 3 active
    rmi_session *session;
    uint64_t id;
};

struct rmi_rcp;

struct rmi_rccp : rmi_object {
    const rmi_cdb_class *cls;
    uint16_t class_id;
    uint8_t class_flags[RMI_PROC_TYPES];
    rm_RCCP_methods_t methods;
    uint8_t rcp_flags[RMI_PROC_TYPES]; // copied by its RCPs
    rm_RCP_methods_t rcp_methods;      // shared by its RCPs
    pthread_mutex_t mutex;
    uint32_t sessions;                 // sessions with client id 1 that bound it
    rmi_match_set *match_sets;
    uint32_t ms_capacity, ms_used;
    uint32_t n_rcps, hint;
    rmi_rcp **rcps;                    // by RCP token
    uint32_t rcp_capacity;
    rmi_rmcp *rmcp;
};

struct rmi_rcp : rmi_object {
    uint32_t daemon_token;
    zt_resource_handle_t *handle; // inside the bind command
    uint32_t rcp_token;
    rmi_rccp *rccp;
    rm_RCP_methods_t *methods;
    uint8_t flags[RMI_PROC_TYPES];
};

// The RMCP (methods null: the defaults). RM_ERR_METHOD_PAIR when exactly one of BindRCCP
// and UnbindRCCP is the default; RM_CERR_NO_MEMORY.
int rmi_create_rmcp(rmi_rmcp **out, rm_object_handle_t token, const rm_RMCP_methods_t *methods, rmi_cdb *cdb,
                    uint32_t class_key, rmi_err_ctx *ctx);
// The RCCP of a class of the database (the one already made, if any): RM_CERR_CLASS_ID for
// an identifier beyond the table or without a class; RM_CERR_NO_MEMORY.
int rmi_create_rccp(rmi_rccp **out, rmi_rmcp *rmcp, rmi_cdb *cdb, uint16_t class_id, rmi_err_ctx *ctx);
// A new RCP of the RCCP, under its mutex unless locked: the hinted slot if free, else the
// first free one; a full table grows by 128 slots. RM_CERR_NO_MEMORY.
int rmi_create_rcp(rmi_rcp **out, int locked, rmi_rccp *rccp, rmi_err_ctx *ctx);
// The caller holds the RCCP's mutex.
void rmi_destroy_rcp(rmi_rcp *rcp);
void rmi_destroy_rccp(rmi_rccp *rccp);
void rmi_destroy_rmcp(rmi_rmcp *rmcp);

// Installs a class's tables (null: the defaults): RM_ERR_METHOD_PAIR when a matched pair
// is half the default; marks exclusive the processing types whose flags ask for it.
int rmi_copy_methods_to_rccp(rmi_rccp *rccp, const rm_RCCP_methods_t *rccp_methods,
                             const rm_RCP_methods_t *rcp_methods, rmi_err_ctx *ctx);

// The object a target names: type 0 null (not_found clear); 1 the RMCP; 2 the class's
// RCCP; 3 its RCP of the token. Null with not_found set for anything that does not exist.
rmi_object *rmi_find_obj_from_target(rmi_rmcp *rmcp, const rm_target *target, bool *not_found);
// The RCP of a token, or null (beyond the table or a free slot); under the mutex unless locked.
rmi_rcp *rmi_find_rcp_by_token(int locked, rmi_rccp *rccp, uint32_t token);
// The target of an object (null: type 0).
void rmi_copy_object_to_target(const rmi_object *object, rm_target *target);
// A library token given by the manager, recognised by identity (never read through): the
// RCCP or RCP of this library it is, else null.
rmi_rccp *rmi_lookup_rccp(rmi_rmcp *rmcp, rm_lib_token_t token);
rmi_rcp *rmi_lookup_rcp(rmi_rmcp *rmcp, rm_lib_token_t token);
