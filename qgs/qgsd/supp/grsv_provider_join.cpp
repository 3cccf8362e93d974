// What of a provider needs the group protocols (grsv_supp), apart from grsv_provider.cpp
// so that the programs without them do not link them: the remote form that builds a join,
// the queued joins of a client that ended, and a client's join request.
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
    // The group tells a joiner (not among its providers) from a provider. A joiner whose
    // join it withdrew is held by nothing any more: it goes as a refused joiner goes.
    if (group->ProviderSupplicantFailed(provider, 0, 0,
                                        provider->SaidGoodbye() ? kSuppFailureProviderGoodbye : kSuppFailureProcess))
        provider->JoinRejected();
}

// Set when this file is linked, that is in every program that runs the protocols.
const bool hooked = (SProvider::clientGoneHook = cancelQueuedJoins, true);

} // namespace

SProvider::SProvider(NodeNum n, uint16_t inst, uint16_t serial, SGroup *g, Boolean cond, Boolean buildJoin,
                     uint8_t clientLevel, uint8_t suppLevel)
    : SVSuppMember(0, nullptr, n, nullptr, gkProviderMember, g, nullptr), node(n), instance(inst), conditional(cond)
{
    providerId = SProviderId(n, inst, serial, clientLevel, suppLevel);
    localMember = providerId.LocalNode();
    if (localMember)
        _traceStream << TRACE_FYI << GRSV_HERE << "Being primed with a local provider instance[" << providerId << "]"
                     << endl;
    if (buildJoin && g != nullptr)
        lastRequest = new SJoinProtocol(this, g, gkTRUE);
}

void SProvider::startClientJoin(SGroupAttributes *attributes, SSuppContainer *container)
{
    // The join makes the group when this daemon serves none yet.
    auto *join = new SJoinProtocol(this, sGroup, attributes, container);
    sGroup = join->GetGroup();
}
