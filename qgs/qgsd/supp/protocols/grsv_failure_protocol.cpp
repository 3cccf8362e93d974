// The failure protocol's members and its run: what a daemon that finds a failure builds
// and sends, how the leader's failure queue merges and splits failures, and what every
// daemon does with each broadcast (deactivate scripts, removal, notification, retry).
// Its message and notification contents are in grsv_failure_contents.cpp.
#include <grsv_failure_protocol.h>

#include <string.h>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_member_trace.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

long SFailureProtocol::numberOfSFailureProtocolsConstructed = 0;
long SFailureProtocol::numberOfSFailureProtocolsDestructed = 0;

// Shared start of the two constructors that do not copy. It must run before a member is appended,
// because AppendChangingMember reads batchingAllowed and updates sourceGroupDone.
void SFailureProtocol::initFailure()
{
    ++numberOfSFailureProtocolsConstructed;
    newStateValue = 0;
    haveStateValue = 0;
    havePBM = 0;
    sourceGroupDone = myGroup != nullptr && myGroup->MeBeTargetGroup() ? 0 : 1;
    // Without attributes batching counts as allowed, as the code compares this value with 0. With
    // attributes it becomes the group's GR_SV_BATCH_LEAVES bits, which may be 0.
    batchingAllowed = 2;
    if (myGroup != nullptr && myGroup->attributes != nullptr)
        batchingAllowed = myGroup->attributes->batchability & GR_SV_BATCH_LEAVES;
}

// Built where a failure is found, with that member as proposer and first entry. Phases, time limit
// and default vote come from the group's attributes; without them it runs in one phase with no
// time limit and a default of reject.
SFailureProtocol::SFailureProtocol(ESuppFailureReasons whyFailed, SProvider *member, SGroup *group)
    : SVProtocol(kProtFailureLeave, group, member, nullptr)
{
    initFailure();
    AppendChangingMember(member, whyFailed);
    thisPhase = 1;
    const SGroupAttributes *a = group != nullptr ? group->attributes : nullptr;
    if (a != nullptr) {
        numPhases = a->GetJoinPhases();
        timeLimit = a->GetJoinTimeLimit();
        currentDefaultVote = SVote::ESuppVoteValue(a->GetDefaultVote());
    } else {
        numPhases = 1;
        timeLimit = 0;
        currentDefaultVote = SVote::kSuppVoteReject;
    }
    // Failures with either of these two reasons are not sent to the leader; SendToGL checks this
    // value and returns.
    sendToGL = (whyFailed & (kSuppFailureNodeGone | kSuppFailureSourceProcess)) != 0 ? 0 : 1;
}

// Starts with no members and registers itself as the group's executing protocol. It is proposed by
// the group's qgsProvider and does not send itself to the leader.
SFailureProtocol::SFailureProtocol(SGroup *group) : SVProtocol(kProtFailureLeave, group, nullptr, nullptr)
{
    initFailure();
    if (group != nullptr) {
        proposer = group->qgsProvider;
        if (group->protocolManager != nullptr)
            group->protocolManager->SetExecutingProtocol(this);
    }
    sendToGL = 0;
}

// Makes the retry after an implicit rejection: the same members and limits, but back in phase 1
// with a fresh default vote and no proposed state. The group and its attributes must exist.
SFailureProtocol::SFailureProtocol(const SFailureProtocol &failed)
    : SVProtocol(kProtFailureLeave, failed.myGroup, failed.proposer, nullptr)
{
    ++numberOfSFailureProtocolsConstructed;
    numPhases = failed.numPhases;
    thisPhase = 1;
    timeLimit = failed.timeLimit;
    batchingAllowed = failed.batchingAllowed;
    sourceGroupDone = failed.sourceGroupDone;
    changingCount = failed.changingCount;
    localChangingCount = failed.localChangingCount;
    deconfiguredCount = failed.deconfiguredCount;
    adapterDiedCount = failed.adapterDiedCount;
    castOutCount = failed.castOutCount;
    localCastOutCount = failed.localCastOutCount;
    growTo(failed.changingMemberSlots);
    // The entries are copied with their provider pointers, so both protocols refer to the same
    // records. Just one of them may go on to DeleteFailedMembers.
    if (changingCount > 0)
        memcpy(changingMembers, failed.changingMembers, sizeof(SuppArrayEntry) * static_cast<size_t>(changingCount));
    HA_ASSERT(myGroup != nullptr && myGroup->attributes != nullptr);
    currentDefaultVote = SVote::ESuppVoteValue(myGroup->attributes->GetDefaultVote());
    sendToGL = 0;
    newStateValue = 0;
    haveStateValue = 0;
    havePBM = 0;
}

