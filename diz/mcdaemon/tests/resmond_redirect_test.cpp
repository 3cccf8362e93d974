// A manager's redirect followed to the node that serves the resource, in process: TestRM
// played on a socket pair (the engine fixture), the peer domain's node table made by hand
// (this node 1, nodes 2 and 3), reliable messaging played by the test (what leaves is
// captured per fragment, what the other nodes answer is handed to the assembly as the
// library would). A query by handle of a globalized class that TestRM says node 2 serves
// goes to node 2 once and node 2's answer is the client's; a peer's command is answered
// with the node's name for its origin, which sends the command on itself; a redirect the
// daemon cannot follow is the manager's error or the client's 2610-426.
#include <fcntl.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resmond_engine_fixture.h"
#include "resmond_pci.h"
#include "resmond_prm_fake.h"

namespace {

using rsmtest::Group;
using rsmtest::get32;
using rsmtest::w16;
using rsmtest::w32;

using namespace rsmtest_prm;

constexpr uint32_t kNodes = 4; // 1 (this node), 2, 3
constexpr uint64_t kUnknownNode = 0x9999;
// Node n's identifier (this node's is the daemon's node_ID, set by the suite).
uint64_t id_of(uint32_t node) { return 0x1000 + node; }

// The peer domain's table, made once (the node identifier table keeps its entries).
struct Table {
    rsm_cfgt cfgt = {kTagCFGT, RSM_TABLE_PEER, 1, 0, nullptr, nullptr, nullptr, 0};
    rsm_node_entry entries[kNodes] = {};
    rsm_node_entry *tab[kNodes] = {};
    std::string names[kNodes];
    const char *name_ptrs[kNodes] = {};
};
Table &table()
{
    static Table t;
    static const bool made = [] {
        for (uint32_t n = 1; n < kNodes; ++n) {
            t.names[n] = "node" + std::to_string(n);
            t.name_ptrs[n] = t.names[n].c_str();
            rsm_node_entry &e = t.entries[n];
            e.node_ID = id_of(n);
            e.table_type = RSM_TABLE_PEER;
            e.node_number = static_cast<uint16_t>(n);
            e.names_count = 1;
            e.node_names = &t.name_ptrs[n];
            t.tab[n] = &e;
            add_node_to_ID_hash(&e);
        }
        return true;
    }();
    (void)made;
    return t;
}

// A record of a peer's answer: `size` bytes of 0x5A, its trailer naming the send message
// block, the handle list entry and, with a node, the redirect to it.
std::string peer_record(uint32_t size, uint32_t target, const pfmt_header &to, bool last, uint64_t node = 0)
{
    std::string r(size, '\x5A');
    const uint32_t at = size - 24;
    const uint32_t words[][2] = {{0, size}, {4, 0x8000000C}, {8, target}, {12, 1}, {32, 0}, {52, at}};
    for (const auto &w : words)
        memcpy(&r[w[0]], &w[1], 4);
    const uint16_t flags = static_cast<uint16_t>((last ? 1 : 0) | (node != 0 ? 2 : 0));
    const pfmt_trailer t = {to.index, to.seq, 0, flags, 0, node};
    memcpy(&r[at], &t, sizeof t);
    return r;
}

// A response message of one fragment holding the records.
std::string responses(const std::vector<std::string> &records)
{
    std::string data;
    for (const std::string &r : records) {
        const uint32_t prefix[2] = {static_cast<uint32_t>(r.size()), 0};
        data.append(reinterpret_cast<const char *>(prefix), 8);
        data += r;
    }
    pfmt_header h = {};
    h.version = PFMT_VERSION;
    h.byte_order = PFMT_LITTLE_ENDIAN;
    h.addressing = PFMT_TO_ONE;
    h.kind = PFMT_RESPONSES;
    h.seq = 9;
    h.incarnation = 77;
    h.index = 9;
    h.frag_no = h.frag_count = 1;
    h.data_len = static_cast<uint32_t>(data.size());
    return std::string(reinterpret_cast<const char *>(&h), sizeof h) + data;
}

void feed(uint32_t node, const std::string &f)
{
    auto *b = static_cast<uint8_t *>(malloc(f.size() + 1));
    memcpy(b, f.data(), f.size());
    pci_take_fragment(PCI_DOMAIN_SR, node, b, static_cast<uint32_t>(f.size()));
}

// TestRM's answer to the query (get attributes) of target 0: served on the node.
std::string redirected_values(const Group &g, uint64_t node)
{
    std::string p(56, '\0');
    rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_GET_ATTRS, 56, RM_RSP_LAST | RM_RSP_REDIRECT);
    h.node = rm_make_u64(node);
    h.word40 = RM_NONE;
    memcpy(&p[0], &h, sizeof h);
    return p;
}

