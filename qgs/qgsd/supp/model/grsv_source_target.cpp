// Source and target groups: a target group takes only joiners with a provider of its
// source group on their node, and needs the source group object on this daemon. The link
// is made from the target side (found at once, or when the target's subscription to its
// source ends) and unmade by either side going; neither owns the other.
#include <grsv_group.h>

#include <grsv_group_adapt_mbr.h>
#include <grsv_group_attributes.h>
#include <grsv_group_host_mbr.h>
#include <grsv_group_names.h>
#include <grsv_node_table.h>
#include <grsv_provider.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_supp_control.h>
#include <grsv_trace.h>

namespace {

Escaped nameOf(const SGroup *g)
{
    return Escaped(g != nullptr && g->groupName != nullptr ? g->groupName->GetText() : "");
}

} // namespace

void SGroup::InsertTargetGroup(SGroup *sg)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << nameOf(this) << " and inserting target group: " << nameOf(sg) << endl;
    if (sg == nullptr)
        return;
    if (FindTargetGroupSlot(sg) >= 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << nameOf(this) << "Target group {" << nameOf(sg)
                     << "} is already inserted as a target group." << endl;
        return;
    }
    const SGroupIndex slot = FindTargetOpenSlot();
    targetGroups[slot] = sg;
    ++numberTargetGroups;
}

void SGroup::InsertSourceGroup(SGroup *sg)
{
    if (sourceGroup != nullptr)
        _traceStream << TRACE_FYI << GRSV_HERE << "\n and inserting source group when already have one."
                     << "\n current: " << nameOf(sourceGroup) << "\n new one: " << nameOf(sg) << endl;
    else
        _traceStream << TRACE_DEBUG << GRSV_HERE << "\n and inserting source group: " << nameOf(sg) << endl;
    sourceGroup = sg;
}

int SGroup::RemoveTargetGroup(SGroup *sg)
{
    const SGroupIndex slot = sg != nullptr ? FindTargetGroupSlot(sg) : -1;
    if (slot < 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << nameOf(this) << "Could not find target group to remove:"
                     << nameOf(sg) << endl;
        return numberTargetGroups;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "\n removing target group: " << nameOf(sg) << endl;
    targetGroups[slot] = nullptr;
    --numberTargetGroups;
    return numberTargetGroups;
}

void SGroup::RemoveSourceGroup()
{
    if (sourceGroup != nullptr)
        _traceStream << TRACE_DEBUG << GRSV_HERE << nameOf(this) << "\n removing source group: "
                     << nameOf(sourceGroup) << endl;
    else
        _traceStream << TRACE_DEBUG << GRSV_HERE << nameOf(this) << "\n !no source group! " << endl;
    // The attributes still name it: the group looks it up again when it needs it.
    sourceGroup = nullptr;
    sourceGroupExists = gkFALSE;
}

Boolean SGroup::SourceTargetJoinCheck(const SProviderId *joiner)
{
    if (!sourceGroupSpecified)
        return gkTRUE;
    if (!sourceGroupExists)
        SetupSourceGroup();
    if (!sourceGroupExists || sourceGroup == nullptr) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "WEIRD: Looking for source group, but it doesn't exist!  Our group is:"
                     << nameOf(this) << endl;
        return gkFALSE;
    }
    if (joiner == nullptr)
        return gkFALSE;
    if (joiner->GetNode() == gMyNodeId.getNodeNum())
        return sourceGroup->numberLocalProviders >= 1 ? gkTRUE : gkFALSE;
    return sourceGroup->nodeTable != nullptr && sourceGroup->nodeTable->NumberProviders(joiner->GetNode()) >= 1
               ? gkTRUE
               : gkFALSE;
}

Boolean SGroup::SourceGroupReadyForGL(int ck)
{
    if (!sourceGroupSpecified)
        return gkTRUE;
    if (!sourceGroupExists || sourceGroup == nullptr)
        return gkFALSE;
    // Each check asked replaces the one before: the last one asked decides.
    Boolean ready = gkFALSE;
    if (ck & kGroupCheckExists)
        ready = gkTRUE;
    if (ck & kGroupCheckInsertPending)
        ready = sourceGroup->AreWeInsertPending();
    if (ck & kGroupCheckInserted)
        ready = sourceGroup->AreWeInserted();
    if (ck & kGroupCheckPrimed)
        ready = sourceGroup->AreWePrimed();
    return ready;
}

