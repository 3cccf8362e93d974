// showmsg: prints one message of a message catalog, with positional inserts from its
// arguments and a default text for a catalog without the message, for shell scripts.
//   showmsg [-s SetNumber] CatalogName [-s SetNumber] MessageNumber [Default [Argument...]]
// Exit 0 once the message was printed, 1 on any error (its own message on standard error).
#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "showmsg_text.h"

extern "C" {
extern const char *const cu_mesgtbl_showmsg_set[7];
}

namespace {

nl_catd own = reinterpret_cast<nl_catd>(-1);

int fail(int number)
{
    const char *dflt = cu_mesgtbl_showmsg_set[number];
    const char *text = own != reinterpret_cast<nl_catd>(-1) ? catgets(own, 1, number, dflt) : dflt;
    fprintf(stderr, "%s\n", text);
    return 1;
}

// A set or message number: decimal all through, 1 to the catalogs' highest.
bool number(const char *s, int *out, long max)
{
    if (*s == '\0')
        return false;
    long v = 0;
    for (const char *p = s; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        if (v > max)
            return false;
    }
    if (v < 1)
        return false;
    *out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    own = catopen("showmsg.cat", NL_CAT_LOCALE);
    if (argc < 3)
        return fail(1);
    int i = 1, set = 1, message = 0;
    auto set_option = [&]() {
        if (std::string(argv[i]) != "-s")
            return true;
        if (i + 1 >= argc || !number(argv[i + 1], &set, NL_SETMAX))
            return false;
        i += 2;
        return true;
    };
    if (!set_option() || i >= argc)
        return fail(1);
    const char *catalog = argv[i++];
    if (i >= argc || !set_option() || i >= argc || !number(argv[i++], &message, NL_MSGMAX))
        return fail(1);
    const char *dflt = i < argc ? argv[i++] : nullptr;
    std::vector<std::string> args(argv + i, argv + argc);

    nl_catd cat = catopen(catalog, NL_CAT_LOCALE);
    const char *text = dflt;
    if (cat != reinterpret_cast<nl_catd>(-1)) {
        static const char none[] = "";
        const char *m = catgets(cat, set, message, none);
        if (m != none)
            text = m;
    }
    if (text == nullptr) {
        if (cat != reinterpret_cast<nl_catd>(-1))
            catclose(cat);
        return fail(6);
    }
    std::string out;
    const int rc = msgcmds::interpret(text, text == dflt, getenv("ZT_MSGIDS") != nullptr, args, &out);
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    if (cat != reinterpret_cast<nl_catd>(-1))
        catclose(cat);
    const int status = rc != 0 ? fail(rc) : 0;
    if (own != reinterpret_cast<nl_catd>(-1))
        catclose(own);
    return status;
}
