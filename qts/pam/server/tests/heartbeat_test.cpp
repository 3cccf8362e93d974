// Heartbeats between daemons on the settable clock: when one goes out and to whom (read
// back through the Python reading of the packets), which receipt mark a neighbour's
// heartbeat stamps, the grace record in both directions as the protocol compares it,
// strangers and the lonely adapter's NOT_YOUR_NEIGHBOR, and the bodies a heartbeat may
// not have. The group is A (10.0.0.1) < me (10.0.0.2) < C (10.0.0.3): my upstream
// neighbour is C, my downstream one A.
#include <gtest/gtest.h>

#include <cu_clock.h>
#include <tpsv_heartbeat.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>

#include "stderr_capture.h"
#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

// Drives send_heartbeat and handle_heartbeat directly on one network state, am_group[0]. SetUp
// leaves that state as a group of one, in_group turns it into the middle member of three, and
// heartbeat() builds the packet that a neighbour or a stranger would have sent. The tests then
// read the marks left in the state, the text written to standard error and the packets that the
// doubles recorded. Time stands still unless a test moves it through pass_us, so every expected
// time is an offset from T or from start.
constexpr int64_t T = 1700000000;

class Heartbeat : public ::testing::Test {
protected:
    // G carries C's address but another instance number, 99 instead of 33, so a mix-up of a group
    // id with a member's id shows in the results.
    GSid_t A, me, C, G;

    // The order matters: the clock is set before the state that takes times from it, my_id is read
    // after the network and its state exist, and the recorded calls are cleared last so that a
    // test counts its own packets alone.
    void SetUp() override
    {
        reset_world();
        tpsv_test_clock::set(T);
        make_network(0, "10.0.0.2", 24, {{"10.0.0.1", 1}, {"10.0.0.3", 3}}, 2);
        CurAdap = 0;
        initialize_state(Init);
        server_state &s = am_group[0];
        A = id_of("10.0.0.1", 11);
        me = s.my_id;
        C = id_of("10.0.0.3", 33);
        G = id_of("10.0.0.3", 99);
        GET_TIME_OF_DAY(Tcurtime);
        start = Tcurtime.tv_sec; // the initialisation's pause of a second has passed
        tpsv_doubles::clear();
    }
    int64_t start = 0;
    void TearDown() override { reset_world(); }

    // Makes the network a member of {A, me, C} in group G.
    server_state &in_group()
    {
        server_state &s = am_group[0];
        s.my_group = group_of({A, me, C});
        s.my_gid = G;
        // The neighbours are set by hand and must agree with my_group: the next higher address is
        // upstream and the next lower one downstream. C has the highest address and leads, which
        // is why G carries its address as well.
        s.my_neighbor[EUpStream] = C;
        s.my_neighbor[EDownStream] = A;
        s.my_leader = C;
        s.i_am_the_leader = 0;
        return s;
    }

    static void pass_us(int64_t us)
    {
        // Moving the clock does not touch the global Tcurtime, so it is read again here; a test
        // that moved the clock alone would leave Tcurtime at the old time.
        tpsv_test_clock::advance_us(us);
        GET_TIME_OF_DAY(Tcurtime);
    }

    // A HEART_BEAT as the dispatcher hands it on: received at Treceive, body bytes.
    static packet_str *heartbeat(const GSid_t &from, const GSid_t &group, const std::vector<int32_t> &body,
                                 int32_t received_sec, uint32_t instance = 1)
    {
        // One packet serves all calls: the pointer stays valid, but the next call overwrites what
        // it points to. The caller has to finish with one heartbeat before building another.
        static packet_str p;
        memset(&p, 0, sizeof p);
        p.kind = HEART_BEAT;
        // The length is in bytes while the body is given in 32-bit words, so a body of three words
        // has length 12.
        p.len = static_cast<int32_t>(4 * body.size());
        p.vers = {1, 6};
        p.from_id = from;
        p.from_group = group;
        // The 250 microseconds let a test tell this receive time from a mark made of whole
        // seconds.
        p.Treceive = {received_sec, 250};
        p.origin.server.machinesInst = instance;
        // An empty vector may return a null data(), which memcpy must not be given even for a
        // length of zero.
        if (!body.empty())
            memcpy(p.message, body.data(), 4 * body.size());
        return &p;
    }
};

