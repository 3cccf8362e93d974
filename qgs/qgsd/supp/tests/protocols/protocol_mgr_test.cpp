// The protocol queue over a protocol of the test's own and one group of the fixture: the rings
// (growth by the fixed step, order across a wrap, an empty take, what a deleted manager
// traces), the leader's scheduling order and the refusals of transient protocols, the
// batching of joins and failures, and shipping, on and off the leader.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

// This daemon's node number. The fixture's joiners and failing providers live on node 2, so they
// are never local to it.
constexpr NodeNum kMe = 1;

// What a protocol was when it went.
struct Gone {
    // Kept outside the protocol, because the manager may delete a protocol while the test still
    // has to ask how it ended.
    bool gone = false;
    ESVProtocolErrors error = kProtErrNoError;
};

// A protocol of any type that records its end and counts its re-sent votes.
class Fake : public SVProtocol {
public:
    Fake(ESVProtocolType t, SGroup *g, bool transient = false) : SVProtocol(t, g, nullptr, nullptr), transient(transient)
    {
    }
    ~Fake() override
    {
        // The base part is still alive while this destructor runs, so its error condition can be
        // read here for the last time. The Gone that the pointer names must outlive the protocol,
        // and a null pointer records nothing.
        if (gone != nullptr)
            *gone = {true, GetErrorCondition()};
    }
    Boolean IsProtocolTransient() const override { return transient; }
    void SendVoteToGL() override { ++votesSent; }
    // Its message to the leader counted (the group's messaging has its own test).
    void SendToGL(Boolean sticky) override { sticky ? ++stickySends : ++plainSends; }
    int stickySends = 0, plainSends = 0;
    // Sets only the state bit and sends nothing, so a test can drive the next step itself with
    // ExecuteCurrent.
    void SendProtocolBroadcast() override { OrState(kPrStatExecutingPostBroadcast); }
    Gone *gone = nullptr;
    bool transient;
    int votesSent = 0;
};

// Returns a new object that the caller has to place or delete: the fixture's group gets one, and
// join() deletes the one it makes. A batch value of 0 stands for batching nothing.
SGroupAttributes *attributes(unsigned short batch)
{
    return new SGroupAttributes(batch, 1, 1, SVote::kSuppVoteApprove, 0, 0, 0, "g1", nullptr, 1,
                                SGroupAttributes::kFlatSize, 1);
}

// Each test gets a fresh group whose manager is reached through mgr(), and starts as the leader.
// Protocols handed to the manager are its own from then on, while providers stay with the pool
// until TearDown.
class ProtocolMgr : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
        // As the leader, ShipTheProtocol sorts straight into the queues. Tests for the other role
        // clear this flag themselves before they ship anything.
        group.groupLeader = gkTRUE;
    }
    void TearDown() override
    {
        delete group.protocolManager; // before the providers its protocols name
        // The group itself outlives TearDown, so it must not be left with a pointer to the deleted
        // manager.
        group.protocolManager = nullptr;
        for (SProvider *p : pool) {
            // A provider that entered the group's list has to leave it before the delete, or the
            // group would keep a dangling pointer when it is destroyed later.
            if (group.HoldsProvider(p))
                group.RemoveRealProvider(p, gkTRUE);
            delete p;
        }
    }
    SProtocolMgr &mgr() { return *group.protocolManager; }
    // The pool remembers each provider made here, so a test never deletes one, even when the
    // protocol that names it is already gone.
    SProvider *provider(NodeNum node, uint16_t instance)
    {
        auto *p = new SProvider(node, instance, 1, &group, 1, 0, 4, 4);
        pool.push_back(p);
        return p;
    }
    // The constructor already takes the first member, which is why the loop starts at 1:
    // failure(3) appends two more, failure(1) none. Every member has a new instance number, so two
    // failures never share a provider by accident.
    SFailureProtocol *failure(int members)
    {
        auto *f = new SFailureProtocol(kSuppFailureProcess, provider(2, next++), &group);
        for (int i = 1; i < members; ++i)
            f->AppendChangingMember(provider(2, next++), kSuppFailureProcess);
        return f;
    }
    // A join of a new joiner, with the group's attributes (or ones that batch nothing).
    SJoinProtocol *join(bool batchable = true)
    {
        // The temporary attributes are in place only while the constructor runs. They are then
        // deleted and the group's own put back, so later joins and the teardown see the originals.
        SGroupAttributes *kept = group.attributes;
        if (!batchable)
            group.attributes = attributes(0);
        auto *j = new SJoinProtocol(provider(2, next++), &group, gkFALSE);
        if (!batchable) {
            delete group.attributes;
            group.attributes = kept;
        }
        return j;
    }
    // Must stay declared before the reference below, which is bound to the object it holds.
    grsvtest::TestGroup made{"g1", attributes(GR_SV_BATCH_BOTH)};
    SGroup &group = *made;
    std::vector<SProvider *> pool;
    // Grows with each provider made by failure() and join(), which keeps instances on node 2
    // distinct. The join test passes 500 by hand where it wants the same instance twice.
    uint16_t next = 1;
};

