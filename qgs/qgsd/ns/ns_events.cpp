// Membership events and the node checks of a recovery: thePMNodeList follows the
// topology client's events, and each event acts by the state of the machine (restart
// when the lowest-numbered node changes, drop failed nodes from a forming or running
// domain, start a recovery when the name server fails, move or abandon a takeover).
// The walks over nsGroup collect first and act after, because the actions (the broadcast
// layer's pings and node-down news) may walk the group themselves.
#include <grsv_ns.h>

#include <string>
#include <vector>

#include <grsv_mark_file.h>
#include <grsv_meta_group.h>
#include <grsv_mg_tables.h>
#include <grsv_topology_client.h>
#include <pbs.h>
#include <pm_node_list.h>

#include "ns_internal.h"

namespace {

// Finds a node's entry in the name server group with failed nodes included, because recovery keeps
// presumed-down entries in the list and may bring them back. Null means the node has no entry
// there, so the loops over event nodes test for it.
MGNodeInfo *entryOf(NodeNum node)
{
    return MGGroupsInNode::lookup(kNsGroupNum, node, kDontOmitFailedNodes);
}

std::vector<NodeNum> nodesOf(PMNodeList &list)
{
    std::vector<NodeNum> nodes;
    uint16_t n;
    for (Boolean more = list.getFirstNode(n); more; more = list.getNextNode(n))
        nodes.push_back(n);
    return nodes;
}

// The old name server heads the list while its entry is there; a delete of nsGroup may
// have taken it, and then the list is led by what remains.
bool oldNsLeads(const std::vector<MGNodeInfo *> &entries, NodeNum oldNS)
{
    // With the old name server's entry gone, whatever order remains is accepted, even an empty
    // list. While it is still listed, an empty list or another node in front fails the check.
    const bool listed = MGGroupsInNode::lookup(kNsGroupNum, oldNS, kDontOmitFailedNodes) != nullptr;
    return !listed || (!entries.empty() && entries.front()->nodeNum == oldNS);
}

// Whatever is neither up nor down reads as NewGroup, including a value PMEvents rejects, because
// the trace is written before its assertion on the event type.
const char *kindName(EPMEvents kind)
{
    return kind == gkUP ? "UP:" : kind == gkDOWN ? "DOWN:" : "NewGroup:";
}

// The noreturn promise is relied on below: BetterNodeWalk ends in this call without returning a
// value, and the kRecoverUncertain case would otherwise run on into kKowtow. ha_assert must
// therefore not come back.
[[noreturn]] void fatal(const char *what)
{
    ha_assert(what, __FILE__, __LINE__, __DATE__);
}

} // namespace

// Takes a snapshot of the group's entries in list order and closes the iteration before returning,
// so a caller may start another walk from inside its loop. The vector holds plain pointers, so an
// entry deleted meanwhile must not be touched through it.
std::vector<MGNodeInfo *> NsEntriesOf(MGGroup *g)
{
    std::vector<MGNodeInfo *> entries;
    for (MGNodeInfo *e = g->MGGroup::initIterationMGNodeInfoList(); e != nullptr;
         e = g->MGGroup::iterateNextMGNodeInfoList())
        entries.push_back(e);
    g->MGGroup::endIterationMGNodeInfoList();
    return entries;
}

// Only the node number is kept, and the entry is looked up afresh on each call, so a deleted entry
// gives null rather than a stale pointer. Number 0 stands for no node. The answer follows theCP at
// once, so calls before and after an assignment to it may name different nodes.
MGNodeInfo *NS::CPEntry() const
{
    return theCP != 0 && nsGroup != nullptr ? entryOf(theCP) : nullptr;
}

MGNodeInfo *NS::OldNSEntry() const
{
    return theOldNS != 0 && nsGroup != nullptr ? entryOf(theOldNS) : nullptr;
}

// Takes the first node of the list as the lowest, which relies on the list being in ascending
// order. The result of getFirstNode is ignored; n starts as this node's own number to cover a list
// that has no first node.
NodeNum NS::LowestNumberedNode()
{
    uint16_t n = gMyNodeId.nodeNum;
    thePMNodeList->getFirstNode(n);
    return n;
}

