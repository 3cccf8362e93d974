// The scalar operator routines and the numeric conversion against a model written from
// the arithmetic itself: integers as exact 128-bit numbers reduced modulo 2^w, shifts as
// multiplication and floor division by powers of two, floats by IEEE in the promoted
// type. Every routine meets every pair of numeric types over a table of edge values;
// the edge cases the routines are known for are listed by hand.
#include <math.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cu_rsrc_hndl.h>

#include "expr_test_util.h"

using namespace cu_expr;

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// A type code with the raw bytes of a number. A 4-byte type uses the first four bytes and leaves
// the other four zero. Keeping bytes instead of a double preserves the sign of -0.0 and all 64
// bits of the large integers, and lets the same buffer feed both the model and the routines.
struct Value {
    zt_uint32_t type;
    unsigned char bytes[8];
};

// The size of T has to match the type code and may not exceed 8 bytes; nothing here checks that.
// The helpers i32 to f64 fix each pairing, so tests should build values through them. As an
// example, i32(-1) gives four 0xFF bytes followed by four zero bytes.
template <class T> Value val(zt_uint32_t type, T v)
{
    Value x{type, {}};
    memcpy(x.bytes, &v, sizeof v);
    return x;
}
Value i32(zt_int32_t v) { return val(ZT_INT32, v); }
Value u32(zt_uint32_t v) { return val(ZT_UINT32, v); }
Value i64(zt_int64_t v) { return val(ZT_INT64, v); }
Value u64(zt_uint64_t v) { return val(ZT_UINT64, v); }
Value f32(float v) { return val(ZT_FLOAT32, v); }
Value f64(double v) { return val(ZT_FLOAT64, v); }

// Copies the bytes out, so the alignment of the array does not matter. T must be the type the
// value was built with: reading a FLOAT64 value as float would take only half of the double's
// bytes.
template <class T> T as(const Value &v)
{
    T t;
    memcpy(&t, v.bytes, sizeof t);
    return t;
}

const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The edge values for one type. 33, 63 and 64 serve as shift counts at or beyond a 32-bit or
// 64-bit width, and 0x100000005 and -4294967296 have low halves of 5 and 0, so a routine that
// drops the high half shows up. Any code without its own case gets the FLOAT64 values.
std::vector<Value> values_of(zt_uint32_t t)
{
    switch (t) {
    case ZT_INT32: return {i32(0), i32(1), i32(-1), i32(2), i32(-7), i32(7), i32(33), i32(INT32_MAX), i32(INT32_MIN)};
    case ZT_UINT32: return {u32(0), u32(1), u32(2), u32(7), u32(33), u32(2147483648u), u32(4294967295u)};
    case ZT_INT64:
        return {i64(0), i64(1), i64(-1), i64(-7), i64(33), i64(63), i64(0x100000005), i64(-4294967296),
                i64(INT64_MAX), i64(INT64_MIN)};
    case ZT_UINT64:
        return {u64(0), u64(1), u64(2), u64(63), u64(64), u64(4294967296u), u64(uint64_t{1} << 63), u64(UINT64_MAX)};
    case ZT_FLOAT32:
        return {f32(0.0f), f32(-0.0f), f32(1.0f), f32(-2.5f), f32(3.9f), f32(1e10f), f32(INFINITY), f32(-INFINITY), f32(kNaNf)};
    default: return {f64(0.0), f64(-0.0), f64(1.5), f64(-2.7), f64(1e300), f64(4294967296.0), f64(kInf), f64(kNaN)};
    }
}

// ---- The model.

bool is_int(zt_uint32_t t) { return t >= ZT_INT32 && t <= ZT_UINT64; }
bool is_signed(zt_uint32_t t) { return t == ZT_INT32 || t == ZT_INT64; }
// The width is in bits and covers the floats too; callers divide it by 8 to learn how many bytes
// of a result slot count.
int width(zt_uint32_t t) { return t == ZT_INT32 || t == ZT_UINT32 || t == ZT_FLOAT32 ? 32 : 64; }

