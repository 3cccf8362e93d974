// The command engine in process, TestRM played by the test on a socket pair: each format
// row's record as the manager receives it, against the bytes rmwire (the protocol's
// independent reading) gives for the same command; the binds that go first; the group
// of an ordered group; the client's answers made from the manager's responses.
#include <algorithm>
#include <string>
#include <vector>

#include "resmond_engine_fixture.h"
#include "resmond_index.h"
#include "resmond_tag.h"
#include "rm_test_util.h"

namespace {

using rsmtest::Cmd;
using rsmtest::Group;
using rsmtest::w16;
using rsmtest::w32;

class Format : public rsmtest::EngineFixture {
protected:
    // The group a command leads to once its class (and, for a resource command, its
    // handle: RCP token 5) is bound.
    Group sent(rsmtest::Client &s, const std::vector<unsigned char> &cmd)
    {
        EXPECT_EQ(s.send(rsmtest::group({cmd})), 0);
        Group g = bind_class_then_group();
        if (w16(g.command(0), 4) == RM_CMD_BIND_RCP) {
            answer({rcp_bound(g, 5)});
            const std::vector<Group> next = groups();
            if (next.empty())
                for (const auto &r : s.receive().records)
                    ADD_FAILURE() << "answered " << std::hex << rsmtest::get32(r, 32) << " "
                                  << reinterpret_cast<const char *>(&r[rsmtest::get32(r, 40)]);
            EXPECT_EQ(next.size(), 1u);
            g = next.at(0);
        }
        return g;
    }
};

std::string hex(const std::string &b)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b)
        out += d[c >> 4], out += d[c & 15];
    return out;
}

TEST_F(Format, EachRowsRecordIsRmwires)
{
    const std::string handle7 = "b'\\x01\\0\\0\\0\\x07' + bytes(15)";
    // A client without options writes the null anchor; the record carries it on.
    const std::string no_options = "struct.pack('<II', 0xFFFFFFFF, 0)";
    const std::vector<unsigned char> set_value = [] {
        Cmd c(0x8000001F, 80);
        c.w(32, 1).w(36, 7).w(52, 1).s(56, "Value").w(64, ZT_INT32).w(72, 5);
        return c.done();
    }();
    struct Row {
        const char *why;
        std::vector<unsigned char> cmd;
        std::string rmwire;
        bool class_target;
    } rows[] = {
        {"enumerate without a selection: the 8-byte 0x4006",
         Cmd(0x9, 40).s(32, "TestClass").s(36, nullptr).done(), "command(0x4006)", true},
        {"an empty selection is 0x4006 too", Cmd(0x9, 40).s(32, "TestClass").s(36, "").done(), "command(0x4006)",
         true},
        {"query by handle: the identifiers sorted (Value 2, Name 0)", rsmtest::query_handle(7, {"Value", "Name"}),
         "command(0x4013, entries=[0, 2])", false},
        {"refresh: the head alone", Cmd(0x1C, 40).s(32, "TestClass").done(), "command(0x400F)", true},
        {"set by handle: one value entry, no area", set_value, "command(0x4014, entries=[(2, 2, (5).to_bytes(8, 'little'))])",
         false},
        {"invoke action by handle: action 0, input type 11",
         rsmtest::by_handle(0x80000033, 64, 7).s(52, "Bump").done(), "command(0x4011, action=0, input_type=11, input=" + no_options + ")", false},
        {"online without a node list: one zero node entry", rsmtest::by_handle(0x80000035, 72, 7).w(64, 0).done(),
         "command(0x4015, options_type=11, options=" + no_options + ")", false},
        {"offline: the option word at 16", rsmtest::by_handle(0x80000036, 64, 7).w(52, 3).done(),
         "command(0x4016, option=3, options_type=11, options=" + no_options + ")", false},
        {"reset", rsmtest::by_handle(0x80000028, 64, 7).done(), "command(0x4017, options_type=11, options=" + no_options + ")", false},
        {"undefine: the handle at 36", rsmtest::by_handle(0x1B, 64, 7).done(),
         "command(0x400E, options_type=11, options=" + no_options + ", entries=[" + handle7 + "])", true},
    };
    std::vector<std::string> expressions;
    for (const Row &r : rows)
        expressions.push_back(r.rmwire);
    const std::vector<std::string> expected = rmtest::rmwire(expressions);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].why);
        rsmtest::Client s;
        const Group g = sent(s, rows[i].cmd);
        ASSERT_EQ(g.commands(), 1u);
        EXPECT_EQ(hex(g.command(0)), hex(expected[i]));
        ASSERT_EQ(g.targets(), 1u);
        const rm_target t = g.target(0);
        EXPECT_EQ(t.type, rows[i].class_target ? RM_TARGET_RCCP : RM_TARGET_RCP);
        EXPECT_EQ(t.class_id, 1);
        if (!rows[i].class_target) {
            EXPECT_EQ(t.rcp_token, 5u) << "the token the bind returned";
            EXPECT_EQ(t.handle_index, 0);
        }
        // The locale travels behind the offsets; the group's length word says kind 2.
        EXPECT_EQ(w32(g.bytes, 0) >> 24, 2u);
        EXPECT_EQ(w32(g.bytes, 0) & 0xFFFFFF, g.bytes.size());
        rsm_engine_reset(); // every row binds afresh
        drop_manager();
        in.clear();
        connect_manager();
    }
}