// Frees the array and not the providers in it, as a retry may still refer to them.
SFailureProtocol::~SFailureProtocol()
{
    delete[] changingMembers;
    ++numberOfSFailureProtocolsDestructed;
}

// Enlarges the array and does not shrink it. It copies changingCount entries from the old array,
// so AppendChangingMember and BatchTogether grow first and count afterwards. The copy is bytewise,
// which requires SuppArrayEntry to stay a plain data type.
void SFailureProtocol::growTo(SVSuppIndex slots)
{
    if (slots <= changingMemberSlots)
        return;
    auto *bigger = new SuppArrayEntry[static_cast<size_t>(slots)]();
    if (changingMembers != nullptr && changingCount > 0)
        memcpy(bigger, changingMembers, sizeof(SuppArrayEntry) * static_cast<size_t>(changingCount));
    delete[] changingMembers;
    changingMembers = bigger;
    changingMemberSlots = slots;
}

// ---- members

int SFailureProtocol::AppendChangingMember(SProvider *provider)
{
    return AppendChangingMember(provider, kSuppFailureNodeGone);
}

int SFailureProtocol::AppendChangingMember(SProvider *provider, ESuppFailureReasons reason)
{
    const SVSuppIndex index = changingCount;
    // The first member is accepted whatever the setting; a second one needs a group that allows
    // batching.
    if (index + 1 > 1 && batchingAllowed == 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Attempting to batch failures but this group doesn't not allow it!"
                     << endl;
        WriteData(_traceStream);
        _traceStream << TRACE_ERROR << *provider->GetProviderId() << endl;
        HA_ASSERT(batchingAllowed != 0);
    }
    if (index + 1 > changingMemberSlots)
        growTo(changingMemberSlots + kChangingMembersBaseSlots);
    ++changingCount;
    SuppArrayEntry &e = changingMembers[index];
    e.provider = provider;
    e.reason = reason;
    e.isLocal = provider->IsLocalMember();
    if (e.isLocal)
        ++localChangingCount;
    // Three reasons have counters of their own, and other reasons raise none. recount applies the
    // same mapping, so a new counter has to be added in both places.
    if (reason == kSuppFailureSourceProcess) {
        ++castOutCount;
        if (e.isLocal)
            ++localCastOutCount;
    } else if (reason == kSuppFailureAdapterRemoved) {
        ++deconfiguredCount;
    } else if (reason == kSuppFailureAdapterGone) {
        ++adapterDiedCount;
    }
    // In a target group the protocol is done with its source when all its members are. Members
    // with 1, 0, 1 leave sourceGroupDone at 1, 0, 0 in turn. Outside a target group there is
    // nothing to wait for, so both values are 1.
    if (myGroup != nullptr && myGroup->MeBeTargetGroup()) {
        e.sourceDone = provider->SourceGroupDone();
        if (index == 0)
            sourceGroupDone = e.sourceDone;
        else if (!e.sourceDone)
            sourceGroupDone = 0;
    } else {
        e.sourceDone = 1;
        sourceGroupDone = 1;
    }
    return changingCount;
}

// Rebuilds the four counts that depend on the reason from the entries. It leaves
// localChangingCount alone, so callers that add or remove entries adjust that one themselves.
void SFailureProtocol::recount()
{
    castOutCount = localCastOutCount = deconfiguredCount = adapterDiedCount = 0;
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        const SuppArrayEntry &e = changingMembers[i];
        if (e.reason == kSuppFailureSourceProcess) {
            ++castOutCount;
            localCastOutCount += e.isLocal ? 1 : 0;
        } else if (e.reason == kSuppFailureAdapterRemoved) {
            ++deconfiguredCount;
        } else if (e.reason == kSuppFailureAdapterGone) {
            ++adapterDiedCount;
        }
    }
}

