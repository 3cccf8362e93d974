// Properties, sameness and expansion. Expansion is checked by what matters to a caller:
// compiling the text gives an expression of the same shape that selects the same rows,
// over random expressions and a table of awkward ones (brackets the parser needs,
// literals that must keep their type, lists, strings with quotes, fields and elements);
// plus the documented texts, literal translation and every failure path.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_gen.h"
#include "expr_test_util.h"
#include "expr_values.h"

using namespace expr_test;

namespace {

const char *name_of_test_var(void *, int id, int struct_id, zt_data_type_t)
{
    if (struct_id != -1)
        return kFields[id].name;
    return var_name(id);
}

std::string expand(void *block, int flags = 0, const int *ids = nullptr, int count = 0, void *arg = nullptr,
                   map_id_to_name_cb map = name_of_test_var, trans_literal_value_cb trans = nullptr,
                   free_literal_value_cb release = nullptr, int *rc_out = nullptr)
{
    char *text = nullptr;
    int rc = cu_expand_expr_1(block, flags, &text, ids, count, arg, map, trans, release, nullptr);
    if (rc_out)
        *rc_out = rc;
    if (rc != 0)
        return "<" + std::to_string(rc) + ">";
    std::string s = text;
    free(text);
    return s;
}

int same(void *a, void *b)
{
    int answer = -1;
    EXPECT_EQ(cu_same_expr_1(a, b, 0, &answer), 0);
    return answer;
}

TEST(Properties, CountsAndErrors)
{
    Compiled c("x == -5 || Attr in {1, y}");
    int ops = -1, vars = -1, consts = -1;
    EXPECT_EQ(cu_get_expr_props_1(c.block(), &ops, &vars, &consts), 0);
    EXPECT_EQ(ops, 5); // == - || in ,
    EXPECT_EQ(vars, 3);
    EXPECT_EQ(consts, 2);
    Compiled alone("Attr");
    EXPECT_EQ(cu_get_expr_props_1(alone.block(), &ops, nullptr, nullptr), 0);
    EXPECT_EQ(ops, 0);
    EXPECT_EQ(cu_get_expr_props_1(nullptr, &ops, &vars, &consts), 11);
    zt_uint32_t root = c.header()->root;
    c.header()->root = 0;
    EXPECT_EQ(cu_get_expr_props_1(c.block(), &ops, &vars, &consts), 11);
    c.header()->root = root;
}

TEST(Sameness, Table)
{
    const struct {
        const char *a, *b;
        int same;
    } cases[] = {
        {"x == 1", "x == 2", 1},
        {"x == 1", "1 == x", 1},
        {"x < 1", "1 < x", 0},
        {"x == 1", "y == 1", 0},
        {"x == 1", "x == 1.5", 1},        // both numeric
        {"s == 'a'", "s == 'b'", 1},
        {"ai == {1, 2}", "ai == 7", 1},   // element types agree
        {"x + y * 2 > 1", "1 < 2 * y + x", 0}, // > and < are not exchanged
        {"x + y * 2 > 1", "y * 2 + x > 1", 1},
        {"x + y * 2 > 1", "x + 2 * y > 1", 1},
        {"x - y > 1", "y - x > 1", 0},
        {"ai[2] == 1", "ai[3] == 1", 0},  // the index is part of the variable
        {"sd.f == 1", "sd.g == 'x'", 0},
        {"!x", "-x", 0},
        {"x && y", "y && x", 1},
    };
    for (auto &c : cases) {
        Compiled a(c.a), b(c.b);
        EXPECT_EQ(same(a.block(), b.block()), c.same) << c.a << " / " << c.b;
    }
    Compiled a("x == 1");
    int answer = -1;
    EXPECT_EQ(cu_same_expr_1(a.block(), a.block(), 1, &answer), 9);
    EXPECT_EQ(cu_same_expr_1(nullptr, a.block(), 0, &answer), 11);
    EXPECT_EQ(cu_same_expr_1(a.block(), nullptr, 0, &answer), 11);
    EXPECT_EQ(answer, -1);
}

// Names and ids of the documented example.
int example_vars(void *, char *name, unsigned int, unsigned int, cu_validate_data_t *out)
{
    if (strcmp(name, "Name") == 0)
        *out = {ZT_CHAR_PTR, 0};
    else if (strcmp(name, "Num") == 0)
        *out = {ZT_INT32, 1};
    else if (strcmp(name, "v") == 0)
        *out = {ZT_CHAR_PTR, 7};
    else if (strcmp(name, "w") == 0)
        *out = {ZT_CHAR_PTR, 8};
    else if (strcmp(name, "n") == 0)
        *out = {ZT_INT32, 7};
    else if (strcmp(name, "m") == 0)
        *out = {ZT_INT32, 8};
    else
        return -1;
    return 0;
}
const char *example_names(void *, int id, int, zt_data_type_t t)
{
    switch (id) {
    case 0: return "Name";
    case 1: return "Num";
    default: return id == 7 ? (t == ZT_INT32 ? "n" : "v") : (t == ZT_INT32 ? "m" : "w");
    }
}

TEST(Expansion, DocumentedTexts)
{
    void *c = nullptr;
    ASSERT_EQ(cu_comp_expr_1("Name like 'n%' and not (Num in {1,2,3})", 0, example_vars, nullptr, &c), 0);
    EXPECT_EQ(expand(c, 0, nullptr, 0, nullptr, example_names), "Name=?\"n%\"&&!(Num|<{1..3})");
    cu_free_expr_1(c, 0);

    ASSERT_EQ(cu_comp_expr_1("Name == 'say \"hi\"' || Name == 'back\\\\slash'", 0, example_vars, nullptr, &c), 0);
    EXPECT_EQ(expand(c, 0, nullptr, 0, nullptr, example_names), "Name==\"say \\\"hi\\\"\"||Name==\"back\\\\slash\"");
    cu_free_expr_1(c, 0);

    // Constants in the formats of their types; "=", "<>", "?=" and keywords as symbols.
    const struct {
        const char *text, *expanded;
    } cases[] = {
        {"x = 1 or y <> 2", "x==1||y!=2"},
        {"s ?= 'a.*' and not (s like 'b')", "s=~\"a.*\"&&!(s=?\"b\")"},
        {"x not in {1, 5..7}", "x><{1,5..7}"},
        {"u64 == 5 && i64 > -7", "u64==0x5&&i64>-7"},
        {"i64 == -5000000000", "i64==-0x12a05f200"},
        {"u32 == 3000000000", "u32==3000000000"},
        {"f64 > 1.5 && f32 < 2", "f64>1.5&&f32<2.0"},
        {"b == '0x0102 0x03'", "b==\"0x010203\""},
        {"h == '0x1 0x2 0x3 0x4 0x5 0x6'", "h==\"0x1 0x2 0x3 0x4 0x5 0x6\""},
        {"as |< {'a', 'b'}", "as|<{\"a\",\"b\"}"},
        {"ai[2] == 1 && sd.f == 2 && sa[1].g == 'x'", "ai[2]==1&&sd.f==2&&sa[1].g==\"x\""},
        {"(sd.arr)[1] == 4", "(sd.arr)[1]==4"},
        {"sa[x].f == 1", "sa[x].f==1"},
        {"__NodeID == 7", "__NodeID==0x7"},
        {"x - (y + 1) > 0", "x-(y+1)>0"},
        {"x - y + 1 > 0", "x-y+1>0"},
        {"(x == y) == (y == x)", "(x==y)==y==x"}, // "==" groups to the right
        {"x % (y * 2) > 0 && (x % y) * 2 > 0", "x%y*2>0&&(x%y)*2>0"},
        {"-(x + 1) < !(~x)", "-(x+1)<!(~x)"}, // "!~" would be one operator
    };
    for (auto &k : cases) {
        Compiled comp(k.text);
        EXPECT_EQ(comp.rc(), 0) << k.text;
        if (comp.rc() == 0) {
            EXPECT_EQ(expand(comp.block()), k.expanded) << k.text;
        }
    }
}

struct Offer {
    std::vector<std::vector<int>> ids;
    std::vector<std::string> literals;
    int released = 0;
};

int offer(void *arg, const int *ids, int count, zt_data_type_t type, const zt_value_t *literal, zt_data_type_t *nt,
          zt_value_t *nv)
{
    auto *o = static_cast<Offer *>(arg);
    o->ids.emplace_back(ids, ids + count);
    o->literals.push_back(type == ZT_CHAR_PTR ? literal->ptr_char
                          : type == ZT_INT32 ? std::to_string(literal->val_int32)
                                             : "<" + std::to_string(literal->ptr_array->element_count) + ">");
    if (type == ZT_CHAR_PTR && strcmp(literal->ptr_char, "node1") == 0) {
        *nt = ZT_INT64;
        nv->val_int64 = 0x1234;
        return 1;
    }
    if (type == ZT_CHAR_PTR && strcmp(literal->ptr_char, "node2") == 0) {
        *nt = ZT_CHAR_PTR;
        nv->ptr_char = strdup("renamed");
        return 1;
    }
    return 0;
}
void release_offer(void *arg, zt_data_type_t type, zt_value_t *v)
{
    static_cast<Offer *>(arg)->released++;
    if (type == ZT_CHAR_PTR)
        free(v->ptr_char);
}

TEST(Expansion, LiteralTranslation)
{
    const int ids[] = {7};
    const struct {
        const char *text, *expanded;
        std::vector<std::string> offered;
    } cases[] = {
        {"v == 'x' && w == 'y'", "v==\"x\"&&w==\"y\"", {"x"}},
        {"'node1' == v || w == 'node1'", "0x1234==v||w==\"node1\"", {"node1"}},
        {"v |< {'node2', 'a'}", "v|<{\"node2\",\"a\"}", {"<2>"}}, // the list is one literal
        {"v == 'node2'", "v==\"renamed\"", {"node2"}},
        {"!(n > 3) && m < 4", "!(n>3)&&m<4", {"3"}},
        {"n + 1 > 0", "n+1>0", {"1", "0"}},
    };
    for (auto &k : cases) {
        void *c = nullptr;
        ASSERT_EQ(cu_comp_expr_1(k.text, 0, example_vars, nullptr, &c), 0) << k.text;
        Offer o;
        EXPECT_EQ(expand(c, 0, ids, 1, &o, example_names, offer, release_offer), k.expanded) << k.text;
        EXPECT_EQ(o.literals.size(), k.offered.size()) << k.text;
        for (size_t i = 0; i < o.literals.size() && i < k.offered.size(); ++i) {
            EXPECT_EQ(o.literals[i], k.offered[i]) << k.text;
            EXPECT_EQ(o.ids[i], std::vector<int>{7}) << k.text;
        }
        cu_free_expr_1(c, 0);
    }
    // A literal whose scope mixes translated and other variables cannot be translated.
    void *c = nullptr;
    ASSERT_EQ(cu_comp_expr_1("n + m == 3", 0, example_vars, nullptr, &c), 0);
    int rc = 0;
    Offer o;
    expand(c, 0, ids, 1, &o, example_names, offer, release_offer, &rc);
    EXPECT_EQ(rc, 15);
    // Without an id array nothing is offered.
    EXPECT_EQ(expand(c, 0, nullptr, 0, &o, example_names, offer, release_offer), "n+m==3");
    EXPECT_TRUE(o.literals.empty());
    cu_free_expr_1(c, 0);
}

TEST(Expansion, ErrorsAndMemory)
{
    Compiled pm("x == 1 || s == 'abc'"), cl("x == 1", CU_EXPR_CLIENT_FORM);
    char *text = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(cu_expand_expr_1(pm.block(), 0x2, &text, nullptr, 0, nullptr, name_of_test_var, nullptr, nullptr, nullptr), 9);
    cu_mem_funcs_t partial = {malloc, nullptr, realloc};
    EXPECT_EQ(cu_expand_expr_1(pm.block(), CU_EXPR_MEM_FUNCS, &text, nullptr, 0, nullptr, name_of_test_var, nullptr,
                               nullptr, &partial),
              10);
    EXPECT_EQ(cu_expand_expr_1(nullptr, 0, &text, nullptr, 0, nullptr, name_of_test_var, nullptr, nullptr, nullptr), 11);
    EXPECT_EQ(cu_expand_expr_1(pm.block(), CU_EXPR_CLIENT_FORM, &text, nullptr, 0, nullptr, name_of_test_var, nullptr,
                               nullptr, nullptr),
              14);
    EXPECT_EQ(cu_expand_expr_1(cl.block(), 0x10 | 0x20 | CU_EXPR_PRINT_RESULT | CU_EXPR_CLIENT_FORM, &text, nullptr, 0,
                               nullptr, name_of_test_var, nullptr, nullptr, nullptr),
              0); // the execute flags are accepted
    EXPECT_STREQ(text, "x==1");
    free(text);

    // A text longer than the first buffer, with every allocation failing in turn: the
    // result is the whole text or code 3, never a cut text, and nothing leaks.
    std::string long_text = "s == '" + std::string(3000, 'q') + "' || x == 1";
    Compiled big(long_text.c_str());
    std::string whole = expand(big.block());
    EXPECT_EQ(whole, "s==\"" + std::string(3000, 'q') + "\"||x==1");
    for (long fail = 1;; ++fail) {
        CountingMem::reset();
        CountingMem::fail_at = fail;
        text = nullptr;
        int rc = cu_expand_expr_1(big.block(), CU_EXPR_MEM_FUNCS, &text, nullptr, 0, nullptr, name_of_test_var, nullptr,
                                  nullptr, CountingMem::table());
        if (rc == 0) {
            EXPECT_EQ(std::string(text), whole);
            CountingMem::p_free(text);
            EXPECT_EQ(CountingMem::live, 0);
            break;
        }
        EXPECT_EQ(rc, 3);
        EXPECT_EQ(CountingMem::live, 0);
        ASSERT_LT(fail, 20);
    }
    CountingMem::reset();
}

TEST(Expansion, SaveCharGrowsOrRefuses)
{
    CountingMem::reset();
    cu_expand_state *st = nullptr;
    struct State {
        const cu_mem_funcs_t *mem;
        char *text;
        size_t capacity, length;
    } s{CountingMem::table(), static_cast<char *>(CountingMem::p_malloc(4)), 4, 0};
    st = reinterpret_cast<cu_expand_state *>(&s);
    for (char c : std::string("abcdefghij"))
        ASSERT_EQ(save_char(st, c), 0);
    EXPECT_EQ(std::string(s.text, s.length), "abcdefghij");
    EXPECT_GE(s.capacity - s.length, 1u);
    CountingMem::fail_at = CountingMem::calls + 1;
    size_t before = s.length;
    while (s.capacity - s.length >= 2)
        ASSERT_EQ(save_char(st, 'x'), 0);
    EXPECT_EQ(save_char(st, 'y'), -1); // would need to grow: refused, nothing written
    EXPECT_EQ(s.text[s.length - 1], 'x');
    EXPECT_GT(s.length, before - 1);
    CountingMem::p_free(s.text);
    CountingMem::reset();
}

// Expands, compiles the text again, and checks shape, text and rows.
void round_trip(const char *text, cu_validate_callback cb, map_id_to_name_cb names, bool client,
                const std::vector<Row> &rows)
{
    int form = client ? CU_EXPR_CLIENT_FORM : 0;
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(cu_comp_expr_1(text, form, cb, nullptr, &a), 0) << text;
    std::string once = expand(a, form, nullptr, 0, nullptr, names);
    if (getenv("EXPR_SHOW"))
        printf("%s\n  %s\n", text, once.c_str());
    ASSERT_EQ(cu_comp_expr_1(once.c_str(), form, cb, nullptr, &b), 0) << text << "\n -> " << once;
    EXPECT_EQ(same(a, b), 1) << text << "\n -> " << once;
    // The text settles after one round: written again, it is the same text.
    std::string twice = expand(b, form, nullptr, 0, nullptr, names);
    void *c = nullptr;
    ASSERT_EQ(cu_comp_expr_1(twice.c_str(), form, cb, nullptr, &c), 0) << twice;
    EXPECT_EQ(expand(c, form, nullptr, 0, nullptr, names), twice) << text;
    cu_free_expr_1(c, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        int ta = -1, tb = -1, ra, rb;
        if (client) {
            ra = cu_exec_expr_1(a, form, rows[i].client(), rows[i].count(), &ta);
            rb = cu_exec_expr_1(b, form, rows[i].client(), rows[i].count(), &tb);
        } else {
            ra = cu_exec_expr_1(a, CU_EXPR_BASE_ADDR, rows[i].pmsg(), rows[i].count(), &ta, rows[i].base());
            rb = cu_exec_expr_1(b, CU_EXPR_BASE_ADDR, rows[i].pmsg(), rows[i].count(), &tb, rows[i].base());
        }
        ASSERT_EQ(ra, rb) << text << "\n -> " << once << " row " << i;
        ASSERT_EQ(ta, tb) << text << "\n -> " << once << " row " << i;
    }
    cu_free_expr_1(a, 0);
    cu_free_expr_1(b, 0);
}

const char *column_name(void *, int id, int, zt_data_type_t) { return expr_gen::kColumns[id].name; }

TEST(Expansion, RoundTripOfRandomExpressions)
{
    std::mt19937_64 rng(4711);
    std::vector<Row> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back(expr_gen::layout(expr_gen::random_row(rng)));
    expr_gen::Generator sql_like(11, true), wide(13, false);
    for (int e = 0; e < 400; ++e) {
        expr_gen::Text t = e % 3 == 0 ? sql_like.boolean(3) : e % 3 == 1 ? wide.boolean(3) : wide.probe_pred(3);
        round_trip(t.ours.c_str(), expr_gen::validate, column_name, e % 2 == 1, rows);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

TEST(Expansion, RoundTripOfAwkwardExpressions)
{
    // Values for the variables of the shared table, in both forms.
    std::vector<Row> rows;
    rows.emplace_back(std::vector<std::pair<zt_uint32_t, V>>{
        {0, i32(3)}, {1, u32(4294967295u)}, {2, i64(-5000000000)}, {3, u64(5)}, {4, f32(0.1f)}, {5, f64(1.5)},
        {6, str("a\"b\\c")}, {7, bin("\x01\x02")}, {8, hnd(0x00020001, 3, 4, 5, 6)},
        {9, sd({i32(4), str("g"), arr(ZT_INT32_ARRAY, {i32(1), i32(2)}), sd({})})},
        {11, arr(ZT_INT32_ARRAY, {i32(1), i32(2), i32(3)})}, {12, arr(ZT_CHAR_PTR_ARRAY, {str("a"), str("b")})},
        {13, arr(ZT_BINARY_PTR_ARRAY, {bin("\x01\x02")})}, {14, arr(ZT_RSRC_HANDLE_PTR_ARRAY, {hnd(1, 2, 3, 4, 5)})},
        {15, arr(ZT_SD_PTR_ARRAY, {sd({i32(1), str("x")}), sd({i32(2), str("y")})})},
        {16, arr(ZT_FLOAT64_ARRAY, {f64(1.0), f64(2.0)})}, {17, i32(1)}, {18, i32(0)}, {19, i32(-4)},
        {20, str("node12")}, {23, arr(ZT_INT32_ARRAY, {})}, {24, arr(ZT_INT64_ARRAY, {i64(-1)})},
        {25, arr(ZT_FLOAT32_ARRAY, {f32(0.1f), f32(16777216.0f)})}, {26, arr(ZT_UINT32_ARRAY, {u32(5)})},
        {27, str("n.*")}});
    rows.emplace_back(std::vector<std::pair<zt_uint32_t, V>>{
        {0, i32(-2147483647 - 1)}, {1, u32(7)}, {2, i64(9)}, {3, u64(~zt_uint64_t{0})}, {4, f32(16777218.0f)},
        {5, f64(-0.0)}, {6, str("")}, {7, bin("")}, {8, hnd(0x40001, 1, 2, 3, 4)}, {9, sd({i32(-1), str(""), arr(ZT_INT32_ARRAY, {}), sd({})})},
        {11, arr(ZT_INT32_ARRAY, {i32(-5)})}, {12, arr(ZT_CHAR_PTR_ARRAY, {})}, {13, arr(ZT_BINARY_PTR_ARRAY, {})},
        {14, arr(ZT_RSRC_HANDLE_PTR_ARRAY, {})}, {15, arr(ZT_SD_PTR_ARRAY, {sd({i32(0), str("")}), sd({i32(0), str("")})})},
        {16, arr(ZT_FLOAT64_ARRAY, {})}, {17, i32(-3)}, {18, i32(2)}, {19, i32(7)}, {20, str("x")},
        {23, arr(ZT_INT32_ARRAY, {i32(1)})}, {24, arr(ZT_INT64_ARRAY, {})}, {25, arr(ZT_FLOAT32_ARRAY, {})},
        {26, arr(ZT_UINT32_ARRAY, {})}, {27, str("(")}});
    const char *texts[] = {
        "x - (y - Attr) > 0", "x - y - Attr > 0", "(x * y) % 3 == (x % 3) * y", "x % y * 2 != 1 || y == 0",
        "(x == y) == (Attr == x)", "x == (y == Attr)", "x < y == (y < x)", "-(x + y) * 2 > ~(x | y)", "!(~x) || -(~y) > 0",
        "x << (y + 1) >> 2 == x << y + 1 >> 2", "(x & y) | Attr ^ 1 != 0", "x & (y | Attr) ^ 1 != 0",
        "i64 == -5000000000 || i64 < -2147483648 || i64 > 0x7fffffffffffffff - 1",
        "i32 == -2147483648 || u32 == 4294967295 || u64 == 0xffffffffffffffff",
        "f32 == 0.1 || f64 > 1.0e300 || f64 < -1.0e-300 || f64 == 1.0e999",
        "x + 0.1 > 0.2 && y * 2.5 < 10 && f32 / 3 > 0.01", "- -1.5 == f64", "x == - -2 || x == - -0.1",
        "x in {1, 5..7, -3..-1}", "x in {-5..5000000000}", "u32 in {-1, 3000000000, 5..9}",
        "x in {0.1, 5, 16777217..16777300}", "f32 in {5, 0.1, 16777216..16777300}", "f64 in {0.1, 2..3, -7.25}",
        "f64 in {1.0, 2.0}", "f32 in {0.5, 0.5}", "f64 in {-0.1, -0.1}", "u64 in {0..0xffffffffffffffff}",
        "i64 in {-0x8000000000000000 .. 0, 5}",
        "x in {-5..0x7fffffff} && y in {-10..-1, 0..3000000000, 5000000000}", "f64 in {-5..-1, 0..3000000000, 0.5}", "ai == {1, 2, 3} && ai &< {2..3} && {1..3} &< ai", "ai |< {x, y, 3}",
        "{x, y} == ai", "{{x, y}, Attr} |< ai", "{x, {y, Attr}} |< ai", "x in {y .. Attr}",
        "s == 'a\"b\\\\c' || s =? 'a#%%' || name =~ 'n.*' || name =~ pat", "as |< {'a', 'b'} || as == 'a'",
        "b == '0x0102' || ab |< {'0x0102', '0x03'} || ab == {'0x0102'}",
        "h == '0x1 0x2 0x3 0x4 0x5 0x6' || ah |< {'0x1 0x2 0x3 0x4 0x5 0x6', '0x1 0x0 0x0 0x0 0x0 0x0'}",
        "sd.f == 4 && (sd.arr)[1] == 2 && sd.g == 'g' && sd.arr |< {2}", "sa[1].f == 2 || sa[x].g == 'y'",
        "ai[x] == 2 || ai[2] == 3", "{'a', 'b'}[x] == 'b'", "__NodeID != __NodeID || x", "x", "-x * y", "5",
        "x not in {1, 2} && s not like 'a%' && s !~ 'q'", "a64 == {-1} || au == 5 || a32f |< {0.1, 16777216}",
        "af == {1.0, 2.0} && af &< {1.0, 2.0} && {1.0, 2.0} &< af",
        // A list of one value stays a list: {1} would be the number 1, for which &< asks
        // whether every element equals it (aj is empty in one row).
        "1..1 &< aj", "aj &< 5..5", "{1..1} == aj || aj |< {1, 1}", "u32 in {4294967295..4294967295}",
        "i64 in {-5000000000..-5000000000} || a64 &< {-1..-1}", "f64 in {2.5, 2.5} || af &< {1.0, 1.0}",
        // Computed range bounds whose text ends in a float, which must not run into "..".
        "{4, (!1.)..2} == ai", "x in {(!1.5)..y, (~x)..3}", "ai &< (!f64)..3", "{(-x)..(!0.5)} |< ai",
        "(1.5 < f64)..2 == aj",
        // Found by fuzzing: a number on the right written as a negation is no token, so
        // the left one is read in its context.
        "--222---2222222220", "x - -2222222220 > 222 - -2222222220",
        // Whole numbers folded into a float list ahead of a variable member: the folded
        // range must keep its float type when written.
        "f32 in{.1,au,1.,0}",
        // Found by fuzzing: a number negated twice folds to a signed 64-bit one, which as a
        // token would be read in the type of the number on its left.
        "i32  <= 665---4224666883", "f32   <= 665---4224666666<= 3",
        "3> 1 && 665---4224666666< 664&666166666> 4 >>i64 >= 3&32 >i64",
        // A double list with a range that ends in -0: written as 0, the list is still the
        // same, and the members that keep it double must follow.
        "4 *f32 in { .4,- 1.0, .0, -.0}",
    };
    for (const char *t : texts)
        for (bool client : {false, true}) {
            // __NodeID is left out of the evaluation: its value needs the node files.
            std::vector<Row> none;
            round_trip(t, validate, name_of_test_var, client, strstr(t, "__NodeID") ? none : rows);
        }
}

} // namespace
