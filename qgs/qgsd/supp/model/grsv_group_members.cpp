// The group's member lists. The provider list holds every provider of the group on
// every node in admission order, the same on every daemon of the group (it changes only
// with protocols all of them apply in one order); the local lists hold this daemon's
// providers and subscribers, with holes anywhere. The lists hold members without owning
// them, grow in fixed steps and never shrink.
#include <grsv_group.h>

#include <grsv_node_table.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

Boolean SGroup::HoldsProvider(const SProvider *provider) const
{
    const int at = provider != nullptr ? provider->GetGroupListPosition() : -1;
    return at >= 0 && at < providerListSlots && providerList[at] == provider ? gkTRUE : gkFALSE;
}

std::vector<SProvider *> SGroup::ProvidersInOrder() const
{
    std::vector<SProvider *> out;
    out.reserve(static_cast<size_t>(numberProviders));
    for (SVSuppIndex i = 0; i < providerListSlots; ++i)
        if (providerList[i] != nullptr)
            out.push_back(providerList[i]);
    return out;
}

int SGroup::AppendRealProvider(SProvider *provider, Boolean local, Boolean conditional, SVSuppIndex condCount)
{
    if (HoldsProvider(provider)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << Name().c_str() << ": provider " << *provider->GetProviderId()
                     << " appended twice; kept in slot " << provider->GetGroupListPosition() << endl;
        return numberProviders;
    }
    // A batch's first append makes room for every joiner of the batch.
    const SVSuppIndex needed = conditional && condCount > 0 ? numberProviders + condCount : numberProviders + 1;
    if (needed >= providerListSlots) {
        SVSuppIndex grown = providerListSlots + kProviderListBaseSlots;
        if (grown <= needed)
            grown = needed + kProviderListBaseSlots;
        growList(providerList, providerListSlots, grown, "\n expanding provider array, from ");
    }
    providerList[numberProviders] = provider;
    provider->SetGroupListPosition(numberProviders);
    ++numberProviders;
    if (local)
        InsertLocalProvider(provider);
    if (!provider->IsMemberFailed())
        nodeTable->AddMember(provider->GetNodeNumber(), provider);
    if (condCount == 1)
        FindSourceGroupAgain();
    return numberProviders;
}

int SGroup::InsertLocalProvider(SProvider *provider)
{
    const SVSuppIndex slot = openSlot(providerLocalList, providerLocalListSlots, numberLocalProviders,
                                      kProviderLocalListBaseSlots, "\n expanding local provider array, from ");
    providerLocalList[slot] = provider;
    // A provider of another daemon has no local slot: it stays out of the local list.
    if (!provider->SetLocalListPosition(slot)) {
        providerLocalList[slot] = nullptr;
        return numberLocalProviders;
    }
    return ++numberLocalProviders;
}

int SGroup::InsertSubscriber(SSubscriber *subscriber)
{
    // A subscriber the subscription's group took in when it was made is approved into
    // the slot it holds: never a second one, which its removal would leave behind.
    const int held = subscriber->GetGroupListPosition();
    if (held >= 0 && held < subscriberLocalListSlots && subscriberLocalList[held] == subscriber)
        return numberLocalSubscribers;
    const SVSuppIndex slot = openSlot(subscriberLocalList, subscriberLocalListSlots, numberLocalSubscribers,
                                      kSubscriberLocalListBaseSlots, "\n expanding subscriber array, from ");
    subscriberLocalList[slot] = subscriber;
    subscriber->SetGroupListPosition(slot);
    ++numberLocalSubscribers;
    if (!subscriber->IsMemberFailed())
        nodeTable->AddMember(subscriber->GetNodeNumber(), subscriber);
    return numberLocalSubscribers;
}

int SGroup::RemoveRealProvider(SProvider *provider, Boolean last)
{
    // The protocols remove the providers they name; one this list does not hold (gone
    // already) is traced, never taken for another slot's.
    if (!HoldsProvider(provider)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << Name().c_str() << ": provider ";
        if (provider != nullptr)
            _traceStream << *provider->GetProviderId();
        _traceStream << " to remove is not in the list" << endl;
        if (last)
            compactProviderList();
        return numberProviders;
    }
    RemoveRealProvider(provider->GetGroupListPosition(), provider->GetGroupLocalListPosition(), last);
    return numberProviders;
}

