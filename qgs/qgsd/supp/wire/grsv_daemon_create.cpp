// The daemon message's create operations: each gathers its message's record from its
// arguments, the group and the protocol, computes its length, makes a zero-filled
// container of exactly that payload and lays the message out in it once, through the
// wire layer. A message that would pass a container's payload is never made: the
// operation traces it and answers 0.
#include <grsv_daemon_message.h>

#include <string.h>

#include <string>
#include <vector>

#include <grsv_announcement_protocol.h>
#include <grsv_expel_wire.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_supp_names.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <pbs_container.h>

namespace {

// The returned value borrows the state's bytes by pointer, so the state has to stay alive and
// unchanged until a writer has copied it into the payload. A null state yields a default
// SWireValue and is not treated as an error.
SWireValue valueOf(const SStateValue *v)
{
    if (v == nullptr)
        return {};
    return {v->GetBytes(), static_cast<uint32_t>(v->GetSize())};
}

// What a protocol's fill operation writes (a 4-byte count, then daemon-form ids), taken
// back into a list; it must write the count asked for.
template <typename Fill> bool filledIds(int count, Fill fill, std::vector<SProviderId> *out)
{
    out->clear();
    // Bounding the count first keeps the buffer size below small and turns away a negative count
    // before it is cast to size_t, where it would become huge.
    if (count < 0 || static_cast<size_t>(count) > kMaxDaemonMessageBytes / SProviderId::kDaemonSize)
        return false;
    // Four bytes for the count come first, then the ids back to back: id i starts at 4 + i *
    // kDaemonSize, which is where the loop below reads it. The zero fill means a fill operation
    // that writes nothing reads back as a count of 0.
    std::vector<uint8_t> buf(4 + SProviderId::kDaemonSize * static_cast<size_t>(count), 0);
    fill(buf.data());
    uint32_t written;
    memcpy(&written, buf.data(), 4);
    // A protocol whose list has changed size since the caller counted it is caught here, before
    // any id is taken from the buffer.
    if (written != static_cast<uint32_t>(count))
        return false;
    out->resize(static_cast<size_t>(count));
    for (size_t i = 0; i < out->size(); ++i)
        SProviderId::ReadDaemon(buf.data() + 4 + i * SProviderId::kDaemonSize, SProviderId::kDaemonSize, &(*out)[i]);
    return true;
}

// The protocol's leave or failure section (FillLeaveInfo, daemon form) read back: false
// when it does not write count entries.
bool filledFailures(SVProtocol *protocol, int count, std::vector<SWireFailure> *out)
{
    // The list is emptied before the first check, so a refusal for a bad count does not leave old
    // entries behind.
    out->clear();
    if (count < 0 || WireFailureBlockSize(static_cast<size_t>(count)) > kMaxDaemonMessageBytes)
        return false;
    std::vector<uint8_t> buf(WireFailureBlockSize(static_cast<size_t>(count)), 0);
    // FillLeaveInfo is given the count but not the buffer's size, so the buffer is made for
    // exactly count entries beforehand. The end pointer it returns is then compared with the
    // buffer's own end.
    uint8_t *end = protocol->FillLeaveInfo(count, 4, 4, 4, static_cast<int>(SProviderId::kDaemonSize), buf.data());
    size_t used = 0;
    // Three things must agree: where the protocol stopped writing, whether the block parses, and
    // how many entries came out. The parse is tried only when the end pointer matches.
    return end == buf.data() + buf.size() && ReadWireFailureBlock(buf.data(), buf.size(), out, &used) &&
           out->size() == static_cast<size_t>(count);
}

// The protocol's expel section (FillExpelInfo) read back into the broadcast's expel
// parts, the flag pointing into buffer: false when it is not one of count members and
// flagLength bytes.
bool filledExpel(SVProtocol *protocol, int count, int flagLength, std::vector<uint8_t> *buffer, SWireBcast *b)
{
    // Both lengths are checked before the size is computed from them. The flag has its own limit,
    // kMaxExpelFlagBytes, apart from the limit on ids.
    if (count < 0 || flagLength < 0 || static_cast<size_t>(count) > kMaxDaemonMessageBytes / SProviderId::kDaemonSize ||
        static_cast<size_t>(flagLength) > kMaxExpelFlagBytes)
        return false;
    // The flag is padded to a multiple of 4: a flag of 5 bytes takes (5 + 3) & ~3 = 8, one of 8
    // stays 8, and none takes 0.
    const size_t size = kWireExpelBlockFixedBytes + static_cast<size_t>(count) * SProviderId::kDaemonSize +
                        ((static_cast<size_t>(flagLength) + 3) & ~size_t(3));
    // The buffer belongs to the caller because b->expelFlag points into it after the read. It must
    // be neither resized nor destroyed before the broadcast has been written out.
    buffer->assign(size, 0);
    uint8_t *end = protocol->FillExpelInfo(4, 4, 4, buffer->data(), gkFALSE);
    size_t used = 0;
    // The block has to fill the buffer exactly, and the parsed member count and flag length have
    // to equal those asked for. The flag's length is compared unpadded, so 5 is expected as 5
    // although it occupies 8 bytes.
    return end == buffer->data() + size && ReadWireExpelBlock(buffer->data(), size, b, &used) && used == size &&
           b->expelled.size() == static_cast<size_t>(count) && b->expelFlag.length == static_cast<uint32_t>(flagLength);
}

} // namespace

