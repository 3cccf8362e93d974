// The requests of the attribute change and of the responsiveness announcement as bytes:
// fixed layouts after the common header, read only once the header says the message is
// as long as the bytes received and those bytes hold the whole layout. An attribute
// change exists only in the new layout; its block starts at 34, not a multiple of 4.
#include <grsv_daemon_wire.h>

#include "grsv_wire_cursor.h"

using namespace grsvwire;

size_t WireChangeAttrRequestSize(const SWireChangeAttrRequest &)
{
    return kWireChangeAttrRequestBytes;
}

size_t WireAnnouncementRequestSize(const SWireAnnouncementRequest &)
{
    return kWireAnnouncementRequestBytes;
}

size_t WriteWireChangeAttrRequest(const SWireChangeAttrRequest &c, uint8_t *out, size_t room)
{
    if (room < kWireChangeAttrRequestBytes)
        return 0;
    Writer w(out, kWireChangeAttrRequestBytes);
    writeHeader(w, c.header, kWireChangeAttrRequestBytes);
    w.u16(c.numPhases);
    w.u16(0);
    w.u16(c.timeLimit);
    w.bytes(c.attributes.data(), c.attributes.size());
    return w.ok() ? kWireChangeAttrRequestBytes : 0;
}

size_t WriteWireAnnouncementRequest(const SWireAnnouncementRequest &a, uint8_t *out, size_t room)
{
    if (room < kWireAnnouncementRequestBytes)
        return 0;
    Writer w(out, kWireAnnouncementRequestBytes);
    writeHeader(w, a.header, kWireAnnouncementRequestBytes);
    w.i32(a.responseRC);
    return w.ok() ? kWireAnnouncementRequestBytes : 0;
}

size_t WriteWireChangeAttrRequest(const SWireChangeAttrRequest &c, std::vector<uint8_t> *out)
{
    return toVector(c, WriteWireChangeAttrRequest, WireChangeAttrRequestSize, out);
}

size_t WriteWireAnnouncementRequest(const SWireAnnouncementRequest &a, std::vector<uint8_t> *out)
{
    return toVector(a, WriteWireAnnouncementRequest, WireAnnouncementRequestSize, out);
}

bool ReadWireChangeAttrRequest(const uint8_t *data, size_t length, SWireChangeAttrRequest *out)
{
    Reader r(data, length);
    uint16_t phaseNumber;
    return openMessage(data, length, &r, &out->header) && out->header.type == 22 &&
           !WireOldLayout(out->header.version) && r.u16(&out->numPhases) && r.u16(&phaseNumber) &&
           r.u16(&out->timeLimit) && r.bytes(out->attributes.data(), out->attributes.size());
}

bool ReadWireAnnouncementRequest(const uint8_t *data, size_t length, SWireAnnouncementRequest *out)
{
    Reader r(data, length);
    return openMessage(data, length, &r, &out->header) && out->header.type == 11 && r.i32(&out->responseRC);
}
