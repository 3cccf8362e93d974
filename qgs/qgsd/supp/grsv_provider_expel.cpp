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

namespace {

bool divertExpelled(SProvider *provider, SSuppNotice *notice)
{
    SVProtocol *voting = provider->GetVotingProtocol();
    // Only the expel's own protocol notifications: a delayed error of another request
    // goes to the client as it is.
    if (voting == nullptr || voting->GetType() != kProtExpel || notice == nullptr ||
        notice->Request() != kSReqTypeExpel || notice->Type() == kSNoTypeDelayedError)
        return false;
    provider->DeactivateTheProvider(notice, static_cast<SExpelProtocol *>(voting));
    return true;
}

// Set when this file is linked, that is in every program that runs the expel protocol.
const bool hooked = (SProvider::expelledNoticeHook = divertExpelled, true);

} // namespace

void SProvider::YouAreBeingExpelled(uint16_t deactivatePhase)
{
    beingExpelled = 1;
    // Without a deactivate phase there is nothing to wait for: the outcome is success.
    deactivateScriptResult = deactivatePhase != 0 ? -1 : 0;
}

void SProvider::DeactivateTheProvider(SSuppNotice *notice, SExpelProtocol *expel)
{
    if (!IsLocalMember() || expel == nullptr)
        return;
    const uint16_t deactPhase = expel->GetExpelPhase();
    const bool final = expel->IsProtocolApprovedOrRejected() != 0;
    if (expel->GetNumPhases() != 2) {
        // The request's check keeps a one-phase expel's deactivate phase at 0 or 1.
        if (deactPhase == 1 && final && expel->IsProtocolApproved())
            RunTheDeactivateScript(expel);
        SendToClient(notice);
        return;
    }
    if (final) {
        SendToClient(notice);
        return;
    }
    const uint16_t phase = expel->GetThisPhase();
    if (deactPhase == 0 || phase < deactPhase) {
        expel->RegisterVoteValue(this, SVote::kSuppVoteApprove, nullptr, nullptr);
        return;
    }
    if (phase == deactPhase) {
        if (RunTheDeactivateScript(expel, deactPhase, phase, expel->GetNumPhases(), expel->GetTimeLimit()) != 0)
            expel->RegisterVoteValue(this, SVote::kSuppVoteDeactBadExit, nullptr, nullptr);
        return;
    }
    if (deactivateScriptResult == 0)
        expel->RegisterVoteValue(this, SVote::kSuppVoteApprove, nullptr, nullptr);
    else if (deactivateScriptResult == 1)
        expel->RegisterVoteValue(this, SVote::kSuppVoteDeactBadExit, nullptr, nullptr);
    else
        _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script of expelled provider " << providerId
                     << " still outstanding." << endl;
}

void SProvider::YourExpelWasApproved(SGroup *oldGroup)
{
    if (oldGroup != nullptr && oldGroup->protocolManager != nullptr) {
        // Its failure proposals, waiting or sent, are answered by the expel.
        oldGroup->protocolManager->CancelFailureProtocol(&providerId, SGroup::kGroupDeleteProtocol, gkTRUE,
                                                         kSuppFailureNone);
        oldGroup->protocolManager->ClearSentProtocol(&providerId, kProtFailureLeave);
    }
    votingProtocol = nullptr;
    delete this;
}

void SProvider::YourExpelWasRejected()
{
    beingExpelled = 0;
    votingProtocol = nullptr;
    // Its client ended while the expel ran: the failure it was spared now runs.
    if (memberFailed && sGroup != nullptr)
        sGroup->ProviderSupplicantFailed(this, 0, 0, kSuppFailureProcess);
}
