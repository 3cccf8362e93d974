// Evaluation: every case runs in both value forms from one description of the values.
// Expected truths come from the meaning of the operators worked out by hand (set
// equality, intersection and containment as sets of values, enumeration of range lists
// for equality); the error cases are the ones a caller must be able to tell apart. The
// protocol form is read both from 8-byte boundaries and from 4-byte ones only, by the
// instruction form and by walking the tree.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cu_expr_regex.h"
#include "expr_test_util.h"
#include "expr_values.h"

using namespace expr_test;

// Reached through C linkage, so FromC drives the evaluator from a C caller. The return value is
// the evaluator's code (0, or 5 for a division by zero); both entries of truths and *probed are
// filled for the caller to check.
extern "C" int expr_c_evaluate(const char *text, int x, int y, int truths[2], int *probed);

namespace {

using Vars = std::vector<std::pair<zt_uint32_t, V>>;

// The defaults are sentinels. No table expects -99, so an evaluation that did not run cannot pass
// for one that did, not even where -1 is the expected code. truth stays -1 unless the evaluator
// writes it, which is how the error tests see that a failing call left it alone.
struct Outcome {
    int rc = -99;
    int truth = -1;
};

// Compiles `text` for one form and evaluates it against the row.
Outcome run(const char *text, const Row &row, bool client, int extra_flags = 0)
{
    Compiled c(text, client ? CU_EXPR_CLIENT_FORM : 0);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return an Outcome. The test on c.rc() below then stops before a block that failed to compile
    // is evaluated; the caller sees rc -99 and fails as well.
    EXPECT_EQ(c.rc(), 0) << text;
    Outcome o;
    if (c.rc() != 0)
        return o;
    // The overrides argument, typed so that it goes through as a pointer to overrides. It is
    // passed in both calls, also when extra_flags lacks CU_EXPR_OVERRIDES; with that flag the null
    // means that no variable is replaced.
    const auto *none = static_cast<const cu_variable_override_t *>(nullptr);
    // The trailing arguments depend on the form. Client values go without a base address; protocol
    // values are read against row.base(), announced by CU_EXPR_BASE_ADDR, and the base comes
    // before the overrides. The form flag has to match the one used for compiling, otherwise the
    // evaluator answers 14 (see ChecksInOrder).
    if (client)
        o.rc = cu_exec_expr_1(c.block(), CU_EXPR_CLIENT_FORM | extra_flags, row.client(), row.count(), &o.truth,
                              none);
    else
        o.rc = cu_exec_expr_1(c.block(), CU_EXPR_BASE_ADDR | extra_flags, row.pmsg(), row.count(), &o.truth,
                              row.base(), none);
    return o;
}

// Each form; the protocol form also with its values 4 bytes past 8-byte boundaries; and
// each by its instruction form and by walking the tree (an evaluation with overrides,
// here none, walks it).
struct Way {
    bool client;
    // Varies for the protocol rows alone; both client rows use the aligned placement.
    Placement at;
    int flags;
    // Ends up in the failure messages, so that a case failing in one way can be told from a case
    // failing in all.
    const char *name;
};
// Two client ways and four protocol ways. Tests loop over this table and compile the text anew for
// every entry, so one more row here extends all of them at once.
const Way kWays[] = {
    {true, Placement::aligned, 0, "client"},
    {true, Placement::aligned, CU_EXPR_OVERRIDES, "client, tree"},
    {false, Placement::aligned, 0, "protocol"},
    {false, Placement::aligned, CU_EXPR_OVERRIDES, "protocol, tree"},
    {false, Placement::off8, 0, "protocol off 8"},
    {false, Placement::off8, CU_EXPR_OVERRIDES, "protocol off 8, tree"},
};

// Builds the row in the placement the way asks for, then evaluates. The row lives until the inner
// run has returned, which matters because the evaluator reads the values in place; the Outcome
// holds two plain ints and refers to nothing in the row.
Outcome run(const char *text, const std::vector<std::pair<zt_uint32_t, V>> &vars, const Way &way)
{
    Row row(vars, way.at);
    return run(text, row, way.client, way.flags);
}

// Builds an array value whose elements match the array type t. A type without a case of its own
// gets INT32 elements, so a new integer array type needs its own case here, or its elements would
// disagree with t.
V ints(zt_data_type_t t, std::vector<long long> v)
{
    std::vector<V> items;
    for (long long x : v) {
        switch (t) {
        case ZT_INT64_ARRAY: items.push_back(i64(x)); break;
        case ZT_UINT32_ARRAY: items.push_back(u32(static_cast<zt_uint32_t>(x))); break;
        default: items.push_back(i32(static_cast<zt_int32_t>(x))); break;
        }
    }
    return arr(t, items);
}
// Shorthand for INT32 arrays, the element type most table rows use. ia({}) gives an array without
// elements, which is a different input from null_of(ZT_INT32_ARRAY).
V ia(std::vector<long long> v) { return ints(ZT_INT32_ARRAY, std::move(v)); }
// Integer constants in the braces must be exact as float, or the list does not compile: 16777216
// and 16777218 are accepted, 16777217 would be a narrowing error.
V fa32(std::vector<float> v)
{
    std::vector<V> items;
    for (float x : v)
        items.push_back(f32(x));
    return arr(ZT_FLOAT32_ARRAY, items);
}
V fa64(std::vector<double> v)
{
    std::vector<V> items;
    for (double x : v)
        items.push_back(f64(x));
    return arr(ZT_FLOAT64_ARRAY, items);
}

// Variable ids, which must agree with the ids the names in the expressions compile to: "x" reads
// the value given under 17. An id is also the variable's position in the value array, as
// OverridesAndBase shows with its 19 slots for ids up to 18. A few variables are given by bare
// number instead: 2 for i64, 7 for b, 8 for h, 20 for name and 27 for pat.
constexpr zt_uint32_t X = 17, Y = 18, F64 = 5, F32 = 4, S = 6, AI = 11, AS = 12, AB = 13, AH = 14, AF = 16, AJ = 23,
                      A64 = 24, A32F = 25, SD = 9, SA = 15, U32 = 1;

struct Case {
    const char *text;
    // Values by variable id. Empty for expressions made of constants alone, such as "1..10 |<
    // 5..6".
    Vars vars;
    int truth; // expected truth
    // The reason for the expected truth, printed when the truth is wrong.
    const char *why;
};

// Runs the table of equality, intersection and containment. In the texts, a |< b is true when both
// sides share a value and a >< b when they share none; a &< b is true when the left side holds
// every value of the right. Equality differs from these in that order and number count: {3, 2, 1}
// does not equal {1, 2, 3}, though each holds the other.
class SetOperators : public testing::TestWithParam<Case> {};

TEST_P(SetOperators, EveryWay)
{
    const Case &c = GetParam();
    // Expectations do not stop the loop, so one run reports every way in which a case fails.
    for (const Way &way : kWays) {
        Outcome o = run(c.text, c.vars, way);
        EXPECT_EQ(o.rc, 0) << c.text << " (" << way.name << ")";
        EXPECT_EQ(o.truth, c.truth) << c.text << " (" << way.name << "): " << c.why;
    }
}

// Some rows depend on number formats. 4294967291 is 2^32 - 5, hence -5 read as UINT32. From 2^24 =
// 16777216 on, FLOAT32 values lie 2 apart, so 16777216..16777220 enumerates 16777216, 16777218 and
// 16777220, and an array lacking 16777218 does not contain it. A value inside a floating range
// splits it: {f64, 1..2} with f64 = 1.5 becomes 1, 1.5 and 2, and 1.2 is no member, while {1.0,
// 2.0} is one range that has 1.5 as a member but not as a step.
const Case kSetCases[] = {
    // Equality with arrays.
    {"ai == 7", {{AI, ia({7})}}, 1, "one element equal to the scalar"},
    {"ai == 7", {{AI, ia({7, 7})}}, 0, "two elements never equal one value"},
    {"ai == 7", {{AI, ia({})}}, 0, "an empty array equals no value"},
    {"ai != 7", {{AI, ia({7, 7})}}, 1, "!= inverts"},
    {"7 != ai", {{AI, ia({7})}}, 0, "scalar on the left"},
    {"as == 'abc'", {{AS, arr(ZT_CHAR_PTR_ARRAY, {str("abc")})}}, 1, "string element reached by offset or pointer"},
    {"as == 'abd'", {{AS, arr(ZT_CHAR_PTR_ARRAY, {str("abc")})}}, 0, "string bytes differ"},
    {"ai == aj", {{AI, ia({1, 2, 3})}, {AJ, ia({1, 2, 3})}}, 1, "same elements in order"},
    {"ai == aj", {{AI, ia({1, 2, 3})}, {AJ, ia({3, 2, 1})}}, 0, "order matters"},
    {"ai == aj", {{AI, ia({})}, {AJ, ia({})}}, 1, "two empty arrays are equal"},
    {"ai == aj", {{AI, ia({1, 2})}, {AJ, ia({1, 2, 3})}}, 0, "lengths differ"},
    {"ab == {'0x0102', '0x0304'}", {{AB, arr(ZT_BINARY_PTR_ARRAY, {bin("\x01\x02"), bin("\x03\x05")})}}, 0,
     "equal lengths, different bytes"},
    {"ab == {'0x0102', '0x0304'}", {{AB, arr(ZT_BINARY_PTR_ARRAY, {bin("\x01\x02"), bin("\x03\x04")})}}, 1,
     "binary arrays equal"},
    {"ah == {'0x1 0x2 0x3 0x4 0x5 0x6'}", {{AH, arr(ZT_RSRC_HANDLE_PTR_ARRAY, {hnd(0x00020001, 3, 4, 5, 6)})}}, 1,
     "handle arrays equal"},
    // Equality with range lists: the list's enumeration, in order.
    {"ai == {4, 5, 6, 9}", {{AI, ia({4, 5, 6, 9})}}, 1, "ranges 4..6 and 9..9 enumerate the array"},
    {"ai == {4, 5, 6, 9}", {{AI, ia({4, 5, 6})}}, 0, "the list is not used up"},
    {"ai == {4, 5, 6, 9}", {{AI, ia({4, 6, 5, 9})}}, 0, "order matters"},
    {"{4..6, 9} == ai", {{AI, ia({4, 5, 6, 9, 10})}}, 0, "the array is not used up"},
    {"a64 == 5..5", {{A64, ints(ZT_INT64_ARRAY, {5})}}, 1, "each value read in its own type"},
    {"x == 7..7", {{X, i32(7)}}, 1, "one range of one value"},
    {"x == 7..8", {{X, i32(7)}}, 0, "a range of two values"},
    {"x == {7, 9}", {{X, i32(7)}}, 0, "two ranges"},
    {"{1..3, 7} == {x..y, 7}", {{X, i32(1)}, {Y, i32(3)}}, 1, "two lists enumerate the same values"},
    {"{1..3, 7} == {x..y, 7}", {{X, i32(1)}, {Y, i32(4)}}, 0, "one value more"},
    {"{1..3, 5} != {1..3, 6}", {}, 1, "lists differ in their last value"},
    // Intersection.
    {"x |< ai", {{X, i32(3)}, {AI, ia({1, 2, 3})}}, 1, "scalar in the array"},
    {"x |< ai", {{X, i32(4)}, {AI, ia({1, 2, 3})}}, 0, "scalar not in the array"},
    {"x >< ai", {{X, i32(4)}, {AI, ia({1, 2, 3})}}, 1, "not in"},
    {"x |< ai", {{X, i32(3)}, {AI, ia({})}}, 0, "nothing is in an empty array"},
    {"ai |< x", {{X, i32(3)}, {AI, ia({1, 3})}}, 1, "array on the left"},
    {"ai |< aj", {{AI, ia({5, 9})}, {AJ, ia({1, 9})}}, 1, "one value in common"},
    {"ai |< aj", {{AI, ia({})}, {AJ, ia({})}}, 0, "empty arrays share nothing"},
    {"x |< 1..10", {{X, i32(5)}}, 1, "inside the range"},
    {"x |< 1..10", {{X, i32(11)}}, 0, "above the range"},
    {"f64 |< 1..10", {{F64, f64(5.5)}}, 1, "compared as FLOAT64"},
    {"1..10 |< 5..6", {}, 1, "overlap"},
    {"5..6 |< 1..10", {}, 1, "overlap, other side"},
    {"1..3 |< 5..6", {}, 0, "no overlap"},
    {"ai |< {10..20, 30}", {{AI, ia({1, 30})}}, 1, "array element in the second range"},
    {"{10..20, 30} |< ai", {{AI, ia({1, 21, 29})}}, 0, "no element in any range"},
    {"as |< {'a', 'b'}", {{AS, arr(ZT_CHAR_PTR_ARRAY, {str("c"), str("b")})}}, 1, "strings in common"},
    {"u32 |< {-5..5}", {{U32, u32(3)}}, 1, "a list read with the other signedness keeps its values"},
    {"u32 |< {-5..5}", {{U32, u32(4294967291u)}}, 1, "-5 as UINT32"},
    {"u32 |< {-5..5}", {{U32, u32(6)}}, 0, "above the list"},
    // Containment.
    {"ai &< aj", {{AI, ia({1, 2, 3})}, {AJ, ia({2, 3})}}, 1, "every value held"},
    {"ai &< aj", {{AI, ia({1, 2, 3})}, {AJ, ia({3, 4})}}, 0, "4 missing"},
    {"ai &< aj", {{AI, ia({1, 2})}, {AJ, ia({})}}, 1, "the empty set is held by anything"},
    {"ai &< aj", {{AI, ia({})}, {AJ, ia({1})}}, 0, "an empty array holds nothing"},
    {"1..10 &< ai", {{AI, ia({3, 7})}}, 1, "elements within the range"},
    {"1..10 &< ai", {{AI, ia({3, 11})}}, 0, "11 outside"},
    {"ai &< 2..4", {{AI, ia({1, 2, 3, 4})}}, 1, "2, 3, 4 held"},
    {"ai &< 2..4", {{AI, ia({1, 2, 4})}}, 0, "3 missing"},
    {"ai &< 1..100", {{AI, ia({1, 2})}}, 0, "span beyond the element count"},
    {"1..10 &< 5..20", {}, 0, "right range reaches above"},
    {"1..20 &< 5..10", {}, 1, "right range inside"},
    {"{1..5, 8..9} &< {2..3, 9}", {}, 1, "each right range inside one left range"},
    {"{1..5, 8..9} &< {4..8}", {}, 0, "6 and 7 missing"},
    {"x &< ai", {{X, i32(7)}, {AI, ia({7})}}, 1, "a scalar holds one equal element"},
    {"x &< ai", {{X, i32(7)}, {AI, ia({7, 7})}}, 0, "a scalar holds one element only"},
    {"ai &< x", {{X, i32(7)}, {AI, ia({7, 8})}}, 1, "the array holds the scalar"},
    {"x &< 7..7", {{X, i32(7)}}, 1, "the range of one value"},
    {"{7, 9} &< x", {{X, i32(9)}}, 1, "the list holds the scalar"},
    {"x &< x", {{X, i32(9)}}, 1, "scalars: equality"},
    // Range lists never walked value by value: wide ranges by their length or bounds.
    {"{0..0xffffffffffffffff} == {0..0xffffffffffffffff}", {}, 1, "2^64 values, one comparison"},
    {"{0..0xffffffffffffffff} == {0..0xfffffffffffffffe}", {}, 0, "one value less"},
    {"{x..4000000000} == {0..4000000000}", {{X, i32(0)}}, 1, "run-time range against a constant"},
    {"{x..4000000000} == {0..3999999999, 4000000000}", {{X, i32(0)}}, 1, "same values in other pieces"},
    {"ai &< {0..4000000000}", {{AI, ia({1, 2})}}, 0, "at once by the span"},
    {"{f32, 16777216..16777220} == {f32, 16777216..16777220}", {{F32, f32(1.5f)}}, 1,
     "FLOAT32 range past the exact-integer limit: by its bounds"},
    {"{f32, 16777216..16777220} == {f32, 16777216..16777222}", {{F32, f32(1.5f)}}, 0, "bounds differ"},
    {"a32f &< {f32, 16777216..16777220}", {{F32, f32(1.5f)}, {A32F, fa32({16777216, 16777218, 16777220, 1.5f})}}, 1,
     "every FLOAT32 value of the range is an element"},
    {"a32f &< {f32, 16777216..16777220}", {{F32, f32(1.5f)}, {A32F, fa32({16777216, 16777220, 1.5f})}}, 0,
     "16777218 missing"},
    {"a32f == {f32, 16777216..16777220}", {{F32, f32(1.5f)}, {A32F, fa32({1.5f, 16777216, 16777218, 16777220})}}, 1,
     "the enumeration goes on with the next value of the type"},
    // Float range lists: membership by the bounds, equality by the enumeration.
    {"f64 |< {1.0, 2.0}", {{F64, f64(1.5)}}, 1, "the list is the range 1.0..2.0"},
    {"f64 |< {1.0, 2.0}", {{F64, f64(2.5)}}, 0, "above the range"},
    {"af == {1.0, 2.0}", {{AF, fa64({1.0, 2.0})}}, 1, "the range enumerates 1.0 and 2.0"},
    {"af == {1.0, 2.0}", {{AF, fa64({1.0, 1.5, 2.0})}}, 0, "1.5 is not a step of the range"},
    {"af &< {1.0, 2.0}", {{AF, fa64({2.0, 1.0})}}, 1, "both steps held"},
    {"{1.0, 2.0} &< af", {{AF, fa64({1.5})}}, 1, "1.5 lies within the bounds"},
    {"f64 |< {f64, 1..2}", {{F64, f64(1.5)}}, 1, "a value split out of a range stays a member"},
    {"1.2 |< {f64, 1..2}", {{F64, f64(1.5)}}, 0, "the split pieces are 1, 1.5 and 2"},
    {"{f64, 1.5} == 1.5", {{F64, f64(1.5)}}, 1, "a value merged with itself is one range, none inverted"},
    {"{f64, 1..2} == {1.0, 1.5, 2.0}", {{F64, f64(1.5)}}, 1, "the pieces around the value enumerate in order"},
    {"{f64, 2..2} == {1.5, 2.0}", {{F64, f64(1.5)}}, 1, "beside an integral range, no cut"},
    // Null data: never followed.
    {"s == 'a'", {{S, null_of(ZT_CHAR_PTR)}}, 0, "a null string equals no string"},
    {"ai == aj", {{AI, null_of(ZT_INT32_ARRAY)}, {AJ, ia({})}}, 1, "a null array has no elements"},
    {"as |< {'a'}", {{AS, arr(ZT_CHAR_PTR_ARRAY, {null_of(ZT_CHAR_PTR), str("a")})}}, 1, "absent element skipped"},
    {"{ai, x} |< 3", {{AI, null_of(ZT_INT32_ARRAY)}, {X, i32(3)}}, 1, "a list of a null array and a value"},
    {"{as, 'b'} == {'b'}", {{AS, null_of(ZT_CHAR_PTR_ARRAY)}}, 1, "a list of a null string array and a string"},
};

// ValuesIn copies the table and makes one test per row, numbered by position: the first is
// Table/SetOperators.EveryWay/0. A row inserted in the middle renumbers those after it, which
// matters to anyone filtering by test name.
INSTANTIATE_TEST_SUITE_P(Table, SetOperators, testing::ValuesIn(kSetCases));

// ---- Error codes.

struct ErrorCase {
    const char *text;
    Vars vars;
    // The code expected from the evaluation. Compiling must still succeed, since run expects 0
    // from it; an expression refused at compile time does not belong in this table.
    int rc;
    const char *why;
};

class Errors : public testing::TestWithParam<ErrorCase> {};

// Besides the code, checks that truth still has its initial -1: a failing evaluation must not
// store a partial result.
TEST_P(Errors, EveryWayLeavesTheTruthAlone)
{
    const ErrorCase &c = GetParam();
    for (const Way &way : kWays) {
        Outcome o = run(c.text, c.vars, way);
        EXPECT_EQ(o.rc, c.rc) << c.text << " (" << way.name << "): " << c.why;
        EXPECT_EQ(o.truth, -1) << c.text;
    }
}

V sd_with(std::vector<V> fields) { return sd(std::move(fields)); }

// Close neighbours tell the codes apart. A constant subscript on a structure array, sa[1].f, gives
// 6, while the same element chosen at run time, sa[x].f with x = 1, gives 7; a constant index on a
// plain array, ai[5], gives 7 too. 8 covers both a field that is not there and one of another type
// than compiled. In "x && 10 / y > 1" the left side is the INT32 0 and not a truth value, so the
// right side is evaluated and its division by zero is reported.
const ErrorCase kErrorCases[] = {
    {"ai[5] == 1", {{AI, ia({1, 2, 3, 4})}}, 7, "constant index beyond the array"},
    {"ai[x] == 1", {{AI, ia({1, 2, 3, 4})}, {X, i32(4)}}, 7, "run-time index beyond the array"},
    {"ai[x] == 1", {{AI, ia({1, 2, 3, 4})}, {X, i32(-1)}}, 7, "a negative index is beyond any array"},
    {"sd.g == 'a'", {{SD, sd_with({i32(1)})}}, 8, "field 1 of one field"},
    {"sd.f == 1", {{SD, sd_with({str("one")})}}, 8, "field of another data type than compiled"},
    {"sa[1].f == 1", {{SA, arr(ZT_SD_PTR_ARRAY, {sd_with({i32(1)})})}}, 6, "element 1 of one"},
    {"sa[x].f == 1", {{SA, arr(ZT_SD_PTR_ARRAY, {sd_with({i32(1)})})}, {X, i32(1)}}, 7, "run-time subscript"},
    {"sa[x].g == 'a'", {{SA, arr(ZT_SD_PTR_ARRAY, {sd_with({i32(1)})})}, {X, i32(0)}}, 8, "field beyond, through '.'"},
    {"(sd.arr)[3] == 1", {{SD, sd_with({i32(0), str(""), ia({1, 2})})}}, 7, "element of a field array"},
    {"10 / x > 1", {{X, i32(0)}}, 5, "division by zero"},
    {"10 % x > 1", {{X, i32(0)}}, 5, "remainder by zero"},
    {"f64 / 0.0 > 1", {{F64, f64(1)}}, 5, "float division by zero"},
    {"x && 10 / y > 1", {{X, i32(0)}, {Y, i32(0)}}, 5, "an INT32 left operand does not short-circuit"},
    {"x |< y..x", {{X, i32(1)}, {Y, i32(2)}}, 13, "run-time range upside down"},
    {"name =? '%%%%%%%%%%%%%%%%%%%%x'", {{20, str("abc")}}, -1, "too many kept '%' positions"},
};

// The prefix Table can be used again because the suite name differs; the full test names stay
// distinct.
INSTANTIATE_TEST_SUITE_P(Table, Errors, testing::ValuesIn(kErrorCases));

TEST(Evaluate, SelectedElementsAndFields)
{
    V inner = sd({i32(5), str("in")});
    // One row serves all the expressions below, so a value changed here can turn several of them
    // false. x = 1 is the run-time subscript throughout.
    const std::vector<std::pair<zt_uint32_t, V>> vars = {
        {SD, sd({i32(42), str("hello"), ia({7, 8, 9}), inner})},
        {SA, arr(ZT_SD_PTR_ARRAY, {sd({i32(1), str("a")}), sd({i32(2), str("b")})})},
        {X, i32(1)},
        {AS, arr(ZT_CHAR_PTR_ARRAY, {str("p"), str("q")})},
        {AB, arr(ZT_BINARY_PTR_ARRAY, {bin("\x01\x02\x03"), bin("")})},
        {AH, arr(ZT_RSRC_HANDLE_PTR_ARRAY, {hnd(0x00020001, 3, 4, 5, 6)})},
        {7, bin("\x0a\x0b")},
        {8, hnd(0x00020001, 7, 8, 9, 10)},
        {S, str("abc")},
        {2, i64(-5000000000)},
        {F64, f64(2.5)},
        {A64, ints(ZT_INT64_ARRAY, {-1, 1LL << 40})},
        {AF, fa64({0.5, 1.5})}};
    // Every text must be true for the row above. In "{as, sd.g}[x + 1]" the array is spread into
    // the list, giving 'p', 'q', 'hello', and index 2 selects 'hello'. "a64[1] == 1099511627776"
    // compares with 1LL << 40, a value that does not fit in 32 bits.
    const char *true_texts[] = {
        "sd.f == 42", "sd.g == 'hello'", "(sd.arr)[2] == 9", "sd.arr |< 8", "sa[1].f == 2", "sa[x].g == 'b'",
        "sa[0].g =? 'a'", "as[x] == 'q'", "as[1] == 'q'", "sd.arr == {7..9}", "{sd.g, 'x'}[0] == 'hello'",
        "{'p', sd.g}[x] =? 'h%'", "{as, sd.g}[x + 1] == 'hello'", "ab[0] == '0x010203'", "ab |< {'0x', '0x0a'}", "ah[0] == '0x1 0x2 0x3 0x4 0x5 0x6'",
        "b == '0x0a0b'", "h == '0x1 0x2 0x7 0x8 0x9 0xa'", "s == 'abc' && s =~ 'b.$'", "i64 < -4999999999",
        "f64 * 2 == 5.0", "a64[1] == 1099511627776", "a64 |< {-1}", "af[x] > af[0]", "af == {0.5, 1.5}",
        "{a64, x} |< 1099511627776", "{as, 'r'} == {'p', 'q', 'r'}"};
    for (const Way &way : kWays)
        for (const char *t : true_texts) {
            Outcome o = run(t, vars, way);
            // Checked apart from the truth, so that an expression that failed to evaluate is told
            // from one that is false.
            EXPECT_EQ(o.rc, 0) << t << " (" << way.name << ")";
            EXPECT_EQ(o.truth, 1) << t << " (" << way.name << ")";
        }
}

TEST(Evaluate, ShortCircuitSkipsTheRightOperand)
{
    // The right operand would divide by zero: a false (true) truth value on the left of
    // && (||) decides without it.
    const struct {
        const char *text;
        // The division decides the rows with x other than 0: 10 / 5 = 2 is above 1 and gives 1,
        // whereas 10 / 10 = 1 is not and gives 0. With x = 0 the left operand alone yields 0 for
        // && and 1 for ||, and the negated row turns that 0 into 1.
        int x, truth;
    } cases[] = {
        {"x != 0 && 10 / x > 1", 0, 0},
        {"x != 0 && 10 / x > 1", 5, 1},
        {"x == 0 || 10 / x > 1", 0, 1},
        {"x == 0 || 10 / x > 1", 10, 0},
        {"!(x != 0 && 10 / x > 1)", 0, 1},
    };
    for (const Way &way : kWays)
        for (auto &c : cases) {
            Outcome o = run(c.text, {{X, i32(c.x)}}, way);
            // This is the check that proves the skipping: had 10 / x been evaluated with x = 0,
            // the code would be 5, as in the error table.
            EXPECT_EQ(o.rc, 0) << c.text << " x=" << c.x << " (" << way.name << ")";
            EXPECT_EQ(o.truth, c.truth) << c.text << " x=" << c.x << " (" << way.name << ")";
        }
}

// One evaluation spends at most kRegexEvalSteps on its regular expression matches;
// past them it ends with -1 and the truth untouched, in every form and way, for a
// constant pattern or one computed at run time, and two matches that fit alone share the
// one budget. '(a?){16000}b' over 100 KB is the match that held a thread for 17 s.
TEST(Evaluate, PatternMatchesShareOneBudgetOfSteps)
{
    // The pattern needs a 'b' at its end and the values built here hold nothing but 'a', so no
    // match exists and the matcher has to work through the whole value before it can say so.
    const std::string heavy = "(a?){16000}b", big(100000, 'a');
    // A value whose match alone spends 55 to 95 % of the budget, measured by the matcher.
    cu_expr::Regex *re = nullptr;
    size_t bytes = 0;
    // ASSERT, because spent uses re and could not run without a compiled pattern.
    ASSERT_EQ(cu_expr::regex_compile(heavy.c_str(), &cu_expr_std_mem, &re, &bytes), 0);
    // Measures the cost of one search over n letters. regex_search takes the steps it uses off
    // left, so the difference from a full budget is the cost. The expected kRegexNoMatch also
    // shows that the search ended by itself and not for want of steps.
    auto spent = [&](size_t n) {
        uint64_t left = cu_expr::kRegexEvalSteps;
        const std::string v(n, 'a');
        EXPECT_EQ(cu_expr::regex_search(re, v.c_str(), &left), cu_expr::kRegexNoMatch) << n;
        return cu_expr::kRegexEvalSteps - left;
    };
    // Steps per character, taken from a short value. The length of mid aims at 75 % of the budget:
    // 0.75 * budget / steps per character.
    const double per_char = static_cast<double>(spent(64)) / 64;
    const std::string mid(static_cast<size_t>(0.75 * static_cast<double>(cu_expr::kRegexEvalSteps) / per_char), 'a');
    // Measured again at full length, since scaling up from 64 characters is an estimate.
    const uint64_t alone = spent(mid.size());
    // Freed before the two ASSERTs below, which leave the test when they fail and would otherwise
    // leak the pattern.
    cu_expr::regex_free(&cu_expr_std_mem, re);
    // Above 55 % each, two matches need at least 110 % and must run out together; below 95 %, one
    // alone fits with room to spare. If the matcher's costs change, these two lines fail first,
    // and not the cases that rest on them.
    ASSERT_GT(alone, cu_expr::kRegexEvalSteps / 100 * 55);
    ASSERT_LT(alone, cu_expr::kRegexEvalSteps / 100 * 95);

    // No match exists, so m is false and n is true. This is why the pairs below are m || m and n
    // && n: the left operand does not decide either of them, so the second match has to run and
    // draws on what the first one left. With m && m the second would be skipped.
    const std::string m = "s =~ '" + heavy + "'", n = "s !~ '" + heavy + "'";
    const struct {
        std::string text;
        // A reference to big or mid, both declared earlier and alive for the whole test, so rows
        // do not copy 100 KB each.
        const std::string &value;
        // When the budget runs out, both are -1: the code from the evaluator, the truth from its
        // untouched default.
        int rc, truth;
        const char *why;
    } cases[] = {
        {m, big, -1, -1, "a value of 100 KB"},
        {n, big, -1, -1, "the negated match, too costly alike"},
        {"s =~ pat", big, -1, -1, "the pattern computed at run time"},
        {"s =~ 'a{5}$'", big, 0, 1, "a cheap pattern over the same value"},
        {m, mid, 0, 0, "within the budget alone"},
        {m + " || " + m, mid, -1, -1, "two such matches in one evaluation"},
        {n + " && " + n, mid, -1, -1, "two negated ones"},
    };
    for (const Way &way : kWays)
        for (const auto &c : cases) {
            // Covers the compile check inside run as well, whose own message gives the text but
            // neither the case nor the way.
            SCOPED_TRACE(std::string(c.why) + " (" + way.name + ")");
            // Id 27 is the pattern read by "s =~ pat"; it is supplied to all cases, and the others
            // ignore it.
            Outcome o = run(c.text.c_str(), {{S, str(c.value)}, {27, str(heavy)}}, way);
            EXPECT_EQ(o.rc, c.rc);
            EXPECT_EQ(o.truth, c.truth);
        }
}

TEST(Evaluate, FromC)
{
    // Started at values the checks below do not accept, so an output the C function fails to write
    // is noticed.
    int truths[2] = {-1, -1}, probed = -2;
    // && binds tighter than ||, so with x = 5 and y = 2 this is 0 || (1 && 1), which is 1.
    EXPECT_EQ(expr_c_evaluate("x == 3 || x == 5 && y > 1", 5, 2, truths, &probed), 0);
    EXPECT_EQ(truths[0], 1);
    EXPECT_EQ(truths[1], 1);
    EXPECT_EQ(probed, 4); // x in {3, 5}
    // A division by zero must come back through the C caller as the same 5 that the C++ tests see.
    EXPECT_EQ(expr_c_evaluate("x / y > 1", 5, 0, truths, &probed), 5);
}

TEST(Evaluate, ChecksInOrder)
{
    // One expression per form, and one without variables that can be evaluated with no values at
    // all.
    Compiled pm("x == y"), cl("x == y", CU_EXPR_CLIENT_FORM), none("1 == 1");
    // The row itself is good, x and y both being 1, so each refusal below comes from the one
    // argument that is altered.
    Row row({{X, i32(1)}, {Y, i32(1)}});
    int truth = -1;
    // Flag bits the evaluator does not accept are refused with 9, here 0x2 and 0x40, and not
    // ignored.
    EXPECT_EQ(cu_exec_expr_1(pm.block(), 0x2, row.pmsg(), row.count(), &truth), 9);
    EXPECT_EQ(cu_exec_expr_1(pm.block(), 0x40, row.pmsg(), row.count(), &truth), 9);
    // A table with one function missing is refused with 10 before anything is evaluated, although
    // this expression builds no list.
    cu_mem_funcs_t partial = {malloc, nullptr, realloc};
    EXPECT_EQ(cu_exec_expr_1(pm.block(), CU_EXPR_MEM_FUNCS, row.pmsg(), row.count(), &truth, &partial), 10);
    EXPECT_EQ(cu_exec_expr_1(nullptr, 0, row.pmsg(), row.count(), &truth), 11);
    // One value too few gives 12: the number of values is checked and y is not read past the end.
    EXPECT_EQ(cu_exec_expr_1(pm.block(), 0, row.pmsg(), row.count() - 1, &truth), 12);
    // Values of the other form than the one compiled for give 14, checked in both directions. The
    // two forms lay out their values differently, so reading one as the other would misinterpret
    // them.
    EXPECT_EQ(cu_exec_expr_1(pm.block(), CU_EXPR_CLIENT_FORM, row.client(), row.count(), &truth), 14);
    EXPECT_EQ(cu_exec_expr_1(cl.block(), 0, row.pmsg(), row.count(), &truth), 14);
    // One check for all the refusals above: none of them wrote the truth.
    EXPECT_EQ(truth, -1);
    // An expression without a root is refused even with enough values.
    zt_uint32_t root = cu_expr_hdr(pm.block())->root;
    // Changes the compiled block in place through its header. The saved root is put back below, so
    // that the block is whole again for whatever uses it next.
    cu_expr_hdr(pm.block())->root = 0;
    EXPECT_EQ(cu_exec_expr_1(pm.block(), 0, row.pmsg(), row.count(), &truth), 11);
    cu_expr_hdr(pm.block())->root = root;
    // No values at all are needed for constants only.
    EXPECT_EQ(cu_exec_expr_1(none.block(), 0, nullptr, 0, &truth), 0);
    // The first call in this test that succeeds, and the first to change truth from -1.
    EXPECT_EQ(truth, 1);
}

TEST(Evaluate, NoErrorObjectIsTouched)
{
    cu_set_error_1(77, nullptr, "zt_cu.cat", 1, 1, "marker %1$d\n", 5);
    Compiled c("10 / x > 1");
    // Compiling clears the error: set it again and evaluate into a failure and a success.
    cu_set_error_1(77, nullptr, "zt_cu.cat", 1, 1, "marker %1$d\n", 5);
    Row zero({{X, i32(0)}}), two({{X, i32(2)}});
    int truth;
    // 10 / 0 fails with 5 and, two lines on, 10 / 2 = 5 succeeds; the marker has to survive both,
    // so the code returned is the caller's one source for the cause.
    EXPECT_EQ(cu_exec_expr_1(c.block(), CU_EXPR_BASE_ADDR, zero.pmsg(), zero.count(), &truth, zero.base()), 5);
    EXPECT_EQ(cu_exec_expr_1(c.block(), CU_EXPR_BASE_ADDR, two.pmsg(), two.count(), &truth, two.base()), 0);
    EXPECT_EQ(current_error().id, 77);
    // The error is state outside this test; clearing it keeps the marker from showing up in tests
    // that run later.
    cu_set_no_error_1();
}

TEST(Evaluate, OverridesAndBase)
{
    Compiled cl("x == 5 && s == 'abc' && y == 6", CU_EXPR_CLIENT_FORM);
    // Slot 0 holds 5 for x (id 17), s (id 6) comes through p_value, y (id 18) from slot 1.
    std::vector<zt_value_t> slots(19);
    slots[0].val_int32 = 5;
    slots[1].val_int32 = 6;
    // Every id first maps to itself, and then just x, y and s are redirected. mapped_id picks the
    // slot to read; -1 means that the value comes from p_value.
    std::vector<cu_variable_override_t> ov(19, cu_variable_override_t{0, 0, nullptr});
    for (int i = 0; i < 19; ++i)
        ov[i].mapped_id = i;
    ov[X].mapped_id = 0;
    ov[Y].mapped_id = 1;
    ov[S].mapped_id = -1;
    ov[S].p_value = "abc";
    int truth = -1;
    // x reads slot 0 (5), y reads slot 1 (6) and s is "abc" from p_value, so all three comparisons
    // hold. Slots 17 and 18, where x and y would be read without overrides, hold zeros and would
    // make it false.
    EXPECT_EQ(cu_exec_expr_1(cl.block(), CU_EXPR_CLIENT_FORM | CU_EXPR_OVERRIDES, slots.data(), 19u, &truth, ov.data()),
              0);
    EXPECT_EQ(truth, 1);
    // Only 19 values are given, so a mapping to 40 is refused with 12 and no slot past the end is
    // read.
    ov[Y].mapped_id = 40; // beyond the values given
    EXPECT_EQ(cu_exec_expr_1(cl.block(), CU_EXPR_CLIENT_FORM | CU_EXPR_OVERRIDES, slots.data(), 19u, &truth, ov.data()),
              12);

    // The protocol form with memory functions, a base and overrides: arguments in order.
    Compiled pm("s == 'abc'");
    // Four filler bytes put the string away from the start, so a base or offset that is ignored
    // would not find "abc".
    char data[16] = "xxxxabc";
    // Seven values, because s has id 6 and must be within the count.
    std::vector<zt_pmsg_value_t> ps(7);
    // The string lies 4 bytes past the base and takes 4 bytes, its terminating zero included.
    ps[S].val_anchor = {4, 4};
    CountingMem::reset();
    truth = -1;
    // The optional arguments follow in a fixed order whatever the order of the flags: memory
    // functions, base, overrides. An argument is passed just when its flag is set, so a flag
    // without its argument would shift the meaning of the rest.
    EXPECT_EQ(cu_exec_expr_1(pm.block(), CU_EXPR_MEM_FUNCS | CU_EXPR_BASE_ADDR, ps.data(), 7u, &truth,
                             CountingMem::table(), data),
              0);
    EXPECT_EQ(truth, 1);
    std::vector<cu_variable_override_t> pov(7, cu_variable_override_t{0, 0, nullptr});
    for (int i = 0; i < 7; ++i)
        pov[i].mapped_id = i;
    pov[S].mapped_id = -1;
    // The value array still leads to "abc", so the truth 0 below shows that the override is what
    // was compared.
    pov[S].p_value = "abd";
    EXPECT_EQ(cu_exec_expr_1(pm.block(), CU_EXPR_MEM_FUNCS | CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES, ps.data(), 7u,
                             &truth, CountingMem::table(), data, pov.data()),
              0);
    EXPECT_EQ(truth, 0);
}

TEST(Evaluate, PrintsTheResultUnderTheSignBit)
{
    const struct {
        const char *text;
        // Integers print in decimal and then in hexadecimal at the width of their type: 1 - 3 = -2
        // gives 8 digits, -5 * 2 = -10 gives 16. A FLOAT64 prints with six decimals and no
        // hexadecimal part, and a comparison prints as ZT_UINT32.
        const char *line;
    } cases[] = {
        {"x == 1", "result = 1 0x00000001 (ZT_UINT32)\n"},
        {"x - 3", "result = -2 0xfffffffe (ZT_INT32)\n"},
        {"i64 * 2", "result = -10 0xfffffffffffffff6 (ZT_INT64)\n"},
        {"f64 + 0.25", "result = 1.250000 (ZT_FLOAT64)\n"},
    };
    Row row({{X, i32(1)}, {2, i64(-5)}, {F64, f64(1.0)}});
    for (auto &c : cases) {
        // Compiled before the capture starts, so that the captured text comes from the evaluation
        // alone.
        Compiled comp(c.text, CU_EXPR_CLIENT_FORM);
        int truth;
        testing::internal::CaptureStdout();
        int rc = cu_exec_expr_1(comp.block(), CU_EXPR_CLIENT_FORM | CU_EXPR_PRINT_RESULT, row.client(), row.count(),
                                &truth);
        // stdout may be buffered; flushing brings the printed line into the capture before it is
        // read.
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, c.line) << c.text;
    }
}

