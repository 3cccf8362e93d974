// The built-in group "HostMembership": one provider (node, 0, 0) per group services
// daemon of the domain. Clients may subscribe to it but never join it. The daemon builds
// the one instance at start; on its first subscription it attaches itself, as a
// subscriber, to the name server's meta group, which holds every daemon of the domain,
// and from then on turns each daemon that enters into a join and each that leaves into
// a failure. Every daemon leads its own copy and runs those protocols by itself: no
// daemon message is sent or taken for it, and the operations that would do so, or let
// a client propose anything, are refused (a peer's message is dropped and counted; the
// others end the daemon).
#ifndef GRSV_GROUP_HOST_MBR_H
#define GRSV_GROUP_HOST_MBR_H

#include <ostream>

#include <grsv_group.h>

class SGroupHostMbr : public SGroup {
public:
    static Boolean fkHostMbrGroupInstanceExists;     // set by the one construction
    static const char *const fkHostMbrGroupNSName;   // "ZtheNameServerXY"
    static char fkHostMbrGroupExternalName[32 + 1];  // "HostMembership", filled on first use

    static const char *hostExternal();
    static const SGroupName &fkHostMbrGroupName();
    static const SGroupAttributes &fkHostMbrGroupAttributes();

    // A second instance ends the daemon.
    SGroupHostMbr();
    SGroupHostMbr(const SGroupHostMbr &) = delete;
    SGroupHostMbr &operator=(const SGroupHostMbr &) = delete;

    // ---- the overrides, in the slot order of SGroup
    ~SGroupHostMbr() override;
    // A peer's message for the group: traced, counted (numberSDaemonMsgDropped), dropped.
    void IncomingMessage(PBContainer *container) override;
    // Success: a provider for every node of the meta group up to the first whose own
    // insertion is not complete, then the waiting subscriptions are served; failure: they
    // are refused.
    void SelfInsertedCallback(Boolean goodness, Boolean _groupLeader) override;
    // Every provider leaves the lists and the node table and is deleted; not inserted.
    void SelfDeletedCallback() override;
    void WeAreGroupLeader() override;
    // A node entered: a join for its provider, run by the next pass.
    void MetaGroupInsertDone(NodeNum _node) override;
    // A node left: its provider fails (kSuppFailureNodeGone).
    void MetaGroupDeleteDone(NodeNum _node) override;
    void BroadcastSent() override;
    void SendToGL(SDaemonMessage *_dMsg, Boolean _sendSticky) override;
    int CancelStickyContainer(PBContainer *_container) override;
    void SendMessage(SDaemonMessage *_dMsg, NodeNum _target) override;
    void SendBroadcast(SDaemonMessage *_dMsg, Boolean _voteExpected) override;
    // The waiting subscribers once inserted, then every queued join and failure.
    void ExecutePendingProtocols() override;
    Boolean UseInserteeMap() override { return gkFALSE; }
    SVProtocol *FindAndClearUnsentProtocol(const SProviderId *id, int type, int handling) override;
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
    Boolean CompareAttributes(const SGroupAttributes *attributes, String &reason) override;
    Boolean CompareAttributes(const void *gAddr, String &reason, unsigned short attrLevel) override;
    Boolean AssignAttributesIfNeeded(const void *gAddr, unsigned short attrLevel) override;
    // TRUE when the subscriber may be served at once; else the subscription waits (the
    // first one attaches the group to the meta group).
    Boolean SubscribeToTheGroup(SSubscribeProtocol *_protPtr) override;
    void SubmitProtocolProposal(SVProtocol *_protocol) override;
    void SubmitReflectionProtocol(SReflectionProtocol *_reflect) override;
    Boolean ProviderSupplicantFailed(SProvider *provider, Boolean toldByVote, Boolean conditional, int reason) override;
    // The provider's node left: its failure protocol, queued unsent.
    void ProviderNodeFailed(SProvider *provider) override;
    void ProvidersFailed(int count, int *reasons, SProviderId *ids) override;
    int SendLocalNotification(SSuppNotice *) override { return numberProviders; }
    Boolean BatchingFailures() const override { return gkTRUE; }
    Boolean BatchingJoins() const override { return gkTRUE; }
    unsigned short NumNodesInGroup() const override { return 1; }
    unsigned short NumValidNodesInGroup() const override { return 1; }
    Boolean AmIGroupLeader() const override { return gkTRUE; }
    void RejectUnsentSubscriptions() override;
    SProtocolMgr *EstablishProtocolManager() override;
    void EstablishMetaGroup() override;
    void SetupSourceGroup() override {}

    // The refused operation's text, formatted into a bounded buffer; ends the daemon.
    [[noreturn]] void BadRoutineCall(const char *_routine);
};

TraceStream &operator<<(TraceStream &ts, SGroupHostMbr &group);
std::ostream &operator<<(std::ostream &os, SGroupHostMbr &group);

#endif
