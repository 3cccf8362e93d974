// The meta groups' transport: sends through the broadcast layer and the layer's news back
// to the handler it concerns. One protocol runs per meta group at a time
// (protocolInProgress); a group-object broadcast made meanwhile is held (one at most) and
// goes out when the group is free again, after pending deletes and inserts. Group 0 is
// the name server's and always free; its news is the name server's.
#include "mg_internal.h"

#include <grsv_mg_messages.h>
#include <grsv_trace.h>
#include <pbs.h>

namespace {

// One set of counters for the whole process. The routing functions below count here, and the
// insert's handlers reach it through mgDropReceived.
MGDropCounts drops;

// The invariant every entry point checks: a group, and group 0 never leaving.
void checkGroup(MGGroup *group)
{
    HA_ASSERT(group != nullptr);
    HA_ASSERT(!(group->isNSGroup() && (group->MGData.deleteSubmitted || group->MGData.awaitingDeleteDone)));
}

// Only traces. A caller carries on whether or not this node leads, and MGNack leaves the check out
// altogether.
void checkLeader(MGGroup *group)
{
    if (!group->amIGL())
        _traceStream << TRACE_WARNING << GRSV_HERE << "I should be GL" << endl;
}

void traceNews(MGGroup *group)
{
    _traceStream << TRACE_FYI << GRSV_HERE << " " << group->currentGroupToken << " " << group->name << endl;
}

void resetAndContinue(MGGroup *group)
{
    // The reset has to come first: doOutstandingProtocols warns when the group is still busy, and
    // a held broadcast sets its own protocol type, which a later reset would wipe out while that
    // broadcast is still under way.
    group->protocolInProgress = MGGroup::noProtocol;
    doOutstandingProtocols(group);
}

} // namespace

// ---- dropped messages --------------------------------------------------------------------------

const MGDropCounts &MGDroppedMessages()
{
    // Hands out the live counters, not a snapshot: a caller that keeps the reference sees later
    // drops and a later reset too.
    return drops;
}

void MGResetDroppedMessages()
{
    drops = MGDropCounts();
}

// Shared with the insert's handlers (mg_insert.cpp).
void mgDropReceived(MGGroup *group, unsigned long MGDropCounts::*which, const char *why)
{
    // The caller picks the counter with a pointer to member, for example &MGDropCounts::misplaced,
    // so one function serves every kind of drop that has a fixed reason text.
    ++(drops.*which);
    _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":" << why << ", message dropped" << endl;
}

// ---- sending ----------------------------------------------------------------------------------

void setProtocolTypeBasedOnAckFlag(MGGroup *group, unsigned char ackFlag)
{
    // The choice decides which news frees the group. supplicantAckedProtocol keeps it busy until
    // MGAck or MGNack, while supplicantProtocol already ends in MGSent.
    group->protocolInProgress = (ackFlag == kAckRequired || ackFlag == kResponseRequired)
                                    ? MGGroup::supplicantAckedProtocol
                                    : MGGroup::supplicantProtocol;
}

int amIReadyToRunAProtocol(MGGroup *group)
{
    checkGroup(group);
    if (group->isNSGroup())
        return 1;
    // All three must hold. A node that does not lead or is in recovery is turned down even with no
    // protocol running, and MGBcast then holds the message instead of sending it.
    return group->protocolInProgress == MGGroup::noProtocol && !group->MGData.inRecovery && group->amIGL();
}

int dumpListsAndCheckIfIAmGl(MGGroup *group)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "InfoList: " << group->nodeInfoList
                 << "\nInsertionList: " << group->insertionList << endl;
    // Despite its name the result is only the leader test; the two lists go to the debug trace on
    // the way.
    return group->amIGL() ? 1 : 0;
}

int sanityCheck(DelayedSupplicantBroadcast *held)
{
    // A null holder is answered here with a trace and 0, so that held->message below is never read
    // through a null pointer.
    if (held == nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "DelayedSupplicantBroadcast:Failed basic sanity check" << endl;
        return 0;
    }
    return sanityCheck(static_cast<const PBContainer *>(held->message)) ? 1 : 0;
}

void my_ns_update(MGGroup *group, SequenceNum seq)
{
    // The callback is optional. The number is recorded either way, so the distance in
    // my_pbs_broadcast starts again from here even when nobody was told.
    if (mg_name_server().update != nullptr)
        mg_name_server().update(group); // seq is its highWaterMark now
    group->MGData.lastUpdateSequenceNum = seq;
}

