// Registrations in process: register, unregister and query-event commands of a client
// session through the intake and the whole registrations' area, with TestRM played by the
// test on its socket pair: where identifiers land in the connection's table and which
// ones close the connection, the event resource list's blocks and generations, a refresh
// that no longer sees a resource, what a quantum registration compiles, and a
// registration unregistered while its persistent attributes are being cached.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_counters.h"
#include "resmond_dcfg.h"
#include "resmond_engine_fixture.h"
#include "resmond_evgen.h"
#include "resmond_evreg.h"
#include "resmond_reg.h"
#include "resmond_sami.h"
#include "resmond_test_util.h"

namespace {

using rsmtest::Cmd;
using rsmtest::Group;
using rsmtest::Message;
using rsmtest::bytes_of;
using rsmtest::w16;
using rsmtest::w32;

constexpr uint32_t kStatus = 0, kTick = 3, kValue = 2;
constexpr uint32_t kToken = 5;

uint32_t r32(const std::vector<unsigned char> &b, size_t at)
{
    uint32_t v;
    memcpy(&v, &b.at(at), 4);
    return v;
}
// The message text of an answer record (its offset at 40).
std::string text_of(const std::vector<unsigned char> &b)
{
    const uint32_t at = r32(b, 40);
    return at == 0 || at == RSM_NONE || at >= b.size() ? "" : std::string(reinterpret_cast<const char *>(&b[at]));
}

// Register by handle of TestClass resource {1, id1}: the expression, re-arm expression,
// options and the persistent attributes to return.
std::vector<unsigned char> reg_handle(uint32_t reg_id, uint32_t id1, const char *expr, const char *rearm = nullptr,
                                      uint32_t options = 0, std::vector<const char *> pattrs = {})
{
    Cmd c(0x40000004, 68 + 4 * static_cast<uint32_t>(pattrs.size()), reg_id);
    c.w(16, reg_id).w(32, 1).w(36, id1).w(52, options).s(56, expr).s(60, rearm).names(64, pattrs);
    return c.done();
}
std::vector<unsigned char> unreg(uint32_t reg_id) { return Cmd(0x10000008, 32, reg_id).w(16, reg_id).done(); }
std::vector<unsigned char> qevent(uint32_t reg_id) { return Cmd(0x02000032, 32, reg_id).w(16, reg_id).done(); }

constexpr uint32_t kImmedEval = 2; // MC_REG_OPTS_IMMED_EVAL

// A session whose registration identifiers split as the client library's do: the high
// half the first index, the low half the second.
struct Client : rsmtest::Client {
    Client()
    {
        const uint32_t words[4] = {0xFFFF, 16, 0xFFFF, 0};
        memcpy(connection()->split, words, sizeof words);
    }
};

zt_resource_handle_t handle_of(uint32_t id1)
{
    zt_resource_handle_t h = {};
    h.header = 1;
    h.id.id1 = id1;
    return h;
}

class Registrations : public rsmtest::EngineFixture {
protected:
    static void SetUpTestSuite()
    {
        EngineFixture::SetUpTestSuite();
        resmond_register_engine(diz_process_notify);
        resmond_register_events();
    }
    void TearDown() override
    {
        owner.reset(); // its registrations undone while their instances are there
        sami_reset();
        EngineFixture::TearDown();
    }
    // The records of every message the client has now.
    std::vector<std::vector<unsigned char>> answers(rsmtest::Session &s)
    {
        std::vector<std::vector<unsigned char>> out;
        for (Message m = s.receive(); !m.closed; m = s.receive())
            out.insert(out.end(), m.records.begin(), m.records.end());
        return out;
    }
    rsm_ctb *registration(rsmtest::Session &s, uint32_t reg_id)
    {
        return reg_get_reg_ctb(s.connection(), reg_id, -1);
    }
    // The class bind, the resource bind (RCP token kToken) and the group that waited.
    Group bound()
    {
        Group g = bind_class_then_group();
        EXPECT_EQ(w16(g.command(0), 4), RM_CMD_BIND_RCP);
        answer({rcp_bound(g, kToken)});
        std::vector<Group> next = groups();
        EXPECT_EQ(next.size(), 1u);
        return next.empty() ? Group{} : next[0];
    }
    // A manager's answer of one entry to group g's command `code`: the values answer's head
    // (no value area), one entry, the count at 48.
    template <class Entry> std::string one_entry(const Group &g, uint16_t code, const Entry &e)
    {
        std::string p(56, '\0');
        p += bytes_of(e);
        rm_response_head h = rsmtest::response_head(g, 0, 0, code, static_cast<uint32_t>(p.size()));
        h.word40 = RM_NONE;
        memcpy(&p[0], &h, sizeof h);
        const uint32_t one = 1;
        memcpy(&p[48], &one, 4);
        return p;
    }
    // The answer to a 0x4020 of Status: its first value.
    std::string started(const Group &g, int32_t value)
    {
        rm_rsp_monitor_entry e = {};
        e.id = w32(g.command(0), 20);
        e.cell = RM_NONE;
        e.type = ZT_INT32;
        e.value.word[0] = static_cast<uint32_t>(value);
        e.error = RM_NONE;
        return one_entry(g, RM_CMD_START_MONITOR, e);
    }
    // The answer to a 0x401E of Value.
    std::string enabled(const Group &g, int32_t value)
    {
        rm_rsp_attr_entry e = {kValue, ZT_INT32, {}, RM_NONE, 0};
        e.value.word[0] = static_cast<uint32_t>(value);
        return one_entry(g, RM_CMD_ENABLE_PATTRS, e);
    }
    std::unique_ptr<Client> owner = std::make_unique<Client>();
    Client &client = *owner;
};

// Where an identifier lands: first index (shift 1, mask 1), second index (shift 2, mask 2),
// the first-level array grown to index + 1, the second to index + 8; an unregister frees
// the entry, the second one is refused.
TEST_F(Registrations, IdentifiersSplitIntoTheTableAndUnregisterFreesThem)
{
    const struct {
        uint32_t split[4];
        uint32_t id;
        uint32_t first, second;
    } cases[] = {
        {{0xFFFF, 16, 0xFFFF, 0}, 0x00010002, 1, 2},
        {{0xFFFF, 16, 0xFFFF, 0}, 0x00000000, 0, 0},
        {{0xFF, 8, 0xFF, 0}, 0x1234, 0x12, 0x34},
        {{0xF, 28, 0xFFFF, 4}, 0x30000050, 3, 5},
    };
    // The long status's "Events regstrd", "Events unregstrd", "Insts assigned" and "Insts
    // unassigned".
    auto counted = [] { return std::vector<uint32_t>(daemon_cntrs + 28, daemon_cntrs + 32); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        Client s;
        memcpy(s.connection()->split, c.split, sizeof c.split);
        std::vector<uint32_t> before = counted();
        ASSERT_EQ(s.send(rsmtest::group({reg_handle(c.id, 7, "Status > 1")})), 0);
        EXPECT_EQ(counted(), (std::vector<uint32_t>{before[0] + 1, before[1], before[2] + 1, before[3]}));
        std::vector<std::vector<unsigned char>> a = answers(s);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(r32(a[0], 4), 0x40000004u);
        EXPECT_EQ(r32(a[0], 12), RSM_RSP_LAST);
        EXPECT_EQ(r32(a[0], 16), c.id);
        EXPECT_EQ(r32(a[0], 32), 0u);
        EXPECT_EQ(s.connection()->reg_table_count, c.first + 1);
        EXPECT_EQ(reg_table_size(s.connection(), c.first), c.second + 8);
        EXPECT_NE(registration(s, c.id), nullptr);

        for (uint32_t error : {0u, 0x30027u}) {
            ASSERT_EQ(s.send(rsmtest::group({unreg(c.id)})), 0);
            a = answers(s);
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(r32(a[0], 4), 0x10000008u);
            EXPECT_EQ(r32(a[0], 16), c.id);
            EXPECT_EQ(r32(a[0], 32), error);
            if (error != 0) {
                EXPECT_EQ(text_of(a[0]),
                          "2610-345 The specified registration ID does not match a registered event.\n");
            }
            EXPECT_EQ(registration(s, c.id), nullptr);
        }
        EXPECT_EQ(counted(), (std::vector<uint32_t>{before[0] + 1, before[1] + 1, before[2] + 1, before[3] + 1}));
    }
}

// A register the connection cannot file makes its group malformed: the connection closes
// without an answer to it, and the daemon serves the next client.
TEST_F(Registrations, AnIdentifierInUseOrBeyondTheTableClosesTheConnection)
{
    struct Step {
        std::vector<uint32_t> ids; // one group of registers, or of unregisters
        bool unregister;
    };
    const struct {
        const char *why;
        std::vector<Step> steps;
        size_t closing; // the step that closes, steps.size(): none
    } cases[] = {
        {"the same identifier again", {{{5}, false}, {{5}, false}}, 1},
        {"twice in one group", {{{5, 5}, false}}, 0},
        {"in use by a register of an earlier group", {{{6}, false}, {{7, 6}, false}}, 1},
        {"free again once unregistered", {{{5}, false}, {{5}, true}, {{5}, false}}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Client s;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            std::vector<std::vector<unsigned char>> cmds;
            for (uint32_t id : c.steps[i].ids)
                cmds.push_back(c.steps[i].unregister ? unreg(id) : reg_handle(id, 7, "Status > 1"));
            const int r = s.send(rsmtest::group(cmds));
            if (i == c.closing) {
                EXPECT_EQ(r, -1);
                EXPECT_TRUE(answers(s).empty()) << "no answer to the malformed group";
                break;
            }
            EXPECT_EQ(r, 0);
            EXPECT_EQ(answers(s).size(), c.steps[i].ids.size());
        }
    }
    Client next;
    ASSERT_EQ(next.send(rsmtest::group({reg_handle(5, 7, "Status > 1")})), 0);
    EXPECT_EQ(answers(next).size(), 1u);
}

// Identifiers of a new first index each and the last second index: each files 16 bytes
// of slot and 65543 entries; the fifteenth fits in 4 MiB, the sixteenth closes.
TEST_F(Registrations, TheTableGrowsToItsBoundOnly)
{
    Client s;
    for (uint32_t i = 0; i < 15; ++i) {
        ASSERT_EQ(s.send(rsmtest::group({reg_handle(i << 16 | 0xFFFF, 7, "Status > 1")})), 0) << i;
        ASSERT_EQ(answers(s).size(), 1u);
    }
    EXPECT_LE(reg_table_bytes(s.connection()), RSM_REG_TABLE_MAX);
    EXPECT_EQ(s.send(rsmtest::group({reg_handle(15u << 16 | 0xFFFF, 7, "Status > 1")})), -1);
}

// What a registration compiles: a quantum attribute's is true on an occurrence, without
// an expression of its own.
TEST_F(Registrations, AQuantumRegistrationHasNoCompiledExpression)
{
    const struct {
        const char *expr, *rearm;
        bool expr_compiled, rearm_compiled;
    } cases[] = {
        {"Tick", nullptr, false, false},
        {"Status > 1", nullptr, true, false},
        {"Status > 1", "Status < 1", true, true},
    };
    uint32_t id = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        ASSERT_EQ(client.send(rsmtest::group({reg_handle(id, 7, c.expr, c.rearm)})), 0);
        ASSERT_EQ(answers(client).size(), 1u);
        rsm_ctb *b = registration(client, id);
        ASSERT_NE(b, nullptr);
        const auto *r = static_cast<const event_reg_cb_t *>(b->trk_ereg);
        EXPECT_EQ(r->expr != nullptr, c.expr_compiled);
        EXPECT_EQ(r->rearm != nullptr, c.rearm_compiled);
        EXPECT_EQ(reg_record(b)->attr_id, c.expr_compiled ? kStatus : kTick);
        ++id;
    }
}

