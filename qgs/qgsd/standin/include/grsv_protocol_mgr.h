// A group's protocol queues (a stand-in: the protocol layer replaces it): the unsent
// protocols, the ones sent to the leader, and at the leader the join, failure and
// announcement queues it runs from, one protocol at a time, in GetNextProtocol's order.
#ifndef GRSV_PROTOCOL_MGR_H
#define GRSV_PROTOCOL_MGR_H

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
    int AddProtocol(SFailureProtocol *failure);
    // The next protocol the leader runs, or null.
    SVProtocol *GetNextProtocol();
    // Takes the provider out of the queued joins; see kCancelDispose, kCancelReturn.
    SJoinProtocol *CancelJoinProtocol(const SProviderId *provider, int handling);
    // A node failed: the executing join is told, and at the leader, with coverAll, the
    // node's queued joiners are removed. True when a joiner was found.
    Boolean CancelNodeJoins(NodeNum node, Boolean weAreGroupLeader, Boolean *needToVote, Boolean coverAll,
                            ESuppFailureReasons reason);
    SFailureProtocol *CancelFailureProtocol(const SProviderId *provider, int handling, Boolean bothQueues,
                                            ESuppFailureReasons reason);
    Boolean HaveUnreadyFailures();
    // Validity-checks each unsent protocol before shipping; an invalid one is disposed of.
    void SendToGL();
    void SaveUnsentProtocol(SVProtocol *protocol);
    void SaveSentProtocol(SVProtocol *protocol);
    void SaveProtocol(SAnnouncementProtocol *announcement);
    void SetExecutingProtocol(SVProtocol *protocol);
    SVProtocol *GetExecutingProtocol() const;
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
};

#endif