SProvider *SGroup::RemoveRealProvider(SVSuppIndex svi, SVSuppIndex local_svi, Boolean last)
{
    SProvider *p = svi >= 0 && svi < providerListSlots ? providerList[svi] : nullptr;
    if (p == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Trying to remove from empty provider slot." << endl;
        ha_assert("Trying to remove from empty provider slot.", __FILE__, __LINE__, __DATE__);
    }
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "\n removing provider from slot: " << svi << endl;
    if (local_svi != -1) {
        SProvider *q = local_svi >= 0 && local_svi < providerLocalListSlots ? providerLocalList[local_svi] : nullptr;
        if (q != p) {
            _traceStream << TRACE_FYI << GRSV_HERE << "\nProvider != in real (" << static_cast<const void *>(p)
                         << ") local (" << static_cast<const void *>(q) << ")" << endl;
            ha_assert("real == local", __FILE__, __LINE__, __DATE__);
        }
        providerLocalList[local_svi] = nullptr;
        --numberLocalProviders;
    }
    providerList[svi] = nullptr;
    --numberProviders;
    p->RemoveFromGroup();
    const NodeNum node = p->GetNodeNumber();
    if (p->MemberInsertedOnNode())
        nodeTable->RemoveMember(node, p->GetNodeListPosition());
    // The target groups hear of a node without source providers at each removal, the
    // batch's last or not.
    const SVSuppIndex left = nodeTable->NumberProviders(node);
    if (left <= 0 && numberTargetGroups > 0)
        for (SGroupIndex i = 0; i < numTargetSlots; ++i)
            if (targetGroups[i] != nullptr)
                targetGroups[i]->SourceProvidersGone(node, left);
    if (last) {
        compactProviderList();
        for (SGroupIndex i = 0; i < numTargetSlots; ++i)
            if (targetGroups[i] != nullptr)
                targetGroups[i]->SourceGroupCompleted();
    }
    if (numberProviders == 0) {
        delete stateValue;
        // No value yet (not the primordial one: clients hear of none).
        stateValue = new SStateValue(static_cast<const uint8_t *>(nullptr), 0);
        DiscardOldAttributes(gkFALSE);
    }
    return p;
}

void SGroup::compactProviderList()
{
    SVSuppIndex counter = numberProviders;
    SVSuppIndex above = 0; // where the search for the next provider to move down goes on
    for (SVSuppIndex slot = 0; slot < providerListSlots && counter > 0; ++slot) {
        if (providerList[slot] != nullptr) {
            --counter;
            continue;
        }
        if (above <= slot)
            above = slot + 1;
        while (above < providerListSlots && providerList[above] == nullptr)
            ++above;
        if (above == providerListSlots)
            continue; // nothing left above: the visit moves on
        providerList[slot] = providerList[above];
        providerList[above] = nullptr;
        providerList[slot]->SetGroupListPosition(slot);
        --counter;
    }
    if (counter != 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Reordering list after removing providers, went to end of array,"
                     << "\ndid not move right number of entries!" << endl;
        ha_assert("0 == counter", __FILE__, __LINE__, __DATE__);
    }
}

SSubscriber *SGroup::SubscriberGone(SVSuppIndex grpidx, SVSuppIndex nodeidx)
{
    SSubscriber *s = grpidx >= 0 && grpidx < subscriberLocalListSlots ? subscriberLocalList[grpidx] : nullptr;
    if (s == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Trying to remove from empty subscriber slot." << endl;
        ha_assert("Trying to remove from empty subscriber slot.", __FILE__, __LINE__, __DATE__);
    }
    // A subscriber that was failed when it came in never entered the node table.
    if (nodeidx >= 0) {
        SVSuppMember *m = nodeTable->RemoveMember(s->GetNodeNumber(), nodeidx);
        if (m != s) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Subscriber in group table does not match in node table! ";
            s->WriteId(_traceStream);
            _traceStream << " ";
            if (m != nullptr)
                m->WriteId(_traceStream);
            _traceStream << endl;
            ha_assert("Subscriber in group table does not match in node table!", __FILE__, __LINE__, __DATE__);
        }
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "\n removing subscriber from slot: " << grpidx << endl;
    subscriberLocalList[grpidx] = nullptr;
    --numberLocalSubscribers;
    s->RemoveFromGroup();
    return s;
}

void SGroup::UnsubscribeFromTheGroup(SVSuppIndex grpidx, SVSuppIndex nodeidx)
{
    SubscriberGone(grpidx, nodeidx);
}

SSubscriber *SGroup::RemoveSubscriber(SVSuppIndex grpidx, SVSuppIndex nodeidx)
{
    return SubscriberGone(grpidx, nodeidx);
}
