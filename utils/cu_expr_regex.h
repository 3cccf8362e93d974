// The regular expressions of =~ and !~: POSIX extended regular expressions with the C
// library's meaning for regcomp's REG_EXTENDED | REG_NOSUB (its syntax, its error codes
// and what matches), compiled at a cost bounded by the pattern's own size (see
// cu_expr_regex.cpp). Internal to the library.
#ifndef CU_EXPR_REGEX_H
#define CU_EXPR_REGEX_H

#include <stddef.h>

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
// Whether the pattern matches somewhere in subject (regexec's 0). Its cost is at most
// a fixed number of steps for each instruction and subject character.
bool regex_search(const Regex *re, const char *subject);
void regex_free(const cu_mem_funcs_t *mem, Regex *re);

} // namespace cu_expr

#endif
