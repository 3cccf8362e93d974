// The host-membership group: its protocol queue's run batching over real joins and
// failures of one group; the group itself on the broadcast layer's double, this daemon
// the name server of a domain of nodes 1, 2 and 5, its clients on real sockets.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_group_host_mbr.h>
#include <grsv_group_names.h>
#include <grsv_join_protocol.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr_host.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <pbs_double.h>

#include "grsv_decode_bcast.h"
#include "grsv_ns_fixture_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;
using grsvtest::u16;
using grsvtest::u32;

// A protocol of any type; gone, when given, becomes 1 at its deletion, 2 when it was
// told it is invalid first.
class Fake : public SVProtocol {
public:
    Fake(ESVProtocolType t, SGroup *g, bool valid) : SVProtocol(t, g, nullptr, nullptr), valid(valid) {}
    ~Fake() override
    {
        if (gone != nullptr)
            *gone = told ? 2 : 1;
    }
    Boolean IsProtocolValid() override { return valid ? gkTRUE : gkFALSE; }
    void ProtocolIsInvalid() override { told = true; }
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
        group.groupLeader = gkTRUE;
        delete group.protocolManager;
        group.protocolManager = host = new SProtocolMgrHostMbr(&group, 128);
    }
    void TearDown() override
    {
        delete group.protocolManager; // before the providers its protocols name
        group.protocolManager = nullptr;
        for (SProvider *p : pool)
            delete p;
    }
    SProvider *provider(uint16_t instance)
    {
        auto *p = new SProvider(2, instance, 1, &group, 1, 0, 4, 4);
        pool.push_back(p);
        return p;
    }
    grsvtest::TestGroup made{"g1", grsvtest::attributesOf(GR_SV_BATCH_BOTH, 1, "g1")};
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
                auto *f = new Fake(kProtJoin, &group, false);
                f->gone = &gone[invalid.size()];
                invalid.push_back(f);
                p = f;
            }
            in.push_back(p);
            host->SaveUnsentProtocol(p);
        }
        ASSERT_EQ(static_cast<int>(row.sent.size()), host->SendToGL());
        for (size_t i = 0; i < invalid.size(); ++i)
            EXPECT_EQ(2, gone[i]) << "the invalid protocol is reported and deleted";
        EXPECT_EQ(0, host->NumUnsent());
        ASSERT_EQ(static_cast<int>(row.sent.size()), host->NumSent());
        for (size_t i = 0; i < row.sent.size(); ++i) {
            SVProtocol *p = host->Sent(static_cast<int>(i));
            EXPECT_EQ(in[row.sent[i].index], p) << "sent " << i;
            EXPECT_EQ(row.sent[i].members, p->NumChangingMembers()) << "sent " << i;
            EXPECT_NE(0u, p->GetState() & kPrStatSubmitted);
        }
        EXPECT_EQ(0, host->NumJoins()) << "the leader's queues stay unused";
        EXPECT_EQ(0, host->NumFailures());
        for (size_t i = 0; i < row.sent.size(); ++i) {
            SVProtocol *p = host->GetNextProtocol();
            EXPECT_EQ(in[row.sent[i].index], p) << "taken oldest first";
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
    EXPECT_NE(0u, group.groupState & SGroup::kGroupResendRequests);
    EXPECT_EQ(kept, host->GetNextProtocol());
    delete kept;
    const std::string none = grsvtest::traced([&] { EXPECT_EQ(0, host->SendToGL()); });
    EXPECT_NE(std::string::npos, none.find("In ProtocolMgrHostMbr::SendToGL - no protocols to be sent.")) << none;
    // An empty subscribe queue: nothing unsent is touched.
    host->SaveUnsentProtocol(new Fake(kProtJoin, &group, true));
    host->RejectUnsentSubscriptions();
    EXPECT_EQ(1, host->NumUnsent());
}