// An enumerate with a selection sends the manager 0x4007 with the selection as validation
// rewrote it (the client's expression in it), not the plain 0x4006 of all resources.
TEST_F(Format, EnumerateWithASelectionCarriesIt)
{
    rsmtest::Client s;
    const Group g = sent(s, Cmd(0x9, 40).s(32, "TestClass").s(36, "Name == \"R2\"").done());
    ASSERT_EQ(g.commands(), 1u);
    const std::string r = g.command(0);
    EXPECT_EQ(w16(r, 4), RM_CMD_ENUMERATE_SELECT);
    EXPECT_NE(r.find("Name == \"R2\""), std::string::npos) << hex(r);
}

TEST_F(Format, BindsGoFirstAndOnce)
{
    rsmtest::Client s;
    // Two commands for the unbound class: one class bind, both sent after it in order.
    ASSERT_EQ(s.send(rsmtest::group({Cmd(0x9, 40, 1).s(32, "TestClass").s(36, nullptr).done(),
                                     Cmd(0x1C, 40, 2).s(32, "TestClass").done()})),
              0);
    std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(w16(g[0].command(0), 4), RM_CMD_BIND_RCCP);
    EXPECT_EQ(w32(g[0].command(0), 8), 1u);
    EXPECT_EQ(w16(g[0].command(0), RM_CMD_CLASSES_AT), 1) << "TestClass";
    EXPECT_EQ(g[0].target(0).type, RM_TARGET_RMCP);
    // The daemon's own locale information, inside the group.
    const uint32_t locale_at = w32(g[0].bytes, 40), locale_len = w32(g[0].bytes, 28);
    EXPECT_EQ(locale_len, daemon_locale_info_len);
    ASSERT_LE(uint64_t{locale_at} + locale_len, g[0].bytes.size());
    EXPECT_EQ(memcmp(g[0].bytes.data() + locale_at, daemon_locale_info, locale_len), 0);
    answer({class_bound(g[0])});
    g = groups();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(w16(g[0].command(0), 4), RM_CMD_ENUMERATE);
    EXPECT_EQ(w16(g[1].command(0), 4), RM_CMD_REFRESH);

    // Two queries of the same resource: one handle block (one bind), two groups.
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::query_handle(7, {"Name"}, 3), rsmtest::query_handle(7, {"Value"}, 4)})),
              0);
    g = groups();
    ASSERT_EQ(g.size(), 1u);
    ASSERT_EQ(w16(g[0].command(0), 4), RM_CMD_BIND_RCP);
    EXPECT_EQ(w32(g[0].command(0), 8), 1u) << "one resource, bound once";
    EXPECT_EQ(w32(g[0].command(0), 0), rm_cmd_bind_rcp_len(1));
    answer({rcp_bound(g[0], 9)});
    g = groups();
    ASSERT_EQ(g.size(), 2u);
    for (const Group &q : g) {
        EXPECT_EQ(w16(q.command(0), 4), RM_CMD_GET_ATTRS);
        EXPECT_EQ(q.target(0).rcp_token, 9u);
    }
}

std::string get_attrs_response(const Group &g, uint32_t target, uint32_t command, uint16_t flags);

// An enumerate's last answer: the handles {1, {i, 0, 0, 0}} for i from 1 to n.
std::string enumerated(const Group &g, uint32_t n)
{
    std::string p(52, '\0');
    for (uint32_t i = 1; i <= n; ++i)
        p += rsmtest::bytes_of(zt_resource_handle_t{1, {i, 0, 0, 0}});
    rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_ENUMERATE, static_cast<uint32_t>(p.size()));
    h.word40 = RM_NONE;
    memcpy(&p[0], &h, sizeof h);
    memcpy(&p[48], &n, 4);
    return p;
}

