// The two exchanges that concern a whole domain, a member's side and the die: the state
// dump a member sends the new name server after a takeover (in the format its code level
// allows) and the die-domain-die broadcast that dissolves a domain, with the handler that
// ends a member half a second later. The new name server's side of the dump, which
// merges into the group-id table, is ns_dump_merge.cpp (linked with that table).
#include <grsv_ns.h>
#include <grsv_ns_messages.h>

#include <string.h>

#include <vector>

#include <grsv_codelevel.h>
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_tables.h>
#include <grsv_trace.h>
#include <pbs.h>

using namespace NsMsg;

namespace {

// The body's u16 offsets (and the payload's u16 length) bound a current dump.
constexpr uint32_t kMaxDump = 0xFFFF;

DomainId headDomain(const PBContainer *c)
{
    return c->header().domain();
}

uint32_t nameLength(MGGroup *g)
{
    return static_cast<uint32_t>(strlen(g->name.getText()));
}

// The current format. Groups are taken in walk order while the dump's offsets can still
// address them; one that cannot is left out and traced, never a daemon ended for it.
PBContainer *buildCurrentDump()
{
    int walked = 0;
    std::vector<MGGroup *> dumped;
    uint32_t size = kNsWordSize + sizeof(NsDumpStateHeader);
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext()) {
        ++walked;
        if (!g->NS_GroupIsDumpable())
            continue;
        if (size + sizeof(NsDumpStateGroup) + nameLength(g) + 1 > kMaxDump) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << g->name << ":left out of the dump, it is full" << endl;
            continue;
        }
        dumped.push_back(g);
        size += sizeof(NsDumpStateGroup) + nameLength(g) + 1;
    }
    MGGroup::endIteration();
    if (walked != MGGroup::numberOfGroups())
        _traceStream << TRACE_WARNING << GRSV_HERE << "The collection of MGGroups is inconsistent"
                     << " i = " << walked << " MGGroup::numberOfGroups() = " << MGGroup::numberOfGroups() << endl;

    PBContainer *c = MGCreateMessage(static_cast<uint16_t>(size), MGLayer::EMGMessageType(0), kSupplicantMessage);
    uint8_t *p = c->PayloadAddr();
    uint8_t *body = p + kNsDumpStateBodyAt;
    const uint32_t word = kDumpState;
    memcpy(p, &word, sizeof word);
    NsDumpStateHeader h{};
    h.numberOfGroups = static_cast<uint16_t>(dumped.size());
    h.firstGroupOffset = dumped.empty() ? 0 : sizeof h;
    memcpy(body, &h, sizeof h);

    uint32_t entryAt = sizeof h;
    uint32_t nameAt = sizeof h + sizeof(NsDumpStateGroup) * dumped.size();
    for (size_t i = 0; i < dumped.size(); ++i) {
        MGGroup *g = dumped[i];
        const Boolean gl = g->amIGL();
        NsDumpStateGroup e{};
        e.groupId = NsWireId{g->currentGroupToken.groupNum, g->currentGroupToken.groupIncarnation.GetValue()};
        e.seqNum = g->highWaterMark.GetValue();
        e.flags = gl ? 1 : 0;
        e.nameOffset = static_cast<uint16_t>(nameAt);
        // The last entry ends the chain.
        e.nextGroupOffset = i + 1 < dumped.size() ? static_cast<uint16_t>(entryAt + sizeof e) : 0;
        memcpy(body + entryAt, &e, sizeof e);
        memcpy(body + nameAt, g->name.getText(), nameLength(g) + 1);
        _traceStream << TRACE_DEBUG << GRSV_HERE << i << ": " << g->name << " gid = " << g->currentGroupToken
                     << (gl ? " I*AM*GL" : " IamNotGL") << " seqNum = " << g->highWaterMark << " reserved = 0"
                     << endl;
        nameAt += nameLength(g) + 1;
        entryAt += sizeof e;
    }
    if (nameAt + kNsWordSize != size)
        ha_assert("(groupNameOffset + sizeof(NsMsg::nsMsgType)) == sizeOfDumpStateMessage", __FILE__, __LINE__,
                  __DATE__);
    return c;
}

