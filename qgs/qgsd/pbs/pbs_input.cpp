// Receiving: one message per readiness of the library's socket, read into the layer's
// receive container and checked (code level, domain, group, sender) before anything acts
// on it. Broadcasts are delivered to the meta groups strictly in order and once each:
// early ones wait in the group's future-message cache (bounded: later ones are fetched
// again by selective ARQ), old ones and duplicates are dropped or acknowledged. The
// receive container itself becomes the delivered or held message; a new one is made
// only then.
#include <pbs.h>

#include <string.h>

#include <grsv_codelevel.h>
#include <grsv_domain.h>
#include <grsv_trace.h>

#include "pbs_internal.h"

namespace {

// Without the hook the count is 0, and the trace threshold in pbs_inhale_input_message falls to
// its constant part.
int configured_nodes()
{
    return pbs_listener().configuredNodes != nullptr ? pbs_listener().configuredNodes() : 0;
}

// The last return code of the library's read; the counter after it says how many times in a row
// that code has come. Together they thin out the trace of repeated bad messages.
int prm_last_rc = 0;
int prm_cnt_after_reset = 0;
// Counts input dropped as malformed, impossible or beyond the cache limit. It only grows, and
// pbs_refused_messages reports it.
int refusedMessages = 0;

// A group's future-message cache holds at most this many broadcasts ahead of its HWM.
constexpr int kPBMaxFutureMessages = 1024;

PBDomainInfo *domain_record(const DomainId &d)
{
    // Older ids and the wildcard record are searched too, so messages sent during a change of
    // domain or from outside it still find their group.
    for (PBDomainInfo *r = PBstatic.domainInfoList; r != nullptr; r = r->next)
        if (r->domainID == d)
            return r;
    return nullptr;
}

// A NACK counts as the node holding everything the leader sent.
void nack_marks(MGGroup *g, MGNodeInfo *entry)
{
    if (!g->weAreTheGL || entry == nullptr)
        return;
    // The earlier mark is kept because only it tells whether this node was holding the low-water
    // mark back. With marks 10 and 14, a node at 10 jumps to 14, and the recalculation then
    // depends on the remaining members.
    const SequenceNum old = entry->highWaterMark;
    entry->highWaterMark = g->highWaterMark;
    if (!g->groupIsInRecovery && (old == g->lowWaterMark || old.isAbsent()))
        pbs_recalc_group_LWM(g);
}

} // namespace

// An optional hook that is asked after a message has been read and before it is processed. False
// drops the message, and its container is used for the next read.
bool (*pbs_receive_filter)(NodeNum, const PBContainer *) = nullptr;

// The result of pbs_process_input_message settles who has the container. On 1 it has been
// delivered, cached or released and must be replaced before the next read; on 0, as on every error
// path here, the same container is read into again.
void pbs_inhale_input_message()
{
    TraceBlock block(TRACE_BLOCK, "pbs_inhale_");
    PBContainer *c = PBstatic.nextContainer;
    int node = -1;
    // Goes in as the room available and comes back as the length received.
    int length = static_cast<int>(kPBHeaderLength + kPBPayloadLength);
    unsigned int flags = 0;
    const int rc = PBPrmRecvFrom(&node, c->message, &length, &flags);
    if (rc != prm_last_rc)
        prm_cnt_after_reset = 0;
    ++prm_cnt_after_reset;
    prm_last_rc = rc;
    if (rc == 0) {
        // The library writes at most what it was given; a length it reports beyond that,
        // or one shorter than a head, is refused rather than trusted.
        if (length < 0 || node < 0 || node >= 0xFFFF || !c->TakeReceived(static_cast<unsigned>(length))) {
            ++refusedMessages;
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Node " << node << " sent a message of " << length
                         << " bytes. Ignored." << endl;
            return;
        }
        _traceStream << TRACE_FYI << GRSV_HERE << "Node " << node << " sent us " << c << endl;
        if (pbs_receive_filter != nullptr && !pbs_receive_filter(static_cast<NodeNum>(node), c))
            return;
        if (pbs_process_input_message(static_cast<NodeNum>(node), c) == 1)
            PBstatic.nextContainer = new PBContainer(kPBPayloadLength);
        return;
    }
    if (rc == -1 && PrmErrno == PRM_E_BAD_MESSAGE) {
        // With debug tracing each bad message is shown. Otherwise only the first of a run is, and
        // then those beyond a limit that grows with the cluster: for 10 nodes it is 30 * 10 + 200
        // = 500, so the trace resumes at the 501st in a row.
        if (TRACEABLE(TRACE_DEBUG))
            _traceStream << TRACE_DEBUG << GRSV_HERE << "PrmRecvFrom() returns PRM_BADMSG from node " << node
                         << ". Ignored." << endl;
        else if (prm_cnt_after_reset == 1 || prm_cnt_after_reset > 30 * configured_nodes() + 200)
            _traceStream << TRACE_FYI << GRSV_HERE << "PrmRecvFrom() returns PRM_BADMSG from node " << node
                         << ". Ignored." << endl;
        return;
    }
    // Nothing was waiting to be read, which is not worth a trace.
    if (rc == PRM_NODATA)
        return;
    if (rc == PRM_BADSEC) {
        _traceStream << TRACE_FYI << GRSV_HERE << "PrmRecvFrom() detected  a PRM security failure. "
                     << "from node " << node << " Ignored." << PrmStrerror(PrmErrno) << endl;
        return;
    }
    if (TRACEABLE(TRACE_WARNING))
        _traceStream << TRACE_WARNING << GRSV_HERE << "PrmRecvFrom() failed with rc = " << rc << ", PrmErrno = "
                     << PrmErrno << "(" << PrmStrerror(PrmErrno) << "), "
                     << " from node " << node << endl;
}

