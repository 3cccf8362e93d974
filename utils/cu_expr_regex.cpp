// Extended regular expressions compiled at a cost bounded by construction. The parser
// follows the C library's rules for REG_EXTENDED (the same tokens, the same order of its
// checks, so the same patterns are refused with the same codes) and builds a tree whose
// every node knows the exact number of instructions it will take; counted repetitions
// multiply that number, so a pattern whose program would pass kRegexMaxInstructions is
// refused before anything is built. The program is matched by following all of its
// threads at once, one subject character at a time (a Pike machine without captures):
// each character visits each instruction at most once. Only whether a match exists is
// asked (REG_NOSUB), so which of several matches the C library would report does not
// matter, and its meaning is that of the set of strings the pattern matches.
#include "cu_expr_regex.h"

#include <ctype.h>
#include <limits.h>
#include <regex.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace cu_expr {

namespace {

constexpr int kDupMax = RE_DUP_MAX; // the largest count the C library takes
constexpr uint32_t kInvalidByte = 0x80000000u; // a byte that is no character of the code set

// ---- Characters ----------------------------------------------------------------------

// One character of a pattern or a subject: its code (the byte, or the wide character, or
// kInvalidByte | byte for a byte the code set does not decode), its length in bytes, and
// whether it is a character of one byte.
struct Unit {
    uint32_t code = 0;
    unsigned len = 1;
    bool single = true;
    unsigned char byte = 0;
};

struct Decoder {
    bool multibyte;
    Unit at(const unsigned char *s, size_t left) const
    {
        Unit u;
        u.byte = s[0];
        u.code = s[0];
        if (!multibyte)
            return u;
        mbstate_t st;
        memset(&st, 0, sizeof st);
        wchar_t wc = 0;
        const size_t n = mbrtowc(&wc, reinterpret_cast<const char *>(s), left, &st);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            u.code = kInvalidByte | s[0];
            return u;
        }
        u.code = static_cast<uint32_t>(wc);
        u.len = static_cast<unsigned>(n);
        u.single = n == 1;
        return u;
    }
};

bool is_word_byte(unsigned char c) { return isalnum(c) || c == '_'; }

bool is_word(const Unit &u, bool multibyte)
{
    if (!multibyte)
        return is_word_byte(u.byte);
    // A byte that is no character counts as the wide character of its value, as the C
    // library takes it.
    if (u.code & kInvalidByte)
        return iswalnum(u.byte);
    return u.single ? is_word_byte(u.byte) : (iswalnum(static_cast<wint_t>(u.code)) || u.code == L'_');
}

// ---- The program ---------------------------------------------------------------------

enum Op : uint8_t { kChar, kAny, kSet, kAssert, kSplit, kJump, kMatch };
// ^ and $ as the C library's matcher has them without REG_NEWLINE: ^ at the start and
// after a newline the match itself took, $ at the end and before a newline the match
// takes next (never at a newline where the match ends); \` and \' at the start and the
// end only.
enum Assertion : uint32_t { kLineBegin, kLineEnd, kBufBegin, kBufEnd, kWordBegin, kWordEnd, kWordEdge, kNotWordEdge };

struct Inst {
    uint32_t a = 0; // kChar: the code; kSet: the set; kAssert: the assertion
    uint32_t x = 0, y = 0; // kSplit: both ways on; kJump: where
    Op op = kMatch;
};

// A bracket expression or a class (\w, \s): the single-byte characters as bits, and for
// those of several bytes the characters, ranges and classes named, and whether the set
// is their complement.
struct Set {
    uint64_t bits[4] = {0, 0, 0, 0};
    uint32_t first_char = 0, chars = 0, first_range = 0, ranges = 0, first_class = 0, classes = 0;
    bool negated = false;
};

} // namespace

// The compiled form, one block: this header, then the instructions, the sets, their
// characters, their ranges (pairs) and their classes.
struct Regex {
    bool multibyte;
    bool anchored; // every match begins at the start (^ or \` first)
    bool filtered; // no match is empty, and `first` holds the bytes one may begin with
    uint64_t first[4];
    uint32_t instructions, sets, chars, ranges, classes;
    const Inst *inst() const { return reinterpret_cast<const Inst *>(this + 1); }
    const Set *set() const { return reinterpret_cast<const Set *>(inst() + instructions); }
    const uint32_t *char_list() const { return reinterpret_cast<const uint32_t *>(set() + sets); }
    const uint32_t *range_list() const { return char_list() + chars; }
    const wctype_t *class_list() const
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(range_list() + 2 * ranges);
        return reinterpret_cast<const wctype_t *>((at + alignof(wctype_t) - 1) & ~(alignof(wctype_t) - 1));
    }
};

