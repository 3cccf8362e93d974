// The subscriber: its subscription made with it, its notices numbered and translated for
// its control bits, its end by unsubscribe, client failure or a dissolving notice.
#include <grsv_subscriber.h>

#include <iostream>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_supp_notice.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

// The group's subscriber list holds the subscriber at its position.
bool holdsSlot(const SGroup *g, const SSubscriber *s)
{
    // The position is checked against both ends of the list before the slot is read: with 3 slots,
    // positions -1 and 3 both answer false. The pointer comparison then rules out a slot that is
    // empty or has passed to another subscriber.
    const int at = s->GetGroupListPosition();
    return g != nullptr && at >= 0 && at < g->subscriberLocalListSlots && g->subscriberLocalList[at] == s;
}

} // namespace

// Makes the subscriber and its subscription in one step. The base is given no last request,
// because subscribe() makes that protocol once the id is set.
SSubscriber::SSubscriber(SToken _token, SMemberName *_name, unsigned short _node, SSupplicant *_client,
                         unsigned int _subscriptions, SSuppContainer *_container, SGroupName *_groupName,
                         SGroup *_group)
    : SVSuppMember(_token, _name, _node, _client, gkSubscriberMember, _group, nullptr),
      subscriptionRequest(_subscriptions), notificationsSent(1), deleteSubscribeProtocol(gkFALSE)
{
    if (_client == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Cannot create a subscriber with null supplicant value!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        ha_assert("NULL != supplicant", __FILE__, __LINE__, __DATE__);
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Subscriber constructed with token[" << _token << "]!\n" << endl;
    if (TRACEABLE(TRACE_DEBUG3))
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
    // The instance is the client's connection descriptor: below the daemon's bound on
    // clients' descriptors (1024), so it fits the id's 16 bits; the serial tells a
    // client's subscribers apart.
    providerId = SProviderId(_node, static_cast<unsigned short>(_client->GetSocketFd()));
    // Comes last because the protocol is handed this object and may answer it before its own
    // constructor returns, so the id has to be in place by then.
    subscribe(_group, _groupName, _container);
}

// Makes a bare identity for a node and instance: token 0, no client, no group and no control bits.
// No subscription protocol is started.
SSubscriber::SSubscriber(NodeNum node, uint16_t instance)
    : SVSuppMember(0, nullptr, node, nullptr, gkSubscriberMember, nullptr, nullptr), subscriptionRequest(0),
      notificationsSent(1), deleteSubscribeProtocol(gkFALSE)
{
    providerId = SProviderId(node, instance, static_cast<unsigned short>(0));
    localMember = node == gMyNodeId.getNodeNum() ? gkTRUE : gkFALSE;
}

// The base is given a null client here, so it makes no entry in a client's member table; the
// client pointer and the local mark are set in the body instead.
SSubscriber::SSubscriber(SSupplicant *client, int32_t tok, unsigned bits, uint16_t instance, SGroup *group,
                         SGroupName *groupName, SSuppContainer *request)
    : SVSuppMember(tok, nullptr, gMyNodeId.getNodeNum(), nullptr, gkSubscriberMember, group, nullptr),
      subscriptionRequest(bits), notificationsSent(1), deleteSubscribeProtocol(gkFALSE)
{
    supplicant = client;
    localMember = gkTRUE;
    providerId = SProviderId(gMyNodeId.getNodeNum(), instance, static_cast<unsigned short>(0));
    subscribe(group, groupName, request);
}

// Makes the subscription protocol and keeps it as the last request, unless it was answered while
// being constructed, in which case it is deleted here.
void SSubscriber::subscribe(SGroup *group, SGroupName *groupName, SSuppContainer *container)
{
    // Cleared before the protocol is made, so that a TRUE found afterwards can only come from this
    // protocol's constructor.
    deleteSubscribeProtocol = gkFALSE;
    lastRequest = new SSubscribeProtocol(this, group, groupName, container);
    // Answered inside its constructor: the protocol has nothing more to do.
    if (deleteSubscribeProtocol && lastRequest != nullptr) {
        // The member is cleared before the delete, so nothing that runs during the protocol's
        // destruction finds it still named as the last request.
        SVProtocol *p = lastRequest;
        lastRequest = nullptr;
        delete p;
    }
}

// The base refuses a subscriber that already has a group, and the early return then keeps it from
// being inserted into a second subscriber list.
Boolean SSubscriber::AddToGroup(SGroup *group)
{
    if (!SVSuppMember::AddToGroup(group))
        return gkFALSE;
    if (group != nullptr)
        group->InsertSubscriber(this);
    return gkTRUE;
}

// Undoes the subscriber's ties in order: the client's member table, then the queued protocol, then
// the group's list. The status bits decide which way it leaves the group.
SSubscriber::~SSubscriber()
{
    // Whoever deletes it, its client's table names it no more (an unsubscribe took it out
    // already).
    if (supplicant != nullptr && supplicant->MemberAt(token) == this)
        supplicant->RemoveMember(token);
    if ((groupStatus & (kMemberBeingDissolved | kMemberRejected | kMemberNotIn)) != 0) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Subscription has been dissolved or rejected!\n" << endl;
        if (TRACEABLE(TRACE_DEBUG3))
            WriteDataLevel(_traceStream, TRACE_DEBUG3);
    }
    // A subscription still queued names this subscriber no more: its protocol reads
    // nothing freed when it runs.
    if (lastRequest != nullptr) {
        SVProtocol *p = lastRequest;
        lastRequest = nullptr;
        p->DisownProtocol();
    }
    // kMemberNotIn is cleared by SubscriptionApproved, so this branch is for an approved
    // subscriber, which has to be unsubscribed and must have a group.
    if ((groupStatus & kMemberNotIn) == 0) {
        if (sGroup == nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Trying to destroy subscriber which has no group!" << endl;
            WriteDataLevel(_traceStream, TRACE_FYI);
            ha_assert("NULL != sGroup", __FILE__, __LINE__, __DATE__);
        } else {
            sGroup->UnsubscribeFromTheGroup(groupListPosition, nodeListPosition);
        }
    } else if (holdsSlot(sGroup, this)) {
        // Filed in the list before its subscription was answered (a group made by its
        // subscription takes it in): the slot would point at freed memory.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Subscriber deleted while pending still in its group's list." << endl;
        sGroup->SubscriberGone(groupListPosition, nodeListPosition);
    }
}

