// A provider id's two flat forms, written field by field, instance before node in both
// (apart from the provider record, so that the readers of messages need only this).
#include <grsv_provider.h>

#include <string.h>

#include <grsv_trace.h>

// Converts a provider id to and from flat bytes, placing each field by its offset in the record
// struct. The daemon form also carries the serial and the two levels, the client form only
// instance and node, and only the daemon form is read back here. Both writers return the position
// just past their form, so a caller can go on writing there, and the caller must provide the room.
uint8_t *SProviderId::FlattenDaemon(uint8_t *out) const
{
    const int16_t inst = static_cast<int16_t>(instance), nd = static_cast<int16_t>(node);
    memcpy(out + offsetof(InternalProviderId2, pId_instance_number), &inst, 2);
    memcpy(out + offsetof(InternalProviderId2, pId_node_number), &nd, 2);
    memcpy(out + offsetof(InternalProviderId2, pId_serial_number), &serial, 2);
    out[offsetof(InternalProviderId2, pId_client_level)] = clientLevel;
    out[offsetof(InternalProviderId2, pId_supp_level)] = suppLevel;
    return out + kDaemonSize;
}

uint8_t *SProviderId::FlattenClient(uint8_t *out) const
{
    const int16_t inst = static_cast<int16_t>(instance), nd = static_cast<int16_t>(node);
    memcpy(out + offsetof(ClientProviderId, gs_instance_number), &inst, 2);
    memcpy(out + offsetof(ClientProviderId, gs_node_number), &nd, 2);
    return out + kClientSize;
}

bool SProviderId::ReadDaemon(const uint8_t *in, size_t length, SProviderId *out)
{
    // A refused input leaves *out untouched.
    if (in == nullptr || length < kDaemonSize)
        return false;
    // The fields are signed, so the values go back through uint16_t below: node 0xFFFF is read as
    // -1 and must come back as 65535.
    int16_t inst, nd;
    uint16_t ser;
    memcpy(&inst, in + offsetof(InternalProviderId2, pId_instance_number), 2);
    memcpy(&nd, in + offsetof(InternalProviderId2, pId_node_number), 2);
    memcpy(&ser, in + offsetof(InternalProviderId2, pId_serial_number), 2);
    *out = SProviderId(static_cast<NodeNum>(static_cast<uint16_t>(nd)), static_cast<uint16_t>(inst), ser,
                       in[offsetof(InternalProviderId2, pId_client_level)],
                       in[offsetof(InternalProviderId2, pId_supp_level)]);
    return true;
}

TraceStream &operator<<(TraceStream &ts, const SProviderId &id)
{
    // Ids that differ only in serial or levels print alike.
    return ts << "(" << id.node << "/" << id.instance << ")";
}
