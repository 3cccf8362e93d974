// The client service of the daemon: the list of connected clients, the handlers of
// their requests for information, the subscriptions with the interest lists that every
// event source keeps, and the event senders that the protocol calls when groups, nodes
// or the configuration change. (The dispatch of the requests by kind is
// tpsv_dispatch.h's, the adapter operations tpsv_adapter_control.h's.) Everything here
// runs on the main thread and takes no lock; sending only queues records on the clients'
// connections (tpsv_sockets.h).
#ifndef TPSV_CLIENT_H
#define TPSV_CLIENT_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include <tpsv_client_wire.h>
#include <tpsv_ids.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_types.h>

class Hb_Csock;
struct packet_str;
struct mon_subscription_entry;

// ---- clients ----------------------------------------------------------------------------

struct mon_client_entry {
    pid_t client_pid;  // 0 until the first request names its sender
    Hb_Csock *Csock;   // owned
    Hb_Boolean graceReq;
    Hb_Boolean important_client; // sent HB_SIMULATE_DEATH: its end simulates this node's death
    mon_client_entry *next_client;
    mon_client_entry *previous_client;
    mon_subscription_entry *first_subscription; // owned
    char client_comm[256]; // the client's command name, or "UNKNOWN"
};

// Newest connection first; null when no client is connected.
extern mon_client_entry *mon_first_client;

// A new entry at the head of the list (no connection yet). Never fails.
mon_client_entry *create_client_entry();
// The entry for a request from pid on the connection with descriptor sfd: the entry of
// that connection when pid is the process bound to it, or when nothing is bound yet and
// pid is the connection's peer (the first request binds it, with its command name);
// null otherwise.
mon_client_entry *find_client_entry(int pid, int sfd);
// Unlinks the entry, removes its subscriptions, deletes its connection and frees it; an
// important client's end starts a simulated node death (tpsv_client_listener).
void delete_client_entry(mon_client_entry *entry);

// What the client service tells the layers above it, each slot filled at start-up by the
// layer that hears it (tpsv_register_layers, tpsv_startup.h): the simulated death starts
// when a client that asked for one (HB_SIMULATE_DEATH) goes. An empty slot hears nothing.
// Main thread.
struct client_listener {
    void (*importantClientGone)() = nullptr;
};
client_listener &tpsv_client_listener();
// Binds the connection's entry to the process its first request names, when that is
// the connection's peer; true when the entry belongs to pid (now or already).
bool bind_client(mon_client_entry *c, int pid, int sfd);
// The connected clients.
int mon_client_count();

// The client reply through its connection (which takes record and frees it once
// written): length bytes, client_packet_header_size + the body length. On a failed
// send the connection's Error.
Hb_Rc mon_client_send(mon_client_entry *client, client_packet *record, int length);
Hb_Rc mon_client_error(mon_client_entry *client);
// Hands the first client_packet_header_size + length bytes of a client reply to the
// client's connection, which frees it after sending; a failed send is reported by the
// connection. Returns Hb_Success, or the connection's error result.
Hb_Rc GSsendpack(client_packet *record, mon_client_entry *client, int length);

// ---- the main loop's side --------------------------------------------------------------

// The listening socket Lsock on SERVER_SOCK_FNAME (tpsv_sockets.h), its removal (with
// every client connection), the daemon's descriptor wait object, and the start of
// accepting. Main thread.
void create_Lsock();
void delete_Lsock(); // nothing when there is none
void create_Select();
void Lsock_Listen();
// Accepts one waiting connection into a new client entry, when one waits.
void accept_client_connection();
// Serves the first client connection with input: false when none had any; else true
// with *packet the request received (the caller's, ccst_free) and *client the entry
// of the connection it came on, or both null when the receive failed (the connection
// reported it, and at its end message 712 was logged and the client entry deleted) or
// the frame was no client request (kinds 131-152: anything else is refused, counted in
// refused_kinds, and its connection closed). Also closes the descriptors of finished
// connections.
bool receive_client_request(packet_str **packet, mon_client_entry **client);

