// The jobs that repeat a group's recovery requests until they are answered (solicit the
// members' reports, report to the new leader, ping a leader that came back, resend a
// submission) and the one that ends a recovery; and the sequence-number-list message
// they send. Each registers itself in its group field and clears it when it goes; one
// of a kind per group, a new one replacing the old.
#include <pbs.h>

#include <grsv_trace.h>

#include "pbs_internal.h"

namespace {

template <class J> void take_place(J *&field, J *job)
{
    if (field != nullptr && field != job)
        delete field;
    field = job;
}

template <class J> void leave_place(J *&field, J *job)
{
    if (field == job)
        field = nullptr;
}

// The group's leader, which must be another daemon.
NodeNum other_leader(MGGroup *g)
{
    MGNodeInfo *CP = g->groupGL();
    PBS_REQUIRE(CP != 0 && CP->nodeNum != gMyNodeId.nodeNum, "CP != 0 && CP->nodeNum != gMyNodeId.nodeNum");
    return CP->nodeNum;
}

} // namespace

int pbs_send_ARQ(MGGroup *group, NodeNum node, EPBMessageType type)
{
    TraceBlock block(TRACE_BLOCK, "pbs_send_ARQ");
    SequenceNum s(0);
    PBContainer *held = nullptr;
    unsigned k = 0;
    for (Boolean on = group->futureMessages.initIteration(s, held); on; on = group->futureMessages.iterateNext(s, held))
        ++k;
    group->futureMessages.endIteration();
    auto *c = new PBContainer(2 * k);
    PBMessageHeader *h = pbBuildMessageHeader(group, c, 0);
    h->ackFlag = kNoAck;
    h->messageType = type;
    unsigned i = 0;
    for (Boolean on = group->futureMessages.initIteration(s, held); on && i < k;
         on = group->futureMessages.iterateNext(s, held))
        c->setPayloadU16(2 * i++, s.GetValue());
    group->futureMessages.endIteration();
    auto *tracker = new PBPrmTrackingObject(c);
    const int rc = PBPrmSendTo(node, c->message, static_cast<int>(c->WireLength()), tracker->Handle(), kPBPrmOutOfBand);
    if (rc != PRM_SUCCESS && pbs_send_failed("PrmSendTo() failed with rc = ", rc, kPBPrmOutOfBand))
        tracker->DropUnsent();
    _traceStream << TRACE_FYI << GRSV_HERE << "Sent node " << node << " " << c << endl;
    c->DecrementReferenceCount();
    return 0;
}

void pbs_solicit_recover(MGGroup *group, MGNodeInfo *n, TraceLevel level)
{
    auto *c = new PBContainer(0);
    PBMessageHeader *h = pbBuildMessageHeader(group, c, 0);
    h->ackFlag = kNoAck;
    h->messageType = kSolicitRecover;
    auto *tracker = new PBPrmTrackingObject(c);
    const int rc =
        PBPrmSendTo(n->nodeNum, c->message, static_cast<int>(c->WireLength()), tracker->Handle(), kPBPrmOutOfBand);
    // A transient refusal is left to the solicit-recover timer; only a call built wrong
    // ends the daemon.
    if (rc != PRM_SUCCESS && pbs_send_failed("PrmSendTo() failed with rc = ", rc, kPBPrmOutOfBand))
        tracker->DropUnsent();
    _traceStream << level << GRSV_HERE << "Sent node " << n << " " << c << endl;
    c->DecrementReferenceCount();
}

// ---- PBSolicitRecoverTimer --------------------------------------------------------------------

PBSolicitRecoverTimer::PBSolicitRecoverTimer(MGGroup *group, int firstSeconds)
    : DelayedJob("PBSolicitRecoverTimer", firstSeconds, 0, 0), mgGroup(group)
{
    take_place(mgGroup->solicitRecoverTimer, this);
}

PBSolicitRecoverTimer::~PBSolicitRecoverTimer()
{
    leave_place(mgGroup->solicitRecoverTimer, this);
}

void PBSolicitRecoverTimer::main()
{
    PBS_REQUIRE(mgGroup->solicitRecoverTimer == this, "mgGroup->solicitRecoverTimer == this");
    for (MGNodeInfo *n = mgGroup->initIterationMGNodeInfoList(); n != nullptr;
         n = mgGroup->iterateNextMGNodeInfoList()) {
        if (!n->pendingRecover)
            continue;
        pbs_solicit_recover(mgGroup, n, TRACE_FYI);
    }
    mgGroup->endIterationMGNodeInfoList();
    reschedule(10, 0);
}