// Answers 0 so that a create operation can trace and fail in one return statement. Pass wanted as
// 0 when no size could be computed, and the trace then leaves the size out. The group's name is
// added only when there is a group.
int SDaemonMessage::traceTooLong(const char *what, size_t wanted)
{
    _traceStream << TRACE_ERROR << GRSV_HERE << what;
    if (myGroup != nullptr) {
        _traceStream << " for ";
        myGroup->WriteName(_traceStream);
    }
    if (wanted > 0)
        _traceStream << " of [" << static_cast<unsigned long>(wanted) << "] bytes";
    _traceStream << " not built: a message holds at most [" << static_cast<unsigned long>(kMaxDaemonMessageBytes)
                 << "] bytes, or its parts do not make one." << endl;
    return 0;
}

// Replaces the message's container with a zeroed one of exactly length bytes and writes the common
// header at its start. Callers must have a nonzero size within the limit already, since nothing is
// checked here and the length is narrowed to 16 bits for the header. Pointers into the earlier
// payload must not be used afterwards.
uint8_t *SDaemonMessage::makeContainer(size_t length, uint16_t request)
{
    // deleteContents tells whether this message holds a reference on its container. Only then is
    // the old one given up before the pointer is overwritten.
    if (container != nullptr && deleteContents)
        container->DecrementReferenceCount();
    container = new PBContainer(static_cast<unsigned>(length));
    uint8_t *payload = container->PayloadAddr();
    memset(payload, 0, length);
    deleteContents = gkTRUE;
    // Both header pointers follow the payload, so they have to be reset whenever the container
    // changes.
    requestHeader1 = requestHeader2 = payload;
    // Length and request go into msgHdr2 before wireHeader() is called for the header that is
    // written to the payload.
    msgHdr2.mLength = static_cast<uint16_t>(length);
    msgHdr2.mRequest = request;
    WriteWireHeader(payload, wireHeader(), length);
    return payload;
}

// The record laid out in a new container of its size; 0 (traced) when it makes none.
#define LAY_OUT(what, record, sizeOf, writer, request)                                                               \
    do {                                                                                                             \
        const size_t size_ = sizeOf(record);                                                                         \
        if (size_ == 0)                                                                                              \
            return traceTooLong(what, 0);                                                                            \
        uint8_t *payload_ = makeContainer(size_, request);                                                          \
        (record).header = wireHeader();                                                                              \
        if (writer(record, payload_, size_) != size_)                                                                \
            return traceTooLong(what, size_);                                                                        \
        return static_cast<int>(size_);                                                                              \
    } while (0)

int SDaemonMessage::CreateJoinRequest(const SGroupAttributes *attributes)
{
    if (attributes == nullptr)
        return traceTooLong("Join request without attributes", 0);
    SWireJoinRequest j;
    attributes->Flatten(j.attributes.data());
    LAY_OUT("Join request", j, WireJoinRequestSize, WriteWireJoinRequest, kSReqTypeJoin);
}

// A provider can only ask for its own departure this way: the count is fixed at 1, the reason is
// voluntary, and the leaver is the proposer named in the message's own header.
int SDaemonMessage::CreateLeaveRequest(unsigned int leaveCode, unsigned short phases, unsigned short timeLimit)
{
    SWireLeaveRequest l;
    l.numPhases = phases;
    l.timeLimit = timeLimit;
    l.leaveCount = 1;
    l.failureReason = kSuppFailureVoluntary;
    l.leaveCode = leaveCode;
    l.provider = wireHeader().proposer;
    LAY_OUT("Leave request", l, WireLeaveRequestSize, WriteWireLeaveRequest, kSReqTypeLeave);
}

