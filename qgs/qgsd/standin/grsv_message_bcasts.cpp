// What a daemon that is not the group leader does with the leader's messages, as the
// interim layers have it until the broadcast handlers and readers land: the protocol
// broadcasts (a first-phase or one-phase one makes the protocol's copy, a later one
// carries the leader's state of the copy this daemon runs). Every reader goes through
// the wire layer first; a broadcast that does not read, or fits no protocol, is dropped and counted.
#include <grsv_daemon_message.h>

#include <string>

#include <grsv_announcement_protocol.h>
#include <grsv_bcast_sections.h>
#include <grsv_change_attr_protocol.h>
#include <grsv_expel_protocol.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_leave_protocol.h>
#include <grsv_message_handlers.h>
#include <grsv_protocol_mgr.h>
#include <grsv_reflection_protocol.h>
#include <grsv_state_protocol.h>
#include <grsv_supp_names.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

// The broadcast's ids appended to the announcement: duplicates fall away.
void appendAnnounced(const SWireBcast &b, SAnnouncementProtocol *announcement)
{
    for (const SProviderId &id : b.announced)
        announcement->AppendChangingMember(&id, kSuppFailureTimeLimit);
}

// A copy this daemon cannot run leaves the executing slot, and the group is idle again.
void forgetCopy(SGroup *g, SVProtocol *p)
{
    SProtocolMgr *mgr = g->protocolManager;
    if (mgr == nullptr || mgr->GetExecutingProtocol() != p)
        return;
    mgr->SetExecutingProtocol(nullptr);
    g->EndedProtocol();
}

// The proposed state value and the provider message of a step, when it carries them: the
// copy takes them over (the section readers held each to what a provider may propose).
// A later step without the value keeps the copy's; the message of each step is its own.
bool takeValues(const SWireBcast &b, SVProtocol *p)
{
    if (b.contents & kBcastHasStateValue)
        p->SetPropStateValue(new SStateValue(b.proposedState.bytes, static_cast<int>(b.proposedState.length)));
    if (b.contents & kBcastHasPBM)
        p->SetPBM(new SStateValue(b.pbm.bytes, static_cast<int>(b.pbm.length)));
    return true;
}

} // namespace

// ---- the broadcasts

void SDaemonMessage::HandleProtocolBroadcasts()
{
    SProtocolMgr *mgr = myGroup->protocolManager;
    if (mgr == nullptr) {
        Drop("Protocol broadcast for a group without protocols: dropped.");
        return;
    }
    SWireBcast b;
    if (!ReadWireBcast(Payload(), MessageLength(), &b)) {
        const std::string why = std::string("Protocol broadcast (") + WireBcastFault(Payload(), MessageLength()) +
                                ") does not read: dropped.";
        Drop(why.c_str());
        return;
    }
    SVProtocol *p = mgr->GetExecutingProtocol();
    if (type == kFirstPhaseBcastMsg || type == kOnePhaseBcastMsg) {
        if (!HandleFirstPhaseBroadcast()) {
            Drop("First protocol broadcast this daemon cannot run: dropped.");
            return;
        }
        p = mgr->GetExecutingProtocol();
    } else {
        // A later step carries the leader's state of the copy this daemon runs, and the
        // sections the step adds.
        if (p == nullptr || ((b.contents & kBcastHasAnnouncementInfo) != 0 && !UpdateProtocolTimeOut(p)) ||
            ((b.contents & kBcastHasSourceState) != 0 && !UpdateProtocolSourceState(p)) || !takeValues(b, p)) {
            Drop("Protocol broadcast without a protocol it fits: dropped.");
            return;
        }
        p->SetNumPhases(b.numPhases);
        p->SetThisPhase(b.phaseNumber);
        p->SetTimeLimit(b.timeLimit);
        p->SetSummaryCode(b.summaryCode);
        p->SetState(b.protocolState);
        p->SetProtocolToken(WireHeaderToken(b.header));
    }
    if (p == nullptr)
        return;
    // The first broadcast answers this daemon's own sent proposals: a join's for each
    // local joiner, another's for a local proposer (a failure's leave with its members).
    if (type == kFirstPhaseBcastMsg || type == kOnePhaseBcastMsg) {
        const NodeNum me = gMyNodeId.getNodeNum();
        if (p->GetType() == kProtJoin) {
            for (const SProviderId &id : b.changing)
                if (id.node == me)
                    FindLocalProtocol(&id, kProtJoin, gkFALSE, 0);
        } else if (p->GetType() != kProtFailureLeave && b.header.proposer.node == me)
            FindLocalProtocol(&b.header.proposer, p->GetType(), gkFALSE, 0);
    }
    p->ExecutePostBroadcast();
    if (p->IsProtocolCompleted()) {
        mgr->ClearExecutingProtocol();
        myGroup->EndedProtocol();
    }
}

