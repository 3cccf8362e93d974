// The protocol base: the leader executes a protocol, decides each phase (Approved,
// Rejected, Continuing) and broadcasts it; every daemon, the leader included, applies the
// broadcast in ExecutePostBroadcast. A group of one daemon skips the broadcast and applies
// the decision at once. The base's fill and count operations are the "nothing to carry"
// defaults a derived protocol overrides.
#include <grsv_protocol.h>

#include <grsv_announcement_protocol.h>
#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <pbs_container.h>

// The protocol starts from the group's current token, which IsProtocolValid later compares with
// the group's own; without a group the token keeps its default. Group, proposer and client request
// are borrowed: the destructor frees none of them.
SVProtocol::SVProtocol(ESVProtocolType protocolType, SGroup *group, SVSuppMember *proposerMember,
                       SSuppContainer *request)
    : GSTopObject("SVProtocol"), type(protocolType), myGroup(group), proposer(proposerMember), clientRequest(request)
{
    if (group != nullptr)
        protocolToken = group->protocolToken;
}

SVProtocol::~SVProtocol()
{
    // The timer goes first, so that no vote time-out stays pending for a protocol that is being
    // taken apart.
    cancelVoteTimer();
    delete proposedStateValue;
    delete sourceStateValue;
    delete providerMessage;
    delete daemonMessage;
    delete suppNotice;
    // The time-out announcement lives and dies with its protocol.
    delete timeOutProtocol;
    timeOutProtocol = nullptr;
    // The client request stays its client's (the client layer frees what it read). A
    // sticky container still held leaves the broadcast layer's resend cache (none once
    // the group's meta group has gone).
    if (stickyContainer != nullptr) {
        // The protocol's own reference is dropped with or without a group; only the cancel needs
        // one.
        if (myGroup != nullptr)
            myGroup->CancelStickyContainer(stickyContainer);
        stickyContainer->DecrementReferenceCount();
        stickyContainer = nullptr;
    }
    // Without this the group would keep pointing at a freed protocol. The proposer's back pointer
    // is not cleared here, which is why the queue code calls DisownProtocol before it deletes.
    if (myGroup != nullptr && myGroup->executingProtocol == this)
        myGroup->executingProtocol = nullptr;
}

// ---- the leader's steps

void SVProtocol::Execute()
{
    // Calling this again is harmless once the protocol has completed or while a phase is still
    // collecting votes: nothing restarts and no second broadcast goes out.
    if (IsProtocolCompleted() || (state & kPrStatExecutingNeedsVotes) != 0)
        return;
    // A copy whose state came with the leader's broadcast carries this bit, so the same entry
    // point takes it straight to applying the step instead of deciding it.
    if ((state & kPrStatExecutingPostBroadcast) != 0) {
        ExecutePostBroadcast();
        return;
    }
    OrState(kPrStatExecuting);
    // More than one phase means the providers vote first. With a single phase nobody is asked: the
    // summary code is set and the protocol is approved at once.
    if (numPhases > 1) {
        Continuing();
        return;
    }
    SetSummaryCode(OnePhaseSummaryCode());
    Approved();
}

// Shared tail of the three decisions: broadcast to the others, or apply at once alone.
static void decide(SVProtocol *p, SGroup *group)
{
    // The order matters: the broadcast is built from the token and the state bits, so both must be
    // final before it is sent. In a group of one daemon ExecutePostBroadcast clears the bit again
    // straight away.
    p->CommitProtocolToken();
    p->OrState(kPrStatExecutingPostBroadcast);
    if (group != nullptr && group->HasOtherNodes())
        p->SendProtocolBroadcast();
    else
        p->ExecutePostBroadcast();
}

// Ends the voting with approval. The needs-votes bit has to go, because Execute returns early
// while it is set and would never reach the post-broadcast step.
void SVProtocol::Approved()
{
    AndState(~(kPrStatContinuing | kPrStatExecutingNeedsVotes));
    OrState(kPrStatApproved);
    decide(this, myGroup);
}

// The counterpart of Approved; it differs only in the outcome bit, which selects the broadcast
// type and the post-broadcast branch.
void SVProtocol::Rejected()
{
    AndState(~(kPrStatContinuing | kPrStatExecutingNeedsVotes));
    OrState(kPrStatRejected);
    decide(this, myGroup);
}

