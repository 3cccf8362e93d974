// The options of the definition commands (svcadd, svcchange): one option table over a
// subsystem record, the rules on which options go together, and the fields the flag
// options set. Shared by both commands so that they accept and refuse the same things.
#pragma once

#include <svcobj.h>

#include <string>
#include <vector>

namespace svccmd {

struct DefOptions {
    SVCsubsys rec;                   // the values given (svcadd: on top of the defaults)
    char oldname[SVC_NAMESZ + 1] = ""; // svcchange: the first -s
    std::vector<argview> table;

    // The table over rec; with change set, the first -s names the subsystem to change
    // and a second one gives its new name.
    explicit DefOptions(bool change);
    int given(char letter) const;
    // Options that exclude or need one another; false when the combination is invalid.
    bool consistent() const;
    // Sets the fields that the flag options stand for (action, display, multi, contact
    // and the keys that go with a contact) in target.
    void apply_flags(SVCsubsys &target) const;
    // Why parseopt, the required options (svcadd: -s, -p and -u; svcchange: -s and
    // another) or consistent() refused argv, as one line for the user ("-n abc: not a
    // number"), or "" when nothing more is to be said: a value's own message was shown
    // already, or the arguments ask only for the usage (--help).
    std::string refusal(int argc, char **argv, const char *letters, bool change) const;
};

// True when the master's active list can keep every field of rec. Otherwise prints on
// standard output which option's value it cannot keep and why (a restarted master
// could not take the subsystem over), and returns false.
bool keepable(const SVCsubsys &rec);

// Prints the message of a code on standard output with one insert.
void show(int code, const std::string &insert = "");

// Prints why the command refused its arguments (refusal's line, after the command's
// name) on standard output, where the usage follows; nothing for an empty one.
void refused(int argc, char **argv, const std::string &why);

// The value of an option in argv as the option letters read it (its last
// occurrence), or "".
std::string option_value(int argc, char **argv, const char *letters, char letter);

} // namespace svccmd
