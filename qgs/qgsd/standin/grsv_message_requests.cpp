// The group leader's handling of the requests of the other daemons, as the interim layers
// have it until the request handlers land: joins, expels, failing providers, attribute
// changes, state values, provider messages, responsiveness announcements and votes.
// Every handler reads its message
// through the wire layer first, so nothing is taken from the bytes before their counts
// were checked against the message's length; a message that does not read is dropped and
// counted.
#include <grsv_daemon_message.h>

#include <string>

#include <grsv_change_attr_protocol.h>
#include <grsv_expel_protocol.h>
#include <grsv_expel_wire.h>
#include <grsv_group.h>
#include <grsv_message_handlers.h>
#include <grsv_protocol_mgr.h>
#include <grsv_state_protocol.h>
#include <grsv_supp_names.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

SProtocolToken WireHeaderToken(const SWireHeader &h)
{
    return SProtocolToken(SequenceNum(static_cast<unsigned short>(h.sequence)), static_cast<int32_t>(h.stateLevel));
}

STSuppNames *WireFlagName(const SWireValue &flag)
{
    if (flag.length == 0)
        return nullptr;
    return new STSuppNames(std::string(reinterpret_cast<const char *>(flag.bytes), flag.length).c_str());
}

bool ExpelPhasesAcceptable(uint16_t numPhases, uint32_t deactivatePhase)
{
    return (numPhases == 1 && deactivatePhase <= 1) || (numPhases == 2 && deactivatePhase <= 0xFFFF);
}

void SDaemonMessage::HandleJoinRequest()
{
    SWireJoinRequest j;
    SGroupAttributes *asked = nullptr;
    if (!ReadWireJoinRequest(Payload(), MessageLength(), &j) ||
        !SGroupAttributes::Read(j.attributes.data(), j.attributes.size(), &asked, WireAttributesLevel(j.header))) {
        Drop("Join request does not read: dropped.");
        return;
    }
    const SProviderId joiner = j.header.proposer;
    String reason;
    // Attributes that differ from the group's are refused before the join is queued: the
    // joiner's daemon tells its client at once.
    if (myGroup->attributes != nullptr && !myGroup->CompareAttributes(asked, reason)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Join request of " << joiner << " refused, attributes differ in ["
                     << reason.GetText() << "]." << endl;
        delete asked;
        // The received request itself becomes the refusal.
        if (RefuseJoinRequest() > 0)
            myGroup->SendMessage(this, j.header.node);
        return;
    }
    if (myGroup->attributes == nullptr)
        myGroup->attributes = asked;
    else
        delete asked;
    auto *provider = new SProvider(joiner.node, joiner.instance, joiner.serial, myGroup, gkTRUE, gkTRUE,
                                   joiner.clientLevel, joiner.suppLevel);
    if (SVProtocol *join = provider->GetLastProtocol())
        join->SetProtocolToken(WireHeaderToken(j.header));
}

void SDaemonMessage::HandleExpelRequest()
{
    SWireExpelRequest r;
    if (!ReadWireExpelRequest(Payload(), MessageLength(), &r) || r.targets.empty() ||
        !ExpelPhasesAcceptable(r.numPhases, r.deactivatePhase)) {
        Drop("Expel request does not read: dropped.");
        return;
    }
    SProvider *proposer = myGroup->FindProvider(&r.header.proposer);
    if (proposer == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Expel request from " << r.header.proposer << ", not a provider of "
                     << myGroup->Name().c_str() << ": dropped." << endl;
        Drop(nullptr);
        return;
    }
    auto *ids = new SProviderId[r.targets.size()];
    for (size_t i = 0; i < r.targets.size(); ++i)
        ids[i] = r.targets[i];
    const SProtocolToken token = WireHeaderToken(r.header);
    auto *expel = new SExpelProtocol(token, r.numPhases, r.timeLimit,
                                     static_cast<uint16_t>(r.deactivatePhase), static_cast<int>(r.targets.size()), ids,
                                     WireFlagName(r.flag), nullptr);
    proposer->HandleProtocolProposalMessage(&r.header.proposer, expel);
}

void SDaemonMessage::HandleFailureRequest()
{
    SWireFailureRequest r;
    if (!ReadWireFailureRequest(Payload(), MessageLength(), &r)) {
        Drop("Failure request does not read: dropped.");
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Failure request from node " << r.header.node << " for "
                 << myGroup->Name().c_str() << ": " << static_cast<int>(r.failures.size()) << " member(s)." << endl;
    for (const SWireFailure &f : r.failures) {
        SProvider *provider = myGroup->FindProvider(&f.id);
        // A sender reports only its own node's providers; the leader sees the rest itself.
        if (provider == nullptr || f.id.node != r.header.node) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Failure request for " << f.id << " from node " << r.header.node
                         << " names no provider of that node: skipped." << endl;
            continue;
        }
        myGroup->ProviderSupplicantFailed(provider, 0, 0, static_cast<ESuppFailureReasons>(f.reason));
    }
}

void SDaemonMessage::HandleChangeAttrRequest()
{
    SWireChangeAttrRequest c;
    SGroupAttributes *asked = nullptr;
    if (!ReadWireChangeAttrRequest(Payload(), MessageLength(), &c) ||
        !SGroupAttributes::Read(c.attributes.data(), c.attributes.size(), &asked)) {
        Drop("Attribute change request does not read: dropped.");
        return;
    }
    SProvider *requester = myGroup->FindProvider(&c.header.proposer);
    if (requester == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received an attribute change proposal, but no matching provider! "
                     << "Sending provider id " << c.header.proposer << endl;
        delete asked;
        return;
    }
    // The requester's daemon checked the source-reflection phases of its client's request.
    SProtocolToken token = WireHeaderToken(c.header);
    auto *change = new SChangeAttrProtocol(&token, c.numPhases >= 2 ? 2 : 1, c.timeLimit, gkTRUE, asked, nullptr);
    requester->HandleProtocolProposalMessage(&c.header.proposer, change);
}

void SDaemonMessage::HandleAnnouncementRequest()
{
    SWireAnnouncementRequest a;
    if (!ReadWireAnnouncementRequest(Payload(), MessageLength(), &a)) {
        Drop("Announcement request does not read: dropped.");
        return;
    }
    SProvider *provider = myGroup->FindProvider(&a.header.proposer);
    if (provider == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received an announcement proposal, but no matching provider! "
                     << "Sending provider id " << a.header.proposer << endl;
        return;
    }
    myGroup->ChangedResponsivenessResult(provider, &a.header.proposer, a.responseRC);
}

void SDaemonMessage::HandleVoteSubmission()
{
    SProtocolMgr *mgr = myGroup->protocolManager;
    SVProtocol *p = mgr != nullptr ? mgr->GetExecutingProtocol() : nullptr;
    if (p == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received a vote, but no running protocol!" << endl;
        return;
    }
    SWireVote v;
    if (!ReadWireVote(Payload(), MessageLength(), &v)) {
        Drop("Vote submission does not read: dropped.");
        return;
    }
    // A vote for an earlier phase or protocol is stale; a dummy vote fits any.
    const SProtocolToken token = WireHeaderToken(v.header);
    if (token != p->GetProtocolToken() && token != SVProtocol::fkWildCardProtocolToken) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Vote for another protocol state: dropped." << endl;
        return;
    }
    // A peer's values are checked before a vote is built from them: a failure value no
    // failure vote may carry would stop this daemon there.
    std::vector<SVote::ESuppVoteValue> votes;
    std::vector<SProviderId> failed;
    for (const SWireVote::Failure &f : v.failures) {
        const auto value = static_cast<SVote::ESuppVoteValue>(f.vote);
        if (SVote::FailureReasonOf(value) < 0) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Vote submission with failure value " << f.vote
                         << ": dropped." << endl;
            return;
        }
        votes.push_back(value);
        failed.push_back(f.id);
    }
    const SVote vote(token, failed.data(), SVote::GetVoteValue(v.submittedVote), SVote::GetVoteValue(v.defaultProposed),
                     votes.data(), static_cast<int>(v.numberProviders), static_cast<int>(failed.size()), v.stateValue.length,
                     reinterpret_cast<const char *>(v.stateValue.bytes), v.pbm.length,
                     reinterpret_cast<const char *>(v.pbm.bytes));
    p->RegisterVoteValue(v.header.node, vote);
    myGroup->EstablishDelayedProtocol(0);
}

