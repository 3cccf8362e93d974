// The domain-establishment state machine: one transition is the old state's leave
// actions, then the new state's enter actions, and an enter action may transit again
// (kUncertain always does), so a handler that called ChangeState continues with the
// final state in place. The timers' firing actions are here too: a firing action never
// deletes its own timer (the dispatcher does once it returns), which is what the three
// "popped" flags tell the leave actions.
#include <grsv_ns.h>

#include <stdlib.h>

#include <vector>

#include <grsv_current_time.h>
#include <grsv_domain.h>
#include <grsv_exit.h>
#include <grsv_mark_file.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_topology_client.h>
#include <pbs.h>
#include <pm_node_list.h>

namespace {

// A null pointer is accepted, since delete ignores it, so leave actions may call this for a timer
// that is already gone.
void deleteTimer(NsTimer *timer)
{
    delete timer; // clears its field
}

// Drains by extracting until extract reports nothing left; the ids taken out are dropped.
void emptyInsertionList(MGGroup *g)
{
    NodeId id;
    while (g->insertionList.extract(id)) {
    }
}

void emptyDeletionList(MGGroup *g)
{
    NodeNum n;
    EDeleteType t;
    while (g->deletionList.extract(n, t)) {
    }
}

// Does nothing outside the CLUSTER domain or while no listener has set the domainEstablished hook.
// Both kCertain and kBecomeNS call it on entry, so the hook can run more than once in a daemon's
// life.
void openClientSocket()
{
    if (!gDomainInfo.IsDomainCLUSTER())
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << "Open up supplicant socket if not already done." << endl;
    if (ns_listener().domainEstablished != nullptr)
        ns_listener().domainEstablished();
}

// The file and line reported are this helper's own, so the text is what tells one caller from
// another.
void assertIn(bool cond, const char *what)
{
    if (!cond)
        ha_assert(what, __FILE__, __LINE__, __DATE__);
}

} // namespace

// The leave half runs with nsState still at the old value; EnterCommon stores the new one at the
// start of the enter half. A nested transition can move it on before this returns:
// ChangeState(kInserting, kUncertain) on a node that is not the lowest numbered comes back in
// kGrovel.
void NS::ChangeState(ENsState oldState, ENsState newState)
{
    HA_ASSERT(oldState == nsState);
    ChangeState(kLeave, oldState, newState);
    ChangeState(kEnter, oldState, newState);
}

