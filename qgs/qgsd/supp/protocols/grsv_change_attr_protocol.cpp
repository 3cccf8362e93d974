// The attribute change: the requester's daemon checks it and ships it to the leader, the
// leader checks it again and broadcasts it with the proposed attributes, and every daemon
// at approval gives them to its group before the members hear of it, so that the
// notification and every later protocol already see the new set.
#include <grsv_change_attr_protocol.h>

#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

// Carries one group attributes change from a member's submission to the moment the group takes or
// drops the new set. Submission builds the protocol, attaches the proposer and group, validates it
// and hands it on; the build methods turn it into a request, a broadcast or a notification, and
// the post-broadcast methods settle the outcome. Most steps share the proposedAttributes pointer,
// whose ownership moves to the group at approval. SetGroup has to run before validation, because
// it settles the source group name that the checks look at.
long SChangeAttrProtocol::numberOfSChangeAttrProtocolsConstructed = 0;
long SChangeAttrProtocol::numberOfSChangeAttrProtocolsDestructed = 0;

namespace {

// An absent value counts as zero bytes, so BuildNotification can pass optional values without
// testing each one.
int sizeOf(const SStateValue *value)
{
    return value != nullptr ? value->GetSize() : 0;
}

} // namespace

// Takes ownership of the attributes. The base gets a null group here, so SetGroup must follow
// before anything that depends on the group.
SChangeAttrProtocol::SChangeAttrProtocol(const SProtocolToken *token, uint16_t phases, uint16_t seconds,
                                         Boolean validSrcRefGiven, SGroupAttributes *attributes,
                                         SSuppContainer *request)
    : SVProtocol(kProtGroupAttributesChange, nullptr, nullptr, request), proposedAttributes(attributes),
      validSrcRefPhasesGiven(validSrcRefGiven)
{
    ++numberOfSChangeAttrProtocolsConstructed;
    // The token is copied, so the caller may pass the address of a local, as
    // SubmitClientAttributeChange does.
    if (token != nullptr)
        protocolToken = *token;
    numPhases = phases;
    timeLimit = seconds;
    thisPhase = 1;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructed a group attributes change protocol!" << endl;
        WriteData(_traceStream);
    }
}

// Registers itself as the group's executing protocol straight away, while the phase numbers are
// still zero. Until they are filled in, the builders treat it as not two-phase, since they test
// for exactly 2.
SChangeAttrProtocol::SChangeAttrProtocol(SGroup *group) : SVProtocol(kProtGroupAttributesChange, group, nullptr, nullptr)
{
    ++numberOfSChangeAttrProtocolsConstructed;
    numPhases = 0;
    thisPhase = 0;
    timeLimit = 0;
    if (group != nullptr && group->protocolManager != nullptr)
        group->protocolManager->SetExecutingProtocol(this);
}

SChangeAttrProtocol::~SChangeAttrProtocol()
{
    // Traced before the delete below, because WriteData reads the proposed attributes.
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing change attributes protocol" << endl;
        WriteData(_traceStream);
    }
    // Still ours unless the group took them at approval.
    if (myGroup == nullptr || myGroup->attributes != proposedAttributes)
        delete proposedAttributes;
    ++numberOfSChangeAttrProtocolsDestructed;
}

// The attributes must already be in place when this runs: a set supplied later through
// SetProposedGroupAttributes does not get the group's names.
void SChangeAttrProtocol::SetGroup(SGroup *group)
{
    SVProtocol::SetGroup(group);
    if (group == nullptr || proposedAttributes == nullptr)
        return;
    // Only the group's own names: a request cannot rename the group or point it at
    // another source group.
    proposedAttributes->SetGroupName(group->groupName);
    if (group->sourceGroupSpecified && group->attributes != nullptr && group->attributes->IsSourceGroupGiven())
        proposedAttributes->SetSourceGroupName(&group->attributes->sourceGroupName);
    else
        proposedAttributes->SetSourceGroupName(nullptr);
}

// An error recorded earlier is kept and skips the checks, so the first cause is the one reported.
// The result rests on errorCondition alone; a failure also marks the state with kPrStatInError.
Boolean SChangeAttrProtocol::IsProtocolValid()
{
    if (errorCondition == kProtErrNoError && SVProtocol::IsProtocolValid()) {
        // Providers are checked before this daemon's own code level, so when both fall short the
        // error names the providers.
        if (myGroup != nullptr && myGroup->CheckProvidersClientLevel(ourSuppChangeAttrLevel, 0) > 0) {
            errorCondition = kProtErrBackLevelProviders;
        } else if (!gCodeLevel.WeAreAtLeastThisLevel(CodeLevel::ECodeLevel(ourSuppChangeAttrLevel))) {
            _traceStream << TRACE_FYI << GRSV_HERE << "SChangeAttrProtocol is not supported in CodeLevel "
                         << gCodeLevel << endl;
            errorCondition = kProtErrNotSupported;
        } else if (proposedAttributes == nullptr ||
                   (proposedAttributes->IsSourceGroupGiven() && !validSrcRefPhasesGiven)) {
            errorCondition = kProtErrBadAttributes;
        }
    }
    if (errorCondition == kProtErrNoError)
        return 1;
    state |= kPrStatInError;
    _traceStream << TRACE_FYI << GRSV_HERE << "Change attributes protocol is in error with ";
    WriteProtocolError(_traceStream);
    _traceStream << endl;
    return 0;
}

