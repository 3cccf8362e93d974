// What the failure data commands share: the catalog "ffdc.cat" opened by the path
// rule, messages printed from the catalog or the command's built-in table, the debug
// switch, and the trace lines of their routines. A catalog text is never used as a
// printf format: it is filled through the utility library's checked formatter with
// typed arguments, so a wrong translation cannot read a wrong argument.
#ifndef FC_CMD_H
#define FC_CMD_H

#include <nl_types.h>
#include <stdio.h>

#include <initializer_list>
#include <string>

#include <cu_error.h>
#include <fc_utils.h>

// Stack files an identifier's i-node may name, as the commands ask the decoder for.
#define FC_CANDIDATES 4

namespace fccmd {

// One message set of "ffdc.cat": its number and its built-in texts (entry 0 reserved).
struct MsgSet {
    int set;
    const char *const *table;
    int count;
    const char *badid;
};

// A typed message argument: a text (%s), a number or a character (%d %x %c).
struct Arg {
    cu_error_arg_t a;
    Arg(const char *s)
    {
        a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
        a.cu_arg_value.cu_arg_char_str = const_cast<char *>(s);
    }
    Arg(const std::string &s) : Arg(s.c_str()) {}
    Arg(int v)
    {
        a.cu_arg_type = CU_ERROR_ARG_INT;
        a.cu_arg_value.cu_arg_long_long = 0;
        a.cu_arg_value.cu_arg_int = v;
    }
    Arg(unsigned v) : Arg(static_cast<int>(v)) {}
    Arg(char c) : Arg(static_cast<int>(static_cast<unsigned char>(c))) {}
};

// The command's catalog, opened at construction and closed at destruction (once per
// run, as every command does). Without a catalog the built-in texts are used.
class Catalog {
public:
    Catalog();
    ~Catalog();
    Catalog(const Catalog &) = delete;
    Catalog &operator=(const Catalog &) = delete;

    nl_catd handle() const { return catd_; }
    // The text of message num of set s: the catalog's, else the built-in one (the
    // set's "bad id" text for a number outside its table). Valid until the next call.
    const char *text(const MsgSet &s, int num) const;

private:
    nl_catd catd_;
};

// The text of a message filled with its arguments.
std::string format(nl_catd catd, const MsgSet &s, int num, std::initializer_list<Arg> args = {});
// Prints it to out; returns nothing because a command cannot do better when its own
// output fails.
void print(FILE *out, nl_catd catd, const MsgSet &s, int num,
           std::initializer_list<Arg> args = {});

// The debug switch of a command, decided once at start (on when FFDCDEBUG names a file
// that exists or could be created).
struct Debug {
    int on = 0;
    char file[FC_PATH_BUF] = "";
    Debug() { on = fc_debug_start(file); }
};

// Whether "--help" is among the arguments (before a "--"). The commands have -h alone
// and take the word as an unknown option, printing only their usage text (message 1 of
// set s) to out instead of the option scanner's reading of its letters; the caller then
// ends with its status for an unknown option.
bool usage_asked(int argc, char **argv, nl_catd catd, const MsgSet &s, FILE *out);

// One trace line for `routine` when tracing is on.
void trace(int debug_active, const char *debug_file, const char *routine, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Traces "Returning NAME(code) to caller" and returns the code.
int trace_ret(int debug_active, const char *debug_file, const char *routine, int rc);

// Text from a record as it may reach a terminal: every control character but tab and
// newline (C0, DEL, and C1 in its UTF-8 form) becomes an octal escape such as \033, so a
// record cannot move the cursor, retitle the window or answer for the user.
std::string printable(const std::string &text);

// Copies at most max characters of src into a std::string (the commands keep a fixed
// number of characters of each option value).
inline std::string kept(const char *src, size_t max)
{
    std::string s(src != nullptr ? src : "");
    if (s.size() > max)
        s.resize(max);
    return s;
}

} // namespace fccmd

#endif
