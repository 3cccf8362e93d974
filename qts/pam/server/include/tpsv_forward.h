// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>
#include <sys/time.h>

#include <atomic>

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

// The hardware address of the id's IPv4 address as text ("[a:b:c:d:e:f]" or
// "[arp entry not found]"), in a static buffer the next call overwrites.
char *get_hardware_address(GSid_t *id);


// ---- the controller and the local interfaces ------------------------------------------

// Serves at most one pending request of the system resource controller, without waiting.
void read_SVC();
// Reads the local interfaces into all_adapters; takes the offset's own adapter's
// interface (name, mask, state) into use, which may disable or enable it.
void get_adapter_information();
void set_adapter_information_one_offset(int offset);

// ---- node connectivity ------------------------------------------------------------------

void set_disabled_local_adapter_in_nct(int offset);
void set_node_connections_unstable();
void send_node_connectivity();
void send_group_connectivity();
void compute_node_reachability();

// ---- the network interface modules ------------------------------------------------------

// Opens the module controller of interface name that is not connected (when there is
// one) for the offset; false when none was found.
bool nim_open_disconnected(const char *interface_name, int offset);
// Closes the module controller that has the address open, if any.
void nim_close_open(uint32_t address);

// ---- the client service -----------------------------------------------------------------

// Enables / disables the offset's local adapter (CurAdap may change).
void handle_enable_adapter(short offset);
void handle_disable_adapter(short offset);
// Tells the clients of a node event (4: new group) for the flagged nodes.
void send_node_mon_messages(int event, Hb_Boolean *nodes, char (*ffdc_id)[43]);
struct mon_client_entry;
// Answers a client's grace request with status (an Hb_Request_Status).
void grace_notification(mon_client_entry *client, int status);
// Fails and releases every pending client grace request of the offset.
void cleanup_graceList(int offset);

// ---- simulated node death ---------------------------------------------------------------

void stop_simulate_death();
void execute_delayed_simulate_death();

// ---- signing and authentication failures ------------------------------------------------

// Reads the security status again (the key in use, signing on or off).
void secStatusAgain();
// The open series of packets that failed authentication: its report timer and interval,
// the count since the last report, and the failure identifier of its first entry.
extern timeval TauthFailure;
extern timeval TauthFailure_interval;
extern int numAuthFailure;
extern char auth_fail_fid[43];
// Counted up by the heartbeating thread between passes of the main thread's check.
extern std::atomic<int> main_thread_is_alive;

// ---- refresh ----------------------------------------------------------------------------

void do_refresh();
void check_refresh_propagate_msgs();
void reset_refresh_grace_period();

// ---- adapter configuration exchange -----------------------------------------------------

// Sends the network's configuration to the other networks' groups.
void send_adapter_configuration(const config_array &config, const GSid_t &gid, uint32_t serial_number);

#endif
