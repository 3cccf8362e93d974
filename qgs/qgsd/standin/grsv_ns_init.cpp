// The stand-in name server's start: its meta group and the grovel group, and the group
// broadcast layer started with the first. A file of its own, so that only what starts
// the name server (the daemon, pbs_harness) links the layer and the library under it.
#include <grsv_name_server.h>

#include <grsv_meta_group.h>
#include <grsv_standin_calls.h>
#include <pbs.h>

void NS::Init()
{
    if (nsGroup == nullptr) {
        nsGroup = new MGGroup("ZtheNameServerXY", 0);
        nsGroup->AddNode(gMyNodeId.nodeNum, gMyNodeId.nodeIncarnation);
        grovelGroup = new MGGroup(" theGROVELgroup", 1);
        pbs_init(nsGroup);
    }
    grsv_standin_calls().push_back("NS::Init");
}
