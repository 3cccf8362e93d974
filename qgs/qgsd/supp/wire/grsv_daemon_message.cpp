// The daemon message object: its five constructors and destructor, the routing of its
// header, the request type of a protocol broadcast, the look-ups it forwards to the
// group's protocol queue, and its trace texts.
#include <grsv_daemon_message.h>

#include <string.h>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <pbs_container.h>

static_assert(kMaxDaemonMessageBytes == kPBPayloadLength, "a daemon message is one container's payload");

// Both counters only grow: the five constructors raise the first and the destructor the second, so
// their difference is the number of message objects alive. Rejected incoming messages are counted
// too.
long SDaemonMessage::numberOfSDaemonMessagesConstructed = 0;
long SDaemonMessage::numberOfSDaemonMessagesDestructed = 0;

namespace {

void traceMessage(SDaemonMessage *m, const TraceLevel &level)
{
    if (!TRACEABLE(level))
        return;
    _traceStream << level;
    m->WriteData(_traceStream);
    _traceStream << endl;
}

// The internal-error stop of what this daemon built itself.
[[noreturn]] void stopOn(SDaemonMessage *m)
{
    // The ffdc call and the trace come before ha_assert because nothing runs after it.
    // MessageBcastType relies on this function not returning, since its default case leaves the
    // local bit unset.
    grsv_send_ffdc_and_wait(gkTRUE, 3);
    traceMessage(m, TRACE_FYI);
    ha_assert("gkFALSE == gkTRUE", __FILE__, __LINE__, __DATE__);
}

// The first fields of a received header into the record of its layout.
template <typename H> void copyHeader(const SWireHeader &h, H *into)
{
    // The proposer is left to the caller because the two layouts differ there: the newer record
    // also takes a client level and a supp level. The template only needs both records to name
    // these eight fields alike.
    into->mMGInfo = h.mgInfo;
    into->mVersion = h.version;
    into->mType = h.type;
    into->mLength = h.length;
    into->mRequest = h.request;
    into->mNode = h.node;
    into->sequence_number = h.sequence;
    into->group_state_level = h.stateLevel;
}

SRequestHeader2 zeroHeader()
{
    SRequestHeader2 h;
    // The memset clears any padding along with the fields, so the bytes later copied out of this
    // record by memcpy are defined. Only the version is filled in.
    memset(&h, 0, sizeof h);
    h.mVersion = ourSuppVersion;
    return h;
}

} // namespace

SDaemonMessage::SDaemonMessage(SGroup *group)
    : type(kJoinRefusalMsg), myGroup(group), nextQueued(nullptr), protocol(nullptr), msgLevel(ourSuppVersion),
      container(nullptr), requestHeader1(nullptr), requestHeader2(nullptr), affectedNode(0), deleteContents(gkTRUE)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::SDaemonMessage(SGroup *)");
    ++numberOfSDaemonMessagesConstructed;
    msgHdr2 = zeroHeader();
    // The older record is filled from the front of the newer one. This needs sizeof msgHdr1 to be
    // no larger than sizeof msgHdr2, since memcpy reads that many bytes from the source.
    memcpy(&msgHdr1, &msgHdr2, sizeof msgHdr1);
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Constructed an empty outgoing supp daemon message." << endl;
    traceMessage(this, TRACE_DEBUG3);
}

