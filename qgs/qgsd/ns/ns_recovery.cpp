// The recovery states of a domain whose name server failed: every member walks the name
// server's meta group once (kRecoverUncertain's first entry: who is down, who was the
// name server), then each selection of theCP sends the member to wait for it (kKowtow,
// kTakeOver) or, on theCP itself, to wait for its coronation and the broadcast layer's
// recovery before it takes over (kRecoverAscend, kRecoverAscending). theCP and theOldNS
// are node numbers: their entries are looked up at each use.
#include <grsv_ns.h>

#include <stdlib.h>

#include <vector>

#include <grsv_mark_file.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <pbs.h>
#include <pm_node_list.h>

#include "ns_internal.h"

namespace {

[[noreturn]] void fatal(const char *what)
{
    ha_assert(what, __FILE__, __LINE__, __DATE__);
}



} // namespace

// The state being entered or left picks the case: a move from kRecoverUncertain to kKowtow is
// checked as a leaving in the first case and as an entry in the second. The NS_REQUIRE lines hold
// the permitted neighbours, so a new transition has to be added on both sides.
void NS::RecoveryStateChange(ENsStateChange change, ENsState oldState, ENsState newState)
{
    const bool enter = kEnter == change;
    switch (enter ? newState : oldState) {
    case kRecoverUncertain: {
        if (!enter) {
            NS_REQUIRE(kKowtow == newState || kRecoverAscend == newState || kUncertain == newState,
                       "kKowtow == new || kRecoverAscend == new || kUncertain == new");
            return;
        }
        // inRecovery tells the first entry from later ones, such as the return from an aborted
        // takeover. Later entries keep the statuses and unDownNodeCount and go straight to the
        // selection.
        if (!inRecovery) {
            // The first entry of this recovery: the walk of the meta group.
            NS_REQUIRE(kCertain == oldState || kInserting == oldState || kTakeOver == oldState,
                       "kCertain == old || kInserting == old || kTakeOver == old");
            _traceStream << TRACE_FYI << GRSV_HERE << "Entering " << newState << " for the first time!" << endl;
            inRecovery = 1;
            insertProtocolInProgress = 0;
            // Holds back the request queue, which ProcessRequestQ refuses to serve while this is
            // set; CommitTakeOverIfReady clears it.
            noNS = 1;
            unDownNodeCount = 0;
            if (!pendingNS.nodeIncarnation.isAbsent()) {
                _traceStream << TRACE_WARNING << GRSV_HERE << "pendingNS = " << pendingNS
                             << " but it should not be set on entry to the kRecoverUncertain state."
                             << "  Resetting and continuing." << endl;
                pendingNS.nodeIncarnation.makeAbsent();
            }
            const std::vector<MGNodeInfo *> entries = NsEntriesOf(nsGroup);
            NS_REQUIRE(!entries.empty(), "theOldNS");
            // The first entry of the group is taken as the failed name server. Its incarnation is
            // copied from domainId before the two are compared, so the comparison in effect tests
            // the node number.
            MGNodeInfo *old = entries.front();
            theOldNS = old->nodeNum;
            NS_REQUIRE(!thePMNodeList->nodeIn(old->nodeNum), "! thePMNodeList->nodeIn( theOldNS->nodeNum )");
            old->nodeIncarnation = domainId.nodeIncarnation;
            NS_REQUIRE(domainId == static_cast<const NodeId &>(*old), "domainId == *theOldNS");
            _traceStream << TRACE_FYI << GRSV_HERE << "theOldNS = " << old << endl;
            NS_REQUIRE(thePMNodeList->nodeIn(gMyNodeId.nodeNum), "thePMNodeList->nodeIn( gMyNodeId.nodeNum )");
            // Brings the statuses into line with thePMNodeList. With node 1 up but not listed,
            // node 2 up and listed, and node 3 presumed down but listed, node 1 goes through
            // RecoveryNodeDown, node 2 is untouched and node 3 is set to kUp.
            for (MGNodeInfo *e : entries) {
                // Patched before the later steps, which identify this member by its entry in the
                // group.
                if (e->nodeNum == gMyNodeId.nodeNum && e->nodeIncarnation != gMyNodeId.nodeIncarnation) {
                    _traceStream << TRACE_WARNING << GRSV_HERE << "My incarnation number is incorrect in my MGNodeInfo!"
                                 << " gMyNodeId = " << gMyNodeId << " *nodeInfo = " << static_cast<const NodeId &>(*e)
                                 << " I will patch and continue." << endl;
                    e->nodeIncarnation = gMyNodeId.nodeIncarnation;
                }
                _traceStream << TRACE_FYI << GRSV_HERE << e << endl;
                if (thePMNodeList->nodeIn(e->nodeNum)) {
                    if (kUp != e->nodeStatus) {
                        _traceStream << TRACE_FYI << GRSV_HERE << e << " not UP! correcting..." << endl;
                        e->nodeStatus = kUp;
                    }
                } else if (kUp == e->nodeStatus) {
                    RecoveryNodeDown(e);
                }
                // An entry already presumed down (a new node of an insert that was down
                // when it arrived) or a potato stays as it is.
            }
            NS_REQUIRE(kUnDown != old->nodeStatus, "MGNodeInfo::kUnDown != theOldNS->nodeStatus");
            if (kUp == old->nodeStatus)
                RecoveryNodeDown(old);
            _traceStream << TRACE_FYI << GRSV_HERE << thePMNodeList->getNumberOfNodes() << " UP nodes:"
                         << *thePMNodeList << endl;
            MGGroup::DisplayAll();
        }
        // Runs on each entry, first or later, so a new choice is made whenever the member comes
        // back to this state. The entry is then looked up from the number chosen.
        SelectNewCP();
        MGNodeInfo *cp = CPEntry();
        NS_REQUIRE(cp != nullptr, "theCP");
        _traceStream << TRACE_FYI << GRSV_HERE << "theCP = " << cp << ", gMyNodeId = " << gMyNodeId << endl;
        // The chosen node is itself still being inserted, so there is no settled member to take
        // over. The insert is undone and the member starts again from kUncertain.
        if (cp->newDomainNode) {
            NS_REQUIRE(unsure, "unsure");
            _traceStream << TRACE_FYI << GRSV_HERE << "Domain died while we were joining it;"
                         << " Reverting to the Uncertain state!" << endl;
            // Cleared so that a later failure of another domain is treated as a first entry and
            // walks the group again.
            inRecovery = 0;
            protocolInProgress = kNoProtocol;
            outstandingBroadcast = kNoBcast;
            MGAbortInsertP1(nsGroup);
            pbs_reinit(); // the pinging of the selected node with the rest
            unDownNodeCount = 0;
            unsure = 0;
            // This change of state is made from inside the entry into kRecoverUncertain, as are
            // the two below. All fields are therefore settled beforehand, and nothing but the
            // return follows.
            ChangeState(kRecoverUncertain, kUncertain);
        } else if (cp->nodeNum == gMyNodeId.nodeNum) {
            ChangeState(kRecoverUncertain, kRecoverAscend);
        } else {
            ChangeState(kRecoverUncertain, kKowtow);
        }
        return;
    }

    case kKowtow: {
        if (!enter)
            return;
        // The member may already hold a status for nodes that were being waited for while it was
        // in kRecoverAscend, hence the two permitted origins.
        NS_REQUIRE(kRecoverUncertain == oldState || kRecoverAscend == oldState,
                   "kRecoverUncertain == old || kRecoverAscend == old");
        MGNodeInfo *cp = CPEntry();
        NS_REQUIRE(cp != nullptr, "theCP");
        if (theCP == theOldNS && kUp == cp->nodeStatus) {
            // The old name server answered after all: the recovery ends here.
            cp->nodeStatus = kUnDown;
            unDownNodeCount = 1;
            NodeIsQuelm(nsGroup, cp);
            return;
        }
        // A member that follows theCP waits for no other node, so the remaining kUnDown entries
        // are put through RecoveryNodeDown. The entry of theCP is passed over.
        for (MGNodeInfo *e : NsEntriesOf(nsGroup)) {
            if (e == cp || kUnDown != e->nodeStatus)
                continue;
            NS_REQUIRE(unDownNodeCount > 0, "unDownNodeCount > 0");
            RecoveryNodeDown(e);
            NS_REQUIRE(unDownNodeCount >= 0, "unDownNodeCount >= 0");
        }
        // With theCP and two others in kUnDown the count starts at 3 and must be 1 here; with
        // theCP up it must be 0. This holds only if each RecoveryNodeDown call above has lowered
        // the count by one.
        NS_REQUIRE(unDownNodeCount == (kUnDown == cp->nodeStatus ? 1 : 0),
                   "unDownNodeCount == (MGNodeInfo::kUnDown == theCP->nodeStatus)");
        return;
    }

    case kTakeOver:
        if (enter) {
            NS_REQUIRE(kKowtow == oldState, "kKowtow == old");
            NS_REQUIRE(0 == unDownNodeCount, "0 == unDownNodeCount");
            // The node expected to become name server must be known before the wait begins; it is
            // forgotten again on leaving.
            NS_REQUIRE(!pendingNS.nodeIncarnation.isAbsent(), "! pendingNS.nodeIncarnation.isAbsent()");
            // The topology layer or the commit ends this wait; the timer is a last resort.
            insertingTimerPopped = 0;
            new NsTimer(NsTimer::kInserting, kTakeOverTime, 0);
        } else {
            NS_REQUIRE(kCertain == newState || kRecoverUncertain == newState,
                       "kCertain == new || kRecoverUncertain == new");
            if (!insertingTimerPopped) // a firing timer is deleted by the dispatcher
                delete insertingTimer;
            // The first entry into kRecoverUncertain expects this to be absent, and reports and
            // resets it otherwise.
            pendingNS.nodeIncarnation.makeAbsent();
        }
        return;

    case kRecoverAscend: {
        if (!enter) {
            NS_REQUIRE(kKowtow == newState || kRecoverAscending == newState,
                       "kKowtow == new || kRecoverAscending == new");
            // Giving way to another node can happen before the timer fires, so it is deleted here.
            // The move to kRecoverAscending requires that it has fired, which leaves nothing to
            // delete.
            if (kKowtow == newState) {
                Make_MarkFile(kMarkChangeEvent, kMarkPeon);
                delete coronationTimer;
            } else {
                NS_REQUIRE(coronationTimerPopped, "coronationTimerPopped");
            }
            return;
        }
        Make_MarkFile(kMarkChangeEvent, kMarkRecoverAscend);
        NS_REQUIRE(kRecoverUncertain == oldState, "kRecoverUncertain == old");
        // Both flags start clear before the timer exists; RecoverAscendIfReady needs the two of
        // them, and a value left from an earlier attempt would let the takeover start too soon.
        pbsHasRecovered = 0;
        coronationTimerPopped = 0;
        theCoronationTime = NsCoronationDelay(theNumberOfConfiguredNodes, kRecoverCoronationMax);
        _traceStream << TRACE_FYI << GRSV_HERE << theNumberOfConfiguredNodes
                     << " configured nodes; setting the coronation timer to " << theCoronationTime << endl;
        new NsTimer(NsTimer::kCoronation, static_cast<unsigned long>(theCoronationTime), 0);
        MGNodeInfo *cp = CPEntry();
        NS_REQUIRE(cp != nullptr && cp->nodeNum == gMyNodeId.nodeNum && kUp == cp->nodeStatus,
                   "theCP && *theCP == gMyNodeId && MGNodeInfo::kUp == theCP->nodeStatus");
        int foundCP = 0;
        for (MGNodeInfo *e : NsEntriesOf(nsGroup)) {
            if (e == cp)
                ++foundCP;
            // A listed node that was presumed down is handed to RecoveryNodeUnDown. An unlisted
            // one must already be presumed down or a potato, so an unlisted kUp or kUnDown entry
            // stops the daemon here.
            if (thePMNodeList->nodeIn(e->nodeNum)) {
                if (kPresumedDown == e->nodeStatus)
                    RecoveryNodeUnDown(e);
            } else {
                NS_REQUIRE(kPresumedDown == e->nodeStatus || kPotatoe == e->nodeStatus,
                           "MGNodeInfo::kPresumedDown == nodeInfo->nodeStatus || MGNodeInfo::kPotatoe == "
                           "nodeInfo->nodeStatus");
            }
        }
        // The entry of theCP must occur exactly once in the walk; zero would mean that the lookup
        // and the walk disagree about the group.
        NS_REQUIRE(1 == foundCP, "1 == foundCP");
        return;
    }

    case kRecoverAscending: {
        if (!enter) {
            NS_REQUIRE(kRecoverUncertain == newState || kBecomeNS == newState,
                       "kRecoverUncertain == new || kBecomeNS == new");
            // Going back to kRecoverUncertain, as after an aborted phase 1, marks this node as a
            // peon again. Going on to kBecomeNS writes no mark here.
            if (kRecoverUncertain == newState)
                Make_MarkFile(kMarkChangeEvent, kMarkPeon);
            return;
        }
        Make_MarkFile(kMarkChangeEvent, kMarkRecoverAscending);
        NS_REQUIRE(kRecoverAscend == oldState, "kRecoverAscend == old");
        MGNodeInfo *cp = CPEntry();
        NS_REQUIRE(cp != nullptr && cp->nodeNum == gMyNodeId.nodeNum && kUp == cp->nodeStatus,
                   "theCP && *theCP == gMyNodeId && MGNodeInfo::kUp == theCP->nodeStatus");
        // No node may still be undecided when phase 1 is sent; the Ack of phase 1 requires the
        // same again before the dumps are counted.
        NS_REQUIRE(0 == unDownNodeCount, "0 == unDownNodeCount");
        int foundCP = 0;
        for (MGNodeInfo *e : NsEntriesOf(nsGroup)) {
            if (e == cp)
                ++foundCP;
            // Stricter than on entry to kRecoverAscend: a listed node must by now be kUp or a
            // potato, so one still in kPresumedDown or kUnDown is refused.
            if (thePMNodeList->nodeIn(e->nodeNum))
                NS_REQUIRE(kUp == e->nodeStatus || kPotatoe == e->nodeStatus,
                           "MGNodeInfo::kUp == nodeInfo->nodeStatus || MGNodeInfo::kPotatoe == nodeInfo->nodeStatus");
            else
                NS_REQUIRE(kPresumedDown == e->nodeStatus || kPotatoe == e->nodeStatus,
                           "MGNodeInfo::kPresumedDown == nodeInfo->nodeStatus || MGNodeInfo::kPotatoe == "
                           "nodeInfo->nodeStatus");
        }
        NS_REQUIRE(1 == foundCP, "1 == foundCP");
        // Sent last, once the checks have passed. Its Ack carries the takeover on to phase 2; its
        // Nack leads to an abort and back to kRecoverUncertain.
        BroadcastTakeOverPhase1Message();
        return;
    }

    default:
        fatal("a recovery state");
    }
}

