// Match sets, first in process (the engine fixture's TestRM on a socket pair, a
// registration block of the test's own, what the answers do to it recorded through the
// match-set area's sinks, the messages for peers caught before the peer queue), then
// against resmond on a node with testrm: registrations by selection, their 0x4023 and the
// events of testrm's match-set changes.
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_counters.h"
#include "resmond_domain.h"
#include "resmond_engine_fixture.h"
#include "resmond_evreg.h"
#include "resmond_index.h"
#include "resmond_matchset_mc.h"
#include "resmond_nodes.h"
#include "resmond_sami.h"
#include "resmond_svc.h"
#include "resmond_testrm_node.h"

namespace {

using rsmtest::bytes_of;
using rsmtest::Group;
using rsmtest::w16;
using rsmtest::w32;

const char kSelection[] = "Value > 10";

// What the answers did to registrations, in order.
std::vector<std::string> done;
std::vector<rsm_smb *> to_peers;

std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

void add_refresh(rsm_ctb *, const zt_resource_handle_t *h, uint32_t n, int kind, uint32_t options, uint64_t node_id)
{
    std::string s = "add kind " + std::to_string(kind) + " options " + std::to_string(options) + " node " +
                    (node_id == node_ID ? "here" : "other") + " handles";
    for (uint32_t i = 0; i < n; ++i)
        s += " " + std::to_string(h[i].id.id1);
    done.push_back(s);
}
void remove(rsm_ctb *, const zt_resource_handle_t *h, uint32_t n, int reason)
{
    std::string s = "remove reason " + std::to_string(reason) + " handles";
    for (uint32_t i = 0; i < n; ++i)
        s += " " + std::to_string(h[i].id.id1);
    done.push_back(s);
}
int err_event(rsm_ctb *, const zt_resource_handle_t *h, uint32_t error, int message, const char *, const char *ffdc,
              uint32_t, const char *node_name, uint32_t)
{
    const bool all_ones = memcmp(h, &invalid_resource_handle, sizeof *h) == 0;
    done.push_back("error " + hex(error) + " message " + std::to_string(message) + (all_ones ? " all-ones" : "") +
                   (ffdc != nullptr ? std::string(" ffdc ") + ffdc : "") +
                   (node_name != nullptr ? std::string(" node ") + node_name : ""));
    return 1;
}
void peers_answer_nothing(rsm_ctb *b)
{
    b->trk_refs -= 1;
    cmd_release_internal(b);
}
void catch_smb(rsm_smb *s) { to_peers.push_back(s); }

zt_resource_handle_t handle(uint32_t id1)
{
    zt_resource_handle_t h = {};
    h.header = 1;
    h.id.id1 = id1;
    return h;
}

std::string u32s(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words)
        out += bytes_of(w);
    return out;
}

// The answer to group g's 0x4023: its handles, or an error record (with a failure
// identifier) and none.
std::string start_answer(const Group &g, const std::vector<uint32_t> &ids, uint32_t error = 0,
                         const char *ffdc = nullptr)
{
    std::string p(52, '\0');
    for (uint32_t id : ids)
        p += bytes_of(handle(id));
    uint32_t err_at = RM_NONE;
    if (error != 0) {
        err_at = static_cast<uint32_t>(p.size());
        rm_error_record r = {};
        r.id = static_cast<int32_t>(error);
        r.ffdc = r.catalog = r.text = RM_NONE;
        if (ffdc != nullptr)
            r.ffdc = err_at + static_cast<uint32_t>(sizeof r);
        p += bytes_of(r);
        if (ffdc != nullptr)
            p += std::string(ffdc) + '\0';
        p.resize((p.size() + 7) & ~size_t{7});
    }
    rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_START_MATCH_SET, static_cast<uint32_t>(p.size()));
    h.word40 = err_at;
    memcpy(&p[0], &h, sizeof h);
    const uint32_t n = static_cast<uint32_t>(ids.size());
    memcpy(&p[48], &n, 4);
    return p;
}

std::string stop_answer(const Group &g)
{
    std::string p(48, '\0');
    rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_STOP_MATCH_SET, 48);
    h.word40 = RM_NONE;
    memcpy(&p[0], &h, sizeof h);
    return p;
}

// 0x2008 for resource id1: the changes {match set id, change type}.
std::string changes(uint32_t id1, const std::vector<std::pair<uint64_t, uint32_t>> &entries)
{
    std::string body = bytes_of(handle(id1)) + u32s({static_cast<uint32_t>(entries.size()), 0});
    for (const auto &[id, change] : entries)
        body += bytes_of(rm_match_set_entry{rm_make_u64(id), change});
    rm_notify_head h = {};
    const uint32_t length = static_cast<uint32_t>(sizeof h + body.size());
    h.head = {rm_length_kind(RM_KIND_NOTIFICATION, length), RM_NTF_MATCH_SETS, 0};
    h.target = {RM_TARGET_RCCP, 0, 1, 0, 0};
    return bytes_of(h) + body;
}

