// The leave protocol. The leaver's daemon ships the request to the leader, which runs it
// like any transient protocol; its first broadcast carries the leave section (one entry:
// reason voluntary and the leave code, the leaver being the message's proposer). Every
// daemon takes the leaver out once (one-phase at the approval, N-phase at the first
// phase) and deletes its record once the leave is decided.
#include <grsv_leave_protocol.h>

#include <string.h>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_member_trace.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

// Both constructors add to the first counter and the destructor to the second, so their difference
// is the number of leave protocols alive.
long SLeaveProtocol::numberOfSLeaveProtocolsConstructed = 0;
long SLeaveProtocol::numberOfSLeaveProtocolsDestructed = 0;

namespace {

// A missing value counts as length 0, which lets BuildNotification pass optional values without
// testing each one.
int sizeOf(const SStateValue *value)
{
    return value != nullptr ? value->GetSize() : 0;
}

// The protocols a provider may have proposed besides its leave: none outlives its record.
constexpr ESVProtocolType kTransientTypes[] = {kProtLeave, kProtExpel, kProtStateValueChange, kProtProviderMessage,
                                               kProtGroupAttributesChange};

} // namespace

// Builds a leave before it has a group or proposer: the base gets null for both, and the caller's
// phases and limit then replace the base's defaults. The request container passes to the base,
// whose destructor deletes it.
SLeaveProtocol::SLeaveProtocol(const SProtocolToken *token, uint16_t phases, uint16_t seconds, unsigned int code,
                               SSuppContainer *request)
    : SVProtocol(kProtLeave, nullptr, nullptr, request), proposerLeaveCode(code)
{
    ++numberOfSLeaveProtocolsConstructed;
    // With a null group the base has just installed the wildcard token. A caller's token replaces
    // it here, and a null one leaves the wildcard in place.
    if (token != nullptr)
        SetProtocolToken(*token);
    numPhases = phases;
    timeLimit = seconds;
    thisPhase = 1;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructed a leave protocol!" << endl;
        WriteData(_traceStream);
    }
}

// Builds an empty leave that registers itself as the group's executing protocol. The phase count,
// phase and time limit start at 0 and must be set before Execute runs, because a count other than
// 1 sends it to Continuing.
SLeaveProtocol::SLeaveProtocol(SGroup *group) : SVProtocol(kProtLeave, group, nullptr, nullptr)
{
    ++numberOfSLeaveProtocolsConstructed;
    numPhases = thisPhase = timeLimit = 0;
    if (group != nullptr && group->protocolManager != nullptr)
        group->protocolManager->SetExecutingProtocol(this);
}

SLeaveProtocol::~SLeaveProtocol()
{
    ++numberOfSLeaveProtocolsDestructed;
}

// Gives null both when there is no proposer and when the proposer is not an SProvider, so callers
// test the result. After DisownProtocol it is null too, which is why DeleteFailedMembers fetches
// it first.
SProvider *SLeaveProtocol::leaver() const
{
    return dynamic_cast<SProvider *>(proposer);
}

Boolean SLeaveProtocol::SendLowestGroupInfo() const
{
    return IsProtocolApprovedOrRejected();
}

uint8_t *SLeaveProtocol::FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external)
{
    // A count that disagrees with numberLeaving is traced but does not stop the write:
    // numberLeaving is what goes into the buffer.
    if (count != numberLeaving) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: leaving provider count == " << numberLeaving
                     << " but input count == " << count << endl;
        WriteData(_traceStream);
    }
    position = StoreIntegerCount(position, static_cast<uint32_t>(numberLeaving), countWidth);
    // The notification of a decided leave is built before the record goes.
    const SProviderId none;
    // Without a proposer a default id is flattened instead, so an id still follows the count. The
    // external flag picks the client layout over the daemon one.
    const SProviderId *id = proposer != nullptr ? proposer->GetProviderId() : &none;
    return external ? id->FlattenClient(position) : id->FlattenDaemon(position);
}