// The event resource list: a handle added again keeps its one block (its generation
// follows the refresh); a refresh that starts a generation and deletes what it did not see
// ends the unseen resource's predicate with an event flagged as no longer matching.
TEST_F(Registrations, RefreshKeepsSeenResourcesAndUnassignsTheOthers)
{
    ASSERT_EQ(client.send(rsmtest::group({reg_handle(1, 7, "Status > 1", nullptr, kImmedEval)})), 0);
    ASSERT_EQ(answers(client).size(), 1u);
    rsm_ctb *b = registration(client, 1);
    ASSERT_NE(b, nullptr);
    auto *r = static_cast<event_reg_cb_t *>(b->trk_ereg);
    EXPECT_EQ(r->erb_count, 1u);
    Group start = bound();
    ASSERT_EQ(w16(start.command(0), 4), RM_CMD_START_MONITOR);
    answer({started(start, 3)});
    std::vector<std::vector<unsigned char>> a = answers(client);
    ASSERT_EQ(a.size(), 1u) << "the immediate evaluation";
    EXPECT_EQ(r32(a[0], 56), static_cast<uint32_t>(MC_EVENT_IMMED_EVAL)) << "3 > 1";
    ASSERT_EQ(r->preds_used, 1u);
    rsm_rhcb *rh7 = r->erb_head->rhcb;
    const uint16_t refs = rh7->rh_refs;

    const zt_resource_handle_t h7 = handle_of(7), h8 = handle_of(8);
    reg_add_refresh_event_rsrc_list(b, &h7, 1, ERL_REFRESH, ERL_NEW_GENERATION, 0);
    EXPECT_EQ(r->erb_count, 1u) << "one block a resource";
    EXPECT_EQ(r->erb_tree.count, 1u);
    EXPECT_EQ(r->erb_head->generation, 1u);
    EXPECT_EQ(rh7->rh_refs, refs) << "no second reference";

    // Resource 8 joins; the next refresh sees only 8: 7 leaves with its last event.
    reg_add_refresh_event_rsrc_list(b, &h8, 1, ERL_NEW, 0, 0);
    EXPECT_EQ(r->erb_count, 2u);
    reg_add_refresh_event_rsrc_list(b, &h8, 1, ERL_REFRESH, ERL_NEW_GENERATION | ERL_DELETE_UNSEEN, node_ID);
    ASSERT_EQ(r->erb_count, 1u);
    EXPECT_EQ(r->erb_head->rhcb->rh_handle.id.id1, 8u);
    int detail = 0;
    for (int i = 0; i < 4; ++i)
        rsm_loop_turn(&detail);
    a = answers(client);
    bool unassigned = false;
    for (const auto &e : a)
        if (r32(e, 4) == 0x20000030 && r32(e, 64) == 7) {
            EXPECT_EQ(r32(e, 56) & (MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_MATCH),
                      static_cast<uint32_t>(MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_MATCH));
            EXPECT_EQ(r32(e, 32), 0u) << "without error";
            unassigned = true;
        }
    EXPECT_TRUE(unassigned);
    var_inst_t *v7 = static_cast<rsrc_inst_t *>(rh7->rh_inst)->vars[kStatus];
    EXPECT_EQ(v7->preds, nullptr) << "7's predicate ended";
}

