// The peer transport over reliable messaging: the static mode for the peer domain, the
// dynamic-node mode for the management domain and managed nodes, the send pass, the
// library's timers, reception and assembly of fragments, node events, and the peer
// connection blocks of the nodes whose daemons talk to this one.
//
// What a peer sends is outside input: every fragment's lengths are checked against the
// bytes received before anything reads them, a node's assembly is bounded, and a
// malformed message is dropped and counted as a bad message, never ending the daemon.
// The library's one check of a sender is its source address against the node's.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>

#include <dae.h>
#include <prm.h>

#include <cu_port_holders.h>

#include "resmond_counters.h"
#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_pci.h"
#include "resmond_reg.h"
#include "resmond_sami.h"
#include "resmond_sched.h"
#include "resmond_start.h"
#include "resmond_svc.h"
#include "resmond_tag.h"
#include "resmond_trace.h"

// Outgoing blocks are queued per node by pci_enqueue_smb, sent fragment by fragment in
// pci_send_to_node, and closed by finish_block once their fragments are all counted as sent or
// failed. Incoming datagrams go from pci_receive through pci_deliver to pci_take_fragment, which
// collects them on the node's pci_conn until dispatch can hand a whole message to its receiver.
// Failures reported from inside a library call wait in deferred until drain_deferred runs. The
// in_flight counts tie sending to node events: recovery of a lost node waits until its count is
// zero. Nothing is received until one of the two starts has reached first_init, which installs the
// read handler.
RSM_SOURCE("diz/mcdaemon/peer/resmond_pci");

namespace {

constexpr int kSystemCall = 35;     // 2610-202
constexpr int kBadReport = 136;     // 2610-217
constexpr int kInternal = 137;      // 2610-218
constexpr uint32_t kBadLimit = 600; // messages, and seconds
constexpr const char *kService = "diz";

int real_send(int node, iovec *iov, int count, int handle) { return PrmSendMsg(node, iov, count, handle, 0); }
PrmResult_t result_of(int node, int handle, int rc, int err, int use) { return {node, handle, rc, err, use}; }
int real_try_again(int node, int handle, int rc, int err, int use)
{
    return PrmTryAgain(result_of(node, handle, rc, err, use));
}
int real_give_up(int node, int handle, int rc, int err, int use)
{
    return PrmGiveUp(result_of(node, handle, rc, err, use), 1);
}
int real_recovered(int token) { return PrmDRCNodeRecovered(token); }
int real_remote_token(int token, uint16_t *out) { return PrmDRCGetRemoteToken(token, out); }

// Indexed by domain, then by node number; an empty slot is null. The slot is what makes a
// connection findable, so closing one clears the slot before anything else is torn down.
std::vector<pci_conn *> conns[3];
// Counts blocks, not fragments: a block of three fragments adds one when it is sent and takes one
// away when finish_block closes it.
std::vector<uint32_t> in_flight[3];
bool first_init_done = false, sr_started = false;
int prm_fd = -1;
uint32_t trailer_size = 0;
// Nodes add_dm_nodes has given to the library, less those removed again. At zero sched_redrive
// sets no heartbeat timer.
uint32_t drc_node_count = 0;
// Start of the period the next bad message report measures. first_init and pci_reset set it to the
// current time, otherwise the first bad message would look centuries of seconds late and be
// reported at once.
time_t lasttime = 0;
// Kept from one read to the next while no datagram was accepted. A good datagram hands the buffer
// on to pci_deliver, and the next read allocates another.
uint8_t *receive_buffer = nullptr;
// The start of reliable messaging while it fails: seconds tried so far, the last pause.
double start_waited = 0, start_pause = 0;
bool dm_retry_pending = false;

// Library calls the callback must not make: a retry or give-up waits here until the
// library call that reported the failure has returned.
struct deferred_result {
    int node, handle, rc, err, use;
    // True makes drain_deferred give the message up, false makes it try the message again.
    bool give_up;
};
std::deque<deferred_result> deferred;
bool draining = false;

// Every line of the area's trace category.
#define trace_pci(format, ...) rsm_trace_text(TRC_PCI, "pci", format "\n", ##__VA_ARGS__)

} // namespace

// Grows the domain's anchor pointer table to the size of its node table and never shrinks it. The
// anchors themselves stay where they are, so queued blocks are unaffected; the added slots start
// as null. It has to run before an anchor is looked up for a node number that a larger node table
// made possible.
void pci_fit_anchors(unsigned domain)
{
    rsm_pma_table &t = rsm_domain_pmas[domain];
    const uint32_t want = cluster_domain_info[domain].node_tab_size;
    if (t.size >= want)
        return;
    auto **table = static_cast<rsm_pma **>(resmond_malloc_clear(sizeof(rsm_pma *) * want));
    if (t.table != nullptr)
        memcpy(table, t.table, sizeof(rsm_pma *) * t.size);
    free(t.table);
    t.table = table;
    t.size = want;
}

