// What the base of the daemon calls in the areas above it. Each area registers its table
// of handlers at start-up (the program's main registers them all before resmond_main);
// a handler left null is skipped by its caller, and resmond_main refuses to start with
// an area missing. The base never links an area: this table is the only way down to up.
#ifndef RESMOND_HANDLERS_H
#define RESMOND_HANDLERS_H

#include <stdint.h>

struct rsm_ctb;
struct rsm_lccb;
struct rsm_rsp_link;
struct rsm_cmd_link;
struct rsm_ri_wait;

// Class database, search trees and node sets: loading, its version, the class lookup of
// check_resource_handle, the domain records' trees, the managers' lines of the long
// status and the node identifier table.
struct rsm_cdb_handlers {
    void (*get_CDB_version_from_CDB)();
    void (*read_reloc_cdb)();
    const char *(*cdb_version)();        // text of the version, "" when none
    int (*class_exists)(uint16_t class_id); // 1 when the class has a class control block
    void (*init_domain_records)();       // start-up's init_misc: the three domain records
    void (*status_managers)();           // long status: one line per resource manager
    int (*node_id_known)(uint64_t node_id); // management domain scope of check_resource_handle
};

// Queries answered by the daemon: the end of an instance waiter's wait.
struct rsm_query_handlers {
    void (*query_wait_for_insts)(rsm_ri_wait *instance, rsm_ctb *command, uint32_t status, uintptr_t extra);
};

// Client connections, responses and the security thread.
struct rsm_client_handlers {
    void (*cci_make_Unix_server)();
    void (*cci_make_Internet_server)(int);
    void (*cci_rm_Internet_server)();
    void (*cci_send_rsp)(rsm_rsp_link *connection);
    void (*mcp_complete_response_queue)();
    // The error detail of a set 3 message in the command's locale.
    struct rsm_ced *(*mcp_make_ced)(const rsm_ctb *command, int message);
    void (*dsec_enable_security)();
    // Long status: one line per client connection, local (0) or remote (1); the number
    // of remote connections.
    void (*status_connections)(int remote);
    int (*remote_connections)();
};

// Command-group intake: what the client area hands the area above it once a session is
// established. mcp_process_client_cmds owns the message (its first word is its length,
// in this host's order) and frees it; 0, or -1 when the group is malformed (the caller
// then closes the connection).
struct rsm_intake_handlers {
    int (*mcp_process_client_cmds)(rsm_lccb *connection, char *message);
};

// Access control lists.
struct rsm_acl_handlers {
    int (*acl_refresh)(int);             // 0 when the lists were read
};

// Resource manager sockets, lock check, children and segments.
struct rsm_rm_handlers {
    void (*diz_make_Unix_server)();
    void (*diz_check_locks)(int, int);
    void (*diz_bury_them)();
    void (*diz_send_cmd)(rsm_cmd_link *manager, int);
    void (*shm_reclaim_shm_segs)();
    void (*shm_chk_shm_segs)();
    void (*diz_end_started_rms)(); // the daemon stopping: the managers it started end too
};

// Routing of commands.
struct rsm_routing_handlers {
    void (*rtg_route_cmds)(rsm_ctb *list);
    void (*cmdu_garbage_collect_rh)(uint32_t class_id);
};

// Observation of dynamic attributes and event registrations.
struct rsm_observation_handlers {
    void (*rvo_init_obsv_groups)();
    void (*rvo_immediate)();
    int (*dump_obsv_groups)();           // the groups dumped into the trace, 0 when none
    void (*dump_registration)(rsm_ctb *registered);
    void (*free_event_reg)(void *registration);
    // A closing client connection: every registration of it undone, its table freed.
    void (*reg_unreg_event_all)(rsm_lccb *connection);
    // Domain changes, domain 0 the peer domain and 1 the management domain: a node joined
    // (its number), the domain's node table was reloaded, a node left (its number and
    // identifier, while the table still knows it).
    void (*cmdu_reg_to_new_nodes)(int domain, uint32_t node);
    void (*cmdu_redo_reg_select)(int domain);
    void (*reg_remove_node_rh_from_event_rsrc_list)(int domain, uint32_t node, uint64_t node_id);
};

// Domain configuration and node tables.
struct rsm_domain_handlers {
    void (*dcfg_init_sr_domain)();
    void (*dcfg_init_dd_domain)();
    void (*dcfg_init_mn_domain)();
    int (*dcfg_request)(int parm1, int parm2, const char *text);
    void (*dump_cached_table)(int domain); // the domain record's cached table, when any
    int (*node_count)(int domain);
    // Domain status: the lines of the domain record's nodes (this node's number given).
    void (*status_nodes)(int domain, uint32_t own_number);
};

// Peer group through group services, and the peer transport.
struct rsm_peer_handlers {
    void (*gsi_init_qgs)();
    void (*pci_init_prm_DM)();
    // The removed and changed nodes of the domain's reloaded table leave the transport.
    void (*pci_rm_DM_nodes_addrs)(int domain);
    void (*pci_send_to_node)();
    void (*pci_packet_rsp)(rsm_rsp_link *peer);
    void (*status_group_state)();        // long status: the peer group's state line
    void (*status_peer_connections)();
};

struct rsm_handlers {
    rsm_cdb_handlers cdb;
    rsm_query_handlers query;
    rsm_client_handlers client;
    rsm_intake_handlers intake;
    rsm_acl_handlers acl;
    rsm_rm_handlers rm;
    rsm_routing_handlers routing;
    rsm_observation_handlers observation;
    rsm_domain_handlers domain;
    rsm_peer_handlers peer;
};

extern rsm_handlers resmond_handlers;

void rsm_register_cdb(const rsm_cdb_handlers &h);
void rsm_register_query(const rsm_query_handlers &h);
void rsm_register_client(const rsm_client_handlers &h);
void rsm_register_intake(const rsm_intake_handlers &h);
void rsm_register_acl(const rsm_acl_handlers &h);
void rsm_register_rm(const rsm_rm_handlers &h);
void rsm_register_routing(const rsm_routing_handlers &h);
void rsm_register_observation(const rsm_observation_handlers &h);
void rsm_register_domain(const rsm_domain_handlers &h);
void rsm_register_peer(const rsm_peer_handlers &h);
// The areas not registered yet, as a bit mask (bit i: the i-th table above); 0 when all are.
unsigned rsm_unregistered_areas();

// Calls a handler when it is there: RSM_CALL(cdb, read_reloc_cdb).
#define RSM_CALL(area, fn, ...) \
    (resmond_handlers.area.fn != nullptr ? resmond_handlers.area.fn(__VA_ARGS__) : (void)0)

#endif