// A query event: one answer per resource with the number of events it made, flagged as
// the query's; a registration without resources gets one empty answer.
TEST_F(Registrations, QueryEventsCountTheirEvents)
{
    ASSERT_EQ(client.send(rsmtest::group({reg_handle(1, 7, "Status > 1")})), 0);
    ASSERT_EQ(answers(client).size(), 1u);
    Group start = bound();
    answer({started(start, 5)});
    std::vector<std::vector<unsigned char>> a = answers(client);
    ASSERT_EQ(a.size(), 1u) << "Status 5 > 1";

    ASSERT_EQ(client.send(rsmtest::group({qevent(1)})), 0);
    a = answers(client);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(r32(a[0], 4), 0x20000030u);
    EXPECT_TRUE(r32(a[0], 56) & MC_EVENT_QUERY_EVENT);
    EXPECT_EQ(r32(a[1], 4), 0x02000032u);
    EXPECT_EQ(r32(a[1], 12), RSM_RSP_LAST);
    EXPECT_EQ(r32(a[1], 16), 1u);
    EXPECT_EQ(r32(a[1], 56), 1u) << "the count matches the events";

    // Without resources: its only resource was undefined and left it.
    rsm_ctb *b = registration(client, 1);
    const zt_resource_handle_t h7 = handle_of(7);
    reg_remove_from_event_rsrc_list(b, &h7, 1, 0);
    int detail = 0;
    for (int i = 0; i < 4; ++i)
        rsm_loop_turn(&detail);
    answers(client);
    ASSERT_EQ(client.send(rsmtest::group({qevent(1)})), 0);
    a = answers(client);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(r32(a[0], 4), 0x02000032u);
    EXPECT_EQ(r32(a[0], 12), RSM_RSP_LAST);
    EXPECT_EQ(r32(a[0], 32), 0u);
    EXPECT_EQ(r32(a[0], 56), 0u);

    ASSERT_EQ(client.send(rsmtest::group({qevent(99)})), 0);
    a = answers(client);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(r32(a[0], 32), 0x30027u);
}

