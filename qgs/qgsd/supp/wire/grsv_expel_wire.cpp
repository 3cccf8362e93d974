// The expel request and the expel section as bytes, apart from the groups and protocols
// that fill and consume them (the fuzz target links this alone). Counts are compared with
// what is left divided by the id size, never multiplied first.
#include <grsv_expel_wire.h>

#include <string.h>

#include "grsv_wire_cursor.h"

using namespace grsvwire;

namespace {

// The flag of flagLength bytes at the reader, then to the next multiple of 4.
bool readFlag(Reader &r, int32_t flagLength, SWireValue *flag)
{
    // The order matters. A negative length is refused before the cast would make it huge, and the
    // bytes are looked at only after they are known to lie inside the message.
    if (flagLength < 0 || static_cast<size_t>(flagLength) > kMaxExpelFlagBytes ||
        static_cast<size_t>(flagLength) > r.left() || !ExpelFlagAcceptable(r.here(), static_cast<size_t>(flagLength)))
        return false;
    // The flag points into the message and is not copied, so the message has to outlive it. An
    // empty flag has a null pointer.
    flag->bytes = flagLength > 0 ? r.here() : nullptr;
    flag->length = static_cast<uint32_t>(flagLength);
    return r.skip(static_cast<size_t>(flagLength)) && r.align();
}

void writeFlag(Writer &w, const SWireValue &flag)
{
    w.bytes(flag.bytes, flag.length);
    w.align();
}

} // namespace

// A zero byte inside the flag is refused. The test for length 0 keeps memchr away from the null
// pointer of an empty flag.
bool ExpelFlagAcceptable(const void *bytes, size_t length)
{
    return length <= kMaxExpelFlagBytes && (length == 0 || memchr(bytes, 0, length) == nullptr);
}

// ---- the request

size_t WireExpelRequestSize(const SWireExpelRequest &r)
{
    // The 0 returned here makes WriteWireExpelRequest write nothing.
    if (r.flag.length > kMaxExpelFlagBytes)
        return 0;
    SizeSum s(kWireExpelRequestIdsAt);
    // Two targets and a 5-byte flag add 16 + 8 bytes, as the flag is padded to a multiple of 4.
    s.addEntries(r.targets.size(), SProviderId::kDaemonSize);
    s.add(padded(r.flag.length));
    s.add(kWireExpelRequestSpareBytes);
    return s.result();
}

size_t WriteWireExpelRequest(const SWireExpelRequest &r, uint8_t *out, size_t room)
{
    const size_t size = WireExpelRequestSize(r);
    if (size == 0 || room < size)
        return 0;
    Writer w(out, size);
    writeHeader(w, r.header, size);
    w.u16(r.numPhases);
    w.u16(0);
    w.u16(r.timeLimit);
    // Three 16-bit fields make 6 bytes, and the alignment makes them 8.
    w.align();
    w.u32(r.deactivatePhase);
    // The flag's length stands before the target count, though the targets' bytes come before the
    // flag's.
    w.i32(static_cast<int32_t>(r.flag.length));
    w.i32(static_cast<int32_t>(r.targets.size()));
    w.ids(r.targets);
    writeFlag(w, r.flag);
    return w.ok() ? size : 0;
}

size_t WriteWireExpelRequest(const SWireExpelRequest &r, std::vector<uint8_t> *out)
{
    return toVector(r, WriteWireExpelRequest, WireExpelRequestSize, out);
}

bool ReadWireExpelRequest(const uint8_t *data, size_t length, SWireExpelRequest *out)
{
    Reader r(data, length);
    uint16_t phaseNumber;
    int32_t flagLength, count;
    // Cleared before any test, so a refused request does not leave a pointer into an earlier
    // message.
    out->flag = SWireValue{};
    // The second alignment is for the old layout, whose 6-byte ids can end off a multiple of 4.
    return openMessage(data, length, &r, &out->header) && out->header.type == 2 && r.u16(&out->numPhases) &&
           r.u16(&phaseNumber) && r.u16(&out->timeLimit) && r.align() && r.u32(&out->deactivatePhase) &&
           r.i32(&flagLength) && r.i32(&count) && r.ids(count, &out->targets) && r.align() &&
           readFlag(r, flagLength, &out->flag);
}

// ---- the broadcast's section

namespace grsvwire {

size_t expelSectionBytes(const SWireBcast &b)
{
    const size_t written = WireExpelBlockBytes(b);
    // A size over the limit is passed on as it is, since it already marks a section that cannot be
    // sent. Otherwise four spare bytes are added, which writeExpelSection does not write.
    return written > kMaxDaemonMessageBytes ? written : written + 4;
}

void writeExpelSection(Writer &w, const SWireBcast &b)
{
    w.u32(b.expelPhase);
    w.i32(static_cast<int32_t>(b.expelFlag.length));
    w.i32(static_cast<int32_t>(b.expelled.size()));
    w.ids(b.expelled);
    writeFlag(w, b.expelFlag);
}

bool readExpelSection(Reader &r, SWireBcast *b)
{
    int32_t flagLength, count;
    b->expelFlag = SWireValue{};
    return r.u32(&b->expelPhase) && r.i32(&flagLength) && r.i32(&count) && r.ids(count, &b->expelled) && r.align() &&
           readFlag(r, flagLength, &b->expelFlag);
}

} // namespace grsvwire

size_t WireExpelBlockBytes(const SWireBcast &b)
{
    // Both limits are tested before the multiplication below. One more than the largest message is
    // the answer for what does not fit.
    if (b.expelFlag.length > kMaxExpelFlagBytes || b.expelled.size() > kMaxDaemonMessageBytes / SProviderId::kDaemonSize)
        return kMaxDaemonMessageBytes + 1;
    return kWireExpelBlockFixedBytes + b.expelled.size() * SProviderId::kDaemonSize + padded(b.expelFlag.length);
}

void AppendWireExpelBlock(const SWireBcast &b, std::vector<uint8_t> *out)
{
    const size_t size = WireExpelBlockBytes(b);
    // A block that does not fit leaves *out as it was, and its unchanged size is the sign of that.
    if (size > kMaxDaemonMessageBytes)
        return;
    const size_t at = out->size();
    out->resize(at + size, 0);
    // The pointer is taken after the resize, which may have moved the bytes.
    Writer w(out->data() + at, size);
    writeExpelSection(w, b);
}

// *used is set on success alone and ends with the padded flag, without the spare bytes
// expelSectionBytes counts.
bool ReadWireExpelBlock(const uint8_t *data, size_t left, SWireBcast *out, size_t *used)
{
    Reader r(data, left);
    if (data == nullptr || !readExpelSection(r, out))
        return false;
    *used = r.position();
    return true;
}
