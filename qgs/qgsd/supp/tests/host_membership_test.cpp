// The host-membership group: its protocol queue's run batching over real joins and
// failures of one group.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr_host.h>
#include <grsv_provider.h>

#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

// Drives the protocol manager of one host-membership group by hand: protocols are saved as unsent,
// SendToGL moves the valid ones to the sent queue, merging neighbours of one type, and
// GetNextProtocol hands them out oldest first. The fixture installs that manager in a group this
// daemon leads and keeps the providers its protocols name. A scripted protocol replaces the real
// joins and failures where a test must see validity, sending or deletion. States and types the
// queue refuses are tried in death tests, so the assertion ends a child process.
constexpr NodeNum kMe = 1;

// A protocol of any type; gone, when given, becomes 1 at its deletion, 2 when it was
// told it is invalid first.
class Fake : public SVProtocol {
public:
    Fake(ESVProtocolType t, SGroup *g, bool valid) : SVProtocol(t, g, nullptr, nullptr), valid(valid) {}
    ~Fake() override
    {
        // Writes through the pointer whoever does the delete, so a test learns of the deletion
        // without touching the freed object; the int must outlive the protocol.
        if (gone != nullptr)
            *gone = told ? 2 : 1;
    }
    Boolean IsProtocolValid() override { return valid ? gkTRUE : gkFALSE; }
    void ProtocolIsInvalid() override { told = true; }
    // Counts calls only, so a test can show that the queue's own SendToGL never asks the protocol
    // to send itself.
    void SendToGL(Boolean) override { ++sends; }
    bool valid, told = false;
    int *gone = nullptr;
    int sends = 0;
};

class HostQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
        // Set by hand: the group is made without nodes, so no meta group is laid out to fill it
        // in.
        group.groupLeader = gkTRUE;
        // The group was made with a protocol queue already, which has to go before its pointer is
        // overwritten.
        delete group.protocolManager;
        group.protocolManager = host = new SProtocolMgrHostMbr(&group, 128);
    }
    void TearDown() override
    {
        delete group.protocolManager; // before the providers its protocols name
        // The group's own teardown deletes this pointer again; null makes that second delete do
        // nothing.
        group.protocolManager = nullptr;
        for (SProvider *p : pool)
            delete p;
    }
    // A member on node 2, so another daemon's while this one is node 1. The fixture owns it until
    // TearDown, so protocols may name it throughout a test.
    SProvider *provider(uint16_t instance)
    {
        auto *p = new SProvider(2, instance, 1, &group, 1, 0, 4, 4);
        pool.push_back(p);
        return p;
    }
    // Declared before the reference below, which binds to the group it holds.
    grsvtest::TestGroup made{"HostMembership", grsvtest::attributesOf(GR_SV_BATCH_BOTH, 1, "HostMembership")};
    SGroup &group = *made;
    SProtocolMgrHostMbr *host = nullptr;
    std::vector<SProvider *> pool;
};

TEST_F(HostQueue, RunBatching)
{
    // Each letter one unsent protocol, oldest first: J a join, F a failure (each of a new
    // member), D a join of the member the previous join names, X an invalid join. The
    // protocols put into sent: the index of the one kept and its members' count.
    struct Kept {
        int index, members;
    };
    // For JJFJ the joins name instances 1, 2 and 4 and the failure 3. Entry 0 takes in entry 1's
    // joiner and holds two; the failure ends that run, so entries 2 and 3 stay with one each.
    const struct {
        const char *queued;
        std::vector<Kept> sent;
        const char *why;
    } rows[] = {
        {"JJJ", {{0, 3}}, "one run of joins: one join holding the three"},
        {"FJF", {{0, 1}, {1, 1}, {2, 1}}, "three runs of one"},
        {"JJX", {{0, 2}}, "an invalid protocol is reported and deleted; the run before it is still kept"},
        {"JJFJ", {{0, 2}, {2, 1}, {3, 1}}, "runs keep their order: no join passes the failure"},
        {"FF", {{0, 2}}, "failures batch as joins do"},
        {"JD", {{0, 1}, {1, 1}}, "a join that cannot take the other's joiner leaves it its own protocol"},
        {"X", {}, "nothing valid: nothing kept"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.queued) + ": " + row.why);
        std::vector<SVProtocol *> in;
        std::vector<Fake *> invalid;
        int gone[8] = {};
        uint16_t instance = 1;
        for (const char *c = row.queued; *c != '\0'; ++c) {
            SVProtocol *p = nullptr;
            if (*c == 'J')
                p = new SJoinProtocol(provider(instance++), &group, gkFALSE);
            else if (*c == 'D')
                p = new SJoinProtocol(provider(instance - 1), &group, gkFALSE);
            else if (*c == 'F')
                p = new SFailureProtocol(kSuppFailureNodeGone, provider(instance++), &group);
            else {
                // Typed as a join, so only its validity sets it apart from a J.
                auto *f = new Fake(kProtJoin, &group, false);
                f->gone = &gone[invalid.size()];
                invalid.push_back(f);
                p = f;
            }
            in.push_back(p);
            host->SaveUnsentProtocol(p);
        }
        // The result counts protocols after merging, not those queued: JJJ gives 1. A mismatch
        // stops the test here, before the loops below index the sent queue.
        ASSERT_EQ(static_cast<int>(row.sent.size()), host->SendToGL());
        for (size_t i = 0; i < invalid.size(); ++i)
            EXPECT_EQ(2, gone[i]) << "the invalid protocol is reported and deleted";
        EXPECT_EQ(0, host->NumUnsent());
        ASSERT_EQ(static_cast<int>(row.sent.size()), host->NumSent());
        for (size_t i = 0; i < row.sent.size(); ++i) {
            SVProtocol *p = host->Sent(static_cast<int>(i));
            // The survivor of a run is its first protocol, the same object. Entries merged into it
            // are never looked at again through this vector.
            EXPECT_EQ(in[row.sent[i].index], p) << "sent " << i;
            EXPECT_EQ(row.sent[i].members, p->NumChangingMembers()) << "sent " << i;
            EXPECT_NE(0u, p->GetState() & kPrStatSubmitted);
        }
        EXPECT_EQ(0, host->NumJoins()) << "the leader's queues stay unused";
        EXPECT_EQ(0, host->NumFailures());
        for (size_t i = 0; i < row.sent.size(); ++i) {
            SVProtocol *p = host->GetNextProtocol();
            EXPECT_EQ(in[row.sent[i].index], p) << "taken oldest first";
            // A protocol taken from the queue belongs to the caller. Draining them all also lets
            // the next row's counts start from zero.
            delete p;
        }
        EXPECT_EQ(nullptr, host->GetNextProtocol());
    }
}

