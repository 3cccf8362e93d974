// The expel protocol: the proposer's daemon resolves and checks the targets and sends
// the request to the leader, which checks it again and broadcasts it; every daemon marks
// the targets as being expelled (its own then answer through their deactivate step), and
// at approval removes them from the group and deletes their records.
#include <grsv_expel_protocol.h>

#include <string.h>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_member_trace.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_names.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

// Constructors raise the first counter and the destructor raises the second, so their difference
// is the number of expel protocols now alive.
long SExpelProtocol::numberOfSExpelProtocolsConstructed = 0;
long SExpelProtocol::numberOfSExpelProtocolsDestructed = 0;

namespace {

// An absent state value counts as zero bytes, so BuildNotification can size its buffer without
// testing each pointer itself.
int sizeOf(const SStateValue *value)
{
    return value != nullptr ? value->GetSize() : 0;
}

// Rounds up to the next multiple of four and leaves multiples alone: 5 gives (5 + 3) & ~3 = 8,
// while 8 gives 11 & ~3 = 8 and 0 stays 0.
size_t pad4(size_t n)
{
    return (n + 3) & ~static_cast<size_t>(3);
}

} // namespace

// Builds the protocol from a raw request, before any group is attached: the base gets a null
// group, and the targets stay plain ids until IsProtocolValid resolves them. The object takes over
// both the targets array, which must come from new[], and the flag. A null array or a count that
// is not positive is stored as expelCount 0, so the loops over expelTargets do not run.
SExpelProtocol::SExpelProtocol(const SProtocolToken &token, uint16_t phases, uint16_t seconds, uint16_t deactPhase,
                               int targetCount, SProviderId *targets, STSuppNames *flag, SSuppContainer *request)
    : SVProtocol(kProtExpel, nullptr, nullptr, request), expelCount(targets != nullptr && targetCount > 0 ? targetCount : 0),
      expelTargets(targets), deactivatePhase(deactPhase)
{
    ++numberOfSExpelProtocolsConstructed;
    protocolToken = token;
    numPhases = phases;
    thisPhase = 1;
    timeLimit = seconds;
    currentDefaultVote = SVote::kSuppVoteNoneGiven;
    SetExpelFlag(flag);
}

// Builds an empty protocol for a known group, with phases and time limit at zero and no targets.
// Constructing it has a side effect: it registers itself with the group's protocol manager as the
// executing protocol.
SExpelProtocol::SExpelProtocol(SGroup *group) : SVProtocol(kProtExpel, group, nullptr, nullptr)
{
    ++numberOfSExpelProtocolsConstructed;
    numPhases = 0;
    thisPhase = 0;
    timeLimit = 0;
    // A group that is already primed must have its attributes; one that is not yet primed may lack
    // them.
    HA_ASSERT(!group->AreWePrimed() || NULL != group->attributes);
    if (group->protocolManager != nullptr)
        group->protocolManager->SetExecutingProtocol(this);
}

// Frees the entry array, the raw ids and the flag, but not the providers the entries point to.
// Those records belong to the group until DeleteFailedMembers passes them on.
SExpelProtocol::~SExpelProtocol()
{
    delete[] changingMembers;
    delete[] expelTargets;
    delete deactivateFlag;
    ++numberOfSExpelProtocolsDestructed;
}

// Adds a trace line when the targets are all the providers the group has, and then leaves the run
// to the base. The expel goes ahead in that case too.
void SExpelProtocol::Execute()
{
    // The base takes the completed, waiting and post-broadcast cases; the trace is for a
    // protocol about to run.
    if (!(state & (kPrStatCompleted | kPrStatExecutingNeedsVotes | kPrStatExecutingPostBroadcast)) &&
        myGroup->NumProviders() == changingCount) {
        _traceStream << TRACE_FYI << GRSV_HERE << "In expel protocol, attempting to expel all remaining providers! "
                     << myGroup->Name().c_str() << " ";
        WriteData(_traceStream);
    }
    SVProtocol::Execute();
}