// ---- requests ---------------------------------------------------------------------------

// The name of a request kind into buffer (at least 40 bytes); returns buffer.
char *get_mon_msg_type(char *buffer, int kind);

void handle_get_config_info(mon_client_entry *client);
void handle_get_adapter_group(mon_client_entry *client, unsigned long address);
void handle_node_may_be_down(short node);
void handle_node_is_down(short node);
void handle_adapter_may_be_down(unsigned long adapter);
void handle_adapter_is_down(unsigned long adapter);
void handle_get_route(mon_client_entry *client, short node);
// Logs a configuration record a client reports (the compact form, len bytes at most).
void handle_config_info(const char *body, int len);


// Refusals and closes, counted since start-up (the status report and tests read them).
struct client_service_counts {
    std::atomic<unsigned> refused_requests;    // not root, malformed, wrong pid
    std::atomic<unsigned> refused_connections; // over the connection limits
    std::atomic<unsigned> refused_frames;      // a request frame's length out of range
    std::atomic<unsigned> refused_kinds;       // a frame of a kind outside 131-152
    std::atomic<unsigned> receive_overflows;   // 256 requests waiting already
    std::atomic<unsigned> send_overflows;      // 256 records waiting already
};
extern client_service_counts client_counts;

// ---- subscriptions ----------------------------------------------------------------------

struct mon_interest_entry {
    int events; // Hb_Events bits wanted from this source
    mon_subscription_entry *subscription;
    mon_interest_entry *next_interest;
    mon_interest_entry *previous_interest;
};

struct mon_subscription_entry {
    char subscription_name[HB_NAME_SIZE];
    mon_subscription_entry *next_subscription;
    mon_subscription_entry *previous_subscription;
    client_packet *packet; // the record being built for it, or null
    int packet_length;     // its body length
};

// The event sources that are not adapters of the table (the nodes are mon_nodes,
// tpsv_mon_adapters.h).
extern mon_adapter_entry mon_all_adapters;
extern mon_node_entry mon_all_nodes;
extern mon_interest_entry *mon_config_update;
// Set by the first adapter subscription; never cleared.
extern int any_individual_adapter_subscription;

// The reserved name of a client's configuration subscription.
constexpr const char *HB_CONFIG_GROUP = "Hb_Config_Group";

// A subscription; the caller (handle_monitor) has removed one of the same name.
void handle_subscribe(mon_client_entry *client, const Hb_Subscription_Group &group);
// Removes the client's subscription of that name (at most 32 bytes are read), if any,
// and then the configuration subscription when it alone is left.
void handle_unsubscribe(mon_client_entry *client, const char *name);

mon_subscription_entry *find_subscription_entry(mon_subscription_entry *head, const char *name);
mon_subscription_entry *create_subscription_entry(mon_subscription_entry *&head, const char *name);
void delete_subscription_entry(mon_subscription_entry *&head, mon_subscription_entry *entry);
mon_interest_entry *find_interest_entry_for_subscription(mon_interest_entry *head, mon_subscription_entry *s);
mon_interest_entry *find_interest_entry_for_event(mon_interest_entry *head, int event);
mon_interest_entry *create_interest_entry(mon_interest_entry *&head, mon_subscription_entry *s, int events);
void delete_interest_entry(mon_interest_entry *&head, mon_interest_entry *entry);
// Frees every interest of a list; head is null afterwards.
void delete_interest_list(mon_interest_entry *&head);

// At start-up: no clients, every list empty, no node defined, CurAdap 0.
void initialize_monitoring();
// Deletes every interest of the network's list (mon_entire_net; the subscriptions stay).
void invalidate_mon_entire_net_entry(short offset);

// ---- replies and events -----------------------------------------------------------------