// Stores the new state and, when the move crosses between certain and uncertain, closes one epoch
// and opens the next. It runs before the state's own enter actions, so those and any nested
// transition already see the new nsState.
void NS::EnterCommon(ENsState oldState, ENsState newState)
{
    nsState = newState;
    // A move that stays on the same side keeps both the start time and the timer, so they measure
    // the whole epoch and not the single state.
    if (CertainNsState(oldState) != CertainNsState(newState)) {
        const TimeClass now = grsv_current_time();
        const TimeClass took = now - *stateTransitionTime;
        if (CertainNsState(newState) && took.sec >= kUncertainTime)
            _traceStream << TRACE_FYI << GRSV_HERE << "Domain finally "
                         << (RecoveringNsState(oldState) ? "recovered" : "established") << "!  It took " << took << endl;
        // The first crossing can only be into certainty, because the daemon starts out uncertain;
        // nsInitTime then gives the time it took.
        if (firstCertainStateTime == nullptr) {
            HA_ASSERT(CertainNsState(newState));
            firstCertainStateTime = new TimeClass(now);
            _traceStream << TRACE_FYI << GRSV_HERE << "First NS Certain state reached! on " << now.Date()
                         << ". it took " << (now - *nsInitTime) << " to reach certainty." << endl;
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << "Our epoch of "
                         << (CertainNsState(oldState) ? "certainty" : "uncertainty") << " has ended.  It started on "
                         << stateTransitionTime->Date() << ", " << took << " ago." << endl;
        }
        *stateTransitionTime = now;
        // Keeps the rule that uncertainTimer exists exactly during an uncertain epoch. The pointer
        // from new is not kept here: a timer is reached afterwards through the field for its kind.
        if (CertainNsState(newState)) {
            HA_ASSERT(NULL != uncertainTimer);
            deleteTimer(uncertainTimer);
        } else {
            HA_ASSERT(NULL == uncertainTimer);
            new NsTimer(NsTimer::kUncertain, kUncertainTime, 0);
        }
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Entering nsState " << newState << endl;
}

// Performs one half of a transition, acting for the old state on leave and for the new one on
// enter. The halves may be handled in different places: for kInserting to kRecoverUncertain the
// leave runs in the switch below, while the enter goes through RecoveryStateChange.
void NS::ChangeState(ENsStateChange change, ENsState oldState, ENsState newState)
{
    const ENsState state = change == kLeave ? oldState : newState;
    if (RecoveringNsState(state)) {
        if (change == kLeave) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Leaving  nsState " << oldState << endl;
            HA_ASSERT(oldState == nsState);
        } else {
            EnterCommon(oldState, newState);
        }
        RecoveryStateChange(change, oldState, newState);
        return;
    }
    if (change == kLeave) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Leaving  nsState " << oldState << endl;
        HA_ASSERT(oldState == nsState);
    } else if (change == kEnter) {
        // Relies on the order of the enum's values. A state outside the range is not stored, so
        // the error trace at the end still prints the nsState that was in force.
        if (state >= kUncertain && state <= kBecomeNS)
            EnterCommon(oldState, newState);
    }
    const bool enter = change == kEnter;
    switch (state) {
    case kUncertain:
        if (!enter)
            return;
        // Whoever comes here must have cleared both fields first, as the leave of kInserting does;
        // a protocol left in progress would stop the daemon at this assertion.
        HA_ASSERT((kNoProtocol == protocolInProgress) && (kNoBcast == outstandingBroadcast));
        HA_ASSERT(!unsure);
        pendingNS.nodeIncarnation.makeAbsent();
        // The lowest numbered node tries to form a domain and the others grovel.
        // lowestNumberedNode must therefore be up to date before kUncertain is entered.
        ChangeState(kUncertain, lowestNumberedNode == gMyNodeId.nodeNum ? kAscend : kGrovel);
        return;

    case kGrovel:
        if (enter) {
            HA_ASSERT(kUncertain == oldState);
            numberOfGrovelsSent = 0;
            // With a delay of 0 the first grovel is due at once, but is sent from the timer's
            // firing and not from inside this transition.
            new NsTimer(NsTimer::kGrovel, 0, 0);
        } else {
            deleteTimer(grovelCallBack);
        }
        return;

    case kAscend:
        if (enter) {
            HA_ASSERT(kUncertain == oldState);
            coronationTimerPopped = 0;
            theCoronationTime = NsCoronationDelay(theNumberOfConfiguredNodes, kCoronationMax);
            _traceStream << TRACE_FYI << GRSV_HERE << theNumberOfConfiguredNodes
                         << " configured nodes; setting the coronation timer to " << theCoronationTime << endl;
            new NsTimer(NsTimer::kCoronation, static_cast<unsigned long>(theCoronationTime), 0);
            // This node counts as having grovelled to itself, and it goes on the insertion list
            // too, where the enter of kAscending asserts that it is found.
            theGrovelQ = new PMNodeList(kMAX_NODES);
            theGrovelQ->setNode(gMyNodeId.nodeNum);
            if (!nsGroup->insertionList.append(gMyNodeId))
                _traceStream << TRACE_ERROR << GRSV_HERE << "to kAscend: " << "Could not append node " << gMyNodeId
                             << " on the insertion list" << endl;
            HA_ASSERT(1 == nsGroup->insertionList.numberOfElements());
            theNextCodeLevel = gCodeLevel;
        } else {
            HA_ASSERT(kAscending == newState || kPendingInsert == newState || kUncertain == newState);
            delete theGrovelQ;
            theGrovelQ = nullptr;
            initialSingleton = 0;
            // Only kAscending inherits the insertion list, which its first insert works from. Its
            // timer has popped and may be the caller right now, so it is not deleted here. The
            // other ways out delete the timer and empty the list, as the next enter of kAscend
            // expects to find exactly one element after adding itself.
            if (kAscending == newState) {
                HA_ASSERT(coronationTimerPopped);
            } else {
                deleteTimer(coronationTimer);
                emptyInsertionList(nsGroup);
                HA_ASSERT(0 == nsGroup->insertionList.numberOfElements() &&
                          0 == nsGroup->deletionList.numberOfElements());
            }
        }
        return;

    case kPendingInsert:
        if (enter) {
            // The caller fills in pendingNS before the transition; the leave actions make its
            // incarnation absent again, so it holds only while this state lasts.
            HA_ASSERT(!pendingNS.nodeIncarnation.isAbsent());
            numberOfGrovelsSent = 0;
            new NsTimer(NsTimer::kGrovel, kGrovelTime, 0);
            grovelRescheduled = 0;
            pendingInsertTimerPopped = 0;
            new NsTimer(NsTimer::kPendingInsert, kPendingInsertTime, 0);
        } else {
            deleteTimer(grovelCallBack);
            // When the state ends because this timer fired, the timer is still running its action
            // and must not be deleted under it.
            if (!pendingInsertTimerPopped)
                deleteTimer(pendingInsertTimer);
            pendingNS.nodeIncarnation.makeAbsent();
        }
        return;

    case kInserting:
        if (enter) {
            HA_ASSERT(kGrovel == oldState || kPendingInsert == oldState || kKowtow == oldState);
            new NsTimer(NsTimer::kInserting, kPeonInsertingTime, 0);
            insertingTimerPopped = 0;
        } else {
            HA_ASSERT(kCertain == newState || kUncertain == newState || kRecoverUncertain == newState ||
                      kPendingInsert == newState);
            // Both conditions together mean that the timer's own firing brought us here. In any
            // other case the timer is still pending and would later fire in a state its action
            // does not accept.
            if (!(insertingTimerPopped && kUncertain == newState))
                deleteTimer(insertingTimer);
            // The insert is given up: the progress fields are cleared before the enter half, where
            // kUncertain asserts them, and the group and broadcast layers drop what they had
            // begun.
            if (kPendingInsert == newState || kUncertain == newState) {
                protocolInProgress = kNoProtocol;
                outstandingBroadcast = kNoBcast;
                MGAbortInsertP1(nsGroup);
                pbs_reinit();
            } else if (kRecoverUncertain == newState) {
                // Here the insert is not undone. The protocol fields stay as they are and unsure
                // records that its outcome is open.
                HA_ASSERT(kInsertProtocol == protocolInProgress);
                unsure = 1;
            }
        }
        return;

    case kAscending:
        if (enter) {
            HA_ASSERT(kAscend == oldState);
            // A domain is named after the node that forms it, so the id has to be set before
            // pbs_form_domain is given it.
            domainId = gMyNodeId;
            pbs_form_domain(nsGroup, domainId);
            _traceStream << TRACE_FYI << GRSV_HERE << "nsGroup: " << nsGroup->nodeInfoList << " insertion list:"
                         << nsGroup->insertionList << endl;
            SequenceNum inc(SequenceNum::NaN);
            HA_ASSERT(0 != nsGroup->insertionList.numberOfElements());
            HA_ASSERT(nsGroup->insertionList.lookup(gMyNodeId.nodeNum, inc));
            protocolInProgress = kNoProtocol;
            outstandingBroadcast = kNoBcast;
            HA_ASSERT(0 == nsGroup->deletionList.numberOfElements());
            // Starts the first insert from the insertion list, which is why the fields and the
            // deletion list are checked or cleared above.
            DriveNextProtocol();
            // The forming domain's first insert has no time limit.
            deleteTimer(insertingTimer);
        } else {
            HA_ASSERT(NULL == insertingTimer);
            // On success the lists are left to the running protocols. On failure both are emptied,
            // or leftovers would break the element count asserted at the next kAscend.
            if (kBecomeNS == newState)
                return;
            HA_ASSERT(kPendingInsert == newState || kUncertain == newState);
            emptyInsertionList(nsGroup);
            emptyDeletionList(nsGroup);
        }
        return;

    case kCertain:
        if (enter) {
            HA_ASSERT(kInserting == oldState || kTakeOver == oldState || kKowtow == oldState);
            // Being unsure is tolerated only while the second phase of a take-over is still being
            // broadcast.
            HA_ASSERT(!unsure || kTakeOverPhase2Bcast == outstandingBroadcast);
            HA_ASSERT(0 == nsGroup->insertionList.numberOfElements());
            _traceStream << TRACE_FYI << GRSV_HERE << "We have entered the kCertain state!  "
                         << "Our NameServer is: " << domainId << endl;
            Make_MarkFile(kMarkChangeEvent, kMarkPeon);
            openClientSocket();
            if (kTakeOver == oldState) {
                CheckLowestNumberedDomainNode();
            } else if (kInserting == oldState) {
                lowestNumberedDomainNode = LowestNumberedDomainNode();
                if (lowestNumberedDomainNode == gMyNodeId.nodeNum)
                    Make_MarkFile(kMarkChangeEvent, kMarkLowestNumberedNode);
            }
            // noNS must be cleared before the queue is processed: a queued request goes through
            // Update or Delete by name, which assert that there is a name server. Lookups are
            // reissued last, after the queued updates and deletes. Coming from kTakeOver none of
            // this is done here.
            if (kInserting == oldState || kKowtow == oldState) {
                noNS = 0;
                ProcessRequestQ();
                MGReissueNSLookup();
            }
        } else {
            HA_ASSERT(kRecoverUncertain == newState);
        }
        return;

    case kBecomeNS:
        if (enter) {
            _traceStream << TRACE_FYI << GRSV_HERE << "We (" << domainId
                         << ") have entered the kBecomeNS state, and become NS!" << endl;
            HA_ASSERT(kAscending == oldState || kRecoverAscending == oldState);
            openClientSocket();
            // The same order as in kCertain, but the queued requests now go straight to this
            // node's own table. After a recovery the queue is not touched here; only the code
            // level is set, which kAscend did on the other path.
            if (kAscending == oldState) {
                Make_MarkFile(kMarkChangeEvent, kMarkLNNandNameServer);
                noNS = 0;
                ProcessRequestQ();
                MGReissueNSLookup();
            } else {
                theNextCodeLevel = gCodeLevel;
                Make_MarkFile(kMarkChangeEvent, kMarkNameServer);
            }
            new NsTimer(NsTimer::kProclaim, 0, 0);
        } else {
            _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: Don't leave the kBecomeNS state!" << endl;
            assertIn(false, "ERROR: Don't leave the kBecomeNS state!");
        }
        return;

    default:
        break;
    }
    _traceStream << TRACE_ERROR << GRSV_HERE << "invalid switch state " << static_cast<int>(state) << " " << change
                 << " " << oldState << " " << newState << " " << nsState << endl;
    assertIn(false, "invalid switch state");
}