// Sits in front of the base step so that the targets are marked before an outcome handler can
// remove them or clear the list. A completed protocol is left alone, because its entries may
// already be gone.
void SExpelProtocol::ExecutePostBroadcast()
{
    if (state & kPrStatCompleted)
        return;
    // The first broadcast marks the targets: from now on their daemons answer for them.
    // It is the first this daemon sees, whatever its phase: a leader's broadcast that
    // begins past phase 1 would otherwise approve an expel of unmarked providers.
    if (!membersMarked) {
        // Set before the loop and not cleared in this method, so broadcasts of later phases do not
        // mark the targets a second time.
        membersMarked = true;
        for (SVSuppIndex i = 0; i < changingCount; ++i) {
            changingMembers[i].provider->YouAreBeingExpelled(deactivatePhase);
            // Local targets also get this protocol as the one they vote in. Both outcome handlers
            // undo the link, and do so just where it still points here.
            if (changingMembers[i].isLocal)
                changingMembers[i].provider->SetVotingProtocol(this);
        }
    }
    SVProtocol::ExecutePostBroadcast();
}

// Works in two stages. While changingCount is 0 the request is still raw: its numbers are checked,
// then its ids are turned into provider entries. Once entries exist, a second call skips both
// steps and repeats the base check and the check of the group's client levels. Returns 1 if no
// error is set; otherwise it marks the state as in error and returns 0.
Boolean SExpelProtocol::IsProtocolValid()
{
    // A client's request that cannot be one is refused before anything of it is built.
    if (errorCondition == kProtErrNoError && changingCount == 0) {
        int code = 0;
        const char *why = ExpelRequestFault(numPhases, deactivatePhase,
                                            deactivateFlag != nullptr ? deactivateFlag->GetText() : nullptr,
                                            static_cast<size_t>(deactivateFlagLength),
                                            static_cast<size_t>(expelCount), &code);
        if (why != nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Expel request refused: " << why << endl;
            // Keeps the exact code for the client, since errorCondition is coarser. Three phases,
            // for example, give GR_SV_NOT_OK here but kProtErrNotSupported below, and
            // DelayedErrorCode later returns the stored GR_SV_NOT_OK.
            refusedCode = code;
            errorCondition = code == GR_SV_UNKNOWN_PROVIDER ? kProtErrNoProvider : kProtErrNotSupported;
        }
    }
    // The order of the conditions matters: the base check runs before the targets are looked up,
    // and it also runs for a protocol whose entries already exist.
    if (errorCondition == kProtErrNoError && SVProtocol::IsProtocolValid() && changingCount == 0 && expelCount > 0) {
        for (int i = 0; i < expelCount; ++i) {
            SProvider *target = myGroup->FindProvider(&expelTargets[i]);
            // One unknown target, or one below the required client level, refuses the whole
            // request. Targets that were resolved before it are not expelled on their own.
            if (target == nullptr) {
                errorCondition = kProtErrNoProvider;
                break;
            }
            if (target->GetClientLevel() < ourSuppExpelLevel) {
                errorCondition = kProtErrNotSupported;
                break;
            }
            // A target named twice is expelled once: its record is deleted once.
            if (!MyExpelProtocol(target))
                AppendChangingMember(target, kSuppFailureExpulsion);
        }
        // The raw ids are used up here, whether or not the loop succeeded. From now on
        // changingMembers is the one list of targets, so WriteChangingIDs does not print a target
        // twice, and the null pointer keeps the destructor from freeing the array again.
        expelCount = 0;
        delete[] expelTargets;
        expelTargets = nullptr;
    }
    // Catches a request that ends up with no resolved target although nothing has set an error,
    // for instance when the base check returns false without giving a reason.
    if (errorCondition == kProtErrNoError && changingCount == 0)
        errorCondition = kProtErrNoProvider;
    // This looks at the group's providers and not just at the targets: a positive result refuses
    // the expel even if each target passed its own level check.
    if (errorCondition == kProtErrNoError && myGroup->CheckProvidersClientLevel(ourSuppExpelLevel, 0) > 0)
        errorCondition = kProtErrNotSupported;
    if (errorCondition == kProtErrNoError)
        return 1;
    state |= kPrStatInError;
    _traceStream << TRACE_FYI << GRSV_HERE << "Expel protocol is in error with ";
    WriteProtocolError(_traceStream);
    _traceStream << endl;
    return 0;
}

// A refusedCode of 0 means that the request checks found nothing, so the base derives the code
// from its own state.
int SExpelProtocol::DelayedErrorCode() const
{
    return refusedCode != 0 ? refusedCode : SVProtocol::DelayedErrorCode();
}

int SExpelProtocol::AppendChangingMember(SProvider *provider)
{
    return AppendChangingMember(provider, kSuppFailureExpulsion);
}

