// Stand-ins of the areas above the base that are still to come. Each only traces that it
// was called (under its area's category) and answers as an empty area would: no
// connections, no running resource managers, nothing to route or observe. Each area
// deletes its stand-ins here when it lands and registers its own handlers instead.
#include "resmond_later.h"

#include "resmond_client.h"
#include "resmond_handlers.h"
#include "resmond_trace.h"

namespace {

void note(int category, const char *what, int level = 1)
{
    if (rsm_trc(category, level))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "standin: %s\n", what);
}

// Peer group and transport.
void gsi_init_qgs() { note(TRC_GSI, "gsi_init_qgs"); }
void pci_init_prm_DM() { note(TRC_PCI, "pci_init_prm_DM"); }
void pci_rm_DM_nodes_addrs(int) { note(TRC_PCI, "pci_rm_DM_nodes_addrs"); }
void pci_send_to_node() { note(TRC_PCI, "pci_send_to_node", 2); } // twice a turn: above the default
void pci_packet_rsp(rsm_rsp_link *) { note(TRC_PCI, "pci_packet_rsp"); }

} // namespace

void resmond_register_standins()
{
    resmond_register_engine_standins();
    rsm_register_peer(
        {gsi_init_qgs, pci_init_prm_DM, pci_rm_DM_nodes_addrs, pci_send_to_node, pci_packet_rsp, nullptr, nullptr});
}