// ---- the rings

TEST_F(ProtocolMgr, RingsGrowByTheStepAndKeepTheirOrder)
{
    const struct {
        // With 20 taken first, both ends of the ring have moved on by 20: 12 of the 32 entries fit
        // before the end and the other 20 continue at the start.
        int takenFirst; // taken out before the count is added: the entries wrap
        int added;
        int slots;
        const char *expansions;
        const char *why;
    } rows[] = {
        {0, 31, 32, "", "31 in 32 slots: no growth (one slot stays free)"},
        {0, 32, 64, "32 to 64;", "the 32nd fills the ring: it grows at once"},
        {20, 32, 64, "32 to 64;", "a ring whose entries wrap keeps their order when it grows"},
        {0, 64, 96, "32 to 64;64 to 96;", "a fixed step, not a doubling"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        // A manager of its own per row, so each begins with an unused ring and the growth of one
        // row can't carry into the next.
        SProtocolMgr m(&group, 0);
        for (int i = 0; i < row.takenFirst; ++i) {
            m.SaveUnsentProtocol(new Fake(kProtLeave, &group));
            // Given addresses, NextProtocol takes the entry out and moves the ring on. The
            // protocol then belongs to the caller, who deletes it.
            delete m.NextProtocol(m.unsentProtocols, &m.unsentPtr, &m.unsentFree, &m.unsentEntries, &m.unsentSlots);
        }
        std::vector<SVProtocol *> in;
        // Only the additions are traced, so the entries put in and taken out beforehand add
        // nothing to the list of expansions.
        const std::string out = grsvtest::traced([&] {
            for (int i = 0; i < row.added; ++i) {
                in.push_back(new Fake(kProtLeave, &group));
                m.SaveUnsentProtocol(in.back());
            }
        });
        std::string expansions;
        for (size_t at = out.find("Expanding ["); at != std::string::npos; at = out.find("Expanding [", at + 1)) {
            const size_t from = out.find("from [", at), to = out.find("] to [", at), end = out.find("] slots.", at);
            // Pins the ring's name as well: anything but "unsent" between the two texts shifts the
            // position of "from [".
            EXPECT_EQ(at + strlen("Expanding [unsent] queue "), from) << out.substr(at, 60);
            // Both "from [" and "] to [" are six characters long, hence the two sixes. A trace of
            // "from [32] to [64] slots." becomes "32 to 64;", and several growths are strung
            // together in order.
            expansions += out.substr(from + 6, to - from - 6) + " to " + out.substr(to + 6, end - to - 6) + ";";
        }
        EXPECT_EQ(row.expansions, expansions);
        EXPECT_EQ(row.slots, m.unsentSlots);
        ASSERT_EQ(row.added, m.unsentEntries);
        for (SVProtocol *p : in) {
            SVProtocol *got = m.NextProtocol(m.unsentProtocols, &m.unsentPtr, &m.unsentFree, &m.unsentEntries,
                                             &m.unsentSlots);
            // Compares addresses, so a growth that copied the wrapped part in the wrong order
            // would show up at the first entry out of place.
            EXPECT_EQ(p, got);
            delete got;
        }
        // An empty ring gives null and stays as it is.
        const SProtIndex ptr = m.unsentPtr, free = m.unsentFree;
        EXPECT_EQ(nullptr, m.NextProtocol(m.unsentProtocols, &m.unsentPtr, &m.unsentFree, &m.unsentEntries,
                                          &m.unsentSlots));
        // This overload gets values instead of addresses, so it can't move the ring. It has to
        // answer null for an empty one too.
        EXPECT_EQ(nullptr, m.NextProtocol(m.unsentProtocols, m.unsentPtr, m.unsentFree, m.unsentEntries, m.unsentSlots));
        EXPECT_EQ(0, m.unsentEntries);
        EXPECT_EQ(ptr, m.unsentPtr);
        EXPECT_EQ(free, m.unsentFree);
    }
}

TEST_F(ProtocolMgr, ADeletedManagerDeletesAndCountsEveryQueue)
{
    auto *m = new SProtocolMgr(&group, 0);
    Gone gone[5];
    Fake *held[5];
    for (int i = 0; i < 5; ++i) {
        held[i] = new Fake(i < 2 ? kProtLeave : kProtVotingTimeLimit, &group);
        held[i]->gone = &gone[i];
    }
    m->SaveUnsentProtocol(held[0]);
    m->SaveUnsentProtocol(held[1]);
    m->SaveSentProtocol(held[2]);
    // The long form of AddProtocol names the ring by its five fields and puts the protocol there
    // directly, without the sorting that ShipTheProtocol does.
    m->AddProtocol(held[3], "announce", &m->announceProtocols, &m->announcePtr, &m->announceFree, &m->announceEntries,
                   &m->announceSlots);
    // The transient slot is no ring and none of the expected lines counts it, so only its Gone
    // record shows that the manager deleted it.
    m->transientProtocol = held[4];
    const std::string out = grsvtest::traced([&] { delete m; });
    const char *lines[] = {
        "Deleted 2 unsent protocols from the protocol manager.",   "Deleted 1 sent protocols from the protocol manager.",
        "Deleted 0 failure protocols from the protocol manager.",  "Deleted 0 join protocols from the protocol manager.",
        "Deleted 0 subscribe protocols from the protocol manager.", "Deleted 1 announce protocols from the protocol manager.",
    };
    size_t at = 0;
    for (const char *line : lines) {
        const size_t found = out.find(line, at);
        EXPECT_NE(std::string::npos, found) << line << "\n" << out;
        // Each search starts where the last line was found, which checks the order as well as the
        // text. After a miss the position stays, so the remaining lines are still tested.
        at = found == std::string::npos ? at : found;
    }
    for (const Gone &g : gone)
        EXPECT_TRUE(g.gone);
}

// ---- scheduling and the transient slot

TEST_F(ProtocolMgr, TheLeadersOrderAndTheTransientSlot)
{
    const SProtocolToken current = group.protocolToken;
    // Has to differ from the group's token, or the S rows would test a current protocol.
    const SProtocolToken stale(40, 40);
    // A announcement, T transient (current token), S transient (stale token), R source
    // reflection, J join, F failure; x: one already executes when the rest arrive.
    const struct {
        const char *arrive, *expect;
        int dropped;
        const char *trace;
        ESVProtocolErrors error; // of the first refused one
        const char *why;
    } rows[] = {
        {"ATJ", "AJ", 1, "", kProtErrHasPendingProtocol,
         "the announcement first, the transient stays; then it meets the join and is refused"},
        {"T", "T", 0, "", kProtErrNoError, "a transient protocol alone runs and leaves the slot empty"},
        {"RR", "R", 0, "Saved a source reflection protocol:", kProtErrNoError, "a second reflection deletes the first"},
        {"ST", "T", 1, "The current transient protocol is old. Replace it with the new one.", kProtErrOldSequence,
         "a stale held transient gives way to a current one"},
        {"TS", "T", 1, "", kProtErrHasPendingProtocol, "a stale one finds the slot taken"},
        {"xT", "", 1, "Group has already  another protcol running. Drop the new protocol.", kProtErrOldSequence,
         "a current transient while one executes is dropped"},
        {"FRJT", "FRJ", 1, "", kProtErrHasPendingProtocol, "failures, the reflection, joins; the transient refused"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        // All rows share one group and its counters only add up, so each row compares the
        // difference.
        const int dropped = group.numberDroppedProtocols, mgrDropped = group.numberSProtMgrDropped;
        std::map<const SVProtocol *, char> kind;
        // Sized once and never grown, since the fakes keep pointers into it. Eight is more than
        // the longest arrival string needs.
        std::vector<Gone> gone(8);
        int made = 0;
        Fake *running = nullptr;
        std::string out = grsvtest::traced([&] {
            for (const char *k = row.arrive; *k != 0; ++k) {
                if (*k == 'x') {
                    running = new Fake(kProtLeave, &group);
                    // Placed in the executing slot directly, not shipped, so it never appears in
                    // the order that is compared below.
                    mgr().SetExecutingProtocol(running);
                    continue;
                }
                SVProtocol *p;
                switch (*k) {
                case 'A': p = new Fake(kProtResponsiveness, &group); break;
                case 'T': p = new Fake(kProtStateValueChange, &group, true); break;
                case 'S': p = new Fake(kProtExpel, &group, true); break;
                case 'R': p = new Fake(kProtSourceStateReflection, &group); break;
                case 'F': p = new Fake(kProtFailureLeave, &group); break;
                default: p = join();
                }
                // The token must be set before shipping, because a stale or current token decides
                // there which transient protocol keeps the slot.
                p->SetProtocolToken(*k == 'S' ? stale : current);
                // A join from the fixture is no Fake and leaves its Gone record unused. The index
                // still advances with every arrival.
                if (auto *f = dynamic_cast<Fake *>(p))
                    f->gone = &gone[static_cast<size_t>(made)];
                ++made;
                // Noted before shipping, since a refused protocol may be deleted inside that call.
                // From here on the pointer serves only as a key.
                kind[p] = *k;
                mgr().ShipTheProtocol(p);
            }
        });
        std::string got;
        // Traced as well, because a refusal can come this late: with ATJ the first call gives A,
        // and the second meets J, drops T and returns J.
        out += grsvtest::traced([&] {
            while (SVProtocol *p = mgr().GetNextProtocol()) {
                got += kind.count(p) != 0 ? kind[p] : '?';
                delete p;
            }
        });
        EXPECT_EQ(row.expect, got);
        EXPECT_EQ(nullptr, mgr().TransientProtocol());
        EXPECT_EQ(row.dropped, group.numberDroppedProtocols - dropped);
        EXPECT_EQ(row.dropped, group.numberSProtMgrDropped - mgrDropped);
        EXPECT_NE(std::string::npos, out.find(row.trace)) << out;
        if (row.error != kProtErrNoError) {
            bool found = false;
            // Protocols deleted by the loop above are gone too, so the error has to match as well.
            // Any one refused protocol with it is enough.
            for (const Gone &g : gone)
                found = found || (g.gone && g.error == row.error);
            EXPECT_TRUE(found);
        }
        if (running != nullptr)
            mgr().ClearExecutingProtocol();
    }
}

// ---- batching at the leader

TEST_F(ProtocolMgr, FailuresFoldIntoOne)
{
    const struct {
        int queued, added;
        bool queuedKept; // the queued protocol absorbs the new one
        const char *why;
    } rows[] = {
        {3, 1, true, "the queued one has more members"},
        {3, 4, false, "the new one has more"},
        {3, 3, true, "a tie goes to the older"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        SFailureProtocol *queued = failure(row.queued);
        mgr().ShipTheProtocol(queued);
        SFailureProtocol *added = failure(row.added);
        // Set by hand so that the check below can see AddProtocol clear it.
        group.groupState |= SGroup::kImplicitFailureRejected;
        EXPECT_EQ(1, mgr().AddProtocol(added));
        ASSERT_EQ(1, mgr().NumFailures());
        EXPECT_EQ(row.queuedKept ? static_cast<SVProtocol *>(queued) : added, mgr().QueuedFailure(0));
        // Nobody is lost in the merge, whichever protocol survives: 3 and 1 give 4, 3 and 4 give
        // 7, 3 and 3 give 6.
        EXPECT_EQ(row.queued + row.added, mgr().QueuedFailure(0)->NumChangingMembers());
        EXPECT_EQ(0u, group.groupState & SGroup::kImplicitFailureRejected);
        // Empties the failure queue, or the next row's first failure would fold into this one.
        delete mgr().GetNextProtocol();
    }
}

TEST_F(ProtocolMgr, AJoinGoesToTheFirstQueuedJoinThatTakesIt)
{
    // Three joins queued apart: the first batches with none.
    SJoinProtocol *q[3] = {join(false), join(), join()};
    for (SJoinProtocol *j : q)
        mgr().AddProtocol(j, "join", &mgr().joinProtocols, &mgr().joinPtr, &mgr().joinFree, &mgr().joinEntries,
                          &mgr().joinSlots);
    // The result is the queue's length, so 3 means that the new join was absorbed and took no
    // place of its own.
    EXPECT_EQ(3, mgr().AddProtocol(join()));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q[i], mgr().QueuedJoin(i));
    EXPECT_EQ(1, q[0]->NumChangingMembers());
    EXPECT_EQ(2, q[1]->NumChangingMembers()) << "the second took the new join's joiner";
    EXPECT_EQ(1, q[2]->NumChangingMembers());
    // One no queued join takes goes to the end.
    for (SJoinProtocol *j : q)
        j->AppendChangingMember(provider(2, 500)); // same instance everywhere: nobody batches it
    SJoinProtocol *last = join();
    last->AppendChangingMember(provider(2, 500));
    EXPECT_EQ(4, mgr().AddProtocol(last));
    EXPECT_EQ(last, mgr().QueuedJoin(3));
}

// ---- shipping

TEST_F(ProtocolMgr, OffTheLeaderShippedProtocolsWaitInSent)
{
    group.groupLeader = gkFALSE;
    Fake *p[3] = {new Fake(kProtLeave, &group, true), new Fake(kProtSubscribe, &group),
                  new Fake(kProtExpel, &group, true)};
    for (Fake *f : p)
        mgr().SaveUnsentProtocol(f);
    // Three shipped are two in sent and one in the subscribe queue, which has its own place even
    // off the leader.
    EXPECT_EQ(3, mgr().SendToGL());
    EXPECT_EQ(0, mgr().NumUnsent());
    ASSERT_EQ(2, mgr().NumSent());
    EXPECT_EQ(p[0], mgr().Sent(0));
    EXPECT_EQ(p[2], mgr().Sent(1));
    ASSERT_EQ(1, mgr().NumSubscribes());
    EXPECT_EQ(p[1], mgr().QueuedSubscribe(0));
    for (Fake *f : p) {
        EXPECT_NE(0u, f->GetState() & kPrStatSubmitted);
        EXPECT_EQ(1, f->stickySends) << "sent sticky, once";
        EXPECT_EQ(0, f->plainSends);
    }
    EXPECT_EQ(0, mgr().SendToGL()) << "nothing left to ship";
}

TEST_F(ProtocolMgr, ANewLeaderShipsItsSentProtocolsToItself)
{
    group.groupLeader = gkFALSE;
    Fake *sentFailure = new Fake(kProtFailureLeave, &group);
    Fake *sentAnnouncement = new Fake(kProtResponsiveness, &group);
    mgr().SaveUnsentProtocol(sentFailure);
    mgr().SaveUnsentProtocol(sentAnnouncement);
    // Shipped while another daemon leads, so both are in sent, each with one sticky send, when the
    // leadership changes.
    ASSERT_EQ(2, mgr().SendToGL());
    Fake *unsent = new Fake(kProtStateValueChange, &group, true);
    unsent->SetProtocolToken(group.protocolToken);
    mgr().SaveUnsentProtocol(unsent);
    Fake *running = new Fake(kProtLeave, &group);
    mgr().SetExecutingProtocol(running);
    // Marks this daemon's vote as already submitted, the case in which a resend must repeat the
    // vote.
    running->OrState(kPrStatExecutingVoteSubmitted);

    group.groupLeader = gkTRUE;
    group.groupState |= SGroup::kGroupResendRequests;
    // Counts the two from sent and the one from unsent. The repeated vote of the running protocol
    // isn't part of it, and the transient one counts although it is then dropped.
    EXPECT_EQ(3, mgr().SendToGL());
    EXPECT_EQ(1, running->votesSent);
    EXPECT_EQ(1, sentFailure->stickySends) << "on the leader, sorted into its queues: not sent again";
    EXPECT_EQ(0u, group.groupState & SGroup::kGroupResendRequests);
    EXPECT_EQ(0, mgr().NumSent());
    EXPECT_EQ(0, mgr().NumUnsent());
    ASSERT_EQ(1, mgr().NumFailures());
    EXPECT_EQ(sentFailure, mgr().QueuedFailure(0));
    EXPECT_EQ(1, mgr().NumAnnounces());
    EXPECT_EQ(nullptr, mgr().TransientProtocol()) << "a running protocol drops a current transient one";
    mgr().ClearExecutingProtocol();
    // Nothing pending: the bit stays until something is shipped.
    group.groupState |= SGroup::kGroupResendRequests;
    // These two calls take out the failure and the announcement, leaving nothing to ship.
    delete mgr().GetNextProtocol();
    delete mgr().GetNextProtocol();
    EXPECT_EQ(0, mgr().SendToGL());
    EXPECT_NE(0u, group.groupState & SGroup::kGroupResendRequests);
}

TEST_F(ProtocolMgr, QueriesAndExecution)
{
    EXPECT_FALSE(mgr().JoinIsReady());
    mgr().ShipTheProtocol(join());
    EXPECT_TRUE(mgr().JoinIsReady());
    EXPECT_EQ(1, mgr().NumberOfPendingJoins(gkTRUE));
    mgr().ShipTheProtocol(failure(1));
    EXPECT_FALSE(mgr().JoinIsReady()) << "a failure runs first";
    EXPECT_FALSE(mgr().HaveUnreadyFailures()) << "no source group";
    std::string out = grsvtest::traced([&] { mgr().ExecuteCurrent(); });
    EXPECT_NE(std::string::npos, out.find("No protocol to execute in ExecuteCurrent.")) << out;
    // A one-phase protocol of the leader alone completes and is cleared; the group is idle.
    grsvtest::setNodes(group, {kMe});
    auto *leave = new Fake(kProtLeave, &group, true);
    leave->SetNumPhases(1);
    Gone gone;
    // The protocol may be deleted on completion, so its end is read from this record and not
    // through the pointer.
    leave->gone = &gone;
    // Handed over directly, past the queues: the join and the failure shipped above stay where
    // they are, and the group still counts as idle afterwards.
    mgr().ExecuteThisProtocol(leave);
    if (mgr().GetCurrentProtocol() != nullptr) // its broadcast went out: applied on the next step
        mgr().ExecuteCurrent();
    EXPECT_TRUE(gone.gone);
    EXPECT_EQ(nullptr, mgr().GetCurrentProtocol());
    EXPECT_NE(0u, group.groupState & SGroup::kGroupIdle);
    EXPECT_EQ(0u, group.groupState & SGroup::kGroupRunningProtocol);
    out = grsvtest::traced([&] { mgr().ClearExecutingProtocol(); });
    EXPECT_NE(std::string::npos, out.find("SProtocolMgr::ClearExecutingProtocol(), but executingProtocol == NULL."));
    // Off the leader, the joins in sent count.
    group.groupLeader = gkFALSE;
    mgr().SaveUnsentProtocol(join());
    mgr().SendToGL();
    // The join shipped at the start is still in the leader's join queue, so a result of 1 shows
    // that only the one in sent is counted here.
    EXPECT_EQ(1, mgr().NumberOfPendingJoins(gkFALSE));
}

} // namespace