// Starts from this node's own number, so the result is never above it, even without a group or
// before this node has an entry. On node 5, entries 7 and 3 give 3, and a lone entry 7 gives 5.
NodeNum NS::LowestNumberedDomainNode()
{
    NodeNum lowest = gMyNodeId.nodeNum;
    if (nsGroup != nullptr)
        for (MGNodeInfo *e : NsEntriesOf(nsGroup))
            if (e->nodeNum < lowest)
                lowest = e->nodeNum;
    return lowest;
}

// Writes a mark file only when the role of lowest node comes to this node or leaves it. On node 3,
// a change from 2 to 3 writes the first mark, 3 to 2 the second, and 1 to 2 neither.
void NS::CheckLowestNumberedDomainNode()
{
    const NodeNum old = lowestNumberedDomainNode;
    lowestNumberedDomainNode = LowestNumberedDomainNode();
    if (old == lowestNumberedDomainNode)
        return;
    if (lowestNumberedDomainNode == gMyNodeId.nodeNum)
        Make_MarkFile(kMarkChangeEvent, kMarkLowestNumberedNode);
    else if (old == gMyNodeId.nodeNum)
        Make_MarkFile(kMarkChangeEvent, kMarkNotLNN_NS);
}

// Only answers whether an entry still owes an acknowledgement and is kUp or kUnDown; it changes
// nothing itself. Presumed-down and kPotatoe entries are not picked, whatever their pendingAck
// says.
int RemoveSlackers(MGNodeInfo *nodeInfo)
{
    return nodeInfo->pendingAck && (nodeInfo->nodeStatus == kUp || nodeInfo->nodeStatus == kUnDown) ? gkTRUE
                                                                                                      : gkFALSE;
}

void ClearNewDomainNodeBits()
{
    if (MGGroup *g = gNS.GetNSGroup())
        for (MGNodeInfo *e : NsEntriesOf(g))
            e->newDomainNode = 0;
}

// The callbacks capture nothing and go to the global gNS, not to the object this is called on.
void NS::ListenToTopology()
{
    PMListener &l = pm_listener();
    l.nodeEvents = [](PMNodeList &nodes, EPMEvents event) { gNS.PMEvents(nodes, event); };
    l.configuredNodes = [](int count) { gNS.NewNumberOfConfiguredNodes(count); };
}

