// Messages of the security and hardware commands: a catalogue's text where it asks for
// the same inserts as the command's built-in text, else the built-in text, formatted with
// the inserts in position order. A catalogue whose text asks for other conversions could
// make printf read what it was never given, so such a text is never used.
#pragma once

#include <nl_types.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>

namespace zt::seccmd {

// The path "/usr/lib/nls/msg/<locale>/<name>", the locale from LC_MESSAGES, else LANG,
// else "C". A locale name that holds a "/" or is ".." names no directory of its own and
// counts as "C".
std::string catalog_path(const char *name);

// True when both formats ask for the same positional conversions (an unpositioned one in
// the catalogue's text never matches).
bool same_conversions(const char *catalogue_text, const char *builtin_text);

class Messages {
public:
    // table[n] the built-in text of message n (1 <= n < count), bad_id for others.
    Messages(nl_catd catd, int set, const char *const *table, int count, const char *bad_id);
    ~Messages();
    Messages(const Messages &) = delete;
    Messages &operator=(const Messages &) = delete;

    // The text to format for message n.
    const char *text(int n) const;
    void print(FILE *out, int n, ...) const;
    void vprint(FILE *out, int n, va_list ap) const;
    // The start of the key commands: "--help" prints the usage (message usage) on
    // standard output, 0; no argument prints message none and the usage on standard
    // error, 4; else -1, the command goes on.
    int help_or_nothing(int argc, char **argv, int usage, int none) const;

private:
    nl_catd catd_;
    int set_;
    const char *const *table_;
    int count_;
    const char *bad_id_;
};

// Opens a catalogue by its full path (catalog_path) or, with by_name, along the usual
// search path; (nl_catd)-1 when it cannot be opened.
nl_catd open_catalog(const char *name, bool by_name = false);

// True when an argument before "--" is "--help", a request for the usage that getopt
// would read as the option letters "-", "h", "e", "l", "p".
bool asks_for_help(int argc, char **argv);

// A host key generation method of letters and digits in any case: "rsa512" (0x2001) or
// "rsa1024" (0x2002) into *method; false for anything else.
bool host_key_method(const char *text, unsigned int *method);

} // namespace zt::seccmd