// Adds an entry without looking for duplicates, so a caller that may meet the same provider twice
// has to ask MyExpelProtocol first, as IsProtocolValid does. The provider must not be null.
// Returns the new number of entries.
int SExpelProtocol::AppendChangingMember(SProvider *provider, ESuppFailureReasons reason)
{
    // The array grows by a fixed step when it is full. Growing replaces the array, so a reference
    // to an entry must not be kept across a call.
    if (changingCount >= changingMemberSlots) {
        const SVSuppIndex slots = changingMemberSlots + kChangingMembersBaseSlots;
        auto *grown = new SuppArrayEntry[static_cast<size_t>(slots)];
        for (SVSuppIndex i = 0; i < changingCount; ++i)
            grown[i] = changingMembers[i];
        delete[] changingMembers;
        changingMembers = grown;
        changingMemberSlots = slots;
    }
    SuppArrayEntry &e = changingMembers[changingCount++];
    e.provider = provider;
    e.reason = reason;
    // Locality is recorded once, here, and counted in localChangingCount. NotifyExpelledProviders
    // relies on the two agreeing, because it stops after that many local entries.
    e.isLocal = provider->IsLocalMember();
    if (e.isLocal)
        ++localChangingCount;
    return changingCount;
}

// True for an approved expel alone, the one outcome in which this class takes providers out of the
// group. A rejection leaves the membership as it was.
Boolean SExpelProtocol::SendLowestGroupInfo() const
{
    return (state & kPrStatApproved) != 0;
}

// Takes ownership of the flag and frees the previous one. Passing the flag already held is allowed
// and just refreshes the length. Pointer and length have to change together, since FillExpelInfo
// writes the stored length and then the bytes.
void SExpelProtocol::SetExpelFlag(STSuppNames *flag)
{
    if (flag != deactivateFlag)
        delete deactivateFlag;
    deactivateFlag = flag;
    deactivateFlagLength = flag != nullptr ? flag->GetSize() : 0;
}

// Traces the wrong count and the protocol's data before it returns false, so the details are
// written by the time the caller's HA_ASSERT sees the result.
bool SExpelProtocol::countMatches(int count, const char *what)
{
    if (count == changingCount)
        return true;
    _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: " << what << " asked for " << count << " members, protocol has "
                 << changingCount << endl;
    WriteData(_traceStream);
    return false;
}

// Writes the count and then the ids in entry order, in client or daemon form. Returns the position
// just past the last byte, which lets FillExpelInfo continue from there.
uint8_t *SExpelProtocol::FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external)
{
    // The writers size the block from changingCount: another count is our own fault.
    HA_ASSERT(countMatches(count, "FillChangingProviders"));
    position = StoreIntegerCount(position, uint32_t(changingCount), countWidth);
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        const SProviderId *id = changingMembers[i].provider->GetProviderId();
        position = external ? id->FlattenClient(position) : id->FlattenDaemon(position);
    }
    return position;
}

// Writes eight bytes per target, a four-byte reason and a four-byte zero, so three targets take 24
// bytes. No count or id is included: a reader has to match the entries by their order.
uint8_t *SExpelProtocol::FillLeaveInfo(int count, uint8_t *position)
{
    HA_ASSERT(countMatches(count, "FillLeaveInfo"));
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        position = StoreIntegerCount(position, uint32_t(GetUserLeaveReason(kSuppFailureExpulsion)), 4);
        position = StoreIntegerCount(position, 0, 4);
    }
    return position;
}

// Gives the room FillExpelInfo needs, without needing a protocol object. No targets and a 5-byte
// flag give 12 + 0 + 8 = 20. The three field widths passed to FillExpelInfo must not total more
// than 12, or the block outgrows this size. Negative counts and lengths are taken as 0.
size_t SExpelProtocol::ExpelBlockBytes(int count, int flagLength, Boolean external)
{
    const size_t idBytes = external ? SProviderId::kClientSize : SProviderId::kDaemonSize;
    return 12 + pad4(idBytes * static_cast<size_t>(count > 0 ? count : 0)) +
           pad4(static_cast<size_t>(flagLength > 0 ? flagLength : 0));
}

