// The static core of the dynamic-node build on the settable clock, without a topology
// service (the dynamic-node mode alone needs none): what this build answers unlike the
// signing build, the calls' refusals, the heartbeat timer contract, and a dynamic peer's
// datagrams straight into the receive path behind recvmsg: its data delivered once, its
// messages withdrawn by handle.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prm_data_steps.h"
#include "prm_internal.h"
#include "cu_test_clock.h"

namespace {

std::vector<PrmResult_t> events;

int token_of(PrmDRCNodeID_t *id, PrmDRCNodeToken_t *token)
{
    // ids 100 + index name managed nodes, 200 + index servers
    if (*id >= 100 && *id < 200)
        *token = PRM_DRC_MN_BIT | static_cast<int>(*id - 100);
    else if (*id >= 200 && *id < 300)
        *token = PRM_DRC_MS_BIT | static_cast<int>(*id - 200);
    else
        return -1;
    return 0;
}

class DynCore : public ::testing::Test {
protected:
    int sock = -1;
    void SetUp() override
    {
        tpsv_test_clock::set(1800000000);
        events.clear();
        PrmDRCNodeID_t me = 1;
        // A fresh library: every test starts from the base initialisation.
        prm::g.cb.ClusterMode = 0;
        ASSERT_EQ(PrmDRCInit("20011", [](PrmResult_t r) { events.push_back(r); }, &sock, nullptr, &me, token_of, 9),
                  0)
            << PrmErrno;
    }
    void TearDown() override
    {
        close(sock);
        prm::g.cb.ClusterMode = 0;
        prm::drc_reset();
        tpsv_test_clock::use_system();
    }
    int add(PrmDRCNodeID_t id, const char *addr = "127.0.0.9")
    {
        PrmDRCNodeToken_t token = 0;
        token_of(&id, &token);
        in_addr a;
        inet_pton(AF_INET, addr, &a);
        return PrmDRCAddNode(token, &id, nullptr, &a, 1);
    }
    // A datagram from the managed node of id 100 at 127.0.0.9 as recvmsg hands it to the
    // receive path, with the trailer of a peer in session state Recovered that does not
    // know our session yet: the first one brings the node up, the later ones keep it up.
    prmtest::Taken from_peer(prm::Hdr h, const std::string &text, uint16_t trailerFlags = 0)
    {
        using namespace prm;
        h.SrcNode = h.DestNode = kDrcNodeField;
        h.MsgType = static_cast<uint16_t>(h.MsgType | kDrcMsg);
        h.Length = static_cast<int16_t>(kHdrSize + text.size() + sizeof(DrcTrailer));
        const DrcTrailer t = {1, 1, 0, trailerFlags, 3, 100, 0x5E55, 0};
        in_addr from;
        inet_pton(AF_INET, "127.0.0.9", &from);
        return prmtest::receive_datagram(
            prmtest::datagram_of(h, text + std::string(reinterpret_cast<const char *>(&t), sizeof t)), from.s_addr,
            256 + sizeof(DrcTrailer));
    }
    // Node 100 added and up (its heartbeat, 1029).
    void peer_up()
    {
        ASSERT_EQ(add(100), 0);
        events.clear();
        prm::Hdr hb = {};
        ASSERT_EQ(from_peer(hb, "", prm::kDrcFlagHB).rc, PRM_HBRECV);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0].Errno, PRM_E_DRC_NODE_UP);
    }
};

TEST_F(DynCore, WhatThisBuildAnswers)
{
    EXPECT_EQ(PrmMaxTrailerSize(), 32);
    long version = 77;
    EXPECT_EQ(PrmSecStatus(&version), 0);
    EXPECT_EQ(version, 77) << "left alone";
    EXPECT_STREQ(PrmStrerror(1029), "DRC node up");
    EXPECT_STREQ(PrmStrerror(1034), "Heartbeat was not scheduled");
    EXPECT_STREQ(PrmStrerror(1035), "Unknown PRM error");
}