// ---- PBReRecoverTimer ---------------------------------------------------------------------------

PBReRecoverTimer::PBReRecoverTimer(MGGroup *group) : DelayedJob("PBReRecoverTimer", 0, 0, 0), mgGroup(group)
{
    take_place(mgGroup->reRecoverTimer, this);
}

PBReRecoverTimer::~PBReRecoverTimer()
{
    leave_place(mgGroup->reRecoverTimer, this);
}

void PBReRecoverTimer::reset()
{
    reschedule(10, 0);
}

void PBReRecoverTimer::main()
{
    PBS_REQUIRE(mgGroup->reRecoverTimer == this, "mgGroup->reRecoverTimer == this");
    pbs_send_ARQ(mgGroup, other_leader(mgGroup), kRecover);
    reset();
}

// ---- PBRePingTimer --------------------------------------------------------------------------------

PBRePingTimer::PBRePingTimer(MGGroup *group) : DelayedJob("PBRePingTimer", 10, 0, 0), mgNSMG(group)
{
    take_place(mgNSMG->rePingTimer, this);
}

PBRePingTimer::~PBRePingTimer()
{
    leave_place(mgNSMG->rePingTimer, this);
}

void PBRePingTimer::trace()
{
    _traceStream << "PBRePingTimer";
}

void PBRePingTimer::main()
{
    PBS_REQUIRE(mgNSMG->rePingTimer == this, "mgNSMG->rePingTimer == this");
    pbs_send_ARQ(mgNSMG, other_leader(mgNSMG), kPing);
    reschedule(10, 0);
}

// ---- PBRetransmissionTimer -----------------------------------------------------------------------

PBRetransmissionTimer::PBRetransmissionTimer(MGGroup *group)
    : DelayedJob("PBRetransmissionTimer", 10, 0, 0), mgGroup(group)
{
    take_place(mgGroup->retransmissionTimer, this);
}

PBRetransmissionTimer::~PBRetransmissionTimer()
{
    leave_place(mgGroup->retransmissionTimer, this);
}

void PBRetransmissionTimer::main()
{
    PBS_REQUIRE(mgGroup->pendingMessage != 0 && mgGroup->retransmissionTimer == this,
                "mgGroup->pendingMessage != 0 && mgGroup->retransmissionTimer == this");
    PBContainer *c = mgGroup->pendingMessage;
    // The current domain and group ids; the number and mark it was submitted with.
    c->header().setDomain(mgGroup->currentDomainId);
    c->header().setGroup(mgGroup->currentGroupToken);
    const NodeNum n = other_leader(mgGroup);
    auto *tracker = new PBPendingType1(c, mgGroup);
    const int rc = PBPrmSendTo(n, c->message, static_cast<int>(c->WireLength()), tracker->Handle(), kPBPrmOutOfBand);
    if (rc != PRM_SUCCESS) {
        // No outcome comes for an out-of-band send that failed: the tracking goes now, so
        // that the next submission finds the group free.
        if (pbs_send_failed("PrmSentTo() failed with rc = ", rc, kPBPrmOutOfBand))
            tracker->DropUnsent();
        mgGroup->pendingMessage = nullptr;
        c->DecrementReferenceCount();
        return; // not re-armed: the dispatcher deletes the job
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Sent node " << n << " another copy of " << c << endl;
    reschedule(10, 0);
}

// ---- PBDriveMGRecovered ------------------------------------------------------------------------------

PBDriveMGRecovered::PBDriveMGRecovered(MGGroup *group) : DelayedJob("PBDriveMGRecovered", 0, 0, 0), mgGroup(group)
{
    take_place(mgGroup->driveMGRecovered, this);
}

PBDriveMGRecovered::~PBDriveMGRecovered()
{
    PBS_REQUIRE(mgGroup->driveMGRecovered == this, "mgGroup->driveMGRecovered == this");
    mgGroup->driveMGRecovered = nullptr;
}

void PBDriveMGRecovered::main()
{
    PBS_REQUIRE(mgGroup->driveMGRecovered == this, "mgGroup->driveMGRecovered == this");
    if (!mgGroup->isNSGroup())
        mgGroup->groupIsInRecovery = gkFALSE;
    tellRecovered(mgGroup);
}
