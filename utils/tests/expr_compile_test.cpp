// The compiler seen from outside: every syntax and type error with its code, message and
// offset; the typing of constants by context and the folding of constant parts, read
// back from the compiled tree; memory: custom allocators, no leak on any failure, a
// block that moves while it grows, and the 64 KiB limit of its 16-bit offsets.
#include <regex.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cu_expr_regex.h"
#include "expr_test_util.h"

using namespace expr_test;

// Compiles expression texts and checks what comes back: a code and message for texts that are
// refused, and the nodes, counts and constant data of the compiled block for those that are
// accepted. Two tables drive parameterized tests, one of failures and one of printed trees, and
// many checks run in both the default and the client form, which store list elements differently.
// The memory tests hand in a counting allocator and require its live count to fall back to zero on
// success and failure alike. One test calls internal steps directly to lay out a node by hand.
extern "C" int expr_c_compile_short(const char *text, int *freed);

namespace {

// One text the compiler must refuse, together with the complete report it must leave behind.
struct ErrorCase {
    const char *text;
    // Expected twice: as the return value of the compile call and as the id of the thread's
    // current error.
    int rc;
    // The catalog's message number, which is not always the number printed in the text: 15 goes
    // with 2641-014, but 32 goes with 2641-032.
    int msgnum;
    const char *message; // the default text filled with its inserts
};

// Offsets count characters from 0. An opening bracket without its partner is reported where the
// closing one was missed: "(a" gives 2, the end of the text, and "(x]" gives 2, the place of the
// wrong bracket. A closing bracket without an opening one is reported at its own place, so "x)"
// gives 1. Messages name an operator by its symbol and not as it was typed: <> appears as !=, like
// as =?, and not in as ><.
const ErrorCase kErrors[] = {
    // The parse: missing pieces, brackets, operators the scanner cannot place.
    {"", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"    ", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"007", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"i32 == 1 2", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"x Not In (1,2)", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"(a", 4, 16, "2641-015 Syntax error. Unmatched ( near offset 2.\n"},
    {"x)", 4, 16, "2641-015 Syntax error. Unmatched ) near offset 1.\n"},
    {"(x]", 4, 16, "2641-015 Syntax error. Unmatched ( near offset 2.\n"},
    {"x |< {1, 2)", 4, 16, "2641-015 Syntax error. Unmatched { near offset 10.\n"},
    {"ai[1", 4, 16, "2641-015 Syntax error. Unmatched [ near offset 4.\n"},
    // Operators where the grammar does not put them, even where the operands would add up:
    // operands side by side, a prefix operator after an operand, an infix one before it.
    {"2={4!1.,2..}", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"{x y,} == ai", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"x ! 1", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"x ~ 1", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"ai (1)", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"(x) {1}", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"},
    {"x == * 2", 4, 14, "2641-013 Syntax error. Too few operands for operator '*'.\n"},
    {"{, 1} |< ai", 4, 14, "2641-013 Syntax error. Too few operands for operator ','.\n"},
    {"x |< {1,} && (x,)", 4, 14, "2641-013 Syntax error. Too few operands for operator ','.\n"},
    {"x == [1]", 4, 14, "2641-013 Syntax error. Too few operands for operator '['.\n"},
    {"ai[] == 1", 4, 14, "2641-013 Syntax error. Too few operands for operator '['.\n"},
    {"x == !", 4, 14, "2641-013 Syntax error. Too few operands for operator '!'.\n"},
    {"x +", 4, 14, "2641-013 Syntax error. Too few operands for operator '+'.\n"},
    {"-", 4, 14, "2641-013 Syntax error. Too few operands for operator '-'.\n"},
    {"i32 <>", 4, 14, "2641-013 Syntax error. Too few operands for operator '!='.\n"},
    {"i32 += 1", 4, 13, "2641-012 The multi-character operator near offset 4 is not a valid operator.\n"},
    {"i32 -? 1", 4, 13, "2641-012 The multi-character operator near offset 4 is not a valid operator.\n"},
    {"i32 ? 1", 4, 13, "2641-012 The multi-character operator near offset 4 is not a valid operator.\n"},
    {"a\tb", 4, 30, "2641-029 Syntax error near offset 1.\n"},
    {"'abc", 4, 30, "2641-029 Syntax error near offset 0.\n"},
    {"s == 'ab\\", 4, 30, "2641-029 Syntax error near offset 5.\n"},
    {"i32 # 1", 4, 30, "2641-029 Syntax error near offset 4.\n"},
    {"a@b == 1", 4, 30, "2641-029 Syntax error near offset 1.\n"},
    {"$d == 1", 4, 30, "2641-029 Syntax error near offset 0.\n"},
    // Numbers.
    {"08", 4, 7, "2641-006 Internal error. Constant contains a character that is not valid at offset 0.\n"},
    {"x == 0x", 4, 7, "2641-006 Internal error. Constant contains a character that is not valid at offset 5.\n"},
    {"i32 == 99999999999999999999", 4, 26, "2641-025 Constant near offset 7 is out of range.\n"},
    {"f32 == 9223372036854775808", 4, 26, "2641-025 Constant near offset 7 is out of range.\n"},
    {"-18446744073709551615 == i64", 4, 26, "2641-025 Constant near offset 1 is out of range.\n"},
    // 0.5..2 scans as 0. 5 .. 2: the number after "0." is refused there, where "0." read
    // as the text it starts runs on.
    {"0.5..2", 4, 7, "2641-006 Internal error. Constant contains a character that is not valid at offset 0.\n"},
    {"i32 |< 5..1", 13, 32, "2641-032 The range specification is not valid. The left operand must be less than or equal to the right operand.\n"},
    // Binary and handle constants.
    {"b == '0x012'", 4, 2, "2641-001 Binary constant does not have an even number of characters near \"\".\n"},
    {"b == '0x0102 0x123 0x01'", 4, 2, "2641-001 Binary constant does not have an even number of characters near \" 0x01\".\n"},
    {"b == '12'", 4, 24, "2641-023 Error in binary constant. A value of either \"0x\" or \"0X\" was expected.\n"},
    {"b == '0x1g'", 4, 25, "2641-024 A character was encountered in the binary constant near \"g\" that is not valid.\n"},
    {"b == '0x01 0x0z 0x'", 4, 25, "2641-024 A character was encountered in the binary constant near \"z 0x\" that is not valid.\n"},
    {"ab |< {'0x01', '0x1'}", 4, 2, "2641-001 Binary constant does not have an even number of characters near \"\".\n"},
    {"h == '0x1 0x2'", 4, 5, "2641-004 Too few values specified for resource handle constant near \"0x2\".\n"},
    {"h == '0x10000 0x0 0x0 0x0 0x0 0x0'", 4, 4, "2641-003 The hex value specified near \"0x10000 0x\" in resource handle constant is not valid.\n"},
    {"h == '0x1 0x2 0x3 0x4 0x5 0x100000000'", 4, 4, "2641-003 The hex value specified near \"0x10000000\" in resource handle constant is not valid.\n"},
    {"h == '0x 0x2 0x3 0x4 0x5 0x6'", 4, 4, "2641-003 The hex value specified near \"0x 0x2 0x3\" in resource handle constant is not valid.\n"},
    {"h == '1 2 3 4 5 6'", 4, 3, "2641-002 Error in resource handle constant near \"1 2 3 4 5 \". A value starting with either \"0x\" or \"0X\" was expected.\n"},
    {"ah |< {'0x1 0x2 0x3 0x4 0x5 0x6', 'bad'}", 4, 3, "2641-002 Error in resource handle constant near \"bad\". A value starting with either \"0x\" or \"0X\" was expected.\n"},
    // Names and fields.
    {"unknown == 1", 2, 6, "2641-005 The variable name \"unknown\" is not recognized.\n"},
    {"_private == 1", 2, 6, "2641-005 The variable name \"_private\" is not recognized.\n"},
    {"i32 == 1e", 4, 15, "2641-014 Syntax error. Missing operators or operands.\n"}, // 1, then the name e
    {"sd.nofield == 1", 2, 6, "2641-005 The variable name \"nofield\" is not recognized.\n"},
    {"sa[i32].nofield == 1", 2, 6, "2641-005 The variable name \"nofield\" is not recognized.\n"},
    {"sd.f.g == 1", 2, 6, "2641-005 The variable name \"f\" is not recognized.\n"}, // . binds right
    {"i32.f == 1", 4, 8, "2641-007 The left operand for operator '.' is not valid.\n"},
    {"(sd.f).g == 1", 4, 8, "2641-007 The left operand for operator '.' is not valid.\n"},
    {"sa.f == 1", 4, 8, "2641-007 The left operand for operator '.' is not valid.\n"},
    {"sd.'f' == 1", 4, 27, "2641-026 The right operand for the '.' operator is not valid.\n"},
    // Operand types.
    {"s + 1", 22, 9, "2641-008 The left operand data type is not valid for the '+' operator.\n"},
    {"i32 + s", 22, 10, "2641-009 The right operand data type is not valid for the '+' operator.\n"},
    {"f64 % 2", 22, 9, "2641-008 The left operand data type is not valid for the '%' operator.\n"},
    {"i32 << 1.5", 22, 10, "2641-009 The right operand data type is not valid for the '<<' operator.\n"},
    {"!s", 22, 10, "2641-009 The right operand data type is not valid for the '!' operator.\n"},
    {"~f32", 22, 10, "2641-009 The right operand data type is not valid for the '~' operator.\n"},
    {"-s == 1", 22, 10, "2641-009 The right operand data type is not valid for the '-' operator.\n"},
    {"i32 && s", 22, 10, "2641-009 The right operand data type is not valid for the '&&' operator.\n"},
    {"s =~ 1", 22, 10, "2641-009 The right operand data type is not valid for the '=~' operator.\n"},
    {"x like 'a'", 22, 9, "2641-008 The left operand data type is not valid for the '=?' operator.\n"},
    {"ai[s] == 1", 22, 10, "2641-009 The right operand data type is not valid for the '[' operator.\n"},
    {"i32[1] == 1", 22, 9, "2641-008 The left operand data type is not valid for the '[' operator.\n"},
    {"f64 .. 2", 22, 9, "2641-008 The left operand data type is not valid for the '..' operator.\n"},
    {"sd == sd", 22, 9, "2641-008 The left operand data type is not valid for the '==' operator.\n"},
    {"sa[i32].inner == 1", 22, 10, "2641-009 The right operand data type is not valid for the '.' operator.\n"},
    {"i32 == s", 22, 11, "2641-010 The operands are incompatible for operator '=='.\n"},
    {"i32 == 'x'", 22, 11, "2641-010 The operands are incompatible for operator '=='.\n"},
    {"b == 1", 22, 11, "2641-010 The operands are incompatible for operator '=='.\n"},
    {"s |< {1, 2}", 22, 11, "2641-010 The operands are incompatible for operator '|<'.\n"},
    {"as == {1}", 22, 11, "2641-010 The operands are incompatible for operator '=='.\n"},
    {"x not in 'a'", 22, 11, "2641-010 The operands are incompatible for operator '><'.\n"},
    {"{1, 2}[0] == 1", 4, 11, "2641-010 The operands are incompatible for operator '['.\n"},
    // The result.
    {"s", 4, 19, "2641-018 Expression has no operators, or the data type of the expression result is not valid.\n"},
    {"sd", 4, 19, "2641-018 Expression has no operators, or the data type of the expression result is not valid.\n"},
    {"{1, 2}", 4, 19, "2641-018 Expression has no operators, or the data type of the expression result is not valid.\n"},
    {"'abc' == 'abc' , 1", 4, 19, "2641-018 Expression has no operators, or the data type of the expression result is not valid.\n"},
};

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, CodeMessageAndInserts)
{
    const ErrorCase &c = GetParam();
    // Both forms must report a bad text in the same way, so each row is compiled twice.
    for (unsigned form : {0u, unsigned{CU_EXPR_CLIENT_FORM}}) {
        // A marker that is never dereferenced. Comparing against it, and not against null, also
        // catches a failing compile that stores null in the result.
        void *expr = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(cu_comp_expr_1(c.text, form, validate, nullptr, &expr), c.rc) << c.text;
        EXPECT_EQ(expr, reinterpret_cast<void *>(0x1)) << "nothing is handed out";
        // Read straight after the call, because a later successful compile would reset the
        // thread's error.
        Error e = current_error();
        EXPECT_EQ(e.id, c.rc);
        EXPECT_EQ(e.msgnum, c.msgnum) << c.text;
        EXPECT_EQ(e.catalog, "zt_cu.cat");
        EXPECT_EQ(e.set, 1);
        EXPECT_EQ(e.text, c.message) << c.text;
    }
}

// Tests are named by row index, so a row inserted in the middle renumbers the ones after it, which
// matters to anyone filtering by name.
INSTANTIATE_TEST_SUITE_P(Compile, ErrorTable, ::testing::ValuesIn(kErrors));

TEST(Compile, LongNamesAreRefusedWhole)
{
    // 256 characters and a terminator do not fit a 256-byte buffer, so the message shows whether
    // the name is quoted uncut.
    std::string name(256, 'n');
    // The result pointer may be null: the text is still checked in full and the same code comes
    // back.
    EXPECT_EQ(cu_comp_expr_1((name + " == 1").c_str(), 0, validate, nullptr, nullptr), 2);
    EXPECT_EQ(current_error().text, "2641-005 The variable name \"" + name + "\" is not recognized.\n");
}

TEST(Compile, InvalidPatternReportsRegcompCode)
{
    regex_t re;
    // The expected code is taken from the C library's own regcomp, so the test does not depend on
    // the number a platform gives to an unmatched parenthesis.
    int code = regcomp(&re, "(", REG_EXTENDED | REG_NOSUB);
    ASSERT_NE(code, 0);
    EXPECT_EQ(cu_comp_expr_1("name =~ '('", 0, validate, nullptr, nullptr), 4);
    Error e = current_error();
    EXPECT_EQ(e.msgnum, 33);
    EXPECT_EQ(e.text, "2641-033 The regular expression is not valid, and the resulting error code from regcomp() is " +
                          std::to_string(code) + "\n");
}

// A pattern's program is bounded by construction (expr_regex_test.cpp holds the patterns
// the C library took seconds to minutes over, which compile here at once): only a
// pattern whose counts would pass the bound is refused, as too large (REG_ESPACE), and
// every pattern taken before is taken still.
TEST(Compile, PatternsPastTheBoundOnTheirProgramAreRefused)
{
    // Nested counts multiply and neighbouring ones add: the first pattern asks for 99 * 99 * 99 =
    // 970299 copies, the second for 99 * 99 + 30000 = 39801, the third for 65534. The bound is
    // thus on the whole pattern, not on a single count; 99 * 99 = 9801 copies alone are in the
    // accepted list below.
    const char *refused[] = {"name =~ '((a{99}){99}){99}'", "name =~ '(a{99}){99}x{30000}'",
                             "name =~ 'x{32767}y{32767}'"};
    for (const char *text : refused) {
        EXPECT_EQ(cu_comp_expr_1(text, 0, validate, nullptr, nullptr), 4) << text;
        EXPECT_EQ(current_error().text,
                  "2641-033 The regular expression is not valid, and the resulting error code from regcomp() is " +
                      std::to_string(REG_ESPACE) + "\n")
            << text;
    }
    const char *accepted[] = {"name =~ '[a-z]{1,255}'", "name =~ '(ab|cd)+x[]+]{2,}\\{3}'",
                              "name =~ '(a{99}){99}'", "name =~ '[[:alpha:]]+'",
                              "name =~ '(a|b*)+'", "name =~ '([a-z]+,)*[a-z]+'", "name =~ '(a*){1000}'",
                              "name =~ '^a*+++$'", "name =~ '^([a-z]+,)*[a-z]+$'", "name =~ 'a*+++++'",
                              "name =~ '(ab?c?)+d?'", "name =~ 'a?????++*'",
                              "name =~ 'x?++*+++++'",
                              // Refused as too costly for the C library before.
                              "name =~ 'a++++++++++++++++++++++++'", "name =~ '^a*+++++'",
                              "name =~ '(a*+){2000}'", "name =~ 'x????++*++y????++*++'"};
    for (const char *text : accepted) {
        void *expr = nullptr;
        EXPECT_EQ(cu_comp_expr_1(text, 0, validate, nullptr, &expr), 0) << text;
        // Flags 0 match the compile call, which was given no memory table.
        cu_free_expr_1(expr, 0);
    }
}

TEST(Compile, FlagsAndMemoryTables)
{
    void *expr = nullptr;
    // A flag bit the compiler does not know is an error with a code of its own, not something to
    // ignore.
    EXPECT_EQ(cu_comp_expr_1("x == 1", 0x10, validate, nullptr, &expr), 9);
    EXPECT_EQ(current_error().text, "2641-027 Unrecognized option specified.\n");
    // One missing function is enough for the table to be refused; a null table under the same flag
    // gives the same code.
    cu_mem_funcs_t partial = {malloc, free, nullptr};
    EXPECT_EQ(cu_comp_expr_1("x == 1", CU_EXPR_MEM_FUNCS, validate, nullptr, &expr, &partial), 10);
    EXPECT_EQ(current_error().text, "2641-028 A function pointer for the specified cu_mem_func_t structure is missing.\n");
    EXPECT_EQ(cu_comp_expr_1("x == 1", CU_EXPR_MEM_FUNCS, validate, nullptr, &expr, nullptr), 10);
    // Freeing checks its table as well, even when there is no block to free.
    EXPECT_EQ(cu_free_expr_1(nullptr, CU_EXPR_MEM_FUNCS, &partial), 10);
    // None of the refused calls above may have stored anything in the result.
    EXPECT_EQ(expr, nullptr);
    // "@" inside names and "$" in front of one only under their flags.
    EXPECT_EQ(cu_comp_expr_1("a@b == 1", CU_EXPR_AT_IN_NAMES, validate, nullptr, nullptr), 0);
    EXPECT_EQ(cu_comp_expr_1("$d == 1", CU_EXPR_DOLLAR_NAME, validate, nullptr, nullptr), 0);
    // The flags reach no further than described: "@" still cannot begin a name, and "$" still
    // cannot stand inside one.
    EXPECT_EQ(cu_comp_expr_1("@a == 1", CU_EXPR_AT_IN_NAMES, validate, nullptr, nullptr), 4);
    EXPECT_EQ(cu_comp_expr_1("x$d == 1", CU_EXPR_DOLLAR_NAME, validate, nullptr, nullptr), 4);
}

TEST(Compile, SuccessClearsTheError)
{
    EXPECT_EQ(cu_comp_expr_1("unknown", 0, validate, nullptr, nullptr), 2);
    // A lone numeric variable is a complete expression, unlike the lone string in the error table.
    // Its success must wipe the error left by the call before it.
    EXPECT_EQ(cu_comp_expr_1("x", 0, validate, nullptr, nullptr), 0);
    EXPECT_EQ(current_error().id, 0);
}

// ---- The shape of the compiled tree: precedence, associativity, keywords, folding.

struct ShapeCase {
    const char *text;
    // The tree printed with the operator first. A suffix shows the type a constant was given: 5u
    // is unsigned 32-bit, 5L signed and 5UL unsigned 64-bit, 1.5f a 32-bit float and 1.5 a 64-bit
    // one.
    const char *tree;
};

// Grouping differs from C in places. Chains of ==, and products with % in them, group from the
// right, so 7 % 3 * 2 means 7 % 6, which is 1, where C gives 2; - and / group from the left.
// Constant integer lists are sorted and neighbours joined: {3, 1, 2, 7..9} becomes 1..3 and 7..9.
// The {3} after NOT IN becomes the plain constant 3, while a list holding a variable stays a comma
// operator to be evaluated later.
const ShapeCase kShapes[] = {
    {"i32 - u32 - i64", "(- (- i32 u32) i64)"},
    {"i32 / u32 * i64", "(* (/ i32 u32) i64)"},
    {"i32 % u32 * i64", "(% i32 (* u32 i64))"},
    {"i32 * u32 % i64", "(* i32 (% u32 i64))"},
    {"i32 % u32 % i64", "(% i32 (% u32 i64))"},
    {"i32 == u32 == i64", "(== i32 (== u32 i64))"},
    {"i32 + u32 << 2 < 5 == 1 & 3 ^ 4 | 5 && 6 || 7",
     "(|| (&& (| (^ (& (== (< (<< (+ i32 u32) 2u) 5u) 1u) 3u) 4u) 5u) 6u) 7u)"},
    {"!i32 == u32", "(== (! i32) u32)"},
    {"-i32 * 2", "(* (neg i32) 2)"},
    {"~i32 + 1", "(+ (~ i32) 1)"},
    {"i32 - -5", "(- i32 -5)"},
    {"i32 - - 5", "(- i32 -5)"},
    {"+5", "5"},
    {"i32 + +5", "(+ i32 5)"},
    {"-5", "-5"},
    {"- -5", "5"},
    {"ai[1] - 2", "(- ai[1] 2)"},
    {"ai[x] - 2", "(- ([ ai x) 2)"},
    {"ai[-1] == 0", "(== ([ ai -1) 0)"}, // an index that reads as "none" stays an operator
    {"i32 = 1", "(== i32 1)"},
    {"i32 <> 1", "(!= i32 1)"},
    {"name ?= 'x'", "(=~ name 'x')"},
    {"name like 'x' and not (i32 in (1, 2)) or i32 NOT IN {3}",
     "(|| (&& (=? name 'x') (! (|< i32 {1..2}))) (>< i32 3))"},
    {"name NOT like 'x' AND i32 not IN {3} OR name not LIKE 'y'",
     "(|| (&& (!? name 'x') (>< i32 3)) (!? name 'y'))"},
    {"not i32", "(! i32)"},
    {"i32 |< 1..5", "(|< i32 {1..5})"},
    {"i32 |< {3, 1, 2, 7..9}", "(|< i32 {1..3,7..9})"},
    {"i32 |< {1, y}", "(|< i32 (, 1 y))"},
    {"i32 |< x..y", "(|< i32 (.. x y))"},
    {"i32 &< {1, 1}", "(&< i32 {1..1})"},
    {"sd.f == 1", "(== sd.f 1)"},
    {"sa[2].f == 1", "(== sa[2].f 1)"},
    {"sa[i32].f == 1", "(== (. ([ sa i32) sa.f) 1)"},
    {"(sd.arr)[3] == 1", "(== sd.arr[3] 1)"},
    {"__NodeID == 1", "(== __NodeID 1UL)"},
    {"i32 == 0x10", "(== i32 16)"},
    {"i32 == 017", "(== i32 15)"},
    {"i32 == 09.5", "(== i32 9.5f)"},
    {"i32 == 1.5e3", "(== i32 1500f)"},
};

class ShapeTable : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTable, Tree)
{
    Compiled c(GetParam().text);
    // A failed compile has no tree to print, so the test stops here and shows the error instead.
    ASSERT_EQ(c.rc(), 0) << GetParam().text << ": " << current_error().text;
    EXPECT_EQ(tree(c), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Compile, ShapeTable, ::testing::ValuesIn(kShapes));

// ---- Typing by context, counts and folding.

TEST(Compile, ConstantsTakeTheTypeOfTheirContext)
{
    // 3000000000 is above the signed 32-bit maximum of 2147483647 but below the unsigned one, so
    // it turns unsigned beside i32, 64-bit beside i64 and float beside f32; 5000000000 fits
    // neither 32-bit type and becomes 64-bit. A fraction is a 32-bit float beside i32 and a 64-bit
    // one beside i64. In lists, {1, 2} beside f32 stays integer and joins into 1..2, whereas one
    // fraction in {1, 2.5} turns both elements into floats.
    struct {
        const char *text;
        const char *tree;
    } cases[] = {
        {"i32 == 3000000000", "(== i32 3000000000u)"},
        {"3000000000 == i32", "(== 3000000000u i32)"},
        {"i64 == 3000000000", "(== i64 3000000000L)"},
        {"f32 == 3000000000", "(== f32 3e+09f)"},
        {"f64 == 7", "(== f64 7)"},
        {"u32 == 5", "(== u32 5u)"},
        {"u32 == 0x100000000", "(== u32 4294967296L)"},
        {"i64 == 0xFFFFFFFFFFFFFFFF", "(== i64 18446744073709551615UL)"},
        {"u64 == 1", "(== u64 1UL)"},
        {"i32 == 5000000000", "(== i32 5000000000L)"},
        {"i32 == 1.5", "(== i32 1.5f)"},
        {"i64 == 1.5", "(== i64 1.5)"},
        {"af |< {1, 2.5}", "(|< af {1f..1f,2.5f..2.5f})"},
        {"f32 |< {1, 2}", "(|< f32 {1..2})"},
        {"u64 |< {1, 3}", "(|< u64 {1..1,3..3})"},
        // A negated literal keeps its value whatever type its digits were read as.
        {"i64 == -3000000000", "(== i64 -3000000000L)"},
        {"i32 == -2147483648", "(== i32 -2147483648)"},
        {"i64 == -9223372036854775808", "(== i64 -9223372036854775808L)"},
    };
    for (auto &c : cases) {
        Compiled e(c.text);
        ASSERT_EQ(e.rc(), 0) << c.text << ": " << current_error().text;
        EXPECT_EQ(tree(e), c.tree) << c.text;
    }
}

TEST(Compile, HeaderCounts)
{
    Compiled attr("Attr");
    ASSERT_EQ(attr.rc(), 0);
    EXPECT_EQ(attr.root()->kind, CU_NODE_VARIABLE);
    EXPECT_EQ(attr.header()->operator_count, 0);
    EXPECT_EQ(attr.header()->variable_count, 1);
    EXPECT_EQ(attr.header()->constant_count, 0);
    // This is not the number of variables: one name gives 20 here, the four uses further down give
    // 1001, and __NodeID or an expression of constants gives 0.
    EXPECT_EQ(attr.header()->value_count, 20u);
    // Depth counts the steps below the root, so a lone node has depth 0.
    EXPECT_EQ(attr.header()->max_depth, 0);

    Compiled neg("-5");
    ASSERT_EQ(neg.rc(), 0);
    EXPECT_EQ(neg.root()->kind, CU_NODE_CONSTANT);
    EXPECT_EQ(neg.root()->type, ZT_INT32);
    EXPECT_EQ(*static_cast<zt_int32_t *>(neg.root()->value), -5);
    // The minus sign was folded into the constant and no operator node remains, but the count
    // still records what the text contained.
    EXPECT_EQ(neg.header()->operator_count, 1);
    EXPECT_EQ(neg.header()->constant_count, 1);

    // Uses are counted, not distinct names: x, big, y and x again make 4 variables. The operators
    // are ==, &&, >, ||, |< and the two commas of the list, 7 in all. Depth 4 also comes from the
    // list before it is folded: below || stand |<, a comma, another comma and then a constant.
    Compiled mix("x == 1 && big > y || x |< {1, 2, 3}");
    ASSERT_EQ(mix.rc(), 0);
    EXPECT_EQ(mix.header()->value_count, 1001u);
    EXPECT_EQ(mix.header()->variable_count, 4);
    EXPECT_EQ(mix.header()->constant_count, 4);
    EXPECT_EQ(mix.header()->operator_count, 7);
    EXPECT_EQ(mix.header()->max_depth, 4);

    Compiled special("__NodeID == 1");
    ASSERT_EQ(special.rc(), 0);
    EXPECT_EQ(special.header()->value_count, 0u);
    EXPECT_EQ(special.header()->variable_count, 1);
    cu_expr_node_t *var = special.node(cu_as_op(special.root())->left);
    EXPECT_EQ(var->type, ZT_UINT64);
    // The built-in variable has an id with the top bit set, far outside the range value_count
    // describes. The cast compares it as unsigned, because as a signed 32-bit number it would be
    // negative.
    EXPECT_EQ(static_cast<zt_uint32_t>(cu_as_var(var)->variable_id), 0x80000000u);

    Compiled none("1 == 1");
    ASSERT_EQ(none.rc(), 0);
    EXPECT_EQ(none.header()->value_count, 0u);
    EXPECT_EQ(none.header()->flags, 0u);
    // The block records in its header that it was compiled in the client form, while the default
    // form leaves the flags at 0.
    Compiled client("1 == 1", CU_EXPR_CLIENT_FORM);
    EXPECT_EQ(client.header()->flags, unsigned{CU_EXPR_CLIENT_FORM});
}

TEST(Compile, SubscriptsAndFieldsFoldIntoTheVariable)
{
    // A constant index leaves no subscript operator behind. The variable node takes over the index
    // and the element type, while declared_type still says what the name itself was declared as.
    // An index or field that does not apply reads -1, which is why ai[-1] in the shape table
    // cannot be folded this way.
    Compiled a("ai[2] == 1");
    ASSERT_EQ(a.rc(), 0);
    auto *v = cu_as_var(a.node(cu_as_op(a.root())->left));
    EXPECT_EQ(v->hdr.kind, CU_NODE_VARIABLE);
    EXPECT_EQ(v->hdr.type, ZT_INT32);
    EXPECT_EQ(v->declared_type, unsigned{ZT_INT32_ARRAY});
    EXPECT_EQ(v->element_index, 2);
    EXPECT_EQ(v->sd_index, -1);
    EXPECT_EQ(v->field_id, -1);

    // A constant field access folds in the same way: the node takes the type of field g, a string,
    // and declared_type still names the structure.
    Compiled s("sd.g == 'x'");
    ASSERT_EQ(s.rc(), 0);
    v = cu_as_var(s.node(cu_as_op(s.root())->left));
    EXPECT_EQ(v->hdr.type, ZT_CHAR_PTR);
    EXPECT_EQ(v->declared_type, unsigned{ZT_SD_PTR});
    EXPECT_EQ(v->field_id, 1);

    // The index is a variable, so neither the subscript nor the field can be folded: both
    // operators stay in the tree, the subscript as the left operand of the dot.
    Compiled sa("sa[i32].arr |< {4}");
    ASSERT_EQ(sa.rc(), 0);
    cu_expr_node_t *dot = sa.node(cu_as_op(sa.root())->left);
    ASSERT_EQ(dot->kind, CU_NODE_OPERATOR);
    EXPECT_EQ(cu_as_op(dot)->op, unsigned{CU_OP_DOT});
    EXPECT_EQ(dot->type, ZT_INT32_ARRAY);
    auto *field = cu_as_var(sa.node(cu_as_op(dot)->right));
    // The field's node repeats the id of the variable it belongs to, sa, and adds the field's own
    // number, so it can be resolved without looking at the subscript beside it.
    EXPECT_EQ(field->variable_id, 15);
    EXPECT_EQ(field->field_id, 2);
    cu_expr_node_t *sub = sa.node(cu_as_op(dot)->left);
    EXPECT_EQ(cu_as_op(sub)->op, unsigned{CU_OP_SUBSCRIPT});
    EXPECT_EQ(sub->type, ZT_SD_PTR);
    // Parent links are offsets from the start of the block and not addresses, so they stay valid
    // when the block moves.
    EXPECT_EQ(sub->parent, cu_node_off(sa.block(), dot));
    EXPECT_EQ(sa.header()->variable_count, 2) << "field names do not count";
    // The three operators are the subscript, the dot and |<; the two variables are sa and i32.
    EXPECT_EQ(sa.header()->operator_count, 3);
    EXPECT_EQ(s.header()->operator_count, 2);
    EXPECT_EQ(s.header()->variable_count, 1);
    EXPECT_EQ(a.header()->operator_count, 2) << "a folded subscript counts";
    EXPECT_EQ(a.header()->constant_count, 2) << "so does its index";
}

TEST(Compile, ListsOfStringsInBothForms)
{
    for (unsigned form : {0u, unsigned{CU_EXPR_CLIENT_FORM}}) {
        // Unlike integers, strings are neither sorted nor merged: 'b' stands twice in the text and
        // twice in the result, and the node is not marked as a list of ranges.
        Compiled c("as |< {'b', 'abc', 'b', ''}", form);
        ASSERT_EQ(c.rc(), 0);
        cu_expr_node_t *list = c.node(cu_as_op(c.root())->right);
        ASSERT_EQ(list->kind, CU_NODE_CONSTANT);
        EXPECT_EQ(list->type, ZT_CHAR_PTR_ARRAY);
        EXPECT_FALSE(list->node_flags & CU_NODE_RANGE_LIST);
        auto *arr = static_cast<zt_array_t *>(list->value);
        ASSERT_EQ(arr->element_count, 4u);
        const char *want[] = {"b", "abc", "b", ""};
        // The bounds of the list's own node, used below to show that no string lies outside it.
        auto *lo = reinterpret_cast<unsigned char *>(list), *hi = lo + list->size;
        for (zt_uint32_t k = 0; k < 4; ++k) {
            const char *got;
            if (form) {
                // In the client form a slot holds the string's address. In the default form its
                // first four bytes hold an offset from the start of the array, which needs no
                // correction when the block is moved. Copying the bytes out avoids reading the
                // slot through a type it was not stored as.
                memcpy(&got, &arr->elements[k], sizeof got);
            } else {
                zt_uint32_t off;
                memcpy(&off, &arr->elements[k], 4);
                got = reinterpret_cast<const char *>(arr) + off;
            }
            EXPECT_GE(reinterpret_cast<const unsigned char *>(got), lo);
            EXPECT_LT(reinterpret_cast<const unsigned char *>(got), hi) << "the data lies in the node";
            EXPECT_STREQ(got, want[k]);
        }
    }
}

TEST(Compile, StringEscapes)
{
    // A backslash before a quote or another backslash is dropped, but before any other character,
    // as in \x, it stays in the string. Single and double quotes both delimit strings, and an
    // escaped quote does not end one.
    Compiled c(R"(s == 'a\'b\"c\\d\x' || s == "q\"")");
    ASSERT_EQ(c.rc(), 0);
    cu_expr_node_t *left = c.node(cu_as_op(c.root())->left);
    EXPECT_STREQ(static_cast<char *>(c.node(cu_as_op(left)->right)->value), "a'b\"c\\d\\x");
    cu_expr_node_t *right = c.node(cu_as_op(c.root())->right);
    EXPECT_STREQ(static_cast<char *>(c.node(cu_as_op(right)->right)->value), "q\"");
}

TEST(Compile, BinaryAndHandleConstants)
{
    // Blanks before, between and after the groups are skipped, the prefix may be 0x or 0X, and the
    // groups are joined: two bytes from the first and one from the second make a length of 3.
    Compiled b("b == ' 0x0102 0X03  '");
    ASSERT_EQ(b.rc(), 0);
    auto *bin = static_cast<zt_binary_t *>(b.node(cu_as_op(b.root())->right)->value);
    ASSERT_EQ(bin->length, 3u);
    EXPECT_EQ(bin->data[0], 0x01);
    EXPECT_EQ(bin->data[1], 0x02);
    EXPECT_EQ(bin->data[2], 0x03);
    Compiled empty("b == ''");
    ASSERT_EQ(empty.rc(), 0);
    EXPECT_EQ(static_cast<zt_binary_t *>(empty.node(cu_as_op(empty.root())->right)->value)->length, 0u);

    // A handle is read as six numbers, and whatever follows the sixth is ignored.
    Compiled h("h == '0x1 0x2  0x3 0x4 0x5 0x6 trailing'");
    ASSERT_EQ(h.rc(), 0);
    cu_expr_node_t *hn = h.node(cu_as_op(h.root())->right);
    EXPECT_EQ(hn->type, ZT_RSRC_HANDLE_PTR);
    auto *rh = static_cast<zt_resource_handle_t *>(hn->value);
    // The first two numbers are 16 bits wide and share the header, the first in the low half: 0x1
    // and 0x2 give 0x00020001. That is also why the error table expects 0x10000 to be refused in
    // first place.
    EXPECT_EQ(rh->header, 0x00020001u);
    EXPECT_EQ(rh->id.id1, 3u);
    EXPECT_EQ(rh->id.id2, 4u);
    EXPECT_EQ(rh->id.id3, 5u);
    EXPECT_EQ(rh->id.id4, 6u);
}

// Reads element k of a constant binary or handle array in either form.
const void *element(const cu_expr_node_t *n, zt_uint32_t k, unsigned form)
{
    auto *arr = static_cast<const zt_array_t *>(n->value);
    // Any non-zero form means the client form. The accessor must match the form the block was
    // compiled in, since one kind of slot holds an address and the other an offset.
    return form ? cu_expr::ZtForm::datum(arr, k) : cu_expr::PmsgForm::datum(arr, k);
}

TEST(Compile, StringListsBecomeBinaryAndHandleArrays)
{
    for (unsigned form : {0u, unsigned{CU_EXPR_CLIENT_FORM}}) {
        Compiled b("ab |< {'0x0102', '0xFF'}", form);
        ASSERT_EQ(b.rc(), 0);
        cu_expr_node_t *n = b.node(cu_as_op(b.root())->right);
        EXPECT_EQ(n->type, ZT_BINARY_PTR_ARRAY);
        auto *b0 = static_cast<const zt_binary_t *>(element(n, 0, form));
        auto *b1 = static_cast<const zt_binary_t *>(element(n, 1, form));
        ASSERT_EQ(b0->length, 2u);
        EXPECT_EQ(b0->data[0], 0x01);
        EXPECT_EQ(b0->data[1], 0x02);
        ASSERT_EQ(b1->length, 1u);
        EXPECT_EQ(b1->data[0], 0xFF);

        // The list stands on the left here: its strings are converted to suit the other operand,
        // whichever side that is on.
        Compiled h("{'0x1 0x2 0x3 0x4 0x5 0x6', '0xa 0xb 0xc 0xd 0xe 0xf'} |< h", form);
        ASSERT_EQ(h.rc(), 0);
        n = h.node(cu_as_op(h.root())->left);
        EXPECT_EQ(n->type, ZT_RSRC_HANDLE_PTR_ARRAY);
        // The second element is read because the first could be right even if the distance between
        // elements were wrong. Its header comes from 0xa and 0xb.
        auto *h1 = static_cast<const zt_resource_handle_t *>(element(n, 1, form));
        EXPECT_EQ(h1->header, 0x000B000Au);
        EXPECT_EQ(h1->id.id4, 0xFu);
    }
}

// A string array whose binaries need more room than the strings had is copied into a
// new node; one whose binaries fit is converted in place; both read the same.
TEST(Compile, BinaryConversionInPlaceOrInANewNode)
{
    for (unsigned form : {0u, unsigned{CU_EXPR_CLIENT_FORM}}) {
        for (bool tight : {false, true}) {
            // The compiler state is set up by hand, because a text gives no control over how
            // tightly the strings are packed, and that decides which path the conversion takes.
            cu_expr_compiler st{&cu_expr_std_mem, form, cu_expr_optab(form), nullptr, {0, &cu_expr_std_mem, 0, nullptr}};
            // Three strings "", "0x", "0x01" plus an absent element; packed with no padding
            // when tight, so the binaries (4 bytes at least each) cannot fit.
            const char *strs[] = {"", "0x", "0x01"};
            // With their terminators the strings take 1, 3 and 5 bytes, 9 in all, while three
            // binaries of at least 4 bytes need 12 or more. The 64 bytes of the other case leave
            // ample room.
            size_t data = tight ? 1 + 3 + 5 : 64;
            zt_uint16_t off;
            // The size is made up of the node's fixed part, 8 bytes for the array's count, four
            // slots of 8 bytes and the string data.
            ASSERT_EQ(cu_expr_alloc_node(&st, CU_CONST_DATA + 8 + 4 * 8 + data, CU_NODE_CONSTANT, ZT_CHAR_PTR_ARRAY, &off), 0);
            cu_expr_node_t *n = cu_node_at(st.block, off);
            // The array lies inside the node itself, so the value has to point there before
            // anything is written through it.
            n->value = cu_const_data(n);
            auto *arr = static_cast<zt_array_t *>(n->value);
            arr->element_count = 4;
            char *cursor = reinterpret_cast<char *>(arr) + 8 + 4 * 8;
            // Only three of the four slots are filled from strings; the fourth is set to null
            // afterwards and stands for the absent element.
            for (zt_uint32_t k = 0; k < 3; ++k) {
                strcpy(cursor, strs[k]);
                if (form)
                    cu_expr::ZtForm::set(arr, k, cursor, 0);
                else
                    cu_expr::PmsgForm::set(arr, k, cursor, 0);
                cursor += strlen(strs[k]) + 1;
            }
            if (form)
                cu_expr::ZtForm::set(arr, 3, nullptr, 0);
            else
                cu_expr::PmsgForm::set(arr, 3, nullptr, 0);
            // The conversion takes the offset by address and may replace it, so the old one is
            // kept for the comparison.
            zt_uint16_t conv = off;
            ASSERT_EQ(st.optab->convert_sa2ba(&st, &conv), 0);
            EXPECT_EQ(conv != off, tight) << "a new node exactly when the binaries do not fit";
            // The node is looked up again from the block and the offset. Adding a node may have
            // moved the block, after which n and arr would point into memory no longer in use.
            cu_expr_node_t *c = cu_node_at(st.block, conv);
            EXPECT_EQ(c->type, ZT_BINARY_PTR_ARRAY);
            EXPECT_EQ(static_cast<zt_array_t *>(c->value)->element_count, 4u);
            // The empty string and a bare 0x both convert to a binary of no bytes, which is not
            // the same as an absent element.
            EXPECT_EQ(static_cast<const zt_binary_t *>(element(c, 0, form))->length, 0u);
            EXPECT_EQ(static_cast<const zt_binary_t *>(element(c, 1, form))->length, 0u);
            auto *b2 = static_cast<const zt_binary_t *>(element(c, 2, form));
            ASSERT_EQ(b2->length, 1u);
            EXPECT_EQ(b2->data[0], 1);
            EXPECT_EQ(element(c, 3, form), nullptr) << "an absent element stays absent";
            if (tight) {
                // The replaced node stays in the block and is marked, so a walk that steps from
                // node to node by size still gets past it.
                EXPECT_EQ(cu_node_at(st.block, off)->kind, CU_NODE_SET_ASIDE);
            }
            // The block was built without the public compile call, so it is released through the
            // internal function and the allocator held in the state.
            cu_expr_release(st.mem, st.block);
        }
    }
}

TEST(Compile, PatternsAreCompiledOnceUnlessTheyAreAStar)
{
    // A lone star is not compiled as a regular expression: the node keeps the plain text, has no
    // pattern flag, and the header's state shows no patterns.
    Compiled star("name =~ '*'");
    ASSERT_EQ(star.rc(), 0);
    cu_expr_node_t *p = star.node(cu_as_op(star.root())->right);
    EXPECT_FALSE(p->node_flags & CU_NODE_PATTERN);
    EXPECT_STREQ(static_cast<char *>(p->value), "*");
    EXPECT_EQ(star.header()->state & CU_EXPR_STATE_PATTERNS, 0u);

    Compiled re("name !~ 'a.c' && name like 'a%'");
    ASSERT_EQ(re.rc(), 0);
    cu_expr_node_t *match = re.node(cu_as_op(re.root())->left);
    p = re.node(cu_as_op(match)->right);
    // With this flag set, value points to a compiled pattern and not to characters. Code that
    // wants the text has to take it from the node's data area, as the check further down does.
    EXPECT_TRUE(p->node_flags & CU_NODE_PATTERN);
    // The step budget is passed by address, and both searches are given the same counter.
    uint64_t steps = cu_expr::kRegexEvalSteps;
    EXPECT_EQ(cu_expr::regex_search(static_cast<cu_expr::Regex *>(p->value), "abc", &steps), cu_expr::kRegexMatch);
    EXPECT_EQ(cu_expr::regex_search(static_cast<cu_expr::Regex *>(p->value), "abd", &steps), cu_expr::kRegexNoMatch);
    EXPECT_STREQ(static_cast<char *>(cu_const_data(p)), "a.c") << "the text stays in the node";
    EXPECT_NE(re.header()->state & CU_EXPR_STATE_PATTERNS, 0u);
    // The operand of like is matched in its own notation, with % in it, so it stays a plain string
    // without a compiled pattern.
    cu_expr_node_t *like = re.node(cu_as_op(re.root())->right);
    EXPECT_FALSE(re.node(cu_as_op(like)->right)->node_flags & CU_NODE_PATTERN);
}

// ---- Memory.

class Memory : public ::testing::Test {
protected:
    // The allocator's counters and switches are static. Resetting them before and after each test
    // keeps a planned failure or a forced move from reaching the next one.
    void SetUp() override { CountingMem::reset(); }
    void TearDown() override { CountingMem::reset(); }
};

// Joins the kinds of constant that take different paths: an integer list with a range and a
// negated element, string, binary and handle lists, folded arithmetic and a float. It holds
// exactly two regular expressions, on which the live count of 3 in the next test depends.
const char *kBusy = "name =~ '^n[0-9]+$' && i32 |< {1, 5..9, -3} || as |< {'a', 'bb', 'ccc'} "
                    "|| ab |< {'0x01', '0x0203'} || ah |< {'0x1 0x2 0x3 0x4 0x5 0x6'} || "
                    "(sa[i32].f + ai[3]) * -2 > 7 % 3 || name !~ 'x|y' || -f64 < 2.5e10";

TEST_F(Memory, EverythingComesFromTheCallersTableAndGoesBack)
{
    for (unsigned form : {0u, unsigned{CU_EXPR_CLIENT_FORM}}) {
        void *expr = nullptr;
        ASSERT_EQ(cu_comp_expr_1(kBusy, CU_EXPR_MEM_FUNCS | form, validate, nullptr, &expr, CountingMem::table()), 0);
        EXPECT_EQ(CountingMem::live, 3) << "the block and two compiled patterns";
        // The same table must be passed again to free the block. The form is not passed, although
        // the block may be in the client form.
        EXPECT_EQ(cu_free_expr_1(expr, CU_EXPR_MEM_FUNCS, CountingMem::table()), 0);
        EXPECT_EQ(CountingMem::live, 0);
    }
}

TEST_F(Memory, NoPlaceForTheResultLeavesNothing)
{
    // One text that succeeds with patterns, one without, and three that fail at different stages:
    // in a pattern, in a name and in the brackets.
    for (const char *text : {kBusy, "x == 1", "name =~ '('", "unknown", "(x"}) {
        int with_place;
        void *expr = nullptr;
        with_place = cu_comp_expr_1(text, CU_EXPR_MEM_FUNCS, validate, nullptr, &expr, CountingMem::table());
        if (with_place == 0)
            cu_free_expr_1(expr, CU_EXPR_MEM_FUNCS, CountingMem::table());
        // Without a place for the result the call must still return the code it gave with one. On
        // success nobody else can free the block, so the compiler has to do that itself.
        EXPECT_EQ(cu_comp_expr_1(text, CU_EXPR_MEM_FUNCS, validate, nullptr, nullptr, CountingMem::table()), with_place)
            << text;
        EXPECT_EQ(CountingMem::live, 0) << text;
    }
}

TEST_F(Memory, EveryFailingAllocationIsReportedAndLeaksNothing)
{
    int failures = 0;
    // The loop has no upper limit: each round lets request n fail, and it ends with the first
    // compile that makes fewer than n requests.
    for (long n = 1;; ++n) {
        CountingMem::reset();
        CountingMem::fail_at = n;
        void *expr = nullptr;
        int rc = cu_comp_expr_1(kBusy, CU_EXPR_MEM_FUNCS | CU_EXPR_CLIENT_FORM, validate, nullptr, &expr,
                                CountingMem::table());
        // Success does not by itself mean that no request failed, so the number of requests made
        // is compared with n below.
        if (rc == 0) {
            cu_free_expr_1(expr, CU_EXPR_MEM_FUNCS, CountingMem::table());
            EXPECT_EQ(CountingMem::live, 0);
            if (CountingMem::calls < n)
                break; // no request failed: every point has been tried
            continue;  // only the final shrink failed, which the block survives
        }
        ++failures;
        EXPECT_EQ(rc, 3);
        Error e = current_error();
        EXPECT_EQ(e.msgnum, 1);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // beginning of the message and leaves the rest open.
        EXPECT_EQ(e.text.rfind("2641-000 Failure allocating ", 0), 0u) << e.text;
        EXPECT_EQ(CountingMem::live, 0) << "failing at request " << n;
    }
    // Guards against a loop that ends at once because failures are never injected.
    EXPECT_GT(failures, 5);
}

// Every resize moves the block: every value, list slot and parent link must follow.
TEST_F(Memory, TheBlockMovesWhileItGrows)
{
    // The elements are 1 and then 6, 9, 12 up to 597. No two are adjacent, so none can be joined
    // into a range and the list stays long enough to make the block grow.
    std::string text = "i32 |< {1";
    for (int k = 2; k < 200; ++k)
        text += ", " + std::to_string(k * 3);
    text += "}";
    for (int k = 0; k < 40; ++k)
        text += " || as |< {'s" + std::to_string(k) + "', 'tt'} || name == 'n" + std::to_string(k) + "'";
    for (unsigned form : {0u, unsigned{CU_EXPR_CLIENT_FORM}}) {
        // Makes each resize return a different address, so a pointer kept across one shows up as
        // wrong instead of working by chance.
        CountingMem::move_on_realloc = true;
        void *expr = nullptr;
        ASSERT_EQ(cu_comp_expr_1(text.c_str(), CU_EXPR_MEM_FUNCS | form, validate, nullptr, &expr, CountingMem::table()),
                  0);
        cu_expr_header_t *h = cu_expr_hdr(expr);
        auto *base = static_cast<unsigned char *>(expr);
        EXPECT_LE(h->end_ptr - h->free_ptr, 64) << "shrunk to its used size";
        std::vector<std::string> strings;
        // Visits the nodes in storage order and not along the tree: they follow the header without
        // gaps, each giving its own size, up to the first free byte.
        for (size_t off = sizeof(cu_expr_header_t); base + off < h->free_ptr;) {
            cu_expr_node_t *n = cu_node_at(expr, static_cast<zt_uint16_t>(off));
            if (n->kind == CU_NODE_CONSTANT) {
                // A constant's value is an address inside its own node and has to be corrected
                // after each move. The check holds for all constants here because the text has no
                // regular expression, whose value would point to a compiled pattern.
                EXPECT_EQ(n->value, cu_const_data(n));
                if (n->type == ZT_CHAR_PTR)
                    strings.push_back(static_cast<char *>(n->value));
                if (n->type == ZT_CHAR_PTR_ARRAY) {
                    auto *arr = static_cast<zt_array_t *>(n->value);
                    std::string joined;
                    for (zt_uint32_t k = 0; k < arr->element_count; ++k)
                        joined += std::string(static_cast<const char *>(element(n, k, form))) + ";";
                    strings.push_back(joined);
                }
            }
            // Offset 0 is the block's header and can never be a node, so a parent of 0 means that
            // there is none.
            if (n->parent) {
                EXPECT_EQ(cu_node_at(expr, n->parent)->kind, CU_NODE_OPERATOR);
            }
            off += n->size;
        }
        // Forty lists and forty single strings, stored in the order of the text: the first is the
        // list with s0, the last the name n39.
        ASSERT_EQ(strings.size(), 80u);
        EXPECT_EQ(strings[0], "s0;tt;");
        EXPECT_EQ(strings[79], "n39");
        // Compiled without the moving allocator, as the live count of 0 checked below while this
        // object still exists confirms. Equal trees show that the moves changed nothing.
        Compiled plain(text.c_str(), form);
        EXPECT_EQ(tree(expr, static_cast<zt_uint16_t>(h->root)), tree(plain));
        cu_free_expr_1(expr, CU_EXPR_MEM_FUNCS, CountingMem::table());
        EXPECT_EQ(CountingMem::live, 0);
    }
}

TEST_F(Memory, TheBlockNeverOutgrowsItsOffsets)
{
    // One constant too large for a block, and a tree of too many nodes.
    std::string long_string = "s == '" + std::string(70000, 'a') + "'";
    // 2001 operands and 2000 operators make 4001 nodes, which would leave about 16 bytes for each
    // within 65535.
    std::string many = "i32";
    for (int k = 0; k < 2000; ++k)
        many += " + i32";
    for (const std::string &text : {long_string, many}) {
        void *expr = nullptr;
        EXPECT_EQ(cu_comp_expr_1(text.c_str(), CU_EXPR_MEM_FUNCS, validate, nullptr, &expr, CountingMem::table()), 4);
        // The same message covers both cases, so it also appears for a text with one operator and
        // one very long constant.
        EXPECT_EQ(current_error().text, "2641-016 Expression has too many operators to be processed.\n");
        EXPECT_EQ(CountingMem::live, 0);
    }
    // Just below the limit is fine, and every offset in it is 16-bit.
    std::string fits = "s == '" + std::string(65000, 'a') + "'";
    Compiled c(fits.c_str());
    ASSERT_EQ(c.rc(), 0);
    // The string takes 65000 bytes and leaves 535 for the header, the other two nodes and the
    // constant's own fixed part.
    EXPECT_LE(static_cast<size_t>(c.header()->free_ptr - static_cast<unsigned char *>(c.block())), size_t{65535});
}

// Random token soup: every text compiles or fails with one of the documented codes, in
// both forms, and nothing is left allocated either way.
TEST_F(Memory, RandomTextsNeverCrashOrLeak)
{
    // Names of each type, operators, brackets and constants are mixed with pieces that are wrong
    // by themselves, such as an unknown name, 0x without digits and a single quote, so that
    // failures arise at many stages.
    const char *pieces[] = {"i32", "u64", "f32", "f64", "s", "b", "h", "sd", "sa", "ai", "as", "ab", "ah", "af",
                            "x", "name", "__NodeID", "nope", "1", "0", "-", "+", "*", "/", "%", "<<", ">>", "&",
                            "|", "^", "~", "!", "==", "!=", "<", ">", "<=", ">=", "&&", "||", "in", "not", "like",
                            "|<", "&<", "><", "=~", "!~", "=?", "!?", "..", ",", ".", "[", "]", "(", ")", "{", "}",
                            "'a%'", "'0x01 0x02'", "'0x1 0x2 0x3 0x4 0x5 0x6'", "'('", "3000000000", "1.5", "0x",
                            "08", "f", "g", "arr", "?", "#", "'"};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    int compiled = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // A text has 1 to 12 pieces. The space after each is left to chance, so neighbours can run
        // together into new tokens, as < and = do.
        for (int n = 1 + rng() % 12; n > 0; --n)
            text += std::string(pieces[rng() % (sizeof pieces / sizeof pieces[0])]) + (rng() % 2 ? " " : "");
        for (unsigned form : {0u, unsigned{CU_EXPR_CLIENT_FORM}}) {
            void *expr = nullptr;
            int rc = cu_comp_expr_1(text.c_str(), CU_EXPR_MEM_FUNCS | form, validate, nullptr, &expr,
                                    CountingMem::table());
            // Allocation and option errors, codes 3, 9 and 10, are left out on purpose: nothing
            // here makes a request fail or passes a bad flag. The test stops at the first other
            // code and prints the text that gave it.
            ASSERT_TRUE(rc == 0 || rc == 2 || rc == 4 || rc == 13 || rc == 22) << rc << ": " << text;
            if (rc == 0) {
                ++compiled;
                // Whatever compiles must yield a number; a string, structure or list as the result
                // is refused, as the end of the error table shows.
                EXPECT_TRUE(cu_expr::is_numeric(cu_node_at(expr, static_cast<zt_uint16_t>(cu_expr_hdr(expr)->root))->type));
                cu_free_expr_1(expr, CU_EXPR_MEM_FUNCS, CountingMem::table());
            }
            ASSERT_EQ(CountingMem::live, 0) << text;
        }
    }
    // Each form counts separately, so a text can add 2, and the total is out of 40000 compiles.
    EXPECT_GT(compiled, 400) << "the soup must reach the compiler's later steps too";
}

TEST(Compile, ShortCallsFromC)
{
    // Starts at -1 so that the 0 checked below can only have come from the free call on the C
    // side.
    int freed = -1;
    EXPECT_EQ(expr_c_compile_short("x == 1 || y |< {2, 3}", &freed), 0);
    EXPECT_EQ(freed, 0);
    // An incomplete text takes the C function's other path: nothing was compiled, so nothing is
    // freed and the code is passed straight back.
    EXPECT_EQ(expr_c_compile_short("x ==", &freed), 4);
}

} // namespace
