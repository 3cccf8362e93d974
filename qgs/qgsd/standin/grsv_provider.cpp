// Stand-in of a provider: its records, the member base and what the join protocol calls
// (the deactivate scripts are grsv_provider_deact.cpp).
#include <grsv_provider.h>

#include <string.h>

#include <vector>

#include <grsv_group_adapt_mbr.h>
#include <grsv_group.h>
#include <grsv_protocol.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <grsv_vote.h>
#include <pm_ip_addr.h>

namespace {
// The clients' providers of this daemon, for the broadcasts that name them.
std::vector<SProvider *> localProviders;
} // namespace

const SProviderId SProvider::gGroupServicesProviderId(0xFFFF, 0xFFFF, 0);

SProvider::SProvider(SSupplicant *c, const SProviderId &id, SGroup *g)
    : node(id.node), instance(id.instance), client(c), conditional(1)
{
    group = g;
    memberId = id;
    localMember = 1;
    if (client != nullptr)
        client->AddProvider(this);
    copyClientIdentity();
    localProviders.push_back(this);
}

SProvider::SProvider(SGroup *g)
    : node(gGroupServicesProviderId.node), instance(gGroupServicesProviderId.instance)
{
    group = g;
    memberId = gGroupServicesProviderId;
}

SProvider::~SProvider()
{
    delete alias;
    releaseDeactivateState();
    if (client != nullptr)
        client->RemoveProvider(this);
    std::erase(localProviders, this);
}

SProvider *SProvider::FindLocalJoiner(const SGroup *g, const SProviderId &id)
{
    for (SProvider *p : localProviders)
        if (p->group == g && p->memberId == id)
            return p;
    return nullptr;
}

// ---- the member base

void SVSuppMember::AddToGroup(SGroup *g)
{
    group = g;
}

int SVSuppMember::RemoveFromGroup()
{
    if (group == nullptr)
        _traceStream << TRACE_ERROR << GRSV_HERE << "Member " << memberId << " leaves a group it is not in." << endl;
    const int old = groupListPosition;
    group = nullptr;
    groupListPosition = -1;
    groupStatus = (groupStatus & ~static_cast<uint32_t>(kMemberIn)) | kMemberNotIn;
    return old;
}

Boolean SVSuppMember::SetGroupListPosition(int position)
{
    if (group == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Member " << memberId << " has no group for slot " << position
                     << "." << endl;
        return gkFALSE;
    }
    groupListPosition = position;
    groupStatus = (groupStatus & ~static_cast<uint32_t>(kMemberNotIn)) | kMemberIn;
    return gkTRUE;
}

Boolean SVSuppMember::NodeFailed(Boolean, Boolean)
{
    SetMemberStatus(kMemberNodeFailed);
    return gkFALSE;
}

Boolean SVSuppMember::SourceProvidersGone()
{
    return gkTRUE;
}

void SVSuppMember::WriteId(TraceStream &ts) const
{
    ts << "[" << (KindOfMember() == gkProviderMember ? "provider " : "subscriber ") << memberId << "]";
}

SSubscriber::SSubscriber(NodeNum node, uint16_t instance)
{
    memberId = SProviderId(node, instance, static_cast<unsigned short>(0));
    localMember = node == gMyNodeId.getNodeNum() ? gkTRUE : gkFALSE;
}

void SSubscriber::AddToGroup(SGroup *g)
{
    group = g;
    if (g != nullptr)
        g->InsertSubscriber(this);
}

SSubscriber::~SSubscriber()
{
    // A subscription still queued no longer names this member.
    if (lastProtocol != nullptr)
        lastProtocol->DisownProtocol();
    if (group != nullptr && groupListPosition >= 0 && groupListPosition < group->subscriberLocalListSlots &&
        group->subscriberLocalList[groupListPosition] == this)
        group->RemoveSubscriber(groupListPosition, nodeListPosition);
    if (client != nullptr)
        client->RemoveSubscriber(this);
}

void SSubscriber::SendMessage(SSuppNotice *notice)
{
    if (notice == nullptr)
        return;
    ++numberNotices;
    if (client != nullptr) {
        notice->StoreMemberToken(memberToken);
        client->SendMessage(notice);
    }
}

void SSubscriber::SubscriptionApproved()
{
    groupStatus = (groupStatus & ~static_cast<uint32_t>(kMemberNotIn | kMemberLeaving)) | kMemberIn;
}

void SSubscriber::SubscriptionRejected()
{
    groupStatus = (groupStatus & ~static_cast<uint32_t>(kMemberIn)) | kMemberLeaving;
}

Boolean SProvider::SetGroupListPosition(int position)
{
    if (!SVSuppMember::SetGroupListPosition(position))
        return gkFALSE;
    // A real member from now on.
    conditional = 0;
    conditionalPosition = -1;
    return gkTRUE;
}

int SProvider::RemoveFromGroup()
{
    localListPosition = -1;
    return SVSuppMember::RemoveFromGroup();
}

Boolean SProvider::SetLocalListPosition(int position)
{
    if (!localMember) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Provider " << memberId << " of another node has no local slot."
                     << endl;
        return gkFALSE;
    }
    localListPosition = position;
    return gkTRUE;
}

void SProvider::WriteId(TraceStream &ts) const
{
    ts << "[{provider} " << (this == (group != nullptr ? group->qgsProvider : nullptr) ? "[qgsProvider] " : "")
       << memberId << "]";
}

