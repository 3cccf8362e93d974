// The group's only doors to the other daemons: a daemon message goes to the leader
// (sticky, so that the broadcast layer resends it to a new leader until it is cancelled,
// or plain), to one node, or from the leader to every daemon of the meta group; what
// arrives is queued for the group's next driver pass, never handled where it arrives.
// A message and its container stay the caller's; the broadcast layer takes its own
// reference while it needs one.
#include <grsv_group.h>

#include <string.h>

#include <grsv_daemon_message.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_trace.h>
#include <pbs.h>
#include <pbs_container.h>

namespace {

// The head of a group message as the meta groups' own messages have it, with the
// broadcast layer's message type.
void markContainer(PBContainer *c, EPBMessageType type)
{
    memset(c->message->pbMessageHeader.ids, 0, sizeof c->message->pbMessageHeader.ids);
    c->message->mgMessageHeader = MGLayer::kInsertRequest;
    c->message->pbMessageHeader.messageType = type;
}

void traceMessage(SDaemonMessage *m)
{
    if (!TRACEABLE(TRACE_DEBUG))
        return;
    _traceStream << TRACE_DEBUG;
    m->WriteData(_traceStream);
    _traceStream << endl;
}

// The meta group's leader can be sent to: one is known, or the broadcast layer holds the
// submission until its recovery names one. Sending to this daemon as leader, or to no
// leader, would end the daemon in the broadcast layer; the message is dropped aloud.
bool leaderReachable(SGroup *g)
{
    MGGroup *m = g->metaGroup;
    if (m->groupIsInRecovery)
        return true;
    if (m->groupGL() != nullptr && !m->weAreTheGL)
        return true;
    _traceStream << TRACE_ERROR << GRSV_HERE << g->Name().c_str()
                 << (m->weAreTheGL ? ": this daemon leads the meta group" : ": the meta group has no leader")
                 << ", supp msg to GL not sent." << endl;
    return false;
}

} // namespace

void SGroup::IncomingMessage(PBContainer *container)
{
    recordCallback("IncomingMessage(seq=" +
                   std::to_string(container != nullptr ? container->header().sequenceNumber().GetValue() : 0) +
                   ",bytes=" + std::to_string(container != nullptr ? container->payloadLength : 0) + ")");
    // A group without its protocol queue (a meta-group test's) only records the callback.
    if (protocolManager == nullptr || container == nullptr)
        return;
    TraceBlock block(TRACE_BLOCK, "SGroup::IncomingMessage()");
    _traceStream << TRACE_DEBUG << GRSV_HERE << "A message!  It is as though a great weight has lifted from my heart."
                 << endl;
    ++numberMessages;
    // The message queues itself; a payload that is no daemon message was traced and
    // counted, and is never queued.
    auto *m = new SDaemonMessage(this, container, GetCurrentProtocol());
    if (m->IsRejected())
        delete m;
    EstablishDelayedProtocol(0);
}

void SGroup::SendToGL(SDaemonMessage *message, Boolean sticky)
{
    TraceBlock block(TRACE_BLOCK, "SGroup::SendToGL()");
    PBContainer *c = message != nullptr ? message->MessageContainer() : nullptr;
    if (c == nullptr || metaGroup == nullptr || !leaderReachable(this))
        return;
    message->MessageToGL(gkTRUE);
    markContainer(c, kSupplicantMessage);
    int rc;
    if (sticky) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Sending sticky message to the GL." << endl;
        traceMessage(message);
        rc = pbs_sticky_submit(metaGroup, c, 0);
    } else {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Sending non-sticky message to the GL." << endl;
        traceMessage(message);
        rc = pbs_submit(metaGroup, c);
    }
    if (rc != 0)
        _traceStream << TRACE_ERROR << GRSV_HERE << "Bad RC from " << (sticky ? "pbs_sticky_submit" : "pbs_submit")
                     << "() [" << rc << "] sending supp msg to GL" << endl;
}

