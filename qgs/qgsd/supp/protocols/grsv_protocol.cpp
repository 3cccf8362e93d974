// The protocol base: construction and destruction, validity and its report to a local
// proposer, shipping to the leader, the leader's steps (Execute, Approved, Rejected,
// Continuing) and the post-broadcast steps every daemon runs, the tokens, the accessors
// and the guards of the operations a protocol class must provide.
#include <grsv_protocol.h>

#include <grsv_announcement_protocol.h>
#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_node_table.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <pbs_container.h>

// Raised in the base constructor and destructor, so these count protocols of every derived type
// together.
long SVProtocol::numberOfSVProtocolsConstructed = 0;
long SVProtocol::numberOfSVProtocolsDestructed = 0;

namespace {

// The protocol written at the level as one trace record.
void traceProtocol(SVProtocol *p, const TraceLevel &level)
{
    // Tested first so that WriteData, which may write a lot, costs nothing when the level is off.
    if (!TRACEABLE(level))
        return;
    _traceStream << level;
    p->WriteData(_traceStream);
    _traceStream << endl;
}

} // namespace

// Starts a protocol unsubmitted, in phase 1, with no votes, values or messages. The group and
// proposer are borrowed pointers, while the request container is owned and deleted by the
// destructor.
SVProtocol::SVProtocol(ESVProtocolType protocolType, SGroup *group, SVSuppMember *proposerMember,
                       SSuppContainer *request)
    : GSTopObject("SVProtocol"), type(protocolType), state(kPrStatUnsubmitted), errorCondition(kProtErrNoError),
      myGroup(group), proposer(proposerMember), numPhases(kSuppNoPhases), thisPhase(1), summaryCode(0), timeLimit(0),
      currentDefaultVote(SVote::kSuppVoteNoneGiven), failuresDuringProtocol(gkFALSE), localVotesNeeded(0),
      failuresVoted(gkFALSE), newStateValue(gkFALSE), haveStateValue(gkFALSE), proposedStateValue(nullptr),
      haveSourceStateValue(gkFALSE), sourceStateValue(nullptr), havePBM(gkFALSE), providerMessage(nullptr),
      originalSuppMessage(request), daemonMessageSize(0), daemonMessage(nullptr), stickyContainer(nullptr),
      suppNotice(nullptr), timeOutProtocol(nullptr)
{
    // Without a group there is no sequence to follow, so the wildcard token stands in until
    // SetProtocolToken gives a real one.
    SetProtocolToken(group != nullptr ? group->protocolToken : fkWildCardProtocolToken);
    ++numberOfSVProtocolsConstructed;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructed protocol" << endl;
    // During base construction the object is still a plain SVProtocol, so this record has nothing
    // from a derived class.
    traceProtocol(this, TRACE_DEBUG3);
}

// Frees the values, messages and notices the protocol owns and unhooks it from the group. It does
// not tell the proposer: code deleting a protocol that a provider still refers to calls
// DisownProtocol first, as the leave's DeleteFailedMembers does.
SVProtocol::~SVProtocol()
{
    verify_magic_number("~SVProtocol", __FILE__, __LINE__);
    ++numberOfSVProtocolsDestructed;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing protocol";
        WriteProtocolState(_traceStream);
        _traceStream << endl;
    }
    delete proposedStateValue;
    delete sourceStateValue;
    delete providerMessage;
    // A sticky submission leaves the broadcast layer's resend cache (none once the group's
    // meta group has gone); the cancel cannot fail.
    if (stickyContainer != nullptr) {
        if (myGroup != nullptr)
            myGroup->CancelStickyContainer(stickyContainer);
        // Gives back the reference SendToGL took. It follows the cancel, which still needs the
        // container.
        stickyContainer->DecrementReferenceCount();
        stickyContainer = nullptr;
    }
    delete daemonMessage;
    delete suppNotice;
    delete originalSuppMessage;
    delete timeOutProtocol;
    timeOutProtocol = nullptr;
    // The group must not keep a pointer to freed memory. If another protocol is executing by now,
    // the pointer is left alone.
    if (myGroup != nullptr && myGroup->executingProtocol == this)
        myGroup->executingProtocol = nullptr;
    if (myGroup != nullptr)
        myGroup->ForgetVotingProtocol(this);
}

// ---- validity and the proposer

