// Equality, intersection and containment of arrays and range lists. Membership in a range
// list goes by its bounds (a float range holds every number between them); equality and
// "holds every value of" walk a range list's enumeration (low bound, then steps of one),
// but by whole segments, never one value at a time where a range may be wide: equal
// integer runs are skipped by their length, and float runs that cannot be stepped exactly
// (beyond the exact-integer limit of a type) are compared by their bounds.
#include "cu_expr_impl.h"
#include "cu_expr_rlist.h"

#include <cmath>

namespace cu_expr {

using namespace rl;

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

// An array operand may be a value, on a 4-byte boundary only: it is read by its bytes. A
// range list is always one the library built.
const void *array_of(const cu_expr_node_t *n) { return n->value; }
const zt_array_t *rlist_of(const cu_expr_node_t *n) { return static_cast<const zt_array_t *>(n->value); }
zt_uint32_t count_of(const void *a) { return cu_count_of(a); }
zt_uint32_t elem_of(const cu_expr_node_t *n) { return element_type(n->type); }

// Element k of an array: its slot for a number, its datum (null when absent) otherwise.
template <class Form> const void *element(const void *a, zt_uint32_t et, zt_uint32_t k)
{
    return is_numeric(et) ? cu_slot(a, k) : Form::datum(a, k);
}

template <class Form> bool array_holds(const void *a, zt_uint32_t et, zt_uint32_t vt, const void *v)
{
    for (zt_uint32_t k = 0; k < count_of(a); ++k)
        if (values_equal(et, element<Form>(a, et, k), vt, v))
            return true;
    return false;
}

// The largest magnitude up to which every integer is a value of the float type T.
template <class T> constexpr double exact_limit() { return std::is_same_v<T, float> ? 16777216.0 : 9007199254740992.0; }
double exact_limit_of(zt_uint32_t t) { return t == ZT_FLOAT32 ? exact_limit<float>() : exact_limit<double>(); }

// The value after v in a range's enumeration: v + 1, or the next value of the type where
// adding one changes nothing.
template <class T> T step_of(T v)
{
    if constexpr (kFloat<T>) {
        T n = static_cast<T>(v + T(1));
        return n > v ? n : std::nextafter(v, std::numeric_limits<T>::infinity());
    } else {
        return static_cast<T>(v + 1);
    }
}

// A cursor over the enumeration of a range list in its own element type.
template <class T> struct Walk {
    const zt_array_t *list;
    size_t n, i = 0;
    Range<T> cur{}; // the part of the current range not yet enumerated
    bool more;

    explicit Walk(const zt_array_t *l) : list(l), n(l ? l->element_count / 2 : 0) { more = next_range(); }
    bool next_range()
    {
        while (i < n) {
            cur = get_range<T>(list, i++);
            if (valid(cur))
                return true;
        }
        return false;
    }
    void step()
    {
        if (cur.lo < cur.hi) {
            T v = step_of(cur.lo);
            if (v <= cur.hi) {
                cur.lo = v;
                return;
            }
        }
        more = next_range();
    }
    // Values left in the current range when they step exactly by one; 0 when they do not.
    u128 remaining() const
    {
        if (!(cur.lo < cur.hi))
            return 1;
        if constexpr (kFloat<T>) {
            if (!integral(cur.lo) || std::fabs(cur.lo) > exact_limit<T>() || std::fabs(cur.hi) > exact_limit<T>())
                return 0;
            auto lo = static_cast<zt_int64_t>(cur.lo), hi = static_cast<zt_int64_t>(std::floor(cur.hi));
            return static_cast<u128>(i128{hi} - lo + 1);
        } else {
            return static_cast<u128>(static_cast<i128>(cur.hi) - static_cast<i128>(cur.lo) + 1);
        }
    }
    // Skips m values (m no more than remaining()).
    void advance(u128 m)
    {
        if (m >= remaining())
            more = next_range();
        else if constexpr (kFloat<T>) // exact integers: step in 64-bit arithmetic
            cur.lo = static_cast<T>(static_cast<zt_int64_t>(cur.lo) + static_cast<zt_int64_t>(m));
        else {
            using U = std::make_unsigned_t<T>;
            cur.lo = static_cast<T>(static_cast<U>(cur.lo) + static_cast<U>(static_cast<zt_uint64_t>(m)));
        }
    }
    // The current range's values are integers within the exact limit of float type pt.
    bool exact_in(zt_uint32_t pt) const
    {
        if (!is_float(pt))
            return true;
        double lim = exact_limit_of(pt);
        return std::fabs(static_cast<double>(cur.lo)) <= lim && std::fabs(static_cast<double>(cur.hi)) <= lim;
    }
};

// Calls f with the C types of two numeric types.
template <class F> void with_types(zt_uint32_t a, zt_uint32_t b, F f)
{
    with_type(a, [&](auto x) { with_type(b, [&](auto y) { f(x, y); }); });
}

// Runs f with a range list read as ascending ranges of the C type of pt.
template <class F> void with_source(zt_uint32_t pt, zt_uint32_t lt, const zt_array_t *l, F f)
{
    with_type(pt, [&](auto t) {
        using T = decltype(t);
        ListSource<T> src(lt, l);
        f(src, t);
    });
}

// The value lies within some range of the list, compared in the promoted type.
bool in_rlist(zt_uint32_t vt, const void *v, zt_uint32_t lt, const zt_array_t *l)
{
    int held = rlist_holds(vt, v, lt, l);
    if (held >= 0)
        return held == 1;
    bool found = false;
    with_source(promoted(vt, lt), lt, l, [&](auto &src, auto t) {
        using T = decltype(t);
        T x = read_as<T>(vt, v);
        Range<T> r;
        while (src.next(r)) {
            if (x < r.lo)
                return; // the ranges ascend: no later one holds it
            if (x <= r.hi) {
                found = true;
                return;
            }
        }
    });
    return found;
}

} // namespace