// Passes a group notice to the client in translated form and a notice about the subscription
// itself unchanged. Either kind can report the subscription dissolved, which starts the
// subscriber's end.
void SSubscriber::SendMessage(SSuppNotice *n)
{
    if (n == nullptr)
        return;
    Boolean dissolved = gkFALSE;
    if (!n->IsSubscriptionNotice()) {
        auto *translated = new SSuppNotice(subscriptionRequest);
        // The number is taken before the translation, so a notice that yields no message (length 0
        // or less) still uses one up.
        const int which = notificationsSent++;
        const int length = translated->CreateSubscriptionNotification(token, which, n, sGroup, gkFALSE);
        if (length > 0) {
            _traceStream << TRACE_DEBUG3 << GRSV_HERE << "\nSending message to subscriber:";
            WriteIdLevel(_traceStream, TRACE_DEBUG3);
            _traceStream << endl;
            // The client is null once it has failed. Nothing is sent then, but the dissolved state
            // is still read below, so the subscriber ends all the same.
            if (supplicant != nullptr)
                supplicant->SendMessage(translated);
            dissolved = translated->IsSubscriptionDissolved();
        }
        delete translated;
    } else {
        // Subscription notices share the count: if one comes first, the count goes from 1 to 2 and
        // the next translated notice is numbered 2.
        ++notificationsSent;
        if (supplicant != nullptr) {
            // A delayed error of the subscription carries the member's token as it goes.
            n->StoreMemberToken(token);
            supplicant->SendMessage(n);
        }
        dissolved = n->IsSubscriptionDissolved();
    }
    if (dissolved) {
        // From here on InGoodStanding answers FALSE, although the object lives until its deferred
        // deletion runs.
        groupStatus |= kMemberBeingDissolved;
        if (holdsSlot(sGroup, this))
            sGroup->UnsubscribeFromTheGroup(groupListPosition, nodeListPosition);
        // Deletion waits for the dispatcher's next pass, because the caller that delivered this
        // notice may still be using the subscriber.
        DeleteLater();
    }
}

