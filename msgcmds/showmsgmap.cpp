// showmsgmap: prints a named message of a script: the name is looked up in a message map
// (MSGMAPPATH, by default /usr/sbin/kestiv/msgmaps, file <catalog base>.<set name>.map) and
// showmsg prints the catalog message the map gives, with its default text and the
// arguments. showmsg runs with an argument vector, no shell: the map's default text loses
// one level of quoting, and no text of a map or of the command line is ever run.
//   showmsgmap SetName CatalogName MessageName [Argument...]
#include <errno.h>
#include <locale.h>
#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "showmsg_text.h"

extern "C" {
extern const char *const cu_mesgtbl_ha_com_set[9];
}

namespace {

const char *prog = "showmsgmap";
nl_catd cat = reinterpret_cast<nl_catd>(-1);
bool opened = false;

// Message n with its inserts (the program name first, then strings or the one number of
// message 1) on standard error; a catalog text is filled only as far as its conversions
// are those of the built-in one.
int fail(int n, const std::string &a = "", long number = 0, const std::string &b = "")
{
    if (!opened) {
        setlocale(LC_ALL, "");
        cat = catopen("ha_com.cat", NL_CAT_LOCALE);
        opened = true;
    }
    const char *dflt = cu_mesgtbl_ha_com_set[n];
    const char *text = cat != reinterpret_cast<nl_catd>(-1) ? catgets(cat, 1, n, dflt) : dflt;
    // The inserts by the built-in texts: %1$s the program, %2$d (message 1) or %2$s, %3$d.
    std::vector<std::string> args = {prog};
    if (n == 1)
        args.push_back(std::to_string(number));
    else
        args.push_back(a);
    if (n == 7)
        args.push_back(b);
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        const bool numeric_at_2 = n == 1, numeric_at_3 = n == 7;
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '3' && p[2] == '$' && (p[3] == 's' || p[3] == 'd')) {
            const size_t at = size_t(p[1] - '1');
            const bool numeric = (at == 1 && numeric_at_2) || (at == 2 && numeric_at_3);
            if (at < args.size() && (p[3] == 'd') == numeric) {
                out += args[at];
                p += 3;
                continue;
            }
        }
        if (p[0] == '%') {
            out += p; // a conversion the built-in text does not have: the rest as it stands
            break;
        }
        out += *p;
    }
    fputs(out.c_str(), stderr);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    setlocale(LC_MESSAGES, "");
    prog = argv[0];
    if (argc < 4)
        return fail(1, "", argc - 1);
    const std::string set = argv[1], catalog = argv[2], name = argv[3];
    if (set.size() > 63)
        return fail(2, set);
    if (catalog.size() > 63)
        return fail(3, catalog);
    if (name.size() > 255)
        return fail(4, name);
    const size_t dot = catalog.rfind('.');
    if (dot == std::string::npos)
        return fail(5, catalog);
    const char *dir = getenv("MSGMAPPATH");
    const std::string path = std::string(dir != nullptr ? dir : "/usr/sbin/kestiv/msgmaps") + "/" +
                             catalog.substr(0, dot) + "." + set + ".map";
    std::ifstream map;
    if (path.size() <= 255)
        map.open(path);
    if (!map.is_open())
        return fail(6, path);
    msgcmds::MapLine found;
    bool have = false;
    int lineno = 0;
    for (std::string line; !have && std::getline(map, line);) {
        ++lineno;
        msgcmds::MapLine l;
        if (!msgcmds::split_map_line(line, &l))
            return fail(7, path, 0, std::to_string(lineno));
        if (l.mnemonic == name) {
            found = l;
            have = true;
        }
    }
    if (!have)
        return fail(8, name);

    const std::string text = msgcmds::unquote(found.text);
    std::vector<const char *> av = {"showmsg", "-s", found.set.c_str(), catalog.c_str(), found.message.c_str(),
                                    text.c_str()};
    for (int i = 4; i < argc; ++i)
        av.push_back(argv[i]);
    av.push_back(nullptr);
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        execv("/usr/bin/showmsg", const_cast<char *const *>(av.data()));
        _exit(127);
    }
    if (pid > 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    return 0;
}
