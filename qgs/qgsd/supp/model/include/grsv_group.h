// One group as this daemon serves it. The group object holds the group's attributes,
// name, protocol token, state value and member lists; it owns the group's protocol
// queue, its node table and a provider object that stands for the daemon itself; it is
// bound to the group's meta group, the daemons that serve the group, one of which leads
// it. A daemon holds one group object per name, from the first local join, the first
// local subscription, a target group's subscription to its source group, or a built-in
// group's set-up, until the meta-group layer erases the group (or the daemon ends); the
// client registry (SSuppControl) knows every one.
//
// Of the group's operations, the constructors, the destructor, the look-ups, the small
// accessors, the member lists, the messaging, the driver's scheduling and marks, the
// proposals, the attributes, the meta-group callbacks and the member failures are built here
// (grsv_group*.cpp, grsv_member_failures.cpp, grsv_group_leadership.cpp); its timer jobs are
// in grsv_group_jobs.h.
#ifndef GRSV_GROUP_H
#define GRSV_GROUP_H

#include <stdint.h>

#include <string>
#include <vector>

#include <grsv_codelevel.h>
#include <grsv_meta_group.h>
#include <grsv_protocol.h>
#include <grsv_protocol_token.h>
#include <grsv_trace.h>
#include <grsv_values.h>

class DelayedJob;
class MGGroup;
class PBContainer;
class SAnnouncementProtocol;
class SDaemonMessage;
class SDelayedProtocol;
class SFailureProtocol;
class SGroupAttributes;
class SGroupName;
class SJoinProtocol;
class SNodeTable;
class SProtocolMgr;
class SProvider;
class SProviderId;
class SReflectionProtocol;
class SStateValue;
class SSubscribeProtocol;
class SSubscriber;
class SSuppNotice;
class SVSuppMember;
class String;

// A slot index into the target-group array; -1 is none.
typedef int32_t SGroupIndex;

class SGroup : public GSTopObject, public MGOwner {
public:
    // The bits of groupState; 0 is kGroupNoStateNoneAtAll, the state right after set-up.
    enum ESGroupStates : uint32_t {
        kGroupNoStateNoneAtAll = 0,
        kGroupInsertPending = 1,
        kGroupNotInserted = 2,
        kGroupInserted = 4,
        kGroupNeedsPriming = 16,
        kGroupIdle = 256,
        kGroupRunningProtocol = 512,
        kGroupPendingBroadcast = 1024,
        kGroupDeletePending = 2048,
        kGroupResendRequests = 4096,
        kImplicitFailureRejected = 8192,
        kWaitingForSourceGroup = 16384,
    };
    // What SourceGroupReadyForGL checks of the source group.
    enum ESGroupChecking : int {
        kGroupCheckExists = 1,
        kGroupCheckInserted = 2,
        kGroupCheckInsertPending = 4,
        kGroupCheckPrimed = 8,
    };
    // What the protocol-queue look-ups do with a protocol they find.
    enum ESGroupHandleProtocols : int {
        kGroupDeleteProtocol = 1,
        kGroupRemoveProtocol = 2,
        kGroupReturnProtocol = 4,
        kGroupMakeProtocolSent = 8,
    };

    static const SProtocolToken fkInitGroupProtocolToken; // (1, 1), every group's first
    static int fgNumberGroups;                            // group objects set up and alive
    static constexpr SVSuppIndex kProviderListBaseSlots = 64;
    static constexpr SVSuppIndex kProviderLocalListBaseSlots = 8;
    static constexpr SVSuppIndex kSubscriberLocalListBaseSlots = 8;
    static constexpr SGroupIndex kTargetGroupBaseSlots = 8;
    static constexpr NodeNum kInitialNumberNodes = 128;

    // The first join of a client of this daemon to a group it does not serve: the
    // join's attributes (copied) and its name, the initial token given to the join, the
    // provider added, the join kept unsent, the insertion asked as a provider node.
    SGroup(SJoinProtocol *protocol, SProvider *provider, SGroupAttributes *gAttrs);
    // The first subscription (a client's, or a target group's to its source group, which
    // has no subscriber): no attributes until the group is primed, the name copied, the
    // subscription kept unsent, the insertion asked as a subscriber node.
    SGroup(SSubscribeProtocol *protocol, SSubscriber *subscriber, const SGroupName *gName);
    // The base part of a built-in group: copies of the attributes and the name, leader as
    // given; no protocol queue and no insertion (the built-in group makes both).
    SGroup(const SGroupAttributes *gAttrs, const SGroupName *gName, Boolean areWeGL);
    SGroup(const SGroup &) = delete;
    SGroup &operator=(const SGroup &) = delete;

