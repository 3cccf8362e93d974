// Joining, changing and leaving a domain over the reliable messaging double, in a process
// of its own: the layer starts outside any domain here (the other tests form one).
#include "pbs_test_util.h"

using namespace pbstest;

namespace {

// The name server's group, led by node 2, with the layer started and no domain.
MGGroup *outside()
{
    MGGroup *&ns = ns_slot();
    if (ns == nullptr) {
        ns = new MGGroup("ZtheNameServerXY", 0);
        ns->AddNode(2, 3);
        ns->AddNode(kMe, 7);
        DispatchControl::InitDispatchControl();
        setenv("QGSD_PRM_SOCK", "grsv", 1);
        pbs_init(ns);
    }
    return ns;
}

PBContainer *ns_broadcast(const DomainId &d, unsigned seq)
{
    PBContainer *m = message(kSupplicantBroadcast, 4);
    m->header().setDomain(d);
    m->header().setGroup(outside()->currentGroupToken);
    m->header().setSequenceNumber(SequenceNum(static_cast<unsigned short>(seq)));
    m->header().setLowWaterMark(SequenceNum(static_cast<unsigned short>(seq - 1)));
    m->header().ackFlag = kAckRequired;
    m->message->daemonReleaseLevel = 10;
    return as_received(m);
}

} // namespace

// Admitted by broadcast 40: it is held and acknowledged at once; a takeover's broadcast
// 41 under a new id is held and counted with the old id still accepted; leaving keeps
// only the wildcard record.
TEST(Domain, JoinChangeAndLeave)
{
    grsvtest::fixed_time(0x61F);
    gMyNodeId = NodeId(kMe, 7);
    MGGroup *ns = outside();
    EXPECT_EQ(1, records());
    EXPECT_EQ(gkFALSE, PBstatic.weAreInADomain);
    EXPECT_EQ(0, pbs_reinit()) << "nothing to leave";
    EXPECT_EQ(1, records());

    prm_double::reset();
    const DomainId first(2, 3), second(2, 4);
    PBContainer *admit = ns_broadcast(first, 40);
    pbs_join_domain(ns, admit);
    admit->DecrementReferenceCount();
    EXPECT_EQ(gkTRUE, PBstatic.weAreInADomain);
    EXPECT_EQ(40, ns->highWaterMark.GetValue());
    EXPECT_EQ(39, ns->lowWaterMark.GetValue());
    EXPECT_EQ(1, ns->recoveryCache.numberOfEntries());
    DispatchControl::SetGlobalTime();
    DelayedJob::dispatchAll();
    ASSERT_EQ(1u, prm_double::sends().size());
    EXPECT_EQ(unsigned(kAck), head(prm_double::sends()[0]).type);
    EXPECT_EQ(40u, head(prm_double::sends()[0]).seq);
    EXPECT_EQ(std::vector<int>{2}, prm_double::sends()[0].nodes);

    PBContainer *takeover = ns_broadcast(second, 41);
    pbs_new_domain_ID(first, second, takeover);
    takeover->DecrementReferenceCount();
    EXPECT_EQ(41, ns->highWaterMark.GetValue());
    EXPECT_EQ(2, ns->recoveryCache.numberOfEntries());
    ASSERT_EQ(3, records());
    EXPECT_EQ(second, PBstatic.domainInfoList->domainID);
    EXPECT_EQ(first, PBstatic.domainInfoList->next->domainID);
    // Both ids reach the group.
    news().clear();
    EXPECT_EQ(1, pbs_process_input_message(2, ns_broadcast(first, 42)));
    EXPECT_EQ(1, pbs_process_input_message(2, ns_broadcast(second, 43)));
    EXPECT_EQ(2u, news().size());

    pbs_reinit();
    EXPECT_EQ(1, records());
    EXPECT_EQ(kWildCardDomainId, PBstatic.domainInfoList->domainID.nodeNum);
    EXPECT_EQ(gkFALSE, PBstatic.weAreInADomain);
    EXPECT_EQ(0, ns->recoveryCache.numberOfEntries());
    DispatchControl::SetGlobalTime();
    DelayedJob::dispatchAll();
    ns_slot() = nullptr; // its state is torn down already
    PBstatic.nextContainer->DecrementReferenceCount();
    PBstatic.nextContainer = nullptr;
    delete ns;
}

TEST(DomainDeathTest, ATakeoverOutOfSequenceEndsTheDaemon)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dying_daemon();
            MGGroup *ns = outside();
            pbs_join_domain(ns, ns_broadcast(DomainId(2, 3), 40));
            pbs_new_domain_ID(DomainId(2, 3), DomainId(2, 4), ns_broadcast(DomainId(2, 4), 43));
        },
        "mh->sequenceNumber == nsmg->highWaterMark\\+1");
}