// The unnamed unsigned argument is ignored. Targets may be null only when count is 0, and a null
// or empty flag leaves the record's flag at its default.
int SDaemonMessage::CreateExpelRequest(int count, unsigned short phases, unsigned short timeLimit, unsigned int,
                                       const SProviderId *targets, unsigned short deactPhase,
                                       const STSuppNames *deactFlag)
{
    if (count < 0 || (count > 0 && targets == nullptr))
        return traceTooLong("Expel request", 0);
    SWireExpelRequest r;
    r.numPhases = phases;
    r.timeLimit = timeLimit;
    r.deactivatePhase = deactPhase;
    r.targets.assign(targets, targets + count);
    // Declared outside the block because r.flag points into it and is read only when LAY_OUT
    // writes the record.
    std::vector<char> flag;
    if (deactFlag != nullptr && deactFlag->GetSize() > 0) {
        flag.resize(static_cast<size_t>(deactFlag->GetSize()));
        // The length sent is what FlattenBytes reports having written, while GetSize only sizes
        // the buffer.
        r.flag.length = static_cast<uint32_t>(deactFlag->FlattenBytes(flag.data()));
        r.flag.bytes = reinterpret_cast<const uint8_t *>(flag.data());
    }
    LAY_OUT("Expel request", r, WireExpelRequestSize, WriteWireExpelRequest, kSReqTypeExpel);
}

// The two arrays run in parallel: reasons[i] belongs to failed[i]. A count of 0 passes the check,
// and WireFailureRequestSize decides whether an empty list makes a message.
int SDaemonMessage::CreateFailureRequest(int count, const int *reasons, const SProviderId *failed)
{
    if (count < 0 || (count > 0 && (reasons == nullptr || failed == nullptr)))
        return traceTooLong("Failure request", 0);
    SWireFailureRequest r;
    for (int i = 0; i < count; ++i)
        r.failures.push_back(SWireFailure{reasons[i], 0, failed[i]});
    LAY_OUT("Failure request", r, WireFailureRequestSize, WriteWireFailureRequest, kSReqTypeFailureLeave);
}

// A null state is accepted here and goes out as a default value, unlike null attributes, which
// refuse the request.
int SDaemonMessage::CreateStateRequest(const SStateValue *state, unsigned short phases, unsigned short timeLimit)
{
    SWireStateRequest s;
    s.numPhases = phases;
    s.timeLimit = timeLimit;
    s.value = valueOf(state);
    LAY_OUT("State request", s, WireStateRequestSize, WriteWireStateRequest, kSReqTypeStateChange);
}

// Shares the state request's record and layout. Only the request number in the header,
// kSReqTypePBM, sets the two apart.
int SDaemonMessage::CreatePBMRequest(const SStateValue *message, unsigned short phases, unsigned short timeLimit)
{
    SWireStateRequest s;
    s.numPhases = phases;
    s.timeLimit = timeLimit;
    s.value = valueOf(message);
    LAY_OUT("Provider message request", s, WireStateRequestSize, WriteWireStateRequest, kSReqTypePBM);
}

// The attributes are flattened into a fixed-size array, so the size function returns a constant
// and a failure after the null check can only come from the writer.
int SDaemonMessage::CreateChangeAttrRequest(const SGroupAttributes *attributes, unsigned short phases,
                                            unsigned short timeLimit)
{
    if (attributes == nullptr)
        return traceTooLong("Attribute change request without attributes", 0);
    SWireChangeAttrRequest c;
    attributes->Flatten(c.attributes.data());
    c.numPhases = phases;
    c.timeLimit = timeLimit;
    LAY_OUT("Attribute change request", c, WireChangeAttrRequestSize, WriteWireChangeAttrRequest,
            kSReqTypeAttrChange);
}

// The header is the whole message, so there is no record to size. The answer is the header
// writer's own count.
int SDaemonMessage::CreatePrimeRequest()
{
    uint8_t *payload = makeContainer(kWireHeaderBytes, kSReqTypeResponsiveness);
    return static_cast<int>(WriteWireHeaderOnly(wireHeader(), payload, kWireHeaderBytes));
}

