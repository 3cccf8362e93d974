// Values as one contiguous block: sizing, copying (absolute or relative to a base) and
// relocation walk the same layout, so that RMSizeValue is exactly what RMCopyValue uses:
// each structured data element's data and each structured data element of an array is
// rounded up to 8 from where it began, binaries of an array to 4, strings and handles
// packed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <RMTrace.h>
#include <RMValue.h>

#include "rmf_internal.h"

using namespace rmfi;

namespace kestiv_rmf {

namespace {

// Null needs a mark of its own because offset 0 is valid: it names the first byte at the base.
constexpr int64_t RELATIVE_NULL = -1;

// Multiples stay as they are and 0 stays 0: (9, 4) gives 12, (8, 8) gives 8.
inline size_t roundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

// Grows the range to cover one more block and never shrinks it, so one range can gather a whole
// tree of values. maxAddr ends one past the last byte.
void widen(RMAddrRange *range, const void *start, size_t length)
{
    if (range == nullptr)
        return;
    char *lo = static_cast<char *>(const_cast<void *>(start));
    char *hi = lo + length;
    // An all-ones minAddr marks a range that holds nothing yet, so the first block replaces it.
    if (range->minAddr == reinterpret_cast<char *>(~uintptr_t{0}) || lo < range->minAddr)
        range->minAddr = lo;
    if (hi > range->maxAddr)
        range->maxAddr = hi;
}

// Sizing, copying and relocation all ask this first, so a structured byte string takes no room, is
// not copied and is not relocated. The range test depends on the order of the type constants.
bool isPointerType(zt_data_type_t type)
{
    return type >= ZT_CHAR_PTR && type <= ZT_SD_PTR_ARRAY && type != ZT_SBS_PTR;
}

// A pointer slot in relative form: the whole signed 64-bit slot.
void makeRelative(zt_value_t *slot, char *base)
{
    // Expects the slot to hold an absolute pointer still; a second call on the same slot would
    // subtract the base from an offset.
    int64_t offset = slot->ptr_char == nullptr ? RELATIVE_NULL
                                               : static_cast<int64_t>(slot->ptr_char - base);
    slot->val_int64 = offset;
}

void relocateSlot(zt_value_t *slot, char *base)
{
    int64_t offset = slot->val_int64;
    slot->ptr_char = offset == RELATIVE_NULL ? nullptr : base + offset;
}

size_t sizeOf(zt_data_type_t type, zt_value_t *value, RMAddrRange *range);

// The size of one element of a pointer array: what the copy advances by.
size_t arrayElementSize(zt_data_type_t element, zt_value_t *slot, RMAddrRange *range)
{
    // A null element costs nothing beyond its 8-byte slot, which the array's own size already
    // counts.
    if (slot->ptr_char == nullptr)
        return 0;
    switch (element) {
    case ZT_CHAR_PTR:
    case ZT_RSRC_HANDLE_PTR:
        return sizeOf(element, slot, range);
    case ZT_BINARY_PTR:
        return roundUp(sizeOf(element, slot, range), 4);
    case ZT_SD_PTR:
        return roundUp(sizeOf(element, slot, range), 8);
    default:
        return 0;
    }
}

// Bytes of data behind the value, without the 8-byte slot itself; scalars and null pointers
// therefore give 0. Nested data is followed recursively, and each block visited widens the range
// if there is one.
size_t sizeOf(zt_data_type_t type, zt_value_t *value, RMAddrRange *range)
{
    if (!isPointerType(type) || value->ptr_char == nullptr)
        return 0;
    switch (type) {
    case ZT_CHAR_PTR: {
        size_t n = strlen(value->ptr_char) + 1;
        widen(range, value->ptr_char, n);
        return n;
    }
    case ZT_BINARY_PTR: {
        // The 4 extra bytes are the length field ahead of the data: a binary of length 5 takes 9
        // bytes, which an array pads to 12.
        size_t n = size_t{value->ptr_binary->length} + 4;
        widen(range, value->ptr_binary, n);
        return n;
    }
    case ZT_RSRC_HANDLE_PTR:
        widen(range, value->ptr_rsrc_handle, sizeof(zt_resource_handle_t));
        return sizeof(zt_resource_handle_t);
    case ZT_SD_PTR: {
        zt_structured_data_t *sd = value->ptr_sd;
        // Header and element table first, then each element's data padded to 8. One integer and
        // the string "abc" give 8 + 32 + 0 + 8 = 48.
        size_t n = 8 + 16 * size_t{sd->element_count};
        widen(range, sd, n);
        for (zt_uint32_t i = 0; i < sd->element_count; ++i)
            n += roundUp(sizeOf(sd->elements[i].data_type, &sd->elements[i].value, range), 8);
        return n;
    }
    default: { // the arrays
        zt_array_t *array = value->ptr_array;
        size_t n = 8 + 8 * size_t{array->element_count};
        widen(range, array, n);
        // Scalar arrays keep their values in the slots, so nothing follows the table.
        if (type <= ZT_FLOAT64_ARRAY)
            return n;
        auto element = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
        for (zt_uint32_t i = 0; i < array->element_count; ++i)
            n += arrayElementSize(element, &array->elements[i], range);
        return n;
    }
    }
}

// Writes the value's slot to destination and its data at *position, then moves *position past that
// data. The caller provides the room, sized beforehand. With a null base the slots hold absolute
// pointers; otherwise they hold offsets from base, at every depth.
void copyValue(zt_data_type_t type, zt_value_t *source, zt_value_t *destination, char **position,
               char *base)
{
    if (type >= ZT_INT32 && type <= ZT_FLOAT64) {
        memcpy(destination, source, sizeof(zt_value_t));
        return;
    }
    // Since destination keeps its old content here, callers that need a defined slot must clear
    // the memory first.
    if (!isPointerType(type))
        return; // empty, structured byte strings and unknown types: nothing is written
    char *p = *position;
    bool emptyArray = type >= ZT_INT32_ARRAY && source->ptr_array != nullptr &&
                      source->ptr_array->element_count == 0;
    // An empty array is copied as null. Neither case moves the position, and with a base the slot
    // still becomes -1 at the end.
    if (source->ptr_char == nullptr || emptyArray) {
        destination->ptr_char = nullptr;
    } else if (type == ZT_CHAR_PTR || type == ZT_BINARY_PTR || type == ZT_RSRC_HANDLE_PTR) {
        size_t n = sizeOf(type, source, nullptr);
        memcpy(p, source->ptr_char, n);
        destination->ptr_char = p;
        p += n;
    } else if (type == ZT_SD_PTR) {
        zt_structured_data_t *from = source->ptr_sd;
        auto to = reinterpret_cast<zt_structured_data_t *>(p);
        to->element_count = from->element_count;
        destination->ptr_sd = to;
        // Step over the whole element table before copying any element, so that nested data lands
        // behind it and not in it.
        p += 8 + 16 * size_t{from->element_count};
        for (zt_uint32_t i = 0; i < from->element_count; ++i) {
            to->elements[i].data_type = from->elements[i].data_type;
            char *start = p;
            copyValue(from->elements[i].data_type, &from->elements[i].value,
                      &to->elements[i].value, &p, base);
            // Padding counts from this element's start: a 6-byte string advances p by 8, while a
            // scalar leaves it where it was.
            p = start + roundUp(static_cast<size_t>(p - start), 8);
        }
    } else {
        zt_array_t *from = source->ptr_array;
        auto to = reinterpret_cast<zt_array_t *>(p);
        to->element_count = from->element_count;
        destination->ptr_array = to;
        if (type <= ZT_FLOAT64_ARRAY) {
            memcpy(to->elements, from->elements, 8 * size_t{from->element_count});
            p += 8 + 8 * size_t{from->element_count};
        } else {
            p += 8 + 8 * size_t{from->element_count};
            auto element = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
            for (zt_uint32_t i = 0; i < from->element_count; ++i) {
                zt_value_t *slot = &to->elements[i];
                if (from->elements[i].ptr_char == nullptr) {
                    slot->ptr_char = nullptr;
                } else if (element == ZT_SD_PTR) {
                    char *start = p;
                    // The recursion gets the same base, so going on to makeRelative below would
                    // subtract it twice.
                    copyValue(element, &from->elements[i], slot, &p, base);
                    p = start + roundUp(static_cast<size_t>(p - start), 8);
                    continue; // the recursive copy made the slot relative
                } else {
                    size_t n = sizeOf(element, &from->elements[i], nullptr);
                    memcpy(p, from->elements[i].ptr_char, n);
                    slot->ptr_char = p;
                    p += element == ZT_BINARY_PTR ? roundUp(n, 4) : n;
                }
                // A null element too: -1, so that it relocates back to null.
                if (base != nullptr)
                    makeRelative(slot, base);
            }
        }
    }
    if (base != nullptr)
        makeRelative(destination, base);
    *position = p;
}

void relocateData(zt_data_type_t type, void *data, char *base);

// The slot must become a real pointer before the data behind it can be walked. Run this once per
// block: a second pass would add the base to pointers that are already absolute.
void relocateValue(zt_data_type_t type, zt_value_t *value, char *base)
{
    if (!isPointerType(type))
        return;
    relocateSlot(value, base);
    if (value->ptr_char != nullptr)
        relocateData(type, value->ptr_char, base);
}

// Strings, binaries, handles and scalar arrays hold no pointers, so they need no work here.
void relocateData(zt_data_type_t type, void *data, char *base)
{
    if (type == ZT_SD_PTR) {
        auto sd = static_cast<zt_structured_data_t *>(data);
        for (zt_uint32_t i = 0; i < sd->element_count; ++i)
            relocateValue(sd->elements[i].data_type, &sd->elements[i].value, base);
    } else if (type >= ZT_CHAR_PTR_ARRAY && type <= ZT_SD_PTR_ARRAY) {
        auto array = static_cast<zt_array_t *>(data);
        auto element = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
        for (zt_uint32_t i = 0; i < array->element_count; ++i)
            relocateValue(element, &array->elements[i], base);
    }
}

} // namespace

int RMSizeValue(zt_data_type_t type, zt_value_t *value, RMAddrRange *range)
{
    if (value == nullptr)
        return 0;
    return static_cast<int>(sizeOf(type, value, range));
}

void RMCopyValue(zt_data_type_t type, zt_value_t *source, zt_value_t *destination,
                 char **position, char *base)
{
    copyValue(type, source, destination, position, base);
}

// For a slot that still holds an offset; RMRelocDataRelToAbs is for data whose own address is
// already known and only its inner slots are relative.
void RMRelocValueRelToAbs(zt_data_type_t type, zt_value_t *value, char *base)
{
    relocateValue(type, value, base);
}

void RMRelocDataRelToAbs(zt_data_type_t type, void *data, char *base)
{
    if (data != nullptr)
        relocateData(type, data, base);
}

void RMTraceValue(unsigned int traceId, zt_data_type_t type, zt_value_t *value, int count, ...)
{
    if (pRmfTrace == nullptr)
        return;
    // The listed ids are bases with one id per type behind them: type 2 turns 373 into 375, and
    // both 578 and the all-ones id into 580.
    if (traceId == 0xFFFFFFFFu)
        traceId = 578 + type;
    else if (traceId == 373 || traceId == 397 || traceId == 578)
        traceId += type;

    const void *block = nullptr;
    size_t length = 0;
    alignas(8) char stackImage[4095];
    char *heapImage = nullptr;
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32:
        block = value;
        length = 4;
        break;
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT64:
        block = value;
        length = 8;
        break;
    case ZT_CHAR_PTR:
    case ZT_BINARY_PTR:
    case ZT_RSRC_HANDLE_PTR:
    case ZT_INT32_ARRAY:
    case ZT_UINT32_ARRAY:
    case ZT_INT64_ARRAY:
    case ZT_UINT64_ARRAY:
    case ZT_FLOAT32_ARRAY:
    case ZT_FLOAT64_ARRAY:
        if (value->ptr_char != nullptr) {
            block = value->ptr_char;
            length = sizeOf(type, value, nullptr);
        }
        break;
    case ZT_SD_PTR:
    case ZT_CHAR_PTR_ARRAY:
    case ZT_BINARY_PTR_ARRAY:
    case ZT_RSRC_HANDLE_PTR_ARRAY:
    case ZT_SD_PTR_ARRAY:
        // These types may point to further blocks, so they are flattened into one image that a
        // single record can hold. A null value adds no block.
        if (value->ptr_char != nullptr) {
            length = sizeOf(type, value, nullptr);
            char *image = stackImage;
            // Up to 4095 bytes stay on the stack. If the heap cannot supply a larger image, the
            // whole record is dropped, extra pairs included.
            if (length > sizeof stackImage) {
                heapImage = static_cast<char *>(malloc(length));
                if (heapImage == nullptr)
                    return;
                image = heapImage;
            }
            // Clears padding and slots that the copy leaves unwritten, so no stray memory enters
            // the record. An empty array, which copies nothing, shows as 8 zero bytes.
            memset(image, 0, length);
            zt_value_t head; // the image itself starts with the value's data
            char *p = image;
            // With the image as base, its slots hold offsets within the image, which still make
            // sense once the original addresses are gone.
            copyValue(type, value, &head, &p, image);
            block = image;
        }
        break;
    default:
        break;
    }

    // At most four blocks: the value's own is kept, extra pairs beyond the room dropped.
    const void *addresses[4] = {};
    int lengths[4] = {};
    int room = block != nullptr ? 3 : 4;
    int n = 0;
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        // Each extra is an address followed by an int length. Every pair is read, but with a value
        // block present only the first three are kept.
        const void *a = va_arg(ap, const void *);
        int l = va_arg(ap, int);
        if (n < room) {
            addresses[n] = a;
            lengths[n] = l;
            ++n;
        }
    }
    va_end(ap);
    if (block != nullptr) {
        addresses[n] = block;
        lengths[n] = static_cast<int>(length);
        ++n;
    }
    tr_record_data_1(pRmfTrace->getName(), traceId, n, addresses[0], lengths[0], addresses[1],
                         lengths[1], addresses[2], lengths[2], addresses[3], lengths[3]);
    // Only after the record call, since the block may lie in this image; without a heap image this
    // frees null, which does nothing.
    free(heapImage);
}

} // namespace kestiv_rmf
