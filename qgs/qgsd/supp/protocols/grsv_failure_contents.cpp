// What the failure protocol puts into its request to the leader, its first broadcast and
// its client notifications (the leave reasons: SVProtocol::GetUserLeaveReason).
#include <grsv_failure_protocol.h>

#include <vector>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

// Lets the notification be sized with a state or message that is absent: null counts as 0 bytes.
int sizeOf(const SStateValue *value)
{
    return value != nullptr ? value->GetSize() : 0;
}

// The writers size their buffers from the protocol's own count: another is a bug here.
void checkCount(SFailureProtocol *p, int count, int changingCount)
{
    if (count == changingCount)
        return;
    _traceStream << TRACE_ERROR << GRSV_HERE << "Fill asked for [" << count << "] failed members, protocol has ["
                 << changingCount << "]." << endl;
    p->WriteData(_traceStream);
    HA_ASSERT(count == changingCount);
}

} // namespace

// Collects reasons and ids in two parallel arrays, where index i describes the same member in
// both. Unlike an expel, each member carries its own reason, sent as the internal value and not as
// the client's leave reason.
int SFailureProtocol::BuildMessage()
{
    std::vector<int> reasons;
    std::vector<SProviderId> ids;
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        reasons.push_back(changingMembers[i].reason);
        ids.push_back(*changingMembers[i].provider->GetProviderId());
    }
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(SDaemonMessage::kFailingProviderMsg, myGroup, this, protocolToken, proposer);
    daemonMessageSize = daemonMessage->CreateFailureRequest(changingCount, reasons.data(), ids.data());
    return daemonMessageSize;
}

int SFailureProtocol::BuildBroadcast()
{
    // The base's form is used past phase 1 and for a two-phase protocol that is already decided.
    // The failure list is therefore built here for a one-phase failure or an undecided first
    // phase.
    if (thisPhase > 1 || (numPhases == 2 && IsProtocolApprovedOrRejected()))
        return SVProtocol::BuildBroadcast();
    daemonMessageSize = 0;
    const auto msgType = numPhases == 2 ? SDaemonMessage::kFirstPhaseBcastMsg : SDaemonMessage::kOnePhaseBcastMsg;
    uint32_t contents = kBcastHasFailureInfo;
    // Both the marker and the pointer must be set before the message announces a source state.
    if (haveSourceStateValue && sourceStateValue != nullptr)
        contents |= kBcastHasSourceState;
    if (TRACEABLE(TRACE_FYI)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Build failure bcast for " << myGroup->Name().c_str()
                     << ", failures:";
        WriteChangingIDs(_traceStream, 0);
        _traceStream << ", providers:";
        for (const SProvider *p : myGroup->ProvidersInOrder())
            _traceStream << " " << *p->GetProviderId();
        _traceStream << endl;
    }
    delete daemonMessage;
    // The broadcast names the group's qgsProvider as its proposer, while the request in
    // BuildMessage names the protocol's own. This matches ExecutePostBroadcast, which sets the
    // same proposer on receipt.
    daemonMessage = new SDaemonMessage(msgType, myGroup, this, protocolToken, myGroup->qgsProvider);
    daemonMessageSize = daemonMessage->CreateProtocolBcast(kProtFailureLeave, contents, state, changingCount, 0, 0);
    return daemonMessageSize;
}

// Writes the count and then the ids in entry order, which is the order FillLeaveInfo and
// FillAliasInfo follow too.
uint8_t *SFailureProtocol::FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external)
{
    checkCount(this, count, changingCount);
    position = StoreIntegerCount(position, static_cast<uint32_t>(changingCount), countWidth);
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        const SProviderId *id = changingMembers[i].provider->GetProviderId();
        position = external ? id->FlattenClient(position) : id->FlattenDaemon(position);
    }
    return position;
}

