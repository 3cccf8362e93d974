// The leader's protocol broadcasts at a daemon that is not the leader: a first-phase or
// one-phase broadcast makes this daemon's copy of the protocol and makes it the group's
// executing protocol; a further phase, the approval and the rejection carry the leader's
// state of that copy. Each section goes into the copy (and, for membership, the group)
// through its reader (grsv_bcast_sections.h).
//
// A broadcast is a peer's word and never stops this daemon. It counts only from the meta
// group's leader, and the whole message is read before anything is taken; the leader's
// state must be one its step has, and what the sections name must fit the protocol made
// for the broadcast (a kind, its sections, the members it names). A broadcast failing any
// of that is traced, counted in the group's numberSDaemonMsgDropped and dropped; a copy it
// made leaves the executing slot again.
#include <grsv_daemon_message.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <grsv_announcement_protocol.h>
#include <grsv_bcast_sections.h>
#include <grsv_change_attr_protocol.h>
#include <grsv_current_time.h>
#include <grsv_expel_protocol.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_leave_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_mg_tables.h>
#include <grsv_protocol_mgr.h>
#include <grsv_reflection_protocol.h>
#include <grsv_state_protocol.h>
#include <grsv_supp_names.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

constexpr uint32_t kValueSections = kBcastHasStateValue | kBcastHasPBM | kBcastHasSourceState;
// A further phase, the approval: what no continuing step carries.
constexpr uint32_t kNotInAFurtherPhase =
    kBcastHasMembership | kBcastHasSourceState | kBcastHasExpelInfo | kBcastHasLeaveInfo | kBcastHasFailureInfo;
constexpr uint32_t kReadInARejection = kBcastHasStateValue | kBcastHasPBM | kBcastHasAnnouncementInfo;

template <class P> SVProtocol *copyOf(SGroup *g)
{
    return new P(g);
}

SVProtocol *responsivenessCopy(SGroup *g)
{
    return new SAnnouncementProtocol(kProtResponsiveness, g);
}

// One row a kind of protocol the leader broadcasts: its copy (whose constructor makes it
// the group's executing protocol), the sections its first broadcast may carry and those
// it must.
struct SCopyRow {
    uint16_t request; // ESSuppRequestTypes
    const char *trace;
    SVProtocol *(*make)(SGroup *);
    uint32_t sections;
    uint32_t needed;
    bool clearsReflection; // the queue's own reflection goes
};

const SCopyRow kCopyRows[] = {
    {kSReqTypeResponsiveness, "GL told us to create an announcement protocol!", responsivenessCopy,
     kBcastHasAnnouncementInfo, 0, false},
    {kSReqTypeJoin, "GL told us to create a join protocol!", copyOf<SJoinProtocol>,
     kBcastHasMembership | kValueSections, 0, false},
    {kSReqTypeFailureLeave, "GL told us to create a failure leave protocol!", copyOf<SFailureProtocol>,
     kBcastHasFailureInfo | kValueSections, kBcastHasFailureInfo, false},
    {kSReqTypeExpel, "GL told us to create an expel protocol!", copyOf<SExpelProtocol>,
     kBcastHasExpelInfo | kValueSections, kBcastHasExpelInfo, false},
    {kSReqTypeLeave, "GL told us to create a leave protocol!", copyOf<SLeaveProtocol>,
     kBcastHasLeaveInfo | kValueSections, kBcastHasLeaveInfo, false},
    {kSReqTypeStateChange, "GL told us to create a state change protocol!", copyOf<SStateProtocol>, kValueSections, 0,
     false},
    {kSReqTypePBM, "GL told us to create a provider message protocol!", copyOf<SPBMProtocol>, kValueSections, 0,
     false},
    {kSReqTypeSourceReflection, "GL told us to create a reflection protocol!", copyOf<SReflectionProtocol>,
     kValueSections, kBcastHasSourceState, true},
    {kSReqTypeAttrChange, "GL told us to create a change attributes protocol!", copyOf<SChangeAttrProtocol>,
     kBcastHasChangeAttrInfo, kBcastHasChangeAttrInfo, false},
};

const SCopyRow *copyRowOf(uint16_t request)
{
    for (const SCopyRow &row : kCopyRows)
        if (row.request == request)
            return &row;
    return nullptr;
}