namespace {

void drain_deferred();

void finish_block(rsm_smb *s);

void redrive_prm_msg(uintptr_t, uintptr_t);
void redrive_prm_hb(uintptr_t, uintptr_t);

// Arms one library timer, 1 for message retries and 2 for heartbeats, and sets its flag in
// resmond_flags. Callers test that flag first, so each kind has at most one timed action waiting.
// The flag is set only when an action was really scheduled; otherwise later callers would wait for
// a timer that never fires.
void sched_redrive(int kind)
{
    timeval tv;
    uint32_t bit;
    rsm_sched_fn action;
    if (kind == 1) {
        tv = PrmNextTime();
        bit = RSM_PRM_RETRY;
        action = redrive_prm_msg;
    } else if (kind == 2) {
        if (drc_node_count == 0)
            return;
        tv = PrmDRCNextHBTime();
        bit = RSM_PRM_REDRIVE;
        action = redrive_prm_hb;
    } else {
        LOG_ASSERT(kind, 0, "sched_redrive kind");
    }
    // A seconds value of -1 means the library has nothing due, so no timer is needed.
    if (tv.tv_sec == -1)
        return;
    double delay = tv.tv_sec + tv.tv_usec / 1000000.0;
    // Something due at once still goes through the scheduler, after 0.1 s, so the library is not
    // called again from inside the present call. For example, 0 s and 250000 microseconds give
    // 0.25 s, while 0 and 0 give 0.1 s.
    if (delay == 0)
        delay = 0.1;
    if (delay > 0) {
        sched_action(action, 0, delay);
        resmond_flags |= bit;
    }
}

void redrive_prm_msg(uintptr_t, uintptr_t)
{
    // Cleared before the library call, because this timer is used up and anything run from the
    // call may arm a new one. The test at the end then avoids arming a second.
    resmond_flags &= ~RSM_PRM_RETRY;
    PrmRetry();
    drain_deferred();
    if (!(resmond_flags & RSM_PRM_RETRY))
        sched_redrive(1);
}

void redrive_prm_hb(uintptr_t, uintptr_t)
{
    resmond_flags &= ~RSM_PRM_REDRIVE;
    PrmDRCRedriveHB();
    drain_deferred();
    if (!(resmond_flags & RSM_PRM_REDRIVE))
        sched_redrive(2);
}

const char *local_name(unsigned domain, uint32_t node)
{
    if (domain == PCI_DOMAIN_SR)
        return local_node_names[0] != nullptr ? local_node_names[0] : Unknown_Node_Name;
    // The name the management control point that speaks knows this node by: its entry's,
    // kept apart from the table, which a reload replaces while the connection lives.
    if (domain == PCI_DOMAIN_MN) {
        // Names are added and never erased, and a set does not move its strings when it grows, so
        // the returned pointer stays valid for as long as a connection holds it. Equal names share
        // one string.
        static std::mutex held;
        static std::set<std::string> names;
        std::lock_guard<std::mutex> hold(held);
        return names.insert(get_node_name_from_number(2, node)).first->c_str();
    }
    return Unknown_Node_Name;
}

// Creates the connection block of a node and stores it in its slot. Returns null when no index is
// free for it, and pci_take_fragment then drops the fragment. The caller must have checked that
// the slot is empty, since an old pointer there would be overwritten.
pci_conn *make_conn(unsigned domain, uint32_t node)
{
    auto *c = new pci_conn();
    memset(&c->lccb, 0, sizeof c->lccb);
    const int lcid = save_ptr_get_index(&idxctrl_log_conn_cb, &c->lccb);
    if (lcid < 0) {
        delete c;
        return nullptr;
    }
    daemon_cntrs[CNT_LCCB_MADE] += 1;
    c->lccb.tag = kTagLCCB;
    c->lccb.lcid = static_cast<uint16_t>(lcid);
    c->lccb.rsp.fd = -1;
    c->lccb.seq = rsm_next_sequence();
    c->lccb.state = 6;
    c->lccb.version = 17;
    c->lccb.msg_locale = "C";
    c->lccb.flags = domain == PCI_DOMAIN_SR ? LCCB_SCOPE_SR : LCCB_SCOPE_DM;
    c->lccb.domain = &cluster_domain_info[domain];
    c->lccb.node_name = local_name(domain, node);
    c->lccb.peer_node = static_cast<uint16_t>(node);
    // A peer's registrations are filed by its own tracking index, below 0x10000.
    const uint32_t split[4] = {0xFFFF, 16, 0xFFFF, 0};
    memcpy(c->lccb.split, split, sizeof split);
    c->node = static_cast<uint16_t>(node);
    c->domain = static_cast<uint16_t>(domain);
    if (conns[domain].size() <= node)
        conns[domain].resize(node + 1, nullptr);
    conns[domain][node] = c;
    return c;
}

// Frees the fragment buffers, which the connection owns, and resets the held byte count. The
// connection stays usable, and a second call does nothing because the lists are already empty.
void free_assembly(pci_conn *c)
{
    for (uint8_t *f : c->frags)
        free(f);
    c->frags.clear();
    c->frag_lens.clear();
    c->held = 0;
}

// Frees the block with its queued and pending output. It touches neither the slot in conns nor the
// index entry, so both must be gone first, or a later lookup would find freed memory.
void delete_conn(pci_conn *c)
{
    free_assembly(c);
    for (rsm_xcb *x = c->lccb.out.head; x != nullptr;) {
        rsm_xcb *next = x->next;
        free_xcb(x);
        x = next;
    }
    if (c->lccb.pending != nullptr)
        free_xcb(c->lccb.pending);
    c->lccb.tag = 0;
    delete c;
    daemon_cntrs[CNT_LCCB_FREED] += 1;
}

// Picks the receiver by the kind in the first fragment's header. pfmt_check_fragment does not look
// at the kind, so an unknown one gets as far as this and is logged. The fragments still belong to
// the connection; pci_take_fragment frees them after the return.
void dispatch(pci_conn *c)
{
    const auto *h = reinterpret_cast<const pfmt_header *>(c->frags[0]);
    switch (h->kind) {
    case PFMT_COMMAND:
        rcv_command(c);
        break;
    case PFMT_RESPONSES:
        rcv_response(c);
        break;
    case PFMT_SAMI:
        rcv_sami_response(c);
        break;
    case PFMT_REJECT:
        rcv_reject_response(c);
        break;
    default: {
        char domain[16];
        snprintf(domain, sizeof domain, "%u", c->domain);
        LOG_ERR(kInternal, static_cast<int>(h->kind), static_cast<int>(c->node), domain);
        break;
    }
    }
}

void pci_receive(uint32_t)
{
    // Room for the largest fragment plus the trailer that datagrams of dynamic nodes carry behind
    // it.
    const uint32_t size = trailer_size + PFMT_FRAGMENT_MAX;
    if (receive_buffer == nullptr)
        receive_buffer = static_cast<uint8_t *>(resmond_malloc(size));
    int node = 0;
    int length = static_cast<int>(size);
    unsigned flags = 0;
    const int rc = PrmRecvFrom(&node, receive_buffer, &length, &flags);
    // Reading can give the library new retry work, so its timer is armed here unless one is
    // already waiting.
    if (!(resmond_flags & RSM_PRM_RETRY))
        sched_redrive(1);
    if (rc == 0) {
        daemon_cntrs[39] += 1; // PRM msgs rcvd
        const unsigned domain = pci_token_domain(static_cast<uint32_t>(node));
        const uint32_t number = pci_token_node(static_cast<uint32_t>(node));
        // A dynamic node's datagram ends with the library's trailer.
        uint32_t len = static_cast<uint32_t>(length);
        if (domain != PCI_DOMAIN_SR) {
            // Checked before the subtraction, because the length is unsigned: 10 bytes less a
            // trailer of 16 would wrap to a huge number. The buffer is kept for the next read.
            if (len < trailer_size) {
                pci_bad_message();
                drain_deferred();
                return;
            }
            len -= trailer_size;
        }
        trace_pci("received %u bytes from node %u of domain %u", len, number, domain);
        dump_msg_bytes(receive_buffer, len, XCB_FROM_PEER, 0, static_cast<uint32_t>(node));
        uint8_t *b = receive_buffer;
        // Ownership passes to pci_deliver, which frees the buffer or stores it in an assembly.
        // Dropping the pointer first keeps a later read from writing into it.
        receive_buffer = nullptr;
        pci_deliver(domain, number, b, len);
    } else if (rc == PRM_NODATA) {
        daemon_cntrs[40] += 1;
    } else if (rc == PRM_HBRECV) {
        daemon_cntrs[41] += 1;
    } else {
        // A bad datagram, or a receive error: counted, never the daemon's end.
        daemon_cntrs[42] += 1;
        pci_bad_message();
    }
    drain_deferred();
}

void prm_callback(PrmResult_t r) { prm_callback_parts(r.Node, r.ApplHandle, r.RC, r.Errno, r.UseCnt); }

// Lets the library turn a node ID into a token. The low 32 bits of the ID choose the bucket and
// the full ID is compared along the chain. Entries of other tables can carry the same ID and are
// passed over, since only managed nodes and management control points have dynamic tokens. Returns
// 0 when found, -1 otherwise.
int get_node_token_from_ID(PrmDRCNodeID_t *id, PrmDRCNodeToken_t *token)
{
    if (node_ID_hash_table == nullptr || id == nullptr)
        return -1;
    const uint32_t low = static_cast<uint32_t>(*id);
    const rsm_node_id_bucket &b = node_ID_hash_table->bucket[(low & node_ID_hash_table->mask_low) >> node_ID_hash_table->shift];
    for (const rsm_node_entry *e = b.head; e != nullptr; e = e->hash_next) {
        if (e->node_ID != *id)
            continue;
        if (e->table_type == RSM_TABLE_MANAGED) {
            *token = static_cast<int>(e->node_number | PCI_TOKEN_DD);
            return 0;
        }
        if (e->table_type == RSM_TABLE_MCP) {
            *token = static_cast<int>(e->node_number | PCI_TOKEN_MN);
            return 0;
        }
    }
    return -1;
}

// The UDP port (host order) of the service, 0 when the services database has none.
int udp_port()
{
    servent result, *found = nullptr;
    char buf[1024];
    // The call also returns 0 when there is simply no such entry, leaving found null, so both must
    // be tested.
    if (getservbyname_r(kService, "udp", &result, buf, sizeof buf, &found) != 0 || found == nullptr)
        return 0;
    return ntohs(static_cast<uint16_t>(found->s_port));
}

// A start of reliable messaging that failed: without the service the daemon ends as its
// start-up does; otherwise the failure is logged (a held port with its holders, the first
// time) and the seconds until the next try returned, 1, 2, 4, then 8 s apart, until it
// has been tried for RSM_PEER_START_WAIT seconds: then the daemon exits with
// RSM_EXIT_PEER_START for its controller to start it again.
double start_failed(const char *call)
{
    const int error = PrmErrno;
    if (error == PRM_E_NO_SERVICE) {
        RSM_RECORD(RSM_ER_117, kService, "udp");
        resmond_exit(0);
    }
    const int port = udp_port();
    std::string text;
    if (error == PRM_E_UDP_SOCKET) {
        const std::string holders = cu_port_holders("udp", port);
        text = "UDP port " + std::to_string(port) + " of " + kService + " cannot be bound, " +
               (holders.empty() ? "no holder this daemon can see" : "held by " + holders);
    } else {
        text = PrmStrerror(error);
    }
    // The limit is compared with the pauses already handed out, so the attempt that follows the
    // last pause is still made before the daemon gives in.
    if (start_waited >= RSM_PEER_START_WAIT) {
        text += "; still so after " + std::to_string(static_cast<int>(start_waited)) +
                " s: the daemon exits to be started again";
        LOG_ERR(kSystemCall, call, error, text.c_str());
        LOG_SYSCALL(call, error);
        pci_exit(RSM_EXIT_PEER_START);
        return start_pause; // (a test's exit returns)
    }
    text += "; tried again";
    LOG_ERR(kSystemCall, call, error, text.c_str());
    // The pause about to start is counted at once. Successive failures return 1, 2, 4, 8, 8 and
    // leave start_waited at 1, 3, 7, 15, 23. Both starts share these two values, and first_init
    // sets them back to zero.
    start_pause = start_pause == 0 ? 1 : std::min(start_pause * 2, 8.0);
    start_waited += start_pause;
    trace_pci("%s failed (%d): again in %g s, %g s of trying so far", call, error, start_pause, start_waited);
    return start_pause;
}

// Common end of both starts. The setup below happens once, whichever mode comes up first, but the
// waiting figures are cleared on each success so that a later failure starts again with a pause of
// 1 s.
void first_init(int fd)
{
    start_waited = start_pause = 0;
    if (first_init_done)
        return;
    if (PrmSet(2, 3, 0, 1) != 0)
        LOG_ASSERT(PrmErrno, 0, "PrmSet");
    prm_fd = fd;
    rsm_watch_read(fd, pci_receive, static_cast<uint32_t>(fd));
    lasttime = time(nullptr);
    trailer_size = static_cast<uint32_t>(PrmMaxTrailerSize());
    trace_pci("reliable messaging started on descriptor %d, trailer %u", fd, trailer_size);
    first_init_done = true;
}

// The addresses of a node the library keeps: a table entry may list more.
constexpr uint32_t kPrmAddresses = 16;

// Brings the library in line with the domain's table: unknown nodes are added, and known ones
// marked as changed get their addresses added. pci_rm_DM_nodes_addrs is the counterpart that takes
// nodes and addresses away. Does nothing without a table.
void add_dm_nodes(unsigned domain)
{
    domain_info_t &d = cluster_domain_info[domain];
    if (d.cfgt == nullptr)
        return;
    pci_fit_anchors(domain);
    for (uint32_t i = 0; i < d.cfgt->count; ++i) {
        rsm_node_entry &e = d.cfgt->entries[i];
        const bool changed = e.flags & 0x04;
        // Both marks are consumed here, after the first was copied, so another pass over the same
        // table does not add the addresses twice.
        e.flags &= static_cast<uint16_t>(~0x0C); // CHANGED and KEY_CHANGED
        // The daemon does not message itself through the library, so its own entry is not added
        // there, but the class node lists must still include this node.
        if (e.node_ID == node_ID) {
            if (domain == PCI_DOMAIN_DD)
                add_node_to_class_nlm(1, RSM_ALL_CLASSES, e.node_number);
            continue;
        }
        const int token = static_cast<int>(pci_token(domain, e.node_number));
        if (e.node_status & NODE_IN_PRM) {
            if (changed)
                for (uint32_t a = 0; a < e.ip_count && a < kPrmAddresses; ++a) {
                    in_addr ip = {e.IP_addrs[a]};
                    if (PrmDRCAddIPAddr(token, &ip) != 0)
                        LOG_ASSERT(token, PrmErrno, "PrmDRCAddIPAddr");
                }
            continue;
        }
        std::vector<in_addr> ips;
        for (uint32_t a = 0; a < e.ip_count && a < kPrmAddresses; ++a)
            ips.push_back({e.IP_addrs[a]});
        PrmDRCNodeID_t id = e.node_ID;
        if (PrmDRCAddNode(token, &id, const_cast<char *>(e.key_token), ips.data(), static_cast<int>(ips.size())) != 0)
            LOG_ASSERT(token, PrmErrno, "PrmDRCAddNode");
        drc_node_count += 1;
        // A node just added counts as down until the library reports it up in prm_callback_parts;
        // until then blocks for it fail and fragments from it are dropped.
        e.node_status = static_cast<uint16_t>((e.node_status & ~NODE_UP) | NODE_IN_PRM);
        if (domain == PCI_DOMAIN_DD)
            add_node_to_class_nlm(1, RSM_ALL_CLASSES, e.node_number);
    }
}

// Runs the postponed retries and give-ups. Those calls can report further results, which may add
// entries or lead back here; the draining flag turns the inner call away and the outer loop picks
// up what was added. An entry is copied and removed before its call, so it is handled once.
void drain_deferred()
{
    if (draining)
        return;
    draining = true;
    while (!deferred.empty()) {
        const deferred_result r = deferred.front();
        deferred.pop_front();
        const int rc = r.give_up ? pci_prm.give_up(r.node, r.handle, r.rc, r.err, r.use)
                                 : pci_prm.try_again(r.node, r.handle, r.rc, r.err, r.use);
        if (rc != 0)
            trace_pci("%s of handle 0x%x for node 0x%x: %d", r.give_up ? "give-up" : "retry", r.handle, r.node, PrmErrno);
    }
    draining = false;
}

} // namespace

