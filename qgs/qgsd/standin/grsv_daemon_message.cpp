// SDaemonMessage: a group message built from a group and a protocol through the wire
// layer (grsv_daemon_wire.h), and a received one handed to the protocols. Every reader
// here re-reads the message through the wire layer, so nothing is taken from the bytes
// before their counts were checked against the message's length.
#include <grsv_daemon_message.h>

#include <string.h>

#include <grsv_announcement_protocol.h>
#include <grsv_change_attr_protocol.h>
#include <grsv_daemon_wire.h>
#include <grsv_failure_protocol.h>
#include <grsv_expel_protocol.h>
#include <grsv_expel_wire.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

// The request type a protocol broadcast carries for its protocol type.
uint16_t requestOfProtocol(int protocolType)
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
    // 0xFFFF marks a protocol type with no request. CreateProtocolBcast tests for it and builds
    // nothing, so the value does not reach the wire.
    default: return 0xFFFF;
    }
}

// The result borrows the pointer that GetBytes returned and does not copy the bytes, so the state
// value must stay alive until the message has been written. A null value becomes an empty one,
// which still takes its 4-byte length on the wire.
SWireValue valueOf(const SStateValue *v)
{
    if (v == nullptr)
        return {};
    return {v->GetBytes(), static_cast<uint32_t>(v->GetSize())};
}

// Ids a protocol's fill operation writes (a 4-byte count, then daemon-form ids), taken
// back into a list; the count it writes must be the one asked for.
template <typename Fill> bool filledIds(int count, Fill fill, std::vector<SProviderId> *out)
{
    out->clear();
    // The count is limited before it sizes the buffer. This rejects negative counts and keeps the
    // multiplication below from growing past about one message.
    if (count < 0 || static_cast<size_t>(count) > kMaxDaemonMessageBytes / SProviderId::kDaemonSize)
        return false;
    // Three ids need 4 + 3 * 8 = 28 bytes. The buffer starts as zeros, so a fill that writes
    // nothing leaves a count of 0 and fails the comparison below when ids were asked for.
    std::vector<uint8_t> buf(4 + SProviderId::kDaemonSize * static_cast<size_t>(count), 0);
    fill(buf.data());
    uint32_t written;
    memcpy(&written, buf.data(), 4);
    // The ids are converted only after the count matches, so a protocol whose member list differs
    // from what the caller expected fails the build instead of sending zeroed ids.
    if (written != static_cast<uint32_t>(count))
        return false;
    out->resize(static_cast<size_t>(count));
    for (size_t i = 0; i < out->size(); ++i)
        SProviderId::ReadDaemon(buf.data() + 4 + i * SProviderId::kDaemonSize, SProviderId::kDaemonSize, &(*out)[i]);
    return true;
}

} // namespace

// The proposer's id is copied into the message, so later header building does not go back to the
// proposer object. Without a proposer, or with one that has no id, proposerId keeps its default.
SDaemonMessage::SDaemonMessage(ESDaemonMsgType t, SGroup *g, SVProtocol *p, const SProtocolToken &tok,
                               SVSuppMember *proposer)
    : GSTopObject("SDaemonMessage"), type(t), group(g), protocol(p), token(tok)
{
    if (proposer != nullptr && proposer->GetProviderId() != nullptr)
        proposerId = *proposer->GetProviderId();
}

// The refusal type is just a starting value when Read uses this constructor, since Read overwrites
// it from the header. RefuseJoinRequest sets it again itself.
SDaemonMessage::SDaemonMessage(SGroup *g) : GSTopObject("SDaemonMessage"), type(kJoinRefusalMsg), group(g) {}

SDaemonMessage::~SDaemonMessage() = default;

