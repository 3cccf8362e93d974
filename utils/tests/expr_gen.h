// Random rows and random expressions for the evaluation, probe and expansion tests.
// Each expression is produced twice from one tree: in the expression language and, when
// asked for, in SQL with the same meaning. The SQL-safe subset keeps to what both
// languages agree on: no integer overflow (magnitudes are tracked), division only by
// non-zero constants or behind a guard, float constants that are exact in both single
// and double precision, truth values never used as numbers, and lists whose float
// members are far enough apart that neither merging nor splitting changes them.
#ifndef EXPR_GEN_H
#define EXPR_GEN_H

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <cu_expr.h>

#include "expr_values.h"

namespace expr_gen {

using expr_test::V;

// The columns: name, variable id, type.
struct Column {
    const char *name;
    zt_uint32_t id;
    zt_data_type_t type;
};
inline const Column kColumns[] = {
    {"a", 0, ZT_INT32},   {"b", 1, ZT_INT32},   {"c", 2, ZT_INT32},  {"w", 3, ZT_INT64},
    {"f", 4, ZT_FLOAT64}, {"s", 5, ZT_CHAR_PTR}, {"g", 6, ZT_FLOAT64},
    // Beyond SQL: only in the probe and expansion tests.
    {"u", 7, ZT_UINT32},  {"q", 8, ZT_FLOAT32}, {"v", 9, ZT_UINT64},
};
constexpr int kSqlColumns = 7;
constexpr int kAllColumns = 10;

inline int validate(void *, char *name, unsigned int, unsigned int struct_id, cu_validate_data_t *out)
{
    if (struct_id != 0xFFFFFFFFu)
        return -1;
    for (const Column &c : kColumns)
        if (strcmp(c.name, name) == 0) {
            *out = {c.type, c.id};
            return 0;
        }
    return -1;
}

inline const char *kStrings[] = {"", "a", "ab", "abc", "b", "ba", "node1", "node12", "Node1", "x_y", "a%b", "zz"};

// One row of every column.
struct RowData {
    zt_int32_t a, b, c;
    zt_int64_t w;
    double f, g;
    std::string s;
    zt_uint32_t u;
    float q;
    zt_uint64_t v;
};

inline RowData random_row(std::mt19937_64 &rng)
{
    auto pick = [&](long long lo, long long hi) { return std::uniform_int_distribution<long long>(lo, hi)(rng); };
    RowData r;
    r.a = static_cast<zt_int32_t>(pick(-50, 50));
    r.b = static_cast<zt_int32_t>(pick(-1000, 1000));
    r.c = static_cast<zt_int32_t>(pick(0, 20));
    r.w = pick(0, 3) == 0 ? pick(-20, 20) : pick(-(1LL << 40), 1LL << 40);
    // Floats: small integers, halves and arbitrary doubles.
    auto real = [&]() -> double {
        switch (pick(0, 3)) {
        case 0: return static_cast<double>(pick(-20, 20));
        case 1: return static_cast<double>(pick(-40, 40)) / 2;
        default: return std::uniform_real_distribution<double>(-100, 100)(rng);
        }
    };
    r.f = real();
    r.g = real();
    r.s = kStrings[pick(0, sizeof kStrings / sizeof kStrings[0] - 1)];
    r.u = pick(0, 2) == 0 ? static_cast<zt_uint32_t>(pick(4294967200LL, 4294967295LL)) : static_cast<zt_uint32_t>(pick(0, 40));
    r.q = static_cast<float>(real());
    r.v = pick(0, 2) == 0 ? static_cast<zt_uint64_t>(-pick(1, 30)) : static_cast<zt_uint64_t>(pick(0, 1LL << 62));
    return r;
}

inline expr_test::Row layout(const RowData &r)
{
    return expr_test::Row({{0, expr_test::i32(r.a)}, {1, expr_test::i32(r.b)}, {2, expr_test::i32(r.c)},
                           {3, expr_test::i64(r.w)}, {4, expr_test::f64(r.f)}, {5, expr_test::str(r.s)},
                           {6, expr_test::f64(r.g)}, {7, expr_test::u32(r.u)}, {8, expr_test::f32(r.q)},
                           {9, expr_test::u64(r.v)}});
}

// An expression in both languages.
struct Text {
    std::string ours, sql;
};

class Generator {
public:
    // sql_safe: only what SQL evaluates the same way; otherwise the whole language.
    Generator(unsigned seed, bool sql_safe) : rng_(seed), sql_(sql_safe) {}

    Text boolean(int depth) { return pred(depth); }

