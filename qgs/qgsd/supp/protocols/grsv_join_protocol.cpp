// The join protocol: what a joiner's daemon checks and sends to the leader, what the leader
// broadcasts, and what every daemon does with each broadcast (notify, vote, make the
// joiners providers or drop them). The base drives the phases; this class supplies the
// joiners, the checks and the join's message and notification layouts.
#include <grsv_join_protocol.h>

#include <string>

#include <grsv_group_adapt_mbr.h>
#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_member_trace.h>
#include <grsv_meta_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

// Both counters only grow: initJoin, which each of the four constructors calls, raises the first
// and the destructor raises the second. Their difference is the number of joins now alive.
long SJoinProtocol::numberOfSJoinProtocolsConstructed = 0;
long SJoinProtocol::numberOfSJoinProtocolsDestructed = 0;

namespace {

// Set at construction, never read: finds a join in a core image.
constexpr int32_t kJoinMarker = 0x4A4F494E;

// An absent value counts as 0 bytes here, which lets BuildNotification pass state, proposal,
// message and source state without testing each for null. MembershipFits differs for the source
// state: there -1 means absent and 0 means present but empty.
int sizeOf(const SStateValue *value)
{
    return value != nullptr ? value->GetSize() : 0;
}

// Traces only. The caller decides what the refusal means: the client-request constructor records
// an error that is reported later, while the proposer-and-joiner constructor asserts.
void traceAMHMRefusal(const SGroupName &name)
{
    _traceStream << TRACE_ERROR << GRSV_HERE << "Non-AM/HM provider attempting to join AM/HM group ["
                 << static_cast<const STSuppNames &>(name) << "]"
                 << endl;
}

} // namespace

// Common part of the constructors, run after their initializer lists because it reads
// groupAttributes. withJoiner is tested first, so the constructor that sets no attributes passes 0
// and leaves before they are looked at. Without attributes the phases, time limit, default vote
// and batching flag are not set here.
void SJoinProtocol::initJoin(Boolean withJoiner)
{
    ++numberOfSJoinProtocolsConstructed;
    changingMemberFlag = kJoinMarker;
    newStateValue = 0;
    haveStateValue = 0;
    havePBM = 0;
    if (!withJoiner || groupAttributes == nullptr)
        return;
    numPhases = groupAttributes->GetJoinPhases();
    thisPhase = 1;
    timeLimit = groupAttributes->GetJoinTimeLimit();
    currentDefaultVote = SVote::ESuppVoteValue(groupAttributes->GetDefaultVote());
    // Only the starting value: BatchTogether clears it on a join that shares an instance with the
    // one it was to be merged into, after which that join is no longer merged.
    batchingAllowed = groupAttributes->BatchJoinsAllowed();
}

// A join made from a client's request. It takes over the attributes passed in and deletes them in
// the destructor, so the caller must not free them or share them with another join. The joiner is
// in the list and the phase values are set before the group gets to see the join.
SJoinProtocol::SJoinProtocol(SProvider *member, SGroup *group, SGroupAttributes *attributes, SSuppContainer *request)
    : SVProtocol(kProtJoin, group, member, request), requestProvider(member), groupAttributes(attributes)
{
    initJoin(1);
    AppendChangingMember(member);
    // The client's request: its provider holds it until the join lets go, also when the
    // join ends before this constructor returns.
    member->SetLastProtocol(this);
    // Kept, with its error, so that the client hears of the refusal as a delayed error.
    if (SGroupAdaptMbr::AdapterGroup(&attributes->groupName) && !member->IsItAnAMHMProvider()) {
        traceAMHMRefusal(attributes->groupName);
        // Set before the group is handed the join. IsProtocolValid runs its own checks only while
        // no error is set, so this code survives and is the one reported.
        errorCondition = kProtErrInvalidGroup;
    }
    // Handing over comes last because the join may already be over when it returns; nothing after
    // this point touches the join. Without a group, a new one is built around this join, its
    // joiner and its attributes.
    if (group != nullptr)
        group->JoinTheGroup(this);
    else
        SetGroup(new SGroup(this, member, groupAttributes));
}

