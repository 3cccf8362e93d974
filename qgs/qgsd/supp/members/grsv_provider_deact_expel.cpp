// The one-phase expel's entry to a provider's deactivate script, on the protocol base
// (grsv_provider_deact.cpp).
#include <grsv_provider.h>

#include <grsv_expel_protocol.h>

void SProvider::RunTheDeactivateScript(SExpelProtocol *expel)
{
    RunExpelDeactivateScript(expel);
}
