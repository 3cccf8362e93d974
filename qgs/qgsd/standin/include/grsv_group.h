// The group object of grsvd as the runtime and the meta groups call it (a stand-in: the
// group layer replaces it). The stand-in's providers are only their two levels, added by
// the test that needs them; each callback of the meta-group layer is recorded as one
// trace line ("SGroup(g1)::MetaGroupInsertDone(4)", "SelfInsertedCallback(1,0)",
// "IncomingMessage(seq=3,bytes=100)", level 16), which is how the harness and the tests
// see it.
#ifndef GRSV_GROUP_H
#define GRSV_GROUP_H

#include <string>
#include <vector>

#include <grsv_protocol.h>
#include <grsv_values.h>

class DelayedJob;
class MGGroup;
class PBContainer;
class SGroupAttributes;
class SProtocolMgr;
class SProvider;
class SProviderId;
class SStateValue;
class SSuppNotice;
class SDaemonMessage;
class SJoinProtocol;

class SGroup {
public:
    // A group object known by name (the trace lines carry it), tied to no meta group.
    explicit SGroup(const char *groupName = "") : name(groupName) {}
    // The first join of a group name on this daemon: copies the attributes, sets up the
    // protocol manager, gives the join the group's token, adds the provider, keeps the
    // join unsent and starts the meta-group insert.
    SGroup(SJoinProtocol *join, SProvider *provider, SGroupAttributes *attributes);
    virtual ~SGroup();
    SGroup(const SGroup &) = delete;
    SGroup &operator=(const SGroup &) = delete;

    // With minimumWanted false: how many providers have a client level below level; with
    // true: the lowest client level among them (11 when there are none).
    int CheckProvidersClientLevel(unsigned short level, int minimumWanted) const;
    // The same for the providers' daemon levels.
    int CheckProvidersSuppLevel(unsigned short level, int minimumWanted) const;

    // Stand-in only: a provider of these client and daemon levels.
    void AddProviderLevels(unsigned short clientLevel, unsigned short suppLevel);

    // The meta-group layer's news, synchronous (each recorded).
    virtual void IncomingMessage(PBContainer *message);
    virtual void SelfInsertedCallback(Boolean inserted, Boolean weAreGroupLeader);
    virtual void SelfDeletedCallback();
    virtual void WeAreGroupLeader();
    virtual void MetaGroupInsertDone(NodeNum node);
    virtual void MetaGroupDeleteDone(NodeNum node);
    virtual void BroadcastSent();
    // The meta group is being destroyed: forget it.
    virtual void DetachMetaGroup();

    const std::string &Name() const { return name; }

    // The counts the status reports show: the group's providers in the domain, and this
    // node's providers and subscribers (the stand-in's are what its user sets).
    virtual int NumProviders() const { return numberProviders; }
    virtual int NumLocalProviders() const { return numLocalProviders; }
    virtual int NumLocalSubscribers() const { return numLocalSubscribers; }
    virtual int NumLocalMembers() const { return numLocalProviders + numLocalSubscribers; }
    void SetCounts(int providers, int localProviders, int localSubscribers)
    {
        numberProviders = providers;
        numLocalProviders = localProviders;
        numLocalSubscribers = localSubscribers;
    }
    // The protocol executing in the group (its protocol manager sets it), or null.
    virtual SVProtocol *GetCurrentProtocol() const { return executingProtocol; }
    // The display name of the executing protocol's type, null when none executes: what the
    // status reports print, without their own call into the protocol object.
    const char *CurrentProtocolName() const;

    // ---- what the group protocols call (declared for the join protocol; none defined yet)

