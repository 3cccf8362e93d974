// How daemons find one another: a daemon without a domain grovels (to the lowest up node,
// or to the name server it latched), a name server proclaims its domain to every up node
// outside it, and a daemon that knows a name server answers a stray groveller with
// my-leader-is. All three go point to point through the grovel group. When two name
// servers meet, the larger domain wins, on equal sizes the lower node number; the loser
// queues its die protocol.
#include <grsv_ns.h>
#include <grsv_ns_messages.h>

#include <stdlib.h>
#include <string.h>

#include <grsv_codelevel.h>
#include <grsv_domain.h>
#include <grsv_exit.h>
#include <grsv_mark_file.h>
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_tables.h>
#include <grsv_topology_client.h>
#include <pbs.h>
#include <pm_node_list.h>

using namespace NsMsg;

namespace {

// Sends the three discovery messages and reacts to them according to nsState. An incoming proclaim
// or my-leader-is fills the latched name server (pendingNS, its sequence number and its domain
// size); SendGrovel then aims at that node once the state is kPendingInsert. Incarnation and
// sequence numbers tell a stale message from a fresh one. Timers tie the two halves together:
// receivers pull the grovel or proclaim timer forward instead of sending directly, and the send
// methods set the next delay. In kBecomeNS the same messages can drop a member, start an insertion
// or queue the end of this domain.
unsigned long refusedProclaims = 0;

// A message to one node through the grovel group: zeroed, of its type's wire size.
PBContainer *newSupplicant(ENsMsgType word)
{
    // The caller holds a reference to the new container and has to drop it with
    // DecrementReferenceCount after the last send.
    PBContainer *c = MGCreateMessage(static_cast<uint16_t>(NsPayloadSize(word)), MGLayer::EMGMessageType(0),
                                     kSupplicantMessage);
    return c;
}

// Copies the raw bytes without a size check, so the container must have been created for the
// message type that T belongs to.
template <typename T> void put(PBContainer *c, const T &body)
{
    memcpy(c->PayloadAddr(), &body, sizeof body);
}

NsWireId wire(const NodeId &id)
{
    return NsWireId{id.nodeNum, id.nodeIncarnation.GetValue()};
}

// Converts without checking anything; the receivers themselves test the node number and look for
// an absent incarnation.
NodeId nodeOf(const NsWireId &w)
{
    return NodeId(w.num, SequenceNum(w.inc));
}

// The node's entry in the domain (the name server's meta group, failed nodes left out).
MGNodeInfo *inMyDomain(NodeNum node)
{
    // A failed node comes back as null, just like a stranger, so it is proclaimed to again and its
    // grovel is treated as that of a newcomer.
    return MGGroupsInNode::lookup(kNsGroupNum, node, kOmitFailedNodes);
}

// The reference has to be the gNS field that belongs to the given kind. In the else branch the
// constructor fills that field itself, which is why the new pointer is not stored here.
void rearm(NsTimer *&timer, NsTimer::ENsTimer kind, unsigned long seconds)
{
    if (timer != nullptr)
        timer->reschedule(seconds, 0);
    else
        new NsTimer(kind, seconds, 0);
}

void requireGrovelTimer()
{
    if (gNS.grovelCallBack == nullptr)
        ha_assert("grovelCallBack", __FILE__, __LINE__, __DATE__);
}

} // namespace

// Counts the proclaims dropped by the identity and size checks in NsIncoming; stale or outranked
// ones are not included.
unsigned long NsRefusedProclaimCount()
{
    return refusedProclaims;
}

// ---- sending -----------------------------------------------------------------------------