Boolean SVProtocol::IsProtocolValid()
{
    // The token is compared only while no error is recorded, so an earlier error is not
    // overwritten by the old-sequence one. Without a group the comparison is skipped. The result
    // is stored, so a protocol once found stale stays invalid on later calls.
    if (errorCondition == kProtErrNoError && myGroup != nullptr && !myGroup->CompareProtocolTokens(&protocolToken))
        errorCondition = kProtErrOldSequence;
    if (errorCondition == kProtErrNoError)
        return gkTRUE;
    OrState(kPrStatInError);
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol is in error with ";
        WriteProtocolError(_traceStream);
        _traceStream << endl;
    }
    return gkFALSE;
}

// Reports the error to the proposer, cuts the tie to it and counts the drop in the group. The
// protocol object itself is not deleted here.
void SVProtocol::ProtocolIsInvalid()
{
    // A local proposer still there (or one being cast out, whose client is) hears why.
    if (proposer != nullptr && proposer->IsLocalMember() &&
        (!proposer->IsMemberFailed() || proposer->IsMemberBeingCastOut())) {
        delete suppNotice;
        suppNotice = new SSuppNotice(this, SSuppNotice::kSNoTypeDelayedError,
                                     static_cast<SSuppNotice::ESSuppRequestTypes>(ProtocolNotificationType()));
        // A protocol the daemon built itself has no request: the copy is empty.
        suppNotice->CreateDelayedErrorNotification(protocolToken, DelayedErrorCode(), originalSuppMessage);
        // A proposer that is not an SProvider has the notice built but not sent.
        if (auto *provider = dynamic_cast<SProvider *>(proposer))
            provider->SendMessage(suppNotice);
    }
    // Comes after the notice, which needs the proposer to be delivered.
    if (proposer != nullptr)
        DisownProtocol();
    if (myGroup != nullptr)
        ++myGroup->numberDroppedProtocols;
}

int SVProtocol::DelayedErrorCode() const
{
    return SetDelayedError(errorCondition);
}

// Breaks the link from both sides, the proposer's first, since the pointer is needed to reach it.
// A second call finds proposer null and does nothing.
void SVProtocol::DisownProtocol()
{
    if (proposer != nullptr)
        proposer->ClearLastProtocol(this);
    proposer = nullptr;
}

// ---- shipping

void SVProtocol::SendToGL(Boolean sticky)
{
    // BuildMessage runs inside this test, after the group check. It replaces daemonMessage, so a
    // resend goes out with a freshly built request.
    if (myGroup == nullptr || BuildMessage() <= 0 || daemonMessage == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "No request built for protocol " << GetProtocolTypeStr(type)
                     << ": not sent." << endl;
        return;
    }
    // A protocol shipped again (to a new leader) leaves its earlier submission's cache
    // entry, which would otherwise be resent for good.
    if (stickyContainer != nullptr) {
        // BuildMessage has already replaced the message this container came from, and the
        // reference held here is what keeps the container usable. Cancel comes before the
        // decrement, which may drop the last reference.
        myGroup->CancelStickyContainer(stickyContainer);
        stickyContainer->DecrementReferenceCount();
        stickyContainer = nullptr;
    }
    if (sticky) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol sending myself (sticky) to the GL!" << endl;
        // The protocol takes its own reference before sending, so the container can still be named
        // in a later cancel, once daemonMessage has been replaced or deleted.
        stickyContainer = daemonMessage->MessageContainer();
        if (stickyContainer != nullptr)
            stickyContainer->IncrementReferenceCount();
        myGroup->SendToGL(daemonMessage, gkTRUE);
    } else {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol sending myself (non-sticky) to the GL!" << endl;
        myGroup->SendToGL(daemonMessage, gkFALSE);
    }
}

// ---- the leader's steps

