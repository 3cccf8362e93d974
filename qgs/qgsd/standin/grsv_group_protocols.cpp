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

namespace {

class GroupDriver : public DelayedJob {
public:
    GroupDriver(SGroup *g, unsigned long seconds) : DelayedJob("GroupDriver", seconds, 0, 0), group(g) {}
    void main() override
    {
        group->driverJob = nullptr; // the dispatcher deletes this job after main
        group->RunProtocols();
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
// Another kind's first broadcast answers one request of its proposer: a later phase's
// must not take a second request of the same proposer.
void dropAnswered(SGroup *g, SVProtocol *answer, bool first)
{
    if (answer->GetType() == kProtJoin)
        g->protocolManager->ClearAnsweredJoins(static_cast<SJoinProtocol *>(answer));
    else if (first)
        g->protocolManager->ClearAnsweredRequest(answer);
}

void handleBroadcast(SGroup *g, SDaemonMessage *m)
{
    SProtocolMgr *mgr = g->protocolManager;
    // The leader applied its own broadcast when it went out.
    if (g->weAreGroupLeader)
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
    dropAnswered(g, p, type == SDaemonMessage::kFirstPhaseBcastMsg || type == SDaemonMessage::kOnePhaseBcastMsg);
    p->ExecutePostBroadcast();
    if (p->IsProtocolCompleted())
        mgr->ClearExecutingProtocol();
}

void handleVote(SGroup *g, SDaemonMessage *m)
{
    SVProtocol *p = g->protocolManager->GetExecutingProtocol();
    SVote vote;
    const size_t header = sizeof(SRequestHeader2);
    if (!g->weAreGroupLeader || p == nullptr) {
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
        if (g->weAreGroupLeader)
            m->HandleJoinRequest();
        break;
    case SDaemonMessage::kExpelRequestMsg:
        if (g->weAreGroupLeader)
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

void destroy(SGroup *g)
{
    for (const SGroup::OutgoingBroadcast &b : g->outgoingBroadcasts)
        b.message->DecrementReferenceCount();
    g->outgoingBroadcasts.clear();
    delete g->protocolManager;
    g->protocolManager = nullptr;
    delete g->attributes;
    g->attributes = nullptr;
}

const SGroup::ProtocolHooks hooks = {incoming, changed, destroy, sent};

void setUp(SGroup *g)
{
    if (g->protocolManager == nullptr)
        g->protocolManager = new SProtocolMgr(g);
    g->protocolHooks = &hooks;
}

} // namespace

SGroup::SGroup(SJoinProtocol *join, SProvider *, SGroupAttributes *groupAttributes)
    : SGroup(groupAttributes != nullptr ? groupAttributes->GetGroupName().GetText() : "")
{
    setUp(this);
    join->SetGroup(this);
    join->SetProtocolToken(protocolToken);
    // The joiner becomes a provider when its join is approved (AppendRealProvider).
    JoinTheGroup(join);
}

void SGroup::JoinTheGroup(SJoinProtocol *join)
{
    setUp(this);
    protocolManager->SaveUnsentProtocol(join);
    if (metaGroup == nullptr) {
        if (attributes == nullptr && join->GetAttributes() != nullptr)
            attributes = new SGroupAttributes(*join->GetAttributes());
        if (attributes != nullptr && attributes->IsSourceGroupGiven()) {
            sourceGroupSpecified = 1;
            MGGroup *source = MGGroup::lookup(attributes->GetSourceGroupName().GetText());
            sourceGroup = source != nullptr ? source->supData : nullptr;
        }
        // The insert's callbacks schedule the pending protocols.
        metaGroup = MGInsertSelf(Name().c_str(), kProvider, this);
        RefreshNodes();
        return;
    }
    if (executingProtocol == nullptr)
        EstablishDelayedProtocol(0);
}

void SGroup::EstablishDelayedProtocol(int seconds)
{
    if (driverJob != nullptr) {
        if (seconds == 0)
            driverJob->reschedule(0, 0);
        return;
    }
    driverJob = new GroupDriver(this, static_cast<unsigned long>(seconds < 0 ? 0 : seconds));
}

void SGroup::RunProtocols()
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

void SGroup::CommitProtocolToken(const SProtocolToken &token)
{
    protocolToken = token;
}

Boolean SGroup::CompareProtocolTokens(const SProtocolToken &token) const
{
    return token == protocolToken;
}

// ---- providers

SProvider *SGroup::FindProvider(const SProviderId *id) const
{
    for (SProvider *p : realProviders)
        if (id != nullptr && *p->GetProviderId() == *id)
            return p;
    return nullptr;
}

SProvider *SGroup::FindInstance(const SProviderId *id) const
{
    for (SProvider *p : realProviders)
        if (id != nullptr && p->GetProviderId()->SameNodeAndInstance(*id))
            return p;
    return nullptr;
}

int SGroup::AppendRealProvider(SProvider *provider, Boolean local, Boolean, int remaining)
{
    if (std::find(realProviders.begin(), realProviders.end(), provider) == realProviders.end()) {
        realProviders.push_back(provider);
        AddProviderLevels(provider->GetClientLevel(), provider->GetSuppLevel());
    }
    // The counts follow the list: the status reports read them.
    numberProviders = static_cast<int>(realProviders.size());
    int locals = 0;
    for (SProvider *p : realProviders)
        locals += p->IsLocalMember() ? 1 : 0;
    SetCounts(numberProviders, locals, NumLocalSubscribers());
    if (remaining == 1 && sourceGroup == nullptr && sourceGroupSpecified && attributes != nullptr) {
        MGGroup *source = MGGroup::lookup(attributes->GetSourceGroupName().GetText());
        sourceGroup = source != nullptr ? source->supData : nullptr;
    }
    (void)local;
    return numberProviders;
}

int SGroup::RemoveRealProvider(SProvider *provider, Boolean)
{
    const auto it = std::find(realProviders.begin(), realProviders.end(), provider);
    if (it != realProviders.end())
        realProviders.erase(it);
    numberProviders = static_cast<int>(realProviders.size());
    int locals = 0;
    for (SProvider *p : realProviders)
        locals += p->IsLocalMember() ? 1 : 0;
    SetCounts(numberProviders, locals, NumLocalSubscribers());
    rebuildLevels();
    return numberProviders;
}

void SGroup::StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel) const
{
    if (clientLevel != nullptr)
        *clientLevel = static_cast<uint16_t>(CheckProvidersClientLevel(0, 1));
    if (suppLevel != nullptr)
        *suppLevel = static_cast<uint16_t>(CheckProvidersSuppLevel(0, 1));
}

// ---- checks the join asks of the group

void SGroup::rebuildLevels()
{
    providers.clear();
    for (SProvider *p : realProviders)
        AddProviderLevels(p->GetClientLevel(), p->GetSuppLevel());
}

Boolean SGroup::JoinsAllowed(SProvider *provider) const
{
    // The built-in adapter groups take only the daemon's own provider.
    const SGroupName name(Name().c_str());
    return !SGroupAdaptMbr::AdapterGroup(&name) || provider == qgsProvider;
}

int SGroup::NodesHaveBeenPrimed()
{
    // Priming comes with the group layer; nothing has asked yet.
    return 0;
}

Boolean SGroup::MeBeTargetGroup() const
{
    return sourceGroupSpecified;
}

Boolean SGroup::SourceTargetJoinCheck(const SProviderId *joiner) const
{
    if (!MeBeTargetGroup())
        return 1;
    if (sourceGroup == nullptr || joiner == nullptr)
        return 0;
    for (SProvider *p : sourceGroup->realProviders)
        if (p->GetProviderId()->node == joiner->node)
            return 1;
    return 0;
}

Boolean SGroup::CompareAttributes(const SGroupAttributes *other, std::string &reason) const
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
            reason = std::string(f.name) + " " + std::to_string(f.theirs) + " differs from the group's " +
                     std::to_string(f.ours);
            return 0;
        }
    const char *ourSource = a.IsSourceGroupGiven() ? a.GetSourceGroupName().GetText() : "";
    const char *theirSource = b.IsSourceGroupGiven() ? b.GetSourceGroupName().GetText() : "";
    if (strcmp(ourSource, theirSource) != 0) {
        reason = std::string("source group [") + theirSource + "] differs from the group's [" + ourSource + "]";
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

void SGroup::AssignAttributesIfNeeded(const SGroupAttributes &from)
{
    if (attributes == nullptr)
        attributes = new SGroupAttributes(from);
}

Boolean SGroup::AreWePrimed() const
{
    return attributes != nullptr;
}

Boolean SGroup::BatchingFailures() const
{
    return attributes != nullptr && (attributes->batchability & GR_SV_BATCH_LEAVES) != 0;
}

Boolean SGroup::DeactOnFailureAllowed() const
{
    return attributes != nullptr && attributes->DeactOnFailureAllowed();
}

void SGroup::FulfillWaitingSubscribers(Boolean)
{
    // Subscriptions come with the client layer; no subscriber waits on the stand-in.
}