// On success the caller owns the new message. On failure *out is null, and the drop is counted if
// a group was given. Only the header is checked here; the handlers parse the body when they need
// it.
bool SDaemonMessage::Read(SGroup *g, const uint8_t *data, size_t length, SDaemonMessage **out)
{
    *out = nullptr;
    SWireHeader h;
    if (!ReadWireHeader(data, length, &h)) {
        if (g != nullptr)
            ++g->numberDroppedMessages;
        return false;
    }
    auto *m = new SDaemonMessage(g);
    m->type = static_cast<ESDaemonMsgType>(h.type);
    m->token = SProtocolToken(SequenceNum(static_cast<unsigned short>(h.sequence)), static_cast<int32_t>(h.stateLevel));
    m->proposerId = h.proposer;
    // The whole message is copied, header included, so the caller's buffer may go away after this
    // call and the later readers can parse again from the start.
    m->bytes.assign(data, data + length);
    *out = m;
    return true;
}

const uint8_t *SDaemonMessage::GetBytes() const
{
    return bytes.data();
}

int SDaemonMessage::GetLength() const
{
    return static_cast<int>(bytes.size());
}

// Gathers the fields this message knows. The length is missing because the writers supply it once
// the full size is known. Type, token and proposerId must be set before this is called.
SWireHeader SDaemonMessage::header(uint16_t mgInfo, uint16_t request) const
{
    SWireHeader h;
    h.mgInfo = mgInfo;
    h.type = type;
    h.request = request;
    h.node = gMyNodeId.getNodeNum();
    h.sequence = token.GetSequence().GetValue();
    h.stateLevel = static_cast<uint32_t>(token.GetLevel());
    h.proposer = proposerId;
    return h;
}

// ---- writers

int SDaemonMessage::CreateJoinRequest(const SGroupAttributes *attributes)
{
    // Clearing first means that a return of 0 also leaves an empty message, not the bytes of an
    // earlier build.
    bytes.clear();
    if (attributes == nullptr)
        return 0;
    SWireJoinRequest j;
    j.header = header(kSuppMsgGoingToGL, kSReqTypeJoin);
    attributes->Flatten(j.attributes.data());
    return static_cast<int>(WriteWireJoinRequest(j, &bytes));
}

int SDaemonMessage::CreateVoteSubmission(const SVote &vote)
{
    // The header, then the merged vote as the vote itself flattens it (the leader reads it
    // back with SVote::Read).
    bytes.clear();
    // The size covers the header plus what the vote reports for itself. Flatten later writes into
    // exactly that room, so FlattenSize and Flatten have to agree.
    const size_t size = kWireHeaderBytes + vote.FlattenSize();
    if (size > kMaxDaemonMessageBytes)
        return 0;
    std::vector<uint8_t> head;
    SWireJoinRequest j; // only its header is used
    // The join request writer is borrowed for its header layout. The header it produces holds the
    // length of a join request, which is wrong for a vote and is replaced below.
    j.header = header(kSuppMsgGoingToGL, kSReqTypeResponsiveness);
    WriteWireJoinRequest(j, &head);
    bytes.assign(size, 0);
    memcpy(bytes.data(), head.data(), kWireHeaderBytes);
    const uint16_t length = static_cast<uint16_t>(size);
    // Puts the real total into the length field. Without this step ReadWireHeader would refuse the
    // message, because it requires the stored length to equal the number of bytes received.
    memcpy(bytes.data() + offsetof(SRequestHeader2, mLength), &length, sizeof length);
    vote.Flatten(bytes.data() + kWireHeaderBytes);
    return static_cast<int>(size);
}

