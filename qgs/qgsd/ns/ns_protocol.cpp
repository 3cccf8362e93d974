// The name server's protocols over its own meta group, one at a time: die before delete
// before insert. protocolInProgress names the one running and outstandingBroadcast the
// broadcast whose outcome (Sent, Ack, Nack from the broadcast layer) moves it on; every
// protocol ends in (kNoProtocol, kNoBcast) and the next one is driven from there.
#include <grsv_ns.h>
#include <grsv_ns_groups.h>

#include <stdlib.h>

#include <grsv_codelevel.h>
#include <grsv_domain.h>
#include <grsv_exit.h>
#include <grsv_mark_file.h>
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_protocols.h>
#include <pbs.h>

namespace {

// What the others send in their dumps, this daemon's own dumpable meta groups, straight
// into the group-id table of the name server it is becoming.
void loadOwnGroups()
{
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext())
        if (g->NS_GroupIsDumpable())
            NsGroup::LoadState(gMyNodeId.nodeNum, g->name.getText(), g->currentGroupToken, g->amIGL(),
                               g->highWaterMark);
    MGGroup::endIteration();
}

// The text passed in is what tells one failed condition from another: the file and line given to
// ha_assert are those of this helper, not of the caller.
void fatal(const char *what)
{
    ha_assert(what, __FILE__, __LINE__, __DATE__);
}

// The meta group protocols are reached through function pointers, so a null one stops here with
// its name instead of being jumped through.
void call(void (*f)(MGGroup *), MGGroup *g, const char *what)
{
    if (f == nullptr)
        fatal(what);
    f(g);
}

// The last step of the die protocol; it ends in exit, so the trace and the mark file have to come
// before it. A null better-domain text is traced as "unknown".
void dieNow()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Got DieBcast Ack - we're outta here!" << endl;
    const char *better = gNS.queuedDieBetterInfoMsg != nullptr ? gNS.queuedDieBetterInfoMsg : "unknown";
    _traceStream << TRACE_ERROR << TraceLabel(0, &gNS.queuedDieFFDCID) << GRSV_HERE << "A better domain (" << better
                 << ") has been discovered. " << endl;
    grsv_send_ffdc_and_wait(1, 3);
    Make_MarkFile_To_Die();
    exit(kExitOnMergeOldNSDissolvedOK);
}

// Used for the completion trace. Values without a case, kDieProtocol and kNoProtocol among them,
// give a single blank; the trace prints the numeric value as well.
const char *protocolName(NS::ENsProtocol p)
{
    switch (p) {
    case NS::kInsertProtocol: return " Insert ";
    case NS::kDeleteProtocol: return " Delete ";
    case NS::kTakeOverProtocol: return " TakeOver ";
    default: return " ";
    }
}

// A proclaim callback that already exists is brought forward to a zero delay; a new timer is made
// when there is none, so this adds no second one beside it.
void proclaimNow()
{
    if (gNS.proclaimCallBack != nullptr)
        gNS.proclaimCallBack->reschedule(0, 0);
    else
        new NsTimer(NsTimer::kProclaim, 0, 0);
}

// The new nodes of an insert phase 1 of the name server's meta group.
void newNodesOf(PBContainer *p1, std::vector<NodeNum> &out)
{
    // A null container or one that does not read as an insert phase 1 leaves out as it was, so the
    // caller's loop then has nothing to do.
    MGInsertP1View v;
    if (p1 == nullptr || !MGReadInsertP1(p1, v))
        return;
    for (uint16_t i = 0; i < v.n; ++i)
        out.push_back(v.newNode(i));
}

} // namespace

int RemoveDownNodes(MGNodeInfo *e)
{
    return e->nodeStatus == kPresumedDown || e->nodeStatus == kPotatoe;
}