// Only for integer types: any other code falls into the last case and would be read as UINT64. A
// signed 128-bit number holds every INT64 and UINT64 value, so sums, differences and negations of
// the results cannot overflow.
i128 exact(const Value &v)
{
    switch (v.type) {
    case ZT_INT32: return as<zt_int32_t>(v);
    case ZT_UINT32: return as<zt_uint32_t>(v);
    case ZT_INT64: return as<zt_int64_t>(v);
    default: return as<zt_uint64_t>(v);
    }
}
// Only for the two float types. Widening FLOAT32 to double is exact, so tests for zero, order and
// truncation give the same answer as in the narrower type.
double real(const Value &v) { return v.type == ZT_FLOAT32 ? as<float>(v) : as<double>(v); }

// The number m reduced modulo 2^w and read in type t.
Value wrap(zt_uint32_t t, i128 m)
{
    // Casting a negative m to unsigned adds 2^128, which is a multiple of 2^w, so the remainder is
    // still the right residue. For m = -8 in INT32 the remainder is 4294967288; that is at least
    // 2^31, so 2^32 is subtracted and -8 comes back. For an unsigned type the remainder is the
    // value itself.
    u128 mod = u128{1} << width(t);
    u128 r = static_cast<u128>(m) % mod;
    i128 value = is_signed(t) && r >= mod / 2 ? static_cast<i128>(r) - static_cast<i128>(mod) : static_cast<i128>(r);
    switch (t) {
    case ZT_INT32: return i32(static_cast<zt_int32_t>(value));
    case ZT_UINT32: return u32(static_cast<zt_uint32_t>(value));
    case ZT_INT64: return i64(static_cast<zt_int64_t>(value));
    default: return u64(static_cast<zt_uint64_t>(value));
    }
}

// Conversion by value; float to integer only for values the target holds.
Value model_convert(const Value &v, zt_uint32_t to)
{
    if (is_int(v.type)) {
        if (is_int(to))
            return wrap(to, exact(v));
        // The integer goes to the target float type in one step. Passing through double on the way
        // to FLOAT32 could round twice and miss the expected last bit.
        i128 m = exact(v);
        return to == ZT_FLOAT32 ? f32(static_cast<float>(m)) : f64(static_cast<double>(m));
    }
    // Truncation is toward zero, so -2.7 becomes -2, and -1.5 to UINT32 becomes -1 and then wraps
    // to 4294967295. The cast to a 128-bit integer is undefined for NaN and for huge values, so
    // callers must ask float_fits first.
    if (is_int(to))
        return wrap(to, static_cast<i128>(trunc(real(v))));
    return to == ZT_FLOAT32 ? f32(static_cast<float>(real(v))) : f64(real(v));
}

// Tells whether the model may convert this float to the integer type; the conversion test skips
// the pairs that fail here. The fraction is cut first, so 2147483647.5 still counts as fitting
// INT32.
bool float_fits(const Value &v, zt_uint32_t to)
{
    double t = trunc(real(v));
    // NaN is the one value that differs from itself.
    if (t != t)
        return false;
    switch (to) {
    case ZT_INT32: return t >= -2147483648.0 && t <= 2147483647.0;
    // UINT32 shares the INT64 range because the conversion goes through a signed 64-bit integer
    // and keeps the low 32 bits. The upper bound is a strict comparison with 2^63, since INT64_MAX
    // itself has no exact double.
    case ZT_UINT32:
    case ZT_INT64: return t >= -9223372036854775808.0 && t < 9223372036854775808.0;
    case ZT_UINT64: return t >= 0 && t < 18446744073709551616.0;
    default: return true;
    }
}

zt_uint32_t later(zt_uint32_t a, zt_uint32_t b) { return a > b ? a : b; } // the order is the codes' order

// The order matters: model_binary deals with land and lor first and then takes everything from eq
// onward as a comparison. A new arithmetic operator must therefore stand before eq.
enum class Op { add, sub, mul, div, mod, band, bor, bxor, shl, shr, eq, lt, gt, le, ge, land, lor };

// With a non-zero rc the result stays empty and the tests do not look at it.
struct Expect {
    int rc;
    Value result;
};

