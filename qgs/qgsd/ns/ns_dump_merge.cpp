// The new name server's side of the state dump: each member's dump, wanted once per
// takeover, merged into the group-id table and counted towards the commit. The layout was
// checked whole before a handler runs (NsCheckIncoming), so the walks here follow offsets
// the checks have already followed; the handlers only decide whether a dump is wanted.
#include <grsv_ns.h>
#include <grsv_ns_groups.h>
#include <grsv_ns_messages.h>

#include <string.h>

#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_tables.h>
#include <grsv_trace.h>

namespace {

DomainId headDomain(const PBContainer *c)
{
    return c->header().domain();
}

// The sender's entry when its dump is wanted now, else null (traced).
MGNodeInfo *wantedDump(NS &ns, NodeNum source, const PBContainer *c, const char *format)
{
    MGNodeInfo *e = MGGroupsInNode::lookup(kNsGroupNum, source, kOmitFailedNodes);
    const DomainId theirs = headDomain(c);
    if (e != nullptr && e->nodeNum == source && e->needDumpStateMessageFrom && theirs == ns.domainId &&
        ns.nsState == NS::kBecomeNS && ns.protocolInProgress == NS::kTakeOverProtocol)
        return e;
    _traceStream << TRACE_WARNING << GRSV_HERE << "Dropping an unexpected " << format << " dump from " << source
                 << " entry " << (e != nullptr ? static_cast<int>(e->nodeNum) : -1) << " needed "
                 << (e != nullptr ? static_cast<int>(e->needDumpStateMessageFrom) : 0) << " domainId " << theirs
                 << " our domainId " << ns.domainId << " nsState " << ns.nsState << " protocolInProgress "
                 << ns.protocolInProgress << " outstandingBroadcast " << ns.outstandingBroadcast << endl;
    return nullptr;
}

void countDump(NS &ns, MGNodeInfo *e)
{
    e->needDumpStateMessageFrom = 0;
    ++ns.gottenDumpStateMessages;
    ns.CommitTakeOverIfReady();
}

} // namespace

void NS::NsIncoming(NodeNum source, const NsDumpStateMsg &msg, PBContainer *c)
{
    MGNodeInfo *e = wantedDump(*this, source, c, "current");
    if (e == nullptr)
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << "DumpState from " << source << " numberOfGroups "
                 << msg.header.numberOfGroups << " domainId " << headDomain(c) << " our domainId " << domainId
                 << " nsState " << nsState << " protocolInProgress " << protocolInProgress << endl;
    const uint8_t *body = c->PayloadAddr() + kNsDumpStateBodyAt;
    uint32_t at = msg.header.firstGroupOffset;
    for (uint32_t i = 0; i < msg.header.numberOfGroups; ++i) {
        NsDumpStateGroup g;
        memcpy(&g, body + at, sizeof g);
        GroupId id;
        id.groupNum = g.groupId.num;
        id.groupIncarnation = g.groupId.inc;
        NsGroup::LoadState(source, reinterpret_cast<const char *>(body + g.nameOffset), id,
                           (g.flags & 1) ? gkTRUE : gkFALSE, SequenceNum(g.seqNum));
        at = g.nextGroupOffset;
    }
    countDump(*this, e);
}

void NS::NsIncoming(NodeNum source, const NsDumpStateV1Msg &msg, PBContainer *c)
{
    MGNodeInfo *e = wantedDump(*this, source, c, "V1");
    if (e == nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << " msg.sender = " << msg.sender.num << "." << msg.sender.inc
                     << endl;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "DumpState (V1) from " << source << " numberOfGroups "
                 << msg.numberOfRecords << " domainId " << headDomain(c) << " our domainId " << domainId
                 << " nsState " << nsState << " protocolInProgress " << protocolInProgress << endl;
    const uint8_t *records = c->PayloadAddr() + MGWire::kDumpHead;
    for (uint32_t i = 0; i < msg.numberOfRecords; ++i) {
        const MGGroupDump r(records + MGWire::kDumpRecord * i);
        NsGroup::LoadState(source, r.name(), r.groupId(), r.amIGL(), r.seqNum());
    }
    countDump(*this, e);
}
