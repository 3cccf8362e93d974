// The group leader's broadcast: number, cache and multicast a message, count the answers
// of the nodes it went to, resend to exactly the nodes that still owe one, and tell the
// meta-group layer (MGSent, MGAck, MGNack). Large groups go out in batches from a
// rotating ring head; the rest follow with the rebroadcasts, quickly while not every node
// was sent the message yet, slowly afterwards. A broadcast nobody must acknowledge leaves
// the low-water mark behind; after five the leader asks for acknowledgements itself, and
// an idle leader asks the nodes still behind to acknowledge the newest.
#include <pbs.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <vector>

#include <grsv_domain.h>
#include <grsv_trace.h>

#include "pbs_internal.h"

namespace {

// Settings are read on first use and kept until pbs_forget_broadcast_settings clears this flag.
bool haveSettings = false;
PBBroadcastSettings settings;

// A decimal value; absent (or no number at all) gives false.
bool env_number(const char *name, long *out)
{
    const char *text = getenv(name);
    if (text == nullptr)
        return false;
    char *end = nullptr;
    errno = 0;
    // Trailing text is ignored, so "250ms" gives 250. The clamp below lets callers cast the result
    // to int without losing its sign or size.
    const long v = strtol(text, &end, 10);
    if (end == text)
        return false;
    *out = std::clamp(v, static_cast<long>(INT_MIN), static_cast<long>(INT_MAX));
    return true;
}

void read_settings()
{
    long v = 0;
    // Unset, zero and negative values all end at 300.
    settings.rb_first_interval_msecs = env_number("QGSD_REBROADCAST_FIRST_INTERVAL_MSECS", &v) && v >= 1 ? int(v) : 300;
    bool have = env_number("QGSD_REBROADCAST_NEXT_INTERVAL_MSECS", &v);
    // The second name is looked up only when the first holds no number. A first name set to 0 does
    // not fall through to it but takes the default of 3000.
    if (!have)
        have = env_number("QGSD_REBROADCAST_INTERVAL_MSECS", &v);
    settings.rb_next_interval_msecs = have && v >= 1 ? int(std::min(v, 60000L)) : 3000;
    // A negative time would be a due time days away; it counts as absent.
    settings.InactivityTimerSecs = env_number("QGSD_INACTIVITY_TIMER", &v) && v > 0
                                       ? int(v)
                                       : (gDomainInfo.IsDomainCLUSTER() ? 3 : 20);
    // Any negative value becomes -1, which switches batching off because pbs_broadcast_to only
    // splits for a limit above 0. Values from 0 to 9 are raised to 10.
    if (!env_number("QGSD_MAX_NODES_PER_BROADCAST", &v))
        settings.NodesPerBroadcast = 128;
    else if (v < 0)
        settings.NodesPerBroadcast = -1;
    else
        settings.NodesPerBroadcast = int(std::max(v, 10L));
    _traceStream << TRACE_FYI << GRSV_HERE << "QGSD_REBROADCAST_FIRST_INTERVAL_MSECS=" << settings.rb_first_interval_msecs
                 << " msecs. "
                 << "QGSD_REBROADCAST_NEXT_INTERVAL_MSECS=" << settings.rb_next_interval_msecs << " msecs." << endl;
    if (settings.NodesPerBroadcast > 0)
        _traceStream << TRACE_FYI << GRSV_HERE << " QGSD_MAX_NODES_PER_BROADCAST is set to "
                     << settings.NodesPerBroadcast << endl;
    haveSettings = true;
}

// Compares the node number alone.
bool is_me(const MGNodeInfo *n)
{
    return n->nodeNum == gMyNodeId.nodeNum;
}

// (a - b) steps ahead in the cycle of 65535 numbers.
int distance(SequenceNum a, SequenceNum b)
{
    // Adding 65535 keeps the dividend from going negative across the wrap: for a=2 and b=65533 it
    // gives 2 - 65533 + 65535 = 4.
    return (a.GetValue() - b.GetValue() + 65535) % 65535;
}

// Wipes the marks on the nodes only; pendingAckCount is a separate count that the callers set to 0
// themselves.
void clear_pending_acks(MGGroup *g)
{
    for (MGNodeInfo *n = g->initIterationMGNodeInfoList(); n != nullptr; n = g->iterateNextMGNodeInfoList())
        n->pendingAck = gkFALSE;
    g->endIterationMGNodeInfoList();
}

// The queued PBDriveMGSent jobs, so that a group's teardown can take its own along, and
// the one running (which the dispatcher deletes after its main).
std::set<PBDriveMGSent *> &driveJobs()
{
    // Jobs enter in the PBDriveMGSent constructor and leave in its destructor, so the set holds
    // only jobs that still exist.
    static std::set<PBDriveMGSent *> jobs;
    return jobs;
}
PBDriveMGSent *runningDrive = nullptr;

// A member that would keep the low-water mark 32767 numbers behind the next broadcast
// (as far as the 16-bit order reaches) is counted as holding everything, as a node gone
// down is: one silent or hostile member cannot make the leader keep every broadcast.
void pass_over_laggards(MGGroup *g)
{
    // The coming broadcast adds one more step, and 32767 is the last distance at which two numbers
    // still compare correctly. With LWM=1 the nodes are passed over once HWM has reached 32767,
    // before 32768 is handed out.
    if (g->lowWaterMark.isAbsent() || distance(g->highWaterMark, g->lowWaterMark) < 32766)
        return;
    // The laggards are collected first because pbs_deal_with_acks can walk the same node list
    // through clear_pending_acks, and the group keeps the state of that walk.
    std::vector<MGNodeInfo *> laggards;
    for (MGNodeInfo *n = g->initIterationMGNodeInfoList(); n != nullptr; n = g->iterateNextMGNodeInfoList())
        if (!is_me(n) && n->highWaterMark <= g->lowWaterMark)
            laggards.push_back(n);
    g->endIterationMGNodeInfoList();
    for (MGNodeInfo *n : laggards) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Node " << n->nodeNum << " keeps group " << g->currentGroupToken
                     << " (" << g->getName() << ") at LWM=" << g->lowWaterMark << ", HWM=" << g->highWaterMark
                     << "; counted as answered" << endl;
        // The mark is raised before the answer is counted, since the last answer requires the
        // low-water mark to be able to reach the high-water mark.
        n->highWaterMark = g->highWaterMark;
        pbs_deal_with_acks(g, n, nullptr);
    }
    if (!g->groupIsInRecovery)
        pbs_recalc_group_LWM(g);
}

} // namespace