void SVProtocol::Execute()
{
    // May be called repeatedly for one protocol, with the state bits choosing the step. A
    // completed protocol, or one waiting for votes, is left alone.
    if (IsProtocolCompleted() || (state & kPrStatExecutingNeedsVotes) != 0)
        return;
    if ((state & kPrStatExecutingPostBroadcast) != 0) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "In SVProtocol::Execute() - going to ExecutePostBroadcast()!"
                     << endl;
        ExecutePostBroadcast();
        return;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Attemping to execute a protocol...  Will wonders never cease?"
                 << endl;
    traceProtocol(this, TRACE_DEBUG);
    // Any count other than 1 opens a voting phase, including one that was not set.
    if (numPhases != 1) {
        Continuing();
        return;
    }
    if (thisPhase > 1) {
        _traceStream << TRACE_FYI << GRSV_HERE << "In 1-phase protocol, but executing multiple phases.  In phase["
                     << thisPhase << "]" << endl;
        traceProtocol(this, TRACE_FYI);
    }
    // One phase means no vote, so the class supplies the summary code itself and approval follows
    // immediately. The code is set first because Approved may run the whole post-broadcast step
    // before it returns.
    summaryCode = OnePhaseSummaryCode();
    Approved();
}

namespace {

// "<group name>Protocol [<type>] has been <what>! <proposer>".
void traceDecision(SVProtocol *p, SGroup *group, SVSuppMember *proposer, const char *what)
{
    if (!TRACEABLE(TRACE_FYI))
        return;
    _traceStream << TRACE_FYI << GRSV_HERE;
    if (group != nullptr)
        group->WriteName(_traceStream);
    _traceStream << "Protocol";
    p->WriteProtocolType(_traceStream);
    _traceStream << what;
    if (proposer != nullptr)
        proposer->WriteId(_traceStream);
    _traceStream << endl;
    traceProtocol(p, TRACE_DEBUG3);
}

} // namespace

void SVProtocol::stepGoesOut()
{
    // With one valid node there is no peer to tell, so the post-broadcast step runs inside this
    // call and the protocol may be completed on return. With two nodes the broadcast is sent and
    // the step waits for the next Execute. Callers therefore make this their last action.
    if (myGroup == nullptr || myGroup->NumValidNodesInGroup() < 2) {
        OrState(kPrStatExecutingPostBroadcast);
        ExecutePostBroadcast();
        return;
    }
    // Once the broadcast has gone the group executes the protocol again, and the
    // post-broadcast bit the broadcast set leads Execute to the post-broadcast step.
    SendProtocolBroadcast();
}

void SVProtocol::Approved()
{
    // The bit is set before the step goes out, because the post-broadcast code and broadcasts such
    // as the leave's read the outcome from the state.
    OrState(kPrStatApproved);
    traceDecision(this, myGroup, proposer, " has been approved! ");
    if (myGroup == nullptr || !myGroup->groupLeader) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Should not be here if not GL!" << endl;
        traceProtocol(this, TRACE_FYI);
        ha_assert("myGroup->groupLeader", __FILE__, __LINE__, __DATE__);
    }
    // The token moves by one level and one sequence before the step goes out, so that the
    // post-broadcast code commits the moved token to the group.
    CommitProtocolToken(1, 1);
    stepGoesOut();
}

// Off the leader this marks the state and returns without an assertion, unlike Approved.
void SVProtocol::Rejected()
{
    OrState(kPrStatRejected);
    traceDecision(this, myGroup, proposer, " has been rejected! ");
    if (myGroup == nullptr || !myGroup->groupLeader) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Cannot deal with rejected protocol if not GL!" << endl;
        return;
    }
    CommitProtocolToken(1, 1);
    stepGoesOut();
}

void SVProtocol::Continuing()
{
    OrState(kPrStatContinuing);
    // No time limit at this level: each provider's own runs where it is notified.
    if (myGroup != nullptr)
        myGroup->nodeTable->StartVote();
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Protocol is continuing..." << endl;
    traceProtocol(this, TRACE_DEBUG);
    if (myGroup == nullptr || !myGroup->groupLeader) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Cannot deal with continuing protocol if not GL!" << endl;
        return;
    }
    // The group's default vote is taken in the first phase, and only if none was given, so a
    // proposer's choice or one set in an earlier phase stands.
    if (thisPhase == 1 && currentDefaultVote == SVote::kSuppVoteNoneGiven) {
        if (myGroup->attributes == nullptr) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "A continuing protocol's group has no attributes." << endl;
            traceProtocol(this, TRACE_FYI);
            ha_assert("NULL != (myGroup->attributes)", __FILE__, __LINE__, __DATE__);
        }
        currentDefaultVote = static_cast<SVote::ESuppVoteValue>(myGroup->attributes->GetDefaultVote());
    }
    // An undecided phase moves the level and leaves the sequence alone. A protocol with one voting
    // phase thus steps the level by 1 here, and its decision then commits level 1 and sequence 1
    // more.
    StepProtocolToken(1);
    stepGoesOut();
}