namespace {

void retry_init_dm(uintptr_t, uintptr_t)
{
    // Cleared first, so that another failure inside pci_init_prm_DM can schedule the next try.
    dm_retry_pending = false;
    pci_init_prm_DM();
}

} // namespace

// Sending and the handling of results go through this table, so they can be run with other
// functions in place of the library's. Starting, receiving and adding or removing nodes call the
// library directly.
pci_prm_ops pci_prm = {real_send, real_try_again, real_give_up, real_recovered, real_remote_token};
void (*pci_exit)(int status) = exit;
uint32_t pci_badmsgcnt = 0;
time_t (*pci_clock)(time_t *) = time;

rsm_node_entry *pci_node(unsigned domain, uint32_t node)
{
    const domain_info_t &d = cluster_domain_info[domain];
    if (d.node_tab == nullptr || node >= d.node_tab_size)
        return nullptr;
    return d.node_tab[node];
}

// Grows the vector when needed, so the reference is good only until another call for a higher node
// number of the same domain. Take it after calls that may send, and do not keep it.
uint32_t &pci_in_flight_ref(unsigned domain, uint32_t node)
{
    std::vector<uint32_t> &v = in_flight[domain];
    if (v.size() <= node)
        v.resize(node + 1, 0);
    return v[node];
}

