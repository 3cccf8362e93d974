// The regular expressions of =~ and !~: POSIX extended regular expressions with the C
// library's meaning for regcomp's REG_EXTENDED | REG_NOSUB (its syntax, its error codes
// and what matches), compiled at a cost bounded by the pattern's own size (see
// cu_expr_regex.cpp). Internal to the library.
#ifndef CU_EXPR_REGEX_H
#define CU_EXPR_REGEX_H

#include <stddef.h>
#include <stdint.h>

#include <cu_expr.h>

namespace cu_expr {

struct Regex;

// The most instructions a compiled pattern may take: a pattern whose repetitions would
// make more is refused with REG_ESPACE before anything is built.
constexpr size_t kRegexMaxInstructions = 32768;
// The deepest nesting of groups taken (REG_ESPACE beyond).
constexpr int kRegexMaxNesting = 1000;
// regex_compile's result when the compiled form cannot be allocated.
constexpr int kRegexNoMemory = -1;

// Compiles `pattern` for the locale's character type now in force (single bytes, or the
// characters of a multibyte code set). 0 with *out, one block from mem->p_malloc that
// regex_free releases; a regcomp code (REG_BADPAT ... REG_ERPAREN) for a pattern the C
// library refuses or one taken here only at a cost beyond the bounds above (backward
// references, which no bounded matcher can follow, give REG_ESUBREG); kRegexNoMemory
// with *bytes set to the size asked for. Any thread; the result is read-only.
int regex_compile(const char *pattern, const cu_mem_funcs_t *mem, Regex **out, size_t *bytes);
// The steps one evaluation of an expression may spend in its pattern matches. A step is
// one program state a thread reaches or one thread that tries a character, so a match
// costs at most about 4 x instructions steps per subject character: this bounds the
// product of a client's pattern (up to kRegexMaxInstructions) and value, which nothing
// else does. 2^23 steps take 40 to 50 ms here on a loaded machine (about 5 ns a step
// for the largest programs); the largest matches of the tests take 40003 (a pattern of
// 20001 instructions anchored over 20001 characters), those of the Parts' examples a
// few dozen; '(a?){16000}b' spends them on its first 105 characters.
constexpr uint64_t kRegexEvalSteps = uint64_t(1) << 23;
enum RegexResult { kRegexNoMatch = 0, kRegexMatch = 1, kRegexTooCostly = -1 };
// Whether the pattern matches somewhere in subject (regexec's 0): kRegexMatch or
// kRegexNoMatch, spending steps from *steps_left; kRegexTooCostly, with *steps_left 0,
// when they run out first.
int regex_search(const Regex *re, const char *subject, uint64_t *steps_left);
void regex_free(const cu_mem_funcs_t *mem, Regex *re);

} // namespace cu_expr

#endif
