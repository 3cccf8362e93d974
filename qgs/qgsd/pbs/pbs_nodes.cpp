// How a group's broadcast state follows its nodes: a new node starts at the group's
// marks; a dead one no longer holds the leader's low-water mark back or owes answers; the
// leader's death puts the members into recovery, in which the next node of the list
// (the crown prince) takes over and collects every other member's report; a node that
// comes back is solicited (a member) or pinged until it answers (the old leader, to
// whom the acting leader gives way). And the end, restart and withdrawal of a number.
#include <pbs.h>

#include <vector>

#include <grsv_trace.h>

#include "pbs_internal.h"

namespace {

constexpr TraceLevel kLongFyi = static_cast<TraceLevel>(TRACE_FYI | TRACE_LONGLOG);

bool is_me(const MGNodeInfo *n)
{
    return n != nullptr && n->nodeNum == gMyNodeId.nodeNum;
}

// The leader's pending broadcast and everything waiting on it, given up.
void drop_leader_broadcast(MGGroup *g)
{
    if (g->pendingBroadcast != nullptr)
        pbs_cancel_broadcast(g);
    g->callMGSent = gkFALSE;
    g->blackBalled = gkFALSE;
    delete g->pbPendingBroadcast;
    delete g->inactivityTimer;
}

void drop_submission(MGGroup *g)
{
    if (g->pendingMessage != nullptr) {
        PBContainer *p = g->pendingMessage;
        g->pendingMessage = nullptr;
        p->DecrementReferenceCount();
    }
}

void recovery_over_soon(MGGroup *g)
{
    g->futureMessages.removeMultiple(pbs_blow_em_all_away);
    new PBDriveMGRecovered(g);
}

} // namespace

int pbs_new_node(MGGroup *group, MGNodeInfo *e)
{
    TraceBlock block(TRACE_BLOCK, "pbs_new_node");
    if (is_me(e) && e == group->groupGL()) {
        group->weAreTheGL = gkTRUE;
        group->lowWaterMark = 0;
        group->highWaterMark = 0;
    }
    e->highWaterMark = group->highWaterMark;
    e->lastType1.makeAbsent();
    e->pendingAck = gkFALSE;
    e->pendingRecover = gkFALSE;
    e->lookingForOrvendal = gkFALSE;
    if (group->weAreTheGL && group->groupIsInRecovery) {
        e->pendingRecover = gkTRUE;
        ++group->pendingRecoverCount;
        new PBSolicitRecoverTimer(group); // replaces the one there
    }
    return 0;
}

