// A provider's part in an expel: marked while the expel runs, its protocol notifications
// go through DeactivateTheProvider, where its daemon answers the vote for it and runs its
// deactivate script in the phase the proposer chose; afterwards it leaves (approved) or
// stays and gets any failure that happened meanwhile (rejected). Here, in grsv_supp, so
// that the programs without the protocols link none of it.
#include <grsv_provider.h>

#include <grsv_expel_protocol.h>
#include <grsv_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

void SProvider::YouAreBeingExpelled(uint16_t deactivatePhase)
{
    SetMemberStatus(kMemberBeingExpelled);
    beingExpelled = gkTRUE;
    // Without a deactivate phase there is nothing to wait for: the outcome is success.
    deactivateScriptResult = deactivatePhase != 0 ? EDeactResultNotDone : EDeactResultSuccessful;
    deactivateScriptExitCode = 0;
}

namespace {

// A consistency breach in an expel's notice: the line, the provider's and the protocol's
// data, then the stop.
void expelBreach(SProvider *provider, SExpelProtocol *expel, const char *why)
{
    if (why != nullptr)
        _traceStream << TRACE_FYI << GRSV_HERE << why << endl;
    provider->WriteDataLevel(_traceStream, TRACE_FYI);
    if (expel != nullptr)
        expel->WriteDataLevel(_traceStream, TRACE_FYI.level);
}

} // namespace

void SProvider::DeactivateTheProvider(SSuppNotice *notice, SExpelProtocol *expel)
{
    SExpelProtocol *_expel = expel;
    const int _type = expel != nullptr ? expel->GetType() : -1;
    if (_expel == nullptr || _type != kProtExpel) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Given expel protocol [" << static_cast<const void *>(expel)
                     << "]is NULL, or not an expel protocol!" << endl;
        expelBreach(this, expel, nullptr);
        HA_ASSERT((NULL != _expel) && (kProtExpel == _type));
        return;
    }
    if (!IsLocalMember()) {
        expelBreach(this, expel, "Attempting to deactivate non-local provider!");
        HA_ASSERT(IsLocalMember());
        return;
    }
    uint16_t deactPhase = expel->GetExpelPhase();
    const uint16_t thisPhase = expel->GetThisPhase();
    const uint16_t numPhases = expel->GetNumPhases();
    const uint16_t timeLimit = expel->GetTimeLimit();
    // What another daemon's expel may name: this daemon answers for such a provider as if
    // no script was asked for, rather than stop.
    if (GetClientLevel() < ourSuppExpelLevel) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "Attempting to deactivate back-level provider! " << providerId << " client level ["
                     << static_cast<int>(GetClientLevel()) << "]: no deactivate script." << endl;
        deactPhase = 0;
    } else if (deactPhase != 0 && numPhases == 1 && deactPhase != 1) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Have 1-phase expel, but deact phase is ["
                     << deactPhase << "]: no deactivate script." << endl;
        deactPhase = 0;
    }
    if (notice != nullptr) {
        notice->StoreMemberToken(token);
        // A phase's notice asks for the provider's vote, which its daemon gives here.
        if (notice->IsResponseWanted() && votingProtocol == expel) {
            needVote = gkTRUE;
            votedYet = gkFALSE;
        }
    }
    if (deactPhase == 0) {
        if (thisPhase == 1)
            _traceStream << TRACE_FYI << GRSV_HERE << "No deactivate script to be executed during this expel protocol."
                         << endl;
        if (numPhases == 2 && (notice == nullptr || !notice->IsFinalProtocolNotice()))
            VoteForTheProvider(SVote::kSuppVoteApprove, expel, gkFALSE, 0);
        else
            SendToClient(notice);
        return;
    }
    if (numPhases == 1) {
        RunTheDeactivateScript(expel);
        SendToClient(notice);
        return;
    }
    if (notice != nullptr && notice->IsFinalProtocolNotice()) {
        SendToClient(notice);
        return;
    }
    if (thisPhase < deactPhase) {
        VoteForTheProvider(SVote::kSuppVoteContinue, expel, gkFALSE, 0);
    } else if (thisPhase > deactPhase) {
        int value = SVote::kSuppVoteDeactTimeLimit;
        switch (deactivateScriptResult) {
        case EDeactResultSuccessful: value = SVote::kSuppVoteApprove; break;
        case EDeactResultBadExitCode: value = SVote::kSuppVoteDeactBadExit; break;
        case EDeactResultTimedOut: break;
        default: _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script still outstanding!" << endl;
        }
        VoteForTheProvider(value, expel, gkFALSE, 0);
    } else {
        // The script's end casts the vote.
        RunTheDeactivateScript(expel, deactPhase, thisPhase, numPhases, timeLimit);
    }
}

void SProvider::YourExpelWasRejected()
{
    ClearMemberStatus(kMemberBeingExpelled);
    beingExpelled = gkFALSE;
    if (!IsMemberFailed() || toldGroupWeFailed || sGroup == nullptr)
        return;
    // The failure held back while the expel ran reaches the group now, without a vote.
    if (IsMemberProcessFailed() || IsMemberSayingGoodbye()) {
        const Boolean deferred = sGroup->ProviderSupplicantFailed(
            this, gkFALSE, conditional, IsMemberSayingGoodbye() ? kSuppFailureProviderGoodbye : kSuppFailureProcess);
        if (deferred) {
            _traceStream << TRACE_FYI << GRSV_HERE << "After expel rejected, SGroup::ProviderSupplicantFailed() returned TRUE!"
                         << endl;
            HA_ASSERT(!deferred);
        }
    } else if (!IsMemberBeingCastOut()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "After expel rejected, provider node failed.  All should be ok."
                     << endl;
        return;
    } else {
        sGroup->CastMeOut(this);
    }
    toldGroupWithoutVote = gkTRUE;
    GroupWasToldWeFailed();
}

void SProvider::YourExpelWasApproved(SGroup *oldGroup)
{
    if (conditional) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Expelled a conditional provider!"
                     << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return;
    }
    if (!IsMemberBeingExpelled()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Provider is not marked as being expelled!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        HA_ASSERT(kMemberBeingExpelled & groupStatus);
        return;
    }
    if (IsMemberFailed() || IsMemberBeingCastOut()) {
        if (IsLocalMember())
            _traceStream << TRACE_FYI << GRSV_HERE << "Local provider [" << providerId
                         << "] failed during it's approved expel protocol!" << endl;
        else
            _traceStream << TRACE_FYI << GRSV_HERE << "Remote provider [" << providerId
                         << "] failed during it's expel protocol!" << endl;
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
        removeOwnFailure(oldGroup, 2);
    }
    delete this;
}
