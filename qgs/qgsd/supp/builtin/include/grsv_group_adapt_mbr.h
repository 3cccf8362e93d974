// The built-in adapter membership groups: one per network type, its providers the
// adapters of the domain the topology daemon reports on networks of that type, one
// provider (node, adapter instance, 0) each. Clients may subscribe to them but never
// join them. A group is made on this daemon only when a client first subscribes to its
// name; it then binds itself to the topology through its own PMAdaptMbr, which reports
// the adapters at start, each adapter that comes up and each that dies. Every daemon
// leads its own copy and runs the joins and failures those reports make by itself: no
// daemon message is sent or taken for it. The refused operations end the daemon, except
// a peer's message and a meta group's node leaving, which are traced, counted and
// dropped.
#ifndef GRSV_GROUP_ADAPT_MBR_H
#define GRSV_GROUP_ADAPT_MBR_H

#include <stdint.h>

#include <ostream>

#include <grsv_group.h>

class PMAdaptMbr;
class PMIPAddr;
class SDelayedAMInsertCB;

typedef short SGroupAdaptNumber;

class SGroupAdaptMbr : public SGroup {
public:
    enum ESpecialDataTypes : int { SpecialDataDeath = 1, SpecialDataAliases = 2 };

    static constexpr int numberOfGroups = 12;
    static constexpr int maxNumberOfGroups = 12;
    static constexpr int firstGroupNumber = 0;
    static constexpr SGroupAdaptNumber enGroupNumber = 0, dpnGroupNumber = 1, trGroupNumber = 2, fddiGroupNumber = 3,
                                       atmGroupNumber = 4, rs232GroupNumber = 5, tmscsiGroupNumber = 6,
                                       tmssaGroupNumber = 7, slipGroupNumber = 8, vj0GroupNumber = 9,
                                       myriGroupNumber = 10, allAdaptGroupNumber = 11;
    // The longest alias address kept: four 32-bit words.
    static constexpr int kMaxAliasBytes = 16;

    // By group number: the name, the topology network type followed (a substring of the
    // network's type), the interface-name prefixes (";" between them), the special data
    // wanted (ESpecialDataTypes bits) and whether only adapters of the prefixes count.
    // The name tables end with a null entry.
    static const char *const amGroupName[numberOfGroups + 1];
    static const char *const amGroupTypes[numberOfGroups + 1];
    static const char *const amAdaptTypes[numberOfGroups + 1];
    static int amNeedSpecial[numberOfGroups];
    static const int amAdapterSpecific[numberOfGroups];

    // True for the name of one of the twelve groups.
    static Boolean AdapterGroup(const SGroupName *_gName);
    // The attributes every adapter group has (the caller's).
    static SGroupAttributes *ConstructAttributes(const SGroupName *_gName);
    // The group's number, or -1. Given, globalise receives FALSE and haveNet TRUE, but
    // TRUE and FALSE for group 1 on node 0.
    static SGroupAdaptNumber FindNetworkNumber(const SGroupName *_gName, int *_globalise = nullptr,
                                               int *_haveNet = nullptr);
    // Whether group _netNum wants special data of that kind. The first call reads
    // QGSD_ENET_USE_SPECIAL_DATA once: a decimal number, nonzero setting the aliases bit
    // of "enMembership", zero or no number clearing it.
    static Boolean GroupWantsSpecialData(int _netNum, ESpecialDataTypes _special);

    // Made by a client's subscription (its subscriber and the attributes of
    // ConstructAttributes, copied): the subscription waits in the queue, and the group
    // binds itself to the network.
    SGroupAdaptMbr(SSubscribeProtocol *_subProt, SSubscriber *_subscriber, const SGroupName *_groupName,
                   const SGroupAttributes *_attributes);
    SGroupAdaptMbr(const SGroupAdaptMbr &) = delete;
    SGroupAdaptMbr &operator=(const SGroupAdaptMbr &) = delete;

