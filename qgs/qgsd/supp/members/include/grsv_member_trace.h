// The long-log line a membership protocol writes when its changing members join or leave
// the group: "Group[<name>,GL=<leader or none>] #<count label>=<n>, <list label>:" and
// each member's id.
#ifndef GRSV_MEMBER_TRACE_H
#define GRSV_MEMBER_TRACE_H

#include <grsv_group.h>
#include <grsv_meta_group.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

// idOf(i) is member i's id.
template <typename IdOf>
void TraceGroupChange(SGroup *group, const char *countLabel, const char *listLabel, int count, IdOf idOf)
{
    if (!TRACEABLE(TRACE_FYI | TRACE_LONGLOG))
        return;
    MGNodeInfo *leader = group->metaGroup != nullptr ? group->metaGroup->groupGL() : nullptr;
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "Group[" << group->Name().c_str() << ",GL=";
    if (leader != nullptr)
        _traceStream << int(leader->getNodeNum());
    else
        _traceStream << "none";
    _traceStream << "] #" << countLabel << "=" << count << ", " << listLabel << ":";
    for (int i = 0; i < count; ++i)
        _traceStream << " " << *idOf(i);
    _traceStream << endl;
}

#endif