// ---- Equality.

template <class Form> int eq_scalar_array(const cu_expr_node_t *s, const cu_expr_node_t *a, void *res)
{
    const void *arr = array_of(a);
    zt_uint32_t et = elem_of(a);
    store_truth(res, count_of(arr) == 1 && values_equal(s->type, s->value, et, element<Form>(arr, et, 0)));
    return 0;
}

template <class Form> int eq_array_array(const cu_expr_node_t *a, const cu_expr_node_t *b, void *res)
{
    const void *x = array_of(a), *y = array_of(b);
    zt_uint32_t tx = elem_of(a), ty = elem_of(b);
    bool eq = count_of(x) == count_of(y);
    for (zt_uint32_t k = 0; eq && k < count_of(x); ++k)
        eq = values_equal(tx, element<Form>(x, tx, k), ty, element<Form>(y, ty, k));
    store_truth(res, eq);
    return 0;
}

int eq_scalar_rlist_op(const cu_expr_node_t *s, const cu_expr_node_t *l, void *res)
{
    const zt_array_t *list = rlist_of(l);
    zt_uint32_t lt = elem_of(l);
    store_truth(res, count_of(list) == 2 && compare_numbers(s->type, s->value, lt, cu_slot(list, 0)) == CU_EQUAL &&
                         compare_numbers(s->type, s->value, lt, cu_slot(list, 1)) == CU_EQUAL);
    return 0;
}

// The array walks the list's enumeration one element at a time, so the array's length
// bounds the work however wide the list's ranges are.
int eq_array_rlist_op(const cu_expr_node_t *a, const cu_expr_node_t *l, void *res)
{
    const void *arr = array_of(a);
    zt_uint32_t et = elem_of(a), lt = elem_of(l);
    bool eq = true;
    with_type(lt, [&](auto t) {
        using T = decltype(t);
        Walk<T> w(rlist_of(l));
        for (zt_uint32_t k = 0; eq && k < count_of(arr); ++k) {
            eq = w.more && compare_numbers(et, cu_slot(arr, k), lt, &w.cur.lo) == CU_EQUAL;
            w.step();
        }
        eq = eq && !w.more;
    });
    store_truth(res, eq);
    return 0;
}

