// The word splitting of start arguments, environments and method texts: blanks part
// words, a backslash keeps itself and the next character, and quotes group a word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace svcm {

// Appends the words of text to out until out holds max words (the rest is dropped).
// Multibyte characters of the process's locale are stepped over whole, so a byte
// inside one is never taken for a blank, a quote or a backslash.
void parse_argenv(std::string_view text, std::vector<std::string> &out, size_t max);

} // namespace svcm