namespace {

// ---- The tree -----------------------------------------------------------------------

enum Kind : uint8_t { kEmpty, kLiteral, kPeriod, kClassSet, kAnchor, kConcat, kAlternation, kRepeat };

struct Node {
    Kind kind = kEmpty;
    uint32_t a = 0;      // kLiteral: the code; kClassSet: the set; kAnchor: the assertion
    int min = 0, max = 0; // kRepeat: the counts (max -1: no bound)
    std::vector<uint32_t> kids;
    uint64_t size = 0;   // instructions, held below kRegexMaxInstructions + 1
};

struct Failure {
    int code;
};

uint64_t capped(uint64_t v) { return std::min<uint64_t>(v, kRegexMaxInstructions + 1); }

enum Tok : uint8_t {
    tChar, tAlt, tStar, tPlus, tQuestion, tOpenDup, tCloseDup, tOpen, tClose, tBracket, tPeriod,
    tAnchor, tBackRef, tWord, tNotWord, tSpace, tNotSpace, tBackslash, tEnd
};

struct Token {
    Tok type = tEnd;
    uint32_t c = 0;   // the character (tChar), the assertion (tAnchor)
    size_t len = 0;   // bytes
};

// Elements of a bracket expression.
enum ElemKind { eByte, eWide, eCollating, eEquivalence, eClass };
struct Elem {
    ElemKind kind = eByte;
    uint32_t c = 0;
    std::string name;
};

struct SetBuild {
    bool bits[256] = {};
    std::vector<uint32_t> chars;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::vector<wctype_t> classes;
    bool negated = false;
};

class Parser {
public:
    Parser(const char *pattern, bool multibyte)
        : p_(reinterpret_cast<const unsigned char *>(pattern)), n_(strlen(pattern)), dec_{multibyte}
    {
        nodes_.reserve(64);
    }

    // The tree's root, or a Failure thrown.
    uint32_t parse()
    {
        fetch();
        // At the outermost level only the end stops a branch: a ")" there is a character.
        const uint32_t root = reg_exp(0);
        if (backref_)
            throw Failure{REG_ESUBREG};
        return root;
    }

    const Node &node(uint32_t i) const { return nodes_[i]; }
    std::vector<SetBuild> sets;

private:
    // ---- Tokens, as the C library reads an extended expression.
    Token peek(size_t at) const
    {
        Token t;
        if (at >= n_)
            return t;
        const Unit u = dec_.at(p_ + at, n_ - at);
        t.len = u.len;
        t.c = u.code;
        t.type = tChar;
        if (!u.single)
            return t;
        switch (u.byte) {
        case '\\': {
            if (at + 1 >= n_) {
                t.type = tBackslash;
                return t;
            }
            const Unit v = dec_.at(p_ + at + 1, n_ - at - 1);
            t.len = 1 + v.len;
            t.c = v.code;
            if (!v.single)
                return t;
            switch (v.byte) {
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                t.type = tBackRef;
                break;
            case '<': t.type = tAnchor; t.c = kWordBegin; break;
            case '>': t.type = tAnchor; t.c = kWordEnd; break;
            case 'b': t.type = tAnchor; t.c = kWordEdge; break;
            case 'B': t.type = tAnchor; t.c = kNotWordEdge; break;
            case '`': t.type = tAnchor; t.c = kBufBegin; break;
            case '\'': t.type = tAnchor; t.c = kBufEnd; break;
            case 'w': t.type = tWord; break;
            case 'W': t.type = tNotWord; break;
            case 's': t.type = tSpace; break;
            case 'S': t.type = tNotSpace; break;
            default: break; // every other escaped character stands for itself
            }
            return t;
        }
        case '|': t.type = tAlt; break;
        case '*': t.type = tStar; break;
        case '+': t.type = tPlus; break;
        case '?': t.type = tQuestion; break;
        case '{': t.type = tOpenDup; break;
        case '}': t.type = tCloseDup; break;
        case '(': t.type = tOpen; break;
        case ')': t.type = tClose; break;
        case '[': t.type = tBracket; break;
        case '.': t.type = tPeriod; break;
        case '^': t.type = tAnchor; t.c = kLineBegin; break;
        case '$': t.type = tAnchor; t.c = kLineEnd; break;
        default: break;
        }
        return t;
    }
    void fetch()
    {
        at_ = next_;
        tok_ = peek(at_);
        next_ = at_ + tok_.len;
    }
    bool comma() const { return tok_.type == tChar && tok_.c == ','; }

