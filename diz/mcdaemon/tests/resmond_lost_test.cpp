// What the engine answers when things go wrong, TestRM played on a socket pair by the
// test: a manager lost with commands outstanding (answered once each: has terminated
// after a partial answer, no response otherwise, not available afterwards), a class no
// manager serves, access denied by the lists, a resource the manager refuses to bind, and
// responses a conforming manager cannot send (the manager's protocol error, the daemon
// going on).
#include <fstream>
#include <string>
#include <vector>

#include "resmond_counters.h"
#include "resmond_engine_fixture.h"

namespace {

using rsmtest::Cmd;
using rsmtest::Group;
using rsmtest::w16;
using rsmtest::w32;

std::string text_of(const std::vector<unsigned char> &r)
{
    return reinterpret_cast<const char *>(&r[rsmtest::get32(r, 40)]);
}
std::string insert_of(const std::vector<unsigned char> &r, uint32_t i)
{
    const uint32_t at = rsmtest::get32(r, 44) + 16 * i;
    return reinterpret_cast<const char *>(&r[rsmtest::get32(r, at + 8)]);
}

std::vector<unsigned char> enumerate(const char *cls, uint32_t id)
{
    return Cmd(0x9, 40, id).s(32, cls).s(36, nullptr).done();
}

// A get-attributes response to command `command` of target 0 of g: Value 1.
std::string value_response(const Group &g, uint32_t command, uint16_t flags)
{
    std::string p(56, '\0');
    rm_rsp_attr_entry e = {2, ZT_INT32, {{1, 0}}, RM_NONE, 0};
    p += rsmtest::bytes_of(e);
    rm_response_head h = rsmtest::response_head(g, 0, command, RM_CMD_GET_ATTRS, static_cast<uint32_t>(p.size()), flags);
    h.word40 = RM_NONE;
    memcpy(&p[0], &h, sizeof h);
    const uint32_t n = 1;
    memcpy(&p[48], &n, 4);
    return p;
}

class Lost : public rsmtest::EngineFixture {
protected:
    // The manager's protocol error: the 0x1003 record it is sent (its error id) before
    // the connection closes; 0 when none came.
    uint32_t protocol_error()
    {
        for (const std::string &p : packets())
            if (w16(p, 4) == RM_CTL_ASYNC_ERROR)
                return w32(p, w32(p, 24));
        return 0;
    }
};

TEST_F(Lost, ManagerLostWithCommandsOutstanding)
{
    rsmtest::Client s;
    ASSERT_EQ(s.send(rsmtest::group({enumerate("TestClass", 1)})), 0);
    bind_class_then_group();
    kill_manager();
    rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0x4000Cu);
    EXPECT_EQ(rsmtest::get32(m.records[0], 12), RSM_RSP_LAST);
    EXPECT_EQ(text_of(m.records[0]), "2610-417 No response from the resource manager %1$s. The resource manager has terminated.\n");
    EXPECT_EQ(insert_of(m.records[0], 0), "TestRM");
    EXPECT_TRUE(s.nothing_more()) << "answered once";

    // The next command: not available at once; nothing is started again.
    ASSERT_EQ(s.send(rsmtest::group({enumerate("TestClass", 2)})), 0);
    m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0x4000Au);
    EXPECT_EQ(rsmtest::get32(m.records[0], 8), 2u);
    EXPECT_EQ(text_of(m.records[0]), "2610-415 Cannot execute the command. The resource manager %1$s is not available.\n");
    EXPECT_EQ(rm_conn(rm)->pid, 0) << "no start";
}

TEST_F(Lost, PartialAnswerThenLost)
{
    rsmtest::Client s;
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::query_handle(7, {"Value"}, 1), rsmtest::query_handle(7, {"Value"}, 2)},
                                    true)),
              0);
    Group g = bind_class_then_group();
    answer({rcp_bound(g, 1)});
    const std::vector<Group> q = groups();
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(q[0].commands(), 2u);
    ASSERT_EQ(q[0].targets(), 1u) << "the group's one resource";
    answer({value_response(q[0], 0, 0)}); // a first packet, not the last
    rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 12), 0u) << "more is to come";
    kill_manager();
    m = s.receive();
    ASSERT_EQ(m.records.size(), 2u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 8), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0x4000Bu) << text_of(m.records[0]);
    EXPECT_EQ(text_of(m.records[0]), "2610-416 Cannot complete the command. The resource manager %1$s has terminated.\n");
    EXPECT_EQ(rsmtest::get32(m.records[1], 8), 2u);
    EXPECT_EQ(rsmtest::get32(m.records[1], 32), 0x4000Cu);
    for (const auto &r : m.records)
        EXPECT_EQ(rsmtest::get32(r, 12), RSM_RSP_LAST);
    EXPECT_TRUE(s.nothing_more());
}

