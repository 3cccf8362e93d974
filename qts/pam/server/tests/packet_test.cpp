// Daemon packets as they leave and as they are judged on receipt: the header as the
// Python reading of the format decodes it (against the system's clock through date),
// the instance number each kind carries, the configuration check with its refresh
// request (the control command stand-in, never one from the inherited PATH), its
// answers and, in realm MIRVA, the end of the daemon; broadcasts and own packets.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include <tpsv_comm.h>
#include <tpsv_errlog.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_refresh_request.h>

#include <sys/stat.h>

#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

// The tests set the daemon's globals for network 0, call GSsend or check_diff_mach_inst directly,
// and look at what was handed to the module, which tpsv_doubles::calls() records and decode_sent
// turns into named text fields. Since this state is global, the Packets fixture resets it before
// and after each test. Calls expected to end the process run through in_child, which returns the
// exit status, or 128 plus the signal number. run() returns a shell command's output, or "" if it
// cannot be started.
std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char b[512];
        while (fgets(b, sizeof b, p) != nullptr)
            out += b;
        pclose(p);
    }
    return out;
}

class Packets : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_world();
        server_state &s = make_network(0, "10.0.0.1", 24, {{"10.0.0.2", 2}, {"10.0.0.3", 3}});
        s.my_id = id_of("10.0.0.1", 100);
        s.my_gid = id_of("10.0.0.1", 101);
        s.CurrentVersion = {1, 5};
        s.my_gstatus = Hb_Group_Unstable;
        machinesId = 10;
        machinesIdTmp = 11;
        machinesInst = 5;
        strcpy(group_name, "tpsv");
        strcpy(service_name, "tpsv");
    }
    void TearDown() override { reset_world(); }

    // Returns a copy, so sends made afterwards do not show in a result already taken.
    std::vector<tpsv_doubles::Sent> sent() { return tpsv_doubles::calls().nim_send_msg; }

    // A packet from a peer as a module would hand it on.
    static packet_str *from_peer(const char *address, uint32_t id, uint32_t inst, Hb_Group_Status status)
    {
        // One static packet serves every call, so a result is valid only until the next call. Only
        // the header is cleared, as these packets carry no body.
        static packet_str p;
        memset(&p, 0, TPSV_PACKET_HEADER_SIZE);
        p.kind = GROUP_PROCLAIM;
        p.vers = version;
        p.from_id = id_of(address, 500);
        p.from_group = id_of(address, 501);
        p.to_id = am_group[0].my_id;
        p.status = status;
        p.origin.server = {id, 0, inst};
        return &p;
    }
};

