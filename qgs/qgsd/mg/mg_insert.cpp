// The two-phase insert of a daemon into a meta group: the joiner looks the group up and
// sends the leader an insert request; the leader gathers requests in its insertion list
// and, when free, broadcasts phase 1 (old and new nodes) with kAckRequired; once every
// node acknowledged it commits locally and broadcasts the commit. Until the commit every
// node keeps the new entries marked removeOnAbort, so an abort can take them out again.
// A received phase 1, commit or abort is checked before it changes anything: one that
// fails, or arrives with no phase open, is counted and dropped.
#include "mg_internal.h"

#include <vector>

#include <grsv_mg_messages.h>
#include <grsv_trace.h>
#include <pbs.h>

namespace {

constexpr TraceLevel kTraceGLFailed = TRACE_LONGLOG | TRACE_WEIRD;
constexpr TraceLevel kTraceInsert = TRACE_LONGLOG | TRACE_FYI;

bool isMe(NodeNum n)
{
    return n == gMyNodeId.nodeNum;
}

// The predicate accepts every entry, so the leader's entry from the lookup goes too. groupGL() has
// no entry to return until the list is built again.
void removeEveryEntry(MGGroup *group)
{
    group->nodeInfoList.removeMultiple(MGNodeInfoList::alwaysTrueProperty);
}

// The entries whose insert is still pending, for the traces.
void tracePending(MGGroup *group, const char *what)
{
    // Tested first so that the list isn't walked when nothing would be printed.
    if (!TRACEABLE(kTraceInsert))
        return;
    _traceStream << kTraceInsert << GRSV_HERE << group->name << what;
    for (MGNodeInfo *e = group->initIterationMGNodeInfoList(); e != nullptr; e = group->iterateNextMGNodeInfoList())
        if (e->removeOnAbort) {
            // Only in the NS group are new entries created with a real incarnation; elsewhere they
            // get NaN, so the node number alone is printed.
            if (group->isNSGroup())
                _traceStream << " " << e->nodeNum << "." << e->nodeIncarnation;
            else
                _traceStream << " " << e->nodeNum;
        }
    group->endIterationMGNodeInfoList();
    _traceStream << endl;
}

} // namespace

// ---- the joiner ---------------------------------------------------------------------------------

MGGroup *MGInsertSelf(const char *name, ELookup lookup, MGOwner *sGroup)
{
    HA_ASSERT(lookup == kProvider || lookup == kSubscriber);
    HA_ASSERT(name != nullptr && sGroup != nullptr);
    MGGroup *group = MGGroup::lookup(name);
    if (group == nullptr) {
        group = new MGGroup(name);
        my_ns_lookup(group, lookup);
    } else {
        MGLayer &l = group->MGData;
        // deleteSubmitted means the leave is already under way, delayedDelete that it is only
        // scheduled. Either one lets a group that still has its object be inserted again; without
        // them a second insert is an error.
        const bool leaving = l.deleteSubmitted || l.delayedDelete != nullptr;
        if (group->supData != nullptr) {
            if (!leaving) {
                _traceStream << TRACE_ERROR << GRSV_HERE << group->name
                             << ":attempting to insert a group that's already inserted" << endl;
                ha_assert("attempting to insert a group that's already inserted", __FILE__, __LINE__, __DATE__);
            }
            if (group->supData != sGroup) {
                _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":old and new sGroup should be the same"
                             << endl;
                ha_assert("old and new sGroup should be the same", __FILE__, __LINE__, __DATE__);
            }
        }
        // A submitted leave can't be called back. MGIncomingkDeleteDone hands this flag to
        // MGEraseGroup as reinsertGroup, which then looks the group up again, keeps the object
        // attached and skips SelfDeletedCallback.
        if (l.deleteSubmitted) {
            // Looked up again once the leave completes.
            l.performLookupAfterDelete = 1;
        } else {
            if (group->isNSGroup() && lookup != kSubscriber) {
                _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":can only lookup kSubscriber" << endl;
                ha_assert("can only lookup kSubscriber", __FILE__, __LINE__, __DATE__);
            }
            // A scheduled leave is called off: the meta group stays.
            delete l.delayedDelete;
            // Cleared so that the next MGInsertSelf doesn't take the deleted object for a leave
            // still scheduled.
            l.delayedDelete = nullptr;
            new MGDelayedLookupCallback(group);
        }
    }
    // Kept for later joins: reinitializeGroup passes it to my_ns_lookup after an abort or a
    // finished leave.
    group->MGData.lastLookup = lookup;
    group->supData = sGroup;
    return group;
}

