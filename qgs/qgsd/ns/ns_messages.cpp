// NS::Incoming: every message of group number 0 that the meta-group layer hands the name
// server. It drops what comes from a node the membership does not report up and anything
// while the die protocol runs, then what fails the wire checks (grsv_ns_messages.h), and
// dispatches the rest: the name-server messages to their handlers, the name server's own
// meta group's insert phase 1, commit and delete to the steps below. A handler's
// conditions on what a message states (its sender, its domain) are checks that drop or
// NACK it, never assertions: a peer chooses those bytes.
#include <grsv_ns.h>
#include <grsv_ns_messages.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include <grsv_domain.h>
#include <grsv_exit.h>
#include <grsv_mark_file.h>
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_protocols.h>
#include <grsv_mg_tables.h>
#include <grsv_trace.h>
#include <pbs.h>
#include <pm_node_list.h>

using namespace NsMsg;

namespace {

uint8_t level(const PBContainer *c)
{
    return c->message->daemonReleaseLevel;
}

DomainId headDomain(const PBContainer *c)
{
    return c->header().domain();
}

// "(pb type, mg type or word)" for the traces of dropped messages; reads the word only
// when the payload holds it.
std::string types(const PBContainer *c)
{
    std::string s = " " + std::to_string(c->message->pbMessageHeader.messageType) + "/";
    if (c->message->pbMessageHeader.messageType == kMetagroupBroadcast || c->payloadLength < kNsWordSize)
        return s + std::to_string(c->message->mgMessageHeader);
    uint32_t word = 0;
    // Copied bytewise because the payload's address need not be aligned for a 32-bit read.
    memcpy(&word, c->PayloadAddr(), sizeof word);
    return s + std::to_string(word);
}

// The reason an unwanted insert phase 1 or delete is refused with.
EPBNackReasonCodes refusal(NS::ENsState state)
{
    // The answer depends on the state alone, so callers pass the state they read on entry.
    return NS::ProclaimingNsState(state) ? kPBImAPotatoe : kPBUnknownDomain;
}

void clearNewDomainNodes()
{
    // Every entry, down ones too (the group's own iteration skips them).
    for (MGNodeInfo *e = gNS.nsGroup->MGGroup::initIterationMGNodeInfoList(); e != nullptr;
         e = gNS.nsGroup->MGGroup::iterateNextMGNodeInfoList())
        e->newDomainNode = 0;
    // The iteration calls take no cursor, so the walk's position is not the caller's. It is closed
    // here, and no second walk of the group should start inside the loop.
    gNS.nsGroup->MGGroup::endIterationMGNodeInfoList();
}

// Decides first whether this insert is meant for this node in its present state and NACKs it if
// not, then marks the insert protocol as running, then applies the insert to the meta group.
// insertCommit finishes the work and relies on the marks left here.
void insertPhase1(NodeNum source, PBContainer *c)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Got an insertP1 from node " << source << endl;
    MGInsertP1View v;
    MGReadInsertP1(c, v); // the checks saw to it that it reads
    const SequenceNum mine = MGMyIncarnation(c);
    const DomainId theirs = headDomain(c);
    const NS::ENsState state = gNS.nsState;
    bool wanted = false;
    if (state == NS::kGrovel || state == NS::kPendingInsert) {
        // A node outside a domain accepts an insert only from where it expects one: from the
        // lowest numbered node in kGrovel, from the domain in pendingNS in kPendingInsert.
        const bool from = state == NS::kGrovel ? source == gNS.lowestNumberedNode : theirs == gNS.pendingNS;
        if (from && mine.isAbsent())
            _traceStream << TRACE_WARNING << GRSV_HERE << "Got an insertP1 from node " << source
                         << " and my incarnation number wasn't in it!" << endl;
        // The incarnation must be ours as well, so an insert made for an earlier incarnation of
        // this node number is turned down.
        wanted = from && mine == gMyNodeId.nodeIncarnation;
    } else if (state == NS::kCertain || state == NS::kKowtow || state == NS::kRecoverAscend) {
        // In these states the node already has a domain, and only an insert for that same domain
        // counts.
        wanted = theirs == gNS.domainId;
    }
    if (!wanted) {
        // The reason depends on whether the sender already lists this node among the old nodes. If
        // so it follows from our state through refusal; if not it is kPBNameServerNack.
        bool member = false;
        for (uint16_t i = 0; i < v.m; ++i)
            member = member || v.oldNode(i) == gMyNodeId.nodeNum;
        const EPBNackReasonCodes reason = member ? refusal(state) : kPBNameServerNack;
        _traceStream << TRACE_WARNING << GRSV_HERE << "Unwanted Insert Phase 1 Message from " << source
                     << " incarnation " << mine << " nsState " << state << " lowestNumberedNode "
                     << gNS.lowestNumberedNode << " pendingNS " << gNS.pendingNS << " domainId " << gNS.domainId
                     << " message's domain " << theirs << ".  NACKing with reasonCode " << static_cast<int>(reason)
                     << endl;
        pbs_NACK_this(source, c, reason);
        return;
    }
    // The insert is wanted but another protocol is under way, so it is dropped without a NACK and
    // before anything has been changed.
    if (gNS.protocolInProgress != NS::kNoProtocol) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Got an unexpected insert phase 1! nsState "
                     << state << " protocolInProgress " << gNS.protocolInProgress
                     << endl;
        return;
    }
    gNS.protocolInProgress = NS::kInsertProtocol;
    gNS.outstandingBroadcast = NS::kInsertPhase1Bcast;
    const bool joining = state == NS::kGrovel || state == NS::kPendingInsert;
    if (joining) {
        // The domain is adopted from the message, and later messages are compared with it, as in
        // deleteNodes.
        gNS.domainId = theirs;
        pbs_join_domain(gNS.nsGroup, c);
    }
    MGApplyInsertP1ToGroup(gNS.nsGroup, c);
    // The checks kept the level within 1 to 10, which SetCodeLevel takes.
    gCodeLevel.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(level(c)), 0x800, "gCodeLevel");
    gDomainInfo.SetDomainMix(gkTrueDaemonLevel.GetCodeLevel() == gCodeLevel.GetCodeLevel());
    if (joining || state == NS::kKowtow || state == NS::kRecoverAscend) {
        // A joining node marks each entry it finds as new in the domain. A node in kKowtow or
        // kRecoverAscend instead presumes down those the membership does not report up. In
        // kCertain neither is needed.
        for (uint16_t i = 0; i < v.n; ++i) {
            const NodeNum node = v.newNode(i);
            MGNodeInfo *e = MGGroupsInNode::lookup(kNsGroupNum, node, kOmitFailedNodes);
            if (e == nullptr) {
                _traceStream << TRACE_WARNING << GRSV_HERE << "new node " << node << " not found in meta-group!"
                             << endl;
                // One missing entry does not stop the insert; the remaining nodes are still
                // handled.
                continue;
            }
            if (joining)
                e->newDomainNode = 1;
            else if (!gNS.thePMNodeList->nodeIn(node))
                e->nodeStatus = kPresumedDown;
        }
    }
    if (joining)
        gNS.ChangeState(state, NS::kInserting);
}

