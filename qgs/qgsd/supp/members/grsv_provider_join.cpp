// What of a provider needs the group protocols (grsv_supp), apart from grsv_provider.cpp
// so that the programs without them do not link them: the remote form that builds a join,
// and a client's join request.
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
    else if (!cond && g != nullptr)
        // A member already: it takes its places in the group's lists and node table now.
        g->AppendRealProvider(this, localMember, gkFALSE, 0);
}

void SProvider::startClientJoin(SGroupAttributes *attributes, SSuppContainer *container)
{
    // The join makes the group when this daemon serves none yet.
    auto *join = new SJoinProtocol(this, sGroup, attributes, container);
    sGroup = join->GetGroup();
}
