// The class database as the daemon holds it: one control block per resource manager, per
// resource class and per observation class, and the class-to-manager map entries, loaded
// once at start from mc.cdb and never changed or freed while the daemon runs. Every
// area finds managers, classes, attributes, actions and structured data here.
//
// The blocks are native structures: every offset of the file has become a pointer into
// the class's own copy of its areas, or into a block made for a value. Each definition
// also keeps the words of its file record as read, for the fields nothing decodes here.
// Main thread only; the blocks are read-only to the other areas except where a field
// says whose it is.
#ifndef RESMOND_CDB_H
#define RESMOND_CDB_H

#include <stddef.h>
#include <stdint.h>

#include <zt.h>

#include "resmond_loop.h"
#include "resmond_nodes.h"
#include "resmond_tree.h"
#include "rm_def.h"

struct rsrc_var_class_ctrl_t;

// A variety list: count ranges {first, last}.
struct rsm_variety_range {
    uint32_t first;
    uint32_t last;
};
struct rsm_varieties {
    uint32_t count;
    rsm_variety_range range[];
};

// A valid value list: the value of each 24-byte entry (of the list's base type), and the
// entry's other 16 bytes as read.
struct rsm_valid_value {
    zt_value_t value;
    uint32_t words[4];
};
struct rsm_valid_values {
    uint32_t count;
    rsm_valid_value entry[];
};

// A structured data definition and its elements.
struct rsm_sd_element {
    const char *name;
    zt_data_type_t data_type;
    uint32_t has_valid_values;          // 1 when the element has a valid value list
    const rsm_valid_values *valid_values; // of the element's data type, or null
    uint32_t words[8];                  // the 32 bytes as read
};
struct rsm_sd_def {
    uint32_t count;
    rsm_sd_element element[];
};

// A persistent attribute definition (72 bytes in the file).
struct rsm_pattr_def {
    uint32_t eye;                       // word 0 as read; 0x43444239 in NodeNameList
    uint32_t props;                     // mc_pattr_props_t
    const char *name;
    uint16_t descr_msg;                 // message numbers in the class's catalog
    uint16_t display_msg;
    uint16_t group_msg;
    uint16_t group_id;
    zt_value_t dflt;                    // the default value
    int32_t id;                         // the attribute identifier: its index
    zt_data_type_t data_type;
    const rsm_varieties *varieties;     // null when none
    const rsm_valid_values *valid_values;
    const rsm_sd_def *sd;
    uint32_t words[18];
};

// A dynamic attribute definition (136 bytes).
struct rsm_dattr_def {
    const char *name;
    rsrc_var_class_ctrl_t *var_class;   // the observation class, or null: the daemon's word
    zt_value_t value;                   // bytes 32-39
    const rsm_varieties *varieties;
    const rsm_valid_values *valid_values;
    const rsm_sd_def *sd;
    const char *expression;             // null when none
    const char *rearm_expression;
    zt_data_type_t data_type;
    uint32_t var_type;                  // diz_variable_type_t: DIZ_COUNTER ...
    uint32_t index;                     // among the dynamic attributes of its level
    int32_t id;                         // its index in its array
    uint32_t words[34];
};

// Variable types of dynamic attributes: Counter and Quantity live in the manager's
// segment, State and Quantum arrive in notifications.
constexpr uint32_t DIZ_COUNTER = 0, DIZ_QUANTITY = 1, DIZ_STATE = 2, DIZ_QUANTUM = 3;

// An action definition (56 bytes).
struct rsm_action_def {
    const char *name;
    uint32_t permissions;               // what invoking it needs (bytes 20-23)
    const rsm_varieties *varieties;
    const rsm_sd_def *input;
    const rsm_sd_def *response;
    int32_t id;                         // its index
    uint32_t words[14];
};

// An error definition (48 bytes).
struct rsm_error_def {
    const char *name;
    const rsm_varieties *varieties;
    const rsm_sd_def *input;
    int32_t id;
    uint32_t words[12];
};