// A join without a client request, for a group that must exist. The group's attributes are copied
// because the destructor deletes what the join holds; sharing the pointer would free the group's
// own. With joinNow 0 the caller has to hand the join to the group itself.
SJoinProtocol::SJoinProtocol(SProvider *member, SGroup *group, Boolean joinNow)
    : SVProtocol(kProtJoin, group, member, nullptr), requestProvider(member),
      groupAttributes(group->attributes != nullptr ? new SGroupAttributes(*group->attributes) : nullptr)
{
    initJoin(1);
    AppendChangingMember(member);
    if (joinNow)
        group->JoinTheGroup(this);
}

// A join that starts with no joiner, no requester and no phases, and makes itself the group's
// executing protocol if the group has a manager. The post-broadcast steps do nothing for it as
// long as its joiner list is empty.
SJoinProtocol::SJoinProtocol(SGroup *group) : SVProtocol(kProtJoin, group, nullptr, nullptr)
{
    initJoin(0);
    numPhases = 0;
    thisPhase = 0;
    timeLimit = 0;
    if (group->protocolManager != nullptr)
        group->protocolManager->SetExecutingProtocol(this);
}

// Here the proposer and the joiner may be different providers: requestProvider is the proposer,
// while the list holds the joiner. The join is not handed to the group here, so that is left to
// the caller.
SJoinProtocol::SJoinProtocol(SGroup *group, SProvider *proposer, SProvider *joiner)
    : SVProtocol(kProtJoin, group, proposer, nullptr), requestProvider(proposer),
      groupAttributes(group->attributes != nullptr ? new SGroupAttributes(*group->attributes) : nullptr)
{
    initJoin(1);
    SProvider *_joiner = joiner;
    if (!_joiner->IsItAnAMHMProvider()) {
        traceAMHMRefusal(group->attributes != nullptr ? group->attributes->groupName : SGroupName());
        HA_ASSERT(_joiner->IsItAnAMHMProvider());
    }
    AppendChangingMember(joiner);
}

// Frees the attributes and the array of entries, but not the providers the entries point to.
// WriteData still walks the list, so a provider that has been deleted must have left the list, or
// the count must be 0, before the join is destroyed.
SJoinProtocol::~SJoinProtocol()
{
    if (stickyContainer != nullptr)
        _traceStream << TRACE_FYI << GRSV_HERE << " Destruct join protocol [" << static_cast<const void *>(this)
                     << "], cancel sticky_submit, container[" << static_cast<const void *>(stickyContainer) << "]."
                     << endl;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing protocol" << endl;
        WriteData(_traceStream);
    }
    delete groupAttributes;
    delete[] changingMembers;
    ++numberOfSJoinProtocolsDestructed;
}

// May be called repeatedly, and the state bits decide what is left to do. A completed join or one
// waiting for votes returns at once, one in its post-broadcast step resumes there, and any other
// goes on to the base.
void SJoinProtocol::Execute()
{
    if (state & (kPrStatCompleted | kPrStatExecutingNeedsVotes))
        return;
    if (state & kPrStatExecutingPostBroadcast) {
        ExecutePostBroadcast();
        return;
    }
    // A target group's join carries the source group's state value in its first phase.
    if (myGroup->MeBeTargetGroup() && myGroup->sourceGroup != nullptr) {
        // The previous copy is dropped first, since this path can be taken more than once. The
        // join keeps its own copy, so later changes to the source group's value do not alter what
        // this join sends. If the source group has no value the flag stays 0 and BuildBroadcast
        // leaves the source state out.
        delete sourceStateValue;
        sourceStateValue = nullptr;
        haveSourceStateValue = 0;
        if (myGroup->sourceGroup->stateValue != nullptr) {
            sourceStateValue = new SStateValue(*myGroup->sourceGroup->stateValue);
            haveSourceStateValue = 1;
        }
        myGroup->protocolManager->ClearReflectionProtocol();
    }
    SVProtocol::Execute();
}