std::string undefined(const std::vector<uint32_t> &ids)
{
    std::string body = u32s({static_cast<uint32_t>(ids.size())});
    for (uint32_t id : ids)
        body += bytes_of(handle(id));
    rm_notify_head h = {};
    const uint32_t length = static_cast<uint32_t>(sizeof h + body.size());
    h.head = {rm_length_kind(RM_KIND_NOTIFICATION, length), RM_NTF_UNDEFINED, 0};
    h.target = {RM_TARGET_RCCP, 0, 1, 0, 0};
    return bytes_of(h) + body;
}

// Table rows are named by their index (their texts say what they are).
const auto case_name = [](const auto &info) { return "case" + std::to_string(info.index); };

uint64_t id_of(const match_set_rec_t *r) { return uint64_t{r->seq} << 32 | r->index; }

// A 0x4023 or 0x4024 as the daemon sent it.
struct MatchSetCmd {
    uint16_t code = 0;
    uint64_t id = 0;
    uint32_t options = 0;
    std::string selection;
};
MatchSetCmd parse(const Group &g)
{
    const std::string c = g.command(0);
    rm_u64 id;
    memcpy(&id, &c[8], sizeof id);
    MatchSetCmd m;
    m.code = w16(c, 4);
    m.id = rm_get_u64(id);
    if (m.code == RM_CMD_START_MATCH_SET) {
        EXPECT_EQ(w32(c, 0), (strlen(&c[20]) + 31) & ~size_t{7}) << "a start's length";
        m.options = w32(c, 16);
        m.selection = &c[20];
    } else {
        EXPECT_EQ(w32(c, 0), RM_CMD_STOP_MATCH_SET_LEN);
    }
    const rm_target t = g.target(0);
    EXPECT_EQ(t.type, RM_TARGET_RCCP);
    EXPECT_EQ(t.class_id, 1);
    return m;
}

class Sami : public rsmtest::EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        resmond_register_engine(diz_process_notify);
        resmond_register_events();
        sami_register_sinks({add_refresh, remove, err_event, nullptr});
        rsm_register_engine_later({peers_answer_nothing, catch_smb});
        done.clear();
        to_peers.clear();
    }
    void TearDown() override
    {
        for (rsm_smb *s : to_peers)
            free_smb(s);
        to_peers.clear();
        sami_reset();
        for (rsm_ctb *b : regs) {
            b->trk_flags &= ~TRK_REGISTERED;
            free_ctb_check(b);
        }
        EngineFixture::TearDown();
    }
    // A registration by selection of TestClass, ready, of a client that has gone.
    rsm_ctb *registration(uint32_t flags = TRK_SCOPE_LOCAL | TRK_SUBDIVIDED)
    {
        rsmtest::Session s(17, rsmtest::local_root().c_str());
        const std::vector<char> loc = rsmtest::locale_block();
        const rsm_identity *id = s.connection()->identity;
        rsm_ctb *b = alloc_ctb(1, loc.data(), static_cast<uint32_t>(loc.size()), id, TRK_CLIENT);
        b->trk_kind = TRK_KIND_REGISTER;
        b->trk_class_id = 1;
        b->trk_version = 17;
        b->trk_flags |= flags | TRK_REGISTERED;
        regs.push_back(b);
        return b;
    }
    // A start (or, without a selection, a stop) for the registration here, routed.
    rsm_ctb *sami_cmd(rsm_ctb *reg, bool start = true, bool keep = false, bool replace = false)
    {
        return cmdu_make_sami_cmd(reg, keep, -1, replace, start ? kSelection : nullptr, start ? sizeof kSelection : 0);
    }
    // The first match set's start, the class bind answered before it.
    Group first_start(rsm_ctb *reg, bool keep = false, bool replace = false)
    {
        sami_cmd(reg, true, keep, replace);
        return bind_class_then_group();
    }
    match_set_rec_t *only_record()
    {
        match_set_rec_t *r = sami_class_records(1);
        EXPECT_NE(r, nullptr);
        if (r != nullptr) {
            EXPECT_EQ(r->next, nullptr) << "more than one match set";
        }
        return r;
    }
    size_t records() const
    {
        size_t n = 0;
        for (match_set_rec_t *r = sami_class_records(1); r != nullptr; r = r->next)
            ++n;
        return n;
    }
    std::vector<rsm_ctb *> regs;
};

// ---- The first answer of a start, by what the manager found.

struct StartCase {
    const char *name;
    bool keep, replace;
    std::vector<uint32_t> found;
    uint32_t error;
    uint32_t options;                // of the 0x4023 sent
    std::vector<std::string> done;   // what the registration hears
    uint16_t flags;                  // the record's afterwards
};
void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