void NS::SendGrovel()
{
    if (!(kGrovel == nsState || kPendingInsert == nsState))
        ha_assert("kGrovel == nsState || kPendingInsert == nsState", __FILE__, __LINE__, __DATE__);
    // Until a name server is latched, the lowest up node is the target. Once one is, the grovel
    // goes to him so that he can insert us.
    const NodeNum target = kGrovel == nsState ? lowestNumberedNode : pendingNS.nodeNum;
    _traceStream << TRACE_FYI << GRSV_HERE << "Grovelling to node " << target << " from nsState " << nsState << endl;
    PBContainer *c = newSupplicant(NsMsg::kGrovel);
    NsGrovelMsg m{};
    m.nsMsgType = NsMsg::kGrovel;
    m.incarnationNumber = gMyNodeId.nodeIncarnation.GetValue();
    put(c, m);
    pbs_send(grovelGroup, target, c);
    c->DecrementReferenceCount();
    // The new delay set below starts a fresh interval, so the next stray message may again pull
    // the grovel forward once.
    grovelRescheduled = 0;
    // The count of grovels already sent indexes the delay table: the first grovel takes entry 0,
    // and from count n on the delay stays at kMaxGrovelTime. The counter is raised only after the
    // lookup.
    const int n = static_cast<int>(sizeof kGrovelTimes / sizeof kGrovelTimes[0]);
    const unsigned long delay =
        numberOfGrovelsSent >= 0 && numberOfGrovelsSent < n ? kGrovelTimes[numberOfGrovelsSent] : kMaxGrovelTime;
    grovelCallBack->reschedule(delay, 0);
    ++numberOfGrovelsSent;
}

void NS::SendProclaim()
{
    if (kBecomeNS != nsState)
        ha_assert("kBecomeNS == nsState", __FILE__, __LINE__, __DATE__);
    // May be null, since the send does not depend on a timer; the reschedule at the end tests for
    // it.
    NsTimer *self = proclaimCallBack;
    // A domain that is about to die must not attract further members or challenge other name
    // servers.
    if (queuedDieProtocol)
        return; // the dispatcher deletes the timer once this returns
    PBContainer *c = newSupplicant(kProclaim);
    NsProclaimMsgWithFFDC m{};
    m.nsMsgType = kProclaim;
    m.domainId = wire(domainId);
    // The receiver weighs this mark against the sequence number he holds to tell a fresh proclaim
    // from an old one.
    m.seqNum = nsGroup->highWaterMark.GetValue();
    m.domainSize = GetMyDomainSize();
    _traceStream << TRACE_FYI << GRSV_HERE << "Proclaiming to nodes:" << endl;
    // Counts the up nodes outside the domain, which decides below whether another round is needed.
    int proclaimed = 0;
    uint16_t node;
    for (Boolean more = thePMNodeList->getFirstNode(node); more; more = thePMNodeList->getNextNode(node)) {
        if (inMyDomain(node) != nullptr)
            continue;
        ++proclaimed;
        const FFDCID *id = tpsv_get_node_ffdc_id(node);
        // The buffer is shared by the rounds of the loop, so it is cleared first; otherwise a node
        // without an id would be sent the previous node's. The copy leaves out the last byte,
        // which stays zero and ends the string.
        memset(m.ffdc_id, 0, sizeof m.ffdc_id);
        if (id != nullptr)
            memcpy(m.ffdc_id, static_cast<const char *>(*id), sizeof m.ffdc_id - 1);
        _traceStream << TRACE_FYI << GRSV_HERE << "Proclaiming node " << node << " with FFDCID=" << m.ffdc_id << endl;
        // One container serves all the destinations, so its type and payload are written anew
        // before it is sent to the next node.
        c->header().messageType = kSupplicantMessage;
        put(c, m);
        pbs_send(grovelGroup, node, c);
    }
    c->DecrementReferenceCount();
    // Once no up node is left outside the domain the timer is not set again, and proclaiming rests
    // until a timer is armed anew, as rearm does below.
    if (proclaimed > 0 && self != nullptr)
        self->reschedule(kProclaimTime, 0);
}

// The message carries no domain size, which is why its receiver latches the leader with size 0.
void NS::SendMLIMessage(NodeNum destination, const NodeId &leader, SequenceNum seq)
{
    PBContainer *c = newSupplicant(kMyLeaderIs);
    NsMyLeaderIsMsg m{};
    m.nsMsgType = kMyLeaderIs;
    m.domainId = wire(leader);
    m.myIncarnationNumber = gMyNodeId.nodeIncarnation.GetValue();
    m.seqNum = seq.GetValue();
    put(c, m);
    pbs_send(grovelGroup, destination, c);
    c->DecrementReferenceCount();
}

