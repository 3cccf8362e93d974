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

class GroupDriver : public DelayedJob {
public:
    GroupDriver(SGroup *g, unsigned long seconds) : DelayedJob("GroupDriver", seconds, 0, 0), group(g) {}
    void main() override
    {
        group->ClearDelayedProtocol(gkFALSE); // the dispatcher deletes this job after main
        group->ExecutePendingProtocols();
    }
    SGroup *group;
};

uint16_t header16(const SDaemonMessage *m, size_t offset)
{
    uint16_t v;
    memcpy(&v, m->GetBytes() + offset, 2);
    return v;
}

uint32_t fixed32(const SDaemonMessage *m, size_t offset)
{
    uint32_t v;
    memcpy(&v, m->GetBytes() + offset, 4);
    return v;
}

// A broadcast after the first phase carries the leader's state of the protocol this daemon
// already runs: take it over, and the blocks the phase adds.
bool applyLaterPhase(SGroup *g, SDaemonMessage *m, SVProtocol *p)
{
    if (static_cast<size_t>(m->GetLength()) < sizeof(supp_protocol_bcast2))
        return false;
    p->SetNumPhases(header16(m, offsetof(supp_protocol_bcast2, bControl.gs_num_phases)));
    p->SetThisPhase(header16(m, offsetof(supp_protocol_bcast2, bControl.gs_phase_number)));
    p->SetTimeLimit(header16(m, offsetof(supp_protocol_bcast2, bControl.timeLimit)));
    p->SetSummaryCode(fixed32(m, offsetof(supp_protocol_bcast2, summaryCode)));
    p->SetState(fixed32(m, offsetof(supp_protocol_bcast2, protocolState)));
    p->SetProtocolToken(SProtocolToken::Read(m->GetBytes() + offsetof(SRequestHeader2, sequence_number)));
    const uint32_t contents = fixed32(m, offsetof(supp_protocol_bcast2, bcastContents));
    if ((contents & kBcastHasAnnouncementInfo) != 0 && !m->UpdateProtocolTimeOut(p))
        return false;
    if ((contents & kBcastHasSourceState) != 0 && !m->UpdateProtocolSourceState(p))
        return false;
    (void)g;
    return true;
}

// The sent joins a join broadcast answers: those whose requester it carries.
void dropAnswered(SGroup *g, SVProtocol *answer, SDaemonMessage *m)
{
    if (answer->GetType() == kProtJoin) {
        g->protocolManager->ClearAnsweredJoins(static_cast<SJoinProtocol *>(answer));
        return;
    }
    // The others' first broadcast names their requester in its header.
    SWireHeader h;
    const auto type = m->GetType();
    if ((type == SDaemonMessage::kFirstPhaseBcastMsg || type == SDaemonMessage::kOnePhaseBcastMsg) &&
        ReadWireHeader(m->GetBytes(), static_cast<size_t>(m->GetLength()), &h))
        g->protocolManager->ClearAnsweredProposal(answer->GetType(), &h.proposer);
}

void handleBroadcast(SGroup *g, SDaemonMessage *m)
{
    SProtocolMgr *mgr = g->protocolManager;
    // The leader applied its own broadcast when it went out.
    if (g->groupLeader)
        return;
    SVProtocol *p = mgr->GetExecutingProtocol();
    const auto type = m->GetType();
    if (type == SDaemonMessage::kFirstPhaseBcastMsg || type == SDaemonMessage::kOnePhaseBcastMsg) {
        if (!m->HandleFirstPhaseBroadcast()) {
            ++g->numberDroppedMessages;
            return;
        }
        p = mgr->GetExecutingProtocol();
    } else if (p == nullptr || !applyLaterPhase(g, m, p)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Protocol broadcast without a protocol it fits: dropped." << endl;
        ++g->numberDroppedMessages;
        return;
    }
    if (p == nullptr)
        return;
    dropAnswered(g, p, m);
    p->ExecutePostBroadcast();
    if (p->IsProtocolCompleted())
        mgr->ClearExecutingProtocol();
}