uint32_t pci_in_flight(unsigned domain, uint32_t node)
{
    return domain < 3 && node < in_flight[domain].size() ? in_flight[domain][node] : 0;
}

pci_conn *pci_find_conn(unsigned domain, uint32_t node)
{
    return node < conns[domain].size() ? conns[domain][node] : nullptr;
}

int pci_sr_started() { return sr_started ? 1 : 0; }

// Returns 0 once the peer-domain mode runs, also when it ran before; otherwise the seconds to wait
// before the next try. The caller does the scheduling.
double pci_start_prm_SR()
{
    if (sr_started)
        return 0;
    int fd = -1;
    if (PrmSVCInit(kService, prm_callback, &fd, nullptr) != 0)
        return start_failed("PrmSVCInit");
    first_init(fd);
    sr_started = true;
    pci_fit_anchors(PCI_DOMAIN_SR);
    return 0;
}

void pci_init_prm_SR()
{
    // Started before the join (the group never sees a member it cannot reach); a start
    // that fails here is tried again by the join's own retries.
    pci_start_prm_SR();
}

// Starts the dynamic mode on the first success; later calls go straight on to update the nodes, so
// it can be repeated after a table change.
void pci_init_prm_DM()
{
    if (!(resmond_flags & RSM_PRM_DYNAMIC)) {
        int fd = -1;
        PrmDRCNodeID_t id = node_ID;
        // Extra calls while a retry is waiting may try the start again, but they neither add a
        // second timer nor lengthen the pause. A retry that fires after another call has succeeded
        // merely repeats the node update.
        if (PrmDRCInit(kService, prm_callback, &fd, nullptr, &id, get_node_token_from_ID, 1) != 0) {
            // The nodes are given to the library once it runs.
            if (!dm_retry_pending) {
                dm_retry_pending = true;
                sched_action(retry_init_dm, 0, start_failed("PrmDRCInit"));
            }
            return;
        }
        first_init(fd);
        PrmHBTuning_t tuning = {0, 0, 0, 0};
        if (PrmDRCTuneHeartbeat(&tuning) != 0)
            LOG_ASSERT(PrmErrno, 0, "PrmDRCTuneHeartbeat");
        resmond_flags |= RSM_PRM_DYNAMIC;
    }
    add_dm_nodes(PCI_DOMAIN_DD);
    add_dm_nodes(PCI_DOMAIN_MN);
    if (!(resmond_flags & RSM_PRM_REDRIVE))
        sched_redrive(2);
}

