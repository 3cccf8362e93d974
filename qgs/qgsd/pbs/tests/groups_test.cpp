// A group's broadcast state in the domain records: set-up grows the table, teardown
// clears the group's slots in every record but the wildcard one, pruning leaves the kept
// record and the wildcard one; the start-up's and the formed domain's records; the
// status lines.
#include <algorithm>

#include "pbs_test_util.h"

using namespace pbstest;

namespace {

class Groups : public LayerTest {};

} // namespace

TEST_F(Groups, StartUpAndAFormedDomain)
{
    MGGroup *ns = ns_group();
    ASSERT_EQ(2, records());
    PBDomainInfo *wildcard = PBstatic.domainInfoList->next;
    EXPECT_EQ(kWildCardDomainId, wildcard->domainID.nodeNum);
    EXPECT_EQ(1, wildcard->numGroupEntries);
    EXPECT_EQ(ns, wildcard->groupTable[0].group);
    EXPECT_EQ(kDomain, PBstatic.domainInfoList->domainID);
    EXPECT_EQ(ns, PBstatic.domainInfoList->groupTable[0].group);
    EXPECT_EQ(gkTRUE, ns->weAreTheGL);
    EXPECT_EQ(SequenceNum(0), ns->highWaterMark);
    EXPECT_EQ(SequenceNum(0), ns->lowWaterMark);
    EXPECT_EQ(ns, PBstatic.grovelGroup);
    // The library retries practically without end.
    EXPECT_EQ((std::vector<int>{1, 2147483647, 2049840000, 1}), prm_double::settings());
    ASSERT_NE(nullptr, PBstatic.readSock);
    EXPECT_TRUE(PBstatic.readSock->Registered());
}

// Numbers given one after another, then one far above: the table grows in steps that
// leave no slot behind, and a group's slot holds it until its teardown.
TEST_F(Groups, ManyGroupsKeepTheirSlotsAsTheTableGrows)
{
    // A record of the same domain at the head, taken off again at the end: the layer's
    // own stays as the other cases expect it.
    PBDomainInfo *const kept = PBstatic.domainInfoList;
    auto *current = new PBDomainInfo(kept->domainID, kPBInitialGroupTableSize);
    current->groupTable[0] = kept->groupTable[0];
    current->next = kept;
    PBstatic.domainInfoList = current;
    std::vector<std::unique_ptr<Group>> groups;
    for (GroupNum n = 1; n <= 300; ++n) {
        groups.push_back(std::make_unique<Group>(("m" + std::to_string(n)).c_str(), n, std::vector<NodeNum>{kMe, 2}));
        ASSERT_EQ(std::max<int>(n + 1, kPBInitialGroupTableSize), current->numGroupEntries);
    }
    groups.push_back(std::make_unique<Group>("far", 1000, std::vector<NodeNum>{2, kMe}));
    EXPECT_EQ(1001, current->numGroupEntries);
    EXPECT_EQ(ns_group(), current->groupTable[0].group);
    for (GroupNum n = 1; n <= 300; ++n)
        ASSERT_EQ(groups[n - 1]->g, current->groupTable[n].group) << n;
    for (int i = 301; i < 1000; ++i)
        ASSERT_EQ(nullptr, current->groupTable[i].group) << i;
    EXPECT_EQ(groups.back()->g, current->groupTable[1000].group);
    groups.erase(groups.begin() + 10);
    EXPECT_EQ(nullptr, current->groupTable[11].group);
    EXPECT_EQ(groups[10]->g, current->groupTable[12].group);
    groups.clear();
    PBstatic.domainInfoList = kept;
    delete current;
}

TEST_F(Groups, TablesGrowAndTeardownClearsEveryRecordButTheWildcard)
{
    PBDomainInfo *current = PBstatic.domainInfoList;
    ASSERT_EQ(kPBInitialGroupTableSize, current->numGroupEntries);
    {
        Group three("g3", 3, {kMe, 2});
        Group twenty("g20", 20, {2, kMe});
        EXPECT_EQ(21, current->numGroupEntries);
        EXPECT_EQ(ns_group(), current->groupTable[0].group);
        EXPECT_EQ(three.g, current->groupTable[3].group);
        EXPECT_EQ(twenty.g, current->groupTable[20].group);
        // A leader starts at marks 0, a member without any.
        EXPECT_EQ(SequenceNum(0), three->highWaterMark);
        EXPECT_EQ(gkFALSE, twenty->weAreTheGL);
        EXPECT_TRUE(twenty->lowWaterMark.isAbsent());
        EXPECT_TRUE(twenty.node(kMe)->highWaterMark.isAbsent());

        // A newer domain id at the head, with the same slots (as a takeover makes it).
        auto *newer = new PBDomainInfo(NodeId(2, 3), current->numGroupEntries);
        for (int i = 0; i < current->numGroupEntries; ++i)
            newer->groupTable[i] = current->groupTable[i];
        newer->next = current;
        PBstatic.domainInfoList = newer;
        pbs_delete_group(three);
        EXPECT_EQ(nullptr, newer->groupTable[3].group);
        EXPECT_EQ(nullptr, current->groupTable[3].group);
        EXPECT_EQ(twenty.g, newer->groupTable[20].group);
        pbs_create_group(three); // into the head record only
        EXPECT_EQ(three.g, newer->groupTable[3].group);
        EXPECT_EQ(NodeId(2, 3), three->currentDomainId);
        EXPECT_EQ(nullptr, current->groupTable[3].group);

        // Pruning to the current id: older and newer ones go, the wildcard stays.
        auto *older = new PBDomainInfo(NodeId(4, 4), 1);
        older->next = newer;
        PBstatic.domainInfoList = older;
        ASSERT_EQ(4, records());
        pbs_cleanup_domain_IDs(kDomain);
        ASSERT_EQ(2, records());
        EXPECT_EQ(current, PBstatic.domainInfoList);
        EXPECT_EQ(kWildCardDomainId, PBstatic.domainInfoList->next->domainID.nodeNum);
        three->currentDomainId = kDomain;
    }
    EXPECT_EQ(nullptr, current->groupTable[20].group);
    EXPECT_EQ(ns_group(), PBstatic.domainInfoList->next->groupTable[0].group);
}

TEST_F(Groups, StatusLines)
{
    auto *x = new MGGroup("x", 3); // a number of its own: a node has one entry per group number
    x->currentGroupToken.groupIncarnation = 1;
    x->AddNode(kMe, 7);
    x->AddNode(2, 1)->pendingAck = gkTRUE;
    x->weAreTheGL = gkTRUE;
    x->highWaterMark = 5;
    x->lowWaterMark = 3;
    const std::string lines = grsvtest::traced([] { pbs_status(); });
    delete x;
    EXPECT_NE(std::string::npos, lines.find(": 3.1 x: HWM 5 LWM 3 weAreTheGL  \n")) << lines;
    EXPECT_NE(std::string::npos, lines.find(":   pendingAckCount=0 kNotExpectingAcks  pendingRecoverCount=0\n"));
    EXPECT_NE(std::string::npos, lines.find(": \t1: HWM=Nil: lastType1=Nil   \n"));
    EXPECT_NE(std::string::npos, lines.find(": \t2: HWM=Nil: lastType1=Nil pendingAck   \n"));
    EXPECT_NE(std::string::npos, lines.find(": 0.Nil ZtheNameServerXY: HWM 0 LWM 0 weAreTheGL  \n"));
}
