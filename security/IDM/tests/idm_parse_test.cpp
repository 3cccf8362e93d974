// The readers and the rule logic of identity mapping without any file: map file lines,
// the cluster membership text, the wildcard patterns, and the checking and applying of
// rules, each a table of cases with the reason it matters.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "idm_internal.h"

namespace {

// Each test walks a table of cases and hands every row to one parsing or rule function, with the
// reason column added to the failure message so that a broken row names itself. The rule tests
// build their C structs through Rule, which owns the strings those structs point to. The
// membership tests go through parse, which fills two search trees and has listing flatten each
// into one string before the trees are torn down. The tests share no state, and what a function
// allocates for its caller is freed inside the loop that asked for it.
TEST(MapLine, EntriesOfOneMechanism)
{
    struct Case {
        const char *line;
        int got;
        const char *lhmap;
        const char *rhmap; // null: a denial
        const char *why;
    };
    const Case cases[] = {
        {"test:bob@h=alice", 1, "bob@h", "alice", "a mapping"},
        {"  \ttest:\t bob@h \t= \talice  more", 1, "bob@h", "alice", "blanks around the parts"},
        {"test:!bob@h", 1, "bob@h", nullptr, "a denial"},
        {"test:!  bob@h junk", 1, "bob@h", nullptr, "spaces after the mark"},
        {"test:bob@h=alice # the admin", 1, "bob@h", "alice", "a comment after the entry"},
        {"test:bob@h=alice\r", 1, "bob@h", "alice", "a carriage return at the end"},
        {"# test:bob@h=alice", 0, nullptr, nullptr, "a comment line"},
        {"", 0, nullptr, nullptr, "an empty line"},
        {"unix:bob@h=alice", 0, nullptr, nullptr, "another mechanism"},
        {"tests:bob@h=alice", 0, nullptr, nullptr, "a longer mnemonic"},
        {"test bob@h=alice", 0, nullptr, nullptr, "no colon after the mnemonic"},
        {"test :bob@h=alice", 0, nullptr, nullptr, "a blank before the colon"},
        {"test:bob@h=", 0, nullptr, nullptr, "no local identity"},
        {"test:=alice", 0, nullptr, nullptr, "no network identity"},
        {"test:bob@h", 0, nullptr, nullptr, "neither form"},
        {"test:!bob@h=alice", 0, nullptr, nullptr, "a denial with an equals sign"},
        {"test:bob x=alice", 0, nullptr, nullptr, "two words before the equals sign"},
        {"test:!", 0, nullptr, nullptr, "a denial of nobody"},
        {"test:#bob@h=alice", 0, nullptr, nullptr, "the comment starts at the first #"},
    };
    for (const Case &c : cases) {
        sec_idm_native_entry_t e;
        // The entry starts as a non-zero pattern, so the null rhmap, zero flags and zero crindex
        // expected below can only come from the parser having written them.
        memset(&e, 0x55, sizeof e);
        // The length excludes the terminating NUL, and "test" is the mechanism asked for, which is
        // why the "unix:" and "tests:" rows expect 0.
        const int got = idm__parse_map_line(c.line, strlen(c.line), "test", &e);
        EXPECT_EQ(got, c.got) << c.why;
        // A line that gives no entry may leave the fill pattern in the pointers, so they are
        // neither compared nor freed.
        if (got != 1)
            continue;
        EXPECT_STREQ(e.lhmap, c.lhmap) << c.why;
        // A null rhmap in the table selects the denial checks: "test:!bob@h" must give the local
        // side as null and the denial flag with no other bit set.
        if (c.rhmap == nullptr) {
            EXPECT_EQ(e.rhmap, nullptr) << c.why;
            EXPECT_EQ(e.flags, unsigned(SEC_IDM_ENTRY_DENIAL)) << c.why;
        } else {
            EXPECT_STREQ(e.rhmap, c.rhmap) << c.why;
            EXPECT_EQ(e.flags, 0u) << c.why;
        }
        EXPECT_EQ(e.crindex, 0u);
        // Both strings belong to the caller. For a denial the second call is free on null, which
        // does nothing.
        free(e.lhmap);
        free(e.rhmap);
    }
}

TEST(Patterns, OneWildcardAtMost)
{
    struct Case {
        const char *pattern, *value;
        int match;
    };
    // The parts before and after the star may not share characters: "ab*ba" needs at least four,
    // so "aba" fails although it both starts with "ab" and ends with "ba", while "abba" matches
    // with nothing left for the star.
    const Case cases[] = {
        {"bob", "bob", 1},       {"bob", "bobby", 0},        {"*", "", 1},
        {"*", "anything", 1},    {"*.example", "a.example", 1}, {"*.example", "example", 0},
        {"node*", "node12", 1},  {"node*", "nod", 0},        {"a*z", "az", 1},
        {"a*z", "abcz", 1},      {"a*z", "abc", 0},          {"ab*ba", "aba", 0},
        {"ab*ba", "abba", 1},    {"", "", 1},                {"", "x", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(idm__native_match_token(c.pattern, c.value), c.match)
            << c.pattern << " ~ " << c.value;
}

// A rule and an id held as strings.
struct Rule {
    // The struct holds raw pointers into the two vectors below, so it is usable only while its
    // Rule lives. A copied Rule would still point into the original's strings.
    sec_idm_native_rule_t r = {};
    std::vector<std::string> keep;
    std::vector<char *> tokens;
    Rule(const char *type, const char *name, std::vector<const char *> toks, const char *mapping)
    {
        // Room for every token plus type, name and mapping, so two tokens reserve five places.
        // Without it a growing vector would move its strings, and pointers to short texts stored
        // inside the string objects would dangle.
        keep.reserve(toks.size() + 3);
        r.rgy_type = type ? hold(type) : nullptr;
        r.rgy_name = name ? hold(name) : nullptr;
        for (const char *t : toks)
            tokens.push_back(hold(t));
        r.count = zt_uint32_t(tokens.size());
        // The array's address is taken only after the last push_back, since growth could move it.
        // An empty list becomes a null pointer with count 0.
        r.tokens = tokens.empty() ? nullptr : tokens.data();
        if (mapping != nullptr) {
            r.mapping.value = hold(mapping);
            // The length counts the NUL, so "alice" gives 6 and the empty mapping gives 1. A null
            // mapping leaves value and length zero, which is how a denial differs from an empty
            // mapping.
            r.mapping.length = zt_int32_t(strlen(mapping) + 1);
        }
    }
    // Stores a copy and returns a writable pointer to it, valid for as long as the reserved
    // capacity is not exceeded.
    char *hold(const char *s)
    {
        keep.emplace_back(s);
        return keep.back().data();
    }
};

TEST(Rules, CheckingSetsTheStatusOnceAndFindsTheNameToken)
{
    struct Case {
        Rule rule;
        zt_uint32_t state;
        const char *why;
    };
    // For a "*" mapping the expected state also carries the one-based number of the token that
    // supplies the name, shifted up by 16 bits: {"a", "x*"} gives 2u << 16. A fixed mapping such
    // as "alice" leaves that part zero. The array is not const because the check writes into the
    // rule.
    Case cases[] = {
        {Rule("t", "h", {"bob"}, "alice"), SEC_IDM_RULE_VALID, "plain"},
        {Rule("t", "h", {"bob"}, nullptr), SEC_IDM_RULE_VALID, "a denial has no mapping"},
        {Rule("t", "h", {"*"}, "*"), SEC_IDM_RULE_VALID | 1u << 16, "the only *"},
        {Rule("t", "h", {"a", "x*"}, "*"), SEC_IDM_RULE_VALID | 2u << 16, "the only one with *"},
        {Rule("t", "h", {"bob"}, "*"), SEC_IDM_RULE_VALID | 1u << 16, "the single token"},
        {Rule("t", "h", {"*", "*"}, "*"), SEC_IDM_RULE_AMBIGUOUS, "two candidates"},
        {Rule("t", "h", {"a", "b"}, "*"), SEC_IDM_RULE_AMBIGUOUS, "no candidate"},
        {Rule("t", "h", {"bob"}, "a*"), SEC_IDM_RULE_AMBIGUOUS, "a wildcard in the mapping"},
        {Rule("t", "h", {"bob"}, ""), SEC_IDM_RULE_BAD_MAPPING, "an empty mapping"},
        {Rule("", "h", {"bob"}, "x"), SEC_IDM_RULE_BAD_REGISTRY, "no registry type"},
        {Rule("t", "a*b*", {"bob"}, "x"), SEC_IDM_RULE_REFUSED, "two wildcards in the name"},
        {Rule("t", "h", {"*o*"}, "x"), SEC_IDM_RULE_REFUSED, "two wildcards in a token"},
        {Rule("t", "h", {}, "x"), SEC_IDM_RULE_BAD_TOKENS, "no tokens"},
        {Rule("t", "h", {""}, "x"), SEC_IDM_RULE_BAD_TOKENS, "an empty token"},
    };
    for (Case &c : cases) {
        idm__native_check_rule(&c.rule.r);
        EXPECT_EQ(c.rule.r.state, c.state) << c.why;
        const zt_uint32_t first = c.rule.r.state;
        // The rule is damaged after the first check, so a state that stays the same shows that the
        // second call keeps the stored verdict instead of working it out again.
        c.rule.r.rgy_type = nullptr;
        idm__native_check_rule(&c.rule.r);
        EXPECT_EQ(c.rule.r.state, first) << "checked once: " << c.why;
    }
}

TEST(Rules, ApplyingMatchesTheRegistryAndEveryToken)
{
    struct Case {
        Rule rule;
        Rule id; // its mapping unused
        int rc;
        const char *mapping;
        int msg;
        const char *why;
    };
    // These rules go in with state zero, not checked beforehand, so applying one has to reach the
    // verdict by itself, as the ambiguous row shows. In the wildcard row "*.ex" accepts "a.ex",
    // the token "*" accepts "carol", and the mapping "*" then yields "carol".
    Case cases[] = {
        {Rule("t", "h", {"bob"}, "alice"), Rule("t", "h", {"bob"}, nullptr), 0, "alice", 0,
         "equal"},
        {Rule("t", "*.ex", {"*"}, "*"), Rule("t", "a.ex", {"carol"}, nullptr), 0, "carol", 0,
         "the wildcard token gives the name"},
        {Rule("t", "h", {"bob"}, nullptr), Rule("t", "h", {"bob"}, nullptr), 0, nullptr, 0,
         "a denial maps to nothing"},
        {Rule("t", "h", {"bob"}, "x"), Rule("t", "g", {"bob"}, nullptr), 38, nullptr, 24,
         "another registry name: 2650-667"},
        {Rule("t", "h", {"bob"}, "x"), Rule("u", "h", {"bob"}, nullptr), 38, nullptr, 20,
         "another registry type: 2650-663"},
        {Rule("t", "h", {"bob"}, "x"), Rule("t", "h", {"eve"}, nullptr), 38, nullptr, 23,
         "another token: 2650-666"},
        {Rule("t", "h", {"a", "b"}, "x"), Rule("t", "h", {"a"}, nullptr), 38, nullptr, 21,
         "token counts differ: 2650-664"},
        {Rule("t", "h", {"bob"}, "x"), Rule("t", "", {"bob"}, nullptr), 38, nullptr, 22,
         "an id without a registry name: 2650-665"},
        {Rule("t", "h", {"*", "*"}, "*"), Rule("t", "h", {"a", "b"}, nullptr), 38, nullptr, 19,
         "an ambiguous rule: 2650-662"},
    };
    for (Case &c : cases) {
        // The id borrows the strings and token array of the second Rule; nothing is copied, and
        // its mapping plays no part.
        sec_idm_native_id_t id = {c.id.r.rgy_type, c.id.r.rgy_name, c.id.r.count, c.id.r.tokens};
        // A non-null start value makes the later null check meaningful: a denial or a refusal must
        // store null itself.
        char *mapped = reinterpret_cast<char *>(1);
        EXPECT_EQ(idm__native_apply_rule(&c.rule.r, &id, &mapped), c.rc) << c.why;
        if (c.mapping != nullptr) {
            EXPECT_STREQ(mapped, c.mapping) << c.why;
        } else {
            EXPECT_EQ(mapped, nullptr) << c.why;
        }
        // The mapped name is the caller's to free; on a denial or refusal this is free on null.
        free(mapped);
        if (c.msg != 0) {
            cu_error_t *e = nullptr;
            cu_get_error_1(&e);
            // The number checked is the message's own, 643 below the last part of the printed
            // code: 24 stands beside 2650-667 and 19 beside 2650-662.
            EXPECT_EQ(e->cu_msg_num, c.msg) << c.why;
            cu_rel_error_1(e);
        }
    }
}

// The membership text into two trees, listed as "key=cluster,cluster" in key order.
struct Parsed {
    // The parser's return code, 0 or 21 in the cases below.
    int rc;
    std::string names, addresses;
};

// Needs the tree still filled: the array is a separate allocation freed here, but the elements in
// it stay the tree's.
std::string listing(rst_tree_t *tree)
{
    void **array = nullptr;
    zt_uint32_t n = 0;
    EXPECT_EQ(rst_array(tree, &array, &n), 0);
    std::string s;
    for (zt_uint32_t i = 0; i < n; ++i) {
        const idm_cl_element *e = static_cast<idm_cl_element *>(array[i]);
        // Separators go only before the second and later items, so an empty tree gives an empty
        // string and two names give "alpha=c1 beta=c1".
        s += std::string(i ? " " : "") + e->key + "=";
        for (zt_uint32_t j = 0; j < e->count; ++j)
            s += std::string(j ? "," : "") + e->clusters[j];
    }
    free(array);
    return s;
}

Parsed parse(const std::string &text)
{
    rst_tree_t names = {}, addresses = {};
    rst_init(&names, idm__cl_compare, idm__cl_cleanup);
    rst_init(&addresses, idm__cl_compare, idm__cl_cleanup);
    // The added newline means the empty case reaches the parser as one blank line of size 1, not
    // as a text of size 0.
    std::string copy = text + "\n";
    Parsed p{idm__clmap_parse(copy.c_str(), copy.size(), &names, &addresses), "", ""};
    // The listings copy keys and clusters into strings of their own, so they have to be made
    // before rst_clean releases the elements.
    p.names = listing(&names);
    p.addresses = listing(&addresses);
    rst_clean(&names);
    rst_clean(&addresses);
    return p;
}

TEST(NodeInfo, StanzasAndTheirFaults)
{
    const std::string long_name(256, 'n');
    struct Case {
        std::string text;
        int rc;
        const char *names;
        const char *addresses;
        const char *why;
    };
    // A repeated key is no fault: when "a" appears in two stanzas it keeps "first", and the later
    // stanza still adds "b" with "second".
    const Case cases[] = {
        {"node:\n name: alpha beta \n cluster: c1\n", 0, "alpha=c1 beta=c1", "",
         "lower case keywords, two names"},
        {"NODE:\nNAME: a\nADDRESS: 10.0.0.1 10.0.0.2\nCLUSTER: c1 c2\n# comment\n\nNODE:\n"
         "ADDRESS: 10.0.0.3\nCLUSTER: c3\n",
         0, "a=c1,c2", "10.0.0.1=c1,c2 10.0.0.2=c1,c2 10.0.0.3=c3", "two stanzas"},
        {"Nodes of ours:\nNames (hosts):\tx\tz\nClusters:c\n", 0, "x=c z=c", "",
         "text between the keyword and the colon"},
        {"NODE:\nNAME: a\nCLUSTER: first\nNODE:\nNAME: a b\nCLUSTER: second\n", 0,
         "a=first b=second", "", "the earlier stanza keeps a key"},
        {"NODE:\nNAME: a\n", 21, "", "", "no cluster"},
        {"NODE:\nCLUSTER: c\n", 21, "", "", "no name or address"},
        {"NAME: a\nNODE:\nCLUSTER: c\n", 21, "", "", "an attribute before the first NODE"},
        {"NODE:\nNAME: a\nNAME: b\nCLUSTER: c\n", 21, "", "", "a second NAME line"},
        {"NODE:\nNAME: a\nCLUSTER: c\nOWNER: me\n", 21, "", "", "another keyword"},
        {"NODE:\nNAME a\nCLUSTER: c\n", 21, "", "", "a keyword line without a colon"},
        {"NODE:\nNAME: " + long_name + "\nCLUSTER: c\n", 21, "", "", "a name of 256 characters"},
        {"NODE:\nNAME: a\nCLUSTER: " + std::string(64, 'c') + "\n", 21, "", "",
         "a cluster name of 64 characters"},
        {"NODE:\nNAME: a\nCLUSTER: c\n# " + std::string(5000, 'x') + "\n", 21, "", "",
         "a line of more than 4095 characters"},
        {"", 0, "", "", "an empty text"},
    };
    for (const Case &c : cases) {
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.rc, c.rc) << c.why;
        // The rows with code 21 expect both listings empty, so a refused text must leave no keys
        // in the trees, even from lines that were well formed before the fault.
        EXPECT_EQ(p.names, c.names) << c.why;
        EXPECT_EQ(p.addresses, c.addresses) << c.why;
    }
}

} // namespace