int pbs_node_down(MGGroup *group, MGNodeInfo *e)
{
    TraceBlock block(TRACE_BLOCK, "pbs_node_down");
    MGNodeInfo *gl = group->groupGL();
    _traceStream << kLongFyi << GRSV_HERE << "Node " << e << " down, G=" << group->currentGroupToken << ", "
                 << group->getName() << ", groupGL=" << gl << (group->weAreTheGL ? ", weAreTheGL" : "")
                 << (group->groupIsInRecovery ? ", groupIsInRecovery" : "") << (e->removeOnAbort ? ", removeOnAbort" : "")
                 << endl;
    if (group->weAreTheGL) {
        const SequenceNum old = e->highWaterMark;
        e->highWaterMark = group->highWaterMark;
        if (!group->groupIsInRecovery) {
            if (old == group->lowWaterMark || old.isAbsent())
                pbs_recalc_group_LWM(group);
        } else if (e->pendingRecover) {
            e->pendingRecover = gkFALSE;
            if (group->pendingRecoverCount > 0 && --group->pendingRecoverCount == 0) {
                delete group->solicitRecoverTimer;
                if (!group->isNSGroup())
                    pbs_recalc_group_LWM(group);
                recovery_over_soon(group);
            }
        }
        pbs_deal_with_acks(group, e, nullptr);
        return 0;
    }
    if (e != gl)
        return 0;
    delete group->retransmissionTimer;
    delete group->pbPendingType1;
    delete group->reRecoverTimer;
    delete group->rePingTimer;
    delete group->pbLazyAck;
    if (group->pendingMessage != nullptr && group->pendingMessage->header().type() == kMetagroupMessage)
        drop_submission(group); // a supplicant's waits for the next leader
    MGNodeInfo *d = group->initIterationMGNodeInfoList();
    MGNodeInfo *cp = d != nullptr ? group->iterateNextMGNodeInfoList() : nullptr;
    _traceStream << kLongFyi << GRSV_HERE << "Dead GL=" << d << ", CP=" << cp << endl;
    if (cp == nullptr) {
        group->endIterationMGNodeInfoList();
        return 0;
    }
    if (!group->groupIsInRecovery)
        _traceStream << kLongFyi << GRSV_HERE << "Going into recovery" << endl;
    group->groupIsInRecovery = gkTRUE;
    if (!is_me(cp)) {
        group->endIterationMGNodeInfoList();
        new PBReRecoverTimer(group);
        return 0;
    }
    group->weAreTheGL = gkTRUE;
    drop_submission(group);
    group->stickyMessages.deleteAll();
    group->pendingRecoverCount = 0;
    for (MGNodeInfo *n = group->iterateNextMGNodeInfoList(); n != nullptr; n = group->iterateNextMGNodeInfoList()) {
        n->pendingRecover = gkTRUE;
        ++group->pendingRecoverCount;
    }
    group->endIterationMGNodeInfoList();
    if (group->pendingRecoverCount != 0) {
        // At once: a member that heard of the death first sent its report before this
        // daemon led, and it was discarded as spurious; its own resend is 10 s away.
        new PBSolicitRecoverTimer(group, 0);
        return 0;
    }
    if (!group->isNSGroup()) {
        e->highWaterMark = group->highWaterMark;
        pbs_recalc_group_LWM(group);
    }
    recovery_over_soon(group);
    return 0;
}

int pbs_node_undown(MGGroup *group, MGNodeInfo *e)
{
    TraceBlock block(TRACE_BLOCK, "pbs_node_undown");
    MGNodeInfo *gl = group->groupGL();
    if (group->weAreTheGL && e != gl) {
        group->groupIsInRecovery = gkTRUE;
        // The recovery brings every node up to our HWM itself; an idle leader's sync
        // armed by the last unacknowledged broadcast has nothing left to do, and would
        // find the group recovering. The first broadcast after the recovery arms it anew.
        delete group->inactivityTimer;
        if (group->solicitRecoverTimer == nullptr)
            new PBSolicitRecoverTimer(group);
        ++group->pendingRecoverCount;
        delete group->driveMGRecovered;
        e->pendingRecover = gkTRUE;
        e->lookingForOrvendal = gkTRUE;
        pbs_solicit_recover(group, e, kLongFyi);
        return 0;
    }
    if (group->weAreTheGL && e == gl) {
        // The node we took over from is back at the head of the list: it leads again.
        drop_leader_broadcast(group);
        group->weAreTheGL = gkFALSE;
        for (MGNodeInfo *n = group->initIterationMGNodeInfoList(); n != nullptr;
             n = group->iterateNextMGNodeInfoList()) {
            n->pendingAck = gkFALSE;
            n->pendingRecover = gkFALSE;
        }
        group->endIterationMGNodeInfoList();
        group->pendingRecoverCount = 0;
        delete group->solicitRecoverTimer;
        delete group->driveMGRecovered;
    }
    if (e == gl) {
        group->groupIsInRecovery = gkTRUE;
        e->lookingForOrvendal = gkTRUE;
        pbs_send_ARQ(group, e->nodeNum, kPing);
        new PBRePingTimer(group); // replaces the one there
    }
    return 0;
}