// Takes out of the library what the table no longer backs: a node without the FOUND mark goes
// entirely, and a changed one loses the addresses listed here, to be given its present ones by
// add_dm_nodes.
void pci_rm_DM_nodes_addrs(int domain)
{
    if (domain != PCI_DOMAIN_DD && domain != PCI_DOMAIN_MN)
        return;
    domain_info_t &d = cluster_domain_info[domain];
    if (d.cfgt == nullptr)
        return;
    for (uint32_t i = 0; i < d.cfgt->count; ++i) {
        rsm_node_entry &e = d.cfgt->entries[i];
        const bool found = e.flags & 0x02, changed = e.flags & 0x04; // the table area's FOUND and CHANGED
        const int token = static_cast<int>(pci_token(static_cast<unsigned>(domain), e.node_number));
        if (e.node_status & NODE_IN_PRM) {
            if (!found) {
                // Set before the call and cleared when the library reports PRM_E_DRC_NODE_REMOVED.
                e.node_status |= NODE_REMOVING;
                PrmDRCNodeID_t id = e.node_ID;
                if (PrmDRCRemNode(token, &id) != 0)
                    LOG_ASSERT(token, PrmErrno, "PrmDRCRemNode");
                drc_node_count -= 1;
                e.node_status &= static_cast<uint16_t>(~NODE_IN_PRM);
                if (domain == PCI_DOMAIN_DD) {
                    remove_node_from_class_nlm(1, RSM_ALL_CLASSES, e.node_number);
                }
            } else if (changed) {
                for (uint32_t a = 0; a < e.ip_count; ++a) {
                    in_addr ip = {e.IP_addrs[a]};
                    if (PrmDRCRemIPAddr(token, &ip) != 0)
                        LOG_ASSERT(token, PrmErrno, "PrmDRCRemIPAddr");
                }
            }
        } else if (!found && domain == PCI_DOMAIN_DD && e.node_ID == node_ID) {
            // This node's own entry never gets NODE_IN_PRM, so its removal from the class node
            // lists needs a branch of its own.
            remove_node_from_class_nlm(1, RSM_ALL_CLASSES, e.node_number);
        }
    }
    drain_deferred();
    RSM_CALL(client, mcp_complete_response_queue);
}

// Appends at the tail, so a node's blocks go out in the order they were queued. Nothing is sent
// until pci_send_to_node runs.
void pci_enqueue_smb(rsm_smb *s)
{
    pci_fit_anchors(s->domain);
    rsm_pma *a = get_pma(s->domain, s->node);
    s->next_on_pma = nullptr;
    if (a->tail != nullptr)
        a->tail->next_on_pma = s;
    else
        a->head = s;
    a->tail = s;
    trace_pci("block %u (%u fragments) queued for node %u of domain %u", s->index, s->nchains, s->node, s->domain);
}

// Reverses the handle built in pci_send_to_node: the upper 16 bits are the block's index, the
// lower 16 the fragment's position from 1. Handle 0x00050002 means block 5, second fragment.
// Position 0 or one past the end gives null, as does an index that no longer leads to a live
// block.
rsm_xcb *pci_handle_fragment(int handle, rsm_smb **block)
{
    const uint32_t h = static_cast<uint32_t>(handle);
    auto *s = static_cast<rsm_smb *>(rsm_index_lookup(idxctrl_send_msg_blk, h >> 16));
    if (s == nullptr || s->tag != kTagSMB0)
        return nullptr;
    uint32_t n = h & 0xFFFF;
    for (rsm_xcb *x = s->chains.head; x != nullptr; x = x->next)
        if (--n == 0) {
            *block = s;
            return x;
        }
    return nullptr;
}

void pci_send_to_node()
{
    bool answered = false, sent = false;
    for (unsigned d = 0; d < 3; ++d) {
        rsm_pma_table &t = rsm_domain_pmas[d];
        rsm_pma *a = t.head;
        // The list is detached before it is walked, and so is each anchor's queue below. Blocks
        // queued by code called from this pass thus start a fresh list instead of changing the one
        // being read.
        t.head = t.tail = nullptr;
        while (a != nullptr) {
            rsm_pma *next_anchor = a->next;
            rsm_smb *s = a->head;
            a->head = a->tail = nullptr;
            while (s != nullptr) {
                // Read before the block is handled, because both free_smb and finish_block may
                // free it.
                rsm_smb *next = s->next_on_pma;
                s->next_on_pma = nullptr;
                const rsm_node_entry *e = pci_node(d, s->node);
                if (e == nullptr || !(e->node_status & NODE_UP)) {
                    trace_pci("block %u: node %u of domain %u is not up", s->index, s->node, d);
                    // Nobody waits for an answer in these cases, so no error is produced. A block
                    // without a command is freed here; one with a command is marked as failed and
                    // left to that command.
                    if ((s->flags & 0x01) || s->ctb == nullptr) {
                        if (s->ctb == nullptr)
                            free_smb(s);
                        else
                            s->failed = s->nchains;
                    } else {
                        s->failed = s->nchains;
                        pci_no_node_error(s);
                        answered = true;
                    }
                } else {
                    const int token = static_cast<int>(pci_token(d, s->node));
                    uint32_t frag = 0;
                    for (rsm_xcb *x = s->chains.head; x != nullptr; x = x->next) {
                        ++frag;
                        dump_msg(x, static_cast<uint32_t>(token));
                        iovec iov[4];
                        const int count = x->used < 4 ? x->used : 4;
                        for (int i = 0; i < count; ++i)
                            iov[i] = {x->pieces[i].addr, x->pieces[i].len};
                        const int handle = static_cast<int>((s->index << 16) | frag);
                        if (pci_prm.send(token, iov, count, handle) != 0) {
                            // Refused at once (its queue is full): the fragment failed.
                            trace_pci("send of block %u fragment %u refused: %d", s->index, frag, PrmErrno);
                            s->failed += 1;
                        }
                    }
                    // Counted before the completion test, since finish_block takes the count back.
                    // A node going down from now on has its recovery postponed until this block is
                    // closed.
                    pci_in_flight_ref(d, s->node) += 1;
                    if ((s->flags & 0x08) && s->ctb != nullptr && pci_reg_nodes(s->ctb) != nullptr)
                        add_node_to_reg_nlm(pci_reg_nodes(s->ctb), s->node, 1);
                    sent = true;
                    // True here when the refused fragments leave none outstanding. With three
                    // fragments and one refused, failed is 1 and the block stays open until two
                    // more results arrive through prm_callback_parts.
                    if (s->sent + s->failed == s->nchains)
                        finish_block(s);
                }
                s = next;
            }
            free_pma(a);
            a = next_anchor;
        }
    }
    drain_deferred();
    if (answered)
        RSM_CALL(client, mcp_complete_response_queue);
    if (sent && first_init_done && !(resmond_flags & RSM_PRM_RETRY))
        sched_redrive(1);
}

