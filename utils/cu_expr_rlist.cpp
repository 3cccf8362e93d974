// Numeric range lists: sorted arrays of separated closed ranges [low, high]. Every
// builder is one merge of two ascending streams of ranges into a writer, so insertion,
// copying and merging share their order and merge rules. A list read into a type of the
// other signedness is streamed rotated (the values that become the smallest first), so
// the result stays sorted and keeps every value of its two's-complement reading.
#include "cu_expr_impl.h"
#include "cu_expr_rlist.h"

#include <math.h>
#include <string.h>

#include <limits>
#include <type_traits>

namespace cu_expr {

using namespace rl;

namespace {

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

// The elements of an array (a value, perhaps on a 4-byte boundary only) or of none.
template <class T> void insert_elements(zt_uint32_t type, const void *array, zt_array_t *out)
{
    const zt_uint32_t count = cu_count_of(array);
    for (zt_uint32_t k = 0; k < count; ++k) {
        T v = read_as<T>(type, cu_slot(array, k));
        insert_t(Range<T>{v, v}, out);
    }
}

template <class T, class A, class B> void merge_into(A &a, B &b, zt_array_t *out)
{
    ArrayWriter<T> w(out);
    merge<T>(a, b, w);
    w.finish();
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

void merge_scalar_array(zt_uint32_t ta, const void *a, zt_uint32_t tb, const void *b, zt_array_t *out,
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

void merge_array_array(zt_uint32_t ta, const void *a, zt_uint32_t tb, const void *b,
                       zt_array_t *out, zt_uint32_t rt)
{
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        out->element_count = 0;
        insert_elements<T>(ta, a, out);
        insert_elements<T>(tb, b, out);
    });
}

void merge_array_rlist(zt_uint32_t ta, const void *a, zt_uint32_t tb, const zt_array_t *b,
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