// ---- admission ---------------------------------------------------------------------------

void NS::AppendGrovelerToInsertionList(const NodeId &groveler, const PBContainer *c)
{
    SequenceNum listed(SequenceNum::NaN);
    const bool onList = nsGroup->insertionList.lookup(groveler.nodeNum, listed);
    // Only a new groveller, or a known one with a newer incarnation, has its code level weighed. A
    // repeat of the same grovel goes straight to the append.
    if (!onList || groveler.nodeIncarnation > listed) {
        // The checks before any handler kept byte 15 within the valid levels.
        const auto level = static_cast<CodeLevel::ECodeLevel>(c->message->daemonReleaseLevel);
        // With an overseer the next code level is set to the groveller's own whenever he is
        // accepted. One whose level fails all three tests is turned away before he reaches the
        // insertion list.
        if (gDomainInfo.DoesDomainHaveOmniscientOverseer()) {
            if (gCodeLevel.GivenLevelAheadOfOurs(level) || gDomainInfo.DoesDomainAllowMixing() ||
                gCodeLevel.GivenLevelAtLeastOurs(level)) {
                theNextCodeLevel.SetCodeLevel(level, 0x800, "theNextCodeLevel");
            } else {
                _traceStream << TRACE_WARNING << GRSV_HERE << "Ignoring a grovel from node " << groveler.nodeNum
                             << " because it would pith the domain." << endl;
                return;
            }
        } else if (gCodeLevel.GivenLevelBehindOurs(level) && level < theNextCodeLevel.GetCodeLevel()) {
            // Keeps the lowest level seen among grovellers behind ours: with the next level at 5,
            // a 3 lowers it to 3, and a later 4 changes nothing.
            theNextCodeLevel.SetCodeLevel(level, 0x800, "theNextCodeLevel");
        }
    }
    // Repeats arrive here too; this method does not filter duplicates itself.
    nsGroup->insertionList.append(groveler);
}

// ---- receiving ---------------------------------------------------------------------------

namespace {

// Latching a name server from its proclaim.
void latch(const NsProclaimMsgWithFFDC &m)
{
    // The three fields describe one offer and must change together, because betterThanLatched
    // compares the size first and the node number second. Callers latch before ChangeState, so the
    // new state starts with its target known.
    gNS.pendingNS = nodeOf(m.domainId);
    gNS.pendingNSseqNum = SequenceNum(m.seqNum);
    gNS.pendingNSdomainSize = m.domainSize;
}

// From another name server: the larger domain, on equal sizes the lower node number.
bool betterThanLatched(const NsProclaimMsgWithFFDC &m)
{
    // With node 7 latched at size 4, an offer of size 5 from node 9 wins, size 4 from node 3 wins
    // on the tie, and size 4 from node 8 loses.
    return gNS.pendingNSdomainSize < m.domainSize ||
           (gNS.pendingNSdomainSize == m.domainSize && m.domainId.num < gNS.pendingNS.nodeNum);
}

void pullGrovelForward()
{
    // Allows one pull per grovel sent. Without the flag, a steady stream of messages would restart
    // the kGrovelTime wait over and over and could hold the grovel back; SendGrovel clears it.
    if (gNS.grovelRescheduled)
        return;
    requireGrovelTimer();
    gNS.grovelRescheduled = 1;
    gNS.grovelCallBack->reschedule(kGrovelTime, 0);
}

} // namespace

