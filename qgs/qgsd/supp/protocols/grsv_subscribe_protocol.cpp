// The subscription protocol: settled on the subscribing daemon alone, at once when the
// group can answer, else when the queue runs it after priming (or after the group could
// not be set up). A client hears its outcome as a notification, a target group through
// YourSubscriptionIsFinished.
#include <grsv_subscribe_protocol.h>

#include <grsv_group_adapt_mbr.h>
#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

long SSubscribeProtocol::numberOfSSubscribeProtocolsConstructed = 0;
long SSubscribeProtocol::numberOfSSubscribeProtocolsDestructed = 0;

namespace {

// A group a subscription made whose name no daemon has been found to serve: never primed
// (so without attributes), and not inserted or still asking.
bool unknownGroup(const SGroup *g)
{
    return g->creationType == kSubscriber && g->attributes == nullptr &&
           (g->groupState & (SGroup::kGroupNotInserted | SGroup::kGroupInsertPending)) != 0;
}

} // namespace

int SSubscribeProtocol::NumberOfUnknownGroups()
{
    return SSuppControl::gSSuppControl != nullptr ? SSuppControl::gSSuppControl->CountGroups(unknownGroup) : 0;
}

SSubscribeProtocol::SSubscribeProtocol(SSubscriber *member, SGroup *group, SGroupName *gName,
                                       SSuppContainer *container)
    : SVProtocol(kProtSubscribe, group, member, container), subscriber(member),
      groupName(gName != nullptr ? new SGroupName(*gName) : new SGroupName()), constructorCompleted(gkFALSE),
      groupToGroup(gkFALSE), requestGroup(nullptr)
{
    ++numberOfSSubscribeProtocolsConstructed;
    newStateValue = haveStateValue = havePBM = gkFALSE;
    delete gName;
    if (!groupName->IsNameLengthLegal()) {
        errorCondition = kProtErrNameTooLong;
    } else if (group == nullptr) {
        if (NumberOfUnknownGroups() >= kMaxUnknownGroups) {
            _traceStream << TRACE_WARNING << GRSV_HERE << "Already [" << kMaxUnknownGroups
                         << "] groups made for names nobody serves: subscription to " << Escaped(groupName->GetText())
                         << " refused." << endl;
            errorCondition = kProtErrNoGroup;
        } else {
            makeGroup(member);
            constructorCompleted = gkTRUE;
            return;
        }
    }
    offer(gkTRUE);
    constructorCompleted = gkTRUE;
}

SSubscribeProtocol::SSubscribeProtocol(SGroup *target, SGroup *source, SGroupName *sourceName,
                                       SVSuppMember *qgsMember)
    : SVProtocol(kProtSubscribe, source, qgsMember, nullptr), subscriber(qgsMember),
      groupName(sourceName != nullptr ? new SGroupName(*sourceName) : new SGroupName()),
      constructorCompleted(gkFALSE), groupToGroup(gkTRUE), requestGroup(target)
{
    ++numberOfSSubscribeProtocolsConstructed;
    newStateValue = haveStateValue = havePBM = gkFALSE;
    delete sourceName;
    if (source == nullptr)
        makeGroup(nullptr);
    else
        offer(gkFALSE);
    constructorCompleted = gkTRUE;
}

void SSubscribeProtocol::makeGroup(SSubscriber *member)
{
    if (SGroupAdaptMbr::AdapterGroup(groupName) && member == nullptr) {
        // An adapter group takes no target group: a target's subscription to one is
        // refused at once rather than making a group that would refuse the target later.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Adapter membership group " << Escaped(groupName->GetText())
                     << " cannot be a source group." << endl;
        errorCondition = kProtErrNoGroup;
        offer(gkFALSE);
        return;
    }
    if (SGroupAdaptMbr::AdapterGroup(groupName)) {
        // An adapter group exists on a daemon from its first subscriber: made here, it
        // keeps the subscription waiting and binds itself to the topology.
        SGroupAttributes *attributes = SGroupAdaptMbr::ConstructAttributes(groupName);
        SGroup *made = new SGroupAdaptMbr(this, member, groupName, attributes);
        delete attributes;
        SetGroup(made);
        return;
    }
    // The group keeps the subscription unsent and asks to be inserted as a subscriber node.
    SGroup *made = new SGroup(this, member, groupName);
    SetGroup(made);
}