// The broadcast's expellees and failed providers, known to the group or (priming it) to
// its membership section, each once (a failure names one at least); joiners new to the
// group, each once (a join names one at least). Empty when they are, else why not.
std::string namesWhomItCannot(const SGroup *g, const SWireBcast &b)
{
    const bool priming = (g->groupState & SGroup::kGroupNeedsPriming) != 0 && (b.contents & kBcastHasMembership) != 0;
    auto known = [&](const SProviderId &id) {
        if (g->FindProvider(&id) != nullptr)
            return true;
        for (const SProviderId &c : b.current)
            if (priming && c == id)
                return true;
        return false;
    };
    auto twice = [](const std::vector<SProviderId> &ids) {
        for (size_t i = 0; i < ids.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (ids[i] == ids[j])
                    return true;
        return false;
    };
    auto named = [](const char *what, const SProviderId &id) {
        return std::string(what) + std::to_string(id.node) + "." + std::to_string(id.instance) + "]: dropped.";
    };
    std::vector<SProviderId> failed;
    for (const SWireFailure &f : b.failures)
        failed.push_back(f.id);
    for (const SProviderId &id : b.expelled)
        if (!known(id))
            return named("Cannot find expellee provider matching id [", id);
    for (const SProviderId &id : failed)
        if (!known(id))
            return named("Received failure protocol, could not find provider, pId[", id);
    for (const SProviderId &id : b.changing)
        if (known(id))
            return named("Protocol broadcast joins a provider the group holds [", id);
    if ((b.contents & kBcastHasFailureInfo) != 0 && failed.empty())
        return "Failure broadcast without a failed member: dropped.";
    // A join's every step runs on its joiners: one without them would stay running, its
    // step never done, and hold a new leader's passes for good.
    if (b.header.request == kSReqTypeJoin && b.changing.empty())
        return "Join broadcast without a joiner: dropped.";
    if (twice(b.expelled) || twice(failed) || twice(b.changing))
        return "Protocol broadcast names a provider twice: dropped.";
    return {};
}

// A one-phase expel runs its scripts in its only step.
bool expelPhaseFits(uint16_t numPhases, uint32_t deactivatePhase)
{
    return (numPhases == 1 && deactivatePhase <= 1) || (numPhases == 2 && deactivatePhase <= 0xFFFF);
}

void traceName(SGroup *g)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE;
    g->WriteName(_traceStream);
}

// The leader's state of the step as the broadcast's type names it, the only states a copy
// can run: a phase continues undecided, an approval (a one-phase step too) is approved, a
// rejection rejected. A copy given any other would hold a step that no daemon, this one
// leading later included, could execute.
bool stateFitsTheStep(int type, uint32_t state)
{
    const bool approved = (state & SVProtocol::kPrStatApproved) != 0;
    const bool rejected = (state & SVProtocol::kPrStatRejected) != 0;
    switch (type) {
    case SDaemonMessage::kFirstPhaseBcastMsg:
    case SDaemonMessage::kNPhaseBcastMsg:
        return (state & SVProtocol::kPrStatContinuing) != 0 && !approved && !rejected;
    case SDaemonMessage::kApprovedBcastMsg:
    case SDaemonMessage::kOnePhaseBcastMsg: return approved && !rejected;
    case SDaemonMessage::kRejectedBcastMsg: return rejected && !approved;
    default: return false;
    }
}

// The refusals of such states, daemon-wide: each is counted by its group, but a failure
// record is written at most once a minute (a peer sending them by the thousand fills no
// log), naming how many came since the last one.
uint32_t lastStateRefusalLine = 0;
bool stateRefusalLogged = false;
unsigned long stateRefusalsUnlogged = 0;

void refuseStepState(SDaemonMessage *m, uint32_t state)
{
    ++m->myGroup->numberSDaemonMsgDropped;
    char bits[16];
    snprintf(bits, sizeof bits, "0x%x", static_cast<unsigned>(state));
    const uint32_t now = grsv_current_time().sec;
    if (stateRefusalLogged && now - lastStateRefusalLine < 60) {
        ++stateRefusalsUnlogged;
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol broadcast with a state [" << bits
                     << "] its step does not have: dropped." << endl;
        return;
    }
    _traceStream << TRACE_ERROR << TraceLabel(9, nullptr) << GRSV_HERE << "Protocol broadcast with a state [" << bits
                 << "] its step does not have: dropped (" << stateRefusalsUnlogged
                 << " more since the last such line; the next waits a minute)." << endl;
    if (TRACEABLE(TRACE_FYI)) {
        _traceStream << TRACE_FYI;
        m->WriteData(_traceStream);
        _traceStream << endl;
    }
    stateRefusalLogged = true;
    lastStateRefusalLine = now;
    stateRefusalsUnlogged = 0;
}

} // namespace

