// A provider id's constructors and flat forms. Each field is stored byte by byte in host
// order, so that a form lands at any offset of a message buffer, aligned or not.
#include <grsv_provider_id.h>

#include <string.h>

#include <grsv_trace.h>

namespace {

// Returns the address just past the stored value, so a caller can chain writes. Copying with
// memcpy keeps the store valid at an odd address, where a direct store through a cast pointer
// would not be.
template <typename T> void *put(void *at, T v)
{
    memcpy(at, &v, sizeof v);
    return static_cast<uint8_t *>(at) + sizeof v;
}

template <typename T> T get(const uint8_t *at)
{
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}

} // namespace

// Names the local node with instance 0xFFFF and serial 0, and unlike the next two constructors
// draws no serial number.
SProviderId::SProviderId()
    : GSTopObject("SProviderId"), node(gMyNodeId.getNodeNum()), instance(0xFFFF), serial(0),
      clientLevel(kProviderIdOwnLevel), suppLevel(kProviderIdOwnLevel)
{
}

// Each call draws a new serial, so two ids built from the same node and instance do not share a
// draw. To rebuild an id that already exists, use a form that takes the serial.
SProviderId::SProviderId(unsigned short n, unsigned short i)
    : GSTopObject("SProviderId"), node(n), instance(i), serial(GetNextProviderIdSerialNumber(kProviderIdOwnLevel)),
      clientLevel(kProviderIdOwnLevel), suppLevel(kProviderIdOwnLevel)
{
}

// The four-argument form still draws a serial, here for the given client level; only the forms
// with an unsigned short third argument keep the caller's.
SProviderId::SProviderId(unsigned short n, unsigned short i, unsigned char cl, unsigned char sl)
    : GSTopObject("SProviderId"), node(n), instance(i), serial(GetNextProviderIdSerialNumber(cl)), clientLevel(cl),
      suppLevel(sl)
{
}

SProviderId::SProviderId(unsigned short n, unsigned short i, unsigned short s)
    : GSTopObject("SProviderId"), node(n), instance(i), serial(s), clientLevel(kProviderIdOwnLevel),
      suppLevel(kProviderIdOwnLevel)
{
}

SProviderId::SProviderId(unsigned short n, unsigned short i, unsigned short s, unsigned char cl, unsigned char sl)
    : GSTopObject("SProviderId"), node(n), instance(i), serial(s), clientLevel(cl), suppLevel(sl)
{
}

SProviderId::SProviderId(const SProviderId &o)
    : GSTopObject("SProviderId"), node(o.node), instance(o.instance), serial(o.serial), clientLevel(o.clientLevel),
      suppLevel(o.suppLevel)
{
}

// Copies the five id fields and leaves the GSTopObject base as it was constructed; self-assignment
// is harmless.
SProviderId &SProviderId::operator=(const SProviderId &o)
{
    node = o.node;
    instance = o.instance;
    serial = o.serial;
    clientLevel = o.clientLevel;
    suppLevel = o.suppLevel;
    return *this;
}

SProviderId::~SProviderId()
{
    verify_magic_number("~SProviderId", __FILE__, __LINE__);
}

Boolean SProviderId::LocalNode() const
{
    return node == gMyNodeId.getNodeNum() ? gkTRUE : gkFALSE;
}

short *SProviderId::Flatten(short *inst, short *nd) const
{
    // The cast keeps the bit pattern: instance 0xFFFF is stored as -1 and reads back through
    // uint16_t as 0xFFFF.
    put(inst, static_cast<int16_t>(instance));
    put(nd, static_cast<int16_t>(node));
    // The result depends on nd alone, so inst may lie elsewhere in the buffer.
    return reinterpret_cast<short *>(reinterpret_cast<uint8_t *>(nd) + 2);
}

unsigned short *SProviderId::Flatten(short *inst, short *nd, unsigned short *ser, unsigned short *levels) const
{
    put(inst, static_cast<int16_t>(instance));
    put(nd, static_cast<int16_t>(node));
    put(ser, serial);
    auto *l = reinterpret_cast<uint8_t *>(levels);
    l[0] = clientLevel;
    l[1] = suppLevel;
    return reinterpret_cast<unsigned short *>(l + 2);
}

short *SProviderId::Flatten(short *where) const
{
    auto *b = reinterpret_cast<uint8_t *>(where);
    return Flatten(reinterpret_cast<short *>(b), reinterpret_cast<short *>(b + 2));
}

// Instance goes to offset 0, node to 2, serial to 4, client level to 6 and supp level to 7; the
// result is where plus 8 bytes.
short *SProviderId::Flatten3(short *where) const
{
    auto *b = reinterpret_cast<uint8_t *>(where);
    return reinterpret_cast<short *>(Flatten(reinterpret_cast<short *>(b), reinterpret_cast<short *>(b + 2),
                                             reinterpret_cast<unsigned short *>(b + 4),
                                             reinterpret_cast<unsigned short *>(b + 6)));
}

uint8_t *SProviderId::FlattenDaemon(uint8_t *out) const
{
    return reinterpret_cast<uint8_t *>(Flatten3(reinterpret_cast<short *>(out)));
}

// Four bytes, instance then node; serial and levels are dropped and cannot be recovered from this
// form.
uint8_t *SProviderId::FlattenClient(uint8_t *out) const
{
    return reinterpret_cast<uint8_t *>(Flatten(reinterpret_cast<short *>(out)));
}

// On a null or short input it returns false and leaves out untouched. The serial is taken from the
// buffer, so reading draws no new one.
bool SProviderId::ReadDaemon(const uint8_t *in, size_t length, SProviderId *out)
{
    if (in == nullptr || length < kDaemonSize)
        return false;
    *out = SProviderId(get<uint16_t>(in + offsetof(InternalProviderId2, pId_node_number)),
                       get<uint16_t>(in + offsetof(InternalProviderId2, pId_instance_number)),
                       get<uint16_t>(in + offsetof(InternalProviderId2, pId_serial_number)),
                       in[offsetof(InternalProviderId2, pId_client_level)],
                       in[offsetof(InternalProviderId2, pId_supp_level)]);
    return true;
}

// Reads instance, node and serial from the first six bytes, at the offsets Flatten3 uses for them.
bool SProviderId::ReadOld(const uint8_t *in, size_t length, SProviderId *out)
{
    if (in == nullptr || length < kOldProviderIdSize)
        return false;
    // Serial 7 yields kProviderIdExpelLevel and serial 8 the level one below; no other client
    // level can result.
    const uint16_t s = get<uint16_t>(in + 4);
    // The parity of an issued serial carries the client level the old form lacks.
    const uint8_t cl = (s & 1) != 0 ? kProviderIdExpelLevel : kProviderIdExpelLevel - 1;
    *out = SProviderId(get<uint16_t>(in + 2), get<uint16_t>(in), s, cl, kProviderIdOwnLevel);
    return true;
}

// Instance comes first: node 3, instance 5, serial 9 starts as [5/3/(9/ and with SVC output on is
// just [5/3]. The casts make the one-byte levels print as numbers, not characters.
void SProviderId::WriteCondensed(TraceStream &ts) const
{
    ts << "[" << instance << "/" << node;
    if (!ts.SVCOutputOn())
        ts << "/(" << serial << "/" << static_cast<unsigned short>(clientLevel) << "/"
           << static_cast<unsigned short>(suppLevel) << ")";
    ts << "]";
}

// Node comes first here, the reverse of WriteCondensed: the same id prints as (3/5).
TraceStream &operator<<(TraceStream &ts, const SProviderId &id)
{
    return ts << "(" << id.node << "/" << id.instance << ")";
}