TEST_F(HostQueue, WhatNoHostMembershipQueueHoldsEndsTheDaemon)
{
    const struct {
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
             m->Unsent(0)->SetState(kPrStatExecuting);
             m->SendToGL();
         },
         "Unsent protocol is not in unsent state!(.|\n)*Failed assertion: SVProtocol::kPrStatSubmitted & _pState"},
        {[](SGroup *g, SProtocolMgrHostMbr *m) {
             m->AddProtocol(new Fake(kProtJoin, g, true), "subscribe", &m->subscribeProtocols, &m->subscribePtr,
                            &m->subscribeFree, &m->subscribeEntries, &m->subscribeSlots);
             m->RejectUnsentSubscriptions();
         },
         "Rejecting pending subscriptions, should be nothing but subscribe protocols here!(.|\n)*"
         "Failed assertion: SVProtocol::kProtSubscribe == _protPtr->GetType\\(\\)"},
    };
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
    early->SetState(kPrStatSubmitted);
    const std::string out = grsvtest::traced([&] { EXPECT_EQ(0, host->SendToGL()); });
    EXPECT_NE(std::string::npos, out.find("Unsent protocol is not in unsent state!")) << out;
    EXPECT_EQ(1, gone);
}

// ---- the group

constexpr int32_t kToken = 41;

using grsvtest::fieldsOf;
using grsvtest::providersIn;