void handleVote(SGroup *g, SDaemonMessage *m)
{
    SVProtocol *p = g->protocolManager->GetExecutingProtocol();
    SVote vote;
    const size_t header = sizeof(SRequestHeader2);
    if (!g->groupLeader || p == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received a vote, but no running protocol!" << endl;
        return;
    }
    if (static_cast<size_t>(m->GetLength()) < header ||
        !SVote::Read(m->GetBytes() + header, static_cast<size_t>(m->GetLength()) - header, &vote)) {
        ++g->numberDroppedMessages;
        return;
    }
    // A vote for an earlier phase or protocol is stale.
    if (SProtocolToken::Read(m->GetBytes() + offsetof(SRequestHeader2, sequence_number)) != p->GetProtocolToken()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Vote for another protocol state: dropped." << endl;
        return;
    }
    p->RegisterVoteValue(header16(m, offsetof(SRequestHeader2, mNode)), vote);
    g->EstablishDelayedProtocol(0);
}

void incoming(SGroup *g, PBContainer *c)
{
    SDaemonMessage *m = nullptr;
    // A message that does not read is dropped; the reader counts it.
    if (!SDaemonMessage::Read(g, c->PayloadAddr(), c->payloadLength, &m) || m == nullptr)
        return;
    switch (m->GetType()) {
    case SDaemonMessage::kJoinRequestMsg:
        if (g->groupLeader)
            m->HandleJoinRequest();
        break;
    case SDaemonMessage::kFailingProviderMsg:
        if (g->groupLeader)
            m->HandleFailureRequest();
        break;
    case SDaemonMessage::kExpelRequestMsg:
        if (g->groupLeader)
            m->HandleExpelRequest();
        break;
    case SDaemonMessage::kJoinRefusalMsg: {
        SWireRefusal refusal;
        if (!ReadWireRefusal(m->GetBytes(), static_cast<size_t>(m->GetLength()), &refusal)) {
            ++g->numberDroppedMessages;
            break;
        }
        if (!g->protocolManager->RefuseSentJoin(&refusal.header.proposer,
                                                static_cast<ESVProtocolErrors>(refusal.whyRefused)))
            _traceStream << TRACE_FYI << GRSV_HERE << "Join refusal for no waiting join of " << refusal.header.proposer
                         << ": dropped." << endl;
        break;
    }
    case SDaemonMessage::kVoteSubmissionMsg:
        handleVote(g, m);
        break;
    case SDaemonMessage::kChangeAttrRequestMsg:
        if (g->groupLeader)
            m->HandleChangeAttrRequest();
        break;
    case SDaemonMessage::kAnnouncementRequestMsg:
        if (g->groupLeader)
            m->HandleAnnouncementRequest();
        break;
    case SDaemonMessage::kFirstPhaseBcastMsg:
    case SDaemonMessage::kNPhaseBcastMsg:
    case SDaemonMessage::kApprovedBcastMsg:
    case SDaemonMessage::kRejectedBcastMsg:
    case SDaemonMessage::kOnePhaseBcastMsg:
        handleBroadcast(g, m);
        break;
    default:
        _traceStream << TRACE_FYI << GRSV_HERE << "Daemon message of type " << static_cast<int>(m->GetType())
                     << " not handled here: dropped." << endl;
        ++g->numberDroppedMessages;
        break;
    }
    delete m;
    g->EstablishDelayedProtocol(0);
}

void changed(SGroup *g)
{
    g->FailProvidersOfGoneNodes();
    g->EstablishDelayedProtocol(0);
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
    if (protocolManager == nullptr)
        protocolManager = new SProtocolMgr(this);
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
    if (delayedProtocol != nullptr) {
        if (seconds == 0)
            delayedProtocol->reschedule(0, 0);
        return;
    }
    delayedProtocol = new GroupDriver(this, static_cast<unsigned long>(seconds < 0 ? 0 : seconds));
}

void SGroup::ClearDelayedProtocol(Boolean cancel)
{
    if (cancel)
        delete delayedProtocol;
    delayedProtocol = nullptr;
}