// Turns this object into the refusal, whatever it held before. A null joiner leaves the present
// proposerId in place. The return value is the byte count, or 0 if the refusal would be too large.
int SDaemonMessage::RefuseJoinRequest(const SProviderId *joiner, const SProtocolToken &tok, ESVProtocolErrors error)
{
    type = kJoinRefusalMsg;
    // Type, token and proposer are replaced before header() is called below, because header()
    // copies them from the members.
    token = tok;
    if (joiner != nullptr)
        proposerId = *joiner;
    SWireRefusal r;
    r.header = header(0, kSReqTypeJoin);
    r.whyRefused = error;
    if (group != nullptr) {
        // goodAttributes tells the receiver whether the attribute block holds the group's
        // attributes. If the group has none, the writer fills that block with a constant byte
        // instead.
        if (group->attributes != nullptr) {
            r.goodAttributes = true;
            group->attributes->Flatten(r.attributes.data());
        }
        for (const SProvider *p : group->ProvidersInOrder())
            r.providers.push_back(*p->GetProviderId());
        // The view points into the group's own state value. That is enough here because
        // WriteWireRefusal copies the bytes before this method returns.
        r.stateValue = valueOf(group->stateValue);
    }
    return static_cast<int>(WriteWireRefusal(r, &bytes));
}

// Returns the message size, or 0 with empty bytes when a piece is lacking or does not fit. The
// contents flags choose which blocks are gathered from the protocol and the group, and the wire
// writer then puts them in their fixed order.
int SDaemonMessage::CreateProtocolBcast(int typeOrRequest, uint32_t contents, uint32_t protocolState, int memberCount,
                                        int announcementCount, int deactivateFlagLength)
{
    bytes.clear();
    const uint16_t request = requestOfProtocol(typeOrRequest);
    if (protocol == nullptr || group == nullptr || request == 0xFFFF)
        return 0;
    // A broadcast that continues and is neither approved nor rejected goes out as type 2, and the
    // rest as type 3. For instance, continuing together with approved gives type 3.
    const bool votes = (protocolState & kPrStatContinuing) != 0 && (protocolState & (kPrStatApproved | kPrStatRejected)) == 0;
    SWireBcast b;
    b.header = header(kSuppMsgIsBcast | (votes ? kSuppMsgBcastType2 : kSuppMsgBcastType3), request);
    b.numPhases = protocol->GetNumPhases();
    b.phaseNumber = protocol->GetThisPhase();
    b.timeLimit = protocol->GetTimeLimit();
    b.summaryCode = protocol->GetSummaryCode();
    b.currentDefault = protocol->GetDefaultVote();
    b.protocolState = protocolState;
    // Announcements add their own flag, so a caller need not set it. This must happen before
    // contents is stored in b, or the writer would leave the block out.
    if (announcementCount > 0)
        contents |= kBcastHasAnnouncementInfo;
    b.contents = contents;
    if (contents & kBcastHasMembership) {
        const SGroupAttributes *a = group->attributes;
        // A group that has no attributes yet can still broadcast a join, by taking the attributes
        // from the join protocol. Any other protocol fails in that case.
        if (a == nullptr)
            if (auto *join = dynamic_cast<SJoinProtocol *>(protocol))
                a = join->GetAttributes();
        if (a == nullptr) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "Membership broadcast without attributes: not built." << endl;
            return 0;
        }
        a->Flatten(b.attributes.data());
        for (const SProvider *p : group->ProvidersInOrder())
            b.current.push_back(*p->GetProviderId());
        // memberCount comes from the caller and the ids from the protocol. filledIds gives up if
        // the two disagree, so a broadcast with a wrong number of changing members is not built.
        if (!filledIds(memberCount, [&](uint8_t *at) { protocol->FillChangingProviders(memberCount, 4, at, gkFALSE); },
                       &b.changing))
            return 0;
        b.currentState = valueOf(group->stateValue);
    }
    if (contents & kBcastHasStateValue)
        b.proposedState = valueOf(protocol->GetStateValue());
    if (contents & kBcastHasPBM)
        b.pbm = valueOf(protocol->GetPBM());
    if (contents & kBcastHasSourceState)
        b.sourceState = valueOf(protocol->GetSourceStateValue());
    // Declared outside the branch that fills it so that it is still alive when WriteWireBcast
    // reads b further down.
    std::vector<uint8_t> expelBlock; // b's flag points into it
    if ((contents & kBcastHasExpelInfo) && !FillWireExpelBlock(protocol, memberCount, deactivateFlagLength, &expelBlock, &b))
        return 0;
    if ((contents & kBcastHasFailureInfo) && !WireFailuresOf(protocol, memberCount, &b.failures))
        return 0;
    if (contents & kBcastHasAnnouncementInfo) {
        if (!filledIds(announcementCount,
                       [&](uint8_t *at) { protocol->FillAnnouncementInfo(announcementCount, 4, at, gkFALSE); },
                       &b.announced))
            return 0;
    }
    if (contents & kBcastHasChangeAttrInfo) {
        // The wire block is an array of fixed size and FillAttributeInfo writes straight into it.
        // The sizes must match exactly before that call, or the fill could run past the array or
        // leave part of it unset.
        if (protocol->FlattenSize() != static_cast<int>(b.changeAttributes.size()))
            return 0;
        protocol->FillAttributeInfo(b.changeAttributes.data());
    }
    // Sizing happens inside the writer. A result of 0 means that the total passed the ceiling or
    // that contents holds an unknown flag, and bytes is then empty.
    const size_t size = WriteWireBcast(b, &bytes);
    if (size == 0)
        _traceStream << TRACE_ERROR << GRSV_HERE << "Protocol broadcast for " << group->Name().c_str()
                     << " would pass " << static_cast<unsigned long>(kMaxDaemonMessageBytes) << " bytes: not built."
                     << endl;
    return static_cast<int>(size);
}

