// A client value packed into one allocated block: the top-level data at the block's
// start, the nested data after it, every piece on a multiple of 8. The block is sized by
// the same check that guards the in-place build, with strings at the converter's usual
// multiplier; if converted text outgrows that, the value is built once more at the
// largest multiplier. The caller frees the whole value with one free().
#include "pm_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

namespace zt::pmsg {
namespace {

constexpr int kNoRoom = -1; // the block is too small: try the larger multiplier

struct Packer {
    cu_iconv_t conv;
    unsigned char *block;
    uint64_t size;
    uint64_t pos = 0;

    // Places the checked value anchored at `slot` at `pos`; *out receives its address.
    int piece(uint32_t t, const unsigned char *slot, Msg m, unsigned char **out)
    {
        Extent e{};
        anchored(slot, m.base, m.length, &e);
        uint64_t at = pos, room = size - at;
        unsigned char *dst = block + at;
        uint64_t used;
        switch (t) {
        case ZT_CHAR_PTR: {
            uint32_t n = 0;
            string_length(e, &n);
            if (conv != nullptr) {
                char *o = reinterpret_cast<char *>(dst);
                unsigned int in_length = n + 1;
                unsigned int out_length = static_cast<unsigned int>(std::min<uint64_t>(room, UINT_MAX));
                int rc = cu_iconv_str_1(conv, 0, reinterpret_cast<char *>(e.data), &in_length, &o,
                                        &out_length);
                if (rc != CU_ICONV_OK)
                    return iconv_result(rc, kNoRoom);
                used = out_length;
            } else {
                used = uint64_t{n} + 1;
                if (used > room)
                    return kNoRoom;
                memcpy(dst, e.data, used);
            }
            break;
        }
        case ZT_BINARY_PTR:
        case ZT_SBS_PTR:
        case ZT_RSRC_HANDLE_PTR:
            used = t == ZT_RSRC_HANDLE_PTR ? sizeof(zt_resource_handle_t) : 4 + uint64_t{ld32(e.data)};
            if (used > room)
                return kNoRoom;
            memcpy(dst, e.data, used);
            break;
        default:
            return aggregate(t, e, out);
        }
        if (round8(used) > room)
            return kNoRoom;
        pos = at + round8(used);
        *out = dst;
        return ZT_PMSG_OK;
    }

    // Structured data or an array: its fixed part here, its elements' data after it.
    int aggregate(uint32_t t, const Extent &e, unsigned char **out)
    {
        bool sd = t == ZT_SD_PTR;
        uint32_t n = ld32(e.data);
        uint64_t each = sd ? sizeof(zt_pmsg_sd_elem_t) : sizeof(zt_pmsg_value_t);
        uint64_t fixed = 8 + n * each;
        if (fixed > size - pos)
            return kNoRoom;
        unsigned char *dst = block + pos;
        memcpy(dst, e.data, fixed); // count, spare, types and scalars; pointers follow
        pos += fixed;
        uint32_t et = sd ? 0 : element_type(t);
        if (!sd && !is_pointer(et)) {
            *out = dst;
            return ZT_PMSG_OK;
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t slot = 8 + i * each + (sd ? 8 : 0);
            if (sd)
                et = ld32(e.data + slot - 8);
            if (!is_pointer(et))
                continue;
            unsigned char *child;
            if (int rc = piece(et, e.data + slot, Msg{e.data, e.length}, &child))
                return rc;
            stptr(dst + slot, child);
        }
        *out = dst;
        return ZT_PMSG_OK;
    }
};

struct Block {
    unsigned char *p = nullptr;
    ~Block() { free(p); }
    unsigned char *release() { return std::exchange(p, nullptr); }
};

// Builds into a new zeroed block of `size` bytes; 0, kNoRoom, 6, 8 or 9.
int build_block(cu_iconv_t conv, uint32_t t, const unsigned char *slot, Msg m, uint64_t size,
                Block &block, unsigned char **top, uint64_t *used)
{
    block.p = static_cast<unsigned char *>(calloc(1, size));
    if (block.p == nullptr)
        return ZT_PMSG_NO_MEMORY;
    Packer packer{conv, block.p, size};
    int rc = packer.piece(t, slot, m, top);
    *used = packer.pos;
    return rc;
}

int packed_value(cu_iconv_t conv, bool nested, uint32_t t, zt_value_t *value,
                 const unsigned char *slot, Msg m)
{
    if (int rc = check_type(t, nested))
        return rc;
    if (!is_pointer(t)) {
        memmove(value, slot, 8);
        return ZT_PMSG_OK;
    }
    uint64_t mult = conv != nullptr && conv->cui_nominal_multiplier > 0 ? conv->cui_nominal_multiplier : 1;
    uint64_t most = conv != nullptr ? std::max<uint64_t>(conv->cui_maximum_multiplier, mult) : 1;
    for (;;) {
        uint64_t size = 0;
        if (int rc = check_value(t, nested, slot, m, mult, nullptr, nullptr, &size))
            return rc;
        Block block;
        unsigned char *top;
        uint64_t used;
        int rc = build_block(conv, t, slot, m, size, block, &top, &used);
        if (rc == kNoRoom) {
            if (mult >= most)
                return ZT_PMSG_FAILED;
            mult = most;
            continue;
        }
        if (rc != ZT_PMSG_OK)
            return rc;
        // A block without inner pointers is always trimmed to what it holds; one with
        // them only when more than a sixteenth would be wasted, since moving it means
        // building it again.
        bool flat = is_flat(t);
        if (flat ? used < size : size - used > size / 16 + 8) {
            auto *moved = static_cast<unsigned char *>(realloc(block.p, used));
            if (moved == nullptr)
                return ZT_PMSG_NO_MEMORY;
            if (moved != block.p && !flat) {
                block.p = moved;
                Block exact;
                rc = build_block(conv, t, slot, m, used, exact, &top, &used);
                if (rc != ZT_PMSG_OK)
                    return rc == kNoRoom ? ZT_PMSG_FAILED : rc;
                std::swap(block.p, exact.p);
            } else {
                block.p = moved;
            }
        }
        stptr(value, block.release()); // the top-level data is the block's start
        return ZT_PMSG_OK;
    }
}

} // namespace
} // namespace zt::pmsg

using namespace zt::pmsg;

extern "C" {

ZT_EXPORT int zt_pmsg_build_conv_packed_client_value_1(cu_iconv_t conv, int nested,
                                                       zt_data_type_t type, zt_value_t *value,
                                                       const zt_pmsg_value_t *slot,
                                                       const void *base, zt_uint32_t length)
{
    if (type == ZT_UNKNOWN)
        return nested ? ZT_PMSG_NOT_IN_SD : ZT_PMSG_BAD_DATA_TYPE;
    return packed_value(conv, nested != 0, type, value, reinterpret_cast<const unsigned char *>(slot),
                        Msg{static_cast<unsigned char *>(const_cast<void *>(base)), length});
}

ZT_EXPORT int zt_pmsg_build_conv_packed_client_sd_1(cu_iconv_t conv, zt_structured_data_t **sd,
                                                    const zt_pmsg_value_t *slot, const void *base,
                                                    zt_uint32_t length)
{
    if (ld32(&slot->val_anchor.offset) == ZT_PMSG_NULL_OFFSET) {
        stptr(sd, nullptr);
        return ZT_PMSG_OK;
    }
    return zt_pmsg_build_conv_packed_client_value_1(conv, 0, ZT_SD_PTR,
                                                    reinterpret_cast<zt_value_t *>(sd), slot, base,
                                                    length);
}

} // extern "C"
