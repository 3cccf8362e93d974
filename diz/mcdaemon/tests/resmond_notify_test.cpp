// A manager's notifications and the monitoring commands, first in process (the engine
// fixture's TestRM on a socket pair, its segment made by the daemon on the manager's
// 0x2002 and written by the test through its own attachment, the test's clock), then
// against resmond on a node with rmpeer rm playing TestRM and with testrm.
#include <dirent.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_engine_fixture.h"
#include "resmond_node.h"
#include "resmond_obsv.h"

namespace {

using rsmtest::bytes_of;
using rsmtest::Group;
using rsmtest::w16;
using rsmtest::w32;

constexpr uint32_t kStatus = 0, kCount = 1, kLevel = 2;
constexpr uint32_t kToken = 5; // the RCP token the fixture's manager gives resource 7

long long fake_ms = 1000000;
int fake_clock(timeval *now)
{
    now->tv_sec = static_cast<time_t>(fake_ms / 1000);
    now->tv_usec = static_cast<suseconds_t>((fake_ms % 1000) * 1000);
    return 0;
}
int no_timer(const itimerval *, itimerval *old)
{
    if (old != nullptr)
        *old = {};
    return 0;
}

// A notification: its head (target type, class, RCP token) and the bytes after it.
std::string notification(uint16_t code, uint16_t type, uint16_t class_id, uint32_t token, const std::string &body,
                         uint32_t claimed_length = 0)
{
    rm_notify_head h = {};
    const uint32_t length = static_cast<uint32_t>(sizeof h + body.size());
    h.head = {rm_length_kind(RM_KIND_NOTIFICATION, claimed_length != 0 ? claimed_length : length), code, 0};
    h.target = {type, 0, class_id, 0, token};
    return bytes_of(h) + body;
}

std::string u32s(std::initializer_list<uint32_t> words)
{
    std::string out;
    for (uint32_t w : words)
        out += bytes_of(w);
    return out;
}

// 0x2005 (or 0x2004) for resource 7: the entries {id, type, value} after {area, length, count}.
std::string attrs(uint16_t code, uint32_t count, const std::vector<rm_attr_value> &entries)
{
    std::string body = u32s({RM_NONE, 0, count});
    for (const rm_attr_value &e : entries)
        body += bytes_of(e);
    return notification(code, RM_TARGET_RCP, 1, kToken, body);
}

zt_resource_handle_t handle7(uint32_t header = 1)
{
    zt_resource_handle_t h = {};
    h.header = header;
    h.id.id1 = 7;
    return h;
}

class Notify : public rsmtest::EngineFixture {
protected:
    // Once for the process: both suites here share the daemon's start-up.
    static void SetUpTestSuite()
    {
        static bool started = false;
        if (!started)
            EngineFixture::SetUpTestSuite();
        started = true;
        resmond_register_engine(diz_process_notify);
    }
    void SetUp() override
    {
        for (const char *d : {"/var/zt", "/var/zt/IW", "/var/zt/IW/lck", "/var/zt/IW/lck/mc", "/var/zt/IW/log",
                              "/var/zt/IW/log/mc"})
            mkdir(d, 0755);
        resmond_pagesize = sysconf(_SC_PAGESIZE);
        EngineFixture::SetUp();
        rm->rm_conn_flags |= RSM_RM_OBSERVED; // the fixture's connection set the flags anew
        rsm_setitimer = no_timer;
        rvo_clock = fake_clock;
        rvo_init_obsv_groups();
        // The manager asks for a segment; the daemon makes one and names it back.
        answer({notification(RM_NTF_SHM_ID, RM_TARGET_NONE, 0, 0, u32s({RM_NONE}))});
        const std::vector<std::string> p = packets();
        ASSERT_EQ(p.size(), 1u);
        ASSERT_EQ(w16(p[0], 4), RM_CTL_SHM_ID);
        seg = static_cast<int>(w32(p[0], 20));
        ASSERT_EQ(seg, rm->rm_shm_id);
        base = static_cast<uint8_t *>(shmat(seg, nullptr, 0));
        ASSERT_NE(base, reinterpret_cast<uint8_t *>(-1));
        shmid_ds ds;
        ASSERT_EQ(shmctl(seg, IPC_STAT, &ds), 0);
        size = static_cast<uint32_t>(ds.shm_segsz);
        page = static_cast<uint32_t>(resmond_pagesize);
    }
    void TearDown() override
    {
        drop_manager();
        rsm_engine_reset();
        rvo_free_obsv_groups();
        if (base != nullptr)
            shmdt(base);
        shmctl(seg, IPC_RMID, nullptr);
        unlink("/var/zt/IW/lck/mc/RMTestRMSHM");
        EngineFixture::TearDown();
    }
    // Resource 7 bound (RCP token 5) by a query of its Value, which is answered.
    rsm_rhcb *bound7()
    {
        EXPECT_EQ(client.send(rsmtest::group({rsmtest::query_handle(7, {"Value"})})), 0);
        Group g = bind_class_then_group();
        answer({rcp_bound(g, kToken)});
        std::vector<Group> q = groups();
        EXPECT_EQ(q.size(), 1u);
        rsm_rhcb_e key = {};
        key.h.rh_handle = handle7();
        void *object = &key;
        EXPECT_EQ(rst_find(&rsm_class(1)->rh_tree, &object), 1);
        return &static_cast<rsm_rhcb_e *>(object)->h;
    }
    // The answer to a 0x4020 group: one entry per attribute with its cell (or an error).
    std::string started(const Group &g, const std::vector<std::pair<uint32_t, uint32_t>> &cells, uint32_t error = RM_NONE)
    {
        const std::string c = g.command(0);
        const uint32_t n = w32(c, 12);
        std::string p(56, '\0');
        for (uint32_t i = 0; i < n; ++i) {
            rm_rsp_monitor_entry e = {};
            e.id = w32(c, 16 + 8 * i + 4);
            e.cell = i < cells.size() ? cells[i].second : RM_NONE;
            e.type = e.id == kCount ? ZT_UINT64 : ZT_INT32;
            e.value.word[0] = i < cells.size() ? cells[i].first : 0;
            e.error = error;
            p += bytes_of(e);
        }
        rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_START_MONITOR, static_cast<uint32_t>(p.size()));
        h.word40 = RM_NONE;
        memcpy(&p[0], &h, sizeof h);
        put(p, 48, n);
        return p;
    }
    std::string stopped(const Group &g)
    {
        const std::string c = g.command(0);
        const uint32_t n = w32(c, 12);
        std::string p(48, '\0');
        for (uint32_t i = 0; i < n; ++i)
            p += bytes_of(rm_rsp_word_entry{w32(c, 16 + 4 * i), 0, RM_NONE, 0});
        rm_response_head h = rsmtest::response_head(g, 0, 0, RM_CMD_STOP_MONITOR, static_cast<uint32_t>(p.size()));
        h.word40 = n;
        memcpy(&p[0], &h, sizeof h);
        return p;
    }
    static void put(std::string &p, size_t at, uint32_t v) { memcpy(&p[at], &v, 4); }
    bool connected() const { return rm->rm_fd >= 0 && !(rm->rm_conn_flags & RM_PROTO_ERROR); }

