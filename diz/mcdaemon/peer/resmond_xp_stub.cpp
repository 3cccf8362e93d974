// TEMPORARY (not to be landed): the transport's calls until its branch is merged.
#include "resmond_peer_xp.h"

#include "resmond_handlers.h"

void resmond_register_peer_transport(const rsm_peer_group_hooks &group)
{
    resmond_handlers.peer.gsi_init_qgs = group.gsi_init_qgs;
    resmond_handlers.peer.status_group_state = group.status_group_state;
}
void pci_init_prm_SR() {}
int pci_sr_started() { return 0; }
uint32_t pci_in_flight(unsigned, uint32_t) { return 0; }
void pci_node_down(unsigned, uint32_t) {}
void pci_peer_recovery(unsigned, uint32_t) {}
void pci_close_peer_conn(uint32_t) {}
