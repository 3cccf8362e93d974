// The command runner's splitting of a command line into words, shared by the runner and
// its fuzz target; internal to the toolkit.
#ifndef KESTIV_BASE_COMMAND_LINE_H
#define KESTIV_BASE_COMMAND_LINE_H

#include <string>
#include <vector>

namespace kestiv_base::detail {

// The words of a command line: white space (by the current locale) separates them; ' or
// " opens a stretch that runs to the same character, or to the end of the line, whose
// quotes are dropped and whose white space belongs to the word; stretches adjoin into one
// word; there is no escape character. A quoted empty stretch alone is an empty word.
std::vector<std::string> parseCmdLine(const std::string &line);

} // namespace kestiv_base::detail

#endif
