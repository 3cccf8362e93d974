// What peer daemons send (tools/fuzz): byte 0 chooses the domain (bits 0-1: the peer
// domain, the management domain or a managed node's control point) and the sender (bits
// 2-4: node 3 + that, up unless bit 5 is set); the rest is fragments, each a u16 length
// then its bytes, handed to the assembly as reliable messaging would. Known to them: a
// class (test.json's), a command by handles and a stop sent to node 3, a registration sent
// to node 3, all owned by node 7's peer connection (answers to them go back as response
// messages), and a globalized command by handles of a client of this node sent to node 3
// (a redirect in an answer's trailer sends it on). With bit 6 every loop turn after a
// fragment also runs the routing queue: the commands a peer sent (registrations, dynamic
// queries, match sets, unregistrations, query events, manager commands) go through the
// command paths as the daemon's own loop would take them, the class's manager one that
// cannot be started (its commands answered so), with the state they leave (filed
// registrations, match sets, instances) carried to the next message. Each input starts
// from the same blocks with the same sequence numbers, so that seeds (make_peer_corpus.py)
// can name them; everything is freed after it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include <ffdc.h>
#include <zt_pmsg.h>

#include "resmond_cdb.h"
#include "resmond_client.h"
#include "resmond_engine.h"
#include "resmond_evreg.h"
#include "resmond_globals.h"
#include "resmond_index.h"
#include "resmond_intake.h"
#include "resmond_loop.h"
#include "resmond_pci.h"
#include "resmond_reg.h"
#include "resmond_inst.h"
#include "resmond_rm.h"
#include "resmond_sami.h"
#include "resmond_sched.h"
#include "resmond_tree.h"
#include "resmond_start.h"

namespace {

constexpr uint32_t kNodes = 12;

int fake_send(int, iovec *, int, int) { return 0; }
int fake_ok(int, int, int, int, int) { return 0; }
int fake_recovered(int) { return 0; }
int fake_token(int, uint16_t *out)
{
    *out = 1;
    return 0;
}

std::vector<rsm_node_entry> entries[3];
rsm_cfgt cfgts[3];
rsm_lccb *client; // a client of this node, its answers never written
std::vector<rsm_node_entry *> tables[3];
std::vector<std::string> names;
std::vector<const char *> name_ptrs;

std::vector<char> locale()
{
    const char *lc = "C";
    int cats = 1, items = 0;
    const int ids[] = {5};
    char *cnames[] = {const_cast<char *>(lc)};
    zt_uint32_t size = 0;
    zt_pmsg_size_protocol_locale_info_1(&cats, ids, cnames, &items, nullptr, nullptr, &size);
    std::vector<char> b(size);
    cats = 1;
    items = 0;
    zt_pmsg_build_protocol_locale_info_1(&cats, ids, cnames, &items, nullptr, nullptr, b.data(), size);
    return b;
}

void start()
{
    fc_init_1(FC_LOG);
    init_locale_info();
    rsm_clear_fd_tables();
    resmond_register_cdb();
    resmond_register_client();
    init_misc();
    resmond_register_intake();
    resmond_register_rm();
    resmond_register_engine(nullptr);
    resmond_register_events();
    resmond_register_peer_transport({nullptr, nullptr});
    pci_prm = {fake_send, fake_ok, fake_ok, fake_recovered, fake_token};
    std::string image;
    if (FILE *f = fopen(RESMOND_TEST_CDB, "rb")) {
        char buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            image.append(buf, n);
        fclose(f);
    }
    if (rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), "test") != 0)
        abort();
    // Every identity a peer gives may do everything: its commands go past the access check.
    static const char acls[] = "DEFAULT\n * * rwa\n";
    if (acl_read_image(acls, sizeof acls - 1) != 0)
        abort();
    // No manager is started from here: its commands are answered as not available.
    for (uint32_t id = 0; id <= CDB_max_rm_id; ++id)
        if (rsrc_mgr_ctrl_t *rm = rsm_manager(id))
            rm->rm_conn_flags |= RM_NO_RESTART;
    names.resize(kNodes);
    name_ptrs.resize(kNodes);
    static const uint32_t types[] = {RSM_TABLE_PEER, RSM_TABLE_MANAGED, RSM_TABLE_MCP};
    for (unsigned d = 0; d < 3; ++d) {
        entries[d].assign(kNodes, rsm_node_entry{});
        tables[d].assign(kNodes, nullptr);
        for (uint32_t n = 1; n < kNodes; ++n) {
            names[n] = "node" + std::to_string(n);
            name_ptrs[n] = names[n].c_str();
            rsm_node_entry &e = entries[d][n];
            e.node_ID = 0x1000 + n;
            e.table_type = types[d];
            e.node_number = static_cast<uint16_t>(n);
            e.names_count = 1;
            e.node_names = &name_ptrs[n];
            e.mn_name = name_ptrs[n];
            tables[d][n] = &e;
            add_node_to_ID_hash(&e);
        }
        cfgts[d].tag = kTagCFGT;
        cfgts[d].table_type = types[d];
        cluster_domain_info[d].cfgt = &cfgts[d];
        cluster_domain_info[d].node_tab = tables[d].data();
        cluster_domain_info[d].node_tab_size = kNodes;
    }
    node_number_SR = node_number_DD = 2;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    client = common_accept(sv[0], 'U', 0, 0);
    client->state = 6;
    client->version = 17;
}