void NS::NsIncoming(NodeNum source, const NsProclaimMsgWithFFDC &msg, const PBContainer *c)
{
    if (!thePMNodeList->nodeIn(source))
        ha_assert("thePMNodeList->nodeIn( sourceNode )", __FILE__, __LINE__, __DATE__);
    const NodeId theirs = nodeOf(msg.domainId);
    const SequenceNum seq(msg.seqNum);
    // A proclaim speaks for the domain of its sender only, and of a size the cluster can
    // hold: anything else would steer latching and merging by a claim nobody can make.
    const int maxSize = theNumberOfConfiguredNodes > 0 ? theNumberOfConfiguredNodes : kMAX_NODES;
    // A domain's identity always carries its incarnation (absent would latch no one).
    if (theirs.nodeNum != source || theirs.nodeIncarnation.isAbsent() || msg.domainSize < 1 ||
        msg.domainSize > maxSize) {
        // Refused before any state is touched, so such a message can neither be latched nor lead
        // to a merge.
        ++refusedProclaims;
        _traceStream << TRACE_WARNING << GRSV_HERE << "Dropping a proclaim from node " << source << " naming domain "
                     << theirs << " of size " << msg.domainSize << endl;
        return;
    }
    FFDCID ffdcId;
    get_FFDC_from_NsProclaimMsg(msg, c, &ffdcId);
    // Points into ffdcId, a local, so anything that outlives this call has to copy the text, as
    // queuedDieFFDCID.set is used for below.
    const char *ffdc = ffdcId;
    _traceStream << TRACE_FYI << GRSV_HERE << "from " << source << " Proclaim " << " FFDCID=" << ffdc << " domainId = "
                 << theirs << " seqNum = " << seq << " domainSize = " << msg.domainSize << " my domainId = " << domainId
                 << " my highWaterMark = " << nsGroup->highWaterMark << " my nsState = " << nsState << endl;
    switch (nsState) {
    case kGrovel:
        latch(msg);
        ChangeState(kGrovel, kPendingInsert);
        return;

    case kAscend: {
        SequenceNum listed(SequenceNum::NaN);
        // If the sender has grovelled to us with a newer incarnation than his proclaim names, the
        // proclaim dates from his earlier life and his domain is gone. An equal incarnation is
        // accepted.
        if (nsGroup->insertionList.lookup(source, listed) && theirs.nodeIncarnation < listed) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Ignorning stale proclaim from " << source
                         << ". msg incarnation # = " << theirs.nodeIncarnation << ", grovel incarnation number is "
                         << listed << endl;
            return;
        }
        latch(msg);
        ChangeState(kAscend, kPendingInsert);
        return;
    }

    case kPendingInsert:
        _traceStream << TRACE_FYI << GRSV_HERE << "I'm in the kPendingInsert state, latched to " << pendingNS << endl;
        // From the latched node itself, freshness decides and size does not: a newer incarnation
        // wins, and within the same one an equal or higher sequence number. With 8 latched, 8 and
        // 9 are taken and 7 is not.
        if (theirs.nodeNum == pendingNS.nodeNum) {
            if (theirs.nodeIncarnation > pendingNS.nodeIncarnation ||
                (theirs.nodeIncarnation == pendingNS.nodeIncarnation && seq >= pendingNSseqNum)) {
                _traceStream << TRACE_FYI << GRSV_HERE << "It's better than what I've got, so I'm Latching it." << endl;
                latch(msg);
            } else {
                _traceStream << TRACE_FYI << GRSV_HERE << "It's <= what I've got, so I'm NOT latching it." << endl;
            }
            requireGrovelTimer();
            // Runs for the stale case as well: he is up and still proclaiming to us, so the next
            // grovel goes out at once.
            grovelCallBack->reschedule(0, 0);
        } else {
            // Another name server replaces the latched one only if he outranks him. The grovel is
            // merely pulled forward, not sent at once as for the latched node.
            if (betterThanLatched(msg))
                latch(msg);
            pullGrovelForward();
        }
        return;

    case kInserting:
        if (theirs.nodeNum == domainId.nodeNum) {
            // An equal sequence number counts as fresh here: with our mark at 12, an 11 is dropped
            // while a 12 sends us back to grovelling. The kCertain case asks for a strictly higher
            // number.
            if (theirs.nodeIncarnation < domainId.nodeIncarnation || seq < nsGroup->highWaterMark) {
                _traceStream << TRACE_FYI << GRSV_HERE << " Got a stale Proclaim message from my NS, node " << source
                             << " in the " << nsState << " state and am ignoring it." << endl;
                return;
            }
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a non-stale Proclaim message from my NS, node " << source
                         << " in the " << nsState << " state and am going to the kPendingInsert state." << endl;
            pendingNS = domainId;
            pendingNSseqNum = seq;
            pendingNSdomainSize = msg.domainSize;
            // Our name server proclaims only to nodes outside his domain, so a fresh proclaim
            // means that he does not hold us as a member and the insertion has to start again.
            ChangeState(kInserting, kPendingInsert);
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a Proclaim message from node " << source << " in the "
                         << nsState << " state with NS " << domainId << ", and am ignoring it!" << endl;
        }
        return;

    case kAscending: {
        MGNodeInfo *e = inMyDomain(source);
        if (e != nullptr && theirs.nodeIncarnation < e->nodeIncarnation) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Ignorning stale proclaim from " << source
                         << " in my domain. msg incarnation # = " << theirs.nodeIncarnation << endl;
            return;
        }
        _traceStream << TRACE_FYI << GRSV_HERE << " Got a proclaim while in the Ascending state. " << endl;
        // The first proclaim is latched whatever its rank; later ones have to beat it. From the
        // same node that takes a newer incarnation or a strictly higher sequence number, from
        // another node a larger domain or, on equal sizes, a lower number.
        if (gotProclaimWhileAscending) {
            const bool better = theirs.nodeNum == pendingNS.nodeNum
                                    ? theirs.nodeIncarnation > pendingNS.nodeIncarnation ||
                                          (theirs.nodeIncarnation == pendingNS.nodeIncarnation && seq > pendingNSseqNum)
                                    : betterThanLatched(msg);
            if (better)
                latch(msg);
        } else {
            gotProclaimWhileAscending = 1;
            _traceStream << TRACE_FYI << GRSV_HERE << "Latching it." << endl;
            latch(msg);
        }
        // An insertion still in phase 1 can be withdrawn. The broadcast is cancelled first and the
        // timer deleted so that it cannot pop for it, and only then does the abort go out to the
        // nodes that may have seen phase 1. The state itself stays kAscending.
        if (kInsertPhase1Bcast == outstandingBroadcast) {
            _traceStream << TRACE_FYI << GRSV_HERE << " Cancelling our InsertP1." << endl;
            pbs_cancel_broadcast(nsGroup);
            delete insertingTimer;
            BroadcastAbortMessage(kInsertPhase1Bcast);
        }
        return;
    }

    case kCertain:
        if (theirs.nodeNum == domainId.nodeNum) {
            // Members are skipped when proclaiming, so a proclaim with a higher mark than ours
            // shows that our name server has moved on without us. With our mark at 12, a 12 is
            // ignored and a 13 ends this daemon.
            if (theirs.nodeIncarnation >= domainId.nodeIncarnation && seq > nsGroup->highWaterMark) {
                _traceStream << TRACE_ERROR << GRSV_HERE << " Got a non-stale Proclaim message from my NS " << source
                             << " in the " << nsState << " state and am exiting!" << endl;
                FFDCID reason(ffdc);
                char buf[100];
                _traceStream << TRACE_ERROR << TraceLabel(0, &reason) << GRSV_HERE << "Got a non-stale Proclaim message "
                             << "from my NS(domId=" << getDomainIdString(domainId, buf) << "). "
                             << "He must have deleted me, so I'm exiting to comply." << endl;
                // The failure data and the mark file have to be dealt with before exit, since this
                // path does not return.
                grsv_send_ffdc_and_wait(1, 3);
                Make_MarkFile_To_Die();
                exit(kExitOnGotNonStaleProclaimFromNS);
            }
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a stale Proclaim message from my NS " << source
                         << " and am ignoring it." << endl;
        } else {
            // A settled member leaves any merging to the name servers and does not change domain
            // because of a foreign proclaim.
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a Proclaim message from node " << source << " in the "
                         << nsState << " state and am ignoring it." << endl;
        }
        return;

    case kBecomeNS: {
        MGNodeInfo *e = inMyDomain(source);
        if (e != nullptr && theirs.nodeIncarnation < e->nodeIncarnation) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Ignorning stale proclaim from " << source
                         << " in my domain. msg incarnation # = " << theirs.nodeIncarnation << endl;
            return;
        }
        // A sender who leads his own domain cannot count toward ours, even if he is still listed.
        // With 5 members including him we compare as 4; against his 4 that is a tie, and the lower
        // node number decides.
        const int mySize = GetMyDomainSize() - (e != nullptr ? 1 : 0);
        _traceStream << TRACE_FYI << GRSV_HERE << " Got a Proclaim from " << theirs << " (size " << msg.domainSize
                     << ", seqNum " << seq << "); I am " << domainId << " (size " << mySize << ", highWaterMark "
                     << nsGroup->highWaterMark << ")" << endl;
        // The decision to die stands, so a second proclaim must not replace the saved reason or
        // cancel protocols again.
        if (queuedDieProtocol) {
            _traceStream << TRACE_FYI << GRSV_HERE << ".  I'm already Dieing (or planning to), "
                         << "so I'm ignoring this message." << endl;
            return;
        }
        if (mySize < msg.domainSize || (mySize == msg.domainSize && theirs.nodeNum < domainId.nodeNum)) {
            _traceStream << TRACE_FYI << GRSV_HERE << ". He outranks me, so I'm killing my domain!" << endl;
            char buf[100];
            // An earlier pair of texts is freed first. The shared buf is copied to the heap before
            // the second call overwrites it.
            delete[] queuedDieBetterInfoMsg;
            delete[] queuedDieMyInfoMsg;
            getDomainIdString(theirs, buf);
            queuedDieBetterInfoMsg = strcpy(new char[strlen(buf) + 1], buf);
            getDomainIdString(domainId, buf);
            queuedDieMyInfoMsg = strcpy(new char[strlen(buf) + 1], buf);
            // Set before any protocol is cancelled or driven below, so that the steps which follow
            // already find the die request queued. It also keeps SendProclaim quiet.
            queuedDieProtocol = 1;
            queuedDieFFDCID.set(ffdc);
            // Same order of withdrawal as in kAscending. This branch sends the abort and does not
            // call DriveNextProtocol; the other branch does.
            if (kInsertProtocol == protocolInProgress && kInsertPhase1Bcast == outstandingBroadcast) {
                _traceStream << TRACE_FYI << GRSV_HERE << " NS Insert protocol cancelled -- by Die merge death." << endl;
                pbs_cancel_broadcast(nsGroup);
                delete insertingTimer;
                BroadcastAbortMessage(kInsertPhase1Bcast);
            } else {
                if (kTakeOverProtocol == protocolInProgress && kTakeOverPhase2Bcast == outstandingBroadcast) {
                    _traceStream << TRACE_FYI << GRSV_HERE << " NS TakeOver protocol cancelled -- by Die merge death."
                                 << endl;
                    pbs_cancel_broadcast(nsGroup);
                    // No abort is broadcast for the takeover, so the two fields are reset by hand;
                    // otherwise the call below would still find a protocol in progress.
                    protocolInProgress = kNoProtocol;
                    outstandingBroadcast = kNoBcast;
                }
                DriveNextProtocol();
            }
            // The destructor empties the gNS field, and deleting a null pointer is harmless if no
            // proclaim timer was armed.
            delete proclaimCallBack;
            return;
        }
        _traceStream << TRACE_FYI << GRSV_HERE << ".  I outrank him, so I'm ignoring it." << endl;
        // He proclaims a domain of his own while ours still lists him, so that entry is out of
        // date and he is removed before he can be inserted again.
        if (e != nullptr) {
            DeclareNodeDown(e, kDeleteTheNodeNow);
            DriveNextProtocol();
        }
        // A delay of 0 makes our own proclaim go out promptly, so that he can compare the sizes
        // and give way. The timer may have lapsed if nobody was left outside the domain, hence
        // rearm.
        rearm(proclaimCallBack, NsTimer::kProclaim, 0);
        return;
    }

    default:
        _traceStream << TRACE_FYI << GRSV_HERE << " I'm in nsState " << nsState
                     << " and am ignoring the Proclaim Message. " << endl;
        return;
    }
}

