// Deep copies into one block: fixed-size parts from the front upwards (each rounded up to
// 8 bytes, so every pointer and 64-bit value in the copy stays aligned), strings from the
// back downwards.
#include <stdarg.h>
#include <string.h>

#include <RMACUtils.h>

namespace {

// Copies nested values, structured data and attribute lists in two passes over the same tree: the
// size functions add up the bytes, one block is allocated, and the copy functions fill it. The
// first pass must count at least what the second takes, because copying checks no bounds and its
// two cursors would otherwise run into each other. The root is taken from the front first, so the
// pointer returned is also the block's start.
constexpr zt_int32_t kHeader = 8; // element count and pad of structured data and arrays
constexpr zt_int32_t kValue = sizeof(zt_value_t);
constexpr zt_int32_t kElement = sizeof(zt_structured_data_element_t);
static_assert(kValue == 8 && kElement == 16, "value layouts");
static_assert(sizeof(zt_resource_handle_t) == 20, "handle layout");

constexpr zt_int32_t align8(zt_int32_t n) { return (n + 7) & ~7; }
constexpr zt_int32_t kHandle = align8(sizeof(zt_resource_handle_t));

// Null counts one byte although copyText takes none for it, so the sum may exceed what is used but
// does not fall below it.
zt_int32_t textSize(const char *s) { return s == nullptr ? 1 : static_cast<zt_int32_t>(strlen(s)) + 1; }
// A 4-byte length field plus the data, rounded up: 5 data bytes give 9, hence 16; null gives 8.
zt_int32_t binarySize(const zt_binary_t *b) { return align8(4 + (b == nullptr ? 0 : static_cast<zt_int32_t>(b->length))); }

// The back cursor points just past the free space, so it moves down by the string's length with
// its zero before the bytes are written: "abc" lowers it by 4. Nothing is rounded, as characters
// need no alignment.
char *copyText(const char *s, void **back)
{
    if (s == nullptr)
        return nullptr;
    size_t n = strlen(s) + 1;
    char *at = static_cast<char *>(*back) - n;
    memcpy(at, s, n);
    *back = at;
    return at;
}

void *takeFront(void **front, zt_int32_t bytes)
{
    void *at = *front;
    *front = static_cast<char *>(*front) + bytes;
    return at;
}

bool isArray(zt_data_type_t type) { return type >= ZT_INT32_ARRAY && type <= ZT_SD_PTR_ARRAY; }

} // namespace

// Counts only the bytes a value needs outside its own 8-byte slot, so plain numbers give 0. A
// string array holding "ab" and null gives 8 for the header, 16 for two slots, then 3 and 1, in
// all 28.
zt_int32_t RMACUtilsV1::sizeZtValue(zt_data_type_t type, zt_value_t *value)
{
    switch (type) {
    case ZT_CHAR_PTR:
        return textSize(value->ptr_char);
    case ZT_BINARY_PTR:
        return binarySize(value->ptr_binary);
    case ZT_RSRC_HANDLE_PTR:
        return kHandle;
    case ZT_SD_PTR:
        return sizeSd(value->ptr_sd);
    default:
        break;
    }
    if (!isArray(type))
        return 0;
    const zt_array_t *a = value->ptr_array;
    if (a == nullptr)
        return kHeader;
    const zt_int32_t n = static_cast<zt_int32_t>(a->element_count);
    zt_int32_t size = kHeader + kValue * n;
    const auto base = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
    // Arrays numbered below ZT_CHAR_PTR_ARRAY keep their elements in the slots already counted, so
    // the loop is skipped for them.
    for (zt_int32_t i = 0; i < n && type >= ZT_CHAR_PTR_ARRAY; ++i) {
        // A null element counts the minimum of its type.
        zt_value_t element = a->elements[i];
        size += base == ZT_CHAR_PTR || base == ZT_BINARY_PTR || base == ZT_RSRC_HANDLE_PTR ||
                        base == ZT_SD_PTR
                    ? sizeZtValue(base, &element)
                    : 0;
    }
    return size;
}

