// The peer group's handlers in process, against a double of the group services library
// and of the transport (resmond_grsv_double.h): connecting and its retries on a timer of
// the test's own, the join request, the votes on joins, failures and state value changes,
// the approvals that bring nodes up and take them down, not responding, refused joins and
// delayed errors, and what group services may send that the group does not expect. The
// expected bytes and lines are written out by hand from the state value's layout and the
// catalog's texts. The peer domain: nodes 1 (this one), 2 and 3 in a table of five slots
// (slot 4 empty).
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resmond_counters.h"
#include "resmond_domain.h"
#include "resmond_globals.h"
#include "resmond_grsv_double.h"
#include "resmond_gsi.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_sched.h"
#include "resmond_start.h"

using grsvdouble::state;

namespace {

// No real timer is armed, so no test waits: delays are read from the queue with due() and run at
// once with expire(). The old value is zeroed to report that no timer was running.
int fake_setitimer(const itimerval *, itimerval *old)
{
    if (old != nullptr)
        *old = {};
    return 0;
}

// This text fills the last 32 bytes of the proposed state value, so initial_value() and the
// expected state lines must change with it.
const char *cdb_version_text() { return "1,2,3"; }

// The node entries and the table that points to them are global, because cluster_domain_info keeps
// pointers to them; SetUp refills both for each test.
rsm_node_entry entries[4];
rsm_node_entry *node_tab[5];
const char *names[4][1] = {{"node0"}, {"node1"}, {"node2"}, {"node3"}};

// Takes the place of ending the process: the status is noted and control returns to the handler,
// so a test can also check what the handler did not do afterwards.
std::vector<int> exits;
void record_exit(int status) { exits.push_back(status); }

gr_sv_provider_t provider(int node, int instance)
{
    // Both numbers are narrowed to 16 signed bits, which is how provider(-2, 1) comes to carry a
    // negative node number in the vote test.
    gr_sv_provider_t p = {};
    p._gs_provider_info._gs_node_number = static_cast<int16_t>(node);
    p._gs_provider_info._gs_instance_number = static_cast<int16_t>(instance);
    return p;
}

// A proposal and everything it points to.
struct Proposal {
    // The pointers in p lead into this object's own members. A copy would still point into the
    // original, so the helpers take a Proposal by reference, and it has to outlive the handler's
    // call.
    gr_sv_proposal_t p = {};
    std::vector<gr_sv_provider_t> current, changing;
    gr_sv_membership_t current_m = {}, changing_m = {};
    std::vector<gr_sv_leave_info_t> leaves;
    gr_sv_leave_array_t leave_a = {};
    std::string state_bytes;
    gr_sv_state_value_t state_v = {};

