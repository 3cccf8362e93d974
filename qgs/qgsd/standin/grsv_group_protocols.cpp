// What the group protocols add to the group object: its protocol manager, the driver
// pass that ships and runs the queued protocols, the daemon messages in and out, and
// the provider lists the join fills. Group work is never done where it is triggered:
// every producer asks for one pass of the driver, a zero-delay job, and requests coalesce
// into at most one scheduled pass per group.
#include <grsv_group.h>

#include <string.h>

#include <algorithm>

#include <grsv_adapt_group.h>
#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group_attributes.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_protocols.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>
#include <grsv_trace.h>
#include <pbs_container.h>

// The meta-group protocols are objects that only the programs running groups link (grsvd,
// gsd_harness, the protocols' tests); the others reach this file through the type checks
// of a sanitizer's build and never drive a group's protocol. Where they are linked their
// own definitions win.
MGGroup *MGInsertSelf(const char *name, ELookup lookup, SGroup *sGroup) __attribute__((weak));
void MGBcast(MGGroup *group, PBContainer *message, EPBAckFlag ackFlag, EPBMessageType pbMsgType)
    __attribute__((weak));
void MGSend(MGGroup *group, NodeNum destination, PBContainer *message, EPBReliability reliability)
    __attribute__((weak));
int pbs_cancel_sticky_submit(MGGroup *group, PBContainer *container) __attribute__((weak));

namespace {

// One pass of the group's driver, due after waitTime seconds.
class SDelayedProtocol : public DelayedJob {
public:
    SDelayedProtocol(SGroup *g, unsigned long seconds)
        : DelayedJob("SDelayedProtocol", seconds, 0, 0), myGroup(g), waitTime(seconds)
    {
    }
    void main() override
    {
        myGroup->ClearDelayedProtocol(gkFALSE); // the dispatcher deletes this job after main
        myGroup->ExecutePendingProtocols();
    }
    SGroup *myGroup;
    unsigned long waitTime;
};

void incoming(SGroup *g, PBContainer *c)
{
    // Queued for the group's next pass, in arrival order with its callbacks; a payload
    // that is no daemon message was traced and counted, and is never queued.
    auto *m = new SDaemonMessage(g, c, g->executingProtocol);
    if (m->IsRejected())
        delete m;
    g->EstablishDelayedProtocol(0);
}

void changed(SGroup *g)
{
    g->FailProvidersOfGoneNodes();
    g->EstablishDelayedProtocol(0);
}

// The head of a group message as the meta groups' own messages have it.
void asSupplicantMessage(PBContainer *c, EPBMessageType type)
{
    memset(c->message->pbMessageHeader.ids, 0, sizeof c->message->pbMessageHeader.ids);
    c->message->mgMessageHeader = MGLayer::kInsertRequest;
    c->message->pbMessageHeader.messageType = type;
}

void bcast(SGroup *g, const SGroup::OutgoingBroadcast &b)
{
    g->broadcastInFlight = 1;
    MGBcast(g->metaGroup, b.message, b.responseRequired ? kResponseRequired : kNoAck, kSupplicantBroadcast);
    b.message->DecrementReferenceCount();
}

void sent(SGroup *g)
{
    g->broadcastInFlight = 0;
    if (g->outgoingBroadcasts.empty() || g->metaGroup == nullptr)
        return;
    const SGroup::OutgoingBroadcast next = g->outgoingBroadcasts.front();
    g->outgoingBroadcasts.erase(g->outgoingBroadcasts.begin());
    bcast(g, next);
}

const SGroup::ProtocolHooks hooks = {incoming, changed, sent};

} // namespace

// ---- the protocol queue and the group's set-up (until the queue and set-up land)

SProtocolMgr *SGroup::EstablishProtocolManager()
{
    // The built-in adapter groups' queues start at, and grow by, 128 slots.
    if (protocolManager == nullptr)
        protocolManager = new SProtocolMgr(this, SGroupAdaptMbr::AdapterGroup(groupName) ? 128 : 0);
    // The queue's messages in and out come with it.
    protocolHooks = &hooks;
    return protocolManager;
}

void SGroup::SetupSourceGroup()
{
    sourceGroupSpecified = sourceGroupExists = gkFALSE;
    sourceGroup = nullptr;
    SGroupName *name = nullptr;
    if (attributes == nullptr || !attributes->GetSourceGroupName(&name))
        return;
    sourceGroupSpecified = gkTRUE;
    // Found when this daemon serves it already; nothing makes it here yet.
    if (name->IsNameLengthLegal() && SSuppControl::gSSuppControl != nullptr)
        sourceGroup = SSuppControl::gSSuppControl->FindGroup(*name);
    sourceGroupExists = sourceGroup != nullptr ? gkTRUE : gkFALSE;
    if (sourceGroup == nullptr)
        _traceStream << TRACE_FYI << GRSV_HERE << "Creating group, but the desired source group [" << name->GetText()
                     << "] does not exist!" << endl;
    delete name;
}

void SGroup::FindSourceGroupAgain()
{
    if (sourceGroup == nullptr && sourceGroupSpecified)
        SetupSourceGroup();
}

