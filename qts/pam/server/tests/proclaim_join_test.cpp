// Received proclaims and JOIN_REQUESTs, from hand-laid bodies: who answers a proclaim
// with a JOIN_REQUEST (read back through the Python reading) and what it then ignores,
// the addresses a proclaim or a joining configuration reveals, a restarted member, and
// the leader's batch of joins with its refusals. Priority is the configured address with
// its fourth octet most significant: 10.0.0.1 < 10.0.0.2 < 10.0.0.3 < 10.0.0.4.
#include <gtest/gtest.h>

#include <tpsv_dispatch.h>
#include <cu_clock.h>
#include <tpsv_death.h>
#include <tpsv_client.h>
#include <tpsv_commit.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_join.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_nim_control.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_proclaim.h>

#include <ffdc.h>

#include <algorithm>
#include <functional>

#include "client_records.h"
#include "nim_sender.h"
#include "stderr_capture.h"
#include "tpsv_net_fixture.h"

using namespace tpsvtest;

namespace {

// The configuration updates the connected clients got since the last call.
int configuration_updates()
{
    // Filtering by kind lets other records sent to a client pass without upsetting the tests,
    // which expect exactly 1 after an address change.
    int n = 0;
    for (const tpsvrec::Record &r : tpsvrec::taken())
        n += r.kind == HB_CONFIGURATION_UPDATE ? 1 : 0;
    return n;
}

// The fixed start of the test clock. Deadlines can then be checked as exact values: a join sent at
// T must leave Tjoin at T + 1.
constexpr int64_t T = 1700000000;

// Bytes laid word by word as a peer lays them.
struct Body {
    // The raw bytes are open to the tests, which resize or append to them directly to build bodies
    // that ids() and config() cannot express, such as one cut a byte short.
    std::vector<char> b;
    Body &word(uint32_t w)
    {
        // The word goes in as it lies in memory, with no byte order conversion. Returning the body
        // allows chains such as word(address).word(instance), which lay the fields in the order of
        // the calls.
        const char *p = reinterpret_cast<const char *>(&w);
        b.insert(b.end(), p, p + 4);
        return *this;
    }
    Body &ids(const std::vector<GSid_t> &v)
    {
        // A list starts with its last index, not its count. One id gives the word 0 and 8 bytes,
        // 12 in all; three ids give 2 and 24 bytes. An empty list would give -1, that is
        // 0xffffffff.
        word(static_cast<uint32_t>(static_cast<int>(v.size()) - 1));
        for (const GSid_t &i : v)
            word(i.address).word(i.instance);
        return *this;
    }
    // A configuration of entries {type "eth0", adapter, network 0, defined, address}.
    Body &config(const std::vector<std::pair<uint32_t, uint32_t>> &addresses, const std::vector<uint16_t> &adapters)
    {
        // Again the last index comes first. Each entry then takes 20 bytes: 8 of type, 2 of
        // adapter number, 2 of network, 4 of configured address and 4 of current address. The
        // adapters list must be at least as long as addresses, since adapters[i] is read without a
        // check.
        word(static_cast<uint32_t>(static_cast<int>(addresses.size()) - 1));
        for (size_t i = 0; i < addresses.size(); ++i) {
            // The array is 8 bytes whatever the text, so the name is padded with zeros and the
            // numbers after it keep their offsets.
            const char type[8] = "eth0";
            b.insert(b.end(), type, type + 8);
            const uint16_t adapter = adapters[i];
            const int16_t network = 0;
            b.insert(b.end(), reinterpret_cast<const char *>(&adapter), reinterpret_cast<const char *>(&adapter) + 2);
            b.insert(b.end(), reinterpret_cast<const char *>(&network), reinterpret_cast<const char *>(&network) + 2);
            word(addresses[i].first).word(addresses[i].second);
        }
        return *this;
    }
    // The pointer holds only until the body grows again, so a test finishes the body before it
    // passes data() to a handler.
    char *data() { return b.data(); }
    int len() const { return static_cast<int>(b.size()); }
};

// There is no SetUp here: a test calls net() itself, and the table tests call it once per case, so
// that no case sees what the one before it left in the global state.
class Handlers : public ::testing::Test {
public:
    // These are public because the body-building lambdas of one test reach them through a Handlers
    // reference, which a derived test class may not do with protected members.
    GSid_t A, B, C, D, gA, gB, gC, gD;

protected:
    // This daemon's adapter is the one of node me (1 to 4) of 10.0.0.1 to 10.0.0.4; every
    // adapter is in the client service's table as adapter 16 x node.
    server_state &net(int me)
    {
        // The old world goes first and the clock is set before the state is built, so the timers
        // that initialization sets count from T.
        reset_world();
        tpsv_test_clock::set(T);
        std::vector<Peer> peers;
        static const char *addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
        for (int n = 1; n <= 4; ++n)
            if (n != me)
                peers.push_back({addresses[n - 1], n});
        server_state &s = make_network(0, addresses[me - 1], 24, peers, me);
        s.enable_config = 1;
        initialize_monitoring();
        mon_adapters_init(4);
        // The table is filled in node order, so node n is found at mon_adapters[n - 1]: node 3 has
        // adapter number 48 and index 2. The tests that check for moved addresses rely on this.
        for (int n = 1; n <= 4; ++n)
            mon_adapters_fill(16 * n, ip(addresses[n - 1]), nullptr, "eth0");
        CurAdap = 0;
        my_node_number = static_cast<uint16_t>(me);
        initialize_state(Init);
        // Peers' ids are made up here. The letter of the own node has the right address but not
        // the instance the daemon gave itself, so the tests use s.my_id for this adapter. With
        // net(2), B is not s.my_id.
        A = id_of("10.0.0.1", 101);
        B = id_of("10.0.0.2", 102);
        C = id_of("10.0.0.3", 103);
        D = id_of("10.0.0.4", 104);
        // Group ids carry the leader's address and an instance of their own, 100 above the
        // adapter's, so a mix-up of the two ids in an answer shows.
        gA = id_of("10.0.0.1", 201);
        gB = id_of("10.0.0.2", 202);
        gC = id_of("10.0.0.3", 203);
        gD = id_of("10.0.0.4", 204);
        // Tcurtime is a global the handlers are called with, so it is brought to the test clock
        // here.
        GET_TIME_OF_DAY(Tcurtime);
        // other_gstatus stands for the group status of the packet's sender. When handlers are
        // called directly no packet sets it, so a test that wants a stable sender assigns it just
        // before the call.
        other_gstatus = Hb_Group_Unstable;
        // Calls made while the world was built are dropped last, so the tests count only what the
        // handler under test sends.
        tpsv_doubles::clear();
        return s;
    }
    void TearDown() override
    {
        // The node number is a global that net() assigns on its own, so it is put back here as
        // well and does not leak into the next test.
        reset_world();
        my_node_number = 65535;
    }