// Needs both the popped timer and a grovel from the nodes that are up. If the timer pops with 3
// nodes up and 2 on theGrovelQ, nothing happens, but the flag stays set so that a later call can
// succeed. The transition deletes theGrovelQ, so it must not be used afterwards.
void NS::AscendIfReady()
{
    HA_ASSERT(kAscend == nsState);
    _traceStream << TRACE_FYI << GRSV_HERE << "coronationTimerPopped" << (coronationTimerPopped ? "! " : " NOT! ")
                 << thePMNodeList->getNumberOfNodes() << " nodes up, " << theGrovelQ->getNumberOfNodes()
                 << " nodes grovelled to us." << endl;
    if (coronationTimerPopped && *thePMNodeList == *theGrovelQ)
        ChangeState(kAscend, kAscending);
}

// ---- the timers' firing actions ------------------------------------------------------------------

void NS::CoronationTimerPopped(NsTimer &timer)
{
    HA_ASSERT(kAscend == nsState || kRecoverAscend == nsState);
    theCoronationTime = 0;
    // With fewer than two configured nodes there is no membership to wait for. Otherwise an
    // unstable membership only reschedules the timer, and as the flag stays 0, AscendIfReady keeps
    // refusing until a later pop.
    if (is_tpsv_node_membership_stable() || theNumberOfConfiguredNodes < 2) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Coronation Timer Popped!" << endl;
        coronationTimerPopped = 1;
        if (kAscend == nsState)
            AscendIfReady();
        else
            RecoverAscendIfReady();
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "TPSV Node membership is still unstable." << " Wait "
                 << kCoronationIncrement << " seconds more..." << endl;
    timer.reschedule(static_cast<unsigned long>(kCoronationIncrement), 0);
}

