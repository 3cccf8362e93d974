// What a daemon does on receipt of the protocol's requests: resending broadcasts from
// its recovery cache to a node that lacks them (kGimeMessage, kSelectiveARQ, a recovery
// report behind the leader), counting the recovery reports of a new leader's members,
// reporting when solicited, answering pings in the name server's group. Answers go only
// to nodes of the group, and at most kAnswersPerSecond datagrams a second to one node: a
// request costs its sender one datagram and may cost us a whole cache of resends, so a
// flood must not make this daemon an amplifier.
#include <pbs.h>

#include <stdlib.h>

#include <grsv_domain.h>
#include <grsv_exit.h>
#include <grsv_mark_file.h>
#include <grsv_trace.h>

#include "pbs_internal.h"

namespace {

constexpr int kAnswersPerSecond = 100;
// A selective ARQ lists what its sender holds ahead of its mark; more than this is no
// cache of ours.
constexpr unsigned kMaxArqNumbers = 256;

struct AnswerWindow {
    long second = -1;
    int count = 0;
};
AnswerWindow answerWindows[PBPendingMessage::kNodes];
int answersRefused = 0;

// One more answer to node n in the current second of the dispatcher's clock.
bool may_answer(NodeNum n)
{
    if (n >= PBPendingMessage::kNodes)
        return false;
    AnswerWindow &w = answerWindows[n];
    const long now = static_cast<long>(DelayedJob::getCurrentTime()->sec);
    if (w.second != now) {
        w.second = now;
        w.count = 0;
    }
    if (w.count >= kAnswersPerSecond) {
        if (answersRefused++ % 1000 == 0)
            _traceStream << TRACE_WARNING << GRSV_HERE << "Node " << n << " asks more than " << kAnswersPerSecond
                         << " times a second; not answered" << endl;
        return false;
    }
    ++w.count;
    return true;
}

void node_has_answered(MGGroup *g, MGNodeInfo *entry)
{
    entry->lookingForOrvendal = gkFALSE;
    if (entry == g->groupGL() && g->rePingTimer != nullptr)
        delete g->rePingTimer;
    if (pbs_listener().nodeIsQuelm != nullptr)
        pbs_listener().nodeIsQuelm(g, entry);
}

// Resends from the recovery cache what the requester lacks: from its mark + 1 (or only
// our HWM when it has none) to our HWM, skipping what its list says it holds.
void answer_request(MGGroup *g, NodeNum n, PBContainer *c, MGNodeInfo *entry)
{
    const PBMessageHeader &h = c->header();
    if (entry == nullptr) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Received ARQ from node " << n << " that's not in group G="
                     << g->currentGroupToken << ", so I'm ignoring him" << endl;
        return;
    }
    const SequenceNum mark = h.sequenceNumber();
    if (!mark.isAbsent() && !entry->highWaterMark.isAbsent() && mark < entry->highWaterMark) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Received ARQ from node " << n << " with an HWM (" << mark
                     << ") less than last reported HWM (" << entry->highWaterMark << "), so I'm ignoring him" << endl;
        return;
    }
    if (g->highWaterMark.isAbsent() || g->lowWaterMark.isAbsent()) {
        // Nothing broadcast yet: nothing to resend, and no number to walk to.
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Received ARQ from node " << n
                     << " while this group has sent nothing" << endl;
        return;
    }
    SequenceNum s = mark.isAbsent() ? g->highWaterMark : mark + 1;
    if (!(s > g->lowWaterMark)) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Received ARQ from node " << n << " that's hopelessly out-of-date"
                     << endl;
        // Everything up to the LWM is released: one line for the lot, not one a number,
        // since a peer chooses how far behind it claims to be.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Message " << s << " missing from recovery cache (and up to "
                     << g->lowWaterMark << ")" << endl;
        s = g->lowWaterMark + 1;
    }
    // Read within the body only, and no further than a cache of ours could reach.
    unsigned listed = c->payloadLength / 2;
    if (listed > kMaxArqNumbers)
        listed = kMaxArqNumbers;
    unsigned at = 0;
    for (; !(s > g->highWaterMark); ++s) {
        while (at < listed && SequenceNum(c->payloadU16(2 * at)) < s)
            ++at; // numbers below the walk (an odd list) must not stop the matching
        if (at < listed && c->payloadU16(2 * at) == s.GetValue()) {
            ++at;
            _traceStream << TRACE_FYI << GRSV_HERE << "ARQ: supposedly has sn=[" << s << "]" << endl;
            continue;
        }
        _traceStream << TRACE_FYI << GRSV_HERE << "ARQ: needs sn=[" << s << "]" << endl;
        PBContainer *cached = nullptr;
        if (!g->recoveryCache.lookup(s, cached)) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "Message " << s << " missing from recovery cache" << endl;
            continue;
        }
        // Each resend is one answer: a request must not cost us more than the limit.
        if (!may_answer(n))
            return;
        pbBuildMessageHeader(g, cached, kPBLeaveSeqNumAlone);
        auto *tracker = new PBPrmTrackingObject(cached);
        const int rc = PBPrmSendTo(n, cached->message, static_cast<int>(cached->WireLength()), tracker->Handle(),
                                   kPBPrmOutOfBand);
        if (rc != PRM_SUCCESS) {
            if (pbs_send_failed("PrmSendTo() failed with rc = ", rc, kPBPrmOutOfBand))
                tracker->DropUnsent();
            continue;
        }
        _traceStream << TRACE_FYI << GRSV_HERE << "Sent node " << n << " a replacement copy of " << cached << endl;
    }
}