TEST_F(Format, OrderedGroupIsOneCommandGroup)
{
    rsmtest::Client s;
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::query_handle(7, {"Name"}, 1), rsmtest::query_handle(7, {"Value"}, 2),
                                     rsmtest::query_handle(7, {"Name", "Value"}, 3)},
                                    true)),
              0);
    Group g = bind_class_then_group();
    ASSERT_EQ(w16(g.command(0), 4), RM_CMD_BIND_RCP);
    answer({rcp_bound(g, 1)});
    const std::vector<Group> q = groups();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].commands(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(w16(q[0].command(i), 4), RM_CMD_GET_ATTRS);
    EXPECT_EQ(w32(q[0].command(2), 8), 2u);

    // The manager answers the commands in turn, each against the group's one target as
    // sent: each is the client's answer to its own command.
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        answer({get_attrs_response(q[0], 0, i, RM_RSP_LAST)});
        const rsmtest::Message m = s.receive();
        ASSERT_EQ(m.records.size(), 1u);
        EXPECT_EQ(rsmtest::get32(m.records[0], 8), i + 1);
        EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0u);
        EXPECT_EQ(rsmtest::get32(m.records[0], 12), RSM_RSP_LAST);
    }
    EXPECT_TRUE(s.nothing_more());
    EXPECT_TRUE(packets().empty()) << "no protocol error for the manager";
}

// A get-attributes response: Name "abc" (in the value area) and Value 42.
std::string get_attrs_response(const Group &g, uint32_t target, uint32_t command, uint16_t flags)
{
    const std::string area = std::string("abc\0\0\0\0\0", 8);
    std::string p(56, '\0');
    rm_rsp_attr_entry e1 = {0, ZT_CHAR_PTR, {{0, 4}}, RM_NONE, 0};
    rm_rsp_attr_entry e2 = {2, ZT_INT32, {{42, 0}}, RM_NONE, 0};
    p += rsmtest::bytes_of(e1) + rsmtest::bytes_of(e2);
    const uint32_t area_at = static_cast<uint32_t>(p.size());
    p += area;
    rm_response_head h = rsmtest::response_head(g, target, command, RM_CMD_GET_ATTRS, static_cast<uint32_t>(p.size()), flags);
    h.word40 = area_at;
    h.word44 = static_cast<uint32_t>(area.size());
    memcpy(&p[0], &h, sizeof h);
    const uint32_t n = 2;
    memcpy(&p[48], &n, 4);
    return p;
}

TEST_F(Format, AnswersFromResponses)
{
    rsmtest::Client s;
    // Enumerate: three handles, last.
    ASSERT_EQ(s.send(rsmtest::group({Cmd(0x9, 40, 11).s(32, "TestClass").s(36, nullptr).done()})), 0);
    Group g = bind_class_then_group();
    answer({enumerated(g, 3)});
    rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    const auto &r = m.records[0];
    EXPECT_EQ(rsmtest::get32(r, 4), 9u);
    EXPECT_EQ(rsmtest::get32(r, 8), 11u);
    EXPECT_EQ(rsmtest::get32(r, 12), RSM_RSP_LAST);
    EXPECT_EQ(rsmtest::get32(r, 32), 0u);
    EXPECT_EQ(rsmtest::get32(r, 80), 3u);
    EXPECT_EQ(rsmtest::get32(r, 84 + 20 * 2 + 4), 3u) << "the third handle's id1";
    EXPECT_STREQ(reinterpret_cast<const char *>(&r[rsmtest::get32(r, 76)]), "TestClass");

    // A query by handle: names, values, the value area behind them.
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::query_handle(7, {"Name", "Value"}, 12)})), 0);
    std::vector<Group> b = groups();
    ASSERT_EQ(b.size(), 1u);
    answer({rcp_bound(b[0], 2)});
    b = groups();
    ASSERT_EQ(b.size(), 1u);
    answer({get_attrs_response(b[0], 0, 0, RM_RSP_LAST)});
    m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    const auto &q = m.records[0];
    EXPECT_EQ(rsmtest::get32(q, 4), 0x8000000Cu);
    EXPECT_EQ(rsmtest::get32(q, 12), RSM_RSP_LAST);
    EXPECT_EQ(rsmtest::get32(q, 84), 2u);
    EXPECT_STREQ(reinterpret_cast<const char *>(&q[rsmtest::get32(q, 88)]), "Name");
    EXPECT_STREQ(reinterpret_cast<const char *>(&q[rsmtest::get32(q, 112)]), "Value");
    EXPECT_EQ(rsmtest::get32(q, 112 + 16), 42u);
    const uint32_t data = rsmtest::get32(q, 20);
    EXPECT_STREQ(reinterpret_cast<const char *>(&q[data + rsmtest::get32(q, 88 + 16)]), "abc");
}