// A query by handle of a persistent attribute (the manager answers it) or of Status, a
// dynamic one (the daemon does, from the attribute's monitoring).
std::vector<unsigned char> query_of(uint32_t handle, const char *attr, uint32_t id)
{
    if (strcmp(attr, "Status") != 0)
        return rsmtest::query_handle(handle, {attr}, id);
    return rsmtest::by_handle(0x0000000D, 64, handle, id).names(56, {attr}).done();
}

std::string text_of(const std::vector<unsigned char> &r) { return reinterpret_cast<const char *>(&r[get32(r, 40)]); }
std::string insert_of(const std::vector<unsigned char> &r, uint32_t i)
{
    const uint32_t at = get32(r, 44) + 16 * i;
    return reinterpret_cast<const char *>(&r[get32(r, at + 8)]);
}

// A client of this node: a peer-domain session unless it asks for local scope.
struct Client : rsmtest::Client {
    explicit Client(bool domain = true)
    {
        if (!domain)
            return;
        rsm_lccb *c = connection();
        c->flags = (c->flags & ~LCCB_SCOPE_BITS) | LCCB_SCOPE_SR;
        c->domain = &cluster_domain_info[0];
        c->node_name = "node1";
    }
};

// The command fragments that left for a node since the last look.
std::vector<Sent> commands_to(uint32_t node)
{
    std::vector<Sent> out;
    for (const Sent &s : sent)
        if (s.token == static_cast<int>(node) && s.head().kind == PFMT_COMMAND)
            out.push_back(s);
    return out;
}

class Redirect : public rsmtest::EngineFixture {
protected:
    static void SetUpTestSuite()
    {
        EngineFixture::SetUpTestSuite();
        node_ID = id_of(1);
        resmond_register_peer_transport({nullptr, nullptr});
        pci_prm = {fake_send, fake_ok, fake_ok, fake_recovered, fake_token};
    }
    std::string cdb_edit() const override
    {
        return EngineFixture::cdb_edit() +
               "p = d['classes'][0]['properties']\n"
               "p[p.index('MC_RSRC_CLASS_MTYPE_SUBDIVIDED')] = 'MC_RSRC_CLASS_MTYPE_GLOBALIZED'\n";
    }
    void SetUp() override
    {
        EngineFixture::SetUp();
        sent.clear();
        Table &t = table();
        node_number_SR = 1;
        domain_info_t &d = cluster_domain_info[0];
        d.cfgt = &t.cfgt;
        d.node_tab = t.tab;
        d.node_tab_size = kNodes;
        for (uint32_t n = 1; n < kNodes; ++n)
            t.entries[n].node_status = NODE_UP;
    }
    void TearDown() override
    {
        turn(4);
        pci_reset();
        EngineFixture::TearDown();
        domain_info_t &d = cluster_domain_info[0];
        d.cfgt = nullptr;
        d.node_tab = nullptr;
        d.node_tab_size = 0;
    }
    void turn(int n = 4)
    {
        int detail = 0;
        for (int i = 0; i < n; ++i)
            rsm_loop_turn(&detail);
        pci_send_to_node();
    }
    // Each fragment that left acknowledged by the library.
    void delivered()
    {
        for (const Sent &s : sent)
            prm_callback_parts(s.token, static_cast<int>(s.head().index << 16 | s.head().frag_no), 0, 0, 0);
    }
    // The query by a handle (7 unless said) up to TestRM's query group, the class and the
    // resource bound first when they are not yet.
    Group query_sent(Client &s, uint32_t id = 1, uint32_t handle = 7, const char *attr = "Value",
                     uint16_t code = RM_CMD_GET_ATTRS)
    {
        EXPECT_EQ(s.send(rsmtest::group({query_of(handle, attr, id)})), 0);
        std::vector<Group> g = groups();
        for (int step = 0; step < 2 && g.size() == 1; ++step) {
            const uint16_t code = w16(g[0].command(0), 4);
            if (code == RM_CMD_BIND_RCCP)
                answer({class_bound(g[0])});
            else if (code == RM_CMD_BIND_RCP)
                answer({rcp_bound(g[0], next_token++)});
            else
                break;
            g = groups();
        }
        EXPECT_EQ(g.size(), 1u);
        EXPECT_EQ(w16(g.at(0).command(0), 4), code);
        return g.at(0);
    }
    uint32_t next_token = 1;
    // The manager's protocol error: the 0x1003 record it is sent (its error id).
    uint32_t protocol_error()
    {
        for (const std::string &p : packets())
            if (w16(p, 4) == RM_CTL_ASYNC_ERROR)
                return w32(p, w32(p, 24));
        return 0;
    }
};