namespace {

// Answers are owed only to messages that wait for one.
bool expects_answer(const PBMessageHeader &h)
{
    // These five types are requests in themselves; for the rest the acknowledgement flag decides.
    // A message for an unknown domain or group draws a NACK only if this returns true, so a sender
    // that is not waiting gets none.
    switch (h.type()) {
    case kGimeMessage:
    case kPing:
    case kRecover:
    case kSelectiveARQ:
    case kSolicitRecover:
        return true;
    default:
        return pbWantsAcks(h.ackFlag.getAckFlag());
    }
}

bool same_message(const PBContainer *a, const PBContainer *b)
{
    // The lengths are compared first, so the last memcmp reads within both payloads. The whole
    // header counts, which means that two copies with different low-water marks are not the same
    // message.
    return a->payloadLength == b->payloadLength && memcmp(a->message, b->message, sizeof(PBMessageHeader)) == 0 &&
           memcmp(a->PayloadAddr(), b->PayloadAddr(), a->payloadLength) == 0;
}

void deliver_and_release(MGGroup *g, NodeNum n, PBContainer *c)
{
    // The handler runs under the receive container's reference, which is then given up. A caller
    // must not touch c, or a header reference into it, after this call unless it holds another
    // reference.
    tellIncoming(g, n, c);
    c->DecrementReferenceCount();
}

// The pending submission is answered by a broadcast above the number it carried.
void submission_answered(MGGroup *g, const PBMessageHeader &h)
{
    // A submission carries the high-water mark its sender had at the time, so a higher number
    // shows that the leader has moved on since. One sent under 7 is answered by broadcast 8 but
    // not by 7.
    PBContainer *p = g->pendingMessage;
    if (p == nullptr || !(h.sequenceNumber() > p->header().sequenceNumber()))
        return;
    // A pending kMetagroupMessage is answered by either kind of broadcast, any other submission
    // only by a supplicant broadcast.
    if (h.type() != kSupplicantBroadcast && p->header().type() != kMetagroupMessage)
        return;
    g->pendingMessage = nullptr;
    p->DecrementReferenceCount();
    // The two timers serve the submission that has just been dropped. No null is written back
    // here, because their destructors clear the group's pointers.
    if (g->retransmissionTimer != nullptr)
        delete g->retransmissionTimer;
    if (g->pbPendingType1 != nullptr)
        delete g->pbPendingType1;
}

// In-order delivery of c (numbered HWM + 1) and of every held broadcast it makes next.
int deliver_in_order(MGGroup *g, NodeNum n, PBContainer *c)
{
    // Each turn handles one number. With the mark at 5 and 7 and 8 held, the arrival of 6 delivers
    // 6, 7 and 8 and leaves the mark at 8. The result is always 1, as c has been passed on by
    // then.
    for (;;) {
        const PBMessageHeader &h = c->header();
        // The caller has compared the first number, and later turns look up exactly this one, so a
        // mismatch means that the cache or the mark is out of step.
        PBS_REQUIRE(h.sequenceNumber() == g->highWaterMark + 1, "mh->sequenceNumber == mg->highWaterMark+1");
        const EPBAckFlag flag = h.ackFlag.getAckFlag();
        if (flag == kNackableBroadcast) {
            // Neither cached nor counted: the leader reuses the number.
            PBS_REQUIRE(g->isNSGroup() && h.type() == kSupplicantBroadcast,
                        "mg->isNSGroup() && mh->messageType == kSupplicantBroadcast");
            deliver_and_release(g, n, c);
            return 1;
        }
        // The cache and the delivery each need a reference: this one is for the cache, and the one
        // c came with is given up in deliver_and_release.
        c->IncrementReferenceCount();
        if (!g->recoveryCache.append(h.sequenceNumber(), c))
            c->DecrementReferenceCount();
        // Raised before the acknowledgement and the handler, so that whatever they send already
        // carries the new mark.
        ++g->highWaterMark;
        submission_answered(g, h);
        // Where a response is expected the acknowledgement waits for kPBAckDelay, since a
        // submission sent meanwhile acknowledges by its own header. Broadcasts that ask for none
        // are acknowledged once three are outstanding, which lets the low-water mark move on: with
        // it at 10, numbers 11 and 12 pass in silence and 13 starts the delay.
        if (flag == kResponseRequired)
            pbs_lazy_ack(g, c, kPBAckDelay);
        else if (flag == kAckRequired)
            pbs_lazy_ack(g, c, 0);
        else if (flag == kNoAck && (g->highWaterMark - g->lowWaterMark).GetValue() >= 3)
            pbs_lazy_ack(g, c, kPBAckDelay);
        if (g->groupIsInRecovery && g->weAreTheGL) {
            // A broadcast reached a recovering leader: start the recovery over, at once.
            pbs_recovered__NOT(g);
            if (g->solicitRecoverTimer != nullptr)
                g->solicitRecoverTimer->reschedule(0, 0);
        }
        deliver_and_release(g, n, c);
        if (g->groupIsInRecovery && !g->weAreTheGL)
            new PBReRecoverTimer(g); // replaces the one there: the report carries the new HWM
        // Only the very next number is taken from the cache, so the run ends at the first gap.
        PBContainer *next = nullptr;
        if (!g->futureMessages.lookupAndRemove(g->highWaterMark + 1, next))
            return 1;
        c = next;
    }
}

int duplicate_of_latest(MGGroup *g, NodeNum n, PBContainer *c)
{
    // The sender repeated the newest broadcast, so it may have missed our acknowledgement. The
    // answer is given again but nothing is delivered a second time. On 1 the container's reference
    // has been dropped here; on 0 the caller still has it.
    const EPBAckFlag flag = c->header().ackFlag.getAckFlag();
    switch (flag) {
    case kResponseRequired:
        if (g->pendingMessage != nullptr && !g->groupIsInRecovery) {
            // The submission's own header acknowledges: send it again now.
            PBS_REQUIRE(g->retransmissionTimer != 0, "mg->retransmissionTimer != 0");
            g->retransmissionTimer->reschedule(0, 0);
            return 0;
        }
        break;
    case kNoAck:
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Received duplicate type-3 broadcast" << endl;
        return 0;
    case kNackableBroadcast:
        // A NACKable broadcast does not use up its number, so an equal number does not prove a
        // duplicate and the contents are compared. The cached copy must exist while the high mark
        // is above the low one; with equal marks it has been released and there is nothing to
        // compare with.
        if (g->highWaterMark > g->lowWaterMark) {
            PBContainer *cached = nullptr;
            PBS_REQUIRE(g->recoveryCache.lookup(g->highWaterMark, cached), "1==0");
            if (!same_message(cached, c)) {
                _traceStream << TRACE_WEIRD << GRSV_HERE << "Duplicate nackable bcast that is not duplicate" << endl;
                pbs_NACK_this(n, c, kPBNameServerNack);
                return 0;
            }
        }
        break;
    default:
        break;
    }
    // The acknowledgement is made from c, so it comes before the reference is dropped.
    pbs_lazy_ack(g, c, 0);
    c->DecrementReferenceCount();
    return 1;
}

int input_broadcast(MGGroup *g, NodeNum n, PBContainer *c, MGNodeInfo *entry, int senderIsLeader)
{
    const PBMessageHeader &h = c->header();
    const EPBAckFlag flag = h.ackFlag.getAckFlag();
    // This range test relies on the broadcast flags being numbered together, from
    // kResponseRequired to kNackableBroadcast.
    if (flag < kResponseRequired || flag > kNackableBroadcast) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Received broadcast with unknown ACK flag:" << unsigned(flag)
                     << " endian:" << unsigned(h.ackFlag.getEndianType()) << endl;
        pbs_NACK_this(n, c, kPBUnknownACKFlag);
        return 0;
    }
    if (flag == kNackableBroadcast && !(g->isNSGroup() && h.type() == kSupplicantBroadcast)) {
        // Only the name server's takeover is NACKable; from anyone else it is a bad flag,
        // refused aloud: a peer's datagram never ends the daemon.
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Received NACKable broadcast outside the name server's group"
                     << endl;
        pbs_NACK_this(n, c, kPBUnknownACKFlag);
        return 0;
    }
    // A broadcast from a node other than the leader is accepted in two cases: when this node is a
    // leader still recovering, which may have to catch up from its members, and when the group has
    // no mark yet.
    if (!senderIsLeader && !(g->weAreTheGL && g->groupIsInRecovery) && !g->highWaterMark.isAbsent()) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Received broadcast from non-GL node " << n << endl;
        if (expects_answer(h) && g->isNSGroup())
            pbs_NACK_this(n, c, kPBNotGroupLeader);
        return 0;
    }
    if (entry == nullptr || entry->lookingForOrvendal) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Received broadcast from non-member node " << n << endl;
        return 0;
    }
    const SequenceNum s = h.sequenceNumber();
    if (g->highWaterMark.isAbsent()) {
        // Starting one below the arriving number sends it down the in-order path. For s = 30 both
        // marks become 29, and 30 is then delivered as the next one; earlier broadcasts are not
        // asked for.
        g->highWaterMark = s - 1;
        g->lowWaterMark = g->highWaterMark;
    } else {
        // Done before old numbers and duplicates are sorted out, because they too can carry a
        // newer low-water mark.
        pbs_grok_sequence_numbers(g, entry, c, senderIsLeader);
    }
    if (s < g->highWaterMark)
        return 0;
    if (s == g->highWaterMark)
        return duplicate_of_latest(g, n, c);
    if (s > g->highWaterMark + 1) {
        // With the mark at 5 and 8 arriving, 6 and 7 are missing. The request goes out even if 8
        // is already held, since the gap is still open.
        pbs_send_ARQ(g, n, kSelectiveARQ);
        PBContainer *held = nullptr;
        if (g->futureMessages.lookup(s, held))
            return 0;
        if (g->futureMessages.numberOfEntries() >= kPBMaxFutureMessages) {
            // A hostile or runaway sender must not grow the cache; the ARQ fetches it later.
            ++refusedMessages;
            return 0;
        }
        // The cache takes over the receive container's own reference. There is therefore no
        // increment, and the 1 makes the caller provide a new container.
        g->futureMessages.append(s, c);
        return 1;
    }
    return deliver_in_order(g, n, c);
}