void SGroup::YourSubscriptionIsFinished(SGroup *srcGroup, Boolean allOK)
{
    if (sourceGroup == nullptr && srcGroup != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << nameOf(this) << "now has its source-group, its name ["
                     << nameOf(srcGroup) << "]" << endl;
        sourceGroup = srcGroup;
        sourceGroupExists = gkTRUE;
        srcGroup->InsertTargetGroup(this);
    }
    if (sourceGroup != srcGroup) {
        _traceStream << TRACE_ERROR << GRSV_HERE << nameOf(this) << ": subscription ended for source group ["
                     << nameOf(srcGroup) << "], linked to [" << nameOf(sourceGroup) << "]" << endl;
        ha_assert("sourceGroup == _srcGroup", __FILE__, __LINE__, __DATE__);
    }
    _traceStream << TRACE_FYI << GRSV_HERE
                 << (allOK ? "Source-group is ready to support us.  Its name ["
                           : "Source-group is *NOT* ready to support us.  Its name [")
                 << nameOf(srcGroup) << "]" << endl;
    // The subscription is over: it names this group no more, whichever goes first.
    DisownSourceSubscription();
}

void SGroup::SetupSourceGroup()
{
    sourceGroupSpecified = sourceGroupExists = gkFALSE;
    sourceGroup = nullptr;
    SGroupName *name = nullptr;
    if (attributes == nullptr)
        return;
    sourceGroupSpecified = attributes->GetSourceGroupName(&name);
    if (!sourceGroupSpecified || name == nullptr || !name->IsNameLengthLegal() || SSuppControl::gSSuppControl == nullptr) {
        delete name;
        return;
    }
    SGroup *found = SSuppControl::gSSuppControl->FindGroup(*name);
    bool subscribe = true;
    if (found == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Creating group, but the desired source group [" << Escaped(name->GetText())
                     << "] does not exist!  Try to create it." << endl;
    } else if (dynamic_cast<SGroupAdaptMbr *>(found) != nullptr || dynamic_cast<SGroupHostMbr *>(found) != nullptr) {
        // A built-in group serves no target group: its
        // refusal would end the daemon. The target's joins find no source provider.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Source group [" << Escaped(name->GetText())
                     << "] is a built-in group: it serves no target group." << endl;
        subscribe = false;
    } else {
        sourceGroupExists = gkTRUE;
        sourceGroup = found;
        found->InsertTargetGroup(this);
        if (SourceGroupReadyForGL(kGroupCheckInsertPending) ||
            SourceGroupReadyForGL(kGroupCheckInserted | kGroupCheckPrimed)) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Source-group [" << Escaped(name->GetText())
                         << "] is inserted or insert pending." << endl;
            subscribe = false;
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << "Must get the source-group [" << Escaped(name->GetText())
                         << "] inserted." << endl;
        }
    }
    // One subscription of the group's own provider waits at a time: its record is what
    // the group disowns when it goes first.
    if (subscribe && qgsProvider != nullptr && qgsProvider->GetProtocol() == nullptr) {
        auto *sub = new SSubscribeProtocol(this, found, new SGroupName(*name), qgsProvider);
        if (sub->SettledInside())
            delete sub; // referenced by nothing
        else
            qgsProvider->SetLastProtocol(sub);
    }
    delete name;
}

void SGroup::FindSourceGroupAgain()
{
    if (sourceGroup == nullptr && sourceGroupSpecified)
        SetupSourceGroup();
}

void SGroup::DisownSourceSubscription()
{
    // A subscription still queued at the source group no longer names this group.
    if (qgsProvider != nullptr)
        if (SVProtocol *p = qgsProvider->GetProtocol())
            p->DisownProtocol();
}
