// Daemon group messages as bytes: the header of both layouts, the join request, the vote
// submission, the group information of refusals and priming, and the protocol broadcast
// with its sections. The lengths are the ones every daemon writes, spare bytes included
// (a broadcast's fixed part counts its first section word, a vote's too); no reader
// needs the spare bytes.
#include <grsv_daemon_wire.h>

#include <grsv_bcast_sections.h>

#include "grsv_wire_cursor.h"

using namespace grsvwire;

namespace grsvwire {

// The length word comes from the length argument and h.length is ignored, so a header taken from a
// received message can be passed on as it is. The cast keeps 16 bits, so length has to be below
// 65536.
void writeHeader(Writer &w, const SWireHeader &h, size_t length)
{
    w.u16(h.mgInfo);
    w.u16(h.version);
    w.u16(h.type);
    w.u16(static_cast<uint16_t>(length));
    w.u16(h.request);
    w.u16(h.node);
    // Four bytes on the wire, but just the low 16 bits carry the number: 0x12345 goes out as
    // 0x2345.
    w.u32(h.sequence & 0xFFFF);
    w.u32(h.stateLevel);
    w.id(h.proposer);
}

// Takes the fields in the order writeHeader puts them and leaves r behind the header, with the id
// layout set for the ids in the rest of the message. On failure *h may be partly filled.
bool readHeader(Reader &r, size_t length, SWireHeader *h)
{
    uint16_t mlength;
    if (!r.u16(&h->mgInfo) || !r.u16(&h->version) || !r.u16(&h->type) || !r.u16(&mlength) || !r.u16(&h->request) ||
        !r.u16(&h->node) || !r.u32(&h->sequence) || !r.u32(&h->stateLevel))
        return false;
    // Masked as in writeHeader, so both ends compare the same 16 bits whatever a sender put in the
    // upper half.
    h->sequence &= 0xFFFF;
    h->length = mlength;
    // The proposer of the layout the level selects; the old one's 2 bytes are padding.
    r.layout(WireOldLayout(h->version) ? sizeof(InternalProviderId1) : SProviderId::kDaemonSize);
    // The move to the fixed header size steps over what a shorter proposer id leaves, so the body
    // starts at the same offset in both layouts.
    if (!r.id(&h->proposer) || !r.at(kWireHeaderBytes))
        return false;
    // The length word has to match the bytes received exactly. 100 bytes whose word says 96 are
    // refused, and so are 96 bytes whose word says 100.
    return mlength == length && length <= kMaxDaemonMessageBytes;
}

// *r is replaced, so its former position and layout do not matter. On success it stands at the
// first byte of the body, where the type's own reader goes on.
bool openMessage(const uint8_t *data, size_t length, Reader *r, SWireHeader *h)
{
    *r = Reader(data, length);
    // The null test comes first, so h stays untouched when there is no data.
    return data != nullptr && readHeader(*r, length, h);
}

} // namespace grsvwire

namespace {

// The sender's version decides the size, so h must come from a header already read.
size_t attributeBytes(const SWireHeader &h)
{
    return WireOldLayout(h.version) ? sizeof(InternalAttributes1) : sizeof(InternalAttributes2);
}

bool readAttributes(Reader &r, const SWireHeader &h, SWireAttributes *a)
{
    // Cleared first, so that what the sender's layout does not fill is zero and not left from an
    // earlier message.
    a->fill(0);
    return r.bytes(a->data(), attributeBytes(h));
}

// For messages that have a single type number: 0 for the join request, 10 for the vote. The type
// is compared after openMessage has filled h.
bool typed(const uint8_t *data, size_t length, uint16_t type, Reader *r, SWireHeader *h)
{
    return openMessage(data, length, r, h) && h->type == type;
}

} // namespace

// ---- sizes

size_t WireJoinRequestSize(const SWireJoinRequest &)
{
    // The size does not depend on the request. The parameter gives the function the form toVector
    // is handed beside a writer.
    return kWireJoinRequestBytes;
}