// ---- dispatch

void SDaemonMessage::HandleProtocolBroadcasts()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleProtocolBroadcasts()");
    SProtocolMgr *mgr = myGroup->protocolManager;
    SWireBcast b;
    if (mgr == nullptr) {
        Drop("Protocol broadcast for a group without protocols: dropped.");
        return;
    }
    if (!ReadWireBcast(Payload(), MessageLength(), &b)) {
        const std::string why = std::string("Protocol broadcast (") + WireBcastFault(Payload(), MessageLength()) +
                                ") does not read: dropped.";
        Drop(why.c_str());
        return;
    }
    if (!FromTheMetaGroupLeader()) {
        Drop("Protocol broadcast from a node that does not lead the meta group: dropped.");
        return;
    }
    // Nothing of a step whose state the copy could not run is taken.
    if (!stateFitsTheStep(type, b.protocolState)) {
        refuseStepState(this, b.protocolState);
        return;
    }
    // The executing protocol as it is now: one an earlier message of the same pass made
    // or ended is the one this broadcast continues.
    protocol = mgr->GetExecutingProtocol();
    Boolean applied;
    switch (type) {
    case kFirstPhaseBcastMsg: applied = HandleFirstPhaseBroadcast(gkTRUE); break;
    case kNPhaseBcastMsg: applied = HandleNPhaseBroadcast(); break;
    case kApprovedBcastMsg: applied = HandleApprovalBroadcast(); break;
    case kRejectedBcastMsg: applied = HandleRejectionBroadcast(); break;
    case kOnePhaseBcastMsg: applied = HandleOnePhaseBroadcast(); break;
    default:
        // The reader sorts the types: only this daemon's own fault gets here.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Unknown supplicant broadcast type [" << static_cast<int>(type)
                     << "]" << endl;
        grsv_send_ffdc_and_wait(gkTRUE, 3);
        ha_assert("gkFALSE == gkTRUE", __FILE__, __LINE__, __DATE__);
        return;
    }
    if (applied)
        mgr->ExecuteCurrent();
}

// ---- the fixed part

size_t SDaemonMessage::UpdateProtocol(Boolean create, uint32_t *contents, SProviderId *proposerId)
{
    SWireBcast b;
    if (!ReadWireBcast(Payload(), MessageLength(), &b))
        return 0;
    *proposerId = b.header.proposer;
    *contents = b.contents;
    if (create) {
        const SCopyRow *row = copyRowOf(b.header.request);
        if (row == nullptr)
            return 0;
        _traceStream << TRACE_DEBUG << GRSV_HERE << row->trace << endl;
        if (row->clearsReflection)
            myGroup->protocolManager->ClearReflectionProtocol();
        if (b.header.request == kSReqTypeJoin && myGroup->protocolManager->HaveReincarnatedProvider())
            // An earlier joiner's failure has not run yet; this join does not depend on it.
            _traceStream << TRACE_WARNING << GRSV_HERE << "Running join, but already have reincarnated provider."
                         << endl;
        protocol = row->make(myGroup);
    }
    if (protocol == nullptr)
        return 0;
    protocol->SetNumPhases(b.numPhases);
    protocol->SetThisPhase(b.phaseNumber);
    protocol->SetTimeLimit(b.timeLimit);
    // Whatever the leader's bits say, a broadcast step is past its broadcast (the copy
    // never runs the leader's own steps), the votes of this daemon's providers are the
    // copy's own to collect, and the copy completes by its own steps only (a leader marks
    // a protocol completed after its last broadcast: a copy that arrived completed would
    // be dropped unrun, the joiners it was built with left to nobody).
    protocol->SetState((b.protocolState & ~static_cast<uint32_t>(SVProtocol::kPrStatExecutingNeedsVotes |
                                                                  SVProtocol::kPrStatExecutingVoteSubmitted |
                                                                  SVProtocol::kPrStatCompleted)) |
                       SVProtocol::kPrStatExecutingPostBroadcast);
    protocol->SetSummaryCode(b.summaryCode);
    // The votes this daemon casts for its providers (a failed one's, one out of time)
    // are the leader's default too.
    if (b.currentDefault >= SVote::kSuppVoteNoneGiven && b.currentDefault <= SVote::kSuppVoteReject)
        protocol->SetDefaultVote(static_cast<SVote::ESuppVoteValue>(b.currentDefault));
    protocol->SetProtocolToken(SProtocolToken(static_cast<unsigned short>(b.header.sequence),
                                              static_cast<int>(b.header.stateLevel)));
    return kWireBcastSectionsAt;
}