// Prepares the header of a message to send and does not queue it. The routing bits stay zero here
// until MessageToGL or MessageBcastType sets them.
SDaemonMessage::SDaemonMessage(ESDaemonMsgType messageType, SGroup *group, SVProtocol *p, const SProtocolToken &token,
                               SVSuppMember *member)
    : type(messageType), myGroup(group), nextQueued(nullptr), protocol(p), msgLevel(ourSuppVersion),
      container(nullptr), requestHeader1(nullptr), requestHeader2(nullptr), affectedNode(0), deleteContents(gkTRUE)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::SDaemonMessage(outgoing)");
    ++numberOfSDaemonMessagesConstructed;
    msgHdr2 = zeroHeader();
    memcpy(&msgHdr1, &msgHdr2, sizeof msgHdr1);
    msgHdr2.mType = static_cast<uint16_t>(messageType);
    msgHdr2.mNode = gMyNodeId.getNodeNum();
    int sequence, level;
    token.Flatten(&sequence, &level);
    // Only the low 16 bits of the token's sequence are stored: 65537 (0x10001) becomes 1, and -1
    // becomes 65535.
    msgHdr2.sequence_number = static_cast<uint32_t>(sequence) & 0xFFFF;
    msgHdr2.group_state_level = static_cast<uint32_t>(level);
    // Without a member, or with one that has no provider id, a default SProviderId stands in, so
    // the proposer below is assigned in either case.
    const SProviderId id = member != nullptr && member->GetProviderId() != nullptr ? *member->GetProviderId()
                                                                                   : SProviderId();
    // Instance comes before node in this record. The casts keep 16 bits but can turn them
    // negative: node 40000 is stored as -25536, which wireHeader turns back.
    msgHdr2.proposer = {static_cast<int16_t>(id.instance), static_cast<int16_t>(id.node), id.serial, id.clientLevel,
                        id.suppLevel};
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Constructed an outgoing supp daemon message." << endl;
    traceMessage(this, TRACE_DEBUG3);
}

// Wraps a received container and, if its header can be read, joins the tail of the group's
// incoming queue, so constructing is also enqueuing. A rejected message is not queued, so
// ReadQueuedMessages will not delete it and it stays with whoever constructed it. The group may be
// null only on the rejecting path, because AppendIncomingMessage dereferences it.
SDaemonMessage::SDaemonMessage(SGroup *group, PBContainer *received, SVProtocol *p)
    : type(kVeryFirstDaemonMessage), myGroup(group), nextQueued(nullptr), protocol(p), msgLevel(0),
      container(received), requestHeader1(nullptr), requestHeader2(nullptr), affectedNode(0), deleteContents(gkTRUE)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::SDaemonMessage(incoming)");
    ++numberOfSDaemonMessagesConstructed;
    msgHdr2 = zeroHeader();
    memcpy(&msgHdr1, &msgHdr2, sizeof msgHdr1);
    // The reference is taken before the header is checked, so the destructor's decrement has its
    // match for a rejected message too.
    if (container != nullptr)
        container->IncrementReferenceCount();
    // Only a whole header whose length is the payload's makes a message.
    SWireHeader h;
    if (container == nullptr || !ReadWireHeader(container->PayloadAddr(), container->payloadLength, &h)) {
        rejected = gkTRUE;
        _traceStream << TRACE_ERROR << TraceLabel(9, nullptr) << GRSV_HERE << "Incoming supp daemon message of ["
                     << (container != nullptr ? container->payloadLength : 0u)
                     << "] bytes is no daemon message: dropped." << endl;
        if (myGroup != nullptr)
            ++myGroup->numberSDaemonMsgDropped;
        return;
    }
    requestHeader1 = container->PayloadAddr();
    msgLevel = h.version;
    // Level zero is read as the old layout. Only msgLevel changes: the header record keeps version
    // 0 as received, and h.version is tested again further down to trace such a message.
    if (msgLevel == 0) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Incoming SDaemonMessage has level zero!  Assume Arvendel."
                     << endl;
        msgLevel = kSuppOldLayoutLevel;
    }
    // The number is the peer's and may lie outside the enumeration. ReadMessage checks its range
    // before dispatching, and GetMessageTypeStr bounds its own look-up.
    type = static_cast<ESDaemonMsgType>(h.type);
    if (msgLevel == kSuppOldLayoutLevel) {
        // For the old layout only msgHdr1 is filled, msgHdr2 keeps its zero header and
        // requestHeader2 stays null. Readers must therefore choose the record by msgLevel, as
        // WriteData does; msgHdr2 would report node 0 here.
        copyHeader(h, &msgHdr1);
        msgHdr1.proposer = {static_cast<int16_t>(h.proposer.instance), static_cast<int16_t>(h.proposer.node),
                            h.proposer.serial};
        msgHdr1.pad = 0;
    } else {
        requestHeader2 = container->PayloadAddr();
        copyHeader(h, &msgHdr2);
        msgHdr2.proposer = {static_cast<int16_t>(h.proposer.instance), static_cast<int16_t>(h.proposer.node),
                            h.proposer.serial, h.proposer.clientLevel, h.proposer.suppLevel};
    }
    if (h.version == 0)
        traceMessage(this, TRACE_FYI);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Incoming SDaemonMessage of level [" << msgLevel << "]" << endl;
    // This comes after type, level and header are set, because the queue's trace prints them
    // through WriteData.
    AppendIncomingMessage();
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Received incoming supp daemon message." << endl;
        traceMessage(this, TRACE_DEBUG3);
    }
}