const StartCase kStarts[] = {
    {"nothing found: only the record's state changes", false, false, {}, 0, 3, {}, 0x05},
    {"nothing found with KEEP_REG: additions only", true, false, {}, 0, 2, {}, 0x04},
    {"nothing found as a refresh: the registration's resources are refreshed to none", false, true, {}, 0, 3,
     {"add kind 4 options 3 node here handles"}, 0x07},
    {"two found: added as the first contents", false, false, {4, 9}, 0, 3,
     {"add kind 1 options 3 node here handles 4 9"}, 0x05},
    {"the manager's error", false, false, {}, 0x10001, 3,
     {"error 0x4000e message 130 all-ones ffdc ffdc-7"}, 0x09},
    {"served on another node, a subdivided class", false, false, {}, 0x20002, 3,
     {"error 0x40014 message 156 all-ones ffdc ffdc-7 node Unknown_Node_Name"}, 0x19},
};

class SamiStarts : public Sami, public ::testing::WithParamInterface<StartCase> {};

TEST_P(SamiStarts, FirstAnswer)
{
    const StartCase &c = GetParam();
    const uint32_t made = daemon_cntrs[CNT_SAMI_MADE];
    rsm_ctb *reg = registration();
    const Group g = first_start(reg, c.keep, c.replace);
    const MatchSetCmd m = parse(g);
    ASSERT_EQ(m.code, RM_CMD_START_MATCH_SET);
    match_set_rec_t *r = only_record();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(daemon_cntrs[CNT_SAMI_MADE], made + 1);
    EXPECT_EQ(m.id, id_of(r)) << "the match set identifier is the record's, not the registration's";
    EXPECT_EQ(m.options, c.options);
    EXPECT_EQ(m.selection, kSelection);
    EXPECT_EQ(r->reg_index, reg->trk_index);
    EXPECT_EQ(r->reg_seq, reg->trk_seq);
    EXPECT_EQ(r->flags & 0x0F, c.replace ? 0x02 | (c.keep ? 0 : 1) : (c.keep ? 0 : 1)) << "waiting for its answer";
    answer({start_answer(g, c.found, c.error, c.error != 0 ? "ffdc-7" : nullptr)});
    EXPECT_TRUE(rm->rm_fd >= 0 && !(rm->rm_conn_flags & RM_PROTO_ERROR));
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(r->flags, c.flags);
    EXPECT_TRUE(groups().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SamiStarts, ::testing::ValuesIn(kStarts), case_name);

// A registration whose local part is no longer ready hears nothing, and the record still
// learns that its match set started.
TEST_F(Sami, AnswerForARegistrationNotReady)
{
    rsm_ctb *reg = registration();
    const Group g = first_start(reg);
    reg->trk_flags &= ~TRK_REGISTERED;
    answer({start_answer(g, {3})});
    reg->trk_flags |= TRK_REGISTERED;
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(only_record()->flags, 0x05);
}

// ---- Changes (0x2008) by identifier: only the current record's identifier counts.

struct ChangeCase {
    const char *name;
    int which;       // 0 the current match set, 1 a removed one whose index was taken again, 2 an index beyond
    uint32_t change;
    std::vector<std::string> done;
};
void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

const ChangeCase kChanges[] = {
    {"a new resource", 0, 2, {"add kind 3 options 3 node here handles 7"}},
    {"a resource that matches after a change", 0, 1, {"add kind 2 options 3 node here handles 7"}},
    {"a resource that no longer matches", 0, 0, {"remove reason 1 handles 7"}},
    {"the identifier of a removed match set, its index taken again", 1, 2, {}},
    {"an index beyond the records", 2, 2, {}},
};

class SamiChanges : public Sami, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SamiChanges, ByIdentifier)
{
    const ChangeCase &c = GetParam();
    rsm_ctb *reg = registration();
    Group g = first_start(reg);
    answer({start_answer(g, {})});
    const uint64_t old_id = id_of(only_record());
    // Stopped and started again: the new record takes the old one's index.
    sami_cmd(reg, false);
    std::vector<Group> gs = groups();
    ASSERT_EQ(gs.size(), 1u);
    EXPECT_EQ(parse(gs[0]).code, RM_CMD_STOP_MATCH_SET);
    EXPECT_EQ(parse(gs[0]).id, old_id);
    answer({stop_answer(gs[0])});
    EXPECT_EQ(records(), 0u);
    sami_cmd(reg);
    gs = groups();
    ASSERT_EQ(gs.size(), 1u);
    answer({start_answer(gs[0], {})});
    match_set_rec_t *r = only_record();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->index, static_cast<uint32_t>(old_id));
    ASSERT_NE(id_of(r), old_id);
    const uint64_t id = c.which == 0 ? id_of(r) : c.which == 1 ? old_id : (id_of(r) & ~uint64_t{0xFFFFFFFF}) | 60000;
    answer({changes(7, {{id, c.change}})});
    EXPECT_TRUE(rm->rm_fd >= 0 && !(rm->rm_conn_flags & RM_PROTO_ERROR));
    EXPECT_EQ(done, c.done);
}

