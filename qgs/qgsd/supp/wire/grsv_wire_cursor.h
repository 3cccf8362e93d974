// The cursors of the daemon-message wire layer (grsv_*_wire.cpp only). Every integer is
// written and read byte by byte, little-endian, at the cursor's position: nothing is ever
// cast onto a payload. The writer writes into a buffer its caller sized and refuses (and
// remembers) any write past its end; the reader refuses any take larger than what is
// left, and compares a count with the bytes left divided by the entry size, never the
// product with the length.
#ifndef GRSV_WIRE_CURSOR_H
#define GRSV_WIRE_CURSOR_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <grsv_daemon_wire.h>

namespace grsvwire {

inline size_t padded(size_t n)
{
    return (n + 3) & ~static_cast<size_t>(3);
}

// Sums a message's size in 32 bits; past the largest payload it sticks above it.
class SizeSum {
public:
    explicit SizeSum(size_t start = 0) { add(start); }
    void add(size_t n)
    {
        if (total > kMaxDaemonMessageBytes || n > kMaxDaemonMessageBytes - total)
            total = kMaxDaemonMessageBytes + 1;
        else
            total += static_cast<uint32_t>(n);
    }
    void addEntries(size_t count, size_t each)
    {
        if (each != 0 && count > kMaxDaemonMessageBytes / each)
            total = kMaxDaemonMessageBytes + 1;
        else
            add(count * each);
    }
    // A value: its 4-byte length, its bytes padded to 4.
    void addValue(const SWireValue &v)
    {
        add(4);
        add(v.length > kMaxDaemonMessageBytes ? kMaxDaemonMessageBytes + 1 : padded(v.length));
    }
    // The size, or 0 past the largest payload.
    size_t result() const { return total > kMaxDaemonMessageBytes ? 0 : total; }

private:
    uint32_t total = 0;
};

class Writer {
public:
    Writer(uint8_t *out, size_t size) : out(out), size(size) {}
    void u8(uint8_t v) { put(v, 1); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
    void bytes(const void *p, size_t n)
    {
        if (!room(n))
            return;
        if (n > 0)
            memcpy(out + pos, p, n);
        pos += n;
    }
    // The 8-byte id: instance, node, serial, client level, daemon level.
    void id(const SProviderId &i)
    {
        u16(i.instance);
        u16(i.node);
        u16(i.serial);
        u8(i.clientLevel);
        u8(i.suppLevel);
    }
    void ids(const std::vector<SProviderId> &v)
    {
        for (const SProviderId &i : v)
            id(i);
    }
    // A value, then to the next multiple of 4.
    void value(const SWireValue &v)
    {
        u32(v.length);
        bytes(v.bytes, v.length);
        align();
    }
    void align() { at(padded(pos)); }
    void at(size_t p)
    {
        if (p > size)
            overflow = true;
        else
            pos = p;
    }
    size_t position() const { return pos; }
    // Every write fitted.
    bool ok() const { return !overflow; }

private:
    bool room(size_t n)
    {
        if (n > size - pos) {
            overflow = true;
            return false;
        }
        return true;
    }
    void put(uint32_t v, size_t n)
    {
        if (!room(n))
            return;
        for (size_t i = 0; i < n; ++i)
            out[pos + i] = static_cast<uint8_t>(v >> (8 * i));
        pos += n;
    }

    uint8_t *out;
    size_t size;
    size_t pos = 0;
    bool overflow = false;
};

class Reader {
public:
    // idBytes is 8 (new layout) or 6 (old).
    Reader(const uint8_t *data, size_t length, size_t idBytes = SProviderId::kDaemonSize)
        : data(data), length(data != nullptr ? length : 0), idBytes(idBytes)
    {
    }
    size_t left() const { return length - pos; }
    bool u8(uint8_t *v) { return get(v, 1); }
    bool u16(uint16_t *v) { return get(v, 2); }
    bool u32(uint32_t *v) { return get(v, 4); }
    bool i32(int32_t *v)
    {
        uint32_t u;
        if (!get(&u, 4))
            return false;
        *v = static_cast<int32_t>(u);
        return true;
    }
    bool skip(size_t n)
    {
        if (left() < n)
            return false;
        pos += n;
        return true;
    }
    bool bytes(void *to, size_t n)
    {
        if (left() < n)
            return false;
        if (n > 0)
            memcpy(to, data + pos, n);
        pos += n;
        return true;
    }
    // An id of this layout; an old-layout one is widened: client level 2 for an odd
    // serial number, else 1, and this daemon's message level.
    bool id(SProviderId *i)
    {
        uint16_t inst, node, serial;
        if (left() < idBytes || !u16(&inst) || !u16(&node) || !u16(&serial))
            return false;
        uint8_t cl, sl;
        if (idBytes == SProviderId::kDaemonSize) {
            if (!u8(&cl) || !u8(&sl))
                return false;
        } else {
            cl = (serial & 1) != 0 ? 2 : 1;
            sl = static_cast<uint8_t>(kSuppWireLevel);
        }
        *i = SProviderId(node, inst, serial, cl, sl);
        return true;
    }
    // count ids one after another; the count against the bytes left.
    bool ids(int32_t count, std::vector<SProviderId> *v)
    {
        if (count < 0 || static_cast<size_t>(count) > left() / idBytes)
            return false;
        v->resize(static_cast<size_t>(count));
        for (SProviderId &i : *v)
            if (!id(&i))
                return false;
        return true;
    }
    // A value (pointing into the message), then to the next multiple of 4.
    bool value(SWireValue *v)
    {
        uint32_t n;
        if (!u32(&n) || n > left())
            return false;
        v->bytes = n > 0 ? data + pos : nullptr;
        v->length = n;
        pos += n;
        return align();
    }
    // Writers pad every item: a message that ends inside the padding was cut.
    bool align()
    {
        const size_t to = padded(pos);
        if (to > length)
            return false;
        pos = to;
        return true;
    }
    bool at(size_t p)
    {
        if (p > length)
            return false;
        pos = p;
        return true;
    }
    const uint8_t *here() const { return data + pos; }
    size_t position() const { return pos; }
    size_t idSize() const { return idBytes; }
    // The ids from here on are of this size (the header tells the layout).
    void layout(size_t ids) { idBytes = ids; }

private:
    bool get(void *v, size_t n)
    {
        if (left() < n)
            return false;
        uint32_t x = 0;
        for (size_t i = 0; i < n; ++i)
            x |= static_cast<uint32_t>(data[pos + i]) << (8 * i);
        if (n == 1)
            *static_cast<uint8_t *>(v) = static_cast<uint8_t>(x);
        else if (n == 2)
            *static_cast<uint16_t *>(v) = static_cast<uint16_t>(x);
        else
            *static_cast<uint32_t *>(v) = x;
        pos += n;
        return true;
    }