void SSubscriber::SupplicantFailed(Boolean byebye)
{
    if (byebye != gkFALSE) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "A subscriber's client cannot say goodbye." << endl;
        ha_assert("gkFALSE == _byebye", __FILE__, __LINE__, __DATE__);
    }
    groupStatus |= kMemberFailed;
    // Cleared before the delete below, so the destructor does not go back to the failed client's
    // member table.
    supplicant = nullptr;
    // A pending subscription is left to its protocol, which deletes the subscriber.
    if ((groupStatus & kMemberNotIn) == 0)
        delete this;
}

// Only local subscribers are expected here, so a call is traced and asserted. FALSE tells the
// caller that no vote was cast for the node.
Boolean SSubscriber::NodeFailed(Boolean, Boolean)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Non-local subscriber instance on failed node [" << nodeNum << "]"
                 << endl;
    WriteDataLevel(_traceStream, TRACE_FYI);
    ha_assert("(nodeNum != gMyNodeId.nodeNum) && (kSubscriber != memberType)", __FILE__, __LINE__, __DATE__);
    return gkFALSE;
}

// Only sets a flag, since the protocol may still be inside its constructor and cannot be deleted
// there; subscribe() reads the flag once the constructor has returned.
void SSubscriber::DelayedDeleteLastRequest()
{
    deleteSubscribeProtocol = gkTRUE;
}

// kMemberNotIn is left as it is, so for a subscriber never approved the destructor does not take
// the unsubscribe path.
void SSubscriber::SubscriptionRejected()
{
    groupStatus |= kMemberRejected;
}

void SSubscriber::SubscriptionApproved()
{
    // Swaps only the two membership bits and keeps the rest: 1 becomes 2, and 257 (not in, failed)
    // becomes 258.
    groupStatus = (groupStatus & ~kMemberNotIn) | kMemberIn;
}

Boolean SSubscriber::InGoodStanding() const
{
    // Only rejection and dissolution count: status 2 is in good standing, 6 (in, being dissolved)
    // is not, and a failed client's bit changes nothing.
    return (groupStatus & (kMemberRejected | kMemberBeingDissolved)) == 0 ? gkTRUE : gkFALSE;
}

void SSubscriber::WriteData(TraceStream &ts)
{
    ts << "SSubscriber(";
    SVSuppMember::WriteData(ts);
    WriteSubscriptions(ts);
    ts << "number notifications sent[" << notificationsSent << "]\n";
    ts << "[end SSubscriber]" << endl;
}

void SSubscriber::WriteId(TraceStream &ts)
{
    ts << "[{subscriber}Member token[" << token << "] ";
    if (supplicant != nullptr)
        supplicant->WriteId(ts);
    else
        ts << " [failed supplicant] ";
    ts << "]" << endl;
}

// Each bit is tested on its own, so several names can appear together; bits other than these four
// leave no mark in the trace.
void SSubscriber::WriteSubscriptions(TraceStream &ts)
{
    ts << " subscriptions[";
    if ((subscriptionRequest & GR_SV_SUBSCRIBE_STATE) != 0)
        ts << "GR_SV_SUBSCRIBE_STATE";
    if ((subscriptionRequest & GR_SV_SUBSCRIBE_DELTA_JOINS) != 0)
        ts << " GR_SV_SUBSCRIBE_DELTA_JOINS";
    if ((subscriptionRequest & GR_SV_SUBSCRIBE_DELTA_LEAVES) != 0)
        ts << " GR_SV_SUBSCRIBE_DELTA_LEAVES";
    if ((subscriptionRequest & GR_SV_SUBSCRIBE_MEMBERSHIP) != 0)
        ts << " GR_SV_SUBSCRIBE_MEMBERSHIP";
    ts << "]\n";
}

TraceStream &operator<<(TraceStream &ts, SSubscriber &subscriber)
{
    subscriber.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, SSubscriber &subscriber)
{
    // The text goes to the global trace stream; the stream passed in is returned untouched so that
    // calls can be chained.
    subscriber.WriteData(_traceStream);
    return os;
}
