// The group rules: the ring of neighbours, the leader and crown prince, the priority
// order (fourth octet most significant, then the newer instance), merging and regrouping
// member lists, new group ids on the settable clock, a group of one, and the reaping of
// the refresh dispatcher child (a real child process).
#include <gtest/gtest.h>

#include <tpsv_refresh.h>
#include <tpsv_refresh_request.h>
#include <tpsv_rules.h>

#include <algorithm>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include "proto_net.h"

namespace {

using namespace tpsvtest;
using tpsv_doubles::calls;

// last_id is the index of the last member, not a count, so the copy runs to last_id + 1; an array
// with last_id -1 gives an empty vector.
std::vector<GSid_t> members(const GSid_array &a)
{
    return std::vector<GSid_t>(a.id, a.id + a.last_id + 1);
}

// Keeps the order given and does not sort, so a test that needs a list in priority order must
// write it that way. The clear comes first because the adds extend whatever the array holds.
GSid_array list(const std::vector<GSid_t> &v)
{
    GSid_array a;
    clear_GSid_array(a);
    for (const GSid_t &i : v)
        add_id_to_GSid_array(a, i);
    return a;
}

// Order counts: the same ids in another order are not the same list. The sizes are compared first
// because this form of std::equal reads y as far as x reaches, which would run past the end of a
// shorter y.
bool same_lists(const std::vector<GSid_t> &x, const std::vector<GSid_t> &y)
{
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const GSid_t &a, const GSid_t &b) {
               return SAME(a, b);
           });
}