// Opens a voting phase. The vote must be started before decide: in a group of one daemon decide
// applies the phase at once, and with no local voters ContinuingPostBroadcast sends its vote
// within that same call.
void SVProtocol::Continuing()
{
    OrState(kPrStatContinuing);
    // The leader owes itself a vote too: every daemon of the group votes once per phase.
    if (myGroup != nullptr)
        StartVote(myGroup->validNodes);
    decide(this, myGroup);
}

// ---- every daemon

void SVProtocol::ExecutePostBroadcast()
{
    // Cleared before anything is applied, so a later Execute does not apply the same step twice.
    AndState(~kPrStatExecutingPostBroadcast);
    // Only the first voting phase registers the protocol as the executing one; later phases find
    // it there. A one-phase protocol is never registered here, as it does not set the continuing
    // bit.
    if ((state & kPrStatContinuing) != 0 && thisPhase == 1 && myGroup != nullptr &&
        myGroup->protocolManager != nullptr)
        myGroup->protocolManager->SetExecutingProtocol(this);
    // An outcome wins over the continuing bit, so a state that carries both is treated as decided.
    if ((state & (kPrStatApproved | kPrStatRejected)) != 0) {
        if ((state & kPrStatApproved) != 0)
            ApprovedPostBroadcast();
        else
            RejectedPostBroadcast();
        // Those who missed a time limit are announced when the protocol ends.
        if (timeOutProtocol != nullptr)
            timeOutProtocol->ExecutePostBroadcast();
    } else if ((state & kPrStatContinuing) != 0)
        ContinuingPostBroadcast();
    else {
        // The state came from the leader's broadcast: a bad one is the peer's fault, and
        // dropping the step keeps this daemon up.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Protocol broadcast with no outcome, state " << state
                     << ": dropped." << endl;
        // The error bit marks the step as dropped. The early return also leaves the provider
        // message in place, since no phase has used it.
        OrState(kPrStatInError);
        return;
    }
    // A provider message belongs to one step. It is dropped after the notifications are built, so
    // that the next phase does not carry it again.
    delete providerMessage;
    providerMessage = nullptr;
    havePBM = 0;
}

// The end of a decided protocol on every daemon: the group takes its token, the locals
// hear the outcome, and the group's next protocol may start.
static void finishDecided(SVProtocol *p, SGroup *group)
{
    // The group's token moves before anyone is told, and the protocol is marked completed before
    // the group may start its next one. EstablishDelayedProtocol comes last, so the next protocol
    // starts from the new token.
    p->CommitGroupProtocolToken();
    if (p->NumberLocalsToBeNotified() > 0 && p->BuildNotification() > 0)
        p->SendLocalNotification();
    p->OrState(kPrStatCompleted);
    if (group != nullptr)
        group->EstablishDelayedProtocol(0);
}

void SVProtocol::ApprovedPostBroadcast()
{
    // The proposed value is moved, not copied: the group frees its old value and becomes the
    // owner. Clearing the pointer keeps the destructor from freeing the group's new state, and
    // clearing the flag marks the proposal as used up.
    if (myGroup != nullptr && newStateValue && proposedStateValue != nullptr) {
        delete myGroup->stateValue;
        myGroup->stateValue = proposedStateValue;
        proposedStateValue = nullptr;
        newStateValue = 0;
    }
    finishDecided(this, myGroup);
}

// The group's state value stays as it was, and the destructor frees the proposed one. The token
// still advances: a rejection is a decision too.
void SVProtocol::RejectedPostBroadcast()
{
    finishDecided(this, myGroup);
}

// Prepares this daemon for one voting phase. The submitted bit and the local vote are left from
// the phase before and must be reset, or the new phase would look already answered.
void SVProtocol::ContinuingPostBroadcast()
{
    OrState(kPrStatExecutingNeedsVotes);
    AndState(~kPrStatExecutingVoteSubmitted);
    localVote = SVote();
    localVotesNeeded = NumberLocalVoters();
    // A daemon without local voters answers at once, so the leader does not wait for it. With
    // three voters, localVotesNeeded is 3 and they are notified instead, provided there is a
    // notification to send.
    if (localVotesNeeded == 0)
        SendVoteToGL();
    else if (BuildNotification() > 0)
        SendLocalNotification();
}