// Merges the members of another failure into this one. The other protocol is left unchanged and
// still has to be disposed of by the caller. Three members merged with two, one of them in both,
// give four.
void SFailureProtocol::BatchTogether(SFailureProtocol *other)
{
    if (batchingAllowed == 0 || other->batchingAllowed == 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Trying to batch failure protocols but not allowed." << endl;
        WriteData(_traceStream);
        other->WriteData(_traceStream);
        HA_ASSERT(batchingAllowed != 0 && other->batchingAllowed != 0);
    }
    // An upper limit, since shared members are not added twice. The array therefore has room
    // before the loop starts and does not move during it.
    const SVSuppIndex sum = changingCount + other->changingCount;
    if (changingMemberSlots < sum)
        growTo(sum >= changingMemberSlots + kChangingMembersBaseSlots ? sum + kChangingMembersBaseSlots
                                                                      : changingMemberSlots + kChangingMembersBaseSlots);
    // Duplicates are looked for among the entries that were here before the merge. The other
    // protocol's own entries are not compared with each other.
    const SVSuppIndex before = changingCount;
    for (SVSuppIndex j = 0; j < other->changingCount; ++j) {
        const SuppArrayEntry &theirs = other->changingMembers[j];
        SVSuppIndex i = 0;
        while (i < before && changingMembers[i].provider != theirs.provider)
            ++i;
        if (i < before) {
            // Reasons are compared as numbers and the higher one wins. The entry's reason may thus
            // change without a new member, which is one more cause for the recount below.
            if (theirs.reason > changingMembers[i].reason) {
                _traceStream << TRACE_FYI << GRSV_HERE << "Overwriting provider failure[" << int(changingMembers[i].reason)
                             << "] with worse failure[" << int(theirs.reason) << "]" << endl;
                changingMembers[i].reason = theirs.reason;
            }
            continue;
        }
        changingMembers[changingCount++] = theirs;
        localChangingCount += theirs.isLocal ? 1 : 0;
        // An appended member that still waits for its source group makes the whole
        // protocol wait, or SourceGroupDone would never ask again.
        if (!theirs.sourceDone)
            sourceGroupDone = 0;
    }
    // The subscribers' notifications read every count: each follows the merged entries.
    recount();
    _traceStream << TRACE_FYI << GRSV_HERE << "Combined failure protocols!" << endl;
    if (TRACEABLE(TRACE_DEBUG))
        WriteData(_traceStream);
}

// Takes one member out of the failure and returns its record without deleting it. membersLeft
// becomes -1 if the id is null or not found, and otherwise the number of members that remain.
SProvider *SFailureProtocol::CancelFailure(const SProviderId *id, int *membersLeft)
{
    SVSuppIndex i = 0;
    while (i < changingCount && !(id != nullptr && *changingMembers[i].provider->GetProviderId() == *id))
        ++i;
    if (i == changingCount) {
        *membersLeft = -1;
        return nullptr;
    }
    SProvider *gone = changingMembers[i].provider;
    *membersLeft = changingCount - 1;
    // The last member is not taken out: its entry and the counts stay, and membersLeft is 0. The
    // caller has to read that as the end of the whole protocol.
    if (changingCount == 1)
        return gone;
    const SuppArrayEntry e = changingMembers[i];
    if (e.isLocal)
        --localChangingCount;
    memmove(changingMembers + i, changingMembers + i + 1,
            sizeof(SuppArrayEntry) * static_cast<size_t>(changingCount - i - 1));
    --changingCount;
    recount();
    // The proposer has to be a member that is still in the list, so the first remaining entry
    // takes over.
    if (proposer == gone)
        proposer = changingMembers[0].provider;
    return gone;
}

// Remembers a positive answer and asks again after a negative one. The loop assumes success and
// stops at the first member whose source group is not done. Entries already recorded as done are
// not asked.
Boolean SFailureProtocol::SourceGroupDone()
{
    if (sourceGroupDone)
        return 1;
    sourceGroupDone = 1;
    for (SVSuppIndex i = 0; i < changingCount && sourceGroupDone; ++i)
        if (!changingMembers[i].sourceDone)
            sourceGroupDone = changingMembers[i].provider->SourceGroupDone();
    return sourceGroupDone;
}

