// The join protocol: one or more providers become members of a group. The joiner's daemon
// queues it and sends it to the leader, which checks it and broadcasts it; every daemon
// then builds its own copy, notifies, votes (N-phase) and at approval makes the joiners
// real providers. Waiting joins of a group that batches joins merge into one, so many
// joiners cost one broadcast and one vote.
#ifndef GRSV_JOIN_PROTOCOL_H
#define GRSV_JOIN_PROTOCOL_H

#include <stdint.h>

#include <grsv_protocol.h>

class SGroup;
class SGroupAttributes;
class SProvider;
class SProviderId;
class SSuppContainer;

// One joiner of a join protocol.
struct SuppArrayEntry {
    Boolean isLocal;    // from the provider's IsLocalMember when added
    SProvider *provider; // not owned while the join runs; the group's at approval
};

class SJoinProtocol : public SVProtocol {
public:
    // Form 1, a local client's join request: owns attributes; with no group creates the
    // group from this protocol, else calls the group's JoinTheGroup. A non-adapter
    // provider asking for a built-in adapter group is kept with kProtErrInvalidGroup so
    // that the client gets a delayed error.
    SJoinProtocol(SProvider *member, SGroup *group, SGroupAttributes *attributes, SSuppContainer *request);
    // Form 2, at the leader for a remote joiner, or split off a batched join: copies the
    // group's attributes; joinNow calls the group's JoinTheGroup.
    SJoinProtocol(SProvider *member, SGroup *group, Boolean joinNow);
    // Form 3, from a received broadcast: no joiners or proposer yet, becomes the group's
    // executing protocol.
    explicit SJoinProtocol(SGroup *group);
    // Form 4, a built-in group's join of another node's provider; the joiner must be an
    // adapter- or host-membership provider (else fatal).
    SJoinProtocol(SGroup *group, SProvider *proposer, SProvider *joiner);

    ~SJoinProtocol() override;
    void Execute() override;
    void ExecutePostBroadcast() override;
    // Always sticky.
    void SendToGL(Boolean sticky) override;
    // The eight checks, in order; the first failing one sets the error condition and
    // kPrStatInError. None runs when an error is already set or the requester is the
    // group's own provider.
    Boolean IsProtocolValid() override;
    // Delayed error to a local requester, refusal to a remote one's daemon, joiners
    // rejected. Requires a requester.
    void ProtocolIsInvalid() override;
    void DisownProtocol() override;
    Boolean IsProtocolTransient() const override { return 0; }
    void SetProposer(SVSuppMember *proposer) override;
    // Appends a joiner (growing by kChangingMembersBaseSlots); the new count.
    int AppendChangingMember(SProvider *provider) override;
    // Joins carry no failed providers: a reason other than none is fatal; returns 0.
    int AppendChangingMember(SProvider *provider, ESuppFailureReasons reason) override;
    int NumChangingMembers() const override { return changingCount; }
    // True when rejected: the rejected notification carries the lowest levels.
    Boolean SendLowestGroupInfo() const override;
    void StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel) override;
    int GetLowestClientLevel() override;
    int GetLowestSuppLevel() override;
    uint8_t *FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external) override;
    // count must equal the number of joiners (fatal otherwise).
    void FillAliasInfo(uint8_t *position, int count, int entryLength) override;
    int NumberLocalVoters() override;
    int NumberLocalProviders() override;
    int NumberLocalsToBeNotified() override;
    void WriteData(TraceStream &ts) override;
    void WriteChangingIDs(TraceStream &ts, int level) override;
    void WriteLocalProviderVotingData(TraceStream &ts) override;
    void ApprovedPostBroadcast() override;
    void RejectedPostBroadcast() override;
    void ContinuingPostBroadcast() override;
    void SendLocalNotification() override;
    int BuildBroadcast() override;
    int BuildNotification() override;
    int BuildMessage() override;
    int ProtocolNotificationType() const override;

    // The provider of the first joiner with this id, or null.
    virtual SProvider *FindJoiner(const SProviderId *id);
    // Takes a failed joiner out of a queued join. *joinersLeft is the count after it
    // (-1: no such joiner); at 0 nothing changed and the caller disposes of the join: the
    // join never deletes itself. Returns the cancelled joiner's provider (not deleted).
    virtual SProvider *CancelJoiner(const SProviderId *id, int *joinersLeft);
    // A node failed. Exactly one of remove and inform. inform (the executing join): tells
    // each of the node's joiners, needVote going false after the first. remove (a queued
    // join): deletes the node's joiners' providers; when none is left *joinersLeft is 0
    // and the caller disposes of the join. Returns the last victim's provider, or null;
    // in remove mode it is deleted: compare it with null only.
    virtual SProvider *CancelJoiner(NodeNum node, int *joinersLeft, Boolean remove, Boolean inform,
                                    Boolean *needVote, ESuppFailureReasons reason);
    // Every joiner told JoinRejected; the counts cleared.
    virtual void RemoveRejectedJoiners();

    // Merges the other (a new join) into this queued one: true when all of its joiners
    // were taken. Not merged when either may not batch, when a node and instance appear
    // in both (the other is then never offered again), or when the merged broadcast would
    // pass kMaxDaemonMessageBytes; this join is then left as it was.
    Boolean BatchTogether(SJoinProtocol *other);
    SGroupAttributes *GetAttributes() const { return groupAttributes; }
    SProvider *GetProvider() const { return requestProvider; }
    // The joiners become providers of the group, in order; the group's result for the last.
    int MakeChangingMembersReal();

    static long numberOfSJoinProtocolsConstructed;
    static long numberOfSJoinProtocolsDestructed;

private:
    friend struct SJoinProtocolTestAccess;
    // What every constructor does: counts it, sets the marker, clears the base's value
    // flags; withJoiner also takes phases, time limit, default vote and batching from
    // groupAttributes.
    void initJoin(Boolean withJoiner);
    // A post-broadcast step of a join without joiners: traced with the outcome, true.
    bool noJoiners(const char *outcome);
    // Room for at least needed entries, in steps of kChangingMembersBaseSlots; false (and
    // nothing changed) when the size would overflow.
    bool growChangingMembers(SVSuppIndex needed);
    // The group's membership broadcast and priming message, with joiners more ids, stay
    // within a message.
    Boolean MembershipFits(SVSuppIndex joiners) const;

    SProvider *requestProvider = nullptr; // not owned
    Boolean batchingAllowed = 1;
    SGroupAttributes *groupAttributes = nullptr; // owned
    int32_t changingMemberFlag = 0;
    SVSuppIndex changingCount = 0;
    SVSuppIndex localChangingCount = 0;
    SVSuppIndex changingProvidersRemoved = 0;
    SVSuppIndex changingMemberSlots = 0;
    SuppArrayEntry *changingMembers = nullptr; // owned
};

#endif
