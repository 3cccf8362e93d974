// What of a provider needs the group protocols (grsv_supp), apart from grsv_provider.cpp
// so that the programs without them do not link them: the remote form that builds a join,
// a proposal handed to the group, the queued joins of a client that ended, and a
// client's join request.
#include <grsv_provider.h>

#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

// The manager disposes of a join that the cancel leaves empty; a provider's end is a
// failure of the group's (a goodbye first makes it a goodbye).
void cancelQueuedJoins(SProvider *provider, SGroup *group)
{
    // The group tells a joiner (not among its providers) from a provider.
    group->ProviderSupplicantFailed(provider, 0, 0,
                                    provider->SaidGoodbye() ? kSuppFailureProviderGoodbye : kSuppFailureProcess);
}

// Set when this file is linked, that is in every program that runs the protocols.
const bool hooked = (SProvider::clientGoneHook = cancelQueuedJoins, true);

} // namespace

SProvider::SProvider(NodeNum n, uint16_t inst, uint16_t serial, SGroup *g, Boolean cond, Boolean buildJoin,
                     uint8_t clientLevel, uint8_t suppLevel)
    : node(n), instance(inst), conditional(cond)
{
    group = g;
    memberId = SProviderId(n, inst, serial, clientLevel, suppLevel);
    localMember = n == gMyNodeId.getNodeNum() ? gkTRUE : gkFALSE;
    if (buildJoin && g != nullptr)
        lastProtocol = new SJoinProtocol(this, g, gkTRUE);
}

void SProvider::HandleProtocolProposalMessage(const SProviderId *, SVProtocol *protocol)
{
    if (protocol == nullptr)
        return;
    protocol->SetProposer(this);
    if (group != nullptr)
        protocol->SetGroup(group);
    if (memberFailed)
        protocol->SetErrorCondition(kProtErrNoProvider);
    else if (group != nullptr && !group->CompareProtocolTokens(protocol->GetProtocolToken()))
        protocol->SetErrorCondition(kProtErrOldSequence);
    if (protocol->GetErrorCondition() != kProtErrNoError || group == nullptr || group->protocolManager == nullptr) {
        protocol->ProtocolIsInvalid();
        delete protocol;
        return;
    }
    lastProtocol = protocol;
    group->protocolManager->SaveUnsentProtocol(protocol);
    group->EstablishDelayedProtocol(0);
}

SProvider *SSupplicant::HandleJoin(const SClientJoin &r)
{
    // Names from a client are cut to the client records' width. The placeholder is the
    // null name: attributes made of it would stop the daemon.
    const SGroupName asked(r.groupName.data(), SGroupName::fgMaxLength2 < r.groupName.size()
                                                   ? SGroupName::fgMaxLength2
                                                   : static_cast<unsigned>(r.groupName.size()));
    if (asked.IsNull()) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Join request without a group name refused." << endl;
        SSuppNotice notice(kSNoTypeDelayedError, kSReqTypeJoin);
        notice.CreateDelayedErrorNotification(SProtocolToken(), GR_SV_INVALID_GROUP, nullptr);
        SendMessage(&notice);
        return nullptr;
    }
    SGroup *group = SSuppControl::gSSuppControl != nullptr ? SSuppControl::gSSuppControl->FindGroup(asked) : nullptr;
    const std::string source = r.sourceName.substr(0, SGroupName::fgMaxLength2);
    auto *attributes = new SGroupAttributes(r.batch, r.phases, r.reflectionPhases, r.defaultVote, 3, r.timeLimit, 0,
                                            asked.GetText(), source.empty() ? nullptr : source.c_str(), 1, 84,
                                            static_cast<short>(r.clientLevel));
    const SProviderId id(gMyNodeId.getNodeNum(), r.instance, r.serial, static_cast<uint8_t>(r.clientLevel),
                         static_cast<uint8_t>(gCodeLevel.GetCodeLevel()));
    auto *provider = new SProvider(this, id, group);
    auto *join = new SJoinProtocol(provider, group, attributes, nullptr);
    provider->SetGroup(join->GetGroup());
    return provider;
}