// Persistent attributes to return: the registration waits for their caching; unregistered
// meanwhile, the caching is stopped when it completes and nothing is assigned.
TEST_F(Registrations, UnregisteredWhileCachingStopsTheCaching)
{
    ASSERT_EQ(client.send(rsmtest::group({reg_handle(1, 7, "Status > 1", nullptr, 0, {"Value"})})), 0);
    ASSERT_EQ(answers(client).size(), 1u);
    rsm_ctb *b = registration(client, 1);
    ASSERT_NE(b, nullptr);
    Group enable = bound();
    ASSERT_EQ(w16(enable.command(0), 4), RM_CMD_ENABLE_PATTRS);
    EXPECT_TRUE(b->trk_flags & TRK_PAC_WAIT);

    ASSERT_EQ(client.send(rsmtest::group({unreg(1)})), 0);
    std::vector<std::vector<unsigned char>> a = answers(client);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(r32(a[0], 32), 0u);

    answer({enabled(enable, 4)});
    std::vector<Group> after = groups();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(w16(after[0].command(0), 4), RM_CMD_DISABLE_PATTRS) << "caching stopped, no monitoring started";
    zt_resource_handle_t key = handle_of(7);
    void *object = &key;
    ASSERT_EQ(rst_find(&rsm_class(1)->rh_tree, &object), 1);
    const auto *rh = static_cast<const rsm_rhcb *>(object);
    const auto *ri = static_cast<const rsrc_inst_t *>(rh->rh_inst);
    ASSERT_NE(ri, nullptr);
    EXPECT_TRUE(ri->n_vars == 0 || ri->vars[kStatus] == nullptr || ri->vars[kStatus]->preds == nullptr)
        << "nothing assigned";
    EXPECT_TRUE(answers(client).empty()) << "no event after the unregister's answer";
}

