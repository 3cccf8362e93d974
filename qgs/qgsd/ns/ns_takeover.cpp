// Node down and the takeover. A failed node leaves the name server's meta group through
// its deletion list (the next delete or takeover phase 2 takes it out everywhere); a
// failed name server is replaced by theCP, which broadcasts phase 1 in the old domain,
// phase 2 (nsGroup's delete, header byte 9) in its own, and the commit once every member
// has dumped its groups. What a takeover message states (its sender, its new domain) is
// checked, never asserted: a peer chooses those bytes. A refused phase 1 or abort is
// NACKed, a phase 2 or commit that does not fit is dropped.
#include <grsv_ns.h>
#include <grsv_ns_groups.h>
#include <grsv_ns_messages.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include <grsv_exit.h>
#include <grsv_mark_file.h>
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_protocols.h>
#include <grsv_mg_tables.h>
#include <pbs.h>
#include <pm_node_list.h>

#include "ns_internal.h"

using namespace NsMsg;

namespace {

// Never returns, and call() depends on that: after a null function pointer it has no other guard
// before the call through it.
[[noreturn]] void fatal(const char *what)
{
    ha_assert(what, __FILE__, __LINE__, __DATE__);
}


// f may be a pointer nobody has set. The daemon then stops with the name of the missing function,
// rather than going on with a group whose insert was neither committed nor aborted.
void call(void (*f)(MGGroup *), MGGroup *g, const char *what)
{
    if (f == nullptr)
        fatal(what);
    f(g);
}

NsWireId wire(const NodeId &id)
{
    return NsWireId{id.nodeNum, id.nodeIncarnation.GetValue()};
}

// Turns the two wire fields back into a NodeId without checking them. A value read from a message
// can be any number, so callers must compare it, or test its range, before using it as a node.
NodeId nodeOf(const NsWireId &w)
{
    return NodeId(w.num, SequenceNum(w.inc));
}

// The domain the container was sent in, taken from its header. The handlers compare it with
// domainId or pendingNS, separately from any id stated in the body.
DomainId headDomain(const PBContainer *c)
{
    return c->header().domain();
}

// A name-server broadcast in nsGroup: zeroed, of its type's wire size, the body in front.
template <typename T> PBContainer *newBroadcast(const T &body)
{
    // The payload size is looked up by nsMsgType, so the body must have its type set before it
    // gets here. A kTakeOverPhase1 body gets 16 bytes, an abort or a commit 12, and the copied
    // struct must not be larger than that.
    PBContainer *c = MGCreateMessage(static_cast<uint16_t>(NsPayloadSize(body.nsMsgType)), MGLayer::EMGMessageType(0),
                                     kSupplicantBroadcast);
    memcpy(c->PayloadAddr(), &body, sizeof body);
    return c;
}

void broadcast(PBContainer *c, EPBAckFlag flag, EPBMessageType type)
{
    MGBcast(gNS.nsGroup, c, flag, type);
    // Gives up the creator's reference once the message is handed to MGBcast(), so a caller must
    // not touch c after this function.
    c->DecrementReferenceCount();
}


void dropFromGroupRecords(NodeNum node)
{
    gNsAnchor.Delete(node);
}

// Shared by the phase 1 and abort handlers: a daemon that is itself proclaiming answers with a
// different reason than one that merely does not recognise the domain.
EPBNackReasonCodes refusal(NS::ENsState state)
{
    return NS::ProclaimingNsState(state) ? kPBImAPotatoe : kPBUnknownDomain;
}

} // namespace

// ---- node down -----------------------------------------------------------------------------