// Computes the expected outcome in stages: the logical operators and the shifts return early
// because they do not convert both operands to the common type, and the rest work on two operands
// of type rt. A zero divisor gives code 5.
Expect model_binary(Op op, const Value &l, const Value &r)
{
    zt_uint32_t rt = later(l.type, r.type);
    if (op == Op::land || op == Op::lor) {
        // Each side is tested in its own type. NaN differs from 0 and so counts as true, while
        // -0.0 equals 0 and counts as false. The result is a UINT32 whatever the operands were.
        auto truth = [](const Value &v) { return is_int(v.type) ? exact(v) != 0 : real(v) != 0; };
        bool t = op == Op::land ? truth(l) && truth(r) : truth(l) || truth(r);
        return {0, u32(t)};
    }
    if (op == Op::shl || op == Op::shr) {
        int wl = width(l.type);
        // The count is reduced by the width of the left operand, not of the result. The second
        // remainder makes negative counts positive: for a 32-bit left side, 33 becomes 1, and -1
        // becomes -1 + 32 = 31.
        i128 count = ((exact(r) % wl) + wl) % wl;
        // The count is at most 63, so the largest product, (2^64 - 1) * 2^63, still stays below
        // 2^127 and fits the signed 128-bit type.
        i128 v = exact(l), p = i128{1} << count;
        i128 shifted;
        // A left shift is cut to the left operand's type before it is widened: INT32 0x40000000 <<
        // INT64 2 is 2^32, which wraps to 0 in INT32 and stays 0 in INT64. A right shift of a
        // negative number rounds down, as an arithmetic shift does: for -8 with count 1, p is 2
        // and -((8 + 1) / 2) gives -4.
        if (op == Op::shl)
            shifted = exact(wrap(l.type, v * p));
        else
            shifted = v >= 0 ? v / p : -((-v + p - 1) / p); // floor division
        return {0, wrap(rt, shifted)};
    }
    // From here on both operands have the common type, which decides mixed comparisons: INT32 -1
    // against UINT32 0 becomes 4294967295 against 0, so "less than" is false.
    Value a = model_convert(l, rt), b = model_convert(r, rt);
    if (op >= Op::eq) {
        int order; // -1, 0, 1, or 2 for unordered
        if (is_int(rt)) {
            i128 x = exact(a), y = exact(b);
            order = x < y ? -1 : x > y ? 1 : 0;
        } else {
            double x = real(a), y = real(b);
            // If one side is NaN, all three tests fail and the order is 2. None of the five
            // comparisons below accepts 2, so each of them is false for NaN, equality included.
            order = x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
        }
        bool t = op == Op::eq ? order == 0 : op == Op::lt ? order == -1 : op == Op::gt ? order == 1
                 : op == Op::le ? order == -1 || order == 0 : order == 1 || order == 0;
        return {0, u32(t)};
    }
    if (is_int(rt)) {
        i128 x = exact(a), y = exact(b);
        // Two UINT64 values can have a product near 2^128, too large for the signed type. Unsigned
        // multiplication wraps modulo 2^128 instead, which leaves the low 64 bits that wrap keeps
        // unchanged. The bit operators use the same sign-extended patterns.
        u128 ux = static_cast<u128>(x), uy = static_cast<u128>(y);
        switch (op) {
        case Op::add: return {0, wrap(rt, x + y)};
        case Op::sub: return {0, wrap(rt, x - y)};
        case Op::mul: return {0, wrap(rt, static_cast<i128>(ux * uy))};
        // C++ division truncates toward zero and the remainder takes the sign of the left side: -7
        // / 2 is -3 and -7 % 2 is -1. INT32_MIN / -1 is exactly 2147483648 in 128 bits and wraps
        // back to INT32_MIN, with no overflow on the way.
        case Op::div: return y == 0 ? Expect{5, {}} : Expect{0, wrap(rt, x / y)};
        case Op::mod: return y == 0 ? Expect{5, {}} : Expect{0, wrap(rt, x % y)};
        case Op::band: return {0, wrap(rt, static_cast<i128>(ux & uy))};
        case Op::bor: return {0, wrap(rt, static_cast<i128>(ux | uy))};
        default: return {0, wrap(rt, static_cast<i128>(ux ^ uy))};
        }
    }
    // The arithmetic is done on floats so that the result is rounded to FLOAT32, as the routine's
    // result must be. UINT32 4294967295 times 1.0f is therefore 4294967296.0f, since the integer
    // was already rounded on conversion.
    if (rt == ZT_FLOAT32) {
        float x = as<float>(a), y = as<float>(b);
        switch (op) {
        case Op::add: return {0, f32(x + y)};
        case Op::sub: return {0, f32(x - y)};
        case Op::mul: return {0, f32(x * y)};
        // Division is the only operator left here, as the integer-only ones never meet a float
        // operand. The zero test also catches -0.0. A NaN divisor does not equal zero, so it gives
        // NaN with code 0.
        default: return y == 0 ? Expect{5, {}} : Expect{0, f32(x / y)};
        }
    }
    double x = as<double>(a), y = as<double>(b);
    switch (op) {
    case Op::add: return {0, f64(x + y)};
    case Op::sub: return {0, f64(x - y)};
    case Op::mul: return {0, f64(x * y)};
    default: return y == 0 ? Expect{5, {}} : Expect{0, f64(x / y)};
    }
}

