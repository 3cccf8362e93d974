// The commands' shared start, option reader and operand fields (mccli_cmd.h).
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "mccli_cmd.h"

namespace mccli {

// Must run before the command line is read, since the messages of that phase need the program
// name, the phase and a delimiter. begin_phase2() later replaces the phase and the delimiter.
void start(const char *progname)
{
    mccli_init_quoting();
    mccli_set_progname(progname);
    mccli_set_phase(1);
    setlocale(LC_ALL, "");
    // ERROR lines that a value's syntax writes while the command line is read carry the
    // default delimiter until the command sets its own.
    mccli_set_output_delimiter("::");
}

// Returns the next option letter, '?' for one that is not accepted, or -1 at the first operand.
// letter_ is 0 between words and otherwise the place of the next letter in the current word. With
// the spec "ab:", the word -abx gives a, then b with the argument x.
int Options::next()
{
    arg_ = nullptr;
    if (letter_ == 0) {
        if (index_ >= argc_)
            return -1;
        const char *w = argv_[index_];
        // A lone - is an operand, and the first operand ends the options: words after it are not
        // searched for more.
        if (w[0] != '-' || w[1] == '\0')
            return -1;
        if (strcmp(w, "--") == 0) {
            ++index_;
            return -1;
        }
        if (w[1] == '-') { // a long option: no letters of it are read
            word_ = w;
            ++index_;
            return '?';
        }
        letter_ = 1;
    }
    const char *w = argv_[index_];
    const char c = w[letter_++];
    const bool last = w[letter_] == '\0';
    // A colon in the spec marks the letter before it as taking an argument, so it must not match
    // as a letter itself. c is not the terminating zero, which strchr would find, because letter_
    // goes back to 0 at the end of each word.
    const char *at = c != ':' ? strchr(spec_, c) : nullptr;
    word_ = std::string("-") + c;
    if (at == nullptr) {
        // After an unknown letter the reader still moves on, so a caller that goes on after '?'
        // gets the next letter or word rather than the same one.
        if (last) {
            ++index_;
            letter_ = 0;
        }
        return '?';
    }
    if (at[1] != ':') {
        if (last) {
            ++index_;
            letter_ = 0;
        }
        return c;
    }
    // Its argument: the rest of the word, or the next word.
    if (!last) {
        arg_ = w + letter_;
        ++index_;
    } else if (index_ + 1 < argc_) {
        // The next word is taken as it is, even when it begins with a dash.
        arg_ = argv_[index_ + 1];
        index_ += 2;
    } else {
        ++index_;
        letter_ = 0;
        return '?';
    }
    letter_ = 0;
    return c;
}

// Cuts at the first delimiter only: a::b::c gives the head a and the rest b::c. more tells a:: (an
// empty rest after a delimiter) from a (no delimiter at all).
Split split(const std::string &text, const std::string &delimiter)
{
    Split s;
    const size_t at = delimiter.empty() ? std::string::npos : text.find(delimiter);
    if (at == std::string::npos) {
        s.head = text;
        return s;
    }
    s.head = text.substr(0, at);
    s.more = true;
    s.rest = text.substr(at + delimiter.size());
    return s;
}

namespace {

// What follows the first field: the rest, marked as present when a delimiter was there.
Split split_rest(const Split &s)
{
    Split r;
    r.head = s.rest;
    r.more = s.more;
    return r;
}

// Puts a backslash before quotes and backslashes, so that a name cannot end the quoted literal it
// is placed in: it's becomes it\'s.
std::string literal(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\'' || c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

bool is_number(const std::string &s)
{
    // strtoull would also accept blanks and a sign, so the first character must be a digit. Base 0
    // makes 0x10 a number, but 08 stops at the 8 and counts as a name.
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return false;
    char *end = nullptr;
    strtoull(s.c_str(), &end, 0);
    return *end == '\0';
}

} // namespace

std::string name_node_selection(const std::string &name, const std::string &node, bool *has)
{
    *has = !name.empty() || !node.empty();
    // The name n with the node 3 gives (Name=='n')&&(NodeList|<{3}); with the node h1 the second
    // part is NodeNameList|<{"h1"}. With only one of the two given, that part stands alone without
    // the outer parentheses.
    const std::string n = "Name=='" + literal(name) + "'";
    std::string where;
    if (!node.empty())
        where = is_number(node) ? "NodeList|<{" + node + "}" : "NodeNameList|<{\"" + literal(node) + "\"}";
    if (name.empty())
        return where;
    if (node.empty())
        return n;
    return "(" + n + ")&&(" + where + ")";
}

bool parse_target(char kind, const std::string &arg, const std::string &delimiter, bool class_alone, Target *t,
                  Split *rest)
{
    // On false the target may be partly filled and rest is not written, so callers must use
    // neither.
    t->kind = kind;
    const Split c = split(arg, delimiter);
    switch (kind) {
    case 'r':
        t->text = c.head;
        if (mccli_parse_rh(c.head.c_str(), &t->handle) != 0)
            return false;
        *rest = split_rest(c);
        return true;
    case 'c':
        t->class_name = t->text = c.head;
        *rest = split_rest(c);
        return true;
    case 'o': {
        if (c.head.empty()) {
            mccli_operand_error(arg.c_str());
            return false;
        }
        // C::n::d::x is cut into the class C, the name n, the node d and the rest x; text keeps
        // C::n::d, just as many fields as were given.
        const Split n = split(c.rest, delimiter), d = split(n.rest, delimiter);
        t->class_name = t->text = c.head;
        if (c.more)
            t->text += delimiter + n.head;
        if (n.more)
            t->text += delimiter + d.head;
        t->selection = name_node_selection(n.head, d.head, &t->has_selection);
        *rest = split_rest(d);
        return true;
    }
    default: { // 's'
        // Unless the class may stand alone, a delimiter and a class name before it are both
        // required. The selection after the delimiter may be empty, which leaves has_selection
        // false.
        if ((!c.more && !class_alone) || (c.head.empty() && !class_alone)) {
            mccli_operand_error(arg.c_str());
            return false;
        }
        const Split sel = split(c.rest, delimiter);
        t->class_name = c.head;
        t->text = c.more ? c.head + delimiter + sel.head : c.head;
        t->has_selection = !sel.head.empty();
        t->selection = sel.head;
        *rest = split_rest(sel);
        return true;
    }
    }
}

bool Names::copy(const Names &from)
{
    clear();
    if (from.count == 0)
        return true;
    names = mccli_copy_name_list(from.names, from.count);
    if (names == nullptr)
        return false;
    // Set only once the copy exists, so a failed copy does not leave a count without names.
    count = from.count;
    wildcard = from.wildcard;
    return true;
}

bool begin_phase2(const std::string &delimiter, mc_sess_hndl_t *sess)
{
    // Set before the session is started, so that an error from the start already carries the
    // command's own delimiter.
    mccli_set_output_delimiter(delimiter.c_str());
    mccli_set_operand("");
    mccli_set_phase(2);
    return mccli_start_session(sess) == 0;
}

void usage(int set) { mccli_output_message(set, 1, mccli_usage_text(set)); }

} // namespace mccli