// Brings thePMNodeList up to date with one topology event and then lets nsState choose the
// reaction. A kNewGroup event is turned into at most one up and one down event, handled by calling
// this method again.
void NS::PMEvents(PMNodeList &listOfNodes, EPMEvents eventType)
{
    // Before Init there is no name server to act.
    if (nsGroup == nullptr)
        return;
    // Kept from before the list changes; kGrovel and kAscend compare it with the new value to see
    // whether the lowest node has moved.
    const NodeNum oldLowest = lowestNumberedNode;
    const bool stable = is_tpsv_node_membership_stable() != 0;
    _traceStream << TRACE_FYI << GRSV_HERE << "thePMNodeList before:" << *thePMNodeList << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << kindName(eventType) << listOfNodes << " "
                 << (stable ? "(Stable)" : "(Unstable)") << endl;

    // Once membership is stable and no coronation delay has been set, there is nothing to wait
    // for, so the timer is made to expire at once. A nonzero theCoronationTime, as set in kAscend
    // below, turns this shortcut off.
    if (coronationTimer != nullptr && stable && theCoronationTime == 0)
        coronationTimer->reschedule(0, 0);

    HA_ASSERT(gkUP == eventType || gkDOWN == eventType || gkNewGroup == eventType);

    // This event carries the whole membership, not a change to it. With 1, 2, 3 known and 2, 3, 4
    // reported, node 4 is handled as up and then node 1 as down.
    if (gkNewGroup == eventType) {
        if (listOfNodes == *thePMNodeList)
            return;
        _traceStream << TRACE_FYI << GRSV_HERE << "thePMNodeList is out-of-sync with HB."
                     << "  We will now take action to get back in sync." << endl;
        PMNodeList added(listOfNodes);
        // The list operators + and - change their left operand in place, which is why their
        // results are dropped here and below. The copies keep listOfNodes and thePMNodeList
        // untouched by the subtraction.
        added - *thePMNodeList;
        PMNodeList before(*thePMNodeList);
        // Empty halves are skipped so that the state machine is not driven by an event without
        // nodes. Additions go first, so even a complete replacement does not pass through an empty
        // list.
        if (added.getNumberOfNodes() > 0) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Adding these nodes: " << added << endl;
            PMEvents(added, gkUP);
        }
        PMNodeList removed(before);
        removed - listOfNodes;
        if (removed.getNumberOfNodes() > 0) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Deleting these nodes: " << removed << endl;
            PMEvents(removed, gkDOWN);
        }
        // Both nested calls have edited thePMNodeList by now, so it must equal the reported
        // membership. nsState may also have changed between the two.
        HA_ASSERT(listOfNodes == *thePMNodeList);
        return;
    }

    if (gkUP == eventType)
        *thePMNodeList + listOfNodes;
    else
        *thePMNodeList - listOfNodes;
    lowestNumberedNode = LowestNumberedNode();
    _traceStream << TRACE_FYI << GRSV_HERE << "thePMNodeList after :" << *thePMNodeList << endl;
    const bool up = gkUP == eventType;
    const std::vector<NodeNum> listed = nodesOf(listOfNodes);
    switch (nsState) {
    // The first event must be an up event, and if it lists one node, that node must be this one.
    // initialSingleton remembers the lone start so that kAscend can lengthen the coronation delay
    // when others appear.
    case kUncertain:
        HA_ASSERT(gkUP == eventType);
        if (listOfNodes.getNumberOfNodes() == 1) {
            HA_ASSERT(listOfNodes.nodeIn(gMyNodeId.nodeNum));
            initialSingleton = 1;
        }
        ChangeState(kEnter, kUncertain, kUncertain);
        return;

    // The attempt is restarted only if the lowest node changed: with 2 lowest, the arrival of 5
    // changes nothing, while the arrival of 1 or the loss of 2 does.
    case kGrovel:
        if (oldLowest != lowestNumberedNode)
            ChangeState(kGrovel, kUncertain);
        return;

    // A node is in this state only while it is the lowest numbered, so an arrival with a lower
    // number sends it back to kUncertain.
    case kAscend:
        HA_ASSERT(oldLowest == gMyNodeId.nodeNum);
        if (up) {
            if (oldLowest != lowestNumberedNode) {
                ChangeState(kAscend, kUncertain);
                return;
            }
            // Applies to the first arrival after a lone start and clears the flag, so later
            // arrivals do not push the timer out again.
            if (initialSingleton) {
                theCoronationTime = NsCoronationDelay(theNumberOfConfiguredNodes, kCoronationMax);
                _traceStream << TRACE_FYI << GRSV_HERE << theNumberOfConfiguredNodes
                             << " configured nodes; resetting the coronation timer to " << theCoronationTime << endl;
                HA_ASSERT(coronationTimer);
                coronationTimer->reschedule(static_cast<unsigned long>(theCoronationTime), 0);
                initialSingleton = 0;
            }
        } else {
            // A lost node must no longer be waited for or inserted. It may have been the last
            // thing holding up the ascent, hence the check after the loop.
            for (NodeNum n : listed) {
                theGrovelQ->resetNode(n);
                nsGroup->insertionList.remove(n);
            }
            AscendIfReady();
        }
        return;

    // No domain has been joined yet, so losing the pending name server just restarts the search.
    // In kInserting the loss of the domain's name server leads to recovery instead.
    case kPendingInsert:
        if (!up && !thePMNodeList->nodeIn(pendingNS.nodeNum))
            ChangeState(kPendingInsert, kUncertain);
        return;

    case kInserting:
        if (!up && !thePMNodeList->nodeIn(domainId.nodeNum))
            ChangeState(kInserting, kRecoverUncertain);
        return;

    case kAscending:
        if (up) {
            // A lower-numbered node stops the insertion only during its first phase. The running
            // broadcast is cancelled before the abort is sent on the same group.
            if (lowestNumberedNode != gMyNodeId.nodeNum && kInsertPhase1Bcast == outstandingBroadcast) {
                pbs_cancel_broadcast(nsGroup);
                delete insertingTimer;
                BroadcastAbortMessage(kInsertPhase1Bcast);
            }
            return;
        }
        DeclareListedDown(listed);
        // The remembered proclaim is dropped together with its sender, so that it is not acted on
        // later for a node that has gone.
        if (gotProclaimWhileAscending && listOfNodes.nodeIn(pendingNS.nodeNum)) {
            gotProclaimWhileAscending = 0;
            _traceStream << TRACE_FYI << GRSV_HERE << "We had gotten a Proclaim while we were Ascending, "
                         << "but the proclaimer " << pendingNS << " has failed.  Unlatching." << endl;
        }
        return;

    // Here only the loss of the name server matters; arrivals and the loss of other members cause
    // no action in this state.
    case kCertain:
        if (!up && !thePMNodeList->nodeIn(domainId.nodeNum)) {
            _traceStream << TRACE_FYI << GRSV_HERE << "NS died!! Initiating NS Recovery." << endl;
            ChangeState(kCertain, kRecoverUncertain);
        }
        return;

    // Arrivals are answered by a proclaim timer with zero delay, unless proclaimCallBack is
    // already set or a die is queued. After losses the next protocol is driven, since the dead
    // nodes may have been what it was waiting for.
    case kBecomeNS:
        if (up) {
            if (proclaimCallBack == nullptr && !queuedDieProtocol)
                new NsTimer(NsTimer::kProclaim, 0, 0);
            return;
        }
        DeclareListedDown(listed);
        DriveNextProtocol();
        return;

    // Recovery passes through this state within one call, so an event that finds the machine here
    // is a fatal error.
    case kRecoverUncertain:
        fatal("0");

    case kKowtow:
        if (up) {
            MGNodeInfo *better = nullptr;
            if (BetterNodeWalk(listOfNodes, better)) {
                // The old candidate is put back to presumed down while theCP still names it. This
                // takes unDownNodeCount from 1 to 0 before the better node raises it to 1 again;
                // kKowtow allows no more than one kUnDown node, and that one must be theCP.
                if (kUnDown == CPEntry()->nodeStatus) {
                    HA_ASSERT(1 == unDownNodeCount);
                    RecoveryNodeDown(CPEntry());
                    HA_ASSERT(0 == unDownNodeCount);
                }
                theCP = better->nodeNum;
                RecoveryNodeUnDown(better);
            }
            if (kUnDown == CPEntry()->nodeStatus)
                HA_ASSERT(1 == unDownNodeCount);
            else
                HA_ASSERT(0 == unDownNodeCount);
            return;
        }
        {
            // The candidate's failure is only noted during the loop, so the other lost nodes are
            // already marked down when recovery goes back to kRecoverUncertain.
            bool cpFailed = false;
            for (NodeNum n : listed) {
                MGNodeInfo *e = entryOf(n);
                if (e == nullptr)
                    continue;
                switch (e->nodeStatus) {
                case kUp:
                    if (e->nodeNum == theCP)
                        cpFailed = true;
                    else
                        RecoveryNodeDown(e);
                    break;
                case kPresumedDown:
                    _traceStream << TRACE_FYI << GRSV_HERE << "presumed-down node " << e << " failed" << endl;
                    break;
                case kUnDown:
                    HA_ASSERT(1 == unDownNodeCount);
                    HA_ASSERT(e->nodeNum == theCP);
                    cpFailed = true;
                    break;
                case kPotatoe:
                    break;
                }
            }
            if (cpFailed) {
                // Must come before the state change: a candidate that was kUnDown still counts in
                // unDownNodeCount, and SelectNewCP insists on zero.
                RecoveryNodeDown(CPEntry());
                ChangeState(kKowtow, kRecoverUncertain);
            }
        }
        return;

    // This node follows a takeover led by pendingNS, which must be theCP. Other losses are marked
    // as the loop meets them, while the candidate's entry is still kUp when it is handed to
    // AbortTakeOver.
    case kTakeOver:
        if (up)
            return;
        {
            bool cpFailed = false;
            for (NodeNum n : listed) {
                MGNodeInfo *e = entryOf(n);
                if (e == nullptr)
                    continue;
                if (kUp == e->nodeStatus) {
                    if (e->nodeNum == theCP)
                        cpFailed = true;
                    else
                        RecoveryNodeDown(e);
                } else if (kUnDown == e->nodeStatus) {
                    fatal("MGNodeInfo::kUnDown != nodeInfo->nodeStatus");
                }
            }
            HA_ASSERT(CPEntry() != nullptr && static_cast<NodeId &>(*CPEntry()) == pendingNS);
            if (cpFailed) {
                _traceStream << TRACE_FYI << GRSV_HERE << "NS CP " << pendingNS << " failed!  We are in " << nsState
                             << ", and we are reverting to " << kRecoverUncertain << endl;
                AbortTakeOver(CPEntry());
            }
        }
        return;

    // This node is itself the candidate. A returning node ahead of it in the list takes over that
    // role and this node moves to kKowtow; returning nodes behind it are brought back, and several
    // may be kUnDown at once.
    case kRecoverAscend:
        HA_ASSERT(CPEntry() != nullptr && kUp == CPEntry()->nodeStatus &&
                  static_cast<NodeId &>(*CPEntry()) == gMyNodeId);
        if (up) {
            MGNodeInfo *better = nullptr;
            if (BetterNodeWalk(listOfNodes, better)) {
                theCP = better->nodeNum;
                // Done while nsState is still kRecoverAscend, so that a recovery already reported
                // by the broadcast layer is taken back as well.
                RecoveryNodeUnDown(better);
                ChangeState(kRecoverAscend, kKowtow);
                return;
            }
            for (NodeNum n : listed) {
                MGNodeInfo *e = entryOf(n);
                if (e == nullptr || kPotatoe == e->nodeStatus)
                    continue;
                if (kPresumedDown != e->nodeStatus)
                    fatal("MGNodeInfo::kPresumedDown == nodeInfo->nodeStatus");
                RecoveryNodeUnDown(e);
            }
            return;
        }
        for (NodeNum n : listed) {
            MGNodeInfo *e = entryOf(n);
            if (e == nullptr || kPotatoe == e->nodeStatus)
                continue;
            if (kPresumedDown == e->nodeStatus)
                fatal("MGNodeInfo::kUp == nodeInfo->nodeStatus");
            RecoveryNodeDown(e);
        }
        return;

    case kRecoverAscending:
        if (up) {
            // An abort is already on its way, so a second one is not sent.
            if (kAbortBcast == outstandingBroadcast)
                return;
            HA_ASSERT(CPEntry() != nullptr && kUp == CPEntry()->nodeStatus &&
                      static_cast<NodeId &>(*CPEntry()) == gMyNodeId);
            MGNodeInfo *better = nullptr;
            const bool exitRecoverAscendingForABetterCP = BetterNodeWalk(listOfNodes, better);
            // Only theCP moves here. The better node stays kPresumedDown and is not counted, so
            // unDownNodeCount remains 0 while the takeover is being cancelled.
            if (exitRecoverAscendingForABetterCP)
                theCP = better->nodeNum;
            if (kUnDown == CPEntry()->nodeStatus)
                HA_ASSERT((1 == unDownNodeCount) && exitRecoverAscendingForABetterCP);
            else
                HA_ASSERT(0 == unDownNodeCount);
            if (exitRecoverAscendingForABetterCP) {
                _traceStream << TRACE_FYI << GRSV_HERE << "Cancelling take-over. exitRecoverAscendingForABetterCP."
                             << " the better CP is " << CPEntry() << endl;
                pbs_cancel_broadcast(nsGroup);
                BroadcastAbortMessage(kTakeOverPhase1Bcast);
            }
            return;
        }
        // Entries that are presumed down or kPotatoe need no action, while a kUnDown entry is not
        // allowed in this state.
        for (NodeNum n : listed) {
            MGNodeInfo *e = entryOf(n);
            if (e == nullptr)
                continue;
            if (kUp == e->nodeStatus)
                RecoveryNodeDown(e);
            else if (kUnDown == e->nodeStatus)
                fatal("MGNodeInfo::kUnDown != nodeInfo->nodeStatus");
        }
        return;
    }
    // Each case above returns, so this is reached only when nsState holds a value the switch does
    // not know.
    fatal("invalid nsState");
}