SVProtocol *SDaemonMessage::UpdateProtocol()
{
    SWireBcast b;
    if (!ReadWireBcast(Payload(), MessageLength(), &b))
        return nullptr;
    SVProtocol *p;
    switch (b.header.request) {
    case kSReqTypeJoin:
        _traceStream << TRACE_FYI << GRSV_HERE << "GL told us to create a join protocol!" << endl;
        p = new SJoinProtocol(myGroup);
        break;
    case kSReqTypeAttrChange:
        p = new SChangeAttrProtocol(myGroup);
        break;
    case kSReqTypeStateChange:
        _traceStream << TRACE_FYI << GRSV_HERE << "GL told us to create a state change protocol!" << endl;
        p = new SStateProtocol(myGroup);
        break;
    case kSReqTypePBM:
        _traceStream << TRACE_FYI << GRSV_HERE << "GL told us to create a provider message protocol!" << endl;
        p = new SPBMProtocol(myGroup);
        break;
    case kSReqTypeFailureLeave:
    case kSReqTypeCastOut:
        p = new SFailureProtocol(myGroup);
        break;
    case kSReqTypeExpel:
        p = new SExpelProtocol(myGroup);
        break;
    case kSReqTypeLeave:
        _traceStream << TRACE_FYI << GRSV_HERE << "GL told us to create a leave protocol!" << endl;
        p = new SLeaveProtocol(myGroup);
        break;
    case kSReqTypeSourceReflection:
        _traceStream << TRACE_FYI << GRSV_HERE << "GL told us to create a reflection protocol!" << endl;
        myGroup->protocolManager->ClearReflectionProtocol();
        p = new SReflectionProtocol(myGroup);
        break;
    case kSReqTypeResponsiveness:
        _traceStream << TRACE_FYI << GRSV_HERE << "GL told us to create an announcement protocol!" << endl;
        p = new SAnnouncementProtocol(kProtResponsiveness, myGroup);
        break;
    default:
        // The other protocols' broadcasts are read once those protocols exist here.
        _traceStream << TRACE_FYI << GRSV_HERE << "Broadcast for request type " << b.header.request
                     << " not read by this daemon." << endl;
        return nullptr;
    }
    p->SetNumPhases(b.numPhases);
    p->SetThisPhase(b.phaseNumber);
    p->SetTimeLimit(b.timeLimit);
    p->SetSummaryCode(b.summaryCode);
    p->SetDefaultVote(static_cast<SVote::ESuppVoteValue>(b.currentDefault));
    p->SetState(b.protocolState);
    p->SetProtocolToken(WireHeaderToken(b.header));
    return p;
}

