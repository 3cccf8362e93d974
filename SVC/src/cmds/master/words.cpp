// Word splitting: a word that begins with a quote runs to the matching quote and loses
// both; a quote inside a word takes the word, quotes included, to the matching quote,
// where the word ends (the character after it is consumed). A backslash keeps itself
// and the character after it, also inside quotes, where it keeps that character from
// closing the quote.
#include "words.h"

#include <cwchar>

namespace svcm {

namespace {

// The length of the character at p (1 for a byte that starts none).
size_t char_len(std::string_view text, size_t p, mbstate_t &st)
{
    size_t n = mbrlen(text.data() + p, text.size() - p, &st);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
        st = mbstate_t{};
        return 1;
    }
    return n;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

} // namespace

void parse_argenv(std::string_view text, std::vector<std::string> &out, size_t max)
{
    mbstate_t st{};
    size_t p = 0;
    const size_t n = text.size();
    while (out.size() < max) {
        while (p < n && blank(text[p]))
            ++p;
        if (p >= n)
            return;
        std::string word;
        // Copies one character (a backslash with the one after it) and steps past it.
        auto take = [&](bool keep) {
            size_t len = text[p] == '\\' && p + 1 < n ? 1 + char_len(text, p + 1, st) : char_len(text, p, st);
            if (keep)
                word.append(text.substr(p, len));
            p += len;
        };
        if (text[p] == '"' || text[p] == '\'') {
            const char q = text[p++];
            while (p < n && text[p] != q)
                take(true);
            if (p < n)
                ++p; // the closing quote
        } else {
            while (p < n && !blank(text[p])) {
                if (text[p] == '"' || text[p] == '\'') {
                    const char q = text[p];
                    take(true);
                    while (p < n && text[p] != q)
                        take(true);
                    if (p < n)
                        take(true); // the closing quote ends the word
                    if (p < n)
                        p += char_len(text, p, st); // and the character after it goes
                    break;
                }
                take(true);
            }
        }
        out.push_back(std::move(word));
    }
}

} // namespace svcm