// An int32 and the string "on" make 8 + 2 * 16 + 0 + 3 = 43 bytes.
zt_int32_t RMACUtilsV1::sizeSd(zt_structured_data_t *sd)
{
    if (sd == nullptr)
        return kHeader;
    zt_int32_t size = kHeader + kElement * static_cast<zt_int32_t>(sd->element_count);
    for (zt_uint32_t i = 0; i < sd->element_count; ++i)
        size += sizeZtValue(sd->elements[i].data_type, &sd->elements[i].value);
    return size;
}

zt_int32_t RMACUtilsV1::sizeAttr(mc_attribute_t *attr)
{
    return textSize(attr->mc_at_name) + sizeZtValue(attr->mc_at_dtype, &attr->mc_at_value);
}

zt_int32_t RMACUtilsV1::sizeAttrList(mc_attribute_t *list, unsigned int count)
{
    zt_int32_t size = static_cast<zt_int32_t>(sizeof(mc_attribute_t) * count);
    for (unsigned int i = 0; i < count; ++i)
        size += sizeAttr(&list[i]);
    return size;
}

// Fills the target's slot: numbers directly, otherwise with a pointer to a copy placed by the
// cursors. A type that is neither listed nor an array leaves the slot unwritten.
void RMACUtilsV1::copyZtValue(zt_data_type_t type, zt_value_t *source, zt_value_t *target,
                              void **front, void **back)
{
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32:
        memcpy(target, source, 4);
        return;
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT64:
        memcpy(target, source, 8);
        return;
    case ZT_CHAR_PTR:
        target->ptr_char = copyText(source->ptr_char, back);
        return;
    case ZT_BINARY_PTR: {
        const zt_binary_t *b = source->ptr_binary;
        if (b == nullptr) {
            target->ptr_binary = nullptr;
            return;
        }
        auto copy = static_cast<zt_binary_t *>(takeFront(front, binarySize(b)));
        memcpy(copy, b, 4 + b->length);
        target->ptr_binary = copy;
        return;
    }
    case ZT_RSRC_HANDLE_PTR: {
        if (source->ptr_rsrc_handle == nullptr) {
            target->ptr_rsrc_handle = nullptr;
            return;
        }
        auto copy = static_cast<zt_resource_handle_t *>(takeFront(front, kHandle));
        memcpy(copy, source->ptr_rsrc_handle, sizeof *copy);
        target->ptr_rsrc_handle = copy;
        return;
    }
    case ZT_SD_PTR:
        if (source->ptr_sd == nullptr) {
            target->ptr_sd = nullptr;
            return;
        }
        // Set before the call, since copySd takes its structure from exactly this position and
        // then moves the cursor on.
        target->ptr_sd = static_cast<zt_structured_data_t *>(*front);
        copySd(source->ptr_sd, front, back);
        return;
    case ZT_SBS_PTR:
        // Neither sized nor copied: the copy owns no bytes of it.
        target->ptr_sbs = nullptr;
        return;
    default:
        break;
    }
    if (!isArray(type))
        return;
    const zt_array_t *a = source->ptr_array;
    if (a == nullptr) {
        target->ptr_array = nullptr;
        return;
    }
    // The slots are taken in one piece before an element is copied, because elements move the same
    // front cursor and their data has to land behind the array.
    auto copy = static_cast<zt_array_t *>(
        takeFront(front, kHeader + kValue * static_cast<zt_int32_t>(a->element_count)));
    copy->element_count = a->element_count;
    const auto base = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
    for (zt_uint32_t i = 0; i < a->element_count; ++i) {
        zt_value_t element = a->elements[i];
        copyZtValue(base, &element, &copy->elements[i], front, back);
    }
    target->ptr_array = copy;
}

// The source must not be null; both callers here test for that first.
void RMACUtilsV1::copySd(zt_structured_data_t *source, void **front, void **back)
{
    auto copy = static_cast<zt_structured_data_t *>(
        takeFront(front, kHeader + kElement * static_cast<zt_int32_t>(source->element_count)));
    copy->element_count = source->element_count;
    for (zt_uint32_t i = 0; i < source->element_count; ++i) {
        copy->elements[i].data_type = source->elements[i].data_type;
        copyZtValue(source->elements[i].data_type, &source->elements[i].value,
                    &copy->elements[i].value, front, back);
    }
}