// ---- every daemon

void SVProtocol::ExecutePostBroadcast()
{
    // Runs on the leader and its peers alike, choosing the approved, rejected or continuing step
    // from the state bits.
    if (IsProtocolCompleted()) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Protocol post-broadcast execution, but current protocol completed?"
                     << endl;
        traceProtocol(this, TRACE_WEIRD);
        return;
    }
    if (myGroup != nullptr) {
        // Insertee nodes are merged before any of the steps. In the undecided first phase of a
        // two-phase protocol the group is also given the protocol through SendLocalProtocol, which
        // ClearLocalProtocol undoes once it is decided.
        myGroup->MergeInserteeNodes();
        if (numPhases == 2 && thisPhase == 1 && (state & kPrStatContinuing) != 0 && !IsProtocolApprovedOrRejected())
            myGroup->SendLocalProtocol(this);
    }
    // The decision is tested before the continuing bit because OrState adds bits without removing
    // any: a protocol approved after a voting phase can still carry kPrStatContinuing and would
    // otherwise be taken for another phase.
    if (IsProtocolApproved() || IsProtocolRejected()) {
        if (IsProtocolApproved())
            ApprovedPostBroadcast();
        else
            RejectedPostBroadcast();
        // Failures noted while voting are registered after the outcome step has run.
        if (failuresVoted && myGroup != nullptr)
            votingResults.RegisterFailures(myGroup);
        // Those who missed a time limit are announced when the protocol ends.
        if (timeOutProtocol != nullptr)
            timeOutProtocol->ExecutePostBroadcast();
    } else if ((state & kPrStatContinuing) != 0) {
        ContinuingPostBroadcast();
    } else if (myGroup != nullptr && myGroup->groupLeader) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Protocol post-broadcast not approved/rejected/continuing??"
                     << endl;
        traceProtocol(this, TRACE_FYI);
        ha_assert("gkTRUE == gkFALSE", __FILE__, __LINE__, __DATE__);
    } else {
        // Off the leader the state is the leader's broadcast's: a peer's bad state drops
        // the step and keeps this daemon up.
        _traceStream << TRACE_ERROR << TraceLabel(9, nullptr) << GRSV_HERE
                     << "Protocol post-broadcast not approved/rejected/continuing??" << endl;
        traceProtocol(this, TRACE_FYI);
        OrState(kPrStatInError);
        return;
    }
    // A provider message belongs to a single step. It is freed after the notifications that read
    // it, so the next phase does not repeat it.
    if (havePBM) {
        delete providerMessage;
        providerMessage = nullptr;
        havePBM = gkFALSE;
    }
}

void SVProtocol::ApprovedPostBroadcast()
{
    // Remembered in a variable because the group takes the proposed value now, while the protocol
    // keeps its pointer until the notification has been built from it.
    const Boolean handedOver = haveStateValue && myGroup != nullptr;
    if (handedOver)
        myGroup->StoreNewStateValue(proposedStateValue, gkTRUE);
    // The group has the new token and state value before any local member is notified, so the
    // notice describes the group as it is after the approval.
    CommitGroupProtocolToken(protocolToken);
    if (NumberLocalsToBeNotified() > 0 && BuildNotification() > 0)
        SendLocalNotification();
    if (numPhases == 2 && myGroup != nullptr)
        myGroup->ClearLocalProtocol(this);
    if (handedOver) {
        // Clears the pointer without deleting, as the group holds the value now. Left in place, it
        // would be freed a second time by the destructor.
        proposedStateValue = nullptr;
        haveStateValue = gkFALSE;
        newStateValue = gkFALSE;
    }
    // Marked completed before the group is asked for a delayed protocol, so an Execute on this one
    // from there on returns at once.
    OrState(kPrStatCompleted);
    if (myGroup != nullptr)
        myGroup->EstablishDelayedProtocol(0);
}

void SVProtocol::RejectedPostBroadcast()
{
    // A rejection uses up its token just as an approval does. The proposed state value is not
    // stored in the group and stays with the protocol until the destructor frees it.
    CommitGroupProtocolToken(protocolToken);
    if (NumberLocalsToBeNotified() > 0 && BuildNotification() > 0)
        SendLocalNotification();
    if (myGroup != nullptr)
        myGroup->ClearLocalProtocol(this);
    OrState(kPrStatCompleted);
    if (myGroup != nullptr)
        myGroup->EstablishDelayedProtocol(0);
}

