// Message catalogs: traceview's own and those that error records name. A record is
// outside input, so its catalog is taken only as a plain file name and looked up in the
// system's catalog directories, never as a path; a file is opened without blocking and
// given to the C library (through /proc/self/fd, so it cannot be swapped meanwhile)
// only when it is a regular file. Without a catalog the record's own default text holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tv.h"

namespace tv {

namespace {

const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);
constexpr const char *kDefaultNlsPath =
    "/usr/share/locale/%L/LC_MESSAGES/%N:/usr/share/locale/%L/LC_MESSAGES/%N.cat";
constexpr const char *kCLocalePath =
    "/usr/share/locale/C/LC_MESSAGES/%N:/usr/share/locale/C/LC_MESSAGES/%N.cat";
constexpr size_t kMaxName = 255;
constexpr size_t kMaxCached = 32;

bool plain_name(const std::string &name)
{
    return !name.empty() && name.size() <= kMaxName && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

// One NLSPATH template filled in: %N the name, %L the messages locale, %l %t %c its
// language, territory and code set, %% a percent sign. Empty for a template that is not
// an absolute path or that holds another escape.
std::string fill(const std::string &tmpl, const std::string &name, const std::string &locale)
{
    if (tmpl.empty() || tmpl[0] != '/')
        return {};
    const size_t under = locale.find('_'), dot = locale.find('.'), at = locale.find('@');
    const size_t lang_end = std::min({under, dot, at, locale.size()});
    const std::string language = locale.substr(0, lang_end);
    const std::string territory =
        under < std::min({dot, at, locale.size()}) ? locale.substr(under + 1, std::min(dot, at) - under - 1)
                                                  : std::string();
    const std::string codeset =
        dot < std::min(at, locale.size()) ? locale.substr(dot + 1, at - dot - 1) : std::string();
    std::string out;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '%') {
            out += tmpl[i];
            continue;
        }
        switch (i + 1 < tmpl.size() ? tmpl[++i] : '\0') {
        case 'N': out += name; break;
        case 'L': out += locale; break;
        case 'l': out += language; break;
        case 't': out += territory; break;
        case 'c': out += codeset; break;
        case '%': out += '%'; break;
        default: return {};
        }
    }
    return out;
}

nl_catd open_regular(const std::string &path)
{
    int fd;
    do
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return kNoCatalog;
    struct stat st;
    nl_catd cat = kNoCatalog;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        do
            cat = catopen(self, 0);
        while (cat == kNoCatalog && errno == EINTR);
    }
    close(fd);
    return cat;
}

} // namespace

nl_catd open_catalog(const std::string &name)
{
    if (!plain_name(name))
        return kNoCatalog;
    const char *messages = setlocale(LC_MESSAGES, nullptr);
    const std::string locale = messages && *messages ? messages : "C";
    const char *env = getenv("NLSPATH");
    std::string all = env && *env ? env : kDefaultNlsPath;
    all += ':';
    all += kCLocalePath;
    for (size_t from = 0; from <= all.size();) {
        size_t colon = all.find(':', from);
        if (colon == std::string::npos)
            colon = all.size();
        const std::string path = fill(all.substr(from, colon - from), name, locale);
        if (!path.empty() && path.size() < 4096) {
            nl_catd cat = open_regular(path);
            if (cat != kNoCatalog)
                return cat;
        }
        from = colon + 1;
    }
    return kNoCatalog;
}

std::string catalog_text(const std::string &name, int set, int num, const std::string &fallback)
{
    // Catalogs stay open for the run (the table is never destroyed, so they stay
    // reachable); names beyond the first few are looked up each time.
    static auto &open = *new std::map<std::string, nl_catd>;
    nl_catd cat;
    if (auto it = open.find(name); it != open.end()) {
        cat = it->second;
    } else {
        cat = open_catalog(name);
        if (open.size() < kMaxCached)
            open.emplace(name, cat);
    }
    if (cat == kNoCatalog)
        return fallback;
    const char *text;
    do {
        errno = 0;
        text = catgets(cat, set, num, fallback.c_str());
    } while (text == fallback.c_str() && errno == EINTR);
    std::string result = text ? text : fallback;
    if (open.find(name) == open.end())
        catclose(cat);
    return result;
}

} // namespace tv