// ---- Calling the routines.

struct Operand {
    // The braces zero the whole node, so the fields the constructor does not set have a known
    // value.
    cu_expr_node_t node{};
    unsigned char data[8];
    explicit Operand(const Value &v)
    {
        memcpy(data, v.bytes, 8);
        node.type = static_cast<zt_uint16_t>(v.type);
        node.value = data;
    }
    // node.value points into this object's own data array. A copy would still point at the array
    // of the original and dangle once that one is gone.
    Operand(const Operand &) = delete;
};

// Ties a library routine to the model's operator. integer_only marks the routines that the pair
// test must not call with a float operand.
struct Routine {
    const char *name;
    Op op;
    cu_binary_op_fn fn;
    bool integer_only;
};

// Each Op has exactly one row. EdgeCasesByHand finds its routine by searching for the Op and uses
// the pointer without a null check, so a new operator needs a row here before it gets an edge
// case.
const Routine kRoutines[] = {
    {"add_op", Op::add, add_op, false},       {"sub_op", Op::sub, sub_op, false},
    {"mul_op", Op::mul, mul_op, false},       {"div_op", Op::div, div_op, false},
    {"mod_op", Op::mod, mod_op, true},        {"bit_and_op", Op::band, bit_and_op, true},
    {"bit_or_op", Op::bor, bit_or_op, true},  {"bit_xor_op", Op::bxor, bit_xor_op, true},
    {"lshift_op", Op::shl, lshift_op, true},  {"rshift_op", Op::shr, rshift_op, true},
    {"eq_op", Op::eq, eq_op, false},          {"lt_op", Op::lt, lt_op, false},
    {"gt_op", Op::gt, gt_op, false},          {"le_op", Op::le, le_op, false},
    {"ge_op", Op::ge, ge_op, false},          {"log_and_op", Op::land, log_and_op, false},
    {"log_or_op", Op::lor, log_or_op, false},
};

std::string show(const Value &v)
{
    // std::to_string takes no 128-bit integer, so the number is printed as a high part and the low
    // 64 bits. The high part is 0 or -1: INT32 -1 shows after its type code as
    // -1/18446744073709551615.
    if (is_int(v.type))
        return std::to_string(v.type) + ":" + std::to_string(static_cast<long long>(exact(v) >> 64 ? -1 : 0)) + "/" +
               std::to_string(static_cast<unsigned long long>(exact(v)));
    return std::to_string(v.type) + ":" + std::to_string(real(v));
}

// Same bytes in the result's width; two NaNs count as the same.
bool same(zt_uint32_t type, const unsigned char *got, const Value &want)
{
    // NaN has many bit patterns and the routine may produce another one than the model, so only
    // the fact of being NaN counts. All other values are compared by bytes, which tells -0.0 from
    // 0.0.
    if (type == ZT_FLOAT32 && isnan(as<float>(want))) {
        float g;
        memcpy(&g, got, 4);
        return isnan(g);
    }
    if (type == ZT_FLOAT64 && isnan(as<double>(want))) {
        double g;
        memcpy(&g, got, 8);
        return isnan(g);
    }
    return memcmp(got, want.bytes, width(type) / 8) == 0;
}