// ---- the leader's handler of a join request

void SDaemonMessage::HandleJoinRequest()
{
    SWireJoinRequest j;
    SGroupAttributes *asked = nullptr;
    // The order of the tests matters: the group is checked first, then the wire form, and the
    // attributes are parsed only from a request that was read whole. Past this point asked is set
    // and this method must delete it or hand it over.
    if (group == nullptr || !ReadWireJoinRequest(bytes.data(), bytes.size(), &j) ||
        !SGroupAttributes::Read(j.attributes.data(), j.attributes.size(), &asked)) {
        if (group != nullptr)
            ++group->numberDroppedMessages;
        return;
    }
    const SProviderId joiner = j.header.proposer;
    String reason;
    // Attributes that differ from the group's are refused before the join is queued: the
    // joiner's daemon tells its client at once.
    if (group->attributes != nullptr && !group->CompareAttributes(asked, reason)) {
        // asked is deleted on this path, and the group keeps its own attributes and gains no
        // provider.
        _traceStream << TRACE_FYI << GRSV_HERE << "Join request of " << joiner << " refused, attributes differ in ["
                     << reason.GetText() << "]." << endl;
        delete asked;
        SDaemonMessage refusal(group);
        // The refusal repeats the token of the request, so it carries the same sequence and level
        // that the joiner sent. It goes to the node named in the request's header alone.
        refusal.RefuseJoinRequest(&joiner, token, kProtErrBadAttributes);
        group->SendMessage(&refusal, j.header.node);
        return;
    }
    // The first accepted request defines the group's attributes, and the group takes the parsed
    // object over. Later requests have already compared equal, so their copy is dropped.
    if (group->attributes == nullptr)
        group->attributes = asked;
    else
        delete asked;
    // The provider is built from the ids and levels in the request. If it then reports a last
    // protocol, that protocol is given the request's token, which ties later messages about this
    // join to the request.
    auto *provider = new SProvider(joiner.node, joiner.instance, joiner.serial, group, gkTRUE, gkTRUE,
                                   joiner.clientLevel, joiner.suppLevel);
    if (SVProtocol *join = provider->GetLastProtocol())
        join->SetProtocolToken(token);
}


// ---- readers of a received broadcast