void SGroup::EstablishMetaGroup()
{
    char *name = groupName->GetBytes();
    if (!groupName->IsNameLengthLegal()) {
        groupState = kGroupNotInserted;
        EstablishDelayedProtocol(0);
    } else if (!SourceGroupOK()) {
        groupState |= kGroupNotInserted;
        EstablishDelayedProtocol(0);
    } else {
        groupState &= ~static_cast<uint32_t>(kGroupNotInserted);
        groupState |= kGroupInsertPending | kGroupNeedsPriming;
        _traceStream << TRACE_DEBUG << GRSV_HERE << "\nReady to call MGInsertSelf for group name [" << name
                     << "] and insertion type [" << creationType << "]" << endl;
        metaGroup = MGInsertSelf != nullptr ? MGInsertSelf(name, creationType, this) : nullptr;
        if (metaGroup == nullptr) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "Called MGInsertSelf, but got NULL metagroup back!\n";
            WriteData(_traceStream);
            _traceStream << endl;
            ha_assert("NULL != metaGroup", __FILE__, __LINE__, __DATE__);
        }
        RefreshNodes();
    }
    delete[] name;
}

int SGroup::CancelStickyContainer(PBContainer *container)
{
    // Once its meta group has gone a protocol's container is in no resend cache.
    if (metaGroup == nullptr || pbs_cancel_sticky_submit == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << ": no meta group, no sticky_submit to cancel at ["
                     << static_cast<const void *>(container) << "]" << endl;
        return 0;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << ": Canceling sticky_submit container at ["
                 << static_cast<const void *>(container) << "]" << endl;
    const int rc = pbs_cancel_sticky_submit(metaGroup, container);
    if (rc != 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Bad RC from pbs_cancel_sticky_submit() [" << rc << "]" << endl;
        ha_assert("0 == _pbsRC", __FILE__, __LINE__, __DATE__);
    }
    return rc;
}

void SGroup::JoinTheGroup(SJoinProtocol *join)
{
    EstablishProtocolManager();
    protocolManager->SaveUnsentProtocol(join);
    if (metaGroup == nullptr) {
        // Asked again after an insertion that failed.
        if (attributes == nullptr && join->GetAttributes() != nullptr) {
            attributes = new SGroupAttributes(*join->GetAttributes());
            SetupSourceGroup();
        }
        metaGroup = MGInsertSelf(Name().c_str(), kProvider, this);
        RefreshNodes();
        return;
    }
    if (executingProtocol == nullptr)
        EstablishDelayedProtocol(0);
}

void SGroup::EstablishDelayedProtocol(int seconds)
{
    // Requests coalesce into the pass already scheduled, whatever delay they ask for.
    if (delayedProtocol != nullptr) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Have a delayed protocol element already.  No need to queue another."
                     << endl;
        return;
    }
    delayedProtocol = new SDelayedProtocol(this, static_cast<unsigned long>(seconds < 0 ? 0 : seconds));
}

void SGroup::ClearDelayedProtocol(Boolean cancel)
{
    if (cancel && delayedProtocol != nullptr) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Canceling delayed protocol element." << endl;
        delete delayedProtocol;
    }
    delayedProtocol = nullptr;
}

void SGroup::ExecutePendingProtocols()
{
    if (protocolManager == nullptr)
        return;
    if (incomingMessageQueue != nullptr)
        SDaemonMessage::ReadQueuedMessages(incomingMessageQueue, groupLeader, gkFALSE);
    // Not yet inserted: the leader is not known, nothing can be shipped.
    if (metaGroup != nullptr && metaGroup->MGData.justCreated)
        return;
    protocolManager->SendToGL();
    protocolManager->RunNext();
}

void SGroup::SendBroadcast(SDaemonMessage *message, Boolean responseRequired)
{
    PBContainer *c = message != nullptr ? message->MessageContainer() : nullptr;
    if (metaGroup == nullptr || c == nullptr)
        return;
    message->MessageToGL(gkFALSE);
    message->MessageBcastType(responseRequired ? 2 : 3);
    asSupplicantMessage(c, kSupplicantBroadcast);
    // The queue's reference, given back once the meta group has its own.
    c->IncrementReferenceCount();
    // A second broadcast handed to a busy meta group would end the daemon: wait instead.
    if (broadcastInFlight)
        outgoingBroadcasts.push_back({c, responseRequired});
    else
        bcast(this, {c, responseRequired});
}

void SGroup::SendMessage(SDaemonMessage *message, NodeNum node)
{
    PBContainer *c = message != nullptr ? message->MessageContainer() : nullptr;
    if (metaGroup == nullptr || c == nullptr)
        return;
    message->MessageToGL(gkFALSE);
    asSupplicantMessage(c, kSupplicantMessage);
    MGSend(metaGroup, node, c, kReliable);
}

void SGroup::SendToGL(SDaemonMessage *message, Boolean)
{
    // The interim queue ships a proposal again itself when it must; the message goes to
    // the leader as a plain message.
    PBContainer *c = message != nullptr ? message->MessageContainer() : nullptr;
    if (metaGroup == nullptr || c == nullptr)
        return;
    message->MessageToGL(gkTRUE);
    asSupplicantMessage(c, kSupplicantMessage);
    MGSend(metaGroup, leaderNode, c, kReliable);
}

// ---- checks the join asks of the group

Boolean SGroup::JoinsAllowed(SProvider *provider) const
{
    // The built-in adapter groups take only the daemon's own provider.
    return groupName == nullptr || !SGroupAdaptMbr::AdapterGroup(groupName) || provider == qgsProvider;
}

Boolean SGroup::SourceTargetJoinCheck(const SProviderId *joiner) const
{
    if (!MeBeTargetGroup())
        return 1;
    if (sourceGroup == nullptr || joiner == nullptr)
        return 0;
    for (SVSuppIndex i = 0; i < sourceGroup->providerListSlots; ++i)
        if (const SProvider *p = sourceGroup->providerList[i]; p != nullptr && p->GetProviderId()->node == joiner->node)
            return 1;
    return 0;
}
