// A client's subscriber: its watch on a group it does not belong to. A subscriber lives on
// its client's node only; it enters the group's local subscriber list when its
// subscription is approved, receives the group's notices as its control bits select
// them, numbered from 1, and ends when its client unsubscribes or fails, or, at the
// dispatcher's next pass, after a notice that dissolves the subscription.
#ifndef GRSV_SUBSCRIBER_H
#define GRSV_SUBSCRIBER_H

#include <stdint.h>

#include <iosfwd>

#include <grsv_member.h>

class SGroupName;
class SMemberName;
class SSuppContainer;

// The subscription control bits (gr_sv_subscription_ctrl_t).
typedef uint32_t Subscriptions;

class SSubscriber : public SVSuppMember {
public:
    // A client's subscribe request: its member token, the name (taken over), this node,
    // the client, the control bits, the request, the group name (taken over by the
    // subscription) and the group (null when this daemon serves none yet). Enters the
    // client's member table, then subscribes; a subscription answered at once has its
    // protocol deleted before this returns (the caller then asks InGoodStanding).
    SSubscriber(SToken token, SMemberName *name, unsigned short node, SSupplicant *client, unsigned int subscriptions,
                SSuppContainer *container, SGroupName *groupName, SGroup *group);
    // What the harnesses and tests file by hand: no client, no subscription (AddToGroup
    // puts it in the group's list).
    SSubscriber(NodeNum node, uint16_t instance);
    // A subscription of a client that keeps no member table for it (tests): the notices
    // go to the client; instance as given.
    SSubscriber(SSupplicant *client, int32_t token, unsigned subscriptions, uint16_t instance, SGroup *group,
                SGroupName *name, SSuppContainer *request);
    // Leaves the client's member table when dissolved, rejected or not in, and the group
    // when still in it; a subscription still queued names it no more.
    ~SSubscriber() override;
    SSubscriber(const SSubscriber &) = delete;
    SSubscriber &operator=(const SSubscriber &) = delete;

    // ---- the overrides, in the base's slot order
    // Stores the group and files the subscriber in its local list.
    Boolean AddToGroup(SGroup *group) override;
    // Deletes a subscribed subscriber at once; a pending one is left to its subscription.
    // A subscriber's client never says goodbye: TRUE ends the daemon.
    void SupplicantFailed(Boolean byebye) override;
    // Never called (a subscriber lives on its client's node): ends the daemon.
    Boolean NodeFailed(Boolean needVote, Boolean lastMember) override;
    // Numbers and delivers the notice (below); a dissolving one takes the subscriber out
    // of its group at once and deletes it at the next pass.
    void SendMessage(SSuppNotice *notice) override;
    void WriteData(TraceStream &ts) override;
    void WriteId(TraceStream &ts) override;

    // ---- appended, in slot order
    virtual void DelayedDeleteLastRequest();
    virtual void SubscriptionRejected();
    virtual void SubscriptionApproved();
    // Neither rejected nor being dissolved.
    virtual Boolean InGoodStanding() const;
    virtual void WriteSubscriptions(TraceStream &ts);

    Subscriptions GetSubscriptions() const { return subscriptionRequest; }
    // The number the next notification takes (the first one is 1).
    int GetNumberNotices() const { return notificationsSent; }

private:
    void subscribe(SGroup *group, SGroupName *groupName, SSuppContainer *container);

    Subscriptions subscriptionRequest;
    int notificationsSent;
    Boolean deleteSubscribeProtocol;
};

TraceStream &operator<<(TraceStream &ts, SSubscriber &subscriber);
// Onto the global trace stream.
std::ostream &operator<<(std::ostream &os, SSubscriber &subscriber);

#endif