int input_message(MGGroup *g, NodeNum n, PBContainer *c, MGNodeInfo *entry, int senderIsLeader)
{
    const PBMessageHeader &h = c->header();
    const bool wildcard = h.domain().nodeNum == kWildCardDomainId;
    // Inside a domain a supplicant message must come from a member. Under the wildcard id a sender
    // without an entry is expected and goes on to the level check.
    if (h.type() == kSupplicantMessage && entry == nullptr && !wildcard) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Ignored message from node " << n << " who isn't in the group"
                     << endl;
        return 0;
    }
    if (h.type() == kSupplicantMessage && wildcard && gCodeLevel.GivenLevelBehindOurs(c->codeLevel.GetCodeLevel()) &&
        !gDomainInfo.DoesDomainAllowMixing()) {
        // The reason depends on the sender's level: from kDallowin upward it is told that it is
        // backlevel, below that it gets kPBImBacklevel.
        pbs_NACK_this(n, c, c->codeLevel.GetCodeLevel() >= CodeLevel::kDallowin ? kPBYouAreBacklevel : kPBImBacklevel);
        return 0;
    }
    if (entry != nullptr && entry->lookingForOrvendal) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Ignored message from undown node " << n << endl;
        return 0;
    }
    // The marks and acknowledgements are used before duplicates are dropped below, so a repeated
    // type-1 message still counts for what its header says.
    pbs_grok_sequence_numbers(g, entry, c, senderIsLeader);
    pbs_deal_with_acks(g, entry, &h);
    PBContainer *p = g->pendingMessage;
    if (p != nullptr && p->header().type() == kSupplicantMessage && h.type() == kSupplicantMessage &&
        !(h.sequenceNumber() < p->header().sequenceNumber()))
        _traceStream << TRACE_FYI << GRSV_HERE << "Have pending type-1, received directed supp message, no action."
                     << endl;
    if (entry != nullptr && h.ackFlag.getAckFlag() == kType1) {
        // Only a number above the last accepted one passes. After 12, both 11 and 12 are discarded
        // and 13 is delivered; an absent lastType1 lets anything through.
        if (!entry->lastType1.isAbsent() && !(h.sequenceNumber() > entry->lastType1)) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Old or duplicate type-1 message discarded" << endl;
            return 0;
        }
        entry->lastType1 = h.sequenceNumber();
    }
    deliver_and_release(g, n, c);
    return 1;
}