    // ---- Nodes.
    uint32_t add(Node n)
    {
        nodes_.push_back(std::move(n));
        return static_cast<uint32_t>(nodes_.size() - 1);
    }
    uint32_t leaf(Kind k, uint32_t a)
    {
        Node n;
        n.kind = k;
        n.a = a;
        n.size = 1;
        return add(std::move(n));
    }
    uint32_t empty() { return add(Node{}); }
    uint32_t concat(uint32_t left, uint32_t right)
    {
        if (nodes_[left].kind == kEmpty)
            return right;
        if (nodes_[right].kind == kEmpty)
            return left;
        if (nodes_[left].kind != kConcat) {
            Node c;
            c.kind = kConcat;
            c.kids = {left};
            c.size = nodes_[left].size;
            left = add(std::move(c));
        }
        Node &c = nodes_[left];
        c.kids.push_back(right);
        c.size = capped(c.size + nodes_[right].size);
        return left;
    }
    uint32_t alternation(const std::vector<uint32_t> &kids)
    {
        Node a;
        a.kind = kAlternation;
        a.kids = kids;
        // A split before each alternative but the last, a jump after each but the last.
        uint64_t size = 2 * (kids.size() - 1);
        for (uint32_t k : kids)
            size += nodes_[k].size;
        a.size = capped(size);
        return add(std::move(a));
    }
    // x{min,max}, stacked repetitions folded where the strings matched stay the same
    // ((x{m,})+ is x{m,}, (x*){2} is x*, (x?)* is x*...), so that marks stacked on a part
    // neither deepen the tree nor grow the program.
    uint32_t repeat(uint32_t kid, int min, int max)
    {
        const Node &k = nodes_[kid];
        if (k.kind == kEmpty || (min == 1 && max == 1))
            return kid;
        if (k.kind == kRepeat) {
            const int m1 = k.min, x1 = k.max;
            const uint32_t inner = k.kids[0];
            if (x1 == -1 && min >= 1)
                return repeat(inner, static_cast<int>(std::min<int64_t>(int64_t(m1) * min, kDupMax + 1)), -1);
            if (x1 == -1 && m1 <= 1)
                return repeat(inner, 0, -1);
            if (m1 == 0 && x1 == 1 && max == -1)
                return repeat(inner, 0, -1);
            if (m1 == 0 && x1 == 1 && min == 0 && max == 1)
                return kid;
            if (m1 == x1 && min == max)
                return repeat(inner, static_cast<int>(std::min<int64_t>(int64_t(m1) * min, kDupMax + 1)),
                              static_cast<int>(std::min<int64_t>(int64_t(m1) * min, kDupMax + 1)));
        }
        Node r;
        r.kind = kRepeat;
        r.kids = {kid};
        r.min = min;
        r.max = max;
        const uint64_t s = k.size;
        // The minimum's copies, then a loop (one split) or the optional copies (a split
        // each); x* is a split, x and a jump back.
        uint64_t size;
        if (max == -1)
            size = min == 0 ? s + 2 : uint64_t(min) * s + 1;
        else
            size = uint64_t(min) * s + uint64_t(max - min) * (s + 1);
        r.size = capped(size);
        return add(std::move(r));
    }

    // ---- The grammar, routine by routine as the C library parses.
    uint32_t reg_exp(int nest)
    {
        // Groups closed in one alternative count for a reference only within it.
        const uint32_t initial = completed_;
        std::vector<uint32_t> branches = {branch(nest)};
        while (tok_.type == tAlt) {
            fetch();
            if (tok_.type != tAlt && tok_.type != tEnd && (nest == 0 || tok_.type != tClose)) {
                const uint32_t accumulated = completed_;
                completed_ = initial;
                branches.push_back(branch(nest));
                completed_ |= accumulated;
            } else {
                branches.push_back(empty());
            }
        }
        return branches.size() == 1 ? branches[0] : alternation(branches);
    }

    uint32_t branch(int nest)
    {
        uint32_t tree = expression(nest);
        while (tok_.type != tAlt && tok_.type != tEnd && (nest == 0 || tok_.type != tClose))
            tree = concat(tree, expression(nest));
        return tree;
    }

    uint32_t expression(int nest)
    {
        uint32_t tree;
        switch (tok_.type) {
        case tChar: tree = leaf(kLiteral, tok_.c); break;
        case tOpen: tree = group(nest + 1); break;
        case tBracket: tree = bracket(); break;
        case tBackRef:
            // One to a group not yet closed is an error where it stands; a valid one is
            // refused too, once the rest has parsed (the C library's later errors first):
            // a matcher that follows it takes exponential time in the worst case.
            if (!(completed_ & (1u << (tok_.c - '1'))))
                throw Failure{REG_ESUBREG};
            backref_ = true;
            tree = empty();
            break;
        case tOpenDup:
        case tStar:
        case tPlus:
        case tQuestion: throw Failure{REG_BADRPT}; // a repetition of nothing
        case tClose: tree = leaf(kLiteral, ')'); break; // unmatched: a character
        case tCloseDup: tree = leaf(kLiteral, '}'); break;
        case tAnchor: {
            // An anchor takes no repetition: the next token begins an expression of its own.
            tree = leaf(kAnchor, tok_.c);
            fetch();
            return tree;
        }
        case tPeriod: tree = leaf(kPeriod, 0); break;
        case tWord:
        case tNotWord:
        case tSpace:
        case tNotSpace: tree = class_escape(tok_.type); break;
        case tAlt:
        case tEnd: return empty();
        case tBackslash: throw Failure{REG_EESCAPE};
        default: throw Failure{REG_BADPAT};
        }
        fetch();
        while (tok_.type == tStar || tok_.type == tPlus || tok_.type == tQuestion || tok_.type == tOpenDup)
            tree = dup(tree);
        return tree;
    }