TEST(Evaluate, ListsFromVariablesAreReleasedEveryTime)
{
    // Every list is taken from the caller's memory functions and given back before the
    // call returns, on success and on failure alike.
    for (bool client : {false, true}) {
        // Each form counts from zero, so a leak in the first pass cannot hide in or spoil the
        // second.
        CountingMem::reset();
        void *block = nullptr;
        ASSERT_EQ(cu_comp_expr_1("x |< {1, y} && ai |< {x, 'q' == 'q', y} && {name, 'abc'}[1] == 'abc' && "
                                 "{name, 'n'}[x] =? 'n%' && {x, y} == ai[y]",
                                 CU_EXPR_MEM_FUNCS | (client ? CU_EXPR_CLIENT_FORM : 0), validate, nullptr, &block,
                                 CountingMem::table()),
                  0);
        // What the compiled block itself holds. This is the level every evaluation has to return
        // to; zero is reached once the block is freed.
        long compiled_live = CountingMem::live;
        // In good, y = 0 makes the last operand read ai[0], which exists. In bad, y = 9 still
        // satisfies the earlier operands (x = 1 is in {1, 9}, and ai shares 9 and 1 with its
        // list), so evaluation gets as far as ai[9] in an array of two elements and fails with 7
        // after lists have already been built.
        Row good({{X, i32(1)}, {Y, i32(0)}, {AI, ia({0, 1})}, {20, str("name")}}),
            bad({{X, i32(1)}, {Y, i32(9)}, {AI, ia({9, 1})}, {20, str("name")}});
        for (const Row *row : {&good, &bad}) {
            int truth = -1, flags = CU_EXPR_MEM_FUNCS | (client ? CU_EXPR_CLIENT_FORM : CU_EXPR_BASE_ADDR);
            int rc = client ? cu_exec_expr_1(block, flags, row->client(), row->count(), &truth, CountingMem::table())
                            : cu_exec_expr_1(block, flags, row->pmsg(), row->count(), &truth, CountingMem::table(),
                                             row->base());
            EXPECT_EQ(rc, row == &good ? 0 : 7);
            // Checked after the failure too, where an early return could skip the release.
            EXPECT_EQ(CountingMem::live, compiled_live);
        }
        // The block came from CountingMem, so it has to be freed through the same table; otherwise
        // the counter would not return to 0 and the memory would go to a different allocator.
        ASSERT_EQ(cu_free_expr_1(block, CU_EXPR_MEM_FUNCS, CountingMem::table()), 0);
        EXPECT_EQ(CountingMem::live, 0);
    }
}

} // namespace
