// The group protocols' shared trace line of a membership change.
#include <grsv_protocol_common.h>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_meta_group.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

// Writes one trace line for a membership change: group, leader's node number or none, count, and
// the ids that idAt supplies by index.
void TraceGroupChange(const SGroup *group, const char *verb, int count,
                      const std::function<const SProviderId *(int)> &idAt)
{
    // Leaves before idAt is called when this tracing is off.
    if (!TRACEABLE(TRACE_FYI | TRACE_LONGLOG))
        return;
    MGNodeInfo *leader = group->metaGroup != nullptr ? group->metaGroup->groupGL() : nullptr;
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "Group[" << group->Name().c_str() << ",GL=";
    if (leader != nullptr)
        _traceStream << int(leader->getNodeNum());
    else
        _traceStream << "none";
    _traceStream << "] #" << verb << "=" << count << ", " << verb << ":";
    // idAt must return a non-null id for each index below count.
    for (int i = 0; i < count; ++i)
        _traceStream << " " << *idAt(i);
    _traceStream << endl;
}