SVProtocol *SDaemonMessage::UpdateProtocol()
{
    // Creates the protocol object and fills in the fixed fields alone. The blocks named by the
    // contents flags are applied afterwards by HandleFirstPhaseBroadcast. Null means an unreadable
    // message or a request type with no case below.
    SWireBcast b;
    if (group == nullptr || !ReadWireBcast(bytes.data(), bytes.size(), &b))
        return nullptr;
    SVProtocol *p;
    switch (b.header.request) {
    case kSReqTypeJoin:
        _traceStream << TRACE_FYI << GRSV_HERE << "GL told us to create a join protocol!" << endl;
        p = new SJoinProtocol(group);
        break;
    case kSReqTypeAttrChange:
        p = new SChangeAttrProtocol(group);
        break;
    case kSReqTypeFailureLeave:
    case kSReqTypeCastOut:
        p = new SFailureProtocol(group);
        break;
    case kSReqTypeExpel:
        p = new SExpelProtocol(group);
        break;
    case kSReqTypeResponsiveness:
        _traceStream << TRACE_FYI << GRSV_HERE << "GL told us to create an announcement protocol!" << endl;
        p = new SAnnouncementProtocol(kProtResponsiveness, group);
        break;
    default:
        // The other protocols' broadcasts are read once those protocols exist here.
        _traceStream << TRACE_FYI << GRSV_HERE << "Broadcast for request type " << b.header.request
                     << " not read by this daemon." << endl;
        return nullptr;
    }
    p->SetNumPhases(b.numPhases);
    p->SetThisPhase(b.phaseNumber);
    p->SetTimeLimit(b.timeLimit);
    p->SetSummaryCode(b.summaryCode);
    p->SetDefaultVote(static_cast<SVote::ESuppVoteValue>(b.currentDefault));
    p->SetState(b.protocolState);
    // The token was taken from the header by Read, so the local protocol carries the same sequence
    // and level as the sender's.
    p->SetProtocolToken(token);
    return p;
}

// Builds the protocol and applies each block that the message announces. The result is true when
// all of them were accepted; on failure the new protocol is deleted here. Each helper parses the
// message again by itself.
bool SDaemonMessage::HandleFirstPhaseBroadcast()
{
    SWireBcast b;
    if (group == nullptr || !ReadWireBcast(bytes.data(), bytes.size(), &b))
        return false;
    SVProtocol *p = UpdateProtocol();
    if (p == nullptr)
        return false;
    // An expel's first broadcast carries its targets and no joiners.
    if (p->GetType() == kProtExpel && ((b.contents & kBcastHasExpelInfo) == 0 || (b.contents & kBcastHasMembership))) {
        if (group->protocolManager != nullptr)
            group->protocolManager->SetExecutingProtocol(nullptr);
        delete p;
        return false;
    }
    const bool change = p->GetType() == kProtGroupAttributesChange;
    // The proposer is looked up among the group's providers by the id from the header. The other
    // protocol types do not get a proposer here.
    if (change)
        p->SetProposer(group->FindProvider(&proposerId));
    const bool announced = (b.contents & kBcastHasAnnouncementInfo) != 0;
    // A failure carries its members in the failure block alone; an attribute change's
    // first broadcast carries the attributes it proposes.
    const bool failure = dynamic_cast<SFailureProtocol *>(p) != nullptr;
    // A failure protocol must have the failure block and must not have the membership block. Other
    // protocols pass this test whatever their flags are.
    const bool shaped = !failure || ((b.contents & kBcastHasFailureInfo) != 0 && (b.contents & kBcastHasMembership) == 0);
    // Each clause reads as "block absent, or applied". With only the membership flag set, for
    // example, UpdateProtocolMembership is the one helper that runs for a join. The chain stops at
    // the first refusal, and membership comes first so that the providers it adds are known to the
    // later helpers. An attribute change is stricter: its block has to be present.
    const bool ok = shaped && ((b.contents & kBcastHasMembership) == 0 || UpdateProtocolMembership(p)) &&
                    ((b.contents & kBcastHasSourceState) == 0 || UpdateProtocolSourceState(p)) &&
                    ((b.contents & kBcastHasExpelInfo) == 0 || UpdateProtocolExpel(p)) &&
                    ((b.contents & kBcastHasFailureInfo) == 0 || UpdateProtocolFailures(p)) &&
                    (!announced || (p->GetType() == kProtResponsiveness ? UpdateProtocolResponsiveness(p)
                                                                         : UpdateProtocolTimeOut(p))) &&
                    (!change || ((b.contents & kBcastHasChangeAttrInfo) != 0 && UpdateProtocolAttributes(p) != nullptr));
    if (!ok) {
        // The manager must let go of the protocol before it is deleted, or it would keep a
        // dangling pointer. The comparison leaves a different executing protocol in place.
        if (group->protocolManager != nullptr && group->protocolManager->GetExecutingProtocol() == p)
            group->protocolManager->SetExecutingProtocol(nullptr);
        delete p;
    }
    return ok;
}