// A forming or running domain loses the listed nodes: a member is declared down, a node
// still waiting to be inserted leaves the insertion list.
void NS::DeclareListedDown(const std::vector<NodeNum> &listed)
{
    for (NodeNum n : listed) {
        // Looked up by number on each turn, so an entry removed for an earlier node is not used
        // again.
        if (MGNodeInfo *e = entryOf(n)) {
            HA_ASSERT(kUp == e->nodeStatus);
            DeclareNodeDown(e, kDeleteTheNodeNow);
        } else {
            nsGroup->insertionList.remove(n);
        }
    }
}

// List order is the order of preference: the first listed node found ahead of theCP wins, and
// reaching theCP first means there is none. With entries 4, 2, 7, 5 and 7 as theCP, an up event
// for 2 and 5 yields 2, while one for 5 alone yields false. better is set only when the result is
// true.
bool NS::BetterNodeWalk(PMNodeList &listOfNodes, MGNodeInfo *&better)
{
    const std::vector<MGNodeInfo *> entries = NsEntriesOf(nsGroup);
    if (!oldNsLeads(entries, theOldNS))
        fatal("nodeInfo == theOldNS");
    MGNodeInfo *cp = CPEntry();
    HA_ASSERT(cp != nullptr);
    // The candidate already counts as alive, so an up event that names it contradicts the state.
    if (listOfNodes.nodeIn(cp->nodeNum))
        fatal("! listOfNodes.nodeIn( theCP->nodeNum )");
    if (kKowtow == nsState)
        HA_ASSERT(kUnDown == cp->nodeStatus || kUp == cp->nodeStatus);
    else
        HA_ASSERT(kUp == cp->nodeStatus);
    for (MGNodeInfo *e : entries) {
        if (e == cp)
            return false;
        if (!listOfNodes.nodeIn(e->nodeNum))
            continue;
        if (kPresumedDown == e->nodeStatus) {
            better = e;
            return true;
        }
        // A returning kPotatoe node is passed over as a candidate. Another status ahead of theCP
        // would mean that a usable node had been overlooked.
        if (kPotatoe != e->nodeStatus)
            fatal("MGNodeInfo::kPresumedDown == nodeInfo->nodeStatus");
    }
    // Reached only if theCP was not met in the walk, although its entry was found above.
    fatal("nodeInfo");
}