// Turns an event of this daemon's own into a message queued behind what has already arrived, so it
// is handled in order with the peers' messages. The null container marks it: ReadMessage accepts
// callback types only without one. The node is kept in affectedNode, not in the header.
SDaemonMessage::SDaemonMessage(SGroup *group, ESDaemonMsgType messageType, unsigned short node)
    : type(messageType), myGroup(group), nextQueued(nullptr), protocol(nullptr), msgLevel(ourSuppVersion),
      container(nullptr), requestHeader1(nullptr), requestHeader2(nullptr), affectedNode(node), deleteContents(gkTRUE)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::SDaemonMessage(callback)");
    ++numberOfSDaemonMessagesConstructed;
    msgHdr2 = zeroHeader();
    memcpy(&msgHdr1, &msgHdr2, sizeof msgHdr1);
    AppendIncomingMessage();
    if (messageType == kWeAreGroupLeaderMsg)
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Constructed WeAreGroupLeader callback message ." << endl;
    else
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Constructed node [" << node << "] deleted callback message ."
                     << endl;
    traceMessage(this, TRACE_DEBUG3);
}

// Copies a message into the group's future queue. The copy shares the container but takes no
// reference of its own, so it takes over the original's: the original's deleteContents must be
// gkFALSE before it is destroyed, or one reference would be given back twice. nextQueued starts as
// null so that the copy does not inherit the link of the incoming queue.
SDaemonMessage::SDaemonMessage(SDaemonMessage *original)
    : type(original->type), myGroup(original->myGroup), nextQueued(nullptr), protocol(original->protocol),
      msgLevel(original->msgLevel), msgHdr1(original->msgHdr1), msgHdr2(original->msgHdr2),
      container(original->container), requestHeader1(original->requestHeader1),
      requestHeader2(original->requestHeader2), affectedNode(original->affectedNode), deleteContents(gkTRUE)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::SDaemonMessage(future)");
    ++numberOfSDaemonMessagesConstructed;
    AppendIncomingFutureMessage();
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Constructed future deamon message." << endl;
    traceMessage(this, TRACE_DEBUG3);
}

// Gives back the container reference unless a future copy has taken it over. It does not unlink
// the message, which must be off its queue first, as ReadMessage sees to.
SDaemonMessage::~SDaemonMessage()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::~SDaemonMessage()");
    ++numberOfSDaemonMessagesDestructed;
    if (deleteContents) {
        // The trace precedes the decrement because WriteData reads the payload length from the
        // container.
        if (TRACEABLE(TRACE_DEBUG)) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Destroying SDaemonMessage:";
            WriteData(_traceStream);
            _traceStream << endl;
        }
        if (container != nullptr)
            container->DecrementReferenceCount();
    } else {
        _traceStream << TRACE_FYI << GRSV_HERE << "Message contents promoted to future.  Do not delete container."
                     << endl;
    }
    container = nullptr;
}

// ---- routing

void SDaemonMessage::MessageToGL(Boolean toGL)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::MessageToGL()");
    if (toGL)
        msgHdr2.mMGInfo |= kSuppMsgGoingToGL;
    else
        msgHdr2.mMGInfo &= static_cast<uint16_t>(~kSuppMsgGoingToGL);
    // Once the message has a payload in the newer layout the bits are written there as well, so
    // that container and msgHdr2 agree. With requestHeader2 null, as for a received old-layout
    // message, only the record changes.
    if (requestHeader2 != nullptr)
        WriteWireMGInfo(requestHeader2, msgHdr2.mMGInfo);
}

