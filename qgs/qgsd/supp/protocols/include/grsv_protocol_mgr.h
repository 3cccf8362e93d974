// A group's protocol queue. Every group owns one: the protocols proposed on this daemon
// and not yet shipped to the group leader (unsent), the ones shipped and waiting for the
// leader's broadcast (sent), on the leader the failures, joins, subscriptions and
// announcements waiting to run, one source-state reflection, one transient protocol
// (expel, leave, attribute change, state change, provider message), and the protocol
// this daemon executes. The queues are rings of pointers that grow by a fixed step when
// they fill and never shrink; append and take are constant time. The manager owns every
// protocol it holds; one taken out (NextProtocol, GetNextProtocol) is the caller's.
// Used from the dispatcher thread only.
#ifndef GRSV_PROTOCOL_MGR_H
#define GRSV_PROTOCOL_MGR_H

#include <stdint.h>

#include <grsv_protocol.h>

class SAnnouncementProtocol;
class SFailureProtocol;
class SGroup;
class SJoinProtocol;
class SProvider;
class SProviderId;
class SReflectionProtocol;
class SSubscribeProtocol;
class SVSuppMember;

// A slot index of a queue; capacities are signed 32-bit, every growth checked.
typedef int32_t SProtIndex;

class SProtocolMgr {
public:
    static constexpr SProtIndex fDefaultProtocolArraySlots = 32;

    // slots 0 takes fDefaultProtocolArraySlots; every queue starts with that many slots
    // and grows by as many.
    SProtocolMgr(SGroup *group, SProtIndex slots = 0);
    SProtocolMgr(const SProtocolMgr &) = delete;
    SProtocolMgr &operator=(const SProtocolMgr &) = delete;

