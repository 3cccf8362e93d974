// The builders: structured data and arrays in one malloc block from their arguments.
// Each makes two passes over the same values, sizing then filling, so the block is
// exactly as large as its layout and one free releases it.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <RMExceptions.h>
#include <RMValue.h>

#include "rmf_internal.h"

using namespace rmfi;

namespace kestiv_rmf {

namespace {

inline size_t roundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

bool isPointer(zt_data_type_t type)
{
    return type >= ZT_CHAR_PTR && type <= ZT_SD_PTR_ARRAY;
}

// One argument of the given type as a value; a structured byte string is stored as
// null, since no function here copies one.
zt_value_t readArgument(zt_data_type_t type, va_list &ap)
{
    zt_value_t v;
    v.val_uint64 = 0;
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
        v.val_int32 = va_arg(ap, int);
        break;
    case ZT_FLOAT32:
        v.val_float32 = static_cast<float>(va_arg(ap, double));
        break;
    case ZT_INT64:
    case ZT_UINT64:
        v.val_int64 = va_arg(ap, zt_int64_t);
        break;
    case ZT_FLOAT64:
        v.val_float64 = va_arg(ap, double);
        break;
    default:
        v.ptr_char = static_cast<char *>(va_arg(ap, void *));
        if (type == ZT_SBS_PTR || type == ZT_NONE)
            v.ptr_char = nullptr;
        break;
    }
    return v;
}

// The same from a C array of elements in memory form.
zt_value_t readElement(zt_data_type_t type, const char *elements, unsigned int i)
{
    zt_value_t v;
    v.val_uint64 = 0;
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32:
        memcpy(&v, elements + 4 * size_t{i}, 4);
        break;
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT64:
        memcpy(&v, elements + 8 * size_t{i}, 8);
        break;
    default:
        memcpy(&v.ptr_char, elements + sizeof(void *) * size_t{i}, sizeof(void *));
        break;
    }
    return v;
}

void *allocate(size_t size, const char *builder)
{
    void *block = malloc(size);
    if (block == nullptr)
        throw RMOperError(builder, __LINE__, RMF_FILE, "malloc", 0);
    memset(block, 0, size); // pads and unused slots read as zero
    return block;
}

// The rounded size an element's data takes after a structured data element table.
size_t sdElementSize(zt_data_type_t type, zt_value_t *value)
{
    return isPointer(type) ? roundUp(static_cast<size_t>(RMSizeValue(type, value, nullptr)), 8) : 0;
}

// An array of element type 2 to 11; next() yields the elements in order and is called
// twice per element (sizing, then filling) through a fresh reader made by reader().
template <class Reader>
zt_array_t *buildArray(zt_data_type_t element, unsigned int count, Reader reader,
                       const char *builder)
{
    size_t size = 8 + 8 * size_t{count};
    {
        auto next = reader();
        for (unsigned int i = 0; i < count; ++i) {
            zt_value_t v = next();
            size_t n = static_cast<size_t>(RMSizeValue(element, &v, nullptr));
            size += element == ZT_BINARY_PTR || element == ZT_SD_PTR ? roundUp(n, 8) : n;
        }
    }
    auto array = static_cast<zt_array_t *>(allocate(size, builder));
    array->element_count = count;
    char *p = reinterpret_cast<char *>(array) + 8 + 8 * size_t{count};
    auto next = reader();
    for (unsigned int i = 0; i < count; ++i) {
        zt_value_t v = next();
        if (!isPointer(element)) {
            array->elements[i] = v;
            continue;
        }
        char *start = p;
        RMCopyValue(element, &v, &array->elements[i], &p, nullptr);
        if (element == ZT_BINARY_PTR || element == ZT_SD_PTR)
            p = start + roundUp(static_cast<size_t>(p - start), 8);
    }
    return array;
}

bool validArrayElement(zt_data_type_t type)
{
    return type >= ZT_INT32 && type <= ZT_SD_PTR;
}

// Reads the arguments of a va_list copy of its own, released with it.
class ArgumentReader {
public:
    ArgumentReader(zt_data_type_t type, va_list ap) : type_(type) { va_copy(ap_, ap); }
    ~ArgumentReader() { va_end(ap_); }
    ArgumentReader(const ArgumentReader &) = delete;
    ArgumentReader &operator=(const ArgumentReader &) = delete;
    zt_value_t operator()() { return readArgument(type_, ap_); }

private:
    zt_data_type_t type_;
    va_list ap_;
};

} // namespace