// The reference stays valid, but the values behind it change when the settings are read again
// after a forget.
const PBBroadcastSettings &pbs_broadcast_settings()
{
    if (!haveSettings)
        read_settings();
    return settings;
}

void pbs_forget_broadcast_settings()
{
    haveSettings = false;
}

void pbs_forget_drive_mg_sent(MGGroup *group)
{
    // The matches are copied out first because deleting a job erases it from the set, which would
    // invalidate the iterator of the loop.
    std::vector<PBDriveMGSent *> mine;
    for (PBDriveMGSent *j : driveJobs())
        if (j->mgGroup == group)
            mine.push_back(j);
    for (PBDriveMGSent *j : mine) {
        // The running job is still inside main and the dispatcher deletes it afterwards, so a
        // delete here would free it twice. Its main checks for the null group once tellSent
        // returns.
        if (j == runningDrive)
            j->mgGroup = nullptr; // its main stops at once
        else
            delete j;
    }
}

// ---- broadcasting ------------------------------------------------------------------------------

int pbs_broadcast(MGGroup *group, PBContainer *c, EPBAckFlag f, SequenceNum &s)
{
    PBS_REQUIRE(group->weAreTheGL, "group->weAreTheGL");
    PBMessageHeader *mh = &c->header();
    PBS_REQUIRE(mh->messageType == kMetagroupBroadcast || mh->messageType == kSupplicantBroadcast,
                "mh->messageType == kMetagroupBroadcast || mh->messageType == kSupplicantBroadcast");
    // An internal synchronisation is the one pending broadcast that a new one may displace. Any
    // other must be finished or cancelled by the caller first, or the next check fails.
    if (group->ackReason == kInternalSync)
        pbs_cancel_broadcast(group);
    PBS_REQUIRE(group->pendingBroadcast == 0 && group->pendingAckCount == 0,
                "group->pendingBroadcast == 0 && group->pendingAckCount == 0");
    // This runs before the number is taken, so that laggards are raised to the old high-water mark
    // and still owe the new broadcast.
    pass_over_laggards(group);
    ++group->highWaterMark;
    s = group->highWaterMark;
    // The header is built after the high-water mark has moved. Resends pass kPBLeaveSeqNumAlone
    // instead of 0, since they must keep the number given here.
    mh = pbBuildMessageHeader(group, c, 0);
    mh->ackFlag = f;
    group->ackReason = pbWantsAcks(f) ? kType4Broadcast : kNotExpectingAcks;
    // With LWM=20, numbers 21 to 24 go out without asking for answers; 25 is five ahead and is
    // sent as kAckRequired. The reason kAckHack records that the meta-group layer did not ask for
    // them.
    if (!pbWantsAcks(f) && distance(group->highWaterMark, group->lowWaterMark) >= 5) {
        mh->ackFlag = kAckRequired;
        group->ackReason = kAckHack;
    }
    const int n = pbs_broadcast_to(group, c, "Sent", kToAllNodes);
    // With n equal to 0 the group has no other nodes; pbs_broadcast_to has then already moved the
    // low-water mark and queued the report, so nothing is cached or awaited.
    if (n > 0) {
        // This reference belongs to the recovery cache, which does not take one itself. If the
        // number is already present the append fails and the reference is given back.
        c->IncrementReferenceCount();
        if (!group->recoveryCache.append(s, c))
            c->DecrementReferenceCount();
        group->callMGSent = gkTRUE;
        // The flag in the header is tested rather than f, so that a broadcast turned into
        // kAckRequired above is awaited too.
        if (pbWantsAcks(mh->ackFlag)) {
            c->IncrementReferenceCount();
            group->pendingBroadcast = c;
            // n counts all the nodes that owe an answer, including those outside the first batch.
            group->pendingAckCount = n;
            group->blackBalled = gkFALSE;
            // The constructor stores the timer in the group. It comes after the send because its
            // first interval depends on how many nodes were reached.
            new PBRebroadcastTimer(group);
            // PBInactivityTimer::main requires that no broadcast is pending, so the timer must not
            // outlive this point. Its destructor clears the group's pointer.
            delete group->inactivityTimer;
        } else if (!group->groupIsInRecovery) {
            // Each unacknowledged broadcast starts the idle period afresh.
            if (group->inactivityTimer != nullptr)
                group->inactivityTimer->reset();
            else
                new PBInactivityTimer(group);
        }
    }
    return 0;
}

