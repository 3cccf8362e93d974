// What the protocol base puts into its broadcasts and notifications: the leader's
// broadcast of each decided step (its type by the protocol's state, the sections the
// step carries, sticky while it asks for votes), the notification each daemon builds
// for its local members, and the section writers the message builders call back. The
// derived protocols override the builders for a first step that carries more; these
// serve every further step and every protocol of state values and provider messages.
#include <grsv_protocol.h>

#include <string.h>

#include <grsv_announcement_protocol.h>
#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

// The protocol at the level, one trace record.
void traceThe(SVProtocol *p, const TraceLevel &level)
{
    // The level is tested first, so WriteData runs only when its output is wanted.
    if (!TRACEABLE(level))
        return;
    _traceStream << level;
    p->WriteData(_traceStream);
    _traceStream << endl;
}

// An internal inconsistency: no conforming daemon gets here.
[[noreturn]] void stop(SVProtocol *p, const char *text, const char *condition)
{
    // The text goes out ahead of the assert, as nothing after ha_assert is expected to run. The
    // full protocol record follows only if TRACE_FYI is on.
    _traceStream << TRACE_ERROR << GRSV_HERE << text << endl;
    traceThe(p, TRACE_FYI);
    ha_assert(condition, __FILE__, __LINE__, __DATE__);
    abort(); // ha_assert does not come back
}

// Writes one value as a count and then its bytes, and returns the next free position. There is no
// buffer limit here: the caller must have reserved countWidth plus GetSize() bytes. A 5-byte value
// ends 5 bytes past the point where StoreIntegerCount left off.
uint8_t *flattenValue(const SStateValue *value, int countWidth, uint8_t *at)
{
    const int size = value->GetSize();
    at = StoreIntegerCount(at, static_cast<uint32_t>(size), countWidth);
    // An empty value still writes its count of 0, so a reader finds the section; the copy is
    // skipped because memcpy must not be given a null pointer even for zero bytes.
    if (size > 0)
        memcpy(at, value->GetBytes(), static_cast<size_t>(size));
    return at + size;
}

} // namespace

// Runs one step on the leader: mark the state, drop the previous step's message, build a new one,
// send it. The message stays in daemonMessage after the send and is deleted when the next step
// comes through here.
void SVProtocol::SendProtocolBroadcast()
{
    if (myGroup == nullptr || !myGroup->groupLeader) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Non-GL node trying to build a broadcast?!?" << endl;
        traceThe(this, TRACE_FYI);
        ha_assert("myGroup->groupLeader", __FILE__, __LINE__, __DATE__);
        return;
    }
    // The copies take the leader's state from the broadcast: set before it is built, this
    // bit leads them to the post-broadcast step.
    OrState(kPrStatExecutingPostBroadcast);
    // A phase that asks for votes must reach a new leader too; a decision need not.
    const Boolean needVotes = (state & kPrStatContinuing) != 0 && !IsProtocolApprovedOrRejected();
    // The pointer is cleared as well as deleted: BuildBroadcast deletes daemonMessage again, and
    // the null test after the build must not be satisfied by the last step's message.
    if (daemonMessage != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "N-phase protocol, delete protocol daemon message of size ["
                     << daemonMessageSize << "]" << endl;
        delete daemonMessage;
        daemonMessage = nullptr;
    }
    const int _buildBroadcastRC = BuildBroadcast();
    // Both results count, since a builder may be an override: a size of 0 or a missing message
    // stops the daemon rather than send nothing to the group.
    if (_buildBroadcastRC == 0 || daemonMessage == nullptr)
        stop(this, "No broadcast built for the protocol.", "0 != _buildBroadcastRC");
    myGroup->SendBroadcast(daemonMessage, needVotes);
}

