// The messaging layer: packets to the daemon's own adapters through the local queues and
// back out of GSread, the choice among queues, the reader that does not wait, packets
// that do not fit their bytes, the broadcasts of every kind (the COMMIT one with its
// bookkeeping and the reachability grace), proclaims, refusals and the overload dump.
// What the modules were handed is read back by the Python reading of the wire formats.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_dispatch.h>
#include <tpsv_errlog.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_safequeue.h>
#include <tpsv_security.h>
#include <tpsv_sockets.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <thread>

#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

// Every expected time in these tests is an offset from this second. The clock moves only when a
// test moves it, so exact values can be compared.
constexpr int64_t kNow = 1700000000;

class Messaging : public ::testing::Test {
protected:
    // The daemon keeps its state in globals, so the world is reset before the network is built.
    // The settable clock and Tcurtime are both put at kNow, so that code reading either one sees
    // the same second.
    void SetUp() override
    {
        reset_world();
        tpsv_test_clock::set(kNow);
        Tcurtime = {kNow, 0};
        server_state &s = make_network(0, "10.0.0.1", 24, {{"10.0.0.2", 2}, {"10.0.0.3", 3}});
        // The adapter's id and its group's id share an address and differ only in instance (100
        // and 101, 200 and 201), so a packet that carried one in place of the other would show in
        // the comparisons.
        s.my_id = id_of("10.0.0.1", 100);
        s.my_gid = id_of("10.0.0.1", 101);
        peer = id_of("10.0.0.2", 200);
        peer_group = id_of("10.0.0.2", 201);
    }
    void TearDown() override { reset_world(); }

    // Returns a copy of the record, so a batch taken from it survives the tpsv_doubles::clear()
    // that starts the next case.
    std::vector<tpsv_doubles::Sent> sent() { return tpsv_doubles::calls().nim_send_msg; }

    GSid_t peer{}, peer_group{};
};

