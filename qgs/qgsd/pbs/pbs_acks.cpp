// A member's answers to what it receives: one delayed acknowledgement per group, which a
// run of broadcasts moves forward and hands the newest, so that it answers all of them
// at once; and the NACK that refuses a message with a reason and the refused header.
#include <pbs.h>

#include <string.h>

#include <vector>

#include <grsv_trace.h>

#include "pbs_internal.h"

namespace {

struct HeldAck {
    NodeNum node;
    PBContainer *ack;
};
std::vector<HeldAck> heldAcks;
bool holdingAcks = false;

void send_ack(NodeNum n, PBContainer *ack)
{
    auto *tracker = new PBPrmTrackingObject(ack);
    const int rc = PBPrmSendTo(n, ack->message, static_cast<int>(ack->WireLength()), tracker->Handle(), kPBPrmOutOfBand);
    if (rc != PRM_SUCCESS && pbs_send_failed("PrmSendTo() failed with rc = ", rc, kPBPrmOutOfBand))
        tracker->DropUnsent();
    _traceStream << TRACE_FYI << GRSV_HERE << "Sent node " << n << " an ACK in " << ack << endl;
    ack->DecrementReferenceCount();
}

} // namespace

void pbs_hold_acks()
{
    holdingAcks = true;
    DelayedJob::setAfterDueJobs(pbs_end_of_pass);
}

void pbs_send_held_acks()
{
    if (heldAcks.empty())
        return;
    std::vector<HeldAck> held;
    held.swap(heldAcks); // each send below asks for the held ones first: none then
    for (const HeldAck &h : held)
        send_ack(h.node, h.ack);
}

void pbs_end_of_pass()
{
    pbs_send_held_acks(); // the library sends its own held ones ahead of the first
    PrmSendHeldAcks();
}

PBLazyAck::PBLazyAck(MGGroup *_group, PBContainer *_container, unsigned delayMs)
    : DelayedJob("PBLazyAck", delayMs / 1000, (delayMs % 1000) * 1000UL, 0), group(_group), container(_container)
{
    PBS_REQUIRE(NULL != _container && NULL != _container->message && NULL != _group,
                "NULL != _container && NULL != _container->message && NULL != _group");
    PBS_REQUIRE(NULL == _group->pbLazyAck, "NULL == _group->pbLazyAck");
    group->pbLazyAck = this;
    container->IncrementReferenceCount();
}

PBLazyAck::~PBLazyAck()
{
    PBS_REQUIRE(group->pbLazyAck == this, "group->pbLazyAck == this");
    group->pbLazyAck = nullptr;
    container->DecrementReferenceCount();
}

void PBLazyAck::reschedule(PBContainer *newer, unsigned delayMs)
{
    newer->IncrementReferenceCount();
    container->DecrementReferenceCount();
    container = newer;
    const TimeClass delay(delayMs / 1000, (delayMs % 1000) * 1000UL);
    // Only ever brought forward.
    if (DueTime() > *getCurrentTime() + delay)
        DelayedJob::reschedule(delay);
}

void PBLazyAck::main()
{
    PBS_REQUIRE(group->pbLazyAck == this, "group->pbLazyAck == this");
    const PBMessageBuffer *acked = container->message;
    PBS_REQUIRE(acked->pbMessageHeader.group() == group->currentGroupToken &&
                    acked->pbMessageHeader.sequenceNumber() <= group->highWaterMark,
                "container->message->pbMessageHeader.group == group->currentGroupToken && "
                "container->message->pbMessageHeader.sequenceNumber <= group->highWaterMark");
    MGNodeInfo *leader = group->groupGL();
    if (leader == nullptr) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "No leader to acknowledge " << container << " to" << endl;
        return;
    }
    const NodeNum n = leader->nodeNum;
    auto *ack = new PBContainer(0);
    PBMessageHeader *h = pbBuildMessageHeader(group, ack, 0);
    h->setDomain(acked->pbMessageHeader.domain());
    h->setSequenceNumber(acked->pbMessageHeader.sequenceNumber());
    h->setLowWaterMark(acked->pbMessageHeader.lowWaterMark());
    h->ackFlag = kUnusedAckType;
    h->messageType = kAck;
    ack->message->mgMessageHeader = acked->mgMessageHeader;
    // Built now, as the group stands; sent once the pass's other due jobs ran (the
    // group's own pass among them, with its clients' notices).
    if (holdingAcks)
        heldAcks.push_back({n, ack});
    else
        send_ack(n, ack);
}

int pbs_lazy_ack(MGGroup *group, PBContainer *container, unsigned delayMs)
{
    TraceBlock block(TRACE_BLOCK, "pbs_lazy_ack");
    PBS_REQUIRE(NULL != group && NULL != container && NULL != container->message,
                "NULL != group && NULL != container && NULL != container->message");
    if (group->weAreTheGL)
        return 0;
    const PBMessageHeader *pbH = &container->header();
    PBS_REQUIRE(kMetagroupBroadcast == pbH->messageType || kSupplicantBroadcast == pbH->messageType,
                "kMetagroupBroadcast == pbH->messageType || kSupplicantBroadcast == pbH->messageType");
    if (pbH->group() != group->currentGroupToken)
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Message and group have different group ids" << endl;
    if (pbH->sequenceNumber() != group->highWaterMark)
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Message is not the latest message in the group" << endl;
    if (group->pbLazyAck != nullptr)
        group->pbLazyAck->reschedule(container, delayMs);
    else
        new PBLazyAck(group, container, delayMs);
    return 0;
}

int pbs_NACK_this(NodeNum node, PBContainer *m, EPBNackReasonCodes reason)
{
    const PBMessageBuffer *refused = m->message;
    const uint8_t type = refused->pbMessageHeader.messageType;
    if ((type == kNack || type == kAck) && reason != kPBImBacklevel) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Asked to nack a NACK -- ignoring request" << endl;
        return 0;
    }
    auto *c = new PBContainer(kPBNackPayloadLength);
    if (reason != kPBImBacklevel) {
        c->message->pbMessageHeader = refused->pbMessageHeader;
        c->message->mgMessageHeader = refused->mgMessageHeader;
        if (reason == kPBYouAreBacklevel) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Sending kPBYouAreBacklevel NACK to node " << node
                         << " with message level " << static_cast<unsigned>(refused->daemonReleaseLevel) << endl;
            c->message->daemonReleaseLevel = refused->daemonReleaseLevel;
        }
    } else {
        pbBuildMessageHeader(PBstatic.grovelGroup, c, 0);
        c->message->mgMessageHeader = refused->mgMessageHeader;
    }
    c->message->pbMessageHeader.messageType = kNack;
    // The reason in the NACK's own byte order, the refused header as it came, and two
    // bytes of nothing (zero, not what the heap held).
    c->setPayloadU32(0, reason);
    memcpy(c->PayloadAddr() + 4, &refused->pbMessageHeader, sizeof(PBMessageHeader));
    c->PayloadAddr()[18] = 0;
    c->PayloadAddr()[19] = 0;
    auto *pending = new PBPendingMessage(node, c);
    const int rc = PBPrmSendTo(node, c->message, static_cast<int>(c->WireLength()), pending->Handle(), kPBPrmOutOfBand);
    if (rc != PRM_SUCCESS && pbs_send_failed("PrmSentTo() failed with rc = ", rc, kPBPrmOutOfBand))
        delete pending;
    _traceStream << TRACE_FYI << GRSV_HERE << "Sent node " << node << " a NACK in " << c << endl;
    c->DecrementReferenceCount();
    return 0;
}