    // Predicates built mostly of comparisons of one column with constants, the shapes a
    // probe derives lists from, mixed with arbitrary predicates.
    Text probe_pred(int depth)
    {
        switch (pick(0, depth <= 0 ? 4 : 8)) {
        case 0:
        case 1:
        case 2: return column_vs_constant();
        case 3: return pred(0);
        case 4: {
            Num x = leaf();
            return in_list(x, chance(30));
        }
        case 5:
        case 6: {
            Text x = probe_pred(depth - 1), y = probe_pred(depth - 1);
            bool and_ = chance(50);
            return wrap(x, and_ ? "&&" : "||", and_ ? "AND" : "OR", y);
        }
        default: {
            Text x = probe_pred(depth - 1);
            return {"(!" + x.ours + ")", "(NOT " + x.sql + ")"};
        }
        }
    }

private:
    // A numeric expression; `is_float` and the bound of its magnitude come back.
    struct Num {
        Text t;
        bool is_float;
        double bound;
        bool wide; // involves the INT64 column
    };

    long long pick(long long lo, long long hi) { return std::uniform_int_distribution<long long>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    static Text same(const std::string &s) { return {s, s}; }
    static Text wrap(const Text &a, const char *ours, const char *sql, const Text &b)
    {
        return {"(" + a.ours + " " + ours + " " + b.ours + ")", "(" + a.sql + " " + sql + " " + b.sql + ")"};
    }

    static std::string float_text(double v)
    {
        char buf[64];
        snprintf(buf, sizeof buf, "%.17g", v);
        std::string s = buf;
        if (s.find_first_of(".en") == std::string::npos)
            s += ".0";
        return s;
    }

    // Float constants exact in single and double precision, with few bits.
    double dyadic()
    {
        static const double k[] = {0.5, 1.25, 2.5, 3.75, 10.0, 0.125, 6.5, 100.0};
        return k[pick(0, 7)];
    }

    Num constant_int(long long lo, long long hi)
    {
        long long v = pick(lo, hi);
        // Negative constants are written with their own brackets: "--" starts an SQL comment.
        std::string s = v < 0 ? "(-" + std::to_string(-v) + ")" : std::to_string(v);
        return {same(s), false, static_cast<double>(v < 0 ? -v : v), false};
    }

    Num leaf()
    {
        int n = static_cast<int>(pick(0, sql_ ? 7 : 10));
        switch (n) {
        case 0: return {same("a"), false, 50, false};
        case 1: return {same("b"), false, 1000, false};
        case 2: return {same("c"), false, 20, false};
        case 3: return {same("f"), true, 100, false};
        case 4: return {same("g"), true, 100, false};
        case 5: return constant_int(-20, 20);
        case 6: {
            // A float constant meeting a 32-bit integer is read in single precision; for
            // SQL every float constant is a negated (folded) one, read in double.
            double d = dyadic() * (chance(30) ? -1 : 1);
            std::string s = d < 0 ? "(-" + float_text(-d) + ")" : sql_ ? "(-(-" + float_text(d) + "))" : float_text(d);
            return {same(s), true, fabs(d), false};
        }
        case 7: return {same("w"), false, 1099511627776.0, true};
        case 8: return {same("u"), false, 4294967295.0, false};
        case 9: return {same("q"), true, 100, false};
        default: return {same("v"), false, 1.8e19, true};
        }
    }

    Num num(int depth)
    {
        if (depth <= 0 || chance(30))
            return leaf();
        Num x = num(depth - 1);
        switch (pick(0, sql_ ? 8 : 11)) {
        case 0:
        case 1: { // + and -
            Num y = num(depth - 1);
            if (sql_ && (x.bound + y.bound > 1e9 && !(x.wide || y.wide)))
                return x;
            bool plus = chance(50);
            return {wrap(x.t, plus ? "+" : "-", plus ? "+" : "-", y.t), x.is_float || y.is_float, x.bound + y.bound,
                    x.wide || y.wide};
        }
        case 2: { // *
            Num y = num(depth - 1);
            if (sql_ && (x.bound * y.bound > 1e9 || x.wide || y.wide))
                return y;
            return {wrap(x.t, "*", "*", y.t), x.is_float || y.is_float, x.bound * y.bound, false};
        }
        case 3: { // division by a constant: powers of two for floats
            if (x.is_float) {
                static const char *k[] = {"2.0", "4.0", "0.5"};
                const char *d = k[pick(0, 2)];
                return {wrap(x.t, "/", "/", same(d)), true, x.bound * 2, x.wide};
            }
            Num y = constant_int(1, 9);
            if (chance(40))
                y.t = same("(-" + y.t.ours + ")");
            return {wrap(x.t, "/", "/", y.t), false, x.bound, x.wide};
        }
        case 4: { // remainder of integers
            if (x.is_float)
                return x;
            Num y = constant_int(1, 12);
            return {wrap(x.t, "%", "%", y.t), false, x.bound, x.wide};
        }
        case 5: // unary minus
            return {{"(-" + x.t.ours + ")", "(-" + x.t.sql + ")"}, x.is_float, x.bound, x.wide};
        case 6: { // bits of 32-bit integers
            if (x.is_float || x.wide)
                return x;
            Num y = num(depth - 1);
            if (y.is_float || y.wide)
                return x;
            bool and_ = chance(50);
            return {wrap(x.t, and_ ? "&" : "|", and_ ? "&" : "|", y.t), false, 2 * std::max(x.bound, y.bound) + 1, false};
        }
        case 7: { // shifts by small counts
            if (x.is_float || x.wide || x.bound > 1e6)
                return x;
            Num k = constant_int(0, 3);
            bool left = chance(50);
            return {wrap(x.t, left ? "<<" : ">>", left ? "<<" : ">>", k.t), false, x.bound * 8, false};
        }
        case 8: // complement
            if (x.is_float || x.wide)
                return x;
            return {{"(~" + x.t.ours + ")", "(~" + x.t.sql + ")"}, false, x.bound + 1, false};
        case 9: { // beyond SQL: exclusive or, division by a variable, float divisions
            Num y = num(depth - 1);
            if (!x.is_float && !y.is_float)
                return {wrap(x.t, "^", "^", y.t), false, 0, x.wide || y.wide};
            return {wrap(x.t, "/", "/", y.t), true, 0, false};
        }
        default: {
            Num y = num(depth - 1);
            return {wrap(x.t, "*", "*", y.t), x.is_float || y.is_float, 0, x.wide || y.wide};
        }
        }
    }

    // A list for "in", and the same membership in SQL for the operand `x`.
    Text in_list(const Num &x, bool negate)
    {
        std::vector<std::string> ours, sql;
        int pieces = static_cast<int>(pick(1, 4));
        long long at = pick(-30, 10);
        for (int i = 0; i < pieces; ++i) {
            at += pick(x.is_float ? 3 : 0, 6);
            auto lit = [](long long v) { return v < 0 ? "(-" + std::to_string(-v) + ")" : std::to_string(v); };
            switch (pick(0, sql_ ? 2 : 4)) {
            case 3:
            case 4: { // beyond SQL: a range with computed bounds, one ending in a float
                static const char *lows[] = {"(!2.5)", "(!f)", "(-c)", "(~c)", "(!q)", "(c % 3)"};
                static const char *highs[] = {"c", "(!0.5)", "(c + 1)", "20", "(-(-a))"};
                ours.push_back(std::string(lows[pick(0, 5)]) + ".." + highs[pick(0, 4)]);
                sql.push_back("(0 = 1)"); // never used: SQL has no such ranges
                break;
            }
            case 0:
                ours.push_back(lit(at));
                sql.push_back("(" + x.t.sql + " = " + lit(at) + ")");
                break;
            case 1: { // a half: a float member never adjacent to another
                double h = static_cast<double>(at) + 0.5;
                std::string s = h < 0 ? "(-" + float_text(-h) + ")" : float_text(h);
                ours.push_back(s);
                sql.push_back("(" + x.t.sql + " = " + s + ")");
                at += 1;
                break;
            }
            default: {
                long long hi = at + pick(0, 4);
                ours.push_back(lit(at) + ".." + lit(hi));
                sql.push_back("(" + x.t.sql + " BETWEEN " + lit(at) + " AND " + lit(hi) + ")");
                at = hi;
                break;
            }
            }
            at += x.is_float ? 2 : 0;
        }
        if (!sql_) // beyond SQL: lists are also shuffled
            std::shuffle(ours.begin(), ours.end(), rng_);
        std::string o = "{", s = "(";
        for (size_t i = 0; i < ours.size(); ++i) {
            o += (i ? ", " : "") + ours[i];
            s += (i ? " OR " : "") + sql[i];
        }
        o += "}";
        s += ")";
        return {"(" + x.t.ours + (negate ? " not in " : " in ") + o + ")", negate ? "(NOT " + s + ")" : s};
    }

    // A column compared with a constant of a fitting kind, on either side.
    Text column_vs_constant()
    {
        static const char *ops[] = {"==", "!=", "<", ">", "<=", ">=", "|<", "&<"};
        const Column &col = kColumns[pick(0, kAllColumns - 1)];
        if (col.type == ZT_CHAR_PTR)
            return string_pred();
        std::string k;
        switch (pick(0, 4)) {
        case 0: k = std::to_string(pick(-25, 25)); break;
        case 1: k = float_text(static_cast<double>(pick(-80, 80)) / 4); break;
        case 2: k = float_text(std::uniform_real_distribution<double>(-100, 100)(rng_)); break;
        case 3: k = std::to_string(pick(0, 4294967295LL)); break;
        default: k = std::to_string(pick(-(1LL << 41), 1LL << 41)); break;
        }
        if (k[0] == '-')
            k = "(" + k + ")";
        const char *op = ops[pick(0, 7)];
        std::string t = chance(50) ? std::string(col.name) + " " + op + " " + k : k + " " + op + " " + col.name;
        return same("(" + t + ")");
    }

    Text string_pred()
    {
        auto quote = [](const std::string &s) { return "'" + s + "'"; };
        const char *k = kStrings[pick(0, sizeof kStrings / sizeof kStrings[0] - 1)];
        switch (pick(0, 4)) {
        case 0: return {"(s == " + quote(k) + ")", "(s = " + quote(k) + ")"};
        case 1: return {"(s != " + quote(k) + ")", "(s != " + quote(k) + ")"};
        case 2:
        case 3: {
            static const char *pats[] = {"a%", "%b", "%", "_", "a_", "%1%", "node1%", "%a%b%", "__", "x_y", "N%", ""};
            const char *p = pats[pick(0, sizeof pats / sizeof pats[0] - 1)];
            bool neg = chance(30);
            return {std::string("(s ") + (neg ? "not like " : "like ") + quote(p) + ")",
                    std::string("(s ") + (neg ? "NOT LIKE " : "LIKE ") + quote(p) + ")"};
        }
        default: {
            std::string o = "{", q = "(";
            int n = static_cast<int>(pick(1, 3));
            for (int i = 0; i < n; ++i) {
                std::string e = quote(kStrings[pick(0, sizeof kStrings / sizeof kStrings[0] - 1)]);
                o += (i ? ", " : "") + e;
                q += (i ? ", " : "") + e;
            }
            bool neg = chance(30);
            return {"(s " + std::string(neg ? "not in " : "in ") + o + "})", "(s " + std::string(neg ? "NOT IN " : "IN ") + q + "))"};
        }
        }
    }

    Text pred(int depth)
    {
        int n = static_cast<int>(pick(0, depth <= 0 ? 3 : 7));
        switch (n) {
        case 0:
        case 1: { // comparison
            static const char *ops[][2] = {{"<", "<"}, {">", ">"}, {"<=", "<="}, {">=", ">="}, {"==", "="}, {"!=", "!="}};
            int k = static_cast<int>(pick(0, 5));
            Num x = num(2), y = num(2);
            return wrap(x.t, ops[k][0], ops[k][1], y.t);
        }
        case 2: {
            Num x = num(1);
            if (sql_ && x.wide) // a float member would make the list single precision
                x = leaf();
            if (sql_ && x.wide)
                x = {same("a"), false, 50, false};
            return in_list(x, chance(30));
        }
        case 3: return string_pred();
        case 4: { // a number as a truth value
            Num x = num(1);
            if (x.is_float && sql_)
                return {"(" + x.t.ours + " != 0)", "(" + x.t.sql + " != 0)"};
            return {"(" + x.t.ours + " && 1)", "(" + x.t.sql + " AND 1)"};
        }
        case 5: {
            Text x = pred(depth - 1), y = pred(depth - 1);
            return wrap(x, "&&", "AND", y);
        }
        case 6: {
            Text x = pred(depth - 1), y = pred(depth - 1);
            return wrap(x, "||", "OR", y);
        }
        default: {
            if (chance(25)) { // a guarded division: the guard comes first
                Num x = num(1);
                if (x.is_float)
                    return pred(depth - 1);
                return {"((c != 0) && ((" + x.t.ours + " / c) > 2))", "((c != 0) AND ((" + x.t.sql + " / c) > 2))"};
            }
            Text x = pred(depth - 1);
            return {"(!" + x.ours + ")", "(NOT " + x.sql + ")"};
        }
        }
    }

    std::mt19937_64 rng_;
    bool sql_;
};

} // namespace expr_gen

#endif