    // ---- the virtual operations, in slot order
    // A group still holding local providers, local subscribers or delayed joins ends the
    // daemon; otherwise the pass is cancelled and everything the group owns goes, remote
    // providers included.
    virtual ~SGroup();
    virtual void IncomingMessage(PBContainer *container);
    virtual void SelfInsertedCallback(Boolean goodness, Boolean _groupLeader);
    virtual void SelfDeletedCallback();
    virtual void WeAreGroupLeader();
    virtual void MetaGroupInsertDone(NodeNum _node);
    virtual void MetaGroupDeleteDone(NodeNum _node);
    virtual void BroadcastSent();
    virtual void HandleGroupLeadership();
    virtual void HandleMetaGroupDelete(NodeNum _node);
    virtual void HandleMetaGroupInsert(NodeNum _node);
    virtual void SendToGL(SDaemonMessage *_dMsg, Boolean _sendSticky);
    // Takes a sticky container out of the broadcast layer's resend cache: none while the
    // group has no meta group (a protocol deleted after the meta group went cancels
    // nothing). The layer's result (0).
    virtual int CancelStickyContainer(PBContainer *_container);
    virtual void SendMessage(SDaemonMessage *_dMsg, NodeNum _target);
    virtual void SendBroadcast(SDaemonMessage *_dMsg, Boolean _voteExpected);
    virtual void ExecutePendingProtocols();
    virtual SVProtocol *GetCurrentProtocol() const;
    virtual void StartingProtocol();
    virtual void EndedProtocol();
    virtual Boolean UseInserteeMap();
    virtual int MergeInserteeNodes();
    virtual void EstablishDelayedProtocol(int _delaySeconds);
    virtual void ClearDelayedProtocol(Boolean _cancel);
    virtual SVProtocol *FindAndClearUnsentProtocol(const SProviderId *id, int type, int handling);
    virtual SVSuppMember *ClearSentProtocol(const SProviderId *id, int type);
    virtual Boolean TransientProtocolCollisions(const SProtocolToken &token);
    virtual SJoinProtocol *CancelJoinProtocol(const SProviderId *id, int handling);
    virtual SFailureProtocol *CancelFailureProtocol(const SProviderId *id, int handling, int bothQueues, int reason);
    virtual void InsertTargetGroup(SGroup *sg);
    virtual void InsertSourceGroup(SGroup *sg);
    virtual int RemoveTargetGroup(SGroup *sg);
    virtual void RemoveSourceGroup();
    virtual Boolean SourceTargetJoinCheck(const SProviderId *_pId);
    virtual void SourceGroupCompleted();
    virtual void SourceProvidersGone(NodeNum node, SVSuppIndex left);
    virtual Boolean SourceGroupReadyForGL(int _ck);
    virtual void YourSubscriptionIsFinished(SGroup *_srcGroup, Boolean _allOK);
    virtual void ChangedResponsivenessResult(SProvider *provider, const SProviderId *id, int result);
    virtual Boolean MeBeTargetGroup() const;
    virtual Boolean MeBeSourceGroup() const;
    virtual void JoinTheGroup(SJoinProtocol *protocol);
    virtual Boolean JoinsAllowed(SProvider *provider) const;
    // A group without attributes takes the offered ones (TRUE); else TRUE when they match,
    // FALSE with reason naming the first field that differs.
    virtual Boolean CompareAttributes(const SGroupAttributes *attributes, String &reason);
    virtual Boolean CompareAttributes(const void *gAddr, String &reason, unsigned short attrLevel);
    virtual Boolean AssignAttributesIfNeeded(const void *gAddr, unsigned short attrLevel);
    // Takes newAttributes over; ones naming another group or source group keep the
    // group's own names (traced as a warning).
    virtual void ReplaceGroupAttributes(SGroupAttributes *newAttributes);
    // TRUE when the subscriber can be sent the group's information at once; else the
    // subscription waits in the queue (or, on a primed group without providers, is given
    // kProtErrNoGroup).
    virtual Boolean SubscribeToTheGroup(SSubscribeProtocol *_protPtr);
    virtual void SubmitProtocolProposal(SVProtocol *_protocol);
    virtual void SubmitReflectionProtocol(SReflectionProtocol *_reflect);
    virtual Boolean CompareProtocolTokens(const SProtocolToken *token) const;
    virtual Boolean CompareProtocolTokens(SProtocolToken token) const;
    virtual Boolean AcceptFutureRequests(const SProtocolToken *_pTok);
    virtual void CommitProtocolToken(const SProtocolToken &token);
    // A joiner becomes a provider at the end of the provider list; a batch's first
    // append (conditional, condCount joiners to come) grows the list once for all.
    // numberProviders afterwards.
    virtual int AppendRealProvider(SProvider *provider, Boolean local, Boolean conditional, SVSuppIndex condCount);
    virtual int InsertLocalProvider(SProvider *provider);
    virtual int InsertSubscriber(SSubscriber *subscriber);
    // TRUE when a join that had not taken effect was cancelled instead of a failure made.
    virtual Boolean ProviderSupplicantFailed(SProvider *provider, Boolean toldByVote, Boolean conditional,
                                             int reason);
    virtual void ProviderNodeFailed(SProvider *provider);
    virtual void ProvidersFailed(int count, int *reasons, SProviderId *ids);
    virtual void CastMeOut(SProvider *provider);
    virtual SProvider *FailedProvidersJoinIsRunning(const SProviderId *id);
    // A provider leaves the lists (and the node table); the final call of a batch
    // (last TRUE) closes the gaps, keeping the order. numberProviders afterwards.
    virtual int RemoveRealProvider(SProvider *provider, Boolean last);
    virtual SProvider *RemoveRealProvider(SVSuppIndex svi, SVSuppIndex local_svi, Boolean last);
    virtual SSubscriber *RemoveSubscriber(SVSuppIndex grpidx, SVSuppIndex nodeidx);
    virtual void UnsubscribeFromTheGroup(SVSuppIndex grpidx, SVSuppIndex nodeidx);
    virtual void StoreNewStateValue(SStateValue *value, Boolean reflect);
    virtual int SendLocalNotification(SSuppNotice *notice);
    // The fan-out: each answers the count of the list it walked (0 for an empty one).
    virtual int SendSubscriberNotification(SSuppNotice *notice);
    virtual int SendLocalProtocol(SVProtocol *protocol);
    virtual int ClearLocalProtocol(SVProtocol *protocol);
    // The protocol goes: no provider of the group, on any node, votes in it any more (a
    // remote provider's vote cast for its failed node may still be pending).
    void ForgetVotingProtocol(SVProtocol *protocol);
    virtual uint8_t *FillCurrProviders(int count, int countWidth, void *where, Boolean external);
    virtual uint8_t *FillCurrStateInfo(int countWidth, void *where);
    // A new copy of the name the attributes hold (the caller's); null without attributes.
    virtual SGroupName *GetGroupName() const;
    // The source group's name, a new copy (the caller's), and TRUE; null and FALSE when
    // the attributes name none. A group without attributes ends the daemon.
    virtual Boolean GetSourceGroupName(SGroupName **sgn) const;
    virtual Boolean MatchName(const SGroupName &sgn) const;
    virtual Boolean BatchingFailures() const;
    virtual Boolean BatchingJoins() const;
    virtual Boolean DeactOnFailureAllowed() const;
    virtual unsigned short NumNodesInGroup() const;
    virtual unsigned short NumValidNodesInGroup() const;
    virtual unsigned short NumNodesNeedingToVote() const;
    virtual int NumProviders() const { return numberProviders; }
    virtual int NumLocalProviders() const { return numberLocalProviders; }
    virtual int NumLocalSubscribers() const { return numberLocalSubscribers; }
    virtual int NumLocalMembers() const { return numberLocalProviders + numberLocalSubscribers; }
    virtual int GetCurrStateSize() const;
    virtual Boolean AmIGroupLeader() const { return groupLeader; }
    virtual SProvider *FindLocalInstance(unsigned short instance) const;
    virtual SProvider *FindInstance(unsigned short node, unsigned short instance) const;
    // A provider with the same node and instance, serial number ignored; or null.
    virtual SProvider *FindInstance(const SProviderId *id) const;
    virtual SProvider *FindProvider(const SProviderId *id) const;
    // With minimumWanted FALSE: how many providers have a client (daemon) level below
    // level; with TRUE the lowest such level (11 when there is no provider).
    virtual int CheckProvidersClientLevel(unsigned short level, Boolean minimumWanted) const;
    virtual int CheckProvidersSuppLevel(unsigned short level, Boolean minimumWanted) const;
    virtual void StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel) const;
    virtual Boolean GroupInvalidForSubscriptions() const;
    virtual void RejectUnsentSubscriptions();
    virtual void FulfillWaitingSubscribers(int sendData);
    virtual Boolean DoesGroupHandleAliases() const { return gkFALSE; }
    virtual int AliasEntrySizeInBytes() const { return 0; }
    virtual int AliasEntrySizeInWords() const { return 0; }
    virtual void FillAliasInfo(char *where, int count, int entryLength);
    virtual int NodeWantsToBePrimed(NodeNum node);
    virtual int NodesHaveBeenPrimed();
    virtual Boolean AreWeInsertPending() const { return (groupState & kGroupInsertPending) != 0; }
    virtual Boolean AreWeInserted() const { return (groupState & kGroupInserted) != 0; }
    virtual Boolean AreWePrimed() const { return (groupState & (kGroupNotInserted | kGroupNeedsPriming)) == 0; }
    virtual void EstablishDelayedJoin(SJoinProtocol *_join);
    virtual int RemoveDelayedJoin() { return --delayedJoins; }
    virtual void WriteCanonicalVotingData(short form, TraceStream &ts);
    virtual void WriteCanonicalLocalProviderVotingData(TraceStream &ts);
    // The status block; the stream.
    virtual TraceStream &WriteData(TraceStream &ts);
    virtual void WriteData(TraceStream &ts, const TraceLevel &level);
    virtual void WriteName(TraceStream &ts);
    virtual void WriteName(TraceStream &ts, const TraceLevel &level);
    virtual void WriteMembers(TraceStream &ts, int form);
    virtual void WriteMembers(TraceStream &ts, int form, const TraceLevel &level);
    virtual void WriteMembersCondensed(TraceStream &ts, int form);
    virtual void WriteMembersCondensed(TraceStream &ts, int form, const TraceLevel &level);
    virtual void WriteGroupState(TraceStream &ts);
    virtual void WriteGroupState(TraceStream &ts, const TraceLevel &level);
    virtual void WriteVotingData(short form, TraceStream &ts);
    virtual void WriteVotingData(short form, TraceStream &ts, const TraceLevel &level);
    virtual void WriteLocalProviderVotingData(TraceStream &ts);
    virtual void WriteNodesThatHaveVoted(TraceStream &ts);
    virtual void WriteNodesThatHaveNotVoted(TraceStream &ts);
    // The group's protocol queue, made (default slots; the built-in groups 128) and kept
    // in protocolManager.
    virtual SProtocolMgr *EstablishProtocolManager();
    virtual void EstablishMetaGroup();
    virtual SSubscriber *SubscriberGone(SVSuppIndex grpidx, SVSuppIndex nodeidx);
    virtual void SetupSourceGroup();
    virtual Boolean SourceGroupOK() const;
    virtual SGroupIndex FindTargetGroupSlot(const SGroup *sg) const;
    virtual SGroupIndex FindTargetOpenSlot();
    virtual void DiscardOldAttributes(Boolean useRunningJoin);
    // Leader: answers the priming requests counted, by one priming broadcast (TRUE), or by
    // the join about to run (FALSE, the requests still counted); FALSE without requests.
    virtual Boolean PrimeThoseWhoNeedIt();

    // ---- non-virtual
    // The registry's number of groups after adding this one.
    int InitGroup();
    // The group's name as a String.
    String GetNameStr() const;
    // Each provider's short id, in group order (outside a batch of removals).
    void WriteGroupMembersShortened(TraceStream &ts);
    // The meta group's leader's node number; -1 without a meta group or leader.
    int GetGLNodeNumber() const;
    void AttachMetaGroup(MGGroup *g) { metaGroup = g; }
    // The meta group goes (its layer calls this): forgotten, a callback line recorded.
    void DetachMetaGroup();

    // ---- the fields, in declared order
    uint32_t groupState;          // ESGroupStates bits
    Boolean groupLeader;          // this daemon leads the group
    Boolean groupLeaderByFailure; // it took the lead from a leader that left
    uint32_t primingRequests;
    ELookup creationType;         // how this daemon asks to serve the group
    // The user whose client's join made this daemon serve the group (the registry counts
    // the groups each user made, for its bound); -1 for a group made otherwise.
    long creatorUid;
    SGroupAttributes *attributes; // owned; null while not known
    SGroupName *groupName;        // owned
    SProtocolToken protocolToken;
    SStateValue *stateValue; // owned; an empty value when there is none
    SVSuppIndex providerListSlots;
    SProvider **providerList; // every provider on every node, in group order
    SVSuppIndex providerLocalListSlots;
    SProvider **providerLocalList; // this daemon's providers; empty slots null
    SVSuppIndex subscriberLocalListSlots;
    SSubscriber **subscriberLocalList;
    MGGroup *metaGroup; // not owned
    Boolean sourceGroupSpecified;
    Boolean sourceGroupExists;
    SGroup *sourceGroup; // not owned
    SGroupIndex numberTargetGroups;
    SGroupIndex numTargetSlots;
    SGroup **targetGroups; // the array owned, the groups not
    SProtocolMgr *protocolManager; // owned
    SDelayedProtocol *delayedProtocol; // the one scheduled pass of the driver, or null
    SDaemonMessage *incomingMessageQueue;
    SDaemonMessage *lastQueuedMessage;
    SDaemonMessage *incomingFutureMessageQueue;
    SDaemonMessage *lastFutureQueuedMessage;
    int futureMessageCount;
    SNodeTable *nodeTable; // owned
    SProvider *qgsProvider; // owned: the daemon's own provider of the group
    int delayedJoins;
    int numberProviders;
    int numberLocalProviders;
    int numberLocalSubscribers;
    int numberMessages;
    int queuedMessageCount;
    int queuedFutureMessageCount;
    int numberProtocolProposals;
    int numberDroppedProtocols;
    int numberSDaemonMsgDropped;
    int numberSProtMgrDropped;

    // The leader this daemon's vote of the running phase went to (-1: none): a vote that
    // leader took goes again to the next one when it leaves.
    int voteSentTo = -1;

    // ---- the names, protocol names and counts the traces and status reports show
    // The group's name as trace lines show it: a client's bytes, escaped (Escaped).
    std::string Name() const;
    // The executing protocol's display name, null when none: what the status reports
    // print.
    const char *CurrentProtocolName() const;
    // The broadcasts handed to SendBroadcast while one is still unconfirmed, in order, each
    // with its acknowledgement flag: the meta group takes the next at BroadcastSent.
    struct OutgoingBroadcast {
        PBContainer *message;
        Boolean responseRequired;
    };
    std::vector<OutgoingBroadcast> outgoingBroadcasts;
    int broadcastsSent = 0;
    SVProtocol *executingProtocol = nullptr; // the protocol queue's
    // Sees every callback line of every group object (null in grsvd; a test harness
    // passes them on to its clients).
    static void (*callbackObserver)(const SGroup *group, const std::string &what);
    // The provider is in the provider list (a joiner not yet made real is not).
    Boolean HoldsProvider(const SProvider *provider) const;
    // The providers of the list, in group order (a copy: walking it survives a change).
    std::vector<SProvider *> ProvidersInOrder() const;

