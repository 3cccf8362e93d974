// The wildcard matcher against POSIX regular expressions built from the same pattern
// (% as .*, _ as ., #c as the literal c, anchored at both ends): every pattern and
// subject up to length 4 over a small alphabet, then random longer ones. Also the
// regular-expression routine with compiled, run-time, invalid and "*" patterns.
#include <regex.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cu_expr_regex.h"
#include "expr_test_util.h"

using namespace cu_expr;

namespace {

// The pattern as an anchored extended regular expression; false when it can match
// nothing at all (a lone # at its end).
bool to_regex(const std::string &p, std::string *re)
{
    *re = "^";
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '%') {
            *re += ".*";
            continue;
        }
        if (c == '_') {
            *re += ".";
            continue;
        }
        if (c == '#') {
            if (i + 1 == p.size())
                return false;
            c = p[++i];
        }
        *re += std::string("[") + c + "]";
    }
    *re += "$";
    return true;
}

std::vector<std::string> all_strings(const std::string &alphabet, size_t max_len)
{
    std::vector<std::string> out{""};
    for (size_t begin = 0, len = 1; len <= max_len; ++len) {
        size_t end = out.size();
        for (size_t k = begin; k < end; ++k)
            for (char c : alphabet)
                out.push_back(out[k] + c);
        begin = end;
    }
    return out;
}

void check_against_regex(const std::string &pattern, const std::vector<std::string> &subjects)
{
    std::string re_text;
    bool can_match = to_regex(pattern, &re_text);
    regex_t re;
    ASSERT_EQ(regcomp(&re, re_text.c_str(), REG_EXTENDED | REG_NOSUB), 0) << re_text;
    for (const std::string &s : subjects) {
        zt_uint32_t got = 7;
        ASSERT_EQ(like_match(s.c_str(), pattern.c_str(), &got), 0);
        zt_uint32_t want = can_match && regexec(&re, s.c_str(), 0, nullptr, 0) == 0;
        ASSERT_EQ(got, want) << "'" << s << "' =? '" << pattern << "'";
    }
    regfree(&re);
}

TEST(Like, EverySmallPatternAgainstItsRegex)
{
    std::vector<std::string> subjects = all_strings("ab%_#", 4);
    for (const std::string &p : all_strings("a%_#", 4))
        check_against_regex(p, subjects);
}

TEST(Like, RandomLongerPatternsAgainstTheirRegex)
{
    std::mt19937 rng(20240605);
    const std::string alphabet = "abc%_#";
    auto random_string = [&](size_t max_len) {
        std::string s(rng() % (max_len + 1), ' ');
        for (char &c : s)
            c = alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string p = random_string(12);
        std::vector<std::string> subjects;
        for (int k = 0; k < 30; ++k) {
            std::string s = random_string(16);
            subjects.push_back(s);
            // A subject built to match: the pattern with its wildcards filled in.
            std::string fit;
            for (size_t i = 0; i < p.size(); ++i) {
                if (p[i] == '%')
                    fit += random_string(3);
                else if (p[i] == '_')
                    fit += alphabet[rng() % 3];
                else if (p[i] == '#' && i + 1 < p.size())
                    fit += p[++i];
                else
                    fit += p[i];
            }
            subjects.push_back(fit);
        }
        check_against_regex(p, subjects);
    }
}

TEST(Like, EdgeCases)
{
    struct {
        const char *subject, *pattern;
        zt_uint32_t result;
    } cases[] = {
        {"abc", "a%", 1},  {"abc", "a_c", 1}, {"abc", "a_", 0},  {"abc", "%b%", 1}, {"abc", "%c", 1},
        {"abc", "%d", 0},  {"", "", 1},       {"", "%", 1},      {"", "_", 0},      {"a", "", 0},
        {"a%b", "a#%b", 1}, {"axb", "a#%b", 0}, {"a#", "a#", 0},  {"a", "a#", 0},    {"ABC", "abc", 0},
        {"a_b", "a#_b", 1}, {"a#b", "a##b", 1}, {"aab", "%ab", 1}, {"xa", "%aa", 0},
        // Several '%' at the end match the empty run as one does.
        {"a", "a%%", 1},   {"", "%%", 1},     {"abc", "abc%%%", 1},
    };
    for (auto &c : cases) {
        zt_uint32_t got = 7;
        EXPECT_EQ(like_match(c.subject, c.pattern, &got), 0);
        EXPECT_EQ(got, c.result) << "'" << c.subject << "' =? '" << c.pattern << "'";
    }
    // Nineteen kept '%' positions work; a twentieth is refused with -1 and no match.
    std::string nineteen = std::string(19, '%') + "x", twenty = std::string(20, '%') + "x";
    zt_uint32_t got = 7;
    EXPECT_EQ(like_match("aaax", nineteen.c_str(), &got), 0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(like_match("aaa", nineteen.c_str(), &got), 0);
    EXPECT_EQ(got, 0u);
    got = 7;
    EXPECT_EQ(like_match("aaax", twenty.c_str(), &got), -1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(like_match("", twenty.c_str(), &got), 0) << "an empty subject keeps no position";
}

struct StringNode {
    cu_expr_node_t node{};
    explicit StringNode(const void *v)
    {
        node.type = ZT_CHAR_PTR;
        node.value = const_cast<void *>(v);
    }
};

// regex_op with a whole evaluation's steps.
int regex_op(const cu_expr_node_t *s, const cu_expr_node_t *p, void *res)
{
    uint64_t steps = kRegexEvalSteps;
    return cu_expr::regex_op(s, p, res, &steps);
}

zt_uint32_t run(int (*op)(const cu_expr_node_t *, const cu_expr_node_t *, void *), const cu_expr_node_t &s,
                const cu_expr_node_t &p, int *rc = nullptr)
{
    zt_uint32_t res = 7;
    int r = op(&s, &p, &res);
    if (rc)
        *rc = r;
    return res;
}

TEST(Regex, CompiledRunTimeInvalidAndStar)
{
    StringNode anything("anything"), star("*"), bad("("), dot("^a.c$"), abc("abc"), abd("abd");
    EXPECT_EQ(run(regex_op, anything.node, star.node), 1u);
    EXPECT_EQ(run(regex_op, anything.node, bad.node), 0u) << "a bad run-time pattern does not match";
    EXPECT_EQ(run(regex_op, abc.node, dot.node), 1u);
    EXPECT_EQ(run(regex_op, abd.node, dot.node), 0u);

    Regex *re = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(regex_compile("b+d", &cu_expr_std_mem, &re, &bytes), 0);
    StringNode compiled(re);
    compiled.node.node_flags = CU_NODE_PATTERN;
    EXPECT_EQ(run(regex_op, abd.node, compiled.node), 1u);
    EXPECT_EQ(run(regex_op, abc.node, compiled.node), 0u);
    regex_free(&cu_expr_std_mem, re);

    StringNode none(nullptr);
    EXPECT_EQ(run(regex_op, none.node, dot.node), 0u) << "an absent string is never followed";
    EXPECT_EQ(run(like_op, none.node, star.node), 0u);
    StringNode pct("%"), twenty(nullptr);
    std::string t = std::string(20, '%') + "x";
    twenty.node.value = t.data();
    EXPECT_EQ(run(like_op, abc.node, pct.node), 1u);
    int rc = 0;
    EXPECT_EQ(run(like_op, abc.node, twenty.node, &rc), 0u);
    EXPECT_EQ(rc, -1);
}

} // namespace