uint8_t *SLeaveProtocol::FillLeaveInfo(int count, int countWidth, int reasonWidth, int codeWidth, int idWidth,
                                       uint8_t *position)
{
    if (count != numberLeaving) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Leaving provider count == " << numberLeaving
                     << " but input count == " << count << endl;
        // A mismatch is asserted here, whereas the two-argument form below traces it and carries
        // on.
        HA_ASSERT(count == numberLeaving);
    }
    position = StoreIntegerCount(position, static_cast<uint32_t>(numberLeaving), countWidth);
    position = StoreIntegerCount(position, GR_SV_VOLUNTARY_LEAVE, reasonWidth);
    position = StoreIntegerCount(position, proposerLeaveCode, codeWidth);
    // The id slot is zeroed, not filled, as TakeLeaveSection finds the leaver through the header's
    // proposer. A width of 0 or less writes nothing and leaves the position alone; a negative one
    // cast to size_t would become a huge length.
    if (idWidth > 0)
        memset(position, 0, static_cast<size_t>(idWidth));
    return position + (idWidth > 0 ? idWidth : 0);
}

// Fixed-width form: reason and code are stored at width 4 each, with neither a count nor an id in
// front of them.
uint8_t *SLeaveProtocol::FillLeaveInfo(int count, uint8_t *position)
{
    if (count != numberLeaving) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: leaving provider count == " << numberLeaving
                     << " but input count == " << count << endl;
        WriteData(_traceStream);
    }
    position = StoreIntegerCount(position, GR_SV_VOLUNTARY_LEAVE, 4);
    return StoreIntegerCount(position, proposerLeaveCode, 4);
}

int SLeaveProtocol::NumberLocalsToBeNotified()
{
    // With three local members of whom one leaves in one phase, the leaver is already out when
    // this runs: the group reports 2 and the extra one makes 3. If the leaver was the only local
    // member the result is 1 and not 0, so the base still builds the notice that
    // ApprovedPostBroadcast sends it.
    int n = myGroup != nullptr ? myGroup->NumLocalMembers() : 0;
    // Out of the group already, the one-phase leaver still hears its approval.
    if (proposer != nullptr && proposer->IsLocalMember() && IsProtocolApproved() && numPhases == 1)
        ++n;
    return n;
}

void SLeaveProtocol::WriteData(TraceStream &ts)
{
    ts << "SLeaveProtocol: requested by: ";
    SVProtocol::WriteData(ts);
    ts << endl;
}

void SLeaveProtocol::Continuing()
{
    // The leaver stays in the group until the first phase's post-broadcast step, so this case
    // belongs to a later phase. With no provider left there is nobody to vote, so the leave is
    // approved without opening another vote.
    if (myGroup != nullptr && myGroup->NumProviders() == 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Last provider left the group: leave approved." << endl;
        Approved();
        return;
    }
    SVProtocol::Continuing();
}

void SLeaveProtocol::Rejected()
{
    // A phase nobody voted on is decided by the default vote; once the last provider has
    // left there is nobody to reject the leave, and only an approval reaches the
    // subscribers.
    if (numPhases == 2 && myGroup != nullptr && myGroup->groupLeader && myGroup->NumProviders() == 0 &&
        (summaryCode & GR_SV_EXPLICIT_REJECT) == 0) {
        // The rejected bit may already be set and must go before Approved adds its own, or the
        // state would carry both outcomes. In the summary code the default reject bit is swapped
        // for default approve and the other bits stay. An explicit reject does not get here and
        // remains a rejection.
        AndState(~uint32_t(kPrStatRejected));
        summaryCode = (summaryCode & ~uint32_t(GR_SV_DEFAULT_REJECT)) | GR_SV_DEFAULT_APPROVE;
        _traceStream << TRACE_FYI << GRSV_HERE << "Last provider left the group: leave approved." << endl;
        Approved();
        return;
    }
    SVProtocol::Rejected();
}

