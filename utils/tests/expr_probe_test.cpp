// The probe: hand-worked lists for the documented shapes and set operations, the error
// codes and memory, and soundness over random expressions and rows: a row for which the
// expression is true always has its value inside the inclusion list (outside the
// exclusion list), checked by a membership model written here from the list layout.
#include <math.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_gen.h"
#include "expr_test_util.h"
#include "expr_values.h"

using namespace expr_test;

namespace {

// A probe result read back: list type, element type, bounds as doubles (numbers) or the
// strings (strings), null when there is no list.
struct Probe {
    // A starting value that the probe is not expected to return. If the expression does not
    // compile, probe() returns early and the caller still sees -99 instead of a false success.
    int rc = -99;
    bool null = true;
    int list_type = -1;
    zt_uint32_t type = 0;
    std::vector<double> bounds;
    std::vector<std::string> strings;
};

// Doubles hold integers exactly only up to 2^53. The bounds in the shapes table stay below that;
// inside() compares in the element type instead, because random 64-bit values may not.
double as_double(zt_uint32_t t, const zt_value_t &v)
{
    switch (t) {
    case ZT_INT32: return v.val_int32;
    case ZT_UINT32: return v.val_uint32;
    case ZT_INT64: return static_cast<double>(v.val_int64);
    case ZT_UINT64: return static_cast<double>(v.val_uint64);
    case ZT_FLOAT32: return v.val_float32;
    default: return v.val_float64;
    }
}

// The two forms of a result reach their string data differently, so the list has to be read with
// the accessor of the form it was probed in.
const void *string_at(const cu_probe_result_t *r, zt_uint32_t k, bool client)
{
    return client ? cu_expr::ZtForm::datum(&r->array, k) : cu_expr::PmsgForm::datum(&r->array, k);
}

// Compiles, probes, copies the answer and releases everything. The same form flag has to go to
// both calls, since a mismatch makes the probe return code 14. A success with a null list leaves
// null set, which means that the probe could not tell.
Probe probe(const char *text, int var, bool client, cu_validate_callback cb = validate)
{
    void *c = nullptr;
    Probe p;
    int rc = cu_comp_expr_1(text, client ? CU_EXPR_CLIENT_FORM : 0, cb, nullptr, &c);
    EXPECT_EQ(rc, 0) << text;
    if (rc)
        return p;
    cu_probe_result_t *r = nullptr;
    p.rc = cu_probe_expr_1(c, client ? CU_EXPR_CLIENT_FORM : 0, var, &r, nullptr);
    if (p.rc == 0 && r != nullptr) {
        p.null = false;
        p.list_type = r->list_type;
        p.type = r->data_type;
        // data_type names an array type; the scalar type behind it decides how the elements are
        // read.
        zt_uint32_t et = cu_expr::element_type(r->data_type);
        for (zt_uint32_t k = 0; k < r->array.element_count; ++k) {
            if (cu_expr::is_numeric(et))
                p.bounds.push_back(as_double(et, r->array.elements[k]));
            else
                p.strings.push_back(static_cast<const char *>(string_at(r, k, client)));
        }
        // The strings are copied into the Probe before this point, because the pointers from
        // string_at may lead into the result. No memory functions were passed, so the result is
        // released with plain free.
        free(r);
    }
    cu_free_expr_1(c, 0);
    return p;
}

// Variable ids as the validate callback assigns them; they are passed as the variable to probe and
// must match that callback.
constexpr int X = 17, Y = 18, S = 6, U32 = 1, F64 = 5;
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of the shapes table. The bounds come in pairs of low and high, both inclusive. When null
// is true, the list type and the bounds are not compared.
struct Expect {
    const char *text;
    int var;
    bool null;
    int list_type;
    std::vector<double> bounds;
    const char *why;
};

class ProbeShapes : public testing::TestWithParam<Expect> {};

TEST_P(ProbeShapes, BothForms)
{
    const Expect &e = GetParam();
    for (bool client : {false, true}) {
        Probe p = probe(e.text, e.var, client);
        EXPECT_EQ(p.rc, 0) << e.text;
        EXPECT_EQ(p.null, e.null) << e.text << ": " << e.why;
        // The contents are compared only when a list is both expected and present; a mismatch in
        // null has already been reported above.
        if (!e.null && !p.null) {
            EXPECT_EQ(p.list_type, e.list_type) << e.text;
            EXPECT_EQ(p.bounds, e.bounds) << e.text << ": " << e.why;
        }
    }
}

// Bounds are inclusive, so a strict comparison with 1.5 has to end at the neighbouring double on
// the proper side.
const double kBelow15 = std::nextafter(1.5, -kInf), kAbove15 = std::nextafter(1.5, kInf);

// Each row is traced in the pairs of the list. x == 3 || x == 5 keeps two one-value ranges, while
// {1, 2, 3} joins into the single range 1 to 3. Cutting 3..4 out of 1..10 leaves 1..2 and 5..10.
// For x == 3 || x != 5 the excluded set {5} loses the included {3}, so 5 stays excluded. An empty
// inclusion list means that no value can make the expression true, whereas a null list means that
// the probe cannot tell.
const Expect kShapes[] = {
    {"x == 3 || x == 5", X, false, INCLUSION_LIST, {3, 3, 5, 5}, "union of two values"},
    {"x != 3", X, false, EXCLUSION_LIST, {3, 3}, "inequality excludes"},
    {"!(x == 3)", X, false, EXCLUSION_LIST, {3, 3}, "! inverts the list type"},
    {"x == 3 && y == 4", X, false, INCLUSION_LIST, {3, 3}, "the other side says nothing of x"},
    {"x == 3 || y == 4", X, true, 0, {}, "y == 4 alone makes it true"},
    {"x + 1 == 4", X, true, 0, {}, "cannot tell through arithmetic"},
    {"5 > x", X, false, INCLUSION_LIST, {-2147483648.0, 4}, "mirrored comparison"},
    {"x |< {1, 2, 3}", X, false, INCLUSION_LIST, {1, 3}, "the list's values"},
    {"y == 3", X, true, 0, {}, "x not mentioned"},
    {"x > 5", X, false, INCLUSION_LIST, {6, 2147483647.0}, "above 5"},
    {"u32 < 0", U32, false, INCLUSION_LIST, {}, "nothing below 0"},
    {"x > 2147483647", X, false, INCLUSION_LIST, {}, "nothing above the largest value"},
    {"f64 < 1.5", F64, false, INCLUSION_LIST, {-kInf, kBelow15}, "every float below 1.5"},
    {"f64 > 1.5", F64, false, INCLUSION_LIST, {kAbove15, kInf}, "every float above 1.5"},
    {"x == {1, 3}", X, false, INCLUSION_LIST, {1, 1, 3, 3}, "a list constant"},
    {"x != 4", X, false, EXCLUSION_LIST, {4, 4}, "one value excluded"},
    {"x in {1..10} && x in {5..20}", X, false, INCLUSION_LIST, {5, 10}, "intersection"},
    {"x in {0..10, 20..30, 40..50} && x in {5..25, 27..45}", X, false, INCLUSION_LIST,
     {5, 10, 20, 25, 27, 30, 40, 45}, "intersection of several ranges"},
    {"f64 >= 1.001 && f64 >= 2.001", F64, false, INCLUSION_LIST, {2.001, kInf}, "float intersection"},
    {"x in {1..10} && !(x in {3..4})", X, false, INCLUSION_LIST, {1, 2, 5, 10}, "difference"},
    {"x in {1..2, 4..5} && !(x in {0..10})", X, false, INCLUSION_LIST, {}, "difference to nothing"},
    {"x in {1..10} && !(x > 2147483647)", X, false, INCLUSION_LIST, {1, 10}, "minus an empty list"},
    {"x == 3 || x != 5", X, false, EXCLUSION_LIST, {5, 5}, "inclusion or exclusion: B - A excluded"},
    {"x != 3 || x != 5", X, false, EXCLUSION_LIST, {}, "exclusions or: their intersection"},
    {"x != 3 && x != 5", X, false, EXCLUSION_LIST, {3, 3, 5, 5}, "exclusions and: their union"},
    {"f64 != 1.0 && f64 != 2.0", F64, false, EXCLUSION_LIST, {1, 1, 2, 2}, "1.5 is not excluded"},
    {"f64 > 1.0 && f64 < 2.0", F64, false, INCLUSION_LIST, {std::nextafter(1.0, 2.0), std::nextafter(2.0, 1.0)},
     "every float strictly between"},
    {"f64 >= 1.0 && f64 <= 3.0 && f64 != 2.0", F64, false, INCLUSION_LIST,
     {1, std::nextafter(2.0, 1.0), std::nextafter(2.0, 3.0), 3}, "a float cut out of a range"},
    {"u32 == -1", U32, false, INCLUSION_LIST, {4294967295.0, 4294967295.0}, "compared as UINT32, as evaluated"},
    {"x != {1, 2}", X, true, 0, {}, "a scalar never equals a list of two: no value is excluded"},
    {"x == (x > 3)", X, true, 0, {}, "compared with a truth value: cannot tell"},
    {"x == y", X, true, 0, {}, "compared with another variable"},
    {"x > 3 && !(y == 2)", X, true, 0, {}, "! over a side without a list of x cannot tell"},
    {"!(x == 3 && y == 4)", X, true, 0, {}, "the && list holds more than its truth: x = 3, y = 5 is true"},
    {"!(x == {3, 4})", X, true, 0, {}, "x == {3, 4} is never true: its list holds more than that"},
    {"!(x |< {3, 4})", X, false, EXCLUSION_LIST, {3, 4}, "membership is exact: it inverts"},
    {"sd.f == 3 && sd.g == 'a'", 9, true, 0, {}, "lists of a number and of a string are not one set"},
    {"x > 3000000000 || x > 2.5", X, true, 0, {}, "UINT32 and FLOAT32 readings of x do not agree"},
    {"x > 1.5 || x == 3", X, false, INCLUSION_LIST, {std::nextafter(1.5f, 2.0f), kInf}, "FLOAT32 and INT32 agree"},
    {"name =? 'a' || name == 'b'", 20, true, 0, {}, "patterns give no list"},
    {"name =? 'a' && name == 'b'", 20, false, INCLUSION_LIST, {}, "the pattern leaves the other side's list"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProbeShapes, testing::ValuesIn(kShapes));

// Strings are listed one by one, not as pairs of bounds, and duplicates stay: {'a', 'b', 'a'}
// intersected with {'a', 'a'} gives 'a' twice. For s == 'p' || s != 'q', the excluded 'q' is not
// among the included strings and remains excluded.
TEST(Probe, StringListsInBothForms)
{
    const struct {
        const char *text;
        int list_type;
        std::vector<std::string> strings;
    } cases[] = {
        {"s in {'a', 'b', 'a'} && s in {'a', 'a'}", INCLUSION_LIST, {"a", "a"}},
        {"s in {'a', 'b'} && s != 'a'", INCLUSION_LIST, {"b"}},
        {"s == 'a' || s == 'a'", INCLUSION_LIST, {"a", "a"}},
        {"s != 'x' && s != 'y'", EXCLUSION_LIST, {"x", "y"}},
        {"s == 'p' || s != 'q'", EXCLUSION_LIST, {"q"}},
    };
    for (bool client : {false, true})
        for (auto &c : cases) {
            Probe p = probe(c.text, S, client);
            ASSERT_FALSE(p.null) << c.text;
            EXPECT_EQ(p.list_type, c.list_type) << c.text;
            EXPECT_EQ(p.strings, c.strings) << c.text;
        }
}

TEST(Probe, ErrorsAndMemory)
{
    Compiled pm("x == 3 || x == 4"), cl("x == 3 || x == 4", CU_EXPR_CLIENT_FORM);
    // A marker address that is never followed. The check after the failing calls shows that none
    // of them stored anything in the result pointer.
    cu_probe_result_t *r = reinterpret_cast<cu_probe_result_t *>(0x1);
    EXPECT_EQ(cu_probe_expr_1(pm.block(), 0x2, X, &r, nullptr), 9);
    // One function of the table is null, and an incomplete table is refused with code 10.
    cu_mem_funcs_t partial = {malloc, free, nullptr};
    EXPECT_EQ(cu_probe_expr_1(pm.block(), CU_EXPR_MEM_FUNCS, X, &r, &partial), 10);
    EXPECT_EQ(cu_probe_expr_1(nullptr, 0, X, &r, nullptr), 11);
    EXPECT_EQ(cu_probe_expr_1(pm.block(), CU_EXPR_CLIENT_FORM, X, &r, nullptr), 14);
    EXPECT_EQ(cu_probe_expr_1(cl.block(), 0, X, &r, nullptr), 14);
    EXPECT_EQ(r, reinterpret_cast<cu_probe_result_t *>(0x1));

    // Every allocation may fail: the code is 3 and nothing stays allocated; the result
    // comes from the caller's functions and goes back with them.
    for (long fail = 1;; ++fail) {
        CountingMem::reset();
        // Each round makes a later allocation fail, until the probe needs fewer allocations than
        // that and succeeds. The reset before it clears the counts, so live refers to this round
        // alone.
        CountingMem::fail_at = fail;
        r = nullptr;
        int rc = cu_probe_expr_1(pm.block(), CU_EXPR_MEM_FUNCS, X, &r, CountingMem::table());
        if (rc == 0) {
            ASSERT_NE(r, nullptr);
            // The whole result is one block, so a single free by the caller's function releases
            // all of it.
            EXPECT_EQ(CountingMem::live, 1);
            CountingMem::p_free(r);
            EXPECT_EQ(CountingMem::live, 0);
            break;
        }
        EXPECT_EQ(rc, 3);
        EXPECT_EQ(CountingMem::live, 0);
        // Stops the loop if the probe keeps failing; without it a probe that never succeeds would
        // run forever.
        ASSERT_LT(fail, 10);
    }
    // A probe that cannot tell leaves nothing behind, and the expression still evaluates.
    CountingMem::reset();
    // The left side alone would give the list {3, 4}, but x also appears inside arithmetic on the
    // right, so the whole probe gives no list. The lists built on the way must still be released.
    Compiled mixed("(x == 3 || x == 4) && x + 1 > y");
    EXPECT_EQ(cu_probe_expr_1(mixed.block(), CU_EXPR_MEM_FUNCS, X, &r, CountingMem::table()), 0);
    // r still held the address freed in the loop above, so null here shows that the probe itself
    // stored it.
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(CountingMem::live, 0);
    Row row({{X, i32(3)}, {Y, i32(1)}});
    // With x = 3 and y = 1 both sides hold, as 3 == 3 and 3 + 1 > 1, so the truth value must be 1.
    int truth = -1;
    EXPECT_EQ(cu_exec_expr_1(mixed.block(), CU_EXPR_BASE_ADDR, row.pmsg(), row.count(), &truth, row.base()), 0);
    EXPECT_EQ(truth, 1);
    CountingMem::reset();
}

// ---- Soundness.

// Is the value of column `col` in row `r` inside the list, by the list's own layout?
bool inside(const cu_probe_result_t *list, bool client, const expr_gen::Column &col, const expr_gen::RowData &r)
{
    // The element type can differ from the column's type: x > 1.5 gives a FLOAT32 list for an
    // INT32 column. The value is therefore converted to the list's type first, as the evaluation
    // would compare it.
    zt_uint32_t et = cu_expr::element_type(list->data_type);
    if (col.type == ZT_CHAR_PTR) {
        for (zt_uint32_t k = 0; k < list->array.element_count; ++k)
            if (r.s == static_cast<const char *>(string_at(list, k, client)))
                return true;
        return false;
    }
    // The column's value in the list's element type, by the library's own conversion of
    // numbers (tested against its model elsewhere), then compared in that type.
    cu_expr::NumSlot v{};
    switch (col.id) {
    case 0: cu_expr::convert_number(ZT_INT32, &r.a, et, &v); break;
    case 1: cu_expr::convert_number(ZT_INT32, &r.b, et, &v); break;
    case 2: cu_expr::convert_number(ZT_INT32, &r.c, et, &v); break;
    case 3: cu_expr::convert_number(ZT_INT64, &r.w, et, &v); break;
    case 4: cu_expr::convert_number(ZT_FLOAT64, &r.f, et, &v); break;
    case 6: cu_expr::convert_number(ZT_FLOAT64, &r.g, et, &v); break;
    case 7: cu_expr::convert_number(ZT_UINT32, &r.u, et, &v); break;
    case 8: cu_expr::convert_number(ZT_FLOAT32, &r.q, et, &v); break;
    default: cu_expr::convert_number(ZT_UINT64, &r.v, et, &v); break;
    }
    // Elements are pairs of inclusive bounds. An empty list contains nothing, so an empty
    // inclusion list fails for any true row and an empty exclusion list passes for all of them.
    // The comparison is done in the element type, and NaN lies in no range.
    for (zt_uint32_t k = 0; k + 1 < list->array.element_count; k += 2) {
        const zt_value_t &lo = list->array.elements[k], &hi = list->array.elements[k + 1];
        bool in = false;
        switch (et) {
        case ZT_INT32: in = lo.val_int32 <= v.i32 && v.i32 <= hi.val_int32; break;
        case ZT_UINT32: in = lo.val_uint32 <= v.u32 && v.u32 <= hi.val_uint32; break;
        case ZT_INT64: in = lo.val_int64 <= v.i64 && v.i64 <= hi.val_int64; break;
        case ZT_UINT64: in = lo.val_uint64 <= v.u64 && v.u64 <= hi.val_uint64; break;
        case ZT_FLOAT32: in = lo.val_float32 <= v.f32 && v.f32 <= hi.val_float32; break;
        default: in = lo.val_float64 <= v.f64 && v.f64 <= hi.val_float64; break;
        }
        if (in)
            return true;
    }
    return false;
}

TEST(Probe, SoundOverRandomExpressions)
{
    // Both seeds are fixed, so a failing expression and row come back on the next run.
    std::mt19937_64 rng(99);
    std::vector<expr_gen::RowData> data;
    std::vector<Row> rows;
    // data and rows run in parallel: entry i of data holds the plain values that inside() reads,
    // and entry i of rows the same values laid out for the evaluator.
    for (int i = 0; i < 400; ++i) {
        data.push_back(expr_gen::random_row(rng));
        rows.push_back(expr_gen::layout(data.back()));
    }
    expr_gen::Generator gen(5, false);
    int lists = 0, checked = 0;
    for (int e = 0; e < 700; ++e) {
        expr_gen::Text t = gen.probe_pred(3);
        for (bool client : {false, true}) {
            void *c = nullptr;
            ASSERT_EQ(cu_comp_expr_1(t.ours.c_str(), client ? CU_EXPR_CLIENT_FORM : 0, expr_gen::validate, nullptr, &c),
                      0)
                << t.ours;
            std::vector<int> truth(rows.size());
            // One failing row drops the expression for all columns, because the truth values after
            // it were not computed.
            bool evaluates = true;
            for (size_t i = 0; i < rows.size() && evaluates; ++i) {
                int rc = client ? cu_exec_expr_1(c, CU_EXPR_CLIENT_FORM, rows[i].client(), rows[i].count(), &truth[i])
                                : cu_exec_expr_1(c, CU_EXPR_BASE_ADDR, rows[i].pmsg(), rows[i].count(), &truth[i],
                                                 rows[i].base());
                evaluates = rc == 0; // a division by zero somewhere: skip the expression
            }
            for (int col = 0; evaluates && col < expr_gen::kAllColumns; ++col) {
                const expr_gen::Column &column = expr_gen::kColumns[col];
                cu_probe_result_t *list = nullptr;
                ASSERT_EQ(cu_probe_expr_1(c, client ? CU_EXPR_CLIENT_FORM : 0, static_cast<int>(column.id), &list,
                                          nullptr),
                          0);
                // A null list makes no claim, so there is nothing to check.
                if (list == nullptr)
                    continue;
                ++lists;
                for (size_t i = 0; i < rows.size(); ++i) {
                    // Only true rows can contradict a list. A false row may well lie inside an
                    // inclusion list, since the list is allowed to hold more values than those
                    // that make the expression true.
                    if (!truth[i])
                        continue;
                    ++checked;
                    bool in = inside(list, client, column, data[i]);
                    // One comparison covers both directions: the value must be inside an inclusion
                    // list and must not be inside an exclusion list.
                    EXPECT_EQ(in, list->list_type == INCLUSION_LIST)
                        << t.ours << " probing " << column.name << " row " << i;
                }
                free(list);
            }
            cu_free_expr_1(c, 0);
        }
    }
    // The expressions must give lists often enough for the check to mean something.
    EXPECT_GT(lists, 500);
    EXPECT_GT(checked, 20000);
}

} // namespace