// Returns the number of nodes selected, not the number sent to in this batch. A return of 0 is
// possible only for kToAllNodes.
int pbs_broadcast_to(MGGroup *g, PBContainer *c, const char *label, EPBToWhom toWhom)
{
    PBMessageHeader &mh = c->header();
    bool wants = pbWantsAcks(mh.ackFlag);
    int maxNodes = 0;
    switch (toWhom) {
    case kToAllNodes:
        // Only a new broadcast resets these counts; resends add to them, which is how the
        // rebroadcast interval knows whether the first round is complete.
        g->total_num_nodes_to_be_sent = 0;
        g->num_nodes_already_sent = 0;
        maxNodes = g->numberOfMGNodeInfoElements();
        break;
    case kToUnsyncedNodes:
        maxNodes = g->numberOfMGNodeInfoElements();
        break;
    case kToMissingACKs:
        // The marks and the count must agree: finding more marked nodes than pendingAckCount trips
        // the check in the loop.
        maxNodes = g->pendingAckCount;
        break;
    default:
        PBS_REQUIRE(false, "1 == 0");
    }
    const SequenceNum prev = mh.sequenceNumber() - 1;
    // For a supplicant broadcast numbered 8, the nodes it is addressed to get 7 as their
    // lastType1.
    const bool markType1 = toWhom == kToAllNodes && mh.messageType == kSupplicantBroadcast;
    std::vector<int> nodes;
    // Never this daemon itself: a broadcast is not handed back to its sender.
    for (MGNodeInfo *n = g->initIterationMGNodeInfoList(); n != nullptr; n = g->iterateNextMGNodeInfoList()) {
        if (is_me(n))
            continue;
        const bool selected = toWhom == kToAllNodes || (toWhom == kToUnsyncedNodes && n->highWaterMark < g->highWaterMark) ||
                              (toWhom == kToMissingACKs && n->pendingAck);
        if (!selected)
            continue;
        PBS_REQUIRE(static_cast<int>(nodes.size()) < maxNodes, "numNodes < maxNodes");
        nodes.push_back(n->nodeNum);
        // Nodes that miss the first batch are marked as well, so the kToMissingACKs resends pick
        // them up.
        n->pendingAck = wants;
        if (markType1)
            n->lastType1 = prev;
    }
    g->endIterationMGNodeInfoList();
    const int count = static_cast<int>(nodes.size());
    if (toWhom == kToAllNodes)
        g->total_num_nodes_to_be_sent = count;

    if (count > 0) {
        int k = count;
        const int limit = pbs_broadcast_settings().NodesPerBroadcast;
        if (limit > 0 && limit < count) {
            // The batch starts at the first node at or after the ring head (wrapping to
            // the list's start), so successive batches walk the whole list.
            int p = -1;
            // With nodes 1 to 25, a limit of 10 and a ring head of 11, p becomes 10, the list is
            // rotated to 11..25, 1..10, and nodes 11 to 20 are sent to. The head then moves to 21.
            // If no node is at or above the head, p stays -1 and the batch starts at the front.
            for (int i = 0; i < count; ++i)
                if (nodes[i] >= g->ring_head_node_number) {
                    p = i;
                    break;
                }
            _traceStream << TRACE_DEBUG << GRSV_HERE << " Current RingHeadNode for Broadcast(" << g->getName()
                         << ") is " << g->ring_head_node_number << endl;
            if (p > 0)
                std::rotate(nodes.begin(), nodes.begin() + p, nodes.end());
            k = limit;
            g->ring_head_node_number = nodes[static_cast<size_t>(limit) - 1] + 1;
        }
        // The tracker has to exist before the send, which is given its handle.
        auto *tracker = new PBPendingBroadcast(c, g);
        const int rc = PBPrmMcastTo(nodes.data(), k, c->message, static_cast<int>(c->WireLength()), tracker->Handle(),
                                    kPBPrmOutOfBand);
        // A failed send does not change the result: the nodes stay marked and counted, and a
        // pending broadcast is tried again by the rebroadcast timer.
        if (rc != PRM_SUCCESS && pbs_send_failed("PrmMcastTo() failed with rc = ", rc, kPBPrmOutOfBand))
            tracker->EndUnsentLater(PrmErrno);
        if (TRACEABLE(TRACE_FYI)) {
            _traceStream << TRACE_FYI << GRSV_HERE << label << " broadcast in " << c << " (Mcast " << k << " of "
                         << count << " nodes):";
            for (int i = 0; i < k && i < 32; ++i)
                _traceStream << " " << nodes[i];
            if (k > 32)
                _traceStream << "...";
            _traceStream << endl;
        }
        // This counts sends, not distinct nodes. For 25 nodes in batches of 10 it runs 10, 20, 30,
        // and the quick interval ends once it is no longer below 25.
        g->num_nodes_already_sent += k;
        return count;
    }

    // Resends and synchronisations are started only when some node still owes an answer, so
    // finding nobody is legitimate only for a new broadcast.
    PBS_REQUIRE(toWhom == kToAllNodes, "toWhom == kToAllNodes");
    // Normally the low-water mark is one behind and this step closes the gap. With LWM=5 and HWM=9
    // it becomes 6, and the loop below releases 6, 7 and 8 and stops at 9, which was never cached.
    ++g->lowWaterMark;
    if (g->lowWaterMark != g->highWaterMark) {
        if (!(g->isNSGroup() && g->groupIsInRecovery)) {
            _traceStream << TRACE_WARNING << GRSV_HERE << "Group " << g->currentGroupToken << " has no other nodes, but "
                         << "LWM=" << g->lowWaterMark << ", HWM=" << g->highWaterMark;
            if (g->groupIsInRecovery)
                _traceStream << ", groupIsInRecovery";
            _traceStream << endl;
        }
        PBS_REQUIRE(g->lowWaterMark < g->highWaterMark, "group->lowWaterMark < group->highWaterMark");
        while (g->lowWaterMark < g->highWaterMark) {
            pbs_release_acknowledged(g, g->lowWaterMark);
            ++g->lowWaterMark;
        }
    }
    // With nobody to ask, the leader's own request for answers is withdrawn, so that the layer
    // above hears only that the message was sent.
    if (g->ackReason == kAckHack) {
        mh.ackFlag = kNoAck;
        g->ackReason = kNotExpectingAcks;
        wants = false;
    }
    // A lone group's answer is this broadcast's own, not an earlier refusal's.
    if (wants)
        g->blackBalled = gkFALSE;
    g->callMGSent = gkTRUE;
    // The report is queued with no delay rather than made here, so pbs_broadcast returns the
    // sequence number before the meta-group layer is called.
    new PBDriveMGSent(g, wants ? kAckRequired : kNoAck);
    g->ackReason = kNotExpectingAcks;
    return 0;
}

