// The group object's operations that no layer of the daemon has yet: each holds its
// slot and answers a trace line and a neutral result until the part that builds it
// replaces it here (the leadership and meta-group changes, the member failures).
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

void SGroup::HandleGroupLeadership() { notBuilt(this, "HandleGroupLeadership"); }
void SGroup::HandleMetaGroupDelete(NodeNum) { notBuilt(this, "HandleMetaGroupDelete"); }
void SGroup::HandleMetaGroupInsert(NodeNum) { notBuilt(this, "HandleMetaGroupInsert"); }
// No group keeps newcomers apart yet.
Boolean SGroup::UseInserteeMap() { return gkFALSE; }