// Completes what insertPhase1 began. It needs the kInsertProtocol mark, and clears it, so a second
// commit for the same insert is reported as unexpected and changes nothing.
void insertCommit()
{
    const NS::ENsState state = gNS.nsState;
    if (!(state == NS::kInserting || state == NS::kCertain || state == NS::kKowtow || state == NS::kRecoverAscend) ||
        gNS.protocolInProgress != NS::kInsertProtocol) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Got an unexpected insert phase 1 commit! nsState "
                     << state << " protocolInProgress " << gNS.protocolInProgress
                     << endl;
        return;
    }
    gNS.protocolInProgress = NS::kNoProtocol;
    gNS.outstandingBroadcast = NS::kNoBcast;
    MGCommitInsertP1(gNS.nsGroup);
    if (gNS.unsure) {
        _traceStream << TRACE_WARNING << GRSV_HERE
                     << "Got IC, no longer unsure.  We're in and committed to recovery now!" << endl;
        gNS.unsure = 0;
        clearNewDomainNodes();
    }
    if (state == NS::kInserting) {
        clearNewDomainNodes();
        // Only a joining node moves on here. In kKowtow and kRecoverAscend the state stays as it
        // was.
        gNS.ChangeState(NS::kInserting, NS::kCertain);
    } else if (state == NS::kCertain) {
        // The domain may just have gained nodes, so the lowest numbered one is determined again.
        gNS.CheckLowestNumberedDomainNode();
    }
}

// The delete's sender is the name server: the leader entry of its meta group.
bool fromNameServer(NodeNum source)
{
    // While the group has no leader entry, no sender qualifies and deletes are refused.
    MGNodeInfo *leader = gNS.nsGroup->groupGL();
    return leader != nullptr && leader->nodeNum == source;
}