// Resources that join a registration together have their persistent attributes cached by
// one multi-command: one bind for all of them, then one group per resource under one
// tracking index.
TEST_F(Registrations, ResourcesJoiningTogetherCacheInOneMultiCommand)
{
    ASSERT_EQ(client.send(rsmtest::group({reg_handle(1, 7, "Status > 1", nullptr, 0, {"Value"})})), 0);
    ASSERT_EQ(answers(client).size(), 1u);
    rsm_ctb *b = registration(client, 1);
    ASSERT_NE(b, nullptr);
    Group enable = bound();
    ASSERT_EQ(w16(enable.command(0), 4), RM_CMD_ENABLE_PATTRS);
    answer({enabled(enable, 4)});
    std::vector<Group> gs = groups();
    ASSERT_EQ(gs.size(), 1u);
    ASSERT_EQ(w16(gs[0].command(0), 4), RM_CMD_START_MONITOR);
    answer({started(gs[0], 0)});
    answers(client);

    const zt_resource_handle_t joining[] = {handle_of(8), handle_of(9)};
    reg_add_refresh_event_rsrc_list(b, joining, 2, ERL_NEW, 0, 0);
    gs = groups();
    ASSERT_EQ(gs.size(), 1u);
    ASSERT_EQ(w16(gs[0].command(0), 4), RM_CMD_BIND_RCP);
    EXPECT_EQ(w32(gs[0].command(0), 8), 2u) << "one bind for both";
    answer({rcp_bound(gs[0], kToken + 1)});
    gs = groups();
    ASSERT_EQ(gs.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w16(gs[i].command(0), 4), RM_CMD_ENABLE_PATTRS);
        EXPECT_EQ(gs[i].tracking(), gs[0].tracking()) << "one block";
        EXPECT_EQ(gs[i].target(0).handle_index, i);
        EXPECT_EQ(gs[i].target(0).rcp_token, kToken + 1 + i);
    }
    answer({enabled(gs[0], 5), enabled(gs[1], 6)});
    gs = groups();
    ASSERT_FALSE(gs.empty()) << "the two resources' monitoring starts once both are cached";
    for (const Group &g : gs)
        EXPECT_EQ(w16(g.command(0), 4), RM_CMD_START_MONITOR);
}