TEST(Operators, EveryBinaryRoutineOverEveryTypePair)
{
    long checked = 0;
    for (const Routine &r : kRoutines)
        for (zt_uint32_t lt = ZT_INT32; lt <= ZT_FLOAT64; ++lt)
            for (zt_uint32_t rt = ZT_INT32; rt <= ZT_FLOAT64; ++rt) {
                if (r.integer_only && (!is_int(lt) || !is_int(rt)))
                    continue;
                for (const Value &a : values_of(lt))
                    for (const Value &b : values_of(rt)) {
                        Operand l(a), rr(b);
                        unsigned char res[8];
                        // The fill pattern makes untouched bytes visible: the checks below need it
                        // to show that a failed call wrote nothing and that a 4-byte result did
                        // not spill into the upper half of the slot.
                        memset(res, 0xAA, 8);
                        Expect want = model_binary(r.op, a, b);
                        int rc = r.fn(&l.node, &rr.node, res);
                        ASSERT_EQ(rc, want.rc) << r.name << " " << show(a) << " " << show(b);
                        if (rc != 0) {
                            for (unsigned char c : res)
                                ASSERT_EQ(c, 0xAA) << r.name << ": nothing written on failure";
                            continue;
                        }
                        ASSERT_TRUE(same(want.result.type, res, want.result))
                            << r.name << " " << show(a) << " " << show(b) << " want " << show(want.result);
                        // The result type decides this, not the operand types: comparing two INT64
                        // values also gives a 4-byte UINT32.
                        if (width(want.result.type) == 32) {
                            for (int k = 4; k < 8; ++k)
                                ASSERT_EQ(res[k], 0xAA) << "a 4-byte result leaves the rest of the slot";
                        }
                        ++checked;
                    }
            }
    // Guards against loops that silently skip their work. values_of has 51 values, 34 of them
    // integers: 11 routines over 51 * 51 pairs and 6 over 34 * 34 make 35547 calls, and the zero
    // divisors take away only a few hundred of them.
    EXPECT_GT(checked, 30000);
}

TEST(Operators, UnaryRoutines)
{
    for (zt_uint32_t t = ZT_INT32; t <= ZT_FLOAT64; ++t)
        for (const Value &v : values_of(t)) {
            Operand o(v);
            unsigned char res[8];
            memset(res, 0, 8);
            ASSERT_EQ(neg_op(&o.node, res), 0);
            // Negation in 128 bits cannot overflow; for INT32_MIN it gives 2147483648, which wraps
            // back to INT32_MIN. The floats are negated directly, because 0 - v would lose the
            // sign of a negated zero. The byte comparison that follows covers the sign bit of NaN
            // as well, unlike same().
            Value want = is_int(t) ? wrap(t, -exact(v)) : t == ZT_FLOAT32 ? f32(-as<float>(v)) : f64(-as<double>(v));
            EXPECT_EQ(memcmp(res, want.bytes, width(t) / 8), 0) << "neg " << show(v);
            memset(res, 0, 8);
            ASSERT_EQ(log_not_op(&o.node, res), 0);
            bool truth = is_int(t) ? exact(v) != 0 : real(v) != 0;
            zt_uint32_t not_result;
            memcpy(&not_result, res, 4);
            EXPECT_EQ(not_result, truth ? 0u : 1u);
            if (is_int(t)) {
                ASSERT_EQ(bit_not_op(&o.node, res), 0);
                // In two's complement ~v equals -v - 1, so the model needs no bit operator: 0
                // gives -1, which reads as all ones in an unsigned type.
                want = wrap(t, -exact(v) - 1);
                EXPECT_EQ(memcmp(res, want.bytes, width(t) / 8), 0) << "~ " << show(v);
            }
        }
    // In place, as the compiler folds a negated constant.
    Operand c(i64(-5));
    // Source and destination are the same bytes, so the routine has to read its operand before it
    // stores the result.
    neg_op(&c.node, c.data);
    zt_int64_t folded;
    memcpy(&folded, c.data, 8);
    EXPECT_EQ(folded, 5);
}

struct EdgeCase {
    const char *what;
    Op op;
    Value l, r;
    int rc;
    Value result;
};