namespace {

// Closes a block whose fragments are all accounted for. Without a command it is freed; with a
// failure the command gets an error for this node; after full success most commands are left as
// they are. Must run once per block, as it also lowers the node's in-flight count.
void finish_block(rsm_smb *s)
{
    // Copied out first, because the block may be freed before the count and the node are looked
    // at.
    const unsigned d = s->domain;
    const uint32_t node = s->node;
    trace_pci("block %u for node %u finished: %u sent, %u failed", s->index, node, s->sent, s->failed);
    if (s->ctb == nullptr) {
        free_smb(s);
    } else if (s->failed > 0) {
        pci_no_node_error(s);
        RSM_CALL(client, mcp_complete_response_queue);
    } else {
        rsm_ctb *b = s->ctb;
        // These kinds are finished by delivery alone. Each block lowers trk_pending once, guarded
        // by flag 0x02, and the one that brings it to zero releases the command: with two nodes
        // addressed, the second delivery does it.
        if ((b->trk_kind == TRK_KIND_STOP_SAMI || b->trk_kind == TRK_KIND_UNREGISTER ||
             b->trk_kind == TRK_KIND_PEER_UNREG) &&
            !(s->flags & 0x02)) {
            s->flags |= 0x02;
            if (b->trk_pending > 0)
                b->trk_pending -= 1;
            if (b->trk_pending == 0)
                cmd_release_internal(b);
        }
    }
    // Looked up only now, since completing responses above can send to other nodes and make the
    // vector move.
    uint32_t &n = pci_in_flight_ref(d, node);
    if (n > 0)
        n -= 1;
    rsm_node_entry *e = pci_node(d, node);
    // The postponed half of node-down handling: the last open block is closed, so the recovery
    // that pci_node_down or a node-down event put off can run. For dynamic nodes the library is
    // told afterwards that recovery is done.
    if (n == 0 && e != nullptr && (e->node_status & NODE_RECOVERY_PENDING)) {
        e->node_status &= static_cast<uint16_t>(~NODE_RECOVERY_PENDING);
        pci_peer_recovery(d, node);
        if (d != PCI_DOMAIN_SR)
            pci_prm.recovered(static_cast<int>(pci_token(d, node)));
    }
}

} // namespace

// Runs recovery at once when nothing is in flight, or leaves it to finish_block. It leaves NODE_UP
// and the peer count alone. The connection is closed even if the node has no table entry any more.
void pci_node_down(unsigned domain, uint32_t node)
{
    rsm_node_entry *e = pci_node(domain, node);
    if (e != nullptr) {
        if (pci_in_flight(domain, node) == 0)
            pci_peer_recovery(domain, node);
        else
            e->node_status |= NODE_RECOVERY_PENDING;
    }
    pci_close_peer_conn(pci_token(domain, node));
}

// Handles a library result, which is either a node event (rc -4) or the fate of one fragment. It
// makes no retry or give-up itself but queues them in deferred, so whoever called the library must
// drain afterwards.
void prm_callback_parts(int token, int handle, int rc, int err, int use)
{
    trace_pci("result node 0x%x handle 0x%x rc %d errno %d use %d", token, handle, rc, err, use);
    const unsigned d = pci_token_domain(static_cast<uint32_t>(token));
    const uint32_t node = pci_token_node(static_cast<uint32_t>(token));
    rsm_node_entry *e = token >= 0 ? pci_node(d, node) : nullptr;
    if (rc == -4) {
        if (e == nullptr)
            return;
        if (err == PRM_E_DRC_NODE_UP) {
            // The count changes only when the state does, so a repeated up or down event cannot
            // make peer_count drift.
            if (!(e->node_status & NODE_UP)) {
                e->node_status |= NODE_UP;
                cluster_domain_info[d].peer_count += 1;
            }
            uint16_t level = 0;
            if (pci_prm.remote_token(token, &level) == 0)
                e->node_flevel = level;
            // A managed node reached again: the registrations that cover it go to it.
            if (d == PCI_DOMAIN_DD)
                RSM_CALL(observation, cmdu_reg_to_new_nodes, static_cast<int>(d), node);
        } else if (err == PRM_E_DRC_NODE_DOWN) {
            if (e->node_status & NODE_UP) {
                e->node_status &= static_cast<uint16_t>(~NODE_UP);
                cluster_domain_info[d].peer_count -= 1;
                // With messages still open, recovery would run while their results are yet to
                // come, so it is left to finish_block. The connection is closed in both cases.
                if (pci_in_flight(d, node) == 0) {
                    pci_peer_recovery(d, node);
                    if (d != PCI_DOMAIN_SR)
                        pci_prm.recovered(token);
                } else {
                    e->node_status |= NODE_RECOVERY_PENDING;
                }
                pci_close_peer_conn(static_cast<uint32_t>(token));
            }
        } else if (err == PRM_E_DRC_NODE_REMOVED) {
            e->node_status &= static_cast<uint16_t>(~NODE_REMOVING);
        }
        // The message a node event names completes on its own later.
        return;
    }
    if (handle == 0)
        return;
    rsm_smb *s = nullptr;
    rsm_xcb *x = pci_handle_fragment(handle, &s);
    if (x == nullptr) {
        trace_pci("result of unknown handle 0x%x", handle);
        return;
    }
    const auto *h = static_cast<const pfmt_header *>(x->pieces[0].addr);
    const bool response = s->flags & 0x01;
    if (rc == 0) {
        // Counted at the last fragment, so a message of three fragments adds one to its counter,
        // not three.
        if (h->frag_no == h->frag_count)
            daemon_cntrs[response ? 38 : h->addressing == PFMT_TO_ALL ? 36 : 37] += 1;
        // A success counts when the use count has reached 0, a failure when it is 1 or less.
        // Results with a higher count leave the block's totals alone, so it is not closed early.
        if (use == 0)
            s->sent += 1;
    } else if (err == PRM_E_GIVEUP_QUEUED) {
        if (use <= 1)
            s->failed += 1;
    } else if (e != nullptr && (e->node_status & NODE_UP)) {
        // The node is up, so the fragment is tried again and counts as neither sent nor failed.
        // The block stays open until the retry brings a final result.
        deferred.push_back({token, handle, rc, err, use, false});
        daemon_cntrs[response ? 9 : 8] += 1;
        return;
    } else {
        deferred.push_back({token, handle, rc, err, use, true});
        if (use <= 1)
            s->failed += 1;
    }
    if (s->sent + s->failed == s->nchains)
        finish_block(s);
}