INSTANTIATE_TEST_SUITE_P(Table, SamiChanges, ::testing::ValuesIn(kChanges), case_name);

// A change type the protocol lacks is the manager's error; the changes before it stay done.
TEST_F(Sami, UnknownChangeAfterAGoodOne)
{
    rsm_ctb *reg = registration();
    const Group g = first_start(reg);
    answer({start_answer(g, {})});
    const uint64_t id = id_of(only_record());
    answer({changes(5, {{id, 2}, {id, 3}, {id, 0}})});
    EXPECT_EQ(done, std::vector<std::string>{"add kind 3 options 3 node here handles 5"});
    EXPECT_TRUE(rm->rm_conn_flags & RM_PROTO_ERROR || rm->rm_fd < 0);
}

// Resources undefined leave every match set of their class.
TEST_F(Sami, UndefinedResourcesLeaveEveryMatchSet)
{
    Group g = first_start(registration());
    answer({start_answer(g, {1, 2})});
    sami_cmd(registration(), true, true);
    std::vector<Group> gs = groups();
    ASSERT_EQ(gs.size(), 1u);
    answer({start_answer(gs[0], {2})});
    done.clear();
    answer({undefined({2, 8})});
    EXPECT_EQ(done, (std::vector<std::string>{"remove reason 1 handles 2 8", "remove reason 1 handles 2 8"}));
}

// ---- Starts and stops that come while a start waits for its answer.

TEST_F(Sami, ReplacingAnUnansweredStartParksOneRequest)
{
    rsm_ctb *reg = registration();
    const Group g = first_start(reg);
    match_set_rec_t *r = only_record();
    const uint64_t first_id = id_of(r);
    rsm_ctb *second = sami_cmd(reg, true, false, true);
    const uint32_t second_index = second->trk_index, second_seq = second->trk_seq;
    EXPECT_TRUE(groups().empty()) << "the replacement went to the manager before the start was answered";
    EXPECT_EQ(r->waiting, second);
    rsm_ctb *third = sami_cmd(reg, true, false, true);
    EXPECT_TRUE(groups().empty());
    EXPECT_EQ(r->waiting, third);
    const auto *gone = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, second_index));
    EXPECT_TRUE(gone == nullptr || gone->trk_seq != second_seq) << "the first parked replacement was kept";
    EXPECT_EQ(records(), 1u);

    // The answer lets the parked replacement run: the old match set stops, a new one
    // starts, its first answer a refresh.
    answer({start_answer(g, {})});
    const std::vector<Group> gs = groups();
    ASSERT_EQ(gs.size(), 2u);
    EXPECT_EQ(parse(gs[0]).code, RM_CMD_STOP_MATCH_SET);
    EXPECT_EQ(parse(gs[0]).id, first_id);
    const MatchSetCmd start = parse(gs[1]);
    EXPECT_EQ(start.code, RM_CMD_START_MATCH_SET);
    match_set_rec_t *now = only_record();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(start.id, id_of(now));
    EXPECT_NE(start.id, first_id);
    EXPECT_EQ(now->flags, 0x03);
    answer({stop_answer(gs[0]), start_answer(gs[1], {6})});
    EXPECT_EQ(done, std::vector<std::string>{"add kind 4 options 3 node here handles 6"});
    EXPECT_EQ(now->flags, 0x07);
}

TEST_F(Sami, StopWhileTheStartWaitsGoesAfterIt)
{
    rsm_ctb *reg = registration();
    const Group g = first_start(reg);
    const uint64_t id = id_of(only_record());
    const uint32_t freed = daemon_cntrs[CNT_SAMI_FREED];
    sami_cmd(reg, false);
    EXPECT_TRUE(groups().empty());
    // A change that comes before the start's answer does not let the stop go.
    answer({changes(4, {{id, 2}})});
    EXPECT_TRUE(groups().empty()) << "the stop went before the start was answered";
    answer({start_answer(g, {2})});
    const std::vector<Group> gs = groups();
    ASSERT_EQ(gs.size(), 1u);
    EXPECT_EQ(parse(gs[0]).code, RM_CMD_STOP_MATCH_SET);
    EXPECT_EQ(parse(gs[0]).id, id);
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(daemon_cntrs[CNT_SAMI_FREED], freed + 1);
}