int SGroup::CancelStickyContainer(PBContainer *container)
{
    // Once its meta group has gone a protocol's container is in no resend cache.
    if (metaGroup == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << ": no meta group, no sticky_submit to cancel at ["
                     << static_cast<const void *>(container) << "]" << endl;
        return 0;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << ": Canceling sticky_submit container at ["
                 << static_cast<const void *>(container) << "]" << endl;
    const int rc = pbs_cancel_sticky_submit(metaGroup, container);
    if (rc != 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Bad RC from pbs_cancel_sticky_submit() [" << rc << "] ";
        WriteData(_traceStream);
        _traceStream << endl;
        ha_assert("0 == _pbsRC", __FILE__, __LINE__, __DATE__);
    }
    return rc;
}

void SGroup::SendMessage(SDaemonMessage *message, NodeNum target)
{
    TraceBlock block(TRACE_BLOCK, "SGroup::SendMessage()");
    PBContainer *c = message != nullptr ? message->MessageContainer() : nullptr;
    if (c == nullptr || metaGroup == nullptr)
        return;
    message->MessageToGL(gkFALSE);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Sending a message from GL[" << gMyNodeId.getNodeNum() << "] to node["
                 << target << "]" << endl;
    markContainer(c, kSupplicantMessage);
    const int rc = pbs_send(metaGroup, target, c);
    if (rc != 0)
        _traceStream << TRACE_ERROR << GRSV_HERE << "Bad RC from pbs_send() [" << rc
                     << "] sending supp msg to node [" << target << "]" << endl;
}

void SGroup::SendBroadcast(SDaemonMessage *message, Boolean voteExpected)
{
    TraceBlock block(TRACE_BLOCK, "SGroup::SendBroadcast()");
    PBContainer *c = message != nullptr ? message->MessageContainer() : nullptr;
    if (c == nullptr || metaGroup == nullptr)
        return;
    message->MessageToGL(gkFALSE);
    const EPBAckFlag ack = voteExpected ? kResponseRequired : kNoAck;
    message->MessageBcastType(ack);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Broadcasting to the group!" << endl;
    traceMessage(message);
    markContainer(c, kSupplicantBroadcast);
    // The meta group holds at most one broadcast back and ends the daemon on a second: one
    // handed on and not yet confirmed keeps the next here, in order, until BroadcastSent.
    const bool waiting = (groupState & kGroupPendingBroadcast) != 0;
    groupState |= kGroupPendingBroadcast;
    c->IncrementReferenceCount();
    if (waiting) {
        outgoingBroadcasts.push_back({c, voteExpected});
        return;
    }
    MGBcast(metaGroup, c, ack, kSupplicantBroadcast);
    c->DecrementReferenceCount();
}

void SGroup::BroadcastSent()
{
    ++broadcastsSent;
    recordCallback("BroadcastSent()");
    if (protocolManager == nullptr)
        return;
    TraceBlock block(TRACE_BLOCK, "SGroup::BroadcastSent()");
    _traceStream << TRACE_DEBUG << GRSV_HERE << "\n broadcast sent." << Name().c_str() << endl;
    if (!groupLeader) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "In BroadcastSent() but not GL." << endl;
        ha_assert("groupLeader", __FILE__, __LINE__, __DATE__);
    }
    if ((groupState & kGroupPendingBroadcast) == 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str()
                     << ": Received BroadcastSent(), but not waiting for callback! ";
        WriteData(_traceStream);
        _traceStream << endl;
    }
    groupState &= ~static_cast<uint32_t>(kGroupPendingBroadcast);
    if (!outgoingBroadcasts.empty() && metaGroup != nullptr) {
        const OutgoingBroadcast next = outgoingBroadcasts.front();
        outgoingBroadcasts.erase(outgoingBroadcasts.begin());
        groupState |= kGroupPendingBroadcast;
        MGBcast(metaGroup, next.message, next.responseRequired ? kResponseRequired : kNoAck, kSupplicantBroadcast);
        next.message->DecrementReferenceCount();
    }
    if (nodeTable != nullptr && nodeTable->UpdateVoteMap() > 0) {
        // The leader applies its own step before the layer reports it sent: a vote it cast
        // at once (no local voter) is in already, and a vote map renewed from the node map
        // must not ask it again, or the phase would wait for it for good.
        SVProtocol *p = protocolManager != nullptr ? protocolManager->GetExecutingProtocol() : nullptr;
        const SNodeMap *owed = nodeTable->VoteMap();
        const NodeNum me = gMyNodeId.getNodeNum();
        if (p != nullptr && p->WasVoteSubmitted() && owed != nullptr && owed->IsSet(me))
            p->TallyUpVotes(me);
    }
    EstablishDelayedProtocol(0);
}