protected:
    // The trace line of a callback, passed on to callbackObserver.
    void recordCallback(const std::string &what) const;
    // Ends the daemon over an operation a built-in group never takes: "Routine
    // CLASS::ROUTINE should never be called." traced, the failure data sent, then asserted.
    [[noreturn]] static void RefusedRoutine(const char *className, const char *routine);

private:
    void setUpFields(const char *className);
    void deleteRemoteProviders();
    void compactProviderList();
    // The array grows to newSlots, its entries kept in their slots, the new ones null.
    template <typename T> void growList(T **&list, int32_t &slots, int32_t newSlots, const char *what);
    // The lowest empty slot of a local list holding used entries; with none, the first of
    // step new ones.
    template <typename T> int32_t openSlot(T **&list, int32_t &slots, int used, int32_t step, const char *what);
    // Interim: the source group looked for again once a batch of joiners is in (until
    // the source and target groups land).
    void FindSourceGroupAgain();
    // Its subscription to its source group, if one waits, names it no more.
    void DisownSourceSubscription();
};

template <typename T> int32_t SGroup::openSlot(T **&list, int32_t &slots, int used, int32_t step, const char *what)
{
    if (used < slots)
        for (int32_t i = 0; i < slots; ++i)
            if (list[i] == nullptr)
                return i;
    const int32_t first = slots;
    growList(list, slots, slots + step, what);
    return first;
}

template <typename T> void SGroup::growList(T **&list, int32_t &slots, int32_t newSlots, const char *what)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << what << slots << " to " << newSlots << endl;
    T **grown = new T *[static_cast<size_t>(newSlots)]();
    for (int32_t i = 0; i < slots; ++i)
        grown[i] = list[i];
    delete[] list;
    list = grown;
    slots = newSlots;
}

// WriteData, to the trace stream (the ostream form writes to the daemon's trace stream).
TraceStream &operator<<(TraceStream &ts, SGroup &group);
std::ostream &operator<<(std::ostream &os, SGroup &group);
// One provider's short id, as the protocols list the providers they add or remove.
void WriteMembersShortened(TraceStream &ts, SProvider *provider);

// May the group use a feature that wants level wanted (CodeLevel's rule at the levels
// given): not when one of its providers' client or daemon levels is below it.
Boolean AllowFunctionWantingLevel(const CodeLevel &levels, CodeLevel::ECodeLevel wanted, const SGroup *group,
                                  CodeLevel::EAllowFunction mode);

#endif
