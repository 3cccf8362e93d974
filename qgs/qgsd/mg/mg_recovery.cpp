// After a leader failed: the broadcast layer brings the members up to date under the new
// leader and then tells it (MGRecovered), which takes over the protocol the failed leader
// left open; the other members end their recovery on the new leader's delete. Also the
// meta groups' side of a new name server: every group moves to its domain, and the
// lookups it never answered go to it again.
#include "mg_internal.h"

#include <vector>

#include <grsv_mg_messages.h>
#include <grsv_trace.h>
#include <pbs.h>
#include <pbs_container.h>

namespace {

constexpr TraceLevel kTraceRecovery = TRACE_LONGLOG | TRACE_FYI;
constexpr TraceLevel kTraceNewLeaderJoining = TRACE_LONGLOG | TRACE_WEIRD;

} // namespace

void MGRecovered(MGGroup *group)
{
    MGLayer &l = group->MGData;
    if (!group->amIGL())
        _traceStream << TRACE_WARNING << GRSV_HERE << "I should be GL" << endl;
    if (!group->isNSGroup() && !l.inRecovery)
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name << ":Not in recovering state" << endl;
    _traceStream << kTraceRecovery << GRSV_HERE << group->name << ":Recovered as GL" << endl;
    if (group->isNSGroup()) {
        if (mg_name_server().recovered != nullptr)
            mg_name_server().recovered();
        return;
    }
    // The failed leader already broadcast this daemon's leave.
    if (l.awaitingDeleteDone) {
        MGIncomingkDeleteDone(group, gMyNodeId.nodeNum, nullptr);
        return;
    }
    // Its leave request may have gone with the failed leader.
    if (l.deleteSubmitted)
        MGIncomingkDeleteRequest(group, gMyNodeId.nodeNum, nullptr);
    l.inRecovery = 0;
    switch (group->protocolInProgress) {
    case MGGroup::noProtocol:
        doOutstandingProtocols(group);
        break;
    case MGGroup::insertP1:
        if (l.justCreated) {
            // A node of the insert cannot finish it: the group is ended, the others look it
            // up again, and so does this daemon once the abort is acknowledged.
            _traceStream << kTraceNewLeaderJoining << GRSV_HERE << group->name
                         << ":GL failed, the new GL is a new node.  The new GL will now kill off the group using a "
                            "kInsertAbortMG message."
                         << endl;
            group->protocolInProgress = MGGroup::kAckedDelete;
            l.deleteSubmitted = 1;
            l.awaitingDeleteDone = 1;
            l.performLookupAfterDelete = 1;
            if (MGNodeInfo *self = group->groupGL())
                self->removeOnAbort = 1;
            pbs_broadcast_and_free(group, MGInsertAbortMGBuild(), kAckRequired);
            return;
        }
        MGCommitInsertP1(group);
        MGSendCommitToAll(group);
        break;
    default:
        _traceStream << TRACE_WARNING << GRSV_HERE << group->name
                     << ":When recovery is over, we shouldn't be in this state:" << group->protocolInProgress << endl;
    }
    if (group->supData != nullptr)
        group->supData->WeAreGroupLeader();
}

void MGChangeDomainId(const DomainId &oldDomain, const DomainId &newDomain)
{
    HA_ASSERT(oldDomain.nodeNum != kWildCardDomainId && newDomain.nodeNum != kWildCardDomainId);
    _traceStream << kTraceRecovery << GRSV_HERE << "from oldDomain = " << oldDomain << " to newDomain = " << newDomain
                 << endl;
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext()) {
        const MGLayer &l = g->MGData;
        if (g->currentDomainId == oldDomain) {
            g->currentDomainId = newDomain;
            _traceStream << TRACE_FYI << GRSV_HERE << g->currentGroupToken << " " << g->name << ":"
                         << " domain changed from " << oldDomain << " to " << newDomain << endl;
        } else if (g->currentDomainId.nodeNum == kWildCardDomainId || l.outstandingLookup) {
            _traceStream << TRACE_FYI << GRSV_HERE << g->currentGroupToken << " " << g->name << ":";
            if (l.outstandingLookup)
                _traceStream << " outstandingLookup " << l.lastLookup;
            _traceStream << " domain NOT changed." << endl;
        } else {
            _traceStream << TRACE_WEIRD << GRSV_HERE << g->currentGroupToken << " " << g->name << ":"
                         << " has a strange domainId " << g->currentDomainId << ".  Expected " << oldDomain << endl;
        }
    }
    MGGroup::endIteration();
}

void MGReissueNSLookup()
{
    // Gathered first: at the name server itself a lookup may be answered, and a failed one
    // end its meta group, inside the call.
    std::vector<MGGroup *> waiting;
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext())
        if (g->MGData.outstandingLookup)
            waiting.push_back(g);
    MGGroup::endIteration();
    for (MGGroup *g : waiting)
        my_ns_lookup(g, g->MGData.lastLookup);
}
