// What the files of the command-line layer share beyond its public header.
#pragma once

#include <stdarg.h>

#include <string>
#include <vector>

#include "mccli_utils.h"

// A message of (set, number) filled with the inserts, the default text deciding what
// they are.
std::string mccli_format_v(int set, int number, const char *dflt, va_list ap);
std::string mccli_format(int set, int number, const char *dflt, ...);
// The start of text cut to at most max bytes at a character boundary.
std::string mccli_cut(const std::string &text, size_t max);
// An ERROR line of message `number` of set 1 whatever the phase (empty function, error
// number 0); the inserts follow, the program name first.
void mccli_error_line(int exitcode, int number, ...);
// A plain message of set 1 on standard error; the exit code raised.
void mccli_plain_error(int exitcode, int number, ...);
// A list of strings in one allocation (the pointers, then the strings), released with
// free(); null for an empty list or when memory ran out.
char **mccli_pack(const std::vector<std::string> &strings);