// h is the answer received, or null when a node is counted as answered without one. Answers that
// come after the broadcast has ended are dropped by the first test.
void pbs_deal_with_acks(MGGroup *mg, MGNodeInfo *node, const PBMessageHeader *h)
{
    if (mg->pendingBroadcast == nullptr || node == nullptr)
        return;
    PBS_REQUIRE(mg->weAreTheGL && mg->pendingAckCount > 0, "mg->weAreTheGL && mg->pendingAckCount > 0");
    // A repeated answer from the same node stops here, otherwise it would lower the count twice.
    if (!node->pendingAck)
        return;
    if (h != nullptr) {
        const SequenceNum s = h->sequenceNumber();
        // An answer to an earlier broadcast does not settle the pending one.
        if (s < mg->pendingBroadcast->header().sequenceNumber())
            return;
        // Only what this leader has numbered can be answered.
        if (s > mg->highWaterMark) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Node " << node->nodeNum << " answered number " << s
                         << " above the HWM (" << mg->highWaterMark << ") of group " << mg->currentGroupToken
                         << "; ignored" << endl;
            return;
        }
    }
    node->pendingAck = gkFALSE;
    --mg->pendingAckCount;
    if (h != nullptr && h->messageType == kNack) {
        mg->blackBalled = gkTRUE;
        if (!mg->isNSGroup())
            _traceStream << TRACE_ERROR << GRSV_HERE << "Node " << node->nodeNum
                         << " NACKed a normal meta-group broadcast" << endl;
    }
    // Once nobody owes an answer, the low-water mark must equal the high-water mark. If it lags,
    // it is recalculated from the nodes' marks, which therefore have to be up to date before this
    // call.
    if (!mg->groupIsInRecovery && mg->pendingAckCount == 0 && mg->lowWaterMark != mg->highWaterMark) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Group " << mg->currentGroupToken << " should be synced up, but LWM="
                     << mg->lowWaterMark << ", HWM=" << mg->highWaterMark << endl;
        pbs_status();
        PBS_REQUIRE(mg->lowWaterMark < mg->highWaterMark, "mg->lowWaterMark < mg->highWaterMark");
        pbs_recalc_group_LWM(mg);
        PBS_REQUIRE(mg->lowWaterMark == mg->highWaterMark, "mg->lowWaterMark == mg->highWaterMark");
    }
    // A kNackableBroadcast ends at its first NACK, for example with three nodes still owing; other
    // broadcasts run until the count is 0.
    if (mg->pendingAckCount > 0 && !(mg->pendingBroadcast->header().ackFlag == kNackableBroadcast && mg->blackBalled))
        return;

    // The pending state is taken down before the layer above is told, because pbs_broadcast
    // refuses to start while a broadcast is pending. The reason is saved in r for the same
    // purpose.
    delete mg->rebroadcastTimer;
    PBContainer *done = mg->pendingBroadcast;
    mg->pendingBroadcast = nullptr;
    done->DecrementReferenceCount();
    mg->pendingAckCount = 0;
    const EPBAckReason r = mg->ackReason;
    mg->ackReason = kNotExpectingAcks;
    // Nodes still marked (a nackable broadcast ends at the first NACK) owe nothing now.
    clear_pending_acks(mg);
    switch (r) {
    case kType4Broadcast:
        // With a real answer the layer is called directly. Without one the call goes through a
        // queued job, so it does not re-enter the layer from whatever code passed the node over.
        if (h != nullptr) {
            // If the send has not been reported yet, it is reported now, so that MGSent precedes
            // MGAck or MGNack.
            if (mg->callMGSent) {
                mg->callMGSent = gkFALSE;
                tellSent(mg);
            }
            if (mg->blackBalled)
                tellNack(mg);
            else
                tellAck(mg);
        } else {
            new PBDriveMGSent(mg, kAckRequired);
        }
        break;
    case kAckHack:
        // The layer did not ask for these answers, so it is told of the sending but gets neither
        // MGAck nor MGNack.
        if (h != nullptr) {
            mg->callMGSent = gkFALSE;
            tellSent(mg);
        } else {
            mg->callMGSent = gkTRUE;
            new PBDriveMGSent(mg, kNoAck);
        }
        break;
    // An internal synchronisation ends silently.
    default:
        break;
    }
}