size_t WireHeaderOnlySize(const SWireHeader &)
{
    return kWireHeaderBytes;
}

// Counts a section under the same contents bit under which WriteWireVote writes it. A section
// added to one has to be added to the other, or the writer, bounded by this size, runs out of
// room.
size_t WireVoteSize(const SWireVote &v)
{
    SizeSum s(kWireVoteFixedBytes);
    if (v.contents & kVoteHasStateValue)
        s.addValue(v.stateValue);
    if (v.contents & kVoteHasPBM)
        s.addValue(v.pbm);
    // An entry is the 4-byte vote and an 8-byte id, so three failures add 36.
    if (v.contents & kVoteHasFailures)
        s.addEntries(v.failures.size(), 12);
    // The writers take a result of 0 as a message that cannot be written.
    return s.result();
}

size_t WireRefusalSize(const SWireRefusal &r)
{
    // 204, 8 a provider past the first (4 for none), the padded state value with its
    // length word.
    SizeSum s(204);
    // Before the state value, no provider gives 208, one gives 204 and three give 204 + 2 * 8 =
    // 220.
    if (r.providers.empty())
        s.add(4);
    else
        s.addEntries(r.providers.size() - 1, SProviderId::kDaemonSize);
    s.addValue(r.stateValue);
    return s.result();
}

// Decides which sections may travel together. Expel and leave exclude each other, and neither goes
// with membership. Membership with a state value is legal, membership with an expel is not.
bool WireBcastContentsLegal(uint32_t contents)
{
    const bool expel = (contents & kBcastHasExpelInfo) != 0, leave = (contents & kBcastHasLeaveInfo) != 0;
    if (expel && leave)
        return false;
    if ((contents & kBcastHasMembership) != 0 && (expel || leave))
        return false;
    // An equality and not a bit test: an attribute change goes alone, so one more bit of whatever
    // kind makes the contents illegal.
    return (contents & kBcastHasChangeAttrInfo) == 0 || contents == kBcastHasChangeAttrInfo;
}

// Returns 0 for contents it cannot size, on which WriteWireBcast writes nothing. The sections are
// counted under the same bits as they are written there.
size_t WireBcastSize(const SWireBcast &b)
{
    // A bit outside this mask has no section below, so the message would announce something that
    // was neither counted nor written.
    constexpr uint32_t known = kBcastHasMembership | kBcastHasStateValue | kBcastHasPBM | kBcastHasSourceState |
                               kBcastHasExpelInfo | kBcastHasLeaveInfo | kBcastHasFailureInfo |
                               kBcastHasAnnouncementInfo | kBcastHasChangeAttrInfo;
    if ((b.contents & ~known) != 0 || !WireBcastContentsLegal(b.contents))
        return 0;
    SizeSum s(kWireBcastFixedBytes);
    if (b.contents & kBcastHasMembership) {
        // The fixed part stands for the attributes and the two counts. Two current ids and one
        // changing id then add 3 * 8 = 24 bytes.
        s.add(sizeof(SMsgMemberList2));
        s.addEntries(b.current.size(), SProviderId::kDaemonSize);
        s.addEntries(b.changing.size(), SProviderId::kDaemonSize);
        s.addValue(b.currentState);
    }
    if (b.contents & kBcastHasStateValue)
        s.addValue(b.proposedState);
    if (b.contents & kBcastHasPBM)
        s.addValue(b.pbm);
    if (b.contents & kBcastHasSourceState)
        s.addValue(b.sourceState);
    if (b.contents & kBcastHasExpelInfo)
        s.add(expelSectionBytes(b));
    if (b.contents & kBcastHasLeaveInfo)
        s.add(WireFailureBlockSize(b.leaves.size()));
    if (b.contents & kBcastHasFailureInfo)
        s.add(WireFailureBlockSize(b.failures.size()));
    if (b.contents & kBcastHasAnnouncementInfo) {
        // The count word before the ids, which is there even when nobody is announced.
        s.add(4);
        s.addEntries(b.announced.size(), SProviderId::kDaemonSize);
    }
    if (b.contents & kBcastHasChangeAttrInfo)
        s.add(sizeof(InternalAttributes2));
    return s.result();
}

