// The text interpreter of showmsg and the map-line reading of showmsgmap, apart from
// their commands so that the fuzz target drives them too.
#pragma once

#include <string>
#include <vector>

namespace msgcmds {

// Writes a message text with its inserts into *out, as showmsg prints it: escapes
// decoded when the text is the command line's default (escapes), the first message
// identifier NNNN-NNN and its blanks left out unless keep_ids, %% and the inserts %s,
// %ld, %N$s and %N$ld (the arguments as given), every other character as one character
// of the locale. 0, or the number of showmsg's message for a fault of the text (2 mixed
// kinds, 3 no $, 4 an argument index outside the arguments, 5 another conversion); what
// came before the fault is in *out.
int interpret(const std::string &text, bool escapes, bool keep_ids, const std::vector<std::string> &args,
              std::string *out);

// One line of a message map: mnemonic, message number, set number and default text (the
// rest of the line as it stands), separated by blanks or tabs. False for fewer fields.
struct MapLine {
    std::string mnemonic, message, set, text;
};
bool split_map_line(const std::string &line, MapLine *out);

// The default text with one level of shell quoting removed, as a shell would give it as
// one word: '...' literal, "..." with \ before ", \, $ and ` taken away, every other
// character as it stands (unquoted backslashes and blanks too). No shell runs.
std::string unquote(const std::string &text);

} // namespace msgcmds
