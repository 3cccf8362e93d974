// A group's incoming and future message queues (singly linked through nextQueued, head,
// tail and count in the group), their reading, and the dispatch of one message to the
// handler of its type. A broken queue is this daemon's own fault and stops it; what a
// peer sends is at worst dropped and counted.
#include <grsv_daemon_message.h>

#include <grsv_group.h>
#include <grsv_trace.h>

namespace {

void traceWithGroup(SDaemonMessage *m, SGroup *g)
{
    if (!TRACEABLE(TRACE_FYI))
        return;
    _traceStream << TRACE_FYI;
    m->WriteData(_traceStream);
    _traceStream << endl;
    if (g != nullptr) {
        _traceStream << TRACE_FYI;
        g->WriteData(_traceStream);
        _traceStream << endl;
    }
}

// Does not return, so the code behind a failed check never works on a damaged list. The condition
// is only text for the assertion; the caller has already tested it.
[[noreturn]] void brokenQueue(SDaemonMessage *m, SGroup *g, const char *condition)
{
    traceWithGroup(m, g);
    ha_assert(condition, __FILE__, __LINE__, __DATE__);
}

void traceQueued(SDaemonMessage *m, const char *what, int count, const char *after)
{
    if (!TRACEABLE(TRACE_DEBUG))
        return;
    _traceStream << TRACE_DEBUG << GRSV_HERE << what << count << after << endl;
    if (TRACEABLE(TRACE_DEBUG3)) {
        _traceStream << TRACE_DEBUG3;
        m->WriteData(_traceStream);
        _traceStream << endl;
    }
}

bool isRequest(int type)
{
    // kChangeAttrRequestMsg is tested by itself because its number follows the broadcast and
    // callback types; a range stretched to reach it would take those in as well.
    return (type >= SDaemonMessage::kFirstRequestMsg && type <= SDaemonMessage::kLastRequestMsg) ||
           type == SDaemonMessage::kChangeAttrRequestMsg;
}

} // namespace

// Keeps the incoming queue's rule: at count 0 head and tail are null, otherwise the tail is the
// newest message and its link is null. The group must not be null, and the message must not be
// queued already.
void SDaemonMessage::AppendIncomingMessage()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::AppendIncomingMessage()");
    SGroup *g = myGroup;
    if (g->queuedMessageCount == 0) {
        g->incomingMessageQueue = this;
    } else {
        if (g->lastQueuedMessage == nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Queued msg count [" << g->queuedMessageCount
                         << "] but last queue pointer is NULL!" << endl;
            brokenQueue(this, g, "NULL != myGroup->lastQueuedMessage");
        }
        // The old tail must get its link before lastQueuedMessage moves on; in the reverse order
        // this message would be appended to itself.
        g->lastQueuedMessage->AppendMessage(this);
    }
    g->lastQueuedMessage = this;
    nextQueued = nullptr;
    ++g->queuedMessageCount;
    traceQueued(this, "queued incoming message, now have [", g->queuedMessageCount, "] on queue.");
}

void SDaemonMessage::AppendIncomingFutureMessage()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::AppendIncomingFutureMessage()");
    SGroup *g = myGroup;
    // Emptiness is judged by the head here, while the incoming queue judges it by its count.
    if (g->incomingFutureMessageQueue == nullptr) {
        g->incomingFutureMessageQueue = this;
    } else {
        if (g->lastFutureQueuedMessage == nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Queued future msg count [" << g->queuedFutureMessageCount
                         << "] but last queue pointer is NULL!" << endl;
            brokenQueue(this, g, "NULL != myGroup->lastFutureQueuedMessage");
        }
        g->lastFutureQueuedMessage->AppendMessage(this);
    }
    g->lastFutureQueuedMessage = this;
    nextQueued = nullptr;
    // queuedFutureMessageCount is the present length and falls on removal; futureMessageCount is a
    // separate tally that removal leaves alone.
    ++g->queuedFutureMessageCount;
    ++g->futureMessageCount;
    traceQueued(this, "queued incoming future message, now have [", g->queuedFutureMessageCount, "] on queue.");
}