TEST_F(Heartbeat, ASingletonSendsNoneAndItsSendMarkFollowsTheClock)
{
    server_state &s = am_group[0];
    // A mark of zero makes a heartbeat long overdue, so what holds it back here is the absence of
    // a neighbour and not the interval. The mark still moves up to the present, three seconds
    // after start.
    s.Thbeat_send[EDownStream] = {0, 0};
    pass_us(3000000);
    send_heartbeat();
    EXPECT_TRUE(tpsv_doubles::calls().nim_send_msg.empty());
    EXPECT_EQ(s.Thbeat_send[EDownStream].tv_sec, start + 3);
}

TEST_F(Heartbeat, OneGoesToTheDownstreamNeighbourWhenDueAndNotBefore)
{
    server_state &s = in_group();
    s.Thbeat_send_interval = {1, 0};
    s.Thbeat_send[EDownStream] = {0, 0}; // the callers that must send make it due
    send_heartbeat();
    pass_us(500000);
    send_heartbeat(); // half an interval later: not due
    pass_us(600000);
    send_heartbeat(); // 1.1 s after the first: due
    const auto got = decode_sent(tpsv_doubles::calls().nim_send_msg);
    ASSERT_EQ(got.size(), 2u);
    for (const auto &p : got) {
        EXPECT_EQ(p.at("kind"), "10");
        EXPECT_EQ(p.at("len"), "0");
        EXPECT_EQ(p.at("vers"), "1.6");
        // The upper five bits of an instance hold the number of host bits, 8 for a 24-bit prefix,
        // which gives 0x40000000. A's number 11 adds 0xb, and in the next line the group's 99 adds
        // 0x63.
        EXPECT_EQ(p.at("to"), "10.0.0.1:0x4000000b");
        EXPECT_EQ(p.at("to_group"), "10.0.0.3:0x40000063");
        EXPECT_EQ(p.at("body"), "heartbeat");
    }
    // The mark takes the time of the second send, start + 1.1 s, and not the moment it fell due,
    // start + 1.0 s. The refused call at 0.5 s left no trace in it.
    EXPECT_EQ(s.Thbeat_send[EDownStream].tv_sec, start + 1);
    EXPECT_EQ(s.Thbeat_send[EDownStream].tv_usec, 100000);
}