// The timer and the broadcast layer's recovery may come in either order. A call that finds just
// one of them does nothing, and the one that finds both makes the move.
void NS::RecoverAscendIfReady()
{
    NS_REQUIRE(kRecoverAscend == nsState, "kRecoverAscend == nsState");
    _traceStream << TRACE_FYI << GRSV_HERE << "coronationTimerPopped" << (coronationTimerPopped ? "! " : " NOT! ")
                 << "pbsHasRecovered" << (pbsHasRecovered ? "! " : " NOT! ") << " unDownNodeCount = "
                 << unDownNodeCount << ", " << thePMNodeList->getNumberOfNodes() << " nodes up. " << endl;
    if (coronationTimerPopped && pbsHasRecovered) {
        // Both conditions together are not enough if a node is still in kUnDown: that is a failed
        // requirement, not a further wait.
        NS_REQUIRE(0 == unDownNodeCount, "0 == unDownNodeCount");
        ChangeState(kRecoverAscend, kRecoverAscending);
    }
}

// May be called after each dump and after the phase 2 Ack. With three nodes up, three dumps are
// needed and this daemon's own already counts as one, so the commit goes out when the other two
// and the Ack are in. Earlier calls trace and return.
void NS::CommitTakeOverIfReady()
{
    NS_REQUIRE(kBecomeNS == nsState, "kBecomeNS == nsState");
    NS_REQUIRE(kTakeOverPhase2Bcast == outstandingBroadcast, "kTakeOverPhase2Bcast == outstandingBroadcast");
    _traceStream << TRACE_FYI << GRSV_HERE << "DumpStateMessages: need " << neededDumpStateMessages << " have "
                 << gottenDumpStateMessages << " gotTakeOverPhase2Ack" << (gotTakeOverPhase2Ack ? "! " : " NOT! ")
                 << endl;
    // The counts are compared for equality, so a dump counted twice would carry the total past the
    // needed number and hold the commit back.
    if (gottenDumpStateMessages != neededDumpStateMessages || !gotTakeOverPhase2Ack)
        return;
    BroadcastTakeOverCommitMessage();
    if (queuedDieProtocol)
        return; // the die protocol dissolves the domain: nothing queued is served
    // Cleared before the queue is served, because ProcessRequestQ stops the daemon if it is still
    // set. Requests that waited through the recovery are handled before the lookups are issued
    // again.
    noNS = 0;
    ProcessRequestQ();
    MGReissueNSLookup();
}