TEST_F(DynCore, RefusalsOfTheDynamicCalls)
{
    char text[] = "x";
    ASSERT_EQ(add(100), 0);
    int nodes[] = {PRM_DRC_MN_BIT | 0};
    const struct {
        int (*call)(char *, int *);
        int err;
        const char *why;
    } cases[] = {
        {[](char *t, int *) { return PrmSendTo(PRM_DRC_MN_BIT | 0, t, 1, 1, 0); }, PRM_E_DRC_NODE_DOWN,
         "a node not up yet"},
        {[](char *t, int *n) { return PrmMcastTo(n, 1, t, 1, 1, PRM_FLAG_OOB); }, EINVAL,
         "an out-of-band multicast to dynamic nodes"},
        {[](char *t, int *) { return PrmSendTo(2, t, 1, 1, 0); }, PRM_E_MODE,
         "a numbered node, the numbered mode not started"},
        {[](char *, int *) { return PrmDRCNodeRecovered(PRM_DRC_MN_BIT | 0); }, EINVAL, "not down"},
        {[](char *, int *) { return PrmDRCGetRemoteToken(PRM_DRC_MN_BIT | 0, nullptr); }, EINVAL,
         "no token pointer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.call(text, nodes), -1);
        EXPECT_EQ(PrmErrno, c.err);
    }
    EXPECT_EQ(add(100), -1) << "the index in use";
    EXPECT_EQ(PrmErrno, EINVAL);
    // 16 addresses at most.
    for (int i = 10; i < 25; ++i) {
        in_addr a = {htonl(0x7F000000u | static_cast<uint32_t>(i))};
        EXPECT_EQ(PrmDRCAddIPAddr(PRM_DRC_MN_BIT | 0, &a), 0) << i;
    }
    in_addr more = {htonl(0x7F0000FFu)};
    EXPECT_EQ(PrmDRCAddIPAddr(PRM_DRC_MN_BIT | 0, &more), -1);
}

TEST_F(DynCore, TablesGrowByTheirUnit)
{
    ASSERT_EQ(add(100), 0);  // managed index 0: 64 slots
    ASSERT_EQ(add(163), 0);  // index 63 fits
    ASSERT_EQ(add(164), 0);  // index 64: the table grows to 128
    ASSERT_EQ(add(200), 0);  // server index 0: 2 slots
    ASSERT_EQ(add(203), 0);  // server index 3: 4
    int ms = 0, mn = 0;
    PrmDRCCountNodes(&ms, &mn);
    EXPECT_EQ(ms, 2);
    EXPECT_EQ(mn, 3);
    PrmDRCNodeID_t id = 164;
    ASSERT_EQ(PrmDRCRemNode(PRM_DRC_MN_BIT | 64, &id), 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Errno, PRM_E_DRC_NODE_REMOVED);
    EXPECT_EQ(events.back().RC, -4);
    PrmDRCCountNodes(&ms, &mn);
    EXPECT_EQ(mn, 2);
}

TEST_F(DynCore, HeartbeatTimerContract)
{
    EXPECT_EQ(PrmDRCRedriveHB(), -1);
    EXPECT_EQ(PrmErrno, PRM_E_HB_NOT_SCHEDULED) << "never scheduled";
    const timeval t = PrmDRCNextHBTime();
    EXPECT_EQ(t.tv_sec, 5);
    EXPECT_EQ(PrmDRCRedriveHB(), -1) << "not due yet";
    tpsv_test_clock::advance_us(4000001);
    EXPECT_EQ(PrmDRCRedriveHB(), 0);
    EXPECT_EQ(PrmDRCRedriveHB(), -1) << "twice after one PrmDRCNextHBTime";
    EXPECT_EQ(PrmErrno, PRM_E_HB_NOT_SCHEDULED);
    PrmHBTuning_t mine = {1, 2, 3, 4};
    EXPECT_EQ(PrmDRCTuneHeartbeat(&mine), 0);
}

// A dynamic peer's data after its SYN, each delivered once (its trailer behind it): a
// second copy of an unacknowledged datagram is an old one.
TEST_F(DynCore, DataOfADynamicNodeIsDeliveredOnce)
{
    peer_up();
    prm::Hdr syn = {};
    syn.MsgType = prm::kSYN;
    ASSERT_EQ(from_peer(syn, "").rc, -2);
    ASSERT_EQ(prm::drc_cb(PRM_DRC_MN_BIT | 0)->St, prm::InSync);
    prmtest::run_data_steps([this](prm::Hdr h, const std::string &text) { return from_peer(h, text); });
}

// Every message with the handle is withdrawn from a dynamic node, in its window and its
// queue; the next one then goes out, and what is gone cannot be withdrawn again.
TEST_F(DynCore, PurgeWithdrawsADynamicNodesMessages)
{
    peer_up();
    static char a[] = "a", b[] = "b", c[] = "c";
    const int node = PRM_DRC_MN_BIT | 0;
    ASSERT_EQ(PrmSendTo(node, a, 1, 7, 0), 0); // into the window
    ASSERT_EQ(PrmSendTo(node, b, 1, 7, 0), 0); // queued behind it
    ASSERT_EQ(PrmSendTo(node, c, 1, 8, 0), 0);
    ASSERT_EQ(PrmMessages(), 3);
    const struct {
        int handle, rc, err, left;
        const char *why;
    } cases[] = {
        {7, 0, 0, 1, "the window's and the queued message of handle 7"},
        {7, -1, PRM_E_NO_SUCH_MESSAGE, 1, "none left of handle 7"},
        {8, 0, 0, 0, "the one taken into the window after them"},
        {8, -1, PRM_E_NO_SUCH_MESSAGE, 0, "nothing left at all"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(PrmPurge(k.handle), k.rc);
        if (k.rc != 0) {
            EXPECT_EQ(PrmErrno, k.err);
        }
        EXPECT_EQ(PrmMessages(), k.left);
    }
    EXPECT_EQ(prm::drc_cb(node)->Win.PrmMsg, nullptr);
    EXPECT_TRUE(prm::drc_cb(node)->PreTxQ.empty());
}

} // namespace
