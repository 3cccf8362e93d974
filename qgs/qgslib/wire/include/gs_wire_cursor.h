// The bounded cursor through which every record of the group services client protocol is
// read and written, one field at a time, in the host's byte order (both ends of the
// socket are on one node). A reader refuses any take past the body it was given; a
// writer refuses anything past its buffer or past the largest body a header can count
// (65535 bytes). A refusal is sticky: every later call refuses too, so a record's code
// can chain its fields and test once.
#ifndef GS_WIRE_CURSOR_H
#define GS_WIRE_CURSOR_H

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <string>
#include <string_view>

namespace qgs_wire {

using Bytes = std::span<const uint8_t>;

// The largest body: the header's length is 16 bits.
constexpr size_t kMaxBody = 65535;

// The offset after a field of `width` bytes at `offset`, moved up to `align`: how each
// record's offsets follow from natural alignment (checked where the layouts are named).
constexpr size_t after(size_t offset, size_t width, size_t align = 1)
{
    return (offset + width + align - 1) / align * align;
}

// Bytes as std::span from a text (no terminating zero).
inline Bytes bytes_of(std::string_view text)
{
    return Bytes(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

class Reader {
public:
    Reader(const uint8_t *body, size_t length) : body_(body), length_(body ? length : 0) {}
    explicit Reader(Bytes body) : Reader(body.data(), body.size()) {}

    bool u16(uint16_t &v) { return take(&v, sizeof v); }
    bool i16(int16_t &v) { return take(&v, sizeof v); }
    bool u32(uint32_t &v) { return take(&v, sizeof v); }
    bool i32(int32_t &v) { return take(&v, sizeof v); }
    // A view of the next n bytes, valid while the body is.
    bool bytes(Bytes &out, size_t n);
    // A fixed text field of `width` bytes: the text ends at its first zero byte or at the
    // field's end.
    bool text(std::string &out, size_t width);
    // The same for a field whose text must end at a zero inside it: a full field is
    // refused (whoever takes the field as a C string would run past it).
    bool zero_ended_text(std::string &out, size_t width) { return text(out, width) && (out.size() < width || refuse()); }
    // Moves forward to an offset from the body's start, over pad or unset bytes; a move
    // backwards is refused.
    bool to(size_t offset);
    bool skip(size_t n) { return ok_ && n <= left() ? to(at_ + n) : refuse(); }
    // Refuses from here on (a record's own check failed: a negative count, say).
    bool refuse()
    {
        ok_ = false;
        return false;
    }

    size_t offset() const { return at_; }
    size_t left() const { return length_ - at_; }
    bool ok() const { return ok_; }

private:
    bool take(void *out, size_t n);

    const uint8_t *body_;
    size_t length_;
    size_t at_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    // Writes into buffer[0, min(capacity, kMaxBody)). Bytes the layout leaves unset are
    // written as zeros: nothing of the buffer's earlier contents goes out.
    Writer(uint8_t *buffer, size_t capacity)
        : buffer_(buffer), limit_(buffer ? (capacity < kMaxBody ? capacity : kMaxBody) : 0)
    {
    }

    bool u16(uint16_t v) { return put(&v, sizeof v); }
    bool i16(int16_t v) { return put(&v, sizeof v); }
    bool u32(uint32_t v) { return put(&v, sizeof v); }
    bool i32(int32_t v) { return put(&v, sizeof v); }
    bool bytes(Bytes b) { return put(b.data(), b.size()); }
    // A fixed text field: the text, zero-filled to `width`; a longer one is refused (a
    // text of exactly `width` bytes has no zero).
    bool text(std::string_view t, size_t width);
    // A text with its zero inside the field.
    bool zero_ended_text(std::string_view t, size_t width) { return t.size() < width ? text(t, width) : refuse(); }
    bool zeros(size_t n);
    // Moves forward to an offset from the buffer's start, zero-filling; a move backwards
    // is refused.
    bool to(size_t offset) { return ok_ && offset >= at_ ? zeros(offset - at_) : refuse(); }
    // Refuses from here on (what is to be written breaks its record's limits).
    bool refuse()
    {
        ok_ = false;
        return false;
    }

    size_t offset() const { return at_; }
    bool ok() const { return ok_; }
    Bytes written() const { return Bytes(buffer_, at_); }

private:
    bool put(const void *p, size_t n);

    uint8_t *buffer_;
    size_t limit_;
    size_t at_ = 0;
    bool ok_ = true;
};

} // namespace qgs_wire

#endif