    rsmtest::Client client;
    int seg = -1;
    uint8_t *base = nullptr;
    uint32_t size = 0, page = 0;
};

// Two queries of Count at once: one start; both done, one stop. The rate comes from the
// cell the daemon reads in the segment it made.
TEST_F(Notify, TwoQueriesOneStartOneStopAndTheCountersRate)
{
    rsm_rhcb *rh = bound7();
    var_inst_t *vi = inst_find_var_inst(1, kCount, 'd', rh);
    EXPECT_EQ(mon_request(vi, 'q'), INST_SEND);
    EXPECT_EQ(mon_request(vi, 'q'), INST_WAIT);
    std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u) << "one 0x4020";
    const std::string c = g[0].command(0);
    EXPECT_EQ(w16(c, 4), RM_CMD_START_MONITOR);
    EXPECT_EQ(w32(c, 8), 1u) << "mode";
    EXPECT_EQ(w32(c, 12), 1u);
    EXPECT_EQ(w32(c, 16), 3u) << "TestObs's reporting interval";
    EXPECT_EQ(w32(c, 20), kCount);
    EXPECT_EQ(g[0].target(0).type, RM_TARGET_RCP);
    EXPECT_EQ(g[0].target(0).rcp_token, kToken);

    const uint32_t cell = page + 8;
    uint64_t v = 1000;
    memcpy(base + cell, &v, 8);
    answer({started(g[0], {{0, cell}})});
    ASSERT_TRUE(connected());
    EXPECT_EQ(vi->flags & VI_STARTED, VI_STARTED_Q);
    EXPECT_EQ(vi->cell, cell);
    int detail = 0;
    rsm_loop_turn(&detail); // the immediate work: the first sample
    fake_ms += 5000;
    v = 3500;
    memcpy(base + cell, &v, 8);
    obsv_rm_rec *r = static_cast<obsv_list_t *>(rsm_class(1)->dattrs[kCount].var_class->obsv[0])->slots[rm->rm_ID];
    ASSERT_NE(r->delayed_head, nullptr);
    do_delayed_obsv(r->delayed_head);
    EXPECT_EQ(vi->cur.raw, 500u) << "2500 in the 5 s of the delay";

    EXPECT_EQ(mon_release(vi, 'q'), INST_SEND);
    EXPECT_EQ(mon_release(vi, 'q'), INST_WAIT) << "the second query's end sends nothing more";
    g = groups();
    ASSERT_EQ(g.size(), 1u) << "one 0x4021";
    EXPECT_EQ(w16(g[0].command(0), 4), RM_CMD_STOP_MONITOR);
    answer({stopped(g[0])});
    EXPECT_TRUE(connected());
    EXPECT_EQ(vi->flags, VI_NO_VALUE) << "idle";
    EXPECT_TRUE(groups().empty());
}