    uint32_t group(int nest)
    {
        if (nest > kRegexMaxNesting)
            throw Failure{REG_ESPACE};
        const unsigned number = groups_++;
        fetch();
        uint32_t tree;
        if (tok_.type == tClose) {
            tree = empty();
        } else {
            tree = reg_exp(nest);
            if (tok_.type != tClose)
                throw Failure{REG_EPAREN};
        }
        if (number < 9)
            completed_ |= 1u << number;
        return tree;
    }

    // A count of "{n,m}": -1 for none, -2 for what is no count (up to the "}" or ","
    // that ends it, or the end of the pattern).
    int number()
    {
        int num = -1;
        for (;;) {
            fetch();
            if (tok_.type == tEnd)
                return -2;
            if (tok_.type == tCloseDup || comma())
                return num;
            const uint32_t c = tok_.c;
            const int digit = static_cast<int>(c - '0');
            if (tok_.type != tChar || c < '0' || c > '9' || num == -2)
                num = -2;
            else
                num = num == -1 ? digit : std::min(kDupMax + 1, num * 10 + digit);
        }
    }

    uint32_t dup(uint32_t elem)
    {
        int start, end;
        if (tok_.type == tOpenDup) {
            end = 0;
            start = number();
            if (start == -1) {
                if (!comma())
                    throw Failure{REG_BADBR}; // "{}"
                start = 0; // "{,m}" is "{0,m}"
            }
            if (start != -2)
                end = tok_.type == tCloseDup ? start : comma() ? number() : -2;
            if (start == -2 || end == -2)
                throw Failure{tok_.type == tEnd ? REG_EBRACE : REG_BADBR};
            if ((end != -1 && start > end) || tok_.type != tCloseDup)
                throw Failure{REG_BADBR};
            if (kDupMax < (end == -1 ? start : end))
                throw Failure{REG_ESIZE};
        } else {
            start = tok_.type == tPlus ? 1 : 0;
            end = tok_.type == tQuestion ? 1 : -1;
        }
        fetch();
        if (start == 0 && end == 0)
            return empty();
        return repeat(elem, start, end);
    }

    // ---- Bracket expressions.
    enum BTok { bChar, bRange, bClose, bNonMatch, bCollating, bEquivalence, bClass, bEnd };
    struct BToken {
        BTok type = bEnd;
        unsigned char c = 0;
        size_t len = 0;
    };
    BToken bpeek(size_t at) const
    {
        BToken t;
        if (at >= n_)
            return t;
        t.c = p_[at];
        t.len = 1;
        t.type = bChar;
        if (t.c == '[') {
            const unsigned char c2 = at + 1 < n_ ? p_[at + 1] : 0;
            if (c2 == '.' || c2 == '=' || c2 == ':') {
                t.type = c2 == '.' ? bCollating : c2 == '=' ? bEquivalence : bClass;
                t.c = c2;
                t.len = 2;
            }
            return t;
        }
        if (t.c == '-')
            t.type = bRange;
        else if (t.c == ']')
            t.type = bClose;
        else if (t.c == '^')
            t.type = bNonMatch;
        return t;
    }

    Elem element(size_t &at, const BToken &t, bool accept_hyphen)
    {
        Elem e;
        if (at >= n_)
            return e; // the end: the caller finds it next
        const Unit u = dec_.at(p_ + at, n_ - at);
        if (u.len > 1) {
            e.kind = eWide;
            e.c = u.code;
            at += u.len;
            return e;
        }
        at += t.len;
        if (t.type == bCollating || t.type == bEquivalence || t.type == bClass) {
            // The name up to the delimiter and "]", at most 31 bytes.
            if (at >= n_)
                throw Failure{REG_EBRACK};
            for (size_t i = 0;; ++i) {
                if (i >= 32)
                    throw Failure{REG_EBRACK};
                const unsigned char ch = p_[at++];
                if (at >= n_)
                    throw Failure{REG_EBRACK};
                if (ch == t.c && p_[at] == ']')
                    break;
                e.name += static_cast<char>(ch);
            }
            ++at;
            e.kind = t.type == bCollating ? eCollating : t.type == bEquivalence ? eEquivalence : eClass;
            return e;
        }
        if (t.type == bRange && !accept_hyphen && bpeek(at).type != bClose)
            throw Failure{REG_ERANGE}; // a "-" that is no range's and not last
        e.kind = eByte;
        e.c = t.c;
        return e;
    }

    // The code of a range's end point, or a Failure. A single byte counts by its value,
    // also with a multibyte code set (where the range then also takes the characters of
    // several bytes whose codes lie within); the C library orders a range with an end
    // point of several bytes by the locale's collation, which is not known here, and
    // such a range is refused as that library refuses it where the locale has no
    // collation rules (C.UTF-8).
    uint32_t range_end(const Elem &e) const
    {
        if (e.kind == eWide)
            throw Failure{REG_ECOLLATE};
        return e.kind == eCollating ? static_cast<unsigned char>(e.name[0]) : static_cast<unsigned char>(e.c);
    }

