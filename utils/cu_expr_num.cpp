// Numeric promotion and conversion of the expression engine: every mixed-type operation
// first brings both values to the later of the two types in the order INT32, UINT32,
// INT64, UINT64, FLOAT32, FLOAT64, converting each through one 36-case table.
#include "cu_expr_impl.h"

#include <string.h>

namespace cu_expr {

const zt_uint32_t numeric_promotion[6][6] = {
    {ZT_INT32, ZT_UINT32, ZT_INT64, ZT_UINT64, ZT_FLOAT32, ZT_FLOAT64},
    {ZT_UINT32, ZT_UINT32, ZT_INT64, ZT_UINT64, ZT_FLOAT32, ZT_FLOAT64},
    {ZT_INT64, ZT_INT64, ZT_INT64, ZT_UINT64, ZT_FLOAT32, ZT_FLOAT64},
    {ZT_UINT64, ZT_UINT64, ZT_UINT64, ZT_UINT64, ZT_FLOAT32, ZT_FLOAT64},
    {ZT_FLOAT32, ZT_FLOAT32, ZT_FLOAT32, ZT_FLOAT32, ZT_FLOAT32, ZT_FLOAT64},
    {ZT_FLOAT64, ZT_FLOAT64, ZT_FLOAT64, ZT_FLOAT64, ZT_FLOAT64, ZT_FLOAT64},
};

const zt_uint32_t array_type_of[ZT_DATA_TYPE_COUNT] = {
    0, 0,
    ZT_INT32_ARRAY, ZT_UINT32_ARRAY, ZT_INT64_ARRAY, ZT_UINT64_ARRAY,
    ZT_FLOAT32_ARRAY, ZT_FLOAT64_ARRAY, ZT_CHAR_PTR_ARRAY, ZT_BINARY_PTR_ARRAY,
    ZT_RSRC_HANDLE_PTR_ARRAY, ZT_SD_PTR_ARRAY,
    0, // no array of structured byte strings
    ZT_INT32_ARRAY, ZT_UINT32_ARRAY, ZT_INT64_ARRAY, ZT_UINT64_ARRAY,
    ZT_FLOAT32_ARRAY, ZT_FLOAT64_ARRAY, ZT_CHAR_PTR_ARRAY, ZT_BINARY_PTR_ARRAY,
    ZT_RSRC_HANDLE_PTR_ARRAY, ZT_SD_PTR_ARRAY,
};

namespace {

// Float to integer truncates toward zero; values beyond the target's range (and NaN,
// which becomes 0) saturate instead of being undefined behaviour.
zt_int64_t float_to_i64(double d)
{
    if (d != d)
        return 0;
    if (d >= 9223372036854775808.0)
        return INT64_MAX;
    if (d < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<zt_int64_t>(d);
}

zt_int32_t float_to_i32(double d)
{
    if (d != d)
        return 0;
    if (d >= 2147483648.0)
        return INT32_MAX;
    if (d <= -2147483649.0)
        return INT32_MIN;
    return static_cast<zt_int32_t>(d);
}

// Negative values below -1 keep the bit pattern of their signed conversion.
zt_uint64_t float_to_u64(double d)
{
    if (d != d)
        return 0;
    if (d >= 18446744073709551616.0)
        return UINT64_MAX;
    if (d > -1.0)
        return static_cast<zt_uint64_t>(d);
    return static_cast<zt_uint64_t>(float_to_i64(d));
}

template <class T> void put(void *dst, T v) { memcpy(dst, &v, sizeof v); }
template <class T> T get(const void *src)
{
    T v;
    memcpy(&v, src, sizeof v);
    return v;
}

} // namespace

int convert_number(zt_uint32_t from, const void *src, zt_uint32_t to, void *dst)
{
    if (!is_numeric(from) || !is_numeric(to))
        return 0;
    if (is_integer(from)) {
        // The value's 64-bit pattern (sign- or zero-extended) serves every integer target.
        zt_uint64_t bits;
        switch (from) {
        case ZT_INT32: bits = static_cast<zt_uint64_t>(static_cast<zt_int64_t>(get<zt_int32_t>(src))); break;
        case ZT_UINT32: bits = get<zt_uint32_t>(src); break;
        default: bits = get<zt_uint64_t>(src); break;
        }
        bool is_signed = is_signed_int(from);
        switch (to) {
        case ZT_INT32:
        case ZT_UINT32: put(dst, static_cast<zt_uint32_t>(bits)); break;
        case ZT_INT64:
        case ZT_UINT64: put(dst, bits); break;
        case ZT_FLOAT32:
            put(dst, is_signed ? static_cast<float>(static_cast<zt_int64_t>(bits))
                               : static_cast<float>(bits));
            break;
        default:
            put(dst, is_signed ? static_cast<double>(static_cast<zt_int64_t>(bits))
                               : static_cast<double>(bits));
            break;
        }
        return 0;
    }
    double d = from == ZT_FLOAT32 ? static_cast<double>(get<float>(src)) : get<double>(src);
    switch (to) {
    case ZT_INT32: put(dst, float_to_i32(d)); break;
    case ZT_UINT32: put(dst, static_cast<zt_uint32_t>(float_to_i64(d))); break;
    case ZT_INT64: put(dst, float_to_i64(d)); break;
    case ZT_UINT64: put(dst, float_to_u64(d)); break;
    case ZT_FLOAT32:
        // A single stays bit-exact (no round trip through double changes a NaN payload).
        if (from == ZT_FLOAT32)
            memcpy(dst, src, 4);
        else
            put(dst, static_cast<float>(d));
        break;
    default: put(dst, d); break;
    }
    return 0;
}

} // namespace cu_expr