// Lays the block out as deactivate phase, flag length, target count, ids and then the flag. The
// length is written even without a flag, as 0, and the block then ends after the padded ids.
uint8_t *SExpelProtocol::FillExpelInfo(int phaseWidth, int flagLengthWidth, int countWidth, uint8_t *position,
                                       Boolean external)
{
    uint8_t *start = position;
    position = StoreIntegerCount(position, deactivatePhase, phaseWidth);
    position = StoreIntegerCount(position, uint32_t(deactivateFlagLength), flagLengthWidth);
    position = FillChangingProviders(changingCount, countWidth, position, external);
    // Alignment is measured from the start of the block and not from the memory address: after 14
    // bytes the flag begins at offset 16.
    position = start + pad4(static_cast<size_t>(position - start));
    if (deactivateFlag != nullptr && deactivateFlagLength > 0) {
        deactivateFlag->FlattenBytes(reinterpret_cast<char *>(position));
        const size_t padded = pad4(static_cast<size_t>(deactivateFlagLength));
        // Clears the bytes between the end of the flag and the next multiple of four. A 5-byte
        // flag is followed by three zero bytes.
        memset(position + deactivateFlagLength, 0, padded - static_cast<size_t>(deactivateFlagLength));
        position += padded;
    }
    return position;
}

// Once the outcome is known, the local targets are added on top of the group's local members. With
// NumLocalMembers at 4 and one local target, the result is 4 while voting goes on and 5 after
// approval or rejection.
int SExpelProtocol::NumberLocalsToBeNotified()
{
    int n = myGroup->NumLocalMembers();
    if (localChangingCount != 0 && (state & (kPrStatApproved | kPrStatRejected)))
        n += localChangingCount;
    return n;
}

// Compares record addresses and not ids. This finds a target named twice as long as both lookups
// return the same provider record.
Boolean SExpelProtocol::MyExpelProtocol(const SProvider *provider) const
{
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].provider == provider)
            return 1;
    return 0;
}

// Prints whichever form of the target list exists: resolved entries, raw ids, or neither. The last
// case is the normal one after DeleteFailedMembers has set changingCount to 0.
void SExpelProtocol::WriteData(TraceStream &ts)
{
    ts << "SExpelProtocol: ";
    SVProtocol::WriteData(ts);
    if (changingCount > 0) {
        ts << "Have[" << changingCount << "] targeted members in [" << changingMemberSlots << "] slots, list: ";
        for (SVSuppIndex i = 0; i < changingCount; ++i)
            ts << " " << *changingMembers[i].provider->GetProviderId() << (changingMembers[i].isLocal ? "(local)" : "");
    } else if (expelCount > 0) {
        ts << "Have[" << expelCount << "] (raw) targeted members:";
        for (int i = 0; i < expelCount; ++i)
            ts << " " << expelTargets[i];
    } else {
        ts << "Expelled providers have been deleted!";
    }
    ts << endl;
    if (deactivateFlag != nullptr) {
        ts << "Deactivate flag:";
        WriteEscapedBytes(ts, deactivateFlag->GetText(), static_cast<size_t>(deactivateFlag->GetSize()));
        ts << endl;
    } else {
        ts << "No deactivate flag given." << endl;
    }
}

void SExpelProtocol::WriteChangingIDs(TraceStream &ts, int)
{
    ts << " expellees ";
    for (int i = 0; i < expelCount; ++i)
        ts << (i > 0 ? "," : "") << expelTargets[i];
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        ts << (i > 0 || expelCount > 0 ? "," : "") << *changingMembers[i].provider->GetProviderId();
    ts << endl;
}

// Guards the three outcome handlers. On true they return at once, so the base handler and the
// manager's counters are skipped as well.
bool SExpelProtocol::noMembers(const char *outcome)
{
    if (changingCount > 0)
        return false;
    _traceStream << TRACE_ERROR << GRSV_HERE << "In " << outcome << " expel protocol with no changing members." << endl;
    WriteData(_traceStream);
    return true;
}

// Takes the targets out of the group but keeps their records, which the notifications still need.
// The change is traced first, and the second argument of RemoveRealProvider is true for the last
// target alone. Returns the result of the last removal, which ApprovedPostBroadcast treats as the
// number of providers left.
int SExpelProtocol::RemoveChangingMembersFromGroup()
{
    TraceGroupChange(myGroup, "Expelled", "Expelled", changingCount,
                     [this](int i) { return changingMembers[i].provider->GetProviderId(); });
    int result = myGroup->NumProviders();
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        result = myGroup->RemoveRealProvider(changingMembers[i].provider, i == changingCount - 1);
    return result;
}