// Builds the step's message and hands it to the group. When nothing can be built the step is
// traced and not sent, and the protocol's state is left as it is.
void SVProtocol::SendProtocolBroadcast()
{
    const int length = BuildBroadcast();
    if (length <= 0 || myGroup == nullptr || daemonMessage == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "No broadcast built for protocol "
                     << GetProtocolTypeStr(type) << "." << endl;
        return;
    }
    // The daemons vote on a continuing phase: their answers are what the leader waits for.
    myGroup->SendBroadcast(daemonMessage, (state & kPrStatContinuing) != 0 && (state & kPrStatApproved) == 0 &&
                                              (state & kPrStatRejected) == 0);
}

// Replaces the protocol's daemon message with one for the current step and returns its size; the
// caller takes zero or less as a failure. The outcome bits are tested before the phase: an
// approved protocol goes out as kOnePhaseBcastMsg with numPhases 1 and as kApprovedBcastMsg with
// numPhases 2, whatever thisPhase is.
int SVProtocol::BuildBroadcast()
{
    int msgType;
    if ((state & kPrStatApproved) != 0)
        msgType = numPhases == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kApprovedBcastMsg;
    else if ((state & kPrStatRejected) != 0)
        msgType = SDaemonMessage::kRejectedBcastMsg;
    else if (thisPhase == 1)
        msgType = SDaemonMessage::kFirstPhaseBcastMsg;
    else
        msgType = SDaemonMessage::kNPhaseBcastMsg;
    // A content bit is set only when the flag and the value are both there, so the message does
    // not announce a part that the protocol cannot supply.
    uint32_t contents = 0;
    if (newStateValue && proposedStateValue != nullptr)
        contents |= kBcastHasStateValue;
    if (havePBM && providerMessage != nullptr)
        contents |= kBcastHasPBM;
    if (haveSourceStateValue && sourceStateValue != nullptr)
        contents |= kBcastHasSourceState;
    // Only the providers that missed a time limit since the last broadcast.
    const int announced = timeOutProtocol != nullptr ? timeOutProtocol->NewMembers() : 0;
    // The count goes into the message along with the bit: two new members set the bit and pass 2,
    // while none leaves the bit clear and passes 0.
    if (announced > 0)
        contents |= kBcastHasAnnouncementInfo;
    // The protocol owns the message, and the destructor frees the last one. A pointer to the
    // earlier message must not be kept across this call.
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(static_cast<SDaemonMessage::ESDaemonMsgType>(msgType), myGroup, this,
                                       protocolToken, proposer);
    daemonMessageSize = daemonMessage->CreateProtocolBcast(type, contents, state, 0, announced, 0);
    return daemonMessageSize;
}

// Sends this daemon's request or vote to the group leader's node. The base BuildMessage returns 0,
// so nothing is sent unless a derived protocol builds a message.
void SVProtocol::SendToGL(Boolean)
{
    // The stand-in's leader change resends what was sent, so a plain send serves for a
    // sticky one too.
    if (myGroup == nullptr || BuildMessage() <= 0 || daemonMessage == nullptr)
        return;
    myGroup->SendMessage(daemonMessage, myGroup->leaderNode);
}

void SVProtocol::SendLocalNotification()
{
    if (myGroup == nullptr || suppNotice == nullptr)
        return;
    myGroup->SendLocalNotification(suppNotice);
    // Subscribers hear approved outcomes only; voting phases and rejections stay among the local
    // providers.
    if (IsProtocolApproved())
        myGroup->SendSubscriberNotification(suppNotice);
}

// An error already recorded stays: the token is compared only while the condition is
// kProtErrNoError. A mismatch is recorded as kProtErrOldSequence, so later calls return 0 without
// comparing again. A protocol without a group has no token to fail against.
Boolean SVProtocol::IsProtocolValid()
{
    if (errorCondition == kProtErrNoError && (myGroup == nullptr || myGroup->CompareProtocolTokens(protocolToken)))
        return 1;
    if (errorCondition == kProtErrNoError)
        errorCondition = kProtErrOldSequence;
    _traceStream << TRACE_FYI << GRSV_HERE << "Protocol is in error with ";
    WriteProtocolError(_traceStream);
    _traceStream << endl;
    return 0;
}