// Picks the message type from the state, collects a bit in contents for each section, then lets
// the message lay itself out. The bits follow flags such as newStateValue, while the Fill writers
// also need the matching pointer, so flag and pointer must be set together.
int SVProtocol::BuildBroadcast()
{
    daemonMessageSize = 0;
    int contents = 0;
    int _timeLimitCount = 0;
    SDaemonMessage::ESDaemonMsgType msgType;
    // The decision is tested before kPrStatContinuing, so a decided protocol goes out as decided
    // even if that bit is still set. Approved with numPhases 1 gives kOnePhaseBcastMsg, with
    // numPhases 3 kApprovedBcastMsg; undecided, thisPhase 1 gives kFirstPhaseBcastMsg and 2 gives
    // kNPhaseBcastMsg.
    if (IsProtocolApproved()) {
        msgType = numPhases == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kApprovedBcastMsg;
    } else if (IsProtocolRejected()) {
        if (numPhases == 1)
            stop(this, "Trying to build broadcast for rejected 1-phase protocol!", "GR_SV_1_PHASE != numPhases");
        msgType = SDaemonMessage::kRejectedBcastMsg;
    } else if ((state & kPrStatContinuing) != 0) {
        msgType = thisPhase == 1 ? SDaemonMessage::kFirstPhaseBcastMsg : SDaemonMessage::kNPhaseBcastMsg;
    } else {
        stop(this, "Bad state value trying to build protocol broadcast!", "gkTRUE == gkFALSE");
    }
    // A broadcast built twice replaces the first.
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(msgType, myGroup, this, protocolToken, proposer);

    // A rejection carries the proposed value and message only to providers and daemons
    // that all read them there.
    const Boolean rejected = IsProtocolRejected();
    Boolean msg_on_rej = gkFALSE;
    if (rejected) {
        // A result of 0 means the providers pass. Without a group the answer is no, and the
        // daemons' own level is asked about only once the providers have passed.
        const Boolean msg_on_rej_clvl =
            myGroup != nullptr && myGroup->CheckProvidersClientLevel(ourSuppPBMOnRejectLevel, gkFALSE) == 0;
        msg_on_rej = msg_on_rej_clvl && gCodeLevel.WeAreAtLeastThisLevel(
                                            static_cast<CodeLevel::ECodeLevel>(ourSuppPBMOnRejectLevel));
    }
    if (!rejected || msg_on_rej) {
        if (newStateValue)
            contents |= SDaemonMessage::kBcastHasStateValue;
        if (havePBM)
            contents |= SDaemonMessage::kBcastHasPBM;
    }
    // The source state stays out of every rejection, even one that may carry the proposed value
    // and message.
    if (!rejected && haveSourceStateValue)
        contents |= SDaemonMessage::kBcastHasSourceState;
    // The count and the bit go together: with two new members the bit is set and 2 is passed on,
    // with none the section is left out.
    if (timeOutProtocol != nullptr) {
        // Only the providers that missed a time limit since the last broadcast.
        _timeLimitCount = timeOutProtocol->NewMembers();
        if (_timeLimitCount > 0)
            contents |= SDaemonMessage::kBcastHasAnnouncementInfo;
    }
    // Here type is the protocol's own type, not the msgType chosen above. The size returned is
    // what SendProtocolBroadcast checks for 0.
    daemonMessageSize =
        daemonMessage->CreateProtocolBcast(type, contents, static_cast<int>(state), 0, _timeLimitCount, 0);
    return daemonMessageSize;
}