    void add_range(SetBuild &s, const Elem &from, const Elem &to)
    {
        if (from.kind == eEquivalence || from.kind == eClass || to.kind == eEquivalence || to.kind == eClass)
            throw Failure{REG_ERANGE};
        // A collating symbol is one byte here ("[..]" names none).
        if ((from.kind == eCollating && from.name.size() != 1) || (to.kind == eCollating && to.name.size() != 1))
            throw Failure{REG_ECOLLATE};
        const uint32_t lo = range_end(from), hi = range_end(to);
        if (lo > hi)
            throw Failure{REG_ERANGE};
        for (uint32_t c = 0; c < 256; ++c)
            if (lo <= c && c <= hi)
                s.bits[c] = true;
        if (dec_.multibyte)
            s.ranges.push_back({lo, hi});
    }

    void add_class(SetBuild &s, const std::string &name)
    {
        static const struct {
            const char *name;
            int (*test)(int);
        } classes[] = {{"alpha", isalpha}, {"upper", isupper}, {"lower", islower}, {"digit", isdigit},
                       {"xdigit", isxdigit}, {"space", isspace}, {"print", isprint}, {"punct", ispunct},
                       {"graph", isgraph}, {"cntrl", iscntrl}, {"blank", isblank}, {"alnum", isalnum}};
        for (const auto &c : classes) {
            if (name != c.name)
                continue;
            for (int b = 0; b < 256; ++b)
                if (c.test(b))
                    s.bits[b] = true;
            if (dec_.multibyte)
                s.classes.push_back(wctype(c.name));
            return;
        }
        throw Failure{REG_ECTYPE};
    }

    void add_element(SetBuild &s, const Elem &e)
    {
        switch (e.kind) {
        case eByte: s.bits[static_cast<unsigned char>(e.c)] = true; break;
        case eWide: s.chars.push_back(e.c); break;
        case eCollating:
        case eEquivalence:
            // No collation rules here: a symbol or class is one byte, itself.
            if (e.name.size() != 1)
                throw Failure{REG_ECOLLATE};
            s.bits[static_cast<unsigned char>(e.name[0])] = true;
            break;
        case eClass: add_class(s, e.name); break;
        }
    }

    uint32_t finish_set(SetBuild &&s)
    {
        if (s.negated)
            for (bool &b : s.bits)
                b = !b;
        // With a multibyte code set only the bytes that are characters by themselves match
        // as single bytes.
        if (dec_.multibyte)
            for (int c = 0; c < 256; ++c)
                if (btowc(c) == WEOF)
                    s.bits[c] = false;
        sets.push_back(std::move(s));
        return leaf(kClassSet, static_cast<uint32_t>(sets.size() - 1));
    }

    uint32_t bracket()
    {
        SetBuild s;
        size_t at = at_ + 1;
        BToken t = bpeek(at);
        if (t.type == bEnd)
            throw Failure{REG_BADPAT};
        if (t.type == bNonMatch) {
            s.negated = true;
            at += 1;
            t = bpeek(at);
            if (t.type == bEnd)
                throw Failure{REG_BADPAT};
        }
        if (t.type == bClose)
            t.type = bChar; // a first "]" is a character
        for (bool first = true;; first = false) {
            const Elem from = element(at, t, first);
            t = bpeek(at);
            bool range = false;
            BToken t2;
            if (from.kind != eClass && from.kind != eEquivalence) {
                if (t.type == bEnd)
                    throw Failure{REG_EBRACK};
                if (t.type == bRange) {
                    t2 = bpeek(at + 1);
                    if (t2.type == bEnd)
                        throw Failure{REG_EBRACK};
                    if (t2.type == bClose) {
                        t.type = bChar; // a last "-" is a character
                    } else {
                        range = true;
                        at += 1;
                    }
                }
            }
            if (range) {
                const Elem to = element(at, t2, true);
                t = bpeek(at);
                add_range(s, from, to);
            } else {
                add_element(s, from);
            }
            if (t.type == bEnd)
                throw Failure{REG_EBRACK};
            if (t.type == bClose)
                break;
        }
        next_ = at + 1;
        return finish_set(std::move(s));
    }

    // \w, \W, \s, \S: [_[:alnum:]], its complement, [[:space:]], its complement.
    uint32_t class_escape(Tok t)
    {
        SetBuild s;
        const bool word = t == tWord || t == tNotWord;
        add_class(s, word ? "alnum" : "space");
        if (word)
            s.bits[static_cast<unsigned char>('_')] = true;
        s.negated = t == tNotWord || t == tNotSpace;
        return finish_set(std::move(s));
    }

