// Range lists read as streams: a list of any numeric element type read into the C type
// of another, range by range in ascending order of that type, with the order tests of
// the range-list rules. Shared by the builders, the set operators and the probe lists.
#ifndef CU_EXPR_RLIST_H
#define CU_EXPR_RLIST_H

#include <math.h>
#include <string.h>

#include <limits>
#include <type_traits>

#include "cu_expr_impl.h"

namespace cu_expr::rl {

template <class T> struct Range {
    T lo, hi;
};

template <class T> constexpr bool kFloat = std::is_floating_point_v<T>;

template <class T> bool integral(T v)
{
    if constexpr (kFloat<T>)
        return v == std::trunc(v); // false for NaN
    else
        return true;
}

// An empty range (low above high, or a NaN bound) holds no value and is never kept.
template <class T> bool valid(const Range<T> &r) { return r.lo <= r.hi; }

// x lies wholly below y without touching it.
template <class T> bool before(const Range<T> &x, const Range<T> &y)
{
    if constexpr (kFloat<T>) {
        if (y.lo > static_cast<T>(x.hi + T(1)))
            return true;
        return !(integral(x.hi) && integral(y.lo)) && y.lo > x.hi;
    } else {
        if (x.hi == std::numeric_limits<T>::max())
            return false;
        return static_cast<T>(x.hi + 1) < y.lo;
    }
}

// A non-integral single float value x is kept apart from a range of integral values
// around it (integral bounds: the range stands for its integral steps), which is cut
// below and above x. A range with a non-integral bound already holds x by its bounds
// and is left whole, so a cut never empties a piece or drops a value.
template <class T> bool splits(const Range<T> &x, const Range<T> &around)
{
    if constexpr (kFloat<T>)
        return x.lo == x.hi && !integral(x.lo) && integral(around.lo) && integral(around.hi);
    else
        return false;
}

template <class T> T floor_of(T v)
{
    if constexpr (kFloat<T>)
        return std::floor(v);
    else
        return v;
}
template <class T> T ceil_of(T v)
{
    if constexpr (kFloat<T>)
        return std::ceil(v);
    else
        return v;
}

template <class T> constexpr zt_uint32_t code_of()
{
    if constexpr (std::is_same_v<T, zt_int32_t>) return ZT_INT32;
    else if constexpr (std::is_same_v<T, zt_uint32_t>) return ZT_UINT32;
    else if constexpr (std::is_same_v<T, zt_int64_t>) return ZT_INT64;
    else if constexpr (std::is_same_v<T, zt_uint64_t>) return ZT_UINT64;
    else if constexpr (std::is_same_v<T, zt_float32_t>) return ZT_FLOAT32;
    else return ZT_FLOAT64;
}

template <class T> T read_as(zt_uint32_t type, const void *src)
{
    T v{};
    convert_number(type, src, code_of<T>(), &v);
    return v;
}

// Slot access of a list block: bound 2k and 2k+1 of range k, each in an 8-byte slot.
template <class T> Range<T> get_range(const zt_array_t *list, size_t k)
{
    Range<T> r;
    memcpy(&r.lo, &list->elements[2 * k], sizeof(T));
    memcpy(&r.hi, &list->elements[2 * k + 1], sizeof(T));
    return r;
}
template <class T> void set_range(zt_array_t *list, size_t k, const Range<T> &r)
{
    memset(&list->elements[2 * k], 0, 16);
    memcpy(&list->elements[2 * k], &r.lo, sizeof(T));
    memcpy(&list->elements[2 * k + 1], &r.hi, sizeof(T));
}

// ---- Sources: each yields valid ranges in ascending order of T.

template <class T> struct NoSource {
    bool next(Range<T> &) { return false; }
};

template <class T> struct OneSource {
    Range<T> r;
    bool done;
    OneSource(Range<T> v) : r(v), done(!valid(v)) {}
    bool next(Range<T> &o)
    {
        if (done)
            return false;
        o = r;
        done = true;
        return true;
    }
};

// A range list of element type st read as T.
template <class T> struct ListSource {
    const zt_array_t *list;
    zt_uint32_t st;
    size_t count; // ranges
    enum { plain, signed_to_unsigned, unsigned_to_signed } mode;
    int phase = 0;
    size_t i = 0;

    ListSource(zt_uint32_t type, const zt_array_t *l) : list(l), st(type), count(l ? l->element_count / 2 : 0)
    {
        constexpr zt_uint32_t rt = code_of<T>();
        mode = plain;
        if (is_integer(st) && is_integer(rt) && is_signed_int(st) != is_signed_int(rt)) {
            if (is_signed_int(st) && (is_wide(rt) || !is_wide(st)))
                mode = signed_to_unsigned;
            else if (!is_signed_int(st) && is_wide(st) == is_wide(rt))
                mode = unsigned_to_signed;
        }
    }

    bool next(Range<T> &o)
    {
        while (phase < 2) {
            if (i == count) {
                if (mode == plain)
                    return false;
                ++phase;
                i = 0;
                continue;
            }
            const zt_value_t *s = &list->elements[2 * i++];
            if (mode == plain) {
                o = {read_as<T>(st, s), read_as<T>(st, s + 1)};
                if (valid(o))
                    return true;
                continue;
            }
            if (take_part(s, o))
                return true;
        }
        return false;
    }

    // Phase 0 yields the parts at or above the cut (they come first in T), phase 1 the
    // parts below it; the cut is 0 for a signed source and half the range for an
    // unsigned one.
    bool take_part(const zt_value_t *s, Range<T> &o)
    {
        if (mode == signed_to_unsigned) {
            zt_int64_t lo = read_as<zt_int64_t>(st, s), hi = read_as<zt_int64_t>(st, s + 1);
            if (lo > hi)
                return false;
            if (phase == 0) {
                if (hi < 0)
                    return false;
                lo = lo < 0 ? 0 : lo;
            } else {
                if (lo >= 0)
                    return false;
                hi = hi >= 0 ? -1 : hi;
            }
            o = {read_as<T>(ZT_INT64, &lo), read_as<T>(ZT_INT64, &hi)};
            return true;
        }
        zt_uint64_t half = is_wide(st) ? zt_uint64_t{1} << 63 : zt_uint64_t{1} << 31;
        zt_uint64_t lo = read_as<zt_uint64_t>(st, s), hi = read_as<zt_uint64_t>(st, s + 1);
        if (lo > hi)
            return false;
        if (phase == 0) {
            if (hi < half)
                return false;
            lo = lo < half ? half : lo;
        } else {
            if (lo >= half)
                return false;
            hi = hi >= half ? half - 1 : hi;
        }
        o = {read_as<T>(ZT_UINT64, &lo), read_as<T>(ZT_UINT64, &hi)};
        return true;
    }
};

// Calls f with a value of the C type of numeric type rt.
template <class F> void with_type(zt_uint32_t rt, F f)
{
    switch (rt) {
    case ZT_INT32: f(zt_int32_t{}); break;
    case ZT_UINT32: f(zt_uint32_t{}); break;
    case ZT_INT64: f(zt_int64_t{}); break;
    case ZT_UINT64: f(zt_uint64_t{}); break;
    case ZT_FLOAT32: f(zt_float32_t{}); break;
    case ZT_FLOAT64: f(zt_float64_t{}); break;
    default: break;
    }
}

} // namespace cu_expr::rl

#endif // CU_EXPR_RLIST_H
