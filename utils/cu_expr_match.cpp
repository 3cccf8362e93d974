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
    constexpr zt_uint64_t kLimit = 100000; // copies of atoms
    struct Level {
        zt_uint64_t total = 0; // every atom of the level, repetitions counted
        zt_uint64_t last = 0;  // the last item, which a repetition applies to
    };
    std::vector<Level> levels(1);
    auto add_item = [&](zt_uint64_t size) {
        levels.back().total += size;
        levels.back().last = size;
    };
    auto repeat = [&](zt_uint64_t times) {
        Level &l = levels.back();
        if (times > 1 && l.last > 0) {
            l.total += l.last * (times - 1);
            l.last *= times;
        }
        return l.total > kLimit;
    };
    for (const char *p = pattern; *p != '\0'; ++p) {
        switch (*p) {
        case '\\':
            if (p[1] != '\0')
                ++p;
            add_item(1);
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
            add_item(1);
            break;
        }
        case '(':
            if (levels.size() > 1000)
                return true;
            levels.emplace_back();
            break;
        case ')':
            if (levels.size() > 1) {
                const zt_uint64_t size = levels.back().total;
                levels.pop_back();
                add_item(size);
            } else {
                add_item(1);
            }
            break;
        case '|':
            levels.back().last = 0;
            break;
        case '+':
            if (repeat(2))
                return true;
            break;
        case '*':
        case '?':
            break;
        case '{': {
            char *end = nullptr;
            const unsigned long low = strtoul(p + 1, &end, 10);
            unsigned long high = low;
            if (end != p + 1 && *end == ',') {
                const char *from = end + 1;
                high = strtoul(from, &end, 10);
                if (end == from)
                    high = low + 1;
            }
            if (end == p + 1 || *end != '}') {
                add_item(1); // not a count: an ordinary character
                break;
            }
            if (repeat(std::max<zt_uint64_t>(std::min<zt_uint64_t>(std::max(low, high), kLimit + 1), 1)))
                return true;
            p = end;
            break;
        }
        default:
            add_item(1);
        }
        if (levels.back().total > kLimit)
            return true;
    }
    while (levels.size() > 1) {
        const zt_uint64_t size = levels.back().total;
        levels.pop_back();
        add_item(size);
    }
    return levels.back().total > kLimit;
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
