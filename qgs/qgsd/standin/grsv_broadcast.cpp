// Stand-in of the broadcast layer's status, and the seam to the reliable messaging
// library (no message security until it is linked).
#include <grsv_broadcast.h>

#include <grsv_meta_group.h>
#include <grsv_trace.h>

// Weak: a program that links the broadcast layer gets the layer's own status instead
// (the daemon runs the layer from its next part on).
__attribute__((weak)) void pbs_status()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "PBS status: not in a domain." << endl;
}

// Weak likewise: the meta groups tell the layer of a node leaving a group whose broadcast
// state exists, which no program without the layer ever makes.
__attribute__((weak)) int pbs_node_down(MGGroup *group, MGNodeInfo *node)
{
    _traceStream << TRACE_WEIRD << GRSV_HERE << "pbs_node_down without the broadcast layer: group "
                 << (group != nullptr ? group->getName() : String("nil")) << " node " << node << endl;
    return 0;
}

int grsv_prm_sec_status(long *)
{
    return 0;
}