// A query that a peer daemon sent here: the records go back with a trailer naming the
// handle-list entry each answers, marked last once the manager's last packet for that
// entry came, so that the sender counts each entry answered once.
TEST_F(Format, APeersQueryAnswersNameTheirEntryAndItsLast)
{
    rsmtest::Client s;
    ASSERT_EQ(s.send(rsmtest::group({Cmd(0x8800000A, 64, 21).s(32, "TestClass").s(36, nullptr).names(56, {"Name"}).done()})),
              0);
    Group g = bind_class_then_group();
    ASSERT_EQ(w16(g.command(0), 4), RM_CMD_ENUMERATE);
    answer({enumerated(g, 2)});
    std::vector<Group> b = groups();
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(w16(b[0].command(0), 4), RM_CMD_BIND_RCP);
    answer({rcp_bound(b[0], 5)});
    const std::vector<Group> q = groups();
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(q[0].targets(), 2u);
    // The command as a peer's: its owner a peer daemon's pseudo-connection.
    auto *block = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, q[0].tracking()));
    ASSERT_NE(block, nullptr);
    auto *peer = static_cast<rsm_lccb *>(calloc(1, sizeof(rsm_lccb)));
    peer->tag = kTagLCCB;
    peer->rsp.fd = -1;
    peer->version = 17;
    block->trk_owner = peer;
    block->trk_orig_index = 7;
    block->trk_orig_seq = 99;
    // The first resource in two packets, then the second in one.
    answer({get_attrs_response(q[0], 0, 0, 0)});
    answer({get_attrs_response(q[0], 0, 0, RM_RSP_LAST)});
    answer({get_attrs_response(q[0], 1, 0, RM_RSP_LAST)});
    if (peer->pending != nullptr)
        mcp_complete_response(peer);
    response_queue = {nullptr, nullptr};
    std::vector<std::string> trailers;
    while (rsm_xcb *x = peer->out.head) {
        peer->out.head = x->next;
        for (unsigned i = 1; i < x->used; ++i) {
            const auto *r = static_cast<const uint8_t *>(x->pieces[i].addr);
            const uint32_t at = rsmtest::get32(std::vector<unsigned char>(r, r + x->pieces[i].len), 52);
            uint32_t w[3];
            uint16_t flags;
            memcpy(w, r + at, 12);
            memcpy(&flags, r + at + 12, 2);
            trailers.push_back(std::to_string(w[0]) + "," + std::to_string(w[1]) + "," + std::to_string(w[2]) + "," +
                               std::to_string(flags));
        }
        free_xcb(x);
    }
    EXPECT_EQ(trailers, (std::vector<std::string>{"7,99,0,0", "7,99,0,1", "7,99,1,1"}));
    EXPECT_EQ(rsm_index_lookup(idxctrl_cmd_trkng_blk, q[0].tracking()), nullptr) << "answered whole and freed";
    free(peer);
    EXPECT_TRUE(s.nothing_more());
}

TEST_F(Format, OnlineAtProtocol16AnswersWithTheProtocol17Code)
{
    rsmtest::Client s(16);
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::by_handle(0x80000026, 64, 7, 5).done()}, false, 16)), 0);
    Group g = bind_class_then_group();
    answer({rcp_bound(g, 3)});
    const std::vector<Group> o = groups();
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(w16(o[0].command(0), 4), RM_CMD_ONLINE);
    std::string p(48, '\0');
    rm_response_head h = rsmtest::response_head(o[0], 0, 0, RM_CMD_ONLINE, 48);
    h.word40 = RM_NONE;
    memcpy(&p[0], &h, sizeof h);
    answer({p});
    const rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 4), 0x80000035u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 8), 5u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 12), RSM_RSP_LAST);
    EXPECT_EQ(rsmtest::get32(m.records[0], 28), 0u) << "a protocol-16 record";
}

