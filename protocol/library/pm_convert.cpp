// Byte-order conversion of command groups and responses: the prefix, the group header
// with its command offsets, each command's or response's header, and then its body by
// the converter that the command table gives for its code. Values are followed through
// their anchors; strings and other bytes are never touched.
#include "pm_convert.h"

#include <cu_error.h>

namespace zt::pmsg {

// The span is checked once before anything changes, and the last field needs only its own 4 bytes,
// not a whole stride: offset 8, count 3 and stride 8 demand 20 bytes, up to offset 28.
void Region::swap32s(uint64_t off, uint64_t count, uint64_t stride)
{
    // With a count of 0, count - 1 would wrap, and at stride 8 the demanded length would come out
    // near 2^64, so an empty array would be refused.
    if (count == 0)
        return;
    need(off, (count - 1) * stride + 4);
    for (unsigned char *q = p_ + off, *end = q + count * stride; q != end; q += stride)
        st32(q, __builtin_bswap32(ld32(q)));
}

void convert_value(Region &r, uint64_t base, uint64_t slot, uint32_t t, bool nested)
{
    // An unknown type is no error here: its slot stays as it lies and the caller goes on.
    if (t > ZT_DATA_TYPE_MAX)
        return;
    if (is_numeric(t)) {
        // A 32-bit value fills only the first half of its 8-byte slot; a 64-bit reversal would
        // move it into the other half.
        if (t == ZT_INT32 || t == ZT_UINT32 || t == ZT_FLOAT32)
            r.u32(slot);
        else
            r.u64(slot);
        return;
    }
    if (!is_pointer(t))
        return;
    // Both anchor words are reversed before the null test, so a null anchor is converted too.
    uint32_t off = r.u32(slot);
    uint32_t len = r.u32(slot + 4);
    if (off == ZT_PMSG_NULL_OFFSET || t == ZT_CHAR_PTR)
        return;
    // Structured data never nests structured data, which also bounds the recursion.
    if (t == ZT_SBS_PTR || (nested && (t == ZT_SD_PTR || t == ZT_SD_PTR_ARRAY)))
        throw Malformed{ZT_PMSG_FAILED};
    // Anchors inside the data count from its own first byte, which is offset 0 of d; hence the
    // base of 0 in the calls below.
    Region d = r.sub(base + off, len);
    if (t == ZT_BINARY_PTR) {
        d.u32(0);
        return;
    }
    if (t == ZT_RSRC_HANDLE_PTR) {
        d.handle(0);
        return;
    }
    uint32_t n = d.u32(0);
    d.u32(4);
    if (t == ZT_SD_PTR) {
        // The whole element array is checked in 64 bits first, so an excessive count throws before
        // any element is touched.
        d.need(8, uint64_t{n} * sizeof(zt_pmsg_sd_elem_t));
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t e = 8 + i * sizeof(zt_pmsg_sd_elem_t);
            uint32_t et = d.u32(e);
            d.u32(e + 4);
            convert_value(d, 0, e + 8, et, true);
        }
        return;
    }
    d.need(8, uint64_t{n} * sizeof(zt_pmsg_value_t));
    uint32_t et = element_type(t);
    // The element type decides how the 8-byte slots are reversed; 32-bit elements still lie 8
    // bytes apart, at 8, 16, 24 and so on.
    switch (et) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32:
        d.swap32s(8, n, 8);
        return;
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT64:
        for (uint64_t i = 0; i < n; ++i)
            d.u64(8 + 8 * i);
        return;
    // Each slot is an anchor of two words, so n strings give 2n adjacent words; the strings
    // themselves are not visited.
    case ZT_CHAR_PTR:
        d.swap32s(8, uint64_t{n} * 2, 4);
        return;
    // Passing false cannot let structured data nest, because an array of it inside structured data
    // was refused above.
    default:
        for (uint64_t i = 0; i < n; ++i)
            convert_value(d, 0, 8 + 8 * i, et, false);
        return;
    }
}

void convert_error_data(Region &r, uint64_t off)
{
    r.need(off, 20);
    if (r.peek32(off) == 0) // no error: zero in either order, and the rest is not read
        return;
    // The argument offset and count are read singly after these three words because their values
    // are needed. With args 100 and count 2, the records lie at 100 and 116, counted from the
    // region's start, not from off.
    r.swap32s(off, 3, 4);
    uint32_t args = r.u32(off + 12);
    uint32_t count = r.u32(off + 16);
    r.need(args, uint64_t{count} * 16);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t a = args + 16 * i;
        switch (r.u32(a)) {
        case CU_ERROR_ARG_INT:
        case CU_ERROR_ARG_LONG: // 32 bits on the wire, whatever a long is here
        case CU_ERROR_ARG_CHAR_STR:
            r.u32(a + 8);
            break;
        case CU_ERROR_ARG_LONG_LONG:
        case CU_ERROR_ARG_DOUBLE:
            r.u64(a + 8);
            break;
        // For other argument types only the type word is reversed and the value stays as it lies.
        default:
            break;
        }
    }
}

namespace {

// Reads a field that has already been converted: it is in host order after a conversion to host
// order, and in the foreign order after the opposite one. The read is unchecked, so callers must
// know that the bytes are there.
uint32_t host32(const unsigned char *p, bool to_host)
{
    uint32_t v = ld32(p);
    return to_host ? v : __builtin_bswap32(v);
}

// Turns exceptions into return codes, so none crosses the C interface. Nothing is rolled back:
// fields reversed before a throw stay reversed.
template <typename F> int guarded(F &&f)
{
    try {
        f();
        return ZT_PMSG_OK;
    } catch (const Malformed &m) {
        return m.code;
    } catch (...) {
        return ZT_PMSG_FAILED;
    }
}

// The index bits pick the row, but the whole code word must match it, so a known index with
// different flag bits gives null.
const CommandEntry *entry(uint32_t code)
{
    uint32_t index = code & kCommandIndexMask;
    if (index >= kCommandCount || zt_cmd_cnv_funcs[index].code != code)
        return nullptr;
    return &zt_cmd_cnv_funcs[index];
}

constexpr uint32_t kCommandHeader = 32;
constexpr uint32_t kResponseHeader = 56; // header and error data

} // namespace