int pbs_cancel_broadcast(MGGroup *group)
{
    PBS_REQUIRE(group->weAreTheGL, "group->weAreTheGL");
    if (group->pendingBroadcast != nullptr) {
        PBContainer *old = group->pendingBroadcast;
        group->pendingBroadcast = nullptr;
        // This gives back only the reference held as pendingBroadcast; the recovery cache keeps
        // its own.
        old->DecrementReferenceCount();
        group->pendingAckCount = 0;
        group->blackBalled = gkFALSE;
        delete group->rebroadcastTimer;
        group->callMGSent = gkFALSE;
        delete group->pbPendingBroadcast;
        group->ackReason = kNotExpectingAcks;
        // Leftover marks would make the nodes appear to owe an answer to the next broadcast.
        clear_pending_acks(group);
        return 0;
    }
    // Without a pending broadcast the remaining state must already be idle, so cancelling twice
    // does no more than clear blackBalled.
    PBS_REQUIRE(group->pendingAckCount == 0, "group->pendingAckCount == 0");
    PBS_REQUIRE(group->rebroadcastTimer == 0, "group->rebroadcastTimer == 0");
    PBS_REQUIRE(group->ackReason == kNotExpectingAcks, "group->ackReason == kNotExpectingAcks");
    // A refusal of the last broadcast is answered; the name server cancels in its
    // ordinary work and may find the flag still set.
    group->blackBalled = gkFALSE;
    return 0;
}

