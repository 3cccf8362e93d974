// Pattern-match routines: POSIX extended regular expressions (=~, !~, cu_expr_regex.h)
// and wildcard patterns (=?, !?). The wildcard matcher walks pattern and subject together, keeping
// the positions after each '%' so that a mismatch (or a pattern used up before the
// subject) retries the latest '%' one byte further: enough for %, _ and literals.
#include "cu_expr_impl.h"
#include "cu_expr_regex.h"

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

namespace {

// A match within the evaluation's steps; past them no match and -1.
int search(const Regex *re, const char *s, void *res, uint64_t *steps_left)
{
    const int r = regex_search(re, s, steps_left);
    store_truth(res, r == kRegexMatch);
    return r == kRegexTooCostly ? -1 : 0;
}

} // namespace

int regex_op(const cu_expr_node_t *subject, const cu_expr_node_t *pattern, void *res, uint64_t *steps_left)
{
    auto *s = static_cast<const char *>(subject->value);
    if (s == nullptr || pattern->value == nullptr) {
        store_truth(res, false);
        return 0;
    }
    if (pattern->node_flags & CU_NODE_PATTERN)
        return search(static_cast<const Regex *>(pattern->value), s, res, steps_left);
    auto *p = static_cast<const char *>(pattern->value);
    if (strcmp(p, "*") == 0) {
        store_truth(res, true);
        return 0;
    }
    Regex *re = nullptr;
    size_t bytes = 0;
    if (regex_compile(p, &cu_expr_std_mem, &re, &bytes) != 0) {
        store_truth(res, false); // a bad pattern computed at run time simply does not match
        return 0;
    }
    const int rc = search(re, s, res, steps_left);
    regex_free(&cu_expr_std_mem, re);
    return rc;
}

} // namespace cu_expr