// ---- the handlers

Boolean SDaemonMessage::HandleFirstPhaseBroadcast(Boolean nPhase)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleFirstPhaseBroadcast()");
    traceName(myGroup);
    _traceStream << (nPhase ? "Protocol first-phase (of N) bcast received." : "Protocol first-phase (of 1) bcast received.")
                 << endl;
    SProtocolMgr *mgr = myGroup->protocolManager;
    SWireBcast b;
    if (mgr == nullptr || !ReadWireBcast(Payload(), MessageLength(), &b)) {
        Drop("First protocol broadcast does not read: dropped.");
        return gkFALSE;
    }
    const Boolean needsPriming = (myGroup->groupState & SGroup::kGroupNeedsPriming) != 0;
    if (needsPriming && (b.contents & kBcastHasMembership) == 0) {
        // Nothing of it can be run here: no copy is made, the group stays idle.
        if (nPhase)
            SubmitDummyVote();
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol first-phase bcast received, but I am not primed." << endl;
        return gkFALSE;
    }
    // Everything that could refuse the broadcast, before any of it is taken.
    const SCopyRow *row = copyRowOf(b.header.request);
    std::string refused;
    SGroupAttributes *attributes = nullptr;
    if (mgr->GetExecutingProtocol() != nullptr)
        refused = "First protocol broadcast while a protocol executes: dropped.";
    else if (row == nullptr)
        refused = "Cannot yet handle merge protocol requests.";
    else if ((b.contents & ~row->sections) != 0 || (b.contents & row->needed) != row->needed)
        refused = "First protocol broadcast with sections its protocol does not take: dropped.";
    else if ((b.contents & kBcastHasMembership) != 0 &&
             !SGroupAttributes::Read(b.attributes.data(), b.attributes.size(), &attributes, WireAttributesLevel(b.header)))
        refused = "Protocol broadcast with an attribute block that does not read: dropped.";
    else if ((b.contents & kBcastHasChangeAttrInfo) != 0 &&
             !SGroupAttributes::Read(b.changeAttributes.data(), b.changeAttributes.size(), &attributes))
        refused = "Protocol broadcast proposing attributes that do not read: dropped.";
    else if ((refused = namesWhomItCannot(myGroup, b)).empty() && (b.contents & kBcastHasExpelInfo) != 0 &&
             !expelPhaseFits(b.numPhases, b.expelPhase))
        refused = "Expel broadcast with a deactivate phase its phases do not have: dropped.";
    delete attributes;
    if (!refused.empty()) {
        Drop(refused.c_str());
        return gkFALSE;
    }

    uint32_t contents = 0;
    SProviderId proposerId;
    size_t at = UpdateProtocol(gkTRUE, &contents, &proposerId);
    // Ends the copy made here and drops the broadcast.
    auto endCopy = [&](const char *why) {
        if (mgr->GetExecutingProtocol() == protocol && protocol != nullptr) {
            mgr->ClearExecutingProtocol();
            myGroup->EndedProtocol();
        }
        protocol = nullptr;
        Drop(why);
        return gkFALSE;
    };
    if (at == 0 || protocol == nullptr)
        return endCopy("No protocol made for the broadcast: dropped.");
    Boolean proposerFound = gkFALSE;
    if ((contents & kBcastHasMembership) != 0 && (at = UpdateProtocolMembership(at, &proposerId, &proposerFound)) == 0)
        return endCopy("Membership section does not read: dropped.");
    if ((myGroup->groupState & SGroup::kGroupNeedsPriming) != 0) {
        if (nPhase)
            SubmitDummyVote();
        mgr->ClearExecutingProtocol();
        myGroup->EndedProtocol();
        protocol = nullptr;
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol first-phase bcast received, but I am not primed." << endl;
        return gkFALSE;
    }
    // A failure's proposer is the group's own provider, which its section sets; the
    // member the header names is one that failed.
    if (!proposerFound && protocol->GetType() != kProtFailureLeave) {
        SVSuppMember *proposer;
        if (myGroup->qgsProvider != nullptr && *myGroup->qgsProvider->GetProviderId() == proposerId)
            proposer = myGroup->qgsProvider;
        else if (proposerId.node == gMyNodeId.getNodeNum()) {
            proposer = FindLocalProtocol(&proposerId, protocol->GetType(), gkFALSE, 0);
            // This daemon's provider proposed nothing of the kind: not a broadcast for it.
            if (proposer == nullptr && protocol->GetType() != kProtJoin)
                return endCopy("Protocol broadcast names a local proposer without a local protocol: dropped.");
        } else
            proposer = myGroup->FindProvider(&proposerId);
        protocol->SetProposer(proposer);
    }
    const int collided = mgr->TransientProtocolCollisions(protocol->GetProtocolToken());
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Starting new protocol, collided[" << collided << "] old protocols."
                 << endl;
    struct Step {
        uint32_t bit;
        size_t (SDaemonMessage::*apply)(size_t);
    };
    static const Step steps[] = {
        {kBcastHasStateValue, &SDaemonMessage::UpdateProtocolStateValue},
        {kBcastHasPBM, &SDaemonMessage::UpdateProtocolPBM},
        {kBcastHasSourceState, &SDaemonMessage::UpdateProtocolSourceState},
        {kBcastHasExpelInfo, &SDaemonMessage::UpdateProtocolExpel},
        {kBcastHasLeaveInfo, &SDaemonMessage::UpdateProtocolLeave},
        {kBcastHasFailureInfo, &SDaemonMessage::UpdateProtocolFailures},
        {kBcastHasAnnouncementInfo, &SDaemonMessage::UpdateProtocolResponsiveness},
        {kBcastHasChangeAttrInfo, &SDaemonMessage::UpdateProtocolAttributes},
    };
    for (const Step &s : steps)
        if ((contents & s.bit) != 0 && (at = (this->*s.apply)(at)) == 0)
            return endCopy("Protocol broadcast section does not fit its protocol: dropped.");
    return gkTRUE;
}