// One timer serves three states: a joining node gives up and starts over, a take-over is aborted,
// and the name server declares down the nodes that did not acknowledge.
void NS::InsertingTimerPopped()
{
    HA_ASSERT(kInserting == nsState || kTakeOver == nsState || kBecomeNS == nsState);
    _traceStream << TRACE_FYI << GRSV_HERE << "Inserting Timer Popped! in " << nsState << endl;
    switch (nsState) {
    case kInserting:
        _traceStream << TRACE_FYI << GRSV_HERE << "been in the " << nsState << " for " << kPeonInsertingTime
                     << " seconds.  " << "I'm giving up and reverting to the Uncertain state!" << endl;
        protocolInProgress = kNoProtocol;
        outstandingBroadcast = kNoBcast;
        // Set before the transition, because the leave of kInserting reads it to spare the firing
        // timer.
        insertingTimerPopped = 1;
        ChangeState(kInserting, kUncertain);
        return;
    case kTakeOver:
        insertingTimerPopped = 1; // kTakeOver's leave must not delete the firing timer
        AbortTakeOver(nullptr);
        return;
    default: {
        const int pending = nsGroup->pendingAckCount;
        _traceStream << TRACE_FYI << GRSV_HERE << "InsertPhase1 not ACKed for " << kNSInsertingTime
                     << " seconds.  Declaring these " << pending << " slackers down!:" << endl;
        if (pending != 0) {
            // The nodes are collected first so that none is declared down while the list's
            // iteration is open. The vector holds pointers to list entries, so the entries must
            // outlive the loop; removal waits for removeMultiple.
            std::vector<MGNodeInfo *> slackers;
            for (MGNodeInfo *e = nsGroup->initIterationMGNodeInfoList(); e != nullptr;
                 e = nsGroup->iterateNextMGNodeInfoList())
                if (e->pendingAck && (e->nodeStatus == kUp || e->nodeStatus == kUnDown))
                    slackers.push_back(e);
            nsGroup->endIterationMGNodeInfoList();
            for (MGNodeInfo *e : slackers)
                DeclareNodeDown(e, kDoNotDeleteTheNodeNow);
            nsGroup->nodeInfoList.removeMultiple(RemoveSlackers);
        }
        // Brings the existing proclaim timer forward if there is one, so that a second is not
        // created beside it.
        if (proclaimCallBack != nullptr)
            proclaimCallBack->reschedule(0, 0);
        else
            new NsTimer(NsTimer::kProclaim, 0, 0);
        return;
    }
    }
}