// Takes over the buffer. Fragments from a node that is not up are dropped without counting as bad
// messages, and no connection is created for them.
void pci_deliver(unsigned domain, uint32_t node, uint8_t *buffer, uint32_t length)
{
    const rsm_node_entry *e = pci_node(domain, node);
    if (e == nullptr || !(e->node_status & NODE_UP)) {
        trace_pci("node %u of domain %u is not up: dropped", node, domain);
        free(buffer);
        return;
    }
    pci_take_fragment(domain, node, buffer, length);
}

// Takes over the buffer on every path: it is freed or joins the assembly. The check comes first,
// because everything below trusts the header fields.
void pci_take_fragment(unsigned domain, uint32_t node, uint8_t *buffer, uint32_t length)
{
    if (const int why = pfmt_check_fragment(buffer, length); why != PFMT_OK) {
        trace_pci("bad fragment of %u bytes from node %u of domain %u: %d", length, node, domain, why);
        free(buffer);
        pci_bad_message();
        return;
    }
    pci_conn *c = pci_find_conn(domain, node);
    if (c == nullptr && (c = make_conn(domain, node)) == nullptr) {
        free(buffer);
        return;
    }
    const auto *h = reinterpret_cast<const pfmt_header *>(buffer);
    bool appended = false;
    if (!c->frags.empty()) {
        const auto *first = reinterpret_cast<const pfmt_header *>(c->frags[0]);
        const auto *last = reinterpret_cast<const pfmt_header *>(c->frags.back());
        // A fragment is joined only if it belongs to the same message and is exactly the next one.
        // If 1 and 2 of 4 are held and 4 arrives, the assembly is dropped and so is fragment 4;
        // collecting starts again with a fragment numbered 1. A total above PCI_ASSEMBLY_MAX ends
        // the assembly in the same way.
        if (h->seq == first->seq && h->incarnation == first->incarnation && h->index == first->index &&
            h->frag_no == last->frag_no + 1 && h->frag_count == first->frag_count &&
            c->held + length <= PCI_ASSEMBLY_MAX) {
            appended = true;
        } else {
            // Traced before the assembly is freed, as first and last point into its buffers.
            if (rsm_trc(TRC_PCI))
                trace_pci("node %u: message of block %u interrupted at fragment %u", node, first->index, last->frag_no);
            free_assembly(c);
        }
    }
    if (!appended && h->frag_no != 1) {
        free(buffer);
        return;
    }
    c->frags.push_back(buffer);
    c->frag_lens.push_back(length);
    c->held += length;
    if (h->frag_no != h->frag_count)
        return;
    dispatch(c);
    // A receiver may have closed the connection; it is freed only here.
    if (pci_find_conn(domain, node) == c)
        free_assembly(c);
}

// Logs a summary instead of one line per bad message. The test is made only when a bad message
// arrives: 600 of them within 90 s are reported as 600 over 1.5 minutes, while a single one 600 s
// or more after the period began is reported with a count of 1.
void pci_bad_message()
{
    pci_badmsgcnt += 1;
    const time_t now = pci_clock(nullptr);
    const bool late = now - lasttime >= static_cast<time_t>(kBadLimit);
    if (late || pci_badmsgcnt >= kBadLimit) {
        const double minutes = static_cast<double>(now - lasttime) / 60.0;
        LOG_ERR(kBadReport, static_cast<int>(pci_badmsgcnt), minutes, kService);
        if (late)
            lasttime = now;
        pci_badmsgcnt = 0;
    }
}

// Undoes a node's connection in a fixed order: slot, registrations, waiting commands, responses,
// index, memory. Does nothing if the node has none. Afterwards the next valid fragment from the
// node creates a new connection with a new sequence number.
void pci_close_peer_conn(uint32_t token)
{
    const unsigned d = pci_token_domain(token);
    const uint32_t node = pci_token_node(token);
    pci_conn *c = pci_find_conn(d, node);
    if (c == nullptr)
        return;
    // First of all, so that code called below no longer finds the connection, and
    // pci_take_fragment can tell after dispatch that it is gone.
    conns[d][node] = nullptr;
    RSM_CALL(observation, reg_unreg_event_all, &c->lccb);
    // Registrations not filed yet (still being routed) lose their owner too.
    while (rsm_ctb *b = c->lccb.reg_cmds) {
        c->lccb.reg_cmds = b->trk_next;
        b->trk_next = nullptr;
        b->trk_prev = nullptr;
        b->trk_owner = nullptr;
    }
    mcp_ignore_rsps(&c->lccb);
    sami_clean_up(&cluster_domain_info[d], node);
    trace_pci("peer connection of node %u of domain %u closed", node, d);
    free_assembly(c);
    remove_ptr_for_index(&idxctrl_log_conn_cb, c->lccb.lcid);
    // A block still linked in the response queue cannot be freed under that queue, so it is only
    // marked. Its fragments and index entry are already gone by then.
    if (c->lccb.rsp.flags & RSM_ON_RESPONSE_QUEUE)
        c->lccb.flags |= 0x08; // the response queue's walk frees it
    else
        delete_conn(c);
}

void pci_free_conn(pci_conn *c) { delete_conn(c); }

// The node list of the registration a command carries, or null for other commands. The eye value
// is compared before the untyped pointer is used as a registration.
rsm_reg_nlms *pci_reg_nodes(const rsm_ctb *b)
{
    if (b->trk_kind != TRK_KIND_REGISTER || b->trk_ereg == nullptr)
        return nullptr;
    auto *reg = static_cast<event_reg_cb_t *>(b->trk_ereg);
    return reg->eye == RSM_EREG_EYE ? &reg->nodes : nullptr;
}