void SSubscribeProtocol::offer(Boolean deleteLater)
{
    // A subscription in error is never offered: the group would keep what is deleted next.
    const Boolean taken =
        errorCondition == kProtErrNoError && myGroup != nullptr ? myGroup->SubscribeToTheGroup(this) : gkFALSE;
    if (taken) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Need to send new subscriber its information..." << endl;
        Approved();
    } else if (errorCondition == kProtErrNoError && myGroup != nullptr) {
        // The group queued it: it is settled when the queue runs it.
        return;
    } else {
        IsProtocolValid();
        _traceStream << TRACE_FYI << GRSV_HERE << "Group not established, cannot subscribe at this time!" << endl;
        Rejected();
    }
    settledInside = gkTRUE;
    if (deleteLater && !groupToGroup)
        if (SSubscriber *s = client())
            s->DelayedDeleteLastRequest();
}

SSubscribeProtocol::~SSubscribeProtocol()
{
    ++numberOfSSubscribeProtocolsDestructed;
    // A target's own provider forgets it as its waiting subscription.
    if (groupToGroup && proposer != nullptr)
        proposer->ClearLastProtocol(this);
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing protocol" << endl;
        WriteData(_traceStream);
    }
    delete groupName;
}

SSubscriber *SSubscribeProtocol::client() const
{
    return groupToGroup ? nullptr : static_cast<SSubscriber *>(subscriber);
}

void SSubscribeProtocol::Execute()
{
    if (IsProtocolValid())
        Approved();
    else
        Rejected();
}

void SSubscribeProtocol::SendToGL(Boolean)
{
    // The priming request is resent to a new leader until it is answered.
    SVProtocol::SendToGL(gkTRUE);
}

int SSubscribeProtocol::BuildMessage()
{
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(SDaemonMessage::kPrimeRequestMsg, myGroup, this, protocolToken, subscriber);
    daemonMessageSize = daemonMessage->CreatePrimeRequest();
    return daemonMessageSize;
}

Boolean SSubscribeProtocol::IsProtocolValid()
{
    if (errorCondition == kProtErrNoError) {
        if (!groupName->IsNameLengthLegal())
            errorCondition = kProtErrNameTooLong;
        else if (myGroup == nullptr || myGroup->GroupInvalidForSubscriptions())
            errorCondition = kProtErrNoGroup;
        else if (!groupToGroup && (subscriber == nullptr || subscriber->IsMemberFailed()))
            errorCondition = kProtErrJoinerDied;
    }
    if (errorCondition == kProtErrNoError)
        return gkTRUE;
    OrState(kPrStatInError);
    return gkFALSE;
}

void SSubscribeProtocol::ProtocolIsInvalid()
{
    if (groupToGroup)
        return;
    SSubscriber *s = client();
    // A subscriber that went while its subscription waited has disowned it: nobody to tell.
    if (s == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Subscription refused after its subscriber went." << endl;
        if (myGroup != nullptr)
            ++myGroup->numberDroppedProtocols;
        return;
    }
    if (!s->IsLocalMember()) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Subscriber of another node refused here!" << endl;
        ha_assert("subscriber->IsLocalMember()", __FILE__, __LINE__, __DATE__);
    }
    if (!s->IsMemberFailed()) {
        delete suppNotice;
        suppNotice = new SSuppNotice(this, kSNoTypeDelayedError, kSReqTypeSubscribe);
        suppNotice->CreateDelayedErrorNotification(protocolToken, SetDelayedError(errorCondition),
                                                   originalSuppMessage);
        s->SendMessage(suppNotice);
    }
    // During construction the subscriber stays: the constructor's caller has it still.
    if (constructorCompleted) {
        s->ClearLastProtocol(this);
        DisownProtocol();
        delete s;
    }
    if (myGroup != nullptr)
        ++myGroup->numberDroppedProtocols;
}