int pbs_recovered(MGGroup *group)
{
    TraceBlock block(TRACE_BLOCK, "pbs_recovered");
    group->groupIsInRecovery = gkFALSE;
    delete group->reRecoverTimer;
    group->futureMessages.removeMultiple(pbs_blow_em_all_away);
    if (group->isNSGroup()) {
        if (group->weAreTheGL) {
            pbs_recalc_group_LWM(group);
            return 0;
        }
        for (MGNodeInfo *n = group->initIterationMGNodeInfoList(); n != nullptr;
             n = group->iterateNextMGNodeInfoList()) {
            n->highWaterMark.makeAbsent();
            n->lastType1.makeAbsent();
            n->lookingForOrvendal = gkFALSE;
        }
        group->endIterationMGNodeInfoList();
    }
    if (PBContainer *p = group->pendingMessage) {
        group->pendingMessage = nullptr;
        pbs_submit(group, p);
        p->DecrementReferenceCount();
    }
    // Each submits again what the cache already holds (resubmit: no second insert).
    std::vector<PBContainer *> sticky;
    for (PBContainer *c = group->stickyMessages.initIteration(); c != nullptr; c = group->stickyMessages.iterateNext())
        sticky.push_back(c);
    group->stickyMessages.endIteration();
    for (PBContainer *c : sticky)
        pbs_sticky_submit(group, c, 1);
    return 0;
}

int pbs_recovered__NOT(MGGroup *group)
{
    TraceBlock block(TRACE_BLOCK, "pbs_recovered__NOT");
    _traceStream << kLongFyi << GRSV_HERE << "Restarting recovery for group " << group->currentGroupToken << endl;
    PBS_REQUIRE(group->weAreTheGL, "mg->weAreTheGL");
    group->groupIsInRecovery = gkTRUE;
    drop_leader_broadcast(group);
    group->pendingRecoverCount = 0;
    MGNodeInfo *first = group->initIterationMGNodeInfoList();
    for (MGNodeInfo *n = first != nullptr ? group->iterateNextMGNodeInfoList() : nullptr; n != nullptr;
         n = group->iterateNextMGNodeInfoList()) {
        if (group->isNSGroup() && n->nodeStatus != kUp && n->nodeStatus != kUnDown)
            continue;
        n->pendingRecover = gkTRUE;
        ++group->pendingRecoverCount;
        n->highWaterMark.makeAbsent();
        n->lastType1.makeAbsent();
        n->pendingAck = gkFALSE;
    }
    group->endIterationMGNodeInfoList();
    delete group->solicitRecoverTimer;
    delete group->driveMGRecovered;
    if (group->pendingRecoverCount == 0)
        recovery_over_soon(group);
    else
        new PBSolicitRecoverTimer(group);
    return 0;
}

int pbs_unget(MGGroup *group)
{
    TraceBlock block(TRACE_BLOCK, "pbs_unget");
    if (group->highWaterMark.isAbsent())
        return 0;
    if (PBLazyAck *ack = group->pbLazyAck) {
        ack->main();
        delete ack;
    }
    if (group->highWaterMark > group->lowWaterMark) {
        if (!group->recoveryCache.release(group->highWaterMark))
            _traceStream << TRACE_ERROR << GRSV_HERE << "Message " << group->highWaterMark
                         << " missing from recovery cache" << endl;
    }
    --group->highWaterMark;
    if (group->lowWaterMark > group->highWaterMark)
        group->lowWaterMark = group->highWaterMark;
    if (!group->weAreTheGL)
        return 0;
    for (MGNodeInfo *n = group->initIterationMGNodeInfoList(); n != nullptr; n = group->iterateNextMGNodeInfoList()) {
        if (n->highWaterMark > group->highWaterMark)
            n->highWaterMark = group->highWaterMark;
        if (n->lastType1 > group->highWaterMark)
            n->lastType1 = group->highWaterMark;
    }
    group->endIterationMGNodeInfoList();
    return 0;
}