int eq_rlist_rlist_op(const cu_expr_node_t *l1, const cu_expr_node_t *l2, void *res)
{
    zt_uint32_t ta = elem_of(l1), tb = elem_of(l2), pt = promoted(ta, tb);
    bool eq = true;
    with_types(ta, tb, [&](auto x, auto y) {
        Walk<decltype(x)> a(rlist_of(l1));
        Walk<decltype(y)> b(rlist_of(l2));
        while (eq && a.more && b.more) {
            if (compare_numbers(ta, &a.cur.lo, tb, &b.cur.lo) != CU_EQUAL) {
                eq = false;
                break;
            }
            u128 ra = a.remaining(), rb = b.remaining();
            if (ra == 1 || rb == 1) {
                a.step();
                b.step();
            } else if (ra != 0 && rb != 0 && a.exact_in(pt) && b.exact_in(pt)) {
                u128 m = ra < rb ? ra : rb; // equal starts stay equal for m values
                a.advance(m);
                b.advance(m);
            } else if (compare_numbers(ta, &a.cur.hi, tb, &b.cur.hi) == CU_EQUAL) {
                a.more = a.next_range(); // runs that cannot be stepped: by their bounds
                b.more = b.next_range();
            } else {
                eq = false;
            }
        }
        eq = eq && !a.more && !b.more;
    });
    store_truth(res, eq);
    return 0;
}

// ---- Intersection.

template <class Form> int any_scalar_array(const cu_expr_node_t *s, const cu_expr_node_t *a, void *res)
{
    store_truth(res, array_holds<Form>(array_of(a), elem_of(a), s->type, s->value));
    return 0;
}

template <class Form> int any_array_array(const cu_expr_node_t *a, const cu_expr_node_t *b, void *res)
{
    const void *x = array_of(a);
    zt_uint32_t tx = elem_of(a);
    bool any = false;
    for (zt_uint32_t k = 0; !any && k < count_of(x); ++k)
        any = array_holds<Form>(array_of(b), elem_of(b), tx, element<Form>(x, tx, k));
    store_truth(res, any);
    return 0;
}

int any_scalar_rlist_op(const cu_expr_node_t *s, const cu_expr_node_t *l, void *res)
{
    store_truth(res, in_rlist(s->type, s->value, elem_of(l), rlist_of(l)));
    return 0;
}

int any_array_rlist_op(const cu_expr_node_t *a, const cu_expr_node_t *l, void *res)
{
    const void *arr = array_of(a);
    bool any = false;
    for (zt_uint32_t k = 0; !any && k < count_of(arr); ++k)
        any = in_rlist(elem_of(a), cu_slot(arr, k), elem_of(l), rlist_of(l));
    store_truth(res, any);
    return 0;
}

int any_rlist_rlist_op(const cu_expr_node_t *l1, const cu_expr_node_t *l2, void *res)
{
    zt_uint32_t ta = elem_of(l1), tb = elem_of(l2), pt = promoted(ta, tb);
    bool any = false;
    with_type(pt, [&](auto t) {
        using T = decltype(t);
        ListSource<T> a(ta, rlist_of(l1)), b(tb, rlist_of(l2));
        Range<T> x, y;
        bool hx = a.next(x), hy = b.next(y);
        while (hx && hy && !any) {
            if (x.hi < y.lo)
                hx = a.next(x);
            else if (y.hi < x.lo)
                hy = b.next(y);
            else
                any = true;
        }
    });
    store_truth(res, any);
    return 0;
}

// ---- Containment: every value of the second operand is one of the first.

template <class Form> int all_array_array(const cu_expr_node_t *a, const cu_expr_node_t *b, void *res)
{
    const void *y = array_of(b);
    zt_uint32_t ty = elem_of(b);
    bool all = true;
    for (zt_uint32_t k = 0; all && k < count_of(y); ++k)
        all = array_holds<Form>(array_of(a), elem_of(a), ty, element<Form>(y, ty, k));
    store_truth(res, all);
    return 0;
}