// A command that waits for the manager when it is lost (for its class bind, for its
// resource bind), or that comes after the loss (naming a handle the daemon has not seen
// yet): answered once, not available, marked last; its blocks and the daemon's binds go.
TEST_F(Lost, CommandsWaitingOrComingAfterTheLossAreAnsweredNotAvailable)
{
    enum When { kBeforeClassBind, kBeforeResourceBind, kAfterTheLoss };
    const struct {
        const char *why;
        std::vector<unsigned char> command;
        When lost;
    } cases[] = {
        {"an enumerate waiting for the class bind", enumerate("TestClass", 1), kBeforeClassBind},
        {"a query by handle waiting for the class bind", rsmtest::query_handle(7, {"Value"}, 2), kBeforeClassBind},
        {"a query by handle waiting for its resource bind", rsmtest::query_handle(7, {"Value"}, 3),
         kBeforeResourceBind},
        {"an enumerate after the loss", enumerate("TestClass", 4), kAfterTheLoss},
        {"a query by a new handle after the loss", rsmtest::query_handle(8, {"Value"}, 5), kAfterTheLoss},
        {"a query by a known handle after the loss", rsmtest::query_handle(7, {"Value"}, 6), kAfterTheLoss},
    };
    const auto held = [] { return daemon_cntrs[CNT_CTB_MADE] - daemon_cntrs[CNT_CTB_FREED]; };
    const uint32_t before = held();
    rsmtest::Client s;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t id = rsmtest::get32(c.command, 8);
        if (c.lost == kAfterTheLoss) {
            kill_manager();
            ASSERT_EQ(s.send(rsmtest::group({c.command})), 0);
        } else {
            ASSERT_EQ(s.send(rsmtest::group({c.command})), 0);
            const std::vector<Group> bind = groups();
            ASSERT_EQ(bind.size(), 1u);
            ASSERT_EQ(w16(bind[0].command(0), 4), RM_CMD_BIND_RCCP);
            if (c.lost == kBeforeResourceBind) {
                answer({class_bound(bind[0])});
                const std::vector<Group> rcp = groups();
                ASSERT_EQ(rcp.size(), 1u);
                ASSERT_EQ(w16(rcp[0].command(0), 4), RM_CMD_BIND_RCP);
            }
            kill_manager();
        }
        const rsmtest::Message m = s.receive();
        ASSERT_EQ(m.records.size(), 1u);
        EXPECT_EQ(rsmtest::get32(m.records[0], 8), id);
        EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0x4000Au) << text_of(m.records[0]);
        EXPECT_EQ(rsmtest::get32(m.records[0], 12), RSM_RSP_LAST);
        EXPECT_TRUE(s.nothing_more()) << "answered once";
        EXPECT_TRUE(rsmtest::turn_until([&] { return held() == before; }, 2000)) << held() - before << " blocks left";
        in.clear();
        connect_manager();
    }
}

TEST_F(Lost, ClassWithoutManagerAnsweredAtOnce)
{
    rsmtest::Client s;
    ASSERT_EQ(s.send(rsmtest::group({enumerate("OrphanClass", 3)})), 0);
    const rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0x4000Au);
    EXPECT_EQ(rsmtest::get32(m.records[0], 12), RSM_RSP_LAST);
    EXPECT_EQ(insert_of(m.records[0], 0), "OrphanClass") << "no map entry: the class names it";
    EXPECT_TRUE(groups().empty()) << "nothing for TestRM";
}