// ---- jobs ---------------------------------------------------------------------------------------------

void PBRebroadcastTimer::interval(const MGGroup *group, unsigned long &secs, unsigned long &usecs)
{
    const PBBroadcastSettings &s = pbs_broadcast_settings();
    const int ms = group != nullptr && group->num_nodes_already_sent < group->total_num_nodes_to_be_sent
                       ? s.rb_first_interval_msecs
                       : s.rb_next_interval_msecs;
    // 300 msecs become 0 seconds and 300000 microseconds; 3500 become 3 seconds and 500000.
    secs = static_cast<unsigned long>(ms / 1000);
    usecs = static_cast<unsigned long>(ms % 1000) * 1000;
}

PBRebroadcastTimer::PBRebroadcastTimer(MGGroup *group) : DelayedJob("PBRebroadcastTimer", 3, 0, 0), mgGroup(group)
{
    // A group has at most one rebroadcast timer. The old one clears the group's pointer as it
    // dies, so it must go before this one is stored.
    delete mgGroup->rebroadcastTimer;
    mgGroup->rebroadcastTimer = this;
    unsigned long secs, usecs;
    interval(mgGroup, secs, usecs);
    // Replaces the three seconds given to the base class with the interval that fits the group's
    // progress.
    DelayedJob::reschedule(secs, usecs);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "PBRebroadcastTimer::PBRebroadcastTimer  secs=" << secs
                 << " usecs=" << usecs << " grp->totalnum=" << mgGroup->total_num_nodes_to_be_sent
                 << " grp->sent=" << mgGroup->num_nodes_already_sent << endl;
}