    const unsigned char *p_;
    size_t n_;
    Decoder dec_;
    size_t at_ = 0, next_ = 0;
    Token tok_;
    std::vector<Node> nodes_;
    unsigned groups_ = 0;
    uint32_t completed_ = 0; // groups 1 to 9 closed so far, as bits from 0
    bool backref_ = false;
};

// ---- Code generation ----------------------------------------------------------------

class Emitter {
public:
    explicit Emitter(const Parser &p) : p_(p) {}
    std::vector<Inst> code;

    void emit(uint32_t i)
    {
        const Node &n = p_.node(i);
        switch (n.kind) {
        case kEmpty: break;
        case kLiteral: put(kChar, n.a); break;
        case kPeriod: put(kAny, 0); break;
        case kClassSet: put(kSet, n.a); break;
        case kAnchor: put(kAssert, n.a); break;
        case kConcat:
            for (uint32_t k : n.kids)
                emit(k);
            break;
        case kAlternation: {
            std::vector<size_t> jumps;
            for (size_t k = 0; k < n.kids.size(); ++k) {
                if (k + 1 < n.kids.size()) {
                    const size_t split = put(kSplit, 0);
                    code[split].x = here();
                    emit(n.kids[k]);
                    jumps.push_back(put(kJump, 0));
                    code[split].y = here();
                } else {
                    emit(n.kids[k]);
                }
            }
            for (size_t j : jumps)
                code[j].x = here();
            break;
        }
        case kRepeat: {
            const uint32_t kid = n.kids[0];
            for (int k = 0; k + 1 < n.min || (k < n.min && n.max != -1); ++k)
                emit(kid);
            if (n.max == -1 && n.min > 0) {
                // The last required copy loops: x+.
                const uint32_t top = here();
                emit(kid);
                const size_t split = put(kSplit, 0);
                code[split].x = top;
                code[split].y = here();
            } else if (n.max == -1) {
                const size_t split = put(kSplit, 0);
                code[split].x = here();
                emit(kid);
                const size_t back = put(kJump, 0);
                code[back].x = static_cast<uint32_t>(split);
                code[split].y = here();
            } else {
                // (x(x(x)?)?)?: every skip goes to the end.
                std::vector<size_t> splits;
                for (int k = n.min; k < n.max; ++k) {
                    const size_t split = put(kSplit, 0);
                    code[split].x = here();
                    splits.push_back(split);
                    emit(kid);
                }
                for (size_t s : splits)
                    code[s].y = here();
            }
            break;
        }
        }
    }
    size_t put(Op op, uint32_t a)
    {
        Inst in;
        in.op = op;
        in.a = a;
        code.push_back(in);
        return code.size() - 1;
    }
    uint32_t here() const { return static_cast<uint32_t>(code.size()); }

private:
    const Parser &p_;
};

// ---- Matching -----------------------------------------------------------------------

// The threads at one position: a sparse set of states, each an instruction and whether
// the thread may end there (not after a $ that holds only before a newline it takes),
// over arrays of 2 * instructions entries the caller gives, zeroed.
class Threads {
public:
    Threads(uint32_t *dense, uint32_t *sparse) : dense_(dense), sparse_(sparse) {}
    bool has(uint32_t state) const { return sparse_[state] < count_ && dense_[sparse_[state]] == state; }
    void insert(uint32_t state)
    {
        sparse_[state] = count_;
        dense_[count_++] = state;
    }
    void clear() { count_ = 0; }
    uint32_t size() const { return count_; }
    uint32_t operator[](uint32_t i) const { return dense_[i]; }

private:
    uint32_t *dense_, *sparse_;
    uint32_t count_ = 0;
};

bool in_set(const Regex &re, const Set &s, const Unit &u)
{
    if (!re.multibyte || u.single)
        return (s.bits[u.byte >> 6] >> (u.byte & 63)) & 1;
    bool in = false;
    for (uint32_t i = 0; i < s.chars && !in; ++i)
        in = re.char_list()[s.first_char + i] == u.code;
    for (uint32_t i = 0; i < s.ranges && !in; ++i) {
        const uint32_t *range = re.range_list() + 2 * (s.first_range + i);
        in = range[0] <= u.code && u.code <= range[1];
    }
    for (uint32_t i = 0; i < s.classes && !in; ++i)
        in = iswctype(static_cast<wint_t>(u.code), re.class_list()[s.first_class + i]);
    return in != s.negated;
}

bool accepts(const Regex &re, const Inst &in, const Unit &u)
{
    switch (in.op) {
    case kChar: return in.a == u.code;
    case kAny:
        // With a multibyte code set, a byte that is no character is matched only by itself.
        return !(u.code & kInvalidByte) || !re.multibyte;
    case kSet:
        if (re.multibyte && (u.code & kInvalidByte))
            return false;
        return in_set(re, re.set()[in.a], u);
    default: return false;
    }
}

} // namespace