// ---- A peer domain's node table reloaded under the registrations of its sessions.

// What the peer sender was handed: each block's kind and the node it names (65535: a
// list or the class's nodes), a selection when it carries one.
struct Sent {
    uint8_t kind;
    uint32_t node;
    std::string selection;
};
std::vector<Sent> sent_to_peers;
void record_peer_send(rsm_ctb *b)
{
    Sent s{b->trk_kind, (b->trk_flags & TRK_ONE_NODE) ? b->trk_target_node.node : 65535u, ""};
    if (b->trk_kind == TRK_KIND_START_SAMI)
        s.selection = static_cast<const rsm_sami_record *>(b->trk_xcb->pieces[0].addr)->selection;
    sent_to_peers.push_back(s);
    b->trk_refs -= 1;
    free_ctb_check(b);
}

struct TableNode {
    uint64_t id;
    uint16_t number;
    const char *name;
};

// A session of peer-domain scope (the client asked for it: options 2).
struct DomainClient : Client {
    DomainClient()
    {
        rsm_lccb *c = connection();
        c->flags = (c->flags & ~LCCB_SCOPE_BITS) | LCCB_SCOPE_SR;
        c->options = 2;
        c->domain = &cluster_domain_info[0];
        c->node_name = "nodeA";
    }
};