// The daemon form of the leave block: a count, then reason, a zero code and id for each member.
// Offsets are rounded relative to the start of the block, so after a 2-byte count the first entry
// begins at offset 4. An idWidth equal to kClientSize selects the client id form, and any other
// width the daemon form. The returned end is rounded up too.
uint8_t *SFailureProtocol::FillLeaveInfo(int count, int countWidth, int reasonWidth, int codeWidth, int idWidth,
                                         uint8_t *position)
{
    checkCount(this, count, changingCount);
    uint8_t *p = StoreIntegerCount(position, static_cast<uint32_t>(changingCount), countWidth);
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        // Every entry starts on a 4-byte boundary of the block.
        p = position + ((p - position + 3) & ~3);
        p = StoreIntegerCount(p, static_cast<uint32_t>(changingMembers[i].reason), reasonWidth);
        p = StoreIntegerCount(p, 0, codeWidth);
        const SProviderId *id = changingMembers[i].provider->GetProviderId();
        p = idWidth == static_cast<int>(SProviderId::kClientSize) ? id->FlattenClient(p) : id->FlattenDaemon(p);
    }
    return position + ((p - position + 3) & ~3);
}

// The client form has neither count nor ids, just eight bytes per member with the reason
// translated by GetUserLeaveReason. Two members take 16 bytes.
uint8_t *SFailureProtocol::FillLeaveInfo(int count, uint8_t *position)
{
    checkCount(this, count, changingCount);
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        position = StoreIntegerCount(position, static_cast<uint32_t>(GetUserLeaveReason(changingMembers[i].reason)), 4);
        position = StoreIntegerCount(position, 0, 4);
    }
    return position;
}

// Each member gets a slot of fixed length: with an entryLength of 16, the third member's data
// starts at byte 32. The buffer must hold count times entryLength bytes.
void SFailureProtocol::FillAliasInfo(uint8_t *position, int count, int entryLength)
{
    checkCount(this, count, changingCount);
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        changingMembers[i].provider->FillAliasInfo(position + entryLength * i, entryLength);
}

// A single cast-out decides the type for the whole batch: one cast-out merged with two node
// failures is reported as kSReqTypeCastOut.
int SFailureProtocol::ProtocolNotificationType() const
{
    return castOutCount != 0 ? kSReqTypeCastOut : kSReqTypeFailureLeave;
}

// Builds the client notice from the protocol's state and replaces the previous one. If the state
// fits no outcome, it returns 0 and suppNotice stays null, which SendLocalNotification and
// NotifyCastOutProviders test for.
int SFailureProtocol::BuildNotification()
{
    delete suppNotice;
    suppNotice = nullptr;
    const bool nPhase = numPhases == 2;
    uint32_t fields = kSuppNoticeProtocolTokenField | kSuppNoticePhaseInfoField | kSuppNoticeProposingProviderField |
                      kSuppNoticeWhatsChangedField;
    uint32_t changed = 0;
    AddPhaseValueFields(&fields, &changed);
    // Membership details are sent in a one-phase failure, in phase 1, on any rejection, and on an
    // approval if this daemon has local cast-outs. An approval in phase 2 without local cast-outs
    // leaves them out.
    const bool membership = !nPhase || thisPhase == 1 || (localCastOutCount > 0 && IsProtocolApproved()) ||
                            IsProtocolRejected();
    if (membership) {
        fields |= kSuppNoticeCurrentProvidersField | kSuppNoticeChangingProvidersField | kSuppNoticeLeaveInfoField |
                  kSuppNoticeCurrentGroupStateField;
        if (!nPhase)
            changed |= GR_SV_UPDATED_MEMBERSHIP;
        else if (thisPhase == 1)
            changed |= GR_SV_PROPOSED_MEMBERSHIP;
        AddSourceStateFields(&fields, &changed);
    }
    int noticeType = kSNoTypeNPhase;
    if (!AddMembershipOutcomeFields(&fields, &changed, &noticeType)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Bad protocol state [" << state
                     << "] trying to generate notifications!" << endl;
        WriteData(_traceStream);
        HA_ASSERT(0);
        return 0;
    }
    suppNotice = new SSuppNotice(this, ESSuppNoticeTypes(noticeType), ESSuppRequestTypes(ProtocolNotificationType()));
    return suppNotice->CreateProtocolNotification(fields, changed, myGroup->NumProviders(), changingCount,
                                                  changingCount, 0, sizeOf(myGroup->stateValue),
                                                  sizeOf(proposedStateValue), sizeOf(providerMessage),
                                                  sizeOf(sourceStateValue), nullptr);
}