void NS::DeclareNodeDown(MGNodeInfo *nodeInfo, ENsDeclareNodeDownFlag flag)
{
    // The entry must belong to the name server's own group, and the state must be one of the three
    // in which this daemon leads: as name server, while ascending, or while ascending in a
    // recovery.
    NS_REQUIRE(nsGroup == nodeInfo->groupBackPointer, "nsGroup == nodeInfo->groupBackPointer");
    NS_REQUIRE(kBecomeNS == nsState || kAscending == nsState || kRecoverAscending == nsState,
               "kBecomeNS == nsState || kAscending == nsState || kRecoverAscending == nsState");
    if (kBecomeNS == nsState && kTakeOverProtocol == protocolInProgress &&
        kTakeOverPhase2Bcast == outstandingBroadcast) {
        // A member that fails before its dump is no longer waited for.
        if (nodeInfo->needDumpStateMessageFrom) {
            // The flag is cleared together with the count, so a member is subtracted once at most.
            // With 3 dumps needed and 2 gotten, the failure of the third leaves 2 and 2 when
            // CommitTakeOverIfReady() runs; without this step the commit would keep waiting for a
            // dead node.
            nodeInfo->needDumpStateMessageFrom = 0;
            --neededDumpStateMessages;
            CommitTakeOverIfReady();
        }
        _traceStream << TRACE_FYI << GRSV_HERE << "node " << nodeInfo << " failed during TakeOverPhase2."
                     << " DumpStateMessages needed: " << neededDumpStateMessages
                     << " gotten: " << gottenDumpStateMessages << endl;
    }
    // The number is copied before the entry can leave the list, and the steps after the removal
    // use the copy and not nodeInfo.
    const NodeNum node = nodeInfo->nodeNum;
    // Any other flag leaves the entry in nodeInfoList. The node goes on the deletion list either
    // way, which is how the other members learn of it.
    if (kDeleteTheNodeNow == flag)
        nsGroup->nodeInfoList.remove(nodeInfo, gkFALSE);
    nsGroup->deletionList.append(node, kDeleteOnFailure);
    dropFromGroupRecords(node);
}

// ---- the broadcasts ------------------------------------------------------------------------

void NS::BroadcastTakeOverPhase1Message()
{
    NS_REQUIRE(kRecoverAscending == nsState, "kRecoverAscending == nsState");
    // protocolInProgress holds one protocol at a time, so the insert moves to a flag of its own
    // before the takeover claims the field. BroadcastTakeOverPhase2Message() acts on that flag and
    // clears it.
    if (kInsertProtocol == protocolInProgress) {
        // The old name server's accepted insert is committed by this takeover's phase 2.
        insertProtocolInProgress = 1;
        protocolInProgress = kNoProtocol;
    }
    // A takeover may also start over one that had reached phase 2, whose commit never came because
    // its name server failed as well.
    NS_REQUIRE(kNoProtocol == protocolInProgress ||
                   (kTakeOverProtocol == protocolInProgress && kTakeOverPhase2Bcast == outstandingBroadcast),
               "kNoProtocol == protocolInProgress || kTakeOverPhase2Bcast == outstandingBroadcast");
    // The protocol and the outstanding broadcast are recorded before the message goes out, so they
    // already describe this phase when answers to it are handled.
    protocolInProgress = kTakeOverProtocol;
    outstandingBroadcast = kTakeOverPhase1Bcast;
    NsTakeOverPhase1Msg m{};
    m.nsMsgType = kTakeOverPhase1;
    m.sender = wire(gMyNodeId);
    // The new domain is named after this daemon, so both ids are the same. domainId itself still
    // names the old name server, and the receivers check the message's header against that.
    m.newDomainId = wire(gMyNodeId);
    _traceStream << TRACE_FYI << GRSV_HERE << "Broadcasting TakeOverPhase1 in domain " << domainId << endl;
    broadcast(newBroadcast(m), kNackableBroadcast, kSupplicantBroadcast);
}

void NS::BroadcastTakeOverPhase2Message()
{
    // Phase 1 must still be the outstanding broadcast and this daemon must already have become the
    // name server; both were set by the steps before this one.
    NS_REQUIRE(kBecomeNS == nsState && kTakeOverProtocol == protocolInProgress &&
                   kTakeOverPhase1Bcast == outstandingBroadcast,
               "kBecomeNS == nsState && kTakeOverProtocol == protocolInProgress && "
               "kTakeOverPhase1Bcast == outstandingBroadcast");
    outstandingBroadcast = kTakeOverPhase2Bcast;
    _traceStream << TRACE_FYI << GRSV_HERE << "About to start NS TOP2/delete protocol for DeletionList: "
                 << nsGroup->deletionList << "." << endl;
    // The carried-over insert is committed before the delete is built, so the delete starts from a
    // group that includes the inserted member. Receivers keep the same order. Clearing the flag
    // keeps the insert from being committed twice.
    if (insertProtocolInProgress) {
        call(MGCommitInsertP1, nsGroup, "MGCommitInsertP1");
        insertProtocolInProgress = 0;
    }
    PBContainer *c = MGDeleteBuild(nsGroup);
    // The message is an ordinary delete with another header byte, so it reads with the same delete
    // reader; the byte is what marks it as phase 2. It must be changed after MGDeleteBuild() and
    // before the broadcast.
    c->message->mgMessageHeader = MGLayer::kTakeOverBcastP2;
    broadcast(c, kResponseRequired, kMetagroupBroadcast);
}