    // The proposer is an identifier as id_of() gives it. 0xFFFFFFFF becomes -1 in the signed field
    // and stands for a proposal that no provider made, which is what a genuine failure looks like
    // to the group.
    Proposal(std::vector<gr_sv_provider_t> cur, std::vector<gr_sv_provider_t> chg, uint32_t proposer,
             const std::string &value = "", bool with_state = true)
        : current(std::move(cur)), changing(std::move(chg)), state_bytes(value)
    {
        p.gs_phase_info = {2, 1};
        p.gs_proposed_by.gs_provider_id = static_cast<int32_t>(proposer);
        p.gs_whats_changed = GR_SV_UPDATED_MEMBERSHIP;
        // The vectors took their final contents in the initialiser list, so the addresses taken
        // here stay valid as long as nobody resizes them.
        current_m = {static_cast<uint32_t>(current.size()), current.data()};
        changing_m = {static_cast<uint32_t>(changing.size()), changing.data()};
        p.gs_current_providers = &current_m;
        p.gs_changing_providers = &changing_m;
        // One leave entry for each changing provider, so the two counts agree by default. A test
        // that wants them to differ lowers leave_a.gs_count afterwards.
        leaves.assign(changing.size(), gr_sv_leave_info_t{GR_SV_PROVIDER_FAILURE, 0});
        leave_a = {static_cast<uint32_t>(leaves.size()), leaves.data()};
        p.gs_leave_info = &leave_a;
        state_v = {static_cast<int32_t>(state_bytes.size()), state_bytes.data()};
        // Without this the pointer stays null. That is a different input from a value of length 0,
        // and the first member's test tries both.
        if (with_state)
            p.gs_current_state_value = &state_v;
    }
};

uint32_t id_of(const gr_sv_provider_t &p) { return static_cast<uint32_t>(p.gs_provider_id); }

// Valid for any join, first or repeated, because the double hands out next_token without advancing
// it.
gr_sv_token_t token() { return state.next_token; }

void nphase(gr_sv_request_t protocol, Proposal &pr, gr_sv_token_t t = -2)
{
    gr_sv_n_phase_notification_t n = {};
    n.gs_notification_type = GR_SV_N_PHASE_NOTIFICATION;
    // -2 is the default and means the group's own token; any other number is delivered as it is,
    // to imitate a notification meant for another group.
    n.gs_provider_token = t == -2 ? token() : t;
    n.gs_protocol_type = protocol;
    n.gs_proposal = &pr.p;
    nphase_cb(&n);
}

void approve(gr_sv_request_t protocol, Proposal &pr,
             gr_sv_notification_type_t type = GR_SV_APPROVED_NOTIFICATION)
{
    gr_sv_approved_notification_t n = {};
    // The type can differ from the callback it is delivered to, which lets a test check that the
    // handler looks at it.
    n.gs_notification_type = type;
    n.gs_provider_token = token();
    n.gs_protocol_type = protocol;
    n.gs_proposal = &pr.p;
    approve_cb(&n);
}

void reject(gr_sv_request_t protocol, Proposal &pr)
{
    gr_sv_rejected_notification_t n = {};
    n.gs_notification_type = GR_SV_REJECTED_NOTIFICATION;
    n.gs_provider_token = token();
    n.gs_protocol_type = protocol;
    n.gs_proposal = &pr.p;
    reject_cb(&n);
}

void announce(uint32_t summary, std::vector<gr_sv_provider_t> who)
{
    // The list was taken by value, so the membership's pointer holds until announce_cb returns.
    // The summary arrives as a plain number and is cast to the library's type.
    gr_sv_membership_t m = {static_cast<uint32_t>(who.size()), who.data()};
    gr_sv_announcement_notification_t n = {};
    n.gs_notification_type = GR_SV_ANNOUNCEMENT_NOTIFICATION;
    n.gs_provider_token = token();
    n.gs_summary_code = static_cast<gr_sv_summary_code_t>(summary);
    n.gs_announcement = &m;
    announce_cb(&n);
}

void delayed_error(gr_sv_request_t protocol, gr_sv_rc_t rc)
{
    gr_sv_delayed_error_notification_t n = {};
    n.gs_notification_type = GR_SV_DELAYED_ERROR_NOTIFICATION;
    // The error names the join's token, as the group would expect for its own request.
    n.gs_request_token = token();
    n.gs_protocol_type = protocol;
    n.gs_delayed_return_code = rc;
    error_cb(&n);
}

// The delay after which a pending timed action runs (the queue's deltas added up), or -1.
double due(rsm_sched_fn handler, uintptr_t argument = 0)
{
    double at = 0;
    for (const rsm_wwq *e = work_queue; e != nullptr; e = e->next) {
        // Each entry's delay counts from the one before it. With delays of 5 and 10 queued, the
        // second action is due at 15.
        at += e->delay;
        // The argument has to match as well: a do_init queued with 1 is found by due(do_init, 1)
        // and not by due(do_init).
        if (e->handler == handler && e->argument1 == argument)
            return at;
    }
    return -1;
}

// Runs the head of the timed actions as the loop does when the timer expires.
void expire()
{
    // The flags are put in order first, then the queue is worked through. The delay of the head
    // does not matter here: an action due in 15 seconds runs now.
    caught_alrm = 0;
    resmond_flags &= ~RSM_NO_WAIT;
    sched_process_work_queue();
}

void clear_work_queue()
{
    // The queue is global and outlives a test, so entries left behind would turn up in the next
    // one's due(). The head is moved on before the entry is freed, since next cannot be read
    // afterwards.
    while (work_queue != nullptr) {
        rsm_wwq *e = work_queue;
        work_queue = e->next;
        free_wwq(e);
    }
}

// The 41 bytes node number's first member proposes, written out by hand.
std::string initial_value(const char *node_digits)
{
    // The length is given because the bytes contain zeros; without it the string would end after
    // the second byte.
    std::string v("\x01\x01\x00\x00", 4);
    // Four digits and a terminator make 5 bytes. With the 4 before and the 32 of the version text
    // that gives 41.
    v += std::string(node_digits, 4) + '\0';
    std::string cdb = "1,2,3";
    cdb.resize(32, '\0');
    return v + cdb;
}

// The handlers keep their state in globals, so the fixture sets those back by hand. Several tests
// call SetUp() again for each row of a table; anything new that a handler remembers between calls
// has to be reset there too.
class Group : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Replaced before anything else, so that no later step can arm a real timer.
        rsm_setitimer = fake_setitimer;
        clear_work_queue();
        grsvdouble::reset();
        log_reset_repeats();
        rsm_clear_fd_tables();
        // Assigned whole and not or-ed in, which also clears the connected and member flags of the
        // test before.
        resmond_flags = RSM_PEER_DOMAIN;
        resmond_provider_ID = {};
        peer_group_ID = -1;
        // A length of 0 means there is no value. The bytes themselves are left as they were, so
        // code that ignored the length would read an earlier test's value.
        cur_group_state_length = 0;
        new_group_state_length = 0;
        join_attempt_number = 0;
        memset(daemon_cntrs, 0, sizeof daemon_cntrs);
        resmond_handlers.cdb.cdb_version = cdb_version_text;
        peer_group_name = "diz_peers";
        // This number becomes the owner's digits in a proposed state value. A test that wants
        // another node sets it after SetUp() and before connect().
        node_number_SR = 1;
        gsi_exit = record_exit;
        exits.clear();
        domain_info_t &d = cluster_domain_info[0];
        for (uint16_t i = 0; i < 4; ++i) {
            // A status of 0 is neither up nor gone down, the starting point that the status checks
            // count on.
            entries[i] = {};
            entries[i].table_type = RSM_TABLE_PEER;
            entries[i].node_number = i;
            entries[i].names_count = 1;
            entries[i].node_names = names[i];
        }
        // Slots 0 and 4 are empty while the table's size is 5, so node 4 is within range and still
        // unknown; node 9 is out of range altogether.
        node_tab[0] = nullptr;
        node_tab[1] = &entries[1];
        node_tab[2] = &entries[2];
        node_tab[3] = &entries[3];
        node_tab[4] = nullptr;
        d.node_tab = node_tab;
        d.node_tab_size = 5;
        // Counts the peers that are up, without this node.
        d.peer_count = 0;
    }
    void TearDown() override
    {
        // Timed actions and descriptor handlers are dropped before the double closes its pipe, so
        // the tables do not keep a closed descriptor.
        clear_work_queue();
        rsm_clear_fd_tables();
        grsvdouble::reset();
    }

    // Connected and joined (the request sent), not yet a member.
    void connect()
    {
        // With no answers queued the double accepts the setup and the transport starts at once, so
        // this single call goes all the way to the join request.
        gsi_init_qgs();
        // A fatal check inside a helper ends the helper, not the test that called it; the test
        // goes on with the failure recorded.
        ASSERT_EQ(state.joins.size(), 1u);
    }
    // A member with the given members up (this node among the current providers).
    void member(std::vector<gr_sv_provider_t> others)
    {
        connect();
        std::vector<gr_sv_provider_t> cur = {provider(1, 1)};
        cur.insert(cur.end(), others.begin(), others.end());
        // This node alone is changing, which marks the approval as that of its own join. The other
        // nodes come up because they are among the current providers. The value names node 2 as
        // owner, whoever is passed in.
        Proposal pr(cur, {provider(1, 1)}, id_of(provider(1, 1)), initial_value("0002"));
        approve(GR_SV_JOIN, pr);
        ASSERT_TRUE(resmond_flags & RSM_PEER_MEMBER);
    }
    uint16_t status(int node) const { return entries[node].node_status; }
};