// Takes the leaver out of the group without freeing its record, which DeleteFailedMembers does
// later. It may be called at several steps: proposerRemoved lets the removal itself happen once,
// while the trace is written on each call with a group.
void SLeaveProtocol::RemoveChangingMembersFromGroup()
{
    if (myGroup == nullptr)
        return;
    // The lambda dereferences proposer, so the count handed over is 0 when there is none.
    TraceGroupChange(myGroup, "Leaving", "Leaving", proposer != nullptr ? 1 : 0,
                     [this](int) { return proposer->GetProviderId(); });
    SProvider *p = leaver();
    if (proposerRemoved || p == nullptr)
        return;
    proposerRemoved = gkTRUE;
    p->ProviderLeaving();
    myGroup->RemoveRealProvider(p, gkTRUE);
}

// Ends the leaver's record after a decision, whichever way it went. proposerDeleted makes a second
// call do nothing.
void SLeaveProtocol::DeleteFailedMembers()
{
    if (proposerDeleted)
        return;
    // Never a record the group still lists.
    RemoveChangingMembersFromGroup();
    proposerDeleted = gkTRUE;
    // The pointer must be taken before DisownProtocol, which sets proposer to null and would make
    // leaver() return null. The protocol lets go of the record first, so it holds no pointer to it
    // after the delete.
    SProvider *p = leaver();
    DisownProtocol();
    // The group's own qgsProvider record is kept even when it was the leaver.
    if (p == nullptr || (myGroup != nullptr && p == myGroup->qgsProvider))
        return;
    // This daemon's other proposals of the leaver would name the freed record.
    if (SProtocolMgr *mgr = myGroup != nullptr ? myGroup->protocolManager : nullptr) {
        const SProviderId id = *p->GetProviderId();
        for (ESVProtocolType type : kTransientTypes) {
            // A provider may have several proposals of one type, so each loop runs until the
            // manager returns null. Unsent ones are also disowned and deleted here, in that order,
            // because the protocol destructor does not tell the proposer.
            while (mgr->ClearSentProtocol(&id, type) != nullptr) {
            }
            while (SVProtocol *other = mgr->FindAndClearUnsentProtocol(&id, type, SGroup::kGroupRemoveProtocol)) {
                other->DisownProtocol();
                delete other;
            }
        }
    }
    delete p;
}

void SLeaveProtocol::ApprovedPostBroadcast()
{
    if (numberLeaving <= 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: In approved leave protocol with no leaving member?!?"
                     << endl;
        WriteData(_traceStream);
        return;
    }
    // In one phase the leaver goes out first, so that the base step notifies the group with the
    // new membership. In two phases it left after the first phase's broadcast.
    const bool onePhase = numPhases == 1;
    if (onePhase)
        RemoveChangingMembersFromGroup();
    SVProtocol::ApprovedPostBroadcast();
    // The leaver is no longer in the group, so the notice the base step left in suppNotice is sent
    // to it directly. This must come before DeleteFailedMembers frees the record.
    if (onePhase && suppNotice != nullptr)
        if (SProvider *p = leaver())
            p->SendMessage(suppNotice);
    DeleteFailedMembers();
    if (myGroup != nullptr && myGroup->protocolManager != nullptr)
        myGroup->protocolManager->IncrApprovedLeaves();
}

void SLeaveProtocol::RejectedPostBroadcast()
{
    // A rejected leave still costs the leaver its record. The base step goes first because its
    // notification writes the proposer's id, which is gone after the deletion.
    SVProtocol::RejectedPostBroadcast();
    DeleteFailedMembers();
    if (myGroup != nullptr && myGroup->protocolManager != nullptr)
        myGroup->protocolManager->IncrRejectedLeaves();
}

