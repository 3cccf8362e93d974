// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <tpsv_ids.h>

// Per-thread set-up of a daemon thread of the given kind (stack warm-up and pinning,
// fixed priority, thread table); every daemon thread calls it first thing.
void thread_tunable_init(int kind);

// Removes a thread from the daemon's thread table; with complain 0 an unlisted thread
// is not reported. Returns 0, or -1 for an unlisted thread with complaint.
int tpsv_ttab_del(unsigned long tid, int complain);

// Sends an HB_FFDC_ID event with the failure identifier to every configuration
// subscription of the client service.
void send_FFDC_id_messages(char (*ffdc_id)[43]);

// The position in the monitored adapter table of the entry holding address, or 65535.
uint16_t mon_adapters_index_by_address(uint32_t address);

// --- for the configuration code ---

// The refresh's quiescent phase is on.
int is_in_quiescent_state();
// The daemon's exit path (status below 1: that status; else -1); never returns.
[[noreturn]] void exit_signal_handler(int status);
// Puts the records of a failed refresh reading back to the configuration in force.
void undo_initialize_refresh();
// Takes the machines list's security state into use (refresh 0 at start-up); true
// when security is off or the newest key is the one in use.
void secStatus(int refresh, int security_on);
int secCheckLatestKey();
// The fixed-priority range: 0 for 1 to 80, -1 below, 1 above; the default and bounds
// (30, 1, 80); applying a priority (-1: none) and a pin request.
int tpsv_sched_chk_fixed_prio_val(int priority);
void tpsv_sched_get_fixed_prio(int *default_priority, int *min, int *max);
int tpsv_sched_setprio(int priority);
void tpsv_pinning(int flags);
// The module definition tables: made at start-up (16 entries each); the new ones
// emptied before a reading and filled by it; the new ones taken into use.
void nim_tables_create();
void nim_tables_clear_new();
void new_nim_adapter_add_entry(const char *name, const char *path, const char *para);
void new_nim_local_adapter_add_entry(const char *interface_name, const char *nim_name);
void nim_tables_take_new();
// The monitored adapter table: made empty for size adapters; an adapter appended; the
// interface name field (8 bytes) of the entry at index, null for none. The monitored
// node table: a node of the configuration.
void mon_adapters_init(int size);
void mon_adapters_fill(int adapter_number, uint32_t address, const char *name, const char *interface_name);
char *mon_adapters_type(uint16_t index);
void mon_nodes_mark_configured(int node);
// The intervals and retry limits that follow the tunables: daemon-wide defaults, their
// adjustment to the configured networks, and a network's own (refresh 0 at start-up).
void init_daemonwide_time_intervals();
void adjust_daemonwide_time_intervals();
void per_offset_tunables(int refresh, int offset);
// Disables the local adapter of a network as an operator request would; moves it from
// its boot address to a service address (1 done, 0 not).
void handle_disable_adapter(int offset);
int fake_boot_to_service(int offset, uint32_t service_address);

// --- for the controller requests and the status report ---

// The controller's refresh request.
void daemon_refresh_handler();
// The version of the key in use when packets are signed, else 0.
int secSVCStatus();
// The memory pinning state: flags (1 text, 2 data, 4 stack) and the three segment sizes.
void tpsv_pin_mem_status(int *flags, long *text_size, long *static_size, long *dynamic_size);
// Received packets refused since the start.
unsigned long invalid_message_count();
// The connected clients in list order: command name and process id.
struct tpsv_client_brief {
    std::string command;
    long pid;
};
std::vector<tpsv_client_brief> mon_clients_brief();
// The counters of the open module of a local adapter address (packets sent, ICMP sent,
// received, ICMP received, send errors, no-buffer errors, dropped, missed heartbeats in
// the current group, in all) and its process id; false when none is open for it.
bool nim_statistics_by_address(uint32_t address, long long counters[9], long *pid);

#endif