TEST_F(Packets, AHeartbeatWithItsGraceBodyLeavesAs92BytesInTheFormat)
{
    const server_state &s = am_group[0];
    // Seconds, microseconds and the grace length as 3 s and 0 µs, which the decoder shows as
    // 1700000000.250000/3.000000.
    const int32_t grace[4] = {1700000000, 250000, 3, 0};
    const GSid_t to = id_of("10.0.0.2", 200), to_group = id_of("10.0.0.2", 201);
    // The header carries the send time in whole seconds. Reading the system's date before and
    // after the send brackets it, with a second of slack on either side.
    const long before = atol(run("date +%s").c_str());
    CurAdap = 0;
    ASSERT_EQ(GSsend(s.my_id, s.my_gid, to, to_group, HEART_BEAT, reinterpret_cast<const char *>(grace), 16,
                     Hb_Group_Unstable, version),
              Hb_Success);
    const long after = atol(run("date +%s").c_str());
    // With a signature's room: the same packet, 20 zero bytes longer.
    tpsv_doubles::calls().sec_sig_overhead = 20;
    GSsend(s.my_id, s.my_gid, to, to_group, HEART_BEAT, reinterpret_cast<const char *>(grace), 16, Hb_Group_Unstable,
           version);
    tpsv_doubles::calls().sec_sig_overhead = 0;

    const auto got = decode_sent(sent());
    ASSERT_EQ(got.size(), 2u);
    const auto &g = got[0];
    // 76 bytes of header and the 16 of the body make 92. With room for a signature the packet is
    // 112 bytes, while len still says 16, so the signature is not counted as body.
    EXPECT_EQ(g.at("n"), "92");
    EXPECT_EQ(g.at("kind"), "10");
    EXPECT_EQ(g.at("kind_at_8"), "10");
    EXPECT_EQ(g.at("len"), "16");
    EXPECT_EQ(g.at("vers"), "1.6");
    EXPECT_EQ(g.at("grace"), "1700000000.250000/3.000000");
    // Ids are printed in hex with a high bit set: 100 becomes 0x40000064 and 200 becomes
    // 0x400000c8.
    EXPECT_EQ(g.at("from"), "10.0.0.1:0x40000064");
    EXPECT_EQ(g.at("from_group"), "10.0.0.1:0x40000065");
    EXPECT_EQ(g.at("to"), "10.0.0.2:0x400000c8");
    EXPECT_EQ(g.at("to_group"), "10.0.0.2:0x400000c9");
    EXPECT_EQ(g.at("requestor"), "10.0.0.1");
    EXPECT_EQ(g.at("status"), "1");
    EXPECT_EQ(g.at("machines_id"), "10");
    EXPECT_EQ(g.at("from_offset"), "0");
    EXPECT_EQ(g.at("machines_inst"), "0x5");
    EXPECT_EQ(g.at("treceive"), "0.0") << "unsigned";
    EXPECT_EQ(g.at("trailer"), "0");
    const long reserved = atol(g.at("reserved").c_str());
    EXPECT_GE(reserved, before - 1);
    EXPECT_LE(reserved, after + 1);
    EXPECT_EQ(got[1].at("n"), "112");
    EXPECT_EQ(got[1].at("len"), "16");
    EXPECT_EQ(got[1].at("trailer"), "20");
    EXPECT_EQ(g.at("module_from"), "10.0.0.1");
    EXPECT_EQ(g.at("module_to"), "10.0.0.2");
}

TEST_F(Packets, TheHeartbeatRecordIsRenewedOnlyWhenTheHeartbeatChanges)
{
    server_state &s = am_group[0];
    CurAdap = 0;
    const GSid_t to = id_of("10.0.0.2", 200);
    // module_starts is a running total: the second step repeats the first and leaves it at 1,
    // while a changed group raises it.
    const struct {
        GSgid_t to_group;
        int nonip;
        size_t module_starts; // after this send
        int valid;
    } steps[] = {
        {id_of("10.0.0.2", 201), 0, 1, 1},
        {id_of("10.0.0.2", 201), 0, 1, 1}, // the same: nothing
        {id_of("10.0.0.2", 202), 0, 2, 1}, // another group
        {id_of("10.0.0.2", 203), 1, 3, 0}, // a non-IP network: the module only
    };
    for (const auto &st : steps) {
        s.nonIpFlag = st.nonip;
        // The earlier steps left a valid record. It is dropped first, so that the 0 expected here
        // shows that a send on a non-IP network does not make it valid again.
        if (st.nonip)
            disable_heartbeat_info(0);
        GSsend(s.my_id, s.my_gid, to, st.to_group, HEART_BEAT, nullptr, 0, Hb_Group_Stable, version);
        const auto &starts = tpsv_doubles::calls().nim_start_hb;
        ASSERT_EQ(starts.size(), st.module_starts);
        EXPECT_EQ(starts.back().from, s.my_id.address);
        // A heartbeat without a body is the bare 76-byte header.
        EXPECT_EQ(starts.back().bytes.size(), 76u);
        EXPECT_EQ(heartbeat_info_array[0].is_valid.load(), st.valid);
        EXPECT_EQ(heartbeat_info_array[0].num_sent_between_main_thread.load(), 0u);
    }
    char copy[TPSV_HB_RECORD_SIZE];
    int size = 0;
    s.nonIpFlag = 0;
    // Back on an IP network, one new heartbeat makes the record valid again, and it can be copied
    // out.
    GSsend(s.my_id, s.my_gid, to, id_of("10.0.0.2", 204), HEART_BEAT, nullptr, 0, Hb_Group_Stable, version);
    ASSERT_TRUE(heartbeat_info_copy(0, copy, &size));
    EXPECT_EQ(size, 76);
    const GSgid_t last_group = id_of("10.0.0.2", 204);
    // The receiving group's id lies at byte 44 of the record, so this tells group 204 from those
    // sent before it.
    EXPECT_EQ(memcmp(copy + 44, &last_group, sizeof last_group), 0) << "to_group of the latest";
    disable_heartbeat_info();
    EXPECT_FALSE(heartbeat_info_copy(0, copy, &size));
    // A heartbeat body beyond the record's 24 bytes is an internal error.
    const int status = in_child([&] {
        char body[25] = {};
        GSsend(s.my_id, s.my_gid, to, id_of("10.0.0.2", 205), HEART_BEAT, body, 25, Hb_Group_Stable, version);
        return 0;
    });
    EXPECT_EQ(status, 128 + SIGABRT);
}