// Expectations worked out by hand. INT32 -1 / UINT32 2 divides 4294967295 by 2 and gives
// 2147483647. INT32 -8 >> INT64 33 takes its count modulo 32, so it shifts by 1, and the -4 is
// then returned as INT64. Rows with code 5 have an empty result, which is not compared.
const EdgeCase kEdges[] = {
    {"INT32 -1 + UINT64 1", Op::add, i32(-1), u64(1), 0, u64(0)},
    {"UINT32 max + INT64 1", Op::add, u32(4294967295u), i64(1), 0, i64(4294967296)},
    {"INT32 max + 1 wraps", Op::add, i32(INT32_MAX), i32(1), 0, i32(INT32_MIN)},
    {"INT32 -1 / UINT32 2", Op::div, i32(-1), u32(2), 0, u32(2147483647u)},
    {"INT32 -7 / 2", Op::div, i32(-7), i32(2), 0, i32(-3)},
    {"INT32 -7 % 2", Op::mod, i32(-7), i32(2), 0, i32(-1)},
    {"INT32 MIN / -1", Op::div, i32(INT32_MIN), i32(-1), 0, i32(INT32_MIN)},
    {"INT32 MIN % -1", Op::mod, i32(INT32_MIN), i32(-1), 0, i32(0)},
    {"INT64 MIN / -1", Op::div, i64(INT64_MIN), i64(-1), 0, i64(INT64_MIN)},
    {"INT64 MIN % -1", Op::mod, i64(INT64_MIN), i64(-1), 0, i64(0)},
    {"UINT32 max * FLOAT32 1", Op::mul, u32(4294967295u), f32(1.0f), 0, f32(4294967296.0f)},
    {"7 / 0", Op::div, i32(7), i32(0), 5, {}},
    {"7.5 / 0.0", Op::div, f64(7.5), f64(0.0), 5, {}},
    {"INT32 7 / FLOAT64 -0.0", Op::div, i32(7), f64(-0.0), 5, {}},
    {"7 % 0", Op::mod, i32(7), i32(0), 5, {}},
    {"1 / FLOAT64 NaN", Op::div, i32(1), f64(kNaN), 0, f64(kNaN)},
    {"INT32 1 << 33", Op::shl, i32(1), i32(33), 0, i32(2)},
    {"INT32 -8 >> INT64 33", Op::shr, i32(-8), i64(33), 0, i64(-4)},
    {"UINT32 2^31 >> 1", Op::shr, u32(2147483648u), i32(1), 0, u32(1073741824u)},
    {"INT64 -1 >> 63", Op::shr, i64(-1), i32(63), 0, i64(-1)},
    {"UINT64 max >> 63", Op::shr, u64(UINT64_MAX), i32(63), 0, u64(1)},
    {"UINT32 2^31 << UINT64 0", Op::shl, u32(2147483648u), u64(0), 0, u64(2147483648u)},
    {"INT32 1 << -1", Op::shl, i32(1), i32(-1), 0, i32(INT32_MIN)},
    {"INT32 -1 >> UINT32 1", Op::shr, i32(-1), u32(1), 0, u32(0xFFFFFFFFu)},
    {"INT32 0x40000000 << INT64 2", Op::shl, i32(0x40000000), i64(2), 0, i64(0)},
    {"INT32 -1 & UINT64 max", Op::band, i32(-1), u64(UINT64_MAX), 0, u64(UINT64_MAX)},
    {"UINT32 max | INT64 0", Op::bor, u32(0xFFFFFFFFu), i64(0), 0, i64(0xFFFFFFFF)},
    {"INT32 -1 == UINT32 max", Op::eq, i32(-1), u32(4294967295u), 0, u32(1)},
    {"INT32 -1 < UINT32 0", Op::lt, i32(-1), u32(0), 0, u32(0)},
    {"INT32 -1 < INT64 0", Op::lt, i32(-1), i64(0), 0, u32(1)},
    {"UINT32 max == INT64 4294967295", Op::eq, u32(4294967295u), i64(4294967295), 0, u32(1)},
    {"UINT32 max > INT64 0", Op::gt, u32(4294967295u), i64(0), 0, u32(1)},
    {"UINT64 max > FLOAT64 0", Op::gt, u64(UINT64_MAX), f64(0.0), 0, u32(1)},
    {"NaN == NaN", Op::eq, f64(kNaN), f64(kNaN), 0, u32(0)},
    {"NaN < 1.0", Op::lt, f64(kNaN), f64(1.0), 0, u32(0)},
    {"NaN >= 1.0", Op::ge, f64(kNaN), f64(1.0), 0, u32(0)},
    {"-0.0 == 0.0", Op::eq, f64(-0.0), f64(0.0), 0, u32(1)},
    {"-0.0 && 1", Op::land, f64(-0.0), i32(1), 0, u32(0)},
    {"NaN && 1", Op::land, f32(kNaNf), i32(1), 0, u32(1)},
    {"INT64 2^32 || 0", Op::lor, i64(4294967296), i32(0), 0, u32(1)},
};