void RMACUtilsV1::copyAttr(mc_attribute_t *source, mc_attribute_t *target, void **front,
                           void **back)
{
    target->mc_at_name = copyText(source->mc_at_name, back);
    target->mc_at_id = source->mc_at_id;
    target->mc_at_dtype = source->mc_at_dtype;
    copyZtValue(source->mc_at_dtype, &source->mc_at_value, &target->mc_at_value, front, back);
}

// Takes the whole array first, so the attributes lie side by side at the block's start and the
// receiver can index them.
void RMACUtilsV1::copyAttrList(mc_attribute_t *list, unsigned int count, void **front,
                               void **back)
{
    auto copy = static_cast<mc_attribute_t *>(
        takeFront(front, static_cast<zt_int32_t>(sizeof(mc_attribute_t) * count)));
    for (unsigned int i = 0; i < count; ++i)
        copyAttr(&list[i], &copy[i], front, back);
}

// Null in gives null out. The result is a single new[] block that also holds the nested copies, so
// these are not released one by one.
zt_structured_data_t *RMACUtilsV1::allocAndCopySd(zt_structured_data_t *sd)
{
    if (sd == nullptr)
        return nullptr;
    const zt_int32_t size = sizeSd(sd);
    auto block = new char[static_cast<size_t>(size)];
    void *front = block;
    void *back = block + size;
    copySd(sd, &front, &back);
    return reinterpret_cast<zt_structured_data_t *>(block);
}

// args points to the caller's va_list, which supplies count pairs of type and value. Reading goes
// through a reference, so it advances the caller's list too.
zt_structured_data_t *RMACUtilsV1::allocAndCopySd(unsigned int count, void *args)
{
    if (count == 0)
        return nullptr;
    va_list &ap = *static_cast<va_list *>(args);
    // The temporary structured data, built where the copy can read it.
    const size_t bytes = kHeader + kElement * static_cast<size_t>(count);
    // Holds up to 16 elements, 264 bytes; 17 need 280 and go to the heap.
    alignas(8) char stackBuffer[kHeader + kElement * 16];
    char *heapBuffer = bytes > sizeof stackBuffer ? new char[bytes] : nullptr;
    auto temp = reinterpret_cast<zt_structured_data_t *>(heapBuffer != nullptr ? heapBuffer
                                                                               : stackBuffer);
    temp->element_count = count;
    for (unsigned int i = 0; i < count; ++i) {
        zt_structured_data_element_t &e = temp->elements[i];
        e.data_type = static_cast<zt_data_type_t>(va_arg(ap, int));
        e.value.val_uint64 = 0;
        switch (e.data_type) {
        case ZT_INT32:
        case ZT_UINT32:
            e.value.val_int32 = va_arg(ap, zt_int32_t);
            break;
        case ZT_INT64:
        case ZT_UINT64:
            e.value.val_int64 = va_arg(ap, zt_int64_t);
            break;
        case ZT_FLOAT32:
            // A float passed through variable arguments arrives as a double.
            e.value.val_float32 = static_cast<zt_float32_t>(va_arg(ap, double));
            break;
        case ZT_FLOAT64:
            e.value.val_float64 = va_arg(ap, double);
            break;
        default:
            // A type not listed above has to come with a pointer argument, whatever it points to,
            // as the union's pointers share their storage. A number in its place would upset the
            // reads that follow.
            e.value.ptr_char = static_cast<zt_char_t *>(va_arg(ap, void *));
            break;
        }
    }
    // The temporary holds only the caller's own pointers. The deep copy is made here and does not
    // refer to the buffer, which is therefore released on success and on a failed allocation
    // alike.
    zt_structured_data_t *copy = nullptr;
    try {
        copy = allocAndCopySd(temp);
    } catch (...) {
        delete[] heapBuffer;
        throw;
    }
    delete[] heapBuffer;
    return copy;
}

// Count 0 returns null without looking at the list.
mc_attribute_t *RMACUtilsV1::allocAndCopyAttrList(mc_attribute_t *list, unsigned int count)
{
    const zt_int32_t size = count == 0 ? 0 : sizeAttrList(list, count);
    if (size == 0)
        return nullptr;
    auto block = new char[static_cast<size_t>(size)];
    void *front = block;
    void *back = block + size;
    copyAttrList(list, count, &front, &back);
    return reinterpret_cast<mc_attribute_t *>(block);
}
