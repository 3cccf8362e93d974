// The group leader's handling of what the other daemons of a group send it: a provider's
// proposal (join, leave, expel, state value, provider message, attribute change) becomes
// a protocol handed to the proposer's object here, which queues or refuses it; failures
// and responsiveness changes go to the group; a node's collected vote goes to the
// running protocol.
//
// A proposal is taken only under the group's current token. One made under the token of
// the protocol the leader is deciding (already approved or rejected) waits in the future
// queue, which holds at most kMaxFutureMessages, and is read anew once the group is idle;
// any other is back-level, dropped and counted.
//
// A peer never stops this daemon and never speaks for another node: each body is read
// whole inside the message's length before anything is taken (the wire readers), the
// sender must be the node the header names and serve the group (RequestFromItsSender,
// before any handler runs; the handlers then go by the header's node), a proposer or joiner must be the sender's provider and a failure report name the
// sender's providers, every id's node must be a node number, and what no daemon sends
// (wrong leave counts, an expel without expellees, a reflection or merge request, a vote
// failure value no failure vote carries, phases other than one or N) is traced at level
// 2, counted in numberSDaemonMsgDropped and dropped.
#include <grsv_daemon_message.h>

#include <memory>
#include <string>
#include <vector>

#include <grsv_change_attr_protocol.h>
#include <grsv_expel_protocol.h>
#include <grsv_expel_wire.h>
#include <grsv_group.h>
#include <grsv_leave_protocol.h>
#include <grsv_mg_tables.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_state_protocol.h>
#include <grsv_supp_names.h>
#include <grsv_trace.h>
#include <pbs_container.h>

namespace {

// The protocol token of a received header.
SProtocolToken WireHeaderToken(const SWireHeader &h)
{
    return SProtocolToken(SequenceNum(static_cast<unsigned short>(h.sequence)), static_cast<int32_t>(h.stateLevel));
}

// A received deactivate flag as a name (null for none); the reader refused a NUL in it.
STSuppNames *WireFlagName(const SWireValue &flag)
{
    if (flag.length == 0)
        return nullptr;
    return new STSuppNames(std::string(reinterpret_cast<const char *>(flag.bytes), flag.length).c_str());
}

bool nodeNumber(const SProviderId &id)
{
    return id.node < kMAX_NODES;
}

bool nodeNumbers(const std::vector<SProviderId> &ids)
{
    for (const SProviderId &id : ids)
        if (!nodeNumber(id))
            return false;
    return true;
}

// A request's phases are a kind: one phase or N phases.
bool phasesKind(uint16_t phases)
{
    return phases == 1 || phases == 2;
}

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Where the control information of a proposal request puts its phases and time limit.
constexpr size_t kPhasesAt = 28, kTimeLimitAt = 32;

// The most providers one node's vote stands for: their instance numbers are 16 bits.
constexpr uint32_t kMaxVotersOfANode = 0xFFFF;

} // namespace

NodeNum SDaemonMessage::SourceNode() const
{
    return container != nullptr ? container->SourceNode() : PBContainer::kNoSourceNode;
}

Boolean SDaemonMessage::RequestFromItsSender()
{
    const NodeNum source = SourceNode();
    if (source != HeaderNode()) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Request from node [" << source << "] naming node ["
                     << HeaderNode() << "] as its sender." << endl;
        Drop("A request speaks only for its own node: dropped.");
        return gkFALSE;
    }
    const SNodeTable *nodes = myGroup != nullptr ? myGroup->nodeTable : nullptr;
    if (nodes == nullptr || !nodes->NodeMap()->IsSet(source)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Request from node [" << source << "], which does not serve "
                     << (myGroup != nullptr ? myGroup->Name().c_str() : "the group") << "." << endl;
        Drop("A request from outside the group's nodes: dropped.");
        return gkFALSE;
    }
    return gkTRUE;
}

