// What the peer transport offers the peer group (group services membership of the peer
// domain), which sits beside it: the group decides which peer-domain nodes are up and
// tells the transport; the transport carries the messages, counts what is in flight to
// each node and answers the commands of a node that went down. Everything runs on the
// control loop.
#ifndef RESMOND_PEER_XP_H
#define RESMOND_PEER_XP_H

#include <stdint.h>

// Domain indexes of the three domain records, and the token bits of the two dynamic ones.
constexpr unsigned PCI_DOMAIN_SR = 0, PCI_DOMAIN_DD = 1, PCI_DOMAIN_MN = 2;
constexpr uint32_t PCI_TOKEN_DD = 0x10000000, PCI_TOKEN_MN = 0x20000000;

// The peer group's own handlers, given to the transport's registration (null: none).
struct rsm_peer_group_hooks {
    void (*gsi_init_qgs)();        // start-up in a peer domain: connect and join
    void (*status_group_state)();  // long status: the group's state line
};
// Registers the transport's handlers with the base (resmond_handlers.peer), the group's
// two beside them.
void resmond_register_peer_transport(const rsm_peer_group_hooks &group);

// Starts the static (peer-domain) mode of reliable messaging, before the daemon joins
// the peer group: 0 when it runs (a later call does nothing), else the seconds after
// which the caller tries again. A start that fails (its UDP port held by another user,
// who is named with the port in the default log) is tried 1, 2, 4, then 8 s apart for
// RSM_PEER_START_WAIT seconds; then the daemon exits with RSM_EXIT_PEER_START, no core,
// for its controller to start it again (each run outlasting the controller's respawn
// window), so that it is back once the port is free. No such failure is an internal
// error. Without the service "diz" the daemon ends as its start-up does.
double pci_start_prm_SR();
constexpr double RSM_PEER_START_WAIT = 60;
constexpr int RSM_EXIT_PEER_START = 4;
// The same when this daemon's own join is approved (it has started already).
void pci_init_prm_SR();
// 1 once the static mode is started.
int pci_sr_started();

// Messages (send message blocks) sent to the node and not yet finished; a node whose
// earlier incarnation still has some is refused by the group's join vote.
uint32_t pci_in_flight(unsigned domain, uint32_t node);

// A node that went down (the group saw it fail, leave or stop responding; the node entry's
// NODE_UP already cleared by the caller): when nothing is in flight to it its commands are
// answered now (pci_peer_recovery), else NODE_RECOVERY_PENDING is set and they are answered
// when the last message finishes; its peer connection is closed in both cases.
void pci_node_down(unsigned domain, uint32_t node);
// Every command in flight to the node answered in its place (0x40007 per waiting target;
// registrations get their node error).
void pci_peer_recovery(unsigned domain, uint32_t node);
// Closes the peer connection block of a node (token: node number | the domain's bits):
// its commands detached, its registrations and match sets dropped.
void pci_close_peer_conn(uint32_t token);

#endif