void SGroup::ExecutePendingProtocols()
{
    if (protocolManager == nullptr)
        return;
    // Not yet inserted: the leader is not known, nothing can be shipped.
    if (metaGroup != nullptr && metaGroup->MGData.justCreated)
        return;
    protocolManager->SendToGL();
    protocolManager->RunNext();
}

void SGroup::SendBroadcast(SDaemonMessage *message, Boolean responseRequired)
{
    if (metaGroup == nullptr || message == nullptr || message->GetLength() <= 0)
        return;
    PBContainer *c = MGCreateMessage(static_cast<uint16_t>(message->GetLength()), MGLayer::kInsertRequest,
                                     kSupplicantBroadcast);
    memcpy(c->PayloadAddr(), message->GetBytes(), static_cast<size_t>(message->GetLength()));
    // A second broadcast handed to a busy meta group would end the daemon: wait instead.
    if (broadcastInFlight)
        outgoingBroadcasts.push_back({c, responseRequired});
    else
        bcast(this, {c, responseRequired});
}

void SGroup::SendMessage(SDaemonMessage *message, NodeNum node)
{
    if (metaGroup == nullptr || message == nullptr || message->GetLength() <= 0)
        return;
    PBContainer *c = MGCreateMessage(static_cast<uint16_t>(message->GetLength()), MGLayer::kInsertRequest,
                                     kSupplicantMessage);
    memcpy(c->PayloadAddr(), message->GetBytes(), static_cast<size_t>(message->GetLength()));
    MGSend(metaGroup, node, c, kReliable);
    c->DecrementReferenceCount();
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

Boolean SGroup::CompareAttributes(const SGroupAttributes *other, String &reason) const
{
    if (attributes == nullptr || other == nullptr)
        return 1;
    const SGroupAttributes &a = *attributes;
    const SGroupAttributes &b = *other;
    struct Field {
        const char *name;
        long ours, theirs;
    };
    const Field fields[] = {
        {"batch control", a.batchability, b.batchability},
        {"number of phases", a.jfNumPhases, b.jfNumPhases},
        {"source reflection phases", a.reflectionNumPhases, b.reflectionNumPhases},
        {"default vote", a.defaultVote, b.defaultVote},
        {"merge control", a.mergeControl, b.mergeControl},
        {"time limit", a.jfTimeLimit, b.jfTimeLimit},
        {"source reflection time limit", a.reflectionTimeLimit, b.reflectionTimeLimit},
        {"version", a.version, b.version},
    };
    for (const Field &f : fields)
        if (f.ours != f.theirs) {
            reason = reason + (std::string(f.name) + " " + std::to_string(f.theirs) + " differs from the group's " +
                               std::to_string(f.ours))
                                  .c_str();
            return 0;
        }
    const char *ourSource = a.IsSourceGroupGiven() ? a.sourceGroupName.GetText() : "";
    const char *theirSource = b.IsSourceGroupGiven() ? b.sourceGroupName.GetText() : "";
    if (strcmp(ourSource, theirSource) != 0) {
        reason = reason + (std::string("source group [") + theirSource + "] differs from the group's [" + ourSource +
                           "]")
                              .c_str();
        return 0;
    }
    return 1;
}

void SGroup::ReplaceGroupAttributes(SGroupAttributes *newAttributes)
{
    if (newAttributes == attributes)
        return;
    delete attributes;
    attributes = newAttributes;
}

void SGroup::DiscardOldAttributes(Boolean useRunningJoin)
{
    // Attributes taken from a join that failed stay only while someone is a provider or
    // another join (not the running one, unless asked) still proposes them.
    if (numberProviders > 0 || attributes == nullptr)
        return;
    if (!useRunningJoin && executingProtocol != nullptr && executingProtocol->GetType() == kProtJoin)
        return;
    delete attributes;
    attributes = nullptr;
}

Boolean SGroup::AssignAttributesIfNeeded(const void *gAddr, unsigned short attrLevel)
{
    if (attributes != nullptr || gAddr == nullptr)
        return gkFALSE;
    attributes = new SGroupAttributes(gAddr, attrLevel);
    SetupSourceGroup();
    return gkTRUE;
}
