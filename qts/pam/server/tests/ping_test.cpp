// Pings and the answers to the clients' grace requests: which networks ping, whom (never
// the own address), what a PING and a PING_ACK carry (read back through the Python
// reading), and which grace requests a committed reachability grace covers.
#include <gtest/gtest.h>

#include <cu_clock.h>
#include <tpsv_grace.h>
#include <tpsv_client.h>
#include <tpsv_commit.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_mem.h>
#include <tpsv_proclaim.h>

#include <algorithm>
#include <map>

#include "client_records.h"
#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

constexpr int64_t T = 1700000000;

class Pings : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_world();
        tpsv_test_clock::set(T);
        // The own adapter 10.0.0.2 carries 10.0.0.9 now; both addresses are also filed as
        // other adapters', so both are in the ping list, and neither may be pinged.
        make_network(0, "10.0.0.2", 24,
                     {{"10.0.0.1", 1}, {"10.0.0.3", 3}, {"10.0.1.4", 4}, {"10.0.0.2", 5}, {"10.0.0.9", 9}}, 2);
        CurAdap = 0;
        initialize_state(Init);
        am_group[0].myself.address = ip("10.0.0.9");
        initialize_proclaim(0);
        tpsv_doubles::clear();
    }
    void TearDown() override { reset_world(); }
};

std::vector<std::string> targets()
{
    std::vector<std::string> out;
    for (const auto &p : decode_sent(tpsv_doubles::calls().nim_send_msg))
        out.push_back(p.at("to").substr(0, p.at("to").find(':')));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Pings, OnlyASerialNetworkThatMayPingPingsItsSubnetButItself)
{
    struct Case {
        const char *why;
        int serial, disabled;
        std::vector<std::string> pinged;
    };
    const Case cases[] = {
        {"serial", 1, 0, {"10.0.0.1", "10.0.0.3"}},
        {"IP", 0, 0, {}},
        {"serial with pings disabled", 1, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = am_group[0];
        s.nonIpFlag = c.serial;
        s.disable_ping = c.disabled;
        tpsv_doubles::clear();
        send_pings();
        EXPECT_EQ(targets(), c.pinged);
    }
}

TEST_F(Pings, APingCarriesTheSendersIdsAndAPingAckNothing)
{
    server_state &s = am_group[0];
    s.nonIpFlag = 1;
    s.my_gid = id_of("10.0.0.3", 77);
    send_pings();
    const auto sent = decode_sent(tpsv_doubles::calls().nim_send_msg);
    ASSERT_EQ(sent.size(), 2u);
    char inst[11];
    snprintf(inst, sizeof inst, "0x%08x", s.my_id.instance);
    for (const auto &p : sent) {
        EXPECT_EQ(p.at("kind"), "21");
        EXPECT_EQ(p.at("len"), "20");
        EXPECT_EQ(p.at("vers"), "1.6");
        EXPECT_EQ(p.at("ids"), std::string("10.0.0.2:") + inst + ",10.0.0.3:0x4000004d");
        EXPECT_EQ(p.at("to").substr(p.at("to").find(':') + 1), inst) << "the target takes the own instance";
        EXPECT_EQ(p.at("to_group"), "10.0.0.3:0x4000004d");
    }
    tpsv_doubles::clear();
    EXPECT_EQ(handle_ping(id_of("10.0.0.1", 5), id_of("10.0.0.1", 6)), Hb_Success);
    const auto ack = decode_sent(tpsv_doubles::calls().nim_send_msg);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].at("kind"), "23");
    EXPECT_EQ(ack[0].at("len"), "0");
    EXPECT_EQ(ack[0].at("to"), "10.0.0.1:0x40000005");
    EXPECT_EQ(ack[0].at("to_group"), "10.0.0.1:0x40000006");
}

// A grace request ending s seconds after T, of a client with process id pid.
GraceReq *request(int64_t end, int pid, GraceReq *next)
{
    GraceReq *r = static_cast<GraceReq *>(tpsv_alloc(sizeof(GraceReq), "GraceReq"));
    memset(r, 0, sizeof *r);
    r->endOfGrace = {static_cast<time_t>(T + end), 0};
    r->graceInterval = {static_cast<time_t>(end), 0};
    r->client_pid = pid;
    r->socket = 100 + pid;
    r->next = next;
    return r;
}

TEST_F(Pings, TheRequestsTheReachabilityGraceCoversAreAnsweredAndReleased)
{
    server_state &s = am_group[0];
    const int before = memchunks.load();
    // Newest first: ends at T + 40 (pid 1), T + 31 (2, its client gone), T + 30 (3), T + 10 (4).
    s.graceList = request(40, 1, request(31, 2, request(30, 3, request(10, 4, nullptr))));
    // Clients 1, 3 and 4 are connected; the requests name their connections.
    std::map<int, int> descriptor;
    for (int pid : {1, 3, 4}) {
        mon_client_entry *c = tpsvrec::new_client();
        c->client_pid = pid;
        descriptor[pid] = c->Csock->socket();
    }
    for (GraceReq *r = s.graceList; r != nullptr; r = r->next)
        if (descriptor.count(r->client_pid) != 0)
            r->socket = descriptor[r->client_pid];
    s.Treach_grace = {T, 0};
    s.Treach_grace_interval = {30, 0};
    grace_req_satisfied();
    using Answer = std::pair<int, int>;
    EXPECT_EQ(tpsv_doubles::calls().grace_notification, (std::vector<Answer>{{3, 0}, {4, 0}}));
    ASSERT_NE(s.graceList, nullptr);
    EXPECT_EQ(s.graceList->client_pid, 1);
    ASSERT_NE(s.graceList->next, nullptr);
    EXPECT_EQ(s.graceList->next->client_pid, 2);
    EXPECT_EQ(s.graceList->next->next, nullptr);
    // Without a reachability grace every request is covered; a gone client gets nothing.
    timer_off(s.Treach_grace);
    tpsv_doubles::calls().grace_notification.clear();
    grace_req_satisfied();
    EXPECT_EQ(tpsv_doubles::calls().grace_notification, (std::vector<Answer>{{1, 0}}));
    EXPECT_EQ(s.graceList, nullptr);
    initialize_monitoring(); // the clients go
    EXPECT_EQ(memchunks.load(), before);
}

} // namespace
