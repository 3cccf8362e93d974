// A group's failing members: each failure becomes a failure protocol of the group, queued
// unsent; the leader's failure queue merges them where the group batches leaves. A node
// that leaves the group and a source provider that leaves are seen by every daemon
// itself, so those failures send no request to the leader.
#include <grsv_group.h>

#include <algorithm>
#include <vector>

#include <grsv_failure_protocol.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_node_table.h>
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

void SGroup::ProviderSupplicantFailed(SProvider *provider, Boolean, Boolean conditional, int why)
{
    if (provider == nullptr || protocolManager == nullptr)
        return;
    const auto reason = static_cast<ESuppFailureReasons>(why);
    const SProviderId *id = provider->GetProviderId();
    if (conditional || !HoldsProvider(provider)) {
        // A joiner not yet a provider leaves its join instead: waiting unsent, or in the
        // leader's join queue (a batch loses this joiner alone).
        SVProtocol *join = protocolManager->FindAndClearUnsentProtocol(
            id, kProtJoin, kGroupRemoveProtocol | kGroupReturnProtocol);
        if (join == nullptr)
            join = protocolManager->CancelJoinProtocol(id, kGroupRemoveProtocol | kGroupReturnProtocol);
        if (join != nullptr) {
            join->DisownProtocol();
            delete join;
        }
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
    if (metaGroup == nullptr || nodeTable == nullptr || nodeTable->NumValidNodesInGroup() == 0)
        return;
    // The old leader may have gone with the failures this daemon sent it.
    if (groupLeader && protocolManager != nullptr)
        protocolManager->RequeueSentFailures();
    for (SProvider *p : providersNow(this)) {
        const NodeNum node = p->GetProviderId()->node;
        if (!p->IsLocalMember() && !NodeInGroup(node))
            ProviderNodeFailed(p);
    }
}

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
