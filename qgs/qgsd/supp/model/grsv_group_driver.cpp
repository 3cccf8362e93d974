// The group's pending-protocol driver: its passes, each a zero-delay job of the
// dispatcher, requests for which coalesce into the one already scheduled; the marks a
// protocol leaves on the group when it starts and ends. A running protocol advances only
// through the events it waits for (a vote, a sent broadcast, a timer), each of which asks
// for a pass of its own, so a pass scheduled before it started is cancelled.
#include <grsv_group.h>

#include <grsv_daemon_message.h>
#include <grsv_group_jobs.h>
#include <grsv_jobs.h>
#include <grsv_protocol_mgr.h>
#include <grsv_trace.h>

void SGroup::EstablishDelayedProtocol(int seconds)
{
    // Requests coalesce into the pass already scheduled, whatever delay they ask for.
    if (delayedProtocol != nullptr) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Have a delayed protocol element already.  No need to queue another."
                     << endl;
        return;
    }
    delayedProtocol = new SDelayedProtocol(this, static_cast<unsigned int>(seconds < 0 ? 0 : seconds));
}

void SGroup::ClearDelayedProtocol(Boolean cancel)
{
    if (cancel && delayedProtocol != nullptr) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Canceling delayed protocol element." << endl;
        delete delayedProtocol;
    }
    delayedProtocol = nullptr;
}

void SGroup::StartingProtocol()
{
    groupState |= kGroupRunningProtocol;
    groupState &= ~static_cast<uint32_t>(kGroupIdle);
    ClearDelayedProtocol(gkTRUE);
}

void SGroup::EndedProtocol()
{
    groupState &= ~static_cast<uint32_t>(kGroupRunningProtocol);
    groupState |= kGroupIdle;
    MergeInserteeNodes();
}

Boolean SGroup::PrimeThoseWhoNeedIt()
{
    if (primingRequests == 0)
        return gkFALSE;
    // A join about to run carries the group's state to every daemon, the ones that asked
    // included.
    if (protocolManager != nullptr && protocolManager->JoinIsReady()) {
        _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << ": Handling [" << primingRequests
                     << "] priming requests via join protocol." << endl;
        return gkFALSE;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << ": Handling [" << primingRequests
                 << "] priming requests via priming broadcast." << endl;
    SDaemonMessage prime(this);
    // The daemons primed take the message's token as the group's: the group's own, so
    // that their next proposals are current.
    int sequence, level;
    protocolToken.Flatten(&sequence, &level);
    prime.msgHdr2.sequence_number = static_cast<uint32_t>(sequence) & 0xFFFF;
    prime.msgHdr2.group_state_level = static_cast<uint32_t>(level);
    prime.PrimeGroupInfo(nullptr, static_cast<int>(primingRequests), gkFALSE, 0);
    NodesHaveBeenPrimed();
    return gkTRUE;
}

namespace {

// A pass on the leader runs at most this many turns, then asks for the next pass: a chain
// of protocols that complete at once (the leader alone) never holds the dispatcher.
constexpr int kTurnsPerPass = 256;

int readIncoming(SGroup *g, Boolean asLeader)
{
    if (g->incomingMessageQueue == nullptr)
        return 0;
    return SDaemonMessage::ReadQueuedMessages(g->incomingMessageQueue, asLeader, gkFALSE);
}

bool idle(const SGroup *g)
{
    return (g->groupState & SGroup::kGroupIdle) != 0;
}

// The leader applies each step it broadcast at once (the broadcast layer delivers it in
// order to the others): the votes that answer a step count only once it is applied here,
// and one read first would be dropped.
void applyOwnSteps(SProtocolMgr *mgr)
{
    for (;;) {
        SVProtocol *p = mgr->GetExecutingProtocol();
        if (p == nullptr || p->IsProtocolCompleted() || (p->GetState() & kPrStatExecutingPostBroadcast) == 0 ||
            (p->GetState() & kPrStatExecutingNeedsVotes) != 0)
            return;
        mgr->ExecuteCurrent();
    }
}

} // namespace

void SGroup::ExecutePendingProtocols()
{
    TraceBlock block(TRACE_BLOCK, "SGroup::ExecutePendingProtocols()");
    // Everything stays queued until the insertion is answered.
    if ((groupState & kGroupInsertPending) != 0 || protocolManager == nullptr)
        return;
    if (!groupLeader) {
        readIncoming(this, gkFALSE);
        // A protocol running here waits for the leader's broadcasts: shipping waits for the
        // pass after it ends.
        if ((groupState & (kGroupIdle | kGroupNotInserted | kGroupNeedsPriming)) != 0)
            protocolManager->SendToGL();
        return;
    }
    // A protocol that ended lets the requests held for after it in.
    auto stepped = [this](bool wasRunning) {
        if (!wasRunning || !idle(this) || queuedFutureMessageCount <= 0)
            return;
        const int read = SDaemonMessage::ReadQueuedMessages(incomingFutureMessageQueue, gkTRUE, gkTRUE);
        _traceStream << TRACE_FYI << GRSV_HERE << "Read [" << read << "] queued future daemon messages." << endl;
    };
    for (int turn = 0;; ++turn) {
        if (turn == kTurnsPerPass) {
            EstablishDelayedProtocol(0);
            return;
        }
        bool wasRunning = !idle(this);
        applyOwnSteps(protocolManager);
        stepped(wasRunning);
        readIncoming(this, gkTRUE);
        protocolManager->SendToGL();
        if (protocolManager->HaveUnreadyFailures()) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Have unready failures.  Tell source group to hurry up." << endl;
            return;
        }
        if ((groupState & kGroupPendingBroadcast) != 0) {
            _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Cannot continue, waiting for BroadcastSent callback." << endl;
            return;
        }
        if (idle(this) && PrimeThoseWhoNeedIt())
            return;
        if (!idle(this)) {
            protocolManager->ExecuteCurrent();
            stepped(true);
        }
        if (idle(this)) {
            if (SVProtocol *next = protocolManager->GetNextProtocol()) {
                protocolManager->ExecuteThisProtocol(next);
                applyOwnSteps(protocolManager);
                stepped(true);
            } else if (readIncoming(this, gkTRUE) + protocolManager->SendToGL() == 0)
                return;
        }
        if (!idle(this))
            return;
    }
}