PBRebroadcastTimer::~PBRebroadcastTimer()
{
    // The pointer is cleared only if it still refers to this timer, so a replacement is never
    // lost.
    if (mgGroup->rebroadcastTimer == this)
        mgGroup->rebroadcastTimer = nullptr;
}

// The interval is worked out again each time, which is where the quick pace changes to the slow
// one.
void PBRebroadcastTimer::reset()
{
    unsigned long secs, usecs;
    interval(mgGroup, secs, usecs);
    DelayedJob::reschedule(secs, usecs);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "PBRebroadcastTimer::reset() secs=" << secs << " usecs=" << usecs
                 << " grp->totalnum=" << mgGroup->total_num_nodes_to_be_sent
                 << " grp->sent=" << mgGroup->num_nodes_already_sent << endl;
}

void PBRebroadcastTimer::main()
{
    PBS_REQUIRE(mgGroup->pendingBroadcast != 0 && mgGroup->pendingAckCount != 0 && mgGroup->rebroadcastTimer == this,
                "mgGroup->pendingBroadcast != 0 && mgGroup->pendingAckCount != 0 && mgGroup->rebroadcastTimer == this");
    PBContainer *c = mgGroup->pendingBroadcast;
    // Only the newest broadcast can be pending, because a new one is not started before the old
    // one has ended.
    PBS_REQUIRE(c->header().sequenceNumber() == mgGroup->highWaterMark,
                "mh->sequenceNumber == mgGroup->highWaterMark");
    pbBuildMessageHeader(mgGroup, c, kPBLeaveSeqNumAlone);
    pbs_broadcast_to(mgGroup, c, "Resent", kToMissingACKs);
    // The timer keeps itself going until the last answer or a cancel deletes it.
    reset();
}

PBInactivityTimer::PBInactivityTimer(MGGroup *group)
    : DelayedJob("PBInactivityTimer", static_cast<unsigned long>(pbs_broadcast_settings().InactivityTimerSecs), 0, 0),
      mgGroup(group)
{
    delete mgGroup->inactivityTimer;
    mgGroup->inactivityTimer = this;
}

