// Interim: the provider's deactivate-on-failure hooks as the failure protocol calls them,
// with no script run: nothing is wanted, and a failed provider's vote is an approval.
// The provider's script runs replace this file.
#include <grsv_provider.h>

#include <grsv_failure_protocol.h>

Boolean SProvider::SourceGroupDone() const
{
    return 1;
}

Boolean SProvider::DeactivateOnFailureRequired() const
{
    return 0;
}

void SProvider::PrepareForDeactivateOnFailure(SFailureProtocol *, Boolean) {}

Boolean SProvider::WasDeactivateScriptFired() const
{
    return 0;
}

void SProvider::SetProxyAgent(SProvider *) {}

void SProvider::SetRequestors(SProvider **providers, int)
{
    delete[] providers;
}

void SProvider::DeactivateScriptOnFailure(SFailureProtocol *failure)
{
    if (failure != nullptr && (failure->GetState() & kPrStatExecutingNeedsVotes) != 0)
        failure->RegisterVoteValue(this, SVote::kSuppVoteApprove, nullptr, nullptr);
}
