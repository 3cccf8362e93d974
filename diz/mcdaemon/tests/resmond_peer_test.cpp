// The peer transport in process over test.json's classes: reliable messaging played by
// the test (what would leave is captured per fragment, what arrives is handed to the
// assembly as the library would), the peer-domain node table made by hand (nodes 1 to 40,
// their names "nodeN", up or down as a case needs) and a client session on a socket pair
// that hears every answer: the fragments of commands and handles, the formatted peer
// command, the four ways of enqueuing, assembly, hostile fragments, responses from a
// peer back to the client, and answers for a node that cannot be reached.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_inst.h"
#include "resmond_intake_util.h"
#include "resmond_log.h"
#include "resmond_pci.h"
#include "resmond_prm_fake.h"
#include "resmond_reg.h"
#include "resmond_sched.h"

namespace {

using rsmtest::Session;

using namespace rsmtest_prm;

constexpr uint32_t kNodes = 41;
constexpr uint32_t kSetAttrs = 30;    // the command table's row of a set by handles
constexpr uint32_t kMe = 2;           // this node's peer-domain number

uint32_t w32(const std::vector<unsigned char> &r, size_t at)
{
    uint32_t v;
    memcpy(&v, &r[at], 4);
    return v;
}

// What the loop does after routing: the answers completed, written or packed for peers,
// and the send pass.
void turn()
{
    mcp_complete_response_queue();
    for (rsm_rsp_link *l = response_queue.head; l != nullptr;) {
        rsm_rsp_link *next = l->next;
        l->flags &= static_cast<uint8_t>(~RSM_ON_RESPONSE_QUEUE);
        if (l->fd == -1)
            pci_packet_rsp(l);
        else
            cci_send_rsp(l);
        l = next;
    }
    response_queue = {nullptr, nullptr};
    pci_send_to_node();
}

class Peer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool started = [] {
            rsmtest::start_intake_area();
            resmond_register_rm();
            return true;
        }();
        (void)started;
        resmond_register_engine(nullptr);
        resmond_register_peer_transport({nullptr, nullptr});
        pci_prm = {fake_send, fake_ok, fake_ok, fake_recovered, fake_token};
    }
    void SetUp() override
    {
        const std::string image = rsmtest::read_all(RESMOND_TEST_CDB);
        ASSERT_EQ(rsm_cdb_load_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), RESMOND_TEST_CDB),
                  0);
        sent.clear();
        node_number_SR = kMe;
        domain_info_t &d = cluster_domain_info[0];
        entries.assign(kNodes, rsm_node_entry{});
        names.resize(kNodes);
        name_ptrs.resize(kNodes);
        table.assign(kNodes, nullptr);
        for (uint32_t n = 1; n < kNodes; ++n) {
            names[n] = "node" + std::to_string(n);
            name_ptrs[n] = names[n].c_str();
            rsm_node_entry &e = entries[n];
            e.node_ID = 0x1000 + n;
            e.table_type = RSM_TABLE_PEER;
            e.node_number = static_cast<uint16_t>(n);
            e.node_status = NODE_UP;
            e.names_count = 1;
            e.node_names = &name_ptrs[n];
            table[n] = &e;
        }
        d.node_tab = table.data();
        d.node_tab_size = kNodes;
    }
    void TearDown() override
    {
        drain_routing();
        turn();
        for (const Made &m : made) {
            rsm_ctb *b = pci_find_ctb(m.index, m.seq);
            if (b == nullptr)
                continue;
            // Whatever was never answered by the library is taken as sent.
            for (rsm_smb *sm = b->trk_smbs[0]; sm != nullptr; sm = sm->next_in_ctb)
                sm->sent = static_cast<uint16_t>(sm->nchains - sm->failed);
            b->trk_refs = 0;
            b->trk_pending = 0;
            b->trk_flags &= ~TRK_REGISTERED;
            b->trk_ereg = nullptr;
            free_ctb_check(b);
        }
        made.clear();
        pci_reset();
        rsm_engine_reset();
        cluster_domain_info[0].node_tab = nullptr;
        cluster_domain_info[0].node_tab_size = 0;
        for (int d = 0; rsm_class(1) != nullptr && d < 2; ++d) {
            free(rsm_class(1)->node_maps[d]);
            rsm_class(1)->node_maps[d] = nullptr;
        }
        rsm_cdb_unload();
    }
    void drain_routing()
    {
        while (rsm_ctb *b = routing_queue.head) {
            routing_queue.head = b->trk_rtq_next;
            if (routing_queue.head == nullptr)
                routing_queue.tail = nullptr;
            b->trk_flags &= ~TRK_ON_ROUTE_Q;
            b->trk_refs -= 1;
            made.push_back({b->trk_index, b->trk_seq});
        }
    }
    // A block of the peer domain for class 1, owned by the session when one is given.
    rsm_ctb *block(uint8_t kind, uint16_t targets = 1, Session *owner = nullptr, uint32_t flags = 0)
    {
        const std::vector<char> loc = rsmtest::locale_block();
        rsm_ctb *b = alloc_ctb(targets, loc.data(), static_cast<uint32_t>(loc.size()), nullptr,
                               TRK_SCOPE_SR | TRK_SUBDIVIDED | TRK_CLIENT | flags);
        b->trk_kind = kind;
        b->trk_class_id = 1;
        b->trk_version = 17;
        for (int i = 0; i < targets; ++i) {
            b->trk_targets[i].cmd_index = kSetAttrs;
            b->trk_targets[i].client_cmd_id = 100 + static_cast<uint32_t>(i);
        }
        if (owner != nullptr)
            b->trk_owner = owner->connection();
        made.push_back({b->trk_index, b->trk_seq});
        return b;
    }
    // The peer command given as bytes 0, 1, 2, ... of the length.
    static void peer_cmd(rsm_ctb *b, uint32_t length)
    {
        auto *p = static_cast<uint8_t *>(malloc(length));
        for (uint32_t i = 0; i < length; ++i)
            p[i] = static_cast<uint8_t>(i * 7);
        b->trk_peer_cmd = p;
        b->trk_peer_cmd_len = length;
    }
    static zt_resource_handle_t handle(uint32_t i) { return {1u | 0x2000u | 0x4000u, {i, 2 * i, 0x1000 + 3, 0}}; }
    std::string manager_command(uint16_t targets);
    // Handles on other nodes, as the intake files them: each target waits for each.
    static void remote_handles(rsm_ctb *b, uint32_t count, uint16_t node)
    {
        rsm_rhcl *l = alloc_rhcl(count);
        l->owner = b;
        for (uint32_t i = 0; i < count; ++i) {
            const zt_resource_handle_t h = handle(i);
            rsm_rhcb *rh = cmdu_rhcb_of(h);
            rh->rh_refs += 1;
            l->entries[l->count++] = {rh, 0, 0, node, 0};
        }
        b->trk_remote_rhcl = l;
        b->trk_pending += b->trk_target_count * count;
        for (int t = 0; t < b->trk_target_count; ++t)
            b->trk_targets[t].pending += count;
    }
    struct Made {
        uint32_t index, seq;
    };
    std::vector<Made> made;
    std::vector<rsm_node_entry> entries;
    std::vector<std::string> names;
    std::vector<const char *> name_ptrs;
    std::vector<rsm_node_entry *> table;
};

