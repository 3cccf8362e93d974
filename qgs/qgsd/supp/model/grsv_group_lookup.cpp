// The group's questions about its members and its group-wide actions on them: providers
// found by id (this node's in the local list, another node's through the node table
// before the provider list), the lowest client and daemon levels, the current providers
// and state value written into outgoing messages, a notice handed to every local
// provider or subscriber, the voting protocol given to and taken from the local
// providers, and a new state value stored.
#include <grsv_group.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include <grsv_node_table.h>
#include <grsv_provider.h>
#include <grsv_reflection_protocol.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

SProvider *SGroup::FindLocalInstance(unsigned short instance) const
{
    if (numberLocalProviders == 0)
        return nullptr;
    for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
        if (providerLocalList[i] != nullptr && providerLocalList[i]->GetProviderId()->GetInst() == instance)
            return providerLocalList[i];
    return nullptr;
}

SProvider *SGroup::FindProvider(const SProviderId *id) const
{
    if (id == nullptr)
        return nullptr;
    SProvider *found = nullptr;
    if (id->GetNode() == gMyNodeId.getNodeNum()) {
        // A local provider is known by its instance alone.
        found = FindLocalInstance(id->GetInst());
    } else {
        SVSuppMember *m = nodeTable != nullptr ? nodeTable->FindMember(id, nullptr) : nullptr;
        if (m != nullptr && m->KindOfMember() == gkProviderMember) {
            found = static_cast<SProvider *>(m);
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << "Provider not in nodeTable for [" << id->GetNode()
                         << "].  Search providerList." << endl;
            for (SVSuppIndex i = 0; i < numberProviders && i < providerListSlots; ++i)
                if (providerList[i] != nullptr && *providerList[i]->GetProviderId() == *id) {
                    found = providerList[i];
                    break;
                }
        }
    }
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Looked for provider for pId[" << *id << "] found address ["
                 << static_cast<const void *>(found) << "]" << endl;
    return found;
}

SProvider *SGroup::FindInstance(unsigned short node, unsigned short instance) const
{
    // Serial 0 matches any serial.
    const SProviderId any(node, instance, 0);
    return FindProvider(&any);
}

SProvider *SGroup::FindInstance(const SProviderId *id) const
{
    return id != nullptr ? FindInstance(id->GetNode(), id->GetInst()) : nullptr;
}

namespace {

constexpr int kFutureLevel = 11; // above every code level

template <typename Level>
int checkLevels(SProvider *const *list, SVSuppIndex count, Level level, unsigned short below, Boolean lowestWanted)
{
    int lowest = kFutureLevel, under = 0;
    for (SVSuppIndex i = 0; i < count; ++i) {
        if (list[i] == nullptr)
            continue;
        const int l = level(list[i]);
        if (l < lowest)
            lowest = l;
        if (l < below)
            ++under;
    }
    return lowestWanted ? lowest : under;
}

} // namespace

int SGroup::CheckProvidersClientLevel(unsigned short level, Boolean minimumWanted) const
{
    return checkLevels(
        providerList, std::min(numberProviders, providerListSlots),
        [](const SProvider *p) { return static_cast<int>(p->GetClientLevel()); }, level, minimumWanted);
}

int SGroup::CheckProvidersSuppLevel(unsigned short level, Boolean minimumWanted) const
{
    return checkLevels(
        providerList, std::min(numberProviders, providerListSlots),
        [](const SProvider *p) { return static_cast<int>(p->GetSuppLevel()); }, level, minimumWanted);
}

void SGroup::StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel) const
{
    if (clientLevel != nullptr)
        *clientLevel = static_cast<uint16_t>(CheckProvidersClientLevel(0, gkTRUE));
    if (suppLevel != nullptr)
        *suppLevel = static_cast<uint16_t>(CheckProvidersSuppLevel(0, gkTRUE));
}

