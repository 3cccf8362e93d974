// What the resource commands share beyond the layer's routines: their start, the reading
// of their options, the operand fields every command splits alike, the selection string
// of an -o operand, and the line of output fields. C++ for the commands of this folder.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mccli_utils.h"

namespace mccli {

// Sets the quoting flag, the program name, phase 1 and the locale: each command's start.
void start(const char *progname);

// The options of a command, read in order as the standard option parser reads them
// (no permutation: the first word that is no option ends them; "--" ends them and is
// skipped). An unrecognized letter, a missing option argument or a word "--name" is
// returned as '?' with the flag's text in word(); the caller reports it.
class Options {
public:
    Options(int argc, char **argv, const char *spec) : argc_(argc), argv_(argv), spec_(spec) {}
    // The next option letter, '?' or -1 at the end of the options.
    int next();
    const char *arg() const { return arg_; }
    const std::string &word() const { return word_; }
    // The words left after the options.
    int index() const { return index_; }

private:
    int argc_;
    char **argv_;
    const char *spec_;
    int index_ = 1;
    size_t letter_ = 0; // within argv_[index_], 0 at a word's start
    const char *arg_ = nullptr;
    std::string word_;
};

// The text before the first delimiter, and the rest after it (none when the text holds no
// delimiter).
struct Split {
    std::string head;
    bool more = false;
    std::string rest;
};
Split split(const std::string &text, const std::string &delimiter);

// The fields of an operand that name its resources or class, before the operand's own
// part (attributes, values, an action): kind 'o' (Class::Name::Node), 's'
// (Class::Selection), 'r' (Handle) or 'c' (Class); `text` is the operand as typed
// without its own part, as -e and ERROR lines show it.
struct Target {
    char kind = 0;
    std::string class_name, text;
    bool has_selection = false;
    std::string selection;
    zt_resource_handle_t handle{};
};
// Parses the target fields of an operand into *t and what follows them into *rest (its
// `more` set when a delimiter followed). An -o or -s operand with an empty class, and an
// -s one without the delimiter after its class when class_alone is false, are 2612-002
// (exit 4); an -s one of a class alone stands for all its resources. False after the
// failure was reported (2612-002, 2612-004).
bool parse_target(char kind, const std::string &arg, const std::string &delimiter, bool class_alone, Target *t,
                  Split *rest);

// An operand of the commands that carry values: its target, resaction's action, the
// name-value pairs and the node names after it, owning their allocations.
struct ValueOperand {
    Target t;
    std::string action;
    char **pairs = nullptr;
    zt_uint32_t strings = 0;
    char **nodes = nullptr;
    zt_uint32_t node_count = 0;
    ValueOperand() = default;
    ValueOperand(const ValueOperand &) = delete;
    ValueOperand &operator=(const ValueOperand &) = delete;
    ~ValueOperand()
    {
        free(pairs);
        mccli_free_nodename_list(nodes, node_count);
    }
};

// Phase 2 begins: the output delimiter handed to the layer, no operand yet, the session
// started; false when it could not be (reported).
bool begin_phase2(const std::string &delimiter, mc_sess_hndl_t *sess);

// The selection string of an -o operand from its resource name and node (either may be
// empty; both empty: none, has false). Name and node are string literals of the selection
// language (quotes and backslashes escaped); a node that is a number in C syntax is
// compared with NodeList, any other with NodeNameList.
std::string name_node_selection(const std::string &name, const std::string &node, bool *has);

// The fields of one output line: each but the first preceded by the delimiter.
class Line {
public:
    explicit Line(const std::string &delimiter) : d_(delimiter) {}
    // Starts the next field (writes the delimiter unless it is the first).
    void field()
    {
        if (any_)
            fputs(d_.c_str(), stdout);
        any_ = true;
    }
    bool any() const { return any_; }
    void end()
    {
        fputc('\n', stdout);
        any_ = false;
    }

private:
    std::string d_;
    bool any_ = false;
};

// An attribute-name list that owns its one allocation.
struct Names {
    char **names = nullptr;
    zt_uint32_t count = 0;
    int wildcard = 0;
    Names() = default;
    Names(const Names &) = delete;
    Names &operator=(const Names &) = delete;
    ~Names() { clear(); }
    void clear()
    {
        free(names);
        names = nullptr;
        count = 0;
        wildcard = 0;
    }
    // A copy of another list; false after 2612-033.
    bool copy(const Names &from);
};

// Prints the usage text of a usage set on standard output.
void usage(int set);

// The commands that change resources operand by operand (reschange, resstart, resremove,
// resstop, resreset): one start, option reading, operand loop, -e and -k handling.
enum class Change { kSet, kOnline, kUndefine, kOffline, kReset };
struct FamilySpec {
    Change op;
    const char *options; // for the option reader
    int usage_set;
    mc_sd_usage_t usage; // of the command arguments (not for kSet)
};
// The whole command; its exit code.
int family_main(int argc, char **argv, const FamilySpec &spec);

// An unrecognized flag (reported, -h turned on) for the letters every command treats
// alike: -T, -V and those the option reader refuses.
void flag_error(const Options &o, bool *help);

} // namespace mccli