Boolean SVSuppMember::IsLocalMember() const
{
    return localMember;
}

Boolean SVSuppMember::IsMemberFailed() const
{
    return memberFailed || (groupStatus & (kMemberFailed | kMemberNodeFailed | kMemberBeingCastOut | kMemberSaidGoodbye)) != 0;
}

void SVSuppMember::ClearLastProtocol(SVProtocol *protocol)
{
    if (lastProtocol == protocol)
        lastProtocol = nullptr;
}

Boolean SVSuppMember::MatchNodeAndInst(const SVSuppMember *other) const
{
    return other != nullptr && memberId.SameNodeAndInstance(other->memberId) ? gkTRUE : gkFALSE;
}

const SProviderId *SVSuppMember::GetProviderId() const
{
    return &memberId;
}

// ---- what the join protocol calls

uint8_t SProvider::GetClientLevel() const
{
    return memberId.clientLevel;
}

uint8_t SProvider::GetSuppLevel() const
{
    return memberId.suppLevel;
}

Boolean SProvider::IsItAnAMHMProvider() const
{
    if (amhm)
        return gkTRUE;
    if (group == nullptr)
        return gkFALSE;
    return group->groupName != nullptr && SGroupAdaptMbr::AdapterGroup(group->groupName);
}

void SProvider::SetAsAMHMProvider(PMIPAddr *address)
{
    amhm = gkTRUE;
    delete alias;
    alias = address;
}

Boolean SProvider::UpdateAlias(PMIPAddr *address)
{
    if (address == nullptr || (alias != nullptr && *alias == *address))
        return gkFALSE;
    delete alias;
    alias = address;
    return gkTRUE;
}

void SProvider::FillAliasInfo(uint8_t *position, int length) const
{
    if (position == nullptr || length <= 0)
        return;
    if (alias != nullptr && static_cast<unsigned>(length) >= alias->SizeInBytes())
        alias->Flatten(reinterpret_cast<char *>(position), length);
    else
        memset(position, 0, static_cast<size_t>(length));
}

void SProvider::SetVotingProtocol(SVProtocol *protocol)
{
    // A time limit on a vote in another protocol ends with that vote.
    if (protocol != votingProtocol)
        EndVoteTimeLimit();
    votingProtocol = protocol;
    needVote = protocol != nullptr;
}

void SProvider::SetGroupConditionalListPosition(int index)
{
    conditionalPosition = index;
}

bool (*SProvider::expelledNoticeHook)(SProvider *provider, SSuppNotice *notice) = nullptr;

void SProvider::SendMessage(SSuppNotice *notice)
{
    if (beingExpelled && expelledNoticeHook != nullptr && expelledNoticeHook(this, notice))
        return;
    SendToClient(notice);
    // A phase's notification asks the client for its vote: the provider owes one from now
    // on, within the protocol's time limit. One whose client is gone gets the limit too:
    // nothing else votes for it in a protocol already running.
    if (notice != nullptr && notice->Type() == kSNoTypeNPhase && notice->Protocol() != nullptr) {
        SetVotingProtocol(notice->Protocol());
        StartVoteTimeLimit(notice->Protocol());
    }
}

void SProvider::SendToClient(SSuppNotice *notice)
{
    if (client == nullptr || memberFailed || notice == nullptr)
        return;
    // The interim clients' member token is the instance number they joined with.
    notice->StoreMemberToken(memberId.instance);
    client->SendMessage(notice);
}

void SProvider::JoinRejected()
{
    // A refused joiner never became a provider: nothing else holds its record.
    SetVotingProtocol(nullptr);
    lastProtocol = nullptr;
    if (conditional)
        delete this;
}

Boolean SProvider::NodeFailed(Boolean needVote, Boolean)
{
    SetMemberStatus(kMemberNodeFailed);
    Boolean voted = gkFALSE;
    SVProtocol *running = group != nullptr ? group->GetCurrentProtocol() : nullptr;
    if (needVote && running != nullptr) {
        // The leader casts the dead node's vote as this provider's failure, on the next
        // dispatch.
        votingProtocol = running;
        VoteForTheProvider(SVote::kSuppVoteNodeGone, running, gkTRUE, memberId.node);
        voted = gkTRUE;
    } else {
        votingProtocol = nullptr;
    }
    const Boolean toldAlready = memberFailed;
    memberFailed = 1;
    if (group != nullptr && !toldAlready && (groupStatus & kMemberLeaving) == 0)
        group->ProviderNodeFailed(this);
    return voted;
}

Boolean SProvider::SourceProvidersGone()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Source providers gone for provider " << memberId << "." << endl;
    // Its source group has no provider left on this node: the provider asks its group to
    // cast it out (a joiner's join is cancelled by the join protocol instead).
    if (group != nullptr && group->HoldsProvider(this))
        group->CastMeOut(this);
    return gkTRUE;
}

void (*SProvider::clientGoneHook)(SProvider *provider, SGroup *group) = nullptr;

void SProvider::ClientGone()
{
    memberFailed = 1;
    client = nullptr;
    // A joiner still queued leaves its join, a provider fails (the protocols' part, when
    // they are linked).
    if (group != nullptr && clientGoneHook != nullptr)
        clientGoneHook(this, group);
}

void SProvider::WriteProviderId(TraceStream &ts)
{
    ts << "(" << node << "/" << instance << ")";
}