// A reply to one client: a record of the kind with the ids, status, name and value, and
// length body bytes (none when body is null). Queued on the connection.
void send_message_to_client(mon_client_entry *client, Hb_Client_Reply kind, const GSid_t &leader,
                            const GSid_t &group, const Hb_Group_Status &status, const char *name,
                            const char *body, int length, int value);
// A new configuration record of the monitored adapter table (the compact form), its
// length in length; release with ccst_free.
void populate_config(char *&record, int &length);
// A configuration update to every client's configuration subscription.
void send_config_update_messages();
void update_monitoring();
// Adapter events of network CurAdap (or of offset), for the adapters in ids.
void send_adapter_mon_messages(int event, GSid_array *ids);
void send_adapter_mon_messages(int event, GSid_array *ids, int offset);
// Node events: nodes is one flag per node 0-2048; ffdc_id may be null.
void send_node_mon_messages(int event, Hb_Boolean *nodes, char (*ffdc_id)[43]);
void send_FFDC_id_messages(char (*ffdc_id)[43]);
// Sends every record built for a subscription.
void send_all_notifications();

// The record builders: each gives the interest's subscription a new record.
void allocate_config_notification_packet(Hb_Client_Reply kind, const GSid_t &leader, const GSid_t &group,
                                         Hb_Group_Status status, int length, mon_interest_entry *interest);
void allocate_adapter_notification_packet(Hb_Client_Reply kind, const GSid_t &leader, const GSid_t &group,
                                          Hb_Group_Status status, int length, mon_interest_entry *interest);
void allocate_node_notification_packet(Hb_Client_Reply kind, int length, mon_interest_entry *interest,
                                       const char (*ffdc_id)[43]);
void allocate_FFDC_id_packet(Hb_Client_Reply kind, const GSid_t &leader, const GSid_t &group,
                             Hb_Group_Status status, int length, mon_interest_entry *interest,
                             const char (*ffdc_id)[43]);
void build_adapter_notifications(Hb_Client_Reply kind, const GSid_t &leader, const GSid_t &group,
                                 Hb_Group_Status status, int event, const GSid_array *ids, int length);
void build_node_notifications(Hb_Client_Reply kind, int event, const Hb_Boolean *nodes, int length,
                              const char (*ffdc_id)[43]);

// Names for log lines, written into buffer (at least 80 bytes), which is returned.
char *get_event_type(char *buffer, int events);
char *get_subscription_type(char *buffer, int type);

// The ids, status and name replies carry when they have nothing to say there.
extern const GSid_t dummy_id;
extern const GSid_t dummy_gid;
extern const Hb_Group_Status dummy_status;
extern const char dummy_name[1];

// ---- building records -------------------------------------------------------------------

// A new record (cpp_malloc) for length body bytes: the header fields set, the name and
// ffdc_id NUL-padded (ffdc_id may be null: zeros), the body zeroed, the byte after it 0.
client_packet *new_client_record(int kind, const GSid_t &leader, const GSid_t &group, int status,
                                 const char *name, int value, const char *ffdc_id, int length);
// The body of a record (offset 103, unaligned: read and write it with memcpy).
inline char *record_body(client_packet *p)
{
    return reinterpret_cast<char *>(p) + CLIENT_PACKET_BODY_OFFSET;
}

// ---- for the status report, the routes and the adapter operations ------------------------

// The connected clients in list order: command name and process id
// (tpsv_client_brief.cpp, a member of its own, so that the tests' doubles can stand in its
// place).
struct tpsv_client_brief {
    std::string command;
    long pid;
};
std::vector<tpsv_client_brief> mon_clients_brief();
// The source route from node from to node to: true with route and its hop count
// (tpsv_client_route.cpp, likewise).
struct Hb_Source_Route;
bool tpsv_nct_route(int from, int to, Hb_Source_Route &route, int &hops);
// The open module of the address (if any) forgets its delayed disabling and, with
// close_module, is closed (tpsv_client_modules.cpp, likewise).
void nim_cancel_disable_and_close(uint32_t address, int close_module);

#endif