// Moves a kUp or kUnDown entry to kPresumedDown and keeps it in the list, so the node can return
// through RecoveryNodeUnDown. Only a kUnDown entry was counted, so the count drops only for that
// status, which must be read before it is overwritten.
void NS::RecoveryNodeDown(MGNodeInfo *nodeInfo)
{
    _traceStream << TRACE_FYI << GRSV_HERE << nodeInfo << " unDownNodeCount = " << unDownNodeCount << endl;
    HA_ASSERT((MGNodeInfo::ENsNodeStatus(kUnDown) == nodeInfo->nodeStatus) ||
              (MGNodeInfo::ENsNodeStatus(kUp) == nodeInfo->nodeStatus));
    pbs_node_down(nsGroup, nodeInfo);
    if (kUnDown == nodeInfo->nodeStatus)
        --unDownNodeCount;
    nodeInfo->nodeStatus = kPresumedDown;
}

// Brings a presumed-down node back on trial: it is kUnDown and counted until NodeIsQuelm makes it
// kUp, NodeIsaPotatoe rules it out, or it fails again.
void NS::RecoveryNodeUnDown(MGNodeInfo *nodeInfo)
{
    if (kPresumedDown != nodeInfo->nodeStatus)
        fatal("MGNodeInfo::kPresumedDown == nodeInfo->nodeStatus");
    // Status and count are set before the broadcast layer is told, because NodeIsQuelm asserts
    // both when the answer comes.
    nodeInfo->nodeStatus = kUnDown;
    ++unDownNodeCount;
    if (pbsHasRecovered && kRecoverAscend == nsState) {
        _traceStream << TRACE_FYI << GRSV_HERE << "node " << static_cast<NodeId &>(*nodeInfo)
                     << " went unDown after pbsHasRecovered!" << " unDownNodeCount = " << unDownNodeCount
                     << ".  We're waiting for another NS::Recovered callback!" << endl;
        pbsHasRecovered = 0;
    } else {
        _traceStream << TRACE_FYI << GRSV_HERE << "node " << static_cast<NodeId &>(*nodeInfo) << " went unDown!"
                     << " unDownNodeCount = " << unDownNodeCount << " nsState = " << nsState << endl;
    }
    pbs_node_undown(nsGroup, nodeInfo);
}