void my_ns_lookup(MGGroup *group, ELookup lookup)
{
    // Only a group object's insert gives the kind: a meta group made otherwise (a test's,
    // the harness's) that a peer's abort or a leader's failure sends back here stays put.
    if (lookup != kProvider && lookup != kSubscriber) {
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":no lookup to make: " << lookup << endl;
        return;
    }
    // The hook is optional. Without one no request goes out, but the state below is set all the
    // same, so that a later MGLookupCallback is accepted.
    if (mg_name_server().lookup != nullptr)
        mg_name_server().lookup(group, lookup);
    // MGLookupCallback takes an answer only while this is set and clears it, so one lookup accepts
    // one answer.
    group->MGData.outstandingLookup = 1;
    if (group->MGData.restartJoinProtocol == nullptr)
        new MGDelayedRestartJoinProtocol(group);
}

// Takes the name server's answer to my_ns_lookup. A failed lookup ends the join, a dead leader
// leads to another lookup, a live remote leader gets an insert request, and an answer naming this
// daemon makes it the first member without any insert protocol.
void MGLookupCallback(MGGroup *group, unsigned short gl, int successFlag)
{
    MGLayer &l = group->MGData;
    if (!l.outstandingLookup) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << group->name
                     << ":got a MGLookupCallback when 0 == MY(outstandingLookup)" << endl;
        return;
    }
    // Cleared before the stale test, so an answer that comes too late is still used up.
    l.outstandingLookup = 0;
    // Past its first phase: the answer is stale.
    if (!l.resendLookupOnGLFailure)
        return;
    if (group->nodeInfoList.numberOfElements() != 0 || group->insertionList.numberOfElements() != 0 ||
        group->deletionList.numberOfElements() != 0 || !l.justCreated)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":lookup answer for a group with state: "
                     << group->nodeInfoList << " justCreated=" << static_cast<int>(l.justCreated) << endl;
    if (!successFlag) {
        if (group->supData != nullptr)
            group->supData->SelfInsertedCallback(gkFALSE, gkFALSE);
        // The reference goes last and the group isn't touched afterwards, since this may have been
        // the last one.
        group->decrementRefCount();
        return;
    }
    // The leader may have died between the lookup and its answer. Membership of the NS group,
    // failed nodes left out, is what counts as being up.
    if (MGGroupsInNode::lookup(kNsGroupNum, gl, kOmitFailedNodes) == nullptr) {
        _traceStream << kTraceGLFailed << GRSV_HERE << "The GL of " << group->name
                     << " has failed.  We will reissue a lookup" << endl;
        new MGDelayedLookup(group);
        return;
    }
    my_pbs_create_group(group);
    // This becomes the only entry until phase 1 arrives. buildFromOldList relies on that: it keeps
    // the entry if phase 1 names the same leader first.
    MGNodeInfo *leader = MGCreateMGNodeInfo(group, NodeId(gl, SequenceNum::NaN));
    if (leader == nullptr)
        return;
    // A joiner stops here with justCreated, resendLookupOnGLFailure and the watchdog still set. If
    // the leader dies before phase 1, deleteNodeFromNodeInfoList sees resendLookupOnGLFailure and
    // schedules a new lookup.
    if (!isMe(gl)) {
        pbs_submit_and_free(group, MGInsertRequestBuild());
        return;
    }
    // The first member: this daemon leads a new meta group.
    l.justCreated = 0;
    // No phase 1 or commit follows for a first member, so the pending mark and the join flags are
    // cleared here by hand.
    leader->removeOnAbort = 0;
    group->protocolInProgress = MGGroup::noProtocol;
    l.resendLookupOnGLFailure = 0;
    new MGDelayedUpdate(group);
    if (l.restartJoinProtocol == nullptr)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name
                     << ":we should have a restartJoinProtocol when we do a lookup.  It was 0" << endl;
    // The join is complete; a watchdog left armed would start it again.
    delete l.restartJoinProtocol;
    l.restartJoinProtocol = nullptr;
    // The second argument tells the object whether this daemon leads the group, which is true
    // here.
    if (group->supData != nullptr)
        group->supData->SelfInsertedCallback(gkTRUE, gkTRUE);
}

