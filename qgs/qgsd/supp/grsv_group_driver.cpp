// The group's pending-protocol driver: the marks a protocol leaves on the group when it
// starts and ends. A running protocol advances only through the events it waits for (a
// vote, a sent broadcast, a timer), each of which asks for a pass of its own, so a pass
// scheduled before it started is cancelled.
#include <grsv_group.h>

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