// Follows one packet through the local path: GSsend puts it in queue 0 instead of handing it to a
// module, and GSread returns it with the sizes, kind and body it was sent with. The caller of
// GSread owns the returned packet and releases it with ccst_free.
TEST_F(Messaging, PacketToTheOwnAdapterComesBackFromTheNextReadFirst)
{
    server_state &s = am_group[0];
    const char body[] = "to myself";
    ASSERT_EQ(GSsend(s.my_id, s.my_gid, s.my_id, s.my_gid, PTC_ACK, body, sizeof body, Hb_Group_Stable, version),
              Hb_Success);
    EXPECT_TRUE(sent().empty()) << "never reaches a module";
    EXPECT_EQ(numberOfInserts[0], 1);
    for (const std::string &e : tpsv_doubles::calls().events)
        EXPECT_NE(e, "secMesgEncryption") << "a local packet is never signed";

    // A helper has queued something too: the local packet still comes first, and the
    // count is left for the next read.
    selectCounter.incrementCount();
    // A value that is no offset in use here, so the 0 expected after the read can only have been
    // set by GSread, which points CurAdap at the adapter whose packet it returns.
    CurAdap = 5;
    int size = 0;
    packet_str *p = GSread(Hb_True, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(CurAdap, 0);
    EXPECT_EQ(p->kind, PTC_ACK);
    EXPECT_EQ(size, TPSV_PACKET_HEADER_SIZE + static_cast<int>(sizeof body));
    EXPECT_EQ(memcmp(p->message, body, sizeof body), 0);
    EXPECT_EQ(p->Treceive.tv_sec, kNow) << "the send time";
    EXPECT_EQ(p->origin.server.fromOffset, 0);
    EXPECT_EQ(numberOfInserts[0], 0);
    EXPECT_EQ(selectCounter.count(), 1);
    // Takes back the count the test itself put up. GSread returned the local packet without
    // consuming it, and a count left standing would make a later read look for work that is not
    // there.
    selectCounter.decrementCount();
    ccst_free(p);
}

// GSread chooses by the number of waiting packets, not by offset: with 3 in queue 0 and 5 in queue
// 1 it reads from queue 1, and with 4 in both it reads from queue 0. An empty queue 0 does not
// hide the two packets in queue 1.
TEST_F(Messaging, TheFullestQueueIsReadFirstTheLowerOffsetOnATie)
{
    server_state &s1 = make_network(1, "10.0.1.1", 24, {{"10.0.1.2", 2}});
    s1.my_id = id_of("10.0.1.1", 300);
    s1.my_gid = id_of("10.0.1.1", 301);
    const struct {
        int on0, on1;
        int first; // offset of the first packet read
    } cases[] = {{3, 5, 1}, {4, 4, 0}, {5, 3, 0}, {0, 2, 1}, {1, 0, 0}};
    for (const auto &c : cases) {
        for (int o = 0; o < 2; ++o) {
            const server_state &s = am_group[o];
            for (int i = 0; i < (o == 0 ? c.on0 : c.on1); ++i)
                GSsend(s.my_id, s.my_gid, s.my_id, s.my_gid, NEW_GROUP, nullptr, 0, Hb_Group_Stable, version);
        }
        packet_str *p = GSread(Hb_True);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(CurAdap, c.first) << c.on0 << " and " << c.on1;
        EXPECT_EQ(ADDRESS_OF_ID(p->to_id), ADDRESS_OF_ID(am_group[c.first].my_id));
        ccst_free(p);
        // GSread took a single packet, so the rest must go before the next case, whose counts
        // start from empty queues. GSdrainqueue works on the queue of CurAdap, which is why
        // CurAdap is set for each offset first.
        for (int o = 0; o < 2; ++o) {
            CurAdap = o;
            GSdrainqueue();
            EXPECT_EQ(numberOfInserts[o], 0);
        }
    }
}

// GSread(Hb_False) is a poll. With no count up it returns null at once, even though a packet lies
// in local queue 0; once a count is up it serves that count and returns null because nothing came
// of it.
TEST_F(Messaging, WithoutTheWaitFlagTheReaderNeitherWaitsNorTakesLocalPackets)
{
    // No timer runs (the adapter is not enabled), so a waiting read would wait the
    // daemon's default interval of 5 seconds; a helper counts up after 2.
    adapter_enabled[0] = 0;
    void *block;
    cpp_malloc(&block, TPSV_PACKET_HEADER_SIZE, "packet");
    memset(block, 0, TPSV_PACKET_HEADER_SIZE);
    local_queue_insert(0, static_cast<packet_str *>(block), TPSV_PACKET_HEADER_SIZE);
    // Tells the two outcomes apart without measuring time: the flag is still false if the read
    // came back before the helper's two seconds were over. It is atomic because two threads use
    // it.
    std::atomic<bool> counted{false};
    std::thread helper([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        counted = true;
        selectCounter.incrementCount();
    });
    EXPECT_EQ(GSread(Hb_False), nullptr);
    const bool returned_before_the_count = !counted.load();
    // The join comes before the checks for two reasons: the helper refers to locals of this test,
    // and the count is certain to be 1 only after the helper has finished.
    helper.join();
    EXPECT_TRUE(returned_before_the_count);
    EXPECT_EQ(numberOfInserts[0], 1) << "the local queue is left alone";
    EXPECT_EQ(selectCounter.count(), 1);
    // With the count up, the same read serves it (no signal, no module, no client).
    EXPECT_EQ(GSread(Hb_False), nullptr);
    EXPECT_EQ(selectCounter.count(), 0);
    const auto &events = tpsv_doubles::calls().events;
    EXPECT_NE(std::find(events.begin(), events.end(), "nim_check_incoming_packets"), events.end());
}

TEST_F(Messaging, TheReaderAcceptsAWaitingClientConnection)
{
    TempDir d;
    // The socket name is a global of the daemon. It is pointed into a temporary directory before
    // the listening socket is created, and the client below connects to the same name.
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s/server_socket", d.path.c_str());
    create_Lsock();
    Lsock_Listen();
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", SERVER_SOCK_FNAME);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The connection is noticed on another thread, so connect() returning does not yet mean that
    // it is queued. Without this wait the read below, which does not wait, could run too early and
    // find nothing.
    ASSERT_TRUE(eventually([] { return Lsock->elementsReceived() == 1; }));
    // The accept thread counted up once: the next read accepts the connection.
    EXPECT_EQ(GSread(Hb_False), nullptr);
    EXPECT_EQ(mon_client_count(), 1);
    close(s);
    delete_Lsock();
    EXPECT_EQ(mon_client_count(), 0);
}

// The five malformed packets lie in front of a good one. A single GSread has to pass over all
// five, count each in numInvalidMesg, and still return the good packet, leaving the queue empty.
TEST_F(Messaging, LocalPacketsThatDoNotFitTheirBytesAreDroppedAndCounted)
{
    // The limits follow from a header of 76 bytes and a body of at most 9488, so a whole record is
    // at most 9564. A block of 100 bytes leaves 100 - 76 = 24 for the body, so a len of 25 is one
    // too many; 9489 is one above the body limit although the size of 9564 is itself allowed.
    const struct {
        int allocated; // bytes of the block
        int size;      // bytes the queue says it has
        int32_t len;
        const char *why;
    } bad[] = {
        {76, 75, 0, "shorter than the header"},
        {9600, 9565, 0, "longer than the record"},
        {100, 100, 25, "len passes the bytes after the header"},
        {9564, 9564, 9489, "len above 9488"},
        {100, 100, -1, "negative len"},
    };
    for (const auto &b : bad) {
        void *block;
        // The block has at least the header's 76 bytes even where the queue is told 75, so writing
        // len stays inside the allocation. Only the size given to local_queue_insert is wrong.
        cpp_malloc(&block, b.allocated, "bad packet");
        memset(block, 0, static_cast<size_t>(b.allocated));
        static_cast<packet_str *>(block)->len = b.len;
        local_queue_insert(0, static_cast<packet_str *>(block), b.size);
    }
    const server_state &s = am_group[0];
    GSsend(s.my_id, s.my_gid, s.my_id, s.my_gid, COMMIT_ACK, "ok", 2, Hb_Group_Stable, version);
    packet_str *p = GSread(Hb_True);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, COMMIT_ACK) << "the one good packet";
    EXPECT_EQ(numInvalidMesg, sizeof bad / sizeof bad[0]);
    EXPECT_EQ(numberOfInserts[0], 0);
    ccst_free(p);
}