TEST_F(Lost, AccessAndHandleErrors)
{
    // user1 may query TestClass's resources and nothing of the class itself.
    const std::string acls = "/tmp/resmond_lost_test.acls";
    std::ofstream(acls) << "TestClass\n user1@host1 R q\nDEFAULT\n root@LOCALHOST * rw\n";
    acl_file_paths[0] = acls.c_str();
    ASSERT_EQ(acl_refresh(0), 0);
    rsmtest::Client s(17, "user1@host1");
    ASSERT_EQ(s.send(rsmtest::group({enumerate("TestClass", 1)})), 0);
    std::vector<Group> c = groups();
    ASSERT_EQ(c.size(), 1u);
    answer({class_bound(c[0])}); // the class is bound; the enumerate does not go
    EXPECT_TRUE(groups().empty());
    rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0x40010u);
    EXPECT_EQ(text_of(m.records[0]),
              "2610-418 Permission is denied to access the resources or resource class specified in this command.\n");

    // Two queries by handle: the manager refuses the bind of 8 and grants 7.
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::query_handle(8, {"Value"}, 2), rsmtest::query_handle(7, {"Value"}, 3)})),
              0);
    std::vector<Group> b = groups();
    ASSERT_EQ(b.size(), 2u);
    answer({rcp_bound(b[0], 1, {0}), rcp_bound(b[1], 2)});
    m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 8), 2u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0x40001u);
    EXPECT_EQ(text_of(m.records[0]), "2610-400 Resource not defined.\n");
    EXPECT_EQ(rsmtest::get32(m.records[0], 60), 8u) << "the handle named";
    const std::vector<Group> q = groups();
    ASSERT_EQ(q.size(), 1u) << "only the bound resource's query goes";
    answer({value_response(q[0], 0, RM_RSP_LAST)});
    m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 8), 3u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0u);
    acl_file_paths[0] = "/nonexistent/ztdiz.acls";

    // The housekeeping drops the refused resource's block; the bound one stays.
    EXPECT_EQ(rsm_class(1)->rh_count, 2u);
    cmdu_garbage_collect_rh(RSM_NO_CLASS);
    EXPECT_EQ(rsm_class(1)->rh_count, 1u);
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::query_handle(7, {"Value"}, 4)})), 0);
    const std::vector<Group> again = groups();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(w16(again[0].command(0), 4), RM_CMD_GET_ATTRS) << "no second bind of 7";
}

// Packets a conforming manager cannot send, made for the enumerate group g.
std::string past_the_end(const Group &g)
{
    std::string p(52, '\0');
    rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_ENUMERATE, 52);
    h.word40 = RM_NONE;
    memcpy(&p[0], &h, sizeof h);
    const uint32_t n = 1000; // 20 000 bytes of handles in a 52-byte packet
    memcpy(&p[48], &n, 4);
    return p;
}
std::string error_outside(const Group &g)
{
    std::string p(52, '\0');
    rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_ENUMERATE, 52);
    h.word40 = 4000;
    memcpy(&p[0], &h, sizeof h);
    return p;
}
std::string own_bind_gone(const Group &g)
{
    std::string p(48 + 40, '\0');
    rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_BIND_RCP, 88);
    h.command_id = 4000;
    h.word40 = 1;
    memcpy(&p[0], &h, sizeof h);
    return p;
}

TEST_F(Lost, ResponsesNoManagerCanSendAreItsProtocolErrors)
{
    const struct {
        const char *why;
        std::string (*packet)(const Group &);
        uint32_t error;
    } cases[] = {
        {"an entry count past the end", past_the_end, 223},
        {"an error record outside the packet", error_outside, 223},
        {"a bind answer whose block is no bind of the daemon's", own_bind_gone, 221},
    };
    rsmtest::Client s;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(s.send(rsmtest::group({enumerate("TestClass", 1)})), 0);
        const Group g = bind_class_then_group();
        ASSERT_EQ(w16(g.command(0), 4), RM_CMD_ENUMERATE);
        answer({c.packet(g)});
        EXPECT_EQ(protocol_error(), c.error);
        EXPECT_TRUE(rsmtest::turn_until([&] { return rm->rm_fd < 0; }, 2000)) << "the connection ends";
        // The enumerate was sent: no response; the daemon goes on with the manager back.
        const rsmtest::Message m = s.receive();
        ASSERT_EQ(m.records.size(), 1u);
        EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0x4000Cu);
        in.clear();
        close(mgr);
        mgr = -1;
        connect_manager();
    }
}

TEST_F(Lost, BindAnswersNamingNoBlockAreProtocolErrors)
{
    rsmtest::Client s;
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::query_handle(7, {"Value"}, 1)})), 0);
    const Group g = bind_class_then_group();
    std::string p = rcp_bound(g, 1);
    const uint32_t no_token = 77; // no bind in flight has it
    memcpy(&p[48 + 28], &no_token, 4);
    answer({p});
    EXPECT_EQ(protocol_error(), 221u);
    EXPECT_TRUE(rsmtest::turn_until([&] { return rm->rm_fd < 0; }, 2000));
}

TEST_F(Lost, RcpTokensAtOrAboveTheBoundAreProtocolErrors)
{
    rsmtest::Client s;
    ASSERT_EQ(s.send(rsmtest::group({rsmtest::query_handle(7, {"Value"}, 1)})), 0);
    const Group g = bind_class_then_group();
    answer({rcp_bound(g, RSM_RCP_TOKEN_MAX)});
    EXPECT_EQ(protocol_error(), 222u);
    EXPECT_TRUE(rsmtest::turn_until([&] { return rm->rm_fd < 0; }, 2000));
    const rsmtest::Message m = s.receive();
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(rsmtest::get32(m.records[0], 32), 0x4000Au) << "the query was never sent";
}