    // Keeps the join unsent; a group not yet inserted here copies the attributes, sets up
    // its source group and starts its meta-group insert, an inserted one with no running
    // protocol schedules its pending protocols at once.
    void JoinTheGroup(SJoinProtocol *join);
    // True for an ordinary group; the built-in adapter- and host-membership groups admit
    // only qgsProvider.
    Boolean JoinsAllowed(SProvider *provider) const;
    // False when this is a target group whose source group has no provider on the
    // joiner's node.
    Boolean SourceTargetJoinCheck(const SProviderId *joiner) const;
    Boolean MeBeTargetGroup() const;
    // True when the attributes equal the group's; else false with the difference in reason.
    Boolean CompareAttributes(const SGroupAttributes *attributes, std::string &reason) const;
    void ReplaceGroupAttributes(SGroupAttributes *attributes);
    // Drops the attributes taken from a join that failed while the group has no providers.
    void DiscardOldAttributes(Boolean useRunningJoin);
    // Takes the attributes of a join broadcast when the group has none yet.
    void AssignAttributesIfNeeded(const SGroupAttributes &attributes);
    Boolean AreWePrimed() const;
    // The count of priming requests, cleared.
    int NodesHaveBeenPrimed();
    Boolean BatchingFailures() const;
    Boolean DeactOnFailureAllowed() const;
    // Makes a joiner a provider; the group finishes its bookkeeping when remaining is 1.
    // The return is the group's result for that joiner.
    int AppendRealProvider(SProvider *provider, Boolean local, Boolean joined, int remaining);
    // The provider count afterwards.
    int RemoveRealProvider(SProvider *provider, Boolean last);
    SProvider *FindProvider(const SProviderId *id) const;
    // A provider with the same node and instance, serial number ignored; or null.
    SProvider *FindInstance(const SProviderId *id) const;
    void StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel) const;
    void EstablishDelayedProtocol(int seconds);
    void FulfillWaitingSubscribers(Boolean sendData);
    void SendLocalNotification(SSuppNotice *notice);
    void SendSubscriberNotification(SSuppNotice *notice);
    // A daemon message to the group's daemon on node; a broadcast to all of them
    // (MGBcast, response required when a vote is expected).
    void SendMessage(SDaemonMessage *message, NodeNum node);
    void SendBroadcast(SDaemonMessage *message, Boolean responseRequired);
    // The protocol token: commit a copy, and whether a protocol's matches.
    void CommitProtocolToken(const SProtocolToken &token);
    Boolean CompareProtocolTokens(const SProtocolToken &token) const;
    const SProtocolToken &GetProtocolToken() const { return protocolToken; }

    // Responsiveness: the group announces the provider's changed result.
    void ChangedResponsivenessResult(SProvider *provider, const SProviderId *id, int result);
    // Member failures: a joiner leaves its join; a provider not failing yet gets a failure
    // protocol of its own, queued unsent (the group's failure queue may merge it).
    void ProviderSupplicantFailed(SProvider *provider, Boolean toldByVote, Boolean conditional,
                                  ESuppFailureReasons reason);
    void ProviderNodeFailed(SProvider *provider);
    void CastMeOut(SProvider *provider);
    // After a change of the group's daemons: the providers of a node that left the group
    // fail with kSuppFailureNodeGone, on every daemon, with no request sent.
    void FailProvidersOfGoneNodes();
    // A provider of this group left: the target groups' providers on its node that have
    // no source provider left there are cast out.
    void CastOutDependents(const SProvider *gone);

    // groupState bits.
    static constexpr uint32_t kImplicitFailureRejected = 8192;
    static constexpr uint32_t kWaitingForSourceGroup = 16384;

    uint32_t groupState = 0;
    SGroupAttributes *attributes = nullptr; // owned; null until primed
    SStateValue *stateValue = nullptr;      // owned
    Boolean sourceGroupSpecified = 0;
    SGroup *sourceGroup = nullptr;          // not owned
    SProtocolMgr *protocolManager = nullptr; // owned
    int numberProviders = 0;
    int numberDroppedProtocols = 0;
    SProvider *qgsProvider = nullptr;       // the daemon's own provider record
    SProtocolToken protocolToken;

    MGGroup *metaGroup = nullptr; // not owned

    // ---- the stand-in's own bookkeeping of the group's daemons and providers
    // The daemons of the group (this one included) and whether this one leads it.
    std::vector<NodeNum> validNodes;
    Boolean weAreGroupLeader = 0;
    NodeNum groupLeader = 0;
    // More than one daemon: decisions go out as broadcasts.
    Boolean HasOtherNodes() const { return validNodes.size() > 1; }
    // The group's providers (not owned: each is its client's or the group layer's).
    std::vector<SProvider *> realProviders;
    // Ships the unsent protocols and, at the leader, runs the queued ones until one waits
    // (for its broadcast or votes) or none is left.
    void RunProtocols();
    // Takes the daemons of the group and its leader from the meta group.
    void RefreshNodes();
    // What the group protocols add to the callbacks, set with the protocol manager: a
    // program without the protocols then links none of them.
    struct ProtocolHooks {
        void (*incoming)(SGroup *group, PBContainer *message);
        void (*changed)(SGroup *group); // nodes or leadership changed
        void (*destroy)(SGroup *group);
        void (*sent)(SGroup *group); // a broadcast went out
    };
    const ProtocolHooks *protocolHooks = nullptr;
    DelayedJob *driverJob = nullptr; // the one scheduled pass of RunProtocols
    // The meta group carries one broadcast at a time: the others wait here, in order,
    // each with its acknowledgement flag, until BroadcastSent.
    struct OutgoingBroadcast {
        PBContainer *message;
        Boolean responseRequired;
    };
    std::vector<OutgoingBroadcast> outgoingBroadcasts;
    Boolean broadcastInFlight = 0;
    // Stand-in only: sees every callback line of every group object (a test harness
    // passes them on to its clients).
    static void (*callbackObserver)(const SGroup *group, const std::string &what);
    // Daemon messages whose reader refused them.
    int numberDroppedMessages = 0;
    SVProtocol *executingProtocol = nullptr; // the protocol manager's
    int broadcastsSent = 0;

private:
    struct Levels {
        unsigned short client, supp;
    };
    int check(unsigned short Levels::*which, unsigned short level, int minimumWanted) const;
    // The level list again from realProviders, after one left.
    void rebuildLevels();

protected:
    // The trace line of a callback (a harness also passes it on).
    virtual void recordCallback(const std::string &what) const;

private:
    std::string name;
    std::vector<Levels> providers;
    int numLocalProviders = 0, numLocalSubscribers = 0;
};

#endif