// A State's value comes with the start's answer and with each 0x2005; a Quantity's from
// its cell at once.
TEST_F(Notify, StatusFromNotificationsLevelFromItsCell)
{
    rsm_rhcb *rh = bound7();
    var_inst_t *status = inst_find_var_inst(1, kStatus, 'd', rh), *level = inst_find_var_inst(1, kLevel, 'd', rh);
    mon_request(status, 'q');
    std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u);
    answer({started(g[0], {{4, RM_NONE}})});
    EXPECT_EQ(status->cur.v.val_int32, 4);
    EXPECT_FALSE(status->flags & VI_NO_VALUE);
    answer({attrs(RM_NTF_DATTRS, 1, {{kStatus, ZT_INT32, {{9, 0}}}})});
    ASSERT_TRUE(connected());
    EXPECT_EQ(status->cur.v.val_int32, 9);
    EXPECT_EQ(status->prev.v.val_int32, 4);

    const int32_t raw = -12;
    memcpy(base + page + 4, &raw, 4);
    mon_request(level, 'q');
    g = groups();
    ASSERT_EQ(g.size(), 1u);
    answer({started(g[0], {{0, page + 4}})});
    EXPECT_EQ(level->cur.v.val_int32, -12) << "its raw value, at once";
    EXPECT_TRUE(rh->rh_inst != nullptr && (static_cast<rsrc_inst_t *>(rh->rh_inst)->wait.avail[0] & (1u << kLevel)));
}

// What a manager may and may not send: each case from a fresh connection, resource 7
// bound and its Status monitored; the result is the connection kept, or closed with the
// protocol error in message 2610-214.
struct NotifyCase {
    const char *name;
    std::function<std::string(rsrc_mgr_ctrl_t *)> packet;
    int code; // 0: accepted
};