// The peer command that went to a node: its one fragment carries the class, the kind, the
// globalized flag and the handle for client command 0.
void expect_query_of(const Sent &f, uint32_t handle = 7, uint8_t kind = TRK_KIND_COMMAND)
{
    const pfmt_header h = f.head();
    EXPECT_EQ(h.frag_no, 1);
    EXPECT_EQ(h.frag_count, 1);
    pfmt_command c;
    memcpy(&c, f.bytes.data() + 48, sizeof c);
    EXPECT_EQ(c.class_id, 1);
    EXPECT_EQ(c.kind, kind);
    EXPECT_TRUE(c.flags & TRK_GLOBALIZED);
    ASSERT_EQ(h.handle_count, 1);
    pfmt_handle e;
    memcpy(&e, f.bytes.data() + h.handle_at, sizeof e);
    EXPECT_EQ(e.header, 1u);
    EXPECT_EQ(e.id[0], handle);
    EXPECT_EQ(e.target, 0);
}

TEST_F(Redirect, AQueryByHandleGoesToTheServingNodeWhoseAnswerIsTheClients)
{
    Client s;
    const Group q = query_sent(s);
    answer({redirected_values(q, id_of(2))});
    turn();
    const std::vector<Sent> to2 = commands_to(2);
    ASSERT_EQ(to2.size(), 1u) << "sent to node 2 once";
    expect_query_of(to2[0]);
    EXPECT_EQ(sent.size(), 1u) << "to no other node";
    EXPECT_TRUE(s.nothing_more()) << "the client waits for node 2";
    delivered();
    // Node 2 answers in two records, the second the last for the handle.
    const std::string first = peer_record(120, 0, to2[0].head(), false);
    const std::string second = peer_record(96, 0, to2[0].head(), true);
    sent.clear();
    feed(2, responses({first, second}));
    turn();
    const rsmtest::Message m = s.receive();
    ASSERT_FALSE(m.closed);
    ASSERT_EQ(m.records.size(), 2u);
    const uint32_t sizes[] = {120 - 24, 96 - 24};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.records[i].size(), sizes[i]) << "cut at the trailer";
        EXPECT_EQ(get32(m.records[i], 8), 1u) << "the client's command identifier";
        EXPECT_EQ(get32(m.records[i], 12) & 1, i == 1 ? 1u : 0u) << "the last marked last";
        EXPECT_EQ(m.records[i][60], 0x5A) << "node 2's bytes";
    }
    EXPECT_TRUE(s.nothing_more());
    EXPECT_TRUE(groups().empty()) << "nothing more for this node's manager";
    EXPECT_TRUE(sent.empty()) << "nor for any node";
}