int input_nack(MGGroup *g, NodeNum n, PBContainer *c, MGNodeInfo *entry, int senderIsLeader)
{
    const PBMessageHeader &h = c->header();
    uint32_t reason = 0;
    // The reason is the first word of the payload. A NACK too short to hold it is refused before
    // any mark is changed.
    if (!c->payloadU32(0, &reason)) {
        ++refusedMessages;
        _traceStream << TRACE_WEIRD << GRSV_HERE << "NACK of " << c->payloadLength << " payload bytes from node " << n
                     << " ignored" << endl;
        return 0;
    }
    nack_marks(g, entry);
    switch (reason) {
    case kPBUnknownDomain:
    case kPBImAPotatoe:
        pbs_deal_with_acks(g, entry, nullptr);
        // A node of the name server's group outside our domain is taken down there.
        if (entry != nullptr && g->isNSGroup() &&
            (g->weAreTheGL || entry->lookingForOrvendal || g->groupIsInRecovery)) {
            entry->lookingForOrvendal = gkFALSE;
            // When the node is the leader, its ping timer is removed before the node is taken
            // down, so it cannot fire for a leader that is gone.
            if (entry == g->groupGL() && g->rePingTimer != nullptr)
                delete g->rePingTimer;
            pbs_node_down(g, entry);
            if (pbs_listener().nodeIsaPotatoe != nullptr)
                pbs_listener().nodeIsaPotatoe(g, entry);
        }
        break;
    case kPBUnknownGroup:
        // During recovery the leader's not knowing the group is news for the meta-group layer. At
        // other times the NACK is taken as the node's answer to what is pending.
        if (g->groupIsInRecovery && senderIsLeader)
            tellNack(g);
        else
            pbs_deal_with_acks(g, entry, &h);
        break;
    // The reason is worded from the sender's side: here the sender is the older one and we move to
    // its level, while in the next case we are the older one.
    case kPBImBacklevel:
        pbs_change_domain_level(n, c->codeLevel.GetCodeLevel());
        break;
    case kPBYouAreBacklevel:
        pbs_you_are_backlevel();
        break;
    default:
        pbs_deal_with_acks(g, entry, &h);
        break;
    }
    return 0;
}

} // namespace