// A manager back: the cached attributes of the class's resources are enabled again by one
// multi-command, a group of one command and one target per resource written together
// under one tracking index (the resources bound by one bind first), and the class's
// recovery-complete notice follows it; each group's answer is taken, and the block ends
// with the last.
TEST_F(Lost, TheReturnRenewsCachingInOneMultiCommand)
{
    constexpr uint32_t kValue = 2, kToken = 5;
    std::vector<rsrc_inst_t *> insts;
    for (uint32_t id1 = 1; id1 <= 3; ++id1) {
        zt_resource_handle_t h = {};
        h.header = 1;
        h.id.id1 = id1;
        rsm_rhcb *rh = cmdu_rhcb_of(h);
        rsrc_inst_t *ri = inst_get_rsrc_inst(1, 'd', rh);
        rsm_id_list enable;
        ASSERT_EQ(inst_request_pattr_caching(ri, 1, &kValue, &enable), 1u);
        insts.push_back(ri);
    }
    const uint32_t made = daemon_cntrs[CNT_CTB_MADE];
    kill_manager();
    ASSERT_NO_FATAL_FAILURE(attach_manager());
    std::vector<std::string> p = packets();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(w16(p[0], 4), RM_CTL_CLIENT_ID);
    const Group class_bind{p[1]};
    ASSERT_EQ(w16(class_bind.command(0), 4), RM_CMD_BIND_RCCP);
    answer({class_bound(class_bind)});
    p = packets();
    ASSERT_EQ(p.size(), 1u);
    const Group bind{p[0]};
    ASSERT_EQ(w16(bind.command(0), 4), RM_CMD_BIND_RCP);
    EXPECT_EQ(w32(bind.command(0), 8), 3u) << "one bind for the three resources";
    answer({rcp_bound(bind, kToken)});
    p = packets();
    ASSERT_EQ(p.size(), 4u) << "three groups and the notice";
    std::vector<Group> enables;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Group g{p[i]};
        ASSERT_EQ(w32(p[i], 0) >> 24, static_cast<uint32_t>(RM_KIND_COMMAND_GROUP));
        EXPECT_EQ(g.commands(), 1u);
        EXPECT_EQ(g.targets(), 1u);
        EXPECT_EQ(w16(g.command(0), 4), RM_CMD_ENABLE_PATTRS);
        EXPECT_EQ(w32(g.command(0), 8), 1u);
        EXPECT_EQ(w32(g.command(0), 12), kValue);
        const rm_target t = g.target(0);
        EXPECT_EQ(t.type, RM_TARGET_RCP);
        EXPECT_EQ(t.command, 0);
        EXPECT_EQ(t.handle_index, i);
        EXPECT_EQ(t.rcp_token, kToken + i);
        if (i > 0) {
            EXPECT_EQ(g.tracking(), enables[0].tracking()) << "one block";
        }
        enables.push_back(g);
    }
    EXPECT_EQ(w16(p[3], 4), RM_CTL_RECOVERY_DONE) << "the notice after the renewal";
    EXPECT_EQ(daemon_cntrs[CNT_CTB_MADE] - made, 2u) << "the resource bind and one multi-command";

    rsm_ctb *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, enables[0].tracking()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->trk_kind, TRK_KIND_CLASS_MULTI);
    const uint32_t seq = b->trk_seq;
    for (size_t i = 0; i < 3; ++i) {
        std::string a(56, '\0');
        rm_rsp_attr_entry e = {kValue, ZT_INT32, {{static_cast<uint32_t>(10 + i), 0}}, RM_NONE, 0};
        a += rsmtest::bytes_of(e);
        rm_response_head h = rsmtest::response_head(enables[i], 0, 0, RM_CMD_ENABLE_PATTRS,
                                                    static_cast<uint32_t>(a.size()));
        h.word40 = RM_NONE;
        memcpy(&a[0], &h, sizeof h);
        const uint32_t one = 1;
        memcpy(&a[48], &one, 4);
        answer({a});
        EXPECT_EQ(protocol_error(), 0u);
        EXPECT_EQ(insts[i]->cached[kValue]->flags, CP_CACHED) << i;
    }
    EXPECT_EQ(rsm_class(1)->caching_in_progress, 0u);
    const auto *left = static_cast<const rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, enables[0].tracking()));
    EXPECT_TRUE(left == nullptr || left->trk_seq != seq) << "the multi-command ends with its last answer";
}

} // namespace