void SVProtocol::ContinuingPostBroadcast()
{
    // This bit makes Execute return early while votes are outstanding, so the phase is not started
    // twice.
    OrState(kPrStatExecutingNeedsVotes);
    // The leader cleared its collected vote at the tally, and other daemons' votes of this
    // phase may be in it already.
    if (myGroup == nullptr || !myGroup->groupLeader)
        votingResults.ClearResults();
    // A daemon with no local voter answers the leader at once, so the phase does not wait on it.
    // With two local voters the count is 2 and they are notified instead.
    localVotesNeeded = NumberLocalVoters();
    if (localVotesNeeded <= 0)
        SendVoteToGL();
    else if (BuildNotification() > 0)
        SendLocalNotification();
}

// ---- tokens

void SVProtocol::SetProtocolToken(const SProtocolToken &token)
{
    // The voting results keep their own copy of the token, and the two are set together.
    protocolToken = token;
    votingResults.SetProtocolToken(token);
}

void SVProtocol::StepProtocolToken(int levelStep)
{
    protocolToken += levelStep;
    // Votes of the new phase are matched to the moved token, so the copy in the voting results
    // follows.
    votingResults.SetProtocolToken(protocolToken);
}

void SVProtocol::CommitProtocolToken(int levelStep, unsigned short sequenceStep)
{
    // The voting results are not moved here, unlike in StepProtocolToken. Note the order of
    // arguments: level comes first in this function, sequence first in Increment.
    protocolToken.Increment(sequenceStep, levelStep);
}

void SVProtocol::CommitGroupProtocolToken(const SProtocolToken &token)
{
    if (myGroup != nullptr)
        myGroup->CommitProtocolToken(token);
}

// ---- state, values and accessors

void SVProtocol::SetGroup(SGroup *group) { myGroup = group; }
// Replaces the whole state, dropping bits set earlier. To change single bits use the two functions
// below.
void SVProtocol::SetState(uint32_t newState) { state = newState; }
uint32_t SVProtocol::OrState(uint32_t bits) { return state |= bits; }
// Keeps the bits in the mask, so clearing one takes its complement, as the leave's Rejected does
// with ~kPrStatRejected.
uint32_t SVProtocol::AndState(uint32_t mask) { return state &= mask; }
ESVProtocolErrors SVProtocol::GetErrorCondition() const { return errorCondition; }
void SVProtocol::SetErrorCondition(ESVProtocolErrors error)
{
    // Sets the error bit whatever value is passed, even kProtErrNoError. IsProtocolValid decides
    // by errorCondition and not by the bit.
    errorCondition = error;
    OrState(kPrStatInError);
}
ESVProtocolType SVProtocol::GetType() const { return type; }
uint32_t SVProtocol::GetState() const { return state; }
Boolean SVProtocol::IsProtocolCompleted() const { return (state & kPrStatCompleted) != 0 ? gkTRUE : gkFALSE; }
Boolean SVProtocol::IsProtocolApprovedOrRejected() const
{
    return (state & (kPrStatApproved | kPrStatRejected)) != 0 ? gkTRUE : gkFALSE;
}
Boolean SVProtocol::IsProtocolApproved() const { return (state & kPrStatApproved) != 0 ? gkTRUE : gkFALSE; }
Boolean SVProtocol::IsProtocolRejected() const { return (state & kPrStatRejected) != 0 ? gkTRUE : gkFALSE; }
Boolean SVProtocol::IsProtocolTransient() const { return gkTRUE; }
Boolean SVProtocol::WasVoteSubmitted() const { return (state & kPrStatExecutingVoteSubmitted) != 0 ? gkTRUE : gkFALSE; }
// Records that providers were lost; which node failed is not kept.
void SVProtocol::NodeFailedProvidersLost(NodeNum) { OrState(kPrStatProvidersLost); }

void SVProtocol::SetPropStateValue(SStateValue *value)
{
    // The protocol takes ownership and frees the value it held, except when handed the same
    // pointer again, which would otherwise be freed and then kept. Null drops the value and clears
    // both flags.
    if (value != proposedStateValue)
        delete proposedStateValue;
    proposedStateValue = value;
    newStateValue = haveStateValue = value != nullptr ? gkTRUE : gkFALSE;
}

