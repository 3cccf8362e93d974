// The peer transport's insides, shared by its files, its tests and its fuzz target.
#ifndef RESMOND_PCI_H
#define RESMOND_PCI_H

#include <stdint.h>
#include <sys/uio.h>

#include <vector>

#include "resmond_blocks.h"
#include "resmond_client.h"
#include "resmond_domain.h"
#include "resmond_nodes.h"
#include "resmond_peer_xp.h"
#include "resmond_pfmt.h"

// The peer connection block of a node: a pseudo connection (descriptor -1) that owns the
// commands the node's daemon sent here, and the message being assembled from it.
struct pci_conn {
    rsm_lccb lccb;                        // first: the client area sees a connection
    uint16_t node;
    uint16_t domain;
    std::vector<uint8_t *> frags;         // the assembly, each fragment owned
    std::vector<uint32_t> frag_lens;
    uint64_t held;                        // bytes of the assembly
};
// A peer's assembly is bounded, so that no node holds more of this daemon's memory.
constexpr uint64_t PCI_ASSEMBLY_MAX = 64u << 20;

// The reliable messaging calls, replaceable by a test.
struct pci_prm_ops {
    int (*send)(int node, struct iovec *iov, int count, int handle);
    int (*try_again)(int node, int handle, int rc, int err, int use);
    int (*give_up)(int node, int handle, int rc, int err, int use);
    int (*recovered)(int token);
    int (*remote_token)(int token, uint16_t *out);
};
extern pci_prm_ops pci_prm;
// How the daemon ends when reliable messaging would not start for RSM_PEER_START_WAIT
// seconds (exit, status RSM_EXIT_PEER_START); a test puts its own here.
extern void (*pci_exit)(int status);

// Domain of a token and its node number.
inline unsigned pci_token_domain(uint32_t token)
{
    return (token & PCI_TOKEN_DD) ? PCI_DOMAIN_DD : (token & PCI_TOKEN_MN) ? PCI_DOMAIN_MN : PCI_DOMAIN_SR;
}
inline uint32_t pci_token_node(uint32_t token) { return token & ~(PCI_TOKEN_DD | PCI_TOKEN_MN); }
inline uint32_t pci_token(unsigned domain, uint32_t node) { return cluster_domain_info[domain].token_base | node; }
// The node's entry in its domain's current table, or null.
rsm_node_entry *pci_node(unsigned domain, uint32_t node);

// The header of fragment `no` of `count` of the block's message of the kind.
pfmt_header pfmt_make_header(uint8_t kind, const rsm_smb *s, uint16_t no, uint16_t count, uint32_t data_len);

// ---- Enqueuing (resmond_penq.cpp)
void cmd_fmt_sm_command(rsm_ctb *b);
int cmd_enq_via_node_number(rsm_ctb *b);
int cmd_enq_via_node_list(rsm_ctb *b);
int cmd_enq_via_node_list_map(rsm_ctb *b, int unregister);
void cmd_enq_via_rsrc_hndls(rsm_ctb *b);
rsm_smb *start_enqueue(rsm_ctb *b, uint32_t node);
void complete_enqueue(rsm_smb *s);
// The engine's peer sender: formats the command once and enqueues it to its nodes.
void cmd_send_to_peers(rsm_ctb *b);

// ---- Transport (resmond_pci.cpp)
// The dynamic-node mode started (when it is not) and the nodes of the management domain
// and managed node tables given to it; a start that fails is tried again as the static
// mode's is (pci_start_prm_SR).
void pci_init_prm_DM();
void pci_enqueue_smb(rsm_smb *s);
// The domain's anchor table grown to its node table (before get_pma is asked for a node).
void pci_fit_anchors(unsigned domain);
void pci_send_to_node();
void prm_callback_parts(int node, int handle, int rc, int err, int use);
// A fragment received from the node (buffer owned by the call, length without any
// trailer of the library's): checked, assembled, dispatched when its message is whole.
void pci_take_fragment(unsigned domain, uint32_t node, uint8_t *buffer, uint32_t length);
// The same after the check that the node is up (messages of other nodes are dropped).
void pci_deliver(unsigned domain, uint32_t node, uint8_t *buffer, uint32_t length);
// A bad message: counted, and reported once 600 are counted or 600 s have passed.
void pci_bad_message();
extern uint32_t pci_badmsgcnt;
pci_conn *pci_find_conn(unsigned domain, uint32_t node);
// The fragment a library handle names ((block index << 16) | fragment number), or null.
rsm_xcb *pci_handle_fragment(int handle, rsm_smb **block);
// Drops every connection, anchor and count (the tests).
void pci_reset();

// ---- Receivers (resmond_prcv.cpp); each is given a whole, checked message.
void rcv_command(pci_conn *c);
void rcv_response(pci_conn *c);
void rcv_sami_response(pci_conn *c);
void rcv_reject_response(pci_conn *c);
int reject_cmd(rsm_ctb *b, pci_conn *c);
void pci_packet_rsp(rsm_rsp_link *link);

// ---- Node errors (resmond_perr.cpp)
void pci_no_node_error(rsm_smb *s);
void pci_peer_recovery(unsigned domain, uint32_t node);

// The node sets of a registration's block (kind 1), or null.
rsm_reg_nlms *pci_reg_nodes(const rsm_ctb *b);
// A command tracking block or send message block by index and sequence number, or null.
rsm_ctb *pci_find_ctb(uint32_t index, uint32_t seq);
rsm_smb *pci_find_smb(uint32_t index, uint32_t seq);
// Frees a closed peer connection (the response queue's walk).
void pci_free_conn(pci_conn *c);

// ---- Counts of blocks in flight per node.
uint32_t &pci_in_flight_ref(unsigned domain, uint32_t node);

#endif
