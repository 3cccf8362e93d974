// Daemon routing: a client's message for a list of nodes on a UDP port, carried along
// the node connectivity table's routes. Destinations one IP hop away (or this node) get
// the message as a DAEMON_ROUTING_PRM_MESSAGE (a plain datagram to their port); the
// others get it through the daemons on the way in DAEMON_ROUTING_MESSAGE relays, one per
// first hop, each relay spending one unit of the time-to-live. Main thread only.
#ifndef TPSV_ROUTING_H
#define TPSV_ROUTING_H

#include <stddef.h>
#include <stdint.h>

#include <tpsv_ids.h>
#include <tpsv_types.h>

constexpr int DAEMON_ROUTING_VERSION = 1;
constexpr int DR_MAX_DEST_NODES = 2048;
constexpr int DR_MAX_PRM_MESSAGE = 9995;

// The routing body, integers in host order, packed field by field:
//   0 port_number   4 ttl   8 daemon_routing_version   12 expansion int[10]
//   52 num_nodes    56 list int[num_nodes]   56 + 4N size   60 + 4N msg[size]
// 60 + 4 x num_nodes + size bytes in all. daemon_routing_fixed is the part before the list.
struct daemon_routing_fixed {
    int32_t port_number;
    int32_t ttl;
    int32_t daemon_routing_version;
    int32_t expansion[10];
    int32_t num_nodes;
};
static_assert(sizeof(daemon_routing_fixed) == 56 && offsetof(daemon_routing_fixed, ttl) == 4 &&
              offsetof(daemon_routing_fixed, daemon_routing_version) == 8 &&
              offsetof(daemon_routing_fixed, expansion) == 12 && offsetof(daemon_routing_fixed, num_nodes) == 52);
constexpr int DR_BODY_FIXED_SIZE = 60; // the fixed part, num_nodes and size

inline int daemon_routing_body_size(int num_nodes, int size)
{
    return DR_BODY_FIXED_SIZE + 4 * num_nodes + size;
}

// A body as it is read: the header with its whole destination list, and the message.
struct list_of_nodes {
    int32_t num_nodes;
    int32_t list[TPSV_MAX_NODES];
};
struct daemon_routing_hdr {
    int32_t port_number;
    int32_t ttl;
    int32_t daemon_routing_version;
    int32_t expansion[10];
    list_of_nodes dest_nodes;
};
struct dr_prm_message {
    int32_t size;
    char msg[10000];
};

// Why a body was refused by read_daemon_routing_body.
enum class DrBodyError { none, num_nodes, node, size };

// Reads a body of len received bytes: the destination count 1 to 2048 and within len, each
// node 0 to 2048, a message of 1 to 9995 bytes within len. On error, bad holds the value
// that failed (the count, the node, the size); nothing past len is read.
DrBodyError read_daemon_routing_body(const char *body, int len, daemon_routing_hdr &hdr, dr_prm_message &msg,
                                     int &bad);
// Writes the header (the count destinations chosen by indexes, in that order), size and
// message into out (room for daemon_routing_body_size(count, msg.size)); returns the
// bytes written.
int pack_daemon_routing_body(const daemon_routing_hdr &hdr, int count, const int *indexes, const dr_prm_message &msg,
                             char *out);

// The ports a relay delivers to: the reliable messaging layer's (1025 to 32767, the
// ports it binds), never the daemons' own.
bool routing_port_allowed(int port);

// A client's routing request: body of len bytes.
void handle_daemon_routing_request(char *body, int len);
// A DAEMON_ROUTING_MESSAGE body of len bytes from adapter from, arrived on network offset
// arrival: refused unless from is a member of that network's group, else checked,
// routed and sent onwards. A refused body logs its error and is counted in
// numInvalidMesg. A relay delivers to this node itself (through the loopback) only when
// it came over a non-IP network, where the sender could not send the datagram itself.
void send_daemon_routing_message(char *body, int len, int arrival, const GSid_t &from);

// Whether address is node's adapter on a non-IP network (false for the loopback mark).
bool is_non_IP_addr(uint32_t address, int node);
// Logs the destination list, twelve numbers a line (message 794).
void print_DR_dest_nodes(const list_of_nodes &list);

#endif
