// Catalogue texts checked against the built-in ones before they are used as formats.
#include <ctype.h>
#include <string.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "seccmd_msg.h"

namespace zt::seccmd {

namespace {

// The conversions of a format: "<position>$<flags, width, length and conversion>" each,
// sorted; "%%" is no conversion. An unpositioned conversion gives "?".
std::vector<std::string> conversions(const char *format)
{
    std::vector<std::string> out;
    for (const char *p = format; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        // A lone "%" at the end of the text: leaving the loop here keeps its own step from
        // carrying p past the terminating NUL.
        if (*p == '\0') {
            out.emplace_back("?");
            break;
        }
        const char *start = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p != '$' || p == start) {
            out.emplace_back("?");
            continue;
        }
        // The position and its "$" open the entry, and the rest follows as written, so "%2$-5s"
        // gives "2$-5s". A different width or length modifier therefore counts as a different
        // conversion.
        std::string spec(start, p + 1);
        ++p;
        // Flags, width, precision and length modifiers, then the conversion character.
        while (*p && strchr("-+ #0123456789.hlLqjzt'", *p))
            spec += *p++;
        // A "*" takes its width from a further argument and "n" writes through a pointer, so both
        // are refused like an unpositioned conversion. The scan can stop here because a single "?"
        // already rules the text out.
        if (*p == '\0' || *p == '*' || *p == 'n') {
            out.emplace_back("?");
            break;
        }
        spec += *p;
        out.push_back(spec);
    }
    // Sorting lets a translation reorder its inserts: "%2$s %1$d" and "%1$d %2$s" both end as
    // {"1$d", "2$s"}. Repeats are kept, so an insert used twice must be used twice in both texts.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

std::string catalog_path(const char *name)
{
    const char *locale = getenv("LC_MESSAGES");
    if (locale == nullptr || *locale == '\0')
        locale = getenv("LANG");
    // The locale becomes a single directory in the path below, so a value that would climb out of
    // the message directory, or stay in it, is replaced.
    if (locale == nullptr || *locale == '\0' || strchr(locale, '/') != nullptr ||
        strcmp(locale, "..") == 0 || strcmp(locale, ".") == 0)
        locale = "C";
    return std::string("/usr/lib/nls/msg/") + locale + "/" + name;
}

bool same_conversions(const char *catalogue_text, const char *builtin_text)
{
    const auto c = conversions(catalogue_text);
    // Checking one side is enough: when the built-in text yields a "?", the comparison below
    // fails, because c holds none by then.
    for (const auto &s : c)
        if (s == "?")
            return false;
    return c == conversions(builtin_text);
}

nl_catd open_catalog(const char *name, bool by_name)
{
    if (by_name)
        return catopen(name, NL_CAT_LOCALE);
    // catopen takes a name holding a "/" as a complete path, so NLSPATH plays no part here, unlike
    // in the by_name case.
    return catopen(catalog_path(name).c_str(), 0);
}

bool asks_for_help(int argc, char **argv)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

bool host_key_method(const char *text, unsigned int *method)
{
    std::string folded;
    for (const char *p = text; *p; ++p) {
        // isalnum and tolower are defined for unsigned char values and EOF, so a byte above 127
        // must not reach them as a negative char.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!isalnum(c))
            return false;
        folded += static_cast<char>(tolower(c));
    }
    if (folded == "rsa512")
        *method = 0x2001;
    else if (folded == "rsa1024")
        *method = 0x2002;
    else
        return false;
    return true;
}

Messages::Messages(nl_catd catd, int set, const char *const *table, int count,
                   const char *bad_id)
    : catd_(catd), set_(set), table_(table), count_(count), bad_id_(bad_id)
{
}

Messages::~Messages()
{
    // catopen reports failure as (nl_catd)-1, which is kept as "no catalogue" and must not be
    // closed. An open descriptor belongs to this object, which is why copying is disabled.
    if (catd_ != (nl_catd)-1)
        catclose(catd_);
}

const char *Messages::text(int n) const
{
    // Entry 0 of the table is never used, and a null entry counts as an unknown number.
    const char *builtin = (n >= 1 && n < count_ && table_[n] != nullptr) ? table_[n] : bad_id_;
    if (catd_ == (nl_catd)-1)
        return builtin;
    // catgets returns the very pointer passed as default when the message is absent, so comparing
    // pointers below tells "not found" from a translation.
    const char *found = catgets(catd_, set_, n, builtin);
    if (found == nullptr || found == builtin || !same_conversions(found, builtin))
        return builtin;
    return found;
}

// The arguments must fit the built-in text, which text() makes the measure for the catalogue's.
// The caller's ap is used up here and needs va_end or a new va_start afterwards.
void Messages::vprint(FILE *out, int n, va_list ap) const
{
    vfprintf(out, text(n), ap);
    fflush(out);
}

int Messages::help_or_nothing(int argc, char **argv, int usage, int none) const
{
    // Help is looked for first, so "--help" wins over whatever else is on the command line.
    if (asks_for_help(argc, argv)) {
        print(stdout, usage);
        return 0;
    }
    if (argc < 2) {
        print(stderr, none);
        print(stderr, usage);
        return 4;
    }
    return -1;
}

void Messages::print(FILE *out, int n, ...) const
{
    va_list ap;
    va_start(ap, n);
    vprint(out, n, ap);
    va_end(ap);
}

} // namespace zt::seccmd
