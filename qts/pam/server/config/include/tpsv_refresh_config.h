// Taking a machines list into use at start-up, and the set-up every reading of the list
// starts from (at start-up and at each refresh): the new-configuration records emptied,
// the table in force kept as the previous one. Main thread only.
#ifndef TPSV_REFRESH_CONFIG_H
#define TPSV_REFRESH_CONFIG_H

#include <tpsv_ids.h>
#include <tpsv_types.h>

// Set by a refresh's comparison: it changes the topology, adds or removes a network,
// slides an adapter into another network.
extern int any_refresh_topology_change;
extern int any_network_added_deleted;
extern int any_adapter_slide;
// Per old offset: the copy of the network's configuration a refresh keeps (null: none),
// and whether its connectivity row is to be set again afterwards.
extern config_array *new_config[TPSV_MAX_OFFSETS];
extern int rebuild_nct_row[TPSV_MAX_OFFSETS];
// The configured nodes, and the adapters of the configuration in force.
extern node_bitmap configured_nodes_bitmap;
extern int total_adapters;

// Before the first reading: no refresh phase, the three configuration tables allocated
// and empty, the module tables made, source routing on everywhere.
void initialize_refresh_startup();

// Before every reading: the refresh marks cleared, the tunables read before kept as
// current_ts_tunables and the new ones unset (but enable_ipat), the offset mapping and
// every new per-network value reset, the table in force becoming current_configuration
// (the older one freed) and a fresh new_configuration.
void initialize_refresh();

// At start-up, after the first successful reading: the networks' records, switches,
// node records and indexes, the monitored adapters and nodes, the module tables and the
// tunables of the list take effect; CurAdap is 0 afterwards.
void incorporate_configuration();
// A network taken into use, from its records in the list read: non-IP when its first
// record names a device; its addresses may move (IPAT) when the list allows it and the
// network is IP. The trace line names the caller.
void set_network_kind(int offset, const char *caller);

// The list's fixed priority, log length and pin request (refresh 0: at start-up, all
// of them; 1: only what changed).
void incorporate_tunables(int refresh);

// 1 (after an error-log entry of the realm's template and the message) when no network
// in use has a local adapter, else 0. The daemon goes on either way.
int check_if_no_local_adapter();

// Puts the configuration in force back after a failed refresh reading (and frees what
// the reading had filed). A file of its own (tpsv_refresh_undo.cpp), where a program that
// reads the configuration alone can put its stand-in.
void undo_initialize_refresh();

#endif