TEST_F(Sami, ReplacingAMatchSetServedElsewhereMakesNone)
{
    rsm_ctb *reg = registration();
    const Group g = first_start(reg);
    answer({start_answer(g, {}, 0x20002)});
    match_set_rec_t *r = only_record();
    ASSERT_EQ(r->flags & 0x18, 0x18);
    const uint64_t id = id_of(r);
    const uint32_t made = daemon_cntrs[CNT_SAMI_MADE];
    rsm_ctb *replace = sami_cmd(reg, true, false, true);
    const uint32_t index = replace->trk_index, seq = replace->trk_seq;
    EXPECT_TRUE(groups().empty());
    EXPECT_EQ(id_of(only_record()), id);
    EXPECT_EQ(daemon_cntrs[CNT_SAMI_MADE], made);
    const auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, index));
    EXPECT_TRUE(b == nullptr || b->trk_seq != seq) << "the replacement's block was kept";
}

// A globalized class served on another node: no error event; the match set leaves this
// node (its record goes, nothing was started to stop) to start where the class is.
TEST_F(Sami, GlobalizedClassServedElsewhereMovesTheMatchSet)
{
    rsm_ctb *reg = registration(TRK_SCOPE_LOCAL | TRK_GLOBALIZED);
    const Group g = first_start(reg);
    answer({start_answer(g, {}, 0x20002)});
    EXPECT_TRUE(done.empty()) << done[0];
    EXPECT_TRUE(groups().empty()) << "a stop sent for a match set the manager never started";
    EXPECT_EQ(records(), 0u);
}

// ---- A peer's match set whose peer goes.

struct CleanCase {
    const char *name;
    bool answered_first;   // the start's answer came before the peer went
    uint32_t node_gone;
};
void PrintTo(const CleanCase &c, std::ostream *os) { *os << c.name; }

const CleanCase kCleans[] = {
    {"answered: stopped and removed at once", true, 3},
    {"unanswered: removed when its answer comes, then stopped", false, 3},
    {"another node's peer went: left alone", false, 4},
};

class SamiPeerGone : public Sami, public ::testing::WithParamInterface<CleanCase> {};