TEST_F(Packets, EachKindCarriesTheInstanceOfTheRefreshPhase)
{
    // A forced instance wins over everything: with 9 forced, PTC_ACK carries 9 even while
    // quiescing. With none forced (0), quiescing gives five of the kinds tried 0x7FFFFFFF, which
    // receivers take as "any instance"; PTC_ACK and GROUP_CONNECTIVITY_FORWARD keep our own 5.
    const struct {
        uint32_t forced;
        int quiescing;
        int kind;
        uint32_t want;
    } cases[] = {
        {0, 0, HEART_BEAT, 5},
        {0, 1, HEART_BEAT, 0x7FFFFFFF},
        {0, 1, GROUP_PROCLAIM, 0x7FFFFFFF},
        {0, 1, NODE_CONNECTIVITY, 0x7FFFFFFF},
        {0, 1, GROUP_CONNECTIVITY, 0x7FFFFFFF},
        {0, 1, REFRESH_PROPAGATION, 0x7FFFFFFF},
        {0, 1, PTC_ACK, 5},
        {0, 1, GROUP_CONNECTIVITY_FORWARD, 5},
        {9, 1, PTC_ACK, 9},
        {9, 0, HEART_BEAT, 9},
    };
    for (const auto &c : cases) {
        set_force_machinesInst(c.forced);
        is_in_quiesce_state = c.quiescing;
        EXPECT_EQ(get_outgoing_msg_instance_number(c.kind), c.want) << c.kind << " " << c.quiescing;
    }
    // Both globals go back to neutral first, so that the aborts below are due to the kind alone.
    set_force_machinesInst(0);
    is_in_quiesce_state = 0;
    // Kinds 0 and 33 are refused with an abort, not given a default instance.
    for (int kind : {0, 33})
        EXPECT_EQ(in_child([&] { return static_cast<int>(get_outgoing_msg_instance_number(kind)); }), 128 + SIGABRT);
}

TEST_F(Packets, TheConfigurationCheckPassesOrDropsByIdAndInstance)
{
    tsRealm = 3; // a realm that neither answers nor ends anything
    // A want of 1 means that the packet is dropped for its instance. Id 12 with instance 9 gives
    // 0, as a foreign configuration is not compared. Id 11 counts only while quiescing or in the
    // grace period, and then instance 5 equals ours and gives 0.
    const struct {
        uint32_t id, inst;
        int quiescing, grace;
        int want;
        const char *why;
    } cases[] = {
        {0, 9, 1, 1, 0, "no configuration id"},
        {12, 9, 0, 0, 0, "another configuration"},
        {11, 9, 0, 0, 0, "the incoming one, outside a refresh"},
        {11, 9, 1, 0, 1, "the incoming one while quiescing"},
        {11, 9, 0, 1, 1, "the incoming one in the grace period"},
        {11, 5, 1, 0, 0, "the incoming one, our instance"},
        {10, 5, 0, 0, 0, "ours"},
        {10, 9, 0, 0, 1, "our configuration, another instance"},
        {10, 0x7FFFFFFF, 0, 0, 1, "any instance"},
    };
    for (const auto &c : cases) {
        is_in_quiesce_state = c.quiescing;
        // The check asks whether the grace timer is set, so this time only has to differ from the
        // switched-off state.
        if (c.grace)
            Tgrace_period = {1000, 0};
        else
            timer_off(Tgrace_period);
        EXPECT_EQ(check_diff_mach_inst(from_peer("10.0.0.2", c.id, c.inst, Hb_Group_Stable)), c.want) << c.why;
    }
    // In this realm a packet can be dropped without an answer to its sender and without a control
    // command being started.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(refresh_pid, 0);
}