// A fragment to hand to the assembly: the header's fields, then the data and handles.
std::string fragment(uint8_t kind, uint32_t index, uint32_t seq, uint16_t no, uint16_t count, const std::string &data,
                     const std::string &handles = "", uint16_t handle_count = 0)
{
    pfmt_header h = {};
    h.version = PFMT_VERSION;
    h.byte_order = PFMT_LITTLE_ENDIAN;
    h.addressing = PFMT_TO_ONE;
    h.kind = kind;
    h.seq = seq;
    h.incarnation = 77;
    h.index = index;
    h.frag_no = no;
    h.frag_count = count;
    h.data_len = static_cast<uint32_t>(data.size());
    if (!handles.empty()) {
        h.handle_at = static_cast<uint16_t>(48 + data.size());
        h.handle_count = handle_count;
    }
    return std::string(reinterpret_cast<const char *>(&h), sizeof h) + data + handles;
}

void feed(uint32_t node, const std::string &f)
{
    auto *b = static_cast<uint8_t *>(malloc(f.size() + 1));
    memcpy(b, f.data(), f.size());
    pci_take_fragment(PCI_DOMAIN_SR, node, b, static_cast<uint32_t>(f.size()));
}

TEST_F(Peer, CommandsAndHandlesAreCutIntoFragments)
{
    struct Case {
        const char *why;
        uint32_t length;
        uint32_t handles;
        std::vector<std::pair<uint32_t, uint32_t>> frags; // data bytes, handle entries
    } cases[] = {
        {"5,000 bytes: 4,024 then 976", 5000, 0, {{4024, 0}, {976, 0}}},
        {"10 handles fit after the second piece", 5000, 10, {{4024, 0}, {976, 10}}},
        {"a full piece leaves no room: 167 and 133 alone", 4024, 300, {{4024, 0}, {0, 167}, {0, 133}}},
        {"126 fit after 1,000 bytes, then 167 and 107", 1000, 400, {{1000, 126}, {0, 167}, {0, 107}}},
        {"a short command and one handle: one fragment", 64, 1, {{64, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        sent.clear();
        rsm_ctb *b = block(TRK_KIND_COMMAND, 2);
        peer_cmd(b, c.length);
        if (c.handles > 0) {
            remote_handles(b, c.handles, 7);
            cmd_enq_via_rsrc_hndls(b);
            EXPECT_EQ(b->trk_remote_rhcl, nullptr);
        } else {
            b->trk_target_node.node = 7;
            b->trk_flags |= TRK_ONE_NODE;
            EXPECT_EQ(cmd_enq_via_node_number(b), 1);
        }
        pci_send_to_node();
        ASSERT_EQ(sent.size(), c.frags.size());
        std::string data, entries;
        for (size_t i = 0; i < sent.size(); ++i) {
            const pfmt_header h = sent[i].head();
            EXPECT_EQ(sent[i].token, 7);
            EXPECT_EQ(h.version, 1);
            EXPECT_EQ(h.byte_order, 2);
            EXPECT_EQ(h.kind, PFMT_COMMAND);
            EXPECT_EQ(h.frag_no, i + 1);
            EXPECT_EQ(h.frag_count, c.frags.size());
            EXPECT_EQ(h.index, b->trk_smbs[0]->index);
            EXPECT_EQ(h.seq, b->trk_smbs[0]->seq);
            EXPECT_EQ(h.data_len, c.frags[i].first);
            EXPECT_EQ(h.handle_count, c.frags[i].second);
            if (h.handle_count > 0) {
                EXPECT_EQ(h.handle_at, 48 + h.data_len);
            }
            EXPECT_EQ(sent[i].bytes.size(), 48 + h.data_len + 24 * h.handle_count);
            data += sent[i].bytes.substr(48, h.data_len);
            entries += sent[i].bytes.substr(48 + h.data_len);
        }
        EXPECT_EQ(data, std::string(static_cast<const char *>(b->trk_peer_cmd), c.length));
        for (uint32_t i = 0; i < c.handles; ++i) {
            pfmt_handle e;
            memcpy(&e, entries.data() + 24 * i, 24);
            const zt_resource_handle_t h = handle(i);
            EXPECT_EQ(memcmp(&e, &h, 20), 0) << i;
            EXPECT_EQ(e.target, 0);
        }
        EXPECT_EQ(pci_in_flight(PCI_DOMAIN_SR, 7), 1u);
        pci_reset();
    }
}

TEST_F(Peer, ThePeerCommandCarriesItsPartsAndFlags)
{
    rsm_ctb *b = block(TRK_KIND_COMMAND, 3, nullptr, TRK_CLASS_TARGET);
    b->trk_targets[1].cmd_index = 9;
    rsm_xcb *x = alloc_xcb(nullptr, 4, 16u, 24u, XCB_SIZE_END);
    x->used = 2;
    x->pieces[0].len = 16;
    x->pieces[1].len = 24;
    memset(x->pieces[1].addr, 0xAB, 24);
    b->trk_xcb = x;
    cmd_fmt_sm_command(b);
    const auto *p = static_cast<const uint8_t *>(b->trk_peer_cmd);
    pfmt_command h;
    memcpy(&h, p, sizeof h);
    EXPECT_EQ(h.class_id, 1);
    EXPECT_EQ(h.flags, (TRK_CLASS_TARGET | TRK_SUBDIVIDED) | (0x4 << 8)); // the peer-domain scope, bit 30
    EXPECT_EQ(h.kind, TRK_KIND_COMMAND);
    EXPECT_EQ(h.version, 17);
    EXPECT_EQ(h.header_len, 32);
    EXPECT_EQ(h.target_count, 3u);
    EXPECT_EQ(h.four, 4u);
    EXPECT_EQ(h.locale_len, b->trk_locale_len);
    EXPECT_EQ(h.identity_len, 0u);
    EXPECT_EQ(h.target_len, 8u);
    EXPECT_EQ(h.rm_len, 40u);
    EXPECT_EQ(b->trk_peer_cmd_len, 32 + h.locale_len + 8 + 40);
    const uint8_t *targets = p + 32 + h.locale_len;
    const uint16_t want[] = {kSetAttrs, 9, kSetAttrs};
    EXPECT_EQ(memcmp(targets, want, 6), 0);
    uint32_t first;
    memcpy(&first, targets + 8, 4);
    EXPECT_EQ(first, 40u | 0x2000000u);
    EXPECT_EQ(targets[8 + 16], 0xAB);

    // A group sent to this node's manager first: its header names the target list that
    // send appended (the chain's last piece). The peer's copy names no target and holds
    // no list: the receiver appends its own.
    rsm_ctb *g = block(TRK_KIND_COMMAND, 1, nullptr, TRK_CLASS_TARGET);
    rsm_xcb *y = alloc_xcb(nullptr, 3, 64u, 16u, 12u, XCB_SIZE_END);
    y->used = 3;
    y->pieces[0].len = 64;
    y->pieces[1].len = 16;
    y->pieces[2].len = 12;
    memset(y->pieces[0].addr, 0, 64);
    const uint32_t words[][2] = {{0, 92 | 0x2000000u}, {16, 1}, {20, 1}, {48, 80}, {56, 64}};
    for (const auto &w : words)
        memcpy(static_cast<uint8_t *>(y->pieces[0].addr) + w[0], &w[1], 4);
    memset(y->pieces[1].addr, 0xCD, 16);
    memset(y->pieces[2].addr, 0xEE, 12);
    g->trk_xcb = y;
    cmd_fmt_sm_command(g);
    const auto *q = static_cast<const uint8_t *>(g->trk_peer_cmd);
    memcpy(&h, q, sizeof h);
    EXPECT_EQ(h.rm_len, 80u) << "the header and the record, not the list";
    const uint8_t *rm = q + 32 + h.locale_len + h.target_len;
    EXPECT_EQ(w32(std::vector<unsigned char>(rm, rm + 80), 0), 80u | 0x2000000u);
    EXPECT_EQ(w32(std::vector<unsigned char>(rm, rm + 80), 16), 0u) << "target count";
    EXPECT_EQ(w32(std::vector<unsigned char>(rm, rm + 80), 48), 0u) << "target list offset";
    EXPECT_EQ(std::count(rm, rm + 80, 0xEE), 0) << "no byte of the appended list";
}

TEST_F(Peer, EnqueuingByListAndMap)
{
    struct Case {
        const char *why;
        std::vector<std::pair<uint16_t, uint16_t>> ranges; // a node list, or empty
        std::vector<uint32_t> map;                         // the class's peer-domain map
        std::vector<uint32_t> sent_to;                     // a registration's first set
        std::vector<int> nodes;
    } cases[] = {
        {"the list {1-3, 5-5} from node 2", {{1, 3}, {5, 5}}, {}, {}, {1, 3, 5}},
        {"the map {1, 2, 33} from node 2", {}, {1, 2, 33}, {}, {1, 33}},
        {"a registration already sent to 1 and 33: nothing", {}, {1, 2, 33}, {1, 33}, {}},
        {"a registration already sent to 33 alone", {}, {1, 2, 33}, {33}, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        sent.clear();
        const bool reg = !c.sent_to.empty();
        rsm_ctb *b = block(reg ? TRK_KIND_REGISTER : TRK_KIND_COMMAND);
        peer_cmd(b, 64);
        event_reg_cb_t ereg = {};
        ereg.eye = RSM_EREG_EYE;
        if (reg) {
            for (uint32_t n : c.sent_to)
                add_node_to_reg_nlm(&ereg.nodes, n, 1);
            b->trk_ereg = &ereg;
        }
        int n;
        if (!c.ranges.empty()) {
            auto *l = alloc_node_ranges(static_cast<uint32_t>(c.ranges.size()));
            for (size_t i = 0; i < c.ranges.size(); ++i)
                l->range[i] = {c.ranges[i].first, c.ranges[i].second};
            b->trk_target_node.list = l;
            n = cmd_enq_via_node_list(b);
        } else {
            for (uint32_t m : c.map)
                add_node_to_nlm(&rsm_class(1)->node_maps[0], m);
            n = cmd_enq_via_node_list_map(b, 0);
        }
        EXPECT_EQ(n, static_cast<int>(c.nodes.size()));
        pci_send_to_node();
        std::vector<int> to;
        for (const Sent &s : sent)
            to.push_back(s.token);
        EXPECT_EQ(to, c.nodes);
        if (reg) {
            EXPECT_EQ(b->trk_pending, c.nodes.size()); // one answer per node
            // The nodes it went to joined its first set.
            for (int node : c.nodes)
                EXPECT_TRUE((ereg.nodes.flags & RSM_REG_ONE_NODE_1) ? ereg.nodes.set[0].node == node
                                                                     : check_node_in_nlm(ereg.nodes.set[0].map, node));
            if (!(ereg.nodes.flags & RSM_REG_ONE_NODE_1))
                free(ereg.nodes.set[0].map);
            b->trk_ereg = nullptr;
        }
        free(b->trk_target_node.list);
        b->trk_target_node.list = nullptr;
        free(rsm_class(1)->node_maps[0]);
        rsm_class(1)->node_maps[0] = nullptr;
        pci_reset();
    }
}

// Stop commands sent to node 9, each acknowledged by a one-fragment match-set result:
// which of them the assembly hands on tells what it kept.
TEST_F(Peer, AssemblyTakesFragmentsInOrderOnly)
{
    struct Msg {
        char name;
        uint16_t no, count;
    };
    struct Case {
        const char *why;
        std::vector<Msg> frags;
        std::string acknowledged;
    } cases[] = {
        {"one fragment is whole at once", {{'a', 1, 1}}, "a"},
        {"three in order", {{'a', 1, 3}, {'a', 2, 3}, {'a', 3, 3}}, "a"},
        {"1 then 3 drops the message", {{'a', 1, 3}, {'a', 3, 3}}, ""},
        {"and later fragments of it too", {{'a', 1, 3}, {'a', 3, 3}, {'a', 2, 3}}, ""},
        {"a fragment 2 alone", {{'a', 2, 2}}, ""},
        {"a new first fragment discards the open message", {{'a', 1, 2}, {'b', 1, 1}, {'a', 2, 2}}, "b"},
        {"another message between two fragments drops both", {{'a', 1, 2}, {'b', 1, 2}, {'a', 2, 2}, {'b', 2, 2}}, ""},
        {"the same message twice", {{'a', 1, 1}, {'a', 1, 1}}, "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::map<char, rsm_smb *> stops;
        for (const Msg &m : c.frags)
            if (stops.count(m.name) == 0) {
                rsm_ctb *b = block(TRK_KIND_STOP_SAMI);
                peer_cmd(b, 64);
                b->trk_target_node.node = 9;
                b->trk_flags |= TRK_ONE_NODE;
                cmd_enq_via_node_number(b);
                b->trk_pending = 2; // kept whatever the acknowledgement does
                stops[m.name] = b->trk_smbs[0];
            }
        for (const Msg &m : c.frags) {
            const rsm_smb *s = stops[m.name];
            const pfmt_sami r = {0, s->index, s->seq, 7, 0};
            const std::string data = m.no == 1 ? std::string(reinterpret_cast<const char *>(&r), sizeof r) : "";
            // Messages are named by their sender's block: its index and sequence number.
            feed(9, fragment(PFMT_SAMI, 500 + static_cast<uint32_t>(m.name), 600 + m.name, m.no, m.count, data));
        }
        std::string acked;
        for (const auto &[name, s] : stops)
            if (s->flags & 0x02)
                acked += name;
        EXPECT_EQ(acked, c.acknowledged);
        EXPECT_EQ(pci_badmsgcnt, 0u);
        pci_reset();
    }
}

TEST_F(Peer, HostileFragmentsAreDroppedAndCounted)
{
    rsm_ctb *b = block(TRK_KIND_STOP_SAMI);
    peer_cmd(b, 64);
    b->trk_target_node.node = 9;
    b->trk_flags |= TRK_ONE_NODE;
    cmd_enq_via_node_number(b);
    b->trk_pending = 2;
    const rsm_smb *s = b->trk_smbs[0];
    const pfmt_sami r = {0, s->index, s->seq, 7, 0};
    const std::string ack = fragment(PFMT_SAMI, 1, 1, 1, 1, std::string(reinterpret_cast<const char *>(&r), sizeof r));
    struct Case {
        const char *why;
        std::string bytes;
    } cases[] = {
        {"byte order 1", [&] { std::string f = ack; f[1] = 1; return f; }()},
        {"format version 2", [&] { std::string f = ack; f[0] = 2; return f; }()},
        {"shorter than a header", ack.substr(0, 47)},
        {"data beyond the bytes received", ack.substr(0, 60)},
        {"fragment number 0", [&] { std::string f = ack; f[20] = 0; return f; }()},
        {"fragment number past the count", [&] { std::string f = ack; f[20] = 2; return f; }()},
        {"a handle area beyond the bytes", [&] { std::string f = ack; f[28] = 72; f[30] = 1; return f; }()},
        {"a handle area inside the data", [&] { std::string f = ack; f[28] = 56; f[30] = 1; f += std::string(20, 0); return f; }()},
        {"a match-set result of 16 data bytes", [&] { std::string f = ack.substr(0, 64); f[24] = 16; return f; }()},
        {"a reject of 8 data bytes", fragment(PFMT_REJECT, 1, 1, 1, 1, std::string(8, 0))},
    };
    uint32_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        feed(9, c.bytes);
        EXPECT_EQ(pci_badmsgcnt, ++expected);
        EXPECT_FALSE(s->flags & 0x02);
    }
    // The well-formed one still works, and a message of an unknown kind is only logged.
    feed(9, fragment(9, 2, 2, 1, 1, "12345678"));
    EXPECT_EQ(pci_badmsgcnt, expected);
    feed(9, ack);
    EXPECT_TRUE(s->flags & 0x02);
    // The acknowledgement of another node's block is not this node's to give.
    rsm_ctb *other = block(TRK_KIND_STOP_SAMI);
    peer_cmd(other, 64);
    other->trk_target_node.node = 10;
    other->trk_flags |= TRK_ONE_NODE;
    cmd_enq_via_node_number(other);
    const pfmt_sami r2 = {0, other->trk_smbs[0]->index, other->trk_smbs[0]->seq, 7, 0};
    feed(9, fragment(PFMT_SAMI, 3, 3, 1, 1, std::string(reinterpret_cast<const char *>(&r2), sizeof r2)));
    EXPECT_FALSE(other->trk_smbs[0]->flags & 0x02);
}

TEST_F(Peer, BadMessagesAreReportedEvery600)
{
    for (int i = 0; i < 599; ++i)
        pci_bad_message();
    EXPECT_EQ(pci_badmsgcnt, 599u);
    pci_bad_message(); // the report, and the count starts again
    EXPECT_EQ(pci_badmsgcnt, 0u);
}

// A peer command as the peer's daemon would send it, with handle entries naming targets.
std::string command_fragment(const std::string &cmd, const std::vector<uint16_t> &targets)
{
    std::string entries;
    for (size_t i = 0; i < targets.size(); ++i) {
        pfmt_handle e = {};
        const zt_resource_handle_t h = {1u | 0x2000u | 0x4000u, {static_cast<uint32_t>(i), 0, 0x1000 + kMe, 0}};
        memcpy(&e, &h, 20);
        e.target = targets[i];
        entries.append(reinterpret_cast<const char *>(&e), sizeof e);
    }
    return fragment(PFMT_COMMAND, 40, 41, 1, 1, cmd, entries, static_cast<uint16_t>(targets.size()));
}

// The peer command of a manager command of `targets` targets as another node formats it:
// its packet, the 64-byte header (one command, no locale), then the command.
std::string Peer::manager_command(uint16_t targets)
{
    rsm_ctb *b = block(TRK_KIND_COMMAND, targets);
    rsm_xcb *x = alloc_xcb(nullptr, 3, 64u, 32u, XCB_SIZE_END);
    x->used = 2;
    x->pieces[0].len = 64;
    x->pieces[1].len = 32;
    const uint32_t words[][2] = {{20, 1}, {28, 0}, {40, 64}, {56, 64}};
    for (const auto &w : words)
        memcpy(static_cast<uint8_t *>(x->pieces[0].addr) + w[0], &w[1], 4);
    b->trk_xcb = x;
    cmd_fmt_sm_command(b);
    return std::string(static_cast<const char *>(b->trk_peer_cmd), b->trk_peer_cmd_len);
}

// A peer's command as fragments, and whether it reaches the routing queue.
struct PeerCommandCase {
    const char *why;
    std::string frag;
    bool queued;
};

TEST_F(Peer, CommandsFromAPeerRunHere)
{
    // A command node 3 formatted for this node: one target, two handles.
    const std::string cmd = manager_command(1);
    const PeerCommandCase cases[] = {
        {"handles of its one target", command_fragment(cmd, {0, 0}), true},
        {"a handle index past its command's targets", command_fragment(cmd, {0, 1}), false},
        {"parts that do not add up", command_fragment(cmd.substr(0, cmd.size() - 8), {0}), false},
        {"a manager packet whose command lies outside it", [&] {
             std::string c = cmd;
             const uint32_t beyond = 200;
             memcpy(&c[c.size() - 96 + 56], &beyond, 4);
             return command_fragment(c, {0});
         }(), false},
        {"a command of a class not installed here: rejected", [&] {
             std::string c = cmd;
             c[0] = 99;
             return fragment(PFMT_COMMAND, 40, 41, 1, 1, c);
         }(), false},
    };
    for (const PeerCommandCase &c : cases) {
        SCOPED_TRACE(c.why);
        sent.clear();
        const uint32_t bad = pci_badmsgcnt;
        feed(3, c.frag);
        rsm_ctb *q = routing_queue.head;
        EXPECT_EQ(q != nullptr, c.queued);
        if (q != nullptr) {
            EXPECT_EQ(q->trk_kind, TRK_KIND_COMMAND);
            EXPECT_EQ(q->trk_orig_index, 40u);
            EXPECT_EQ(q->trk_orig_seq, 41u);
            EXPECT_TRUE(q->trk_flags & TRK_PEER_GROUP);
            EXPECT_TRUE(q->trk_flags & TRK_LOCAL_NOW);
            EXPECT_TRUE(q->trk_flags & TRK_SCOPE_SR);
            EXPECT_EQ(q->trk_owner, &pci_find_conn(PCI_DOMAIN_SR, 3)->lccb);
            ASSERT_NE(q->trk_local_rhcl, nullptr);
            EXPECT_EQ(static_cast<rsm_rhcl *>(q->trk_local_rhcl)->count, 2u);
            EXPECT_EQ(q->trk_pending, 2u);
            // Its packet as this daemon's own: the header, then the command.
            ASSERT_EQ(q->trk_xcb->used, 2);
            EXPECT_EQ(q->trk_xcb->pieces[0].len, 64u);
            EXPECT_EQ(q->trk_xcb->pieces[1].len, 32u);
            drain_routing();
        }
        if (std::string(c.why).find("rejected") != std::string::npos) {
            pci_send_to_node();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].head().kind, PFMT_REJECT);
            pfmt_reject r;
            memcpy(&r, sent[0].bytes.data() + 48, sizeof r);
            EXPECT_EQ(r.index, 40u);
            EXPECT_EQ(r.seq, 41u);
            EXPECT_EQ(r.class_id, 99);
            EXPECT_EQ(r.kind, TRK_KIND_COMMAND);
            EXPECT_EQ(pci_badmsgcnt, bad);
        } else {
            EXPECT_EQ(pci_badmsgcnt, bad + (c.queued ? 0 : 1));
        }
    }
}

// A peer's dynamic query by handle (row 0x0800000B) as node 3 formats it: its record
// {level 'd' at 12, bitmap offset at 16, count at 20, the ids, the bitmap} is the one
// piece the block runs with, read where the engine reads a query's record. Every record a
// peer can damage is a bad message, counted and dropped, the daemon serving on.
TEST_F(Peer, APeersDynamicQueryIsCheckedAndRunsWithItsRecord)
{
    uint16_t row = RSM_CMD_COUNT;
    for (uint16_t i = 0; i < RSM_CMD_COUNT; ++i)
        if (cmd_vgf_funcs[i].code == 0x0800000B)
            row = i;
    ASSERT_LT(row, RSM_CMD_COUNT);
    const uint32_t dattrs = inst_dattr_count(rsm_class(1), 'd');
    ASSERT_GT(dattrs, 0u);
    const uint32_t map_words = (dattrs + 31) / 32;
    // The record of `count` ids (each 0), its bitmap at 24 + 4 * count.
    auto record = [&](uint32_t count) {
        std::string r(24 + 4 * count + 4 * map_words, '\0');
        r[12] = 'd';
        const uint32_t map = 24 + 4 * count;
        memcpy(&r[16], &map, 4);
        memcpy(&r[20], &count, 4);
        r[map] = 1;
        return r;
    };
    auto command = [&](const std::string &rec) {
        rsm_ctb *b = block(TRK_KIND_QUERY_DYN, 1);
        b->trk_targets[0].cmd_index = row;
        rsm_xcb *x = alloc_xcb(nullptr, 1, static_cast<uint32_t>(rec.size()), XCB_SIZE_END);
        x->kind = XCB_MCMDLIST;
        x->used = 1;
        x->pieces[0].len = static_cast<uint32_t>(rec.size());
        memcpy(x->pieces[0].addr, rec.data(), rec.size());
        b->trk_xcb = x;
        cmd_fmt_sm_command(b);
        return std::string(static_cast<const char *>(b->trk_peer_cmd), b->trk_peer_cmd_len);
    };
    // The command with word `word` of its record set to `value`.
    auto with = [&](const std::string &rec, size_t word, uint32_t value) {
        std::string r = rec;
        memcpy(&r[word], &value, 4);
        return command(r);
    };
    const std::string sound = record(1);
    const PeerCommandCase cases[] = {
        {"one attribute of one resource", command_fragment(command(sound), {0}), true},
        {"the class's level where the resource's is due", [&] {
             std::string r = sound;
             r[12] = 'D';
             return command_fragment(command(r), {0});
         }(), false},
        {"a record shorter than its fixed part", command_fragment(command(std::string(16, '\0')), {0}), false},
        {"no attribute", command_fragment(with(sound, 20, 0), {0}), false},
        {"more ids than the record holds", command_fragment(with(sound, 20, 1000), {0}), false},
        {"the bitmap over the ids", command_fragment(with(sound, 16, 24), {0}), false},
        {"the bitmap past the record", command_fragment(with(sound, 16, 0x10000), {0}), false},
        {"an attribute the class lacks", command_fragment(with(sound, 24, dattrs), {0}), false},
        {"a resource query without handles", fragment(PFMT_COMMAND, 40, 41, 1, 1, command(sound)), false},
    };
    for (const PeerCommandCase &c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t bad = pci_badmsgcnt;
        feed(3, c.frag);
        rsm_ctb *q = routing_queue.head;
        ASSERT_EQ(q != nullptr, c.queued);
        EXPECT_EQ(pci_badmsgcnt, bad + (c.queued ? 0 : 1));
        if (q == nullptr)
            continue;
        EXPECT_EQ(q->trk_kind, TRK_KIND_QUERY_DYN);
        EXPECT_TRUE(q->trk_flags & TRK_PEER_GROUP);
        EXPECT_EQ(q->trk_owner, &pci_find_conn(PCI_DOMAIN_SR, 3)->lccb);
        ASSERT_NE(q->trk_xcb, nullptr);
        ASSERT_GE(q->trk_xcb->used, 1);
        ASSERT_GE(q->trk_xcb->pieces[0].len, sound.size());
        EXPECT_EQ(std::string(static_cast<const char *>(q->trk_xcb->pieces[0].addr), sound.size()), sound)
            << "the record, as the peer sent it";
        ASSERT_NE(q->trk_local_rhcl, nullptr);
        EXPECT_EQ(static_cast<rsm_rhcl *>(q->trk_local_rhcl)->count, 1u);
        // Routed as the loop routes it: the engine reads its record and answers node 3.
        sent.clear();
        routing_queue = {nullptr, nullptr};
        made.push_back({q->trk_index, q->trk_seq});
        rtg_route_cmds(q);
        turn();
        const bool answered = std::any_of(sent.begin(), sent.end(), [](const auto &m) {
            return m.head().kind == PFMT_RESPONSES;
        });
        EXPECT_TRUE(answered) << sent.size() << " messages";
    }
}

// The handles a peer sends with its command are served here whatever node they name (the
// sender chose this one), each for its own client command on, with its flags.
TEST_F(Peer, APeersHandlesAreServedHereForTheirOwnCommands)
{
    const std::string cmd = manager_command(2);
    struct Entry {
        uint32_t node_id;
        uint16_t target, flags;
    } given[] = {{0x1000 + 5, 0, 1}, {0x1000 + 3, 1, 2}};
    std::string entries;
    for (const Entry &g : given) {
        pfmt_handle e = {};
        const zt_resource_handle_t h = {1u | 0x2000u | 0x4000u, {0, g.node_id, 7, 0}};
        memcpy(&e, &h, 20);
        e.target = g.target;
        e.flags = g.flags;
        entries.append(reinterpret_cast<const char *>(&e), sizeof e);
    }
    feed(3, fragment(PFMT_COMMAND, 40, 41, 1, 1, cmd, entries, 2));
    rsm_ctb *q = routing_queue.head;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->trk_remote_rhcl, nullptr);
    const auto *l = static_cast<const rsm_rhcl *>(q->trk_local_rhcl);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l->entries[i].first_unanswered, given[i].target);
        EXPECT_EQ(l->entries[i].flags, given[i].flags << 6);
        EXPECT_EQ(l->entries[i].node, RSM_NO_NODE);
        EXPECT_EQ(l->entries[i].rhcb->rh_handle.id.id2, given[i].node_id);
    }
    // Target 0 waits for the first handle, target 1 for both.
    EXPECT_EQ(q->trk_targets[0].pending, 1u);
    EXPECT_EQ(q->trk_targets[1].pending, 2u);
    EXPECT_EQ(q->trk_pending, 3u);
    drain_routing();
}