struct Known {
    std::vector<rsm_ctb *> blocks;
    event_reg_cb_t ereg = {};
};

rsm_ctb *block(Known &k, unsigned domain, rsm_lccb *owner, uint8_t kind, uint16_t targets, uint32_t flags,
              uint32_t routing = TRK_SUBDIVIDED)
{
    const std::vector<char> loc = locale();
    const uint32_t scope = domain == 0 ? TRK_SCOPE_SR : domain == 1 ? TRK_SCOPE_DM : 0;
    rsm_ctb *b = alloc_ctb(targets, loc.data(), static_cast<uint32_t>(loc.size()), nullptr,
                           scope | routing | TRK_CLIENT | flags);
    b->trk_kind = kind;
    b->trk_class_id = 1;
    b->trk_version = 17;
    b->trk_owner = owner;
    for (int i = 0; i < targets; ++i) {
        b->trk_targets[i].cmd_index = 30;
        b->trk_targets[i].client_cmd_id = 100 + static_cast<uint32_t>(i);
    }
    b->trk_peer_cmd = malloc(64);
    memset(b->trk_peer_cmd, 0, 64);
    b->trk_peer_cmd_len = 64;
    k.blocks.push_back(b);
    return b;
}

// Three handles of node 3 (bits: the handle's own), each answered for both targets.
void send_by_handles(rsm_ctb *a, uint32_t bits)
{
    rsm_rhcl *l = alloc_rhcl(3);
    l->owner = a;
    for (uint32_t i = 0; i < 3; ++i) {
        const zt_resource_handle_t h = {1u | bits, {i, 0, 0x1003, 0}};
        rsm_rhcb *rh = cmdu_rhcb_of(h);
        rh->rh_refs += 1;
        l->entries[l->count++] = {rh, 0, 0, 3, 0};
    }
    a->trk_remote_rhcl = l;
    a->trk_pending = 6;
    a->trk_targets[0].pending = a->trk_targets[1].pending = 3;
    a->trk_refs += 1;
    cmd_send_to_peers(a);
}

void make_known(Known &k, unsigned domain)
{
    // The owner: node 7's peer connection, made by a message of no known kind.
    const uint32_t scope_domain = domain == 2 ? 1 : domain; // a managed node's commands name the DM scope
    uint8_t *f = static_cast<uint8_t *>(calloc(1, 48));
    f[0] = 1, f[1] = 2, f[2] = 1, f[3] = 9, f[20] = 1, f[22] = 1;
    pci_take_fragment(domain, 7, f, 48);
    pci_conn *owner = pci_find_conn(domain, 7);
    if (owner == nullptr || domain == 2)
        return;
    rsm_ctb *a = block(k, scope_domain, &owner->lccb, TRK_KIND_COMMAND, 2, 0);
    send_by_handles(a, 0x2000u | 0x4000u);
    rsm_ctb *s = block(k, scope_domain, &owner->lccb, TRK_KIND_STOP_SAMI, 1, TRK_ONE_NODE);
    s->trk_target_node.node = 3;
    s->trk_refs += 1;
    cmd_send_to_peers(s);
    rsm_ctb *r = block(k, scope_domain, &owner->lccb, TRK_KIND_REGISTER, 1, TRK_ONE_NODE);
    k.ereg.eye = RSM_EREG_EYE;
    r->trk_ereg = &k.ereg;
    r->trk_target_node.node = 3;
    r->trk_refs += 1;
    cmd_send_to_peers(r);
    rsm_ctb *g = block(k, scope_domain, client, TRK_KIND_COMMAND, 2, 0, TRK_GLOBALIZED);
    send_by_handles(g, 0);
    pci_send_to_node();
}

bool command_paths = false; // this input's commands run (byte 0 bit 6)
constexpr int kRoutingPasses = 16;

void turn()
{
    // The routing queue as the loop drains it; a pass may queue more (bounded here).
    for (int pass = 0; command_paths && pass < kRoutingPasses && routing_queue.head != nullptr; ++pass) {
        rsm_ctb *list = routing_queue.head;
        routing_queue = {nullptr, nullptr};
        rtg_route_cmds(list);
    }
    mcp_complete_response_queue();
    for (rsm_rsp_link *l = response_queue.head; l != nullptr;) {
        rsm_rsp_link *next = l->next;
        l->flags &= static_cast<uint8_t>(~RSM_ON_RESPONSE_QUEUE);
        if (l->fd == -1)
            pci_packet_rsp(l);
        l = next;
    }
    response_queue = {nullptr, nullptr};
    pci_send_to_node();
}

