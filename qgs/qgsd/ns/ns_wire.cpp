// The name server's wire checks: what a received container must be before any handler
// copies a body out of it. Every size is a table entry compared with payloadLength in 32
// bits; a named body's NUL and a dump's chain are looked for only inside the payload, so a
// handler never reads a byte the sender did not send.
#include <grsv_ns_messages.h>

#include <stdio.h>
#include <string.h>

#include <grsv_mg_messages.h>
#include <grsv_trace.h>

using namespace NsMsg;

namespace {

unsigned long droppedCount = 0;

struct TypeRow {
    uint32_t word;
    const char *name;
    unsigned size;   // fixed size, or the part besides the name, or a dump's header
    unsigned nameAt; // a named type's name offset, else 0
};

const TypeRow kTypes[] = {
    {kLookup, "kLookup", 32, 20},
    {kLookupResponse, "kLookupResponse", 32, 20},
    {kUpdate, "kUpdate", 16, 10},
    {kDelete, "kDelete", 14, 8},
    {kProclaim, "kProclaim", 64, 0},
    {kGrovel, "kGrovel", 10, 0},
    {kMyLeaderIs, "kMyLeaderIs", 16, 0},
    {kAbort, "kAbort", 12, 0},
    {kInsertPhase1, "kInsertPhase1", 0, 0},
    {kDumpStateV1, "kDumpStateV1", 14, 0},
    {kDieDomainDie, "kDieDomainDie", 52, 0},
    {kDumpState, "kDumpState", kNsWordSize + sizeof(NsDumpStateHeader), 0},
    {kTakeOverPhase1, "kTakeOverPhase1", 16, 0},
    {kTakeOverPhase2, "kTakeOverPhase2", 0, 0},
    {kTakeOverCommit, "kTakeOverCommit", 12, 0},
};

const TypeRow *row(uint32_t word)
{
    for (const TypeRow &r : kTypes)
        if (r.word == word)
            return &r;
    return nullptr;
}

NsChecked drop()
{
    ++droppedCount;
    return NsChecked{kNsDropped, 0, 0};
}

// The current dump: numberOfGroups entries from firstGroupOffset along nextGroupOffset,
// each entry and each name's NUL inside the body. The chain only moves forward and the
// count is bounded by what the body can hold, so a walk is as long as the message.
bool dumpWhole(const uint8_t *body, uint32_t bodyLength)
{
    NsDumpStateHeader h;
    memcpy(&h, body, sizeof h);
    const uint32_t n = h.numberOfGroups;
    if (n == 0)
        return h.firstGroupOffset == 0 || h.firstGroupOffset == sizeof h;
    if (h.firstGroupOffset != sizeof h || n > (bodyLength - sizeof h) / sizeof(NsDumpStateGroup))
        return false;
    uint32_t at = sizeof h;
    for (uint32_t i = 0; i < n; ++i) {
        if (at + sizeof(NsDumpStateGroup) > bodyLength)
            return false;
        NsDumpStateGroup g;
        memcpy(&g, body + at, sizeof g);
        if (g.nameOffset < sizeof h || g.nameOffset >= bodyLength ||
            memchr(body + g.nameOffset, 0, bodyLength - g.nameOffset) == nullptr)
            return false;
        if (i + 1 < n && g.nextGroupOffset <= at)
            return false;
        at = g.nextGroupOffset;
    }
    return true;
}

// A name-server payload of a received type: its size and, by type, its name or counts.
bool bodyWhole(const TypeRow &r, const uint8_t *p, uint32_t length)
{
    if (length < r.size)
        return false;
    if (r.nameAt != 0) {
        const void *nul = memchr(p + r.nameAt, 0, length - r.nameAt);
        if (nul == nullptr)
            return false;
        const uint32_t nameLength = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - (p + r.nameAt));
        return length >= nameLength + r.size;
    }
    if (r.word == kDumpState)
        return dumpWhole(p + kNsDumpStateBodyAt, length - kNsDumpStateBodyAt);
    return true;
}

bool metaGroupWhole(uint8_t mgType, const PBContainer *c)
{
    switch (mgType) {
    case MGLayer::kInsertBcastP1:
        return MGInsertBcastP1SanityCheck(c) && c->header().group().GetGroupNum() == 0;
    case MGLayer::kInsertCommit:
        return MGInsertCommitSanityCheck(c);
    case MGLayer::kDeleteBcast:
    case MGLayer::kTakeOverBcastP2:
        return MGDeleteSanityCheck(c);
    default:
        return false;
    }
}

} // namespace