void NS::NsIncoming(NodeNum source, const NsGrovelMsg &msg, const PBContainer *c)
{
    if (!thePMNodeList->nodeIn(source))
        ha_assert("thePMNodeList->nodeIn( sourceNode )", __FILE__, __LINE__, __DATE__);
    // The node number comes from the message's source and only the incarnation from its body.
    const NodeId groveler(source, SequenceNum(msg.incarnationNumber));
    _traceStream << TRACE_FYI << GRSV_HERE << "from " << source << " Grovel " << " nodeIncarnation = "
                 << groveler.nodeIncarnation << " my nsState = " << nsState << endl;
    switch (nsState) {
    case kGrovel:
        _traceStream << TRACE_FYI << GRSV_HERE << " Got a Grovel message from node " << source << " in the " << nsState
                     << " state and am ignoring it." << endl;
        return;

    case kAscend:
        _traceStream << TRACE_FYI << GRSV_HERE << " Got a Grovel message from node " << source << ". I'm in the "
                     << nsState << " state and am collecting it." << endl;
        // The groveller is listed and marked before AscendIfReady, so that the readiness test
        // already takes him into account.
        AppendGrovelerToInsertionList(groveler, c);
        theGrovelQ->setNode(source);
        AscendIfReady();
        return;

    case kPendingInsert:
        if (source != pendingNS.nodeNum) {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a Grovel message from node " << source << ". I'm in the "
                         << nsState << " state and am sending him an MLI." << endl;
            // We cannot insert anyone ourselves, so he is pointed to the name server we are
            // latched to, with the sequence number we know.
            SendMLIMessage(source, pendingNS, pendingNSseqNum);
        } else if (groveler.nodeIncarnation > pendingNS.nodeIncarnation) {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a non-stale Grovel message from my pendingNS, node " << source
                         << " in the " << nsState << " state and am going to the kUncertain state." << endl;
            // A newer incarnation that grovels has restarted and has no domain, so waiting for him
            // to insert us is pointless. An equal or older one was sent before he became name
            // server and is ignored.
            ChangeState(kPendingInsert, kUncertain);
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a stale Grovel message from my pendingNS, node " << source
                         << " and am ignoring it." << endl;
        }
        return;

    case kInserting:
    case kCertain:
        // Here the domain is already known, so a stray groveller is given domainId and our mark
        // instead of the latched values.
        if (source != domainId.nodeNum) {
            SendMLIMessage(source, domainId, nsGroup->highWaterMark);
        } else if (groveler.nodeIncarnation > domainId.nodeIncarnation) {
            if (kInserting == nsState) {
                _traceStream << TRACE_FYI << GRSV_HERE << " Got a non-stale Grovel message from my pendingNS, node "
                             << source << " in the " << nsState << " state and am going to the kUncertain state."
                             << endl;
                ChangeState(kInserting, kUncertain);
            } else {
                // In kCertain this is only traced; the state stays as it is.
                _traceStream << TRACE_WARNING << GRSV_HERE << "Got a non-stale grovel from the NS!!!" << endl;
            }
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a stale Grovel message from my NS, node " << source
                         << " and am ignoring it." << endl;
        }
        return;

    case kAscending: {
        MGNodeInfo *e = inMyDomain(source);
        if (e != nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a duplicate Grovel message from node " << source << " in the "
                         << nsState << " state and am ignoring it." << endl;
            // A listed member is ignored even when his incarnation differs; the difference is only
            // traced.
            if (e->nodeIncarnation != groveler.nodeIncarnation)
                _traceStream << TRACE_FYI << GRSV_HERE << " different incarnation number in grovel: " << " msg = "
                             << groveler.nodeIncarnation << " saved = " << e->nodeIncarnation << endl;
            return;
        }
        // He is only put on the list: unlike in kBecomeNS, no protocol is driven from here.
        AppendGrovelerToInsertionList(groveler, c);
        return;
    }

    case kBecomeNS: {
        MGNodeInfo *e = inMyDomain(source);
        // Null also covers a member marked failed, who is taken in again like a newcomer.
        if (e == nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a Grovel message from node " << source
                         << " not in my domain. I'm inserting this node." << endl;
            AppendGrovelerToInsertionList(groveler, c);
            DriveNextProtocol();
        } else if (groveler.nodeIncarnation > e->nodeIncarnation) {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a non-stale Grovel message from node " << source
                         << " in my domain. I'm deleting and inserting this node." << endl;
            // The old incarnation is declared down before the new one is listed, so the node does
            // not stand in the domain twice. An equal incarnation counts as stale and leaves the
            // member in place.
            DeclareNodeDown(e, kDeleteTheNodeNow);
            AppendGrovelerToInsertionList(groveler, c);
            DriveNextProtocol();
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a stale Grovel message from node " << source
                         << " in my domain. I'm in the " << nsState << " state and am ignoring it." << endl;
        }
        return;
    }

    default:
        _traceStream << TRACE_FYI << GRSV_HERE << " I'm in nsState " << nsState << " and am ignoring the Grovel Message. "
                     << endl;
        return;
    }
}

