// Byte-order conversion inside the library: regions whose fields are reversed in place
// after a bounds check, the value, attribute and error-data converters, and the table
// of command and response converters. Every conversion can run in either direction: a
// field's value is taken in host order, after the reversal when converting to host
// order and before it when converting from it, so counts and offsets are read alike.
// The exported functions convert to host order; the other direction serves the tests.
#ifndef PM_CONVERT_H
#define PM_CONVERT_H

#include "pm_internal.h"

namespace zt::pmsg {

// Thrown for a malformed message; caught at the exported functions.
struct Malformed {
    int code;
};

class Region {
public:
    Region(unsigned char *p, uint64_t length, bool to_host) : p_(p), length_(length), to_host_(to_host) {}

    uint64_t length() const { return length_; }
    bool to_host() const { return to_host_; }

    // Throws 5 unless [off, off + n) lies inside the region; nothing is needed for n 0.
    void need(uint64_t off, uint64_t n) const
    {
        if (n != 0 && (off > length_ || n > length_ - off))
            throw Malformed{ZT_PMSG_NO_ROOM};
    }
    Region sub(uint64_t off, uint64_t n) const
    {
        need(off, n);
        return Region(p_ + off, n, to_host_);
    }

    // A field's value as it lies, without converting it.
    uint32_t peek32(uint64_t off) const
    {
        need(off, 4);
        return ld32(p_ + off);
    }

    // Convert one field; the result is its value in host order.
    uint16_t u16(uint64_t off)
    {
        need(off, 2);
        uint16_t raw = ld16(p_ + off), swapped = __builtin_bswap16(raw);
        st16(p_ + off, swapped);
        return to_host_ ? swapped : raw;
    }
    uint32_t u32(uint64_t off)
    {
        need(off, 4);
        uint32_t raw = ld32(p_ + off), swapped = __builtin_bswap32(raw);
        st32(p_ + off, swapped);
        return to_host_ ? swapped : raw;
    }
    // Both words reversed and exchanged: one 64-bit reversal.
    void u64(uint64_t off)
    {
        need(off, 8);
        st64(p_ + off, __builtin_bswap64(ld64(p_ + off)));
    }
    // The 32-bit fields from `from` to `to`, both included.
    void words(uint64_t from, uint64_t to) { swap32s(from, (to - from) / 4 + 1, 4); }
    // `count` 32-bit fields `stride` bytes apart, checked at once.
    void swap32s(uint64_t off, uint64_t count, uint64_t stride);
    // A resource handle: two 16-bit fields, then four 32-bit fields.
    void handle(uint64_t off)
    {
        need(off, sizeof(zt_resource_handle_t));
        u16(off);
        u16(off + 2);
        swap32s(off + 4, 4, 4);
    }

private:
    unsigned char *p_;
    uint64_t length_;
    bool to_host_;
};

// A protocol value in slot `slot` of region `r` whose anchor counts from `base` (both
// offsets in `r`); `nested` inside structured data.
void convert_value(Region &r, uint64_t base, uint64_t slot, uint32_t type, bool nested);
// Error data at `off`, its argument records at offsets from the region's start.
void convert_error_data(Region &r, uint64_t off);

// A command or response being converted: its region, its full code, and the offset of
// the data area that its values' anchors count from.
struct Body {
    Region r;
    uint32_t code;
    uint64_t data;
};

using Converter = void (*)(Body &);

struct CommandEntry {
    uint32_t code; // the full code word of this index, flag bits included
    Converter command;
    Converter response;
};

constexpr uint32_t kCommandIndexMask = 0x1ffffff;
constexpr uint32_t kCommandCount = 55;
extern const CommandEntry zt_cmd_cnv_funcs[kCommandCount];

// The steps of the exported functions, in either direction; 0 or a library code.
int convert_prefix(unsigned char *message, bool to_host);
int convert_header(unsigned char *message, int count, bool to_host);
int convert_commands(unsigned char *message, bool to_host);
int convert_response(unsigned char *response, bool to_host);

} // namespace zt::pmsg

#endif // PM_CONVERT_H
