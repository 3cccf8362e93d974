// Inside libidentmap: the mapping state and the translator registrations, the map file
// reader, the rule checks and matching, the randomized search tree (idm_rst.h) and the
// cluster membership. Shared by the library's files, its white-box tests and fuzz targets, and by
// programs that compile the service in (the identity check command); not exported.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#include <tr_trace.h>
#include <ztidm.h>

#include "idm_rst.h"
#include "sec_rwlock.h"

// ---- Messages (catalog "ztidm.cat") -------------------------------------------------------
enum idm_msg : int {
    IM_PARAM = 7,           // 2650-650
    IM_INTERNAL_PARAM = 8,  // 2650-651
    IM_NO_FILES = 9,        // 2650-652
    IM_ACCESS = 10,         // 2650-653
    IM_MEMORY = 11,         // 2650-654
    IM_INTERNAL = 12,       // 2650-655
    IM_LOCK = 13,           // 2650-656
    IM_STREAM = 14,         // 2650-657
    IM_MEMORY2 = 15,        // 2650-658
    IM_STAT = 16,           // 2650-659
    IM_NO_TRANSLATOR = 17,  // 2650-660
    IM_MUTEX = 18,          // 2650-661
    IM_BAD_RULE = 19,       // 2650-662
    IM_REGISTRY = 20,       // 2650-663
    IM_TOKEN_COUNT = 21,    // 2650-664
    IM_BAD_ID = 22,         // 2650-665
    IM_TOKEN_MATCH = 23,    // 2650-666
    IM_REGISTRY_MATCH = 24, // 2650-667
    IM_NODEINFO_BAD = 47,   // 2650-690
    IM_NODEINFO_TREE = 48,  // 2650-691
    IM_NODEINFO_OPEN = 50,  // 2650-693
    IM_NODEINFO_READ = 51,  // 2650-694
};

constexpr int IDM_S_USE = 12;     // a file this process may not use
constexpr int IDM_S_STREAM = 14;  // a file that cannot be read
constexpr int IDM_S_CONFIG = 21;  // the membership file cannot be read or is invalid
constexpr int IDM_S_NO_REG = 22;  // no translator registered
constexpr int IDM_S_LOCK = 30;    // a map file not locked in time
constexpr int IDM_S_NO_FILE = 37; // no map file

int idm__raise(int code, int msgnum, ...);
int idm__no_memory(const char *routine, size_t size);

// ---- Trace ("_SEI": Error, Milestone, Mapping, Diag) --------------------------------------
extern tr_detail_level_t idm__trace_levels[4];
constexpr int IDM_TR_ERROR = 0, IDM_TR_MILESTONE = 1, IDM_TR_MAPPING = 2, IDM_TR_DIAG = 3;
// Records a routine's end at the Milestone level and returns rc.
int idm__trace_end(const char *routine, int rc);

// Once per process: the mapping state, the membership, the trace component.
void idm__init_once();

// ---- Map files ----------------------------------------------------------------------------

constexpr int IDM_MAP_FILES = 3; // local, global, global default
extern const char *const idm__map_paths[IDM_MAP_FILES];
constexpr zt_uint32_t IDM_FLAG_LOCAL = 0x80000000u;
constexpr zt_uint32_t IDM_FLAG_GLOBAL = 0x40000000u;
constexpr zt_uint32_t IDM_FLAG_GLOBAL_DEFAULT = 0x20000000u;
constexpr size_t IDM_LINE_MAX = 1023;

// What the map files were at the last read: which of them existed and, per file, the
// device, inode, size and modification time.
struct idm_file_id {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
};
struct idm_map_stamp {
    zt_uint32_t flags; // 0: never read
    idm_file_id files[IDM_MAP_FILES];
};

// Parses one line (without its end) for the mechanism: 1 with *entry filled (new
// strings), 0 for a line that holds no entry of it, -1 when memory runs out.
int idm__parse_map_line(const char *line, size_t length, const char *mnemonic,
                        sec_idm_native_entry_t *entry);
// Exported for the identity check command, which reads and applies the entries itself
// with the translator a module registered in this library.
extern "C" {
// 1 when the files differ from the stamp (or were never read), 0 when not, 37 (no file)
// or 37 with 2650-659 (a file that cannot be examined).
ZT_EXPORT int idm__native_test_mapfiles(const idm_map_stamp *stamp);
// When the test gives 1, reads the entries of the mechanism from every file into a new
// array (*entries, *count) and updates the stamp: 0. 1 when nothing changed (nothing
// read); 37, 12, 30, 14, 6 on a failure (nothing allocated is left).
ZT_EXPORT int idm__native_read_mapfiles(const char *mnemonic, idm_map_stamp *stamp,
                                        zt_uint32_t *count, sec_idm_native_entry_t **entries);
ZT_EXPORT void idm__native_release_entry_list(zt_uint32_t count,
                                              sec_idm_native_entry_t *entries);
// The cleanup routine on every rule, then the array wiped and freed.
ZT_EXPORT void idm__native_release_rule_list(sec_idm_native_cleanup cleanup,
                                             zt_uint32_t count, sec_idm_native_rule_t *rules);
} // extern "C"

// ---- Rules --------------------------------------------------------------------------------

extern "C" {
// Sets the rule's status once (bits 0-15 of state) and, for a mapping text of "*", the
// index of the token that gives the name.
ZT_EXPORT void idm__native_check_rule(sec_idm_native_rule_t *rule);
// 0 when the id has a registry type and name and non-empty tokens.
ZT_EXPORT int idm__native_check_id(const sec_idm_native_id_t *id);
// Pattern matching with at most one "*": 1 when the value matches, else 0.
ZT_EXPORT int idm__native_match_token(const char *pattern, const char *value);
ZT_EXPORT int idm__native_match_rgy(const char *pattern, const char *name);
// Applies a rule to an id: 0 with *mapping the mapped name (a new string, null for a
// denial), or 38 with the message of the step that failed.
ZT_EXPORT int idm__native_apply_rule(sec_idm_native_rule_t *rule,
                                     const sec_idm_native_id_t *id, char **mapping);
} // extern "C"

// The mapping service of one mechanism.
int idm__native_register_translator(const char *mnemonic, sec_idm_native_translator translator,
                                    sec_idm_native_cleanup cleanup);
int idm__native_map_identity(const char *mnemonic, const char *netid, sec_buffer_t mapping);
int idm__native_get_groups(sec_buffer_t identity, char ***groups, zt_uint32_t *count);
// The routines registered for the mnemonic: true when there are some.
bool idm__native_find_translator(const char *mnemonic, sec_idm_native_translator *translator,
                                 sec_idm_native_cleanup *cleanup);

// ---- Cluster membership ---------------------------------------------------------------------

constexpr const char *IDM_NODEINFO_PATH = "/var/zt/cfg/ztsec.nodeinfo";
constexpr size_t IDM_NODEINFO_MAX = 16u << 20;
constexpr size_t IDM_NODEINFO_LINE = 4095;
constexpr size_t IDM_HOST_MAX = 255;
constexpr size_t IDM_CLUSTER_MAX = 63;

// One host of the membership: its name or address and its clusters.
struct idm_cl_element {
    char *key;
    char **clusters;
    zt_uint32_t count;
};
void sec__idm_clmap_init();
// Parses the file's text (a NUL-terminated copy) into the two trees, which start empty:
// 0, 21 with 2650-690 (invalid), 23 with 2650-691, 6.
int idm__clmap_parse(const char *text, size_t length, rst_tree_t *names, rst_tree_t *addresses);
int idm__cl_compare(const void *a, const void *b);
void idm__cl_cleanup(void *element);
