// The pattern compiler of =~ and !~ against the C library's regcomp and regexec
// (REG_EXTENDED | REG_NOSUB), the reference of their meaning: the same patterns taken
// and refused with the same codes, and the same subjects matched. Over the patterns of
// the expression tests and of the fuzz corpus, a table of the language's corners, and
// random patterns, in the C locale and in C.UTF-8. Then the patterns whose cost the C
// library cannot bound (the fuzzers found them taking seconds to minutes there): each
// compiles here, matches as a plain pattern of the same meaning does in the C library,
// or, past the bound on the program's size, is refused with REG_ESPACE.
#include <locale.h>
#include <regex.h>
#include <string.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cu_expr_regex.h"
#include "expr_regex_guard.h"
#include "expr_test_util.h"

using namespace cu_expr;

namespace {

const cu_mem_funcs_t kMem = {malloc, free, realloc};

struct Ours {
    explicit Ours(const std::string &p)
    {
        size_t bytes = 0;
        code = regex_compile(p.c_str(), &kMem, &re, &bytes);
    }
    ~Ours() { regex_free(&kMem, re); }
    // Within one evaluation's steps: every pattern and subject here fits them.
    bool match(const std::string &s) const
    {
        uint64_t steps = kRegexEvalSteps;
        const int r = regex_search(re, s.c_str(), &steps);
        EXPECT_NE(r, kRegexTooCostly) << "'" << s.substr(0, 40) << "'";
        return r == kRegexMatch;
    }
    int code;
    Regex *re = nullptr;
};

struct Theirs {
    explicit Theirs(const std::string &p) { code = regcomp(&re, p.c_str(), REG_EXTENDED | REG_NOSUB); }
    ~Theirs()
    {
        if (code == 0)
            regfree(&re);
    }
    bool match(const std::string &s) const { return regexec(&re, s.c_str(), 0, nullptr, 0) == 0; }
    int code;
    regex_t re;
};

// Subjects for a pattern: the empty string, every string of up to three characters
// over the pattern's own characters and a few others, and random longer ones.
std::vector<std::string> subjects_for(const std::string &p, std::mt19937 &rng, const std::vector<std::string> &extra)
{
    std::vector<std::string> alphabet = extra;
    std::set<std::string> seen(extra.begin(), extra.end());
    for (unsigned char c : p)
        if (c < 0x80 && c != 0 && seen.insert(std::string(1, static_cast<char>(c))).second)
            alphabet.push_back(std::string(1, static_cast<char>(c)));
    for (const char *c : {"a", "b", "_", " ", "\n", "-", "0", "Z", "."})
        if (seen.insert(c).second)
            alphabet.push_back(c);
    if (alphabet.size() > 14)
        alphabet.resize(14);
    std::vector<std::string> out = {""};
    for (size_t from = 0, len = 1; len <= 3; ++len) {
        const size_t to = out.size();
        for (size_t k = from; k < to; ++k)
            for (const std::string &c : alphabet)
                out.push_back(out[k] + c);
        from = to;
    }
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(4, 14);
    for (int k = 0; k < 60; ++k) {
        std::string s;
        for (size_t n = length(rng); n > 0; --n)
            s += alphabet[pick(rng)];
        out.push_back(s);
    }
    return out;
}

// Compares one pattern with the C library; "" when they agree, else what differs.
std::string compare(const std::string &p, std::mt19937 &rng, const std::vector<std::string> &extra = {})
{
    Ours ours(p);
    Theirs theirs(p);
    // A backward reference is the one thing the C library takes that is refused here.
    if (ours.code == REG_ESUBREG && theirs.code == 0)
        return "";
    if (ours.code != theirs.code)
        return "'" + p + "': compiled with code " + std::to_string(ours.code) + ", the C library's " +
               std::to_string(theirs.code);
    if (ours.code != 0)
        return "";
    for (const std::string &s : subjects_for(p, rng, extra))
        if (ours.match(s) != theirs.match(s))
            return "'" + p + "' against '" + s + "': " + (ours.match(s) ? "matched" : "not matched") +
                   ", by the C library " + (theirs.match(s) ? "matched" : "not matched");
    return "";
}

// The patterns of the expression tests and the fuzz corpus: the text of every "=~"
// constant.
std::vector<std::string> known_patterns()
{
    std::vector<std::string> out = {
        "(", "a.c", "^n[0-9]+$", "b.$", "a.*", "n.*", "^n.*1$", "x|y", "q", "[a-z]{1,255}", "(ab|cd)+x[]+]{2,}\\{3}",
        "(a{99}){99}", "[[:alpha:]]+", "(a|b*)+", "([a-z]+,)*[a-z]+", "(a*){1000}", "^a*+++$",
        "^([a-z]+,)*[a-z]+$", "a*+++++", "(ab?c?)+d?", "a?????++*", "x?++*+++++", "x\\b1*+++++"};
    const char *corpus = getenv("ZT_SOURCE_DIR");
    const std::string dir = std::string(corpus ? corpus : ZT_SOURCE_DIR_DEFAULT) + "/utils/fuzz/corpus/expr/";
    for (const char *name : {"cmp", "asserted-nested-repetitions", "nested-unbounded-repetitions",
                             "stacked-optional-repetitions", "stacked-repetitions"}) {
        std::ifstream in(dir + name, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const size_t at = text.find("=~ \"");
        EXPECT_NE(at, std::string::npos) << name;
        if (at == std::string::npos)
            continue;
        out.push_back(text.substr(at + 4, text.find('"', at + 4) - at - 4));
    }
    return out;
}

// A table of the language's corners: tokens, counts, brackets, anchors, escapes, and
// every error code regcomp gives an extended expression.
const char *const kCorners[] = {
    "", "a", "ab", "a|b", "|a", "a|", "a||b", "()", "(|)", "(a|)", "()*", "(a)(b)", "((a))", "a)", ")", "}", "a}",
    "(", "(a", "a(b", "((a)", "*", "+a", "?", "{1}", "a|*", "(*a)", "(|*)", "^*", "a$+", "\\b*", "a**", "a+?",
    "a?*", "a{0}", "a{0}b", "a{0,0}", "(ab){0}c", "a{1}", "a{2}", "a{,2}", "a{2,}", "a{,}", "a{1,2}", "a{2,1}",
    "a{}", "a{", "a{1", "a{1,", "a{1,2", "a{x}", "a{1x}", "a{1,x}", "a{1,2,3}", "a{32767}", "a{32768}",
    "a{99999}", "a{,32768}", "a{ 1}", "a{\\1}", "a{\\,}", "x{1}{2}", "a{1}*", "a*{2}", "a{0}*", "\\", "a\\",
    "\\.", "\\*", "\\(", "\\)", "\\{", "\\}", "\\|", "\\+", "\\?", "\\n", "\\t", "\\d", "\\1", "(a)\\1", "(a)\\2",
    "\\w", "\\W", "\\s", "\\S", "\\w+", "a\\Wb", "\\<a", "a\\>", "\\ba\\b", "a\\Bb", "\\B", "\\`a", "a\\'",
    "^", "$", "^$", "^a$", "a^b", "a$b", "x^", "$x", "(^a|b$)", "^*a", ".", "..", ".*", "a.b", "[a]", "[^a]",
    "[]a]", "[^]a]", "[]", "[^]", "[", "[a", "[a-", "[a-]", "[-a]", "[a-c]", "[c-a]", "[a-a]", "[--a]", "[a--]",
    "[!--]", "[a-c-e]", "[a-cx-z]", "[]-a]", "[[]", "[[a]", "[\\]", "[\\]]", "[a\\]b]", "[.]", "[*]", "[$^]",
    "[a^]", "[[:alpha:]]", "[[:alpha:][:digit:]]", "[^[:space:]]", "[[:foo:]]", "[[:alpha:]", "[[:alpha]",
    "[[:alpha:]-z]", "[a-[:alpha:]]", "[[:upper:][:lower:]]", "[[:xdigit:]]+", "[[:punct:]]", "[[:graph:]]",
    "[[:print:]]", "[[:cntrl:]]", "[[:blank:]]", "[[:alnum:]_]", "[[.a.]]", "[[.a.]-c]", "[[.ab.]]",
    "[[.-.]]", "[[.].]]", "[[..]]", "[f-[..]]", "[[..]-f]", "[[=a=]]", "[[=ab=]]", "[[==]]", "[[=a=]-c]", "[[.",
    "[[=", "[[:", "[[:a", "[[:a:", "[[:a:]",
    "[[:abcdefghijklmnopqrstuvwxyzabcdef:]]", "a[bc]d", "a[^bc]d", "[\n]", "[^\n]", "a\nb", ".\n.",
    "(a|b)*c", "(a*)*", "(a*)+", "(a|)*", "(^|x)a", "(a$)*", "(\\<)+", "((a|b)*|c)+d", "(a+|b+)+c",
    "a{2}{3}", "(a{2}){3}", "(a?){3}", "(a{2,3}){2}", "(a{1,}){2,}", "(a*){2}", "(a+)?", "(a?)*",
    "[a-z]+@[a-z]+\\.com", "^(node|host)[0-9]{1,3}$", "(ab|a)(bc|c)", "\\(x\\)", "a\\{2\\}"};

TEST(Regex, TakesRefusesAndMatchesAsTheCLibraryDoes)
{
    std::mt19937 rng(7);
    for (const std::string &p : known_patterns()) {
        if (!glibc_compile_is_slow(p.c_str())) { // else in the table of costly patterns below
            EXPECT_EQ(compare(p, rng), "");
        }
    }
    for (const char *p : kCorners) {
        EXPECT_FALSE(glibc_compile_is_slow(p)) << p;
        EXPECT_EQ(compare(p, rng), "");
    }
}

// Random patterns drawn from the language's tokens, few enough repetitions stacked that
// the C library compiles them quickly.
std::string random_pattern(std::mt19937 &rng, const std::vector<std::string> &atoms)
{
    static const char *const ops[] = {"*", "+", "?", "{2}", "{0,2}", "{1,}", "{,1}", "{3,1}", "{"};
    static const char *const others[] = {"|", "(", ")", "^", "$", "\\b", "\\B", "\\<", "\\>", "\\w", "\\s",
                                         "\\W", "\\`", "\\'", "[", "]", "\\1", "\\"};
    std::uniform_int_distribution<int> kind(0, 9), len(0, 10);
    std::string p;
    int depth = 0, stacked = 0;
    for (int n = len(rng); n > 0; --n) {
        const int k = kind(rng);
        if (k < 5) {
            p += atoms[rng() % atoms.size()];
            stacked = 0;
        } else if (k < 7 && stacked < 2) {
            p += ops[rng() % (sizeof ops / sizeof *ops)];
            ++stacked;
        } else if (k == 7 && depth < 3) {
            p += "(";
            ++depth;
            stacked = 0;
        } else if (k == 8 && depth > 0) {
            p += ")";
            --depth;
        } else {
            p += others[rng() % (sizeof others / sizeof *others)];
            stacked = 0;
        }
    }
    return p;
}

TEST(Regex, RandomPatternsInTheCLocale)
{
    std::mt19937 rng(20261228);
    const std::vector<std::string> atoms = {"a", "b", ".", "_", "-", " ", "[ab]", "[^a]", "[a-c]", "[[:alpha:]]",
                                            "[[:digit:]_]", "[]a-]", "\xe9", "[\xe0-\xff]", "\\."};
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string p = random_pattern(rng, atoms);
        if (glibc_compile_is_slow(p.c_str()))
            continue;
        const std::string diff = compare(p, rng, {"\xe9", "\xff"});
        ASSERT_EQ(diff, "");
        ++compared;
    }
    EXPECT_GT(compared, 2500);
}

// In a UTF-8 locale a character may take several bytes: "." takes one character, a
// bracket expression names characters, ranges run over code points, classes are the
// locale's.
TEST(Regex, RandomPatternsInAUtf8Locale)
{
    const std::string before = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    std::mt19937 rng(1228);
    const std::vector<std::string> atoms = {"a", "\xc3\xa9", "\xe2\x82\xac", ".", "[\xc3\xa9\xc3\xbc]",
                                            "[^\xc3\xa9]", "[\xc3\xa0-\xc3\xbf]", "[[:alpha:]]", "[[:upper:]]",
                                            "\\w", "[a-\xc3\xa9]", "\xe6\x97\xa5"};
    const std::vector<std::string> extra = {"\xc3\xa9", "\xc3\x89", "\xc3\xbc", "\xe2\x82\xac", "\xe6\x97\xa5",
                                            "\xff", "\xc3"};
    const char *corners[] = {"^.$", "^..$", "[^a]", "^[^a]$", "\xc3\xa9*", "\\<\xc3\xa9", "\xc3\xa9\\b",
                             "[[:alpha:]]+", "^\\w$", "[\xc3\xa9-\xc3\xa0]", "[\xc3\xa0-\xc3\xbf]", "[a-z]+",
                             "[[=\xc3\xa9=]]", "[[.\xc3\xa9.]]", "\\\xc3\xa9", "(\xc3\xa9|\xe2\x82\xac){2}",
                             // Ranges of single bytes: by value, over the characters of
                             // several bytes too; bytes that are no character match nowhere.
                             "[a-\xff]", "[^a-\xff]", "[!-\x7f]", "[+-\x98]", "[\x98-a]", "[\x80-\xff]",
                             "[[.a.]-c]", "[[.a.]-[.\xff.]]", "[\x98]", "[^\x98]", "caln\xed[++a+-\x98\x98?a+",
                             "[a-[..]]", "[[..]-a]", "[[..]]", "[[==]]"};
    for (const char *p : corners)
        EXPECT_EQ(compare(p, rng, extra), "");
    for (int round = 0; round < 1500; ++round) {
        const std::string p = random_pattern(rng, atoms);
        if (glibc_compile_is_slow(p.c_str()))
            continue;
        const std::string diff = compare(p, rng, extra);
        if (!diff.empty()) {
            ADD_FAILURE() << diff;
            break;
        }
    }
    setlocale(LC_ALL, before.c_str());
}

// The patterns the C library cannot compile in bounded time (each took it from tens of
// milliseconds to minutes; they were refused with REG_ESPACE before): the fuzzers' and
// the compile tests' costly inputs, by text or by the corpus file that holds them, with
// a plain pattern of the same meaning that the C library compiles at once (or none when
// the program would pass the bound here too), and a subject that matches, if any.
struct Costly {
    std::string pattern;
    const char *corpus;
    std::string same; // "" for none
    std::string example;
};

std::string corpus_pattern(const char *name)
{
    const char *dir = getenv("ZT_SOURCE_DIR");
    std::ifstream in(std::string(dir ? dir : ZT_SOURCE_DIR_DEFAULT) + "/utils/fuzz/corpus/expr/" + name,
                     std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t at = text.find("=~ \"");
    return at == std::string::npos ? "" : text.substr(at + 4, text.find('"', at + 4) - at - 4);
}

const std::string kFf38(38, '\xff');

const Costly kCostly[] = {
    {"a++++++++++++++++++++++++", nullptr, "a+", "a"},
    {"a*++++++++++++", nullptr, "a*", ""},
    {"(x+)+(y+)+((((((((((((((((((z+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+", nullptr, "x+y+z+", "xxyz"},
    {"(a*+){2000}", nullptr, "a*", ""},
    {"((a*){100}){100}", nullptr, "a*", ""},
    {"^a*+++++", nullptr, "^a*", ""},
    {"x\\b1*+++++", nullptr, "x\\b1*", "x 1"},
    {"^a*+++b*+++", nullptr, "^a*b*", ""},
    {"^((a*|b*)+++)+", nullptr, "^(a|b)*", ""},
    {"x+++??????????????????????????????????????++*++", nullptr, "x*", ""},
    {"a????????????????????++*++", nullptr, "a*", ""},
    {"f3????????????????????????+?????++N+T*++or+++++++", nullptr, "f3*N+T*or+", "fNNor"},
    {"x+++?>??;???????????????q????????b??????????????+++o+", nullptr, "x*>?;?q?b*o+", "x>;bbo"},
    {"y+++++++x???????????????+++", nullptr, "y+x*", "y"},
    {"a??????????++*++", nullptr, "a*", ""},
    {"x????++*++y????++*++", nullptr, "x*y*", ""},
    // An anchor after characters matches nowhere: nothing matches either pattern.
    {"", "asserted-nested-repetitions", "\xff+\x08\x08*[2] =8 ^1*.a.*", ""},
    {"", "nested-unbounded-repetitions", "\xff+\x08\x08\x08\x08*" + kFf38 + "a.*",
     "\xff\x08\x08\x08" + kFf38 + "a"},
    {"", "stacked-optional-repetitions",
     "\xff+\x08\x08\x08\x08*or+" + std::string(19, '\xff') + "@\xff\xff\x04\t.*",
     "\xff\x08\x08\x08or" + std::string(19, '\xff') + "@\xff\xff\x04\tz"},
    {"", "stacked-repetitions", "\xff\xff\xff+" + kFf38 + "a.*", "\xff\xff\xff" + kFf38 + "a"},
    // Found by cu_expr_regex_fuzz: optional parts counted, then repeated; the C library
    // ran over five minutes (its cost rules had missed the shape).
    {"0,66}*\xff,\xff\xff" "a?{0,66}*,6}\x19" "a?\?{0,66}*\xff,\xff\xff" "a?{0,66}*\xff,\xff", nullptr,
     "0,66}*\xff,\xff\xff" "a*,6}\x19" "a*\xff,\xff\xff" "a*\xff,\xff",
     "0,66\xff,\xff\xff" "aa,6}\x19\xff,\xff\xff\xff,\xff"},
    // Past the bound here (the second the C library takes, at its cost).
    {"((a{99}){99}){99}", nullptr, "", ""},
    {"(((a{9}){9}){9}){9}{9}", nullptr, "", ""},
};

// Ours matches as `same` does in the C library: over the pattern's subjects, the example
// (which must match) and the example with each byte in turn left out.
void expect_same_meaning(const Ours &ours, const std::string &pattern, const std::string &same_pattern,
                         const std::string &example, std::mt19937 &rng)
{
    Theirs same(same_pattern);
    ASSERT_EQ(same.code, 0) << same_pattern;
    std::vector<std::string> subjects = subjects_for(pattern, rng, {"\xff", "\x08"});
    subjects.push_back(example);
    for (size_t k = 0; k < example.size(); ++k)
        subjects.push_back(example.substr(0, k) + example.substr(k + 1));
    if (!example.empty()) {
        EXPECT_TRUE(ours.match(example));
    }
    for (const std::string &s : subjects)
        EXPECT_EQ(ours.match(s), same.match(s)) << "'" << s << "' against '" << same_pattern << "'";
}

TEST(Regex, PatternsTheCLibraryCannotBoundCompileHereOrPassTheBound)
{
    std::mt19937 rng(99);
    for (const Costly &c : kCostly) {
        const std::string pattern = c.corpus ? corpus_pattern(c.corpus) : c.pattern;
        SCOPED_TRACE(c.corpus ? c.corpus : c.pattern.c_str());
        ASSERT_FALSE(pattern.empty());
        Ours ours(pattern);
        if (c.same.empty()) {
            EXPECT_EQ(ours.code, REG_ESPACE);
            continue;
        }
        ASSERT_EQ(ours.code, 0);
        expect_same_meaning(ours, pattern, c.same, c.example, rng);
    }
}

// The C library reads an assertion inside a group repeated by '+' or a count as always
// true ('(a$b|)+c' matches "abc" there); here it holds: each matches as a plain pattern
// of the same meaning does in the C library. The fuzz target compares no such pattern.
TEST(Regex, AnAssertionInARepeatedGroupHolds)
{
    std::mt19937 rng(5);
    const struct {
        std::string pattern, same, example;
    } cases[] = {
        {"(a$b|)+c", "c", "abc"},
        {"(a$b|){2}c", "c", "ababc"},
        {"((a$b)?)+c", "c", "abc"},
        {"x(a$b|)+c", "xc", "xc"},
        {"(a\\bb|)+c", "c", "abc"},
        {"(a\\<b|)+c", "c", "abc"},
        {"(a^b|)+c", "c", "abc"},
        {"(a$|)+bc", "(a$|)*bc", "abc"},
        // Found by cu_expr_regex_fuzz, in the C locale.
        {"^(.$.......|\xfc|)+2\xd8\x91\xab" "2a", "^\xfc*2\xd8\x91\xab" "2a", "\xfc\xfc" "2\xd8\x91\xab" "2a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_TRUE(glibc_skips_repeated_assertion(c.pattern.c_str()));
        Ours ours(c.pattern);
        ASSERT_EQ(ours.code, 0);
        expect_same_meaning(ours, c.pattern, c.same, c.example, rng);
    }
    for (const char *p : {"(a$)*b", "(^a|b$)", "^(ab)+$", "(a|b)+$", "[$]+", "\\$+", "(a\\$b)+"})
        EXPECT_FALSE(glibc_skips_repeated_assertion(p)) << p;
}

// The program grows with the counts, never with marks stacked on a part, and the
// counts are exact: (a{99}){99} needs 9801 a's in a row. Beyond the bound on the
// program's size, or deeper than kRegexMaxNesting groups, a pattern is refused. (The
// long patterns are anchored: unanchored, every position of a long subject would start
// a thread that lives the pattern's length.)
TEST(Regex, TheBoundIsOnTheProgramsSize)
{
    struct Case {
        std::string pattern;
        int code;
        std::string matching, not_matching;
    } cases[] = {
        {"^x(a{99}){99}", 0, "x" + std::string(9801, 'a'), "x" + std::string(9800, 'a')},
        {"^(a{99}){99}b{2000}$", 0, std::string(9801, 'a') + std::string(2000, 'b'),
         std::string(9801, 'a') + std::string(2001, 'b')},
        {"(a{99}){99}x{30000}", REG_ESPACE, "", ""},
        {"a" + std::string(5000, '+') + "b", 0, "aaab", "b"},
        {"a" + std::string(5000, '?') + "b", 0, "b", "c"},
        {std::string(kRegexMaxNesting, '(') + "a" + std::string(kRegexMaxNesting, ')') + "b", 0, "ab", "a"},
        {std::string(kRegexMaxNesting + 1, '(') + "a" + std::string(kRegexMaxNesting + 1, ')'), REG_ESPACE, "", ""},
        {"^" + std::string(20000, 'x'), 0, std::string(20001, 'x'), std::string(19999, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        Ours ours(c.pattern);
        EXPECT_EQ(ours.code, c.code);
        if (ours.code != 0)
            continue;
        EXPECT_TRUE(ours.match(c.matching));
        EXPECT_FALSE(ours.match(c.not_matching));
    }
}

} // namespace