// Local joiners are not in the group's provider list yet, so they are pointed at this join here,
// before the base step runs. That happens only in the first phase of a two-phase join that is
// still undecided; an approved or rejected one takes no more votes. MakeChangingMembersReal undoes
// it on approval.
void SJoinProtocol::ExecutePostBroadcast()
{
    if (state & kPrStatCompleted)
        return;
    // In the first phase the local joiners vote like members.
    if (thisPhase == 1 && numPhases == 2 && (state & kPrStatContinuing) &&
        !(state & (kPrStatApproved | kPrStatRejected)))
        for (SVSuppIndex i = 0; i < changingCount; ++i)
            if (changingMembers[i].isLocal)
                changingMembers[i].provider->SetVotingProtocol(this);
    SVProtocol::ExecutePostBroadcast();
}

// The argument is ignored: whatever the caller passes, the base gets 1.
void SJoinProtocol::SendToGL(Boolean)
{
    SVProtocol::SendToGL(1);
}

// Runs the checks as one chain, so the first failure decides the error code and the later checks
// are not made. An error set earlier skips the chain and is reported as it is. On failure
// kPrStatInError is set, which RemoveRejectedJoiners later passes on when it discards the group's
// attributes.
Boolean SJoinProtocol::IsProtocolValid()
{
    // Only CompareAttributes can fill this in, so the trace line below names a reason for
    // mismatched attributes and for no other error.
    String reason;
    // A built-in group's own joins are checked by the group itself.
    if (errorCondition == kProtErrNoError && requestProvider != nullptr && requestProvider != myGroup->qgsProvider) {
        const SProviderId *id = requestProvider->GetProviderId();
        // This flag guards two separate checks: the client levels of the group's providers and of
        // the requester, then the code level. Both end in kProtErrNotSupported, and the trace line
        // tells them apart.
        const Boolean deactOnFailure = groupAttributes != nullptr && groupAttributes->DeactOnFailureAllowed();
        if (requestProvider->IsMemberFailed())
            errorCondition = kProtErrJoinerDied;
        else if (groupAttributes != nullptr && !groupAttributes->NameLengthsAllowed())
            errorCondition = kProtErrNameTooLong;
        else if (!myGroup->JoinsAllowed(requestProvider))
            errorCondition = kProtErrInvalidGroup;
        else if (myGroup->FindInstance(id) != nullptr)
            errorCondition = kProtErrDuplicateInstance;
        else if (groupAttributes != nullptr && !myGroup->CompareAttributes(groupAttributes, reason))
            errorCondition = kProtErrBadAttributes;
        else if (!myGroup->SourceTargetJoinCheck(id))
            errorCondition = kProtErrNoSourceProvider;
        else if (deactOnFailure && (myGroup->CheckProvidersClientLevel(ourSuppDeactOnFailureLevel, 0) > 0 ||
                                    requestProvider->GetClientLevel() < ourSuppDeactOnFailureLevel)) {
            // The requester's own level counts too: a back-level client could not run
            // the script the group would ask of it.
            _traceStream << TRACE_FYI << GRSV_HERE << "DeactivateOnFailure is not supported prior to ClientLevel "
                         << ourSuppDeactOnFailureLevel << endl;
            errorCondition = kProtErrNotSupported;
        } else if (deactOnFailure && !gCodeLevel.WeAreAtLeastThisLevel(CodeLevel::ECodeLevel(ourSuppDeactOnFailureLevel))) {
            _traceStream << TRACE_FYI << GRSV_HERE << "DeactivateOnFailure is not supported in CodeLevel "
                         << gCodeLevel << endl;
            errorCondition = kProtErrNotSupported;
        } else if (!MembershipFits(changingCount)) {
            // No message would carry the group with these joiners to its daemons.
            _traceStream << TRACE_FYI << GRSV_HERE << "Join would take the group's messages past ["
                         << static_cast<unsigned long>(kMaxDaemonMessageBytes) << "] bytes." << endl;
            // The whole list is measured, not just the requester, so a batched join is refused as
            // a unit when all its joiners together do not fit.
            errorCondition = kProtErrNotSupported;
        }
    }
    if (errorCondition == kProtErrNoError)
        return 1;
    state |= kPrStatInError;
    _traceStream << TRACE_FYI << GRSV_HERE << "Join protocol is in error with ";
    WriteProtocolError(_traceStream);
    if (reason.GetLength() > 0)
        _traceStream << " reason=[ " << reason.GetText() << " ]";
    _traceStream << endl;
    return 0;
}