void NS::NsIncoming(NodeNum source, const NsMyLeaderIsMsg &msg, const PBContainer *)
{
    if (!thePMNodeList->nodeIn(source))
        ha_assert("thePMNodeList->nodeIn( sourceNode )", __FILE__, __LINE__, __DATE__);
    const NodeId leader = nodeOf(msg.domainId);
    // theirInc belongs to the sender, not to the leader he names; the leader's own incarnation is
    // inside domainId.
    const SequenceNum theirInc(msg.myIncarnationNumber), seq(msg.seqNum);
    _traceStream << TRACE_FYI << GRSV_HERE << "from " << source << " MLI " << " domainId = " << leader
                 << " nodeIncarnation = " << theirInc << " seqNum = " << seq << " my nsState = " << nsState << endl;
    // The leader's number is the sender's word: beyond the node list it is no up node.
    if (leader.nodeIncarnation.isAbsent()) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Ignoring MLI message naming " << leader
                     << ", a leader without incarnation." << endl;
        return;
    }
    // The range test has to come first, because the short circuit keeps an out-of-range number
    // away from nodeIn.
    if (leader.nodeNum >= kMAX_NODES || !thePMNodeList->nodeIn(leader.nodeNum)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Ignoring MLI message directing me to down node " << leader.nodeNum
                     << "." << endl;
        return;
    }
    // Size 0 stands for unknown. An accepted proclaim has a size of at least 1, so one from any
    // other name server outranks a leader learned this way.
    auto latchIt = [&] {
        pendingNS = leader;
        pendingNSseqNum = seq;
        pendingNSdomainSize = 0;
    };
    switch (nsState) {
    case kGrovel:
        latchIt();
        ChangeState(kGrovel, kPendingInsert);
        return;
    case kPendingInsert:
        // Only the latched node may redirect us. Word from anyone else leaves the latch alone but
        // hastens the next grovel.
        if (source != pendingNS.nodeNum) {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got an MLI message from node " << source << " in the " << nsState
                         << " state to pendingNS " << pendingNS << " and am ignoring it." << endl;
            pullGrovelForward();
        } else if (theirInc > pendingNS.nodeIncarnation) {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a non-stale MLI message from my pendingNS " << source
                         << " in the " << nsState << " state and am following it." << endl;
            latchIt();
            requireGrovelTimer();
            grovelCallBack->reschedule(0, 0);
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << " Got a stale MLI message from my pendingNS " << source
                         << " in the " << nsState << " state and am ignoring it." << endl;
        }
        return;
    // Covers daemons that already have a domain or are forming one; a hint about a leader is of
    // use only while one is being sought.
    default:
        _traceStream << TRACE_FYI << GRSV_HERE << " Got an MLI message from node " << source << " in the " << nsState
                     << " state with domainId " << domainId << " and am ignoring it." << endl;
        return;
    }
}