int convert_prefix(unsigned char *message, bool to_host)
{
    return guarded([&] { Region(message, 4, to_host).u32(0); });
}

int convert_header(unsigned char *message, int count, bool to_host)
{
    // A single byte reads alike in either order, so another protocol is refused before anything is
    // altered.
    if (message[offsetof(zt_pmsg_header_t, zt_pmsg_proto_type)] != ZT_PMSG_PROTO_DIZCP)
        return ZT_PMSG_BAD_PROTOCOL;
    return guarded([&] {
        // The region's length comes from the message's first word, so convert_prefix must have run
        // before, in both directions.
        Region m(message, host32(message, to_host), to_host);
        m.need(0, 28);
        m.u32(8);
        m.u16(12);
        m.u16(14);
        m.u32(16);
        m.u32(20);
        int32_t commands = static_cast<int32_t>(m.u32(24));
        // A positive count from the caller overrides the message's own; if neither is positive, no
        // offsets are converted.
        int64_t n = count > 0 ? count : commands;
        if (n > 0)
            m.swap32s(28, static_cast<uint64_t>(n), 4);
    });
}

// Needs convert_prefix and convert_header to have run: length, count and offsets are read as
// already converted fields.
int convert_commands(unsigned char *message, bool to_host)
{
    return guarded([&] {
        uint64_t length = host32(message, to_host);
        Region m(message, length, to_host);
        m.need(0, 28);
        int32_t count = static_cast<int32_t>(host32(message + 24, to_host));
        if (count <= 0)
            return;
        m.need(28, uint64_t(count) * 4);
        for (int32_t i = 0; i < count; ++i) {
            uint64_t off = host32(message + 28 + 4 * uint64_t(i), to_host);
            Region header = m.sub(off, kCommandHeader);
            uint32_t size = header.u32(0), code = header.u32(4);
            // The data offset is taken out between two runs so that each of the eight header words
            // is reversed exactly once; a second reversal would undo the first.
            header.swap32s(8, 3, 4);
            uint32_t data = header.u32(20);
            header.swap32s(24, 2, 4);
            if (size < kCommandHeader)
                throw Malformed{ZT_PMSG_NO_ROOM};
            const CommandEntry *e = entry(code);
            if (e == nullptr || e->command == nullptr)
                throw Malformed{ZT_PMSG_FAILED};
            // The second sub-region uses the command's stated size, which throws if it runs past
            // the message; offsets in the body count from the command's start.
            Body body{m.sub(off, size), code, data};
            e->command(body);
        }
    });
}

int convert_response(unsigned char *response, bool to_host)
{
    return guarded([&] {
        // Unlike a command group, a response has its length word converted here, so convert_prefix
        // must not run on it first.
        uint32_t size = Region(response, 4, to_host).u32(0);
        if (size < kResponseHeader)
            throw Malformed{ZT_PMSG_NO_ROOM};
        Region r(response, size, to_host);
        uint32_t code = r.u32(4);
        r.swap32s(8, 3, 4);
        uint32_t data = r.u32(20);
        r.u32(24);
        convert_error_data(r, 32);
        const CommandEntry *e = entry(code);
        if (e == nullptr || e->response == nullptr)
            throw Malformed{ZT_PMSG_FAILED};
        Body body{r, code, data};
        e->response(body);
    });
}

} // namespace zt::pmsg

using namespace zt::pmsg;

extern "C" {

ZT_EXPORT int zt_pmsg_cnv_required_1(void *message, int *required)
{
    *required = 0;
    auto *m = static_cast<unsigned char *>(message);
    int order = m[offsetof(zt_pmsg_header_t, zt_pmsg_arch_props)] & ZT_PMSG_BYTE_ORDER_MASK;
    if (order != ZT_PMSG_BIG_ENDIAN && order != ZT_PMSG_LITTLE_ENDIAN)
        return ZT_PMSG_BAD_BYTE_ORDER;
    int host = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ZT_PMSG_LITTLE_ENDIAN : ZT_PMSG_BIG_ENDIAN;
    // The order mark itself is left alone, so a second call on the same message would reverse the
    // length back.
    if (order != host) {
        convert_prefix(m, true);
        *required = 1;
    }
    return ZT_PMSG_OK;
}

ZT_EXPORT int zt_pmsg_convert_dizcp_hdr_1(void *message, int count)
{
    return convert_header(static_cast<unsigned char *>(message), count, true);
}

ZT_EXPORT int zt_pmsg_convert_dizcp_offsets_1(void *words, int count)
{
    if (count <= 0)
        return ZT_PMSG_OK;
    auto n = static_cast<uint64_t>(count);
    // The region is sized from count itself, so the bounds check cannot fail; the caller vouches
    // for the room.
    return guarded([&] { Region(static_cast<unsigned char *>(words), n * 4, true).swap32s(0, n, 4); });
}

ZT_EXPORT int zt_pmsg_convert_dizcp_commands_1(void *message)
{
    return convert_commands(static_cast<unsigned char *>(message), true);
}

ZT_EXPORT int zt_pmsg_convert_dizcp_response_1(void *response)
{
    return convert_response(static_cast<unsigned char *>(response), true);
}

} // extern "C"