void my_pbs_broadcast(MGGroup *group, PBContainer *message, EPBAckFlag ackFlag)
{
    // Starts out absent and is the layer's to fill in. If it is still absent after the call, there
    // is no number to compare and the name server is left alone.
    SequenceNum seq(SequenceNum::NaN);
    pbs_broadcast(group, message, ackFlag, seq);
    if (group->isNSGroup() || seq.isAbsent())
        return;
    // Numbers count modulo 65535; an absent last number counts as 0 (a fresh layer).
    const SequenceNum &last = group->MGData.lastUpdateSequenceNum;
    // The absent case is caught before GetValue, so a group without an earlier update measures its
    // distance from 0.
    const unsigned from = last.isAbsent() ? 0 : last.GetValue();
    // Adding 65535 before subtracting keeps the unsigned value from going below zero when the
    // numbers have wrapped. With last 65000 and seq 20000: 20000 + 65535 - 65000 = 20535, which is
    // inside the window tested next.
    const unsigned distance = (seq.GetValue() + 65535u - from) % 65535u;
    // From last 100, seq 20100 is 20000 away and does nothing, while 20101 is 20001 away and
    // triggers the update. The upper bound keeps out numbers that lie behind the last one: seq 90
    // after last 100 gives 65525, nearly a full turn, and is ignored.
    if (distance >= 20001 && distance <= 39999)
        my_ns_update(group, seq);
}

// Uses up the caller's reference. The count goes down only after the broadcast, since it may be
// the last one; the caller must not touch the message afterwards unless it holds another
// reference.
void pbs_broadcast_and_free(MGGroup *group, PBContainer *message, EPBAckFlag ackFlag)
{
    my_pbs_broadcast(group, message, ackFlag);
    message->DecrementReferenceCount();
}

// The counterpart for a single destination, with the same rule: the caller's reference is gone on
// return.
void pbs_send_and_free(MGGroup *group, NodeNum destination, PBContainer *message)
{
    pbs_send(group, destination, message);
    message->DecrementReferenceCount();
}

// Takes no destination, because pbs_submit is given only the group and the message. The caller's
// reference is given up here as well.
void pbs_submit_and_free(MGGroup *group, PBContainer *message)
{
    pbs_submit(group, message);
    message->DecrementReferenceCount();
}

void my_pbs_create_group(MGGroup *group)
{
    // The flag makes repeated calls harmless: the layer is asked to create the group once, until
    // my_pbs_delete_group clears the flag. Removing nodes from the list depends on it too, as the
    // layer is told of a leaving node only while it is set.
    if (!group->nodeInfoList.pbsKnowsAboutThisList) {
        pbs_create_group(group);
        group->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
    }
}

void my_pbs_delete_group(MGGroup *group)
{
    // A group the layer was never told about is skipped. Clearing the flag afterwards lets a later
    // my_pbs_create_group announce the group again.
    if (group->nodeInfoList.pbsKnowsAboutThisList) {
        pbs_delete_group(group);
        group->nodeInfoList.pbsKnowsAboutThisList = gkFALSE;
    }
}

// Either broadcasts at once or parks the message in the group's single slot, from where
// doOutstandingProtocols sends it later. Leadership is only traced at the start, but a node that
// does not lead still fails amIReadyToRunAProtocol and so ends up parking.
void MGBcast(MGGroup *group, PBContainer *message, EPBAckFlag ackFlag, EPBMessageType pbMsgType)
{
    checkGroup(group);
    if (!dumpListsAndCheckIfIAmGl(group))
        _traceStream << TRACE_WARNING << GRSV_HERE << "I should be GL" << endl;
    HA_ASSERT(sanityCheck(static_cast<const PBContainer *>(message)));
    // Covers both a delete already submitted and one still waiting its turn: after either, the
    // group object has no business broadcasting in this group.
    if (group->MGData.deleteSubmitted || group->MGData.delayedDelete != nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":cannot bcast after delete request" << endl;
        ha_assert("cannot bcast after delete request", __FILE__, __LINE__, __DATE__);
    }
    *pbMessageTypeByte(message) = static_cast<uint8_t>(pbMsgType);
    if (amIReadyToRunAProtocol(group)) {
        // Marked before the broadcast, because MGSent reads the type and may be called from inside
        // it. Set afterwards, it could overwrite the reset and leave the group busy for good.
        // Group 0 gets the mark as well, but its readiness does not depend on it.
        setProtocolTypeBasedOnAckFlag(group, static_cast<unsigned char>(ackFlag));
        my_pbs_broadcast(group, message, ackFlag);
        return;
    }
    if (group->MGData.delayedSupplicantBroadcast != nullptr) {
        // The group object never has two broadcasts out in one meta group.
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name
                     << ":supplicant attempt to broadcast a second message before first one made it out" << endl;
        ha_assert("supplicant attempt to broadcast a second message before first one made it out", __FILE__,
                  __LINE__, __DATE__);
    }
    // The holder takes a reference of its own (a container with count 1 goes to 2), so the caller
    // may release its own while the message waits. The ack flag is kept along with it, since the
    // protocol type is derived from it only when the message goes out.
    group->MGData.delayedSupplicantBroadcast = new DelayedSupplicantBroadcast(message, ackFlag);
    _traceStream << TRACE_DEBUG << GRSV_HERE << group->name << ":have outstanding protocol, queue MGBcast until later"
                 << endl;
}