// A COMMIT to a list is split. The first id listed on each subnet gets a COMMIT_BROADCAST through
// the module, and the sender, being in the list too, gets a plain COMMIT through its local queue.
// The sender's bookkeeping counts only the three packets to mayors and starts the acknowledgement
// timer.
TEST_F(Messaging, CommitGoesToOneMayorPerSubnetAndToTheLeaderItself)
{
    server_state &s = am_group[0];
    s.CommitBcastVersion = {1, 4};
    const GSid_array list = group_of({id_of("10.0.1.5"), id_of("10.0.0.2"), id_of("10.0.2.7"), s.my_id,
                                      id_of("10.0.0.3"), id_of("10.0.2.8")});
    const struct {
        int64_t grace_start; // Treach_grace relative to now (seconds); 1 << 40: off
        const char *grace;   // the remaining grace the bodies carry, or "" for none
        bool grace_left_on;
    } cases[] = {
        {int64_t(1) << 40, "", false},
        {-10, "20.000000", true},   // 30 s grace started 10 s ago
        {-31, "", false},           // over: switched off
        {5, "", true},              // not begun yet
    };
    for (const auto &c : cases) {
        tpsv_doubles::clear();
        // Set afresh for every case, because GSbroadcast itself switches the timer off once the
        // grace is over: started 31 seconds ago with an interval of 30, it has ended and is not
        // sent. A start 5 seconds ahead is not sent either, but the timer stays on.
        if (c.grace_start == (int64_t(1) << 40))
            timer_off(s.Treach_grace);
        else
            s.Treach_grace = {static_cast<time_t>(kNow + c.grace_start), 0};
        s.Treach_grace_interval = {30, 0};
        // The body a leader commits: the new group.
        GSbroadcast(s.my_id, s.my_gid, list, COMMIT, reinterpret_cast<const char *>(&list),
                    static_cast<int>(GSid_array_used_size(list)), Hb_Group_Unstable);

        EXPECT_EQ(timer_is_set(s.Treach_grace), c.grace_left_on);
        EXPECT_EQ(s.commit_broadcast_num_sent, 3);
        EXPECT_EQ(s.commit_broadcast_num_recvd, 0);
        EXPECT_EQ(s.Tcommitbroadcastack.tv_sec, kNow);
        EXPECT_TRUE(SAME(s.commit_broadcast_leader_id, s.my_id));
        EXPECT_TRUE(SAME(s.commit_broadcast_leader_gid, s.my_gid));
        EXPECT_EQ(s.commit_broadcast_leader_gstatus, Hb_Group_Unstable);
        EXPECT_EQ(s.commit_broadcast_group.last_id, list.last_id);
        const char *mayors[] = {"10.0.1.5", "10.0.0.2", "10.0.2.7"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.commit_broadcast_rec[i].id.address, ip(mayors[i]));
            EXPECT_EQ(s.commit_broadcast_rec[i].num_sent, 1);
            EXPECT_EQ(s.commit_broadcast_rec[i].acked + s.commit_broadcast_rec[i].noacked, 0);
        }
        // The local COMMIT goes through the same reading as the module's packets.
        ASSERT_EQ(numberOfInserts[0], 1);
        // The sender's own packet is taken straight from the queue, without dispatching it, and
        // appended as the fourth. Hence in the loop below indexes 0 to 2 are the mayors' packets
        // and index 3 is the local COMMIT.
        int size = 0;
        packet_str *local = local_queue_take(0, &size);
        auto all = sent();
        all.push_back({s.myself.address, s.myself.address, std::vector<char>(reinterpret_cast<char *>(local),
                                                                             reinterpret_cast<char *>(local) + size)});
        ccst_free(local);
        const auto got = decode_sent(all);
        ASSERT_EQ(got.size(), 4u);
        for (size_t i = 0; i < got.size(); ++i) {
            const auto &g = got[i];
            EXPECT_EQ(g.at("kind_name"), i < 3 ? "COMMIT_BROADCAST" : "COMMIT");
            EXPECT_EQ(g.at("to").substr(0, g.at("to").find(':')), i < 3 ? mayors[i] : "10.0.0.1");
            EXPECT_EQ(g.at("vers"), "1.4");
            EXPECT_EQ(g.at("to_group"), dotted(s.my_gid.address) + ":0x" + [&] {
                char h[9];
                snprintf(h, sizeof h, "%08x", s.my_gid.instance);
                return std::string(h);
            }());
            // The body is the group: 4 bytes for last_id and 6 ids of 8 bytes, 4 + 48 = 52. A
            // remaining grace adds 16 bytes, which gives 68. The local COMMIT carries it just as
            // the mayors' packets do.
            EXPECT_EQ(g.at("len"), c.grace[0] != '\0' ? "68" : "52");
            EXPECT_EQ(g.count("grace") ? g.at("grace") : "", c.grace);
            EXPECT_EQ(g.at("group").substr(0, 20), "10.0.1.5:0x40001234,");
            EXPECT_EQ(g.at("status"), "1");
        }
    }
}