namespace {

// A peer's state value (pbm false) or provider message request, read and checked: its
// value no longer than a client may propose, one or N phases, its proposer a provider of
// the group on the sending daemon. Dropped and counted when it is not one to take.
void takeValueRequest(SDaemonMessage *m, bool pbm)
{
    SWireStateRequest r;
    SGroup *group = m->myGroup;
    SProvider *proposer = nullptr;
    if (ReadWireStateRequest(m->Payload(), m->MessageLength(), &r) &&
        r.value.length <= static_cast<uint32_t>(pbm ? kMaxProviderMessageBytes : kMaxStateValueBytes) &&
        (r.numPhases == 1 || r.numPhases == 2) && r.header.proposer.node == r.header.node)
        proposer = group->FindProvider(&r.header.proposer);
    if (proposer == nullptr) {
        m->Drop(pbm ? "Provider message request does not read or names no provider of its node: dropped."
                    : "State request does not read or names no provider of its node: dropped.");
        return;
    }
    const SProtocolToken token = WireHeaderToken(r.header);
    auto *value = new SStateValue(r.value.bytes, static_cast<int>(r.value.length));
    SVProtocol *protocol;
    if (pbm)
        protocol = new SPBMProtocol(&token, r.numPhases, r.timeLimit, value, nullptr);
    else
        protocol = new SStateProtocol(&token, r.numPhases, r.timeLimit, value, nullptr);
    proposer->HandleProtocolProposalMessage(&r.header.proposer, protocol);
}

} // namespace

void SDaemonMessage::HandleChangeStateRequest() { takeValueRequest(this, false); }
void SDaemonMessage::HandlePBMRequest() { takeValueRequest(this, true); }

// The requests no protocol of this daemon takes yet.
void SDaemonMessage::HandleLeaveRequest() { Drop("Leave request: no leave protocol here, dropped."); }
void SDaemonMessage::HandleSourceReflRequest() { Drop("Source reflection request at the GL: dropped."); }
void SDaemonMessage::HandleMergeRequest() { Drop("Merge request: no merge protocol, dropped."); }
