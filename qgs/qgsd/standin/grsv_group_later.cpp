// The group object's operations that no layer of the daemon has yet: each holds its
// slot and answers a trace line and a neutral result until the part that builds it
// replaces it here (the member failures).
#include <grsv_group.h>

#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {

void notBuilt(const SGroup *g, const char *what)
{
    _traceStream << TRACE_ERROR << GRSV_HERE << "SGroup::" << what << " of " << g->Name().c_str()
                 << ": not built yet." << endl;
}

} // namespace

void SGroup::SourceGroupCompleted() { notBuilt(this, "SourceGroupCompleted"); }
void SGroup::SourceProvidersGone(NodeNum, SVSuppIndex) { notBuilt(this, "SourceProvidersGone"); }
void SGroup::ProvidersFailed(int, int *, SProviderId *) { notBuilt(this, "ProvidersFailed"); }