// Passes the notice to the targets on this daemon through their deactivate step. It must run while
// the entries still hold their providers, thus before DeleteFailedMembers. A mismatch with
// localChangingCount is traced and does not stop the protocol.
void SExpelProtocol::NotifyExpelledProviders()
{
    if (localChangingCount == 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "No expelled providers to notify." << endl;
        return;
    }
    int notified = 0;
    for (SVSuppIndex i = 0; i < changingCount && notified < localChangingCount; ++i) {
        if (!changingMembers[i].isLocal)
            continue;
        changingMembers[i].provider->DeactivateTheProvider(suppNotice, this);
        ++notified;
    }
    if (notified != localChangingCount) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Protocol says [" << localChangingCount
                     << "] expelled providers, but notified[" << notified << "]." << endl;
        WriteData(_traceStream);
    } else {
        _traceStream << TRACE_FYI << GRSV_HERE << "Notified[" << notified << "] expelled providers." << endl;
    }
}

void SExpelProtocol::DeleteFailedMembers()
{
    const SVSuppIndex count = changingCount;
    for (SVSuppIndex i = 0; i < count; ++i) {
        SProvider *p = changingMembers[i].provider;
        // A provider may expel itself. The protocol then has to give up its proposer before that
        // record is handed over below.
        if (p == proposer) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Provider " << *p->GetProviderId()
                         << " expelled itself from the group.  Love it!" << endl;
            DisownProtocol();
        }
        if (p->GetVotingProtocol() == this)
            p->SetVotingProtocol(nullptr);
        // The entry is cleared before the call that ends the record's life, so this list no longer
        // points to it. After that call p must not be used.
        changingMembers[i].provider = nullptr;
        p->YourExpelWasApproved(myGroup);
    }
    // With both counts at zero, WriteData reports the providers as deleted, and a further outcome
    // handler would stop in noMembers.
    changingCount = 0;
    localChangingCount = 0;
}

// The order is fixed: the targets leave the group, the base handles the approval with the reduced
// membership, local targets are notified, and the records go last because the notification still
// uses them.
void SExpelProtocol::ApprovedPostBroadcast()
{
    if (noMembers("approved"))
        return;
    const int remaining = RemoveChangingMembersFromGroup();
    SVProtocol::ApprovedPostBroadcast();
    // With nobody left there is no notification to hand them (nor a script to run).
    if (remaining != 0)
        NotifyExpelledProviders();
    DeleteFailedMembers();
    myGroup->protocolManager->IncrApprovedExpels();
}

void SExpelProtocol::RejectedPostBroadcast()
{
    if (noMembers("rejected"))
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << "Rejection of an expel protocol! ";
    WriteData(_traceStream);
    // The targets stay in the group. Each loses its link to this protocol, unless it already votes
    // in another one, and is told of the rejection before the base finishes.
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        SProvider *p = changingMembers[i].provider;
        if (p->GetVotingProtocol() == this)
            p->SetVotingProtocol(nullptr);
        p->YourExpelWasRejected();
    }
    SVProtocol::RejectedPostBroadcast();
    myGroup->protocolManager->IncrRejectedExpels();
}

void SExpelProtocol::ContinuingPostBroadcast()
{
    if (noMembers("continuing"))
        return;
    SVProtocol::ContinuingPostBroadcast();
    // The source group's state travels in the first phase only.
    if (thisPhase == 1)
        SetSourceStateValue(nullptr);
}

// Builds the request to the leader from the resolved entries, so IsProtocolValid has to have run
// on a raw request before. One reason, kSuppFailureExpulsion, covers the whole list. The previous
// message is freed and the new size returned.
int SExpelProtocol::BuildMessage()
{
    std::vector<SProviderId> ids;
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        ids.push_back(*changingMembers[i].provider->GetProviderId());
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(SDaemonMessage::kExpelRequestMsg, myGroup, this, protocolToken, proposer);
    daemonMessageSize = daemonMessage->CreateExpelRequest(changingCount, numPhases, timeLimit, kSuppFailureExpulsion,
                                                          ids.data(), deactivatePhase, deactivateFlag);
    return daemonMessageSize;
}