// Tells everyone waiting on this join that it failed, then drops the joiners. The order matters:
// the requester through the base, the other local joiners, the removal from the list, and last the
// refusal to the requester's daemon if that is another node.
void SJoinProtocol::ProtocolIsInvalid()
{
    HA_ASSERT(NULL != requestProvider);
    // Taken now because requestProvider is cleared on the way and the provider's record may end in
    // RemoveRejectedJoiners. After that call only the copied id and locality are used, not the
    // pointer.
    SProvider *requester = requestProvider;
    const Boolean requesterLocal = requester->IsLocalMember();
    const SProviderId requesterId = *requester->GetProviderId();
    // The requester's delayed error, the disowning and the dropped count.
    SVProtocol::ProtocolIsInvalid();
    // The other local joiners of a batch wait on the same join: each hears the same error.
    const int code = SetDelayedError(errorCondition);
    // Must run before RemoveRejectedJoiners, which sets changingCount to 0. The requester is
    // skipped because the base has told it already, and a failed joiner has no client left to
    // tell.
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        SProvider *joiner = changingMembers[i].provider;
        if (!changingMembers[i].isLocal || joiner == requester || joiner->IsMemberFailed())
            continue;
        SSuppNotice notice(kSNoTypeDelayedError, kSReqTypeJoin);
        notice.CreateDelayedErrorNotification(protocolToken, code, nullptr);
        joiner->SendMessage(&notice);
    }
    RemoveRejectedJoiners();
    // A remote requester is answered through its own daemon. With joiners on nodes 1 and 2 and the
    // requester on node 2, node 1 tells its local joiner directly and sends this message to node
    // 2.
    if (!requesterLocal) {
        SDaemonMessage refusal(myGroup);
        refusal.RefuseJoinRequest(&requesterId, &protocolToken, errorCondition);
        myGroup->SendMessage(&refusal, requesterId.node);
    }
}

// Undoes the SetLastProtocol of the constructor, then forgets the provider. Both pointers are
// cleared, so later code has to test requestProvider for null, as WriteData does.
void SJoinProtocol::DisownProtocol()
{
    if (requestProvider != nullptr)
        requestProvider->ClearLastProtocol(this);
    requestProvider = nullptr;
    proposer = nullptr;
}

// Keeps requestProvider equal to the proposer. CancelJoiner relies on this when the requester
// leaves a batch: the first remaining joiner takes over both roles. The cast requires the new
// proposer to be an SProvider.
void SJoinProtocol::SetProposer(SVSuppMember *newProposer)
{
    SVProtocol::SetProposer(newProposer);
    requestProvider = static_cast<SProvider *>(newProposer);
}

Boolean SJoinProtocol::SendLowestGroupInfo() const
{
    return (state & kPrStatRejected) != 0;
}

// The group has to write both values first, since the loop can only lower them. If the group
// stores client level 5 and the joiners have 4 and 7, the result is 4. The two levels are lowered
// independently and may come from different joiners.
void SJoinProtocol::StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel)
{
    myGroup->StoreClientAndSuppLevels(clientLevel, suppLevel);
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        SProvider *p = changingMembers[i].provider;
        if (p->GetClientLevel() < *clientLevel)
            *clientLevel = p->GetClientLevel();
        if (p->GetSuppLevel() < *suppLevel)
            *suppLevel = p->GetSuppLevel();
    }
}

// Joiners count before they are members, so the result already suits the group as it will be once
// they are in. GetLowestSuppLevel works the same way.
int SJoinProtocol::GetLowestClientLevel()
{
    int lowest = myGroup->CheckProvidersClientLevel(0, 1);
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].provider->GetClientLevel() < lowest)
            lowest = changingMembers[i].provider->GetClientLevel();
    return lowest;
}

int SJoinProtocol::GetLowestSuppLevel()
{
    int lowest = myGroup->CheckProvidersSuppLevel(0, 1);
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].provider->GetSuppLevel() < lowest)
            lowest = changingMembers[i].provider->GetSuppLevel();
    return lowest;
}

