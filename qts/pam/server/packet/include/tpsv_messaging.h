// The messaging layer between the protocol and the network interface modules: GSsend
// builds, signs and hands one packet to the module of the sending adapter, or queues it
// locally when it is addressed to one of the daemon's own adapters; GSbroadcast turns a
// broadcast request into the single sends of its kind; PROCbroadcast sends a network's
// group proclaim. All of it runs on the main thread. (GSread, which gives the dispatch
// loop its next packet, is tpsv_dispatch.h's; GSsendpack, which answers a client,
// tpsv_client.h's.)
#ifndef TPSV_MESSAGING_H
#define TPSV_MESSAGING_H

#include <tpsv_hash.h>
#include <tpsv_ids.h>
#include <tpsv_packet.h>
#include <tpsv_types.h>

// Proclaims to other subnets go out every cycle_mod-th proclaim while the group is
// unstable (-c; default 4).
extern int cycle_mod;

// Builds one packet (header as the packet format says, the body copied) and sends it:
// to the local queue of the network whose enabled adapter has to_id's address, else
// signed to the module of the adapter with from_id's address. Hb_Success when it was
// handed on, queued, or dropped because sending is disabled on CurAdap (message 603) or
// a node death is simulated; Hb_Failure when no open module owns from_id's address, or
// the packet was refused as an internal error (a to_id instance of 0, a body over 9488
// bytes: the error-log record is written, the daemon goes on). body may be null (then
// len is taken as 0). A DAEMON_ROUTING_PRM_MESSAGE goes, unsigned, to the loopback or
// to the module of the network that holds its first hop; its result means nothing.
Hb_Rc GSsend(const GSid_t &from_id, const GSgid_t &from_group, const GSid_t &to_id, const GSgid_t &to_group,
             int kind, const char *body, int len, Hb_Group_Status status, version_t vers);

// The first id of each subnet of a list, in the order the subnets first occur.
struct broadcast_list {
    int last_address; // index of the last entry, -1 when empty
    uint32_t subnet[TPSV_MAX_GROUP];
    GSid_t mayor[TPSV_MAX_GROUP];
};
void get_broadcast_list(const GSid_array &list, broadcast_list &out);

// The sends of one broadcast request on CurAdap, each from from_id to one target with
// to_group = group: DISSOLVE_GROUP, GROUP_PROCLAIM and PING to every id of the list;
// GROUP_CONNECTIVITY and ADAPTER_CONFIGURATION as their _BROADCAST kinds to the first id
// of each subnet; GROUP_CONNECTIVITY_FORWARD as GROUP_CONNECTIVITY to every id; COMMIT
// as COMMIT_BROADCAST to the first id of each subnet (bookkept in the network's
// commit_broadcast_* fields) and then as COMMIT to the own adapter, its body followed by
// a GRACE_INTERVAL record while the node reachability grace runs. Any other kind is
// refused with message 16. The caller keeps its body.
void GSbroadcast(const GSid_t &from_id, const GSgid_t &group, const GSid_array &list, int kind, const char *body,
                 int len, Hb_Group_Status status);

// The group proclaim of CurAdap to the adapters of the two tables (own subnet, other
// subnets): one subnet broadcast where the network allows it, else one packet per
// adapter; the other subnets every cycle only while the group is stable, else every
// cycle_mod-th. Nothing when both tables are empty, or (unless forced) when the group
// already holds every configured adapter.
void PROCbroadcast(int kind, H_table_str *local, H_table_str *nonlocal, int force);

// The client messages queue made at start-up.
extern struct queue_str *client_messages;

#endif