PBInactivityTimer::~PBInactivityTimer()
{
    if (mgGroup->inactivityTimer == this)
        mgGroup->inactivityTimer = nullptr;
}

void PBInactivityTimer::reset()
{
    DelayedJob::reschedule(static_cast<unsigned long>(pbs_broadcast_settings().InactivityTimerSecs), 0);
}

void PBInactivityTimer::main()
{
    MGGroup *g = mgGroup;
    PBS_REQUIRE(g->inactivityTimer == this && g->weAreTheGL && !g->groupIsInRecovery && g->pendingBroadcast == 0,
                "mgGroup->inactivityTimer == this && mgGroup->weAreTheGL && !mgGroup->groupIsInRecovery && "
                "mgGroup->pendingBroadcast == 0");
    // Everything is acknowledged, so the job ends without rescheduling; the next unacknowledged
    // broadcast sets up a timer again.
    if (g->lowWaterMark == g->highWaterMark)
        return;
    PBContainer *c = nullptr;
    // The newest message must still be cached, since the low-water mark has not reached it.
    if (!g->recoveryCache.lookup(g->highWaterMark, c)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Message " << g->highWaterMark << " missing from cache of group "
                     << g->currentGroupToken << " (" << g->getName() << ")" << endl;
        PBS_REQUIRE(false, "1 == 0");
    }
    if (c->header().ackFlag != kNoAck) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Message " << g->highWaterMark << " was not a type-3 in group "
                     << g->currentGroupToken << " (" << g->getName() << ")" << endl;
        PBS_REQUIRE(false, "1 == 0");
    }
    // Nodes whose marks are all at the HWM leave nobody to synchronise: the low-water mark
    // only has to catch up.
    bool behind = false;
    for (MGNodeInfo *n = g->initIterationMGNodeInfoList(); n != nullptr; n = g->iterateNextMGNodeInfoList())
        behind = behind || (!is_me(n) && n->highWaterMark < g->highWaterMark);
    g->endIterationMGNodeInfoList();
    if (!behind) {
        pbs_recalc_group_LWM(g);
        return;
    }
    // The flag is changed in the cached container itself, so rebroadcasts of it ask for answers
    // too.
    c->header().ackFlag = kAckRequired;
    pbBuildMessageHeader(g, c, kPBLeaveSeqNumAlone);
    const int n = pbs_broadcast_to(g, c, "Synced", kToUnsyncedNodes);
    // The reference for pendingBroadcast, given back by pbs_deal_with_acks or
    // pbs_cancel_broadcast.
    c->IncrementReferenceCount();
    g->pendingBroadcast = c;
    g->pendingAckCount = n;
    // This reason lets the next pbs_broadcast cancel the synchronisation, and keeps its completion
    // from being reported.
    g->ackReason = kInternalSync;
    new PBRebroadcastTimer(g);
}

PBDriveMGSent::PBDriveMGSent(MGGroup *group, EPBAckFlag flag)
    : DelayedJob("PBDriveMGSent", 0, 0, 0), mgGroup(group), epbAckFlag(flag)
{
    driveJobs().insert(this);
}

PBDriveMGSent::~PBDriveMGSent()
{
    driveJobs().erase(this);
}

void PBDriveMGSent::main()
{
    runningDrive = this;
    // The flag is cleared before the call, and is already clear if the sending was reported or
    // cancelled meanwhile.
    if (mgGroup->callMGSent) {
        mgGroup->callMGSent = gkFALSE;
        tellSent(mgGroup);
    }
    // MGSent may have ended the group's broadcast state.
    if (mgGroup != nullptr && (epbAckFlag == kAckRequired || epbAckFlag == kNackableBroadcast)) {
        if (mgGroup->blackBalled)
            tellNack(mgGroup);
        else
            tellAck(mgGroup);
    }
    runningDrive = nullptr;
}
