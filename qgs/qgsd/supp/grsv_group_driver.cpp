// The group's pending-protocol driver: its passes, each a zero-delay job of the
// dispatcher, requests for which coalesce into the one already scheduled; the marks a
// protocol leaves on the group when it starts and ends. A running protocol advances only
// through the events it waits for (a vote, a sent broadcast, a timer), each of which asks
// for a pass of its own, so a pass scheduled before it started is cancelled.
#include <grsv_group.h>

#include <grsv_daemon_message.h>
#include <grsv_jobs.h>
#include <grsv_protocol_mgr.h>
#include <grsv_trace.h>

namespace {

// One pass of the group's driver, due after waitTime seconds.
class SDelayedProtocol : public DelayedJob {
public:
    SDelayedProtocol(SGroup *g, unsigned long seconds)
        : DelayedJob("SDelayedProtocol", seconds, 0, 0), myGroup(g), waitTime(seconds)
    {
    }
    void main() override
    {
        myGroup->ClearDelayedProtocol(gkFALSE); // the dispatcher deletes this job after main
        myGroup->ExecutePendingProtocols();
    }
    SGroup *myGroup;
    unsigned long waitTime;
};

} // namespace

void SGroup::EstablishDelayedProtocol(int seconds)
{
    // Requests coalesce into the pass already scheduled, whatever delay they ask for.
    if (delayedProtocol != nullptr) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Have a delayed protocol element already.  No need to queue another."
                     << endl;
        return;
    }
    delayedProtocol = new SDelayedProtocol(this, static_cast<unsigned long>(seconds < 0 ? 0 : seconds));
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
        _traceStream << TRACE_FYI << GRSV_HERE << GetNameStr().GetText() << ": Handling [" << primingRequests
                     << "] priming requests via join protocol." << endl;
        return gkFALSE;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << GetNameStr().GetText() << ": Handling [" << primingRequests
                 << "] priming requests via priming broadcast." << endl;
    SDaemonMessage prime(this);
    prime.PrimeGroupInfo(nullptr, static_cast<int>(primingRequests), gkFALSE, 0);
    NodesHaveBeenPrimed();
    return gkTRUE;
}