TEST_P(SamiPeerGone, CleanUp)
{
    const CleanCase &c = GetParam();
    const Group g = first_start(registration());
    match_set_rec_t *r = only_record();
    // The peer transport makes peers' records; here the test marks this one a peer's.
    r->origin = 3;
    r->domain = &cluster_domain_info[0];
    const uint64_t id = id_of(r);
    if (c.answered_first) {
        answer({start_answer(g, {1})});
        ASSERT_EQ(to_peers.size(), 1u) << "the peer's answer was not forwarded";
        free_smb(to_peers[0]);
        to_peers.clear();
    }
    sami_clean_up(&cluster_domain_info[0], c.node_gone);
    if (c.node_gone != 3) {
        EXPECT_EQ(records(), 1u);
        EXPECT_TRUE(groups().empty());
        EXPECT_EQ(r->flags & SAMI_REMOVE_ON_ANSWER, 0);
        return;
    }
    if (!c.answered_first) {
        EXPECT_EQ(records(), 1u) << "an unanswered record went before its answer";
        EXPECT_TRUE(groups().empty());
        answer({start_answer(g, {1, 2})});
        EXPECT_TRUE(to_peers.empty()) << "the answer of a gone peer's match set was forwarded";
    }
    EXPECT_EQ(records(), 0u);
    const std::vector<Group> gs = groups();
    ASSERT_EQ(gs.size(), 1u);
    EXPECT_EQ(parse(gs[0]).code, RM_CMD_STOP_MATCH_SET);
    EXPECT_EQ(parse(gs[0]).id, id);
    EXPECT_TRUE(done.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SamiPeerGone, ::testing::ValuesIn(kCleans), case_name);

// ---- Answers forwarded to a peer: the pieces of the message.

struct PieceCase {
    const char *name;
    uint32_t handles;
    int error;
    const char *ffdc;
    std::vector<uint32_t> per_piece;
};
void PrintTo(const PieceCase &c, std::ostream *os) { *os << c.name; }

const PieceCase kPieces[] = {
    {"450 handles", 450, 0, nullptr, {200, 200, 50}},
    {"no handles: still one piece", 0, 0, nullptr, {0}},
    {"exactly one piece's worth", 200, 0, nullptr, {200}},
    {"one past a piece", 201, 0, nullptr, {200, 1}},
    {"an error: its failure identifier, no handles", 3, 2, "ffdc-42", {0}},
    {"an error without a failure identifier: an empty text", 0, 1, nullptr, {0}},
};

class SamiPieces : public Sami, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(SamiPieces, ForAPeer)
{
    const PieceCase &c = GetParam();
    match_set_rec_t r = {};
    r.origin = 6;
    r.domain = &cluster_domain_info[1];
    r.reg_index = 77;
    r.reg_seq = 0x12345;
    std::vector<zt_resource_handle_t> hs;
    for (uint32_t i = 0; i < c.handles; ++i)
        hs.push_back(handle(1000 + i));
    sami_send_rsp(&r, hs.data(), c.handles, MATCH_FIRST, c.error, c.ffdc, 0x1122334455667788ull);
    ASSERT_EQ(to_peers.size(), 1u);
    const rsm_smb *s = to_peers[0];
    EXPECT_EQ(s->node, 6);
    EXPECT_EQ(s->domain, 1);
    EXPECT_EQ(s->flags & 0x01, 0x01);
    EXPECT_EQ(s->nchains, c.per_piece.size());
    uint32_t next = 1000, piece = 0;
    for (const rsm_xcb *x = s->chains.head; x != nullptr; x = x->next, ++piece) {
        ASSERT_LT(piece, c.per_piece.size());
        ASSERT_EQ(x->used, 1);
        const std::string p(static_cast<const char *>(x->pieces[0].addr), x->pieces[0].len);
        const bool first = piece == 0;
        const uint32_t n = c.per_piece[piece];
        const std::string text = c.error != 0 ? std::string(c.ffdc != nullptr ? c.ffdc : "") + '\0' : "";
        ASSERT_EQ(p.size(), (first ? 72 : 48) + 20 * n + (first ? text.size() : 0)) << "piece " << piece + 1;
        EXPECT_EQ(p.substr(0, 4), std::string("\x01\x02\x01\x03", 4));
        EXPECT_EQ(w32(p, 4), s->seq);
        uint64_t inc;
        memcpy(&inc, &p[8], 8);
        EXPECT_EQ(inc, daemon_incarnation);
        EXPECT_EQ(w32(p, 16), s->index);
        EXPECT_EQ(w16(p, 20), piece + 1);
        EXPECT_EQ(w16(p, 22), c.per_piece.size());
        EXPECT_EQ(w32(p, 24), first ? 24u : 0u);
        EXPECT_EQ(w16(p, 28), first ? 72 : 48);
        EXPECT_EQ(w16(p, 30), n);
        if (first) {
            EXPECT_EQ(w32(p, 48), static_cast<uint32_t>(c.error));
            EXPECT_EQ(w32(p, 52), 77u);
            EXPECT_EQ(w32(p, 56), 0x12345u);
            EXPECT_EQ(w32(p, 60), static_cast<uint32_t>(MATCH_FIRST));
            uint64_t node;
            memcpy(&node, &p[64], 8);
            EXPECT_EQ(node, 0x1122334455667788ull);
            EXPECT_EQ(p.substr(72 + 20 * n), text);
        }
        for (uint32_t i = 0; i < n; ++i) {
            zt_resource_handle_t h;
            memcpy(&h, &p[(first ? 72 : 48) + 20 * i], sizeof h);
            EXPECT_EQ(h.id.id1, next++) << "handles out of order in piece " << piece + 1;
        }
    }
    EXPECT_EQ(piece, c.per_piece.size());
    EXPECT_EQ(next, 1000 + (c.error != 0 ? 0 : c.handles));
}

INSTANTIATE_TEST_SUITE_P(Table, SamiPieces, ::testing::ValuesIn(kPieces), case_name);

// ---- The manager lost and back.

TEST_F(Sami, ManagerLostThenBackStartsAgainAsARefresh)
{
    rsm_ctb *reg = registration();
    first_start(reg);
    const uint64_t id = id_of(only_record());
    kill_manager();
    EXPECT_EQ(done, std::vector<std::string>{"error 0x4000d message 129 all-ones"});
    EXPECT_EQ(only_record()->flags & 0x0C, 0x08);
    done.clear();
    // Back: after its client identifier, the bind that the match set's new start waits for.
    ASSERT_NO_FATAL_FAILURE(attach_manager());
    std::vector<std::string> p = packets();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(w16(p[0], 4), RM_CTL_CLIENT_ID);
    const Group bind{p[1]};
    ASSERT_EQ(w16(bind.command(0), 4), RM_CMD_BIND_RCCP);
    answer({class_bound(bind)});
    std::vector<Group> gs = groups();
    ASSERT_EQ(gs.size(), 1u);
    const Group g = gs[0];
    const MatchSetCmd m = parse(g);
    EXPECT_EQ(m.code, RM_CMD_START_MATCH_SET);
    EXPECT_EQ(m.id, id) << "the same match set starts again";
    EXPECT_EQ(m.options, 3u);
    answer({start_answer(g, {5})});
    EXPECT_EQ(done, std::vector<std::string>{"add kind 4 options 3 node here handles 5"});
    EXPECT_EQ(only_record()->flags, 0x07);
}

// A peer's failure on a node: the registration's client hears that the node left.
TEST_F(Sami, ClassNotServedOnANode)
{
    rsm_ctb *reg = registration(TRK_SCOPE_SR | TRK_SUBDIVIDED);
    rsm_ctb *start = cmdu_make_sami_cmd(reg, 0, 2, 0, kSelection, sizeof kSelection);
    sami_send_error(start, 2);
    rsm_ctb *refresh = cmdu_make_sami_cmd(reg, 0, 2, 1, kSelection, sizeof kSelection);
    sami_send_error(refresh, 2);
    ASSERT_EQ(done.size(), 1u) << "a refresh's failure is not the node's departure";
    EXPECT_EQ(done[0].rfind("error 0x40011 message 160 all-ones node ", 0), 0u) << done[0];
    groups();
}

// ---- Where a match-set command goes, by its node argument and the registration's target.

struct TargetCase {
    const char *name;
    int node;
    int reg_target;       // 0 none, 1 a single node (4), 2 a node list {2-5}
    uint32_t flags;       // TRK_LOCAL_NOW or TRK_ONE_NODE
    uint16_t one_node;    // with TRK_ONE_NODE
    bool list;            // a copy of the registration's node list
    uint32_t pending;
};
void PrintTo(const TargetCase &c, std::ostream *os) { *os << c.name; }

const TargetCase kTargets[] = {
    {"this node only", -1, 1, TRK_LOCAL_NOW, 0, false, 1},
    {"0xFFFF: this node only too", 0xFFFF, 2, TRK_LOCAL_NOW, 0, false, 1},
    {"that node", 7, 2, TRK_ONE_NODE, 7, false, 0},
    {"the registration's single node", 0, 1, TRK_ONE_NODE, 4, false, 0},
    {"the registration's node list, copied", 0, 2, 0, 0, true, 0},
    {"a registration of this node without a target", 0, 0, 0, 0, false, 0},
};

class SamiTargets : public Sami, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(SamiTargets, ByNode)
{
    const TargetCase &c = GetParam();
    // A peer domain registration names its nodes; one without a target is of this node.
    const uint32_t scope = c.reg_target == 0 ? TRK_SCOPE_LOCAL : TRK_SCOPE_SR;
    rsm_ctb *reg = registration(scope | TRK_SUBDIVIDED);
    if (c.reg_target == 1) {
        reg->trk_flags |= TRK_ONE_NODE;
        reg->trk_target_node.node = 4;
    } else if (c.reg_target == 2) {
        auto *l = static_cast<rsm_node_ranges *>(calloc(1, sizeof(rsm_node_ranges) + 4));
        l->count = 1;
        l->range[0] = {2, 5};
        reg->trk_target_node.list = l;
    }
    for (const bool start : {true, false}) {
        rsm_ctb *b = cmdu_make_sami_cmd(reg, 0, c.node, 0, start ? kSelection : nullptr, start ? sizeof kSelection : 0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->trk_kind, start ? TRK_KIND_START_SAMI : TRK_KIND_STOP_SAMI);
        EXPECT_EQ(b->trk_flags & (TRK_LOCAL_NOW | TRK_ONE_NODE), c.flags);
        EXPECT_EQ(b->trk_flags & (TRK_SCOPE_LOCAL | TRK_SCOPE_SR | TRK_SUBDIVIDED | TRK_INTERNAL),
                  scope | TRK_SUBDIVIDED | TRK_INTERNAL);
        EXPECT_EQ(b->trk_owner, nullptr);
        EXPECT_EQ(b->trk_pending, c.pending);
        if (c.flags & TRK_ONE_NODE)
            EXPECT_EQ(b->trk_target_node.node, c.one_node);
        else if (c.list) {
            ASSERT_NE(b->trk_target_node.list, nullptr);
            EXPECT_NE(b->trk_target_node.list, reg->trk_target_node.list) << "the registration's own list shared";
            EXPECT_EQ(b->trk_target_node.list->count, 1u);
            EXPECT_EQ(b->trk_target_node.list->range[0].first, 2);
            EXPECT_EQ(b->trk_target_node.list->range[0].last, 5);
        } else if (!(c.flags & TRK_LOCAL_NOW)) {
            EXPECT_EQ(b->trk_target_node.list, nullptr);
        }
        const auto *r = static_cast<const rsm_sami_record *>(b->trk_xcb->pieces[0].addr);
        EXPECT_EQ(r->reg_index, reg->trk_index);
        EXPECT_EQ(r->reg_seq, reg->trk_seq);
        EXPECT_EQ(r->options, 1u) << "removals are reported without KEEP_REG";
        EXPECT_EQ(r->length, start ? (18 + sizeof kSelection + 7) & ~size_t{7} : 24u);
        if (start) {
            EXPECT_EQ(r->sel_len, sizeof kSelection);
            EXPECT_STREQ(r->selection, kSelection);
        }
    }
    groups();
}

INSTANTIATE_TEST_SUITE_P(Table, SamiTargets, ::testing::ValuesIn(kTargets), case_name);

// ---- On a node: resmond with testrm.

class MatchSetNode : public rsmtest::TestrmNode {};

// testrm's record of each match set it was asked to start: {options, selection}.
std::vector<std::pair<uint32_t, std::string>> testrm_starts()
{
    std::vector<std::pair<uint32_t, std::string>> out;
    const std::string trace = mtest::cmd({"traceview", "/var/zt/IW/log/mc/testrm.trace"}).out;
    const std::string key = "StartMonitoringMatchSet ";
    for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1)) {
        const size_t end = trace.find('\n', at);
        std::istringstream line(trace.substr(at + key.size(), end - at - key.size()));
        unsigned long long id;
        uint32_t options;
        std::string selection;
        line >> id >> options;
        std::getline(line >> std::ws, selection);
        out.push_back({options, selection});
    }
    return out;
}