// Brings the group up to date from the membership block and then adds the changing members to the
// protocol. The checks all come before the first change, so a return of false leaves both as they
// were.
bool SDaemonMessage::UpdateProtocolMembership(SVProtocol *p)
{
    SWireBcast b;
    SGroupAttributes *attrs = nullptr;
    if (p == nullptr || group == nullptr || !ReadWireBcast(bytes.data(), bytes.size(), &b) ||
        (b.contents & kBcastHasMembership) == 0 || !SGroupAttributes::Read(b.attributes.data(), b.attributes.size(), &attrs))
        return false;
    // The parsed object served just to prove that the attribute bytes are well formed. The group
    // is given the raw bytes on the next line.
    delete attrs;
    group->AssignAttributesIfNeeded(b.attributes.data(), 2);
    // A daemon new to the group learns its state value (none was known: an empty one).
    if ((group->stateValue == nullptr || group->stateValue->GetSize() == 0) && b.currentState.length > 0) {
        // Replaces a missing or empty value, and only when the message brings a non-empty one. A
        // state value the group already holds is not overwritten.
        delete group->stateValue;
        group->stateValue = new SStateValue(b.currentState.bytes, static_cast<int>(b.currentState.length));
    }
    // A daemon new to the group (its meta group's insert just done) learns the providers
    // it has not heard of from the current list; the others find every one.
    for (const SProviderId &id : b.current) {
        if (group->FindProvider(&id) != nullptr)
            continue;
        auto *known = new SProvider(id.node, id.instance, id.serial, group, gkFALSE, gkFALSE, id.clientLevel,
                                    id.suppLevel);
        group->AppendRealProvider(known, gkFALSE, gkTRUE, 0);
    }
    for (const SProviderId &id : b.changing) {
        // A joiner of this daemon is its client's record; another daemon's gets one here.
        SProvider *joiner = id.node == gMyNodeId.getNodeNum() ? SProvider::FindLocalJoiner(group, id) : nullptr;
        // This covers a joiner on another node and also one on this node for which FindLocalJoiner
        // found no record. In both cases the protocol gets a provider to work with.
        if (joiner == nullptr)
            joiner = new SProvider(id.node, id.instance, id.serial, group, gkTRUE, gkFALSE, id.clientLevel, id.suppLevel);
        p->AppendChangingMember(joiner);
    }
    return true;
}


bool SDaemonMessage::UpdateProtocolSourceState(SVProtocol *p)
{
    SWireBcast b;
    // The flag decides whether there is a source state, not its length. A flagged value of length
    // 0 is still set on the protocol, as an empty state value.
    if (p == nullptr || !ReadWireBcast(bytes.data(), bytes.size(), &b) || (b.contents & kBcastHasSourceState) == 0)
        return false;
    p->SetSourceStateValue(new SStateValue(b.sourceState.bytes, static_cast<int>(b.sourceState.length)));
    return true;
}