// A response record for a peer: `size` bytes, its trailer naming the block.
std::vector<unsigned char> peer_record(uint32_t size, uint32_t target, const rsm_smb *s, bool last)
{
    std::vector<unsigned char> r(size, 0x5A);
    const uint32_t at = size - 24;
    const uint32_t words[][2] = {{0, size}, {4, 0x8800001E}, {8, target}, {12, 1}, {32, 0}, {52, at}};
    for (const auto &w : words)
        memcpy(&r[w[0]], &w[1], 4);
    pfmt_trailer t = {s->index, s->seq, 0, static_cast<uint16_t>(last ? 1 : 0), 0, 0};
    memcpy(&r[at], &t, sizeof t);
    return r;
}

TEST_F(Peer, ResponsesTravelBackToTheClient)
{
    Session client;
    rsm_ctb *b = block(TRK_KIND_COMMAND, 1, &client, TRK_CLASS_TARGET);
    peer_cmd(b, 64);
    b->trk_flags |= TRK_ONE_NODE;
    b->trk_target_node.node = 3;
    b->trk_flags |= TRK_ONE_NODE;
    cmd_send_to_peers((b->trk_refs += 1, b));
    EXPECT_EQ(b->trk_pending, 1u);
    pci_send_to_node();
    ASSERT_EQ(sent.size(), 1u);
    prm_callback_parts(3, (static_cast<int>(b->trk_smbs[0]->index) << 16) | 1, 0, 0, 0);
    // Node 3's daemon answers with five records of 2,000 bytes: 10,040 bytes of data.
    feed(3, fragment(9, 1, 1, 1, 1, "")); // its peer connection (a message of no known kind)
    pci_conn *c = pci_find_conn(PCI_DOMAIN_SR, 3);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 5; ++i) {
        std::vector<unsigned char> r = peer_record(2000, 0, b->trk_smbs[0], i == 4);
        memcpy(mcp_get_next_rsp_buf(&c->lccb, 2000, 5), r.data(), r.size());
    }
    sent.clear();
    turn();
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].head().kind, PFMT_RESPONSES);
        EXPECT_EQ(sent[i].head().frag_count, 3);
    }
    EXPECT_EQ(sent[0].head().data_len, 4024u);
    EXPECT_EQ(sent[2].head().data_len, 10040u - 2 * 4024u);
    // What left is what this node then receives from node 3.
    for (const Sent &s : sent)
        feed(3, s.bytes);
    turn();
    rsmtest::Message m = client.receive();
    ASSERT_FALSE(m.closed);
    ASSERT_EQ(m.records.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.records[i].size(), 2000u - 24u);  // cut at the trailer
        EXPECT_EQ(w32(m.records[i], 8), 100u);        // the client's command identifier
        EXPECT_EQ(w32(m.records[i], 52), 0xFFFFFFFFu);
        EXPECT_EQ(w32(m.records[i], 12) & 1, i == 4 ? 1u : 0u);
    }
    EXPECT_EQ(pci_find_ctb(made[0].index, made[0].seq), nullptr); // answered and freed
}