int SDaemonMessage::CreateAnnouncementRequest(int result)
{
    SWireAnnouncementRequest a;
    a.responseRC = result;
    LAY_OUT("Announcement request", a, WireAnnouncementRequestSize, WriteWireAnnouncementRequest,
            kSReqTypeResponsiveness);
}

// Builds the vote and, when there is a group, hands it to SendToGL as well, which the other Create
// operations do not do. The returned size says that the message was built, not that it was
// delivered. Both failure arrays may be null when numFailures is 0.
int SDaemonMessage::CreateVoteSubmission(SVote::ESuppVoteValue vote, SVote::ESuppVoteValue defaultVote, int numVoters,
                                         const SStateValue *state, const SStateValue *message, int numFailures,
                                         const SVote::ESuppVoteValue *failureVotes, const SProviderId *failed)
{
    if (numFailures < 0 || (numFailures > 0 && (failureVotes == nullptr || failed == nullptr)))
        return traceTooLong("Vote submission", 0);
    SWireVote v;
    v.numberProviders = static_cast<uint32_t>(numVoters);
    v.submittedVote = vote;
    v.defaultProposed = defaultVote;
    // The contents bits announce which parts follow, so a bit and its part must be set together. A
    // vote with a state, no message and two failures carries kVoteHasNormal, kVoteHasStateValue
    // and kVoteHasFailures, with two entries in the list.
    v.contents = kVoteHasNormal;
    if (state != nullptr) {
        v.contents |= kVoteHasStateValue;
        v.stateValue = valueOf(state);
    }
    if (message != nullptr) {
        v.contents |= kVoteHasPBM;
        v.pbm = valueOf(message);
    }
    if (numFailures >= 1)
        v.contents |= kVoteHasFailures;
    for (int i = 0; i < numFailures; ++i)
        v.failures.push_back({failureVotes[i], failed[i]});
    const size_t size = WireVoteSize(v);
    if (size == 0)
        return traceTooLong("Vote submission", 0);
    // Written out by hand instead of through LAY_OUT, because that macro returns as soon as the
    // record is written and the vote still has to be sent.
    uint8_t *payload = makeContainer(size, kSReqTypeResponsiveness);
    v.header = wireHeader();
    if (WriteWireVote(v, payload, size) != size)
        return traceTooLong("Vote submission", size);
    if (myGroup != nullptr)
        myGroup->SendToGL(this, gkFALSE);
    return static_cast<int>(size);
}

// With no values and no failures the contents are kVoteHasNormal alone, and both votes say that
// none was given.
int SDaemonMessage::CreateVoteSubmission()
{
    return CreateVoteSubmission(SVote::kSuppVoteNoneGiven, SVote::kSuppVoteNoneGiven, 0, nullptr, nullptr, 0, nullptr,
                                nullptr);
}

void SDaemonMessage::SubmitDummyVote()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::SubmitDummyVote()");
    // A separate message is used so that this one keeps its container and header. It carries the
    // wildcard token, not this message's own, and without a group it is built but not sent.
    SDaemonMessage dummy(kVoteSubmissionMsg, myGroup, protocol, SVProtocol::fkWildCardProtocolToken,
                         myGroup != nullptr ? myGroup->qgsProvider : nullptr);
    dummy.CreateVoteSubmission();
}

// ---- the group's information: refusals and priming