int regex_compile(const char *pattern, const cu_mem_funcs_t *mem, Regex **out, size_t *bytes)
{
    *out = nullptr;
    const bool multibyte = MB_CUR_MAX > 1;
    try {
        Parser parser(pattern, multibyte);
        const uint32_t root = parser.parse();
        if (parser.node(root).size + 1 > kRegexMaxInstructions)
            throw Failure{REG_ESPACE};
        Emitter em(parser);
        em.code.reserve(parser.node(root).size + 1);
        em.emit(root);
        em.put(kMatch, 0);

        size_t chars = 0, ranges = 0, classes = 0;
        for (const SetBuild &s : parser.sets) {
            chars += s.chars.size();
            ranges += s.ranges.size();
            classes += s.classes.size();
        }
        const size_t size = sizeof(Regex) + em.code.size() * sizeof(Inst) + parser.sets.size() * sizeof(Set) +
                            (chars + 2 * ranges) * sizeof(uint32_t) + alignof(wctype_t) + classes * sizeof(wctype_t);
        void *block = mem->p_malloc(size);
        if (block == nullptr) {
            *bytes = size;
            return kRegexNoMemory;
        }
        memset(block, 0, size);
        auto *re = new (block) Regex;
        re->multibyte = multibyte;
        re->instructions = static_cast<uint32_t>(em.code.size());
        re->sets = static_cast<uint32_t>(parser.sets.size());
        re->chars = static_cast<uint32_t>(chars);
        re->ranges = static_cast<uint32_t>(ranges);
        re->classes = static_cast<uint32_t>(classes);
        std::copy(em.code.begin(), em.code.end(), const_cast<Inst *>(re->inst()));
        auto *set = const_cast<Set *>(re->set());
        auto *char_list = const_cast<uint32_t *>(re->char_list());
        auto *range_list = const_cast<uint32_t *>(re->range_list());
        auto *class_list = const_cast<wctype_t *>(re->class_list());
        uint32_t c = 0, r = 0, k = 0;
        for (const SetBuild &s : parser.sets) {
            Set d;
            for (int b = 0; b < 256; ++b)
                if (s.bits[b])
                    d.bits[b >> 6] |= uint64_t(1) << (b & 63);
            d.negated = s.negated;
            d.first_char = c;
            d.chars = static_cast<uint32_t>(s.chars.size());
            for (uint32_t x : s.chars)
                char_list[c++] = x;
            d.first_range = r;
            d.ranges = static_cast<uint32_t>(s.ranges.size());
            for (const auto &[lo, hi] : s.ranges) {
                range_list[2 * r] = lo;
                range_list[2 * r + 1] = hi;
                ++r;
            }
            d.first_class = k;
            d.classes = static_cast<uint32_t>(s.classes.size());
            for (wctype_t w : s.classes)
                class_list[k++] = w;
            *set++ = d;
        }
        // The bytes a match may begin with, from the instructions the start reaches
        // without a character (assertions taken as holding): none to tell when the
        // start reaches the match itself.
        re->anchored = re->inst()[0].op == kAssert && (re->inst()[0].a == kLineBegin || re->inst()[0].a == kBufBegin);
        re->filtered = true;
        std::vector<bool> seen(em.code.size());
        std::vector<uint32_t> todo = {0};
        auto allow = [&](unsigned b) { re->first[b >> 6] |= uint64_t(1) << (b & 63); };
        while (!todo.empty() && re->filtered) {
            const uint32_t pc = todo.back();
            todo.pop_back();
            if (seen[pc])
                continue;
            seen[pc] = true;
            const Inst &in = em.code[pc];
            switch (in.op) {
            case kJump: todo.push_back(in.x); break;
            case kSplit:
                todo.push_back(in.x);
                todo.push_back(in.y);
                break;
            case kAssert: todo.push_back(pc + 1); break;
            case kMatch: re->filtered = false; break;
            case kChar:
                if (in.a < 0x80 || (!multibyte && in.a < 0x100))
                    allow(in.a);
                else if (in.a & kInvalidByte)
                    allow(in.a & 0xff);
                else
                    for (unsigned b = 0x80; b < 0x100; ++b)
                        allow(b);
                break;
            case kAny:
                for (unsigned b = 1; b < 0x100; ++b)
                    allow(b);
                break;
            case kSet: {
                const Set &d = re->set()[in.a];
                for (int w = 0; w < 4; ++w)
                    re->first[w] |= d.bits[w];
                if (multibyte)
                    for (unsigned b = 0x80; b < 0x100; ++b)
                        allow(b);
                break;
            }
            }
        }
        *out = re;
        return 0;
    } catch (const Failure &f) {
        return f.code;
    } catch (const std::bad_alloc &) {
        *bytes = 0;
        return kRegexNoMemory;
    }
}

