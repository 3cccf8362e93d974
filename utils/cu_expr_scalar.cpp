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