bool SDaemonMessage::HandleFirstPhaseBroadcast()
{
    SWireBcast b;
    if (!ReadWireBcast(Payload(), MessageLength(), &b))
        return false;
    SVProtocol *p = UpdateProtocol();
    if (p == nullptr)
        return false;
    // An expel's first broadcast carries its targets and no joiners.
    if (p->GetType() == kProtExpel && ((b.contents & kBcastHasExpelInfo) == 0 || (b.contents & kBcastHasMembership))) {
        forgetCopy(myGroup, p);
        delete p;
        return false;
    }
    // A leave's first broadcast carries its one voluntary leaver and no joiners.
    if (p->GetType() == kProtLeave && ((b.contents & kBcastHasLeaveInfo) == 0 || (b.contents & kBcastHasMembership) != 0 ||
                                       !static_cast<SLeaveProtocol *>(p)->TakeLeaveSection(b))) {
        forgetCopy(myGroup, p);
        delete p;
        return false;
    }
    const bool change = p->GetType() == kProtGroupAttributesChange;
    const bool value = p->GetType() == kProtStateValueChange || p->GetType() == kProtProviderMessage;
    if (change || value)
        p->SetProposer(myGroup->FindProvider(&b.header.proposer));
    const bool announced = (b.contents & kBcastHasAnnouncementInfo) != 0;
    // A failure carries its members in the failure section alone; an attribute change's
    // first broadcast carries the attributes it proposes.
    const bool failure = dynamic_cast<SFailureProtocol *>(p) != nullptr;
    const bool shaped = !failure || ((b.contents & kBcastHasFailureInfo) != 0 && (b.contents & kBcastHasMembership) == 0);
    // A state value or provider message proposal carries no membership.
    const bool ok = shaped && (!value || (b.contents & kBcastHasMembership) == 0) &&
                    ((b.contents & kBcastHasMembership) == 0 || UpdateProtocolMembership(p)) && takeValues(b, p) &&
                    ((b.contents & kBcastHasSourceState) == 0 || UpdateProtocolSourceState(p)) &&
                    ((b.contents & kBcastHasExpelInfo) == 0 || UpdateProtocolExpel(p)) &&
                    ((b.contents & kBcastHasFailureInfo) == 0 || UpdateProtocolFailures(p)) &&
                    (!announced || (p->GetType() == kProtResponsiveness ? UpdateProtocolResponsiveness(p)
                                                                         : UpdateProtocolTimeOut(p))) &&
                    (!change || ((b.contents & kBcastHasChangeAttrInfo) != 0 && UpdateProtocolAttributes(p) != nullptr));
    if (!ok) {
        forgetCopy(myGroup, p);
        delete p;
    }
    return ok;
}

bool SDaemonMessage::UpdateProtocolMembership(SVProtocol *p)
{
    SWireBcast b;
    SGroupAttributes *attrs = nullptr;
    if (p == nullptr || !ReadWireBcast(Payload(), MessageLength(), &b) || (b.contents & kBcastHasMembership) == 0 ||
        !SGroupAttributes::Read(b.attributes.data(), b.attributes.size(), &attrs, WireAttributesLevel(b.header)))
        return false;
    delete attrs;
    myGroup->AssignAttributesIfNeeded(b.attributes.data(), WireAttributesLevel(b.header));
    // A daemon new to the group learns its state value (none was known: an empty one).
    if ((myGroup->stateValue == nullptr || myGroup->stateValue->GetSize() == 0) && b.currentState.length > 0) {
        delete myGroup->stateValue;
        myGroup->stateValue = new SStateValue(b.currentState.bytes, static_cast<int>(b.currentState.length));
    }
    // A daemon new to the group (its meta group's insert just done) learns the providers
    // it has not heard of from the current list; the others find every one.
    for (const SProviderId &id : b.current) {
        if (myGroup->FindProvider(&id) != nullptr)
            continue;
        auto *known = new SProvider(id.node, id.instance, id.serial, myGroup, gkFALSE, gkFALSE, id.clientLevel,
                                    id.suppLevel);
        myGroup->AppendRealProvider(known, gkFALSE, gkTRUE, 0);
    }
    for (const SProviderId &id : b.changing) {
        // A joiner of this daemon is its client's record; another daemon's gets one here.
        SProvider *joiner = id.node == gMyNodeId.getNodeNum() ? SProvider::FindLocalJoiner(myGroup, id) : nullptr;
        if (joiner == nullptr)
            joiner = new SProvider(id.node, id.instance, id.serial, myGroup, gkTRUE, gkFALSE, id.clientLevel,
                                   id.suppLevel);
        p->AppendChangingMember(joiner);
    }
    return true;
}

bool SDaemonMessage::UpdateProtocolSourceState(SVProtocol *p)
{
    SWireBcast b;
    if (p == nullptr || !ReadWireBcast(Payload(), MessageLength(), &b) || (b.contents & kBcastHasSourceState) == 0)
        return false;
    p->SetSourceStateValue(new SStateValue(b.sourceState.bytes, static_cast<int>(b.sourceState.length)));
    return true;
}