// The size of a membership broadcast from counts alone, before one is filled. ids is the current
// and the changing providers together. The sum has to stay equal to the membership and
// source-state parts of WireBcastSize.
size_t WireMembershipBcastSize(size_t ids, uint32_t stateLength, long sourceLength)
{
    SizeSum s(kWireBcastFixedBytes + sizeof(SMsgMemberList2));
    s.addEntries(ids, SProviderId::kDaemonSize);
    s.addValue(SWireValue{nullptr, stateLength});
    // A negative length means no source-state section at all, while 0 still counts an empty value.
    // That is why the parameter is signed.
    if (sourceLength >= 0)
        s.addValue(SWireValue{nullptr, static_cast<uint32_t>(sourceLength)});
    return s.result();
}

// The sum of WireRefusalSize from a provider count and a state length, without a refusal to
// measure. The two have to change together.
size_t WireGroupInfoSize(size_t providers, uint32_t stateLength)
{
    SizeSum s(204);
    if (providers == 0)
        s.add(4);
    else
        s.addEntries(providers - 1, SProviderId::kDaemonSize);
    s.addValue(SWireValue{nullptr, stateLength});
    return s.result();
}

// ---- writers

size_t WriteWireJoinRequest(const SWireJoinRequest &j, uint8_t *out, size_t room)
{
    const size_t size = WireJoinRequestSize(j);
    Writer w(out, room);
    writeHeader(w, j.header, size);
    w.bytes(j.attributes.data(), j.attributes.size());
    // w.ok() speaks for the bytes written. The room test is needed beside it because size may
    // count spare bytes behind them.
    return w.ok() && room >= size ? size : 0;
}

size_t WriteWireHeaderOnly(const SWireHeader &h, uint8_t *out, size_t room)
{
    Writer w(out, room);
    writeHeader(w, h, kWireHeaderBytes);
    return w.ok() ? kWireHeaderBytes : 0;
}

size_t WriteWireVote(const SWireVote &v, uint8_t *out, size_t room)
{
    const size_t size = WireVoteSize(v);
    if (size == 0 || room < size)
        return 0;
    // Bounded by size and not by room, so a section that was written but not counted makes ok()
    // fail instead of running on into the caller's buffer.
    Writer w(out, size);
    writeHeader(w, v.header, size);
    w.u32(v.numberProviders);
    w.i32(v.submittedVote);
    w.i32(v.defaultProposed);
    // The normal bit is set on every vote written, whether the caller set it or not. WireVoteSize
    // counts no section for it.
    w.u32(v.contents | kVoteHasNormal);
    // Written even when kVoteHasFailures is clear and no entries follow, so a reader has to go by
    // the bit and not by this count.
    w.u32(static_cast<uint32_t>(v.failures.size()));
    if (v.contents & kVoteHasStateValue)
        w.value(v.stateValue);
    if (v.contents & kVoteHasPBM)
        w.value(v.pbm);
    if (v.contents & kVoteHasFailures)
        for (const SWireVote::Failure &f : v.failures) {
            w.i32(f.vote);
            w.id(f.id);
        }
    return w.ok() ? size : 0;
}

size_t WriteWireRefusal(const SWireRefusal &r, uint8_t *out, size_t room)
{
    const size_t size = WireRefusalSize(r);
    if (size == 0 || room < size)
        return 0;
    Writer w(out, size);
    writeHeader(w, r.header, size);
    w.i32(r.whyRefused);
    w.i32(r.goodAttributes ? 1 : 0);
    // The attributes take their full width in either case, which keeps the provider count at one
    // offset. The word before tells the reader whether they mean anything.
    if (r.goodAttributes) {
        w.bytes(r.attributes.data(), r.attributes.size());
    } else {
        SWireAttributes filler;
        filler.fill(0x30);
        w.bytes(filler.data(), filler.size());
    }
    w.i32(static_cast<int32_t>(r.providers.size()));
    w.ids(r.providers);
    w.value(r.stateValue);
    return w.ok() ? size : 0;
}