// Handle validation with a second class of TestRM: the handles the daemon can tell are
// wrong are answered at once, the others go to the manager as one 0x4001 record per
// class, each with its own handles in order; the client gets one record per handle, only
// the last of all marked last.
class Validate : public Format {
protected:
    std::string cdb_edit() const override
    {
        return Format::cdb_edit() +
               "d['classes'].append({'id': 3, 'name': 'OtherClass', 'properties': "
               "['MC_RSRC_CLASS_HAS_RSRC_INSTS', 'MC_RSRC_CLASS_MTYPE_SUBDIVIDED'], "
               "'pattrs': [{'name': 'Name', 'type': 'ZT_CHAR_PTR', 'default': ''}]})\n"
               "d['maps'].append({'class': 'OtherClass', 'manager': 'TestRM', 'set': 1, 'first_key': 1, "
               "'last_key': 1})\n";
    }
};

TEST_F(Validate, OneRecordPerClassAnswersPerHandle)
{
    const uint32_t hi = static_cast<uint32_t>(node_ID >> 32), lo = static_cast<uint32_t>(node_ID);
    const std::vector<zt_resource_handle_t> handles = {
        {0x4001, {hi, lo, 1, 0}}, // TestClass on this node
        {0x4003, {hi, lo, 5, 0}}, // OtherClass
        {0x0001, {0, 0, 2, 0}},   // no node: wrong for a subdivided class
        {0x4001, {hi, lo, 3, 0}},
        {0x0033, {0, 0, 1, 0}},   // no such class
    };
    Cmd c(0x19, 36 + 20 * static_cast<uint32_t>(handles.size()), 21);
    c.w(32, static_cast<uint32_t>(handles.size()));
    for (size_t i = 0; i < handles.size(); ++i)
        for (uint32_t w = 0; w < 5; ++w)
            c.w(36 + 20 * static_cast<uint32_t>(i) + 4 * w, reinterpret_cast<const uint32_t *>(&handles[i])[w]);
    rsmtest::Client s;
    ASSERT_EQ(s.send(rsmtest::group({c.done()})), 0);
    // The two wrong ones first, neither last.
    rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rsmtest::get32(m.records[i], 4), 0x19u);
        EXPECT_EQ(rsmtest::get32(m.records[i], 12), 0u);
        EXPECT_EQ(rsmtest::get32(m.records[i], 32), 0x3002Cu);
    }
    EXPECT_EQ(rsmtest::get32(m.records[0], 56), 0x0001u);
    EXPECT_EQ(rsmtest::get32(m.records[1], 56), 0x0033u);

    // The classes bound, then one 0x4001 for each with its own handles.
    std::vector<Group> validations;
    for (int round = 0; round < 4 && validations.size() < 2; ++round) {
        std::vector<std::string> binds;
        for (const Group &g : groups()) {
            if (w16(g.command(0), 4) == RM_CMD_BIND_RCCP)
                binds.push_back(class_bound(g));
            else if (w16(g.command(0), 4) == RM_CMD_VALIDATE)
                validations.push_back(g);
        }
        if (!binds.empty())
            answer(binds);
    }
    ASSERT_EQ(validations.size(), 2u);
    std::vector<std::pair<uint16_t, std::vector<uint32_t>>> sent;
    for (const Group &g : validations) {
        const std::string v = g.command(0);
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < w32(v, 8); ++i)
            ids.push_back(w32(v, 12 + 20 * i + 12));
        sent.push_back({g.target(0).class_id, ids});
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::pair<uint16_t, std::vector<uint32_t>>>{{1, {1, 3}}, {3, {5}}}));

    // The manager finds each: one record per handle, only the very last the last.
    std::vector<uint32_t> flags;
    for (const Group &g : validations) {
        const std::string v = g.command(0);
        const uint32_t n = w32(v, 8);
        std::string p(48, '\0');
        for (uint32_t i = 0; i < n; ++i) {
            rm_rsp_handle_entry e = {};
            memcpy(&e.handle, &v[12 + 20 * i], 20);
            e.error = RM_NONE;
            p += rsmtest::bytes_of(e);
        }
        rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_VALIDATE, static_cast<uint32_t>(p.size()));
        h.word40 = n;
        memcpy(&p[0], &h, sizeof h);
        answer({p});
        m = s.receive();
        ASSERT_EQ(m.records.size(), n);
        for (const auto &r : m.records) {
            EXPECT_EQ(rsmtest::get32(r, 8), 21u);
            EXPECT_EQ(rsmtest::get32(r, 32), 0u);
            flags.push_back(rsmtest::get32(r, 12));
        }
    }
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, 0, RSM_RSP_LAST}));
    EXPECT_EQ(daemon_cntrs[CNT_CTB_MADE], daemon_cntrs[CNT_CTB_FREED]) << "every block freed";
}

} // namespace
