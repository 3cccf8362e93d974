// The daemon's process-wide state that every area reads: the flag word with its mode,
// queue and state bits, this node's identity, and the per-cluster paths under
// /var/zt/<cluster>/. All of it belongs to the main thread (the security thread reads
// only what start-up set before it began).
#ifndef RESMOND_GLOBALS_H
#define RESMOND_GLOBALS_H

#include <stdint.h>
#include <sys/times.h>

#include <string>

#include <zt.h>

// resmond_flags bits.
constexpr uint32_t RSM_PEER_DOMAIN = 0x1;
constexpr uint32_t RSM_MGMT_DOMAIN = 0x2;
constexpr uint32_t RSM_MANAGED_NODE = 0x4;
constexpr uint32_t RSM_REMOTE_CLIENTS = 0x8;
constexpr uint32_t RSM_STOP_NORMAL = 0x20;
constexpr uint32_t RSM_STOP_FORCED = 0x40;
constexpr uint32_t RSM_OBSV_IMMEDIATE = 0x80;
constexpr uint32_t RSM_AWAKE_QUEUE = 0x100;
constexpr uint32_t RSM_QRY_AWAKE_QUEUE = 0x200;
constexpr uint32_t RSM_PEER_MEMBER = 0x400;
constexpr uint32_t RSM_GS_CONNECTED = 0x800;
constexpr uint32_t RSM_COMM_ENABLED = 0x1000;
constexpr uint32_t RSM_DM_NODE_KNOWN = 0x2000;
constexpr uint32_t RSM_PRM_RETRY = 0x8000;
constexpr uint32_t RSM_PRM_REDRIVE = 0x10000;
constexpr uint32_t RSM_SEC_THREAD = 0x80000;
constexpr uint32_t RSM_UTIL_FROZEN = 0x100000;
constexpr uint32_t RSM_NO_WAIT = 0x200000;
constexpr uint32_t RSM_CDB_LOADED = 0x400000;
constexpr uint32_t RSM_PRM_DYNAMIC = 0x800000;

extern uint32_t resmond_flags;

extern uint64_t node_ID;
extern char str_node_ID[24];          // "0x%016llx"
extern uint32_t node_number_SR;
extern char str_node_number_SR[16];
extern uint32_t node_number_DD;       // this node's number in the management domain
extern char cluster_id[64];
extern char cluster_name[64];
extern const char *local_node_names[2]; // the host name, and the part before its first '.'
extern int str_node_ID_LOCALHOST_len_diff;
extern const char *peer_group_name;
extern uint32_t shm_alloc_size;
extern uint32_t daemon_port_number;   // network byte order, 0 when unknown
extern void *daemon_locale_info;
extern uint32_t daemon_locale_info_len;
extern zt_resource_handle_t invalid_resource_handle;
extern clock_t base_time, base_utime, base_stime;
extern long resmond_pagesize, resmond_clk_tck;

// "/var/zt/<cluster>/" followed by rel ("log/mc/default").
std::string rsm_cluster_path(const char *rel);
// Creates the directory with mode (its missing parents with 0755) unless it is writable
// and searchable already: 0, or the errno of the failure ("exists" is no failure).
int rsm_make_directory(const std::string &path, unsigned mode);

#endif
