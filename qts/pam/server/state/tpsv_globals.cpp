// The daemon-wide globals with their starting values.
#include <tpsv_globals.h>

// Holds no logic, just the starting values of state that the daemon's parts share. The per-offset
// arrays run in parallel: one offset means the same network in netname, adapter_enabled,
// adapter_control and am_group, so a record that changes offset must find its name and flags at
// the new one.
version_t version = Elstrav_version;

char progname[256] = "tpsvd";
char group_name[256] = "";
char qvname[256] = "";
char service_name[256] = "";
char RUNDIR[256] = "";
char SERVER_SOCK_FNAME[108] = "";
int HB_SOCKET = 4890;
char machlist[256] = "";

int background_flag = 0;
int print_info_flag = 0;
int print_debug_flag = 0;
int unlink_flag = 0;

int msglvl[897] = {};
int print_info_level = 0;

uint16_t my_node_number = 65535;

timeval Tcurtime = {0, 0};

int adapter_force_disable[TPSV_MAX_OFFSETS] = {};
int adapter_enabled[TPSV_MAX_OFFSETS] = {};
// The status report skips an offset whose entry here is zero; for the others adapter_enabled
// chooses between the full and the disabled layout.
int adapter_control[TPSV_MAX_OFFSETS] = {};
int send_receive_enabled[TPSV_MAX_OFFSETS] = {};
int broadcast_enabled[TPSV_MAX_OFFSETS] = {};

char netname[TPSV_MAX_OFFSETS][48] = {};
char nettype[TPSV_MAX_OFFSETS][16] = {};
char new_netname[TPSV_MAX_OFFSETS][48] = {};
char nim_pathname[TPSV_MAX_OFFSETS][128] = {};
char netparameters[TPSV_MAX_OFFSETS][64] = {};

timeval Tnodereachability_interval = {1, 0};
timeval Trefresh_quiesce_interval = {20, 0};
timeval Trefresh_propagate_interval = {5, 0};
timeval Tnode_unstable_interval = {10, 0};
timeval Tdefault_node_unstable_interval = {50, 0};

timeval TauthFailure = {TPSV_TIMER_OFF, 0};
timeval TauthFailure_interval = {60, 0};
int numAuthFailure = 0;
char auth_fail_fid[43] = "";

Hb_Group_Status other_gstatus = Hb_Group_Unstable;

unsigned int numInvalidMesg = 0;

int maxGroupMember = -1;
int beenStable = 0;
int hbSimDeath = 0;

// Indexed by node number; the status report rebuilds a bitmap from it for its reachability part.
Hb_Boolean last_reachable_nodes[TPSV_MAX_NODES] = {};
int nodeMembershipStatus = 1;
