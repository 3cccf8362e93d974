// The shared pieces of the failure data commands (see fc_cmd.h).
#include "fc_cmd.h"

#include <stdarg.h>
#include <string.h>

#include <vector>

namespace fccmd {

Catalog::Catalog()
{
    char path[FC_PATH_BUF + 1];
    // A failed catopen gives the (nl_catd)-1 marker, which is kept as it is: the destructor and
    // lookup() both test for it.
    catd_ = catopen(fc_get_msgcat_name(path, FC_MSG_CATALOG), 0);
}

Catalog::~Catalog()
{
    if (catd_ != reinterpret_cast<nl_catd>(-1))
        catclose(catd_);
}

namespace {

const char *builtin(const MsgSet &s, int num)
{
    // Entry 0 is reserved, so a table with a count of 10 serves numbers 1 to 9; 0 and 10 both get
    // badid.
    return (num >= 1 && num < s.count) ? s.table[num] : s.badid;
}

const char *lookup(nl_catd catd, const MsgSet &s, int num)
{
    const char *dflt = builtin(s, num);
    if (catd == reinterpret_cast<nl_catd>(-1) || catd == nullptr)
        return dflt;
    // Passing dflt makes an opened catalog that lacks this message fall back to the built-in text
    // as well.
    return catgets(catd, s.set, num, dflt);
}

} // namespace

bool usage_asked(int argc, char **argv, nl_catd catd, const MsgSet &s, FILE *out)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "--help") == 0) {
            print(out, catd, s, 1);
            return true;
        }
    return false;
}

const char *Catalog::text(const MsgSet &s, int num) const
{
    return lookup(catd_, s, num);
}

std::string format(nl_catd catd, const MsgSet &s, int num, std::initializer_list<Arg> args)
{
    // The formatter takes a contiguous array of plain arguments. Text arguments are borrowed
    // pointers, so the caller's strings must live until this call returns.
    std::vector<cu_error_arg_t> list;
    for (const Arg &a : args)
        list.push_back(a.a);
    char *text = nullptr;
    cu_fmt_errmsg_1(lookup(catd, s, num), list.empty() ? nullptr : list.data(),
                    static_cast<unsigned>(list.size()), &text);
    // Copy before the release below, which gives the formatter's buffer back.
    std::string out = text != nullptr ? text : "";
    cu_rel_errmsg_1(text);
    return out;
}

void print(FILE *out, nl_catd catd, const MsgSet &s, int num, std::initializer_list<Arg> args)
{
    const std::string text = format(catd, s, num, args);
    // Written with fputs because a percent sign in the finished text must not be read as a
    // conversion.
    fputs(text.c_str(), out);
    fflush(out);
}

std::string printable(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char c) {
        char esc[8];
        snprintf(esc, sizeof esc, "\\%03o", c);
        out += esc;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes c2 9b become \302\233, while c2 a9 is an ordinary character and passes unchanged.
        // The length test comes first so that a trailing c2 does not look past the end.
        const bool c1 = c == 0xc2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (c1) {
            escape(c);
            escape(static_cast<unsigned char>(text[++i]));
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
            escape(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void trace(int debug_active, const char *debug_file, const char *routine, const char *fmt, ...)
{
    if (debug_active != 1 || debug_file == nullptr)
        return;
    // Longer trace text is cut to 255 characters.
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Already formatted, so it goes through "%s" and is not expanded twice.
    fc_debug(debug_file, routine, "%s", text);
}

int trace_ret(int debug_active, const char *debug_file, const char *routine, int rc)
{
    trace(debug_active, debug_file, routine, "Returning %s(%d) to caller\n",
          fc_status_name(rc), rc);
    // The code comes back unchanged whether or not tracing is on, so callers can return this call
    // directly.
    return rc;
}

} // namespace fccmd