TEST(Operators, EdgeCasesByHand)
{
    for (const EdgeCase &e : kEdges) {
        const Routine *r = nullptr;
        for (const Routine &x : kRoutines)
            if (x.op == e.op)
                r = &x;
        Operand l(e.l), rr(e.r);
        unsigned char res[8] = {};
        EXPECT_EQ(r->fn(&l.node, &rr.node, res), e.rc) << e.what;
        if (e.rc == 0) {
            EXPECT_TRUE(same(e.result.type, res, e.result)) << e.what;
        }
        // The model agrees with the hand-written expectation.
        Expect m = model_binary(e.op, e.l, e.r);
        // The exhaustive test is only as good as the model, so the model has to meet the same
        // hand-written results as the routine.
        EXPECT_EQ(m.rc, e.rc) << e.what;
        if (e.rc == 0) {
            EXPECT_TRUE(same(e.result.type, m.result.bytes, e.result)) << e.what;
        }
    }
    Operand min(i32(INT32_MIN)), one(u32(1)), zero(u64(0)), nan(f64(kNaN));
    unsigned char res[8] = {};
    neg_op(&min.node, res);
    EXPECT_EQ(*reinterpret_cast<zt_int32_t *>(res), INT32_MIN);
    neg_op(&one.node, res);
    EXPECT_EQ(*reinterpret_cast<zt_uint32_t *>(res), 4294967295u);
    bit_not_op(&zero.node, res);
    EXPECT_EQ(*reinterpret_cast<zt_uint64_t *>(res), UINT64_MAX);
    log_not_op(&nan.node, res);
    EXPECT_EQ(*reinterpret_cast<zt_uint32_t *>(res), 0u);
}

// String, binary and handle equality.
TEST(Operators, EqualityOfStringsBinariesAndHandles)
{
    // Runs eq_op on two nodes of one pointer type, where the node's value is the pointer itself.
    // The result starts at 7, which is neither truth value, so a routine that stores nothing is
    // noticed.
    auto eq = [](zt_uint32_t type, const void *a, const void *b) {
        cu_expr_node_t l{}, r{};
        l.type = r.type = static_cast<zt_uint16_t>(type);
        l.value = const_cast<void *>(a);
        r.value = const_cast<void *>(b);
        zt_uint32_t res = 7;
        EXPECT_EQ(eq_op(&l, &r, &res), 0);
        return res;
    };
    EXPECT_EQ(eq(ZT_CHAR_PTR, "Node", "node"), 0u);
    EXPECT_EQ(eq(ZT_CHAR_PTR, "node", "node "), 0u);
    EXPECT_EQ(eq(ZT_CHAR_PTR, "", ""), 1u);
    EXPECT_EQ(eq(ZT_CHAR_PTR, "node", "node"), 1u);
    EXPECT_EQ(eq(ZT_CHAR_PTR, nullptr, "x"), 0u) << "an absent string is never followed";

    // A length followed by that many bytes. b120 begins with the same two bytes as b12 but is
    // longer, so it must differ; e1 and e2 have length 0, so their differing first bytes must not
    // count.
    struct Bin {
        zt_uint32_t length;
        zt_uint8_t data[4];
    } b12{2, {1, 2}}, b12b{2, {1, 2}}, b13{2, {1, 3}}, b120{3, {1, 2, 0}}, e1{0, {9}}, e2{0, {8}};
    EXPECT_EQ(eq(ZT_BINARY_PTR, &b12, &b12b), 1u);
    EXPECT_EQ(eq(ZT_BINARY_PTR, &b12, &b13), 0u);
    EXPECT_EQ(eq(ZT_BINARY_PTR, &b12, &b120), 0u);
    EXPECT_EQ(eq(ZT_BINARY_PTR, &e1, &e2), 1u);

    zt_resource_handle_t a{0x00012005, {1, 2, 3, 4}}, b{0x00022005, {1, 2, 3, 4}};
    EXPECT_EQ(eq(ZT_RSRC_HANDLE_PTR, &a, &b), 1u) << "the location does not count";
    a.header = 0x00014005;
    b.header = 0x00024005;
    EXPECT_EQ(eq(ZT_RSRC_HANDLE_PTR, &a, &b), 0u) << "fixed without a node id: it does";
    EXPECT_EQ(eq(ZT_RSRC_HANDLE_PTR, &a, &a), 1u);
    EXPECT_EQ(cu_rsrcs_are_same_1(&a, &b), 0);
}

// ---- Conversion and promotion.