// A resource manager: its definition file's fields (rm_name from the database, the
// other strings behind the block), then the connection fields of the manager area.
struct rsrc_mgr_ctrl_t : rsrc_manager_t {
    uint16_t rm_conn_flags;             // RSM_RM_OBSERVED, then the manager area's bits
    int rm_fd;                          // the connection's socket, -1 when none
    int rm_pipe_fd;                     // the start output pipe, -1 when none
    int rm_shm_id;                      // its shared memory segment, -1 when none
    struct rsm_rm_conn *rm_conn;        // the manager area's state, made at its first use
};
constexpr uint16_t RSM_RM_OBSERVED = 0x0001; // a class of it has Counter or Quantity attributes

// An observation class of dynamic attributes.
struct rsrc_var_class_ctrl_t {
    uint32_t header[10];                // the section's first 40 bytes
    uint16_t observe_interval;          // seconds
    uint16_t report_interval;
    const char *name;
    const char *compat_name;            // null when none
    void *obsv[2];                      // the observation's own (zero at load)
};

// Argument structured data of a class, by usage 9 to 13.
enum rsm_sd_arg { RSM_SD_DEFINE = 0, RSM_SD_UNDEFINE, RSM_SD_ONLINE, RSM_SD_OFFLINE, RSM_SD_RESET };

// A resource class.
struct rsrc_class_ctrl_t {
    uint32_t fixed[56];                 // the 224-byte fixed part as read
    uint32_t props;                     // mc_rsrc_class_props_t
    const char *name;
    const char *second_name;            // null when none
    rsm_pattr_def *class_pattrs;        // each null when its count is 0
    rsm_dattr_def *class_dattrs;
    rsm_pattr_def *pattrs;              // resource attributes
    rsm_dattr_def *dattrs;
    const rsm_sd_def *args[5];          // rsm_sd_arg
    rsm_action_def *class_actions;
    rsm_action_def *actions;            // resource actions
    rsm_error_def *errors;
    const uint8_t *entries8;            // n_entries8 entries of 8 bytes
    const uint8_t *variety_area;        // the areas copied, with their sizes
    const uint8_t *further_area;
    const uint8_t *sd_area;
    const uint8_t *vv_area;
    const char *string_area;
    uint32_t variety_size, further_size, sd_size, vv_size, string_size;
    uint16_t n_class_pattrs, n_class_dattrs, n_pattrs, n_dattrs;
    uint16_t n_class_actions, n_actions, n_errors, n_entries8;
    uint16_t class_id;
    uint16_t descr_msg;                 // in the class's catalog
    uint16_t display_msg;
    uint16_t locator_id;                // 0xFFFF: none
    rsrc_mgr_ctrl_t *rm;                // the manager a map entry bound it to, or null
    uint32_t flags;                     // RSM_CLASS_OBSERVED; bits 1 and 2 the recovery's
    uint16_t msg_set;                   // from the binding map entry
    const char *catalog;                // the catalog of its texts, or null
    uint16_t highest_variety;           // of its resource attributes, at most 64
    rsm_ctb_list class_bind_wait;       // commands waiting until it is bound
    rsm_ctb_list rsrc_bind_wait;
    zt_resource_handle_t handle;        // the class's own handle entry
    uint16_t handle_refs;
    uint16_t handle_flags;
    void *instance;                     // the class's own resource instance
    rsm_tree rh_tree;                   // its resources' handle blocks (kind 0)
    uint32_t rh_count;
    uint32_t caching_in_progress;
    uint32_t recovery_in_progress;
    rsm_node_map *node_maps[2];         // peer domain, management domain
    void *acl;                          // its access control list, or null
    int32_t nodeids_id;                 // the NodeIDs attribute, -1 when none
    rsm_pattr_def node_name_list;       // NodeNameList, made for a class with NodeIDs
};
constexpr uint32_t RSM_CLASS_OBSERVED = 0x1;
constexpr int32_t RSM_NODE_NAME_LIST_ID = 0x7FFFFFFF;
constexpr uint32_t RSM_NODE_NAME_LIST_EYE = 0x43444239;

