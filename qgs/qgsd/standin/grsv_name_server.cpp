// Stand-in of the name server: two meta groups (made by NS::Init, grsv_ns_init.cpp) and
// status texts of a domain that is not established; the topology client's news of nodes
// is recorded (grsv_standin_calls, "PMEvents(0: 1 2 3)") and traced, and kept in the
// name server's meta group, whose entries are how the meta groups tell a live node.
#include <grsv_name_server.h>

#include <unistd.h>

#include <string>

#include <dae.h>

#include <grsv_catalog.h>
#include <grsv_codelevel.h>
#include <grsv_meta_group.h>
#include <grsv_standin_calls.h>
#include <grsv_trace.h>

#include <pm_node_list.h>

NS gNS;

void NS::NS_Status()
{
    _traceStream << TRACE_FYI << GRSV_HERE << getmsg_gr_sv_grsvd(42) << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "NodeId: " << gMyNodeId << " pid: " << static_cast<long>(getpid())
                 << " CodeLevel: " << gCodeLevel.StrValue() << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << getmsg_gr_sv_grsvd(44) << endl;
}

void NS::LongStatus()
{
    dae_inform_puts(getmsg_gr_sv_grsvd(1));
    dae_inform_puts(getmsg_gr_sv_grsvd(4));
    dae_inform_printf(getmsg_gr_sv_grsvd(5), 0);
}

void NS::CanonicalLongStatus()
{
    dae_inform_printf("CodeLevel: %s\n", gCodeLevel.StrValue().getText());
    dae_inform_printf("Domain NS node: %d\n", -1);
    dae_inform_printf("Number of known local groups: %d\n", 0);
}

namespace {

// Every node the event names up (an entry made when it has none) or down; a new node
// group's list is complete, so a node missing from it is down.
void keepNodes(MGGroup *ns, PMNodeList *nodes, EPMEvents kind)
{
    if (ns == nullptr || nodes == nullptr)
        return;
    uint16_t n;
    if (kind == gkNewGroup)
        for (MGNodeInfo *e = ns->initIterationMGNodeInfoList(); e != nullptr; e = ns->iterateNextMGNodeInfoList())
            if (e->nodeNum != gMyNodeId.nodeNum && !nodes->nodeIn(e->nodeNum))
                e->nodeStatus = kPresumedDown;
    if (kind == gkNewGroup)
        ns->endIterationMGNodeInfoList();
    for (Boolean more = nodes->getFirstNode(n); more; more = nodes->getNextNode(n)) {
        MGNodeInfo *e = MGGroupsInNode::lookup(kNsGroupNum, n, kDontOmitFailedNodes);
        if (kind == gkDOWN) {
            if (e != nullptr && n != gMyNodeId.nodeNum)
                e->nodeStatus = kPresumedDown;
        } else if (e != nullptr) {
            e->nodeStatus = kUp;
        } else {
            ns->AddNode(n, SequenceNum::NaN);
        }
    }
}

} // namespace

void NS::PMEvents(PMNodeList *nodes, EPMEvents kind)
{
    keepNodes(nsGroup, nodes, kind);
    std::string what = "PMEvents(" + std::to_string(static_cast<int>(kind)) + ":";
    uint16_t n;
    if (nodes != nullptr)
        for (Boolean more = nodes->getFirstNode(n); more; more = nodes->getNextNode(n))
            what += " " + std::to_string(n);
    what += ")";
    grsv_standin_calls().push_back(what);
    _traceStream << TRACE_FYI << GRSV_HERE << "Name server stand-in: " << what.c_str() << endl;
}

void NS::NodeIsQuelm(MGGroup *, MGNodeInfo *node)
{
    grsv_standin_calls().push_back("NodeIsQuelm(" + std::to_string(node != nullptr ? node->nodeNum : -1) + ")");
}

void NS::NodeIsaPotatoe(MGGroup *, MGNodeInfo *node)
{
    grsv_standin_calls().push_back("NodeIsaPotatoe(" + std::to_string(node != nullptr ? node->nodeNum : -1) + ")");
}