    const uint8_t *data;
    size_t length;
    size_t idBytes;
    size_t pos = 0;
};

// The 28-byte header (new layout) at the writer's position.
void writeHeader(Writer &w, const SWireHeader &h, size_t length);
// The header of either layout: level 0 read as 1; false when it does not fit or mLength
// is not length. The reader is then set for the layout's ids.
bool readHeader(Reader &r, size_t length, SWireHeader *h);
// A reader of the message's body for its layout, past the header; false as readHeader.
bool openMessage(const uint8_t *data, size_t length, Reader *r, SWireHeader *h);

// The broadcast's expel section (grsv_expel_wire.cpp) and its failure and leave sections
// (grsv_failure_wire.cpp), at the cursor.
size_t expelSectionBytes(const SWireBcast &b);
void writeExpelSection(Writer &w, const SWireBcast &b);
bool readExpelSection(Reader &r, SWireBcast *b);
void writeFailureSection(Writer &w, const std::vector<SWireFailure> &failures);
bool readFailureSection(Reader &r, std::vector<SWireFailure> *failures);

// Writes the whole message into a vector through the in-place writer.
template <typename R> size_t toVector(const R &record, size_t (*write)(const R &, uint8_t *, size_t),
                                      size_t (*sizeOf)(const R &), std::vector<uint8_t> *out)
{
    const size_t size = sizeOf(record);
    out->assign(size, 0);
    if (size == 0 || write(record, out->data(), size) != size) {
        out->clear();
        return 0;
    }
    return size;
}

} // namespace grsvwire

#endif
