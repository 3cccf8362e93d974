// The daemon-wide settings and state that many parts read: names and paths set at
// start-up, the per-network switches, the network names and types, the current time of
// a dispatch pass, this node's number and the daemon-wide intervals that the logs show.
// Start-up and the configuration code fill them; everything here belongs to the main
// thread unless a comment says otherwise.
#ifndef TPSV_GLOBALS_H
#define TPSV_GLOBALS_H

#include <stdint.h>
#include <sys/time.h>

#include <tpsv_ids.h>
#include <tpsv_types.h>

// The network offset in hand (0 to 15): set by the dispatch loop before a packet, timer
// or request of an offset is handled; a routine that loops over the offsets restores the
// caller's value. Catalog messages show it as their bracketed number.
extern int CurAdap;

// This daemon's protocol version, 1.6.
extern version_t version;

// The program's base name, first value of nearly every message ("tpsvd").
extern char progname[256];
// The log name, the domain name, and the resource name of every error-log entry.
extern char group_name[256];
extern char qvname[256];
extern char service_name[256];
// The run directory (the core file's location in an assertion's error-log entry).
extern char RUNDIR[256];
// The client socket's path, and the daemon's UDP port.
extern char SERVER_SOCK_FNAME[108];
extern int HB_SOCKET;
// The machines list in use.
extern char machlist[256];

// Start-up options -b, -i, -d, -u.
extern int background_flag;
extern int print_info_flag;
extern int print_debug_flag;
extern int unlink_flag;

// Message levels: informational message n is written when msglvl[n] <= print_info_level
// (0 by default, 1 with -i, 2 with -d). Index 1 to 896.
extern int msglvl[897];
extern int print_info_level;

// This node's number, 65535 while unknown.
extern uint16_t my_node_number;

// The time of the current dispatch pass (GET_TIME_OF_DAY at the points that refresh it).
extern timeval Tcurtime;

// Per network offset: the adapter switches.
extern int adapter_force_disable[TPSV_MAX_OFFSETS];
extern int adapter_enabled[TPSV_MAX_OFFSETS];
extern int adapter_control[TPSV_MAX_OFFSETS];
extern int send_receive_enabled[TPSV_MAX_OFFSETS];
extern int broadcast_enabled[TPSV_MAX_OFFSETS];

// Per network offset: its name (empty: no network) and type, from the machines list.
extern char netname[TPSV_MAX_OFFSETS][48];
extern char nettype[TPSV_MAX_OFFSETS][16];
// The same of the configuration being applied (start-up or refresh), as the reader
// filled it.
extern char new_netname[TPSV_MAX_OFFSETS][48];
// Per network offset: the module program and its parameters, from the machines list
// (empty: the default program, no parameters).
extern char nim_pathname[TPSV_MAX_OFFSETS][128];
extern char netparameters[TPSV_MAX_OFFSETS][64];

// Daemon-wide intervals shown in the service log's prologue.
extern timeval Tnodereachability_interval;
extern timeval Trefresh_quiesce_interval;
extern timeval Trefresh_propagate_interval;
extern timeval Tnode_unstable_interval;
extern timeval Tdefault_node_unstable_interval;

// The open series of authentication failures of received packets: its start (off while
// none is open), its interval, the failures counted after the first, and the first
// one's failure id. (The refused packets are counted in numInvalidMesg, below.)
extern timeval TauthFailure;
extern timeval TauthFailure_interval;
extern int numAuthFailure;
extern char auth_fail_fid[43];

// The group status carried by the packet in hand, which the dispatch sets before every
// daemon packet is handed on.
extern Hb_Group_Status other_gstatus;

// Packets ignored as malformed since start-up (the status report shows it). Main thread.
extern unsigned int numInvalidMesg;

// The largest last_id of any group committed so far (-1 until the first initialisation)
// and whether any group was ever committed stable.
extern int maxGroupMember;
extern int beenStable;
// A simulated node death is in progress.
extern int hbSimDeath;

// The nodes currently reachable (the own node from start-up on), and 1 while node
// membership is unstable.
extern Hb_Boolean last_reachable_nodes[TPSV_MAX_NODES];
extern int nodeMembershipStatus;

#endif
