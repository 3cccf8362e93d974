// Receiving: one message per readiness of the library's socket, read into the layer's
// receive container. What is handled of it so far is the leader's side of answers:
// acknowledgements and NACKs of a known domain and group record the sender's marks and
// count against the pending broadcast; every other message is dropped with a line until
// the rest of the input side joins.
#include <pbs.h>

#include <grsv_name_server.h>
#include <grsv_trace.h>

#include "pbs_internal.h"

namespace {

int prm_last_rc = 0;
int prm_cnt_after_reset = 0;

PBDomainInfo *domain_record(const DomainId &d)
{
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
    const SequenceNum old = entry->highWaterMark;
    entry->highWaterMark = g->highWaterMark;
    if (!g->groupIsInRecovery && (old == g->lowWaterMark || old.isAbsent()))
        pbs_recalc_group_LWM(g);
}

} // namespace

void pbs_inhale_input_message()
{
    TraceBlock block(TRACE_BLOCK, "pbs_inhale_");
    PBContainer *c = PBstatic.nextContainer;
    int node = -1;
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
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Node " << node << " sent a message of " << length
                         << " bytes. Ignored." << endl;
            return;
        }
        _traceStream << TRACE_FYI << GRSV_HERE << "Node " << node << " sent us " << c << endl;
        if (pbs_process_input_message(static_cast<NodeNum>(node), c) == 1)
            PBstatic.nextContainer = new PBContainer(kPBPayloadLength);
        return;
    }
    if (rc == -1 && PrmErrno == PRM_E_BAD_MESSAGE) {
        if (TRACEABLE(TRACE_DEBUG))
            _traceStream << TRACE_DEBUG << GRSV_HERE << "PrmRecvFrom() returns PRM_BADMSG from node " << node
                         << ". Ignored." << endl;
        else if (prm_cnt_after_reset == 1 || prm_cnt_after_reset > 30 * gNS.GetNumberOfConfiguredNodes() + 200)
            _traceStream << TRACE_FYI << GRSV_HERE << "PrmRecvFrom() returns PRM_BADMSG from node " << node
                         << ". Ignored." << endl;
        return;
    }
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

int pbs_process_input_message(NodeNum n, PBContainer *c)
{
    const PBMessageHeader &h = c->header();
    const EPBMessageType type = h.type();
    if (type != kAck && type != kNack) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Input message of type " << type << " from node " << n
                     << " not taken" << endl;
        return 0;
    }
    if (!PBstatic.weAreInADomain)
        return 0;
    PBDomainInfo *record = domain_record(h.domain());
    if (record == nullptr) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Input message received with unknown domain-ID (" << h.domain()
                     << ")" << endl;
        return 0;
    }
    const GroupId gid = h.group();
    MGGroup *g = gid.groupNum < record->numGroupEntries ? record->groupTable[gid.groupNum].group : nullptr;
    if (g == nullptr || g->currentGroupToken != gid) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Input message received with unknown group-ID (" << gid << ")"
                     << endl;
        return 0;
    }
    MGNodeInfo *entry = MGGroupsInNode::lookup(gid.groupNum, n, kOmitFailedNodes);
    const int senderIsLeader = entry != nullptr && entry == g->groupGL();
    if (type == kAck) {
        pbs_grok_sequence_numbers(g, entry, c, senderIsLeader);
        pbs_deal_with_acks(g, entry, &h);
        return 0;
    }
    uint32_t reason = 0;
    if (!c->payloadU32(0, &reason)) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "NACK of " << c->payloadLength << " payload bytes from node " << n
                     << " ignored" << endl;
        return 0;
    }
    nack_marks(g, entry);
    switch (reason) {
    case kPBUnknownDomain:
    case kPBImAPotatoe:
        pbs_deal_with_acks(g, entry, nullptr);
        break;
    case kPBUnknownGroup:
        if (g->groupIsInRecovery && senderIsLeader)
            MGNack(g);
        else
            pbs_deal_with_acks(g, entry, &h);
        break;
    case kPBImBacklevel:
    case kPBYouAreBacklevel:
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Code-level NACK from node " << n << " not taken" << endl;
        break;
    default:
        pbs_deal_with_acks(g, entry, &h);
        break;
    }
    return 0;
}
