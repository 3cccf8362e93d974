// Numeric range lists: sorted arrays of separated closed ranges [low, high]. Every
// builder is one merge of two ascending streams of ranges into a writer, so insertion,
// copying and merging share their order and merge rules. A list read into a type of the
// other signedness is streamed rotated (the values that become the smallest first), so
// the result stays sorted and keeps every value of its two's-complement reading.
#include "cu_expr_impl.h"

#include <math.h>
#include <string.h>

#include <limits>
#include <type_traits>

namespace cu_expr {

namespace {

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

// ---- Writers: append a range, dropping empty ones and joining one that meets the
// range written last (possible only when a source was not separated in T).

template <class T> bool join_last(Range<T> &last, const Range<T> &r)
{
    if (before(last, r))
        return false;
    if (r.lo < last.lo)
        last.lo = r.lo;
    if (r.hi > last.hi)
        last.hi = r.hi;
    return true;
}

template <class T> struct ArrayWriter {
    zt_array_t *out;
    size_t n = 0;
    explicit ArrayWriter(zt_array_t *o) : out(o) {}
    void put(const Range<T> &r)
    {
        if (!valid(r))
            return;
        if (n > 0) {
            Range<T> last = get_range<T>(out, n - 1);
            if (join_last(last, r)) {
                set_range(out, n - 1, last);
                return;
            }
        }
        set_range(out, n++, r);
    }
    void finish() { out->element_count = static_cast<zt_uint32_t>(2 * n); }
};

// The list rewritten in place: ranges are read at rd and written at w <= rd; a write
// that would land on an unread range first moves the unread tail up by one range.
template <class T> struct InPlace {
    zt_array_t *list;
    size_t rd = 0, cnt, w = 0;
    explicit InPlace(zt_array_t *l) : list(l), cnt(l->element_count / 2) {}
    bool next(Range<T> &o)
    {
        while (rd < cnt) {
            o = get_range<T>(list, rd++);
            if (valid(o))
                return true;
        }
        return false;
    }
    void put(const Range<T> &r)
    {
        if (!valid(r))
            return;
        if (w > 0) {
            Range<T> last = get_range<T>(list, w - 1);
            if (join_last(last, r)) {
                set_range(list, w - 1, last);
                return;
            }
        }
        if (w == rd && rd < cnt) {
            memmove(&list->elements[2 * rd + 2], &list->elements[2 * rd], (cnt - rd) * 16);
            ++rd;
            ++cnt;
        }
        set_range(list, w++, r);
    }
    void finish() { list->element_count = static_cast<zt_uint32_t>(2 * w); }
};

template <class T, class A, class B, class W> void merge(A &a, B &b, W &w)
{
    Range<T> x{}, y{};
    bool hx = a.next(x), hy = b.next(y);
    while (hx && hy) {
        if (before(x, y)) {
            w.put(x);
            hx = a.next(x);
        } else if (before(y, x)) {
            w.put(y);
            hy = b.next(y);
        } else if (x.hi <= y.hi) {
            if (x.lo < y.lo) {
                y.lo = x.lo; // x used up, y carries the merged range
                hx = a.next(x);
            } else if (splits(x, y)) {
                w.put(Range<T>{y.lo, floor_of(x.lo)});
                y.lo = ceil_of(x.lo);
                if (!valid(y))
                    hy = b.next(y);
            } else {
                hx = a.next(x); // x inside y
            }
        } else {
            if (y.lo <= x.lo) {
                x.lo = y.lo;
                hy = b.next(y);
            } else if (splits(y, x)) {
                w.put(Range<T>{x.lo, floor_of(y.lo)});
                x.lo = ceil_of(y.lo);
                if (!valid(x))
                    hx = a.next(x);
            } else {
                hy = b.next(y);
            }
        }
    }
    for (; hx; hx = a.next(x))
        w.put(x);
    for (; hy; hy = b.next(y))
        w.put(y);
}

template <class T> void insert_t(const Range<T> &x, zt_array_t *list)
{
    OneSource<T> a(x);
    InPlace<T> io(list);
    merge<T>(a, io, io);
    io.finish();
}

template <class T> void insert_elements(zt_uint32_t type, const zt_array_t *array, zt_array_t *out)
{
    if (array == nullptr)
        return;
    for (zt_uint32_t k = 0; k < array->element_count; ++k) {
        T v = read_as<T>(type, &array->elements[k]);
        insert_t(Range<T>{v, v}, out);
    }
}

template <class T, class A, class B> void merge_into(A &a, B &b, zt_array_t *out)
{
    ArrayWriter<T> w(out);
    merge<T>(a, b, w);
    w.finish();
}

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

} // namespace

void insert_range(zt_uint32_t type, const void *low, const void *high, zt_array_t *list, zt_uint32_t rt)
{
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        insert_t(Range<T>{read_as<T>(type, low), read_as<T>(type, high)}, list);
    });
}