// Unlinks this message, which must be the head, and returns the one behind it or null. With A and
// B queued, removing A makes B the head at count 1; removing B leaves head and tail null at count
// 0. The message is not deleted here.
SDaemonMessage *SDaemonMessage::RemoveIncomingMessage()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::RemoveIncomingMessage()");
    SGroup *g = myGroup;
    if (g->queuedMessageCount == 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Reading a daemon message, but queue is empty??" << endl;
        brokenQueue(this, g, "0 != myGroup->queuedMessageCount");
    }
    if (g->incomingMessageQueue != this) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Not reading the first message in the queue!?!" << endl;
        brokenQueue(this, g, "this == myGroup->incomingMessageQueue");
    }
    g->incomingMessageQueue = nextQueued;
    if (--g->queuedMessageCount == 0) {
        // The tail has to be cleared with the last message, because ReadQueuedMessages deletes
        // that message soon after and the pointer would dangle.
        g->lastQueuedMessage = nullptr;
        if (g->incomingMessageQueue != nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "On last message, but next pointer wasn't NULL!" << endl;
            brokenQueue(this, g, "NULL == myGroup->incomingMessageQueue");
        }
    }
    traceQueued(this, "dequeued message for reading, now have [", g->queuedMessageCount, "] queued messages.");
    return nextQueued;
}

// Follows the same steps as RemoveIncomingMessage, on the future queue's own head, tail and count.
SDaemonMessage *SDaemonMessage::RemoveIncomingFutureMessage()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::RemoveIncomingFutureMessage()");
    SGroup *g = myGroup;
    if (g->queuedFutureMessageCount == 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Reading a future daemon message, but queue is empty??" << endl;
        brokenQueue(this, g, "0 != myGroup->queuedFutureMessageCount");
    }
    if (g->incomingFutureMessageQueue != this) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Not reading the first message in the queue!?!" << endl;
        brokenQueue(this, g, "this == myGroup->incomingFutureMessageQueue");
    }
    g->incomingFutureMessageQueue = nextQueued;
    if (--g->queuedFutureMessageCount == 0) {
        g->lastFutureQueuedMessage = nullptr;
        if (g->incomingFutureMessageQueue != nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "On last future message, but next pointer wasn't NULL!"
                         << endl;
            brokenQueue(this, g, "NULL == myGroup->incomingFutureMessageQueue");
        }
    }
    traceQueued(this, "dequeued future message for reading, now have [", g->queuedFutureMessageCount,
                "] queued messages.");
    return nextQueued;
}

// Reads from the given message to the end of its list. The message must be the head of the queue
// that the future flag selects, since removal stops the daemon on anything else. Messages are
// deleted here whether handled or dropped, so a handler must not delete its own; one needed later
// has to live on as a future copy. The result counts dropped messages too.
int SDaemonMessage::ReadQueuedMessages(SDaemonMessage *message, Boolean meBeGL, Boolean future)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::ReadQueuedMessages()");
    _traceStream << TRACE_DEBUG << GRSV_HERE
                 << (future ? "Reading incoming future message queue!" : "Reading incoming message queue!") << endl;
    int count = 0;
    while (message != nullptr) {
        // A message is routed by the leadership as it stands when it is taken off: a
        // request behind this daemon's own leadership message is handled as the leader.
        const Boolean gl = message->myGroup != nullptr ? message->myGroup->groupLeader : meBeGL;
        // The successor is fixed when the message is unlinked, before its handler runs. If a
        // handler queues a new message while others are waiting, this loop still reaches it; if
        // the current message was the last, the new one stays queued for another call.
        SDaemonMessage *next = message->ReadMessage(gl, future);
        delete message;
        ++count;
        message = next;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Read [" << count << "] incoming messages." << endl;
    return count;
}

