// A member's identity across the cluster: the node of the daemon hosting it, its instance
// there, a serial number telling apart successive members of the same node and instance,
// and the protocol levels of its client and of its daemon. A small value, copied freely.
#ifndef GRSV_PROVIDER_ID_H
#define GRSV_PROVIDER_ID_H

#include <stddef.h>
#include <stdint.h>

#include <grsv_values.h>

class TraceStream;

// The daemon form of a provider id, 8 bytes, in the writer's byte order.
struct InternalProviderId2 {
    int16_t pId_instance_number;
    int16_t pId_node_number;
    uint16_t pId_serial_number;
    uint8_t pId_client_level;
    uint8_t pId_supp_level;
};
static_assert(sizeof(InternalProviderId2) == 8);
static_assert(offsetof(InternalProviderId2, pId_serial_number) == 4);
static_assert(offsetof(InternalProviderId2, pId_supp_level) == 7);

// The client form, 4 bytes: instance, then node.
struct ClientProviderId {
    int16_t gs_instance_number;
    int16_t gs_node_number;
};
static_assert(sizeof(ClientProviderId) == 4);
static_assert(offsetof(ClientProviderId, gs_node_number) == 2);

// The old daemon form (instance, node, serial), read only.
constexpr size_t kOldProviderIdSize = 6;

// The daemon's own protocol level, and the lowest client level that can be expelled.
constexpr uint8_t kProviderIdOwnLevel = 10;
constexpr uint8_t kProviderIdExpelLevel = 2;

// A new serial for a member whose client is at the level: odd at or above the expel
// level, even below it.
unsigned short GetNextProviderIdSerialNumber(unsigned short clientLevel);

// Two ids are equal when node and instance match and, where both serials are non-zero,
// the serials too; the levels never compare. (Not transitive: a serial of 0 matches any.)
class SProviderId : public GSTopObject {
public:
    static constexpr size_t kDaemonSize = sizeof(InternalProviderId2);
    static constexpr size_t kClientSize = sizeof(ClientProviderId);

    // This node, instance 0xFFFF, serial 0, both levels the daemon's own.
    SProviderId();
    // Both levels the daemon's own, a new serial.
    SProviderId(unsigned short node, unsigned short instance);
    // A new serial for the client level.
    SProviderId(unsigned short node, unsigned short instance, unsigned char clientLevel, unsigned char suppLevel);
    // Both levels the daemon's own; no serial drawn (0 makes a lookup key).
    SProviderId(unsigned short node, unsigned short instance, unsigned short serial);
    SProviderId(unsigned short node, unsigned short instance, unsigned short serial, unsigned char clientLevel,
                unsigned char suppLevel);
    SProviderId(const SProviderId &other);
    SProviderId &operator=(const SProviderId &other);
    ~SProviderId();

    bool operator==(const SProviderId &o) const
    {
        return node == o.node && instance == o.instance && (serial == 0 || o.serial == 0 || serial == o.serial);
    }
    bool operator!=(const SProviderId &o) const { return !(*this == o); }
    Boolean MatchNode(unsigned short n) const { return node == n ? gkTRUE : gkFALSE; }
    Boolean MatchInst(unsigned short i) const { return instance == i ? gkTRUE : gkFALSE; }
    // Node and instance equal; serial and levels ignored.
    Boolean MatchNodeAndInst(const SProviderId &o) const { return MatchInst(o.instance) && MatchNode(o.node); }
    bool SameNodeAndInstance(const SProviderId &o) const { return MatchNodeAndInst(o) != 0; }
    // The member is on this daemon's node.
    Boolean LocalNode() const;
    NodeNum GetNode() const { return node; }
    uint16_t GetInst() const { return instance; }
    uint8_t GetClientLevel() const { return clientLevel; }
    uint8_t GetSuppLevel() const { return suppLevel; }
    void SetSerial(unsigned short s) { serial = s; }

    // The client form (4 bytes) and the daemon form (8), written byte by byte in host
    // order whatever the alignment of where; the address after the form.
    short *Flatten(short *where) const;
    short *Flatten3(short *where) const;
    // Instance at the first address, node at the second; the second plus one.
    short *Flatten(short *inst, short *nd) const;
    // Instance, node and serial at the first three, the client and daemon levels at the
    // fourth; the fourth plus 2 bytes.
    unsigned short *Flatten(short *inst, short *nd, unsigned short *ser, unsigned short *levels) const;
    // The same two forms on bytes, for the writers of messages.
    uint8_t *FlattenDaemon(uint8_t *out) const;
    uint8_t *FlattenClient(uint8_t *out) const;
    // The daemon form from the first length bytes at in: false when fewer than 8.
    static bool ReadDaemon(const uint8_t *in, size_t length, SProviderId *out);
    // The old 6-byte form, widened: client level 2 for an odd serial, 1 for an even one,
    // daemon level the daemon's own. False when fewer than 6 bytes.
    static bool ReadOld(const uint8_t *in, size_t length, SProviderId *out);
    // The gr_sv_provider_t word of the client interface: node << 16 | instance.
    uint32_t ClientWord() const { return static_cast<uint32_t>(node) << 16 | instance; }

    // "[instance/node/(serial/client level/daemon level)]", or "[instance/node]" while
    // the trace goes into a controller's status reply.
    void WriteCondensed(TraceStream &ts) const;

    NodeNum node;
    uint16_t instance;
    uint16_t serial;
    uint8_t clientLevel;
    uint8_t suppLevel;
};

// "(node/instance)", the short form the group layer's lines show.
TraceStream &operator<<(TraceStream &ts, const SProviderId &id);

#endif