// Reports the error to the proposer if it is a live local member, then cuts the link to it and
// counts the protocol as dropped. The protocol is not deleted: that is left to the caller, as in
// RefuseSentJoin.
void SVProtocol::ProtocolIsInvalid()
{
    if (proposer != nullptr && proposer->IsLocalMember() && !proposer->IsMemberFailed()) {
        SSuppNotice notice(this, SSuppNotice::kSNoTypeDelayedError,
                           static_cast<SSuppNotice::ESSuppRequestTypes>(ProtocolNotificationType()));
        // The notice lives on the stack and refers to this protocol and its client request, so it
        // is built and sent before DisownProtocol clears the proposer.
        notice.CreateDelayedErrorNotification(protocolToken, SetDelayedError(errorCondition), clientRequest);
        if (auto *provider = dynamic_cast<SProvider *>(proposer))
            provider->SendMessage(&notice);
    }
    if (proposer != nullptr)
        DisownProtocol();
    if (myGroup != nullptr)
        ++myGroup->numberDroppedProtocols;
}

// Clears the link on both sides, so the proposer does not keep a pointer to a protocol about to be
// deleted. A second call does nothing.
void SVProtocol::DisownProtocol()
{
    if (proposer != nullptr)
        proposer->ClearLastProtocol(this);
    proposer = nullptr;
}

// ---- tokens

void SVProtocol::SetProtocolToken(const SProtocolToken &token) { protocolToken = token; }
void SVProtocol::StepProtocolToken() { protocolToken.Increment(1, 0); }
// Gives the protocol the token its decision will carry. It is derived from the group's token, not
// from its own, so repeating it for each phase yields the same token while the group's has not
// moved: with the group at sequence 7, both phases of a vote go out as 8. The level is kept.
void SVProtocol::CommitProtocolToken()
{
    // The decided state is the next one; the copies take it from the broadcast's header.
    if (myGroup != nullptr && myGroup->groupLeader) {
        const SProtocolToken &now = myGroup->protocolToken;
        // A group that has decided nothing yet starts its sequence at 0.
        protocolToken = now.GetSequence().isAbsent() ? SProtocolToken(SequenceNum(0), now.GetLevel())
                                                     : SProtocolToken(now).Increment(1, 0);
    }
}
// Called when the protocol is decided, whether approved or rejected; continuing phases leave the
// group's token alone.
void SVProtocol::CommitGroupProtocolToken()
{
    if (myGroup != nullptr)
        myGroup->CommitProtocolToken(protocolToken);
}

// ---- accessors and setters

void SVProtocol::SetGroup(SGroup *group) { myGroup = group; }
void SVProtocol::SetState(uint32_t newState) { state = newState; }
void SVProtocol::OrState(uint32_t bits) { state |= bits; }
// The argument is the mask of bits to keep, so a caller clears a bit by passing its complement.
void SVProtocol::AndState(uint32_t bits) { state &= bits; }
ESVProtocolErrors SVProtocol::GetErrorCondition() const { return errorCondition; }
void SVProtocol::SetErrorCondition(ESVProtocolErrors error) { errorCondition = error; }
ESVProtocolType SVProtocol::GetType() const { return type; }
uint32_t SVProtocol::GetState() const { return state; }
Boolean SVProtocol::IsProtocolCompleted() const { return (state & kPrStatCompleted) != 0; }
Boolean SVProtocol::IsProtocolApprovedOrRejected() const { return (state & (kPrStatApproved | kPrStatRejected)) != 0; }
Boolean SVProtocol::IsProtocolApproved() const { return (state & kPrStatApproved) != 0; }
Boolean SVProtocol::IsProtocolRejected() const { return (state & kPrStatRejected) != 0; }
Boolean SVProtocol::IsProtocolTransient() const { return 0; }
Boolean SVProtocol::WasVoteSubmitted() const { return (state & kPrStatExecutingVoteSubmitted) != 0; }
// Only the fact that providers were lost is kept; the node number is not.
void SVProtocol::NodeFailedProvidersLost(NodeNum) { OrState(kPrStatProvidersLost); }

