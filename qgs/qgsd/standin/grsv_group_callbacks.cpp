// The interim layers of the group object (until the leadership layer lands): each meta-group callback is recorded as one trace line
// ("SGroup(g1)::MetaGroupInsertDone(4)", level 16), which callbackObserver sees too,
// refreshes the group's daemons and leader from the meta group and, for the insertion's
// answer, the group's insertion and idle marks that the driver goes by.
#include <grsv_group.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <grsv_meta_group.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_trace.h>
#include <pbs_container.h>

void SGroup::RefreshNodes()
{
    if (metaGroup == nullptr)
        return;
    validNodes.clear();
    for (MGNodeInfo *n = metaGroup->initIterationMGNodeInfoList(); n != nullptr;
         n = metaGroup->iterateNextMGNodeInfoList())
        if (!n->removeOnAbort)
            validNodes.push_back(n->getNodeNum());
    metaGroup->endIterationMGNodeInfoList();
    const int gl = GetGLNodeNumber();
    leaderNode = gl >= 0 ? static_cast<NodeNum>(gl) : NodeNum(0);
    groupLeader = metaGroup->amIGL();
    SyncNodeTable();
}

void SGroup::SyncNodeTable()
{
    if (nodeTable == nullptr)
        return;
    for (NodeNum n : validNodes) {
        nodeTable->AddNode(n);
        if (!nodeTable->NodeMap()->IsSet(n))
            nodeTable->AddNodeToNodeMap(n);
    }
    // A daemon that left: its entry goes with its last member (the members fail through
    // FailProvidersOfGoneNodes), at once when it has none.
    for (uint32_t n = 0; n < nodeTable->HighestNode(); ++n) {
        if (!nodeTable->NodeMap()->IsSet(n) || std::find(validNodes.begin(), validNodes.end(), n) != validNodes.end())
            continue;
        nodeTable->RemoveNodeFromNodeMaps(n);
        if (nodeTable->NumberMembers(n) <= 0)
            nodeTable->RemoveNode(n);
    }
}

namespace {

// A group that runs no protocol is idle (one whose copy of a protocol came before the
// insertion's answer stays running).
void becomeIdle(SGroup *g)
{
    if ((g->groupState & SGroup::kGroupRunningProtocol) == 0)
        g->groupState |= SGroup::kGroupIdle;
}

// After a meta-group callback: the protocols see the new daemons and leader.
void membershipNews(SGroup *g)
{
    g->RefreshNodes();
    if (g->protocolHooks != nullptr)
        g->protocolHooks->changed(g);
}

} // namespace

void (*SGroup::callbackObserver)(const SGroup *group, const std::string &what) = nullptr;

void SGroup::recordCallback(const std::string &what) const
{
    _traceStream << TRACE_FYI << GRSV_HERE << "SGroup(" << Name().c_str() << ")::" << what.c_str() << endl;
    if (callbackObserver != nullptr)
        callbackObserver(this, what);
}

void SGroup::SelfInsertedCallback(Boolean inserted, Boolean leader)
{
    recordCallback("SelfInsertedCallback(" + std::to_string(inserted != 0) + "," + std::to_string(leader != 0) +
                   ")");
    // The insertion's answer: the driver moves the work queued meanwhile on. A leader's
    // group state is its own; a member's waits for the leader's.
    groupState &= ~static_cast<uint32_t>(kGroupInsertPending);
    if (!inserted) {
        groupState |= kGroupNotInserted;
    } else {
        groupState |= kGroupInserted;
        if (leader) {
            groupLeaderByFailure = gkFALSE;
            groupState &= ~static_cast<uint32_t>(kGroupNeedsPriming);
        }
        becomeIdle(this);
    }
    membershipNews(this);
}

void SGroup::SelfDeletedCallback()
{
    recordCallback("SelfDeletedCallback()");
}

void SGroup::WeAreGroupLeader()
{
    recordCallback("WeAreGroupLeader()");
    membershipNews(this);
}

void SGroup::MetaGroupInsertDone(NodeNum node)
{
    recordCallback("MetaGroupInsertDone(" + std::to_string(node) + ")");
    // The meta group works with this daemon before its own insertion was answered.
    if ((groupState & kGroupInsertPending) != 0) {
        groupState &= ~static_cast<uint32_t>(kGroupInsertPending);
        becomeIdle(this);
    }
    membershipNews(this);
}

void SGroup::MetaGroupDeleteDone(NodeNum node)
{
    recordCallback("MetaGroupDeleteDone(" + std::to_string(node) + ")");
    membershipNews(this);
}

const char *SGroup::CurrentProtocolName() const
{
    const SVProtocol *p = GetCurrentProtocol();
    return p != nullptr ? SVProtocol::GetProtocolTypeStr(p->GetType()) : nullptr;
}