// Takes ownership of the new set. The old one is freed unless it is the same object or the group
// already holds it, so passing the current pointer again is harmless.
void SChangeAttrProtocol::SetProposedGroupAttributes(SGroupAttributes *attributes)
{
    if (attributes != proposedAttributes && (myGroup == nullptr || myGroup->attributes != proposedAttributes))
        delete proposedAttributes;
    proposedAttributes = attributes;
}

// Must agree with FillAttributeInfo: without attributes this gives 0 and that method returns the
// position unmoved.
int SChangeAttrProtocol::FlattenSize() const
{
    return proposedAttributes != nullptr ? proposedAttributes->FlattenSize() : 0;
}

uint8_t *SChangeAttrProtocol::FillAttributeInfo(uint8_t *position)
{
    return proposedAttributes != nullptr ? proposedAttributes->Flatten(position) : position;
}

void SChangeAttrProtocol::WriteData(TraceStream &ts)
{
    ts << "SChangeAttrProtocol: ";
    if (proposedAttributes != nullptr)
        ts << "Group attributes[" << static_cast<const STSuppNames &>(proposedAttributes->groupName) << " batch " << proposedAttributes->batchability
           << " phases " << proposedAttributes->jfNumPhases << " time limit " << proposedAttributes->jfTimeLimit << "]";
    else
        ts << "Group attributes[empty]";
    ts << endl;
    SVProtocol::WriteData(ts);
    ts << endl;
}

void SChangeAttrProtocol::ApprovedPostBroadcast()
{
    // Done before the base call, so that whatever the base triggers finds the new set in the
    // group.
    if (myGroup != nullptr && proposedAttributes != nullptr)
        myGroup->ReplaceGroupAttributes(proposedAttributes);
    SVProtocol::ApprovedPostBroadcast();
    // The pointer is dropped only after the base call, because BuildNotification still reads it.
    // If the group did not adopt the set, it stays here for the destructor to free.
    if (myGroup != nullptr && myGroup->attributes == proposedAttributes)
        proposedAttributes = nullptr;
    if (myGroup != nullptr && myGroup->protocolManager != nullptr)
        myGroup->protocolManager->IncrApprovedAttributeChange();
}

// The group's attributes are not touched here; the proposed set stays with the protocol and goes
// when it is destroyed.
void SChangeAttrProtocol::RejectedPostBroadcast()
{
    SVProtocol::RejectedPostBroadcast();
    if (myGroup != nullptr && myGroup->protocolManager != nullptr)
        myGroup->protocolManager->IncrRejectedAttributeChange();
}

int SChangeAttrProtocol::BuildMessage()
{
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(SDaemonMessage::kChangeAttrRequestMsg, myGroup, this, protocolToken, proposer);
    daemonMessageSize = daemonMessage->CreateChangeAttrRequest(proposedAttributes, numPhases, timeLimit);
    return daemonMessageSize;
}

int SChangeAttrProtocol::BuildBroadcast()
{
    // The attributes go out with the first broadcast only. With two phases, phase 1 undecided
    // builds it here, while phase 2, or a decision already made in phase 1, goes to the base. With
    // one phase, an approved state still comes through here, since that single broadcast has to
    // bring the attributes too.
    if (thisPhase > 1 || (numPhases == 2 && (state & (kPrStatApproved | kPrStatRejected))))
        return SVProtocol::BuildBroadcast();
    const SDaemonMessage::ESDaemonMsgType msgType =
        numPhases == 2 ? SDaemonMessage::kFirstPhaseBcastMsg : SDaemonMessage::kOnePhaseBcastMsg;
    if (TRACEABLE(TRACE_FYI)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Build ChangeAttr bcast for "
                     << (myGroup != nullptr ? myGroup->Name().c_str() : "") << " ";
        WriteData(_traceStream);
    }
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(msgType, myGroup, this, protocolToken, proposer);
    daemonMessageSize =
        daemonMessage->CreateProtocolBcast(kProtGroupAttributesChange, kBcastHasChangeAttrInfo, state, 0, 0, 0);
    return daemonMessageSize;
}