void SLeaveProtocol::ContinuingPostBroadcast()
{
    const bool local = proposer != nullptr && proposer->IsLocalMember();
    // The base step counts the local voters and notifies them while the leaver is still in the
    // group, so the leaver is included in both. If that step finished the protocol or moved it
    // past phase 1, there is nothing left to do here.
    SVProtocol::ContinuingPostBroadcast();
    if (thisPhase != 1 || IsProtocolCompleted())
        return;
    // Worked case: with three local providers including the leaver, the base sets localVotesNeeded
    // to 3 and the decrement leaves 2 to wait for. With the leaver alone it goes from 1 to 0, and
    // this daemon's vote is sent at once. A vote already submitted skips the decrement.
    RemoveChangingMembersFromGroup();
    // The leaver was counted among the local voters; it votes no more.
    if (local && !WasVoteSubmitted() && --localVotesNeeded <= 0)
        SendVoteToGL();
}

int SLeaveProtocol::BuildBroadcast()
{
    // The leave section travels with the first broadcast. A one-phase leave is already approved
    // when it gets here, hence the numPhases test beside the decision test: it must still take the
    // path below. A two-phase leave decided in phase 1, or any leave in phase 2, uses the base
    // broadcast.
    if (thisPhase >= 2 || (numPhases != 1 && IsProtocolApprovedOrRejected()))
        return SVProtocol::BuildBroadcast();
    daemonMessageSize = 0;
    const SDaemonMessage::ESDaemonMsgType type =
        numPhases == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kFirstPhaseBcastMsg;
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(type, myGroup, this, protocolToken, proposer);
    daemonMessageSize = daemonMessage->CreateProtocolBcast(kProtLeave, SDaemonMessage::kBcastHasLeaveInfo,
                                                           static_cast<int>(state), numberLeaving, 0, 0);
    return daemonMessageSize;
}

int SLeaveProtocol::BuildNotification()
{
    // The old notice is dropped and the pointer cleared before anything can fail, so after a
    // return of 0 suppNotice is null and ApprovedPostBroadcast sends nothing to the leaver.
    delete suppNotice;
    suppNotice = nullptr;
    uint32_t fields = kSuppNoticeProtocolTokenField | kSuppNoticePhaseInfoField | kSuppNoticeProposingProviderField |
                      kSuppNoticeWhatsChangedField;
    uint32_t changed = 0;
    AddPhaseValueFields(&fields, &changed);
    // Membership and leave details go out once, in the one-phase notice or the first phase's. One
    // phase reports an accomplished change, two phases a proposed one.
    if (numPhases == 1 || thisPhase == 1) {
        changed |= numPhases == 1 ? GR_SV_UPDATED_MEMBERSHIP : GR_SV_PROPOSED_MEMBERSHIP;
        fields |= kSuppNoticeCurrentProvidersField | kSuppNoticeChangingProvidersField | kSuppNoticeLeaveInfoField |
                  kSuppNoticeCurrentGroupStateField;
        AddSourceStateFields(&fields, &changed);
    }
    int type = kSNoTypeNPhase;
    if (!AddMembershipOutcomeFields(&fields, &changed, &type)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: bad protocol state trying to generate notifications!"
                     << endl;
        WriteData(_traceStream);
        return 0;
    }
    suppNotice = new SSuppNotice(this, ESSuppNoticeTypes(type), ESSuppRequestTypes(ProtocolNotificationType()));
    // The provider count depends on when the notice is built. For a group of three, the one-phase
    // notice says 2 because the leaver is already out, while the first-phase notice says 3 because
    // it is built before the removal.
    return suppNotice->CreateProtocolNotification(
        fields, changed, myGroup != nullptr ? myGroup->NumProviders() : 0, numberLeaving, numberLeaving, 0,
        myGroup != nullptr ? sizeOf(myGroup->stateValue) : 0, sizeOf(proposedStateValue), sizeOf(providerMessage),
        sizeOf(sourceStateValue), nullptr);
}

int SLeaveProtocol::BuildMessage()
{
    // Called by SendToGL, possibly again for a new leader, so the earlier message is replaced. A
    // size of 0 or less makes SendToGL give up.
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(SDaemonMessage::kLeaveRequestMsg, myGroup, this, protocolToken, proposer);
    daemonMessageSize = daemonMessage->CreateLeaveRequest(proposerLeaveCode, numPhases, timeLimit);
    return daemonMessageSize;
}

