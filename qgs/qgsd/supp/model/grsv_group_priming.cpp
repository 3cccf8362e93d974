// A daemon new to a group learns the group from the leader's priming message: its token,
// attributes, providers and state value. A join the leader refused comes back with the
// same body; the joining daemon ends its sent join with the leader's reason and takes the
// leader's token and attributes only while it knows nothing better.
//
// Both come only from the meta group's leader, and the whole message is checked before
// anything is taken: every count and the value inside the message (the wire reader), the
// attribute block whole, every id's node a node number. A failing message is traced,
// counted and dropped; the group stays as it was.
#include <grsv_daemon_message.h>

#include <vector>

#include <grsv_group.h>
#include <grsv_meta_group.h>
#include <grsv_mg_tables.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {

bool nodesValid(const std::vector<SProviderId> &ids)
{
    for (const SProviderId &id : ids)
        if (id.node >= kMAX_NODES)
            return false;
    return true;
}

} // namespace

bool SDaemonMessage::FromTheMetaGroupLeader() const
{
    MGGroup *m = myGroup != nullptr ? myGroup->metaGroup : nullptr;
    if (m == nullptr || m->weAreTheGL)
        return false;
    const MGNodeInfo *gl = m->groupGL();
    return gl != nullptr && gl->nodeNum == SourceNode();
}

// The body read and checked, or false after the drop was traced and counted.
static bool readGroupInfo(SDaemonMessage *m, SWireRefusal *info)
{
    if (!ReadWireRefusal(m->Payload(), m->MessageLength(), info)) {
        m->Drop("Group information does not read inside its length: dropped.");
        return false;
    }
    if (!m->FromTheMetaGroupLeader()) {
        m->Drop("Group information from a node that does not lead the meta group: dropped.");
        return false;
    }
    if (!nodesValid(info->providers) || info->header.proposer.node >= kMAX_NODES) {
        m->Drop("Group information names a node past the largest node number: dropped.");
        return false;
    }
    SGroupAttributes *attributes = nullptr;
    if (info->goodAttributes && !SGroupAttributes::Read(info->attributes.data(), info->attributes.size(), &attributes,
                                                        WireAttributesLevel(info->header))) {
        m->Drop("Group information with an attribute block that does not read: dropped.");
        return false;
    }
    delete attributes;
    return true;
}

// The token and the attributes of a read message; for a refusal both only while the
// group still needs priming: the refused request's token is older than any the group
// has taken since it sent the join.
static void takeTokenAndAttributes(SDaemonMessage *m, const SWireRefusal &info, Boolean refusal)
{
    SGroup *g = m->myGroup;
    const Boolean needsPriming = (g->groupState & SGroup::kGroupNeedsPriming) != 0;
    if (!refusal || needsPriming)
        g->CommitProtocolToken(SProtocolToken(static_cast<unsigned short>(info.header.sequence),
                                              static_cast<int>(info.header.stateLevel)));
    if (info.goodAttributes && g->AssignAttributesIfNeeded(info.attributes.data(), WireAttributesLevel(info.header)))
        _traceStream << TRACE_FYI << GRSV_HERE << "Grabbed attributes from " << (refusal ? "join refused" : "priming")
                     << " message." << endl;
}

void SDaemonMessage::HandlePrimeTheGroup(Boolean refusal)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandlePrimeTheGroup()");
    SWireRefusal info;
    if (!readGroupInfo(this, &info))
        return;
    if ((myGroup->groupState & SGroup::kGroupNeedsPriming) == 0 && !refusal) {
        // The leader broadcasts its priming to every daemon of the group, for another.
        _traceStream << TRACE_FYI << GRSV_HERE << "Group is already primed!" << endl;
        if (TRACEABLE(TRACE_FYI)) {
            _traceStream << TRACE_FYI;
            WriteData(_traceStream);
            _traceStream << endl;
        }
        return;
    }
    takeTokenAndAttributes(this, info, refusal);
    if (refusal)
        return;
    const NodeNum me = gMyNodeId.getNodeNum();
    for (const SProviderId &id : info.providers) {
        if (myGroup->FindProvider(&id) != nullptr)
            continue;
        // A daemon still to be primed has no provider of its own: an id of this node is a
        // former incarnation's, whose failure the leader has yet to run.
        if (id.node == me) {
            _traceStream << TRACE_WARNING << GRSV_HERE << "Priming names provider " << id
                         << " of this node, unknown here: not taken." << endl;
            continue;
        }
        // It enters the group's lists as it is made.
        new SProvider(id.node, id.instance, id.serial, myGroup, gkFALSE, gkFALSE, id.clientLevel, id.suppLevel);
    }
    // Stored directly: the group may have no provider yet, where storing through the
    // group would refuse the value.
    delete myGroup->stateValue;
    myGroup->stateValue = new SStateValue(info.stateValue.bytes, static_cast<int>(info.stateValue.length));
    myGroup->groupState &= ~static_cast<uint32_t>(SGroup::kGroupNeedsPriming);
    _traceStream << TRACE_FYI << GRSV_HERE << "Grabbed group membership and state value from priming message." << endl;
    myGroup->FulfillWaitingSubscribers(gkTRUE);
}

void SDaemonMessage::HandleOurJoinWasRefusedHowRude()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::HandleOurJoinWasRefusedHowRude()");
    SWireRefusal info;
    if (!readGroupInfo(this, &info))
        return;
    const SProviderId refused = info.header.proposer;
    takeTokenAndAttributes(this, info, gkTRUE);
    _traceStream << TRACE_FYI << GRSV_HERE << "Local join was bad, provider[" << refused << "] error["
                 << info.whyRefused << ":" << SVProtocol::GetProtocolErrorStr(info.whyRefused) << "]" << endl;
    // The sent join ends with the leader's reason; one outside the known errors reaches
    // the client as its generic failure.
    FindLocalProtocol(&refused, kProtJoin, gkTRUE, info.whyRefused);
}