void SVProtocol::SetSourceStateValue(SStateValue *value)
{
    // Same ownership rule as SetPropStateValue: the old value is freed unless it is the one being
    // set.
    if (value != sourceStateValue)
        delete sourceStateValue;
    sourceStateValue = value;
    haveSourceStateValue = value != nullptr ? gkTRUE : gkFALSE;
}

void SVProtocol::SetPBM(SStateValue *message)
{
    // Takes ownership like the other two setters, but the message lasts for one step, as
    // ExecutePostBroadcast frees it at the end.
    if (message != providerMessage)
        delete providerMessage;
    providerMessage = message;
    havePBM = message != nullptr ? gkTRUE : gkFALSE;
}

// Stores a borrowed pointer and does not inform the member. The member must outlive it or be
// released through DisownProtocol.
void SVProtocol::SetProposer(SVSuppMember *member) { proposer = member; }
void SVProtocol::SetDefaultVote(SVote::ESuppVoteValue vote) { currentDefaultVote = vote; }
void SVProtocol::SetSummaryCode(uint32_t code) { summaryCode = code; }
void SVProtocol::SetTimeLimit(uint16_t seconds) { timeLimit = seconds; }
void SVProtocol::SetNumPhases(uint16_t phases) { numPhases = phases; }
void SVProtocol::SetThisPhase(uint16_t phase) { thisPhase = phase; }

int SVProtocol::AppendChangingMember(SProvider *)
{
    // Classes that carry a list of changing members must override this and the variant with a
    // reason.
    guard("In base SVProtocol::AppendChangingMember[provider]!  Should not be here.",
          "!\"In base SVProtocol::AppendChangingMember[provider]\"");
}

int SVProtocol::AppendChangingMember(SProvider *, ESuppFailureReasons)
{
    guard("In base SVProtocol::AppendChangingMember[provider, reason]!  Should not be here.",
          "!\"In base SVProtocol::AppendChangingMember[provider, reason]\"");
}

int SVProtocol::NumChangingMembers() const { return 0; }
int SVProtocol::NumDeconfiguredMembers() const { return 0; }
int SVProtocol::NumDiedMembers() const { return 0; }
SGroup *SVProtocol::GetGroup() const { return myGroup; }
SVSuppMember *SVProtocol::GetProposer() const { return proposer; }
const SProviderId *SVProtocol::GetProposerId() const
{
    // Null once the protocol has been disowned, so callers must allow for that.
    return proposer != nullptr ? proposer->GetProviderId() : nullptr;
}
// The flag decides, not the pointer: after an approval has handed the value to the group this
// returns null and GetStateLength returns 0.
SStateValue *SVProtocol::GetStateValue() const { return newStateValue ? proposedStateValue : nullptr; }
int SVProtocol::GetStateLength() const
{
    return newStateValue && proposedStateValue != nullptr ? proposedStateValue->GetSize() : 0;
}
SStateValue *SVProtocol::GetSourceStateValue() const { return haveSourceStateValue ? sourceStateValue : nullptr; }
int SVProtocol::GetSourceStateLength() const
{
    return haveSourceStateValue && sourceStateValue != nullptr ? sourceStateValue->GetSize() : 0;
}
SStateValue *SVProtocol::GetPBM() const { return havePBM ? providerMessage : nullptr; }
int SVProtocol::GetPBMLength() const { return havePBM && providerMessage != nullptr ? providerMessage->GetSize() : 0; }
SVote::ESuppVoteValue SVProtocol::GetDefaultVote() const { return currentDefaultVote; }
uint32_t SVProtocol::GetSummaryCode() const { return summaryCode; }
uint16_t SVProtocol::GetTimeLimit() const { return timeLimit; }
const SProtocolToken &SVProtocol::GetProtocolToken() const { return protocolToken; }
uint16_t SVProtocol::GetNumPhases() const { return numPhases; }
uint16_t SVProtocol::GetThisPhase() const { return thisPhase; }
Boolean SVProtocol::SendLowestGroupInfo() const { return gkFALSE; }

void SVProtocol::StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel)
{
    // Without a group neither output is written, so callers should set them beforehand.
    if (myGroup != nullptr)
        myGroup->StoreClientAndSuppLevels(clientLevel, suppLevel);
}

