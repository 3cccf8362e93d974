// Nodes leaving a meta group: a failed node is taken out of every meta group at once and
// locally, and each leader then broadcasts the delete so that all members agree; a node
// that leaves on its own asks the leader, whose delete needs every acknowledgement before
// the leaver is told it is done. The group object hears of each removed node
// (MetaGroupDeleteDone) and of its own end (SelfDeletedCallback). Here also the two
// resets of a meta group: back to just created, and the end of this daemon's membership.
#include "mg_internal.h"

#include <vector>

#include <grsv_mg_messages.h>
#include <grsv_trace.h>
#include <pbs.h>
#include <pbs_prm.h>

namespace {

constexpr TraceLevel kTraceDelete = TRACE_LONGLOG | TRACE_FYI;

bool isMe(NodeNum n)
{
    return n == gMyNodeId.nodeNum;
}

// The entry of node in the meta group, a failed one included.
MGNodeInfo *entryOf(MGGroup *group, NodeNum node)
{
    return MGGroupsInNode::lookup(group->getGroupNum(), node, MGGroupsInNode::kDontOmitFailedNodes);
}

void traceLeftovers(MGGroup *group)
{
    if (group->nodeInfoList.numberOfElements() != 0)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":nodes left after the GL failed:"
                     << group->nodeInfoList << endl;
    if (group->insertionList.numberOfElements() != 0)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":insertion list not empty:" << group->insertionList
                     << endl;
    if (group->deletionList.numberOfElements() != 0)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":deletion list not empty:" << group->deletionList
                     << endl;
}

} // namespace

// ---- crashed nodes -----------------------------------------------------------------------------

int deleteNodeFromNodeInfoList(MGGroup *group, MGNodeInfo *entry)
{
    const bool wasLeader = entry != nullptr && group->groupGL() == entry;
    if (!group->nodeInfoList.remove(entry, gkFALSE)) {
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name
                     << ":Could not delete node from nodeInfoList.  Probably an error in MG datastructures" << endl;
        return 0;
    }
    if (!wasLeader)
        return 0;
    MGLayer &l = group->MGData;
    if (!l.resendLookupOnGLFailure) {
        l.inRecovery = 1;
        // The name server's own group is not a group it keeps a record of.
        if (group->amIGL() && !l.justCreated && !group->isNSGroup())
            new MGDelayedUpdate(group);
        return 1;
    }
    // Still joining: the join starts again from the lookup.
    group->nodeInfoList.removeMultiple(MGNodeInfoList::alwaysTrueProperty);
    traceLeftovers(group);
    new MGDelayedLookup(group);
    return 1;
}

void MGDealWithCrashedNode(NodeNum node)
{
    MGInsertedGroups::remove(node);
    PBPendingMessage::removeAll(node);
    // Each pass removes the entry it found from the table, so the walk starts again.
    for (;;) {
        MGNodeInfo *e = MGGroupsInNode::initIteration(node);
        MGGroupsInNode::endIteration(node);
        if (e == nullptr)
            break;
        MGGroup *group = e->groupBackPointer;
        HA_ASSERT(group != nullptr);
        const bool leaving = e->removeOnAbort != 0;
        const bool joining = group->MGData.resendLookupOnGLFailure != 0;
        const bool wasLeader = deleteNodeFromNodeInfoList(group, e) != 0;
        if (MGGroupsInNode::lookup(group->getGroupNum(), node, MGGroupsInNode::kDontOmitFailedNodes) == e)
            MGGroupsInNode::remove(e, gkTRUE); // a list that lost track of it: never loop on it
        // Group 0's deletes are what call this, for nodes they delete already: none goes
        // back on its list, so none is deleted twice.
        if (group->isNSGroup() || (wasLeader && joining))
            continue;
        group->deletionList.remove(node);
        // A voluntary leaver that the running delete removes already stays off the list.
        if (!(group->protocolInProgress == MGGroup::kAckedDelete && leaving))
            group->deletionList.append(node, kDeleteOnFailure);
        if (amIReadyToRunAProtocol(group) && group->deletionList.numberOfElements() == 1)
            new MGDelayedDeleteProtocol(group);
    }
}

// ---- the leader's delete -------------------------------------------------------------------------