    // ---- the virtual operations, in slot order
    // Deletes what every queue holds (one "Deleted N <queue> protocols" line per queue),
    // the transient protocol and the executing one.
    virtual ~SProtocolMgr();
    // Keeps only the newest reflection: an older one is deleted.
    virtual void SaveProtocol(SReflectionProtocol *reflection);
    virtual void SaveProtocol(SSubscribeProtocol *subscription);
    virtual void SaveProtocol(SAnnouncementProtocol *announcement);
    // Leader: keeps the transient protocol, or refuses it (stale, one already held or
    // running for its token): refused ones are reported invalid, counted and deleted.
    virtual void SaveTransientProtocol(SVProtocol *protocol);
    virtual void SaveUnsentProtocol(SVProtocol *protocol);
    virtual void SaveSentProtocol(SVProtocol *protocol);
    // Leader: announcements, then a transient protocol only when no failure, reflection
    // or join waits (one that meets one is refused), failures, the reflection, joins;
    // null when nothing waits. The protocol is the caller's.
    virtual SVProtocol *GetNextProtocol();
    // Leader: starts the protocol GetNextProtocol gave (takes it over).
    virtual void ExecuteThisProtocol(SVProtocol *protocol);
    // A protocol built from the leader's broadcast becomes the executing one (taken over);
    // a second one is an internal error that ends the daemon.
    virtual void SetExecutingProtocol(SVProtocol *protocol);
    // The executing protocol takes its next step; a completed one is cleared.
    virtual void ExecuteCurrent();
    // Ships every unsent protocol (and, after a take-over, the sent ones again); the
    // number shipped.
    virtual int SendToGL();
    // Deletes the executing protocol; the group is not told (its callers tell it).
    virtual void ClearExecutingProtocol();
    // A target group's oldest failure is not yet done at its source group.
    virtual Boolean HaveUnreadyFailures();
    // A join is queued and no failure is.
    virtual Boolean JoinIsReady();
    // Leader: the join queue's count; elsewhere the joins in sent.
    virtual int NumberOfPendingJoins(Boolean gl);
    virtual Boolean ExecutingProtocolIsThisType(int protType);
    virtual void ClearReflectionProtocol();
    virtual SVProtocol *GetCurrentProtocol() const { return executingProtocol; }
    // The leader's broadcast (inError FALSE) or refusal (TRUE, errCode its reason) of the
    // id's protocol of that type: this daemon's sent copy goes (a refused one told why),
    // its proposer is the result. Without a copy: in the implicit failure mode the group's
    // provider; for a join the reincarnation is recorded; otherwise null (traced).
    virtual SVSuppMember *FindLocalProtocol(const SProviderId *id, int type, int inError, int errCode);
    // The oldest sent protocol of the type that the id proposed is deleted; its proposer.
    virtual SVSuppMember *ClearSentProtocol(const SProviderId *id, int type);
    // The oldest sent protocol of the type that the id proposed, taken out of sent.
    virtual SVProtocol *FindSentProtocol(const SProviderId *id, int type);
    // Refuses the transient protocols in sent whose token differs from token; how many.
    virtual int TransientProtocolCollisions(const SProtocolToken &token);
    // The joiner with the id of the executing join, or null.
    virtual SProvider *FailedProvidersJoinIsRunning(const SProviderId *id);
    // The id's oldest unsent protocol of the type, handled by the SGroup::ESGroupHandleProtocols
    // bits: deleted (1, which wins; the result null), taken out (2), returned (4), moved
    // to sent (8).
    virtual SVProtocol *FindAndClearUnsentProtocol(const SProviderId *id, int type, int handling);
    // The joiner leaves the first queued join holding it: its own join is deleted (1) or
    // returned (4); trimmed out of a batch, with 4 a new join for it alone is returned.
    virtual SJoinProtocol *CancelJoinProtocol(const SProviderId *provider, int handling);
    // As CancelJoinProtocol for the unsent failure protocols (and, with bothQueues, the
    // leader's failure queue when unsent has none); a member cut out of a batch comes
    // back as a failure of its own with reason (none: a process failure).
    virtual SFailureProtocol *CancelFailureProtocol(const SProviderId *provider, int handling, Boolean bothQueues,
                                                    ESuppFailureReasons reason);
    // A node failed: the executing join's joiners there are told; at the leader, with
    // ckAllQueues, the node's joiners leave the queued and unsent joins. True when the
    // executing join had one (needToVote then FALSE).
    virtual Boolean CancelNodeJoins(NodeNum node, Boolean amIGL, Boolean *needToVote, Boolean ckAllQueues,
                                    ESuppFailureReasons reason);
    // The group cannot be set up: unsent subscriptions run once (and so reject
    // themselves), unsent joins become delayed joins.
    virtual void RejectUnsentSubscriptions();
    // The group is ready: the unsent and waiting subscriptions run (with sendData) and go.
    virtual void FulfillWaitingSubscribers(int sendData);
    virtual Boolean HaveReincarnatedProvider() const { return beenReincarnated; }
    virtual void WriteCounters(TraceStream &ts);
    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, int level);
    // Leader: a join offered to each queued one until one takes its joiners (then it is
    // deleted), else appended; the queue's count.
    virtual int AddProtocol(SJoinProtocol *join);
    // Leader: every queued failure and the new one folded into one (the one with more
    // changing members absorbs the other, ties to the older) when the group batches
    // leaves; else appended. The queue's count.
    virtual int AddProtocol(SFailureProtocol *failure);
    // The ring primitives: one implementation serves all six queues.
    virtual SProtIndex AddProtocol(SVProtocol *protocol, const char *queueName, SVProtocol ***array, SProtIndex *ptr,
                                   SProtIndex *freeSlot, SProtIndex *entries, SProtIndex *slots);
    virtual void ShipTheProtocol(SVProtocol *protocol);
    virtual SVProtocol *NextProtocol(SVProtocol **array, SProtIndex *ptr, SProtIndex *freeSlot, SProtIndex *entries,
                                     SProtIndex *slots);
    virtual void ExpandProtocolQueue(const char *queueName, SVProtocol ***array, SProtIndex *ptr, SProtIndex *freeSlot,
                                     SProtIndex *entries, SProtIndex *slots);
    virtual SVProtocol *NextProtocol(SVProtocol **array, SProtIndex ptr, SProtIndex freeSlot, SProtIndex entries,
                                     SProtIndex slots) const;
    virtual int DeleteProtocols(SVProtocol **array, SProtIndex ptr, SProtIndex freeSlot, SProtIndex entries,
                                SProtIndex slots);
    virtual void WriteQueueEntries(TraceStream &ts, const char *title, SVProtocol **array, SProtIndex ptr,
                                   SProtIndex freeSlot, SProtIndex entries, SProtIndex slots);

    // A failure broadcast names the id: this daemon's sent failure proposal for it goes
    // and its proposer is the result, else the group's provider (its reincarnation mark
    // cleared), null when the group lacks it; a type other than kProtFailureLeave ends
    // the daemon.
    SVSuppMember *FindLocalFailureProtocol(const SProviderId *id, int reason, int type);

    void IncrApproved() { ++executedProtocols, ++approvedProtocols; }
    void IncrRejected() { ++executedProtocols, ++rejectedProtocols; }
    void IncrApprovedJoin() { IncrApproved(), ++executedJoins, ++approvedJoins; }
    void IncrRejectedJoin() { IncrRejected(), ++executedJoins, ++rejectedJoins; }
    void IncrApprovedFailures() { IncrApproved(), ++executedFailures, ++approvedFailures; }
    void IncrExplicitlyRejectedFailures()
    {
        IncrRejected(), ++executedFailures, ++rejectedFailures, ++explicitlyRejectedFailures;
    }
    void IncrImplicitlyRejectedFailures()
    {
        IncrRejected(), ++executedFailures, ++rejectedFailures, ++implicitlyRejectedFailures;
    }
    void IncrApprovedExpels() { IncrApproved(), ++executedExpels, ++approvedExpels; }
    void IncrRejectedExpels() { IncrRejected(), ++executedExpels, ++rejectedExpels; }
    void IncrApprovedLeaves() { IncrApproved(), ++executedLeaves, ++approvedLeaves; }
    void IncrRejectedLeaves() { IncrRejected(), ++executedLeaves, ++rejectedLeaves; }
    void IncrApprovedStateChange() { IncrApproved(), ++executedStateChange, ++approvedStateChange; }
    void IncrRejectedStateChange() { IncrRejected(), ++executedStateChange, ++rejectedStateChange; }
    void IncrApprovedPBM() { IncrApproved(), ++executedPBM, ++approvedPBM; }
    void IncrRejectedPBM() { IncrRejected(), ++executedPBM, ++rejectedPBM; }
    void IncrApprovedAttributeChange() { IncrApproved(), ++executedAttributeChange, ++approvedAttributeChange; }
    void IncrRejectedAttributeChange() { IncrRejected(), ++executedAttributeChange, ++rejectedAttributeChange; }
    void IncrApprovedSourceReflection() { IncrApproved(), ++executedSourceReflection, ++approvedSourceReflection; }
    void IncrRejectedSourceReflection() { IncrRejected(), ++executedSourceReflection, ++rejectedSourceReflection; }
    void IncrApprovedSubscription() { IncrApproved(), ++executedSubscribes, ++approvedSubscribes; }
    void IncrRejectedSubscription() { IncrRejected(), ++executedSubscribes, ++rejectedSubscribes; }
    void IncrApprovedAnnouncement() { IncrApproved(), ++executedAnnounces, ++approvedAnnounces; }
    void IncrRejectedAnnouncement() { IncrRejected(), ++executedAnnounces, ++rejectedAnnounces; }

    // The queues' counts and their oldest-first entries (i from 0), for the group's
    // traces and the tests.
    int NumUnsent() const { return unsentEntries; }
    int NumSent() const { return sentEntries; }
    int NumJoins() const { return joinEntries; }
    int NumFailures() const { return failureEntries; }
    int NumSubscribes() const { return subscribeEntries; }
    int NumAnnounces() const { return announceEntries; }
    SVProtocol *Unsent(int i) const { return at(unsentProtocols, unsentPtr, unsentSlots, i); }
    SVProtocol *Sent(int i) const { return at(sentProtocols, sentPtr, sentSlots, i); }
    SVProtocol *QueuedFailure(int i) const { return at(failureProtocols, failurePtr, failureSlots, i); }
    SJoinProtocol *QueuedJoin(int i) const;
    SVProtocol *QueuedSubscribe(int i) const { return at(subscribeProtocols, subscribePtr, subscribeSlots, i); }
    SVProtocol *TransientProtocol() const { return transientProtocol; }
    SVProtocol *SourceReflection() const;
    SVProtocol *GetExecutingProtocol() const { return executingProtocol; }

    // ---- interim, until the group's leadership lands.
    // A failure protocol of this group, queued or executing, already holds the member
    // (the group then fails it no second time).
    Boolean HasFailureFor(const SProviderId *provider);
    // Forgets the executing protocol without deleting it (a broadcast's protocol that
    // this daemon found it cannot run deletes itself).
    void ForgetExecutingProtocol();

    // ---- the fields, in declared order
    SGroup *myGroup; // not owned
    Boolean beenReincarnated;
    SProtIndex protocolArraySlots; // the initial capacity and the growth step
    SProtIndex unsentEntries, unsentPtr, unsentFree, unsentSlots;
    SVProtocol **unsentProtocols;
    SProtIndex sentEntries, sentPtr, sentFree, sentSlots;
    SVProtocol **sentProtocols;
    SProtIndex failureEntries, failurePtr, failureFree, failureSlots;
    SVProtocol **failureProtocols; // SFailureProtocol (or another class of that type)
    SProtIndex joinEntries, joinPtr, joinFree, joinSlots;
    SVProtocol **joinProtocols; // SJoinProtocol
    SProtIndex subscribeEntries, subscribePtr, subscribeFree, subscribeSlots;
    SVProtocol **subscribeProtocols; // SSubscribeProtocol
    SProtIndex announceEntries, announcePtr, announceFree, announceSlots;
    SVProtocol **announceProtocols; // SAnnouncementProtocol
    SVProtocol *sourceReflectionProtocol; // an SReflectionProtocol, or null
    SVProtocol *executingProtocol;
    SVProtocol *transientProtocol;

    int executedProtocols = 0, approvedProtocols = 0, rejectedProtocols = 0;
    int executedFailures = 0, approvedFailures = 0, rejectedFailures = 0, explicitlyRejectedFailures = 0,
        implicitlyRejectedFailures = 0;
    int executedJoins = 0, approvedJoins = 0, rejectedJoins = 0;
    int executedExpels = 0, approvedExpels = 0, rejectedExpels = 0;
    int executedLeaves = 0, approvedLeaves = 0, rejectedLeaves = 0;
    int executedStateChange = 0, approvedStateChange = 0, rejectedStateChange = 0;
    int executedPBM = 0, approvedPBM = 0, rejectedPBM = 0;
    int executedAttributeChange = 0, approvedAttributeChange = 0, rejectedAttributeChange = 0;
    int executedSourceReflection = 0, approvedSourceReflection = 0, rejectedSourceReflection = 0;
    int executedSubscribes = 0, approvedSubscribes = 0, rejectedSubscribes = 0;
    int executedAnnounces = 0, approvedAnnounces = 0, rejectedAnnounces = 0;