uint8_t *SGroup::FillCurrProviders(int count, int countWidth, void *where, Boolean external)
{
    if (count != numberProviders) {
        // The caller sized its buffer for count entries: writing more would overrun it.
        _traceStream << TRACE_FYI << GRSV_HERE << "Curr provider count == " << numberProviders
                     << " but input count == " << count << endl;
        WriteData(_traceStream);
        ha_assert("num == numberProviders", __FILE__, __LINE__, __DATE__);
    }
    uint8_t *at = StoreIntegerCount(static_cast<uint8_t *>(where), static_cast<uint32_t>(numberProviders), countWidth);
    for (SVSuppIndex i = 0; i < numberProviders && i < providerListSlots; ++i) {
        if (providerList[i] == nullptr)
            continue;
        const SProviderId *id = providerList[i]->GetProviderId();
        at = external ? id->FlattenClient(at) : id->FlattenDaemon(at);
    }
    return at;
}

uint8_t *SGroup::FillCurrStateInfo(int countWidth, void *where)
{
    const int size = stateValue != nullptr ? stateValue->GetSize() : 0;
    uint8_t *at = StoreIntegerCount(static_cast<uint8_t *>(where), static_cast<uint32_t>(size), countWidth);
    if (size > 0)
        memcpy(at, stateValue->GetBytes(), static_cast<size_t>(size));
    return at + size;
}

namespace {

// The members of a list as they stand: a member's client may close while being told, and
// the failure that follows may change the list.
template <typename T> std::vector<T *> snapshot(T *const *list, SVSuppIndex slots)
{
    std::vector<T *> out;
    for (SVSuppIndex i = 0; i < slots; ++i)
        if (list[i] != nullptr)
            out.push_back(list[i]);
    return out;
}

} // namespace

int SGroup::SendLocalNotification(SSuppNotice *notice)
{
    if (numberLocalProviders == 0)
        return 0;
    for (SProvider *p : snapshot(providerLocalList, providerLocalListSlots))
        p->SendMessage(notice);
    return numberLocalProviders;
}

int SGroup::SendSubscriberNotification(SSuppNotice *notice)
{
    if (numberLocalSubscribers == 0)
        return 0;
    for (SSubscriber *s : snapshot(subscriberLocalList, subscriberLocalListSlots))
        s->SendMessage(notice);
    return numberLocalSubscribers;
}

int SGroup::SendLocalProtocol(SVProtocol *protocol)
{
    if (numberLocalProviders == 0)
        return 0;
    for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
        if (providerLocalList[i] != nullptr)
            providerLocalList[i]->SetVotingProtocol(protocol);
    return numberLocalProviders;
}

int SGroup::ClearLocalProtocol(SVProtocol *protocol)
{
    if (numberLocalProviders == 0)
        return 0;
    // Only a provider still voting on this protocol forgets it.
    for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
        if (providerLocalList[i] != nullptr && providerLocalList[i]->GetVotingProtocol() == protocol)
            providerLocalList[i]->ClearVotingProtocol(protocol);
    return numberLocalProviders;
}

void SGroup::ForgetVotingProtocol(SVProtocol *protocol)
{
    for (SVSuppIndex i = 0; providerList != nullptr && i < providerListSlots; ++i)
        if (providerList[i] != nullptr && providerList[i]->GetVotingProtocol() == protocol)
            providerList[i]->ClearVotingProtocol(protocol);
}

void SGroup::StoreNewStateValue(SStateValue *value, Boolean reflect)
{
    if (value == nullptr || value == stateValue)
        return;
    if (numberProviders == 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Trying to store a new state value, but have no providers."
                     << endl;
        delete value;
        return;
    }
    delete stateValue;
    stateValue = value;
    if (!reflect || numberTargetGroups <= 0)
        return;
    // Each target group takes the new value through a reflection of its own, which
    // submits itself there.
    for (SGroupIndex i = 0; i < numTargetSlots; ++i)
        if (targetGroups[i] != nullptr)
            new SReflectionProtocol(targetGroups[i], this, qgsProvider, stateValue);
}

Boolean AllowFunctionWantingLevel(const CodeLevel &levels, CodeLevel::ECodeLevel wanted, const SGroup *group,
                                  CodeLevel::EAllowFunction mode)
{
    const auto level = static_cast<unsigned short>(wanted);
    const Boolean below = group != nullptr && (group->CheckProvidersClientLevel(level, gkFALSE) > 0 ||
                                               group->CheckProvidersSuppLevel(level, gkFALSE) > 0)
                              ? gkTRUE
                              : gkFALSE;
    return levels.AllowFunctionWantingLevel(wanted, below, mode);
}