Boolean SDaemonMessage::HandleOnePhaseBroadcast()
{
    traceName(myGroup);
    _traceStream << "Protocol one phase bcast received." << endl;
    return HandleFirstPhaseBroadcast(gkFALSE);
}

Boolean SDaemonMessage::HandleNPhaseBroadcast()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleNPhaseBroadcast()");
    traceName(myGroup);
    if ((myGroup->groupState & SGroup::kGroupNeedsPriming) != 0) {
        _traceStream << "Protocol n-phase bcast received, but I am not primed." << endl;
        SubmitDummyVote();
        return gkFALSE;
    }
    _traceStream << "Protocol n-phase bcast received." << endl;
    SWireBcast b;
    if (!ReadWireBcast(Payload(), MessageLength(), &b) || protocol == nullptr) {
        Drop("Continuing protocol broadcast without a protocol it continues: dropped.");
        return gkFALSE;
    }
    if ((b.contents & kNotInAFurtherPhase) != 0) {
        Drop("Badly formatted continuing protocol broadcast!");
        return gkFALSE;
    }
    uint32_t contents = 0;
    SProviderId proposerId;
    size_t at = UpdateProtocol(gkFALSE, &contents, &proposerId);
    if (at != 0 && (contents & kBcastHasStateValue) != 0)
        at = UpdateProtocolStateValue(at);
    if (at != 0 && (contents & kBcastHasPBM) != 0)
        at = UpdateProtocolPBM(at);
    if (at != 0 && (contents & kBcastHasAnnouncementInfo) != 0)
        at = UpdateProtocolTimeOut(at);
    if (at == 0) {
        Drop("Continuing protocol broadcast section does not read: dropped.");
        return gkFALSE;
    }
    return gkTRUE;
}