int regex_search(const Regex *re, const char *subject, uint64_t *steps_left)
{
    uint64_t left = *steps_left;
    bool exhausted = false;
    // One step: a state a thread reaches, or a thread that tries a character.
    auto step = [&] {
        if (left == 0) {
            exhausted = true;
            return false;
        }
        --left;
        return true;
    };
    const Inst *code = re->inst();
    const Decoder dec{re->multibyte};
    const auto *s = reinterpret_cast<const unsigned char *>(subject);
    const size_t n = strlen(subject);
    // Two thread lists and a stack for the closures (each state pushes at most two
    // others), zeroed: on the stack for the small programs most patterns make.
    const size_t states = 2 * size_t(re->instructions), words = 4 * states + 2 * states + 2;
    uint32_t small[3072];
    std::vector<uint32_t> large;
    uint32_t *work = small;
    if (words > sizeof small / sizeof *small) {
        large.assign(words, 0);
        work = large.data();
    } else {
        memset(small, 0, words * sizeof *small);
    }
    Threads now(work, work + states), next(work + 2 * states, work + 3 * states);
    uint32_t *stack = work + 4 * states;
    bool have_prev = false;
    Unit prev, cur;
    size_t at = 0;
    if (n > 0)
        cur = dec.at(s, n);
    // Adds the state (pc, may end) and those it leads to without a character, at the
    // position between prev and cur, for a thread that took prev (or one that begins
    // here, fresh); true once a thread may end at the match.
    auto add = [&](Threads &t, uint32_t pc, bool fresh) {
        size_t top = 0;
        stack[top++] = 2 * pc;
        while (top > 0 && step()) {
            const uint32_t state = stack[--top];
            if (t.has(state))
                continue;
            t.insert(state);
            const uint32_t p = state / 2, no_end = state & 1;
            const Inst &in = code[p];
            switch (in.op) {
            case kJump: stack[top++] = 2 * in.x | no_end; break;
            case kSplit:
                stack[top++] = 2 * in.y | no_end;
                stack[top++] = 2 * in.x | no_end;
                break;
            case kAssert: {
                const bool at_end = at >= n;
                const bool before = have_prev && is_word(prev, re->multibyte);
                const bool after = !at_end && is_word(cur, re->multibyte);
                bool holds = false;
                uint32_t end_flag = no_end;
                switch (in.a) {
                case kLineBegin: holds = at == 0 || (!fresh && prev.code == '\n'); break;
                case kBufBegin: holds = at == 0; break;
                case kLineEnd:
                    holds = at_end || cur.code == '\n';
                    end_flag |= at_end ? 0 : 1;
                    break;
                case kBufEnd: holds = at_end; break;
                case kWordBegin: holds = !before && after; break;
                case kWordEnd: holds = before && !after; break;
                case kWordEdge: holds = before != after; break;
                default: holds = before == after; break;
                }
                if (holds)
                    stack[top++] = 2 * (p + 1) | end_flag;
                break;
            }
            case kMatch:
                if (!no_end)
                    return true;
                break;
            default: break;
            }
        }
        return false;
    };
    auto advance = [&]() {
        prev = cur;
        have_prev = true;
        at += cur.len;
        if (at < n)
            cur = dec.at(s + at, n - at);
    };
    auto result = [&](int r) {
        *steps_left = left;
        return exhausted ? kRegexTooCostly : r;
    };
    for (;;) {
        if (now.size() == 0) {
            // Nothing alive: an anchored match began at the start or not at all, and
            // one that is never empty begins with a byte of `first`.
            if (re->anchored && at > 0)
                return result(kRegexNoMatch);
            if (re->filtered) {
                auto may_begin = [&](unsigned char b) { return (re->first[b >> 6] >> (b & 63)) & 1; };
                if (!re->multibyte) {
                    // Characters are bytes: a plain scan, then the two around the stop.
                    size_t k = at;
                    while (k < n && !may_begin(s[k]))
                        ++k;
                    if (k >= n)
                        return result(kRegexNoMatch);
                    if (k > at) {
                        prev = dec.at(s + k - 1, n - k + 1);
                        have_prev = true;
                        at = k;
                        cur = dec.at(s + at, n - at);
                    }
                } else {
                    while (at < n && !may_begin(cur.byte))
                        advance();
                    if (at >= n)
                        return result(kRegexNoMatch);
                }
            }
        }
        // A match may begin at every position (an anchored one only at the start); the
        // threads that took the last character are in already (a fresh one can do no
        // more than they).
        if ((at == 0 || !re->anchored) && add(now, 0, true))
            return result(kRegexMatch);
        if (exhausted || at >= n)
            return result(kRegexNoMatch);
        next.clear();
        const Unit u = cur;
        advance();
        for (uint32_t i = 0; i < now.size() && step(); ++i) {
            const uint32_t p = now[i] / 2;
            const Inst &in = code[p];
            if ((in.op == kChar || in.op == kAny || in.op == kSet) && accepts(*re, in, u))
                if (add(next, p + 1, false))
                    return result(kRegexMatch);
        }
        if (exhausted)
            return result(kRegexNoMatch);
        std::swap(now, next);
    }
}

void regex_free(const cu_mem_funcs_t *mem, Regex *re)
{
    if (re != nullptr)
        mem->p_free(re);
}

} // namespace cu_expr