Boolean SDaemonMessage::HandleTransientData(SProviderId **provId, SProvider **provider, SProtocolToken **protTok,
                                            unsigned short *phases, unsigned short *timeLimit)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleTransientData()");
    *provId = nullptr;
    *provider = nullptr;
    *protTok = nullptr;
    SWireHeader h;
    const uint8_t *payload = Payload();
    // The handler read its body whole first: the control information is inside.
    if (!ReadWireHeader(payload, MessageLength(), &h) || MessageLength() < kTimeLimitAt + 2) {
        Drop("Transient request without its control information: dropped.");
        return gkFALSE;
    }
    *protTok = new SProtocolToken(WireHeaderToken(h));
    *phases = le16(payload + kPhasesAt);
    *timeLimit = le16(payload + kTimeLimitAt);
    if (h.proposer.node != h.node) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Transient proposal of " << h.proposer << " sent by node ["
                     << h.node << "]." << endl;
        Drop("A proposal counts only from its proposer's node: dropped.");
        return gkFALSE;
    }
    if (!phasesKind(*phases)) {
        Drop("Transient proposal of neither one nor N phases: dropped.");
        return gkFALSE;
    }
    if (!myGroup->CompareProtocolTokens(*protTok)) {
        if (myGroup->AcceptFutureRequests(*protTok)) {
            if (myGroup->queuedFutureMessageCount >= kMaxFutureMessages) {
                ++myGroup->numberDroppedProtocols;
                Drop("Future message queue of the group is full: request dropped.");
                return gkFALSE;
            }
            _traceStream << TRACE_FYI << GRSV_HERE << "Queueing future request with protocol token " << **protTok
                         << endl;
            new SDaemonMessage(this); // queues itself, taking the received contents over
            deleteContents = gkFALSE;
            return gkFALSE;
        }
        _traceStream << TRACE_ERROR << GRSV_HERE << "Current " << myGroup->protocolToken << " given " << **protTok
                     << endl;
        ++myGroup->numberDroppedProtocols;
        Drop("Dropping transient protocol request, backlevel protocol token.");
        return gkFALSE;
    }
    *provId = new SProviderId(h.proposer);
    *provider = myGroup->FindProvider(*provId);
    if (*provider == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received a transient proposal from " << **provId << " who is failed."
                     << endl;
        return gkFALSE;
    }
    return gkTRUE;
}

namespace {

// What HandleTransientData gives out, released whatever the outcome.
struct Transient {
    explicit Transient(SDaemonMessage *m)
    {
        SProviderId *id;
        SProtocolToken *token;
        go = m->HandleTransientData(&id, &provider, &token, &phases, &timeLimit) != 0;
        provId.reset(id);
        protTok.reset(token);
    }
    bool go;
    std::unique_ptr<SProviderId> provId;
    std::unique_ptr<SProtocolToken> protTok;
    SProvider *provider = nullptr;
    unsigned short phases = 0, timeLimit = 0;
};

// A state value (pbm false) or provider message request: no longer than a provider may
// propose.
void valueRequest(SDaemonMessage *m, bool pbm)
{
    SWireStateRequest r;
    if (!ReadWireStateRequest(m->Payload(), m->MessageLength(), &r) ||
        r.value.length > static_cast<uint32_t>(pbm ? kMaxProviderMessageBytes : kMaxStateValueBytes)) {
        m->Drop(pbm ? "Provider message request does not read: dropped." : "State request does not read: dropped.");
        return;
    }
    Transient t(m);
    if (!t.go)
        return;
    auto *value = new SStateValue(r.value.bytes, static_cast<int>(r.value.length));
    SVProtocol *protocol;
    if (pbm)
        protocol = new SPBMProtocol(t.protTok.get(), t.phases, t.timeLimit, value, nullptr);
    else
        protocol = new SStateProtocol(t.protTok.get(), t.phases, t.timeLimit, value, nullptr);
    t.provider->HandleProtocolProposalMessage(t.provId.get(), protocol);
}

} // namespace

void SDaemonMessage::HandleChangeStateRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleChangeStateRequest()");
    valueRequest(this, false);
}

void SDaemonMessage::HandlePBMRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandlePBMRequest()");
    valueRequest(this, true);
}

void SDaemonMessage::HandleLeaveRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleLeaveRequest()");
    SWireLeaveRequest r;
    if (!ReadWireLeaveRequest(Payload(), MessageLength(), &r)) {
        Drop("Leave request does not read: dropped.");
        return;
    }
    // A provider leaves by itself alone, voluntarily.
    if (!SLeaveProtocol::RequestAcceptable(r)) {
        Drop("Bad leave info in leave request.");
        return;
    }
    Transient t(this);
    if (!t.go)
        return;
    t.provider->HandleProtocolProposalMessage(
        t.provId.get(), new SLeaveProtocol(t.protTok.get(), t.phases, t.timeLimit, r.leaveCode, nullptr));
}