    // ---- the overrides, in the slot order of SGroup
    // Cancels a pending insertion answer and ends the topology subscriptions.
    ~SGroupAdaptMbr() override;
    // A peer's message: traced, counted (numberSDaemonMsgDropped), dropped.
    void IncomingMessage(PBContainer *container) override;
    // The insertion answer: success leaves the group idle and waiting for the first
    // report; failure leaves it not inserted and answers the waiting subscribers.
    void SelfInsertedCallback(Boolean goodness, Boolean _groupLeader) override;
    // Every provider leaves the lists and the node table and is deleted; not inserted.
    void SelfDeletedCallback() override;
    void WeAreGroupLeader() override;
    using SGroup::MetaGroupInsertDone;
    // Traced, counted (numberSDaemonMsgDropped), dropped: the group has no meta group.
    void MetaGroupDeleteDone(NodeNum _node) override;
    void BroadcastSent() override;
    void SendToGL(SDaemonMessage *_dMsg, Boolean _sendSticky) override;
    int CancelStickyContainer(PBContainer *_container) override;
    void SendMessage(SDaemonMessage *, NodeNum) override {}
    void SendBroadcast(SDaemonMessage *_dMsg, Boolean _voteExpected) override;
    // The queued joins and failures, then the waiting subscribers once primed.
    void ExecutePendingProtocols() override;
    Boolean UseInserteeMap() override { return gkFALSE; }
    void InsertTargetGroup(SGroup *sg) override;
    void InsertSourceGroup(SGroup *sg) override;
    int RemoveTargetGroup(SGroup *sg) override;
    void RemoveSourceGroup() override;
    Boolean SourceTargetJoinCheck(const SProviderId *_pId) override;
    void SourceGroupCompleted() override;
    void SourceProvidersGone(NodeNum node, SVSuppIndex left) override;
    void ChangedResponsivenessResult(SProvider *provider, const SProviderId *id, int result) override;
    // A client's join is queued in error (kProtErrInvalidGroup): the next pass refuses it.
    void JoinTheGroup(SJoinProtocol *_protPtr) override;
    Boolean JoinsAllowed(SProvider *provider) const override { return provider == qgsProvider; }
    // TRUE when the subscriber may be served at once; else the subscription waits (a
    // group not inserted binds itself to the network again) or is refused (no provider).
    Boolean SubscribeToTheGroup(SSubscribeProtocol *_protPtr) override;
    void SubmitProtocolProposal(SVProtocol *_protocol) override;
    void SubmitReflectionProtocol(SReflectionProtocol *_reflect) override;
    Boolean ProviderSupplicantFailed(SProvider *provider, Boolean toldByVote, Boolean conditional, int reason) override;
    int SendLocalNotification(SSuppNotice *) override { return numberProviders; }
    Boolean BatchingFailures() const override { return gkTRUE; }
    Boolean BatchingJoins() const override { return gkTRUE; }
    // One node (this daemon leads its own copy), unless the group is built over the node
    // table.
    unsigned short NumNodesInGroup() const override { return buildGroup ? SGroup::NumNodesInGroup() : 1; }
    unsigned short NumValidNodesInGroup() const override
    {
        return buildGroup ? SGroup::NumValidNodesInGroup() : 1;
    }
    Boolean AmIGroupLeader() const override { return gkTRUE; }
    // This node's providers by instance, the others through the node table.
    SProvider *FindProvider(const SProviderId *_pId) const override;
    Boolean GroupInvalidForSubscriptions() const override;
    void RejectUnsentSubscriptions() override;
    void FulfillWaitingSubscribers(int sendData) override;
    Boolean DoesGroupHandleAliases() const override;
    int AliasEntrySizeInBytes() const override { return myAliasSizeInBytes; }
    int AliasEntrySizeInWords() const override { return myAliasSizeInWords; }
    // _count entries of _len bytes at _addr, one per provider in list order, each its
    // alias address followed by zeros.
    void FillAliasInfo(char *_addr, int _count, int _len) override;
    TraceStream &WriteData(TraceStream &ts) override;
    using SGroup::WriteData;
    SProtocolMgr *EstablishProtocolManager() override;
    // Binds the group to its network through a new PMAdaptMbr.
    void EstablishMetaGroup() override;
    void SetupSourceGroup() override {}
    void DiscardOldAttributes(Boolean) override {}

    // ---- what the topology client calls (with SelfInsertedCallback of two arguments)
    // The answer to the set-up (valid: a network of the group's type is followed), given
    // at the dispatcher's next pass.
    virtual void EstablishDelayedInsertCB(Boolean _valid);
    virtual void ClearDelayedInsertCB(Boolean _cancel);
    virtual void SelfInsertedCallback(Boolean goodness);
    // An adapter up (its address, when given, becomes the group's): the first enters at
    // once, a later one by a join; one already in is counted and dropped.
    virtual void MetaGroupInsertDone(NodeNum _node, NodeNum _instance);
    virtual void MetaGroupInsertDone(NodeNum _node, NodeNum _instance, PMIPAddr *_aliasAddr);
    // The start-up report found no adapter: the waiting subscribers are served, empty.
    virtual void MetaGroupInsertDone();
    // Adapters died: their failures. The arrays stay the caller's, the addresses (when
    // given) become the group's.
    virtual void AdaptersFailed(int _numDied, NodeNum *_nodeArray, NodeNum *_instanceArray, int *_reasonArray,
                                PMIPAddr **_aliasAddrArray);

    // The refused operation's text, formatted into a bounded buffer; ends the daemon.
    [[noreturn]] void BadRoutineCall(const char *_routine);

    PMAdaptMbr *GetPMAdaptMbr() const { return pmAdaptMbr; }
    // The environment is read again at the next GroupWantsSpecialData (tests).
    static void ResetSpecialData();

    // ---- the fields, in declared order
    SDelayedAMInsertCB *delayedInsertCB;
    Boolean handlingNullInitialCallback;
    SGroupAdaptNumber myAdaptGroupNumber;
    int myAliasSizeInBytes;
    int myAliasSizeInWords;
    Boolean buildGroup;
    Boolean haveNet;
    PMAdaptMbr *pmAdaptMbr; // owned
    int ignoredDuplicates;
};

TraceStream &operator<<(TraceStream &ts, SGroupAdaptMbr &group);
std::ostream &operator<<(std::ostream &os, SGroupAdaptMbr &group);

#endif