    static std::vector<std::map<std::string, std::string>> sent_of(int kind)
    {
        // The sent packets are decoded afresh at each call and nothing is consumed: a second call
        // still sees the earlier packets. That is why a test can expect a count to go from 1 to 2
        // over two handler calls.
        std::vector<std::map<std::string, std::string>> out;
        for (const auto &p : decode_sent(tpsv_doubles::calls().nim_send_msg))
            if (p.at("kind") == std::to_string(kind))
                out.push_back(p);
        return out;
    }
    static int noted(const std::string &prefix)
    {
        int n = 0;
        for (const std::string &e : tpsv_doubles::calls().events)
            n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }
    static std::string text(const GSid_t &id)
    {
        // The form is that of the decoded packets' id fields, so an id can be compared with them
        // as text. The longest result, 15 characters of address, a colon and 10 of instance, fits
        // in the 40 bytes.
        char b[40];
        snprintf(b, sizeof b, "%s:0x%08x", dotted(id.address).c_str(), id.instance);
        return b;
    }
    // The record a proclaim of node n carries: number, defined, current address.
    static ccst_node record(int n, const char *defined, const char *address)
    {
        // The fields not named below, the adapter number and network among them, are zero, so a
        // record does not depend on what was on the stack.
        ccst_node r;
        memset(&r, 0, sizeof r);
        r.number = n;
        strcpy(r.type, "eth0");
        r.defined = ip(defined);
        r.address = ip(address);
        return r;
    }
};

// ---- proclaims ------------------------------------------------------------------------

TEST_F(Handlers, ALeaderAnswersAHigherGroupsProclaimWithOneJoinAndThenWaits)
{
    // Node 1 has the lowest priority of the four, so a proclaim from any other node comes from a
    // higher group and is worth joining.
    server_state &s = net(1);
    // Both ids are copied before the handler runs, so the checks compare with what this adapter
    // was when the proclaim came.
    const GSid_t me = s.my_id, my_gid = s.my_gid;
    // A running unstable timer is set up to show what a join does to it: it is stopped, and its
    // end T + 7 is kept in Tunstable_saved.
    s.Tunstable = {T + 7, 0};
    ccst_node c = record(3, "10.0.0.3", "10.0.0.3");
    // The proclaim's version 1.4 is older than this daemon's, so the JOIN_REQUEST must go out as
    // 1.4 for the proclaimer to read.
    handle_proclaim(C, gC, &c, {1, 4});
    auto joins = sent_of(JOIN_REQUEST);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].at("to"), text(C));
    EXPECT_EQ(joins[0].at("to_group"), text(gC));
    EXPECT_EQ(joins[0].at("from"), text(me));
    EXPECT_EQ(joins[0].at("from_group"), text(my_gid));
    EXPECT_EQ(joins[0].at("vers"), "1.4") << "the older of the proclaim's and ours";
    EXPECT_EQ(joins[0].at("status"), "1");
    EXPECT_EQ(joins[0].at("group"), text(me)) << "its members";
    EXPECT_EQ(joins[0].at("config"), "10.0.0.1/10.0.0.1/16") << "then its configuration";
    EXPECT_EQ(s.waiting, 1u);
    // The target's id and group id are remembered together with the waiting flag; the refusal
    // further down comes with these same two ids.
    EXPECT_TRUE(SAME(s.waiting_GSid, C) && SAME(s.waiting_GSgid, gC));
    EXPECT_EQ(s.Tjoin.tv_sec, T + 1);
    EXPECT_FALSE(timer_is_set(s.Tproclaim));
    EXPECT_FALSE(timer_is_set(s.Tunstable));
    EXPECT_EQ(s.Tunstable_saved.tv_sec, T + 7);
    // While the join is outstanding every proclaim is ignored, a higher one too.
    ccst_node d = record(4, "10.0.0.4", "10.0.0.4");
    // D is above C, so priority alone would call for a join. Only the waiting flag holds it back,
    // and the second proclaim from C shows that the join is not repeated either.
    handle_proclaim(D, gD, &d, {1, 6});
    handle_proclaim(C, gC, &c, {1, 6});
    EXPECT_EQ(sent_of(JOIN_REQUEST).size(), 1u);
    // Refused: the next proclaim is answered again.
    handle_bad_message_3p(C, gC);
    EXPECT_EQ(s.waiting, 0u);
    EXPECT_FALSE(timer_is_set(s.Tjoin));
    EXPECT_EQ(s.Tproclaim.tv_sec, 0) << "a proclaim of its own at once";
    handle_proclaim(D, gD, &d, {1, 6});
    // The count includes the first join, as the recorded calls were not cleared in between: 1 + 1
    // = 2.
    EXPECT_EQ(sent_of(JOIN_REQUEST).size(), 2u);
}

// The record is optional in a proclaim. Without one the join is still sent, but it ends after the
// ids, although enable_config is on.
TEST_F(Handlers, AProclaimWithoutRecordGetsAJoinWithoutConfiguration)
{
    server_state &s = net(1);
    handle_proclaim(C, gC, nullptr, {1, 6});
    const auto joins = sent_of(JOIN_REQUEST);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].at("len"), "12") << "4 + 8: one id, nothing after it";
    EXPECT_EQ(joins[0].count("config"), 0u);
    EXPECT_EQ(s.waiting, 1u);
}