int SExpelProtocol::BuildBroadcast()
{
    // The form with the expel details is used for a one-phase expel and for the undecided first
    // phase of a two-phase one. Later phases, and a two-phase expel that is already decided, use
    // the base's broadcast.
    if (thisPhase > 1 || (numPhases == 2 && (state & (kPrStatApproved | kPrStatRejected))))
        return SVProtocol::BuildBroadcast();
    daemonMessageSize = 0;
    const SDaemonMessage::ESDaemonMsgType type =
        numPhases == 2 ? SDaemonMessage::kFirstPhaseBcastMsg : SDaemonMessage::kOnePhaseBcastMsg;
    if (TRACEABLE(TRACE_FYI)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Build expel bcast for " << myGroup->Name().c_str() << ", expellees:";
        for (SVSuppIndex i = 0; i < changingCount; ++i)
            _traceStream << " " << *changingMembers[i].provider->GetProviderId();
        _traceStream << ", providers:";
        for (const SProvider *p : myGroup->ProvidersInOrder())
            _traceStream << " " << *p->GetProviderId();
        _traceStream << endl;
    }
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(type, myGroup, this, protocolToken, proposer);
    daemonMessageSize =
        daemonMessage->CreateProtocolBcast(kProtExpel, kBcastHasExpelInfo, state, changingCount, 0, deactivateFlagLength);
    return daemonMessageSize;
}

// Collects two bit sets, one for the fields present and one for what changed, and then lets the
// state choose the notice type. The old notice is dropped first, so suppNotice stays null if the
// state fits no type.
int SExpelProtocol::BuildNotification()
{
    delete suppNotice;
    suppNotice = nullptr;
    const bool nPhase = numPhases == 2;
    uint32_t fields = kSuppNoticeProtocolTokenField | kSuppNoticePhaseInfoField | kSuppNoticeProposingProviderField |
                      kSuppNoticeWhatsChangedField | kSuppNoticeExpelInfoField;
    uint32_t changed = GR_SV_EXPEL_INFORMATION;
    int expelSize = 0, leaveCount = 0;
    AddPhaseValueFields(&fields, &changed);
    // Membership lists and group state go out in a one-phase expel, in phase 1, on any rejection,
    // and on an approval if this daemon has local targets. With a 5-byte flag expelSize becomes 6.
    if (!nPhase || thisPhase == 1 || (localChangingCount > 0 && (state & kPrStatApproved)) ||
        (state & kPrStatRejected)) {
        fields |= kSuppNoticeCurrentProvidersField | kSuppNoticeChangingProvidersField |
                  kSuppNoticeCurrentGroupStateField;
        expelSize = deactivateFlagLength + 1;
        if (!nPhase)
            changed |= GR_SV_UPDATED_MEMBERSHIP;
        else if (thisPhase == 1)
            changed |= GR_SV_PROPOSED_MEMBERSHIP;
        AddSourceStateFields(&fields, &changed);
    }
    ESSuppNoticeTypes type;
    if (state & kPrStatApproved) {
        type = kSNoTypeApproved;
        AddApprovedMembershipFields(&fields, &changed);
        fields |= kSuppNoticeLeaveInfoField;
        leaveCount = changingCount;
        // Needed again here: an approval in phase 2 without local targets skips the block above
        // and would otherwise leave expelSize at 0.
        expelSize = deactivateFlagLength + 1;
    } else if (state & kPrStatRejected) {
        type = kSNoTypeRejected;
        changed |= GR_SV_REJECTED_MEMBERSHIP;
        expelSize = deactivateFlagLength + 1;
    } else if (state & kPrStatContinuing) {
        type = kSNoTypeNPhase;
        changed |= GR_SV_ONGOING_MEMBERSHIP;
    } else {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Bad protocol state [" << state
                     << "] trying to generate notifications!" << endl;
        WriteData(_traceStream);
        HA_ASSERT(0 == "expel notification outside approved, rejected or continuing");
        return 0;
    }
    suppNotice = new SSuppNotice(this, type, ESSuppRequestTypes(ProtocolNotificationType()));
    return suppNotice->CreateProtocolNotification(fields, changed, myGroup->NumProviders(), changingCount, leaveCount,
                                                  expelSize, sizeOf(myGroup->stateValue), sizeOf(proposedStateValue),
                                                  sizeOf(providerMessage), sizeOf(sourceStateValue), nullptr);
}

int SExpelProtocol::ProtocolNotificationType() const
{
    return kSReqTypeExpel;
}

// ---- a client's request

namespace {

// Tells the proposer by a delayed error notice and returns the same code, so the caller can refuse
// and return in one statement. The proposer must not be null.
int refuse(SProvider *proposer, const SProtocolToken &token, int code, const char *why)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Expel request of " << *proposer->GetProviderId() << " refused: " << why
                 << endl;
    SSuppNotice notice(kSNoTypeDelayedError, kSReqTypeExpel);
    notice.CreateDelayedErrorNotification(token, code, nullptr);
    proposer->SendMessage(&notice);
    return code;
}

} // namespace

