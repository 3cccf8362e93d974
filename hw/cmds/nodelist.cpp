// The host texts of nodeonoff (see nodelist.h).
#include <string.h>

#include "nodelist.h"

namespace hwcmds {

// Brings host lists from a file or an option into one blank-separated form, which a single
// splitter then cuts into words.
std::string readNodeListFile(FILE *f)
{
    std::string text;
    char piece[512];
    while (fgets(piece, sizeof(piece), f)) {
        const size_t n = strlen(piece);
        if (n && piece[n - 1] == '\n')
            piece[n - 1] = '\0';
        const char *p = piece;
        while (*p == ' ' || *p == '\t')
            ++p;
        text += p;
        // Keeps the last word of one line apart from the first word of the next.
        text += ' ';
    }
    return text;
}

std::string commasToBlanks(const char *list)
{
    std::string s = list;
    for (char &c : s)
        if (c == ',')
            c = ' ';
    return s + ' ';
}

std::vector<std::string> splitBlanks(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            // A run of blanks adds no empty words: "a,,b" becomes "a  b " and gives two.
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // Text that does not end in a blank still has its last word pending here.
    if (!word.empty())
        words.push_back(word);
    return words;
}

} // namespace hwcmds