Boolean SFailureProtocol::MyFailureProtocol(const SProviderId *id)
{
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (id != nullptr && *changingMembers[i].provider->GetProviderId() == *id)
            return 1;
    return 0;
}

// ---- the run

void SFailureProtocol::SendToGL(Boolean sticky)
{
    // Of the three constructors, only the one that takes a failure reason can set this to 1.
    if (!sendToGL)
        return; // the leader sees node failures and cast-outs itself
    _traceStream << TRACE_FYI << GRSV_HERE << "Failure Protocol sending myself to the GL." << endl;
    SVProtocol::SendToGL(sticky);
}

void SFailureProtocol::Execute()
{
    if (IsProtocolCompleted() || (state & kPrStatExecutingNeedsVotes) != 0)
        return;
    if ((state & kPrStatExecutingPostBroadcast) != 0) {
        ExecutePostBroadcast();
        return;
    }
    // With all providers failed, the phase count has to drop before the base runs, since
    // BuildBroadcast then chooses the one-phase message.
    if (myGroup->NumProviders() == changingCount) {
        _traceStream << TRACE_FYI << GRSV_HERE << "In failure protocol, no providers left in the group! "
                     << myGroup->Name().c_str() << endl;
        if (TRACEABLE(TRACE_DEBUG))
            WriteData(_traceStream);
        numPhases = 1; // nobody is left to vote
    }
    if (myGroup->MeBeTargetGroup()) {
        const SGroup *source = myGroup->sourceGroup;
        if (source == nullptr)
            _traceStream << TRACE_WARNING << GRSV_HERE << "Target group " << myGroup->Name().c_str()
                         << " holds no source group: the failure carries an empty source state." << endl;
        // The source state is copied, so the protocol owns its value and a later change in the
        // source group does not reach it. Without a source state an empty value takes its place.
        SetSourceStateValue(source != nullptr && source->stateValue != nullptr ? new SStateValue(*source->stateValue)
                                                                               : new SStateValue(nullptr, 0));
        if (myGroup->protocolManager != nullptr)
            myGroup->protocolManager->ClearReflectionProtocol();
    }
    SVProtocol::Execute();
}

void SFailureProtocol::ExecutePostBroadcast()
{
    if (IsProtocolCompleted()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Protocol post-broadcast execution, but current protocol completed?"
                     << endl;
        return;
    }
    // The members are prepared before the base step, because an outcome handler may remove them
    // and delete their records.
    if (thisPhase == 1)
        InitializeDeactivateOnFailure();
    // On every daemon group services propose a failure.
    if (myGroup != nullptr && myGroup->qgsProvider != nullptr)
        proposer = myGroup->qgsProvider;
    SVProtocol::ExecutePostBroadcast();
    // Scripts start here only while a protocol of several phases is still undecided. A one-phase
    // failure starts them in ApprovedPostBroadcast instead.
    if (!IsProtocolApprovedOrRejected() && numPhases > 1 && !IsProtocolCompleted()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "N-Phase failure protocol needs votes for the DeactOnFailure" << endl;
        DeactivateScriptForTheFailedProviders();
    }
}

bool SFailureProtocol::noMembers(const char *outcome)
{
    if (changingCount > 0)
        return false;
    _traceStream << TRACE_ERROR << GRSV_HERE << "In " << outcome << " failure protocol with no changing members."
                 << endl;
    WriteData(_traceStream);
    HA_ASSERT(changingCount > 0);
    return true;
}

// Decides between removing the members and trying again. Without a group, or in a group that does
// not batch failures, a rejection counts as explicit even if the summary code does not say so.
bool SFailureProtocol::explicitReject() const
{
    return (summaryCode & GR_SV_EXPLICIT_REJECT) != 0 || myGroup == nullptr || !myGroup->BatchingFailures();
}

void SFailureProtocol::ApprovedPostBroadcast()
{
    if (noMembers("approved"))
        return;
    // A one-phase protocol had no earlier phase in which to run the scripts, so they start now,
    // before the members leave the group and their records go.
    if (numPhases == 1) {
        _traceStream << TRACE_FYI << GRSV_HERE << "1-Phase failure protocol is approved." << endl;
        DeactivateScriptForTheFailedProviders();
    }
    removeAndTell(true);
}