class NotifyCases : public Notify, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(NotifyCases, AcceptedOrTheManagersError)
{
    rsm_rhcb *rh = bound7();
    var_inst_t *status = inst_find_var_inst(1, kStatus, 'd', rh);
    mon_request(status, 'q');
    std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u);
    answer({started(g[0], {{4, RM_NONE}})});
    ASSERT_TRUE(connected());
    // The daemon's log lines go to the standard error here.
    ::testing::internal::CaptureStderr();
    answer({GetParam().packet(rm)});
    const std::string records = ::testing::internal::GetCapturedStderr();
    if (GetParam().code == 0) {
        EXPECT_TRUE(connected()) << records;
        EXPECT_EQ(records.find("2610-214"), std::string::npos) << records;
    } else {
        EXPECT_FALSE(connected());
        EXPECT_NE(records.find("Error is (0) " + std::to_string(GetParam().code) + "."), std::string::npos) << records;
    }
}

std::string undefine(std::vector<zt_resource_handle_t> handles, uint32_t count)
{
    std::string body = bytes_of(count);
    for (const zt_resource_handle_t &h : handles)
        body += bytes_of(h);
    return notification(RM_NTF_UNDEFINED, RM_TARGET_RCCP, 1, 0, body);
}

const NotifyCase kCases[] = {
    {"a Status value", [](rsrc_mgr_ctrl_t *) { return attrs(RM_NTF_DATTRS, 1, {{kStatus, ZT_INT32, {{1, 0}}}}); }, 0},
    {"a value of an attribute not observed is dropped",
     [](rsrc_mgr_ctrl_t *) { return attrs(RM_NTF_DATTRS, 1, {{kLevel, ZT_INT32, {{1, 0}}}}); }, 0},
    {"an entry count past the packet", [](rsrc_mgr_ctrl_t *) { return attrs(RM_NTF_DATTRS, 3, {{kStatus, ZT_INT32, {}}}); },
     109},
    {"an attribute id beyond the class's", [](rsrc_mgr_ctrl_t *) { return attrs(RM_NTF_DATTRS, 1, {{40, ZT_INT32, {}}}); }, 109},
    {"a value area outside the packet",
     [](rsrc_mgr_ctrl_t *) {
         std::string p = attrs(RM_NTF_DATTRS, 1, {{kStatus, ZT_INT32, {}}});
         const uint32_t area = 30, len = 100;
         memcpy(&p[20], &area, 4);
         memcpy(&p[24], &len, 4);
         return p;
     },
     109},
    {"a type other than the definition's", [](rsrc_mgr_ctrl_t *) { return attrs(RM_NTF_DATTRS, 1, {{kStatus, ZT_INT64, {}}}); },
     105},
    {"a persistent value of an attribute not cached", [](rsrc_mgr_ctrl_t *) {
         return attrs(RM_NTF_PATTRS, 1, {{2, ZT_INT32, {{5, 0}}}}); }, 0},
    {"a resource of another token",
     [](rsrc_mgr_ctrl_t *) { return notification(RM_NTF_DATTRS, RM_TARGET_RCP, 1, 77, u32s({RM_NONE, 0, 0})); }, 104},
    {"a class the manager does not serve",
     [](rsrc_mgr_ctrl_t *) { return notification(RM_NTF_DATTRS, RM_TARGET_RCP, 2, kToken, u32s({RM_NONE, 0, 0})); }, 102},
    {"undefined once", [](rsrc_mgr_ctrl_t *) { return undefine({handle7()}, 1); }, 0},
    {"undefined twice in one packet", [](rsrc_mgr_ctrl_t *) { return undefine({handle7(), handle7()}, 2); }, 107},
    {"an unknown handle changes nothing", [](rsrc_mgr_ctrl_t *) {
         zt_resource_handle_t h = handle7();
         h.id.id1 = 99;
         return undefine({h}, 1); }, 0},
    {"a handle of another class", [](rsrc_mgr_ctrl_t *) { return undefine({handle7(2)}, 1); }, 106},
    {"a handle count past the packet", [](rsrc_mgr_ctrl_t *) { return undefine({handle7()}, 2); }, 109},
    {"a resource moved", [](rsrc_mgr_ctrl_t *) {
         return notification(RM_NTF_MOVED, RM_TARGET_RCCP, 1, 0, bytes_of(handle7()) + u32s({1, 2})); }, 0},
    {"a segment from a manager that needs none",
     [](rsrc_mgr_ctrl_t *rm) {
         rm->rm_conn_flags &= static_cast<uint16_t>(~RSM_RM_OBSERVED);
         return notification(RM_NTF_SHM_ID, RM_TARGET_NONE, 0, 0, u32s({123}));
     },
     110},
    {"a notification without its handler (new coordinator)",
     [](rsrc_mgr_ctrl_t *) { return notification(RM_NTF_COORDINATOR, RM_TARGET_RCCP, 1, 0, ""); }, 111},
    {"a short match set change", [](rsrc_mgr_ctrl_t *) {
         return notification(RM_NTF_MATCH_SETS, RM_TARGET_RCCP, 1, 0, bytes_of(handle7()) + u32s({5, 0})); }, 109},
};