void NS::BroadcastTakeOverCommitMessage()
{
    NS_REQUIRE(kBecomeNS == nsState && kTakeOverProtocol == protocolInProgress &&
                   kTakeOverPhase2Bcast == outstandingBroadcast,
               "kBecomeNS == nsState && kTakeOverProtocol == protocolInProgress && "
               "kTakeOverPhase2Bcast == outstandingBroadcast");
    outstandingBroadcast = kTakeOverCommitBcast;
    NsTakeOverCommitMsg m{}; // the receivers go by the head's domain, not a sender
    m.nsMsgType = kTakeOverCommit;
    _traceStream << TRACE_FYI << GRSV_HERE << "Broadcasting TakeOver Commit in domain " << domainId << endl;
    // No answer is asked for, unlike phase 1, which can be NACKed, and phase 2, which requires a
    // response.
    broadcast(newBroadcast(m), kNoAck, kSupplicantBroadcast);
}

void NS::BroadcastAbortMessage(ENsBroadcast which)
{
    // Only a phase 1 can be aborted, and it must belong to the protocol in progress. Once a phase
    // 2 is out, members may have changed domain already.
    NS_REQUIRE((kInsertProtocol == protocolInProgress && kInsertPhase1Bcast == which) ||
                   (kTakeOverProtocol == protocolInProgress && kTakeOverPhase1Bcast == which),
               "(kInsertProtocol == protocolInProgress && kInsertPhase1Bcast == broadcastType) || "
               "(kTakeOverProtocol == protocolInProgress && kTakeOverPhase1Bcast == broadcastType)");
    // From here on the outstanding broadcast is the abort itself, so what is being aborted is
    // known only from the argument; protocolInProgress stays as it was.
    outstandingBroadcast = kAbortBcast;
    NsAbortMsg m{};
    m.nsMsgType = kAbort;
    // The receivers choose between undoing an insert and undoing a takeover by this field, so it
    // carries the message type of the aborted phase.
    m.broadcastType = kInsertPhase1Bcast == which ? kInsertPhase1 : kTakeOverPhase1;
    _traceStream << TRACE_FYI << GRSV_HERE << "Broadcasting an abort of " << which << endl;
    broadcast(newBroadcast(m), kAckRequired, kSupplicantBroadcast);
}

// ---- the handlers --------------------------------------------------------------------------

