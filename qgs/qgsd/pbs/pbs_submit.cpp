// What a daemon other than the leader sends: a point-to-point message to one daemon, a
// submission to the leader (one at a time, resent by its timer until a broadcast above
// its number answers it) and a sticky submission (kept until withdrawn and submitted
// again after every recovery). Each send carries this daemon's marks, so it acknowledges
// as well, and the group's delayed acknowledgement is then no longer needed.
#include <pbs.h>

#include <grsv_trace.h>

#include "pbs_internal.h"

namespace {

int droppedSubmissions = 0;

void require_message(MGGroup *g, PBContainer *c)
{
    PBS_REQUIRE(g != NULL && c != NULL && c->message != NULL,
                "group != NULL && container != NULL && container->message != NULL");
    const uint8_t type = c->header().messageType;
    PBS_REQUIRE(type == kMetagroupMessage || type == kSupplicantMessage,
                "type == kMetagroupMessage || type == kSupplicantMessage");
}

void drop_lazy_ack(MGGroup *g)
{
    if (g->pbLazyAck != nullptr)
        delete g->pbLazyAck;
}

NodeNum leader_of(MGGroup *g)
{
    MGNodeInfo *gl = g->groupGL();
    PBS_REQUIRE(gl != nullptr, "group->groupGL() != NULL");
    return gl->nodeNum;
}

// A pending point-to-point message whose send failed in a way that leaves nothing in the
// library goes at once: no outcome will ever come to end it.
void send_pending(PBPendingMessage *p, NodeNum to, PBContainer *c, unsigned long flags)
{
    const int rc = PBPrmSendTo(to, c->message, static_cast<int>(c->WireLength()), p->Handle(), flags);
    _traceStream << TRACE_FYI << GRSV_HERE << "Sent node " << to << " " << c << endl;
    if (rc != PRM_SUCCESS && pbs_send_failed("PrmSentTo() failed with rc = ", rc, flags))
        delete p;
}

} // namespace

int pbs_dropped_submissions()
{
    return droppedSubmissions;
}

int pbs_send(MGGroup *group, NodeNum destination, PBContainer *container)
{
    TraceBlock block(TRACE_BLOCK, "pbs_send");
    PBS_REQUIRE(NULL != group && NULL != container && NULL != container->message,
                "NULL != group && NULL != container && NULL != container->message");
    PBS_REQUIRE(destination != gMyNodeId.nodeNum, "destination != gMyNodeId.nodeNum");
    const uint8_t type = container->header().messageType;
    PBS_REQUIRE(kMetagroupMessage == type || kSupplicantMessage == type,
                "kMetagroupMessage == type || kSupplicantMessage == type");
    PBMessageHeader *h = pbBuildMessageHeader(group, container, 0);
    h->ackFlag = kUnusedAckType;
    const unsigned long flags = group == PBstatic.grovelGroup ? kPBPrmOutOfBand : 0;
    send_pending(new PBPendingMessage(destination, container), destination, container, flags);
    drop_lazy_ack(group);
    return 0;
}

int pbs_submit(MGGroup *group, PBContainer *container)
{
    TraceBlock block(TRACE_BLOCK, "pbs_submit");
    require_message(group, container);
    if (group->pendingMessage != nullptr) {
        // Upper layers resubmit on their own; one submission at a time is the rule.
        ++droppedSubmissions;
        _traceStream << TRACE_WARNING << GRSV_HERE << "Submission " << container << " dropped: "
                     << group->pendingMessage << " is still pending" << endl;
        return 0;
    }
    PBMessageHeader *h = pbBuildMessageHeader(group, container, 0);
    h->ackFlag = kType1;
    group->pendingMessage = container;
    container->IncrementReferenceCount();
    if (group->groupIsInRecovery) {
        PBS_REQUIRE(h->messageType == kSupplicantMessage, "type == kSupplicantMessage");
        if (group->weAreTheGL) {
            group->pendingMessage = nullptr;
            container->DecrementReferenceCount();
            _traceStream << TRACE_FYI << GRSV_HERE << "Ignored submitted message, as we are a recovering GL" << endl;
        }
        return 0; // a member's waits for pbs_recovered
    }
    PBS_REQUIRE(!group->weAreTheGL, "! group->weAreTheGL");
    const NodeNum leader = leader_of(group);
    auto *tracker = new PBPendingType1(container, group);
    const int rc = PBPrmSendTo(leader, container->message, static_cast<int>(container->WireLength()),
                               tracker->Handle(), kPBPrmOutOfBand);
    _traceStream << TRACE_FYI << GRSV_HERE << "Sent node " << leader << " " << container << endl;
    // No outcome comes for an out-of-band send that failed: the tracking goes now, so that
    // the retransmission timer's next copy finds the group free.
    if (rc != PRM_SUCCESS && pbs_send_failed("PrmSentTo() failed with rc = ", rc, kPBPrmOutOfBand))
        tracker->DropUnsent();
    if (group->retransmissionTimer != nullptr)
        delete group->retransmissionTimer;
    new PBRetransmissionTimer(group);
    drop_lazy_ack(group);
    return 0;
}

int pbs_sticky_submit(MGGroup *group, PBContainer *container, int resubmit)
{
    TraceBlock block(TRACE_BLOCK, "pbs_sticky_submit");
    require_message(group, container);
    PBMessageHeader *h = pbBuildMessageHeader(group, container, 0);
    h->ackFlag = kSticky;
    if (resubmit == 0)
        group->stickyMessages.insert(container);
    if (group->groupIsInRecovery) {
        PBS_REQUIRE(h->messageType == kSupplicantMessage, "type == kSupplicantMessage");
        if (group->weAreTheGL) {
            group->stickyMessages.deleteAll();
            _traceStream << TRACE_FYI << GRSV_HERE << "Ignored sticky message, as we are a recovering GL" << endl;
        }
        return 0;
    }
    PBS_REQUIRE(!group->weAreTheGL, "! group->weAreTheGL");
    const NodeNum leader = leader_of(group);
    send_pending(new PBPendingMessage(leader, container), leader, container, 0);
    drop_lazy_ack(group);
    return 0;
}