// The older format: the meta groups' own group dump under the name server's word.
PBContainer *buildV1Dump()
{
    PBContainer *c = MGGroupDumpBuild();
    uint8_t *p = c->PayloadAddr();
    const uint32_t word = kDumpStateV1;
    const NsWireId me{gMyNodeId.nodeNum, gMyNodeId.nodeIncarnation.GetValue()};
    memcpy(p, &word, sizeof word);
    memcpy(p + offsetof(NsDumpStateV1Msg, sender), &me, sizeof me);
    return c;
}

} // namespace

void NS::SendDumpStateMessage()
{
    PBContainer *c = gCodeLevel.GetCodeLevel() >= CodeLevel::kBostrane ? buildCurrentDump() : buildV1Dump();
    *pbMessageTypeByte(c) = kSupplicantMessage;
    pbs_submit(nsGroup, c);
    c->DecrementReferenceCount();
}

// ---- die -------------------------------------------------------------------------------------

void NS::BroadcastDieMessage()
{
    PBContainer *c = MGCreateMessage(static_cast<uint16_t>(NsPayloadSize(kDieDomainDie)), MGLayer::EMGMessageType(0),
                                     kSupplicantBroadcast);
    NsDieDomainDieMsgWithFFDC m{};
    m.nsMsgType = kDieDomainDie;
    memcpy(m.ffdc_id, queuedDieFFDCID.id, sizeof m.ffdc_id);
    memcpy(c->PayloadAddr(), &m, sizeof m);
    if (!queuedDieFFDCID.IsEmpty())
        _traceStream << TRACE_FYI << GRSV_HERE << " FFDCID=" << queuedDieFFDCID.id << " is broadcasted." << endl;
    SequenceNum seq(SequenceNum::NaN);
    pbs_broadcast(nsGroup, c, kAckRequired, seq);
    c->DecrementReferenceCount();
}

void NS::NsIncoming(NodeNum source, const NsDieDomainDieMsgWithFFDC &msg, PBContainer *c)
{
    FFDCID ffdc;
    get_FFDC_from_NsDieMsg(msg, c, &ffdc);
    const DomainId theirs = headDomain(c);
    // Only our name server may end us, and only once: a second die would re-arm a timer
    // that is already counting down.
    if (theirs != domainId || source != domainId.nodeNum ||
        !(nsState == kCertain || RecoveringNsState(nsState)) || dieTimer != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Ignoring a DomainDie message. sender = " << source
                     << " domainId = " << theirs << ".  Our domainId = " << domainId << " nsState = " << nsState
                     << " protocolInProgress = " << protocolInProgress
                     << " outstandingBroadcast = " << outstandingBroadcast << endl;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "DomainDie message from " << source << ".  Our domainId = " << domainId
                 << " FFDC=" << ffdc.id << " nsState = " << nsState << " protocolInProgress = " << protocolInProgress
                 << " outstandingBroadcast = " << outstandingBroadcast << ".  We are EXITING!" << endl;
    char theirText[100];
    char myText[100];
    getDomainIdString(theirs, theirText);
    getDomainIdString(domainId, myText);
    new NsDieTimer(NsTimer::kDie, 0, 500000, &ffdc, theirText, myText);
}

// ---- failure identifiers ---------------------------------------------------------------------

namespace {

Boolean readFFDC(const char (&field)[kFFDCIDSize], const PBContainer *c, FFDCID *ffdc, const char *what)
{
    char id[kFFDCIDSize];
    NsReadFFDC(field, c->message->daemonReleaseLevel, id);
    if (id[0] == '\0')
        return gkFALSE;
    ffdc->set(id);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Received a " << what << " Msg with FFDCID=" << id << endl;
    return gkTRUE;
}

} // namespace

Boolean get_FFDC_from_NsDieMsg(const NsDieDomainDieMsgWithFFDC &msg, const PBContainer *c, FFDCID *ffdc)
{
    return readFFDC(msg.ffdc_id, c, ffdc, "DomainDie");
}

Boolean get_FFDC_from_NsProclaimMsg(const NsProclaimMsgWithFFDC &msg, const PBContainer *c, FFDCID *ffdc)
{
    return readFFDC(msg.ffdc_id, c, ffdc, "Proclaim");
}