// Shared by approval and explicit rejection: the failed members leave the group in both cases, and
// just the base handler and the counter differ. The records are deleted after
// NotifyCastOutProviders, which still sends through them.
void SFailureProtocol::removeAndTell(bool approved)
{
    RemoveChangingMembersFromGroup();
    approved ? SVProtocol::ApprovedPostBroadcast() : SVProtocol::RejectedPostBroadcast();
    NotifyCastOutProviders();
    DeleteFailedMembers();
    if (myGroup->protocolManager == nullptr)
        return;
    approved ? myGroup->protocolManager->IncrApprovedFailures()
             : myGroup->protocolManager->IncrExplicitlyRejectedFailures();
}

void SFailureProtocol::RejectedPostBroadcast()
{
    if (noMembers("rejected"))
        return;
    if (explicitReject()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Explicit rejection of a failure protocol!" << endl;
        removeAndTell(false);
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Implicit rejection of a failure protocol!" << endl;
    SVProtocol::RejectedPostBroadcast();
    // The members stay in the group until the retry completes.
    auto *retry = new SFailureProtocol(*this);
    // The group cannot be null here, since explicitReject returns true without one. The retry
    // passes to the protocol manager; with no manager to take it, it is deleted at once. The
    // shared member records are unaffected, because the destructor frees just the array.
    myGroup->groupState |= SGroup::kImplicitFailureRejected;
    if (myGroup->protocolManager != nullptr) {
        myGroup->protocolManager->SaveUnsentProtocol(retry);
        myGroup->protocolManager->IncrImplicitlyRejectedFailures();
    } else {
        delete retry;
    }
    myGroup->EstablishDelayedProtocol(0);
}

void SFailureProtocol::ContinuingPostBroadcast()
{
    if (noMembers("continuing"))
        return;
    SVProtocol::ContinuingPostBroadcast();
    // The source state goes with the first phase only.
    if (thisPhase == 1)
        SetSourceStateValue(nullptr);
}

// Detaches the members without deleting them. The trace comes first, and the second argument of
// RemoveRealProvider is true for the last member alone.
int SFailureProtocol::RemoveChangingMembersFromGroup()
{
    TraceGroupChange(myGroup, "FailureRemoved", "Removed", changingCount,
                     [&](int i) { return changingMembers[i].provider->GetProviderId(); });
    int result = 0;
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        result = myGroup->RemoveRealProvider(changingMembers[i].provider, i == changingCount - 1);
    return result;
}

// Deletes the records but leaves changingCount as it is, so the entries remain with null pointers
// and the trace methods test for null. The proposer is cleared if its record goes. The group's
// qgsProvider is spared even when it is listed as failed.
void SFailureProtocol::DeleteFailedMembers()
{
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        SProvider *p = changingMembers[i].provider;
        changingMembers[i].provider = nullptr;
        if (p == proposer)
            proposer = nullptr;
        if (p != nullptr && (myGroup == nullptr || p != myGroup->qgsProvider))
            delete p;
    }
}

// Tells the cast-out members on this daemon, whose entries must still hold their providers. The
// search ends once localCastOutCount of them have been found.
void SFailureProtocol::NotifyCastOutProviders()
{
    if (localCastOutCount == 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "No cast-out providers to notify." << endl;
        return;
    }
    int told = 0;
    for (SVSuppIndex i = 0; i < changingCount && told < localCastOutCount; ++i) {
        const SuppArrayEntry &e = changingMembers[i];
        if (!e.isLocal || e.reason != kSuppFailureSourceProcess)
            continue;
        if (suppNotice != nullptr)
            e.provider->SendMessage(suppNotice);
        // Counts the members found, not the messages sent: without a notice the count still rises
        // and no mismatch is traced.
        ++told;
    }
    if (told < localCastOutCount) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Protocol says [" << localCastOutCount
                     << "] cast-out providers, but notified[" << told << "]." << endl;
        WriteData(_traceStream);
    } else {
        _traceStream << TRACE_FYI << GRSV_HERE << "Notified[" << told << "] cast-out providers." << endl;
    }
}