// Writes a count of countWidth bytes and then one id per joiner, in list order, and returns the
// position after the last id.
uint8_t *SJoinProtocol::FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external)
{
    // The builder sized the block for count: never write more entries than that.
    SVSuppIndex written = changingCount;
    if (count != changingCount) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "\nERROR: changing provider count == " << changingCount
                     << " but input count == " << count << endl;
        WriteData(_traceStream);
        // With 5 joiners and a count of 3, three ids are written; with 3 joiners and a count of 5,
        // also three. The stored count is the number really written, so a reader does not run past
        // the ids.
        if (count >= 0 && count < changingCount)
            written = count;
    }
    position = StoreIntegerCount(position, uint32_t(written), countWidth);
    for (SVSuppIndex i = 0; i < written; ++i) {
        const SProviderId *id = changingMembers[i].provider->GetProviderId();
        position = external ? id->FlattenClient(position) : id->FlattenDaemon(position);
    }
    return position;
}

// Entry i belongs to joiner i of the list, and a joiner without an alias still takes up its entry.
// With entries of 16 bytes the third joiner is at offset 32, whatever the first two are.
void SJoinProtocol::FillAliasInfo(uint8_t *position, int count, int entryLength)
{
    int _count = count;
    HA_ASSERT(_count == changingCount);
    // Only adapter-membership joiners have an alias; an ordinary group's entries stay as
    // the builder left them.
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].provider->IsItAnAMHMProvider())
            changingMembers[i].provider->FillAliasInfo(position + long(i) * entryLength, entryLength);
}

// The local joiners vote in the first phase and are not yet among the local providers: 2 local
// providers and 1 local joiner make 3 expected voters. The count rests on localChangingCount, so
// it must be adjusted whenever a local joiner enters or leaves the list.
int SJoinProtocol::NumberLocalVoters()
{
    return myGroup->NumLocalProviders() + localChangingCount;
}

int SJoinProtocol::NumberLocalProviders()
{
    return myGroup->NumLocalProviders() + localChangingCount;
}

// Starts from the local members, not from the local providers as the two counts above do.
int SJoinProtocol::NumberLocalsToBeNotified()
{
    return myGroup->NumLocalMembers() + localChangingCount;
}

// Also called from the destructor and from error paths, so it accepts a join without a requester.
// Each listed provider is dereferenced and must still exist.
void SJoinProtocol::WriteData(TraceStream &ts)
{
    ts << "SJoinProtocol: requested by: ";
    if (requestProvider != nullptr)
        ts << *requestProvider->GetProviderId() << endl;
    else
        ts << "requester not set.\n" << endl;
    SVProtocol::WriteData(ts);
    ts << (batchingAllowed ? "[Batching allowed]" : "[Batching NOT allowed]") << endl;
    ts << "Changing count [" << changingCount << "] local changing count [" << localChangingCount
       << "] changers removed count [" << changingProvidersRemoved << "]" << endl;
    ts << "Have [" << changingMemberSlots << "] changing member slots, list: ";
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        ts << " " << *changingMembers[i].provider->GetProviderId() << (changingMembers[i].isLocal ? "(local)" : "");
    ts << endl;
}

// The level is the caller's line's: the ids go on it, so the stream's level stays.
void SJoinProtocol::WriteChangingIDs(TraceStream &ts, int)
{
    ts << " joiners ";
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        ts << (i > 0 ? "," : "") << *changingMembers[i].provider->GetProviderId();
    ts << endl;
}

void SJoinProtocol::WriteLocalProviderVotingData(TraceStream &ts)
{
    SVProtocol::WriteLocalProviderVotingData(ts);
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].isLocal)
            ts << "Local joiner " << *changingMembers[i].provider->GetProviderId() << " votes" << endl;
}

// Guard for the three post-broadcast steps: true means the list is empty and the caller must
// return without running the base step.
bool SJoinProtocol::noJoiners(const char *outcome)
{
    if (changingCount > 0)
        return false;
    // The first letter picks the layout: "continuing" starts with c and gets no leading line
    // break, "approved" and "rejected" get one.
    _traceStream << TRACE_ERROR << GRSV_HERE << (outcome[0] == 'c' ? "" : "\n") << "ERROR: In " << outcome
                 << " join protocol with no changing members?!?" << endl;
    WriteData(_traceStream);
    return true;
}