TEST_F(Packets, AnotherInstanceAsksTheControlCommandOnceAndTellsEverySender)
{
    tsRealm = TS_REALM_WOLQ;
    // The clock is set by hand so that the interval between requests can be tested without
    // waiting.
    tpsv_test_clock::set(1700000000);
    // A command of the same name first on the inherited search path must not run.
    TempDir evil;
    const std::string marker = evil.path + "/marker";
    write_file(evil.path + "/tpsvctrl", "#!/bin/sh\ntouch " + marker + "\n");
    chmod((evil.path + "/tpsvctrl").c_str(), 0755);
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (evil.path + ":" + path).c_str(), 1);
    const std::string ctrl_log = "/var/zt-test/tpsvctrl.log";
    unlink(ctrl_log.c_str());

    const auto requests = [&] { return lines_of(read_file(ctrl_log)).size(); };
    // refresh_pid returns to 0 once the child has been collected, so the log is complete when it
    // is read afterwards. A pid left over would also confuse the next request.
    const auto settle = [&] {
        // The child is not waited for: it is collected as the dispatch does.
        eventually([&] {
            cleanup_refresh_proc();
            return refresh_pid == 0;
        });
    };

    // All three are dropped, but with different effects. The first starts the command and is
    // answered, the second comes within the interval and is only answered, and the third carries
    // "any instance" and causes neither.
    EXPECT_EQ(check_diff_mach_inst(from_peer("10.0.0.2", 10, 9, Hb_Group_Stable)), 1);
    EXPECT_EQ(check_diff_mach_inst(from_peer("10.0.0.3", 10, 9, Hb_Group_Unstable)), 1);
    EXPECT_EQ(check_diff_mach_inst(from_peer("10.0.0.2", 10, 0x7FFFFFFF, Hb_Group_Stable)), 1);
    settle();
    EXPECT_EQ(read_file(ctrl_log), "-r\n");
    EXPECT_FALSE(access(marker.c_str(), F_OK) == 0) << "the inherited PATH was followed";
    // PATH is process-wide, so it is put back before later tests or helpers use it.
    setenv("PATH", path.c_str(), 1);

    // Both senders of a real instance are told, with "any instance" and our ids.
    const auto got = decode_sent(sent());
    ASSERT_EQ(got.size(), 2u);
    const char *senders[] = {"10.0.0.2", "10.0.0.3"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].at("kind_name"), "REFRESH_PROPAGATION");
        EXPECT_EQ(got[i].at("len"), "0");
        EXPECT_EQ(got[i].at("machines_inst"), "0x7fffffff");
        EXPECT_EQ(got[i].at("from"), "10.0.0.1:0x40000064");
        EXPECT_EQ(got[i].at("from_group"), "10.0.0.1:0x40000065");
        // The answer goes to the ids that from_peer gave the sender: 500 is 0x1f4 and 501 is
        // 0x1f5.
        EXPECT_EQ(got[i].at("to"), std::string(senders[i]) + ":0x400001f4");
        EXPECT_EQ(got[i].at("to_group"), std::string(senders[i]) + ":0x400001f5");
        // This is the network's CurrentVersion from the fixture, not the 1.6 carried by the
        // heartbeats that are sent with version.
        EXPECT_EQ(got[i].at("vers"), "1.5");
        EXPECT_EQ(got[i].at("status"), "1");
    }
    EXPECT_EQ(get_outgoing_msg_instance_number(REFRESH_PROPAGATION), 5u) << "the forced instance is cleared";

    // Within the interval nothing more is asked; after it, again; never while quiescing.
    tpsv_test_clock::advance_us(119 * 1000000LL);
    check_diff_mach_inst(from_peer("10.0.0.2", 10, 9, Hb_Group_Stable));
    settle();
    EXPECT_EQ(requests(), 1u);
    tpsv_test_clock::advance_us(2 * 1000000LL);
    check_diff_mach_inst(from_peer("10.0.0.2", 10, 9, Hb_Group_Stable));
    settle();
    EXPECT_EQ(requests(), 2u);
    tpsv_test_clock::advance_us(200 * 1000000LL);
    // The 200 s are well past the interval, so only the quiesce state can hold this request back.
    is_in_quiesce_state = 1;
    check_diff_mach_inst(from_peer("10.0.0.2", 10, 9, Hb_Group_Stable));
    settle();
    EXPECT_EQ(requests(), 2u);
    // Two answers from the first round and one from each of the three later packets make five;
    // quiescing stops the request but not the answer.
    EXPECT_EQ(sent().size(), 5u) << "every packet of a real instance is answered";
    unlink(ctrl_log.c_str());
}

