// Patterns from outside through the compiler of =~ and !~, with the C library as the
// reference of their meaning: the input is a pattern, then after a NUL a subject. The
// pattern must compile within the bound (refused or taken, never a crash or a hang) and
// the subject be matched; where the C library compiles the same pattern in bounded time
// (cheap_for_the_c_library), both must take or refuse it alike, with the same code (a
// backward reference, which only the C library takes, aside) and match the subject, the
// empty string and the pattern itself alike. An input whose first byte is odd runs in
// C.UTF-8, where a pattern holding a byte that is no character is not compared: the C
// library may match such a byte inside a character of several bytes, which the compiler
// here does not (a difference it keeps); nor is a pattern refused here as past the bound
// on its program (REG_ESPACE), which the C library may take at its cost, nor one whose
// match runs out of an evaluation's steps (kRegexEvalSteps), nor one with an assertion
// in a group repeated by '+' or a count, which the C library may read as always true
// (glibc_skips_repeated_assertion). Any other difference aborts.
#include <locale.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <cstdint>
#include <string>

#include "cu_expr_regex.h"
#include "expr_regex_guard.h"

namespace {

const cu_mem_funcs_t kMem = {malloc, free, realloc};

// Whether the C library's regcomp takes the pattern in bounded time, as far as can be
// told: the guard's estimate, and besides few repetitions with small counts, none stacked
// on another (the guard misses shapes such as 'a?{0,66}*' three times over, which took it
// over five minutes, and '(||||)*+++', whose closure it computes for longer than the
// fuzzer's time-out), and few empty alternatives ('(-||||||||||||||){12,}' kept its
// closure over the fuzzer's time-out too).
bool cheap_for_the_c_library(const std::string &pattern)
{
    if (pattern.size() > 64 || glibc_compile_is_slow(pattern.c_str()))
        return false;
    int empty = 0;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '|' && (i == 0 || pattern[i - 1] == '|' || pattern[i - 1] == '(' ||
                                  i + 1 == pattern.size() || pattern[i + 1] == '|' || pattern[i + 1] == ')'))
            if (++empty > 2)
                return false;
    int marks = 0;
    unsigned long number = 0;
    bool after_mark = false;
    for (unsigned char c : pattern) {
        const bool mark = c == '*' || c == '+' || c == '?' || c == '{';
        if (mark && after_mark)
            return false;
        marks += mark;
        number = c >= '0' && c <= '9' ? number * 10 + (c - '0') : 0;
        if (number > 16 || marks > 4)
            return false;
        // A counted repetition's closing brace ends a mark too.
        after_mark = mark || c == '}' || (after_mark && ((c >= '0' && c <= '9') || c == ','));
    }
    return true;
}

// Whether every byte of text belongs to a character of the locale's code set.
bool whole_characters(const std::string &text)
{
    mbstate_t st{};
    for (size_t at = 0; at < text.size();) {
        const size_t n = mbrtowc(nullptr, text.data() + at, text.size() - at, &st);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0)
            return false;
        at += n;
    }
    return true;
}

[[noreturn]] void fail(const char *what, const std::string &pattern, const std::string &subject)
{
    fprintf(stderr, "%s\n  pattern: '%s'\n  subject: '%s'\n", what, pattern.c_str(), subject.c_str());
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 512)
        return 0;
    static bool utf8 = false;
    const bool want = data[0] & 1;
    if (want != utf8) {
        setlocale(LC_ALL, want ? "C.UTF-8" : "C");
        utf8 = want;
    }
    std::string in(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nul = in.find('\0');
    const std::string pattern = in.substr(0, nul);
    std::string subject = nul == std::string::npos ? "" : in.substr(nul + 1);
    subject = subject.c_str();
    cu_expr::Regex *re = nullptr;
    size_t bytes = 0;
    const int code = cu_expr::regex_compile(pattern.c_str(), &kMem, &re, &bytes);
    const std::string subjects[] = {subject, "", pattern};
    bool ours[3] = {false, false, false};
    bool costly = false;
    for (int k = 0; k < 3 && code == 0; ++k) {
        // Each within an evaluation's steps; one that runs out is not compared.
        uint64_t steps = cu_expr::kRegexEvalSteps;
        const int r = cu_expr::regex_search(re, subjects[k].c_str(), &steps);
        if (r == cu_expr::kRegexTooCostly && steps != 0)
            fail("too costly with steps left", pattern, subjects[k]);
        costly = costly || r == cu_expr::kRegexTooCostly;
        ours[k] = r == cu_expr::kRegexMatch;
    }
    cu_expr::regex_free(&kMem, re);
    if (costly || code == REG_ESPACE || !cheap_for_the_c_library(pattern) || (utf8 && !whole_characters(pattern)) ||
        glibc_skips_repeated_assertion(pattern.c_str()))
        return 0;
    regex_t theirs;
    const int their_code = regcomp(&theirs, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
    if (!(code == REG_ESUBREG && their_code == 0) && code != their_code)
        fail(("compiled with code " + std::to_string(code) + ", by the C library " + std::to_string(their_code))
                 .c_str(),
             pattern, subject);
    if (their_code != 0)
        return 0;
    for (int k = 0; k < 3 && code == 0; ++k)
        if (ours[k] != (regexec(&theirs, subjects[k].c_str(), 0, nullptr, 0) == 0))
            fail(ours[k] ? "matched, by the C library not" : "not matched, by the C library matched", pattern,
                 subjects[k]);
    regfree(&theirs);
    return 0;
}