// An index is reused after its block is freed, so the sequence number must match too. A late
// answer to an old command then finds nothing instead of the block that took its place.
rsm_ctb *pci_find_ctb(uint32_t index, uint32_t seq)
{
    auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, index));
    return b != nullptr && b->tag == kTagCTB0 && b->trk_seq == seq ? b : nullptr;
}

rsm_smb *pci_find_smb(uint32_t index, uint32_t seq)
{
    auto *s = static_cast<rsm_smb *>(rsm_index_lookup(idxctrl_send_msg_blk, index));
    return s != nullptr && s->tag == kTagSMB0 && s->seq == seq ? s : nullptr;
}

// Drops connections, counts, anchors and postponed results, but not the started state of the
// library, its descriptor or its timers. Only the anchors are freed, not blocks queued on them.
void pci_reset()
{
    for (unsigned d = 0; d < 3; ++d) {
        for (pci_conn *c : conns[d])
            if (c != nullptr) {
                remove_ptr_for_index(&idxctrl_log_conn_cb, c->lccb.lcid);
                delete_conn(c);
            }
        conns[d].clear();
        in_flight[d].clear();
        rsm_pma_table &t = rsm_domain_pmas[d];
        for (rsm_pma *a = t.head; a != nullptr;) {
            rsm_pma *next = a->next;
            free_pma(a);
            a = next;
        }
        t.head = t.tail = nullptr;
    }
    deferred.clear();
    pci_badmsgcnt = 0;
    lasttime = pci_clock(nullptr);
}

// Sequence, incarnation and index are the three values by which the receiving side tells that
// fragments belong together. The handle fields stay 0, which means no handle table; a caller that
// appends one must fill them in.
pfmt_header pfmt_make_header(uint8_t kind, const rsm_smb *s, uint16_t no, uint16_t count, uint32_t data_len)
{
    pfmt_header h = {};
    h.version = PFMT_VERSION;
    h.byte_order = PFMT_LITTLE_ENDIAN;
    h.addressing = PFMT_TO_ONE;
    h.kind = kind;
    h.seq = s->seq;
    h.incarnation = daemon_incarnation;
    h.index = s->index;
    h.frag_no = no;
    h.frag_count = count;
    h.data_len = data_len;
    return h;
}

// Returns PFMT_OK or the reason for refusal, and reads nothing beyond length. The order matters:
// later tests rely on the bounds set by earlier ones. PFMT_SHORT also covers a fragment that is
// too long.
int pfmt_check_fragment(const uint8_t *f, uint32_t length)
{
    if (length < PFMT_HEADER || length > PFMT_FRAGMENT_MAX)
        return PFMT_SHORT;
    pfmt_header h;
    memcpy(&h, f, sizeof h);
    if (h.version != PFMT_VERSION || h.byte_order != PFMT_LITTLE_ENDIAN)
        return PFMT_FOREIGN;
    if (h.frag_no == 0 || h.frag_count == 0 || h.frag_no > h.frag_count)
        return PFMT_NUMBERS;
    // The subtraction cannot wrap, because a length below PFMT_HEADER was refused above.
    if (h.data_len > length - PFMT_HEADER)
        return PFMT_DATA;
    // A handle table must start behind the data, on a multiple of 4, and end within the fragment.
    // The product is formed in 64 bits so that a large count cannot wrap to a small size. For
    // PFMT_SAMI, three handles need 60 bytes from handle_at. A count with handle_at 0 is refused,
    // as 0 lies inside the header.
    if (h.handle_at != 0 || h.handle_count != 0) {
        const uint32_t entry = h.kind == PFMT_SAMI ? 20 : PFMT_HANDLE_ENTRY;
        if (h.handle_at < PFMT_HEADER + h.data_len || h.handle_at % 4 != 0 ||
            h.handle_at + uint64_t{entry} * h.handle_count > length)
            return PFMT_HANDLES;
    }
    return PFMT_OK;
}

namespace {

// Long status: one line per node with a peer connection or messages in flight.
void status_peer_connections()
{
    static const char *const names[] = {"peer domain", "management domain", "managed node"};
    for (unsigned d = 0; d < 3; ++d) {
        const uint32_t size = cluster_domain_info[d].node_tab_size;
        for (uint32_t n = 0; n < size; ++n) {
            const pci_conn *c = pci_find_conn(d, n);
            const uint32_t flight = pci_in_flight(d, n);
            const rsm_node_entry *e = pci_node(d, n);
            // A node that is up is listed even without a connection or open messages; its
            // connection number is then printed as 0.
            if (c == nullptr && flight == 0 && (e == nullptr || !(e->node_status & NODE_UP)))
                continue;
            dae_inform_printf("  %-14u %-11u %s (%s), %s, %s, %u in flight\n",
                              c != nullptr ? static_cast<unsigned>(c->lccb.lcid) : 0u, n,
                              get_node_name_from_number(static_cast<int>(d), n), names[d],
                              e != nullptr && (e->node_status & NODE_UP) ? "up" : "down",
                              c != nullptr ? "connected" : "no connection", flight);
        }
    }
    dae_inform_printf("  Bad peer messages since the last report: %u\n", pci_badmsgcnt);
}

// Read when a hook is called, not at registration, and a null hook is skipped, so the transport
// also works without a group.
rsm_peer_group_hooks group_hooks;

void init_qgs()
{
    if (group_hooks.gsi_init_qgs != nullptr)
        group_hooks.gsi_init_qgs();
}

void status_group_state()
{
    if (group_hooks.status_group_state != nullptr)
        group_hooks.status_group_state();
}

void peer_responses(rsm_rsp_link *link) { pci_packet_rsp(link); }

} // namespace

// Stores the group's hooks before the transport's own functions are registered, since two of these
// call through them.
void resmond_register_peer_transport(const rsm_peer_group_hooks &group)
{
    group_hooks = group;
    rsm_register_peer({init_qgs, pci_init_prm_DM, pci_rm_DM_nodes_addrs, pci_send_to_node, peer_responses,
                       status_group_state, status_peer_connections});
    rsm_register_engine_later({cmd_send_to_peers, pci_enqueue_smb});
}