void NS::NsIncoming(NodeNum source, const NsTakeOverPhase1Msg &msg, PBContainer *c)
{
    const DomainId theirs = headDomain(c);
    const NodeId sender = nodeOf(msg.sender);
    const NodeId newDomain = nodeOf(msg.newDomainId);
    // theCP is looked up only in kKowtow, the state of waiting for it to take over. In any other
    // state cp stays null and the message is refused.
    MGNodeInfo *cp = kKowtow == nsState ? CPEntry() : nullptr;
    NodeId cpId;
    bool refuse = theirs != domainId || kKowtow != nsState || cp == nullptr;
    if (!refuse) {
        // The comparison works on a copy of theCP's id. If its incarnation is not known yet, the
        // sender's is taken for the check: 5.Nil matches a direct sender 5.12, while a known 5.9
        // does not. The entry is left alone until the message has been accepted.
        cpId = *cp;
        if (cpId.nodeIncarnation.isAbsent() && sender.nodeNum == cpId.nodeNum)
            cpId.nodeIncarnation = sender.nodeIncarnation;
        // Sent directly it must come from theCP; a relayed one (the relay is not its
        // sender) is not compared with it.
        refuse = source == sender.nodeNum && sender != cpId;
        // The new domain must be theCP's, in whatever way the message came.
        const bool cpIncAbsent = cp->nodeIncarnation.isAbsent();
        // The node number must match in any case, the incarnation only when theCP's is known. This
        // matters most for relayed messages, whose sender was not compared above.
        refuse = refuse || newDomain.nodeNum != cp->nodeNum ||
                 (!cpIncAbsent && newDomain.nodeIncarnation != cp->nodeIncarnation);
        // A pinged theCP is one un-down node; anything else is not this recovery's.
        refuse = refuse || (kUnDown == cp->nodeStatus && 1 != unDownNodeCount);
    }
    if (refuse) {
        const EPBNackReasonCodes reason = refusal(nsState);
        _traceStream << TRACE_WARNING << GRSV_HERE << " an unexpected TakeOverPhase1 message "
                     << " NACKing with reasonCode " << static_cast<int>(reason) << " sourceNode " << source
                     << " domain " << theirs << " mine " << domainId << " nsState " << nsState << " sender "
                     << sender << " theCP " << cp << " protocolInProgress " << protocolInProgress << endl;
        // A message that names this daemon as its sender is dropped, since the NACK would go back
        // to ourselves.
        if (sender.nodeNum == gMyNodeId.nodeNum) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Not so fast!  You're not going to get me to NACK myself!"
                         << endl;
            return;
        }
        // The answer goes to the phase's sender, which counts the answers; a sender the
        // membership does not report up is a name the bytes chose, and the relay is told.
        const bool up = sender.nodeNum < kMAX_NODES && thePMNodeList->nodeIn(sender.nodeNum);
        // The range test comes before nodeIn(), so an impossible number is never looked up. If
        // node 4 relays a phase 1 from node 7, the NACK goes to 7 when 7 is up and to 4 otherwise.
        pbs_NACK_this(up ? sender.nodeNum : source, c, reason);
        return;
    }
    // theCP is in doubt while it is being pinged, so the message is neither accepted nor refused:
    // no NACK is sent and the state stays kKowtow.
    if (kUnDown == cp->nodeStatus) {
        _traceStream << TRACE_FYI << GRSV_HERE << " Ignoring a TakeOverPhase1 message from " << source << " sender "
                     << sender << " because theCPisInDoubt! " << cp << endl;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << " Got a TakeOverPhase1 message I like from " << source << " sender "
                 << sender << " newDomainId " << newDomain << endl;
    // Keeps an insert in progress in mind, as the sender does in its own phase 1, so that phase 2
    // can commit it here too.
    if (kInsertProtocol == protocolInProgress)
        insertProtocolInProgress = 1;
    protocolInProgress = kTakeOverProtocol;
    outstandingBroadcast = kTakeOverPhase1Bcast;
    // domainId stays the old one until phase 2 arrives. Until then the new domain is held in
    // pendingNS, and an abort is still recognised by its old domain.
    pendingNS = newDomain;
    // An incarnation that was unknown is now learnt from the accepted message, so later
    // comparisons with this entry are exact.
    if (cp->nodeIncarnation.isAbsent())
        cp->nodeIncarnation = pendingNS.nodeIncarnation;
    pbs_new_domain_ID(domainId, pendingNS, c);
    // NsIncomingTakeOverPhase2() and the takeover branch of the abort handler both require
    // kTakeOver, so neither message is accepted before this point.
    ChangeState(kKowtow, kTakeOver);
}

