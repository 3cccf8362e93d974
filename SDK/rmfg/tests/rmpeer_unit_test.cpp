// RMVerUpdGbl against gspeer gsd (in the harness), which plays the group services daemon:
// each case scripts the notifications of one join and one protocol, and gspeer prints
// what the member answered ("got VOTE ... vote=2 ... msghex=..."). The chunks the member
// must send are written independently by vumsg.py. The node is number 1 of the peer
// domain "vupd"; the group's other members are providers of other nodes that only the
// script speaks for.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <RMController.h>
#include <RMExceptions.h>
#include <RMRmcp.h>
#include <RMVerUpdGbl.h>
#include <cu_locale.h>

#include "rmf_test_node.h"
#include "rmpeer_test_util.h"

using namespace kestiv_rmf;

namespace {

constexpr const char kNodeIdHex[] = "0x0123456789abcdef";

using rmpeertest::Daemon;
using rmpeertest::describe;
using rmpeertest::lines;
using rmpeertest::run;

// The chunks of a message of this node, as vumsg.py writes them (hex, one a line).
std::vector<std::string> chunksOf(unsigned type, const std::string &data)
{
    const std::string file = "/tmp/rmpeer_unit.data";
    std::ofstream(file, std::ios::binary) << data;
    return lines(run(std::string("python3 ") + VUMSG_PY + " chunks " + std::to_string(type) + " 1 " + kNodeIdHex +
                     " @" + file));
}

std::string groupState(unsigned long long version)
{
    char t[40];
    snprintf(t, sizeof t, "hex:0c000000%016llx", static_cast<unsigned long long>(__builtin_bswap64(version)));
    return t;
}

class Rmcp final : public RMRmcp {
public:
    Rmcp() : RMRmcp("RMFTest", 2, nullptr, 0, 1) {}
};

// A set that logs the message hooks.
class Set final : public RMVerUpdGbl {
public:
    using RMVerUpdGbl::RMVerUpdGbl;
    std::mutex m;
    std::vector<std::string> log;
    void note(const char *what, unsigned type, int node, unsigned length)
    {
        std::lock_guard<std::mutex> hold(m);
        log.push_back(std::string(what) + " " + std::to_string(type) + " " + std::to_string(node) + " " +
                      std::to_string(length));
    }
    void applyMessage(unsigned type, int node, void *, unsigned length) override { note("apply", type, node, length); }
    void commitMessage(unsigned type, int node, void *, unsigned length) override
    {
        note("commit", type, node, length);
    }
    void abortMessage(unsigned type, int node, void *, unsigned length) override { note("abort", type, node, length); }
    void membershipChanged(unsigned *joined, unsigned joinedCount, unsigned *left, unsigned leftCount) override
    {
        std::string line = "members joined";
        for (unsigned i = 0; i < joinedCount; ++i)
            line += " " + std::to_string(joined[i]);
        line += " left";
        for (unsigned i = 0; i < leftCount; ++i)
            line += " " + std::to_string(left[i]);
        std::lock_guard<std::mutex> hold(m);
        log.push_back(line);
    }
    std::vector<std::string> hooks()
    {
        std::lock_guard<std::mutex> hold(m);
        return log;
    }
};

// The join of node 1 to a group of node 2 at the version `version`, approved after one
// phase, the script's middle, then its leave.
std::vector<std::string> script(const std::vector<std::string> &middle, unsigned long long version = 0)
{
    std::vector<std::string> s = {"expect", "type=JOIN",
                                  "nphase", "proto=1", "phase=2/1", "proposer=1.1", "current=1.2", "changing=1.1",
                                  "changed=1", "state=" + groupState(version),
                                  "expect", "type=VOTE",
                                  "approved", "proto=1", "proposer=1.1", "current=1.2,1.1", "changing=1.1",
                                  "changed=32"};
    s.insert(s.end(), middle.begin(), middle.end());
    const std::vector<std::string> leave = {"expect", "type=LEAVE", "approved", "proto=3", "proposer=1.1",
                                            "current=1.2", "changing=1.1", "changed=32", "eof"};
    s.insert(s.end(), leave.begin(), leave.end());
    return s;
}

class Unit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("ZT_TR_FILENAME", "/tmp/rmpeer_unit.trace", 1);
        setenv("ZT_TR_TRACE_LEVELS", "_RMF:Errors=1,_RMF:Info=1", 1);
        rmftest::node_setup();
        ASSERT_EQ(rmftest::assemble_cdb(), 0);
        // The same node in the peer domain vupd.
        ASSERT_EQ(rmftest::shell("mkdir -p /var/zt/vupd/cfg /var/zt/vupd/registry /var/zt/vupd/lck/mc "
                                 "/var/zt/vupd/soc/mc /x && cp /var/zt/IW/cfg/mc.cdb /var/zt/vupd/cfg/ && "
                                 "echo '1 node1 node1 vupd vupd' >/var/zt/vupd/cfg/nodedef.cfg && "
                                 "echo vupd >/var/zt/cfg/current_cluster"),
                  0);
        cu_assume_utf8_1();
        setenv("QGSD_SUPP_SOCK", "/x/sock.", 1);
        setenv("HA_SYSPAR_NAME", "p1", 1);
    }
    void SetUp() override { ASSERT_EQ(rmftest::shell("rm -rf /var/zt/vupd/registry/RMFTest* /var/zt/vupd/vu && mkdir -p /var/zt/vupd/vu"), 0); }

    // Connects to the daemon and joins; null when the join did not end.
    void start(Daemon &d)
    {
        ASSERT_TRUE(d.waitFor("listening")) << d.output();
        try {
            if (!rmcp) // one control point a process
                rmcp = std::make_unique<Rmcp>();
        } catch (const std::exception &e) {
            FAIL() << "the control point: " << describe(e);
        }
        try {
            controller = std::make_unique<RMController>(0);
        } catch (const std::exception &e) {
            FAIL() << "the controller: " << describe(e);
        }
        auto joined = std::async(std::launch::async, [this] {
            RMVuObject object{1, 1, const_cast<char *>("/var/zt/%s/vu/peer.cfg")};
            return new Set(&object, 1, rmcp.get(), const_cast<char *>("vupd"), controller.get(),
                           const_cast<char *>("vupd_unit"), 2, const_cast<char *>(".unit"));
        });
        ASSERT_EQ(joined.wait_for(std::chrono::seconds(60)), std::future_status::ready) << d.output();
        try {
            set.reset(joined.get());
        } catch (const std::exception &e) {
            FAIL() << describe(e) << "\n" << d.output();
        }
    }
    // The daemon outlives the set and the controller: its end is group services' death to
    // them.
    Daemon &launch(const std::vector<std::string> &actions)
    {
        set.reset();
        controller.reset();
        daemon = std::make_unique<Daemon>(actions);
        return *daemon;
    }
    void TearDown() override
    {
        set.reset();
        controller.reset();
        rmcp.reset();
        daemon.reset();
    }

    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<Rmcp> rmcp;
    std::unique_ptr<RMController> controller;
    std::unique_ptr<Set> set;
};