int SLeaveProtocol::ProtocolNotificationType() const
{
    return kSReqTypeLeave;
}

bool SLeaveProtocol::RequestAcceptable(const SWireLeaveRequest &r)
{
    // The request must hold exactly one voluntary entry, ask for 1 or 2 phases, and name the same
    // provider in the entry and the header. The proposer's node must also match the header's node:
    // node 3 cannot ask for a provider of node 4.
    const SProviderId &asked = r.header.proposer;
    return r.leaveCount == 1 && r.failureReason == kSuppFailureVoluntary && (r.numPhases == 1 || r.numPhases == 2) &&
           r.provider.SameNodeAndInstance(asked) && r.provider.serial == asked.serial && asked.node == r.header.node;
}

// Reads the leave section on the receiving side. Each check comes before the first change, so a
// false return leaves the code and proposer as they were.
bool SLeaveProtocol::TakeLeaveSection(const SWireBcast &b)
{
    if (b.leaves.size() != 1) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Have more than one leaving provider["
                     << static_cast<int>(b.leaves.size()) << "]" << endl;
        return false;
    }
    if (b.leaves[0].reason != kSuppFailureVoluntary) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Leave section with reason [" << b.leaves[0].reason << "]" << endl;
        return false;
    }
    SProvider *p = myGroup != nullptr ? myGroup->FindProvider(&b.header.proposer) : nullptr;
    if (p == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Leave broadcast for " << b.header.proposer
                     << ", not a provider of the group." << endl;
        return false;
    }
    SetLeaveCode(static_cast<unsigned int>(b.leaves[0].code));
    SetProposer(p);
    return true;
}

// ---- the provider's part

// ---- a client's request

int SubmitClientLeave(SProvider *proposer, uint16_t phases, uint16_t seconds, unsigned int code)
{
    // Without a proposer there is nobody to notify, so the return code is the whole answer.
    if (proposer == nullptr)
        return GR_SV_NOT_OK;
    SGroup *group = proposer->GetGroup();
    // A proposer without a group gets a default token, because the error notice below needs one in
    // every case.
    const SProtocolToken token = group != nullptr ? group->protocolToken : SProtocolToken();
    int refused = 0;
    const char *why = nullptr;
    if (group == nullptr) {
        refused = GR_SV_UNKNOWN_GROUP;
        why = "no group";
    } else {
        // A request that gives no phase count takes the group's join settings, both of them: any
        // time limit sent with it is replaced as well. The result still has to pass the check for
        // 1 or 2, so a count of 3 is refused.
        if (phases == kSuppNoPhases && group->attributes != nullptr) {
            phases = group->attributes->GetJoinPhases();
            seconds = group->attributes->GetJoinTimeLimit();
        }
        const SVProtocol *last = proposer->GetProtocol();
        if (phases != 1 && phases != 2) {
            refused = GR_SV_NOT_OK;
            why = "bad number of phases";
        } else if ((proposer->GetMemberStatus() & kMemberLeaving) != 0 ||
                   (last != nullptr && last->GetType() == kProtLeave)) {
            // A second leave would outlive the record the first deletes.
            refused = GR_SV_NOT_OK;
            why = "a leave is under way";
        }
    }
    if (refused != 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Leave request of " << *proposer->GetProviderId()
                     << " refused: " << why << endl;
        // A refusal reaches the client as a delayed error notice and the caller as the return
        // code. No protocol is built, so the notice lives on the stack and carries no request.
        SSuppNotice notice(kSNoTypeDelayedError, kSReqTypeLeave);
        notice.CreateDelayedErrorNotification(token, refused, nullptr);
        proposer->SendMessage(&notice);
        return refused;
    }
    // The token may be a local variable here, since the constructor copies it. A return of 0 means
    // the leave was handed on as a proposal, not that it was approved.
    proposer->HandleProtocolProposalMessage(proposer->GetProviderId(), new SLeaveProtocol(&token, phases, seconds,
                                                                                           code, nullptr));
    return 0;
}