private:
    // The protocol appended to unsent or sent: its state set, the line traced.
    void stored(SVProtocol *protocol, uint32_t state, const char *text, SProtIndex count, const char *tail);
    // Ships the Entries a ring holds at the start (sent ones: after a take-over); the
    // number shipped. A protocol in a state its ring rules out ends the daemon.
    int shipOut(SVProtocol **array, SProtIndex *ptr, SProtIndex *freeSlot, SProtIndex *entries, SProtIndex *slots,
                Boolean sentOnes);
    // The one reflection kept; an older one deleted.
    void SaveReflection(SVProtocol *reflection);
    static SVProtocol *at(SVProtocol *const *array, SProtIndex ptr, SProtIndex slots, int i)
    {
        return array[(ptr + i) % slots];
    }
    // The protocol is refused: told the error, reported invalid, counted in the group's
    // two drop counters, deleted.
    void refuse(SVProtocol *protocol, ESVProtocolErrors error);

protected:
    // Traces the internal inconsistency with the summary and the protocol, then ends the
    // daemon.
    [[noreturn]] void inconsistent(const char *what, SVProtocol *protocol, const char *condition);
};

TraceStream &operator<<(TraceStream &ts, SProtocolMgr &mgr);
std::ostream &operator<<(std::ostream &os, SProtocolMgr &mgr);

#endif
