// Reading a manager's packet: fields by offset (host order, unaligned), and the checks
// every reader makes before it uses an offset or a count: entries inside the packet,
// error records inside it, without arithmetic that can wrap.
#ifndef RESMOND_PACKET_H
#define RESMOND_PACKET_H

#include <stdint.h>
#include <string.h>

#include "rm_wire.h"

namespace rsm_pkt {

inline uint32_t u32(const uint8_t *p, uint32_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
inline uint16_t u16(const uint8_t *p, uint32_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}
inline void put32(uint8_t *p, uint32_t at, uint32_t v) { memcpy(p + at, &v, 4); }
inline uint32_t round8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~uint64_t{7}); }

// n entries of `size` bytes from `at` lie in the packet.
inline bool fits(uint32_t length, uint32_t at, uint64_t n, uint32_t size) { return at <= length && n * size <= length - at; }

// An error record's offset is none or names a record inside the packet; its id in *id.
inline bool error_at(const uint8_t *p, uint32_t length, uint32_t off, uint32_t *id)
{
    *id = 0;
    if (off == RM_NONE)
        return true;
    if (off > length || length - off < sizeof(rm_error_record))
        return false;
    *id = u32(p, off);
    return true;
}

// The value area {offset at `at`, length at `at` + 4} of a packet: none, or inside it.
inline bool value_area(const uint8_t *p, uint32_t length, uint32_t at, uint32_t *area, uint32_t *area_len)
{
    *area = u32(p, at);
    *area_len = *area == RM_NONE ? 0 : u32(p, at + 4);
    return *area == RM_NONE || fits(length, *area, *area_len, 1);
}

} // namespace rsm_pkt

#endif
