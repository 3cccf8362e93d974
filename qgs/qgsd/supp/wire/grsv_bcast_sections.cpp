// The readers of a protocol broadcast's sections, one per contents bit, each starting
// at its own 4-byte place with a cursor over the whole payload, so no reader can see
// past the payload's end whatever the counts before it said. The checks of what a daemon
// never writes (node numbers, the leave count, value sizes) sit on top of the cursor's.
#include <grsv_bcast_sections.h>

#include <grsv_expel_wire.h>
#include <grsv_state_protocol.h>

#include "grsv_wire_cursor.h"

using namespace grsvwire;

namespace {

bool nodesFit(const std::vector<SProviderId> &ids)
{
    for (const SProviderId &id : ids)
        if (id.node >= kMaxSectionNode)
            return false;
    return true;
}

bool entriesFit(const std::vector<SWireFailure> &entries)
{
    for (const SWireFailure &e : entries)
        if (e.id.node >= kMaxSectionNode)
            return false;
    return true;
}

bool valueOf(Reader &r, int most, SWireValue *v)
{
    return r.value(v) && v->length <= static_cast<uint32_t>(most);
}

bool readMembership(Reader &r, bool old, SWireBcast *b)
{
    int32_t curr, joining;
    b->attributes.fill(0);
    // Both counts together against the bytes left: the second is read only when the
    // first fitted, so neither stated size is ever allocated unchecked.
    return r.bytes(b->attributes.data(), old ? sizeof(InternalAttributes1) : sizeof(InternalAttributes2)) &&
           r.i32(&curr) && r.i32(&joining) && r.ids(curr, &b->current) && r.ids(joining, &b->changing) &&
           nodesFit(b->current) && nodesFit(b->changing) && r.align() &&
           valueOf(r, kMaxStateValueBytes, &b->currentState);
}

bool readAnnounced(Reader &r, SWireBcast *b)
{
    int32_t count;
    return r.i32(&count) && r.ids(count, &b->announced) && nodesFit(b->announced) && r.align();
}

bool readSection(uint32_t bit, Reader &r, bool old, SWireBcast *b)
{
    switch (bit) {
    case kBcastHasMembership:
        return readMembership(r, old, b);
    case kBcastHasStateValue:
        return valueOf(r, kMaxStateValueBytes, &b->proposedState);
    case kBcastHasPBM:
        return valueOf(r, kMaxProviderMessageBytes, &b->pbm);
    case kBcastHasSourceState:
        return valueOf(r, kMaxStateValueBytes, &b->sourceState);
    case kBcastHasExpelInfo:
        return readExpelSection(r, b) && nodesFit(b->expelled);
    case kBcastHasLeaveInfo:
        return readFailureSection(r, &b->leaves) && b->leaves.size() == kWireLeaveCount && entriesFit(b->leaves);
    case kBcastHasFailureInfo:
        return readFailureSection(r, &b->failures) && entriesFit(b->failures);
    case kBcastHasAnnouncementInfo:
        return readAnnounced(r, b);
    case kBcastHasChangeAttrInfo:
        // No daemon of the old layout ever proposed an attribute change.
        return !old && r.bytes(b->changeAttributes.data(), b->changeAttributes.size());
    default:
        return false;
    }
}

} // namespace

const char *WireBcastSectionName(uint32_t bit)
{
    switch (bit) {
    case kBcastHasMembership: return "membership";
    case kBcastHasStateValue: return "state value";
    case kBcastHasPBM: return "provider message";
    case kBcastHasSourceState: return "source state value";
    case kBcastHasExpelInfo: return "expel";
    case kBcastHasLeaveInfo: return "leave";
    case kBcastHasFailureInfo: return "failures";
    case kBcastHasAnnouncementInfo: return "announcement";
    case kBcastHasChangeAttrInfo: return "attributes";
    default: return "unknown";
    }
}

size_t ReadWireBcastSection(uint32_t bit, const uint8_t *data, size_t length, size_t at, uint16_t version,
                            SWireBcast *out)
{
    const bool old = WireOldLayout(version);
    Reader r(data, length, old ? sizeof(InternalProviderId1) : SProviderId::kDaemonSize);
    if (data == nullptr || at % 4 != 0 || at >= length || !r.at(at) || !readSection(bit, r, old, out))
        return 0;
    return r.position();
}

uint32_t ReadWireBcastSections(const uint8_t *data, size_t length, uint16_t version, uint32_t contents,
                               SWireBcast *out)
{
    out->current.clear();
    out->changing.clear();
    out->announced.clear();
    out->failures.clear();
    out->leaves.clear();
    out->expelled.clear();
    out->expelFlag = SWireValue{};
    out->currentState = out->proposedState = out->pbm = out->sourceState = SWireValue{};
    if ((contents & ~kKnownBcastContents) != 0)
        return (contents & ~kKnownBcastContents) & (~(contents & ~kKnownBcastContents) + 1);
    size_t at = kWireBcastSectionsAt;
    for (uint32_t bit = 1; bit <= kBcastHasChangeAttrInfo; bit <<= 1) {
        if ((contents & bit) == 0)
            continue;
        at = ReadWireBcastSection(bit, data, length, at, version, out);
        if (at == 0)
            return bit;
    }
    return 0;
}

const char *WireBcastFault(const uint8_t *data, size_t length)
{
    SWireBcast b;
    if (ReadWireBcast(data, length, &b))
        return nullptr;
    Reader r(data, length);
    uint32_t contents;
    if (!ReadWireHeader(data, length, &b.header) || b.header.type < 14 || b.header.type > 18 ||
        !r.at(offsetof(supp_protocol_bcast2, bcastContents)) || !r.u32(&contents))
        return "fixed part";
    const uint32_t bit = ReadWireBcastSections(data, length, b.header.version, contents, &b);
    return bit != 0 ? WireBcastSectionName(bit) : "fixed part";
}