TEST_F(HostQueue, NothingShippedAndOnlySentServesTheDriver)
{
    // No message goes out, whatever the resend bit says, and unsent is not read by
    // GetNextProtocol.
    group.groupState |= SGroup::kGroupResendRequests;
    auto *kept = new Fake(kProtJoin, &group, true);
    host->SaveUnsentProtocol(kept);
    EXPECT_EQ(nullptr, host->GetNextProtocol());
    const std::string out = grsvtest::traced([&] { EXPECT_EQ(1, host->SendToGL()); });
    EXPECT_EQ(0, kept->sends);
    EXPECT_NE(std::string::npos, out.find("Sent [1] protocols to the GL!")) << out;
    // SendToGL leaves the resend bit as it found it.
    EXPECT_NE(0u, group.groupState & SGroup::kGroupResendRequests);
    EXPECT_EQ(kept, host->GetNextProtocol());
    delete kept;
    const std::string none = grsvtest::traced([&] { EXPECT_EQ(0, host->SendToGL()); });
    EXPECT_NE(std::string::npos, none.find("In ProtocolMgrHostMbr::SendToGL - no protocols to be sent.")) << none;
    // An empty subscribe queue: nothing unsent is touched.
    host->SaveUnsentProtocol(new Fake(kProtJoin, &group, true));
    // Works on the subscribe queue alone, so the join just saved as unsent must still be counted.
    host->RejectUnsentSubscriptions();
    EXPECT_EQ(1, host->NumUnsent());
}

TEST_F(HostQueue, WhatNoHostMembershipQueueHoldsEndsTheDaemon)
{
    const struct {
        // Plain function pointers, so the lambdas capture nothing and get the group and queue as
        // arguments.
        void (*run)(SGroup *, SProtocolMgrHostMbr *);
        const char *trace;
    } misuses[] = {
        {[](SGroup *g, SProtocolMgrHostMbr *m) {
             m->SaveUnsentProtocol(new Fake(kProtLeave, g, true));
             m->SendToGL();
         },
         "Unsupported unsent protocol type for host membership group!(.|\n)*Failed assertion: "
         "\\(_pType == SVProtocol::kProtJoin\\) \\|\\| \\(_pType == SVProtocol::kProtFailureLeave\\)"},
        {[](SGroup *g, SProtocolMgrHostMbr *m) {
             m->SaveUnsentProtocol(new Fake(kProtJoin, g, true));
             // Changed after saving, so the protocol sits in the unsent queue with a state
             // SendToGL does not accept there.
             m->Unsent(0)->SetState(kPrStatExecuting);
             m->SendToGL();
         },
         "Unsent protocol is not in unsent state!(.|\n)*Failed assertion: SVProtocol::kPrStatSubmitted & _pState"},
        {[](SGroup *g, SProtocolMgrHostMbr *m) {
             // Puts a join straight into the subscribe queue by passing that queue's own fields.
             m->AddProtocol(new Fake(kProtJoin, g, true), "subscribe", &m->subscribeProtocols, &m->subscribePtr,
                            &m->subscribeFree, &m->subscribeEntries, &m->subscribeSlots);
             m->RejectUnsentSubscriptions();
         },
         "Rejecting pending subscriptions, should be nothing but subscribe protocols here!(.|\n)*"
         "Failed assertion: SVProtocol::kProtSubscribe == _protPtr->GetType\\(\\)"},
    };
    // Each misuse runs in a child process, so this process's queue stays empty for the next row.
    // Only the child's stderr is matched, hence descriptor 1 is first pointed at descriptor 2.
    for (const auto &m : misuses)
        EXPECT_DEATH(
            {
                dup2(2, 1);
                m.run(&group, host);
            },
            m.trace);
    // One found submitted already is traced and goes (no queue holds it any more).
    auto *early = new Fake(kProtJoin, &group, true);
    int gone = 0;
    early->gone = &gone;
    host->SaveUnsentProtocol(early);
    // The same trace as the second misuse above, but here the asserted submitted bit is set, so
    // the daemon goes on.
    early->SetState(kPrStatSubmitted);
    const std::string out = grsvtest::traced([&] { EXPECT_EQ(0, host->SendToGL()); });
    EXPECT_NE(std::string::npos, out.find("Unsent protocol is not in unsent state!")) << out;
    // 1 rather than 2: it was deleted without being told it is invalid.
    EXPECT_EQ(1, gone);
}

} // namespace