void MGDeleteProtocol(MGGroup *group)
{
    if (group->deletionList.numberOfElements() == 0)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":there are no nodes to delete" << endl;
    if (!group->isNSGroup() && group->protocolInProgress != MGGroup::noProtocol)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":noProtocol != group->protocolInProgress" << endl;
    PBContainer *c = MGDeleteBuild(group);
    pbs_broadcast_and_free(group, c, group->protocolInProgress == MGGroup::kAckedDelete ? kAckRequired : kNoAck);
}

// ---- every other member ------------------------------------------------------------------------

void MGApplyDeleteToGroup(MGGroup *group, PBContainer *message)
{
    MGDeleteView v{};
    if (!MGReadDelete(message, v)) {
        mgDropReceived(group, &MGDropCounts::failedCheck, "delete failed its check");
        return;
    }
    MGLayer &l = group->MGData;
    const bool ns = group->isNSGroup();
    MGNodeInfo *gl = group->groupGL();
    const int oldLeader = gl != nullptr ? gl->nodeNum : -1;

    bool leavingNow = false;
    if (l.deleteSubmitted)
        for (uint16_t i = 0; i < v.n && !leavingNow; ++i)
            leavingNow = isMe(v.node(i));
    if (leavingNow) {
        if (ns) {
            _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":voluntary delete on NS group" << endl;
            ha_assert("voluntary delete on NS group", __FILE__, __LINE__, __DATE__);
        }
        if (l.awaitingDeleteDone)
            _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":I am already awaiting delete done" << endl;
        l.awaitingDeleteDone = 1;
    }

    std::string listed;
    for (uint16_t i = 0; i < v.n; ++i) {
        const NodeNum node = v.node(i);
        listed += " " + std::to_string(node);
        if (isMe(node))
            continue;
        // The leaver keeps the old leader's entry: its delete-done comes from there.
        if (!(leavingNow && static_cast<int>(node) == oldLeader)) {
            const bool failedHere = group->deletionList.remove(node);
            // A failed node's entry went when it failed; a listed node that still has one
            // (a request taken at a member) loses it now, so the lists agree.
            MGNodeInfo *e = entryOf(group, node);
            if (e != nullptr)
                deleteNodeFromNodeInfoList(group, e);
            else if (!failedHere)
                _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Nodenum " << node
                             << " from delete message not found" << endl;
        }
        if (group->supData != nullptr)
            group->supData->MetaGroupDeleteDone(node);
        if (ns)
            MGDealWithCrashedNode(node);
    }
    _traceStream << kTraceDelete << GRSV_HERE << " " << group->currentGroupToken << " " << group->name << ":"
                 << listed.c_str() << endl;

    MGNodeInfo *now = group->groupGL();
    const int newLeader = now != nullptr ? now->nodeNum : -1;
    const bool peonRecovery = l.inRecovery && now != nullptr && v.leader == now->nodeNum;
    if (!peonRecovery && newLeader == oldLeader)
        return;
    if (group->amIGL() && group->supData != nullptr)
        group->supData->WeAreGroupLeader();
    if (peonRecovery) {
        _traceStream << kTraceDelete << GRSV_HERE << group->name << ":Recovered as Peon" << endl;
        l.inRecovery = 0;
        pbs_recovered(group);
    }
    if (l.deleteSubmitted)
        MGExecuteVoluntaryDelete(group);
}

// ---- the voluntary leave -------------------------------------------------------------------------

void MGDeleteSelf(MGGroup *group)
{
    if (group->isNSGroup()) {
        group->supData = nullptr;
        return;
    }
    new MGDelayedSelfDelete(group); // a second one is traced and does nothing
}

void MGExecuteVoluntaryDelete(MGGroup *group)
{
    group->MGData.deleteSubmitted = 1;
    if (group->amIGL())
        MGIncomingkDeleteRequest(group, gMyNodeId.nodeNum, nullptr);
    else
        pbs_submit_and_free(group, MGDeleteRequestBuild());
}