void recovery_report(MGGroup *g, NodeNum n, PBContainer *c, MGNodeInfo *entry)
{
    if (!g->weAreTheGL) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Discarded a seemingly spurious RECOVER message" << endl;
        return;
    }
    if (!g->groupIsInRecovery) {
        if (entry != nullptr) {
            answer_request(g, n, c, entry);
        } else {
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Received a RECOVER message from a node not in our group"
                         << endl;
            pbs_NACK_this(n, c, kPBYoureNotInMyGroup);
        }
        return;
    }
    if (entry == nullptr || !entry->pendingRecover)
        return;
    const SequenceNum s = c->header().sequenceNumber();
    if (s.isAbsent() || s < g->highWaterMark) {
        answer_request(g, n, c, entry);
        return;
    }
    if (s > g->highWaterMark) {
        if (may_answer(n))
            pbs_send_ARQ(g, n, kGimeMessage);
        return;
    }
    if (entry->lookingForOrvendal)
        node_has_answered(g, entry);
    pbs_grok_sequence_numbers(g, entry, c, 0);
    entry->pendingRecover = gkFALSE;
    if (g->pendingRecoverCount > 0)
        --g->pendingRecoverCount;
    if (g->pendingRecoverCount != 0)
        return;
    if (!g->isNSGroup()) {
        g->groupIsInRecovery = gkFALSE;
        pbs_recalc_group_LWM(g);
    }
    if (g->solicitRecoverTimer != nullptr)
        delete g->solicitRecoverTimer;
    g->futureMessages.removeMultiple(pbs_blow_em_all_away);
    tellRecovered(g);
}

void solicitation(MGGroup *g, NodeNum n, MGNodeInfo *, int senderIsLeader)
{
    if (!senderIsLeader) {
        if (g->isNSGroup()) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Node " << n << " isn't the NS, so I won't send a RECOVER"
                         << endl;
            return;
        }
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Node " << n << " isn't the GL, but I'll humor him" << endl;
        if (may_answer(n))
            pbs_send_ARQ(g, n, kRecover);
        return;
    }
    if (g->groupIsInRecovery) {
        new PBReRecoverTimer(g); // replaces the one there: reports on the next pass
        return;
    }
    _traceStream << TRACE_WEIRD << GRSV_HERE << "and I thought the group was already recovered..." << endl;
    if (may_answer(n))
        pbs_send_ARQ(g, n, kRecover);
}

} // namespace

int pbs_refused_answers()
{
    return answersRefused;
}

[[noreturn]] void pbs_you_are_backlevel()
{
    const char *text = gDomainInfo.IsDomainWOLQ()      ? "Received kPBYouAreBacklevel NACK in WOLQ domain!  Can't happen!"
                       : gDomainInfo.IsDomainCLUSTER() ? "Received kPBYouAreBacklevel NACK in CLUSTER domain!"
                                                       : "Received kPBYouAreBacklevel NACK in QESA domain!";
    _traceStream << TRACE_ERROR << GRSV_HERE << text << endl;
    Make_MarkFile_To_Die();
    exit(kExitOnBacklevel);
}

int pbs_input_request(MGGroup *g, NodeNum n, PBContainer *c, MGNodeInfo *entry, int senderIsLeader)
{
    const PBMessageHeader &h = c->header();
    switch (h.type()) {
    case kGimeMessage:
        answer_request(g, n, c, entry);
        break;
    case kSelectiveARQ:
        if (!g->weAreTheGL)
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Received a Selective ARQ and we are not the GL" << endl;
        answer_request(g, n, c, entry);
        break;
    case kRecover:
        recovery_report(g, n, c, entry);
        break;
    case kSolicitRecover:
        solicitation(g, n, entry, senderIsLeader);
        break;
    case kPing:
        if (h.group().groupNum != 0)
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Node " << n << " pinged us on a group other than the NSMG"
                         << endl;
        else if (entry != nullptr && may_answer(n))
            pbs_send_ARQ(g, n, kPingResponse);
        break;
    case kPingResponse:
        if (h.group().groupNum != 0)
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Node " << n
                         << " responded to a ping on a group other than the NSMG" << endl;
        else if (entry != nullptr && entry->lookingForOrvendal)
            node_has_answered(g, entry);
        break;
    default:
        break;
    }
    return 0;
}
