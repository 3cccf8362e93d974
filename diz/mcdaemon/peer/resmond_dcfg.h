// Domain configuration: the node tables of the three domain records, their loading,
// node numbers, the maps by node identifier, name and group name, their reload from a
// new version named by the controller's request 261, and the domain status lines.
#ifndef RESMOND_DCFG_H
#define RESMOND_DCFG_H

#include <stddef.h>
#include <stdint.h>

#include "resmond_domain.h"

// Answers of the loader and of request 261.
enum dcfg_answer : int {
    DCFG_OK = 0,
    DCFG_EMPTY = 1,      // an empty file, an unknown code or a bad suffix
    DCFG_BUSY = 2,
    DCFG_MISSING = 3,
    DCFG_DAMAGED = 4,
    DCFG_NOT_DD = 5,
    DCFG_SYSCALL = 7,
};

// Loads the table file of the type into a new table (locked against its writer while
// it is read): a DCFG answer, 0 with *out set.
int dcfg_cache_table(const char *path, uint32_t type, rsm_cfgt **out);
// The checks and the copy of a file's bytes (the fuzz target's way in): 0 with *out,
// else the damage number (1 size, 3 checksum, 4 type, 5 bounds).
int dcfg_load_bytes(const uint8_t *data, size_t size, uint32_t type, rsm_cfgt **out);
void dcfg_free_table(rsm_cfgt *table);
// No two entries carry the same node number (0 lets the daemon choose; 65535 is none).
bool dcfg_numbers_unique(const rsm_cfgt *table);
// The table and its entries into the trace.
void dcfg_dump_table(const rsm_cfgt *table);

// The maps of a record, rebuilt from its current tables.
void map_node_IDs(domain_info_t *record);
void map_node_names(domain_info_t *record);
void map_node_group_names(domain_info_t *record);
void remap_node_group_names(domain_info_t *record);
// Compares the new table with the current one: node numbers and peer state move to the
// new entries. found is 0xFFFFFFFF for an empty new table.
void mark_and_copy(domain_info_t *record, uint32_t *found, uint32_t *changed);
// Retires the current table for the new one (maps emptied, hash chains cleared of it).
void clean_common(domain_info_t *record);
// Every table of the record freed and its maps emptied (tests and the fuzz target).
void dcfg_clear_record(domain_info_t *record);

void dcfg_init_sr_domain();
void dcfg_init_dd_domain();
void dcfg_init_mn_domain();
// Request 261: code, a detail only traced, and the suffix (null when none).
int dcfg_request(int code, int detail, const char *suffix);

// Registers the domain area's handlers with the base.
void resmond_register_peer_domain();

#endif