void SDaemonMessage::MessageBcastType(int bcastType)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::MessageBcastType()");
    uint16_t bit;
    switch (bcastType) {
    case 2: bit = kSuppMsgBcastType2; break;
    case 3: bit = kSuppMsgBcastType3; break;
    case 4: bit = kSuppMsgBcastType4; break;
    default:
        _traceStream << TRACE_ERROR << TraceLabel(9, nullptr) << GRSV_HERE << "Setting invalid bcast type["
                     << bcastType << "]in supp message." << endl;
        stopOn(this);
    }
    // The three type bits are cleared first so that one remains: a message set to type 2 and then
    // to type 3 carries kSuppMsgBcastType3 and no longer kSuppMsgBcastType2.
    msgHdr2.mMGInfo = static_cast<uint16_t>(
        (msgHdr2.mMGInfo & ~(kSuppMsgBcastType2 | kSuppMsgBcastType3 | kSuppMsgBcastType4)) | kSuppMsgIsBcast | bit);
    if (requestHeader2 != nullptr)
        WriteWireMGInfo(requestHeader2, msgHdr2.mMGInfo);
}

// Answers from the raw payload, so it can be asked before a message object exists. A null
// container, or one with fewer than two bytes, counts as not meant for the leader.
Boolean SDaemonMessage::IsMessageToGL(const PBContainer *c)
{
    if (c == nullptr || c->payloadLength < 2)
        return gkFALSE;
    const uint8_t *p = c->PayloadAddr();
    // The low byte comes first: bytes 0x34 0x12 give 0x1234. Building the value by hand makes it
    // independent of the host's byte order and of alignment.
    return ((p[0] | p[1] << 8) & kSuppMsgGoingToGL) != 0 ? gkTRUE : gkFALSE;
}

unsigned SDaemonMessage::MessageLength() const
{
    return container != nullptr ? container->payloadLength : 0;
}

const uint8_t *SDaemonMessage::Payload() const
{
    return container != nullptr ? container->PayloadAddr() : nullptr;
}

// Maps a protocol type to the request number carried in a header. A type without a case does not
// return: ha_assert ends the function, which is why no value follows the switch.
unsigned short SDaemonMessage::SetRequest(int protocolType)
{
    switch (protocolType) {
    case kProtFailureLeave: return kSReqTypeFailureLeave;
    case kProtCastOut: return kSReqTypeCastOut;
    case kProtMerge: return kSReqTypeMerge;
    case kProtSourceStateReflection: return kSReqTypeSourceReflection;
    case kProtJoin: return kSReqTypeJoin;
    case kProtExpel: return kSReqTypeExpel;
    case kProtLeave: return kSReqTypeLeave;
    case kProtGroupAttributesChange: return kSReqTypeAttrChange;
    case kProtStateValueChange: return kSReqTypeStateChange;
    case kProtProviderMessage: return kSReqTypePBM;
    case kProtResponsiveness: return kSReqTypeResponsiveness;
    default:
        _traceStream << TRACE_ERROR << TraceLabel(9, nullptr) << GRSV_HERE << "Unknown daemon message request type["
                     << protocolType << ":" << GetMessageTypeStr(protocolType) << "]" << endl;
        grsv_send_ffdc_and_wait(gkTRUE, 3);
        ha_assert("gkFALSE == gkTRUE", __FILE__, __LINE__, __DATE__);
    }
}

// Only traces and counts: it neither unlinks nor deletes the message. Pass null when the reason
// has already been traced, as ReadMessage does for an unknown type.
void SDaemonMessage::Drop(const char *why)
{
    if (why != nullptr)
        _traceStream << TRACE_ERROR << TraceLabel(9, nullptr) << GRSV_HERE << why << endl;
    traceMessage(this, TRACE_FYI);
    if (myGroup != nullptr)
        ++myGroup->numberSDaemonMsgDropped;
}

// ---- the protocol queue's look-ups

