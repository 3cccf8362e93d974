// Command lines from outside, split into words by the command runner, against a second
// splitter written as a character-by-character state machine: any input must give the
// same words, without a crash or a read past the line.
#include "command_line.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> reference(const std::string &line)
{
    std::vector<std::string> words;
    enum { Between, InWord, InQuote } state = Between;
    char quote = 0;
    std::string word;
    for (unsigned char c : line) {
        if (state == InQuote) {
            if (c == quote)
                state = InWord;
            else
                word += static_cast<char>(c);
        } else if (isspace(c)) {
            if (state == InWord)
                words.push_back(word);
            word.clear();
            state = Between;
        } else if (c == '\'' || c == '"') {
            quote = static_cast<char>(c);
            state = InQuote;
        } else {
            word += static_cast<char>(c);
            state = InWord;
        }
    }
    if (state != Between)
        words.push_back(word);
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    const std::string line(reinterpret_cast<const char *>(data), size);
    if (kestiv_base::detail::parseCmdLine(line) != reference(line))
        std::abort();
    return 0;
}