// The kind asked for decides the kind on the wire, the version stamped on it, and whether every id
// or one per subnet is addressed. A kind may change on the way: GROUP_CONNECTIVITY leaves as its
// broadcast form, and GROUP_CONNECTIVITY_FORWARD leaves as plain GROUP_CONNECTIVITY.
TEST_F(Messaging, EachBroadcastKindGoesOutAsItsOwnKindToItsTargets)
{
    server_state &s = am_group[0];
    // Two distinct versions, so the packets show which one was used: 1.2 appears only on the
    // forwarded connectivity message. The 1.6 expected for proclaims and pings is neither of them
    // and does not follow these settings.
    s.CurrentVersion = {1, 5};
    s.forwardVersion = {1, 2};
    // The order matters to the check below. The first two ids are on different subnets, so a kind
    // sent once per subnet goes to targets[0] and targets[1], and the same index k serves for two
    // packets as for three.
    const GSid_array list = group_of({id_of("10.0.0.2"), id_of("10.0.1.4"), id_of("10.0.0.3")});
    const struct {
        int requested;
        const char *sent_kind;
        int packets; // 3: every id; 2: one per subnet
        const char *vers;
    } cases[] = {
        {DISSOLVE_GROUP, "DISSOLVE_GROUP", 3, "1.5"},
        {GROUP_PROCLAIM, "GROUP_PROCLAIM", 3, "1.6"},
        {GROUP_CONNECTIVITY, "GROUP_CONNECTIVITY_BROADCAST", 2, "1.5"},
        {PING, "PING", 3, "1.6"},
        {ADAPTER_CONFIGURATION, "ADAPTER_CONFIGURATION", 3, "1.5"}, // from its own node, never a relay
        {GROUP_CONNECTIVITY_FORWARD, "GROUP_CONNECTIVITY", 3, "1.2"},
        {HEART_BEAT, "", 0, ""},
        {JOIN_REQUEST, "", 0, ""},
    };
    // All batches are gathered first and decoded in one call. The second loop then walks the cases
    // in the same order, using each case's packet count to find where its packets begin; kinds
    // with 0 packets take no place.
    std::vector<tpsv_doubles::Sent> all;
    for (const auto &c : cases) {
        tpsv_doubles::clear();
        GSbroadcast(s.my_id, s.my_gid, list, c.requested, nullptr, 0, Hb_Group_Stable);
        EXPECT_EQ(sent().size(), static_cast<size_t>(c.packets)) << c.requested;
        const auto batch = sent();
            all.insert(all.end(), batch.begin(), batch.end());
    }
    const auto got = decode_sent(all);
    ASSERT_EQ(got.size(), all.size());
    const char *targets[] = {"10.0.0.2", "10.0.1.4", "10.0.0.3"};
    size_t i = 0;
    for (const auto &c : cases)
        for (int k = 0; k < c.packets && i < got.size(); ++k, ++i) {
            EXPECT_EQ(got[i].at("kind_name"), c.sent_kind);
            EXPECT_EQ(got[i].at("vers"), c.vers) << c.sent_kind;
            EXPECT_EQ(got[i].at("to").substr(0, got[i].at("to").find(':')), targets[k]);
            EXPECT_EQ(got[i].at("module_from"), "10.0.0.1");
        }
}