// Gathers two bit masks: fields says which parts the notice holds, changed says what happened to
// the group. The previous notice is freed first, so a return of 0 leaves suppNotice null.
int SChangeAttrProtocol::BuildNotification()
{
    delete suppNotice;
    suppNotice = nullptr;
    const bool nPhase = numPhases == 2;
    uint32_t fields = kSuppNoticeProtocolTokenField | kSuppNoticePhaseInfoField | kSuppNoticeProposingProviderField |
                      kSuppNoticeWhatsChangedField;
    uint32_t changed = 0;
    AddPhaseValueFields(&fields, &changed);
    // In a later phase of a two-phase change the attributes are not repeated in the notice.
    if (!nPhase || thisPhase == 1) {
        fields |= kSuppNoticeGroupAttributesField;
        changed |= nPhase ? GR_SV_PROPOSED_GROUP_ATTRIBUTES : GR_SV_UPDATED_GROUP_ATTRIBUTES;
        AddSourceStateFields(&fields, &changed);
    }
    ESSuppNoticeTypes noticeType;
    if (state & kPrStatApproved) {
        noticeType = kSNoTypeApproved;
        // A two-phase change approved while still in phase 1 has the proposed bit set above; it is
        // swapped for the updated bit. In phase 2 neither was set, so this line alone reports the
        // update.
        changed = (changed & ~uint32_t(GR_SV_PROPOSED_GROUP_ATTRIBUTES)) | GR_SV_UPDATED_GROUP_ATTRIBUTES;
        AddApprovedValueFields(&fields, &changed);
    } else if (state & kPrStatRejected) {
        noticeType = kSNoTypeRejected;
        changed |= GR_SV_REJECTED_GROUP_ATTRIBUTES;
    } else if (state & kPrStatContinuing) {
        noticeType = kSNoTypeNPhase;
        changed |= GR_SV_ONGOING_GROUP_ATTRIBUTES;
    } else {
        // The base asks only in those three states; the state may have come from a peer's
        // broadcast, so nothing is sent rather than the daemon stopped.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Bad protocol state [" << state
                     << "] trying to generate notifications!" << endl;
        WriteData(_traceStream);
        return 0;
    }
    suppNotice = new SSuppNotice(this, noticeType, ESSuppRequestTypes(ProtocolNotificationType()));
    return suppNotice->CreateProtocolNotification(
        fields, changed, 0, 0, 0, 0, myGroup != nullptr ? sizeOf(myGroup->stateValue) : 0, sizeOf(proposedStateValue),
        sizeOf(providerMessage), sizeOf(sourceStateValue), proposedAttributes);
}

int SChangeAttrProtocol::ProtocolNotificationType() const
{
    return kSReqTypeAttrChange;
}

// Owns the attributes on every path: they are deleted here if there is no group, otherwise they
// belong to the protocol. Returns 0 once the proposal is handed on, or the code from
// SetDelayedError.
int SubmitClientAttributeChange(SProvider *proposer, uint16_t phases, uint16_t seconds, Boolean validSrcRefGiven,
                                SGroupAttributes *attributes)
{
    SGroup *group = proposer != nullptr ? proposer->GetGroup() : nullptr;
    if (proposer == nullptr || group == nullptr) {
        delete attributes;
        return SVProtocol::SetDelayedError(kProtErrNoGroup);
    }
    // The phases left to the group follow its join and failure protocols; any other count
    // above one is an N-phase change.
    if (phases == kSuppNoPhases)
        phases = group->attributes != nullptr ? group->attributes->GetJoinPhases() : 1;
    // For example, 5 becomes 2 and 0 becomes 1.
    phases = phases >= 2 ? 2 : 1;
    const SProtocolToken token = group->protocolToken;
    auto *change = new SChangeAttrProtocol(&token, phases, seconds, validSrcRefGiven, attributes, nullptr);
    change->SetProposer(proposer);
    change->SetGroup(group);
    // Errors set here make the test below skip IsProtocolValid, so these codes reach the client
    // unchanged.
    if (attributes == nullptr)
        change->SetErrorCondition(kProtErrBadAttributes);
    else if (proposer->IsMemberFailed())
        change->SetErrorCondition(kProtErrNoProvider);
    // Checked here too, so that the client hears at once of a change that cannot run.
    if (change->GetErrorCondition() != kProtErrNoError || !change->IsProtocolValid()) {
        // The code is fetched before the delete, as it is read from the protocol.
        const int code = SVProtocol::SetDelayedError(change->GetErrorCondition());
        change->ProtocolIsInvalid();
        delete change;
        return code;
    }
    // The protocol is neither used nor deleted here after this call.
    proposer->HandleProtocolProposalMessage(proposer->GetProviderId(), change);
    return 0;
}