// Builds suppNotice but sends nothing; SendLocalNotification does that afterwards. fieldsPresent
// names the sections the notice carries, whatsChanged tells the member how to read them, and the
// two must be kept in step.
int SVProtocol::BuildNotification()
{
    delete suppNotice;
    suppNotice = nullptr;
    const auto notReqType = static_cast<SSuppNotice::ESSuppRequestTypes>(ProtocolNotificationType());
    // The base notification carries no membership.
    const int currProviders = 0, changingProviders = 0, leaveCount = 0, expelCount = 0;
    const int currentStateSize = myGroup != nullptr ? myGroup->GetCurrStateSize() : 0;
    int propStateSize = 0, pbmSize = 0, sourceStateSize = 0;
    uint32_t whatsChanged = 0;
    uint32_t fieldsPresent = kSuppNoticeProtocolTokenField | kSuppNoticePhaseInfoField |
                             kSuppNoticeProposingProviderField | kSuppNoticeWhatsChangedField;
    // A value new in this step travels with its bytes. One that is merely held is only flagged as
    // ongoing, and propStateSize stays 0.
    if (newStateValue) {
        fieldsPresent |= kSuppNoticeProposedGroupStateField;
        propStateSize = GetStateLength();
        whatsChanged |= GR_SV_PROPOSED_STATE_VALUE;
    } else if (haveStateValue) {
        whatsChanged |= GR_SV_ONGOING_STATE_VALUE;
    }
    if (havePBM) {
        fieldsPresent |= kSuppNoticeProviderMessageField;
        pbmSize = GetPBMLength();
        whatsChanged |= GR_SV_UPDATED_PROVIDER_MESSAGE;
    }
    // Unlike the broadcast, the notification keeps the source state on a rejection too.
    if (haveSourceStateValue) {
        fieldsPresent |= kSuppNoticeSourceGroupStateField;
        sourceStateSize = GetSourceStateLength();
        whatsChanged |= GR_SV_REFLECTED_SOURCE_STATE_VALUE;
    }
    SSuppNotice::ESSuppNoticeTypes noticeType;
    if (IsProtocolApproved()) {
        noticeType = SSuppNotice::kSNoTypeApproved;
        // Approval turns the proposed value into the current one. A notice that carries the
        // proposal keeps GR_SV_PROPOSED_STATE_VALUE and gains GR_SV_UPDATED_STATE_VALUE plus the
        // current state field.
        if (fieldsPresent & kSuppNoticeProposedGroupStateField) {
            whatsChanged |= GR_SV_UPDATED_STATE_VALUE;
            fieldsPresent |= kSuppNoticeCurrentGroupStateField;
        } else if (haveStateValue) {
            // With only a held value, the ongoing bit is replaced by the updated bit, so a member
            // never sees both; other bits, such as the provider message's, survive the mask.
            whatsChanged = (whatsChanged & ~uint32_t(GR_SV_ONGOING_STATE_VALUE)) | GR_SV_UPDATED_STATE_VALUE;
            fieldsPresent |= kSuppNoticeCurrentGroupStateField;
        }
    } else if (IsProtocolRejected()) {
        noticeType = SSuppNotice::kSNoTypeRejected;
    } else if ((state & kPrStatContinuing) != 0) {
        noticeType = SSuppNotice::kSNoTypeNPhase;
    } else {
        stop(this, "Bad protocol state trying to generate notifications!", "gkTRUE == gkFALSE");
    }
    suppNotice = new SSuppNotice(this, noticeType, notReqType);
    // These sizes must agree with what the Fill writers put down, because the writers are given a
    // position but no limit.
    suppNotice->CreateProtocolNotification(fieldsPresent, whatsChanged, currProviders, changingProviders, leaveCount,
                                           expelCount, currentStateSize, propStateSize, pbmSize, sourceStateSize,
                                           nullptr);
    return suppNotice->GetMessageLength();
}

void SVProtocol::SendLocalNotification()
{
    // No notice built means nothing to tell. The same suppNotice serves local members and
    // subscribers, and stays until the next BuildNotification replaces it.
    if (myGroup == nullptr || suppNotice == nullptr)
        return;
    myGroup->SendLocalNotification(suppNotice);
    // Subscribers see decided changes only.
    if (IsProtocolApproved())
        myGroup->SendSubscriberNotification(suppNotice);
}

// ---- the section writers

uint8_t *SVProtocol::FillCurrProviders(int count, int countWidth, uint8_t *position, Boolean external)
{
    // Without a group the position comes back unchanged: not even a count is written.
    return myGroup != nullptr ? myGroup->FillCurrProviders(count, countWidth, position, external) : position;
}

uint8_t *SVProtocol::FillCurrStateInfo(int countWidth, uint8_t *position)
{
    return myGroup != nullptr ? myGroup->FillCurrStateInfo(countWidth, position) : position;
}

uint8_t *SVProtocol::FillChangingProviders(int, int, uint8_t *, Boolean)
{
    // Reached when a protocol asks for changing providers without overriding this writer,
    // including by way of FillAnnouncementInfo for kProtResponsiveness.
    stop(this, "In base SVProtocol::FillChangingProviders!  Should not be here.",
         "!\"In base SVProtocol::FillChangingProviders\"");
}

uint8_t *SVProtocol::FillAnnouncementInfo(int count, int countWidth, uint8_t *position, Boolean external)
{
    // A responsiveness protocol reports its own changing providers, so it must override
    // FillChangingProviders. Any other type reports those of the attached timeOutProtocol.
    if (type == kProtResponsiveness)
        return FillChangingProviders(count, countWidth, position, external);
    if (timeOutProtocol != nullptr)
        return timeOutProtocol->ReportChangingProviders(count, countWidth, position, external);
    _traceStream << TRACE_FYI << GRSV_HERE << "Message wants time out info, but we have none!" << endl;
    return position;
}

