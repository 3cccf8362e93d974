// Whether the C library's regcomp may take long over a pattern (REG_EXTENDED): an
// estimate of the copies its repetitions make and of the closures of its empty moves,
// which the library once relied on to refuse costly patterns. The tests and the fuzz
// target keep it only to know which patterns they may hand the C library as a reference
// without waiting seconds or minutes ('^a*+++++' took minutes where 'a*+++++' takes a
// millisecond); the library's own compiler has no such rule.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

// The last character of the bracket expression that starts at p (its ']', or the one
// before the end of the pattern when it is not closed), as the compiler reads it.
inline const char *bracket_end(const char *p)
{
    const char *q = p + 1;
    if (*q == '^')
        ++q;
    if (*q == ']')
        ++q;
    while (*q != '\0' && *q != ']') {
        if (*q == '[' && (q[1] == ':' || q[1] == '=' || q[1] == '.')) {
            const char *end = strchr(q + 2, q[1]);
            while (end != nullptr && end[1] != ']')
                end = strchr(end + 1, q[1]);
            q = end != nullptr ? end + 2 : q + 1;
        } else {
            ++q;
        }
    }
    return *q == '\0' ? q - 1 : q;
}

inline bool glibc_compile_is_slow(const char *pattern)
{
    // The C library copies each repeated part, and the closure of its empty moves grows
    // with the square of the copies that can repeat without bound, and faster still
    // for unbounded repetitions of parts that may match nothing and repeat themselves.
    // Once an assertion that matches the empty string (^, $, \b, \<, ...) has been met,
    // the library copies those closures once more for every condition it carries:
    // '^a*+++++' took minutes where 'a*+++++' takes a millisecond.
    constexpr uint64_t kCopies = 100000, kStarCopies = 4096, kNestedCopies = 256,
                          kAssertedNestedCopies = 8, kStackedOptionals = 16, kOptionals = 24,
                          kStackedMarks = 8;
    bool asserted = false;
    uint64_t optionals = 0, stacked_marks = 0;
    struct Item {
        uint64_t size = 0, star = 0, nested = 0; // copies: all, under *+{n,}, nested
        bool nullable = true, unbounded = false;
        uint64_t optionals = 0; // optional marks stacked on this item
    };
    struct Level {
        Item sum;            // the level so far, as one item
        bool seq_nullable = true, before_last = true, alt_nullable = false, has_last = false;
        bool last_repeated = false;
        Item last;
    };
    std::vector<Level> levels(1);
    auto too_much = [&](const Item &i) {
        return i.size > kCopies || i.star > kStarCopies ||
               i.nested > (asserted ? kAssertedNestedCopies : kNestedCopies);
    };
    auto add_item = [&](const Item &item) {
        Level &l = levels.back();
        l.before_last = l.seq_nullable;
        l.seq_nullable = l.seq_nullable && item.nullable;
        l.sum.size += item.size;
        l.sum.star += item.star;
        l.sum.nested += item.nested;
        l.sum.unbounded = l.sum.unbounded || item.unbounded;
        l.last = item;
        l.has_last = true;
        l.last_repeated = false;
    };
    auto atom = [&] { add_item(Item{1, 0, 0, false, false}); };
    auto assertion = [&] {
        asserted = true;
        add_item(Item{1, 0, 0, true, false});
    };
    // A repetition of the last item: up to `times` copies, unbounded or not, optional or not.
    auto repeat = [&](uint64_t times, bool unbounded, bool optional) {
        Level &l = levels.back();
        if (!l.has_last)
            return false;
        // A mark on a part just marked ('a+++', 'a??') adds nothing a user needs, and
        // each costs the library more: a pattern carries at most kStackedMarks of them
        // ('x' then 12 '?' then '++*++', 16 of them, took 50 ms natively and 9 s under
        // the sanitizers).
        if (l.last_repeated && ++stacked_marks > kStackedMarks)
            return true;
        l.last_repeated = true;
        Item item = l.last;
        l.sum.size -= item.size;
        l.sum.star -= item.star;
        l.sum.nested -= item.nested;
        // An optional part is a choice with the empty string: one more empty move, and a
        // stack of them under later unbounded repetitions makes the closure slow to
        // compute though nothing is copied ('x+++' then 38 '?' then '++*++' took 6 s).
        if (optional && !unbounded)
            ++item.size;
        // Many optional marks on one part, then an unbounded repetition of it: the
        // closure grows with each of them ('3' then 24 '?' then '+?????++' took 0.25 s
        // natively and over 10 s under the sanitizers).
        // Spread over a run of parts that may all match nothing, such marks cost as much
        // together: a pattern carries at most kOptionals of them.
        if (optional && ++optionals > kOptionals)
            return true;
        if (optional)
            ++item.optionals;
        if (unbounded && item.optionals > kStackedOptionals)
            return true;
        if (unbounded) {
            if (item.nullable && item.unbounded)
                item.nested = item.size;
            item.star = item.size;
            item.unbounded = true;
        }
        times = std::min(std::max<uint64_t>(times, 1), kCopies + 1);
        item.size *= times;
        item.star *= times;
        item.nested *= times;
        item.nullable = item.nullable || optional;
        l.seq_nullable = l.before_last && item.nullable;
        l.sum.size += item.size;
        l.sum.star += item.star;
        l.sum.nested += item.nested;
        l.sum.unbounded = l.sum.unbounded || item.unbounded;
        l.last = item;
        return too_much(l.sum);
    };
    auto close_level = [&] {
        Level l = levels.back();
        levels.pop_back();
        Item group = l.sum;
        group.nullable = l.alt_nullable || l.seq_nullable;
        add_item(group);
    };
    for (const char *p = pattern; *p != '\0'; ++p) {
        switch (*p) {
        case '\\':
            if (p[1] != '\0' && strchr("bB<>`'", p[1]) != nullptr) {
                ++p;
                assertion();
                break;
            }
            if (p[1] != '\0')
                ++p;
            atom();
            break;
        case '^':
        case '$':
            assertion();
            break;
        case '[':
            p = bracket_end(p);
            atom();
            break;
        case '(':
            if (levels.size() > 1000)
                return true;
            levels.emplace_back();
            break;
        case ')':
            if (levels.size() > 1)
                close_level();
            else
                atom();
            break;
        case '|': {
            Level &l = levels.back();
            l.alt_nullable = l.alt_nullable || l.seq_nullable;
            l.seq_nullable = l.before_last = true;
            l.has_last = false;
            break;
        }
        case '+':
            if (repeat(2, true, false))
                return true;
            break;
        case '*':
            if (repeat(1, true, true))
                return true;
            break;
        case '?':
            if (repeat(1, false, true))
                return true;
            break;
        case '{': {
            char *end = nullptr;
            // "{,m}" counts as "{0,m}" (the C library expands it just the same).
            const bool no_low = p[1] == ',';
            const unsigned long low = no_low ? 0 : strtoul(p + 1, &end, 10);
            if (no_low)
                end = const_cast<char *>(p + 1);
            unsigned long high = low;
            bool open = false;
            if ((no_low || end != p + 1) && *end == ',') {
                const char *from = end + 1;
                high = strtoul(from, &end, 10);
                if (end == from) {
                    open = true;
                    high = low + 1;
                }
            }
            if ((!no_low && end == p + 1) || *end != '}') {
                atom(); // not a count: an ordinary character
                break;
            }
            if (repeat(std::max(low, high), open, low == 0))
                return true;
            p = end;
            break;
        }
        default:
            atom();
        }
        if (too_much(levels.back().sum))
            return true;
    }
    while (levels.size() > 1)
        close_level();
    return too_much(levels.back().sum);
}