int all_rlist_array_op(const cu_expr_node_t *l, const cu_expr_node_t *a, void *res)
{
    const void *arr = array_of(a);
    bool all = true;
    for (zt_uint32_t k = 0; all && k < count_of(arr); ++k)
        all = in_rlist(elem_of(a), cu_slot(arr, k), elem_of(l), rlist_of(l));
    store_truth(res, all);
    return 0;
}

// A range whose span exceeds the array's length cannot be held, so at most one value
// more than the array has elements is ever looked up per range.
int all_array_rlist_op(const cu_expr_node_t *a, const cu_expr_node_t *l, void *res)
{
    const void *arr = array_of(a);
    zt_uint32_t et = elem_of(a), lt = elem_of(l), count = count_of(arr);
    bool all = true;
    with_type(lt, [&](auto t) {
        using T = decltype(t);
        Walk<T> w(rlist_of(l));
        while (all && w.more) {
            bool too_wide;
            if constexpr (kFloat<T>)
                too_wide = truncl(static_cast<long double>(w.cur.hi) - w.cur.lo) > count;
            else
                too_wide = static_cast<i128>(w.cur.hi) - static_cast<i128>(w.cur.lo) > count;
            if (too_wide) {
                all = false;
                break;
            }
            for (size_t range = w.i; all && w.more && w.i == range; w.step())
                all = array_holds<PmsgForm>(arr, et, lt, &w.cur.lo); // numbers: either form
        }
    });
    store_truth(res, all);
    return 0;
}

int all_rlist_rlist_op(const cu_expr_node_t *l1, const cu_expr_node_t *l2, void *res)
{
    zt_uint32_t ta = elem_of(l1), tb = elem_of(l2), pt = promoted(ta, tb);
    bool all = true;
    with_type(pt, [&](auto t) {
        using T = decltype(t);
        ListSource<T> right(tb, rlist_of(l2));
        Range<T> y, x;
        while (all && right.next(y)) {
            ListSource<T> left(ta, rlist_of(l1));
            bool held = false;
            while (!held && left.next(x) && !(x.lo > y.hi))
                held = x.lo <= y.lo && x.hi >= y.hi;
            all = held;
        }
    });
    store_truth(res, all);
    return 0;
}

int eq_scalar_array_pmsg(const cu_expr_node_t *s, const cu_expr_node_t *a, void *r) { return eq_scalar_array<PmsgForm>(s, a, r); }
int eq_scalar_array_zt(const cu_expr_node_t *s, const cu_expr_node_t *a, void *r) { return eq_scalar_array<ZtForm>(s, a, r); }
int eq_array_array_pmsg(const cu_expr_node_t *a, const cu_expr_node_t *b, void *r) { return eq_array_array<PmsgForm>(a, b, r); }
int eq_array_array_zt(const cu_expr_node_t *a, const cu_expr_node_t *b, void *r) { return eq_array_array<ZtForm>(a, b, r); }
int any_scalar_array_pmsg(const cu_expr_node_t *s, const cu_expr_node_t *a, void *r) { return any_scalar_array<PmsgForm>(s, a, r); }
int any_scalar_array_zt(const cu_expr_node_t *s, const cu_expr_node_t *a, void *r) { return any_scalar_array<ZtForm>(s, a, r); }
int any_array_array_pmsg(const cu_expr_node_t *a, const cu_expr_node_t *b, void *r) { return any_array_array<PmsgForm>(a, b, r); }
int any_array_array_zt(const cu_expr_node_t *a, const cu_expr_node_t *b, void *r) { return any_array_array<ZtForm>(a, b, r); }
int all_array_array_pmsg(const cu_expr_node_t *a, const cu_expr_node_t *b, void *r) { return all_array_array<PmsgForm>(a, b, r); }
int all_array_array_zt(const cu_expr_node_t *a, const cu_expr_node_t *b, void *r) { return all_array_array<ZtForm>(a, b, r); }

} // namespace cu_expr
