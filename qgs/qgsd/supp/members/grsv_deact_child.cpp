// The record of a provider's deactivate script among the daemon's children: the runtime's
// reaping hands it the wait status, which goes to the provider.
#include <grsv_deact_child.h>

#include <grsv_provider.h>

SigDeactChild::SigDeactChild(pid_t pid, SProvider *p) : TSigChildren(pid), provider(p)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Constructing SigDeactChild for provider ";
    if (provider != nullptr)
        provider->WriteProviderId(_traceStream);
    _traceStream << " with descriptor [" << static_cast<long>(pid) << "]" << endl;
}

SigDeactChild::~SigDeactChild()
{
    if (TRACEABLE(TRACE_DEBUG))
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destroying SigDeactChild with pid: "
                     << static_cast<long>(GetPid()) << endl;
}

void SigDeactChild::HandleStatus(int status, void *argument)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate child (pid [" << static_cast<long>(GetPid())
                 << "] finished with status [" << status << "]" << endl;
    if (provider != nullptr)
        provider->DeactivateScriptDone(status, argument);
}

void SigDeactChild::WriteData(TraceStream &ts)
{
    ts << "SigDeactChild[childPid: " << static_cast<long>(GetPid()) << "]";
}

void SigDeactChild::WriteDataLevel(TraceStream &ts, const TraceLevel &level)
{
    TSigChildren::WriteDataLevel(ts, level);
}