void SJoinProtocol::ContinuingPostBroadcast()
{
    if (noJoiners("continuing"))
        return;
    // Runs while the source state copy is still held, because BuildNotification reads its size.
    // Once the copy is gone, that size is 0 and MembershipFits counts no source state.
    SVProtocol::ContinuingPostBroadcast();
    // The source group's state travels in the first phase only.
    if (thisPhase == 1) {
        delete sourceStateValue;
        sourceStateValue = nullptr;
        haveSourceStateValue = 0;
    }
}

void SJoinProtocol::ApprovedPostBroadcast()
{
    if (noJoiners("approved"))
        return;
    // Real before the approved notification, so that it lists them and reaches them.
    MakeChangingMembersReal();
    SVProtocol::ApprovedPostBroadcast();
    myGroup->protocolManager->IncrApprovedJoin();
    myGroup->FulfillWaitingSubscribers(1);
}

void SJoinProtocol::RejectedPostBroadcast()
{
    if (noJoiners("rejected"))
        return;
    // The rejected notification reaches the local joiners before they are dropped.
    SVProtocol::RejectedPostBroadcast();
    myGroup->protocolManager->IncrRejectedJoin();
    // Sets localChangingCount to 0, and SendLocalNotification sends nothing to joiners once that
    // is 0. Called any earlier, it would leave the rejected joiners without their notice.
    RemoveRejectedJoiners();
    myGroup->FulfillWaitingSubscribers(1);
}

// Once approved, the joiners are real members and the base reaches them, so sending here as well
// would notify them twice. suppNotice can be null because BuildNotification leaves it so when the
// state is neither approved, rejected nor continuing.
void SJoinProtocol::SendLocalNotification()
{
    SVProtocol::SendLocalNotification();
    // Until approved the joiners are not members: they get the notice directly.
    if ((state & kPrStatApproved) || localChangingCount <= 0 || suppNotice == nullptr)
        return;
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].isLocal)
            changingMembers[i].provider->SendMessage(suppNotice);
}

int SJoinProtocol::BuildMessage()
{
    // The join holds one daemon message at a time, so a pointer to the previous one is invalid
    // from here on. BuildBroadcast does the same.
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(SDaemonMessage::kJoinRequestMsg, myGroup, this, protocolToken, requestProvider);
    daemonMessageSize = daemonMessage->CreateJoinRequest(groupAttributes);
    return daemonMessageSize;
}

// Builds the join's own layout only when the membership has to travel: in a one-phase join, or in
// the first phase of a two-phase join that is still undecided. A two-phase join rejected in phase
// 1 therefore goes to the base, while an approved one-phase join is built here.
int SJoinProtocol::BuildBroadcast()
{
    if (thisPhase > 1 || (numPhases == 2 && (state & (kPrStatApproved | kPrStatRejected))))
        return SVProtocol::BuildBroadcast();
    uint32_t contents = kBcastHasMembership;
    if (haveSourceStateValue)
        contents |= kBcastHasSourceState;
    const SDaemonMessage::ESDaemonMsgType type =
        numPhases == 2 ? SDaemonMessage::kFirstPhaseBcastMsg : SDaemonMessage::kOnePhaseBcastMsg;
    if (TRACEABLE(TRACE_FYI)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Build join bcast for " << myGroup->Name().c_str() << ", joiners:";
        for (SVSuppIndex i = 0; i < changingCount; ++i)
            _traceStream << " " << *changingMembers[i].provider->GetProviderId();
        _traceStream << ", providers: " << myGroup->NumProviders() << endl;
    }
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(type, myGroup, this, protocolToken, requestProvider);
    daemonMessageSize = daemonMessage->CreateProtocolBcast(kProtJoin, contents, state, changingCount, 0, 0);
    // Reached only for a broadcast with the membership in it; the cases left to the base returned
    // earlier.
    myGroup->NodesHaveBeenPrimed();
    return daemonMessageSize;
}