// Picks the first entry in list order that is in thePMNodeList and is kUp or kPresumedDown. If 4
// is kPotatoe, 2 is absent and 7 is presumed down, theCP becomes 7 and unDownNodeCount goes from 0
// to 1. No kUnDown node may be left over from an earlier choice.
void NS::SelectNewCP()
{
    HA_ASSERT(kKowtow == nsState || kRecoverUncertain == nsState);
    HA_ASSERT(0 == unDownNodeCount);
    theCP = 0;
    const std::vector<MGNodeInfo *> entries = NsEntriesOf(nsGroup);
    HA_ASSERT(!entries.empty());
    HA_ASSERT(oldNsLeads(entries, theOldNS));
    MGNodeInfo *cp = nullptr;
    for (MGNodeInfo *e : entries) {
        if (!thePMNodeList->nodeIn(e->nodeNum))
            continue;
        if (kUp == e->nodeStatus || kPresumedDown == e->nodeStatus) {
            cp = e;
            break;
        }
        if (kUnDown == e->nodeStatus)
            fatal("0");
    }
    HA_ASSERT(cp != NULL);
    // Set before the node is brought back, since NodeIsQuelm in kKowtow expects the answering node
    // to be theCP.
    theCP = cp->nodeNum;
    if (kPresumedDown == cp->nodeStatus)
        RecoveryNodeUnDown(cp);
}

