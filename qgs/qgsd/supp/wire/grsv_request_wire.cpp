// The requests of a leave, a state value change, a provider message and a source-state
// reflection as bytes: the control information at 28, then the leave entry or the value
// at 36. Each length carries the spare bytes every daemon has written after the body.
#include <grsv_daemon_wire.h>

#include "grsv_wire_cursor.h"

using namespace grsvwire;

namespace {

// 28 of header, 8 of control information, the value's 4-byte length word and 32 spare bytes make
// 72.
constexpr size_t kStateRequestBytesBeyondValue = 72; // the length less the padded value

// The three fields take 6 bytes, and the alignment brings the body from 34 to 36.
void writeControl(Writer &w, uint16_t phases, uint16_t timeLimit)
{
    w.u16(phases);
    w.u16(0); // a request's phase number
    w.u16(timeLimit);
    w.align();
}

// The phase number is read to get past it and is not handed on.
bool readControl(Reader &r, uint16_t *phases, uint16_t *timeLimit)
{
    uint16_t phaseNumber;
    return r.u16(phases) && r.u16(&phaseNumber) && r.u16(timeLimit) && r.align();
}

// The three types have one layout, so WriteWireStateRequest does not look at the type and the
// caller has to set it in the header.
bool stateType(uint16_t type)
{
    return type == 5 || type == 6 || type == 7;
}

} // namespace

size_t WireLeaveRequestSize(const SWireLeaveRequest &)
{
    return kWireLeaveRequestBytes;
}

size_t WireStateRequestSize(const SWireStateRequest &s)
{
    SizeSum size(kStateRequestBytesBeyondValue);
    // The length is tested before it is rounded up, and one over the limit counts as too large. A
    // 5-byte value is padded to 8 and gives 80 bytes.
    size.add(s.value.length > kMaxDaemonMessageBytes ? kMaxDaemonMessageBytes + 1 : padded(s.value.length));
    return size.result();
}

size_t WriteWireLeaveRequest(const SWireLeaveRequest &l, uint8_t *out, size_t room)
{
    // The length is fixed, so room is compared with it directly and no size can come back as 0.
    if (room < kWireLeaveRequestBytes)
        return 0;
    Writer w(out, kWireLeaveRequestBytes);
    writeHeader(w, l.header, kWireLeaveRequestBytes);
    writeControl(w, l.numPhases, l.timeLimit);
    w.u32(l.leaveCount);
    w.u32(l.failureReason);
    w.u32(l.leaveCode);
    w.id(l.provider);
    return w.ok() ? kWireLeaveRequestBytes : 0;
}

size_t WriteWireStateRequest(const SWireStateRequest &s, uint8_t *out, size_t room)
{
    const size_t size = WireStateRequestSize(s);
    if (size == 0 || room < size)
        return 0;
    Writer w(out, size);
    writeHeader(w, s.header, size);
    writeControl(w, s.numPhases, s.timeLimit);
    w.value(s.value);
    return w.ok() ? size : 0;
}

size_t WriteWireLeaveRequest(const SWireLeaveRequest &l, std::vector<uint8_t> *out)
{
    return toVector(l, WriteWireLeaveRequest, WireLeaveRequestSize, out);
}

size_t WriteWireStateRequest(const SWireStateRequest &s, std::vector<uint8_t> *out)
{
    return toVector(s, WriteWireStateRequest, WireStateRequestSize, out);
}

bool ReadWireLeaveRequest(const uint8_t *data, size_t length, SWireLeaveRequest *out)
{
    Reader r(data, length);
    if (!openMessage(data, length, &r, &out->header) || out->header.type != 1)
        return false;
    // The provider is the last field read, so an old, shorter id needs no step over its padding.
    return readControl(r, &out->numPhases, &out->timeLimit) && r.u32(&out->leaveCount) &&
           r.u32(&out->failureReason) && r.u32(&out->leaveCode) && r.id(&out->provider);
}

bool ReadWireStateRequest(const uint8_t *data, size_t length, SWireStateRequest *out)
{
    Reader r(data, length);
    // Cleared first, so a refused message does not leave the value of an earlier one.
    out->value = SWireValue{};
    return openMessage(data, length, &r, &out->header) && stateType(out->header.type) &&
           readControl(r, &out->numPhases, &out->timeLimit) && r.value(&out->value);
}