// A registration by selection that matches nothing is answered with success and asks the
// manager for additions and removals, with KEEP_REG for additions only; the manager's
// changes then assign and unassign a resource.
TEST_F(MatchSetNode, RegistrationBySelectionFollowsTheMatchSet)
{
    rsmtest::SelectRegistration reg("TestClass", "Name == 'none'", "Level > -1", 0);
    ASSERT_EQ(reg.errnum, 0) << reg.failure;
    rsmtest::SelectRegistration keep("TestClass", "Name == 'nothing'", "Level > -1", rsmtest::kRegKeep);
    ASSERT_EQ(keep.errnum, 0) << keep.failure;
    ASSERT_TRUE(mtest::eventually([] { return testrm_starts().size() == 2; }));
    const auto starts = testrm_starts();
    EXPECT_EQ(starts[0].first, 3u) << starts[0].second;
    EXPECT_NE(starts[0].second.find("Name == 'none'"), std::string::npos) << starts[0].second;
    EXPECT_EQ(starts[1].first, 2u) << starts[1].second;
    EXPECT_NE(starts[1].second.find("Name == 'nothing'"), std::string::npos) << starts[1].second;

    // R9 matches neither selection by its name; testrm reports it as new, then as gone.
    ASSERT_EQ(rsmtest::testrm_control("define R9 20"), "ok\n");
    ASSERT_EQ(rsmtest::testrm_control("matchset new R9"), "ok\n");
    std::vector<std::string> events = reg.events(1);
    ASSERT_EQ(events.size(), 1u) << "no event for the new resource";
    const std::string id1 = events[0].substr(0, events[0].find(' '));
    const uint32_t assigned = static_cast<uint32_t>(std::stoul(events[0].substr(events[0].find(' ') + 1)));
    EXPECT_TRUE(assigned & rsmtest::kEventAssignNew) << events[0];
    ASSERT_EQ(rsmtest::testrm_control("matchset remove R9"), "ok\n");
    events = reg.events(2);
    ASSERT_EQ(events.size(), 2u) << "no event for the resource that left";
    EXPECT_EQ(events[1], id1 + " " + std::to_string(rsmtest::kEventUnassign | rsmtest::kEventUnassignNoMatch));
}