void SDaemonMessage::HandleExpelRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleExpelRequest()");
    SWireExpelRequest r;
    // The reader refuses a flag past the end, longer than a script argument may be, or
    // holding a NUL.
    // A one-phase expel runs its scripts in its only step.
    int code = 0;
    if (!ReadWireExpelRequest(Payload(), MessageLength(), &r) ||
        ExpelPhasesFault(r.numPhases, r.deactivatePhase, &code) != nullptr) {
        Drop("Expel request does not read: dropped.");
        return;
    }
    if (r.targets.empty()) {
        Drop("Bad expel information (count is zero) in expel request!");
        return;
    }
    if (!nodeNumbers(r.targets)) {
        Drop("Expel request names a node past the largest node number: dropped.");
        return;
    }
    Transient t(this);
    if (!t.go)
        return;
    auto *ids = new SProviderId[r.targets.size()];
    for (size_t i = 0; i < r.targets.size(); ++i)
        ids[i] = r.targets[i];
    auto *expel = new SExpelProtocol(*t.protTok, t.phases, t.timeLimit, static_cast<uint16_t>(r.deactivatePhase),
                                     static_cast<int>(r.targets.size()), ids, WireFlagName(r.flag), nullptr);
    t.provider->HandleProtocolProposalMessage(t.provId.get(), expel);
}

void SDaemonMessage::HandleChangeAttrRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleChangeAttrRequest()");
    SWireChangeAttrRequest r;
    SGroupAttributes *asked = nullptr;
    // The reader refuses the old layout, in which no attribute change travels.
    if (!ReadWireChangeAttrRequest(Payload(), MessageLength(), &r) ||
        !SGroupAttributes::Read(r.attributes.data(), r.attributes.size(), &asked)) {
        Drop("Attribute change request does not read: dropped.");
        return;
    }
    std::unique_ptr<SGroupAttributes> held(asked);
    Transient t(this);
    if (!t.go)
        return;
    auto *change = new SChangeAttrProtocol(t.protTok.get(), t.phases, t.timeLimit, gkTRUE, held.release(), nullptr);
    t.provider->HandleProtocolProposalMessage(t.provId.get(), change);
}

void SDaemonMessage::HandleJoinRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleJoinRequest()");
    SWireJoinRequest j;
    SGroupAttributes *asked = nullptr;
    if (!ReadWireJoinRequest(Payload(), MessageLength(), &j) ||
        !SGroupAttributes::Read(j.attributes.data(), j.attributes.size(), &asked, WireAttributesLevel(j.header))) {
        Drop("Join request does not read: dropped.");
        return;
    }
    const std::unique_ptr<SGroupAttributes> held(asked);
    const SProviderId joiner = j.header.proposer;
    const NodeNum sender = HeaderNode();
    if (joiner.node != sender) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Join of " << joiner << " sent by node [" << sender << "]."
                     << endl;
        Drop("A join counts only from its joiner's node: dropped.");
        return;
    }
    String reason;
    if (!myGroup->CompareAttributes(held.get(), reason)) {
        _traceStream << TRACE_FYI << GRSV_HERE << " GroupAttributes is not same [reason=" << reason.GetText() << "]"
                     << endl;
        // The received request itself becomes the refusal, with the leader's membership
        // and state value.
        if (RefuseJoinRequest() > 0)
            myGroup->SendMessage(this, sender);
        return;
    }
    auto *provider = new SProvider(sender, joiner.instance, joiner.serial, myGroup, gkTRUE, gkTRUE, joiner.clientLevel,
                                   joiner.suppLevel);
    // A refusal of the join before it runs carries the request's token.
    if (SVProtocol *join = provider->GetProtocol())
        join->SetProtocolToken(WireHeaderToken(j.header));
}

void SDaemonMessage::HandleFailureRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleFailureRequest()");
    SWireFailureRequest r;
    if (!ReadWireFailureRequest(Payload(), MessageLength(), &r)) {
        Drop("Failure request does not read: dropped.");
        return;
    }
    for (const SWireFailure &f : r.failures)
        if (!nodeNumber(f.id)) {
            Drop("Failure request names a node past the largest node number: dropped.");
            return;
        }
    const NodeNum sender = HeaderNode();
    _traceStream << TRACE_FYI << GRSV_HERE << "Failure request from node " << sender << " for "
                 << myGroup->Name().c_str() << ": " << static_cast<int>(r.failures.size()) << " member(s)." << endl;
    std::vector<int> reasons;
    std::vector<SProviderId> ids;
    for (const SWireFailure &f : r.failures) {
        // A daemon reports only its own node's providers; the leader sees the rest itself.
        if (f.id.node != sender) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Failure request for " << f.id << " from node " << sender
                         << " names a provider of another node: skipped." << endl;
            continue;
        }
        reasons.push_back(static_cast<int>(f.reason));
        ids.push_back(f.id);
    }
    // The group decides: one protocol for them all where it batches leaves.
    if (!ids.empty())
        myGroup->ProvidersFailed(static_cast<int>(ids.size()), reasons.data(), ids.data());
}