// Takes ownership of the value and frees the one held before, so the new value must be a different
// object. Null withdraws the proposal and clears the flag that BuildBroadcast tests.
void SVProtocol::SetPropStateValue(SStateValue *value)
{
    delete proposedStateValue;
    proposedStateValue = value;
    newStateValue = value != nullptr;
}
// Same ownership rule as SetPropStateValue, and the flag follows the pointer here too.
void SVProtocol::SetSourceStateValue(SStateValue *value)
{
    delete sourceStateValue;
    sourceStateValue = value;
    haveSourceStateValue = value != nullptr;
}
// The message is owned only until the step has been applied: ExecutePostBroadcast frees it and
// clears havePBM.
void SVProtocol::SetPBM(SStateValue *message)
{
    delete providerMessage;
    providerMessage = message;
    havePBM = message != nullptr;
}
void SVProtocol::SetProposer(SVSuppMember *member) { proposer = member; }
void SVProtocol::SetDefaultVote(SVote::ESuppVoteValue vote) { currentDefaultVote = vote; }
void SVProtocol::SetSummaryCode(uint32_t code) { summaryCode = code; }
void SVProtocol::SetTimeLimit(uint16_t seconds) { timeLimit = seconds; }
void SVProtocol::SetNumPhases(uint16_t phases) { numPhases = phases; }
void SVProtocol::SetThisPhase(uint16_t phase) { thisPhase = phase; }
int SVProtocol::AppendChangingMember(SProvider *) { return 0; }
int SVProtocol::AppendChangingMember(SProvider *, ESuppFailureReasons) { return 0; }
int SVProtocol::NumChangingMembers() const { return 0; }
int SVProtocol::NumDeconfiguredMembers() const { return 0; }
int SVProtocol::NumDiedMembers() const { return 0; }
SGroup *SVProtocol::GetGroup() const { return myGroup; }
SVSuppMember *SVProtocol::GetProposer() const { return proposer; }
// Null when there is no proposer, which is also the case after DisownProtocol; the queue
// operations test for it before they compare ids.
const SProviderId *SVProtocol::GetProposerId() const { return proposer != nullptr ? proposer->GetProviderId() : nullptr; }
SStateValue *SVProtocol::GetStateValue() const { return proposedStateValue; }
int SVProtocol::GetStateLength() const { return proposedStateValue != nullptr ? proposedStateValue->GetSize() : 0; }
SStateValue *SVProtocol::GetSourceStateValue() const { return sourceStateValue; }
int SVProtocol::GetSourceStateLength() const { return sourceStateValue != nullptr ? sourceStateValue->GetSize() : 0; }
SStateValue *SVProtocol::GetPBM() const { return providerMessage; }
int SVProtocol::GetPBMLength() const { return providerMessage != nullptr ? providerMessage->GetSize() : 0; }
SVote::ESuppVoteValue SVProtocol::GetDefaultVote() const { return currentDefaultVote; }
uint32_t SVProtocol::GetSummaryCode() const { return summaryCode; }
uint16_t SVProtocol::GetTimeLimit() const { return timeLimit; }
const SProtocolToken &SVProtocol::GetProtocolToken() const { return protocolToken; }
uint16_t SVProtocol::GetNumPhases() const { return numPhases; }
uint16_t SVProtocol::GetThisPhase() const { return thisPhase; }
Boolean SVProtocol::SendLowestGroupInfo() const { return 0; }
void SVProtocol::StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel)
{
    if (myGroup != nullptr)
        myGroup->StoreClientAndSuppLevels(clientLevel, suppLevel);
}
int SVProtocol::GetLowestClientLevel() { return myGroup != nullptr ? myGroup->CheckProvidersClientLevel(0, 1) : 11; }
int SVProtocol::GetLowestSuppLevel() { return myGroup != nullptr ? myGroup->CheckProvidersSuppLevel(0, 1) : 11; }
// The base ignores expel settings and proposed attributes. Their getters answer null or 0, so
// callers must allow for null.
void SVProtocol::SetExpelFlag(STSuppNames *) {}
STSuppNames *SVProtocol::GetExpelFlag() const { return nullptr; }
void SVProtocol::SetExpelPhase(uint16_t) {}
uint16_t SVProtocol::GetExpelPhase() const { return 0; }
void SVProtocol::SetProposedGroupAttributes(SGroupAttributes *) {}
SGroupAttributes *SVProtocol::GetProposedGroupAttributes() const { return nullptr; }

// ---- fills: the base carries no members, failures or expels of its own