Boolean SDaemonMessage::HandleApprovalBroadcast()
{
    traceName(myGroup);
    if ((myGroup->groupState & SGroup::kGroupNeedsPriming) != 0) {
        _traceStream << "Protocol approved bcast received, but I am not primed." << endl;
        return gkFALSE;
    }
    _traceStream << "Protocol approved bcast received." << endl;
    return HandleNPhaseBroadcast();
}

Boolean SDaemonMessage::HandleRejectionBroadcast()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleRejectionBroadcast()");
    traceName(myGroup);
    if ((myGroup->groupState & SGroup::kGroupNeedsPriming) != 0) {
        _traceStream << "Protocol rejected bcast received, but I am not primed." << endl;
        return gkFALSE;
    }
    _traceStream << "Protocol rejected bcast received." << endl;
    if (protocol == nullptr) {
        Drop("Rejection broadcast without a protocol it rejects: dropped.");
        return gkFALSE;
    }
    uint32_t contents = 0;
    SProviderId proposerId;
    size_t at = UpdateProtocol(gkFALSE, &contents, &proposerId);
    if (at == 0) {
        Drop("Rejection broadcast does not read: dropped.");
        return gkFALSE;
    }
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Summary Code: ";
        WriteRejectSummaryCode(_traceStream, static_cast<int>(protocol->GetSummaryCode()));
        _traceStream << endl;
    }
    // A section not read here is passed over to reach the ones that are.
    SWireBcast skipped;
    auto passOver = [&](uint32_t bit) {
        if (at != 0 && (contents & bit) != 0)
            at = ReadWireBcastSection(bit, Payload(), MessageLength(), at, msgLevel, &skipped);
    };
    passOver(kBcastHasMembership);
    if (at != 0 && (contents & kBcastHasStateValue) != 0)
        at = UpdateProtocolStateValue(at);
    if (at != 0 && (contents & kBcastHasPBM) != 0)
        at = UpdateProtocolPBM(at);
    if ((contents & ~kReadInARejection) != 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Have rejection broadcast, but it contains optional data!" << endl;
        if (TRACEABLE(TRACE_FYI)) {
            _traceStream << TRACE_FYI;
            WriteData(_traceStream);
            _traceStream << endl;
        }
    }
    // The time-out section follows whatever else the broadcast carries.
    if (at != 0 && (contents & kBcastHasAnnouncementInfo) != 0) {
        for (uint32_t bit = kBcastHasSourceState; bit < kBcastHasAnnouncementInfo; bit <<= 1)
            passOver(bit);
        if (at != 0)
            at = UpdateProtocolTimeOut(at);
    }
    if (at == 0) {
        Drop("Rejection broadcast section does not read: dropped.");
        return gkFALSE;
    }
    return gkTRUE;
}

// ---- the sections

size_t SDaemonMessage::UpdateProtocolMembership(size_t at, const SProviderId *proposerId, Boolean *proposerFound)
{
    SWireBcast b;
    at = ReadWireBcastSection(kBcastHasMembership, Payload(), MessageLength(), at, msgLevel, &b);
    if (at == 0 || protocol == nullptr)
        return 0;
    if (myGroup->AssignAttributesIfNeeded(b.attributes.data(), WireAttributesLevel(wireHeader())))
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Grabbed attributes from protocol broadcast. " << endl;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol bcast w/membership. Current/new[" << b.current.size() << "/"
                 << b.changing.size() << "] providers. " << endl;
    const NodeNum me = gMyNodeId.getNodeNum();
    if ((myGroup->groupState & SGroup::kGroupNeedsPriming) != 0) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Being primed[";
        for (const SProviderId &id : b.current) {
            _traceStream << " " << id;
            // A provider of this node the group does not know is a former incarnation's.
            if (id.node == me || myGroup->FindProvider(&id) != nullptr)
                continue;
            // It enters the group's lists as it is made.
            new SProvider(id.node, id.instance, id.serial, myGroup, gkFALSE, gkFALSE, id.clientLevel, id.suppLevel);
        }
        _traceStream << "]" << endl;
        // Stored directly: the group may have no provider yet.
        delete myGroup->stateValue;
        myGroup->stateValue = new SStateValue(b.currentState.bytes, static_cast<int>(b.currentState.length));
        myGroup->groupState &= ~static_cast<uint32_t>(SGroup::kGroupNeedsPriming);
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << " Joiners[";
    for (const SProviderId &id : b.changing) {
        _traceStream << " " << id;
        SProvider *joiner = nullptr;
        if (id.node == me) {
            SVSuppMember *own = FindLocalProtocol(&id, protocol->GetType(), gkFALSE, 0);
            if (own != nullptr && own->KindOfMember() == gkProviderMember)
                joiner = static_cast<SProvider *>(own);
        }
        if (joiner == nullptr) {
            joiner = new SProvider(id.node, id.instance, id.serial, myGroup, gkTRUE, gkFALSE, id.clientLevel,
                                   id.suppLevel);
            if (id.node == me)
                joiner->SetAsReincarnatedProvider();
        }
        if (id == *proposerId) {
            *proposerFound = gkTRUE;
            protocol->SetProposer(joiner);
        }
        protocol->AppendChangingMember(joiner);
    }
    _traceStream << "]" << endl;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Changing: ";
        protocol->WriteChangingIDs(_traceStream, TRACE_DEBUG.level);
        _traceStream << endl;
    }
    return at;
}