TEST_F(Redirect, ARedirectTheDaemonCannotFollowIsTheManagersError)
{
    const struct {
        const char *why;
        uint64_t node;
    } cases[] = {
        {"to this node", 1},
        {"to a node the peer domain does not know", kUnknownNode},
    };
    uint32_t handle = 20; // a new one after each loss: the manager binds it again
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Client s;
        const Group q = query_sent(s, 1, handle++);
        answer({redirected_values(q, c.node == 1 ? id_of(1) : c.node)});
        EXPECT_EQ(protocol_error(), 220u);
        EXPECT_TRUE(rsmtest::turn_until([&] { return rm->rm_fd < 0; }, 2000)) << "the connection ends";
        turn();
        EXPECT_TRUE(commands_to(2).empty() && commands_to(3).empty()) << "sent nowhere";
        // The query was sent: it has no response, once; the daemon serves on.
        const rsmtest::Message m = s.receive();
        ASSERT_EQ(m.records.size(), 1u);
        EXPECT_EQ(get32(m.records[0], 32), 0x4000Cu);
        EXPECT_EQ(get32(m.records[0], 12), RSM_RSP_LAST);
        EXPECT_TRUE(s.nothing_more());
        in.clear();
        close(mgr);
        mgr = -1;
        ASSERT_NO_FATAL_FAILURE(connect_manager());
    }
}

// A local-scope session's command may not leave this node: the client is told where the
// resource is not available.
TEST_F(Redirect, ALocalScopeCommandIsToldTheResourceIsNotHere)
{
    Client s(false);
    const Group q = query_sent(s);
    answer({redirected_values(q, id_of(2))});
    turn();
    EXPECT_TRUE(commands_to(2).empty());
    const rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    ASSERT_EQ(get32(m.records[0], 32), 0x40014u);
    EXPECT_EQ(get32(m.records[0], 12), RSM_RSP_LAST);
    EXPECT_EQ(text_of(m.records[0]),
              "2610-426 The specified resource or resource class is not currently available on node %1$s.\n");
    EXPECT_TRUE(s.nothing_more());
    EXPECT_EQ(protocol_error(), 0u) << "the manager did nothing wrong";
}

// A command from node 3 that TestRM says node 2 serves: node 3 gets an empty answer
// whose trailer, last for the handle, names node 2.
TEST_F(Redirect, APeersCommandIsAnsweredWithTheServingNode)
{
    // The peer command as this daemon formats it: a client's query sent to node 2.
    Client s;
    const Group q = query_sent(s);
    answer({redirected_values(q, id_of(2))});
    turn();
    const std::vector<Sent> to2 = commands_to(2);
    ASSERT_EQ(to2.size(), 1u);
    delivered();
    // Node 3 sends the same command here, from its block 40 of sequence 41.
    std::string cmd = to2[0].bytes;
    pfmt_header h = to2[0].head();
    h.index = 40;
    h.seq = 41;
    memcpy(&cmd[0], &h, sizeof h);
    sent.clear();
    feed(3, cmd);
    turn();
    const std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u) << "run by this node's manager";
    ASSERT_EQ(w16(g[0].command(0), 4), RM_CMD_GET_ATTRS);
    answer({redirected_values(g[0], id_of(2))});
    turn();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].token, 3);
    ASSERT_EQ(sent[0].head().kind, PFMT_RESPONSES);
    const std::string data = sent[0].bytes.substr(48);
    const uint32_t len = w32(data, 0);
    ASSERT_EQ(data.size(), 8u + len) << "one record";
    const std::string rec = data.substr(8);
    EXPECT_EQ(w32(rec, 32), 0u) << "no error";
    EXPECT_EQ(w32(rec, 8), 0u) << "its target";
    pfmt_trailer t;
    memcpy(&t, &rec[w32(rec, 52)], sizeof t);
    EXPECT_EQ(t.index, 40u);
    EXPECT_EQ(t.seq, 41u);
    EXPECT_EQ(t.entry, 0u);
    EXPECT_EQ(t.flags, 0x03) << "the handle's last, and redirected";
    EXPECT_EQ(t.node_id, id_of(2));
    EXPECT_EQ(protocol_error(), 0u);
    // This node's own client still waits for node 2; its answer ends it.
    delivered();
    feed(2, responses({peer_record(96, 0, to2[0].head(), true)}));
    turn();
    const rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(get32(m.records[0], 12) & 1, 1u);
}

