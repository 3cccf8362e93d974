// The group's pending-protocol driver: the marks a protocol leaves on the group when it
// starts and ends. A running protocol advances only through the events it waits for (a
// vote, a sent broadcast, a timer), each of which asks for a pass of its own, so a pass
// scheduled before it started is cancelled.
#include <grsv_group.h>

#include <grsv_daemon_message.h>
#include <grsv_protocol_mgr.h>
#include <grsv_trace.h>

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
