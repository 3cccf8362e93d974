// A provider: its records, the member base and what the join protocol calls (the
// deactivate scripts are grsv_provider_deact.cpp).
#include <grsv_provider.h>

#include <string.h>

#include <algorithm>

#include <vector>

#include <grsv_group_adapt_mbr.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_protocol.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <grsv_vote.h>
#include <pm_ip_addr.h>

namespace {
// The clients' providers of this daemon, for the broadcasts that name them.
std::vector<SProvider *> localProviders;
} // namespace

const char *const SProvider::gGroupServicesName = "QGS Provider";
const SProviderId SProvider::gGroupServicesProviderId(SProvider::gGroupServicesNode, SProvider::gGroupServicesInstance,
                                                      static_cast<unsigned short>(0));

namespace {

// The slot of a client's provider: its instance when that is free, else the first free
// one; -1 when the client has none (it is then not the client's).
int standInSlot(SSupplicant *client, uint16_t instance)
{
    if (client == nullptr || !client->IsInitialized())
        return -1;
    if (instance < SSupplicant::kMaxMembershipSlots &&
        (instance >= client->MembershipSlots() || client->MemberSlotFree(instance)) && client->CheckMemberSlot(instance))
        return instance;
    for (int i = 0; i < SSupplicant::kMaxMembershipSlots; ++i)
        if ((i >= client->MembershipSlots() || client->MemberSlotFree(i)) && client->CheckMemberSlot(i))
            return i;
    return -1;
}

} // namespace

SProvider::SProvider(NodeNum n, unsigned short inst)
    : SVSuppMember(0, nullptr, n, nullptr, gkProviderMember, nullptr, nullptr), node(n), instance(inst)
{
    providerId = SProviderId(n, inst, static_cast<unsigned short>(0));
}

SProvider::SProvider(SSupplicant *c, const SProviderId &id, SGroup *g) : SProvider(standInSlot(c, id.instance), c, id, g)
{
}

SProvider::SProvider(int slot, SSupplicant *c, const SProviderId &id, SGroup *g)
    : SVSuppMember(slot < 0 ? 0 : slot, nullptr, id.node, slot < 0 ? nullptr : c, gkProviderMember, g, nullptr),
      node(id.node), instance(id.instance), client(supplicant), conditional(1)
{
    providerId = id;
    localMember = 1;
    copyClientIdentity();
    localProviders.push_back(this);
}

SProvider::SProvider(int32_t tok, SMemberName *name, NodeNum n, SSupplicant *c, uint16_t inst, uint8_t clientLevel,
                     uint8_t suppLevel, SSuppContainer *container, SGroupAttributes *attributes, SGroup *g,
                     Boolean cond)
    : SVSuppMember(tok, name, n, c, gkProviderMember, g, nullptr), node(n), instance(inst), client(c),
      conditional(cond)
{
    localMember = gkTRUE;
    providerId = SProviderId(n, inst, clientLevel, suppLevel);
    copyClientIdentity();
    localProviders.push_back(this);
    startClientJoin(attributes, container);
}

SProvider::SProvider(SGroup *g)
    : SVSuppMember(-1, nullptr, gGroupServicesNode, nullptr, gkProviderMember, g, nullptr), node(gGroupServicesNode),
      instance(gGroupServicesInstance)
{
    sourceGroupDone = gkTRUE;
    name = new SMemberName(gGroupServicesName);
    providerId = gGroupServicesProviderId;
}

SProvider::~SProvider()
{
    verify_magic_number("~SProvider", __FILE__, __LINE__);
    delete alias;
    alias = nullptr;
    delete lastVote;
    lastVote = nullptr;
    releaseDeactivateState();
    if (client != nullptr) {
        // A protocol it still votes in is no longer the client's to answer (the client
        // counted it once, when the provider was given it).
        if (countsActiveProtocol)
            client->EndActiveProtocol();
        client->RemoveMember(this);
        client = nullptr;
        supplicant = nullptr;
    }
    std::erase(localProviders, this);
    if (localMember && sGroup == nullptr && groupListPosition != -1) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << providerId
                     << " sGroup == NULL, during removal, groupListPosition [" << groupListPosition
                     << "] not -1 (nodeListPosition [" << nodeListPosition << "])" << endl;
        HA_ASSERT((NULL == sGroup) && (-1 == groupListPosition));
    }
    // Still in its group's list but in no node entry: it leaves the list before it goes,
    // so the group keeps no pointer to it.
    if (sGroup != nullptr && groupListPosition != -1 && nodeListPosition == -1 && sGroup->HoldsProvider(this)) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Provider " << providerId
                     << " deleted while in its group's list at [" << groupListPosition << "]: taken out first."
                     << endl;
        sGroup->RemoveRealProvider(this, gkTRUE);
    }
}

SProvider *SProvider::FindLocalJoiner(const SGroup *g, const SProviderId &id)
{
    for (SProvider *p : localProviders)
        if (p->sGroup == g && p->providerId == id)
            return p;
    return nullptr;
}

Boolean SProvider::IsMemberFailed() const
{
    return memberFailed || SVSuppMember::IsMemberFailed() ? gkTRUE : gkFALSE;
}

// ---- what the join protocol calls

uint8_t SProvider::GetClientLevel() const
{
    return providerId.clientLevel;
}

uint8_t SProvider::GetSuppLevel() const
{
    return providerId.suppLevel;
}

Boolean SProvider::IsItAnAMHMProvider() const
{
    if (amhm)
        return gkTRUE;
    if (sGroup == nullptr)
        return gkFALSE;
    return sGroup->groupName != nullptr && SGroupAdaptMbr::AdapterGroup(sGroup->groupName);
}

void SProvider::SetAsAMHMProvider(PMIPAddr *address)
{
    amhm = gkTRUE;
    delete alias;
    alias = address;
}

void SProvider::SendToClient(SSuppNotice *notice)
{
    if (client == nullptr || memberFailed || notice == nullptr)
        return;
    notice->StoreMemberToken(token);
    client->SendMessage(notice);
}