void SSubscribeProtocol::DisownProtocol()
{
    // A pending subscriber whose client went was left to this subscription to end: one
    // dropped unanswered (its group ended, its queue emptied) takes the subscriber along.
    SSubscriber *orphan = client();
    if (orphan != nullptr && (!orphan->IsMemberFailed() || orphan->GetProtocol() != this))
        orphan = nullptr;
    if (proposer != nullptr)
        proposer->ClearLastProtocol(this);
    proposer = nullptr;
    subscriber = nullptr;
    // A target group that went (or heard the outcome) is told nothing more.
    requestGroup = nullptr;
    if (orphan != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Subscription dropped after its client went." << endl;
        delete orphan;
    }
}

void SSubscribeProtocol::Approved()
{
    if (groupToGroup) {
        if (requestGroup != nullptr)
            requestGroup->YourSubscriptionIsFinished(myGroup, gkTRUE);
        return;
    }
    SSubscriber *s = client();
    if (s == nullptr || myGroup == nullptr)
        return;
    s->SubscriptionApproved();
    myGroup->InsertSubscriber(s);
    if (BuildNotification() > 0)
        s->SendMessage(suppNotice);
    int approved = 0;
    if (SProtocolMgr *mgr = myGroup->protocolManager) {
        mgr->IncrApprovedSubscription();
        approved = mgr->approvedSubscribes;
    }
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << myGroup->Name().c_str() << " Subscriber approved, have approved["
                     << approved << "] subscriptions." << endl;
        WriteData(_traceStream);
    }
}

void SSubscribeProtocol::Rejected()
{
    if (groupToGroup) {
        if (requestGroup != nullptr)
            requestGroup->YourSubscriptionIsFinished(myGroup, gkFALSE);
        return;
    }
    if (SSubscriber *s = client())
        s->SubscriptionRejected();
    ProtocolIsInvalid();
    if (myGroup == nullptr) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Subscriber rejected, have rejected" << endl;
    } else {
        int rejected = 0;
        if (SProtocolMgr *mgr = myGroup->protocolManager) {
            mgr->IncrRejectedSubscription();
            rejected = mgr->rejectedSubscribes;
        }
        _traceStream << TRACE_DEBUG << GRSV_HERE << myGroup->Name().c_str() << " Subscriber rejected, have rejected["
                     << rejected << "] subscriptions." << endl;
    }
    if (TRACEABLE(TRACE_DEBUG))
        WriteData(_traceStream);
}

int SSubscribeProtocol::BuildNotification()
{
    delete suppNotice;
    suppNotice = nullptr;
    SSubscriber *s = client();
    if (s == nullptr || myGroup == nullptr)
        return 0;
    suppNotice = new SSuppNotice(s->GetSubscriptions());
    return suppNotice->CreateSubscriptionNotification(s->GetMemberToken(), s->GetNumberNotices(), nullptr, myGroup,
                                                      myGroup->NumProviders() == 0 ? gkTRUE : gkFALSE);
}

int SSubscribeProtocol::ProtocolNotificationType() const { return kSReqTypeSubscribe; }

void SSubscribeProtocol::WriteData(TraceStream &ts)
{
    ts << "SSubscribeProtocol: requested by:";
    if (groupToGroup) {
        ts << "[group";
        if (requestGroup != nullptr)
            ts << " " << requestGroup->Name().c_str();
        if (myGroup != nullptr)
            ts << " subscribing to " << myGroup->Name().c_str();
        else
            ts << " subscribing to [non-existent group]";
        ts << "]" << endl;
    } else if (subscriber != nullptr) {
        subscriber->WriteId(ts);
        ts << endl;
    } else {
        ts << "[subscriber gone!]" << endl;
    }
    SVProtocol::WriteData(ts);
    ts << endl;
}