// Leaves the reference count alone, unlike pbs_send_and_free: the message is still the caller's
// afterwards. It does not look at protocolInProgress either, so a send neither waits for a running
// protocol nor starts one.
void MGSend(MGGroup *group, NodeNum destination, PBContainer *message, EPBReliability reliability)
{
    checkGroup(group);
    *pbMessageTypeByte(message) = kSupplicantMessage;
    _traceStream << TRACE_WARNING << GRSV_HERE << group->name << "This call has been deprecated." << endl;
    switch (reliability) {
    case kReliable:
        pbs_send(group, destination, message);
        break;
    // The destination plays no part here; pbs_submit works from the group alone.
    case kBestEffort:
        pbs_submit(group, message);
        break;
    default:
        _traceStream << TRACE_WARNING << GRSV_HERE << "Illegal message type '" << static_cast<int>(reliability)
                     << "'. Not sent." << endl;
    }
}

void MGSend(MGGroup *group, PBContainer *message, EPBReliability reliability)
{
    checkGroup(group);
    MGNodeInfo *leader = group->groupGL();
    // An empty group has no leader and groupGL gives null, so this must stand before
    // leader->nodeNum is read.
    HA_ASSERT(leader != nullptr);
    HA_ASSERT(sanityCheck(static_cast<const PBContainer *>(message)));
    MGSend(group, leader->nodeNum, message, reliability);
}

// Starts at most one piece of waiting work per call, in the order deletes, inserts, held
// broadcast. The rest is not lost: when the protocol started here ends, resetAndContinue comes
// back for the next one.
void doOutstandingProtocols(MGGroup *group)
{
    checkGroup(group);
    if (!group->amIGL())
        _traceStream << TRACE_WARNING << GRSV_HERE << "I should be GL" << endl;
    if (group->protocolInProgress != MGGroup::noProtocol)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":noProtocol != group->protocolInProgress" << endl;
    // Deletes go first and return at once, so a waiting insert or broadcast sees the group only
    // after the leaving nodes have been dealt with.
    if (group->deletionList.numberOfElements() > 0) {
        MGDeleteProtocol(group);
        return;
    }
    if (group->insertionList.numberOfElements() > 0) {
        MGInsertAllP1(group);
        return;
    }
    DelayedSupplicantBroadcast *held = group->MGData.delayedSupplicantBroadcast;
    if (held == nullptr)
        return;
    HA_ASSERT(sanityCheck(held));
    // A different type is worth a warning but does not stop the broadcast; the message goes out as
    // its header stands.
    const uint8_t type = *pbMessageTypeByte(held->message);
    if (type != kSupplicantBroadcast)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":expected a kSupplicantBroadcast message, header says "
                     << static_cast<EPBMessageType>(type) << endl;
    // As in MGBcast, the type must be in place before the broadcast, since MGSent may arrive from
    // within it and decides by it.
    setProtocolTypeBasedOnAckFlag(group, static_cast<unsigned char>(held->ackFlag));
    // Out of the slot first: the layer may call back into this group from the broadcast.
    group->MGData.delayedSupplicantBroadcast = nullptr;
    my_pbs_broadcast(group, held->message, held->ackFlag);
    // Deleted only now because the message and ack flag are read through it up to this point. With
    // the slot already cleared, this pointer is the only way left to reach the holder.
    delete held;
}

// ---- the layer's news ------------------------------------------------------------------------

MGNameServer &mg_name_server()
{
    // Built on the first call and shared by all callers afterwards. Its callbacks may be null, so
    // every use in this file tests them first.
    static MGNameServer nameServer;
    return nameServer;
}

void MGListenToBroadcasts()
{
    // Fills in the layer's one listener; calling this again just writes the same pointers.
    PBListener &l = pbs_listener();
    l.incoming = MGIncoming;
    l.sent = MGSent;
    l.ack = MGAck;
    l.nack = MGNack;
    l.recovered = MGRecovered;
}

