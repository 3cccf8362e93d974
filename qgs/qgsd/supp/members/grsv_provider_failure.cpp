// A provider's failures: its client ended or said goodbye, its node went, its source
// group's providers went, another daemon runs its failure, and what a changed
// responsiveness means for it. Each marks the provider, casts the vote a running protocol
// waits for and tells the group once; the group builds the failure protocol.
#include <grsv_group.h>

#include <grsv_codelevel.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <grsv_vote.h>

namespace {

// The pending time limit on the provider's vote goes: the daemon votes for it now.
void dropTimeLimit(DelayedJob *&job)
{
    DelayedJob *j = job;
    job = nullptr;
    delete j;
}

} // namespace

void SProvider::MarkAsFailed(int reason)
{
    switch (reason) {
    case kSuppFailureProviderGoodbye:
        SetMemberStatus(kMemberSaidGoodbye);
        saidGoodbye = gkTRUE;
        sourceGroupDone = gkTRUE;
        break;
    case kSuppFailureProcess:
        SetMemberStatus(kMemberFailed);
        sourceGroupDone = gkTRUE;
        break;
    case kSuppFailureNodeGone: SetMemberStatus(kMemberNodeFailed); break;
    case kSuppFailureSourceProcess: SetMemberStatus(kMemberBeingCastOut); break;
    default: return;
    }
    memberFailed = gkTRUE;
}

void SProvider::MarkMemberFailed(ESuppFailureReasons reason)
{
    MarkMemberFailed();
    MarkAsFailed(reason);
}

void SProvider::RunningYourFailure(int reason)
{
    if (toldGroupWeFailed)
        return;
    // The reason's bit only: what is owed to the source group is its own protocol's.
    const int bit = reason == kSuppFailureNodeGone      ? kMemberNodeFailed
                    : reason == kSuppFailureProcess       ? kMemberFailed
                    : reason == kSuppFailureSourceProcess ? kMemberBeingCastOut
                                                          : 0;
    if (bit != 0) {
        SetMemberStatus(bit);
        memberFailed = gkTRUE;
    }
    GroupWasToldWeFailed();
}

Boolean SProvider::DeactivateOnFailureRequired() const
{
    if (IsMemberProcessFailed() || IsMemberBeingCastOut() || IsMemberSayingGoodbye())
        return deactOnFailureRequired;
    return gkFALSE;
}

void SProvider::SupplicantFailed(Boolean goodbye)
{
    Boolean voted = gkFALSE;
    MarkAsFailed(goodbye && ProviderIsAllowedToSayGoodbye() ? kSuppFailureProviderGoodbye : kSuppFailureProcess);
    const bool byebye = IsMemberSayingGoodbye() != 0;
    // Nothing reaches the client any more.
    client = nullptr;
    supplicant = nullptr;
    pid = 0;
    if (IsMemberLeaving()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Provider is leaving, so it's supplicant failure is unimportant."
                     << endl;
        return;
    }
    if (IsMemberBeingExpelled()) {
        // Told when the expel is rejected; an approved one takes the provider away.
        _traceStream << TRACE_FYI << GRSV_HERE << "Provider being expelled, ignore supplicant failure at this point."
                     << endl;
        return;
    }
    if (votingProtocol != nullptr && votingProtocol->MyFailureProtocol(&providerId)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "I am an already failed provider (" << providerId
                     << "). This will be processed at DeactivateScript." << endl;
    } else if (needVote) {
        dropTimeLimit(timeLimitExceededCallBack);
        SVProtocol *moved = nullptr;
        if (toldGroupWeFailed && toldGroupWithoutVote && sGroup != nullptr) {
            // The failure the group queued unsent goes as answered by this vote.
            moved = sGroup->FindAndClearUnsentProtocol(&providerId, kProtFailureLeave,
                                                       SGroup::kGroupRemoveProtocol | SGroup::kGroupReturnProtocol |
                                                           SGroup::kGroupMakeProtocolSent);
            if (moved != nullptr)
                _traceStream << TRACE_FYI << GRSV_HERE << "Moved failed provider's unsent failure protocol to sent queue"
                             << endl;
            toldGroupWithoutVote = gkFALSE;
        }
        int value;
        if (failedButVoting && moved == nullptr)
            value = byebye ? SVote::kSuppVoteAlreadySaidGoodbye : SVote::kSuppVoteAlreadyFailed;
        else
            value = byebye ? SVote::kSuppVoteSaidGoodbye : SVote::kSuppVoteProcessGone;
        VoteForTheProvider(value, votingProtocol, gkFALSE, 0);
        voted = gkTRUE;
    }
    if (!toldGroupWeFailed && sGroup != nullptr) {
        if (sGroup->ProviderSupplicantFailed(this, voted, conditional,
                                             byebye ? kSuppFailureProviderGoodbye : kSuppFailureProcess))
            // Its join was withdrawn: nothing else holds the provider now.
            DeleteLater();
        if (!voted)
            toldGroupWithoutVote = gkTRUE;
    }
    GroupWasToldWeFailed();
}

Boolean SProvider::NodeFailed(Boolean needsVote, Boolean lastMember)
{
    Boolean voted = gkFALSE;
    MarkAsFailed(kSuppFailureNodeGone);
    if (toldGroupWeFailed && !needsVote)
        return gkFALSE;
    if (needsVote) {
        int value = 0;
        if (!toldGroupWeFailed)
            value = SVote::kSuppVoteNodeGone;
        else if (lastMember)
            value = SVote::kSuppVoteFailureHandled;
        if (value != 0) {
            if (votingProtocol == nullptr && sGroup != nullptr)
                votingProtocol = sGroup->GetCurrentProtocol();
            VoteForTheProvider(value, votingProtocol, gkTRUE, providerId.node);
            voted = gkTRUE;
        }
    }
    if (!toldGroupWeFailed && !IsMemberLeaving() && sGroup != nullptr) {
        sGroup->ProviderNodeFailed(this);
        GroupWasToldWeFailed();
    }
    return voted;
}

Boolean SProvider::SourceProvidersGone()
{
    sourceGroupDone = gkTRUE;
    if ((groupStatus & (kMemberRejected | kMemberNodeFailed | kMemberFailed | kMemberLeaving)) != 0)
        return gkFALSE;
    MarkAsFailed(kSuppFailureSourceProcess);
    if (IsMemberBeingExpelled()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Provider being expelled, ignore cast-out at this point." << endl;
        return gkFALSE;
    }
    if (!IsLocalMember()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Non-local member is being cast out. Ignore." << endl;
    } else if (votingProtocol != nullptr && votingProtocol->MyFailureProtocol(&providerId)) {
        _traceStream << TRACE_FYI << GRSV_HERE
                     << "This is for me. I'll do it at DeactivateScript.  Skip this process at this point." << endl;
    } else if (needVote) {
        dropTimeLimit(timeLimitExceededCallBack);
        VoteForTheProvider(SVote::kSuppVoteSourceGone, votingProtocol, gkFALSE, 0);
    }
    // A joiner's join answers for it: a cast-out protocol would name a provider the
    // group does not hold.
    if (!toldGroupWeFailed && sGroup != nullptr && !conditional) {
        sGroup->CastMeOut(this);
        GroupWasToldWeFailed();
    }
    return gkTRUE;
}

Boolean SProvider::SourceGroupDone() const
{
    return sourceGroupDone;
}