int pbs_refused_messages()
{
    return refusedMessages;
}

// Moves this daemon to the level that node n runs at. A domain that does not allow mixing and an
// invalid level are both turned away before anything is set; the WOLQ case is only traced and goes
// on.
void pbs_change_domain_level(NodeNum n, CodeLevel::ECodeLevel level)
{
    if (gDomainInfo.IsDomainWOLQ())
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Received kPBImBacklevel NACK in WOLQ domain from node " << n
                     << ".  Strange!" << endl;
    if (!gDomainInfo.DoesDomainAllowMixing()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Ignoring kPBImBacklevel NACK, domain does not allow mixing." << endl;
        return;
    }
    if (!CodeLevel::ValidLevel(level)) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "kPBImBacklevel NACK from node " << n << " names no level ("
                     << unsigned(level) << ")" << endl;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Setting codelevel from kPBImBacklevel NACK from node " << n << "."
                 << endl;
    gCodeLevel.SetCodeLevel(level, 0x800, "gCodeLevel");
    gDomainInfo.SetDomainMix(gkTrueDaemonLevel.GetCodeLevel() == gCodeLevel.GetCodeLevel());
}

// The checks go from sender to code level to domain to group, and only then does the type choose a
// handler. Each refusal returns 0 and leaves c with the caller. The handlers in this file return 1
// only once the reference c came with has been handed on or dropped.
int pbs_process_input_message(NodeNum n, PBContainer *c)
{
    const PBMessageHeader &h = c->header();
    // This daemon never sends to itself: a message that names it as the sender is
    // another's (a local address speaks for no node), and taken as ours it would number
    // the leader's broadcasts or answer for it.
    if (n == gMyNodeId.nodeNum) {
        ++refusedMessages;
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Message naming this daemon (node " << n
                     << ") as its sender ignored" << endl;
        return 0;
    }
    const auto level = static_cast<CodeLevel::ECodeLevel>(c->message->daemonReleaseLevel);
    if (!CodeLevel::ValidLevel(level)) {
        pbs_NACK_this(n, c, kPBImBacklevel);
        return 0;
    }
    // Kept with the container because input_message and input_nack read the sender's level from
    // there.
    c->codeLevel.SetCodeLevel(level, 0, "codeLevel");
    const EPBMessageType type = h.type();
    if (!PBstatic.weAreInADomain) {
        // The library has tied n to its configured addresses; the name server alone
        // listens before a domain forms.
        if (h.group().groupNum == 0 && type >= kMetagroupBroadcast && type <= kSupplicantMessage) {
            // Before a domain forms, the list holds only the wildcard record, so slot 0 is the
            // group pbs_init was given. The message goes straight to its handler, without the
            // sequence checks that need a group's marks.
            PBDomainInfo *first = PBstatic.domainInfoList;
            MGGroup *ns = first != nullptr && first->numGroupEntries > 0 ? first->groupTable[0].group : nullptr;
            if (ns == nullptr)
                return 0;
            deliver_and_release(ns, n, c);
            return 1;
        }
        // Neither a NACK nor an acknowledgement is answered with a NACK, or two daemons outside a
        // domain could go on refusing each other without end.
        if (type == kNack) {
            uint32_t reason = 0;
            if (c->payloadU32(0, &reason) && reason == kPBImBacklevel)
                pbs_change_domain_level(n, level);
        } else if (type != kAck) {
            pbs_NACK_this(n, c, kPBImAPotatoe);
        }
        return 0;
    }
    PBDomainInfo *record = domain_record(h.domain());
    if (record == nullptr) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Input message received with unknown domain-ID (" << h.domain()
                     << ")" << endl;
        if (expects_answer(h))
            pbs_NACK_this(n, c, kPBUnknownDomain);
        return 0;
    }
    const GroupId gid = h.group();
    // The number comes from the message, so it is compared with the table's count before it is
    // used as an index.
    MGGroup *g = gid.groupNum < record->numGroupEntries ? record->groupTable[gid.groupNum].group : nullptr;
    // A matching slot is not enough: a group number can be used again, and a message for the
    // earlier group must not reach the later one. The whole token is therefore compared.
    if (g == nullptr || g->currentGroupToken != gid) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Input message received with unknown group-ID (" << gid << ")"
                     << endl;
        if (expects_answer(h))
            pbs_NACK_this(n, c, kPBUnknownGroup);
        return 0;
    }
    // The entry is null for a sender that is not a member, and for one left out as failed. The
    // message is still passed on, and the handlers decide what such a sender may do.
    MGNodeInfo *entry = MGGroupsInNode::lookup(gid.groupNum, n, kOmitFailedNodes);
    // Without the null test, a group that has no leader would take an unknown sender for one.
    const int senderIsLeader = entry != nullptr && entry == g->groupGL();
    switch (type) {
    case kAck:
        // Only what this leader has numbered can be acknowledged (a recovering leader may
        // still lack what its members hold).
        if (g->weAreTheGL && !g->groupIsInRecovery && h.sequenceNumber() > g->highWaterMark) {
            ++refusedMessages;
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Node " << n << " acknowledged number " << h.sequenceNumber()
                         << " above the HWM (" << g->highWaterMark << ") of group " << gid << "; ignored" << endl;
            return 0;
        }
        pbs_grok_sequence_numbers(g, entry, c, senderIsLeader);
        pbs_deal_with_acks(g, entry, &h);
        return 0;
    case kMetagroupBroadcast:
    case kSupplicantBroadcast:
        return input_broadcast(g, n, c, entry, senderIsLeader);
    case kMetagroupMessage:
    case kSupplicantMessage:
        return input_message(g, n, c, entry, senderIsLeader);
    case kNack:
        return input_nack(g, n, c, entry, senderIsLeader);
    case kGimeMessage:
    case kPing:
    case kPingResponse:
    case kRecover:
    case kSelectiveARQ:
    case kSolicitRecover:
        return pbs_input_request(g, n, c, entry, senderIsLeader);
    default:
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Input message received with unknown message type:"
                     << unsigned(type) << endl;
        pbs_NACK_this(n, c, kPBUnknownMessageType);
        return 0;
    }
}