INSTANTIATE_TEST_SUITE_P(Table, NotifyCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NotifyCase> &i) { return "case" + std::to_string(i.index); });

// Undefined: the resource's variables settle as undefined; the next request sends nothing.
TEST_F(Notify, UndefinedResourcesVariablesSettle)
{
    rsm_rhcb *rh = bound7();
    var_inst_t *status = inst_find_var_inst(1, kStatus, 'd', rh);
    answer({undefine({handle7()}, 1)});
    ASSERT_TRUE(connected());
    EXPECT_TRUE(rh->rh_flags & RH_UNDEFINED);
    EXPECT_TRUE(status->flags & VI_UNDEFINED);
    EXPECT_EQ(mon_request(status, 'q'), INST_NOTHING);
    EXPECT_TRUE(groups().empty());
}

// A cell the segment cannot hold: protocol error 224, the daemon goes on without it.
TEST_F(Notify, CellPastTheSegmentIsTheManagersError)
{
    rsm_rhcb *rh = bound7();
    var_inst_t *count = inst_find_var_inst(1, kCount, 'd', rh);
    mon_request(count, 'q');
    std::vector<Group> g = groups();
    ASSERT_EQ(g.size(), 1u);
    ::testing::internal::CaptureStderr();
    answer({started(g[0], {{0, size}})});
    const std::string records = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(connected());
    EXPECT_NE(records.find("Error is (0) 224."), std::string::npos) << records;
    EXPECT_TRUE(count->flags & VI_LOST) << "the manager is lost with it";
    EXPECT_EQ(count->obsv_in, nullptr);
}

// ---- Against resmond on a node ---------------------------------------------------------

std::string mcprobe(const std::string &calls)
{
    return rsmtest::output_of(std::string(MCPROBE_PATH) + " start2 local -- " + calls + " 2>&1");
}

std::string hex(const std::string &b)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// A get-attributes answer without values, the last of its target.
std::string empty_get_attrs()
{
    rm_response_head h = {};
    h.head = {rm_length_kind(RM_KIND_RESPONSE, 56), RM_CMD_GET_ATTRS, RM_RSP_LAST};
    h.word40 = RM_NONE;
    return bytes_of(h) + std::string(8, '\0');
}

class NotifyNode : public ::testing::Test {
protected:
    void TearDown() override
    {
        node.stop();
        unlink((std::string(diz_rmdef_dir) + "/TestRM.mdef").c_str());
    }
    // TestRM is rmpeer rm with the scenario, started on demand.
    void start_with(const std::string &scenario)
    {
        rsmtest::rmpeer_as_testrm(scenario);
        // Nothing of an earlier case's log or dumps.
        unlink(rsmtest::kDefaultLog.c_str());
        if (DIR *d = opendir("/var/zt/IW/log/mc")) {
            while (dirent *e = readdir(d))
                if (strncmp(e->d_name, "rmpe.", 5) == 0)
                    unlink((std::string("/var/zt/IW/log/mc/") + e->d_name).c_str());
            closedir(d);
        }
        ASSERT_TRUE(node.start());
    }
    void expect_protocol_error(int code)
    {
        const std::string out = mcprobe("query-p-handle-bp 7 Value");
        const std::string log = daetest::read_file(rsmtest::kDefaultLog);
        EXPECT_NE(log.find("2610-214"), std::string::npos) << log << out;
        EXPECT_NE(log.find("Error is (0) " + std::to_string(code) + "."), std::string::npos) << log;
        EXPECT_EQ(dumps(), 1) << "one dump file";
        EXPECT_NE(out.find("errnum:262156"), std::string::npos) << "the command's manager ended: " << out;
        EXPECT_NE(rsmtest::long_status().find("TestRM"), std::string::npos) << "resmond goes on";
    }
    static int dumps()
    {
        int n = 0;
        if (DIR *d = opendir("/var/zt/IW/log/mc")) {
            while (dirent *e = readdir(d))
                n += strncmp(e->d_name, "rmpe.", 5) == 0;
            closedir(d);
        }
        return n;
    }
    rsmtest::ResmondNode node;
};

