// The instruction form against the tree walk it is derived from: every expression must
// give the same outcome (result code and truth) both ways, in both value forms, over
// random expressions and rows and over a table of shapes that reach each kind of
// instruction at the edges of its types. The tree is walked when the evaluation names
// overrides (here none), so one call of each kind compares the two.
#include <math.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cu_expr_impl.h"
#include "expr_gen.h"

using namespace expr_gen;

namespace {

struct Outcome {
    int rc, truth;
};

Outcome run(void *block, bool client, const expr_test::Row &row, bool tree)
{
    int truth = -1, rc;
    int form = client ? CU_EXPR_CLIENT_FORM : 0;
    if (tree)
        rc = cu_exec_expr_1(block, form | CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES, client ? static_cast<const void *>(row.client()) : row.pmsg(),
                            row.count(), &truth, row.base(), static_cast<const cu_variable_override_t *>(nullptr));
    else
        rc = cu_exec_expr_1(block, form | CU_EXPR_BASE_ADDR, client ? static_cast<const void *>(row.client()) : row.pmsg(),
                            row.count(), &truth, row.base());
    return {rc, rc == 0 ? truth : -1};
}

// Compares both ways over the rows; false after the first difference (reported).
bool agree(const std::string &text, const std::vector<expr_test::Row> &rows, bool need_program = false)
{
    for (bool client : {false, true}) {
        void *block = nullptr;
        int rc = cu_comp_expr_1(text.c_str(), client ? CU_EXPR_CLIENT_FORM : 0, validate, nullptr, &block);
        EXPECT_EQ(rc, 0) << text;
        if (rc != 0)
            return false;
        if (need_program) {
            EXPECT_NE(cu_expr_program(block), nullptr) << text << ": no instruction form";
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            Outcome p = run(block, client, rows[i], false), t = run(block, client, rows[i], true);
            if (p.rc != t.rc || p.truth != t.truth) {
                ADD_FAILURE() << text << (client ? " (client form)" : " (protocol form)") << " row " << i
                              << ": instructions " << p.rc << "/" << p.truth << ", tree " << t.rc << "/" << t.truth;
                cu_free_expr_1(block, 0);
                return false;
            }
        }
        cu_free_expr_1(block, 0);
    }
    return true;
}

std::vector<expr_test::Row> rows()
{
    std::vector<expr_test::Row> out;
    std::mt19937_64 rng(77);
    for (int i = 0; i < 150; ++i)
        out.push_back(layout(random_row(rng)));
    // The edges of every type, and floats that compare with nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RowData edge{std::numeric_limits<zt_int32_t>::max(), std::numeric_limits<zt_int32_t>::min(), 0,
                 std::numeric_limits<zt_int64_t>::min(), nan, -0.0, "", 4294967295u, -nan, ~zt_uint64_t{0}};
    out.push_back(layout(edge));
    edge = {std::numeric_limits<zt_int32_t>::min(), -1, 1, std::numeric_limits<zt_int64_t>::max(), 1e308, nan, "a%b",
            0, 3.5f, 0};
    out.push_back(layout(edge));
    edge = {9, 7, 20, 5, 100.0, 2.5, "node1", 10, -0.0f, 9};
    out.push_back(layout(edge));
    return out;
}

TEST(InstructionForm, CoversTheTypicalSelectionStrings)
{
    const std::vector<expr_test::Row> r = rows();
    for (const char *text : {"a == 3", "a == 3 || a in (5..7, 9)", "s like 'node1%' && b != 1", "f > 0.75 && w < 1000000000",
                             "b in {0, 2} && (a % 10 == 0 || s == 'node42')", "a >= 10 && a < 20 && f * 100 > b * 20 + 5"})
        EXPECT_TRUE(agree(text, r, true));
}

TEST(InstructionForm, AgreesWithTheTreeAtTheEdges)
{
    const std::vector<expr_test::Row> r = rows();
    const char *texts[] = {
        // Ranges of one variable, open and closed, at the ends of the types, and empty.
        "a >= -5 && a < 10", "a > -2147483648 && a < 2147483647", "a > 2147483646 && a <= 2147483647",
        "a >= -2147483648 && a < -2147483647", "a >= 10 && a < 5", "a > 3 && a < 4", "a < 10 && a >= -5 && b > 0",
        "u > 4294967290 && u <= 4294967295", "u >= 0 && u < 1", "w >= -5 && w <= 5", "v > 0 && v < 18446744073709551615",
        "w > -9223372036854775808 && w < 9223372036854775807", "f >= 1 && f < 2", "a >= 1.5 && a < 3",
        // Memberships of one variable joined by "||", merged into one list.
        "a == 3 || a in {5..7, 9} || a == -2", "a == 2147483647 || a == -2147483648 || a in {0}",
        "a in {1..3} || a in {4..6} || a == 8", "u == 4294967295 || u in {0..3} || u == 10",
        "v == 18446744073709551615 || v == 0 || v in {9}", "w == 5 || w == -5 || w == 0", "a == 3 || b == 3 || a == 4", "a in {1, 2}",
        "a == 3 || a == 3000000000 || a == 4", "a != 3 || a == 4", "c in {0, 20} || c not in {1..19}",
        // Strings: equality, prefixes, whole patterns and the rest, negated too.
        "s == 'node1' || s like 'a%' || s like ''", "s like '%' && s not like 'ab%'", "s != 'zz' && s like 'node1'",
        "s like 'a_' || s like '%b' || s =~ '^n.*1$'", "'' == '' && s == ''", ".3/3 == '' == ''", "'ab' like 'a%'", "s in {'a', 'ab'} || s == ''", "!(s == 'ab') && !(s like 'b%')",
        // Numbers of mixed types, arithmetic, division by zero, NaN.
        "f > g || f != f", "q * 2 > f - 1", "a % 7 == 3 || b / 3 > 10", "a / c > 1", "c != 0 && a / c > 1",
        "a - b * c + 1 > w", "w * 2 < w", "v + 1 > v", "u - 1 > u", "f / 0.0 > 1", "q / 2 == q * 0.5",
        "a * 1.5 > b", "(a > 3) + (b < 2) == 1", "((a > 0) || (b > 0)) == (c > 0)", "-a > ~b", "a << 2 > b >> 1",
        "(a & 7) == (b | 1) ^ 3", "!a || !f", "a && b", "f && g || c", "a && 1 / (c - c) > 0",
        "a < 0 && 1 / (c - c) > 0", "(a > 0) && (b / c > 1)", "f", "u", "!(a >= 3 && a < 7)",
        "!(a == 1 || a == 2) && !(b in {3..5})", "(a >= 3 && a < 7) == (b > 0)",
    };
    for (const char *t : texts)
        if (!agree(t, r))
            return;
}

TEST(InstructionForm, AgreesWithTheTreeOnRandomExpressions)
{
    const std::vector<expr_test::Row> r = rows();
    Generator sql_like(21, true), wide(23, false);
    for (int e = 0; e < 500; ++e) {
        Text t = e % 3 == 0 ? sql_like.boolean(3) : e % 3 == 1 ? wide.boolean(3) : wide.probe_pred(3);
        if (!agree(t.ours, r))
            return;
    }
}

} // namespace