// Sections carry no id or offset of their own: one is found by walking those before it. Their
// order here is therefore part of the format and cannot be changed on one side alone.
size_t WriteWireBcast(const SWireBcast &b, uint8_t *out, size_t room)
{
    const size_t size = WireBcastSize(b);
    if (size == 0 || room < size)
        return 0;
    Writer w(out, size);
    writeHeader(w, b.header, size);
    w.u16(b.numPhases);
    w.u16(b.phaseNumber);
    w.u16(b.timeLimit);
    // Fills the three 16-bit fields up to 8 bytes, so the 32-bit fields after them stay aligned.
    // ReadWireBcast reads it and drops it.
    w.u16(0);
    w.u32(b.summaryCode);
    w.i32(b.currentDefault);
    w.u32(b.protocolState);
    w.u32(b.contents);
    if (b.contents & kBcastHasMembership) {
        w.bytes(b.attributes.data(), b.attributes.size());
        w.i32(static_cast<int32_t>(b.current.size()));
        w.i32(static_cast<int32_t>(b.changing.size()));
        w.ids(b.current);
        w.ids(b.changing);
        w.value(b.currentState);
    }
    if (b.contents & kBcastHasStateValue)
        w.value(b.proposedState);
    if (b.contents & kBcastHasPBM)
        w.value(b.pbm);
    if (b.contents & kBcastHasSourceState)
        w.value(b.sourceState);
    // expelSectionBytes counts four spare bytes that are not stepped over here. A failure section
    // starts right after the padded flag, and the spare bytes fall at the end of the message.
    if (b.contents & kBcastHasExpelInfo)
        writeExpelSection(w, b);
    if (b.contents & kBcastHasLeaveInfo)
        writeFailureSection(w, b.leaves);
    if (b.contents & kBcastHasFailureInfo)
        writeFailureSection(w, b.failures);
    if (b.contents & kBcastHasAnnouncementInfo) {
        w.i32(static_cast<int32_t>(b.announced.size()));
        w.ids(b.announced);
    }
    if (b.contents & kBcastHasChangeAttrInfo)
        w.bytes(b.changeAttributes.data(), b.changeAttributes.size());
    return w.ok() ? size : 0;
}

size_t WriteWireJoinRequest(const SWireJoinRequest &j, std::vector<uint8_t> *out)
{
    // The writer and the size function handed over have to belong together, as the writer refuses
    // a buffer smaller than that size.
    return toVector(j, WriteWireJoinRequest, WireJoinRequestSize, out);
}

size_t WriteWireVote(const SWireVote &v, std::vector<uint8_t> *out)
{
    return toVector(v, WriteWireVote, WireVoteSize, out);
}

size_t WriteWireRefusal(const SWireRefusal &r, std::vector<uint8_t> *out)
{
    return toVector(r, WriteWireRefusal, WireRefusalSize, out);
}

size_t WriteWireBcast(const SWireBcast &b, std::vector<uint8_t> *out)
{
    return toVector(b, WriteWireBcast, WireBcastSize, out);
}

// out needs room for the header alone, but length is that of the whole message, because readHeader
// compares it with all the bytes received.
void WriteWireHeader(uint8_t *out, const SWireHeader &h, size_t length)
{
    Writer w(out, kWireHeaderBytes);
    writeHeader(w, h, length);
}

// mgInfo is the header's first field, so this changes it in a message already built and leaves the
// rest alone.
void WriteWireMGInfo(uint8_t *out, uint16_t mgInfo)
{
    Writer w(out, 2);
    w.u16(mgInfo);
}