// ---- the leader ---------------------------------------------------------------------------------

void MGIncomingkInsertRequest(MGGroup *group, unsigned short source, PBContainer *message)
{
    if (!MGInsertRequestSanityCheck(message)) {
        mgDropReceived(group, &MGDropCounts::failedCheck, "insert request failed its check");
        return;
    }
    if (!group->amIGL()) {
        // The joiner's watchdog starts its join again.
        mgDropReceived(group, &MGDropCounts::misplaced, "Received an insert request when I am not GL");
        return;
    }
    // Only a daemon of the domain may join.
    if (MGGroupsInNode::lookup(kNsGroupNum, source, kOmitFailedNodes) == nullptr) {
        mgDropReceived(group, &MGDropCounts::misplaced, "insert request from a node not up in the domain");
        return;
    }
    // Failed nodes count as well: while an old entry for the node exists, its request isn't
    // queued.
    if (MGGroupsInNode::lookup(group->getGroupNum(), source, kDontOmitFailedNodes) != nullptr) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":trying to insert [" << source
                     << "] a node that is already a member" << endl;
        return;
    }
    SequenceNum listed(SequenceNum::NaN);
    if (group->insertionList.lookup(source, listed)) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":trying to insert [" << source
                     << "] a node that is already on the insertion list" << endl;
        return;
    }
    // Only traced, and the request is still queued. A crashed node loses its entry at once but
    // waits on the deletion list, so a restarted daemon can ask to join before its own delete has
    // run.
    if (group->deletionList.lookup(source, listed))
        _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":trying to insert [" << source
                     << "] a node that is on the deletion list" << endl;
    group->insertionList.append(NodeId(source, SequenceNum::NaN));
    // MGInsertedGroups must mirror the insertion list. MGDealWithCrashedNode clears it by node,
    // and reinitializeGroup by group and node as it empties the list.
    MGInsertedGroups::append(group, source);
    if (amIReadyToRunAProtocol(group))
        doOutstandingProtocols(group);
    else
        _traceStream << TRACE_DEBUG << GRSV_HERE << group->name << ":I have an outstanding protocol, insertion list is now:"
                     << group->insertionList << endl;
}

void MGInsertAllP1(MGGroup *group)
{
    if (!group->isNSGroup()) {
        if (!group->amIGL())
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Running even though I am not yet GL" << endl;
        if (group->protocolInProgress != MGGroup::noProtocol)
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Cannot run insert P1 whilst already in protocol: "
                         << group->protocolInProgress << endl;
    }
    // Set before the broadcast, because MGCommitInsertP1, MGSendCommitToAll and MGAbortInsertP1
    // all expect insertP1 when the phase ends.
    group->protocolInProgress = MGGroup::insertP1;
    pbs_broadcast_and_free(group, MGInsertBcastP1Build(group), kAckRequired);
}

// Runs at the leader and, through MGIncomingInsertCommit, at the other nodes. It leaves
// protocolInProgress alone: the leader moves on in MGSendCommitToAll, a receiver returns to
// noProtocol itself.
void MGCommitInsertP1(MGGroup *group)
{
    if (group->protocolInProgress != MGGroup::insertP1 && !group->isNSGroup())
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Protocol in progress should be insertP1, not "
                     << group->protocolInProgress << endl;
    group->MGData.justCreated = 0;
    tracePending(group, ": committing");
    // The callbacks come after the walk: a group object may look at the list.
    std::vector<NodeNum> inserted;
    // Every mark is cleared, but this daemon isn't reported to its own object, which hears of
    // itself through SelfInsertedCallback. At node 5 with the list 3, 5 (pending), 7 (pending),
    // only 7 is reported.
    for (MGNodeInfo *e = group->initIterationMGNodeInfoList(); e != nullptr; e = group->iterateNextMGNodeInfoList()) {
        if (e->removeOnAbort && !isMe(e->nodeNum))
            inserted.push_back(e->nodeNum);
        e->removeOnAbort = 0;
    }
    group->endIterationMGNodeInfoList();
    // supData is read again on each pass, so a callback that detaches the object ends the reports.
    for (NodeNum n : inserted)
        if (group->supData != nullptr)
            group->supData->MetaGroupInsertDone(n);
}