void NS::PendingInsertTimerPopped()
{
    HA_ASSERT(kPendingInsert == nsState);
    _traceStream << TRACE_FYI << GRSV_HERE << "PendingInsert Timer Popped!  in " << nsState << endl;
    pendingInsertTimerPopped = 1;
    ChangeState(kPendingInsert, kUncertain);
}

// Only reports and reschedules, without changing the state; the timer goes on until EnterCommon
// deletes it on reaching certainty.
void NS::UncertainTimerPopped(NsTimer &timer)
{
    HA_ASSERT(!CertainNsState(nsState));
    if (simulatingDeath) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Reschedule uncertain timer, still simulating death." << endl;
        timer.reschedule(kUncertainTime, 0);
        return;
    }
    // Before the first membership event the machine has not started: nothing to report,
    // and nothing may change; look again in as long.
    if (kUncertain == nsState || kRecoverUncertain == nsState) {
        timer.reschedule(kUncertainTime, 0);
        return;
    }
    NS_State_Detail_For_Log(8, 6);
    const TimeClass since = grsv_current_time() - *stateTransitionTime;
    // The longer the uncertainty has lasted, the rarer the report: 300 seconds in, the next comes
    // after 1500 seconds; 3600 in, after 1800; from 7200 on, after 7200.
    timer.reschedule(since.sec < 600 ? 1500 : since.sec < 7200 ? 1800 : 7200, 0);
}

// Does not return: it collects the failure data, writes the mark file and then exits, in that
// order, since nothing can be recorded after the exit. The exit code tells a dissolved name server
// from a peon whose name server left for a better domain.
void NS::DieTimerPopped(NsDieTimer &timer)
{
    _traceStream << TRACE_FYI << GRSV_HERE << nsState << " Die timer popped - we're outta here!" << endl;
    const char *better = timer.better_dom_info != nullptr ? timer.better_dom_info : "";
    if (kBecomeNS != nsState)
        _traceStream << TRACE_ERROR << TraceLabel(0, &timer.reason_fcid) << GRSV_HERE << "My NS discovered a better domain("
                     << better << ") and dissolved ours." << endl;
    else
        _traceStream << TRACE_ERROR << GRSV_HERE << "A better domain (" << better << ") has been discovered. " << endl;
    grsv_send_ffdc_and_wait(1, 3);
    Make_MarkFile_To_Die();
    exit(kBecomeNS != nsState ? kExitOnMergePeon : kExitOnMergeOldNSDissolveNotACKed);
}