class Rules : public ProtoNet {
protected:
    void SetUp() override
    {
        build({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.1.1", "192.168.1.10", "192.168.2.5"}, 0);
    }
};

TEST_F(Rules, TheRingOfThreeAndOfOne)
{
    const GSid_t A = id_of("10.0.0.1"), B = id_of("10.0.0.2"), C = id_of("10.0.0.3");
    const GSid_array abc = list({A, B, C});
    // neighbor() steps down in priority and calc_neighbor() steps up, both wrapping at the ends:
    // for A, the lowest, below is C and above is B.
    struct {
        GSid_t me, below, above;
    } rows[] = {{A, C, B}, {B, A, C}, {C, B, A}};
    for (const auto &r : rows) {
        GSid_t n{}, c{};
        neighbor(abc, r.me, n);
        calc_neighbor(abc, r.me, c);
        EXPECT_TRUE(SAME(n, r.below)) << print_GSid(r.me);
        EXPECT_TRUE(SAME(c, r.above)) << print_GSid(r.me);
    }
    // The leader is the highest member, C, and the crown prince is found as the leader's own
    // neighbour below, B.
    GSid_t l{}, prince{};
    leader(abc, l);
    neighbor(abc, l, prince);
    EXPECT_TRUE(SAME(l, C));
    EXPECT_TRUE(SAME(prince, B));

    // A ring of one wraps onto itself, so the leader and both neighbours are B.
    const GSid_array alone = list({B});
    GSid_t n{}, c{};
    leader(alone, l);
    neighbor(alone, B, n);
    calc_neighbor(alone, B, c);
    EXPECT_TRUE(SAME(l, B) && SAME(n, B) && SAME(c, B));

    // Not a member: the result is left as it was.
    GSid_t untouched = {1, 2};
    // {1, 2} is the id of no member, so one check after both calls shows that neither wrote to its
    // result.
    neighbor(abc, id_of("10.0.1.1"), untouched);
    calc_neighbor(abc, id_of("10.0.1.1"), untouched);
    EXPECT_TRUE(SAME(untouched, (GSid_t{1, 2})));
}

TEST_F(Rules, PriorityReadsTheFourthOctetFirstThenTheNewerInstance)
{
    // The instance decides only between equal addresses. In the wrapped row a plain comparison
    // would call 0x7FFFFFE the newer one; the rule expects 1 to win, as the value reached after
    // the counter started again.
    const uint32_t t = kEpoch;
    struct {
        GSid_t a, b;
        bool higher;
        const char *why;
    } rows[] = {
        {id_of("10.0.0.2"), id_of("10.0.1.1"), true, "fourth octet before third"},
        {id_of("10.0.1.1"), id_of("10.0.0.2"), false, "and the other way round"},
        {id_of("192.168.1.10"), id_of("192.168.2.5"), true, "10 above 5 whatever the third octet"},
        {id_of("10.0.0.3", t + 1), id_of("10.0.0.3", t), true, "same address, newer instance"},
        {id_of("10.0.0.3", t), id_of("10.0.0.3", t + 1), false, "same address, older instance"},
        {{ip("10.0.0.3"), 0x0000001}, {ip("10.0.0.3"), 0x7FFFFFE}, true, "the instance wrapped: newer"},
        {id_of("10.9.9.9"), id_of("10.0.0.3"), true, "no node record: above every adapter"},
        {id_of("10.0.0.3"), id_of("10.0.0.3"), false, "the same id is not higher"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(higher_priority(r.a, r.b), r.higher) << r.why;
        // The two functions differ only for identical ids: the last row gives false above and true
        // here.
        EXPECT_EQ(higher_or_same_priority(r.a, r.b), r.higher || SAME(r.a, r.b)) << r.why;
    }
    // compare_priority() looks at the address alone, so instances nine seconds apart compare as 0.
    // A negative answer means the first id is the lower, which sorts a list upwards with the
    // leader at its end.
    EXPECT_EQ(compare_priority(id_of("10.0.0.3", t), id_of("10.0.0.3", t + 9)), 0); // value only
    EXPECT_EQ(compare_priority(id_of("10.0.1.1"), id_of("10.0.0.2")), -1);
}

TEST_F(Rules, ResortOrdersByDefinedAddressEvenWhenAnAdapterMoved)
{
    // 10.0.0.3 now carries 10.0.0.200 (filed under both), and sorts by 10.0.0.3.
    server_state &s = net();
    // The record is shared, not copied: after the insert below, both addresses lead to this one
    // node, whose defined address stays 10.0.0.3.
    node_t *moved = static_cast<node_t *>(Hash_search(ip("10.0.0.3"), s.adapterByAddr));
    moved->address = ip("10.0.0.200");
    Hash_insert(moved->address, s.adapterByAddr, moved);
    GSid_array g = list({id_of("10.0.0.200"), id_of("192.168.2.5"), id_of("10.0.1.1"), id_of("10.0.0.2")});
    group_resort(0, g);
    EXPECT_TRUE(same_lists(members(g), {id_of("10.0.1.1"), id_of("10.0.0.2"), id_of("10.0.0.200"),
                                        id_of("192.168.2.5")}));
}

TEST_F(Rules, MergingKeepsThePriorityOrderAndRenamesMe)
{
    // The same adapter under a newer instance: merging looks for me in the lists and writes me_new
    // in its place.
    const GSid_t me = id_of("10.0.0.1"), me_new = id_of("10.0.0.1", kEpoch + 7);
    const GSid_t two = id_of("10.0.0.2"), three = id_of("10.0.0.3"), far = id_of("10.0.1.1");
    const GSid_t stranger = id_of("10.7.7.7"), three_again = id_of("10.0.0.3", kEpoch - 100);
    // In the second row the fourth octets are 1, 1, 2 and 3; far follows me because its third
    // octet is higher, and two and three are added after the local list has run out.
    struct {
        std::vector<GSid_t> local, other, discard, want;
        const char *message;
        const char *why;
    } rows[] = {
        {{me, three}, {two}, {}, {me_new, two, three}, nullptr, "the example of the rules"},
        {{me, far}, {two, three}, {}, {me_new, far, two, three}, nullptr, "the rest of the other list"},
        {{me, three}, {three_again}, {}, {me_new}, "2523-071", "one adapter in both: dropped from both"},
        {{me, stranger}, {two}, {}, {me_new, two}, nullptr, "an unknown adapter is skipped"},
        {{me, three}, {two}, {two}, {me_new, three}, "2523-071", "a discarded member goes"},
        {{two}, {three}, {}, {two, three}, "2523-070", "my adapter not met"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        err.clear();
        // The result starts with a member that most rows do not want, so a merge that added to the
        // old contents instead of replacing them would show.
        GSid_array merged = list({far});
        EXPECT_TRUE(merge_groups(list(r.local), list(r.other), merged, me, me_new, list(r.discard)));
        EXPECT_TRUE(same_lists(members(merged), r.want));
        // The merge answers true even when it logs a message. A row with nullptr makes no claim
        // about the log.
        if (r.message != nullptr) {
            EXPECT_TRUE(err.has(r.message)) << err.text();
        }
    }
}

TEST_F(Rules, AMergePastThe1025IdsOfAnArrayIsRefusedAndChangesNothing)
{
    // SetUp has already built the network of six, which must go before the large one is built. The
    // framework runs TearDown again after the body, for the new network.
    TearDown();
    // Third octets run from 0 to 5 and fourth octets from 1 to 200, so the 1100 addresses are
    // distinct; the last is 10.1.5.100.
    std::vector<std::string> names;
    for (int i = 0; i < 1100; ++i)
        names.push_back("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
    // These pointers lead into the strings of names, which must not be changed or outlived while
    // they are in use.
    std::vector<const char *> addresses;
    for (const std::string &n : names)
        addresses.push_back(n.c_str());
    build(addresses, 0);
    std::vector<GSid_t> local, other;
    // Dealt out in turn, 550 ids to each list: either fits an array by itself and only the union
    // passes the bound.
    for (size_t i = 0; i < names.size(); ++i)
        (i % 2 == 0 ? local : other).push_back(id_of(names[i].c_str()));
    auto by_priority = [](const GSid_t &a, const GSid_t &b) { return compare_priority(a, b) < 0; };
    // The addresses were made in the order of the third octet, while priority reads the fourth
    // first, so both lists are sorted before they are merged.
    std::sort(local.begin(), local.end(), by_priority);
    std::sort(other.begin(), other.end(), by_priority);
    GSid_array merged = list({id_of(names[0].c_str())});
    const GSid_t me = id_of(names[0].c_str());
    EXPECT_FALSE(merge_groups(list(local), list(other), merged, me, me, list({})));
    // last_id is still 0, the single member put in before the refused merge.
    EXPECT_EQ(merged.last_id, 0);
    // Discarding enough members brings it back under the bound.
    std::vector<GSid_t> drop(other.begin(), other.begin() + 80);
    EXPECT_TRUE(merge_groups(list(local), list(other), merged, me, me, list(drop)));
    // 1100 - 80 leaves 1020 ids, under the 1025 an array holds, and the last index is 1019.
    // Dropping 75 would be the least that fits.
    EXPECT_EQ(merged.last_id, 1100 - 80 - 1);
}

TEST_F(Rules, RegroupingAfterADeathDropsTheDeadAndRenamesMe)
{
    server_state &s = net();
    const GSid_t A = id_of("10.0.0.1"), B = id_of("10.0.0.2"), C = id_of("10.0.0.3"), A2 = id_of("10.0.0.1", 9);
    // The two lists differ in B, so that the results below tell which of them was the source.
    s.my_group = list({A, B, C});
    s.my_new_group = list({A, C});
    GSid_array out;
    regroup_after_death(A, {}, A2, {}, B, out);
    EXPECT_TRUE(same_lists(members(out), {A2, C}));
    // The list alone would not settle the source: {A, C} without B gives {A2, C} as well, but B
    // would not be met there and 2523-072 would be logged.
    EXPECT_FALSE(err.has("2523-07"));

    // While a join batch is open the proposal is the source.
    s.Tjoin_batch = {kEpoch, 0};
    // From the proposal {A, C} only A2 is left; my_group would have given {A2, B}.
    regroup_after_death(A, {}, A2, {}, C, out);
    EXPECT_TRUE(same_lists(members(out), {A2}));

    // The dead must match in both words; messages tell what was not met.
    s.Tjoin_batch.tv_sec = TPSV_TIMER_OFF;
    err.clear();
    // B is in the group under another instance, so an id with its address and instance 1 does not
    // remove it. Neither id is met, and the list comes through unchanged.
    regroup_after_death(id_of("10.0.1.1"), {}, A2, {}, id_of("10.0.0.2", 1), out);
    EXPECT_TRUE(same_lists(members(out), {A, B, C}));
    EXPECT_TRUE(err.has("2523-070 My adapter not in current group."));
    EXPECT_TRUE(err.has("2523-072 Missing adapter not found in my group"));
}

TEST_F(Rules, ANewGroupIdNeverRepeatsTheOldInstance)
{
    const GSid_t id = id_of("10.0.0.1");
    timeval before, after;
    GET_TIME_OF_DAY(before);
    GSid_t new_id{}, new_gid{};
    // A gid made in another second: taken at once.
    new_group(id, id_of("10.0.0.1", static_cast<uint32_t>(before.tv_sec) - 3), new_id, new_gid);
    GET_TIME_OF_DAY(after);
    // The clock has not moved, so no waiting took place.
    EXPECT_EQ(after.tv_sec, before.tv_sec);
    EXPECT_EQ(new_gid.instance, build_adapter_instance_number(static_cast<uint32_t>(before.tv_sec), kMaskbits));
    EXPECT_TRUE(SAME(new_id, id));
    EXPECT_EQ(new_gid.address, id.address);
    // A gid made this very second: one second later.
    const GSid_t now_gid = new_gid;
    // The old gid is passed as a copy because new_gid is overwritten by the call and the old
    // instance is still needed for the comparison.
    new_group(id, now_gid, new_id, new_gid);
    GET_TIME_OF_DAY(after);
    // The instance is made from whole seconds, so a second gid in the same second would repeat the
    // first; the call moves on to the next second before making it.
    EXPECT_EQ(after.tv_sec, before.tv_sec + 1);
    EXPECT_NE(new_gid.instance, now_gid.instance);
}

TEST_F(Rules, AGroupOfOneForEachReason)
{
    server_state &s = net();
    s.enable_config = 1;
    timeval now;
    for (InitReason reason : {Init, ReEnabled, Dissolve}) {
        SCOPED_TRACE(reason);
        const GSid_t old_id = s.my_id, old_gid = s.my_gid;
        init_group(reason);
        // Read after init_group(), which may have waited for the next second to avoid the previous
        // round's gid; a time read before it could give the wrong instance.
        GET_TIME_OF_DAY(now);
        const uint32_t fresh = build_adapter_instance_number(static_cast<uint32_t>(now.tv_sec), kMaskbits);
        EXPECT_EQ(s.my_id.address, ip("10.0.0.1"));
        // Dissolving leaves the adapter's own instance alone and renews only the group id; the
        // other two reasons renew both.
        EXPECT_EQ(s.my_id.instance, reason == Dissolve ? old_id.instance : fresh);
        EXPECT_TRUE(SAME(s.my_gid, (GSid_t{ip("10.0.0.1"), fresh})));
        EXPECT_FALSE(SAME(s.my_gid, old_gid));
        EXPECT_TRUE(same_lists(members(s.my_group), {s.my_id}));
        // The configuration is this adapter's own entry, from the monitored table.
        ASSERT_EQ(s.my_config.last_node, 0);
        EXPECT_EQ(s.my_config.node[0].defined, ip("10.0.0.1"));
        EXPECT_EQ(s.my_config.node[0].adapter, 16);
        EXPECT_STREQ(s.my_config.node[0].type, "en0");
        EXPECT_EQ(s.my_new_config.last_node, 0);
    }
    // Without address takeover a node other than 0 keeps no configuration.
    s.enable_config = 0;
    init_group(Init);
    EXPECT_EQ(s.my_config.last_node, -1);
    EXPECT_EQ(s.my_new_config.last_node, -1);
    // Node 0 keeps its configuration even with enable_config off.
    s.myself.number = 0;
    init_group(Init);
    EXPECT_EQ(s.my_config.last_node, 0);
}

TEST_F(Rules, TheRefreshChildIsReapedAndItsEndReported)
{
    // Forks a child that exits at once, or with how == 1 blocks until a signal ends it. _exit
    // keeps the child from running the test program's exit handlers and flushing its buffered
    // output a second time.
    const auto child = [](int how) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (how == 1)
                pause();
            _exit(0);
        }
        return pid;
    };
    // Ends normally: reaped quietly.
    refresh_pid = child(0);
    // Each cleanup call polls once, so it is repeated until it clears refresh_pid, for at most
    // 6000 rounds of 10 ms, about a minute.
    for (int i = 0; i < 6000 && refresh_pid != 0; ++i) {
        usleep(10000);
        cleanup_refresh_proc();
    }
    EXPECT_EQ(refresh_pid, 0);
    EXPECT_FALSE(err.has("2523-15"));

    // Still running: the 51st poll says so, once; then it is killed.
    refresh_pid = child(1);
    for (int i = 0; i < 51; ++i)
        cleanup_refresh_proc();
    // Checked before the kill, while refresh_pid still holds the number that the message names.
    EXPECT_EQ(err.count("2523-155 Refresh dispatcher process pid " + std::to_string(refresh_pid)), 1);
    kill(refresh_pid, SIGKILL);
    for (int i = 0; i < 6000 && refresh_pid != 0; ++i) {
        usleep(10000);
        cleanup_refresh_proc();
    }
    EXPECT_EQ(refresh_pid, 0);
    EXPECT_TRUE(err.has("2523-157 Refresh dispatcher process terminated with signal 9."));

    // Not our child: waitpid fails.
    refresh_pid = 1;
    cleanup_refresh_proc();
    EXPECT_TRUE(err.has("2523-156 Error " + std::to_string(ECHILD) + " in waitpid() system call."));
    EXPECT_EQ(refresh_pid, 0); // nothing left to wait for
}

} // namespace