TEST(Conversion, EveryPairAgainstTheModel)
{
    for (zt_uint32_t from = ZT_INT32; from <= ZT_FLOAT64; ++from)
        for (zt_uint32_t to = ZT_INT32; to <= ZT_FLOAT64; ++to)
            for (const Value &v : values_of(from)) {
                // A float outside the target's range has no model value. The hand-written cases in
                // the next test cover such input.
                if (!is_int(from) && is_int(to) && !float_fits(v, to))
                    continue;
                unsigned char out[8];
                memset(out, 0xCC, 8);
                EXPECT_EQ(convert_number(from, v.bytes, to, out), 0);
                Value want = model_convert(v, to);
                EXPECT_TRUE(same(to, out, want)) << show(v) << " -> " << to;
                if (width(to) == 32) {
                    for (int k = 4; k < 8; ++k)
                        EXPECT_EQ(out[k], 0xCC) << "the rest of the slot stays";
                }
            }
}

TEST(Conversion, EdgeCasesAndTables)
{
    // The output starts as zero bytes and the return code is dropped, so the checks below look
    // only at the converted value.
    auto conv = [](const Value &v, zt_uint32_t to) {
        Value out{to, {}};
        convert_number(v.type, v.bytes, to, out.bytes);
        return out;
    };
    EXPECT_EQ(as<zt_uint64_t>(conv(i32(-1), ZT_UINT64)), UINT64_MAX);
    EXPECT_EQ(as<zt_int64_t>(conv(u32(0xFFFFFFFFu), ZT_INT64)), 4294967295);
    EXPECT_EQ(as<double>(conv(u64(uint64_t{1} << 63), ZT_FLOAT64)), 9223372036854775808.0);
    // FLOAT32 cannot hold 2^64 - 1; the nearest value is 2^64 itself.
    EXPECT_EQ(as<float>(conv(u64(UINT64_MAX), ZT_FLOAT32)), 18446744073709551616.0f);
    EXPECT_EQ(as<zt_int32_t>(conv(f64(-2.7), ZT_INT32)), -2);
    EXPECT_EQ(as<zt_uint32_t>(conv(f32(3.9f), ZT_UINT32)), 3u);
    EXPECT_EQ(as<zt_uint32_t>(conv(f64(-1.5), ZT_UINT32)), 0xFFFFFFFFu) << "via a signed 64-bit integer";
    EXPECT_EQ(as<zt_int32_t>(conv(i64(0x100000005), ZT_INT32)), 5);
    // Out of range and NaN: defined results instead of undefined behaviour.
    EXPECT_EQ(as<zt_int32_t>(conv(f64(1e20), ZT_INT32)), INT32_MAX);
    // Values beyond the range stop at the nearest limit of the target type instead of wrapping.
    EXPECT_EQ(as<zt_int64_t>(conv(f64(-1e30), ZT_INT64)), INT64_MIN);
    EXPECT_EQ(as<zt_uint64_t>(conv(f64(1e30), ZT_UINT64)), UINT64_MAX);
    EXPECT_EQ(as<zt_int32_t>(conv(f64(kNaN), ZT_INT32)), 0);
    // A code outside the numeric types writes nothing.
    unsigned char out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    zt_int32_t one = 1;
    convert_number(ZT_CHAR_PTR, &one, ZT_INT32, out);
    convert_number(ZT_INT32, &one, ZT_SD_PTR, out);
    EXPECT_EQ(out[0], 1);

    for (zt_uint32_t a = ZT_INT32; a <= ZT_FLOAT64; ++a)
        for (zt_uint32_t b = ZT_INT32; b <= ZT_FLOAT64; ++b)
            EXPECT_EQ(promoted(a, b), later(a, b));
    EXPECT_EQ(promoted(ZT_INT32, ZT_UINT32), unsigned{ZT_UINT32});
    EXPECT_EQ(promoted(ZT_UINT64, ZT_FLOAT32), unsigned{ZT_FLOAT32});
    // The loop includes ZT_DATA_TYPE_MAX, so the table needs an entry for that code too. A scalar
    // type that has an array form maps to the code 11 higher, an array type maps to itself, and
    // the remaining codes map to 0.
    for (zt_uint32_t t = 0; t <= ZT_DATA_TYPE_MAX; ++t) {
        zt_uint32_t want = t >= ZT_INT32 && t <= ZT_SD_PTR ? t + 11 : t >= ZT_INT32_ARRAY ? t : 0;
        EXPECT_EQ(array_type_of[t], want) << t;
    }
}

} // namespace