TraceStream &operator<<(TraceStream &ts, ENsMsgType t)
{
    const TypeRow *r = row(t);
    return ts << "NsMsg::ENsMsgType(" << static_cast<unsigned>(t) << "):" << (r ? r->name : "Undefined ");
}

unsigned NsPayloadSize(uint32_t word)
{
    const TypeRow *r = row(word);
    return r ? r->size : 0;
}

unsigned NsNameOffset(uint32_t word)
{
    const TypeRow *r = row(word);
    return r ? r->nameAt : 0;
}

NsChecked NsCheckIncoming(NodeNum source, const PBContainer *c)
{
    if (c == nullptr || c->message == nullptr)
        return drop();
    const uint8_t level = c->message->daemonReleaseLevel;
    const uint8_t type = c->message->pbMessageHeader.messageType;
    if (!CodeLevel::ValidLevel(static_cast<CodeLevel::ECodeLevel>(level))) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Dropping a message of code level " << static_cast<int>(level)
                     << " from node " << source << endl;
        return drop();
    }
    if (type == kMetagroupBroadcast) {
        const uint8_t mgType = c->message->mgMessageHeader;
        if (mgType != MGLayer::kInsertBcastP1 && mgType != MGLayer::kInsertCommit &&
            mgType != MGLayer::kDeleteBcast && mgType != MGLayer::kTakeOverBcastP2) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "Invalid mgMessageHeader " << static_cast<int>(mgType)
                         << " from node " << source << endl;
            return drop();
        }
        if (!metaGroupWhole(mgType, c)) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "Dropping a malformed "
                         << static_cast<MGLayer::EMGMessageType>(mgType) << " from node " << source << endl;
            return drop();
        }
        return NsChecked{kNsMetaGroup, 0, mgType};
    }
    if (type != kSupplicantBroadcast && type != kSupplicantMessage) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Invalid pbMessageHeader.messageType " << static_cast<int>(type)
                     << " from node " << source << endl;
        return drop();
    }
    const uint8_t *p = c->PayloadAddr();
    uint32_t word = 0;
    if (c->payloadLength < kNsWordSize) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Dropping a name-server message of " << c->payloadLength
                     << " bytes from node " << source << endl;
        return drop();
    }
    memcpy(&word, p, sizeof word);
    const TypeRow *r = row(word);
    if (r == nullptr || r->size == 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Invalid ENsMsgType enum " << word << " from node " << source
                     << endl;
        return drop();
    }
    // The older dump is the meta groups' group dump under our word: their check reads it.
    if (word == kDumpStateV1 ? !MGGroupDumpSanityCheck(c) : !bodyWhole(*r, p, c->payloadLength)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Dropping a short or malformed " << static_cast<ENsMsgType>(word)
                     << " of " << c->payloadLength << " bytes from node " << source << endl;
        return drop();
    }
    return NsChecked{kNsMessage, word, 0};
}

unsigned long NsDroppedCount()
{
    return droppedCount;
}

const char *NsMessageName(const PBContainer *c)
{
    uint32_t word = 0;
    memcpy(&word, c->PayloadAddr(), sizeof word);
    return reinterpret_cast<const char *>(c->PayloadAddr() + NsNameOffset(word));
}

void NsReadFFDC(const char (&field)[kFFDCIDSize], uint8_t senderLevel, char (&out)[kFFDCIDSize])
{
    out[0] = '\0';
    if (senderLevel < kFFDCLevel || memchr(field, 0, kFFDCIDSize) == nullptr)
        return;
    memcpy(out, field, kFFDCIDSize);
}

char *getDomainIdString(const NodeId &id, char *buf)
{
    if (id.nodeIncarnation.isAbsent())
        snprintf(buf, 100, "Id=%u.Nil", static_cast<unsigned>(id.nodeNum));
    else
        snprintf(buf, 100, "Id=%u.%u", static_cast<unsigned>(id.nodeNum),
                 static_cast<unsigned>(id.nodeIncarnation.GetValue()));
    return buf;
}