void MGIncomingkDeleteRequest(MGGroup *group, NodeNum source, PBContainer *)
{
    if (group->isNSGroup()) {
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Shouldn't ever run on the NS group" << endl;
        return;
    }
    if (!group->amIGL())
        _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":Received a delete request whilst not GL" << endl;
    if (MGGroupsInNode::lookup(group->getGroupNum(), source, MGGroupsInNode::kOmitFailedNodes) == nullptr) {
        // Not a live member: it is done already, and a delete of it would name a non-member.
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name
                     << ":Received a delete message from outside group.  NodeNum = " << source << endl;
        pbs_send_and_free(group, source, MGDeleteDoneBuild());
        return;
    }
    SequenceNum listed(SequenceNum::NaN);
    if (group->deletionList.lookup(source, listed))
        _traceStream << TRACE_WEIRD << GRSV_HERE << group->name
                     << ":Node that is on deletion list requesting deletion again" << endl;
    group->deletionList.append(source, kVoluntaryDelete);
    if (amIReadyToRunAProtocol(group))
        MGDeleteProtocol(group);
}

namespace {

// The node-list predicate of the acknowledged delete: the leavers go, each told so.
int removeAbortAndSendDeleteDone(MGNodeInfo *entry)
{
    if (entry == nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << ":nodeInfo is NULL" << endl;
        return 0;
    }
    MGGroup *group = entry->groupBackPointer;
    if (group == nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << ":nodeInfo->groupBackPointer is NULL" << endl;
        return 0;
    }
    if (!entry->removeOnAbort)
        return 0;
    if (isMe(entry->nodeNum)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << group->name << ":Removing myself" << endl;
        if (!group->MGData.deleteSubmitted)
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":deleteSubmitted == 0" << endl;
        group->MGData.awaitingDeleteDone = 1;
    } else {
        pbs_send_and_free(group, entry->nodeNum, MGDeleteDoneBuild());
    }
    return 1;
}

} // namespace

int MGRemoveVoluntaryDeleteNodes(MGGroup *group)
{
    if (group->protocolInProgress != MGGroup::kAckedDelete)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Protocol in progress should be kAckedDelete, not "
                     << group->protocolInProgress << endl;
    group->nodeInfoList.removeMultiple(removeAbortAndSendDeleteDone);
    if (!group->MGData.awaitingDeleteDone)
        return 0;
    MGIncomingkDeleteDone(group, gMyNodeId.nodeNum, nullptr);
    return 1;
}

void MGIncomingkDeleteDone(MGGroup *group, NodeNum source, PBContainer *message)
{
    if (group->isNSGroup()) {
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Shouldn't ever run on the NS group" << endl;
        return;
    }
    MGLayer &l = group->MGData;
    // This daemon's own confirmations carry no message.
    if (message != nullptr || !isMe(source)) {
        MGNodeInfo *gl = group->groupGL();
        if (gl == nullptr || gl->nodeNum != source) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":Received message from non-GL.  Should be: ";
            if (gl != nullptr)
                _traceStream << gl->nodeNum;
            _traceStream << " not " << source << endl;
            return;
        }
        // A leader's answer ends only a leave this daemon asked for.
        if (!l.deleteSubmitted && !l.awaitingDeleteDone) {
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":delete done without a delete request" << endl;
            return;
        }
    }
    if (!l.awaitingDeleteDone)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":awaitingDeleteDone == 0" << endl;
    MGEraseGroup(group, l.performLookupAfterDelete);
}

// ---- the resets ------------------------------------------------------------------------------

void MGEraseGroup(MGGroup *group, int reinsertGroup)
{
    if (!group->isNSGroup())
        if (mg_name_server().erase != nullptr)
            mg_name_server().erase(group);
    reinitializeGroup(group, reinsertGroup);
    if (reinsertGroup)
        return;
    MGOwner *object = group->supData;
    if (object != nullptr) {
        object->DetachMetaGroup();
        group->supData = nullptr;
        // The group object may destroy itself here.
        object->SelfDeletedCallback();
    }
    group->decrementRefCount();
}

void reinitializeGroup(MGGroup *group, int performLookup)
{
    const bool ns = group->isNSGroup();
    my_pbs_delete_group(group);
    group->protocolInProgress = MGGroup::noProtocol;
    group->nodeInfoList.removeMultiple(MGNodeInfoList::alwaysTrueProperty);
    NodeNum node = 0;
    EDeleteType type = kDeleteOnFailure;
    while (group->deletionList.extract(node, type)) {
    }
    for (NodeId id; group->insertionList.extract(id);)
        if (!ns)
            MGInsertedGroups::remove(group, id.nodeNum);
    group->MGData.initialize();
    if (ns) {
        group->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
        return;
    }
    if (performLookup)
        my_ns_lookup(group, group->MGData.lastLookup);
}