// Without a group there are no providers to ask, and both functions return a fixed 11.
int SVProtocol::GetLowestClientLevel() { return myGroup != nullptr ? myGroup->CheckProvidersClientLevel(0, gkTRUE) : 11; }
int SVProtocol::GetLowestSuppLevel() { return myGroup != nullptr ? myGroup->CheckProvidersSuppLevel(0, gkTRUE) : 11; }

namespace {

void traceOnly(SVProtocol *p, const char *text)
{
    // Milder than guard: the expel accessors below trace the misuse and carry on, the getters
    // returning null or 0.
    _traceStream << TRACE_ERROR << GRSV_HERE << text << endl;
    traceProtocol(p, TRACE_FYI);
}

} // namespace

void SVProtocol::SetExpelFlag(STSuppNames *) { traceOnly(this, "Calling base SetExpelFlag in a non-expel protocol!"); }
STSuppNames *SVProtocol::GetExpelFlag() const
{
    traceOnly(const_cast<SVProtocol *>(this), "Calling base GetExpelFlag in a non-expel protocol!");
    return nullptr;
}
void SVProtocol::SetExpelPhase(uint16_t) { traceOnly(this, "Calling base SetExpelPhase in a non-expel protocol!"); }
uint16_t SVProtocol::GetExpelPhase() const
{
    traceOnly(const_cast<SVProtocol *>(this), "Calling base GetExpelPhase in a non-expel protocol!");
    return 0;
}

void SVProtocol::SetProposedGroupAttributes(SGroupAttributes *)
{
    // Unlike the expel accessors, the attribute pair asserts when called on a class that does not
    // override it.
    guard("Calling base SetProposedGroupAttributes in a non-change_attribute protocol!",
          "!\"Calling base SetProposedGroupAttributes in a non-change_attribute protocol!\"");
}

SGroupAttributes *SVProtocol::GetProposedGroupAttributes() const
{
    const_cast<SVProtocol *>(this)->guard(
        "Calling base GetProposedGroupAttributes in a non-change_attribute protocol!",
        "!\"Calling base GetProposedGroupAttributes in a non-change_attribute protocol!\"");
}

// By default each local provider has a vote, while NumberLocalsToBeNotified counts local members.
// The leave protocol overrides the latter to add a leaver already out of the group.
int SVProtocol::NumberLocalVoters() { return myGroup != nullptr ? myGroup->NumLocalProviders() : 0; }
int SVProtocol::NumberLocalProviders() { return myGroup != nullptr ? myGroup->NumLocalProviders() : 0; }
int SVProtocol::NumberLocalsToBeNotified() { return myGroup != nullptr ? myGroup->NumLocalMembers() : 0; }
Boolean SVProtocol::MyFailureProtocol(const SProviderId *) { return gkFALSE; }

int SVProtocol::BuildMessage()
{
    // SendToGL calls this, so a class that is shipped to the leader must provide its own.
    guard("In base protocol BuildMessage.  Shouldn't be here.", "gkTRUE == gkFALSE");
}

int SVProtocol::ProtocolNotificationType() const
{
    // Every protocol class names its own; the base is never one.
    const_cast<SVProtocol *>(this)->guard("In base protocol ProtocolNotificationType.  Shouldn't be here.",
                                          "gkTRUE == gkFALSE");
}

// Used by Execute for one-phase protocols, which are approved without a vote. A class with another
// outcome to report overrides it.
uint32_t SVProtocol::OnePhaseSummaryCode() const { return GR_SV_EXPLICIT_APPROVE; }

void SVProtocol::SetTimeOutProtocol(SAnnouncementProtocol *announcement)
{
    // Owned by the protocol: a different announcement replaces and frees the old one, and the same
    // pointer is kept. It runs when the protocol ends, not at each phase.
    if (announcement != timeOutProtocol)
        delete timeOutProtocol;
    timeOutProtocol = announcement;
}

// Traces the protocol and asserts. Functions with a result, such as BuildMessage, have no return
// statement after calling this, so it must not come back to them.
void SVProtocol::guard(const char *text, const char *condition)
{
    _traceStream << TRACE_ERROR << GRSV_HERE << text << endl;
    traceProtocol(this, TRACE_FYI);
    ha_assert(condition, __FILE__, __LINE__, __DATE__);
}