void MGSendCommitToAll(MGGroup *group)
{
    if (!group->amIGL())
        _traceStream << TRACE_WARNING << GRSV_HERE << "I should be GL" << endl;
    if (group->protocolInProgress != MGGroup::insertP1)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Must be in insertP1 to run MGSendCommitToAll"
                     << endl;
    // This replaces insertP1, which MGCommitInsertP1 checks for, so the leader's local commit has
    // to come before this call.
    group->protocolInProgress = MGGroup::metagroupProtocol;
    pbs_broadcast_and_free(group, MGInsertCommitBuild(), kNoAck);
}

// ---- every other node -------------------------------------------------------------------------

namespace {

// An established member's list must be the old list, the nodes it is deleting aside.
void compareWithOldList(MGGroup *group, const MGInsertP1View &v)
{
    // Both lists are walked in step, so their order matters. With old nodes 1, 2, 3 and a local
    // list 1, 3, node 2 is skipped if it is on the deletion list, and 3 then matches. Any other
    // difference is traced and ends the comparison, but phase 1 is still applied.
    uint16_t i = 0;
    SequenceNum unused(SequenceNum::NaN);
    MGNodeInfo *e = group->initIterationMGNodeInfoList();
    while (e != nullptr && i < v.m) {
        if (e->nodeNum == v.oldNode(i)) {
            e = group->iterateNextMGNodeInfoList();
            ++i;
        } else if (group->deletionList.lookup(v.oldNode(i), unused)) {
            ++i;
        } else {
            _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":nodeInfoList != old members of group" << endl;
            break;
        }
    }
    // Reached after the break too, so the iteration is closed on each path.
    group->endIterationMGNodeInfoList();
}

// A joiner takes the old list as its own, keeping the leader's entry from its lookup when
// the phase names that leader first.
void buildFromOldList(MGGroup *group, const MGInsertP1View &v)
{
    MGLayer &l = group->MGData;
    // With leader 5 from the lookup and old nodes 5, 6, 8, start becomes 1 and only 6 and 8 are
    // created. With old nodes 6, 8 the entry for 5 is removed, start stays 0 and both are created.
    const int entries = group->nodeInfoList.numberOfElements();
    uint16_t start = 0;
    if (entries == 1) {
        if (v.m > 0 && group->groupGL()->nodeNum == v.oldNode(0)) {
            start = 1;
        } else {
            _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":The GL is not who I think it should be" << endl;
            removeEveryEntry(group);
        }
    } else {
        if (group->isNSGroup() || (entries == 0 && l.resendLookupOnGLFailure))
            _traceStream << TRACE_WEIRD << GRSV_HERE << group->name
                         << ":received an insertP1 from strange sender (presumably from new GL) after the original GL failed"
                         << endl;
        else
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name
                         << ":MGNodeInfoList should contain exactly 1 element after insert" << endl;
        // Leftover entries must go before the old list is added, or nodes could be listed twice or
        // in another order than at the leader.
        if (entries > 1)
            removeEveryEntry(group);
    }
    for (uint16_t i = start; i < v.m; ++i)
        MGCreateMGNodeInfo(group, NodeId(v.oldNode(i), SequenceNum::NaN));
    if (!l.resendLookupOnGLFailure && !group->isNSGroup())
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":resendLookupOnGLFailure should be 1" << endl;
    // From here the loss of the leader no longer restarts the join: deleteNodeFromNodeInfoList
    // sets inRecovery instead.
    l.resendLookupOnGLFailure = 0;
}

} // namespace