// Sets *code before each test, so an early return leaves the code that fits the fault, and passing
// all tests resets it to 0. With one phase, deactivate phases 0 and 1 pass and 2 is refused; with
// two phases, any value up to 65535 passes.
const char *ExpelPhasesFault(uint16_t numPhases, uint32_t deactivatePhase, int *code)
{
    *code = GR_SV_NOT_OK;
    if (numPhases != 1 && numPhases != 2)
        return "bad number of phases";
    *code = GR_SV_INVALID_DEACTIVATE_PHASE;
    // A one-phase expel has only its one step to run the scripts in.
    if (numPhases == 1 && deactivatePhase > 1)
        return "deactivate phase past a one-phase expel";
    // The protocol stores this phase in 16 bits, where 65536 would turn into 0.
    if (deactivatePhase > 0xFFFF)
        return "deactivate phase past 65535";
    *code = 0;
    return nullptr;
}

// Holds the request rules shared by SubmitClientExpel and IsProtocolValid. The tests run in a
// fixed order, so a request with several faults reports the first: bad phases before a bad flag,
// and a bad flag before an empty target list.
const char *ExpelRequestFault(uint16_t numPhases, uint32_t deactivatePhase, const void *flag, size_t flagLength,
                              size_t targetCount, int *code)
{
    if (const char *why = ExpelPhasesFault(numPhases, deactivatePhase, code))
        return why;
    *code = GR_SV_NOT_OK;
    if (flagLength > 0 && (flag == nullptr || !ExpelFlagAcceptable(flag, flagLength)))
        return "deactivate flag holds a NUL or is too long";
    if (targetCount > kMaxExpelTargets)
        return "too many targets";
    *code = GR_SV_UNKNOWN_PROVIDER;
    if (targetCount == 0)
        return "no target";
    *code = 0;
    return nullptr;
}

// Checks a client's request and hands it to the proposer as a new protocol. A return of 0 means
// that it was handed over, not that the expel was approved. A refusal returns its code and also
// sends a notice, except for a null proposer, where there is nobody to notify.
int SubmitClientExpel(SProvider *proposer, const std::vector<SProviderId> &targets, uint16_t numPhases,
                      uint16_t timeLimit, uint16_t deactivatePhase, const std::string &flag)
{
    if (proposer == nullptr)
        return GR_SV_NOT_OK;
    SGroup *group = proposer->GetGroup();
    const SProtocolToken token = group != nullptr ? group->protocolToken : SProtocolToken();
    if (group == nullptr)
        return refuse(proposer, token, GR_SV_UNKNOWN_GROUP, "no group");
    // A client that gives no phase count gets the group's join settings, and the time limit it
    // passed is replaced too. Without attributes both values stay and the phase count faces the
    // check below.
    if (numPhases == kSuppNoPhases && group->attributes != nullptr) {
        numPhases = group->attributes->GetJoinPhases();
        timeLimit = group->attributes->GetJoinTimeLimit();
    }
    int code = 0;
    if (const char *why = ExpelRequestFault(numPhases, deactivatePhase, flag.data(), flag.size(), targets.size(), &code))
        return refuse(proposer, token, code, why);
    auto *ids = new SProviderId[targets.size()];
    // Node and instance are copied from the client's id; the third part is set to 0 whatever the
    // client sent.
    for (size_t i = 0; i < targets.size(); ++i)
        ids[i] = SProviderId(targets[i].node, targets[i].instance, static_cast<unsigned short>(0));
    // The protocol takes over ids and the flag object. An empty flag becomes a null pointer with
    // length 0. The flag has passed the check that refuses an embedded NUL, so c_str() carries it
    // whole.
    auto *expel = new SExpelProtocol(token, numPhases, timeLimit, deactivatePhase, static_cast<int>(targets.size()), ids,
                                     flag.empty() ? nullptr : new STSuppNames(flag.c_str()), nullptr);
    proposer->HandleProtocolProposalMessage(proposer->GetProviderId(), expel);
    return 0;
}