// Node 2 answers that node 3 serves the resource: this node sends the query to node 3
// itself, and node 3's answer is the client's. A node that names this node or itself is
// no way on: the client hears 2610-426 with node 2's name.
TEST_F(Redirect, ThePeersRedirectIsFollowedByTheOrigin)
{
    const struct {
        const char *why;
        uint32_t named;   // the node node 2's trailer names
        bool followed;
    } cases[] = {
        {"node 3", 3, true},
        {"this node", 1, false},
        {"node 2 itself", 2, false},
        {"a node the domain does not know", 0, false},
    };
    uint32_t id = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Client s;
        const Group q = query_sent(s, id, 30 + id);
        answer({redirected_values(q, id_of(2))});
        turn();
        const std::vector<Sent> to2 = commands_to(2);
        ASSERT_EQ(to2.size(), 1u);
        delivered();
        sent.clear();
        feed(2, responses({peer_record(96, 0, to2[0].head(), true, c.named == 0 ? kUnknownNode : id_of(c.named))}));
        turn();
        const std::vector<Sent> to3 = commands_to(3);
        if (c.followed) {
            ASSERT_EQ(to3.size(), 1u) << "sent to node 3 once";
            EXPECT_EQ(sent.size(), 1u);
            expect_query_of(to3[0], 30 + id);
            EXPECT_TRUE(s.nothing_more()) << "node 2's empty answer is not the client's";
            delivered();
            sent.clear();
            // Node 2 says more of the same handle: dropped, node 3 answers it now.
            feed(2, responses({peer_record(96, 0, to2[0].head(), true)}));
            feed(3, responses({peer_record(104, 0, to3[0].head(), true)}));
            turn();
            const rsmtest::Message m = s.receive();
            ASSERT_EQ(m.records.size(), 1u);
            EXPECT_EQ(m.records[0].size(), 104u - 24u) << "node 3's";
            EXPECT_EQ(get32(m.records[0], 8), id);
            EXPECT_EQ(get32(m.records[0], 12) & 1, 1u);
        } else {
            EXPECT_TRUE(sent.empty()) << "sent nowhere";
            const rsmtest::Message m = s.receive();
            ASSERT_EQ(m.records.size(), 1u);
            ASSERT_EQ(get32(m.records[0], 32), 0x40014u);
            EXPECT_EQ(get32(m.records[0], 8), id);
            EXPECT_EQ(get32(m.records[0], 12) & 1, 1u);
            EXPECT_EQ(insert_of(m.records[0], 0), "node2");
        }
        EXPECT_TRUE(s.nothing_more());
        ++id;
    }
}

// An enumerate (a class-level command) that TestRM says node 2 serves goes there whole;
// node 2 says node 3 serves the class, and node 3's answer is the client's. What TestRM
// still sends for it is dropped.
TEST_F(Redirect, AClassCommandGoesWholeToTheServingNode)
{
    Client s;
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::Cmd(0x9, 40, 5).s(32, "TestClass").s(36, nullptr).done()})), 0);
    const Group g = bind_class_then_group();
    ASSERT_EQ(w16(g.command(0), 4), RM_CMD_ENUMERATE);
    auto enumerated = [&](uint16_t flags) {
        std::string p(56, '\0');
        rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_ENUMERATE, 56, flags);
        h.node = rm_make_u64(id_of(2));
        h.word40 = RM_NONE;
        memcpy(&p[0], &h, sizeof h);
        return p;
    };
    answer({enumerated(RM_RSP_LAST | RM_RSP_REDIRECT)});
    turn();
    std::vector<Sent> to = commands_to(2);
    ASSERT_EQ(to.size(), 1u) << "sent to node 2 once";
    EXPECT_EQ(sent.size(), 1u);
    pfmt_command c;
    memcpy(&c, to[0].bytes.data() + 48, sizeof c);
    EXPECT_EQ(c.kind, TRK_KIND_COMMAND);
    EXPECT_EQ(c.flags & (TRK_CLASS_TARGET | TRK_GLOBALIZED), TRK_CLASS_TARGET | TRK_GLOBALIZED);
    EXPECT_EQ(to[0].head().handle_count, 0) << "the class, no handle";
    answer({enumerated(RM_RSP_LAST)});
    EXPECT_EQ(protocol_error(), 0u);
    EXPECT_TRUE(s.nothing_more()) << "TestRM's late answer is not the client's";
    delivered();
    sent.clear();
    feed(2, responses({peer_record(104, 0, to[0].head(), true, id_of(3))}));
    turn();
    to = commands_to(3);
    ASSERT_EQ(to.size(), 1u) << "node 2's redirect: sent to node 3 once";
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(s.nothing_more());
    delivered();
    sent.clear();
    feed(3, responses({peer_record(112, 0, to[0].head(), true)}));
    turn();
    const rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(m.records[0].size(), 112u - 24u) << "node 3's";
    EXPECT_EQ(get32(m.records[0], 8), 5u);
    EXPECT_EQ(get32(m.records[0], 12) & 1, 1u);
    EXPECT_TRUE(s.nothing_more());
    EXPECT_TRUE(sent.empty());
}