TEST_F(Packets, InRealmMirvaAStableGroupOfAnOlderInstanceEndsAnUnstableDaemon)
{
    tsRealm = TS_REALM_MIRVA;
    // The daemon ends only if their group is stable, their instance is lower than our 5, and we
    // have not been stable in a group with members. The second row still ends because its member
    // count is 0, although been_stable is set.
    const struct {
        int been_stable, max_member;
        Hb_Group_Status theirs;
        uint32_t their_inst;
        bool ends;
    } cases[] = {
        {0, 0, Hb_Group_Stable, 3, true},
        {1, 0, Hb_Group_Stable, 3, true},  // no group member count yet
        {1, 2, Hb_Group_Stable, 3, false}, // has been stable
        {0, 0, Hb_Group_Unstable, 3, false},
        {0, 0, Hb_Group_Stable, 8, false}, // theirs is the newer
    };
    ZtLogListener listener;
    for (const auto &c : cases) {
        // Entries left from the previous case are thrown away, so each case is judged by its own
        // log.
        listener.drain();
        // The environment and the globals are changed in the child only, so the cases do not
        // affect each other even when the daemon code ends the process.
        const int status = in_child([&] {
            setenv("HB_DONT_DISABLE_ADAPTERS_ON_EXIT", "YES", 1);
            fc_init_1(FC_LOG);
            beenStable = c.been_stable;
            maxGroupMember = c.max_member;
            // The child's status is 0 if the check returned and dropped the packet, so a surviving
            // case proves both.
            return check_diff_mach_inst(from_peer("10.0.0.2", 10, c.their_inst, c.theirs)) == 1 ? 0 : 1;
        });
        if (!c.ends) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(listener.drain().empty());
            continue;
        }
        // An exit status keeps only the low eight bits, so the -2 reported in the stop entry
        // arrives as 254.
        EXPECT_EQ(status, 254);
        std::string all;
        for (const std::string &r : listener.drain())
            all += r + "\n";
        for (const char *want : {"TS_DIFF_INST_NUM_ER", "Message instance number 3", "Recipient's instance number 5",
                                 "Originator of message (10.0.0.2:0x400001f4)", "TS_STOP_ST", "Internal -2"})
            EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
    }
}

TEST_F(Packets, BroadcastsAndOwnPacketsAreToldApart)
{
    const struct {
        const char *from, *to;
        unsigned to_maskbits;
        bool broadcast, mine;
    } cases[] = {
        {"10.0.0.1", "10.0.0.255", 8, true, true},
        {"10.0.0.2", "10.0.0.255", 8, true, false},
        {"10.0.0.1", "10.0.0.1", 8, false, true},
        {"10.0.0.1", "10.0.0.2", 8, false, false},
        {"10.0.0.2", "10.0.0.7", 8, false, false},
        {"10.0.0.1", "10.0.1.255", 8, false, false}, // another subnet's broadcast
        {"10.0.0.1", "10.0.0.127", 7, false, false},  // not all ones under our mask
    };
    for (const auto &c : cases) {
        packet_str p = {};
        p.from_id = id_of(c.from);
        // In the last row 127 is all ones for the 7 host bits the packet claims, but not for our
        // 8, so the result shows that our own mask decides.
        p.to_id = id_of(c.to, 0x1234, c.to_maskbits);
        EXPECT_EQ(is_broadcast_packet(&p, 0), c.broadcast) << c.from << " -> " << c.to;
        EXPECT_EQ(is_packet_from_myself(&p, 0), c.mine) << c.from << " -> " << c.to;
    }
}

} // namespace