TEST_F(Peer, ANodeThatIsDownAnswersEachWaitingTarget)
{
    struct Case {
        const char *why;
        bool reject;
        uint32_t error;
        const char *text;
    } cases[] = {
        {"down when the message is to leave", false, 0x40007,
         "2610-425 Cannot execute the command on node %1$s. The node is not currently in the cluster."},
        {"the peer does not have the class", true, 0x40017,
         "2610-429 The specified resource class is not installed on node %1$s."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Session client;
        rsm_ctb *b = block(TRK_KIND_COMMAND, 2, &client);
        peer_cmd(b, 64);
        remote_handles(b, 3, 4);
        if (!c.reject)
            entries[4].node_status = 0;
        b->trk_refs += 1;
        cmd_send_to_peers(b);
        pci_send_to_node(); // down: answered, and the command freed
        if (c.reject) {
            rsm_smb *s = b->trk_smbs[0];
            ASSERT_EQ(sent.size(), 1u);
            prm_callback_parts(4, static_cast<int>(s->index << 16 | 1), 0, 0, 0);
            const pfmt_reject r = {1, s->index, s->seq, 1, TRK_KIND_COMMAND, 0};
            feed(4, fragment(PFMT_REJECT, 8, 8, 1, 1, std::string(reinterpret_cast<const char *>(&r), sizeof r)));
        } else {
            EXPECT_TRUE(sent.empty());
        }
        // Failure and group services may both report it: answered once.
        pci_peer_recovery(PCI_DOMAIN_SR, 4);
        turn();
        rsmtest::Message m = client.receive();
        ASSERT_FALSE(m.closed);
        ASSERT_EQ(m.records.size(), 6u);
        int last[2] = {0, 0};
        for (size_t i = 0; i < 6; ++i) {
            const std::vector<unsigned char> &r = m.records[i];
            EXPECT_EQ(w32(r, 32), c.error);
            const uint32_t id = w32(r, 8);
            ASSERT_TRUE(id == 100 || id == 101);
            if (w32(r, 12) & 1)
                last[id - 100] += 1;
            const std::string text(r.begin(), r.end());
            // The message and its insert, the node's name, which the client library puts in.
            EXPECT_NE(text.find(c.text), std::string::npos) << text.substr(56);
            EXPECT_NE(text.find(std::string("\0node4\0", 7)), std::string::npos);
        }
        EXPECT_EQ(last[0], 1);
        EXPECT_EQ(last[1], 1);
        EXPECT_TRUE(client.nothing_more());
        EXPECT_EQ(pci_find_ctb(made.back().index, made.back().seq), nullptr);
        entries[4].node_status = NODE_UP;
        pci_reset();
    }
}

TEST_F(Peer, ANodeThatFailsWithCommandsInFlightIsRecoveredWhenTheLastFinishes)
{
    Session client;
    rsm_ctb *b1 = block(TRK_KIND_COMMAND, 1, &client, TRK_CLASS_TARGET);
    rsm_ctb *b2 = block(TRK_KIND_COMMAND, 1, &client, TRK_CLASS_TARGET);
    for (rsm_ctb *b : {b1, b2}) {
        peer_cmd(b, 64);
        b->trk_flags |= TRK_ONE_NODE;
        b->trk_target_node.node = 5;
        b->trk_flags |= TRK_ONE_NODE;
        b->trk_refs += 1;
        cmd_send_to_peers(b);
    }
    pci_send_to_node();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(pci_in_flight(PCI_DOMAIN_SR, 5), 2u);
    // The node goes down: both still in flight, nothing answered yet.
    entries[5].node_status &= static_cast<uint16_t>(~NODE_UP);
    pci_node_down(PCI_DOMAIN_SR, 5);
    EXPECT_TRUE(entries[5].node_status & NODE_RECOVERY_PENDING);
    const int h1 = static_cast<int>(b1->trk_smbs[0]->index << 16 | 1);
    const int h2 = static_cast<int>(b2->trk_smbs[0]->index << 16 | 1);
    prm_callback_parts(5, h1, -1, 110, 1); // given up: the first fails
    turn();
    rsmtest::Message m = client.receive();
    ASSERT_FALSE(m.closed);
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(w32(m.records[0], 32), 0x40007u);
    EXPECT_TRUE(entries[5].node_status & NODE_RECOVERY_PENDING);
    prm_callback_parts(5, h2, -1, 1028, 1); // purged: the last, and the recovery
    EXPECT_FALSE(entries[5].node_status & NODE_RECOVERY_PENDING);
    EXPECT_EQ(pci_in_flight(PCI_DOMAIN_SR, 5), 0u);
    turn();
    m = client.receive();
    ASSERT_FALSE(m.closed);
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(w32(m.records[0], 8), 100u);
    EXPECT_EQ(w32(m.records[0], 12) & 1, 1u);
    EXPECT_TRUE(client.nothing_more());
}

TEST_F(Peer, ARetryWhileTheNodeIsUpCountsNeitherWay)
{
    rsm_ctb *b = block(TRK_KIND_STOP_SAMI, 1, nullptr, TRK_ONE_NODE);
    peer_cmd(b, 64);
    b->trk_target_node.node = 6;
    b->trk_flags |= TRK_ONE_NODE;
    b->trk_refs += 1;
    cmd_send_to_peers(b);
    pci_send_to_node();
    rsm_smb *s = b->trk_smbs[0];
    const int h = static_cast<int>(s->index << 16 | 1);
    prm_callback_parts(6, h, -1, 110, 1);
    EXPECT_EQ(s->sent + s->failed, 0);
    EXPECT_EQ(pci_in_flight(PCI_DOMAIN_SR, 6), 1u);
    prm_callback_parts(6, h, 0, 0, 0);
    // A stop gets no answer from the peer: sent is done.
    EXPECT_EQ(pci_find_ctb(made[0].index, made[0].seq), nullptr);
}

int exit_status = -1;
void record_exit(int status) { exit_status = status; }
int no_timer(const itimerval *, itimerval *old)
{
    if (old != nullptr)
        *old = {};
    return 0;
}
void clear_work_queue()
{
    while (rsm_wwq *e = work_queue) {
        work_queue = e->next;
        free_wwq(e);
    }
}

// The peer transport's UDP port ("diz", not a privileged one) held by another socket when
// reliable messaging starts: the port and its holder named in the default log (once: its
// repeats wait a minute), the start tried again 1, 2, 4 and then 8 s apart, and after a
// minute of it the daemon's exit for its controller (status 4, no assertion, no core).
// Once the port is free the start takes it. (Last: the library is then really started.)
TEST(Transport, AHeldPortIsNamedTriedAgainThenTheDaemonExits)
{
    rsm_setitimer = no_timer;
    clear_work_queue();
    log_reset_repeats();
    pci_exit = record_exit;
    const servent *service = getservbyname("diz", "udp");
    ASSERT_NE(service, nullptr);
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = static_cast<in_port_t>(service->s_port);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    testing::internal::CaptureStderr();
    pci_init_prm_DM();
    std::vector<double> delays;
    while (exit_status < 0 && work_queue != nullptr && delays.size() < 20) {
        delays.push_back(work_queue->delay);
        sched_process_work_queue();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 8, 8, 8, 8, 8, 8}));
    EXPECT_EQ(exit_status, RSM_EXIT_PEER_START);
    EXPECT_FALSE(resmond_flags & RSM_PRM_DYNAMIC);
    const std::string held = "2610-202 The system call PrmDRCInit returned the error (1011) UDP port " +
                             std::to_string(ntohs(static_cast<uint16_t>(service->s_port))) +
                             " of diz cannot be bound, held by uid 0 (pid " + std::to_string(getpid()) + " (";
    EXPECT_NE(said.find(held), std::string::npos) << said;
    EXPECT_NE(said.find("still so after 63 s: the daemon exits to be started again"), std::string::npos) << said;
    size_t lines = 0;
    for (size_t at = said.find("2610-202"); at != std::string::npos; at = said.find("2610-202", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << "the held port once, the exit once: " << said;

    clear_work_queue();
    close(holder);
    exit_status = -1;
    pci_init_prm_DM();
    EXPECT_TRUE(resmond_flags & RSM_PRM_DYNAMIC) << "the port free, the start takes it";
    EXPECT_EQ(exit_status, -1);
    pci_exit = exit;
}

} // namespace