void SDaemonMessage::HandleAnnouncementRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleAnnouncementRequest()");
    SWireAnnouncementRequest a;
    if (!ReadWireAnnouncementRequest(Payload(), MessageLength(), &a)) {
        Drop("Announcement request does not read: dropped.");
        return;
    }
    // A daemon finds only its own clients' responsiveness.
    if (a.header.proposer.node != HeaderNode()) {
        Drop("An announcement counts only from its provider's node: dropped.");
        return;
    }
    SProvider *provider = myGroup->FindProvider(&a.header.proposer);
    if (provider == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received an announcement proposal, but no matching provider!"
                     << endl;
        _traceStream << TRACE_FYI << GRSV_HERE << "Sending provider id " << a.header.proposer << endl;
        return;
    }
    myGroup->ChangedResponsivenessResult(provider, &a.header.proposer, a.responseRC);
}

void SDaemonMessage::HandleVoteSubmission()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleVoteSubmission()");
    // The protocol running now: the one that ran when the vote arrived may have ended
    // (and gone) before the group read its queue.
    SVProtocol *p = myGroup->GetCurrentProtocol();
    if (p == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received a vote, but no running protocol!" << endl;
        if (TRACEABLE(TRACE_FYI)) {
            _traceStream << TRACE_FYI;
            WriteData(_traceStream);
            _traceStream << endl;
        }
        return;
    }
    SWireVote v;
    if (!ReadWireVote(Payload(), MessageLength(), &v)) {
        Drop("Vote submission does not read: dropped.");
        return;
    }
    const uint32_t known = kVoteHasNormal | kVoteHasStateValue | kVoteHasPBM | kVoteHasFailures;
    if ((v.contents & kVoteHasNormal) == 0 || (v.contents & ~known) != 0 || v.numberProviders > kMaxVotersOfANode) {
        Drop("Vote submission with contents or a voter count no daemon sends: dropped.");
        return;
    }
    // A peer's values are checked before a vote is built of them: a failure value no
    // failure vote may carry would stop this daemon there.
    std::vector<SVote::ESuppVoteValue> votes;
    std::vector<SProviderId> failed;
    for (const SWireVote::Failure &f : v.failures) {
        const auto value = static_cast<SVote::ESuppVoteValue>(f.vote);
        if (SVote::FailureReasonOf(value) < 0) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "Vote submission with failure value " << f.vote << "."
                         << endl;
            Drop("Vote submission with a failure value no failure vote carries: dropped.");
            return;
        }
        if (!nodeNumber(f.id)) {
            Drop("Vote submission names a node past the largest node number: dropped.");
            return;
        }
        votes.push_back(value);
        failed.push_back(f.id);
    }
    const SProtocolToken token = WireHeaderToken(v.header);
    const NodeNum voter = HeaderNode();
    const SVote::ESuppVoteValue given = SVote::GetVoteValue(v.submittedVote);
    const SVote::ESuppVoteValue defaultGiven = SVote::GetVoteValue(v.defaultProposed);
    const int voters = static_cast<int>(v.numberProviders);
    if (v.contents == kVoteHasNormal) {
        const SVote vote(token, given, defaultGiven, voters, 0, nullptr, 0, nullptr);
        p->RegisterVoteValue(voter, vote);
    } else {
        if ((v.contents & kVoteHasFailures) != 0) {
            if (failed.empty())
                _traceStream << TRACE_FYI << GRSV_HERE
                             << "Vote contents say we have failures, but failure count is zero!" << endl;
            else
                _traceStream << TRACE_FYI << GRSV_HERE << "vote submission received:[" << failed.size()
                             << "] failure reports!" << endl;
        }
        const SVote vote(token, failed.data(), given, defaultGiven, votes.data(), voters, static_cast<int>(failed.size()),
                         v.stateValue.length, reinterpret_cast<const char *>(v.stateValue.bytes), v.pbm.length,
                         reinterpret_cast<const char *>(v.pbm.bytes));
        p->RegisterVoteValue(voter, vote);
    }
    myGroup->EstablishDelayedProtocol(0);
}

// Neither is ever sent to a leader: a source-state reflection runs only as the leader's
// own protocol, and no daemon proposes a merge. A peer's is dropped.
void SDaemonMessage::HandleSourceReflRequest()
{
    Drop("We received a source reflection protocol request?  Bad news.");
}

void SDaemonMessage::HandleMergeRequest()
{
    Drop("Not yet implemented - HandleMergeRequest");
}