// Whether the C library may read an assertion (^, $, \b, \B, \<, \>, \`, \') as always
// true: inside a group that a '+' or a count repeats, it does ('(a$b|)+c' matches "abc",
// '(a\bb|)+c' "xabc"), so it is no reference for such a pattern. Brackets and escaped
// characters are skipped as the compiler reads them; a '{' that is no count is taken for
// one, which only skips more patterns.
inline bool glibc_skips_repeated_assertion(const char *pattern)
{
    std::vector<bool> asserted(1, false); // per open group: holds an assertion
    for (const char *p = pattern; *p != '\0'; ++p) {
        switch (*p) {
        case '\\':
            if (p[1] == '\0')
                break;
            if (strchr("bB<>`'", p[1]) != nullptr)
                asserted.back() = true;
            ++p;
            break;
        case '^':
        case '$':
            asserted.back() = true;
            break;
        case '[':
            p = bracket_end(p);
            break;
        case '(':
            asserted.push_back(false);
            break;
        case ')': {
            if (asserted.size() == 1)
                break;
            const bool inner = asserted.back();
            asserted.pop_back();
            if (inner && (p[1] == '+' || p[1] == '{'))
                return true;
            asserted.back() = asserted.back() || inner;
            break;
        }
        default:
            break;
        }
    }
    return false;
}