int SDaemonMessage::PrimeGroupInfo(const NodeNum *nodes, int numNodes, Boolean refusal, int error)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::PrimeGroupInfo()");
    // Refusals and priming share one layout and differ in type. The type must be in msgHdr2 before
    // makeContainer and r.header take the header from it.
    type = refusal ? kJoinRefusalMsg : kPrimeGroupInfoMsg;
    msgHdr2.mType = static_cast<uint16_t>(type);
    msgHdr2.mNode = gMyNodeId.getNodeNum();
    SWireRefusal r;
    r.whyRefused = error;
    // Without a group the record keeps its defaults: no attributes, no providers and no state
    // value, leaving the error as its content.
    if (myGroup != nullptr) {
        if (myGroup->attributes != nullptr) {
            r.goodAttributes = true;
            myGroup->attributes->Flatten(r.attributes.data());
        }
        for (const SProvider *p : myGroup->ProvidersInOrder())
            r.providers.push_back(*p->GetProviderId());
        r.stateValue = valueOf(myGroup->stateValue);
    }
    const size_t size = WireRefusalSize(r);
    if (size == 0)
        return traceTooLong(refusal ? "Join refusal" : "Prime group information", 0);
    uint8_t *payload = makeContainer(size, kSReqTypeJoin);
    r.header = wireHeader();
    if (WriteWireRefusal(r, payload, size) != size)
        return traceTooLong("Group information", size);
    // A refusal is only built here, and sending it is left to the caller. Priming is sent at once:
    // null nodes mean a broadcast, otherwise the nodes are served from last to first, so three
    // nodes go out as nodes[2], nodes[1], nodes[0]. A non-null list with numNodes 0 sends nothing.
    if (!refusal && myGroup != nullptr) {
        if (nodes == nullptr)
            myGroup->SendBroadcast(this, gkFALSE);
        else
            for (int i = numNodes - 1; i >= 0; --i)
                myGroup->SendMessage(this, nodes[i]);
    }
    return static_cast<int>(size);
}

int SDaemonMessage::RefuseJoinRequest()
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::RefuseJoinRequest()");
    SWireHeader h;
    // The container still holds the received join request at this point. Its header is copied into
    // h because the container is dropped before the refusal is built.
    if (container == nullptr || !ReadWireHeader(container->PayloadAddr(), container->payloadLength, &h))
        return traceTooLong("Join refusal", 0);
    // The request's token and proposer; an old-layout request's refusal goes in the new
    // layout (its level with it), its proposer widened.
    msgHdr2.mVersion = WireOldLayout(h.version) ? ourSuppVersion : h.version;
    msgHdr2.sequence_number = h.sequence;
    msgHdr2.group_state_level = h.stateLevel;
    msgHdr2.proposer = {static_cast<int16_t>(h.proposer.instance), static_cast<int16_t>(h.proposer.node),
                        h.proposer.serial, h.proposer.clientLevel, h.proposer.suppLevel};
    msgHdr2.mMGInfo = 0;
    // Keeps the message's level in step with the version just chosen for the header.
    msgLevel = msgHdr2.mVersion;
    if (deleteContents)
        container->DecrementReferenceCount();
    // Cleared so that makeContainer, called through PrimeGroupInfo, does not give up the same
    // reference a second time. The header pointers go with it because they pointed into that
    // payload.
    container = nullptr;
    requestHeader1 = requestHeader2 = nullptr;
    deleteContents = gkTRUE;
    return PrimeGroupInfo(nullptr, 0, gkTRUE, kProtErrBadAttributes);
}

// For a refusal with no received request at hand. A null token or joiner leaves the matching
// header fields as they already stand in msgHdr2.
int SDaemonMessage::RefuseJoinRequest(const SProviderId *joiner, const SProtocolToken *token, int error)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::RefuseJoinRequest(joiner)");
    if (token != nullptr) {
        int sequence, level;
        token->Flatten(&sequence, &level);
        // Only the low 16 bits of the sequence number are kept, so 0x12345 becomes 0x2345, while
        // the level keeps its full 32 bits.
        msgHdr2.sequence_number = static_cast<uint32_t>(sequence) & 0xFFFF;
        msgHdr2.group_state_level = static_cast<uint32_t>(level);
    }
    if (joiner != nullptr)
        msgHdr2.proposer = {static_cast<int16_t>(joiner->instance), static_cast<int16_t>(joiner->node),
                            joiner->serial, joiner->clientLevel, joiner->suppLevel};
    return PrimeGroupInfo(nullptr, 0, gkTRUE, error);
}

// ---- protocol broadcasts