// A manager slow to start a match set (testrm waits before it looks at its resources):
// the registration by selection is answered only once the manager holds the set, so the
// manager has taken the start by then, and a resource that comes to match right after the
// answer is a new resource of the set (an assignment), not one of its first contents.
TEST_F(MatchSetNode, ARegistrationIsAnsweredOnceItsMatchSetHasStarted)
{
    ASSERT_NE(rsmtest::mcprobe_calls("enum-bp TestClass -").find("handles:3"), std::string::npos) << "testrm runs";
    ASSERT_EQ(rsmtest::testrm_control("sleep StartMonitoringMatchSet 2"), "ok\n");
    rsmtest::SelectRegistration reg("TestClass", "Name == 'R9'", "Level > -1", 0);
    ASSERT_EQ(reg.errnum, 0) << reg.failure;
    const auto starts = testrm_starts();
    EXPECT_TRUE(std::any_of(starts.begin(), starts.end(),
                            [](const auto &s) { return s.second.find("'R9'") != std::string::npos; }))
        << "answered before the manager took the start";
    // testrm's own resources name no node, so it is told to report the new one.
    ASSERT_EQ(rsmtest::testrm_control("define R9 20"), "ok\n");
    ASSERT_EQ(rsmtest::testrm_control("matchset new R9"), "ok\n") << "the manager has no match set yet";
    const std::vector<std::string> events = reg.events(1);
    ASSERT_EQ(events.size(), 1u) << "no event for the resource that came to match";
    const uint32_t flags = static_cast<uint32_t>(std::stoul(events[0].substr(events[0].find(' ') + 1)));
    EXPECT_TRUE(flags & rsmtest::kEventAssignNew) << events[0];
}

} // namespace