// A joiner at the group's version approves in the join's first phase; nothing is
// applied, its version stays, and the membership is the approved one.
TEST_F(Unit, JoinerAtTheGroupsVersionApprovesAtOnce)
{
    Daemon &d = launch(script({}));
    start(d);
    ASSERT_TRUE(set);
    const auto v = d.votes();
    ASSERT_EQ(v.size(), 1u) << d.output();
    EXPECT_EQ(v[0], (Daemon::Vote{1, "", ""})) << "the first phase's vote: an approve, nothing with it";
    zt_uint64_t committed = 1;
    set->getCommittedVersion(&committed);
    EXPECT_EQ(committed, 0u);
    EXPECT_EQ(set->getMemberCount(), 2);
    EXPECT_EQ(set->getGroupLeaderNodeNum(), 2);
    struct Case {
        unsigned node;
        bool member;
    } cases[] = {{1, true}, {2, true}, {0, false}, {3, false}, {2047, false}, {2048, false}, {~0u, false}};
    for (const Case &c : cases)
        EXPECT_EQ(set->isMember(c.node), c.member) << c.node;
    // Nothing recorded: no protocol at all.
    set->doUpdates();
    EXPECT_EQ(d.messages(), std::vector<std::string>{});
}

// Group services dies while this node's message protocol runs: the protocol ends with
// the announcement, every member (this node too) has left, and nothing is applied.
TEST_F(Unit, GroupServicesDeathEndsTheGroup)
{
    Daemon &d = launch(script({"expect", "type=PROVIDER_MSG", "announce", "summary=512", "providers=1.2,1.1"}));
    start(d);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->sendMessage(7, const_cast<char *>("hello"), 5), 0);
    set->waitForProtocolComplete();
    gr_sv_notification_type_t type{};
    gr_sv_summary_code_t summary{};
    int local = 0;
    cu_error_t *err = nullptr;
    ASSERT_EQ(set->getProtocolResults(&type, &summary, &local, &err), 0);
    EXPECT_EQ(type, GR_SV_ANNOUNCEMENT_NOTIFICATION);
    EXPECT_TRUE(summary & GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY);
    cu_rel_error_1(err);
    EXPECT_EQ(set->getMemberCount(), 0);
    EXPECT_FALSE(set->isMember(1));
    EXPECT_EQ(set->getGroupLeaderNodeNum(), -1);
    // (The join's own report came while the set was still being built: to its base.)
    EXPECT_EQ(set->hooks(), std::vector<std::string>{"members joined left 1 2"});
}