// Replaces suppNotice and returns the size of the new notice, or 0 with suppNotice null when the
// state fits no notice type. Approved is tested before rejected, and rejected before continuing.
int SJoinProtocol::BuildNotification()
{
    delete suppNotice;
    suppNotice = nullptr;
    const bool nPhase = numPhases == 2;
    const bool membership = !nPhase || thisPhase == 1; // one-phase, or the first phase
    uint32_t fields = kSuppNoticeProtocolTokenField | kSuppNoticePhaseInfoField | kSuppNoticeProposingProviderField |
                      kSuppNoticeWhatsChangedField;
    uint32_t changed = 0;
    AddPhaseValueFields(&fields, &changed);
    if (membership) {
        fields |= kSuppNoticeCurrentProvidersField | kSuppNoticeChangingProvidersField |
                  kSuppNoticeCurrentGroupStateField | kSuppNoticeLowestGroupField;
        // In the first of two phases the membership is only proposed; in a one-phase join it is
        // already the outcome. A later phase skips this block, and its approved notice gets its
        // membership fields from AddApprovedMembershipFields.
        changed |= nPhase ? GR_SV_PROPOSED_MEMBERSHIP : GR_SV_UPDATED_MEMBERSHIP;
        AddSourceStateFields(&fields, &changed);
    }
    ESSuppNoticeTypes type;
    if (state & kPrStatApproved) {
        type = kSNoTypeApproved;
        AddApprovedMembershipFields(&fields, &changed);
    } else if (state & kPrStatRejected) {
        type = kSNoTypeRejected;
        changed |= GR_SV_REJECTED_MEMBERSHIP;
    } else if (state & kPrStatContinuing) {
        type = kSNoTypeNPhase;
        changed |= GR_SV_ONGOING_MEMBERSHIP;
    } else {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: bad protocol state trying to generate notifications!"
                     << endl;
        WriteData(_traceStream);
        return 0;
    }
    // Looks at the bits gathered so far, so it has to come after the calls that add them. The
    // current state value is reported only when no proposed, ongoing or updated one is.
    if (membership &&
        !(changed & (GR_SV_PROPOSED_STATE_VALUE | GR_SV_ONGOING_STATE_VALUE | GR_SV_UPDATED_STATE_VALUE))) {
        fields |= kSuppNoticeCurrentGroupStateField;
        changed |= GR_SV_CURRENT_STATE_VALUE;
    }
    suppNotice = new SSuppNotice(this, type, ESSuppRequestTypes(ProtocolNotificationType()));
    return suppNotice->CreateProtocolNotification(fields, changed, myGroup->NumProviders(), changingCount, 0, 0,
                                                  sizeOf(myGroup->stateValue), sizeOf(proposedStateValue),
                                                  sizeOf(providerMessage), sizeOf(sourceStateValue), nullptr);
}

int SJoinProtocol::ProtocolNotificationType() const
{
    return kSReqTypeJoin;
}

// Appends the joiners to the group in list order and returns the result of the last append, or 0
// for an empty list. The list and its count are left as they are, because the approved notice
// built afterwards still reports the joiners as the changing providers.
int SJoinProtocol::MakeChangingMembersReal()
{
    TraceGroupChange(myGroup, "Joined", "Joined", changingCount,
                     [&](int i) { return changingMembers[i].provider->GetProviderId(); });
    int result = 0;
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        SProvider *joiner = changingMembers[i].provider;
        // The last argument counts down the joiners still to be appended, this one included: with
        // 3 joiners it is 3, 2, 1.
        result = myGroup->AppendRealProvider(joiner, changingMembers[i].isLocal, 1, changingCount - i);
        // Its vote on this join is over, and the join is deleted once completed: a later
        // vote of its client must not reach it.
        if (joiner->GetVotingProtocol() == this)
            joiner->SetVotingProtocol(nullptr);
    }
    return result;
}

// Empties the join first and tells the joiners afterwards. The array itself is kept, so the saved
// count can still walk the old entries while the join already shows none.
void SJoinProtocol::RemoveRejectedJoiners()
{
    proposer = nullptr;
    requestProvider = nullptr;
    const SVSuppIndex count = changingCount;
    changingCount = 0;
    localChangingCount = 0;
    // Counts first: a provider told JoinRejected may end its record.
    for (SVSuppIndex i = 0; i < count; ++i)
        changingMembers[i].provider->JoinRejected();
    // Applies when no provider is left, for instance when the first join of a new group fails. The
    // argument is 1 if the join failed its checks and 0 if it was rejected without such an error.
    if (myGroup != nullptr && myGroup->NumProviders() == 0)
        myGroup->DiscardOldAttributes((state & kPrStatInError) != 0);
}