TEST_F(Group, ConnectsAgainEveryFiveSecondsThenJoinsAsInstanceOne)
{
    // Two refusals, after which the double's default of success applies: setups one and two fail,
    // the third connects and joins.
    state.setup_answers = {GR_SV_CONNECT_FAILED, GR_SV_CONNECT_FAILED};
    gsi_init_qgs();
    EXPECT_EQ(state.setups, 1);
    EXPECT_TRUE(state.joins.empty());
    EXPECT_FALSE(resmond_flags & RSM_GS_CONNECTED);
    // The retry is queued as do_init with argument 1, so both parts are needed to find it.
    EXPECT_EQ(due(do_init, 1), 5.0);
    expire();
    EXPECT_EQ(state.setups, 2);
    EXPECT_EQ(due(do_init, 1), 5.0);
    expire();
    EXPECT_EQ(state.setups, 3);
    EXPECT_EQ(due(do_init, 1), -1);
    // Three setups and one join: a failed setup never gets as far as counting a join attempt.
    EXPECT_EQ(daemon_cntrs[0], 3u); // GS init attempts
    EXPECT_EQ(daemon_cntrs[1], 1u); // GS join attempts
    EXPECT_TRUE(resmond_flags & RSM_GS_CONNECTED);
    // The descriptor from the setup must lead to dispatch_gs, or notifications would never reach
    // the callbacks.
    EXPECT_EQ(soc_call_tbl[state.fd].handler, dispatch_gs);

    EXPECT_EQ(state.setup_version, 10);
    EXPECT_EQ(state.setup_argcount, 7);
    EXPECT_EQ(state.socket_control, GR_SV_SOCKET_NO_SIGNAL);
    EXPECT_EQ(state.responsiveness.gs_responsiveness_type, GR_SV_PING_RESPONSIVENESS);
    EXPECT_EQ(state.responsiveness.gs_responsiveness_interval, 120u);
    EXPECT_EQ(state.responsiveness.gs_responsiveness_response_time_limit, 120);
    EXPECT_TRUE(state.setup_callbacks);

    ASSERT_EQ(state.joins.size(), 1u);
    const grsvdouble::Join &j = state.joins[0];
    EXPECT_EQ(j.group, "diz_peers");
    EXPECT_EQ(j.local_name, "diz_peers");
    EXPECT_EQ(j.instance, 1);
    EXPECT_TRUE(j.all_callbacks);
    const gr_sv_group_attributes_t &a = j.attributes;
    EXPECT_EQ(a.gs_sizeof_group_attributes, 40);
    EXPECT_EQ(a.gs_batch_control, GR_SV_BATCH_BOTH);
    EXPECT_EQ(a.gs_num_phases, GR_SV_N_PHASE);
    EXPECT_EQ(a.gs_source_reflection_num_phases, GR_SV_1_PHASE);
    EXPECT_EQ(a.gs_group_default_vote, GR_SV_VOTE_REJECT);
    EXPECT_EQ(a.gs_merge_control, GR_SV_DONTCARE_MERGE);
    EXPECT_EQ(a.gs_time_limit, 60);
    EXPECT_EQ(a.gs_source_reflection_time_limit, 30);
    // Later notifications are matched against this token, so it has to be the one the join
    // returned.
    EXPECT_EQ(peer_group_ID, token());
}