void MGApplyInsertP1ToGroup(MGGroup *group, PBContainer *message)
{
    // Checked before anything changes: a bad phase leaves the joiner's watchdog armed.
    MGInsertP1View v{};
    if (!MGReadInsertP1(message, v)) {
        mgDropReceived(group, &MGDropCounts::failedCheck, "insert phase 1 failed its check");
        return;
    }
    MGLayer &l = group->MGData;
    // A valid phase 1 shows that a leader is handling the insert, so the join needn't be
    // restarted. Where no watchdog is held, deleting the null pointer does nothing.
    delete l.restartJoinProtocol;
    l.restartJoinProtocol = nullptr;
    if (l.outstandingLookup) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << group->name << ":got InsertP1 whilst awaiting a lookup callback"
                     << endl;
        // An answer that still arrives is then dropped by MGLookupCallback.
        l.outstandingLookup = 0;
    }
    // justCreated tells a joiner, which has no list of its own yet, from an established member,
    // which only checks its list.
    if (l.justCreated)
        buildFromOldList(group, v);
    else
        compareWithOldList(group, v);
    if (TRACEABLE(kTraceInsert)) {
        _traceStream << kTraceInsert << GRSV_HERE << group->name << ": insert phase 1, old:";
        for (uint16_t i = 0; i < v.m; ++i)
            _traceStream << " " << v.oldNode(i);
        _traceStream << " new:";
        for (uint16_t i = 0; i < v.n; ++i) {
            _traceStream << " " << v.newNode(i);
            if (group->isNSGroup())
                _traceStream << "." << v.incarnation(i);
        }
        _traceStream << endl;
    }
    // New nodes are created after the old ones and in message order, which keeps the order that
    // compareWithOldList expects at the next insert.
    for (uint16_t i = 0; i < v.n; ++i)
        MGCreateMGNodeInfo(group, NodeId(v.newNode(i), group->isNSGroup() ? SequenceNum(v.incarnation(i))
                                                                          : SequenceNum(SequenceNum::NaN)));
    // Opens the phase: MGIncomingInsertCommit and MGIncomingInsertAbort drop their message in any
    // other state.
    group->protocolInProgress = MGGroup::insertP1;
}

void MGIncomingInsertCommit(MGGroup *group, PBContainer *message)
{
    if (!MGInsertCommitSanityCheck(message)) {
        mgDropReceived(group, &MGDropCounts::failedCheck, "insert commit failed its check");
        return;
    }
    if (group->protocolInProgress != MGGroup::insertP1) {
        mgDropReceived(group, &MGDropCounts::misplaced, "insert commit with no phase 1 open");
        return;
    }
    MGLayer &l = group->MGData;
    // Has to run before MGCommitInsertP1, which clears justCreated. It also lets the object hear
    // of its own insertion before MetaGroupInsertDone names other new nodes.
    if (l.justCreated) {
        const Boolean leader = group->amIGL();
        if (group->supData != nullptr)
            group->supData->SelfInsertedCallback(gkTRUE, leader);
        // A joiner can lead by now if the nodes ahead of it failed after phase 1.
        // deleteNodeFromNodeInfoList then set inRecovery but made no MGDelayedUpdate, as
        // justCreated was still set, so the update is made here.
        if (leader) {
            if (!l.inRecovery)
                _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":I must be in recovery" << endl;
            my_ns_update(group, 0);
        }
    }
    MGCommitInsertP1(group);
    // Reset only after the commit, which warns unless it finds insertP1.
    group->protocolInProgress = MGGroup::noProtocol;
}

void MGIncomingInsertAbort(MGGroup *group, PBContainer *message)
{
    if (!MGInsertAbortMGSanityCheck(message)) {
        mgDropReceived(group, &MGDropCounts::failedCheck, "insert abort failed its check");
        return;
    }
    // Only a joiner acts on an abort; an established member has justCreated clear and drops it.
    if (group->protocolInProgress != MGGroup::insertP1 || !group->MGData.justCreated) {
        mgDropReceived(group, &MGDropCounts::misplaced, "insert abort with no own insert open");
        return;
    }
    _traceStream << TRACE_WEIRD << GRSV_HERE << group->name
                 << ":received kInsertAbortMG.  The old group must have died, and a new member became GL" << endl;
    // Empties the lists and, except for the NS group, looks the group up again. The object stays
    // attached and gets no callback, so to it the join is simply still going on.
    reinitializeGroup(group, 1);
}

void MGAbortInsertP1(MGGroup *group)
{
    if (group->protocolInProgress != MGGroup::insertP1 && !group->isNSGroup())
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Should be in insertP1, not "
                     << group->protocolInProgress << endl;
    // Traced first, since the pending entries are gone after the steps below.
    tracePending(group, ": aborting");
    // If this daemon was itself being inserted, no earlier membership is left to return to, so the
    // whole group is reset and looked up again with its object kept. Otherwise only pending
    // entries go: 1, 2, 9 (pending) becomes 1, 2.
    if (group->MGData.justCreated)
        MGEraseGroup(group, 1);
    else
        group->nodeInfoList.removeMultiple(removeAbort);
}
