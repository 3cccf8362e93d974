// The protocol base's broadcasts and notifications as the interim layers build them, until
// the broadcast and notification layer lands: the step's broadcast (its type by the
// protocol's state; the proposed state value, provider message, source state and the
// time-out announcement's new members), the local notification, and the fill operations'
// "nothing to carry" defaults that the protocol classes override.
#include <grsv_protocol.h>

#include <grsv_announcement_protocol.h>
#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

void SVProtocol::SendProtocolBroadcast()
{
    // The copies take the leader's state from the broadcast: set before it is built, this
    // bit leads them to the post-broadcast step.
    OrState(kPrStatExecutingPostBroadcast);
    const int length = BuildBroadcast();
    if (length <= 0 || myGroup == nullptr || daemonMessage == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "No broadcast built for protocol "
                     << GetProtocolTypeStr(type) << "." << endl;
        return;
    }
    // The daemons vote on a continuing phase: their answers are what the leader waits for.
    myGroup->SendBroadcast(daemonMessage, (state & kPrStatContinuing) != 0 && !IsProtocolApprovedOrRejected());
}

int SVProtocol::BuildBroadcast()
{
    SDaemonMessage::ESDaemonMsgType msgType;
    if (IsProtocolApproved())
        msgType = numPhases == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kApprovedBcastMsg;
    else if (IsProtocolRejected())
        msgType = SDaemonMessage::kRejectedBcastMsg;
    else if (thisPhase == 1)
        msgType = SDaemonMessage::kFirstPhaseBcastMsg;
    else
        msgType = SDaemonMessage::kNPhaseBcastMsg;
    int contents = 0;
    if (newStateValue && proposedStateValue != nullptr)
        contents |= SDaemonMessage::kBcastHasStateValue;
    if (havePBM && providerMessage != nullptr)
        contents |= SDaemonMessage::kBcastHasPBM;
    if (haveSourceStateValue && sourceStateValue != nullptr)
        contents |= SDaemonMessage::kBcastHasSourceState;
    // Only the providers that missed a time limit since the last broadcast.
    const int announced = timeOutProtocol != nullptr ? timeOutProtocol->NewMembers() : 0;
    if (announced > 0)
        contents |= SDaemonMessage::kBcastHasAnnouncementInfo;
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(msgType, myGroup, this, protocolToken, proposer);
    daemonMessageSize = daemonMessage->CreateProtocolBcast(type, contents, static_cast<int>(state), 0, announced, 0);
    return daemonMessageSize;
}

void SVProtocol::SendLocalNotification()
{
    if (myGroup == nullptr || suppNotice == nullptr)
        return;
    myGroup->SendLocalNotification(suppNotice);
    if (IsProtocolApproved())
        myGroup->SendSubscriberNotification(suppNotice);
}

int SVProtocol::BuildNotification() { return 0; }

// ---- fills: the base carries no members, failures or expels of its own

uint8_t *SVProtocol::FillCurrProviders(int, int, uint8_t *position, Boolean) { return position; }
uint8_t *SVProtocol::FillCurrStateInfo(uint8_t *position) { return position; }
uint8_t *SVProtocol::FillChangingProviders(int, int, uint8_t *position, Boolean) { return position; }
uint8_t *SVProtocol::FillAnnouncementInfo(int count, int countWidth, uint8_t *position, Boolean external)
{
    if (type == kProtResponsiveness)
        return FillChangingProviders(count, countWidth, position, external);
    if (timeOutProtocol != nullptr)
        return timeOutProtocol->ReportChangingProviders(count, countWidth, position, external);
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

// ---- what the notifications of an N-phase step carry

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
    AddApprovedValueFields(fields, changed);
}

void SVProtocol::AddSourceStateFields(uint32_t *fields, uint32_t *changed) const
{
    if (haveSourceStateValue) {
        *fields |= kSuppNoticeSourceGroupStateField;
        *changed |= GR_SV_REFLECTED_SOURCE_STATE_VALUE;
    }
}