void NS::NsIncomingTakeOverPhase2(NodeNum source, PBContainer *c)
{
    const DomainId theirs = headDomain(c);
    // Cleared first, because the warning below prints v.leader even when the message could not be
    // read.
    MGDeleteView v{};
    const bool read = MGReadDelete(c, v); // the checks saw to it that it reads
    // Phase 2 is sent in the new domain, so its header must match pendingNS, not domainId. The
    // leader named in the delete must be that same node, and phase 1 must have been accepted
    // before.
    if (!read || theirs != pendingNS || v.leader != pendingNS.nodeNum || kTakeOver != nsState ||
        kTakeOverProtocol != protocolInProgress || kTakeOverPhase1Bcast != outstandingBroadcast) {
        _traceStream << TRACE_WARNING << GRSV_HERE << " Ignoring an unexpected TakeOverPhase2 message from "
                     << source << " sender " << v.leader << " nsState " << nsState << " protocolInProgress "
                     << protocolInProgress << " outstandingBroadcast " << outstandingBroadcast << " domainId "
                     << domainId << " pendingNS " << pendingNS << endl;
        return;
    }
    // Direct means that the new name server itself delivered the message. If someone else passed
    // it on, the branch at the end treats the new name server as failed.
    const bool direct = source == v.leader;
    bool deletesMe = false;
    for (uint16_t i = 0; i < v.n; ++i)
        deletesMe = deletesMe || v.node(i) == gMyNodeId.nodeNum;
    // An insert this takeover commits is the new name server's own to complete; relayed,
    // its sender is gone and the next recovery settles it.
    if ((insertProtocolInProgress && source != v.leader) || (deletesMe && !direct)) {
        _traceStream << TRACE_WARNING << GRSV_HERE << " Ignoring a relayed TakeOverPhase2 message from " << source
                     << " sender " << v.leader << (deletesMe ? " that deletes me" : " with an insert pending")
                     << endl;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << " Got a TakeOverPhase2 message I like from " << source << endl;
    // Relayed messages that delete this node returned above, so only the new name server's own
    // word gets here. The diagnostic data and the mark file come before exit(), which does not
    // return.
    if (deletesMe) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "NSMG TOP2 message deleted me!" << endl;
        grsv_send_ffdc_and_wait(1, 3);
        Make_MarkFile_To_Die();
        exit(kExitOnNSDeletedMeWithTOP2);
    }
    NS_REQUIRE(domainId.nodeNum == theOldNS, "*theOldNS == domainId");
    // The old id is saved before domainId is overwritten, because MGChangeDomainId() below needs
    // both.
    theOldDomainId = domainId;
    domainId = pendingNS;
    // The insert is committed before the delete is applied, in the order in which the new name
    // server built its message.
    if (insertProtocolInProgress) {
        call(MGCommitInsertP1, nsGroup, "MGCommitInsertP1");
        insertProtocolInProgress = 0;
        // A daemon that was itself unsure of its membership is a settled member once the insert is
        // committed, so the doubt and the node bits that go with it are cleared.
        if (unsure) {
            _traceStream << TRACE_FYI << GRSV_HERE
                         << "Got TOP2, no longer unsure.  We're in and committed to recovery now!" << endl;
            unsure = 0;
            ClearNewDomainNodeBits();
        }
    }
    MGApplyDeleteToGroup(nsGroup, c);
    // Whoever is left after the delete is a member in the new name server's view. That view wins
    // over this node's own status, so entries not marked up are set to kUp.
    for (MGNodeInfo *e : NsEntriesOf(nsGroup)) {
        if (kUp == e->nodeStatus)
            continue;
        _traceStream << TRACE_FYI << GRSV_HERE << "PM mismatch with new NS: " << e << " setting node status to kUp."
                     << endl;
        e->nodeStatus = kUp;
    }
    MGChangeDomainId(theOldDomainId, domainId);
    if (direct) {
        pbs_recovered(nsGroup);
        // The new name server counts these dumps and holds back its commit until the needed ones
        // are in.
        SendDumpStateMessage();
        inRecovery = 0;
        // protocolInProgress stays kTakeOverProtocol although the state becomes kCertain. The
        // commit handler accepts a commit only with these two values, and it is the one that
        // clears them.
        outstandingBroadcast = kTakeOverPhase2Bcast;
        ChangeState(kTakeOver, kCertain);
    } else {
        // The new name server failed during phase 2: recover again, from it.
        inRecovery = 0;
        ChangeState(kTakeOver, kRecoverUncertain);
    }
}

