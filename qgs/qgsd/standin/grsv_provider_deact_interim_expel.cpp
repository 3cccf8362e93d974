// Interim definitions of what the expel protocol calls of the deactivate scripts and of
// the failure protocols, until those land (this file then goes): the script's run is
// only traced and taken as successful; no failure is queued or built.
#include <grsv_expel_protocol.h>
#include <grsv_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

void SProvider::RunTheDeactivateScript(SExpelProtocol *expel)
{
    RunTheDeactivateScript(expel, 1, 1, 1, 0);
    deactivateScriptResult = 0;
}

int SProvider::RunTheDeactivateScript(SVProtocol *, uint16_t deactPhase, int thisPhase, uint16_t numPhases,
                                      uint16_t timeLimit)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script of provider " << memberId << " phase " << thisPhase
                 << "/" << numPhases << " deactivate phase " << deactPhase << " time limit " << timeLimit << endl;
    return 0;
}

SFailureProtocol *SProtocolMgr::CancelFailureProtocol(const SProviderId *, int, Boolean, ESuppFailureReasons)
{
    return nullptr;
}

void SGroup::ProviderSupplicantFailed(SProvider *provider, Boolean, Boolean, ESuppFailureReasons reason)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Provider " << *provider->GetProviderId() << " failed with reason "
                 << static_cast<int>(reason) << endl;
}
