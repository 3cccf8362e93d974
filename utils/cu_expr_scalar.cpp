// Scalar operator routines of the expression engine: arithmetic, bits, shifts,
// comparisons and logic. Operands are converted to their promoted type and the operation
// is done there; integer arithmetic wraps (it is done on the unsigned twin of the type),
// and division never traps: a zero divisor is code 5, MIN / -1 gives MIN remainder 0.
#include "cu_expr_impl.h"

#include <string.h>

#include <type_traits>

#include <cu_rsrc_hndl.h>

namespace cu_expr {

namespace {

using Slot = NumSlot;

Slot load_as(zt_uint32_t type, const void *value, zt_uint32_t to)
{
    Slot s{};
    convert_number(type, value, to, &s);
    return s;
}

template <class T> void store(void *res, T v) { memcpy(res, &v, sizeof v); }

void store_truth(void *res, bool v) { store<zt_uint32_t>(res, v ? 1u : 0u); }

enum class Arith { add, sub, mul, div, mod, band, bor, bxor };

// One integer operation in S; false for a zero divisor.
template <class S> bool int_op(Arith op, S x, S y, S &out)
{
    using U = std::make_unsigned_t<S>;
    constexpr bool is_signed = std::is_signed_v<S>;
    switch (op) {
    case Arith::add: out = static_cast<S>(static_cast<U>(x) + static_cast<U>(y)); return true;
    case Arith::sub: out = static_cast<S>(static_cast<U>(x) - static_cast<U>(y)); return true;
    case Arith::mul: out = static_cast<S>(static_cast<U>(x) * static_cast<U>(y)); return true;
    case Arith::band: out = x & y; return true;
    case Arith::bor: out = x | y; return true;
    case Arith::bxor: out = x ^ y; return true;
    case Arith::div:
    case Arith::mod:
        if (y == 0)
            return false;
        if (is_signed && y == static_cast<S>(-1)) {
            // The quotient of MIN would overflow: negate by wrap-around, remainder 0.
            out = op == Arith::div ? static_cast<S>(U{0} - static_cast<U>(x)) : S{0};
            return true;
        }
        out = op == Arith::div ? x / y : x % y;
        return true;
    }
    return true;
}

template <class F> bool float_op(Arith op, F x, F y, F &out)
{
    switch (op) {
    case Arith::add: out = x + y; return true;
    case Arith::sub: out = x - y; return true;
    case Arith::mul: out = x * y; return true;
    case Arith::div:
        if (y == 0) // -0.0 too
            return false;
        out = x / y;
        return true;
    default: return true; // integer-only operators never reach a float type
    }
}

int arith(Arith op, const cu_expr_node_t *l, const cu_expr_node_t *r, void *res)
{
    if (!is_numeric(l->type) || !is_numeric(r->type))
        return 0;
    zt_uint32_t rt = promoted(l->type, r->type);
    bool integer_only = op == Arith::mod || op == Arith::band || op == Arith::bor || op == Arith::bxor;
    if (integer_only && !is_integer(rt))
        return 0;
    Slot a = load_as(l->type, l->value, rt), b = load_as(r->type, r->value, rt), o{};
    bool ok = true;
    switch (rt) {
    case ZT_INT32: ok = int_op(op, a.i32, b.i32, o.i32); break;
    case ZT_UINT32: ok = int_op(op, a.u32, b.u32, o.u32); break;
    case ZT_INT64: ok = int_op(op, a.i64, b.i64, o.i64); break;
    case ZT_UINT64: ok = int_op(op, a.u64, b.u64, o.u64); break;
    case ZT_FLOAT32: ok = float_op(op, a.f32, b.f32, o.f32); break;
    default: ok = float_op(op, a.f64, b.f64, o.f64); break;
    }
    if (!ok)
        return CU_EXPR_E_DIVZERO;
    memcpy(res, &o, is_wide(rt) ? 8 : 4);
    return 0;
}

template <class U> U shift_word(bool to_left, bool arithmetic, U v, unsigned count)
{
    using S = std::make_signed_t<U>;
    if (to_left)
        return static_cast<U>(v << count);
    return arithmetic ? static_cast<U>(static_cast<S>(v) >> count) : static_cast<U>(v >> count);
}

// The count is the right value modulo the left's width; a 32-bit left is shifted as a
// 32-bit word and only then widened by its own signedness when the result is 64-bit.
int shift(bool to_left, const cu_expr_node_t *l, const cu_expr_node_t *r, void *res)
{
    if (!is_integer(l->type) || !is_integer(r->type))
        return 0;
    zt_uint64_t count = load_as(r->type, r->value, ZT_UINT64).u64;
    bool arithmetic = is_signed_int(l->type);
    if (is_wide(l->type)) {
        zt_uint64_t v;
        memcpy(&v, l->value, 8);
        store(res, shift_word(to_left, arithmetic, v, static_cast<unsigned>(count & 63)));
        return 0;
    }
    zt_uint32_t v;
    memcpy(&v, l->value, 4);
    zt_uint32_t s = shift_word(to_left, arithmetic, v, static_cast<unsigned>(count & 31));
    if (is_wide(r->type))
        convert_number(l->type, &s, ZT_UINT64, res); // widened by the left's signedness
    else
        store(res, s);
    return 0;
}

int compare(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res, bool lt, bool eq, bool gt)
{
    if (!is_numeric(l->type) || !is_numeric(r->type))
        return 0;
    cu_order o = compare_numbers(l->type, l->value, r->type, r->value);
    store_truth(res, (o == CU_LESS && lt) || (o == CU_EQUAL && eq) || (o == CU_GREATER && gt));
    return 0;
}

template <class T> cu_order order(T a, T b)
{
    if (a < b)
        return CU_LESS;
    if (b < a)
        return CU_GREATER;
    if (a == b)
        return CU_EQUAL;
    return CU_UNORDERED;
}

} // namespace

int add_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return arith(Arith::add, l, r, res); }
int sub_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return arith(Arith::sub, l, r, res); }
int mul_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return arith(Arith::mul, l, r, res); }
int div_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return arith(Arith::div, l, r, res); }
int mod_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return arith(Arith::mod, l, r, res); }
int bit_and_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return arith(Arith::band, l, r, res); }
int bit_or_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return arith(Arith::bor, l, r, res); }
int bit_xor_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return arith(Arith::bxor, l, r, res); }
int lshift_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return shift(true, l, r, res); }
int rshift_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return shift(false, l, r, res); }