void NS::NsIncoming(NodeNum source, const NsTakeOverCommitMsg &, PBContainer *c)
{
    const DomainId theirs = headDomain(c);
    // The header must carry the new domain, which domainId has named since phase 2. kKowtow and
    // kRecoverAscend are allowed because another recovery may have begun before the commit
    // arrived.
    if (theirs != domainId || !(kCertain == nsState || kKowtow == nsState || kRecoverAscend == nsState) ||
        kTakeOverProtocol != protocolInProgress || kTakeOverPhase2Bcast != outstandingBroadcast) {
        _traceStream << TRACE_WARNING << GRSV_HERE << " Ignoring an unexpected TakeOver Commit message from "
                     << source << " domain " << theirs << " domainId " << domainId << " nsState " << nsState
                     << " protocolInProgress " << protocolInProgress << " outstandingBroadcast "
                     << outstandingBroadcast << endl;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << " Got a TakeOver Commit message I like from " << source << endl;
    pbs_cleanup_domain_IDs(domainId);
    outstandingBroadcast = kNoBcast;
    protocolInProgress = kNoProtocol;
    // In another recovery only the protocol fields are closed and requests stay queued. In
    // kCertain, noNS is cleared before the queue is worked off, so the requests are processed with
    // a name server in place, and then lookups are issued again.
    if (kCertain == nsState) {
        noNS = 0;
        ProcessRequestQ();
        MGReissueNSLookup();
    }
}

void NS::NsIncoming(NodeNum source, const NsAbortMsg &msg, PBContainer *c)
{
    const DomainId theirs = headDomain(c);
    _traceStream << TRACE_FYI << GRSV_HERE << "Got an abort of " << static_cast<ENsMsgType>(msg.broadcastType)
                 << " from " << source << " domain " << theirs << " domainId " << domainId << " pendingNS "
                 << pendingNS << " nsState " << nsState << " protocolInProgress " << protocolInProgress << endl;
    // An insert can be aborted in several states, because a recovery may have started meanwhile. A
    // takeover can be aborted only in kTakeOver, before phase 2 moves this daemon on. Both need
    // the header to match domainId, which during a takeover is still the old domain.
    const bool insertAbort = kInsertPhase1 == msg.broadcastType &&
                             (kCertain == nsState || kInserting == nsState || kKowtow == nsState ||
                              kRecoverAscend == nsState) &&
                             theirs == domainId && kInsertProtocol == protocolInProgress;
    const bool takeOverAbort = kTakeOverPhase1 == msg.broadcastType && kTakeOver == nsState &&
                               theirs == domainId && kTakeOverProtocol == protocolInProgress;
    if (insertAbort) {
        protocolInProgress = kNoProtocol;
        outstandingBroadcast = kNoBcast;
        // Otherwise this daemon is a member that had accepted someone else's insert, and it undoes
        // that in the group.
        if (kInserting == nsState)
            ChangeState(kInserting, kUncertain); // this daemon was the one being inserted
        else
            call(MGAbortInsertP1, nsGroup, "MGAbortInsertP1");
        return;
    }
    if (takeOverAbort) {
        pbs_unget(nsGroup);
        // Null, because the abort came as a message and no node has been reported down with it.
        AbortTakeOver(nullptr);
        return;
    }
    const EPBNackReasonCodes reason = refusal(nsState);
    _traceStream << TRACE_WARNING << GRSV_HERE << " an unexpected Abort message from " << source << " domain "
                 << theirs << " mine " << domainId << " nsState " << nsState << " protocolInProgress "
                 << protocolInProgress << ".  NACKing with reasonCode " << static_cast<int>(reason)
                 << " and ignoring." << endl;
    // Answers the node that delivered the message; unlike phase 1, no sender is read from the body
    // here.
    pbs_NACK_this(source, c, reason);
}

void NS::AbortTakeOver(MGNodeInfo *nodeDown)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Aborting TakeOver attempt from " << pendingNS << " in " << nsState
                 << endl;
    NS_REQUIRE(kTakeOver == nsState, "kTakeOver == nsState");
    pbs_unget(nsGroup);
    // A failed node is passed when its failure is the reason for the abort, and it is taken down
    // before the state changes.
    if (nodeDown != nullptr)
        RecoveryNodeDown(nodeDown);
    protocolInProgress = kNoProtocol;
    MGNodeInfo *old = OldNSEntry();
    // The cast compares the full id, incarnation included. If domainId has moved away from the old
    // name server's id, it is set back, so the next recovery starts from the old domain.
    if (old != nullptr && static_cast<const NodeId &>(*old) != domainId) {
        _traceStream << TRACE_FYI << GRSV_HERE << "*theOldNS != domainId. setting domainId = *theOldNS;. "
                     << " domainId was " << domainId << " *theOldNS was " << old << endl;
        domainId = *old;
    }
    // The old name server is still gone, so the daemon goes back to recovering and waits for
    // another takeover, not to kCertain.
    ChangeState(kTakeOver, kRecoverUncertain);
}
