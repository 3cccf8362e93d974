// What the interim source-group layer adds to the group's failures: a source provider's
// end casts out the target groups' providers of its node; the failure statuses of the
// stand-in member records.
#include <grsv_group.h>

#include <vector>

#include <grsv_meta_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {

// The group's providers as they are now, in group order: a failure may change the list.
std::vector<SProvider *> providersNow(const SGroup *g)
{
    std::vector<SProvider *> now;
    for (SVSuppIndex i = 0; i < g->providerListSlots; ++i)
        if (g->providerList[i] != nullptr)
            now.push_back(g->providerList[i]);
    return now;
}

} // namespace

void SGroup::CastOutDependents(const SProvider *gone)
{
    const NodeNum node = gone->GetProviderId()->node;
    for (const SProvider *p : providersNow(this))
        if (p != gone && p->GetProviderId()->node == node && !p->IsMemberFailed())
            return; // a source provider is left on that node
    std::vector<SGroup *> targets;
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext())
        if (g->supData != nullptr && g->supData != this && g->supData->sourceGroup == this)
            targets.push_back(g->supData);
    MGGroup::endIteration();
    for (SGroup *target : targets) {
        for (SProvider *p : providersNow(target))
            if (p->GetProviderId()->node == node)
                target->CastMeOut(p);
    }
}

void SVSuppMember::MarkMemberFailed(ESuppFailureReasons reason)
{
    MarkMemberFailed();
    if (reason == kSuppFailureProviderGoodbye)
        SetMemberStatus(kMemberSaidGoodbye);
    else if (reason == kSuppFailureProcess)
        SetMemberStatus(kMemberFailed);
    else if (reason == kSuppFailureNodeGone)
        SetMemberStatus(kMemberNodeFailed);
    else if (reason == kSuppFailureSourceProcess)
        SetMemberStatus(kMemberBeingCastOut);
}

// No source group holds a provider back yet: the source-group reflection is not built.
Boolean SProvider::SourceGroupDone() const
{
    return 1;
}
