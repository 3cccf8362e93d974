// A group's protocol queues (a stand-in: the protocol layer replaces it): the unsent
// protocols, the ones sent to the leader, and at the leader the join, failure and
// announcement queues it runs from, one protocol at a time, in GetNextProtocol's order.
#ifndef GRSV_PROTOCOL_MGR_H
#define GRSV_PROTOCOL_MGR_H

#include <deque>

#include <grsv_protocol.h>

class SAnnouncementProtocol;
class SFailureProtocol;
class SGroup;
class SJoinProtocol;
class SProviderId;

class SProtocolMgr : public GSTopObject {
public:
    // The handling bits of the cancel calls: 1 dispose of an emptied protocol, 4 hand
    // back a new protocol for the removed member (or the emptied one).
    static constexpr int kCancelDispose = 1;
    static constexpr int kCancelReturn = 4;

    explicit SProtocolMgr(SGroup *group);
    ~SProtocolMgr();

    // Marks the protocol submitted; at the leader queues it by type, elsewhere sends it to
    // the leader and keeps it as sent.
    void ShipTheProtocol(SVProtocol *protocol);
    // Offers the new join to each queued one (BatchTogether) when the group batches
    // joins; an accepted join is disowned and deleted, else appended. The queue's count.
    int AddProtocol(SJoinProtocol *join);
    // Folds every queued failure and the new one into one when the group batches leaves
    // (the one with more members absorbs the other; on a tie the queued one), clearing
    // kImplicitFailureRejected; else appends. The queue's count.
    int AddProtocol(SFailureProtocol *failure);
    // The next protocol the leader runs, or null.
    SVProtocol *GetNextProtocol();
    // Takes the provider out of the queued joins; see kCancelDispose, kCancelReturn.
    SJoinProtocol *CancelJoinProtocol(const SProviderId *provider, int handling);
    // A node failed: the executing join is told, and at the leader, with coverAll, the
    // node's queued joiners are removed. True when a joiner was found.
    Boolean CancelNodeJoins(NodeNum node, Boolean weAreGroupLeader, Boolean *needToVote, Boolean coverAll,
                            ESuppFailureReasons reason);
    // The member with the id leaves the failure queue's protocols (and, with bothQueues,
    // the unsent and sent ones): an emptied one is disposed of (kCancelDispose) or handed
    // back (kCancelReturn); with kCancelReturn a member split out of a batch comes back
    // as a failure protocol of its own, with reason (none: its reason in the batch).
    // Null when nothing is handed back.
    SFailureProtocol *CancelFailureProtocol(const SProviderId *provider, int handling, Boolean bothQueues,
                                            ESuppFailureReasons reason);
    // The next queued failure still waits for its source group (kWaitingForSourceGroup
    // set; cleared once it does not).
    Boolean HaveUnreadyFailures();
    // This daemon became the leader: its failures sent to the old one are its own to run
    // (they go back to the unsent queue).
    void RequeueSentFailures();
    // A failure protocol of this group, queued or executing, already holds the member.
    Boolean HasFailureFor(const SProviderId *provider) const;
    // Validity-checks each unsent protocol before shipping; an invalid one is disposed of.
    void SendToGL();
    void SaveUnsentProtocol(SVProtocol *protocol);
    void SaveSentProtocol(SVProtocol *protocol);
    void SaveProtocol(SAnnouncementProtocol *announcement);
    void SetExecutingProtocol(SVProtocol *protocol);
    SVProtocol *GetExecutingProtocol() const;
    SVProtocol *GetCurrentProtocol() const { return executing; }
    // What the group forwards of the real queue's look-ups (the queue layer builds them):
    // here they find nothing, and no subscription is ever queued.
    SVProtocol *FindAndClearUnsentProtocol(const SProviderId *id, int type, int handling);
    SVProtocol *FindLocalProtocol(const SProviderId *id, int type, int phase, int handling);
    SVProtocol *FindLocalFailureProtocol(const SProviderId *id, int reason, int handling);
    SVProtocol *ClearSentProtocol(const SProviderId *id, int handling);
    Boolean TransientProtocolCollisions(const SProtocolToken &token);
    Boolean FailedProvidersJoinIsRunning(const SProviderId *id);
    void RejectUnsentSubscriptions() {}
    void FulfillWaitingSubscribers(int) {}
    void ClearReflectionProtocol();

    void IncrApprovedJoin();
    void IncrRejectedJoin();
    void IncrApprovedAttributeChange();
    void IncrRejectedAttributeChange();
    void IncrApprovedAnnouncement();
    void IncrApprovedFailures();
    void IncrExplicitlyRejectedFailures();
    void IncrImplicitlyRejectedFailures();
    void IncrApprovedExpels();
    void IncrRejectedExpels();

    // Stand-in only: the queues' sizes and the counters, for the tests and the trace.
    int NumUnsent() const { return static_cast<int>(unsent.size()); }
    int NumSent() const { return static_cast<int>(sent.size()); }
    int NumJoins() const { return static_cast<int>(joins.size()); }
    int NumFailures() const { return static_cast<int>(failures.size()); }
    SVProtocol *QueuedFailure(int i) const { return failures[static_cast<size_t>(i)]; }
    SVProtocol *Unsent(int i) const { return unsent[static_cast<size_t>(i)]; }
    SJoinProtocol *QueuedJoin(int i) const { return joins[static_cast<size_t>(i)]; }
    // Leader: queue a protocol by kind without the join's batching (failures,
    // announcements, the source reflection, a transient one).
    void QueueByKind(SVProtocol *protocol);
    // Leader: the next protocol taken out and made the executing one, run; completed
    // ones are counted and deleted, until one waits or the queues are empty. Only one
    // protocol runs at a time: while one waits, nothing else starts.
    void RunNext();
    // A join broadcast answered this daemon's sent joins whose requesters it carries:
    // they leave the sent queue (disowned, deleted).
    void ClearAnsweredJoins(SJoinProtocol *answer);
    // A broadcast of the protocol type from this proposer answered the oldest such request
    // this daemon sent: it leaves the sent queue (disowned, deleted). Not for joins.
    void ClearAnsweredProposal(ESVProtocolType protocolType, const SProviderId *proposerId);
    // The leader refused this daemon's join of the joiner: it leaves the sent (or unsent)
    // queue and reports the error to its proposer (ProtocolIsInvalid). False when no
    // join of that joiner is waiting.
    Boolean RefuseSentJoin(const SProviderId *joiner, ESVProtocolErrors error);
    // The executing protocol is completed: counted, deleted, and the slot emptied.
    void ClearExecutingProtocol();

    int executedProtocols = 0, approvedProtocols = 0, rejectedProtocols = 0;
    int approvedJoins = 0, rejectedJoins = 0, approvedAttributeChanges = 0, rejectedAttributeChanges = 0;
    int approvedAnnouncements = 0, approvedFailures = 0, explicitlyRejectedFailures = 0;
    int implicitlyRejectedFailures = 0, approvedExpels = 0, rejectedExpels = 0;
    int numberSProtMgrDropped = 0;

private:
    void dropTransient(SVProtocol *protocol, ESVProtocolErrors error);

    SGroup *group;
    std::deque<SVProtocol *> unsent, sent;
    std::deque<SJoinProtocol *> joins;
    std::deque<SVProtocol *> failures;      // failure protocols only
    std::deque<SVProtocol *> announcements; // responsiveness announcements
    SVProtocol *sourceReflection = nullptr;
    SVProtocol *transient = nullptr;
    SVProtocol *executing = nullptr;
    bool running = false; // RunNext is on the stack: a nested call only marks more work
    bool runAgain = false;
};

#endif