// GSbroadcast gives its caller no result here, so the refusal shows only in the log and in the
// absence of a packet. Status 0 also shows that the daemon went on running.
TEST_F(Messaging, ABroadcastOfAnotherKindIsRefusedWithMessage16)
{
    TempDir logs;
    const int status = with_logs(logs.path, [&] {
        GSbroadcast(am_group[0].my_id, am_group[0].my_gid, group_of({peer}), BAD_MESSAGE, nullptr, 0, Hb_Group_Stable);
        return sent().empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_NE(service_log(logs.path).find("2523-015 Do not know how to broadcast [BAD_MESSAGE] messages."),
              std::string::npos);
}

// PROCbroadcast is driven through eight cycles for each setting. The own subnet gets either one
// packet to its broadcast address or one per adapter in localProcTbl; adapters in nonLocalProcTbl
// are addressed singly, when the cycle lets them.
TEST_F(Messaging, ProclaimsGoByBroadcastOrPerAdapterAndToOtherSubnetsByTheCycle)
{
    server_state &s = am_group[0];
    // The hash tables keep pointers to these ids, not copies, so the ids must live until the
    // tables are freed at the end of the test.
    const GSid_t local2 = id_of("10.0.0.2", 0xdeadbeef), local3 = id_of("10.0.0.3", 0xdeadbeef);
    const GSid_t far = id_of("10.0.5.9", 0xdeadbeef);
    s.localProcTbl = Hash_init("local", 0);
    s.nonLocalProcTbl = Hash_init("nonlocal", 0);
    Hash_insert(local2.address, s.localProcTbl, const_cast<GSid_t *>(&local2));
    Hash_insert(local3.address, s.localProcTbl, const_cast<GSid_t *>(&local3));
    Hash_insert(far.address, s.nonLocalProcTbl, const_cast<GSid_t *>(&far));
    s.mtu_size = 1500;
    clear_GSid_array(s.my_group);
    add_id_to_GSid_array(s.my_group, s.my_id);
    // With 4, and counting from cycle 1, the unstable group reaches the other subnet in cycles 4
    // and 8.
    cycle_mod = 4;

    // One subnet broadcast, and the other subnet on every cycle_mod-th cycle only while
    // the group is unstable, every cycle while it is stable.
    const struct {
        Hb_Group_Status status;
        bool broadcast;
        const char *per_cycle; // the packets of cycles 1 to 8: b broadcast, l per-adapter, f far
    } cases[] = {
        {Hb_Group_Unstable, true, "b b b bf b b b bf"},
        {Hb_Group_Stable, true, "bf bf bf bf bf bf bf bf"},
        {Hb_Group_Unstable, false, "ll ll ll llf ll ll ll llf"},
    };
    for (const auto &c : cases) {
        s.my_gstatus = c.status;
        s.broadcast_capable = c.broadcast ? Hb_True : Hb_False;
        // PROCbroadcast advances this counter in the adapter's state, so each case has to start it
        // at 1 again for the far packets to fall at the same places.
        s.proclaim_cycle = 1;
        // Every cycle's packets, read back in one go.
        std::vector<tpsv_doubles::Sent> all;
        std::vector<size_t> ends;
        for (int cycle = 1; cycle <= 8; ++cycle) {
            tpsv_doubles::clear();
            PROCbroadcast(GROUP_PROCLAIM, s.localProcTbl, s.nonLocalProcTbl, 0);
            const auto batch = sent();
            all.insert(all.end(), batch.begin(), batch.end());
            // The running total after each cycle, needed to cut the flat list into cycles again.
            // For "b b b bf" the totals are 1, 2, 3 and 5.
            ends.push_back(all.size());
        }
        const auto got = decode_sent(all);
        ASSERT_EQ(got.size(), all.size());
        std::string seen;
        for (size_t i = 0, cycle = 0; i < got.size(); ++i) {
            // A space is written each time the packet index reaches the end of the current cycle.
            // This is a loop rather than an if so that a cycle without packets leaves a space of
            // its own; the second condition keeps the index inside ends.
            for (; i == ends[cycle] && cycle + 1 < ends.size(); ++cycle)
                seen += ' ';
            const auto &g = got[i];
            EXPECT_EQ(g.at("kind_name"), "GROUP_PROCLAIM");
            EXPECT_EQ(g.at("vers"), "1.6");
            EXPECT_EQ(g.at("body"), "proclaim");
            const std::string to = g.at("to").substr(0, g.at("to").find(':'));
            seen += to == "10.0.0.255" ? 'b' : to == "10.0.5.9" ? 'f' : 'l';
            if (to != "10.0.5.9") {
                EXPECT_EQ(g.at("to_group"), "0.0.0.0:0x00000000");
            }
        }
        EXPECT_EQ(seen, c.per_cycle);
    }

    // The body: the proclaimer's id and group, then its node record (no local pointer).
    tpsv_doubles::clear();
    s.broadcast_capable = Hb_True;
    // No table for other subnets is passed, so the broadcast is the only packet and its body can
    // be examined alone.
    PROCbroadcast(GROUP_PROCLAIM, s.localProcTbl, nullptr, 0);
    const auto one = decode_sent(sent());
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].at("len"), "132");
    EXPECT_EQ(one[0].at("record"), "1,,10.0.0.1,10.0.0.1,10.0.0.1,0");
    // The low part of the instance, 0x64, is the 100 that SetUp gave my_id: a proclaim by
    // broadcast has no single receiver, and its target carries the sender's instance.
    EXPECT_EQ(one[0].at("to"), "10.0.0.255:0x40000064");

    // A group that already holds all three configured adapters proclaims only when forced.
    add_id_to_GSid_array(s.my_group, local2);
    add_id_to_GSid_array(s.my_group, local3);
    tpsv_doubles::clear();
    const int cycle_before = s.proclaim_cycle;
    PROCbroadcast(GROUP_PROCLAIM, s.localProcTbl, s.nonLocalProcTbl, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(s.proclaim_cycle, cycle_before);
    PROCbroadcast(GROUP_PROCLAIM, s.localProcTbl, s.nonLocalProcTbl, 1);
    EXPECT_FALSE(sent().empty());
    Hash_free(s.localProcTbl);
    Hash_free(s.nonLocalProcTbl);
    // The pointers are in global state that outlives this test, so they are cleared and do not go
    // on naming freed tables.
    s.localProcTbl = s.nonLocalProcTbl = nullptr;
}

// Both ways of silencing an adapter drop the packet yet report Hb_Success, so a caller cannot tell
// a dropped send from a real one. The log line is the trace they leave, the same for both causes,
// hence two occurrences.
TEST_F(Messaging, SendsAreDroppedWhileSendingIsDisabledOrADeathIsSimulated)
{
    TempDir logs;
    const int status = with_logs(logs.path, [&] {
        const server_state &s = am_group[0];
        send_receive_enabled[0] = 0;
        const bool dropped = GSsend(s.my_id, s.my_gid, peer, peer_group, PING, nullptr, 0, Hb_Group_Stable, version) ==
                             Hb_Success;
        send_receive_enabled[0] = 1;
        hbSimDeath = 1;
        const bool simulated = GSsend(s.my_id, s.my_gid, peer, peer_group, PING, nullptr, 0, Hb_Group_Stable,
                                      version) == Hb_Success;
        hbSimDeath = 0;
        // The third send runs with both switches back to normal. It shows that the two before it
        // were stopped by the switches, since exactly one packet is recorded in the end.
        const bool sent_now = GSsend(s.my_id, s.my_gid, peer, peer_group, PING, nullptr, 0, Hb_Group_Stable,
                                     version) == Hb_Success;
        return dropped && simulated && sent_now && sent().size() == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    const std::string text = service_log(logs.path);
    size_t n = 0;
    for (size_t at = 0; (at = text.find("tpsvd[0]: Adapter 0 not enabled to send/receive.", at)) != std::string::npos; ++at)
        ++n;
    EXPECT_EQ(n, 2u);
}

TEST_F(Messaging, RefusedAndUndeliverablePacketsFailWithoutEndingTheDaemon)
{
    ZtLogListener listener;
    ASSERT_EQ(fc_init_1(FC_LOG), 0);
    strcpy(service_name, "tpsv"); // the entries' resource
    // Discards what was logged before this point, so the two records counted below belong to the
    // two refused sends.
    listener.drain();
    const server_state &s = am_group[0];
    // One byte more than the largest body. The same buffer serves both sides of the limit: 9489
    // bytes are refused, 9488 are sent and make a packet of 76 + 9488 = 9564 bytes.
    std::vector<char> big(9489, 'x');
    const GSid_t no_instance = {peer.address, 0};
    EXPECT_EQ(GSsend(s.my_id, s.my_gid, no_instance, peer_group, PING, nullptr, 0, Hb_Group_Stable, version),
              Hb_Failure);
    EXPECT_EQ(GSsend(s.my_id, s.my_gid, peer, peer_group, PING, big.data(), 9489, Hb_Group_Stable, version),
              Hb_Failure);
    const auto records = listener.drain();
    ASSERT_EQ(records.size(), 2u);
    for (const std::string &r : records)
        EXPECT_NE(r.find("TS_ASSERT_EM"), std::string::npos) << r;
    EXPECT_TRUE(sent().empty());
    // The largest body goes out; a sender without an open module fails.
    EXPECT_EQ(GSsend(s.my_id, s.my_gid, peer, peer_group, PING, big.data(), 9488, Hb_Group_Stable, version),
              Hb_Success);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].bytes.size(), 9564u);
    // Marks the sender's module as closed in the test double. The packet itself is well formed, so
    // this failure comes from delivery and not from the checks that refused the first two.
    tpsv_doubles::calls().nim_closed.insert(s.my_id.address);
    EXPECT_EQ(GSsend(s.my_id, s.my_gid, peer, peer_group, PING, nullptr, 0, Hb_Group_Stable, version), Hb_Failure);
}

TEST_F(Messaging, RoutedPayloadsGoToTheLoopbackOrTheModuleOfTheFirstHopsNetwork)
{
    const GSgid_t port = {5001, 0xdeadbeef};
    const struct {
        const char *hop;
        size_t loopback, module;
    } cases[] = {{"127.0.0.1", 1, 0}, {"10.0.0.3", 0, 1}, {"192.168.9.9", 0, 0}};
    for (const auto &c : cases) {
        tpsv_doubles::clear();
        const GSid_t hop = {ip(c.hop), 0xdeadbeef};
        GSsend(hop, port, hop, port, DAEMON_ROUTING_PRM_MESSAGE, "payload", 7, Hb_Group_Stable, version);
        EXPECT_EQ(tpsv_doubles::calls().nim_send_msg_to_loopback.size(), c.loopback) << c.hop;
        EXPECT_EQ(sent().size(), c.module) << c.hop;
        if (c.module == 1) {
            EXPECT_EQ(sent()[0].from, ip("10.0.0.1")) << "by the own adapter of that network";
        }
        EXPECT_EQ(numberOfInserts[0], 0);
    }
}

// GSdrainqueue returns the number of packets it took out, including those that the dispatch then
// rejects. Here it returns 3 while numInvalidMesg rises by 2, for the PTC and the COMMIT.
TEST_F(Messaging, DrainingProcessesEveryWaitingPacketInOrder)
{
    const server_state &s = am_group[0];
    for (int kind : {PTC, COMMIT, PTC_ACK})
        GSsend(s.my_id, s.my_gid, s.my_id, s.my_gid, kind, "abc", 3, Hb_Group_Stable, version);
    CurAdap = 0;
    // The capture has to be in place before the drain, because the order of processing is read
    // from the dispatch's trace. Three different kinds make that order visible.
    StderrCapture err;
    EXPECT_EQ(GSdrainqueue(), 3);
    // Each reached the dispatch in order, whole: 79 bytes, the 3-byte body its len names
    // (too short a body for a PTC or a COMMIT, which the dispatch then drops).
    const std::string log = err.text();
    const size_t ptc = log.find("Received a [PTC] Daemon Message.");
    const size_t commit = log.find("Received a [COMMIT] Daemon Message.");
    const size_t ack = log.find("Received a [PTC_ACK] Daemon Message.");
    EXPECT_TRUE(ptc != std::string::npos && commit != std::string::npos && ack != std::string::npos) << log;
    EXPECT_TRUE(ptc < commit && commit < ack) << log;
    EXPECT_EQ(log.find("length beyond the bytes received"), std::string::npos) << log;
    EXPECT_EQ(numInvalidMesg, 2u);
    EXPECT_EQ(numberOfInserts[0], 0);
}

// The client's request passes through its connection's reader to GSread, and a reply goes back by
// GSsendpack over the same socket pair, of which the test holds the other end.
TEST_F(Messaging, AClientRequestIsReturnedWithItsTimeOfReceipt)
{
    // A client connected by a socket pair; it sends a request of kind 131 with 4 bytes.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    mon_client_entry *client = create_client_entry();
    client->Csock = new Hb_Csock(pair[0], nullptr);
    // The frame is a 4-byte length and then the packet of 80 bytes, a 76-byte header and 4 bytes
    // of body. The length does not count itself, so 84 bytes are written. Within the packet, kind
    // is at offset 8 and len at offset 12.
    char frame[4 + 80] = {};
    const uint32_t n = 80;
    memcpy(frame, &n, 4);
    const int32_t kind = 131, len = 4;
    memcpy(frame + 4 + 8, &kind, 4);
    memcpy(frame + 4 + 12, &len, 4);
    ASSERT_EQ(write(pair[1], frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    ASSERT_TRUE(eventually([&] { return client->Csock->elementsReceived() == 1; }));
    // The clock moves after the request has been received but before it is read. The expected
    // stamp, kNow plus 2.5 seconds, therefore is the time at which GSread took the request, not
    // the time it reached the connection.
    tpsv_test_clock::advance_us(2500000);
    int size = 0;
    packet_str *p = GSread(Hb_False, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 131);
    EXPECT_EQ(p->Treceive.tv_sec, kNow + 2);
    EXPECT_EQ(p->Treceive.tv_usec, 500000);
    EXPECT_EQ(size, 80);
    ccst_free(p);
    // A reply of 12 body bytes goes out as client_packet_header_size + 12 bytes; without
    // a connection the send fails and says so.
    void *reply;
    cpp_malloc(&reply, 116, "reply");
    memset(reply, 7, 116);
    EXPECT_EQ(GSsendpack(static_cast<client_packet *>(reply), client, 12), Hb_Success);
    uint32_t got = 0;
    // The reply is framed like the request. Its length of 116 is a client header of 104 bytes and
    // the 12 bytes of body passed to GSsendpack.
    ASSERT_EQ(read(pair[1], &got, 4), 4);
    EXPECT_EQ(got, 116u);
    void *orphan;
    cpp_malloc(&orphan, 116, "reply");
    EXPECT_EQ(GSsendpack(static_cast<client_packet *>(orphan), nullptr, 12), Hb_Failure);
    close(pair[1]);
    delete_client_entry(client);
    tpsv_reap_client_connections(true);
}

// The limit lies between 500 and 501 waiting packets. GSread looks at it before taking one out:
// with 500 it returns a packet and leaves 499, with 501 it logs the queue and aborts, and the dump
// still names all 501.
TEST_F(Messaging, AnOverfullLocalQueueIsDumpedAndEndsTheDaemon)
{
    const struct {
        int packets;
        bool ends;
    } cases[] = {{500, false}, {501, true}};
    for (const auto &c : cases) {
        TempDir logs;
        const int status = with_logs(logs.path, [&] {
            const server_state &s = am_group[0];
            for (int i = 0; i < c.packets; ++i)
                GSsend(s.my_id, s.my_gid, s.my_id, s.my_gid, PTC_ACK, nullptr, 0, Hb_Group_Stable, version);
            packet_str *p = GSread(Hb_True);
            return p != nullptr && numberOfInserts[0] == c.packets - 1 ? 0 : 1;
        });
        const std::string text = service_log(logs.path);
        if (!c.ends) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(text.find("Number of messages"), std::string::npos);
            continue;
        }
        EXPECT_EQ(status, 128 + SIGABRT);
        for (const char *want : {"Queue[0] limit = 18, Size = 501", "Number of messages = 501",
                                 "Message id = 501, type = PTC_ACK\n from (10.0.0.1:", "Message id = 1, type = PTC_ACK"})
            EXPECT_NE(text.find(want), std::string::npos) << want;
    }
}

} // namespace