// Before the machine has started (no Init, or no membership event yet: kUncertain is
// otherwise never the state between events) there is no domain to answer for.
static bool beforeStart(const NS &ns)
{
    return ns.nsGroup == nullptr || ns.nsState == NS::kUncertain;
}

// Ends a node's trial successfully: kUnDown becomes kUp and the count drops by one. It is accepted
// only in kKowtow, for theCP, and in kRecoverAscend, for any node on trial; in other started
// states it is fatal.
void NS::NodeIsQuelm(MGGroup *group, MGNodeInfo *nodeInfo)
{
    if (beforeStart(*this))
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << "NodeIsQuelm " << nodeInfo << " in " << nsState << endl;
    HA_ASSERT(kUnDown == nodeInfo->nodeStatus);
    HA_ASSERT(group == nsGroup);
    switch (nsState) {
    case kKowtow:
        HA_ASSERT(1 == unDownNodeCount);
        HA_ASSERT(nodeInfo->nodeNum == theCP);
        HA_ASSERT(thePMNodeList->nodeIn(nodeInfo->nodeNum));
        nodeInfo->nodeStatus = kUp;
        --unDownNodeCount;
        // The old name server itself is back, so no takeover is needed and recovery ends. Any
        // other candidate leaves the state at kKowtow.
        if (nodeInfo->nodeNum == theOldNS) {
            const std::vector<MGNodeInfo *> entries = NsEntriesOf(nsGroup);
            if (entries.empty())
                fatal("_nodeInfo");
            // Resets every entry, presumed-down and kPotatoe ones included, so the marks of this
            // recovery do not outlive it.
            for (MGNodeInfo *e : entries)
                e->nodeStatus = kUp;
            pbs_recovered(nsGroup);
            inRecovery = 0;
            // The flag decides where this member resumes, kInserting or kCertain, and is cleared
            // first so that it serves one recovery only.
            if (unsure) {
                unsure = 0;
                ChangeState(kKowtow, kInserting);
            } else {
                ChangeState(kKowtow, kCertain);
            }
        }
        return;
    case kRecoverAscend:
        HA_ASSERT(unDownNodeCount >= 1);
        HA_ASSERT(thePMNodeList->nodeIn(nodeInfo->nodeNum));
        nodeInfo->nodeStatus = kUp;
        --unDownNodeCount;
        return;
    default:
        _traceStream << TRACE_ERROR << GRSV_HERE << " Bad NS State for NodeIsQuelm call!" << endl;
        fatal(" Bad NS State for NodeIsQuelm call!");
    }
}