SVProtocol *SDaemonMessage::FindAndClearUnsentProtocol(const SProviderId *id, int protocolType, int handling)
{
    // A missing group or protocol manager gives null, which callers cannot tell from a null answer
    // of the manager itself.
    return myGroup != nullptr && myGroup->protocolManager != nullptr
               ? myGroup->protocolManager->FindAndClearUnsentProtocol(id, protocolType, handling)
               : nullptr;
}

SVSuppMember *SDaemonMessage::FindLocalProtocol(const SProviderId *id, int protocolType, int inError, int errCode)
{
    return myGroup != nullptr && myGroup->protocolManager != nullptr
               ? myGroup->protocolManager->FindLocalProtocol(id, protocolType, inError, errCode)
               : nullptr;
}

SVSuppMember *SDaemonMessage::FindLocalFailureProtocol(const SProviderId *id, int reason, int protocolType)
{
    return myGroup != nullptr && myGroup->protocolManager != nullptr
               ? myGroup->protocolManager->FindLocalFailureProtocol(id, reason, protocolType)
               : nullptr;
}

// ---- trace texts

const char *SDaemonMessage::GetMessageTypeStr(int t)
{
    // The message type is the index, so the order must follow the enumeration's values and a new
    // type needs its name at the matching position. The 23 names serve 0 to 22; -1 or 23 gives the
    // unknown text.
    static const char *const names[] = {
        "kJoinRequestMsg",       "kLeaveRequestMsg",     "kExpelRequestMsg",     "kFailingProviderMsg",
        "kFailingNodeMsg",       "kStateRequestMsg",     "kPBMRequestMsg",       "kSourceReflectionMsg",
        "kMergeRequestMsg",      "kPrimeRequestMsg",     "kVoteSubmissionMsg",   "kAnnouncementRequestMsg",
        "kJoinRefusalMsg",       "kPrimeGroupInfoMsg",   "kFirstPhaseBcastMsg",  "kNPhaseBcastMsg",
        "kApprovedBcastMsg",     "kRejectedBcastMsg",    "kOnePhaseBcastMsg",    "kWeAreGroupLeaderMsg",
        "kMetaGroupInsertMsg",   "kMetaGroupDeleteMsg",  "kChangeAttrRequestMsg",
    };
    return t >= 0 && t < static_cast<int>(sizeof names / sizeof names[0]) ? names[t] : "Unknown message type!";
}

void SDaemonMessage::WriteData(TraceStream &ts)
{
    ts << "SDaemonMessage:";
    WriteMessageType(ts);
    if (type >= kFirstBcastMsg && type <= kLastBcastMsg)
        WriteMessageRequest(ts);
    const uint16_t node = msgLevel == kSuppOldLayoutLevel ? msgHdr1.mNode : msgHdr2.mNode;
    ts << "from node[" << node << "] level [" << msgLevel << "]";
    ts << " length[" << MessageLength() << "]\n owned by group: ";
    if (myGroup != nullptr)
        myGroup->WriteName(ts);
    ts << "\n";
}

void SDaemonMessage::WriteDataLevel(TraceStream &ts, const TraceLevel &level)
{
    TraceLevel before;
    // The stream's present level is read first and put back at the end, so the caller's later
    // output keeps its own level.
    ts >> before;
    ts << level;
    WriteData(ts);
    ts << before;
}

void SDaemonMessage::WriteMessageType(TraceStream &ts)
{
    ts << "type:[" << GetMessageTypeStr(type) << "]";
}

void SDaemonMessage::WriteMessageRequest(TraceStream &ts)
{
    static const char *const names[] = {
        "GR_SV_RESPONSIVENESS", "GR_SV_JOIN",          "GR_SV_FAILURE_LEAVE",           "GR_SV_LEAVE",
        "GR_SV_EXPEL",          "GR_SV_STATE_VALUE_CHANGE", "GR_SV_PROVIDER_MESSAGE",  "GR_SV_CAST_OUT",
        "GR_SV_SOURCE_STATE_REFLECTION", "GR_SV_MERGE",
    };
    const unsigned request = msgLevel == kSuppOldLayoutLevel ? msgHdr1.mRequest : msgHdr2.mRequest;
    // The ten names serve requests 0 to 9. kSReqTypeAttrChange is tested apart because the table
    // has no entry for it. The number is unsigned, so an upper bound is enough.
    const char *name = request < sizeof names / sizeof names[0] ? names[request]
                       : request == kSReqTypeAttrChange       ? "GR_SV_GROUP_ATTRIBUTE_CHANGE"
                                                               : "Unknown request type!";
    ts << "request[" << name << "]";
}