namespace {

// A single-value section into the message's protocol through its setter.
size_t takeValue(SDaemonMessage *m, uint32_t bit, size_t at, SWireValue SWireBcast::*field,
                 void (SVProtocol::*set)(SStateValue *))
{
    SWireBcast b;
    at = ReadWireBcastSection(bit, m->Payload(), m->MessageLength(), at, m->msgLevel, &b);
    if (at == 0 || m->protocol == nullptr)
        return 0;
    const SWireValue &v = b.*field;
    (m->protocol->*set)(new SStateValue(v.bytes, static_cast<int>(v.length)));
    return at;
}

} // namespace

size_t SDaemonMessage::UpdateProtocolStateValue(size_t at)
{
    return takeValue(this, kBcastHasStateValue, at, &SWireBcast::proposedState, &SVProtocol::SetPropStateValue);
}

size_t SDaemonMessage::UpdateProtocolPBM(size_t at)
{
    return takeValue(this, kBcastHasPBM, at, &SWireBcast::pbm, &SVProtocol::SetPBM);
}

size_t SDaemonMessage::UpdateProtocolSourceState(size_t at)
{
    return takeValue(this, kBcastHasSourceState, at, &SWireBcast::sourceState, &SVProtocol::SetSourceStateValue);
}

size_t SDaemonMessage::UpdateProtocolExpel(size_t at)
{
    SWireBcast b;
    at = ReadWireBcastSection(kBcastHasExpelInfo, Payload(), MessageLength(), at, msgLevel, &b);
    auto *expel = dynamic_cast<SExpelProtocol *>(protocol);
    if (at == 0 || expel == nullptr)
        return 0;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Expellees[";
    for (const SProviderId &id : b.expelled) {
        _traceStream << " " << id;
        SProvider *target = myGroup->FindProvider(&id);
        if (target == nullptr) {
            _traceStream << "]" << endl;
            _traceStream << TRACE_ERROR << GRSV_HERE << "Cannot find expellee provider matching id " << id << endl;
            return 0;
        }
        if (!expel->MyExpelProtocol(target))
            expel->AppendChangingMember(target, kSuppFailureExpulsion);
    }
    _traceStream << "]" << endl;
    expel->SetExpelPhase(static_cast<uint16_t>(b.expelPhase));
    expel->SetExpelFlag(b.expelFlag.length > 0 ? new STSuppNames(reinterpret_cast<const char *>(b.expelFlag.bytes),
                                                                 static_cast<int>(b.expelFlag.length))
                                               : nullptr);
    return at;
}

size_t SDaemonMessage::UpdateProtocolLeave(size_t at)
{
    SWireBcast b;
    at = ReadWireBcastSection(kBcastHasLeaveInfo, Payload(), MessageLength(), at, msgLevel, &b);
    // Only a leave's copy takes the section: its one voluntary leaver's code.
    if (at == 0 || protocol == nullptr || protocol->GetType() != kProtLeave || b.leaves.size() != 1 ||
        b.leaves[0].reason != kSuppFailureVoluntary)
        return 0;
    static_cast<SLeaveProtocol *>(protocol)->SetLeaveCode(static_cast<unsigned int>(b.leaves[0].code));
    return at;
}

size_t SDaemonMessage::UpdateProtocolFailures(size_t at)
{
    SWireBcast b;
    at = ReadWireBcastSection(kBcastHasFailureInfo, Payload(), MessageLength(), at, msgLevel, &b);
    auto *failure = dynamic_cast<SFailureProtocol *>(protocol);
    if (at == 0 || failure == nullptr)
        return 0;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol bcast w/failures. Count[" << b.failures.size()
                 << "]. Failures[";
    for (const SWireFailure &f : b.failures) {
        _traceStream << " " << f.id;
        const auto reason = static_cast<ESuppFailureReasons>(f.reason);
        SVSuppMember *found = FindLocalFailureProtocol(&f.id, reason, protocol->GetType());
        SProvider *provider = found != nullptr && found->KindOfMember() == gkProviderMember
                                  ? static_cast<SProvider *>(found)
                                  : myGroup->FindProvider(&f.id);
        if (provider == nullptr) {
            _traceStream << "]" << endl;
            _traceStream << TRACE_ERROR << GRSV_HERE << "Received failure protocol, could not find provider, pId["
                         << f.id << "]" << endl;
            return 0;
        }
        // What this daemon still holds of its own about the member goes too: the
        // leader runs this failure for all.
        myGroup->protocolManager->CancelFailureProtocol(provider->GetProviderId(), SGroup::kGroupDeleteProtocol,
                                                        gkTRUE, kSuppFailureNone);
        failure->AppendChangingMember(provider, reason);
        // Its group knows of the failure from now on; marked failed whatever the reason.
        provider->RunningYourFailure(reason);
        provider->MarkMemberFailed(reason);
    }
    _traceStream << "]" << endl;
    failure->SetProposer(myGroup->qgsProvider);
    if ((myGroup->groupState & SGroup::kImplicitFailureRejected) != 0 && myGroup->qgsProvider != nullptr) {
        const SProviderId *own = myGroup->qgsProvider->GetProviderId();
        if (FindLocalFailureProtocol(own, kSuppFailureNodeGone, protocol->GetType()) == nullptr) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Implicit failure handling, protocol not found on sent queue."
                         << endl;
            FindAndClearUnsentProtocol(own, protocol->GetType(), SGroup::kGroupDeleteProtocol);
        }
        myGroup->groupState &= ~static_cast<uint32_t>(SGroup::kImplicitFailureRejected);
    }
    return at;
}

size_t SDaemonMessage::UpdateProtocolResponsiveness(size_t at)
{
    SWireBcast b;
    at = ReadWireBcastSection(kBcastHasAnnouncementInfo, Payload(), MessageLength(), at, msgLevel, &b);
    auto *announcement = dynamic_cast<SAnnouncementProtocol *>(protocol);
    if (at == 0 || announcement == nullptr)
        return 0;
    for (const SProviderId &id : b.announced)
        announcement->AppendChangingMember(&id);
    return at;
}

size_t SDaemonMessage::UpdateProtocolTimeOut(size_t at)
{
    SWireBcast b;
    at = ReadWireBcastSection(kBcastHasAnnouncementInfo, Payload(), MessageLength(), at, msgLevel, &b);
    if (at == 0 || protocol == nullptr)
        return 0;
    if (protocol->GetTimeOutProtocol() == nullptr)
        protocol->SetTimeOutProtocol(new SAnnouncementProtocol(myGroup, nullptr));
    for (const SProviderId &id : b.announced)
        protocol->GetTimeOutProtocol()->AppendChangingMember(&id, kSuppFailureTimeLimit);
    return at;
}

size_t SDaemonMessage::UpdateProtocolAttributes(size_t at)
{
    SWireBcast b;
    at = ReadWireBcastSection(kBcastHasChangeAttrInfo, Payload(), MessageLength(), at, msgLevel, &b);
    SGroupAttributes *proposed = nullptr;
    if (at == 0 || dynamic_cast<SChangeAttrProtocol *>(protocol) == nullptr ||
        !SGroupAttributes::Read(b.changeAttributes.data(), b.changeAttributes.size(), &proposed))
        return 0;
    protocol->SetProposedGroupAttributes(proposed);
    return at;
}