class DomainReloads : public Registrations {
protected:
    void SetUp() override
    {
        Registrations::SetUp();
        saved_flags = resmond_flags;
        resmond_flags |= RSM_PEER_DOMAIN;
        rsm_register_engine_later({record_peer_send, nullptr});
        sent_to_peers.clear();
        me = {node_ID, 1, "nodeA"};
        ASSERT_EQ(system(("mkdir -p " + rsm_cluster_path("cfg")).c_str()), 0);
        ASSERT_EQ(reload({me, kNodeC}), 0);
        ASSERT_EQ(node_number_SR, 1u);
    }
    void TearDown() override
    {
        domain_client.reset();
        Registrations::TearDown();
        rsm_register_engine_later({});
        dcfg_clear_record(&cluster_domain_info[0]);
        node_number_SR = 0;
        resmond_flags = saved_flags;
    }
    // The peer domain's table of these nodes, taken in by request 261: its answer.
    int reload(const std::vector<TableNode> &nodes)
    {
        std::string entries;
        for (const TableNode &n : nodes) {
            char e[160];
            snprintf(e, sizeof e, "%s{'node_id': %llu, 'node_number': %u, 'names': ['%s'], 'seq': %u}",
                     entries.empty() ? "" : ", ", static_cast<unsigned long long>(n.id), n.number, n.name, ++seq);
            entries += e;
        }
        const std::string out = rsm_cluster_path("cfg/ztdiz.srcntbl.4242");
        const std::string script = "/tmp/rsmtest_srcntbl.py";
        std::ofstream(script) << "import sys\nsys.path.insert(0, '" << rsmtest::source_dir()
                              << "/diz/mcdaemon/tests')\nfrom dizcdb import tables\nopen('" << out
                              << "', 'wb').write(tables.build({'type': 4, 'seq': " << seq << ", 'entries': ["
                              << entries << "]}))\n";
        if (system(("PYTHONDONTWRITEBYTECODE=1 python3 " + script).c_str()) != 0)
            return -1;
        const int rc = dcfg_request(3, 0, "4242");
        int detail = 0;
        for (int i = 0; i < 4; ++i)
            rsm_loop_turn(&detail);
        return rc;
    }
    // Register by handle of resource {id3} of TestClass on node `node`.
    std::vector<unsigned char> reg_on_node(uint32_t reg_id, uint64_t node, uint32_t id3)
    {
        rsmtest::Cmd c(0x40000004, 68, reg_id);
        c.w(16, reg_id).w(32, 0x4001).w(36, static_cast<uint32_t>(node >> 32)).w(40, static_cast<uint32_t>(node));
        c.w(44, id3).w(52, 0).s(56, "Status > 1").s(60, nullptr);
        return c.done();
    }
    std::vector<unsigned char> reg_select(uint32_t reg_id, const char *selection)
    {
        rsmtest::Cmd c(0x48000003, 68, reg_id);
        c.w(16, reg_id).s(32, "TestClass").s(36, selection).w(52, 0).s(56, "Status > 1").s(60, nullptr).w(64, 0);
        return c.done();
    }
    static constexpr TableNode kNodeB = {0xB2, 2, "nodeB"}, kNodeC = {0xC3, 3, "nodeC"};
    uint32_t saved_flags = 0;
    uint32_t seq = 0;
    TableNode me{};
    std::unique_ptr<DomainClient> domain_client = std::make_unique<DomainClient>();
    DomainClient &peer_client = *domain_client;
};

// A node the reload drops: the registrations' resources on it leave their event resource
// lists, each with its last event (unassigned, no longer matching, the node's name);
// resources on other nodes stay.
TEST_F(DomainReloads, ADroppedNodesResourcesLeaveTheRegistrations)
{
    ASSERT_EQ(reload({me, kNodeB, kNodeC}), 0);
    for (const auto &[id, node] : {std::pair{1u, kNodeC.id}, std::pair{2u, kNodeB.id}}) {
        ASSERT_EQ(peer_client.send(rsmtest::group({reg_on_node(id, node, 7)})), 0);
        ASSERT_EQ(answers(peer_client).size(), 1u);
    }
    ASSERT_EQ(sent_to_peers.size(), 2u) << "each registration went to its resource's node";
    rsm_ctb *on_c = registration(peer_client, 1), *on_b = registration(peer_client, 2);
    ASSERT_NE(on_c, nullptr);
    ASSERT_NE(on_b, nullptr);
    const auto *rc = static_cast<const event_reg_cb_t *>(on_c->trk_ereg);
    const auto *rb = static_cast<const event_reg_cb_t *>(on_b->trk_ereg);
    ASSERT_EQ(rc->erb_count, 1u);
    ASSERT_EQ(rb->erb_count, 1u);

    ASSERT_EQ(reload({me, kNodeB}), 0);
    EXPECT_EQ(rc->erb_count, 0u) << "node C's resource left";
    EXPECT_EQ(rb->erb_count, 1u) << "node B's stays";
    const std::vector<std::vector<unsigned char>> a = answers(peer_client);
    ASSERT_EQ(a.size(), 1u) << "one event, for C's resource";
    EXPECT_EQ(r32(a[0], 4), 0x20000030u);
    EXPECT_EQ(r32(a[0], 16), 1u) << "registration 1's";
    EXPECT_EQ(r32(a[0], 56), static_cast<uint32_t>(MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_MATCH));
    EXPECT_EQ(r32(a[0], 32), 0u) << "without error";
    const uint32_t name_at = r32(a[0], 84);
    ASSERT_LT(name_at, a[0].size());
    EXPECT_STREQ(reinterpret_cast<const char *>(&a[0][name_at]), "nodeC");
}