void SFailureProtocol::InitializeDeactivateOnFailure()
{
    // A one-phase protocol that arrives already approved still has to be prepared, because its
    // scripts run on approval. With several phases, an approval or rejection ends the matter here.
    if (thisPhase != 1 || IsProtocolRejected() || (IsProtocolApproved() && numPhases > 1))
        return;
    // All members are prepared, local or not; the choice of proxies below looks at local ones
    // alone.
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        changingMembers[i].provider->PrepareForDeactivateOnFailure(this, 1);
    if (myGroup == nullptr || !myGroup->BatchingFailures() || !myGroup->DeactOnFailureAllowed())
        return;
    std::vector<SProvider *> requestors;
    for (SVSuppIndex i = 0; i < changingCount; ++i) {
        SProvider *p = changingMembers[i].provider;
        if (changingMembers[i].isLocal && p->DeactivateOnFailureRequired() && !p->WasDeactivateScriptFired())
            requestors.push_back(p);
    }
    // Proxy agents are chosen when at least two local members still need their script run; a
    // single one needs no choice.
    if (requestors.size() < 2)
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << "There are multiple requestors for DeactOnFailure." << endl;
    SProvider::ChooseProxyAgents(requestors);
}

void SFailureProtocol::DeactivateScriptForTheFailedProviders()
{
    if (type != kProtFailureLeave && type != kProtCastOut)
        return;
    // A vote given here may decide the protocol at once and delete the failed records.
    // Each local failed member owes this phase a vote, which its daemon gives for it (from
    // its script's outcome where one runs): its client is gone.
    for (SVSuppIndex i = 0; i < changingCount && !IsProtocolCompleted(); ++i)
        if (changingMembers[i].isLocal && changingMembers[i].provider != nullptr) {
            // The link is set first, as the next call may give the vote itself. That vote can
            // complete the protocol, so the loop tests for completion and for a null provider
            // before each member.
            changingMembers[i].provider->SetVotingProtocol(this);
            changingMembers[i].provider->DeactivateScriptOnFailure(this);
        }
}

// ---- counts and trace

Boolean SFailureProtocol::SendLowestGroupInfo() const
{
    // Covers approval and explicit rejection, the outcomes that change the membership. For a
    // missing group, or one that does not batch failures, it is true in any state.
    return IsProtocolApproved() || (IsProtocolRejected() && (summaryCode & GR_SV_EXPLICIT_REJECT) != 0) ||
           myGroup == nullptr || !myGroup->BatchingFailures();
}

int SFailureProtocol::NumberLocalVoters()
{
    return myGroup != nullptr ? myGroup->NumLocalProviders() : 0;
}

// Local cast-outs are counted in addition once the outcome is known: with three local members and
// two local cast-outs the result is 3 before and 5 after.
int SFailureProtocol::NumberLocalsToBeNotified()
{
    int n = myGroup != nullptr ? myGroup->NumLocalMembers() : 0;
    if (localCastOutCount != 0 && IsProtocolApprovedOrRejected())
        n += localCastOutCount;
    return n;
}

void SFailureProtocol::SendLocalNotification()
{
    SVProtocol::SendLocalNotification();
    // The membership changed in an explicit rejection too.
    if (IsProtocolRejected() && !IsProtocolApproved() && (summaryCode & GR_SV_EXPLICIT_REJECT) != 0 &&
        myGroup != nullptr && suppNotice != nullptr)
        myGroup->SendSubscriberNotification(suppNotice);
}

// Can be called after the records are deleted: entries with a null provider are skipped, although
// the counts still show the original numbers.
void SFailureProtocol::WriteData(TraceStream &ts)
{
    ts << "SFailureProtocol: ";
    SVProtocol::WriteData(ts);
    ts << (batchingAllowed ? "[Batching allowed]" : "[Batching NOT allowed]") << endl;
    if (changingCount == 0) {
        ts << "Failing providers have been deleted!" << endl;
        return;
    }
    ts << "Have[" << changingCount << "](" << castOutCount << " cast outs) (" << deconfiguredCount
       << " deconfigured) failing members in [" << changingMemberSlots << "] slots, list: ";
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].provider != nullptr)
            ts << " " << *changingMembers[i].provider->GetProviderId();
    ts << endl;
}

// Prints a space before each id and no line end, so BuildBroadcast can continue the same trace
// line.
void SFailureProtocol::WriteChangingIDs(TraceStream &ts, int)
{
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (changingMembers[i].provider != nullptr)
            ts << " " << *changingMembers[i].provider->GetProviderId();
}