// Marks a node kPotatoe, which SelectNewCP and BetterNodeWalk then pass over. Outside recovery the
// node is declared down at once; during recovery its entry stays and only the mark changes, unless
// the node was theCP.
void NS::NodeIsaPotatoe(MGGroup *group, MGNodeInfo *nodeInfo)
{
    if (beforeStart(*this))
        return;
    HA_ASSERT(group == nsGroup);
    _traceStream << TRACE_FYI << GRSV_HERE << "NodeIsaPotatoe " << nodeInfo << " in " << nsState << endl;
    switch (nsState) {
    case kAscending:
    case kBecomeNS:
        _traceStream << TRACE_FYI << GRSV_HERE << "Potatoe Alert!  Frying " << nodeInfo << endl;
        nodeInfo->nodeStatus = kPotatoe;
        DeclareNodeDown(nodeInfo, kDeleteTheNodeNow);
        if (kBecomeNS == nsState)
            DriveNextProtocol();
        return;
    case kKowtow: {
        HA_ASSERT(thePMNodeList->nodeIn(nodeInfo->nodeNum));
        // Only a node still on trial is counted, so the old status decides whether the count
        // drops. Losing theCP this way leaves the count at 0, as the next selection requires.
        if (kUnDown == nodeInfo->nodeStatus) {
            HA_ASSERT(nodeInfo->nodeNum == theCP && 1 == unDownNodeCount);
            --unDownNodeCount;
        } else {
            HA_ASSERT(kUp == nodeInfo->nodeStatus);
        }
        nodeInfo->nodeStatus = kPotatoe;
        if (nodeInfo->nodeNum == theCP)
            ChangeState(kKowtow, kRecoverUncertain);
        return;
    }
    case kRecoverAscend:
        HA_ASSERT(thePMNodeList->nodeIn(nodeInfo->nodeNum));
        if (kUnDown == nodeInfo->nodeStatus) {
            HA_ASSERT(unDownNodeCount > 0);
            --unDownNodeCount;
        } else {
            HA_ASSERT(kUp == nodeInfo->nodeStatus);
        }
        nodeInfo->nodeStatus = kPotatoe;
        return;
    case kRecoverAscending:
    case kTakeOver:
        HA_ASSERT(thePMNodeList->nodeIn(nodeInfo->nodeNum));
        if (kUp != nodeInfo->nodeStatus)
            fatal("Unexpected NodeIsaPotatoe call");
        nodeInfo->nodeStatus = kPotatoe;
        // A member loses the leader of its takeover here and abandons it. Null is passed, as the
        // entry already carries its final mark, unlike the failure case in PMEvents. In
        // kRecoverAscending the mark alone is enough.
        if (kTakeOver == nsState && nodeInfo->nodeNum == theCP) {
            _traceStream << TRACE_FYI << GRSV_HERE << "NS CP " << pendingNS << " is a Potatoe!  We are in " << nsState
                         << ", and we are reverting to " << kRecoverUncertain << endl;
            HA_ASSERT(static_cast<NodeId &>(*nodeInfo) == pendingNS);
            AbortTakeOver(nullptr);
        }
        return;
    default:
        _traceStream << TRACE_ERROR << GRSV_HERE << " Bad NS State for NodeIsaPotatoe call!" << endl;
        fatal(" Bad NS State for NodeIsaPotatoe call!");
    }
}