// The dynamic queries still waiting on an instance give up, as when their instance goes.
void give_up_waits(rsrc_inst_t *ri)
{
    if (ri == nullptr || ri->wait.wait_head == nullptr)
        return;
    std::vector<uint32_t> all(ri->wait.avail_bytes / 4, ~0u);
    uint32_t *values = ri->wait.avail;
    ri->wait.avail = all.data();
    sched_wakeup_ri(&ri->wait, 1);
    ri->wait.avail = values;
}

void give_up_all_waits()
{
    for (uint32_t id = 0; id <= CDB_max_class_id; ++id) {
        rsrc_class_ctrl_t *c = rsm_class(id);
        if (c == nullptr)
            continue;
        void **array = nullptr;
        uint32_t n = 0;
        rst_array(&c->rh_tree, &array, &n);
        for (uint32_t i = 0; i < n; ++i)
            give_up_waits(static_cast<rsrc_inst_t *>(static_cast<rsm_rhcb *>(array[i])->rh_inst));
        free(array);
        give_up_waits(static_cast<rsrc_inst_t *>(c->instance));
    }
    sched_process_qry_awake_queue();
}

void free_everything(Known &k)
{
    give_up_all_waits();
    // The peers' connections closed as the transport closes them: their registrations
    // unregistered, their commands detached, their match sets dropped.
    for (unsigned d = 0; d < 3; ++d)
        for (uint32_t n = 1; n < kNodes; ++n)
            pci_close_peer_conn(pci_token(d, n));
    turn();
    while (rsm_ctb *b = routing_queue.head) {
        routing_queue.head = b->trk_rtq_next;
        b->trk_flags &= ~TRK_ON_ROUTE_Q;
        b->trk_refs = 0;
        b->trk_pending = 0;
        free_ctb_check(b);
    }
    routing_queue = {nullptr, nullptr};
    turn();
    // Blocks still alive: every fragment taken as sent, then freed.
    for (uint32_t i = 0; idxctrl_cmd_trkng_blk != nullptr && i <= idxctrl_cmd_trkng_blk->highest; ++i) {
        auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, i));
        if (b == nullptr)
            continue;
        for (rsm_smb *s = b->trk_smbs[0]; s != nullptr; s = s->next_in_ctb)
            s->sent = static_cast<uint16_t>(s->nchains - s->failed);
        b->trk_refs = 0;
        b->trk_pending = 0;
        b->trk_flags &= ~TRK_REGISTERED;
        if (b->trk_ereg == &k.ereg)
            b->trk_ereg = nullptr;
        free_ctb_check(b);
    }
    // Send message blocks that outlived their commands, or carried answers.
    for (uint32_t i = 0; idxctrl_send_msg_blk != nullptr && i <= idxctrl_send_msg_blk->highest; ++i)
        if (auto *s = static_cast<rsm_smb *>(rsm_index_lookup(idxctrl_send_msg_blk, i)))
            free_smb(s);
    if (!(k.ereg.nodes.flags & RSM_REG_ONE_NODE_1))
        free(k.ereg.nodes.set[0].map);
    if (!(k.ereg.nodes.flags & RSM_REG_ONE_NODE_2))
        free(k.ereg.nodes.set[1].map);
    // The client's answers, never written.
    while (rsm_xcb *x = client->out.head) {
        client->out.head = x->next;
        free_xcb(x);
    }
    client->out.tail = nullptr;
    client->out_bytes = 0;
    if (client->pending != nullptr) {
        free_xcb(client->pending);
        client->pending = nullptr;
    }
    pci_reset();
    sami_reset();
    rsm_engine_reset(); // the class's engine state and handle blocks
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = (start(), true);
    (void)started;
    if (size < 1)
        return 0;
    const unsigned domain = (data[0] & 3) % 3;
    const uint32_t sender = 3 + ((data[0] >> 2) & 7);
    command_paths = data[0] & 0x40;
    unique_sequence_number = 1000;
    for (unsigned d = 0; d < 3; ++d)
        for (uint32_t n = 1; n < kNodes; ++n)
            entries[d][n].node_status = NODE_UP;
    Known k;
    make_known(k, domain);
    if (data[0] & 0x20)
        entries[domain][sender].node_status = 0;
    for (size_t at = 1; at + 2 <= size;) {
        uint16_t len;
        memcpy(&len, data + at, 2);
        at += 2;
        if (len > size - at)
            len = static_cast<uint16_t>(size - at);
        auto *f = static_cast<uint8_t *>(malloc(len + 1u));
        memcpy(f, data + at, len);
        pci_deliver(domain, sender, f, len);
        at += len;
        turn();
    }
    free_everything(k);
    return 0;
}
