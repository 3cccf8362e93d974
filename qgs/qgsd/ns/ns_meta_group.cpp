// The name server's own meta group (grsv_ns_groups.h): its leader and its node iteration
// pass over nodes presumed down or refused as potatoes, so the domain's broadcasts and
// its leadership follow only the nodes that can still answer. Apart from the group
// records because every program that starts a name server needs it, and only those
// that run the meta-group protocols need the records.
#include <grsv_ns_groups.h>

#include <grsv_ns.h>

namespace {

int UpOrUnDownNode(MGNodeInfo *entry)
{
    return entry->nodeStatus == kUp || entry->nodeStatus == kUnDown;
}

} // namespace

NsMGGroup::NsMGGroup(const char *name) : MGGroup(name, kNsGroupNum) {}

NsMGGroup::~NsMGGroup() = default;

MGNodeInfo *NsMGGroup::groupGL()
{
    return nodeInfoList.firstElementWithProperty(UpOrUnDownNode);
}

MGNodeInfo *NsMGGroup::initIterationMGNodeInfoList()
{
    MGNodeInfo *e = MGGroup::initIterationMGNodeInfoList();
    while (e != nullptr && !UpOrUnDownNode(e))
        e = MGGroup::iterateNextMGNodeInfoList();
    return e;
}

MGNodeInfo *NsMGGroup::iterateNextMGNodeInfoList()
{
    MGNodeInfo *e = MGGroup::iterateNextMGNodeInfoList();
    while (e != nullptr && !UpOrUnDownNode(e))
        e = MGGroup::iterateNextMGNodeInfoList();
    return e;
}

void NsMGGroup::endIterationMGNodeInfoList()
{
    MGGroup::endIterationMGNodeInfoList();
}