// A monitoring start (for a dynamic query the daemon answers) that TestRM says node 2
// serves: the query goes to node 2, and the next query of the resource goes there at once.
TEST_F(Redirect, ADynamicQueryOfAResourceServedElsewhereGoesThere)
{
    Client s;
    const Group g = query_sent(s, 1, 8, "Status", RM_CMD_START_MONITOR);
    std::string p(56, '\0');
    rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_START_MONITOR, 56, RM_RSP_LAST | RM_RSP_REDIRECT);
    h.node = rm_make_u64(id_of(2));
    h.word40 = RM_NONE;
    memcpy(&p[0], &h, sizeof h);
    answer({p});
    turn();
    EXPECT_EQ(protocol_error(), 0u);
    for (uint32_t id = 1; id <= 2; ++id) {
        SCOPED_TRACE(id);
        const std::vector<Sent> to2 = commands_to(2);
        ASSERT_EQ(to2.size(), 1u) << "sent to node 2 once";
        expect_query_of(to2[0], 8, TRK_KIND_QUERY_DYN);
        EXPECT_TRUE(s.nothing_more());
        delivered();
        sent.clear();
        feed(2, responses({peer_record(112, 0, to2[0].head(), true)}));
        turn();
        const rsmtest::Message m = s.receive();
        ASSERT_EQ(m.records.size(), 1u);
        EXPECT_EQ(m.records[0].size(), 112u - 24u);
        EXPECT_EQ(get32(m.records[0], 8), id);
        EXPECT_EQ(get32(m.records[0], 12) & 1, 1u);
        EXPECT_TRUE(s.nothing_more());
        if (id == 2)
            break;
        // The instance is known to be elsewhere: no monitoring start here.
        ASSERT_EQ(s.send(rsmtest::group({query_of(8, "Status", 2)})), 0);
        turn();
        for (const Group &q : groups())
            EXPECT_NE(w16(q.command(0), 4), RM_CMD_START_MONITOR);
    }
}

// A subdivided class is served where its handles say: a redirect is the manager's error.
class RedirectSubdivided : public Redirect {
protected:
    std::string cdb_edit() const override { return EngineFixture::cdb_edit(); }
};

TEST_F(RedirectSubdivided, ARedirectOfASubdividedClassIsTheManagersError)
{
    Client s(false);
    const Group q = query_sent(s);
    // The log's 2610-214 line goes to standard error in process.
    fflush(stderr);
    const std::string log = "/tmp/resmond_redirect_test.err";
    const int saved = dup(2);
    const int f = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(f, 2);
    close(f);
    answer({redirected_values(q, id_of(2))});
    const uint32_t error = protocol_error();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(error, 219u);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(text.str().find("2610-214"), std::string::npos) << text.str();
    EXPECT_TRUE(rsmtest::turn_until([&] { return rm->rm_fd < 0; }, 2000));
    turn();
    EXPECT_TRUE(commands_to(2).empty());
    const rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(get32(m.records[0], 32), 0x4000Cu);
    EXPECT_TRUE(s.nothing_more());
}

} // namespace