int SDaemonMessage::CreateProtocolBcast(int protocolType, int contents, int protocolState, int memberCount,
                                        int announceCount, int expelFlagLength)
{
    TraceBlock block(TRACE_BLOCK, "SDaemonMessage::CreateProtocolBcast()");
    const uint32_t bits = static_cast<uint32_t>(contents);
    // The caller chooses the combination, so an illegal one is a programming error. The trace and
    // the failure data are written before the assertion is raised.
    if (!WireBcastContentsLegal(bits)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Illegal combination of intended broadcast contents:";
        WriteContentFlag(_traceStream, contents);
        _traceStream << endl;
        grsv_send_ffdc_and_wait(gkTRUE, 3);
        ha_assert("gkFALSE == gkTRUE", __FILE__, __LINE__, __DATE__);
    }
    const uint16_t request = SetRequest(protocolType);
    if (protocol == nullptr || myGroup == nullptr)
        return traceTooLong("Protocol broadcast without a protocol", 0);
    SWireBcast b;
    b.numPhases = protocol->GetNumPhases();
    b.phaseNumber = protocol->GetThisPhase();
    b.timeLimit = protocol->GetTimeLimit();
    b.summaryCode = protocol->GetSummaryCode();
    b.currentDefault = protocol->GetDefaultVote();
    b.protocolState = static_cast<uint32_t>(protocolState);
    // The blocks below fill just the sections whose bit is set here, so a new bit needs a block of
    // its own as well as support in the wire layer.
    b.contents = bits;
    if (bits & kBcastHasMembership) {
        // The attributes are looked for in the group first, then in the protocol if it is a join.
        // Any other protocol on a group without attributes gets no broadcast.
        const SGroupAttributes *a = myGroup->attributes;
        // A group's first join brings the group's attributes.
        if (a == nullptr)
            if (auto *join = dynamic_cast<SJoinProtocol *>(protocol))
                a = join->GetAttributes();
        if (a == nullptr)
            return traceTooLong("Membership broadcast without attributes", 0);
        a->Flatten(b.attributes.data());
        for (const SProvider *p : myGroup->ProvidersInOrder())
            b.current.push_back(*p->GetProviderId());
        // memberCount is the number of changing providers here, but the expel, leave and failure
        // sections below use the same argument for their own entries. The current providers are
        // counted from the group itself.
        if (!filledIds(memberCount, [&](uint8_t *at) { protocol->FillChangingProviders(memberCount, 4, at, gkFALSE); },
                       &b.changing))
            return traceTooLong("Membership broadcast", 0);
        b.currentState = valueOf(myGroup->stateValue);
    }
    // This value and the next two are borrowed from the protocol, which must keep them in place
    // until WriteWireBcast has run.
    if (bits & kBcastHasStateValue)
        b.proposedState = valueOf(protocol->GetStateValue());
    if (bits & kBcastHasPBM)
        b.pbm = valueOf(protocol->GetPBM());
    if (bits & kBcastHasSourceState)
        b.sourceState = valueOf(protocol->GetSourceStateValue());
    std::vector<uint8_t> expelBlock; // b's flag points into it
    if ((bits & kBcastHasExpelInfo) && !filledExpel(protocol, memberCount, expelFlagLength, &expelBlock, &b))
        return traceTooLong("Expel broadcast", 0);
    if ((bits & kBcastHasLeaveInfo) && !filledFailures(protocol, memberCount, &b.leaves))
        return traceTooLong("Leave broadcast", 0);
    // Both this section and the leave section come from FillLeaveInfo with the same count. What
    // distinguishes them is the contents bit and the list that receives the entries.
    if ((bits & kBcastHasFailureInfo) && !filledFailures(protocol, memberCount, &b.failures))
        return traceTooLong("Failure broadcast", 0);
    // The announced ids have a count of their own, announceCount, independent of memberCount.
    if ((bits & kBcastHasAnnouncementInfo) &&
        !filledIds(announceCount, [&](uint8_t *at) { protocol->FillAnnouncementInfo(announceCount, 4, at, gkFALSE); },
                   &b.announced))
        return traceTooLong("Announcement broadcast", 0);
    if (bits & kBcastHasChangeAttrInfo) {
        // FillAttributeInfo receives a bare pointer and no room, so the protocol's size must equal
        // the fixed block's before it may write there.
        if (protocol->FlattenSize() != static_cast<int>(b.changeAttributes.size()))
            return traceTooLong("Attribute change broadcast", 0);
        protocol->FillAttributeInfo(b.changeAttributes.data());
    }
    // Sizing waits until all sections are gathered, because the size depends on them. No container
    // has been replaced before this point, so the refusals above leave the message's old container
    // in place.
    const size_t size = WireBcastSize(b);
    if (size == 0)
        return traceTooLong("Protocol broadcast", 0);
    uint8_t *payload = makeContainer(size, request);
    b.header = wireHeader();
    if (WriteWireBcast(b, payload, size) != size)
        return traceTooLong("Protocol broadcast", size);
    // The broadcast is built but not sent, and the caller gets its length in bytes.
    return static_cast<int>(size);
}