// Except for the first two, the cases let node 3 proclaim to node 1, which would bring a join by
// priority. The flags of a case are thus the only reason for the silence.
TEST_F(Handlers, ProclaimsThatChangeNothing)
{
    struct Case {
        const char *why;
        int me;
        int from; // 1 to 4, or 0 for this adapter itself
        bool with_record, member, member_of_new, not_leader, batch_open;
    };
    const Case cases[] = {
        {"from this adapter", 1, 0, true, false, false, false, false},
        {"from a lower group", 3, 1, true, false, false, false, false},
        {"at a member that does not lead", 1, 3, true, false, false, true, false},
        {"while a join batch is open", 1, 3, true, false, false, false, true},
        {"without record, from a member", 1, 3, false, true, false, false, false},
        {"with a record, from a member of the same group", 1, 3, true, true, false, false, false},
        {"from an adapter of the batch's proposal", 1, 3, true, false, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(c.me);
        // Index 0 is this adapter and 1 to 4 are the nodes, in both arrays, so c.from picks an id
        // and the group id that belongs to it.
        const GSid_t ids[] = {s.my_id, A, B, C, D};
        const GSid_t gids[] = {s.my_gid, gA, gB, gC, gD};
        GSid_t from = ids[c.from], group = gids[c.from];
        // A member proclaims under the group id both share, so the group is replaced as well as
        // the membership set.
        if (c.member) {
            s.my_group = group_of({s.my_id, from});
            group = s.my_gid;
        }
        if (c.member_of_new)
            s.my_new_group = group_of({s.my_id, from});
        if (c.not_leader)
            s.i_am_the_leader = 0;
        // A set Tjoin_batch is what marks a batch as open; the value T itself does not matter to
        // these cases.
        if (c.batch_open)
            s.Tjoin_batch = {T, 0};
        // Index 0 is no node number, so the record of this adapter's own proclaim takes c.me
        // instead.
        ccst_node r = record(c.from == 0 ? c.me : c.from, dotted(from.address).c_str(), dotted(from.address).c_str());
        handle_proclaim(from, group, c.with_record ? &r : nullptr, {1, 6});
        EXPECT_EQ(sent_of(JOIN_REQUEST).size(), 0u);
        EXPECT_EQ(s.waiting, 0u);
    }
}

// The stranger lies in the same /24 and, with 99 as fourth octet, above node 1. Neither the subnet
// nor the priority explains the missing join, only that no configured adapter has this address.
TEST_F(Handlers, AProclaimFromOutsideTheConfigurationIsReportedAndIgnored)
{
    net(1);
    const GSid_t stranger = id_of("10.0.0.99", 5);
    // The capture has to exist before the handler runs, as it is what the message is read from
    // afterwards.
    Stderr err;
    handle_proclaim(stranger, stranger, nullptr, {1, 6});
    EXPECT_TRUE(err.has("2523-002 GROUP_PROCLAIM message from outside the configuration, ID=(10.0.0.99:0x40000005)"))
        << err.text();
    EXPECT_EQ(sent_of(JOIN_REQUEST).size(), 0u);
}

// One adapter record is filed under two keys, its configured and its current address. A move
// replaces the second key and leaves the first, and it has to reach the index, the client
// service's table, the group's configuration and the clients alike.
TEST_F(Handlers, AProclaimersNewAddressIsTakenIntoTheRecordsAndTables)
{
    server_state &s = net(4);
    // Node 3's adapter 10.0.0.3 now carries 10.0.0.30; its group is below ours: the
    // bookkeeping happens, the join does not.
    s.my_config.node[1] = {"eth0", 48, 0, ip("10.0.0.3"), ip("10.0.0.3")};
    // last_node is an index: 1 means two entries, 0 and the one just laid for node 3.
    s.my_config.last_node = 1;
    // The observer must be there before the proclaim, or there is no client to receive the update
    // counted below.
    tpsvrec::NodeObserver observer; // a client, told of configuration updates
    ccst_node r = record(3, "10.0.0.3", "10.0.0.30");
    // The sender's id already has the new address with the old instance, while the record ties
    // that address to the configured 10.0.0.3.
    handle_proclaim({ip("10.0.0.30"), C.instance}, gC, &r, {1, 6});
    EXPECT_TRUE(sent_of(JOIN_REQUEST).empty());
    const node_t *n = static_cast<const node_t *>(Hash_search(ip("10.0.0.30"), s.adapterByAddr));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->number, 3);
    EXPECT_EQ(n->address, ip("10.0.0.30"));
    EXPECT_EQ(Hash_search(ip("10.0.0.3"), s.adapterByAddr), n) << "the configured address stays filed";
    EXPECT_EQ(mon_adapters[2].address, ip("10.0.0.30"));
    EXPECT_EQ(configuration_updates(), 1);
    EXPECT_EQ(s.my_config.node[1].address, ip("10.0.0.30"));
    // It moves again: the old current address leaves the index.
    ccst_node r2 = record(3, "10.0.0.3", "10.0.0.31");
    handle_proclaim({ip("10.0.0.31"), C.instance}, gC, &r2, {1, 6});
    EXPECT_EQ(Hash_search(ip("10.0.0.30"), s.adapterByAddr), nullptr);
    EXPECT_EQ(n->address, ip("10.0.0.31"));
}

