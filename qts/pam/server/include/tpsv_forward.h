// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <atomic>

#include <tpsv_ids.h>
#include <tpsv_types.h>

struct packet_str;
struct mon_client_entry;

// Per-thread set-up of a daemon thread of the given kind (stack warm-up and pinning,
// fixed priority, thread table); every daemon thread calls it first thing.
void thread_tunable_init(int kind);

// Removes a thread from the daemon's thread table; with complain 0 an unlisted thread
// is not reported. Returns 0, or -1 for an unlisted thread with complaint.
int tpsv_ttab_del(unsigned long tid, int complain);

// --- for the configuration code ---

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

// --- for the controller requests and the status report ---

// The version of the key in use when packets are signed, else 0.
int secSVCStatus();
// The memory pinning state: flags (1 text, 2 data, 4 stack) and the three segment sizes.
void tpsv_pin_mem_status(int *flags, long *text_size, long *static_size, long *dynamic_size);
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

// ---- communication objects -------------------------------------------------------------

// The daemon's UDP socket (Rsock) with its heartbeating thread, on port.
void create_Rsock(int port);
void delete_Rsock(); // nothing when there is none
// Packets waiting on the daemon socket; takes one (the caller owns it).
int Rsock_elementsReceived();
Hb_Rc Rsock_receive(packet_str **packet, int *length);

// ---- security --------------------------------------------------------------------------

// The shared key area for clients (exit status 8 when it cannot be made).
void secInitSharedMem();
// The bytes a signature adds to a packet under the key type in use (0 unsigned).
int secSigOverhead();
// Signs a packet in place (room for secSigOverhead more bytes after its body).
void secMesgEncryption(packet_str *packet);
void secEnd();

// ---- protocol, connectivity and routes (the client service's calls) ---------------------

// The source route from node from to node to: true with route and its hop count.
struct Hb_Source_Route;
bool tpsv_nct_route(int from, int to, Hb_Source_Route &route, int &hops);
// Opens the not-connected module of the interface name for the offset, if there is one.
void nim_open_disconnected_by_interface(const char *name, int offset);
// The open module of the address (if any) forgets its delayed disabling and, with
// close_module, is closed.
void nim_cancel_disable_and_close(uint32_t address, int close_module);
// Closes the open module of the address, if any.
void nim_close_open_by_address(uint32_t address);

// ---- for module events -----------------------------------------------------------------

// Checks a received packet's signature: 1 accepts, 0 rejects; delay receives the
// seconds between the time of day and the packet's send time when computed.
int secMesgAuthent(packet_str *packet, int &delay);
// Whether outgoing packets are being signed (0 in the unsigned mode).
int secIsEncrypting();
// The descriptor of the daemon's UDP socket (-1 when there is none).
int tpsv_udp_socket();

// ---- the dispatch ---------------------------------------------------------------------

// The group status carried by the packet in hand.
extern Hb_Group_Status other_gstatus;

// ---- the network interface modules ------------------------------------------------------

// Opens the module controller of interface name that is not connected (when there is
// one) for the offset; false when none was found.
bool nim_open_disconnected(const char *interface_name, int offset);
// Closes the module controller that has the address open, if any.
void nim_close_open(uint32_t address);
// Opens the module controller of the address (if there is one) for the offset.
void nim_open_by_address(uint32_t address, int offset);

// ---- signing and authentication failures ------------------------------------------------

// Reads the security status again (the key in use, signing on or off).
void secStatusAgain();
// Counted up by the heartbeating thread between passes of the main thread's check.
extern std::atomic<int> main_thread_is_alive;

#endif