// The broadcast has left this node. That ends the protocols which wait for no answer; the acked
// ones stay busy until MGAck or MGNack.
void MGSent(MGGroup *group)
{
    checkGroup(group);
    checkLeader(group);
    traceNews(group);
    // Group 0 turns off before the switch, so its protocolInProgress is neither looked at nor
    // changed here.
    if (group->isNSGroup()) {
        if (mg_name_server().sent != nullptr)
            mg_name_server().sent(group);
        return;
    }
    switch (group->protocolInProgress) {
    // Nothing was running, so the news is unexpected. The group is still given the chance to start
    // waiting work, which would otherwise sit there until the next event.
    case MGGroup::noProtocol:
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":called on a group in protocol state: "
                     << group->protocolInProgress << endl;
        resetAndContinue(group);
        break;
    case MGGroup::supplicantProtocol:
        // The object is told while the group still counts as busy. If it broadcasts again from the
        // callback, MGBcast parks that message, and resetAndContinue sends it after pending
        // deletes and inserts.
        if (group->supData != nullptr)
            group->supData->BroadcastSent();
        resetAndContinue(group);
        break;
    case MGGroup::metagroupProtocol:
        resetAndContinue(group);
        break;
    case MGGroup::supplicantAckedProtocol:
        // Busy until the answers are in.
        if (group->supData != nullptr)
            group->supData->BroadcastSent();
        break;
    // Sending is only the first half of these two. They finish in acknowledged, once the answers
    // are in.
    case MGGroup::insertP1:
    case MGGroup::kAckedDelete:
        break;
    default:
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Illegal protocol in progress" << endl;
        resetAndContinue(group);
    }
}

namespace {

// The end of an acked protocol, reached from MGAck and also from those branches of MGNack that
// treat a nack like an ack.
void acknowledged(MGGroup *group)
{
    switch (group->protocolInProgress) {
    // Unlike the cases below, this one does not free the group itself: the insert goes on with its
    // commit, applied here before it is sent to the others.
    case MGGroup::insertP1:
        MGCommitInsertP1(group);
        MGSendCommitToAll(group);
        break;
    case MGGroup::kAckedDelete:
        // A nonzero result stops everything here: the protocol is not reset and no waiting work is
        // started.
        if (MGRemoveVoluntaryDeleteNodes(group))
            return;
        resetAndContinue(group);
        break;
    case MGGroup::supplicantAckedProtocol:
        resetAndContinue(group);
        break;
    // The state is left as it was, so stray news cannot free a group whose protocol is still
    // waiting for MGSent.
    default:
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":called on a group in protocol state: "
                     << group->protocolInProgress << endl;
    }
}

} // namespace

void MGAck(MGGroup *group)
{
    checkGroup(group);
    checkLeader(group);
    traceNews(group);
    if (group->isNSGroup()) {
        if (mg_name_server().ack != nullptr)
            mg_name_server().ack(group);
        return;
    }
    acknowledged(group);
}

void MGNack(MGGroup *group)
{
    checkGroup(group);
    traceNews(group);
    if (group->isNSGroup()) {
        // Freed before the callback, so the name server finds its group idle when it reacts to the
        // nack.
        group->protocolInProgress = MGGroup::noProtocol;
        if (mg_name_server().nack != nullptr)
            mg_name_server().nack(group);
        return;
    }
    MGLayer &l = group->MGData;
    if (l.delayedSupplicantBroadcast != nullptr)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":I must not have a DelayedSupplicantBroadcast on a nack"
                     << endl;
    switch (group->protocolInProgress) {
    // The three tests below only trace states that do not fit a nack. Whatever they find, the
    // delete is finished just as if it had been acknowledged.
    case MGGroup::kAckedDelete:
        if (!l.deleteSubmitted)
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name
                         << ":Unless I requested a delete, I shouldn't get a Nack in kAckedDelete" << endl;
        if (!l.inRecovery && group->groupGL() == nullptr)
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name
                         << ":I must be in recovery, or a group leader requesting self delete to receive a nack" << endl;
        if (!l.awaitingDeleteDone)
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name
                         << ":I must have awaitingDeleteDone set on nack in kAckedDelete" << endl;
        acknowledged(group);
        break;
    case MGGroup::insertP1:
        if (!l.justCreated)
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Full fledged member of MG received nack after insertP1"
                         << endl;
        if (!l.inRecovery)
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":I must be in recovery to receive a nack to insertP1"
                         << endl;
        if (l.resendLookupOnGLFailure)
            _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":I must not have resendLookupOnGLFailure set on a nack"
                         << endl;
        // A settled leader completes the insert as if acknowledged. A group just created, or one
        // this node does not lead, starts over instead: with justCreated set, even the leader goes
        // to reinitializeGroup.
        if (!l.justCreated && group->amIGL()) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << group->name
                         << ":Received a nack on a stable group.  This can happen, but is highly unlikely" << endl;
            acknowledged(group);
        } else {
            reinitializeGroup(group, 1);
        }
        break;
    case MGGroup::supplicantAckedProtocol:
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ": received a Nack to a supplicant acked protocol" << endl;
        // The group object is not told of the nack from here; the group is freed and waiting work
        // goes ahead.
        acknowledged(group);
        break;
    default:
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Received NACK whilst in state "
                     << group->protocolInProgress << endl;
        acknowledged(group);
    }
}