void SDaemonMessage::WriteContentFlag(TraceStream &ts, int contents)
{
    static const struct {
        int bit;
        const char *name;
    } bits[] = {{kBcastHasMembership, "Membership "},       {kBcastHasStateValue, "State value"},
                {kBcastHasSourceState, "Source state value"}, {kBcastHasPBM, "Provider message"},
                {kBcastHasExpelInfo, "Expel"},               {kBcastHasLeaveInfo, "Leave"},
                {kBcastHasChangeAttrInfo, "Change attributes"}};
    ts << "[";
    for (const auto &b : bits)
        if ((contents & b.bit) != 0)
            ts << b.name;
    ts << "]\n";
}

void SDaemonMessage::WriteRejectSummaryCode(TraceStream &ts, int summaryCode)
{
    static const struct {
        int bit;
        const char *name;
    } bits[] = {{GR_SV_EXPLICIT_REJECT, "GR_SV_EXPLICIT_REJECT "},
                {GR_SV_DEFAULT_REJECT, "GR_SV_DEFAULT_REJECT "},
                {GR_SV_DEFAULT_APPROVE, "GR_SV_DEFAULT_APPROVE "},
                {GR_SV_TIME_LIMIT_EXCEEDED, "GR_SV_TIME_LIMIT_EXCEEDED "},
                {GR_SV_PROVIDER_FAILED, "GR_SV_PROVIDER_FAILED"},
                {GR_SV_DEACTIVATE_UNSUCCESSFUL, "GR_SV_DEACTIVATE_UNSUCCESSFUL"},
                {GR_SV_DEACTIVATE_TIME_LIMIT_EXCEEDED, "GR_SV_DEACTIVATE_TIME_LIMIT_EXCEEDED "}};
    ts << "[";
    // Several bits may be set at once and print in table order: an explicit reject with an
    // exceeded time limit gives "[GR_SV_EXPLICIT_REJECT GR_SV_TIME_LIMIT_EXCEEDED ]". Zero gives
    // "[]", and bits outside the table print nothing.
    for (const auto &b : bits)
        if ((summaryCode & b.bit) != 0)
            ts << b.name;
    ts << "]\n";
}

TraceStream &operator<<(TraceStream &ts, SDaemonMessage &message)
{
    message.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, SDaemonMessage &message)
{
    message.WriteData(_traceStream);
    return os;
}

// ---- the header as the wire layer writes it

SWireHeader SDaemonMessage::wireHeader() const
{
    // Built from msgHdr2 alone, so it does not describe a received old-layout message, whose
    // fields are in msgHdr1. The length is not set here.
    SWireHeader h;
    h.mgInfo = msgHdr2.mMGInfo;
    h.version = msgHdr2.mVersion;
    h.type = msgHdr2.mType;
    h.request = msgHdr2.mRequest;
    h.node = msgHdr2.mNode;
    h.sequence = msgHdr2.sequence_number;
    h.stateLevel = msgHdr2.group_state_level;
    // Going through uint16_t first stops sign extension: a stored -25536 becomes node 40000 again.
    // This constructor takes the node before the instance, the reverse of the record.
    h.proposer = SProviderId(static_cast<NodeNum>(static_cast<uint16_t>(msgHdr2.proposer.pId_node_number)),
                             static_cast<uint16_t>(msgHdr2.proposer.pId_instance_number),
                             msgHdr2.proposer.pId_serial_number, msgHdr2.proposer.pId_client_level,
                             msgHdr2.proposer.pId_supp_level);
    return h;
}