TEST_F(Handlers, AProclaimerTakingAnotherNodesAddressTakesItUnlessItIsLocal)
{
    struct Case {
        const char *why;
        const char *taken; // the current address the proclaimer of node 4 claims
        bool taken_over;
    };
    const Case cases[] = {{"node 2's address", "10.0.0.20", true}, {"this node's address", "10.0.0.1", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(1);
        node_t *two = static_cast<node_t *>(Hash_search(ip("10.0.0.2"), s.adapterByAddr));
        // Node 2's adapter had moved to 10.0.0.20 (both filed).
        two->address = ip("10.0.0.20");
        // The setup moves node 2 in all three places, the record, the index and the client
        // service's table, as a real move would, so that the takeover has each of them to undo.
        Hash_insert(two->address, s.adapterByAddr, two);
        mon_adapters_modify_address(1, two->address);
        // This checks the setup: the address must belong to node 2 before the proclaim, or the
        // takeover would prove nothing.
        if (c.taken_over) {
            ASSERT_EQ(Hash_search(ip(c.taken), s.adapterByAddr), two);
        }
        Stderr err;
        ccst_node r = record(4, "10.0.0.4", c.taken);
        // Its id keeps its own address; the record tells the address it carries.
        handle_proclaim(D, gD, &r, {1, 6});
        const node_t *four = static_cast<const node_t *>(Hash_search(ip("10.0.0.4"), s.adapterByAddr));
        if (c.taken_over) {
            EXPECT_EQ(two->address, two->defined) << "the other node gives the address up";
            EXPECT_EQ(four->address, ip(c.taken));
            EXPECT_EQ(Hash_search(ip(c.taken), s.adapterByAddr), four);
            EXPECT_EQ(mon_adapters[1].address, ip("10.0.0.2"));
            EXPECT_EQ(mon_adapters[3].address, ip(c.taken));
        } else {
            EXPECT_TRUE(err.has("GROUP_PROCLAIM message from address 10.0.0.1 (defined: 10.0.0.4) rejected: "
                                "conflicts with local adapter's address."))
                << err.text();
            EXPECT_EQ(four->address, ip("10.0.0.4"));
            EXPECT_EQ(s.myself.address, ip("10.0.0.1"));
        }
        // A rejected proclaim ends before the join is considered, so the higher priority of node 4
        // counts only in the first case.
        EXPECT_EQ(sent_of(JOIN_REQUEST).size(), c.taken_over ? 1u : 0u) << "node 4's higher group joined";
    }
}

// A known address with a new instance means that the adapter has started again while the group
// still lists its old id. Either way the proclaim is rejected; only the upstream neighbour's death
// is reported by this adapter.
TEST_F(Handlers, ARestartedMemberIsRejectedAndTheUpstreamOneReportedDead)
{
    struct Case {
        const char *why;
        bool upstream;
    };
    for (const Case c : {Case{"the upstream neighbour", true}, Case{"another member", false}}) {
        SCOPED_TRACE(c.why);
        server_state &s = net(2);
        ASSERT_EQ(fc_init_1(FC_LOG), 0);
        // {A, me, C, D}: C is the upstream neighbour, A the downstream one; D leads.
        s.my_group = group_of({A, s.my_id, C, D});
        // group_of() only lays out the ids, so the neighbours, the leader and the crown prince are
        // set by hand to match the order of the group.
        s.my_neighbor[EUpStream] = C;
        s.my_neighbor[EDownStream] = A;
        s.my_leader = D;
        s.my_crown_prince = C;
        s.i_am_the_leader = 0;
        const GSid_t member = c.upstream ? C : A;
        // The same address with the instance raised by one is a different id, which is how the
        // handler can tell the restart from a repeated proclaim.
        const GSid_t restarted = {member.address, member.instance + 1};
        Stderr err;
        ccst_node r = record(c.upstream ? 3 : 1, dotted(member.address).c_str(), dotted(member.address).c_str());
        handle_proclaim(restarted, id_of(dotted(member.address).c_str(), 7), &r, {1, 6});
        EXPECT_TRUE(err.has("rejected: adapter still is in my group.")) << err.text();
        EXPECT_TRUE(err.has("Sender probably restarted. Sender's id (" + text(restarted) + "). id in our group (" +
                            text(member) + ")."));
        const auto deaths = sent_of(DEATH_IN_FAMILY);
        if (c.upstream) {
            ASSERT_EQ(deaths.size(), 1u);
            // The report names the id in the group, not the restarted one: the group knows only
            // the old instance, and that is the one to be removed.
            EXPECT_EQ(deaths[0].at("dead"), text(C));
            EXPECT_EQ(deaths[0].at("to"), text(D)) << "told to the leader";
            EXPECT_EQ(deaths[0].at("to_group"), text(s.my_gid));
        } else {
            EXPECT_TRUE(deaths.empty());
        }
    }
}

// A member whose own leader proclaims a newer group to it was left out of that group
// while alive: it starts over alone (as a dissolve makes it), and only then.
TEST_F(Handlers, AMemberItsLeaderLeftOutStartsOverAtTheLeadersProclaim)
{
    // Starting over takes three things at once: the sender is the leader, its group is newer than
    // ours and no commit is under way. The last three cases each take one of them away.
    struct Case {
        const char *why;
        bool from_leader;
        uint32_t group_instance; // of the proclaimed group; ours is 204
        bool committing;
        bool starts_over;
    };
    // Ours is instance 204, so 260 is newer and 150 older. An older one tells of a time before
    // this adapter was taken in and says nothing about being left out.
    const Case cases[] = {
        {"our leader, a newer group", true, 260, false, true},
        {"our leader, an older group (a proclaim sent before our join)", true, 150, false, false},
        {"another member", false, 260, false, false},
        {"our leader while we commit", true, 260, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(2);
        s.my_group = group_of({A, s.my_id, C, D});
        s.my_neighbor[EUpStream] = C;
        s.my_neighbor[EDownStream] = A;
        s.my_leader = D;
        // The comparison is with this group id, so it has to be the leader's group of instance 204
        // and not the one that net() left.
        s.my_gid = gD;
        s.i_am_the_leader = 0;
        s.committing_client = c.committing ? 1 : 0;
        // The flag is cleared after the setup, so a nonzero value afterwards comes from the
        // proclaim.
        s.re_initialize = 0;
        const GSid_t from = c.from_leader ? D : C;
        ccst_node r = record(c.from_leader ? 4 : 3, dotted(from.address).c_str(), dotted(from.address).c_str());
        handle_proclaim(from, id_of(dotted(from.address).c_str(), c.group_instance), &r, {1, 6});
        EXPECT_EQ(s.re_initialize != 0, c.starts_over);
        // No case sends a join: the adapter that starts over does so by the flag, not by answering
        // the proclaim it has just received.
        EXPECT_TRUE(sent_of(JOIN_REQUEST).empty());
    }
}

// On a serial network the peer that was heard is the only one to proclaim to from then on.
TEST_F(Handlers, OnASerialRingOnlyTheProclaimerStaysAProclaimTarget)
{
    server_state &s = net(1);
    // Both the flag and the network type must be set before initialize_proclaim() runs again, as
    // it builds the target tables for the kind of network it finds.
    s.nonIpFlag = 1;
    strcpy(nettype[0], "rs232");
    initialize_proclaim(0);
    // All three peers are targets at first, so the fall to 1 below is the work of the proclaim.
    ASSERT_EQ(Hash_entries(s.localProcTbl), 3);
    handle_proclaim(C, gC, nullptr, {1, 6});
    EXPECT_EQ(Hash_entries(s.localProcTbl), 1);
    // The original table shrinks with the working one; if it kept three entries, the dropped peers
    // could come back from it.
    EXPECT_EQ(Hash_entries(s.origLocalProcTbl), 1);
    EXPECT_NE(Hash_search(ip("10.0.0.3"), s.localProcTbl), nullptr);
}

// ---- joins ----------------------------------------------------------------------------

TEST_F(Handlers, JoinsOfOneBatchWindowMakeOneProposal)
{
    // The proposal goes by the oldest version among the joiners and this daemon. In the first case
    // 1.5, 1.4 and 1.6 give 1.4; in the second the joiners have 1.6 but our 1.5 is the limit.
    struct Case {
        const char *why;
        version_t first, second, current, expected;
    };
    const Case cases[] = {
        {"the older sender", {1, 5}, {1, 4}, {1, 6}, {1, 4}},
        {"our own version", {1, 6}, {1, 6}, {1, 5}, {1, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(4);
        s.CurrentVersion = c.current;
        const GSid_t me = s.my_id;
        Body a, b;
        a.ids({A}).config({{A.address, A.address}}, {16});
        // B leads a group of two, so this one request brings two ids and two entries into the
        // batch.
        b.ids({B, C}).config({{B.address, B.address}, {C.address, C.address}}, {32, 48});
        handle_join_3p(A, gA, a.len(), a.data(), c.first);
        ASSERT_TRUE(timer_is_set(s.Tjoin_batch));
        // The new group id is kept to show that the second join extends the open proposal. A new
        // id would mean that a second proposal had replaced the first.
        const GSid_t new_gid = s.my_new_gid;
        EXPECT_EQ(s.my_new_group.last_id, 1);
        tpsv_test_clock::advance_us(500000); // inside the window
        // The first join came with the unstable status from net(); only this second one is stable,
        // and that is enough.
        other_gstatus = Hb_Group_Stable;
        handle_join_3p(B, gB, b.len(), b.data(), c.second);
        EXPECT_TRUE(SAME(s.my_new_gid, new_gid)) << "the same proposal";
        // last_id 3 means four members: A from the first join, B and C from the second, and this
        // adapter. They stand in rising priority, so node 4, the leader, is last.
        ASSERT_EQ(s.my_new_group.last_id, 3);
        const GSid_t want[] = {A, B, C, me};
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(SAME(s.my_new_group.id[i], want[i])) << i;
        EXPECT_TRUE(SAME_VERSION(s.NewVersion, c.expected));
        EXPECT_EQ(s.my_new_config.last_node, 3) << "our entry and the three joiners'";
        EXPECT_EQ(s.my_gstatus, Hb_Group_Stable) << "a stable joiner makes the proposal stable";
        EXPECT_TRUE(sent_of(PTC).empty()) << "nothing is sent inside the window";
        EXPECT_EQ(sent_of(BAD_MESSAGE).size(), 0u);
    }
}

// Every refusal takes the same form: an empty BAD_MESSAGE goes back to the joiner's id and group,
// no batch is opened and the proposal stays as it was.
TEST_F(Handlers, JoinsThatAreRefusedAndChangeNothing)
{
    struct Case {
        const char *why;
        int setup; // 1 not leader, 2 committing_client, 3 waiting, 4 committing_leader, 5 Tcommitack
        int from;  // 1 A, 4 D
        bool with_config, duplicate;
        const char *message;
    };
    // This adapter is node 3, so A is below it and D above. The cases from A would be accepted but
    // for their setup; the last two are refused for D's higher priority and print no message that
    // is checked here.
    const Case cases[] = {
        {"not the leader", 1, 1, true, false, "2523-092 JOIN request rejected, I am not the group leader."},
        {"a member in a commit", 2, 1, true, false, "2523-092"},
        {"waiting for its own join", 3, 1, true, false, "2523-093 JOIN request rejected, I am currently busy."},
        {"leading a commit", 4, 1, true, false, "2523-093"},
        {"acknowledging a commit", 5, 1, true, false, "2523-093"},
        {"an address of our group", 0, 1, true, true, "A joining adapter has the same address 10.0.0.3"},
        {"a joining leader above us", 0, 4, true, false, nullptr},
        {"no configuration, from a higher group", 0, 4, false, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(3);
        if (c.setup == 1)
            s.i_am_the_leader = 0;
        s.committing_client = c.setup == 2 ? 1 : 0;
        s.waiting = c.setup == 3 ? 1 : 0;
        s.committing_leader = c.setup == 4 ? 1 : 0;
        if (c.setup == 5)
            s.Tcommitack = {T, 0};
        const GSid_t from = c.from == 1 ? A : D, group = c.from == 1 ? gA : gD;
        Body body;
        body.ids(c.duplicate ? std::vector<GSid_t>{from, s.my_id} : std::vector<GSid_t>{from});
        if (c.with_config)
            body.config({{from.address, from.address}}, {static_cast<uint16_t>(16 * c.from)});
        // A copy of the whole array is compared byte by byte afterwards, so even a change behind
        // the last valid id would show.
        const GSid_array proposal = s.my_new_group;
        Stderr err;
        handle_join_3p(from, group, body.len(), body.data(), {1, 5});
        const auto bad = sent_of(BAD_MESSAGE);
        ASSERT_EQ(bad.size(), 1u);
        EXPECT_EQ(bad[0].at("to"), text(from));
        EXPECT_EQ(bad[0].at("to_group"), text(group));
        // The answer goes out in the version of the join, 1.5, so that the joiner can read the
        // refusal.
        EXPECT_EQ(bad[0].at("vers"), "1.5") << "the join's version";
        EXPECT_EQ(bad[0].at("len"), "0");
        if (c.message != nullptr) {
            EXPECT_TRUE(err.has(c.message)) << err.text();
        }
        EXPECT_FALSE(timer_is_set(s.Tjoin_batch));
        EXPECT_EQ(memcmp(&s.my_new_group, &proposal, sizeof proposal), 0);
    }
}

// The counterpart of the last refusal above: a configuration is not required as such. The body
// ends after its single id, 12 bytes, and the proposal becomes A and this adapter.
TEST_F(Handlers, AJoinWithoutConfigurationFromALowerGroupIsTaken)
{
    server_state &s = net(3);
    Body body;
    body.ids({A});
    handle_join_3p(A, gA, body.len(), body.data(), {1, 6});
    EXPECT_TRUE(sent_of(BAD_MESSAGE).empty());
    EXPECT_EQ(s.my_new_group.last_id, 1);
}

TEST_F(Handlers, AJoinerAlreadyInTheGroupUnderAnotherAddressStaysOnceWithOurs)
{
    server_state &s = net(3);
    // Our group {A, me}; B joins with a group {B, A'} in which node 1's adapter carries
    // 10.0.0.11, and its configuration says so.
    const GSid_t moved = {ip("10.0.0.11"), A.instance};
    s.my_group = group_of({A, s.my_id});
    Body body;
    body.ids({moved, B}).config({{A.address, moved.address}, {B.address, B.address}}, {16, 32});
    Stderr err;
    handle_join_3p(B, gB, body.len(), body.data(), {1, 6});
    EXPECT_TRUE(err.has("Joiner adapter 10.0.0.11 is already in my group with address 10.0.0.1. Joiner discarded."))
        << err.text();
    // Three members remain of the four ids: node 1 with the address our group knows, B, and this
    // adapter.
    ASSERT_EQ(s.my_new_group.last_id, 2);
    EXPECT_TRUE(SAME(s.my_new_group.id[0], A));
    EXPECT_TRUE(SAME(s.my_new_group.id[1], B));
    EXPECT_EQ(static_cast<const node_t *>(Hash_search(A.address, s.adapterByAddr))->address, A.address)
        << "the joiner's view of a member does not move it";
}

// A joiner that is no member yet is believed about its own adapter: its address and its interface
// name are both taken over, and the clients are told once.
TEST_F(Handlers, AJoiningConfigurationMovesAddressesAndTypes)
{
    server_state &s = net(3);
    // B's adapter now carries 10.0.0.12 and calls its interface "en9".
    Body body;
    body.ids({{ip("10.0.0.12"), B.instance}});
    const char type[8] = "en9";
    // The entry is laid by hand because config() can write only "eth0" as the type. The word 0 is
    // the last index, so one entry follows.
    body.word(0);
    body.b.insert(body.b.end(), type, type + 8);
    const uint16_t adapter = 32;
    const int16_t network = 0;
    body.b.insert(body.b.end(), reinterpret_cast<const char *>(&adapter), reinterpret_cast<const char *>(&adapter) + 2);
    body.b.insert(body.b.end(), reinterpret_cast<const char *>(&network), reinterpret_cast<const char *>(&network) + 2);
    body.word(B.address).word(ip("10.0.0.12"));
    tpsvrec::NodeObserver observer; // a client, told of configuration updates
    handle_join_3p({ip("10.0.0.12"), B.instance}, {ip("10.0.0.12"), gB.instance}, body.len(), body.data(), {1, 6});
    const node_t *two = static_cast<const node_t *>(Hash_search(B.address, s.adapterByAddr));
    EXPECT_EQ(two->address, ip("10.0.0.12"));
    EXPECT_EQ(Hash_search(ip("10.0.0.12"), s.adapterByAddr), two);
    EXPECT_STREQ(two->type, "en9");
    EXPECT_EQ(mon_adapters[1].address, ip("10.0.0.12"));
    // The type is an array of 8 characters, so the copy is limited to 8 and does not depend on a
    // terminating zero.
    EXPECT_STREQ(std::string(mon_adapters[1].type, 8).c_str(), "en9");
    EXPECT_EQ(configuration_updates(), 1);
    // The proposal's configuration is searched by the configured address, which stays the key of
    // an entry while the current address changes.
    EXPECT_EQ(config_array_search(s.my_new_config, B.address)->address, ip("10.0.0.12"));
}

// A malformed join differs from a refused one: it is only counted, and its sender gets no
// BAD_MESSAGE.
TEST_F(Handlers, JoinsThatDoNotHoldWhatTheyClaimAreDroppedAndCounted)
{
    struct Case {
        const char *why;
        // Each case builds its body through a function because the ids it uses are filled in by
        // net(), which runs inside the loop, after the table is made.
        std::function<Body(Handlers &)> body;
    };
    const Case cases[] = {
        {"1026 ids", [](Handlers &h) {
             // The last index 1025 announces 1026 ids, and all of them are there. The length fits
             // the claim, so it is the number, one above the 1025 a group holds, that condemns it.
             Body b;
             b.word(1025);
             for (int i = 0; i < 1026; ++i)
                 b.word(h.A.address).word(static_cast<uint32_t>(i));
             return b;
         }},
        {"65 entries", [](Handlers &h) {
             // The index 64 announces 65 entries, and 65 x 20 bytes follow, so here too the data
             // is long enough and only the count is too high.
             Body b;
             b.ids({h.A}).word(64);
             b.b.resize(b.b.size() + 20 * 65);
             return b;
         }},
        {"an entry of an adapter not configured here", [](Handlers &h) {
             // The adapter number 16 is known, but no machines list entry has 10.0.0.77.
             Body b;
             b.ids({h.A}).config({{ip("10.0.0.77"), ip("10.0.0.77")}}, {16});
             return b;
         }},
        {"an adapter number the client service does not know", [](Handlers &h) {
             // The reverse of the case before: the address is known, while the client service's
             // table holds only 16, 32, 48 and 64.
             Body b;
             b.ids({h.A}).config({{h.A.address, h.A.address}}, {999});
             return b;
         }},
        {"cut inside the ids", [](Handlers &h) {
             // Two ids need 4 + 16 = 20 bytes. With 19 the last instance lacks one byte, and
             // reading it would pass the end of the body.
             Body b;
             b.ids({h.A, h.B});
             b.b.resize(b.b.size() - 1);
             return b;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(3);
        Body b = c.body(*this);
        // The difference is checked, not the total, so the case does not depend on where the
        // counter stands.
        const unsigned before = numInvalidMesg;
        handle_join_3p(A, gA, b.len(), b.data(), {1, 6});
        EXPECT_EQ(numInvalidMesg, before + 1);
        EXPECT_TRUE(tpsv_doubles::calls().nim_send_msg.empty()) << "not even an answer";
        EXPECT_FALSE(timer_is_set(s.Tjoin_batch));
    }
}

// The joiner's own list is within the limit here; it is the sum that is not: 600 + 426 = 1026.
// Such a join is well formed, so it is refused with an answer and not dropped.
TEST_F(Handlers, AJoinThatWouldPass1025IdsIsRefused)
{
    reset_world();
    tpsv_test_clock::set(T);
    // The largest network, 1026 adapters 10.1.x.y on one /16: a group of 600 with this
    // adapter as its leader, and 426 joining, one more than a group holds.
    std::vector<std::string> names;
    for (int i = 0; i < 1026; ++i)
        names.push_back("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
    std::vector<Peer> peers;
    // Peers point into the strings of names, so that vector must stay unchanged while they are in
    // use. The last name is left out, as it is this adapter's.
    for (int i = 0; i < 1025; ++i)
        peers.push_back({names[i].c_str(), i + 2});
    server_state &s = make_network(0, names[1025].c_str(), 16, peers, 1);
    mon_adapters_init(0);
    CurAdap = 0;
    initialize_state(Init);
    std::vector<GSid_t> mine, joining;
    // 599 peers and this adapter make the 600 members; the peers from 599 to 1024 are the 426 that
    // join, so no address is in both lists.
    for (int i = 0; i < 599; ++i)
        mine.push_back(id_of(names[i].c_str(), 1, 16));
    mine.push_back(s.my_id);
    for (int i = 599; i < 1025; ++i)
        joining.push_back(id_of(names[i].c_str(), 1, 16));
    s.my_group = group_of(mine);
    tpsv_doubles::clear();
    Body body;
    body.ids(joining);
    const GSid_array proposal = s.my_new_group;
    handle_join_3p(joining.back(), joining.back(), body.len(), body.data(), {1, 6});
    EXPECT_EQ(decode_sent(tpsv_doubles::calls().nim_send_msg).size(), 1u);
    EXPECT_EQ(sent_of(BAD_MESSAGE).size(), 1u);
    EXPECT_FALSE(timer_is_set(s.Tjoin_batch));
    EXPECT_EQ(memcmp(&s.my_new_group, &proposal, sizeof proposal), 0);
}

// ---- from an address the machines list does not name -----------------------------------
// Node 3's adapter (configured 10.0.0.3) moved to 10.0.0.30, which no list names. Its
// rejoin packets come through the module's incoming event and the dispatch as a peer's
// would; everything else from an unlisted address stays dropped and counted.

// A daemon packet as it leaves a peer: the header the sending adapter fills (requestor
// its configured address) and the body; to is this daemon's adapter.
std::vector<char> datagram(int kind, const GSid_t &from, const GSid_t &from_group, uint32_t requestor,
                           const GSid_t &to, const Body &body)
{
    // The header starts as zeros, and the fields without a put() below stay so. Only what the
    // receiving side needs for these tests is filled in.
    std::vector<char> b(TPSV_PACKET_HEADER_SIZE + body.b.size(), '\0');
    // The offsets are those of the packet header, not of the body, and put() does not check them:
    // at + n has to stay within TPSV_PACKET_HEADER_SIZE.
    auto put = [&](int at, const void *v, size_t n) { memcpy(&b[static_cast<size_t>(at)], v, n); };
    const int32_t len = const_cast<Body &>(body).len(), status = Hb_Group_Unstable, from_offset = 0;
    const uint16_t vers[2] = {1, 6};
    put(8, &kind, 4);
    put(12, &len, 4);
    put(16, vers, 4);
    put(20, &from, 8);
    put(28, &from_group, 8);
    put(36, &to, 8);
    put(52, &requestor, 4);
    put(60, &status, 4);
    put(68, &from_offset, 4);
    // The body follows the header directly, and its length is also in the header, at offset 12, so
    // the two agree in each datagram built here.
    std::copy(body.b.begin(), body.b.end(), b.begin() + TPSV_PACKET_HEADER_SIZE);
    return b;
}

// Hands the datagram to the daemon as its module reports it, from source.
void arrives(const std::vector<char> &bytes, const char *source)
{
    void *buf = nullptr;
    // The bytes are copied into a buffer of the daemon's own allocator, because the incoming event
    // receives the buffer itself. It is not released here after the call.
    cpp_malloc(&buf, static_cast<int>(bytes.size()), "test packet");
    memcpy(buf, bytes.data(), bytes.size());
    nim_adap_addr_union_t from = nim_sender(ip(source));
    NIM_control module;
    // Unlike the direct handler calls above, this path includes the checks on the sender, which
    // are what the following tests are about. The source is given apart from the packet, so the
    // two can disagree.
    nim_handlers_daemon(&module).incoming_msg(NIM_PROTOCOL_VERSION, &from, static_cast<int>(bytes.size()), buf);
    // The state is set before the local module goes out of scope, so that it ends as an object
    // being deleted.
    module.state = NIM_STATE_DEL_OBJECT;
}

// A proclaim's body: the proclaimer's id and group, then the record it tells.
Body proclaim_body(const GSid_t &from, const GSid_t &group, const ccst_node &record)
{
    // ids() puts its index word 1 in front, so the body starts with 4 + 16 bytes and the record
    // follows in its external form.
    Body b;
    b.ids({from, group});
    external_ccst_node ext;
    node_t_internal_to_external(&record, &ext);
    const char *e = reinterpret_cast<const char *>(&ext);
    b.b.insert(b.b.end(), e, e + sizeof ext);
    return b;
}

// The address is unknown, so the sender has to be recognized by everything else: source, from_id,
// requestor, node number, configured address and subnet must agree on one configured adapter that
// is not yet in the group. Only the two packet kinds of a rejoin get this chance.
TEST_F(Handlers, AMovedAdapterRejoinsFromAnAddressTheListDoesNotName)
{
    // The cases as node 4 (the highest priority, leader of its own group) and node 2,
    // a member, receive them.
    struct Case {
        const char *why;
        int kind;
        const char *source;   // the datagram's source
        const char *from;     // from_id's address
        const char *requestor;
        int number;           // the record the proclaim tells (or the joiner's entry) ...
        const char *defined;  // ...
        const char *address;  // ...
        bool two_joiners;     // a JOIN_REQUEST naming a second adapter beside the sender
        bool taken;
    };
    const char *moved = "10.0.0.30";
    // The first two rows are the accepted forms. Those after them each spoil one point of the
    // claim, or use a kind that does not take part in a rejoin.
    const Case cases[] = {
        {"the moved adapter's proclaim", GROUP_PROCLAIM, moved, moved, "10.0.0.3", 3, "10.0.0.3", moved, false, true},
        {"its join request", JOIN_REQUEST, moved, moved, "10.0.0.3", 3, "10.0.0.3", moved, false, true},
        {"a record no list has", GROUP_PROCLAIM, moved, moved, "10.0.0.9", 9, "10.0.0.9", moved, false, false},
        {"a record that is not at the sender's address", GROUP_PROCLAIM, moved, moved, "10.0.0.3", 3, "10.0.0.3",
         "10.0.0.31", false, false},
        {"a from_id other than the source", GROUP_PROCLAIM, moved, "10.0.0.31", "10.0.0.3", 3, "10.0.0.3", moved,
         false, false},
        {"node 2's number on node 3's adapter", GROUP_PROCLAIM, moved, moved, "10.0.0.3", 2, "10.0.0.3", moved, false,
         false},
        {"a member's slot: node 2 is in the group", GROUP_PROCLAIM, moved, moved, "10.0.0.2", 2, "10.0.0.2", moved,
         false, false},
        {"... by a join", JOIN_REQUEST, moved, moved, "10.0.0.2", 2, "10.0.0.2", moved, false, false},
        {"our own slot", GROUP_PROCLAIM, moved, moved, "10.0.0.4", 4, "10.0.0.4", moved, false, false},
        {"a requestor other than the record's address", GROUP_PROCLAIM, moved, moved, "10.0.0.1", 3, "10.0.0.3",
         moved, false, false},
        {"another subnet", GROUP_PROCLAIM, "10.0.9.30", "10.0.9.30", "10.0.0.3", 3, "10.0.0.3", "10.0.9.30", false,
         false},
        {"a join that would move a second adapter", JOIN_REQUEST, moved, moved, "10.0.0.3", 3, "10.0.0.3", moved, true,
         false},
        {"a heartbeat", HEART_BEAT, moved, moved, "10.0.0.3", 3, "10.0.0.3", moved, false, false},
        {"a death report", DEATH_IN_FAMILY, moved, moved, "10.0.0.3", 3, "10.0.0.3", moved, false, false},
        {"a commit", COMMIT, moved, moved, "10.0.0.3", 3, "10.0.0.3", moved, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        server_state &s = net(4);
        // Node 2 in the group makes its slot an occupied one, while node 3's stays free. The rows
        // that claim the slot of node 2 depend on this.
        s.my_group = group_of({B, s.my_id}); // node 2 is a member
        // The instances are C's in every row, so the rows differ by addresses, numbers and kinds
        // alone.
        const GSid_t from{ip(c.from), C.instance}, group{ip(c.from), gC.instance};
        Body body;
        if (c.kind == GROUP_PROCLAIM) {
            body = proclaim_body(from, group, record(c.number, c.defined, c.address));
        } else if (c.kind == JOIN_REQUEST && c.two_joiners) {
            body.ids({A, from}).config({{A.address, ip("10.0.0.21")}, {ip(c.defined), ip(c.address)}}, {16, 48});
        } else if (c.kind == JOIN_REQUEST) {
            // Adapter numbers are 16 x node as in net(): 48 for node 3 and 32 for node 2, so the
            // number agrees with the slot that is claimed.
            body.ids({from}).config({{ip(c.defined), ip(c.address)}}, {static_cast<uint16_t>(16 * c.number)});
        } else if (c.kind == COMMIT) {
            body.ids({from, s.my_id});
        } else {
            body.word(0).word(0);
        }
        // Both records are looked up by their configured addresses before the packet arrives, so
        // the checks after it look at the same objects.
        node_t *three = static_cast<node_t *>(Hash_search(C.address, s.adapterByAddr));
        node_t *two = static_cast<node_t *>(Hash_search(B.address, s.adapterByAddr));
        arrives(datagram(c.kind, from, group, ip(c.requestor), s.my_id, body), c.source);
        if (c.taken) {
            EXPECT_EQ(numInvalidMesg, 0u);
            EXPECT_EQ(three->address, ip(moved)) << "the record takes the new address";
            EXPECT_EQ(Hash_search(ip(moved), s.adapterByAddr), three);
            EXPECT_EQ(mon_adapters[2].address, ip(moved)) << "and the client service's table";
        } else {
            // The exact 1 holds in each row because net() starts the counter at 0 again.
            EXPECT_EQ(numInvalidMesg, 1u) << "dropped and counted";
            EXPECT_EQ(Hash_search(ip(c.address), s.adapterByAddr), nullptr);
            EXPECT_EQ(three->address, C.address);
            EXPECT_EQ(two->address, B.address);
            // Nothing of a dropped join may remain, so the second adapter's address must not have
            // been filed before the refusal was decided.
            EXPECT_EQ(Hash_search(ip("10.0.0.21"), s.adapterByAddr), nullptr);
        }
        EXPECT_TRUE(sent_of(BAD_MESSAGE).empty());
    }
}

// Taken once, the moved adapter is a configured sender: the join and the commit that
// follow its proclaim pass, and the group is formed with the new address.
TEST_F(Handlers, AMovedAdaptersJoinEndsInAProposalWithItsNewAddress)
{
    // Node 4 is above node 3, so it answers the proclaim with no join of its own; it only learns
    // the address, and node 3 then asks to join.
    server_state &s = net(4);
    const GSid_t moved{ip("10.0.0.30"), C.instance}, moved_group{ip("10.0.0.30"), gC.instance};
    arrives(datagram(GROUP_PROCLAIM, moved, moved_group, C.address, s.my_id,
                     proclaim_body(moved, moved_group, record(3, "10.0.0.3", "10.0.0.30"))),
            "10.0.0.30");
    Body join;
    join.ids({moved}).config({{C.address, moved.address}}, {48});
    arrives(datagram(JOIN_REQUEST, moved, moved_group, C.address, s.my_id, join), "10.0.0.30");
    EXPECT_EQ(numInvalidMesg, 0u);
    ASSERT_TRUE(timer_is_set(s.Tjoin_batch)) << "the join opened a batch";
    // Both checks are needed: with the old id also in the proposal, the same adapter would be in
    // the group twice.
    EXPECT_TRUE(adapter_is_in_GSid_array(s.my_new_group, moved)) << "the proposal names the new address";
    EXPECT_FALSE(adapter_is_in_GSid_array(s.my_new_group, C));
    // A member now: a second unlisted address cannot take the slot over.
    s.my_group = group_of({moved, s.my_id});
    // All but the address repeats what was accepted at first. What has changed is that node 3's
    // adapter is now in the group, so its slot is no longer free.
    const GSid_t other{ip("10.0.0.40"), C.instance};
    arrives(datagram(GROUP_PROCLAIM, other, other, C.address, s.my_id,
                     proclaim_body(other, other, record(3, "10.0.0.3", "10.0.0.40"))),
            "10.0.0.40");
    EXPECT_EQ(numInvalidMesg, 1u);
    EXPECT_EQ(static_cast<node_t *>(Hash_search(C.address, s.adapterByAddr))->address, moved.address);
}

} // namespace