bool SDaemonMessage::UpdateProtocolExpel(SVProtocol *p)
{
    SWireBcast b;
    if (p == nullptr || p->GetType() != kProtExpel || !ReadWireBcast(Payload(), MessageLength(), &b) ||
        (b.contents & kBcastHasExpelInfo) == 0 || !ExpelPhasesAcceptable(b.numPhases, b.expelPhase))
        return false;
    auto *expel = static_cast<SExpelProtocol *>(p);
    for (const SProviderId &id : b.expelled) {
        SProvider *target = myGroup->FindProvider(&id);
        // Every daemon of the group knows the same providers: a broadcast naming another is
        // not one this daemon can run.
        if (target == nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Cannot find expellee provider matching id " << id << " in "
                         << myGroup->Name().c_str() << "." << endl;
            return false;
        }
        if (!expel->MyExpelProtocol(target))
            expel->AppendChangingMember(target, kSuppFailureExpulsion);
    }
    expel->SetExpelPhase(static_cast<uint16_t>(b.expelPhase));
    expel->SetExpelFlag(WireFlagName(b.expelFlag));
    expel->SetProposer(myGroup->FindProvider(&b.header.proposer));
    return true;
}

bool SDaemonMessage::UpdateProtocolFailures(SVProtocol *protocol)
{
    SWireBcast b;
    auto *failure = dynamic_cast<SFailureProtocol *>(protocol);
    if (failure == nullptr || !ReadWireBcast(Payload(), MessageLength(), &b) ||
        (b.contents & kBcastHasFailureInfo) == 0)
        return false;
    struct Member {
        SProvider *provider;
        ESuppFailureReasons reason;
    };
    std::vector<Member> members;
    for (const SWireFailure &f : b.failures) {
        SProvider *provider = myGroup->FindProvider(&f.id);
        bool twice = false;
        for (const Member &m : members)
            twice = twice || m.provider == provider;
        if (provider == nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Received failure protocol, could not find provider, pId["
                         << f.id << "]" << endl;
            return false;
        }
        if (twice) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Failure broadcast names " << f.id << " twice: skipped." << endl;
            continue;
        }
        members.push_back({provider, static_cast<ESuppFailureReasons>(f.reason)});
    }
    // Nobody this daemon knows, or a batch in a group that does not batch: not one it can
    // run.
    if (members.empty() || (members.size() > 1 && !failure->GetBatchingAllowed())) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Failure broadcast with [" << static_cast<int>(members.size())
                     << "] known members for group " << myGroup->Name().c_str() << ": dropped." << endl;
        return false;
    }
    for (const Member &m : members) {
        // The leader decides: this daemon's own proposals for the member are answered,
        // sent or still waiting.
        FindLocalFailureProtocol(m.provider->GetProviderId(), m.reason, kProtFailureLeave);
        if (myGroup->protocolManager != nullptr)
            myGroup->protocolManager->CancelFailureProtocol(m.provider->GetProviderId(), SGroup::kGroupDeleteProtocol,
                                                            gkTRUE, kSuppFailureNone);
        m.provider->MarkMemberFailed(m.reason);
        failure->AppendChangingMember(m.provider, m.reason);
    }
    return true;
}

const uint8_t *SDaemonMessage::UpdateProtocolAttributes(SVProtocol *p)
{
    SWireBcast b;
    SGroupAttributes *proposed = nullptr;
    if (p == nullptr || !ReadWireBcast(Payload(), MessageLength(), &b) || (b.contents & kBcastHasChangeAttrInfo) == 0 ||
        !SGroupAttributes::Read(b.changeAttributes.data(), b.changeAttributes.size(), &proposed))
        return nullptr;
    p->SetProposedGroupAttributes(proposed);
    // The section is the message's last: its end is the message's.
    return Payload() + MessageLength();
}

bool SDaemonMessage::UpdateProtocolResponsiveness(SVProtocol *p)
{
    SWireBcast b;
    auto *announcement = dynamic_cast<SAnnouncementProtocol *>(p);
    if (announcement == nullptr || !ReadWireBcast(Payload(), MessageLength(), &b) ||
        (b.contents & kBcastHasAnnouncementInfo) == 0)
        return false;
    appendAnnounced(b, announcement);
    return true;
}

bool SDaemonMessage::UpdateProtocolTimeOut(SVProtocol *p)
{
    SWireBcast b;
    if (p == nullptr || !ReadWireBcast(Payload(), MessageLength(), &b) || (b.contents & kBcastHasAnnouncementInfo) == 0)
        return false;
    if (p->GetTimeOutProtocol() == nullptr)
        p->SetTimeOutProtocol(new SAnnouncementProtocol(myGroup, nullptr));
    appendAnnounced(b, p->GetTimeOutProtocol());
    return true;
}