uint8_t *SVProtocol::FillCurrProviders(int, int, uint8_t *position, Boolean) { return position; }
// A fill returns the position after what it wrote; returning the position unchanged means that it
// added no bytes.
uint8_t *SVProtocol::FillCurrStateInfo(uint8_t *position) { return position; }
uint8_t *SVProtocol::FillChangingProviders(int, int, uint8_t *position, Boolean) { return position; }
// Writes the providers that missed a time limit. A kProtResponsiveness protocol reports its own
// changing providers; the other types leave it to the time-out protocol attached to them.
uint8_t *SVProtocol::FillAnnouncementInfo(int count, int countWidth, uint8_t *position, Boolean external)
{
    if (type == kProtResponsiveness)
        return FillChangingProviders(count, countWidth, position, external);
    if (timeOutProtocol != nullptr)
        return timeOutProtocol->ReportChangingProviders(count, countWidth, position, external);
    // BuildBroadcast sets the announcement bit only when a time-out protocol has new members, so
    // its broadcasts do not ask for the part that is absent here. The position is returned
    // unchanged.
    _traceStream << TRACE_FYI << GRSV_HERE << "Message wants time out info, but we have none!" << endl;
    return position;
}
uint8_t *SVProtocol::FillLeaveInfo(int, int, int, int, int, uint8_t *position)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "In base SVProtocol::FillLeaveInfo!  Should not be here." << endl;
    return position;
}
uint8_t *SVProtocol::FillLeaveInfo(int, uint8_t *position) { return position; }
uint8_t *SVProtocol::FillExpelInfo(int, int, int, uint8_t *position, Boolean) { return position; }
uint8_t *SVProtocol::FillPropStateInfo(uint8_t *position) { return position; }
uint8_t *SVProtocol::FillSourceStateInfo(uint8_t *position) { return position; }
uint8_t *SVProtocol::FillPBMInfo(uint8_t *position) { return position; }
void SVProtocol::FillAliasInfo(uint8_t *, int, int) {}
int SVProtocol::FlattenSize() const { return 0; }
uint8_t *SVProtocol::FillAttributeInfo(uint8_t *position) { return position; }

// Zero voters makes ContinuingPostBroadcast vote at once, so a protocol whose providers must vote
// has to override this.
int SVProtocol::NumberLocalVoters() { return 0; }
int SVProtocol::NumberLocalProviders() { return 0; }
// Zero makes finishDecided skip the outcome's notification, even if BuildNotification would have
// something to send.
int SVProtocol::NumberLocalsToBeNotified() { return 0; }
Boolean SVProtocol::MyFailureProtocol(const SProviderId *) { return 0; }
int SVProtocol::BuildNotification() { return 0; }
int SVProtocol::BuildMessage() { return 0; }
int SVProtocol::ProtocolNotificationType() const { return 0; }
// The summary code that Execute records when a one-phase protocol is approved without a vote; a
// derived protocol may give another reason.
uint32_t SVProtocol::OnePhaseSummaryCode() const { return GR_SV_EXPLICIT_APPROVE; }
void SVProtocol::SetTimeOutProtocol(SAnnouncementProtocol *announcement)
{
    // Setting the announcement already held must not free it, hence the test. A different one
    // replaces and frees the old, and null just drops it.
    if (announcement != timeOutProtocol)
        delete timeOutProtocol;
    timeOutProtocol = announcement;
}

// Adds the value bits of a voting phase to what the caller has already set; nothing is cleared.
// Only two-phase protocols take part. A proposed value sets both a field bit and a changed bit,
// while a merely existing state value sets the changed bit alone, so the notice does not carry it.
void SVProtocol::AddPhaseValueFields(uint32_t *fields, uint32_t *changed) const
{
    if (numPhases != 2)
        return;
    if (havePBM) {
        *fields |= kSuppNoticeProviderMessageField;
        *changed |= GR_SV_UPDATED_PROVIDER_MESSAGE;
    }
    if (newStateValue) {
        *fields |= kSuppNoticeProposedGroupStateField;
        *changed |= GR_SV_PROPOSED_STATE_VALUE;
    } else if (haveStateValue) {
        *changed |= GR_SV_ONGOING_STATE_VALUE;
    }
}

// Relies on the field bits already gathered, so it must run after AddPhaseValueFields. If the
// proposed-state field is set, the current-state field and the updated bit join it. Otherwise an
// existing value turns from ongoing to updated. With neither, both words stay as they were.
void SVProtocol::AddApprovedValueFields(uint32_t *fields, uint32_t *changed) const
{
    if (*fields & kSuppNoticeProposedGroupStateField) {
        *fields |= kSuppNoticeCurrentGroupStateField;
        *changed |= GR_SV_UPDATED_STATE_VALUE;
    } else if (haveStateValue) {
        *fields |= kSuppNoticeCurrentGroupStateField;
        *changed = (*changed & ~uint32_t(GR_SV_ONGOING_STATE_VALUE)) | GR_SV_UPDATED_STATE_VALUE;
    }
}

