// What the group protocols add to the group object, as the interim layers have it until
// the group's set-up lands: its protocol manager, and the check the join asks of the
// group.
#include <grsv_group.h>

#include <grsv_group_adapt_mbr.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

// ---- the protocol queue (until the queue lands)

SProtocolMgr *SGroup::EstablishProtocolManager()
{
    // The built-in adapter groups' queues start at, and grow by, 128 slots.
    if (protocolManager == nullptr)
        protocolManager = new SProtocolMgr(this, SGroupAdaptMbr::AdapterGroup(groupName) ? 128 : 0);
    return protocolManager;
}

// ---- the check the join asks of the group

Boolean SGroup::JoinsAllowed(SProvider *provider) const
{
    // The built-in adapter groups take only the daemon's own provider.
    return groupName == nullptr || !SGroupAdaptMbr::AdapterGroup(groupName) || provider == qgsProvider;
}
