// Pattern-match routines: POSIX extended regular expressions (=~, !~) and wildcard
// patterns (=?, !?). The wildcard matcher walks pattern and subject together, keeping
// the positions after each '%' so that a mismatch (or a pattern used up before the
// subject) retries the latest '%' one byte further: enough for %, _ and literals.
#include "cu_expr_impl.h"

#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace cu_expr {

namespace {

constexpr int kMaxKept = 19; // '%' positions the matcher keeps

bool only_percents(const char *p)
{
    for (; *p; ++p)
        if (*p != '%')
            return false;
    return true;
}

} // namespace

int like_match(const char *subject, const char *pattern, zt_uint32_t *result)
{
    struct Kept {
        size_t pattern, subject;
    } kept[kMaxKept];
    int nkept = 0;
    size_t plen = strlen(pattern), slen = strlen(subject);
    size_t pi = 0, si = 0;
    // A mismatch resumes after the latest '%', one subject byte further than last time;
    // a position whose subject reaches the end is dropped (its '%' takes the rest).
    auto retry = [&] {
        if (nkept == 0)
            return false;
        Kept &k = kept[nkept - 1];
        pi = k.pattern;
        si = ++k.subject;
        if (si == slen)
            --nkept;
        return true;
    };
    while (si < slen) {
        if (pi == plen) { // pattern used up with subject left: a mismatch too
            if (!retry())
                break;
            continue;
        }
        char c = pattern[pi];
        if (c == '%') {
            if (pi + 1 == plen) {
                si = slen;
                break;
            }
            if (nkept == kMaxKept) {
                *result = 0;
                return -1;
            }
            kept[nkept++] = {pi + 1, si};
            ++pi;
            continue;
        }
        if (c == '_') {
            ++si;
            ++pi;
            continue;
        }
        if (c == '#') {
            if (pi + 1 == plen)
                break; // a lone escape at the end matches nothing
            c = pattern[++pi];
        }
        if (c == subject[si]) {
            ++si;
            ++pi;
        } else if (!retry()) {
            break;
        }
    }
    // With the subject used up, what is left of the pattern must match the empty run,
    // which any number of '%' does.
    *result = si == slen && only_percents(pattern + pi) ? 1 : 0;
    return 0;
}

int like_op(const cu_expr_node_t *subject, const cu_expr_node_t *pattern, void *res)
{
    auto *s = static_cast<const char *>(subject->value);
    auto *p = static_cast<const char *>(pattern->value);
    zt_uint32_t r = 0;
    int rc = 0;
    if (s != nullptr && p != nullptr)
        rc = like_match(s, p, &r);
    memcpy(res, &r, 4);
    return rc;
}

bool regex_too_costly(const char *pattern)
{
    // The C library copies each repeated part, and the closure of its empty moves grows
    // with the square of the copies that can repeat without bound, and faster still
    // for unbounded repetitions of parts that may match nothing and repeat themselves.
    // Once an assertion that matches the empty string (^, $, \b, \<, ...) has been met,
    // the library copies those closures once more for every condition it carries:
    // '^a*+++++' took minutes where 'a*+++++' takes a millisecond.
    constexpr zt_uint64_t kCopies = 100000, kStarCopies = 4096, kNestedCopies = 256,
                          kAssertedNestedCopies = 8, kStackedOptionals = 16, kOptionals = 24,
                          kStackedMarks = 8;
    bool asserted = false;
    zt_uint64_t optionals = 0, stacked_marks = 0;
    struct Item {
        zt_uint64_t size = 0, star = 0, nested = 0; // copies: all, under *+{n,}, nested
        bool nullable = true, unbounded = false;
        zt_uint64_t optionals = 0; // optional marks stacked on this item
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
    auto repeat = [&](zt_uint64_t times, bool unbounded, bool optional) {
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
        times = std::min(std::max<zt_uint64_t>(times, 1), kCopies + 1);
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
        case '[': {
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
            p = *q == '\0' ? q - 1 : q;
            atom();
            break;
        }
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
            const unsigned long low = strtoul(p + 1, &end, 10);
            unsigned long high = low;
            bool open = false;
            if (end != p + 1 && *end == ',') {
                const char *from = end + 1;
                high = strtoul(from, &end, 10);
                if (end == from) {
                    open = true;
                    high = low + 1;
                }
            }
            if (end == p + 1 || *end != '}') {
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

int regex_op(const cu_expr_node_t *subject, const cu_expr_node_t *pattern, void *res)
{
    auto *s = static_cast<const char *>(subject->value);
    if (s == nullptr || pattern->value == nullptr) {
        store_truth(res, false);
        return 0;
    }
    if (pattern->node_flags & CU_NODE_PATTERN) {
        store_truth(res, regexec(static_cast<const regex_t *>(pattern->value), s, 0, nullptr, 0) == 0);
        return 0;
    }
    auto *p = static_cast<const char *>(pattern->value);
    if (strcmp(p, "*") == 0) {
        store_truth(res, true);
        return 0;
    }
    regex_t re;
    if (regex_too_costly(p) || regcomp(&re, p, REG_EXTENDED | REG_NOSUB) != 0) {
        store_truth(res, false); // a bad pattern computed at run time simply does not match
        return 0;
    }
    store_truth(res, regexec(&re, s, 0, nullptr, 0) == 0);
    regfree(&re);
    return 0;
}

} // namespace cu_expr
