// A group's failing members: each failure becomes a failure protocol of the group, queued
// unsent; the leader's failure queue merges them where the group batches leaves. A node
// that leaves the group and a source provider that leaves are seen by every daemon
// itself, so those failures send no request to the leader.
#include <grsv_group.h>

#include <algorithm>

#include <grsv_failure_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

void SGroup::ProviderSupplicantFailed(SProvider *provider, Boolean, Boolean conditional, ESuppFailureReasons reason)
{
    if (provider == nullptr || protocolManager == nullptr)
        return;
    const SProviderId *id = provider->GetProviderId();
    if (conditional ||
        std::find(realProviders.begin(), realProviders.end(), provider) == realProviders.end()) {
        // A joiner not yet a provider leaves its join instead.
        protocolManager->CancelJoinProtocol(id, SProtocolMgr::kCancelDispose);
        return;
    }
    if (protocolManager->HasFailureFor(id)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Provider " << *id << " of " << Name().c_str()
                     << " is already failing." << endl;
        return;
    }
    provider->MarkMemberFailed(reason);
    protocolManager->SaveUnsentProtocol(new SFailureProtocol(reason, provider, this));
    EstablishDelayedProtocol(0);
}

void SGroup::ProviderNodeFailed(SProvider *provider)
{
    ProviderSupplicantFailed(provider, 0, 0, kSuppFailureNodeGone);
}

void SGroup::CastMeOut(SProvider *provider)
{
    ProviderSupplicantFailed(provider, 0, 0, kSuppFailureSourceProcess);
}

void SGroup::FailProvidersOfGoneNodes()
{
    if (metaGroup == nullptr || validNodes.empty())
        return;
    // The old leader may have gone with the failures this daemon sent it.
    if (weAreGroupLeader && protocolManager != nullptr)
        protocolManager->RequeueSentFailures();
    const std::vector<SProvider *> now = realProviders;
    for (SProvider *p : now) {
        const NodeNum node = p->GetProviderId()->node;
        if (!p->IsLocalMember() && std::find(validNodes.begin(), validNodes.end(), node) == validNodes.end())
            ProviderNodeFailed(p);
    }
}

void SGroup::CastOutDependents(const SProvider *gone)
{
    const NodeNum node = gone->GetProviderId()->node;
    for (const SProvider *p : realProviders)
        if (p != gone && p->GetProviderId()->node == node && !p->IsMemberFailed())
            return; // a source provider is left on that node
    std::vector<SGroup *> targets;
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext())
        if (g->supData != nullptr && g->supData != this && g->supData->sourceGroup == this)
            targets.push_back(g->supData);
    MGGroup::endIteration();
    for (SGroup *target : targets) {
        const std::vector<SProvider *> now = target->realProviders;
        for (SProvider *p : now)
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