zt_structured_data_t *RMMakeSdImm(unsigned int count, ...)
{
    // First pass: the types are checked and the size taken, before anything is allocated.
    va_list ap;
    va_start(ap, count);
    va_list sizing;
    va_copy(sizing, ap);
    size_t size = 8 + 16 * size_t{count};
    for (unsigned int i = 0; i < count; ++i) {
        int type = va_arg(sizing, int);
        if (type < 1 || type > ZT_DATA_TYPE_MAX) {
            va_end(sizing);
            va_end(ap);
            return nullptr;
        }
        zt_value_t v = readArgument(static_cast<zt_data_type_t>(type), sizing);
        size += sdElementSize(static_cast<zt_data_type_t>(type), &v);
    }
    va_end(sizing);
    zt_structured_data_t *sd;
    try {
        sd = static_cast<zt_structured_data_t *>(allocate(size, "RMMakeSdImm"));
    } catch (...) {
        va_end(ap);
        throw;
    }
    sd->element_count = count;
    char *p = reinterpret_cast<char *>(sd) + 8 + 16 * size_t{count};
    for (unsigned int i = 0; i < count; ++i) {
        auto type = static_cast<zt_data_type_t>(va_arg(ap, int));
        zt_value_t v = readArgument(type, ap);
        sd->elements[i].data_type = type;
        if (isPointer(type)) {
            char *start = p;
            RMCopyValue(type, &v, &sd->elements[i].value, &p, nullptr);
            p = start + roundUp(static_cast<size_t>(p - start), 8);
        } else {
            sd->elements[i].value = v;
        }
    }
    va_end(ap);
    return sd;
}

zt_array_t *RMMakeSdArrayImm(unsigned int sdCount, unsigned int elementCount, ...)
{
    // The element types come once, before all values: kept for both passes.
    std::vector<zt_data_type_t> types(elementCount);
    va_list ap;
    va_start(ap, elementCount);
    for (unsigned int i = 0; i < elementCount; ++i) {
        int type = va_arg(ap, int);
        if (type < 1 || type > ZT_DATA_TYPE_MAX) {
            va_end(ap);
            return nullptr;
        }
        types[i] = static_cast<zt_data_type_t>(type);
    }
    va_list sizing;
    va_copy(sizing, ap);
    size_t size = 8 + 8 * size_t{sdCount} + size_t{sdCount} * (8 + 16 * size_t{elementCount});
    for (unsigned int s = 0; s < sdCount; ++s)
        for (unsigned int i = 0; i < elementCount; ++i) {
            zt_value_t v = readArgument(types[i], sizing);
            size += sdElementSize(types[i], &v);
        }
    va_end(sizing);
    zt_array_t *array;
    try {
        array = static_cast<zt_array_t *>(allocate(size, "RMMakeSdArrayImm"));
    } catch (...) {
        va_end(ap);
        throw;
    }
    array->element_count = sdCount;
    char *p = reinterpret_cast<char *>(array) + 8 + 8 * size_t{sdCount};
    for (unsigned int s = 0; s < sdCount; ++s) {
        auto sd = reinterpret_cast<zt_structured_data_t *>(p);
        array->elements[s].ptr_sd = sd;
        sd->element_count = elementCount;
        p += 8 + 16 * size_t{elementCount};
        for (unsigned int i = 0; i < elementCount; ++i) {
            zt_value_t v = readArgument(types[i], ap);
            sd->elements[i].data_type = types[i];
            if (isPointer(types[i])) {
                char *start = p;
                RMCopyValue(types[i], &v, &sd->elements[i].value, &p, nullptr);
                p = start + roundUp(static_cast<size_t>(p - start), 8);
            } else {
                sd->elements[i].value = v;
            }
        }
    }
    va_end(ap);
    return array;
}

zt_array_t *RMMakeArrayImm(zt_data_type_t elementType, unsigned int count, ...)
{
    if (!validArrayElement(elementType))
        return nullptr;
    va_list ap;
    va_start(ap, count);
    zt_array_t *array;
    try {
        array = buildArray(
            elementType, count, [&] { return ArgumentReader(elementType, ap); }, "RMMakeArrayImm");
    } catch (...) {
        va_end(ap);
        throw;
    }
    va_end(ap);
    return array;
}

zt_array_t *RMMakeArray(zt_data_type_t type, unsigned int count, void *elements)
{
    if (type > ZT_DATA_TYPE_MAX)
        return nullptr;
    zt_data_type_t element = (cu_dtc_table_1[type] & CU_DTC_ARRAY)
                                 ? static_cast<zt_data_type_t>(cu_dtc_base_types_1[type])
                                 : type;
    if (!validArrayElement(element))
        return nullptr;
    auto from = static_cast<const char *>(elements);
    auto reader = [&] {
        return [&, i = 0u]() mutable { return readElement(element, from, i++); };
    };
    return buildArray(element, count, reader, "RMMakeArray");
}

} // namespace kestiv_rmf
