// The failure protocol's entries to a provider's deactivate script, on the protocol base
// (grsv_provider_deact.cpp).
#include <grsv_provider.h>

#include <grsv_failure_protocol.h>

void SProvider::PrepareForDeactivateOnFailure(SFailureProtocol *failure, Boolean)
{
    PrepareDeactivateOnFailure(failure);
}

void SProvider::DeactivateScriptOnFailure(SFailureProtocol *failure)
{
    DeactivateOnFailureStep(failure);
}

void SProvider::RunTheDeactivateScript(SFailureProtocol *failure)
{
    RunFailureDeactivateScript(failure);
}