uint8_t *SVProtocol::FillLeaveInfo(int, int, int, int, int, uint8_t *)
{
    stop(this, "In base SVProtocol::FillLeaveInfo!  Should not be here.", "!\"In base SVProtocol::FillLeaveInfo\"");
}

uint8_t *SVProtocol::FillLeaveInfo(int, uint8_t *)
{
    stop(this, "In base SVProtocol::FillLeaveInfo for notifications!  Not good.",
         "!\"In base SVProtocol::FillLeaveInfo for notifications\"");
}

uint8_t *SVProtocol::FillExpelInfo(int, int, int, uint8_t *, Boolean)
{
    stop(this, "In base SVProtocol::FillExpelInfo!  Should not be here.", "!\"In base SVProtocol::FillExpelInfo\"");
}

uint8_t *SVProtocol::FillPropStateInfo(int countWidth, uint8_t *position)
{
    // Tests the same flag that set the section's bit, so a value that is only held is not written
    // again.
    return newStateValue && proposedStateValue != nullptr ? flattenValue(proposedStateValue, countWidth, position)
                                                           : position;
}

uint8_t *SVProtocol::FillSourceStateInfo(int countWidth, uint8_t *position)
{
    return haveSourceStateValue && sourceStateValue != nullptr ? flattenValue(sourceStateValue, countWidth, position)
                                                               : position;
}

uint8_t *SVProtocol::FillPBMInfo(int countWidth, uint8_t *position)
{
    return havePBM && providerMessage != nullptr ? flattenValue(providerMessage, countWidth, position) : position;
}

void SVProtocol::FillAliasInfo(uint8_t *, int, int)
{
    ha_assert("!\"Cannot call base class SVProtocol::FillAliasInfo()\"", __FILE__, __LINE__, __DATE__);
}

// Pairs with FillAttributeInfo below, which writes nothing; a protocol with attributes has to
// override both alike.
int SVProtocol::FlattenSize() const { return 0; }

uint8_t *SVProtocol::FillAttributeInfo(uint8_t *position) { return position; }

// ---- the notification fields of the derived protocols' own builders

void SVProtocol::AddPhaseValueFields(uint32_t *fields, uint32_t *changed) const
{
    // Acts for exactly two phases; with 1 or 3 both masks are left as they were. Bits are only
    // added, so the caller must have initialised the masks.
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

void SVProtocol::AddApprovedValueFields(uint32_t *fields, uint32_t *changed) const
{
    // Reads the proposed-state bit out of *fields, so whatever sets that bit, such as
    // AddPhaseValueFields, has to run first.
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
    AddApprovedValueFields(fields, changed);
}

void SVProtocol::AddSourceStateFields(uint32_t *fields, uint32_t *changed) const
{
    // No test of numPhases here: a three-phase protocol still reports its source state.
    if (haveSourceStateValue) {
        *fields |= kSuppNoticeSourceGroupStateField;
        *changed |= GR_SV_REFLECTED_SOURCE_STATE_VALUE;
    }
}

// Fills in the outcome for a membership protocol. If it is neither decided nor continuing, the
// result is false with all three outputs untouched, and the caller must handle that;
// BuildNotification stops in the same case.
bool SVProtocol::AddMembershipOutcomeFields(uint32_t *fields, uint32_t *changed, int *noticeType) const
{
    if (IsProtocolApproved()) {
        *noticeType = SSuppNotice::kSNoTypeApproved;
        AddApprovedMembershipFields(fields, changed);
    } else if (IsProtocolRejected()) {
        *noticeType = SSuppNotice::kSNoTypeRejected;
        // An explicit reject carries the current providers and counts as updated membership; any
        // other rejection sets GR_SV_REJECTED_MEMBERSHIP and adds no provider list.
        if (summaryCode & GR_SV_EXPLICIT_REJECT) {
            *fields |= kSuppNoticeCurrentProvidersField;
            *changed |= GR_SV_UPDATED_MEMBERSHIP;
        } else {
            *changed |= GR_SV_REJECTED_MEMBERSHIP;
        }
    } else if (state & kPrStatContinuing) {
        *noticeType = SSuppNotice::kSNoTypeNPhase;
        *changed |= GR_SV_ONGOING_MEMBERSHIP;
    } else {
        return false;
    }
    return true;
}
