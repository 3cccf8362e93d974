// A subscription: a member comes into a group on this daemon alone. It is never voted
// on nor broadcast: it is settled at once on a group that is inserted, primed and has
// providers, refused at once on one that cannot take it, and otherwise waits in the
// group's queues until the leader has primed this daemon (what it ships to the leader
// is that priming request), or the group cannot be set up.
//
// Two kinds of subscriber: a client's SSubscriber, which hears the outcome as a
// notification; and a target group, whose own provider subscribes to its source group
// and which hears the outcome through YourSubscriptionIsFinished. A group this daemon
// does not serve yet is made for the subscription, and asks to be inserted.
#ifndef GRSV_SUBSCRIBE_PROTOCOL_H
#define GRSV_SUBSCRIBE_PROTOCOL_H

#include <grsv_protocol.h>

class SGroup;
class SGroupName;
class SSubscriber;
class SSuppContainer;

class SSubscribeProtocol : public SVProtocol {
public:
    // Past this many groups made by subscriptions to names no daemon has served, a
    // subscription to another such name is refused at once and makes no group: no local
    // user grows the daemon without bound with names nobody serves.
    static constexpr int kMaxUnknownGroups = 1024;

    // A client's subscription: group null when this daemon does not serve the name; the
    // name is taken over (freed before the constructor returns), the request too. Settled
    // inside, the subscriber is asked to delete it once the constructor returned.
    SSubscribeProtocol(SSubscriber *member, SGroup *group, SGroupName *gName, SSuppContainer *container);
    // A target group's subscription to its source group (null when not served here), by
    // the target's own provider; the name taken over. Settled inside (SettledInside) it is
    // referenced by nothing: its creator frees it.
    SSubscribeProtocol(SGroup *target, SGroup *source, SGroupName *sourceName, SVSuppMember *qgsMember);

    ~SSubscribeProtocol() override;
    void Execute() override;
    void SendToGL(Boolean sticky) override;
    Boolean IsProtocolValid() override;
    void ProtocolIsInvalid() override;
    void DisownProtocol() override;
    void WriteData(TraceStream &ts) override;
    void Approved() override;
    void Rejected() override;
    int BuildNotification() override;
    int BuildMessage() override;
    int ProtocolNotificationType() const override;

    SVSuppMember *GetSubscriber() const { return subscriber; }
    const SGroupName *GetGroupName() const { return groupName; }
    // Approved or rejected inside its constructor: no queue holds it.
    Boolean SettledInside() const { return settledInside; }
    const SSuppNotice *GetNotice() const { return suppNotice; }
    const SDaemonMessage *GetDaemonMessage() const { return daemonMessage; }

    // The groups made by subscriptions that have not found their name served (not
    // inserted or still asking, never primed).
    static int NumberOfUnknownGroups();

    static long numberOfSSubscribeProtocolsConstructed;
    static long numberOfSSubscribeProtocolsDestructed;

private:
    // Client form: the subscriber (an SSubscriber) as the client-facing class.
    SSubscriber *client() const;
    // The group is asked to take the subscription; settled when it answers, or when the
    // protocol is invalid.
    void offer(Boolean deleteLater);
    // No group serves the name: one is made for the subscription (which it keeps).
    void makeGroup(SSubscriber *member);

    SVSuppMember *subscriber; // not owned; null once disowned
    SGroupName *groupName;    // owned
    Boolean constructorCompleted;
    Boolean groupToGroup;
    SGroup *requestGroup; // the target group (group-to-group); not owned
    Boolean settledInside = gkFALSE;
};

#endif
