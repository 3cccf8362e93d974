// Stand-ins of what the name server's state machine calls in its layers still to land:
// the grovel and proclaim protocol, the protocol driving and request queue, node-down
// handling and takeover, the recovery states, the group-id table and the meta groups'
// reissued lookups. Each records its call in grsv_standin_calls ("DriveNextProtocol",
// "RecoveryState(kEnter,kRecoverUncertain)") and traces it; the grovel timer keeps its
// schedule so that a grovelling daemon shows its rhythm. Also the domain's entries in
// nsGroup, kept from the membership events as the interim name server kept them: the
// meta groups tell a live node by its entry there.
#include <grsv_ns.h>

#include <string>

#include <grsv_catalog.h>
#include <grsv_meta_group.h>
#include <grsv_ns_groups.h>
#include <grsv_mg_tables.h>
#include <grsv_standin_calls.h>
#include <pm_node_list.h>

namespace {

void record(const std::string &what)
{
    grsv_standin_calls().push_back(what);
    _traceStream << TRACE_FYI << GRSV_HERE << "Name server stand-in: " << what.c_str() << endl;
}

} // namespace

void NS::SendGrovel()
{
    record("SendGrovel(to=" + std::to_string(nsState == kPendingInsert ? pendingNS.nodeNum : lowestNumberedNode) +
           ",n=" + std::to_string(numberOfGrovelsSent) + ")");
    const size_t n = sizeof kGrovelTimes / sizeof kGrovelTimes[0];
    const unsigned long delay =
        numberOfGrovelsSent >= 0 && static_cast<size_t>(numberOfGrovelsSent) < n ? kGrovelTimes[numberOfGrovelsSent]
                                                                                   : kMaxGrovelTime;
    ++numberOfGrovelsSent;
    grovelCallBack->reschedule(delay, 0);
}

void NS::SendProclaim()
{
    record("SendProclaim");
}

void NS::DriveNextProtocol()
{
    record("DriveNextProtocol");
}

void NS::ProcessRequestQ()
{
    record("ProcessRequestQ");
}

void NS::DeclareNodeDown(MGNodeInfo *nodeInfo, ENsDeclareNodeDownFlag flag)
{
    record("DeclareNodeDown(" + std::to_string(nodeInfo->nodeNum) + "," + std::to_string(static_cast<int>(flag)) +
           ")");
}

void NS::AbortTakeOver(MGNodeInfo *nodeInfo)
{
    record("AbortTakeOver(" + (nodeInfo != nullptr ? std::to_string(nodeInfo->nodeNum) : std::string("null")) + ")");
}

void NS::BroadcastAbortMessage(ENsBroadcast which)
{
    record(std::string("BroadcastAbortMessage(") + ENsShortName(which) + ")");
}

void NS::RecoverAscendIfReady()
{
    record("RecoverAscendIfReady");
}

void NS::RecoveryStateChange(ENsStateChange change, ENsState oldState, ENsState newState)
{
    record(std::string("RecoveryState(") + (change == kEnter ? "kEnter," : "kLeave,") +
           ENsShortName(change == kEnter ? newState : oldState) + ")");
}

// The group-id table until the name server's group records land: it holds none.
NsAnchor gNsAnchor;
NsAnchor::NsAnchor(GroupNum) {}
NsAnchor::~NsAnchor() = default;
void NsAnchor::Display()
{
    _traceStream << TRACE_FYI << GRSV_HERE << getmsg_gr_sv_grsvd(55) << endl;
}

void NS::Recovered()
{
    record("NS::Recovered");
}

void MGReissueNSLookup()
{
    record("MGReissueNSLookup");
}

void NsKeepDomainMembers(PMNodeList &nodes, EPMEvents kind)
{
    MGGroup *ns = gNS.nsGroup;
    // A recovery's statuses are its own (presumed down, pinged, potato).
    if (ns == nullptr || kind == gkNewGroup || NS::RecoveringNsState(gNS.nsState))
        return;
    uint16_t n;
    for (Boolean more = nodes.getFirstNode(n); more; more = nodes.getNextNode(n)) {
        MGNodeInfo *e = MGGroupsInNode::lookup(kNsGroupNum, n, kDontOmitFailedNodes);
        if (kind == gkDOWN) {
            if (e != nullptr && n != gMyNodeId.nodeNum)
                e->nodeStatus = kPresumedDown;
        } else if (e != nullptr) {
            e->nodeStatus = kUp;
        } else {
            ns->AddNode(n, n == gMyNodeId.nodeNum ? gMyNodeId.nodeIncarnation : SequenceNum(SequenceNum::NaN));
        }
    }
}