// The manager's stream as rmpeer sends it when the get-attributes command for resource 7
// arrives: the notification; the daemon logs, dumps and closes, the query is answered
// that the manager ended, and resmond goes on.
TEST_F(NotifyNode, UndefinedTwiceIsError107)
{
    start_with("bind\ncode 0x4013 " + hex(rsmtest::rm_stream({undefine({handle7(), handle7()}, 2)})) + "\n");
    expect_protocol_error(107);
}

TEST_F(NotifyNode, EntryCountPastThePacketIsError109)
{
    start_with("bind\ncode 0x4013 " +
               hex(rsmtest::rm_stream({notification(RM_NTF_DATTRS, RM_TARGET_RCCP, 1, 0, u32s({RM_NONE, 0, 9}))})) +
               "\n");
    expect_protocol_error(109);
}

// A start-monitoring answer whose cell lies past any segment: 224, and resmond goes on.
TEST_F(NotifyNode, CellPastTheSegmentIsError224)
{
    rm_response_head h = {};
    h.head = {rm_length_kind(RM_KIND_RESPONSE, 88), RM_CMD_START_MONITOR, RM_RSP_LAST};
    h.word40 = RM_NONE;
    rm_rsp_monitor_entry e = {};
    e.cell = 0x7FFFFFF8;
    e.id = kCount;
    e.type = ZT_UINT64;
    e.error = RM_NONE;
    const std::string packet = bytes_of(h) + u32s({1, 0}) + bytes_of(e);
    start_with("bind\nreply 0x4020 " + hex(packet) + "\n");
    const std::string out = mcprobe("query-d-handle-bp 7 Count");
    const std::string log = daetest::read_file(rsmtest::kDefaultLog);
    EXPECT_NE(log.find("Error is (0) 224."), std::string::npos) << log << out;
    EXPECT_EQ(dumps(), 1);
    EXPECT_NE(rsmtest::long_status().find("TestRM"), std::string::npos) << "resmond goes on";
    EXPECT_NE(out.find("record=errnum:"), std::string::npos) << "the query is answered: " << out;
}

// NotifyResourceMoved (0x200A) is accepted: the same connection answers the next query.
TEST_F(NotifyNode, AResourceMovedLeavesTheManagerConnected)
{
    zt_resource_handle_t h = handle7();
    start_with("bind\ncode 0x4013 " +
               hex(rsmtest::rm_stream({notification(RM_NTF_MOVED, RM_TARGET_RCCP, 1, 0, bytes_of(h) + u32s({1, 2}))})) +
               "\nreply 0x4013 " + hex(empty_get_attrs()) + "\n");
    const std::string out = mcprobe("query-p-handle-bp 7 Value");
    const std::string again = mcprobe("query-p-handle-bp 7 Value");
    const std::string log = daetest::read_file(rsmtest::kDefaultLog);
    EXPECT_EQ(log.find("2610-214"), std::string::npos) << log;
    const std::string peer = daetest::read_file("/tmp/rmpeer.log");
    size_t connects = 0;
    for (size_t at = 0; (at = peer.find("connected\n", at)) != std::string::npos; ++at)
        ++connects;
    EXPECT_EQ(connects, 1u) << peer;
    EXPECT_EQ(peer.find("done"), std::string::npos) << "the daemon kept the connection: " << peer;
    EXPECT_EQ(out.find("errnum:262156"), std::string::npos) << out;
    EXPECT_EQ(again.find("errnum:262156"), std::string::npos) << again;
}

} // namespace
