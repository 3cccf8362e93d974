// The host texts of nodeonoff: its node list file and its -n and -N lists. Shared with the
// fuzz target of the hardware control readers.
#ifndef HWCMDS_NODELIST_H
#define HWCMDS_NODELIST_H

#include <stdio.h>

#include <string>
#include <vector>

namespace hwcmds {

// The host text of a node list file: each line, read in pieces of at most 511
// characters, without its line feed and leading blanks, followed by a blank.
std::string readNodeListFile(FILE *f);
// The list with every comma a blank, and a blank after it.
std::string commasToBlanks(const char *list);
// The words of text between blanks and tabs.
std::vector<std::string> splitBlanks(const std::string &text);

} // namespace hwcmds

#endif