void SVProtocol::AddApprovedMembershipFields(uint32_t *fields, uint32_t *changed) const
{
    *fields |= kSuppNoticeCurrentProvidersField;
    *changed = (*changed & ~uint32_t(GR_SV_PROPOSED_MEMBERSHIP)) | GR_SV_UPDATED_MEMBERSHIP;
    // On approval the membership is no longer a proposal, so its proposed bit has been swapped for
    // the updated one; the state value follows the same idea here.
    AddApprovedValueFields(fields, changed);
}

// Unlike AddPhaseValueFields, this does not depend on the number of phases.
void SVProtocol::AddSourceStateFields(uint32_t *fields, uint32_t *changed) const
{
    if (haveSourceStateValue) {
        *fields |= kSuppNoticeSourceGroupStateField;
        *changed |= GR_SV_REFLECTED_SOURCE_STATE_VALUE;
    }
}

// ---- trace output

void SVProtocol::WriteData(TraceStream &ts) { WriteDataLevel(ts, 0); }
// Writes one line's worth of text without ending it: the type, then for example " phase 1/2 token
// 8/3 " (sequence before level), the state, the error if there is one, and the changing ids.
void SVProtocol::WriteDataLevel(TraceStream &ts, int level)
{
    WriteProtocolType(ts);
    ts << " phase " << thisPhase << "/" << numPhases << " token " << protocolToken.GetSequence().GetValue() << "/"
       << protocolToken.GetLevel() << " ";
    WriteProtocolState(ts);
    if (errorCondition != kProtErrNoError) {
        ts << " error ";
        WriteProtocolError(ts);
    }
    WriteChangingIDs(ts, level);
}
void SVProtocol::WriteProtocolType(TraceStream &ts) { ts << GetProtocolTypeStr(type); }
void SVProtocol::WriteProtocolState(TraceStream &ts) { ts << "state " << state; }
void SVProtocol::WriteProtocolError(TraceStream &ts)
{
    // Indexed by the numeric value of ESVProtocolErrors, so a new error has to be added here at
    // the same position as in the enum.
    static const char *const names[] = {"NoError",       "NoGroup",       "BadAttributes",      "DuplicateInstance",
                                        "OldSequence",   "NoSourceProvider", "HasPendingProtocol", "MismatchedIDs",
                                        "InvalidGroup",  "JoinerDied",    "NoProvider",         "NotSupported",
                                        "NameTooLong",   "BackLevelProviders"};
    // The condition can come from the leader through RefuseSentJoin, so it is checked against the
    // table before use. With these 14 names, 13 prints kProtErrBackLevelProviders and 14 prints
    // error(14).
    const int e = static_cast<int>(errorCondition);
    if (e >= 0 && e < static_cast<int>(sizeof names / sizeof names[0]))
        ts << "kProtErr" << names[e];
    else
        ts << "error(" << e << ")";
}
void SVProtocol::WriteChangingIDs(TraceStream &, int) {}
// localVotesNeeded is set anew by each ContinuingPostBroadcast, so the figure concerns this
// daemon's current phase.
void SVProtocol::WriteCanonicalLocalVotingData(TraceStream &ts)
{
    ts << "Number of providers not yet voted: " << localVotesNeeded << "\n";
}
void SVProtocol::WriteCanonicalGlobalVotingData(TraceStream &ts)
{
    ts << "Number of providers not yet voted: " << NumNodesNeedingToVote() << "\n";
}
void SVProtocol::WriteCanonicalLocalProviderVotingData(TraceStream &) {}
// The plain writers forward to the canonical ones, so in the base both forms print the same text.
void SVProtocol::WriteLocalVotingData(TraceStream &ts) { WriteCanonicalLocalVotingData(ts); }
void SVProtocol::WriteGlobalVotingData(TraceStream &ts) { WriteCanonicalGlobalVotingData(ts); }
void SVProtocol::WriteLocalProviderVotingData(TraceStream &ts) { WriteCanonicalLocalProviderVotingData(ts); }