SDaemonMessage *SDaemonMessage::ReadMessage(Boolean meGL, Boolean future)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::ReadMessage()");
    // Unlinking comes first, so the early returns below leave the queue consistent and still hand
    // the loop its successor.
    SDaemonMessage *next = future ? RemoveIncomingFutureMessage() : RemoveIncomingMessage();
    // The type of a received message is the peer's number unchanged, so it is checked before
    // anything is chosen by it.
    if (type < kVeryFirstDaemonMessage || type > kVeryLastDaemonMessage) {
        _traceStream << TRACE_ERROR << TraceLabel(9, nullptr) << GRSV_HERE << "Got unknown message type ["
                     << static_cast<int>(type) << ":" << GetMessageTypeStr(type) << "]." << endl;
        Drop(nullptr);
        return next;
    }
    if (type >= kWeAreGroupLeaderMsg && type <= kMetaGroupDeleteMsg) {
        // Only this daemon's own callbacks: a peer cannot make this group leader.
        if (container != nullptr) {
            Drop("Callback message type from another daemon: dropped.");
            return next;
        }
        if (type == kWeAreGroupLeaderMsg)
            myGroup->HandleGroupLeadership();
        else if (type == kMetaGroupInsertMsg)
            myGroup->HandleMetaGroupInsert(affectedNode);
        else
            myGroup->HandleMetaGroupDelete(affectedNode);
        return next;
    }
    if (meGL) {
        // A request whose sender check fails ends here without reaching a handler. Other types
        // skip the check and go on to the switch.
        if (isRequest(type) && !RequestFromItsSender())
            return next;
        switch (type) {
        case kJoinRequestMsg: HandleJoinRequest(); break;
        case kLeaveRequestMsg: HandleLeaveRequest(); break;
        case kExpelRequestMsg: HandleExpelRequest(); break;
        case kFailingProviderMsg:
        case kFailingNodeMsg: HandleFailureRequest(); break;
        case kStateRequestMsg: HandleChangeStateRequest(); break;
        case kPBMRequestMsg: HandlePBMRequest(); break;
        case kSourceReflectionMsg: HandleSourceReflRequest(); break;
        case kMergeRequestMsg: HandleMergeRequest(); break;
        case kPrimeRequestMsg: HandlePrimeGroupRequest(); break;
        case kVoteSubmissionMsg: HandleVoteSubmission(); break;
        case kAnnouncementRequestMsg: HandleAnnouncementRequest(); break;
        case kChangeAttrRequestMsg: HandleChangeAttrRequest(); break;
        // Join refusals, priming information and protocol broadcasts end up here when this daemon
        // leads: they are dropped and counted.
        default: Drop("I am GL, but received non-request directed message!"); break;
        }
        return next;
    }
    // A request that reaches a daemon which does not lead the group is dropped and counted here;
    // this branch does not forward it.
    if (isRequest(type)) {
        Drop("Not GL, but received a directed request message!");
        return next;
    }
    // Unknown types, callbacks and requests have been dealt with above, so the last branch is left
    // with the broadcast types.
    if (type == kJoinRefusalMsg)
        HandleOurJoinWasRefusedHowRude();
    else if (type == kPrimeGroupInfoMsg)
        HandlePrimeTheGroup(gkFALSE);
    else
        HandleProtocolBroadcasts();
    return next;
}

void SDaemonMessage::HandlePrimeGroupRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandlePrimeGroupRequest()");
    // Runs only while this daemon leads the group. The node is taken through HeaderNode because
    // affectedNode is 0 in a received message. The count returned by the group serves only the
    // trace.
    const NodeNum node = HeaderNode();
    const int outstanding = myGroup->NodeWantsToBePrimed(node);
    _traceStream << TRACE_FYI << GRSV_HERE << "Node [" << node << "] wants priming, [" << outstanding
                 << "] priming requests outstanding." << endl;
}