void MGIncoming(MGGroup *group, unsigned short source, PBContainer *message)
{
    checkGroup(group);
    HA_ASSERT(sanityCheck(static_cast<const PBContainer *>(message)));
    const GroupId id = message->header().group();
    // A wrong group number is traced but does not stop the message, which is still handled as
    // belonging to this group.
    if (id.groupNum != group->currentGroupToken.groupNum)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Message's group num incorrect: " << id.groupNum
                     << " instead of: " << group->currentGroupToken.groupNum << endl;
    // Messages of group 0 go to the name server whatever their type byte says, so they can never
    // be counted as badType below.
    if (group->isNSGroup()) {
        if (mg_name_server().incoming != nullptr)
            mg_name_server().incoming(source, message);
        return;
    }
    switch (*pbMessageTypeByte(message)) {
    case kMetagroupBroadcast:
        MGIncomingMetagroupBroadcast(group, message);
        break;
    case kSupplicantBroadcast:
    case kSupplicantMessage:
        // A meta group can exist without a group object attached, so this has to be tested before
        // supData is used.
        if (group->supData == nullptr) {
            mgDropReceived(group, &MGDropCounts::misplaced, "group-object message with no group object");
            break;
        }
        // The group checks its senders against the node the layer received from.
        message->SetSourceNode(source);
        group->supData->IncomingMessage(message);
        break;
    case kMetagroupMessage:
        // The source node is passed on because these handlers deal with one sender; the broadcast
        // branch above passes only the message.
        MGIncomingMetagroupMessage(group, source, message);
        break;
    default:
        mgDropReceived(group, &MGDropCounts::badType, "Illegal PBMessageHeader.messageType.");
    }
}

void MGIncomingMetagroupBroadcast(MGGroup *group, PBContainer *message)
{
    const MGLayer::EMGMessageType type = mgMessageType(message);
    switch (type) {
    case MGLayer::kInsertBcastP1:
        MGApplyInsertP1ToGroup(group, message);
        break;
    case MGLayer::kInsertCommit:
        MGIncomingInsertCommit(group, message);
        break;
    case MGLayer::kInsertAbortMG:
        MGIncomingInsertAbort(group, message);
        break;
    case MGLayer::kDeleteBcast:
        // Checked before the group is changed. A delete that fails is counted under failedCheck
        // and leaves the membership as it was.
        if (!MGDeleteSanityCheck(message)) {
            mgDropReceived(group, &MGDropCounts::failedCheck, "delete failed its check");
            break;
        }
        MGApplyDeleteToGroup(group, message);
        break;
    default:
        // Counted by hand instead of through mgDropReceived, which takes only a fixed text and
        // could not show the offending type.
        ++drops.badType;
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":Illegal MGMessageHeader: " << type
                     << ", message dropped" << endl;
    }
}

void MGIncomingMetagroupMessage(MGGroup *group, NodeNum source, PBContainer *message)
{
    const MGLayer::EMGMessageType type = mgMessageType(message);
    switch (type) {
    case MGLayer::kInsertRequest:
        MGIncomingkInsertRequest(group, source, message);
        break;
    case MGLayer::kDeleteRequest:
        // Requests and completions of a delete each have their own check, and each must pass
        // before its handler sees the message.
        if (!MGDeleteRequestSanityCheck(message)) {
            mgDropReceived(group, &MGDropCounts::failedCheck, "delete request failed its check");
            break;
        }
        MGIncomingkDeleteRequest(group, source, message);
        break;
    case MGLayer::kDeleteDone:
        if (!MGDeleteDoneSanityCheck(message)) {
            mgDropReceived(group, &MGDropCounts::failedCheck, "delete done failed its check");
            break;
        }
        MGIncomingkDeleteDone(group, source, message);
        break;
    default:
        ++drops.badType;
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":Illegal MGMessageHeader: " << type
                     << ", message dropped" << endl;
    }
}
