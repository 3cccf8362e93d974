// What the group protocols add to the group object, as the interim layers have it until
// the group's set-up lands: its protocol manager, the source group's look-up, and the
// checks the join asks of the group.
#include <grsv_group.h>

#include <grsv_adapt_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>
#include <grsv_trace.h>

namespace {

void changed(SGroup *g)
{
    g->FailProvidersOfGoneNodes();
    g->EstablishDelayedProtocol(0);
}

const SGroup::ProtocolHooks hooks = {changed};

} // namespace

// ---- the protocol queue and the group's set-up (until the queue and set-up land)

SProtocolMgr *SGroup::EstablishProtocolManager()
{
    // The built-in adapter groups' queues start at, and grow by, 128 slots.
    if (protocolManager == nullptr)
        protocolManager = new SProtocolMgr(this, SGroupAdaptMbr::AdapterGroup(groupName) ? 128 : 0);
    // The queue's news of the meta group comes with it.
    protocolHooks = &hooks;
    return protocolManager;
}

void SGroup::SetupSourceGroup()
{
    sourceGroupSpecified = sourceGroupExists = gkFALSE;
    sourceGroup = nullptr;
    SGroupName *name = nullptr;
    if (attributes == nullptr || !attributes->GetSourceGroupName(&name))
        return;
    sourceGroupSpecified = gkTRUE;
    // Found when this daemon serves it already; nothing makes it here yet.
    if (name->IsNameLengthLegal() && SSuppControl::gSSuppControl != nullptr)
        sourceGroup = SSuppControl::gSSuppControl->FindGroup(*name);
    sourceGroupExists = sourceGroup != nullptr ? gkTRUE : gkFALSE;
    if (sourceGroup == nullptr)
        _traceStream << TRACE_FYI << GRSV_HERE << "Creating group, but the desired source group [" << name->GetText()
                     << "] does not exist!" << endl;
    delete name;
}

void SGroup::FindSourceGroupAgain()
{
    if (sourceGroup == nullptr && sourceGroupSpecified)
        SetupSourceGroup();
}

// ---- checks the join asks of the group

Boolean SGroup::JoinsAllowed(SProvider *provider) const
{
    // The built-in adapter groups take only the daemon's own provider.
    return groupName == nullptr || !SGroupAdaptMbr::AdapterGroup(groupName) || provider == qgsProvider;
}

Boolean SGroup::SourceTargetJoinCheck(const SProviderId *joiner) const
{
    if (!MeBeTargetGroup())
        return 1;
    if (sourceGroup == nullptr || joiner == nullptr)
        return 0;
    for (SVSuppIndex i = 0; i < sourceGroup->providerListSlots; ++i)
        if (const SProvider *p = sourceGroup->providerList[i]; p != nullptr && p->GetProviderId()->node == joiner->node)
            return 1;
    return 0;
}