// A node the reload adds: a registration whose selection names it takes it as its target
// and its match set starts there (through the peer sender), with the selection
// validated again.
TEST_F(DomainReloads, AnAddedNodeJoinsTheSelectionsThatNameIt)
{
    ASSERT_EQ(peer_client.send(rsmtest::group({reg_select(1, "NodeNameList |< {\"nodeB\"}")})), 0);
    ASSERT_EQ(answers(peer_client).size(), 1u);
    rsm_ctb *b = registration(peer_client, 1);
    ASSERT_NE(b, nullptr);
    ASSERT_FALSE(b->trk_flags & TRK_ONE_NODE);
    ASSERT_NE(b->trk_target_node.list, nullptr);
    EXPECT_EQ(b->trk_target_node.list->count, 0u) << "no node is named nodeB yet";
    EXPECT_FALSE(b->trk_flags & TRK_SAMI);
    EXPECT_TRUE(sent_to_peers.empty());

    ASSERT_EQ(reload({me, kNodeB, kNodeC}), 0);
    ASSERT_EQ(sent_to_peers.size(), 1u);
    EXPECT_EQ(sent_to_peers[0].kind, TRK_KIND_START_SAMI);
    EXPECT_EQ(sent_to_peers[0].node, kNodeB.number);
    EXPECT_EQ(sent_to_peers[0].selection, static_cast<const char *>(b->trk_xcb->pieces[1].addr))
        << "the selection as validated again";
    EXPECT_TRUE(b->trk_flags & TRK_ONE_NODE);
    EXPECT_EQ(b->trk_target_node.node, kNodeB.number);
    EXPECT_TRUE(b->trk_flags & TRK_SAMI);
    EXPECT_TRUE(answers(peer_client).empty());
}

// A reload that changes nothing: no registration moves, no command goes to a peer, no
// event to the client.
TEST_F(DomainReloads, AReloadWithoutChangesTouchesNothing)
{
    ASSERT_EQ(reload({me, kNodeB, kNodeC}), 0);
    ASSERT_EQ(peer_client.send(rsmtest::group({reg_on_node(1, kNodeC.id, 7),
                                               reg_select(2, "NodeNameList |< {\"nodeB\"}")})),
              0);
    ASSERT_EQ(answers(peer_client).size(), 2u);
    rsm_ctb *by_handle = registration(peer_client, 1), *by_selection = registration(peer_client, 2);
    ASSERT_NE(by_handle, nullptr);
    ASSERT_NE(by_selection, nullptr);
    ASSERT_TRUE(by_selection->trk_flags & TRK_ONE_NODE);
    const std::string selection = static_cast<const char *>(by_selection->trk_xcb->pieces[1].addr);
    sent_to_peers.clear();

    ASSERT_EQ(reload({me, kNodeB, kNodeC}), 0);
    EXPECT_TRUE(sent_to_peers.empty()) << sent_to_peers.size() << " commands to peers";
    EXPECT_TRUE(answers(peer_client).empty());
    EXPECT_EQ(static_cast<const event_reg_cb_t *>(by_handle->trk_ereg)->erb_count, 1u);
    EXPECT_TRUE(by_selection->trk_flags & TRK_ONE_NODE);
    EXPECT_EQ(by_selection->trk_target_node.node, kNodeB.number);
    EXPECT_EQ(static_cast<const char *>(by_selection->trk_xcb->pieces[1].addr), selection);
}

} // namespace