// A class-to-manager map entry, bound or not.
struct class_mgr_map_t {
    uint16_t class_id;
    uint16_t rm_id;
    uint16_t first_key;
    uint16_t last_key;
};

// ---- What start-up loaded.
extern char CDB_version[32];            // "%d,%d,%d" of header words 0, 1 and 3
extern uint16_t CDB_max_rm_id, CDB_max_class_id;
extern rsrc_mgr_ctrl_t **rsrc_mgr_ctrl_ptrs;      // CDB_max_rm_id + 1 entries, null: none
extern rsrc_class_ctrl_t **rsrc_class_ctrl_ptrs;  // CDB_max_class_id + 1 entries
extern rsrc_var_class_ctrl_t **rsrc_variable_class_ctrl_ptrs; // in section order
extern uint32_t CDB_number_rvclass;
extern class_mgr_map_t *class_mgr_maps;           // in section order
extern uint32_t CDB_number_cmmaps;

// The class control block of an identifier, or null when there is none.
rsrc_class_ctrl_t *rsm_class(uint32_t class_id);
// The manager control block of an identifier, or null.
rsrc_mgr_ctrl_t *rsm_manager(uint32_t rm_id);

// ---- Lookups.
// The lowest manager identifier whose name is `name` (exact), or -1.
int cdbi_get_rm_id(const char *name);
// The lowest class identifier whose name is `name`, or 8191 (no class can have it).
uint16_t cdbi_get_class_id(const char *name);
// The first definition of the name at the level, or null. Levels: 'P' class and 'p'
// resource persistent attributes ('p' also finds NodeNameList in a class with NodeIDs);
// 'D' and 'd' dynamic attributes; 'c' class and 'r' resource actions. A class identifier
// without a class, or another level letter, is an internal error: callers check the
// class first.
const rsm_pattr_def *cdbi_get_pattr_p(uint32_t class_id, const char *name, char level);
const rsm_dattr_def *cdbi_get_dattr_p(uint32_t class_id, const char *name, char level);
const rsm_action_def *cdbi_get_action_p(uint32_t class_id, const char *name, char level);
// 1 when the attribute is the class's locator attribute, else 0.
int cdbi_attr_is_locator(uint32_t class_id, int32_t attr_id);
// The index of the first element of the definition named `name`, or -1.
int cdbi_get_sd_field_id(const rsm_sd_def *sd, const char *name);
// A definition's value as it goes out in protocol form: the value itself when it has one,
// else (a null pointer, an array with a null string: the database may hold them, the
// protocol has no form for them) the empty value of its type.
const zt_value_t &cdbi_protocol_value(zt_data_type_t type, const zt_value_t &value);

// ---- Loading (start-up).
// Reads the header of /var/zt/<cluster>/cfg/mc.cdb and sets CDB_version; a missing file
// or a short header is recorded and ends the daemon with status 0.
void get_CDB_version_from_CDB();
// Loads the whole database, writes cfg/mc.cdb_vers, marks the database loaded, assigns
// the domains' nodes to the classes and refreshes the access control lists. A damaged
// database is recorded (RESMOND_2610_105_ER) and ends the daemon with status 0.
void read_reloc_cdb();

// The loader over a whole image of the file with every check of read_reloc_cdb: 0 with
// the tables filled, or -1 when the image is damaged, with nothing left loaded. `path`
// only names it in the trace.
int rsm_cdb_load_image(const uint8_t *image, size_t size, const char *path);
// Frees everything loaded and empties the tables (the tests and the fuzz target).
void rsm_cdb_unload();
// How a manager's definition is read (diz_get_rm_info; a test or fuzz target may put in
// its own).
extern int (*rsm_read_rm_def)(const char *name, rsrc_manager_t **result, diz_rminfo_err_t *error);

// Registers the area's handlers with the base.
void resmond_register_cdb();

#endif