// The whole operand is read before the result is written, so the compiler may negate a
// constant in place.
int neg_op(const cu_expr_node_t *operand, void *res)
{
    Slot v = load_as(operand->type, operand->value, operand->type);
    switch (operand->type) {
    case ZT_INT32:
    case ZT_UINT32: store(res, 0u - v.u32); break;
    case ZT_INT64:
    case ZT_UINT64: store(res, zt_uint64_t{0} - v.u64); break;
    case ZT_FLOAT32: store(res, -v.f32); break;
    case ZT_FLOAT64: store(res, -v.f64); break;
    default: break;
    }
    return 0;
}

int bit_not_op(const cu_expr_node_t *operand, void *res)
{
    Slot v = load_as(operand->type, operand->value, operand->type);
    if (operand->type == ZT_INT32 || operand->type == ZT_UINT32)
        store(res, ~v.u32);
    else if (operand->type == ZT_INT64 || operand->type == ZT_UINT64)
        store(res, ~v.u64);
    return 0;
}

cu_order compare_numbers(zt_uint32_t ta, const void *a, zt_uint32_t tb, const void *b)
{
    zt_uint32_t rt = promoted(ta, tb);
    Slot x = load_as(ta, a, rt), y = load_as(tb, b, rt);
    switch (rt) {
    case ZT_INT32: return order(x.i32, y.i32);
    case ZT_UINT32: return order(x.u32, y.u32);
    case ZT_INT64: return order(x.i64, y.i64);
    case ZT_UINT64: return order(x.u64, y.u64);
    case ZT_FLOAT32: return order(x.f32, y.f32);
    default: return order(x.f64, y.f64);
    }
}

bool values_equal(zt_uint32_t ta, const void *a, zt_uint32_t tb, const void *b)
{
    if (is_numeric(ta) && is_numeric(tb))
        return compare_numbers(ta, a, tb, b) == CU_EQUAL;
    if (ta != tb)
        return false;
    if (a == nullptr || b == nullptr)
        return a == b;
    switch (ta) {
    case ZT_CHAR_PTR: return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
    case ZT_BINARY_PTR: {
        auto *x = static_cast<const zt_binary_t *>(a), *y = static_cast<const zt_binary_t *>(b);
        return x->length == y->length && memcmp(x->data, y->data, x->length) == 0;
    }
    case ZT_RSRC_HANDLE_PTR:
        return cu_rsrcs_are_same_1(static_cast<const zt_resource_handle_t *>(a),
                                   static_cast<const zt_resource_handle_t *>(b)) != 0;
    default: return false; // structured data and byte strings are not comparable
    }
}

bool is_true(zt_uint32_t t, const void *v)
{
    Slot s = load_as(t, v, t);
    switch (t) {
    case ZT_INT32:
    case ZT_UINT32: return s.u32 != 0;
    case ZT_INT64:
    case ZT_UINT64: return s.u64 != 0;
    case ZT_FLOAT32: return s.f32 != 0; // NaN is true
    case ZT_FLOAT64: return s.f64 != 0;
    default: return false;
    }
}

int eq_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res)
{
    store_truth(res, values_equal(l->type, l->value, r->type, r->value));
    return 0;
}
int lt_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return compare(l, r, res, true, false, false); }
int gt_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return compare(l, r, res, false, false, true); }
int le_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return compare(l, r, res, true, true, false); }
int ge_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res) { return compare(l, r, res, false, true, true); }

int log_and_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res)
{
    store_truth(res, is_true(l->type, l->value) && is_true(r->type, r->value));
    return 0;
}
int log_or_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res)
{
    store_truth(res, is_true(l->type, l->value) || is_true(r->type, r->value));
    return 0;
}
int log_not_op(const cu_expr_node_t *operand, void *res)
{
    store_truth(res, !is_true(operand->type, operand->value));
    return 0;
}

} // namespace cu_expr