TEST_F(Heartbeat, AGraceRecordIsAttachedOnlyOnceItsEndHasPassed)
{
    struct Case {
        const char *why;
        int64_t start_ago, length; // seconds
        bool attached;
    };
    const Case cases[] = {
        {"ended 5 s ago: attached", 15, 10, true},
        {"ends in 5 s: dropped, and the request disarmed", 5, 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = in_group();
        tpsv_doubles::clear();
        // The previous case moved the mark up to now, so without this the second case would send
        // nothing.
        s.Thbeat_send[EDownStream] = {0, 0};
        // Element 0 is the start of the grace and element 1 its length. With the clock at T + 1, a
        // start of T - 15 and a length of 10 end at T - 5, which has passed; T - 5 and 10 end at T
        // + 5, which has not.
        s.Tgrace_request[0] = {static_cast<time_t>(T - c.start_ago), 0};
        s.Tgrace_request[1] = {static_cast<time_t>(c.length), 0};
        send_heartbeat();
        const auto got = decode_sent(tpsv_doubles::calls().nim_send_msg);
        ASSERT_EQ(got.size(), 1u);
        if (c.attached) {
            // A grace record is four 32-bit words, the seconds and microseconds of the start and
            // then of the length, hence 16 bytes.
            EXPECT_EQ(got[0].at("len"), "16");
            EXPECT_EQ(got[0].at("grace"), std::to_string(T - c.start_ago) + ".000000/" +
                                              std::to_string(c.length) + ".000000");
        } else {
            EXPECT_EQ(got[0].at("len"), "0");
            EXPECT_FALSE(timer_is_set(s.Tgrace_request[0]));
        }
    }
}

TEST_F(Heartbeat, ARefusedSendIsReportedAndSentAgainNextTime)
{
    server_state &s = in_group();
    s.Thbeat_send[EDownStream] = {0, 0};
    tpsv_doubles::calls().nim_closed.insert(ip("10.0.0.2"));
    {
        Stderr err;
        send_heartbeat();
        EXPECT_TRUE(err.has("2523-005 Failed to send heartbeat to (10.0.0.1:0x4000000b)")) << err.text();
    }
    // A refused send leaves the mark where it was. That is why the next call sends at once
    // although the clock has not moved.
    EXPECT_EQ(s.Thbeat_send[EDownStream].tv_sec, 0);
    tpsv_doubles::calls().nim_closed.clear();
    send_heartbeat();
    EXPECT_EQ(tpsv_doubles::calls().nim_send_msg.size(), 1u);
}

TEST_F(Heartbeat, EachNeighbourStampsItsOwnReceiptMark)
{
    struct Case {
        const char *why;
        int from; // 0 A (downstream), 1 C (upstream)
        int stamped, untouched;
    };
    const Case cases[] = {{"from upstream", 1, EUpStream, EDownStream}, {"from downstream", 0, EDownStream, EUpStream}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = in_group();
        // Both directions begin with the same old mark and the same count, so a stamp on the wrong
        // side cannot go unnoticed.
        s.Thbeat_rcv[EUpStream] = s.Thbeat_rcv[EDownStream] = {T - 100, 0};
        s.missing_heartbeats[EUpStream] = s.missing_heartbeats[EDownStream] = 3;
        EXPECT_EQ(handle_heartbeat(c.from == 1 ? C : A, G, heartbeat(c.from == 1 ? C : A, G, {}, T - 1)), 1);
        // The mark comes from the packet's receive time, T - 1, and not from the clock, which
        // already stands at T + 1.
        EXPECT_EQ(s.Thbeat_rcv[c.stamped].tv_sec, T - 1);
        EXPECT_EQ(s.Thbeat_rcv[c.stamped].tv_usec, 250);
        EXPECT_EQ(s.missing_heartbeats[c.stamped], 0);
        EXPECT_EQ(s.Thbeat_rcv[c.untouched].tv_sec, T - 100);
        EXPECT_EQ(s.missing_heartbeats[c.untouched], 3);
    }
}

TEST_F(Heartbeat, AGraceRecordIsTakenOnlyOnceItsEndHasPassed)
{
    server_state &s = in_group();
    // start + length ahead of now: Tgrace stays as it was.
    handle_heartbeat(C, G, heartbeat(C, G, {static_cast<int32_t>(T - 5), 0, 10, 0}, T));
    // T - 5 plus 10 gives T + 5, still ahead of the clock. The next record, T - 20 plus 10, ended
    // at T - 10 and is taken.
    EXPECT_FALSE(timer_is_set(s.Tgrace[EUpStream]));
    // start + length passed: taken.
    handle_heartbeat(C, G, heartbeat(C, G, {static_cast<int32_t>(T - 20), 7, 10, 0}, T));
    EXPECT_EQ(s.Tgrace[EUpStream].tv_sec, T - 20);
    EXPECT_EQ(s.Tgrace[EUpStream].tv_usec, 7);
    EXPECT_EQ(s.Tgrace_interval[EUpStream].tv_sec, 10);
    EXPECT_FALSE(timer_is_set(s.Tgrace[EDownStream]));
    // A grace that has run out is cancelled by the next heartbeat without a record.
    Stderr err;
    print_info_level = 2;
    handle_heartbeat(C, G, heartbeat(C, G, {}, T));
    print_info_level = 0;
    EXPECT_FALSE(timer_is_set(s.Tgrace[EUpStream]));
    EXPECT_EQ(s.Tgrace_interval[EUpStream].tv_sec, 0);
    EXPECT_TRUE(err.has("Received heartbeat, canceling grace period timer.")) << err.text();
}

TEST_F(Heartbeat, StrangersAreReportedAndALonelyUnstableAdapterAnswersThem)
{
    const GSid_t D = id_of("10.0.0.4", 44);
    struct Case {
        const char *why;
        int setup; // 0 member of {A, me, C}, 1 alone and unstable, 2 alone and stable, 3 committing
        GSid_t from, group;
        uint32_t instance;
        bool reported, answered;
    };
    const Case cases[] = {
        {"the upstream neighbour of another group", 0, C, D, 1, true, false},
        {"a member that is no neighbour", 0, D, G, 1, true, false},
        {"alone and unstable", 1, C, G, 1, true, true},
        {"alone but stable", 2, C, G, 1, true, false},
        {"during a commit", 3, D, G, 1, false, false},
        {"sent while quiescing (any instance)", 1, C, G, TPSV_ANY_INSTANCE, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The fixture ran SetUp once for the whole test; each case needs it again, because the one
        // before may have joined a group, set a status or recorded a packet.
        SetUp();
        server_state &s = am_group[0];
        if (c.setup == 0 || c.setup == 3)
            in_group();
        if (c.setup == 2)
            s.my_gstatus = Hb_Group_Stable;
        s.committing_client = c.setup == 3 ? 1 : 0;
        // The marks hold whatever initialisation gave them, so they are saved and compared instead
        // of being checked against fixed times.
        const timeval up = s.Thbeat_rcv[EUpStream], down = s.Thbeat_rcv[EDownStream];
        Stderr err;
        EXPECT_EQ(handle_heartbeat(c.from, c.group, heartbeat(c.from, c.group, {}, T - 1, c.instance)), 0);
        EXPECT_EQ(err.has("2523-003 Got a heartbeat from someone that is not my neighbor"), c.reported) << err.text();
        EXPECT_EQ(s.Thbeat_rcv[EUpStream].tv_sec, up.tv_sec);
        EXPECT_EQ(s.Thbeat_rcv[EDownStream].tv_sec, down.tv_sec);
        const auto got = decode_sent(tpsv_doubles::calls().nim_send_msg);
        ASSERT_EQ(got.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(got[0].at("kind"), "31");
            EXPECT_EQ(got[0].at("len"), "0");
            EXPECT_EQ(got[0].at("to"), "10.0.0.3:0x40000021");
            // The answer goes to the group that the heartbeat named, G, since the lonely adapter
            // does not share a group with the sender.
            EXPECT_EQ(got[0].at("to_group"), "10.0.0.3:0x40000063");
        }
    }
}

TEST_F(Heartbeat, ABodyCutInsideTheGraceRecordIsDroppedAndCounted)
{
    server_state &s = in_group();
    // A body is either empty or a full record of 16 bytes; these two have 4 and 12 bytes.
    for (const std::vector<int32_t> &body : {std::vector<int32_t>{1}, std::vector<int32_t>{1, 2, 3}}) {
        const unsigned before = numInvalidMesg;
        s.Thbeat_rcv[EUpStream] = {T - 100, 0};
        EXPECT_EQ(handle_heartbeat(C, G, heartbeat(C, G, body, T)), 0);
        EXPECT_EQ(numInvalidMesg, before + 1);
        // Even from the true upstream neighbour a malformed heartbeat is no sign of life, so the
        // receipt mark keeps its old time.
        EXPECT_EQ(s.Thbeat_rcv[EUpStream].tv_sec, T - 100);
    }
}

} // namespace