std::vector<uint8_t> fromHex(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class HostMembership : public grsvtest::OnANameServer {
protected:
    void SetUp() override
    {
        OnANameServer::SetUp();
        // Nodes 1 and 2, then 5; node 6 still being inserted.
        ns_end_name_server(ns);
        ns = ns_as_name_server(DomainId(kMe, 3), 2);
        gNS.thePMNodeList->setNode(5);
        ns->AddNode(5, 1);
        gNS.thePMNodeList->setNode(6);
        ns->AddNode(6, 1)->removeOnAbort = 1;
        host = static_cast<SGroupHostMbr *>(SSuppControl::gSSuppControl->FindGroup(SGroupName("HostMembership")));
    }
    std::vector<std::string> providers() const
    {
        std::vector<std::string> out;
        for (SProvider *p : host->ProvidersInOrder())
            out.push_back(std::to_string(p->GetProviderId()->node) + "." +
                          std::to_string(p->GetProviderId()->GetInst()));
        return out;
    }
    SGroupHostMbr *host = nullptr;
};

// The one instance, from its registry's set-up to its end, step by step.
TEST_F(HostMembership, ServesItsSubscribersFromTheNameServersMetaGroup)
{
    ASSERT_NE(nullptr, host) << "the registry's set-up built it";
    EXPECT_TRUE(SGroupHostMbr::fkHostMbrGroupInstanceExists);
    EXPECT_EQ(uint32_t(SGroup::kGroupNotInserted), host->groupState);
    EXPECT_NE(nullptr, dynamic_cast<SProtocolMgrHostMbr *>(host->protocolManager));
    EXPECT_EQ(128, host->protocolManager->protocolArraySlots);
    EXPECT_EQ(1, host->NumNodesInGroup());
    EXPECT_EQ(1, host->NumValidNodesInGroup());
    // Before any subscription the group is in no meta group: the layer's news of nodes
    // (which goes to the meta group's group object) reaches nothing.
    EXPECT_EQ(nullptr, host->metaGroup);
    EXPECT_EQ(nullptr, ns->supData);
    EXPECT_EQ(0, host->NumProviders());

    // The first subscription attaches the group and waits for the insertion.
    grsvtest::Client subscriberClient;
    std::string out = grsvtest::traced([&] {
        new SSubscriber(subscriberClient.supplicant, kToken, GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, 9, host,
                        new SGroupName("HostMembership"), nullptr);
    });
    EXPECT_NE(std::string::npos, out.find("Ready to call MGInsertSelf for group name [ZtheNameServerXY]")) << out;
    EXPECT_EQ(host, ns->supData);
    EXPECT_EQ(ns, host->metaGroup);
    EXPECT_EQ(kSubscriber, host->creationType);
    EXPECT_EQ(uint32_t(SGroup::kGroupInsertPending | SGroup::kGroupNeedsPriming), host->groupState);
    EXPECT_TRUE(subscriberClient.notices().empty()) << "answered only after the insertion";
    out = grsvtest::traced([] { DelayedJob::dispatchAll(); });
    EXPECT_NE(std::string::npos, out.find("Added node number[5] to HostMembership group.")) << out;
    EXPECT_EQ((std::vector<std::string>{"1.0", "2.0", "5.0"}), providers())
        << "the walk ends at node 6, whose own insertion is not complete";
    EXPECT_EQ(1, host->NumLocalProviders()) << "this node's";
    EXPECT_EQ(uint32_t(SGroup::kGroupIdle), host->groupState & ~uint32_t(SGroup::kGroupRunningProtocol));
    auto notices = subscriberClient.notices();
    ASSERT_EQ(1u, notices.size()) << "the subscription's answer, no join notice";
    EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0));
    EXPECT_EQ((std::vector<std::string>{"1.0", "2.0", "5.0"}), providersIn(fieldsOf(notices[0], 16)[16]));

    // Node 7 enters: a join of (7,0,0), approved, its subscriber told.
    host->MetaGroupInsertDone(7);
    EXPECT_EQ(3, host->NumProviders()) << "a joiner until its join runs";
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<std::string>{"1.0", "2.0", "5.0", "7.0"}), providers());
    notices = subscriberClient.notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0)) << "the join told as a subscription notice";
    EXPECT_NE(0u, u32(notices[0], 12) & GR_SV_SUBSCRIPTION_DELTA_JOIN);
    auto fields = fieldsOf(notices[0], 16);
    EXPECT_EQ((std::vector<std::string>{"7.0"}), providersIn(fields[32])) << "the joiner";
    EXPECT_EQ(1, host->protocolManager->approvedJoins);

    // Node 2 leaves: a failure of (2,0,0), reason node gone.
    host->MetaGroupDeleteDone(2);
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<std::string>{"1.0", "5.0", "7.0"}), providers());
    notices = subscriberClient.notices();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(kSNoTypeSubscription, u16(notices[0], 0));
    EXPECT_NE(0u, u32(notices[0], 12) & GR_SV_SUBSCRIPTION_DELTA_LEAVE);
    fields = fieldsOf(notices[0], 16);
    EXPECT_EQ((std::vector<std::string>{"2.0"}), providersIn(fields[32])) << "the leaver";
    EXPECT_EQ(0u, fields.count(64)) << "a subscriber gets leave information only for died or deconfigured adapters";
    EXPECT_EQ(1, host->protocolManager->approvedFailures);

    // A node never seen leaves.
    out = grsvtest::traced([&] { host->MetaGroupDeleteDone(9); });
    EXPECT_NE(std::string::npos, out.find("Deleted node [9]not found in host membership nodeTable!")) << out;
    DelayedJob::dispatchAll();
    EXPECT_TRUE(subscriberClient.notices().empty());

    // A client's join is refused.
    grsvtest::Client joiner;
    SClientJoin request;
    request.groupName = "HostMembership";
    request.instance = 1;
    request.clientLevel = 4;
    joiner.supplicant->HandleJoin(request);
    DelayedJob::dispatchAll();
    const auto refused = joiner.notices();
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ(kSNoTypeDelayedError, u16(refused[0], 0));
    EXPECT_EQ(uint32_t(kSReqTypeJoin), u32(refused[0], 12));
    EXPECT_EQ(uint32_t(GR_SV_INVALID_GROUP), u32(refused[0], 16));
    EXPECT_EQ(11, GR_SV_INVALID_GROUP);
    EXPECT_EQ((std::vector<std::string>{"1.0", "5.0", "7.0"}), providers());

    // A peer's message (a prime request laid out by gswire/supp.py): through the name
    // server's meta group it goes to the name server, never to the group; handed to the
    // group as a layer would hand it a supplicant message, it is dropped and counted. The
    // daemon goes on either way.
    const std::string hex = grsvtest::commandOutput(std::string("PYTHONDONTWRITEBYTECODE=1 python3 ") +
                                                    REQUEST_BYTES + " " + GSWIRE_DIR + " prime 0 2 1 1 2 0 0 10 10");
    ASSERT_FALSE(hex.empty());
    const std::vector<uint8_t> prime = fromHex(hex);
    const int dropped = host->numberSDaemonMsgDropped;
    grsvtest::deliverFrom(ns, prime, 2, kSupplicantMessage);
    EXPECT_EQ(dropped, host->numberSDaemonMsgDropped);
    PBContainer *c = grsvtest::containerOf(prime);
    c->SetSourceNode(2);
    out = grsvtest::traced([&] { host->IncomingMessage(c); });
    c->DecrementReferenceCount();
    EXPECT_EQ(dropped + 1, host->numberSDaemonMsgDropped);
    EXPECT_NE(std::string::npos, out.find("Message for the HostMembership group dropped")) << out;
    EXPECT_EQ((std::vector<std::string>{"1.0", "5.0", "7.0"}), providers());

    // A second instance ends the daemon.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            new SGroupHostMbr;
        },
        "HostMembership SGroup already exists!  Cannot create another!(.|\n)*Failed assertion: "
        "!fkHostMbrGroupInstanceExists");
    // And so does every refused operation, naming itself.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            host->SubmitProtocolProposal(nullptr);
        },
        "Routine SGroupHostMbr::SubmitProtocolProposal should never be called\\.");

    // Node 5 leaves too; then this daemon leaves the meta group (as the layer erases it):
    // every provider goes from the lists and the node table, the local one too; the
    // group can go after that.
    host->MetaGroupDeleteDone(5);
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<std::string>{"1.0", "7.0"}), providers());
    EXPECT_EQ(1u, subscriberClient.notices().size());
    host->DetachMetaGroup();
    ns->supData = nullptr;
    host->SelfDeletedCallback();
    EXPECT_EQ(0, host->NumProviders());
    EXPECT_EQ(0, host->NumLocalProviders());
    for (NodeNum n : {5, 7})
        EXPECT_GE(0, host->nodeTable->NumberMembers(n)) << "node " << n << "'s entry holds no member (or is gone)";
    EXPECT_NE(0u, host->groupState & SGroup::kGroupNotInserted);
    // A later subscription attaches the group again; an insertion that fails (the name
    // server's meta group not yet formed) refuses it (the refused subscriber goes with
    // its subscription) and leaves the group not inserted.
    grsvtest::Client lateClient;
    new SSubscriber(lateClient.supplicant, kToken, GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, 9, host,
                    new SGroupName("HostMembership"), nullptr);
    EXPECT_EQ(host, ns->supData);
    ns->MGData.justCreated = 1;
    DelayedJob::dispatchAll();
    ns->MGData.justCreated = 0;
    EXPECT_EQ(nullptr, ns->supData);
    EXPECT_EQ(nullptr, host->metaGroup);
    EXPECT_NE(0u, host->groupState & SGroup::kGroupNotInserted);
    const auto lateNotices = lateClient.notices();
    ASSERT_EQ(1u, lateNotices.size());
    EXPECT_EQ(kSNoTypeDelayedError, u16(lateNotices[0], 0));
    EXPECT_EQ(uint32_t(GR_SV_UNKNOWN_GROUP), u32(lateNotices[0], 16));
    EXPECT_EQ(0, host->NumProviders());
    // The subscriber still listed goes with its client; the group object stays the
    // registry's for the process's life.
    for (SVSuppIndex i = 0; i < host->subscriberLocalListSlots; ++i)
        if (SSubscriber *sub = host->subscriberLocalList[i])
            delete host->RemoveSubscriber(i, sub->GetNodeListPosition());
}

} // namespace