// ---- readers

bool ReadWireHeader(const uint8_t *data, size_t length, SWireHeader *out)
{
    Reader r(data, length);
    // length has to be that of the whole message. Handing in just the header's bytes fails on the
    // length word unless the message is a header only.
    return openMessage(data, length, &r, out);
}

bool ReadWireJoinRequest(const uint8_t *data, size_t length, SWireJoinRequest *out)
{
    Reader r(data, length);
    return typed(data, length, 0, &r, &out->header) && readAttributes(r, out->header, &out->attributes);
}

bool ReadWireRefusal(const uint8_t *data, size_t length, SWireRefusal *out)
{
    Reader r(data, length);
    int32_t good, count;
    // The attributes are read whatever the flag says, to get to the count behind them. The
    // alignment after the ids matters for the old layout: three 6-byte ids end at 18 and the state
    // value starts at 20.
    if (!openMessage(data, length, &r, &out->header) || (out->header.type != 12 && out->header.type != 13) ||
        !r.i32(&out->whyRefused) || !r.i32(&good) || !readAttributes(r, out->header, &out->attributes) ||
        !r.i32(&count) || !r.ids(count, &out->providers) || !r.align() || !r.value(&out->stateValue))
        return false;
    // Any value but 0 counts as good, and the flag is set once the whole refusal has been read.
    out->goodAttributes = good != 0;
    return true;
}

bool ReadWireVote(const uint8_t *data, size_t length, SWireVote *out)
{
    Reader r(data, length);
    uint32_t count;
    // The sections start at a fixed offset, not straight after the count, so the reader is moved
    // there before the first of them.
    if (!typed(data, length, 10, &r, &out->header) || !r.u32(&out->numberProviders) || !r.i32(&out->submittedVote) ||
        !r.i32(&out->defaultProposed) || !r.u32(&out->contents) || !r.u32(&count) || !r.at(kWireVoteSectionsAt))
        return false;
    // Emptied first, so a vote without these sections does not keep the values of an earlier one
    // read into the same object.
    out->stateValue = out->pbm = SWireValue{};
    if ((out->contents & kVoteHasStateValue) && !r.value(&out->stateValue))
        return false;
    if ((out->contents & kVoteHasPBM) && !r.value(&out->pbm))
        return false;
    out->failures.clear();
    if (out->contents & kVoteHasFailures) {
        // 12 bytes an entry in both layouts: the old id's 2 bytes are padding.
        if (count > r.left() / 12)
            return false;
        // Resized after the count was held against the bytes left, so a message cannot ask for
        // more memory than its length supports: with 40 bytes left at most 3 entries pass.
        out->failures.resize(count);
        for (SWireVote::Failure &f : out->failures) {
            // The entry's start is kept so the reader can go on 12 bytes from it. With a 6-byte
            // id, 10 bytes are read and 2 are stepped over.
            const size_t entry = r.position();
            if (!r.i32(&f.vote) || !r.id(&f.id) || !r.at(entry + 12))
                return false;
        }
    }
    return true;
}

bool ReadWireBcast(const uint8_t *data, size_t length, SWireBcast *out)
{
    Reader r(data, length);
    uint16_t pad;
    // Types 14 to 18 share this fixed part. r serves for that part alone: the section reader is
    // given the whole message again, with the sender's version and contents.
    if (!openMessage(data, length, &r, &out->header) || out->header.type < 14 || out->header.type > 18 ||
        !r.u16(&out->numPhases) || !r.u16(&out->phaseNumber) || !r.u16(&out->timeLimit) || !r.u16(&pad) ||
        !r.u32(&out->summaryCode) || !r.i32(&out->currentDefault) || !r.u32(&out->protocolState) ||
        !r.u32(&out->contents))
        return false;
    // A section this daemon cannot read hides where the later ones start.
    return ReadWireBcastSections(data, length, out->header.version, out->contents, out) == 0;
}