// A message protocol of this node in as many phases as messages: its request, then each
// phase carrying the next message (hex:HEX, or @msg and @vote: the request's and the last
// vote's, handed back) and its vote, then the approval.
std::vector<std::string> ownProtocol(const std::vector<std::string> &messages)
{
    std::vector<std::string> s = {"expect", "type=PROVIDER_MSG"};
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::vector<std::string> p = {"nphase", "proto=6", "phase=2/" + std::to_string(i + 1), "proposer=1.1",
                                            "current=1.2,1.1", "changed=16", "message=" + messages[i],
                                            "expect", "type=VOTE"};
        s.insert(s.end(), p.begin(), p.end());
    }
    const std::vector<std::string> end = {"approved", "proto=6", "proposer=1.1", "current=1.2,1.1"};
    s.insert(s.end(), end.begin(), end.end());
    return s;
}

std::string fileText()
{
    std::ifstream f("/var/zt/vupd/vu/peer.cfg");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A joiner newer than a quorate group (it is at V2, the group of nodes 2 and 3 at V1):
// it proposes its version in the first phase, approves its own proposal, is overruled
// (the members propose theirs again) and then receives node 2's updates, applies them
// and approves with the group's version; committed, it holds the group's file.
TEST_F(Unit, NewerJoinerIsOverruledAndReceivesTheMembersData)
{
    unsigned long long v1 = 0, v2 = 0;
    std::string m1;
    {
        // Two updates of one chunk each.
        std::vector<std::string> middle = ownProtocol({"@msg"});
        const std::vector<std::string> second = ownProtocol({"@msg"});
        middle.insert(middle.end(), second.begin(), second.end());
        Daemon &d = launch(script(middle));
        start(d);
        ASSERT_TRUE(set);
        for (const char *text : {"the group's\n", "newer here\n"}) {
            std::ofstream("/var/zt/vupd/vu/peer.cfg", std::ios::trunc) << text;
            set->replaceFile(1, "/var/zt/vupd/vu/peer.cfg", nullptr);
            try {
                set->doUpdates();
            } catch (const std::exception &e) {
                FAIL() << describe(e) << "\n" << d.output();
            }
            zt_uint64_t v = 0;
            set->getCommittedVersion(&v);
            (v1 ? v2 : v1) = v;
        }
        ASSERT_NE(v1, 0u);
        ASSERT_NE(v2, v1);
        ASSERT_EQ(d.messages().size(), 2u) << d.output();
        m1 = d.messages()[0];
        ASSERT_EQ(fileText(), "newer here\n");
        set.reset();
        controller.reset();
    }
    // The first update, as node 2 (id 0x12) sends it to a joiner: the sender's number
    // and identifier at bytes 8 to 19.
    ASSERT_GT(m1.size(), 40u);
    const std::string fromNode2 = m1.substr(0, 16) + "02000000" + "1200000000000000" + m1.substr(40);
    const std::vector<std::string> join = {
        "expect", "type=JOIN",
        "nphase", "proto=1", "phase=2/1", "proposer=1.1", "current=1.2,1.3", "changing=1.1", "changed=1",
        "state=" + groupState(v1), "expect", "type=VOTE",
        "nphase", "proto=1", "phase=2/2", "proposer=1.1", "current=1.2,1.3", "changing=1.1", "changed=4",
        "state=" + groupState(v1), "proposed=" + groupState(v2), "expect", "type=VOTE",
        "nphase", "proto=1", "phase=2/3", "proposer=1.1", "current=1.2,1.3", "changing=1.1", "changed=4",
        "state=" + groupState(v1), "proposed=" + groupState(v1), "expect", "type=VOTE",
        "nphase", "proto=1", "phase=2/4", "proposer=1.1", "current=1.2,1.3", "changing=1.1",
        "state=" + groupState(v1), "expect", "type=VOTE",
        "nphase", "proto=1", "phase=2/5", "proposer=1.1", "current=1.2,1.3", "changing=1.1", "changed=16",
        "state=" + groupState(v1), "message=hex:" + fromNode2, "expect", "type=VOTE",
        "approved", "proto=1", "proposer=1.1", "current=1.2,1.3,1.1", "changing=1.1", "changed=32",
        "expect", "type=LEAVE", "approved", "proto=3", "proposer=1.1", "current=1.2,1.3", "changing=1.1",
        "changed=32", "eof"};
    Daemon &d = launch(join);
    start(d);
    ASSERT_TRUE(set);
    const std::string state = [&](unsigned long long v) { return groupState(v).substr(4); }(v2);
    const auto v = d.votes();
    ASSERT_EQ(v.size(), 5u) << d.output();
    EXPECT_EQ(v[0], (Daemon::Vote{2, state, ""})) << "its own version proposed";
    EXPECT_EQ(v[1], (Daemon::Vote{1, "", ""})) << "its own proposal approved";
    EXPECT_EQ(v[2], (Daemon::Vote{2, "", ""})) << "overruled: the group's version taken";
    EXPECT_EQ(v[3], (Daemon::Vote{2, "", ""})) << "the version agreed: nothing to send";
    EXPECT_EQ(v[4].value, 1) << "node 2's updates applied";
    EXPECT_EQ(v[4].state.size(), 24u) << "with the applied version";
    zt_uint64_t committed = 0;
    set->getCommittedVersion(&committed);
    EXPECT_EQ(committed, v1);
    EXPECT_EQ(fileText(), "the group's\n");
    EXPECT_EQ(set->getMemberCount(), 3);
}

// An update of about 5000 bytes (a file of 4500) travels in three phases: the request's
// chunk at offset 0, then the chunks at 2020 and 4040 as this node's votes, each
// delivered back in the next phase; the last phase's vote approves with the applied
// version, and the approval commits it.
TEST_F(Unit, UpdateTravelsInThreePhases)
{
    Daemon &d = launch(script(ownProtocol({"@msg", "@vote", "@vote"})));
    start(d);
    ASSERT_TRUE(set);
    const std::string text(4500, 'q');
    std::ofstream("/var/zt/vupd/vu/peer.cfg", std::ios::trunc) << text;
    set->replaceFile(1, "/var/zt/vupd/vu/peer.cfg", nullptr);
    try {
        set->doUpdates();
    } catch (const std::exception &e) {
        FAIL() << describe(e) << "\n" << d.output();
    }
    // The chunks' offsets and lengths (bytes 24 and 4 of each, little-endian).
    const auto field = [](const std::string &hex, size_t at) {
        return static_cast<unsigned>(strtoul(hex.substr(at * 2, 8).c_str(), nullptr, 16));
    };
    const auto word = [&](const std::string &hex, size_t at) { return __builtin_bswap32(field(hex, at)); };
    const auto v = d.votes();
    ASSERT_EQ(v.size(), 4u) << d.output();
    ASSERT_EQ(d.messages().size(), 1u);
    const std::vector<std::string> chunks = {d.messages()[0], v[1].message, v[2].message};
    for (size_t i = 0; i < chunks.size(); ++i) {
        ASSERT_GE(chunks[i].size(), 56u) << i;
        EXPECT_EQ(chunks[i].substr(0, 8), "00010100") << "an updates chunk " << i;
        EXPECT_EQ(word(chunks[i], 24), 2020u * i) << "offset of chunk " << i;
        EXPECT_EQ(word(chunks[i], 4), chunks[i].size() / 2) << "length of chunk " << i;
        EXPECT_EQ(word(chunks[i], 20), word(chunks[0], 20)) << "total in chunk " << i;
    }
    EXPECT_EQ(word(chunks[0], 4), 2048u);
    EXPECT_EQ(word(chunks[1], 4), 2048u);
    EXPECT_EQ(word(chunks[2], 20), 4040u + word(chunks[2], 4) - 28) << "the last chunk ends the message";
    EXPECT_EQ(v[1].value, 2);
    EXPECT_EQ(v[2].value, 2);
    EXPECT_EQ(v[3].value, 1) << "applied: approve";
    zt_uint64_t committed = 0;
    set->getCommittedVersion(&committed);
    EXPECT_NE(committed, 0u);
    EXPECT_EQ(v[3].state, groupState(committed).substr(4)) << "with the version now committed";
    EXPECT_EQ(fileText(), text);
}

// A message of 5000 bytes from this node: three chunks at offsets 0, 2020 and 4040, the
// first in the request and the next two as the votes of phases 1 and 2, byte for byte
// as vumsg.py writes them; the third phase's vote approves. applyMessage and
// commitMessage come once each, and another proposal while it runs answers -1.
TEST_F(Unit, MessageTravelsInThreePhases)
{
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>('a' + (i * 7) % 26);
    const auto chunks = chunksOf(7, data);
    ASSERT_EQ(chunks.size(), 3u);
    Daemon &d = launch(script(ownProtocol({"hex:" + chunks[0], "hex:" + chunks[1], "hex:" + chunks[2]})));
    start(d);
    ASSERT_TRUE(set);

    ASSERT_EQ(set->sendMessage(7, data.data(), static_cast<unsigned>(data.size())), 0);
    EXPECT_EQ(set->sendMessage(8, data.data(), 10), -1) << "a second proposal while one runs";
    EXPECT_EQ(set->broadcastMessage(8, data.data(), 10), -1);
    gr_sv_notification_type_t type{};
    gr_sv_summary_code_t summary{};
    int local = 0;
    cu_error_t *err = nullptr;
    EXPECT_EQ(set->getProtocolResults(&type, &summary, &local, &err), -1) << "in progress";
    set->waitForProtocolComplete();
    ASSERT_EQ(set->getProtocolResults(&type, &summary, &local, &err), 0);
    EXPECT_EQ(type, GR_SV_APPROVED_NOTIFICATION);
    EXPECT_EQ(local, 0);
    EXPECT_EQ(err, nullptr);

    ASSERT_TRUE(d.waitFor("got PROVIDER_MSG"));
    const std::string sent = d.output();
    EXPECT_EQ(d.messages(), std::vector<std::string>{chunks[0]}) << "the request's chunk";
    const auto v = d.votes();
    ASSERT_EQ(v.size(), 4u) << sent; // the join's, then the three phases'
    EXPECT_EQ(v[1], (Daemon::Vote{2, "", chunks[1]}));
    EXPECT_EQ(v[2], (Daemon::Vote{2, "", chunks[2]}));
    EXPECT_EQ(v[3], (Daemon::Vote{1, "", ""}));
    EXPECT_EQ(set->hooks(), (std::vector<std::string>{"apply 7 1 5000", "commit 7 1 5000"}));

    // Messages the object refuses before anything goes out.
    struct Bad {
        const char *what;
        unsigned type, length;
    } bad[] = {{"no data", 7, 0}, {"the updates type", 1, 10}, {"the error type", 2, 10}};
    for (const Bad &b : bad) {
        try {
            set->sendMessage(b.type, data.data(), b.length);
            ADD_FAILURE() << b.what << ": no exception";
        } catch (const RMOperError &e) {
            const std::string text = describe(e);
            EXPECT_NE(text.find("error 22 returned from RMVerUpdGbl::sendMessage"), std::string::npos)
                << b.what << ": " << text;
        }
    }
}

// A member that gets a chunk it cannot take (its offset plus size pass the total) sends
// its error in its vote, the error message naming the node whose message it was putting
// together, and rejects when no message comes any more; the message is never applied.
TEST_F(Unit, BadChunkMakesAnErrorMessageAndAReject)
{
    // Node 2's message of 3000 bytes: its first chunk, then one of 1000 bytes at 2020.
    const auto chunk = [](uint32_t total, uint32_t offset, uint32_t size) {
        struct __attribute__((packed)) {
            uint8_t zero = 0, one = 1;
            uint16_t type = 7;
            uint32_t length, node = 2;
            uint64_t id = 0x11;
            uint32_t total, offset;
        } h;
        h.length = 28 + size;
        h.total = total;
        h.offset = offset;
        std::string bytes(reinterpret_cast<const char *>(&h), sizeof h);
        bytes.append(size, 'z');
        std::string hex = "hex:";
        char t[3];
        for (unsigned char c : bytes) {
            snprintf(t, sizeof t, "%02x", c);
            hex += t;
        }
        return hex;
    };
    const std::vector<std::string> middle = {
        "nphase", "proto=6", "phase=2/1", "proposer=1.2", "current=1.2,1.1", "changed=16",
        "message=" + chunk(3000, 0, 2020), "expect", "type=VOTE",
        "nphase", "proto=6", "phase=2/2", "proposer=1.2", "current=1.2,1.1", "changed=16",
        "message=" + chunk(3000, 2020, 1000), "expect", "type=VOTE",
        "nphase", "proto=6", "phase=2/3", "proposer=1.2", "current=1.2,1.1",
        "expect", "type=VOTE",
        "rejected", "proto=6", "proposer=1.2", "current=1.2,1.1", "summary=2"};
    Daemon &d = launch(script(middle));
    start(d);
    ASSERT_TRUE(set);
    ASSERT_TRUE(d.waitFor("got VOTE", 4)) << d.output();
    const auto v = d.votes();
    ASSERT_EQ(v.size(), 4u) << d.output();
    EXPECT_EQ(v[1], (Daemon::Vote{2, "", ""})) << "the first chunk taken";
    EXPECT_EQ(v[2].value, 2) << "the error goes out with a continue";
    const std::string read = run(std::string("python3 ") + VUMSG_PY + " read " + v[2].message);
    EXPECT_NE(read.find("\"type\": 2"), std::string::npos) << read;
    EXPECT_NE(read.find("\"failed\": 2"), std::string::npos) << "the node whose message failed: " << read;
    EXPECT_NE(read.find("\"node\": 1"), std::string::npos) << "sent by this node: " << read;
    EXPECT_EQ(v[3].value, 3) << "then a reject";
    for (const std::string &h : set->hooks())
        EXPECT_EQ(h.rfind("apply", 0), std::string::npos) << h;
}

} // namespace