// Takes the listed nodes out of the name server's meta group. The delete must be for our domain,
// come from its leader, arrive in a settled or recovering state and find no other protocol
// running; otherwise it is NACKed before anything changes.
void deleteNodes(NodeNum source, PBContainer *c)
{
    const NS::ENsState state = gNS.nsState;
    const DomainId theirs = headDomain(c);
    if (theirs != gNS.domainId || !(state == NS::kCertain || state == NS::kKowtow || state == NS::kRecoverAscend) ||
        gNS.protocolInProgress != NS::kNoProtocol || !fromNameServer(source)) {
        const EPBNackReasonCodes reason = refusal(state);
        _traceStream << TRACE_WARNING << GRSV_HERE << "NACKing with reason code " << static_cast<int>(reason)
                     << " domain " << theirs << " mine " << gNS.domainId << " nsState " << state
                     << " protocolInProgress " << gNS.protocolInProgress
                     << " and ignoring an unexpected Delete message from " << source << endl;
        pbs_NACK_this(source, c, reason);
        return;
    }
    MGDeleteView v;
    MGReadDelete(c, v);
    for (uint16_t i = 0; i < v.n; ++i) {
        const NodeNum node = v.node(i);
        if (node == gMyNodeId.nodeNum) {
            // Sent before the mark file and the exit, since exit ends the process. The delete is
            // then never applied to the group.
            grsv_send_ffdc_and_wait(1, 3);
            _traceStream << TRACE_ERROR << GRSV_HERE << "NSMG Delete message deleted me!" << endl;
            Make_MarkFile_To_Die();
            exit(kExitOnNSDeletedMe);
        }
        // Counted before MGApplyDeleteToGroup, while the entries can still be looked up. Only
        // kUnDown entries lower the count: from 2, a delete naming one such node and one other
        // leaves 1. The test keeps the count from going below 0.
        if (gNS.unDownNodeCount > 0) {
            MGNodeInfo *e = MGGroupsInNode::lookup(kNsGroupNum, node, kDontOmitFailedNodes);
            if (e == nullptr)
                _traceStream << TRACE_WARNING << GRSV_HERE << "to-be-deleted node " << node
                             << " was not found in the NSMG!" << endl;
            else if (e->nodeStatus == kUnDown)
                --gNS.unDownNodeCount;
        }
    }
    MGApplyDeleteToGroup(gNS.nsGroup, c);
    // theCP is a node number: when the delete took its entry, the recovery selects again.
    if (state == NS::kKowtow && gNS.theCP != 0 && gNS.CPEntry() == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "theCP " << gNS.theCP << " was deleted: selecting again" << endl;
        gNS.ChangeState(NS::kKowtow, NS::kRecoverUncertain);
    }
    // If our own number is already the lowest, losing other nodes cannot change that.
    if (gMyNodeId.nodeNum != gNS.lowestNumberedDomainNode)
        gNS.CheckLowestNumberedDomainNode();
}

// Each word is paired with the body type that describes its layout, and that type selects the
// NsIncoming overload. A new word needs the matching type here, or its bytes would be read under
// the wrong layout.
void dispatchWord(NodeNum source, uint32_t word, PBContainer *c)
{
    switch (word) {
    case kLookup:
    // A lookup and its response share one body type and therefore one handler.
    case kLookupResponse:
        return gNS.NsIncoming(source, NsBody<NsLookupMsg>(c), c);
    case kUpdate:
        return gNS.NsIncoming(source, NsBody<NsUpdateMsg>(c), c);
    case kDelete:
        return gNS.NsIncoming(source, NsBody<NsDeleteMsg>(c), c);
    case kProclaim:
        return gNS.NsIncoming(source, NsBody<NsProclaimMsgWithFFDC>(c), c);
    case kGrovel:
        return gNS.NsIncoming(source, NsBody<NsGrovelMsg>(c), c);
    case kMyLeaderIs:
        return gNS.NsIncoming(source, NsBody<NsMyLeaderIsMsg>(c), c);
    case kAbort:
        return gNS.NsIncoming(source, NsBody<NsAbortMsg>(c), c);
    case kTakeOverPhase1:
        return gNS.NsIncoming(source, NsBody<NsTakeOverPhase1Msg>(c), c);
    case kTakeOverCommit:
        return gNS.NsIncoming(source, NsBody<NsTakeOverCommitMsg>(c), c);
    case kDieDomainDie:
        return gNS.NsIncoming(source, NsBody<NsDieDomainDieMsgWithFFDC>(c), c);
    case kDumpStateV1:
        return gNS.NsIncoming(source, NsBody<NsDumpStateV1Msg>(c), c);
    case kDumpState:
        return gNS.NsIncoming(source, NsBody<NsDumpStateMsg>(c), c);
    default:
        return; // the checks let no other word through
    }
}

} // namespace

// The order of the tests matters: NsCheckIncoming sees only messages from nodes that are up, and
// none once the die protocol runs, so nothing is dispatched in either case.
void NS::Incoming(unsigned short source, PBContainer *message)
{
    if (message == nullptr || message->message == nullptr)
        return;
    // Without a membership list no node counts as up, and the message is dropped.
    if (thePMNodeList == nullptr || !thePMNodeList->nodeIn(source)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "got and ignored a" << types(message).c_str()
                     << " message from down node " << source << endl;
        return;
    }
    if (protocolInProgress == kDieProtocol) {
        _traceStream << TRACE_FYI << GRSV_HERE << "we're DIEING, and ignoring a" << types(message).c_str()
                     << " message from node " << source << endl;
        return;
    }
    const NsChecked checked = NsCheckIncoming(source, message);
    if (checked.verdict == kNsMessage)
        return dispatchWord(source, checked.word, message);
    // Any verdict other than the two that are dispatched ends here, with no trace from this
    // method.
    if (checked.verdict != kNsMetaGroup)
        return;
    switch (checked.mgType) {
    case MGLayer::kInsertBcastP1:
        return insertPhase1(source, message);
    case MGLayer::kInsertCommit:
        return insertCommit();
    case MGLayer::kDeleteBcast:
        return deleteNodes(source, message);
    // The second phase of a takeover arrives as a meta-group type, while its first phase and
    // commit are words handled by dispatchWord.
    case MGLayer::kTakeOverBcastP2:
        return gNS.NsIncomingTakeOverPhase2(source, message);
    default:
        return;
    }
}