// Starts at most one protocol. It returns at once while another is in progress, but the state must
// be kBecomeNS or kAscending even then, which is why the paths that go back to an uncertain state
// return without calling it.
void NS::DriveNextProtocol()
{
    if (!(kBecomeNS == nsState || kAscending == nsState))
        fatal("kBecomeNS == nsState || kAscending == nsState");
    if (kNoProtocol != protocolInProgress)
        return;
    // Both fields are reset together when a protocol ends; an outstanding broadcast without a
    // protocol would have its outcome applied to whatever starts next.
    if (kNoBcast != outstandingBroadcast)
        fatal("kNoBcast == outstandingBroadcast");
    // Drops the reference held on the phase 1 message of the previous insert. It is kept until
    // here because the Ack of an abort still reads the new nodes from it.
    if (insertP1Container != nullptr) {
        insertP1Container->DecrementReferenceCount();
        insertP1Container = nullptr;
    }
    if (queuedDieProtocol) {
        // As in the two branches below, protocol and broadcast are set before anything is sent, so
        // an outcome that comes during the call already finds them.
        protocolInProgress = kDieProtocol;
        outstandingBroadcast = kDieBcast;
        new NsDieTimer(NsTimer::kDie, kNSDieTime, 0, &queuedDieFFDCID, queuedDieBetterInfoMsg, queuedDieMyInfoMsg);
        BroadcastDieMessage();
        return;
    }
    if (nsGroup->deletionList.numberOfElements() != 0) {
        protocolInProgress = kDeleteProtocol;
        outstandingBroadcast = kDeleteBcast;
        _traceStream << TRACE_FYI << GRSV_HERE << "About to start NS Delete protocol for DeletionList: "
                     << nsGroup->deletionList << endl;
        call(MGDeleteProtocol, nsGroup, "MGDeleteProtocol");
        return;
    }
    if (nsGroup->insertionList.numberOfElements() != 0) {
        protocolInProgress = kInsertProtocol;
        outstandingBroadcast = kInsertPhase1Bcast;
        // Guards phase 1 alone: both Ack and Nack of kInsertPhase1Bcast delete insertingTimer.
        new NsTimer(NsTimer::kInserting, kNSInsertingTime, 0);
        gCodeLevel.SetCodeLevel(theNextCodeLevel.GetCodeLevel(), 0x800, "gCodeLevel");
        // The comparison uses the level stored by the call just above, so the two must stay in
        // this order.
        gDomainInfo.SetDomainMix(gkTrueDaemonLevel.GetCodeLevel() == gCodeLevel.GetCodeLevel());
        _traceStream << TRACE_FYI << GRSV_HERE << "About to start NS Insert protocol for InsertionList: "
                     << nsGroup->insertionList << endl;
        call(MGInsertAllP1, nsGroup, "MGInsertAllP1");
        PBContainer *p1 = nullptr;
        // The message just built is looked up under the group's high water mark. The header test
        // rejects any other kind of message found there; insertP1Container then stays null and a
        // later abort finds no nodes to take off the deletion list.
        if (nsGroup->recoveryCache.lookup(nsGroup->highWaterMark, p1) && p1 != nullptr &&
            p1->message->mgMessageHeader == MGLayer::kInsertBcastP1) {
            // This reference keeps the message alive independently of the recovery cache.
            p1->IncrementReferenceCount();
            insertP1Container = p1;
        }
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "No NS protocol to run!" << endl;
}

// Completes the three broadcasts that need no answer. For the others, such as kInsertPhase1Bcast,
// being sent changes nothing and the protocol waits for Ack or Nack.
void NS::Sent(MGGroup *)
{
    const ENsBroadcast bcast = outstandingBroadcast;
    if (!(kCommitBcast == bcast || kDeleteBcast == bcast || kTakeOverCommitBcast == bcast))
        return;
    // Copied before the reset, since the trace below still names the protocol that ended. The
    // reset has to precede DriveNextProtocol, which would otherwise return without starting
    // anything.
    const ENsProtocol protocol = protocolInProgress;
    protocolInProgress = kNoProtocol;
    outstandingBroadcast = kNoBcast;
    if (kCommitBcast == bcast) {
        // The insert is committed locally once the commit has been sent; a daemon still ascending
        // becomes the name server with this first commit.
        call(MGCommitInsertP1, nsGroup, "MGCommitInsertP1");
        if (kAscending == nsState)
            ChangeState(kAscending, kBecomeNS);
    } else if (kTakeOverCommitBcast == bcast) {
        pbs_cleanup_domain_IDs(domainId);
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "NS " << protocolName(protocol) << " protocol completed." << protocol
                 << " " << bcast << endl;
    if (kTakeOverCommitBcast == bcast)
        NS_Status();
    DriveNextProtocol();
}

// An insert runs from the Ack of phase 1 to kCommitBcast, and Sent finishes it. A takeover runs
// through the Acks of phases 1 and 2, then waits for the dumps before its commit.
void NS::Ack(MGGroup *)
{
    switch (outstandingBroadcast) {
    case kInsertPhase1Bcast:
        if (queuedDieProtocol)
            _traceStream << TRACE_WARNING << GRSV_HERE << "Unexpected ACK of InsertP1 while dieing." << endl;
        delete insertingTimer;
        // A proclaim seen while ascending turns even an acknowledged phase 1 into an abort. The
        // flag is cleared here, so the abort's Ack chooses kPendingInsert only if it has been set
        // again by then; otherwise it chooses kUncertain.
        if (kAscending == nsState && gotProclaimWhileAscending) {
            gotProclaimWhileAscending = 0;
            _traceStream << TRACE_FYI << GRSV_HERE << "Unexpected ACK of InsertP1." << endl;
            BroadcastAbortMessage(kInsertPhase1Bcast);
            return;
        }
        outstandingBroadcast = kCommitBcast;
        call(MGSendCommitToAll, nsGroup, "MGSendCommitToAll");
        return;

    case kAbortBcast:
        if (kInsertProtocol == protocolInProgress) {
            call(MGAbortInsertP1, nsGroup, "MGAbortInsertP1");
            protocolInProgress = kNoProtocol;
            outstandingBroadcast = kNoBcast;
            _traceStream << TRACE_FYI << GRSV_HERE << "NS Insert protocol completed -- by abortion." << endl;
            // The aborted nodes never became members, so no delete is to run for them. If phase 1
            // carried nodes 4 and 7 and the deletion list holds 7 and 9, 7 is taken off and 9
            // stays for the next delete protocol.
            std::vector<NodeNum> aborted;
            newNodesOf(insertP1Container, aborted);
            for (NodeNum n : aborted)
                if (nsGroup->deletionList.remove(n))
                    _traceStream << TRACE_FYI << GRSV_HERE << "Removed node " << n << " from deletion list." << endl;
            if (kAscending == nsState) {
                pbs_reinit();
                if (gotProclaimWhileAscending) {
                    gotProclaimWhileAscending = 0;
                    ChangeState(kAscending, kPendingInsert);
                } else {
                    ChangeState(kAscending, kUncertain);
                }
                // The state is now kPendingInsert or kUncertain, neither of which
                // DriveNextProtocol accepts.
                return;
            }
            if (!queuedDieProtocol)
                proclaimNow();
            DriveNextProtocol();
            return;
        }
        // A failed takeover goes back to choosing a node. inRecovery is still set, so
        // kRecoverUncertain skips its first walk and selects again from the statuses already
        // recorded.
        if (kTakeOverProtocol == protocolInProgress) {
            pbs_unget(nsGroup);
            pbs_unget(nsGroup);
            pbs_recovered__NOT(nsGroup);
            protocolInProgress = kNoProtocol;
            outstandingBroadcast = kNoBcast;
            ChangeState(kRecoverAscending, kRecoverUncertain);
            return;
        }
        fatal("kInsertProtocol == protocolInProgress || kTakeOverProtocol == protocolInProgress");
        return;

    case kDieBcast:
        dieNow();
        return;

    case kTakeOverPhase1Bcast: {
        if (!(kRecoverAscending == nsState && 0 == unDownNodeCount && domainId.nodeNum == theOldNS))
            fatal("kRecoverAscending == nsState && 0 == unDownNodeCount && domainId == *theOldNS");
        // Saved before domainId is overwritten below, because both renaming calls need the old and
        // the new id.
        theOldDomainId = domainId;
        // This daemon's own groups are the one dump it does not receive.
        loadOwnGroups();
        neededDumpStateMessages = 0;
        // Starts at 1 for the groups just loaded, as this daemon's own entry is counted in the
        // needed ones. With five entries, two of them down, three are needed and two more dumps
        // must arrive.
        gottenDumpStateMessages = 1;
        // Every entry: nsGroup's own iteration would pass over the down ones, which are
        // the ones to declare down.
        std::vector<MGNodeInfo *> down;
        for (MGNodeInfo *e = nsGroup->MGGroup::initIterationMGNodeInfoList(); e != nullptr;
             e = nsGroup->MGGroup::iterateNextMGNodeInfoList()) {
            if (RemoveDownNodes(e)) {
                down.push_back(e);
            } else {
                e->needDumpStateMessageFrom = 1;
                ++neededDumpStateMessages;
            }
        }
        nsGroup->MGGroup::endIterationMGNodeInfoList();
        // Declared after the iteration has ended, so that changes made on the way cannot disturb
        // it. The entries stay in the list until removeMultiple takes them out with the same test.
        for (MGNodeInfo *e : down)
            DeclareNodeDown(e, kDoNotDeleteTheNodeNow);
        nsGroup->nodeInfoList.removeMultiple(RemoveDownNodes);
        inRecovery = 0;
        domainId = gMyNodeId;
        ChangeState(kRecoverAscending, kBecomeNS);
        pbs_new_domain_ID(theOldDomainId, domainId, nullptr);
        MGChangeDomainId(theOldDomainId, domainId);
        // Cleared before phase 2 is broadcast, so an acknowledgement from an earlier takeover
        // cannot satisfy CommitTakeOverIfReady.
        gotTakeOverPhase2Ack = 0;
        MGGroup::DisplayAll();
        BroadcastTakeOverPhase2Message();
        _traceStream << TRACE_FYI << GRSV_HERE << "Number of UP nodes: " << GetMyDomainSize() << endl;
        MGGroup::DisplayAll();
        return;
    }

    case kTakeOverPhase2Bcast:
        // One half of the commit condition; the other is the count of dumps, and either may be met
        // first.
        gotTakeOverPhase2Ack = 1;
        pbs_recovered(nsGroup);
        CommitTakeOverIfReady();
        return;

    default:
        fatal("an acknowledgement of a broadcast that completes on its sending");
    }
}

// A refused phase 1 is answered with an abort. An abort or a die has the same effect whether
// accepted or refused, so its Nack is handled as an Ack.
void NS::Nack(MGGroup *group)
{
    switch (outstandingBroadcast) {
    case kInsertPhase1Bcast:
        gotProclaimWhileAscending = 0;
        delete insertingTimer;
        BroadcastAbortMessage(kInsertPhase1Bcast);
        return;
    case kAbortBcast:
    case kDieBcast:
        Ack(group);
        return;
    case kTakeOverPhase1Bcast:
        BroadcastAbortMessage(kTakeOverPhase1Bcast);
        return;
    default:
        fatal("a NACK of a broadcast that takes none");
    }
}

void NS::Recovered()
{
    // Counts once for each entry into kRecoverAscend, which clears the flag. A call in another
    // state or a repeated one is traced and otherwise ignored.
    if (kRecoverAscend == nsState && !pbsHasRecovered) {
        pbsHasRecovered = 1;
        RecoverAscendIfReady();
        return;
    }
    _traceStream << TRACE_WARNING << GRSV_HERE << "Unexpected Recovered call.  nsState = " << nsState
                 << " pbsHasRecovered = " << static_cast<int>(pbsHasRecovered) << endl;
}

// noNS must be cleared first, as CommitTakeOverIfReady does. The queue is tested again after each
// request, so one added while another is processed is served in the same pass.
void NS::ProcessRequestQ()
{
    if (noNS)
        fatal("!noNS");
    while (!requestQ->Empty())
        requestQ->Dequeue()->Process(); // each one destroys itself
}