TEST_F(Group, FirstMemberProposesTheStateValueOthersNone)
{
    // The group's current value as the n-phase of our own join may carry it.
    struct Case {
        // The rows differ in the state value alone. What decides is the first byte and not the
        // length: four bytes starting with 0 still count as no value, so this daemon proposes one.
        const char *why;
        std::string value;
        bool with_state;
        bool proposes;
    } cases[] = {
        {"no state value at all", "", false, true},
        {"an empty state value", "", true, true},
        {"a value whose first byte is 0", std::string("\0abc", 4), true, true},
        {"the group's value", initial_value("0003"), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Run again for each row so that the votes start from none and the daemon is not yet a
        // member.
        SetUp();
        node_number_SR = 2;
        connect();
        // Node 3 is a current provider in every row, so it is the state value and not the
        // membership that tells this daemon whether it is first.
        Proposal pr({provider(3, 1)}, {provider(2, 1)}, id_of(provider(2, 1)), c.value, c.with_state);
        nphase(GR_SV_JOIN, pr);
        ASSERT_EQ(state.votes.size(), 1u);
        const grsvdouble::Vote &v = state.votes[0];
        EXPECT_EQ(v.value, GR_SV_VOTE_APPROVE);
        EXPECT_EQ(v.default_vote, GR_SV_NULL_VOTE);
        // A daemon that finds a value must not send its own, which would replace the group's.
        EXPECT_EQ(v.has_state, c.proposes);
        if (c.proposes) {
            EXPECT_EQ(v.state.size(), 41u);
            EXPECT_EQ(v.state, initial_value("0002"));
        }
    }
}

TEST_F(Group, MemberVotesOnJoinsFailuresAndStateChanges)
{
    struct Case {
        const char *why;
        gr_sv_request_t protocol;
        std::vector<gr_sv_provider_t> joining;
        // Messages to node 2 that the transport still holds. With one outstanding the node's new
        // daemon is kept out, although the same join with none is approved.
        uint32_t in_flight_to_2;
        gr_sv_vote_value_t vote, default_vote;
    } cases[] = {
        {"a node of the table", GR_SV_JOIN, {provider(2, 1)}, 0, GR_SV_VOTE_APPROVE, GR_SV_NULL_VOTE},
        {"two nodes of the table", GR_SV_JOIN, {provider(2, 1), provider(3, 1)}, 0, GR_SV_VOTE_APPROVE,
         GR_SV_NULL_VOTE},
        {"a slot without an entry", GR_SV_JOIN, {provider(4, 1)}, 0, GR_SV_VOTE_REJECT, GR_SV_NULL_VOTE},
        {"beyond the table", GR_SV_JOIN, {provider(9, 1)}, 0, GR_SV_VOTE_REJECT, GR_SV_NULL_VOTE},
        {"a node number read as negative", GR_SV_JOIN, {provider(-2, 1)}, 0, GR_SV_VOTE_REJECT, GR_SV_NULL_VOTE},
        {"one good, one unknown", GR_SV_JOIN, {provider(2, 1), provider(4, 1)}, 0, GR_SV_VOTE_REJECT,
         GR_SV_NULL_VOTE},
        {"its earlier incarnation still has a message in flight", GR_SV_JOIN, {provider(2, 1)}, 1, GR_SV_VOTE_REJECT,
         GR_SV_NULL_VOTE},
        {"a failure", GR_SV_FAILURE_LEAVE, {provider(2, 1)}, 0, GR_SV_VOTE_APPROVE, GR_SV_VOTE_APPROVE},
        {"a state value change", GR_SV_STATE_VALUE_CHANGE, {}, 0, GR_SV_VOTE_REJECT, GR_SV_NULL_VOTE},
        {"a provider message", GR_SV_PROVIDER_MESSAGE, {}, 0, GR_SV_VOTE_REJECT, GR_SV_NULL_VOTE},
        {"an expel", GR_SV_EXPEL, {provider(3, 1)}, 0, GR_SV_VOTE_REJECT, GR_SV_NULL_VOTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        SetUp();
        // Becoming a member casts no vote, so the single vote counted below belongs to the row's
        // own n-phase.
        member({});
        state.in_flight[2] = c.in_flight_to_2;
        Proposal pr({provider(1, 1)}, c.joining, id_of(provider(1, 1)), initial_value("0001"));
        nphase(c.protocol, pr);
        // One vote answers the whole batch. Nodes 2 and 4 joining together are therefore both
        // turned down because node 4 has no entry.
        ASSERT_EQ(state.votes.size(), 1u);
        EXPECT_EQ(state.votes[0].value, c.vote);
        // A failure is the one row whose default vote is approve; the joins and the refused
        // protocols leave it null.
        EXPECT_EQ(state.votes[0].default_vote, c.default_vote);
        // A member never attaches a state value; that is for the first daemon while it joins.
        EXPECT_FALSE(state.votes[0].has_state);
        EXPECT_EQ(state.votes[0].token, token());
    }
}

TEST_F(Group, OwnApprovedJoinBringsTheCurrentMembersUpAndStartsTheTransport)
{
    connect();
    EXPECT_EQ(state.prm_sr_tries, 1) << "the transport is started before the join";
    // Batched with node 3's join: the proposer is node 3, not this daemon. Provider 2.0
    // (a user's, or a daemon of another level) is no daemon of node 2's.
    Proposal pr({provider(2, 0), provider(1, 1), provider(3, 1)}, {provider(1, 1), provider(3, 1)},
                id_of(provider(3, 1)), initial_value("0002"));
    approve(GR_SV_JOIN, pr);
    EXPECT_TRUE(resmond_flags & RSM_PEER_MEMBER);
    // The daemon finds its own provider in the batch by itself; taking the proposer's would give
    // it node 3's identity here.
    EXPECT_EQ(id_of(resmond_provider_ID), id_of(provider(1, 1)));
    EXPECT_EQ(std::string(cur_group_state, cur_group_state_length), initial_value("0002"));
    EXPECT_EQ(status(1), 0) << "this node is no peer of itself";
    EXPECT_EQ(status(2), 0) << "no daemon of node 2 is a member";
    EXPECT_EQ(status(3), NODE_UP);
    // The level matches the instance the peer's daemon joined with, 1 here.
    EXPECT_EQ(entries[3].node_flevel, 1);
    // Three current providers yield one peer: node 1 is this daemon, 2.0 is not a daemon's
    // provider, and node 3 counts.
    EXPECT_EQ(cluster_domain_info[0].peer_count, 1u);
    EXPECT_EQ(state.prm_sr_starts, 1);

    char line[256];
    // The line is built from the value the approval stored, so it names node 2 as owner although
    // this is node 1.
    gsi_state_line(line, sizeof line);
    EXPECT_STREQ(line, "Peer group state: version 1, last change 1, argument 0, flags 0x00000000, owner node 2, "
                       "CDB version 1,2,3");
}

// The registrations' area's record of the nodes whose registrations were redone.
std::vector<std::pair<int, uint32_t>> redone;
void record_redo(int domain, uint32_t node) { redone.emplace_back(domain, node); }

TEST_F(Group, JoinsOfOthersApprovedWhateverProviderTheyNameAsProposer)
{
    // SetUp does not touch this hook, so the test clears it again at its end; otherwise later
    // tests would go on recording into redone.
    resmond_handlers.observation.cmdu_reg_to_new_nodes = record_redo;
    redone.clear();
    member({provider(2, 1)});
    EXPECT_TRUE(redone.empty()) << "this daemon's own join redoes nothing";
    // This daemon, the joining one, and no provider at all: an approval is applied the same way
    // for each.
    for (uint32_t proposer : {id_of(provider(1, 1)), id_of(provider(3, 1)), 0xFFFFFFFFu}) {
        SCOPED_TRACE(proposer);
        // Node 3 came up in the pass before. Its status and the count are put back together,
        // because the count changes when a node changes state.
        entries[3].node_status = 0;
        cluster_domain_info[0].peer_count = 0;
        Proposal pr({provider(1, 1), provider(3, 1)}, {provider(3, 1)}, proposer);
        redone.clear();
        approve(GR_SV_JOIN, pr);
        EXPECT_EQ(status(3), NODE_UP);
        // The registrations that cover the joined node go to it (the peer domain's).
        EXPECT_EQ(redone, (std::vector<std::pair<int, uint32_t>>{{0, 3}}));
        // The same approval again counts the node once.
        approve(GR_SV_JOIN, pr);
        EXPECT_EQ(cluster_domain_info[0].peer_count, 1u);
    }
    EXPECT_EQ(state.prm_sr_starts, 1) << "only this daemon's own join starts the transport";
    resmond_handlers.observation.cmdu_reg_to_new_nodes = nullptr;
}

TEST_F(Group, AMemberOutsideThePeerDomainTableMakesTheDaemonLeaveAfterTheDispatch)
{
    connect();
    // Kept because the table of handlers is checked under this number after group services has
    // been left.
    const int fd = state.fd;
    // The unknown node 4 stands before node 2 on purpose: node 2 staying at 0 shows that the walk
    // ended there. Running inside the dispatch matters as well, since quitting there would pull
    // the library away from under its own callback.
    state.on_dispatch = [] {
        Proposal pr({provider(1, 1), provider(4, 1), provider(2, 1)}, {provider(1, 1)}, id_of(provider(1, 1)),
                    initial_value("0001"));
        approve(GR_SV_JOIN, pr);
        EXPECT_EQ(state.quits, 0) << "group services is left after the dispatch, not inside it";
    };
    dispatch_gs(static_cast<uint32_t>(fd));
    EXPECT_EQ(state.dispatches, 1);
    // Leaving is for good: with the peer domain flag gone the daemon runs on its own, unlike after
    // a lost connection.
    EXPECT_FALSE(resmond_flags & RSM_PEER_DOMAIN);
    EXPECT_EQ(status(2), 0) << "the walk stops at the unknown member";
    EXPECT_EQ(state.quits, 1);
    EXPECT_FALSE(resmond_flags & RSM_GS_CONNECTED);
    EXPECT_NE(soc_call_tbl[fd].handler, dispatch_gs);
    EXPECT_EQ(due(sa_responsiveness_cb), 120.0) << "the standalone housekeeping takes over";
}

TEST_F(Group, FailuresTakeNodesDownAndHandThemToTheTransport)
{
    member({provider(2, 1), provider(3, 1)});
    ASSERT_EQ(cluster_domain_info[0].peer_count, 2u);

    testing::internal::CaptureStderr();
    // Proposed by node 3's provider, so it is logged and node 2 stays up. The same membership
    // without a proposer, just below, is acted on.
    Proposal named({provider(1, 1), provider(3, 1)}, {provider(2, 1)}, id_of(provider(3, 1)));
    approve(GR_SV_FAILURE_LEAVE, named);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("2610-218"), std::string::npos) << log;
    EXPECT_EQ(status(2), NODE_UP) << "a failure a provider proposed has no effect";

    Proposal failure({provider(1, 1), provider(3, 1)}, {provider(2, 1)}, 0xFFFFFFFF);
    approve(GR_SV_FAILURE_LEAVE, failure);
    EXPECT_EQ(status(2), NODE_WENT_DOWN);
    EXPECT_EQ(cluster_domain_info[0].peer_count, 1u);
    EXPECT_EQ(state.nodes_down, std::vector<uint32_t>{2});

    // The same failure again (the node is down already): nothing more for the transport.
    approve(GR_SV_FAILURE_LEAVE, failure);
    // A second failure only drops the went-down mark, leaving 0. The count stays at 1, since a
    // node that is already down must not be subtracted twice.
    EXPECT_EQ(status(2), 0);
    EXPECT_EQ(cluster_domain_info[0].peer_count, 1u);
    EXPECT_EQ(state.nodes_down, std::vector<uint32_t>{2});

    // Leave information shorter than the list: logged, the nodes still go down.
    testing::internal::CaptureStderr();
    Proposal short_info({provider(1, 1)}, {provider(3, 1)}, 0xFFFFFFFF);
    // The membership still lists one provider while the leave information claims none, so the
    // handler must not index the one by the count of the other.
    short_info.leave_a.gs_count = 0;
    approve(GR_SV_FAILURE_LEAVE, short_info);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("2610-218"), std::string::npos);
    EXPECT_EQ(status(3), NODE_WENT_DOWN);
    EXPECT_EQ(state.nodes_down, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(cluster_domain_info[0].peer_count, 0u);
}

TEST_F(Group, NotRespondingPeersGoDownThisDaemonEnds)
{
    member({provider(2, 1), provider(3, 1)});
    announce(GR_SV_RESPONSIVENESS_RESPONSE, {provider(3, 1)});
    EXPECT_EQ(status(3), NODE_UP) << "an announcement of another kind changes nothing";

    testing::internal::CaptureStderr();
    announce(GR_SV_RESPONSIVENESS_NO_RESPONSE, {provider(3, 1)});
    const std::string log = testing::internal::GetCapturedStderr();
    // The name comes from the node's table entry, so the text depends on the names array above.
    EXPECT_NE(log.find("2610-219 The peer daemon on node node3 is not responding to Group Services."),
              std::string::npos)
        << log;
    EXPECT_EQ(status(3), NODE_WENT_DOWN);
    EXPECT_EQ(state.nodes_down, std::vector<uint32_t>{3});
    EXPECT_TRUE(exits.empty());

    // Node 2 comes first in the list and still stays up, so the handler has to look for its own
    // provider before it takes anybody down.
    announce(GR_SV_TIME_LIMIT_EXCEEDED, {provider(2, 1), provider(1, 1)});
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_EQ(status(2), NODE_UP) << "the daemon ends before it acts on the others";
}

TEST_F(Group, LosingGroupServicesTakesThePeersDownAndSetsUpAgain)
{
    member({provider(2, 1), provider(3, 1)});
    const int fd = state.fd;
    // Node 3 is left out of the announcement and goes down all the same. This daemon's own
    // provider is listed too, yet here that does not end it, as the time limit does.
    state.on_dispatch = [] { announce(GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY, {provider(1, 1), provider(2, 1)}); };
    state.dispatch_answer = GR_SV_NOT_OK; // as the library answers after its daemon is gone
    dispatch_gs(static_cast<uint32_t>(fd));
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(state.nodes_down, (std::vector<uint32_t>{2, 3})) << "every peer, not only those announced";
    EXPECT_EQ(cluster_domain_info[0].peer_count, 0u);
    EXPECT_EQ(state.quits, 1);
    EXPECT_FALSE(resmond_flags & (RSM_GS_CONNECTED | RSM_PEER_MEMBER));
    // Still a member of the peer domain: that is what allows the setup to be tried again after 5
    // seconds.
    EXPECT_TRUE(resmond_flags & RSM_PEER_DOMAIN);
    EXPECT_NE(soc_call_tbl[fd].handler, dispatch_gs);
    EXPECT_EQ(due(do_init, 1), 5.0);
    // The answer stays set in the double, so it is put back before any further dispatch.
    state.dispatch_answer = GR_SV_OK;
    // Runs the queued do_init, which sets up and joins in one go because no refusals are queued.
    expire();
    EXPECT_EQ(state.setups, 2);
    EXPECT_EQ(state.joins.size(), 2u);
    // The new join is this daemon's own again: its approval brings the peers back.
    Proposal pr({provider(1, 1), provider(2, 1), provider(3, 1)}, {provider(1, 1)}, id_of(provider(1, 1)),
                initial_value("0002"));
    approve(GR_SV_JOIN, pr);
    EXPECT_TRUE(resmond_flags & RSM_PEER_MEMBER);
    // Masked because other bits may stand beside NODE_UP after the node has been down; the count
    // below shows both peers are back.
    EXPECT_EQ(status(2) & NODE_UP, NODE_UP);
    EXPECT_EQ(cluster_domain_info[0].peer_count, 2u);
}

TEST_F(Group, RefusedAndDuplicateJoinsAreTriedAgainAfterFifteenSeconds)
{
    connect();
    Proposal pr({provider(2, 1)}, {provider(1, 1)}, id_of(provider(1, 1)));
    // The daemon is not yet a member, so this refusal concerns its own request and a new join is
    // queued.
    reject(GR_SV_JOIN, pr);
    EXPECT_EQ(due(do_join), 15.0);
    expire();
    EXPECT_EQ(state.joins.size(), 2u);
    EXPECT_EQ(join_attempt_number, 2u);

    // The refusal can also arrive late, as a delayed error on a request the library had accepted.
    // It leads to the same wait of 15 seconds.
    delayed_error(GR_SV_JOIN, GR_SV_DUPLICATE_INSTANCE_NUMBER);
    EXPECT_EQ(due(do_join), 15.0);
    expire();
    EXPECT_EQ(state.joins.size(), 3u);

    // A member hears of another provider's refused join: nothing to do.
    Proposal mine({provider(1, 1), provider(2, 1)}, {provider(1, 1)}, id_of(provider(1, 1)), initial_value("0001"));
    approve(GR_SV_JOIN, mine);
    Proposal theirs({provider(1, 1)}, {provider(2, 1)}, id_of(provider(2, 1)));
    // The same callback as before, but now the daemon is a member and another provider was
    // refused. Queuing a join here would have it join twice.
    reject(GR_SV_JOIN, theirs);
    EXPECT_EQ(due(do_join), -1);
}

TEST_F(Group, StateValueChangesRetryOnCollisionAndOneIsPendingAtATime)
{
    const char value[] = "new value";
    // The answers are 1 when not a member, 2 while another change is pending, and 0 once the
    // change is taken on.
    EXPECT_EQ(gsi_change_state(value, sizeof value), 1) << "not a member yet";
    member({});
    state.change_answers = {GR_SV_COLLIDE};
    // Taken on even though the library answered with a collision: the daemon keeps the value and
    // proposes it again itself.
    EXPECT_EQ(gsi_change_state(value, sizeof value), 0);
    EXPECT_EQ(due(do_change_state), 15.0);
    EXPECT_EQ(gsi_change_state(value, sizeof value), 2) << "the first is still pending";
    expire();
    ASSERT_EQ(state.changes.size(), 2u);
    // sizeof counts the terminator, so 10 bytes are proposed. The retry must send the kept copy in
    // full, the zero included.
    EXPECT_EQ(state.changes[1], std::string(value, sizeof value));

    // This time the library accepted the request and reported the collision afterwards; the change
    // is still pending and is sent a third time.
    delayed_error(GR_SV_STATE_VALUE_CHANGE, GR_SV_COLLIDE);
    EXPECT_EQ(due(do_change_state), 15.0);
    expire();
    EXPECT_EQ(state.changes.size(), 3u);

    // Every member votes a change down; once ours is refused another may be proposed.
    Proposal refused({provider(1, 1)}, {}, id_of(provider(1, 1)));
    // The refusal ends the pending change, and that is what turns the next answer from 2 back into
    // 0.
    reject(GR_SV_STATE_VALUE_CHANGE, refused);
    EXPECT_EQ(gsi_change_state(value, sizeof value), 0);
    EXPECT_EQ(std::string(cur_group_state, cur_group_state_length), initial_value("0002"))
        << "the group's value is what its approved join gave";
}

// Any member of group services' users may join the group: only the daemons' providers
// (instance 1, one a node) are let in, and only theirs take a node down or end this one.
TEST_F(Group, ANodeIsItsDaemonsAlone)
{
    member({provider(2, 1)});
    struct Vote {
        const char *why;
        std::vector<gr_sv_provider_t> joining;
        gr_sv_vote_value_t vote;
    } votes[] = {
        {"a second provider of a node whose daemon is a member", {provider(2, 2)}, GR_SV_VOTE_REJECT},
        {"instance 0 of that node (which would make it back level)", {provider(2, 0)}, GR_SV_VOTE_REJECT},
        {"another provider of this daemon's own node", {provider(1, 2)}, GR_SV_VOTE_REJECT},
        {"a node without a member, at another instance", {provider(3, 2)}, GR_SV_VOTE_REJECT},
        {"the daemon of a node without a member", {provider(3, 1)}, GR_SV_VOTE_APPROVE},
        {"that daemon batched with a user's provider", {provider(3, 1), provider(3, 2)}, GR_SV_VOTE_REJECT},
        {"this daemon's provider again", {provider(1, 1)}, GR_SV_VOTE_REJECT},
    };
    for (const Vote &v : votes) {
        SCOPED_TRACE(v.why);
        // Clearing the votes is enough between rows, because voting changes neither the membership
        // nor any node's status.
        state.votes.clear();
        // Nodes 1 and 2 already have their daemons in the group. A join is approved if it names a
        // node of the table without one, at instance 1, and nothing else comes with it.
        Proposal pr({provider(1, 1), provider(2, 1)}, v.joining, id_of(v.joining[0]));
        nphase(GR_SV_JOIN, pr);
        ASSERT_EQ(state.votes.size(), 1u);
        EXPECT_EQ(state.votes[0].value, v.vote);
    }

    // Approved all the same (by an older member): the user's provider brings nothing up.
    Proposal joined({provider(1, 1), provider(2, 1), provider(3, 2)}, {provider(3, 2)}, id_of(provider(3, 2)));
    // Instance 2 is ignored on approval as well as in the vote, so the outcome does not rest on
    // every member voting the same way.
    approve(GR_SV_JOIN, joined);
    EXPECT_EQ(status(3), 0);
    EXPECT_EQ(cluster_domain_info[0].peer_count, 1u);

    // Her providers fail, leave or stop responding: no node goes down, nothing logged,
    // this daemon runs on.
    testing::internal::CaptureStderr();
    for (int instance : {2, 0}) {
        Proposal failure({provider(1, 1), provider(2, 1)}, {provider(2, instance)}, 0xFFFFFFFF);
        approve(GR_SV_FAILURE_LEAVE, failure);
    }
    // Provider 1.2 is on this node but is not this daemon, so being unresponsive must not end it.
    // The exit depends on the whole provider and not on the node number.
    announce(GR_SV_RESPONSIVENESS_NO_RESPONSE, {provider(2, 2), provider(1, 2)});
    announce(GR_SV_TIME_LIMIT_EXCEEDED, {provider(1, 0)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status(2), NODE_UP);
    // Node 2's level stays that of its daemon, 1; provider 2.0 coming and going must not lower it.
    EXPECT_EQ(entries[2].node_flevel, 1);
    EXPECT_TRUE(state.nodes_down.empty());
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(resmond_flags & RSM_PEER_MEMBER);

    // The daemon's own provider failing takes its node down.
    Proposal failure({provider(1, 1)}, {provider(2, 1)}, 0xFFFFFFFF);
    // Same call and same node as the ignored failures above; instance 1 makes the difference.
    approve(GR_SV_FAILURE_LEAVE, failure);
    EXPECT_EQ(status(2), NODE_WENT_DOWN);
    EXPECT_EQ(state.nodes_down, std::vector<uint32_t>{2});
}

// The transport does not start (its port held by another user): the join waits for it,
// and group services' refusals of a setup or a join are tried again, never an end.
TEST_F(Group, TheJoinWaitsForTheTransportAndRefusalsAreTriedAgain)
{
    // The first try puts the join off by 1 second and the second by 2. The third finds the queue
    // empty, gets 0 and joins.
    state.prm_sr_answers = {1, 2};
    gsi_init_qgs();
    EXPECT_TRUE(state.joins.empty());
    // The setup has already succeeded at this point, so do_join alone is queued and the connection
    // is not made again.
    EXPECT_EQ(due(do_join), 1.0);
    expire();
    EXPECT_TRUE(state.joins.empty());
    EXPECT_EQ(due(do_join), 2.0);
    expire();
    EXPECT_EQ(state.joins.size(), 1u);
    EXPECT_EQ(state.prm_sr_tries, 3);

    SetUp();
    // Not the plain connection failure of the first test: this answer is logged as an internal
    // error, yet it leads to the same retry after 5 seconds.
    state.setup_answers = {GR_SV_NOT_OK};
    testing::internal::CaptureStderr();
    gsi_init_qgs();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("2610-218 Internal error. Error data"), std::string::npos);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(due(do_init, 1), 5.0);
    expire();
    EXPECT_EQ(state.joins.size(), 1u);
}

TEST_F(Group, WhatTheGroupDoesNotExpectIsLoggedAndIgnored)
{
    member({provider(2, 1)});
    struct Case {
        const char *why;
        // Plain function pointers, so the lambdas capture nothing and each builds its own proposal
        // when it is called.
        void (*deliver)();
    } cases[] = {
        {"an n-phase of another token",
         [] {
             Proposal pr({provider(1, 1)}, {provider(3, 1)}, id_of(provider(3, 1)));
             // One more than the group's token, so the notification belongs to some other join and
             // must not be voted on.
             nphase(GR_SV_JOIN, pr, token() + 1);
         }},
        {"an approval delivered with another notification type",
         [] {
             Proposal pr({provider(1, 1)}, {provider(3, 1)}, id_of(provider(3, 1)));
             approve(GR_SV_JOIN, pr, GR_SV_REJECTED_NOTIFICATION);
         }},
        {"a rejected expel",
         [] {
             Proposal pr({provider(1, 1)}, {provider(2, 1)}, id_of(provider(2, 1)));
             reject(GR_SV_EXPEL, pr);
         }},
        {"an approved join in its second phase",
         [] {
             Proposal pr({provider(1, 1)}, {provider(3, 1)}, id_of(provider(3, 1)));
             // Apart from the phase number this is a valid join of node 3, which would otherwise
             // come up.
             pr.p.gs_phase_info.gs_phase_number = 2;
             approve(GR_SV_JOIN, pr);
         }},
        {"an approved join without a membership update",
         [] {
             Proposal pr({provider(1, 1)}, {provider(3, 1)}, id_of(provider(3, 1)));
             // The membership lists are there, but the proposal does not say that the membership
             // was updated, so they must not be used.
             pr.p.gs_whats_changed = GR_SV_UPDATED_STATE_VALUE;
             approve(GR_SV_JOIN, pr);
         }},
        {"an approved failure without its membership",
         [] {
             Proposal pr({provider(1, 1)}, {provider(2, 1)}, 0xFFFFFFFF);
             // A null pointer and not an empty list: the handler has to check it before it walks
             // the providers.
             pr.p.gs_changing_providers = nullptr;
             approve(GR_SV_FAILURE_LEAVE, pr);
         }},
        {"a delayed error of another kind", [] { delayed_error(GR_SV_JOIN, GR_SV_NOT_OK); }},
        {"a delayed error of no kind",
         [] {
             gr_sv_delayed_error_notification_t n = {};
             n.gs_notification_type = GR_SV_APPROVED_NOTIFICATION;
             error_cb(&n);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        state.votes.clear();
        // Most rows end in the same message text, so the log's record of repeats is cleared to
        // keep one row from hiding the next one's line.
        log_reset_repeats();
        testing::internal::CaptureStderr();
        c.deliver();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("2610-218 Internal error."), std::string::npos) << log;
        EXPECT_TRUE(state.votes.empty());
        // Node 2 up and node 3 untouched is the state member() left, so one check serves the rows
        // that try to bring a node up and those that try to take one down.
        EXPECT_EQ(status(2), NODE_UP);
        EXPECT_EQ(status(3), 0);
        EXPECT_TRUE(resmond_flags & RSM_PEER_DOMAIN);
    }
    // Protocols with nothing to apply are passed over without a word.
    Proposal merge({provider(1, 1)}, {provider(3, 1)}, id_of(provider(3, 1)));
    testing::internal::CaptureStderr();
    // These differ from the rows above: they are valid notifications that need no action, so they
    // must not be logged as errors.
    approve(GR_SV_MERGE, merge);
    approve(GR_SV_STATE_VALUE_CHANGE, merge);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status(3), 0);
}

TEST_F(Group, ResponsivenessIsTheHousekeepingAndAnswersAlive)
{
    member({});
    gr_sv_responsiveness_notification_t n = {};
    n.gs_notification_type = GR_SV_RESPONSIVENESS_NOTIFICATION;
    EXPECT_EQ(responsiveness_cb(&n), GR_SV_CALLBACK_OK);
    // Called twice to show that every call is counted and that the second queues nothing either.
    EXPECT_EQ(responsiveness_cb(&n), GR_SV_CALLBACK_OK);
    EXPECT_EQ(daemon_cntrs[CNT_GS_RESP_CB], 2u);
    EXPECT_EQ(due(sa_responsiveness_cb), -1) << "no standalone housekeeping in a peer domain";
}

TEST_F(Group, TheStateLineReadsOnlyWhatTheValueHolds)
{
    struct Case {
        const char *why;
        std::string value;
        const char *line;
    } cases[] = {
        {"none", "", ""},
        {"the 41 bytes", initial_value("0012"),
         "Peer group state: version 1, last change 1, argument 0, flags 0x00000000, owner node 12, CDB version 1,2,3"},
        {"three bytes", "\x02\x05\x07",
         "Peer group state: version 2, last change 5, argument 7, flags 0x00000000, owner node 0, CDB version "},
        {"no terminators anywhere", std::string(200, '7'),
         "Peer group state: version 55, last change 55, argument 55, flags 0x00000037, owner node 77777, "
         "CDB version 77777777777777777777777777777777"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        memcpy(cur_group_state, c.value.data(), c.value.size());
        // The bytes of the row before are still in the buffer behind a shorter value. The
        // three-byte row follows the 41-byte one and must print owner node 0, not 12, so the
        // length is what limits the reading.
        cur_group_state_length = static_cast<uint32_t>(c.value.size());
        char line[256];
        gsi_state_line(line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
}

TEST_F(Group, RegistersItsHooksWithTheTransport)
{
    resmond_register_peer_group();
    EXPECT_EQ(state.registrations, 1);
    // The double keeps a copy of the hooks it was given, so the functions can be compared after
    // the registration has returned.
    EXPECT_EQ(state.hooks.gsi_init_qgs, gsi_init_qgs);
    EXPECT_EQ(state.hooks.status_group_state, status_group_state);
}

} // namespace