void insert_value(zt_uint32_t type, const void *value, zt_array_t *list, zt_uint32_t rt)
{
    insert_range(type, value, value, list, rt);
}

void copy_rlist(zt_uint32_t type, const zt_array_t *rlist, zt_array_t *out, zt_uint32_t rt)
{
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        ListSource<T> a(type, rlist);
        NoSource<T> b;
        merge_into<T>(a, b, out);
    });
}

void merge_scalar_scalar(zt_uint32_t ta, const void *a, zt_uint32_t tb, const void *b, zt_array_t *out,
                         zt_uint32_t rt)
{
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        T x = read_as<T>(ta, a), y = read_as<T>(tb, b);
        OneSource<T> sa({x, x}), sb({y, y});
        merge_into<T>(sa, sb, out);
    });
}

void merge_scalar_array(zt_uint32_t ta, const void *a, zt_uint32_t tb, const zt_array_t *b, zt_array_t *out,
                        zt_uint32_t rt)
{
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        T x = read_as<T>(ta, a);
        out->element_count = 0;
        insert_t(Range<T>{x, x}, out);
        insert_elements<T>(tb, b, out);
    });
}

void merge_scalar_rlist(zt_uint32_t ta, const void *a, zt_uint32_t tb, const zt_array_t *b, zt_array_t *out,
                        zt_uint32_t rt)
{
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        T x = read_as<T>(ta, a);
        OneSource<T> sa({x, x});
        ListSource<T> sb(tb, b);
        merge_into<T>(sa, sb, out);
    });
}

void merge_array_array(zt_uint32_t ta, const zt_array_t *a, zt_uint32_t tb, const zt_array_t *b,
                       zt_array_t *out, zt_uint32_t rt)
{
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        out->element_count = 0;
        insert_elements<T>(ta, a, out);
        insert_elements<T>(tb, b, out);
    });
}

void merge_array_rlist(zt_uint32_t ta, const zt_array_t *a, zt_uint32_t tb, const zt_array_t *b,
                       zt_array_t *out, zt_uint32_t rt)
{
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        copy_rlist(tb, b, out, rt);
        insert_elements<T>(ta, a, out);
    });
}

void merge_rlist_rlist(zt_uint32_t ta, const zt_array_t *a, zt_uint32_t tb, const zt_array_t *b,
                       zt_array_t *out, zt_uint32_t rt)
{
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        ListSource<T> sa(ta, a), sb(tb, b);
        merge_into<T>(sa, sb, out);
    });
}

} // namespace cu_expr

extern "C" ZT_EXPORT int range_op(cu_list_ctx_t *ctx, zt_uint32_t low_type, const void *low,
                                  zt_uint32_t high_type, const void *high, void *out,
                                  zt_uint32_t result_type)
{
    using namespace cu_expr;
    zt_uint32_t et = element_type(result_type);
    auto *list = static_cast<zt_array_t *>(out);
    memset(list, 0, 24);
    list->element_count = 2;
    convert_number(low_type, low, et, &list->elements[0]);
    convert_number(high_type, high, et, &list->elements[1]);
    if (is_integer(et) && compare_numbers(et, &list->elements[0], et, &list->elements[1]) == CU_GREATER) {
        if (ctx != nullptr && !ctx->at_runtime)
            return cu_expr_raise(CU_EXPR_E_RANGE, CU_MSG_BAD_RANGE);
        return CU_EXPR_E_RANGE;
    }
    return 0;
}
